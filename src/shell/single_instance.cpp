// The store's single agent: the instance lock and the "present" channel.
#include "shell/single_instance.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/log.hpp"
#include "platform/files.hpp"
#include "platform/local_socket.hpp"
#include "shell/process_exit.hpp"

namespace ombrelith::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The one request, and the answers.
constexpr std::string_view kPresent = "present\n";
constexpr std::string_view kPresented = "presented\n";
constexpr std::string_view kClosing = "closing\n";

// How long a later start waits for the running agent's answer, and for a closing agent to end.
constexpr auto kAnswerTimeout = 10s;
constexpr auto kClosingWait = 10s;
// A client that sends nothing is dropped after this many seconds.
constexpr guint kRequestTimeoutSeconds = 5;

fs::path with_suffix(const fs::path& store_file, const char* suffix) {
  fs::path path = store_file;
  path += suffix;
  return path;
}

// Brings the window to the front. On X11 the request carries the server's current time, so that the
// window manager takes it as the user's fresh wish (the user just started the agent) rather than as
// an old one that a later click elsewhere outranks.
void bring_to_front(GtkWindow* window) {
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) time = gdk_x11_get_server_time(gdk_window);
#endif
  gtk_window_present_with_time(window, time);
}

// One connection's request, read asynchronously on the GTK loop.
struct Request {
  GObjectPtr<GSocketConnection> connection;
  StoreInstance* instance;
  std::array<char, 16> buffer{};
  std::size_t size = 0;
};

void read_more(std::unique_ptr<Request> request);

void answer(const Request& request) {
  std::string_view text(request.buffer.data(), request.size);
  if (text != kPresent) return;  // anything else gets no answer
  std::string_view reply = kClosing;
  if (request.instance->window != nullptr) {
    bring_to_front(request.instance->window);
    log::info("Shell", "Another start asked for the window: it is brought to the front");
    reply = kPresented;
  }
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(request.connection.get()));
  // A few bytes into an empty socket buffer: this never waits.
  if (!g_output_stream_write_all(out, reply.data(), reply.size(), nullptr, nullptr, nullptr))
    log::info("Shell", "Could not answer the other start");
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
  if (n < 0) return;  // failed or timed out: dropped
  request->size += static_cast<std::size_t>(n);
  std::string_view text(request->buffer.data(), request->size);
  if (n == 0 || text.find('\n') != std::string_view::npos || request->size == request->buffer.size()) {
    answer(*request);
    return;  // the connection closes with the request
  }
  read_more(std::move(request));
}

void read_more(std::unique_ptr<Request> request) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(request->connection.get()));
  Request* raw = request.get();
  g_input_stream_read_async(in, raw->buffer.data() + raw->size, raw->buffer.size() - raw->size, G_PRIORITY_DEFAULT,
                            nullptr, on_read, request.release());
}

// The folder keeps other users out; the peer's user is checked as well.
bool from_same_user(GSocket* socket) {
  GObjectPtr<GCredentials> peer(g_socket_get_credentials(socket, nullptr));
  auto own = adopt(g_credentials_new());
  return peer && g_credentials_is_same_user(peer.get(), own.get(), nullptr);
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, StoreInstance* instance) {
  GSocket* socket = g_socket_connection_get_socket(connection);
  if (!from_same_user(socket)) {
    log::info("Shell", "A connection from another user to the window's socket was refused");
    return TRUE;
  }
  g_socket_set_timeout(socket, kRequestTimeoutSeconds);
  auto request = std::make_unique<Request>();
  request->connection = share(connection);
  request->instance = instance;
  read_more(std::move(request));
  return TRUE;
}

void on_window_destroyed(GtkWidget*, StoreInstance* instance) { instance->window = nullptr; }

// Another agent holds the store: asks it to show its window, says what happened and ends. Returns
// only when that agent is closing, so that the lock can be tried again.
void hand_over(const fs::path& store_file, std::optional<long> holder_pid, bool wait_if_closing) {
  auto reply = platform::ask_local_socket(instance_socket_path(store_file), kPresent, kAnswerTimeout);
  if (reply && *reply == kClosing && wait_if_closing) return;
  std::string holder = holder_pid ? " (pid " + std::to_string(*holder_pid) + ")" : "";
  if (reply && *reply == kPresented) {
    log::info("Shell",
              "An agent already runs on the store {}{}: its window is brought to the front, and this start ends",
              store_file.string(), holder);
  } else {
    std::string why = !reply ? reply.error() : *reply == kClosing ? "it is closing" : "it gave no answer";
    log::info("Shell",
              "An agent already runs on the store {}{}, but its window could not be brought to the front ({}); "
              "this start ends",
              store_file.string(), holder, why);
  }
  exit_now(0);
}

}  // namespace

fs::path instance_lock_path(const fs::path& store_file) { return with_suffix(store_file, ".instance.lock"); }

fs::path instance_socket_path(const fs::path& store_file) { return with_suffix(store_file, ".instance.sock"); }

StoreInstance claim_store(const fs::path& store_file) {
  StoreInstance instance;
  // The lock and the socket live in the store's folder, which keeps everyone else out.
  bool private_folder = platform::make_private_directory(store_file.parent_path());
  auto closing_deadline = std::chrono::steady_clock::now() + kClosingWait;
  bool waited = false;
  for (;;) {
    auto attempt = platform::try_lock_file(instance_lock_path(store_file));
    if (!attempt) {
      log::info("Shell", "Could not take the store's instance lock: {}; another agent may run on the same store",
                attempt.error());
      return instance;
    }
    if (attempt->lock) {
      instance.lock = std::move(attempt->lock);
      break;
    }
    bool wait = std::chrono::steady_clock::now() < closing_deadline;
    hand_over(store_file, attempt->holder_pid, wait);
    // The other agent is closing: its lock goes with it.
    if (!waited)
      log::info("Shell", "The agent on the store {} is closing: this start waits for it to end", store_file.string());
    waited = true;
    std::this_thread::sleep_for(50ms);
  }
  if (!private_folder) {
    log::info("Shell", "The store's folder {} is not owner-only: a later start cannot bring this window to the front",
              store_file.parent_path().string());
    return instance;
  }
  if (auto listener = platform::listen_local_socket(instance_socket_path(store_file)))
    instance.listener = std::move(*listener);
  else
    log::info("Shell", "A later start cannot bring this window to the front: {}", listener.error());
  return instance;
}

void serve_present_requests(StoreInstance& instance, GtkWindow* window) {
  instance.window = window;
  connect(GTK_WIDGET(window), "destroy", on_window_destroyed, &instance);
  if (!instance.listener.valid()) return;
  GError* error = nullptr;
  GObjectPtr<GSocket> socket(g_socket_new_from_fd(instance.listener.get(), &error));
  if (socket) {
    (void)instance.listener.release();  // the socket owns it now
    instance.service = adopt(g_socket_service_new());
    if (g_socket_listener_add_socket(G_SOCKET_LISTENER(instance.service.get()), socket.get(), nullptr, &error)) {
      connect(instance.service.get(), "incoming", on_incoming, &instance);
      return;
    }
  }
  GErrorPtr owned(error);
  log::info("Shell", "A later start cannot bring this window to the front: {}",
            owned ? owned->message : "the socket could not be served");
  instance.service.reset();
}

}  // namespace ombrelith::shell
