#include "support/sync_support.hpp"

#include <sstream>
#include <stdexcept>

#include "auth/session.hpp"
#include "core/base64.hpp"
#include "store/connection.hpp"
#include "store/location.hpp"
#include "store/schema.hpp"

namespace ombrelith::test {

BackendFixture::BackendFixture() {
  store::create_store_folder(db());
  store::prepare_store(db());
}

sync::Backend BackendFixture::settings(std::chrono::milliseconds timeout) const {
  return sync::Backend{backend.url(), kPublicKey, timeout};
}

void BackendFixture::sql(const std::string& text) const {
  auto c = store::Connection::open(db());
  if (!c) throw std::runtime_error(c.error());
  if (auto r = c->exec(text); !r) throw std::runtime_error(text + ": " + r.error());
}

std::optional<std::string> BackendFixture::config(const std::string& key) const {
  auto c = store::Connection::open(db());
  auto s = c->prepare("SELECT value FROM config WHERE key = ?");
  (void)s->bind(1, std::string_view(key));
  if (!*s->step()) return std::nullopt;
  return s->text(0).value_or("<not text>");
}

void BackendFixture::set_config(const std::string& key, const std::string& value) const {
  auto c = store::Connection::open(db());
  auto s = c->prepare("INSERT OR REPLACE INTO config (key, value) VALUES (?, ?)");
  (void)s->bind(1, std::string_view(key));
  (void)s->bind(2, std::string_view(value));
  (void)s->run();
}

void BackendFixture::sign_in(const std::string& provider, const std::string& access,
                             const std::optional<std::string>& refresh, const std::string& id,
                             const std::string& email) const {
  auth::AuthSession session{{id, email, "Dev", std::nullopt, provider}, access, refresh, provider};
  set_config("auth_session", auth::session_text(session));
}

std::int64_t BackendFixture::add_report(const std::optional<std::string>& description, const std::string& type,
                                        std::optional<std::int64_t> duration,
                                        const std::optional<std::string>& ticket) const {
  auto c = store::Connection::open(db());
  auto s = c->prepare(
      "INSERT INTO reports (description, activity_type, duration_seconds, jira_ticket_id) VALUES (?, ?, ?, ?)");
  (void)s->bind(1, description);
  (void)s->bind(2, std::string_view(type));
  if (duration)
    (void)s->bind(3, *duration);
  else
    (void)s->bind_null(3);
  (void)s->bind(4, ticket);
  if (auto r = s->run(); !r) throw std::runtime_error(r.error());
  return c->last_insert_rowid();
}

std::vector<std::int64_t> BackendFixture::synced_ids() const {
  std::vector<std::int64_t> ids;
  auto c = store::Connection::open(db());
  auto s = c->prepare("SELECT id FROM reports WHERE synced = 1 ORDER BY id");
  while (*s->step()) ids.push_back(*s->integer(0));
  return ids;
}

std::vector<std::string> lines_with_secrets(const std::string& log, const std::vector<std::string>& secrets) {
  std::vector<std::string> found;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    for (const auto& secret : secrets)
      if (line.find(secret) != std::string::npos) found.push_back(line);
  return found;
}

std::string jwt_issued_at(std::int64_t iat, const std::string& tag) {
  auto part = [](const std::string& text) {
    return base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  return part(R"({"alg":"HS256","typ":"JWT"})") + "." +
         part("{\"iat\":" + std::to_string(iat) + ",\"sub\":\"" + tag + "\"}") + ".sig-" + tag;
}

}  // namespace ombrelith::test
