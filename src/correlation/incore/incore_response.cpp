// Left-hand (Z) amplitudes of the CCSD, CCSD_1 and QCISD equations at the
// converged amplitudes, and the one- and two-particle densities of the
// energy functionals they make stationary.
#include "correlation/incore/incore_common.hpp"
#include "correlation/incore/incore_doubles_arrays.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/incore_kernels/incore_kernels.hpp"

#include <vector>

namespace talvero {

using icc::i64;
using icc::sd_arrays;

namespace {

// Solves for left amplitudes Z at stored amplitudes T, then contracts Z and T into one- and
// two-particle densities. The public functions at the end pick a method and a pair of source
// records and hand over to run_response. That loads T and the sources, fixes the energy E and a
// starting Z, and alternates response::residual with denominator updates until the residual norm
// is at most 1e-10. The residual works in R1, R2 and X2 of the shared sd_arrays and leaves the
// overlap zt behind, which the density step combines with the Z it was computed from.
constexpr int kIterationsResponse = 128;

// The kinds differ in what T2 means: ccsd expects the product T1 T1 already inside T2, while
// ccsd_1 takes T2 without it and adds the product itself where needed.
enum class left { qcisd, ccsd_1, ccsd };

// Filled by brace initialisation in run_response, so the member order matters there. The pointers
// refer to the caller's work block and are not owned.
struct response {
  sd_arrays& s;
  left kind;
  double E;
  double *S1, *S2, *Z1, *Z2, *W;
  double zt = 0.0;

  // The left residual of the method at Z into R1, R2 (s.X2 is scratch).
  void residual() {
    const int o = s.o, v = s.v;
    const i64 ov = s.n.ov, m = s.n.oovv;
    double *R1 = s.R1, *R2 = s.R2, *T1 = s.T1, *T2 = s.T2, *X2 = s.X2, *K = s.K;
    // Copying keeps S1 and S2 intact, since each pass starts again from the same sources.
    icc::copy(R1, S1, ov);
    icc::copy(R2, S2, m);
    // Singles go straight to R1, but the doubles target is a parameter: ccsd_1 collects them in W
    // first, because it must also contract them with T1.
    auto linear_into = [&](double* D2) {
      ick_t1_residual_t1_linear(R1, Z1, s.Foo, s.Fvv, s.Rvovo, K, o, v);
      ick_t1_residual_from_t2(R1, Z2, s.Fvo, s.Rvooo, s.Rvvvo, o, v);
      ick_t2_residual_from_t1(D2, Z1, s.Fvo, s.Rvooo, s.Rvvvo, o, v);
      ick_t2_residual_rings_gemm(D2, Z2, s.Foo, s.Fvv, s.Roooo, s.Rvovo, K, s.Rvvvv, o, v);
    };
    switch (kind) {
    case left::qcisd:
      // zt is the overlap of Z with the amplitudes. It scales the Fvo and K terms subtracted
      // below, and run_response reads it again for the densities.
      zt = s.p1(Z1, T1) + s.p2(Z2, T2);
      icc::axpy(R1, s.Fvo, ov, -zt);
      icc::axpy(R2, K, m, -zt);
      icc::axpy(R1, Z1, ov, -E);
      icc::axpy(R2, Z2, m, -E);
      linear_into(R2);
      ick_t1_residual_nonlinear(R1, R2, T1, T2, Z1, K, o, v, 1.0);
      ick_t2_residual_quadratic_ccd_gemm(R2, K, Z2, T2, o, v, 1.0);
      ick_t2_residual_quadratic_ccd_gemm(R2, Z2, K, T2, o, v, 1.0);
      break;
    case left::ccsd_1:
      // The outer product enters with twice the given factor, so 0.5 makes X2 = T2 + T1 T1, the
      // doubles that both zt and the energy of this method use.
      icc::copy(X2, T2, m);
      ick_t2_add_t1_outer(X2, T1, T1, o, v, 0.5);
      zt = s.p1(Z1, T1) + s.p2(Z2, X2);
      // W gathers the normalisation, energy and linear doubles terms apart from R2, so that their
      // contraction with T1 can be added to the singles as one product.
      icc::zero(W, m);
      icc::axpy(R1, s.Fvo, ov, -zt);
      icc::axpy(W, K, m, -zt);
      icc::axpy(R1, Z1, ov, -E);
      icc::axpy(W, Z2, m, -E);
      linear_into(W);
      icc::axpy(R2, W, m, 1.0);
      ick_t1_from_t2_fock_ov(R1, T1, W, o, v, 1.0);
      icc::zero(W, m);
      ick_t1_residual_nonlinear(R1, W, T1, T2, Z1, K, o, v, 1.0);
      ick_t2_residual_quadratic_general(R1, W, T1, T2, Z2, s.Fvo, s.Rvooo, s.Rvvvo, o, v, 1.0);
      icc::axpy(R2, W, m, 1.0);
      ick_t1_from_t2_fock_ov(R1, T1, W, o, v, 1.0 / 3.0);
      // X2 now holds T1 T1 / 3 alone (twice 1/6), no longer T2 + T1 T1. The doubles these calls
      // leave in W must not reach R2.
      icc::zero(X2, m);
      ick_t2_add_t1_outer(X2, T1, T1, o, v, 1.0 / 6.0);
      ick_t1_residual_nonlinear(R1, W, T1, X2, Z1, K, o, v, 1.0);
      ick_t2_residual_quadratic_general(R1, W, T1, X2, Z2, s.Fvo, s.Rvooo, s.Rvvvo, o, v, 1.0);
      // Only the singles terms of the last two calls count.
      icc::zero(W, m);
      ick_t2_residual_quadratic_ccd_gemm(W, K, Z2, T2, o, v, 1.0);
      ick_t2_residual_quadratic_ccd_gemm(W, Z2, K, T2, o, v, 1.0);
      icc::axpy(R2, W, m, 1.0);
      ick_t1_from_t2_fock_ov(R1, T1, W, o, v, 1.0);
      icc::zero(X2, m);
      ick_t2_add_t1_outer(X2, T1, T1, o, v, 0.5);
      ick_t2_residual_quadratic_ccd_gemm(R2, K, Z2, X2, o, v, 1.0);
      ick_t2_residual_quadratic_ccd_gemm(R2, Z2, K, X2, o, v, 1.0);
      ick_t1_terms_t1_squared(R1, T1, T1, Z2, K, 1.0 / 6.0, o, v);
      ick_t1_terms_t1_squared(R1, T1, T1, K, Z2, 1.0 / 6.0, o, v);
      break;
    case left::ccsd:
      // T2 includes T1 T1 for this kind, so the overlap takes T2 directly where ccsd_1 needs X2.
      zt = s.p1(Z1, T1) + s.p2(Z2, T2);
      icc::axpy(R1, s.Fvo, ov, -zt);
      icc::axpy(R2, K, m, -zt);
      linear_into(R2);
      // Taking 2/3 of T1 T1 out of T2 leaves one third of the product. With T2 = 0.05 and T1 T1 =
      // 0.03, X2 = 0.05 - 0.02 = 0.03.
      icc::copy(X2, T2, m);
      ick_t2_add_t1_outer(X2, T1, T1, o, v, -1.0 / 3.0);
      icc::zero(W, m);
      ick_t1_residual_nonlinear(R1, W, T1, X2, Z1, K, o, v, 1.0);
      ick_t2_residual_quadratic_general(R1, W, T1, X2, Z2, s.Fvo, s.Rvooo, s.Rvvvo, o, v, 1.0);
      icc::axpy(R2, W, m, 1.0);
      ick_t1_from_t2_fock_ov(R1, T1, W, o, v, -2.0 / 3.0);
      ick_t2_residual_quadratic_ccd_gemm(R2, K, Z2, T2, o, v, 1.0);
      ick_t2_residual_quadratic_ccd_gemm(R2, Z2, K, T2, o, v, 1.0);
      ick_t1_terms_t1_squared(R1, T1, T1, Z2, K, -1.0 / 3.0, o, v);
      ick_t1_terms_t1_squared(R1, T1, T1, K, Z2, -1.0 / 3.0, o, v);
      icc::axpy(R1, Z1, ov, -E);
      icc::axpy(R2, Z2, m, -E);
      break;
    }
    // Symmetrised once, after the last doubles contribution; a term added to R2 below this line
    // would miss it.
    ick_t2_symmetrize(R2, o, v);
  }
};

// The nine density arrays of the response, in the order of their records.
struct densities {
  icc::work_block w;
  double *Doo, *Dvo, *Dvv, *Poooo, *Pvooo, *Pvvoo, *Pvovo, *Pvvvo, *Pvvvv;
  const icc::sizes& n;
  // The size list, the w indices and parts() must keep one order. Sizes come from the parameter n_
  // because w is declared before n and so is initialised first. Pvvoo and Pvovo share a length: o
  // = 2, v = 3 gives 36 elements for both.
  explicit densities(const icc::sizes& n_)
      : w({n_.oo, n_.ov, n_.vv, n_.oooo, n_.ooov, n_.oovv, n_.oovv, n_.ovvv, n_.vvvv}), n(n_) {
    Doo = w[0], Dvo = w[1], Dvv = w[2], Poooo = w[3], Pvooo = w[4], Pvvoo = w[5], Pvovo = w[6];
    Pvvvo = w[7], Pvvvv = w[8];
  }
  // Ties an array to its length and record, so that zeroing, reading and writing are plain loops.
  // x points into w and is valid while the densities object lives.
  struct part {
    double* x;
    i64 n;
    record_name<double> name;
  };
  std::vector<part> parts(const icc_record_set& r) const {
    return {{Doo, n.oo, r.doo},       {Dvo, n.ov, r.dvo},       {Dvv, n.vv, r.dvv},
            {Poooo, n.oooo, r.poooo}, {Pvooo, n.ooov, r.pvooo}, {Pvvoo, n.oovv, r.pvvoo},
            {Pvovo, n.oovv, r.pvovo}, {Pvvvo, n.ovvv, r.pvvvo}, {Pvvvv, n.vvvv, r.pvvvv}};
  }
};

// The sources: the ov Fock block and the integrals K of the ground-state
// energy, or the derivatives of an excited state's energy by the amplitudes.
struct sources {
  record_name<double> singles, doubles;
};

void run_response(const icc_record_set& r, left kind, const double* energy_in, int flag,
                  const sources& src) {
  icc::say("\n E1(CCSD):\n");
  sd_arrays s(r);
  const int o = s.o, v = s.v;
  const i64 ov = s.n.ov, m = s.n.oovv;
  icc::read(r.tvo, s.T1, ov);
  icc::read(r.tvvoo, s.T2, m);
  // The sizes match the order S1, S2, Z1, Z2, W in which the pointers are handed to z.
  icc::work_block w({ov, m, ov, m, m});
  response z{s, kind, 0.0, w[0], w[1], w[2], w[3], w[4]};
  icc::read(src.singles, z.S1, ov);
  icc::read(src.doubles, z.S2, m);
  if (kind == left::qcisd) z.E = s.p1(s.Fvo, s.T1) + s.p2(s.K, s.T2);
  // energy_in is dereferenced for ccsd alone; the other two kinds compute E from T and are called
  // with a null pointer.
  if (kind == left::ccsd) z.E = *energy_in;
  if (kind == left::ccsd_1) {
    icc::copy(s.X2, s.T2, m);
    ick_t2_add_t1_outer(s.X2, s.T1, s.T1, o, v, 0.5);
    z.E = s.p1(s.Fvo, s.T1) + s.p2(s.K, s.X2);
  }
  if (flag != 0) {
    // The update adds to its target, so Z must be zero first for the result to be the first-order
    // amplitudes of the sources.
    icc::zero(z.Z1, ov);
    icc::zero(z.Z2, m);
    ick_t1_update_denominators(z.Z1, z.S1, s.Foo, s.Fvv, o, v, 0.0);
    ick_t2_update_denominators(z.Z2, z.S2, s.Foo, s.Fvv, o, v, 0.0);
  } else {
    icc::copy(z.Z1, s.T1, ov);
    icc::copy(z.Z2, s.T2, m);
    if (kind == left::ccsd_1) ick_t1_from_t2_fock_ov(z.S1, s.T1, z.S2, o, v, 1.0);
  }
  double g = 0.0;
  bool converged = false;
  for (int it = 0; it < kIterationsResponse; ++it) {
    z.residual();
    const double g1 = s.p1(s.R1, s.R1), g2 = s.p2(s.R2, s.R2);
    icc::say(" ZT=%14.12lf Z=%14.12lf,%14.12lf G=%14.12lf,%14.12lf\n", z.zt,
             icc::root(s.p1(z.Z1, z.Z1)), icc::root(s.p2(z.Z2, z.Z2)), icc::root(g1),
             icc::root(g2));
    g = icc::root(g1 + g2);
    // Tested before the update, so on convergence z.zt still belongs to the Z that the densities
    // use. A NaN norm fails the comparison and the loop runs to its limit.
    if (1e-10 >= g) {
      converged = true;
      break;
    }
    ick_t1_update_denominators(z.Z1, s.R1, s.Foo, s.Fvv, o, v, 0.0);
    ick_t2_update_denominators(z.Z2, s.R2, s.Foo, s.Fvv, o, v, 0.0);
  }
  if (!converged) icc::not_converged("E1(CCSD)", kIterationsResponse, g);
  densities d(s.n);
  const std::vector<densities::part> parts = d.parts(r);
  if (flag == 0) {
    // A fresh start puts in the terms of T alone. A nonzero flag reads the stored records instead
    // and leaves these terms out, so that adding a response to them does not count T twice.
    for (const densities::part& p : parts) icc::zero(p.x, p.n);
    ick_t1_axpy_twice(s.T1, d.Dvo, 1.0, o, v);
    ick_t2_add_spin_adapted(s.T2, d.Pvvoo, 1.0, o, v);
  } else {
    for (const densities::part& p : parts) icc::read(p.name, p.x, p.n);
  }
  if (kind != left::ccsd_1) {
    // The -zt terms mirror the -zt source terms of the residual. For flag 0 the direct weight of
    // T1 in Dvo becomes 1 - zt, for example 0.95 at zt = 0.05.
    const double zt = z.zt;
    ick_t1_axpy_twice(z.Z1, d.Dvo, 1.0, o, v);
    ick_t1_axpy_twice(s.T1, d.Dvo, -zt, o, v);
    ick_t2_add_spin_adapted(z.Z2, d.Pvvoo, 1.0, o, v);
    ick_t2_add_spin_adapted(s.T2, d.Pvvoo, -zt, o, v);
    ick_densities_from_t1_pair(z.Z1, s.T1, d.Doo, d.Dvv, d.Pvovo, d.Pvvoo, o, v);
    ick_t1_contract_spin_adapted(z.Z1, s.T2, d.Dvo, d.Pvooo, d.Pvvvo, o, v);
    ick_t1_contract_spin_adapted(s.T1, z.Z2, d.Dvo, d.Pvooo, d.Pvvvo, o, v);
    ick_densities_from_t2_pair(z.Z2, s.T2, d.Doo, d.Dvv, d.Poooo, d.Pvovo, d.Pvvoo, d.Pvvvv, o,
                               v);
    if (kind == left::qcisd) {
      ick_t2_terms_t1_pair(z.Z1, s.T1, s.T2, d.Pvvoo, 1.0, o, v);
    } else {
      // The same T2 less two thirds of T1 T1 as in the CCSD residual; the two places have to
      // change together.
      icc::copy(s.X2, s.T2, m);
      ick_t2_add_t1_outer(s.X2, s.T1, s.T1, o, v, -1.0 / 3.0);
      ick_t2_terms_t1_pair(z.Z1, s.T1, s.X2, d.Pvvoo, 1.0, o, v);
      ick_density_t1_t2_terms(z.Z2, s.T1, s.X2, d.Dvo, d.Pvooo, d.Pvvvo, 1.0, o, v);
    }
    icc::zero(z.W, m);
    // Z2 takes the place K has in the right-hand quadratic terms, which gives the part of Pvvoo
    // that is quadratic in T2. W is cleared first because the kernel adds to it.
    ick_t2_residual_quadratic_ccd_gemm(z.W, s.T2, s.T2, z.Z2, o, v, 1.0);
    if (kind == left::ccsd) ick_t2_terms_from_two_singles(z.W, s.T1, s.T1, z.Z2, o, v, -1.0 / 12.0);
    ick_t2_add_spin_adapted(z.W, d.Pvvoo, 1.0, o, v);
  }
  for (const densities::part& p : parts) icc::write(p.name, p.x, p.n);
}

} // namespace

void icc_response_ccsd(const icc_record_set& r, const double* energy_in, int flag) {
  run_response(r, left::ccsd, energy_in, flag, {r.fvo, r.rvvoo});
}

// An excited state's sources replace Fvo and the integrals as the start of R only; the -zt terms
// still use the ground-state blocks.
void icc_response_ccsd(const icc_record_set& r, record_name<double> source1,
                       record_name<double> source2, const double* energy_in, int flag) {
  run_response(r, left::ccsd, energy_in, flag, {source1, source2});
}

void icc_response_ccsd_1(const icc_record_set& r, int flag) {
  run_response(r, left::ccsd_1, nullptr, flag, {r.fvo, r.rvvoo});
}

void icc_response_qcisd(const icc_record_set& r, int flag) {
  run_response(r, left::qcisd, nullptr, flag, {r.fvo, r.rvvoo});
}

} // namespace talvero
