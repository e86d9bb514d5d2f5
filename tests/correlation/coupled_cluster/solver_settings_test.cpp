// The amplitude solvers refuse a DIIS history beyond what they hold (or
// none) and an iteration limit below 1, naming the `ci` key and its range,
// before they touch any record.
#include "correlation/coupled_cluster/amplitude_solvers.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace talvero::cc_solver_settings_tests {
namespace solver_settings_test {
namespace {

// One refused call. The text in `message` only has to occur somewhere in the child's output, so it
// may be just the start of the full sentence.
struct settings_case {
  const char* what;
  std::function<void()> call;
  const char* message;
};

TEST(CcSolverSettings, OutOfRangeHistoryAndIterationLimitAreRefused) {
  test::init_runtime();
  const char* ndiis = "ci key ndiis = 9 is out of range: the amplitude solvers keep 1 to 8 DIIS vectors";
  const char* ndiis0 = "ci key ndiis = 0 is out of range";
  const char* limit = "ci key iterations = 0 is out of range: the amplitude solvers need a limit of at least 1";
  // This text and `ndiis0` stop before the range. They check the key and the value printed, while
  // `ndiis` and `limit` also pin the wording of the allowed range.
  const char* negative = "ci key iterations = -3 is out of range";
  // Each case sets only the iteration limit and, where the solver takes one, the history length K;
  // no record names are supplied. CISD is given no K, so only its iteration limit is tested.
  const settings_case cases[] = {
      {"CCD K 9", [] { dcc_solve_ccd({.iterations = 10, .K = 9}); }, ndiis},
      {"CID K 9", [] { dcc_solve_cid({.iterations = 10, .K = 9}); }, ndiis},
      {"CID stored K 0", [] { dcc_solve_cid_stored({.iterations = 10, .K = 0}); }, ndiis0},
      {"CCSD K 9", [] { dcc_solve_ccsd({.iterations = 10, .K = 9}); }, ndiis},
      {"E1(CCD) K 9", [] { dcc_solve_e1_ccd({.iterations = 10, .K = 9}); }, ndiis},
      {"E1(CCSD) K 9", [] { dcc_solve_e1_ccsd({.iterations = 10, .K = 9}); }, ndiis},
      {"CCD limit 0", [] { dcc_solve_ccd({.iterations = 0, .K = 5}); }, limit},
      {"CISD limit -3", [] { dcc_solve_cisd({.iterations = -3}); }, negative},
      {"E1(CCSD) limit 0", [] { dcc_solve_e1_ccsd({.iterations = 0, .K = 5}); }, limit},
  };
  for (const settings_case& c : cases) {
    // A refusal ends the process with status 1, so each call runs in a child and the loop can go
    // on to the next case.
    const test::ChildResult r = test::run_in_child(c.call);
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << ": " << r.out;
  }
}

} // namespace
}  // namespace solver_settings_test
} // namespace talvero::cc_solver_settings_tests
