// The standard DM evaluator and its dispatcher: charge conservation, the
// uniform transfer direction of the response matrix and the independence of
// the results from its shift, rigid-motion invariance, the gradient and the
// field derivatives against central differences, the level filling, the
// transfer Laplacian and the exports, on a made-up water record.
#include "models/dm/dm_evaluator.hpp"
#include "models/dm/dm_exports.hpp"
#include "models/dm/dm_std_kernels.hpp"
#include "models/model_parameters.hpp"
#include "models/record_names.hpp"
#include "runtime/memory_stack.hpp"

#include "dm_model_data.hpp"
#include "finite_difference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace talvero {
namespace dm_evaluator_test {
namespace {

struct Result {
  double E = 0;
  double grad[9] = {}, dipole[3] = {}, pop[3] = {}, fresp[6] = {}, hess[45] = {}, dx[27] = {};
  int status = -1;
};

class DmStdEvaluator : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 4); }
  void SetUp() override {
    std::FILE* f = test::text_file(test::kDmWaterRecord);
    test::capture_stdout([&] { r = dm_read_dmdata(f, rec::dmdata, 0); });
    std::fclose(f);
    ASSERT_NE(r, nullptr);
  }
  void TearDown() override {
    if (r) mem(r, 0, -1);
  }
  Result eval(const double* R, int Q = 0, const double* field = nullptr,
              bool second = false) const {
    Result out;
    dm_energy({.energy = &out.E,
               .gradient = out.grad,
               .dipole = out.dipole,
               .hessian = second ? out.hess : nullptr,
               .dipole_deriv = second ? out.dx : nullptr,
               .field_response = out.fresp,
               .populations = out.pop,
               .field = field,
               .coordinates = R,
               .atomic_numbers = test::kDmWaterZ,
               .status = &out.status,
               .params = r,
               .charge = Q,
               .n_atoms = 3});
    return out;
  }
  dmdata_rec* r = nullptr;
};

TEST_F(DmStdEvaluator, ConservesTheTotalCharge) {
  // populations = valence + q; the valence counts sum to 8, so the excesses
  // q sum to -Q, whatever the transfer shift.
  for (double cs : {0.7, 2.5})
    for (int Q : {0, 1, -1}) {
      r->ws[1] = cs;
      const Result a = eval(test::kDmWaterXyz, Q);
      EXPECT_EQ(a.status, 0);
      EXPECT_NEAR(a.pop[0] + a.pop[1] + a.pop[2], 8.0 - Q, 1e-12) << Q;
    }
}

TEST_F(DmStdEvaluator, UniformTransferIsAnEigenvectorOfTheResponseMatrix) {
  // A Laplacian of the molecule, arbitrary symmetric V and B and U: H times
  // [1; 0] is c_s [1; 0] because A annihilates the constant vector.
  const int n = 3, Nm = 4;
  std::vector<double> A(6), V = test::random_vec(6, 3), U = test::random_vec(Nm * n, 4),
                            B = test::random_vec(Nm * (Nm + 1) / 2, 5);
  int tix[3] = {1, 0, 0};
  dm_switch_laplacian(A.data(), test::kDmWaterXyz, tix, r, n);
  const double cs = 0.37;
  const std::vector<double> H = dm_response_matrix(A, V, U, B, n, Nm, 0.2, cs);
  for (int i = 0; i < n + Nm; ++i) {
    double s = 0;
    for (int j = 0; j < n; ++j) s += H[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i];
    EXPECT_NEAR(s, i < n ? cs : 0.0, 1e-14) << i;
  }
  // Another shift changes H by (delta/n) 1 1^T in the charge block only:
  // directions orthogonal to the uniform one do not feel it.
  const std::vector<double> H2 = dm_response_matrix(A, V, U, B, n, Nm, 0.2, cs + 0.9);
  for (int i = 0; i < n + Nm; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_NEAR(H2[i * (i + 1) / 2 + j] - H[i * (i + 1) / 2 + j], i < n ? 0.9 / n : 0.0, 1e-14)
          << i << " " << j;
}

TEST_F(DmStdEvaluator, ResultsDoNotDependOnTheTransferShift) {
  // The shift only lifts the uniform transfer direction, which moves no
  // charge: evaluated with two shifts, charges, energy, gradient, dipole,
  // field response, Hessian and dipole derivatives agree, for a definite
  // and an indefinite response matrix and with a field and a charge.
  const double field[3] = {0.02, -0.015, 0.01};
  for (double ct : {0.1, 10.0}) {
    r->ws[0] = ct;
    r->ws[1] = 0.7;
    const Result a = eval(test::kDmWaterXyz, 1, field, true);
    r->ws[1] = 6.5;
    const Result b = eval(test::kDmWaterXyz, 1, field, true);
    EXPECT_EQ(a.status, b.status);
    EXPECT_NEAR(a.E, b.E, 1e-10) << ct;
    auto same = [&](const double* x, const double* y, int len, const char* what) {
      for (int i = 0; i < len; ++i)
        EXPECT_NEAR(x[i], y[i], 1e-10) << what << " " << i << " ct " << ct;
    };
    same(a.pop, b.pop, 3, "population");
    same(a.grad, b.grad, 9, "gradient");
    same(a.dipole, b.dipole, 3, "dipole");
    same(a.fresp, b.fresp, 6, "field response");
    same(a.hess, b.hess, 45, "second derivative");
    same(a.dx, b.dx, 27, "dipole derivative");
    // Charges and multipoles in the model's own ranks (O 2, H 1).
    const int ranks[3] = {2, 1, 1};
    std::vector<double> mp[2];
    for (int k = 0; k < 2; ++k) {
      r->ws[1] = k == 0 ? 0.7 : 6.5;
      mp[k].assign(17, 0.0);
      dm_energy({.multipoles = mp[k].data(),
                 .field = field,
                 .coordinates = test::kDmWaterXyz,
                 .atomic_numbers = test::kDmWaterZ,
                 .export_ranks = ranks,
                 .params = r,
                 .charge = 1,
                 .n_atoms = 3});
    }
    same(mp[0].data(), mp[1].data(), 17, "multipole");
  }
}

TEST_F(DmStdEvaluator, InvariantUnderRotationAndTranslation) {
  const Result a = eval(test::kDmWaterXyz);
  // Rotation about an oblique axis, then a shift.
  const double c = std::cos(0.7), s = std::sin(0.7), u[3] = {0.48, 0.6, 0.64};
  double M[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      M[i][j] = (i == j ? c : 0.0) + (1 - c) * u[i] * u[j];
  M[0][1] -= s * u[2], M[1][0] += s * u[2], M[0][2] += s * u[1];
  M[2][0] -= s * u[1], M[1][2] -= s * u[0], M[2][1] += s * u[0];
  const double shift[3] = {1.3, -0.4, 2.2};
  double R[9];
  for (int at = 0; at < 3; ++at)
    for (int i = 0; i < 3; ++i) {
      R[3 * at + i] = shift[i];
      for (int j = 0; j < 3; ++j) R[3 * at + i] += M[i][j] * test::kDmWaterXyz[3 * at + j];
    }
  const Result b = eval(R);
  EXPECT_NEAR(a.E, b.E, 1e-10);
  for (int i = 0; i < 3; ++i) {
    double d = 0;
    for (int j = 0; j < 3; ++j) d += M[i][j] * a.dipole[j];
    EXPECT_NEAR(b.dipole[i], d, 1e-10) << i; // neutral: origin-free
    for (int at = 0; at < 3; ++at) {
      double g = 0;
      for (int j = 0; j < 3; ++j) g += M[i][j] * a.grad[3 * at + j];
      EXPECT_NEAR(b.grad[3 * at + i], g, 1e-10) << at << i;
    }
  }
}

TEST_F(DmStdEvaluator, GradientMatchesCentralDifferences) {
  // Without and with a field, neutral and cation, and with a transfer
  // penalty large enough to make H indefinite (a saddle of the quadratic
  // form is still stationary).
  struct Case {
    bool field;
    int Q;
    double ct;
    int status;
  };
  const double field[3] = {0.02, -0.015, 0.01};
  const Case cases[] = {
      {false, 0, 0.1, 0}, {true, 0, 0.1, 0}, {true, 1, 0.1, 0}, {false, 0, 10.0, 1}};
  for (const Case& k : cases) {
    const double* F = k.field ? field : nullptr;
    const int Q = k.Q;
    r->ws[0] = k.ct;
    const Result a = eval(test::kDmWaterXyz, Q, F);
    EXPECT_EQ(a.status, k.status) << k.ct;
    for (int c : {0, 2, 4, 8}) {
      const double num = test::central_difference(
          [&](double x) {
            double R[9];
            std::copy_n(test::kDmWaterXyz, 9, R);
            R[c] = x;
            return eval(R, Q, F).E;
          },
          test::kDmWaterXyz[c], 1e-3);
      EXPECT_NEAR(a.grad[c], num, 1e-7 * (1 + std::fabs(num))) << "coordinate " << c << " Q " << Q;
    }
  }
}

TEST_F(DmStdEvaluator, HessianAndDipoleDerivativesMatchCentralDifferences) {
  // Differences of the analytic gradient and dipole along a few
  // coordinates, with and without a field, for a definite and an
  // indefinite response matrix.
  struct Case {
    bool field;
    int Q;
    double ct;
  };
  const double field[3] = {0.02, -0.015, 0.01};
  const Case cases[] = {{false, 0, 0.1}, {true, 1, 0.1}, {false, 0, 10.0}};
  for (const Case& k : cases) {
    const double* F = k.field ? field : nullptr;
    r->ws[0] = k.ct;
    const Result a = eval(test::kDmWaterXyz, k.Q, F, true);
    for (int c : {0, 4, 8}) {
      auto moved = [&](double x) {
        double R[9];
        std::copy_n(test::kDmWaterXyz, 9, R);
        R[c] = x;
        return eval(R, k.Q, F);
      };
      for (int p = 0; p < 9; ++p) {
        const double num = test::central_difference([&](double x) { return moved(x).grad[p]; },
                                                    test::kDmWaterXyz[c], 1e-3);
        const int i = std::max(p, c), j = std::min(p, c);
        EXPECT_NEAR(a.hess[i * (i + 1) / 2 + j], num, 1e-6 * (1 + std::fabs(num)))
            << "ct " << k.ct << " H(" << p << ", " << c << ")";
      }
      for (int d = 0; d < 3; ++d) {
        const double num = test::central_difference([&](double x) { return moved(x).dipole[d]; },
                                                    test::kDmWaterXyz[c], 1e-3);
        EXPECT_NEAR(a.dx[3 * c + d], num, 1e-6 * (1 + std::fabs(num)))
            << "ct " << k.ct << " dmu_" << d << "/dX_" << c;
      }
    }
  }
}

// Ten waters (30 atoms) of the record, each typed on its own
// (dm_water_cluster). With every term of the record on, a scrambled atom
// order gives the same energy, dipole and populations, the permuted
// gradient and the permuted Hessian, and the gradient and a Hessian column
// agree with central differences.
TEST_F(DmStdEvaluator, TenWatersInvariantUnderAtomOrderAndMatchDifferences) {
  constexpr int n = 30, n3 = 3 * n;
  const test::DmCluster cluster = test::dm_water_cluster(n / 3);
  const std::vector<int>& Z = cluster.z;
  const std::vector<double>& R = cluster.xyz;
  struct Full {
    double E = 0;
    std::vector<double> g, H, pop;
    double dipole[3] = {};
  };
  auto eval_n = [&](const std::vector<int>& z, const std::vector<double>& x, bool second) {
    Full f;
    f.g.assign(n3, 0.0);
    f.pop.assign(n, 0.0);
    if (second) f.H.assign(static_cast<std::size_t>(n3) * (n3 + 1) / 2, 0.0);
    std::vector<double> dx(second ? 3 * n3 : 0);
    dm_energy({.energy = &f.E,
               .gradient = f.g.data(),
               .dipole = f.dipole,
               .hessian = second ? f.H.data() : nullptr,
               .dipole_deriv = second ? dx.data() : nullptr,
               .populations = f.pop.data(),
               .coordinates = x.data(),
               .atomic_numbers = z.data(),
               .params = r,
               .n_atoms = n});
    return f;
  };
  // Atom k of the scrambled molecule is atom order[k] of the original.
  std::vector<int> order(n), Zs(n);
  std::vector<double> Rs(n3);
  for (int k = 0; k < n; ++k) {
    order[k] = (7 * k + 4) % n;
    Zs[k] = Z[order[k]];
    std::copy_n(R.begin() + 3 * order[k], 3, Rs.begin() + 3 * k);
  }
  const Full a = eval_n(Z, R, true), b = eval_n(Zs, Rs, true);
  EXPECT_NEAR(b.E, a.E, 1e-11 * std::fabs(a.E));
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(b.dipole[c], a.dipole[c], 1e-10) << c;
  auto tri = [](int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; };
  double gdev = 0, hdev = 0, pdev = 0;
  for (int k = 0; k < n; ++k) {
    pdev = std::fmax(pdev, std::fabs(b.pop[k] - a.pop[order[k]]));
    for (int c = 0; c < 3; ++c) {
      gdev = std::fmax(gdev, std::fabs(b.g[3 * k + c] - a.g[3 * order[k] + c]));
      for (int l = 0; l < n; ++l)
        for (int d = 0; d < 3; ++d)
          hdev = std::fmax(hdev, std::fabs(b.H[tri(3 * k + c, 3 * l + d)] -
                                           a.H[tri(3 * order[k] + c, 3 * order[l] + d)]));
    }
  }
  EXPECT_LT(pdev, 1e-11);
  EXPECT_LT(gdev, 1e-10);
  EXPECT_LT(hdev, 1e-9);
  // An oxygen and a hydrogen of different molecules: the gradient and one
  // Hessian column against differences of the energy and the gradient.
  for (const int c : {3 * 12 + 1, 3 * 25 + 2}) {
    auto moved = [&](double x) {
      std::vector<double> Rm = R;
      Rm[c] = x;
      return eval_n(Z, Rm, false);
    };
    const double num = test::central_difference([&](double x) { return moved(x).E; }, R[c], 1e-3);
    EXPECT_NEAR(a.g[c], num, 1e-7 * (1 + std::fabs(num))) << c;
    for (int p = 0; p < n3; p += 7) {
      const double h =
          test::central_difference([&](double x) { return moved(x).g[p]; }, R[c], 1e-3);
      EXPECT_NEAR(a.H[tri(p, c)], h, 1e-6 * (1 + std::fabs(h))) << "H(" << p << ", " << c << ")";
    }
  }
}

TEST_F(DmStdEvaluator, DipoleAndFieldResponseAreFieldDerivatives) {
  const double F0[3] = {0.01, 0.02, -0.01};
  const Result a = eval(test::kDmWaterXyz, 0, F0);
  for (int d = 0; d < 3; ++d) {
    auto at = [&](double x) {
      double F[3] = {F0[0], F0[1], F0[2]};
      F[d] = x;
      return eval(test::kDmWaterXyz, 0, F);
    };
    // dE/dF = dipole; d dipole/dF = the second field derivative.
    const double dE = test::central_difference([&](double x) { return at(x).E; }, F0[d], 1e-3);
    EXPECT_NEAR(a.dipole[d], dE, 1e-8);
    for (int c = 0; c < 3; ++c) {
      const double num =
          test::central_difference([&](double x) { return at(x).dipole[c]; }, F0[d], 1e-3);
      const int p = c >= d ? c * (c + 1) / 2 + d : d * (d + 1) / 2 + c;
      EXPECT_NEAR(a.fresp[p], num, 1e-6) << c << d;
    }
  }
}

TEST_F(DmStdEvaluator, ExportsAgreeWithTheFieldResponse) {
  // In the model's own ranks (O 2, H 1) the exports are the charges and the
  // scaled multipoles; the exported response R, unscaled and contracted with
  // the field coupling P = [-r; D^T], gives the field response -P^T R P.
  const int ranks[3] = {2, 1, 1}, E = 3 + 8 + 3 + 3;
  std::vector<double> mp(E), resp(E * (E + 1) / 2);
  double fresp[6], pop[3];
  dm_energy({.field_response = fresp,
             .populations = pop,
             .multipoles = mp.data(),
             .response = resp.data(),
             .coordinates = test::kDmWaterXyz,
             .atomic_numbers = test::kDmWaterZ,
             .export_ranks = ranks,
             .params = r,
             .n_atoms = 3});
  // Caller positions: O charge, 3 + 5 components, H charge, 3, H charge, 3.
  const int charge_at[3] = {0, 9, 13};
  const double valence[3] = {6, 1, 1};
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(mp[charge_at[a]], pop[a] - valence[a], 1e-12);
  // P in the caller layout: -r_c at the charges, -sqrt(3) at the rank-1
  // components (order z, x, y) of every atom, unscaled.
  auto coupling = [&](int c) {
    std::vector<double> P(E, 0.0);
    for (int a = 0; a < 3; ++a) {
      P[charge_at[a]] = -test::kDmWaterXyz[3 * a + c];
      P[charge_at[a] + 1 + (c + 1) % 3] = -std::sqrt(3.0) / 3.0;
    }
    return P;
  };
  for (int c = 0; c < 3; ++c)
    for (int d = 0; d <= c; ++d) {
      const std::vector<double> Pc = coupling(c), Pd = coupling(d);
      double s = 0;
      for (int p = 0; p < E; ++p)
        for (int q = 0; q < E; ++q)
          s += Pc[p] * resp[p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p] * Pd[q];
      EXPECT_NEAR(fresp[c * (c + 1) / 2 + d], -s, 1e-10) << c << d;
    }
}

TEST_F(DmStdEvaluator, ChargesOnlyWhenNoAtomCarriesMultipoles) {
  // Ranks 0 everywhere: the response problem is the charge block alone and
  // the dipole is that of the charges.
  std::string text = test::kDmWaterRecord;
  using edit = std::pair<std::string, std::string>;
  for (const edit& e :
       {edit{"n 1 1 0 1 1 1\n", "n 1 1 0 1 0 1\n"}, edit{"n 8 6 1 4 2 1\n", "n 8 6 1 4 0 1\n"}})
    text.replace(text.find(e.first), e.first.size(), e.second);
  mem(r, 0, -1);
  std::FILE* f = test::text_file(text);
  test::capture_stdout([&] { r = dm_read_dmdata(f, rec::dmdata, 0); });
  std::fclose(f);
  ASSERT_NE(r, nullptr);
  const Result a = eval(test::kDmWaterXyz, 0, nullptr, true);
  for (int k = 0; k < 3; ++k) {
    double d = 0;
    for (int i = 0; i < 3; ++i) d -= (a.pop[i] - (i == 0 ? 6 : 1)) * test::kDmWaterXyz[3 * i + k];
    EXPECT_NEAR(a.dipole[k], d, 1e-12);
  }
  for (int c : {1, 5}) {
    auto moved = [&](double x) {
      double R[9];
      std::copy_n(test::kDmWaterXyz, 9, R);
      R[c] = x;
      return eval(R);
    };
    const double dE =
        test::central_difference([&](double x) { return moved(x).E; }, test::kDmWaterXyz[c], 1e-3);
    EXPECT_NEAR(a.grad[c], dE, 1e-7 * (1 + std::fabs(dE)));
    const double dG = test::central_difference([&](double x) { return moved(x).grad[c]; },
                                               test::kDmWaterXyz[c], 1e-3);
    EXPECT_NEAR(a.hess[c * (c + 1) / 2 + c], dG, 1e-6 * (1 + std::fabs(dG)));
  }
}

TEST_F(DmStdEvaluator, EveryOtherCodeIsTheStandardModel) {
  // Any other code, zero and positive ones included, is the standard model;
  // -1 changes only the populations to the negated integer start charges.
  r->me = 0;
  const Result std0 = eval(test::kDmWaterXyz, 1);
  for (int code : {5, -1}) {
    r->me = code;
    const Result other = eval(test::kDmWaterXyz, 1);
    EXPECT_DOUBLE_EQ(other.E, std0.E) << code;
    if (code == -1) {
      double sum = 0;
      for (double p : other.pop) {
        EXPECT_EQ(p, std::round(p));
        sum += p;
      }
      EXPECT_EQ(sum, 1.0); // one electron removed from the start charges
    }
  }
}

TEST_F(DmStdEvaluator, BadRecordsAndGeometriesStop) {
  struct Case {
    const char* what;
    const char* message;
  };
  const Case cases[] = {{"shift", "transfer shift"}, {"coincide", "coincide"},
                        {"electrons", "find no level"}};
  for (const Case& c : cases) {
    const test::ChildResult out = test::run_in_child([&] {
      double R[9];
      std::copy_n(test::kDmWaterXyz, 9, R);
      int Q = 0;
      if (std::string(c.what) == "shift") r->ws[1] = 0;
      if (std::string(c.what) == "coincide") std::copy_n(R, 3, R + 6);
      if (std::string(c.what) == "electrons") Q = -5; // 13 electrons, 12 levels
      eval(R, Q);
      std::printf("\n returned\n");
    });
    EXPECT_EQ(out.status, 1) << c.what << "\n" << out.out;
    EXPECT_NE(out.out.find(c.message), std::string::npos) << out.out;
    EXPECT_EQ(out.out.find("returned"), std::string::npos) << out.out;
  }
}

TEST(DmLevels, FillsTheLowestLevelsInAtomOrder) {
  struct Case {
    int Q;
    std::vector<double> e0;
    int unplaced;
  };
  // Two like atoms with one orbital (two levels) and one valence electron.
  const double lv[4] = {0.2, 0.5, 0.2, 0.5};
  const int lm[4] = {2, 1, 2, 1};
  const Case cases[] = {{0, {0, 0}, 0},     {1, {0, -1}, 0}, {2, {-1, -1}, 0},
                        {3, {-1, -1}, 0},   {-1, {1, 0}, 0}, {-2, {1, 1}, 0},
                        {-3, {1, 1}, 1}};
  for (const Case& c : cases) {
    double e0[2] = {9, 9};
    EXPECT_EQ(dm_fill_levels(e0, lv, lm, 2, c.Q), c.unplaced) << c.Q;
    EXPECT_EQ(e0[0], c.e0[0]) << c.Q;
    EXPECT_EQ(e0[1], c.e0[1]) << c.Q;
  }
  // A lower ladder fills first: atom 1 shifted down takes the extra electron.
  const double lv2[4] = {0.2, 0.5, 0.9, 0.5};
  double e0[2];
  dm_fill_levels(e0, lv2, lm, 2, -1);
  EXPECT_EQ(e0[0], 0);
  EXPECT_EQ(e0[1], 1);
  // One atom's ladder: offset 1, spacing 0.5, shift 0.2.
  double ladder[3];
  dm_level_ladder(ladder, 1, 3, 0.2, 0.5);
  EXPECT_DOUBLE_EQ(ladder[0], -0.7);
  EXPECT_DOUBLE_EQ(ladder[1], -0.2);
  EXPECT_DOUBLE_EQ(ladder[2], 0.3);
}

TEST_F(DmStdEvaluator, SwitchLaplacianRowsSumToZeroAndItsGradientMatches) {
  int tix[3] = {1, 0, 0};
  std::vector<double> A(6);
  dm_switch_laplacian(A.data(), test::kDmWaterXyz, tix, r, 3);
  for (int i = 0; i < 3; ++i) {
    double s = 0;
    for (int j = 0; j < 3; ++j) s += A[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i];
    EXPECT_NEAR(s, 0.0, 1e-15);
  }
  // The switch is 1/2 at the mean radius of the pair.
  const double Ra[3] = {0, 0, 0}, Rb[3] = {0, 0, 0.5 * (2.0 + 2.5)};
  double w;
  dm_pair_switch(&w, Ra, Rb, r->sa[0], r->sa[1], 0);
  EXPECT_DOUBLE_EQ(w, 0.5);
  const double phi[3] = {0.3, -0.2, 0.5}, s[3] = {-0.1, 0.4, 0.2};
  auto form = [&](const double* R) {
    std::vector<double> B(6);
    dm_switch_laplacian(B.data(), R, tix, r, 3);
    double f = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        f += phi[i] * B[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i] * s[j];
    return f;
  };
  double G[9] = {};
  dm_switch_laplacian_grad(G, phi, s, test::kDmWaterXyz, tix, r, 3);
  for (int c : {1, 5, 6}) {
    const double num = test::central_difference(
        [&](double x) {
          double R[9];
          std::copy_n(test::kDmWaterXyz, 9, R);
          R[c] = x;
          return form(R);
        },
        test::kDmWaterXyz[c], 1e-3);
    EXPECT_NEAR(G[c], num, 1e-9) << c;
  }
}

TEST_F(DmStdEvaluator, ZeroAmplitudePairTermsAddNothing) {
  int tix[3] = {1, 0, 0};
  const double cn[3] = {1.0, 0.6, 0.5};
  double E = 0, dEdcn[3] = {};
  dm_cn_pair_energy(&E, dEdcn, cn, test::kDmWaterXyz, tix, r, 3);
  EXPECT_NE(E, 0.0);
  for (int p = 0; p < 3; ++p) r->eb[p].v[0] = 0;
  E = 0;
  double d2[3] = {};
  dm_cn_pair_energy(&E, d2, cn, test::kDmWaterXyz, tix, r, 3);
  EXPECT_EQ(E, 0.0);
  EXPECT_EQ(d2[0], 0.0);
  EXPECT_EQ(d2[1], 0.0);
  EXPECT_EQ(d2[2], 0.0);
}

TEST(DmExports, CallerRanksAboveAndBelowTheModel) {
  // Internal ranks (2, 1, 0): 8 + 3 multipole components after 3 charges.
  const int L[3] = {2, 1, 0}, Lc[3] = {1, 2, 1};
  std::vector<int> index;
  std::vector<double> scale;
  dm_multipole_map(index, scale, Lc, L, 3);
  // Atom 0: charge, rank 1 (rank 2 dropped); atom 1: charge, rank 1,
  // rank 2 missing; atom 2: charge, rank 1 missing.
  const std::vector<int> ei = {0, 3, 4, 5, 1, 11, 12, 13, 0, 0, 0, 0, 0, 2, 0, 0, 0};
  const std::vector<double> es = {1, 3, 3, 3, 1, 3, 3, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(index, ei);
  EXPECT_EQ(scale, es);
  const double q[3] = {0.1, 0.2, 0.3};
  std::vector<double> m(11);
  std::iota(m.begin(), m.end(), 1.0);
  std::vector<double> out(17);
  dm_export_multipoles(out.data(), q, m.data(), Lc, L, 3);
  EXPECT_DOUBLE_EQ(out[1], 3.0 * m[0]);
  EXPECT_DOUBLE_EQ(out[5], 3.0 * m[8]);
  EXPECT_DOUBLE_EQ(out[13], 0.3);
  EXPECT_EQ(out[9], 0.0);
}

} // namespace
}  // namespace dm_evaluator_test
} // namespace talvero

namespace talvero {
namespace dm_evaluator_test {
namespace {

// The negative-mode check over coordinates and field: the analytic
// gradient, dipole, Hessian, dipole derivatives and field response of the
// standard evaluator agree with its differences (step 2^-10) to the size of
// the step squared; a code without an energy is refused.
TEST_F(DmStdEvaluator, DerivativeCheckAgreesAndRefusesCodesWithoutEnergy) {
  const double F[3] = {0.01, -0.02, 0.015};
  dm_derivative_deviation dev;
  const std::string text = test::capture_stdout([&] {
    dev = dm_check_model_derivatives(F, test::kDmWaterXyz, test::kDmWaterZ, r, 0, 3);
  });
  EXPECT_LT(dev.gmax, 1e-6) << text;
  EXPECT_LT(dev.hmax, 1e-6) << text;
  EXPECT_GT(dev.hmax, 0.0); // the differences are not copies
  EXPECT_NE(text.find("\nE="), std::string::npos);
  EXPECT_NE(text.find("gmax="), std::string::npos);
  EXPECT_NE(text.find("hmax="), std::string::npos);
  r->me = -32;
  const test::ChildResult out = test::run_in_child(
      [&] { dm_check_model_derivatives(F, test::kDmWaterXyz, test::kDmWaterZ, r, 0, 3); });
  EXPECT_EQ(out.status, 1);
  EXPECT_NE(out.out.find("has no energy to check"), std::string::npos) << out.out;
}

} // namespace
}  // namespace dm_evaluator_test
} // namespace talvero
