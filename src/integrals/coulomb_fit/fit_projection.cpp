// Fitted-density projection d_P = sum_mn (P|mn) D_mn over the atom blocks
// (j, i), j <= i, with the factor 2 on j != i. The blocks are dealt by size
// (int2e_coulomb_fit_block_owners); the master broadcasts the densities,
// every process projects its blocks' pairs onto the fit accumulators of all
// atoms, back-transforms them into a full-length vector, and the vectors are
// summed onto the master.
#include "integrals/coulomb_fit/fit_projection.hpp"

#include "integrals/coulomb_fit/coulomb3c_kernels.hpp"
#include "integrals/coulomb_fit/fit_integral_store.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/pairs/pair_densities.hpp"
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

constexpr const char* kTimerProjection = "Coulomb-type Integrals";

} // namespace

void int2e_coulomb_fit_rhs(const double* D, double* d, const basis_rec* orbital,
                           const basis_rec* fit, int n, double w, double thr) {
  timer_op(kTimerProjection, '-');
  const int natom = orbital->natom;
  const int nbf = orbital->nf, nfit = fit->nf;
  const i64 A = orbital->nf_max, F = fit->nf_max;
  const int nproc = run_state.nproc, rank = run_state.rank;
  const bool master = run_state.master != 0;
  const int* first = orbital->atom_first;
  const int* fit_first = fit->atom_first;
  const double* coords = orbital->coords;
  const i64 packed = static_cast<i64>(nbf) * (nbf + 1) / 2;

  // The densities on every process (the master's in place).
  const double* Dall = D;
  double* Dcopy = nullptr;
  if (nproc > 1) {
    if (!master) Dall = Dcopy = mem_take_doubles(packed * n);
    message_long(const_cast<double*>(Dall), packed * n, MSG_DOUBLE, 0, 'b');
  }
  double* work = mem_take_doubles((A * A + F) * n);
  double* block = work;                    // n pair blocks of up to A x A
  double* fit_block = block + A * A * n;   // n vectors of up to F
  auto** fits = static_cast<prim_centre_rec**>(mem(nullptr, natom * 8, 1));
  auto** tails = static_cast<prim_centre_rec**>(mem(nullptr, natom * 8, 1));
  auto* counts = static_cast<int*>(mem(nullptr, natom * 4, 1));

  // With the integrals stored the process adds its projections straight
  // into the result; otherwise into the fit accumulators of every atom.
  const int slot = int2e_coulomb_fit_store_find(orbital, fit, w, thr);
  const bool stored = slot >= 0;
  double* result = nullptr;
  if (stored) {
    result = master ? d : mem_take_doubles(static_cast<i64>(nfit) * n);
    vec_fill(result, static_cast<i64>(nfit) * n, 0.0);
  }
  for (int k = 0; k < natom && !stored; ++k)
    gint_shell_blocks(&fits[k], &tails[k], &counts[k], coords + 3 * k, fit->sets[k], nullptr, n);

  const std::vector<int> owner = int2e_coulomb_fit_block_owners(orbital);
  for (int i = 0; i < natom; ++i) {
    const int f0 = first[i], ni = first[i + 1] - first[i];
    for (int j = 0; j <= i && ni > 0; ++j) {
      const int g0 = first[j], nj = first[j + 1] - first[j];
      if (nj == 0 || owner[static_cast<std::size_t>(i) * natom + j] != rank) continue;
      const i64 size = static_cast<i64>(nj) * ni;
      for (int s = 0; s < n; ++s)
        mat_block_copy(const_cast<double*>(Dall) + s * packed, block + s * size, nbf, nbf, 0, g0,
                       f0, nj, ni, 1);
      if (j != i) vec_scale(block, n * size, 2.0);
      if (stored) {
        if (const double* b = int2e_coulomb_fit_store_block(slot, i, j))
          int2e_coulomb_fit_store_project(b, block, result, size, nfit, n);
        continue;
      }
      prim_pair_rec* pairs = nullptr;
      int npairs = 0;
      gint_pairs_by_exponent(&pairs, &npairs, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                             orbital->sets[i], thr, 0, n, 0, j - i);
      if (npairs == 0) continue;
      gint_prim_2c_value(pairs, nullptr, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                         orbital->sets[i], block, npairs, n);
      for (int k = 0; k < natom; ++k)
        int2e_coulomb3c_project_kernel(fits[k], tails[k], pairs, counts[k], npairs, n, w, thr);
      mem(pairs, 0, -1);
    }
  }

  // Back-transformation of every atom's accumulators into the result.
  if (!stored) {
    result = master ? d : mem_take_doubles(static_cast<i64>(nfit) * n);
    for (int k = natom - 1; k >= 0; --k) {
      gint_pair_screen(fits[k], tails[k], fit->sets[k], fit_block, n);
      mat_block_copy(result, fit_block, nfit, n, 1, fit_first[k], 0,
                     fit_first[k + 1] - fit_first[k], n, 0);
    }
  }
  message(result, nfit * n, MSG_DOUBLE, 0, '+');
  if (!master) mem(result, 0, -1);

  for (int k = natom - 1; k >= 0 && !stored; --k) mem(fits[k], 0, -1);
  mem(counts, 0, -1);
  mem(tails, 0, -1);
  mem(fits, 0, -1);
  mem(work, 0, -1);
  if (Dcopy) mem(Dcopy, 0, -1);
  timer_op(kTimerProjection, '+');
}

} // namespace talvero
