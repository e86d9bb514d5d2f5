// Sigma product and preconditioner of the level-blocked determinant CI on
// vectors in records, on every process count: the sigma vector equals the
// operator-built Hamiltonian restricted to the level space, minus the
// reference energy, applied to a random vector; the preconditioned vector
// equals the input divided by Fock-diagonal differences formed here from the
// integrals; the other vectors of the records are left as they were.
#include "correlation/ci/ci_sigma_driver.hpp"
#include "correlation/ci/ci_strings.hpp"
#include "runtime/record_name.hpp"
#include "runtime/run.hpp"

#include "ci_reference.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace ci_sigma_driver_mpi_test {
namespace {

constexpr record_name<double> one_rec{"t.dci.h"};
constexpr record_name<double> two_rec{"t.dci.R"};
constexpr record_name<double> trial_rec{"t.dci.c"};
constexpr record_name<double> out_rec{"t.dci.s"};

struct Space {
  int na, nb, n, K;
};

// The records hold three vectors; vector 1 is worked on, the others carry a
// marker value that must survive.
constexpr int kVectors = 3, kWorked = 1;
constexpr double kMarker = 7.25;

struct Fixture {
  test::ActiveIntegrals I;
  test::LevelBasis L;
  int D = 0;
  std::vector<double> c;
};

Fixture set_up(const Space& s, unsigned seed) {
  Fixture f{test::random_active_integrals(s.n, seed), test::level_basis(s.na, s.nb, s.n, s.K), 0,
            {}};
  f.D = f.L.tables.dimension;
  f.c = test::random_vec(static_cast<std::size_t>(f.D), seed + 1);
  if (run_state.master) {
    std::vector<double> all(static_cast<std::size_t>(kVectors) * f.D, kMarker);
    rec_write_as(one_rec, f.I.h.data(), static_cast<std::int64_t>(f.I.h.size()));
    rec_write_as(two_rec, f.I.g.data(), static_cast<std::int64_t>(f.I.g.size()));
    rec_write_as(out_rec, all.data(), static_cast<std::int64_t>(all.size()));
    std::copy(f.c.begin(), f.c.end(), all.begin() + std::int64_t(kWorked) * f.D);
    rec_write_as(trial_rec, all.data(), static_cast<std::int64_t>(all.size()));
  }
  return f;
}

// Vector kWorked of the output record; the others checked for the marker.
std::vector<double> worked_vector(int D) {
  std::vector<double> all(static_cast<std::size_t>(kVectors) * D);
  rec_read_as(out_rec, all.data(), static_cast<std::int64_t>(all.size()));
  for (int v = 0; v < kVectors; ++v) {
    if (v == kWorked) continue;
    for (int i = 0; i < D; ++i) {
      EXPECT_EQ(all[std::size_t(v) * D + i], kMarker) << v << " " << i;
    }
  }
  return {all.begin() + std::int64_t(kWorked) * D, all.begin() + std::int64_t(kWorked + 1) * D};
}

// K = 0 (reference block only), empty alpha levels (na = 0), levels cut by
// few virtuals (n - na = 1), and general triangles.
const Space kSpaces[] = {{3, 2, 6, 2}, {2, 2, 4, 0}, {0, 2, 4, 3}, {3, 3, 4, 4}, {2, 1, 5, 3},
                         {3, 2, 5, 1}};

TEST(CiSigmaDriverMpi, SigmaEqualsReferenceHamiltonian) {
  unsigned seed = 11;
  for (const Space& s : kSpaces) {
    const Fixture f = set_up(s, seed += 7);
    const test::DeterminantBasis b = test::determinant_basis(s.na, s.nb, s.n);
    const std::vector<double> H = test::reference_hamiltonian(f.I, b);
    double eref = 0.0;
    corr_dci_sigma_driver(out_rec, trial_rec, one_rec, two_rec, &eref, kWorked, s.na, s.nb, s.n,
                          s.K, 0);
    if (!run_state.master) continue;
    const std::size_t F = b.bits.size();
    // The reference determinant is the first of the level space.
    const std::size_t r0 = static_cast<std::size_t>(b.index.at(f.L.bits[0]));
    EXPECT_NEAR(eref, H[r0 * F + r0], 1e-12);
    const std::vector<double> y = worked_vector(f.D);
    for (int i = 0; i < f.D; ++i) {
      const std::size_t fi = static_cast<std::size_t>(b.index.at(f.L.bits[i]));
      double ref = -H[r0 * F + r0] * f.c[i];
      for (int j = 0; j < f.D; ++j)
        ref += f.L.sign[i] * f.L.sign[j] *
               H[fi * F + static_cast<std::size_t>(b.index.at(f.L.bits[j]))] * f.c[j];
      EXPECT_NEAR(y[i], ref, 1e-11) << s.na << s.nb << s.n << s.K << " " << i;
    }
  }
}

TEST(CiSigmaDriverMpi, PreconditionerDividesByFockDifferences) {
  unsigned seed = 5;
  for (const Space& s : kSpaces) {
    const Fixture f = set_up(s, seed += 3);
    corr_dci_precondition(one_rec, two_rec, out_rec, trial_rec, kWorked, s.na, s.nb, s.n, s.K);
    if (!run_state.master) continue;
    const int n = s.n;
    auto g = [&](int p, int q, int r, int t) {
      return f.I.full[((std::size_t(p) * n + q) * n + r) * n + t];
    };
    // Diagonal Fock elements of the reference, per spin.
    std::vector<double> fa(n), fb(n);
    for (int p = 0; p < n; ++p) {
      double coul = 0.0;
      for (int i = 0; i < s.na; ++i) coul += g(p, p, i, i);
      for (int i = 0; i < s.nb; ++i) coul += g(p, p, i, i);
      fa[p] = fb[p] = f.I.h1[std::size_t(p) * n + p] + coul;
      for (int i = 0; i < s.na; ++i) fa[p] -= g(p, i, i, p);
      for (int i = 0; i < s.nb; ++i) fb[p] -= g(p, i, i, p);
    }
    const std::vector<double> y = worked_vector(f.D);
    EXPECT_EQ(y[0], 0.0);
    for (int i = 1; i < f.D; ++i) {
      double delta = 0.0;
      for (int p = 0; p < n; ++p) {
        const bool a = (f.L.bits[i] >> p) & 1u, bb = (f.L.bits[i] >> (n + p)) & 1u;
        if (a && p >= s.na) delta += fa[p];
        if (!a && p < s.na) delta -= fa[p];
        if (bb && p >= s.nb) delta += fb[p];
        if (!bb && p < s.nb) delta -= fb[p];
      }
      EXPECT_NEAR(y[i], f.c[i] / delta, 1e-11 * std::abs(f.c[i] / delta) + 1e-13)
          << s.na << s.nb << s.n << s.K << " " << i;
    }
  }
}

} // namespace
}  // namespace ci_sigma_driver_mpi_test
} // namespace talvero
