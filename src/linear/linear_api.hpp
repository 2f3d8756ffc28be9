// Where the Linear client sends its GraphQL requests: Linear's API host, with the total time-out of
// each request. The product uses the build's deployment setting and 30 seconds; a test points it at
// a fixture.
#pragma once

#include <chrono>
#include <string>

namespace ombrelith::linear {

struct LinearApi {
  std::string url;  // POST {url}/graphql
  std::chrono::milliseconds timeout = std::chrono::seconds(30);

  static LinearApi built_in();
};

}  // namespace ombrelith::linear
