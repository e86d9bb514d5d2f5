// Refusals of the record layer of the closed-shell family, each in a child
// process: a division by a zero orbital-energy denominator stops the run
// naming the orbitals (the multiplied form goes on), and a record whose
// share cannot be held, or has a negative extent, is refused by name; so
// are inputs that would write outside a block (a pair domain, a block count)
// and an incomplete set of density records.
#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/open_shell_transform.hpp"
#include "correlation/cc_kernels/pair_record_helpers.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/cc_kernels/transform_steps.hpp"

#include "records.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace talvero::cc_kernels_tests {
namespace cc_kernels_test {
namespace {

// Checks that a refusal ends the run with status 1 and the expected text, and in two of the tests
// that a valid counterpart exits with 0. Tables pair each input with the call to make and the
// message to look for, and a loop hands the call to a child process, because a refusal ends the
// process that meets it. The child bodies create the records they need before they call the
// kernel.
class CcKernels : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

constexpr int no = 3, nv = 4;

// Orbital energies in binary fractions, so that the sums below are exact.
void write_energies(const std::vector<double>& eo, const std::vector<double>& ev) {
  drec_create(rec::test::t_eo, no, 1, 0, 0, 1);
  drec_create(rec::test::t_ev, nv, 1, 0, 0, 1);
  test::write_doubles(rec::test::t_eo, eo);
  test::write_doubles(rec::test::t_ev, ev);
}

// Fills Y and Z with ones. At least two extents must be given; a missing third or fourth counts as
// 1. A distributed record is dealt over the last extent with the others folded into one: {4, 4, 3,
// 3} has 144 elements and becomes three dealt blocks of 48.
void put_records(std::vector<int> dims, bool distributed) {
  const int n = dims[0] * dims[1] * (dims.size() > 2 ? dims[2] : 1) * (dims.size() > 3 ? dims[3] : 1);
  for (const char* name : {rec::test::t_Y, rec::test::t_Z}) {
    if (distributed) drec_create(name, n / dims.back(), 1, 1, dims.back(), 1);
    else drec_create(name, n, 1, 0, 0, 1);
    test::write_doubles(name, std::vector<double>(n, 1.0));
  }
}

TEST_F(CcKernels, ZeroDenominatorsStopNamingTheOrbitals) {
  struct case_t {
    std::string what;
    std::vector<double> eo, ev;
    std::function<void(int flag)> call;
    std::string names;
  };
  // A denominator vanishes in each case: singles 0.25 - 0.25, doubles 0.375 + 0.125 - 0.25 - 0.25,
  // voo 0.5 - 0.25 - 0.25. In doubles a=1, b=2 vanishes too, so the expected text also fixes which
  // of the two is reported. Indices in the messages count from 1.
  const std::vector<case_t> cases = {
      {"singles", {-1.0, -0.5, 0.25}, {0.25, 0.5, 0.75, 1.0},
       [](int f) {
         put_records({nv, no}, false);
         drec_singles_denominator_combine(rec::test::t_Z, rec::test::t_Y, rec::test::t_eo, rec::test::t_ev, no, nv, 0.0, -1.0, f);
       },
       "e(a=1) - e(i=3)"},
      {"doubles", {-1.0, -0.5, 0.25}, {0.125, 0.375, 0.75, 1.0},
       [](int f) {
         put_records({nv, nv, no, no}, true);
         drec_doubles_denominator_combine(rec::test::t_Z, rec::test::t_Y, rec::test::t_eo, rec::test::t_ev, no, nv, 0.0, -1.0, f);
       },
       "e(a=2) + e(b=1) - e(i=3) - e(j=3)"},
      {"voo", {-1.0, -0.5, 0.25}, {0.5, 0.625, 0.75, 1.0},
       [](int f) {
         put_records({nv, no, no}, true);
         drec_voo_denominator_combine(rec::test::t_Z, rec::test::t_Y, rec::test::t_eo, rec::test::t_ev, no, nv, 0.0, -1.0, f);
       },
       "e(a=1) - e(i=3) - e(j=3)"},
      {"vector", {-1.0, -0.5, 0.25}, {0.5, 0.625, 0.75, 1.0},
       [](int f) {
         put_records({5, 1}, false);
         drec_create(rec::test::t_D, 5, 1, 0, 0, 1);
         test::write_doubles(rec::test::t_D, {1.0, 2.0, 0.0, 3.0, 4.0});
         // This form takes the flag before the two factors and subtracts, so +1.0 here asks for
         // the same -Y/D as -1.0 does in the other cases.
         drec_vector_denominator_combine(rec::test::t_Z, rec::test::t_Y, rec::test::t_D, 5, f, 0.0, 1.0);
       },
       "at element 3"},
  };
  for (const auto& c : cases) {
    const test::ChildResult divided = test::run_in_child([&] {
      write_energies(c.eo, c.ev);
      c.call(-1);
    });
    EXPECT_EQ(divided.status, 1) << c.what;
    EXPECT_NE(divided.out.find("zero orbital-energy denominator " + c.names), std::string::npos)
        << c.what << ": " << divided.out;
    // The same zero denominator is harmless as a factor, so flag 1 must run to the end.
    const test::ChildResult multiplied = test::run_in_child([&] {
      write_energies(c.eo, c.ev);
      c.call(1);
    });
    EXPECT_EQ(multiplied.status, 0) << c.what << ": " << multiplied.out;
  }
}

// The last check needs no record: 500 * 501 / 2 = 125250 packed pairs times 500 * 50 is about
// 3.1e9 doubles, above 2^31.
TEST_F(CcKernels, RecordsThatCannotBeHeldAreRefused) {
  const test::ChildResult big = test::run_in_child([] { drec_create(rec::test::t_huge, INT_MAX, INT_MAX, INT_MAX, 1, INT_MAX); });
  EXPECT_EQ(big.status, 1);
  EXPECT_NE(big.out.find("record 't.huge' (2147483647, 2147483647, 2147483647, 1, 2147483647) cannot be held: too large"),
            std::string::npos)
      << big.out;
  // A second extent of -1 is valid and means packed pairs, so the negative extent tried here is
  // -2.
  const test::ChildResult negative = test::run_in_child([] { drec_create(rec::test::t_neg, 4, -2, 3, 3, 1); });
  EXPECT_EQ(negative.status, 1);
  EXPECT_NE(negative.out.find("cannot be held: negative extent"), std::string::npos) << negative.out;
  // 2^31 doubles or more in one share are held (the layout is 64-bit); only
  // the store's capacity decides, with its own message.
  EXPECT_EQ(drec_local_bytes(rec::test::t_big, {500, -1, 500, 50, 1}), std::int64_t(8) * 125250 * 500 * 50);
}

TEST_F(CcKernels, InputsThatWouldWriteOutsideABlockAreRefused) {
  // Pair domains of n = 2 pairs over blocks of a = 3: sizes, then lists of 3.
  const auto domains = [](int size00, int orbital) {
    // The domain record holds four sizes, then four lists of three orbitals counted from 0. Only
    // the first pair's size varies, while the orbital heads every list: (3, 2) gives the full
    // domain {2, 0, 1}, size 4 exceeds the block, and orbital 3 is one past its end.
    return [=] {
      drec_create(rec::test::t_X, 3, 3, 2, 2, 1);
      test::write_doubles(rec::test::t_X, std::vector<double>(36, 1.0));
      std::vector<int> d{size00, 1, 1, 1};
      for (int p = 0; p < 4; ++p) d.insert(d.end(), {orbital, 0, 1});
      drec_create(rec::test::t_D, int(d.size()), 1, 0, 0, 1);
      test::write_ints(rec::test::t_D, d);
      dcc_mask_pair_domains(rec::test::t_X, rec::test::t_D, 2, 3);
    };
  };
  const auto blocks = [](int count) {
    return [=] {
      drec_create(rec::test::t_M, 4, 2, 0, 0, 1);
      test::write_doubles(rec::test::t_M, std::vector<double>(8, 1.0));
      // Four bytes hold just the block count and no block data, so a bad count has to be refused
      // before any block is read.
      rec_alloc(rec::test::t_src, 4);
      const std::int32_t n = count;
      rec_write(rec::test::t_src, 0, &n, 4);
      dcc_transform_block_record(rec::test::t_dst, rec::test::t_M, rec::test::t_src, 3, 4, 2);
    };
  };
  // Only t.C is created; the other names stand for no record, so the refusal must come from the
  // combination of given and null names.
  const auto densities = [] {
    drec_create(rec::test::t_C, 4, 4, 0, 0, 1);
    icc_open_shell_transform_step({rec::test::t_P, rec::test::t_G, nullptr, rec::test::t_O, nullptr, rec::test::t_R, rec::test::t_S, rec::test::t_C, rec::test::t_Y}, 4, 0, 1, 3);
  };
  const struct {
    std::string what;
    std::function<void()> call;
    std::string message; // empty: runs
  } cases[] = {
      {"domain of all orbitals", domains(3, 2), ""},
      {"domain too large", domains(4, 2), "pair domain (1,1) of 't.D' is invalid: size 4"},
      {"orbital outside the block", domains(1, 3), "pair domain (1,1) of 't.D' is invalid"},
      {"negative orbital", domains(1, -1), "pair domain (1,1) of 't.D' is invalid"},
      {"more blocks than the table holds", blocks(5), "block record 't.src' holds 5 blocks (at most 4)"},
      {"negative block count", blocks(-1), "block record 't.src' holds -1 blocks"},
      {"Coulomb-type densities without their output", densities, "are given together or not at all"},
  };
  for (const auto& c : cases) {
    const test::ChildResult r = test::run_in_child(c.call);
    EXPECT_EQ(r.status, c.message.empty() ? 0 : 1) << c.what << ": " << r.out;
    if (!c.message.empty()) {
      EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << ": " << r.out;
    }
  }
}

} // namespace
}  // namespace cc_kernels_test
} // namespace talvero::cc_kernels_tests
