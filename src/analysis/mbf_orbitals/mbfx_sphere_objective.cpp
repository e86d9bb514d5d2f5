// Sphere-masked orbital objective, its gradient (reverse pass through the
// normalisation, the leakage, the masks and their centres) and its
// Hessian-vector product (the same pass differentiated forward along D),
// with the developer checks against central differences.
#include "analysis/mbf_orbitals/mbfx_sphere_objective.hpp"

#include "analysis/mbf_fock/mbfx_block_helpers.hpp"
#include "analysis/mbf_orbitals/mbfx_sphere_masks.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Evaluates, for n masked and normalised orbital columns V, a weighted sum of the trace of V^T F
// V, the squared off-diagonal elements of V^T F V and V^T V, and the squared part cut off by the
// masks. A forward pass fills the work arrays column by column, matrix products couple the
// columns, and a reverse pass yields the gradient; the Hessian-vector product carries a tangent
// beside each quantity. Column work is done only where the work arrays exist, while the matrix
// products are called by the other processes too, so guards and early returns must leave those
// calls in the same order everywhere.
struct SphobjWeights {
  double lt, lF, lS, lZ;
};

// Each pair counts once and the diagonal is passed over: for n = 3 the sum takes entries 1, 3 and
// 4 of the six packed ones.
double sphobj_packed_offdiag_sumsq(const double* P, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) s += P[i64{i} * (i + 1) / 2 + j] * P[i64{i} * (i + 1) / 2 + j];
  return s;
}

// y = A r over the 3 rows of a 3 x m array; r += B^T y.
void sphobj_rows3(double* y, const double* A, const double* r, int m) {
  // Row k starts at k m, as in the derivative columns of the mask. This contracts a vector over
  // the functions to the centre's three coordinates; the transpose below spreads it back.
  for (int k = 0; k < 3; ++k) y[k] = vec_dot(A + i64{k} * m, r, m);
}
void sphobj_add_rows3_t(double* r, const double* B, const double* y, int m) {
  for (int k = 0; k < 3; ++k)
    for (int u = 0; u < m; ++u) r[u] += B[i64{k} * m + u] * y[k];
}

// The effective column: x with its pivot entry from the normalisation.
// Returns false when the other entries leave no room for it (the pivot is
// then 0).
bool sphobj_pivot_column(double* xp, const double* x, int m, const int* pivots, int j) {
  std::memcpy(xp, x, sizeof(double) * m);
  if (!pivots) return true;
  // The pivot value found in x is ignored. If the only other nonzero entry is 0.6, t = 1 - 0.36 =
  // 0.64 and the pivot becomes 0.8; the root is taken as positive.
  const int p = pivots[j];
  xp[p] = 0.0;
  const double t = 1.0 - vec_dot(xp, xp, m);
  xp[p] = t > 0.0 ? std::sqrt(t) : 0.0;
  return t > 0.0;
}

// Master's per-column data of the objective and its gradient.
struct SphobjWork {
  int m = 0, n = 0;
  double *base = nullptr, *xp = nullptr, *om = nullptr, *A = nullptr, *B = nullptr, *u = nullptr,
         *z = nullptr, *nu = nullptr, *V = nullptr, *Q = nullptr, *R = nullptr, *PF = nullptr,
         *PS = nullptr, *r = nullptr;
  SphobjWork(int m_, int n_) : m(m_), n(n_) {
    const i64 mn = i64{m} * n, np = i64{n} * (n + 1) / 2;
    // 13 m n covers xp, om, u, z, V, Q and R once and A and B three times each; the slices below
    // must add up to the size taken here.
    base = mem_take_doubles_master(13 * mn + n + 2 * np + 4 * i64{m});
    if (!base) return;
    xp = base;
    om = xp + mn;
    A = om + mn;
    B = A + 3 * mn;
    u = B + 3 * mn;
    z = u + mn;
    V = z + mn;
    Q = V + mn;
    R = Q + mn;
    nu = R + mn;
    PF = nu + n;
    PS = PF + np;
    r = PS + np;
  }
  ~SphobjWork() { mem_give_master(base); }
  SphobjWork(const SphobjWork&) = delete;
  SphobjWork& operator=(const SphobjWork&) = delete;
};

// Steps shared by value and gradient: columns, products, objective, R.
// Master: returns the fault count; f receives the value.
int sphobj_forward(SphobjWork& w, double* f, const double* F, const double* X, double* centres,
                   const double* xyz, const int* offs, const int* pivots, int nblk, double a,
                   double b, const SphobjWeights& k) {
  const int m = w.m, n = w.n;
  const i64 mn = i64{m} * n;
  int faults = 0;
  if (w.base) {
    for (int j = 0; j < n; ++j) {
      const i64 o = i64{j} * m;
      // Faults count pivots without room and columns whose masked norm is zero or not finite, so
      // one column can add two.
      if (!sphobj_pivot_column(w.xp + o, X + o, m, pivots, j)) ++faults;
      // The masks are built from xp, not X, so they see the normalised pivot. A and B hold three
      // columns per orbital, hence the offset 3 o. A centre that is passed is updated in place and
      // becomes the starting point of the next call with the same array.
      mbfx_orbital_sphere_mask(w.om + o, w.A + 3 * o, w.B + 3 * o, nullptr, nullptr, nullptr, a,
                               b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, w.xp + o,
                               centres ? centres + 3 * j : nullptr, xyz, offs, nblk, 0);
      for (int u = 0; u < m; ++u) w.u[o + u] = w.xp[o + u] * w.om[o + u];
      const double uu = vec_dot(w.u + o, w.u + o, m);
      // A vanishing masked orbital has no direction: it enters with weight 0.
      const double nu = uu > 0.0 && std::isfinite(uu) ? 1.0 / std::sqrt(uu) : 0.0;
      if (nu == 0.0) ++faults;
      w.nu[j] = nu;
      for (int u = 0; u < m; ++u) {
        w.V[o + u] = nu * w.u[o + u];
        // The part cut off is measured relative to the norm of the part kept. For xp = (0.8, 0.6)
        // with masks 1 and 0, nu = 1.25, V = (1, 0) and z = (0, 0.75).
        w.z[o + u] = nu * (w.xp[o + u] - w.u[o + u]);
      }
    }
  }
  // Q = F V, then PF = V^T F V and PS = V^T V in packed form. The calls stand outside the guard
  // because processes without work arrays make them as well.
  mat_mult(F, w.V, w.Q, m, m, n, 1.0, 0.0, 0, 1, 1);
  mat_mult(w.V, w.Q, w.PF, n, m, n, 1.0, 0.0, -1, 1, 0);
  mat_mult(w.V, w.V, w.PS, n, m, n, 1.0, 0.0, -1, 1, 0);
  if (w.base) {
    double tr = 0.0;
    // The trace has to be read before the diagonal is cleared; i (i + 3)/2 runs through the packed
    // diagonal 0, 2, 5. Once cleared, PF and PS hold just the couplings that the gradient products
    // need.
    for (int i = 0; i < n; ++i) tr += w.PF[i64{i} * (i + 3) / 2];
    mbfx_zero_packed_diagonal(w.PF, n);
    mbfx_zero_packed_diagonal(w.PS, n);
    *f = k.lt * tr + 0.5 * k.lF * sphobj_packed_offdiag_sumsq(w.PF, n) +
         0.5 * k.lS * sphobj_packed_offdiag_sumsq(w.PS, n) + 0.5 * k.lZ * vec_dot(w.z, w.z, mn);
  }
  return faults;
}

int sphobj_value_gradient(double* f, double* G, double* h, const double* F, const double* X,
                          double* centres, const double* xyz, const int* offs, const int* pivots,
                          int m, int n, int nblk, double a, double b, const SphobjWeights& k) {
  // With no rows or columns the value is zero on the master, and G and h are left unwritten.
  if (n < 1 || m < 1) {
    if (run_state.master && f) *f = 0.0;
    return 0;
  }
  SphobjWork w(m, n);
  const i64 mn = i64{m} * n;
  const int faults =
      sphobj_forward(w, f, F, X, centres, xyz, offs, pivots, nblk, a, b, k);
  // R collects the gradient with respect to V. The 2 from each square cancels the 0.5 of its
  // penalty, and 2 Q is the derivative of the trace only for a symmetric F.
  if (w.base)
    for (i64 p = 0; p < mn; ++p) w.R[p] = 2.0 * k.lt * w.Q[p];
  mat_mult(w.Q, w.PF, w.R, m, n, n, k.lF, 1.0, 1, 0, 1);
  mat_mult(w.V, w.PS, w.R, m, n, n, k.lS, 1.0, 1, 0, 1);
  if (!w.base) return 0;
  for (int j = 0; j < n; ++j) {
    const i64 o = i64{j} * m;
    double* r = G + o;
    const double* u = w.u + o;
    const double* z = w.z + o;
    const double nu = w.nu[j];
    std::memcpy(r, w.R + o, sizeof(double) * m);
    const double t = vec_dot(u, r, m);
    // Chain through V = nu u with nu = 1/|u|: the second term comes from d nu = -nu^3 u.du and
    // removes the part of R along u.
    for (int q = 0; q < m; ++q) r[q] = nu * r[q] - nu * nu * nu * t * u[q];
    const double zeta = vec_dot(z, z, m);
    // u enters z = nu (xp - u) directly and through nu, which gives the two terms. The direct
    // dependence of z on xp is added further down, after the mask multiplication, because it does
    // not pass through the mask.
    for (int q = 0; q < m; ++q) r[q] -= k.lZ * nu * z[q] + k.lZ * zeta * nu * nu * u[q];
    double y[3];
    // Taken while r is still the derivative with respect to u, which makes y the derivative with
    // respect to the centre. Multiplying by the mask first would count the mask twice in y.
    sphobj_rows3(y, w.A + 3 * o, r, m);
    for (int q = 0; q < m; ++q) r[q] *= w.om[o + q];
    sphobj_add_rows3_t(r, w.B + 3 * o, y, m);
    for (int q = 0; q < m; ++q) r[q] += k.lZ * nu * z[q];
    if (pivots) {
      const int p = pivots[j];
      const double* xp = w.xp + o;
      // The pivot follows the other entries with d xp_p/d x_q = -xp_q/xp_p, so its derivative is
      // folded into theirs. The slope does not exist for a zero pivot, and the fold is skipped.
      // Either way the pivot's own gradient entry ends as zero.
      if (xp[p] != 0.0) {
        const double g = r[p] / xp[p];
        for (int q = 0; q < m; ++q) r[q] -= g * xp[q];
      }
      r[p] = 0.0;
    }
  }
  // The diagonal estimate is the constant lS for each entry; no curvature is computed for it.
  if (h)
    for (i64 p = 0; p < mn; ++p) h[p] = k.lS;
  return faults;
}

// Extra per-column data of the Hessian-vector product (master).
struct SphobjTangents {
  int m = 0, n = 0;
  double *base = nullptr, *dp = nullptr, *omd = nullptr, *Ad = nullptr, *Bd = nullptr,
         *ud = nullptr, *zd = nullptr, *nud = nullptr, *Vd = nullptr, *Qd = nullptr, *Rd = nullptr,
         *PFd = nullptr, *PSd = nullptr, *T = nullptr, *rd = nullptr;
  SphobjTangents(int m_, int n_) : m(m_), n(n_) {
    const i64 mn = i64{m} * n, np = i64{n} * (n + 1) / 2;
    base = mem_take_doubles_master(13 * mn + n + 2 * np + 44 * i64{m});
    if (!base) return;
    dp = base;
    omd = dp + mn;
    Ad = omd + mn;
    Bd = Ad + 3 * mn;
    ud = Bd + 3 * mn;
    zd = ud + mn;
    Vd = zd + mn;
    Qd = Vd + mn;
    Rd = Qd + mn;
    nud = Rd + mn;
    PFd = nud + n;
    PSd = PFd + np;
    T = PSd + np;   // T1 .. T8 of one column, 40 m
    rd = T + 40 * i64{m};
  }
  ~SphobjTangents() { mem_give_master(base); }
  SphobjTangents(const SphobjTangents&) = delete;
  SphobjTangents& operator=(const SphobjTangents&) = delete;
};

// Columns with their tangents along D (master).
int sphobj_tangent_columns(SphobjWork& w, SphobjTangents& t, const double* X, const double* D,
                           double* centres, const double* xyz, const int* offs,
                           const int* pivots, int nblk, double a, double b) {
  const int m = w.m, n = w.n;
  int faults = 0;
  double* T1 = t.T;
  double* T2 = T1 + 3 * i64{m};
  double* T3 = T2 + 3 * i64{m};
  double* T4 = T3 + 9 * i64{m};
  double* T5 = T4 + 3 * i64{m};
  double* T6 = T5 + m;
  double* T7 = T6 + 3 * i64{m};
  double* T8 = T7 + 9 * i64{m};
  for (int j = 0; j < n; ++j) {
    const i64 o = i64{j} * m;
    double* xp = w.xp + o;
    double* dp = t.dp + o;
    if (!sphobj_pivot_column(xp, X + o, m, pivots, j)) ++faults;
    std::memcpy(dp, D + o, sizeof(double) * m);
    if (pivots) {
      const int p = pivots[j];
      // Differentiating xp.xp = 1 gives xp.dp = 0, which fixes the pivot's tangent. Clearing the
      // entry first keeps it out of the sum, so the value of D at the pivot has no effect.
      dp[p] = 0.0;
      const double s = vec_dot(xp, dp, m);
      dp[p] = xp[p] != 0.0 ? -s / xp[p] : 0.0;
    }
    double* om = w.om + o;
    double* A = w.A + 3 * o;
    double* B = w.B + 3 * o;
    // The local numbers differ from the parameter names: T1, T2 and T3 receive G2, dXs2 and H,
    // while T4 to T8 receive T2, F2, A2, DJ and U2.
    mbfx_orbital_sphere_mask(om, A, B, T1, T2, T3, a, b, T4, T5, T6, T7, T8, nullptr, xp,
                             centres ? centres + 3 * j : nullptr, xyz, offs, nblk, 0);
    double c[3], t5 = vec_dot(T5, dp, m), t4[3], t6[3], t7[9], t8[9];
    for (int k = 0; k < 3; ++k) {
      c[k] = vec_dot(B + i64{k} * m, dp, m);
      t4[k] = vec_dot(T4 + i64{k} * m, dp, m);
      t6[k] = vec_dot(T6 + i64{k} * m, dp, m);
    }
    for (int q = 0; q < 9; ++q) {
      t7[q] = vec_dot(T7 + i64{q} * m, dp, m);
      t8[q] = vec_dot(T8 + i64{q} * m, dp, m);
    }
    double* omd = t.omd + o;
    double* Ad = t.Ad + 3 * o;
    double* Bd = t.Bd + 3 * o;
    for (int u = 0; u < m; ++u) {
      omd[u] = T1[u] * c[0] + T1[m + u] * c[1] + T1[2 * i64{m} + u] * c[2];
      for (int k = 0; k < 3; ++k) {
        // A holds xp_u g_k, so its tangent is dp_u g_k plus, from the inner loop, xp_u times the
        // mask's second derivatives times the centre's change c.
        double ad = T1[i64{k} * m + u] * dp[u];
        double bd = T2[i64{k} * m + u] * dp[u] + 0.5 * t5 * T4[i64{k} * m + u] +
                    0.5 * t4[k] * T5[u];
        for (int l = 0; l < 3; ++l) {
          const i64 row = i64{3 * l + k} * m + u;
          ad += T3[row] * c[l];
          // T7 with t6 and T8 with c are two forms of the same Jacobian term, as are T6 with t7
          // and B with t8, so each is taken by half. For the centroid T6, T7 and T8 are zero and
          // these terms add nothing.
          bd += 0.5 * T6[i64{l} * m + u] * t7[3 * l + k] + 0.5 * T7[row] * t6[l] +
                0.5 * T8[row] * c[l] + 0.5 * B[i64{l} * m + u] * t8[3 * l + k];
        }
        Ad[i64{k} * m + u] = ad;
        Bd[i64{k} * m + u] = bd;
      }
    }
    double* u = w.u + o;
    double* ud = t.ud + o;
    for (int q = 0; q < m; ++q) {
      u[q] = xp[q] * om[q];
      ud[q] = dp[q] * om[q] + A[q] * c[0] + A[m + q] * c[1] + A[2 * i64{m} + q] * c[2];
    }
    const double uu = vec_dot(u, u, m);
    const double nu = uu > 0.0 && std::isfinite(uu) ? 1.0 / std::sqrt(uu) : 0.0;
    if (nu == 0.0) ++faults;
    // Follows from nu = (u.u)^(-1/2). With nu = 0 it is zero too, so a vanished column has zero
    // tangents in V and z.
    const double nud = -nu * nu * nu * vec_dot(u, ud, m);
    w.nu[j] = nu;
    t.nud[j] = nud;
    for (int q = 0; q < m; ++q) {
      w.V[o + q] = nu * u[q];
      t.Vd[o + q] = nu * ud[q] + nud * u[q];
      w.z[o + q] = nu * (xp[q] - u[q]);
      t.zd[o + q] = nu * (dp[q] - ud[q]) + nud * (xp[q] - u[q]);
    }
  }
  return faults;
}

// Per-column reverse chain of the gradient with its derivative along D.
void sphobj_hessvec_column(double* HV, SphobjWork& w, SphobjTangents& t, int j, const int* pivots,
                           const SphobjWeights& k) {
  const int m = w.m;
  const i64 o = i64{j} * m;
  double* r = w.r;
  double* rd = t.rd;
  std::memcpy(r, w.R + o, sizeof(double) * m);
  std::memcpy(rd, t.Rd + o, sizeof(double) * m);
  const double *u = w.u + o, *ud = t.ud + o, *z = w.z + o, *zd = t.zd + o;
  const double nu = w.nu[j], nud = t.nud[j], nu2 = nu * nu, nu3 = nu2 * nu;
  // These products need the unscaled R and Rd, which the next loop overwrites.
  const double alpha = vec_dot(u, r, m), beta = vec_dot(u, rd, m),
               beta1 = vec_dot(ud, r, m);
  for (int q = 0; q < m; ++q) {
    // rd uses the old r and therefore has to be updated first; the same order is needed at the
    // mask multiplication further down.
    rd[q] = nu * rd[q] + nud * r[q];
    r[q] = nu * r[q];
  }
  for (int q = 0; q < m; ++q) {
    r[q] -= alpha * nu3 * u[q];
    // Product rule on alpha nu^3 u, where alpha changes by beta + beta1 and nu^3 by 3 nu^2 nud.
    rd[q] -= alpha * nu3 * ud[q] + (beta + beta1) * nu3 * u[q] + 3.0 * alpha * nu2 * nud * u[q];
  }
  const double zeta = vec_dot(z, z, m), zeta1 = vec_dot(z, zd, m);
  const double lZ = k.lZ;
  for (int q = 0; q < m; ++q) {
    r[q] -= lZ * nu * z[q] + lZ * zeta * nu2 * u[q];
    // Along D, zeta changes by 2 zeta1 and nu^2 by 2 nu nud, which gives the last two terms.
    rd[q] -= lZ * nu * zd[q] + lZ * nud * z[q] + lZ * zeta * nu2 * ud[q] +
             2.0 * lZ * zeta1 * nu2 * u[q] + 2.0 * lZ * zeta * nu * nud * u[q];
  }
  double y[3], yd[3], ya[3];
  sphobj_rows3(y, w.A + 3 * o, r, m);
  sphobj_rows3(yd, w.A + 3 * o, rd, m);
  sphobj_rows3(ya, t.Ad + 3 * o, r, m);
  for (int q = 0; q < 3; ++q) yd[q] += ya[q];
  const double *om = w.om + o, *omd = t.omd + o;
  for (int q = 0; q < m; ++q) {
    rd[q] = om[q] * rd[q] + omd[q] * r[q];
    r[q] = om[q] * r[q];
  }
  sphobj_add_rows3_t(r, w.B + 3 * o, y, m);
  sphobj_add_rows3_t(rd, w.B + 3 * o, yd, m);
  sphobj_add_rows3_t(rd, t.Bd + 3 * o, y, m);
  for (int q = 0; q < m; ++q) {
    r[q] += lZ * nu * z[q];
    rd[q] += lZ * nu * zd[q] + lZ * nud * z[q];
  }
  if (pivots) {
    const int p = pivots[j];
    const double *xp = w.xp + o, *dp = t.dp + o;
    const double rp = r[p], rdp = rd[p], x0 = xp[p], d0 = dp[p];
    if (x0 != 0.0) {
      // rho is the multiplier of xp in the gradient's pivot correction and -c is its derivative
      // along D, so rd gains rho dp - c xp.
      const double rho = -rp / x0, c = rdp / x0 - d0 * rp / (x0 * x0);
      for (int q = 0; q < m; ++q) {
        r[q] += rho * xp[q];
        rd[q] += rho * dp[q] - c * xp[q];
      }
    }
    r[p] = 0.0;
    rd[p] = 0.0;
  }
  std::memcpy(HV + o, rd, sizeof(double) * m);
}

int sphobj_hessvec(double* HV, const double* F, const double* X, const double* D, double* centres,
                   const double* xyz, const int* offs, const int* pivots, int m, int n, int nblk,
                   double a, double b, const SphobjWeights& k) {
  if (n < 1 || m < 1) return 0;
  SphobjWork w(m, n);
  // Built after w and so destroyed before it, which returns the two blocks in the reverse order of
  // taking them.
  SphobjTangents t(m, n);
  const i64 mn = i64{m} * n;
  int faults = 0;
  if (w.base) faults = sphobj_tangent_columns(w, t, X, D, centres, xyz, offs, pivots, nblk, a, b);
  mat_mult(w.V, w.V, w.PS, n, m, n, 1.0, 0.0, -1, 1, 0);
  // PSd is Vd^T V + V^T Vd, the second call adding to the first. PFd is formed in the same way
  // with Q^T Vd in place of V^T F Vd, which again needs a symmetric F.
  mat_mult(t.Vd, w.V, t.PSd, n, m, n, 1.0, 0.0, -1, 1, 0);
  mat_mult(w.V, t.Vd, t.PSd, n, m, n, 1.0, 1.0, -1, 1, 0);
  mat_mult(F, w.V, w.Q, m, m, n, 1.0, 0.0, 0, 1, 1);
  mat_mult(F, t.Vd, t.Qd, m, m, n, 1.0, 0.0, 0, 1, 1);
  mat_mult(w.V, w.Q, w.PF, n, m, n, 1.0, 0.0, -1, 1, 0);
  mat_mult(t.Vd, w.Q, t.PFd, n, m, n, 1.0, 0.0, -1, 1, 0);
  mat_mult(w.Q, t.Vd, t.PFd, n, m, n, 1.0, 1.0, -1, 1, 0);
  if (w.base) {
    mbfx_zero_packed_diagonal(w.PS, n);
    mbfx_zero_packed_diagonal(t.PSd, n);
    mbfx_zero_packed_diagonal(w.PF, n);
    mbfx_zero_packed_diagonal(t.PFd, n);
    for (i64 p = 0; p < mn; ++p) {
      w.R[p] = 2.0 * k.lt * w.Q[p];
      t.Rd[p] = 2.0 * k.lt * t.Qd[p];
    }
  }
  mat_mult(w.Q, w.PF, w.R, m, n, n, k.lF, 1.0, 1, 0, 1);
  mat_mult(w.Q, t.PFd, t.Rd, m, n, n, k.lF, 1.0, 1, 0, 1);
  mat_mult(t.Qd, w.PF, t.Rd, m, n, n, k.lF, 1.0, 1, 0, 1);
  mat_mult(w.V, w.PS, w.R, m, n, n, k.lS, 1.0, 1, 0, 1);
  mat_mult(w.V, t.PSd, t.Rd, m, n, n, k.lS, 1.0, 1, 0, 1);
  mat_mult(t.Vd, w.PS, t.Rd, m, n, n, k.lS, 1.0, 1, 0, 1);
  if (!w.base) return 0;
  for (int j = 0; j < n; ++j) sphobj_hessvec_column(HV, w, t, j, pivots, k);
  return faults;
}

} // namespace

int mbfx_sphere_objective(double* f, double* G, const double* F, const double* X, double* centres,
                          const double* xyz, const int* offs, const int* pivots, int m, int n,
                          int nblk, double a, double b, double lt, double lF, double lS,
                          double lZ) {
  return sphobj_value_gradient(f, G, nullptr, F, X, centres, xyz, offs, pivots, m, n, nblk, a, b,
                               {lt, lF, lS, lZ});
}

int mbfx_sphere_objective_hdiag(double* f, double* G, double* h, const double* F, const double* X,
                                double* centres, const double* xyz, const int* offs,
                                const int* pivots, int m, int n, int nblk, double a, double b,
                                double lt, double lF, double lS, double lZ) {
  return sphobj_value_gradient(f, G, h, F, X, centres, xyz, offs, pivots, m, n, nblk, a, b,
                               {lt, lF, lS, lZ});
}

int mbfx_sphere_hessvec(double* HV, const double* F, const double* X, const double* D,
                        double* centres, const double* xyz, const int* offs, const int* pivots,
                        int m, int n, int nblk, double a, double b, double lt, double lF,
                        double lS, double lZ) {
  return sphobj_hessvec(HV, F, X, D, centres, xyz, offs, pivots, m, n, nblk, a, b,
                        {lt, lF, lS, lZ});
}

int mbfx_sphere_hessvec_fixed(double* HV, const double* F, const double* X, const double* D,
                              double* centres, const double* xyz, const int* offs,
                              const int* pivots, int m, int n, int nblk, double a, double b,
                              double lS) {
  // Weights fixed at lt = 0, lF = 1 and lZ = 0.5: the trace plays no part, and only the overlap
  // weight is left to the caller.
  return sphobj_hessvec(HV, F, X, D, centres, xyz, offs, pivots, m, n, nblk, a, b,
                        {0.0, 1.0, lS, 0.5});
}

void mbfx_check_sphere_derivs(const double* F, double* X, double* centres, const double* xyz,
                              const int* offs, const int* pivots, int m, int n, int nblk, double a,
                              double b, double lt, double lF, double lS, double lZ) {
  if (m < 1 || n < 1) return;
  const i64 mn = i64{m} * n;
  const double step = 1e-4;
  // One block for G, h, Gp and Gm. Where it is null, the process still joins each objective call
  // below but neither changes X nor prints.
  double* G = mem_take_doubles_master(4 * mn);
  double *h = G ? G + mn : nullptr, *Gp = G ? h + mn : nullptr, *Gm = G ? Gp + mn : nullptr;
  double f0 = 0.0, fp = 0.0, fm = 0.0, worst = 0.0;
  mbfx_sphere_objective_hdiag(&f0, G, h, F, X, centres, xyz, offs, pivots, m, n, nblk, a, b, lt,
                              lF, lS, lZ);
  if (G) {
    std::printf("f=%14.10lf\n", f0);
    std::printf("G:\n");
    out_print_matrix(G, m, n, 0);
    std::printf("h:\n");
    out_print_matrix(h, m, n, 0);
  }
  for (int c = 0; c < n; ++c) {
    for (int i = 0; i < m; ++i) {
      const i64 e = i64{c} * m + i;
      const double x0 = G ? X[e] : 0.0;
      if (G) X[e] = x0 + step;
      mbfx_sphere_objective(&fp, Gp, F, X, centres, xyz, offs, pivots, m, n, nblk, a, b, lt, lF,
                            lS, lZ);
      if (G) X[e] = x0 - step;
      mbfx_sphere_objective(&fm, Gm, F, X, centres, xyz, offs, pivots, m, n, nblk, a, b, lt, lF,
                            lS, lZ);
      if (!G) continue;
      X[e] = x0;
      // g is the slope of the value, s its second difference and q the slope of the gradient
      // entry. The printed deviations are g - G, s - q and q - h; the maximum follows only the
      // first of them.
      const double g = (fp - fm) / (2.0 * step);
      const double s = (fp - 2.0 * f0 + fm) / (step * step);
      const double q = (Gp[e] - Gm[e]) / (2.0 * step);
      std::printf(" %12.8lf (%11.8lf) [%11.8lf (%11.8lf) (%11.8lf)]", g, g - G[e], s, s - q,
                  q - h[e]);
      worst = std::fmax(worst, std::fabs(g - G[e]));
    }
    if (G) {
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  if (G) {
    std::printf("max=%14.12lf\n", worst);
    std::fflush(stdout);
  }
  mem_give_master(G);
}

void mbfx_check_sphere_hessvec(const double* F, double* X, double* centres, const double* xyz,
                               const int* offs, const int* pivots, int m, int n, int nblk,
                               double a, double b, double lt, double lF, double lS, double lZ) {
  if (m < 1 || n < 1) return;
  const i64 mn = i64{m} * n;
  const double step = 1e-4;
  double* D = mem_take_doubles_master(4 * mn);
  double *Y = D ? D + mn : nullptr, *Gp = D ? Y + mn : nullptr, *Gm = D ? Gp + mn : nullptr;
  if (D)
    for (i64 p = 0; p < mn; ++p) D[p] = 0.0;
  double fv = 0.0, worst = 0.0;
  for (int c = 0; c < n; ++c)
    for (int i = 0; i < m; ++i) {
      const i64 e = i64{c} * m + i;
      // One unit direction at a time, cleared again after use, so Y is column e of the Hessian.
      // For a pivot entry both Y and the gradient difference should vanish, since X is ignored
      // there.
      if (D) D[e] = 1.0;
      mbfx_sphere_hessvec(Y, F, X, D, centres, xyz, offs, pivots, m, n, nblk, a, b, lt, lF, lS,
                          lZ);
      const double x0 = D ? X[e] : 0.0;
      if (D) X[e] = x0 + step;
      mbfx_sphere_objective(&fv, Gp, F, X, centres, xyz, offs, pivots, m, n, nblk, a, b, lt, lF,
                            lS, lZ);
      if (D) X[e] = x0 - step;
      mbfx_sphere_objective(&fv, Gm, F, X, centres, xyz, offs, pivots, m, n, nblk, a, b, lt, lF,
                            lS, lZ);
      if (!D) continue;
      X[e] = x0;
      D[e] = 0.0;
      double big = 0.0;
      for (i64 p = 0; p < mn; ++p) {
        // 5000 is 1/(2 step) for step = 1e-4 and has to change with it. Gp is overwritten with the
        // deviation from Y, which is what gets printed under "e:".
        Gp[p] = (Gp[p] - Gm[p]) * 5000.0 - Y[p];
        big = std::fmax(big, std::fabs(Gp[p]));
      }
      worst = std::fmax(worst, big);
      std::printf("i,j=%3d,%3d: e=%10.8lf\n", i + 1, c + 1, big);
      std::printf("Y:\n");
      out_print_matrix(Y, m, n, 0);
      std::printf("e:\n");
      out_print_matrix(Gp, m, n, 0);
    }
  if (D) {
    std::printf("max=%14.12lf\n", worst);
    std::fflush(stdout);
  }
  mem_give_master(D);
}

} // namespace talvero
