// Gradients of the fitted Coulomb terms. The three-centre term runs on the
// frame of the projection (rows dealt i mod nproc, density strips from the
// master, factor 2 off the diagonal atom blocks) with derivative Hermite
// densities of the pairs contracted against the fitted densities of every
// atom; the two-centre terms run over the atom pairs j < i of the fit basis
// with the first-centre derivative blocks of (P|Q).
#include "integrals/coulomb_fit/fit_coulomb_gradient.hpp"

#include "integrals/centre_blocks/twocentre_blocks.hpp"
#include "integrals/coulomb_fit/coulomb3c_kernels.hpp"
#include "integrals/coulomb_fit/fit_driver_frame.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/pairs/pair_densities.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimerCoulombGradient = "Coulomb-type Gradient";

// Per-L one-centre lists of one fit atom (normalised solid-harmonic Hermite
// sets) in table (lmax + 2 entries) and counts; released through table[0].
void atom_lists_coulomb_gradient(prim_centre_rec** table, int* counts, const shell_set_rec* set,
                const double* position) {
  // The second call works on the lists the first one has just built, so their order is fixed.
  gint_onecentre_by_l(table, counts, set, position, 1);
  gint_onecentre_sph_by_l(table, counts, set);
}

// Tables of the one-centre lists of a row atom and a column atom.
struct list_tables {
  // The column lists are built once per atom i and kept while j runs; the row lists are rebuilt
  // for every j.
  prim_centre_rec** row = nullptr;
  prim_centre_rec** col = nullptr;
  int* row_counts = nullptr;
  int* col_counts = nullptr;
};

list_tables take_list_tables(const basis_rec* fit) {
  // At least one slot is kept, so that table[0] exists even for a basis with a negative lmax. With
  // lmax = 3 there are 5 slots for each of the two atoms, taken as two halves of one allocation.
  const int slots = fit->lmax + 2 > 1 ? fit->lmax + 2 : 1;
  list_tables t;
  // Neither allocation is released here; both go with the mark of the calling driver, which must
  // therefore be set first.
  t.row = static_cast<prim_centre_rec**>(mem(nullptr, 2 * slots * sizeof(void*), 1));
  t.col = t.row + slots;
  t.row_counts = static_cast<int*>(mem(nullptr, 2 * slots * sizeof(int), 1));
  t.col_counts = t.row_counts + slots;
  return t;
}

// The three first-centre derivative blocks d(P|Q)/dX_j, P on atom j, Q on
// atom i (nj x ni column-major each, x, y, z), of the operator (kind,
// parameter), from j's lists (built here and released) and i's lists.
void derivative_blocks(double* W, const basis_rec* fit, list_tables& t, int j, int i, int kind,
                       double parameter) {
  const shell_set_rec* sj = fit->sets[j];
  const shell_set_rec* si = fit->sets[i];
  // The lists of atom i must already be in t.col. Those of j are taken after them on the memory
  // stack, so releasing t.row[0] below leaves them intact for the next j.
  atom_lists_coulomb_gradient(t.row, t.row_counts, sj, fit->coords + 3 * j);
  gint_2c_atoms_grad(W, sj, si, t.row, t.col, t.row_counts, parameter, t.col_counts, kind);
  mem(t.row[0], 0, -1);
}

} // namespace

void int2e_coulomb_fit_grad(double* g, const double* D, const double* c, const basis_rec* orbital,
                            const basis_rec* fit, int n, double w, double thr) {
  timer_op(kTimerCoulombGradient, '-');
  // Everything taken from here on, including the fit side and the coefficients, is dropped by the
  // single release at the end.
  void* mark = mem(nullptr, 8, 1);
  const int natom = orbital->natom;
  const int nbf = orbital->nf;
  const i64 A = orbital->nf_max;
  const int nproc = run_state.nproc, rank = run_state.rank;
  const int* first = orbital->atom_first;
  const double* coords = orbital->coords;

  double* strip = mem_take_doubles((nbf * A + A * A) * n + 1); // n strips of up to nbf x A
  double* block = strip + nbf * A * n;                       // n pair blocks of up to A x A
  double* grad = fit_frame_take_result(g, 3 * natom);
  double* coefs = fit_frame_take_coefficients(c, static_cast<i64>(fit->nf) * n);
  // The records are built from the coefficients, so these have to be available on every process
  // first.
  const fit_frame_fit_side side = fit_frame_build_fit_side(orbital, fit, coefs, n);

  for (int i = rank; i < natom; i += nproc) {
    // This call precedes the test for an empty atom so that the strip exchange with the master
    // covers every i.
    fit_frame_row_strips(D, strip, first, natom, nbf, n, i);
    const int f1 = first[i + 1], ni = first[i + 1] - first[i];
    const i64 size_strip = static_cast<i64>(f1) * ni;
    if (ni == 0) continue;
    for (int j = 0; j <= i; ++j) {
      const int g0 = first[j], nj = first[j + 1] - first[j];
      if (nj == 0) continue;
      const i64 size = static_cast<i64>(nj) * ni;
      for (int s = 0; s < n; ++s)
        mat_block_copy(strip + s * size_strip, block + s * size, f1, ni, 1, g0, 0, nj, ni, 1);
      // The block (j, i) also stands for (i, j), which is not visited; a diagonal atom block
      // already holds both halves and keeps the factor 1.
      if (j != i) vec_scale(block, n * size, 2.0);
      prim_pair_rec* pairs = nullptr;
      int npairs = 0;
      // Six blocks per set hold the x, y and z derivatives for centre j, then those for centre i.
      // The raise of 1 makes room for the extra Hermite order of a first derivative.
      gint_pairs_by_exponent(&pairs, &npairs, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                             orbital->sets[i], thr, 1, 6 * n, 0, j - i);
      if (npairs == 0) continue;
      // This replaces the loop over orbital functions: the density is folded into the pairs once,
      // and every fit atom below reuses the result.
      gint_prim_2c_grad(pairs, nullptr, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                        orbital->sets[i], block, npairs, n, 0);
      for (int k = 0; k < natom; ++k) {
        double out[6];
        // out is the contraction over all sets, all pair primitives and all fit functions of atom
        // k, so no index but the six coordinates is left.
        int2e_coulomb3c_grad_kernel(side.fits[k], side.tails[k], pairs, out, side.counts[k],
                                    npairs, w, thr, n, 6);
        for (int x = 0; x < 3; ++x) {
          grad[3 * j + x] += out[x];
          grad[3 * i + x] += out[3 + x];
          // The integral depends only on differences of its centres, so each triple adds a zero
          // net force. If out[0] = 1 and out[3] = 2, the x components of j, i and k change by +1,
          // +2 and -3. The same sums hold when some of the atoms coincide.
          grad[3 * k + x] -= out[x] + out[3 + x];
        }
      }
      mem(pairs, 0, -1);
    }
  }

  // Up to here grad holds the terms of the rows i of this process; the sum over processes
  // completes it.
  fit_frame_sum_result(grad, 3 * natom);
  mem(mark, 0, -1);
  timer_op(kTimerCoulombGradient, '+');
}

void int2e_coulomb_fit_grad_pair(double* g, const double* a, const double* b,
                                 const basis_rec* fit, int n, double w) {
  timer_op(kTimerCoulombGradient, '-');
  void* mark = mem(nullptr, 8, 1);
  const int natom = fit->natom, nfit = fit->nf;
  const i64 F = fit->nf_max;
  const int nproc = run_state.nproc, rank = run_state.rank;
  const int* first = fit->atom_first;

  list_tables t = take_list_tables(fit);
  // W holds three derivative blocks of up to F x F, followed by six F x n arrays: the rows of a
  // and b for both atoms and the two products.
  double* W = mem_take_doubles(3 * F * F + 6 * n * F + 1);
  double* ai = W + 3 * F * F;
  double* bi = ai + n * F;
  double* aj = bi + n * F;
  double* bj = aj + n * F;
  double* X = bj + n * F;
  double* Y = X + n * F;
  double* grad = fit_frame_take_result(g, 3 * natom);
  const double* av = fit_frame_take_coefficients(a, static_cast<i64>(nfit) * n);
  const double* bv = fit_frame_take_coefficients(b, static_cast<i64>(nfit) * n);

  for (int i = rank; i < natom; i += nproc) {
    const shell_set_rec* si = fit->sets[i];
    const int ni = si->nf;
    // Atom 0 has no partner j < i. Pairs on one atom are left out altogether, because their
    // integrals do not change when the atom moves.
    if (ni == 0 || i == 0) continue;
    atom_lists_coulomb_gradient(t.col, t.col_counts, si, fit->coords + 3 * i);
    // The rows of atom i are gathered into dense ni x n arrays once, before j runs.
    mat_block_copy(const_cast<double*>(av), ai, nfit, n, 1, first[i], 0, ni, n, 1);
    mat_block_copy(const_cast<double*>(bv), bi, nfit, n, 1, first[i], 0, ni, n, 1);
    for (int j = 0; j < i; ++j) {
      const int nj = fit->sets[j]->nf;
      if (nj == 0) continue;
      const i64 size = static_cast<i64>(nj) * ni;
      derivative_blocks(W, fit, t, j, i, -1, w);
      mat_block_copy(const_cast<double*>(av), aj, nfit, n, 1, first[j], 0, nj, n, 1);
      mat_block_copy(const_cast<double*>(bv), bj, nfit, n, 1, first[j], 0, nj, n, 1);
      for (int x = 0; x < 3; ++x) {
        const double* Wx = W + x * size;
        // X = W a_i has the rows of atom j.
        mat_mult_blocked(Wx, ai, X, nj, ni, n, 1.0, 0.0, 1, 1, 1);
        // The flag -1 transposes W, so Y = W^T a_j has the rows of atom i.
        mat_mult_blocked(Wx, aj, Y, ni, nj, n, 1.0, 0.0, -1, 1, 1);
        // Both orders of the atom pair are covered: b_i . (W^T a_j) is the term with a on j and b
        // on i, and b_j . (W a_i) the reverse. No factor 2 is needed, and a and b may differ; for
        // a = b the two terms are equal.
        const double s = vec_dot(bi, Y, static_cast<i64>(ni) * n) +
                         vec_dot(bj, X, static_cast<i64>(nj) * n);
        grad[3 * j + x] += s;
        // A two-centre integral depends only on the distance vector, so the derivative for atom i
        // is minus that for atom j.
        grad[3 * i + x] -= s;
      }
    }
    // The column lists are released only after the last j, since every pair of this row used them.
    mem(t.col[0], 0, -1);
  }

  fit_frame_sum_result(grad, 3 * natom);
  mem(mark, 0, -1);
  timer_op(kTimerCoulombGradient, '+');
}

void int2e_coulomb_fit_grad_fitmat(double* g, const double* M, const basis_rec* fit, int kind,
                                   double parameter) {
  timer_op(kTimerCoulombGradient, '-');
  void* mark = mem(nullptr, 8, 1);
  const int natom = fit->natom, nfit = fit->nf;
  const i64 F = fit->nf_max;
  const int nproc = run_state.nproc, rank = run_state.rank;
  const int* first = fit->atom_first;

  list_tables t = take_list_tables(fit);
  // Three derivative blocks and one block of M take 4 F F doubles; the rest is one strip of up to
  // nfit x F.
  double* W = mem_take_doubles(4 * F * F + nfit * F + 1);
  double* Mji = W + 3 * F * F;
  double* strip = Mji + F * F;
  double* grad = fit_frame_take_result(g, 3 * natom);

  for (int i = rank; i < natom; i += nproc) {
    // M is handed out like a density with a single set. The call stands before the skip of atom 0
    // so that this strip is exchanged as well.
    fit_frame_row_strips(M, strip, first, natom, nfit, 1, i);
    const shell_set_rec* si = fit->sets[i];
    const int f1 = first[i + 1], ni = si->nf;
    if (ni == 0 || i == 0) continue;
    atom_lists_coulomb_gradient(t.col, t.col_counts, si, fit->coords + 3 * i);
    for (int j = 0; j < i; ++j) {
      const int nj = fit->sets[j]->nf;
      if (nj == 0) continue;
      const i64 size = static_cast<i64>(nj) * ni;
      // Mji gets the same nj x ni column-major layout as the derivative blocks, so the contraction
      // below is one plain dot product over all elements.
      mat_block_copy(strip, Mji, f1, ni, 1, first[j], 0, nj, ni, 1);
      derivative_blocks(W, fit, t, j, i, kind, parameter);
      for (int x = 0; x < 3; ++x) {
        // The factor 2 accounts for the block (i, j), which is not visited, and so requires a
        // symmetric M. A dot product of 0.5 adds 1 to atom j and takes 1 from atom i.
        const double v = 2.0 * vec_dot(W + x * size, Mji, size);
        grad[3 * j + x] += v;
        grad[3 * i + x] -= v;
      }
    }
    mem(t.col[0], 0, -1);
  }

  fit_frame_sum_result(grad, 3 * natom);
  mem(mark, 0, -1);
  timer_op(kTimerCoulombGradient, '+');
}

} // namespace talvero
