// Derivatives of the fitted block model density: the response dD/dM along
// perturbations G and the adjoint gradient of Tr(D S) by M and the trace
// targets, both against central differences of refitted dense densities
// (the fit re-solved at every displaced input), their transpose identity
// <S, dD/dM[G]> = <GM, G>, the zero block traces of the response with
// per-block targets, and S = 0.
#include "analysis/mbf_fock/oos_fit_density.hpp"

#include "analysis/mbf_fock/oos_rotation_solver.hpp"

#include "block_fit_reference.hpp"
#include "dense_reference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace oos_fit_density_test {

using dvec = std::vector<double>;
using test::BlockFitProblem;
using test::dense_at;

constexpr double kTightTol = 1e-12;

class OosFitDensity : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

// Fits p (from its current parameters) to its input and targets; returns
// the solver's result. jac_mode < 0 selects the serial twin.
// The analytic mode needs targets: the total-target fit of mode 0 (residual
// in the block eigenbases) is the serial twin's.
int refit(BlockFitProblem& p, bool targets, int jac_mode) {
  const double* t = targets ? p.m.c.data() : nullptr;
  if (jac_mode < 0 || (jac_mode == 0 && !targets))
    return oos_newton_rotation_solve_serial(p.R.data(), p.e.data(), p.m.F.data(), t,
                                            p.m.offs.data(), p.m.nblk, p.m.a, 0.0, kTightTol, 1024,
                                            -1);
  return oos_newton_rotation_solve(p.R.data(), p.e.data(), p.m.F.data(), t, p.m.offs.data(),
                                   p.m.nblk, p.m.a, 0.0, kTightTol, jac_mode, 1024, -1);
}

BlockFitProblem fitted_problem(bool targets, int jac_mode) {
  BlockFitProblem p = test::block_fit_problem({2, 1, 3}, 3, 11);
  EXPECT_EQ(refit(p, targets, jac_mode), 0);
  return p;
}

// Dense density of p refitted after the change `displace` of its inputs.
template <class Displace>
dvec refitted_density(BlockFitProblem p, bool targets, int jac_mode, Displace displace) {
  displace(p);
  EXPECT_EQ(refit(p, targets, jac_mode), 0);
  return test::block_model_density(p.m, p.R, p.e, !targets);
}

// Full-matrix sum of the elementwise products of a dense and a packed matrix.
double full_dot(const dvec& A, const dvec& Bp, int N) {
  const dvec B = test::packed_to_dense(Bp, N);
  double s = 0.0;
  for (std::size_t k = 0; k < A.size(); ++k) s += A[k] * B[k];
  return s;
}

struct ResponseCase {
  bool targets;
  int jac_mode;
};
const ResponseCase kResponseCases[] = {{true, 0}, {true, 1}, {false, 1}, {false, 0}};

// X = dD/dM[G] for a random G against (D(M + hG) - D(M - hG)) / 2h of
// refitted densities, with traceless diagonal blocks for per-block targets.
// G = M gives X = 0: the fit of sM is (R, s e) with the same density.
TEST_F(OosFitDensity, ResponseMatchesDifferencesOfRefits) {
  for (const ResponseCase& c : kResponseCases) {
    SCOPED_TRACE(10 * c.targets + c.jac_mode);
    BlockFitProblem p = fitted_problem(c.targets, c.jac_mode);
    const int N = p.m.N;
    const std::size_t NN = p.m.F.size();
    dvec G = test::random_symmetric(N, 41);
    G.insert(G.end(), p.m.F.begin(), p.m.F.end());
    dvec X(2 * NN);
    const double* t = c.targets ? p.m.c.data() : nullptr;
    oos_fit_density_response(X.data(), p.R.data(), p.e.data(), G.data(), p.m.F.data(), t, p.m.a,
                             p.m.offs.data(), p.m.nblk, 2, c.jac_mode);
    const double h = 1e-4;
    for (int k = 0; k < 2; ++k) {
      auto along = [&](double s) {
        return [&, s](BlockFitProblem& q) {
          for (std::size_t i = 0; i < NN; ++i) q.m.F[i] += s * G[k * NN + i];
        };
      };
      const dvec Dp = refitted_density(p, c.targets, c.jac_mode, along(h));
      const dvec Dm = refitted_density(p, c.targets, c.jac_mode, along(-h));
      const dvec Xk = test::packed_to_dense(dvec(X.begin() + k * NN, X.begin() + (k + 1) * NN), N);
      double err = 0.0, scale = 0.0;
      for (std::size_t i = 0; i < Xk.size(); ++i) {
        err = std::max(err, std::fabs(Xk[i] - (Dp[i] - Dm[i]) / (2 * h)));
        scale = std::max(scale, std::fabs(Xk[i]));
      }
      if (k == 0) {
        EXPECT_GT(scale, 1e-3);
        EXPECT_LT(err, 1e-6 * (1 + scale));
      } else {
        EXPECT_LT(scale, 1e-10);
        EXPECT_LT(err, 1e-6);
      }
      if (c.targets)
        for (int b = 0; b < p.m.nblk; ++b) {
          double tr = 0.0;
          for (int i = p.m.offs[b]; i < p.m.offs[b + 1]; ++i) tr += Xk[dense_at(i, i, N)];
          EXPECT_NEAR(tr, 0.0, 1e-12);
        }
    }
  }
}

// GM and gt against central differences of L = Tr(D S) over refits of the
// serial twin: every target, and packed entries of M on and off the
// diagonal, inside a block and between blocks (an off-diagonal packed entry
// moves two elements, so its difference is 2 GM).
TEST_F(OosFitDensity, AdjointMatchesDifferencesOfRefits) {
  BlockFitProblem p = fitted_problem(true, -1);
  const int N = p.m.N;
  const dvec S = test::random_symmetric(N, 43);
  const dvec Sd = test::packed_to_dense(S, N);
  dvec GM(S.size()), gt(p.m.nblk);
  oos_fit_density_dot_adjoint(GM.data(), gt.data(), p.R.data(), p.e.data(), S.data(),
                              p.m.F.data(), p.m.c.data(), p.m.offs.data(), p.m.nblk);
  const double h = 1e-4;
  auto L_of = [&](const dvec& D) {
    double s = 0.0;
    for (std::size_t i = 0; i < D.size(); ++i) s += D[i] * Sd[i];
    return s;
  };
  for (int b = 0; b < p.m.nblk; ++b) {
    auto shift = [&](double s) { return [b, s](BlockFitProblem& q) { q.m.c[b] += s; }; };
    const double fd = (L_of(refitted_density(p, true, -1, shift(h))) -
                       L_of(refitted_density(p, true, -1, shift(-h)))) /
                      (2 * h);
    EXPECT_NEAR(gt[b], fd, 1e-6 * (1 + std::fabs(fd))) << "target " << b;
  }
  const int entries[][2] = {{0, 0}, {1, 0}, {4, 4}, {5, 3}, {3, 1}, {5, 0}};
  for (const auto& rc : entries) {
    const std::size_t q = test::packed_at(rc[0], rc[1]);
    auto shift = [&](double s) { return [q, s](BlockFitProblem& m) { m.m.F[q] += s; }; };
    const double fd = (L_of(refitted_density(p, true, -1, shift(h))) -
                       L_of(refitted_density(p, true, -1, shift(-h)))) /
                      (2 * h);
    const double an = (rc[0] == rc[1] ? 1.0 : 2.0) * GM[q];
    EXPECT_NEAR(an, fd, 1e-6 * (1 + std::fabs(fd))) << rc[0] << "," << rc[1];
  }
}

// The response and the adjoint are transposes: <S, dD/dM[G]> = <GM, G> over
// the full matrices, with the same analytic Jacobian; S = 0 gives zeros.
TEST_F(OosFitDensity, AdjointIsTheTransposeOfTheResponse) {
  BlockFitProblem p = fitted_problem(true, -1);
  const int N = p.m.N;
  const dvec S = test::random_symmetric(N, 45), G = test::random_symmetric(N, 47);
  dvec X(S.size()), GM(S.size()), gt(p.m.nblk);
  oos_fit_density_response(X.data(), p.R.data(), p.e.data(), G.data(), p.m.F.data(),
                           p.m.c.data(), p.m.a, p.m.offs.data(), p.m.nblk, 1, 0);
  oos_fit_density_dot_adjoint(GM.data(), gt.data(), p.R.data(), p.e.data(), S.data(),
                              p.m.F.data(), p.m.c.data(), p.m.offs.data(), p.m.nblk);
  const double lhs = full_dot(test::packed_to_dense(S, N), X, N);
  const double rhs = full_dot(test::packed_to_dense(GM, N), G, N);
  EXPECT_NEAR(lhs, rhs, 1e-10 * (1 + std::fabs(lhs)));

  const dvec zero(S.size(), 0.0);
  oos_fit_density_dot_adjoint(GM.data(), gt.data(), p.R.data(), p.e.data(), zero.data(),
                              p.m.F.data(), p.m.c.data(), p.m.offs.data(), p.m.nblk);
  for (double x : GM) EXPECT_EQ(x, 0.0);
  for (double x : gt) EXPECT_EQ(x, 0.0);
}

// The adjoint needs per-block targets.
TEST_F(OosFitDensity, AdjointWithoutTargetsStops) {
  BlockFitProblem p = test::block_fit_problem({2, 1, 3}, 3, 11);
  const dvec S(p.m.F.size(), 0.0);
  dvec GM(S.size()), gt(p.m.nblk);
  const test::ChildResult r = test::run_in_child([&] {
    oos_fit_density_dot_adjoint(GM.data(), gt.data(), p.R.data(), p.e.data(), S.data(),
                                p.m.F.data(), nullptr, p.m.offs.data(), p.m.nblk);
  });
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("needs per-block trace targets"), std::string::npos) << r.out;
}

} // namespace oos_fit_density_test
} // namespace talvero
