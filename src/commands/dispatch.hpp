// The command dispatcher: finds a command by its exact name, runs it on the calling thread or, for
// the asynchronous ones, on the async runtime, and answers through the responder.
#pragma once

#include <functional>
#include <string_view>

#include "commands/command_table.hpp"

namespace ombrelith::commands {

using Responder = std::function<void(Reply)>;

// Returns false, and does nothing, when `name` is not a command; the caller then answers with its
// own not-found error. Otherwise `respond` is called exactly once: before this returns for a
// synchronous command, later from a worker for an asynchronous one.
bool dispatch_command(std::string_view name, const Json& args, App& app, Responder respond);

// The same against a given table (tests use their own).
bool dispatch_command(const CommandTable& table, std::string_view name, const Json& args, App& app,
                      Responder respond);

// A page message `{"name": ..., "args": {...}}`, read strictly: a key given twice anywhere refuses
// the call. Gives the name and the arguments, or the failure text for the page.
struct Call {
  std::string name;
  Json args;
};
Result<Call> parse_call(std::string_view message);

// The text the page receives for a name that is not a command.
std::string not_found(std::string_view name);

}  // namespace ombrelith::commands
