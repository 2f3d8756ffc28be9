// The cloud sync run.
#include "sync/cloud_sync.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/http_client.hpp"
#include "core/http_status.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "model/chat_completion.hpp"
#include "sync/backend_request.hpp"
#include "sync/token_refresh.hpp"
#include "sync/user_session.hpp"

namespace ombrelith::sync {
namespace {

// Adds without leaving the 32-bit range: a sum that would pass a bound stays at it.
std::int32_t add_clamped(std::int32_t a, std::int32_t b) {
  std::int64_t sum = std::int64_t{a} + b;
  if (sum > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (sum < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(sum);
}

}  // namespace

SyncOptions SyncOptions::from_environment() { return SyncOptions{Backend::from_environment(), kSummaryTimeout}; }

Result<SyncBatch> read_sync_batch(store::Connection& db) {
  // The batch is the first 50 readable rows: rows that cannot be read are passed over, so that
  // however many of them there are, they never hold back the reports behind them.
  auto stmt = db.prepare(
      "SELECT id, description, activity_type, duration_seconds, jira_ticket_id FROM reports WHERE synced = 0");
  if (!stmt) return fail(std::move(stmt.error()));
  SyncBatch batch;
  while (batch.ids.size() < static_cast<std::size_t>(kBatchLimit)) {
    auto row = stmt->step();
    if (!row || !*row) break;  // a failing query ends the reading; what was read still counts
    auto id = stmt->integer(0);
    auto description = stmt->text(1);
    auto type = stmt->text(2);
    auto duration = stmt->integer32(3);
    auto ticket = stmt->text(4);
    // A row that cannot be read as these types stays unsynced and out of every sum.
    if (!id || !description || !type || !duration || (!ticket && !stmt->is_null(4))) continue;
    batch.ids.push_back(*id);
    batch.task_list += fmt::format("- [{}] {}\n", *type, *description);
    batch.categories[*type] = add_clamped(batch.categories[*type], *duration);
    if (ticket && !ticket->empty()) batch.tickets[*ticket] = add_clamped(batch.tickets[*ticket], *duration);
    batch.total = add_clamped(batch.total, *duration);
  }
  return batch;
}

std::string summary_prompt(const std::string& task_list) {
  return fmt::format(
      "You are an Activity Summarizer. Below is a list of tasks performed by a developer.\n    \n    TASKS:\n    "
      "{}\n    \n    INSTRUCTIONS:\n    - Write a short 1-paragraph summary of what was actually done.\n    - "
      "ONLY use the information provided in the TASKS list.\n    - Do NOT invent or assume any other work.\n    - "
      "Be concise but specific.\n    ",
      task_list);
}

Result<std::string> summarize(const std::string& task_list, std::chrono::milliseconds timeout) {
  model::ChatCompletionRequest request;
  request.messages.push_back(model::ChatMessage{"user", summary_prompt(task_list)});
  request.temperature = 0.3;
  request.max_tokens = 500;
  request.stream = false;
  auto client = http::Client::create(timeout);
  if (!client) return fail(fmt::format("{}: {}", kSummaryFailed, client.error()));
  if (auto refusal = model::model_port_refusal()) return fail(fmt::format("{}: {}", kSummaryFailed, *refusal));
  auto answer = client->post_json(model::kChatCompletionsUrl, model::to_body(request));
  if (!answer) return fail(fmt::format("{}: {}", kSummaryFailed, answer.error().message));
  if (!answer->success())
    return fail(fmt::format("{}: the model answered HTTP {}", kSummaryFailed, http::status_text(answer->status)));
  auto body = answer->json();
  if (!body) return fail(fmt::format("{}: the model's answer is not JSON", kSummaryFailed));
  std::string content = model::read_chat_response(*body).content;
  if (content.empty()) return fail(fmt::format("{}: the model's answer holds no text", kSummaryFailed));
  return content;
}

Result<void> mark_synced(store::Connection& db, const std::vector<std::int64_t>& ids, int attempts) {
  if (ids.empty()) return {};
  std::string placeholders;
  for (std::size_t i = 0; i < ids.size(); ++i) placeholders += i == 0 ? "?" : ",?";
  auto stmt = db.prepare("UPDATE reports SET synced = 1 WHERE id IN (" + placeholders + ")");
  if (!stmt) return fail(std::move(stmt.error()));
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (auto bound = stmt->bind(static_cast<int>(i + 1), ids[i]); !bound) return bound;
  // Each attempt waits on a held lock for the store's busy time-out.
  Result<void> marked = fail("not attempted");
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    marked = stmt->run();
    if (marked) return marked;
    stmt->reset_keeping_bindings();
  }
  return marked;
}

Result<std::string> cloud_sync(const std::filesystem::path& db_path, const SyncOptions& options) {
  auto db = store::Connection::open(db_path);
  if (!db) return fail(std::move(db.error()));
  auto session = load_user_session(*db);
  if (auto healthy = db->healthy(); !healthy) {
    log::info("CloudSync", "Could not read the session: {}", healthy.error());
    return fail(std::move(healthy.error()));
  }
  if (!session) {
    log::line("CloudSync", "No user session found. Sync disabled.");
    return std::string("Not logged in - sync disabled");
  }
  auto batch = read_sync_batch(*db);
  if (!batch) return fail(std::move(batch.error()));
  if (batch->ids.empty()) {
    log::line("CloudSync", "No new reports to sync.");
    return std::string("No new activity to report.");
  }
  log::info("CloudSync", "Summarizing {} reports...", batch->ids.size());
  // Without a summary nothing goes up: the reports stay unsynced for the next run.
  auto made = summarize(batch->task_list, options.summary_timeout);
  if (!made) {
    log::info("CloudSync", "{}; {} reports stay unsynced for the next run.", made.error(), batch->ids.size());
    return fail(std::move(made.error()));
  }
  const std::string& summary = *made;

  const Backend& backend = options.backend;
  auto uploaded = upload_work_session(backend, *session, batch->total, summary, batch->categories, batch->tickets);
  if (!uploaded && uploaded.error().kind == BackendFailure::Kind::TokenRefused) {
    log::info("CloudSync", "Auth error detected ({}), attempting JWT refresh...", uploaded.error().message);
    auto renewed = refresh_backend_token(backend, *db, *session);
    if (!renewed) {
      log::info("CloudSync", "Token refresh failed: {}", renewed.error());
    } else {
      uploaded = upload_work_session(backend, *renewed, batch->total, summary, batch->categories, batch->tickets);
    }
  }
  if (!uploaded) {
    log::info("CloudSync", "Upload failed: {}", uploaded.error().message);
    return fmt::format("(Cloud Upload Failed: {})\n\nLOCAL SUMMARY:\n{}", uploaded.error().message, summary);
  }
  log::info("CloudSync", "Upload success for user: {}", session->email);
  if (auto marked = mark_synced(*db, batch->ids, options.mark_attempts); !marked) {
    // The backend has the work session, but the rows are still unsynced: a later run will send
    // these reports again.
    std::string error = fmt::format(
        "The work session was uploaded, but its {} reports could not be marked synced ({}); a later run will send them "
        "again.",
        batch->ids.size(), marked.error());
    log::info("CloudSync", "{}", error);
    return fail(std::move(error));
  }
  log::info("CloudSync", "Processed {} reports.", batch->ids.size());
  return summary;
}

}  // namespace ombrelith::sync
