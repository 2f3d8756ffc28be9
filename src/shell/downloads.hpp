// Downloads the page starts (the PDF export): let through only when a click in the page's top
// frame asked for them, or when the page announced one of its own blob: addresses beforehand (a file
// it builds takes longer than a click's gesture lasts); saved without a dialog into the user's
// download folder under the name the page suggests, and never over an existing file: "name (1).ext",
// "name (2).ext", ... instead. How each let-through download ends (its saved path, or the failure)
// is reported back, so that the page confirms only what was saved.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace ombrelith::shell {

// The addresses the navigation policy has let through as downloads, each valid once and for a
// short time. GTK thread only.
class DownloadPermits {
 public:
  void grant(std::string uri);
  // Whether `uri` was granted (and not used or expired); the grant is used up.
  bool take(std::string_view uri);
  // Whether `uri` is granted (and not used or expired); the grant stays.
  bool holds(std::string_view uri) const;

 private:
  struct Grant {
    std::string uri;
    std::chrono::steady_clock::time_point expires;
  };
  std::vector<Grant> grants_;
};

// What the download handlers need; owned by the window for the life of the process.
struct DownloadSettings {
  DownloadPermits permits;
  // The mode a finished download gets: the user's usual mode for new files (the process itself
  // creates everything owner-only).
  unsigned file_mode = 0644;
  // Told once per let-through download how it ended: the saved file, or the failure's message.
  std::function<void(const std::string& url, const Result<std::filesystem::path>& saved)> on_done;
};

// Accepts the page's announcement of a download it is about to start: only a blob: address of the
// page's own origin. Grants it for a short time.
Result<void> expect_page_download(DownloadPermits& permits, std::string_view url);

// A file name safe to create inside the download folder: the last path component of `suggested`,
// or "download" when nothing usable is left.
std::string safe_download_name(std::string_view suggested);

// The first of `dir/name`, `dir/stem (1).ext`, `dir/stem (2).ext`, ... for which `taken` is false.
std::filesystem::path first_free_download_path(const std::filesystem::path& dir, const std::string& name,
                                               const std::function<bool(const std::filesystem::path&)>& taken);

void attach_download_handling(WebKitWebContext* context, DownloadSettings& settings);

}  // namespace ombrelith::shell
