// DIIS SCF with smeared occupations.
#include "models/qm_model/qm_diis_scf.hpp"

#include "models/qm_kernels/qm_fock_builds.hpp"
#include "models/qm_kernels/qm_onecentre_tensors.hpp"
#include "numeric/kernels/damping_functions.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/records/diis.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Runs a self-consistent field loop: diagonalise the Fock matrix, set occupations, build the
// density, energy and a new Fock matrix, then mix the stored matrices into the next input. The
// lambdas share the caller's arrays, and F serves in turn as mixed input and fresh output, so
// their order is fixed. When the change in F reaches the tolerance, one more cycle is run before
// the loop returns with success.
double packed_trace(const double* a, const double* b, int n) {
  double s = 0.0;
  // An off-diagonal element stands for two elements of the full symmetric matrix and therefore
  // counts twice.
  for (int i = 0, k = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++k) s += (i == j ? 1.0 : 2.0) * a[k] * b[k];
  return s;
}

double dot(const double* a, const double* b, std::size_t n) {
  double s = 0.0;
  for (std::size_t k = 0; k < n; ++k) s += a[k] * b[k];
  return s;
}

} // namespace

// Repeats the m and s counting of the SCF loop to give the history slot used at iteration k. With
// K = 3, k = 0 to 4 gives 0, 1, 2, 0, 1; a negative k gives -1.
int qm_diis_slot(int k, int K) {
  int m = 0, s = -1;
  for (int i = 0; i <= k; ++i) {
    m = std::min(m + 1, K);
    ++s;
    if (s >= m) s = 0;
  }
  return s;
}

void qm_diis_scf(const qm_diis_args& a) {
  const int n = a.n, K = std::max(a.history, 1);
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2, nn = static_cast<std::size_t>(n) * n;
  double* F = a.fock;
  std::copy(a.core, a.core + np, F);
  if (a.max_iter < 0) {
    if (a.status) *a.status = 1;
    return;
  }
  // The energy on entry is a constant added to every result; it is saved because each build
  // overwrites *a.energy.
  const double E0 = *a.energy;
  std::vector<double> Fin(np), F3(np), work(np), Fh(K * np), Eh(K * np), B(static_cast<std::size_t>(K) * (K + 1) / 2),
      c(static_cast<std::size_t>(K));
  double* D = a.density;
  double* occ = a.occupations;
  const double* C = a.orbitals;

  int it = 0;
  // False when the orbital energies (or the width) are not finite: no
  // occupations follow from them.
  auto occupy = [&]() {
    // Without smearing, the caller's occupations stay in force.
    if (a.smear <= 0) return true;
    // The occupations here are for one spin, so half of the electrons is passed and build doubles
    // the weight.
    if (a.spins == 1)
      return spf_fermi_occupations(occ, a.orbital_energies, n, 2, a.smear_width,
                                   0.5 * (a.electrons - a.electron_offset)) >= 0;
    const double beta = a.electrons - a.alpha_electrons;
    // The alpha call stands outside the final test so that both occupation sets are filled even
    // when one call fails.
    const int alpha_count = spf_fermi_occupations(occ, a.orbital_energies, n, 2, a.smear_width,
                                                  a.alpha_electrons - 0.5 * a.electron_offset);
    return spf_fermi_occupations(occ + n, a.orbital_energies, n, 2, a.smear_width,
                                 beta - 0.5 * a.electron_offset) >= 0 &&
           alpha_count >= 0;
  };
  auto diagonalise = [&]() {
    // The solver gets a copy, which leaves F intact for build to save as the input matrix.
    std::copy(F, F + np, work.begin());
    eig_jacobi(work.data(), a.orbitals, a.orbital_energies, n, 0);
    if (occupy()) return true;
    std::printf("\n QM SCF, iteration %d: the orbital energies are not finite, so no smeared"
                " occupations follow from them\n",
                it);
    if (a.status) *a.status = 1;
    return false;
  };
  auto build = [&]() {
    std::copy(F, F + np, Fin.begin());
    std::fill(D, D + np, 0.0);
    for (int k = 0; k < n; ++k) {
      const double w = a.spins == 1 ? 2.0 * occ[k] : occ[k] + occ[n + k];
      if (w == 0.0) continue;
      const double* v = C + static_cast<std::size_t>(k) * n;
      for (int i = 0, at = 0; i < n; ++i) {
        const double wi = w * v[i];
        for (int j = 0; j <= i; ++j, ++at) D[at] += wi * v[j];
      }
    }
    // This energy needs the full density, so it is taken before the reference is subtracted. The
    // terms below see only the difference, which is also what remains in a.density.
    const double e1 = packed_trace(a.core, D, n);
    for (int i = 0; i < n; ++i) D[static_cast<std::size_t>(i) * (i + 3) / 2] -= a.reference[i];
    std::fill(F, F + np, 0.0);
    qm_fock_coulomb(F, D, a.coulomb, a.pattern, a.natoms, 4);
    const double e2 = packed_trace(F, D, n);
    std::fill(F3.begin(), F3.end(), 0.0);
    qm_fock_cubic_onecentre(F3.data(), D, nullptr, a.cubic, a.pattern, a.natoms);
    const double e3 = packed_trace(F3.data(), D, n);
    double g = 0.0;
    for (std::size_t k = 0; k < np; ++k) {
      // F is the derivative of the energy by D: a quadratic term with 1/2 in the energy enters F
      // with 1, a cubic term with 1/6 enters with 1/2.
      F[k] += 0.5 * F3[k] + a.core[k];
      g = std::max(g, std::fabs(Fin[k] - F[k]));
    }
    *a.energy = E0 + e1 + 0.5 * e2 + e3 / 6.0;
    return g;
  };

  int m = 0, s = -1;
  bool converged = false;
  // With max_iter = 0 this step is skipped, and the single build uses the orbitals and occupations
  // passed in.
  if (a.max_iter > 0 && !diagonalise()) return;
  for (;;) {
    const double g = build();
    if (a.print != 0) {
      std::printf(" it=%2d%c E=%15.10lf g=%12.10lf\n", it, converged ? '*' : ':', *a.energy, g);
      std::fflush(stdout);
    }
    // The flag comes from the previous pass, so this return follows a fresh build and F holds its
    // unmixed result.
    if (converged) {
      if (a.status) *a.status = 0;
      return;
    }
    converged = g <= a.tolerance;
    m = std::min(m + 1, K);
    ++s;
    if (s >= m) s = 0;
    double* fs = Fh.data() + static_cast<std::size_t>(s) * np;
    double* es = Eh.data() + static_cast<std::size_t>(s) * np;
    for (std::size_t k = 0; k < np; ++k) {
      fs[k] = F[k];
      es[k] = Fin[k] - F[k];
    }
    // The products follow slot order, not age. The mixing below reads the coefficients in the same
    // order, so a wrapped history needs no sorting.
    for (int i = 0, at = 0; i < m; ++i)
      for (int j = 0; j <= i; ++j, ++at)
        B[static_cast<std::size_t>(at)] = dot(Eh.data() + i * np, Eh.data() + j * np, np);
    diis_coefficients(B.data(), c.data(), m);
    std::fill(F, F + np, 0.0);
    for (int j = 0; j < m; ++j) {
      const double* fj = Fh.data() + static_cast<std::size_t>(j) * np;
      for (std::size_t k = 0; k < np; ++k) F[k] += c[static_cast<std::size_t>(j)] * fj[k];
    }
    ++it;
    // At the limit F already holds the mixed matrix, while the orbitals, density and energy belong
    // to the last build. Reaching the tolerance in that build still counts as success.
    if (it > a.max_iter) {
      if (a.status) *a.status = converged ? 0 : 1;
      return;
    }
    if (!diagonalise()) return;
  }
  (void)nn;
}

} // namespace talvero
