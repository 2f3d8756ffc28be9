// Threads with an explicit stack size on Linux (pthreads).
#include "platform/thread.hpp"

#include <pthread.h>

#include <cstring>

namespace ombrelith::platform {
namespace {

void* trampoline(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

Result<void> run_on_thread_and_join(const std::string& name, std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return fail(std::strerror(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, trampoline, &body);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(std::strerror(rc));
  // Thread names are limited to 15 bytes.
  pthread_setname_np(thread, name.substr(0, 15).c_str());
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace ombrelith::platform
