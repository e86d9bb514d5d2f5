// Bond charge-transfer pair kernel. Every radial quantity is a scale times
// the bond switch; the transferred charge and the coupling follow from
// them by exact forward-mode derivatives in the three coordinates of a.
#include "models/mm0/mm0_pair_model_kernel.hpp"

#include "models/mm0/mm0_jet.hpp"
#include "models/mm0/mm0_qeq.hpp"
#include "models/mm0/mm0_valence.hpp"

namespace talvero {

namespace {

constexpr int kQ0PairModelKernel = 4, kUqPairModelKernel = 5, kVqPairModelKernel = 6, kA0PairModelKernel = 10, kR0PairModelKernel = 23;
constexpr int kRq0PairModelKernel = 9, kAq0PairModelKernel = 10, kQ0rPairModelKernel = 11, kHq0r = 12, kBiqr = 13, kBjqr = 14;
constexpr int kAru = 0, kArv = 1, kUr = 2, kVr = 3;

using Jet = Mm0Jet<3, 2>;

// A jet from a value, gradient and packed Hessian.
Jet jet_of(double v, const double* g, const double* h) {
  Jet j;
  j.v = v;
  for (int k = 0; k < 3; ++k) j.g[k] = g[k];
  for (int k = 0; k < 6; ++k) j.h[k] = h[k];
  return j;
}

void store(mm0_pair_model_result& out, int slot, const Jet& j, int deriv) {
  out.value[slot] = j.v;
  for (int k = 0; k < 3; ++k) out.grad[slot][k] = deriv >= 1 ? j.g[k] : 0.0;
  for (int k = 0; k < 6; ++k) out.hess[slot][k] = deriv >= 2 ? j.h[k] : 0.0;
}

} // namespace

void mm0_pair_model_kernel(mm0_pair_model_result& out, const mm0_pair_model_args& in) {
  const double* A = in.type_a;
  const double* B = in.type_b;
  const double* P = in.bond->v;
  const double rc = 0.5 * (A[kR0PairModelKernel] + B[kR0PairModelKernel]), rs = P[kRq0PairModelKernel], k = P[kAq0PairModelKernel];
  // Scale times the switch S(r; a, rs, rc), with its derivatives by pos_a.
  auto switched = [&](double scale, double a) {
    double v = 0.0, g[3] = {0.0, 0.0, 0.0}, h[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    mm0_radial_pair(&v, g, h, in.pos_a, in.pos_b, a, rs, rc, scale, 0.0);
    return jet_of(v, g, h);
  };
  const double f = P[kQ0rPairModelKernel], t1 = P[kBiqr], t2 = P[kBjqr];
  double L = 0.0;
  if (in.order < 1) {
    if (in.order == -1 && in.x_a <= t1 && in.x_b <= t2) L = -f;
  } else if (in.x_a <= t2 && in.x_b <= t1) {
    L = f;
  }
  const Jet V1 = switched(L, k), V2 = switched(P[kHq0r], k);
  const Jet zero = Jet::constant(0.0);
  const Jet F1 = in.Bf ? switched(in.Bf[kUr], in.Bf[kAru]) : zero;
  const Jet F2 = in.Bf ? switched(in.Bf[kVr], in.Bf[kArv]) : zero;
  const Jet P1 = in.Bp ? switched(in.Bp[kUr], in.Bp[kAru]) : zero;
  const Jet P2 = in.Bp ? switched(in.Bp[kVr], in.Bp[kArv]) : zero;
  double jv = 0.0, jg[3] = {0.0, 0.0, 0.0}, jh[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  // Two point charges (no cloud exponents) have no cloud to average.
  const double sa = A[kA0PairModelKernel] + B[kA0PairModelKernel];
  const double beta = sa != 0.0 ? 2.0 * A[kA0PairModelKernel] * B[kA0PairModelKernel] / sa : 0.0;
  mm0_pair_slater_potential(&jv, jg, jh, in.pos_a, in.pos_b, in.nv, beta, rc, 1);
  const Jet J = jet_of(jv, jg, jh);
  // h = 1 / (1 + V2 (2J - vq_a - vq_b)).
  const Jet D = (-A[kVqPairModelKernel] - B[kVqPairModelKernel]) + 2.0 * J;
  const Jet h = mm0_jet_inverse(1.0 + V2 * D);
  // Q = (uq_a - uq_b) + F1 - P1 + (vq_a - J) q0_a - (vq_b - J) q0_b.
  const Jet Q = (A[kUqPairModelKernel] - B[kUqPairModelKernel] + A[kVqPairModelKernel] * A[kQ0PairModelKernel] - B[kVqPairModelKernel] * B[kQ0PairModelKernel]) + F1 - P1 +
                (B[kQ0PairModelKernel] - A[kQ0PairModelKernel]) * J;
  const Jet dq = h * (V1 + V2 * Q);
  const Jet s = V2 * h;
  store(out, MM0_PM_DQ, dq, in.deriv);
  store(out, MM0_PM_F1, F1, in.deriv);
  store(out, MM0_PM_P1, P1, in.deriv);
  store(out, MM0_PM_F2, F2, in.deriv);
  store(out, MM0_PM_P2, P2, in.deriv);
  store(out, MM0_PM_S, s, in.deriv);
}

} // namespace talvero
