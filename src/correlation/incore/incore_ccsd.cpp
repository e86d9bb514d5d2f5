// Closed-shell singles-and-doubles amplitude solvers (CCSD, its unlinked
// form, QCISD and CC2): Jacobi updates from first-order amplitudes until
// the residual norm reaches the threshold.
#include "correlation/incore/incore_common.hpp"
#include "correlation/incore/incore_doubles_arrays.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/incore_kernels/incore_kernels.hpp"

#include <cmath>

namespace talvero {

using icc::i64;
using icc::sd_arrays;

namespace {

constexpr int kIterationsCcsd = 256;
constexpr double kThirdCcsd = 1.0 / 3.0, kSixthCcsd = 1.0 / 6.0, kTwelfthCcsd = 1.0 / 12.0;
constexpr double kTwentyFourth = 1.0 / 24.0, kTwoThirds = 2.0 / 3.0;

// Selects the branch of residual_ccsd. The branches differ in how much of the product of T1 with
// itself goes into X2, and in the energy they return.
enum class variant { ccsd, ccsd_1, qcisd, cc2 };

// Residual and energy of one iteration of the variant.
double residual_ccsd(sd_arrays& s, variant kind) {
  const i64 ov = s.n.ov, oovv = s.n.oovv;
  const int o = s.o, v = s.v;
  double *T1 = s.T1, *T2 = s.T2, *R1 = s.R1, *R2 = s.R2, *X2 = s.X2;
  switch (kind) {
  case variant::ccsd: {
    s.start_residual();
    s.linear_terms(T1, T2);
    icc::copy(X2, T2, oovv);
    ick_t2_add_t1_outer(X2, T1, T1, o, v, -kThirdCcsd);
    ick_t2_oo_vv_intermediates(R1, T1, X2, s.K, o, v, 1.0);
    ick_t2_residual_nonlinear(R2, T1, X2, s.Fvo, s.Rvooo, s.Rvvvo, o, v, 1.0);
    ick_t2_residual_quadratic_ccd_gemm(R2, T2, T2, s.K, o, v, 1.0);
    ick_t2_terms_from_two_singles(R2, T1, T1, s.K, o, v, -kTwelfthCcsd);
    const double E = s.p1(s.Fvo, T1) + s.p2(s.K, T2);
    // The overlaps of the residual with the amplitudes are added to E and divided by the norm,
    // with the reference counted as 1. If R1 = e*T1 and R2 = e*T2, this gives back E: for E = -0.2
    // and squared norms adding up to 0.1, (-0.2 - 0.02) / 1.1 = -0.2. It has to precede the two
    // axpy calls, which change the R1 and R2 it reads.
    const double e = (E + s.p1(R1, T1) + s.p2(R2, T2)) / (1.0 + s.p1(T1, T1) + s.p2(T2, T2));
    icc::axpy(R1, T1, ov, -e);
    icc::axpy(R2, T2, oovv, -e);
    ick_t2_symmetrize(R2, o, v);
    return e;
  }
  case variant::ccsd_1: {
    icc::copy(X2, T2, oovv);
    ick_t2_add_t1_outer(X2, T1, T1, o, v, 0.5);
    const double E = s.p1(s.Fvo, T1) + s.p2(s.K, X2);
    s.start_residual();
    icc::axpy(R1, T1, ov, -E);
    icc::axpy(R2, X2, oovv, -E);
    s.linear_terms(T1, X2);
    icc::copy(X2, T2, oovv);
    ick_t2_add_t1_outer(X2, T1, T1, o, v, kSixthCcsd);
    ick_t2_oo_vv_intermediates(R1, T1, X2, s.K, o, v, 1.0);
    ick_t2_residual_nonlinear(R2, T1, X2, s.Fvo, s.Rvooo, s.Rvvvo, o, v, 1.0);
    // X2 is refilled from T2 because it still holds 1/6 of the T1 product for the two calls above,
    // while the quadratic term takes 1/2. Adding 0.5 without the copy would give 1/6 + 1/2 = 2/3.
    icc::copy(X2, T2, oovv);
    ick_t2_add_t1_outer(X2, T1, T1, o, v, 0.5);
    ick_t2_residual_quadratic_ccd_gemm(R2, X2, X2, s.K, o, v, 1.0);
    ick_t2_terms_from_two_singles(R2, T1, T1, s.K, o, v, -kTwelfthCcsd);
    // The two overlaps are a correction that fades as the residual goes to zero, so the result
    // approaches E at convergence.
    return E + s.p1(R1, T1) + s.p2(R2, T2);
  }
  case variant::qcisd: {
    s.start_residual();
    s.linear_terms(T1, T2);
    // No T1 product is formed in this branch: the kernels receive T2 itself and X2 stays
    // untouched.
    ick_t2_oo_vv_intermediates(R1, T1, T2, s.K, o, v, 1.0);
    ick_t2_residual_quadratic_ccd_gemm(R2, T2, T2, s.K, o, v, 1.0);
    const double E = s.p1(s.Fvo, T1) + s.p2(s.K, T2);
    icc::axpy(R1, T1, ov, -E);
    icc::axpy(R2, T2, oovv, -E);
    ick_t2_symmetrize(R2, o, v);
    return E;
  }
  case variant::cc2: {
    icc::zero(X2, oovv);
    ick_t2_add_t1_outer(X2, T1, T1, o, v, 0.5);
    // The part of the energy from T1 and its product is kept apart, because R1 is shifted by the
    // full e while R2 only gets singles times X2.
    const double singles = s.p1(s.Fvo, T1) + s.p2(s.K, X2);
    const double e = singles + s.p2(s.K, T2);
    icc::copy(R1, s.Fvo, ov);
    ick_t1_residual_t1_linear(R1, T1, s.Foo, s.Fvv, s.Rvovo, s.K, o, v);
    ick_t1_residual_from_t2(R1, X2, s.Fvo, s.Rvooo, s.Rvvvo, o, v);
    ick_t2_oo_vv_intermediates(R1, T1, X2, s.K, o, v, kThirdCcsd);
    // Saved before T2 contributes to R1: the outer product subtracted from R2 below needs the
    // residual built from T1 and X2 alone.
    icc::copy(s.R1c, R1, ov);
    ick_t1_residual_from_t2(R1, T2, s.Fvo, s.Rvooo, s.Rvvvo, o, v);
    ick_t2_oo_vv_intermediates(R1, T1, T2, s.K, o, v, 1.0);
    icc::axpy(R1, T1, ov, -e);
    icc::copy(R2, s.K, oovv);
    ick_t2_residual_from_t1(R2, T1, s.Fvo, s.Rvooo, s.Rvvvo, o, v);
    ick_t2_residual_t2_linear(R2, X2, s.Foo, s.Fvv, s.Roooo, s.Rvovo, s.K, s.Rvvvv, o, v);
    ick_t2_residual_nonlinear(R2, T1, X2, s.Fvo, s.Rvooo, s.Rvvvo, o, v, kThirdCcsd);
    ick_t2_terms_from_two_singles(R2, T1, T1, s.K, o, v, kTwentyFourth);
    ick_t2_add_t1_outer(R2, T1, s.R1c, o, v, -1.0);
    icc::axpy(R2, X2, oovv, singles);
    // T2 itself enters R2 only here, through the Fock blocks; the X2 passed to the calls above
    // holds nothing but half the T1 product.
    ick_t2_fock_action(R2, T2, s.Foo, s.Fvv, o, v, 1.0);
    return e;
  }
  }
  return 0.0;
}

// The iteration of every variant; returns the energy of the last
// iteration and leaves the amplitudes whose residual passed (or those after
// the last update) in s.
double iterate_ccsd(sd_arrays& s, variant kind, double thr, const char* name) {
  const bool cc2 = kind == variant::cc2;
  double e = 0.0, g = 0.0;
  for (int it = 0; it < kIterationsCcsd; ++it) {
    e = residual_ccsd(s, kind);
    const double t1 = icc::root(s.p1(s.T1, s.T1)), t2 = icc::root(s.p2(s.T2, s.T2));
    const double g1 = s.p1(s.R1, s.R1), g2 = s.p2(s.R2, s.R2);
    icc::say(cc2 ? " E=%14.10lf T=%10.8lf,%10.8lf G=%10.8lf,%10.8lf\n"
                 : " E=%15.12lf T=%14.12lf,%14.12lf G=%14.12lf,%14.12lf\n",
             e, t1, t2, icc::root(g1), icc::root(g2));
    // The test uses the combined norm, not the two printed ones: 0.003 and 0.004 give 0.005. If g
    // is NaN the comparison fails and the loop goes on to its limit.
    g = icc::root(g1 + g2);
    if (thr >= g) return e;
    // Updating after the test keeps e, the residual and the amplitudes of a converged run in step.
    // At the iteration limit the amplitudes are one update ahead of the returned e.
    ick_t1_update_denominators(s.T1, s.R1, s.Foo, s.Fvv, s.o, s.v, 0.0);
    ick_t2_update_denominators(s.T2, s.R2, s.Foo, s.Fvv, s.o, s.v, 0.0);
  }
  icc::not_converged(name, kIterationsCcsd, g);
  return e;
}

void finish(const icc_record_set& r, const sd_arrays& s, double e, double* energy) {
  *energy = e;
  icc::write(r.tvo, s.T1, s.n.ov);
  icc::write(r.tvvoo, s.T2, s.n.oovv);
}

// The second-order cross-check lines of CCSD from the first-order
// amplitudes S1, S2 and the converged T1, T2.
void ccsd_cross_checks(sd_arrays& s) {
  const int o = s.o, v = s.v;
  icc::work_block w({s.n.ov, s.n.oovv});
  double *S1 = w[0], *S2 = w[1];
  // Starting from zero, one denominator update with s.Fvo and s.K passed as the residual yields
  // the first-order amplitudes.
  icc::zero(S1, s.n.ov);
  icc::zero(S2, s.n.oovv);
  ick_t1_update_denominators(S1, s.Fvo, s.Foo, s.Fvv, o, v, 0.0);
  ick_t2_update_denominators(S2, s.K, s.Foo, s.Fvv, o, v, 0.0);
  // R1 and R2 become output buffers here, so the last residual is lost. They are cleared again
  // below to keep the first kernel's terms out of the second pair of lines.
  icc::zero(s.R1, s.n.ov);
  icc::zero(s.R2, s.n.oovv);
  ick_sd_overlap_terms(s.R1, s.R2, S1, S2, s.T1, s.T2, o, v);
  icc::say("S12T12=%15.12lf\n", s.p1(s.R1, S1));
  icc::say("S12T12=%15.12lf\n", s.p2(s.R2, S2));
  icc::zero(s.R1, s.n.ov);
  icc::zero(s.R2, s.n.oovv);
  ick_sd_residual_t1_terms(s.R1, s.R2, S1, S2, s.T1, s.T2, s.Foo, s.Fvv, s.Roooo, s.Rvovo, s.K,
                           s.Rvvvv, o, v);
  icc::say("E12T12=%15.12lf\n", s.p1(s.R1, S1));
  icc::say("E12T12=%15.12lf\n", s.p2(s.R2, S2));
}

} // namespace

void icc_solve_ccsd(const icc_record_set& r, double thr, double* energy) {
  icc::say("\n CCSD:\n");
  sd_arrays s(r);
  s.start_lines();
  const double e = iterate_ccsd(s, variant::ccsd, thr, "CCSD");
  finish(r, s, e, energy);
  ccsd_cross_checks(s);
}

void icc_solve_ccsd_1(const icc_record_set& r, double thr, double* energy) {
  icc::say("\n CCSD:\n");
  sd_arrays s(r);
  // iterate_ccsd is an argument and so completes before finish starts, which then reads the final
  // amplitudes through its reference to s.
  finish(r, s, iterate_ccsd(s, variant::ccsd_1, thr, "CCSD_1"), energy);
}

void icc_solve_qcisd(const icc_record_set& r, double thr, double* energy) {
  icc::say("\n CCSD:\n");
  sd_arrays s(r);
  finish(r, s, iterate_ccsd(s, variant::qcisd, thr, "QCISD"), energy);
}

void icc_solve_cc2(const icc_record_set& r, double thr, double* energy) {
  icc::say("\n CC2:\n");
  sd_arrays s(r);
  s.start_lines();
  finish(r, s, iterate_ccsd(s, variant::cc2, thr, "CC2"), energy);
}

} // namespace talvero
