/*
 * Computes one screening factor per contracted shell pair by building the repulsion block of the
 * pair with itself and taking the root of its largest element. Each process works through the
 * atoms dealt to it, one atom pair at a time: primitive pairs are listed by shell, expanded, then
 * handed to the kernel as both bra and ket. The processes fill disjoint parts of the triangle, so
 * one final sum onto the master assembles it.
 */
#include "integrals/pairs/schwarz_estimates.hpp"

#include "integrals/eri/eri_kernels.hpp"
#include "integrals/hermite/hermite_expansion.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>

namespace talvero {

void gint_schwarz_shellpairs(const basis_rec* basis, double* out, double threshold) {
  // Q is the root of an integral, so the cut is squared: a threshold of 1e-6 gives t = 1e-14,
  // whose root is 1e-7.
  const double t = 0.01 * threshold * threshold;
  const int S = basis->nshell;
  const i64 nq = static_cast<i64>(S) * (S + 1) / 2;
  const int lmax = basis->lmax > 0 ? basis->lmax : 0;
  const i64 side = 2 * lmax + 1;

  // The master accumulates directly in out, which needs room for nq doubles there.
  double* Q = run_state.master ? out : mem_take_doubles(nq);
  double* work = mem_take_doubles(side * side * side * side);
  vec_fill(Q, nq, 0.0);

  const int N = basis->natom;
  for (int i = run_state.rank; i < N; i += run_state.nproc) {
    const shell_set_rec* seti = basis->sets[i];
    const double* ri = basis->coords + 3 * i;
    for (int j = 0; j <= i; ++j) {
      const shell_set_rec* setj = basis->sets[j];
      const double* rj = basis->coords + 3 * j;
      // The pair is expanded where it stands: the largest component of a
      // block with l > 0 depends on the orientation of the atom pair, so a
      // frame with the pair on the x axis could understate it.
      prim_pair_rec** table = nullptr;
      int* counts = nullptr;
      gint_pairs_by_shell(&table, &counts, setj, seti, rj, ri, t, 0, 1);
      gint_pairexp_shellpairs(table, setj, seti, rj, ri);
      const int nsj = setj->ns;
      for (int s = 0; s < seti->ns; ++s) {
        const int Sg = basis->atom_first_shell[i] + s;
        const int ls = seti->shell_l[s];
        for (int r = 0; r < nsj; ++r) {
          const int Rg = basis->atom_first_shell[j] + r;
          const i64 slot = static_cast<i64>(s) * nsj + r;
          // Within one atom both orders of a shell pair come up, but only R <= S has a place in
          // the triangle.
          if (Rg > Sg || counts[slot] == 0) continue;
          const int nf = (2 * setj->shell_l[r] + 1) * (2 * ls + 1);
          int2e_eri_pairlist_kernel(work, table[slot], table[slot], counts[slot], counts[slot], nf,
                                   t, nf);
          // S = 3, R = 1 lands at 6 + 1 = 7.
          Q[static_cast<i64>(Sg) * (Sg + 1) / 2 + Rg] =
              std::sqrt(vec_max_abs(work, static_cast<i64>(nf) * nf));
        }
      }
      mem(table, 0, -1);
    }
  }
  mem(work, 0, -1);
  message(Q, static_cast<int>(nq), MSG_DOUBLE, 0, '+');
  if (!run_state.master) mem(Q, 0, -1);
}

} // namespace talvero
