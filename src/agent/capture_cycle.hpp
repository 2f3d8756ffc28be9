// One capture cycle: the screen captured to a scratch file (deleted as soon as the picture is in
// memory), described by the local model, parsed into a description and a category, and completed
// with the foreground window and the git branch. Also the snapshot records that the cycle returns
// to the page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/screenshot.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "platform/screen.hpp"

namespace ombrelith::agent {

inline constexpr const char* kAnalysisFailedAnswer = "Screen analysis failed. Category: General";
inline constexpr const char* kErrorLogName = "agent_error.log";
inline constexpr const char* kDesktopProjectFolder = "Ombrelith.AI";

// The context read outside the model; every key present, null when absent.
struct ContextMetadata {
  std::optional<std::string> task;
  std::optional<std::string> file;
  std::optional<std::string> app;
  std::optional<std::string> branch;
  std::optional<std::string> language;  // always absent
};

struct ContextSnapshot {
  std::vector<float> vector;    // always empty
  std::uint64_t dimension = 0;  // always 0
  std::string description;
  std::string category;
  ContextMetadata metadata;
};

void to_json(json::Ordered& j, const ContextMetadata& metadata);
void to_json(json::Ordered& j, const ContextSnapshot& snapshot);

// The foreground window: its program, its title and the file its title names.
struct WindowContext {
  std::optional<std::string> app;
  std::optional<std::string> title;
  std::optional<std::string> file;
  bool found() const { return app.has_value() || title.has_value(); }
};

// The part of a title before the first " - ", trimmed (possibly empty); nothing without " - ".
std::optional<std::string> file_from_title(std::string_view title);

WindowContext active_window_context();

// The branch that git reports for `folder` (git rev-parse --abbrev-ref HEAD); nothing when the
// folder does not exist, git cannot run, or git fails there.
std::optional<std::string> git_context(const std::filesystem::path& folder);

// What the model is told the user works on: the user's task, else the ticket, else "General".
// Only a missing argument counts as absent.
std::string task_context(const std::optional<std::string>& user_task, const std::optional<std::string>& jira_ticket);

// The steps that touch the screen, the model and the window system.
struct CaptureCycleSteps {
  std::function<Result<capture::ScreenshotFile>()> capture;
  std::function<Result<std::string>(std::string_view png_base64, std::string_view task_context)> analyze;
  std::function<WindowContext()> window;
  static CaptureCycleSteps system(platform::ScreenGrabber& screen);
};

// Blocking; fails only when the capture fails. Holds no lock.
Result<ContextSnapshot> run_capture_cycle(platform::ScreenGrabber& screen, const std::optional<std::string>& user_task,
                                          const std::optional<std::string>& jira_ticket);
Result<ContextSnapshot> run_capture_cycle(const std::optional<std::string>& user_task,
                                          const std::optional<std::string>& jira_ticket,
                                          const CaptureCycleSteps& steps);

// The asynchronous command. It reads nothing from the agent, so it neither locks it nor needs it
// to be initialised; it uses only the application's display connection.
Result<ContextSnapshot> capture_context_snapshot(platform::ScreenGrabber& screen,
                                                 const std::optional<std::string>& user_task,
                                                 const std::optional<std::string>& jira_ticket);

}  // namespace ombrelith::agent
