// Switch-fit term of the DM pair coordinates.
#include "models/dm_pair/dm_fit_terms.hpp"

#include "models/dm/dm_atoms.hpp"
#include "models/dm/dm_pair_kernels.hpp"
#include "models/dm_pair/dm_switch_vector.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "report/matrix_printers.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {
namespace {

constexpr double kPi3 = 1.0471975511965976;

// One pair of the walk with its running indices.
struct FitPair {
  int i, j;       // outer, inner atom
  int nflag;      // flagged atoms of the pair
  int e;          // index of t
  int q;          // index of q (flagged pair)
  int th_j, th_i; // pair-hybrid angle indices (-1 when absent)
  int rank_j, rank_i;
  int s, w; // switch and weight indices
};

// Runs f over all pairs while keeping the coordinate, switch and weight offsets in step, so that
// callers need not compute them. start is the index of the first pair value: b when c leads with
// the atom angles, 0 in the pair-hybrid layout or when the vector holds the pair part alone. With
// flags 1, 1, 0, start = 2 and ph off, the values e, q, s, w are 2, 3, 0, 0 for pair (1, 0), then
// 6, -1, 2, 3 for pair (2, 0) and 7, -1, 3, 4 for pair (2, 1).
template <class F> void walk(const dm_fit_context& x, int start, bool ph, F&& f) {
  const int n = x.n;
  int e = start, s = 0, w = 0, rank_i = x.flags[0] ? 1 : 0;
  for (int i = 1; i < n; ++i) {
    int rank_j = 0;
    for (int j = 0; j < i; ++j) {
      FitPair p{};
      p.i = i, p.j = j, p.e = e, p.s = s, p.w = w, p.rank_j = rank_j, p.rank_i = rank_i;
      const bool fi = x.flags[i] != 0, fj = x.flags[j] != 0;
      p.nflag = (fi ? 1 : 0) + (fj ? 1 : 0);
      p.th_j = p.th_i = -1;
      if (ph && p.nflag == 1) (fi ? p.th_i : p.th_j) = e + 1;
      if (ph && p.nflag == 2) p.th_j = e + 1, p.th_i = e + 2;
      p.q = p.nflag == 2 ? e + (ph ? 3 : 1) : -1;
      f(p);
      // These widths must match the layout of the coordinate, switch and weight vectors; a wrong
      // step would shift all later pairs.
      e += p.nflag == 2 ? (ph ? 6 : 4) : (ph ? 1 + p.nflag : 1);
      s += p.nflag == 2 ? 2 : 1;
      w += p.nflag == 2 ? 3 : 1;
      rank_j += fj ? 1 : 0;
    }
    rank_i += x.flags[i] ? 1 : 0;
  }
}

const double* inner(const dm_fit_context& x, const FitPair& p) { return x.R + 3 * p.j; }
const double* outer(const dm_fit_context& x, const FitPair& p) { return x.R + 3 * p.i; }

// F_Q = 2 w1 (Q - S1) - w2 at the pair's q.
double pi_slope(const dm_fit_context& x, const FitPair& p, const double* q, double* Q) {
  // Slope with respect to Q of w1 (Q - S1)^2 - w2 Q, which gathers the terms that depend on the
  // bond vector. With w1 = 1, Q = 1.5, S1 = 1 and w2 = 0.1 it is 2 * 0.5 - 0.1 = 0.9.
  double Qv;
  dm_dir_sq_value(&Qv, q, inner(x, p), outer(x, p));
  if (Q) *Q = Qv;
  return 2.0 * x.weights[p.w + 1] * (Qv - x.S[p.s + 1]) - x.weights[p.w + 2];
}

// Pair parts of value and gradient (both layouts).
void pair_energy(double* F, double* g, const double* c, const dm_fit_context& x, const FitPair& p) {
  // For S0 > 0 the quartic has minima at t = sqrt(S0) and t = -sqrt(S0), and its slope is also
  // zero at t = 0. With w0 = 2, t = 1 and S0 = 0.75 it adds 2 * 0.25^2 = 0.125 to F and 4 * 2 *
  // 0.25 * 1 = 2 to the gradient.
  const double t = c[p.e], w0 = x.weights[p.w], dt2 = t * t - x.S[p.s];
  *F += w0 * dt2 * dt2;
  if (g) g[p.e] += 4.0 * w0 * dt2 * t;
  if (p.nflag != 2) return;
  const double* q = c + p.q;
  const double w1 = x.weights[p.w + 1], w2 = x.weights[p.w + 2];
  double Q;
  const double FQ = pi_slope(x, p, q, &Q);
  const double dQ1 = Q - x.S[p.s + 1];
  *F += 2.0 * w2 * (q[0] * q[0] + q[1] * q[1] + q[2] * q[2]) - w2 * Q + w1 * dQ1 * dQ1;
  if (!g) return;
  for (int k = 0; k < 3; ++k) g[p.q + k] += 4.0 * w2 * q[k];
  dm_dir_sq_grad_add(FQ, g + p.q, q, inner(x, p), outer(x, p));
}

// Pair parts of the coordinate Hessian times v (both layouts).
void pair_hessvec(double* h, const double* c, const double* v, const dm_fit_context& x,
                  const FitPair& p) {
  const double t = c[p.e];
  // The second derivative of the quartic turns negative for t^2 < S0 / 3 (with a positive weight),
  // so the Hessian need not be positive.
  h[p.e] += 4.0 * x.weights[p.w] * (3.0 * t * t - x.S[p.s]) * v[p.e];
  if (p.nflag != 2) return;
  const double* q = c + p.q;
  const double* vq = v + p.q;
  const double w1 = x.weights[p.w + 1], w2 = x.weights[p.w + 2];
  const double FQ = pi_slope(x, p, q, nullptr);
  double DQ;
  dm_dir_pair_value(&DQ, q, vq, inner(x, p), outer(x, p));
  for (int k = 0; k < 3; ++k) h[p.q + k] += 4.0 * w2 * vq[k];
  dm_dir_sq_grad_add(2.0 * w1 * DQ, h + p.q, q, inner(x, p), outer(x, p));
  // Q is quadratic in q, so its gradient taken at vq equals its Hessian times vq. The call before
  // holds the other product-rule part, from the change of FQ along vq.
  dm_dir_sq_grad_add_b(FQ, h + p.q, vq, inner(x, p), outer(x, p));
}

// Angle restraint of one angle at index k with weight uk: value, first and
// second derivative terms by order.
void angle_term(double* F, double* g, double* h, const double* c, const double* v, int k,
                double uk) {
  double A[3];
  // Derivatives are requested only as far as the outputs need; v is read only when h is given, so
  // the gradient callers may pass null for it.
  dm_angle_restraint(c[k], kPi3, A, h ? 2 : (g ? 1 : 0));
  if (F) *F += uk * A[0];
  if (g) g[k] += uk * A[1];
  if (h) h[k] += uk * A[2] * v[k];
}

// Pi-vector Cartesian block K = d2F/dR dq (3 x 3, rows x, y, z; columns
// z, x, y) of a flagged pair.
void pi_cross(double* K, const double* q, const dm_fit_context& x, const FitPair& p) {
  // Only Q depends on the positions, so d2F/dR dq is 2 w1 (dQ/dR)(dQ/dq) + FQ d2Q/dR dq; the |q|^2
  // term drops out. dq is zeroed first because the routine that fills it adds.
  const double w1 = x.weights[p.w + 1];
  const double FQ = pi_slope(x, p, q, nullptr);
  double a[3], dq[3] = {0, 0, 0};
  dm_dir_sq_grad(a, q, inner(x, p), outer(x, p));
  dm_dir_sq_grad_add(1.0, dq, q, inner(x, p), outer(x, p));
  for (int m = 0; m < 3; ++m)
    for (int l = 0; l < 3; ++l) K[3 * m + l] = 2.0 * w1 * a[m] * dq[l];
  dm_dir_sq_hess_add(FQ, K, q, inner(x, p), outer(x, p));
}

// Adds a 3 x 3 block (rows Cartesian) into columns col.. of the rows of
// atom j (+) and atom i (-).
void place_block(double* M, const double* K, int row_length, int col, const FitPair& p) {
  // The term sees the positions only through R_j - R_i, so the two atoms get equal and opposite
  // rows and a common shift of both changes nothing.
  for (int m = 0; m < 3; ++m)
    for (int l = 0; l < 3; ++l) {
      M[static_cast<long>(3 * p.j + m) * row_length + col + l] += K[3 * m + l];
      M[static_cast<long>(3 * p.i + m) * row_length + col + l] -= K[3 * m + l];
    }
}

// w p(s)^2 along the line for a quadratic p = p0 + p1 s + p2 s^2/2.
void square_line(double* f, double w, double p0, double p1, double p2) {
  // Derivatives of p^2 at s = 0, where p' = p1, p'' = p2 and p''' = 0. For p = (1 + s)^2, that is
  // p0 = 1, p1 = 2, p2 = 2, and w = 1, the five values are 1, 4, 12, 24, 24, those of (1 + s)^4.
  f[0] += w * p0 * p0;
  f[1] += 2.0 * w * p0 * p1;
  f[2] += 2.0 * w * (p1 * p1 + p0 * p2);
  f[3] += 6.0 * w * p1 * p2;
  f[4] += 6.0 * w * p2 * p2;
}

int switch_length(const dm_fit_context& x) { return dm_switch_vector_length(x.flags, x.n); }

} // namespace

void dm_angle_restraint(double theta, double theta0, double* out, int order) {
  const double s = std::sin(theta - theta0), co = std::cos(theta - theta0);
  out[0] = s * s;
  if (order >= 1) out[1] = 2.0 * s * co;
  if (order >= 2) out[2] = 2.0 * (co * co - s * s);
  if (order >= 3) out[3] = -8.0 * s * co;
}

void dm_fit_energy(double* F, double* g, const double* c, const dm_fit_context& x) {
  if (x.n < 1) return;
  const int b = dm_count_nonzero(x.flags, x.n);
  // The angles belong to atoms here, so a single atom still has its restraint; hence the check for
  // pairs comes only after this loop.
  for (int m = 0; m < b; ++m) angle_term(F, g, nullptr, c, nullptr, m, x.u[m]);
  if (x.n < 2) return;
  walk(x, b, false, [&](const FitPair& p) { pair_energy(F, g, c, x, p); });
}

void dm_fit_energy_ph(double* F, double* g, const double* c, const dm_fit_context& x) {
  if (x.n < 2) return;
  walk(x, 0, true, [&](const FitPair& p) {
    pair_energy(F, g, c, x, p);
    // Each pair end has its own angle but shares the atom's weight, so the angle is indexed by the
    // walk and the weight by the rank of the atom. A flagged atom with three partners is
    // restrained three times with the same u.
    if (p.th_j >= 0) angle_term(F, g, nullptr, c, nullptr, p.th_j, x.u[p.rank_j]);
    if (p.th_i >= 0) angle_term(F, g, nullptr, c, nullptr, p.th_i, x.u[p.rank_i]);
  });
}

void dm_fit_coord_hessvec(double* h, const double* c, const double* v, const dm_fit_context& x) {
  if (x.n < 1) return;
  const int b = dm_count_nonzero(x.flags, x.n);
  for (int m = 0; m < b; ++m) angle_term(nullptr, nullptr, h, c, v, m, x.u[m]);
  if (x.n < 2) return;
  walk(x, b, false, [&](const FitPair& p) { pair_hessvec(h, c, v, x, p); });
}

void dm_fit_coord_hessvec_ph(double* h, const double* c, const double* v, const dm_fit_context& x) {
  if (x.n < 2) return;
  walk(x, 0, true, [&](const FitPair& p) {
    pair_hessvec(h, c, v, x, p);
    if (p.th_j >= 0) angle_term(nullptr, nullptr, h, c, v, p.th_j, x.u[p.rank_j]);
    if (p.th_i >= 0) angle_term(nullptr, nullptr, h, c, v, p.th_i, x.u[p.rank_i]);
  });
}

void dm_fit_coord_third(double* h, const double* c, const double* d1, const double* d2,
                        const dm_fit_context& x) {
  if (x.n < 1) return;
  const int b = dm_count_nonzero(x.flags, x.n);
  for (int m = 0; m < b; ++m) {
    double A[4];
    dm_angle_restraint(c[m], kPi3, A, 3);
    h[m] += x.u[m] * A[3] * d1[m] * d2[m];
  }
  if (x.n < 2) return;
  walk(x, b, false, [&](const FitPair& p) {
    h[p.e] += 24.0 * x.weights[p.w] * c[p.e] * d1[p.e] * d2[p.e];
    if (p.nflag != 2) return;
    const double* q = c + p.q;
    const double *a = d1 + p.q, *bq = d2 + p.q;
    const double w1 = x.weights[p.w + 1];
    double D1, D2q, D12;
    dm_dir_pair_value(&D1, q, a, inner(x, p), outer(x, p));
    dm_dir_pair_value(&D2q, q, bq, inner(x, p), outer(x, p));
    dm_dir_pair_value(&D12, a, bq, inner(x, p), outer(x, p));
    // Since Q is quadratic in q, three products survive: the mixed second derivative D12 times the
    // gradient of Q, and each slope D1 or D2q times the Hessian of Q applied to the other
    // direction. The w2 part is quadratic in q and contributes nothing.
    dm_dir_sq_grad_add(2.0 * w1 * D12, h + p.q, q, inner(x, p), outer(x, p));
    dm_dir_sq_grad_add_b(2.0 * w1 * D1, h + p.q, bq, inner(x, p), outer(x, p));
    dm_dir_sq_grad_add_b(2.0 * w1 * D2q, h + p.q, a, inner(x, p), outer(x, p));
  });
}

void dm_fit_dswitch(double* g, const double* c, const double* dS, const dm_fit_context& x) {
  if (x.n < 2) return;
  const int b = dm_count_nonzero(x.flags, x.n);
  walk(x, b, false, [&](const FitPair& p) {
    // Follows from dF/dt = 4 w (t^2 - S0) t; the angle terms hold no switch value, so the angle
    // entries of g stay as they were.
    g[p.e] += -4.0 * x.weights[p.w] * c[p.e] * dS[p.s];
    if (p.nflag == 2)
      dm_dir_sq_grad_add(-2.0 * x.weights[p.w + 1] * dS[p.s + 1], g + p.q, c + p.q, inner(x, p),
                         outer(x, p));
  });
}

void dm_fit_switch_dcoord(const double* v, const double* c, double* gS, const dm_fit_context& x) {
  if (x.n < 2) return;
  const int b = dm_count_nonzero(x.flags, x.n);
  walk(x, b, false, [&](const FitPair& p) {
    // Applies the transpose of the matrix in dm_fit_dswitch: starting from zeroed outputs and for
    // equal c, gS . dS equals g . v, so a change to one routine needs the matching change in the
    // other.
    gS[p.s] += -4.0 * x.weights[p.w] * c[p.e] * v[p.e];
    if (p.nflag != 2) return;
    double DQ;
    dm_dir_pair_value(&DQ, c + p.q, v + p.q, inner(x, p), outer(x, p));
    gS[p.s + 1] += -2.0 * x.weights[p.w + 1] * DQ;
  });
}

void dm_fit_switch_dcoord_dgeom(const double* v, const double* c, double* M,
                                const dm_fit_context& x) {
  if (x.n < 2) return;
  const int b = dm_count_nonzero(x.flags, x.n), T = switch_length(x);
  walk(x, b, false, [&](const FitPair& p) {
    if (p.nflag != 2) return;
    double G[3];
    dm_dir_pair_grad(G, c + p.q, v + p.q, inner(x, p), outer(x, p));
    const double f = 2.0 * x.weights[p.w + 1];
    for (int m = 0; m < 3; ++m) {
      // The signs are the reverse of place_block because the factor -2 w1 of d2F/dS1 dq is folded
      // in. Only the S1 columns are touched, since S0 couples to t alone and has no geometry.
      M[static_cast<long>(3 * p.j + m) * T + p.s + 1] -= f * G[m];
      M[static_cast<long>(3 * p.i + m) * T + p.s + 1] += f * G[m];
    }
  });
}

void dm_fit_cross(double* M, const double* c, const dm_fit_context& x, int row_length) {
  if (x.n < 2) return;
  const int b = dm_count_nonzero(x.flags, x.n);
  walk(x, b, false, [&](const FitPair& p) {
    if (p.nflag != 2) return;
    double K[9];
    pi_cross(K, c + p.q, x, p);
    place_block(M, K, row_length, p.q, p);
  });
}

void dm_fit_cross_dcoord(double* M, const double* c, const double* v, const dm_fit_context& x,
                         int row_length) {
  if (x.n < 2) return;
  const int b = dm_count_nonzero(x.flags, x.n);
  walk(x, b, false, [&](const FitPair& p) {
    if (p.nflag != 2) return;
    const double* q = c + p.q;
    const double* vq = v + p.q;
    const double *Rj = inner(x, p), *Ri = outer(x, p);
    const double w1 = x.weights[p.w + 1];
    const double FQ = pi_slope(x, p, q, nullptr);
    double DQ, b1[3], a[3], dq[3] = {0, 0, 0}, hv[3] = {0, 0, 0}, K[9];
    dm_dir_pair_value(&DQ, q, vq, Rj, Ri);
    dm_dir_pair_grad(b1, q, vq, Rj, Ri);
    dm_dir_sq_grad(a, q, Rj, Ri);
    dm_dir_sq_grad_add(1.0, dq, q, Rj, Ri);
    dm_dir_sq_grad_add_b(1.0, hv, vq, Rj, Ri);
    // Product rule on the block of pi_cross: b1 is the change of a along v, hv that of dq, and 2
    // w1 DQ that of FQ; d2Q/dR dq is linear in q, so its change is the same expression at vq.
    for (int m = 0; m < 3; ++m)
      for (int l = 0; l < 3; ++l) K[3 * m + l] = 2.0 * w1 * (b1[m] * dq[l] + a[m] * hv[l]);
    dm_dir_sq_hess_add(2.0 * w1 * DQ, K, q, Rj, Ri);
    dm_dir_sq_hess_add_b(FQ, K, vq, Rj, Ri);
    place_block(M, K, row_length, p.q, p);
  });
}

void dm_fit_grad_dcoord(double* g, const double* v, const double* c, const dm_fit_context& x) {
  if (x.n < 2) return;
  const int b = dm_count_nonzero(x.flags, x.n);
  walk(x, b, false, [&](const FitPair& p) {
    if (p.nflag != 2) return;
    const double* q = c + p.q;
    const double* vq = v + p.q;
    const double *Rj = inner(x, p), *Ri = outer(x, p);
    const double FQ = pi_slope(x, p, q, nullptr);
    double DQ, a[3], G[3];
    dm_dir_pair_value(&DQ, q, vq, Rj, Ri);
    dm_dir_sq_grad(a, q, Rj, Ri);
    // The part of v . dF/dq that depends on the positions is FQ * DQ, so the gradient is the
    // change of FQ times DQ plus FQ times the gradient of DQ.
    for (int m = 0; m < 3; ++m) G[m] = 2.0 * x.weights[p.w + 1] * DQ * a[m];
    dm_dir_pair_grad_add(FQ, G, q, vq, Rj, Ri);
    for (int m = 0; m < 3; ++m) g[3 * p.j + m] += G[m], g[3 * p.i + m] -= G[m];
  });
}

void dm_fit_hess(double* H, const double* v, const double* c, const dm_fit_context& x) {
  if (x.n < 2) return;
  const int b = dm_count_nonzero(x.flags, x.n);
  walk(x, b, false, [&](const FitPair& p) {
    if (p.nflag != 2) return;
    const double* q = c + p.q;
    const double* vq = v + p.q;
    const double *Rj = inner(x, p), *Ri = outer(x, p);
    const double w1 = x.weights[p.w + 1];
    const double FQ = pi_slope(x, p, q, nullptr);
    double DQ, a[3], b1[3], S2[6], D[6];
    dm_dir_pair_value(&DQ, q, vq, Rj, Ri);
    dm_dir_sq_grad(a, q, Rj, Ri);
    dm_dir_pair_grad(b1, q, vq, Rj, Ri);
    dm_dir_sq_hess(S2, q, Rj, Ri);
    // D is the packed lower triangle of the second derivative of FQ * DQ with respect to the bond
    // vector; the symmetrised a, b1 term comes from both factors changing once.
    for (int r = 0, m = 0; r < 3; ++r)
      for (int s = 0; s <= r; ++s, ++m)
        D[m] = 2.0 * w1 * DQ * S2[m] + 2.0 * w1 * (a[r] * b1[s] + b1[r] * a[s]);
    dm_dir_pair_hess_add(FQ, D, q, vq, Rj, Ri);
    mat_hessian_add_block_sym(H, D, p.j, p.j, 1.0);
    mat_hessian_add_block_sym(H, D, p.i, p.i, 1.0);
    mat_hessian_add_block_sym(H, D, p.j, p.i, -1.0);
  });
}

void dm_fit_line(double* f, const double* c_t, const double* d, const dm_fit_context& x) {
  if (x.n < 2) return;
  // The walk starts at 0 since c_t and d begin after the angles, whose restraints are not part of
  // f.
  walk(x, 0, false, [&](const FitPair& p) {
    const double t = c_t[p.e], dt = d[p.e];
    // t^2 - S0 is quadratic along the line; with t = 1, dt = 0.5 and S0 = 0.75 it is 0.25 + s +
    // 0.25 s^2, passed as 0.25, 1, 0.5.
    square_line(f, x.weights[p.w], t * t - x.S[p.s], 2.0 * t * dt, 2.0 * dt * dt);
    if (p.nflag != 2) return;
    double o[6];
    dm_dir_products(o, c_t + p.e, d + p.e, inner(x, p), outer(x, p));
    square_line(f, x.weights[p.w + 1], o[3] - x.S[p.s + 1], o[4], o[5]);
    const double* q = c_t + p.e + 1;
    const double* dq = d + p.e + 1;
    const double w2 = x.weights[p.w + 2];
    const double qq = q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
    const double qd = q[0] * dq[0] + q[1] * dq[1] + q[2] * dq[2];
    const double dd = dq[0] * dq[0] + dq[1] * dq[1] + dq[2] * dq[2];
    // w2 (2|q|^2 - Q) is only quadratic in s, so f[3] and f[4] get nothing.
    f[0] += w2 * (2.0 * qq - o[3]);
    f[1] += w2 * (4.0 * qd - o[4]);
    f[2] += w2 * (4.0 * dd - o[5]);
  });
}

// ---- developer checks ----

namespace {

int coord_length(const dm_fit_context& x) {
  return dm_pair_count(x.n, dm_count_nonzero(x.flags, x.n), 0);
}
std::vector<double> fit_gradient(const double* c, const dm_fit_context& x, const double* S) {
  std::vector<double> g(coord_length(x), 0.0);
  // The context is copied so that S can be replaced while the caller's stays untouched; positions
  // come from the context passed in, which lets the geometry checks swap R.
  dm_fit_context y = x;
  y.S = S;
  double F = 0;
  dm_fit_energy(&F, g.data(), c, y);
  return g;
}
double dot(const std::vector<double>& a, const double* b) {
  double s = 0;
  for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}
// A power of two, so step and scaling are exact in binary; dividing by twice the step is the
// factor 2048 below.
constexpr double kDmFitTermsStep = 1.0 / 4096.0;

} // namespace

double dm_test_fit_dswitch(const double* c, const double* dS, const dm_fit_context& x) {
  const int P = coord_length(x), T = switch_length(x);
  std::vector<double> a(P, 0.0), Sp(x.S, x.S + T), Sm = Sp, tab(3 * static_cast<long>(P));
  dm_fit_dswitch(a.data(), c, dS, x);
  // dF/dc is linear in S, so this central difference has no truncation error and only rounding
  // remains.
  for (int k = 0; k < T; ++k) Sp[k] += kDmFitTermsStep * dS[k], Sm[k] -= kDmFitTermsStep * dS[k];
  const std::vector<double> gp = fit_gradient(c, x, Sp.data()), gm = fit_gradient(c, x, Sm.data());
  double worst = 0;
  for (int k = 0; k < P; ++k) {
    const double num = (gp[k] - gm[k]) * 2048.0;
    tab[3 * k] = a[k], tab[3 * k + 1] = num, tab[3 * k + 2] = a[k] - num;
    worst = std::max(worst, std::fabs(a[k] - num));
  }
  std::printf("max=%5.0e\n", worst);
  out_print_matrix(tab.data(), P, -3, 0);
  return worst;
}

double dm_test_fit_switch_dcoord(const double* c, const double* v, const dm_fit_context& x) {
  const int T = switch_length(x);
  std::vector<double> a(T, 0.0), S(x.S, x.S + T);
  dm_fit_switch_dcoord(v, c, a.data(), x);
  double worst = 0;
  for (int k = 0; k < T; ++k) {
    S[k] = x.S[k] + kDmFitTermsStep;
    const double up = dot(fit_gradient(c, x, S.data()), v);
    S[k] = x.S[k] - kDmFitTermsStep;
    const double dn = dot(fit_gradient(c, x, S.data()), v);
    // The entry is restored before the next one, otherwise later differences would start from a
    // shifted S.
    S[k] = x.S[k];
    const double num = (up - dn) * 0.5 * 4096.0;
    std::printf("p(%3d) = %14.10lf (%13.10lf)\n", k, a[k], a[k] - num);
    worst = std::max(worst, std::fabs(a[k] - num));
  }
  return worst;
}

double dm_test_fit_cross(const double* c, const dm_fit_context& x) {
  const int P = coord_length(x), n3 = 3 * x.n;
  std::vector<double> M(static_cast<long>(n3) * P, 0.0), R(x.R, x.R + n3), num(P), diff(P);
  dm_fit_cross(M.data(), c, x, P);
  std::printf("gx:\n");
  out_print_matrix(M.data(), n3, -P, 0);
  double worst = 0;
  dm_fit_context y = x;
  // y.R refers to the buffer R, so each shift of R[k] below reaches fit_gradient without setting y
  // again.
  y.R = R.data();
  for (int k = 0; k < n3; ++k) {
    R[k] = x.R[k] + kDmFitTermsStep;
    const std::vector<double> gp = fit_gradient(c, y, x.S);
    R[k] = x.R[k] - kDmFitTermsStep;
    const std::vector<double> gm = fit_gradient(c, y, x.S);
    R[k] = x.R[k];
    for (int l = 0; l < P; ++l) {
      num[l] = (gp[l] - gm[l]) * 2048.0;
      diff[l] = M[static_cast<long>(k) * P + l] - num[l];
    }
    const double m = vec_max_abs(diff.data(), P);
    worst = std::max(worst, m);
    std::printf("%3d: max=%5.0e\n", k, m);
    out_print_matrix(num.data(), 1, -P, 0);
    out_print_matrix(diff.data(), 1, -P, 0);
  }
  return worst;
}

double dm_test_fit_grad_dcoord(const double* c, const double* v, const dm_fit_context& x) {
  const int n3 = 3 * x.n;
  std::vector<double> a(n3, 0.0), R(x.R, x.R + n3);
  dm_fit_grad_dcoord(a.data(), v, c, x);
  dm_fit_context y = x;
  y.R = R.data();
  double worst = 0;
  for (int k = 0; k < n3; ++k) {
    R[k] = x.R[k] + kDmFitTermsStep;
    const double up = dot(fit_gradient(c, y, x.S), v);
    R[k] = x.R[k] - kDmFitTermsStep;
    const double dn = dot(fit_gradient(c, y, x.S), v);
    R[k] = x.R[k];
    const double num = (up - dn) * 0.5 * 4096.0;
    std::printf("g(%3d) = %14.10lf (%13.10lf)\n", k, a[k], a[k] - num);
    worst = std::max(worst, std::fabs(a[k] - num));
  }
  return worst;
}

} // namespace talvero
