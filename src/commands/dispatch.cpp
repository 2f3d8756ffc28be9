// Command dispatch and argument decoding.
#include "commands/dispatch.hpp"

#include <fmt/format.h>
#include <exception>
#include <limits>

#include "commands/app_state.hpp"
#include "core/json.hpp"

namespace ombrelith::commands {

std::string invalid_argument(std::string_view command, std::string_view key, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::string not_found(std::string_view name) { return fmt::format("command {} not found", name); }

namespace detail {

Result<std::reference_wrapper<agent::AgentSlot>> decode(const arg::State&, const Json&, App& app, std::string_view) {
  return std::ref(app.state.slot);
}

const Json* find_key(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

namespace {

template <class T, class Read>
Result<T> required(const char* key, const Json& args, std::string_view command, Read read) {
  const Json* value = find_key(args, key);
  if (value == nullptr) return fail(invalid_argument(command, key, std::string("missing required key ") + key));
  auto r = read(*value);
  if (!r) return fail(invalid_argument(command, key, r.error()));
  return std::move(*r);
}

template <class T, class Read>
Result<std::optional<T>> optional(const char* key, const Json& args, std::string_view command, Read read) {
  const Json* value = find_key(args, key);
  if (value == nullptr || value->is_null()) return std::optional<T>{};
  auto r = read(*value);
  if (!r) return fail(invalid_argument(command, key, r.error()));
  return std::optional<T>(std::move(*r));
}

}  // namespace

Result<std::string> decode(const arg::Text& spec, const Json& args, App&, std::string_view command) {
  return required<std::string>(spec.key, args, command, json::read_string);
}
Result<std::optional<std::string>> decode(const arg::OptText& spec, const Json& args, App&, std::string_view command) {
  return optional<std::string>(spec.key, args, command, json::read_string);
}
Result<std::int32_t> decode(const arg::I32& spec, const Json& args, App&, std::string_view command) {
  return required<std::int32_t>(spec.key, args, command, json::read_i32);
}
Result<std::optional<std::uint32_t>> decode(const arg::OptU32& spec, const Json& args, App&, std::string_view command) {
  return optional<std::uint32_t>(spec.key, args, command, json::read_u32);
}

}  // namespace detail

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

namespace {

Reply run_guarded(const CommandTable::Entry& entry, const Json& args, App& app) {
  try {
    return entry.handler(args, app);
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unknown failure");
  }
}

}  // namespace

bool dispatch_command(const CommandTable& table, std::string_view name, Json args, App& app, Responder respond) {
  const CommandTable::Entry* entry = table.find(name);
  if (entry == nullptr) return false;
  // Each task owns what it needs; the entry lives as long as the table.
  if (entry->runs == Runs::Serial) {
    app.run_serial([entry, args = std::move(args), &app, respond = std::move(respond)]() mutable {
      respond(run_guarded(*entry, args, app));
    });
    return true;
  }
  app.spawn([entry, args = std::move(args), &app, respond = std::move(respond)]() mutable {
    Reply reply;
    try {
      reply = entry->handler(args, app);
    } catch (const std::exception& e) {
      reply = fail(fmt::format("Task join error: {}", e.what()));
    } catch (...) {
      reply = fail("Task join error: task panicked");
    }
    respond(std::move(reply));
  });
  return true;
}

bool dispatch_command(std::string_view name, Json args, App& app, Responder respond) {
  return dispatch_command(command_table(), name, std::move(args), app, std::move(respond));
}

Result<Call> parse_call(std::string_view message) {
  if (message.size() > kMaxMessageBytes)
    return fail(fmt::format("invalid command message: larger than {} bytes", kMaxMessageBytes));
  // The envelope is one level; the arguments may nest the rest.
  auto parsed = json::parse_strict(message, kMaxMessageDepth);
  if (!parsed) {
    // A duplicate key is the one failure that leaves the envelope readable: name the command then.
    if (parsed.error().starts_with("duplicate key")) {
      Json lenient = Json::parse(message, nullptr, false);
      if (lenient.is_object() && lenient.contains("name") && lenient["name"].is_string())
        return fail(
            fmt::format("invalid args for command `{}`: {}", lenient["name"].get<std::string>(), parsed.error()));
    }
    return fail(fmt::format("invalid command message: {}", parsed.error()));
  }
  if (!parsed->is_object() || !parsed->contains("name") || !(*parsed)["name"].is_string())
    return fail("invalid command message: no command name");
  Call call{(*parsed)["name"].get<std::string>(), Json::object()};
  if (auto it = parsed->find("args"); it != parsed->end() && !it->is_null()) call.args = std::move(*it);
  return call;
}

}  // namespace ombrelith::commands
