// Effective Hamiltonians over the reference and the single excitations at
// second order (CIS2, with state densities and dipole-field derivatives) and
// third order (CIS3 through doubles intermediates, CIS3_N8 through stored
// triples), and CIS with perturbative doubles and triples (CIS2DT).
#include "correlation/incore/incore_cis_corrections.hpp"

#include "correlation/incore/incore_common.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/incore_kernels/incore_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

using icc::i64;

namespace {

constexpr double kHalfRootCisCorrections = 0.7071067811865476; // 1/sqrt(2)
constexpr double kRoot2 = 1.4142135623730951;
constexpr double kFieldStep = 1e-4;
constexpr int kDigits = 12; // digits of the printed spectra

// The blocks of one evaluation and the scratch of the action of a vector.
// T1 solves A T1 = -K (the first-order doubles of the reference).
struct cis_space {
  int o = 0, v = 0, N = 0, n = 0;
  double *Foo, *Fvo, *Fvv, *W3, *J, *K, *V3, *W4, *V4, *T1;
  double *x, *D, *t, *t2, *R2;
  double *M3 = nullptr, *N3 = nullptr; // triples route only
  bool third = false;                   // W4 and V4 held
};

// One memory-stack block holding the arrays of a cis_space.
class cis_block {
public:
  // The oooo and vvvv blocks enter at third order only.
  cis_block(int o, int v, icc_cis_order order, bool triples)
      : n_(o, v), t3_(triples ? n_.oo * n_.ov * n_.vv : 0),
        w_({n_.oo, n_.ov, n_.vv, n_.ooov, n_.oovv, n_.oovv, n_.ovvv,
            order == icc_cis_order::third ? n_.oooo : 0,
            order == icc_cis_order::third ? n_.vvvv : 0, n_.oovv, n_.ov, n_.oovv, n_.oovv, n_.oovv,
            n_.oovv, t3_, t3_}) {
    s.third = order == icc_cis_order::third;
    s.o = o;
    s.v = v;
    s.N = o * v;
    s.n = s.N + 1;
    s.Foo = w_[0], s.Fvo = w_[1], s.Fvv = w_[2], s.W3 = w_[3], s.J = w_[4], s.K = w_[5];
    s.V3 = w_[6], s.W4 = w_[7], s.V4 = w_[8], s.T1 = w_[9], s.x = w_[10], s.D = w_[11];
    s.t = w_[12], s.t2 = w_[13], s.R2 = w_[14];
    if (triples) s.M3 = w_[15], s.N3 = w_[16];
  }
  cis_space s;

private:
  icc::sizes n_;
  i64 t3_;
  icc::work_block w_;
};

// Block 0 of the Fock records (plus h times block X when X > 0) and the
// two-electron blocks.
void read_blocks(const icc_record_set& r, cis_space& s, int X = 0, double h = 0.0) {
  const icc::sizes n(s.o, s.v);
  icc::read(r.foo, s.Foo, n.oo);
  icc::read(r.fvo, s.Fvo, n.ov);
  icc::read(r.fvv, s.Fvv, n.vv);
  icc::read(r.rvooo, s.W3, n.ooov);
  icc::read(r.rvovo, s.J, n.oovv);
  icc::read(r.rvvoo, s.K, n.oovv);
  icc::read(r.rvvvo, s.V3, n.ovvv);
  if (s.third) {
    icc::read(r.roooo, s.W4, n.oooo);
    icc::read(r.rvvvv, s.V4, n.vvvv);
  }
  if (X > 0) {
    auto add_block = [&](record_name<double> name, double* F, i64 len) {
      icc::work_block b({len});
      rec_read_as(name, b[0], len, X * len);
      icc::axpy(F, b[0], len, h);
    };
    add_block(r.foo, s.Foo, n.oo);
    add_block(r.fvo, s.Fvo, n.ov);
    add_block(r.fvv, s.Fvv, n.vv);
  }
}

// T1 = the solution of A T1 = -K with the current Fock blocks.
void reference_doubles(cis_space& s) {
  icc::zero(s.T1, icc::sizes(s.o, s.v).oovv);
  icc::first_order_doubles(s.T1, s.K, s.Foo, s.Fvv, s.o, s.v);
}

void solve_doubles(cis_space& s, double* T, const double* R) {
  icc::zero(T, icc::sizes(s.o, s.v).oovv);
  icc::first_order_doubles(T, R, s.Foo, s.Fvv, s.o, s.v);
}

// sigma = (sigma_0, s) of vec = (v_0, c), x = c / sqrt 2.
void cis_action(cis_space& d, const double* vec, double* out, icc_cis_order order,
                icc_cis_route route) {
  const int o = d.o, v = d.v;
  const icc::sizes n(o, v);
  const double v0 = vec[0];
  for (int k = 0; k < d.N; ++k) d.x[k] = vec[1 + k] * kHalfRootCisCorrections;
  double* s = out + 1;
  icc::zero(s, d.N);
  double s0 = 0.0, e = 0.0;
  // Reference-singles coupling and the CIS singles action.
  icc::axpy(s, d.Fvo, d.N, v0);
  s0 += ick_energy_t1_closed(d.Fvo, d.x, &e, o, v);
  ick_t1_residual_t1_linear(s, d.x, d.Foo, d.Fvv, d.J, d.K, o, v);
  // First-order doubles of the vector and their couplings.
  icc::zero(d.D, n.oovv);
  icc::axpy(d.D, d.K, n.oovv, v0);
  ick_t2_residual_from_t1(d.D, d.x, d.Fvo, d.W3, d.V3, o, v);
  solve_doubles(d, d.t, d.D);
  s0 += ick_energy_t2_closed(d.K, d.t, &e, o, v);
  ick_t1_residual_from_t2(s, d.t, d.Fvo, d.W3, d.V3, o, v);
  // The ground-state doubles seen by the excitation.
  const bool triples = route == icc_cis_route::triples;
  const i64 t3 = n.oo * n.ov * n.vv;
  if (!triples) {
    ick_t2_oo_vv_intermediates(s, d.x, d.T1, d.K, o, v, 0.5);
    ick_t2_oo_vv_intermediates(s, d.x, d.K, d.T1, o, v, 0.5);
  } else {
    icc::zero(d.M3, t3);
    ick_t3_add_t1_t2_antisym(d.M3, d.x, d.T1, o, v, 0.5);
    ick_t1_residual_from_t3(s, d.M3, d.K, o, v);
    icc::zero(d.N3, t3);
    ick_t3_from_t1_t2_product(d.N3, d.x, d.K, o, v);
    ick_t1_from_t3_t2(s, d.T1, d.N3, o, v, 0.5);
  }
  if (order == icc_cis_order::third) {
    icc::zero(d.D, n.oovv);
    if (!triples) {
      icc::zero(d.R2, n.oovv); // doubles part not used
      ick_t2_residual_quadratic_general(s, d.R2, d.x, d.T1, d.t, d.Fvo, d.W3, d.V3, o, v, 1.0);
      ick_t2_residual_t2_linear(d.D, d.t, nullptr, nullptr, d.W4, d.J, d.K, d.V4, o, v);
      ick_t2_residual_nonlinear(d.D, d.x, d.T1, d.Fvo, d.W3, d.V3, o, v, 1.0);
    } else {
      for (i64 k = 0; k < t3; ++k) d.M3[k] *= 2.0;
      icc::zero(d.N3, t3);
      ick_t3_residual_from_t2(d.N3, d.t, d.Fvo, d.W3, d.V3, o, v);
      ick_t2_residual_t2_linear(d.D, d.t, nullptr, nullptr, d.W4, d.J, d.K, d.V4, o, v);
      ick_t2_residual_from_t3(d.D, d.M3, d.Fvo, d.W3, d.V3, o, v);
    }
    solve_doubles(d, d.t2, d.D);
    s0 += ick_energy_t2_closed(d.K, d.t2, &e, o, v);
    ick_t1_residual_from_t2(s, d.t2, d.Fvo, d.W3, d.V3, o, v);
    if (!triples) {
      icc::zero(d.R2, n.oovv); // doubles part not used
      ick_sd_residual_t1_terms(s, d.R2, d.x, d.T1, d.x, d.T1, nullptr, nullptr, d.W4, d.J, d.K,
                               d.V4, o, v);
    } else {
      ick_t3_residual_t3_linear(d.N3, d.M3, nullptr, nullptr, d.W4, d.J, d.K, d.V4, o, v);
      ick_t1_from_t3_t2(s, d.T1, d.N3, o, v, 1.0);
    }
  }
  for (int k = 0; k < d.N; ++k) s[k] *= kRoot2;
  out[0] = s0;
}

double dot_cis_corrections(const double* a, const double* b, int n) {
  double s = 0.0;
  for (int k = 0; k < n; ++k) s += a[k] * b[k];
  return s;
}

// The packed CIS matrix of the singles at rows and columns 1 .. N of a
// zeroed packed matrix of order N + 1 (the reference row and column zero).
void extended_cis_matrix(const cis_space& s, double* Aext) {
  const int N = s.N;
  const i64 packed = i64(N) * (N + 1) / 2;
  icc::work_block w({packed});
  ick_cis_matrix_packed(w[0], s.Foo, s.Fvv, s.J, s.K, s.o, s.v, 0);
  icc::zero(Aext, i64(s.n) * (s.n + 1) / 2);
  for (i64 I = 0; I < N; ++I)
    for (i64 J = 0; J <= I; ++J) Aext[(I + 1) * (I + 2) / 2 + J + 1] = w[0][I * (I + 1) / 2 + J];
}

// The columns S_l = sigma(V_l) of the n basis vectors, one "." each.
void action_columns(cis_space& s, const double* V, double* S, icc_cis_order order,
                    icc_cis_route route) {
  const int n = s.n;
  for (int l = 0; l < n; ++l) {
    cis_action(s, V + i64(l) * n, S + i64(l) * n, order, route);
    icc::say(".");
  }
  icc::say("\n");
}

// H(k, l) = V_k . S_l, k >= l, packed.
void projected_matrix(const double* V, const double* S, double* H, int n) {
  for (i64 k = 0; k < n; ++k)
    for (i64 l = 0; l <= k; ++l) H[k * (k + 1) / 2 + l] = dot_cis_corrections(V + k * n, S + l * n, n);
}

void print_line(const char* label, const double* e, int n) {
  icc::say("%s\n", label);
  out_print_matrix(e, 1, n, kDigits);
  std::fflush(stdout);
}

// The first-stage basis: the reference and the CIS states.
void cis_basis(cis_space& s, double* V, double* E) {
  const i64 packed = i64(s.n) * (s.n + 1) / 2;
  icc::work_block w({packed});
  extended_cis_matrix(s, w[0]);
  eig_jacobi(w[0], V, E, s.n, 0);
}

// The state densities of basis vector vec of the second-order matrix.
void cis2_state_densities(const icc_record_set& r, cis_space& s, const double* vec) {
  const int o = s.o, v = s.v;
  const icc::sizes n(o, v);
  const double v0 = vec[0];
  for (int k = 0; k < s.N; ++k) s.x[k] = vec[1 + k] * kHalfRootCisCorrections;
  // The state's first-order doubles t and the doubles u of its singles
  // through the ground-state doubles.
  icc::zero(s.D, n.oovv);
  icc::axpy(s.D, s.K, n.oovv, v0);
  ick_t2_residual_from_t1(s.D, s.x, s.Fvo, s.W3, s.V3, o, v);
  solve_doubles(s, s.t, s.D);
  icc::work_block w({n.ov, n.oo, n.ov, n.vv, n.ooov, n.oovv, n.oovv, n.ovvv});
  double *R1 = w[0], *Doo = w[1], *Dvo = w[2], *Dvv = w[3], *Pvooo = w[4], *Pvvoo = w[5];
  double *Pvovo = w[6], *Pvvvo = w[7];
  icc::zero(R1, n.ov);
  icc::zero(s.R2, n.oovv);
  ick_t1_residual_nonlinear(R1, s.R2, s.x, s.T1, s.x, s.K, o, v, 1.0);
  double* u = s.t2;
  solve_doubles(s, u, s.R2);
  icc::zero(Doo, n.oo);
  icc::zero(Dvo, n.ov);
  icc::zero(Dvv, n.vv);
  icc::zero(Pvooo, n.ooov);
  icc::zero(Pvvoo, n.oovv);
  icc::zero(Pvovo, n.oovv);
  icc::zero(Pvvvo, n.ovvv);
  ick_t1_axpy_twice(s.x, Dvo, v0, o, v);
  ick_t1_axpy_twice(s.x, Dvo, v0, o, v);
  ick_densities_from_t1_pair(s.x, s.x, Doo, Dvv, Pvovo, Pvvoo, o, v);
  ick_t2_add_spin_adapted(s.t, Pvvoo, v0, o, v);
  ick_t2_add_spin_adapted(s.t, Pvvoo, v0, o, v);
  ick_t2_add_spin_adapted(u, Pvvoo, 1.0, o, v);
  ick_densities_from_t2_pair(s.t, s.t, Doo, Dvv, nullptr, nullptr, nullptr, nullptr, o, v);
  ick_densities_from_t2_pair(u, s.T1, Doo, Dvv, nullptr, nullptr, nullptr, nullptr, o, v);
  ick_t1_contract_spin_adapted(s.x, s.t, Dvo, Pvooo, Pvvvo, o, v);
  ick_t1_contract_spin_adapted(s.x, s.t, Dvo, Pvooo, Pvvvo, o, v);
  ick_t2_terms_t1_pair(s.x, s.x, s.T1, Pvvoo, 1.0, o, v);
  icc::write(r.doo, Doo, n.oo);
  icc::write(r.dvo, Dvo, n.ov);
  icc::write(r.dvv, Dvv, n.vv);
  icc::write(r.pvooo, Pvooo, n.ooov);
  icc::write(r.pvovo, Pvovo, n.oovv);
  icc::write(r.pvvoo, Pvvoo, n.oovv);
  icc::write(r.pvvvo, Pvvvo, n.ovvv);
}

// Central differences of the projected matrix in the basis V by the three
// dipole fields (Fock blocks 1 .. 3), printed as "Hx:", "Hy:", "Hz:".
void cis2_field_derivatives(const icc_record_set& r, cis_space& s, const double* V) {
  const int n = s.n;
  const i64 packed = i64(n) * (n + 1) / 2;
  icc::work_block w({i64(n) * n, packed, packed});
  double *S = w[0], *B = w[1], *D = w[2];
  for (int p = 0; p < 6; ++p) {
    const int X = p / 2 + 1;
    const double h = p % 2 == 0 ? kFieldStep : -kFieldStep;
    read_blocks(r, s, X, h);
    reference_doubles(s);
    action_columns(s, V, S, icc_cis_order::second, icc_cis_route::intermediates);
    projected_matrix(V, S, B, n);
    const double f = 0.5 / kFieldStep;
    if (p % 2 == 0)
      for (i64 k = 0; k < packed; ++k) D[k] = f * B[k];
    else {
      for (i64 k = 0; k < packed; ++k) D[k] -= f * B[k];
      icc::say("H%c:\n", static_cast<char>('x' + p / 2));
      out_print_matrix(D, n, 0, 0);
    }
  }
}

// The third-order solvers of both routes.
void solve_cis3(const icc_record_set& r, double* energy, int state, icc_cis_route route) {
  cis_block b(r.no, r.nv, icc_cis_order::third, route == icc_cis_route::triples);
  cis_space& s = b.s;
  const int n = s.n;
  const i64 packed = i64(n) * (n + 1) / 2;
  icc::work_block w({i64(n) * n, i64(n) * n, packed, n});
  double *V = w[0], *S = w[1], *H = w[2], *E = w[3];
  read_blocks(r, s);
  cis_basis(s, V, E);
  print_line("E0:", E, n);
  reference_doubles(s);
  action_columns(s, V, S, icc_cis_order::second, route);
  projected_matrix(V, S, H, n);
  eig_jacobi(H, V, E, n, n);
  print_line("E2:", E, n);
  action_columns(s, V, S, icc_cis_order::third, route);
  double a = 0.0;
  for (i64 k = 0; k < n; ++k)
    for (i64 l = 0; l <= k; ++l)
      a = std::max(a, std::fabs(dot_cis_corrections(V + k * n, S + l * n, n) - dot_cis_corrections(S + k * n, V + l * n, n)));
  icc::say("a=%17.15lf\n", a);
  projected_matrix(V, S, H, n);
  icc::say("H:\n");
  out_print_matrix(H, n, 0, 0);
  eig_jacobi(H, V, E, n, n);
  print_line("E:", E, n);
  *energy = E[state];
}

} // namespace

void icc_cis_sigma(const icc_record_set& r, const double* vec, double* sigma, icc_cis_order order,
                   icc_cis_route route) {
  cis_block b(r.no, r.nv, order, route == icc_cis_route::triples);
  read_blocks(r, b.s);
  reference_doubles(b.s);
  cis_action(b.s, vec, sigma, order, route);
}

void icc_solve_cis2(const icc_record_set& r, double* energy, int state) {
  cis_block b(r.no, r.nv, icc_cis_order::second, false);
  cis_space& s = b.s;
  const int n = s.n;
  const i64 packed = i64(n) * (n + 1) / 2;
  icc::work_block w({i64(n) * n, i64(n) * n, packed, n});
  double *V = w[0], *S = w[1], *H = w[2], *E = w[3];
  read_blocks(r, s);
  cis_basis(s, V, E);
  reference_doubles(s);
  action_columns(s, V, S, icc_cis_order::second, icc_cis_route::intermediates);
  projected_matrix(V, S, H, n);
  eig_jacobi(H, V, E, n, n);
  print_line("E:", E, n);
  icc::say("C:\n");
  out_print_matrix(V, n, n, 0);
  *energy = E[state];
  cis2_state_densities(r, s, V + i64(state) * n);
  cis2_field_derivatives(r, s, V);
}

void icc_solve_cis3(const icc_record_set& r, double* energy, int state) {
  solve_cis3(r, energy, state, icc_cis_route::intermediates);
}

void icc_solve_cis3_n8(const icc_record_set& r, double* energy, int state) {
  solve_cis3(r, energy, state, icc_cis_route::triples);
}

void icc_solve_cis2dt(const icc_record_set& r, double* energy, int root) {
  const int o = r.no, v = r.nv, N = o * v;
  const icc::sizes n(o, v);
  const i64 t3 = n.oo * n.ov * n.vv;
  const i64 packed = i64(N) * (N + 1) / 2;
  icc::say("\n CIS(DT):\n");
  icc::work_block w({n.oo, n.ov, n.vv, n.ooov, n.oovv, n.oovv, n.ovvv, n.ov, n.oovv, n.oovv, t3,
                     t3, packed, i64(N) * N, N});
  double *Foo = w[0], *Fvo = w[1], *Fvv = w[2], *W3 = w[3], *K = w[4], *J = w[5], *V3 = w[6];
  double *x = w[7], *D2 = w[8], *T2 = w[9], *D3 = w[10], *T3 = w[11], *A = w[12], *C = w[13];
  double* e = w[14];
  icc::read(r.foo, Foo, n.oo);
  icc::read(r.fvo, Fvo, n.ov);
  icc::read(r.fvv, Fvv, n.vv);
  icc::read(r.rvooo, W3, n.ooov);
  icc::read(r.rvvoo, K, n.oovv);
  icc::read(r.rvovo, J, n.oovv);
  icc::read(r.rvvvo, V3, n.ovvv);
  ick_cis_matrix_packed(A, Foo, Fvv, J, K, o, v, 0);
  eig_sym(A, C, e, N);
  icc::say(" E:\n");
  out_print_matrix(e, 1, root + 1, 0);
  icc::say(" C:\n");
  out_print_matrix(C, N, root + 1, 0);
  const double omega = e[root];
  for (int k = 0; k < N; ++k) x[k] = C[i64(root) * N + k] * kHalfRootCisCorrections;
  // A vanishing denominator (a doubles or triples orbital-energy difference
  // equal to -omega) has no second-order correction.
  double low = INFINITY;
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          const double d2 = Foo[i * o + i] + Foo[j * o + j] - Fvv[a * v + a] - Fvv[b * v + b];
          low = std::min(low, std::fabs(d2 + omega));
          for (int k = 0; k < o; ++k)
            for (int c = 0; c < v; ++c)
              low = std::min(low, std::fabs(d2 + Foo[k * o + k] - Fvv[c * v + c] + omega));
        }
  if (low < 1e-8) {
    icc::say("\n R_CIS2DT: state %d has an orbital-energy difference equal to minus its"
             " excitation energy (|denominator| = %.3le): no perturbative correction\n",
             root + 1, low);
    run_abort();
  }
  icc::zero(D2, n.oovv);
  ick_t2_residual_from_t1(D2, x, Fvo, W3, V3, o, v);
  icc::zero(D3, t3);
  ick_t3_from_t1_t2_product(D3, x, K, o, v);
  icc::zero(T2, n.oovv);
  ick_t2_update_denominators(T2, D2, Foo, Fvv, o, v, omega);
  icc::zero(T3, t3);
  ick_t3_update_denominators(T3, D3, Foo, Fvv, o, v, omega);
  double e2 = 0.0, e3 = 0.0;
  ick_energy_t2_closed(T2, D2, &e2, o, v);
  ick_energy_t3_closed(T3, D3, &e3, o, v);
  icc::say(" E1=%12.8lf, E2=%12.8lf+%12.8lf=%12.8lf\n", omega, e2, e3, e2 + e3);
  *energy = omega + e2 + e3;
}

} // namespace talvero
