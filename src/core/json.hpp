// JSON conventions shared by every module.
// - Records travel as nlohmann::ordered_json objects in their field order, null for an absent optional.
// - Bodies the program builds freely use nlohmann::json, whose objects keep their keys sorted.
// - Text goes out compact; invalid UTF-8 inside a string is replaced rather than failing the reply.
// - Readers accept a record as an object (any key order, unknown keys ignored) or as an array of its
//   values in field order, and refuse a value in which any object gives a key twice.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_fwd.hpp"
#include "core/result.hpp"

namespace ombrelith::json {

// An optional field's value in a record: the value, or null when absent.
template <class T>
Ordered or_null(const std::optional<T>& value) {
  return value ? Ordered(*value) : Ordered(nullptr);
}

// Arrays and objects nested deeper than this are refused unless a caller gives its own limit.
inline constexpr std::size_t kMaxDepth = 64;

// Parses text, refusing any object that gives the same key twice and any value nested more than
// `max_depth` arrays or objects deep ("nested more than 64 levels deep").
Result<Json> parse_strict(std::string_view text, std::size_t max_depth = kMaxDepth);

// For answers from outside hosts: the text with every lone surrogate escape (a "\\uD800".."\\uDBFF"
// not followed by a "\\uDC00".."\\uDFFF", or the latter alone) inside a string written as "\\uFFFD",
// so one broken value does not make the whole answer unreadable. Nothing when there is none. The
// page bridge keeps the strict reading.
std::optional<std::string> replace_lone_surrogates(std::string_view text);

// The JSON library's message without its "[json.exception.kind.N] " tag and without the input it
// quotes ("; last read: '...'" and all after it).
std::string error_description(std::string message);

// Member lookup for answers read loosely: a step into a value that is not an object, or a name it
// lacks, finds nothing.
// The value at the path of member names through nested objects; nullptr when a step finds nothing.
const Json* find_path(const Json& value, std::initializer_list<std::string_view> path);
// The string at the path; nullptr when there is none or the value there is not a string.
const std::string* string_at(const Json& value, std::initializer_list<std::string_view> path);
// A copy of the string member `key`; nothing when there is none or it is not a string.
std::optional<std::string> string_member(const Json& value, std::string_view key);

// Compact text of a value.
std::string to_text(const Json& value);
std::string to_text(const Ordered& value);

// How a value is named in a complaint: "integer `5`", "string \"x\"", "map", "null".
std::string describe(const Json& value);

// The complaint for a value of the wrong type: "invalid type: integer `5`, expected a string".
std::string invalid_type(const Json& value, std::string_view expected);

// Decoders for one value. Each names what it expected in its complaint.
Result<std::string> read_string(const Json& value);
Result<std::int32_t> read_i32(const Json& value);
Result<std::uint32_t> read_u32(const Json& value);
Result<std::uint64_t> read_u64(const Json& value);

// A record's fields, found by name in an object or by position in an array of exactly the
// record's field count.
class RecordReader {
 public:
  // `name` is the record's type name used in complaints ("struct AuthSession").
  static Result<RecordReader> open(const Json& value, std::string_view name,
                                   std::initializer_list<std::string_view> fields);

  // The field's value; nullptr when the object lacks the key.
  const Json* find(std::string_view field) const;

  // A required text field: missing or null fail.
  Result<std::string> text(std::string_view field) const;
  // An optional text field: missing or null give nothing.
  Result<std::optional<std::string>> optional_text(std::string_view field) const;

  template <class T, class Read>
  Result<std::optional<T>> optional(std::string_view field, Read read) const {
    const Json* v = find(field);
    if (v == nullptr || v->is_null()) return std::optional<T>{};
    auto r = read(*v);
    if (!r) return fail(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }

  template <class Read>
  auto required(std::string_view field, Read read) const -> decltype(read(std::declval<const Json&>())) {
    const Json* v = find(field);
    if (v == nullptr) return fail(missing(field));
    return read(*v);
  }

  static std::string missing(std::string_view field);

 private:
  const Json* value_ = nullptr;
  std::vector<std::string_view> fields_;
};

}  // namespace ombrelith::json
