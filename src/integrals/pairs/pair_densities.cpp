/*
 * Turns matrices over contracted functions into Hermite vectors, one group per primitive pair. Two
 * drivers do the work: stl_family for the gradient-operator densities and product_family for the
 * plain products, and the gint_prim_1e_* and gint_prim_2c_* entry points only choose component
 * counts, derivative tables and kernels. For each record a driver recomputes P, gathers the
 * matrices into spherical (lB, lA) blocks, builds the one-dimensional tables, turns each block
 * Cartesian and adds the weighted products into r.buf. The records must arrive with ia, ib, Lsum
 * and K set; K enters only the optional charge sums.
 */
#include "integrals/pairs/pair_densities.hpp"

#include "integrals/hermite/hermite_accumulators.hpp"
#include "integrals/hermite/hermite_assembly.hpp"
#include "integrals/hermite/hermite_expansion.hpp"
#include "integrals/pairs/potential_matrices.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "integrals/shells/spherical_transform.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>

namespace talvero {

namespace {

// 1/(2 pi). K carries 2 pi^(5/2) / p^(3/2), so K times this factor leaves (pi/p)^(3/2) times the
// pair exponential, the integral of the product Gaussian.
constexpr double kInvTwoPiPairDensities = 0.15915494309189535;
// The values 2l + 1 for l = 0 ... 9 sum to 100, so one matrix needs at most 100 x 100 doubles.
constexpr i64 kBlocksPerUnitPairDensities = 10000; // all (lB, lA) blocks up to l = 9 of one matrix

double* take_doubles_pair_densities(i64 n) {
  return static_cast<double*>(mem(nullptr, n * static_cast<i64>(sizeof(double)), 1));
}

// Number of Cartesian components of degree l: 6 for l = 2 and 55 for l = 9, the latter giving the
// 55 x 55 = 3025 doubles per matrix reserved in stl_family.
int ncart_pair_densities(int l) { return (l + 1) * (l + 2) / 2; }


// The one-dimensional tables of one primitive pair, three axes per kind.
enum Kind { kE, kA, kB, kAB, kAA, kBB, kAAB, kABB, kAAAB, kAABB, kABBB, kKinds };

// Owns one stack block that holds tables only for the kinds asked for; the pointers of the other
// kinds stay null, and build uses that to decide what to compute. kE must be among the kinds,
// since build fills and reads it without a test. Copying is deleted because two owners would
// release the same block twice.
struct PairTables {
  double* base = nullptr;
  double* t[kKinds][3] = {};
  PairTables(std::initializer_list<Kind> kinds) {
    // Three axes per kind, laid out one after another: the list {kE, kA, kB, kAB} takes 12 tables
    // of kHermiteTable doubles.
    base = take_doubles_pair_densities(static_cast<i64>(kinds.size()) * 3 * kHermiteTable);
    double* next = base;
    for (Kind k : kinds)
      for (int x = 0; x < 3; ++x) {
        t[k][x] = next;
        next += kHermiteTable;
      }
  }
  // Releases the whole block through its base, so an object must go out of scope before any stack
  // block taken earlier is released.
  ~PairTables() { mem(base, 0, -1); }
  // Rows (b, a) of the three tables of one held kind: B's powers on the
  // plane index, A's on the row index.
  xyz_tables rows(Kind k, const int* b, const int* a) const { return xyz_rows(xyz_of(t[k]), b, a); }
  PairTables(const PairTables&) = delete;
  PairTables& operator=(const PairTables&) = delete;

  // E up to (La + extra, Lb + extra) from the pair geometry, then every other
  // kind held for powers (La, Lb).
  void build(const double* A, const double* B, const double* P, double aa, double ab, int La,
             int Lb, int extra) {
    const double p = aa + ab;
    for (int x = 0; x < 3; ++x) {
      // Differentiating a Gaussian times a power raises that power by one, so E has to reach
      // beyond (La, Lb) by the highest derivative order taken on one centre. A kAAB table, for
      // instance, reads E two powers up on A and needs extra >= 2.
      irec_hermite_e1d(t[kE][x], La + extra, Lb + extra, A[x] - P[x], B[x] - P[x], p);
      const double* e = t[kE][x];
      // In the derivative routines j stands for the row index, A's power, and i for the plane
      // index, B's power. A derivatives therefore pair j with aa and B derivatives pair i with ab;
      // swapping the exponents would give wrong tables without any error.
      if (t[kA][x])
        irec_deriv_j(t[kA][x], e, La, Lb, aa);
      if (t[kB][x])
        irec_deriv_i(t[kB][x], e, La, Lb, ab);
      if (t[kAB][x])
        irec_deriv_ij(t[kAB][x], e, La, Lb, aa, ab);
      if (t[kAA][x])
        irec_deriv_jj(t[kAA][x], e, La, Lb, aa);
      if (t[kBB][x])
        irec_deriv_ii(t[kBB][x], e, La, Lb, ab);
      if (t[kAAB][x])
        irec_deriv_ijj(t[kAAB][x], e, La, Lb, aa, ab);
      if (t[kABB][x])
        irec_deriv_iij(t[kABB][x], e, La, Lb, aa, ab);
      if (t[kAAAB][x])
        irec_deriv_ijjj(t[kAAAB][x], e, La, Lb, aa, ab);
      if (t[kAABB][x])
        irec_deriv_iijj(t[kAABB][x], e, La, Lb, aa, ab);
      if (t[kABBB][x])
        irec_deriv_iiij(t[kABBB][x], e, La, Lb, aa, ab);
    }
  }
};

void cart_tables(const int* const** comps, const int** lookup) {
  gint_cart_tables(comps, lookup, nullptr);
}

// Geometry of one record: exponents, pair centre (stored), highest L per side.
struct PairGeom {
  double aa, ab;
  int La, Lb, len;
};

// Reads ia, ib and Lsum of the record and overwrites its P with the exponent-weighted centre: aa =
// 1 at x = 0 and ab = 3 at x = 4 give P = 12 / 4 = 3. The vector length follows from the record's
// Lsum, not from La + Lb, so Lsum must already include the derivative orders.
PairGeom pair_geometry(prim_pair_rec& r, const double* A, const double* B,
                       const shell_set_rec* setA, const shell_set_rec* setB) {
  PairGeom g;
  g.aa = setA->exponent[r.ia];
  g.ab = setB->exponent[r.ib];
  const double p = g.aa + g.ab;
  for (int x = 0; x < 3; ++x)
    r.P[x] = (g.aa * A[x] + g.ab * B[x]) / p;
  g.La = setA->exp_lmax[r.ia];
  g.Lb = setB->exp_lmax[r.ib];
  g.len = gint_ncomp(r.Lsum);
  return g;
}

// Coefficient matrices are stored by exponent, ns shells per row, so the result can be indexed
// directly by shell number.
const double* coef_row_pair_densities(const double* matrix, const shell_set_rec* set, int e) {
  return matrix + static_cast<i64>(e) * set->ns;
}

// Shared part of the three gradient-operator density kernels. nvec vectors
// per set in the buffer; nm matrices per set; the assembly kernel's blocks
// are distributed by `add`.
template <typename Assemble>
void stl_family(prim_pair_rec* pairs, double* charge, const double* A, const double* B,
                const shell_set_rec* setA, const shell_set_rec* setB, const double* mats,
                int npairs, int nm, int sets, int nvec, bool second, int extra, int out_blocks,
                std::initializer_list<Kind> kinds, Assemble assemble) {
  const int* const* comps = nullptr;
  const int* lookup = nullptr;
  cart_tables(&comps, &lookup);
  const int nmat = nm * sets;
  // One allocation is cut into three areas: spherical blocks, Cartesian blocks of a single (lB,
  // lA) at up to 3025 doubles per matrix, and the vectors written by the assembly kernel. A single
  // release of blocks frees all three.
  double* blocks = take_doubles_pair_densities(kBlocksPerUnitPairDensities * nmat + 3025 * static_cast<i64>(nmat) +
                                static_cast<i64>(out_blocks) * kCartTripleCount);
  double* cart = blocks + kBlocksPerUnitPairDensities * nmat;
  double* accum = cart + 3025 * static_cast<i64>(nmat);
  {
    // The enclosing braces destroy tab, and so release its block, before blocks is released below;
    // the memory stack needs this reverse order.
    PairTables tab(kinds);
    for (int k = 0; k < npairs; ++k) {
      prim_pair_rec& r = pairs[k];
      const PairGeom g = pair_geometry(r, A, B, setA, setB);
      const i64 vlen = static_cast<i64>(nvec) * sets * g.len;
      vec_fill(r.buf, vlen, 0.0);
      r.buf2 = r.buf;
      // For the last pair this writes to record npairs, so the array must have one spare record
      // behind the list. The linking comes before the test of mats, so the buffers are laid out
      // even when there is nothing to add.
      pairs[k + 1].buf = r.buf + vlen;
      if (!mats)
        continue;
      double* table[100];
      table[0] = blocks;
      // Only entries up to (g.Lb, g.La) receive a pointer; the rest of table stays unset. exp_lmax
      // must therefore bound the momentum of each shell with a nonzero coefficient at this
      // exponent, in the second coefficient matrices too when they are used, or the gather step
      // would follow an unset pointer.
      gint_prim_block_table(table, g.La, g.Lb, nmat);
      const double* a1 = coef_row_pair_densities(setA->c1, setA, r.ia);
      const double* b1 = coef_row_pair_densities(setB->c1, setB, r.ib);
      // Without second both weights come from c1, so the gather step treats the matrices of a set
      // alike.
      const double* a2 = second ? coef_row_pair_densities(setA->c2, setA, r.ia) : a1;
      const double* b2 = second ? coef_row_pair_densities(setB->c2, setB, r.ib) : b1;
      gint_gather_prim_blocks(table, mats, setA->nf, setB->nf, sets, a1, b1, a2, b2, setA->shell_l,
                              setB->shell_l, setA->ns, setB->ns, nm);
      tab.build(A, B, r.P, g.aa, g.ab, g.La, g.Lb, extra);
      for (int lB = 0; lB <= g.Lb; ++lB)
        for (int lA = 0; lA <= g.La; ++lA) {
          const int na = ncart_pair_densities(lA), nb = ncart_pair_densities(lB);
          const int nsub = (2 * lA + 1) * (2 * lB + 1);
          const double* sub = table[lB * 10 + lA];
          // With 1 as the last argument the routine reads the spherical sub-block and fills the
          // Cartesian one. The sub-blocks are packed with the sizes of this (lB, lA), so the
          // offsets in cart change from block to block.
          for (int q = 0; q < nmat; ++q)
            gint_cart_to_sph_block(cart + static_cast<i64>(q) * na * nb,
                                   const_cast<double*>(sub + static_cast<i64>(q) * nsub), lA, lB,
                                   1);
          const int* tb = comps[lB];
          const int* ta = comps[lA];
          for (int ib = 0; ib < nb; ++ib)
            for (int ia = 0; ia < na; ++ia) {
              const int* pb = tb + 3 * ib;
              const int* pa = ta + 3 * ia;
              // The vectors depend only on the geometry and the component pair, so they are
              // computed once here and then reused with a different weight for each matrix.
              assemble(tab, accum, pb, pa, lookup, g.len);
              for (int s = 0; s < sets; ++s)
                for (int o = 0; o < nm; ++o) {
                  // Matrices run set-major: with nm = 5, operator 2 of set 1 is matrix 7. Within a
                  // matrix the A component is the fast index.
                  const double w = cart[(static_cast<i64>(s) * nm + o) * na * nb + ia + ib * na];
                  if (w == 0.0)
                    continue;
                  // Value kernel: operator o adds into vector s; derivative
                  // kernels: matrix o of a set carries nvec derivative blocks.
                  if (nvec == 1)
                    vec_axpy(r.buf + static_cast<i64>(s) * g.len, accum + o * g.len, g.len, w);
                  else
                    vec_axpy(r.buf + static_cast<i64>(s) * nvec * g.len,
                             accum + static_cast<i64>(o) * nvec * g.len,
                             static_cast<i64>(nvec) * g.len, w);
                }
            }
        }
      // The buffers do not contain K, so it is applied here. Entry 0 is read only after all (lB,
      // lA) blocks have been added, because they share the same vectors.
      if (charge) {
        const double f = r.K * kInvTwoPiPairDensities;
        for (int i = 0; i < nvec * sets; ++i)
          charge[i] += f * r.buf[static_cast<i64>(i) * g.len];
      }
    }
  }
  mem(blocks, 0, -1);
}

} // namespace

// table[0] is both the input address and the first entry. For La = Lb = 1 and m = 2 the blocks
// take 2, 6, 6 and 18 doubles, so table[0], table[1], table[10] and table[11] start at offsets 0,
// 2, 8 and 14.
void gint_prim_block_table(double** table, int La, int Lb, int m) {
  if (La < 0 || Lb < 0)
    return;
  double* next = table[0];
  for (int lB = 0; lB <= Lb; ++lB)
    for (int lA = 0; lA <= La; ++lA) {
      const i64 n = static_cast<i64>(2 * lB + 1) * (2 * lA + 1) * m;
      table[lB * 10 + lA] = next;
      // The gather step adds with +=, so the blocks must start at zero for each primitive pair.
      vec_fill(next, n, 0.0);
      next += n;
    }
}

// Walks the shell pairs while cB and rA track the first column and row of the current shells in
// the contracted matrices. Shells with equal momentum that share the exponent add into the same
// sub-block, which contracts over shells before any Hermite work is done.
void gint_gather_prim_blocks(double* const* table, const double* mats, int nfA, int nfB, int c,
                             const double* coefA1, const double* coefB1, const double* coefA2,
                             const double* coefB2, const int* lA_of_shell, const int* lB_of_shell,
                             int nshA, int nshB, int n) {
  const i64 msize = static_cast<i64>(nfA) * nfB;
  int cB = 0;
  for (int i = 0; i < nshB; ++i) {
    const int h = lB_of_shell[i];
    const int wB = 2 * h + 1;
    if (coefB1[i] != 0.0 || coefB2[i] != 0.0) {
      int rA = 0;
      for (int j = 0; j < nshA; ++j) {
        const int t = lA_of_shell[j];
        const int wA = 2 * t + 1;
        if (coefA1[j] != 0.0 || coefA2[j] != 0.0) {
          double* dst = table[h * 10 + t];
          for (int k = 0; k < c * n; ++k) {
            // With n = 2 and c = 3, matrices 0, 2 and 4 take the first coefficients and 1, 3 and 5
            // the second. The product can be zero for one kind and not the other, hence the
            // separate test below.
            const double w = (k % n == 0) ? coefA1[j] * coefB1[i] : coefA2[j] * coefB2[i];
            double* sub = dst + static_cast<i64>(k) * wA * wB;
            const double* M = mats + k * msize;
            if (w == 0.0)
              continue;
            for (int mb = 0; mb < wB; ++mb) {
              const double* col = M + static_cast<i64>(cB + mb) * nfA + rA;
              for (int ma = 0; ma < wA; ++ma)
                sub[ma + mb * wA] += w * col[ma];
            }
          }
        }
        // The offset moves on for skipped shells as well, as does cB below; otherwise later shells
        // would read the rows and columns of their predecessors.
        rA += wA;
      }
    }
    cB += wB;
  }
}

void gint_prim_1e_stl(prim_pair_rec* pairs, double* charge, const double* A, const double* B,
                      const shell_set_rec* setA, const shell_set_rec* setB, const double* mats,
                      int npairs, int n, int c) {
  // One vector per set, so the operator blocks of a set are summed. Scratch is reserved for five
  // of them, which limits n to 5. Each side is differentiated at most once, hence one extra power.
  stl_family(
      pairs, charge, A, B, setA, setB, mats, npairs, n, c, 1, true, 1, 5, {kE, kA, kB, kAB},
      [](const PairTables& t, double* out, const int* b, const int* a, const int* lookup, int len) {
        const auto T = [&](Kind k) { return t.rows(k, b, a); };
        gint_accum_stl_1d(out, T(kE), T(kA), T(kB), T(kAB), a[0] + b[0], a[1] + b[1], a[2] + b[2],
                          lookup, len);
      });
}

void gint_prim_1e_stl_grad(prim_pair_rec* pairs, double* charge, const double* A, const double* B,
                           const shell_set_rec* setA, const shell_set_rec* setB, const double* mats,
                           int npairs, int a, int second) {
  // Two matrices per set with six derivative vectors each: 12 of the 30 reserved blocks are read
  // back. kAAB and kABB differentiate one centre twice, so E needs two extra powers. The {}
  // arguments stand where the second-derivative call passes kAA and kBB, which are not held here.
  stl_family(pairs, charge, A, B, setA, setB, mats, npairs, 2, a, 6, second != 0, 2, 30,
             {kE, kA, kB, kAB, kAAB, kABB},
             [](const PairTables& t, double* out, const int* b, const int* ac, const int* lookup,
                int len) {
               const auto T = [&](Kind k) { return t.rows(k, b, ac); };
               gint_accum_stl_1d_deriv(out, T(kE), T(kA), T(kB), {}, T(kAB), {}, T(kAAB),
                                       T(kABB), ac[0] + b[0], ac[1] + b[1], ac[2] + b[2], lookup,
                                       len);
             });
}

void gint_prim_1e_stl_hess(prim_pair_rec* pairs, double* charge, const double* A, const double* B,
                           const shell_set_rec* setA, const shell_set_rec* setB, const double* mats,
                           int npairs, int a, int second) {
  // The 21 vectors are 6 for AA, 6 for BB and 9 for A-B, and two matrices per set make 42 blocks.
  // kAAAB and kABBB differentiate one centre three times, hence three extra powers.
  stl_family(pairs, charge, A, B, setA, setB, mats, npairs, 2, a, 21, second != 0, 3, 42,
             {kE, kA, kB, kAA, kAB, kBB, kAAB, kABB, kAAAB, kAABB, kABBB},
             [](const PairTables& t, double* out, const int* b, const int* ac, const int* lookup,
                int len) {
               const auto T = [&](Kind k) { return t.rows(k, b, ac); };
               gint_accum_stl_1d_hess(out, T(kE), T(kA), T(kB), T(kAA), T(kAB), T(kBB), T(kAAB),
                                      T(kABB), T(kAAAB), T(kAABB), T(kABBB), ac[0] + b[0],
                                      ac[1] + b[1], ac[2] + b[2], lookup, len);
             });
}

// ---------------------------------------------------------------------------
// Product densities.

namespace {

// Common block-kernel frame: transforms the sets' sub-blocks to Cartesian
// form, then for every component pair builds m vectors of nloc doubles with
// `build` and adds them, weighted, into each set.
template <typename Build>
void product_block(const double* block, double* dst, const int* const* comps, int len, int lA,
                   int lB, int ncomp, int sets, int m, int nloc, Build build) {
  // nloc is the vector length this block can fill and may be shorter than the record's len. In the
  // global triple order the shorter vector is the leading part of the longer one, so it can be
  // added at the start of each component; this needs nloc <= len.
  const int na = ncart_pair_densities(lA), nb = ncart_pair_densities(lB);
  const int nsub = (2 * lA + 1) * (2 * lB + 1);
  double* vec = take_doubles_pair_densities(static_cast<i64>(m) * nloc + static_cast<i64>(sets) * na * nb);
  double* cart = vec + static_cast<i64>(m) * nloc;
  for (int s = 0; s < sets; ++s)
    gint_cart_to_sph_block(cart + static_cast<i64>(s) * na * nb,
                           const_cast<double*>(block + static_cast<i64>(s) * nsub), lA, lB, 1);
  for (int ib = 0; ib < nb; ++ib)
    for (int ia = 0; ia < na; ++ia) {
      const int* b = comps[lB] + 3 * ib;
      const int* a = comps[lA] + 3 * ia;
      build(vec, b, a, nloc);
      for (int s = 0; s < sets; ++s) {
        const double w = cart[static_cast<i64>(s) * na * nb + ia + ib * na];
        if (w == 0.0)
          continue;
        // Sets are ncomp vectors apart even though only m of them are written here; dst already
        // points at the first of those m.
        double* d = dst + static_cast<i64>(s) * ncomp * len;
        // When there is one vector, or the lengths agree, source and target have the same layout
        // and a single call covers everything. Otherwise each vector must go to its own stride of
        // len.
        if (m == 1 || len == nloc) {
          vec_axpy(d, vec, static_cast<i64>(m) * nloc, w);
        } else {
          for (int q = 0; q < m; ++q)
            vec_axpy(d + static_cast<i64>(q) * len, vec + static_cast<i64>(q) * nloc, nloc, w);
        }
      }
    }
  mem(vec, 0, -1);
}

// Shared driver of the three product-density kernels; level 0, 1, 2 for
// value, gradient and second derivatives.
void product_family(prim_pair_rec* pairs, double* charge, int ncharge, const double* A,
                    const double* B, const shell_set_rec* setA, const shell_set_rec* setB,
                    const double* mats, int npairs, int sets, int level, bool flag) {
  const int* const* comps = nullptr;
  const int* lookup = nullptr;
  cart_tables(&comps, &lookup);
  // Components per set by level, without and with the lower orders: 7 = 1 + 6 and 28 = 1 + 6 + 21.
  static const int kCount[3][2] = {{1, 1}, {6, 7}, {21, 28}};
  const int ncomp = kCount[level][flag ? 1 : 0];
  double* blocks = take_doubles_pair_densities(kBlocksPerUnitPairDensities * sets);
  {
    PairTables tab(level == 0   ? std::initializer_list<Kind>{kE}
                   : level == 1 ? std::initializer_list<Kind>{kE, kA, kB}
                                : std::initializer_list<Kind>{kE, kA, kB, kAA, kBB, kAB});
    // These views are made once, since build refills the same storage for each pair. At level 0 kA
    // and kB are not held, and TA and TB are then never passed to a block kernel.
    const xyz_tables E = xyz_of(tab.t[kE]), TA = xyz_of(tab.t[kA]), TB = xyz_of(tab.t[kB]);
    for (int k = 0; k < npairs; ++k) {
      prim_pair_rec& r = pairs[k];
      const PairGeom g = pair_geometry(r, A, B, setA, setB);
      double* table[100];
      table[0] = blocks;
      gint_prim_block_table(table, g.La, g.Lb, sets);
      gint_gather_prim_blocks_single(table, mats, coef_row_pair_densities(setA->c1, setA, r.ia),
                                     coef_row_pair_densities(setB->c1, setB, r.ib), setA->shell_l, setB->shell_l,
                                     setA->ns, setB->ns, setA->nf, setB->nf, sets);
      // The level doubles as the number of extra powers, one for each derivative order.
      tab.build(A, B, r.P, g.aa, g.ab, g.La, g.Lb, level);
      const i64 total = static_cast<i64>(ncomp) * sets * g.len;
      // Each record keeps the buffer it came with; unlike stl_family, this driver does not relink
      // them. The buffer must hold ncomp * sets vectors.
      vec_fill(r.buf, total, 0.0);
      for (int lB = 0; lB <= g.Lb; ++lB)
        for (int lA = 0; lA <= g.La; ++lA) {
          const double* blk = table[lB * 10 + lA];
          // First component not yet taken by a lower order. With flag at level 2 the value sits at
          // 0, the gradient at 1 to 6 and the second derivatives at 7 to 27; without flag the
          // requested order starts at 0.
          int at = 0;
          if (level == 0 || flag) {
            gint_prim_2c_value_block(blk, r.buf, E, lookup, comps, g.len, lA, lB, ncomp, sets);
            at = 1;
          }
          if (level == 2 && flag) {
            gint_prim_2c_grad_block(blk, r.buf + g.len, E, TA, TB, lookup, comps, g.len, lA, lB,
                                    ncomp, sets);
            at = 7;
          }
          if (level == 1) {
            gint_prim_2c_grad_block(blk, r.buf + static_cast<i64>(at) * g.len, E, TA, TB, lookup,
                                    comps, g.len, lA, lB, ncomp, sets);
          } else if (level == 2) {
            gint_prim_2c_hess_block(blk, r.buf + static_cast<i64>(at) * g.len, E, TA, TB,
                                    xyz_of(tab.t[kAA]), xyz_of(tab.t[kBB]), xyz_of(tab.t[kAB]),
                                    lookup, comps, g.len, lA, lB, ncomp, sets);
          }
        }
      // Taken after the last block, because the (lB, lA) blocks all add into the same vectors.
      r.magnitude = std::max(1.0, vec_max_abs(r.buf, total));
      if (charge) {
        const double f = r.K * kInvTwoPiPairDensities;
        for (int i = 0; i < ncharge; ++i) {
          // Vector i of the buffer, in the order set-major, component inner.
          charge[i] += f * r.buf[static_cast<i64>(i) * g.len];
        }
      }
    }
  }
  mem(blocks, 0, -1);
}

} // namespace

void gint_prim_2c_value(prim_pair_rec* pairs, double* charge, const double* A, const double* B,
                        const shell_set_rec* setA, const shell_set_rec* setB, const double* mats,
                        int npairs, int c) {
  product_family(pairs, charge, c, A, B, setA, setB, mats, npairs, c, 0, false);
}

void gint_prim_2c_grad(prim_pair_rec* pairs, double* charge, const double* A, const double* B,
                       const shell_set_rec* setA, const shell_set_rec* setB, const double* mats,
                       int npairs, int a, int flag) {
  product_family(pairs, charge, 6 * a, A, B, setA, setB, mats, npairs, a, 1, flag != 0);
}

void gint_prim_2c_hess(prim_pair_rec* pairs, const double* A, const double* B,
                       const shell_set_rec* setA, const shell_set_rec* setB, const double* mats,
                       int npairs, int a, int flag) {
  // The null pointer and the count of 0 switch off the charge sums at this level.
  product_family(pairs, nullptr, 0, A, B, setA, setB, mats, npairs, a, 2, flag != 0);
}

void gint_prim_2c_value_block(const double* block, double* dst, const xyz_tables& E,
                              const int* lookup, const int* const* comps, int len, int lA, int lB,
                              int ncomp, int sets) {
  // No derivative is taken, so degree lA + lB is enough.
  product_block(block, dst, comps, len, lA, lB, ncomp, sets, 1, gint_ncomp(lA + lB),
                [&](double* out, const int* b, const int* a, int nloc) {
                  irec_accum_prod(out, xyz_rows(E, b, a), lookup, a[0] + b[0], a[1] + b[1],
                                  a[2] + b[2], nloc);
                });
}

void gint_prim_2c_grad_block(const double* block, double* dst, const xyz_tables& E,
                             const xyz_tables& A, const xyz_tables& B, const int* lookup,
                             const int* const* comps, int len, int lA, int lB, int ncomp,
                             int sets) {
  // Six vectors per set, each one degree longer than the value, since a centre derivative raises
  // the degree by one.
  product_block(block, dst, comps, len, lA, lB, ncomp, sets, 6, gint_ncomp(lA + lB + 1),
                [&](double* out, const int* b, const int* a, int nloc) {
                  irec_accum_prod_grad(out, xyz_rows(E, b, a), xyz_rows(A, b, a),
                                       xyz_rows(B, b, a), lookup, a[0] + b[0], a[1] + b[1],
                                       a[2] + b[2], nloc);
                });
}

void gint_prim_2c_hess_block(const double* block, double* dst, const xyz_tables& E,
                             const xyz_tables& A, const xyz_tables& B, const xyz_tables& AA,
                             const xyz_tables& BB, const xyz_tables& AB, const int* lookup,
                             const int* const* comps, int len, int lA, int lB, int ncomp,
                             int sets) {
  // Two derivatives raise the degree by two, so the record's Lsum must be at least lA + lB + 2.
  product_block(block, dst, comps, len, lA, lB, ncomp, sets, 21, gint_ncomp(lA + lB + 2),
                [&](double* out, const int* b, const int* a, int nloc) {
                  const auto R = [&](const xyz_tables& t) { return xyz_rows(t, b, a); };
                  irec_accum_prod_hess(out, R(E), R(A), R(B), R(AA), R(BB), R(AB), lookup,
                                       a[0] + b[0], a[1] + b[1], a[2] + b[2], nloc);
                });
}

} // namespace talvero
