/*
 * Fits bond amplitudes pair by pair in closed form against the residual density blocks of the
 * atoms. dm_bond_amp_update builds those blocks from the parameter vector and the density blocks
 * stored behind it, then hands them to dm_bond_amp_sweep. The sweep takes each pair's own
 * contribution out of the two atoms' residuals and calls the solver for s-s, s-p or p-p pairs. All
 * updates start from the same old parameters, so the order of pairs does not affect the result.
 * Separate routines rebuild the parameters from pair moments and settle the signs of amplitudes
 * and pi directions.
 */
#include "models/dm_blocks/dm_bond_amp_fit.hpp"
#include "models/dm_blocks/dm_density_blocks.hpp"
#include "models/dm_blocks/dm_hybrid_angles.hpp"
#include "models/dm_pair/dm_block_square.hpp"
#include "models/dm_pair/dm_blocks.hpp"
#include "models/dm_pair/dm_blocks_ph.hpp"
#include "models/dm/dm_atoms.hpp"

#include "numeric/linear_algebra/jacobi.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Reads a packed lower triangle with the indices in either order.
double sym4(const double* X, int i, int j) {
  return i >= j ? X[i * (i + 1) / 2 + j] : X[j * (j + 1) / 2 + i];
}
// h^T X h for packed 4 x 4 X.
double quad4(const double* X, const double* h) {
  double s = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) s += h[i] * sym4(X, i, j) * h[j];
  return s;
}
void add_outer4(double* X, const double* h, double s) {
  for (int i = 0, at = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j, ++at) X[at] += s * h[i] * h[j];
}
// In (s, z, x, y) order. For a unit vector u the hybrid has length 1, which the amplitude formulas
// rely on; theta = pi/3 gives an s weight of 0.25 and a p weight of 0.75.
void hybrid(double* h, double theta, const double* u) {
  const double c = std::cos(theta), s = std::sin(theta);
  h[0] = c, h[1] = s * u[0], h[2] = s * u[1], h[3] = s * u[2];
}
// Must count pairs as the sweep steps through them: flags {1, 1, 0} give 4 + 1 + 1 = 6 parameters.
int bond_param_count(const int* L, int n) {
  int m = 0;
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) m += L[i] && L[j] ? 4 : 1;
  return m;
}
// The fitted quantity is tau = t^2, so a negative optimum is replaced by the nearest allowed
// value, 0.
double amplitude(double tau) { return tau > 0 ? std::sqrt(tau) : 0.0; }
double weight_sum(double a, double b, double c) {
  const double s = a + b + c;
  // Written as a negated comparison so that a NaN sum also aborts, as do zero and negative sums.
  if (!(s > 0)) {
    std::printf("dm: bond amplitude fit of a pair without weight (%g)\n", s);
    run_abort();
  }
  return s;
}

// Turns a to agree with r about the bond direction u.
void align_direction(double* a, const double* r, const double* u) {
  const double au = a[0] * u[0] + a[1] * u[1] + a[2] * u[2];
  const double ru = r[0] * u[0] + r[1] * u[1] + r[2] * u[2];
  const double d = r[0] * a[0] + r[1] * a[1] + r[2] * a[2] - ru * au, l = ru * au;
  if (l * d < 0)
    for (int k = 0; k < 3; ++k) a[k] -= 2 * au * u[k];
  if (d < 0)
    for (int k = 0; k < 3; ++k) a[k] = -a[k];
}

} // namespace

// Setting the derivative in tau to zero gives this weighted mean of T, -Rj and -Ri. With T = 1, w
// = 1, both atom weights 0.5 and both residuals -0.5, tau = 1.5 / 2 = 0.75.
void dm_amp_ss(double* t, double T, double w, double Rj, double Ri, double uj, double ui) {
  *t = amplitude((w * T - uj * Rj - ui * Ri) / weight_sum(w, uj, ui));
}

// For a unit hybrid, |Rp + tau h h^T|^2 depends on tau as tau^2 + 2 tau h^T Rp h, so the p-atom
// enters through the single number quad4(Rp, h).
void dm_amp_sp(double* t, double T, double w, double Rs, const double* Rp, const double* h,
               double us, double up) {
  *t = amplitude((w * T - us * Rs - up * quad4(Rp, h)) / weight_sum(w, us, up));
}

void dm_amp_pp(double* q, const double* T, const double* w, const double* Rj, const double* Ri,
               const double* hj, const double* hi, const double* uhat, double uj, double ui) {
  const double tau =
      (w[0] * T[0] - uj * quad4(Rj, hj) - ui * quad4(Ri, hi)) / weight_sum(w[0], uj, ui);
  // Pi direction from the p-p parts of the two residuals projected off the
  // bond; the bond direction itself is pushed below the spectrum by -4.
  const double U = uj + ui;
  // U is a divisor below, and a positive w[0] would let two zero atom weights pass weight_sum.
  if (!(U > 0)) {
    std::printf("dm: pi vector fit of a pair whose atoms both have weight 0\n");
    run_abort();
  }
  // The index shift by 1 in Nm leaves out the s function; P projects onto the plane across the
  // bond.
  double Nm[3][3], P[3][3], M[6];
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      Nm[a][b] = uj * sym4(Rj, a + 1, b + 1) + ui * sym4(Ri, a + 1, b + 1);
      P[a][b] = (a == b ? 1.0 : 0.0) - uhat[a] * uhat[b];
    }
  for (int a = 0, at = 0; a < 3; ++a)
    for (int b = 0; b <= a; ++b, ++at) {
      double s = 0;
      for (int c = 0; c < 3; ++c)
        for (int d = 0; d < 3; ++d) s += P[a][c] * Nm[c][d] * P[d][b];
      M[at] = s - 4 * uhat[a] * uhat[b];
    }
  double V[9], mu[3];
  // The code below takes mu[1] and mu[2] as the lower and upper eigenvalue across the bond and row
  // 1 of V as the lower one's vector, so it needs ascending order and both values above the -4 of
  // the bond direction.
  eig_jacobi(M, V, mu, 3, 0);
  const double* v = V + 3;
  // With strengths p along v and q along the other perpendicular, the cases below minimise w1 (p +
  // q - Tpi)^2 + w2 (p - q) + U (p^2 + q^2) + 2 (mu[1] p + mu[2] q) for p >= q >= 0. W < 0 means p
  // = q, and a then has no part across the bond.
  const double Tpi = T[1], w1 = w[1], w2 = w[2], W = mu[2] - mu[1] - w2;
  double a[3] = {0, 0, 0};
  if (W < 0) {
    const double s2 = (Tpi * w1 - 0.5 * (mu[1] + mu[2])) / (2 * w1 + U);
    if (s2 > 0)
      for (int k = 0; k < 3; ++k) a[k] = std::sqrt(s2) * uhat[k];
  } else {
    // Here q = s2 and p = s2 + Z. For w1 = U = Tpi = 1, w2 = 0, mu[1] = -0.8 and mu[2] = -0.5, Z =
    // 0.3 and s2 = (0.7 + 0.8 - 0.3) / 3 = 0.4, so p = 0.7.
    const double Z = W / U;
    const double s2 = ((Tpi - Z) * w1 - 0.5 * w2 - mu[1] - W) / (2 * w1 + U);
    if (s2 > 0) {
      for (int k = 0; k < 3; ++k) a[k] = std::sqrt(s2) * uhat[k] + std::sqrt(Z) * v[k];
    } else {
      // A non-positive q is held at 0 and p is fitted again alone, which leaves a purely across
      // the bond.
      const double r2 = (Tpi * w1 - 0.5 * w2 - mu[1]) / (U + w1);
      if (r2 > 0)
        for (int k = 0; k < 3; ++k) a[k] = std::sqrt(r2) * v[k];
    }
  }
  q[0] = amplitude(tau);
  std::copy(a, a + 3, q + 1);
}

void dm_bond_amp_sweep(const double* Hr, double* t, const double* theta, const double* T,
                       const double* R, const double* u, const double* w, const int* L, int n) {
  // off locates each atom's block in Hr; pidx gives a p-atom's place among the angles, which exist
  // for p-atoms only.
  std::vector<int> off(n + 1, 0), pidx(n, -1);
  for (int a = 0, p = 0; a < n; ++a) {
    off[a + 1] = off[a] + (L[a] ? 10 : 1);
    if (L[a]) pidx[a] = p++;
  }
  // Every pair sees the residuals of the same, unchanged parameters.
  const std::vector<double> t0(t, t + bond_param_count(L, n));
  // Three cursors are needed because a p-p pair takes 4 parameters, 2 targets and 3 weights, while
  // other pairs take one of each.
  int k = 0, kt = 0, kw = 0;
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      const double* q = t0.data() + k;
      const double t2 = q[0] * q[0];
      if (!L[i] && !L[j]) {
        dm_amp_ss(t + k, T[kt], w[kw], Hr[off[j]] - t2, Hr[off[i]] - t2, u[j], u[i]);
        k += 1, kt += 1, kw += 1;
        continue;
      }
      if (L[i] != L[j]) {
        // The direction runs from the p-atom to the s-atom whichever has the higher index, so the
        // hybrid points at its partner.
        const int p = L[i] ? i : j, s = L[i] ? j : i;
        double up[3], h[4], Rp[10];
        dm_bond_unit_zxy(up, R + 3 * p, R + 3 * s);
        hybrid(h, theta[pidx[p]], up);
        std::copy(Hr + off[p], Hr + off[p] + 10, Rp);
        add_outer4(Rp, h, -t2);
        dm_amp_sp(t + k, T[kt], w[kw], Hr[off[s]] - t2, Rp, h, u[s], u[p]);
        k += 1, kt += 1, kw += 1;
        continue;
      }
      double uji[3], uij[3], hj[4], hi[4], Rj[10], Ri[10];
      dm_bond_unit_zxy(uji, R + 3 * j, R + 3 * i);
      // The two hybrids of a p-p pair point at each other, hence the opposite directions.
      for (int m = 0; m < 3; ++m) uij[m] = -uji[m];
      hybrid(hj, theta[pidx[j]], uji);
      hybrid(hi, theta[pidx[i]], uij);
      std::copy(Hr + off[j], Hr + off[j] + 10, Rj);
      std::copy(Hr + off[i], Hr + off[i] + 10, Ri);
      double pi[10] = {};
      dm_pi_part_add(pi, q + 1, uji);
      add_outer4(Rj, hj, -t2);
      add_outer4(Ri, hi, -t2);
      // The same pi block is taken from both atoms, while the sigma parts differ because each atom
      // has its own hybrid.
      for (int e = 0; e < 10; ++e) Rj[e] -= pi[e], Ri[e] -= pi[e];
      dm_amp_pp(t + k, T + kt, w + kw, Rj, Ri, hj, hi, uji, u[j], u[i]);
      k += 4, kt += 2, kw += 3;
    }
}

void dm_bond_amp_update(double* p, const double* T, const double* n_el, const double* R,
                        const double* u, const double* w, const int* L, int n, int mode) {
  int np = 0;
  for (int a = 0; a < n; ++a) np += L[a] != 0;
  const int nb = bond_param_count(L, n), lb = dm_block_vector_length(L, n);
  MemDoubles H(lb);
  double* Hr = H.data();
  // The atom blocks come first and the block square of D is added to them. The sweep then changes
  // only the bond parameters; the angles and D stay as they were.
  dm_blocks(Hr, p, R, L, n);
  dm_block_square(Hr, p + np + nb, n_el, L, n, mode);
  dm_bond_amp_sweep(Hr, p + np, p, T, R, u, w, L, n);
}

void dm_params_convert(double* p, const double* m, const double* R, const int* L, int n,
                       int mode) {
  int np = 0;
  for (int a = 0; a < n; ++a) np += L[a] != 0;
  const int len = dm_pair_count(n, np, mode), lb = dm_block_vector_length(L, n);
  MemDoubles B(lb), y(len);
  // The new values are collected in y because the refinement still reads the old p; only the first
  // len entries are copied back.
  std::copy(p, p + len, y.data());
  if (mode == 0) {
    dm_blocks(B.data(), p, R, L, n);
    dm_coord_refine_ah(B.data(), y.data(), p, m, R, L, n);
  } else {
    dm_blocks_ph(B.data(), p, R, L, n);
    dm_coord_refine_ph(B.data(), y.data(), p, m, R, L, n);
  }
  std::copy(y.data(), y.data() + len, p);
}

void dm_bond_params_canonical(double* t, const double* ref, const double* R, const int* L, int n) {
  int k = 0;
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      // The sign of an amplitude can be dropped because the fit uses it only as t^2. Without ref
      // the pi directions stay unchanged.
      t[k] = std::fabs(t[k]);
      if (L[i] && L[j]) {
        if (ref) {
          double uji[3];
          dm_bond_unit_zxy(uji, R + 3 * j, R + 3 * i);
          align_direction(t + k + 1, ref + k + 1, uji);
        }
        k += 4;
      } else {
        k += 1;
      }
    }
}

} // namespace talvero
