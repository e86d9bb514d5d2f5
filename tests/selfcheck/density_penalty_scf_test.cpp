// The density-penalty SCF check on a five-function closed-shell model: the
// iteration lines and their count for one, two and converged passes; with
// no penalty E is zero on every line and F is the fixed part; with a
// penalty F is the dense Fock matrix of the final orbitals, those orbitals
// are stationary and canonical, E matches the dense penalty energy and the
// density lies closer to the reference than the unpenalised solution; the
// work records are gone afterwards.
#include "density_penalty_fixture.hpp"

#include "selfcheck/record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace density_penalty_scf_test {

namespace pen = test::penalty;

struct line {
  int i;
  double E, dE, g, s;
};

// The iteration lines of the output (five numbers, the first an integer).
std::vector<line> iteration_lines(const std::string& out) {
  std::vector<line> lines;
  std::istringstream in(out);
  std::string text;
  while (std::getline(in, text)) {
    if (text.size() != 63) continue;
    std::istringstream f(text);
    line l{};
    if (f >> l.i >> l.E >> l.dE >> l.g >> l.s) lines.push_back(l);
  }
  return lines;
}

struct run_result {
  std::string out;
  std::vector<line> lines;
  pen::Mat F, C, e;
};

run_result run(const pen::model& m, double lambda, double threshold, int count) {
  test::init_runtime(32, 32);
  pen::store(m);
  const density_penalty_records r = pen::records();
  run_result x;
  x.out = test::capture_stdout(
      [&] { test_density_penalty_scf(r, lambda, threshold, pen::kA, pen::kN, count); });
  x.lines = iteration_lines(x.out);
  x.F = pen::read(r.F, pen::kNp);
  x.C = pen::read(r.Cmo, pen::kN * pen::kN);
  x.e = pen::read(r.e, pen::kN);
  for (const char* name : {rec::tmp_FJ.text, rec::tmp_FK.text, rec::tmp_F0.text, rec::tmp_Do.text,
                           rec::tmp_G.text, rec::tmp_X.text, rec::tmp_Z.text})
    EXPECT_FALSE(rec_exists(name)) << name;
  return x;
}

TEST(DensityPenaltyScf, WithoutPenaltyLinesFollowThePassCountAndFIsTheFixedPart) {
  const pen::model m = pen::make_model();
  const pen::Mat F0 = pen::dense_fock(m, m.D0, 0.0);
  struct pass_case {
    int count;
    double threshold;
    int lines;
    bool converged;
  };
  for (const pass_case c : {pass_case{1, 1e-9, 1, false}, pass_case{2, 1e-9, 2, false},
                            pass_case{6, 1e3, 2, true}, pass_case{0, 1e-9, 0, false}}) {
    SCOPED_TRACE("count " + std::to_string(c.count));
    const run_result x = run(m, 0.0, c.threshold, c.count);
    ASSERT_EQ(int(x.lines.size()), c.lines) << x.out;
    EXPECT_EQ(x.out.find(" converged!") != std::string::npos, c.converged) << x.out;
    for (std::size_t k = 0; k < x.lines.size(); ++k) {
      EXPECT_EQ(x.lines[k].i, int(k));
      EXPECT_EQ(x.lines[k].E, 0.0);
      EXPECT_EQ(x.lines[k].dE, 0.0);
    }
    if (c.count == 0) continue;
    for (std::int64_t q = 0; q < pen::kNp; ++q) EXPECT_NEAR(x.F[q], F0[q], 1e-12) << q;
  }
}

TEST(DensityPenaltyScf, PenaltyReachesTheFixedPointNearerTheReference) {
  const pen::model m = pen::make_model();
  const double lambda = 2.0;
  const run_result x = run(m, lambda, 1e-8, 80);
  ASSERT_NE(x.out.find(" converged!"), std::string::npos) << x.out;
  ASSERT_GE(x.lines.size(), 2u);
  // F on the record is the dense Fock matrix of the final orbitals.
  const pen::Mat D = pen::occupied_density(x.C);
  const pen::Mat F = pen::dense_fock(m, D, lambda);
  for (std::int64_t q = 0; q < pen::kNp; ++q) EXPECT_NEAR(x.F[q], F[q], 1e-10) << q;
  // The last pass was canonical and the orbitals are stationary: C^T F C
  // is diag(e).
  for (int k = 0; k < pen::kN; ++k)
    for (int l = 0; l < pen::kN; ++l) {
      double f = 0;
      for (int p = 0; p < pen::kN; ++p)
        for (int q = 0; q < pen::kN; ++q)
          f += x.C[p + pen::kN * k] * F[test::tri_index(p, q)] * x.C[q + pen::kN * l];
      EXPECT_NEAR(f, k == l ? x.e[k] : 0.0, 1e-7) << k << " " << l;
    }
  // E of the last line: Tr(lambda (D - D0) J[2 lambda (D - D0)]), the
  // off-diagonal pairs counted twice.
  pen::Mat X(pen::kNp);
  for (std::int64_t q = 0; q < pen::kNp; ++q) X[q] = 2 * lambda * (D[q] - m.D0[q]);
  const pen::Mat J = test::coulomb_explicit(m.t, X);
  double E = 0;
  for (int p = 0; p < pen::kN; ++p)
    for (int q = 0; q < pen::kN; ++q) E += 0.5 * X[test::tri_index(p, q)] * J[test::tri_index(p, q)];
  EXPECT_NEAR(x.lines.back().E, E, 1e-9);
  EXPECT_GT(E, 0.0);
  // The plain solution diagonalises the fixed part alone.
  const pen::Mat D_plain = pen::aufbau_density(pen::dense_fock(m, m.D0, 0.0));
  EXPECT_LT(pen::distance(D, m.D0), 0.8 * pen::distance(D_plain, m.D0));
}

} // namespace density_penalty_scf_test
} // namespace talvero
