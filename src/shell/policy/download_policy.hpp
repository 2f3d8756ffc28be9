// The rules for the page's downloads that need no web view: which addresses are let through (a
// click's grant, or the page's announcement of one of its own blob: addresses), and the name a
// download is saved under: the page's suggestion made safe, never over an existing file ("name
// (1).ext", "name (2).ext", ... instead).
#pragma once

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

// Accepts the page's announcement of a download it is about to start: only a blob: address of the
// page's own origin. Grants it for a short time.
Result<void> expect_page_download(DownloadPermits& permits, std::string_view url);

// A file name safe to create inside the download folder: the last path component of `suggested`,
// or "download" when nothing usable is left.
std::string safe_download_name(std::string_view suggested);

// The first of `dir/name`, `dir/stem (1).ext`, `dir/stem (2).ext`, ... for which `taken` is false.
std::filesystem::path first_free_download_path(const std::filesystem::path& dir, const std::string& name,
                                               const std::function<bool(const std::filesystem::path&)>& taken);

}  // namespace ombrelith::shell
