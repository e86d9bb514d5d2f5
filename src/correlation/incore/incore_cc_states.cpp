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

constexpr int kIterationsCcStates = 128;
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

// The blocks of the state solvers, read whole from the records of the set
// (or zeroed, to be filled by the caller).
struct state_inputs {
  int o, v;
  icc::sizes n;
  icc::work_block w;
  double *Foo, *Fvo, *Fvv, *Roooo, *Rvooo, *K, *Rvovo, *Rvvvo, *Rvvvv, *T1, *T2, *tau;
  state_inputs(int o_, int v_, bool vvvv)
      : o(o_), v(v_), n(o_, v_),
        w({n.oo, n.ov, n.vv, n.oooo, n.ooov, n.oovv, n.oovv, n.ovvv, vvvv ? n.vvvv : 1, n.ov,
           n.oovv, n.oovv}) {
    Foo = w[0], Fvo = w[1], Fvv = w[2], Roooo = w[3], Rvooo = w[4], K = w[5], Rvovo = w[6];
    Rvvvo = w[7], Rvvvv = vvvv ? w[8] : nullptr, T1 = w[9], T2 = w[10], tau = w[11];
  }
  state_inputs(const icc_record_set& r, bool vvvv) : state_inputs(r.no, r.nv, vvvv) {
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
// Excited states.

struct sd_vector {
  double* s;  // singles [i][a]
  double* d;  // doubles [i][j][a][b]
};

// <x|y> over a singles and a doubles array.
double sd_dot(const double* x1, const double* x2, const double* y1, const double* y2, int o,
              int v) {
  double e1 = 0.0, e2 = 0.0;
  ick_energy_t1_closed(x1, y1, &e1, o, v);
  ick_energy_t2_closed(x2, y2, &e2, o, v);
  return e1 + e2;
}

// <x|y> over whole vectors (singles, then doubles).
struct sd_product {
  int o, v;
  double operator()(const double* x, const double* y) const {
    const i64 ov = i64(o) * v;
    return sd_dot(x, x + ov, y, y + ov, o, v);
  }
};

// The derivative of the CCSD residual by the singles and the coefficient-
// form doubles c = (T1, T2) holds, beside the similarity-transformed
// Hamiltonian (less E0) in these coordinates, the rank-one part c <w|x> of
// the energy E = <w|c>, w = (Fvo, K), that the residual subtracts times c.
// That part moves the eigenvalues off the excitation energies; the
// operators below leave it out (on the left its transpose w <c|y>), so
// that their eigenvalues are the state energies less E0.
//
// R = the excited-state operator applied to a right vector x.
void ee_right_sigma(state_inputs& s, const sd_vector& R, const sd_vector& x) {
  const int o = s.o, v = s.v;
  icc::zero(R.s, s.n.ov);
  icc::zero(R.d, s.n.oovv);
  s.build_tau();
  ick_t1_residual_t1_linear(R.s, x.s, s.Foo, s.Fvv, s.Rvovo, s.K, o, v);
  ick_t1_residual_from_t2(R.s, x.d, s.Fvo, s.Rvooo, s.Rvvvo, o, v);
  ick_t2_residual_from_t1(R.d, x.s, s.Fvo, s.Rvooo, s.Rvvvo, o, v);
  ick_t2_residual_t2_linear(R.d, x.d, s.Foo, s.Fvv, s.Roooo, s.Rvovo, s.K, s.Rvvvv, o, v);
  ick_t2_oo_vv_intermediates(R.s, x.s, s.tau, s.K, o, v, 1.0);
  ick_t2_oo_vv_intermediates(R.s, s.T1, x.d, s.K, o, v, 1.0);
  ick_t2_residual_nonlinear(R.d, x.s, s.tau, s.Fvo, s.Rvooo, s.Rvvvo, o, v, 1.0);
  ick_t2_residual_nonlinear(R.d, s.T1, x.d, s.Fvo, s.Rvooo, s.Rvvvo, o, v, 1.0);
  ick_t2_residual_quadratic_ccd(R.d, s.T2, x.d, s.K, o, v, 1.0);
  ick_t2_residual_quadratic_ccd(R.d, x.d, s.T2, s.K, o, v, 1.0);
  ick_t2_terms_from_two_singles(R.d, s.T1, x.s, s.K, o, v, -1.0 / 3.0);
  const double wx = sd_dot(s.Fvo, s.K, x.s, x.d, o, v);
  icc::axpy(R.s, s.T1, s.n.ov, -wx);
  icc::axpy(R.d, s.T2, s.n.oovv, -wx);
}

// R = the excited-state operator applied to a left vector y.
void ee_left_sigma(state_inputs& s, const sd_vector& R, const sd_vector& y) {
  const int o = s.o, v = s.v;
  icc::zero(R.s, s.n.ov);
  icc::zero(R.d, s.n.oovv);
  s.build_tau();
  ick_t1_residual_t1_linear(R.s, y.s, s.Foo, s.Fvv, s.Rvovo, s.K, o, v);
  ick_t1_residual_from_t2(R.s, y.d, s.Fvo, s.Rvooo, s.Rvvvo, o, v);
  ick_t2_residual_from_t1(R.d, y.s, s.Fvo, s.Rvooo, s.Rvvvo, o, v);
  ick_t2_residual_t2_linear(R.d, y.d, s.Foo, s.Fvv, s.Roooo, s.Rvovo, s.K, s.Rvvvv, o, v);
  ick_t1_residual_nonlinear(R.s, R.d, s.T1, s.tau, y.s, s.K, o, v, 1.0);
  ick_t2_residual_quadratic_general(R.s, R.d, s.T1, s.tau, y.d, s.Fvo, s.Rvooo, s.Rvvvo, o, v,
                                    1.0);
  ick_t2_residual_quadratic_ccd(R.d, s.K, y.d, s.T2, o, v, 1.0);
  ick_t2_residual_quadratic_ccd(R.d, y.d, s.K, s.T2, o, v, 1.0);
  ick_t1_terms_t1_squared(R.s, s.T1, s.T1, y.d, s.K, -1.0 / 3.0, o, v);
  ick_t1_terms_t1_squared(R.s, s.T1, s.T1, s.K, y.d, -1.0 / 3.0, o, v);
  const double cy = sd_dot(s.T1, s.T2, y.s, y.d, o, v);
  icc::axpy(R.s, s.Fvo, s.n.ov, -cy);
  icc::axpy(R.d, s.K, s.n.oovv, -cy);
}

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

// The ionised states as excitations into one more virtual orbital that has
// no integrals (an electron put there has left the molecule): the one-hole
// amplitude h[i] is the singles amplitude i -> x, the two-hole-one-particle
// amplitude X[i][j][a] the doubles amplitude of j -> a with i -> x. The
// excited-state operator of that space, restricted to these amplitudes, is
// then the ionised-state operator: exp(-T) (H - E0) exp(T) over the 1h and
// 2h1p space on converged amplitudes, its singles exact through the
// coefficient-form coordinates of the excited-state operator.
class ip_operator {
public:
  template <class Blocks>
  explicit ip_operator(const Blocks& s)
      : o_(s.o), v_(s.v), x_(s.o, s.v + 1, false), w_({2 * (x_.n.ov + x_.n.oovv)}) {
    embed(s);
    in_ = sd_vector{w_[0], w_[0] + x_.n.ov};
    out_ = sd_vector{in_.d + x_.n.oovv, in_.d + x_.n.oovv + x_.n.ov};
  }
  int occupied() const { return o_; }
  // R = the operator applied to r (layouts of ip_vector, R overwritten).
  void apply(const ip_vector& R, const ip_vector& r) {
    const int o = o_, v = v_, V = v_ + 1;
    const icc::sizes& m = x_.n;
    icc::zero(in_.s, m.ov + m.oovv);
    for (int i = 0; i < o; ++i) {
      in_.s[i64(i) * V + v] = r.h[i];
      for (int j = 0; j < o; ++j)
        for (int a = 0; a < v; ++a) {
          const double c = r.X[(i64(i) * o + j) * v + a];
          in_.d[((i64(j) * o + i) * V + a) * V + v] = c;
          in_.d[((i64(i) * o + j) * V + v) * V + a] = c;
        }
    }
    // Cluster to coefficient coordinates, the operator, and back.
    ick_t2_add_t1_outer(in_.d, in_.s, x_.T1, o, V, 1.0);
    ee_right_sigma(x_, out_, in_);
    ick_t2_add_t1_outer(out_.d, out_.s, x_.T1, o, V, -1.0);
    for (int i = 0; i < o; ++i) {
      R.h[i] = out_.s[i64(i) * V + v];
      for (int j = 0; j < o; ++j)
        for (int a = 0; a < v; ++a)
          R.X[(i64(i) * o + j) * v + a] = out_.d[((i64(j) * o + i) * V + a) * V + v];
    }
  }

private:
  // The blocks and amplitudes of s (all but its vvvv block) with the
  // detached orbital (virtual index v, last) added as zeros.
  template <class Blocks>
  void embed(const Blocks& s) {
    const int o = o_, v = v_, V = v_ + 1;
    const icc::sizes& m = x_.n;
    icc::zero(x_.Fvo, m.ov);
    icc::zero(x_.Fvv, m.vv);
    icc::zero(x_.Rvooo, m.ooov);
    icc::zero(x_.K, m.oovv);
    icc::zero(x_.Rvovo, m.oovv);
    icc::zero(x_.Rvvvo, m.ovvv);
    icc::zero(x_.T1, m.ov);
    icc::zero(x_.T2, m.oovv);
    icc::copy(x_.Foo, s.Foo, s.n.oo);
    icc::copy(x_.Roooo, s.Roooo, s.n.oooo);
    for (int i = 0; i < o; ++i)
      for (int a = 0; a < v; ++a) {
        x_.Fvo[i64(i) * V + a] = s.Fvo[i64(i) * v + a];
        x_.T1[i64(i) * V + a] = s.T1[i64(i) * v + a];
      }
    for (int a = 0; a < v; ++a)
      for (int b = 0; b < v; ++b) x_.Fvv[i64(a) * V + b] = s.Fvv[i64(a) * v + b];
    for (i64 ijk = 0; ijk < i64(o) * o * o; ++ijk)
      for (int a = 0; a < v; ++a) x_.Rvooo[ijk * V + a] = s.Rvooo[ijk * v + a];
    // [i][j][a][b] blocks: K, T2; [i][a][j][b]: Rvovo.
    for (int i = 0; i < o; ++i)
      for (int j = 0; j < o; ++j)
        for (int a = 0; a < v; ++a)
          for (int b = 0; b < v; ++b) {
            const i64 in = ((i64(i) * o + j) * v + a) * v + b, to = ((i64(i) * o + j) * V + a) * V + b;
            x_.K[to] = s.K[in];
            x_.T2[to] = s.T2[in];
            x_.Rvovo[((i64(i) * V + a) * o + j) * V + b] = s.Rvovo[((i64(i) * v + a) * o + j) * v + b];
          }
    for (int i = 0; i < o; ++i)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b)
          for (int c = 0; c < v; ++c)
            x_.Rvvvo[((i64(i) * V + a) * V + b) * V + c] = s.Rvvvo[((i64(i) * v + a) * v + b) * v + c];
    // No vvvv block (the particle ladder is skipped): every term through it
    // that reaches an ionised amplitude carries the detached orbital on the
    // integral, which has none.
  }

  int o_, v_;
  state_inputs x_;
  icc::work_block w_;
  sd_vector in_{}, out_{};
};

} // namespace

void icc_ccsdsd_sigma(const icc_record_set& r, const double* x, double* R, bool left) {
  state_inputs s(r, true);
  const i64 ov = s.n.ov;
  const sd_vector out{R, R + ov}, in{const_cast<double*>(x), const_cast<double*>(x) + ov};
  if (left)
    ee_left_sigma(s, out, in);
  else
    ee_right_sigma(s, out, in);
}

namespace {

// x1 += R1 / (F_ii - F_aa), x2 += R2 / (F_ii + F_jj - F_aa - F_bb).
void ee_step(const state_inputs& s, const sd_vector& x, const sd_vector& R) {
  ick_t1_update_denominators(x.s, R.s, s.Foo, s.Fvv, s.o, s.v, 0.0);
  ick_t2_update_denominators(x.d, R.d, s.Foo, s.Fvv, s.o, s.v, 0.0);
}

void scale_cc_states(double* x, i64 n, double f) {
  for (i64 k = 0; k < n; ++k) x[k] *= f;
}

// The densities of the state (l, r) and the intermediates Y1, Y2 of its
// response, into zeroed blocks.
struct ee_densities {
  double *Doo, *Dvo, *Dvv, *Poooo, *Pvooo, *Pvvoo, *Pvovo, *Pvvvo, *Pvvvv, *Y1, *Y2;
};

void ee_state_densities(state_inputs& s, const sd_vector& l, const sd_vector& r,
                        const ee_densities& D) {
  const int o = s.o, v = s.v;
  s.build_tau();
  ick_densities_from_t1_pair(l.s, r.s, D.Doo, D.Dvv, D.Pvovo, D.Pvvoo, o, v);
  ick_t1_contract_spin_adapted(l.s, r.d, D.Dvo, D.Pvooo, D.Pvvvo, o, v);
  ick_t1_contract_spin_adapted(r.s, l.d, D.Dvo, D.Pvooo, D.Pvvvo, o, v);
  ick_densities_from_t2_pair(l.d, r.d, D.Doo, D.Dvv, D.Poooo, D.Pvovo, D.Pvvoo, D.Pvvvv, o, v);
  ick_t2_terms_t1_pair(l.s, r.s, s.tau, D.Pvvoo, 1.0, o, v);
  ick_t2_terms_t1_pair(l.s, s.T1, r.d, D.Pvvoo, 1.0, o, v);
  ick_density_t1_t2_terms(l.d, r.s, s.tau, D.Dvo, D.Pvooo, D.Pvvvo, 1.0, o, v);
  ick_density_t1_t2_terms(l.d, s.T1, r.d, D.Dvo, D.Pvooo, D.Pvvvo, 1.0, o, v);
  {
    icc::work_block w({s.n.oovv});
    double* W = w[0];
    icc::zero(W, s.n.oovv);
    ick_t2_residual_quadratic_ccd(W, r.d, s.T2, l.d, o, v, 1.0);
    ick_t2_residual_quadratic_ccd(W, s.T2, r.d, l.d, o, v, 1.0);
    ick_t2_terms_from_two_singles(W, s.T1, r.s, l.d, o, v, -1.0 / 3.0);
    ick_t2_add_spin_adapted(W, D.Pvvoo, 1.0, o, v);
  }
  ick_t1_residual_nonlinear(D.Y1, D.Y2, r.s, r.d, l.s, s.K, o, v, 1.0);
  ick_t2_residual_quadratic_general(D.Y1, D.Y2, r.s, r.d, l.d, s.Fvo, s.Rvooo, s.Rvvvo, o, v, 1.0);
  ick_t1_from_t2_fock_ov(D.Y1, s.T1, D.Y2, o, v, -2.0);
  ick_t2_residual_quadratic_ccd(D.Y2, s.K, l.d, r.d, o, v, 1.0);
  ick_t2_residual_quadratic_ccd(D.Y2, l.d, s.K, r.d, o, v, 1.0);
  ick_t1_terms_t1_squared(D.Y1, s.T1, r.s, l.d, s.K, -1.0, o, v);
  ick_t1_terms_t1_squared(D.Y1, s.T1, r.s, s.K, l.d, -1.0, o, v);
  // The rank-one part left out of the operators: -<l|c> <w|r>, by the
  // Fock and integral blocks of w and by the amplitudes c.
  const double lc = sd_dot(l.s, l.d, s.T1, s.T2, o, v), wr = sd_dot(s.Fvo, s.K, r.s, r.d, o, v);
  ick_t1_axpy_twice(r.s, D.Dvo, -lc, o, v);
  ick_t2_add_spin_adapted(r.d, D.Pvvoo, -lc, o, v);
  icc::axpy(D.Y1, l.s, s.n.ov, -wr);
  icc::axpy(D.Y2, l.d, s.n.oovv, -wr);
}

// The start vector of state (1 the lowest): CIS root state-1 times 1/sqrt 2
// with its first-order doubles, normalised; prints the lowest nstates - 1
// CIS energies.
void ee_start_vector(const state_inputs& s, const sd_vector& x, const sd_vector& R,
                     int nstates, int state) {
  const int o = s.o, v = s.v;
  const i64 ov = s.n.ov, oovv = s.n.oovv;
  {
    const int N = int(ov);
    icc::work_block g({ov * (ov + 1) / 2, ov * ov, ov});
    ick_cis_matrix_packed(g[0], s.Foo, s.Fvv, s.Rvovo, s.K, o, v, 0);
    eig_jacobi(g[0], g[1], g[2], N, 0);
    const int shown = std::min(std::max(nstates - 1, 0), N);
    if (shown > 0) {
      std::printf(" E1:\n");
      out_print_matrix(g[2], 1, shown, 0);
    }
    icc::say(" State %2d:\n", state);
    icc::copy(x.s, g[1] + i64(state - 1) * ov, ov);
    scale_cc_states(x.s, ov, 0.7071067811865476);
  }
  // x2 = (its first-order source) / D2: the update from zero.
  icc::zero(R.d, oovv);
  ick_t2_residual_from_t1(R.d, x.s, s.Fvo, s.Rvooo, s.Rvvvo, o, v);
  icc::zero(x.d, oovv);
  ick_t2_update_denominators(x.d, R.d, s.Foo, s.Fvv, o, v, 0.0);
  const sd_product dot{o, v};
  scale_cc_states(x.s, ov + oovv, 1.0 / icc::root(dot(x.s, x.s)));
}

// The right eigenvector x (normalised in every pass); returns whether the
// residual norm reached thr, with the eigenvalue in e.
bool ee_right_iteration(state_inputs& s, state_diis& diis, const sd_vector& x,
                        const sd_vector& R, double thr, double& e) {
  const sd_product dot{s.o, s.v};
  const i64 L = s.n.ov + s.n.oovv;
  double g = 0.0;
  for (int t = 0; t < kIterationsCcStates; ++t) {
    ee_right_sigma(s, R, x);
    e = dot(x.s, R.s) / dot(x.s, x.s);
    icc::axpy(R.s, x.s, L, -e);
    g = icc::root(dot(R.s, R.s));
    icc::say(" iter=%2d: E=%12.9lf, g=%10.8lf\n", t, e, g);
    if (g <= thr) return true;
    diis.step(x.s, R.s);
    ee_step(s, x, R);
    scale_cc_states(x.s, L, 1.0 / icc::root(dot(x.s, x.s)));
  }
  icc::not_converged("CCSDSD", kIterationsCcStates, g);
  return false;
}

// The left eigenvector l of the eigenvalue e of the right vector x, from l =
// x and normalised to <x|l> = 1 after every pass.
bool ee_left_iteration(state_inputs& s, state_diis& diis, const sd_vector& x,
                       const sd_vector& l, const sd_vector& R, double thr, double e) {
  const sd_product dot{s.o, s.v};
  const i64 L = s.n.ov + s.n.oovv;
  icc::copy(l.s, x.s, L);
  diis.clear();
  double g = 0.0;
  for (int t = 0; t < kIterationsCcStates; ++t) {
    ee_left_sigma(s, R, l);
    const double h = dot(x.s, R.s);
    icc::axpy(R.s, l.s, L, -e);
    g = icc::root(dot(R.s, R.s));
    icc::say(" iter=%2d: E=%12.9lf, g=%10.8lf\n", t, h, g);
    if (g <= thr) return true;
    diis.step(l.s, R.s);
    ee_step(s, l, R);
    scale_cc_states(l.s, L, 1.0 / dot(x.s, l.s));
  }
  icc::not_converged("CCSDSD (left vector)", kIterationsCcStates, g);
  return false;
}

// The densities of the state (l, x) and the response sources, written to
// their records.
void ee_write_densities(const icc_record_set& r, state_inputs& s, const sd_vector& l,
                        const sd_vector& x) {
  const icc::sizes& n = s.n;
  const i64 lengths[] = {n.oo,   n.ov,   n.vv,   n.oooo, n.ooov, n.oovv,
                         n.oovv, n.ovvv, n.vvvv, n.ov,   n.oovv};
  const record_name<double> names[] = {r.doo,   r.dvo,   r.dvv,   r.poooo, r.pvooo, r.pvvoo,
                                       r.pvovo, r.pvvvo, r.pvvvv, r.yvo,   r.yvvoo};
  icc::work_block d({n.oo, n.ov, n.vv, n.oooo, n.ooov, n.oovv, n.oovv, n.ovvv, n.vvvv, n.ov,
                     n.oovv});
  for (std::size_t k = 0; k < std::size(lengths); ++k) icc::zero(d[k], lengths[k]);
  ee_state_densities(s, l, x,
                     ee_densities{d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9],
                                  d[10]});
  for (std::size_t k = 0; k < std::size(lengths); ++k) icc::write(names[k], d[k], lengths[k]);
}

} // namespace

void icc_solve_ccsdsd(const icc_record_set& r, double thr, double* energy, int nstates,
                      int state) {
  icc::say("\n CCSDSD:\n");
  state_inputs s(r, true);
  const int o = s.o, v = s.v;
  const i64 ov = s.n.ov, L = ov + s.n.oovv;
  // The " St." line measures the state from the CCSD correlation energy.
  const double e0 = sd_dot(s.Fvo, s.K, s.T1, s.T2, o, v);
  icc::work_block w({L, L, L});
  const sd_vector x{w[0], w[0] + ov}, R{w[1], w[1] + ov}, l{w[2], w[2] + ov};
  ee_start_vector(s, x, R, nstates, state);
  state_diis diis(L, sd_product{o, v});
  double e = 0.0;
  if (!ee_right_iteration(s, diis, x, R, thr, e)) return;
  *energy = e;
  double q1 = 0.0, q2 = 0.0;
  ick_energy_t1_closed(x.s, x.s, &q1, o, v);
  ick_energy_t2_closed(x.d, x.d, &q2, o, v);
  icc::say(" St. %2d: E=%11.8lf,E-E0=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", state, e, e - e0,
           icc::root(q1), icc::root(q2));
  if (!ee_left_iteration(s, diis, x, l, R, thr, e)) return;
  ee_write_densities(r, s, l, x);
}

void icc_ccsdsdi_sigma(const icc_record_set& r, const double* x, double* R) {
  const state_inputs s(r, false);
  const int o = s.o;
  ip_operator op(s);
  op.apply(ip_vector{R, R + o}, ip_vector{const_cast<double*>(x), const_cast<double*>(x) + o});
}

// The caller's blocks seen with the member names of state_inputs.
struct ionised_source {
  int o, v;
  icc::sizes n;
  const double *Foo, *Fvo, *Fvv, *Roooo, *Rvooo, *K, *Rvovo, *Rvvvo, *T1, *T2;
  explicit ionised_source(const icc_ionised_blocks& b)
      : o(b.o), v(b.v), n(b.o, b.v), Foo(b.Foo), Fvo(b.Fvo), Fvv(b.Fvv), Roooo(b.Roooo),
        Rvooo(b.Rvooo), K(b.Rvvoo), Rvovo(b.Rvovo), Rvvvo(b.Rvvvo), T1(b.T1), T2(b.T2) {}
};

struct icc_ionised_operator::impl {
  explicit impl(const icc_ionised_blocks& b) : op(ionised_source(b)) {}
  ip_operator op;
};

icc_ionised_operator::icc_ionised_operator(const icc_ionised_blocks& b)
    : p_(std::make_unique<impl>(b)) {}

icc_ionised_operator::~icc_ionised_operator() = default;

void icc_ionised_operator::apply(const double* x, double* R) const {
  const int o = p_->op.occupied();
  p_->op.apply(ip_vector{R, R + o}, ip_vector{const_cast<double*>(x), const_cast<double*>(x) + o});
}

void icc_solve_ccsdsdi(const icc_record_set& r, double thr, double* energy, int nstates,
                       int state) {
  icc::say("\n CCSDSDI:\n");
  state_inputs s(r, false);
  const int o = s.o, v = s.v;
  const i64 n2 = i64(o) * o * v, L = o + n2;
  const int shown = std::min(std::max(nstates - 1, 0), o);
  const double e0 = sd_dot(s.Fvo, s.K, s.T1, s.T2, o, v);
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
  }
  ip_operator op(s);
  auto dot = [o, v](const double* a, const double* b) {
    return ip_dot_1h(a, b, o) + ip_dot_2h1p(a + o, b + o, o, v);
  };
  state_diis diis(L, dot);
  double e = 0.0, gnorm = 0.0;
  bool converged = false;
  for (int t = 0; t < kIterationsCcStates; ++t) {
    op.apply(R, x);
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
  if (!converged) {
    icc::not_converged("CCSDSDI", kIterationsCcStates, gnorm);
    return;
  }
  *energy = e;
  icc::say(" St. %2d: E=%11.8lf,E-E0=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", state, e, e - e0,
           icc::root(ip_dot_1h(x.h, x.h, o)), icc::root(ip_dot_2h1p(x.X, x.X, o, v)));
}

} // namespace talvero
