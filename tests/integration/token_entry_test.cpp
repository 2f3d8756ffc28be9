// Tokens that reach the agent from outside hold a line break or a NUL: a pasted token, a provider's
// sign-in answer (the Linear and Jira sign-ins and the Jira-only link share its exchange), the
// hosted backend's refresh answer and a session the page stores. Each is refused where it enters,
// with that entry's failure text, and no request carries an extra header.
#include <gtest/gtest.h>

#include "auth/login_with_code.hpp"
#include "auth/session.hpp"
#include "oauth/code_exchange.hpp"
#include "store/connection.hpp"
#include "support/sign_in_support.hpp"
#include "support/sync_support.hpp"
#include "sync/token_refresh.hpp"
#include "sync/user_session.hpp"

using namespace ombrelith;
using test::FixtureReply;

namespace {

// As the JSON escapes of an answer and as the raw text of a paste.
const char* kEscaped[] = {R"(tok\r\nX-Injected: 1)", R"(tok\nX-Injected: 1)", R"(tok\rX-Injected: 1)",
                          R"(tok\u0000X-Injected: 1)"};
const std::string kRaw[] = {"tok\r\nX-Injected: 1", "tok\nX-Injected: 1", "tok\rX-Injected: 1",
                            std::string("tok\0X-Injected: 1", 17)};

void expect_no_injected_header(const test::FixtureServer& server) {
  for (const auto& request : server.requests()) {
    EXPECT_FALSE(request.header("X-Injected")) << request.target;
    for (const auto& [name, value] : request.headers) EXPECT_EQ(value.find("tok"), std::string::npos) << name;
  }
}

}  // namespace

TEST(TokenEntry, PastedTokenWithALineBreakIsAnInvalidToken) {
  test::TempHome home;
  test::SignInFixtures fixtures;
  fixtures.backend.reply("GET", "/auth/v1/user",
                         FixtureReply::json(R"({"id":"u-1","email":"grace@example.com","user_metadata":{}})"));
  for (const std::string& token : kRaw) {
    for (const std::string& code : {token, "https://app.example/#access_token=" + token + "&refresh_token=r"}) {
      auto r = auth::login_with_code(code, fixtures.hosts());
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "Invalid token or expired code");
    }
  }
  EXPECT_EQ(fixtures.backend.request_count(), 0u);
  auto stored = auth::get_auth_session();
  EXPECT_FALSE(stored && *stored) << "a session was stored";
}

TEST(TokenEntry, SignInAnswerWithALineBreakFailsTheExchange) {
  test::TempHome home;
  test::FixtureServer provider;
  oauth::OAuthClient client{"linear",
                            "client-1",
                            std::nullopt,
                            provider.url("/authorize"),
                            provider.url("/oauth/token"),
                            "http://localhost:12345/callback"};
  for (const char* token : kEscaped) {
    provider.reply("POST", "/oauth/token",
                   FixtureReply::json(std::string(R"({"access_token":")") + token + R"(","token_type":"Bearer"})"));
    auto answer = oauth::exchange_code(client, "code", "verifier");
    ASSERT_FALSE(answer) << token;
    EXPECT_EQ(answer.error(), "the answer's access_token holds a line break or NUL character");
  }
  EXPECT_EQ(provider.request_count(), 4u) << "only the exchanges";
  expect_no_injected_header(provider);
}

TEST(TokenEntry, BackendRefreshAndStoredSessionsRefuseALineBreak) {
  test::BackendFixture f;
  const sync::UserSession old{"user-1", "team-1", "old-acc", "old-ref", "dev@example.com"};
  ASSERT_TRUE(sync::save_user_session(old));
  for (const char* token : kEscaped) {
    f.backend.reply("POST", "/auth/v1/token",
                    FixtureReply::json(std::string(R"({"access_token":")") + token + R"(","refresh_token":"r"})"));
    auto db = store::Connection::open(f.db());
    auto renewed = sync::refresh_backend_token(f.settings(), *db, old);
    ASSERT_FALSE(renewed) << token;
    EXPECT_EQ(renewed.error(), "Invalid token: the access token holds a line break or NUL character");
  }
  for (const std::string& token : kRaw) {
    auto saved = sync::save_user_session(sync::UserSession{"user-1", std::nullopt, token, std::nullopt, "e"});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Invalid token: the access token holds a line break or NUL character");
  }
  EXPECT_EQ(sync::parse_user_session(*f.config("user_session")), old);
  expect_no_injected_header(f.backend);
}
