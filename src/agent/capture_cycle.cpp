// The capture cycle and its activity context.
#include "agent/capture_cycle.hpp"

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "model/analysis_parse.hpp"
#include "model/analysis_request.hpp"
#include "platform/files.hpp"
#include "platform/foreground.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace ombrelith::agent {
namespace fs = std::filesystem;

namespace {

// The failure goes to standard output and, as one more line, to the error log in the working
// folder; a log that cannot be written is passed over. The working folder may come from anywhere
// (a cloned repository), so the log is only ever a regular file there, never a link to one.
void report_analysis_failure(const std::string& failure) {
  log::info("Agent", "AI Analysis Failed: {}", failure);
  (void)platform::append_private_file(kErrorLogName, "[Agent] AI Analysis Failed: " + log::one_line(failure) + "\n");
}

}  // namespace

void to_json(json::Ordered& j, const ContextMetadata& m) {
  j = json::Ordered::object();
  j["task"] = json::or_null(m.task);
  j["file"] = json::or_null(m.file);
  j["app"] = json::or_null(m.app);
  j["branch"] = json::or_null(m.branch);
  j["language"] = json::or_null(m.language);
}

void to_json(json::Ordered& j, const ContextSnapshot& s) {
  j = json::Ordered::object();
  j["vector"] = s.vector;
  j["dimension"] = s.dimension;
  j["description"] = s.description;
  j["category"] = s.category;
  json::Ordered metadata;
  to_json(metadata, s.metadata);
  j["metadata"] = std::move(metadata);
}

std::optional<std::string> file_from_title(std::string_view title) {
  std::size_t at = title.find(" - ");
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(text::trim(title.substr(0, at)));
}

WindowContext active_window_context() {
  platform::ForegroundWindow window = platform::foreground_window();
  WindowContext context;
  context.app = std::move(window.app);
  context.title = std::move(window.title);
  if (context.title) context.file = file_from_title(*context.title);
  return context;
}

std::optional<std::string> git_context(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return std::nullopt;
  platform::ProcessOptions options;
  options.program = "git";
  options.args = {"rev-parse", "--abbrev-ref", "HEAD"};
  options.working_dir = folder;
  options.in = platform::Stdio::null();
  options.out = platform::Stdio::pipe();
  options.err = platform::Stdio::pipe();
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return std::nullopt;
  auto output = child->wait_with_output();
  if (!output || !output->status.success()) return std::nullopt;
  return std::string(text::trim(text::lossy_utf8(output->out)));
}

std::string task_context(const std::optional<std::string>& user_task, const std::optional<std::string>& jira_ticket) {
  if (user_task) return *user_task;
  if (jira_ticket) return *jira_ticket;
  return "General";
}

CaptureCycleSteps CaptureCycleSteps::system(platform::ScreenGrabber& screen) {
  return CaptureCycleSteps{
      [&screen] { return capture::capture_screen(screen); },
      [](std::string_view png, std::string_view task) { return model::analyze_screenshot(png, task); },
      [] { return active_window_context(); },
  };
}

Result<ContextSnapshot> run_capture_cycle(platform::ScreenGrabber& screen, const std::optional<std::string>& user_task,
                                          const std::optional<std::string>& jira_ticket) {
  return run_capture_cycle(user_task, jira_ticket, CaptureCycleSteps::system(screen));
}

Result<ContextSnapshot> run_capture_cycle(const std::optional<std::string>& user_task,
                                          const std::optional<std::string>& jira_ticket,
                                          const CaptureCycleSteps& steps) {
  auto capture = steps.capture();
  if (!capture) return fail(std::move(capture.error()));
  // The picture travels in memory and nothing reads the scratch file: it goes at once, so that a
  // process that ends while the model answers (which can take minutes) leaves no screenshot behind.
  std::error_code removal;
  fs::remove(capture->path, removal);

  std::string answer;
  if (auto analysis = steps.analyze(capture->base64, task_context(user_task, jira_ticket))) {
    answer = std::move(*analysis);
  } else {
    report_analysis_failure(analysis.error());
    answer = kAnalysisFailedAnswer;
  }
  capture::recycle_base64(std::move(capture->base64));  // the next capture writes its text there
  model::ParsedAnalysis parsed = model::parse_analysis(answer);

  // The context is read now, when the answer has arrived, not when the screen was captured.
  WindowContext window = steps.window();
  std::optional<std::string> branch;
  if (window.found()) {
    fs::path base = platform::desktop_dir().value_or(fs::path("."));
    fs::path project = base / kDesktopProjectFolder;
    std::error_code ec;
    if (fs::exists(project, ec)) branch = git_context(project);
  }
  if (!branch) branch = git_context(".");

  ContextSnapshot snapshot;
  snapshot.description = std::move(parsed.description);
  snapshot.category = std::move(parsed.category);
  snapshot.metadata.task = user_task ? user_task : jira_ticket;
  snapshot.metadata.file = std::move(window.file);
  snapshot.metadata.app = std::move(window.app);
  snapshot.metadata.branch = std::move(branch);
  return snapshot;
}

Result<ContextSnapshot> capture_context_snapshot(platform::ScreenGrabber& screen,
                                                 const std::optional<std::string>& user_task,
                                                 const std::optional<std::string>& jira_ticket) {
  return run_capture_cycle(screen, user_task, jira_ticket);
}

}  // namespace ombrelith::agent
