// Seconds per pair of the rotation-invariant density-block distances of the
// DM set-up: one-centre blocks of degrees up to L = 0..3 (84 to 4656 Newton
// starts) and bond blocks about their axis for (La, Lb) = (1, 1) to (3, 3),
// each against a rotated copy of itself with a small change. One process.
// Measured here: L = 1, 2, 3 take 0.04, 0.56 and 5.8 s per pair (the
// rotation of the block and its derivatives works on the degree blocks of
// the harmonic rotation; about a third of the time is the tables of the
// degree-3 rotation derivatives); bond blocks take at most 2 ms.
// Run: build/bench/dm_block_distance_bench
#include "models/dm_blocks/dm_block_distances.hpp"
#include "models/dm_blocks/dm_block_frame.hpp"
#include "molecule/point_sets.hpp"

#include "bench_support.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using namespace talvero;

std::vector<double> rotated_block(const std::vector<double>& A, int L) {
  const int w = (L + 1) * (L + 1);
  const double u[3] = {0.48, -0.6, 0.64};
  double R[9];
  mol_rotation_axis_angle(R, u, 1.3);
  std::vector<double> D(w * w), out(A.size());
  dm_harmonic_rotation(D.data(), R, L);
  auto a = [&](int i, int j) { return i >= j ? A[i * (i + 1) / 2 + j] : A[j * (j + 1) / 2 + i]; };
  for (int i = 0, at = 0; i < w; ++i)
    for (int j = 0; j <= i; ++j, ++at) {
      double s = 0;
      for (int k = 0; k < w; ++k)
        for (int l = 0; l < w; ++l) s += D[i + w * k] * a(k, l) * D[j + w * l];
      out[at] = s + 0.01 * std::sin(3.0 * at);
    }
  return out;
}

} // namespace

int main() {
  std::printf("%-12s %8s %12s %12s\n", "block", "starts", "distance", "seconds");
  for (int L = 0; L <= 3; ++L) {
    const int w = (L + 1) * (L + 1);
    std::vector<double> A(w * (w + 1) / 2);
    for (std::size_t k = 0; k < A.size(); ++k) A[k] = std::sin(0.4 + 1.7 * k);
    const std::vector<double> B = rotated_block(A, L);
    double d = 0;
    const double s = bench::best_seconds([&] { d = dm_atom_block_distance(nullptr, A.data(), B.data(), 0, L); }, 1);
    std::printf("atom L=%d    %8d %12.3e %12.4f\n", L, dm_atom_block_start_count(L), d, s);
  }
  for (int L = 1; L <= 3; ++L) {
    const int n = (L + 1) * (L + 1) * (L + 1) * (L + 1);
    std::vector<double> A(n), B(n);
    for (int k = 0; k < n; ++k) A[k] = std::cos(0.3 + 1.1 * k);
    dm_rotate_bond_block_about_axis(B.data(), A.data(), 0, L, L, 0, 2.2);
    for (int k = 0; k < n; ++k) B[k] += 0.01 * std::sin(2.0 * k);
    double d = 0;
    const double s = bench::best_seconds([&] { d = dm_bond_block_distance(nullptr, A.data(), B.data(), 0, L, L); }, 3);
    std::printf("bond %d-%d    %8d %12.3e %12.4f\n", L, L, 32 * L + 1, d, s);
  }
  return 0;
}
