// Class-pair kernels of the configuration-class CI sigma vector on spaces
// with five and six virtual orbitals (pair blocks with orbitals shared in
// either slot): an input confined to one class gives, in every class, the
// product with that column block of the Hamiltonian built from creation and
// annihilation operators; the sum over all classes equals the
// element-by-element path of the multi-vector product.
#include "correlation/config_ci/gci_engine.hpp"
#include "correlation/record_names.hpp"
#include "runtime/scratch_store.hpp"

#include "gci_reference.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace gci_class_kernels_test {
namespace {

using i64 = std::int64_t;

TEST(GciClassKernels, ClassColumnBlocksAgainstOperatorHamiltonian) {
  test::init_runtime(32, 32);
  // (No, Nf, Na, Nb, Nv, level): closed-shell singles and doubles, an open
  // shell over an active space, triples with active holes.
  const int cases[][6] = {{2, 0, 0, 0, 6, 2}, {1, 2, 2, 1, 5, 2}, {1, 1, 1, 1, 5, 3}};
  unsigned seed = 101;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c[0] << c[1] << c[2] << c[3] << c[4] << c[5]);
    const test::Fixture f = test::make(c[0], c[1], c[2], c[3], c[4], c[5], seed++);
    const gci_engine_args a = test::engine(f);
    const i64 NT = f.NT;
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    rec_alloc(rec::test::gck_x, 8 * 2 * NT);
    rec_alloc(rec::test::gck_y, 8 * 2 * NT);
    std::vector<double> all(static_cast<std::size_t>(2 * NT), 0.0);
    for (int cj = 0; cj < f.t.nclass; ++cj) {
      if (f.t.NT[cj + 1] == f.t.NT[cj]) continue;
      std::vector<double> x(static_cast<std::size_t>(NT), 0.0), y(x.size());
      for (i64 k = f.t.NT[cj]; k < f.t.NT[cj + 1]; ++k) all[k] = x[k] = u(gen);
      rec_write(rec::test::gck_x, 0, x.data(), 8 * NT);
      corr_gci_sigma(rec::test::gck_y, rec::test::gck_x, a, 0, 0);
      rec_read(rec::test::gck_y, 0, y.data(), 8 * NT);
      for (i64 i = 0; i < NT; ++i) {
        double r = 0.0;
        for (i64 j = f.t.NT[cj]; j < f.t.NT[cj + 1]; ++j) r += f.H[i * NT + j] * x[j];
        ASSERT_NEAR(y[i], r, 1e-11) << "class " << cj << " row " << i;
      }
    }
    // The whole vector at once, against the multi-vector (element) path.
    for (i64 k = 0; k < NT; ++k) all[NT + k] = all[k];
    rec_write(rec::test::gck_x, 0, all.data(), 8 * 2 * NT);
    corr_gci_sigma(rec::test::gck_y, rec::test::gck_x, a, 0, 0);
    std::vector<double> y(static_cast<std::size_t>(NT)), z(static_cast<std::size_t>(2 * NT));
    rec_read(rec::test::gck_y, 0, y.data(), 8 * NT);
    corr_gci_matrix_sigma(rec::test::gck_y, rec::test::gck_x, a, 0, 0, 2);
    rec_read(rec::test::gck_y, 0, z.data(), 8 * 2 * NT);
    for (i64 i = 0; i < NT; ++i) {
      EXPECT_NEAR(y[i], z[i], 1e-11);
      EXPECT_NEAR(z[NT + i], z[i], 1e-12);
    }
    rec_free(rec::test::gck_y);
    rec_free(rec::test::gck_x);
    rec_free(rec::ci_Ko);
    rec_free(rec::ci_Rmm);
    rec_free(rec::ci_Fm);
  }
}

// The sigma vector with the inactive orbitals folded into effective
// integrals for the reference and one-alpha-hole classes equals the
// operator Hamiltonian times random vectors (closed and open shells, no
// active or no inactive orbitals, levels 1 to 4; active orbitals without
// electrons, and an active space where the alpha hole's electron and the
// moving hole exchange, as in both of the last two).
TEST(GciClassKernels, ClosedFoldedSigmaAgainstOperatorHamiltonian) {
  test::init_runtime(32, 32);
  const int cases[][6] = {{2, 2, 1, 1, 3, 2}, {2, 2, 2, 1, 2, 1}, {3, 0, 0, 0, 3, 2},
                          {0, 3, 1, 1, 2, 2}, {2, 1, 1, 0, 2, 4}, {2, 2, 0, 0, 3, 4},
                          {2, 3, 1, 1, 2, 2}};
  unsigned seed = 301;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c[0] << c[1] << c[2] << c[3] << c[4] << c[5]);
    const test::Fixture f = test::make(c[0], c[1], c[2], c[3], c[4], c[5], seed++);
    const gci_engine_args a = test::engine(f);
    const i64 NT = f.NT;
    std::vector<int> Kf(static_cast<std::size_t>(f.t.NTf.back() * (c[2] + c[3] + 4) + 1));
    corr_gci_class_tables(nullptr, nullptr, Kf.data(), c[0], c[1], c[2], c[3], c[4], c[5]);
    rec_write(rec::ci_Kf, 0, Kf.data(), 4 * i64(Kf.size()));
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(static_cast<std::size_t>(NT)), y(x.size());
    for (double& v : x) v = u(gen);
    rec_alloc(rec::test::gck_x, 8 * NT);
    rec_alloc(rec::test::gck_y, 8 * NT);
    rec_write(rec::test::gck_x, 0, x.data(), 8 * NT);
    corr_gci_sigma_closed(rec::test::gck_y, rec::test::gck_x, a, rec::ci_Kf, c[1], 0, 0);
    rec_read(rec::test::gck_y, 0, y.data(), 8 * NT);
    for (i64 i = 0; i < NT; ++i) {
      double r = 0.0;
      for (i64 j = 0; j < NT; ++j) r += f.H[i * NT + j] * x[j];
      ASSERT_NEAR(y[i], r, 1e-11) << "row " << i;
    }
    rec_free(rec::test::gck_y);
    rec_free(rec::test::gck_x);
    rec_free(rec::ci_Kf);
    rec_free(rec::ci_Ko);
    rec_free(rec::ci_Rmm);
    rec_free(rec::ci_Fm);
  }
}

} // namespace
}  // namespace gci_class_kernels_test
} // namespace talvero
