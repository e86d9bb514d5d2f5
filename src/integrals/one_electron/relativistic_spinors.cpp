// Two-component spinor forms of the relativistic overlap and kinetic
// blocks: per primitive pair and (l1, l2) the real spherical blocks of the
// four-block family are turned once into their four complex (j, j') blocks
// and added, scaled by the spinor contraction coefficients, for every shell
// pair of those angular momenta.
#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/overlap_recurrence.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "integrals/one_electron/spinor_blocks.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/complex_vector.hpp"
#include "numeric/linear_algebra/complex_matrix.hpp"
#include "numeric/linear_algebra/complex_small_blocks.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Integrates overlap and kinetic blocks between two shell sets as real spherical blocks, turns
// them into complex spinor blocks and sums these into pair blocks, matrices or gradients. The
// exported kernels and the builders describe their outputs as lists of Contribution, and
// spinor_kernel does the integration for them. Builders walk atom pairs j <= i with rows on j and
// columns on i, then store the pair block in a packed Hermitian matrix or contract it with the
// density. They compute on the master only, between two timer calls, and release their scratch
// before returning.
constexpr int kBlockRelativisticSpinors = 529;
constexpr int kSph = 19 * 19;
// The limits 19 = 2l + 1 and 20 = 2l + 2 both mean l = 9; a higher angular momentum would overrun
// the scratch blocks.
constexpr int kSpin = 2 * 20 * 20; // doubles of the largest complex (j, j') block
constexpr double kPi32RelativisticSpinors = 5.568327996831708; // pi^(3/2)

// One contribution to an output: the real block type (0 overlap, 1
// kinetic), the component sets of the row and column functions (0 large, 1
// small) and a factor.
struct Contribution {
  // Several contributions may share one out pointer, in which case they add up there.
  double* out;
  int type;
  int row_small, col_small;
  double scale;
};

// Coefficient of exponent e in shell s for the given component and j.
inline double coef_relativistic_spinors(const shell_set_rec* set, int small, int plus, int e, int s) {
  // Coefficients are stored by exponent, ns shells per row; plus selects sets 3 and 4 (j = l +
  // 1/2) over 1 and 2.
  const double* m = plus ? (small ? set->c4 : set->c3) : (small ? set->c2 : set->c1);
  return m[static_cast<i64>(e) * set->ns + s];
}

// A shell is skipped for an exponent only if all four coefficients vanish, because one pass over
// the shell pair serves both j values and both components.
bool shell_used(const shell_set_rec* set, int e, int s) {
  const i64 k = static_cast<i64>(e) * set->ns + s;
  return set->c1[k] != 0.0 || set->c2[k] != 0.0 || set->c3[k] != 0.0 || set->c4[k] != 0.0;
}

void spinor_kernel(bool deriv, const double* R1, const double* R2, const shell_set_rec* P,
                   const shell_set_rec* Q, double threshold, const Contribution* parts,
                   int nparts) {
  const int nc = deriv ? 3 : 1;
  const int r1 = 2 * P->nf, r2 = 2 * Q->nf;
  const i64 size = 2 * static_cast<i64>(r1) * r2; // doubles of one complex component block
  // Clearing comes before the early return, so empty sets give zero blocks, and before any
  // accumulation, since contributions sharing an output must not erase each other.
  for (int k = 0; k < nparts; ++k)
    std::memset(parts[k].out, 0, static_cast<std::size_t>(nc * size) * sizeof(double));
  if (P->ne <= 0 || Q->ne <= 0 || size == 0) return;
  bool need[2] = {false, false};
  for (int k = 0; k < nparts; ++k) need[parts[k].type] = true;

  const double X[3] = {R1[0] - R2[0], R1[1] - R2[1], R1[2] - R2[2]};
  const double R2sq = X[0] * X[0] + X[1] * X[1] + X[2] * X[2];
  // A pair is dropped when its factor exp(-u) falls below the threshold: 1e-10 gives umax = 23.03.
  // A threshold of zero or less still cuts at u = 50, about 2e-22.
  const double umax = threshold > 0.0 ? -std::log(threshold) : 50.0;
  const int* const* cart = nullptr;
  gint_cart_tables(&cart, nullptr, nullptr);

  const int osize = (nc == 3 ? 2 : 1) * kBlockRelativisticSpinors;
  // One allocation holds two sets of real blocks, six one-dimensional tables and the complex j
  // blocks. With derivatives that is 2166 + 6348 + 19200 = 27714 doubles.
  double* real = static_cast<double*>(
      mem(nullptr, 8 * (2 * nc * kSph + 6 * static_cast<i64>(osize) + 2 * nc * 4 * kSpin), 1));
  double* sph[2] = {real, real + nc * kSph};
  double* ov[3];
  double* t0[3];
  for (int q = 0; q < 3; ++q) {
    ov[q] = real + 2 * nc * kSph + q * osize;
    t0[q] = ov[q] + 3 * osize;
  }
  double* spin = real + 2 * nc * kSph + 6 * osize; // [type][component][4 j blocks]
  // Four j blocks per component, components within type; each slot has the fixed size kSpin
  // whatever the actual l1 and l2.
  const auto jblock = [&](int type, int comp, int b) {
    return spin + ((type * nc + comp) * 4 + b) * kSpin;
  };

  for (int eb = 0; eb < Q->ne; ++eb) {
    if (Q->exp_nshell[eb] <= 0) continue;
    const double b = Q->exponent[eb];
    for (int ea = 0; ea < P->ne; ++ea) {
      if (P->exp_nshell[ea] <= 0) continue;
      const double a = P->exponent[ea];
      // Completing the square for two Gaussians leaves exp(-u) with u = a b R^2 / (a + b).
      const double p = a + b, u = a * b * R2sq / p;
      if (u > umax) continue;
      const int l1max = P->exp_lmax[ea], l2max = Q->exp_lmax[eb];
      // The whole prefactor pi^(3/2) exp(-u) / p^(3/2) is put into the z table alone, so the
      // product of the x, y and z factors carries it exactly once.
      ov[0][0] = 1.0;
      ov[1][0] = 1.0;
      ov[2][0] = kPi32RelativisticSpinors * std::exp(-u) / (p * std::sqrt(p));
      for (int q = 0; q < 3; ++q) {
        // The overlap tables reach one beyond each largest l because the kinetic tables are formed
        // from them, and differentiating a Gaussian raises its power by one. Overlap must
        // therefore be filled before kinetic.
        int1e_overlap_1d_table(ov[q], l1max + 1, l2max + 1, nc == 3 ? 1 : 0, a, b, X[q]);
        int1e_kinetic_1d_table(t0[q], ov[q], 0, l1max, l2max, nc == 3 ? 1 : 0, a, b);
      }
      // The tables cover the largest l of both exponents, so each lower (l1, l2) pair reads them
      // without a rebuild.
      for (int l2 = Q->exp_lmin[eb]; l2 <= l2max; ++l2)
        for (int l1 = P->exp_lmin[ea]; l1 <= l1max; ++l1) {
          const int n12 = (2 * l1 + 1) * (2 * l2 + 1);
          if (need[0]) {
            if (deriv)
              int1e_out_overlap_d1(sph[0], ov[0], ov[1], ov[2], cart, l1, l2);
            else
              int1e_out_overlap(sph[0], ov[0], ov[1], ov[2], cart, l1, l2);
          }
          if (need[1]) {
            if (deriv)
              int1e_out_kinetic_d1(sph[1], ov[0], ov[1], ov[2], t0[0], t0[1], t0[2], cart, l1, l2);
            else
              int1e_out_kinetic(sph[1], ov[0], ov[1], ov[2], t0[0], t0[1], t0[2], cart, l1, l2);
          }
          // The derivative components of a real block lie n12 apart, packed for the current l1 and
          // l2, not kSph apart. The transform sits outside the shell loops because contraction
          // only scales its result.
          for (int type = 0; type < 2; ++type)
            if (need[type])
              for (int c = 0; c < nc; ++c)
                int1e_spinor_block(jblock(type, c, 0), jblock(type, c, 1), jblock(type, c, 2),
                                   jblock(type, c, 3), sph[type] + c * n12, l1, l2, 1);
          const int t0s = Q->l_first[l2], t1s = t0s + Q->l_count[l2];
          const int s0s = P->l_first[l1], s1s = s0s + P->l_count[l1];
          for (int t = t0s; t < t1s; ++t) {
            if (!shell_used(Q, eb, t)) continue;
            for (int s = s0s; s < s1s; ++s) {
              if (!shell_used(P, ea, s)) continue;
              // The (j, j') blocks: 0 (-,-), 1 (+,-), 2 (-,+), 3 (+,+).
              for (int blk = 0; blk < 4; ++blk) {
                // Bit 0 of blk is the row's j and bit 1 the column's: blk 2 with l1 = l2 = 1 has 2
                // rows and 4 columns.
                const int jp = blk & 1, jq = blk >> 1;
                const int rows = jp ? 2 * l1 + 2 : 2 * l1, cols = jq ? 2 * l2 + 2 : 2 * l2;
                // An s shell has no j = l - 1/2 spinors, so its minus blocks are empty.
                if (rows == 0 || cols == 0) continue;
                // Spinor positions are twice the function positions, with the plus spinors after
                // the 2l minus ones. A p shell starting at function 4 has minus rows 8 to 9 and
                // plus rows 10 to 13.
                const int row0 = 2 * P->shell_first[s] + (jp ? 2 * l1 : 0);
                const int col0 = 2 * Q->shell_first[t] + (jq ? 2 * l2 : 0);
                for (int k = 0; k < nparts; ++k) {
                  const Contribution& part = parts[k];
                  const double x = part.scale * coef_relativistic_spinors(P, part.row_small, jp, ea, s) *
                                   coef_relativistic_spinors(Q, part.col_small, jq, eb, t);
                  // This adds rather than stores, since many exponent pairs contribute to the same
                  // shell pair.
                  for (int c = 0; c < nc; ++c)
                    int1e_block_accumulate_complex(part.out + c * size, jblock(part.type, c, blk),
                                                   r1, row0, col0, rows, x, cols);
                }
              }
            }
          }
        }
    }
  }
  mem(real, 0, -1);
}

inline const double* pos_relativistic_spinors(const basis_rec* basis, int atom) { return basis->coords + 3 * atom; }

// The summed metric (S_LL + 1/2 T_SS) or kinetic operator contributions.
int metric_parts(Contribution* parts, double* out) {
  // Both entries target the same block, so the kernel leaves their sum there.
  parts[0] = {out, 0, 0, 0, 1.0};
  parts[1] = {out, 1, 1, 1, 0.5};
  return 2;
}

// The caller's array needs room for three entries. Row large with column small is T_LS, and the
// next entry is T_SL.
int kinetic_parts(Contribution* parts, double* out, double c) {
  parts[0] = {out, 1, 0, 1, c};
  parts[1] = {out, 1, 1, 0, c};
  parts[2] = {out, 1, 1, 1, -c * c};
  return 3;
}

void matrix_builder(const basis_rec* basis, double* out, double threshold, bool kinetic) {
  timer_op("One-Electron Integrals", '-');
  if (run_state.master) {
    const int N = basis->natom, n2 = 2 * basis->nf;
    // Complex elements in the largest pair block, (2 nf_max)^2; at 16 bytes each, one buffer
    // serves every pair.
    const i64 m2 = 4 * static_cast<i64>(basis->nf_max) * basis->nf_max;
    double* work = static_cast<double*>(mem(nullptr, 16 * m2, 1));
    Contribution parts[3];
    // The packed Hermitian matrix holds one triangle, so pairs with j > i are not computed.
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j) {
        const int np =
            kinetic ? kinetic_parts(parts, work, basis->c137) : metric_parts(parts, work);
        spinor_kernel(false, pos_relativistic_spinors(basis, j), pos_relativistic_spinors(basis, i), basis->sets[j], basis->sets[i],
                      threshold, parts, np);
        // The final 0 writes the block into the packed matrix; the gradient builder passes 1 there
        // to read a block out.
        mat_cblock_copy(out, work, n2, n2, 0, 2 * basis->atom_first[j], 2 * basis->atom_first[i],
                        2 * basis->sets[j]->nf, 2 * basis->sets[i]->nf, 0);
      }
    mem(work, 0, -1);
  }
  timer_op("One-Electron Integrals", '+');
}

void gradient_builder(double* gradient, const double* density, const basis_rec* basis,
                      double threshold, bool kinetic) {
  timer_op("One-Electron Gradient", '-');
  if (run_state.master) {
    const int N = basis->natom, n2 = 2 * basis->nf;
    const i64 m2 = 4 * static_cast<i64>(basis->nf_max) * basis->nf_max;
    // Room for three derivative components and, behind them, one density block.
    double* work = static_cast<double*>(mem(nullptr, 16 * 4 * m2, 1));
    double* D = work + 2 * 3 * m2;
    Contribution parts[3];
    // Pairs on one atom are left out: both functions move together, so their integrals do not
    // change. A single atom leaves the gradient untouched.
    for (int i = 1; i < N; ++i)
      for (int j = 0; j < i; ++j) {
        const int rj = 2 * basis->sets[j]->nf, ci = 2 * basis->sets[i]->nf;
        const int ne = rj * ci;
        if (ne == 0) continue;
        mat_cblock_copy(const_cast<double*>(density), D, n2, n2, 0, 2 * basis->atom_first[j],
                        2 * basis->atom_first[i], rj, ci, 1);
        // Each off-diagonal block is visited once, and the factor 2 accounts for its Hermitian
        // partner in the other triangle.
        vec_cscale(D, ne, 2.0, 0.0);
        const int np =
            kinetic ? kinetic_parts(parts, work, basis->c137) : metric_parts(parts, work);
        spinor_kernel(true, pos_relativistic_spinors(basis, j), pos_relativistic_spinors(basis, i), basis->sets[j], basis->sets[i],
                      threshold, parts, np);
        for (int d = 0; d < 3; ++d) {
          // Components are ne complex numbers apart, the spacing the kernel uses for this pair,
          // not the larger m2.
          const double g = vec_cdot_real(D, work + 2 * static_cast<i64>(d) * ne, ne);
          // The integrals depend only on R1 - R2, so the derivative for atom i is minus that for
          // atom j, and the contributions of a pair sum to zero.
          gradient[3 * j + d] += g;
          gradient[3 * i + d] -= g;
        }
      }
    mem(work, 0, -1);
  }
  timer_op("One-Electron Gradient", '+');
}

} // namespace

void int1e_spinor_overlap_kernel(const double* R1, const double* R2, const shell_set_rec* P,
                                 const shell_set_rec* Q, double* S, double* T, double threshold) {
  // The factor 1/2 is already in T, so S + T is the metric without further scaling.
  const Contribution parts[2] = {{S, 0, 0, 0, 1.0}, {T, 1, 1, 1, 0.5}};
  spinor_kernel(false, R1, R2, P, Q, threshold, parts, 2);
}

void int1e_spinor_overlap_deriv_kernel(const double* R1, const double* R2,
                                       const shell_set_rec* P, const shell_set_rec* Q, double* S,
                                       double* T, double threshold) {
  const Contribution parts[2] = {{S, 0, 0, 0, 1.0}, {T, 1, 1, 1, 0.5}};
  spinor_kernel(true, R1, R2, P, Q, threshold, parts, 2);
}

void int1e_spinor_kinetic_kernel(const double* R1, const double* R2, const shell_set_rec* P,
                                 const shell_set_rec* Q, double* K_LS, double* K_SL,
                                 double threshold, double* K_SS) {
  // The blocks come without powers of c; a caller forming the kinetic operator must apply c and
  // -c^2 itself, as kinetic_parts does.
  const Contribution parts[3] = {
      {K_LS, 1, 0, 1, 1.0}, {K_SL, 1, 1, 0, 1.0}, {K_SS, 1, 1, 1, 1.0}};
  spinor_kernel(false, R1, R2, P, Q, threshold, parts, 3);
}

void int1e_spinor_kinetic_deriv_kernel(const double* R1, const double* R2,
                                       const shell_set_rec* P, const shell_set_rec* Q,
                                       double* K_LS, double* K_SL, double threshold,
                                       double* K_SS) {
  const Contribution parts[3] = {
      {K_LS, 1, 0, 1, 1.0}, {K_SL, 1, 1, 0, 1.0}, {K_SS, 1, 1, 1, 1.0}};
  spinor_kernel(true, R1, R2, P, Q, threshold, parts, 3);
}

void int1e_spinor_matrix(const basis_rec* basis, double* out, double threshold) {
  matrix_builder(basis, out, threshold, false);
}

void int1e_spinor_matrix2(const basis_rec* basis, double* out, double threshold) {
  matrix_builder(basis, out, threshold, true);
}

// Adds to the gradient, so the caller must initialise it.
void int1e_spinor_grad(double* gradient, const double* density, const basis_rec* basis,
                       double threshold) {
  gradient_builder(gradient, density, basis, threshold, false);
}

void int1e_spinor_grad2(double* gradient, const double* density, const basis_rec* basis,
                        double threshold) {
  gradient_builder(gradient, density, basis, threshold, true);
}

// Forms Xj^H (S + T) Xi for each atom pair, with X the atomic function columns, and stores it at
// the active offsets.
void int1e_spinor_overlap_atomic(const basis_rec* basis, double* out, double threshold) {
  timer_op("One-Electron Integrals", '-');
  if (run_state.master) {
    const int N = basis->natom, K2 = 2 * basis->nf_active;
    const i64 m2 = 4 * static_cast<i64>(basis->nf_max) * basis->nf_max; // (2m)^2
    // S and T (one spinor pair block each), X_i, X_j, G and A.
    double* work = static_cast<double*>(mem(nullptr, 16 * 6 * m2 + 16, 1));
    double* S = work;
    double* T = S + 2 * m2;
    double* Xi = T + 2 * m2;
    double* Xj = Xi + 2 * m2;
    double* G = Xj + 2 * m2;
    double* A = G + 2 * m2;
    const int* firstK = basis->atom_active;
    for (int i = 0; i < N; ++i) {
      const shell_set_rec* si = basis->sets[i];
      const int ri = 2 * si->nf, ki = 2 * si->nf_active;
      // An atom without active functions has no rows in the result and is passed over, both here
      // and as partner j.
      if (ki == 0) continue;
      // The stored columns are real and are widened to complex for the products below.
      vec_real_to_complex(Xi, si->work, ri * ki); // the first 2 K_i columns, leading dim 2 nf_i
      for (int j = 0; j <= i; ++j) {
        const shell_set_rec* sj = basis->sets[j];
        const int rj = 2 * sj->nf, kj = 2 * sj->nf_active;
        if (kj == 0) continue;
        vec_real_to_complex(Xj, sj->work, rj * kj);
        int1e_spinor_overlap_kernel(pos_relativistic_spinors(basis, j), pos_relativistic_spinors(basis, i), sj, si, S, T, threshold);
        vec_caxpy(S, T, rj * ri, 1.0, 0.0);
        // G = S Xi is rj x ki; then A = Xj^H G is kj x ki, the -1 asking for the conjugate
        // transpose. With rj = 20, ri = 30, kj = 4, ki = 6, G is 20 x 6 and A is 4 x 6.
        mat_cmult_blocked(S, Xi, G, rj, ri, ki, 1.0, 0.0, 0.0, 0.0, 1, 1, 1);
        mat_cmult_blocked(Xj, G, A, kj, rj, ki, 1.0, 0.0, 0.0, 0.0, -1, 1, 1);
        mat_cblock_copy(out, A, K2, K2, 0, 2 * firstK[j], 2 * firstK[i], kj, ki, 0);
      }
    }
    mem(work, 0, -1);
  }
  timer_op("One-Electron Integrals", '+');
}

} // namespace talvero
