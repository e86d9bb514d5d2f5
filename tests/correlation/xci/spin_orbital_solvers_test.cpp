// Spin-orbital solvers on water against the peer program's values
// (values.tsv / values2.tsv, psi4 1.3.2): CISD, CISDT, CISDTQ (= full CI in
// STO-3G), CCD and the singlet CIS excitation energies; plus cross-checks
// between the solvers (CI(K) against the amplitude and Davidson solvers, CID
// = CCD without quadruples, iterative MP2 against the closed form).
#include "correlation/xci/spin_orbital_solvers.hpp"

#include "../small_reference.hpp"
#include "correlation/ci/ci_solver.hpp"
#include "correlation/xci/xci_operator_set.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace talvero {
namespace spin_orbital_solvers_test {
namespace {

using i64 = std::int64_t;
using test::incore::Reference;
using test::incore::scf_reference;
using test::incore::kWater;
using test::incore::kBohr;

xci_operator_set_rec operator_set(const Reference& p, int ncore, int na, int nb) {
  xci_operator_set_rec s;
  test::capture_stdout([&] {
    xci_build_operator_set(s, p.enuc, p.Ca.data(), p.Cb.data(), p.H.data(), p.eri.data(), ncore,
                           na - ncore, nb - ncore, p.n);
  });
  return s;
}

template <class F>
auto quiet(F&& f) {
  decltype(f()) r{};
  test::capture_stdout([&] { r = f(); });
  return r;
}

TEST(SpinOrbitalSolvers, WaterSto3gMatchesReferenceValues) {
  const Reference p = scf_reference(kWater, "STO-3G", 5, 5, 1);
  const xci_operator_set_rec s = operator_set(p, 0, 5, 5);
  // Peer program: water-sto3g-rhf, -cisd, -cisdt, -cisdtq (= FCI), -ccd.
  EXPECT_NEAR(s.energy, -74.96302313852732, 1e-9);
  EXPECT_NEAR(quiet([&] { return corr_cisd_davidson(s); })[0], -75.01187316974816, 1e-8);
  EXPECT_NEAR(quiet([&] { return corr_cisdt_solver(s); }), -75.01196347762246, 1e-8);
  EXPECT_NEAR(quiet([&] { return corr_ccd_solver(s); }), -75.01221377044861, 1e-8);
  const std::vector<double> fci = quiet([&] { return corr_ci_level_solver(s, 4, 1); });
  EXPECT_NEAR(fci[0], -75.0125782412133, 1e-8);
}

// Peer program, water-631gs-sph-ccd (spherical d, as the library basis).
TEST(SpinOrbitalSolvers, WaterCcdInSixThirtyOneGStar) {
  const Reference p = scf_reference(kWater, "6-31G*", 5, 5, 1);
  const xci_operator_set_rec s = operator_set(p, 0, 5, 5);
  EXPECT_NEAR(s.energy, -76.00910803235955, 1e-9);
  EXPECT_NEAR(quiet([&] { return corr_ccd_solver(s); }), -76.20376173226897, 1e-8);
}

TEST(SpinOrbitalSolvers, LevelSolverAgreesWithTheOtherSolvers) {
  const Reference p = scf_reference(kWater, "STO-3G", 5, 5, 1);
  const xci_operator_set_rec s = operator_set(p, 1, 5, 5); // frozen oxygen 1s
  const double cisd = quiet([&] { return corr_cisd_davidson(s); })[0];
  const double cisdt = quiet([&] { return corr_cisdt_solver(s); });
  const std::vector<double> ci = quiet([&] { return corr_ci_level_solver(s, 2, 2); });
  EXPECT_NEAR(ci[0], cisd, 1e-8);
  EXPECT_NEAR(quiet([&] { return corr_ci_level_solver(s, 3, 1); })[0], cisdt, 1e-8);
  // CI(1): the reference is a CIS eigenvector of eigenvalue 0 (canonical RHF
  // orbitals, so F_ov = 0), and the lowest one here.
  EXPECT_NEAR(quiet([&] { return corr_ci_level_solver(s, 1, 1); })[0], s.energy, 1e-10);
  // Iterative MP2 with canonical Fock blocks converges at once to the closed
  // form, the sum of <ij||ab>^2 / D formed here.
  double e2 = 0.0;
  {
    const int no = s.no, nv = s.nv;
    i64 x = 0;
    for (int i = 1; i < no; ++i)
      for (int j = 0; j < i; ++j)
        for (int a = 1; a < nv; ++a)
          for (int b = 0; b < a; ++b, ++x) {
            const double d = s.foo[i * (i + 3) / 2] + s.foo[j * (j + 3) / 2] -
                             s.fvv[a * (a + 3) / 2] - s.fvv[b * (b + 3) / 2];
            e2 += s.woovv[x] * s.woovv[x] / d;
          }
  }
  EXPECT_NEAR(quiet([&] { return corr_mp2_doubles_iterative(s); }), e2, 1e-12);
}

TEST(SpinOrbitalSolvers, MolecularHydrogenCcdEqualsCidWithoutQuadruples) {
  const std::vector<test::StageAtom> h2 = {{1, 0.0, 0.0, -0.7}, {1, 0.0, 0.0, 0.7}};
  const Reference p = scf_reference(h2, "6-31G**", 1, 1, 1);
  const xci_operator_set_rec s = operator_set(p, 0, 1, 1);
  const double cid = quiet([&] { return corr_cid_solver(s); });
  EXPECT_NEAR(quiet([&] { return corr_ccd_solver(s); }), cid, 1e-9);
  // Two electrons: CISD is the full CI, CI(2).
  EXPECT_NEAR(quiet([&] { return corr_ci_level_solver(s, 2, 1); })[0],
              quiet([&] { return corr_cisd_davidson(s); })[0], 1e-8);
}

TEST(SpinOrbitalSolvers, WaterCcpvdzCisHoldsTheSingletExcitations) {
  const Reference p = scf_reference(kWater, "cc-pVDZ", 5, 5, 1);
  const xci_operator_set_rec s = operator_set(p, 0, 5, 5);
  const std::vector<double> e = quiet([&] { return corr_cis_full_diag(s); });
  ASSERT_EQ(static_cast<i64>(e.size()), i64{s.no} * s.nv);
  // Peer program, water-ccpvdz-cis-detci: the five lowest singlets. Spin
  // orbitals hold the triplets as well; each singlet must be among the roots.
  for (double ref : {0.33870987819503284, 0.4039515501291362, 0.4348195093758136,
                     0.5005761886757085, 0.553826345550462}) {
    double best = 1.0;
    for (double x : e) best = std::min(best, std::fabs(x - ref));
    EXPECT_LT(best, 1e-8) << ref;
  }
}

} // namespace
}  // namespace spin_orbital_solvers_test
} // namespace talvero

namespace talvero {
namespace spin_orbital_solvers_test {
namespace {

// Open shell: the hydroxyl radical in STO-3G from an unrestricted reference.
// CI(3) spans every determinant of 9 electrons in the 12 spin orbitals, so its
// lowest state is the full-CI doublet that the determinant engine finds in
// the space of the alpha orbitals (any orbital basis gives the same full CI).
TEST(SpinOrbitalSolvers, OpenShellFullLevelEqualsDeterminantFullCi) {
  const std::vector<test::StageAtom> oh = {{8, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.9697 / kBohr}};
  const Reference p = scf_reference(oh, "STO-3G", 5, 4, 0);
  const xci_operator_set_rec s = operator_set(p, 0, 5, 4);
  ASSERT_EQ(s.no, 9);
  ASSERT_EQ(s.nv, 3);
  const double level = quiet([&] { return corr_ci_level_solver(s, 3, 1); })[0];

  const int n = p.n;
  auto at = [](i64 x, i64 y) { return x >= y ? x * (x + 1) / 2 + y : y * (y + 1) / 2 + x; };
  const double* C = p.Ca.data();
  std::vector<double> h(i64{n} * (n + 1) / 2, 0.0);
  for (int q = 0; q < n; ++q)
    for (int r = 0; r <= q; ++r)
      for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y)
          h[at(q, r)] += C[i64{q} * n + x] * p.H[at(x, y)] * C[i64{r} * n + y];
  // (pq|rs) over the orbitals, one index at a time.
  const i64 n2 = i64{n} * n;
  std::vector<double> a(n2 * n2), b(n2 * n2, 0.0);
  for (int x = 0; x < n; ++x)
    for (int y = 0; y < n; ++y)
      for (int z = 0; z < n; ++z)
        for (int w = 0; w < n; ++w) a[(x * n + y) * n2 + z * n + w] = p.eri[at(at(x, y), at(z, w))];
  for (int step = 0; step < 4; ++step) { // contract the first index, rotate it to the end
    std::fill(b.begin(), b.end(), 0.0);
    for (int x = 0; x < n; ++x)
      for (i64 rest = 0; rest < n * n2; ++rest)
        for (int q = 0; q < n; ++q) b[rest * n + q] += C[i64{q} * n + x] * a[x * n * n2 + rest];
    std::swap(a, b);
  }
  const i64 np = i64{n} * (n + 1) / 2;
  std::vector<double> g(np * (np + 1) / 2);
  for (int x = 0; x < n; ++x)
    for (int y = 0; y <= x; ++y)
      for (int z = 0; z < n; ++z)
        for (int w = 0; w <= z; ++w)
          if (at(x, y) >= at(z, w)) g[at(at(x, y), at(z, w))] = a[(x * n + y) * n2 + z * n + w];
  dci_full_ci_args args;
  args.h = h.data();
  args.g = g.data();
  args.na = 5;
  args.nb = 4;
  args.n = n;
  args.threshold = 1e-8;
  args.core_energy = p.enuc;
  args.print = 0;
  const dci_full_ci_result fci = quiet([&] { return mcscf_full_ci_davidson(args); });
  EXPECT_NEAR(level, fci.energies[0], 1e-8);
}

// The CISD sigma against the level-by-level sigma on random blocks (F_ov
// included, so the reference-singles coupling counts), and its reference
// and singles rows against dense loops over F_ov alone.
TEST(SpinOrbitalSolvers, CisdSigmaEqualsTheLevelSigma) {
  for (auto [no, nv] : {std::pair{3, 4}, {4, 2}, {5, 5}}) {
    SCOPED_TRACE("no=" + std::to_string(no) + " nv=" + std::to_string(nv));
    xci_operator_set_rec s;
    xci_operator_set_resize(s, no, nv);
    unsigned seed = 3;
    for (std::vector<double>* b : {&s.foo, &s.fvv, &s.fov, &s.woooo, &s.woovv, &s.wovov, &s.wvvvv,
                                   &s.wooov, &s.wvvov})
      *b = test::random_vec(b->size(), seed++);
    const std::vector<i64> start = xci_level_starts(no, nv, 2);
    const std::vector<double> v = test::random_vec(static_cast<std::size_t>(start[3]), 41u);
    std::vector<double> a(start[3], 7.0), b(start[3]);
    xci_cisd_sigma(s, a.data(), v.data());
    xci_sigma_levels(s, b.data(), v.data(), start.data(), 2);
    for (i64 x = 0; x < start[3]; ++x) ASSERT_NEAR(a[x], b[x], 1e-12) << x;

    // F_ov alone, reference and singles only: <0|H|ia> = F_ia both ways.
    xci_operator_set_rec f;
    xci_operator_set_resize(f, no, nv);
    f.fov = s.fov;
    std::vector<double> u(start[3], 0.0);
    std::copy(v.begin(), v.begin() + start[2], u.begin());
    xci_cisd_sigma(f, a.data(), u.data());
    double r0 = 0.0;
    for (int i = 0; i < no; ++i)
      for (int c = 0; c < nv; ++c) {
        r0 += f.fov[i * nv + c] * u[1 + i * nv + c];
        EXPECT_NEAR(a[1 + i * nv + c], f.fov[i * nv + c] * u[0], 1e-14);
      }
    EXPECT_NEAR(a[0], r0, 1e-13);
  }
}

} // namespace
}  // namespace spin_orbital_solvers_test
} // namespace talvero
