// Fit-basis parameter derivatives of the metric sum sum_PQ M_PQ (P|Q) and of
// the three-centre sum sum_(a>=b),P D(ab,P) (ab|P), against central finite
// differences of the integrals themselves in every exponent and every
// nonzero contraction coefficient, for a table of fit shell sets.
#include "integrals/coulomb_fit/fit_param_gradient.hpp"

#include "integrals/coulomb_fit/coulomb3c_incore.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"

#include "fit_projection_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace talvero::test {
namespace fit_param_gradient_test {
namespace {

using i64 = std::int64_t;

struct FitCase {
  std::string name;
  std::vector<ShellSpec> shells; // the fit set of both atoms
};

// Each shell is an angular momentum followed by its {exponent, coefficient} pairs.
std::vector<FitCase> fit_cases() {
  return {
      {"s", {{0, {{2.0, 0.7}, {0.5, 0.4}}}, {0, {{0.9, 1.0}}}}},
      {"p", {{1, {{1.5, 0.6}, {0.4, 0.8}}}, {0, {{0.8, 1.0}}}}},
      {"d", {{2, {{1.2, 0.5}, {0.5, 0.9}}}, {1, {{0.7, 1.0}}}}},
      // One exponent shared by an s, a p and a d shell.
      {"shared", {{0, {{3.0, 0.4}, {0.7, 0.9}}}, {1, {{0.7, 1.0}}}, {2, {{0.7, 0.6}, {1.9, 0.3}}}}},
  };
}

// V and M hold the lower triangle row by row, and off-diagonal entries count twice, so the result
// is the sum over the full symmetric matrix. For n = 2 it is M[0]V[0] + 2 M[1]V[1] + M[2]V[2].
double metric_sum(const basis_rec* fit, const std::vector<double>& M) {
  const int n = fit->nf;
  std::vector<double> V(static_cast<std::size_t>(n) * (n + 1) / 2);
  int2e_aux_coulomb_metric(V.data(), fit, 0, 0.0);
  double s = 0.0;
  for (int P = 0; P < n; ++P)
    for (int Q = 0; Q <= P; ++Q) {
      const i64 k = i64{P} * (P + 1) / 2 + Q;
      s += (P == Q ? 1.0 : 2.0) * M[k] * V[k];
    }
  return s;
}

// Unlike in the metric sum there is no factor 2: a pair a > b enters once. T takes its size from
// D, so D must hold one entry per packed orbital pair and fit function.
double three_centre_sum(const basis_rec* orbital, const basis_rec* fit,
                        const std::vector<double>& D) {
  std::vector<double> T(D.size());
  int2e_coulomb3c_full_incore(orbital, fit, T.data(), 1e-16);
  double s = 0.0;
  for (std::size_t k = 0; k < D.size(); ++k) s += D[k] * T[k];
  return s;
}

// Every exponent and every nonzero coefficient of the fit basis: the
// parameter and its slot in gE or gC.
struct Param {
  // Points into the shell set itself, so a write through it changes the integrals of the next
  // evaluation.
  double* value;
  double* slot;
  const char* kind;
};

std::vector<Param> all_params(basis_rec* fit, double* gE, double* gC) {
  std::vector<Param> out;
  i64 oe = 0, oc = 0;
  for (int k = 0; k < fit->natom; ++k) {
    shell_set_rec* set = fit->sets[k];
    for (int e = 0; e < set->ne; ++e) out.push_back({set->exponent + e, gE + oe + e, "exponent"});
    for (int e = 0; e < set->ne; ++e)
      for (int s = 0; s < set->ns; ++s) {
        // Coefficients are stored by exponent first: with ns = 3, e = 1 and s = 2 the index is 5.
        const i64 at = i64{e} * set->ns + s;
        // A zero coefficient has to be skipped because the difference step is proportional to the
        // parameter: h would be 0 and the quotient 0/0.
        if (set->c1[at] != 0.0) out.push_back({set->c1 + at, gC + oc + at, "coefficient"});
      }
    // The offsets advance by the full set size, skipped zero coefficients included, so the next
    // atom's slots stay aligned with gE and gC.
    oe += set->ne;
    oc += i64{set->ne} * set->ns;
  }
  return out;
}

void check_against_differences(const std::vector<Param>& params, double offset,
                               const std::function<double()>& f, const std::string& what) {
  for (const Param& p : params) {
    // The step is relative, so small and large parameters are shifted by the same fraction: x =
    // 0.5 gives h = 1e-5.
    const double x = *p.value, h = 2e-5 * std::fabs(x);
    *p.value = x + h;
    const double up = f();
    *p.value = x - h;
    const double down = f();
    *p.value = x;
    // The parameter is back at its exact old value by now, so the next one is varied in an
    // unchanged basis.
    const double fd = (up - down) / (2 * h);
    // The bound is absolute for small derivatives and relative for large ones; fd = 100 allows
    // about 1e-5.
    EXPECT_NEAR(*p.slot - offset, fd, 1e-7 * (1.0 + std::fabs(fd))) << what << " " << p.kind;
  }
}

TEST(FitParamGradient, MetricAndThreeCentreSumsMatchFiniteDifferences) {
  init_runtime(64, 64);
  for (const FitCase& c : fit_cases()) {
    // The shell list is passed twice to make a separate set for each atom, so that a parameter can
    // be varied on one atom alone.
    const FitSystem sys({0.0, 0.0, 0.0, 0.4, -0.3, 1.5}, {0, 1}, orbital_elements(),
                        {c.shells, c.shells});
    const int M = sys.nfit();
    i64 ne = 0, nc = 0;
    for (int k = 0; k < sys.fit->natom; ++k) {
      ne += sys.fit->sets[k]->ne;
      nc += i64{sys.fit->sets[k]->ne} * sys.fit->sets[k]->ns;
    }
    // Both routines add into what is there.
    const double offset = 0.25;
    std::vector<double> gE(ne, offset), gC(nc, offset);
    const std::vector<double> W = random_packed(static_cast<std::size_t>(M) * (M + 1) / 2, 1, 7);
    int2e_fitbasis_grad_2c(sys.fit, W.data(), gE.data(), gC.data());
    check_against_differences(all_params(sys.fit, gE.data(), gC.data()), offset,
                              [&] { return metric_sum(sys.fit, W); }, c.name + " metric");

    // Without the refill the metric derivatives would still be in the arrays and the subtraction
    // of offset would no longer isolate the three-centre part.
    std::fill(gE.begin(), gE.end(), offset);
    std::fill(gC.begin(), gC.end(), offset);
    const std::vector<double> D = random_vector(sys.packed() * M, 11);
    // The threshold equals the one in three_centre_sum, so derivative and differences are screened
    // at the same level.
    int2e_fitbasis_grad_3c(sys.orbital, sys.fit, D.data(), gE.data(), gC.data(), 1e-16);
    check_against_differences(all_params(sys.fit, gE.data(), gC.data()), offset,
                              [&] { return three_centre_sum(sys.orbital, sys.fit, D); },
                              c.name + " three-centre");
  }
}

// The arrays start at nonzero values and are compared exactly, so clearing them would be noticed
// as well as adding to them.
TEST(FitParamGradient, ZeroWeightsLeaveTheArrays) {
  init_runtime(64, 64);
  const FitSystem sys({0.0, 0.0, 0.0}, {0}, {orbital_elements()[0]}, {fit_elements()[0]});
  const int M = sys.nfit();
  const i64 ne = sys.fit->sets[0]->ne, nc = ne * sys.fit->sets[0]->ns;
  std::vector<double> gE(ne, 0.5), gC(nc, -0.5);
  const std::vector<double> W(static_cast<std::size_t>(M) * (M + 1) / 2, 0.0);
  const std::vector<double> D(sys.packed() * M, 0.0);
  int2e_fitbasis_grad_2c(sys.fit, W.data(), gE.data(), gC.data());
  int2e_fitbasis_grad_3c(sys.orbital, sys.fit, D.data(), gE.data(), gC.data(), 1e-16);
  for (double x : gE) EXPECT_EQ(x, 0.5);
  for (double x : gC) EXPECT_EQ(x, -0.5);
}

} // namespace
}  // namespace fit_param_gradient_test
} // namespace talvero::test
