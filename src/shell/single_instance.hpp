// One agent per store. The first start takes an exclusive lock on a file beside the store before
// its window opens, and listens on a socket in the store's owner-only folder; a later start on the
// same store finds the lock held, asks the running agent through that socket to bring its window to
// the front, says so on standard output and ends with code 0.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>

#include "platform/file_lock.hpp"
#include "platform/unique_fd.hpp"
#include "shell/gobject_ptr.hpp"

namespace ombrelith::shell {

// The files beside `store_file`: the lock and the socket.
std::filesystem::path instance_lock_path(const std::filesystem::path& store_file);
std::filesystem::path instance_socket_path(const std::filesystem::path& store_file);

// This process's hold on its store, kept for the life of the process.
struct StoreInstance {
  std::optional<platform::FileLock> lock;
  platform::UniqueFd listener;  // until serve_present_requests takes it over
  GObjectPtr<GSocketService> service;
  GtkWindow* window = nullptr;  // the window to present; cleared when it is destroyed
};

// Takes the instance lock of `store_file`. When another agent holds it, hands over to that agent
// (see above) and ends this process; an agent that is closing is waited for (a few seconds at most)
// and then replaced. When the lock cannot be taken at all (an unusable folder, something else in
// the lock file's place), logs why and goes on without it.
StoreInstance claim_store(const std::filesystem::path& store_file);

// Answers requests on the instance's socket from the GTK main loop: "present" brings `window` to
// the front. Requests come only from processes of the same user.
void serve_present_requests(StoreInstance& instance, GtkWindow* window);

}  // namespace ombrelith::shell
