// The CCD drivers over a random model system written to the family's
// records: at convergence the energy is 1/4 <V, T2>; the densities are the
// derivatives of the energy by the blocks they belong to (central
// differences in one diagonal Fock element and in one symmetry-related set
// of integrals); the route through the stored quadruples array gives the
// same energy to its threshold.
#include "correlation/spin_orbital/so_drivers.hpp"

#include "runtime/scratch_store.hpp"
#include "spin_orbital_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace talvero::so_ccd_tests {
namespace so_ccd_test {
namespace {

using test::cc::Tensor;

// The energy; the printed lines go to *out when given. With densities the
// call asks for the density records (and so for the left vector).
double run_ccd(const test::so::System& s, void (*driver)(const so_call&), bool densities = true,
               std::string* out = nullptr) {
  const so_record_set r = so_default_records();
  so_create_records(r, s.d);
  test::so::write_blocks(s, r);
  double e = 0.0;
  so_call c;
  c.records = r;
  c.energy = &e;
  c.dims = s.d;
  c.densities = densities;
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  driver(c);
  const std::string text = testing::internal::GetCapturedStdout();
  if (out) *out = text;
  return e;
}

std::vector<double> density(record_name<double> name, std::int64_t n) {
  std::vector<double> v(static_cast<std::size_t>(n));
  rec_read_as(name, v.data(), n);
  return v;
}

TEST(SpinOrbitalCcd, DensitiesAreEnergyDerivatives) {
  test::init_runtime(32, 32);
  const so_dims d{4, 4};
  const test::so::System s = test::so::random_system(d.no, d.nv, 81, 0.0, 0.4);
  const double E = run_ccd(s, so_ccd_run);
  const so_record_set r = so_default_records();
  const std::vector<double> Doo = density(r.Doo, d.oo()), Dvv = density(r.Dvv, d.vv());
  const std::vector<double> Pvvoo = density(r.Pvvoo, d.vvoo());
  so_free_records(r);
  EXPECT_LT(E, 0.0);
  EXPECT_NE(Doo[1 + 4 * 1], 0.0);
  EXPECT_NE(Dvv[2 + 4 * 2], 0.0);
  const double h = 1e-4;
  auto central = [&](auto change) {
    test::so::System p = s, m = s;
    change(p, h);
    change(m, -h);
    const double ep = run_ccd(p, so_ccd_run);
    so_free_records(r);
    const double em = run_ccd(m, so_ccd_run);
    so_free_records(r);
    return (ep - em) / (2 * h);
  };
  // A diagonal occupied and a diagonal virtual Fock element.
  EXPECT_NEAR(central([](test::so::System& x, double t) { x.Foo(1, 1) += t; }), Doo[1 + 4 * 1],
              1e-8);
  EXPECT_NEAR(central([](test::so::System& x, double t) { x.Fvv(2, 2) += t; }), Dvv[2 + 4 * 2],
              1e-8);
  // The four signed copies of <ab||ij> at (a, b, i, j) = (0, 2, 1, 3) and
  // the same for the vvoo block's partners: 4 Pvvoo(0, 2, 1, 3).
  const double dE = central([](test::so::System& x, double t) {
    x.Rvvoo(0, 2, 1, 3) += t;
    x.Rvvoo(2, 0, 3, 1) += t;
    x.Rvvoo(2, 0, 1, 3) -= t;
    x.Rvvoo(0, 2, 3, 1) -= t;
  });
  EXPECT_NEAR(dE, 4 * Pvvoo[std::size_t(0 + 4 * (2 + 4 * (1 + 4 * 3)))], 1e-8);
  EXPECT_NE(dE, 0.0);
}

TEST(SpinOrbitalCcd, QuadruplesRouteGivesTheSameEnergy) {
  test::init_runtime(64, 32);
  const test::so::System s = test::so::random_system(4, 4, 82, 0.0, 0.4);
  const double a = run_ccd(s, so_ccd_run);
  so_free_records(so_default_records());
  const double b = run_ccd(s, so_ccd_n8_run);
  so_free_records(so_default_records());
  EXPECT_NEAR(a, b, 1e-10);
  EXPECT_LT(a, 0.0);
}

// The left vector serves the densities alone: a call that does not read the
// density records (an energy job) solves none, with the same energy, while
// the quadruples route, which prints its one-particle density, always does.
TEST(SpinOrbitalCcd, LeftVectorOnlyForADensityThatIsUsed) {
  test::init_runtime(64, 32);
  const test::so::System s = test::so::random_system(4, 4, 83, 0.0, 0.4);
  std::string with, without, n8;
  const double a = run_ccd(s, so_ccd_run, true, &with);
  so_free_records(so_default_records());
  const double b = run_ccd(s, so_ccd_run, false, &without);
  so_free_records(so_default_records());
  run_ccd(s, so_ccd_n8_run, false, &n8);
  so_free_records(so_default_records());
  EXPECT_EQ(a, b);
  EXPECT_NE(with.find("\n Z ="), std::string::npos) << with;
  EXPECT_EQ(without.find("\n Z ="), std::string::npos) << without;
  EXPECT_NE(n8.find("\nDoo:\n"), std::string::npos) << n8;
}

} // namespace
}  // namespace so_ccd_test
} // namespace talvero::so_ccd_tests
