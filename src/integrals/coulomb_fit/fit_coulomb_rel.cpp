// Relativistic fitted Coulomb projection and matrices. The frame is that of
// the plain drivers: atom rows dealt i mod nproc, pair blocks (j, i), j <= i,
// density strips sent by the master, Coulomb strips gathered on it; the pair
// densities and the contraction carry the gradient-operator components,
// which need two more Hermite orders.
#include "integrals/coulomb_fit/fit_coulomb_rel.hpp"

#include "integrals/coulomb_fit/coulomb3c_kernels.hpp"
#include "integrals/coulomb_fit/fit_coulomb_derivatives.hpp"
#include "integrals/coulomb_fit/fit_driver_frame.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/nuclear/hessian_accumulation.hpp"
#include "integrals/pairs/pair_densities.hpp"
#include "integrals/pairs/potential_matrices.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Label shared by the projection and the matrix driver. timer_op takes '-' on entry and '+' on the
// way out, so a new early return in a driver has to make the closing call too.
constexpr const char* kTimerCoulombRel = "Coulomb-type Integrals";

// Accepts the component counts the drivers can lay out: 1 (one matrix serves both the product and
// the gradient product), 2 (a matrix for each) and 5 (these two plus the three antisymmetric
// spin-orbit components). Any other count aborts the run.
void check_components(int k) {
  if (k != 1 && k != 2 && k != 5) run_abort();
}

// Storage code of component c of a density or Coulomb matrix: the three
// spin-orbit components (c >= 2, present with k = 5) are antisymmetric.
int component_storage(int c) { return c >= 2 ? 2 : 0; }

// The fit records of every atom (with the coefficients c, or empty
// accumulators when c is null).
struct FitRecords {
  prim_centre_rec** fits;
  prim_centre_rec** tails;
  int* counts;
  int natom;
  // With c given, scratch must hold n vectors of the largest fit atom, as it is reused for each
  // atom in turn. With c null it is not touched and may be null, which is how the projection calls
  // it.
  FitRecords(const basis_rec* fit, const double* coords, const double* c, int n, double* scratch) {
    natom = fit->natom;
    fits = static_cast<prim_centre_rec**>(mem(nullptr, natom * 8, 1));
    tails = static_cast<prim_centre_rec**>(mem(nullptr, natom * 8, 1));
    counts = static_cast<int*>(mem(nullptr, natom * 4, 1));
    const int nfit = fit->nf;
    const int* ff = fit->atom_first;
    for (int a = 0; a < natom; ++a) {
      double* values = nullptr;
      if (c != nullptr) {
        // Cuts the rows of atom a out of the dense nfit x n coefficients. A last argument of 1 in
        // mat_block_copy reads from the matrix into the block, 0 writes the block back. The
        // storage code before the offsets is 1 for dense, 0 for packed symmetric and 2 for packed
        // antisymmetric.
        mat_block_copy(const_cast<double*>(c), scratch, nfit, n, 1, ff[a], 0, ff[a + 1] - ff[a], n,
                       1);
        values = scratch;
      }
      gint_shell_blocks(&fits[a], &tails[a], &counts[a], coords + 3 * a, fit->sets[a], values, n);
    }
  }
  // The records are freed newest first, then the tables.
  void release() {
    // The constructor takes the three tables first and then one record list per atom, so this runs
    // backwards through the same order. Anything a driver takes after the records has to be freed
    // before release() is called.
    for (int a = natom - 1; a >= 0; --a) mem(fits[a], 0, -1);
    mem(counts, 0, -1);
    mem(tails, 0, -1);
    mem(fits, 0, -1);
  }
};

// Two pair blocks per set (product, gradient product times 1/4) of atoms
// (j, i) from the density strips of k' = 1 or 2 matrices per set, doubled
// off the diagonal.
void two_component_block(double* block, const double* strip, int kr, int k, int n, int f1,
                         int ni, int g0, int nj, bool doubled) {
  if (k != 1 && k != 2) run_abort();
  // A strip has f1 rows (all functions up to the end of atom i) and a pair block only the nj rows
  // of atom j. With ni = 3, nj = 2 and f1 = 7 a block is 6 doubles and a strip 21, so set 1 starts
  // at block + 12 and its first matrix at strip + 21 kr.
  const i64 size = static_cast<i64>(nj) * ni, size_strip = static_cast<i64>(f1) * ni;
  for (int s = 0; s < n; ++s) {
    double* set = block + 2 * s * size;
    for (int q = 0; q < kr; ++q)
      mat_block_copy(const_cast<double*>(strip) + (s * kr + q) * size_strip, set + q * size, f1,
                     ni, 1, g0, 0, nj, ni, 1);
    // The copy has to come before the scaling: with one matrix per set the gradient product uses
    // the same density as the product, and only the second copy may carry the factor 1/4.
    if (k == 1) vec_copy(set + size, set, size);
    vec_scale(set + size, size, 0.25);
  }
  // Only pairs with j <= i are visited, so an off-diagonal block also stands for its mirror (i,
  // j). The final weights are 2 and 1/2 for product and gradient product off the diagonal, 1 and
  // 1/4 on it.
  if (doubled) vec_scale(block, 2 * n * size, 2.0);
}

} // namespace

// Projects the densities onto the fit basis. Each process adds the pairs of its row atoms into its
// own accumulators for all fit atoms; only after the last pair are these turned into vectors and
// summed onto the master. D is read on the master only, and d is overwritten there, not added to.
// All processes must call with the same n and k.
void int2e_coulomb_fit_rhs_rel(const double* D, double* d, const basis_rec* orbital,
                               const basis_rec* fit, int n, int k, double thr) {
  timer_op(kTimerCoulombRel, '-');
  // The component count is the caller's, the same on every process.
  check_components(k);
  const int natom = orbital->natom;
  const int nbf = orbital->nf, nfit = fit->nf;
  const i64 A = orbital->nf_max, F = fit->nf_max;
  const int nproc = run_state.nproc, rank = run_state.rank;
  const bool master = run_state.master != 0;
  const int* first = orbital->atom_first;
  const int* fit_first = fit->atom_first;
  const double* coords = orbital->coords;
  const i64 packed = static_cast<i64>(nbf) * (nbf + 1) / 2;
  // Blocks per set in the pair densities: 2 for k = 1 and k = 2, 5 for k = 5. Even a single
  // density needs two, because the gradient product has its own block with its own weight.
  const int nc = std::max(2, k);

  // The 5 A A is the bound for the largest nc, so the block area fits for each accepted k. A and F
  // are 64-bit, which keeps these products from being formed in int.
  double* work = mem_take_doubles((nbf * A * k + 5 * A * A + F) * n);
  double* rows = work;                          // n k strips of up to nbf x A
  double* block = rows + nbf * A * k * n;       // n sets of nc pair blocks
  double* fit_block = block + 5 * A * A * n;    // n vectors of up to F
  FitRecords recs(fit, coords, nullptr, n, nullptr);

  for (int i = rank; i < natom; i += nproc) {
    const int f1 = first[i + 1], ni = first[i + 1] - first[i];
    const i64 strip = static_cast<i64>(f1) * ni;
    if (master) {
      // The master serves one round of nproc atoms through the single buffer rows, highest process
      // first, so that its own strip (o = 0) is extracted last and is still there for the work
      // below. With 5 atoms on 3 processes the round i = 3 skips o = 2, sends atom 4 to process 1
      // and keeps atom 3.
      for (int o = nproc - 1; o >= 0; --o) {
        if (i + o >= natom) continue;
        const int h = first[i + o], t = first[i + o + 1];
        const i64 size = static_cast<i64>(t) * (t - h);
        // Matrix m belongs to set m / k and component m % k. The strip takes rows 0 to t of the
        // columns of one atom, which covers its pairs with all atoms j <= i.
        for (int m = 0; m < n * k; ++m)
          mat_block_copy(const_cast<double*>(D) + m * packed, rows + m * size, nbf, nbf,
                         component_storage(m % k), 0, h, t, t - h, 1);
        if (o > 0) message(rows, static_cast<int>(n * k * size), MSG_DOUBLE, o, 's');
      }
    } else {
      message(rows, static_cast<int>(n * k * strip), MSG_DOUBLE, 0, 'r');
    }
    // This test must stay behind the exchange: the master sends a strip for every atom in the
    // round, also for one without orbital functions, and a receiver that skipped early would leave
    // that message unmatched.
    if (ni == 0) continue;

    for (int j = 0; j <= i; ++j) {
      const int g0 = first[j], nj = first[j + 1] - first[j];
      if (nj == 0) continue;
      check_components(k);
      const i64 size = static_cast<i64>(nj) * ni;
      for (int s = 0; s < n; ++s) {
        double* set = block + s * nc * size;
        for (int c = 0; c < k; ++c)
          mat_block_copy(rows + (s * k + c) * strip, set + c * size, f1, ni, 1, g0, 0, nj, ni, 1);
        if (k == 1) vec_copy(set + size, set, size);
        // Scales everything behind the first block: one block for k = 1 or 2, and for k = 5 the
        // gradient product together with the three spin-orbit components.
        vec_scale(set + size, (nc - 1) * size, 0.25);
      }
      // An off-diagonal block is visited once but counts for (j, i) and (i, j).
      if (j != i) vec_scale(block, n * nc * size, 2.0);
      prim_pair_rec* pairs = nullptr;
      int npairs = 0;
      gint_pairs_by_exponent(&pairs, &npairs, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                             orbital->sets[i], thr, 2, n, 0, j - i);
      if (npairs == 0) continue;
      gint_prim_1e_stl(pairs, nullptr, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                       orbital->sets[i], block, npairs, nc, n);
      // Adds this pair's contribution to the accumulators of each fit atom. They persist over the
      // whole loop nest, so nothing may reset them between pairs.
      for (int a = 0; a < natom; ++a)
        int2e_coulomb3c_project_kernel(recs.fits[a], recs.tails[a], pairs, recs.counts[a], npairs,
                                       n, 0.0, thr);
      mem(pairs, 0, -1);
    }
  }

  // The master assembles straight into the caller's d; the others need a buffer of their own for
  // the sum and do not use their d. As it is taken after the records, it is freed before them.
  double* result = master ? d : mem_take_doubles(static_cast<i64>(nfit) * n);
  for (int a = natom - 1; a >= 0; --a) {
    gint_pair_screen(recs.fits[a], recs.tails[a], fit->sets[a], fit_block, n);
    mat_block_copy(result, fit_block, nfit, n, 1, fit_first[a], 0,
                   fit_first[a + 1] - fit_first[a], n, 0);
  }
  // Each process holds a full nfit x n array with its partial sums, so a plain elementwise sum
  // gives the result. The count is passed as nfit * n in int, which bounds the size of one call.
  message(result, nfit * n, MSG_DOUBLE, 0, '+');
  if (!master) mem(result, 0, -1);
  recs.release();
  mem(work, 0, -1);
  timer_op(kTimerCoulombRel, '+');
}

// Builds the Coulomb matrices from the fit coefficients. For each row atom the potential of all
// fit atoms is gathered on the primitive pairs, integrated into blocks and placed in a strip that
// goes to the master. The effect on J depends on k: with k = 1 the matrix is added to J, with 2 or
// 5 the components replace what J held.
void int2e_coulomb_fit_jmat_rel(double* J, const double* c, const basis_rec* orbital,
                                const basis_rec* fit, int n, int k, double thr) {
  timer_op(kTimerCoulombRel, '-');
  const int natom = orbital->natom;
  const int nbf = orbital->nf, nfit = fit->nf;
  const i64 A = orbital->nf_max, F = fit->nf_max;
  const int nproc = run_state.nproc, rank = run_state.rank;
  const bool master = run_state.master != 0;
  const int* first = orbital->atom_first;
  const double* coords = orbital->coords;
  const i64 packed = static_cast<i64>(nbf) * (nbf + 1) / 2;
  const int nc = std::max(2, k);

  double* work = mem_take_doubles((static_cast<i64>(n) * k + 1) * A * nbf + 5 * A * A * n + F * n);
  double* rows = work;                          // n k strips of up to nbf x A
  double* spare = rows + nbf * A * k * n;       // the master's read of J
  double* block = spare + nbf * A;              // n sets of nc pair blocks
  double* fit_block = block + 5 * A * A * n;    // n coefficient vectors of up to F

  double* coef = master ? const_cast<double*>(c) : mem_take_doubles(static_cast<i64>(nfit) * n);
  message(coef, nfit * n, MSG_DOUBLE, 0, 'b');
  FitRecords recs(fit, coords, coef, n, fit_block);

  for (int i = rank; i < natom; i += nproc) {
    const int f1 = first[i + 1], ni = first[i + 1] - first[i];
    const i64 strip = static_cast<i64>(f1) * ni;
    // The whole strip is sent and stored, including blocks skipped because no primitive pair
    // survived the threshold. Without the fill these would carry values of the previous row atom.
    vec_fill(rows, n * k * strip, 0.0);
    // The test on ni sits in the loop condition instead of a continue, so that an empty row atom
    // still reaches the send and receive below.
    for (int j = 0; j <= i && ni > 0; ++j) {
      const int g0 = first[j], nj = first[j + 1] - first[j];
      if (nj == 0) continue;
      const i64 size = static_cast<i64>(nj) * ni;
      prim_pair_rec* pairs = nullptr;
      int npairs = 0;
      gint_pairs_by_exponent(&pairs, &npairs, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                             orbital->sets[i], thr, 2, n, 0, j - i);
      if (npairs == 0) continue;
      check_components(k);
      // The fit atoms add up on the same pair records (last argument 0), so one integration after
      // the loop covers the whole fitted density.
      for (int a = 0; a < natom; ++a)
        int2e_coulomb3c_contract_kernel(pairs, recs.fits[a], recs.tails[a], npairs,
                                        recs.counts[a], n, 0.0, thr, 0);
      gint_prim_2c_multi(pairs, nullptr, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                         orbital->sets[i], block, npairs, nc, n, 1);
      mem(pairs, 0, -1);
      for (int s = 0; s < n; ++s) {
        double* set = block + s * nc * size;
        // For k = 1 the two parts collapse into one matrix, product + 1/4 gradient product.
        // Otherwise they stay separate, and all components but the first get the factor 1/4.
        if (k == 1) {
          vec_axpy(set, set + size, size, 0.25);
          mat_block_copy(rows + s * strip, set, f1, ni, 1, g0, 0, nj, ni, 0);
          continue;
        }
        vec_scale(set + size, (nc - 1) * size, 0.25);
        for (int q = 0; q < k; ++q)
          mat_block_copy(rows + (s * k + q) * strip, set + q * size, f1, ni, 1, g0, 0, nj, ni, 0);
      }
    }

    if (!master) {
      message(rows, static_cast<int>(n * k * strip), MSG_DOUBLE, 0, 's');
      continue;
    }
    // The master's own strip (u = 0) is already in rows and must be stored before the first
    // receive overwrites it. The strips arrive in process order, and the empty-size test comes
    // after the receive so that each send is matched.
    for (int u = 0; u < nproc && i + u < natom; ++u) {
      const int lo = first[i + u], hi = first[i + u + 1];
      const i64 size = static_cast<i64>(hi) * (hi - lo);
      if (u > 0) message(rows, static_cast<int>(n * k * size), MSG_DOUBLE, u, 'r');
      if (size == 0) continue;
      for (int m = 0; m < n * k; ++m) {
        double* Jm = J + m * packed;
        // Adding to a packed matrix takes a read into spare, the sum and a write back, since
        // mat_block_copy only replaces. With k > 1 the strip is written directly, the spin-orbit
        // components in antisymmetric storage.
        if (k == 1) {
          mat_block_copy(Jm, spare, nbf, nbf, 0, 0, lo, hi, hi - lo, 1);
          vec_axpy(spare, rows + m * size, size, 1.0);
          mat_block_copy(Jm, spare, nbf, nbf, 0, 0, lo, hi, hi - lo, 0);
        } else {
          mat_block_copy(Jm, rows + m * size, nbf, nbf, component_storage(m % k), 0, lo, hi,
                         hi - lo, 0);
        }
      }
    }
  }

  recs.release();
  if (!master) mem(coef, 0, -1);
  mem(work, 0, -1);
  timer_op(kTimerCoulombRel, '+');
}

// Contracts the derivative integrals with densities and fit coefficients to 3 natom numbers. It
// handles k = 1 and 2 only; the first nonempty pair aborts for any other count, so the spin-orbit
// components cannot be passed here.
void int2e_coulomb_fit_grad_rel(double* g, const double* D, const double* c,
                                const basis_rec* orbital, const basis_rec* fit, int n, int k,
                                double thr) {
  timer_op("Coulomb-type Gradient", '-');
  // Serves as a mark: it is taken before all other memory of the driver, and freeing it at the end
  // is the only release, so nothing that must outlive the call may be taken after it.
  void* mark = mem(nullptr, 8, 1);
  const int natom = orbital->natom;
  const int nbf = orbital->nf;
  const i64 A = orbital->nf_max;
  const int nproc = run_state.nproc, rank = run_state.rank;
  const int* first = orbital->atom_first;
  const double* coords = orbital->coords;
  // Any count but 1 packs two matrices per set; the pair step checks it.
  const int kr = k == 1 ? 1 : 2;

  double* strip = mem_take_doubles((nbf * A * kr + 2 * A * A) * n + 1);
  double* block = strip + nbf * A * kr * n; // n sets of two pair blocks
  double* grad = fit_frame_take_result(g, 3 * natom);
  double* coefs = fit_frame_take_coefficients(c, static_cast<i64>(fit->nf) * n);
  const fit_frame_fit_side side = fit_frame_build_fit_side(orbital, fit, coefs, n);

  for (int i = rank; i < natom; i += nproc) {
    // Fetched before the test for an empty row atom, as in the projection, so that all processes
    // go through the same rounds.
    fit_frame_row_strips(D, strip, first, natom, nbf, n * kr, i);
    const int f1 = first[i + 1], ni = first[i + 1] - first[i];
    const i64 size_strip = static_cast<i64>(f1) * ni;
    if (ni == 0) continue;
    for (int j = 0; j <= i; ++j) {
      const int g0 = first[j], nj = first[j + 1] - first[j];
      if (nj == 0) continue;
      if (k != 1 && k != 2) run_abort();
      const i64 size = static_cast<i64>(nj) * ni;
      for (int s = 0; s < n; ++s) {
        double* set = block + 2 * s * size;
        for (int q = 0; q < kr; ++q)
          mat_block_copy(strip + (s * kr + q) * size_strip, set + q * size, f1, ni, 1, g0, 0, nj,
                         ni, 1);
        if (k == 1) vec_copy(set + size, set, size);
        vec_scale(set + size, size, 0.25);
      }
      if (j != i) vec_scale(block, 2 * n * size, 2.0);
      prim_pair_rec* pairs = nullptr;
      int npairs = 0;
      // Order 3 is the two extra Hermite orders of the gradient operator plus one for the
      // derivative. The 6 n densities are three directions on each of the two orbital centres for
      // every set.
      gint_pairs_by_exponent(&pairs, &npairs, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                             orbital->sets[i], thr, 3, 6 * n, 0, j - i);
      if (npairs == 0) continue;
      gint_prim_1e_stl_grad(pairs, nullptr, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                            orbital->sets[i], block, npairs, n, 1);
      for (int f = 0; f < natom; ++f) {
        double out[6];
        int2e_coulomb3c_grad_kernel(side.fits[f], side.tails[f], pairs, out, side.counts[f],
                                    npairs, 0.0, thr, n, 6);
        // The first three numbers belong to centre j, the last three to centre i. Moving all three
        // centres together changes nothing, so the fit atom gets minus their sum. If f, j and i
        // are the same atom the contributions cancel to zero.
        for (int x = 0; x < 3; ++x) {
          grad[3 * j + x] += out[x];
          grad[3 * i + x] += out[3 + x];
          grad[3 * f + x] -= out[x] + out[3 + x];
        }
      }
      mem(pairs, 0, -1);
    }
  }

  fit_frame_sum_result(grad, 3 * natom);
  mem(mark, 0, -1);
  timer_op("Coulomb-type Gradient", '+');
}

// Derivatives of the projection, kept as separate vectors: y is nfit x (3 natom n), one column per
// set and Cartesian coordinate, and is overwritten on the master. The accumulators therefore hold
// 3 natom n vectors per fit atom, and that count has to fit in an int.
void int2e_coulomb_fit_rhs_deriv1_rel(double* y, const double* D, const basis_rec* orbital,
                                      const basis_rec* fit, int n, int k, double thr) {
  timer_op("Coulomb-type 1st Derivatives", '-');
  void* mark = mem(nullptr, 8, 1);
  const int natom = orbital->natom, nbf = orbital->nf, nfit = fit->nf;
  const i64 A = orbital->nf_max, F = fit->nf_max, sets = 3 * static_cast<i64>(natom) * n;
  const int* first = orbital->atom_first;
  const double* coords = orbital->coords;
  const int kr = k == 1 ? 1 : 2;

  double* strip = mem_take_doubles(nbf * A * kr * n + sets * F + 2 * A * A * n + 1);
  double* fit_block = strip + nbf * A * kr * n;
  double* block = fit_block + sets * F;
  const fit_frame_fit_side side =
      fit_frame_build_fit_side(orbital, fit, nullptr, static_cast<int>(sets));

  for (int i = run_state.rank; i < natom; i += run_state.nproc) {
    fit_frame_row_strips(D, strip, first, natom, nbf, n * kr, i);
    const int f1 = first[i + 1], ni = first[i + 1] - first[i];
    if (ni == 0) continue;
    for (int j = 0; j <= i; ++j) {
      const int nj = first[j + 1] - first[j];
      if (nj == 0) continue;
      two_component_block(block, strip, kr, k, n, f1, ni, first[j], nj, j != i);
      prim_pair_rec* pairs = nullptr;
      int npairs = 0;
      gint_pairs_by_exponent(&pairs, &npairs, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                             orbital->sets[i], thr, 3, 6 * n, 0, j - i);
      if (npairs == 0) continue;
      gint_prim_1e_stl_grad(pairs, nullptr, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                            orbital->sets[i], block, npairs, n, 1);
      // The offsets 3 j, 3 i and 3 f select which of the 3 natom columns of a set receive the
      // derivatives of this triple.
      for (int f = 0; f < natom; ++f)
        int2e_coulomb3c_deriv1_kernel(side.fits[f], side.tails[f], pairs, side.counts[f], npairs,
                                      n, thr, 3 * j, 3 * i, 3 * f, 3 * natom);
      mem(pairs, 0, -1);
    }
  }

  double* result = run_state.master ? y : mem_take_doubles(nfit * sets);
  const int* fit_first = fit->atom_first;
  for (int f = natom - 1; f >= 0; --f) {
    gint_pair_screen(side.fits[f], side.tails[f], fit->sets[f], fit_block, static_cast<int>(sets));
    mat_block_copy(result, fit_block, nfit, static_cast<int>(sets), 1, fit_first[f], 0,
                   fit_first[f + 1] - fit_first[f], static_cast<int>(sets), 0);
  }
  fit_frame_sum_result(result, nfit * sets);
  mem(mark, 0, -1);
  timer_op("Coulomb-type 1st Derivatives", '+');
}

// Second derivatives of the contracted three-centre term, gathered in a packed triangle over all
// coordinates: 3 atoms give dim = 9 and 45 doubles. Like the gradient it takes k = 1 or 2, checked
// in two_component_block.
void int2e_coulomb_fit_hess3c_rel(double* H, const double* D, const double* c,
                                  const basis_rec* orbital, const basis_rec* fit, int n, int k,
                                  double thr) {
  timer_op("Coulomb-type 2nd Derivatives", '-');
  void* mark = mem(nullptr, 8, 1);
  const int natom = orbital->natom, nbf = orbital->nf;
  const i64 A = orbital->nf_max, dim = 3 * static_cast<i64>(natom);
  const int* first = orbital->atom_first;
  const double* coords = orbital->coords;
  const int kr = k == 1 ? 1 : 2;

  double* strip = mem_take_doubles((nbf * A * kr + 2 * A * A) * n + 1);
  double* block = strip + nbf * A * kr * n;
  double* result = fit_frame_take_result(H, dim * (dim + 1) / 2);
  double* coefs = fit_frame_take_coefficients(c, static_cast<i64>(fit->nf) * n);
  const fit_frame_fit_side side = fit_frame_build_fit_side(orbital, fit, coefs, n);

  for (int i = run_state.rank; i < natom; i += run_state.nproc) {
    fit_frame_row_strips(D, strip, first, natom, nbf, n * kr, i);
    const int f1 = first[i + 1], ni = first[i + 1] - first[i];
    if (ni == 0) continue;
    for (int j = 0; j <= i; ++j) {
      const int nj = first[j + 1] - first[j];
      if (nj == 0) continue;
      two_component_block(block, strip, kr, k, n, f1, ni, first[j], nj, j != i);
      prim_pair_rec* pairs = nullptr;
      int npairs = 0;
      // Order 4 is two for the gradient operator plus two for the second derivative. The 21
      // densities per set are the distinct pairs of the six orbital-centre coordinates, 6 * 7 / 2.
      gint_pairs_by_exponent(&pairs, &npairs, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                             orbital->sets[i], thr, 4, 21 * n, 0, j - i);
      if (npairs == 0) continue;
      gint_prim_1e_stl_hess(pairs, nullptr, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                            orbital->sets[i], block, npairs, n, 1);
      for (int f = 0; f < natom; ++f) {
        double sums[21];
        int2e_coulomb3c_grad_kernel(side.fits[f], side.tails[f], pairs, sums, side.counts[f],
                                    npairs, 0.0, thr, n, 21);
        gint_hess_add_pair_full(result, sums, 3 * j, 3 * i, 3 * f);
      }
      mem(pairs, 0, -1);
    }
  }

  fit_frame_sum_result(result, dim * (dim + 1) / 2);
  mem(mark, 0, -1);
  timer_op("Coulomb-type 2nd Derivatives", '+');
}

// Derivative Coulomb matrices for atoms a0 to a0 + na - 1 only, product and gradient product
// already combined. On the master they are added to dJ. Matrix q = 3 na s + 3 (a - a0) + x: with
// a0 = 3 and na = 2, the y derivative for atom 4 in set 1 is matrix 6 + 3 + 1 = 10.
void int2e_coulomb_fit_jmat_deriv1_rel(double* dJ, const double* c, const basis_rec* orbital,
                                       const basis_rec* fit, int a0, int na, int n, double thr) {
  timer_op("Coulomb-type 1st Derivatives", '-');
  void* mark = mem(nullptr, 8, 1);
  const int natom = orbital->natom, nbf = orbital->nf;
  const i64 A = orbital->nf_max;
  const int nproc = run_state.nproc;
  const bool master = run_state.master != 0;
  const int* first = orbital->atom_first;
  const double* coords = orbital->coords;
  const i64 packed = static_cast<i64>(nbf) * (nbf + 1) / 2;
  // An empty or negative range gives zero matrices; the main loop is then skipped, while the
  // coefficients and fit records are still set up on each process. The extra double in the next
  // request keeps it nonzero.
  const i64 nmat = 3 * static_cast<i64>(std::max(na, 0)) * n;

  double* rows = mem_take_doubles(nmat * nbf * A + nbf * A + A * A * nmat + 12 * A * A * n + 1);
  double* spare = rows + nmat * nbf * A;
  double* blocks = spare + nbf * A;      // nmat blocks of nj x ni
  double* deriv = blocks + A * A * nmat; // 12 n blocks of nj x ni
  double* coefs = fit_frame_take_coefficients(c, static_cast<i64>(fit->nf) * n);
  const fit_frame_fit_side side = fit_frame_build_fit_side(orbital, fit, coefs, n);
  const auto in_range = [&](int a) { return a >= a0 && a < a0 + na; };

  for (int i = run_state.rank; i < natom && na > 0; i += nproc) {
    const int f1 = first[i + 1], ni = first[i + 1] - first[i];
    const i64 strip = static_cast<i64>(f1) * ni;
    vec_fill(rows, nmat * strip, 0.0);
    for (int j = 0; j <= i && ni > 0; ++j) {
      const int g0 = first[j], nj = first[j + 1] - first[j];
      if (nj == 0) continue;
      const i64 size = static_cast<i64>(nj) * ni;
      prim_pair_rec* pairs = nullptr;
      int npairs = 0;
      gint_pairs_by_exponent(&pairs, &npairs, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                             orbital->sets[i], thr, 3, n, 0, j - i);
      if (npairs == 0) continue;
      // distribute() only adds, and it runs several times per pair, so the blocks are cleared once
      // here and not inside it.
      vec_fill(blocks, nmat * size, 0.0);
      // Centre derivatives of the product and gradient-product blocks, summed
      // as large + 1/4 small, into the slots of j and i; minus their sum into
      // fit atom f's slots (f < 0: none).
      const auto distribute = [&](int f) {
        // Integrates whatever potential the pair records hold at this moment, so the contraction
        // for f has to come directly before the call.
        gint_prim_2c_multi_deriv(pairs, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                                 orbital->sets[i], deriv, npairs, n, 1);
        for (int s = 0; s < n; ++s)
          for (int x = 0; x < 3; ++x) {
            // A set has 12 blocks: for each of the six coordinates (x, y, z of j, then of i) the
            // large part followed by the small one. For x = 1 these are blocks 2 and 3 for centre
            // j, 8 and 9 for centre i.
            const double* set = deriv + static_cast<i64>(s) * 12 * size;
            const double* aL = set + (2 * x) * size;
            const double* aS = aL + size;
            const double* bL = set + (2 * (3 + x)) * size;
            const double* bS = bL + size;
            // Valid only for atoms in the requested range; another index would point outside this
            // set's blocks. Hence the in_range tests before the orbital centres, while f comes
            // from a loop over the range itself.
            const auto slot = [&](int a) {
              return blocks + (static_cast<i64>(s) * 3 * na + 3 * (a - a0) + x) * size;
            };
            const auto add = [&](double* dst, double sign) {
              vec_axpy(dst, aL, size, sign);
              vec_axpy(dst, aS, size, 0.25 * sign);
            };
            const auto addb = [&](double* dst, double sign) {
              vec_axpy(dst, bL, size, sign);
              vec_axpy(dst, bS, size, 0.25 * sign);
            };
            if (in_range(j)) add(slot(j), 1.0);
            if (in_range(i)) addb(slot(i), 1.0);
            if (f >= 0) {
              add(slot(f), -1.0);
              addb(slot(f), -1.0);
            }
          }
      };
      // Fit atoms outside the range matter only through the derivatives on j and i, so their
      // potentials are summed and integrated once. If neither j nor i is requested they contribute
      // nothing and the step is skipped.
      if (in_range(j) || in_range(i)) {
        bool any = false;
        for (int f = 0; f < natom; ++f) {
          if (in_range(f)) continue;
          int2e_coulomb3c_contract_kernel(pairs, side.fits[f], side.tails[f], npairs,
                                          side.counts[f], n, 0.0, thr, 0);
          any = true;
        }
        if (any) distribute(-1);
      }
      // A requested fit atom needs its own derivative, so its potential must stand alone: the last
      // argument 1 starts it afresh instead of adding to the previous one. For pair (0, 1) with
      // range 1 to 2 and f = 1, slot 1 gets the i part and then minus both parts, leaving minus
      // the j part.
      for (int f = a0; f < a0 + na && f < natom; ++f) {
        int2e_coulomb3c_contract_kernel(pairs, side.fits[f], side.tails[f], npairs, side.counts[f],
                                        n, 0.0, thr, 1);
        distribute(f);
      }
      mem(pairs, 0, -1);
      for (i64 q = 0; q < nmat; ++q)
        mat_block_copy(rows + q * strip, blocks + q * size, f1, ni, 1, g0, 0, nj, ni, 0);
    }

    if (!master) {
      message(rows, static_cast<int>(nmat * strip), MSG_DOUBLE, 0, 's');
      continue;
    }
    // Same order as in int2e_coulomb_fit_jmat_rel: own strip first, then one receive per process
    // into the same buffer, each added to dJ before the next arrives.
    for (int u = 0; u < nproc && i + u < natom; ++u) {
      const int lo = first[i + u], hi = first[i + u + 1];
      const i64 size = static_cast<i64>(hi) * (hi - lo);
      if (u > 0) message(rows, static_cast<int>(nmat * size), MSG_DOUBLE, u, 'r');
      if (size == 0) continue;
      for (i64 q = 0; q < nmat; ++q) {
        double* Jq = dJ + q * packed;
        mat_block_copy(Jq, spare, nbf, nbf, 0, 0, lo, hi, hi - lo, 1);
        vec_axpy(spare, rows + q * size, size, 1.0);
        mat_block_copy(Jq, spare, nbf, nbf, 0, 0, lo, hi, hi - lo, 0);
      }
    }
  }

  mem(mark, 0, -1);
  timer_op("Coulomb-type 1st Derivatives", '+');
}

} // namespace talvero
