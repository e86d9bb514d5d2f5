// Local-fit factors of atom quadruples: the three-centre local blocks
// against an independent reference, the local metric against the full fit
// metric, and B1 B2^T against (ab|P) V^-1 (Q|cd) formed with a plain
// Gauss-Jordan inverse in the test; the same-pair and one-atom cases.
#include "integrals/local_fit/localfit_quadruples.hpp"

#include "../coulomb_fit/fit_gradient_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero::test {
namespace localfit_quadruples_test {
namespace {

using i64 = std::int64_t;

// Applies the same row operations to A and to a unit matrix until A has become the unit matrix. A
// is taken by value and used up; it must be non-singular. For the rows (0, 2) and (4, 0), the
// first step swaps the rows and divides by 4, the second divides by 2, and the result has the rows
// (0, 0.25) and (0.5, 0).
std::vector<double> gauss_jordan_inverse(std::vector<double> A, int n) {
  std::vector<double> I(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) I[static_cast<std::size_t>(i) * n + i] = 1.0;
  for (int c = 0; c < n; ++c) {
    // Picking the largest entry on or below the diagonal avoids zero or tiny pivots. Rows above c
    // are already reduced and must stay in place.
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(A[static_cast<std::size_t>(r) * n + c]) > std::fabs(A[static_cast<std::size_t>(p) * n + c])) p = r;
    for (int k = 0; k < n; ++k) {
      std::swap(A[static_cast<std::size_t>(c) * n + k], A[static_cast<std::size_t>(p) * n + k]);
      std::swap(I[static_cast<std::size_t>(c) * n + k], I[static_cast<std::size_t>(p) * n + k]);
    }
    // Copied first, because the loop overwrites the pivot itself at k = c; f below is copied for
    // the same reason.
    const double d = A[static_cast<std::size_t>(c) * n + c];
    for (int k = 0; k < n; ++k) {
      A[static_cast<std::size_t>(c) * n + k] /= d;
      I[static_cast<std::size_t>(c) * n + k] /= d;
    }
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = A[static_cast<std::size_t>(r) * n + c];
      for (int k = 0; k < n; ++k) {
        A[static_cast<std::size_t>(r) * n + k] -= f * A[static_cast<std::size_t>(c) * n + k];
        I[static_cast<std::size_t>(r) * n + k] -= f * I[static_cast<std::size_t>(c) * n + k];
      }
    }
  }
  return I;
}

// Per-centre arguments of the factor routine. The pointers refer to data of the FitSystem, which
// must outlive the Quad.
struct Quad {
  const shell_set_rec* fs[4];
  const shell_set_rec* os[4];
  const double* ps[4];
};
Quad quad(const FitSystem& s, const int at[4]) {
  Quad q;
  for (int a = 0; a < 4; ++a) {
    q.fs[a] = s.fit->sets[at[a]];
    q.os[a] = s.orbital->sets[at[a]];
    q.ps[a] = s.orbital->coords + 3 * at[a];
  }
  return q;
}

// Largest |B1 B2^T - T1 V^-1 T2^T| relative to the largest element, with
// the local fit functions of the listed atoms (list order given).
double factor_error(const FitSystem& s, const int at[4], const std::vector<int>& list) {
  const auto T = s.reference_tensor();
  const auto Vfull = dense_metric(s.fit, 0, 0.0);
  const int nbf = s.nbf(), nfit = s.nfit();
  // Positions of the local fit functions in the full fit basis. V and both integral factors are
  // taken through this list, so its order does not affect the reference product, while a missing
  // or additional atom does.
  std::vector<int> P;
  for (int e : list)
    for (int f = s.fit->atom_first[e]; f < s.fit->atom_first[e + 1]; ++f) P.push_back(f);
  const int F = static_cast<int>(P.size());
  std::vector<double> V(static_cast<std::size_t>(F) * F);
  for (int p = 0; p < F; ++p)
    for (int q = 0; q < F; ++q) V[static_cast<std::size_t>(p) * F + q] = Vfull[static_cast<std::size_t>(P[p]) * nfit + P[q]];
  const auto Vi = gauss_jordan_inverse(V, F);
  const Quad q = quad(s, at);
  // Notes the top of the memory stack; the closing call with -1 cuts back to it, so B1 and B2 have
  // to be read before that.
  void* mark = mem(nullptr, 8, 1);
  const localfit_factors f = gint_localfit_factors(q.fs, q.os, q.ps, 1e-14, 0);
  EXPECT_EQ(F, f.F);
  auto fn = [&](int atom, int k) { return s.orbital->atom_first[atom] + k; };
  const int n1 = q.os[0]->nf, n2 = q.os[1]->nf, n3 = q.os[2]->nf, n4 = q.os[3]->nf;
  double err = 0.0, top = 0.0;
  for (int a2 = 0; a2 < n2; ++a2)
    for (int a1 = 0; a1 < n1; ++a1)
      for (int c4 = 0; c4 < n4; ++c4)
        for (int c3 = 0; c3 < n3; ++c3) {
          double got = 0.0, want = 0.0;
          // A pair is one row of F numbers with the first centre running fastest: with n1 = 3, a2
          // = 2 and a1 = 1 give row 7.
          const i64 r1 = static_cast<i64>(a2) * n1 + a1, r2 = static_cast<i64>(c4) * n3 + c3;
          // Only the product over p is compared. The separate factors are not unique, since
          // rotating both in the fit index leaves the product unchanged.
          for (int p = 0; p < F; ++p) got += f.B1[r1 * F + p] * f.B2[r2 * F + p];
          for (int p = 0; p < F; ++p)
            for (int r = 0; r < F; ++r)
              want += T[(static_cast<std::size_t>(P[p]) * nbf + fn(at[1], a2)) * nbf + fn(at[0], a1)] *
                      Vi[static_cast<std::size_t>(p) * F + r] *
                      T[(static_cast<std::size_t>(P[r]) * nbf + fn(at[3], c4)) * nbf + fn(at[2], c3)];
          err = std::max(err, std::fabs(got - want));
          top = std::max(top, std::fabs(want));
        }
  mem(mark, 0, -1);
  return err / top;
}

// The expected list names each atom once, in order of first appearance, so the second 2 in {2, 0,
// 1, 2} adds no fit functions.
TEST(LocalFitQuadruples, FactorsReproduceTheLocalFit) {
  init_runtime(256, 64);
  FitSystem s({0.1, -0.2, 0.3, 1.5, 0.4, -0.2, -0.7, 1.3, 0.9}, {0, 1, 1}, orbital_elements(),
              fit_elements());
  const int q1[4] = {2, 0, 1, 2}; // list: 2, 0, 1
  EXPECT_LT(factor_error(s, q1, {2, 0, 1}), 1e-9);
  const int q2[4] = {0, 1, 1, 0}; // the same atoms in the other order: two blocks
  EXPECT_LT(factor_error(s, q2, {0, 1}), 1e-9);
}

TEST(LocalFitQuadruples, OneAtomGivesOneBlock) {
  init_runtime(256, 64);
  FitSystem s({0.1, -0.2, 0.3, 1.5, 0.4, -0.2}, {0, 1}, orbital_elements(), fit_elements());
  const int at[4] = {1, 1, 1, 1};
  const Quad q = quad(s, at);
  void* mark = mem(nullptr, 8, 1);
  const localfit_factors f = gint_localfit_factors(q.fs, q.os, q.ps, 1e-14, 0);
  // Compares addresses, not contents: with identical pairs both members must point to one block.
  EXPECT_EQ(f.B1, f.B2);
  EXPECT_EQ(s.fit->sets[1]->nf, f.F);
  // Released before factor_error, which takes its own mark and computes the factors again.
  mem(mark, 0, -1);
  EXPECT_LT(factor_error(s, at, {1}), 1e-9);
}

// Checks completion and stack balance, not the timings. Taking a mark and releasing it at once
// yields the current top of the stack, and the same address after the run shows that everything
// taken in between was given back.
TEST(LocalFitQuadruples, TimingRunCompletes) {
  init_runtime(256, 64);
  FitSystem s({0.1, -0.2, 0.3, 1.5, 0.4, -0.2, -0.7, 1.3, 0.9}, {0, 1, 1}, orbital_elements(),
              fit_elements());
  void* top = mem(nullptr, 8, 1);
  mem(top, 0, -1);
  gint_localfit_timing_test(s.orbital, s.fit, 1e-10);
  void* after = mem(nullptr, 8, 1);
  EXPECT_EQ(top, after) << "the run leaves nothing on the memory stack";
  mem(after, 0, -1);
}

} // namespace
}  // namespace localfit_quadruples_test
} // namespace talvero::test
