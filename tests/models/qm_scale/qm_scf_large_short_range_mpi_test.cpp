// The short-range forms of the large-system SCF (direct 2) on 1-3
// processes. The explicit pairs take their tensors and charge blocks less
// the bare multipole part, and the multipole and shell-charge terms run
// over every pair, so each explicit pair carries its full interaction and
// each far pair its multipole expansion: the energy and gradient are those
// of direct 1 always, and those of direct 0 (every pair explicit) where the
// far terms are exact (a record for every multipole channel, see the far
// test). The gradient equals central differences of the energy; the size
// lines give the tensor and charge-block doubles of the master's lists and
// the doubles of its block store.
#include "models/qm_scale/qm_scf_large.hpp"

#include "models/qm_kernels/qm_pair_tensor_store.hpp"
#include "qm_sections.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace qm_scf_large_short_range_mpi_test {

using Vec = std::vector<double>;

// Read at the start of each test (the runtime is set up anew per test).
const qmdata_rec* the_set = nullptr;
const qmdata_rec* two_electron_set() { return the_set; }
void read_set() { the_set = test::qm_section_set(test::qm_large_two_electron_section()); }

qmctrl_rec control(int direct) {
  qmctrl_rec c{};
  qm_scf_option_defaults(&c);
  c.distance[0] = 5.0;
  c.distance[1] = 1.0;
  c.convergence[0] = 1e-11;
  c.iterations[0] = 200;
  c.iterations[1] = 24;
  c.direct = direct;
  return c;
}

// Energy and gradient on every process.
double run(const std::vector<int>& z, const Vec& pos, int direct, Vec* gradient = nullptr,
           std::string* out = nullptr) {
  const int n = static_cast<int>(z.size());
  double e = 0.0, dipole[3];
  Vec g(3 * static_cast<std::size_t>(n), 0.0);
  const qmctrl_rec c = control(direct);
  const std::string printed = test::capture_stdout([&] {
    qm_scf_large(&e, g.data(), dipole, pos.data(), z.data(), two_electron_set(), c, nullptr, n, 0, 1, 0, 0);
  });
  if (out) *out = printed;
  message(&e, 1, MSG_DOUBLE, 0, 'b');
  message(g.data(), 3 * n, MSG_DOUBLE, 0, 'b');
  if (gradient) *gradient = g;
  return e;
}

// The two numbers of a "<label> = %8d + %8d" line, or -1, -1.
std::pair<long long, long long> sizes(const std::string& out, const std::string& label) {
  const std::size_t at = out.find("\n" + label + " = ");
  if (at == std::string::npos) return {-1, -1};
  long long a = -1, b = -1;
  std::sscanf(out.c_str() + at + 1 + label.size(), " = %lld + %lld", &a, &b);
  return {a, b};
}

long long store(const std::string& out) {
  const std::size_t at = out.find("\nM=");
  return at == std::string::npos ? -1 : std::stoll(out.substr(at + 3));
}

// Water with two H2 molecules far from it and from each other (the far
// test's molecule): every far channel has its record.
const std::vector<int> Z = {8, 1, 1, 1, 1, 1, 1};
const Vec POS = {0.0, 0.0, 0.0,  1.45, 1.12, 0.05, -1.40, 1.15, -0.1, 0.6, -8.3, 1.1,
                 1.3, -9.4, 1.9, 9.1,  1.2,  -2.4, 10.0,  1.8,  -3.0};
constexpr int N = 7;

// Doubles of the tensors and charge blocks of the lower pairs (i, j) of the
// molecule with r < rc (every pair when rc is negative), the diagonal
// included: one-centre tensors T(T(n)), pair tensors T(n_i) T(n_j), charge
// blocks n_i n_j (n = 4 for O, 1 for H).
std::pair<long long, long long> explicit_sizes(double rc, bool by_radii) {
  long long t = 0, k = 0;
  auto n = [](int z) { return z == 8 ? 4 : 1; };
  auto tri = [](long long m) { return m * (m + 1) / 2; };
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      double r2 = 0.0;
      for (int c = 0; c < 3; ++c) r2 += (POS[3 * i + c] - POS[3 * j + c]) * (POS[3 * i + c] - POS[3 * j + c]);
      const double radii = (Z[i] == 8 ? 3.6 : 3.2) + (Z[j] == 8 ? 3.6 : 3.2);
      const bool in = j == i || r2 < rc * rc || (by_radii && r2 < radii * radii);
      if (!in) continue;
      t += j == i ? tri(tri(n(Z[i]))) : tri(n(Z[i])) * tri(n(Z[j]));
      k += static_cast<long long>(n(Z[i])) * n(Z[j]);
    }
  return {t, k};
}

TEST(QmScfLargeShortRangeMpi, ExactFarTermsGiveTheExplicitPairs) {
  read_set();
  Vec g0, g1, g2;
  std::string out0, out1, out2;
  const double e0 = run(Z, POS, 0, &g0, &out0);
  const double e1 = run(Z, POS, 1, &g1, &out1);
  const double e2 = run(Z, POS, 2, &g2, &out2);
  if (run_state.master) {
    EXPECT_EQ(out2.find("not available"), std::string::npos) << out2;
  }
  EXPECT_NEAR(e2, e0, 1e-10);
  EXPECT_NEAR(e2, e1, 1e-10);
  for (int k = 0; k < 3 * N; ++k) {
    EXPECT_NEAR(g2[k], g0[k], 1e-9) << k;
    EXPECT_NEAR(g2[k], g1[k], 1e-9) << k;
  }
  if (!run_state.master) return;
  // direct 0 and 1 print one "NR" line, direct 2 the three others.
  const auto nr0 = sizes(out0, "NR"), nr1 = sizes(out1, "NR");
  const auto t2 = sizes(out2, "NR0"), m2 = sizes(out2, "NR1"), k2 = sizes(out2, "NR6");
  EXPECT_EQ(sizes(out2, "NR").first, -1);
  EXPECT_EQ(sizes(out1, "NR0").first, -1);
  EXPECT_EQ(m2, std::make_pair(0LL, 0LL));  // no second set
  // The short forms are laid out over the same pairs as the full ones of
  // direct 1; the full forms of direct 2 over the pairs of d only.
  EXPECT_EQ(nr1.first, t2.first + k2.first);
  EXPECT_EQ(nr1.second, 0);
  EXPECT_EQ(nr0.first, nr1.first);
  EXPECT_GT(nr0.second, 0);
  EXPECT_EQ(store(out2) - store(out1), t2.second + k2.second);
  if (run_state.nproc == 1) {
    const auto near = explicit_sizes(5.0, true), in_d = explicit_sizes(5.0, false), all = explicit_sizes(1e9, false);
    EXPECT_EQ(t2.first, near.first);
    EXPECT_EQ(k2.first, near.second);
    EXPECT_EQ(t2.second, in_d.first);
    EXPECT_EQ(k2.second, in_d.second);
    EXPECT_EQ(nr0.first + nr0.second, all.first + all.second);
  }
  // The exact formats.
  char line[64];
  std::snprintf(line, sizeof line, "\nNR0 = %8lld + %8lld\n", t2.first, t2.second);
  EXPECT_NE(out2.find(line), std::string::npos) << out2;
  std::snprintf(line, sizeof line, "\nNR = %8lld + %8lld\n", nr0.first, nr0.second);
  EXPECT_NE(out0.find(line), std::string::npos) << out0;
  std::snprintf(line, sizeof line, "\nM=%9lld\n", store(out2));
  EXPECT_NE(out2.find(line), std::string::npos) << out2;
}

// Two waters: the O-O channels above the dipole have no record, so the far
// terms differ from the explicit pairs; several O-H pairs between the two
// lie beyond d but inside the radii (explicit, short-range) and the O-O
// pair beyond both (far).
TEST(QmScfLargeShortRangeMpi, GradientIsCentralDifferencesAndDirectOne) {
  read_set();
  const std::vector<int> z = {8, 1, 1, 8, 1, 1};
  const Vec pos = {0.0, 0.0, 0.0, 1.45, 1.12, 0.05, -1.40, 1.15, -0.1,
                   0.5, -1.2, 7.4, 0.3, -1.0, 5.6, -0.9, -0.6, 8.5};
  Vec g, g1;
  const double e2 = run(z, pos, 2, &g);
  const double e1 = run(z, pos, 1, &g1);
  const double e0 = run(z, pos, 0);
  EXPECT_NEAR(e2, e1, 1e-10);
  for (std::size_t k = 0; k < g.size(); ++k) EXPECT_NEAR(g[k], g1[k], 1e-9) << k;
  EXPECT_GT(std::fabs(e2 - e0), 1e-7);
  const double h = 1e-4;
  for (int k : {2, 5, 11, 13, 16}) {
    Vec plus = pos, minus = pos;
    plus[k] += h;
    minus[k] -= h;
    const double fd = (run(z, plus, 2) - run(z, minus, 2)) / (2 * h);
    EXPECT_NEAR(g[k], fd, 1e-6) << k;
  }
}

} // namespace qm_scf_large_short_range_mpi_test
} // namespace talvero
