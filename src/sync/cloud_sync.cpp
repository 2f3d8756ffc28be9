// The cloud sync run.
#include "sync/cloud_sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/http_client.hpp"
#include "core/http_status.hpp"
#include "core/json.hpp"
#include "core/local_time.hpp"
#include "core/log.hpp"
#include "model/chat_completion.hpp"
#include "platform/file_lock.hpp"
#include "store/damage.hpp"
#include "sync/backend_request.hpp"
#include "sync/pending_upload.hpp"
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

Result<std::vector<SyncBatch>> read_sync_batches(store::Connection& db, const UserSession& session) {
  // The batches hold the first 50 readable rows: rows that cannot be read are passed over, so that
  // however many of them there are, they never hold back the reports behind them. A row tied to an
  // upload that is no longer held is free again.
  auto stmt = db.prepare(
      "SELECT id, description, activity_type, duration_seconds, jira_ticket_id, date(created_at, 'localtime'), "
      "user_id, team_id FROM reports WHERE synced = 0 AND (user_id IS NULL OR user_id = ?1) AND (pending_upload IS "
      "NULL OR pending_upload NOT IN (SELECT id FROM pending_uploads)) ORDER BY id");
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto bound = stmt->bind(1, std::string_view(session.user_id)); !bound) return fail(std::move(bound.error()));
  std::vector<SyncBatch> batches;
  std::string today = local_time::today();
  for (std::size_t read = 0; read < static_cast<std::size_t>(kBatchLimit);) {
    auto row = stmt->step();
    if (!row || !*row) break;  // a failing query ends the reading; what was read still counts
    auto id = stmt->integer(0);
    auto description = stmt->text(1);
    auto type = stmt->text(2);
    auto duration = stmt->integer32(3);
    auto ticket = stmt->text(4);
    // A row that cannot be read as these types stays unsynced and out of every sum.
    if (!id || !description || !type || !duration || (!ticket && !stmt->is_null(4))) continue;
    ++read;
    std::string day = stmt->text(5).value_or(today);
    // A report recorded without an account goes up under the syncing session's team.
    std::optional<std::string> team = stmt->is_null(6) ? session.team_id : stmt->text(7);
    auto batch =
        std::ranges::find_if(batches, [&](const SyncBatch& b) { return b.session_date == day && b.team_id == team; });
    if (batch == batches.end()) {
      batches.push_back(SyncBatch{});
      batch = std::prev(batches.end());
      batch->session_date = std::move(day);
      batch->team_id = std::move(team);
    }
    batch->ids.push_back(*id);
    batch->task_list += fmt::format("- [{}] {}\n", *type, *description);
    batch->categories[*type] = add_clamped(batch->categories[*type], *duration);
    if (ticket && !ticket->empty()) batch->tickets[*ticket] = add_clamped(batch->tickets[*ticket], *duration);
    batch->total = add_clamped(batch->total, *duration);
  }
  return batches;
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

namespace {

// The file beside the store whose lock a sync run holds.
std::filesystem::path sync_lock_path(const std::filesystem::path& db_path) {
  std::filesystem::path lock = db_path;
  lock += ".sync-lock";
  return lock;
}

// The report of an upload that failed: its error and the summary that did not go up.
std::string failure_report(const std::string& error, const std::string& summary) {
  return fmt::format("(Cloud Upload Failed: {})\n\nLOCAL SUMMARY:\n{}", error, summary);
}

// Whether the backend's failure leaves it open whether it took the work session: the request went
// out and no answer came, or a gateway gave up waiting for the backend. A request that never went
// out, or any other answer, says it did not.
bool outcome_unknown(const BackendFailure& failure) {
  if (!failure.sent) return false;
  return failure.status == 0 || failure.status == 408 || failure.status == 502 || failure.status == 504;
}

// One run's backend requests under the signed-in session: a request whose token is refused
// refreshes the session once per run and is sent once more; later requests use the renewed token.
class RunRequests {
 public:
  RunRequests(const Backend& backend, store::Connection& db, UserSession session)
      : backend_(backend), db_(db), session_(std::move(session)) {}

  template <class Send>
  auto send(Send&& request) -> decltype(request(std::string_view{})) {
    auto outcome = request(std::string_view(session_.access_token));
    if (outcome || outcome.error().kind != BackendFailure::Kind::TokenRefused || refreshed_) return outcome;
    refreshed_ = true;
    log::info("CloudSync", "Auth error detected ({}), attempting JWT refresh...", outcome.error().message);
    auto renewed = refresh_backend_token(backend_, db_, session_);
    if (!renewed) {
      log::info("CloudSync", "Token refresh failed: {}", renewed.error());
      return outcome;
    }
    session_ = std::move(*renewed);
    return request(std::string_view(session_.access_token));
  }

  const UserSession& session() const { return session_; }

 private:
  const Backend& backend_;
  store::Connection& db_;
  UserSession session_;
  bool refreshed_ = false;
};

// What a run has done so far: the summaries that went up, in order.
struct RunReport {
  std::vector<std::string> summaries;

  std::string text() const {
    std::string out;
    for (const std::string& s : summaries) out += (out.empty() ? "" : "\n\n") + s;
    return out;
  }
  // A failure report after what already went up in this run.
  std::string failed(const std::string& error, const std::string& summary) const {
    std::string done = text();
    return (done.empty() ? "" : done + "\n\n") + failure_report(error, summary);
  }
};

// Sends a held body; on success marks its reports. A report text for an upload failure (the body
// stays held, or is released when the backend refused it), an error text when marking failed.
Result<std::optional<std::string>> send_held(RunRequests& requests, store::Connection& db, const SyncOptions& options,
                                             std::int64_t upload_id, const std::string& body, std::size_t count,
                                             RunReport& report, const std::string& summary) {
  auto sent = requests.send([&](std::string_view token) { return post_work_session(options.backend, token, body); });
  if (!sent) {
    log::info("CloudSync", "Upload failed: {}", sent.error().message);
    if (!outcome_unknown(sent.error())) {
      // The backend answered that it did not take it: the reports go into a later run's batches.
      if (auto released = release_upload(db, upload_id); !released)
        log::info("CloudSync", "The failed upload stays held: {}", released.error());
    }
    return std::optional<std::string>(report.failed(sent.error().message, summary));
  }
  log::info("CloudSync", "Upload success for user: {}", requests.session().email);
  if (auto marked = complete_upload(db, upload_id, options.mark_attempts); !marked) {
    std::string error = fmt::format(
        "The work session was uploaded, but its {} reports could not be marked synced ({}); the next run finds it on "
        "the backend and marks them.",
        count, marked.error());
    log::info("CloudSync", "{}", error);
    return fail(std::move(error));
  }
  log::info("CloudSync", "Processed {} reports.", count);
  report.summaries.push_back(summary);
  return std::optional<std::string>();
}

// The summary a held body carries.
std::string held_summary(const std::string& body) {
  auto value = json::parse_strict(body);
  const std::string* summary = value ? json::string_at(*value, {"summary"}) : nullptr;
  return summary != nullptr ? *summary : std::string();
}

// Settles the uploads that earlier runs sent without learning the outcome. Nothing when every one
// is settled; a report text (a failed request) or an error text (marking failed) otherwise.
Result<std::optional<std::string>> settle_held(RunRequests& requests, store::Connection& db, const SyncOptions& options,
                                               RunReport& report) {
  auto held = held_uploads(db, requests.session().user_id);
  if (!held) return fail(std::move(held.error()));
  for (const PendingUpload& upload : *held) {
    std::string summary = held_summary(upload.body);
    auto there = requests.send([&](std::string_view token) {
      return work_session_exists(options.backend, token, upload.user_id, upload.created_at);
    });
    if (!there) {
      log::info("CloudSync", "Could not ask the backend about the work session sent at {}: {}", upload.created_at,
                there.error().message);
      return std::optional<std::string>(report.failed(there.error().message, summary));
    }
    if (*there) {
      log::info("CloudSync", "The work session sent at {} reached the backend; marking its {} reports synced.",
                upload.created_at, upload.reports);
      if (auto marked = complete_upload(db, upload.id, options.mark_attempts); !marked)
        return fail(fmt::format("The {} reports of the work session sent at {} could not be marked synced ({}).",
                                upload.reports, upload.created_at, marked.error()));
      report.summaries.push_back(summary);
      continue;
    }
    log::info("CloudSync", "The work session sent at {} did not reach the backend; sending it again.",
              upload.created_at);
    auto resent = send_held(requests, db, options, upload.id, upload.body, static_cast<std::size_t>(upload.reports),
                            report, summary);
    if (!resent || *resent) return resent;
  }
  return std::optional<std::string>();
}

}  // namespace

Result<std::string> cloud_sync(const std::filesystem::path& db_path, const SyncOptions& options) {
  // A damaged store is neither read for an upload nor marked: what it holds may not be what was saved.
  if (auto sound = store::refuse_if_damaged(db_path); !sound) return fail(std::move(sound.error()));
  auto db = store::Connection::open(db_path);
  if (!db) return fail(std::move(db.error()));
  // One run at a time per store, across every process of the user: two runs would send the same
  // reports. A run waits for the other to end and then finds its reports synced.
  auto lock = platform::lock_file(sync_lock_path(db_path));
  if (!lock) return fail("Could not take the sync lock: " + lock.error());
  auto loaded = load_user_session(*db);
  if (auto healthy = db->healthy(); !healthy) {
    log::info("CloudSync", "Could not read the session: {}", healthy.error());
    return fail(std::move(healthy.error()));
  }
  if (!loaded) {
    log::line("CloudSync", "No user session found. Sync disabled.");
    return std::string("Not logged in - sync disabled");
  }
  RunRequests requests(options.backend, *db, std::move(*loaded));
  RunReport report;

  auto settled = settle_held(requests, *db, options, report);
  if (!settled) return fail(std::move(settled.error()));
  if (std::optional<std::string>& failed = *settled; failed.has_value()) return std::move(*failed);

  auto batches = read_sync_batches(*db, requests.session());
  if (!batches) return fail(std::move(batches.error()));
  // Reading the batches may be what finds the file damaged (a failing step ends the reading).
  if (auto sound = store::refuse_if_damaged(db_path); !sound) return fail(std::move(sound.error()));
  if (batches->empty()) {
    if (!report.summaries.empty()) return report.text();
    log::line("CloudSync", "No new reports to sync.");
    return std::string("No new activity to report.");
  }
  for (const SyncBatch& batch : *batches) {
    log::info("CloudSync", "Summarizing {} reports...", batch.ids.size());
    // Without a summary nothing more goes up: the reports stay unsynced for the next run.
    auto made = summarize(batch.task_list, options.summary_timeout);
    if (!made) {
      log::info("CloudSync", "{}; {} reports stay unsynced for the next run.", made.error(), batch.ids.size());
      return fail(std::move(made.error()));
    }
    const UserSession& session = requests.session();
    WorkSession work{batch.categories, utc_now_rfc3339(), batch.total, batch.tickets, batch.session_date, *made,
                     batch.team_id,    session.user_id};
    std::string body = json::to_text(to_body(work));
    // Held before it is sent: if the answer is lost, the next run asks the backend instead of
    // sending these reports again.
    auto held = hold_upload(*db, session.user_id, work.created_at, body, batch.ids);
    if (!held) {
      std::string error =
          fmt::format("Nothing was uploaded: the work session could not be stored first ({}).", held.error());
      log::info("CloudSync", "{}", error);
      return fail(std::move(error));
    }
    auto sent = send_held(requests, *db, options, *held, body, batch.ids.size(), report, *made);
    if (!sent) return fail(std::move(sent.error()));
    if (std::optional<std::string>& failed = *sent; failed.has_value()) return std::move(*failed);
  }
  return report.text();
}

}  // namespace ombrelith::sync
