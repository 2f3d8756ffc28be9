// Saving the page's downloads into the download folder.
#include "shell/downloads.hpp"

#include <algorithm>
#include <system_error>

#include "core/log.hpp"
#include "platform/user_dirs.hpp"
#include "shell/gobject_ptr.hpp"

namespace ombrelith::shell {
namespace {

// A click's download starts within moments of its navigation being decided.
constexpr auto kGrantLifetime = std::chrono::seconds(30);
constexpr unsigned kMaxNumberedCopies = 9999;

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_filename, gpointer) {
  auto dir = platform::download_dir();
  if (!dir) {
    log::info("Shell", "No download folder: download cancelled");
    webkit_download_cancel(download);
    return TRUE;
  }
  std::string name = safe_download_name(suggested_filename != nullptr ? suggested_filename : "");
  std::filesystem::path target = first_free_download_path(*dir, name, [](const std::filesystem::path& p) {
    std::error_code ec;
    // Anything there, a dangling link included, or a name that cannot be checked, is taken.
    return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found;
  });
  GCharPtr uri(g_filename_to_uri(target.c_str(), nullptr, nullptr));
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // A file that appears there in the meantime fails the download rather than being replaced.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_finished(WebKitDownload* download, gpointer data) {
  const gchar* destination = webkit_download_get_destination(download);
  if (destination == nullptr) return;
  GCharPtr path(g_filename_from_uri(destination, nullptr, nullptr));
  if (path) {
    // Saved for the user to use elsewhere: the user's usual mode, not the agent's owner-only one.
    std::error_code ec;
    std::filesystem::permissions(path.get(),
                                 static_cast<std::filesystem::perms>(static_cast<DownloadSettings*>(data)->file_mode),
                                 std::filesystem::perm_options::replace | std::filesystem::perm_options::nofollow, ec);
  }
  log::info("Shell", "Saved download {}", path ? path.get() : destination);
}

void on_failed(WebKitDownload*, GError* error, gpointer) {
  log::info("Shell", "Download failed: {}", error != nullptr ? error->message : "unknown error");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* settings = static_cast<DownloadSettings*>(data);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri == nullptr || !settings->permits.take(uri)) {
    log::info("Shell", "Refused a download nobody clicked for");
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), settings);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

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
    candidate = dir / (stem + " (" + std::to_string(n) + ")" + extension);
    if (!taken(candidate)) break;
  }
  // With every number taken the last one is returned; the download then fails instead of replacing it.
  return candidate;
}

void attach_download_handling(WebKitWebContext* context, DownloadSettings& settings) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &settings);
}

}  // namespace ombrelith::shell
