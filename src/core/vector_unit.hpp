// The processor's vector instruction sets that the pixel code has paths for, and which of them this
// processor runs.
#pragma once

#include <span>
#include <string_view>

namespace ombrelith {

// Each pixel routine has one implementation per level; all give the same bytes, and the scalar one
// is the reference the others are tested against.
enum class VectorUnit {
  scalar,  // plain C++, any processor
  sse2,    // 128-bit integer vectors (every x86-64 processor)
  avx2,    // 256-bit integer vectors
};

// The widest level this processor runs, checked once.
VectorUnit best_vector_unit();

// Every level this processor runs, scalar first.
std::span<const VectorUnit> available_vector_units();

std::string_view vector_unit_name(VectorUnit unit);

}  // namespace ombrelith
