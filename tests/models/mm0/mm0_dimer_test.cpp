// Task MM0DIMER: the molecule and the parameter record are taken on the
// memory stack and released again; nothing is printed or written.
#include "models/model_jobs.hpp"
#include "models/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "scf/record_names.hpp"

#include "molecules.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace talvero::mm0_dimer_test {
namespace {

TEST(Mm0Dimer, MemoryHighWaterRisesByTheRecordAndFallsBack) {
  test::init_runtime(32, 32);
  test::store_model_molecule({8, 1, 1, 8, 1, 1},
                             {0.0, 0.0, 0.0, 1.8, 0.0, 0.0, -0.45, 1.74, 0.0, 5.5, 0.0, 0.0, 6.0,
                              1.7, 0.3, 6.0, -0.9, -1.4},
                             {0, 0, 0, 1, 1, 1});
  auto params = std::make_unique<mm0data_rec>();
  mm0_params_init(params.get());
  rec_write_as(rec::mm0data, params.get(), 1);
  std::int64_t left_before = 0, left_after = 0, high_before = 0, high_after = 0;
  mem(&left_before, 0, 'm');
  mem(&high_before, 0, 'u');
  const std::string out = test::capture_stdout([] { mm0_dimer_task(); });
  mem(&left_after, 0, 'm');
  mem(&high_after, 0, 'u');
  EXPECT_EQ(out, "");
  EXPECT_EQ(left_after, left_before);
  // The peak holds the record (the molecule store before may have left a
  // lower peak behind).
  EXPECT_GT(high_after, high_before);
  EXPECT_GE(high_after, static_cast<std::int64_t>(sizeof(mm0data_rec)));
  EXPECT_EQ(rec_exists(rec::Energy), 0);
}

TEST(Mm0Dimer, MoleculeOfOneFragmentIsRefused) {
  test::init_runtime(32, 32);
  test::store_model_molecule({8, 1, 1}, {0.0, 0.0, 0.0, 1.8, 0.0, 0.0, -0.45, 1.74, 0.0});
  auto params = std::make_unique<mm0data_rec>();
  mm0_params_init(params.get());
  rec_write_as(rec::mm0data, params.get(), 1);
  const test::ChildResult r = test::run_in_child([] { mm0_dimer_task(); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("MM0DIMER: the molecule has 1 fragment: the task takes a dimer"),
            std::string::npos)
      << r.out;
}

} // namespace
} // namespace talvero::mm0_dimer_test
