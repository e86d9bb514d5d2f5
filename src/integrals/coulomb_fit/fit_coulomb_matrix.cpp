// Coulomb matrix of fitted densities, J_mn = sum_P (mn|P) c_P. The fit
// coefficients are broadcast and turned into per-exponent Hermite densities
// of every fit atom; the atom blocks (j, i), j <= i, are dealt by size
// (int2e_coulomb_fit_block_owners), each process accumulates the fit
// potential on the pairs of its blocks and writes them into a packed matrix
// of its own; the matrices (each element from one process, zero elsewhere,
// so the sum is exact) are summed onto the master, which adds them into J.
#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"

#include "integrals/coulomb_fit/coulomb3c_kernels.hpp"
#include "integrals/coulomb_fit/fit_integral_store.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/pairs/potential_matrices.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimerCoulombMatrix = "Coulomb-type Integrals";

} // namespace

void int2e_coulomb_fit_jmat(double* J, const double* c, const basis_rec* orbital,
                            const basis_rec* fit, int n, double w, double thr) {
  timer_op(kTimerCoulombMatrix, '-');
  const int natom = orbital->natom;
  const int nbf = orbital->nf, nfit = fit->nf;
  const i64 A = orbital->nf_max, F = fit->nf_max;
  const int rank = run_state.rank;
  const bool master = run_state.master != 0;
  const int* first = orbital->atom_first;
  const int* fit_first = fit->atom_first;
  const double* coords = orbital->coords;
  const i64 packed = static_cast<i64>(nbf) * (nbf + 1) / 2;

  double* own = mem_take_doubles(packed * n);  // this process's blocks
  double* work = mem_take_doubles(A * A * n + F * n);
  double* block = work;                   // n pair blocks of up to A x A
  double* fit_block = block + A * A * n;  // n coefficient vectors of up to F
  auto** fits = static_cast<prim_centre_rec**>(mem(nullptr, natom * 8, 1));
  auto** tails = static_cast<prim_centre_rec**>(mem(nullptr, natom * 8, 1));
  auto* counts = static_cast<int*>(mem(nullptr, natom * 4, 1));

  double* coef = master ? const_cast<double*>(c) : mem_take_doubles(static_cast<i64>(nfit) * n);
  message(coef, nfit * n, MSG_DOUBLE, 0, 'b');

  // With the integrals stored the fit records are not needed.
  const int slot = int2e_coulomb_fit_store_find(orbital, fit, w, thr);
  const bool stored = slot >= 0;
  for (int k = 0; k < natom && !stored; ++k) {
    const int nfk = fit_first[k + 1] - fit_first[k];
    mat_block_copy(coef, fit_block, nfit, n, 1, fit_first[k], 0, nfk, n, 1);
    gint_shell_blocks(&fits[k], &tails[k], &counts[k], coords + 3 * k, fit->sets[k], fit_block, n);
  }

  vec_fill(own, packed * n, 0.0);
  const std::vector<int> owner = int2e_coulomb_fit_block_owners(orbital);
  for (int i = 0; i < natom; ++i) {
    const int f0 = first[i], ni = first[i + 1] - first[i];
    for (int j = 0; j <= i && ni > 0; ++j) {
      const int g0 = first[j], nj = first[j + 1] - first[j];
      if (nj == 0 || owner[static_cast<std::size_t>(i) * natom + j] != rank) continue;
      const i64 size = static_cast<i64>(nj) * ni;
      if (stored) {
        const double* b = int2e_coulomb_fit_store_block(slot, i, j);
        if (!b) continue;
        int2e_coulomb_fit_store_jblock(b, coef, block, size, nfit, n);
      } else {
        prim_pair_rec* pairs = nullptr;
        int npairs = 0;
        gint_pairs_by_exponent(&pairs, &npairs, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                               orbital->sets[i], thr, 0, n, 0, j - i);
        if (npairs == 0) continue;
        for (int k = 0; k < natom; ++k)
          int2e_coulomb3c_contract_kernel(pairs, fits[k], tails[k], npairs, counts[k], n, w, thr,
                                          0);
        gint_prim_2c_value_b(pairs, nullptr, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                             orbital->sets[i], block, npairs, n);
        mem(pairs, 0, -1);
      }
      for (int s = 0; s < n; ++s)
        mat_block_copy(own + s * packed, block + s * size, nbf, nbf, 0, g0, f0, nj, ni, 0);
    }
  }
  message_long(own, packed * n, MSG_DOUBLE, 0, '+');
  if (master) vec_axpy(J, own, packed * n, 1.0);

  for (int k = natom - 1; k >= 0 && !stored; --k) mem(fits[k], 0, -1);
  if (!master) mem(coef, 0, -1);
  mem(counts, 0, -1);
  mem(tails, 0, -1);
  mem(fits, 0, -1);
  mem(own, 0, -1);
  timer_op(kTimerCoulombMatrix, '+');
}

} // namespace talvero
