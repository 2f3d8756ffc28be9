// glibc's malloc: the arena count through mallopt.
#include "platform/memory.hpp"

#include <malloc.h>

#include <cstdlib>

namespace ombrelith::platform {

namespace {
// Two arenas: the main one and one shared by every other thread. Measured with bench/burst_memory
// (1,000 concurrent tasks, 100 of them captures; 14 MiB before): 90 s after the burst, 36 MiB with
// two arenas and the trim the worker pool does when a worker retires, 93 MiB with one arena per
// thread and the same trim, 455 MiB with neither.
constexpr int kArenas = 2;
}  // namespace

void limit_allocator_arenas() {
#if defined(__GLIBC__)
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr || std::getenv("GLIBC_TUNABLES") != nullptr) return;
  mallopt(M_ARENA_MAX, kArenas);
#endif
}

}  // namespace ombrelith::platform
