// Two-spinor potential matrices and pair densities: per primitive pair and
// (lB, lA) block the spinor <-> real operator transforms run once; the
// contracted shells enter only through weighted complex block additions with
// the j-dependent coefficients.
#include "integrals/pairs/potential_spinor.hpp"

#include "integrals/coulomb_fit/spinor_transforms.hpp"
#include "integrals/hermite/hermite_assembly.hpp"
#include "integrals/hermite/hermite_expansion.hpp"
#include "integrals/one_electron/spinor_blocks.hpp"
#include "integrals/pairs/pair_densities.hpp"
#include "integrals/pairs/potential_matrices.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "integrals/shells/spherical_transform.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Summing 2l + 1 over l = 0 ... 9 gives 100 spherical functions per centre, hence 100 * 100
// elements for the blocks of all (lB, lA) combinations together.
constexpr i64 kBlocksPerUnitPotentialSpinor = 10000; // room of all (lB, lA) blocks, l <= 9
// 19 = 2 * 9 + 1, the number of spherical functions of the highest shell, l = 9.
constexpr int kSphRoom = 19 * 19;     // largest spherical sub-block

// n counts doubles and is scaled to bytes here. Each block taken must be given back with
// mem(block, 0, -1) before the calling kernel returns.
double* take_doubles_potential_spinor(i64 n) { return static_cast<double*>(mem(nullptr, 8 * n, 1)); }

// dst (column-major complex, leading dimension ld) rows r0.., columns c0..
// += w src (dense nr x nc complex).
void cblock_add(double* dst, int ld, int r0, int c0, const double* src, int nr, int nc, double w) {
  // A zero weight leaves dst untouched, so a shell pair with only one nonzero j component pays
  // just for the quadrants it contributes to.
  if (w == 0.0) return;
  for (int c = 0; c < nc; ++c) {
    // Complex elements are stored as (re, im), so element offsets are doubled. The 64-bit ld keeps
    // the product from overflowing int for large matrices.
    double* d = dst + 2 * (r0 + i64{ld} * (c0 + c));
    const double* s = src + 2 * i64{nr} * c;
    // The weight is real, so real and imaginary parts scale alike and a column is handled as 2 *
    // nr plain doubles.
    for (int r = 0; r < 2 * nr; ++r) d[r] += w * s[r];
  }
}

// dst (dense nr x nc complex) += w times rows r0.., columns c0.. of src
// (column-major complex, leading dimension ld).
void cblock_gather(const double* src, int ld, int r0, int c0, double* dst, int nr, int nc,
                   double w) {
  // Same weights and index arithmetic as cblock_add with source and destination swapped. It
  // accumulates as well, because several contracted shells feed one primitive block.
  if (w == 0.0) return;
  for (int c = 0; c < nc; ++c) {
    const double* s = src + 2 * (r0 + i64{ld} * (c0 + c));
    double* d = dst + 2 * i64{nr} * c;
    for (int r = 0; r < 2 * nr; ++r) d[r] += w * s[r];
  }
}

// One-dimensional tables of a pair for the five operators: E up to powers
// (La + 1, Lb + 1), d/dA, d/dB and d2/dAdB for (La, Lb); with the centre
// derivatives (grad) E up to (La + 2, Lb + 2) and also d2/dA2, d2/dB2,
// d3/dA2dB and d3/dAdB2.
struct SpinorTables {
  static constexpr int kKinds = 8;
  double* E[3];
  double* TA[3];
  double* TB[3];
  double* AB[3];
  double* AA[3];
  double* BB[3];
  double* AAB[3];
  double* ABB[3];
  bool grad;
  SpinorTables(double* base, bool with_grad) : grad(with_grad) {
    // The order fixes the storage: table 3k + x holds kind k for axis x, so AB for y is table 10.
    // The four kinds needed without centre derivatives come first and fill tables 0 ... 11. With
    // grad false the pointers from AA on have no storage behind them and must not be dereferenced.
    double** all[kKinds] = {E, TA, TB, AB, AA, BB, AAB, ABB};
    for (int k = 0; k < kKinds; ++k)
      for (int x = 0; x < 3; ++x) all[k][x] = base + (3 * k + x) * i64{kHermiteTable};
  }
  // Must match the constructor's layout: 8 kinds * 3 axes = 24 tables with centre derivatives, the
  // first 4 kinds * 3 = 12 without.
  static i64 doubles(bool with_grad) { return (with_grad ? 24 : 12) * i64{kHermiteTable}; }
  void build(const double* A, const double* B, const double* P, double aa, double ab, int La,
             int Lb) {
    // Differentiating x^l exp(-a x^2) yields powers l - 1 and l + 1, so each derivative on a
    // centre needs E one power higher there. The operators take one derivative per centre; a
    // centre derivative on top makes it two.
    const int e = grad ? 2 : 1;
    for (int x = 0; x < 3; ++x) {
      // E has to be built first, since all the derivative tables of this axis are formed from it.
      // The centres enter relative to P, with the total exponent aa + ab.
      irec_hermite_e1d(E[x], La + e, Lb + e, A[x] - P[x], B[x] - P[x], aa + ab);
      irec_deriv_j(TA[x], E[x], La, Lb, aa);
      irec_deriv_i(TB[x], E[x], La, Lb, ab);
      irec_deriv_ij(AB[x], E[x], La, Lb, aa, ab);
      if (grad) {
        irec_deriv_jj(AA[x], E[x], La, Lb, aa);
        irec_deriv_ii(BB[x], E[x], La, Lb, ab);
        irec_deriv_ijj(AAB[x], E[x], La, Lb, aa, ab);
        irec_deriv_iij(ABB[x], E[x], La, Lb, aa, ab);
      }
    }
  }
};

// Walks the shell pairs with a nonzero coefficient on both sides; f gets the
// shells' angular momenta and spinor offsets.
template <typename F>
void for_spinor_shell_pairs(const double* cA1, const double* cA2, const double* cA3,
                            const double* cA4, const double* cB1, const double* cB2,
                            const double* cB3, const double* cB4, const int* lA_of_shell,
                            const int* lB_of_shell, int nshA, int nshB, F f) {
  // cB and rA are running spinor offsets of the shells in the contracted matrix, columns for B and
  // rows for A.
  int cB = 0;
  for (int i = 0; i < nshB; ++i) {
    const int h = lB_of_shell[i];
    // A shell is dropped only if all four of its coefficients vanish. One that has, say, just a
    // small-component coefficient must still be visited.
    if (cB1[i] != 0.0 || cB2[i] != 0.0 || cB3[i] != 0.0 || cB4[i] != 0.0) {
      int rA = 0;
      for (int j = 0; j < nshA; ++j) {
        const int t = lA_of_shell[j];
        if (cA1[j] != 0.0 || cA2[j] != 0.0 || cA3[j] != 0.0 || cA4[j] != 0.0)
          f(i, j, h, t, rA, cB);
        // Advanced for skipped shells too, otherwise later shells would land in the wrong rows. A
        // shell has 2t spinors with j = t - 1/2 and 2t + 2 with j = t + 1/2, together 4t + 2;
        // shells s, p, d therefore start at 0, 2 and 8.
        rA += 4 * t + 2;
      }
    }
    cB += 4 * h + 2;
  }
}

// The four j quadrants of one spinor block of shells (lA, lB) starting at q.
struct quadrants {
  // The first letter belongs to A (rows), the second to B (columns): m is j = l - 1/2 with 2l
  // spinors, p is j = l + 1/2 with 2l + 2. For an s shell the m part is empty.
  double* mm;
  double* pm;
  double* mp;
  double* pp;
};
// The quadrants lie back to back in the order mm, pm, mp, pp, each dense and complex. Together
// they take 2 (4 lA + 2)(4 lB + 2) = 8 (2 lA + 1)(2 lB + 1) doubles. For lA = 1, lB = 0 the sizes
// are 0, 0, 8 and 16, which sum to 24 = 8 * 3.
quadrants quadrants_at(double* q, int lA, int lB) {
  quadrants r{};
  r.mm = q;
  r.pm = r.mm + 2 * i64{2 * lA} * (2 * lB);
  r.mp = r.pm + 2 * i64{2 * lA + 2} * (2 * lB);
  r.pp = r.mp + 2 * i64{2 * lA} * (2 * lB + 2);
  return r;
}

} // namespace

void gint_scatter_prim_blocks_spinor(double* const* table, double* out, const double* cA1,
                                     const double* cA2, const double* cA3, const double* cA4,
                                     const double* cB1, const double* cB2, const double* cB3,
                                     const double* cB4, const int* lA_of_shell,
                                     const int* lB_of_shell, int nshA, int nshB, int ldA, int ldB,
                                     int c) {
  const i64 msize = 2 * i64{ldA} * ldB; // doubles of one complex matrix
  for_spinor_shell_pairs(
      cA1, cA2, cA3, cA4, cB1, cB2, cB3, cB4, lA_of_shell, lB_of_shell, nshA, nshB,
      [&](int i, int j, int h, int t, int rA, int cB) {
        // A set occupies 16 * nsub doubles in the primitive block: 8 * nsub for the
        // large-component quadrants, then 8 * nsub for the small ones.
        const i64 nsub = i64{2 * t + 1} * (2 * h + 1);
        // Within a shell the j = l - 1/2 spinors come first, so the j = l + 1/2 part starts 2l
        // further on.
        const int rp = rA + 2 * t, cp = cB + 2 * h;
        for (int s = 0; s < c; ++s) {
          double* q = table[h * 10 + t] + 16 * nsub * s;
          // Large and small matrices alternate in the output: set s owns matrices 2s (large) and
          // 2s + 1 (small).
          double* L = out + 2 * msize * s;
          double* S = L + msize;
          const quadrants ql = quadrants_at(q, t, h), qs = quadrants_at(q + 8 * nsub, t, h);
          // Coefficients 1 and 2 weight the large block for j = l - 1/2 and l + 1/2, coefficients
          // 3 and 4 the small block likewise. The results are added, so out must be zeroed before
          // the first primitive pair.
          cblock_add(L, ldA, rA, cB, ql.mm, 2 * t, 2 * h, cA1[j] * cB1[i]);
          cblock_add(L, ldA, rp, cB, ql.pm, 2 * t + 2, 2 * h, cA2[j] * cB1[i]);
          cblock_add(L, ldA, rA, cp, ql.mp, 2 * t, 2 * h + 2, cA1[j] * cB2[i]);
          cblock_add(L, ldA, rp, cp, ql.pp, 2 * t + 2, 2 * h + 2, cA2[j] * cB2[i]);
          cblock_add(S, ldA, rA, cB, qs.mm, 2 * t, 2 * h, cA3[j] * cB3[i]);
          cblock_add(S, ldA, rp, cB, qs.pm, 2 * t + 2, 2 * h, cA4[j] * cB3[i]);
          cblock_add(S, ldA, rA, cp, qs.mp, 2 * t, 2 * h + 2, cA3[j] * cB4[i]);
          cblock_add(S, ldA, rp, cp, qs.pp, 2 * t + 2, 2 * h + 2, cA4[j] * cB4[i]);
        }
      });
}

// The transpose of gint_scatter_prim_blocks_spinor: identical shell walk, quadrants and weights,
// with data flowing from the contracted matrices into the primitive blocks. A change of layout or
// coefficient order in one must be made in the other.
void gint_gather_prim_blocks_spinor(double* const* table, const double* mats, const double* cA1,
                                    const double* cA2, const double* cA3, const double* cA4,
                                    const double* cB1, const double* cB2, const double* cB3,
                                    const double* cB4, const int* lA_of_shell,
                                    const int* lB_of_shell, int nshA, int nshB, int rowsA,
                                    int colsB, int c) {
  const i64 msize = 2 * i64{rowsA} * colsB;
  const int ld = rowsA;
  for_spinor_shell_pairs(
      cA1, cA2, cA3, cA4, cB1, cB2, cB3, cB4, lA_of_shell, lB_of_shell, nshA, nshB,
      [&](int i, int j, int h, int t, int rA, int cB) {
        const i64 nsub = i64{2 * t + 1} * (2 * h + 1);
        const int rp = rA + 2 * t, cp = cB + 2 * h;
        for (int s = 0; s < c; ++s) {
          double* q = table[h * 10 + t] + 16 * nsub * s;
          const double* L = mats + 2 * msize * s;
          const double* S = L + msize;
          const quadrants ql = quadrants_at(q, t, h), qs = quadrants_at(q + 8 * nsub, t, h);
          cblock_gather(L, ld, rA, cB, ql.mm, 2 * t, 2 * h, cA1[j] * cB1[i]);
          cblock_gather(L, ld, rp, cB, ql.pm, 2 * t + 2, 2 * h, cA2[j] * cB1[i]);
          cblock_gather(L, ld, rA, cp, ql.mp, 2 * t, 2 * h + 2, cA1[j] * cB2[i]);
          cblock_gather(L, ld, rp, cp, ql.pp, 2 * t + 2, 2 * h + 2, cA2[j] * cB2[i]);
          cblock_gather(S, ld, rA, cB, qs.mm, 2 * t, 2 * h, cA3[j] * cB3[i]);
          cblock_gather(S, ld, rp, cB, qs.pm, 2 * t + 2, 2 * h, cA4[j] * cB3[i]);
          cblock_gather(S, ld, rA, cp, qs.mp, 2 * t, 2 * h + 2, cA3[j] * cB4[i]);
          cblock_gather(S, ld, rp, cp, qs.pp, 2 * t + 2, 2 * h + 2, cA4[j] * cB4[i]);
        }
      });
}

void gint_prim_2c_spinor(prim_pair_rec* pairs, int npairs, const double* A, const double* B,
                         const shell_set_rec* setA, const shell_set_rec* setB, double* out,
                         int c) {
  const int ldA = 2 * setA->nf, ldB = 2 * setB->nf;
  const i64 total = 4 * i64{ldA} * ldB * c; // doubles of the 2c complex matrices
  // Zeroed before the test for an empty pair list, so that npairs = 0 still returns valid zero
  // matrices.
  for (i64 q = 0; q < total; ++q) out[q] = 0.0;
  if (npairs < 1) return;
  const int* const* lists = nullptr;
  const int* lookup = nullptr;
  gint_cart_tables(&lists, &lookup, nullptr);

  // Block table (16c doubles per spherical element), five real operator
  // sub-blocks per set, one-dimensional tables E, d/dA, d/dB, d2/dAdB.
  double* blocks = take_doubles_potential_spinor(kBlocksPerUnitPotentialSpinor * 16 * c + 5 * i64{kSphRoom} * c +
                                12 * i64{kHermiteTable});
  double* sph = blocks + kBlocksPerUnitPotentialSpinor * 16 * c;
  // The one-dimensional tables sit behind the operator sub-blocks. Passing false matches the 12
  // tables reserved in the allocation above.
  SpinorTables t(sph + 5 * i64{kSphRoom} * c, false);

  for (int k = 0; k < npairs; ++k) {
    prim_pair_rec& r = pairs[k];
    const double aa = setA->exponent[r.ia], ab = setB->exponent[r.ib];
    const int La = setA->exp_lmax[r.ia], Lb = setB->exp_lmax[r.ib];
    const int len = gint_ncomp(r.Lsum);
    // Coefficients are stored as one row of ns shells per primitive; ra and rb are the starts of
    // the rows for this pair's primitives.
    const i64 ra = i64{r.ia} * setA->ns, rb = i64{r.ib} * setB->ns;
    double* table[100];
    // Only the base address is set here; the next call supplies the remaining entries, at 16c
    // doubles per spherical element.
    table[0] = blocks;
    gint_prim_block_table(table, La, Lb, 16 * c);
    // P, Lsum and buf2 are taken from the pair record as they stand, so they must be filled before
    // this kernel runs; spinor_density_frame is what sets P and buf2.
    t.build(A, B, r.P, aa, ab, La, Lb);
    for (int lB = 0; lB <= Lb; ++lB)
      for (int lA = 0; lA <= La; ++lA) {
        if (setA->l_count[lA] == 0 || setB->l_count[lB] == 0) continue; // never scattered
        // Sub-block 5s + o: operator o (product, grad . grad, cross z, x, y).
        gint_prim_2c_multi_block(sph, r.buf2, xyz_of(t.E), xyz_of(t.TA), xyz_of(t.TB),
                                 xyz_of(t.AB), lookup, lists, len, lA, lB, 5, c);
        const i64 nsub = i64{2 * lA + 1} * (2 * lB + 1);
        for (int s = 0; s < c; ++s) {
          double* op = sph + 5 * nsub * s;
          double* q = table[lB * 10 + lA] + 16 * nsub * s;
          const quadrants ql = quadrants_at(q, lA, lB), qs = quadrants_at(q + 8 * nsub, lA, lB);
          // The large block needs just the product operator. The closing 1 selects the
          // real-to-spinor direction; the density kernel passes 0 for the reverse.
          int1e_spinor_block(ql.mm, ql.pm, ql.mp, ql.pp, op, lA, lB, 1);
          // The small block follows from (sigma.p) V (sigma.p) = p.V p + i sigma.(p V x p): grad .
          // grad is the spin-free part, and the three cross components go through the next call
          // into the same quadrants.
          int1e_spinor_block(qs.mm, qs.pm, qs.mp, qs.pp, op + nsub, lA, lB, 1);
          int2e_spinor_block_transform(qs.mm, qs.pm, qs.mp, qs.pp, op + 2 * nsub, op + 3 * nsub,
                                       op + 4 * nsub, lA, lB, 1);
        }
      }
    // The coefficient arrays are passed in the order c1, c3, c2, c4: the scatter wants both
    // large-component sets first, while in the records c1 and c2 are the large and small
    // coefficients for j = l - 1/2, c3 and c4 those for j = l + 1/2.
    gint_scatter_prim_blocks_spinor(table, out, setA->c1 + ra, setA->c3 + ra, setA->c2 + ra,
                                    setA->c4 + ra, setB->c1 + rb, setB->c3 + rb, setB->c2 + rb,
                                    setB->c4 + rb, setA->shell_l, setB->shell_l, setA->ns,
                                    setB->ns, ldA, ldB, c);
  }
  mem(blocks, 0, -1);
}

namespace {

// Shared frame of the two density kernels: nvec = 1 (values, five assembly
// blocks) or 6 (centre derivatives, thirty blocks, 6o + d).
void spinor_density_frame(prim_pair_rec* pairs, int npairs, const double* A, const double* B,
                          const shell_set_rec* setA, const shell_set_rec* setB,
                          const double* mats, int c, bool grad) {
  // Nothing is allocated or written for an empty list, not even the buffer pointer of the record
  // behind it.
  if (npairs < 1) return;
  const int* const* lists = nullptr;
  const int* lookup = nullptr;
  gint_cart_tables(&lists, &lookup, nullptr);
  const int ldA = 2 * setA->nf, ldB = 2 * setB->nf;
  const int nvec = grad ? 6 : 1;

  // Block table, five real spherical and five Cartesian blocks per set, the
  // assembly output (5 nvec vectors of up to ncomp(22)) and the tables.
  constexpr i64 kCartRoom = 55 * 55;
  constexpr i64 kVecRoom = gint_ncomp(22);
  double* blocks = take_doubles_potential_spinor(kBlocksPerUnitPotentialSpinor * 16 * c + 5 * (kSphRoom + kCartRoom) * c +
                                5 * nvec * kVecRoom + SpinorTables::doubles(grad));
  double* sph = blocks + kBlocksPerUnitPotentialSpinor * 16 * c;
  // A shell with l = 9 has 10 * 11 / 2 = 55 Cartesian functions, which gives 55 * 55 elements per
  // Cartesian block.
  double* cart = sph + 5 * i64{kSphRoom} * c;
  double* accum = cart + 5 * kCartRoom * c;
  SpinorTables t(accum + 5 * nvec * kVecRoom, grad);

  for (int k = 0; k < npairs; ++k) {
    prim_pair_rec& r = pairs[k];
    const double aa = setA->exponent[r.ia], ab = setB->exponent[r.ib];
    // The exponent-weighted centre is stored in the record for later use of the pair. With aa = 1,
    // ab = 3 and A, B at 0 and 4 it lies at 3.
    for (int x = 0; x < 3; ++x) r.P[x] = (aa * A[x] + ab * B[x]) / (aa + ab);
    const int La = setA->exp_lmax[r.ia], Lb = setB->exp_lmax[r.ib];
    const int len = gint_ncomp(r.Lsum);
    const i64 vlen = i64{nvec} * len; // doubles per set
    // The vectors are built up by vec_axpy over all blocks and function pairs below, so they must
    // start at zero.
    vec_fill(r.buf, c * vlen, 0.0);
    r.buf2 = r.buf;
    // Buffers are chained: the caller sets only pairs[0].buf, and each pair hands the next its
    // start, c * nvec * len doubles on. The pairs must be run in order, and the list needs a
    // record at index npairs, whose buf ends up marking the end of the used storage.
    pairs[k + 1].buf = r.buf + c * vlen;
    const i64 ra = i64{r.ia} * setA->ns, rb = i64{r.ib} * setB->ns;
    double* table[100];
    table[0] = blocks;
    gint_prim_block_table(table, La, Lb, 16 * c);
    // Contraction is undone first, so the costly transforms below run once per (lB, lA) block
    // however many contracted shells share the primitives.
    gint_gather_prim_blocks_spinor(table, mats, setA->c1 + ra, setA->c3 + ra, setA->c2 + ra,
                                   setA->c4 + ra, setB->c1 + rb, setB->c3 + rb, setB->c2 + rb,
                                   setB->c4 + rb, setA->shell_l, setB->shell_l, setA->ns, setB->ns,
                                   ldA, ldB, c);
    t.build(A, B, r.P, aa, ab, La, Lb);
    for (int lB = 0; lB <= Lb; ++lB)
      for (int lA = 0; lA <= La; ++lA) {
        if (setA->l_count[lA] == 0 || setB->l_count[lB] == 0) continue; // zero blocks
        const int na = (lA + 1) * (lA + 2) / 2, nb = (lB + 1) * (lB + 2) / 2;
        const i64 nsub = i64{2 * lA + 1} * (2 * lB + 1), ncart = i64{na} * nb;
        // Real blocks 5s + o: spin-summed large, spin-summed small, small z, x, y.
        for (int s = 0; s < c; ++s) {
          double* q = table[lB * 10 + lA] + 16 * nsub * s;
          double* op = sph + 5 * nsub * s;
          const quadrants ql = quadrants_at(q, lA, lB), qs = quadrants_at(q + 8 * nsub, lA, lB);
          // With flag 0 the transforms run from spinor quadrants to real operator blocks, the
          // reverse of gint_prim_2c_spinor with the same operator order.
          int1e_spinor_block(ql.mm, ql.pm, ql.mp, ql.pp, op, lA, lB, 0);
          int1e_spinor_block(qs.mm, qs.pm, qs.mp, qs.pp, op + nsub, lA, lB, 0);
          int2e_spinor_block_transform(qs.mm, qs.pm, qs.mp, qs.pp, op + 2 * nsub, op + 3 * nsub,
                                       op + 4 * nsub, lA, lB, 0);
        }
        // The expansion tables are indexed by Cartesian powers, so all 5c spherical blocks are
        // turned into Cartesian ones before the loop over function pairs.
        for (int o = 0; o < 5 * c; ++o)
          gint_cart_to_sph_block(cart + o * ncart, sph + o * nsub, lA, lB, 1);
        for (int ib = 0; ib < nb; ++ib)
          for (int ia = 0; ia < na; ++ia) {
            const int* b = lists[lB] + 3 * ib;
            const int* a = lists[lA] + 3 * ia;
            // Selects from the three axis tables the rows for the powers of this function pair,
            // B's powers before A's.
            const auto R = [&](double* const* tt) { return xyz_rows(xyz_of(tt), b, a); };
            if (grad)
              gint_accum_stl_1d_deriv(accum, R(t.E), R(t.TA), R(t.TB), R(t.AA), R(t.AB), R(t.BB),
                                      R(t.AAB), R(t.ABB), a[0] + b[0], a[1] + b[1], a[2] + b[2],
                                      lookup, len);
            else
              gint_accum_stl_1d(accum, R(t.E), R(t.TA), R(t.TB), R(t.AB), a[0] + b[0],
                                a[1] + b[1], a[2] + b[2], lookup, len);
            // Operator o's nvec blocks are consecutive: one update per operator.
            for (int s = 0; s < c; ++s)
              for (int o = 0; o < 5; ++o) {
                // Cartesian blocks are column-major with A's function running fastest. For na = 3,
                // function ia = 1, ib = 2 is element 1 + 2 * 3 = 7.
                const double w = cart[(5 * s + o) * ncart + ia + i64{ib} * na];
                // All five operators add into the same vectors of set s, so a set ends up with one
                // total density. The expansions in accum do not depend on the set and are shared
                // by all c of them.
                if (w != 0.0) vec_axpy(r.buf + s * vlen, accum + o * vlen, vlen, w);
              }
          }
      }
  }
  mem(blocks, 0, -1);
}

} // namespace

void gint_prim_1e_stl_spinor(prim_pair_rec* pairs, int npairs, const double* A, const double* B,
                             const shell_set_rec* setA, const shell_set_rec* setB,
                             const double* mats, int c) {
  // Leaves one vector of ncomp(Lsum) doubles per set in each pair's buffer.
  spinor_density_frame(pairs, npairs, A, B, setA, setB, mats, c, false);
}

void gint_prim_1e_stl_spinor_grad(prim_pair_rec* pairs, int npairs, const double* A,
                                  const double* B, const shell_set_rec* setA,
                                  const shell_set_rec* setB, const double* mats, int c) {
  // Leaves six consecutive vectors per set, one per centre coordinate, so the pair buffers need
  // six times the room of the value version for the same Lsum.
  spinor_density_frame(pairs, npairs, A, B, setA, setB, mats, c, true);
}

} // namespace talvero
