// Three-centre derivatives of the fitted Coulomb term on the projection
// frame. The derivative with respect to the fit centre is never formed from
// integrals: the three-centre integral depends only on the differences of
// its centres, so it is minus the sum of the two orbital-centre ones.
#include "integrals/coulomb_fit/fit_coulomb_derivatives.hpp"

#include "integrals/coulomb_fit/coulomb3c_kernels.hpp"
#include "integrals/coulomb_fit/fit_driver_frame.hpp"
#include "integrals/hermite/boys.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/nuclear/hessian_accumulation.hpp"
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

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimer1 = "Coulomb-type 1st Derivatives";
constexpr const char* kTimer2 = "Coulomb-type 2nd Derivatives";

// -ln(thr) of the exponent test (thr <= 0: everything exact); never below
// 1, so that the point-charge form is not used near R2 = 0.
double log_threshold_coulomb_derivatives(double thr) {
  // With thr = 1e-10 the limit is 23.03; with thr = 0.5 the logarithm gives only 0.69 and the
  // floor of 1 applies. The infinite limit for thr <= 0 makes the test lnT > mu R2 hold at every
  // finite distance, so the tail records then go unused.
  return thr > 0.0 ? std::max(-std::log(thr), 1.0) : std::numeric_limits<double>::infinity();
}

// Point-charge limit of K sqrt(mu) (-2 mu)^k F_k(mu R2), k = 0 ... m.
void point_sequence_coulomb_derivatives(double* seq, int m, double R2, double K) {
  // For large T, F_0(T) tends to sqrt(pi/T)/2, so sqrt(mu) cancels and no exponent has to be
  // passed in. R2 must be positive, which the floor of 1 on the limit for mu R2 ensures.
  seq[0] = K * std::sqrt(0.78539816339744831 / R2);
  // F_k(T) tends to (2k-1)/(2T) F_(k-1)(T), and the factor -2 mu turns that into -(2k-1)/R2. With
  // R2 = 4, seq[1] = -seq[0]/4 and seq[2] = -3 seq[1]/4.
  for (int k = 1; k <= m; ++k) seq[k] = seq[k - 1] * -(2.0 * k - 1.0) / R2;
}

// Pair list of atoms (j, i) whose buffer 1 holds nb derivative densities
// per set of the (doubled off the diagonal) density block: order 1 for the
// six first derivatives, 2 for the 21 second derivatives.
struct derivative_pairs {
  // The drivers release this list with mem(list, 0, -1) once all fit atoms are done, and skip the
  // release when count is zero.
  prim_pair_rec* list = nullptr;
  int count = 0;
};

derivative_pairs build_derivative_pairs(const basis_rec* orbital, int j, int i, double* block,
                                        int n, int order, double thr) {
  const double* coords = orbital->coords;
  derivative_pairs p;
  // The 21 blocks are the 6*7/2 distinct second derivatives of the six coordinates of the two
  // orbital centres. The order is also passed as the raise of the Hermite expansion, since each
  // differentiation of a Gaussian raises its polynomial order by one.
  gint_pairs_by_exponent(&p.list, &p.count, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                         orbital->sets[i], thr, order, (order == 1 ? 6 : 21) * n, 0, j - i);
  if (p.count == 0) return p;
  if (order == 1)
    gint_prim_2c_grad(p.list, nullptr, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                      orbital->sets[i], block, p.count, n, 0);
  else
    gint_prim_2c_hess(p.list, coords + 3 * j, coords + 3 * i, orbital->sets[j], orbital->sets[i],
                      block, p.count, n, 0);
  return p;
}

// The nj x ni sub-blocks (atom j rows, atom i columns) of n strips of f1 x
// ni, doubled when j != i.
void pair_block(double* block, const double* strip, int f1, int ni, int g0, int nj, int n,
                bool doubled) {
  const i64 size = static_cast<i64>(nj) * ni, size_strip = static_cast<i64>(f1) * ni;
  // The final argument 1 of mat_block_copy copies out of the strip into the block, so the
  // const_cast does not lead to a write; with 0 the copy runs the other way.
  for (int s = 0; s < n; ++s)
    mat_block_copy(const_cast<double*>(strip) + s * size_strip, block + s * size, f1, ni, 1, g0, 0,
                   nj, ni, 1);
  // Only pairs j <= i are visited, so an off-diagonal block also stands for its mirror image (i,
  // j). This relies on a symmetric density.
  if (doubled) vec_scale(block, n * size, 2.0);
}

} // namespace

void int2e_coulomb3c_deriv1_kernel(prim_centre_rec* fits, prim_centre_rec* tails,
                                   const prim_pair_rec* pairs, int nfit, int npairs, int n,
                                   double thr, int c, int d, int e, int f) {
  // Fit atoms without functions arrive here with nfit = 0, and fits[0] is read below, so this test
  // has to come first.
  if (nfit <= 0 || npairs <= 0 || n <= 0) return;
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  // The layout is the Boys values (41 doubles, orders 0 to 40), then the R table, then six scratch
  // blocks of at most kCartTripleCount components.
  double* work = mem_take_doubles(HERMITE_WORK_DOUBLES + 6 * kCartTripleCount);
  double* seq = work;
  double* table = work + 41;
  double* scratch = work + HERMITE_WORK_DOUBLES;
  const double lnT = log_threshold_coulomb_derivatives(thr);
  // All records of one call belong to one fit atom, so the centre of the first serves for all.
  const double* Q = fits[0].P;

  // Adds the six contracted derivative blocks of set s of one pair into the
  // slots of one fit record (order L, accumulator acc).
  const auto project = [&](const prim_pair_rec& r, int L, double* acc) {
    const int h = gint_ncomp(L), hp = gint_ncomp(r.Lsum);
    for (int s = 0; s < n; ++s) {
      for (int b = 0; b < 6; ++b) {
        // Each block is formed in scratch first because it is used twice, for its own centre and
        // for the fit centre, and because the sign change below must not touch what earlier
        // primitives left in the accumulator.
        double* sb = scratch + b * h;
        vec_fill(sb, h, 0.0);
        irec_gather_dot(sb, table, r.buf + (static_cast<i64>(s) * 6 + b) * hp, codes, h, hp);
        // R depends on P - Q, so each differentiation with respect to the fit centre brings a
        // factor -1; the odd Hermite orders of the fit side change sign.
        irec_negate_odd(sb, L);
      }
      double* group = acc + static_cast<i64>(s) * f * h;
      for (int x = 0; x < 3; ++x) {
        vec_axpy(group + static_cast<i64>(c + x) * h, scratch + x * h, h, 1.0);
        vec_axpy(group + static_cast<i64>(d + x) * h, scratch + (3 + x) * h, h, 1.0);
        // Slots may coincide when atoms do, which is why everything is added. With the fit centre
        // on atom j, that slot gets dA - dA - dB = -dB; with all three on one atom the sum is
        // zero, as it must be for a one-centre integral.
        vec_axpy(group + static_cast<i64>(e + x) * h, scratch + x * h, h, -1.0);
        vec_axpy(group + static_cast<i64>(e + x) * h, scratch + (3 + x) * h, h, -1.0);
      }
    }
  };

  for (int k = 0; k < npairs; ++k) {
    const prim_pair_rec& r = pairs[k];
    const double PQ[3] = {r.P[0] - Q[0], r.P[1] - Q[1], r.P[2] - Q[2]};
    const double R2 = PQ[0] * PQ[0] + PQ[1] * PQ[1] + PQ[2] * PQ[2];
    int far = -1;
    for (int x = 0; x < nfit; ++x) {
      const double mu = r.p * fits[x].p / (r.p + fits[x].p);
      // The reduced exponent mu grows with the fit exponent, so stopping at the first far record
      // needs the records in ascending order of exponent: all later ones are then far too. With
      // thr = 1e-10 and p = q = 2, mu is 1, so R2 = 16 is computed exactly and R2 = 25 is far.
      if (!(lnT > mu * R2)) {
        far = x;
        break;
      }
      const int m = fits[x].Lsum + r.Lsum;
      gint_boys(seq, m, R2, mu, r.K);
      irec_hermite_r(table, seq, PQ, m);
      project(r, fits[x].Lsum, fits[x].buf2);
    }
    // The point-charge sequence no longer contains the fit exponent, so one R table serves every
    // remaining record. tails[far] stands for fits[far] and all that follow, and its own Lsum sets
    // the order needed.
    if (far >= 0) {
      const int m = tails[far].Lsum + r.Lsum;
      point_sequence_coulomb_derivatives(seq, m, R2, r.K);
      irec_hermite_r(table, seq, PQ, m);
      project(r, tails[far].Lsum, tails[far].buf2);
    }
  }
  mem(work, 0, -1);
}

void int2e_coulomb_fit_rhs_deriv1(double* y, const double* D, const basis_rec* orbital,
                                  const basis_rec* fit, int n, double thr) {
  timer_op(kTimer1, '-');
  // Releasing this mark at the end also drops everything taken after it, so the strips and the fit
  // side need no release of their own.
  void* mark = mem(nullptr, 8, 1);
  const int natom = orbital->natom, nbf = orbital->nf, nfit = fit->nf;
  const i64 A = orbital->nf_max, F = fit->nf_max, sets = 3 * static_cast<i64>(natom) * n;
  const int* first = orbital->atom_first;

  double* strip = mem_take_doubles(nbf * A * n + sets * F + A * A * n + 1);
  double* fit_block = strip + nbf * A * n;
  double* block = fit_block + sets * F;
  // Without coefficients the fit records act as empty accumulators, one block for each of the 3
  // natom n columns of y.
  const fit_frame_fit_side side =
      fit_frame_build_fit_side(orbital, fit, nullptr, static_cast<int>(sets));

  for (int i = run_state.rank; i < natom; i += run_state.nproc) {
    // The strip is fetched before the test for an empty row atom, so that the exchange with the
    // master takes place for every i.
    fit_frame_row_strips(D, strip, first, natom, nbf, n, i);
    const int f1 = first[i + 1], ni = first[i + 1] - first[i];
    if (ni == 0) continue;
    for (int j = 0; j <= i; ++j) {
      const int nj = first[j + 1] - first[j];
      if (nj == 0) continue;
      pair_block(block, strip, f1, ni, first[j], nj, n, j != i);
      const derivative_pairs p = build_derivative_pairs(orbital, j, i, block, n, 1, thr);
      if (p.count == 0) continue;
      // Set s owns 3 natom consecutive blocks, hence the offsets 3j, 3i and 3k within a group of
      // length 3 natom. Every process fills accumulators for all fit atoms, but only from its own
      // rows i.
      for (int k = 0; k < natom; ++k)
        int2e_coulomb3c_deriv1_kernel(side.fits[k], side.tails[k], p.list, side.counts[k], p.count,
                                      n, thr, 3 * j, 3 * i, 3 * k, 3 * natom);
      mem(p.list, 0, -1);
    }
  }

  // Back-transformation into the rows of each fit atom, every column.
  double* result = run_state.master ? y : mem_take_doubles(nfit * sets);
  const int* fit_first = fit->atom_first;
  // The row ranges of the fit atoms together cover all nfit rows, so result needs no clearing
  // beforehand. What it holds is still the share of this process until the sum below.
  for (int k = natom - 1; k >= 0; --k) {
    gint_pair_screen(side.fits[k], side.tails[k], fit->sets[k], fit_block, static_cast<int>(sets));
    mat_block_copy(result, fit_block, nfit, static_cast<int>(sets), 1, fit_first[k], 0,
                   fit_first[k + 1] - fit_first[k], static_cast<int>(sets), 0);
  }
  fit_frame_sum_result(result, nfit * sets);
  mem(mark, 0, -1);
  timer_op(kTimer1, '+');
}

void int2e_coulomb_fit_hess3c(double* H, const double* D, const double* c,
                              const basis_rec* orbital, const basis_rec* fit, int n, double thr) {
  timer_op(kTimer2, '-');
  void* mark = mem(nullptr, 8, 1);
  const int natom = orbital->natom, nbf = orbital->nf;
  const i64 A = orbital->nf_max, dim = 3 * static_cast<i64>(natom);
  const int* first = orbital->atom_first;

  double* strip = mem_take_doubles((nbf * A + A * A) * n + 1);
  double* block = strip + nbf * A * n;
  double* result = fit_frame_take_result(H, dim * (dim + 1) / 2);
  double* coefs = fit_frame_take_coefficients(c, static_cast<i64>(fit->nf) * n);
  // The coefficients must be in place before this call: the records are built with them, so the
  // kernel below returns plain numbers instead of filling accumulators.
  const fit_frame_fit_side side = fit_frame_build_fit_side(orbital, fit, coefs, n);

  for (int i = run_state.rank; i < natom; i += run_state.nproc) {
    fit_frame_row_strips(D, strip, first, natom, nbf, n, i);
    const int f1 = first[i + 1], ni = first[i + 1] - first[i];
    if (ni == 0) continue;
    for (int j = 0; j <= i; ++j) {
      const int nj = first[j + 1] - first[j];
      if (nj == 0) continue;
      pair_block(block, strip, f1, ni, first[j], nj, n, j != i);
      const derivative_pairs p = build_derivative_pairs(orbital, j, i, block, n, 2, thr);
      if (p.count == 0) continue;
      for (int k = 0; k < natom; ++k) {
        double sums[21];
        // sums receives the 21 second derivatives with respect to the two orbital centres, summed
        // over the sets and the fit functions of atom k. With d/dC = -(d/dA + d/dB) these also fix
        // the blocks of the fit centre, for example CC = AA + AB + BA + BB.
        int2e_coulomb3c_grad_kernel(side.fits[k], side.tails[k], p.list, sums, side.counts[k],
                                    p.count, 0.0, thr, n, 21);
        gint_hess_add_pair_full(result, sums, 3 * j, 3 * i, 3 * k);
      }
      mem(p.list, 0, -1);
    }
  }

  fit_frame_sum_result(result, dim * (dim + 1) / 2);
  mem(mark, 0, -1);
  timer_op(kTimer2, '+');
}

void int2e_coulomb_fit_jmat_deriv1(double* dJ, const double* c, const basis_rec* orbital,
                                   const basis_rec* fit, int a0, int na, double thr, int n) {
  timer_op(kTimer1, '-');
  void* mark = mem(nullptr, 8, 1);
  const int natom = orbital->natom, nbf = orbital->nf;
  const i64 A = orbital->nf_max;
  const int nproc = run_state.nproc;
  const bool master = run_state.master != 0;
  const int* first = orbital->atom_first;
  const double* coords = orbital->coords;
  const i64 packed = static_cast<i64>(nbf) * (nbf + 1) / 2;
  // A negative na counts as an empty range: nmat becomes 0 and the loop over i does not run.
  const i64 nmat = 3 * static_cast<i64>(std::max(na, 0)) * n; // matrices of the range

  double* rows = mem_take_doubles(nmat * nbf * A + nbf * A + A * A * nmat + 6 * A * A * n + 1);
  double* spare = rows + nmat * nbf * A;  // one strip: the master's read of dJ
  double* blocks = spare + nbf * A;       // nmat blocks of nj x ni
  double* deriv = blocks + A * A * nmat;                  // 6 n blocks of nj x ni
  double* coefs = fit_frame_take_coefficients(c, static_cast<i64>(fit->nf) * n);
  const fit_frame_fit_side side = fit_frame_build_fit_side(orbital, fit, coefs, n);
  const auto in_range = [&](int a) { return a >= a0 && a < a0 + na; };

  for (int i = run_state.rank; i < natom && na > 0; i += nproc) {
    const int f1 = first[i + 1], ni = first[i + 1] - first[i];
    const i64 strip = static_cast<i64>(f1) * ni;
    vec_fill(rows, nmat * strip, 0.0);
    // An empty row atom skips the pairs through the loop condition, not with a continue, because
    // the exchange after the loop must still be reached.
    for (int j = 0; j <= i && ni > 0; ++j) {
      const int g0 = first[j], nj = first[j + 1] - first[j];
      if (nj == 0) continue;
      const i64 size = static_cast<i64>(nj) * ni;
      prim_pair_rec* pairs = nullptr;
      int npairs = 0;
      // Here each pair carries one potential per set, not derivative densities; the
      // differentiation is done afterwards by distribute.
      gint_pairs_by_exponent(&pairs, &npairs, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                             orbital->sets[i], thr, 1, n, 0, j - i);
      if (npairs == 0) continue;
      vec_fill(blocks, nmat * size, 0.0);
      // Adds the derivative blocks with respect to the pair centres into the
      // slots of j and i (when in the range), and sign times their sum into
      // the slots of fit atom k (k < 0: none).
      const auto distribute = [&](int k) {
        gint_prim_2c_deriv_b(pairs, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                             orbital->sets[i], deriv, npairs, n, 0);
        for (int s = 0; s < n; ++s)
          for (int x = 0; x < 3; ++x) {
            const double* dA = deriv + (static_cast<i64>(s) * 6 + x) * size;
            const double* dB = deriv + (static_cast<i64>(s) * 6 + 3 + x) * size;
            const auto slot = [&](int a) {
              // Matrix index s (3 na) + 3 (a - a0) + x: with na = 2, a0 = 3, s = 1, a = 4 and x =
              // 2 it is 6 + 3 + 2 = 11.
              return blocks + (static_cast<i64>(s) * 3 * na + 3 * (a - a0) + x) * size;
            };
            if (in_range(j)) vec_axpy(slot(j), dA, size, 1.0);
            if (in_range(i)) vec_axpy(slot(i), dB, size, 1.0);
            if (k >= 0) {
              vec_axpy(slot(k), dA, size, -1.0);
              vec_axpy(slot(k), dB, size, -1.0);
            }
          }
      };
      // Fit atoms outside the range matter only through the slots of j and i, so their potentials
      // are summed and differentiated once. With neither j nor i in the range they contribute
      // nothing.
      if (in_range(j) || in_range(i)) {
        bool any = false;
        for (int k = 0; k < natom; ++k) {
          if (in_range(k)) continue;
          int2e_coulomb3c_contract_kernel(pairs, side.fits[k], side.tails[k], npairs,
                                          side.counts[k], n, 0.0, thr, 0);
          any = true;
        }
        if (any) distribute(-1);
      }
      // A fit atom in the range also needs its own slot, so its potential must be differentiated
      // alone. The last argument is 1 here and 0 above: the potential of atom k has to replace the
      // one on the pairs, not join it.
      for (int k = a0; k < a0 + na && k < natom; ++k) {
        int2e_coulomb3c_contract_kernel(pairs, side.fits[k], side.tails[k], npairs, side.counts[k],
                                        n, 0.0, thr, 1);
        distribute(k);
      }
      mem(pairs, 0, -1);
      for (i64 q = 0; q < nmat; ++q)
        mat_block_copy(rows + q * strip, blocks + q * size, f1, ni, 1, g0, 0, nj, ni, 0);
    }

    // A strip is sent even when it is empty, because the master posts a receive for every row atom
    // of the round.
    if (!master) {
      message(rows, static_cast<int>(nmat * strip), MSG_DOUBLE, 0, 's');
      continue;
    }
    // Process u holds row atom i + u of this round. The master's own strip (u = 0) must be added
    // first, since the receives reuse rows.
    for (int u = 0; u < nproc && i + u < natom; ++u) {
      const int lo = first[i + u], hi = first[i + u + 1];
      const i64 size = static_cast<i64>(hi) * (hi - lo);
      if (u > 0) message(rows, static_cast<int>(nmat * size), MSG_DOUBLE, u, 'r');
      if (size == 0) continue;
      for (i64 q = 0; q < nmat; ++q) {
        double* Jq = dJ + q * packed;
        // The block copy only overwrites, so adding to dJ takes three steps: read the strip from
        // packed storage, add, write it back.
        mat_block_copy(Jq, spare, nbf, nbf, 0, 0, lo, hi, hi - lo, 1);
        vec_axpy(spare, rows + q * size, size, 1.0);
        mat_block_copy(Jq, spare, nbf, nbf, 0, 0, lo, hi, hi - lo, 0);
      }
    }
  }

  mem(mark, 0, -1);
  timer_op(kTimer1, '+');
}

} // namespace talvero
