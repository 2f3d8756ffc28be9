// Each module adds its own commands to the table, beside their bodies.
#pragma once

namespace ombrelith::commands {

class CommandTable;

void add_agent_commands(CommandTable& table);         // commands/agent_commands.cpp
void add_auth_commands(CommandTable& table);          // commands/auth_commands.cpp
void add_capture_commands(CommandTable& table);       // commands/capture_commands.cpp
void add_model_server_commands(CommandTable& table);  // commands/model_server_commands.cpp
void add_jira_commands(CommandTable& table);          // commands/jira_commands.cpp
void add_linear_commands(CommandTable& table);        // commands/linear_commands.cpp
void add_sync_commands(CommandTable& table);          // commands/sync_commands.cpp

}  // namespace ombrelith::commands
