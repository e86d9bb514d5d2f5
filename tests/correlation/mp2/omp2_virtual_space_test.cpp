// MP2 with an optimised virtual space: with every virtual correlated it is
// the closed-shell MP2 of the reference program (values.tsv,
// water-sto3g-mp2); its energy does not change when the starting orbitals
// are turned within the occupied and within either virtual block; its
// analytic orbital gradient equals central finite differences of its own
// energy; after the optimisation the energy is stationary under every
// rotation between the two virtual blocks, and the Newton steps reach the
// minimum of quasi-Newton steps over the same energy in fewer cycles.
#include "correlation/mp2/omp2_virtual_space.hpp"

#include "../small_reference.hpp"
#include "correlation/mcscf/orbital_rotation_exp.hpp"
#include "integrals/eri/eri_incore.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;

namespace ic = test::incore;

i64 at(i64 x, i64 y) { return x >= y ? x * (x + 1) / 2 + y : y * (y + 1) / 2 + x; }

// The AO Fock matrix (packed) of the closed-shell reference orbitals.
std::vector<double> ao_fock(const ic::Reference& p, int na) {
  const int n = p.n;
  const i64 np = i64{n} * (n + 1) / 2;
  std::vector<double> D(np, 0.0), J(np), K(np), F(np);
  for (int c = 0; c < na; ++c)
    for (int x = 0; x < n; ++x)
      for (int y = 0; y <= x; ++y) D[at(x, y)] += p.Ca[i64{c} * n + x] * p.Ca[i64{c} * n + y];
  int2e_incore_jk(J.data(), K.data(), D.data(), p.eri.data(), n);
  for (i64 k = 0; k < np; ++k) F[k] = p.H[k] + J[k] + K[k];
  return F;
}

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

struct Water {
  ic::Reference p;
  std::vector<double> F;
};

Water water(const char* basis) {
  Water w{ic::scf_reference(ic::kWater, basis, 5, 5, 1), {}};
  w.F = ao_fock(w.p, 5);
  return w;
}

// The space of the orbitals C (5 occupied) as the driver builds it.
corr_omp2_space space_of(const Water& w, std::vector<double> C, int nc, int nva) {
  const int n = w.p.n, na = 5;
  corr_omp2_space s;
  s.no = na - nc;
  s.nvir = n - na;
  s.nva = nva;
  corr_omp2_fock_blocks(w.F.data(), C.data(), n, nc, na, s.eo, s.fvv0);
  s.K0 = corr_omp2_integrals(w.p.eri.data(), C.data(), n, nc, na);
  return s;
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

std::vector<double> unit(int m) {
  std::vector<double> U(i64{m} * m, 0.0);
  for (int x = 0; x < m; ++x) U[x * (m + 1)] = 1.0;
  return U;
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
// energy and number of cycles.
std::pair<double, int> bfgs_minimum(const corr_omp2_space& s, double threshold) {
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
  test::capture_stdout([&] { cycles = corr_omp2_qn_minimise(q, threshold); });
  return {P.e2, cycles};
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

} // namespace
} // namespace talvero
