// Implicit-denominator derivatives: the reduced Jacobian of the constrained
// residual, built from Jacobian-vector products, its regularised inverse,
// and the adjoint gradient, the response and the second-order adjoint on
// top of them.
#include "analysis/mbf_density/den_energy_implicit.hpp"

#include "analysis/mbf_density/den_energy_work.hpp"
#include "analysis/mbf_fock/mbfx_denominator_blocks.hpp"
#include "analysis/mbf_fock/mbfx_shell_constraints.hpp"
#include "analysis/mbf_fock/oos_orbital_value.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Floor of the eigenvalues of Hr^T Hr: 2^-36 relative to the largest one,
// or 2^-72 absolute when the largest is below 2^-36.
constexpr double kRelativeFloor = 1.4551915228366852e-11;
constexpr double kAbsoluteFloor = 2.117582368135751e-22;

// The model data of one call.
struct DenModel {
  const double* F;
  const double* V;
  const double* U;
  double N;
  const int* offs;
  int count;
  int n;
};

// Gamma, Hr = Gamma J Gamma^T and P, with scratch vectors: kLvec L-vectors
// and kNvec n-vectors.
class ReducedJacobian {
public:
  static constexpr int kLvec = 8;
  static constexpr int kNvec = 4;

  ReducedJacobian(const DenModel& m, int ctype)
      : m_(m), L_(mbfx_shell_average_constraints(nullptr, nullptr, m.offs, m.count, ctype)),
        work_(size(m.n, L_)), ctype_(ctype) {
    double* p = work_.data();
    if (p == nullptr) return;
    const i64 n = m.n, L = L_;
    gam_ = p;
    hr_ = gam_ + L * n;
    vec_ = hr_ + L * L;
    p_ = vec_ + L * L;
    sig_ = p_ + L * (L + 1) / 2;
    lv_ = sig_ + L;
    nv_ = lv_ + kLvec * L;
  }

  int L() const { return L_; }
  double* lvec(int k) const { return lv_ + i64{k} * L_; }
  double* nvec(int k) const { return nv_ + i64{k} * m_.n; }

  // Collective: Gamma and the constraint average of e, Hr, and P.
  void build(double* e) {
    const int L = L_, n = m_.n;
    if (run_state.master) {
      mbfx_shell_average_constraints(gam_, e, m_.offs, m_.count, ctype_);
      double* h = nvec(kNvec - 1);
      for (int i = 0; i < L; ++i) {
        oos_diag_residual_jvp(h, e, gam_ + i64{i} * n, m_.F, m_.V, m_.U, m_.N, m_.offs, m_.count);
        gam(hr_ + i64{i} * L, h);
      }
    }
    if (L < 1) return;
    mat_mult(hr_, hr_, p_, L, L, L, 1.0, 0.0, -1, 1, 0);
    eig_sym_mpi(p_, vec_, sig_, L);
    if (run_state.master) {
      const double top = std::fabs(sig_[L - 1]);
      const double tau = top >= kRelativeFloor ? top * kRelativeFloor : kAbsoluteFloor;
      for (int k = 0; k < L; ++k)
        if (std::fabs(sig_[k]) < tau) sig_[k] = tau;
      mat_scale_rows_pow(vec_, sig_, L, L, 1);
    }
    mat_mult(vec_, vec_, p_, L, L, L, 1.0, 0.0, 1, -1, 0);
  }

  // Master kernels: y = Gamma x, x = Gamma^T y, z = Hr y, z = Hr^T y,
  // z = P y (L-vectors y, z; n-vectors x).
  void gam(double* y, const double* x) const {
    for (int i = 0; i < L_; ++i) y[i] = vec_dot(gam_ + i64{i} * m_.n, x, m_.n);
  }
  void gam_t(double* x, const double* y) const {
    vec_fill(x, m_.n, 0.0);
    for (int i = 0; i < L_; ++i) vec_axpy(x, gam_ + i64{i} * m_.n, m_.n, y[i]);
  }
  void hr(double* z, const double* y) const {
    if (L_ > 0) mat_vec_mult(hr_, y, z, L_, L_, 1, 1.0, 0.0);
  }
  void hr_t(double* z, const double* y) const {
    if (L_ > 0) mat_vec_mult(hr_, y, z, L_, L_, -1, 1.0, 0.0);
  }
  // z = -P y.
  void minus_p(double* z, const double* y) const {
    if (L_ > 0) mat_vec_mult(p_, y, z, L_, 0, 0, -1.0, 0.0);
  }

private:
  static i64 size(int n, int L) {
    const i64 nn = n, l = L;
    return l * nn + 2 * l * l + l * (l + 1) / 2 + l + kLvec * l + kNvec * nn;
  }

  DenModel m_;
  int L_;
  DenEnergyWork work_;
  int ctype_;
  double* gam_ = nullptr;
  double* hr_ = nullptr;
  double* vec_ = nullptr;
  double* p_ = nullptr;
  double* sig_ = nullptr;
  double* lv_ = nullptr;
  double* nv_ = nullptr;
};

DenModel model_of(const double* F, const double* V, const double* U, double N, const int* offs,
                  int count) {
  return {F, V, U, N, offs, count, count > 0 ? offs[count] : 0};
}

// x += y over n values.
void add(double* x, const double* y, int n) { vec_axpy(x, y, n, 1.0); }

void total_gradient(double* G, double* e, const double* a, const double* A, const DenModel& m,
                    int ctype) {
  ReducedJacobian rj(m, ctype);
  rj.build(e);
  if (!run_state.master) return;
  const int n = m.n;
  double* t = rj.nvec(0);
  double* lam = rj.nvec(1);
  double* d = rj.lvec(0);
  double* b = rj.lvec(1);
  double* mu = rj.lvec(2);
  // d = Gamma (dL/de); mu = -Hr P d; lambda = Gamma^T mu.
  oos_diag_energy_grad(t, e, A, m.F, m.V, m.U, m.N, m.offs, m.count, 1);
  if (a != nullptr) add(t, a, n);
  rj.gam(d, t);
  rj.minus_p(b, d);
  rj.hr(mu, b);
  rj.gam_t(lam, mu);
  oos_diag_density_response(G, A, e, m.V, m.U, m.offs, m.count);
  oos_diag_residual_matrix_vjp(G, m.F, lam, e, m.V, m.U, m.N, m.offs, m.count, 1);
}

} // namespace

void oos_denominator_total_gradient(double* G, double* e, const double* a, const double* A,
                                    const double* F, const double* V, double N, const double* U,
                                    const int* offsets, int count, int ctype) {
  const DenModel m = model_of(F, V, U, N, offsets, count);
  if (m.n < 1) return;
  total_gradient(G, e, a, A, m, ctype);
}

void oos_denominator_total_gradient2(double* G, double* e, const double* a, const double* A,
                                     const double* F, const double* V, double N, const double* U,
                                     const int* offsets, int count, int ctype) {
  const DenModel m = model_of(F, V, U, N, offsets, count);
  if (m.n < 1) return;
  total_gradient(G, e, a, A, m, ctype);
}

void oos_denominator_response(double* dX, double* de, double* e, const double* S, const double* F,
                              const double* V, double N, const double* U, const int* offsets,
                              int count, int ctype) {
  const DenModel m = model_of(F, V, U, N, offsets, count);
  if (m.n < 1) return;
  ReducedJacobian rj(m, ctype);
  rj.build(e);
  if (!run_state.master) return;
  double* r = rj.nvec(0);
  double* dev = rj.nvec(1);
  double* b = rj.lvec(0);
  double* c = rj.lvec(1);
  double* y = rj.lvec(2);
  // de = -Gamma^T P Hr^T Gamma (dg/dF) S.
  oos_diag_residual_matrix_jvp(r, e, F, S, V, U, N, offsets, count);
  rj.gam(b, r);
  rj.hr_t(c, b);
  rj.minus_p(y, c);
  rj.gam_t(dev, y);
  if (de != nullptr) vec_copy(de, dev, m.n);
  mbfx_block_denominator_fixed_trace(dX, S, e, V, U, offsets, 0.0, count, 0);
  mbfx_block_denominator_fixed_trace_deriv(dX, F, e, dev, V, U, N, offsets, count);
}

void oos_denominator_total_gradient_deriv(double* out, double* e, const double* a, const double* A,
                                          const double* F, const double* S, double N,
                                          const double* V, const double* U, const int* offsets,
                                          int count, int ctype) {
  const DenModel m = model_of(F, V, U, N, offsets, count);
  if (m.n < 1) return;
  ReducedJacobian rj(m, ctype);
  rj.build(e);
  if (!run_state.master) return;
  const int n = m.n, L = rj.L();
  double* t = rj.nvec(0);
  double* de = rj.nvec(1);
  double* v = rj.nvec(2);
  double* u = rj.nvec(3);
  double* l = rj.lvec(0);
  double* f = rj.lvec(1);
  double* b = rj.lvec(2);
  double* h = rj.lvec(3);
  double* mu = rj.lvec(4);
  double* c = rj.lvec(5);
  double* r = rj.lvec(6);
  double* w = rj.lvec(7);
  // Right-hand sides: l = Gamma dL/de, f = Gamma (d2L/dF de) S,
  // b = Gamma (dg/dF) S.
  oos_diag_energy_grad(t, e, A, F, V, U, N, offsets, count, 1);
  if (a != nullptr) add(t, a, n);
  rj.gam(l, t);
  oos_diag_energy_grad(t, e, A, S, V, U, N, offsets, count, 0);
  rj.gam(f, t);
  oos_diag_residual_matrix_jvp(t, e, F, S, V, U, N, offsets, count);
  rj.gam(b, t);
  // h = -P l, mu = Hr h, v = Gamma^T h, u = Gamma^T mu (the multipliers).
  rj.minus_p(h, l);
  rj.hr(mu, h);
  rj.gam_t(v, h);
  rj.gam_t(u, mu);
  // The response of e: de = -Gamma^T P Hr^T b.
  rj.hr_t(c, b);
  rj.minus_p(w, c);
  rj.gam_t(de, w);
  // f += Gamma (d2L/de2) de; r = -P f.
  oos_diag_energy_hessvec(t, e, de, A, F, V, N, U, offsets, count);
  rj.gam(c, t);
  add(f, c, L);
  rj.minus_p(r, f);
  // b = dHr h = Gamma (dJ v), dJ the change of J along (S, de).
  oos_diag_residual_matrix_jvp_deriv(t, e, v, F, S, V, N, U, offsets, count);
  rj.gam(b, t);
  oos_diag_residual_second_deriv(t, e, v, de, F, V, N, U, offsets, count);
  rj.gam(c, t);
  add(b, c, L);
  // c = Hr^T b + dHr^T mu = Hr^T b + Gamma (dJ^T u); r += -P c.
  rj.hr_t(c, b);
  oos_diag_residual_matrix_jvp_vjp(t, e, u, F, S, V, N, U, offsets, count);
  rj.gam(w, t);
  add(c, w, L);
  oos_diag_residual_jvp_vjp(t, e, de, u, F, V, N, U, offsets, count);
  rj.gam(w, t);
  add(c, w, L);
  rj.minus_p(w, c);
  add(r, w, L);
  // d mu = Hr r + dHr h; q = Gamma^T d mu (into v, no longer needed).
  rj.hr(w, r);
  add(w, b, L);
  rj.gam_t(v, w);
  // out = d/dS of the total gradient.
  oos_diag_density_response_deriv(out, A, e, de, V, U, offsets, count);
  oos_diag_residual_matrix_vjp(out, S, u, e, V, U, N, offsets, count, 0);
  oos_diag_residual_matrix_vjp(out, F, v, e, V, U, N, offsets, count, 1);
  oos_diag_residual_matrix_vjp_deriv(out, F, u, e, de, V, N, U, offsets, count);
}

} // namespace talvero
