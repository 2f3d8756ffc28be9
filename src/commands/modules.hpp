// Each module adds its own commands to the table, beside their bodies.
#pragma once

namespace ombrelith::commands {

class CommandTable;

void add_agent_commands(CommandTable& table);   // agent/agent_commands.cpp
void add_auth_commands(CommandTable& table);    // auth/auth_commands.cpp
void add_capture_commands(CommandTable& table);       // agent/capture_commands.cpp
void add_model_server_commands(CommandTable& table);  // agent/model_server_commands.cpp

}  // namespace ombrelith::commands
