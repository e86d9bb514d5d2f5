// Sparse block operations of the QM model against dense counterparts: the
// diagonal coupling, the off-diagonal product and the element-wise product
// with the pair coupling matrix (stored blocks and blocks computed on the
// fly) equal the packed dense forms over a lower-triangular pattern; the
// element-wise product walks two patterns; the per-entry division, row
// scaling and row dots follow their formulas.
#include "models/qm_scf/qm_denominator_terms.hpp"
#include "models/qm_scf/qm_pair_coupling.hpp"
#include "models/qm_scf/qm_sparse_coupling.hpp"

#include "qm_sections.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace qm_sparse_coupling_test {

using Vec = std::vector<double>;

const std::vector<int> Z = {8, 1, 1};
const Vec POS = {0.0, 0.0, 0.0, 1.45, 1.12, 0.05, -1.40, 1.15, -0.1};
// The four functions of the first atom and one for each of the others give NB = 6, and a packed
// symmetric matrix over them has NP = 6 * 7 / 2 = 21 elements. OFF must stay in step with Z, since
// its last value is NB.
constexpr int N = 3, NB = 6, NP = 21;
const int OFF[4] = {0, 4, 5, 6};

// Packed index of a symmetric matrix stored by its lower triangle. Either argument order reaches
// the same element: pk(4, 1) and pk(1, 4) both give 4 * 5 / 2 + 1 = 11.
std::size_t pk(int r, int c) { return static_cast<std::size_t>(std::max(r, c)) * (std::max(r, c) + 1) / 2 + std::min(r, c); }
int nf(int a) { return OFF[a + 1] - OFF[a]; }

// Owns one dense block per pattern entry in v, in entry order, with p as the pointer table the
// routines take. The pointers refer to the buffers in v, so a copied Blocks would still point into
// its source.
struct Blocks {
  std::vector<Vec> v;
  std::vector<double*> p;
  // Entry blocks (i, g) of a pattern filled from a packed matrix (or zero).
  Blocks(const std::vector<int>& rows, const std::vector<int>& cols, const Vec* packed) {
    for (int i = 0; i < N; ++i)
      for (int e = rows[i]; e < rows[i + 1]; ++e) {
        const int g = cols[e];
        Vec b(static_cast<std::size_t>(nf(i)) * nf(g), 0.0);
        // Blocks are row-major with the row atom's functions slow. A null matrix leaves them zero,
        // ready to serve as output.
        if (packed)
          for (int a = 0; a < nf(i); ++a)
            for (int c = 0; c < nf(g); ++c) b[a * nf(g) + c] = (*packed)[pk(OFF[i] + a, OFF[g] + c)];
        v.push_back(b);
      }
    for (auto& b : v) p.push_back(b.data());
  }
  // Returns a temporary table, so cp().data() may be used only within the call expression that
  // receives it.
  std::vector<const double*> cp() const { return std::vector<const double*>(p.begin(), p.end()); }
};

TEST(QmSparseCoupling, CouplingContractionsEqualTheDenseForms) {
  test::init_runtime();
  const qmdata_rec* q = test::qm_section_set(test::qm_section_with(
      "r0 1 3.2", "r0 1 3.2\nag6 1 0 3.0 2.5\nag6 8 0 2.5 3.0\nag6 8 1 -2.0 2.8", test::QM_HO_SCF_SECTION));
  Vec K(NP, 0.0);
  qm_pair_coupling_matrix(K.data(), POS.data(), Z.data(), q, N);
  // Row i lists atoms 0 to i, so the entries are (0,0), (1,0), (1,1), (2,0), (2,1), (2,2) and each
  // atom pair is stored once.
  const std::vector<int> rows = {0, 1, 3, 6}, cols = {0, 0, 1, 0, 1, 2};
  const qm_pair_pattern lower{cols.data(), rows.data(), N};
  Blocks kb(rows, cols, nullptr);
  qm_build_pair_blocks(kb.p.data(), POS.data(), Z.data(), q, cols.data(), rows.data(), N, 1);
  const Vec B = test::random_vec(NP, 141u), x = test::random_vec(NB, 142u);
  // Per-atom diagonal squares of B and of two accumulators.
  std::vector<Vec> Bd(N), A1(N), A2(N);
  std::vector<double*> a1, a2;
  std::vector<const double*> bd;
  for (int i = 0; i < N; ++i) {
    // Expands the packed triangle to a full square, so both (a, c) and (c, a) are filled from one
    // packed element.
    Bd[i].assign(static_cast<std::size_t>(nf(i)) * nf(i), 0.0);
    for (int a = 0; a < nf(i); ++a)
      for (int c = 0; c < nf(i); ++c) Bd[i][a * nf(i) + c] = B[pk(OFF[i] + a, OFF[i] + c)];
    A1[i].assign(Bd[i].size(), 0.0);
    A2[i].assign(Bd[i].size(), 0.0);
  }
  for (int i = 0; i < N; ++i) {
    a1.push_back(A1[i].data());
    a2.push_back(A2[i].data());
    bd.push_back(Bd[i].data());
  }
  qm_sparse_diag_coupling(a1.data(), bd.data(), kb.cp().data(), OFF, lower);
  qm_sparse_diag_coupling_direct(a2.data(), bd.data(), POS.data(), Z.data(), q, lower);
  Vec Ad(NP, 0.0);
  qm_packed_diag_matvec_add(Ad.data(), B.data(), K.data(), NB);
  for (int i = 0; i < N; ++i)
    for (int a = 0; a < nf(i); ++a) {
      // Compares diagonal elements only. For a = 2 of the first atom that is square element 2 * 4
      // + 2 = 10 against packed element pk(2, 2) = 5.
      EXPECT_NEAR(A1[i][a * nf(i) + a], Ad[pk(OFF[i] + a, OFF[i] + a)], 1e-14);
      EXPECT_NEAR(A2[i][a * nf(i) + a], Ad[pk(OFF[i] + a, OFF[i] + a)], 1e-14);
    }
  Vec y1(NB, 0.0), y2(NB, 0.0);
  qm_sparse_offdiag_matvec(y1.data(), x.data(), kb.cp().data(), OFF, lower);
  qm_sparse_offdiag_matvec_direct(y2.data(), x.data(), POS.data(), Z.data(), q, OFF, lower);
  for (int r = 0; r < NB; ++r) {
    double want = 0;
    // The sum covers all columns although the pattern holds only the lower triangle, so each
    // off-diagonal block has to contribute to the rows of both its atoms.
    for (int c = 0; c < NB; ++c) want += K[pk(r, c)] * x[c];
    EXPECT_NEAR(y1[r], want, 1e-14);
    EXPECT_NEAR(y2[r], want, 1e-14);
  }
  // Row 4 belongs to the second atom; a clearly nonzero value keeps the comparison above from
  // passing on zeros alone.
  EXPECT_GT(std::fabs(y1[4]), 1e-4);
  // Element-wise products over the lower pattern; the K pattern of the
  // second run lacks (2, 1), which then receives nothing.
  Blocks bb(rows, cols, &B), h1(rows, cols, nullptr), h2(rows, cols, nullptr), h3(rows, cols, nullptr);
  qm_sparse_hadamard_add(h1.p.data(), bb.cp().data(), kb.cp().data(), OFF, lower, lower);
  qm_sparse_hadamard_add_direct(h2.p.data(), bb.cp().data(), POS.data(), Z.data(), q, lower);
  // Leaving out kb.p[4], the (2, 1) block, shifts what follows: (2, 2) is entry 5 of the lower
  // pattern but entry 4 here. The product must therefore match columns, not entry numbers.
  const std::vector<int> krows = {0, 1, 3, 5}, kcols = {0, 0, 1, 0, 2};
  std::vector<const double*> kpart = {kb.p[0], kb.p[1], kb.p[2], kb.p[3], kb.p[5]};
  qm_sparse_hadamard_add(h3.p.data(), bb.cp().data(), kpart.data(), OFF, lower, qm_pair_pattern{kcols.data(), krows.data(), N});
  for (int i = 0, e = 0; i < N; ++i)
    for (int k = rows[i]; k < rows[i + 1]; ++k, ++e) {
      const int g = cols[k];
      for (int a = 0; a < nf(i); ++a)
        for (int c = 0; c < nf(g); ++c) {
          // Same-atom entries are expected to stay zero even where B is not.
          const double want = g == i ? 0.0 : K[pk(OFF[i] + a, OFF[g] + c)] * B[pk(OFF[i] + a, OFF[g] + c)];
          EXPECT_NEAR(h1.v[e][a * nf(g) + c], want, 1e-15);
          EXPECT_NEAR(h2.v[e][a * nf(g) + c], want, 1e-15);
          EXPECT_NEAR(h3.v[e][a * nf(g) + c], (i == 2 && g == 1) ? 0.0 : want, 1e-15);
        }
    }
}

TEST(QmSparseCoupling, EntryDivisionScalingAndRowDots) {
  const std::vector<int> rows = {0, 3, 6, 9}, cols = {0, 1, 2, 0, 1, 2, 0, 1, 2};
  const qm_pair_pattern full{cols.data(), rows.data(), N};
  const Vec M = test::random_vec(NP, 151u), M2 = test::random_vec(NP, 152u);
  // Every v is positive and every u negative, so the smallest denominator is 0.3 + 0.45 = 0.75 and
  // no division comes near zero.
  const Vec u = {-1.0, -0.8, -0.7, -0.6, -0.5, -0.45}, v = {0.3, 0.5, 0.6, 0.9, 1.1, 1.4}, w = test::random_vec(NB, 153u);
  // The division and the scaling overwrite their blocks, so d and s each get their own copy of M.
  Blocks d(rows, cols, &M), s(rows, cols, &M), a(rows, cols, &M), b(rows, cols, &M2);
  qm_sparse_divide_energy_diff(d.p.data(), v.data(), u.data(), OFF, OFF, full);
  qm_sparse_scale_rows(s.p.data(), w.data(), OFF, OFF, full);
  // Starting from 1 rather than 0 shows that the dots are added to the existing content.
  Vec dots(NB, 1.0);
  qm_sparse_row_dots(dots.data(), a.cp().data(), b.cp().data(), OFF, OFF, full);
  Vec want(NB, 1.0);
  for (int i = 0, e = 0; i < N; ++i)
    for (int k = rows[i]; k < rows[i + 1]; ++k, ++e) {
      const int g = cols[k];
      for (int r = 0; r < nf(i); ++r)
        for (int c = 0; c < nf(g); ++c) {
          const double m = M[pk(OFF[i] + r, OFF[g] + c)];
          // The column picks v and the row picks u: in entry (1, 0) with c = 2 the divisor is 0.6
          // + 0.5 = 1.1.
          EXPECT_DOUBLE_EQ(d.v[e][r * nf(g) + c], m / (v[OFF[g] + c] - u[OFF[i] + r]));
          EXPECT_DOUBLE_EQ(s.v[e][r * nf(g) + c], m * w[OFF[i] + r]);
          // One row gathers products from all three entries of its atom, 4 + 1 + 1 = 6 terms in
          // total.
          want[OFF[i] + r] += m * M2[pk(OFF[i] + r, OFF[g] + c)];
        }
    }
  for (int r = 0; r < NB; ++r) EXPECT_NEAR(dots[r], want[r], 1e-14);
}

} // namespace qm_sparse_coupling_test
} // namespace talvero
