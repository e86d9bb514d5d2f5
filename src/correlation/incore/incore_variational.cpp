// Variational QCISD and CCSD (the gradient is half the sum of the right
// residual and the left residual with the left amplitudes equal to the
// right ones) and the CCSD energy functional, each driven to a vanishing
// gradient by Jacobi updates from first-order amplitudes.
#include "correlation/incore/incore_variational.hpp"

#include "correlation/incore/incore_common.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/incore_kernels/incore_kernels.hpp"

namespace talvero {

namespace icc {

namespace {
// Evaluates three coupled-cluster energy functionals with their gradients and drives the gradient
// to zero. The public functions pass a kind to solve_variational, which calls
// functional_terms::evaluate, tests the gradient norm and updates T1 and T2 until the norm is at
// most thr. T, the gradient in R1 and R2, and the scratch X2 live in one sd_arrays shared by
// solver and functional. X2 and the work arrays change meaning several times within an evaluation,
// so the order of statements there matters.
constexpr double kSixthVariational = 1.0 / 6.0, kTwelfthVariational = 1.0 / 12.0, kThirdVariational = 1.0 / 3.0;
} // namespace

// W2_ has the size of a doubles array, W1_ and V1_ that of a singles array. They are scratch,
// cleared or overwritten before use, and carry nothing from one evaluation to the next.
functional_terms::functional_terms(sd_arrays& s)
    : s_(s), w_({s.n.oovv, s.n.ov, s.n.ov}) {
  W2_ = w_[0], W1_ = w_[1], V1_ = w_[2];
}

// Returns the energy and leaves the matching gradient in R1 and R2; T1 and T2 stay as they are, so
// the caller can update them from that gradient.
double functional_terms::evaluate(functional_kind kind) {
  switch (kind) {
  case functional_kind::vqcisd: return vqcisd();
  case functional_kind::vccsd: return vccsd();
  case functional_kind::sccsd: return sccsd();
  }
  // Reached only by a value outside the three enumerators; R1 and R2 are then left untouched.
  return 0.0;
}

// Builds the right residual, takes the energy from it, then adds the left residual with Z = T into
// the same arrays and halves the sum.
double functional_terms::vqcisd() {
  sd_arrays& s = s_;
  const int o = s.o, v = s.v;
  const i64 ov = s.n.ov, oovv = s.n.oovv;
  double *T1 = s.T1, *T2 = s.T2, *R1 = s.R1, *R2 = s.R2, *K = s.K;
  const double E = s.p1(s.Fvo, T1) + s.p2(K, T2);
  // Right residual (QCISD).
  s.start_residual();
  s.linear_terms(T1, T2);
  ick_t2_oo_vv_intermediates(R1, T1, T2, K, o, v, 1.0);
  ick_t2_residual_quadratic_ccd(R2, T2, T2, K, o, v, 1.0);
  axpy(R1, T1, ov, -E);
  axpy(R2, T2, oovv, -E);
  // The energy has to be taken here, while R1 and R2 hold the right residual alone.
  const double e = E + s.p1(R1, T1) + s.p2(R2, T2);
  const double N = s.p1(T1, T1) + s.p2(T2, T2);
  // Left residual at Z = T with the sources Fvo and K, added on.
  axpy(R1, s.Fvo, ov, 1.0 - N);
  // The sources carry 1 - N because the overlap of Z with T is N when Z = T. With N = 0.04, Fvo
  // and K enter with weight 0.96.
  axpy(R2, K, oovv, 1.0 - N);
  axpy(R1, T1, ov, -E);
  axpy(R2, T2, oovv, -E);
  s.linear_terms(T1, T2);
  ick_t1_residual_nonlinear(R1, R2, T1, T2, T1, K, o, v, 1.0);
  ick_t2_residual_quadratic_ccd(R2, K, T2, T2, o, v, 1.0);
  ick_t2_residual_quadratic_ccd(R2, T2, K, T2, o, v, 1.0);
  for (i64 k = 0; k < ov; ++k) R1[k] *= 0.5;
  for (i64 k = 0; k < oovv; ++k) R2[k] *= 0.5;
  // One symmetrisation serves both residuals, since their doubles are already summed in R2.
  ick_t2_symmetrize(R2, o, v);
  return e;
}

// Follows the same right-then-left scheme as vqcisd, but T2 is kept without the product T1 T1,
// which is added through X2 in differing proportions.
double functional_terms::vccsd() {
  sd_arrays& s = s_;
  const int o = s.o, v = s.v;
  const i64 ov = s.n.ov, oovv = s.n.oovv;
  double *T1 = s.T1, *T2 = s.T2, *R1 = s.R1, *R2 = s.R2, *X2 = s.X2, *K = s.K, *W = W2_;
  const double *Fvo = s.Fvo, *Rvooo = s.Rvooo, *Rvvvo = s.Rvvvo;
  // X2 = T2 + T1 T1, as the outer product counts twice its factor. With T1 elements 0.1 and 0.2,
  // it adds 0.02 to that element of T2.
  auto tau = [&] {
    copy(X2, T2, oovv);
    ick_t2_add_t1_outer(X2, T1, T1, o, v, 0.5);
  };
  tau();
  const double E = s.p1(Fvo, T1) + s.p2(K, X2);
  // Right residual (the unlinked CCSD terms).
  s.start_residual();
  s.linear_terms(T1, X2);
  // These terms need a third of the product (twice 1/6) instead of all of it: 0.0067 in place of
  // 0.02 for the same elements.
  copy(X2, T2, oovv);
  ick_t2_add_t1_outer(X2, T1, T1, o, v, kSixthVariational);
  ick_t2_oo_vv_intermediates(R1, T1, X2, K, o, v, 1.0);
  ick_t2_residual_nonlinear(R2, T1, X2, Fvo, Rvooo, Rvvvo, o, v, 1.0);
  // Restores the full product, which the quadratic terms, the energy term and N below rely on.
  tau();
  ick_t2_residual_quadratic_ccd(R2, X2, X2, K, o, v, 1.0);
  ick_t2_terms_from_two_singles(R2, T1, T1, K, o, v, -kTwelfthVariational);
  axpy(R1, T1, ov, -E);
  axpy(R2, X2, oovv, -E);
  const double e = E + s.p1(R1, T1) + s.p2(R2, T2);
  // X2 still holds T2 + T1 T1 here. The overlap is therefore the one that the -E terms of the
  // right residual contributed to e.
  const double N = s.p1(T1, T1) + s.p2(T2, X2);
  // Left residual at Z = T: the doubles source, the normalisation and energy
  // terms and the linear doubles terms are collected in W, whose product
  // with T1 enters the singles.
  axpy(R1, Fvo, ov, 1.0 - N);
  copy(W, K, oovv);
  // Together with the copy this leaves (1 - N) K in W.
  for (i64 k = 0; k < oovv; ++k) W[k] -= N * K[k];
  axpy(R1, T1, ov, -E);
  axpy(W, T2, oovv, -E);
  ick_t1_residual_t1_linear(R1, T1, s.Foo, s.Fvv, s.Rvovo, K, o, v);
  ick_t1_residual_from_t2(R1, T2, Fvo, Rvooo, Rvvvo, o, v);
  ick_t2_residual_from_t1(W, T1, Fvo, Rvooo, Rvvvo, o, v);
  ick_t2_residual_t2_linear(W, T2, s.Foo, s.Fvv, s.Roooo, s.Rvovo, K, s.Rvvvv, o, v);
  axpy(R2, W, oovv, 1.0);
  ick_t1_from_t2_fock_ov(R1, T1, W, o, v, 1.0);
  // R2 has already received W, so it is cleared to hold just the next group, whose contraction
  // with T1 carries the factor 1/3 instead of 1.
  zero(W, oovv);
  ick_t1_residual_nonlinear(R1, W, T1, T2, T1, K, o, v, 1.0);
  ick_t2_residual_quadratic_general(R1, W, T1, T2, T2, Fvo, Rvooo, Rvvvo, o, v, 1.0);
  axpy(R2, W, oovv, 1.0);
  ick_t1_from_t2_fock_ov(R1, T1, W, o, v, kThirdVariational);
  // Singles terms of the cubic products (their doubles parts are dropped).
  zero(X2, oovv);
  ick_t2_add_t1_outer(X2, T1, T1, o, v, kSixthVariational);
  ick_t1_residual_nonlinear(R1, W, T1, X2, T1, K, o, v, 1.0);
  ick_t2_residual_quadratic_general(R1, W, T1, X2, T2, Fvo, Rvooo, Rvvvo, o, v, 1.0);
  // Discards the doubles that the two calls above wrote, and starts a separate group for the
  // products quadratic in T2.
  zero(W, oovv);
  ick_t2_residual_quadratic_ccd(W, K, T2, T2, o, v, 1.0);
  ick_t2_residual_quadratic_ccd(W, T2, K, T2, o, v, 1.0);
  axpy(R2, W, oovv, 1.0);
  ick_t1_from_t2_fock_ov(R1, T1, W, o, v, 1.0);
  // X2 is now T1 T1 without T2. These doubles go directly to R2, bypassing W and its contraction
  // with T1.
  zero(X2, oovv);
  ick_t2_add_t1_outer(X2, T1, T1, o, v, 0.5);
  ick_t2_residual_quadratic_ccd(R2, K, T2, X2, o, v, 1.0);
  ick_t2_residual_quadratic_ccd(R2, T2, K, X2, o, v, 1.0);
  ick_t1_terms_t1_squared(R1, T1, T1, T2, K, kSixthVariational, o, v);
  ick_t1_terms_t1_squared(R1, T1, T1, K, T2, kSixthVariational, o, v);
  for (i64 k = 0; k < ov; ++k) R1[k] *= 0.5;
  for (i64 k = 0; k < oovv; ++k) R2[k] *= 0.5;
  ick_t2_symmetrize(R2, o, v);
  return e;
}

// The functional term by term, each term's gradient beside it (the
// gradient convention: de = 2 (<G1|d1>_1 + <G2|d2>_2)).
double functional_terms::sccsd() {
  // G1 and G2 are R1 and R2 under their gradient names. A block typically clears its scratch,
  // builds one term, adds its energy to e and its derivative to G1 and G2, so a change to one
  // weight needs the matching change in the other.
  sd_arrays& s = s_;
  const int o = s.o, v = s.v;
  const i64 ov = s.n.ov, oovv = s.n.oovv;
  const double *T1 = s.T1, *T2 = s.T2, *K = s.K, *Fvo = s.Fvo;
  const double *Rvooo = s.Rvooo, *Rvvvo = s.Rvvvo;
  double *G1 = s.R1, *G2 = s.R2, *X2 = s.X2, *W1 = W1_, *W2 = W2_, *V1 = V1_;
  auto p1 = [&](const double* x, const double* y) { return s.p1(x, y); };
  auto p2 = [&](const double* x, const double* y) { return s.p2(x, y); };
  auto clear1 = [&](double* x) { zero(x, ov); };
  auto clear2 = [&](double* x) { zero(x, oovv); };
  auto singles_outer = [&](double x) { // X2 = 2 x T1[i][a] T1[j][b]
    clear2(X2);
    ick_t2_add_t1_outer(X2, T1, T1, o, v, x);
  };
  zero(G1, ov);
  zero(G2, oovv);
  singles_outer(0.5);
  // e3 relies on X2 = T1 T1 from the line above. These scalars are reused in the normalisation
  // products further down, which stays valid because T1 and T2 do not change during the
  // evaluation.
  const double e1 = p1(Fvo, T1), e2 = p2(K, T2), e3 = p2(K, X2);
  const double N1 = p1(T1, T1), N2 = p2(T2, T2);
  double e = 0.0;
  // The first-order source terms.
  e += 2.0 * e1;
  axpy(G1, Fvo, ov, 1.0);
  e += 2.0 * e2;
  axpy(G2, K, oovv, 1.0);
  e += e3;
  ick_t1_from_t2_fock_ov(G1, T1, K, o, v, 0.5);
  // Terms linear in the amplitudes on both sides.
  clear1(W1);
  // A term quadratic in T1 has the derivative 2 <W1|d1>, so under the gradient convention W1
  // enters G1 with weight 1.
  ick_t1_residual_t1_linear(W1, T1, s.Foo, s.Fvv, s.Rvovo, K, o, v);
  e += p1(W1, T1);
  axpy(G1, W1, ov, 1.0);
  clear1(W1);
  clear2(W2);
  ick_t1_residual_from_t2_ints(W1, T2, Rvooo, Rvvvo, o, v);
  ick_t2_residual_from_t1_ints(W2, T1, Rvooo, Rvvvo, o, v);
  e += p1(W1, T1) + p2(W2, T2);
  axpy(G1, W1, ov, 1.0);
  axpy(G2, W2, oovv, 1.0);
  clear2(W2);
  ick_t2_residual_t2_linear(W2, T2, s.Foo, s.Fvv, s.Roooo, s.Rvovo, K, s.Rvvvv, o, v);
  e += p2(W2, T2);
  axpy(G2, W2, oovv, 1.0);
  // Normalisation with the singles energy and the singles norm.
  e -= e1 * N1;
  // Product rule on -e1 N1, with e1 linear and N1 quadratic in T1. For e1 = -0.1 and N1 = 0.2, e
  // gains 0.02 and the two lines add 0.02 + 0.01 = 0.03 to <G1|T1>; twice that is 0.06, three
  // times the energy, as a cubic term requires.
  axpy(G1, T1, ov, -e1);
  axpy(G1, Fvo, ov, -0.5 * N1);
  // Cubic singles terms.
  singles_outer(0.5);
  clear1(W1);
  clear2(W2);
  ick_t1_residual_from_t2(W1, X2, Fvo, Rvooo, Rvvvo, o, v);
  ick_t2_residual_from_t1(W2, T1, Fvo, Rvooo, Rvvvo, o, v);
  e += 0.5 * p1(W1, T1) + 0.5 * p2(W2, X2);
  axpy(G1, W1, ov, 0.5);
  // X2 is itself a product of two T1, so the derivative by the doubles returns to the singles
  // gradient through a contraction with T1.
  ick_t1_from_t2_fock_ov(G1, T1, W2, o, v, 0.5);
  e -= e2 * N1;
  axpy(G1, T1, ov, -e2);
  axpy(G2, K, oovv, -0.5 * N1);
  // Singles-doubles products through K.
  clear1(W1);
  clear2(W2);
  ick_t2_oo_vv_intermediates(W1, T1, T2, K, o, v, 1.0);
  ick_t1_residual_nonlinear(W1, W2, T1, T2, T1, K, o, v, 1.0);
  e += 0.25 * p1(W1, T1) + 0.5 * p2(W2, T2);
  axpy(G1, W1, ov, 0.5);
  axpy(G2, W2, oovv, 0.5);
  clear1(W1);
  clear2(W2);
  // V1 serves two intermediates in turn, T1 contracted with T2 and then with K. The kernel adds,
  // so V1 is cleared between them.
  clear1(V1);
  ick_t1_from_t2_fock_ov(V1, T1, T2, o, v, 1.0);
  ick_t1_from_t2_fock_ov(W1, V1, K, o, v, -1.0);
  clear1(V1);
  ick_t1_from_t2_fock_ov(V1, T1, K, o, v, 1.0);
  ick_t1_from_t2_fock_ov(W1, V1, T2, o, v, -1.0);
  ick_t2_add_t1_outer(W2, T1, V1, o, v, -1.0);
  e += 0.25 * p1(W1, T1) + 0.5 * p2(W2, T2);
  axpy(G1, W1, ov, 0.5);
  axpy(G2, W2, oovv, 0.5);
  e -= e1 * N2;
  axpy(G2, T2, oovv, -e1);
  axpy(G1, Fvo, ov, -0.5 * N2);
  // Doubles-doubles products through Fvo and the three-index blocks.
  clear1(W1);
  clear2(W2);
  ick_t2_residual_nonlinear(W2, T1, T2, Fvo, Rvooo, Rvvvo, o, v, 1.0);
  ick_t2_residual_quadratic_general(W1, W2, T1, T2, T2, Fvo, Rvooo, Rvvvo, o, v, 1.0);
  e += 0.5 * p1(W1, T1) + 0.25 * p2(W2, T2);
  axpy(G1, W1, ov, 0.5);
  axpy(G2, W2, oovv, 0.5);
  clear1(W1);
  clear2(W2);
  // V1 is reused again: first -T1 contracted with T2, as input to the doubles, then the singles
  // built from T2, which feed both W1 and W2.
  clear1(V1);
  ick_t1_from_t2_fock_ov(V1, T1, T2, o, v, -1.0);
  ick_t2_residual_from_t1(W2, V1, Fvo, Rvooo, Rvvvo, o, v);
  clear1(V1);
  ick_t1_residual_from_t2(V1, T2, Fvo, Rvooo, Rvvvo, o, v);
  ick_t1_from_t2_fock_ov(W1, V1, T2, o, v, -1.0);
  ick_t2_add_t1_outer(W2, T1, V1, o, v, -1.0);
  e += 0.5 * p1(W1, T1) + 0.25 * p2(W2, T2);
  axpy(G1, W1, ov, 0.5);
  axpy(G2, W2, oovv, 0.5);
  e -= e2 * N2;
  axpy(G2, T2, oovv, -e2);
  axpy(G2, K, oovv, -0.5 * N2);
  // Quadratic doubles terms.
  clear2(W2);
  ick_t2_residual_quadratic_ccd(W2, T2, T2, K, o, v, 0.5);
  e += p2(W2, T2);
  axpy(G2, W2, oovv, 1.0);
  clear2(W2);
  // K and T2 trade places to give the derivative by the other two T2 factors of the cubic term;
  // the call above covers the first factor.
  ick_t2_residual_quadratic_ccd(W2, K, T2, T2, o, v, 0.5);
  ick_t2_residual_quadratic_ccd(W2, T2, K, T2, o, v, 0.5);
  e += 0.5 * p2(W2, T2);
  axpy(G2, W2, oovv, 1.0);
  // Quartic singles terms.
  e -= e3 * N1;
  axpy(G1, T1, ov, -e3);
  // The weight is the 0.5 used for e3 alone, times -N1, from the product rule on -e3 N1.
  ick_t1_from_t2_fock_ov(G1, T1, K, o, v, -0.5 * N1);
  clear1(W1);
  clear2(W2);
  // With factor 1.0, X2 is 2 T1 T1, twice what earlier blocks used; the prefactors of the next two
  // calls go with that scale. The doubles in W2 are not used.
  singles_outer(1.0);
  ick_t2_oo_vv_intermediates(W1, T1, X2, K, o, v, kSixthVariational);
  ick_t1_residual_nonlinear(W1, W2, T1, X2, T1, K, o, v, 0.5);
  e += 0.25 * p1(W1, T1);
  axpy(G1, W1, ov, 0.5);
  // Products through the oooo intermediates.
  clear1(W1);
  clear2(W2);
  ick_sd_oooo_product_terms(W1, W2, T1, T2, K, 0.5, o, v);
  e += 0.5 * p1(W1, T1) + 0.5 * p2(W2, T2);
  axpy(G1, W1, ov, 1.0);
  axpy(G2, W2, oovv, 1.0);
  // Comes last so that it covers the doubles gradient of all the terms above.
  ick_t2_symmetrize(G2, o, v);
  return e;
}

} // namespace icc

namespace {

constexpr int kIterationsVariational = 256;

// Shared driver of the three functionals; name appears only in the report of a failed convergence.
void solve_variational(const icc_record_set& r, double thr, double* energy, icc::functional_kind kind,
           const char* name) {
  icc::say("\n CCSD:\n");
  // The starting amplitudes come with this object; nothing below sets T1 or T2 before the first
  // evaluation.
  icc::sd_arrays s(r);
  icc::functional_terms f(s);
  if (kind == icc::functional_kind::vccsd)
    icc::say(" E2=%16.12lf T2=%16.12lf\n", s.p1(s.Fvo, s.T1) + s.p2(s.K, s.T2),
             icc::root(s.p1(s.T1, s.T1) + s.p2(s.T2, s.T2)));
  double e = 0.0, g = 0.0;
  bool converged = false;
  for (int it = 0; it < kIterationsVariational && !converged; ++it) {
    e = f.evaluate(kind);
    const double t1 = icc::root(s.p1(s.T1, s.T1)), t2 = icc::root(s.p2(s.T2, s.T2));
    const double g1 = s.p1(s.R1, s.R1), g2 = s.p2(s.R2, s.R2);
    g = icc::root(g1 + g2);
    if (kind == icc::functional_kind::vccsd)
      icc::say(" E =%16.12lf T =%16.12lf,%16.12lf G =%16.12lf\n", e, t1, t2, g);
    else
      icc::say(" E=%15.12lf T=%14.12lf,%14.12lf G=%14.12lf,%14.12lf\n", e, t1, t2,
               icc::root(g1), icc::root(g2));
    // A norm equal to thr counts as converged. The loop leaves before the updates, so the stored
    // amplitudes are those that gave e and g.
    converged = thr >= g;
    if (converged) break;
    // Adds the gradient divided by orbital-energy denominators from Foo and Fvv to T, a Jacobi
    // step without level shift or extrapolation.
    ick_t1_update_denominators(s.T1, s.R1, s.Foo, s.Fvv, s.o, s.v, 0.0);
    ick_t2_update_denominators(s.T2, s.R2, s.Foo, s.Fvv, s.o, s.v, 0.0);
  }
  if (!converged) icc::not_converged(name, kIterationsVariational, g);
  *energy = e;
  icc::write(r.tvo, s.T1, s.n.ov);
  // T2 is stored without T1 T1, also for VCCSD and SCCSD, whereas icc_response_ccsd expects
  // "tvvoo" with the product included.
  icc::write(r.tvvoo, s.T2, s.n.oovv);
}

} // namespace

void icc_solve_vqcisd(const icc_record_set& r, double thr, double* energy) {
  solve_variational(r, thr, energy, icc::functional_kind::vqcisd, "VQCISD");
}

void icc_solve_vccsd(const icc_record_set& r, double thr, double* energy) {
  solve_variational(r, thr, energy, icc::functional_kind::vccsd, "VCCSD");
}

void icc_solve_sccsd(const icc_record_set& r, double thr, double* energy) {
  solve_variational(r, thr, energy, icc::functional_kind::sccsd, "SCCSD");
}

} // namespace talvero
