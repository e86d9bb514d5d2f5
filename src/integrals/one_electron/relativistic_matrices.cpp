// Scalar-relativistic four-block kernels and the overlap, kinetic-operator
// and dipole builders over them. One set of one-dimensional tables per
// primitive pair serves every (La, Lb) and shell pair, and one overlap-type
// and one kinetic-type spherical block per (La, Lb) serve all four outputs.
#include "integrals/one_electron/relativistic_matrices.hpp"

#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/overlap_recurrence.hpp"
#include "integrals/one_electron/relativistic_kernel.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Computes the four blocks of a pair of shell sets from one-dimensional tables and assembles them
// into overlap, kinetic, first-moment and second-moment matrices. int1e_rel_block_kernel loops
// over primitive pairs, builds the overlap tables and from them the kinetic tables, lets
// output_pair turn these into spherical blocks, and adds the blocks with the coefficient products
// of c1 and c2. The matrix builders for one basis go through pair_loop, which hands the blocks of
// atoms j <= i to a callback that scales, shifts and stores them. That callback may overwrite the
// blocks, because the kernel clears them for the next pair.
constexpr int kBlockRelativisticMatrices = 529;
// A spherical block has (2 l1 + 1)(2 l2 + 1) values, so this room is enough as long as both
// degrees are at most 9.
constexpr int kSphMaxRelativisticMatrices = 19 * 19;
constexpr double kPi32RelativisticMatrices = 5.568327996831708; // pi^(3/2)
constexpr const char* kTimerRelativisticMatrices = "One-Electron Integrals";

struct KindInfoRelativisticMatrices {
  // raise_a and raise_b tell how far the overlap tables go beyond l1max and l2max. raise_a is one
  // more than the moment order, so moment2 with l1max = 2 needs degree 5 on the first centre.
  // order is the derivative order, and moments asks for the tables t1.
  int ncomp, raise_a, raise_b, order;
  bool moments;
};

constexpr KindInfoRelativisticMatrices info_relativistic_matrices(rel_kind k) {
  switch (k) {
  case rel_kind::value: return {1, 1, 1, 0, false};
  case rel_kind::moment: return {4, 2, 1, 0, true};
  case rel_kind::deriv: return {3, 1, 1, 1, false};
  case rel_kind::moment_deriv: return {16, 2, 1, 1, true};
  case rel_kind::second: return {6, 1, 1, 2, false};
  case rel_kind::moment2: return {10, 3, 1, 0, true};
  }
  // All six kinds return inside the switch; this gives the function a result for a value outside
  // the enumeration.
  return {1, 1, 1, 0, false};
}

template <class T>
T* take_relativistic_matrices(i64 n) {
  return static_cast<T*>(mem(nullptr, n * static_cast<i64>(sizeof(T)), 1));
}

// Overlap-type and kinetic-type spherical blocks of one (La, Lb).
void output_pair(rel_kind kind, double* so, double* sk, double* const ov[3], double* const t0[3],
                 double* const t1[3], double* const t2[3], const int* const* cart, int La,
                 int Lb) {
  // Both calls of a case must deliver the same ncomp components in the same order, since the
  // kernel walks through so and sk with one index. t1 is passed on only for kinds with moments and
  // t2 only for moment2, the kinds for which these tables are built.
  switch (kind) {
  case rel_kind::value:
    int1e_out_overlap(so, ov[0], ov[1], ov[2], cart, La, Lb);
    int1e_out_kinetic(sk, ov[0], ov[1], ov[2], t0[0], t0[1], t0[2], cart, La, Lb);
    break;
  case rel_kind::moment:
    int1e_out_moments1(so, ov[0], ov[1], ov[2], cart, La, Lb);
    int1e_out_kinetic_moments1(sk, ov[0], ov[1], ov[2], t0[0], t0[1], t0[2], t1[0], t1[1], t1[2],
                               cart, La, Lb);
    break;
  case rel_kind::deriv:
    int1e_out_overlap_d1(so, ov[0], ov[1], ov[2], cart, La, Lb);
    int1e_out_kinetic_d1(sk, ov[0], ov[1], ov[2], t0[0], t0[1], t0[2], cart, La, Lb);
    break;
  case rel_kind::moment_deriv:
    int1e_out_moments1_d1(so, ov[0], ov[1], ov[2], cart, La, Lb);
    int1e_out_kinetic_moments1_d1(sk, ov[0], ov[1], ov[2], t0[0], t0[1], t0[2], t1[0], t1[1],
                                  t1[2], cart, La, Lb);
    break;
  case rel_kind::second:
    int1e_out_overlap_d2(so, ov[0], ov[1], ov[2], cart, La, Lb);
    int1e_out_kinetic_d2(sk, ov[0], ov[1], ov[2], t0[0], t0[1], t0[2], cart, La, Lb);
    break;
  case rel_kind::moment2:
    int1e_out_moments2(so, ov[0], ov[1], ov[2], cart, La, Lb);
    int1e_out_kinetic_moments2(sk, ov, t0, t1, t2, cart, La, Lb);
    break;
  }
}

inline const double* pos_relativistic_matrices(const basis_rec* basis, int atom) { return basis->coords + 3 * atom; }

} // namespace

void int1e_rel_block_kernel(rel_kind kind, double* B1, double* B2, double* B3, double* B4,
                            const shell_set_rec* P, const shell_set_rec* Q, double threshold,
                            const double* R1, const double* R2) {
  const KindInfoRelativisticMatrices ki = info_relativistic_matrices(kind);
  const int nf1 = P->nf, nf2 = Q->nf;
  const i64 n12 = static_cast<i64>(nf1) * nf2;
  // Each of the four outputs needs room for ncomp nf1 nf2 doubles, for instance 16 nf1 nf2 for
  // moment_deriv.
  const std::size_t bytes = static_cast<std::size_t>(ki.ncomp * n12) * sizeof(double);
  std::memset(B1, 0, bytes);
  std::memset(B2, 0, bytes);
  std::memset(B3, 0, bytes);
  std::memset(B4, 0, bytes);
  // The outputs are already zero at this point, so an empty set gives valid zero blocks. Nothing
  // has been taken from the memory stack yet, so there is nothing to release.
  if (P->ne <= 0 || Q->ne <= 0 || n12 == 0) return;
  const double X[3] = {R1[0] - R2[0], R1[1] - R2[1], R1[2] - R2[2]};
  const double R2sq = X[0] * X[0] + X[1] * X[1] + X[2] * X[2];
  // A primitive pair is dropped when exp(-u) falls below threshold: 1e-10 gives umax = 23.03, so a
  // = b = 1 at a squared distance of 50 has u = 25 and is skipped, while 40 gives u = 20 and
  // stays. A threshold of zero or less falls back to 50.
  const double umax = threshold > 0.0 ? -std::log(threshold) : 50.0;

  const int* const* cart = nullptr;
  gint_cart_tables(&cart, nullptr, nullptr);

  // Each table has one layer for the values and one more for each derivative order.
  const int osize = (ki.order + 1) * kBlockRelativisticMatrices;
  const int ksize = osize;
  const bool second = kind == rel_kind::moment2;
  // One allocation holds both spherical blocks, three overlap tables and three, six or nine
  // kinetic tables. For kind value this is 2 * 361 + 3 * 529 + 3 * 529 = 3896 doubles.
  double* so = take_relativistic_matrices<double>(2 * static_cast<i64>(ki.ncomp) * kSphMaxRelativisticMatrices + 3 * osize +
                            (second ? 9 : ki.moments ? 6 : 3) * static_cast<i64>(ksize));
  double* sk = so + ki.ncomp * kSphMaxRelativisticMatrices;
  double* tables = sk + ki.ncomp * kSphMaxRelativisticMatrices;
  double* ov[3];
  double* t0[3];
  double* t1[3];
  double* t2[3];
  for (int q = 0; q < 3; ++q) {
    ov[q] = tables + q * osize;
    t0[q] = tables + 3 * osize + q * ksize;
    // These addresses are set for every kind, but the allocation covers t1 only for kinds with
    // moments and t2 only for moment2, so other kinds must not use them.
    t1[q] = t0[q] + 3 * ksize;
    t2[q] = t1[q] + 3 * ksize;
  }

  for (int eb = 0; eb < Q->ne; ++eb) {
    // An exponent that no shell uses has no degree range to loop over.
    if (Q->exp_nshell[eb] <= 0) continue;
    const double b = Q->exponent[eb];
    const int l2min = Q->exp_lmin[eb], l2max = Q->exp_lmax[eb];
    for (int ea = 0; ea < P->ne; ++ea) {
      if (P->exp_nshell[ea] <= 0) continue;
      const double a = P->exponent[ea];
      const double p = a + b, u = a * b * R2sq / p;
      if (u > umax) continue;
      const int l1min = P->exp_lmin[ea], l1max = P->exp_lmax[ea];
      ov[0][0] = 1.0;
      ov[1][0] = 1.0;
      // The whole prefactor (pi/p)^(3/2) exp(-u) goes into the z table, while x and y start at 1,
      // so that a product of the three directions contains it exactly once. For a = b = 1 on the
      // same centre it is 5.5683 / 2.8284 = 1.9687.
      ov[2][0] = kPi32RelativisticMatrices * std::exp(-u) / (p * std::sqrt(p));
      for (int q = 0; q < 3; ++q) {
        // The overlap table comes first because the kinetic tables are built from it. Its extra
        // degrees come from raise_a and raise_b, so these have to grow with any new use of higher
        // moments.
        int1e_overlap_1d_table(ov[q], l1max + ki.raise_a, l2max + ki.raise_b, ki.order, a, b,
                               X[q]);
        int1e_kinetic_1d_table(t0[q], ov[q], 0, l1max, l2max, ki.order, a, b);
        if (ki.moments) int1e_kinetic_1d_table(t1[q], ov[q], 1, l1max, l2max, ki.order, a, b);
        if (second) int1e_kinetic_1d_table(t2[q], ov[q], 2, l1max, l2max, 0, a, b);
      }
      for (int l2 = l2min; l2 <= l2max; ++l2) {
        for (int l1 = l1min; l1 <= l1max; ++l1) {
          // The spherical blocks depend on the exponents and degrees but not on the coefficients,
          // so they are formed once here and reused for all shells of these two degrees.
          output_pair(kind, so, sk, ov, t0, t1, t2, cart, l1, l2);
          const int s1 = 2 * l1 + 1, s2 = 2 * l2 + 1, nsph = s1 * s2;
          // Shells of one degree are contiguous in a set, so a first index and a count describe
          // them.
          const int t0s = Q->l_first[l2], t1s = t0s + Q->l_count[l2];
          const int s0s = P->l_first[l1], s1s = s0s + P->l_count[l1];
          for (int t = t0s; t < t1s; ++t) {
            const double bL = Q->c1[static_cast<i64>(eb) * Q->ns + t];
            const double bS = Q->c2[static_cast<i64>(eb) * Q->ns + t];
            // Both coefficients must vanish before the shell can be skipped, since a shell with c1
            // = 0 still contributes through c2. The same holds for the test on the first set.
            if (bL == 0.0 && bS == 0.0) continue;
            const int ft = Q->shell_first[t];
            for (int s = s0s; s < s1s; ++s) {
              const double aL = P->c1[static_cast<i64>(ea) * P->ns + s];
              const double aS = P->c2[static_cast<i64>(ea) * P->ns + s];
              if (aL == 0.0 && aS == 0.0) continue;
              const int fs = P->shell_first[s];
              // Components are nsph apart in the spherical blocks and n12 apart in the outputs.
              // The room reserved per component in so and sk is larger than nsph, but the values
              // are read without gaps.
              for (int k = 0; k < ki.ncomp; ++k) {
                const i64 o = k * n12;
                const double* bo = so + k * nsph;
                const double* bk = sk + k * nsph;
                // B1 alone uses the overlap-type block, with c1 on both sides. The other three
                // share the kinetic-type block and differ in their coefficients: c2 c1 for B2, c1
                // c2 for B3 and c2 c2 for B4, the first set named first.
                int1e_block_accumulate(B1 + o, bo, nf1, fs, ft, s1, aL * bL, s2);
                int1e_block_accumulate(B2 + o, bk, nf1, fs, ft, s1, aS * bL, s2);
                int1e_block_accumulate(B3 + o, bk, nf1, fs, ft, s1, aL * bS, s2);
                int1e_block_accumulate(B4 + o, bk, nf1, fs, ft, s1, aS * bS, s2);
              }
            }
          }
        }
      }
    }
  }
  mem(so, 0, -1);
}

void int1e_rel_four_block_kernel(double* B1, double* B2, double* B3, double* B4,
                                 const shell_set_rec* P, const shell_set_rec* Q, double threshold,
                                 const double* R1, const double* R2) {
  int1e_rel_block_kernel(rel_kind::value, B1, B2, B3, B4, P, Q, threshold, R1, R2);
}

void int1e_rel_moment_block_kernel(double* B1, double* B2, double* B3, double* B4,
                                   const shell_set_rec* P, const shell_set_rec* Q,
                                   double threshold, const double* R1, const double* R2) {
  int1e_rel_block_kernel(rel_kind::moment, B1, B2, B3, B4, P, Q, threshold, R1, R2);
}

void int1e_rel_deriv_block_kernel(double* B1, double* B2, double* B3, double* B4,
                                  const shell_set_rec* P, const shell_set_rec* Q, double threshold,
                                  const double* R1, const double* R2) {
  int1e_rel_block_kernel(rel_kind::deriv, B1, B2, B3, B4, P, Q, threshold, R1, R2);
}

void int1e_rel_moment_deriv_block_kernel(double* B1, double* B2, double* B3, double* B4,
                                         const shell_set_rec* P, const shell_set_rec* Q,
                                         double threshold, const double* R1, const double* R2) {
  int1e_rel_block_kernel(rel_kind::moment_deriv, B1, B2, B3, B4, P, Q, threshold, R1, R2);
}

// The argument order differs from the wrappers above: the positions come first and threshold
// stands between B2 and B3. The call puts them back into the order of the kernel. Each output
// needs six components.
void int1e_rel_second_deriv_block_kernel(const double* R1, const double* R2,
                                         const shell_set_rec* P, const shell_set_rec* Q,
                                         double* B1, double* B2, double threshold, double* B3,
                                         double* B4) {
  int1e_rel_block_kernel(rel_kind::second, B1, B2, B3, B4, P, Q, threshold, R1, R2);
}

namespace {

// Runs combine(B1, B2, B3, B4, i, j) over the atom pairs j <= i on the
// master, inside the builders' timer.
template <class Combine>
void pair_loop(rel_kind kind, const basis_rec* basis, double threshold, Combine&& combine) {
  timer_op(kTimerRelativisticMatrices, '-');
  if (run_state.master) {
    const int N = basis->natom;
    const i64 nc = info_relativistic_matrices(kind).ncomp;
    // The work space fits the largest pair of atoms. For smaller pairs the components move
    // together to a stride of nj ni, which is the stride the callbacks must use.
    const i64 m2 = static_cast<i64>(basis->nf_max) * basis->nf_max;
    double* work = take_relativistic_matrices<double>(4 * nc * m2);
    double* B[4] = {work, work + nc * m2, work + 2 * nc * m2, work + 3 * nc * m2};
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j) {
        int1e_rel_block_kernel(kind, B[0], B[1], B[2], B[3], basis->sets[j], basis->sets[i],
                               threshold, pos_relativistic_matrices(basis, j), pos_relativistic_matrices(basis, i));
        combine(B, i, j);
      }
    mem(work, 0, -1);
  }
  timer_op(kTimerRelativisticMatrices, '+');
}

void scale_relativistic_matrices(double* x, i64 n, double s) {
  for (i64 k = 0; k < n; ++k) x[k] *= s;
}

void add_relativistic_matrices(double* y, const double* x, i64 n) {
  for (i64 k = 0; k < n; ++k) y[k] += x[k];
}

} // namespace

void int1e_overlap_rel(double* out, const basis_rec* basis, int mode, double threshold) {
  const int n = basis->nf;
  const i64 U = static_cast<i64>(n) * (n + 1) / 2;
  pair_loop(rel_kind::value, basis, threshold, [&](double* const* B, int i, int j) {
    const int nj = basis->sets[j]->nf, ni = basis->sets[i]->nf;
    const i64 ne = static_cast<i64>(nj) * ni;
    const int rj = basis->atom_first[j], ci = basis->atom_first[i];
    // B4 enters the overlap with weight 1/2 in both modes, so the scaling comes before the branch.
    scale_relativistic_matrices(B[3], ne, 0.5);
    // Mode 1 writes one packed triangle of U values. Any other mode writes two, the B1 part at out
    // and the halved B4 part at out + U, so out must have 2U doubles.
    if (mode == 1) {
      add_relativistic_matrices(B[0], B[3], ne);
      mat_block_copy(out, B[0], n, n, 0, rj, ci, nj, ni, 0);
    } else {
      mat_block_copy(out, B[0], n, n, 0, rj, ci, nj, ni, 0);
      mat_block_copy(out + U, B[3], n, n, 0, rj, ci, nj, ni, 0);
    }
  });
}

void int1e_kinetic_rel(double* out, const basis_rec* basis, int mode, double threshold) {
  const int n = basis->nf;
  const double c = basis->c137;
  pair_loop(rel_kind::value, basis, threshold, [&](double* const* B, int i, int j) {
    const int nj = basis->sets[j]->nf, ni = basis->sets[i]->nf;
    const i64 ne = static_cast<i64>(nj) * ni;
    const int rj = basis->atom_first[j], ci = basis->atom_first[i];
    scale_relativistic_matrices(B[1], ne, c);
    scale_relativistic_matrices(B[2], ne, c);
    // B4 is used only in mode 1, where the sum is c (B2 + B3) - c^2 B4. For c = 100 the weights
    // are 100, 100 and -10000.
    scale_relativistic_matrices(B[3], ne, -c * c);
    if (mode == 1) {
      // B1 arrives holding the overlap, which is no part of this operator. It is cleared to serve
      // as the accumulator; otherwise the overlap would be added to the result.
      for (i64 k = 0; k < ne; ++k) B[0][k] = 0.0;
      add_relativistic_matrices(B[0], B[1], ne);
      add_relativistic_matrices(B[0], B[2], ne);
      add_relativistic_matrices(B[0], B[3], ne);
      mat_block_copy(out, B[0], n, n, 0, rj, ci, nj, ni, 0);
    } else {
      // The two blocks are kept apart here: both go into the same n x n matrix, but under the
      // different storage codes -1 and 1, so out is not a packed triangle in this mode.
      mat_block_copy(out, B[1], n, n, -1, rj, ci, nj, ni, 0);
      mat_block_copy(out, B[2], n, n, 1, rj, ci, nj, ni, 0);
    }
  });
}

void int1e_moments_rel(double* out, const basis_rec* basis, int mode, double threshold) {
  const int n = basis->nf;
  const i64 U = static_cast<i64>(n) * (n + 1) / 2;
  pair_loop(rel_kind::moment, basis, threshold, [&](double* const* B, int i, int j) {
    const int nj = basis->sets[j]->nf, ni = basis->sets[i]->nf;
    const i64 ne = static_cast<i64>(nj) * ni;
    const int rj = basis->atom_first[j], ci = basis->atom_first[i];
    const double* Rj = pos_relativistic_matrices(basis, j);
    // All four components are scaled, including the overlap in component 0, because the shift
    // below multiplies that component by R_j.
    scale_relativistic_matrices(B[3], 4 * ne, 0.5);
    for (int k = 0; k < 3; ++k)
      for (i64 e = 0; e < ne; ++e) {
        // The kernel gives moments about R_j, and adding R_j[k] times the overlap moves them to
        // the origin: a moment of 0.1 with overlap 0.5 and R_j[k] = 2 becomes 1.1. Component 0 is
        // only read, so the three axes do not disturb one another.
        B[0][(k + 1) * ne + e] += Rj[k] * B[0][e];
        B[3][(k + 1) * ne + e] += Rj[k] * B[3][e];
      }
    if (mode == 1) add_relativistic_matrices(B[0], B[3], 4 * ne);
    for (int k = 0; k < 3; ++k) {
      // Component 0 is not stored. out holds three triangles in mode 1 and six otherwise, the B4
      // part starting at 3U.
      mat_block_copy(out + k * U, B[0] + (k + 1) * ne, n, n, 0, rj, ci, nj, ni, 0);
      if (mode != 1)
        mat_block_copy(out + (3 + k) * U, B[3] + (k + 1) * ne, n, n, 0, rj, ci, nj, ni, 0);
    }
  });
}

void int1e_second_moments_rel(double* out, const basis_rec* basis, int mode, double threshold) {
  const int n = basis->nf;
  const i64 U = static_cast<i64>(n) * (n + 1) / 2;
  // Quadratic components about the origin from those about R_j: (xx, yy,
  // zz, xy, xz, yz) = components 4 ... 9, the axes of each pair below.
  static constexpr int kFirst[6] = {0, 1, 2, 0, 0, 1}, kSecond[6] = {0, 1, 2, 1, 2, 2};
  pair_loop(rel_kind::moment2, basis, threshold, [&](double* const* B, int i, int j) {
    const int nj = basis->sets[j]->nf, ni = basis->sets[i]->nf;
    const i64 ne = static_cast<i64>(nj) * ni;
    const int rj = basis->atom_first[j], ci = basis->atom_first[i];
    const double* Rj = pos_relativistic_matrices(basis, j);
    scale_relativistic_matrices(B[3], 10 * ne, 0.5);
    // Both parts are shifted separately, so their sum in mode 1 and their separate matrices in the
    // other mode refer to the same origin.
    for (double* b : {B[0], B[3]})
      for (int k = 0; k < 6; ++k) {
        const int u = kFirst[k], v = kSecond[k];
        double* q = b + (4 + k) * ne;
        const double* mu = b + (1 + u) * ne;
        const double* mv = b + (1 + v) * ne;
        // This expands (x_u + R_u)(x_v + R_v) and needs the first moments still about R_j, so
        // components 1 to 3 must not be shifted beforehand. For u = v the two linear terms are
        // equal: q = 0.3, moment 0.5, overlap 1 and R = 2 give 0.3 + 1 + 1 + 4 = 6.3.
        for (i64 e = 0; e < ne; ++e) q[e] += Rj[v] * mu[e] + Rj[u] * mv[e] + Rj[u] * Rj[v] * b[e];
      }
    if (mode == 1) add_relativistic_matrices(B[0], B[3], 10 * ne);
    // Only the quadratic components are stored, as six triangles in mode 1 and twelve otherwise,
    // the B4 part starting at 6U.
    for (int k = 0; k < 6; ++k) {
      mat_block_copy(out + k * U, B[0] + (4 + k) * ne, n, n, 0, rj, ci, nj, ni, 0);
      if (mode != 1)
        mat_block_copy(out + (6 + k) * U, B[3] + (4 + k) * ne, n, n, 0, rj, ci, nj, ni, 0);
    }
  });
}

void int1e_overlap_rel_mixed(const basis_rec* rows, const basis_rec* cols, double* out, int mode,
                             double threshold) {
  timer_op(kTimerRelativisticMatrices, '-');
  if (run_state.master) {
    const int nr = rows->nf, ncol = cols->nf;
    // The two bases may have different largest blocks, so the work space is their product and not
    // a square.
    const i64 m2 = static_cast<i64>(rows->nf_max) * cols->nf_max;
    double* work = take_relativistic_matrices<double>(4 * m2);
    double* B[4] = {work, work + m2, work + 2 * m2, work + 3 * m2};
    // With different bases for rows and columns there is no symmetry to use, so the loops visit
    // every combination of a row atom and a column atom and do not stop at j = i.
    for (int i = 0; i < cols->natom; ++i)
      for (int j = 0; j < rows->natom; ++j) {
        const int nj = rows->sets[j]->nf, ni = cols->sets[i]->nf;
        const i64 ne = static_cast<i64>(nj) * ni;
        int1e_rel_block_kernel(rel_kind::value, B[0], B[1], B[2], B[3], rows->sets[j],
                               cols->sets[i], threshold, pos_relativistic_matrices(cols, j), pos_relativistic_matrices(cols, i));
        scale_relativistic_matrices(B[3], ne, 0.5);
        const int r0 = rows->atom_first[j], c0 = cols->atom_first[i];
        if (mode == 1) {
          add_relativistic_matrices(B[0], B[3], ne);
          mat_block_copy(out, B[0], nr, ncol, 1, r0, c0, nj, ni, 0);
        } else {
          // The result is a full nr x ncol matrix, not a triangle. Outside mode 1 the halved B4
          // part follows as a second matrix nr ncol doubles further on.
          mat_block_copy(out, B[0], nr, ncol, 1, r0, c0, nj, ni, 0);
          mat_block_copy(out + static_cast<i64>(nr) * ncol, B[3], nr, ncol, 1, r0, c0, nj, ni,
                         0);
        }
      }
    mem(work, 0, -1);
  }
  timer_op(kTimerRelativisticMatrices, '+');
}

} // namespace talvero
