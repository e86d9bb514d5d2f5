// The developer analyses of the polarised-function family: the component
// average keeps s shells and means p shells; the valence weights of
// identity blocks are the squared vector entries on the valence shells;
// the weighted symmetric orthonormalisation with a unit metric ends with
// the normalised, shell-averaged diagonal of P as weights, and its result
// is (W S W)^(-1/2) W for the printed weights (slow reference); the bond
// analysis keeps the singular values of the summed density block (a
// rotation invariant) and turns a bond-directed p-p coupling into z-z.
#include "analysis/mbf/atom_family_analyses.hpp"
#include "analysis/mbf/element_blocks.hpp"

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace mbf_family_analyses_test {
namespace {

using dvec = std::vector<double>;

// Values printed one per line after the title line.
dvec column_after(const std::string& out, const std::string& title, int n) {
  dvec v;
  const std::size_t at = out.rfind(title + "\n");
  if (at == std::string::npos) return v;
  std::istringstream in(out.substr(at + title.size() + 1));
  double x;
  for (int i = 0; i < n && (in >> x); ++i) v.push_back(x);
  return v;
}

// Two atoms: s, p (2 s shells, 1 p shell) and s (1 s shell).
struct two_atoms {
  std::vector<int> lmax{1, 0};
  std::vector<int> n0{2, 1}, n1{1};
  std::vector<const int*> n{n0.data(), n1.data()};
  int N = 6;
};

TEST(MbfFamilyAnalyses, ComponentAverageAndValenceWeights) {
  test::init_runtime();
  const two_atoms t;
  dvec x{1.0, 2.0, 3.0, 4.0, 8.0, 5.0};
  mbf_average_over_components(x.data(), t.n.data(), t.lmax.data(), 2);
  EXPECT_EQ(x, (dvec{1.0, 2.0, 5.0, 5.0, 5.0, 5.0}));
  // Identity blocks, valence = the first s shell and the p shell of atom 0
  // and the s shell of atom 1.
  mbf_block_table Cat;
  mbf_alloc_element_blocks(&Cat, t.n.data(), t.lmax.data(), 2, 1);
  std::fill(Cat.data.begin(), Cat.data.end(), 0.0);
  for (int A = 0; A < 2; ++A)
    for (int l = 0; l <= t.lmax[A]; ++l)
      for (int i = 0; i < t.n[A][l]; ++i) Cat.at(A, l)[i + i * t.n[A][l]] = 1.0;
  const int o0[2] = {1, 1}, o1[1] = {1};
  const int* o[2] = {o0, o1};
  const dvec V = test::random_vec(static_cast<std::size_t>(t.N) * 2, 4u);
  dvec w(2);
  mbf_atom_weights(w.data(), V.data(), Cat, t.n.data(), o, t.lmax.data(), 2, 2);
  for (int k = 0; k < 2; ++k) {
    double ref = 0.0;
    for (int row : {0, 2, 3, 4, 5}) ref += V[row + k * t.N] * V[row + k * t.N];
    EXPECT_NEAR(w[k], ref, 1e-14);
  }
}

TEST(MbfFamilyAnalyses, WeightedSymmetricOrthonormalisation) {
  test::init_runtime();
  const two_atoms t;
  const int N = t.N;
  // Unit metric, diagonal P: the weights are diag(P) scaled to mean 1 and
  // averaged over the p components.
  dvec S(static_cast<std::size_t>(N) * (N + 1) / 2, 0.0), P = S;
  const double d[6] = {2.0, 1.0, 0.5, 1.0, 1.5, 0.8};
  for (int i = 0; i < N; ++i) S[test::pk(i, i)] = 1.0, P[test::pk(i, i)] = d[i];
  dvec Z(static_cast<std::size_t>(N) * N);
  std::string out = test::capture_stdout(
      [&] { mbf_weighted_symmetric_orthonormalize(Z.data(), S.data(), P.data(), t.n.data(), t.lmax.data(), 2); });
  dvec w = column_after(out, "w:", N);
  ASSERT_EQ(w.size(), 6u);
  double sum = 0.0;
  for (double x : d) sum += x;
  const double p = (0.5 + 1.0 + 1.5) / 3.0 * N / sum;
  const double ref[6] = {2.0 * N / sum, 1.0 * N / sum, p, p, p, 0.8 * N / sum};
  for (int i = 0; i < N; ++i) EXPECT_NEAR(w[i], ref[i], 5e-8) << i;
  // General metric: Z = (W S W)^(-1/2) W for the last weights.
  S = test::dense_to_packed(test::random_positive_definite(N, 8u), N);
  P = test::dense_to_packed(test::random_positive_definite(N, 9u), N);
  out = test::capture_stdout(
      [&] { mbf_weighted_symmetric_orthonormalize(Z.data(), S.data(), P.data(), t.n.data(), t.lmax.data(), 2); });
  // Z belongs to the weights of the last pass: the printed final weights
  // minus the last printed change.
  const std::size_t last_p = out.rfind("p:\n");
  ASSERT_NE(last_p, std::string::npos);
  const dvec wl = column_after(out, "w:", N), dl = column_after(out.substr(0, out.rfind("w:\n")), "p:", N);
  ASSERT_EQ(wl.size(), 6u);
  ASSERT_EQ(dl.size(), 6u);
  dvec wprev(6);
  for (int i = 0; i < N; ++i) wprev[i] = wl[i] - dl[i];
  const dvec Sd = test::packed_to_dense(S, N);
  dvec T(static_cast<std::size_t>(N) * N);
  for (int j = 0; j < N; ++j)
    for (int i = 0; i < N; ++i) T[i + j * N] = wprev[i] * Sd[i + j * N] * wprev[j];
  dvec lam, U;
  test::jacobi_eigen(T, N, lam, &U);
  for (int j = 0; j < N; ++j)
    for (int i = 0; i < N; ++i) {
      double s = 0.0;
      for (int k = 0; k < N; ++k) s += U[i + k * N] * U[j + k * N] / std::sqrt(lam[k]);
      EXPECT_NEAR(Z[i + j * N], s * wprev[j], 2e-6) << i << "," << j;
    }
}

TEST(MbfFamilyAnalyses, BondFrameKeepsSingularValuesAndAlignsTheBond) {
  test::init_runtime();
  // Two s, p atoms on the x axis: functions s, pz, px, py each.
  const std::vector<int> lmax{1, 1};
  const std::vector<int> n0{1, 1}, n1{1, 1};
  const std::vector<const int*> n{n0.data(), n1.data()};
  const double R[6] = {0.0, 0.0, 0.0, -2.0, 0.0, 0.0};
  const int N = 8;
  // Da: the px(a)-px(b) coupling (a sigma bond along x); Db random.
  dvec Da(static_cast<std::size_t>(N) * (N + 1) / 2, 0.0);
  Da[test::pk(2, 4 + 2)] = 0.7;
  const dvec Db = test::random_symmetric(N, 3u), H = test::random_symmetric(N, 5u);
  const std::string out = test::capture_stdout(
      [&] { mbf_bond_analysis(Da.data(), Db.data(), H.data(), H.data(), R, n.data(), lmax.data(), 0, 2); });
  EXPECT_NE(out.find(" bond  1  2: L=1,1 N=4,4\n"), std::string::npos) << out;
  // The first rotated Da block: only its pz-pz element (1, 1), of size 0.7.
  std::istringstream in(out.substr(out.find(" Da:\n") + 5));
  dvec X(16);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) in >> X[i + 4 * j];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(std::fabs(X[i + 4 * j]), i == 1 && j == 1 ? 0.7 : 0.0, 1e-8);
  // si: the eigenvalues of P P^T of the raw block, descending.
  dvec P(16), PPt(16, 0.0);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) P[i + 4 * j] = Da[test::pk(i, 4 + j)] + Db[test::pk(i, 4 + j)];
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 4; ++k) PPt[i + 4 * j] += P[i + 4 * k] * P[j + 4 * k];
  dvec lam;
  test::jacobi_eigen(PPt, 4, lam);
  std::istringstream si(out.substr(out.find("si:\n") + 4));
  for (int k = 0; k < 4; ++k) {
    double x = 0.0;
    si >> x;
    EXPECT_NEAR(x, lam[3 - k], 1e-7) << k;
  }
}

} // namespace
}  // namespace mbf_family_analyses_test
} // namespace talvero
