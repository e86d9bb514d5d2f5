// The core matrix over both function sets (synthetic H and C with a second
// set, every one-electron term of it switched on): the packed H against a
// dense slow build written here from the per-pair element (full matrix,
// whose symmetry is checked as well); the rectangular second-by-first form
// against the packed blocks; mode -1 as mode 0 without the levels and mode
// -2 as zero; the eigenvalues under rotation and atom order; one atom and
// distant atoms; the sparse per-pair blocks (and their neighbour fields)
// against the transposed packed blocks.
#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_kernels/qm_two_centre.hpp"
#include "numeric/linear_algebra/jacobi.hpp"

#include "qm_set2_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace talvero {
namespace qm_core_sets_test {
namespace {

using Vec = std::vector<double>;
using Ints = std::vector<int>;

// C, H, H: every pair inside the cut-offs (H-H 4.4, C-H 5.0).
const Ints QCS_Z = {6, 1, 1};
const Vec QCS_POS = {0.1, -0.2, 0.05, 1.3, 1.0, 0.2, -0.9, 1.2, -0.6};

struct QcsLayout {
  Ints o1, o2;
  int n1 = 0, n2 = 0;
};

QcsLayout qcs_layout(const qmdata_rec* q, const Ints& z) {
  QcsLayout l;
  for (int pass = 0; pass < 2; ++pass) {
    Ints& o = pass == 0 ? l.o1 : l.o2;
    o.assign(1, 0);
    for (int a : z) {
      const int e = q->entry_of_z[a], L = pass == 0 ? q->l1[e] : q->l2[e];
      o.push_back(o.back() + (L + 1) * (L + 1));
    }
  }
  l.n1 = l.o1.back();
  l.n2 = l.o2.back();
  return l;
}

std::size_t qcs_packed(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

// Packed H from the builder, every element first set to NaN.
Vec qcs_build(const qmdata_rec* q, const Vec& pos, const Ints& z, int mode = 0) {
  const QcsLayout l = qcs_layout(q, z);
  const int n = l.n1 + l.n2;
  Vec H(static_cast<std::size_t>(n) * (n + 1) / 2, std::numeric_limits<double>::quiet_NaN());
  qm_build_1e_matrix(H.data(), pos.data(), z.data(), q, static_cast<int>(z.size()), mode);
  return H;
}

// Dense slow build of the blocks that involve the second set, as an n x n
// column-major matrix M over the combined basis: every pair element and
// field term summed term by term in the molecular frame, written in both
// triangles from the block as it is computed; the levels on the
// diagonals. Rows and columns of the first set alone are left to the caller.
void qcs_reference_set2(Vec& M, const Vec& pos, const Ints& z, const qmdata_rec* q, const QcsLayout& l) {
  const int natoms = static_cast<int>(z.size()), n = l.n1 + l.n2, nt = q->n_types;
  const double* r0 = qm_doubles(q, QS_R0);
  auto e = [&](int a) { return q->entry_of_z[z[static_cast<std::size_t>(a)]]; };
  auto t = [&](int a) { return q->type_of_entry[e(a)]; };
  auto at = [&](int r, int c) -> double& { return M[static_cast<std::size_t>(r) + static_cast<std::size_t>(n) * c]; };
  double blk[256];
  auto element = [&](const qm_radial_rec* rec, const qm_value_pair* sa, const qm_value_pair* sb,
                     const double* probe, int A, int B, int la, int lb, int full) {
    qm_two_centre_args a;
    a.out = blk;
    a.pos_a = pos.data() + 3 * A;
    a.pos_b = pos.data() + 3 * B;
    a.radial = rec;
    a.scale_a = sa;
    a.scale_b = sb;
    a.probe = probe;
    a.rc = r0[e(A)] + r0[e(B)];
    a.la = la;
    a.lb = lb;
    a.full = full;
    qm_two_centre_element(a);
  };
  // Adds the block (nr x nc) at rows r0, columns c0, and its transpose.
  auto add = [&](int rr, int nr, int cc, int nc, bool mirror) {
    for (int c = 0; c < nc; ++c)
      for (int r = 0; r < nr; ++r) {
        at(rr + r, cc + c) += blk[r + nr * c];
        if (mirror) at(cc + c, rr + r) += blk[r + nr * c];
      }
  };
  for (int i = 0; i < natoms; ++i) {
    const int L1 = q->l1[e(i)], L2 = q->l2[e(i)], n1 = (L1 + 1) * (L1 + 1), n2 = (L2 + 1) * (L2 + 1);
    const int s_i = l.n1 + l.o2[static_cast<std::size_t>(i)], f_i = l.o1[static_cast<std::size_t>(i)];
    for (int ll = 0; ll <= L2; ++ll)
      for (int f = ll * ll; f < (ll + 1) * (ll + 1); ++f) {
        at(s_i + f, s_i + f) += qm_entry_doubles(q, QS_F2A)[e(i)][ll];
        if (ll <= L1) {
          at(s_i + f, f_i + f) += qm_entry_doubles(q, QS_F1A)[e(i)][ll];
          at(f_i + f, s_i + f) += qm_entry_doubles(q, QS_F1A)[e(i)][ll];
        }
      }
    for (int j = 0; j < natoms; ++j) {
      if (j == i) continue;
      const int s_j = l.n1 + l.o2[static_cast<std::size_t>(j)];
      const int m_j = l.o2[static_cast<std::size_t>(j) + 1] - l.o2[static_cast<std::size_t>(j)];
      // Second set of j by first set of i.
      element(qm_pair_blocks(q, QS_F1B)[t(j) + nt * t(i)], qm_entry_pairs(q, QS_AF1B)[e(j)],
              qm_entry_pairs(q, QS_AF0B)[e(i)], nullptr, j, i, q->l2[e(j)], L1, 1);
      add(s_j, m_j, f_i, n1, true);
      // The field of j in the second-by-first and second-set blocks of i.
      const qm_value_pair p1 = qm_pairs(q, QS_BU1B)[e(j)];
      const double probe[2] = {p1.a, p1.c};
      element(qm_pair_blocks(q, QS_U1B)[t(i) + nt * t(j)], qm_entry_pairs(q, QS_AU1B)[e(i)],
              qm_entry_pairs(q, QS_AU0B)[e(i)], probe, i, j, L2, L1, -1);
      add(s_i, n2, f_i, n1, true);
      element(qm_pair_blocks(q, QS_U2B)[t(i) + nt * t(j)], nullptr, nullptr, nullptr, i, j, L2, L2, 0);
      add(s_i, n2, s_i, n2, false);
      if (j < i) {
        const int A = z[static_cast<std::size_t>(i)] < z[static_cast<std::size_t>(j)] ? i : j, B = A == i ? j : i;
        const int la = q->l2[e(A)], lb = q->l2[e(B)];
        element(qm_pair_blocks(q, QS_F2B)[qm_packed(t(A), t(B))], nullptr, nullptr, nullptr, A, B, la, lb, 1);
        add(l.n1 + l.o2[static_cast<std::size_t>(A)], (la + 1) * (la + 1), l.n1 + l.o2[static_cast<std::size_t>(B)],
            (lb + 1) * (lb + 1), true);
      }
    }
  }
}

Vec qcs_eigenvalues(Vec H) {
  const int n = static_cast<int>(std::lround((std::sqrt(8.0 * static_cast<double>(H.size()) + 1) - 1) / 2));
  Vec V(static_cast<std::size_t>(n * n)), w(static_cast<std::size_t>(n));
  eig_jacobi(H.data(), V.data(), w.data(), n, 0);
  return w;
}

class QmCoreSets : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(QmCoreSets, PackedMatrixAgainstDenseSlowBuild) {
  const qmdata_rec* q = test::qm_set2_set();
  const QcsLayout l = qcs_layout(q, QCS_Z);
  ASSERT_EQ(l.n1, 6);
  ASSERT_EQ(l.n2, 6);
  const int n = l.n1 + l.n2;
  const Vec H = qcs_build(q, QCS_POS, QCS_Z);
  Vec M(static_cast<std::size_t>(n) * n, 0.0);
  qcs_reference_set2(M, QCS_POS, QCS_Z, q, l);
  // The first-set part is the first-set builder's matrix.
  Vec H1(static_cast<std::size_t>(l.n1) * (l.n1 + 1) / 2);
  qm_build_1e_first(H1.data(), QCS_POS.data(), QCS_Z.data(), q, 3, 0);
  for (int c = 0; c < n; ++c)
    for (int r = 0; r < n; ++r) {
      // Own second-set blocks come from the on-site element alone: symmetric.
      EXPECT_NEAR(M[static_cast<std::size_t>(r + n * c)], M[static_cast<std::size_t>(c + n * r)], 1e-14) << r << "," << c;
      if (r < c) continue;
      const double want = r < l.n1 ? H1[qcs_packed(r, c)] : M[static_cast<std::size_t>(r + n * c)];
      EXPECT_NEAR(H[qcs_packed(r, c)], want, 1e-14) << r << "," << c;
    }
  // Every second-set term is switched on: the second-set rows differ from
  // their levels everywhere in the own and pair blocks.
  EXPECT_GT(std::fabs(H[qcs_packed(l.n1, 0)] - (-0.15)), 1e-3);
  EXPECT_GT(std::fabs(H[qcs_packed(l.n1 + 4, l.n1)]), 1e-3);
}

TEST_F(QmCoreSets, RectangularFormHoldsThePackedBlocks) {
  const qmdata_rec* q = test::qm_set2_set();
  const QcsLayout l = qcs_layout(q, QCS_Z);
  const Vec H = qcs_build(q, QCS_POS, QCS_Z);
  Vec R(static_cast<std::size_t>(l.n1) * l.n2, std::numeric_limits<double>::quiet_NaN());
  qm_build_1e_mixed(R.data(), QCS_POS.data(), QCS_Z.data(), q, 3, 1, 0);
  for (int c = 0; c < l.n1; ++c)
    for (int r = 0; r < l.n2; ++r)
      EXPECT_EQ(R[static_cast<std::size_t>(r + l.n2 * c)], H[qcs_packed(l.n1 + r, c)]) << r << "," << c;
}

TEST_F(QmCoreSets, ModesLeaveOutTheLevelsOrEverything) {
  const qmdata_rec* q = test::qm_set2_set();
  const QcsLayout l = qcs_layout(q, QCS_Z);
  const Vec H0 = qcs_build(q, QCS_POS, QCS_Z, 0), H1 = qcs_build(q, QCS_POS, QCS_Z, -1);
  const Vec H2 = qcs_build(q, QCS_POS, QCS_Z, -2);
  // Levels by function of the combined basis (C s p p p, H s, H s; then
  // the second sets in the same order): the diagonal ones and the
  // second-by-first ones of the same function.
  const Vec diag = {-0.8, -0.3, -0.3, -0.3, -0.5, -0.5, 0.28, 0.42, 0.42, 0.42, 0.35, 0.35};
  const Vec cross = {-0.15, -0.09, -0.09, -0.09, -0.12, -0.12};
  const int n = l.n1 + l.n2;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c <= r; ++c) {
      double level = r == c ? diag[static_cast<std::size_t>(r)] : 0.0;
      if (r - l.n1 == c) level = cross[static_cast<std::size_t>(c)];
      EXPECT_NEAR(H0[qcs_packed(r, c)] - H1[qcs_packed(r, c)], level, 1e-15) << r << "," << c;
      // Without three-centre terms mode -2 leaves only zeros.
      EXPECT_EQ(H2[qcs_packed(r, c)], 0.0) << r << "," << c;
    }
}

TEST_F(QmCoreSets, RotationAndAtomOrderLeaveTheSpectrum) {
  const qmdata_rec* q = test::qm_set2_set();
  const Vec w = qcs_eigenvalues(qcs_build(q, QCS_POS, QCS_Z));
  const double ax[3] = {1.0 / 3, 2.0 / 3, -2.0 / 3}, c = std::cos(0.8), s = std::sin(0.8);
  Vec rotated(QCS_POS.size());
  for (std::size_t a = 0; a < QCS_Z.size(); ++a) {
    const double* p = &QCS_POS[3 * a];
    const double d = ax[0] * p[0] + ax[1] * p[1] + ax[2] * p[2];
    const double x[3] = {ax[1] * p[2] - ax[2] * p[1], ax[2] * p[0] - ax[0] * p[2], ax[0] * p[1] - ax[1] * p[0]};
    for (int k = 0; k < 3; ++k) rotated[3 * a + k] = c * p[k] + s * x[k] + (1 - c) * d * ax[k] - 0.4 * (k + 1);
  }
  const Vec wr = qcs_eigenvalues(qcs_build(q, rotated, QCS_Z));
  ASSERT_EQ(w.size(), 12u);
  for (std::size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(wr[i], w[i], 1e-10) << i;
  for (const Ints& order : {Ints{1, 0, 2}, Ints{2, 1, 0}}) {
    Vec permuted;
    Ints zp;
    for (int a : order) {
      zp.push_back(QCS_Z[static_cast<std::size_t>(a)]);
      for (int k = 0; k < 3; ++k) permuted.push_back(QCS_POS[3 * static_cast<std::size_t>(a) + k]);
    }
    const Vec wp = qcs_eigenvalues(qcs_build(q, permuted, zp));
    for (std::size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(wp[i], w[i], 1e-12) << i;
  }
}

TEST_F(QmCoreSets, OneAtomAndDistantAtomsGiveTheLevels) {
  const qmdata_rec* q = test::qm_set2_set();
  // One C atom, and C with H 6 bohr away (cut-off 5): no pair block and no
  // field, so every block holds its levels alone.
  const Vec one = qcs_build(q, {0.3, -0.2, 0.5}, {6});
  const Vec far = qcs_build(q, {0.3, -0.2, 0.5, 0.3, 5.8, 0.5}, {6, 1});
  const Vec diag = {-0.8, -0.3, -0.3, -0.3, 0.28, 0.42, 0.42, 0.42};
  const Vec cross = {-0.15, -0.09, -0.09, -0.09};
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c <= r; ++c) {
      const double want = r == c ? diag[static_cast<std::size_t>(r)] : r - 4 == c ? cross[static_cast<std::size_t>(c)] : 0.0;
      EXPECT_EQ(one[qcs_packed(r, c)], want) << r << "," << c;
    }
  // Far: first set C(4) H(1), second set C(4) H(1).
  const int fn[10] = {0, 1, 2, 3, -1, 4, 5, 6, 7, -1};  // index into the one-atom basis, -1 for H
  const double h_diag[10] = {0, 0, 0, 0, -0.5, 0, 0, 0, 0, 0.35};
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c <= r; ++c) {
      double want = 0.0;
      if (fn[r] >= 0 && fn[c] >= 0) want = one[qcs_packed(fn[r], fn[c])];
      if (r == c && fn[r] < 0) want = h_diag[r];
      if (r == 9 && c == 4) want = -0.12;
      EXPECT_EQ(far[qcs_packed(r, c)], want) << r << "," << c;
    }
}

TEST_F(QmCoreSets, SparseBlocksAreTheTransposedPackedBlocks) {
  const qmdata_rec* q = test::qm_set2_set();
  const QcsLayout l = qcs_layout(q, QCS_Z);
  const Vec H = qcs_build(q, QCS_POS, QCS_Z);
  // Every atom pair in the pattern and in the neighbour lists.
  Ints cols, ptr = {0};
  for (int i = 0; i < 3; ++i) {
    for (int b = 0; b < 3; ++b) cols.push_back(b);
    ptr.push_back(static_cast<int>(cols.size()));
  }
  for (int set = 0; set <= 1; ++set) {
    SCOPED_TRACE(set);
    const Ints& ob = set == 0 ? l.o1 : l.o2;
    const int row_base = set == 0 ? 0 : l.n1;
    std::vector<Vec> store;
    for (int i = 0; i < 3; ++i)
      for (int b = 0; b < 3; ++b)
        store.emplace_back(static_cast<std::size_t>((ob[b + 1] - ob[b]) * (l.o1[i + 1] - l.o1[i])),
                           std::numeric_limits<double>::quiet_NaN());
    std::vector<double*> blocks;
    for (Vec& v : store) blocks.push_back(v.data());
    qm_build_pair_1e_blocks(blocks.data(), QCS_POS.data(), QCS_Z.data(), q, cols.data(), ptr.data(), set, 3);
    qm_add_neighbour_onsite(blocks.data(), QCS_POS.data(), QCS_Z.data(), q, cols.data(), ptr.data(), cols.data(),
                            ptr.data(), set, 3);
    for (int i = 0; i < 3; ++i)
      for (int b = 0; b < 3; ++b) {
        const Vec& x = store[static_cast<std::size_t>(3 * i + b)];
        const int nb = ob[b + 1] - ob[b];
        for (int c = 0; c < l.o1[i + 1] - l.o1[i]; ++c)
          for (int r = 0; r < nb; ++r)
            EXPECT_NEAR(x[static_cast<std::size_t>(r + nb * c)], H[qcs_packed(row_base + ob[b] + r, l.o1[i] + c)], 1e-15)
                << i << "," << b << ": " << r << "," << c;
      }
  }
}

} // namespace
}  // namespace qm_core_sets_test
} // namespace talvero
