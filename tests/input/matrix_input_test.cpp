// The matrix-pair group reader: the groups the matrix-group writer prints
// read back into the two records, a missing group leaves them empty, and
// bad input stops the run.
#include "input/matrix_input.hpp"

#include "jobs/record_names.hpp"
#include "records.hpp"
#include "report/result_writers.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace talvero {
namespace matrix_input_test {
namespace {

using test::capture_stdout;
using test::read_doubles;
using test::set_input;
using test::untagged;
using test::write_doubles;

class MatrixInputTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

// Two packed matrices of order 3 with distinct entries.
const std::vector<double> kDa = {1.5, -0.25, 2.0, 1e-3, 0.125, -3.75};
const std::vector<double> kDb = {0.5, 0.75, -1.0, 2.5e-5, 0.0, 4.25};

std::string matrix_group_text(const char* record, const char* key) {
  return capture_stdout(
      [&] { out_write_matrix_group(record, "matrix", key, "N", "dm>", nullptr, 1e-20, 0, 3, 0); });
}

TEST_F(MatrixInputTest, MatrixPairReadsBackWhatTheWriterWrote) {
  write_doubles(rec::Da, kDa);
  write_doubles(rec::Db, kDb);
  write_doubles(rec::test::Zero, std::vector<double>(6, 0.0));
  struct Case {
    const char* a;
    const char* b;
    int result;
    std::vector<double> want_a, want_b;
  };
  const std::vector<double> zero(6, 0.0);
  const Case cases[] = {
      {rec::Da, rec::Db, 2, kDa, kDb},
      {rec::Da, nullptr, 1, kDa, kDa}, // only the first: copied into the second
      {rec::Da, rec::test::Zero, 1, kDa, kDa},
      {nullptr, rec::Db, 0, zero, kDb}, // only the second: kept as given
      {"Zero", "Zero", 0, zero, zero},
  };
  for (const Case& c : cases) {
    std::string text;
    if (c.a) text += matrix_group_text(c.a, "Da");
    if (c.b) text += matrix_group_text(c.b, "Db");
    set_input(untagged(text, "dm>"));
    EXPECT_EQ(inp_read_matrix_pair(rec::Da_0, rec::Db_0, "matrix", "da", "db", "n"), c.result);
    const std::vector<double> a = read_doubles(rec::Da_0, 6), b = read_doubles(rec::Db_0, 6);
    for (std::size_t k = 0; k < 6; ++k) {
      EXPECT_NEAR(a[k], c.want_a[k], 1e-12 * std::fabs(c.want_a[k])) << k;
      EXPECT_NEAR(b[k], c.want_b[k], 1e-12 * std::fabs(c.want_b[k])) << k;
    }
    rec_free(rec::Db_0);
    rec_free(rec::Da_0);
  }
}

TEST_F(MatrixInputTest, MatrixPairWithoutGroupIsEmpty) {
  set_input("$control\n$end\n");
  EXPECT_EQ(inp_read_matrix_pair(rec::Da_1, rec::Db_1, "matrix1", "da", "db", "n"), 0);
  EXPECT_TRUE(rec_exists(rec::Da_1));
  EXPECT_TRUE(rec_exists(rec::Db_1));
}

TEST_F(MatrixInputTest, MatrixPairStopsOnBadInput) {
  const char* inputs[] = {
      "$matrix n=2 da=1.0d0 0 1 $end\n",  // unreadable value
      "$matrix n=2 x=1 $end\n",           // unknown key
      "$matrix n=-3 $end\n",              // negative order
      "$matrix n=2 da=1 2 3\n",           // no $end
  };
  for (const char* in : inputs) {
    auto r = test::run_in_child([&] {
      set_input(in);
      inp_read_matrix_pair(rec::Da_0, rec::Db_0, "matrix", "da", "db", "n");
    });
    EXPECT_EQ(r.status, 1) << in << r.out;
  }
}

} // namespace
}  // namespace matrix_input_test
} // namespace talvero
