// Checks of the fitted two-spinor integrals. The three-index check agrees
// to rounding with the array of the Dirac-Coulomb three-index stage and
// reports a planted error exactly; the four-index check reports the largest
// deviation that a dense fitted contraction written here finds (with the
// metric inverted by another route), and the fit residual it measures is
// that of a Coulomb-metric projection: at the pairs (pq|qp) it is real and
// not negative. A tolerance below the deviation fails either check.
#include "correlation/record_names.hpp"
#include "correlation/spinor/spinor_fock.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "integrals/integral_stages.hpp"
#include "selfcheck/spinor_fit_checks.hpp"
#include "../integrals/stage_test_support.hpp"
#include "inverse_fit_metric.hpp"
#include "spinor_inputs.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace talvero {
namespace spinor_fit_checks_test {
namespace {

using i64 = std::int64_t;
using cplx = std::complex<double>;

// Hydrogen-like atoms with an s shell of two primitives and a p shell (large
// j-, small j-, large j+, small j+ for p); fit functions s, s, p per atom.
const char* kLibrary = "$basis\n default = T\n\n 1 2\n 0 2\n 2.4 0.5 0.5\n 0.5 0.7 0.7\n"
                       " 1 1\n 0.8 1.0 0.6 0.8 1.1\n$end\n"
                       "$basis2\n default = T\n\n 1 3\n 0 1\n 1.5 1.0\n 0 1\n 0.4 1.0\n"
                       " 1 1\n 0.9 1.0\n$end\n";

// The value after the last "max=" of a print.
double printed_max(const std::string& out) {
  const std::size_t at = out.rfind("max=");
  return at == std::string::npos ? -1.0 : std::stod(out.substr(at + 4));
}

struct SpinorFitChecks : ::testing::Test {
  int N = 0, M = 0; // spinors, fit functions
  test::dense_three_index b;

  void SetUp() override {
    test::init_runtime(64, 64);
    test::store_stage_inputs({{1, 0.0, 0.0, 0.0}, {1, 0.2, -0.3, 1.4}}, "STO-3G");
    const std::string file = test::write_temp_file(kLibrary, "spinor_fit_library.inp");
    test::capture_stdout([&] {
      inp_read_basis(file.c_str(), "basis", rec::Basis, rec::Molecule, rec::Nbasis, nullptr,
                     137.0, nullptr, 2, 0, 0, -1);
      inp_read_basis(file.c_str(), "basis2", rec::Basis2, rec::Molecule, rec::Nfit, nullptr, 0.0,
                     nullptr, 0, 1, 1, -1);
      gint_stage_coulomb3c_spinor(rec::Molecule, rec::Basis, rec::Basis2, rec::test::Qmn,
                                  no_record, no_record, 1e-14, no_record, rec::Imnn, rec::Vmnn);
    });
    b = test::read_three_index(rec::Imnn, rec::Vmnn);
    N = b.N;
    M = b.M;
  }

  // The three-index record as the check reads it: element (P, i + N j) =
  // B(P; j, i), the (i, j) element of the Coulomb matrix of fit function P.
  void write_three_index(i64 planted, cplx error) {
    std::vector<double> R(2 * static_cast<std::size_t>(M) * N * N);
    for (int P = 0; P < M; ++P)
      for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
          const i64 k = P + M * (i + static_cast<i64>(N) * j);
          const cplx v = b(P, j, i) + (k == planted ? error : cplx(0.0));
          R[2 * k] = v.real();
          R[2 * k + 1] = v.imag();
        }
    rec_alloc(rec::Rmnn, 8 * static_cast<i64>(R.size()));
    test::write_doubles(rec::Rmnn, R);
  }
};

TEST_F(SpinorFitChecks, ThreeIndexAgreesWithTheStageAndReportsAPlantedError) {
  ASSERT_EQ(N, 16);
  ASSERT_EQ(M, 10);
  write_three_index(-1, 0.0);
  bool pass = false;
  std::string out = test::capture_stdout([&] {
    pass = test_vmnn_spinor_3index(rec::Molecule, rec::Basis, rec::Basis2, rec::Rmnn);
  });
  EXPECT_TRUE(pass) << out;
  // "Rmnn:", M rows of N^2 values, "max=", the verdict.
  const std::size_t at = out.find("Rmnn:\n");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin() + static_cast<long>(at), out.end(), '('), M * N * N);
  EXPECT_EQ(std::count(out.begin() + static_cast<long>(at), out.end(), '\n'), M + 3);
  EXPECT_LT(printed_max(out), 1e-13) << out;
  EXPECT_NE(out.find(": passed\n"), std::string::npos) << out;
  rec_free(rec::Rmnn);

  // One element off by 3e-7: the largest deviation, beyond the tolerance.
  write_three_index(M * (3 + static_cast<i64>(N) * 5) + 4, cplx(3e-7, -1e-7));
  out = test::capture_stdout([&] {
    pass = test_vmnn_spinor_3index(rec::Molecule, rec::Basis, rec::Basis2, rec::Rmnn);
  });
  EXPECT_FALSE(pass) << out;
  EXPECT_NEAR(printed_max(out), std::hypot(3e-7, 1e-7), 1e-11) << out;
  EXPECT_NE(out.find(": FAILED\n"), std::string::npos) << out;
  rec_free(rec::Rmnn);
}

TEST_F(SpinorFitChecks, FourIndexDeviationIsThatOfTheFittedContraction) {
  test::capture_stdout([] {
    gint_stage_eri_spinor(rec::Molecule, rec::Basis, rec::Qnn, rec::Vnnnn, 1e-14);
    mcm_load_spinor_eri(rec::Rnnnn, rec::Vnnnn);
  });
  const i64 nn = static_cast<i64>(N) * N;
  const std::vector<double> R = test::read_doubles(rec::Rnnnn, 2 * nn * nn);

  const test::InverseFitMetric vinv(M);
  // (pq|rs) ~ sum_PQ B(P; q, p) Vinv(P, Q) B(Q; s, r), x = p + N q.
  std::vector<cplx> T(static_cast<std::size_t>(M * nn)); // T(P, y) = sum_Q Vinv(P, Q) B(Q; s, r)
  for (int P = 0; P < M; ++P)
    for (int r = 0; r < N; ++r)
      for (int s = 0; s < N; ++s)
        for (int Q = 0; Q < M; ++Q) T[P + M * (r + N * s)] += vinv(P, Q) * b(Q, s, r);
  const auto residual = [&](int p, int q, int r, int s) {
    cplx fit = 0.0;
    for (int P = 0; P < M; ++P) fit += b(P, q, p) * T[P + M * (r + N * s)];
    const i64 k = 2 * (p + N * (q + static_cast<i64>(N) * (r + static_cast<i64>(N) * s)));
    return cplx(R[k], R[k + 1]) - fit;
  };
  double worst = 0.0, size = 0.0, lowest = 1.0, largest = 0.0, imag = 0.0;
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q) {
      for (int r = 0; r < N; ++r)
        for (int s = 0; s < N; ++s) worst = std::max(worst, std::abs(residual(p, q, r, s)));
      const cplx d = residual(p, q, q, p);
      lowest = std::min(lowest, d.real());
      largest = std::max(largest, d.real());
      imag = std::max(imag, std::fabs(d.imag()));
      const i64 k = 2 * (p + N * (q + static_cast<i64>(N) * (q + static_cast<i64>(N) * p)));
      size = std::max(size, std::abs(cplx(R[k], R[k + 1])));
    }
  EXPECT_GT(size, 0.5);
  EXPECT_GT(worst, 1e-6);
  EXPECT_LT(worst, 0.1 * size);
  EXPECT_GT(lowest, -1e-12);
  EXPECT_GT(largest, 1e-6);
  EXPECT_LT(imag, 1e-12);

  // The check against that reference; a tolerance on either side of it.
  for (double tolerance : {2 * worst, 0.5 * worst}) {
    bool pass = false;
    const std::string out = test::capture_stdout([&] {
      pass = test_vnnnn_spinor_4index(rec::Molecule, rec::Basis, rec::Basis2, rec::Rnnnn,
                                      tolerance);
    });
    EXPECT_EQ(pass, tolerance > worst) << out;
    EXPECT_NEAR(printed_max(out), worst, 1e-5 * worst) << out; // printed to 6 digits
    EXPECT_NE(out.find(pass ? ": passed\n" : ": FAILED\n"), std::string::npos) << out;
  }
  rec_free(rec::Vmm);
  rec_free(rec::Rnnnn);
}

// The work space of the checks as counted by hand: n = 40 spinors keep 16
// n^4 bytes (41 MB) for the four-index array.
TEST(SpinorFitCheckMemory, WorkSpaceOfTheChecks) {
  const double n = 40, m = 30;
  EXPECT_EQ(test_vnnnn_work_doubles(40, 30),
            2 * (n * n * n * n + 2 * m * n * n + m * (m + 1) / 2) + m * m + m * (m + 1) / 2 + m);
  EXPECT_GT(8 * test_vnnnn_work_doubles(40, 30), 16 * n * n * n * n);
  EXPECT_EQ(test_vmnn_work_doubles(40, 30), 2 * (2 * m * n * n + n * n) + m * m);
  // Sizes past the int range stay exact in floating point.
  EXPECT_GT(test_vnnnn_work_doubles(50000, 10), 1e18);
}

} // namespace
}  // namespace spinor_fit_checks_test
} // namespace talvero
