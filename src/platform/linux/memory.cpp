// glibc's malloc: the arena count through mallopt.
#include "platform/memory.hpp"

#include <malloc.h>

#include <cstdlib>

namespace ombrelith::platform {

namespace {
// Two arenas: the main one and one shared by every other thread. Measured after 1,000 concurrent
// commands with 100 captures, the resident size then settles within tens of megabytes of where it
// started, where one arena per thread kept over 350 MB more.
constexpr int kArenas = 2;
}  // namespace

void limit_allocator_arenas() {
#if defined(__GLIBC__)
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr || std::getenv("GLIBC_TUNABLES") != nullptr) return;
  mallopt(M_ARENA_MAX, kArenas);
#endif
}

}  // namespace ombrelith::platform
