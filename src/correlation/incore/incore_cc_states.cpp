// Excited and ionised states on the closed-shell CCSD ground state: right
// (and for the excited states left) eigenvectors of the similarity-
// transformed Hamiltonian over singles and doubles, or over one-hole and
// two-hole-one-particle amplitudes, iterated with DIIS and Jacobi steps
// from a CIS or Koopmans start vector.
#include "correlation/incore/incore_common.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/incore_kernels/incore_kernels.hpp"
#include "correlation/incore_kernels/ionised_sigma.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/records/diis.hpp"
#include "report/matrix_printers.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace talvero {

using icc::i64;

namespace {

constexpr int kIterations = 128;
constexpr int kHistory = 16;

// DIIS over a circular history of kHistory vectors and residuals of length
// L, with the overlaps of the residuals in the solver's scalar product.
class state_diis {
public:
  using product = std::function<double(const double*, const double*)>;
  state_diis(i64 L, product dot)
      : L_(L), dot_(std::move(dot)),
        w_({2 * kHistory * L, kHistory * (kHistory + 1) / 2, kHistory}) {}
  void clear() { count_ = position_ = 0; }
  // Stores (x, r), then replaces both by their extrapolated combinations.
  void step(double* x, double* r) {
    double* xs = w_[0];
    double* rs = xs + kHistory * L_;
    double* B = w_[1];
    double* c = w_[2];
    icc::copy(xs + position_ * L_, x, L_);
    icc::copy(rs + position_ * L_, r, L_);
    if (count_ < kHistory) ++count_;
    position_ = (position_ + 1) % kHistory;
    for (int j = 0; j < count_; ++j)
      for (int k = 0; k <= j; ++k) B[j * (j + 1) / 2 + k] = dot_(rs + k * L_, rs + j * L_);
    if (diis_coefficients(B, c, count_) < count_) {
      // Linearly dependent residuals: restart the history from the newest
      // pair and take a plain step.
      const int newest = (position_ + kHistory - 1) % kHistory;
      if (newest != 0) {
        icc::copy(xs, xs + newest * L_, L_);
        icc::copy(rs, rs + newest * L_, L_);
      }
      count_ = 1;
      position_ = 1 % kHistory;
      return;
    }
    std::printf("w: ");
    out_print_matrix(c, 1, count_, 0);
    icc::zero(x, L_);
    icc::zero(r, L_);
    for (int k = 0; k < count_; ++k) {
      icc::axpy(x, xs + k * L_, L_, c[k]);
      icc::axpy(r, rs + k * L_, L_, c[k]);
    }
  }

private:
  i64 L_;
  product dot_;
  icc::work_block w_;
  int count_ = 0, position_ = 0;
};

// The blocks of the state solvers, read whole from the records of the set.
struct state_inputs {
  int o, v;
  icc::sizes n;
  icc::work_block w;
  double *Foo, *Fvo, *Fvv, *Roooo, *Rvooo, *K, *Rvovo, *Rvvvo, *Rvvvv, *T1, *T2, *tau;
  state_inputs(const icc_record_set& r, bool vvvv)
      : o(r.no), v(r.nv), n(r.no, r.nv),
        w({n.oo, n.ov, n.vv, n.oooo, n.ooov, n.oovv, n.oovv, n.ovvv, vvvv ? n.vvvv : 1, n.ov,
           n.oovv, n.oovv}) {
    Foo = w[0], Fvo = w[1], Fvv = w[2], Roooo = w[3], Rvooo = w[4], K = w[5], Rvovo = w[6];
    Rvvvo = w[7], Rvvvv = w[8], T1 = w[9], T2 = w[10], tau = w[11];
    icc::read(r.foo, Foo, n.oo);
    icc::read(r.fvo, Fvo, n.ov);
    icc::read(r.fvv, Fvv, n.vv);
    icc::read(r.roooo, Roooo, n.oooo);
    icc::read(r.rvooo, Rvooo, n.ooov);
    icc::read(r.rvvoo, K, n.oovv);
    icc::read(r.rvovo, Rvovo, n.oovv);
    icc::read(r.rvvvo, Rvvvo, n.ovvv);
    if (vvvv) icc::read(r.rvvvv, Rvvvv, n.vvvv);
    icc::read(r.tvo, T1, n.ov);
    icc::read(r.tvvoo, T2, n.oovv);
  }
  // tau = T2 - 2 T1 T1 (pair-symmetric outer product).
  void build_tau() {
    icc::copy(tau, T2, n.oovv);
    ick_t2_add_t1_outer(tau, T1, T1, o, v, -1.0);
  }
};

// ---------------------------------------------------------------------------
// Ionised states.

struct ip_vector {
  double* h;
  double* X;
};

double ip_dot_1h(const double* x, const double* y, int o) {
  double e = 0.0;
  return ick_product_1h(x, y, &e, o);
}
double ip_dot_2h1p(const double* x, const double* y, int o, int v) {
  double e = 0.0;
  return ick_product_2h1p(x, y, &e, o, v);
}

// R = the ionised-state operator applied to r: the Hamiltonian less the
// reference energy, transformed by exp(T) of the ground-state amplitudes
// (exact for T1 = 0; see icc_ccsdsdi_sigma).
void ip_sigma(state_inputs& s, const ip_vector& R, const ip_vector& r) {
  const int o = s.o, v = s.v;
  icc::zero(R.h, o);
  icc::zero(R.X, i64(o) * o * v);
  ick_1h_residual_1h(R.h, r.h, s.Foo, o);
  ick_1h_residual_from_2h1p(R.h, r.X, s.Fvo, s.Rvooo, o, v);
  ick_2h1p_residual_from_1h(R.X, r.h, s.Fvo, s.Rvooo, o, v);
  ick_2h1p_residual_2h1p_linear(R.X, r.X, s.Foo, s.Fvv, s.Roooo, s.Rvovo, s.K, o, v);
  s.build_tau();
  ick_1h_residual_from_2h1p_t1(R.h, s.T1, r.X, s.K, o, v, 1.0);
  ick_1h_residual_1h_t2(R.h, s.tau, r.h, s.K, o, v, 1.0);
  ick_2h1p_residual_2h1p_t1(R.X, s.T1, r.X, s.Fvo, s.Rvooo, s.Rvvvo, o, v, 1.0);
  // The doubles terms of the 2h1p rows: from the 1h part through the
  // doubles, and bilinear in the doubles and the 2h1p part.
  ick_2h1p_residual_from_1h_t2(R.X, s.tau, r.h, s.Fvo, s.Rvooo, s.Rvvvo, o, v, 1.0);
  ick_2h1p_residual_2h1p_t2(R.X, s.tau, r.X, s.K, o, v, 1.0);
}

} // namespace

void icc_ccsdsdi_sigma(const icc_record_set& r, const double* x, double* R) {
  state_inputs s(r, false);
  const int o = s.o;
  ip_sigma(s, ip_vector{R, R + o}, ip_vector{const_cast<double*>(x), const_cast<double*>(x) + o});
}

void icc_solve_ccsdsdi(const icc_record_set& r, double thr, double* energy, int nstates,
                       int state) {
  icc::say("\n CCSDSDI:\n");
  state_inputs s(r, false);
  const int o = s.o, v = s.v;
  const i64 n2 = i64(o) * o * v, L = o + n2;
  const int shown = std::min(std::max(nstates - 1, 0), o);
  double koopmans = 0.0;
  icc::work_block w({L, L});
  const ip_vector x{w[0], w[0] + o}, R{w[1], w[1] + o};
  {
    icc::work_block g({i64(o) * (o + 1) / 2, i64(o) * o, o});
    ick_1h_matrix_packed(g[0], s.Foo, o);
    eig_jacobi(g[0], g[1], g[2], o, 0);
    if (shown > 0) {
      std::printf(" E1:\n");
      out_print_matrix(g[2], 1, shown, 0);
      std::printf(" T1:\n");
      out_print_matrix(g[1], o, shown, 0);
    }
    icc::say(" State %2d:\n", state);
    icc::zero(w[0], L);
    icc::copy(x.h, g[1] + i64(state - 1) * o, o);
    koopmans = g[2][state - 1];
  }
  auto dot = [o, v](const double* a, const double* b) {
    return ip_dot_1h(a, b, o) + ip_dot_2h1p(a + o, b + o, o, v);
  };
  state_diis diis(L, dot);
  double e = 0.0, gnorm = 0.0;
  bool converged = false;
  for (int t = 0; t < kIterations; ++t) {
    ip_sigma(s, R, x);
    e = dot(x.h, R.h) / dot(x.h, x.h);
    icc::axpy(R.h, x.h, L, -e);
    gnorm = icc::root(dot(R.h, R.h));
    icc::say(" iter=%2d: E=%12.9lf, g=%10.8lf\n", t, e, gnorm);
    if (gnorm <= thr) {
      converged = true;
      break;
    }
    diis.step(x.h, R.h);
    ick_1h_update_denominators(x.h, R.h, s.Foo, o, 0.0);
    ick_2h1p_update_denominators(x.X, R.X, s.Foo, s.Fvv, o, v, 0.0);
  }
  if (!converged) icc::not_converged("CCSDSDI", kIterations, gnorm);
  *energy = e;
  icc::say(" St. %2d: E=%11.8lf,E-E0=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", state, e, e - koopmans,
           icc::root(ip_dot_1h(x.h, x.h, o)), icc::root(ip_dot_2h1p(x.X, x.X, o, v)));
}

} // namespace talvero
