// The DM charge-relaxation evaluator (model codes -17 and -16): the
// two-atom closed form, an independent dense solve on water (Jacobi
// eigen-solver, eigenvalue magnitudes) with the stationarity of the flow
// energy by central differences, charge conservation, rigid-motion
// invariance, the outputs of the two codes and the refused inputs.
#include "models/dm/dm_charge_relax.hpp"
#include "models/dm/dm_evaluator.hpp"
#include "models/model_parameters.hpp"
#include "models/record_names.hpp"
#include "runtime/memory_stack.hpp"

#include "dm_model_data.hpp"
#include "finite_difference.hpp"
#include "jacobi_eigen.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace dm_charge_relax_test {
namespace {

// One hydrogen type, one orbital (two levels), valence 1; named type hh
// for an atom with one bonded neighbour, hx for a lone atom.
const std::string kH2Record = "$dmdata\n"
                              "m -16 1 2 1 2 3\n"
                              "n 1 1 0 1 0 0\n"
                              "t 1 hh\n"
                              "t 1 hx\n"
                              "k 1 hh 1 1 1 1 0 0\n"
                              "k 1 hx 0\n"
                              "ws 0.1 0.3\n"
                              "un hh 0.2 0.5\n"
                              "un hx 0.2 0.5\n"
                              "sa 1 1.5 2.0\n"
                              "ua 1 -0.2 1.0 1.2 1.0 2.0\n"
                              "rb 1 1 2.0\n"
                              "$end\n";

dmdata_rec* read_relax_record(const std::string& text) {
  dmdata_rec* r = nullptr;
  std::FILE* f = test::text_file(text);
  test::capture_stdout([&] { r = dm_read_dmdata(f, rec::dmdata, 0); });
  std::fclose(f);
  return r;
}

class DmChargeRelax : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 4); }
  void TearDown() override {
    if (r) mem(r, 0, -1);
  }
  std::vector<double> run(const double* R, const int* Z, int n, int Q, int* flag = nullptr) {
    std::vector<double> out(n, -99.0);
    dm_eval_charge_relax(out.data(), R, Z, flag, r, Q, n, 0);
    return out;
  }
  dmdata_rec* r = nullptr;
};

TEST_F(DmChargeRelax, TwoLikeAtomsFollowTheClosedForm) {
  // A cation of two like one-orbital atoms: the first atom keeps the
  // electron, e0 = (0, -1); the flow along the single bond gives
  // e = e0 - c (1, -1), c = 2 f^2 eta / |4 f^2 eta - 2 f ws0 + ws1|, which is
  // -1/2 on both atoms when ws1 = 2 f ws0.
  r = read_relax_record(kH2Record);
  ASSERT_NE(r, nullptr);
  const int Z[2] = {1, 1};
  const double R[6] = {0.1, -0.2, 0.3, 0.1, -0.2, 1.7}; // r = 1.4 < rb
  const double f = 1 / (1 + std::exp(1.5 * (1.4 - 2.0))), eta = 1.0;
  struct Case {
    double ws0, ws1;
  };
  const Case cases[] = {{0.1, 0.3}, {-0.4, 0.05}, {0.25, 2 * f * 0.25}, {3.0, 0.2}};
  for (const Case& k : cases) {
    r->ws[0] = k.ws0, r->ws[1] = k.ws1;
    int flag = -1;
    const std::vector<double> pop = run(R, Z, 2, 1, &flag);
    const double c = 2 * f * f * eta / std::fabs(4 * f * f * eta - 2 * f * k.ws0 + k.ws1);
    EXPECT_NEAR(pop[0] - 1, 0 - c, 1e-12) << k.ws0;
    EXPECT_NEAR(pop[1] - 1, -1 + c, 1e-12) << k.ws0;
    // K has the eigenvalues ws1 (uniform) and 4 f^2 eta - 2 f ws0 + ws1.
    EXPECT_EQ(flag, 4 * f * f * eta - 2 * f * k.ws0 + k.ws1 > 0 ? 0 : 1) << k.ws0;
  }
  EXPECT_NEAR(cases[2].ws1, 2 * f * cases[2].ws0, 0);
  r->ws[0] = 0.25, r->ws[1] = 2 * f * 0.25;
  const std::vector<double> half = run(R, Z, 2, 1);
  EXPECT_NEAR(half[0], 0.5, 1e-14);
  EXPECT_NEAR(half[1], 0.5, 1e-14);
}

TEST_F(DmChargeRelax, LoneAtomsAndCodeSeventeen) {
  r = read_relax_record(kH2Record);
  ASSERT_NE(r, nullptr);
  const int Z[1] = {1};
  const double R[3] = {0.3, 0.2, 0.1};
  struct Case {
    int code, Q;
    double out;
  };
  // One atom: J = 0, so e = e0. Charges above the valence total leave
  // every level empty: e0 = -1. Code -17 gives -e0, code -16 1 + e.
  const Case cases[] = {{-16, 0, 1.0}, {-16, -1, 2.0}, {-16, 1, 0.0}, {-16, 3, 0.0},
                        {-17, 0, 0.0}, {-17, -1, -1.0}, {-17, 3, 1.0}};
  for (const Case& c : cases) {
    r->me = c.code;
    int flag = -1;
    EXPECT_EQ(run(R, Z, 1, c.Q, &flag)[0], c.out) << c.code << " " << c.Q;
    EXPECT_EQ(flag, 0);
  }
}

// Test-side energy of the flow p and the reference excesses e = e0 - J K+ J g
// from a Jacobi eigen decomposition of K with the eigenvalue magnitudes.
struct ChargeRelaxReference {
  int n;
  std::vector<double> J, eta, chi, e0;
  double ws0, ws1;
  double energy(const std::vector<double>& p) const {
    double E = 0;
    for (int a = 0; a < n; ++a) {
      double e = e0[a];
      for (int b = 0; b < n; ++b) e += J[a * n + b] * p[b];
      E += chi[a] * e + 0.5 * eta[a] * e * e;
      double Jp = 0;
      for (int b = 0; b < n; ++b) Jp += J[a * n + b] * p[b];
      E += 0.5 * ws0 * p[a] * Jp + 0.5 * ws1 * p[a] * p[a];
    }
    return E;
  }
  // The stationary flow -K+ J g.
  std::vector<double> flow(bool* definite) const {
    std::vector<double> K(n * n, 0.0), w, V;
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) {
        double s = 0;
        for (int k = 0; k < n; ++k) s += J[a * n + k] * eta[k] * J[k * n + b];
        K[a * n + b] = s + ws0 * J[a * n + b] + (a == b ? ws1 : 0.0);
      }
    test::jacobi_eigen(K, n, w, &V);
    *definite = w[0] > 0;
    std::vector<double> Jg(n, 0.0), p(n, 0.0);
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) Jg[a] += J[a * n + b] * (eta[b] * e0[b] + chi[b]);
    for (int k = 0; k < n; ++k) {
      double y = 0;
      for (int a = 0; a < n; ++a) y += V[a + k * n] * Jg[a];
      for (int a = 0; a < n; ++a) p[a] -= V[a + k * n] * y / std::fabs(w[k]);
    }
    return p;
  }
};

TEST_F(DmChargeRelax, WaterMatchesAnIndependentSolve) {
  r = read_relax_record(test::kDmWaterRecord);
  ASSERT_NE(r, nullptr);
  const double* R = test::kDmWaterXyz;
  const int n = 3;
  // Types of the record: H is type 0, O type 1 ("sa" steepness, radius;
  // "ua" electronegativity, hardness).
  const int type[3] = {1, 0, 0};
  ChargeRelaxReference ref{n, std::vector<double>(9, 0.0), {}, {}, {}, 0, 0.7};
  for (int a = 0; a < n; ++a) {
    ref.chi.push_back(r->ua[type[a]][0]);
    ref.eta.push_back(r->ua[type[a]][1]);
  }
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      if (a == b) continue;
      const double* sa = r->sa[type[a]];
      const double* sb = r->sa[type[b]];
      double d2 = 0;
      for (int k = 0; k < 3; ++k) d2 += std::pow(R[3 * a + k] - R[3 * b + k], 2);
      const double kab = 2 * sa[0] * sb[0] / (sa[0] + sb[0]), rab = 0.5 * (sa[1] + sb[1]);
      const double f = 1 / (1 + std::exp(kab * (std::sqrt(d2) - rab)));
      ref.J[a * n + b] = f;
      ref.J[a * n + a] -= f;
    }
  struct Case {
    int Q;
    double ws0;
    int flag;
  };
  // A large ws0 J (J is negative semidefinite) makes K indefinite.
  const Case cases[] = {{0, 0.1, 0}, {1, 0.1, 0}, {-1, -0.3, 0}, {1, 4.0, 1}};
  const double valence[3] = {6, 1, 1};
  for (const Case& c : cases) {
    r->ws[0] = ref.ws0 = c.ws0;
    r->me = -17;
    const std::vector<double> minus_e0 = run(R, test::kDmWaterZ, n, c.Q);
    r->me = -16;
    int flag = -1;
    const std::vector<double> pop = run(R, test::kDmWaterZ, n, c.Q, &flag);
    EXPECT_EQ(flag, c.flag) << c.ws0;
    ref.e0.assign(n, 0.0);
    double sum0 = 0, sum = 0;
    for (int a = 0; a < n; ++a) {
      ref.e0[a] = -minus_e0[a];
      EXPECT_EQ(ref.e0[a], std::round(ref.e0[a]));
      sum0 += ref.e0[a];
      sum += pop[a] - valence[a];
    }
    EXPECT_EQ(sum0, -c.Q);
    EXPECT_NEAR(sum, -c.Q, 1e-12);
    bool definite = false;
    const std::vector<double> p = ref.flow(&definite);
    EXPECT_EQ(definite, c.flag == 0);
    for (int a = 0; a < n; ++a) {
      double e = ref.e0[a];
      for (int b = 0; b < n; ++b) e += ref.J[a * n + b] * p[b];
      EXPECT_NEAR(pop[a] - valence[a], e, 1e-11) << "Q " << c.Q << " atom " << a;
    }
    if (!definite) continue;
    // The relaxed flow is stationary: dE/dp = 0.
    for (int k = 0; k < n; ++k) {
      const double d = test::central_difference(
          [&](double x) {
            std::vector<double> q = p;
            q[k] = x;
            return ref.energy(q);
          },
          p[k], 1e-3);
      EXPECT_NEAR(d, 0.0, 1e-10) << k;
    }
  }
}

TEST_F(DmChargeRelax, InvariantUnderRotationAndTranslation) {
  r = read_relax_record(test::kDmWaterRecord);
  ASSERT_NE(r, nullptr);
  r->me = -16;
  const std::vector<double> a = run(test::kDmWaterXyz, test::kDmWaterZ, 3, 1);
  const double c = std::cos(1.1), s = std::sin(1.1);
  double R[9];
  for (int at = 0; at < 3; ++at) {
    const double* x = test::kDmWaterXyz + 3 * at;
    R[3 * at] = c * x[0] - s * x[2] + 0.7;
    R[3 * at + 1] = x[1] - 1.9;
    R[3 * at + 2] = s * x[0] + c * x[2] + 3.1;
  }
  const std::vector<double> b = run(R, test::kDmWaterZ, 3, 1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-12) << i;
}

TEST_F(DmChargeRelax, DispatchedByTheModelCodeWithItsTable) {
  // dm_energy runs the evaluator for -16 and -17, reports that no energy
  // was computed, and prints one table line per atom (start and relaxed
  // excesses).
  r = read_relax_record(test::kDmWaterRecord);
  ASSERT_NE(r, nullptr);
  for (int code : {-16, -17}) {
    r->me = code;
    double E = 123, pop[3] = {}, direct[3] = {};
    int status = -1;
    bool computed = true;
    const std::string out = test::capture_stdout([&] {
      computed = dm_energy({.energy = &E,
                            .populations = pop,
                            .coordinates = test::kDmWaterXyz,
                            .atomic_numbers = test::kDmWaterZ,
                            .status = &status,
                            .params = r,
                            .charge = 1,
                            .n_atoms = 3,
                            .print = 1});
    });
    dm_eval_charge_relax(direct, test::kDmWaterXyz, test::kDmWaterZ, nullptr, r, 1, 3, 0);
    EXPECT_FALSE(computed);
    EXPECT_EQ(E, 123);
    EXPECT_EQ(status, 0);
    for (int a = 0; a < 3; ++a) EXPECT_EQ(pop[a], direct[a]);
    EXPECT_EQ(test::count_of(out, "\n"), 3) << out;
    EXPECT_EQ(out.find("   8 ow "), 0u) << out;
    EXPECT_EQ(test::count_of(out, "   1 hw "), 2) << out;
  }
}

TEST_F(DmChargeRelax, BadRecordsAndGeometriesStop) {
  r = read_relax_record(test::kDmWaterRecord);
  ASSERT_NE(r, nullptr);
  r->me = -16;
  struct Case {
    const char* what;
    const char* message;
  };
  const Case cases[] = {{"shift", "transfer shift"},
                        {"coincide", "coincide"},
                        {"electrons", "find no level"},
                        {"element", "element 6 of atom 2 has no type"}};
  for (const Case& c : cases) {
    const test::ChildResult out = test::run_in_child([&] {
      double R[9];
      std::copy_n(test::kDmWaterXyz, 9, R);
      int Z[3] = {8, 1, 1}, Q = 0;
      const std::string w = c.what;
      if (w == "shift") r->ws[1] = 0;
      if (w == "coincide") std::copy_n(R, 3, R + 6);
      if (w == "electrons") Q = -5; // 13 electrons, 12 levels
      if (w == "element") Z[1] = 6;
      double pop[3];
      dm_eval_charge_relax(pop, R, Z, nullptr, r, Q, 3, 0);
      std::printf("\n returned\n");
    });
    EXPECT_EQ(out.status, 1) << c.what << "\n" << out.out;
    EXPECT_NE(out.out.find(c.message), std::string::npos) << out.out;
    EXPECT_EQ(out.out.find("returned"), std::string::npos) << out.out;
  }
}

} // namespace
}  // namespace dm_charge_relax_test
} // namespace talvero
