// Diagonal fit errors of the two-electron integrals, denominator scaling.
#include "scf/ri_tests.hpp"

#include "integrals/coulomb_fit/coulomb3c_incore.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/eri/eri_incore.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/ldlt.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {
using i64 = std::int64_t;
// Serves both as the size of a packed triangle and as the start of row n: element (3, 1) is at
// tri(3) + 1 = 7. The 64-bit type matters for tri(np), which at N = 400 is already 3216060100.
i64 tri(i64 n) { return n * (n + 1) / 2; }
} // namespace

// Factorises the metric once, then needs just one solve and one dot product per orbital pair.
void ri_test_diagonal_errors() {
  if (run_state.nproc > 1) {
    if (run_state.master) std::printf("\n RITEST runs on one process only\n");
    run_abort();
  }
  if (!rec_exists(rec::Basis2)) {
    std::printf("\n RITEST needs a fit basis (basis2)\n");
    run_abort();
  }
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  basis_rec* fit = bas_load(0, rec::Basis2, mol);
  const int N = basis->nf, M = fit->nf;
  const i64 np = tri(N);
  // E is packed over pairs of pairs, so it grows as N^4 / 8: N = 10 gives 55 pairs and 1540
  // integrals.
  double* E = mem_take_doubles(tri(np) + 1);
  double* R = mem_take_doubles(np * M + 1);
  double* V = mem_take_doubles(tri(M) + 1);
  double* y = mem_take_doubles(2 * static_cast<i64>(M) + 1);
  int2e_eri_full_incore(basis, E, 1e-16);
  int2e_coulomb3c_full_incore(basis, fit, R, 1e-16);
  int2e_aux_coulomb_metric(V, fit, 0, 0.0);
  // Overwrites V with its factors, which every solve in the loop below relies on.
  mat_packed_ldlt(V, M);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      const i64 pair = tri(i) + j;
      const double* w = R + pair * M;  // (P|ij), P fastest
      mat_packed_ldlt_solve(V, y, w, M, 1);
      double fitted = 0.0;
      for (int P = 0; P < M; ++P) fitted += w[P] * y[P];
      // A diagonal element closes its packed row: orbital pair (1, 0) is pair 1, read at tri(1) +
      // 1 = 2.
      const double exact = E[tri(pair) + pair];
      std::printf(" %2d %2d %12.8lf %12.8lf\n", j, i, exact, exact - fitted);
    }
  std::fflush(stdout);
  mem(mol, 0, -1);
}

// Each element depends only on its own input, which is why X may alias Y. Every B_kk must exceed
// every A_jj, or the root yields zero or NaN. With A_jj = -0.5 and B_kk = 0.3, Y is divided by
// sqrt(1.6), about 1.265.
void ri_scale_by_denominators(const double* A, const double* B, double* X, const double* Y,
                              int count, int a, int b) {
  for (int i = 0; i < count; ++i)
    for (int j = 0; j < a; ++j) {
      const double ajj = A[static_cast<i64>(j) * a + j];
      const i64 row = (static_cast<i64>(i) * a + j) * b;
      for (int k = 0; k < b; ++k)
        X[row + k] = Y[row + k] / std::sqrt(2.0 * (B[static_cast<i64>(k) * b + k] - ajj));
    }
}

// Adds to g without clearing it, so the caller sets its starting values. Exponents must be
// positive for the logarithm.
double ri_fit_exponent_penalty(const basis_rec* fit, double* g, double w) {
  double sum = 0.0;
  int offset = 0;
  for (int a = 0; a < fit->natom; ++a) {
    const shell_set_rec* set = fit->sets[a];
    const double* e = set->exponent;
    for (int k = 0; k < set->ne; ++k)
      for (int l = k + 1; l < set->ne; ++l) {
        // For exponents 2 and 1 with w = 1, r = 0.693 and s = 0.619, so g changes by -0.429 and
        // +0.857; a descent step therefore drives them apart. Equal exponents give the largest
        // penalty, w, but no gradient.
        const double r = std::log(e[k] / e[l]), s = std::exp(-r * r);
        sum += w * s;
        g[offset + k] -= 2.0 * w * r * s / e[k];
        g[offset + l] += 2.0 * w * r * s / e[l];
      }
    offset += set->ne;
  }
  return sum;
}

} // namespace talvero
