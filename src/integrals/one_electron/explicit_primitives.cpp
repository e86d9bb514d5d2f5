/*
 * Sums Gaussian integrals over primitive pairs and carries overlap and dipole blocks over to
 * atomic orbitals. explicit_pair and point_overlap take the same path: drop a pair by its
 * exponent, build one-dimensional x, y and z tables, combine them into spherical blocks, and add
 * those with the contraction coefficients. point_overlap_vec repeats the latter over the atoms,
 * while atomic_matrices starts from finished atom-pair blocks and only transforms them. The
 * exported functions just fix the operator or the derivative order. Scratch comes from the memory
 * stack and is given back at the end of the routine that took it.
 */
#include "integrals/one_electron/explicit_primitives.hpp"

#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/overlap_recurrence.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kPi32ExplicitPrimitives = 5.568327996831708; // pi^(3/2)
// 19 is 2 * 9 + 1, the components of one L = 9 shell. point_overlap writes the same 19 as a
// literal for its single shell, so a higher L limit has to change both places.
constexpr int kSphMaxExplicitPrimitives = 19 * 19;            // largest spherical pair block (L <= 9)

// Turns a threshold on exp(-u) into a limit on u, so a pair can be tested before exp is called;
// 1e-10 gives about 23.03. A threshold of 1 or more gives a limit of zero or below, which drops
// every pair with separated centres.
inline double cutoff(double threshold) { return threshold > 0.0 ? -std::log(threshold) : 50.0; }

const int* const* cart_lists_explicit_primitives() {
  const int* const* cart = nullptr;
  gint_cart_tables(&cart, nullptr, nullptr);
  return cart;
}

// Selects the component count, the table ranges and the writers in explicit_pair; moments ignores
// the derivative order b.
enum class Op { overlap, kinetic, moments };

// The explicit-shell routines: per primitive pair the x, y, z overlap
// tables (and kinetic tables), the spherical blocks of the operator and
// their weighted sum.
void explicit_pair(Op op, double* out, const double* R1, const double* R2, const double* exps1,
                   const double* exps2, const double* coefs1, double threshold,
                   const double* coefs2, int N1, int N2, int L1, int L2, int b) {
  // The writers below cover b = 0, 1 and 2 only, so b must stay in that range.
  const int ncomp = op == Op::moments ? 10 : (b + 1) * (b + 2) / 2;
  const int nsph = (2 * L1 + 1) * (2 * L2 + 1);
  // Zeroed first because the pairs are added one by one; if screening drops them all, the result
  // is exactly zero.
  vec_fill(out, static_cast<i64>(ncomp) * nsph, 0.0);
  const double cut = cutoff(threshold);
  const double sep[3] = {R1[0] - R2[0], R1[1] - R2[1], R1[2] - R2[2]};
  const double R2sq = sep[0] * sep[0] + sep[1] * sep[1] + sep[2] * sep[2];
  const int* const* cart = cart_lists_explicit_primitives();
  const int order = op == Op::moments ? 0 : b;
  const i64 tsize = static_cast<i64>(order + 1) * kOvlBlock;
  // One allocation holds the spherical blocks followed by three overlap and three kinetic tables.
  // sph is sized for the L = 9 bound, but its blocks lie nsph apart, which lets the final vec_axpy
  // treat them as one run.
  double* work = mem_take_doubles(static_cast<i64>(ncomp) * kSphMaxExplicitPrimitives + 6 * tsize);
  double* sph = work;
  double* ov[3] = {sph + ncomp * kSphMaxExplicitPrimitives, sph + ncomp * kSphMaxExplicitPrimitives + tsize,
                   sph + ncomp * kSphMaxExplicitPrimitives + 2 * tsize};
  double* kt[3] = {ov[2] + tsize, ov[2] + 2 * tsize, ov[2] + 3 * tsize};
  // Highest table powers of the two functions.
  const int ra = op == Op::overlap ? L1 : (op == Op::kinetic ? L1 + 1 : L1 + 2);
  // The gradient product needs one more power on each side, and second moments about R1 need two
  // more on shell 1. For L1 = 1 and L2 = 2, (ra, rb) is (1, 2) for overlap, (2, 3) for kinetic and
  // (3, 2) for moments.
  const int rb = op == Op::kinetic ? L2 + 1 : L2;
  for (int k = 0; k < N2; ++k) {
    const double a2 = exps2[k];
    for (int l = 0; l < N1; ++l) {
      const double a1 = exps1[l];
      // Total exponent and the exponent of the Gaussian product: a1 = a2 = 1 with R2sq = 2 gives p
      // = 2 and u = 1. p must be positive for the division and the square root below.
      const double p = a1 + a2, u = a1 * a2 * R2sq / p;
      if (u > cut) continue;
      // The [0] entries seed the tables and are set again for each pair before the table calls.
      // The whole prefactor (pi/p)^(3/2) exp(-u) sits in z, so a product of x, y and z factors
      // carries it once; p = 2 and u = 1 give about 0.724.
      ov[0][0] = 1.0;
      ov[1][0] = 1.0;
      ov[2][0] = kPi32ExplicitPrimitives * std::exp(-u) / (p * std::sqrt(p));
      for (int q = 0; q < 3; ++q) {
        int1e_overlap_1d_table(ov[q], ra, rb, order, a1, a2, sep[q]);
        // Takes the overlap table of the same direction as input, so it has to follow that call.
        if (op == Op::kinetic) int1e_kinetic_1d_table(kt[q], ov[q], 0, L1, L2, b, a1, a2);
      }
      if (op == Op::moments) {
        int1e_out_moments2(sph, ov[0], ov[1], ov[2], cart, L1, L2);
      } else if (op == Op::overlap) {
        if (b == 0) int1e_out_overlap(sph, ov[0], ov[1], ov[2], cart, L1, L2);
        if (b == 1) int1e_out_overlap_d1(sph, ov[0], ov[1], ov[2], cart, L1, L2);
        if (b == 2) int1e_out_overlap_d2(sph, ov[0], ov[1], ov[2], cart, L1, L2);
      } else {
        if (b == 0) int1e_out_kinetic(sph, ov[0], ov[1], ov[2], kt[0], kt[1], kt[2], cart, L1, L2);
        if (b == 1)
          int1e_out_kinetic_d1(sph, ov[0], ov[1], ov[2], kt[0], kt[1], kt[2], cart, L1, L2);
        if (b == 2)
          int1e_out_kinetic_d2(sph, ov[0], ov[1], ov[2], kt[0], kt[1], kt[2], cart, L1, L2);
      }
      vec_axpy(out, sph, static_cast<i64>(ncomp) * nsph, coefs1[l] * coefs2[k]);
    }
  }
  mem(work, 0, -1);
}

// The point-Gaussian overlaps of one shell set: ncomp = 1, 3 or 6
// components (order 0, 1, 2).
void point_overlap(double* out, const double* Q, const double* A, const double* gamma,
                   const double* d, const shell_set_rec* set, double threshold, int Ng, int order) {
  const int ncomp = (order + 1) * (order + 2) / 2;
  const int nf = set->nf;
  vec_fill(out, static_cast<i64>(ncomp) * nf, 0.0);
  // An empty set leaves after the zero fill and before scratch is taken, so there is nothing to
  // release.
  if (set->lmax < 0) return;
  const double cut = cutoff(threshold);
  // Q minus A, with the point Gaussian as first function in the table call, makes the derivatives
  // those with respect to Q and not to the atom.
  const double sep[3] = {Q[0] - A[0], Q[1] - A[1], Q[2] - A[2]};
  const double R2 = sep[0] * sep[0] + sep[1] * sep[1] + sep[2] * sep[2];
  const int* const* cart = cart_lists_explicit_primitives();
  const i64 tsize = static_cast<i64>(order + 1) * kOvlBlock;
  double* work = mem_take_doubles(ncomp * 19 + 3 * tsize);
  double* sph = work;
  double* ov[3] = {work + ncomp * 19, work + ncomp * 19 + tsize, work + ncomp * 19 + 2 * tsize};
  for (int e = 0; e < set->ne; ++e) {
    if (set->exp_nshell[e] <= 0) continue;
    const double alpha = set->exponent[e];
    // The tables reach the highest L that uses this exponent, so one build per primitive pair
    // serves every L from lmin to lmax.
    const int lmin = set->exp_lmin[e], lmax = set->exp_lmax[e];
    for (int g = 0; g < Ng; ++g) {
      const double p = alpha + gamma[g], u = alpha * gamma[g] * R2 / p;
      if (u > cut) continue;
      ov[0][0] = 1.0;
      ov[1][0] = 1.0;
      ov[2][0] = kPi32ExplicitPrimitives * std::exp(-u) / (p * std::sqrt(p));
      for (int q = 0; q < 3; ++q)
        int1e_overlap_1d_table(ov[q], 0, lmax, order, gamma[g], alpha, sep[q]);
      for (int L = lmin; L <= lmax; ++L) {
        if (order == 0) int1e_out_overlap(sph, ov[0], ov[1], ov[2], cart, 0, L);
        if (order == 1) int1e_out_overlap_d1(sph, ov[0], ov[1], ov[2], cart, 0, L);
        if (order == 2) int1e_out_overlap_d2(sph, ov[0], ov[1], ov[2], cart, 0, L);
        const int w = 2 * L + 1;
        // Shells of one L are numbered consecutively and share the block in sph; only their
        // coefficients differ.
        for (int s = set->l_first[L]; s < set->l_first[L] + set->l_count[L]; ++s) {
          const double c = set->c1[static_cast<i64>(e) * set->ns + s];
          if (c == 0.0) continue;
          // Component k starts at k * w in sph but at k * nf in out. For L = 2 and order 1 the
          // pieces at sph + 0, 5 and 10 go to offsets 0, nf and 2 nf from the shell's first
          // function.
          for (int k = 0; k < ncomp; ++k)
            vec_axpy(out + static_cast<i64>(k) * nf + set->shell_first[s], sph + k * w, w,
                     c * d[g]);
        }
      }
    }
  }
  mem(work, 0, -1);
}

// Computes each atom in a local nf x ncomp array, then copies it to the rows of out from
// atom_first on, since the column length changes from nf to n. Ng and threshold stand in the
// opposite order from point_overlap, and swapped arguments would still compile.
void point_overlap_vec(double* out, const basis_rec* basis, const double* Q, const double* gamma,
                       const double* d, int Ng, double threshold, int order) {
  const int ncomp = (order + 1) * (order + 2) / 2;
  const int n = basis->nf;
  double* work = mem_take_doubles(static_cast<i64>(ncomp) * std::max(basis->nf_max, 1));
  for (int i = 0; i < basis->natom; ++i) {
    const shell_set_rec* set = basis->sets[i];
    const int nf = set->nf, first = basis->atom_first[i];
    if (nf == 0) continue;
    point_overlap(work, Q, basis->coords + 3 * i, gamma, d, set, threshold, Ng, order);
    if (order == 0)
      vec_copy(out + first, work, nf);
    else
      mat_block_copy(out, work, n, ncomp, 1, first, 0, nf, ncomp, 0);
  }
  mem(work, 0, -1);
}

// The atomic-orbital form of one or four overlap-type blocks (overlap, or
// overlap and the moments about atom j, shifted to the origin).
void atomic_matrices(const basis_rec* basis, double* out, double threshold, bool dipole) {
  // Kept outside the master test so that every process makes both timer calls; out is filled on
  // the master alone.
  timer_op("One-Electron Integrals", '-');
  if (run_state.master) {
    const int m = basis->nf_active;
    const i64 Um = static_cast<i64>(m) * (m + 1) / 2;
    const int nfmax = std::max(basis->nf_max, 1);
    const i64 sq = static_cast<i64>(nfmax) * nfmax;
    const int nblk = dipole ? 4 : 1;
    // The operator blocks are followed by X and Y, each sized for the largest atom so that the
    // space serves every pair.
    double* blocks = mem_take_doubles((nblk + 2) * sq);
    double* X = blocks + nblk * sq;
    double* Y = X + sq;
    const int* ao = basis->atom_active;
    for (int i = 0; i < basis->natom; ++i)
      for (int j = 0; j <= i; ++j) {
        const shell_set_rec* si = basis->sets[i];
        const shell_set_rec* sj = basis->sets[j];
        const int nfi = si->nf, nfj = sj->nf, ni = si->nf_active, nj = sj->nf_active;
        if (ni == 0 || nj == 0) continue;
        const double* Ri = basis->coords + 3 * i;
        const double* Rj = basis->coords + 3 * j;
        if (dipole) {
          // Atom j goes first, so its functions run fastest and each block is nf_j x nf_i, as the
          // products below expect.
          int1e_dipole_block(blocks, sj, si, Rj, Ri, threshold);
          const i64 nb = static_cast<i64>(nfi) * nfj;
          // Uses <x> = <x - Rjx> + Rjx S: a moment of 0.1 about atom j with S = 0.5 and Rjx = 2
          // becomes 1.1. Block 0 must still hold the untransformed overlap here.
          for (int c = 0; c < 3; ++c) vec_axpy(blocks + (1 + c) * nb, blocks, nb, Rj[c]);
        } else {
          int1e_overlap_block(blocks, sj, si, Rj, Ri, threshold);
        }
        // For the dipole, block 0 has served its purpose in the shift and is not written out, so
        // matrix c lands in packed slot c - 1. With m = 3 each slot has 6 values and the y matrix
        // starts at out + 6.
        for (int c = dipole ? 1 : 0; c < nblk; ++c) {
          const double* M = blocks + c * static_cast<i64>(nfi) * nfj;
          // X = M_ji U_i (nf_j x nAO_i), Y = U_j^T X (nAO_j x nAO_i).
          mat_mult_blocked(M, si->work, X, nfj, nfi, ni, 1.0, 0.0, 1, 1, 1);
          mat_mult_blocked(sj->work, X, Y, nj, nfj, ni, 1.0, 0.0, -1, 1, 1);
          double* dest = out + (dipole ? (c - 1) * Um : 0);
          mat_block_copy(dest, Y, m, m, 0, ao[j], ao[i], nj, ni, 0);
        }
      }
    mem(blocks, 0, -1);
  }
  timer_op("One-Electron Integrals", '+');
}

} // namespace

void int1e_overlap_lderiv(double* out, const double* R1, const double* R2, const double* exps1,
                          const double* exps2, const double* coefs1, double threshold,
                          const double* coefs2, int N1, int N2, int L1, int L2, int b) {
  explicit_pair(Op::overlap, out, R1, R2, exps1, exps2, coefs1, threshold, coefs2, N1, N2, L1, L2,
                b);
}

void int1e_kinetic_lderiv(double* out, const double* R1, const double* R2, const double* exps1,
                          const double* exps2, const double* coefs1, double threshold,
                          const double* coefs2, int N1, int N2, int L1, int L2, int b) {
  explicit_pair(Op::kinetic, out, R1, R2, exps1, exps2, coefs1, threshold, coefs2, N1, N2, L1, L2,
                b);
}

// The final 0 only fills the parameter b; the ten moment blocks have no derivative form here.
void int1e_pair_block_screened(double* out, const double* R1, const double* R2, const double* exps1,
                               const double* exps2, const double* coefs1, double threshold,
                               const double* coefs2, int N1, int N2, int L1, int L2) {
  explicit_pair(Op::moments, out, R1, R2, exps1, exps2, coefs1, threshold, coefs2, N1, N2, L1, L2,
                0);
}

void int1e_point_overlap(double* out, const double* Q, const double* A, const double* gamma,
                         const double* d, const shell_set_rec* set, double threshold, int Ng) {
  point_overlap(out, Q, A, gamma, d, set, threshold, Ng, 0);
}

void int1e_point_overlap_d1(double* out, const double* Q, const double* A, const double* gamma,
                            const double* d, const shell_set_rec* set, double threshold, int Ng) {
  point_overlap(out, Q, A, gamma, d, set, threshold, Ng, 1);
}

void int1e_point_overlap_d2(double* out, const double* Q, const double* A, const double* gamma,
                            const double* d, const shell_set_rec* set, double threshold, int Ng) {
  point_overlap(out, Q, A, gamma, d, set, threshold, Ng, 2);
}

void int1e_point_overlap_vec(double* out, const basis_rec* basis, const double* Q,
                             const double* gamma, const double* d, int Ng, double threshold) {
  point_overlap_vec(out, basis, Q, gamma, d, Ng, threshold, 0);
}

void int1e_point_overlap_vec_d1(double* out, const basis_rec* basis, const double* Q,
                                const double* gamma, const double* d, int Ng, double threshold) {
  point_overlap_vec(out, basis, Q, gamma, d, Ng, threshold, 1);
}

void int1e_point_overlap_vec_d2(double* out, const basis_rec* basis, const double* Q,
                                const double* gamma, const double* d, int Ng, double threshold) {
  point_overlap_vec(out, basis, Q, gamma, d, Ng, threshold, 2);
}

void int1e_overlap_atomic(const basis_rec* basis, double* out, double threshold) {
  atomic_matrices(basis, out, threshold, false);
}

void int1e_dipole_atomic(const basis_rec* basis, double* out, double threshold) {
  atomic_matrices(basis, out, threshold, true);
}

} // namespace talvero
