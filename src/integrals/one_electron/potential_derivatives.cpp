// Potential-integral derivatives and density traces. The traced operations
// deal row atoms cyclically: the master sends each process the density
// strips of its row atom (rows of atoms 0 ... d, columns of atom d), the
// process expands the density of every atom block (c, d), c <= d (doubled
// off the diagonal), into the Hermite derivative densities of the pair
// list, runs the potential kernels of the centres over them and keeps its
// sums, which are added onto the master at the end. The derivative matrices
// use the row-strip frame of the potential matrices.
#include "integrals/one_electron/potential_derivatives.hpp"

#include "integrals/hermite/boys.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/nuclear/hessian_accumulation.hpp"
#include "integrals/one_electron/density_rows.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/potential_strips.hpp"
#include "integrals/pairs/pair_densities.hpp"
#include "integrals/pairs/potential_matrices.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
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
using namespace row_density;

constexpr double kInvPi32PotentialDerivatives = 0.17958712212516656; // pi^(-3/2)
constexpr const char* kGradTimerPotentialDerivatives = "One-Electron Gradient";
constexpr const char* kHessTimerPotentialDerivatives = "One-Electron 2nd Derivatives";
constexpr const char* kDerivTimerPotentialDerivatives = "One-Electron 1st Derivatives";

// The densities of the relativistic one-matrix forms: blocks D_0 and
// D_1/4 (D_1 = D_0 when a = 1).
void relativistic_blocks(double* blocks, i64 size, int a) {
  // The copy has to come before the scaling, so that block 0 keeps the full density and block 1
  // gets a quarter of it. With a = 1 the second block is written here; otherwise it must already
  // hold D_1.
  if (a == 1) vec_copy(blocks + size, blocks, size);
  vec_scale(blocks + size, size, 0.25);
}

// The argument rel selects the form: negative for non-relativistic, 1 for relativistic with one
// density serving both terms, 2 for relativistic with two densities. Density blocks are first
// folded into Hermite derivative densities, then each charged nucleus is applied to them, so the
// basis work is done once per atom pair.
void gradient_driver(double* grad, double* grad_op, const double* D, const basis_rec* basis,
                     const molecule_rec* mol, int rel, double threshold) {
  timer_op(kGradTimerPotentialDerivatives, '-');
  const int N3 = 3 * basis->natom;
  SummedArray G(grad, N3);
  // The relativistic callers pass a null grad_op, which goes with the length of zero. The finish
  // and release calls below run in either case.
  SummedArray Gop(grad_op, rel < 0 ? N3 : 0);
  // The non-relativistic forms (rel < 0) read one density.
  const int nmat = rel <= 1 ? 1 : 2;
  // The second pointer is formed for all forms but handed on for use only when nmat is 2.
  const double* mats[2] = {D, D + static_cast<i64>(basis->nf) * (basis->nf + 1) / 2};
  const int codes[2] = {0, 0};
  const int* first = basis->atom_first;
  const double* xyz = basis->coords;
  density_rows(basis, mats, codes, nmat, [&](int c, int d, double* blocks) {
    // Six Hermite blocks per pair hold the x, y, z derivatives with respect to A and then B. The
    // Hermite raise is 1 for the plain first derivative and 3 for the relativistic form.
    const Pairs P(basis, c, d, rel < 0 ? 1 : 3, 6, threshold);
    if (P.n == 0) return;
    const i64 size = static_cast<i64>(first[c + 1] - first[c]) * (first[d + 1] - first[d]);
    const double* A = xyz + 3 * c;
    const double* B = xyz + 3 * d;
    if (rel < 0) {
      gint_prim_2c_grad(P.list, nullptr, A, B, basis->sets[c], basis->sets[d], blocks, P.n, 1, 0);
    } else {
      relativistic_blocks(blocks, size, rel);
      gint_prim_1e_stl_grad(P.list, nullptr, A, B, basis->sets[c], basis->sets[d], blocks, P.n, 1,
                            1);
    }
    double* g = G.data();
    for (int e = 0; e < mol->natom; ++e) {
      // A centre without charge has weight zero and would add nothing, so its kernel call is
      // saved.
      if (mol->charge[e] == 0.0) continue;
      double v[6];
      // The weight is minus the nuclear charge, which gives the attraction its sign.
      int1e_potential_grad_kernel(v, mol->coords + 3 * e, P.list, P.n, 6, mol->nuc_exponent[e],
                                  -mol->charge[e]);
      for (int i = 0; i < 3; ++i) {
        g[3 * c + i] += v[i];
        g[3 * d + i] += v[3 + i];
        // Moving A, B and the nucleus together leaves the integral unchanged, so the nuclear
        // derivative is minus the sum of the other two. With v[0] = 0.3 and v[3] = -0.1 the
        // nucleus gets -0.2. When c, d or e coincide, the additions meet in the same slot and the
        // sum remains correct.
        g[3 * e + i] -= v[i] + v[3 + i];
        if (rel < 0) Gop.data()[3 * e + i] -= v[i] + v[3 + i];
      }
    }
  });
  G.finish();
  Gop.finish();
  Gop.release();
  G.release();
  timer_op(kGradTimerPotentialDerivatives, '+');
}

// Runs the same course as gradient_driver, with second derivatives in place of first ones and the
// same meaning of rel.
void hessian_driver(double* hess, const double* D, const basis_rec* basis, const molecule_rec* mol,
                    int rel, double threshold) {
  timer_op(kHessTimerPotentialDerivatives, '-');
  const i64 N3 = 3 * static_cast<i64>(basis->natom);
  // Length of the packed lower triangle: two atoms give N3 = 6 and 21 elements.
  SummedArray H(hess, N3 * (N3 + 1) / 2);
  // The non-relativistic forms (rel < 0) read one density.
  const int nmat = rel <= 1 ? 1 : 2;
  const double* mats[2] = {D, D + static_cast<i64>(basis->nf) * (basis->nf + 1) / 2};
  const int codes[2] = {0, 0};
  const int* first = basis->atom_first;
  const double* xyz = basis->coords;
  density_rows(basis, mats, codes, nmat, [&](int c, int d, double* blocks) {
    // The six coordinates of A and B have 6 * 7 / 2 = 21 distinct second derivatives, hence 21
    // blocks per pair. The raise is one higher than in the gradient.
    const Pairs P(basis, c, d, rel < 0 ? 2 : 4, 21, threshold);
    if (P.n == 0) return;
    const i64 size = static_cast<i64>(first[c + 1] - first[c]) * (first[d + 1] - first[d]);
    const double* A = xyz + 3 * c;
    const double* B = xyz + 3 * d;
    if (rel < 0) {
      gint_prim_2c_hess(P.list, A, B, basis->sets[c], basis->sets[d], blocks, P.n, 1, 0);
    } else {
      relativistic_blocks(blocks, size, rel);
      gint_prim_1e_stl_hess(P.list, nullptr, A, B, basis->sets[c], basis->sets[d], blocks, P.n, 1,
                            1);
    }
    for (int e = 0; e < mol->natom; ++e) {
      if (mol->charge[e] == 0.0) continue;
      double v[21];
      int1e_potential_grad_kernel(v, mol->coords + 3 * e, P.list, P.n, 21, mol->nuc_exponent[e],
                                  -mol->charge[e]);
      // The kernel delivers derivatives for A and B alone; the offsets tell the helper where the
      // coordinates of c, d and nucleus e lie in the packed triangle.
      gint_hess_add_pair_full(H.data(), v, 3 * c, 3 * d, 3 * e);
    }
  });
  H.finish();
  H.release();
  timer_op(kHessTimerPotentialDerivatives, '+');
}

// Derivative matrices of the atoms a0 ... a0 + m - 1 (rel: V_L + W_1/4).
void deriv1_driver(double* out, const basis_rec* basis, const molecule_rec* mol, int a0, int m,
                   bool rel, double threshold) {
  // An empty atom range leaves before the timer starts, so start and stop stay paired.
  if (m <= 0) return;
  timer_op(kDerivTimerPotentialDerivatives, '-');
  const int* first = basis->atom_first;
  const double* xyz = basis->coords;
  // The relativistic contraction leaves two matrices for each of the six directions, so it needs
  // twice the scratch blocks.
  const int nsix = rel ? 12 : 6;
  strip_plan plan;
  plan.raise = rel ? 3 : 1;
  plan.nblocks = 1;
  plan.ncomp = 3 * m;
  // The work area holds the 3m result blocks first and the scratch blocks behind them. The strip
  // driver copies the leading ncomp blocks and so never picks up scratch.
  plan.nwork = 3 * m + nsix;
  plan.accumulate = true;
  const auto in_range = [&](int k) { return k >= a0 && k < a0 + m; };
  strip_driver(
      out, basis, plan, threshold,
      [&](prim_pair_rec* pairs, int npairs, int c, int d, double* block) {
        const i64 nb = static_cast<i64>(first[c + 1] - first[c]) * (first[d + 1] - first[d]);
        double* six = block + 3 * static_cast<i64>(m) * nb;
        // Results are accumulated with vec_axpy below and the strip driver reuses this area for
        // the next atom pair, so it must be cleared here.
        vec_fill(block, 3 * static_cast<i64>(m) * nb, 0.0);
        const double* A = xyz + 3 * c;
        const double* B = xyz + 3 * d;
        // The six centre-derivative blocks (A x, y, z, B x, y, z) of the
        // potential now in the pair buffers.
        const auto derivatives = [&] {
          if (!rel) {
            gint_prim_2c_deriv_b(pairs, A, B, basis->sets[c], basis->sets[d], six, npairs, 1, 0);
            return;
          }
          gint_prim_2c_multi_deriv(pairs, A, B, basis->sets[c], basis->sets[d], six, npairs, 1, 1);
          // Matrices 2q (V_L) and 2q + 1 (W_1) of direction q into six[q].
          for (int q = 0; q < 6; ++q) {
            // The twelve matrices are folded in place, which works because q ascends: step q
            // writes block q after reading blocks 2q and 2q + 1, and later steps read from 2q + 2
            // on. Going downwards, q = 5 would overwrite block 5, the W_1 part of q = 2, before it
            // was read.
            double* dst = six + q * nb;
            const double* vl = six + 2 * q * nb;
            const double* w1 = vl + nb;
            for (i64 x = 0; x < nb; ++x) dst[x] = vl[x] + 0.25 * w1[x];
          }
        };
        // Adds the three A blocks (part 0) or B blocks (part 1), times f, to the matrices of an
        // atom, which must lie in the range because its slot is atom - a0.
        const auto add = [&](int atom, int part, double f) {
          for (int i = 0; i < 3; ++i)
            vec_axpy(block + (3 * static_cast<i64>(atom - a0) + i) * nb, six + (3 * part + i) * nb,
                     nb, f);
        };
        // Nuclei outside the range have no output of their own and matter only through the motion
        // of the basis functions. Their potentials are therefore summed and differentiated once,
        // and the pass is skipped when neither c nor d is in the range.
        if (in_range(c) || in_range(d)) {
          for (int e = 0; e < mol->natom; ++e)
            if (!in_range(e))
              int1e_potential_kernel(pairs, mol->coords + 3 * e, mol->nuc_exponent + e,
                                     mol->charge + e, npairs, 1, 0);
          derivatives();
          if (in_range(c)) add(c, 0, 1.0);
          if (in_range(d)) add(d, 1, 1.0);
        }
        // A nucleus in the range needs its potential separately, since minus the A and B
        // derivatives goes to its own matrices. For a0 = 2, m = 2 and the pair (1, 2), nucleus 3
        // adds the B part to slot 0 and minus both parts to slot 1.
        for (int k = a0; k < a0 + m; ++k) {
          int1e_potential_kernel(pairs, mol->coords + 3 * k, mol->nuc_exponent + k, mol->charge + k,
                                 npairs, 1, 1);
          derivatives();
          if (in_range(c)) add(c, 0, 1.0);
          if (in_range(d)) add(d, 1, 1.0);
          add(k, 0, -1.0);
          add(k, 1, -1.0);
        }
      },
      [](int) { return 0; });
  timer_op(kDerivTimerPotentialDerivatives, '+');
}

// Copies n values from the master's src into a fresh stack block on every
// process and broadcasts them.
double* broadcast_copy_potential_derivatives(const double* src, i64 n) {
  // At least one double is taken even for n = 0, so the caller gets a block it can release like
  // others. The source is read on the master alone.
  double* dst = mem_take_doubles(n > 0 ? n : 1);
  if (run_state.master && n > 0) vec_copy(dst, src, n);
  if (n > 0) message(dst, static_cast<int>(n), MSG_DOUBLE, 0, 'b');
  return dst;
}

// The shielding traces: tensor (diamagnetic) or cross-product
// (paramagnetic) operators of the n centres traced with the density blocks.
void nmr_trace(const double* D, double* out, const basis_rec* basis, const double* positions,
               const double* exponents, int n, bool paramagnetic, double threshold) {
  timer_op(kGradTimerPotentialDerivatives, '-');
  // These broadcasts are collective, so all processes must arrive here in the same order and with
  // the same n.
  double* pos = broadcast_copy_potential_derivatives(positions, 3 * static_cast<i64>(n));
  double* expo = broadcast_copy_potential_derivatives(exponents, n);
  double* ones = mem_take_doubles(n > 0 ? n : 1);
  // Unit charges make the kernel return the bare operator of each centre.
  vec_fill(ones, n, 1.0);
  {
    // The sums are set up and finished outside the n > 0 test, and the inner scope ends their use
    // before the stack blocks beneath them are released.
    SummedArray S(out, 9 * static_cast<i64>(n));
    if (n > 0) {
      const int nmat = paramagnetic ? 3 : 1;
      const i64 U = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
      const double* mats[3] = {D, D + U, D + 2 * U};
      const int code = paramagnetic ? 2 : 0;
      const int codes[3] = {code, code, code};
      const int per = paramagnetic ? 3 : 9;
      const i64 nb = static_cast<i64>(basis->nf_max) * basis->nf_max;
      // Sized for the largest atom block; inside the loop the matrices are packed at the distance
      // of the actual block size.
      double* ops = mem_take_doubles(per * static_cast<i64>(n) * nb);
      const int* first = basis->atom_first;
      const double* xyz = basis->coords;
      density_rows(basis, mats, codes, nmat, [&](int c, int d, double* blocks) {
        const Pairs P(basis, c, d, paramagnetic ? 2 : 3, n, threshold);
        if (P.n == 0) return;
        const i64 size = static_cast<i64>(first[c + 1] - first[c]) * (first[d + 1] - first[d]);
        // Fills n potential blocks per pair, one for each centre, which the contraction below
        // turns into per matrices for each centre.
        int1e_potential_kernel(P.list, pos, expo, ones, P.n, n, 0);
        const double* A = xyz + 3 * c;
        const double* B = xyz + 3 * d;
        double* s = S.data();
        if (paramagnetic) {
          gint_prim_2c_grad_cross(P.list, A, B, basis->sets[c], basis->sets[d], ops, P.n, n);
          for (int k = 0; k < n; ++k)
            for (int j = 0; j < 3; ++j)
              for (int i = 0; i < 3; ++i)
                s[9 * k + 3 * j + i] +=
                    vec_dot(ops + (3 * static_cast<i64>(k) + i) * size, blocks + j * size, size);
        } else {
          gint_prim_2c_tensor(P.list, A, B, basis->sets[c], basis->sets[d], ops, P.n, n);
          // Operator matrices and sums share one order, nine for each centre, so a single index
          // covers both.
          for (int r = 0; r < 9 * n; ++r) s[r] += vec_dot(ops + r * size, blocks, size);
        }
      });
      mem(ops, 0, -1);
    }
    S.finish();
    S.release();
  }
  // The blocks expo and ones were taken after pos and have no release of their own; they go with
  // it.
  mem(pos, 0, -1);
  timer_op(kGradTimerPotentialDerivatives, '+');
}

} // namespace

void int1e_potential_grad_kernel(double* out, const double* position, const prim_pair_rec* pairs,
                                 int npairs, int k, double zeta, double w) {
  // Clearing comes before the early return, so a caller gets zeros for an empty pair list.
  vec_fill(out, k, 0.0);
  if (npairs <= 0) return;
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  double* work = mem_take_doubles(HERMITE_WORK_DOUBLES + kCartTripleCount);
  // One work area is split into the Boys sequence, the Hermite table and the gathered vector r.
  double* seq = work;
  double* table = work + 41;
  double* r = table + HERMITE_TABLE_DOUBLES;
  for (int p = 0; p < npairs; ++p) {
    const prim_pair_rec& pr = pairs[p];
    const int L = pr.Lsum;
    const int len = gint_ncomp(L);
    const double PC[3] = {pr.P[0] - position[0], pr.P[1] - position[1], pr.P[2] - position[2]};
    const double R2 = PC[0] * PC[0] + PC[1] * PC[1] + PC[2] * PC[2];
    // A Gaussian charge of exponent zeta softens the potential through the reduced exponent: p = 2
    // and zeta = 6 give 1.5. Zero marks a point charge and needs its own branch, because the
    // formula would yield 0 instead of p.
    const double mu = zeta == 0.0 ? pr.p : pr.p * zeta / (pr.p + zeta);
    // The sequence must be complete up to order L before the recurrence turns it into the Hermite
    // table.
    gint_boys(seq, L, R2, mu, pr.K * kInvPi32PotentialDerivatives);
    irec_hermite_r(table, seq, PC, L);
    // Gathers the table entries into the component order of the pair buffers, so that the
    // contraction is a plain dot product over len values.
    for (int g = 0; g < len; ++g) r[g] = table[codes[g]];
    const irec_dot_fn dot = irec_dot_kernels[L];
    // Blocks lie len apart, and len depends on the order of this pair: L = 2 gives 10 components,
    // so block x starts at 10x.
    for (int x = 0; x < k; ++x) out[x] += w * dot(pr.buf + static_cast<i64>(x) * len, r);
  }
  mem(work, 0, -1);
}

void int1e_potential_grad_nr(double* grad, double* grad_op, const double* D, const basis_rec* basis,
                             const molecule_rec* mol, double threshold) {
  gradient_driver(grad, grad_op, D, basis, mol, -1, threshold);
}

void int1e_potential_grad(double* grad, const double* D, const basis_rec* basis,
                          const molecule_rec* mol, int a, double threshold) {
  // Any a other than 1 makes the driver read a second packed density behind the first.
  gradient_driver(grad, nullptr, D, basis, mol, a == 1 ? 1 : 2, threshold);
}

void int1e_potential_hess(double* hess, const double* D, const basis_rec* basis,
                          const molecule_rec* mol, double threshold) {
  hessian_driver(hess, D, basis, mol, -1, threshold);
}

void int1e_potential_hess_rel(double* hess, const double* D, const basis_rec* basis,
                              const molecule_rec* mol, int a, double threshold) {
  hessian_driver(hess, D, basis, mol, a == 1 ? 1 : 2, threshold);
}

void int1e_potential_deriv1(double* out, const basis_rec* basis, const molecule_rec* mol, int a0,
                            int m, double threshold) {
  deriv1_driver(out, basis, mol, a0, m, false, threshold);
}

void int1e_potential_deriv1_rel(double* out, const basis_rec* basis, const molecule_rec* mol,
                                int a0, int m, double threshold) {
  deriv1_driver(out, basis, mol, a0, m, true, threshold);
}

void int1e_nmr_diamagnetic_trace(const double* D, double* out, const basis_rec* basis,
                                 const double* positions, const double* exponents, int n,
                                 double threshold) {
  nmr_trace(D, out, basis, positions, exponents, n, false, threshold);
}

void int1e_nmr_paramagnetic_trace(const double* D1, double* out, const basis_rec* basis,
                                  const double* positions, const double* exponents, int n,
                                  double threshold) {
  // The paramagnetic flag switches to three antisymmetric densities and three operator components
  // per centre, in place of one symmetric density and nine.
  nmr_trace(D1, out, basis, positions, exponents, n, true, threshold);
}

} // namespace talvero
