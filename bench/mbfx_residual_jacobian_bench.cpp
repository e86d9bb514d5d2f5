// Time of the idempotency residual of the block model and of its full
// analytic Jacobian (eigenbasis form) against the number of atom blocks,
// blocks of 4 functions (a first-row minimal basis). Both are sums over
// block pairs, so the times should grow about as nblk^2; the Jacobian also
// clears its d x d array (d = 10 nblk). One process; milliseconds, best of
// five runs.
// Measured here (one core), nblk = 5, 10, 20, 40: residual 0.009, 0.027,
// 0.10, 0.38 ms; Jacobian 0.050, 0.19, 0.74, 2.9 ms, that is 2.0, 1.9, 1.85,
// 1.8 us per nblk^2 (the last column): quadratic, the pair work dominating.
// Run: build/bench/mbfx_residual_jacobian_bench
#include "analysis/mbf_fock/mbfx_model_density.hpp"
#include "analysis/mbf_fock/mbfx_model_jacobians.hpp"
#include "analysis/mbf_fock/mbfx_rotations.hpp"

#include "bench_support.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using namespace talvero;
using dvec = std::vector<double>;

// A model of nblk blocks of 4 functions: eigenvectors rotated away from
// the identity, positive energies, a symmetric F with couplings decaying
// along the chain of blocks, and half filling per block.
struct Model {
  int nblk, N;
  std::vector<int> offs;
  dvec U, eps, F, c;
  explicit Model(int nblk_) : nblk(nblk_), N(4 * nblk_), offs(nblk_ + 1) {
    for (int b = 0; b <= nblk; ++b) offs[b] = 4 * b;
    U.assign(16 * nblk, 0.0);
    for (int b = 0; b < nblk; ++b)
      for (int p = 0; p < 4; ++p) U[16 * b + 5 * p] = 1.0;
    dvec angles(6 * nblk);
    for (int k = 0; k < 6 * nblk; ++k) angles[k] = 0.7 * std::sin(1.3 * k + 0.2);
    mbfx_apply_block_rotations(U.data(), angles.data(), offs.data(), nblk);
    eps.resize(N);
    for (int k = 0; k < N; ++k) eps[k] = 0.8 + 0.4 * std::sin(0.9 * k);
    F.resize(static_cast<std::size_t>(N) * (N + 1) / 2);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j)
        F[static_cast<std::size_t>(i) * (i + 1) / 2 + j] =
            std::sin(0.37 * i + 0.61 * j) * std::exp(-0.1 * (i / 4 - j / 4));
    c.assign(nblk, 2.0);
  }
};

} // namespace

int main() {
  mem_stack(nullptr, std::int64_t{64} << 20, 0);
  std::printf("%6s %6s %14s %14s %18s\n", "nblk", "d", "residual ms", "jacobian ms",
              "jacobian/nblk^2 us");
  for (int nblk : {5, 10, 20, 40}) {
    const Model m(nblk);
    const int d = 10 * nblk;
    dvec r(d), J(static_cast<std::size_t>(d) * d);
    const int reps = nblk <= 10 ? 20 : 3;
    const double tr = 1e3 / reps * bench::best_seconds([&] {
      for (int k = 0; k < reps; ++k)
        oos_idem_residual(r.data(), m.U.data(), m.eps.data(), m.F.data(), m.c.data(),
                          m.offs.data(), nblk, 0);
    }, 5);
    const double tj = 1e3 / reps * bench::best_seconds([&] {
      for (int k = 0; k < reps; ++k)
        oos_idem_residual_jacobian(J.data(), m.U.data(), m.eps.data(), m.F.data(), m.c.data(),
                                   m.offs.data(), nblk);
    }, 5);
    std::printf("%6d %6d %14.3f %14.3f %18.3f\n", nblk, d, tr, tj, 1e3 * tj / (nblk * nblk));
  }
  return 0;
}
