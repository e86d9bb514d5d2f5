// Residual report of a parametrisation: the status marks, the block norms of
// a molecule's line, the reaction sums and the reaction written out.
#include "input/restraint_input.hpp"
#include "models/model_fit/fit_report.hpp"
#include "models/model_fit/fit_services.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace fit_report_test {

// One-atom molecules without optional blocks: 1 + 3 + 3 + 6 + 1 + 1 = 15
// residuals each.
fit_ref_rec one_atom_ref() {
  fit_ref_rec r;
  r.N = 1;
  r.deriv_level = 1;
  return r;
}

// Returns the text from the blank before the first match to the end of its line, or an empty
// string when the name is absent. The first match is the molecule's own line because those lines
// are printed before the reactions, which repeat the names.
std::string line_of(const std::string& out, const std::string& name) {
  const auto at = out.find(" " + name);
  if (at == std::string::npos) return {};
  return out.substr(at, out.find('\n', at) - at);
}

std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

TEST(FitReport, StatusMarksNormsReactionsAndFunctions) {
  const int n = 4;
  std::vector<fit_ref_rec> refs(n, one_atom_ref());
  const int len = qm_fit_layout(refs[0], 0, 0).count;
  ASSERT_EQ(len, 15);
  // The residuals stand molecule after molecule, 15 each, so molecule k starts at k * len. The
  // pattern repeats after seven entries and takes both signs, from -0.02 to 0.04, so the blocks of
  // two molecules differ.
  std::vector<double> res(std::size_t(n) * len), ref(res.size());
  for (std::size_t i = 0; i < res.size(); ++i) {
    res[i] = 0.01 * double(i % 7) - 0.02;
    ref[i] = 1.0 + double(i);
  }
  const char* names[n] = {"alpha", "beta", "gamma", "delta"};
  const int status[n] = {0, 1, 2, 7};
  const double seconds[n] = {0.25, 0.5, 1.0, 2.0};
  // Reaction: 2 alpha - beta; function row (1, -0.5) on two parameters.
  const double reactions[n] = {2.0, -1.0, 0.0, 0.0};
  fit_param_rec desc[2] = {};
  std::snprintf(desc[0].name, sizeof desc[0].name, "p_one");
  std::snprintf(desc[1].name, sizeof desc[1].name, "p_two");
  const int lists[3] = {0, 1, 2};
  // The function value is 1.0 * 0.3 - 0.5 * 0.2 = 0.2, the z expected in the output.
  const double x[2] = {0.3, 0.2};
  const double fcoef[2] = {1.0, -0.5};
  const double targets[4] = {-1.0, 1.0, 1.0, 0.0};  // z = 0.2 inside: no penalty
  fit_input_services io;
  io.print_reaction = inp_print_reaction;
  // The services are shared by the whole program. The call returns the previous ones, which are
  // put back right after the capture and before the first assertion that could leave the test
  // early.
  const fit_input_services old = qm_fit_set_input_services(io);
  const std::string out = test::capture_stdout([&] {
    qm_fit_print_results(res.data(), ref.data(), reactions, x, fcoef, targets, seconds, nullptr,
                         refs.data(), names, status, desc, lists, n, 1, 2, 1, 0, 0, 0);
  });
  qm_fit_set_input_services(old);
  const char marks[n] = {'.', '?', '*', '!'};
  for (int k = 0; k < n; ++k) {
    const std::string line = line_of(out, names[k]);
    ASSERT_FALSE(line.empty()) << out;
    const double* r = res.data() + std::size_t(k) * len;
    char head[64];
    // The mark depends on the status: 0 gives a dot, 1 a question mark, 2 a star, and 7 an
    // exclamation mark. The energy residual is the first of the block, and the search below
    // accepts the text only at the start of the line.
    std::snprintf(head, sizeof head, " %-24s %c E= %11.8lf", names[k], marks[k], r[0]);
    EXPECT_EQ(line.rfind(head, 0), 0u) << line;
    // Gradient residuals r[1..3], charges r[14].
    const double g = std::sqrt(r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
    EXPECT_NE(line.find(fmt(" g=%8.6lf", g)), std::string::npos) << line;
    // With one charge in the block the norm is just its absolute value.
    EXPECT_NE(line.find(fmt(" p=%8.5lf", std::fabs(r[14]))), std::string::npos) << line;
    EXPECT_NE(line.find(fmt(" t=%5.2lf", seconds[k])), std::string::npos) << line;
  }
  // Reaction error and reference from the energies.
  const double err = 2.0 * res[0] - res[std::size_t(len)];
  const double rsum = 2.0 * ref[0] - ref[std::size_t(len)];
  char react[96];
  std::snprintf(react, sizeof react, " react.    1  E= %11.8lf (%12.8lf)", err, rsum);
  EXPECT_NE(out.find(react), std::string::npos) << out;
  EXPECT_NE(out.find("( +  2.0 alpha"), std::string::npos) << out;
  EXPECT_NE(out.find(" -      beta"), std::string::npos) << out;  // -1: five blanks
  EXPECT_NE(out.find(" fz= 0.00000000 z= 0.20000000 ( +  1.0 p_one"), std::string::npos) << out;
  EXPECT_NE(out.find(" -  0.5 p_two"), std::string::npos) << out;
}

TEST(FitReport, OnlyMoleculeLinesWithoutReactionsOrFunctions) {
  std::vector<fit_ref_rec> refs(1, one_atom_ref());
  std::vector<double> res(15, 0.0), ref(15, 0.0);
  const char* names[1] = {"solo"};
  const int status[1] = {0};
  const double seconds[1] = {0.0};
  const std::string out = test::capture_stdout([&] {
    // Null pointers stand for the reaction, parameter and function arrays, which go with counts of
    // zero.
    qm_fit_print_results(res.data(), ref.data(), nullptr, nullptr, nullptr, nullptr, seconds,
                         nullptr, refs.data(), names, status, nullptr, nullptr, 1, 0, 0, 0, 0, 0, 0);
  });
  EXPECT_EQ(test::count_of(out, "\n"), 3) << out;
  EXPECT_EQ(out.find("react."), std::string::npos);
  EXPECT_EQ(out.find("fz="), std::string::npos);
}

} // namespace fit_report_test
} // namespace talvero
