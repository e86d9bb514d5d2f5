// The first-set core matrix over a small synthetic parameter set (H with an
// s shell, C with s and p): one atom gives its levels, a rotation of the
// molecule and a permutation of its atoms leave the eigenvalues unchanged,
// mode -1 removes exactly the levels, mode -2 leaves zero, distant atoms
// have zero pair blocks and no field; the three-centre product and element
// terms switched off exactly by zero weights or exponents, and for three
// hydrogens the element terms against sums of their radial terms; the plain
// core against the first-set builder with equal records and no
// field, and its gradient against central differences; the third-by-first
// blocks scaled by weights against hand-scaled blocks, and their weighted
// product against the pair product terms.
#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_kernels/qm_three_centre_radial.hpp"
#include "models/qm_params/qm_text.hpp"
#include "models/qm_scf/qm_shell_levels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"

#include "input/record_names.hpp"

#include "finite_difference.hpp"
#include "qm_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace qm_core_matrix_test {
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

TEST_F(QmCoreMatrix, ElementTermsWithZeroExponentsLeaveTheMatrix) {
  // "fc" and "uc" records whose first exponents are 0 add nothing; with them
  // on the pair and diagonal blocks change, and mode -2 keeps only them.
  const Vec plain = core(qcm_set(test::QM_HC_SECTION), QCM_POS, QCM_Z);
  const Vec zero = core(qcm_set(test::qm_section_element(true)), QCM_POS, QCM_Z);
  for (std::size_t k = 0; k < plain.size(); ++k) EXPECT_EQ(zero[k], plain[k]) << k;
  const qmdata_rec* q = qcm_set(test::qm_section_element());
  const Vec on = core(q, QCM_POS, QCM_Z), only = core(q, QCM_POS, QCM_Z, -2);
  double diff = 0, worst = 0;
  for (std::size_t k = 0; k < plain.size(); ++k) {
    diff = std::max(diff, std::fabs(on[k] - plain[k]));
    worst = std::max(worst, std::fabs(on[k] - plain[k] - only[k]));
  }
  EXPECT_GT(diff, 1e-3);
  EXPECT_LT(worst, 1e-14);
}

TEST_F(QmCoreMatrix, ElementTermsOfThreeHydrogensAreSumsOfTheirRadialTerms) {
  // s functions only: each element term is its one radial term, the mean
  // over both orders of the two alike outer centres, summed here by hand.
  const qmdata_rec* q = qcm_set(test::qm_section_element());
  const std::vector<int> z = {1, 1, 1};
  const Vec pos = {0.0, 0.0, 0.0, 1.4, 0.3, -0.2, 0.5, 1.6, 0.4};
  const Vec on = core(q, pos, z), plain = core(qcm_set(test::QM_HC_SECTION), pos, z);
  const int e = q->entry_of_z[1];
  const std::int64_t t = e + static_cast<std::int64_t>(q->n_entries) * qm_packed(e, e);
  const qm_triad_rec& fc = qm_triad_blocks(q, QS_FC)[t][0];
  const qm_triad_rec& uc = qm_triad_blocks(q, QS_UC)[t][0];
  auto f = [&](const qm_triad_rec& r, int a, int b, int c) {
    double v = 0, w = 0;
    qm_three_centre_term(&v, &pos[3 * static_cast<std::size_t>(a)], &pos[3 * static_cast<std::size_t>(b)],
                         &pos[3 * static_cast<std::size_t>(c)], r, 0);
    qm_three_centre_term(&w, &pos[3 * static_cast<std::size_t>(b)], &pos[3 * static_cast<std::size_t>(a)],
                         &pos[3 * static_cast<std::size_t>(c)], r, 0);
    return 0.5 * (v + w);
  };
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) {
      double want = 0;
      for (int k = 0; k < 3; ++k) {
        if (i == j && k != i) {
          // The pair of neighbours of i, each pair once.
          const int o = 3 - i - k;
          if (k < o) want += f(uc, k, o, i);
        } else if (i != j && k != i && k != j) {
          want += f(fc, j, i, k);
        }
      }
      const std::size_t at = static_cast<std::size_t>(i * (i + 1) / 2 + j);
      EXPECT_NEAR(on[at] - plain[at], want, 1e-15) << i << j;
      EXPECT_GT(std::fabs(want), 1e-4);
    }
}

TEST_F(QmCoreMatrix, ProductTermsWithZeroWeightsLeaveTheMatrix) {
  // Weights "cf" and "cu" of 0 switch the product terms off exactly; with
  // them the pair and diagonal blocks change, and mode -2 keeps only them.
  std::string off = test::qm_section_three_centre("fo");
  for (const char* w : {"cf 1 0 0.7", "cf 6 0 0.5", "cf 6 1 -0.4", "cu 1 0 0.6", "cu 6 0 0.4", "cu 6 1 0.3"}) {
    const std::string from(w);
    off = test::qm_section_with(from, from.substr(0, from.rfind(' ')) + " 0.0", off);
  }
  const Vec plain = core(qcm_set(test::QM_HC_SECTION), QCM_POS, QCM_Z);
  const Vec zero = core(qcm_set(off), QCM_POS, QCM_Z);
  for (std::size_t k = 0; k < plain.size(); ++k) EXPECT_EQ(zero[k], plain[k]) << k;
  for (const char* f : {"fo", "fs", "fb"}) {
    const qmdata_rec* q = qcm_set(test::qm_section_three_centre(f));
    const Vec on = core(q, QCM_POS, QCM_Z), only = core(q, QCM_POS, QCM_Z, -2);
    double diff = 0, worst = 0;
    for (std::size_t k = 0; k < plain.size(); ++k) {
      diff = std::max(diff, std::fabs(on[k] - plain[k]));
      worst = std::max(worst, std::fabs(on[k] - plain[k] - only[k]));
    }
    EXPECT_GT(diff, 1e-3) << f;
    EXPECT_LT(worst, 1e-14) << f;
  }
}

Vec plain_core(const qmdata_rec* q, const Vec& pos, const std::vector<int>& z) {
  std::vector<int> off(z.size() + 1);
  const int nb = qm_first_set_offsets(q, z.data(), static_cast<int>(z.size()), off.data());
  Vec H(static_cast<std::size_t>(nb * (nb + 1) / 2), 7.0);
  qm_build_1e_plain(H.data(), pos.data(), z.data(), q, static_cast<int>(z.size()));
  return H;
}

// The section without its neighbour-field lines.
std::string without_field(std::string text) {
  for (std::size_t at = text.find("\nub "); at != std::string::npos; at = text.find("\nub "))
    text.erase(at + 1, text.find('\n', at + 1) - at);
  return text;
}

TEST_F(QmCoreMatrix, PlainCoreMatchesTheFirstSetCoreWithoutField) {
  // Plain records copied from the first-set ones and no field records: the
  // two builders give the same matrix; with the field the matrices differ.
  const std::string text = test::qm_section_d(without_field(QCM_SECTION));
  const qmdata_rec* q = qcm_set(text);
  EXPECT_EQ(q->options.d_flag, 1);
  const Vec P = plain_core(q, QCM_POS, QCM_Z), F = core(q, QCM_POS, QCM_Z);
  for (std::size_t k = 0; k < P.size(); ++k) EXPECT_NEAR(P[k], F[k], 1e-15) << k;
  const Vec Ff = core(qcm_set(test::qm_section_d(QCM_SECTION)), QCM_POS, QCM_Z);
  double diff = 0;
  for (std::size_t k = 0; k < P.size(); ++k) diff = std::max(diff, std::fabs(P[k] - Ff[k]));
  EXPECT_GT(diff, 1e-3);
  // One atom: its plain levels.
  const Vec one = plain_core(q, {0.3, -0.2, 0.5}, {6});
  const Vec want = {-0.8, 0, -0.3, 0, 0, -0.3, 0, 0, 0, -0.3};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(one[i], want[i]) << i;
}

TEST_F(QmCoreMatrix, PlainGradientAgainstCentralDifferences) {
  // d/dx of sum_rc D_rc H_rc (full symmetric matrices) for a fixed random
  // symmetric D: the levels do not move, the pair blocks count twice.
  const qmdata_rec* q = qcm_set(test::qm_section_d(QCM_SECTION));
  const int n = static_cast<int>(QCM_Z.size());
  const std::size_t np = plain_core(q, QCM_POS, QCM_Z).size();
  Vec D(np);
  for (std::size_t k = 0; k < np; ++k) D[k] = std::sin(0.7 * static_cast<double>(k) + 0.3);
  auto energy = [&](const Vec& x) {
    const Vec H = plain_core(q, x, QCM_Z);
    double e = 0;
    for (int i = 0, k = 0; i * (i + 1) / 2 < static_cast<int>(np); ++i)
      for (int j = 0; j <= i; ++j, ++k) e += (i == j ? 1.0 : 2.0) * D[static_cast<std::size_t>(k)] * H[static_cast<std::size_t>(k)];
    return e;
  };
  Vec g(QCM_POS.size(), 0.0);
  qm_grad_1e_plain(g.data(), D.data(), QCM_POS.data(), QCM_Z.data(), q, n);
  for (std::size_t i = 0; i < QCM_POS.size(); ++i) {
    const double fd = test::central_difference(
        [&](double t) {
          Vec x = QCM_POS;
          x[i] = t;
          return energy(x);
        },
        QCM_POS[i], 1e-3);
    EXPECT_NEAR(g[i], fd, 1e-8) << i;
  }
  Vec g1 = {1, 2, 3};
  qm_grad_1e_plain(g1.data(), D.data(), QCM_POS.data(), QCM_Z.data(), q, 1);
  EXPECT_EQ(g1, (Vec{1, 2, 3}));
}

// C, H, H, C with the third set (s on H, s and p on C) and the pair
// product terms "fo": every pair block of the packed H's three-centre part
// is the sum over the other atoms k of Z_ik diag(w) Z_jk^T of the
// third-by-first blocks, w the weights "cf" of the shells.
TEST_F(QmCoreMatrix, ThirdSetBlocksScaledAndTheirProductAreThePairProductTerms) {
  const qmdata_rec* q = qcm_set(test::qm_section_three_centre("fo"));
  const std::vector<int>& z = QCM_Z;
  const Vec& pos = QCM_POS;
  const int n = 4;
  std::vector<int> o1(n + 1), o3(n + 1);
  const int n1 = qm_first_set_offsets(q, z.data(), n, o1.data()), n3 = qm_third_set_offsets(q, z.data(), n, o3.data());
  ASSERT_EQ(n3, 10);
  Vec w(static_cast<std::size_t>(n3));
  qm_third_set_vector(w.data(), z.data(), q, n);
  // "cf": C s 0.5, C p -0.4, H s 0.7.
  EXPECT_EQ(w, (Vec{0.5, -0.4, -0.4, -0.4, 0.7, 0.7, 0.5, -0.4, -0.4, -0.4}));
  std::vector<int> cols, ptr = {0};
  for (int i = 0; i < n; ++i) {
    for (int b = 0; b < n; ++b) cols.push_back(b);
    ptr.push_back(static_cast<int>(cols.size()));
  }
  std::vector<Vec> store, scaled;
  for (int i = 0; i < n; ++i)
    for (int b = 0; b < n; ++b)
      store.emplace_back(static_cast<std::size_t>((o3[b + 1] - o3[b]) * (o1[i + 1] - o1[i])), 0.0);
  auto table = [](std::vector<Vec>& v) {
    std::vector<double*> t;
    for (Vec& x : v) t.push_back(x.data());
    return t;
  };
  std::vector<double*> blocks = table(store);
  qm_build_pair_1e_blocks(blocks.data(), pos.data(), z.data(), q, cols.data(), ptr.data(), -1, n);
  // Hand-scaled copies with distinct weights: row r of entry (i, b) times
  // the weight of b's third-set function r.
  Vec v(static_cast<std::size_t>(n3));
  for (int c = 0; c < n3; ++c) v[static_cast<std::size_t>(c)] = 1.0 + 0.25 * c;
  scaled = store;
  std::vector<double*> sblocks = table(scaled);
  qm_scale_third_set_columns(sblocks.data(), v.data(), o3.data(), o1.data(), cols.data(), ptr.data(), n);
  for (int i = 0; i < n; ++i)
    for (int b = 0; b < n; ++b) {
      const std::size_t e = static_cast<std::size_t>(n * i + b);
      const int nb = o3[b + 1] - o3[b];
      for (int c = 0; c < o1[i + 1] - o1[i]; ++c)
        for (int r = 0; r < nb; ++r) {
          const std::size_t k = static_cast<std::size_t>(r + nb * c);
          EXPECT_EQ(scaled[e][k], store[e][k] * v[static_cast<std::size_t>(o3[b] + r)]) << i << b << r << c;
        }
    }
  // U (n3 x n1, column-major) from the blocks; M = U^T diag(w) U.
  Vec U(static_cast<std::size_t>(n3) * n1, 0.0);
  for (int i = 0; i < n; ++i)
    for (int b = 0; b < n; ++b) {
      const int nb = o3[b + 1] - o3[b];
      for (int c = 0; c < o1[i + 1] - o1[i]; ++c)
        for (int r = 0; r < nb; ++r)
          U[static_cast<std::size_t>(o3[b] + r) + static_cast<std::size_t>(n3) * (o1[i] + c)] =
              store[static_cast<std::size_t>(n * i + b)][static_cast<std::size_t>(r + nb * c)];
    }
  // The three-centre part of the core matrix with the diagonal terms "uo"
  // switched off.
  std::string text = test::qm_section_three_centre("fo");
  text = test::qm_section_with("m 0 0 fo uo", "m 0 0 fo 0", text);
  const Vec H = core(qcm_set(text), pos, z, -2);
  std::vector<int> atom(static_cast<std::size_t>(n1));
  for (int a = 0; a < n; ++a)
    for (int f = o1[a]; f < o1[a + 1]; ++f) atom[static_cast<std::size_t>(f)] = a;
  double largest = 0.0;
  for (int r = 0; r < n1; ++r)
    for (int c = 0; c <= r; ++c) {
      double m = 0.0;
      for (int t = 0; t < n3; ++t)
        m += U[static_cast<std::size_t>(t) + static_cast<std::size_t>(n3) * r] * w[static_cast<std::size_t>(t)] *
             U[static_cast<std::size_t>(t) + static_cast<std::size_t>(n3) * c];
      if (atom[static_cast<std::size_t>(r)] == atom[static_cast<std::size_t>(c)]) m = 0.0;
      const std::size_t at = static_cast<std::size_t>(r) * (r + 1) / 2 + static_cast<std::size_t>(c);
      EXPECT_NEAR(H[at], m, 1e-14) << r << "," << c;
      largest = std::max(largest, std::fabs(m));
    }
  EXPECT_GT(largest, 1e-3);
}

} // namespace
}  // namespace qm_core_matrix_test
} // namespace talvero
