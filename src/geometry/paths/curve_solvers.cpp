// Curve-segment step solvers of the reaction path, their minimal-residual
// correction solvers, and the dense forms and difference checks of their
// Jacobians.
#include "geometry/paths/curve_solvers.hpp"

#include "molecule/curve_frames.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"
#include "report/matrix_printers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

// Fits a curved path segment by Newton iteration on a vector x, whose length is one parameter of
// the curve and whose direction is one axis of its frame. curve_residual evaluates the curve, the
// residual y and a factored Jacobian b1 H + b2 I + B1 A1^T + B2 A2^T; opt_curve_minres_solve_ext
// turns these into a correction, and curve_newton alternates the two. The general model carries
// the curvature rate as an extra scalar unknown with its own column W. The public functions choose
// the model by filling a CurveInput, and the dense and check forms reuse curve_residual, so a
// change there reaches all of them.
void packed_times_curve_solvers(const double* H, const double* x, double* y, int n) {
  mat_vec_mult(H, x, y, n, 0, 0, 1.0, 0.0);
}

// J v of the factored Jacobian (first n entries of v; v[n] with W).
void factored_times(double* Jv, const double* v, const double* H, const double* A,
                    const double* B, const double* W, int n, int k, double b1, double b2) {
  // A null H stands for a zero Hessian, so only the b2 and rank-one terms remain.
  if (H) {
    packed_times_curve_solvers(H, v, Jv, n);
    vec_scale(Jv, n, b1);
  } else {
    vec_fill(Jv, n, 0.0);
  }
  vec_axpy(Jv, v, n, b2);
  for (int q = 0; q < k; ++q)
    vec_axpy(Jv, B + static_cast<std::size_t>(q) * n, n, vec_dot(A + static_cast<std::size_t>(q) * n, v, n));
  // Entry n of v is read only when W is given; without W, v needs just n entries.
  if (W) vec_axpy(Jv, W, n, v[n]);
}

// Rows are removed one after another without dividing by their lengths, so the rows of F must be
// orthonormal. Only the first n entries change; a scalar unknown stored behind them is untouched.
void project_out(double* v, const double* F, int m, int n) {
  for (int f = 0; f < m; ++f) {
    const double* row = F + static_cast<std::size_t>(f) * n;
    vec_axpy(v, row, n, -vec_dot(row, v, n));
  }
}

// Squared length, relative to that of the preconditioned residual, below
// which a projected direction is rounding (10^-8 of the residual's length).
constexpr double kVanishedDirection = 1e-16;

} // namespace

void opt_curve_minres_solve_ext(double* dx, const double* y, const double* H, const double* A,
                                const double* B, const double* W, const double* F, int n, int k,
                                int m, double b1, double b2, double rho_t, double tol,
                                double sigma) {
  // Solves J dx = -y. The residual r = y + J dx starts as y because dx starts at zero, and each
  // pass adds the multiple of a direction p that makes r shortest. Each new direction is corrected
  // against the preceding one only, so just p_prev and Jp_prev are kept.
  const int e = W ? 1 : 0;
  const int ne = n + e;
  vec_fill(dx, ne, 0.0);
  // One number scales the whole residual: a Gershgorin bound of H carried through b1 and b2. With
  // b1 = 0.5, bound 2 and b2 = 1 it is 2. Its sign does not matter without W, since alpha takes
  // the sign that lowers the residual.
  double pre = H ? b1 * mat_packed_gershgorin_max(H, n) + b2 : b2;
  if (!(std::abs(pre) > 0) || !std::isfinite(pre)) pre = 1.0;  // degenerate scale: unscaled
  const double ww = W ? vec_dot(W, W, n) : 0.0;
  const double omega = ww > 0 ? 1.0 / ww : 0.0;  // a zero column leaves the scalar alone
  Vec r(y, y + n), p(ne), p_prev(ne, 0.0), Jp(n), Jp_prev(n, 0.0);
  for (int t = 0; t < n; ++t) {
    const double rr = vec_dot(r.data(), r.data(), n);
    if (rr <= 0) break;
    for (int i = 0; i < n; ++i) p[i] = r[i] / pre;
    // Up to sign, this is the scalar that alone would best cancel r along W, which puts the extra
    // unknown on its own natural scale.
    if (W) p[n] = omega * vec_dot(W, r.data(), n);
    // Measured before the projection, so that the test below can tell how much of the direction
    // survived projection and the correction by beta.
    const double scaled = vec_dot(p.data(), p.data(), ne);
    project_out(p.data(), F, m, n);
    factored_times(Jp.data(), p.data(), H, A, B, W, n, k, b1, b2);
    if (t > 0) {
      // This beta makes Jp orthogonal to Jp_prev. The division is sound because a direction with
      // zero image ends the loop before it can become the previous one. As J is linear, the same
      // beta updates Jp without another product with H.
      const double beta = -vec_dot(Jp.data(), Jp_prev.data(), n) /
                          vec_dot(Jp_prev.data(), Jp_prev.data(), n);
      vec_axpy(p.data(), p_prev.data(), ne, beta);
      vec_axpy(Jp.data(), Jp_prev.data(), n, beta);
    }
    const double pp = vec_dot(p.data(), p.data(), ne);
    // A residual left in the span of the projection directions, or along
    // the previous direction only, leaves a direction of rounding, which
    // no correction may follow: in exact arithmetic it is zero and the
    // solve ends.
    if (pp <= kVanishedDirection * scaled) break;
    const double c = vec_dot(Jp.data(), r.data(), n);
    const double JJ = vec_dot(Jp.data(), Jp.data(), n);
    // A direction that J maps to zero cannot change the residual, and alpha would divide by zero.
    if (JJ <= 0) break;
    // A later direction whose image is almost perpendicular to the residual
    // lowers it by less than the fraction sigma: its step adds little, and
    // where the direction is what cancellation against the previous one left
    // its length is set by rounding. The solve ends without it.
    const bool stagnant = c * c <= sigma * rr * JJ;
    // The ratio c * c / (rr * JJ) is the fraction of rr the step would remove; sigma = 1e-4 means
    // a cosine of 0.01. The first direction is still taken when stagnant, so dx is not left at
    // zero, and the loop ends after it.
    if (stagnant && t > 0) break;
    double alpha = -c / JJ;
    bool cut = false;
    // A positive rho_t bounds the length of dx, scalar included; zero or less switches the bound
    // off. tau is the positive root of |dx + tau alpha p| = rho_t. From dx = 0 with a step of
    // length 0.5 and rho_t = 0.125, qa = 0.25, qb = 0 and qc = -0.015625 give tau = 0.25.
    if (rho_t > 0) {
      const double xx = vec_dot(dx, dx, ne), xp = vec_dot(dx, p.data(), ne);
      const double qa = alpha * alpha * pp, qb = 2 * alpha * xp, qc = xx - rho_t * rho_t;
      // A single positive root needs qa > 0 and qc < 0. Otherwise the step is zero or dx already
      // lies on or beyond the bound, and dx stays as it is.
      if (qa * qc >= 0) break;
      const double tau = (std::sqrt(qb * qb - 4 * qa * qc) - qb) * 0.5 / qa;
      if (tau < 1) alpha *= tau, cut = true;
    }
    vec_axpy(dx, p.data(), ne, alpha);
    // Keeps r equal to y + J dx without multiplying by J again; alpha must be the shortened value
    // here as well as in dx.
    vec_axpy(r.data(), Jp.data(), n, alpha);
    if (std::abs(alpha) * std::sqrt(pp) <= tol || stagnant || cut) break;
    p_prev = p;
    Jp_prev = Jp;
  }
  // Removes what rounding has built up along the rows of F during the additions.
  project_out(dx, F, m, n);
}

void opt_curve_minres_solve(double* dx, const double* y, const double* H, const double* A,
                            const double* B, const double* T, int n, double b1, double b2,
                            double rho_t, double tol) {
  // The case of two rank-one terms, no scalar unknown and one projection direction, so dx has n
  // entries and T must be a unit vector.
  opt_curve_minres_solve_ext(dx, y, H, A, B, nullptr, T, n, 2, 1, b1, b2, rho_t, tol, 1e-4);
}

namespace {

// The models differ in which series parameter |x| supplies: k0 for arc, k1 for spiral, t for
// general.
enum class Curve { arc, spiral, general };

// Inputs of one residual evaluation.
struct CurveInput {
  // Callers fill these fields by position in braces, so their order must match every such list.
  // The pointers are borrowed. H may be null, K is null for the spiral, and the solvers leave x
  // null until curve_newton supplies its own vector.
  Curve kind = Curve::arc;
  const double *T = nullptr, *K = nullptr, *x = nullptr, *G = nullptr, *H = nullptr;
  int n = 0;
  double c0 = 0, kappa1 = 0, d = 0, bend0 = 0;
};

// Outputs; the factored ones (b1 .. Wc) only when A is given.
struct CurveOutput {
  // Also filled by position. Trailing pointers left out become null, and a null A is what limits
  // an evaluation to S, P and y.
  double *S = nullptr, *P = nullptr, *y = nullptr, *Wc = nullptr;
  double *b1 = nullptr, *b2 = nullptr, *A = nullptr, *B = nullptr;
};

// The frame of the model: e_0 = T, e_1 (K or x/rho), e_2 (x/rho for the
// general model); j the direction carrying x, p the curve parameter rho is.
struct CurveFrame {
  // An axis the model lacks stays null and combine skips it, so its component is dropped.
  const double* e[3] = {nullptr, nullptr, nullptr};
  Vec xr;  // x / rho
  int j = 1, p = 0, n = 0;
  double rho = 0;

  // sum_c v[c] e_c (e_j left out when rho = 0).
  void combine(double* out, const double* v) const {
    vec_fill(out, n, 0.0);
    for (int c = 0; c < 3; ++c)
      if (e[c]) vec_axpy(out, e[c], n, v[c]);
  }
  // u_V = sum_{c != j} dV_c e_c / rho + (dV_j - V_j / rho) x / rho^2 = .. / rho.
  void u_vector(double* out, const double* V, const double* dV) const {
    // For a vector sum_c V_c(rho) e_c with e_j = x / rho, the derivative with respect to x is (V_j
    // / rho) I + u_V x^T. This gives u_V and needs rho > 0. With rho = 0.5, V_j = 0.2 and dV_j =
    // 0.6, coef[j] is (0.6 - 0.4) / 0.5 = 0.4.
    double coef[3];
    for (int c = 0; c < 3; ++c) coef[c] = dV[c] / rho;
    coef[j] = (dV[j] - V[j] / rho) / rho;
    combine(out, coef);
  }
  // The factor of the identity in that derivative. At rho = 0 it is the limit of V_j / rho, which
  // is dV_j when V_j vanishes there; Newton starts at x = 0 and needs this value.
  double over_rho(const double* V, const double* dV) const { return rho > 0 ? V[j] / rho : dV[j]; }
};

CurveFrame make_frame(const CurveInput& in) {
  CurveFrame f;
  f.n = in.n;
  f.rho = std::sqrt(vec_dot(in.x, in.x, in.n));
  f.j = in.kind == Curve::general ? 2 : 1;
  f.p = in.kind == Curve::arc ? 0 : in.kind == Curve::spiral ? 1 : 2;
  f.e[0] = in.T;
  if (in.kind == Curve::general) f.e[1] = in.K;
  // A zero x has no direction, so e_j stays null and the curve is built from the remaining axes.
  if (f.rho > 0) {
    f.xr.assign(in.x, in.x + in.n);
    vec_scale(f.xr.data(), in.n, 1.0 / f.rho);
    // This points into the frame's own vector. Returning the frame by move keeps the buffer and
    // the pointer valid, but a copied CurveFrame would still point into the storage of its source.
    f.e[f.j] = f.xr.data();
  }
  return f;
}

// Curve series with derivatives; params (k0, k1, t) of the model at rho.
struct Series {
  // Derivatives are stored parameter by parameter in the order k0, k1, t: three entries each in
  // dpos, nine in dfr. Within fr, entries 0 to 2 give P and 3 to 5 the normal. For the general
  // model (p = 2) the derivative of the normal therefore starts at dfr + 21.
  double pos[3], fr[9], dpos[9], dfr[27];
};

Series series(const CurveInput& in, double rho, double s) {
  double k0 = 0, k1 = 0, t = 0;
  if (in.kind == Curve::arc) k0 = rho;
  if (in.kind == Curve::spiral) k1 = rho;
  if (in.kind == Curve::general) k0 = in.c0, k1 = in.kappa1, t = rho;
  Series r;
  mol_curve_frame_series(r.pos, r.fr, r.dpos, r.dfr, k0, k1, t, s);
  return r;
}

void curve_residual(const CurveInput& in, const CurveOutput& out) {
  // With W1 = G + H S, the gradient at the segment end, the residual is W1 less its component
  // along P, plus the bend term beta N_b. The arc also subtracts a fixed multiple of K.
  const int n = in.n;
  const CurveFrame f = make_frame(in);
  const Series e = series(in, f.rho, in.d);
  f.combine(out.S, e.pos);
  f.combine(out.P, e.fr);
  Vec W1(n), Nb(n);
  if (in.H) packed_times_curve_solvers(in.H, out.S, W1.data(), n);
  else vec_fill(W1.data(), n, 0.0);
  vec_axpy(W1.data(), in.G, n, 1.0);
  const double a = vec_dot(out.P, W1.data(), n);

  // Bend term beta N_b and its frame components.
  Series mid{};
  const Series* nb = &e;
  double beta = 0, dbeta = 0;
  // The arc takes the normal at half the length, while the other models use the one at the end.
  // dbeta is the derivative of beta with respect to rho; it stays zero for the general model,
  // whose beta depends on kappa1 instead. For a spiral with bend0 = 1, rho = 0.1 and d = 0.2, beta
  // is 0.02.
  if (in.kind == Curve::arc) {
    mid = series(in, f.rho, 0.5 * in.d);
    nb = &mid;
    beta = 2 * in.bend0 * f.rho, dbeta = 2 * in.bend0;
  } else if (in.kind == Curve::spiral) {
    beta = in.bend0 * f.rho * in.d, dbeta = in.bend0 * in.d;
  } else {
    beta = in.bend0 * (in.c0 + in.kappa1 * in.d);
  }
  const double* nbv = nb->fr + 3;
  const double* dnbv = nb->dfr + 9 * f.p + 3;
  f.combine(Nb.data(), nbv);

  for (int i = 0; i < n; ++i) out.y[i] = W1[i] - a * out.P[i] + beta * Nb[i];
  // Independent of x, so it has no counterpart in the Jacobian below.
  if (in.kind == Curve::arc) vec_axpy(out.y, in.K, n, -in.c0 * in.bend0);
  // Difference quotients need only y, so they stop here and skip the Jacobian work.
  if (!out.A) return;

  const double* dS = e.dpos + 3 * f.p;
  const double* dP = e.dfr + 9 * f.p;
  const double b1 = f.over_rho(e.pos, dS);
  const double Pj = f.over_rho(e.fr, dP);
  // The identity factor of beta N_b. At rho = 0 it is the derivative of beta times the normal's
  // component j. For arc and spiral beta vanishes there, leaving the dbeta part; for the general
  // model dbeta is zero, leaving the beta part.
  double bNj = 0;
  if (f.rho > 0) bNj = beta * nbv[f.j] / f.rho;
  else if (in.kind == Curve::general) bNj = beta * dnbv[f.j];
  else bNj = dbeta * nbv[f.j];
  *out.b1 = b1;
  *out.b2 = bNj - a * Pj;

  double* A1 = out.A;
  double* A2 = out.A + n;
  double* B1 = out.B;
  double* B2 = out.B + n;
  Vec HP(n, 0.0), tmp(n), uS(n), uP(n), uN(n);
  if (in.H) packed_times_curve_solvers(in.H, out.P, HP.data(), n);
  // A1 belongs to the column P. It gathers the identity parts of dS and dP from differentiating
  // -(P.W1) P, and uses the symmetry of H to replace P.(H v) by (H P).v.
  for (int i = 0; i < n; ++i) A1[i] = -b1 * HP[i] - Pj * W1[i];
  vec_copy(A2, in.x, n);
  vec_copy(B1, out.P, n);
  vec_fill(B2, n, 0.0);
  // B2 collects everything multiplied by x.dx. At rho = 0 its partner A2 = x is zero, so leaving
  // B2 at zero loses nothing and avoids dividing by rho.
  if (f.rho > 0) {
    f.u_vector(uS.data(), e.pos, dS);
    f.u_vector(uP.data(), e.fr, dP);
    f.u_vector(uN.data(), nbv, dnbv);
    if (in.H) {
      packed_times_curve_solvers(in.H, uS.data(), tmp.data(), n);
      vec_axpy(B2, tmp.data(), n, 1.0);
      vec_axpy(B2, out.P, n, -vec_dot(out.P, tmp.data(), n));
    }
    vec_axpy(B2, uP.data(), n, -a);
    vec_axpy(B2, out.P, n, -vec_dot(uP.data(), W1.data(), n));
    vec_axpy(B2, uN.data(), n, beta);
    // The change of beta itself: d rho = x.dx / rho, hence the division.
    vec_axpy(B2, Nb.data(), n, dbeta / f.rho);
  }

  if (in.kind == Curve::general && out.Wc) {
    // Column of the curvature rate (parameter 1 of the series).
    Vec S1(n), P1(n), N1(n);
    // Offsets 3, 9 and 12 pick the k1 derivatives of position, tangent and normal. The column then
    // follows the same product rule as B2, with kappa1 in place of x.
    f.combine(S1.data(), e.dpos + 3);
    f.combine(P1.data(), e.dfr + 9);
    f.combine(N1.data(), e.dfr + 12);
    double* Wc = out.Wc;
    vec_fill(Wc, n, 0.0);
    if (in.H) {
      packed_times_curve_solvers(in.H, S1.data(), tmp.data(), n);
      vec_axpy(Wc, tmp.data(), n, 1.0);
      vec_axpy(Wc, out.P, n, -vec_dot(out.P, tmp.data(), n));
    }
    vec_axpy(Wc, P1.data(), n, -a);
    vec_axpy(Wc, out.P, n, -vec_dot(P1.data(), W1.data(), n));
    vec_axpy(Wc, N1.data(), n, beta);
    // Here beta = bend0 (c0 + kappa1 d), whose derivative with respect to kappa1 is bend0 d.
    vec_axpy(Wc, Nb.data(), n, in.bend0 * in.d);
  }
}

// Newton iterations of one model; returns |x| and, general, kappa1.
void curve_newton(const CurveInput& in0, double* S, double* P, double tol, double* rho_out,
                  double* kappa1_out) {
  const int n = in0.n;
  const bool general = in0.kind == Curve::general;
  Vec x(n, 0.0), dx(n + 1, 0.0), y(n), A(2 * static_cast<std::size_t>(n)),
      B(2 * static_cast<std::size_t>(n)), Wc(n), F(2 * static_cast<std::size_t>(n));
  // Corrections are kept perpendicular to T, and to K in the general model, so that x / rho
  // completes an orthogonal frame. T and K must come in as orthonormal vectors, since the
  // projection does not normalise them.
  vec_copy(F.data(), in0.T, n);
  if (general) vec_copy(F.data() + n, in0.K, n);
  CurveInput in = in0;
  // The input refers to the local x, so adding dx below is all the next evaluation needs.
  in.x = x.data();
  in.kappa1 = 0;
  double b1 = 0, b2 = 0;
  bool converged = false;
  for (int it = 0;; ++it) {
    curve_residual(in, {S, P, y.data(), general ? Wc.data() : nullptr, &b1, &b2, A.data(), B.data()});
    // The limit 0.125 / d keeps |dx| d within one eighth, so a shorter segment allows a larger
    // change: d = 0.1 gives 1.25. It takes effect only for d > 0.
    opt_curve_minres_solve_ext(dx.data(), y.data(), in.H, A.data(), B.data(),
                               general ? Wc.data() : nullptr, F.data(), n, 2, general ? 2 : 1,
                               b1, b2, 0.125 / in.d, tol, 1e-4);
    const double step = std::sqrt(vec_dot(dx.data(), dx.data(), general ? n + 1 : n));
    std::printf("It=%2d: y=%13.10lf x=%13.10lf\n", it,
                std::sqrt(vec_dot(y.data(), y.data(), n)), step);
    std::fflush(stdout);
    // The loop leaves before adding dx, so S and P belong to the x whose length is returned. A
    // small step sets converged, and one more evaluation then brings S and P up to date. At most
    // 32 evaluations and 31 corrections are made.
    if (converged || it + 1 == 32) break;
    vec_axpy(x.data(), dx.data(), n, 1.0);
    if (general) in.kappa1 += dx[n];
    converged = step <= tol;
  }
  *rho_out = std::sqrt(vec_dot(x.data(), x.data(), n));
  if (kappa1_out) *kappa1_out = in.kappa1;
}

} // namespace

void opt_curve_arc_residual(double* S, double* P, double* y, double* b1, double* b2, double* A,
                            double* B, const double* T, const double* x, const double* K,
                            const double* G, const double* H, int n, double c0, double d,
                            double bend0) {
  curve_residual({Curve::arc, T, K, x, G, H, n, c0, 0, d, bend0}, {S, P, y, nullptr, b1, b2, A, B});
}

void opt_curve_spiral_residual(double* S, double* P, double* y, double* b1, double* b2, double* A,
                               double* B, const double* T, const double* x, const double* G,
                               const double* H, int n, double d, double bend0) {
  curve_residual({Curve::spiral, T, nullptr, x, G, H, n, 0, 0, d, bend0},
                 {S, P, y, nullptr, b1, b2, A, B});
}

void opt_curve_general_residual(double* S, double* P, double* y, double* Wc, double* b1,
                                double* b2, double* A, double* B, const double* T,
                                const double* K, const double* x, const double* G,
                                const double* H, int n, double c0, double kappa1, double d,
                                double bend0) {
  curve_residual({Curve::general, T, K, x, G, H, n, c0, kappa1, d, bend0},
                 {S, P, y, Wc, b1, b2, A, B});
}

void opt_curve_arc_solve(double* S, double* P, const double* T, const double* K, double* c1,
                         const double* G, const double* H, int n, double c0, double d,
                         double bend0, double tol) {
  curve_newton({Curve::arc, T, K, nullptr, G, H, n, c0, 0, d, bend0}, S, P, tol, c1, nullptr);
}

void opt_curve_spiral_solve(double* S, double* P, const double* T, double* c, const double* G,
                            const double* H, int n, double d, double bend0, double tol) {
  // The spiral has only the k1 parameter, so c[1] receives |x| and its neighbours are cleared.
  c[0] = c[2] = 0;
  curve_newton({Curve::spiral, T, nullptr, nullptr, G, H, n, 0, 0, d, bend0}, S, P, tol, &c[1],
               nullptr);
}

void opt_curve_general_solve(double* S, double* P, const double* T, const double* K, double* c,
                             const double* G, const double* H, int n, double d, double bend0,
                             double tol) {
  // c[0] is read as the starting curvature and stays unchanged; c[1] receives the fitted curvature
  // rate and c[2] the length of x.
  curve_newton({Curve::general, T, K, nullptr, G, H, n, c[0], 0, d, bend0}, S, P, tol, &c[2],
               &c[1]);
}

namespace {

// Dense Jacobian (column-major n x n) of the factored form.
void assemble_dense(double* J, const double* H, const double* A, const double* B, int n,
                    double b1, double b2) {
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  std::fill(J, J + nn, 0.0);
  if (H)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        // H holds its lower triangle packed by rows, so element (2, 1) is entry 2 * 3 / 2 + 1 = 4.
        // Both mirror positions of J are written, because the rank-one terms added later make J
        // unsymmetric.
        const double h = b1 * H[static_cast<std::size_t>(i) * (i + 1) / 2 + j];
        J[static_cast<std::size_t>(j) * n + i] = h;
        J[static_cast<std::size_t>(i) * n + j] = h;
      }
  mat_add_diag_scalar(J, n, 1, b2);
  for (int k = 0; k < 2; ++k)
    mat_rank_update(J, B + static_cast<std::size_t>(k) * n, A + static_cast<std::size_t>(k) * n, n,
                    n, 1, 1.0, 1.0);
}

void dense_form(const CurveInput& in, double* y, double* J, double* Wc) {
  const int n = in.n;
  Vec S(n), P(n), A(2 * static_cast<std::size_t>(n)), B(2 * static_cast<std::size_t>(n)), w(n);
  double b1 = 0, b2 = 0;
  // A null J passes a null A, which reduces the evaluation to y; Wc is then left unwritten too.
  // With J present but no Wc, the general model's column goes to the scratch vector w.
  curve_residual(in, {S.data(), P.data(), y, Wc ? Wc : w.data(), &b1, &b2, J ? A.data() : nullptr,
                      B.data()});
  if (J) assemble_dense(J, in.H, A.data(), B.data(), n, b1, b2);
}

// Analytic against central-difference Jacobian; the general model adds the
// curvature rate as variable n.
void curve_check(const CurveInput& in0) {
  const int n = in0.n;
  const bool general = in0.kind == Curve::general;
  const int nv = general ? n + 1 : n;
  const std::size_t size = static_cast<std::size_t>(n) * nv;
  Vec S(n), P(n), y(n), yp(n), ym(n), A(2 * static_cast<std::size_t>(n)),
      B(2 * static_cast<std::size_t>(n)), Yc(size), Ycn(size), xv(in0.x, in0.x + n);
  double b1 = 0, b2 = 0;
  CurveInput in = in0;
  // Yc has one column per variable. The curvature-rate column is written straight into its last n
  // entries, and the copy of J below fills the first n columns without touching it.
  curve_residual(in, {S.data(), P.data(), y.data(), general ? Yc.data() + size - n : nullptr, &b1,
                      &b2, A.data(), B.data()});
  Vec J(static_cast<std::size_t>(n) * n);
  assemble_dense(J.data(), in.H, A.data(), B.data(), n, b1, b2);
  std::copy(J.begin(), J.end(), Yc.begin());
  // From here the evaluation sees the private copy xv, so the caller's x is not disturbed.
  in.x = xv.data();
  for (int j = 0; j < nv; ++j) {
    // Variable n is the curvature rate inside the input itself; the reference lets one loop
    // perturb either kind.
    double& v = j < n ? xv[j] : in.kappa1;
    const double keep = v;
    v = keep + 1e-4;
    curve_residual(in, {S.data(), P.data(), yp.data()});
    v = keep - 1e-4;
    curve_residual(in, {S.data(), P.data(), ym.data()});
    // Restoring the saved value, rather than adding the step back, keeps rounding out of the
    // following columns.
    v = keep;
    // The factor is 1 / (2 * 1e-4) = 5000 for a central difference, so it must change together
    // with the step.
    for (int i = 0; i < n; ++i) Ycn[static_cast<std::size_t>(j) * n + i] = 5000 * (yp[i] - ym[i]);
  }
  std::printf("y:\n");
  out_print_matrix(y.data(), n, 1, 0);
  std::printf(general ? "Yd:\n" : "Yc:\n");
  out_print_matrix(Yc.data(), n, nv, 0);
  std::printf(general ? "Ydn:\n" : "Ycn:\n");
  out_print_matrix(Ycn.data(), n, nv, 0);
  // Ycn is overwritten with numerical minus analytic values, which is why it is printed before
  // this.
  for (std::size_t k = 0; k < size; ++k) Ycn[k] -= Yc[k];
  std::printf("diff: max=%5.0e\n", vec_max_abs(Ycn.data(), static_cast<std::int64_t>(size)));
  out_print_matrix(Ycn.data(), n, nv, 0);
  std::fflush(stdout);
}

} // namespace

void opt_curve_arc_dense(double* y, double* J, const double* T, const double* x, const double* K,
                         const double* G, const double* H, int n, double c0, double d,
                         double bend0) {
  dense_form({Curve::arc, T, K, x, G, H, n, c0, 0, d, bend0}, y, J, nullptr);
}

void opt_curve_spiral_dense(double* y, double* J, const double* T, const double* x,
                            const double* G, const double* H, int n, double d, double bend0) {
  dense_form({Curve::spiral, T, nullptr, x, G, H, n, 0, 0, d, bend0}, y, J, nullptr);
}

void opt_curve_general_dense(double* y, double* J, double* Wc, const double* T, const double* K,
                             const double* x, const double* G, const double* H, int n, double c0,
                             double kappa1, double d, double bend0) {
  dense_form({Curve::general, T, K, x, G, H, n, c0, kappa1, d, bend0}, y, J, Wc);
}

void opt_curve_arc_check(const double* T, const double* x, const double* K, const double* G,
                         const double* H, int n, double c0, double d, double bend0) {
  curve_check({Curve::arc, T, K, x, G, H, n, c0, 0, d, bend0});
}

void opt_curve_spiral_check(const double* T, const double* x, const double* G, const double* H,
                            int n, double d, double bend0) {
  curve_check({Curve::spiral, T, nullptr, x, G, H, n, 0, 0, d, bend0});
}

void opt_curve_general_check(const double* T, const double* K, const double* x, const double* G,
                             const double* H, int n, double c0, double kappa1, double d,
                             double bend0) {
  curve_check({Curve::general, T, K, x, G, H, n, c0, kappa1, d, bend0});
}

} // namespace talvero
