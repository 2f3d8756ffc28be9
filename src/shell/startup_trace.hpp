// Start-up timing for measurements: with OMBRELITH_STARTUP_TRACE=1 in the environment the shell
// writes "[Shell] startup <stage> <epoch ms>" lines for the stages of its start, the last being the
// page's first painted frame. Without the variable nothing is traced or injected.
#pragma once

#include <webkit2/webkit2.h>
#include <string_view>

namespace ombrelith::shell::startup_trace {

bool enabled();

// Writes the stage with the current wall-clock time.
void mark(std::string_view stage);

// Adds the page-side probe: after the page's load event, its second animation frame (the first frame
// has been produced by then) reports the page's clock.
void install(WebKitUserContentManager* manager);

// Traces the view's load stages.
void watch(WebKitWebView* view);

}  // namespace ombrelith::shell::startup_trace
