// Uncoupled first-order density for antisymmetric perturbations against a
// sum over orbital pairs written here.
#include "scf/response/uncoupled_antisym_density.hpp"

#include "../scf_step_algebra_reference.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "jobs/record_names.hpp"

#include <gtest/gtest.h>

#include <random>

namespace talvero {
namespace uncoupled_antisym_density_test {
namespace {

using test::Mat;

// A random antisymmetric n x n matrix (dense) and its packed form with a
// diagonal slot: element (i, j), i < j, at j(j+1)/2 + i.
void random_antisymmetric(std::mt19937& rng, int n, double scale, Mat& dense, Mat& packed) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  dense.assign(static_cast<std::size_t>(n) * n, 0.0);
  packed.assign(test::pk(n), 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < j; ++i) {
      const double x = scale * u(rng);
      dense[i + n * j] = x;
      dense[j + n * i] = -x;
      packed[j * (j + 1) / 2 + i] = x;
    }
}

// v_p^T A v_q for columns p, q of C.
double element(const Mat& C, const Mat& A, int n, int p, int q) {
  double s = 0.0;
  for (int m = 0; m < n; ++m)
    for (int k = 0; k < n; ++k) s += C[m + n * p] * A[m + n * k] * C[k + n * q];
  return s;
}

TEST(UncoupledAntisymDensity, SumOverOrbitalPairs) {
  test::init_runtime(16, 16);
  const int n = 7, o = 3, count = 2;
  std::mt19937 rng(107);
  const Mat C = test::random_matrix(rng, n, n);
  const Mat e = {-1.3, -0.8, -0.5, 0.2, 0.6, 0.9, 1.4};
  for (double s1 : {0.0, 1.0}) {
    SCOPED_TRACE(s1);
    std::vector<Mat> S(count), H(count);
    Mat S1all, H1all, packed;
    for (int i = 0; i < count; ++i) {
      random_antisymmetric(rng, n, s1, S[i], packed);
      S1all.insert(S1all.end(), packed.begin(), packed.end());
      random_antisymmetric(rng, n, 1.0, H[i], packed);
      H1all.insert(H1all.end(), packed.begin(), packed.end());
    }
    test::put(rec::S1, S1all);
    test::put(rec::test::H1, H1all);
    test::put(rec::qm_C, C);
    test::put(rec::test::e, e);
    if (rec_exists(rec::test::D1)) rec_free(rec::test::D1);
    scf_uncoupled_antisym_density(rec::test::D1, rec::S1, rec::test::H1, rec::qm_C, rec::test::e, n, o, count);
    for (int i = 0; i < count; ++i) {
      // Orbital-pair weights: occupied-occupied (S1)_jk, virtual-occupied
      // 2 ((H1)_aj - e_j (S1)_aj) / (e_a - e_j), orbital-basis elements.
      Mat ref(static_cast<std::size_t>(n) * n, 0.0);
      auto add_pair = [&](int p, int q, double w) {  // w (c_p c_q^T - c_q c_p^T)
        for (int r = 0; r < n; ++r)
          for (int t = 0; t < n; ++t)
            ref[r + n * t] += w * (C[r + n * p] * C[t + n * q] - C[r + n * q] * C[t + n * p]);
      };
      for (int j = 0; j < o; ++j)
        for (int k = 0; k < o; ++k) add_pair(j, k, element(C, S[i], n, j, k));
      for (int a = o; a < n; ++a)
        for (int j = 0; j < o; ++j)
          add_pair(a, j, 2.0 * (element(C, H[i], n, a, j) - e[j] * element(C, S[i], n, a, j)) /
                             (e[a] - e[j]));
      const Mat got = test::get(rec::test::D1, test::pk(n), i * test::pk(n));
      for (int q = 0; q < n; ++q)
        for (int p = 0; p < q; ++p)
          EXPECT_NEAR(got[q * (q + 1) / 2 + p], ref[p + n * q], 1e-12) << i << " " << p << q;
    }
  }
  // No perturbation: nothing is written.
  rec_free(rec::test::D1);
  scf_uncoupled_antisym_density(rec::test::D1, rec::S1, rec::test::H1, rec::qm_C, rec::test::e, n, o, 0);
  EXPECT_FALSE(rec_exists(rec::test::D1));
}

} // namespace
}  // namespace uncoupled_antisym_density_test
} // namespace talvero
