// Block-kernel sigma of the unrestricted CI. Every target block (p, q) of
// level m receives: the five same-block kernels; the two sideways kernels
// from (p - 1, q + 1) and (p + 1, q - 1); the Fock, hole and particle
// kernels from (p + 1, q) and (p, q + 1) (down) and from (p - 1, q) and
// (p, q - 1) (up); the double kernels from level m + 2 (down) and m - 2 (up).
#include "correlation/uci/uci_block_sigma.hpp"

#include "correlation/uci/uci_double_kernels.hpp"
#include "correlation/uci/uci_fock_kernels.hpp"
#include "correlation/uci/uci_move_kernels.hpp"
#include "correlation/uci/uci_same_block_kernels.hpp"
#include "correlation/uci/uci_sideways_kernels.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdint>

namespace talvero {
namespace {

using i64 = std::int64_t;

struct Blocks {
  const uci_space_rec& sp;
  int L;
  // Whether block (p, q) lies inside levels 0..L.
  bool has(int p, int q) const { return p >= 0 && q >= 0 && p + q <= L; }
};

void add_target_block(const uci_operands_rec& op, const Blocks& b, double* sigma,
                      const double* v, int p, int q, uci_slice s) {
  const uci_space_rec& sp = b.sp;
  const int noa = sp.noa, nob = sp.nob, nva = sp.nva, nvb = sp.nvb;
  const double *fa = op.fock_a.data(), *fb = op.fock_b.data();
  const double *waa = op.eri_aa.data(), *wbb = op.eri_bb.data(), *wab = op.eri_ab.data();
  double* t = sigma + sp.block(p, q);
  const double* c = v + sp.block(p, q);
  uci_sigma_same_hole_1e(t, fa, fb, c, noa, nob, nva, nvb, p, q, s);
  uci_sigma_same_particle_1e(t, fa, fb, c, noa, nob, nva, nvb, p, q, s);
  uci_sigma_same_hole_2e(t, waa, wbb, wab, c, noa, nob, nva, nvb, p, q, s);
  uci_sigma_same_particle_2e(t, waa, wbb, wab, c, noa, nob, nva, nvb, p, q, s);
  uci_sigma_hole_particle_2e(t, waa, wbb, wab, c, noa, nob, nva, nvb, p, q, s);
  if (b.has(p - 1, q + 1))
    uci_sigma_alpha_up_beta_down(t, wab, v + sp.block(p - 1, q + 1), noa, nob, nva, nvb, p - 1,
                                 q + 1, s);
  if (b.has(p + 1, q - 1))
    uci_sigma_alpha_down_beta_up(t, wab, v + sp.block(p + 1, q - 1), noa, nob, nva, nvb, p + 1,
                                 q - 1, s);
  if (b.has(p + 1, q)) { // alpha de-excitations from level m + 1
    const double* u = v + sp.block(p + 1, q);
    uci_sigma_down_alpha_fock(t, fa, u, noa, nob, nva, nvb, p + 1, q, s);
    uci_sigma_down_alpha_holes(t, waa, wab, u, noa, nob, nva, nvb, p + 1, q, s);
    uci_sigma_down_alpha_particles(t, waa, wab, u, noa, nob, nva, nvb, p + 1, q, s);
  }
  if (b.has(p, q + 1)) {
    const double* u = v + sp.block(p, q + 1);
    uci_sigma_down_beta_fock(t, fb, u, noa, nob, nva, nvb, p, q + 1, s);
    uci_sigma_down_beta_holes(t, wbb, wab, u, noa, nob, nva, nvb, p, q + 1, s);
    uci_sigma_down_beta_particles(t, wbb, wab, u, noa, nob, nva, nvb, p, q + 1, s);
  }
  if (b.has(p - 1, q)) { // alpha excitations from level m - 1
    const double* u = v + sp.block(p - 1, q);
    uci_sigma_up_alpha_fock(t, fa, u, noa, nob, nva, nvb, p, q, s);
    uci_sigma_up_alpha_holes(t, waa, wab, u, noa, nob, nva, nvb, p, q, s);
    uci_sigma_up_alpha_particles(t, waa, wab, u, noa, nob, nva, nvb, p, q, s);
  }
  if (b.has(p, q - 1)) {
    const double* u = v + sp.block(p, q - 1);
    uci_sigma_up_beta_fock(t, fb, u, noa, nob, nva, nvb, p, q, s);
    uci_sigma_up_beta_holes(t, wbb, wab, u, noa, nob, nva, nvb, p, q, s);
    uci_sigma_up_beta_particles(t, wbb, wab, u, noa, nob, nva, nvb, p, q, s);
  }
  if (b.has(p - 2, q))
    uci_sigma_up2_alpha_alpha(t, waa, v + sp.block(p - 2, q), noa, nob, nva, nvb, p, q, s);
  if (b.has(p - 1, q - 1))
    uci_sigma_up2_alpha_beta(t, wab, v + sp.block(p - 1, q - 1), noa, nob, nva, nvb, p, q, s);
  if (b.has(p, q - 2))
    uci_sigma_up2_beta_beta(t, wbb, v + sp.block(p, q - 2), noa, nob, nva, nvb, p, q, s);
  if (b.has(p + 2, q))
    uci_sigma_down2_alpha_alpha(t, waa, v + sp.block(p + 2, q), noa, nob, nva, nvb, p + 2, q, s);
  if (b.has(p + 1, q + 1))
    uci_sigma_down2_alpha_beta(t, wab, v + sp.block(p + 1, q + 1), noa, nob, nva, nvb, p + 1,
                               q + 1, s);
  if (b.has(p, q + 2))
    uci_sigma_down2_beta_beta(t, wbb, v + sp.block(p, q + 2), noa, nob, nva, nvb, p, q + 2, s);
}

} // namespace

void uci_block_sigma(const uci_operands_rec& op, const uci_space_rec& sp, double* sigma,
                     const double* v, int L, bool deal) {
  const i64 Z = sp.level_start[L + 1];
  std::fill(sigma, sigma + Z, 0.0);
  const uci_slice s = deal ? uci_slice{run_state.rank, run_state.nproc} : uci_slice{};
  const Blocks b{sp, L};
  for (int m = 0; m <= L; ++m)
    for (int q = 0; q <= m; ++q) add_target_block(op, b, sigma, v, m - q, q, s);
  if (s.parts == 1) return;
  // Sum to the master and hand the whole vector back to every process.
  constexpr i64 chunk = i64{1} << 26;
  for (i64 at = 0; at < Z; at += chunk) {
    const int n = static_cast<int>(std::min(chunk, Z - at));
    message(sigma + at, n, MSG_DOUBLE, 0, '+');
    message(sigma + at, n, MSG_DOUBLE, 0, 'b');
  }
}

} // namespace talvero
