// Run-time detection of the vector instruction sets, through the compiler's CPU model.
#include "core/vector_unit.hpp"

#include <array>
#include <cstddef>

namespace ombrelith {
namespace {

struct Detected {
  std::array<VectorUnit, 3> units{};
  std::size_t count = 0;
};

Detected detect() {
  Detected d;
  d.units[d.count++] = VectorUnit::scalar;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse2")) d.units[d.count++] = VectorUnit::sse2;
  if (__builtin_cpu_supports("avx2")) d.units[d.count++] = VectorUnit::avx2;
#endif
  return d;
}

const Detected& detected() {
  static const Detected d = detect();  // a fact of the processor, not state
  return d;
}

}  // namespace

VectorUnit best_vector_unit() { return detected().units[detected().count - 1]; }

std::span<const VectorUnit> available_vector_units() { return {detected().units.data(), detected().count}; }

std::string_view vector_unit_name(VectorUnit unit) {
  switch (unit) {
    case VectorUnit::scalar:
      return "scalar";
    case VectorUnit::sse2:
      return "sse2";
    case VectorUnit::avx2:
      return "avx2";
  }
  return "unknown";
}

}  // namespace ombrelith
