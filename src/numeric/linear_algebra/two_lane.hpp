// Two doubles in one 128-bit register (GCC/Clang vector extension), with
// plain IEEE lanes; loads and stores go through memcpy, so no alignment is
// assumed.
#pragma once

#include <cstring>

namespace talvero {

typedef double v2d __attribute__((vector_size(16)));

inline v2d load2(const double* p) {
  v2d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store2(double* p, v2d x) { std::memcpy(p, &x, sizeof x); }

} // namespace talvero
