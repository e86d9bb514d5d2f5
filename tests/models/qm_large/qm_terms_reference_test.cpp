// Reference energy over sparse pair lists against the dense reference
// energy (no three-body terms; every form of the one-centre and environment
// terms): equal when h holds every pair,
// whatever the split of the own lists over processes; missing one pair of h
// removes exactly that pair's terms; the gradient against the dense one and
// against central differences of the list energy; a bad own list stops.
#include "models/qm_large/qm_terms_reference.hpp"
#include "models/qm_model/qm_reference.hpp"

#include "finite_difference.hpp"
#include "qm_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace qm_terms_reference_test {

using Vec = std::vector<double>;
using Ints = std::vector<int>;

// The H/C set with the exchange option at scale 1, no cubic lines and
// environment records of every ordered element pair.
std::string list_section(bool environment = true) {
  std::string text = test::qm_section_with("m 0 0 0 0", "m 0 K 0 0 0");
  std::string kept;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
    if (line.rfind("ha ", 0) != 0) kept += line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (!environment) return kept;
  return test::qm_section_with("$end", R"(avb 1 0 1.0 0.8
avb 6 0 0.9 1.1
avb 6 1 1.2 0.75
bvb 1 0.95 1.05
bvb 6 1.15 0.85
vb 1 1 0 0 0 0 0 0 0 a* 0.18 0.04 0.0 0.95
vb 1 6 0 0 0 0 0 0 0 a* 0.14 0.01 0.0 1.05
vb 6 1 0 0 0 0 0 0 0 a* 0.13 0.03 0.0 0.9
vb 6 1 0 0 1 1 0 0 0 a* 0.09 0.0 0.01 0.85
vb 6 6 0 0 0 0 0 0 0 a* 0.1 0.02 0.0 0.92
vb 6 6 1 1 1 1 0 0 0 a* 0.07 0.0 0.01 1.0
$end)", kept);
}

const Ints Z = {6, 1, 1, 6};
const Vec POS = {0.0, 0.0, 0.0, 1.2, 0.9, 0.1, -0.8, 1.1, -0.4, 0.3, -0.5, 2.1};
constexpr int N = 4;

// Compressed rows from per-row column lists.
struct Pattern {
  Ints cols, offs;
  explicit Pattern(const std::vector<Ints>& rows) {
    offs.push_back(0);
    for (const Ints& r : rows) {
      cols.insert(cols.end(), r.begin(), r.end());
      offs.push_back(static_cast<int>(cols.size()));
    }
  }
};

// Every pair, and the pattern without the pair (a, b).
std::vector<Ints> full_rows(int skip_a = -1, int skip_b = -1) {
  std::vector<Ints> rows(N);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j)
      if (!((i == skip_a && j == skip_b) || (i == skip_b && j == skip_a))) rows[static_cast<std::size_t>(i)].push_back(j);
  return rows;
}
// The lower part of rows whose row number has the parity `part` (-1: all).
std::vector<Ints> lower_rows(const std::vector<Ints>& rows, int part) {
  std::vector<Ints> out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (int j : rows[i])
      if (j <= static_cast<int>(i) && (part < 0 || static_cast<int>((i + static_cast<std::size_t>(j)) % 2) == part))
        out[i].push_back(j);
  return out;
}

double list_energy(const qmdata_rec* q, const Vec& pos, const std::vector<Ints>& h_rows, int part) {
  const Pattern h(h_rows), own(lower_rows(h_rows, part));
  double e = 7.0;
  EXPECT_EQ(qm_reference_energy_lists(&e, pos.data(), Z.data(), q, own.cols.data(), own.offs.data(), h.cols.data(),
                                      h.offs.data(), N),
            N);
  return e;
}

double dense(const qmdata_rec* q, const Vec& pos, const Ints& z) {
  double e = 0;
  qm_reference_energy(&e, pos.data(), z.data(), q, static_cast<int>(z.size()), 0);
  return e;
}

class QmTermsReference : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(QmTermsReference, AllPairsGiveTheDenseEnergyOnAnySplit) {
  const qmdata_rec* q = test::qm_section_set(list_section());
  const double want = dense(q, POS, Z);
  EXPECT_NEAR(list_energy(q, POS, full_rows(), -1), want, 1e-12);
  // Two processes owning alternate entries: the shares add up.
  EXPECT_NEAR(list_energy(q, POS, full_rows(), 0) + list_energy(q, POS, full_rows(), 1), want, 1e-12);
  EXPECT_GT(std::fabs(list_energy(q, POS, full_rows(), 0)), 1e-3);
  // Without the environment records the terms differ: they were switched on.
  const qmdata_rec* plain = test::qm_section_set(list_section(false));
  EXPECT_GT(std::fabs(list_energy(plain, POS, full_rows(), -1) - want), 1e-4);
  EXPECT_NEAR(list_energy(plain, POS, full_rows(), -1), dense(plain, POS, Z), 1e-12);
}

TEST_F(QmTermsReference, PairsOutsideTheListAreLeftOut) {
  const qmdata_rec* q = test::qm_section_set(list_section());
  // Pair (3, 1), C and H: its pair term and both environment terms are
  // the dense energy of the two atoms less their atom energies.
  const Vec p31 = {POS[9], POS[10], POS[11], POS[3], POS[4], POS[5]};
  const double pair = dense(q, p31, {6, 1}) - dense(q, {0, 0, 0}, {6}) - dense(q, {0, 0, 0}, {1});
  EXPECT_GT(std::fabs(pair), 1e-4);
  EXPECT_NEAR(list_energy(q, POS, full_rows(3, 1), -1), dense(q, POS, Z) - pair, 1e-12);
}

TEST_F(QmTermsReference, GradientAgainstDenseAndCentralDifferences) {
  const qmdata_rec* q = test::qm_section_set(list_section());
  auto gradient = [&](const std::vector<Ints>& rows, int part) {
    const Pattern h(rows), own(lower_rows(rows, part));
    Vec g(3 * N, 0.0);
    qm_reference_gradient_lists(g.data(), POS.data(), Z.data(), q, own.cols.data(), own.offs.data(), h.cols.data(),
                                h.offs.data(), N);
    return g;
  };
  Vec want(3 * N, 0.0);
  qm_reference_gradient(want.data(), POS.data(), Z.data(), q, N);
  const Vec g0 = gradient(full_rows(), 0), g1 = gradient(full_rows(), 1);
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(g0[i] + g1[i], want[i], 1e-12) << i;
  // A list without the pair (2, 0): central differences of its energy.
  const std::vector<Ints> rows = full_rows(2, 0);
  const Vec g = gradient(rows, -1);
  double sum[3] = {0, 0, 0};
  for (std::size_t i = 0; i < g.size(); ++i) sum[i % 3] += g[i];
  for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-13);
  for (std::size_t i : {0u, 4u, 8u, 11u}) {
    const double fd = test::central_difference(
        [&](double t) {
          Vec x = POS;
          x[i] = t;
          return list_energy(q, x, rows, -1);
        },
        POS[i], 1e-3);
    EXPECT_NEAR(g[i], fd, 1e-8) << i;
  }
}

// The list form takes the one-centre and environment terms of the dense
// reference energy for every form of the set: with and without the
// exchange option, a scaled exchange, the cubic "ha" terms. Energy and
// gradient over every pair equal the dense ones.
TEST_F(QmTermsReference, EveryFormOfTheSetGivesTheDenseEnergyAndGradient) {
  struct Case {
    const char* m_line;
    bool cubic, environment;
  };
  const Case cases[] = {{"m 0 0 0 0", true, true},      {"m 0 0 0 0", false, true}, {"m 0 K 0 0 0", true, true},
                        {"m 0 K*0.6 0 0 0", true, true}, {"m 0 K*0.6 0 0 0", false, false},
                        {"m 0 0 0 0", true, false}};
  const std::string cubic_lines = "ha 1 0 0 0 0 0 0 0 0 0 -0.05\nha 6 0 0 0 0 0 0 0 0 0 -0.04\n"
                                  "ha 6 0 0 0 0 1 1 0 0 0 -0.03\nha 6 1 1 1 1 1 1 0 0 0 -0.015\n$end";
  const Pattern h(full_rows()), own(lower_rows(full_rows(), -1));
  for (const Case& c : cases) {
    std::string text = test::qm_section_with("m 0 K 0 0 0", c.m_line, list_section(c.environment));
    if (c.cubic) text = test::qm_section_with("$end", cubic_lines, text);
    const qmdata_rec* q = test::qm_section_set(text);
    const double want = dense(q, POS, Z);
    EXPECT_NEAR(list_energy(q, POS, full_rows(), -1), want, 1e-12) << c.m_line << " " << c.cubic;
    Vec g(3 * N, 0.0), gd(3 * N, 0.0);
    qm_reference_gradient_lists(g.data(), POS.data(), Z.data(), q, own.cols.data(), own.offs.data(), h.cols.data(),
                                h.offs.data(), N);
    qm_reference_gradient(gd.data(), POS.data(), Z.data(), q, N);
    for (std::size_t i = 0; i < g.size(); ++i) EXPECT_NEAR(g[i], gd[i], 1e-12) << c.m_line << " " << i;
  }
}

TEST_F(QmTermsReference, BadListsStop) {
  const qmdata_rec* q = test::qm_section_set(list_section());
  const Pattern h(full_rows());
  struct Case { std::vector<Ints> own; Ints z; const char* message; };
  const Case cases[] = {
      {{{0}, {0, 2}, {}, {}}, Z, "QM model: pair (2, 3) of the own list is not in the lower triangle"},
      {{{0}, {}, {}, {-1}}, Z, "QM model: neighbour 0 of atom 4 is not an atom (1..4)"},
      {{{0}, {}, {}, {}}, {6, 1, 9, 6}, "QM model: element 9 of atom 3 has no parameters"},
  };
  for (const Case& c : cases) {
    const Pattern own(c.own);
    for (int grad : {0, 1}) {
      const test::ChildResult r = test::run_in_child([&] {
        Vec g(3 * N, 0.0);
        if (grad)
          qm_reference_gradient_lists(g.data(), POS.data(), c.z.data(), q, own.cols.data(), own.offs.data(),
                                      h.cols.data(), h.offs.data(), N);
        else
          qm_reference_energy_lists(g.data(), POS.data(), c.z.data(), q, own.cols.data(), own.offs.data(),
                                    h.cols.data(), h.offs.data(), N);
      });
      EXPECT_EQ(r.status, 1) << c.message;
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
  }
}

} // namespace qm_terms_reference_test
} // namespace talvero
