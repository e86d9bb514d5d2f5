// Three-centre overlaps over the McMurchie-Davidson table of a Gaussian
// radial function: for a pair (p, K, P) and a fit exponent g at Q the
// sequence pref (-2 rho)^m, pref = K p^(3/2)/(2 pi) (g/(p+g))^(3/2)
// exp(-rho |P-Q|^2), makes every table entry (with the fit-side factor
// g^(-3/2) of the fit records) the overlap of two Hermite Gaussians. The fit
// side carries the sign (-1)^order, applied by negating the odd orders of
// the fit sets on entry and restoring them on exit.
#include "integrals/one_electron/overlap3c.hpp"

#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/one_electron/density_rows.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/pairs/pair_densities.hpp"
#include "integrals/pairs/potential_matrices.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using namespace row_density;

constexpr double kInvTwoPi = 0.15915494309189535;
constexpr const char* kTimerOverlap3c = "Overlap-type Integrals";
constexpr const char* kGradTimerOverlap3c = "Overlap-type Gradient";

// A threshold of zero or below gives an infinite cut, so the test rho R2 >= cut never ends a loop
// and every fit exponent is evaluated. With thr = 1e-10 the cut is about 23.03, and a combination
// is dropped once its factor exp(-rho R2) has fallen to 1e-10.
double cut_of(double thr) {
  return thr > 0.0 ? -std::log(thr) : std::numeric_limits<double>::infinity();
}

// Negates the odd Hermite orders of the coefficient sets in the first buffer, in place. The
// operation is its own inverse, so the kernels call it once before and once after their loops. A
// return between the two calls would leave the caller's records with flipped signs.
void flip_fits(prim_centre_rec* fits, int nfit, int n) {
  for (int e = 0; e < nfit; ++e) {
    const int L = fits[e].Lsum, h = gint_ncomp(L);
    for (int s = 0; s < n; ++s) irec_negate_odd(fits[e].buf + static_cast<i64>(s) * h, L);
  }
}

// Walks the fit exponents of one pair until the screening test fails,
// filling the table of each combination: visit(fit record).
template <class Visit>
void fit_loop(const prim_pair_rec& r, prim_centre_rec* fits, int nfit, double cut, double* work,
              Visit&& visit) {
  // The sequence has work[0..40] to itself and the table starts at work[41], so the combined order
  // m = r.Lsum + f.Lsum may not exceed 40. The callers size work with HERMITE_WORK_DOUBLES.
  double* seq = work;
  double* table = work + 41;
  // The centre is read from the first record and used for the whole list, so fits must hold at
  // least one record and the records must belong to one atom. The kernels return on nfit <= 0
  // before they get here.
  const double* Q = fits[0].P;
  const double PQ[3] = {r.P[0] - Q[0], r.P[1] - Q[1], r.P[2] - Q[2]};
  const double R2 = PQ[0] * PQ[0] + PQ[1] * PQ[1] + PQ[2] * PQ[2];
  // The part of pref that does not depend on the fit exponent: K p^(3/2)/(2 pi). The loop
  // multiplies in q^(3/2) and the exponential.
  const double base = r.p * kInvTwoPi * std::sqrt(r.p) * r.K;
  for (int e = 0; e < nfit; ++e) {
    prim_centre_rec& f = fits[e];
    const double q = f.p / (r.p + f.p);
    const double rho = r.p * q;
    // Leaving the loop, rather than skipping one record, relies on ascending fit exponents. rho =
    // p g/(p+g) grows with g: for p = 1, g = 1 gives 0.5 and g = 3 gives 0.75. Once one exponent
    // fails, the later ones fail too. Records in another order would lose contributions.
    if (rho * R2 >= cut) break;
    const int m = r.Lsum + f.Lsum;
    seq[0] = base * q * std::sqrt(q) * std::exp(-rho * R2);
    // Each further order multiplies by -2 rho. With rho = 1 the sequence runs seq[0] times 1, -2,
    // 4, -8 up to order m, which is what irec_hermite_r needs to build a table up to that order.
    for (int k = 1; k <= m; ++k) seq[k] = seq[k - 1] * (-2.0 * rho);
    irec_hermite_r(table, seq, PQ, m);
    // The table is overwritten for the next exponent, so visit has to finish with it before
    // returning.
    visit(f, table);
  }
}

// Fit records of every atom of the fit basis, with the coefficient sets of
// c (n_B x n, set s of function J at s n_B + J) when c is given, zeroed
// otherwise. Released, with everything taken after them, by release().
struct FitAtoms {
  std::vector<prim_centre_rec*> recs;
  std::vector<int> counts;
  double* mark = nullptr;
  FitAtoms(const basis_rec* B, const double* c, int n) : recs(B->natom), counts(B->natom) {
    const int nfit = B->nf;
    // Staging area for the coefficients of one atom at a time, large enough for the atom with the
    // most functions. It is taken before the records, so its address also marks the point to which
    // release() unwinds the stack. The extra double keeps the request positive when n is 0.
    mark = mem_take_doubles(static_cast<i64>(B->nf_max) * n + 1);
    for (int k = 0; k < B->natom; ++k) {
      const int f0 = B->atom_first[k], nf = B->atom_first[k + 1] - f0;
      // Gathers one atom's coefficients from the basis-wide layout into a dense nf x n block. With
      // nfit = 10, f0 = 4 and nf = 3, function f = 1 of set s = 1 moves from c[15] to mark[4].
      if (c != nullptr)
        for (int s = 0; s < n; ++s)
          for (int f = 0; f < nf; ++f)
            mark[static_cast<i64>(s) * nf + f] = c[static_cast<i64>(s) * nfit + f0 + f];
      gint_shell_blocks(&recs[k], nullptr, &counts[k], B->coords + 3 * k, B->sets[k],
                        c != nullptr ? mark : nullptr, n);
    }
  }
  // Not a destructor: each driver calls it at the point where nothing taken after the fit records
  // is needed any more. Arrays that must outlive it, such as the result arrays, have to be taken
  // before the FitAtoms object is built.
  void release() { mem(mark, 0, -1); }
};

// The master's array (zeroed first when clear) or a zeroed private copy,
// summed onto the master at the end.
double* own_or_private(double* master_array, i64 len, bool clear) {
  // With clear false the master keeps its old contents and the results are added to them. The
  // other processes start from zero in either case, so the final sum counts the old contents once.
  if (run_state.master) {
    if (clear) vec_fill(master_array, len, 0.0);
    return master_array;
  }
  double* p = mem_take_doubles(len + 1);
  vec_fill(p, len, 0.0);
  return p;
}

// Broadcast copies of the master's coefficients and weights (the master's
// own arrays on the master).
struct Broadcast {
  const double* c = nullptr;
  const double* w = nullptr;
  double* own = nullptr;
  Broadcast(const double* c_in, const double* w_in, i64 nc, int nw) {
    if (run_state.master) {
      c = c_in;
      w = w_in;
    } else {
      // One allocation holds both arrays, the coefficients first and the weights from nc on, so
      // freeing own releases both. On the master own stays null, which is how the drivers know
      // that there is nothing to free.
      own = mem_take_doubles(nc + nw + 1);
      c = own;
      w = own + nc;
    }
    // Both broadcasts are collective, so every process has to construct this object at the same
    // point. The casts are needed because message takes a non-const pointer for sending and
    // receiving alike.
    message(const_cast<double*>(c), static_cast<int>(nc), MSG_DOUBLE, 0, 'b');
    message(const_cast<double*>(w), nw, MSG_DOUBLE, 0, 'b');
  }
};

} // namespace

void int1e_overlap3c_fit_kernel(prim_centre_rec* fits, const prim_pair_rec* pairs, int nfit,
                                int npairs, int n, double thr) {
  if (nfit <= 0 || npairs <= 0 || n <= 0) return;
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  double* work = mem_take_doubles(HERMITE_WORK_DOUBLES);
  const double cut = cut_of(thr);
  // The accumulators may already hold sums from earlier pairs, so they are flipped before the loop
  // as well as after it. For an odd order with old value 5 and new sum 2, the steps are -5, -3, 3,
  // which is 5 - 2: the old part survives and the new part gains the sign.
  for (int e = 0; e < nfit; ++e) {
    const int L = fits[e].Lsum, h = gint_ncomp(L);
    for (int s = 0; s < n; ++s) irec_negate_odd(fits[e].buf2 + static_cast<i64>(s) * h, L);
  }
  for (int k = 0; k < npairs; ++k) {
    const prim_pair_rec& r = pairs[k];
    const int hp = gint_ncomp(r.Lsum);
    fit_loop(r, fits, nfit, cut, work, [&](prim_centre_rec& f, const double* table) {
      const int hq = gint_ncomp(f.Lsum);
      for (int s = 0; s < n; ++s)
        irec_gather_dot(f.buf2 + static_cast<i64>(s) * hq, table, r.buf + static_cast<i64>(s) * hp,
                        codes, hq, hp);
    });
  }
  for (int e = 0; e < nfit; ++e) {
    const int L = fits[e].Lsum, h = gint_ncomp(L);
    for (int s = 0; s < n; ++s) irec_negate_odd(fits[e].buf2 + static_cast<i64>(s) * h, L);
  }
  mem(work, 0, -1);
}

void int1e_overlap3c_pair_kernel(prim_pair_rec* pairs, prim_centre_rec* fits, int npairs,
                                 int nfit, int n, int zero_first, double thr) {
  if (npairs <= 0 || n <= 0) return;
  // Clearing comes before the test on nfit, so a call without fit records still leaves the pair
  // buffers defined. int1e_overlap3c_fit_matrices uses this for a basis with no atoms.
  if (zero_first != 0)
    for (int k = 0; k < npairs; ++k)
      vec_fill(pairs[k].buf2, static_cast<i64>(n) * gint_ncomp(pairs[k].Lsum), 0.0);
  if (nfit <= 0) return;
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  double* work = mem_take_doubles(HERMITE_WORK_DOUBLES);
  const double cut = cut_of(thr);
  // The fit side is the source here, so the sign goes on the coefficient sets in the first buffer
  // and the pair accumulators are left alone. This in-place change is why fits is not const.
  flip_fits(fits, nfit, n);
  for (int k = 0; k < npairs; ++k) {
    prim_pair_rec& r = pairs[k];
    const int hp = gint_ncomp(r.Lsum);
    fit_loop(r, fits, nfit, cut, work, [&](prim_centre_rec& f, const double* table) {
      const int hq = gint_ncomp(f.Lsum);
      for (int s = 0; s < n; ++s)
        irec_gather_dot(r.buf2 + static_cast<i64>(s) * hp, table, f.buf + static_cast<i64>(s) * hq,
                        codes, hp, hq);
    });
  }
  flip_fits(fits, nfit, n);
  mem(work, 0, -1);
}

void int1e_overlap3c_grad_kernel(prim_centre_rec* fits, const prim_pair_rec* pairs, double* out,
                                 int nfit, int npairs, int n, double thr, int ncomp) {
  // The output is cleared before the early return, so a caller may add out to its totals even when
  // no pair or fit record was given.
  vec_fill(out, ncomp, 0.0);
  if (nfit <= 0 || npairs <= 0 || n <= 0 || ncomp <= 0) return;
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  double* work = mem_take_doubles(HERMITE_WORK_DOUBLES + kCartTripleCount);
  double* scratch = work + HERMITE_WORK_DOUBLES;
  const double cut = cut_of(thr);
  flip_fits(fits, nfit, n);
  for (int k = 0; k < npairs; ++k) {
    const prim_pair_rec& r = pairs[k];
    const int hp = gint_ncomp(r.Lsum);
    const irec_dot_fn dot = irec_dot_kernels[r.Lsum];
    fit_loop(r, fits, nfit, cut, work, [&](prim_centre_rec& f, const double* table) {
      const int hq = gint_ncomp(f.Lsum);
      for (int s = 0; s < n; ++s) {
        // The fitted function's overlap with each Hermite function of the
        // pair, then dotted with every derivative block of the set.
        vec_fill(scratch, hp, 0.0);
        irec_gather_dot(scratch, table, f.buf + static_cast<i64>(s) * hq, codes, hp, hq);
        const double* blocks = r.buf + static_cast<i64>(s) * ncomp * hp;
        // Derivative block x of set s starts at (s ncomp + x) hp. With ncomp = 6 and hp = 10,
        // block 2 of set 1 starts at 80. The table is gathered once per set, and the ncomp
        // derivatives then cost one dot product each.
        for (int x = 0; x < ncomp; ++x) out[x] += dot(blocks + static_cast<i64>(x) * hp, scratch);
      }
    });
  }
  flip_fits(fits, nfit, n);
  mem(work, 0, -1);
}

void int1e_overlap3c_fit(const basis_rec* A, const basis_rec* B, const double* D, double* g,
                         double* N, int n, double thr) {
  timer_op(kTimerOverlap3c, '-');
  const int nB = B->nf;
  const i64 packed = static_cast<i64>(A->nf) * (A->nf + 1) / 2;
  // Both result arrays are taken before the fit records, so they are still there for the sums
  // after fits.release(). On the other processes Ns lies above gs on the stack, and freeing gs at
  // the end frees it too.
  double* gs = own_or_private(g, static_cast<i64>(nB) * n, true);
  double* Ns = own_or_private(N, n, true);
  FitAtoms fits(B, nullptr, n);
  std::vector<const double*> mats(n);
  std::vector<int> codes(n, 0);
  for (int k = 0; k < n; ++k) mats[k] = D != nullptr ? D + k * packed : nullptr;
  density_rows(A, mats.data(), codes.data(), n, [&](int c, int d, double* blocks) {
    const Pairs P(A, c, d, 0, n, thr);
    if (P.n == 0) return;
    // Has to run before the fit kernel: it writes the Hermite densities that the kernel reads from
    // the pairs' first buffer, and it also collects the traces N in the same pass.
    gint_prim_2c_value(P.list, Ns, A->coords + 3 * c, A->coords + 3 * d, A->sets[c], A->sets[d],
                       blocks, P.n, n);
    for (int k = 0; k < B->natom; ++k)
      int1e_overlap3c_fit_kernel(fits.recs[k], P.list, fits.counts[k], P.n, n, thr);
  });
  double* values = mem_take_doubles(static_cast<i64>(B->nf_max) * n + 1);
  for (int k = B->natom - 1; k >= 0; --k) {
    const int f0 = B->atom_first[k], nf = B->atom_first[k + 1] - f0;
    // The accumulators still refer to Hermite functions of single exponents. This call turns them
    // into values for the atom's contracted functions, which the loops below place at offset f0 of
    // each set.
    gint_pair_screen(fits.recs[k], nullptr, B->sets[k], values, n);
    for (int s = 0; s < n; ++s)
      for (int f = 0; f < nf; ++f)
        gs[static_cast<i64>(s) * nB + f0 + f] += values[static_cast<i64>(s) * nf + f];
  }
  fits.release();
  message(gs, nB * n, MSG_DOUBLE, 0, '+');
  message(Ns, n, MSG_DOUBLE, 0, '+');
  if (!run_state.master) mem(gs, 0, -1);
  timer_op(kTimerOverlap3c, '+');
}

void int1e_overlap3c_fit_grad(double* gradient, const double* D, const double* c, const double* w,
                              const basis_rec* A, const basis_rec* B, double thr, int n) {
  timer_op(kGradTimerOverlap3c, '-');
  const int natom = A->natom;
  const i64 packed = static_cast<i64>(A->nf) * (A->nf + 1) / 2;
  const Broadcast bc(c, w, static_cast<i64>(B->nf) * n, n);
  // Taken after the broadcast copies and before the fit records. The releases at the end run in
  // the reverse order: fits, then G, then bc.own.
  double* G = own_or_private(gradient, 3 * static_cast<i64>(natom), false);
  FitAtoms fits(B, bc.c, n);
  std::vector<const double*> mats(n);
  std::vector<int> codes(n, 0);
  for (int k = 0; k < n; ++k) mats[k] = D != nullptr ? D + k * packed : nullptr;
  // Six numbers per density: the trace derivatives for atom u in the first three places and for
  // atom h in the next three. The pair list is likewise built with 6 n sets for the derivative
  // densities.
  std::vector<double> s(6 * static_cast<std::size_t>(n));
  density_rows(A, mats.data(), codes.data(), n, [&](int u, int h, double* blocks) {
    const Pairs P(A, u, h, 1, 6 * n, thr);
    if (P.n == 0) return;
    std::fill(s.begin(), s.end(), 0.0);
    gint_prim_2c_grad(P.list, s.data(), A->coords + 3 * u, A->coords + 3 * h, A->sets[u],
                      A->sets[h], blocks, P.n, n, 0);
    for (int k = 0; k < n; ++k)
      for (int x = 0; x < 3; ++x) {
        // The weights enter here because the trace part does not pass through the fit records,
        // which already carry the coefficients c.
        G[3 * u + x] += bc.w[k] * s[6 * k + x];
        G[3 * h + x] += bc.w[k] * s[6 * k + 3 + x];
      }
    for (int i = 0; i < B->natom; ++i) {
      double o[6];
      int1e_overlap3c_grad_kernel(fits.recs[i], P.list, o, fits.counts[i], P.n, n, thr, 6);
      for (int x = 0; x < 3; ++x) {
        G[3 * u + x] += o[x];
        G[3 * h + x] += o[3 + x];
        // Atom i may be u or h itself, and the three updates still add up correctly. For i = u,
        // atom u ends with -o[3 + x] and atom h with +o[3 + x], so the total force is zero.
        G[3 * i + x] -= o[x] + o[3 + x];  // the overlap is unchanged by a common shift
      }
    }
  });
  fits.release();
  message(G, 3 * natom, MSG_DOUBLE, 0, '+');
  if (!run_state.master) mem(G, 0, -1);
  if (bc.own != nullptr) mem(bc.own, 0, -1);
  timer_op(kGradTimerOverlap3c, '+');
}

void int1e_overlap_mixed(const basis_rec* A, const basis_rec* B, double* S_AB, double thr) {
  timer_op("One-Electron Integrals", '-');
  if (run_state.master) {
    const int nA = A->nf;
    double* block = mem_take_doubles(static_cast<i64>(A->nf_max) * B->nf_max + 1);
    for (int i = 0; i < B->natom; ++i) {
      const int b0 = B->atom_first[i], nb = B->atom_first[i + 1] - b0;
      if (nb == 0) continue;
      for (int j = 0; j < A->natom; ++j) {
        const int a0 = A->atom_first[j], na = A->atom_first[j + 1] - a0;
        if (na == 0) continue;
        int1e_overlap_block(block, A->sets[j], B->sets[i], A->coords + 3 * j, B->coords + 3 * i,
                            thr);
        // The block has the functions of A as its fast index, as S_AB does. With nA = 12, a0 = 5,
        // b0 = 3 and na = 4, block[6] (q = 1, p = 2) goes to S_AB[55]. Entries are assigned, not
        // added, and pairs with an empty atom are skipped because they have no entries.
        for (int q = 0; q < nb; ++q)
          for (int p = 0; p < na; ++p)
            S_AB[static_cast<i64>(b0 + q) * nA + a0 + p] = block[static_cast<i64>(q) * na + p];
      }
    }
    mem(block, 0, -1);
  }
  timer_op("One-Electron Integrals", '+');
}

void int1e_overlap3c_fit_matrices(const basis_rec* A, const basis_rec* B, double* out,
                                  const double* c, const double* w, int n_sets, double thr) {
  timer_op(kTimerOverlap3c, '-');
  const int natom = A->natom, nf = A->nf;
  const i64 packed = static_cast<i64>(nf) * (nf + 1) / 2;
  const Broadcast bc(c, w, static_cast<i64>(B->nf) * n_sets, n_sets);
  double* M = own_or_private(out, packed * n_sets, false);
  FitAtoms fits(B, bc.c, n_sets);
  double* blocks =
      mem_take_doubles(static_cast<i64>(A->nf_max) * A->nf_max * (n_sets > 0 ? n_sets : 1) + 1);
  const int* first = A->atom_first;
  // Atoms h are dealt out in turn: with two processes and five atoms, rank 0 takes 0, 2, 4 and
  // rank 1 takes 1, 3. Each atom pair is handled by one process, so the sum at the end counts it
  // once.
  for (int h = run_state.rank; h < natom; h += run_state.nproc) {
    const int nh = first[h + 1] - first[h];
    if (nh == 0) continue;
    for (int u = 0; u <= h; ++u) {
      const int nu = first[u + 1] - first[u];
      if (nu == 0) continue;
      const Pairs P(A, u, h, 0, n_sets, thr);
      if (P.n == 0) continue;
      // The first fit atom clears the pair's second buffer and the later ones add to it. The
      // matrices are formed once, after the last fit atom.
      for (int i = 0; i < B->natom; ++i)
        int1e_overlap3c_pair_kernel(P.list, fits.recs[i], P.n, fits.counts[i], n_sets, i == 0,
                                    thr);
      // Without fit atoms the loop above never clears the buffers. This call does nothing else, so
      // that the w S part can still be formed from them.
      if (B->natom == 0) int1e_overlap3c_pair_kernel(P.list, nullptr, P.n, 0, n_sets, 1, thr);
      gint_prim_2c_value_b(P.list, bc.w, A->coords + 3 * u, A->coords + 3 * h, A->sets[u],
                           A->sets[h], blocks, P.n, n_sets);
      const i64 size = static_cast<i64>(nu) * nh;
      for (int k = 0; k < n_sets; ++k)
        for (int q = 0; q < nh; ++q) {
          const i64 row = first[h] + q;
          for (int p = 0; p < nu; ++p) {
            const i64 col = first[u] + p;
            // For u = h the block is square and holds both triangles, but the packed matrix stores
            // col <= row. Row 4 and column 2, for instance, go to 4*5/2 + 2 = 12.
            if (col > row) continue;  // the diagonal block's upper half
            M[k * packed + row * (row + 1) / 2 + col] +=
                blocks[k * size + static_cast<i64>(q) * nu + p];
          }
        }
    }
  }
  mem(blocks, 0, -1);
  fits.release();
  message(M, static_cast<int>(packed * n_sets), MSG_DOUBLE, 0, '+');
  if (!run_state.master) mem(M, 0, -1);
  if (bc.own != nullptr) mem(bc.own, 0, -1);
  timer_op(kTimerOverlap3c, '+');
}

} // namespace talvero
