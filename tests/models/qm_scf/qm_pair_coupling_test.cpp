// Pair coupling blocks of the QM model: first and second derivatives
// against central differences (inside and within the switching range of
// the cut-off), the transpose and sign rules of swapped atoms, constant
// shell sub-blocks and missing shells, the dense matrix and the sparse
// blocks against the block kernel; and the per-atom charges and radii:
// the closed forms of the continuous and integer charges (ties broken by
// atom order) and the radius lookup with an element without parameters.
#include "models/qm_scf/qm_atom_charges.hpp"
#include "models/qm_scf/qm_pair_coupling.hpp"

#include "qm_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace qm_pair_coupling_test {

using Vec = std::vector<double>;

// In each pair the exponent comes first and the coefficient second, the reverse of the order in
// the ag6 records further down.
const qm_value_pair PA[3] = {{0.9, 0.3}, {0.7, -0.4}, {1.3, 0.2}};  // s, p, d
const qm_value_pair PB[2] = {{1.1, 0.5}, {0.0, 0.6}};               // s, p without exponent

// Evaluates one block between a set with shells up to L = 2 (1 + 3 + 5 = 9 functions) and one up
// to L = 1 (1 + 3 = 4), with the cut-off 6.8. The order selects the value, the 3 first or the 6
// distinct second derivatives, stored as consecutive blocks. The fill of -7 exposes elements the
// kernel leaves unset.
Vec block(const double* a, const double* b, int order, bool swap = false) {
  const int na = 9, nb = 4, nblk = order == 0 ? 1 : order == 1 ? 3 : 6;
  Vec out(static_cast<std::size_t>(na) * nb * nblk, -7.0);
  if (swap) {
    // Swapping exchanges the positions, the parameters and the highest L together, so it describes
    // the same physical pair from the other side.
    qm_pair_coupling_block(out.data(), b, a, PB, PA, 1, 6.8, 2, 1, order);
  } else {
    qm_pair_coupling_block(out.data(), a, b, PA, PB, 2, 6.8, 1, 1, order);
  }
  return out;
}

TEST(QmPairCoupling, DerivativesAgainstCentralDifferences) {
  for (double dist : {3.1, 5.6}) {  // 5.6 lies between 0.75 rc and rc = 6.8
    SCOPED_TRACE(dist);
    const double b[3] = {0.3, -0.2, 0.1};
    // The direction (0.48, -0.6, 0.64) has length 1, so the atoms are exactly dist apart, and no
    // component is zero, so every Cartesian derivative is exercised.
    const double a[3] = {b[0] + 0.48 * dist, b[1] - 0.6 * dist, b[2] + 0.64 * dist};
    const Vec v0 = block(a, b, 0), v1 = block(a, b, 1), v2 = block(a, b, 2);
    const std::size_t sz = v0.size();
    const double h = 1e-5;
    double worst1 = 0, worst2 = 0, scale = 0, scale2 = 0;
    for (int k = 0; k < 3; ++k) {
      double ap[3] = {a[0], a[1], a[2]}, am[3] = {a[0], a[1], a[2]};
      ap[k] += h;
      am[k] -= h;
      // Only atom a moves, so the derivatives tested are those with respect to the first position.
      const Vec p0 = block(ap, b, 0), m0 = block(am, b, 0), p1 = block(ap, b, 1), m1 = block(am, b, 1);
      for (std::size_t x = 0; x < sz; ++x) {
        worst1 = std::max(worst1, std::fabs(v1[k * sz + x] - (p0[x] - m0[x]) / (2 * h)));
        scale = std::max(scale, std::fabs(v1[k * sz + x]));
        for (int j = 0; j < 3; ++j) {
          // Second derivatives are stored as a lower triangle in the order xx, yx, yy, zx, zy, zz:
          // j = 2 and k = 1 give 2 * 3 / 2 + 1 = 4. Both orders of j and k are compared with the
          // same block.
          const int hi = std::max(j, k), lo = std::min(j, k);
          const double fd = (p1[j * sz + x] - m1[j * sz + x]) / (2 * h);
          worst2 = std::max(worst2, std::fabs(v2[(hi * (hi + 1) / 2 + lo) * sz + x] - fd));
          scale2 = std::max(scale2, std::fabs(fd));
        }
      }
    }
    // The tolerances are relative because the coupling is much weaker at the larger distance; this
    // limit makes sure that there is something to compare.
    EXPECT_GT(scale, 1e-9);
    EXPECT_LT(worst1, 1e-6 * scale);
    EXPECT_LT(worst2, 1e-6 * scale2);
  }
}

TEST(QmPairCoupling, SwappedAtomsShellsAndMissingExponents) {
  const double a[3] = {0.1, 0.2, 0.3}, b[3] = {1.5, -0.9, 1.2};
  const int na = 9, nb = 4;
  for (int order = 0; order <= 2; ++order) {
    SCOPED_TRACE(order);
    const Vec ab = block(a, b, order), ba = block(a, b, order, true);
    // Swapping the atoms reverses the vector between them, so first derivatives change sign while
    // values and second derivatives do not.
    const double sign = order == 1 ? -1.0 : 1.0;
    const std::size_t sz = static_cast<std::size_t>(na) * nb;
    for (std::size_t k = 0; k < ab.size() / sz; ++k)
      for (int p = 0; p < na; ++p)
        for (int q = 0; q < nb; ++q) {
          const double x = ab[k * sz + static_cast<std::size_t>(q) * na + p];
          // The first atom's functions run fastest in either call, so the swapped block is the
          // transpose: p = 2, q = 3 is element 3 * 9 + 2 = 29 in one and 2 * 4 + 3 = 11 in the
          // other.
          EXPECT_DOUBLE_EQ(x, sign * ba[k * sz + static_cast<std::size_t>(p) * nb + q]);
          // Constant over the shell pair; the p shell of B has no exponent.
          const int lp = p == 0 ? 0 : p < 4 ? 1 : 2, lq = q == 0 ? 0 : 1;
          // Shell l starts at function l * l (0, 1, 4), so each element is compared with the first
          // one of its shell pair.
          EXPECT_DOUBLE_EQ(x, ab[k * sz + static_cast<std::size_t>(lq * lq) * na + lp * lp]);
          if (lq == 1) {
            // A zero exponent switches the shell off exactly, although its coefficient is 0.6.
            EXPECT_EQ(x, 0.0);
          }
        }
  }
  // A negative L writes nothing.
  Vec out(4, 5.0);
  qm_pair_coupling_block(out.data(), a, b, PA, PB, -1, 6.8, 1, 1, 0);
  EXPECT_EQ(out, Vec(4, 5.0));
}

TEST(QmPairCoupling, DenseMatrixSparseBlocksAndCoefficients) {
  test::init_runtime();
  // Here the coefficient precedes the exponent: "8 1 -0.25 0.8" is the p shell of O, which appears
  // below as the pair {0.8, -0.25}.
  std::string text = test::qm_section_with("r0 1 3.2", "r0 1 3.2\nag6 1 0 0.3 0.9\nag6 8 0 0.2 1.1\nag6 8 1 -0.25 0.8",
                                           test::QM_HO_SCF_SECTION);
  const qmdata_rec* q = test::qm_section_set(text);
  const std::vector<int> z = {8, 1, 1};
  const Vec pos = {0.0, 0.0, 0.0, 1.45, 1.12, 0.05, -1.40, 1.15, -0.1};
  const int n = 6, off[4] = {0, 4, 5, 6};
  // The fill of 9 shows whether the builder really sets the atom-diagonal blocks to zero.
  Vec K(static_cast<std::size_t>(n) * (n + 1) / 2, 9.0);
  qm_pair_coupling_matrix(K.data(), pos.data(), z.data(), q, 3);
  const double r0[2] = {3.6, 3.2};
  const qm_value_pair pO[2] = {{1.1, 0.2}, {0.8, -0.25}}, pH[1] = {{0.9, 0.3}};
  // Packed index of a symmetric element, with the arguments in either order: pk(4, 0) and pk(0, 4)
  // are both 4 * 5 / 2 + 0 = 10.
  auto pk = [](int i, int j) { return static_cast<std::size_t>(std::max(i, j)) * (std::max(i, j) + 1) / 2 + std::min(i, j); };
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) {
      // Since j <= i and O is atom 0, atom i is H in each pair of different atoms; only j needs
      // the choice between pO and pH. The cut-off is the sum of the two radii, 3.6 + 3.2 = 6.8 for
      // O-H and 6.4 for H-H.
      const int ni = off[i + 1] - off[i], nj = off[j + 1] - off[j];
      Vec blk(static_cast<std::size_t>(ni) * nj, 0.0);
      if (i != j)
        qm_pair_coupling_block(blk.data(), &pos[3 * j], &pos[3 * i], j == 0 ? pO : pH, pH, j == 0 ? 1 : 0,
                               r0[j == 0 ? 0 : 1] + r0[1], 0, 1, 0);
      for (int qq = 0; qq < ni; ++qq)
        for (int p = 0; p < nj; ++p) EXPECT_DOUBLE_EQ(K[pk(off[i] + qq, off[j] + p)], blk[qq * nj + p]);
    }
  // Rules out that the matrix matches only because everything is zero.
  EXPECT_NE(K[pk(4, 0)], 0.0);
  // The sparse blocks of a full pattern are the same numbers.
  const std::vector<int> rowptr = {0, 3, 6, 9}, cols = {0, 1, 2, 0, 1, 2, 0, 1, 2};
  std::vector<Vec> store(9);
  std::vector<double*> ptr(9);
  for (int i = 0, k = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c, ++k) {
      store[k].assign(static_cast<std::size_t>(off[i + 1] - off[i]) * (off[c + 1] - off[c]), 4.0);
      ptr[k] = store[k].data();
    }
  qm_build_pair_blocks(ptr.data(), pos.data(), z.data(), q, cols.data(), rowptr.data(), 3, 1);
  for (int i = 0, k = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c, ++k) {
      const int nj = off[c + 1] - off[c];
      // Blocks (i, c) and (c, i) are both checked against the one packed element, and the self
      // blocks must have overwritten their fill of 4 with zeros.
      for (int qq = 0; qq < off[i + 1] - off[i]; ++qq)
        for (int p = 0; p < nj; ++p)
          EXPECT_DOUBLE_EQ(store[k][qq * nj + p], i == c ? 0.0 : K[pk(off[i] + qq, off[c] + p)]);
    }
  Vec c(6, 0.0);
  qm_coupling_coefficient_vector(c.data(), z.data(), q, 3);
  // One coefficient per function, with a shell's value repeated: s and three p on O, then one s on
  // each H.
  EXPECT_EQ(c, (Vec{0.2, -0.25, -0.25, -0.25, 0.3, 0.3}));
}

TEST(QmAtomCharges, ClosedFormsAndTies) {
  test::init_runtime();
  // The charges follow from a common value m = u_i + v_i q_i and the total Q, so m = (Q + sum u/v)
  // / sum(1/v). For u = (1, 0), v = (1, 1) and Q = 0 this gives m = 0.5 and q = (-0.5, 0.5). An
  // empty q means that only the sum and the common value are tested.
  struct Continuous {
    Vec u, v;
    int Q;
    Vec q;
  } cont[] = {{{0, 0}, {1, 1}, 1, {0.5, 0.5}}, {{1, 0}, {1, 1}, 0, {-0.5, 0.5}}, {{0.2, -0.1, 0.4}, {2, 1, 4}, -1, {}}};
  for (auto& c : cont) {
    Vec q(c.u.size());
    qm_charges_continuous(q.data(), c.u.data(), c.v.data(), static_cast<int>(q.size()), c.Q);
    double s = 0;
    for (double x : q) s += x;
    EXPECT_NEAR(s, c.Q, 1e-14);
    // u_i + v_i q_i is the same for every atom.
    for (std::size_t i = 1; i < q.size(); ++i)
      EXPECT_NEAR(c.u[i] + c.v[i] * q[i], c.u[0] + c.v[0] * q[0], 1e-14);
    for (std::size_t i = 0; i < c.q.size(); ++i) EXPECT_NEAR(q[i], c.q[i], 1e-15);
  }
  // Both atoms are identical, so only their order can decide: for Q = 1 the positive charge goes
  // to the second one.
  struct Integer {
    int Q;
    Vec q;
  } ints[] = {{0, {0, 0}}, {1, {0, 1}}, {2, {1, 1}}, {-2, {-1, -1}}};
  const Vec u = {0, 0}, v = {1, 1};
  const std::vector<int> nq = {1, 1}, nu = {2, 2};
  for (const auto& c : ints) {
    SCOPED_TRACE(c.Q);
    Vec q(2);
    qm_charges_integer(q.data(), u.data(), v.data(), nq.data(), nu.data(), 2, c.Q);
    EXPECT_EQ(q, c.q);
  }
  // The call ends the process with status 1, so it runs in a child. Two electrons plus three for Q
  // = -3 make five, one more than the 2 + 2 levels hold.
  const test::ChildResult r = test::run_in_child([&] {
    Vec q(2);
    qm_charges_integer(q.data(), u.data(), v.data(), nq.data(), nu.data(), 2, -3);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("do not fit into the 4 levels"), std::string::npos) << r.out;
}

TEST(QmAtomCharges, RadiusLookup) {
  test::init_runtime();
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  // One element longer than the atom list, so that the last -1 shows that nothing is written past
  // the third atom.
  Vec radii(4, -1.0);
  const std::vector<int> z = {8, 1, 1};
  EXPECT_EQ(qm_atom_param_lookup(radii.data(), z.data(), q, 3), 0);
  EXPECT_EQ(radii, (Vec{3.6, 3.2, 3.2, -1.0}));
  EXPECT_EQ(qm_atom_param_lookup(radii.data(), z.data(), q, 0), 0);
  // Carbon has no `n` line in this set; the scan stops there.
  radii.assign(4, -1.0);
  const std::vector<int> zc = {1, 6, 8};
  EXPECT_EQ(qm_atom_param_lookup(radii.data(), zc.data(), q, 3), -1);
  // The radius of H found before the failure stays in place, and O after carbon is never reached.
  EXPECT_EQ(radii, (Vec{3.2, -1.0, -1.0, -1.0}));
  // A radius below 0.5.
  const qmdata_rec* q0 = test::qm_section_set(test::qm_section_with("r0 8 3.6", "r0 8 0.4", test::QM_HO_SCF_SECTION));
  EXPECT_EQ(qm_atom_param_lookup(radii.data(), z.data(), q0, 3), -1);
}

} // namespace qm_pair_coupling_test
} // namespace talvero
