/*
 * Gives the product of the masked objective's Hessian with a direction in coefficients and
 * centroids, and uses it for a finite-difference check and a full eigenvalue spectrum. The product
 * carries each quantity together with its directional change: mask weights, normalised masked
 * rows, overlaps and Fock couplings, and finally the gradient, whose change is the result. The
 * matrix products are entered by every process, while the row-wise work and the chain rules back
 * to B and b run on the master alone. Working arrays are reused as soon as their first contents
 * are spent, so the order of the steps is binding.
 */
#include "analysis/mbf_orbitals/mbfx_masked_hessian.hpp"

#include "analysis/mbf_orbitals/mbfx_masked_objective.hpp"
#include "analysis/mbf_orbitals/mbfx_sphere_masks.hpp"
#include "analysis/mbf_orbitals/mbfx_sphere_masks.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace mbfx_masked_hessian_impl {

using i64 = std::int64_t;

// Row i of the packed triangle ends at index i(i+3)/2, which gives 0, 2, 5, 9. Zeroing these keeps
// a row's own norm or energy out of the pair terms.
void clear_packed_diagonal(double* P, int m) {
  for (int i = 0; i < m; ++i) P[i64{i} * (i + 3) / 2] = 0.0;
}

// Per-row scalars of the product: s = |u|, c = s^2, sigma = u . du.
struct RowScalars {
  double* s;
  double* c;
  double* sigma;
};

} // namespace mbfx_masked_hessian_impl

// Adds the gradient and its change for -x times the sum of squared block populations t. The change
// has two parts, from the row itself and from t, whose change is 2 sigma. A single function with B
// = D = x = 1 adds -4 to G and -4 - 8 = -12 to H, as the derivatives of -B^4 require.
void mbfx_population_penalty_hvp(double* G, double* H, const double* B, const double* D,
                                 const int* offs, int nblk, double x) {
  for (int A = 0; A < nblk; ++A) {
    const int lo = offs[A], len = offs[A + 1] - lo;
    const double t = vec_dot(B + lo, B + lo, len);
    const double sigma = vec_dot(B + lo, D + lo, len);
    vec_axpy(G + lo, B + lo, len, -4.0 * x * t);
    vec_axpy(H + lo, D + lo, len, -4.0 * x * t);
    vec_axpy(H + lo, B + lo, len, -8.0 * x * sigma);
  }
}

void mbfx_population_penalty_hvp_cols(double* G, double* H, const double* B, const double* D,
                                      const int* offs, int nblk, double x, int ncols) {
  const int n = offs[nblk];
  for (int i = 0; i < ncols; ++i) {
    const i64 r = i64{i} * n;
    mbfx_population_penalty_hvp(G + r, H + r, B + r, D + r, offs, nblk, x);
  }
}

// The mask depends on a function only through its atom, so one derivative, the switch gradient
// dotted with the centroid change, fills the entire block of row i.
void mbfx_weight_directional(double* Wd, const double* b, const double* db, const double* R,
                             const int* offs, int nblk, double a, double d, int m) {
  const int n = offs[nblk];
  for (int i = 0; i < m; ++i)
    for (int A = 0; A < nblk; ++A) {
      double w = 0.0, g[3];
      mbfx_sphere_switch_hess(&w, g, nullptr, b + 3 * i, R + 3 * A, a, d);
      const double v = g[0] * db[3 * i] + g[1] * db[3 * i + 1] + g[2] * db[3 * i + 2];
      std::fill(Wd + i64{i} * n + offs[A], Wd + i64{i} * n + offs[A + 1], v);
    }
}

// Adds the part of the centroid product that comes from the curvature of the mask: the block sum
// of GW, the derivative with respect to the weights, times the switch Hessian applied to db. The
// part from the change of GW itself is added separately by mbfx_weight_chain_centroid.
void mbfx_weight_second_chain(const double* GW, double* Hb, const double* b, const double* db,
                              const double* R, const int* offs, double a, double d, int nblk,
                              int m) {
  const int n = offs[nblk];
  for (int i = 0; i < m; ++i)
    for (int A = 0; A < nblk; ++A) {
      double w = 0.0, g[3], h[6], hd[3];
      mbfx_sphere_switch_hess(&w, g, h, b + 3 * i, R + 3 * A, a, d);
      double sum = 0.0;
      for (int mu = offs[A]; mu < offs[A + 1]; ++mu) sum += GW[i64{i} * n + mu];
      mat_vec_mult(h, db + 3 * i, hd, 3, 3, 0, 1.0, 0.0);
      for (int k = 0; k < 3; ++k) Hb[3 * i + k] += sum * hd[k];
    }
}

void mbfx_masked_objective_hvp(double* HB, double* Hb, const double* F, const double* B,
                               const double* dB, const double* b, double a, double d, double wE,
                               double wf, double ws, double wc, double wr, double wq,
                               const double* db, const double* R, const int* offs, int nblk,
                               int m) {
  using namespace mbfx_masked_hessian_impl;
  const int n = offs[nblk];
  const i64 nm = i64{n} * m, np = i64{m} * (m + 1) / 2;
  const bool master = run_state.master;
  // Without both centroid arrays the masks are held fixed: Wd is zero and Hb is not written.
  const bool centroids = Hb && db;
  // W, Wd, d, dd, T, dT, M (df/du), then S, dS (later Phi, dPhi), and the
  // row scalars s, c, sigma, X, dX.
  double* base = mem_take_doubles_master(7 * nm + 2 * np + 9 * i64{m});
  double *W = nullptr, *Wd = nullptr, *dm = nullptr, *dd = nullptr, *T = nullptr,
         *dT = nullptr, *M = nullptr, *S = nullptr, *dS = nullptr;
  RowScalars rs{nullptr, nullptr, nullptr};
  double *X = nullptr, *dX = nullptr;
  if (master) {
    W = base;
    Wd = W + nm;
    dm = Wd + nm;
    dd = dm + nm;
    T = dd + nm;
    dT = T + nm;
    M = dT + nm;
    S = M + nm;
    dS = S + np;
    rs = {dS + np, dS + np + m, dS + np + 2 * m};
    X = rs.sigma + m;
    dX = X + 3 * m;
    mbfx_centroid_weights(W, b, R, offs, nblk, m, a, d);
    if (centroids)
      mbfx_weight_directional(Wd, b, db, R, offs, nblk, a, d, m);
    else
      std::fill_n(Wd, nm, 0.0);
    for (int i = 0; i < m; ++i) {
      const i64 r = i64{i} * n;
      for (int mu = 0; mu < n; ++mu) {
        dm[r + mu] = W[r + mu] * B[r + mu];
        // Product rule for u = W*B; the second term is the movement of the mask over fixed
        // coefficients.
        dd[r + mu] = W[r + mu] * dB[r + mu] + Wd[r + mu] * B[r + mu];
      }
      rs.c[i] = vec_dot(dm + r, dm + r, n);
      rs.sigma[i] = vec_dot(dm + r, dd + r, n);
      rs.s[i] = std::sqrt(rs.c[i]);
      if (rs.c[i] > 0.0) {
        vec_scale(dm + r, n, 1.0 / rs.s[i]);
        vec_scale(dd + r, n, 1.0 / rs.s[i]);
        // Subtracting the component along the unit row makes dd the change of u/|u|, which is
        // orthogonal to that row. For u = (3, 4) and du = (1, 0), c = 25 and sigma = 3, so dd =
        // (0.2, 0) - 0.12 * (0.6, 0.8) = (0.128, -0.096).
        vec_axpy(dd + r, dm + r, n, -rs.sigma[i] / rs.c[i]);
      } else {
        std::fill_n(dd + r, n, 0.0);
      }
    }
  }
  // Overlaps and their changes.
  mat_mult(dm, dm, S, m, n, m, 1.0, 0.0, -1, 1, 0);
  mat_mult(dd, dm, dS, m, n, m, 1.0, 0.0, -1, 1, 0);
  // A packed overlap changes through both of its factors, so this second product is added to the
  // first.
  mat_mult(dm, dd, dS, m, n, m, 1.0, 1.0, -1, 1, 0);
  if (master) {
    clear_packed_diagonal(S, m);
    clear_packed_diagonal(dS, m);
  }
  // The first products into M and HB pass 0.0 and so set them; the later ones pass 1.0 and
  // accumulate. Moving another term ahead of these would lose it.
  mat_mult(dm, S, M, n, m, m, 2.0 * ws, 0.0, 1, 0, 1);
  mat_mult(dm, dS, HB, n, m, m, 2.0 * ws, 0.0, 1, 0, 1);
  mat_mult(dd, S, HB, n, m, m, 2.0 * ws, 1.0, 1, 0, 1);
  // Energies and Fock couplings.
  mat_mult(F, dm, T, n, n, m, 1.0, 0.0, 0, 1, 1);
  mat_mult(F, dd, dT, n, n, m, 1.0, 0.0, 0, 1, 1);
  // S and dS now take the Fock couplings and their changes. This is possible only because the
  // overlap terms have already been added to M and HB.
  mat_mult(dm, T, S, m, n, m, 1.0, 0.0, -1, 1, 0);
  mat_mult(dm, dT, dS, m, n, m, 1.0, 0.0, -1, 1, 0);
  mat_mult(dd, T, dS, m, n, m, 1.0, 1.0, -1, 1, 0);
  if (master) {
    vec_axpy(M, T, nm, 2.0 * wE);
    vec_axpy(HB, dT, nm, 2.0 * wE);
    clear_packed_diagonal(S, m);
    clear_packed_diagonal(dS, m);
  }
  mat_mult(T, S, M, n, m, m, 2.0 * wf, 1.0, 1, 0, 1);
  mat_mult(T, dS, HB, n, m, m, 2.0 * wf, 1.0, 1, 0, 1);
  mat_mult(dT, S, HB, n, m, m, 2.0 * wf, 1.0, 1, 0, 1);
  if (!master) return;

  // From here M holds the gradient with respect to the normalised rows and HB its change; both
  // must be complete before the normalisation chain below.
  mbfx_population_penalty_hvp_cols(M, HB, dm, dd, offs, nblk, wq, m);
  // Centroid distance term.
  for (int k = 0; k < 3 * m; ++k) {
    // Starting from minus the centroid parameter turns X into the difference between the orbital's
    // centroid and b. The factor 2.0 for dX comes from differentiating the squared coefficients.
    X[k] = -b[k];
    dX[k] = centroids ? -db[k] : 0.0;
  }
  mbfx_orbital_centroids(X, dm, dm, R, offs, nblk, 1.0, m);
  mbfx_orbital_centroids(dX, dm, dd, R, offs, nblk, 2.0, m);
  mbfx_centroid_gradient(X, M, dm, R, offs, nblk, 4.0 * wr, m);
  // The gradient contains X times the row, so its change needs both X with dd and dX with dm.
  mbfx_centroid_gradient(X, HB, dd, R, offs, nblk, 4.0 * wr, m);
  mbfx_centroid_gradient(dX, HB, dm, R, offs, nblk, 4.0 * wr, m);
  // This assigns Hb, so it has to run before the mask terms further down are added to it.
  if (centroids)
    for (int k = 0; k < 3 * m; ++k) Hb[k] = -2.0 * wr * dX[k];
  // Truncated weight and the normalisation chain (D, dD in T, dT).
  double* D = T;
  // T and dT are not read again after the Fock products and can hold the truncation vectors.
  double* dD = dT;
  for (int i = 0; i < m; ++i) {
    const i64 r = i64{i} * n;
    const double s = rs.s[i], c = rs.c[i], q = rs.c[i] > 0.0 ? rs.sigma[i] / rs.c[i] : 0.0;
    // A row whose masked part vanishes has no normalised form. Clearing its entries makes its
    // result zero and avoids dividing by s = 0.
    if (c == 0.0) {
      std::fill_n(D + r, n, 0.0);
      std::fill_n(dD + r, n, 0.0);
      std::fill_n(M + r, n, 0.0);
      std::fill_n(HB + r, n, 0.0);
      continue;
    }
    for (int mu = 0; mu < n; ++mu) {
      // Since dm = W*B/s, this is the coefficient part cut off by the mask, relative to the kept
      // norm. The term it belongs to is wc times |B - u|^2 / |u|^2.
      D[r + mu] = B[r + mu] / s - dm[r + mu];
      dD[r + mu] = dB[r + mu] / s - q * B[r + mu] / s - dd[r + mu];
    }
    vec_axpy(M + r, D + r, n, -2.0 * wc);
    vec_axpy(HB + r, dD + r, n, -2.0 * wc);
    vec_scale(M + r, n, 1.0 / s);
    vec_scale(HB + r, n, 1.0 / s);
    // The change of 1/s is -q/s, so M must already be scaled when it enters here. D and dD follow
    // the same pattern below.
    vec_axpy(HB + r, M + r, n, -q);
    // o removes the component of the gradient along the unit row, and deltao is its change. Both
    // must be taken before HB and M are modified by them.
    double o = -vec_dot(M + r, dm + r, n);
    double deltao = -(vec_dot(HB + r, dm + r, n) + vec_dot(M + r, dd + r, n));
    vec_scale(D + r, n, 1.0 / s);
    vec_scale(dD + r, n, 1.0 / s);
    vec_axpy(dD + r, D + r, n, -q);
    const double mu_i = vec_dot(D + r, B + r, n) / s;
    const double dmu =
        (vec_dot(dD + r, B + r, n) + vec_dot(D + r, dB + r, n)) / s - q * mu_i;
    // The truncation term also depends on |u| through its denominator, which adds a further
    // contribution along the unit row.
    o -= 2.0 * wc * mu_i;
    deltao -= 2.0 * wc * dmu;
    vec_axpy(HB + r, dd + r, n, o);
    vec_axpy(HB + r, dm + r, n, deltao);
    vec_axpy(M + r, dm + r, n, o);
  }
  // Dependence of the masks on the centroids (d and dd are free now).
  if (centroids) {
    // With u = W*B, the derivative with respect to a weight is B*M. M and HB must still be
    // derivatives with respect to u, so this precedes the final overwrite of HB.
    double* GW = dm;
    double* dGW = dd;
    for (i64 k = 0; k < nm; ++k) {
      GW[k] = B[k] * M[k];
      dGW[k] = dB[k] * M[k] + B[k] * HB[k];
    }
    mbfx_weight_second_chain(GW, Hb, b, db, R, offs, a, d, nblk, m);
    mbfx_weight_chain_centroid(dGW, Hb, b, R, offs, nblk, a, d, m);
  }
  // Differentiates W*M + 2 wc D, the gradient with respect to B; the last term comes from B
  // entering the truncated part directly as well as through u.
  for (i64 k = 0; k < nm; ++k) HB[k] = W[k] * HB[k] + Wd[k] * M[k] + 2.0 * wc * dD[k];
  mem(base, 0, -1);
}

// Compares the product along (G, Gb) with a central difference of gradients and returns the
// largest absolute gap, which is 0 on processes other than the master.
double mbfx_masked_hvp_fd_check(const double* F, const double* B, const double* G,
                                const double* b, const double* Gb, const double* R, double a,
                                double d, double wE, double wf, double ws, double wc, double wr,
                                double wq, const int* offs, int nblk, int m) {
  const int n = offs[nblk];
  const i64 nm = i64{n} * m, n3 = 3 * i64{m};
  const bool master = run_state.master;
  const double h = 1.0 / 65536.0;
  // HB, Hb, shifted B and b, G+, Gb+, G-, Gb-.
  double* base = mem_take_doubles_master(4 * nm + 4 * n3 + 2 * nm);
  double *HB = nullptr, *Hb = nullptr, *Bs = nullptr, *bs = nullptr, *Gp = nullptr,
         *Gbp = nullptr, *Gm = nullptr, *Gbm = nullptr;
  if (master) {
    HB = base;
    Hb = HB + nm;
    Bs = Hb + n3;
    bs = Bs + nm;
    Gp = bs + n3;
    Gbp = Gp + nm;
    Gm = Gbp + n3;
    Gbm = Gm + nm;
  }
  mbfx_masked_objective_hvp(HB, Hb, F, B, G, b, a, d, wE, wf, ws, wc, wr, wq, Gb, R, offs, nblk,
                            m);
  double f = 0.0;
  for (int sign = 1; sign >= -1; sign -= 2) {
    if (master) {
      for (i64 k = 0; k < nm; ++k) Bs[k] = B[k] + sign * h * G[k];
      for (i64 k = 0; k < n3; ++k) bs[k] = b[k] + sign * h * Gb[k];
    }
    mbfx_masked_objective(&f, sign > 0 ? Gp : Gm, sign > 0 ? Gbp : Gbm, F, Bs, bs, a, d, wE, wf,
                          ws, wc, wr, wq, R, offs, nblk, m);
  }
  double worst = 0.0;
  if (master) {
    // Differences into G+ and Gb+, their gaps from the product into G-, Gb-.
    for (i64 k = 0; k < nm; ++k) {
      // The shifts are 1/65536 to either side, so the difference is divided by 2/65536, that is
      // multiplied by 32768.
      Gp[k] = (Gp[k] - Gm[k]) * 32768.0;
      Gm[k] = Gp[k] - HB[k];
      worst = std::max(worst, std::fabs(Gm[k]));
    }
    for (i64 k = 0; k < n3; ++k) {
      Gbp[k] = (Gbp[k] - Gbm[k]) * 32768.0;
      Gbm[k] = Gbp[k] - Hb[k];
      worst = std::max(worst, std::fabs(Gbm[k]));
    }
    std::printf("G(X):\n");
    out_print_matrix(HB, n, m, 0);
    std::printf("g(X):\n");
    out_print_matrix(Hb, 3, m, 0);
    std::printf("Gn(X):\n");
    out_print_matrix(Gp, n, m, 0);
    std::printf("gn(X):\n");
    out_print_matrix(Gbp, 3, m, 0);
    std::printf("dG:\n");
    out_print_matrix(Gm, n, m, 0);
    std::printf("dg:\n");
    out_print_matrix(Gbm, 3, m, 0);
    std::printf("max=%9.2e\n", worst);
    std::fflush(stdout);
  }
  mem_give_master(base);
  return worst;
}

// Builds the Hessian column by column from products with unit directions, one for each coefficient
// and centroid component. For n = 20 and m = 5 that is 115 products and a dense matrix of 13225
// numbers, so the cost grows quickly with the system.
void mbfx_masked_hessian_spectrum(const double* F, const double* B, const double* b,
                                  const double* R, const int* offs, int nblk, double a, double d,
                                  double wE, double wf, double ws, double wc, double wr,
                                  double wq, int m) {
  const int n = offs[nblk];
  const i64 nm = i64{n} * m;
  const i64 o = nm + 3 * i64{m};
  const bool master = run_state.master;
  // Dense Hessian (later the eigenvectors), packed Hessian, eigenvalues, the
  // unit direction and the product.
  double* base = mem_take_doubles_master(o * o + o * (o + 1) / 2 + 3 * o);
  double *H = nullptr, *P = nullptr, *h = nullptr, *e = nullptr, *y = nullptr;
  if (master) {
    H = base;
    P = H + o * o;
    h = P + o * (o + 1) / 2;
    e = h + o;
    y = e + o;
    std::fill_n(e, o, 0.0);
  }
  for (i64 k = 0; k < o; ++k) {
    if (master) e[k] = 1.0;
    mbfx_masked_objective_hvp(y, master ? y + nm : nullptr, F, B, e, b, a, d, wE, wf, ws, wc,
                              wr, wq, master ? e + nm : nullptr, R, offs, nblk, m);
    if (master) {
      // Resetting the entry keeps e a unit vector for the next column.
      e[k] = 0.0;
      std::copy_n(y, o, H + k * o);
    }
  }
  if (master) {
    // Averages mirrored entries so that rounding differences between columns do not enter the
    // packed matrix. It must be filled before the eigen-solver writes its vectors over H.
    for (i64 i = 0; i < o; ++i)
      for (i64 j = 0; j <= i; ++j) P[i * (i + 1) / 2 + j] = 0.5 * (H[i + j * o] + H[j + i * o]);
    std::printf("H:\n");
    out_print_matrix(P, static_cast<int>(o), 0, 0);
  }
  eig_sym_mpi(P, H, h, static_cast<int>(o));
  if (master) {
    std::printf("h:\n");
    out_print_matrix(h, 1, static_cast<int>(o), 0);
    std::printf("Z:\n");
    out_print_matrix(H, static_cast<int>(o), static_cast<int>(o), 0);
    std::fflush(stdout);
  }
  mem_give_master(base);
}

} // namespace talvero
