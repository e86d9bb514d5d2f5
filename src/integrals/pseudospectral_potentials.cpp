// Coulomb and exchange potentials on grid points.
#include "integrals/pseudospectral_potentials.hpp"

#include "integrals/coulomb_fit/fit_point_potentials.hpp"
#include "integrals/one_electron/density_potential.hpp"
#include "integrals/onecentre_hermite.hpp"
#include "integrals/pair_hermite.hpp"
#include "integrals/pair_records.hpp"
#include "integrals/twocentre_blocks.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

} // namespace

// J holds ng values per density, one density after another; D holds their packed triangles in the
// same order, nf(nf + 1)/2 doubles apart.
void int2e_pseudospectral_coulomb(double* J, const double* D, const double* points,
                                  const basis_rec* basis, int ng, int nvec, double threshold) {
  // The potential of each density over its Hermite pair densities: one pass
  // over the pairs per density, every pair at every point.
  const i64 packed = i64{basis->nf} * (basis->nf + 1) / 2;
  for (int v = 0; v < nvec; ++v)
    int1e_density_potential_at_points_serial(J + i64{v} * ng, points, D + v * packed, basis, 0,
                                             ng, threshold, 0);
}

// Builds the block of one (LA, LB) at n points, stored as [function of B][function of A][point]
// with the point fastest. The pair list and its expansions are made once; each point then
// contracts them into a small block that is reordered into out. Returns 0 with out untouched when
// no primitive pair survives, so a caller must test the result before reading out.
int int2e_pseudospectral_lblock(double* out, const double* points, const shell_set_rec* setA,
                                const shell_set_rec* setB, const double* RA, const double* RB,
                                int n, int LA, int LB, int variant, double threshold) {
  prim_pair_rec* pairs = nullptr;
  int np = 0;
  // The relativistic form carries a second expansion set (the gradient
  // product, two orders higher).
  gint_pairs_lblock(&pairs, &np, setA, setB, RA, RB, threshold, LA, LB, variant ? 2 : 0,
                    variant ? 2 : 1);
  if (np == 0) return 0;
  if (variant)
    gint_pairexp_value2(pairs, setA, setB, RA, RB, np, threshold, LA, LB);
  else
    gint_pairexp_value(pairs, setA, setB, RA, RB, np, threshold, LA, LB);
  const int sA = setA->l_count[LA], sB = setB->l_count[LB];
  const int wA = 2 * LA + 1, wB = 2 * LB + 1;
  const int nA = sA * wA;
  {
    // [B shell][A shell][B component][A component] at one point.
    MemDoubles block(i64{sA} * sB * wA * wB);
    for (int k = 0; k < n; ++k) {
      if (variant)
        gint_point_lblock_dual(block.data(), points + 3 * k, pairs, setA, setB, np, threshold, LA,
                               LB);
      else
        gint_point_lblock(block.data(), points + 3 * k, pairs, setA, setB, np, threshold, LA, LB);
      for (int tb = 0; tb < sB; ++tb)
        for (int ta = 0; ta < sA; ++ta)
          for (int xb = 0; xb < wB; ++xb)
            for (int xa = 0; xa < wA; ++xa) {
              // Shell and component merge into one function index per side. With LA = LB = 1 and
              // two A shells, block element 9 (first B shell, second A shell, both components 0)
              // has a = 3 and b = 0, and goes to row 3 of out.
              const i64 b = tb * wB + xb, a = ta * wA + xa;
              out[(b * nA + a) * n + k] = block[((i64{tb} * sA + ta) * wB + xb) * wA + xa];
            }
    }
  }
  // block went out of scope at the brace above, so the memory stack is unwound in reverse order of
  // taking.
  mem(pairs, 0, -1);
  return 1;
}

// Adds to row m of K the sum over n of A_mn(g) X_n(g), separately at each point g, where A_mn(g)
// is the integral of the function pair at that point. K and X hold nvec sets of [function][point].
// K is not cleared here, and it must not overlap X, because rows of K are updated while rows of X
// are still to be read. Only one triangle of atom and l pairs is computed; the rest follows from
// the symmetry in m and n.
void int2e_pseudospectral_exchange(double* K, const double* X, const double* points,
                                   const basis_rec* basis, int ng, int nvec, double threshold,
                                   int relativistic) {
  const int nf = basis->nf;
  const i64 vstride = i64{nf} * ng;
  for (int i = 0; i < basis->natom; ++i) {
    const shell_set_rec* si = basis->sets[i];
    const double* Ri = basis->coords + 3 * i;
    for (int j = 0; j <= i; ++j) {
      const shell_set_rec* sj = basis->sets[j];
      const double* Rj = basis->coords + 3 * j;
      for (int Li = 0; Li <= si->lmax; ++Li) {
        if (si->l_count[Li] == 0) continue;
        for (int Lj = 0; Lj <= sj->lmax; ++Lj) {
          // On one atom (Lj, Li) and (Li, Lj) hold the same integrals, so only Lj <= Li is
          // visited. Lj rises, so the loop can end here.
          if (j == i && Lj > Li) break;
          if (sj->l_count[Lj] == 0) continue;
          const int nJ = sj->l_count[Lj] * (2 * Lj + 1), nI = si->l_count[Li] * (2 * Li + 1);
          // First basis functions of the two l blocks. Adding a or b to them relies on the shells
          // of one l standing next to each other in the set.
          const int m0 = basis->atom_first[j] + sj->shell_first[sj->l_first[Lj]];
          const int n0 = basis->atom_first[i] + si->shell_first[si->l_first[Li]];
          const bool same = j == i && Lj == Li;
          // The one large temporary: functions x functions x points.
          MemDoubles A(i64{nJ} * nI * ng);
          if (!int2e_pseudospectral_lblock(A.data(), points, sj, si, Rj, Ri, ng, Lj, Li,
                                           relativistic, threshold))
            continue;
          for (int v = 0; v < nvec; ++v) {
            double* Kv = K + v * vstride;
            const double* Xv = X + v * vstride;
            for (int b = 0; b < nI; ++b)
              for (int a = 0; a < nJ; ++a) {
                // Atom j was passed as the first centre, so its function a is the faster of the
                // two function indices.
                const double* Ag = A.data() + (i64{b} * nJ + a) * ng;
                double* Km = Kv + (m0 + a) * i64{ng};
                const double* Xn = Xv + (n0 + b) * i64{ng};
                for (int g = 0; g < ng; ++g) Km[g] += Ag[g] * Xn[g];
                // A block with the same atom and l on both sides already holds (a, b) and (b, a)
                // as separate elements. The mirror term would count them twice: a = 0, b = 1 feeds
                // K_0 from X_1, and a = 1, b = 0 feeds K_1 from X_0.
                if (same) continue;
                double* Kn = Kv + (n0 + b) * i64{ng};
                const double* Xm = Xv + (m0 + a) * i64{ng};
                for (int g = 0; g < ng; ++g) Kn[g] += Ag[g] * Xm[g];
              }
          }
        }
      }
    }
  }
}

// Assembles the atom-pair matrix [function of B][function of A][point], with nfA functions per
// row, from one l-pair block at a time. Blocks without a surviving primitive pair are written as
// zeros, because the block routine leaves its output unset then.
void int2e_pseudospectral_atom_pair_block(double* out, const double* points,
                                          const shell_set_rec* setA, const shell_set_rec* setB,
                                          const double* RA, const double* RB, double threshold,
                                          int n, int variant) {
  const int nfA = setA->nf;
  // Compares addresses, not values. The set alone would not do, as two atoms may share one; equal
  // coordinates at different addresses just lead to the full computation.
  const bool same = setA == setB && RA == RB;
  for (int LB = 0; LB <= setB->lmax; ++LB) {
    const int nB = setB->l_count[LB] * (2 * LB + 1);
    if (nB == 0) continue;
    const int b0 = setB->shell_first[setB->l_first[LB]];
    for (int LA = 0; LA <= setA->lmax; ++LA) {
      const int nA = setA->l_count[LA] * (2 * LA + 1);
      if (nA == 0) continue;
      const int a0 = setA->shell_first[setA->l_first[LA]];
      if (same && LA < LB) continue; // filled from the mirror below
      MemDoubles blk(i64{nA} * nB * n);
      const int got = int2e_pseudospectral_lblock(blk.data(), points, setA, setB, RA, RB, n, LA,
                                                  LB, variant, threshold);
      for (int b = 0; b < nB; ++b)
        for (int a = 0; a < nA; ++a) {
          double* dst = out + (i64{b0 + b} * nfA + a0 + a) * n;
          if (got)
            std::copy_n(blk.data() + (i64{b} * nA + a) * n, n, dst);
          else
            std::fill_n(dst, n, 0.0);
        }
    }
  }
  // The copy must wait until the loops above are complete, since it reads blocks with the larger l
  // on A's side. With s and p shells, three blocks are computed and only LA = 0, LB = 1 is copied.
  if (!same) return;
  // One atom: (LA, LB) with LA < LB is the transpose of (LB, LA).
  for (int LB = 0; LB <= setB->lmax; ++LB)
    for (int LA = 0; LA < LB; ++LA) {
      const int nB = setB->l_count[LB] * (2 * LB + 1), nA = setA->l_count[LA] * (2 * LA + 1);
      const int b0 = setB->shell_first[setB->l_first[LB]];
      const int a0 = setA->shell_first[setA->l_first[LA]];
      for (int b = 0; b < nB; ++b)
        for (int a = 0; a < nA; ++a)
          std::copy_n(out + (i64{a0 + a} * nfA + b0 + b) * n, n,
                      out + (i64{b0 + b} * nfA + a0 + a) * n);
    }
}

// Forms one packed potential matrix per point, the matrices lying one after another. All processes
// must call it, as they all take part in the sums; out is written on the master alone.
void int1e_point_potential_matrices(double* out, const basis_rec* basis, const double* points,
                                    int n, double threshold) {
  timer_op("One-Electron Integrals", '-');
  const int nf = basis->nf;
  const i64 packed = i64{nf} * (nf + 1) / 2;
  // Strips of the n matrices; each process fills the rows of its atoms.
  MemDoubles strip(packed * n);
  // Rows of atoms handled by other processes must add nothing to the sums.
  std::fill_n(strip.data(), packed * n, 0.0);
  for (int d = 0; d < basis->natom; ++d) {
    if (d % run_state.nproc != run_state.rank) continue;
    const shell_set_rec* sd = basis->sets[d];
    const int fd = basis->atom_first[d];
    for (int c = 0; c <= d; ++c) {
      const shell_set_rec* sc = basis->sets[c];
      const int fc = basis->atom_first[c];
      // [d function][c function][point]: rows of d, columns of c <= d.
      MemDoubles blk(i64{sc->nf} * sd->nf * n);
      // For c = d the set and coordinate pointers of both sides are equal, which selects the
      // one-atom path of the callee.
      int2e_pseudospectral_atom_pair_block(blk.data(), points, sc, sd, basis->coords + 3 * c,
                                           basis->coords + 3 * d, threshold, n, 0);
      for (int b = 0; b < sd->nf; ++b) {
        const i64 row = fd + b;
        // In the diagonal atom block, row b stops at its own column, which keeps the index inside
        // the triangle.
        const int ncol = c == d ? b + 1 : sc->nf;
        for (int a = 0; a < ncol; ++a) {
          const double* src = blk.data() + (i64{b} * sc->nf + a) * n;
          // Row 4, column 3 is element 10 + 3 = 13 of its matrix. The point, fastest in blk,
          // becomes the outermost index in strip.
          const i64 at = row * (row + 1) / 2 + fc + a;
          for (int k = 0; k < n; ++k) strip[i64{k} * packed + at] = src[k];
        }
      }
    }
  }
  // Each element was filled by one process and is zero on the others, so the sum acts as a gather.
  for (i64 k = 0; k < n; ++k)
    message(strip.data() + k * packed, static_cast<int>(packed), MSG_DOUBLE, 0, '+');
  if (run_state.master) std::copy_n(strip.data(), packed * n, out);
  timer_op("One-Electron Integrals", '+');
}

// Adds the value of each fit function's potential at each point to out, stored as
// [function][point], so the caller must initialise out. Processes other than the master return at
// once and leave it untouched.
void int2e_fit_point_potentials(const basis_rec* basis, double* out, const double* points,
                                int n) {
  if (!run_state.master) return;
  timer_op("Coulomb-type Integrals", '-');
  MemDoubles v(std::max(basis->nf_max, 1));
  for (int a = 0; a < basis->natom; ++a) {
    const shell_set_rec* set = basis->sets[a];
    if (set->nf == 0) continue;
    const int f0 = basis->atom_first[a];
    // The per-exponent tables of the atom are built once for all points.
    prim_centre_rec* tables = nullptr;
    gint_shell_sph_tables(&tables, basis->coords + 3 * a, set);
    for (int k = 0; k < n; ++k) {
      int2e_fit_point_potential(v.data(), tables, set, points + 3 * k);
      for (int p = 0; p < set->nf; ++p) out[i64{f0 + p} * n + k] += v[p];
    }
    mem(tables, 0, -1);
  }
  timer_op("Coulomb-type Integrals", '+');
}

// Works point by point: out[m][g] gains the sum over v of A[v][m][g] x[v][g], with no sum over g.
// For nf = 3, v = 1, m = 2 the slice of A starts at 5 ng.
void int2e_pseudospectral_contract_fv(double* out, const double* x, const double* A, int ng,
                                      int nf, int nvec) {
  for (int v = 0; v < nvec; ++v)
    for (int m = 0; m < nf; ++m) {
      const double* a = A + (i64{v} * nf + m) * ng;
      const double* xv = x + i64{v} * ng;
      double* o = out + i64{m} * ng;
      for (int g = 0; g < ng; ++g) o[g] += a[g] * xv[g];
    }
}

// Sums over the functions instead: out[v][g] gains the sum over m of A[v][m][g] x[m][g]. Here x
// has nf rows of ng values and out has nvec; out is added to, not cleared.
void int2e_pseudospectral_contract_vf(double* out, const double* x, const double* A, int ng,
                                      int nf, int nvec) {
  for (int v = 0; v < nvec; ++v)
    for (int m = 0; m < nf; ++m) {
      const double* a = A + (i64{v} * nf + m) * ng;
      const double* xm = x + i64{m} * ng;
      double* o = out + i64{v} * ng;
      for (int g = 0; g < ng; ++g) o[g] += a[g] * xm[g];
    }
}

} // namespace talvero
