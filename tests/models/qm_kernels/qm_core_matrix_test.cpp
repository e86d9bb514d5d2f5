// The first-set core matrix over a small synthetic parameter set (H with an
// s shell, C with s and p): one atom gives its levels, a rotation of the
// molecule and a permutation of its atoms leave the eigenvalues unchanged,
// mode -1 removes exactly the levels, mode -2 leaves zero, distant atoms
// have zero pair blocks and no field, and three-centre kinds stop the run.
#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_params/qm_text.hpp"
#include "numeric/linear_algebra/jacobi.hpp"

#include "input/record_names.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace {

using Vec = std::vector<double>;

const char* const QCM_SECTION = R"($qmdata
m 0 0 0 0
n 1 0 -1 1
n 6 1 -1 2 2
r0 1 2.0
r0 6 2.6
fa 1 0 -0.5
fa 6 0 -0.8
fa 6 1 -0.3
afb 1 0 0.9 1.1
afb 6 0 1.2 0.8
afb 6 1 0.7 1.3
aub 1 0 0.6 0.9
aub 6 0 0.5 1.1
aub 6 1 0.4 0.7
bub 1 0.8 1.2
bub 6 0.9 0.6
fb 1 1 0 0 0 a* -0.4 0.1 0.02 1.1
fb 1 6 0 0 0 a* -0.5 0.2 0.01 0.9
fb 1 6 0 1 0 b* -0.3 0.1 0.03 1.0 0.2
fb 6 6 0 0 0 a* -0.6 0.1 0.0 0.8
fb 6 6 0 1 0 a* -0.4 0.05 0.01 0.85
fb 6 6 1 0 0 a* -0.4 0.05 0.01 0.85
fb 6 6 1 1 0 b* 0.3 0.1 0.0 0.9 0.1
fb 6 6 1 1 1 a* -0.2 0.05 0.0 0.95
ub 1 1 0 0 0 a* 0.1 0.0 0.0 0.7
ub 1 6 0 0 0 a* 0.15 0.02 0.0 0.8
ub 6 1 0 0 0 a* 0.2 0.01 0.0 0.9
ub 6 1 0 1 1 b* 0.1 0.05 0.0 0.8 0.1
ub 6 1 1 1 0 a* 0.12 0.0 0.01 0.75
ub 6 1 1 1 2 a* 0.05 0.01 0.0 0.7
ub 6 6 0 0 0 a* 0.1 0.0 0.0 0.6
ub 6 6 0 1 1 a* 0.08 0.01 0.0 0.65
ub 6 6 1 1 0 a* 0.09 0.0 0.0 0.7
ub 6 6 1 1 2 b* 0.04 0.0 0.01 0.6 0.2
$end
)";

qmdata_rec* qcm_set(const std::string& text = QCM_SECTION) {
  std::FILE* f = test::text_file(text);
  qmdata_rec* q = nullptr;
  read_qmdata(&q, f, rec::qmdata.text, 0);
  std::fclose(f);
  return q;
}

Vec core(const qmdata_rec* q, const Vec& pos, const std::vector<int>& z, int mode = 0) {
  std::vector<int> off(z.size() + 1);
  const int nb = qm_first_set_offsets(q, z.data(), static_cast<int>(z.size()), off.data());
  Vec H(static_cast<std::size_t>(nb * (nb + 1) / 2), 7.0);
  qm_build_1e_first(H.data(), pos.data(), z.data(), q, static_cast<int>(z.size()), mode);
  return H;
}

Vec eigenvalues(Vec H) {
  const int n = static_cast<int>(std::lround((std::sqrt(8.0 * static_cast<double>(H.size()) + 1) - 1) / 2));
  Vec V(static_cast<std::size_t>(n * n)), w(static_cast<std::size_t>(n));
  eig_jacobi(H.data(), V.data(), w.data(), n, 0);
  return w;
}

// C, H, H, C: a bent chain with every pair inside the cut-off.
const std::vector<int> QCM_Z = {6, 1, 1, 6};
const Vec QCM_POS = {0.0, 0.0, 0.0, 1.2, 0.9, 0.1, -0.8, 1.1, -0.4, 0.3, -0.5, 2.1};

class QmCoreMatrix : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(QmCoreMatrix, OneAtomGivesItsLevels) {
  const Vec H = core(qcm_set(), {0.3, -0.2, 0.5}, {6});
  const Vec want = {-0.8, 0, -0.3, 0, 0, -0.3, 0, 0, 0, -0.3};
  ASSERT_EQ(H.size(), want.size());
  for (std::size_t i = 0; i < H.size(); ++i) EXPECT_EQ(H[i], want[i]) << i;
}

TEST_F(QmCoreMatrix, RotationAndAtomOrderLeaveTheSpectrum) {
  const qmdata_rec* q = qcm_set();
  const Vec w = eigenvalues(core(q, QCM_POS, QCM_Z));
  // Rotation by 1.1 about (2, -1, 2)/3 and a shift.
  const double ax[3] = {2.0 / 3, -1.0 / 3, 2.0 / 3}, c = std::cos(1.1), s = std::sin(1.1);
  Vec rotated(QCM_POS.size());
  for (std::size_t a = 0; a < QCM_Z.size(); ++a) {
    const double* p = &QCM_POS[3 * a];
    const double d = ax[0] * p[0] + ax[1] * p[1] + ax[2] * p[2];
    const double x[3] = {ax[1] * p[2] - ax[2] * p[1], ax[2] * p[0] - ax[0] * p[2], ax[0] * p[1] - ax[1] * p[0]};
    for (int k = 0; k < 3; ++k) rotated[3 * a + k] = c * p[k] + s * x[k] + (1 - c) * d * ax[k] + 0.7 * (k + 1);
  }
  const Vec wr = eigenvalues(core(q, rotated, QCM_Z));
  // Atom order H, C, C, H.
  const std::vector<int> order = {1, 0, 3, 2};
  Vec permuted;
  std::vector<int> zp;
  for (int a : order) {
    zp.push_back(QCM_Z[static_cast<std::size_t>(a)]);
    for (int k = 0; k < 3; ++k) permuted.push_back(QCM_POS[3 * static_cast<std::size_t>(a) + k]);
  }
  const Vec wp = eigenvalues(core(q, permuted, zp));
  ASSERT_EQ(w.size(), 10u);
  for (std::size_t i = 0; i < w.size(); ++i) {
    EXPECT_NEAR(wr[i], w[i], 1e-10) << i;
    EXPECT_NEAR(wp[i], w[i], 1e-12) << i;
  }
  // The pair and field terms do matter.
  EXPECT_GT(std::fabs(w[0] - (-0.8)), 1e-3);
}

TEST_F(QmCoreMatrix, ModesAndDistantAtoms) {
  const qmdata_rec* q = qcm_set();
  const Vec H0 = core(q, QCM_POS, QCM_Z, 0), H1 = core(q, QCM_POS, QCM_Z, -1), H2 = core(q, QCM_POS, QCM_Z, -2);
  // Levels by function: C s p p p, H s, H s, C s p p p.
  const double level[10] = {-0.8, -0.3, -0.3, -0.3, -0.5, -0.5, -0.8, -0.3, -0.3, -0.3};
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j <= i; ++j) {
      const std::size_t k = static_cast<std::size_t>(i * (i + 1) / 2 + j);
      EXPECT_NEAR(H0[k] - H1[k], i == j ? level[i] : 0.0, 1e-15) << i << "," << j;
      EXPECT_EQ(H2[k], 0.0);
    }
  // C and H 10 bohr apart (cut-off 4.6): the levels alone.
  const Vec far = core(q, {0, 0, 0, 0, 0, 10.0}, {6, 1});
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j <= i; ++j) {
      const double want = i == j ? (i < 4 ? (i == 0 ? -0.8 : -0.3) : -0.5) : 0.0;
      EXPECT_EQ(far[static_cast<std::size_t>(i * (i + 1) / 2 + j)], want) << i << "," << j;
    }
}

TEST_F(QmCoreMatrix, ThreeCentreKindsAreNotAvailable) {
  std::string text = QCM_SECTION;
  text.replace(text.find("m 0 0 0 0"), 9, "m 0 0 fb 0");
  text.replace(text.find("n 1 0 -1 1"), 10, "n 1 0 -1 0 1");
  text.replace(text.find("n 6 1 -1 2 2"), 12, "n 6 1 -1 1 2 2");
  const test::ChildResult r = test::run_in_child([&] { core(qcm_set(text), QCM_POS, QCM_Z); });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("not available in this version: three-centre terms"), std::string::npos) << r.out;
}

} // namespace
} // namespace talvero
