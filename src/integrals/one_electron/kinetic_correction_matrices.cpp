// Kinetic-energy corrections 1/2 <grad m| f |grad n>, f a sum of
// atom-centred Gaussians c exp(-a |r - A|^2) held as local terms of the ECP
// records (kind negative): the matrix, the density-traced gradient and
// second derivatives, and the derivative matrices of a block of atoms. Every
// atom's f is accumulated into the pair buffers, so an atom pair needs one
// contraction however many atoms carry terms.
#include "integrals/nuclear/hessian_accumulation.hpp"
#include "integrals/one_electron/density_rows.hpp"
#include "integrals/one_electron/ecp_integrals.hpp"
#include "integrals/one_electron/potential_strips.hpp"
#include "integrals/pairs/pair_densities.hpp"
#include "integrals/pairs/potential_matrices.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/timers.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;
using namespace row_density;

constexpr const char* kMatrixTimerKineticCorrectionMatrices = "One-Electron Integrals";
constexpr const char* kGradTimerKineticCorrectionMatrices = "One-Electron Gradient";
constexpr const char* kDeriv1TimerKineticCorrectionMatrices = "One-Electron 1st Derivatives";
constexpr const char* kDeriv2TimerKineticCorrectionMatrices = "One-Electron 2nd Derivatives";

// The gradient and derivative routines use this to skip atoms without terms;
// int1e_kinetic_correction passes every atom to the kernel.
bool has_terms(const ecp_atom_rec& rec) { return rec.nterms[0] > 0; }

// Gradient (nout 6) or second derivatives (nout 21) of
// E = sum D_mn 1/2 <grad m| f |grad n>.
void density_driver(double* target, const double* D, const basis_rec* basis,
                    const ecp_atom_rec* ecp, int nout, double threshold) {
  // 6 stands for x, y, z of the two basis centres, and 21 = 6 * 7 / 2 for the distinct second
  // derivatives among those six coordinates.
  const bool hess = nout == 21;
  const char* timer = hess ? kDeriv2TimerKineticCorrectionMatrices : kGradTimerKineticCorrectionMatrices;
  timer_op(timer, '-');
  const int natom = basis->natom;
  const i64 N3 = 3 * static_cast<i64>(natom);
  bool any = false;
  for (int e = 0; e < natom; ++e) any = any || has_terms(ecp[e]);
  // Created before the test on any and finished after it, so target gets the same treatment when
  // no atom has terms. Two atoms give N3 = 6, hence 6 gradient values or 21 packed second
  // derivatives.
  SummedArray G(target, hess ? N3 * (N3 + 1) / 2 : N3);
  if (any) {
    const double* mats[1] = {D};
    const int codes[1] = {0};
    const int* first = basis->atom_first;
    const double* xyz = basis->coords;
    density_rows(basis, mats, codes, 1, [&](int c, int d, double* blocks) {
      // Angular momentum is raised by two for the gradient product and by one more per derivative:
      // 3 for the gradient, 4 for second derivatives, in line with plan.raise of 2 and 3 in the
      // matrix routines.
      const Pairs P(basis, c, d, hess ? 4 : 3, nout, threshold);
      if (P.n == 0) return;
      // Weights: zero for the product operator, the density for the
      // gradient product.
      const i64 size = static_cast<i64>(first[c + 1] - first[c]) * (first[d + 1] - first[d]);
      // The copy has to come before the fill, which would erase the density. blocks is used as two
      // consecutive blocks of this size.
      vec_copy(blocks + size, blocks, size);
      vec_fill(blocks, size, 0.0);
      const double* A = xyz + 3 * c;
      const double* B = xyz + 3 * d;
      // The density is folded into the pair data once per atom pair, ahead of the loop over e, so
      // each further atom with terms costs just one kernel call.
      if (hess)
        gint_prim_1e_stl_hess(P.list, nullptr, A, B, basis->sets[c], basis->sets[d], blocks, P.n,
                              1, 0);
      else
        gint_prim_1e_stl_grad(P.list, nullptr, A, B, basis->sets[c], basis->sets[d], blocks, P.n,
                              1, 0);
      double* g = G.data();
      for (int e = 0; e < natom; ++e) {
        if (!has_terms(ecp[e])) continue;
        double v[21];
        // Given an output array, the kernel returns the traced derivatives in v; the matrix
        // routines pass null and contract the pair buffers afterwards.
        int1e_primitive_kernel(P.list, v, xyz + 3 * e, ecp + e, P.n, nout, 0, 0);
        vec_scale(v, nout, 0.5);
        if (hess) {
          gint_hess_add_pair_full(g, v, 3 * c, 3 * d, 3 * e);
          continue;
        }
        // Moving all three centres together changes nothing, so the centre of f takes minus the
        // sum of the other two: 0.3 on c and -0.1 on d put -0.2 on e. The updates add up, so
        // coinciding atoms need no special case, and c = d = e gives zero.
        for (int i = 0; i < 3; ++i) {
          g[3 * c + i] += v[i];
          g[3 * d + i] += v[3 + i];
          g[3 * e + i] -= v[i] + v[3 + i];
        }
      }
    });
  }
  G.finish();
  G.release();
  timer_op(timer, '+');
}

} // namespace

void int1e_kinetic_correction(double* out, const basis_rec* basis, const ecp_atom_rec* ecp,
                              double threshold) {
  timer_op(kMatrixTimerKineticCorrectionMatrices, '-');
  const int natom = basis->natom;
  const int* first = basis->atom_first;
  const double* xyz = basis->coords;
  strip_plan plan;
  plan.raise = 2;
  plan.nblocks = 1;
  plan.ncomp = 1;
  plan.nwork = 2;
  plan.accumulate = true;
  strip_driver(
      out, basis, plan, threshold,
      [&](prim_pair_rec* pairs, int npairs, int c, int d, double* block) {
        // The terms of all atoms gather in the pair buffers before the single contraction that
        // follows.
        for (int e = 0; e < natom; ++e)
          int1e_primitive_kernel(pairs, nullptr, xyz + 3 * e, ecp + e, npairs, 0, 0, 0);
        gint_prim_2c_multi(pairs, nullptr, xyz + 3 * c, xyz + 3 * d, basis->sets[c],
                           basis->sets[d], block, npairs, 2, 1, 0);
        const i64 nb = static_cast<i64>(first[c + 1] - first[c]) * (first[d + 1] - first[d]);
        // The contraction leaves the plain product in block 0 and the gradient product in block 1,
        // hence nwork = 2. Only block 0 is the result, so it is overwritten with half of block 1.
        for (i64 k = 0; k < nb; ++k) block[k] = 0.5 * block[nb + k];
      },
      [](int) { return 0; });
  timer_op(kMatrixTimerKineticCorrectionMatrices, '+');
}

void int1e_kinetic_correction_grad(double* gradient, const double* density,
                                   const basis_rec* basis, const ecp_atom_rec* ecp,
                                   double threshold) {
  density_driver(gradient, density, basis, ecp, 6, threshold);
}

void int1e_kinetic_correction_deriv2(double* hessian, const double* density,
                                     const basis_rec* basis, const ecp_atom_rec* ecp,
                                     double threshold) {
  density_driver(hessian, density, basis, ecp, 21, threshold);
}

void int1e_kinetic_correction_deriv1(double* out, const basis_rec* basis,
                                     const ecp_atom_rec* ecp, int f, int m, double threshold) {
  // Leaves before the timer starts, so no start is left without its stop.
  if (m <= 0) return;
  timer_op(kDeriv1TimerKineticCorrectionMatrices, '-');
  const int natom = basis->natom;
  const int* first = basis->atom_first;
  const double* xyz = basis->coords;
  strip_plan plan;
  plan.raise = 3;
  plan.nblocks = 1;
  plan.ncomp = 3 * m;
  // Three result blocks for each of the m atoms from f on; the 12 extra work blocks hold six
  // centre derivatives of two operators.
  plan.nwork = 3 * m + 12;
  plan.accumulate = true;
  const auto in_block = [&](int k) { return k >= f && k < f + m; };
  strip_driver(
      out, basis, plan, threshold,
      [&](prim_pair_rec* pairs, int npairs, int c, int d, double* block) {
        const i64 nb = static_cast<i64>(first[c + 1] - first[c]) * (first[d + 1] - first[d]);
        double* twelve = block + 3 * static_cast<i64>(m) * nb;
        // Only the result blocks are cleared, because add accumulates into them; derivatives
        // refills the work blocks on each call.
        vec_fill(block, 3 * static_cast<i64>(m) * nb, 0.0);
        const double* A = xyz + 3 * c;
        const double* B = xyz + 3 * d;
        // Derivative blocks of the gradient-product operator (A x, y, z, then
        // B x, y, z) of the terms now in the pair buffers, times 1/2.
        const auto derivatives = [&] {
          gint_prim_2c_multi_deriv(pairs, A, B, basis->sets[c], basis->sets[d], twelve, npairs, 1,
                                   0);
          // The odd blocks belong to the gradient product and are packed down in place. Ascending
          // q is required: q = 2 reads block 5 and writes block 2, and no write reaches a source
          // still to be read.
          for (int q = 0; q < 6; ++q) {
            double* dst = twelve + q * nb;
            const double* src = twelve + (2 * q + 1) * nb;
            for (i64 x = 0; x < nb; ++x) dst[x] = 0.5 * src[x];
          }
        };
        // Adds the x, y, z derivatives for centre A (part 0) or B (part 1) to an atom's slot. atom
        // must lie in the block: with f = 4, atom 5 and i = 1 go to result block 4.
        const auto add = [&](int atom, int part, double s) {
          for (int i = 0; i < 3; ++i)
            vec_axpy(block + (3 * static_cast<i64>(atom - f) + i) * nb,
                     twelve + (3 * part + i) * nb, nb, s);
        };
        // Terms outside the block matter only through the motion of c or d, so they can share one
        // contraction, and none is needed when neither atom is requested.
        if (in_block(c) || in_block(d)) {
          // Terms of atoms outside the block move with neither slot of C.
          bool any = false;
          for (int e = 0; e < natom; ++e)
            if (!in_block(e) && has_terms(ecp[e])) {
              // Cleared only ahead of the first contributing atom; later ones must add to what is
              // already there.
              if (!any)
                for (int k = 0; k < npairs; ++k)
                  vec_fill(pairs[k].buf2, gint_ncomp(pairs[k].Lsum), 0.0);
              any = true;
              int1e_primitive_kernel(pairs, nullptr, xyz + 3 * e, ecp + e, npairs, 0, 0, 0);
            }
          if (any) {
            derivatives();
            if (in_block(c)) add(c, 0, 1.0);
            if (in_block(d)) add(d, 1, 1.0);
          }
        }
        // Atoms inside the block need their own derivative as well, so each gets a separate
        // contraction. The last kernel argument is 1 here, so the buffers hold this atom's terms
        // alone.
        for (int e = f; e < f + m; ++e) {
          if (!has_terms(ecp[e])) continue;
          int1e_primitive_kernel(pairs, nullptr, xyz + 3 * e, ecp + e, npairs, 0, 0, 1);
          derivatives();
          if (in_block(c)) add(c, 0, 1.0);
          if (in_block(d)) add(d, 1, 1.0);
          // The centre of f again gets minus the derivatives of both basis centres. If c equals e,
          // the two part 0 contributions cancel and minus part 1 remains.
          add(e, 0, -1.0);
          add(e, 1, -1.0);
        }
      },
      [](int) { return 0; });
  timer_op(kDeriv1TimerKineticCorrectionMatrices, '+');
}

} // namespace talvero
