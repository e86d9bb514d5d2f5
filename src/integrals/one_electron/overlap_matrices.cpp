// Contracted overlap-type pair kernels and the matrix builders over a basis.
#include "integrals/one_electron/overlap_matrices.hpp"

#include "integrals/nuclear/hessian_accumulation.hpp"
#include "integrals/one_electron/overlap_recurrence.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

constexpr double kPi32OverlapMatrices = 5.568327996831708; // pi^(3/2)
constexpr int kSphBlock = 361;              // (2*9+1)^2
constexpr const char *kTimerIntegrals = "One-Electron Integrals";

// The stack counts in bytes, hence the factor 8. Releasing a block also releases what was taken
// after it, so the functions below free the first of several blocks and no others.
double *take_overlap_matrices(std::int64_t doubles) { return static_cast<double *>(mem(nullptr, doubles * 8, 1)); }

// True when some shell of angular momentum L uses exponent e.
bool uses_overlap_matrices(const shell_set_rec *s, int e, int L) {
  // Coefficients are stored by exponent, with ns shells per row, and a zero means that the shell
  // does not use the exponent. The test is needed because exp_lmin to exp_lmax is a range that can
  // have gaps: an exponent shared by s and d shells need not occur in a p shell.
  const int first = s->l_first[L], last = first + s->l_count[L];
  for (int k = first; k < last; ++k)
    if (s->c1[e * s->ns + k] != 0.0)
      return true;
  return false;
}

// The contraction loop shared by all overlap-type pair kernels. NB output
// blocks; tables filled to la + RAISE with derivative order ORDER; out_kernel
// (blocks, X, Y, Z, cart, LA, LB) forms the primitive spherical blocks.
template <int NB, int RAISE, int ORDER, typename OutKernel>
void pair_kernel_overlap_matrices(double *out, const shell_set_rec *A, const shell_set_rec *B, const double *RA,
                 const double *RB, double threshold, OutKernel &&out_kernel) {
  const int nA = A->nf, nB = B->nf;
  const std::int64_t nAB = static_cast<std::int64_t>(nA) * nB;
  // The contraction below adds to the output, so it must start at zero. This also makes the result
  // a zero block when every exponent pair is screened out.
  vec_fill(out, NB * nAB, 0.0);
  const double R[3] = {RA[0] - RB[0], RA[1] - RB[1], RA[2] - RB[2]};
  const double R2 = R[0] * R[0] + R[1] * R[1] + R[2] * R[2];
  // Without a positive threshold the cut is 50, so pairs with a factor below exp(-50), about
  // 2e-22, are still dropped.
  const double cut = threshold > 0.0 ? -std::log(threshold) : 50.0;
  // One table of kOvlBlock entries for the values and one more for each derivative order.
  constexpr int kTable = kOvlBlock * (ORDER + 1);
  // A single allocation holds the NB primitive blocks followed by the three tables, so one release
  // at the end covers them. kSphBlock limits the angular momentum on either side to 9.
  double *blocks = take_overlap_matrices(NB * kSphBlock + 3 * kTable);
  double *X = blocks + NB * kSphBlock;
  double *Y = X + kTable;
  double *Z = Y + kTable;
  const int *const *cart = nullptr;
  gint_cart_tables(&cart, nullptr, nullptr);

  for (int eb = 0; eb < B->ne; ++eb) {
    const double b = B->exponent[eb];
    const int lbmin = B->exp_lmin[eb], lbmax = B->exp_lmax[eb];
    for (int ea = 0; ea < A->ne; ++ea) {
      const double a = A->exponent[ea];
      const int lamin = A->exp_lmin[ea], lamax = A->exp_lmax[ea];
      const double p = a + b;
      // The exponent of the Gaussian product factor exp(-a b R2/(a + b)). It is zero for two
      // shells on the same centre, so such pairs pass the screen for thresholds up to 1.
      const double t = a * b * R2 / p;
      if (t > cut)
        continue;
      // The tables are seeded through their first element. The whole prefactor goes into Z, so
      // that a product of one X, one Y and one Z entry contains it exactly once. For a = b = 1 on
      // one centre, Z[0] = 5.568/2^(3/2), about 1.969.
      X[0] = 1.0;
      Y[0] = 1.0;
      Z[0] = kPi32OverlapMatrices * std::exp(-t) / (p * std::sqrt(p));
      // The A side is filled RAISE orders higher than the shells need, since the moment operators
      // are expressed through raised powers on A. The tables reach the largest angular momenta of
      // this exponent pair and serve every LA, LB combination below.
      int1e_overlap_1d_table(X, lamax + RAISE, lbmax, ORDER, a, b, R[0]);
      int1e_overlap_1d_table(Y, lamax + RAISE, lbmax, ORDER, a, b, R[1]);
      int1e_overlap_1d_table(Z, lamax + RAISE, lbmax, ORDER, a, b, R[2]);
      for (int LB = lbmin; LB <= lbmax; ++LB) {
        if (!uses_overlap_matrices(B, eb, LB))
          continue;
        const int nmb = 2 * LB + 1;
        for (int LA = lamin; LA <= lamax; ++LA) {
          if (!uses_overlap_matrices(A, ea, LA))
            continue;
          const int nma = 2 * LA + 1;
          const int nsph = nma * nmb;
          // The primitive block depends on the exponents and angular momenta but not on the
          // contraction, so it is formed once here and reused for the shell pairs that share them.
          out_kernel(blocks, X, Y, Z, cart, LA, LB);
          const int sb0 = B->l_first[LB], sb1 = sb0 + B->l_count[LB];
          const int sa0 = A->l_first[LA], sa1 = sa0 + A->l_count[LA];
          for (int sB = sb0; sB < sb1; ++sB) {
            const double cB = B->c1[eb * B->ns + sB];
            if (cB == 0.0)
              continue;
            for (int sA = sa0; sA < sa1; ++sA) {
              const double cA = A->c1[ea * A->ns + sA];
              if (cA == 0.0)
                continue;
              // Adds the primitive blocks, scaled by cA cB, at the position of the shell pair.
              // Primitive blocks are nsph apart and output blocks nAB apart: for an s-p pair nsph
              // is 3, and block k is read from 3 k.
              for (int k = 0; k < NB; ++k)
                int1e_block_accumulate(out + k * nAB, blocks + k * nsph, nA, A->shell_first[sA],
                                       B->shell_first[sB], nma, cA * cB, nmb);
            }
          }
        }
      }
    }
  }
  mem(blocks, 0, -1);
}

// Largest function count of one atom.
int atom_nf_max(const basis_rec *basis) {
  // Returns 0 for a basis without atoms or functions. The callers square this value to size a
  // block that fits any pair of atoms.
  int m = 0;
  for (int i = 0; i < basis->natom; ++i) {
    const int n = basis->atom_first[i + 1] - basis->atom_first[i];
    if (n > m)
      m = n;
  }
  return m;
}

const double *atom_pos(const basis_rec *basis, int i) { return basis->coords + 3 * i; }

} // namespace

void int1e_overlap_block(double *out, const shell_set_rec *A, const shell_set_rec *B,
                         const double *RA, const double *RB, double threshold) {
  pair_kernel_overlap_matrices<1, 0, 0>(out, A, B, RA, RB, threshold, int1e_out_overlap);
}

void int1e_dipole_block(double *out, const shell_set_rec *A, const shell_set_rec *B,
                        const double *RA, const double *RB, double threshold) {
  // Four blocks: the overlap, then x, y and z measured from centre A. A caller that wants moments
  // about the origin has to add R_A times the overlap, as int1e_dipole does.
  pair_kernel_overlap_matrices<4, 1, 0>(out, A, B, RA, RB, threshold, int1e_out_moments1);
}

void int1e_second_moment_block(double *out, const shell_set_rec *A, const shell_set_rec *B,
                               const double *RA, const double *RB, double threshold) {
  // Ten blocks: the overlap, three first moments and six second moments, in the order xx, yy, zz,
  // xy, xz, yz, with the moments measured from centre A. The lower blocks are needed to move the
  // second moments to the origin.
  pair_kernel_overlap_matrices<10, 2, 0>(out, A, B, RA, RB, threshold, int1e_out_moments2);
}

void int1e_angmom_block(double *out, const shell_set_rec *A, const shell_set_rec *B,
                        const double *RA, const double *RB, double threshold) {
  // The output routine needs both centres, which the shared loop does not pass on, so the lambda
  // captures them. This is also why int1e_angmom needs no shift afterwards.
  pair_kernel_overlap_matrices<3, 1, 0>(out, A, B, RA, RB, threshold,
                       [RA, RB](double *o, const double *X, const double *Y, const double *Z,
                                cart_lists cart, int LA,
                                int LB) { int1e_out_angmom(o, X, Y, Z, cart, LA, RA, RB, LB); });
}

namespace {

// The shared builder loop: for atoms i >= j, kernel(blocks, set j, set i,
// R_j, R_i), then finish(blocks, nA, nB, R_j) turns the NB kernel blocks
// into the NM blocks that are copied to the NM matrices with `code`.
template <int NB, int NM, typename Kernel, typename Finish>
void build_matrices(double *M, basis_rec *basis, double threshold, int code, Kernel &&kernel,
                    Finish &&finish) {
  // The timer runs on every process, while the integrals are computed on the master alone. M is
  // not touched elsewhere.
  timer_op(kTimerIntegrals, '-');
  if (run_state.master) {
    const int n = basis->nf;
    const std::int64_t U = static_cast<std::int64_t>(n) * (n + 1) / 2;
    const int mx = atom_nf_max(basis);
    double *blocks = take_overlap_matrices(static_cast<std::int64_t>(NB) * mx * mx);
    for (int i = 0; i < basis->natom; ++i)
      for (int j = 0; j <= i; ++j) {
        // Atom j, the one with the lower index, is passed first. Its functions are therefore the
        // fast index of each block, and the copy below names atom_first[j] before atom_first[i] to
        // match.
        const shell_set_rec *A = basis->sets[j];
        const shell_set_rec *B = basis->sets[i];
        const int nA = A->nf, nB = B->nf;
        if (nA == 0 || nB == 0)
          continue;
        kernel(blocks, A, B, atom_pos(basis, j), atom_pos(basis, i), threshold);
        // The finish step works in place and must leave its results in the first NM blocks,
        // because the copy loop reads from the start of the list. The NB - NM blocks behind them
        // are discarded.
        finish(blocks, nA, nB, atom_pos(basis, j));
        const std::int64_t nAB = static_cast<std::int64_t>(nA) * nB;
        for (int k = 0; k < NM; ++k)
          mat_block_copy(M + k * U, blocks + k * nAB, n, n, code, basis->atom_first[j],
                         basis->atom_first[i], nA, nB, 0);
      }
    mem(blocks, 0, -1);
  }
  timer_op(kTimerIntegrals, '+');
}

} // namespace

void int1e_overlap(double *S, basis_rec *basis, double threshold) {
  build_matrices<1, 1>(S, basis, threshold, 0, int1e_overlap_block,
                       [](double *, int, int, const double *) {});
}

void int1e_dipole(double *M, basis_rec *basis, double threshold) {
  // Kernel blocks S, x', y', z' about A; the three matrices take the shifted
  // moments x' + A_x S from block 1 on, so the block list starts at 1.
  build_matrices<4, 3>(
      M, basis, threshold, 0,
      [](double *o, const shell_set_rec *A, const shell_set_rec *B, const double *RA,
         const double *RB, double thr) { int1e_dipole_block(o, A, B, RA, RB, thr); },
      [](double *o, int nA, int nB, const double *RA) {
        // Moves the moments from centre A to the origin: x = x' + A_x S. With A_x = 2, S = 0.5 and
        // x' = 0.1 the result is 1.1. This has to precede the copy below, which overwrites S in
        // block 0.
        const std::int64_t n = static_cast<std::int64_t>(nA) * nB;
        for (int k = 0; k < 3; ++k)
          vec_axpy(o + (k + 1) * n, o, n, RA[k]);
        // The source lies n elements above the target, so ascending order reads each element
        // before it is overwritten. A descending loop would destroy the data.
        for (std::int64_t k = 0; k < 3 * n; ++k)
          o[k] = o[k + n];
      });
}

void int1e_second_moments(basis_rec *basis, double *M, double threshold) {
  build_matrices<10, 6>(M, basis, threshold, 0, int1e_second_moment_block,
                        [](double *o, int nA, int nB, const double *RA) {
                          const std::int64_t n = static_cast<std::int64_t>(nA) * nB;
                          double *S = o;
                          // The first moments stay relative to A throughout. The formulas below
                          // expand about A, so shifting these blocks first would count the
                          // displacement twice.
                          double *m1[3] = {o + n, o + 2 * n, o + 3 * n};
                          // Quadratic blocks: xx yy zz (4..6), xy xz yz (7..9).
                          for (int k = 0; k < 3; ++k) {
                            // (x' + A_x)^2 = x'^2 + 2 A_x x' + A_x^2, block by block. With A_x =
                            // 2, S = 1, x' = 0 and x'^2 = 0.25 the result is 4.25.
                            double *q = o + (4 + k) * n;
                            vec_axpy(q, m1[k], n, 2.0 * RA[k]);
                            vec_axpy(q, S, n, RA[k] * RA[k]);
                          }
                          // Index pairs of the mixed moments xy, xz and yz, in the order of blocks
                          // 7 to 9. For xy the expansion is x'y' + A_y x' + A_x y' + A_x A_y S, so
                          // each first moment is multiplied by the other coordinate of the centre.
                          const int pa[3] = {0, 0, 1}, pb[3] = {1, 2, 2};
                          for (int k = 0; k < 3; ++k) {
                            double *q = o + (7 + k) * n;
                            const int u = pa[k], v = pb[k];
                            vec_axpy(q, m1[u], n, RA[v]);
                            vec_axpy(q, m1[v], n, RA[u]);
                            vec_axpy(q, S, n, RA[u] * RA[v]);
                          }
                          // Drops the overlap and the first moments by moving blocks 4 to 9 down
                          // to 0 to 5. The loop must run upwards, as source and target overlap.
                          for (std::int64_t k = 0; k < 6 * n; ++k)
                            o[k] = o[k + 4 * n];
                        });
}

void int1e_angmom(double *M, basis_rec *basis, double threshold) {
  build_matrices<3, 3>(M, basis, threshold, 2, int1e_angmom_block,
                       [](double *, int, int, const double *) {});
}

} // namespace talvero

namespace talvero {

void int1e_overlap_block_d1(double *out, const shell_set_rec *A, const shell_set_rec *B,
                            const double *RA, const double *RB, double threshold) {
  // The three blocks are derivatives with respect to the position of A. Those for B are the
  // negatives, because the overlap depends on the two positions through R_A - R_B alone, and the
  // callers rely on this.
  pair_kernel_overlap_matrices<3, 0, 1>(out, A, B, RA, RB, threshold, int1e_out_overlap_d1);
}

// The argument order differs from the other block functions: the centres come first and the output
// after the two shell sets.
void int1e_overlap_block_d2(const double *RA, const double *RB, const shell_set_rec *A,
                            const shell_set_rec *B, double *out, double threshold) {
  pair_kernel_overlap_matrices<6, 0, 2>(out, A, B, RA, RB, threshold, int1e_out_overlap_d2);
}

void int1e_dipole_block_d1(double *out, const shell_set_rec *A, const shell_set_rec *B,
                           const double *RA, const double *RB, double threshold) {
  // Sixteen blocks at 4 d + m, where m = 0 is the overlap and m = 1 to 3 are the moments about A.
  // d = 0 holds the values and d = 1 to 3 the derivatives for x, y and z. The dipole gradients
  // below depend on this numbering.
  pair_kernel_overlap_matrices<16, 1, 1>(out, A, B, RA, RB, threshold, int1e_out_moments1_d1);
}

namespace {

constexpr const char *kTimerGradient = "One-Electron Gradient";
constexpr const char *kTimerDeriv1 = "One-Electron 1st Derivatives";
constexpr const char *kTimerDeriv2 = "One-Electron 2nd Derivatives";

// Block of the packed symmetric matrix P with the functions of atom j as
// rows and those of atom i as columns (the layout of a pair-kernel block
// with atom j first).
void read_block(const double *P, double *buf, const basis_rec *basis, int j, int i) {
  // The same copy routine serves both directions. The last argument, 1 here and 0 in the builders,
  // makes it read from the matrix, which is why the const can be cast away.
  const int n = basis->nf;
  mat_block_copy(const_cast<double *>(P), buf, n, n, 0, basis->atom_first[j], basis->atom_first[i],
                 basis->sets[j]->nf, basis->sets[i]->nf, 1);
}

} // namespace

void int1e_overlap_grad(double *gradient, const double *W, basis_rec *basis, double threshold) {
  timer_op(kTimerGradient, '-');
  if (run_state.master) {
    const int mx = atom_nf_max(basis);
    const std::int64_t m2 = static_cast<std::int64_t>(mx) * mx;
    double *dS = take_overlap_matrices(3 * m2);
    double *w = take_overlap_matrices(m2);
    // Pairs with i = j are left out: the overlap of two functions on the same atom does not change
    // when that atom moves.
    for (int i = 1; i < basis->natom; ++i)
      for (int j = 0; j < i; ++j) {
        const shell_set_rec *A = basis->sets[j];
        const shell_set_rec *B = basis->sets[i];
        const std::int64_t nAB = static_cast<std::int64_t>(A->nf) * B->nf;
        if (nAB == 0)
          continue;
        int1e_overlap_block_d1(dS, A, B, atom_pos(basis, j), atom_pos(basis, i), threshold);
        read_block(W, w, basis, j, i);
        for (int k = 0; k < 3; ++k) {
          // The factor 2 accounts for the mirror block (i, j) of the symmetric matrix, which is
          // not visited. A dot product of 0.1 adds 0.2 to atom j and takes 0.2 from atom i, so the
          // total over the atoms is unchanged.
          const double g = 2.0 * vec_dot(w, dS + k * nAB, nAB);
          gradient[3 * j + k] += g;
          gradient[3 * i + k] -= g;
        }
      }
    // w was taken after dS and goes with it.
    mem(dS, 0, -1);
  }
  timer_op(kTimerGradient, '+');
}

void int1e_overlap_deriv1(double *out, basis_rec *basis, int first, int count, double threshold) {
  timer_op(kTimerDeriv1, '-');
  if (run_state.master) {
    const int n = basis->nf;
    const std::int64_t U = static_cast<std::int64_t>(n) * (n + 1) / 2;
    // Clearing is needed because a derivative matrix receives only the blocks that involve its own
    // atom and another one. The remaining entries, including the one-atom blocks, stay zero.
    vec_fill(out, 3 * count * U, 0.0);
    const int mx = atom_nf_max(basis);
    double *dS = take_overlap_matrices(3 * static_cast<std::int64_t>(mx) * mx);
    // The window is half open: first = 2 and count = 3 select atoms 2, 3 and 4.
    auto in_window = [&](int X) { return X >= first && X < first + count; };
    for (int i = 1; i < basis->natom; ++i)
      for (int k = 0; k < i; ++k) {
        // A pair is worth computing as soon as one of its atoms lies in the window. The two tests
        // further down decide which of the matrices are written.
        if (!in_window(k) && !in_window(i))
          continue;
        const shell_set_rec *A = basis->sets[k];
        const shell_set_rec *B = basis->sets[i];
        const std::int64_t nAB = static_cast<std::int64_t>(A->nf) * B->nf;
        if (nAB == 0)
          continue;
        int1e_overlap_block_d1(dS, A, B, atom_pos(basis, k), atom_pos(basis, i), threshold);
        // The matrix index is relative to the window: for first = 2, atom X = 3 and direction a =
        // 1 it is 3*1 + 1 = 4. The block position is that of the pair (k, i) whichever atom is
        // being differentiated.
        auto write = [&](int X) {
          for (int a = 0; a < 3; ++a)
            mat_block_copy(out + (3 * (X - first) + a) * U, dS + a * nAB, n, n, 0,
                           basis->atom_first[k], basis->atom_first[i], A->nf, B->nf, 0);
        };
        // Atom k must be written first. The block holds its derivative, and the step for atom i
        // negates dS in place, which does no harm afterwards because the next pair recomputes it.
        if (in_window(k))
          write(k);
        if (in_window(i)) {
          for (std::int64_t q = 0; q < 3 * nAB; ++q)
            dS[q] = -dS[q];
          write(i);
        }
      }
    mem(dS, 0, -1);
  }
  timer_op(kTimerDeriv1, '+');
}

void int1e_overlap_second_deriv(double *hessian, const double *W, basis_rec *basis,
                                double threshold) {
  timer_op(kTimerDeriv2, '-');
  if (run_state.master) {
    const int mx = atom_nf_max(basis);
    const std::int64_t m2 = static_cast<std::int64_t>(mx) * mx;
    double *d2S = take_overlap_matrices(6 * m2);
    double *w = take_overlap_matrices(m2);
    for (int i = 1; i < basis->natom; ++i)
      for (int j = 0; j < i; ++j) {
        const shell_set_rec *A = basis->sets[j];
        const shell_set_rec *B = basis->sets[i];
        const std::int64_t nAB = static_cast<std::int64_t>(A->nf) * B->nf;
        if (nAB == 0)
          continue;
        // Six components are enough for the four atom blocks of the pair: the overlap depends on
        // the difference of the positions alone, so exchanging j for i in a derivative just
        // changes its sign.
        int1e_overlap_block_d2(atom_pos(basis, j), atom_pos(basis, i), A, B, d2S, threshold);
        read_block(W, w, basis, j, i);
        double h[6];
        for (int k = 0; k < 6; ++k)
          h[k] = 2.0 * vec_dot(w, d2S + k * nAB, nAB);
        // The traces already contain the factor 2 for the mirror block of the symmetric matrix.
        // The offsets are the first coordinates of the two atoms in the Hessian.
        gint_hess_add_pair_sym(hessian, h, 3 * j, 3 * i);
      }
    mem(d2S, 0, -1);
  }
  timer_op(kTimerDeriv2, '+');
}

namespace {

// The 16 traces t(d, m) of a density block with the dipole-derivative
// kernel blocks of atoms (j first, i), the density block doubled for j != i.
void dipole_traces(double t[16], const double *D, double *kern, double *dblk, basis_rec *basis,
                   int j, int i, double threshold) {
  const shell_set_rec *A = basis->sets[j];
  const shell_set_rec *B = basis->sets[i];
  const std::int64_t nAB = static_cast<std::int64_t>(A->nf) * B->nf;
  // Fills dblk from the packed density. The kernel blocks must already be in kern for the same
  // pair, with j first, or the dot products would combine elements that do not belong together.
  read_block(D, dblk, basis, j, i);
  const double f = j != i ? 2.0 : 1.0;
  for (int q = 0; q < 16; ++q)
    t[q] = f * vec_dot(dblk, kern + q * nAB, nAB);
}

} // namespace

void int1e_dipole_grad(double *out, const double *D, basis_rec *basis, double threshold) {
  timer_op(kTimerDeriv2, '-');
  if (run_state.master) {
    const int N = basis->natom;
    vec_fill(out, 9 * static_cast<std::int64_t>(N), 0.0);
    const int mx = atom_nf_max(basis);
    const std::int64_t m2 = static_cast<std::int64_t>(mx) * mx;
    double *kern = take_overlap_matrices(16 * m2);
    double *dblk = take_overlap_matrices(m2);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j) {
        const shell_set_rec *A = basis->sets[j];
        const shell_set_rec *B = basis->sets[i];
        if (A->nf == 0 || B->nf == 0)
          continue;
        const double *RA = atom_pos(basis, j);
        int1e_dipole_block_d1(kern, A, B, RA, atom_pos(basis, i), threshold);
        double t[16];
        dipole_traces(t, D, kern, dblk, basis, j, i, threshold);
        for (int k = 0; k < 3; ++k)
          for (int a = 0; a < 3; ++a) {
            // Derivative a of component k after the shift to the origin: A_k dS + dx'_k. The slot
            // 4 (a + 1) holds the overlap derivative and the k + 1 places after it the moments
            // about A.
            const double v = RA[k] * t[4 * (a + 1)] + t[4 * (a + 1) + k + 1];
            // Moving atom j also moves the centre from which x' is measured, which adds the
            // overlap when k equals a. Entries are ordered by dipole component, then atom, then
            // direction: with N = 2, component 1, atom 1 and direction 2 go to 6 + 3 + 2 = 11.
            out[3 * N * k + 3 * j + a] += v + (k == a ? t[0] : 0.0);
            // Atom i gets -v without the overlap term, so the two atoms together gain t[0] for k =
            // a. This is the change expected when both move by the same step. For i = j, v cancels
            // and t[0] remains.
            out[3 * N * k + 3 * i + a] -= v;
          }
      }
    mem(kern, 0, -1);
  }
  timer_op(kTimerDeriv2, '+');
}

void int1e_dipole_grad_contract(double *gradient, const double *D, basis_rec *basis,
                                double threshold) {
  timer_op(kTimerDeriv2, '-');
  if (run_state.master) {
    const int N = basis->natom;
    const int n = basis->nf;
    const std::int64_t U = static_cast<std::int64_t>(n) * (n + 1) / 2;
    const int mx = atom_nf_max(basis);
    const std::int64_t m2 = static_cast<std::int64_t>(mx) * mx;
    double *kern = take_overlap_matrices(16 * m2);
    double *dblk = take_overlap_matrices(m2);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j) {
        const shell_set_rec *A = basis->sets[j];
        const shell_set_rec *B = basis->sets[i];
        if (A->nf == 0 || B->nf == 0)
          continue;
        const double *RA = atom_pos(basis, j);
        // The kernel blocks do not depend on the density, so one evaluation serves the three
        // matrices D_k, which lie U doubles apart in D.
        int1e_dipole_block_d1(kern, A, B, RA, atom_pos(basis, i), threshold);
        double t[3][16];
        for (int k = 0; k < 3; ++k)
          dipole_traces(t[k], D + k * U, kern, dblk, basis, j, i, threshold);
        // The same expression as in int1e_dipole_grad, summed over k with a separate density for
        // each dipole component. The overlap term survives for k = a alone and is therefore added
        // once, as t[a][0]. The result is added to gradient, which is not cleared here.
        for (int a = 0; a < 3; ++a) {
          double v = 0.0;
          for (int k = 0; k < 3; ++k)
            v += RA[k] * t[k][4 * (a + 1)] + t[k][4 * (a + 1) + k + 1];
          gradient[3 * j + a] += v + t[a][0];
          gradient[3 * i + a] -= v;
        }
      }
    mem(kern, 0, -1);
  }
  timer_op(kTimerDeriv2, '+');
}

} // namespace talvero

namespace talvero {

void int1e_overlap_atom_norms(basis_rec *basis, double *out, double threshold) {
  timer_op(kTimerIntegrals, '-');
  const int N = basis->natom;
  const std::int64_t T = static_cast<std::int64_t>(N) * (N + 1) / 2;
  // On the master the result is built directly in out; the other processes use a private triangle.
  // It is cleared everywhere because the final sum also takes in the entries that a process did
  // not compute.
  double *tri = run_state.master ? out : take_overlap_matrices(T);
  vec_fill(tri, T, 0.0);
  const int mx = atom_nf_max(basis);
  double *blk = take_overlap_matrices(static_cast<std::int64_t>(mx) * mx);
  for (int i = run_state.rank; i < N; i += run_state.nproc)
    for (int j = 0; j <= i; ++j) {
      const shell_set_rec *A = basis->sets[j];
      const shell_set_rec *B = basis->sets[i];
      const std::int64_t nAB = static_cast<std::int64_t>(A->nf) * B->nf;
      if (nAB == 0)
        continue;
      int1e_overlap_block(blk, A, B, atom_pos(basis, j), atom_pos(basis, i), threshold);
      // The square root of the summed squares of the block, stored in the packed triangle: atoms 3
      // and 1 go to 3*4/2 + 1 = 7. One process computes a given entry and the others hold zero
      // there, so the sum returns it unchanged.
      tri[static_cast<std::int64_t>(i) * (i + 1) / 2 + j] = std::sqrt(vec_dot(blk, blk, nAB));
    }
  // blk lies above tri on the stack, so it is freed first and the private triangle stays available
  // for the sum.
  mem(blk, 0, -1);
  message(tri, static_cast<int>(T), MSG_DOUBLE, 0, '+');
  if (!run_state.master)
    mem(tri, 0, -1);
  timer_op(kTimerIntegrals, '+');
}

void int1e_overlap_pair_grad(basis_rec *basis, double *X, double *Y, double *gradient, int f,
                             double threshold) {
  timer_op("Overlap-type Gradient", '-');
  const int N = basis->natom;
  const int n = basis->nf;
  const std::int64_t fn = static_cast<std::int64_t>(f) * n;
  double *own = nullptr; // work of the processes other than the master
  double *x = X;
  double *y = Y;
  double *g = gradient;
  if (!run_state.master) {
    // One block for the copies of X and Y and the private gradient. The gradient is cleared here
    // but not on the master, where the new terms are added to what the caller passed in.
    own = take_overlap_matrices(2 * fn + 3 * N);
    x = own;
    y = own + fn;
    g = own + 2 * fn;
    vec_fill(g, 3 * N, 0.0);
  }
  // The master sends its own X and Y and the others receive into their copies, so both calls have
  // to come before the loop, in the same order on all processes.
  message(x, static_cast<int>(fn), MSG_DOUBLE, 0, 'b');
  message(y, static_cast<int>(fn), MSG_DOUBLE, 0, 'b');
  const int mx = atom_nf_max(basis);
  const std::int64_t m2 = static_cast<std::int64_t>(mx) * mx;
  // The scratch array t for the half-contracted product (f rows, up to mx columns) follows the
  // three derivative blocks in the same allocation.
  double *dS = take_overlap_matrices(3 * m2 + static_cast<std::int64_t>(f) * mx);
  double *t = dS + 3 * m2;
  for (int i = run_state.rank; i < N; i += run_state.nproc)
    for (int j = 0; j < i; ++j) {
      const shell_set_rec *A = basis->sets[j];
      const shell_set_rec *B = basis->sets[i];
      const int nA = A->nf, nB = B->nf;
      const std::int64_t nAB = static_cast<std::int64_t>(nA) * nB;
      if (nAB == 0 || f <= 0)
        continue;
      int1e_overlap_block_d1(dS, A, B, atom_pos(basis, j), atom_pos(basis, i), threshold);
      // Columns of atom j and atom i of X and Y (f rows each).
      const std::int64_t oj = static_cast<std::int64_t>(basis->atom_first[j]) * f;
      const std::int64_t oi = static_cast<std::int64_t>(basis->atom_first[i]) * f;
      const std::int64_t fB = static_cast<std::int64_t>(f) * nB;
      for (int a = 0; a < 3; ++a) {
        // Half contraction: t = X_j dS_a has f rows and nB columns, and its dot product with Y_i
        // gives the sum over both function indices and the f rows.
        mat_mult_blocked(x + oj, dS + a * nAB, t, f, nA, nB, 1.0, 0.0, 1, 1, 1);
        double v = vec_dot(t, y + oi, fB);
        // The second term exchanges X and Y and stands for the mirror block (i, j), since X and Y
        // may differ and a plain factor 2 would not do. The product overwrites t, so the first dot
        // product has to be finished before this.
        mat_mult_blocked(y + oj, dS + a * nAB, t, f, nA, nB, 1.0, 0.0, 1, 1, 1);
        v += vec_dot(t, x + oi, fB);
        // Both terms together are the derivative of the sum of X_fm S_mn Y_fn at fixed X and Y.
        // Atom i takes the opposite sign, and pairs with i = j are absent because their overlap is
        // constant.
        g[3 * j + a] += v;
        g[3 * i + a] -= v;
      }
    }
  mem(dS, 0, -1);
  message(g, 3 * N, MSG_DOUBLE, 0, '+');
  if (own)
    mem(own, 0, -1);
  timer_op("Overlap-type Gradient", '+');
}

} // namespace talvero
