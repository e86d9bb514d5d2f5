// Searches for special points of an isodensity surface, the derivative
// self-test and the solid-harmonic field fit.
#include "analysis/density/isodensity_search.hpp"

#include "analysis/density/density_points.hpp"
#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/solid_harmonics.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
// Finds two kinds of special points on a surface of constant density, checks the density
// derivatives numerically, and fits a vector field by solid harmonics. Both searches evaluate the
// density with its first three derivatives at x, build one step from a local model and move the
// caller's x in place until the step is small. The first treats the surface condition and the
// motion within the surface apart; the second solves both together by least squares. The constant
// below keeps their steps short.
constexpr double kMaxStep = 0.005; // bohr

double dot3_isodensity_search(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross3_isodensity_search(double* c, const double* a, const double* b) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}
int p2(int a, int b) { return a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a; }
// Index into the ten distinct third derivatives. Sorting the indices in descending order first
// lets every permutation reach the same entry: (0, 2, 1) becomes 2, 1, 0 and gives 2*3*4/6 + 1*2/2
// + 0 = 5, the xyz entry.
int p3(int a, int b, int c) {
  int s[3] = {a, b, c};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2 - i; ++j)
      if (s[j] < s[j + 1]) std::swap(s[j], s[j + 1]);
  return s[0] * (s[0] + 1) * (s[0] + 2) / 6 + s[1] * (s[1] + 1) / 2 + s[2];
}
// y = H x for a packed symmetric 3x3 H.
void apply_packed(double* y, const double* H, const double* x) {
  for (int a = 0; a < 3; ++a) y[a] = H[p2(a, 0)] * x[0] + H[p2(a, 1)] * x[1] + H[p2(a, 2)] * x[2];
}
double quad_form(const double* H, const double* a, const double* b) {
  double Hb[3];
  apply_packed(Hb, H, b);
  return dot3_isodensity_search(a, Hb);
}

// Tangent rows t1, t2 around the unit normal n (third row).
void tangent_frame(double* frame, const double* v) {
  const double vn = std::sqrt(dot3_isodensity_search(v, v));
  double* n = frame + 6;
  for (int c = 0; c < 3; ++c) n[c] = v[c] / vn;
  // Crossing n with the axis of its smallest component keeps the product away from zero: that
  // component is at most 1/sqrt(3) in size, so |e x n| is at least sqrt(2/3).
  int small = 0;
  for (int c = 1; c < 3; ++c)
    if (std::fabs(v[c]) < std::fabs(v[small])) small = c;
  double e[3] = {0.0, 0.0, 0.0};
  e[small] = 1.0;
  cross3_isodensity_search(frame + 3, e, n);
  const double tn = std::sqrt(dot3_isodensity_search(frame + 3, frame + 3));
  for (int c = 0; c < 3; ++c) frame[3 + c] /= tn;
  cross3_isodensity_search(frame, frame + 3, n);
}

} // namespace

void prop_density_gradnorm_derivs(double* rho, double* g, double* H, double* f, double* gf,
                                  double* Hf, const double* x, const basis_rec* basis,
                                  const double* D) {
  double T[10];
  prop_density_d3_at_point(rho, g, H, T, x, basis, D);
  *f = 0.5 * dot3_isodensity_search(g, g);
  apply_packed(gf, H, g);
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b <= a; ++b) {
      // Second derivative of g.g/2 by the product rule: H H from the two first derivatives of g,
      // T.g from its second derivative.
      double s = 0.0;
      for (int c = 0; c < 3; ++c) s += H[p2(a, c)] * H[p2(c, b)] + T[p3(a, b, c)] * g[c];
      Hf[p2(a, b)] = s;
    }
}

// Each pass adds a move p along the gradient, which corrects rho, to a tangent move t, which makes
// the tangential gradient of f vanish. The tangent part uses values extrapolated to the end of p,
// so one density evaluation per pass is enough.
int prop_isodensity_gradnorm_search(const basis_rec* basis, const double* D, double* x, int maxit,
                                    double c, double tolerance) {
  for (int it = 0; it < maxit; ++it) {
    double rho, g[3], H[6], f, gf[3], Hf[6];
    prop_density_gradnorm_derivs(&rho, g, H, &f, gf, Hf, x, basis, D);
    const double e = rho - c;
    const double gn = std::sqrt(dot3_isodensity_search(g, g));
    if (!(gn > 0.0)) return 0;
    // Newton step on rho - c along g, cut to 0.005 bohr. With |g| = 0.5, e = 0.001 gives alpha =
    // -0.004 and a move of 0.002; e = 0.01 exceeds 0.0025, so alpha = -0.01 and the move is 0.005.
    const double alpha = std::fabs(e) <= kMaxStep * gn ? -e / (gn * gn)
                                                        : (e > 0.0 ? -kMaxStep / gn : kMaxStep / gn);
    double p[3], Hp[3], Hfp[3], g1[3], q[3];
    for (int k = 0; k < 3; ++k) p[k] = alpha * g[k];
    apply_packed(Hp, H, p);
    apply_packed(Hfp, Hf, p);
    // First-order predictions at x + p of the gradients of rho (g1) and f (q).
    for (int k = 0; k < 3; ++k) {
      g1[k] = g[k] + Hp[k];
      q[k] = gf[k] + Hfp[k];
    }
    const double g1n = std::sqrt(dot3_isodensity_search(g1, g1));
    double frame[9];
    tangent_frame(frame, g1);
    // Principal tangents of H, then the Lagrangian Hessian of f on them.
    double P[3] = {quad_form(H, frame, frame), quad_form(H, frame + 3, frame),
                   quad_form(H, frame + 3, frame + 3)};
    double lam[2];
    eig_jacobi(P, frame, lam, 2, 3);
    // Lagrange multiplier of the surface constraint: at a solution grad f = nq grad rho. The
    // Hessian of f along the curved surface is Hf - nq H, and as H is diagonal in the principal
    // tangents, only the diagonal entries need the correction.
    const double nq = dot3_isodensity_search(frame + 6, q) / g1n;
    double Q[3] = {quad_form(Hf, frame, frame) - nq * lam[0], quad_form(Hf, frame + 3, frame),
                   quad_form(Hf, frame + 3, frame + 3) - nq * lam[1]};
    double W[4], l[2];
    eig_jacobi(Q, W, l, 2, 0);
    const double tq[2] = {dot3_isodensity_search(frame, q), dot3_isodensity_search(frame + 3, q)};
    double y[2], gy[2], hy[2], d[2];
    for (int k = 0; k < 2; ++k) {
      y[k] = W[2 * k] * tq[0] + W[2 * k + 1] * tq[1];
      // Minimises |l d + y|^2 / 2 instead of f itself, so the curvature l^2 is never negative and
      // the search may end at a minimum, a maximum or a saddle. For l = -2 and y = 0.004 the free
      // step is 0.008 / 4 = 0.002, which is -y / l.
      gy[k] = l[k] * y[k];
      hy[k] = l[k] * l[k];
    }
    const double gt = std::sqrt(y[0] * y[0] + y[1] * y[1]);
    vec_trust_step_diag(d, gy, hy, nullptr, nullptr, 2, kMaxStep);
    double t[3], s[3];
    for (int k = 0; k < 3; ++k)
      t[k] = d[0] * (W[0] * frame[k] + W[1] * frame[3 + k]) +
             d[1] * (W[2] * frame[k] + W[3] * frame[3 + k]);
    // A straight tangent step changes rho by t.H.t / 2; this shift along the normal cancels that
    // change to second order.
    const double bend = -0.5 * quad_form(H, t, t) / g1n;
    for (int k = 0; k < 3; ++k) s[k] = t[k] + bend * frame[6 + k] + p[k];
    const double sn = std::sqrt(dot3_isodensity_search(s, s));
    // Tested before x is changed, so on success x is the point whose values were printed.
    const bool done = sn <= tolerance;
    std::printf(" it=%3d %c e=%13.10lf f=%12.10lf g=%12.10lf d=%12.10lf\n", it, done ? '*' : ' ', e,
                f, gt, sn);
    std::printf("h:\n");
    out_print_matrix(l, 1, 2, 0);
    std::printf("y:\n");
    out_print_matrix(y, 1, 2, 0);
    std::printf("d:\n");
    out_print_matrix(d, 1, 2, 0);
    std::printf("C:\n");
    out_print_matrix(frame, 3, -3, 0);
    if (done) return 1;
    for (int k = 0; k < 3; ++k) x[k] += s[k];
  }
  return 0;
}

// Gauss-Newton on four equations in three unknowns: the components of H g - lambda g and rho -
// target. lambda is the Rayleigh quotient g.H.g / g.g, a function of x and not an extra unknown,
// so its derivative enters the Jacobian.
int prop_isodensity_eigen_gradient_search(const basis_rec* basis, const double* D, double* x,
                                          int maxit, int print, double target, double tolerance) {
  bool converged = false;
  for (int it = 0; it < maxit; ++it) {
    double rho, g[3], H[6], T[10];
    prop_density_d3_at_point(&rho, g, H, T, x, basis, D);
    const double gg = dot3_isodensity_search(g, g);
    if (!(gg > 0.0)) return 0;
    double v[3], Hv[3];
    apply_packed(v, H, g);
    apply_packed(Hv, H, v);
    const double gv = dot3_isodensity_search(g, v), lambda = gv / gg;
    // dv_i/dx_j = sum_k T_ijk g_k + (H H)_ij.
    double Jv[9];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double s = 0.0;
        for (int k = 0; k < 3; ++k) s += T[p3(i, j, k)] * g[k] + H[p2(i, k)] * H[p2(k, j)];
        Jv[3 * i + j] = s;
      }
    double J[12], r[4];
    for (int j = 0; j < 3; ++j) {
      // Derivative of g.v: H v from the change of g, plus g.Jv from the change of v. The quotient
      // rule for lambda then uses d(g.g)/dx_j = 2 v_j.
      double dgv = Hv[j];
      for (int i = 0; i < 3; ++i) dgv += g[i] * Jv[3 * i + j];
      const double dlambda = dgv / gg - gv / (gg * gg) * 2.0 * v[j];
      for (int i = 0; i < 3; ++i) J[3 * i + j] = Jv[3 * i + j] - dlambda * g[i] - lambda * H[p2(i, j)];
      J[9 + j] = g[j];
    }
    for (int i = 0; i < 3; ++i) r[i] = v[i] - lambda * g[i];
    r[3] = rho - target;
    // Each equation scaled to a unit Jacobian row. Rows at rounding level
    // of the longest (a gradient that is an eigenvector everywhere, as on a
    // sphere) count as zero rows.
    double len[4], longest = 0.0;
    for (int i = 0; i < 4; ++i) {
      len[i] = std::sqrt(dot3_isodensity_search(J + 3 * i, J + 3 * i));
      longest = std::max(longest, len[i]);
    }
    for (int i = 0; i < 4; ++i) {
      const double scale = len[i] > 1e-10 * longest ? 1.0 / len[i] : 0.0;
      for (int j = 0; j < 3; ++j) J[3 * i + j] *= scale;
      r[i] *= scale;
    }
    // Normal equations A = J^T J and J^T r. With rows of unit or zero length the trace of A is at
    // most 4, which gives the fixed eigenvalue floor below its scale.
    double A[6], Jr[3] = {0.0, 0.0, 0.0};
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b <= a; ++b) {
        double s = 0.0;
        for (int i = 0; i < 4; ++i) s += J[3 * i + a] * J[3 * i + b];
        A[p2(a, b)] = s;
      }
      for (int i = 0; i < 4; ++i) Jr[a] += J[3 * i + a] * r[i];
    }
    double V[9], l[3];
    eig_jacobi(A, V, l, 3, 0);
    std::printf("h:\n");
    out_print_matrix(l, 1, 3, 0);
    std::printf("C:\n");
    out_print_matrix(V, 3, -3, 0);
    double step[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < 3; ++k) {
      // Directions that the equations leave undetermined have eigenvalues near zero, perhaps
      // negative through rounding; the floor keeps the division finite.
      const double lk = l[k] < 1e-6 ? 1e-6 : l[k];
      const double q = -dot3_isodensity_search(V + 3 * k, Jr) / lk;
      for (int c = 0; c < 3; ++c) step[c] += q * V[3 * k + c];
    }
    double sn = std::sqrt(dot3_isodensity_search(step, step));
    if (sn > kMaxStep) {
      for (int c = 0; c < 3; ++c) step[c] *= kMaxStep / sn;
      sn = kMaxStep;
    }
    if (print)
      std::printf(" it=%2d %c f=%12.10lf,%12.10lf d=%13.10lf\n", it, converged ? '*' : '?', rho, gg,
                  sn);
    std::printf("d:");
    out_print_matrix(step, 1, 3, 0);
    if (converged) return 1;
    for (int c = 0; c < 3; ++c) x[c] += step[c];
    // Takes effect in the next pass, if maxit allows one: it evaluates the point just reached,
    // marks it with '*' and returns without moving.
    converged = sn <= tolerance;
  }
  return 0;
}

void prop_density_derivative_selftest(const basis_rec* basis, const double* D, const double* x) {
  constexpr double h = 1e-4;
  const int nf = basis->nf;
  std::vector<int> list(2 * basis->natom + 2), idx(nf + 1);
  for (int a = 0; a < basis->natom; ++a) list[a] = a;
  list[basis->natom] = -1;
  std::vector<double> v(20 * static_cast<std::size_t>(nf) + 1);
  int n = bfg_basis_values_d3(basis, x, list.data(), v.data(), idx.data(),
                              list.data() + basis->natom + 1);
  double rho, g[3], H[6], T[10];
  prop_density_values_d3(&rho, g, H, T, D, v.data(), idx.data(), 20, n);
  // The lower orders into the same outputs: they must agree.
  prop_density_values_d2(&rho, g, H, D, v.data(), idx.data(), 20, n);
  // Each call overwrites what the higher order left, so the printed rho, g and H come from the
  // order 0, 1 and 2 routines, and only T from order 3.
  prop_density_values_d1(&rho, g, D, v.data(), idx.data(), 20, n);
  prop_density_values_d0(&rho, D, v.data(), idx.data(), 20, n);
  double r[2][3], gs[2][3][3], Hs[2][3][6];
  for (int c = 0; c < 3; ++c)
    for (int side = 0; side < 2; ++side) {
      double y[3] = {x[0], x[1], x[2]};
      y[c] += side == 0 ? h : -h;
      n = bfg_basis_values_d2(basis, y, list.data(), v.data(), idx.data(),
                              list.data() + basis->natom + 1);
      prop_density_values_d2(&r[side][c], gs[side][c], Hs[side][c], D, v.data(), idx.data(), 10,
                             n);
    }
  const double scale = 0.5 / h;
  std::printf("f=%12.8lf\n", rho);
  static const char* const first[3] = {"fx", "fy", "fz"};
  for (int c = 0; c < 3; ++c)
    std::printf("%s=%12.8lf %12.8lf\n", first[c], g[c], g[c] - (r[0][c] - r[1][c]) * scale);
  static const char* const second[6] = {"fxx", "fxy", "fyy", "fxz", "fyz", "fzz"};
  for (int a = 0, k = 0; a < 3; ++a)
    for (int b = 0; b <= a; ++b, ++k)
      std::printf("%s=%12.8lf %12.8lf\n", second[k], H[k],
                  H[k] - (gs[0][b][a] - gs[1][b][a]) * scale);
  // Names in the order of p3. T_abc is checked against the change of H_ab along axis c.
  static const char* const third[10] = {"fxxx", "fxxy", "fxyy", "fyyy", "fxxz",
                                        "fxyz", "fyyz", "fxzz", "fyzz", "fzzz"};
  for (int a = 0, k = 0; a < 3; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c <= b; ++c, ++k)
        std::printf("%s=%12.8lf %12.8lf\n", third[k], T[k],
                    T[k] - (Hs[0][c][p2(a, b)] - Hs[1][c][p2(a, b)]) * scale);
  std::fflush(stdout);
}

void prop_solid_harmonic_field_fit(const double* F, const double* x, const double* w, int n,
                                   int L) {
  // Degrees outside 0 .. 9 are clamped, not refused; L = 9 gives m = 100 functions.
  if (L > 9) L = 9;
  if (L < 0) L = 0;
  const int m = (L + 1) * (L + 1);
  std::vector<double> Y(static_cast<std::size_t>(m) * n), work(220), S(m * (m + 1) / 2, 0.0),
      P(3 * static_cast<std::size_t>(m), 0.0);
  for (int p = 0; p < n; ++p) {
    for (int c = 0; c < 3; ++c) work[1 + c] = x[3 * static_cast<i64>(p) + c];
    bfg_solid_harmonics(&Y[static_cast<std::size_t>(p) * m], work.data(), L);
  }
  // S is the weighted overlap of the harmonics over the points, and each column of P projects one
  // field component, so all three components share one decomposition.
  for (int p = 0; p < n; ++p) {
    const double* y = &Y[static_cast<std::size_t>(p) * m];
    for (int a = 0; a < m; ++a) {
      for (int b = 0; b <= a; ++b) S[a * (a + 1) / 2 + b] += w[p] * y[a] * y[b];
      for (int c = 0; c < 3; ++c) P[a + static_cast<std::size_t>(m) * c] += w[p] * y[a] * F[3 * static_cast<i64>(p) + c];
    }
  }
  std::printf("S:\n");
  out_print_matrix(S.data(), m, 0, 0);
  std::printf("p:\n");
  out_print_matrix(P.data(), m, 3, 0);
  std::vector<double> A(S), V(static_cast<std::size_t>(m) * m), l(m);
  eig_jacobi(A.data(), V.data(), l.data(), m, 0);
  std::printf("s:\n");
  out_print_matrix(l.data(), m, 1, 0);
  const double top = m > 0 ? std::fabs(l[m - 1]) : 0.0;
  std::vector<double> K(3 * static_cast<std::size_t>(m), 0.0);
  for (int k = 0; k < m; ++k) {
    // Pseudo-inverse that also skips negative and zero eigenvalues. With fewer points than
    // functions S has rank at most n, and the surplus directions have eigenvalues at rounding
    // level. If all weights are zero nothing passes, the coefficients stay zero and the residual
    // is the field itself.
    if (!(l[k] > 1e-12 * top)) continue;
    const double* vk = &V[static_cast<std::size_t>(k) * m];
    for (int c = 0; c < 3; ++c) {
      double q = 0.0;
      for (int a = 0; a < m; ++a) q += vk[a] * P[a + static_cast<std::size_t>(m) * c];
      for (int a = 0; a < m; ++a) K[a + static_cast<std::size_t>(m) * c] += vk[a] * q / l[k];
    }
  }
  std::printf("c:\n");
  out_print_matrix(K.data(), m, 3, 0);
  std::vector<double> R(3 * static_cast<std::size_t>(n));
  for (int p = 0; p < n; ++p)
    for (int c = 0; c < 3; ++c) {
      double fit = 0.0;
      for (int a = 0; a < m; ++a)
        fit += K[a + static_cast<std::size_t>(m) * c] * Y[static_cast<std::size_t>(p) * m + a];
      R[3 * static_cast<std::size_t>(p) + c] = F[3 * static_cast<i64>(p) + c] - fit;
    }
  std::printf("r:\n");
  out_print_matrix(F, 3, n, 0);
  std::printf("d:\n");
  out_print_matrix(R.data(), 3, n, 0);
  std::fflush(stdout);
}

} // namespace talvero
