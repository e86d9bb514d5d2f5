// The control records and the evaluation routine across processes: only the
// master reads and writes records, every process takes the same route.
#include "jobs/evaluation.hpp"
#include "input/record_names.hpp"
#include "jobs/record_names.hpp"
#include "jobs/task_dispatch.hpp"

#include "report/record_names.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>

namespace talvero {
namespace evaluation_mpi_test {
namespace {

using test::capture_stdout;

TEST(EvaluationMpi, ControlRecordsAndEvaluationCounterOnTheMasterOnly) {
  test::init_runtime(16, 64);
  const std::string path =
      test::write_temp_file("$control task=Energy theory=none print=energy $end\n");
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  inp_read_control();
  EXPECT_EQ(rec_exists(rec::task), run_state.master);
  EXPECT_EQ(rec_exists(rec::NEval), run_state.master);

  if (run_state.master) {
    const int natom[2] = {1, 1};
    const double energy = -0.75;
    const double zeros[9] = {};
    rec_write(rec::Natom, 0, natom, sizeof natom);
    rec_write(rec::Energy, 0, &energy, 8);
    rec_write(rec::Dipole, 0, zeros, sizeof zeros);
    rec_write(rec::E6, 0, zeros, 16);
  }
  for (int n = 1; n <= 2; ++n) {
    const std::string out = capture_stdout([] { EXPECT_EQ(job_run_input_task("ENERGY"), 1); });
    if (run_state.master) {
      char e_line[64];
      // NONE's energy is zero (no energy group in the input), not the
      // -0.75 the store held.
      std::snprintf(e_line, sizeof e_line, "eng> E=%20.13e\n", 0.0);
      EXPECT_TRUE(out.starts_with(std::string("\n\neng>$Energy\n") + e_line)) << out;
      int evaluations = 0;
      rec_read(rec::NEval, 0, &evaluations, 4);
      EXPECT_EQ(evaluations, n);
    } else {
      EXPECT_EQ(out, "");
      EXPECT_EQ(rec_exists(rec::NEval), 0);
    }
  }
  test::init_runtime(16, 64);
}

} // namespace
}  // namespace evaluation_mpi_test
} // namespace talvero
