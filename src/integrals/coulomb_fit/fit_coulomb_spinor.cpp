// Two-spinor fitted Coulomb projection, matrices and gradient. The frame is
// that of the real drivers (row atoms dealt i mod nproc, pair blocks (j, i),
// j <= i, strips between the master and each process); the pair blocks are
// complex 2 nj x 2 ni spinor blocks, turned into the five real operator
// densities (or gathered from the five real operator matrices) per
// primitive pair by the spinor pair routines.
#include "integrals/coulomb_fit/fit_coulomb_spinor.hpp"

#include "integrals/coulomb_fit/coulomb3c_kernels.hpp"
#include "integrals/coulomb_fit/fit_driver_frame.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/pairs/potential_spinor.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/complex_vector.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/complex_matrix.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimerCoulombSpinor = "Coulomb-type Integrals";

// Doubles in one set's strip for a row atom: 2t spinor rows by 2(t - h) spinor columns, two
// doubles per complex number. With h = 3 and t = 5 that is 10 x 4 complex numbers, 8 * 5 * 2 = 80
// doubles.
i64 strip_doubles(const int* first, int atom) {
  const i64 t = first[atom + 1], h = first[atom];
  return 8 * t * (t - h);
}

// Per set two complex 2 nj x 2 ni components from the strips (rows 2 g0..):
// the block and the block times 1/4, both doubled off the diagonal.
void spinor_pair_block(double* block, const double* strip, int n, int f1, int ni, int g0, int nj,
                       bool doubled) {
  // Counted in complex numbers, so one component fills 2 size doubles and a set with its two
  // components 4 size. With nj = 2 and ni = 3, size is 24 and the second component starts 48
  // doubles into the set.
  const i64 size = 4 * i64{nj} * ni; // complex numbers of one component
  const i64 size_strip = 4 * i64{f1} * ni;
  for (int s = 0; s < n; ++s) {
    double* set = block + 4 * s * size;
    mat_cblock_copy(const_cast<double*>(strip) + 2 * s * size_strip, set, 2 * f1, 2 * ni, 1,
                    2 * g0, 0, 2 * nj, 2 * ni, 1);
    vec_copy(set + 2 * size, set, 2 * size);
    vec_scale(set + 2 * size, 2 * size, 0.25);
  }
  // Only pairs with j <= i are visited, so an off-diagonal block also stands for its Hermitian
  // partner and counts twice. The block with j == i already holds both of its triangles and keeps
  // the factor 1.
  if (doubled) vec_scale(block, 4 * n * size, 2.0);
}

// The density side of the frame: for each pair (j, i) of this process's row
// atoms i with its spinor density block (from the row strips of D) and the
// primitive pair list (Hermite order raised by `raise`, `width` values per
// record), calls body(pairs, npairs, i, j) once the block's primitive
// densities are to be filled.
template <class Body>
void spinor_density_pairs(const basis_rec* orbital, const double* D, double* strip, double* block,
                          int n, double thr, int raise, int width, Body&& body) {
  const int natom = orbital->natom, nbf = orbital->nf;
  const int* first = orbital->atom_first;
  const double* coords = orbital->coords;
  for (int i = run_state.rank; i < natom; i += run_state.nproc) {
    // The exchange stands before the test on ni because the master sends to every process of the
    // group, even for an atom without functions; skipping it on one side would leave a message
    // unpaired. With 5 atoms and 2 processes the master holds rows 0, 2, 4 and process 1 rows 1,
    // 3.
    spinor_frame_row_strips(D, strip, first, natom, nbf, n, i);
    const int f1 = first[i + 1], ni = first[i + 1] - first[i];
    for (int j = 0; j <= i && ni > 0; ++j) {
      const int g0 = first[j], nj = first[j + 1] - first[j];
      if (nj == 0) continue;
      spinor_pair_block(block, strip, n, f1, ni, g0, nj, j != i);
      prim_pair_rec* pairs = nullptr;
      int npairs = 0;
      gint_pairs_by_exponent(&pairs, &npairs, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                             orbital->sets[i], thr, raise, width, 0, j - i);
      if (npairs == 0) continue;
      body(pairs, npairs, i, j);
      // Releases the pair list and whatever was taken after it, so the stack does not grow from
      // pair to pair; body must not keep pointers into the list.
      mem(pairs, 0, -1);
    }
  }
}

} // namespace

void spinor_frame_row_strips(const double* M, double* strip, const int* first, int natom, int nbf,
                             int n, int i) {
  const int nproc = run_state.nproc;
  const int n2 = 2 * nbf;
  // n2 (n2 + 1) / 2 elements of two doubles each, hence no division: nbf = 3 gives n2 = 6 and 42
  // doubles.
  const i64 packed = i64{n2} * (n2 + 1); // doubles of one matrix
  if (!run_state.master) {
    message_long(strip, n * strip_doubles(first, i), MSG_DOUBLE, 0, 'r');
    return;
  }
  // One buffer serves all sends, so each strip has to leave before the next is copied in. Counting
  // down to o = 0, which is not sent, leaves the master's own strip in the buffer for the caller.
  // The offset o is also the process number, because the master's i is the start of the group.
  for (int o = nproc - 1; o >= 0; --o) {
    if (i + o >= natom) continue;
    const int h = first[i + o], t = first[i + o + 1];
    const i64 size = strip_doubles(first, i + o);
    for (int s = 0; s < n; ++s)
      mat_cblock_copy(const_cast<double*>(M) + s * packed, strip + s * size, n2, n2, 0, 0, 2 * h,
                      2 * t, 2 * (t - h), 1);
    if (o > 0) message_long(strip, n * size, MSG_DOUBLE, o, 's');
  }
}

void spinor_frame_add_strips(double* M, double* strip, double* spare, const int* first, int natom,
                             int nbf, int n, int i) {
  if (!run_state.master) {
    message_long(strip, n * strip_doubles(first, i), MSG_DOUBLE, 0, 's');
    return;
  }
  const int n2 = 2 * nbf;
  const i64 packed = i64{n2} * (n2 + 1);
  // u = 0 comes first and without a message: the master's own strip is already in the buffer and
  // has to be added before a receive overwrites it.
  for (int u = 0; u < run_state.nproc && i + u < natom; ++u) {
    const int h = first[i + u], t = first[i + u + 1];
    const i64 size = strip_doubles(first, i + u);
    if (u > 0) message_long(strip, n * size, MSG_DOUBLE, u, 'r');
    // Tested after the receive, since the sender posts its message even for an empty strip.
    if (size == 0) continue;
    for (int s = 0; s < n; ++s) {
      double* Ms = M + s * packed;
      // Read, add, write back: the strip's rectangle of M is copied into spare, the strip is added
      // with the complex factor (1, 0), and the final argument 0 stores the sum in M again, so
      // what M held before is kept.
      mat_cblock_copy(Ms, spare, n2, n2, 0, 0, 2 * h, 2 * t, 2 * (t - h), 1);
      vec_caxpy(spare, strip + s * size, static_cast<int>(size / 2), 1.0, 0.0);
      mat_cblock_copy(Ms, spare, n2, n2, 0, 0, 2 * h, 2 * t, 2 * (t - h), 0);
    }
  }
}

void int2e_coulomb_fit_rhs_spinor(const basis_rec* orbital, const basis_rec* fit, const double* D,
                                  double* d, int n, double thr) {
  timer_op(kTimerCoulombSpinor, '-');
  void* mark = mem(nullptr, 8, 1);
  const int natom = orbital->natom, nbf = orbital->nf, nfit = fit->nf;
  const i64 A = orbital->nf_max, F = fit->nf_max;
  const int* fit_first = fit->atom_first;
  const double* coords = orbital->coords;

  // Sized by the largest atom: per set a strip has at most 2 nbf x 2 A complex numbers (8 nbf A
  // doubles) and a pair block two components of 2 A x 2 A (16 A A doubles).
  double* strip = mem_take_doubles((8 * nbf * A + 16 * A * A) * n + F * n + 1);
  double* block = strip + 8 * nbf * A * n;
  double* fit_block = block + 16 * A * A * n;
  const fit_frame_fit_side side = fit_frame_build_fit_side(orbital, fit, nullptr, n);

  // The order is raised by 2 because the small-component part differentiates both functions of the
  // pair once.
  spinor_density_pairs(orbital, D, strip, block, n, thr, 2, n,
                       [&](prim_pair_rec* pairs, int npairs, int i, int j) {
                         // Has to run before the kernels: it puts the block's density into the
                         // pair records, which are then projected onto the records of each fit
                         // atom in turn.
                         gint_prim_1e_stl_spinor(pairs, npairs, coords + 3 * j, coords + 3 * i,
                                                 orbital->sets[j], orbital->sets[i], block, n);
                         for (int a = 0; a < natom; ++a)
                           int2e_coulomb3c_project_kernel(side.fits[a], side.tails[a], pairs,
                                                          side.counts[a], npairs, n, 0.0, thr);
                       });

  double* result = fit_frame_take_result(d, static_cast<i64>(nfit) * n);
  // fit_frame_take_result zeroes only the blocks of the other processes. The master gets d itself,
  // whose old content would otherwise enter the sum.
  if (run_state.master) vec_fill(result, static_cast<i64>(nfit) * n, 0.0);
  for (int a = natom - 1; a >= 0; --a) {
    gint_pair_screen(side.fits[a], side.tails[a], fit->sets[a], fit_block, n);
    mat_block_copy(result, fit_block, nfit, n, 1, fit_first[a], 0,
                   fit_first[a + 1] - fit_first[a], n, 0);
  }
  // Each process has seen only the pairs of its own row atoms, so its result is a partial sum
  // until here. The release of mark has to come later, as it also frees result on the other
  // processes.
  fit_frame_sum_result(result, static_cast<i64>(nfit) * n);
  mem(mark, 0, -1);
  timer_op(kTimerCoulombSpinor, '+');
}

void int2e_coulomb_fit_jmat_spinor(const basis_rec* orbital, const basis_rec* fit, double* J,
                                   const double* c, int n, double thr) {
  timer_op(kTimerCoulombSpinor, '-');
  void* mark = mem(nullptr, 8, 1);
  const int natom = orbital->natom, nbf = orbital->nf;
  const i64 A = orbital->nf_max;
  const int* first = orbital->atom_first;
  const double* coords = orbital->coords;

  double* strip = mem_take_doubles(8 * nbf * A * (n + 1) + 16 * A * A * n + 1);
  double* spare = strip + 8 * nbf * A * n; // the master's read of J
  double* block = spare + 8 * nbf * A;     // per set two complex components
  double* coefs = fit_frame_take_coefficients(c, static_cast<i64>(fit->nf) * n);
  const fit_frame_fit_side side = fit_frame_build_fit_side(orbital, fit, coefs, n);

  for (int i = run_state.rank; i < natom; i += run_state.nproc) {
    const int f1 = first[i + 1], ni = first[i + 1] - first[i];
    const i64 size_strip = 4 * i64{f1} * ni; // complex numbers per set
    // Pair blocks are stored into the strip, not added, and pairs without primitives are skipped;
    // without the zeroing, values of the previous row atom would reach J there.
    vec_fill(strip, 2 * n * size_strip, 0.0);
    for (int j = 0; j <= i && ni > 0; ++j) {
      const int g0 = first[j], nj = first[j + 1] - first[j];
      if (nj == 0) continue;
      prim_pair_rec* pairs = nullptr;
      int npairs = 0;
      gint_pairs_by_exponent(&pairs, &npairs, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                             orbital->sets[i], thr, 2, n, 0, j - i);
      if (npairs == 0) continue;
      // The shares of all fit atoms are collected in the pair records first, so the step to spinor
      // blocks is done once per pair, not once per fit atom.
      for (int a = 0; a < natom; ++a)
        int2e_coulomb3c_contract_kernel(pairs, side.fits[a], side.tails[a], npairs,
                                        side.counts[a], n, 0.0, thr, 0);
      gint_prim_2c_spinor(pairs, npairs, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                          orbital->sets[i], block, n);
      mem(pairs, 0, -1);
      const i64 size = 4 * i64{nj} * ni;
      for (int s = 0; s < n; ++s) {
        double* set = block + 4 * s * size;
        // Folds the second component into the first with the same 1/4 that the density side
        // applies. Nothing is doubled here, because the packed matrix holds an off-diagonal block
        // only once.
        vec_caxpy(set, set + 2 * size, static_cast<int>(size), 0.25, 0.0);
        mat_cblock_copy(strip + 2 * s * size_strip, set, 2 * f1, 2 * ni, 1, 2 * g0, 0, 2 * nj,
                        2 * ni, 0);
      }
    }
    // Stands outside the loop over j so that a process whose atom has no functions still answers
    // the master's receive.
    spinor_frame_add_strips(J, strip, spare, first, natom, nbf, n, i);
  }
  mem(mark, 0, -1);
  timer_op(kTimerCoulombSpinor, '+');
}

void int2e_coulomb_fit_grad_spinor(double* grad, const double* D, const double* c,
                                   const basis_rec* orbital, const basis_rec* fit, int n,
                                   double thr) {
  timer_op("Coulomb-type Gradient", '-');
  void* mark = mem(nullptr, 8, 1);
  const int natom = orbital->natom, nbf = orbital->nf;
  const i64 A = orbital->nf_max;
  const double* coords = orbital->coords;

  double* strip = mem_take_doubles((8 * nbf * A + 16 * A * A) * n + 1);
  double* block = strip + 8 * nbf * A * n;
  // Not cleared on the master, unlike the projection's result: the shares add to what grad already
  // holds.
  double* g = fit_frame_take_result(grad, 3 * natom);
  double* coefs = fit_frame_take_coefficients(c, static_cast<i64>(fit->nf) * n);
  const fit_frame_fit_side side = fit_frame_build_fit_side(orbital, fit, coefs, n);

  // One order more than the projection needs, for the derivative, and six values per set: three
  // coordinates for each of the two orbital centres.
  spinor_density_pairs(orbital, D, strip, block, n, thr, 3, 6 * n,
                       [&](prim_pair_rec* pairs, int npairs, int i, int j) {
                         gint_prim_1e_stl_spinor_grad(pairs, npairs, coords + 3 * j,
                                                      coords + 3 * i, orbital->sets[j],
                                                      orbital->sets[i], block, n);
                         for (int f = 0; f < natom; ++f) {
                           double out[6];
                           int2e_coulomb3c_grad_kernel(side.fits[f], side.tails[f], pairs, out,
                                                       side.counts[f], npairs, 0.0, thr, n, 6);
                           // Moving all three centres together changes nothing, so the fit atom
                           // takes minus the sum of the other two: 0.3 for j and 0.2 for i give
                           // -0.5 for f. Coinciding atoms need no special case; with f == i == j
                           // the shares cancel.
                           for (int x = 0; x < 3; ++x) {
                             g[3 * j + x] += out[x];
                             g[3 * i + x] += out[3 + x];
                             g[3 * f + x] -= out[x] + out[3 + x];
                           }
                         }
                       });
  fit_frame_sum_result(g, 3 * natom);
  mem(mark, 0, -1);
  timer_op("Coulomb-type Gradient", '+');
}

} // namespace talvero
