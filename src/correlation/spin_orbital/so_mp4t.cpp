// Spin-orbital MP4 triples with factored triples: E(2), the fourth-order
// triples energy through a stored triples array, the preconditioned
// conjugate-gradient fit of the factor pair (Avooo, Avvvo) whose factored
// triples stand in for the second-order triples, and the fifth-order
// triples-triples energy three ways (stored triples, projections onto the
// factors, direct ladders and ring).
#include "correlation/spin_orbital/so_ccsd.hpp"
#include "correlation/spin_orbital/so_drivers.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_triples.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kStepTolerance = 1e-5;
constexpr double kPreconditionerShift = 1e-6;
constexpr int kMaxIterations = 128;

// A factor pair in one block: its vooo part followed by its vvvo part.
struct PairMp4t {
  MemDoubles block;
  double *o, *v;
  i64 n;
  explicit PairMp4t(so_dims d)
      : block(d.vooo() + d.vvvo()), o(block.data()), v(block.data() + d.vooo()),
        n(d.vooo() + d.vvvo()) {}
  void zero() const { vec_fill(o, n, 0.0); }
};

double dot_mp4t(const PairMp4t& x, const PairMp4t& y) { return vec_dot(x.o, y.o, x.n); }

void flush_line(const char* format, double x) {
  std::printf(format, x);
  std::fflush(stdout);
}

// The fit: minimises 2 b.A + A.M.A by preconditioned conjugate gradients,
// keeping r = b + M A. Stops at a step of at most kStepTolerance, when the
// residual vanishes or when M is not positive along the search direction;
// reports a fit that ends for another reason than a small step.
void fit_factor_pair(PairMp4t& A, const PairMp4t& b, const PairMp4t& D, const double* T2, const double* Foo,
                     const double* Fvv, so_dims d) {
  PairMp4t r(d), p(d), q(d), p_prev(d);
  A.zero();
  vec_copy(r.o, b.o, r.n);
  double gamma = 0.0;
  for (int n = 0; n < kMaxIterations; ++n) {
    const double E = dot_mp4t(b, A) + dot_mp4t(r, A);
    // Diagonal preconditioner; an element whose diagonal is negative (M not
    // positive there) is left unscaled rather than divided by a value near 0.
    for (i64 x = 0; x < r.n; ++x) {
      const double den = D.o[x] + kPreconditionerShift;
      p.o[x] = den >= kPreconditionerShift ? r.o[x] / den : r.o[x];
    }
    if (n > 0) {
      const double beta = -dot_mp4t(p, q) / gamma;
      vec_axpy(p.o, p_prev.o, p.n, beta);
    }
    const double pi = dot_mp4t(p, p);
    if (pi == 0.0) {
      std::printf("it %3d: E=%16.12lf x=%12.10lf\n", n, E, 0.0);
      std::fflush(stdout);
      return;
    }
    q.zero();
    so_factored_t3_add_fock(q.o, q.v, p.o, p.v, T2, Foo, Fvv, d);
    gamma = dot_mp4t(p, q);
    if (!(gamma > 0.0)) {
      std::printf("it %3d: E=%16.12lf\n the fit stops: the triples Fock operator is not positive"
                  " along the search direction (p.Mp = %.3e)\n",
                  n, E, gamma);
      std::fflush(stdout);
      return;
    }
    const double alpha = -dot_mp4t(p, r) / gamma;
    vec_axpy(A.o, p.o, A.n, alpha);
    vec_axpy(r.o, q.o, r.n, alpha);
    const double x = alpha * std::sqrt(pi);
    std::printf("it %3d: E=%16.12lf x=%12.10lf\n", n, E, x);
    std::fflush(stdout);
    if (std::abs(alpha) * std::sqrt(pi) <= kStepTolerance) return;
    vec_copy(p_prev.o, p.o, p.n);
  }
  std::printf(" the fit did not meet its step tolerance %.0e in %d iterations; the last factors"
              " are used\n",
              kStepTolerance, kMaxIterations);
  std::fflush(stdout);
}

} // namespace

void so_run_mp4t(const so_call& c) {
  const so_dims d = c.dims;
  const i64 M = d.vvoo(), N3 = d.vvvo() * d.oo();
  std::printf("\n MP4:\n");
  std::fflush(stdout);
  const so_loaded_blocks blk(c);
  const double *Foo = blk.Foo.data(), *Fvv = blk.Fvv.data();
  // The driver uses only the doubles: zeros stand for the vo Fock block.
  MemDoubles Z(d.vo()), T2(M), T3a(N3), T3b(N3);
  vec_fill(Z.data(), d.vo(), 0.0);
  // First-order doubles and E(2).
  vec_fill(T2.data(), M, 0.0);
  so_t2_update_denominators(T2.data(), blk.Rvvoo.data(), Foo, Fvv, 0.0, d);
  flush_line(" E(2)  =%16.12lf\n", vec_dot(blk.Rvvoo.data(), T2.data(), M) / 4);
  // Stored second-order triples: W, T3 = W / D and E(4)3.
  vec_fill(T3b.data(), N3, 0.0);
  so_t3_residual_from_t2(T3b.data(), T2.data(), Z.data(), blk.Rvooo.data(), blk.Rvvvo.data(), d);
  vec_fill(T3a.data(), N3, 0.0);
  so_t3_update_denominators(T3a.data(), T3b.data(), Foo, Fvv, 0.0, d);
  flush_line(" E(4)3 =%16.12lf\n", vec_dot(T3b.data(), T3a.data(), N3) / 36);
  // The fit of the factor pair.
  PairMp4t A(d), b(d), D(d), r(d);
  b.zero();
  so_factored_t3_rhs_from_t2(b.o, b.v, T2.data(), blk.Rvooo.data(), blk.Rvvvo.data(), d);
  so_factored_t3_fock_diagonal(D.o, D.v, T2.data(), Foo, Fvv, d);
  fit_factor_pair(A, b, D, T2.data(), Foo, Fvv, d);
  std::printf("Avooo=%10.8lf\n", std::sqrt(vec_dot(A.o, A.o, d.vooo())));
  std::printf("Avvvo=%10.8lf\n", std::sqrt(vec_dot(A.v, A.v, d.vvvo())));
  // E(5)3 through stored factored triples.
  vec_fill(T3a.data(), N3, 0.0);
  so_vvvooo_add_t2_vooo_product(T3a.data(), T2.data(), A.o, d);
  so_vvvooo_add_t2_vvvo_product(T3a.data(), T2.data(), A.v, d);
  vec_fill(T3b.data(), N3, 0.0);
  so_t3_residual_t3_linear(T3b.data(), T3a.data(), nullptr, nullptr, blk.Roooo.data(),
                           blk.Rvovo.data(), blk.Rvvvv.data(), d);
  flush_line(" E(5)3 =%18.14lf\n", vec_dot(T3b.data(), T3a.data(), N3) / 36);
  // Through the projections onto the factor shapes.
  r.zero();
  so_vvvooo_project_vooo(T3b.data(), nullptr, r.o, T2.data(), A.o, d);
  so_vvvooo_project_vvvo(T3b.data(), nullptr, r.v, T2.data(), A.v, d);
  flush_line(" E(5)3 =%18.14lf\n", dot_mp4t(A, r));
  // Directly from the factors.
  r.zero();
  so_factored_t3_add_oooo_ladder(r.o, r.v, A.o, A.v, T2.data(), blk.Roooo.data(), d);
  so_factored_t3_add_vvvv_ladder(r.o, r.v, A.o, A.v, T2.data(), blk.Rvvvv.data(), d);
  so_factored_t3_add_vovo_ring(r.o, r.v, A.o, A.v, T2.data(), blk.Rvovo.data(), d);
  flush_line(" E(5)3 =%18.14lf\n", dot_mp4t(A, r));
}

} // namespace talvero
