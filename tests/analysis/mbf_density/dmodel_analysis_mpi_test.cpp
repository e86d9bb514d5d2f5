// The density-model analysis is collective: every process calls it, the
// master alone holds the matrices and the work arrays. Runs whose solvers
// are collective must leave the analysis together whatever the process
// count, and the master's closing comparison must be that of the serial
// model: the projector of the test's own eigen-solve for the converging
// models.
#include "analysis/mbf_density/dmodel_analysis.hpp"

#include "blockden_test_support.hpp"
#include "dmodel_water_case.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvero {
namespace dmodel_analysis_mpi_test {

namespace dw = test::dmodel_water;
using test::numbers_after;

TEST(DmodelAnalysisMpi, CollectiveRunsEndTogetherWithTheSerialResult) {
  struct Case {
    int t;
    double tol;  // on dE and the largest density difference; < 0: no check
  };
  // Orbital-value and rotation fits, the packed-block model with its energy
  // minimiser, the charge fit and the potential models.
  const Case cases[] = {{37, -1.0}, {84, -1.0}, {66, -1.0}, {96, 1e-5}, {99, 1e-5}};
  const double w[3] = {1.0, 1.0, 1.0};
  for (const Case& c : cases) {
    const std::string out = test::capture_stdout([&] {
      oos_density_model_analysis(dw::kFock.data(), dw::kXyz.data(), dw::kOffs.data(), w,
                                 dw::kSwitch, dw::kNo, 3, c.t);
    });
    if (run_state.master == 0) {
      EXPECT_EQ(out.find("E0"), std::string::npos) << c.t << ": printed away from the master";
      continue;
    }
    EXPECT_NE(out.find("\n\n t = " + std::to_string(c.t) + "\n"), std::string::npos) << c.t;
    if (c.tol < 0.0) continue;
    const std::size_t at = out.rfind("  E =");
    ASSERT_NE(at, std::string::npos) << c.t;
    EXPECT_NEAR(numbers_after(out, " dE =", 1, at).at(0), 0.0, c.tol) << c.t;
    EXPECT_LE(numbers_after(out, "dD: max=", 1, at).at(0), c.tol) << c.t;
  }
}

} // namespace dmodel_analysis_mpi_test
} // namespace talvero
