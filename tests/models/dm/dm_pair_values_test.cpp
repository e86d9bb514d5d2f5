// The DM pair-value evaluator (model code -32): the ob_logistic values of
// the "ob" channels in closed form, the doubled second channel of two
// p-atoms, independence of the atom order, and its dispatch.
#include "models/dm/dm_pair_values.hpp"
#include "models/dm/dm_evaluator.hpp"
#include "models/model_parameters.hpp"
#include "models/record_names.hpp"
#include "runtime/memory_stack.hpp"

#include "dm_model_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace dm_pair_values_test {
namespace {

class DmPairValues : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 4); }
  void SetUp() override {
    std::FILE* f = test::text_file(test::kDmWaterRecord);
    test::capture_stdout([&] { r = dm_read_dmdata(f, rec::dmdata, 0); });
    std::fclose(f);
    ASSERT_NE(r, nullptr);
    r->me = -32;
  }
  void TearDown() override {
    if (r) mem(r, 0, -1);
  }
  dmdata_rec* r = nullptr;
};

double ob_logistic(double k, double r, double r0) { return 1 / (1 + std::exp(k * (r - r0))); }

TEST_F(DmPairValues, ChannelsInClosedForm) {
  // O (p-atom), O at the centre 2.6 of both O-O channels, H at the O-H
  // centre 1.8 from the first O; record "ob": O-O (2.0, 2.6) twice, O-H
  // (2.0, 1.8).
  const int Z[3] = {8, 8, 1};
  const double R[9] = {0, 0, 0, 0, 0, 2.6, 1.8, 0, 0};
  std::vector<double> out(3, -1.0);
  dm_eval_m32(out.data(), R, Z, r, 3, 0);
  EXPECT_NEAR(out[0], 0.5 + 2 * 0.5, 1e-14);                                  // (1, 0)
  EXPECT_NEAR(out[1], 0.5, 1e-14);                                            // (2, 0)
  EXPECT_NEAR(out[2], ob_logistic(2.0, std::hypot(1.8, 2.6), 1.8), 1e-14); // (2, 1)
  // Reversed atom order: the same pair values, permuted.
  const int Zr[3] = {1, 8, 8};
  const double Rr[9] = {1.8, 0, 0, 0, 0, 2.6, 0, 0, 0};
  std::vector<double> rev(3, -1.0);
  dm_eval_m32(rev.data(), Rr, Zr, r, 3, 0);
  EXPECT_DOUBLE_EQ(rev[0], out[2]); // (1, 0) = old (1, 2)
  EXPECT_DOUBLE_EQ(rev[1], out[1]); // (2, 0) = old (0, 2)
  EXPECT_DOUBLE_EQ(rev[2], out[0]); // (2, 1) = old (0, 1)
}

TEST_F(DmPairValues, DispatchFillsOnlyThePairValues) {
  double E = 7, pv[3] = {-1, -1, -1}, direct[3];
  bool computed = true;
  computed = dm_energy({.energy = &E,
                        .pair_values = pv,
                        .coordinates = test::kDmWaterXyz,
                        .atomic_numbers = test::kDmWaterZ,
                        .params = r,
                        .n_atoms = 3});
  dm_eval_m32(direct, test::kDmWaterXyz, test::kDmWaterZ, r, 3, 0);
  EXPECT_FALSE(computed);
  EXPECT_EQ(E, 7);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(pv[k], direct[k]);
  // No output and a single atom leave nothing to compute.
  EXPECT_FALSE(dm_energy({.coordinates = test::kDmWaterXyz,
                          .atomic_numbers = test::kDmWaterZ,
                          .params = r,
                          .n_atoms = 3}));
  double one = -1;
  dm_eval_m32(&one, test::kDmWaterXyz, test::kDmWaterZ, r, 1, 0);
  EXPECT_EQ(one, -1);
  // An element without a type stops the run.
  const test::ChildResult bad = test::run_in_child([&] {
    const int Z[3] = {8, 7, 1};
    dm_eval_m32(direct, test::kDmWaterXyz, Z, r, 3, 0);
    std::printf("\n returned\n");
  });
  EXPECT_EQ(bad.status, 1) << bad.out;
  EXPECT_NE(bad.out.find("element 7 of atom 2 has no type"), std::string::npos) << bad.out;
  EXPECT_EQ(bad.out.find("returned"), std::string::npos) << bad.out;
}

} // namespace
}  // namespace dm_pair_values_test
} // namespace talvero
