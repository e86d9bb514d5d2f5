// Block stores, block tables, shell classes and the AO-to-MBF transforms:
// index formulas, adjoint pairs, the identity transform as a reordering, and
// finite differences of the rotation parameters.
#include "analysis/mbf/block_store.hpp"
#include "analysis/mbf/class_tables.hpp"
#include "analysis/mbf/element_blocks.hpp"
#include "analysis/mbf/mbf_transforms.hpp"
#include "molecule/basis_record.hpp"

#include "mbf_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace mbf_tables_test {
namespace {

using dvec = std::vector<double>;
using test::dense_at;
using test::dense_mul;
using test::random_vec;

TEST(MbfBlockStore, ThreeIndexStoresFollowTheIndexFormula) {
  // ld1 and ld2 are the first two dimensions of the destination, i0, j0, k0 the corner of the
  // block in it, and e1, e2, e3 the block's extents. The third dimension is 4 in each case, so k0
  // + e3 must not exceed 4.
  struct Case { int ld1, ld2, i0, j0, k0, e1, e2, e3; };
  // The cases are a block inside the array, one that fills the first two dimensions so its
  // elements are contiguous, one with a single row and column in the last row, and one with e1 =
  // 0, where nothing may be written.
  const Case cases[] = {{7, 5, 2, 1, 0, 3, 2, 2}, {4, 3, 0, 0, 0, 4, 3, 2},
                        {6, 4, 5, 3, 1, 1, 1, 2}, {5, 5, 1, 2, 2, 0, 2, 1}};
  for (const Case& c : cases) {
    const int size = c.ld1 * c.ld2 * 4;
    // std::max keeps the source non-empty for the case with e1 = 0. The factor 2 leaves room for
    // real and imaginary parts; the real store reads just the first half.
    const dvec src = random_vec(static_cast<std::size_t>(std::max(c.e1, 1) * c.e2 * c.e3) * 2, 3);
    // The fill value -7 stands for untouched. Whole arrays are compared below, so a write outside
    // the block fails the test as much as a wrong value inside it.
    dvec real(static_cast<std::size_t>(size), -7.0), cplx(static_cast<std::size_t>(2 * size), -7.0);
    mbf_store_block3(real.data(), src.data(), c.ld1, c.ld2, 4, c.i0, c.j0, c.k0, c.e1, c.e2, c.e3);
    mbf_store_block3_complex(cplx.data(), src.data(), c.ld1, c.ld2, 4, c.i0, c.j0, c.k0, c.e1, c.e2,
                             c.e3);
    dvec want(real.size(), -7.0), want_c(cplx.size(), -7.0);
    for (int t = 0; t < c.e3; ++t)
      for (int s = 0; s < c.e2; ++s)
        for (int r = 0; r < c.e1; ++r) {
          // First case with r = s = t = 0: d = 2 + 1 * 7 + 0 = 9. Its last element, r = 2, s = 1,
          // t = 1, lands at 4 + 2 * 7 + 1 * 35 = 53. The source index q runs densely over the
          // block, without gaps.
          const int d = (c.i0 + r) + (c.j0 + s) * c.ld1 + (c.k0 + t) * c.ld1 * c.ld2;
          const int q = r + s * c.e1 + t * c.e1 * c.e2;
          want[d] = src[q];
          // Complex values are stored as neighbouring real and imaginary doubles, so the
          // destination and source positions are both doubled and the index formula itself stays
          // the same.
          want_c[2 * d] = src[2 * q];
          want_c[2 * d + 1] = src[2 * q + 1];
        }
    EXPECT_EQ(real, want);
    EXPECT_EQ(cplx, want_c);
  }
}

TEST(MbfBlockStore, TwoIndexAndStridedStores) {
  const dvec src = random_vec(12, 5);
  // At offset zero with ld1 = e1 the block is reproduced exactly.
  dvec same(12, 0.0);
  mbf_store_block2(same.data(), src.data(), 3, 0, 0, 3, 4);
  EXPECT_EQ(same, src);
  // With ld1 = 1 the j index has unit stride in the destination; with ld1 = 4 neighbouring j
  // values lie four doubles apart.
  for (int ld1 : {1, 4}) {
    const int ld2 = 5;
    dvec dst(static_cast<std::size_t>(ld1 * ld2 * 4), 0.0), want = dst;
    // The first index is fixed at the last row, ld1 - 1, and a 3 x 2 block goes to j = 1, k = 1.
    // For ld1 = 4 its first element lands at 3 + 4 + 20 = 27 and its last at 3 + 12 + 40 = 55.
    mbf_store_block_jk(dst.data(), src.data(), ld1, ld2, ld1 - 1, 1, 1, 3, 2);
    for (int t = 0; t < 2; ++t)
      for (int s = 0; s < 3; ++s) want[(ld1 - 1) + (1 + s) * ld1 + (1 + t) * ld1 * ld2] = src[s + 3 * t];
    EXPECT_EQ(dst, want) << "ld1 " << ld1;
  }
}

TEST(MbfElementBlocks, LayoutSkipsAbsentElementsAndCountsDoubles) {
  test::mbf_tables_fixture f = test::two_element_tables();
  const mbf_count_tables t = f.view(false);
  // Doubles per block for n = 3, 2, 1 of the heavy element and 2, 1 of the light one: mode 1
  // stores n * n, mode 0 a triangle of n(n + 1)/2, mode -1 just n. The totals are 19, 14 and 9,
  // and 1 - mode picks the entry.
  const std::int64_t want[3] = {9 + 4 + 1 + 4 + 1, 6 + 3 + 1 + 3 + 1, 3 + 2 + 1 + 2 + 1};
  for (int mode : {1, 0, -1}) {
    mbf_block_table b;
    const std::int64_t total = mbf_alloc_element_blocks(&b, t.n, t.lmax, t.count, mode);
    EXPECT_EQ(total, want[1 - mode]);
    // A null table asks for the size alone, and the count has to equal that of the real
    // allocation.
    EXPECT_EQ(mbf_alloc_element_blocks(nullptr, t.n, t.lmax, t.count, mode), total);
    // Five blocks plus one end pointer. The end pointer is what makes the back minus front
    // difference below equal to the total.
    ASSERT_EQ(b.ptr.size(), 6u);
    // The absent element has lmax = -1 and owns no blocks, so the light element starts at the same
    // block index that the absent one would.
    EXPECT_EQ(b.first[1], b.first[2]);
    EXPECT_EQ(b.ptr.front(), b.data.data());
    EXPECT_EQ(b.ptr.back() - b.ptr.front(), total);
  }
}

// Two linear maps are adjoint when <expand(B), W> = <B, reduce(W)> for arbitrary B and W. This
// ties the gradient routine to the expansion without a reference for either. For l = 2 the
// expanded matrix is 15 x 10, against 3 x 2 coefficients.
TEST(MbfElementBlocks, ShellExpansionAndReductionAreAdjoint) {
  for (int l : {0, 1, 2}) {
    const int n = 3, k = 2, d = 2 * l + 1;
    const dvec B = random_vec(n * k, 11 + l), W = random_vec(static_cast<std::size_t>(n * d * k * d), 17 + l);
    dvec E(static_cast<std::size_t>(n * d * k * d));
    mbf_expand_shell_coef(E.data(), B.data(), n, k, l);
    dvec R(static_cast<std::size_t>(n * k), 0.0);
    mbf_reduce_shell_grad(W.data(), R.data(), n, k, l);
    double lhs = 0.0, rhs = 0.0;
    for (std::size_t i = 0; i < E.size(); ++i) lhs += E[i] * W[i];
    for (std::size_t i = 0; i < B.size(); ++i) rhs += B[i] * R[i];
    EXPECT_NEAR(lhs, rhs, 1e-13);
  }
}

// Largest |U^T U - I| over all blocks.
double orthogonality_error(const mbf_block_table& U, const mbf_count_tables& t) {
  double e = 0.0;
  for (int z = 0; z < t.count; ++z)
    for (int l = 0; l <= t.lmax[z]; ++l) {
      const int n = t.n[z][l];
      const dvec u(U.at(z, l), U.at(z, l) + n * n);
      // The first factor is transposed, so g is the Gram matrix of the block's columns and its
      // deviation from the identity covers both their lengths and their mutual overlaps. Elements
      // with lmax = -1 never get here, as the loop over l is empty for them.
      const dvec g = dense_mul(u, u, n, n, n, true, false);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) e = std::max(e, std::fabs(g[dense_at(i, j, n)] - (i == j)));
    }
  return e;
}

// Orthogonal blocks: identity blocks turned by a random rotation.
mbf_block_table orthogonal_blocks(const mbf_count_tables& t, int k, unsigned seed) {
  // Used for its allocation and layout; all values are overwritten by the identity in the loop
  // below.
  mbf_block_table U = test::random_square_blocks(t, 1, 0.0);
  for (int z = 0; z < t.count; ++z)
    for (int l = 0; l <= t.lmax[z]; ++l) {
      const int n = t.n[z][l];
      // The diagonal of a column-major n x n block sits at multiples of n + 1, for n = 3 at 0, 4
      // and 8.
      for (int i = 0; i < n * n; ++i) U.at(z, l)[i] = (i % (n + 1) == 0) ? 1.0 : 0.0;
    }
  const dvec x = random_vec(static_cast<std::size_t>(mbf_rotation_param_count(t, k)), seed);
  // The table is input and output at once, so the rotation has to work in place. Mode 1 keeps the
  // columns orthonormal, which is what makes the result usable as an orthogonal start.
  mbf_rotate_coefficients(x.data(), U, U, t, k, 1);
  return U;
}

TEST(MbfElementBlocks, RotationsKeepOrthogonalityAndZeroStepsChangeNothing) {
  test::init_runtime();
  test::mbf_tables_fixture f = test::two_element_tables();
  const mbf_count_tables t = f.view(false);
  for (int k : {0, 1}) {
    const int np = mbf_rotation_param_count(t, k);
    // With k = 0 the count is (c + o) * v summed over the shells: heavy s 2 * 1, heavy p 1, light
    // s 1, in total 4. With k = 1 the core-valence pairs c * o are added, here one for the heavy s
    // shell.
    EXPECT_EQ(np, k ? 5 : 4);
    const mbf_block_table U = orthogonal_blocks(t, k, 7);
    ASSERT_LT(orthogonality_error(U, t), 1e-14);
    // x = 0 changes nothing in modes 0 and 1 (written into a second table).
    for (int mode : {0, 1}) {
      // W starts with unrelated random values, so the comparison with U passes only if the call
      // writes all of the output and doesn't rely on what was there.
      mbf_block_table W = test::random_square_blocks(t, 2);
      mbf_rotate_coefficients(dvec(np, 0.0).data(), W, U, t, k, mode);
      EXPECT_LT(test::dense_max_diff(W.data, U.data), 1e-15) << "mode " << mode;
    }
    // Mode 1 keeps U orthogonal; its first column is the normalised first
    // column of U (I + A + A^2/2), here the heavy element's s block.
    const dvec x = random_vec(np, 23);
    mbf_block_table W = U, D = U, D2 = U;
    mbf_rotate_coefficients(x.data(), W, U, t, k, 1);
    EXPECT_LT(orthogonality_error(W, t), 1e-14);
    // Mode -1 returns the first-order change U A without U itself. Feeding that result back in as
    // the input block therefore gives U A^2.
    mbf_rotate_coefficients(x.data(), D, U, t, k, -1);   // U A
    mbf_rotate_coefficients(x.data(), D2, D, t, k, -1);  // U A^2
    const int n = 3;
    double norm = 0.0;
    dvec col(n);
    for (int i = 0; i < n; ++i) {
      col[i] = U.at(0, 0)[i] + D.at(0, 0)[i] + 0.5 * D2.at(0, 0)[i];
      norm += col[i] * col[i];
    }
    // The first column has a simple reference because it needs only a scaling to unit length.
    // Later columns must also be made orthogonal to the ones before them.
    for (int i = 0; i < n; ++i) EXPECT_NEAR(W.at(0, 0)[i], col[i] / std::sqrt(norm), 1e-14);
  }
}

TEST(MbfElementBlocks, RotationGradientMatchesFiniteDifferences) {
  test::init_runtime();
  test::mbf_tables_fixture f = test::two_element_tables();
  const mbf_count_tables t = f.view(false);
  for (int k : {0, 1}) {
    const mbf_block_table U = orthogonal_blocks(t, k, 29);
    const int np = mbf_rotation_param_count(t, k);
    // A function of the kept columns only: f(U) = sum C_ij U_ij + (sum U_ij)^2 / 2
    // over kept columns j < nc + no; its gradient C + sum(U) there, 0 elsewhere.
    mbf_block_table C = test::random_square_blocks(t, 31, 0.0), mask = C;
    for (int z = 0; z < t.count; ++z)
      for (int l = 0; l <= t.lmax[z]; ++l) {
        const int n = t.n[z][l], O = t.nc[z][l] + t.no[z][l];
        // Heavy s block: n = 3 and O = 2, so the first six entries of the mask are 1 and the
        // virtual column's three are 0.
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < n; ++i) mask.at(z, l)[i + j * n] = j < O ? 1.0 : 0.0;
      }
    // Evaluates f and, if asked, hands back the sum over the kept entries, which the analytic
    // gradient needs as well. The quadratic term makes the gradient depend on U, so it isn't just
    // the constant C.
    auto value = [&](const mbf_block_table& V, double* sum) {
      double lin = 0.0, s = 0.0;
      for (std::size_t i = 0; i < V.data.size(); ++i) {
        lin += mask.data[i] * C.data[i] * V.data[i];
        s += mask.data[i] * V.data[i];
      }
      if (sum) *sum = s;
      return lin + 0.5 * s * s;
    };
    double s = 0.0;
    value(U, &s);
    mbf_block_table G = C;
    for (std::size_t i = 0; i < G.data.size(); ++i) G.data[i] = mask.data[i] * (C.data[i] + s);
    dvec g(np, 0.0);
    mbf_rotation_gradient(g.data(), G, U, t, k);
    const double h = 1e-5;
    mbf_block_table W = U;
    for (int p = 0; p < np; ++p) {
      dvec x(np, 0.0);
      x[p] = h;
      // Each step starts from the unrotated U and overwrites W, so the steps of different
      // parameters and signs don't accumulate.
      mbf_rotate_coefficients(x.data(), W, U, t, k, 1);
      const double fp = value(W, nullptr);
      x[p] = -h;
      mbf_rotate_coefficients(x.data(), W, U, t, k, 1);
      const double fm = value(W, nullptr);
      // The central difference has an error of order h^2 = 1e-10 and rounding noise of about 1e-16
      // / 1e-5 = 1e-11, both well under the tolerance.
      EXPECT_NEAR(g[p], (fp - fm) / (2 * h), 1e-8) << "k " << k << " parameter " << p;
    }
  }
}

// A shell set with only the per-L class counts filled.
struct fake_shell_set {
  // rec holds pointers into the vectors of the same object. Moving the object carries the vector
  // buffers along and keeps them valid, whereas a copy's rec would still point at the source's
  // buffers.
  shell_set_rec rec{};
  std::vector<int> count, active, core;
  fake_shell_set(std::vector<int> n, std::vector<int> a, std::vector<int> c)
      : count(std::move(n)), active(std::move(a)), core(std::move(c)) {
    // Empty counts give lmax = -1, the convention for an atom without shells.
    rec.lmax = static_cast<int>(count.size()) - 1;
    rec.l_count = count.data();
    rec.l_active = active.data();
    rec.l_core = core.data();
  }
};

TEST(MbfClassTables, ClassesFollowTheStoredShellCounts) {
  struct Case {
    std::vector<int> n, active, core;
    std::vector<int> c, o, v;
  };
  // In these cases v = n - active, o is 1 where active is nonzero, and c takes the remaining
  // active shells. For the s shells of the first case, n = 3 and active = 3 give c, o, v = 2, 1, 0
  // although the stored core count is 0.
  const Case cases[] = {
      // As built from the library: every shell occupied, none core.
      {{3, 2}, {3, 2}, {0, 0}, {2, 1}, {1, 1}, {0, 0}},
      // After the atomic set-up, oxygen in a double-zeta basis with polarisation.
      {{3, 2, 1}, {2, 1, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}},
      // Hydrogen in a minimal basis.
      {{1}, {1}, {0}, {0}, {1}, {0}},
      // An atom without shells.
      {{}, {}, {}, {}, {}, {}},
  };
  std::vector<fake_shell_set> sets;
  for (const Case& c : cases) sets.emplace_back(c.n, c.active, c.core);
  // The addresses are collected only after the last emplace_back, because growth of the vector
  // moves its elements and would leave earlier pointers dangling.
  std::vector<const shell_set_rec*> ptrs;
  for (const fake_shell_set& s : sets) ptrs.push_back(&s.rec);
  mbf_class_tables t;
  mbf_build_shell_classes(t, ptrs.data(), static_cast<int>(ptrs.size()));
  for (std::size_t a = 0; a < std::size(cases); ++a) {
    EXPECT_EQ(t.lmax[a], static_cast<int>(cases[a].n.size()) - 1);
    for (std::size_t L = 0; L < cases[a].n.size(); ++L) {
      EXPECT_EQ(t.c[a][L], cases[a].c[L]) << a << " " << L;
      EXPECT_EQ(t.o[a][L], cases[a].o[L]) << a << " " << L;
      EXPECT_EQ(t.v[a][L], cases[a].v[L]) << a << " " << L;
    }
  }
  // Function counts: n of atom 1 is 3 + 3*2 + 5 = 14; totals stored by list position.
  const int index[2] = {1, 3};
  int totals[2] = {-1, -1};
  EXPECT_EQ(mbf_count_functions(totals, t.n.data(), t.lmax.data(), index, 2), 14);
  EXPECT_EQ(totals[0], 14);
  EXPECT_EQ(totals[1], 0);
  // A null index list means the first four atoms in order, and null totals are accepted. Atom 0
  // has 2 + 3 * 1 = 5 core functions, atom 1 has one, the others none.
  EXPECT_EQ(mbf_count_functions(nullptr, t.c.data(), t.lmax.data(), nullptr, 4), 5 + 1);
  // Rotation parameters with core-valence pairs: atom 0 has 2 + 1, atom 1
  // (1)(2) + 1 + (1)(1) = 4, atom 2 none.
  std::vector<int> owner(16, -1);
  EXPECT_EQ(mbf_count_rotation_params(owner.data(), t.n.data(), t.c.data(), t.o.data(),
                                      t.lmax.data(), 4, 1),
            7);
  // The owner array names the atom of each parameter. Atom 0 has parameters 0 to 2, so index 2 is
  // its last and index 3 is the first of atom 1.
  EXPECT_EQ(owner[2], 0);
  EXPECT_EQ(owner[3], 1);
  // Without core-valence pairs atom 0 drops out, since it has no virtual shells, and atom 1 keeps
  // 2 * 1 + 1 * 1 = 3.
  EXPECT_EQ(mbf_count_rotation_params(nullptr, t.n.data(), t.c.data(), t.o.data(), t.lmax.data(),
                                      4, 0),
            3);
  const int flags[4] = {1, 1, 1, 0};
  // Flagged atoms count their s shells beyond the first: 3, 3 and 1 shells give 2, 2 and 0. The
  // last atom is unflagged and has no shells.
  EXPECT_EQ(mbf_count_extra_s(nullptr, t.n.data(), t.lmax.data(), flags, 4), 2 + 2);
}

TEST(MbfClassTables, LargestKeysMoveFirstInTheirOrder) {
  const int a = 2;
  dvec keys = {0.5, 3.0, 1.0, 3.0, -2.0};
  dvec comp = {0, 1, 2, 3, 4};
  dvec M(10);
  for (int j = 0; j < 5; ++j) M[2 * j] = M[2 * j + 1] = j;
  // Two of the five columns move to the front and three follow. The equal keys 3.0 at positions 1
  // and 3 keep their order, and so do the rest, 0, 2, 4. Columns of M, labels and keys must all be
  // permuted alike.
  mbf_move_largest_first(M.data(), comp.data(), keys.data(), a, 2, 3);
  EXPECT_EQ(comp, (dvec{1, 3, 0, 2, 4}));
  EXPECT_EQ(keys, (dvec{3.0, 3.0, 0.5, 1.0, -2.0}));
  EXPECT_EQ(M[2], 3.0);
  // b = 0 leaves the order.
  mbf_move_largest_first(M.data(), comp.data(), keys.data(), a, 0, 5);
  EXPECT_EQ(comp, (dvec{1, 3, 0, 2, 4}));
}

// Water-like molecule over the two elements: atoms (0, 2, 2).
struct transform_case {
  test::mbf_tables_fixture f = test::two_element_tables();
  int atoms[3] = {0, 2, 2};
  // The returned molecule points into this object's tables and atom list, so the transform_case
  // must outlive it. Without virtuals nv is null: all 24 AOs remain, but just 7 MBFs, five on the
  // heavy atom and one on each light one.
  mbf_molecule mol(bool with_virtual) {
    mbf_molecule m;
    m.tables = f.view(with_virtual);
    m.atoms = atoms;
    m.natom = 3;
    return m;
  }
};

TEST(MbfTransforms, SymmetricTransformAgreesWithTheDenseProduct) {
  transform_case c;
  for (bool with_virtual : {true, false}) {
    const mbf_molecule mol = c.mol(with_virtual);
    const mbf_block_table U = test::random_square_blocks(mol.tables, 41);
    int nf = 0, nm = 0;
    const dvec B = test::reference_ao_mbf(U, mol, &nf, &nm);
    const mbf_class_sizes s = mbf_molecule_sizes(mol);
    ASSERT_EQ(s.nf, nf);
    ASSERT_EQ(s.total(), nm);
    const dvec A = test::dense_to_packed(test::random_positive_definite(nf, 43), nf);
    dvec M(static_cast<std::size_t>(nm) * (nm + 1) / 2, -1.0);
    mbf_transform_sym(M.data(), A.data(), U, nullptr, mol);
    const dvec Ad = test::packed_to_dense(A, nf);
    const dvec want = dense_mul(B, dense_mul(Ad, B, nf, nf, nm), nm, nf, nm, true, false);
    EXPECT_LT(test::dense_max_diff(test::packed_to_dense(M, nm), want), 1e-13);
    // A direction equal to U gives twice the product.
    mbf_transform_sym(M.data(), A.data(), U, &U, mol);
    dvec twice = want;
    for (double& x : twice) x *= 2;
    EXPECT_LT(test::dense_max_diff(test::packed_to_dense(M, nm), twice), 1e-13);
    // Rows: B^T X.
    const dvec X = random_vec(static_cast<std::size_t>(nf) * 2, 47);
    dvec Y(static_cast<std::size_t>(nm) * 2);
    mbf_transform_rows(Y.data(), X.data(), U, mol, 2);
    EXPECT_LT(test::dense_max_diff(Y, dense_mul(B, X, nm, nf, 2, true, false)), 1e-13);
  }
}

TEST(MbfTransforms, IdentityBlocksReorderIntoClassOrder) {
  // Every shell core or valence: the MBFs are the AOs in class order.
  test::mbf_tables_fixture f;
  // Core plus valence equals n for both l, so the virtual counts are zero although nv is passed in
  // the view.
  f.add(1, {2, 1}, {1, 0}, {1, 1});
  f.add(0, {1}, {0}, {1});
  const int atoms[3] = {0, 1, 1};
  mbf_molecule mol;
  mol.tables = f.view(true);
  mol.atoms = atoms;
  mol.natom = 3;
  mbf_block_table U = test::random_square_blocks(mol.tables, 1, 0.0);
  for (double& x : U.data) x = 0.0;
  for (int z = 0; z < 2; ++z)
    for (int l = 0; l <= f.lmax[z]; ++l)
      for (int i = 0; i < f.n[z][l]; ++i) U.at(z, l)[i + i * f.n[z][l]] = 1.0;
  const int nf = 7;
  // AO order: O 1s 2s 2p(3), H 1s, H 1s; class order: O 1s | O 2s 2p, H, H.
  const int perm[nf] = {0, 1, 2, 3, 4, 5, 6};
  const dvec A = test::dense_to_packed(test::random_positive_definite(nf, 3), nf);
  dvec M(A.size());
  mbf_transform_sym(M.data(), A.data(), U, nullptr, mol);
  for (int i = 0; i < nf; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_EQ(M[test::packed_at(i, j)], A[test::packed_at(perm[i], perm[j])]);
  // Two atoms with a core each put both cores first.
  const int atoms2[2] = {0, 0};
  mol.atoms = atoms2;
  mol.natom = 2;
  const int n2 = 10;
  // Each atom has five functions and its core comes first, at AO 0 and 5. These become MBFs 0 and
  // 1, followed by the valence functions in atom order; element (1, 0) of M2 is therefore A2 at
  // (5, 0).
  const int perm2[n2] = {0, 5, 1, 2, 3, 4, 6, 7, 8, 9};
  const dvec A2 = test::dense_to_packed(test::random_positive_definite(n2, 5), n2);
  dvec M2(A2.size());
  mbf_transform_sym(M2.data(), A2.data(), U, nullptr, mol);
  for (int i = 0; i < n2; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_EQ(M2[test::packed_at(i, j)], A2[test::packed_at(perm2[i], perm2[j])]);
}

TEST(MbfTransforms, GradientsContractToTheDirectionalChange) {
  transform_case c;
  for (bool with_virtual : {true, false}) {
    const mbf_molecule mol = c.mol(with_virtual);
    const mbf_block_table U = test::random_square_blocks(mol.tables, 51);
    const mbf_block_table dU = test::random_square_blocks(mol.tables, 53, 0.0);
    const mbf_class_sizes s = mbf_molecule_sizes(mol);
    const int nf = s.nf, nm = s.total();
    const dvec A = test::dense_to_packed(test::random_positive_definite(nf, 57), nf);
    const dvec W = test::dense_to_packed(test::random_positive_definite(nm, 59), nm);
    mbf_block_table G = test::random_square_blocks(mol.tables, 1, 0.0);
    for (double& x : G.data) x = 0.0;
    // G holds the derivative of the sum over both triangles of W_ij M_ij, so its contraction with
    // any dU must equal the same sum formed with the directional change of M.
    mbf_transform_sym_grad(G, W.data(), A.data(), U, mol);
    dvec M(W.size());
    mbf_transform_sym(M.data(), A.data(), U, &dU, mol);
    // sum_ij over both triangles of W_ij M_ij.
    double lhs = 0.0, rhs = 0.0;
    for (int i = 0; i < nm; ++i)
      for (int j = 0; j < nm; ++j) lhs += W[test::packed_at(i, j)] * M[test::packed_at(i, j)];
    for (std::size_t i = 0; i < G.data.size(); ++i) rhs += G.data[i] * dU.data[i];
    EXPECT_NEAR(lhs, rhs, 1e-11 * std::fabs(lhs));
    // Rows: sum Yg . (dU^T X) = <grad, dU>.
    const dvec X = random_vec(static_cast<std::size_t>(nf) * 3, 61), Yg = random_vec(static_cast<std::size_t>(nm) * 3, 67);
    // G still holds the gradient of the symmetric transform; it is cleared so that rhs contains
    // the rows gradient alone.
    for (double& x : G.data) x = 0.0;
    mbf_transform_rows_grad(G, Yg.data(), X.data(), U, mol, 3);
    dvec Y(Yg.size());
    // The rows transform is linear in U, so putting dU in place of U already gives the directional
    // change and no separate direction argument is needed.
    mbf_transform_rows(Y.data(), X.data(), dU, mol, 3);
    lhs = rhs = 0.0;
    for (std::size_t i = 0; i < Y.size(); ++i) lhs += Y[i] * Yg[i];
    for (std::size_t i = 0; i < G.data.size(); ++i) rhs += G.data[i] * dU.data[i];
    EXPECT_NEAR(lhs, rhs, 1e-12);
  }
}

TEST(MbfTransforms, AoMbfMatrixColumnsAndScales) {
  transform_case c;
  const mbf_molecule mol = c.mol(true);
  const mbf_block_table U = test::random_square_blocks(mol.tables, 71);
  int nf = 0, nm = 0;
  const dvec ref = test::reference_ao_mbf(U, mol, &nf, &nm);
  // Core columns, then valence columns (first c, count o) make the kept part of the reference.
  dvec B(static_cast<std::size_t>(nf) * nm, 0.0);
  // Without first_a the core choice starts at column 0 of each block. The valence choice starts at
  // nc, right after the core columns, so the two together cover the kept columns without overlap.
  mbf_column_choice core, valence;
  core.columns = mol.tables.nc;
  valence.first_a = mol.tables.nc;
  valence.columns = mol.tables.no;
  const int nc = mbf_build_ao_mbf_matrix(B.data(), &U, mol, core);
  // Writing starts behind the nc finished columns of nf rows each; the return value of the core
  // call is needed before this one.
  const int no = mbf_build_ao_mbf_matrix(B.data() + static_cast<std::size_t>(nf) * nc, &U, mol, valence);
  const mbf_class_sizes s = mbf_molecule_sizes(mol);
  EXPECT_EQ(nc, s.nc);
  EXPECT_EQ(no, s.no);
  for (std::size_t i = 0; i < static_cast<std::size_t>(nf) * (nc + no); ++i) EXPECT_EQ(B[i], ref[i]);
  // Without U: unit columns.
  dvec I(static_cast<std::size_t>(nf) * nf);
  EXPECT_EQ(mbf_build_ao_mbf_matrix(I.data(), nullptr, mol, mbf_column_choice{}), nf);
  for (int j = 0; j < nf; ++j)
    for (int i = 0; i < nf; ++i) EXPECT_EQ(I[i + static_cast<std::size_t>(nf) * j], i == j ? 1.0 : 0.0);
  // 1/r per component from the valence offset on.
  mbf_block_table r;
  mbf_alloc_element_blocks(&r, mol.tables.n, mol.tables.lmax, mol.tables.count, -1);
  // The values 1, 2, 3, ... make the entry that was read recognisable from its inverse. The heavy
  // s block comes first with r = 1, 2, 3, and nc = 1 skips its core entry.
  for (std::size_t i = 0; i < r.data.size(); ++i) r.data[i] = 1.0 + static_cast<double>(i);
  dvec out(static_cast<std::size_t>(s.no));
  EXPECT_EQ(mbf_inverse_component_scales(out.data(), r, mol.tables.nc, mol.tables.no, mol), s.no);
  // First valence function of the heavy atom: its s shell's second entry, r = 2.
  EXPECT_EQ(out[0], 0.5);
}

} // namespace
}  // namespace mbf_tables_test
} // namespace talvero
