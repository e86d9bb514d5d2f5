// Denominator energy model: every energy term against a dense reference
// built in the test from the model density, the McWeeny closed form with
// unit factors, the printed term lines per level and print level, the
// gradient and the Hessian-vector product against central differences with
// the denominators re-solved (Richardson-extrapolated; the plain error
// falling by 4 when the step halves), the trace term, and the status of an
// unfinished denominator solve.
#include "analysis/mbf_density/den_energy_model.hpp"

#include "analysis/mbf_fock/mbfx_denominator_blocks.hpp"
#include "den_energy_cases.hpp"
#include "finite_difference.hpp"
#include "packed_matrix.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace talvero {
namespace den_energy_model_test {

using dvec = std::vector<double>;
using test::DenEnergyCase;
using test::max_abs_difference;
using test::pk;

// Compares oos_denominator_energy with the same quantities worked out a second way. evaluate runs
// the routine on a copy of the start denominators and hands back everything it wrote, printed text
// included. dense_terms then rebuilds the terms from the denominators that run ended with, so both
// sides describe the same solution. The derivative tests shift F along c.S, re-solve from the
// converged denominators, and hold the slopes against the gradient or the Hessian-vector product.
// Symmetric matrices are kept packed, and are unpacked only for the dense products.
class DenEnergyModel : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(8, 1); }
};

// One default set serves both evaluate and dense_terms, so {} on both sides of a comparison means
// equal weights. wQ scales the Q term, wq the squared trace term, and wa the distance of the
// denominators from 0.5.
struct Weights {
  double wQ = 0.7, wq = 0.3, wa = 0.2;
};

// rc starts at -1, which none of the tests expects, so a status that was never set cannot pass for
// 0 or 1. e holds the denominators as the solve left them.
struct Evaluation {
  int rc = -1;
  double E = 0.0;
  dvec G, D, e;
  std::string out;
};

// The tolerance is tight because the derivative tests divide differences of two results by 2h:
// with h = 0.001 an error left by the solve grows 500 times.
Evaluation evaluate(const DenEnergyCase& c, const dvec& F, const dvec& e0, int level, int ctype,
                    Weights w = {}, int print = 0, double tol = 1e-14, int maxit = 400) {
  Evaluation ev;
  ev.G.assign(c.packed(), 0.0);
  ev.D.assign(c.packed(), 0.0);
  ev.e = e0;
  ev.out = test::capture_stdout([&] {
    ev.rc = oos_denominator_energy(ev.D.data(), &ev.E, ev.G.data(), F.data(), c.H.data(),
                                   ev.e.data(), c.N, w.wQ, w.wq, w.wa, tol, c.v(), c.u(),
                                   c.offs.data(), c.count, ctype, level, maxit, print);
  });
  return ev;
}

// Dense n x n matrices, column-major.
dvec mult(const dvec& A, const dvec& B, int n) {
  dvec C(A.size(), 0.0);
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < n; ++i) C[i + n * j] += A[i + n * k] * B[k + n * j];
  return C;
}
dvec combine(const dvec& A, double a, const dvec& B, double b) {
  dvec C(A.size());
  for (std::size_t k = 0; k < C.size(); ++k) C[k] = a * A[k] + b * B[k];
  return C;
}
double frobenius(const dvec& A, const dvec& B) {
  double s = 0.0;
  for (std::size_t k = 0; k < A.size(); ++k) s += A[k] * B[k];
  return s;
}
// Keeps the lower triangle row by row, (0,0), (1,0), (1,1), (2,0) and so on, the order of the
// packed arrays it is compared with. The upper triangle is dropped, so A has to be symmetric.
dvec pack(const dvec& A, int n) {
  dvec p;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) p.push_back(A[i + n * j]);
  return p;
}

// The block-pair factor of the functions k and l (1 with no factors).
double pair_factor(const DenEnergyCase& c, const dvec& f, int k, int l, bool given) {
  if (!given) return 1.0;
  // Needs x below the last offset, or the search runs off the end. With offsets 0, 4, 5, 6 the
  // function 4 passes the test 4 <= 4 once and lands in block 1.
  auto block = [&](int x) {
    int b = 0;
    while (c.offs[b + 1] <= x) ++b;
    return b;
  };
  // Each unordered pair of blocks has one stored factor, so the larger index must come first:
  // blocks 1 and 2 give 2 * 3 / 2 + 1 = 4 in either order.
  const int a = std::max(block(k), block(l)), b = std::min(block(k), block(l));
  return f[a * (a + 1) / 2 + b];
}
// An element-by-element product, not a matrix product. Without factors it returns A unchanged and
// f is not read.
dvec scaled(const DenEnergyCase& c, const dvec& f, const dvec& A, bool given) {
  dvec B = A;
  for (int l = 0; l < c.n; ++l)
    for (int k = 0; k < c.n; ++k) B[k + c.n * l] *= pair_factor(c, f, k, l, given);
  return B;
}

// The energy terms from their definitions for the denominators e.
struct Terms {
  double E0, EQ, E3, Ea, Ez, Eq;
  dvec D, M;
};
Terms dense_terms(const DenEnergyCase& c, const dvec& F, const dvec& e, int level, Weights w) {
  const int n = c.n;
  // X comes from the library's own block routine at the given denominators, so what this reference
  // tests is the assembly of the terms from X, not X itself.
  dvec Xp(c.packed());
  mbfx_block_denominator_fixed_trace(Xp.data(), F.data(), e.data(), c.v(), c.u(), c.offs.data(),
                                     c.N, c.count, 1);
  const dvec X = test::unpack(Xp, n), H = test::unpack(c.H, n);
  Terms t{};
  t.D = scaled(c, c.V, X, c.factors);
  const dvec Q = combine(mult(t.D, t.D, n), 1.0, t.D, -1.0);
  // Odd levels put the block factors on Q a second time, even levels use it plain. This is the
  // whole difference between levels 1 and 2, and between 3 and 4.
  const dvec Qt = level % 2 != 0 ? scaled(c, c.V, Q, c.factors) : Q;
  // M vanishes with Q, that is when D is idempotent. D - M is the corrected density, which is why
  // E3 enters as -Tr(H M): E0 + E3 is then Tr(H (D - M)).
  t.M = combine(combine(mult(Qt, t.D, n), 1.0, mult(t.D, Qt, n), 1.0), 1.0, Qt, -1.0);
  t.E0 = frobenius(H, t.D);
  t.EQ = level >= 1 ? w.wQ * frobenius(Q, Qt) : 0.0;
  t.E3 = level >= 3 ? -frobenius(H, t.M) : 0.0;
  t.Ea = 0.0;
  for (double x : e) t.Ea += w.wa * (x - 0.5) * (x - 0.5);
  t.Ez = c.factors ? 0.5 * frobenius(X, scaled(c, c.U, X, true)) : 0.0;
  // The term measures how far Tr F is from -N and is zero when the two cancel.
  double tr = c.N;
  for (int k = 0; k < n; ++k) tr += F[pk(k, k)];
  t.Eq = w.wq / n * tr * tr;
  return t;
}

// The printed value after label, and the position of the label (npos when
// missing).
double printed(const std::string& out, const std::string& label, std::size_t* at = nullptr) {
  const std::size_t p = out.find(label);
  if (at) *at = p;
  // A missing label gives NAN, which fails any EXPECT_NEAR instead of passing as a number.
  return p == std::string::npos ? NAN : std::strtod(out.c_str() + p + label.size(), nullptr);
}

dvec moved(const dvec& x, const dvec& d, double t) {
  dvec y = x;
  for (std::size_t k = 0; k < y.size(); ++k) y[k] += t * d[k];
  return y;
}
// An off-diagonal packed element stands for two matrix entries and counts twice, so the sum equals
// Tr(A B). For a gradient and a direction S this is the slope along S.
double packed_dot(const dvec& A, const dvec& B, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) s += (i == j ? 1.0 : 2.0) * A[pk(i, j)] * B[pk(i, j)];
  return s;
}
dvec slope(const std::function<dvec(double)>& f, double h) {
  const dvec p = f(h), m = f(-h);
  dvec d(p.size());
  for (std::size_t k = 0; k < d.size(); ++k) d[k] = (p[k] - m[k]) / (2 * h);
  return d;
}
// The error of slope goes as h squared, and combining steps h and h / 2 cancels that leading part.
// The coarse slope is passed first.
dvec extrapolated_slope(const std::function<dvec(double)>& f, double h) {
  const dvec d1 = slope(f, h), d2 = slope(f, h / 2);
  dvec d(d1.size());
  for (std::size_t k = 0; k < d.size(); ++k) d[k] = test::richardson(d1[k], d2[k]);
  return d;
}

TEST_F(DenEnergyModel, TermsMatchTheirDefinitionsAndPrintInOrder) {
  const DenEnergyCase c = test::den_energy_general_case();
  const char* labels[] = {"E0=", "EQ=", "E3=", "Ea=", "Ez=", "Eq="};
  for (int level = 0; level <= 4; ++level) {
    const Evaluation ev = evaluate(c, c.F, c.e0, level, 1, {}, 1);
    ASSERT_EQ(ev.rc, 0);
    const Terms t = dense_terms(c, c.F, ev.e, level, {});
    const double values[] = {t.E0, t.EQ, t.E3, t.Ea, t.Ez, t.Eq};
    const bool present[] = {true, level >= 1, level >= 3, true, true, true};
    std::size_t last = 0;
    double sum = 0.0;
    for (int k = 0; k < 6; ++k) {
      std::size_t at;
      const double v = printed(ev.out, labels[k], &at);
      ASSERT_EQ(at != std::string::npos, present[k]) << labels[k] << " level " << level;
      if (!present[k]) continue;
      // Adding 1 lets the first label sit at position 0 while later ones must come strictly after:
      // at = 0 gives 1 > 0, and a second label at 0 would fail 1 > 1.
      EXPECT_GT(at + 1, last) << labels[k];
      last = at + 1;
      // The printed number carries only the digits of its format, hence 1e-8 here against 1e-12
      // for the returned energy below.
      EXPECT_NEAR(v, values[k], 1e-8) << labels[k] << " level " << level;
      sum += values[k];
    }
    EXPECT_NEAR(ev.E, sum, 1e-12) << "level " << level;
    // From level 3 on the routine returns the corrected density D - M, below that D itself.
    EXPECT_LT(max_abs_difference(ev.D, pack(level >= 3 ? combine(t.D, 1.0, t.M, -1.0) : t.D, c.n)),
              1e-13);
    EXPECT_EQ(ev.out.find("Q:"), std::string::npos);
  }
  // Level 1 and 2 differ only by the factors in the Q term.
  const Evaluation l1 = evaluate(c, c.F, c.e0, 1, 1, {}), l2 = evaluate(c, c.F, c.e0, 2, 1, {});
  const Terms t1 = dense_terms(c, c.F, l1.e, 1, {}), t2 = dense_terms(c, c.F, l2.e, 2, {});
  EXPECT_NEAR(l1.E - t1.EQ, l2.E - t2.EQ, 1e-12);
  // Without a visible gap between the two Q terms the comparison above would hold even if the
  // factors had no effect.
  EXPECT_GT(std::fabs(t1.EQ - t2.EQ), 1e-6);
}

TEST_F(DenEnergyModel, PrintLevelsSelectTheLines) {
  const DenEnergyCase c = test::den_energy_general_case();
  EXPECT_EQ(evaluate(c, c.F, c.e0, 3, 1, {}, 0).out, "");
  const std::string out2 = evaluate(c, c.F, c.e0, 3, 1, {}, 2).out;
  const std::size_t q = out2.find("Q:\n"), eq = out2.find("EQ=");
  EXPECT_NE(q, std::string::npos);
  // A missing "E0=" gives npos, the largest value, so this fails for absence as well as for wrong
  // order.
  EXPECT_LT(out2.find("E0="), q);
  EXPECT_LT(q, eq);
  EXPECT_EQ(evaluate(c, c.F, c.e0, 0, 1, {}, 2).out.find("Q:"), std::string::npos);
}

TEST_F(DenEnergyModel, UnitFactorsGiveTheMcWeenyPurifiedEnergy) {
  // The first pass runs with factors switched off, the second with factors that change nothing: V
  // all 1 and U all 0. Both must reach the same closed form.
  for (const bool explicit_ones : {false, true}) {
    DenEnergyCase c = test::den_energy_general_case(explicit_ones);
    if (explicit_ones) {
      c.V.assign(c.V.size(), 1.0);
      c.U.assign(c.U.size(), 0.0);
    }
    // Zero weights remove EQ, Ea and Eq, and Ez is zero in both passes, so the level 3 energy is
    // just the trace of H with the purified density.
    const Weights none{0.0, 0.0, 0.0};
    const Evaluation l0 = evaluate(c, c.F, c.e0, 0, 2, none);
    const Evaluation l3 = evaluate(c, c.F, l0.e, 3, 2, none);
    const int n = c.n;
    const dvec D = test::unpack(l0.D, n), H = test::unpack(c.H, n);
    const dvec D2 = mult(D, D, n);
    // With unit factors D - M becomes 3 D^2 - 2 D^3. For an eigenvalue 0.9: Q = -0.09, M = -0.162
    // + 0.09 = -0.072, so D - M = 0.972, and 2.43 - 1.458 gives the same.
    const dvec P = combine(D2, 3.0, mult(D2, D, n), -2.0);
    EXPECT_NEAR(l3.E, frobenius(H, P), 1e-12);
    EXPECT_LT(max_abs_difference(l3.D, pack(P, n)), 1e-13);
    EXPECT_GT(std::fabs(l3.E - l0.E), 1e-4); // D itself is not idempotent
  }
}

TEST_F(DenEnergyModel, GradientMatchesDifferencesOfTheEnergy) {
  struct Case {
    int level, ctype;
    bool factors;
  };
  for (const Case k : {Case{0, 1, true}, Case{1, 2, true}, Case{2, 1, false}, Case{3, 1, true},
                       Case{3, 0, true}, Case{4, 3, false}}) {
    const DenEnergyCase c = test::den_energy_general_case(k.factors);
    const Evaluation ev = evaluate(c, c.F, c.e0, k.level, k.ctype);
    auto E = [&](double t) {
      return dvec{evaluate(c, moved(c.F, c.S, t), ev.e, k.level, k.ctype).E};
    };
    const double exact = packed_dot(ev.G, c.S, c.n);
    EXPECT_NEAR(extrapolated_slope(E, 0.002)[0], exact, 1e-9 * (1 + std::fabs(exact)))
        << "level " << k.level << " constraint type " << k.ctype;
    if (k.level == 3 && k.ctype == 1) {
      // An error C h^2 falls from 16e-6 C to 4e-6 C, a ratio of 4. A wrong gradient would add a
      // constant to both errors and pull the ratio towards 1.
      const double r =
          std::fabs(slope(E, 0.004)[0] - exact) / std::fabs(slope(E, 0.002)[0] - exact);
      EXPECT_NEAR(r, 4.0, 0.3);
    }
  }
}

TEST_F(DenEnergyModel, TraceTermAddsToTheDiagonalOnly) {
  const DenEnergyCase c = test::den_energy_general_case();
  const Evaluation with = evaluate(c, c.F, c.e0, 3, 1, {0.7, 0.3, 0.2});
  const Evaluation without = evaluate(c, c.F, c.e0, 3, 1, {0.7, 0.0, 0.2});
  double t = c.N;
  for (int k = 0; k < c.n; ++k) t += c.F[pk(k, k)];
  // The term is wq / n * t^2 with t = N + Tr F, so its derivative is 2 wq / n * t on the diagonal
  // and zero elsewhere. Everything else is equal in the two runs and cancels.
  for (int i = 0; i < c.n; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_NEAR(with.G[pk(i, j)] - without.G[pk(i, j)], i == j ? 2.0 * 0.3 / c.n * t : 0.0,
                  1e-14);
  EXPECT_NEAR(with.E - without.E, 0.3 / c.n * t * t, 1e-14);
}

TEST_F(DenEnergyModel, HessianVectorProductMatchesDifferencesOfTheGradient) {
  struct Case {
    int level, ctype;
    bool factors;
  };
  for (const Case k : {Case{0, 1, true}, Case{1, 2, true}, Case{2, 0, false}, Case{3, 1, true},
                       Case{3, 3, true}, Case{4, 1, true}}) {
    const DenEnergyCase c = test::den_energy_general_case(k.factors);
    const Weights w;
    Evaluation ev = evaluate(c, c.F, c.e0, k.level, k.ctype, w);
    // Hz starts at 5 so that a routine that adds to its output, or leaves it alone, cannot pass
    // the zero-direction check below.
    dvec Hs(c.packed()), Hz(c.packed(), 5.0), e = ev.e;
    oos_denominator_energy_hessian_vector(Hs.data(), c.F.data(), c.S.data(), c.H.data(), e.data(),
                                          c.v(), c.N, w.wQ, w.wq, w.wa, c.u(), c.offs.data(),
                                          c.count, k.ctype, k.level);
    auto G = [&](double t) {
      return evaluate(c, moved(c.F, c.S, t), ev.e, k.level, k.ctype, w).G;
    };
    EXPECT_LT(max_abs_difference(extrapolated_slope(G, 0.002), Hs), 2e-8)
        << "level " << k.level << " constraint type " << k.ctype;
    if (k.level == 3 && k.ctype == 1) {
      EXPECT_NEAR(max_abs_difference(slope(G, 0.004), Hs) /
                      max_abs_difference(slope(G, 0.002), Hs),
                  4.0, 0.3);
      const dvec zero(c.packed(), 0.0);
      // The product is linear in the direction, so a zero direction must give a zero result.
      oos_denominator_energy_hessian_vector(Hz.data(), c.F.data(), zero.data(), c.H.data(),
                                            e.data(), c.v(), c.N, w.wQ, w.wq, w.wa, c.u(),
                                            c.offs.data(), c.count, k.ctype, k.level);
      EXPECT_LT(max_abs_difference(Hz, zero), 1e-15);
    }
  }
}

TEST_F(DenEnergyModel, UnfinishedDenominatorSolveIsReported) {
  const DenEnergyCase c = test::den_energy_general_case();
  // The same input gives 1 with 2 iterations and 0 with 400, so the status follows from the
  // iteration limit alone.
  EXPECT_EQ(evaluate(c, c.F, c.e0, 1, 1, {}, 0, 1e-14, 2).rc, 1);
  EXPECT_EQ(evaluate(c, c.F, c.e0, 1, 1, {}, 0, 1e-14, 400).rc, 0);
  dvec E(1), G(c.packed()), e = c.e0;
  int rc = -1;
  test::capture_stdout([&] {
    // This entry point takes no density output and no iteration limit, and has the constraint type
    // before the level. It must reproduce the energy of the full routine at level 3, type 1.
    rc = oos_denominator_energy_basic(E.data(), G.data(), c.F.data(), c.H.data(), e.data(), c.N,
                                      0.7, 0.3, 0.2, 1e-14, c.v(), c.u(), c.offs.data(), c.count,
                                      1, 3, 0);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_NEAR(E[0], evaluate(c, c.F, c.e0, 3, 1).E, 1e-12);
}

} // namespace den_energy_model_test
} // namespace talvero
