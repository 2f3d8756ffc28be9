// The command dispatcher: the one entry every call goes through. It finds a command by its exact
// name, hands serial commands to the command thread and asynchronous ones to the async runtime
// (both through the App), and answers through the responder.
#pragma once

#include <functional>
#include <string_view>

#include "commands/command_table.hpp"

namespace ombrelith::commands {

using Responder = std::move_only_function<void(Reply)>;

// Returns false, and does nothing, when `name` is not a command; the caller then answers with its
// own not-found error. Otherwise `respond` is called exactly once, from the thread that ran the
// command. The arguments are moved into the task, never copied.
bool dispatch_command(std::string_view name, Json args, App& app, Responder respond);

// The same against a given table (tests use their own).
bool dispatch_command(const CommandTable& table, std::string_view name, Json args, App& app, Responder respond);

// The largest page message, and the deepest nesting of arrays and objects in it (the envelope
// counts as one level).
inline constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
inline constexpr std::size_t kMaxMessageDepth = 64;

// A page message `{"name": ..., "args": {...}}`, read strictly: a key given twice anywhere, a
// message over kMaxMessageBytes or one nested deeper than kMaxMessageDepth refuses the call. Gives
// the name and the arguments, or the failure text for the page.
struct Call {
  std::string name;
  Json args;
};
Result<Call> parse_call(std::string_view message);

// The text the page receives for a name that is not a command.
std::string not_found(std::string_view name);

}  // namespace ombrelith::commands
