// The shell-structure penalty of one atom: central differences of the value
// and of the gradient agree with the analytic gradient and directional
// second derivatives to the size of the step squared, in both projections
// and with and without the reference term; shells expanded from
// S_l-orthonormal reference contractions cost nothing (also with the
// reference term) and have no slope towards the other functions; ws <= 0
// adds nothing; vanishing functions give finite directional terms.
#include "analysis/mbf/element_blocks.hpp"
#include "analysis/mbf/shell_penalty.hpp"

#include "dense_reference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace mbf_shell_penalty_test {
namespace {

using dvec = std::vector<double>;

// One atom with s and p shells: 3 s (1 core, 1 valence) and 2 p (1
// valence); n = 9 AO functions, m = 5 used columns.
struct penalty_atom {
  int lmax = 1;
  int n_l[2] = {3, 2}, c_l[2] = {1, 0}, o_l[2] = {1, 1};
  dvec S[2], R[2];
  const double* Sp[2];
  const double* Rp[2];
  mbf_shell_atom_rec rec;
  penalty_atom() {
    for (int l = 0; l < 2; ++l) {
      const int n = n_l[l];
      const dvec D = test::random_positive_definite(n, 21u + l);
      S[l] = test::dense_to_packed(D, n);
      // Reference: Gram-Schmidt of random columns in the metric S_l.
      R[l] = test::random_vec(static_cast<std::size_t>(n * n), 31u + l);
      for (int j = 0; j < n; ++j) {
        for (int k = 0; k < j; ++k) {
          double o = 0.0;
          for (int p = 0; p < n; ++p)
            for (int q = 0; q < n; ++q) o += R[l][p + k * n] * D[p + q * n] * R[l][q + j * n];
          for (int p = 0; p < n; ++p) R[l][p + j * n] -= o * R[l][p + k * n];
        }
        double nn = 0.0;
        for (int p = 0; p < n; ++p)
          for (int q = 0; q < n; ++q) nn += R[l][p + j * n] * D[p + q * n] * R[l][q + j * n];
        for (int p = 0; p < n; ++p) R[l][p + j * n] /= std::sqrt(nn);
      }
      Sp[l] = S[l].data();
      Rp[l] = R[l].data();
    }
    rec.S = Sp;
    rec.n_l = n_l;
    rec.c_l = c_l;
    rec.o_l = o_l;
    rec.lmax = lmax;
  }
  // All reference shells expanded over their components (n x n): the kept
  // shells of every l first (the first m columns), then the others. The
  // columns are orthonormal in the atom's overlap, S_l times the unit
  // matrix of the components.
  dvec expanded_reference() const {
    const int n = mbf_shell_atom_rows(rec), m = mbf_shell_atom_columns(rec);
    dvec B(static_cast<std::size_t>(n * n), 0.0);
    int r0 = 0, c0 = 0, c1 = m;
    for (int l = 0; l <= lmax; ++l) {
      const int d = 2 * l + 1, k = c_l[l] + o_l[l], nl = n_l[l];
      dvec E(static_cast<std::size_t>(nl * d * nl * d));
      mbf_expand_shell_coef(E.data(), R[l].data(), nl, nl, l);
      for (int j = 0; j < nl * d; ++j) {
        const int col = j < k * d ? c0 + j : c1 + j - k * d;
        for (int i = 0; i < nl * d; ++i) B[(r0 + i) + col * n] = E[i + j * nl * d];
      }
      r0 += nl * d;
      c0 += k * d;
      c1 += (nl - k) * d;
    }
    return B;
  }
  // The expanded reference times an orthogonal matrix near the unit
  // matrix: functions orthonormal in the atom's overlap that mix the kept
  // shells with the others and with other angular momenta.
  dvec polarised(double spread, unsigned seed) const {
    const int n = mbf_shell_atom_rows(rec);
    dvec Q = test::random_vec(static_cast<std::size_t>(n * n), seed);
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) Q[i + j * n] = spread * Q[i + j * n] + (i == j);
      for (int k = 0; k < j; ++k) {
        double o = 0.0;
        for (int i = 0; i < n; ++i) o += Q[i + k * n] * Q[i + j * n];
        for (int i = 0; i < n; ++i) Q[i + j * n] -= o * Q[i + k * n];
      }
      double s = 0.0;
      for (int i = 0; i < n; ++i) s += Q[i + j * n] * Q[i + j * n];
      for (int i = 0; i < n; ++i) Q[i + j * n] /= std::sqrt(s);
    }
    return test::dense_mul(expanded_reference(), Q, n, n, n, false, false);
  }
};

TEST(MbfShellPenalty, DerivativesAgreeWithCentralDifferences) {
  penalty_atom a;
  const int n = mbf_shell_atom_rows(a.rec);
  ASSERT_EQ(n, 9);
  ASSERT_EQ(mbf_shell_atom_columns(a.rec), 5);
  const dvec B = a.polarised(0.3, 41u);
  struct Case {
    int metric;
    double w_ref;
    bool reference;
  };
  for (const Case& c : {Case{1, 0.0, false}, Case{1, 1.0 / 65536.0, true}, Case{0, 0.25, true}}) {
    mbf_shell_atom_rec rec = a.rec;
    rec.metric = c.metric;
    double dg = 1.0, dh = 1.0;
    test::capture_stdout([&] {
      mbf_shell_penalty_check(&dg, &dh, B.data(), c.reference ? a.Rp : nullptr, 1.0 / 256.0,
                              c.w_ref, rec);
    });
    EXPECT_LT(dg, 1e-9) << "metric " << c.metric << " w_ref " << c.w_ref;
    EXPECT_LT(dh, 1e-8) << "metric " << c.metric << " w_ref " << c.w_ref;
    double P = 0.0;
    mbf_shell_penalty_atom(&P, nullptr, nullptr, B.data(), nullptr, c.reference ? a.Rp : nullptr,
                           1.0 / 256.0, c.w_ref, rec);
    if (c.metric == 1) {
      EXPECT_GT(P, 1e-6) << "polarised functions cost something";
    }
  }
}

TEST(MbfShellPenalty, ExpandedReferenceShellsCostNothing) {
  penalty_atom a;
  const int n = mbf_shell_atom_rows(a.rec);
  const dvec B = a.expanded_reference();
  for (double w_ref : {0.0, 1.0 / 65536.0, 0.5}) {
    double P = 0.0;
    dvec G(static_cast<std::size_t>(n * n), 0.0);
    mbf_shell_penalty_atom(&P, G.data(), nullptr, B.data(), nullptr, a.Rp, 1.0 / 256.0, w_ref,
                           a.rec);
    EXPECT_NEAR(P, 0.0, 1e-13) << w_ref;
    // A minimum over orthonormal sets: no slope towards the other functions.
    const int m = mbf_shell_atom_columns(a.rec);
    const dvec CG = test::dense_mul(B, G, n, n, n, true, false);
    double g = 0.0;
    for (int j = 0; j < m; ++j)
      for (int i = m; i < n; ++i) g = std::max(g, std::fabs(CG[i + j * n]));
    EXPECT_LT(g, 1e-12) << w_ref;
    // Polarised functions cost something.
    const dvec Bp = a.polarised(0.2, 43u);
    double Pp = 0.0;
    mbf_shell_penalty_atom(&Pp, nullptr, nullptr, Bp.data(), nullptr, a.Rp, 1.0 / 256.0, w_ref,
                           a.rec);
    EXPECT_GT(Pp, 1e-6) << w_ref;
  }
  // No weight, no term.
  double P = 0.0;
  dvec G(static_cast<std::size_t>(n * n), 0.0);
  const dvec noise = test::random_vec(B.size(), 5u);
  mbf_shell_penalty_atom(&P, G.data(), nullptr, noise.data(), nullptr, a.Rp, 0.0, 0.5, a.rec);
  EXPECT_EQ(P, 0.0);
  EXPECT_TRUE(std::all_of(G.begin(), G.end(), [](double x) { return x == 0.0; }));
  // Functions that vanish: a degenerate spectrum, finite directional terms.
  const dvec zero(B.size(), 0.0);
  dvec Hd(B.size(), 0.0);
  const double* dirs[1] = {noise.data()};
  double* outs[1] = {Hd.data()};
  mbf_shell_atom_rec one = a.rec;
  one.directions = 1;
  P = 0.0;
  mbf_shell_penalty_atom(&P, nullptr, outs, zero.data(), dirs, nullptr, 1.0 / 256.0, 0.0, one);
  EXPECT_TRUE(std::isfinite(P));
  EXPECT_TRUE(std::all_of(Hd.begin(), Hd.end(), [](double x) { return std::isfinite(x); }));
}

} // namespace
}  // namespace mbf_shell_penalty_test
} // namespace talvero
