#include "models/nddo/two_centre_fitted.hpp"

#include "models/nddo/nddo_data_record.hpp"
#include "models/nddo_integrals/angular_blocks.hpp"
#include "models/nddo_integrals/fitted_radial.hpp"
#include "molecule/geometry_helpers.hpp"
#include "numeric/kernels/harmonic_rotations.hpp"
#include "report/matrix_printers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using Rotations = nddo_bond_rotations;

void bond_block(double* X, const double* values, int l1, int l2, int mode) {
  if (mode == NDDO_BLOCK_AXIAL) nddo_axial_block_expand(X, values, l1, l2);
  else nddo_axial_block_from_multipoles(X, values, l1, l2, l1 + l2);
}

// Copies the (l1, l2) block into the result (leading dimension ld) and, in
// the symmetric form with l1 < l2, its transpose at (l2, l1).
void place(double* result, const double* b, int ld, int l1, int l2, bool transpose_too) {
  const int n1 = 2 * l1 + 1, n2 = 2 * l2 + 1;
  for (int c = 0; c < n2; ++c)
    for (int r = 0; r < n1; ++r) {
      result[l1 * l1 + r + ld * (l2 * l2 + c)] = b[r + n1 * c];
      if (transpose_too) result[l2 * l2 + c + ld * (l1 * l1 + r)] = b[r + n1 * c];
    }
}

} // namespace

// out (n1 x n2, column-major) = P X Q^T with P (n1 x n1) and Q (n2 x n2)
// stored row by row, X column-major n1 x n2; added when add is set.
void nddo_rotate_bond_block(double* out, const double* P, const double* X, const double* Q,
                            int n1, int n2, bool add) {
  double T[49];
  // T = X Q^T: T(a, mu2) = sum_nu X(a, nu) Q(mu2, nu)
  for (int m2 = 0; m2 < n2; ++m2)
    for (int a = 0; a < n1; ++a) {
      double s = 0.0;
      for (int nu = 0; nu < n2; ++nu) s += X[a + n1 * nu] * Q[m2 * n2 + nu];
      T[a + n1 * m2] = s;
    }
  for (int m2 = 0; m2 < n2; ++m2)
    for (int m1 = 0; m1 < n1; ++m1) {
      double s = 0.0;
      for (int a = 0; a < n1; ++a) s += P[m1 * n1 + a] * T[a + n1 * m2];
      double& o = out[m1 + n1 * m2];
      o = add ? o + s : s;
    }
}

nddo_bond_rotations::nddo_bond_rotations(const double* r, int lmax, int deriv) {
  double frame[90];
  mol_unit_vector_derivs(frame, r, deriv);
  double* at = store;
  for (int l = 0; l <= kLmax; ++l) {
    D[l] = at;
    at += 4 * (2 * l + 1) * (2 * l + 1);
  }
  spf_harmonic_tables(D, frame, lmax, deriv);
}

int nddo_two_centre_block_count(int la, int lb, int mode) {
  int n = 0;
  for (int l2 = 0; l2 <= lb; ++l2)
    for (int l1 = 0; l1 <= (mode == NDDO_BLOCK_MULTIPOLE_SYM ? l2 : la); ++l1)
      n += std::min(l1, l2) + 1;
  return n;
}

namespace {

// A pair of s shells (every pair of hydrogen-like atoms): the bond frame and
// its rotation matrices (1 for l = 0 in every orientation) cost far more
// than the one radial record, so the element is taken directly; the bits are
// those of the general path.
int s_shell_pair_block(double* block, const double* A, const double* B,
                       const nddo_fit_term_rec* terms, int mode, int deriv) {
  const double r[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
  const double R = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  double f = 0.0, df = 0.0, X = 0.0, Xd = 0.0;
  nddo_radial_fit_eval(&f, deriv ? &df : nullptr, terms, R);
  bond_block(&X, &f, 0, 0, mode);
  if (!deriv) {
    // The rotation's product sums start from zero, which turns -0 into +0.
    block[0] = 0.0 + X;
    return 1;
  }
  // Only the distance moves: f'(R) r_c / R (the rotation's derivatives vanish).
  bond_block(&Xd, &df, 0, 0, mode);
  for (int c = 0; c < 3; ++c)
    block[c] = 0.0 + (0.0 + Xd) * r[c] / R;
  return 1;
}

} // namespace

int nddo_two_centre_block_fitted(double* block, const double* A, const double* B,
                                 const nddo_fit_term_rec* terms, int la, int lb, int mode,
                                 int deriv) {
  if (la == 0 && lb == 0) return s_shell_pair_block(block, A, B, terms, mode, deriv);
  return nddo_two_centre_block_general(block, A, B, terms, la, lb, mode, deriv);
}

int nddo_two_centre_block_general(double* block, const double* A, const double* B,
                                  const nddo_fit_term_rec* terms, int la, int lb, int mode,
                                  int deriv) {
  if (la < 0 || lb < 0) return 0;
  const double r[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
  const double R = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  const Rotations rot(r, std::max(la, lb), deriv ? 1 : 0);
  const int ld = (la + 1) * (la + 1), size = ld * (lb + 1) * (lb + 1);
  double f[4], df[4], X[49], Xd[49], b[49];
  int used = 0;
  for (int l2 = 0; l2 <= lb; ++l2)
    for (int l1 = 0; l1 <= (mode == NDDO_BLOCK_MULTIPOLE_SYM ? l2 : la); ++l1) {
      const int k = std::min(l1, l2) + 1, n1 = 2 * l1 + 1, n2 = 2 * l2 + 1;
      for (int i = 0; i < k; ++i)
        nddo_radial_fit_eval(&f[i], deriv ? &df[i] : nullptr, &terms[used + i], R);
      used += k;
      bond_block(X, f, l1, l2, mode);
      const bool tr = mode == NDDO_BLOCK_MULTIPOLE_SYM && l1 < l2;
      if (!deriv) {
        nddo_rotate_bond_block(b, rot.get(l1, 0), X, rot.get(l2, 0), n1, n2, false);
        place(block, b, ld, l1, l2, tr);
        continue;
      }
      bond_block(Xd, df, l1, l2, mode);
      for (int c = 0; c < 3; ++c) {
        nddo_rotate_bond_block(b, rot.get(l1, c + 1), X, rot.get(l2, 0), n1, n2, false);
        nddo_rotate_bond_block(b, rot.get(l1, 0), X, rot.get(l2, c + 1), n1, n2, true);
        double t[49];
        nddo_rotate_bond_block(t, rot.get(l1, 0), Xd, rot.get(l2, 0), n1, n2, false);
        for (int e = 0; e < n1 * n2; ++e) b[e] += t[e] * r[c] / R;
        place(block + c * size, b, ld, l1, l2, tr);
      }
    }
  return used;
}

int nddo_two_centre_block_simple(double* block, const double* A, const double* B,
                                 const nddo_fit_term_rec* terms, int la, int lb, int mode) {
  return nddo_two_centre_block_fitted(block, A, B, terms, la, lb, mode, 0);
}

double nddo_two_centre_block_test(const double* A, const double* B,
                                  const nddo_fit_term_rec* terms, int la, int lb, int mode) {
  const int nr = (la + 1) * (la + 1), nc = (lb + 1) * (lb + 1), n = nr * nc;
  double d[3 * 256], p[256], m[256], fd[256];
  nddo_two_centre_block_fitted(d, A, B, terms, la, lb, mode, 1);
  double worst = 0.0;
  for (int c = 0; c < 3; ++c) {
    double Ap[3] = {A[0], A[1], A[2]}, Am[3] = {A[0], A[1], A[2]};
    Ap[c] += 1e-4;
    Am[c] -= 1e-4;
    nddo_two_centre_block_simple(p, Ap, B, terms, la, lb, mode);
    nddo_two_centre_block_simple(m, Am, B, terms, la, lb, mode);
    for (int e = 0; e < n; ++e) {
      fd[e] = (p[e] - m[e]) * 5000.0;
      worst = std::max(worst, std::fabs(fd[e] - d[c * n + e]));
    }
    std::printf("F%c:\n", "xyz"[c]);
    out_print_matrix(d + c * n, nr, nc, 0);
    std::printf("F%c':\n", "xyz"[c]);
    out_print_matrix(fd, nr, nc, 0);
  }
  std::fflush(stdout);
  return worst;
}

} // namespace talvero
