// The download rules that need no web view.
#include "shell/policy/download_policy.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "shell/policy/navigation_target.hpp"

namespace ombrelith::shell {
namespace {

// A click's download starts within moments of its navigation being decided.
constexpr auto kGrantLifetime = std::chrono::seconds(30);
constexpr unsigned kMaxNumberedCopies = 9999;

}  // namespace

void DownloadPermits::grant(std::string uri) {
  auto now = std::chrono::steady_clock::now();
  std::erase_if(grants_, [now](const Grant& g) { return g.expires <= now; });
  grants_.push_back({std::move(uri), now + kGrantLifetime});
}

bool DownloadPermits::take(std::string_view uri) {
  auto now = std::chrono::steady_clock::now();
  auto found =
      std::find_if(grants_.begin(), grants_.end(), [&](const Grant& g) { return g.uri == uri && g.expires > now; });
  if (found == grants_.end()) return false;
  grants_.erase(found);
  return true;
}

bool DownloadPermits::holds(std::string_view uri) const {
  auto now = std::chrono::steady_clock::now();
  return std::any_of(grants_.begin(), grants_.end(), [&](const Grant& g) { return g.uri == uri && g.expires > now; });
}

Result<void> expect_page_download(DownloadPermits& permits, std::string_view url) {
  // Only the page's own objects; a data: address or anything else still needs a click.
  if (!url.starts_with("blob:") || classify_navigation(url) != NavigationTarget::Download)
    return fail("Only the page's own blob: addresses can be announced as downloads");
  permits.grant(std::string(url));
  return {};
}

std::string safe_download_name(std::string_view suggested) {
  auto cut = suggested.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? suggested : suggested.substr(cut + 1);
  std::string out;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out.push_back(c);
  if (out.empty() || out == "." || out == "..") return "download";
  return out;
}

std::filesystem::path first_free_download_path(const std::filesystem::path& dir, const std::string& name,
                                               const std::function<bool(const std::filesystem::path&)>& taken) {
  std::filesystem::path first = dir / name;
  if (!taken(first)) return first;
  // "report.pdf" -> "report (1).pdf"; ".profile" and "notes" have no extension to keep.
  std::filesystem::path as_path(name);
  std::string stem = as_path.stem().string();
  std::string extension = as_path.extension().string();
  std::filesystem::path candidate;
  for (unsigned n = 1; n <= kMaxNumberedCopies; ++n) {
    candidate = dir / fmt::format("{} ({}){}", stem, n, extension);
    if (!taken(candidate)) break;
  }
  // With every number taken the last one is returned; the download then fails instead of replacing it.
  return candidate;
}

}  // namespace ombrelith::shell
