// MP2 with an optimised virtual space: with every virtual correlated it is
// the closed-shell MP2 of the reference program (values.tsv,
// water-sto3g-mp2); its energy does not change when the starting orbitals
// are turned within the occupied and within either virtual block; its
// analytic orbital gradient equals central finite differences of its own
// energy; after the optimisation the energy is stationary under every
// rotation between the two virtual blocks, and the Newton steps reach the
// minimum of quasi-Newton steps over the same energy in fewer cycles.
#include "correlation/mp2/omp2_virtual_space.hpp"

#include "omp2_water.hpp"
#include "correlation/mcscf/orbital_rotation_exp.hpp"
#include "integrals/eri/eri_incore.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace talvero {
namespace omp2_virtual_space_test {
namespace {

using i64 = std::int64_t;

using namespace test::omp2;

// The columns lo..hi-1 of C (n x n) turned among themselves by exp(K), K
// antisymmetric with random entries of the seed.
void turn(std::vector<double>& C, int n, int lo, int hi, unsigned seed) {
  const int b = hi - lo;
  if (b < 2) return;
  const std::vector<double> r = test::random_vec(std::size_t(b) * b, seed);
  std::vector<double> K(i64{b} * b, 0.0), E(i64{b} * b), out(i64{n} * b, 0.0);
  for (int p = 0; p < b; ++p)
    for (int q = 0; q < p; ++q) {
      K[p + i64{q} * b] = r[p + i64{q} * b];
      K[q + i64{p} * b] = -r[p + i64{q} * b];
    }
  corr_exp_antisymmetric(K.data(), E.data(), b);
  for (int j = 0; j < b; ++j)
    for (int k = 0; k < b; ++k)
      for (int x = 0; x < n; ++x) out[x + i64{j} * n] += C[x + i64{lo + k} * n] * E[k + i64{j} * b];
  std::copy(out.begin(), out.end(), C.begin() + i64{lo} * n);
}

// The reference orbitals turned within the occupied block above the core,
// within the first nva virtuals and within the others.
std::vector<double> turned_in_blocks(const Water& w, int nc, int nva, unsigned seed) {
  std::vector<double> C = w.p.Ca;
  turn(C, w.p.n, nc, 5, seed);
  turn(C, w.p.n, 5, 5 + nva, seed + 1);
  turn(C, w.p.n, 5 + nva, w.p.n, seed + 2);
  return C;
}

corr_omp2_space water_space(const char* basis, int nc, int nva) {
  const Water w = water(basis);
  return space_of(w, w.p.Ca, nc, nva);
}

// Central difference of E2 along one rotation component from U.
double fd(const corr_omp2_space& s, const std::vector<double>& U, std::size_t k, double h) {
  std::vector<double> x((s.nvir - s.nva) * s.nva, 0.0);
  x[k] = h;
  const double ep = corr_omp2_evaluate(s, corr_omp2_rotate(s, U, x)).e2;
  x[k] = -h;
  const double em = corr_omp2_evaluate(s, corr_omp2_rotate(s, U, x)).e2;
  return (ep - em) / (2 * h);
}

TEST(Omp2VirtualSpace, EveryVirtualCorrelatedIsMp2) {
  const corr_omp2_space s = water_space("STO-3G", 0, 2);
  EXPECT_NEAR(corr_omp2_evaluate(s, unit(s.nvir)).e2, -0.03554565168558099, 1e-9);
  // The same from orbitals turned within the occupied and the virtual block.
  const Water w = water("STO-3G");
  const corr_omp2_space t = space_of(w, turned_in_blocks(w, 0, 2, 7), 0, 2);
  EXPECT_NEAR(corr_omp2_evaluate(t, unit(t.nvir)).e2, -0.03554565168558099, 1e-9);
}

// The energy is a function of the two virtual spaces and the occupied one,
// not of the orbitals chosen within them: the starting virtuals need not be
// canonical.
TEST(Omp2VirtualSpace, InvariantUnderRotationsWithinTheBlocks) {
  const Water w = water("6-31G");
  struct Case {
    int nc, nva;
    unsigned seed;
  };
  for (const Case c : {Case{1, 4, 11}, Case{0, 2, 23}, Case{1, 8, 5}}) {
    const corr_omp2_space s = space_of(w, w.p.Ca, c.nc, c.nva);
    const corr_omp2_space t = space_of(w, turned_in_blocks(w, c.nc, c.nva, c.seed), c.nc, c.nva);
    // The turned virtuals are far from canonical.
    double off = 0.0;
    for (int q = 0; q < t.nvir; ++q)
      for (int p = 0; p < q; ++p) off = std::max(off, std::fabs(t.fvv0[p + i64{q} * t.nvir]));
    EXPECT_GT(off, 0.05);
    const corr_omp2_point a = corr_omp2_evaluate(s, unit(s.nvir));
    const corr_omp2_point b = corr_omp2_evaluate(t, unit(t.nvir));
    EXPECT_NEAR(b.e2, a.e2, 1e-10) << c.nc << " " << c.nva;
    EXPECT_NEAR(b.e_os, a.e_os, 1e-10);
    double ga = 0.0, gb = 0.0;
    for (double g : a.grad_in) ga += g * g;
    for (double g : b.grad_in) gb += g * g;
    EXPECT_NEAR(std::sqrt(gb), std::sqrt(ga), 1e-10);
  }
}

TEST(Omp2VirtualSpace, GradientMatchesFiniteDifferencesAndVanishesAtTheEnd) {
  test::init_runtime(); // the orbital steps keep their subspace in records
  // From orbitals that are not canonical within the blocks.
  const Water w = water("6-31G");
  const corr_omp2_space s = space_of(w, turned_in_blocks(w, 1, 4, 3), 1, 4);
  const corr_omp2_point start = corr_omp2_evaluate(s, unit(s.nvir));
  double largest = 0.0;
  for (std::size_t k = 0; k < start.grad.size(); ++k) {
    EXPECT_NEAR(start.grad[k], fd(s, start.U, k, 1e-4), 2e-7) << k;
    largest = std::max(largest, std::fabs(start.grad[k]));
  }
  EXPECT_GT(largest, 1e-3); // the starting space is not optimal
  corr_omp2_point end;
  test::capture_stdout([&] { end = corr_omp2_optimise(s, 1e-7, 0.0); });
  EXPECT_LT(end.e2, start.e2);
  for (std::size_t k = 0; k < end.grad.size(); ++k) {
    EXPECT_NEAR(fd(s, end.U, k, 1e-4), 0.0, 1e-6) << k;
    EXPECT_NEAR(end.grad[k], 0.0, 1e-6) << k;
  }
}

// The quasi-Newton (BFGS) minimisation of E2 from the same start: its
// energy and number of cycles (and whether its last cycle met the threshold).
std::pair<double, int> bfgs_minimum(const corr_omp2_space& s, double threshold,
                                    bool* converged = nullptr) {
  std::vector<double> U = unit(s.nvir), Un;
  corr_omp2_point P = corr_omp2_evaluate(s, U), Pn;
  corr_omp2_qn_problem q;
  q.nr = i64{s.nvir - s.nva} * s.nva;
  q.print = [] {};
  q.energy = [&] { return P.e2; };
  q.gradient = [&]() -> const std::vector<double>& { return P.grad_in; };
  q.diagonal = [&]() -> const std::vector<double>& { return P.diag; };
  q.trial = [&](const std::vector<double>& x) {
    Un = corr_omp2_rotate(s, U, x);
    Pn = corr_omp2_evaluate(s, Un);
    return Pn.e2;
  };
  q.accept = [&] {
    U = std::move(Un);
    P = std::move(Pn);
  };
  int cycles = 0;
  test::capture_stdout([&] { cycles = corr_omp2_qn_minimise(q, threshold, converged); });
  return {P.e2, cycles};
}

// A threshold below rounding is never met: the 64 cycles end unconverged,
// while a reachable one ends converged before them.
TEST(Omp2VirtualSpace, QuasiNewtonSaysWhetherItsLastCycleMetTheThreshold) {
  test::init_runtime();
  const Water w = water("6-31G");
  const corr_omp2_space s = space_of(w, w.p.Ca, 1, 2);
  bool converged = false;
  EXPECT_LT(bfgs_minimum(s, 1e-7, &converged).second, 64);
  EXPECT_TRUE(converged);
  EXPECT_EQ(bfgs_minimum(s, 1e-300, &converged).second, 64);
  EXPECT_FALSE(converged);
}

TEST(Omp2VirtualSpace, NewtonStepsReachTheQuasiNewtonMinimumInFewerCycles) {
  test::init_runtime(); // the orbital steps keep their subspace in records
  // Two of eight virtuals (the larger spaces have several minima), from the
  // canonical orbitals and from orbitals turned within the blocks.
  const Water w = water("6-31G");
  const int nva = 2;
  for (const bool turned : {false, true}) {
    const corr_omp2_space s =
        space_of(w, turned ? turned_in_blocks(w, 1, nva, 7) : w.p.Ca, 1, nva);
    const auto [e_bfgs, bfgs_cycles] = bfgs_minimum(s, 1e-7);
    corr_omp2_point end;
    int cycles = 0;
    test::capture_stdout([&] { end = corr_omp2_optimise(s, 1e-7, 0.0, &cycles); });
    EXPECT_NEAR(end.e2, e_bfgs, 1e-9) << turned;
    EXPECT_LT(cycles, bfgs_cycles) << turned;
    std::printf(" OMP2: Newton %d cycles, quasi-Newton %d\n", cycles, bfgs_cycles);
  }
}

// The driver's orbital steps on the records (analytic Hessian products)
// reach the minimum of the in-core Newton steps over difference products in
// no more cycles, from the reference orbitals and from orbitals turned
// within the blocks, over stored and over in-core AO integrals; the written
// orbitals keep the occupied ones and make the energy stationary.
TEST(Omp2VirtualSpace, DriverStepsReachTheInCoreMinimum) {
  test::init_runtime();
  const Water w = water("6-31G");
  test::capture_stdout([] {
    int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, 1e-14, 1, 1);
  });
  const int nc = 1, nva = 2, n = w.p.n;
  corr_omp2_point ref;
  int ref_cycles = 0;
  test::capture_stdout(
      [&] { ref = corr_omp2_optimise(space_of(w, w.p.Ca, nc, nva), 1e-8, 0.0, &ref_cycles); });
  struct Case {
    bool turned, stored;
  };
  for (const Case& k : {Case{false, true}, Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(std::to_string(k.turned) + " " + std::to_string(k.stored));
    const std::vector<double> C0 = k.turned ? turned_in_blocks(w, nc, nva, 7) : w.p.Ca;
    const DriverRun r = run_driver(w, C0, nc, nva, k.stored, 0.0);
    EXPECT_NEAR(r.total, ref.e2, 1e-12);
    // Products of the gradient's own derivative: as few Newton cycles.
    int cycles = 0;
    for (auto at = r.out.find(" Cycle "); at != std::string::npos; at = r.out.find(" Cycle ", at + 1))
      ++cycles;
    EXPECT_LE(cycles, ref_cycles) << r.out;
    EXPECT_NE(r.out.find(" converged!"), std::string::npos) << r.out;
    for (i64 x = 0; x < i64{5} * n; ++x) EXPECT_EQ(r.C[x], C0[x]);
    const corr_omp2_point p = corr_omp2_evaluate(space_of(w, r.C, nc, nva), unit(n - 5));
    EXPECT_NEAR(p.e2, r.total, 1e-10);
    for (double g : p.grad) EXPECT_NEAR(g, 0.0, 1e-7);
  }
}

// With every virtual orbital correlated there is nothing to rotate: the
// driver's energy is the all-electron MP2 of water in cc-pVDZ of the
// reference program (psi4 1.3.2, values.tsv water-ccpvdz-mp2).
TEST(Omp2VirtualSpace, DriverWithTheWholeVirtualSpaceIsMp2) {
  test::init_runtime();
  const Water w = water("cc-pVDZ");
  const DriverRun r = run_driver(w, w.p.Ca, 0, w.p.n - 5, false, w.p.escf);
  EXPECT_NEAR(r.total, -76.23077561723811, 1e-8);
  EXPECT_NE(r.out.find(" converged!"), std::string::npos) << r.out;
}

} // namespace
}  // namespace omp2_virtual_space_test
} // namespace talvero
