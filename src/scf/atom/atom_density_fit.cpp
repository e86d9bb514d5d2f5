// Coulomb fit of a spherical atom's density onto its s-type fit functions.
#include "scf/atom/atom_density_fit.hpp"

#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "runtime/memory_stack.hpp"
#include "scf/atom/atom_coulomb_kernels.hpp"

#include <cmath>

namespace talvero {

namespace {

constexpr int NB_density_fit = 2 * BAS_MAX_L + 1;

inline i64 tri_density_fit(i64 n) { return n * (n + 1) / 2; }

// Eigenvalues of the metric scaled to unit diagonal at or below this
// fraction of the largest belong to near-linearly dependent fit combinations
// and are left out of the inverse.
constexpr double FIT_DEPENDENCE_LIMIT = 1e-12;

// Shared body: nb blocks, block b with n_b shells, its three-index block
// filled by make_3c, orbital k of block b weighted by weight(b, k).
template <class Make3c, class Weight>
void density_fit(double* const* coef, double* out, const shell_set_rec* S,
                 const shell_set_rec* F, int nb, const int* nshell, Make3c make_3c,
                 Weight weight) {
  const int h = scf_atom_fit_count(F);
  if (h == 0) return;
  i64 total = tri_density_fit(h) + h;
  for (int b = 0; b < nb; ++b) total += (h + 1) * tri_density_fit(nshell[b]);
  double* block = mem_take_doubles(total);
  double* M = block;
  double* y = M + tri_density_fit(h);
  double *T[NB_density_fit], *D[NB_density_fit];
  double* at = y + h;
  for (int b = 0; b < nb; ++b) {
    T[b] = at;
    D[b] = at + h * tri_density_fit(nshell[b]);
    at += (h + 1) * tri_density_fit(nshell[b]);
  }

  if (nb > 0) make_3c(T);
  scf_atom_fit_metric(F, M);
  vec_fill(y, h, 0.0);

  // y_F = sum over all ordered shell pairs of D_st (phi_F | s t).
  for (int b = 0; b < nb; ++b) {
    const int n = nshell[b];
    if (n == 0) continue;
    vec_fill(D[b], tri_density_fit(n), 0.0);
    for (int k = 0; k < n; ++k) {
      const double x = weight(b, k);
      if (x == 0.0) break;
      const double* ck = coef[b] + static_cast<i64>(k) * n;
      mat_rank_update(D[b], ck, ck, n, n, 0, x, 1.0);
    }
    mat_packed_scale_diag(D[b], n, 0.5);
    mat_vec_mult(T[b], D[b], y, h, static_cast<int>(tri_density_fit(n)), -1, 2.0, 1.0);
    mat_packed_scale_diag(D[b], n, 2.0);
  }

  scf_atom_fit_metric_inverse(M, h);
  mat_vec_mult(M, y, out, h, h, 0, 1.0, 0.0);
  mem(block, 0, -1);
}

} // namespace

void scf_atom_fit_metric_inverse(double* M, int h) {
  if (h <= 0) return;
  double* block = mem_take_doubles(static_cast<i64>(h) * h + 2 * h);
  double* U = block;
  double* lambda = U + static_cast<i64>(h) * h;
  double* scale = lambda + h;
  // D U lambda^-1 U^T D over the well-conditioned eigenvectors of the metric
  // scaled to unit diagonal, D = diag(M)^(-1/2).
  mat_packed_normalize(M, scale, h);
  eig_jacobi(M, U, lambda, h, 0);
  const double keep = FIT_DEPENDENCE_LIMIT * lambda[h - 1];
  for (int k = 0; k < h; ++k)
    vec_scale(U + static_cast<i64>(k) * h, h, lambda[k] > keep ? 1.0 / std::sqrt(lambda[k]) : 0.0);
  mat_scale_columns(U, nullptr, scale, h, h);
  mat_mult_blocked(U, U, M, h, h, h, 1.0, 0.0, 1, -1, 0);
  mem(block, 0, -1);
}

void scf_atom_density_fit(double* const* coef, const double* const* occ, double* out,
                          const shell_set_rec* S, const shell_set_rec* F, int rel) {
  const int nb = S->lmax + 1;
  int nshell[NB_density_fit];
  for (int b = 0; b < nb; ++b) nshell[b] = S->l_count[b];
  density_fit(
      coef, out, S, F, nb, nshell,
      [&](double* const* T) {
        if (rel != 0)
          scf_atom_fit_3c_sr(T, S, F);
        else
          scf_atom_fit_3c(S, F, T);
      },
      [&](int b, int k) { return (2 * b + 1) * occ[b][k]; });
}

void scf_atom_density_fit_dirac(double* const* coef, const double* const* occ, double* out,
                                const shell_set_rec* S, const shell_set_rec* F) {
  const int nb = S->lmax >= 0 ? 2 * S->lmax + 1 : 0;
  int nshell[NB_density_fit];
  for (int b = 0; b < nb; ++b) nshell[b] = S->l_count[(b + 1) / 2];
  density_fit(
      coef, out, S, F, nb, nshell, [&](double* const* T) { scf_atom_fit_3c_dirac(T, S, F); },
      [&](int b, int k) {
        const int l = (b + 1) / 2;
        const int two_j1 = b == 0 ? 2 : (b % 2 == 1 ? 2 * l : 2 * l + 2);
        return 0.5 * occ[l][k] * two_j1;
      });
}

} // namespace talvero
