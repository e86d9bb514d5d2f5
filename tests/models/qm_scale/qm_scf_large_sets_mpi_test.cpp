// The large-system SCF with the second function set folded in (models 2
// and 3: the plain and the shell-normalised mixing, with the set's shift of
// the level gaps) and with the third set's product terms of the core
// matrix, on 1-4 processes: with every pair inside the cut-offs it is the
// dense SCF of the same model in energy and gradient (1e-10), up to
// the reference energy that it takes over pair lists; with the switching
// zone inside the molecule the gradient equals central differences of the
// converged energy. With pairs beyond both cut-offs (direct 1 and 2) the
// mixed tensors take their multipole form there: where that form is exact
// it gives direct 0's energy and gradient, and its gradient is central
// differences of its own energy. The `d` option, which steers only the
// dense model's start orbitals, leaves the energy alone.
#include "models/qm_scale/qm_scf_large.hpp"

#include "models/qm_large/qm_terms_reference.hpp"
#include "models/qm_model/qm_energy.hpp"
#include "models/qm_model/qm_reference.hpp"
#include "qm_sections.hpp"
#include "qm_set2_tensor_sections.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace qm_scf_large_sets_mpi_test {

using Vec = std::vector<double>;

// Water and a hydrogen molecule.
const std::vector<int> Z = {8, 1, 1, 1, 1};
const Vec POS = {0.0, 0.0, 0.0, 1.45, 1.12, 0.05, -1.40, 1.15, -0.1, 0.3, -2.6, 0.4, 0.6, -3.8, 1.0};
constexpr int N = 5;

qmctrl_rec control(double rc, double w) {
  qmctrl_rec c{};
  qm_scf_option_defaults(&c);
  c.distance[0] = rc;
  c.distance[1] = w;
  c.convergence[0] = 1e-11;
  c.iterations[0] = 200;
  c.iterations[1] = 24;
  c.direct = 0;
  return c;
}

// Energy, gradient and dipole on every process.
double run(const qmdata_rec* q, const Vec& pos, const qmctrl_rec& c, Vec* gradient = nullptr,
           std::string* out = nullptr, Vec* dipole_out = nullptr) {
  double e = 0.0, dipole[3] = {0.0, 0.0, 0.0};
  Vec g(3 * N, 0.0);
  const std::string printed = test::capture_stdout([&] {
    qm_scf_large(&e, g.data(), dipole, pos.data(), Z.data(), q, c, nullptr, N, 0, 1, 0, 0);
  });
  if (out) *out = printed;
  message(&e, 1, MSG_DOUBLE, 0, 'b');
  message(g.data(), 3 * N, MSG_DOUBLE, 0, 'b');
  message(dipole, 3, MSG_DOUBLE, 0, 'b');
  if (gradient) *gradient = g;
  if (dipole_out) dipole_out->assign(dipole, dipole + 3);
  return e;
}

// The reference energy and gradient over all pairs as lists.
double reference_lists(const qmdata_rec* q, Vec& grad) {
  std::vector<int> all, lower, rows{0}, lrows{0};
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      all.push_back(j);
      if (j <= i) lower.push_back(j);
    }
    rows.push_back(static_cast<int>(all.size()));
    lrows.push_back(static_cast<int>(lower.size()));
  }
  double e = 0.0;
  qm_reference_energy_lists(&e, POS.data(), Z.data(), q, lower.data(), lrows.data(), all.data(), rows.data(), N);
  grad.assign(3 * N, 0.0);
  qm_reference_gradient_lists(grad.data(), POS.data(), Z.data(), q, lower.data(), lrows.data(), all.data(),
                              rows.data(), N);
  return e;
}

// The dense SCF of theory QM on the same set: energy and gradient less the
// dense reference terms, and its dipole (from the dense dipole matrices).
double dense_less_reference(const qmdata_rec* q, Vec& g, Vec& dipole) {
  double dense = 0.0, ref = 0.0;
  int status = -1;
  Vec gd(3 * N, 0.0), gr(3 * N, 0.0);
  dipole.assign(3, 0.0);
  qmctrl_rec ctrl;
  qm_scf_option_defaults(&ctrl);
  ctrl.convergence[0] = 1e-11;
  ctrl.iterations[0] = 200;
  qm_energy_args a;
  a.energy = &dense;
  a.status = &status;
  a.gradient = gd.data();
  a.dipole = dipole.data();
  a.coords = POS.data();
  a.z = Z.data();
  a.q = q;
  a.ctrl = &ctrl;
  a.natoms = N;
  a.multiplicity = 1;
  a.closed = 1;
  a.iterate = 1;
  test::capture_stdout([&] { qm_energy(a); });
  EXPECT_EQ(status, 0);
  qm_reference_energy(&ref, POS.data(), Z.data(), q, N, 0);
  qm_reference_gradient(gr.data(), POS.data(), Z.data(), q, N);
  g.assign(3 * N, 0.0);
  for (int k = 0; k < 3 * N; ++k) g[k] = gd[k] - gr[k];
  return dense - ref;
}

struct SetCase {
  const char* model;
  const char* f0;
  bool third;
};

class WholeMoleculeSets : public ::testing::TestWithParam<SetCase> {};

TEST_P(WholeMoleculeSets, InsideTheCutOffsIsTheDenseModel) {
  const SetCase k = GetParam();
  const qmdata_rec* q = test::qm_large_second_set(k.model, k.f0, k.third);
  ASSERT_EQ(q->options.model, k.model[2] - '0');
  ASSERT_EQ(q->options.third_set != 0, k.third);
  Vec g, gd, gr_lists, mu, mu_dense;
  std::string out;
  const double e = run(q, POS, control(40.0, 1.0), &g, &out, &mu);
  if (run_state.master) {
    EXPECT_NE(out.find(" SCF: No=5,5 N=8 N1=8"), std::string::npos) << out;
    EXPECT_NE(out.find("Ev="), std::string::npos) << out;
  }
  const double dense = dense_less_reference(q, gd, mu_dense);
  const double ref_lists = reference_lists(q, gr_lists);
  EXPECT_NEAR(e - ref_lists, dense, 1e-10);
  for (int c = 0; c < 3 * N; ++c) EXPECT_NEAR(g[c] - gr_lists[c], gd[c], 1e-10) << c;
  // The dipole of the atom-diagonal blocks is the dense trace with the
  // dipole matrices, the mixed density's part included.
  ASSERT_GT(std::hypot(mu_dense[0], mu_dense[1], mu_dense[2]), 1e-2);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(mu[k], mu_dense[k], 1e-8) << k;
}

INSTANTIATE_TEST_SUITE_P(QmScfLargeSetsMpi, WholeMoleculeSets,
                         ::testing::Values(SetCase{"m 2 K 0 0 0", "0.0", false}, SetCase{"m 3 K 0 0 0", "1.0", false},
                                           SetCase{"m 2 0 0 0", "1.0", false}, SetCase{"m 3 K 0 0 0", "0.5", true},
                                           SetCase{"m 2 K d 0 0 0", "1.0", false}));

TEST(QmScfLargeSetsMpi, SwitchedGradientIsCentralDifferences) {
  const qmdata_rec* q = test::qm_large_second_set("m 3 K 0 0 0", "1.0", true);
  const qmctrl_rec c = control(4.4, 1.5);
  Vec g;
  std::string out;
  run(q, POS, c, &g, &out);
  // The inner steps carry the response of the fold: a few Newton-like
  // evaluations suffice (8 here; 28 without it). The mixed blocks lie on
  // the pairs inside the cut-off or the atoms' radii (3.2 H, 3.6 O), the
  // latter reaching beyond the cut-off here.
  if (run_state.master) {
    int inside = 0, near = 0;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) {
        const double r = std::sqrt(std::pow(POS[3 * i] - POS[3 * j], 2) + std::pow(POS[3 * i + 1] - POS[3 * j + 1], 2) +
                                   std::pow(POS[3 * i + 2] - POS[3 * j + 2], 2));
        const double radii = (Z[i] == 8 ? 3.6 : 3.2) + (Z[j] == 8 ? 3.6 : 3.2);
        inside += r < c.distance[0] ? 1 : 0;
        near += r < c.distance[0] || r < radii ? 1 : 0;
      }
    ASSERT_LT(inside, near);
    EXPECT_NE(out.find("Nrrd=" + std::to_string(inside) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Nrrf=" + std::to_string(near) + "\n"), std::string::npos) << out;
    const std::size_t at = out.find("evaluations=");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_LE(std::stoi(out.substr(at + 12)), 12) << out;
  }
  const double h = 1e-4;
  for (int k : {0, 4, 10, 14}) {
    Vec plus = POS, minus = POS;
    plus[k] += h;
    minus[k] -= h;
    const double fd = (run(q, plus, c) - run(q, minus, c)) / (2 * h);
    EXPECT_NEAR(g[k], fd, 1e-6) << k;
  }
}

// With pairs outside the density pattern but none beyond both cut-offs,
// direct 1 and 2 (the short-range primary tensors with their multipole
// terms over every pair) give direct 0's energy and gradient with a
// second set; the size line counts the mixed tensors.
TEST(QmScfLargeSetsMpi, DirectFormsAgreeWithoutFarPairs) {
  const qmdata_rec* q = test::qm_large_second_set("m 3 K 0 0 0", "1.0", true);
  qmctrl_rec c = control(4.4, 1.5);
  Vec g0, g;
  const double e0 = run(q, POS, c, &g0);
  for (int direct : {1, 2}) {
    c.direct = direct;
    std::string out;
    const double e = run(q, POS, c, &g, &out);
    EXPECT_NEAR(e, e0, 1e-10) << direct;
    for (int k = 0; k < 3 * N; ++k) EXPECT_NEAR(g[k], g0[k], 1e-9) << direct << " " << k;
    if (run_state.master) {
      // Direct 1: near total; direct 2: the mixed tensors' full form.
      const std::size_t at = out.find(direct == 1 ? "NR = " : "NR1 = ");
      ASSERT_NE(at, std::string::npos) << out;
      const std::size_t num = direct == 1 ? at + 5 : out.find('+', at) + 1;
      EXPECT_GT(std::stoll(out.substr(num)), 0) << out;
    }
  }
}

// Water with two hydrogen molecules far from it and from each other (the
// molecule of the far-pair tests: one O, so that every primary channel of
// a far pair has its record).
const std::vector<int> ZF = {8, 1, 1, 1, 1, 1, 1};
const Vec POSF = {0.0, 0.0, 0.0,  1.45, 1.12, 0.05, -1.40, 1.15, -0.1, 0.6, -8.3, 1.1,
                  1.3, -9.4, 1.9, 9.1,  1.2,  -2.4, 10.0,  1.8,  -3.0};

double run_far(const qmdata_rec* q, const Vec& pos, const qmctrl_rec& c, Vec* gradient = nullptr,
               std::string* out = nullptr) {
  const int n = static_cast<int>(ZF.size());
  double e = 0.0, dipole[3];
  Vec g(3 * static_cast<std::size_t>(n), 0.0);
  const std::string printed = test::capture_stdout([&] {
    qm_scf_large(&e, g.data(), dipole, pos.data(), ZF.data(), q, c, nullptr, n, 0, 1, 0, 0);
  });
  if (out) *out = printed;
  message(&e, 1, MSG_DOUBLE, 0, 'b');
  message(g.data(), 3 * n, MSG_DOUBLE, 0, 'b');
  if (gradient) *gradient = g;
  return e;
}

// The mixed multipole weights ("q1a") of the (j, j, 0) triples set to 0.
// The mixed moments have no charge, but the mixed tensors take those
// weights for the channel of a mixed pair's charge with the other atom's
// higher moments; without them the tensors beyond both cut-offs are
// exactly the interaction of the mixed with the primary moments.
qmdata_rec* without_mixed_charges(qmdata_rec* q) {
  for (int e = 0; e < q->n_entries; ++e) {
    if (q->l2[e] < 0) continue;
    double* w = qm_entry_doubles(q, QS_Q1A)[e];
    int at = 0;
    for (int j = 0; j <= q->l1[e]; ++j)
      for (int k = 0; k <= q->l2[e]; ++k)
        for (int l = std::abs(j - k); l <= j + k; l += 2, ++at) {
          if (l == 0) w[at] = 0.0;
        }
  }
  return q;
}

TEST(QmScfLargeSetsMpi, FarMixedTermsAreTheExplicitPairsBeyondTheRadii) {
  for (const char* model : {"m 2 K 0 0 0", "m 3 K 0 0 0"}) {
    const qmdata_rec* q = without_mixed_charges(test::qm_large_second_set(model, "1.0", false));
    qmctrl_rec c = control(5.0, 1.0);
    Vec g0, g;
    const double e0 = run_far(q, POSF, c, &g0);
    for (int direct : {1, 2}) {
      c.direct = direct;
      std::string out;
      const double e = run_far(q, POSF, c, &g, &out);
      if (run_state.master) {
        EXPECT_EQ(out.find("not available"), std::string::npos) << out;
        // Every pair between the three fragments is far.
        const std::size_t at = out.find("Nrru=");
        const int mine = at == std::string::npos ? -1 : std::stoi(out.substr(at + 5));
        EXPECT_GE(mine, run_state.nproc == 1 ? 16 : 0) << out;
      }
      EXPECT_NEAR(e, e0, 1e-10) << model << " direct " << direct;
      for (int k = 0; k < 3 * static_cast<int>(ZF.size()); ++k)
        EXPECT_NEAR(g[k], g0[k], 1e-9) << model << " direct " << direct << " " << k;
    }
  }
}

// With the full mixed weights the far form leaves the mixed charges' channel
// out, so it differs from the explicit pairs; its gradient is that of its
// own energy (the fold's terms through the far pairs included).
TEST(QmScfLargeSetsMpi, FarMixedGradientIsCentralDifferences) {
  const qmdata_rec* q = test::qm_large_second_set("m 3 K 0 0 0", "1.0", true);
  qmctrl_rec c = control(5.0, 1.0);
  const double e0 = run_far(q, POSF, c);
  c.direct = 1;
  Vec g;
  const double e1 = run_far(q, POSF, c, &g);
  EXPECT_GT(std::fabs(e1 - e0), 1e-8);
  if (run_state.master && run_state.nproc == 1)
    std::printf(" far mixed form: E(direct 1) - E(direct 0) = %9.2e\n", e1 - e0);
  const double h = 1e-4;
  for (int k : {1, 5, 9, 11, 16}) {
    Vec plus = POSF, minus = POSF;
    plus[k] += h;
    minus[k] -= h;
    const double fd = (run_far(q, plus, c) - run_far(q, minus, c)) / (2 * h);
    EXPECT_NEAR(g[k], fd, 1e-6) << k;
  }
}

} // namespace qm_scf_large_sets_mpi_test
} // namespace talvero
