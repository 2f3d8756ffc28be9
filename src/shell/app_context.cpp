// The application context and the thread that builds it.
#include "shell/app_context.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "build_settings.hpp"
#include "platform/thread.hpp"
#include "shell/assets.hpp"
#include "shell/policy/page_origin.hpp"
#include "shell/process_exit.hpp"

namespace ombrelith::shell {
namespace {

constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;

}  // namespace

Result<AppContext> build_app_context() {
  const EmbeddedAsset* index = find_asset("/index.html");
  if (index == nullptr) return fail("the embedded page has no index.html");
  if (auto page = decompress(*index); !page) return fail(page.error());
  return AppContext{
      .identifier = "ai.ombrelith.agent",
      .product_name = "Ombrelith Agent",
      .version = build::kVersion,
      .automation_name = "ombrelith-agent",
      .window = {.label = "main",
                 .title = "Ombrelith AI - Developer Productivity Agent",
                 .url = kPageUrl,
                 .width = 370,
                 .height = 700,
                 .min_width = 340,
                 .min_height = 400,
                 .resizable = true},
  };
}

AppContext context_builder_thread() {
  std::optional<Result<AppContext>> built;
  auto ran = platform::run_on_thread_and_join("build-context", kContextThreadStack, [&built] {
    try {
      built = build_app_context();
    } catch (const std::exception& e) {
      built = fail(e.what());
    } catch (...) {
      built = fail("unknown failure");
    }
  });
  if (!ran) exit_with_error("unable to create thread with 8MiB stack: " + ran.error());
  if (!built || !*built)
    exit_with_error("the generated context failed during its creation: " +
                    (built ? built->error() : std::string("no result")));
  return std::move(**built);
}

}  // namespace ombrelith::shell
