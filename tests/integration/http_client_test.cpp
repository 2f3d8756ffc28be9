// The blocking HTTP client against a recording loopback server.
#include <gtest/gtest.h>

#include "core/http_client.hpp"
#include "support/fixture_server.hpp"

using namespace ombrelith;
using namespace std::chrono_literals;
using test::FixtureReply;
using test::FixtureServer;

TEST(HttpClient, SendsMethodsHeadersAndBodies) {
  FixtureServer server;
  server.reply("GET", "/items", FixtureReply::json(R"({"n":1})"));
  server.reply("POST", "/items", FixtureReply::json("", 201));
  server.reply("PATCH", "/items", FixtureReply::status_only(204));
  server.reply("POST", "/token", FixtureReply::json(R"({"ok":true})", 401));
  auto client = http::Client::create(5s);
  ASSERT_TRUE(client) << client.error();

  auto got = client->get(server.url("/items?select=a%20b"), {{"apikey", "k"}, {"Authorization", "Bearer t"}});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->json().value(), json::Json::parse(R"({"n":1})"));

  auto posted =
      client->post_json(server.url("/items"), json::Json{{"z", 1}, {"a", "é"}}, {{"Prefer", "return=minimal"}});
  ASSERT_TRUE(posted) << posted.error().message;
  EXPECT_EQ(posted->status, 201);
  EXPECT_TRUE(posted->success());

  auto patched = client->patch_json(server.url("/items"), json::Json{{"done", true}});
  ASSERT_TRUE(patched) << patched.error().message;
  EXPECT_EQ(patched->status, 204);

  auto form = client->post_form(server.url("/token"), {{"grant_type", "refresh_token"}, {"code", "a b&c=d/é"}});
  ASSERT_TRUE(form) << form.error().message;
  EXPECT_EQ(form->status, 401);
  EXPECT_FALSE(form->success());
  EXPECT_EQ(form->body, R"({"ok":true})");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].query("select"), "a b");
  EXPECT_EQ(requests[0].header("apikey"), "k");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer t");
  EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[1].body, R"({"a":"é","z":1})");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].header("Prefer"), "return=minimal");
  EXPECT_EQ(requests[1].header("Expect"), std::nullopt);
  EXPECT_EQ(requests[2].method, "PATCH");
  EXPECT_EQ(requests[2].body, R"({"done":true})");
  EXPECT_EQ(requests[3].body, "grant_type=refresh_token&code=a+b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(requests[3].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(http::percent_encode("a b/é~-._"), "a%20b%2F%C3%A9~-._");
}

TEST(HttpClient, FailuresNameTheirKind) {
  int closed_port = 0;
  {
    FixtureServer gone;
    closed_port = gone.port();
  }
  auto client = http::Client::create(300ms);
  ASSERT_TRUE(client);
  std::string refused_url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x";
  auto refused = client->get(refused_url);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, http::FailureKind::Connect);
  EXPECT_TRUE(refused.error().message.starts_with("error sending request for url (" + refused_url + "): "))
      << refused.error().message;

  FixtureServer slow;
  slow.reply("GET", "/slow", FixtureReply::hang());
  auto timed_out = client->get(slow.url("/slow"));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, http::FailureKind::Timeout);

  // A large body is sent whole, without waiting for a "100 Continue".
  slow.reply("POST", "/big", FixtureReply::json("{}"));
  std::string big(2 * 1024 * 1024, 'x');
  auto sent = client->post_json(slow.url("/big"), json::Json{{"data", big}});
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(slow.requests().back().body.size(), big.size() + 11);

  auto not_json = http::Response{200, "nope", std::nullopt}.json();
  ASSERT_FALSE(not_json);
  EXPECT_TRUE(not_json.error().starts_with("error decoding response body: ")) << not_json.error();
  EXPECT_EQ(not_json.error().find("[json.exception"), std::string::npos);
}
