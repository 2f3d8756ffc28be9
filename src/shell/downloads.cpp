// Saving the page's downloads into the download folder.
#include "shell/downloads.hpp"

#include <filesystem>

#include "core/log.hpp"
#include "platform/user_dirs.hpp"
#include "shell/gobject_ptr.hpp"

namespace ombrelith::shell {
namespace {

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_filename, gpointer) {
  auto dir = platform::download_dir();
  if (!dir) {
    log::info("Shell", "No download folder: download cancelled");
    webkit_download_cancel(download);
    return TRUE;
  }
  std::filesystem::path target = *dir / safe_download_name(suggested_filename != nullptr ? suggested_filename : "");
  GCharPtr uri(g_filename_to_uri(target.c_str(), nullptr, nullptr));
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_finished(WebKitDownload* download, gpointer) {
  const gchar* destination = webkit_download_get_destination(download);
  if (destination == nullptr) return;
  GCharPtr path(g_filename_from_uri(destination, nullptr, nullptr));
  log::info("Shell", "Saved download {}", path ? path.get() : destination);
}

void on_failed(WebKitDownload*, GError* error, gpointer) {
  log::info("Shell", "Download failed: {}", error != nullptr ? error->message : "unknown error");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  auto cut = suggested.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? suggested : suggested.substr(cut + 1);
  std::string out;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out.push_back(c);
  if (out.empty() || out == "." || out == "..") return "download";
  return out;
}

void attach_download_handling(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace ombrelith::shell
