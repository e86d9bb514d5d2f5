/*
 * Searches iteratively for fit-space coefficients x whose potential, added to H0, gives orbitals
 * with a density whose Coulomb fit c approaches the fit d of the reference density. In each pass x
 * gives F, F the orbitals and "v_Do", that density the fit vector u, and u the distance J00 - 2
 * J01 + J11; the orbitals also give the response matrix behind the next step. The integral stages
 * run on all processes, while the dense algebra runs on the master in solver_state. Stages
 * exchange data through records, so their order within a pass is fixed, and the convergence flag
 * is broadcast to end the loop everywhere together.
 */
#include "selfcheck/ri_potential_solver.hpp"

#include "integrals/coulomb_fit/ri_half3.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "scf/ri/ri_solver_test_kernels.hpp"
#include "selfcheck/record_names.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

i64 tri(i64 n) { return n * (n + 1) / 2; }
// Position in a packed lower triangle, with the indices accepted in either order: at(1, 2) and
// at(2, 1) both give tri(2) + 1 = 4.
i64 at(int p, int q) { return p >= q ? tri(p) + q : tri(q) + p; }

double dot(const Vec& a, const Vec& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

Vec read(record_name<double> name, i64 count) {
  Vec v(static_cast<std::size_t>(count));
  rec_read_as(name, v.data(), count);
  return v;
}

// y = A x, A packed symmetric n x n.
Vec packed_times(const Vec& A, const Vec& x, int n) {
  Vec y(n);
  mat_vec_mult(A.data(), x.data(), y.data(), n, n, 0, 1.0, 0.0);
  return y;
}

void print_row(const char* head, const Vec& v) {
  std::printf("%s\n", head);
  out_print_matrix(v.data(), 1, int(v.size()), 8);
}

// Master's state of the search.
struct solver_state {
  int h = 0, o = 0, t = 0;
  Vec Vinv, q, v, d, x, c;
  double J00 = 0;
};

void alloc_records(const ri_potential_records& r, solver_state& s) {
  rec_alloc(r.F, 8 * tri(s.o));
  rec_alloc(rec::v_Do, 8 * tri(s.o));
  rec_alloc(rec::ri_Qmm, 8 * tri(s.t));
  for (auto name : {rec::ri_v, rec::ri_d, rec::ri_u, rec::ri_c}) rec_alloc(name, 8 * i64(s.t));
}

// Fermi-Amaldi start x = (1 - 1/(2h)) Vinv v, shifted along Vinv q to the
// charge 2h - 1.
void fermi_amaldi(const ri_potential_records& r, solver_state& s) {
  // Needs "ri_v" already filled from the reference density. Vinv, q, v, d, x and J00 set here are
  // what the later iterations work from; only c is filled in the loop.
  s.Vinv = read(r.Vinv, tri(s.t));
  s.q = read(r.q, s.t);
  s.v = read(rec::ri_v, s.t);
  s.d = packed_times(s.Vinv, s.v, s.t);
  rec_write_as(rec::ri_d, s.d.data(), s.t);
  s.x.resize(s.t);
  // For h = 5 this scales d by 1 - 0.1 = 0.9, taking a fitted charge of 2h = 10 to 9.
  for (int P = 0; P < s.t; ++P) s.x[P] = s.d[P] - (0.5 / s.h) * s.d[P];
  const Vec gq = packed_times(s.Vinv, s.q, s.t);
  const double s1 = dot(s.q, gq), s2 = dot(s.q, s.x);
  std::printf(" sq=%12.8lf\n", s2);
  // Adding a Vinv q raises q.x by a times s1 = q.(Vinv q), so this choice of a lands the charge on
  // 2h - 1. Later steps keep it there by leaving the charge direction unmoved.
  for (int P = 0; P < s.t; ++P) s.x[P] += ((2.0 * s.h - 1) - s2) / s1 * gq[P];
  std::printf(" sq=%12.8lf\n", dot(s.q, s.x));
  rec_write_as(r.x, s.x.data(), s.t);
  s.J00 = 0.5 * dot(s.v, s.d);
  // Interleaved so that the printout shows v and d side by side, one fit function per row.
  Vec vd(2 * std::size_t(s.t));
  for (int P = 0; P < s.t; ++P) {
    vd[2 * P] = s.v[P];
    vd[2 * P + 1] = s.d[P];
  }
  std::printf("v,d:\n");
  out_print_matrix(vd.data(), s.t, 2, 8);
  std::printf(" J00=%12.8lf\n", s.J00);
}

// F = H0 + potential; orbitals in the S metric: Z = V lambda^(-1/2), F' =
// Z^T F Z = U e U^T, Cmo = Z U; D = 2 C_occ C_occ^T to "v_Do".
void orbitals(const ri_potential_records& r, const solver_state& s) {
  const int o = s.o;
  Vec F = read(r.F, tri(o));
  const Vec H0 = read(r.H0, tri(o));
  for (i64 k = 0; k < tri(o); ++k) F[k] += H0[k];
  rec_write_as(r.F, F.data(), tri(o));
  Vec S = read(r.S, tri(o)), V(i64(o) * o), w(o);
  eig_sym(S.data(), V.data(), w.data(), o);
  Vec Z = V; // column k at k*o
  // The inverse square root needs strictly positive overlap eigenvalues. Z then satisfies Z^T S Z
  // = 1, which turns the problem with overlap into an ordinary symmetric one for F'.
  mat_scale_rows_pow(Z.data(), w.data(), o, o, 1);
  Vec FZ(i64(o) * o, 0.0), Fp(tri(o), 0.0);
  for (int k = 0; k < o; ++k)
    for (int m = 0; m < o; ++m) {
      double sum = 0;
      for (int n = 0; n < o; ++n) sum += F[at(m, n)] * Z[i64(k) * o + n];
      FZ[i64(k) * o + m] = sum;
    }
  for (int k = 0; k < o; ++k)
    for (int l = 0; l <= k; ++l) {
      double sum = 0;
      for (int m = 0; m < o; ++m) sum += Z[i64(k) * o + m] * FZ[i64(l) * o + m];
      Fp[tri(k) + l] = sum;
    }
  Vec U(i64(o) * o), e(o);
  eig_sym(Fp.data(), U.data(), e.data(), o);
  Vec C(i64(o) * o, 0.0);
  for (int k = 0; k < o; ++k)
    for (int l = 0; l < o; ++l)
      for (int m = 0; m < o; ++m) C[i64(k) * o + m] += Z[i64(l) * o + m] * U[i64(k) * o + l];
  rec_write_as(r.Cmo, C.data(), i64(o) * o);
  rec_write_as(r.e, e.data(), o);
  print_row("e:", e);
  Vec D(tri(o), 0.0);
  // The occupied orbitals are the first h columns, so this relies on eig_sym returning eigenvalues
  // in ascending order. Off-diagonal elements are stored as plain matrix elements, not doubled.
  for (int m = 0; m < o; ++m)
    for (int n = 0; n <= m; ++n)
      for (int i = 0; i < s.h; ++i) D[tri(m) + n] += 2.0 * C[i64(i) * o + m] * C[i64(i) * o + n];
  rec_write_as(rec::v_Do, D.data(), tri(o));
}

// Gauss-Newton step with the charge direction held; returns |z| and
// writes the new coefficients unless converged.
double gauss_newton_step(const ri_potential_records& r, solver_state& s, int it, double dist) {
  const int t = s.t;
  const Vec Xp = read(rec::ri_Qmm, tri(t));
  Vec X(i64(t) * t), Vi(i64(t) * t);
  for (int P = 0; P < t; ++P)
    for (int Q = 0; Q < t; ++Q) {
      X[i64(P) * t + Q] = Xp[at(P, Q)];
      Vi[i64(P) * t + Q] = s.Vinv[at(P, Q)];
    }
  Vec diff(t);
  for (int P = 0; P < t; ++P) diff[P] = s.c[P] - s.d[P];
  // The distance is 1/2 (u - v)^T Vinv (u - v). With u changing by -4 X per unit of x, its
  // gradient is -4 X (c - d), and dropping second derivatives of u leaves the Hessian 16 X Vinv X
  // formed below.
  Vec g(t, 0.0);
  for (int P = 0; P < t; ++P)
    for (int Q = 0; Q < t; ++Q) g[P] -= 4.0 * X[i64(P) * t + Q] * diff[Q];
  // H = 4 X (4 Vinv X), symmetric.
  Vec VX(i64(t) * t, 0.0), H(i64(t) * t, 0.0);
  for (int P = 0; P < t; ++P)
    for (int R = 0; R < t; ++R)
      for (int Q = 0; Q < t; ++Q) VX[i64(P) * t + Q] += 4.0 * Vi[i64(P) * t + R] * X[i64(R) * t + Q];
  for (int P = 0; P < t; ++P)
    for (int R = 0; R < t; ++R)
      for (int Q = 0; Q < t; ++Q) H[i64(P) * t + Q] += 4.0 * X[i64(P) * t + R] * VX[i64(R) * t + Q];
  // P H P - y y^T with P = 1 - y y^T, y the unit charge direction.
  const double qn = std::sqrt(dot(s.q, s.q));
  Vec y(t), k(t, 0.0);
  for (int P = 0; P < t; ++P) y[P] = s.q[P] / qn;
  for (int P = 0; P < t; ++P)
    for (int Q = 0; Q < t; ++Q) k[P] += H[i64(P) * t + Q] * y[Q];
  const double sk = dot(y, k);
  // Along y the projected Hessian is zero, so subtracting y y^T gives y the eigenvalue -1. The
  // rest is nonnegative up to rounding, which puts the charge direction at the bottom of the
  // spectrum. Averaging H with its transpose removes rounding asymmetry.
  Vec Hp(tri(t));
  for (int P = 0; P < t; ++P)
    for (int Q = 0; Q <= P; ++Q)
      Hp[tri(P) + Q] = 0.5 * (H[i64(P) * t + Q] + H[i64(Q) * t + P]) - (y[P] * k[Q] + k[P] * y[Q]) +
                       (sk - 1.0) * y[P] * y[Q];
  Vec U(i64(t) * t), hv(t);
  eig_sym(Hp.data(), U.data(), hv.data(), t);
  Vec Uq(t, 0.0), Ug(t, 0.0);
  for (int a = 0; a < t; ++a)
    for (int P = 0; P < t; ++P) {
      Uq[a] += U[i64(a) * t + P] * s.q[P];
      Ug[a] += U[i64(a) * t + P] * g[P];
    }
  print_row("s:", Uq);
  // Taken before the held components are cleared, so the printed g still contains the part of the
  // gradient along the charge.
  const double gnorm = std::sqrt(dot(Ug, Ug));
  print_row("h:", hv);
  print_row("y:", Ug);
  // Directions at or below 1e-8 from the bottom (the charge direction and
  // any flat ones) do not move.
  for (int a = 0; a < t && hv[a] <= 1e-8; ++a) {
    hv[a] = 1.0;
    Ug[a] = 0.0;
  }
  Vec z(t, 0.0);
  vec_trust_step_diag(z.data(), Ug.data(), hv.data(), nullptr, nullptr, t, 1.0);
  print_row("x:", z);
  // The eigenvectors are orthonormal, so this is also the length of the step in x.
  const double znorm = std::sqrt(dot(z, z));
  std::printf(" Iter=%2d: r=%9.2e, g=%8.2e, x=%8.2e\n", it, dist, gnorm, znorm);
  std::fflush(stdout);
  Vec step(t, 0.0);
  for (int a = 0; a < t; ++a)
    for (int P = 0; P < t; ++P) step[P] += U[i64(a) * t + P] * z[a];
  std::printf("sc=%12.8lf\n", dot(s.q, step));
  Vec xn(t);
  for (int P = 0; P < t; ++P) xn[P] = s.x[P] + step[P];
  std::printf(" sq=%12.8lf\n", dot(s.q, xn));
  // On convergence x stays as it was, so Cmo and e belong to the stored x. If the iteration limit
  // ends the search instead, x is one step ahead of them.
  if (znorm > 1e-6) {
    s.x = xn;
    rec_write_as(r.x, s.x.data(), t);
  }
  return znorm;
}

} // namespace

void test_ri_potential_solver(const ri_potential_records& r, int h, int o, int t) {
  // h = o is refused as well, because the response needs at least one empty orbital.
  if (h < 1 || h >= o || t < 1) {
    if (run_state.master)
      std::printf(" fitted-potential check: needs 0 < h < o and t > 0 (h=%d, o=%d, t=%d)\n", h, o, t);
    run_stop_all();
  }
  solver_state s;
  s.h = h;
  s.o = o;
  s.t = t;
  if (run_state.master) alloc_records(r, s);
  ri_sparse3_fit_rhs(r.D0, r.layout, r.values, rec::ri_v);
  if (run_state.master) fermi_amaldi(r, s);
  for (int it = 0; it < 32; ++it) {
    ri_coulomb_from_one_fit_vector(r.F, r.layout, r.values, r.x);
    if (run_state.master) orbitals(r, s);
    ri_sparse3_fit_rhs(rec::v_Do, r.layout, r.values, rec::ri_u);
    double dist = 0;
    if (run_state.master) {
      const Vec u = read(rec::ri_u, t);
      s.c = packed_times(s.Vinv, u, t);
      rec_write_as(rec::ri_c, s.c.data(), t);
      // J01 = 1/2 u^T Vinv v and J11 = 1/2 u^T Vinv u, so dist is the Coulomb self-energy of the
      // difference of the two fits.
      const double J11 = 0.5 * dot(u, s.c), J01 = 0.5 * dot(u, s.d);
      dist = s.J00 - 2 * J01 + J11;
      std::printf(" J01=%12.8lf\n J11=%12.8lf\n r=%18.15lf\n", J01, J11, dist);
    }
    // The half-transformed records belong to the previous orbitals and must go before they are
    // built again.
    if (rec_exists(rec::ri_Rmvo)) rec_free(rec::ri_Rmvo);
    if (rec_exists(rec::ri_Rmno)) rec_free(rec::ri_Rmno);
    ri_transform_first_index(rec::ri_Rmno, r.layout, r.values, r.Cmo, 0, h, 1);
    ri_transform_second_index(rec::ri_Rmvo, rec::ri_Rmno, r.Cmo, h, h, o - h);
    ri_denominator_metric(rec::ri_Rmvo, rec::ri_Qmm, r.e, 0, h, o - h, t);
    // The decision is made on the master alone. Without the broadcast the other processes would
    // enter the next collective build after the master had left the loop.
    int converged = 0;
    if (run_state.master) converged = gauss_newton_step(r, s, it, dist) <= 1e-6;
    message(&converged, 1, MSG_INT, 0, 'b');
    if (converged) break;
  }
  if (rec_exists(rec::ri_Rmvo)) rec_free(rec::ri_Rmvo);
  if (rec_exists(rec::ri_Rmno)) rec_free(rec::ri_Rmno);
  if (!run_state.master) return;
  // Exactly the reverse of the order in alloc_records.
  for (const char* name : {rec::ri_c.text, rec::ri_u.text, rec::ri_d.text, rec::ri_v.text,
                           rec::ri_Qmm.text, rec::v_Do.text, r.F.text})
    rec_free(name);
}

} // namespace talvero
