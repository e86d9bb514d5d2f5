/*
 * Turns per-pair Hermite potential vectors, held in each record's buf2, into matrices over the
 * spherical functions of two shell sets. A driver clears the output and then, for each primitive
 * pair, builds one-dimensional expansion and derivative tables. It calls a block kernel for every
 * (lA, lB) up to the largest l of the two exponents. The kernel contracts Cartesian expansion
 * products with the vectors and transforms the result to spherical sub-blocks, which a scatter
 * step adds into the matrices, weighted by contraction coefficients. The caller must have filled
 * buf2 beforehand, with records whose Lsum covers the degree that the chosen kernel reaches.
 */
#include "integrals/pairs/potential_matrices.hpp"

#include "integrals/hermite/hermite_accumulators.hpp"
#include "integrals/hermite/hermite_assembly.hpp"
#include "integrals/hermite/hermite_expansion.hpp"
#include "integrals/pairs/pair_densities.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "integrals/shells/spherical_transform.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

namespace talvero {

namespace {

// Turns the record prefactor into a plain product integral: with K = 2 pi^(5/2) exp(-a1 a2
// R^2/p)/p^(3/2), K/(2 pi) = (pi/p)^(3/2) exp(-a1 a2 R^2/p), the integral of the product of two s
// Gaussians.
constexpr double kInvTwoPiPotentialMatrices = 0.15915494309189535;
// Doubles needed per matrix for the spherical blocks of one primitive pair with l = 0 ... 9 on
// both sides: (1 + 3 + ... + 19)^2 = 100^2 = 10000. The ten-by-ten block tables below have the
// same limit of l = 9.
constexpr i64 kBlocksPerUnitPotentialMatrices = 10000;

// The count is 64-bit so that the byte size is not formed in int. The result comes from the memory
// stack, so the caller must release it with mem(p, 0, -1), after everything it took later.
double* take_doubles_potential_matrices(i64 n) {
  return static_cast<double*>(mem(nullptr, n * static_cast<i64>(sizeof(double)), 1));
}

int ncart_potential_matrices(int l) { return (l + 1) * (l + 2) / 2; }

// The matrix holds one row of set->ns coefficients per exponent, so element j of the returned row
// is the coefficient of exponent e in shell j.
const double* coef_row_potential_matrices(const double* matrix, const shell_set_rec* set, int e) {
  return matrix + static_cast<i64>(e) * set->ns;
}

// Walks the shell pairs with nonzero weights and calls f(h, t, rA, cB) for
// each; offsets advance over skipped shells.
template <typename SkipB, typename SkipA, typename F>
void for_shell_pairs(const int* lA_of_shell, const int* lB_of_shell, int nshA, int nshB,
                     SkipB skipB, SkipA skipA, F f) {
  // cB and rA are the first function index of the current shell on each side. For A shells with l
  // = 0, 1, 0, rA takes the values 0, 1 and 4.
  int cB = 0;
  for (int i = 0; i < nshB; ++i) {
    const int h = lB_of_shell[i];
    if (!skipB(i)) {
      int rA = 0;
      for (int j = 0; j < nshA; ++j) {
        const int t = lA_of_shell[j];
        if (!skipA(j))
          f(i, j, h, t, rA, cB);
        // Must stay outside the skip test: a skipped shell still occupies 2t + 1 rows, and without
        // this step later shells would land on the wrong rows.
        rA += 2 * t + 1;
      }
    }
    cB += 2 * h + 1;
  }
}

// Adds w times a (2t+1) x (2h+1) sub-block into matrix M at (rA, cB), or the
// reverse (matrix into sub-block) when to_block is set.
void block_axpy(double* M, int nfA, int rA, int cB, double* sub, int t, int h, double w,
                bool to_block) {
  // Both M and sub are stored by columns, with the A function running fastest: M has nfA rows per
  // column, sub has wA. For t = 1, h = 2 the sub-block is 3 x 5, and column mb starts at sub + 3
  // mb.
  const int wA = 2 * t + 1, wB = 2 * h + 1;
  for (int mb = 0; mb < wB; ++mb) {
    double* col = M + static_cast<i64>(cB + mb) * nfA + rA;
    double* s = sub + mb * wA;
    if (to_block)
      for (int ma = 0; ma < wA; ++ma)
        s[ma] += w * col[ma];
    else
      for (int ma = 0; ma < wA; ++ma)
        col[ma] += w * s[ma];
  }
}

// One-dimensional tables of a pair: E up to (La + eA, Lb + eB), A and B (and
// AB, AAB, ABB when asked) for powers (La, Lb).
struct PotTables {
  // Owns a single allocation; the arrays below only point into it, one table per Cartesian
  // direction. Kinds beyond nkind keep null pointers, so a kernel may use only the kinds its
  // driver asked for.
  double* base = nullptr;
  double* E[3] = {};
  double* TA[3] = {};
  double* TB[3] = {};
  double* AB[3] = {};
  double* AAB[3] = {};
  double* ABB[3] = {};
  int nkind = 1;
  explicit PotTables(int kinds) : nkind(kinds) {
    base = take_doubles_potential_matrices(static_cast<i64>(nkind) * 3 * kHermiteTable);
    // This order fixes what a kind count means: 1 gives E alone, 3 adds TA and TB, 4 adds AB, and
    // 6 adds AAB and ABB. Kind k, direction x starts at (3k + x) kHermiteTable; TB in y, for
    // instance, is table 7.
    double** all[6] = {E, TA, TB, AB, AAB, ABB};
    for (int k = 0; k < nkind; ++k)
      for (int x = 0; x < 3; ++x)
        all[k][x] = base + (static_cast<i64>(k) * 3 + x) * kHermiteTable;
  }
  ~PotTables() { mem(base, 0, -1); }
  // A copy would share base, and both destructors would release it.
  PotTables(const PotTables&) = delete;
  PotTables& operator=(const PotTables&) = delete;
  void build(const double* A, const double* B, const double* P, double aa, double ab, int La,
             int Lb, int eA, int eB, int dpow = 0) {
    // Derivative tables for powers (La + dpow, Lb + dpow).
    La += dpow;
    // Raising the powers and lowering the margins by the same dpow leaves the size of E unchanged
    // and only extends the derivative tables. With La = 1, eA = 2, dpow = 1, E still reaches power
    // 3 while the derivative tables reach 2 instead of 1.
    Lb += dpow;
    eA -= dpow;
    eB -= dpow;
    for (int x = 0; x < 3; ++x) {
      // E has to be built first, since the derivative tables below are formed from it. Each
      // derivative on a centre draws on one higher power there, which the margins eA and eB
      // provide.
      irec_hermite_e1d(E[x], La + eA, Lb + eB, A[x] - P[x], B[x] - P[x], aa + ab);
      if (nkind > 1)
        irec_deriv_j(TA[x], E[x], La, Lb, aa);
      if (nkind > 2)
        irec_deriv_i(TB[x], E[x], La, Lb, ab);
      if (nkind > 3)
        irec_deriv_ij(AB[x], E[x], La, Lb, aa, ab);
      if (nkind > 4)
        irec_deriv_ijj(AAB[x], E[x], La, Lb, aa, ab);
      if (nkind > 5)
        irec_deriv_iij(ABB[x], E[x], La, Lb, aa, ab);
    }
  }
};

// Block frame of the real potential kernels: for every Cartesian component
// pair `dots(vec, b, a, cartelem)` fills element (b, a) of the Cartesian
// blocks; then nblk Cartesian blocks go to spherical sub-blocks via `place`.
template <typename Dots, typename Place>
void potential_block(int lA, int lB, int nvec, int nloc, int nblk, const int* const* lists,
                     Dots dots, Place place) {
  // One allocation holds nvec work vectors of nloc entries followed by nblk Cartesian blocks.
  // Element (ia, ib) of successive blocks lies na nb apart, the stride handed to dots. For lA = 1,
  // lB = 2 that stride is 3 * 6 = 18, and each block becomes a 3 x 5 spherical one. Nothing here
  // clears the blocks, so dots must write its element in all nblk of them.
  const int na = ncart_potential_matrices(lA), nb = ncart_potential_matrices(lB);
  double* vec = take_doubles_potential_matrices(static_cast<i64>(nvec) * nloc + static_cast<i64>(nblk) * na * nb);
  double* cart = vec + static_cast<i64>(nvec) * nloc;
  for (int ib = 0; ib < nb; ++ib)
    for (int ia = 0; ia < na; ++ia)
      dots(vec, lists[lB] + 3 * ib, lists[lA] + 3 * ia, cart + ia + ib * na,
           static_cast<i64>(na) * nb);
  for (int q = 0; q < nblk; ++q)
    gint_cart_to_sph_block(cart + static_cast<i64>(q) * na * nb, place(q), lA, lB, 0);
  // Releases the Cartesian blocks as well, because cart points into the same allocation.
  mem(vec, 0, -1);
}

// Per-pair data: the two exponents, the highest l to be treated for each, and the length of one
// Hermite vector in the record's buffer. La and Lb must cover each shell in which the exponent has
// a nonzero coefficient, because the scatter step reads the block of every such shell.
struct PairInfo {
  double aa, ab;
  int La, Lb, len;
};

PairInfo pair_info(const prim_pair_rec& r, const shell_set_rec* setA, const shell_set_rec* setB) {
  return {setA->exponent[r.ia], setB->exponent[r.ib], setA->exp_lmax[r.ia], setB->exp_lmax[r.ib],
          gint_ncomp(r.Lsum)};
}

} // namespace

// Adds to out without clearing it. Shells of equal l share one primitive block and differ only in
// the weight coefA[j] coefB[i]. Zero coefficients are skipped, so the table is read only for l
// values that the exponents really enter.
void gint_scatter_prim_blocks_single(double* const* table, double* out, const double* coefA,
                                     const double* coefB, const int* lA_of_shell,
                                     const int* lB_of_shell, int nshA, int nshB, int nfA, int nfB,
                                     int k) {
  const i64 msize = static_cast<i64>(nfA) * nfB;
  for_shell_pairs(
      lA_of_shell, lB_of_shell, nshA, nshB, [&](int i) { return coefB[i] == 0.0; },
      [&](int j) { return coefA[j] == 0.0; },
      [&](int i, int j, int h, int t, int rA, int cB) {
        const double w = coefA[j] * coefB[i];
        const int nsub = (2 * t + 1) * (2 * h + 1);
        // The k sub-blocks of one (t, h) lie back to back in the table's buffer, while their
        // target matrices lie msize apart in out.
        for (int q = 0; q < k; ++q)
          block_axpy(out + q * msize, nfA, rA, cB, table[h * 10 + t] + static_cast<i64>(q) * nsub,
                     t, h, w, false);
      });
}

// Transpose of the scatter step: the weighted matrix sub-blocks of all shells with the same (t, h)
// are summed into one primitive block. The blocks are added to, so the caller must set their
// starting values.
void gint_gather_prim_blocks_single(double* const* table, const double* mats, const double* coefA,
                                    const double* coefB, const int* lA_of_shell,
                                    const int* lB_of_shell, int nshA, int nshB, int nfA, int nfB,
                                    int k) {
  const i64 msize = static_cast<i64>(nfA) * nfB;
  for_shell_pairs(
      lA_of_shell, lB_of_shell, nshA, nshB, [&](int i) { return coefB[i] == 0.0; },
      [&](int j) { return coefA[j] == 0.0; },
      [&](int i, int j, int h, int t, int rA, int cB) {
        const double w = coefA[j] * coefB[i];
        const int nsub = (2 * t + 1) * (2 * h + 1);
        // The const_cast only fits the shared helper's signature; with to_block set, block_axpy
        // reads the matrix and writes the sub-block.
        for (int q = 0; q < k; ++q)
          block_axpy(const_cast<double*>(mats + q * msize), nfA, rA, cB,
                     table[h * 10 + t] + static_cast<i64>(q) * nsub, t, h, w, true);
      });
}

// Like the single-coefficient scatter, but with two coefficient pairs for c groups of n matrices.
// A shell is skipped only when both of its coefficients vanish, since either may still contribute.
void gint_scatter_prim_blocks(double* const* table, double* out, int nfA, int nfB, int c,
                              const double* coefA1, const double* coefB1, const double* coefA2,
                              const double* coefB2, const int* lA_of_shell, const int* lB_of_shell,
                              int nshA, int nshB, int n) {
  const i64 msize = static_cast<i64>(nfA) * nfB;
  for_shell_pairs(
      lA_of_shell, lB_of_shell, nshA, nshB,
      [&](int i) { return coefB1[i] == 0.0 && coefB2[i] == 0.0; },
      [&](int j) { return coefA1[j] == 0.0 && coefA2[j] == 0.0; },
      [&](int i, int j, int h, int t, int rA, int cB) {
        const int nsub = (2 * t + 1) * (2 * h + 1);
        for (int q = 0; q < c * n; ++q) {
          // The first matrix of each group takes the first coefficient pair, the rest take the
          // second. For c = 2, n = 4, matrices 0 and 4 use coefA1 coefB1, and 1-3 and 5-7 use
          // coefA2 coefB2.
          const double w = (q % n == 0) ? coefA1[j] * coefB1[i] : coefA2[j] * coefB2[i];
          block_axpy(out + q * msize, nfA, rA, cB, table[h * 10 + t] + static_cast<i64>(q) * nsub,
                     t, h, w, false);
        }
      });
}

// Set s has vstride vectors in V and dstride sub-blocks in dest, of which this routine handles the
// first m. Separate strides let a caller interleave these results with others by offsetting V and
// dest.
void gint_prim_2c_value_b_block(double* dest, const double* V, const xyz_tables& E,
                                const int* lookup, const int* const* lists, int vlen, int lA,
                                int lB, int vstride, int dstride, int m, int c) {
  // Only degrees up to lA + lB occur in the product, so the dot products stop after nloc entries
  // although the vectors are vlen apart. This relies on the lower degrees forming the leading part
  // of each vector.
  const int nloc = gint_ncomp(lA + lB);
  const int nsub = (2 * lA + 1) * (2 * lB + 1);
  potential_block(
      lA, lB, 1, nloc, m * c, lists,
      [&](double* vec, const int* b, const int* a, double* elem, i64 bstride) {
        irec_accum_prod(vec, xyz_rows(E, b, a), lookup, a[0] + b[0], a[1] + b[1], a[2] + b[2],
                        nloc);
        for (int s = 0; s < c; ++s)
          for (int q = 0; q < m; ++q)
            elem[(s * m + q) * bstride] =
                vec_dot(vec, V + static_cast<i64>(s * vstride + q) * vlen, nloc);
      },
      [&](int blk) {
        const int s = blk / m, q = blk % m;
        return dest + static_cast<i64>(s * dstride + q) * nsub;
      });
}

void gint_prim_2c_deriv_b_block(double* dest, const double* V, const xyz_tables& E,
                                const xyz_tables& A, const xyz_tables& B, const int* lookup,
                                const int* const* lists, int vlen, int lA, int lB, int vstride,
                                int dstride, int c) {
  // A derivative raises the degree by one, hence lA + lB + 1. The vectors in V must reach that
  // far, so the pair records need an Lsum of at least La + Lb + 1.
  const int nloc = gint_ncomp(lA + lB + 1);
  const int nsub = (2 * lA + 1) * (2 * lB + 1);
  potential_block(
      lA, lB, 6, nloc, 6 * c, lists,
      [&](double* vec, const int* b, const int* a, double* elem, i64 bstride) {
        irec_accum_prod_grad(vec, xyz_rows(E, b, a), xyz_rows(A, b, a), xyz_rows(B, b, a), lookup,
                             a[0] + b[0], a[1] + b[1], a[2] + b[2], nloc);
        for (int s = 0; s < c; ++s) {
          // All six derivative matrices of a set are contracted with the same vector, the first of
          // its vstride vectors.
          const double* v = V + static_cast<i64>(s) * vstride * vlen;
          for (int q = 0; q < 6; ++q)
            elem[(s * 6 + q) * bstride] = vec_dot(vec + static_cast<i64>(q) * nloc, v, nloc);
        }
      },
      [&](int blk) {
        const int s = blk / 6, q = blk % 6;
        return dest + static_cast<i64>(s * dstride + q) * nsub;
      });
}

namespace {

// Common driver of the single-coefficient kernels: k matrices per set.
template <typename Blocks>
void single_family(prim_pair_rec* pairs, const double* A, const double* B,
                   const shell_set_rec* setA, const shell_set_rec* setB, double* out, int npairs,
                   int c, int k, int kinds, int extra, Blocks blocks_of_pair, int dpow = 0) {
  // The output is overwritten, not added to: it is cleared once here, then summed over pairs. With
  // npairs = 0 it comes back as zeros.
  const i64 msize = static_cast<i64>(setA->nf) * setB->nf;
  vec_fill(out, msize * k * c, 0.0);
  const int* const* lists = nullptr;
  const int* lookup = nullptr;
  gint_cart_tables(&lists, &lookup, nullptr);
  double* blocks = take_doubles_potential_matrices(kBlocksPerUnitPotentialMatrices * k * c);
  {
    // The inner scope makes the tables, taken after blocks, go back to the memory stack before
    // blocks does.
    PotTables tab(kinds);
    for (int n = 0; n < npairs; ++n) {
      prim_pair_rec& r = pairs[n];
      const PairInfo g = pair_info(r, setA, setB);
      double* table[100];
      // table[0] passes the start of the buffer to gint_prim_block_table, so it must be set first.
      // The same buffer serves every pair, which is why each pair is scattered before the next
      // begins.
      table[0] = blocks;
      gint_prim_block_table(table, g.La, g.Lb, k * c);
      tab.build(A, B, r.P, g.aa, g.ab, g.La, g.Lb, extra, extra, dpow);
      // The loops start at (0, 0), and callers that add a constant to the buffer rely on that
      // block coming first.
      for (int lB = 0; lB <= g.Lb; ++lB)
        for (int lA = 0; lA <= g.La; ++lA)
          blocks_of_pair(r, tab, table[lB * 10 + lA], lookup, lists, g.len, lA, lB);
      gint_scatter_prim_blocks_single(table, out, coef_row_potential_matrices(setA->c1, setA, r.ia),
                                      coef_row_potential_matrices(setB->c1, setB, r.ib), setA->shell_l, setB->shell_l,
                                      setA->ns, setB->ns, setA->nf, setB->nf, k * c);
    }
  }
  mem(blocks, 0, -1);
}

} // namespace

void gint_prim_2c_value_b(prim_pair_rec* pairs, const double* lambda, const double* A,
                          const double* B, const shell_set_rec* setA, const shell_set_rec* setB,
                          double* out, int npairs, int c) {
  single_family(pairs, A, B, setA, setB, out, npairs, c, 1, 1, 0,
                [&](prim_pair_rec& r, const PotTables& t, double* dest, const int* lookup,
                    const int* const* lists, int len, int lA, int lB) {
                  // The (0, 0) block comes first, so lambda enters before any read.
                  if (lambda && lA == 0 && lB == 0) {
                    // Adding lambda[s] times the s-s product integral to the zeroth Hermite entry
                    // of vector s shifts the potential by a constant, so the matrix gains
                    // lambda[s] times the overlap. The change stays in buf2 after the call, so
                    // another call with lambda on the same records adds it again.
                    for (int s = 0; s < c; ++s)
                      r.buf2[static_cast<i64>(s) * len] += r.K * kInvTwoPiPotentialMatrices * lambda[s];
                  }
                  gint_prim_2c_value_b_block(dest, r.buf2, xyz_of(t.E), lookup, lists, len, lA, lB,
                                             1, 1, 1, c);
                });
}

void gint_prim_2c_deriv_b(prim_pair_rec* pairs, const double* A, const double* B,
                          const shell_set_rec* setA, const shell_set_rec* setB, double* out,
                          int npairs, int c, int m) {
  // Each set yields six derivative matrices followed by m value matrices.
  const int nsubs = m + 6;
  single_family(pairs, A, B, setA, setB, out, npairs, c, nsubs, 3, 1,
                [&](prim_pair_rec& r, const PotTables& t, double* dest, const int* lookup,
                    const int* const* lists, int len, int lA, int lB) {
                  // Each set has m + 1 vectors in buf2: the first feeds the derivatives, the other
                  // m the values. For m = 3, set 1 starts at vector 4 and at sub-block 9; its
                  // values come from vectors 5-7 and go to sub-blocks 15-17.
                  gint_prim_2c_deriv_b_block(dest, r.buf2, xyz_of(t.E), xyz_of(t.TA), xyz_of(t.TB),
                                             lookup, lists, len, lA, lB, m + 1, nsubs, c);
                  if (m > 0) {
                    const int nsub = (2 * lA + 1) * (2 * lB + 1);
                    // The offsets skip the derivative vector and the six derivative sub-blocks of
                    // set 0; the strides m + 1 and nsubs carry the same skip to later sets.
                    gint_prim_2c_value_b_block(dest + 6 * nsub, r.buf2 + len, xyz_of(t.E), lookup,
                                               lists, len, lA, lB, m + 1, nsubs, m, c);
                  }
                });
}

// All n operator vectors of a component pair are contracted with the one potential vector of each
// set. The work space holds five vectors, so n must not exceed 5.
void gint_prim_2c_multi_block(double* dest, const double* V, const xyz_tables& E,
                              const xyz_tables& A, const xyz_tables& B, const xyz_tables& AB,
                              const int* lookup, const int* const* lists, int len, int lA, int lB,
                              int n, int c) {
  const int nsub = (2 * lA + 1) * (2 * lB + 1);
  potential_block(
      lA, lB, 5, len, n * c, lists,
      [&](double* vec, const int* b, const int* a, double* elem, i64 bstride) {
        const auto R = [&](const xyz_tables& t) { return xyz_rows(t, b, a); };
        gint_accum_stl_1d(vec, R(E), R(A), R(B), R(AB), a[0] + b[0], a[1] + b[1], a[2] + b[2],
                          lookup, len);
        for (int s = 0; s < c; ++s)
          for (int o = 0; o < n; ++o)
            elem[(s * n + o) * bstride] =
                vec_dot(vec + static_cast<i64>(o) * len, V + static_cast<i64>(s) * len, len);
      },
      [&](int blk) { return dest + static_cast<i64>(blk) * nsub; });
}

namespace {

// Common driver of the two-coefficient kernels: nmat matrices per set, the
// scatter in groups of n.
template <typename Blocks>
void two_coef_family(prim_pair_rec* pairs, const double* A, const double* B,
                     const shell_set_rec* setA, const shell_set_rec* setB, double* out, int npairs,
                     int c, int nmat, int n, bool second, int kinds, int extra,
                     Blocks blocks_of_pair) {
  // nmat counts the matrices per set and n the size of a coefficient group, so n must divide nmat
  // * c. The output is cleared here as in the single-coefficient driver.
  const i64 msize = static_cast<i64>(setA->nf) * setB->nf;
  vec_fill(out, msize * nmat * c, 0.0);
  const int* const* lists = nullptr;
  const int* lookup = nullptr;
  gint_cart_tables(&lists, &lookup, nullptr);
  double* blocks = take_doubles_potential_matrices(kBlocksPerUnitPotentialMatrices * nmat * c);
  {
    PotTables tab(kinds);
    for (int k = 0; k < npairs; ++k) {
      prim_pair_rec& r = pairs[k];
      const PairInfo g = pair_info(r, setA, setB);
      const double* a1 = coef_row_potential_matrices(setA->c1, setA, r.ia);
      const double* b1 = coef_row_potential_matrices(setB->c1, setB, r.ib);
      // Without second, both coefficient pairs are the c1 rows, so the scatter weights all
      // matrices alike and c2 is never read.
      const double* a2 = second ? coef_row_potential_matrices(setA->c2, setA, r.ia) : a1;
      const double* b2 = second ? coef_row_potential_matrices(setB->c2, setB, r.ib) : b1;
      double* table[100];
      table[0] = blocks;
      gint_prim_block_table(table, g.La, g.Lb, nmat * c);
      tab.build(A, B, r.P, g.aa, g.ab, g.La, g.Lb, extra, extra);
      for (int lB = 0; lB <= g.Lb; ++lB)
        for (int lA = 0; lA <= g.La; ++lA)
          blocks_of_pair(r, tab, table[lB * 10 + lA], lookup, lists, g.len, lA, lB);
      // The matrices are regrouped for the scatter: nmat = 12, n = 2 gives 6c groups of two, while
      // nmat = n gives c groups.
      gint_scatter_prim_blocks(table, out, setA->nf, setB->nf, nmat * c / n, a1, b1, a2, b2,
                               setA->shell_l, setB->shell_l, setA->ns, setB->ns, n);
    }
  }
  mem(blocks, 0, -1);
}

} // namespace

void gint_prim_2c_multi(prim_pair_rec* pairs, const double* lambda, const double* A,
                        const double* B, const shell_set_rec* setA, const shell_set_rec* setB,
                        double* out, int npairs, int n, int c, int second) {
  // Four table kinds are requested because the kernel needs the mixed AB table; its one derivative
  // per centre takes a margin of 1. With nmat = n, matrix 0 of each set uses the c1 coefficients
  // and the others use c2 when second is set.
  two_coef_family(pairs, A, B, setA, setB, out, npairs, c, n, n, second != 0, 4, 1,
                  [&](prim_pair_rec& r, const PotTables& t, double* dest, const int* lookup,
                      const int* const* lists, int len, int lA, int lB) {
                    // The (0, 0) block comes first, so lambda enters before any read.
                  if (lambda && lA == 0 && lB == 0) {
                      for (int s = 0; s < c; ++s)
                        r.buf2[static_cast<i64>(s) * len] += r.K * kInvTwoPiPotentialMatrices * lambda[s];
                    }
                    gint_prim_2c_multi_block(dest, r.buf2, xyz_of(t.E), xyz_of(t.TA), xyz_of(t.TB),
                                             xyz_of(t.AB), lookup, lists, len, lA, lB, n, c);
                  });
}

void gint_prim_2c_multi_deriv(prim_pair_rec* pairs, const double* A, const double* B,
                              const shell_set_rec* setA, const shell_set_rec* setB, double* out,
                              int npairs, int c, int second) {
  // Twelve matrices per set in coefficient groups of two. The AAB and ABB tables differentiate
  // twice on one centre, so E needs a margin of 2.
  two_coef_family(
      pairs, A, B, setA, setB, out, npairs, c, 12, 2, second != 0, 6, 2,
      [&](prim_pair_rec& r, const PotTables& t, double* dest, const int* lookup,
          const int* const* lists, int len, int lA, int lB) {
        const int nsub = (2 * lA + 1) * (2 * lB + 1);
        const double* V = r.buf2;
        // Taken before potential_block's own buffer and released after it, in stack order. One
        // work area serves all component pairs, which is why potential_block is asked for no
        // vectors of its own (nvec = 0).
        double* work = take_doubles_potential_matrices(30 * static_cast<i64>(len));
        potential_block(
            lA, lB, 0, 0, 12 * c, lists,
            [&](double*, const int* b, const int* a, double* elem, i64 bstride) {
              const auto R = [&](double* const* tt) { return xyz_rows(xyz_of(tt), b, a); };
              gint_accum_stl_1d_deriv(work, R(t.E), R(t.TA), R(t.TB), {}, R(t.AB), {}, R(t.AAB),
                                      R(t.ABB), a[0] + b[0], a[1] + b[1], a[2] + b[2], lookup,
                                      len);
              for (int s = 0; s < c; ++s) {
                const double* v = V + static_cast<i64>(s) * len;
                for (int d = 0; d < 6; ++d) {
                  // Interleaves vectors 0-5 with 6-11, so that even matrices fall under the first
                  // coefficient pair of the scatter and odd ones under the second. For d = 2,
                  // vector 2 goes to matrix 4 and vector 8 to matrix 5.
                  elem[(12 * s + 2 * d) * bstride] =
                      vec_dot(work + static_cast<i64>(d) * len, v, len);
                  elem[(12 * s + 2 * d + 1) * bstride] =
                      vec_dot(work + static_cast<i64>(6 + d) * len, v, len);
                }
              }
            },
            [&](int blk) { return dest + static_cast<i64>(blk) * nsub; });
        mem(work, 0, -1);
      });
}

void gint_prim_2c_cross_r_block(double RAx, double RAy, double RAz, double RBx, double RBy,
                                double RBz, double* dest, const double* V, const xyz_tables& E,
                                const int* lookup, const int* const* lists, int vlen, int lA,
                                int lB, int c) {
  const int nsub = (2 * lA + 1) * (2 * lB + 1);
  const double RA[3] = {RAx, RAy, RAz}, RB[3] = {RBx, RBy, RBz};
  potential_block(
      lA, lB, 3, vlen, 3 * c, lists,
      [&](double* vec, const int* b, const int* a, double* elem, i64 bstride) {
        // The row centre (A) is the shift origin s and B the far end w, which
        // gives (R_B - R_A) x r with r from the origin.
        const xyz_tables Eba = xyz_rows(E, b, a);
        // The row shift gives the tables at power a + 1, which bring in the position factor. E
        // must therefore extend one power beyond lA.
        irec_accum_cross_pos(vec, Eba, xyz_shift(Eba, kHermiteRow), RA, RB, lookup, a[0] + b[0],
                             a[1] + b[1], a[2] + b[2], vlen);
        for (int s = 0; s < c; ++s)
          for (int q = 0; q < 3; ++q)
            elem[(3 * s + q) * bstride] = 0.5 * vec_dot(vec + static_cast<i64>(q) * vlen,
                                                        V + static_cast<i64>(s) * vlen, vlen);
      },
      [&](int blk) { return dest + static_cast<i64>(blk) * nsub; });
}

void gint_prim_2c_grad_cross_block(double* dest, const double* V, const xyz_tables& E,
                                   const xyz_tables& A, const xyz_tables& B, const int* lookup,
                                   const int* const* lists, int vlen, int lA, int lB, int c) {
  const int nsub = (2 * lA + 1) * (2 * lB + 1);
  potential_block(
      lA, lB, 3, vlen, 3 * c, lists,
      [&](double* vec, const int* b, const int* a, double* elem, i64 bstride) {
        // Takes the derivative tables of both centres but no positions, so unlike the position
        // kernel it needs neither RA nor RB.
        irec_accum_cross_grad(vec, xyz_rows(E, b, a), xyz_rows(A, b, a), xyz_rows(B, b, a), lookup,
                              a[0] + b[0], a[1] + b[1], a[2] + b[2], vlen);
        for (int s = 0; s < c; ++s)
          for (int q = 0; q < 3; ++q)
            elem[(3 * s + q) * bstride] =
                vec_dot(vec + static_cast<i64>(q) * vlen, V + static_cast<i64>(s) * vlen, vlen);
      },
      [&](int blk) { return dest + static_cast<i64>(blk) * nsub; });
}

void gint_prim_2c_cross_r(prim_pair_rec* pairs, const double* A, const double* B,
                          const shell_set_rec* setA, const shell_set_rec* setB, double* out,
                          int npairs, int c) {
  // Only E is needed, but with a margin of 1 for its a + 1 rows.
  single_family(pairs, A, B, setA, setB, out, npairs, c, 3, 1, 1,
                [&](prim_pair_rec& r, const PotTables& t, double* dest, const int* lookup,
                    const int* const* lists, int len, int lA, int lB) {
                  gint_prim_2c_cross_r_block(A[0], A[1], A[2], B[0], B[1], B[2], dest, r.buf2,
                                             xyz_of(t.E), lookup, lists, len, lA, lB, c);
                });
}

void gint_prim_2c_grad_cross(prim_pair_rec* pairs, const double* A, const double* B,
                             const shell_set_rec* setA, const shell_set_rec* setB, double* out,
                             int npairs, int c) {
  // Three table kinds for the first derivatives on A and B, with a margin of 1 for the power each
  // of them raises.
  single_family(pairs, A, B, setA, setB, out, npairs, c, 3, 3, 1,
                [&](prim_pair_rec& r, const PotTables& t, double* dest, const int* lookup,
                    const int* const* lists, int len, int lA, int lB) {
                  gint_prim_2c_grad_cross_block(dest, r.buf2, xyz_of(t.E), xyz_of(t.TA),
                                                xyz_of(t.TB), lookup, lists, len, lA, lB, c);
                });
}

void gint_prim_2c_tensor_block(double RAx, double RAy, double RAz, double RBx, double RBy,
                               double RBz, double* dest, const double* V, const xyz_tables& E,
                               const xyz_tables& A, const xyz_tables& B, const int* lookup,
                               const int* const* lists, int vlen, int lA, int lB, int c) {
  const int nsub = (2 * lA + 1) * (2 * lB + 1);
  const double RA[3] = {RAx, RAy, RAz}, RB[3] = {RBx, RBy, RBz};
  potential_block(
      lA, lB, 9, vlen, 9 * c, lists,
      [&](double* vec, const int* b, const int* a, double* elem, i64 bstride) {
        // Rows (b, a), (b, a + 1) and (b + 1, a) of the plain and derivative
        // tables.
        const xyz_tables Eba = xyz_rows(E, b, a), Aba = xyz_rows(A, b, a),
                         Bba = xyz_rows(B, b, a);
        // A row shift steps to a + 1 and a plane shift to b + 1. They are applied to the
        // derivative tables too, so those must be valid one power beyond lA and lB.
        const auto Rr = [](const xyz_tables& t) { return xyz_shift(t, kHermiteRow); };
        const auto Rp = [](const xyz_tables& t) { return xyz_shift(t, kHermitePlane); };
        irec_accum_tensor9(vec, Eba, Aba, Bba, Rr(Eba), Rp(Eba), Rr(Aba), Rp(Aba), Rr(Bba),
                           Rp(Bba), RA, RB, lookup, a[0] + b[0], a[1] + b[1], a[2] + b[2], vlen);
        for (int s = 0; s < c; ++s)
          for (int q = 0; q < 9; ++q)
            elem[(9 * s + q) * bstride] =
                vec_dot(vec + static_cast<i64>(q) * vlen, V + static_cast<i64>(s) * vlen, vlen);
      },
      [&](int blk) { return dest + static_cast<i64>(blk) * nsub; });
}

void gint_prim_2c_tensor(prim_pair_rec* pairs, const double* A, const double* B,
                         const shell_set_rec* setA, const shell_set_rec* setB, double* out,
                         int npairs, int c) {
  // The final argument dpow = 1 builds the derivative tables one power higher for the shifted
  // rows, and the margin of 2 leaves E large enough for them. For La = Lb = 1, E reaches (3, 3)
  // and the derivative tables (2, 2).
  single_family(
      pairs, A, B, setA, setB, out, npairs, c, 9, 3, 2,
      [&](prim_pair_rec& r, const PotTables& t, double* dest, const int* lookup,
          const int* const* lists, int len, int lA, int lB) {
        gint_prim_2c_tensor_block(A[0], A[1], A[2], B[0], B[1], B[2], dest, r.buf2, xyz_of(t.E),
                                  xyz_of(t.TA), xyz_of(t.TB), lookup, lists, len, lA, lB, c);
      },
      1);
}

} // namespace talvero
