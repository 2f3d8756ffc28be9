// Linear's GraphQL endpoint.
#include "linear/graphql.hpp"

#include <fmt/format.h>

#include "core/http_client.hpp"
#include "core/http_status.hpp"
#include "core/json.hpp"

namespace ombrelith::linear {

Result<json::Json> post_graphql(const LinearApi& api, std::string_view token, std::string_view body) {
  auto client = http::Client::create(api.timeout);
  if (!client) return fail(fmt::format("Linear API error: {}", client.error()));
  http::Headers headers = {{"Authorization", "Bearer " + std::string(token)}, {"Content-Type", "application/json"}};
  auto response = client->send("POST", api.url + "/graphql", headers, body);
  if (!response) return fail(fmt::format("Linear API error: {}", response.error().message));
  if (!response->success()) return fail(fmt::format("Linear API failed: {}", http::status_text(response->status)));
  return response->json();
}

const json::Json* viewer_of(const json::Json& answer) { return json::find_path(answer, {"data", "viewer"}); }

}  // namespace ombrelith::linear
