// Two-electron gradient drivers over a stored density record: the gradient
// of E2 (eri_gradient_test_support.hpp) for a random density against
// central differences of E2 from the integrals each value driver stores at
// the displaced geometry; the drivers against one another; the
// storage-2 refusal; an empty record.
#include "integrals/eri/eri_gradient_drivers.hpp"

#include "../estimate_test_support.hpp"
#include "eri_gradient_test_support.hpp"
#include "finite_difference.hpp"
#include "molecule/basis_record.hpp"
#include "random_data.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace eri_gradient_drivers_test {
namespace {

using test::EriKind;

class EriGradientDrivers : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(128, 64); }
};

using GradDriver = void (*)(const char*, double*, const basis_rec*, double);

struct Case {
  EriKind kind;
  GradDriver driver;
  const char* label;
};

const Case kCases[] = {
    {EriKind::lblock, int2e_grad_stored_lblock, "lblock"},
    {EriKind::atompair, int2e_grad_stored_atompair, "atompair"},
    {EriKind::shellpair, int2e_grad_stored_shellpair, "shellpair"},
    {EriKind::lblock_rel, int2e_grad_stored_lblock_rel, "lblock_rel"},
    {EriKind::atompair_rel, int2e_grad_stored_atompair_rel, "atompair_rel"},
};

// Second coefficient matrices for the relativistic drivers: a different
// contraction of the same exponents.
void give_small_components(basis_rec* basis) {
  for (int a = 0; a < basis->natom; ++a) {
    shell_set_rec* set = basis->sets[a];
    for (int x = 0; x < set->ne * set->ns; ++x)
      set->c2[x] = set->c1[x] == 0.0 ? 0.0 : 0.6 * set->c1[x] + 0.05 * (x % 4);
  }
}

constexpr double kThr = 1e-13;

// E2 with the integrals of the value driver at the current geometry.
double stored_energy(EriKind kind, const basis_rec* basis, const std::vector<double>& D) {
  test::store_eri_record(kind, rec::test::Vfd, basis, kThr);
  const double E = test::record_energy("Vfd", D);
  rec_free(rec::test::Vfd);
  return E;
}

std::vector<double> driver_gradient(const Case& c, const basis_rec* basis,
                                    const std::vector<double>& D, double start = 0.0) {
  test::store_eri_record(c.kind, rec::test::V, basis, kThr);
  test::write_density_record("G", "V", D);
  std::vector<double> g(3 * basis->natom, start);
  c.driver("G", g.data(), basis, kThr);
  rec_free(rec::test::G);
  rec_free(rec::test::V);
  return g;
}

TEST_F(EriGradientDrivers, GradientMatchesFiniteDifferencesOfTheStoredEnergy) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const bool rel = c.kind == EriKind::lblock_rel || c.kind == EriKind::atompair_rel;
    test::TestBasis tb({0.0, 0.1, -0.2, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5});
    if (rel) give_small_components(tb.basis);
    const auto D = test::random_symmetric(tb.basis->nf, 17);
    const auto g = driver_gradient(c, tb.basis, D);
    double scale = 0.0;
    for (double v : g) scale = std::max(scale, std::fabs(v));
    ASSERT_GT(scale, 1e-3);
    double sum[3] = {0.0, 0.0, 0.0};
    for (int x = 0; x < 3 * tb.basis->natom; ++x) {
      const double keep = tb.coords[x];
      const double fd = test::central_difference(
          [&](double u) {
            tb.coords[x] = u;
            const double E = stored_energy(c.kind, tb.basis, D);
            tb.coords[x] = keep;
            return E;
          },
          keep, 1e-4);
      EXPECT_NEAR(g[x], fd, 1e-8 * scale) << "coordinate " << x;
      sum[x % 3] += g[x];
    }
    for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-11 * scale);
    mem(tb.mark, 0, -1);
  }
}

// The same density through the three plain drivers (different groupings
// and pair lists) gives one gradient, added to what the array held.
TEST_F(EriGradientDrivers, PlainDriversAgreeAndAdd) {
  test::TestBasis tb({0.0, 0.0, 0.0, 1.6, 0.2, -0.3, -0.5, 1.4, 0.8, 0.9, -1.2, 1.1});
  const auto D = test::random_symmetric(tb.basis->nf, 23);
  const auto ref = driver_gradient(kCases[0], tb.basis, D);
  for (int k = 1; k < 3; ++k) {
    const auto g = driver_gradient(kCases[k], tb.basis, D, 1.0);
    for (std::size_t x = 0; x < g.size(); ++x) EXPECT_NEAR(g[x] - 1.0, ref[x], 1e-10);
  }
  mem(tb.mark, 0, -1);
}

// A record in the layout of storage 2 (every quartet in both orders) would
// be counted twice: the drivers stop with a message instead.
TEST_F(EriGradientDrivers, RefusesTheFullLayoutRecord) {
  test::TestBasis tb({0.0, 0.0, 0.0, 1.3, -0.4, 0.7});
  const auto D = test::random_symmetric(tb.basis->nf, 5);
  for (GradDriver drv : {int2e_grad_stored_lblock, int2e_grad_stored_shellpair}) {
    const test::ChildResult res = test::run_in_child([&] {
      test::store_eri_record(EriKind::full, rec::test::V, tb.basis, kThr);
      test::write_density_record("G", "V", D);
      std::vector<double> g(3 * tb.basis->natom, 0.0);
      drv("G", g.data(), tb.basis, kThr);
    });
    EXPECT_NE(res.status, 0);
    EXPECT_NE(res.out.find("record 'G' holds every quartet in both orders"), std::string::npos)
        << res.out;
  }
  mem(tb.mark, 0, -1);
}

// A record without blocks leaves the gradient as it was; the energy form
// gives zero.
TEST_F(EriGradientDrivers, EmptyRecordAddsNothing) {
  test::TestBasis tb({0.0, 0.0, 0.0, 1.3, -0.4, 0.7});
  eri_record_writer w{};
  const int first[1] = {0};
  eri_record_create(&w, "G", 1, 0, first, 0, 0);
  eri_record_finish(&w);
  eri_record_release(&w);
  for (const Case& c : kCases) {
    std::vector<double> g(6, 0.5);
    c.driver("G", g.data(), tb.basis, kThr);
    for (double v : g) EXPECT_EQ(v, 0.5);
  }
  double E = 3.0;
  int2e_energy_stored_shellpair("G", &E, tb.basis, kThr);
  EXPECT_EQ(E, 0.0);
  mem(tb.mark, 0, -1);
}

// The energy form of the shell-pair driver recomputes the stored sum.
TEST_F(EriGradientDrivers, EnergyFormMatchesTheStoredIntegrals) {
  test::TestBasis tb({0.0, 0.1, -0.2, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5});
  const auto D = test::random_symmetric(tb.basis->nf, 29);
  test::store_eri_record(EriKind::shellpair, rec::test::V, tb.basis, kThr);
  const double want = test::record_energy("V", D);
  test::write_density_record("G", "V", D);
  double E = 0.0;
  int2e_energy_stored_shellpair("G", &E, tb.basis, kThr);
  EXPECT_NEAR(E, want, 1e-12 * std::fabs(want));
  mem(tb.mark, 0, -1);
}

} // namespace
}  // namespace eri_gradient_drivers_test
} // namespace talvero
