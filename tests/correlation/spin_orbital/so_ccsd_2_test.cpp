// Spin-orbital CCSD in the second arrangement (doubles holding the pair
// product of the singles): the quartic singles kernel is eight times the
// quadratic doubles kernel of that pair product; and the second arrangement
// reaches the CCSD energy and amplitudes of the first one, on a general
// (not Hartree-Fock) reference, with its left-vector densities giving the
// energy back and its densities equal those of the first arrangement; and each of its two pairs of test products is one scalar by
// two routes.
#include "correlation/spin_orbital/so_ccsd.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"

#include "runtime/scratch_store.hpp"
#include "spin_orbital_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace talvero::so_ccsd_2_tests {
namespace so_ccsd_2_test {
namespace {

using test::cc::lin;
using test::cc::max_abs;
using test::cc::max_abs_diff;
using test::cc::Tensor;

TEST(SpinOrbitalCcsd2, QuarticSinglesIsTheQuadraticKernelOfThePairProduct) {
  test::init_runtime(16, 16);
  // The quartic singles need four occupied and four virtual spin orbitals
  // (they vanish otherwise).
  for (const so_dims d : {so_dims{4, 4}, so_dims{4, 5}}) {
    SCOPED_TRACE(d.no);
    const Tensor A = test::cc::random_tensor({d.nv, d.no}, 141);
    const Tensor W = test::so::random_doubles(d, 142, 1.0);
    const Tensor s = test::so::pair_product(A, d);
    const double x = 0.7;
    Tensor quartic({d.nv, d.nv, d.no, d.no}), quadratic({d.nv, d.nv, d.no, d.no});
    so_t2_residual_t1_quartic(quartic.v.data(), A.v.data(), A.v.data(), W.v.data(), x, d);
    so_t2_residual_quadratic(quadratic.v.data(), s.v.data(), s.v.data(), W.v.data(), 8 * x, d);
    EXPECT_LT(max_abs_diff(quartic, quadratic), 1e-13 * max_abs(quadratic));
    EXPECT_GT(max_abs(quadratic), 0.1);
  }
}

struct DriverRun {
  double energy = 0.0;
  Tensor T1, T2;
  std::vector<double> densities; // the nine density records, one after another
  std::string out;
};

DriverRun run(const test::so::System& s, void (*driver)(const so_call&),
        void (*follow_up)(const so_call&)) {
  const so_record_set r = so_default_records();
  if (!rec_exists(r.Foo)) so_create_records(r, s.d);
  test::so::write_blocks(s, r);
  DriverRun result;
  so_call c;
  c.records = r;
  c.energy = &result.energy;
  c.dims = s.d;
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  driver(c);
  if (follow_up) follow_up(c);
  result.out = testing::internal::GetCapturedStdout();
  result.T1 = Tensor({s.d.nv, s.d.no});
  result.T2 = Tensor({s.d.nv, s.d.nv, s.d.no, s.d.no});
  rec_read_as(r.Tvo, result.T1.v.data(), s.d.vo());
  rec_read_as(r.Tvvoo, result.T2.v.data(), s.d.vvoo());
  const so_dims d = s.d;
  const std::pair<record_name<double>, std::int64_t> densities[] = {
      {r.Doo, d.oo()},     {r.Dvo, d.vo()},     {r.Dvv, d.vv()},
      {r.Poooo, d.oooo()}, {r.Pvooo, d.vooo()}, {r.Pvvoo, d.vvoo()},
      {r.Pvovo, d.vvoo()}, {r.Pvvvo, d.vvvo()}, {r.Pvvvv, d.vvvv()}};
  for (const auto& [name, n] : densities) {
    std::vector<double> v(static_cast<std::size_t>(n));
    rec_read_as(name, v.data(), n);
    result.densities.insert(result.densities.end(), v.begin(), v.end());
  }
  return result;
}

TEST(SpinOrbitalCcsd2, SecondArrangementIsCcsd) {
  test::init_runtime(32, 32);
  // Two electrons, an odd count of three, and four, where the quartic
  // singles count.
  for (const so_dims d : {so_dims{2, 4}, so_dims{3, 4}, so_dims{4, 4}}) {
    SCOPED_TRACE(d.no);
    const test::so::System s = test::so::random_system(d.no, d.nv, 150 + unsigned(d.no), 0.1);
    EXPECT_GT(max_abs(s.Fvo), 1e-3);
    const DriverRun first = run(s, so_ccsd_run, so_ccsd_response_run);
    const DriverRun second = run(s, so_ccsd_2_run, so_ccsd_2_response_run);
    EXPECT_NEAR(second.energy, first.energy, 1e-10) << second.out;
    EXPECT_LT(max_abs_diff(second.T1, first.T1), 1e-9);
    // The doubles record holds t2 + T1^T1, and the response leaves it so.
    EXPECT_LT(max_abs_diff(second.T2, lin(1.0, first.T2, 1.0, test::so::pair_product(first.T1, d))), 1e-9);
    EXPECT_NEAR(std::stod(second.out.substr(second.out.find(" HD=") + 4)), second.energy, 1e-11)
        << second.out;
    // The densities are derivatives of the same energy.
    double diff = 0.0, size = 0.0;
    for (std::size_t k = 0; k < first.densities.size(); ++k) {
      diff = std::max(diff, std::abs(first.densities[k] - second.densities[k]));
      size = std::max(size, std::abs(first.densities[k]));
    }
    EXPECT_LT(diff, 1e-9);
    EXPECT_GT(size, 1e-3);
    for (const std::string label : {"\nS12T12=", "\nE12T12="}) {
      const std::size_t first_at = second.out.find(label);
      ASSERT_NE(first_at, std::string::npos) << second.out;
      const std::size_t second_at = second.out.find(label, first_at + 1);
      ASSERT_NE(second_at, std::string::npos) << second.out;
      const double x = std::stod(second.out.substr(first_at + label.size()));
      const double y = std::stod(second.out.substr(second_at + label.size()));
      EXPECT_NEAR(x, y, 1e-12 + 1e-10 * std::abs(x)) << label << second.out;
      // With two electrons both scalars vanish.
      if (d.no > 2) {
        EXPECT_GT(std::abs(x), 1e-8) << label;
      }
    }
    so_free_records(so_default_records());
  }
}

} // namespace
}  // namespace so_ccsd_2_test
} // namespace talvero::so_ccsd_2_tests
