// The masked and cut-off density routines on every process count, with the
// Fock matrix on the master only: the purified projector of an order-100
// matrix (its products split over the processes), the density-test reports,
// and the cut-off driver's check, penalty stages and potential solver; the
// master's values against references formed here, nothing printed
// elsewhere, and every process back from each call.
#include "analysis/mbf_density/maskden_cutoff.hpp"
#include "analysis/mbf_density/maskden_density_checks.hpp"
#include "analysis/mbf_density/maskden_purify.hpp"

#include "blockden_test_support.hpp"
#include "maskden_chain.hpp"
#include "printed_values.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace maskden_mpi_test {

using dvec = std::vector<double>;
using test::pk;

// Every process reaches the end of the test with the same count of calls.
void expect_all_back() {
  int count = 1;
  message(&count, 1, MSG_INT, 0, '+');
  if (run_state.master) {
    EXPECT_EQ(count, run_state.nproc);
  }
}

const double* on_master(const dvec& v) { return run_state.master ? v.data() : nullptr; }

TEST(MaskdenMpi, PurificationOfALargeMatrixGivesItsProjector) {
  const int n = 100, N = 40;
  const dvec U = test::spectrum_basis(n, 21);
  dvec eps(n), occ(n);
  for (int k = 0; k < n; ++k) {
    eps[k] = k < N ? -1.0 - 0.01 * k : 1.0 + 0.01 * k;
    occ[k] = k < N ? 1.0 : 0.0;
  }
  const dvec F = test::packed_with_spectrum(U, eps, n);
  const dvec mask(F.size(), 1.0);
  dvec P(run_state.master ? F.size() : 0);
  const std::string out = test::capture_stdout([&] {
    mbfx_masked_purification(run_state.master ? P.data() : nullptr, on_master(F),
                             on_master(mask), n, N, 0.0, 1.0);
  });
  if (run_state.master) {
    const dvec Pref = test::packed_with_spectrum(U, occ, n);
    double dmax = 0.0;
    for (std::size_t k = 0; k < P.size(); ++k) dmax = std::fmax(dmax, std::fabs(P[k] - Pref[k]));
    EXPECT_LT(dmax, 1e-8) << out;
  } else {
    EXPECT_EQ(out, "");
  }
  expect_all_back();
}

TEST(MaskdenMpi, DensityTestReports) {
  const test::MaskdenChain ch;
  struct Case {
    int k;
    double r0, w;
    const char* nrr;  // the mask's neighbour count
    const char* last; // a line of the sub-code's solver
  };
  const Case cases[] = {
      {1, 3.0, 1.0, "Nrr=10\n", "\n\no:"}, {3, 3.0, 1.0, "Nrr=10\n", "dN = "},
      {5, 3.0, 1.0, "Nrr=10\n", "nc="},      {11, 1.5, 0.5, "Nrr=4\n", "\n\no:"},
      {51, 3.0, 1.0, "Nrr=10\n", " dE ="},
  };
  for (const Case& c : cases) {
    const std::string out = test::capture_stdout([&] {
      mbfx_density_test(on_master(ch.F), ch.xyz.data(), ch.offs.data(), ch.No, ch.nblk, c.k,
                        c.r0, c.w);
    });
    if (run_state.master) {
      EXPECT_NE(out.find(c.nrr), std::string::npos) << c.k << "\n" << out;
      EXPECT_NE(out.find(c.last), std::string::npos) << c.k << "\n" << out;
    } else {
      EXPECT_EQ(out, "") << c.k;
    }
  }
  const std::string full = test::capture_stdout([&] {
    mbfx_density_test(on_master(ch.F), ch.xyz.data(), ch.offs.data(), ch.No, ch.nblk, 1, 25.0,
                      1.0);
  });
  if (run_state.master) {
    const dvec P = test::numbers_after(full, "\nD:\n", ch.F.size());
    const dvec Pref = ch.projector(ch.No);
    ASSERT_EQ(P.size(), Pref.size());
    for (std::size_t k = 0; k < P.size(); ++k) EXPECT_NEAR(P[k], Pref[k], 2e-5) << k;
  }
  expect_all_back();
}

TEST(MaskdenMpi, CutoffDriverSubCodes) {
  const test::MaskdenChain ch;
  const double E0 = ch.lowest_sum(ch.No);
  for (int sub : {0, 1, 2}) {
    const std::string out = test::capture_stdout([&] {
      mbfx_cutoff_density_driver(on_master(ch.F), ch.xyz.data(), ch.offs.data(), ch.No, ch.nblk,
                                 sub, 3.5);
    });
    if (!run_state.master) {
      EXPECT_EQ(out, "") << sub;
      continue;
    }
    EXPECT_NEAR(test::numbers_after(out, " E0 =", 1)[0], E0, 1e-11) << sub;
    if (sub == 0) {
      int count = 0;
      for (const std::string& line : test::lines_of(out))
        if (line.rfind("g(", 0) == 0) {
          ++count;
          EXPECT_LT(std::fabs(test::parenthesised(line)), 1e-7) << line;
        }
      EXPECT_EQ(count, ch.No * (ch.n - ch.No));
    } else {
      // The far block pairs (3,1), (4,1), (4,2) of the last "bond:" vanish.
      const dvec b = test::numbers_after(out, "bond:", 6, out.rfind("bond:"));
      ASSERT_EQ(b.size(), 6u);
      for (int k : {1, 3, 4}) EXPECT_LT(b[k], 1e-11) << sub << " " << k;
    }
    if (sub == 2) {
      EXPECT_GT(test::numbers_after(out, " dE =", 1)[0], 1e-6);
    }
  }
  expect_all_back();
}

} // namespace maskden_mpi_test
} // namespace talvero
