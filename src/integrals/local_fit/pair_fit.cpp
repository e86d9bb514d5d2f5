// Two-centre fit blocks and their per-process records.
#include "integrals/local_fit/pair_fit.hpp"

#include "integrals/coulomb_fit/fit_point_potentials.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "integrals/centre_blocks/threecentre_blocks.hpp"
#include "integrals/centre_blocks/twocentre_blocks.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/overlap_triples.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/pair_fit_solve.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

std::size_t sz(i64 a) { return static_cast<std::size_t>(a); }

// One-centre lists by L of one fit set (on the memory stack; released by
// the caller's mark).
struct FitLists {
  // Indexed by L, with null and zero where an L has no records. The vectors own just the pointers;
  // the records lie on the memory stack, so a FitLists must not be used once the mark taken before
  // it is released.
  std::vector<prim_centre_rec*> lists;
  std::vector<int> counts;
  FitLists(const shell_set_rec* set, const double* R) {
    // An lmax of -1 still gives one slot, so data() points at a null list with a zero count. An
    // lmax of 2 gives four slots, one more than the L values 0 to 2.
    const int slots = std::max(set->lmax + 2, 1);
    lists.assign(sz(slots), nullptr);
    counts.assign(sz(slots), 0);
    if (set->lmax < 0 || set->nf == 0) return;
    // The second call works on the lists and counts that the first one fills, so their order is
    // fixed.
    gint_onecentre_by_l(lists.data(), counts.data(), set, R, 1);
    gint_onecentre_sph_by_l(lists.data(), counts.data(), set);
  }
};

// Three-index integrals of one fit set (offset P0 in a block of F fit
// functions) and the product potentials at the listed centres, over the
// (LJ, LI) pair list of the pair (I first).
void pair_lblock(double* V, double* U, const FitLists* fits[2], const shell_set_rec* fitsets[2],
                 const int P0[2], int nsets, int F, const double* const centres[2], int ncentre,
                 const shell_set_rec* orbJ, const shell_set_rec* orbI, const prim_pair_rec* pairs,
                 int np, double thr, int LJ, int LI) {
  const int nJ = orbJ->nf, nI = orbI->nf;
  const int sJ = orbJ->l_count[LJ], sI = orbI->l_count[LI];
  const int wJ = 2 * LJ + 1, wI = 2 * LI + 1;
  // Shells of one L are taken as consecutive, and so are their functions, so component x of shell
  // t is function j0 + t wJ + x. With j0 = 2, LJ = 1, t = 1 and x = 2 that is 2 + 3 + 2 = 7.
  const int j0 = orbJ->shell_first[orbJ->l_first[LJ]], i0 = orbI->shell_first[orbI->l_first[LI]];
  // A null U skips the potentials. The buffer is shared by all centres because its shape depends
  // on the shells alone.
  if (U) {
    std::vector<double> block(sz(i64{sJ} * sI * wJ * wI));
    for (int c = 0; c < ncentre; ++c) {
      // [J shell][I shell][mJ][mI].
      gint_point_lblock(block.data(), centres[c], pairs, orbI, orbJ, np, thr, LI, LJ);
      // U holds one nJ x nI matrix per centre with J's index fastest, while the block has I's
      // component fastest, so the copy below reorders and not just moves.
      double* Uc = U + i64{c} * nJ * nI;
      for (int t = 0; t < sJ; ++t)
        for (int b = 0; b < sI; ++b)
          for (int x = 0; x < wJ; ++x)
            for (int y = 0; y < wI; ++y)
              Uc[(j0 + t * wJ + x) + i64{nJ} * (i0 + b * wI + y)] =
                  block[sz(((i64{t} * sI + b) * wJ + x) * wI + y)];
    }
  }
  for (int s = 0; s < nsets; ++s) {
    const shell_set_rec* sc = fitsets[s];
    for (int LC = 0; LC <= sc->lmax; ++LC) {
      const int nC = sc->l_count[LC], nrec = fits[s]->counts[sz(LC)];
      // An L without shells or records adds nothing here; its part of V keeps the zeros that
      // int2e_pair_fit_3c filled in.
      if (nC == 0 || nrec == 0) continue;
      const int wC = 2 * LC + 1, c0 = P0[s] + sc->shell_first[sc->l_first[LC]];
      const i64 f = i64{wJ} * wI * wC;
      std::vector<double> block(sz(i64{sJ} * sI * nC * f));
      gint_3c_lblock(block.data(), fits[s]->lists[sz(LC)], pairs, sc, orbI, orbJ, thr, nrec, np,
                     LC, LI, LJ);
      for (int t = 0; t < sJ; ++t)
        for (int b = 0; b < sI; ++b)
          for (int c = 0; c < nC; ++c)
            for (int x = 0; x < wJ; ++x)
              for (int y = 0; y < wI; ++y) {
                const double* src = block.data() + ((i64{t} * sI + b) * nC + c) * f +
                                    (i64{x} * wI + y) * wC;
                const i64 pi = (j0 + t * wJ + x) + i64{nJ} * (i0 + b * wI + y);
                // V has the fit index fastest, then J's function, then I's. Each (LJ, LI, LC)
                // combination has elements of its own, so plain assignment is enough and nothing
                // is summed.
                double* dst = V + pi * F + c0 + c * wC;
                for (int z = 0; z < wC; ++z) dst[z] = src[z];
              }
    }
  }
}

// Values and first derivatives with respect to R_J (functions on J moving)
// of the same quantities over a seven-block (LJ, LI) pair list: V'[4 blocks
// of F nJ nI], U'[8 blocks of nJ nI]: U(R_J), U(R_I), dU(R_J)/dR_J (the
// point moving with J), dU(R_I)/dR_J.
void pair_lblock_grad(double* V, double* U, const FitLists* fits[2],
                      const shell_set_rec* fitsets[2], const int P0[2], int F,
                      const double* RJ, const double* RI, const shell_set_rec* orbJ,
                      const shell_set_rec* orbI, const prim_pair_rec* pairs, int np, double thr,
                      int LJ, int LI) {
  const int nJ = orbJ->nf, nI = orbI->nf;
  const i64 blk = i64{nJ} * nI;
  const int sJ = orbJ->l_count[LJ], sI = orbI->l_count[LI];
  const int wJ = 2 * LJ + 1, wI = 2 * LI + 1;
  const int j0 = orbJ->shell_first[orbJ->l_first[LJ]], i0 = orbI->shell_first[orbI->l_first[LI]];
  if (U) {
    const i64 c = i64{wJ} * wI;
    std::vector<double> block(sz(i64{sJ} * sI * 7 * c));
    const double* centres[2] = {RJ, RI};
    for (int q = 0; q < 2; ++q) {
      // [J shell][I shell][component][mJ][mI]: value, d/dR_I, d/dR_J.
      gint_point_lblock_deriv(block.data(), centres[q], pairs, orbI, orbJ, np, thr, LI, LJ);
      for (int t = 0; t < sJ; ++t)
        for (int b = 0; b < sI; ++b)
          for (int x = 0; x < wJ; ++x)
            for (int y = 0; y < wI; ++y) {
              const double* src = block.data() + (i64{t} * sI + b) * 7 * c + i64{x} * wI + y;
              const i64 pi = (j0 + t * wJ + x) + i64{nJ} * (i0 + b * wI + y);
              U[q * blk + pi] = src[0];
              // Blocks 2 to 4 belong to the point R_J and 5 to 7 to the point R_I. Shifting all
              // centres together changes nothing, so when J and the point move as one the
              // derivative is minus the one for R_I (components 1 to 3). With the point fixed at
              // R_I the derivative for R_J (components 4 to 6) is used as it is.
              for (int k = 0; k < 3; ++k)
                U[(2 + 3 * q + k) * blk + pi] = q == 0 ? -src[(1 + k) * c] : src[(4 + k) * c];
            }
    }
  }
  // Distance in V from the value block to the first derivative block, and from one derivative
  // block to the next.
  const i64 vb = i64{F} * blk;
  for (int s = 0; s < 2; ++s) {
    const shell_set_rec* sc = fitsets[s];
    for (int LC = 0; LC <= sc->lmax; ++LC) {
      const int nC = sc->l_count[LC], nrec = fits[s]->counts[sz(LC)];
      if (nC == 0 || nrec == 0) continue;
      const int wC = 2 * LC + 1, c0 = P0[s] + sc->shell_first[sc->l_first[LC]];
      const i64 f = i64{wJ} * wI * wC;
      std::vector<double> block(sz(i64{sJ} * sI * nC * 7 * f));
      gint_3c_lblock_deriv(block.data(), fits[s]->lists[sz(LC)], pairs, sc, orbI, orbJ, thr, nrec,
                           np, LC, LI, LJ);
      for (int t = 0; t < sJ; ++t)
        for (int b = 0; b < sI; ++b)
          for (int c = 0; c < nC; ++c)
            for (int x = 0; x < wJ; ++x)
              for (int y = 0; y < wI; ++y) {
                // A shell triple has seven component blocks of f values each, the value first, so
                // component m of the same element lies m f places after src.
                const double* src = block.data() + ((i64{t} * sI + b) * nC + c) * 7 * f +
                                    (i64{x} * wI + y) * wC;
                const i64 pi = (j0 + t * wJ + x) + i64{nJ} * (i0 + b * wI + y);
                double* dst = V + pi * F + c0 + c * wC;
                for (int z = 0; z < wC; ++z) {
                  dst[z] = src[z];
                  // Fit functions on J move with J: minus the derivative
                  // with respect to R_I; those on I stay.
                  for (int k = 0; k < 3; ++k)
                    dst[(1 + k) * vb + z] = s == 0 ? -src[(1 + k) * f + z] : src[(4 + k) * f + z];
                }
              }
    }
  }
}

// (P|Q), P on X (rows), Q on Y: block[P + nX Q].
void metric_block(double* block, const shell_set_rec* X, const shell_set_rec* Y,
                  const FitLists& lx, const FitLists& ly) {
  // With an empty side the block is left untouched. The callers size it by the same function
  // counts, so it then has no elements to read.
  if (X->nf == 0 || Y->nf == 0) return;
  gint_2c_atoms_block(block, X, Y, lx.lists.data(), ly.lists.data(), lx.counts.data(), 0.0,
                      ly.counts.data(), 0);
}

} // namespace

// Takes one (LI, LJ) combination at a time: makes its primitive pair list, lets pair_lblock
// scatter the integrals into V and U, and drops the list before the next. V needs F nJ nI values.
// U may be null; otherwise it gets one nJ x nI matrix per distinct centre.
void int2e_pair_fit_3c(double* V, double* U, const shell_set_rec* orbJ, const shell_set_rec* orbI,
                       const shell_set_rec* fitJ, const shell_set_rec* fitI, double thr,
                       const double* RJ, const double* RI) {
  // One centre is recognised by equal pointers, not by equal coordinates. F is then fitJ->nf and U
  // has a single matrix; two pointers to equal coordinates would give the two-centre sizes, so a
  // caller must size its buffers by the same test.
  const bool same = RJ == RI;
  const int nJ = orbJ->nf, nI = orbI->nf;
  const int F = same ? fitJ->nf : fitJ->nf + fitI->nf;
  // Cleared ahead of the early return and of the skipped pair lists below, because elements that
  // no list reaches must read as zero.
  std::fill(V, V + i64{F} * nJ * nI, 0.0);
  const int ncentre = same ? 1 : 2;
  if (U) std::fill(U, U + i64{ncentre} * nJ * nI, 0.0);
  if (orbJ->lmax < 0 || orbI->lmax < 0 || nJ == 0 || nI == 0) return;
  // The inner braces end lj and li before this mark is released, so no FitLists outlives the
  // records it points to.
  void* mark = mem(nullptr, 8, 1);
  {
    const FitLists lj(fitJ, RJ);
    const FitLists li(fitI, RI);
    const FitLists* fits[2] = {&lj, &li};
    const shell_set_rec* sets[2] = {fitJ, fitI};
    const int P0[2] = {0, fitJ->nf};
    const double* centres[2] = {RJ, RI};
    for (int LI = 0; LI <= orbI->lmax; ++LI) {
      if (orbI->l_count[LI] == 0) continue;
      for (int LJ = 0; LJ <= orbJ->lmax; ++LJ) {
        if (orbJ->l_count[LJ] == 0) continue;
        prim_pair_rec* pairs = nullptr;
        int np = 0;
        gint_pairs_lblock(&pairs, &np, orbI, orbJ, RI, RJ, thr, LI, LJ, 0, 1);
        if (np == 0) continue;
        gint_pairexp_value(pairs, orbI, orbJ, RI, RJ, np, thr, LI, LJ);
        pair_lblock(V, U, fits, sets, P0, same ? 1 : 2, F, centres, ncentre, orbJ, orbI, pairs,
                    np, thr, LJ, LI);
        // Giving the list back at once keeps the stack from growing with the number of L
        // combinations; the fit lists below it stay in place for the next round.
        mem(pairs, 0, -1);
      }
    }
  }
  mem(mark, 0, -1);
}

// Order 0 writes one block of nX nY values. Order 1 or more writes four, the values and then the
// x, y and z derivatives with respect to RX, so W must have room for 4 nX nY.
void int2e_fit_pair_block_multi(double* W, const shell_set_rec* X, const shell_set_rec* Y,
                                const double* RX, const double* RY, int order) {
  const i64 block = i64{X->nf} * Y->nf;
  std::fill(W, W + (order >= 1 ? 4 : 1) * block, 0.0);
  if (block == 0) return;
  void* mark = mem(nullptr, 8, 1);
  {
    const FitLists lx(X, RX);
    const FitLists ly(Y, RY);
    // Set 1 is Y, so the rows are X's functions; its derivatives are those
    // with respect to RY, which are minus those with respect to RX.
    gint_2c_atoms_block(W, Y, X, ly.lists.data(), lx.lists.data(), ly.counts.data(), 0.0,
                        lx.counts.data(), 0);
    if (order >= 1) {
      gint_2c_atoms_grad(W + block, Y, X, ly.lists.data(), lx.lists.data(), ly.counts.data(), 0.0,
                         lx.counts.data(), 0);
      for (i64 e = block; e < 4 * block; ++e) W[e] = -W[e];
    }
  }
  mem(mark, 0, -1);
}

namespace {

// Largest |(plus - minus) / 2h - analytic| over n values, h = 1e-4.
double difference_error(const std::vector<double>& plus, const std::vector<double>& minus,
                        const double* analytic, i64 n, std::vector<double>* diff = nullptr) {
  double worst = 0.0;
  if (diff) diff->assign(sz(n), 0.0);
  for (i64 e = 0; e < n; ++e) {
    // The factor is 1 / (2h) = 1 / 2e-4 = 5e3: values of 1.0002 and 1.0000 differ by 0.0002 and
    // give a derivative of 1.
    const double d = (plus[sz(e)] - minus[sz(e)]) * 5e3;
    if (diff) (*diff)[sz(e)] = d;
    worst = std::max(worst, std::fabs(d - analytic[e]));
  }
  return worst;
}

} // namespace

// Checks int2e_pair_fit_3c_grad against central differences of int2e_pair_fit_3c and returns the
// largest deviation. RJ is moved in place, so it must be writable, and RI must be another pointer:
// with one pointer the value routine would use its one-centre layout, which does not match the
// buffers here.
double int2e_pair_fit_3c_test(const shell_set_rec* orbJ, const shell_set_rec* orbI,
                              const shell_set_rec* fitJ, const shell_set_rec* fitI, double* RJ,
                              double* RI, double thr) {
  const int nJ = orbJ->nf, nI = orbI->nf, F = fitJ->nf + fitI->nf;
  const i64 nv = i64{F} * nJ * nI, nu = i64{nJ} * nI;
  std::vector<double> Vg(sz(4 * nv)), Ug(sz(8 * nu)), Vp(sz(nv)), Vm(sz(nv)), Up(sz(2 * nu)),
      Um(sz(2 * nu));
  int2e_pair_fit_3c_grad(Vg.data(), Ug.data(), orbJ, orbI, fitJ, fitI, thr, RJ, RI);
  std::printf("Ui:\n");
  out_print_matrix(Ug.data(), nJ, nI, 0);
  std::printf("Uj:\n");
  out_print_matrix(Ug.data() + nu, nJ, nI, 0);
  double worst = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double keep = RJ[k];
    RJ[k] = keep + 1e-4;
    int2e_pair_fit_3c(Vp.data(), Up.data(), orbJ, orbI, fitJ, fitI, thr, RJ, RI);
    RJ[k] = keep - 1e-4;
    int2e_pair_fit_3c(Vm.data(), Um.data(), orbJ, orbI, fitJ, fitI, thr, RJ, RI);
    // Restoring the saved number, not adding the step back, leaves RJ free of rounding drift for
    // the next direction and for the caller.
    RJ[k] = keep;
    const double rv = difference_error(Vp, Vm, Vg.data() + (1 + k) * nv, nv);
    // The potential at R_J moves with J; the one at R_I stays.
    const std::vector<double> UpJ(Up.begin(), Up.begin() + nu), UmJ(Um.begin(), Um.begin() + nu);
    const std::vector<double> UpI(Up.begin() + nu, Up.end()), UmI(Um.begin() + nu, Um.end());
    // The first half of U, the point R_J, is compared with gradient blocks 2 to 4, and the second
    // half, the point R_I, with blocks 5 to 7.
    const double ru = std::max(difference_error(UpJ, UmJ, Ug.data() + (2 + k) * nu, nu),
                               difference_error(UpI, UmI, Ug.data() + (5 + k) * nu, nu));
    std::printf("rv=%7.1e\n", rv);
    std::printf("ru=%7.1e\n", ru);
    worst = std::max({worst, rv, ru});
  }
  return worst;
}

// Compares blocks 1 to 3 of the order 1 result with central differences of the order 0 result,
// printing the analytic matrix and then the numerical one for each direction. RX is shifted in
// place and restored each time; the return value is the largest error over the three directions.
double int2e_fit_pair_block_multi_test(const shell_set_rec* X, const shell_set_rec* Y, double* RX,
                                       const double* RY) {
  const i64 n = i64{X->nf} * Y->nf;
  std::vector<double> W(sz(4 * n)), Wp(sz(n)), Wm(sz(n)), diff;
  int2e_fit_pair_block_multi(W.data(), X, Y, RX, RY, 1);
  double worst = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double keep = RX[k];
    RX[k] = keep + 1e-4;
    int2e_fit_pair_block_multi(Wp.data(), X, Y, RX, RY, 0);
    RX[k] = keep - 1e-4;
    int2e_fit_pair_block_multi(Wm.data(), X, Y, RX, RY, 0);
    RX[k] = keep;
    const double r = difference_error(Wp, Wm, W.data() + (1 + k) * n, n, &diff);
    std::printf("r=%7.1e\n", r);
    std::printf("V%c:\n", "xyz"[k]);
    out_print_matrix(W.data() + (1 + k) * n, X->nf, Y->nf, 0);
    std::printf("V%c:\n", "xyz"[k]);
    out_print_matrix(diff.data(), X->nf, Y->nf, 0);
    worst = std::max(worst, r);
  }
  return worst;
}

// Follows the same steps as int2e_pair_fit_3c but has no one-centre case: the fit index spans J's
// functions and then I's whatever the pointers are. V needs 4 F nJ nI values, and U, if not null,
// 8 nJ nI.
void int2e_pair_fit_3c_grad(double* V, double* U, const shell_set_rec* orbJ,
                            const shell_set_rec* orbI, const shell_set_rec* fitJ,
                            const shell_set_rec* fitI, double thr, const double* RJ,
                            const double* RI) {
  const int nJ = orbJ->nf, nI = orbI->nf, F = fitJ->nf + fitI->nf;
  std::fill(V, V + 4 * i64{F} * nJ * nI, 0.0);
  if (U) std::fill(U, U + 8 * i64{nJ} * nI, 0.0);
  if (orbJ->lmax < 0 || orbI->lmax < 0 || nJ == 0 || nI == 0) return;
  void* mark = mem(nullptr, 8, 1);
  {
    const FitLists lj(fitJ, RJ);
    const FitLists li(fitI, RI);
    const FitLists* fits[2] = {&lj, &li};
    const shell_set_rec* sets[2] = {fitJ, fitI};
    const int P0[2] = {0, fitJ->nf};
    for (int LI = 0; LI <= orbI->lmax; ++LI) {
      if (orbI->l_count[LI] == 0) continue;
      for (int LJ = 0; LJ <= orbJ->lmax; ++LJ) {
        if (orbJ->l_count[LJ] == 0) continue;
        prim_pair_rec* pairs = nullptr;
        int np = 0;
        // The 7 makes the seven-block list that pair_lblock_grad expects, where the value routine
        // asks for 1; the two kinds of list are not interchangeable.
        gint_pairs_lblock(&pairs, &np, orbI, orbJ, RI, RJ, thr, LI, LJ, 1, 7);
        if (np == 0) continue;
        gint_pairexp_grad(pairs, orbI, orbJ, RI, RJ, np, thr, LI, LJ);
        pair_lblock_grad(V, U, fits, sets, P0, F, RJ, RI, orbJ, orbI, pairs, np, thr, LJ, LI);
        mem(pairs, 0, -1);
      }
    }
  }
  mem(mark, 0, -1);
}

namespace {

// nc blocks of S_LL + 1/2 T_SS over the products of J's and I's functions
// (J fastest): nc 1 the charges, 4 the charges and the moments about R_J;
// deriv: the three derivatives of the charges with respect to R_J.
void relativistic_charge_rows(double* out, const shell_set_rec* orbJ, const shell_set_rec* orbI,
                              const double* RJ, const double* RI, int nc, bool deriv) {
  // The kernels get four sections of size values each, and the sum takes the first and the last.
  // With deriv, nc must be 3, one block per direction, so that the sections have the right length.
  const i64 np = i64{orbJ->nf} * orbI->nf, size = nc * np;
  std::vector<double> B(sz(4 * size));
  double* B1 = B.data();
  double* B4 = B1 + 3 * size;
  if (deriv)
    int1e_rel_deriv_block_kernel(B1, B1 + size, B1 + 2 * size, B4, orbJ, orbI, 0.0, RJ, RI);
  else if (nc == 4)
    int1e_rel_moment_block_kernel(B1, B1 + size, B1 + 2 * size, B4, orbJ, orbI, 0.0, RJ, RI);
  else
    int1e_rel_four_block_kernel(B1, B1 + size, B1 + 2 * size, B4, orbJ, orbI, 0.0, RJ, RI);
  // For example, 0.90 in the first section and 0.04 in the last give 0.90 + 0.5 * 0.04 = 0.92.
  for (i64 e = 0; e < size; ++e) out[e] = B1[e] + 0.5 * B4[e];
}

} // namespace

// Solves for the fit coefficients of all products of one pair. It gathers the three-index
// integrals T, the packed metric Vp, the constraint values t and the constraint vectors Q, and
// splits the solution by centre: out1 gets fJ values per product and out2 fI. For one centre out2
// is not written.
void gint_fit2c_block(double threshold, double cut, double* out1, double* out2,
                      const shell_set_rec* orbJ, const shell_set_rec* orbI,
                      const shell_set_rec* fitJ, const shell_set_rec* fitI, const double* RJ,
                      const double* RI, int mode, int rel) {
  const bool same = RJ == RI;
  const int fJ = fitJ->nf, fI = same ? 0 : fitI->nf, M = fJ + fI;
  const int nJ = orbJ->nf, nI = orbI->nf, np = nJ * nI;
  int ncon = 0;
  // The mode picks the constraints: 0 none, 1 the charge, 3 the charge and the potential at each
  // distinct centre, 4 the charge and three first moments. One centre has a single potential, so
  // mode 3 then has 2 columns and otherwise 3. Other values abort, even for an empty pair, as the
  // test for that comes later.
  switch (mode) {
  case 0: ncon = 0; break;
  case 1: ncon = 1; break;
  case 3: ncon = same ? 2 : 3; break;
  case 4: ncon = 4; break;
  default: run_abort();
  }
  if (np == 0 || M == 0) return;
  std::vector<double> T(sz(i64{M} * np)), X(sz(i64{M} * np));
  std::vector<double> U(mode == 3 ? sz(i64{same ? 1 : 2} * np) : 0);
  int2e_pair_fit_3c(T.data(), mode == 3 ? U.data() : nullptr, orbJ, orbI, fitJ, fitI, threshold,
                    RJ, RI);

  // Packed metric over J's fit functions, then I's.
  std::vector<double> Vp(sz(i64{M} * (M + 1) / 2), 0.0);
  // Maps either order of indices to the same element of a lower triangle stored row by row: at(2,
  // 1) = 2 * 3 / 2 + 1 = 4, and at(1, 2) is 4 as well.
  auto at = [](i64 p, i64 q) { return sz(p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p); };
  void* mark = mem(nullptr, 8, 1);
  {
    const FitLists lj(fitJ, RJ);
    std::vector<double> b(sz(i64{fJ} * fJ));
    metric_block(b.data(), fitJ, fitJ, lj, lj);
    for (int q = 0; q < fJ; ++q)
      for (int p = q; p < fJ; ++p) Vp[at(p, q)] = b[sz(p + i64{fJ} * q)];
    if (!same) {
      const FitLists li(fitI, RI);
      b.assign(sz(i64{fI} * fI), 0.0);
      metric_block(b.data(), fitI, fitI, li, li);
      for (int q = 0; q < fI; ++q)
        for (int p = q; p < fI; ++p) Vp[at(fJ + p, fJ + q)] = b[sz(p + i64{fI} * q)];
      b.assign(sz(i64{fJ} * fI), 0.0);
      metric_block(b.data(), fitJ, fitI, lj, li);
      // Row fJ + q lies beyond each J column p, so the whole cross block falls in the stored
      // triangle. With fJ = 2, I's first function fills places 3 and 4, and its diagonal is place
      // 5.
      for (int q = 0; q < fI; ++q)
        for (int p = 0; p < fJ; ++p) Vp[at(fJ + q, p)] = b[sz(p + i64{fJ} * q)];
    }
  }
  mem(mark, 0, -1);

  // Right-hand sides (np x ncon) and constraint vectors (M x ncon).
  std::vector<double> t(sz(i64{np} * ncon)), Q(sz(i64{M} * ncon), 0.0);
  // Column c of t, one value per product, belongs to column c of Q, one value per fit function.
  // Column 0 is the charge in both, and the potentials or moments must follow in the same order in
  // each, or a product would be tied to the wrong condition.
  if (ncon > 0) {
    if (rel != 0) {
      // Charges (and moments about R_J) of the four-component products.
      relativistic_charge_rows(t.data(), orbJ, orbI, RJ, RI, mode == 4 ? 4 : 1, false);
      // U holds ncon - 1 matrices of np values, which fill the columns after the charge exactly.
      if (mode == 3) std::copy(U.begin(), U.end(), t.begin() + np);
    } else if (mode == 4) {
      std::vector<double> d(sz(4 * i64{np}));
      int1e_dipole_block(d.data(), orbJ, orbI, RJ, RI, 0.0);
      std::copy(d.begin(), d.end(), t.begin());
    } else {
      int1e_overlap_block(t.data(), orbJ, orbI, RJ, RI, 0.0);
      if (mode == 3) std::copy(U.begin(), U.end(), t.begin() + np);
    }
    const shell_set_rec* sets[2] = {fitJ, fitI};
    const double* centres[2] = {RJ, RI};
    const int P0[2] = {0, fJ};
    for (int s = 0; s < (same ? 1 : 2); ++s) {
      const shell_set_rec* set = sets[s];
      const int nf = set->nf;
      if (nf == 0) continue;
      std::vector<double> mom(sz(4 * i64{nf}));
      int1e_shell_moments_kernel(mom.data(), set);
      for (int P = 0; P < nf; ++P) Q[sz(P0[s] + P)] = mom[sz(P)];
      if (mode == 4)
        for (int k = 0; k < 3; ++k)
          for (int P = 0; P < nf; ++P)
            Q[sz(P0[s] + P + i64{M} * (k + 1))] =
                mom[sz(i64{nf} * (k + 1) + P)] + (centres[s][k] - RJ[k]) * mom[sz(P)];
      if (mode == 3) {
        std::vector<double> pot(sz(nf));
        // Each fit set needs its potential at both points, its own centre included, because a
        // constraint sums over the functions of both centres.
        for (int c = 0; c < (same ? 1 : 2); ++c) {
          int2e_fit_shell_point_potential(pot.data(), set, centres[s], centres[c]);
          for (int P = 0; P < nf; ++P) Q[sz(P0[s] + P + i64{M} * (c + 1))] = pot[sz(P)];
        }
      }
    }
  }
  lri_pair_fit_solve(X.data(), T.data(), Vp.data(), t.data(), Q.data(), M, cut, np, ncon);
  for (int p = 0; p < np; ++p) {
    // X has M values per product, J's part first. With fJ = 3, fI = 2 and p = 1, X[5..7] goes to
    // out1[3..5] and X[8..9] to out2[2..3].
    std::copy(X.begin() + i64{p} * M, X.begin() + i64{p} * M + fJ, out1 + i64{p} * fJ);
    if (!same) std::copy(X.begin() + i64{p} * M + fJ, X.begin() + i64{p + 1} * M, out2 + i64{p} * fI);
  }
}

void gint_fit2c_block_deriv(double threshold, double cut, double* out1, double* out2,
                            const shell_set_rec* orbJ, const shell_set_rec* orbI,
                            const shell_set_rec* fitJ, const shell_set_rec* fitI,
                            const double* RJ, const double* RI, int mode, int rel) {
  const int fJ = fitJ->nf, nJ = orbJ->nf, nI = orbI->nf, np = nJ * nI;
  if (RJ == RI) {
    // Orbitals and fit functions on one centre move together, so the coefficients do not change.
    // out2 is left alone, as in gint_fit2c_block.
    std::fill(out1, out1 + 3 * i64{fJ} * np, 0.0);
    return;
  }
  const int fI = fitI->nf, M = fJ + fI;
  int ncon = 0;
  switch (mode) {
  case 0: ncon = 0; break;
  case 1: ncon = 1; break;
  case 3: ncon = 3; break;
  case 4: ncon = 4; break;
  default: run_abort();
  }
  if (rel != 0 && mode == 4) run_abort(); // no relativistic dipole-constraint derivatives
  if (np == 0 || M == 0) return;
  const i64 blk = i64{M} * np, MM = i64{M} * (M + 1) / 2;
  std::vector<double> T(sz(4 * blk)), U(mode == 3 ? sz(8 * i64{np}) : 0);
  int2e_pair_fit_3c_grad(T.data(), mode == 3 ? U.data() : nullptr, orbJ, orbI, fitJ, fitI,
                         threshold, RJ, RI);
  // The metric and the derivatives of its (J, I) block.
  std::vector<double> Vp(sz(MM), 0.0), dV(sz(3 * MM), 0.0);
  auto at = [](i64 p, i64 q) { return sz(p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p); };
  void* mark = mem(nullptr, 8, 1);
  {
    const FitLists lj(fitJ, RJ);
    const FitLists li(fitI, RI);
    std::vector<double> b(sz(i64{fJ} * fJ));
    metric_block(b.data(), fitJ, fitJ, lj, lj);
    for (int q = 0; q < fJ; ++q)
      for (int p = q; p < fJ; ++p) Vp[at(p, q)] = b[sz(p + i64{fJ} * q)];
    b.assign(sz(i64{fI} * fI), 0.0);
    metric_block(b.data(), fitI, fitI, li, li);
    for (int q = 0; q < fI; ++q)
      for (int p = q; p < fI; ++p) Vp[at(fJ + p, fJ + q)] = b[sz(p + i64{fI} * q)];
    b.assign(sz(i64{fJ} * fI), 0.0);
    metric_block(b.data(), fitJ, fitI, lj, li);
    std::vector<double> d(sz(3 * i64{fJ} * fI), 0.0);
    if (fJ > 0 && fI > 0)
      gint_2c_atoms_grad(d.data(), fitJ, fitI, lj.lists.data(), li.lists.data(), lj.counts.data(),
                         0.0, li.counts.data(), 0);
    for (int q = 0; q < fI; ++q)
      for (int p = 0; p < fJ; ++p) {
        Vp[at(fJ + q, p)] = b[sz(p + i64{fJ} * q)];
        // Each direction has a packed triangle of its own, MM values long. Just the cross block is
        // filled: the metric within one centre does not depend on where that centre is, so its
        // derivatives stay zero.
        for (int k = 0; k < 3; ++k)
          dV[sz(k * MM) + at(fJ + q, p)] = d[sz(k * i64{fJ} * fI + p + i64{fJ} * q)];
      }
  }
  mem(mark, 0, -1);
  // Right-hand sides, constraint vectors and their derivatives.
  std::vector<double> t(sz(i64{np} * ncon)), dt(sz(3 * i64{np} * ncon), 0.0);
  std::vector<double> Q(sz(i64{M} * ncon), 0.0), dQ(sz(3 * i64{M} * ncon), 0.0);
  if (mode == 4) {
    // Sixteen matrices: four values (the charge and three moments), then the same four
    // differentiated for each direction. Derivative k of column m is matrix 4 (1 + k) + m, so k =
    // 1 and m = 2 is matrix 10, which goes to column 1 * 4 + 2 = 6 of dt.
    std::vector<double> d(sz(16 * i64{np}));
    int1e_dipole_block_d1(d.data(), orbJ, orbI, RJ, RI, 0.0);
    for (int m = 0; m < 4; ++m) {
      std::copy_n(d.begin() + m * i64{np}, np, t.begin() + m * i64{np});
      for (int k = 0; k < 3; ++k)
        std::copy_n(d.begin() + ((1 + k) * 4 + m) * i64{np}, np,
                    dt.begin() + (k * i64{ncon} + m) * np);
    }
  } else if (ncon > 0) {
    std::vector<double> d(sz(3 * i64{np}));
    if (rel != 0) {
      relativistic_charge_rows(t.data(), orbJ, orbI, RJ, RI, 1, false);
      relativistic_charge_rows(d.data(), orbJ, orbI, RJ, RI, 3, true);
    } else {
      int1e_overlap_block(t.data(), orbJ, orbI, RJ, RI, 0.0);
      int1e_overlap_block_d1(d.data(), orbJ, orbI, RJ, RI, 0.0);
    }
    // dt keeps all ncon columns of one direction together, so the charge columns are k ncon, that
    // is 0, 3 and 6 when ncon is 3.
    for (int k = 0; k < 3; ++k)
      std::copy_n(d.begin() + k * i64{np}, np, dt.begin() + k * i64{ncon} * np);
    if (mode == 3)
      for (int c = 0; c < 2; ++c) {
        // U comes from int2e_pair_fit_3c_grad with its two value matrices first and then three
        // derivatives for each point, so point c has matrices 2 + 3c to 4 + 3c.
        std::copy_n(U.begin() + c * i64{np}, np, t.begin() + (1 + c) * i64{np});
        for (int k = 0; k < 3; ++k)
          std::copy_n(U.begin() + (2 + 3 * c + k) * i64{np}, np,
                      dt.begin() + (k * i64{ncon} + 1 + c) * np);
      }
  }
  if (ncon > 0) {
    const shell_set_rec* sets[2] = {fitJ, fitI};
    const double* centres[2] = {RJ, RI};
    const int P0[2] = {0, fJ};
    for (int s = 0; s < 2; ++s) {
      const shell_set_rec* set = sets[s];
      const int nf = set->nf;
      if (nf == 0) continue;
      std::vector<double> mom(sz(4 * i64{nf}));
      int1e_shell_moments_kernel(mom.data(), set);
      // The charge column has no entry in dQ, since the integral of a fit function does not depend
      // on its position.
      for (int P = 0; P < nf; ++P) Q[sz(P0[s] + P)] = mom[sz(P)];
      if (mode == 4)
        for (int k = 0; k < 3; ++k)
          for (int P = 0; P < nf; ++P) {
            Q[sz(P0[s] + P + i64{M} * (k + 1))] =
                mom[sz(i64{nf} * (k + 1) + P)] + (centres[s][k] - RJ[k]) * mom[sz(P)];
            // I's moments about R_J shift with R_J.
            if (s == 1) dQ[sz((k * i64{ncon} + k + 1) * M + P0[s] + P)] = -mom[sz(P)];
          }
      if (mode == 3) {
        std::vector<double> pot(sz(nf)), field(sz(3 * i64{nf}));
        for (int c = 0; c < 2; ++c) {
          int2e_fit_shell_point_potential(pot.data(), set, centres[s], centres[c]);
          for (int P = 0; P < nf; ++P) Q[sz(P0[s] + P + i64{M} * (c + 1))] = pot[sz(P)];
          if (s == c) continue; // function and point move together (or neither)
          // J's functions at R_I move with R_J; I's functions see the point R_J move.
          int2e_fit_shell_point_field(field.data(), set, centres[s], centres[c]);
          // The field serves as the derivative with respect to the function's centre. Moving the
          // point instead of the function changes their distance the opposite way, hence the minus
          // sign for I's functions.
          const double sign = s == 0 ? 1.0 : -1.0;
          for (int k = 0; k < 3; ++k)
            for (int P = 0; P < nf; ++P)
              dQ[sz((k * i64{ncon} + 1 + c) * M + P0[s] + P)] = sign * field[sz(k * i64{nf} + P)];
        }
      }
    }
  }
  // T holds the values in its first blk elements and the three derivative blocks after them. The
  // solver takes the two as separate arrays, so the derivatives are copied out.
  std::vector<double> dT(T.begin() + blk, T.end()), dC(sz(3 * blk));
  lri_pair_fit_solve_derivative(dC.data(), T.data(), dT.data(), Vp.data(), dV.data(), t.data(),
                                cut, dt.data(), Q.data(), dQ.data(), M, np, ncon, 3);
  for (int k = 0; k < 3; ++k)
    for (int p = 0; p < np; ++p) {
      const double* src = dC.data() + k * blk + i64{p} * M;
      std::copy_n(src, fJ, out1 + (k * i64{np} + p) * fJ);
      std::copy_n(src + fJ, fI, out2 + (k * i64{np} + p) * fI);
    }
}

void gint_fit2c_build(const char* data, const char* index, const basis_rec* orbital,
                      const basis_rec* fit, const int* owner, const int* nbr, double threshold,
                      double cut, int mode, int rel) {
  timer_op("Two-Center Fit", '-');
  const int n = orbital->natom;
  // Entries past nmine stay -1, so the list takes n places in the index record on each process and
  // the fields after it keep fixed offsets.
  std::vector<std::int32_t> list(sz(n), -1);
  int nmine = 0;
  for (int a = 0; a < n; ++a)
    if (owner[a] == run_state.rank) list[sz(nmine++)] = a;
  auto partners = [&](int I, auto&& visit) {
    for (int q = 0; q < n; ++q) {
      const int J = nbr[i64{I} * n + q];
      if (J < 0) break;
      visit(J);
    }
  };
  i64 size = 0;
  for (int k = 0; k < nmine; ++k) {
    const int I = list[sz(k)];
    const i64 nI = orbital->sets[I]->nf;
    partners(I, [&](int J) {
      const i64 prod = i64{orbital->sets[J]->nf} * nI;
      size += fit->sets[J]->nf * prod;
      if (J != I) size += fit->sets[I]->nf * prod;
    });
  }
  // Index record.
  std::vector<std::int32_t> head;
  head.reserve(sz(i64{n} * n + 3 * n + 4));
  // The order is n, nmine, the two atom_first tables of n + 1 entries, the list and the n x n
  // neighbour table. For n = 2 the list starts at word 2 + 3 + 3 = 8, byte 32, which is the offset
  // that gint_fit2c_grad computes.
  head.push_back(n);
  head.push_back(nmine);
  head.insert(head.end(), orbital->atom_first, orbital->atom_first + n + 1);
  head.insert(head.end(), fit->atom_first, fit->atom_first + n + 1);
  head.insert(head.end(), list.begin(), list.end());
  head.insert(head.end(), nbr, nbr + i64{n} * n);
  rec_alloc(index, 4 * (i64{n} * n + 5 * n + 4));
  rec_write(index, 0, head.data(), 4 * static_cast<i64>(head.size()));
  rec_alloc(data, 8 * size);
  i64 at = 0;
  // Room for the largest possible block, so the two buffers serve all pairs; past b1 and b2 they
  // may hold values of an earlier pair.
  const i64 most = i64{fit->nf_max} * orbital->nf_max * orbital->nf_max;
  std::vector<double> out1(sz(most)), out2(sz(most));
  for (int k = 0; k < nmine; ++k) {
    const int I = list[sz(k)];
    partners(I, [&](int J) {
      const double* RJ = orbital->coords + 3 * i64{J};
      // gint_fit2c_block tells one centre from two by comparing pointers, so an atom paired with
      // itself must pass the same pointer twice.
      const double* RI = J == I ? RJ : orbital->coords + 3 * i64{I};
      // The integrals are screened a thousand times more tightly than the given threshold, 1e-13
      // for 1e-10, while cut goes to the solver unchanged. gint_fit2c_grad uses the same factor,
      // so values and derivatives match.
      gint_fit2c_block(0.001 * threshold, cut, out1.data(), out2.data(), orbital->sets[J],
                       orbital->sets[I], fit->sets[J], fit->sets[I], RJ, RI, mode, rel);
      const i64 prod = i64{orbital->sets[J]->nf} * orbital->sets[I]->nf;
      const i64 b1 = fit->sets[J]->nf * prod;
      if (b1 > 0) rec_write(data, 8 * at, out1.data(), 8 * b1);
      // The position counts doubles, not bytes, and moves on by the block length even when an
      // empty block was not written.
      at += b1;
      if (J != I) {
        const i64 b2 = fit->sets[I]->nf * prod;
        if (b2 > 0) rec_write(data, 8 * at, out2.data(), 8 * b2);
        at += b2;
      }
    });
  }
  timer_op("Two-Center Fit", '+');
}

namespace {

// Overlap-metric fit of the products of orbA (on RA) and orbB (on RB) in
// the fit functions of fitA and (when given) fitB: coef (M x np, fit index
// fastest, product m + nA n) = G^-1 P with G the fit overlap metric and P
// the triple overlaps, and the charge error of every product, S - coef^T q,
// printed as "Q:". inputs: print S ("Q:") and P ("P:") first.
void overlap_fit_check(const double* RA, const double* RB, const shell_set_rec* orbA,
                       const shell_set_rec* orbB, const shell_set_rec* fitA,
                       const shell_set_rec* fitB, double threshold, double* coef, bool inputs) {
  const int nA = orbA->nf, nB = orbB->nf, np = nA * nB, fA = fitA->nf;
  const int fB = fitB ? fitB->nf : 0, M = fA + fB;
  std::vector<double> S(sz(np)), P(sz(i64{M} * np)), t;
  int1e_overlap_block(S.data(), orbA, orbB, RA, RB, threshold);
  // Without fitB the triple overlaps use orbA twice on RA, so this branch is for orbB equal to
  // orbA on the same centre.
  if (!fitB) {
    int1e_shell_triple_block(RA, RA, orbA, orbA, fitA, P.data(), threshold, 1);
  } else {
    // A's fit functions with the products (A = the centre of two sets: order
    // 0 keeps the product index m + nA n), then B's.
    t.assign(sz(i64{fA} * np), 0.0);
    int1e_shell_triple_block(RB, RA, orbB, orbA, fitA, t.data(), threshold, 0);
    // P has M rows with A's fit functions above B's, so each product's fA values are spread to a
    // stride of M, and B's go in below them at offset fA.
    for (int p = 0; p < np; ++p) std::copy_n(t.begin() + i64{fA} * p, fA, P.begin() + i64{M} * p);
    t.assign(sz(i64{fB} * np), 0.0);
    int1e_shell_triple_block(RA, RB, orbA, orbB, fitB, t.data(), threshold, 1);
    for (int p = 0; p < np; ++p)
      std::copy_n(t.begin() + i64{fB} * p, fB, P.begin() + i64{M} * p + fA);
  }
  // Packed fit metric and the integral of every fit function.
  std::vector<double> G(sz(i64{M} * (M + 1) / 2)), q(sz(M));
  const shell_set_rec* sets[2] = {fitA, fitB};
  const double* centres[2] = {RA, RB};
  const int first[2] = {0, fA};
  for (int x = 0; x < (fitB ? 2 : 1); ++x) {
    std::vector<double> mom(sz(4 * i64{sets[x]->nf}));
    int1e_shell_moments_kernel(mom.data(), sets[x]);
    std::copy_n(mom.begin(), sets[x]->nf, q.begin() + first[x]);
    // Pairs of sets with y <= x cover the lower triangle. For x = 1, y = 0 each element qualifies,
    // and for equal sets the r >= c test drops the upper half.
    for (int y = 0; y <= x; ++y) {
      const int nx = sets[x]->nf, ny = sets[y]->nf;
      t.assign(sz(i64{nx} * ny), 0.0);
      int1e_overlap_block(t.data(), sets[x], sets[y], centres[x], centres[y], threshold);
      for (int a = 0; a < nx; ++a)
        for (int b = 0; b < ny; ++b) {
          const int r = first[x] + a, c = first[y] + b;
          if (r >= c) G[sz(i64{r} * (r + 1) / 2 + c)] = t[sz(a + i64{nx} * b)];
        }
    }
  }
  if (inputs && run_state.master) {
    std::printf("Q:\n");
    out_print_matrix(S.data(), nA, nB, 0);
    std::printf("P:\n");
    out_print_matrix(P.data(), M, np, 0);
  }
  // W = sum_k v_k v_k^T / lambda_k from the eigenvectors scaled by
  // lambda^(-1/2); coef = W P.
  std::vector<double> V(sz(i64{M} * M)), w(sz(M)), W(sz(i64{M} * M), 0.0);
  if (M > 0) {
    // Eigenvector k occupies V[k M] to V[k M + M - 1]. Once scaled, the sum of products of these
    // vectors gives the inverse metric without a separate division by lambda.
    eig_jacobi(G.data(), V.data(), w.data(), M, 0);
    mat_scale_rows_pow(V.data(), w.data(), M, M, 1);
    for (int k = 0; k < M; ++k)
      for (int c = 0; c < M; ++c)
        for (int r = 0; r < M; ++r) W[sz(r + i64{M} * c)] += V[sz(i64{k} * M + r)] * V[sz(i64{k} * M + c)];
  }
  if (M > 0 && np > 0)
    mat_mult_blocked(W.data(), P.data(), coef, M, M, np, 1.0, 0.0, 1, 1, 1);
  // The charge that the fit recovers is taken away from the exact overlap, so the matrix printed
  // next is the error per product and is zero for a fit that keeps the charge.
  for (int p = 0; p < np; ++p)
    for (int f = 0; f < M; ++f) S[sz(p)] -= coef[f + i64{M} * p] * q[sz(f)];
  if (run_state.master) {
    std::printf("Q:\n");
    out_print_matrix(S.data(), nA, nB, 0);
    std::fflush(stdout);
  }
}

} // namespace

// One-centre check, which prints the overlaps and triple overlaps before the charge errors; coef
// needs room for fit->nf values per product.
void gint_fit_test_atom(const double* R, const shell_set_rec* orb, const shell_set_rec* fit,
                        double* coef, double threshold) {
  overlap_fit_check(R, R, orb, orb, fit, nullptr, threshold, coef, true);
}

// Two-centre check, which prints the charge errors alone; coef gets A's fit functions first, then
// B's, for each product.
void gint_fit_test_pair(const double* RA, const double* RB, const shell_set_rec* orbA,
                        const shell_set_rec* orbB, const shell_set_rec* fitA,
                        const shell_set_rec* fitB, double threshold, double* coef) {
  overlap_fit_check(RA, RB, orbA, orbB, fitA, fitB, threshold, coef, false);
}

// Solves A x = b by conjugate gradients scaled with the diagonal of A, starting from x = 0. A is a
// packed lower triangle, should be positive definite and must have no zero on its diagonal. It
// stops at maxit without a signal. For A = 4 and b = 8: z = 2, q = 8, alpha = 16 / 16 = 1, x = 2,
// and the next residual is zero.
void gint_pcg_packed(double tol, const double* A, double* x, const double* b, int n, int maxit) {
  std::vector<double> d(sz(n)), r(b, b + n), z(sz(n)), p(sz(n), 0.0), q(sz(n), 0.0);
  for (int i = 0; i < n; ++i) d[sz(i)] = A[sz(i64{i} * (i + 1) / 2 + i)];
  std::fill(x, x + n, 0.0);
  auto dot = [n](const std::vector<double>& u, const std::vector<double>& v) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += u[sz(i)] * v[sz(i)];
    return s;
  };
  double rho0 = 0.0;
  for (int it = 0; it < maxit; ++it) {
    for (int i = 0; i < n; ++i) z[sz(i)] = r[sz(i)] / d[sz(i)];
    // The size of the residual in the scaled norm; the first one sets the scale for tol. The
    // maximum keeps rounding from putting a negative number under the root, and the test for zero
    // below ends a run with b = 0 before alpha becomes 0 / 0.
    const double rho = std::sqrt(std::max(dot(z, r), 0.0));
    if (it == 0) rho0 = rho;
    if (rho <= tol * rho0 || rho == 0.0) break;
    if (it > 0) {
      // At this point q is still A p from the previous round, so taking c p from z makes the new
      // direction conjugate to the last one. It has to happen before q is cleared.
      const double c = dot(z, q) / dot(p, q);
      for (int i = 0; i < n; ++i) z[sz(i)] -= c * p[sz(i)];
    }
    // q = A z over the packed triangle.
    std::fill(q.begin(), q.end(), 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        const double a = A[sz(i64{i} * (i + 1) / 2 + j)];
        q[sz(i)] += a * z[sz(j)];
        // An element off the diagonal stands for two elements of the full matrix and acts both
        // ways; the diagonal must count once.
        if (j != i) q[sz(j)] += a * z[sz(i)];
      }
    const double alpha = dot(z, r) / dot(z, q);
    for (int i = 0; i < n; ++i) {
      x[i] += alpha * z[sz(i)];
      r[sz(i)] -= alpha * q[sz(i)];
    }
    // p must be the direction that q was just computed from, because the next round uses the two
    // together.
    p = z;
  }
}

// Adds the contraction of the weights with the coefficient derivatives to gradient. The weights
// record must have the layout of the data record of gint_fit2c_build, and orbital, fit, mode,
// threshold, cut and rel should be those of that build.
void gint_fit2c_grad(const char* weights, const char* index, const basis_rec* orbital,
                     const basis_rec* fit, double* gradient, int mode, double threshold,
                     double cut, int rel) {
  timer_op("Two-Center Fit Gradient", '-');
  const int n = orbital->natom;
  std::vector<double> g(3 * sz(n), 0.0);
  std::int32_t two[2];
  rec_read(index, 0, two, 8);
  const int nmine = two[1];
  std::vector<std::int32_t> list(sz(n)), nbr(sz(i64{n} * n));
  // Passes over n, nmine and the two atom_first tables to reach the list; the neighbour table
  // follows n entries later.
  const i64 skip = 4 * (2 + 2 * (i64{n} + 1));
  rec_read(index, skip, list.data(), 4 * i64{n});
  rec_read(index, skip + 4 * i64{n}, nbr.data(), 4 * i64{n} * n);
  const i64 most = i64{fit->nf_max} * orbital->nf_max * orbital->nf_max;
  std::vector<double> W1(sz(most)), W2(sz(most)), d1(sz(3 * most)), d2(sz(3 * most));
  i64 at = 0;
  for (int k = 0; k < nmine; ++k) {
    const int I = list[sz(k)];
    for (int q = 0; q < n; ++q) {
      const int J = nbr[sz(i64{I} * n + q)];
      if (J < 0) break;
      const i64 prod = i64{orbital->sets[J]->nf} * orbital->sets[I]->nf;
      const i64 b1 = fit->sets[J]->nf * prod;
      if (b1 > 0) rec_read(weights, 8 * at, W1.data(), 8 * b1);
      at += b1;
      if (J == I) continue; // a one-atom block does not move
      const i64 b2 = fit->sets[I]->nf * prod;
      if (b2 > 0) rec_read(weights, 8 * at, W2.data(), 8 * b2);
      at += b2;
      gint_fit2c_block_deriv(0.001 * threshold, cut, d1.data(), d2.data(), orbital->sets[J],
                             orbital->sets[I], fit->sets[J], fit->sets[I],
                             orbital->coords + 3 * i64{J}, orbital->coords + 3 * i64{I}, mode,
                             rel);
      for (int c = 0; c < 3; ++c) {
        double s = 0.0;
        // Each direction of d1 is a run of b1 values in the same order as the weights, so one
        // index serves both arrays; d2 works the same way with b2.
        for (i64 e = 0; e < b1; ++e) s += W1[sz(e)] * d1[sz(c * b1 + e)];
        for (i64 e = 0; e < b2; ++e) s += W2[sz(e)] * d2[sz(c * b2 + e)];
        g[sz(3 * i64{J} + c)] += s;
        g[sz(3 * i64{I} + c)] -= s;
      }
    }
  }
  // Each process has just the pairs of its own atoms, so the parts are summed before use. The
  // master alone adds the total to gradient, which keeps what it held before.
  message(g.data(), 3 * n, MSG_DOUBLE, 0, '+');
  if (run_state.master)
    for (int e = 0; e < 3 * n; ++e) gradient[e] += g[sz(e)];
  timer_op("Two-Center Fit Gradient", '+');
}

} // namespace talvero
