// Sign-in building blocks: the provider table and client authentication, the authorize URLs byte for
// byte, PKCE and state values, the pasted-fragment parser, the listener's target and query rules,
// and the user answers mapped to AuthUser.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "auth/login_with_code.hpp"
#include "auth/providers.hpp"
#include "auth/session.hpp"
#include "auth/start_auth.hpp"
#include "auth/user_mapping.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"
#include "oauth/client.hpp"
#include "oauth/pkce.hpp"
#include "oauth/request_head.hpp"
#include "support/temp_home.hpp"

using namespace ombrelith;
using namespace ombrelith::auth;
using namespace ombrelith::oauth;
using test::ScopedEnv;

namespace {

SignInHosts published_hosts() {
  return SignInHosts{"https://example.supabase.co",
                     "publishable-key",
                     "https://auth.atlassian.com",
                     "https://api.atlassian.com",
                     "https://linear.app",
                     "https://api.linear.app",
                     "https://accounts.google.com/o/oauth2/v2/auth",
                     "https://oauth2.googleapis.com/token",
                     "https://www.googleapis.com/oauth2/v3/userinfo"};
}

}  // namespace

TEST(ProviderTable, RowsEndpointsAndVariables) {
  auto table = provider_table(published_hosts());
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].provider, "google");
  EXPECT_EQ(table[0].authorize_endpoint, "https://accounts.google.com/o/oauth2/v2/auth");
  EXPECT_EQ(table[0].token_endpoint, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(table[0].client_id_variable, "VITE_GOOGLE_CLIENT_ID");
  EXPECT_EQ(table[0].client_secret_variable, "VITE_GOOGLE_CLIENT_SECRET");
  EXPECT_EQ(table[1].provider, "jira");
  EXPECT_EQ(table[1].authorize_endpoint, "https://auth.atlassian.com/authorize");
  EXPECT_EQ(table[1].token_endpoint, "https://auth.atlassian.com/oauth/token");
  EXPECT_EQ(table[1].client_id_variable, "VITE_JIRA_CLIENT_ID");
  EXPECT_EQ(table[1].client_secret_variable, "VITE_JIRA_CLIENT_SECRET");
  EXPECT_EQ(table[2].provider, "linear");
  EXPECT_EQ(table[2].authorize_endpoint, "https://linear.app/oauth/authorize");
  EXPECT_EQ(table[2].token_endpoint, "https://api.linear.app/oauth/token");
  EXPECT_EQ(table[2].client_id_variable, "VITE_LINEAR_CLIENT_ID");
  EXPECT_EQ(table[2].client_secret_variable, "VITE_LINEAR_CLIENT_SECRET");
}

TEST(ProviderClient, CredentialsReadAfreshFromTheEnvironment) {
  struct Case {
    const char* provider;
    std::optional<std::string> id;
    std::optional<std::string> secret;
    std::string error;  // empty: a client is built
    std::optional<std::string> expected_secret;
  } cases[] = {
      {"jira", "jira-id", "jira-secret", "", "jira-secret"},
      {"jira", "jira-id", std::nullopt, "", std::nullopt},
      {"jira", "jira-id", "", "", ""},                     // set but empty: the empty secret
      {"linear", "lin-id", "\xff\xfe", "", std::nullopt},  // not UTF-8: no secret
      {"jira", std::nullopt, "s", "Missing client ID for jira: set VITE_JIRA_CLIENT_ID in .env.local", std::nullopt},
      {"linear", "", "s", "Missing client ID for linear: set VITE_LINEAR_CLIENT_ID in .env.local", std::nullopt},
      {"linear", std::nullopt, "s", "Missing client ID for linear: set VITE_LINEAR_CLIENT_ID in .env.local",
       std::nullopt},
      {"google", "\xc3(", "s", "Missing client ID for google: set VITE_GOOGLE_CLIENT_ID in .env.local", std::nullopt},
      {"Jira", "jira-id", "s", "Unknown provider", std::nullopt},
      {"", "jira-id", "s", "Unknown provider", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string upper = c.provider;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ScopedEnv id("VITE_" + upper + "_CLIENT_ID", c.id);
    ScopedEnv secret("VITE_" + upper + "_CLIENT_SECRET", c.secret);
    auto client = build_provider_client(c.provider, published_hosts());
    SCOPED_TRACE(std::string(c.provider) + " id=" + c.id.value_or("<unset>"));
    if (!c.error.empty()) {
      ASSERT_FALSE(client);
      EXPECT_EQ(client.error(), c.error);
      continue;
    }
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ(client->client_id, *c.id);
    EXPECT_EQ(client->client_secret, c.expected_secret);
    EXPECT_EQ(client->redirect_uri, "http://localhost:12345/callback");
  }
}

TEST(ProviderClient, BasicAuthorizationFormEncodesBothParts) {
  EXPECT_EQ(basic_authorization("id:x", "s& cret"), "Basic aWQlM0F4OnMlMjYrY3JldA==");
  EXPECT_EQ(basic_authorization("a", "b"), "Basic YTpi");
}

TEST(AuthorizeUrl, ExactParametersOrderAndEncoding) {
  ScopedEnv jira_id("VITE_JIRA_CLIENT_ID", "jira id");
  ScopedEnv linear_id("VITE_LINEAR_CLIENT_ID", "lin-id");
  auto hosts = published_hosts();
  auto jira = build_provider_client("jira", hosts);
  auto linear = build_provider_client("linear", hosts);
  ASSERT_TRUE(jira && linear);
  EXPECT_EQ(authorize_url(*jira, "st_ate-1", "chal-lenge_2", hosts),
            "https://auth.atlassian.com/authorize?response_type=code&client_id=jira+id&state=st_ate-1"
            "&code_challenge=chal-lenge_2&code_challenge_method=S256"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A12345%2Fcallback"
            "&scope=read%3Ajira-work+read%3Ajira-user+offline_access+read%3Ame&audience=api.atlassian.com");
  EXPECT_EQ(authorize_url(*linear, "S", "C", hosts),
            "https://linear.app/oauth/authorize?response_type=code&client_id=lin-id&state=S&code_challenge=C"
            "&code_challenge_method=S256&redirect_uri=http%3A%2F%2Flocalhost%3A12345%2Fcallback"
            "&scope=read+issues%3Acreate");
  EXPECT_EQ(backend_authorize_url("https://example.supabase.co", "google", "chal-lenge_2"),
            "https://example.supabase.co/auth/v1/authorize?provider=google"
            "&redirect_to=http%3A%2F%2Flocalhost%3A12345%2Fcallback&code_challenge=chal-lenge_2"
            "&code_challenge_method=s256");
  EXPECT_EQ(host_name("http://127.0.0.1:4000/x"), "127.0.0.1");
}

TEST(Pkce, ChallengeIsTheVerifiersSha256AndValuesAreFresh) {
  // Reference value from `openssl dgst -sha256 -binary | base64url`.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mJ92K9yBBxtyUjHvOMeycnaYdCdzwg"),
            "keIi5o1r9t9kqzdFtQhnG4C_8Ti5y6d50sp6mwKovT0");
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto pair = make_pkce_pair();
    auto state = make_csrf_state();
    ASSERT_TRUE(pair && state);
    EXPECT_EQ(pair->verifier.size(), 43u);
    EXPECT_EQ(state->size(), 22u);
    EXPECT_EQ(pair->challenge, pkce_challenge(pair->verifier));
    EXPECT_EQ(pair->verifier.find_first_not_of(alphabet), std::string::npos);
    EXPECT_EQ(state->find_first_not_of(alphabet), std::string::npos);
    EXPECT_TRUE(seen.insert(pair->verifier).second);
    EXPECT_TRUE(seen.insert(*state).second);
  }
  const std::uint8_t bytes[] = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64url_encode(std::span(bytes, 1)), "-w");
  EXPECT_EQ(base64url_encode(std::span(bytes, 2)), "-_8");
  EXPECT_EQ(base64url_encode(bytes), "-_-_");
}

TEST(ParseFragmentParams, SplitsWithoutDecoding) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* text;
    Map expected;
  } cases[] = {
      {"access_token=a&refresh_token=r&expires_in=3600",
       {{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", "3600"}}},
      {"access_token=abc==&x=1=2", {{"access_token", "abc=="}, {"x", "1=2"}}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"&novalue&c=", {{"c", ""}}},
      {"k=first&k=second", {{"k", "second"}}},
      {"t=a%20b+c& sp = x ", {{"t", "a%20b+c"}, {" sp ", " x "}}},
      {"=v", {{"", "v"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_fragment_params(c.text), c.expected) << c.text;
}

TEST(CallbackListenerRules, TargetsQueriesAndHosts) {
  struct Target {
    const char* target;
    std::optional<std::pair<std::string, std::string>> expected;
  } targets[] = {
      {"/callback?code=1&state=2", std::pair<std::string, std::string>{"/callback", "code=1&state=2"}},
      {"/token/", std::pair<std::string, std::string>{"/token/", ""}},
      {"/a/../token?x#frag", std::pair<std::string, std::string>{"/token", "x"}},
      {"/./callback", std::pair<std::string, std::string>{"/callback", ""}},
      {"//evil/x", std::pair<std::string, std::string>{"//evil/x", ""}},
      {"http://localhost:12345/token", std::nullopt},
      {"*", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& t : targets) {
    auto r = resolve_target(t.target);
    ASSERT_EQ(r.has_value(), t.expected.has_value()) << t.target;
    if (r) {
      EXPECT_EQ(std::make_pair(r->path, r->query), *t.expected) << t.target;
    }
  }

  using Map = QueryMap;
  EXPECT_EQ(decode_query("a=1+2&b=%41%zz&a=3&&c&%E2%82%AC=%FF"),
            (Map{{"a", "3"}, {"b", "A%zz"}, {"c", ""}, {"\u20ac", "\ufffd"}}));
  EXPECT_EQ(decode_query(""), Map{});

  for (const char* ok : {"localhost:12345", "LocalHost:12345", "127.0.0.1:12345", "[::1]:12345"})
    EXPECT_TRUE(is_listener_host(ok));
  for (const char* bad : {"", "localhost", "127.0.0.1", "evil.example:12345", "localhost:123456", "localhost.:12345",
                          "127.0.0.2:12345", "[::2]:12345", "::1:12345", "localhost:80"})
    EXPECT_FALSE(is_listener_host(bad)) << bad;
}

TEST(CallbackListenerRules, RequestHeadsAreReadHostFirstAndWithoutBodies) {
  const std::string ok = "GET /callback?code=1 HTTP/1.1\r\nHost: localhost:12345\r\n";
  struct Case {
    std::string head;  // the closing empty line is added
    int status;
  } cases[] = {
      {ok, 0},
      {"POST /x HTTP/1.0\nhost:127.0.0.1:12345\nContent-Length: 0\n", 0},
      {"GET /x HTTP/1.1\r\n", 400},                                                     // no Host
      {ok + "Host: localhost:12345\r\n", 400},                                          // two, even when equal
      {ok + "HOST: evil.example:12345\r\n", 400},                                       // two, the second foreign
      {"GET /x HTTP/1.1\r\nHost: evil.example:12345\r\n", 421},                         // foreign
      {"GET /x HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 536870912\r\n", 421},  // Host before body
      {ok + "Content-Length: 536870912\r\n", 413},
      {ok + "Transfer-Encoding: chunked\r\n", 413},
      {ok + " folded: line\r\n", 400},
      {ok + "Bad Name: x\r\n", 400},
      {ok + "X: a\x01b\r\n", 400},
      {"GET  /x HTTP/1.1\r\nHost: localhost:12345\r\n", 400},
      {"GET /x HTTP/2\r\nHost: localhost:12345\r\n", 400},
      {"GET /\x80 HTTP/1.1\r\nHost: localhost:12345\r\n", 400},
      {"", 400},
  };
  for (const auto& c : cases) {
    std::string head = c.head + "\r\n";
    EXPECT_EQ(find_head_end(head), head.size()) << c.head;
    EXPECT_EQ(parse_request_head(head).status, c.status) << c.head;
  }
  auto served = parse_request_head(ok + "\r\n");
  EXPECT_EQ(served.method, "GET");
  EXPECT_EQ(served.target, "/callback?code=1");
  EXPECT_EQ(served.cookies, "");
  EXPECT_EQ(parse_request_head(ok + "Cookie: a=1; b=2\r\ncookie:  c=3 \r\n\r\n").cookies, "a=1; b=2; c=3");

  // Incomplete heads wait; heads past the size or line limits are refused.
  EXPECT_EQ(find_head_end(ok), 0u);
  EXPECT_EQ(find_head_end(std::string(kMaxHeadBytes, 'a')), 0u);
  EXPECT_EQ(find_head_end(std::string(kMaxHeadBytes + 1, 'a')), std::nullopt);
  std::string many = ok;
  while (many.size() < kMaxHeadBytes - 100 && std::count(many.begin(), many.end(), '\n') < 100) many += "X: y\r\n";
  EXPECT_EQ(find_head_end(many + "\r\n"), many.size() + 2);
  EXPECT_EQ(find_head_end(many + "X: y\r\n"), std::nullopt);
  std::string long_line = "GET /x HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes, 'v');
  EXPECT_EQ(find_head_end(long_line + "\r\n\r\n"), std::nullopt);

  // Every answer, served or not, forbids framing and closes the connection.
  CallbackAnswer start = CallbackAnswer::redirect("https://auth.example/authorize?state=s&x=1");
  start.set_cookie = "ombrelith_sign_in=v; Path=/";
  struct Rendered {
    int status;
    CallbackAnswer answer;
    std::string status_line;
    std::string body;
  } rendered[] = {
      {500, CallbackAnswer::none(), "HTTP/1.1 500 Internal Server Error", ""},
      {421, CallbackAnswer::none(), "HTTP/1.1 421 Misdirected Request", ""},
      {500, CallbackAnswer::text("t"), "HTTP/1.1 200 OK", "t"},
      {500, CallbackAnswer::html("<p>"), "HTTP/1.1 200 OK", "<p>"},
      {500, CallbackAnswer::refusal(403, "no"), "HTTP/1.1 403 Forbidden", "no"},
      {500, start, "HTTP/1.1 302 Found", ""},
  };
  for (const auto& r : rendered) {
    std::string text = render_answer(r.status, r.answer);
    EXPECT_TRUE(text.starts_with(r.status_line + "\r\n")) << text;
    for (const char* header :
         {"\r\nX-Frame-Options: DENY\r\n", "\r\nContent-Security-Policy: frame-ancestors 'none'\r\n",
          "\r\nConnection: close\r\n", "\r\nCache-Control: no-store\r\n"})
      EXPECT_NE(text.find(header), std::string::npos) << header;
    EXPECT_TRUE(text.ends_with("\r\n\r\n" + r.body)) << text;
  }
  std::string redirect = render_answer(500, start);
  EXPECT_NE(redirect.find("\r\nLocation: https://auth.example/authorize?state=s&x=1\r\n"), std::string::npos);
  EXPECT_NE(redirect.find("\r\nSet-Cookie: ombrelith_sign_in=v; Path=/\r\n"), std::string::npos);
  EXPECT_NE(redirect.find("\r\nContent-Length: 0\r\n"), std::string::npos);
  EXPECT_EQ(redirect.find("Content-Type"), std::string::npos);
}

TEST(CallbackListenerRules, TheFlowCookieIsFoundAmongOthers) {
  struct Case {
    const char* cookies;
    bool carries;
  } cases[] = {
      {"ombrelith_sign_in=v4lue", true},
      {"a=1; ombrelith_sign_in=v4lue; b=2", true},
      {"a=1;ombrelith_sign_in=v4lue", true},
      {"ombrelith_sign_in=other; ombrelith_sign_in=v4lue", true},  // a second cookie of that name
      {"ombrelith_sign_in=v4lu", false},
      {"ombrelith_sign_in=v4lue2", false},
      {"ombrelith_sign_in", false},
      {"Ombrelith_sign_in=v4lue", false},
      {"xombrelith_sign_in=v4lue", false},
      {"a=ombrelith_sign_in=v4lue", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(carries_cookie(c.cookies, "ombrelith_sign_in", "v4lue"), c.carries) << c.cookies;
}

TEST(SignInView, FieldsOnlyAsTextAndUnreadableRecordsGiveNothing) {
  auto view = view_sign_in(
      R"({"provider":"google","access_token":"a","refresh_token":null,"user":{"id":"u","email":5},"extra":1})");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->provider, "google");
  EXPECT_EQ(view->access_token, "a");
  EXPECT_EQ(view->refresh_token, std::nullopt);
  EXPECT_EQ(view->user_id, "u");
  EXPECT_EQ(view->user_email, std::nullopt);
  EXPECT_TRUE(view->hosted());
  EXPECT_FALSE(view_sign_in(R"({"provider":"linear"})")->hosted());
  // Not an object: an empty view; not JSON, or a key given twice: nothing.
  EXPECT_EQ(view_sign_in("[1]")->provider, std::nullopt);
  EXPECT_FALSE(view_sign_in("{"));
  EXPECT_FALSE(view_sign_in(R"({"provider":"linear","provider":"google"})"));
}

TEST(UserMapping, OnlyStringsCount) {
  auto linear = provider_user_from(
      "linear",
      json::Json::parse(R"({"data":{"viewer":{"id":"L1","email":"l@x","name":"Lin","avatarUrl":"https://a/l.png"}}})"));
  EXPECT_EQ(linear, (AuthUser{"L1", "l@x", "Lin", "https://a/l.png", "linear"}));
  EXPECT_EQ(provider_user_from("linear", json::Json::parse(R"({"data":{"viewer":{"id":"L1","name":null}}})")),
            (AuthUser{"L1", "", "", std::nullopt, "linear"}));
  EXPECT_EQ(provider_user_from("google", json::Json::parse(R"({"sub":"G","email":"g@x","name":"Gee","picture":"p"})")),
            (AuthUser{"G", "g@x", "Gee", "p", "google"}));
  EXPECT_EQ(provider_user_from("jira", json::Json::parse(R"({"account_id":"J","email":7,"name":"","picture":null})")),
            (AuthUser{"J", "", "", std::nullopt, "jira"}));
  EXPECT_EQ(provider_user_from("jira", json::Json::parse(R"({"error":"unauthorized"})")),
            (AuthUser{"", "", "", std::nullopt, "jira"}));

  struct Case {
    const char* answer;
    AuthUser expected;
  } backend[] = {
      {R"({"id":"b","email":"b@x","user_metadata":{"full_name":"Full","name":"N","avatar_url":"av"}})",
       {"b", "b@x", "Full", "av", "google"}},
      {R"({"id":"b","email":"b@x","user_metadata":{"full_name":5,"name":"N"}})",
       {"b", "b@x", "N", std::nullopt, "google"}},
      {R"({"id":"b","user_metadata":{}})", {"b", "", "User", std::nullopt, "google"}},
      {R"([1,2])", {"", "", "User", std::nullopt, "google"}},
      {R"(null)", {"", "", "User", std::nullopt, "google"}},
  };
  for (const auto& c : backend) EXPECT_EQ(backend_user_from(json::Json::parse(c.answer)), c.expected) << c.answer;
}
