// JSON parsing, encoding and the strict record readers.
#include "core/json.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <limits>
#include <unordered_set>

namespace ombrelith::json {
namespace {

// A SAX pass that stops at the first key an object gives twice, or at the first array or object
// nested deeper than the limit.
class DuplicateKeyCheck : public nlohmann::json_sax<Json> {
 public:
  explicit DuplicateKeyCheck(std::size_t max_depth) : max_depth_(max_depth) {}

  std::optional<std::string> duplicate;
  bool too_deep = false;
  std::string error_text;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (!enter()) return false;
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (!keys_.back().insert(k).second) {
      duplicate = k;
      return false;
    }
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_text = ex.what();
    return false;
  }

 private:
  bool enter() {
    if (++depth_ <= max_depth_) return true;
    too_deep = true;
    return false;
  }

  std::size_t max_depth_;
  std::size_t depth_ = 0;
  std::vector<std::unordered_set<std::string>> keys_;
};

}  // namespace

namespace {

// The value of the four hex digits at `at`, or nothing.
std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

std::optional<std::string> replace_lone_surrogates(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;  // text before this is in `out` already
  auto replace = [&](std::size_t at) {
    if (!out) out.emplace().reserve(text.size());
    out->append(text.substr(copied, at - copied)).append("\\uFFFD");
    copied = at + 6;
  };
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) continue;
    if (text[i + 1] != 'u') {
      ++i;  // a two-character escape
      continue;
    }
    auto unit = hex4(text, i + 2);
    if (!unit) continue;  // the reader will refuse it
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      std::optional<unsigned> low;
      if (i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') low = hex4(text, i + 8);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        i += 11;  // a whole pair
        continue;
      }
      replace(i);
    } else if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
      replace(i);
    }
    i += 5;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

std::string error_description(std::string message) {
  // nlohmann's messages start with "[json.exception.parse_error.101] "; keep the description only.
  if (!message.empty() && message.front() == '[') {
    auto end = message.find("] ");
    if (end != std::string::npos) message.erase(0, end + 2);
  }
  // A parse error ends with "; last read: '...'" quoting the input, and what may follow it cannot be
  // told apart from the quote: the input could be a hostile answer or hold a token.
  if (auto quote = message.find("; last read: "); quote != std::string::npos) message.erase(quote);
  return message;
}

namespace {

template <class Int>
Result<Int> read_integer(const Json& value, std::string_view kind) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(n);
    return fail(fmt::format("invalid value: integer `{}`, expected {}", n, kind));
  }
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if constexpr (std::is_signed_v<Int>) {
      if (n >= std::numeric_limits<Int>::min() && n <= std::numeric_limits<Int>::max()) return static_cast<Int>(n);
    } else {
      if (n >= 0 && static_cast<std::uint64_t>(n) <= std::numeric_limits<Int>::max()) return static_cast<Int>(n);
    }
    return fail(fmt::format("invalid value: integer `{}`, expected {}", n, kind));
  }
  return fail(invalid_type(value, kind));
}

}  // namespace

Result<Json> parse_strict(std::string_view text, std::size_t max_depth) {
  DuplicateKeyCheck check(max_depth);
  bool ok = Json::sax_parse(text, &check, Json::input_format_t::json, /*strict=*/true);
  if (check.duplicate) return fail(fmt::format("duplicate key `{}`", *check.duplicate));
  if (check.too_deep) return fail(fmt::format("nested more than {} levels deep", max_depth));
  if (!ok) return fail(error_description(check.error_text.empty() ? "invalid JSON" : check.error_text));
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

std::string to_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string to_text(const Ordered& value) { return value.dump(-1, ' ', false, Ordered::error_handler_t::replace); }

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::string:
      return fmt::format("string {}", to_text(value));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::optional<std::string> string_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<std::string> read_string(const Json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}
Result<std::int32_t> read_i32(const Json& value) { return read_integer<std::int32_t>(value, "i32"); }
Result<std::uint32_t> read_u32(const Json& value) { return read_integer<std::uint32_t>(value, "u32"); }
Result<std::uint64_t> read_u64(const Json& value) { return read_integer<std::uint64_t>(value, "u64"); }

Result<RecordReader> RecordReader::open(const Json& value, std::string_view name,
                                        std::initializer_list<std::string_view> fields) {
  RecordReader reader;
  reader.value_ = &value;
  reader.fields_.assign(fields.begin(), fields.end());
  if (value.is_object()) return reader;
  if (value.is_array()) {
    if (value.size() == fields.size()) return reader;
    return fail(fmt::format("invalid length {}, expected {} with {} elements", value.size(), name, fields.size()));
  }
  return fail(invalid_type(value, name));
}

const Json* RecordReader::find(std::string_view field) const {
  if (value_->is_object()) {
    auto it = value_->find(field);
    return it == value_->end() ? nullptr : &*it;
  }
  auto pos = std::find(fields_.begin(), fields_.end(), field);
  if (pos == fields_.end()) return nullptr;
  return &(*value_)[static_cast<std::size_t>(pos - fields_.begin())];
}

Result<std::string> RecordReader::text(std::string_view field) const { return required(field, read_string); }

Result<std::optional<std::string>> RecordReader::optional_text(std::string_view field) const {
  return optional<std::string>(field, read_string);
}

std::string RecordReader::missing(std::string_view field) { return fmt::format("missing field `{}`", field); }

}  // namespace ombrelith::json
