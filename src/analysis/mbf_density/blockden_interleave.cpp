// Component interleaving for l = 0 .. 3.
#include "analysis/mbf_density/blockden_interleave.hpp"

#include <cstdint>

namespace talvero {

namespace {

// Writes dst sequentially, reading the K component arrays in step.
template <int K>
void blockden_interleave(double* dst, const double* src, int m) {
  const std::int64_t len = m;
  for (std::int64_t i = 0; i < len; ++i)
    for (int c = 0; c < K; ++c) dst[K * i + c] = src[c * len + i];
}

} // namespace

void oos_interleave_l0(double* dst, const double* src, int m) {
  blockden_interleave<1>(dst, src, m);
}
void oos_interleave_l1(double* dst, const double* src, int m) {
  blockden_interleave<3>(dst, src, m);
}
void oos_interleave_l2(double* dst, const double* src, int m) {
  blockden_interleave<5>(dst, src, m);
}
void oos_interleave_l3(double* dst, const double* src, int m) {
  blockden_interleave<7>(dst, src, m);
}

} // namespace talvero
