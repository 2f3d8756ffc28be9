// Analysis parsing and the category decision.
#include "model/analysis_parse.hpp"

#include <initializer_list>
#include <utility>

#include "core/text.hpp"

namespace ombrelith::model {
namespace {

struct KeywordRow {
  std::string_view category;
  std::initializer_list<std::string_view> keywords;
};

// Tried in this order, and the keywords within a row in order; plain substrings of the lower-cased
// answer.
const KeywordRow kKeywordRows[] = {
    {"Debugging", {"debugger", "breakpoint"}},
    {"CodeReview", {"pull request", "reviewing code", "code review"}},
    {"Testing", {"running tests", "test results", "test suite"}},
    {"Coding", {"writing code", "editor", "visual studio code", "vs code", "ide"}},
    {"Documentation", {"writing docs", "readme"}},
    {"Design", {"figma", "sketch", "design tool"}},
    {"Planning", {"jira", "trello", "backlog"}},
    {"Meeting", {"zoom", "google meet", "teams meeting"}},
    {"Communication", {"slack", "discord", "email"}},
    {"Research", {"stackoverflow", "searching", "google search"}},
    {"Learning", {"tutorial", "course", "learning"}},
    {"DevOps", {"docker", "kubernetes", "pipeline", "ci/cd"}},
    {"Database", {"sql", "database", "supabase"}},
    {"Sales", {"crm", "hubspot"}},
    {"Admin", {"settings", "configuration"}},
    {"Browsing", {"browser", "chrome", "firefox", "linkedin", "github.com"}},
    {"Idle", {"idle", "no activity", "lock screen"}},
};

// Removed from description lines, each over the whole line, in this order.
constexpr std::string_view kMarkup[] = {"###", "##", "**", "####"};

std::string keyword_category(const std::string& lower) {
  for (const auto& row : kKeywordRows) {
    for (auto keyword : row.keywords) {
      if (lower.find(keyword) != std::string::npos) return std::string(row.category);
    }
  }
  return std::string(kDefaultCategory);
}

void remove_all(std::string& line, std::string_view mark) {
  std::string out;
  out.reserve(line.size());
  std::size_t pos = 0;
  for (;;) {
    std::size_t found = line.find(mark, pos);
    if (found == std::string::npos) break;
    out.append(line, pos, found - pos);
    pos = found + mark.size();
  }
  out.append(line, pos, std::string::npos);
  line = std::move(out);
}

}  // namespace

std::string decide_category(std::string_view answer) {
  const std::string lower = text::to_lower(answer);
  constexpr std::string_view kLabel = "category:";
  std::size_t at = lower.rfind(kLabel);
  if (at == std::string::npos) return keyword_category(lower);
  auto words = text::split_white_space(std::string_view(lower).substr(at + kLabel.size()));
  if (words.empty()) return keyword_category(lower);
  std::string_view word = text::trim_non_alphanumeric(words.front());
  for (std::size_t i = 0; i < kCategories.size(); ++i) {
    std::string match = text::to_lower(kCategories[i]);
    if (word.starts_with(match)) return std::string(kCategories[i]);
  }
  return keyword_category(lower);
}

std::string clean_description(std::string_view answer) {
  std::string description;
  std::size_t pos = 0;
  while (pos <= answer.size()) {
    std::size_t end = answer.find('\n', pos);
    if (end == std::string_view::npos) end = answer.size();
    std::string_view raw = answer.substr(pos, end - pos);
    pos = end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view line = text::trim(raw);
    if (line.empty()) continue;
    if (text::to_upper(line).starts_with("CATEGORY:")) continue;
    std::string cleaned(line);
    for (auto mark : kMarkup) remove_all(cleaned, mark);
    std::string_view kept = text::trim(cleaned);
    if (kept.empty()) continue;
    if (!description.empty()) description.push_back('\n');
    description.append(kept);
  }
  if (description.empty()) return std::string(kNoAnalysis);
  description.resize(text::utf8_prefix(description, kMaxDescriptionBytes).size());
  return description;
}

ParsedAnalysis parse_analysis(std::string_view answer) { return {clean_description(answer), decide_category(answer)}; }

}  // namespace ombrelith::model
