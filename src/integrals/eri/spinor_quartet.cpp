// One shell-type quartet of two-spinor Coulomb integrals through the stored
// path's contraction and its transpose.
#include "integrals/eri/spinor_quartet.hpp"

#include "integrals/eri/eri_dirac.hpp"
#include "integrals/eri/eri_dirac_blocks.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>

namespace talvero {

namespace {

// The (atom, L) block of centre k; the atom number is not read here.
eri_dirac_block block_of(const spinor_quartet_sets& q, int k) {
  const shell_set_rec* s = q.set[k];
  const int L = q.L[k];
  const int n = L >= 0 && L <= s->lmax ? s->l_count[L] : 0;
  return {k, L, s, q.pos[k], 0, n};
}

// Centres as the contraction names them: a = 1, b = 2, c = 3, d = 4.
eri_dirac_sides sides_of(const spinor_quartet_pairs& p, const spinor_quartet_sets& q) {
  return {p.ket, p.bra, q.set[3], q.set[2], q.set[1], q.set[0], p.nket, p.nbra,
          q.L[3], q.L[2], q.L[1], q.L[0]};
}

} // namespace

spinor_quartet_pairs int2e_spinor_quartet_pairs(const spinor_quartet_sets& q, double threshold,
                                                bool derivatives) {
  spinor_quartet_pairs p;
  const eri_dirac_list ket =
      eri_dirac_pair_list(block_of(q, 3), block_of(q, 2), threshold, derivatives);
  if (ket.n == 0) return p;
  const eri_dirac_list bra =
      eri_dirac_pair_list(block_of(q, 1), block_of(q, 0), threshold, derivatives);
  if (bra.n == 0) {
    mem(ket.head, 0, -1);
    return p;
  }
  p.ket = ket.head;
  p.nket = ket.n;
  p.bra = bra.head;
  p.nbra = bra.n;
  return p;
}

long long int2e_spinor_quartet_size(const spinor_quartet_sets& q) {
  long long w = 2;
  for (int k = 0; k < 4; ++k) w *= (4LL * q.L[k] + 2) * block_of(q, k).n;
  return w;
}

void int2e_spinor_quartet_block(double* block, const spinor_quartet_pairs& pairs,
                                const spinor_quartet_sets& q, double threshold) {
  if (pairs.nbra == 0 || pairs.nket == 0) {
    std::fill(block, block + 2 * int2e_spinor_quartet_size(q), 0.0);
    return;
  }
  int2e_eri_dirac_contract(block, sides_of(pairs, q), threshold);
}

void int2e_spinor_quartet_grad(const double* D, double* g, const spinor_quartet_pairs& pairs,
                               const spinor_quartet_sets& q, double threshold) {
  if (pairs.nbra == 0 || pairs.nket == 0) return;
  double acc[12] = {};
  int2e_eri_dirac_grad_decontract(D, acc, sides_of(pairs, q), threshold);
  // The transpose adds its derivatives in the order d, c, b, a.
  for (int k = 0; k < 4; ++k)
    for (int x = 0; x < 3; ++x) g[3 * k + x] += acc[3 * (3 - k) + x];
}

} // namespace talvero
