// Closed-shell Moller-Plesset series: MP3, MP4(DQ) and MP4(SDQ) from the
// full Fock blocks with their energy derivatives, and MP4 with triples from
// the Fock diagonals.
#include "correlation/incore/incore_common.hpp"
#include "correlation/incore/incore_doubles_arrays.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/incore_kernels/incore_kernels.hpp"
#include "report/matrix_printers.hpp"

#include <cstdio>

#include <memory>

namespace talvero {

using icc::doubles_arrays;
using icc::i64;
using icc::singles_blocks;

namespace {

// X solves A X = -G with the full Fock blocks.
void solve_perturbation(const doubles_arrays& d, double* X, const double* G) {
  icc::first_order_doubles(X, G, d.Foo, d.Fvv, d.o, d.v);
}

// Y = L0(X): the terms linear in X without the Fock parts.
void linear0(const doubles_arrays& d, double* Y, const double* X) {
  icc::zero(Y, d.n.oovv);
  ick_t2_residual_t2_linear(Y, X, nullptr, nullptr, d.Roooo, d.Rvovo, d.K, d.Rvvvv, d.o, d.v);
}

void dens_oo_vv(const doubles_arrays& d, const double* X, const double* Y) {
  ick_densities_from_t2_pair(X, Y, d.Doo, d.Dvv, nullptr, nullptr, nullptr, nullptr, d.o, d.v);
}

void dens_p(const doubles_arrays& d, const double* X, const double* Y) {
  ick_densities_from_t2_pair(X, Y, nullptr, nullptr, d.Poooo, d.Pvovo, d.Pvvoo, d.Pvvvv, d.o, d.v);
}

// The first-order amplitudes T1 = solve(K) and W1 = L0(T1) with the
// printed second- and third-order energies.
struct low_orders {
  double e2, e3;
};
low_orders second_and_third(const doubles_arrays& d, double* T1, double* W1) {
  solve_perturbation(d, T1, d.K);
  const double e2 = d.p2(d.K, T1);
  icc::say(" E(2) =%14.10lf\n", e2);
  linear0(d, W1, T1);
  const double e3 = d.p2(W1, T1);
  icc::say(" E(3) =%14.10lf\n", e3);
  return {e2, e3};
}

// MP4(DQ), and MP4(SDQ) when s is given.
void fourth_order_sdq(const icc_record_set& r, double* energy, const char* title, bool singles) {
  icc::say(title);
  doubles_arrays d(r, 0);
  const int o = d.o, v = d.v;
  const i64 m = d.n.oovv;
  icc::work_block w({m, m, m, m, m, m, m, m, m, m, m, d.n.ov, d.n.ov});
  double *T1 = w[0], *W1 = w[1], *T2 = w[2], *U = w[3], *V = w[4], *R = w[5], *T3 = w[6];
  double *Y = w[7], *Z3 = w[8], *A = w[9], *B = w[10], *s1 = w[11], *X1 = w[12];
  std::unique_ptr<singles_blocks> s;
  if (singles) s = std::make_unique<singles_blocks>(r, d.n);
  const auto [e2, e3] = second_and_third(d, T1, W1);
  double e41 = 0.0;
  if (singles) {
    icc::zero(s1, d.n.ov);
    ick_t1_residual_from_t2(s1, T1, s->Fvo, s->Rvooo, s->Rvvvo, o, v);
    icc::first_order_singles(X1, s1, d.Foo, d.Fvv, o, v);
    double x = 0.0;
    e41 = ick_energy_t1_closed(s1, X1, &x, o, v);
  }
  solve_perturbation(d, T2, W1);
  const double e42 = d.p2(W1, T2);
  if (singles) icc::say(" E(4)1=%14.10lf\n", e41);
  icc::say(" E(4)2=%14.10lf\n", e42);
  icc::zero(U, m);
  d.quadratic(U, T1, T1, d.K, false);
  const double e44 = d.p2(U, T1);
  solve_perturbation(d, V, U);
  icc::say(" E(4)4=%14.10lf\n", e44);
  const double nu = d.p2(T1, T1), e4r = -e2 * nu;
  icc::say(" E(4)r=%14.10lf\n", e4r);
  const double e4 = e44 + (e41 + e42) + e4r;
  *energy = e3 + e2 + e4;
  icc::say(" E(4) =%14.10lf\n", e4);
  icc::say(" E(c) =%14.10lf\n", *energy);
  // Response amplitudes.
  d.zero_densities();
  linear0(d, R, T2);
  if (singles) ick_t2_residual_from_t1(R, X1, s->Fvo, s->Rvooo, s->Rvvvo, o, v);
  solve_perturbation(d, T3, R);
  icc::zero(Y, m);
  d.quadratic(Y, d.K, T1, T1, false);
  d.quadratic(Y, T1, d.K, T1, false);
  solve_perturbation(d, Z3, Y);
  solve_perturbation(d, A, T1);
  for (i64 k = 0; k < m; ++k) A[k] = -e2 * A[k] - nu * T1[k];
  // Density terms.
  ick_t2_add_spin_adapted(T1, d.Pvvoo, 2.0, o, v);
  dens_oo_vv(d, T1, T1);
  ick_t2_add_spin_adapted(T2, d.Pvvoo, 2.0, o, v);
  dens_oo_vv(d, T1, T2);
  dens_oo_vv(d, T2, T1);
  dens_p(d, T1, T1);
  ick_t2_add_spin_adapted(T3, d.Pvvoo, 2.0, o, v);
  dens_oo_vv(d, T1, T3);
  dens_oo_vv(d, T3, T1);
  dens_oo_vv(d, T2, T2);
  if (singles) ick_densities_from_t1_pair(X1, X1, d.Doo, d.Dvv, nullptr, nullptr, o, v);
  dens_p(d, T1, T2);
  dens_p(d, T2, T1);
  if (singles)
    for (int twice = 0; twice < 2; ++twice)
      ick_t1_contract_spin_adapted(X1, T1, nullptr, s->Pvooo, s->Pvvvo, o, v);
  icc::zero(B, m);
  d.quadratic(B, T1, T1, T1, false);
  ick_t2_add_spin_adapted(V, d.Pvvoo, 1.0, o, v);
  ick_t2_add_spin_adapted(Z3, d.Pvvoo, 1.0, o, v);
  ick_t2_add_spin_adapted(B, d.Pvvoo, 1.0, o, v);
  dens_oo_vv(d, T1, V);
  dens_oo_vv(d, T1, Z3);
  ick_t2_add_spin_adapted(A, d.Pvvoo, 2.0, o, v);
  for (i64 k = 0; k < m; ++k) A[k] = 2.0 * A[k] + nu * T1[k];
  dens_oo_vv(d, T1, A);
  d.write_densities(r);
  // The derivative by Fvo, on which the singles term depends, is not formed.
  if (singles) s->write(r, d.n);
}

// The zeroth-order operator H of the general fourth-order solvers and the
// arrays that take the derivatives by its blocks. With Hoo = Foo the
// occupied derivative is part of Doo, and the occupied pairs of the
// one-electron perturbation F - H vanish.
struct zeroth_order {
  const double *Hoo, *Hvv;
  double *Xoo, *Xvv;
  bool occupied_is_fock;
};

// MP4(SDQ) with the first-order amplitudes of H and the perturbation
// (F - H) + the two-electron terms: the energy lines, the energy, and the
// densities by the Fock and integral blocks and by the blocks of H (into d,
// s and h, which start cleared).
void fourth_order_general(const doubles_arrays& d, const singles_blocks& s, const zeroth_order& h,
                          double* energy) {
  const int o = d.o, v = d.v;
  const i64 m = d.n.oovv;
  icc::work_block w({m, m, m, m, m, m, m, m, m, m, m, d.n.ov, d.n.ov});
  double *T1 = w[0], *W1 = w[1], *T2 = w[2], *U = w[3], *V = w[4], *R = w[5], *T3 = w[6];
  double *Y = w[7], *Z3 = w[8], *A = w[9], *B = w[10], *s1 = w[11], *X1 = w[12];
  auto solve_h = [&](double* X, const double* G) {
    icc::first_order_doubles(X, G, h.Hoo, h.Hvv, o, v);
  };
  // Y = L(X) - H X: the linear doubles terms with the full Fock blocks less
  // the action of H.
  auto first_order_operator = [&](double* Y, const double* X) {
    ick_t2_residual_t2_linear(Y, X, d.Foo, d.Fvv, d.Roooo, d.Rvovo, d.K, d.Rvvvv, o, v);
    ick_t2_fock_action(Y, X, h.Hoo, h.Hvv, o, v, -1.0);
  };
  solve_h(T1, d.K);
  const double e2 = d.p2(d.K, T1);
  icc::say(" E(2) =%14.10lf\n", e2);
  icc::zero(W1, m);
  first_order_operator(W1, T1);
  const double e3 = d.p2(W1, T1);
  icc::say(" E(3) =%14.10lf\n", e3);
  icc::zero(s1, d.n.ov);
  ick_t1_residual_from_t2(s1, T1, s.Fvo, s.Rvooo, s.Rvvvo, o, v);
  icc::first_order_singles(X1, s1, h.Hoo, h.Hvv, o, v);
  solve_h(T2, W1);
  double x = 0.0;
  const double e41 = ick_energy_t1_closed(s1, X1, &x, o, v), e42 = d.p2(W1, T2);
  icc::say(" E(4)1=%14.10lf\n", e41);
  icc::say(" E(4)2=%14.10lf\n", e42);
  icc::zero(U, m);
  d.quadratic(U, T1, T1, d.K, false);
  const double e44 = d.p2(U, T1);
  solve_h(V, U);
  icc::say(" E(4)4=%14.10lf\n", e44);
  const double nu = d.p2(T1, T1), e4r = -e2 * nu;
  icc::say(" E(4)r=%14.10lf\n", e4r);
  const double e4 = e44 + (e41 + e42) + e4r;
  *energy = e3 + e2 + e4;
  icc::say(" E(4) =%14.10lf\n", e4);
  icc::say(" E(c) =%14.10lf\n", *energy);
  // Response amplitudes.
  icc::zero(R, m);
  ick_t2_residual_from_t1(R, X1, s.Fvo, s.Rvooo, s.Rvvvo, o, v);
  first_order_operator(R, T2);
  solve_h(T3, R);
  icc::zero(Y, m);
  d.quadratic(Y, d.K, T1, T1, false);
  d.quadratic(Y, T1, d.K, T1, false);
  solve_h(Z3, Y);
  solve_h(A, T1);
  for (i64 k = 0; k < m; ++k) A[k] = -e2 * A[k] - nu * T1[k];
  // Density terms: the one-particle parts of the amplitude pairs go to the
  // derivatives by H; the pairs of the two-particle terms also enter the
  // Fock derivatives, with their F - H parts taken off the derivatives by H.
  double* const pair_oo = h.occupied_is_fock ? nullptr : d.Doo;
  double* const minus_oo = h.occupied_is_fock ? nullptr : h.Xoo;
  auto dens_h = [&](const double* P, const double* Q) {
    ick_densities_from_t2_pair(P, Q, h.Xoo, h.Xvv, nullptr, nullptr, nullptr, nullptr, o, v);
  };
  auto dens_full = [&](const double* P, const double* Q) {
    ick_densities_from_t2_pair(P, Q, pair_oo, d.Dvv, d.Poooo, d.Pvovo, d.Pvvoo, d.Pvvvv, o, v);
    ick_densities_from_t2_pair_scaled(P, Q, minus_oo, h.Xvv, -1.0, o, v);
  };
  ick_t2_add_spin_adapted(T1, d.Pvvoo, 2.0, o, v);
  dens_h(T1, T1);
  ick_t2_add_spin_adapted(T2, d.Pvvoo, 2.0, o, v);
  dens_h(T1, T2);
  dens_h(T2, T1);
  dens_full(T1, T1);
  ick_t2_add_spin_adapted(T3, d.Pvvoo, 2.0, o, v);
  dens_h(T1, T3);
  dens_h(T3, T1);
  dens_h(T2, T2);
  ick_densities_from_t1_pair(X1, X1, h.Xoo, h.Xvv, nullptr, nullptr, o, v);
  dens_full(T1, T2);
  dens_full(T2, T1);
  for (int twice = 0; twice < 2; ++twice)
    ick_t1_contract_spin_adapted(X1, T1, nullptr, s.Pvooo, s.Pvvvo, o, v);
  icc::zero(B, m);
  d.quadratic(B, T1, T1, T1, false);
  ick_t2_add_spin_adapted(V, d.Pvvoo, 1.0, o, v);
  ick_t2_add_spin_adapted(Z3, d.Pvvoo, 1.0, o, v);
  ick_t2_add_spin_adapted(B, d.Pvvoo, 1.0, o, v);
  dens_h(T1, V);
  dens_h(T1, Z3);
  ick_t2_add_spin_adapted(A, d.Pvvoo, 2.0, o, v);
  for (i64 k = 0; k < m; ++k) A[k] = 2.0 * A[k] + nu * T1[k];
  dens_h(T1, A);
}

void print_block(const char* label, const double* x, int rows, int cols) {
  icc::say("%s\n", label);
  out_print_matrix(x, rows, cols, 0);
  std::fflush(stdout);
}

} // namespace

void icc_solve_pt4sdq(const icc_record_set& r, double* energy) {
  icc::say("\n PT4SDQ:\n");
  doubles_arrays d(r, 0);
  singles_blocks s(r, d.n);
  const int o = d.o, v = d.v;
  icc::work_block w({d.n.oo, d.n.vv, d.n.oo, d.n.vv});
  double *Hoo = w[0], *Hvv = w[1], *Xoo = w[2], *Xvv = w[3];
  icc::read(r.voo, Hoo, d.n.oo);
  icc::read(r.vvv, Hvv, d.n.vv);
  icc::zero(Xoo, d.n.oo);
  icc::zero(Xvv, d.n.vv);
  print_block("Foo:", d.Foo, o, o);
  print_block("Hoo:", Hoo, o, o);
  print_block("Fvv:", d.Fvv, v, v);
  print_block("Hvv:", Hvv, v, v);
  d.zero_densities();
  fourth_order_general(d, s, {Hoo, Hvv, Xoo, Xvv, false}, energy);
  d.write_densities(r);
  s.write(r, d.n);
  icc::write(r.xoo, Xoo, d.n.oo);
  icc::write(r.xvv, Xvv, d.n.vv);
}

void icc_solve_pt4sdq_v(const icc_record_set& r, double* energy) {
  icc::say("\n PT4SDQ:\n");
  doubles_arrays d(r, 0);
  singles_blocks s(r, d.n);
  const int v = d.v;
  icc::work_block w({v, d.n.vv, d.n.vv});
  double *ev = w[0], *Hvv = w[1], *Xvv = w[2];
  icc::read(r.pt_ev, ev, v);
  print_block("ev:", ev, 1, v);
  print_block("Fvv:", d.Fvv, v, v);
  icc::zero(Hvv, d.n.vv);
  for (int a = 0; a < v; ++a) Hvv[i64(a) * v + a] = ev[a];
  icc::zero(Xvv, d.n.vv);
  d.zero_densities();
  fourth_order_general(d, s, {d.Foo, Hvv, d.Doo, Xvv, true}, energy);
  d.write_densities(r);
  s.write(r, d.n);
  icc::write(r.xvv, Xvv, d.n.vv);
}

void icc_solve_mp3(const icc_record_set& r, double* energy) {
  icc::say("\n MP3:\n");
  doubles_arrays d(r, 0);
  const int o = d.o, v = d.v;
  const i64 m = d.n.oovv;
  icc::work_block w({m, m, m});
  double *T1 = w[0], *W1 = w[1], *T2 = w[2];
  const auto [e2, e3] = second_and_third(d, T1, W1);
  *energy = e2 + e3;
  d.zero_densities();
  solve_perturbation(d, T2, W1);
  ick_t2_add_spin_adapted(T1, d.Pvvoo, 2.0, o, v);
  ick_t2_add_spin_adapted(T2, d.Pvvoo, 2.0, o, v);
  d.densities(T1, T1);
  dens_oo_vv(d, T1, T2);
  dens_oo_vv(d, T2, T1);
  d.write_densities(r);
}

void icc_solve_mp4dq(const icc_record_set& r, double* energy) {
  fourth_order_sdq(r, energy, "\n MP4DQ:\n", false);
}

void icc_solve_mp4sdq(const icc_record_set& r, double* energy) {
  fourth_order_sdq(r, energy, "\n MP4SDQ:\n", true);
}

void icc_solve_mp4(const icc_record_set& r, double* energy) {
  icc::say("\n MP4:\n");
  doubles_arrays d(r, 0);
  singles_blocks s(r, d.n);
  const int o = d.o, v = d.v;
  const i64 m = d.n.oovv, ov = d.n.ov;
  icc::work_block w({ov, ov, ov, m, m, m});
  double *t1 = w[0], *w1 = w[1], *u1 = w[2], *t2 = w[3], *w2 = w[4], *u2 = w[5];
  auto p1 = [o, v](const double* X, const double* Y) {
    double e = 0.0;
    return ick_energy_t1_closed(X, Y, &e, o, v);
  };
  icc::zero(t1, ov);
  ick_t1_update_denominators(t1, s.Fvo, d.Foo, d.Fvv, o, v, 0.0);
  icc::copy(t2, d.T, m); // K / D2
  const double nu = p1(t1, t1) + d.p2(t2, t2);
  const double e21 = p1(s.Fvo, t1), e22 = d.p2(d.K, t2), e2 = e21 + e22;
  icc::say(" E(2)1=%14.10lf\n E(2)2=%14.10lf\n E(2) =%14.10lf\n", e21, e22, e2);
  icc::zero(w1, ov);
  ick_t1_residual_t1_linear(w1, t1, nullptr, nullptr, d.Rvovo, d.K, o, v);
  ick_t1_residual_from_t2(w1, t2, s.Fvo, s.Rvooo, s.Rvvvo, o, v);
  linear0(d, w2, t2);
  ick_t2_residual_from_t1(w2, t1, s.Fvo, s.Rvooo, s.Rvvvo, o, v);
  const double e31 = p1(w1, t1), e32 = d.p2(w2, t2), e3 = e31 + e32;
  icc::say(" E(3)1=%14.10lf\n E(3)2=%14.10lf\n E(3) =%14.10lf\n", e31, e32, e3);
  icc::zero(u1, ov);
  icc::zero(u2, m);
  ick_t1_update_denominators(u1, w1, d.Foo, d.Fvv, o, v, 0.0);
  ick_t2_update_denominators(u2, w2, d.Foo, d.Fvv, o, v, 0.0);
  const double e41 = p1(w1, u1), e42 = d.p2(w2, u2);
  icc::say(" E(4)1=%14.10lf\n E(4)2=%14.10lf\n", e41, e42);
  double e43 = 0.0;
  ick_energy_t3_mp4(t1, t2, s.Fvo, d.Foo, d.Fvv, d.K, s.Rvooo, s.Rvvvo, &e43, o, v);
  icc::say(" E(4)3=%14.10lf\n", e43);
  icc::zero(w2, m);
  d.quadratic(w2, t2, t2, d.K, false);
  const double e44 = d.p2(w2, t2);
  icc::say(" E(4)4=%14.10lf\n E(4)r=%14.10lf\n", e44, -e2 * nu);
  const double e4 = e44 + (e41 + e42 + e43) - e2 * nu;
  icc::say(" E(4) =%14.10lf\n", e4);
  // The energy of the run is the MP4 correlation energy (the triples term
  // alone is the E(4)3 line).
  *energy = e2 + e3 + e4;
  icc::say(" E(c) =%14.10lf\n", *energy);
  // The densities of this form are not formed: all nine are written as zeros.
  d.zero_densities();
  d.write_densities(r);
  s.write(r, d.n);
}

} // namespace talvero
