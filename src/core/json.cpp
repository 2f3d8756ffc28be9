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

std::string error_description(std::string message) {
  // nlohmann's messages start with "[json.exception.parse_error.101] "; keep the description only.
  if (!message.empty() && message.front() == '[') {
    auto end = message.find("] ");
    if (end != std::string::npos) message.erase(0, end + 2);
  }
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
