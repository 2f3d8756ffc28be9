// Downloads the page starts (the PDF export): let through only when a click in the page's top
// frame asked for them, or when the page announced one of its own blob: addresses beforehand (a file
// it builds takes longer than a click's gesture lasts); saved without a dialog into the user's
// download folder under the name the page suggests, and never over an existing file: "name (1).ext",
// "name (2).ext", ... instead. How each let-through download ends (its saved path, or the failure)
// is reported back, so that the page confirms only what was saved.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/result.hpp"
#include "shell/policy/download_policy.hpp"

namespace ombrelith::shell {

// What the download handlers need; owned by the window for the life of the process.
struct DownloadSettings {
  DownloadPermits permits;
  // The mode a finished download gets: the user's usual mode for new files (the process itself
  // creates everything owner-only).
  unsigned file_mode = 0644;
  // Told once per let-through download how it ended: the saved file, or the failure's message.
  std::function<void(const std::string& url, const Result<std::filesystem::path>& saved)> on_done;
};

void attach_download_handling(WebKitWebContext* context, DownloadSettings& settings);

}  // namespace ombrelith::shell
