// Atomic model Hamiltonian solution and the orbital sign convention.
#include "scf/atom/atom_core_solve.hpp"

#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "scf/atom/atom_radial_matrices.hpp"
#include "scf/atom/atom_scf.hpp"
#include "scf/atom/model_densities.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

constexpr int NB_core_solve = 2 * BAS_MAX_L + 1; // largest block count (Dirac)
constexpr int MODEL_ROOM = 8;         // model-density Gaussians

inline i64 tri_core_solve(i64 n) { return n * (n + 1) / 2; }

// Smallest eigenvalue of the overlap scaled to unit diagonal, relative to
// the largest, below which a block counts as linearly dependent: its
// orthogonaliser would amplify rounding errors beyond any use, or divide by
// zero.
constexpr double DEPENDENCE_LIMIT = 1e-12;

[[noreturn]] void dependent_block(int z, int l, double lo, double hi) {
  if (std::isfinite(lo) && std::isfinite(hi))
    std::printf("\n atom Z=%d: the basis functions of l=%d are linearly dependent "
                "(overlap eigenvalues %.3e to %.3e)\n",
                z, l, lo, hi);
  else
    std::printf("\n atom Z=%d: the overlap of the basis functions of l=%d is not a finite number"
                " (an exponent or a coefficient beyond the range of the integrals)\n", z, l);
  run_abort();
}

// Solves H C = S C e for one block of n shells: S (packed) is destroyed, H
// (packed) overwritten, W is n x n + n work; C receives the orbitals
// (orthonormal in S) and e the energies ascending. The canonical
// orthogonaliser X = D U s^(-1/2) is formed from the overlap scaled to unit
// diagonal (D = diag(S)^(-1/2)), so that the dependence test does not see
// the normalisation of the shells.
void solve_block(double* S, double* H, double* W, double* C, double* e, int n, int z, int l) {
  if (n == 0) return;
  double* d = W + static_cast<i64>(n) * n;
  for (int p = 0; p < n; ++p)
    if (!(S[tri_core_solve(p) + p] > 0.0)) dependent_block(z, l, S[tri_core_solve(p) + p], S[tri_core_solve(p) + p]);
  mat_packed_normalize(S, d, n);
  eig_jacobi(S, C, e, n, 0);
  if (!(e[0] > DEPENDENCE_LIMIT * e[n - 1]) || !std::isfinite(e[n - 1]))
    dependent_block(z, l, e[0], e[n - 1]);
  mat_scale_rows_pow(C, e, n, n, 1);                      // U s^(-1/2)
  mat_scale_columns(C, nullptr, d, n, n);                 // X = D U s^(-1/2)
  mat_mult_blocked(H, C, W, n, n, n, 1.0, 0.0, 0, 1, 1);  // W = H X
  mat_mult_blocked(C, W, H, n, n, n, 1.0, 0.0, -1, 1, 0); // H' = X^T H X
  eig_jacobi(H, C, e, n, n);                              // C = X V
}

// Model density of element z with n_c electrons removed.
int model_density(double* f, double* v, int z, int n_c) {
  const int M = scf_atom_density_gaussians(f, v, z, n_c);
  if (M < 0) run_abort();
  return M;
}

} // namespace

void scf_atom_core_solve(double* const* coef, double* const* energy, const shell_set_rec* S,
                         const ecp_atom_rec* E, int z, int rel, double zeta, double c) {
  const int lmax = S->lmax;
  if (lmax < 0) return;
  i64 total = 0;
  for (int l = 0; l <= lmax; ++l) {
    const i64 n = S->l_count[l];
    total += 2 * tri_core_solve(n) + n * n + n;
  }
  double* block = mem_take_doubles(total);
  double *Sm[NB_core_solve], *Hm[NB_core_solve], *Wm[NB_core_solve];
  double* at = block;
  for (int l = 0; l <= lmax; ++l) {
    const i64 n = S->l_count[l];
    Sm[l] = at;
    Hm[l] = at + tri_core_solve(n);
    Wm[l] = at + 2 * tri_core_solve(n);
    at += 2 * tri_core_solve(n) + n * n + n;
  }

  const int ncore = E ? E->ncore : 0;
  const double zeff = z - ncore;
  double f[MODEL_ROOM], v[MODEL_ROOM];
  const int M = model_density(f, v, z, ncore);

  if (rel != 0) {
    scf_atom_overlap_sr(Sm, S);
    scf_atom_kinetic_sr(Hm, S, c);
    scf_atom_nuclear_sr(Hm, S, zeff, zeta);
    scf_atom_density_potential_sr(Hm, S, f, v, M);
  } else {
    scf_atom_overlap(Sm, S);
    scf_atom_kinetic(Hm, S);
    scf_atom_nuclear(Hm, S, zeff, zeta);
    scf_atom_ecp_matrix(Hm, S, E);
    scf_atom_density_potential(Hm, S, f, v, M);
  }
  for (int l = 0; l <= lmax; ++l)
    solve_block(Sm[l], Hm[l], Wm[l], coef[l], energy[l], S->l_count[l], z, l);
  mem(block, 0, -1);

  int counts[BAS_MAX_L + 1];
  for (int l = 0; l <= lmax; ++l) counts[l] = S->l_count[l];
  scf_atom_fix_orbital_signs(coef, S, counts, lmax);
}

void scf_atom_core_solve_dirac(double* const* coef, double* const* energy, const shell_set_rec* S,
                               int z, double zeta, double c) {
  const int lmax = S->lmax;
  if (lmax < 0) return;
  const int nb = 2 * lmax + 1;
  i64 total = 0;
  for (int b = 0; b < nb; ++b) {
    const i64 n = S->l_count[(b + 1) / 2];
    total += 3 * tri_core_solve(n) + n * n + n;
  }
  double* block = mem_take_doubles(total);
  double *Sm[NB_core_solve], *Hm[NB_core_solve], *Km[NB_core_solve], *Wm[NB_core_solve];
  double* at = block;
  for (int b = 0; b < nb; ++b) {
    const i64 n = S->l_count[(b + 1) / 2];
    Sm[b] = at;
    Hm[b] = at + tri_core_solve(n);
    Km[b] = at + 2 * tri_core_solve(n);
    Wm[b] = at + 3 * tri_core_solve(n);
    at += 3 * tri_core_solve(n) + n * n + n;
  }

  double f[MODEL_ROOM], v[MODEL_ROOM];
  const int M = model_density(f, v, z, 0);
  scf_atom_overlap_dirac(Sm, S);
  scf_atom_kinetic_dirac(Km, S, c);
  scf_atom_nuclear_dirac(Hm, S, z, zeta);
  scf_atom_density_potential_dirac(Hm, S, f, v, M);
  for (int b = 0; b < nb; ++b) {
    const int l = (b + 1) / 2;
    const int n = S->l_count[l];
    vec_axpy(Hm[b], Km[b], tri_core_solve(n), 1.0);
    solve_block(Sm[b], Hm[b], Wm[b], coef[b], energy[b], n, z, l);
  }
  mem(block, 0, -1);
}

void scf_atom_fix_orbital_signs(double* const* coef, const shell_set_rec* S, const int* counts,
                                int ltop) {
  const int lmax = S->lmax;
  if (lmax < 0 || ltop < 0) return;
  ltop = std::min(ltop, lmax);
  i64 total = 0;
  for (int l = 0; l <= lmax; ++l) total += S->l_count[l] + (l <= ltop ? counts[l] : 0);
  double* block = mem_take_doubles(total);
  double *phi[BAS_MAX_L + 1], *ext[BAS_MAX_L + 1];
  double* at = block;
  for (int l = 0; l <= lmax; ++l) {
    phi[l] = at;
    at += S->l_count[l];
    ext[l] = at;
    if (l <= ltop) {
      vec_fill(ext[l], counts[l], 0.0);
      at += counts[l];
    }
  }
  for (int t = 0; t <= 50; ++t) {
    const double r = 0.005 * std::pow(2000.0, t / 50.0);
    scf_atom_radial_values(phi, S, r);
    for (int l = 0; l <= ltop; ++l) {
      const int n = S->l_count[l];
      for (int k = 0; k < counts[l]; ++k) {
        const double F = r * vec_dot(coef[l] + static_cast<i64>(k) * n, phi[l], n);
        if (std::fabs(F) > std::fabs(ext[l][k])) ext[l][k] = F;
      }
    }
  }
  for (int l = 0; l <= ltop; ++l) {
    const int n = S->l_count[l];
    for (int k = 0; k < counts[l]; ++k)
      if (ext[l][k] < 0.0) vec_scale(coef[l] + static_cast<i64>(k) * n, n, -1.0);
  }
  mem(block, 0, -1);
}

} // namespace talvero
