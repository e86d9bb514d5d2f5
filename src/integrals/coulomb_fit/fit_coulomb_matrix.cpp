// Coulomb matrix of fitted densities, J_mn = sum_P (mn|P) c_P. The fit
// coefficients are broadcast and turned into per-exponent Hermite densities
// of every fit atom; atom rows i are dealt i mod nproc, each process
// accumulates the fit potential on the pairs of its row blocks (j, i),
// j <= i, contracts it into the strip of row atom i and sends the strip to
// the master, which adds it into the packed matrices.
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

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimer = "Coulomb-type Integrals";

} // namespace

void int2e_coulomb_fit_jmat(double* J, const double* c, const basis_rec* orbital,
                            const basis_rec* fit, int n, double w, double thr) {
  timer_op(kTimer, '-');
  const int natom = orbital->natom;
  const int nbf = orbital->nf, nfit = fit->nf;
  const i64 A = orbital->nf_max, F = fit->nf_max;
  const int nproc = run_state.nproc, rank = run_state.rank;
  const bool master = run_state.master != 0;
  const int* first = orbital->atom_first;
  const int* fit_first = fit->atom_first;
  const double* coords = orbital->coords;
  const i64 packed = static_cast<i64>(nbf) * (nbf + 1) / 2;

  double* work = mem_take_doubles(nbf * A * (n + 1) + A * A * n + F * n);
  double* rows = work;                    // n strips of up to nbf x A
  double* spare = rows + nbf * A * n;     // one strip: the master's read of J
  double* block = spare + nbf * A;        // n pair blocks of up to A x A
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

  for (int i = rank; i < natom; i += nproc) {
    const int f1 = first[i + 1], ni = first[i + 1] - first[i];
    const i64 strip = static_cast<i64>(f1) * ni;
    vec_fill(rows, n * strip, 0.0);
    for (int j = 0; j <= i && ni > 0; ++j) {
      const int g0 = first[j], nj = first[j + 1] - first[j];
      if (nj == 0) continue;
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
        mat_block_copy(rows + s * strip, block + s * size, f1, ni, 1, g0, 0, nj, ni, 0);
    }

    if (!master) {
      message(rows, static_cast<int>(n * strip), MSG_DOUBLE, 0, 's');
      continue;
    }
    // Strips of rows i, i + 1, ... from processes 0, 1, ... in turn.
    for (int u = 0; u < nproc && i + u < natom; ++u) {
      const int lo = first[i + u], hi = first[i + u + 1];
      const i64 size = static_cast<i64>(hi) * (hi - lo);
      if (u > 0) message(rows, static_cast<int>(n * size), MSG_DOUBLE, u, 'r');
      if (size == 0) continue;
      for (int s = 0; s < n; ++s) {
        double* Js = J + s * packed;
        mat_block_copy(Js, spare, nbf, nbf, 0, 0, lo, hi, hi - lo, 1);
        vec_axpy(spare, rows + s * size, size, 1.0);
        mat_block_copy(Js, spare, nbf, nbf, 0, 0, lo, hi, hi - lo, 0);
      }
    }
  }

  for (int k = natom - 1; k >= 0 && !stored; --k) mem(fits[k], 0, -1);
  if (!master) mem(coef, 0, -1);
  mem(counts, 0, -1);
  mem(tails, 0, -1);
  mem(fits, 0, -1);
  mem(work, 0, -1);
  timer_op(kTimer, '+');
}

} // namespace talvero
