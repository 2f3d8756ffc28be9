// The model-answer parser and the text helpers under it: any bytes give one of the categories and
// a description; the repeat filter keeps every word but the dropped ones and leaves no run longer
// than four; trimming and filtering keep UTF-8 valid; case mapping always gives valid UTF-8.
#include <algorithm>
#include <string>

#include "core/text.hpp"
#include "fuzz_check.hpp"
#include "model/analysis_parse.hpp"
#include "model/analysis_request.hpp"

using namespace ombrelith;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto answer = fuzz::as_text(data, size);
  const bool valid = fuzz::valid_utf8(answer);

  const auto parsed = model::parse_analysis(answer);
  check(std::find(model::kCategories.begin(), model::kCategories.end(), parsed.category) != model::kCategories.end(),
        "the category is one of the list");
  check(!parsed.description.empty(), "there is always a description");
  check(!valid || fuzz::valid_utf8(parsed.description), "the description of UTF-8 is UTF-8");

  const auto filtered = model::filter_repeats(answer);
  check(!valid || fuzz::valid_utf8(filtered.text), "the filtered answer of UTF-8 is UTF-8");
  const auto words_in = text::split_white_space(answer);
  const auto words_out = text::split_white_space(filtered.text);
  check(words_out.size() + filtered.dropped == words_in.size(), "only dropped words go");
  if (words_in.size() < 10) {
    check(filtered.text == text::trim(answer), "short answers come back trimmed");
  } else {
    std::size_t run = 0;
    for (std::size_t i = 0; i < words_out.size(); ++i) {
      run = i > 0 && words_out[i] == words_out[i - 1] ? run + 1 : 1;
      check(run <= 4, "no run longer than four stays");
    }
  }

  check(!valid || fuzz::valid_utf8(text::trim(answer)), "trimmed UTF-8 is UTF-8");
  check(!valid || fuzz::valid_utf8(text::trim_non_alphanumeric(answer)), "trimmed UTF-8 is UTF-8");
  check(fuzz::valid_utf8(text::lossy_utf8(answer)), "the lossy form is UTF-8");
  check(!valid || text::lossy_utf8(answer) == answer, "UTF-8 passes the lossy form unchanged");
  check(fuzz::valid_utf8(text::to_lower(answer)), "lower case is UTF-8");
  check(fuzz::valid_utf8(text::to_upper(answer)), "upper case is UTF-8");
  return 0;
}
