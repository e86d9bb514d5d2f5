// CID with an optimised virtual space: with every virtual correlated it is
// the CID of the spin-orbital amplitude solver on the same orbitals; its
// analytic orbital gradient equals central finite differences of its own
// energy; after the optimisation the energy is stationary under every
// rotation between the two virtual blocks and lies below the start; the
// Newton steps reach the minimum of quasi-Newton steps over the same energy
// in fewer cycles; the intermediate of the record orbital steps holds the
// gradient; the record driver reaches the in-core Newton minimum in no more
// cycles and leaves the optimised virtuals canonical within both blocks.
#include "correlation/mp2/ocid.hpp"

#include "ocid_water.hpp"
#include "omp2_water.hpp"
#include "correlation/mcscf/orbital_rotation_exp.hpp"
#include "correlation/mp2/omp2_virtual_space.hpp"
#include "correlation/xci/spin_orbital_solvers.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {
namespace ocid_test {
namespace {

using i64 = std::int64_t;
namespace ic = test::incore;

i64 at(i64 x, i64 y) { return x >= y ? x * (x + 1) / 2 + y : y * (y + 1) / 2 + x; }

using test::ocid::water_space;

std::vector<double> unit(int m) {
  std::vector<double> U(i64{m} * m, 0.0);
  for (int x = 0; x < m; ++x) U[x * (m + 1)] = 1.0;
  return U;
}

const corr_ocid_ci kTight{1e-11, 200, false};

std::vector<double> rotate(const corr_ocid_space& s, const std::vector<double>& U,
                           const std::vector<double>& x) {
  corr_omp2_space r;
  r.nvir = s.nvir;
  r.nva = s.nva;
  return corr_omp2_rotate(r, U, x);
}

// Central difference of the CID energy along one rotation component from U.
double fd(const corr_ocid_space& s, const std::vector<double>& U, std::size_t k, double h) {
  std::vector<double> x(i64{s.nvir - s.nva} * s.nva, 0.0);
  x[k] = h;
  const double ep = corr_ocid_evaluate(s, rotate(s, U, x), {}, kTight).ec;
  x[k] = -h;
  const double em = corr_ocid_evaluate(s, rotate(s, U, x), {}, kTight).ec;
  return (ep - em) / (2 * h);
}

TEST(OcidVirtualSpace, EveryVirtualCorrelatedIsTheSpinOrbitalCid) {
  struct Case {
    const char* basis;
    int nc;
  } cases[] = {{"STO-3G", 0}, {"6-31G", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.basis);
    const ic::Reference p = ic::scf_reference(ic::kWater, c.basis, 5, 5, 1);
    const corr_ocid_space s = water_space(p, p.Ca, c.nc, p.n - 5);
    xci_operator_set_rec set;
    double cid = 0.0;
    test::capture_stdout([&] {
      xci_build_operator_set(set, p.enuc, p.Ca.data(), p.Cb.data(), p.H.data(), p.eri.data(),
                             c.nc, 5 - c.nc, 5 - c.nc, p.n);
      cid = corr_cid_solver(set);
    });
    const corr_ocid_point r = corr_ocid_evaluate(s, unit(s.nvir), {}, kTight);
    EXPECT_NEAR(r.ec, cid - set.energy, 1e-9);
    EXPECT_LT(r.ec, -0.01);
    EXPECT_TRUE(r.grad.empty());
  }
}

// Rotations within the occupied and within the virtual block leave the CID
// of the whole virtual space unchanged: the off-diagonal Fock elements enter.
TEST(OcidVirtualSpace, NonCanonicalOrbitalsGiveTheSameCid) {
  const ic::Reference p = ic::scf_reference(ic::kWater, "6-31G", 5, 5, 1);
  const int n = p.n;
  const double canonical =
      corr_ocid_evaluate(water_space(p, p.Ca, 1, n - 5), unit(n - 5), {}, kTight).ec;
  // Block rotations exp(K) with K nonzero only within the core-free occupied
  // block and within the virtual block.
  std::vector<double> K(i64{n} * n, 0.0), R(i64{n} * n), C(i64{n} * n, 0.0);
  for (int x = 0; x < n; ++x)
    for (int y = 0; y < x; ++y)
      if ((x < 5 && y >= 1) || y >= 5) {
        K[x + i64{n} * y] = 0.3 * std::sin(1.0 + x + 3.0 * y);
        K[y + i64{n} * x] = -K[x + i64{n} * y];
      }
  corr_exp_antisymmetric(K.data(), R.data(), n);
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int x = 0; x < n; ++x) C[x + i64{n} * k] += p.Ca[x + i64{n} * j] * R[j + i64{n} * k];
  const corr_ocid_space s = water_space(p, C, 1, n - 5);
  EXPECT_GT(std::fabs(s.foo[1]), 1e-3); // not canonical
  EXPECT_GT(std::fabs(s.fvv0[1]), 1e-3);
  EXPECT_NEAR(corr_ocid_evaluate(s, unit(n - 5), {}, kTight).ec, canonical, 1e-9);
}

TEST(OcidVirtualSpace, GradientMatchesFiniteDifferencesAndVanishesAtTheEnd) {
  test::init_runtime(); // the orbital steps keep their subspace in records
  const ic::Reference p = ic::scf_reference(ic::kWater, "6-31G", 5, 5, 1);
  const corr_ocid_space s = water_space(p, p.Ca, 1, 3);
  // A start away from the canonical orbitals, so that the virtual Fock block
  // is not diagonal in either block.
  std::vector<double> x0(i64{s.nvir - s.nva} * s.nva);
  for (std::size_t k = 0; k < x0.size(); ++k) x0[k] = 0.05 * std::sin(1.0 + 2.0 * k);
  const std::vector<double> U0 = rotate(s, unit(s.nvir), x0);
  const corr_ocid_point start = corr_ocid_evaluate(s, U0, {}, kTight);
  double largest = 0.0;
  for (std::size_t k = 0; k < start.grad.size(); ++k) {
    EXPECT_NEAR(start.grad[k], fd(s, U0, k, 1e-4), 2e-7) << k;
    largest = std::max(largest, std::fabs(start.grad[k]));
  }
  EXPECT_GT(largest, 1e-3); // the starting space is not optimal
  const double e_start = corr_ocid_evaluate(s, unit(s.nvir), {}, kTight).ec;
  std::vector<double> U;
  double e_end = 0.0;
  test::capture_stdout([&] { e_end = corr_ocid_optimise(s, 1e-8, 200, 0.0, U); });
  EXPECT_LT(e_end, e_start - 1e-3);
  EXPECT_NEAR(corr_ocid_evaluate(s, U, {}, kTight).ec, e_end, 1e-10);
  for (std::size_t k = 0; k < start.grad.size(); ++k)
    EXPECT_NEAR(fd(s, U, k, 1e-4), 0.0, 1e-7) << k;
}

TEST(OcidVirtualSpace, NewtonStepsReachTheQuasiNewtonMinimumInFewerCycles) {
  test::init_runtime(); // the orbital steps keep their subspace in records
  // Two of eight virtuals (the larger spaces have several minima).
  const ic::Reference p = ic::scf_reference(ic::kWater, "6-31G", 5, 5, 1);
  const corr_ocid_space s = water_space(p, p.Ca, 1, 2);
  const double threshold = 1e-7;
  // Quasi-Newton (BFGS) steps from the same start, the amplitudes carried.
  std::vector<double> U = unit(s.nvir), Un;
  corr_ocid_point P = corr_ocid_evaluate(s, U, {}, kTight), Pn;
  corr_omp2_qn_problem q;
  q.nr = i64{s.nvir - s.nva} * s.nva;
  q.stop_when_converged = true;
  q.print = [] {};
  q.energy = [&] { return P.ec; };
  q.gradient = [&]() -> const std::vector<double>& { return P.grad; };
  q.diagonal = [&]() -> const std::vector<double>& { return P.diag; };
  q.trial = [&](const std::vector<double>& x) {
    Un = rotate(s, U, x);
    Pn = corr_ocid_evaluate(s, Un, P.T, kTight);
    return Pn.ec;
  };
  q.trial_gradient_norm = [&] { return corr_omp2_norm(Pn.grad); };
  q.accept = [&] {
    U = std::move(Un);
    P = std::move(Pn);
  };
  int bfgs_cycles = 0;
  test::capture_stdout([&] { bfgs_cycles = corr_omp2_qn_minimise(q, threshold); });
  std::vector<double> Ue;
  double e_end = 0.0;
  int cycles = 0;
  test::capture_stdout([&] { e_end = corr_ocid_optimise(s, threshold, 200, 0.0, Ue, &cycles); });
  EXPECT_NEAR(e_end, P.ec, 1e-9);
  EXPECT_LT(cycles, bfgs_cycles);
  std::printf(" OCID: Newton %d cycles, quasi-Newton %d\n", cycles, bfgs_cycles);
}

// The intermediate of the orbital steps: its inactive rows are the
// gradient, and its active block is symmetric, as the CID is invariant
// under rotations among the correlated orbitals.
TEST(OcidVirtualSpace, IntermediateHoldsTheGradientAndTheActiveInvariance) {
  const ic::Reference p = ic::scf_reference(ic::kWater, "6-31G", 5, 5, 1);
  const corr_ocid_space s = water_space(p, p.Ca, 1, 3);
  const int m = s.nvir, nva = s.nva;
  std::vector<double> x0(i64{m - nva} * nva);
  for (std::size_t k = 0; k < x0.size(); ++k) x0[k] = 0.05 * std::sin(1.0 + 2.0 * k);
  const std::vector<double> U0 = rotate(s, unit(m), x0);
  const corr_ocid_point P = corr_ocid_evaluate(s, U0, {}, kTight);
  const corr_ocid_intermediate X = corr_ocid_evaluate_intermediate(s, U0, {}, kTight);
  EXPECT_NEAR(X.P.ec, P.ec, 1e-12);
  auto W = [&](int q, int e) {
    double v = X.Y[q + i64{e} * m];
    for (int w = 0; w < nva; ++w) v += 2.0 * X.F[q + i64{w} * m] * X.D[w + i64{e} * nva];
    return v;
  };
  for (int u = 0; u < m - nva; ++u)
    for (int e = 0; e < nva; ++e) EXPECT_NEAR(W(nva + u, e), P.grad[i64{u} * nva + e], 1e-10);
  double largest = 0.0;
  for (int q = 0; q < nva; ++q)
    for (int e = 0; e < q; ++e) {
      EXPECT_NEAR(W(q, e), W(e, q), 1e-9) << q << " " << e;
      largest = std::max(largest, std::fabs(W(q, e)));
    }
  EXPECT_GT(largest, 1e-4); // the active block is not trivially zero
}

// The record driver's orbital steps (Hessian products of the gradient
// intermediate with the CI following the orbitals) reach the minimum of the
// Newton steps over differences of the in-core gradient, in no more cycles,
// and the orbitals they write make the CID stationary.
TEST(OcidVirtualSpace, DriverStepsReachTheInCoreNewtonMinimum) {
  test::init_runtime(); // the orbital steps keep their subspace in records
  const ic::Reference p = ic::scf_reference(ic::kWater, "6-31G", 5, 5, 1);
  const std::vector<double> F = test::omp2::ao_fock(p, 5);
  const int n = p.n, nc = 1;
  test::capture_stdout([] {
    int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, 1e-14, 1, 1);
  });
  for (const int nva : {2, 3}) {
    SCOPED_TRACE(nva);
    const double threshold = 1e-8;
    std::vector<double> U;
    int ref_cycles = 0;
    double ref = 0.0;
    test::capture_stdout([&] {
      ref = corr_ocid_optimise(water_space(p, p.Ca, nc, nva), threshold, 200, 0.0, U, &ref_cycles);
    });
    const test::ocid::DriverRun r = test::ocid::run_driver(F, p.Ca, n, nc, nva, threshold);
    EXPECT_NEAR(r.total, ref, 1e-10);
    EXPECT_LE(test::ocid::cycle_lines(r.out), ref_cycles) << r.out;
    const corr_ocid_point e =
        corr_ocid_evaluate(water_space(p, r.C, nc, nva), unit(n - 5), {}, kTight);
    EXPECT_NEAR(e.ec, r.total, 1e-10);
    for (std::size_t k = 0; k < e.grad.size(); ++k) EXPECT_NEAR(e.grad[k], 0.0, 1e-7) << k;
    std::printf(" OCID nva %d: record steps %d cycles, in-core steps %d\n", nva,
                test::ocid::cycle_lines(r.out), ref_cycles);
  }
}

// The driver over the stored integrals leaves optimised virtual orbitals
// canonical within both blocks ("ea" their Fock diagonal), the occupied ones
// as they were; the CID over the written orbitals is the driver's and is
// stationary under the rotations between the blocks.
TEST(OcidVirtualSpace, DriverLeavesBlockCanonicalOptimisedVirtuals) {
  const ic::Reference p = ic::scf_reference(ic::kWater, "6-31G", 5, 5, 1);
  const int n = p.n, nc = 1, na = 5, nva = 3;
  const i64 np = i64{n} * (n + 1) / 2, nn = i64{n} * n;
  test::capture_stdout([] {
    int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, 1e-14, 1, 1);
  });
  std::vector<double> D(np, 0.0), J(np), K(np), F(np), e0(n, 0.0);
  for (int c = 0; c < na; ++c)
    for (int x = 0; x < n; ++x)
      for (int y = 0; y <= x; ++y) D[at(x, y)] += p.Ca[i64{c} * n + x] * p.Ca[i64{c} * n + y];
  int2e_incore_jk(J.data(), K.data(), D.data(), p.eri.data(), n);
  for (i64 k = 0; k < np; ++k) F[k] = p.H[k] + J[k] + K[k];
  rec_alloc(rec::Fa, 8 * np);
  rec_write(rec::Fa, 0, F.data(), 8 * np);
  rec_alloc(rec::Ca, 8 * nn);
  rec_write(rec::Ca, 0, p.Ca.data(), 8 * nn);
  rec_alloc(rec::ea, 8 * i64{n});
  rec_write(rec::ea, 0, e0.data(), 8 * i64{n});
  corr_ocid_args a;
  a.integrals = rec::VNNNN;
  a.Fa = rec::Fa;
  a.Ca = rec::Ca;
  a.ea = rec::ea;
  a.nc = nc;
  a.na = na;
  a.nh = na + nva;
  a.n = n;
  a.threshold = 1e-8;
  a.iterations = 200;
  double total = 0.0;
  test::capture_stdout([&] { total = corr_ocid_driver(a); });
  std::vector<double> C(nn), e(n);
  rec_read(rec::Ca, 0, C.data(), 8 * nn);
  rec_read(rec::ea, 0, e.data(), 8 * i64{n});
  for (i64 k = 0; k < i64{na} * n; ++k) EXPECT_EQ(C[k], p.Ca[k]);
  auto f = [&](int k, int l) {
    double v = 0.0;
    for (int x = 0; x < n; ++x)
      for (int y = 0; y < n; ++y) v += C[i64{k} * n + x] * F[at(x, y)] * C[i64{l} * n + y];
    return v;
  };
  for (int k = na; k < n; ++k)
    for (int l = na; l <= k; ++l)
      if ((k < na + nva) == (l < na + nva)) {
        EXPECT_NEAR(f(k, l), k == l ? e[k] : 0.0, 1e-10) << k << " " << l;
      }
  for (int k = na + 1; k < n; ++k)
    if (k != na + nva) {
      EXPECT_LE(e[k - 1], e[k]); // ascending within each block
    }
  const corr_ocid_space s = water_space(p, C, nc, nva);
  const corr_ocid_point r = corr_ocid_evaluate(s, unit(s.nvir), {}, kTight);
  EXPECT_NEAR(r.ec, total, 1e-9);
  EXPECT_LT(r.ec, -0.01);
  for (std::size_t k = 0; k < r.grad.size(); ++k) EXPECT_NEAR(r.grad[k], 0.0, 1e-7) << k;
}

} // namespace
}  // namespace ocid_test
} // namespace talvero
