// The C library allocator's process-wide settings.
#pragma once

namespace ombrelith::platform {

// Bounds the allocator's per-thread arenas to a few shared ones, made once at start-up before any
// thread exists. Each arena otherwise keeps the freed memory of the threads that used it, so a burst
// of concurrent commands leaves hundreds of megabytes resident long after. A MALLOC_ARENA_MAX or
// GLIBC_TUNABLES setting in the environment wins.
void limit_allocator_arenas();

}  // namespace ombrelith::platform
