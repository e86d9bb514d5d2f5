/*
 * Evaluates the Eb pair energy with its first and second derivatives in the coordinates X and the
 * variables W. The routines share for_pairs, which fixes the layout of W and supplies the switch
 * values, and each passes a callback that adds one pair's contribution. A pair depends on X
 * through X_k - X_j alone, so derivatives are formed for atom k and enter atom j with the opposite
 * sign. dm_test_eb checks the analytic results against differences of the energy and gradient
 * routines.
 */
#include "models/dm_blocks/dm_eb_term.hpp"

#include "models/dm/dm_pair_functions.hpp"
#include "models/dm/dm_pair_kernels.hpp"
#include "models/dm/dm_params.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "report/matrix_printers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Gives the number of hybrid angles at the front of W, and so the index of the first pair
// amplitude.
int count_flagged(const int* flags, int N) {
  int m = 0;
  for (int i = 0; i < N; ++i) m += flags[i] != 0;
  return m;
}

// Visits the pairs (j, k), k < j, with the index of their amplitude in W,
// whether both atoms are flagged and the pair's switch sets of the order.
template <class F>
void for_pairs(const double* X, const int* flags, const int* types, const dmdata_rec* dm, int N,
               int order, F&& f) {
  const int w = dm_value_set_width(order);
  // With flags 1, 1, 0 the pairs start at 2: pair (1,0) takes 2 to 5, (2,0) takes 6 and (2,1)
  // takes 7, so W has 8 values. The loop order is part of this layout and cannot change on its
  // own.
  int i = count_flagged(flags, N);
  for (int j = 1; j < N; ++j)
    for (int k = 0; k < j; ++k) {
      const bool both = flags[j] && flags[k];
      // Room for two sets of 10: a value, 3 first and 6 packed second derivatives at order 2.
      double sw[20];
      dm_pair_fermi_scaled(sw, X + 3 * k, X + 3 * j, dm->eb[dm_pair_index(types[j], types[k])].v,
                           both ? 2 : 1, order);
      // The second set is requested just for two flagged atoms, so a callback must test both
      // before it reads sw + w.
      f(j, k, i, both, sw, sw + w);
      i += both ? 4 : 1;
    }
}

} // namespace

void dm_eb_energy(double* E, double* gW, const double* W, const double* X, const int* flags,
                  const int* types, const dmdata_rec* dm, int N) {
  double e = 0;
  for_pairs(X, flags, types, dm, N, 0,
            [&](int j, int k, int i, bool both, const double* f1, const double* f2) {
              const double t = W[i];
              e += f1[0] * t * t;
              if (gW) gW[i] += 2 * f1[0] * t;
              if (!both) return;
              double Q;
              dm_dir_sq_value(&Q, W + i + 1, X + 3 * k, X + 3 * j);
              e += f2[0] * Q;
              // The pi vector starts one place after t; its gradient f2 dQ/dp goes to the same
              // places of gW.
              if (gW) dm_dir_sq_grad_add(f2[0], gW + i + 1, W + i + 1, X + 3 * k, X + 3 * j);
            });
  *E += e;
}

void dm_eb_grad(double* grad, const double* W, const double* X, const int* flags,
                const int* types, const dmdata_rec* dm, int N) {
  for_pairs(X, flags, types, dm, N, 1,
            [&](int j, int k, int i, bool both, const double* f1, const double* f2) {
              const double t2 = W[i] * W[i];
              double g[3];
              for (int m = 0; m < 3; ++m) g[m] = t2 * f1[1 + m];
              if (both) {
                const double* p = W + i + 1;
                double Q, gq[3];
                dm_dir_sq_value(&Q, p, X + 3 * k, X + 3 * j);
                dm_dir_sq_grad(gq, p, X + 3 * k, X + 3 * j);
                // Product rule: both the switch f2 and Q depend on the pair vector, the latter
                // through the direction u.
                for (int m = 0; m < 3; ++m) g[m] += Q * f2[1 + m] + f2[0] * gq[m];
              }
              for (int m = 0; m < 3; ++m) {
                // Equal and opposite contributions keep the sum of the gradient over the atoms
                // unchanged.
                grad[3 * k + m] += g[m];
                grad[3 * j + m] -= g[m];
              }
            });
}

void dm_eb_hess(double* Hess, double* CX, const double* W, const double* A, const double* X,
                const int* flags, const int* types, const dmdata_rec* dm, int L, int N) {
  // The wide type keeps row offsets such as (3 * k + m) * L from overflowing int.
  const long long ld = L;
  for_pairs(X, flags, types, dm, N, 2,
            [&](int j, int k, int i, bool both, const double* f1, const double* f2) {
              const double t = W[i];
              double B[6];
              for (int m = 0; m < 6; ++m) B[m] = t * t * f1[4 + m];
              for (int m = 0; m < 3; ++m) {
                // Mixed derivative of f1 t^2: one factor 2t from the amplitude, one slope of f1
                // from the coordinate.
                CX[(3 * k + m) * ld + i] += 2 * t * f1[1 + m];
                CX[(3 * j + m) * ld + i] -= 2 * t * f1[1 + m];
              }
              if (A)
                for (int c = 0; c < 3 * N; ++c) CX[c * ld + i] += f1[0] * A[c * ld + i];
              if (both) {
                const double* p = W + i + 1;
                const double* Rk = X + 3 * k;
                const double* Rj = X + 3 * j;
                // dq and M start at zero because the routines that fill them add; Q, gq and hq are
                // written outright.
                double Q, gq[3], hq[6], dq[3] = {0, 0, 0}, M[9] = {};
                dm_dir_sq_value(&Q, p, Rk, Rj);
                dm_dir_sq_grad(gq, p, Rk, Rj);
                dm_dir_sq_hess(hq, p, Rk, Rj);
                // Packed order xx, xy, yy, xz, yz, zz: entry (a, b), a >= b.
                for (int a = 0, at = 0; a < 3; ++a)
                  for (int b = 0; b <= a; ++b, ++at)
                    B[at] += Q * f2[4 + at] + f2[1 + a] * gq[b] + gq[a] * f2[1 + b] + f2[0] * hq[at];
                dm_dir_sq_grad_add(1.0, dq, p, Rk, Rj);
                dm_dir_sq_hess_add(f2[0], M, p, Rk, Rj);
                for (int m = 0; m < 3; ++m)
                  for (int n = 0; n < 3; ++n) {
                    // Row m is the coordinate and column n the component of p, so M is indexed
                    // with the coordinate first.
                    const double v = f2[1 + m] * dq[n] + M[3 * m + n];
                    CX[(3 * k + m) * ld + i + 1 + n] += v;
                    CX[(3 * j + m) * ld + i + 1 + n] -= v;
                  }
                if (A) {
                  double S[6];
                  // Q is quadratic in p, so its Hessian in p depends on the direction alone. The
                  // factor 0.5 gives the same half as for t, and S is then applied as a packed
                  // symmetric 3 x 3 matrix.
                  dm_dir_unit_hess(0.5 * f2[0], S, nullptr, Rk, Rj);
                  for (int c = 0; c < 3 * N; ++c) {
                    const double* a = A + c * ld + i + 1;
                    double* o = CX + c * ld + i + 1;
                    o[0] += S[0] * a[0] + S[1] * a[1] + S[3] * a[2];
                    o[1] += S[1] * a[0] + S[2] * a[1] + S[4] * a[2];
                    o[2] += S[3] * a[0] + S[4] * a[1] + S[5] * a[2];
                  }
                }
              }
              // Two derivatives on the same atom keep the sign of B, one on each atom flips it.
              mat_hessian_add_block_sym(Hess, B, k, k, 1.0);
              mat_hessian_add_block_sym(Hess, B, j, j, 1.0);
              mat_hessian_add_block_sym(Hess, B, k, j, -1.0);
            });
}

void dm_eb_hess_plain(double* Hess, double* CX, const double* W, const double* X,
                      const int* flags, const int* types, const dmdata_rec* dm, int L, int N) {
  // Without A, CX receives the bare mixed derivative, which is what dm_test_eb compares with its
  // differences.
  dm_eb_hess(Hess, CX, W, nullptr, X, flags, types, dm, L, N);
}

double dm_test_eb(const double* W, const double* X, const int* flags, const int* types,
                  const dmdata_rec* dm, int L, int N) {
  const int nc = 3 * N;
  const double h = 1.0 / 4096.0;
  std::vector<double> x(X, X + nc), g(nc, 0.0), H(static_cast<std::size_t>(nc) * (nc + 1) / 2, 0.0),
      CX(static_cast<std::size_t>(nc) * L, 0.0);
  // The analytic derivatives are taken once, while x still equals X. The angle columns stay zero
  // in CX and in the differences, since Eb does not use the angles.
  dm_eb_grad(g.data(), W, X, flags, types, dm, N);
  dm_eb_hess_plain(H.data(), CX.data(), W, X, flags, types, dm, L, N);
  double worst = 0;
  auto report = [&](const std::vector<double>& a, const std::vector<double>& q) {
    std::vector<double> d(a.size());
    double m = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
      d[k] = a[k] - q[k];
      m = std::max(m, std::fabs(d[k]));
    }
    const int len = static_cast<int>(a.size());
    out_print_matrix(a.data(), 1, -len, 0);
    out_print_matrix(q.data(), 1, -len, 0);
    std::printf("max=%5.0e\n", m);
    out_print_matrix(d.data(), 1, -len, 0);
    worst = std::max(worst, m);
  };
  for (int c = 0; c < nc; ++c) {
    double E[2] = {0, 0};
    std::vector<double> gs[2], ws[2];
    for (int side = 0; side < 2; ++side) {
      x[c] = X[c] + (side == 0 ? h : -h);
      gs[side].assign(nc, 0.0);
      ws[side].assign(L, 0.0);
      dm_eb_energy(&E[side], ws[side].data(), W, x.data(), flags, types, dm, N);
      dm_eb_grad(gs[side].data(), W, x.data(), flags, types, dm, N);
    }
    // Copied from X rather than stepped back, so no rounding carries over to the next coordinate.
    x[c] = X[c];
    // The factor is 1 / (2h) = 4096 / 2 = 2048.
    const double q = (E[0] - E[1]) * 2048;
    std::printf("g(%3d) = %11.8lf (%11.8lf)\n", c + 1, g[c], g[c] - q);
    worst = std::max(worst, std::fabs(g[c] - q));
    std::vector<double> row(nc), qrow(nc), urow(CX.begin() + static_cast<std::ptrdiff_t>(c) * L,
                                                 CX.begin() + static_cast<std::ptrdiff_t>(c + 1) * L),
        qu(L);
    for (int j = 0; j < nc; ++j) {
      // H stores the lower triangle, so the larger index picks the row: c = 1, j = 3 reads 3 * 4 /
      // 2 + 1 = 7.
      row[j] = H[c >= j ? static_cast<std::size_t>(c) * (c + 1) / 2 + j : static_cast<std::size_t>(j) * (j + 1) / 2 + c];
      qrow[j] = (gs[0][j] - gs[1][j]) * 2048;
    }
    for (int k = 0; k < L; ++k) qu[k] = (ws[0][k] - ws[1][k]) * 2048;
    report(row, qrow);
    std::printf("u:\n");
    report(urow, qu);
  }
  return worst;
}

} // namespace talvero
