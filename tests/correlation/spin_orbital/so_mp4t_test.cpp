// The factored-triples MP4 triples driver over random model systems with
// diagonal Fock blocks written to the family's records: E(2) is the MP2 sum,
// E(4)3 the direct fourth-order triples sum, the fit is exact at these sizes
// (its last energy is E(4)3) and the three fifth-order lines agree; a system
// without a triples right-hand side stops the fit at once with no NaN.
#include "correlation/spin_orbital/so_drivers.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"

#include "spin_orbital_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace talvero::so_mp4t_tests {
namespace so_mp4t_test {
namespace {

std::string run_mp4t(const test::so::System& s) {
  const so_record_set r = so_default_records();
  so_create_records(r, s.d);
  test::so::write_blocks(s, r);
  double e = 0.0;
  so_call c;
  c.records = r;
  c.energy = &e;
  c.dims = s.d;
  const std::string out = test::capture_stdout([&] { so_run_mp4t(c); });
  so_free_records(r);
  return out;
}

// The values printed after the label, in order.
std::vector<double> values(const std::string& out, const std::string& label) {
  std::vector<double> v;
  const std::regex re(label + " *(-?[0-9.]+|-?nan|-?inf)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it)
    v.push_back(std::stod((*it)[1].str()));
  return v;
}

TEST(SpinOrbitalMp4t, FitIsExactAndTheFifthOrderRoutesAgree) {
  test::init_runtime(32, 16);
  for (const so_dims d : {so_dims{3, 3}, so_dims{4, 4}}) {
    SCOPED_TRACE(testing::Message() << "No=" << d.no << " Nv=" << d.nv);
    const test::so::System s = test::so::random_system(d.no, d.nv, 5u + unsigned(d.no), 0.0);
    const std::string out = run_mp4t(s);
    // References: the MP2 sum and the direct triples energy.
    double e2 = 0.0;
    for (int j = 0; j < d.no; ++j)
      for (int i = 0; i < d.no; ++i)
        for (int b = 0; b < d.nv; ++b)
          for (int a = 0; a < d.nv; ++a) {
            const double v = s.Rvvoo(a, b, i, j);
            e2 += 0.25 * v * v / (s.Foo(i, i) + s.Foo(j, j) - s.Fvv(a, a) - s.Fvv(b, b));
          }
    std::vector<double> T2(std::size_t(d.vvoo()), 0.0), zero(std::size_t(d.vo()), 0.0);
    so_t2_update_denominators(T2.data(), s.Rvvoo.v.data(), s.Foo.v.data(), s.Fvv.v.data(), 0.0, d);
    double e43 = 0.0;
    so_mp4_triples_energy(zero.data(), T2.data(), zero.data(), s.Foo.v.data(), s.Fvv.v.data(),
                          s.Rvvoo.v.data(), s.Rvooo.v.data(), s.Rvvvo.v.data(), &e43, d);
    ASSERT_EQ(values(out, R"(\n E\(2\)  =)").size(), 1u) << out;
    EXPECT_NEAR(values(out, R"(\n E\(2\)  =)")[0], e2, 1e-11);
    EXPECT_NEAR(values(out, R"(\n E\(4\)3 =)")[0], e43, 1e-11);
    EXPECT_LT(e43, -1e-6);
    const std::vector<double> it = values(out, R"(\nit +[0-9]+: E=)");
    ASSERT_GE(it.size(), 2u) << out;
    EXPECT_EQ(it[0], 0.0);
    EXPECT_NEAR(it.back(), e43, 1e-10) << out;
    const std::vector<double> e53 = values(out, R"(\n E\(5\)3 =)");
    ASSERT_EQ(e53.size(), 3u) << out;
    EXPECT_GT(std::abs(e53[0]), 1e-8);
    EXPECT_NEAR(e53[1], e53[0], 1e-10);
    EXPECT_NEAR(e53[2], e53[0], 1e-10);
    EXPECT_EQ(out.find("did not meet"), std::string::npos) << out;
  }
}

TEST(SpinOrbitalMp4t, NoRightHandSideStopsTheFitWithoutNan) {
  test::init_runtime(32, 16);
  test::so::System s = test::so::random_system(3, 3, 9, 0.0);
  std::fill(s.Rvooo.v.begin(), s.Rvooo.v.end(), 0.0);
  std::fill(s.Rvvvo.v.begin(), s.Rvvvo.v.end(), 0.0);
  const std::string out = run_mp4t(s);
  EXPECT_EQ(out.find("nan"), std::string::npos) << out;
  EXPECT_EQ(values(out, R"(\nit +[0-9]+: E=)").size(), 1u) << out;
  for (double e : values(out, R"(\n E\(5\)3 =)")) EXPECT_EQ(e, 0.0);
  EXPECT_EQ(values(out, R"(\n E\(4\)3 =)")[0], 0.0);
}

// Occupied orbital energies above the virtual ones make the triples Fock
// operator negative: the fit stops at once with a message, and every line
// is a number. One occupied energy among the virtual ones still fits.
TEST(SpinOrbitalMp4t, NegativeFockOperatorStopsTheFit) {
  test::init_runtime(32, 16);
  for (const bool all : {false, true}) {
    SCOPED_TRACE(all ? "every occupied level lifted" : "one occupied level lifted");
    test::so::System s = test::so::random_system(3, 4, 13, 0.0);
    for (int i = all ? 0 : 2; i < 3; ++i) s.Foo(i, i) = s.Fvv(3, 3) + 0.37 + 0.1 * i;
    const std::string out = run_mp4t(s);
    EXPECT_EQ(out.find("nan"), std::string::npos) << out;
    EXPECT_EQ(values(out, R"(\n E\(5\)3 =)").size(), 3u) << out;
    EXPECT_EQ(out.find("the fit stops") != std::string::npos, all) << out;
    EXPECT_EQ(values(out, R"(\nit +[0-9]+: E=)").size() == 1, all) << out;
  }
}

} // namespace
}  // namespace so_mp4t_test
} // namespace talvero::so_mp4t_tests
