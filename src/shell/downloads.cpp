// Saving the page's downloads into the download folder.
#include "shell/downloads.hpp"

#include <system_error>

#include "core/log.hpp"
#include "platform/user_dirs.hpp"
#include "shell/gobject_ptr.hpp"

namespace ombrelith::shell {
namespace {

// What each let-through download carries until it has been reported.
struct Tracked {
  DownloadSettings* settings;
  std::string url;
  std::string failure;  // set when the shell itself gives up on it
  bool reported = false;
};

void report(Tracked& tracked, const Result<std::filesystem::path>& saved) {
  if (tracked.reported) return;
  tracked.reported = true;
  if (tracked.settings->on_done) tracked.settings->on_done(tracked.url, saved);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_filename, Tracked* tracked) {
  auto dir = platform::download_dir();
  if (!dir) {
    log::info("Shell", "No download folder: download cancelled");
    tracked->failure = "No download folder";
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
    tracked->failure = "The download folder's path cannot be used";
    webkit_download_cancel(download);
    return TRUE;
  }
  // A file that appears there in the meantime fails the download rather than being replaced.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_finished(WebKitDownload* download, Tracked* tracked) {
  if (tracked->reported) return;  // "failed" came first
  const gchar* destination = webkit_download_get_destination(download);
  if (destination == nullptr) {
    report(*tracked, fail(tracked->failure.empty() ? std::string("The download was not saved") : tracked->failure));
    return;
  }
  GCharPtr path(g_filename_from_uri(destination, nullptr, nullptr));
  if (path) {
    // Saved for the user to use elsewhere: the user's usual mode, not the agent's owner-only one.
    std::error_code ec;
    std::filesystem::permissions(path.get(), static_cast<std::filesystem::perms>(tracked->settings->file_mode),
                                 std::filesystem::perm_options::replace | std::filesystem::perm_options::nofollow, ec);
  }
  std::string saved = path ? path.get() : destination;
  log::info("Shell", "Saved download {}", saved);
  report(*tracked, std::filesystem::path(saved));
}

void on_failed(WebKitDownload*, GError* error, Tracked* tracked) {
  std::string message = !tracked->failure.empty() ? tracked->failure
                        : error != nullptr        ? std::string(error->message)
                                                  : std::string("unknown error");
  log::info("Shell", "Download failed: {}", message);
  report(*tracked, fail(std::move(message)));
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, DownloadSettings* settings) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri == nullptr || !settings->permits.take(uri)) {
    log::info("Shell", "Refused a download nobody clicked for");
    webkit_download_cancel(download);
    return;
  }
  // Lives as long as the download object; handlers run in signal order on the GTK thread.
  auto* tracked = new Tracked{settings, uri, {}, false};
  g_object_set_data_full(G_OBJECT(download), "ombrelith-download", tracked,
                         [](gpointer p) { delete static_cast<Tracked*>(p); });
  connect(download, "decide-destination", on_decide_destination, tracked);
  connect(download, "failed", on_failed, tracked);
  connect(download, "finished", on_finished, tracked);
}

}  // namespace

void attach_download_handling(WebKitWebContext* context, DownloadSettings& settings) {
  connect(context, "download-started", on_download_started, &settings);
}

}  // namespace ombrelith::shell
