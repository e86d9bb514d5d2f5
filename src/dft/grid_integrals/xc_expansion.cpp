// Exchange-correlation energy and potential expanded about a reference
// density, on the stored molecular grid.
#include "dft/grid_integrals/xc_expansion.hpp"

#include <cstdint>

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/functionals/xc_blocks.hpp"
#include "dft/functionals/xc_contractions.hpp"
#include "dft/functionals/xc_evaluator.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

namespace talvero {

// Second order reuses the expanded potential for the energy: averaging v.d and u.d yields the
// factor 1/2 on the quadratic term without a separate product with k. With one density component,
// v_a = 2, k_aa = 3, d_a = 0.1 and d_b = 0, u_a = 2.3 and s = 0.5 (0.2) + 0.5 (0.23) = 0.215,
// which equals 2 (0.1) + 3 (0.01)/2.
void grid_xc_taylor_point(double* s, double* u_a, double* u_b, const double* v_a,
                          const double* v_b, const double* k_aa, const double* k_ab,
                          const double* k_bb, const double* d_a, const double* d_b, int gradient,
                          int order) {
  const int nc = gradient ? 4 : 1;
  const double s1 = xc_pair_dot(v_a, v_b, d_a, d_b, gradient);
  if (order == 1) {
    for (int c = 0; c < nc; ++c) {
      u_a[c] = v_a[c];
      u_b[c] = v_b[c];
    }
    *s = s1;
    return;
  }
  double ka[4] = {}, kb[4] = {};
  xc_response_contract(ka, kb, k_aa, k_ab, k_bb, d_a, d_b, gradient);
  for (int c = 0; c < nc; ++c) {
    u_a[c] = v_a[c] + ka[c];
    u_b[c] = v_b[c] + kb[c];
  }
  *s = 0.5 * s1 + 0.5 * xc_pair_dot(u_a, u_b, d_a, d_b, gradient);
}

namespace {

// Links the driver to the block callback. The two energies and the vectors va and vb grow over all
// blocks of this process, while blocks is scratch refilled for each one.
struct expansion_context {
  const functional_rec* functional;
  const double* da;
  const double* db;
  const double* ref;
  double* va;
  double* vb;
  double e_ref = 0.0, e_exp = 0.0;
  int closed, gradient, m, order;
  double* blocks;  // 5 blocks of 4 BFG_BLOCK: ref, d_a, d_b densities, weighted u_a, u_b
};

// One block of points: the three densities gathered, the functional at the
// reference once per point, the expansion, and the potential scatter.
void expansion_block(void* context, int np, const double* w, const double* values,
                     const int* index, int n) {
  constexpr int NB = BFG_BLOCK;
  auto& c = *static_cast<expansion_context*>(context);
  const int m = c.m;
  double* rho = c.blocks;
  double* dev_a = c.blocks + 4 * NB;
  double* dev_b = c.blocks + 8 * NB;
  double* u_a = c.blocks + 12 * NB;
  double* u_b = c.blocks + 16 * NB;
  grid_fit_density_block(rho, c.ref, values, index, m, n);
  grid_fit_density_block(dev_a, c.da, values, index, m, n);
  // In a closed shell the beta deviation reads the alpha block, so the point loop needs no
  // separate case.
  const double* db_blk = dev_a;
  if (!c.closed) {
    grid_fit_density_block(dev_b, c.db, values, index, m, n);
    db_blk = dev_b;
  }
  for (int p = 0; p < np; ++p) {
    // The gradient entries start at zero and stay so for a local functional, whose blocks hold the
    // density component alone.
    double r[4] = {rho[p], 0.0, 0.0, 0.0}, d_a[4] = {dev_a[p], 0.0, 0.0, 0.0},
           d_b[4] = {db_blk[p], 0.0, 0.0, 0.0};
    if (c.gradient)
      for (int q = 1; q < 4; ++q) {
        r[q] = rho[q * NB + p];
        d_a[q] = dev_a[q * NB + p];
        d_b[q] = db_blk[q * NB + p];
      }
    // Reset for each point, so nothing carries over from the previous one and blocks that order 1
    // does not request remain zero.
    double ex = 0.0, ec = 0.0, v_a[xc_d1_len] = {}, v_b[xc_d1_len] = {};
    double k_aa[xc_d2_len] = {}, k_ab[xc_d2ab_len] = {}, k_bb[xc_d2_len] = {};
    // The reference is passed as both alpha and beta density, so one evaluation per point serves
    // both spins.
    xc_functional_eval(&ex, &ec, v_a, v_b, k_aa, k_ab, k_bb, nullptr, nullptr, nullptr, nullptr,
                       r, r, c.functional, c.order);
    double s = 0.0, ua[4] = {}, ub[4] = {};
    grid_xc_taylor_point(&s, ua, ub, v_a, v_b, k_aa, k_ab, k_bb, d_a, d_b, c.gradient, c.order);
    // The reference energy is kept apart from the expansion term; a caller wanting the expanded
    // total adds the two.
    c.e_ref += w[p] * (ex + ec);
    c.e_exp += w[p] * s;
    // The weight is folded into the potential here, since the scatter below receives no weights.
    for (int q = 0; q < m; ++q) {
      u_a[q * NB + p] = w[p] * ua[q];
      u_b[q * NB + p] = w[p] * ub[q];
    }
  }
  // The scatter is not given np, so the unused tail of each component must be zero or values from
  // an earlier block would be added.
  for (int q = 0; q < m; ++q)
    for (int p = np; p < NB; ++p) u_a[q * NB + p] = u_b[q * NB + p] = 0.0;
  grid_fit_potential_block(u_a, c.va, values, index, m, n);
  // Skipped for a closed shell; the driver copies va into vb at the end.
  if (!c.closed) grid_fit_potential_block(u_b, c.vb, values, index, m, n);
}

} // namespace

void grid_xc_expanded(const molecule_rec* molecule, basis_rec* fit_basis, const grid_rec* grid,
                      const double* W, const double* da, const double* db, const double* ref,
                      double* va, double* vb, double* e_ref, double* e_exp,
                      functional_rec functional, int closed, int setflag) {
  timer_op("Numerical Integration", '-');
  const int gradient = functional.xc_type > 0 ? 1 : 0;
  const int s = grid_point_set(setflag);
  const int nfit = fit_basis->nf;
  const int npts = grid->npoints[s];
  const bool master = run_state.master != 0;
  // Variant 1 is the first-order expansion; every other value the second.
  const int order = functional.variant == 1 ? 1 : 2;

  // The other processes work on copies of the inputs, outputs and weights.
  double* block = nullptr;
  const double* W_all = W;
  if (!master) {
    // Holds five vectors of nfit, two energies and the weights, with one spare double: nfit = 100
    // and npts = 1000 take 1503. The pointers below carve it up in that order.
    block = mem_take_doubles(5 * static_cast<std::int64_t>(nfit) + 2 + npts + 1);
    double* p = block;
    da = p; p += nfit;
    db = p; p += nfit;
    ref = p; p += nfit;
    va = p; p += nfit;
    vb = p; p += nfit;
    e_ref = p++;
    e_exp = p++;
    W_all = p;
  }
  // All processes must make these broadcasts in the same order, so closed has to be the same
  // everywhere.
  message(const_cast<double*>(da), nfit, MSG_DOUBLE, 0, 'b');
  if (!closed) message(const_cast<double*>(db), nfit, MSG_DOUBLE, 0, 'b');
  message(const_cast<double*>(ref), nfit, MSG_DOUBLE, 0, 'b');
  // The scatter adds into these vectors block by block, so they start from zero on every process,
  // the master included.
  vec_fill(va, nfit, 0.0);
  vec_fill(vb, nfit, 0.0);
  message(const_cast<double*>(W_all), npts, MSG_DOUBLE, 0, 'b');

  // Five areas of 4 BFG_BLOCK, the full size even for a local functional, because the offsets in
  // expansion_block are fixed.
  double* blocks = mem_take_doubles(20 * BFG_BLOCK);
  expansion_context c{&functional, da, db, ref, va, vb, 0.0, 0.0, closed != 0, gradient,
                      gradient ? 4 : 1, order, blocks};
  grid_fit_block_walk(molecule, fit_basis, grid, W_all, s, gradient, expansion_block, &c);
  mem(blocks, 0, -1);

  *e_ref = c.e_ref;
  *e_exp = c.e_exp;
  // The sums are collected on process 0, so the outputs are complete there alone.
  message(e_ref, 1, MSG_DOUBLE, 0, '+');
  message(e_exp, 1, MSG_DOUBLE, 0, '+');
  message(va, nfit, MSG_DOUBLE, 0, '+');
  if (closed) {
    // Done after va has been summed; copying earlier would give vb the master's own share and not
    // the total.
    if (master) vec_copy(vb, va, nfit);
  } else {
    message(vb, nfit, MSG_DOUBLE, 0, '+');
  }
  // Outside the master the energies and vectors point into this block, so it is released after the
  // last reduction.
  if (block) mem(block, 0, -1);
  timer_op("Numerical Integration", '+');
}

} // namespace talvero
