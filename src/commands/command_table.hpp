// The command table: each command's exact name, where it runs, and a handler that decodes its
// arguments by kind, calls its body and encodes the result. The application's rows are all in
// commands/command_list.cpp, one `table.add(...)` line each, e.g.
//
//   table.add("save_activity", Runs::Serial, agent::save_activity,
//             arg::State{}, arg::Text{"description"}, arg::Text{"activityType"}, arg::OptText{"jiraTicket"});
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "commands/app.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace ombrelith::agent {
struct AgentSlot;
}

namespace ombrelith::commands {

using Json = nlohmann::json;

// The reply: compact JSON text on success, the body's message text on failure.
using Reply = Result<std::string>;

// Serial commands run one at a time in arrival order on the command thread; Async ones are tasks on
// the async runtime.
enum class Runs { Serial, Async };

// Argument kinds.
namespace arg {
struct State {};      // the agent slot; nothing is read from the arguments
struct AppHandle {};  // the application handle (events to the page)
struct Text {
  const char* key;
};  // required string
struct OptText {
  const char* key;
};  // string, absent when missing or null
struct I32 {
  const char* key;
};  // required signed 32-bit integer
struct OptU32 {
  const char* key;
};  // unsigned 32-bit integer, absent when missing or null
template <class T>
struct Decoded {  // required value read by its own decoder (null reaches it)
  const char* key;
  Result<T> (*decode)(const Json&);
};
}  // namespace arg

// Encoding of results into reply text.
namespace reply {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// A record or a list of records in field order; a built JSON value with sorted keys.
template <class T>
json::Ordered to_ordered(const T& value) {
  if constexpr (is_optional<T>::value) {
    return value ? to_ordered(*value) : json::Ordered(nullptr);
  } else if constexpr (is_vector<T>::value) {
    json::Ordered list = json::Ordered::array();
    for (const auto& item : value) list.push_back(to_ordered(item));
    return list;
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    return nullptr;
  } else {
    json::Ordered j;
    to_json(j, value);
    return j;
  }
}

template <class T>
std::string encode(const T& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return json::to_text(value);
  } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
    return json::to_text(Json(value));
  } else {
    return json::to_text(to_ordered(value));
  }
}

}  // namespace reply

class CommandTable {
 public:
  using Handler = std::function<Reply(const Json& args, App& app)>;
  struct Entry {
    Runs runs;
    Handler handler;
  };

  // Adds a command: its body is called with the decoded arguments in the order given.
  template <class Body, class... Specs>
  void add(std::string name, Runs runs, Body body, Specs... specs);

  const Entry* find(std::string_view name) const;

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

// The failure text for an argument that cannot be decoded.
std::string invalid_argument(std::string_view command, std::string_view key, std::string_view cause);

namespace detail {

Result<std::reference_wrapper<agent::AgentSlot>> decode(const arg::State&, const Json&, App& app, std::string_view);
inline Result<std::reference_wrapper<App>> decode(const arg::AppHandle&, const Json&, App& app, std::string_view) {
  return std::ref(app);
}

Result<std::string> decode(const arg::Text& spec, const Json& args, App&, std::string_view command);
Result<std::optional<std::string>> decode(const arg::OptText& spec, const Json& args, App&, std::string_view command);
Result<std::int32_t> decode(const arg::I32& spec, const Json& args, App&, std::string_view command);
Result<std::optional<std::uint32_t>> decode(const arg::OptU32& spec, const Json& args, App&, std::string_view command);
const Json* find_key(const Json& args, const char* key);

template <class T>
Result<T> decode(const arg::Decoded<T>& spec, const Json& args, App&, std::string_view command) {
  const Json* value = find_key(args, spec.key);
  if (value == nullptr)
    return fail(invalid_argument(command, spec.key, std::string("missing required key ") + spec.key));
  auto decoded = spec.decode(*value);
  if (!decoded) return fail(invalid_argument(command, spec.key, decoded.error()));
  return decoded;
}

template <class Spec>
struct decoded;
template <>
struct decoded<arg::State> {
  using type = std::reference_wrapper<agent::AgentSlot>;
};
template <>
struct decoded<arg::AppHandle> {
  using type = std::reference_wrapper<App>;
};
template <>
struct decoded<arg::Text> {
  using type = std::string;
};
template <>
struct decoded<arg::OptText> {
  using type = std::optional<std::string>;
};
template <>
struct decoded<arg::I32> {
  using type = std::int32_t;
};
template <>
struct decoded<arg::OptU32> {
  using type = std::optional<std::uint32_t>;
};
template <class T>
struct decoded<arg::Decoded<T>> {
  using type = T;
};
template <class Spec>
using decoded_t = typename decoded<Spec>::type;

// Turns a body's return value (a plain value or a Result) into the reply.
template <class R>
Reply to_reply(R&& result) {
  using T = std::remove_cvref_t<R>;
  if constexpr (requires {
                  result.has_value();
                  result.error();
                  typename T::error_type;
                }) {
    if (!result) return fail(std::move(result.error()));
    if constexpr (std::is_void_v<typename T::value_type>) {
      return std::string("null");
    } else {
      return reply::encode(*result);
    }
  } else {
    return reply::encode(result);
  }
}

}  // namespace detail

template <class Body, class... Specs>
void CommandTable::add(std::string name, Runs runs, Body body, Specs... specs) {
  std::string command = name;
  Handler handler = [command, body, specs...](const Json& args, App& app) -> Reply {
    std::tuple<std::optional<detail::decoded_t<Specs>>...> values;
    std::string error;
    // Decode in order and stop at the first argument that fails.
    bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
      [[maybe_unused]] auto one = [&](const auto& spec, auto& slot) {
        auto decoded = detail::decode(spec, args, app, command);
        if (!decoded) {
          error = std::move(decoded.error());
          return false;
        }
        slot.emplace(std::move(*decoded));
        return true;
      };
      [[maybe_unused]] auto spec_tuple = std::tie(specs...);
      return (one(std::get<I>(spec_tuple), std::get<I>(values)) && ...);
    }
    (std::index_sequence_for<Specs...>{});
    if (!ok) return fail(std::move(error));
    return std::apply([&](auto&... v) { return detail::to_reply(body(std::move(*v)...)); }, values);
  };
  entries_.insert_or_assign(std::move(name), Entry{runs, std::move(handler)});
}

// The one table of the application, built on first use from every module's commands.
const CommandTable& command_table();

}  // namespace ombrelith::commands
