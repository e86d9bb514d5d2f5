// First- and second-order exchange-correlation response of fitted densities.
#include "dft/grid_integrals/xc_fitted_response.hpp"

#include <algorithm>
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

// One kernel, that of a single point, serves all n perturbations, so the cost of evaluating the
// functional does not grow with n.
void grid_xc_kernel_apply(double* out_a, double* out_b, const double* x_a, const double* x_b,
                          const double* k_aa, const double* k_ab, const double* k_bb,
                          int gradient, int n) {
  const int g = gradient != 0;
  for (int i = 0; i < n; ++i) {
    // Inputs are read before the outputs are written, so x may alias out.
    xc_response_contract(out_a + 8 * i, out_b + 8 * i, k_aa, k_ab, k_bb, x_a + 8 * i,
                         x_b + 8 * i, g);
  }
}

// The second-order blocks depend on the perturbation, so they are rebuilt for each i before being
// applied to the same pair. The result is therefore quadratic: doubling x_a and x_b gives four
// times the output.
void grid_xc_kernel3_apply(const double* t_aaa, const double* t_aab, const double* t_abb,
                           const double* t_bbb, const double* x_a, const double* x_b,
                           double* out_a, double* out_b, int gradient, int n) {
  const int g = gradient != 0;
  double k_aa[xc_d2_len], k_ab[xc_d2ab_len], k_bb[xc_d2_len];
  for (int i = 0; i < n; ++i) {
    const double* xa = x_a + 8 * i;
    const double* xb = x_b + 8 * i;
    xc_response_contract3(k_aa, k_ab, k_bb, t_aaa, t_aab, t_abb, t_bbb, xa, xb, g);
    xc_response_contract(out_a + 8 * i, out_b + 8 * i, k_aa, k_ab, k_bb, xa, xb, g);
  }
}

namespace {

// State that fitted_response hands to response_block through the walk's void pointer. The pointers
// are borrowed: the arrays belong to the caller or to fitted_response and must outlive the walk.
// The initializer there is positional, so a change in the order of the fields must be made in both
// places.
struct response_context {
  const functional_rec* functional;
  const double* ca;
  const double* cb;
  const double* pa;
  const double* pb;
  double* fa;
  double* fb;
  double* xa;  // npert blocks of 8: perturbed densities at one point
  double* xb;
  double* oa;  // npert blocks of 8: response blocks at one point
  double* ob;
  double* rho;  // 2 blocks of 4 BFG_BLOCK: ground-state densities of the block
  double* X;    // 2 npert blocks of 4 BFG_BLOCK: perturbed densities of the block
  double* U;    // 2 npert blocks of 4 BFG_BLOCK: weighted responses of the block
  int nfit, nsets, npert, closed, gradient, m, order;
  grid_xc_kernel_keep* keep;  // null, or first-order with one set
  std::int64_t at;            // this process's points walked so far
};

// One block of points: densities of the block, then per point the kernel
// (computed once for all perturbations) applied to every perturbation, then
// the scatter of the weighted responses.
void response_block(void* context, int np, const double* w, const double* values,
                    const int* index, int n) {
  constexpr int NB = BFG_BLOCK;
  // Component q of point p sits at q * NB + p inside a density block, and successive perturbations
  // are Q doubles apart. The stride stays NB even when the block holds fewer points.
  constexpr int Q = 4 * NB;  // one density block
  auto& c = *static_cast<response_context*>(context);
  const int m = c.m, npert = c.npert;
  double* rho_a = c.rho;
  double* rho_b = c.rho + Q;
  double* Xa = c.X;
  double* Xb = c.X + static_cast<std::int64_t>(npert) * Q;
  double* Ua = c.U;
  double* Ub = c.U + static_cast<std::int64_t>(npert) * Q;
  double ex, ec;
  xc_deriv_blocks d;
  for (int j = 0; j < c.nsets; ++j) {
    const std::int64_t o = static_cast<std::int64_t>(j) * c.nfit;
    // The perturbed vectors of one set are contiguous. With nfit = 100 and npert = 3, set 1 has
    // its ground state at o = 100 and its first perturbation at po = 300.
    const std::int64_t po = static_cast<std::int64_t>(j) * npert * c.nfit;
    grid_xc_kernel_keep* keep = c.keep;
    // The whole block's derivatives are kept: no ground-state density needed.
    const bool kept = keep && keep->filled && c.at + np <= keep->count;
    // The test covers the whole block. With count = 1000, at = 960 and np = 64 the end is 1024, so
    // all 64 points are evaluated afresh, including the 40 that are stored.
    if (!kept) grid_fit_density_block(rho_a, c.ca + o, values, index, m, n);
    grid_fit_density_blocks(Xa, Q, c.pa + po, c.nfit, npert, values, index, m, n);
    // For a closed shell the beta pointer stays on the alpha densities, so the functional receives
    // equal spins without a second density evaluation.
    const double* rb_blk = rho_a;
    if (!c.closed) {
      if (!kept) grid_fit_density_block(rho_b, c.cb + o, values, index, m, n);
      grid_fit_density_blocks(Xb, Q, c.pb + po, c.nfit, npert, values, index, m, n);
      rb_blk = rho_b;
    }
    for (int p = 0; p < np; ++p) {
      // The zeros stand for the gradient components when m is 1. For a kept block they also stay
      // in the density slot, which is harmless because the functional is not called.
      double ra[4] = {0.0, 0.0, 0.0, 0.0}, rb[4] = {0.0, 0.0, 0.0, 0.0};
      if (!kept)
        for (int q = 0; q < m; ++q) {
          ra[q] = rho_a[q * NB + p];
          rb[q] = rb_blk[q * NB + p];
        }
      // Gathers the perturbations of this point from the block layout into strides of 8. Slots m
      // to 7 are not written here and keep the zeros set before the walk.
      for (int i = 0; i < npert; ++i)
        for (int q = 0; q < m; ++q) c.xa[8 * i + q] = Xa[i * Q + q * NB + p];
      if (!c.closed)
        for (int i = 0; i < npert; ++i)
          for (int q = 0; q < m; ++q) c.xb[8 * i + q] = Xb[i * Q + q * NB + p];
      // The closed-shell kernel sees the same perturbation in both spins.
      const double* xb = c.closed ? c.xa : c.xb;
      if (c.order == 2 && kept) {
        // The offset is the point's position in this process's walk, so the walk must visit the
        // points in the same order as when the data were filled. The parts follow each other as
        // aa, ab, bb, matching the copies below.
        const double* k = keep->data + grid_xc_kernel_keep_len * (c.at + p);
        grid_xc_kernel_apply(c.oa, c.ob, c.xa, xb, k, k + xc_d2_len, k + xc_d2_len + xc_d2ab_len,
                             c.gradient, npert);
      } else if (c.order == 2) {
        // Only the derivatives matter here; the energies ex and ec are required arguments whose
        // values are dropped.
        xc_functional_eval(&ex, &ec, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, nullptr, nullptr,
                           nullptr, nullptr, ra, rb, c.functional, 2);
        // Storing stops at the capacity even in the middle of a block. With capacity 100 and at =
        // 64, points p = 0 to 35 are stored and the rest are only used. Once filled is set,
        // nothing is written again.
        if (keep && !keep->filled && c.at + p < keep->capacity) {
          double* k = keep->data + grid_xc_kernel_keep_len * (c.at + p);
          std::copy_n(d.d2aa, xc_d2_len, k);
          std::copy_n(d.d2ab, xc_d2ab_len, k + xc_d2_len);
          std::copy_n(d.d2bb, xc_d2_len, k + xc_d2_len + xc_d2ab_len);
        }
        grid_xc_kernel_apply(c.oa, c.ob, c.xa, xb, d.d2aa, d.d2ab, d.d2bb, c.gradient, npert);
      } else {
        xc_functional_eval(&ex, &ec, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, d.d3aaa, d.d3aab,
                           d.d3abb, d.d3bbb, ra, rb, c.functional, 3);
        grid_xc_kernel3_apply(d.d3aaa, d.d3aab, d.d3abb, d.d3bbb, c.xa, xb, c.oa, c.ob,
                              c.gradient, npert);
      }
      for (int i = 0; i < npert; ++i)
        for (int q = 0; q < m; ++q) {
          // The quadrature weight enters once, here, so the scatter needs no weights.
          Ua[i * Q + q * NB + p] = w[p] * c.oa[8 * i + q];
          Ub[i * Q + q * NB + p] = w[p] * c.ob[8 * i + q];
        }
    }
    // The scatter is not told np, so a short block must have its tail cleared; otherwise values
    // left from an earlier block or set would be added to the result.
    for (int i = 0; i < npert; ++i)
      for (int q = 0; q < m; ++q)
        for (int p = np; p < NB; ++p) Ua[i * Q + q * NB + p] = Ub[i * Q + q * NB + p] = 0.0;
    // Results accumulate over the blocks, which is why fitted_response clears them before the
    // walk.
    grid_fit_potential_blocks(Ua, Q, c.fa + po, c.nfit, npert, values, index, m, n);
    if (!c.closed) grid_fit_potential_blocks(Ub, Q, c.fb + po, c.nfit, npert, values, index, m, n);
  }
  // Advanced once per block, after the loop over sets, so that at is the index of the block's
  // first point throughout the block.
  c.at += np;
}

// The loop shared by the first-order (order 2 derivatives) and second-order
// (order 3 derivatives) responses.
void fitted_response(const molecule_rec* molecule, basis_rec* fit_basis, const grid_rec* grid,
                     const double* W, const double* ca, const double* cb, const double* pa,
                     const double* pb, double* fa, double* fb, const functional_rec& functional,
                     int nsets, int npert, int closed, int setflag, int order,
                     grid_xc_kernel_keep* keep) {
  timer_op("Numerical Integration", '-');
  const int gradient = functional.xc_type > 0 ? 1 : 0;
  const int s = grid_point_set(setflag);
  const int nfit = fit_basis->nf;
  const std::int64_t nc = static_cast<std::int64_t>(nsets) * nfit;
  // A negative npert counts as zero perturbations, which keeps the lengths below from going
  // negative.
  const std::int64_t np = nc * (npert > 0 ? npert : 0);
  const int npts = grid->npoints[s];
  const bool master = run_state.master != 0;

  // The other processes work on copies of the inputs, outputs and weights.
  double* block = nullptr;
  const double* W_all = W;
  if (!master) {
    // Sized for the carving below: two ground-state vectors, four perturbed or result arrays and
    // the weights. With nsets = 1, nfit = 100 and npert = 3 that is 200 + 1200 + npts, and the
    // extra double keeps the request above zero.
    block = mem_take_doubles(2 * nc + 4 * np + npts + 1);
    double* p = block;
    ca = p; p += nc;
    cb = p; p += nc;
    pa = p; p += np;
    pb = p; p += np;
    fa = p; p += np;
    fb = p; p += np;
    W_all = p;
  }
  message(const_cast<double*>(ca), static_cast<int>(nc), MSG_DOUBLE, 0, 'b');
  message(const_cast<double*>(pa), static_cast<int>(np), MSG_DOUBLE, 0, 'b');
  // A closed-shell call never reads the beta inputs, so they are not sent.
  if (!closed) {
    message(const_cast<double*>(cb), static_cast<int>(nc), MSG_DOUBLE, 0, 'b');
    message(const_cast<double*>(pb), static_cast<int>(np), MSG_DOUBLE, 0, 'b');
  }
  // Cleared on every process, since each one adds its own points and the partial results are
  // summed at the end.
  vec_fill(fa, np, 0.0);
  if (!closed) vec_fill(fb, np, 0.0);
  message(const_cast<double*>(W_all), npts, MSG_DOUBLE, 0, 'b');

  // Per-point perturbed and response blocks of all perturbations.
  const std::int64_t nb = 8 * static_cast<std::int64_t>(npert > 0 ? npert : 1);
  const std::int64_t q = 4 * static_cast<std::int64_t>(BFG_BLOCK);
  // Four per-point arrays, two ground-state blocks, then X and U with two spins each; nb / 8 is
  // the number of perturbations. For npert = 3, nb is 24 and the total is 96 + 2q + 12q.
  double* blocks = mem_take_doubles(4 * nb + 2 * q + 4 * (nb / 8) * q);
  vec_fill(blocks, 4 * nb, 0.0);
  double* X = blocks + 4 * nb + 2 * q;
  // The keep is dropped for third derivatives and for several sets, because it has room for the
  // second derivatives of one ground state per point.
  response_context c{&functional, ca, cb, pa, pb, fa, fb, blocks, blocks + nb, blocks + 2 * nb,
                     blocks + 3 * nb, blocks + 4 * nb, X, X + 2 * (nb / 8) * q, nfit, nsets,
                     npert > 0 ? npert : 0, closed != 0, gradient, gradient ? 4 : 1, order,
                     order == 2 && nsets == 1 ? keep : nullptr, 0};
  // The kept derivatives follow the points of the filling walk.
  if (c.keep && !c.keep->filled) c.keep->order.kept = false;
  grid_fit_block_walk(molecule, fit_basis, grid, W_all, s, gradient, response_block, &c,
                      c.keep ? &c.keep->order : nullptr);
  // Marked filled even if nothing fitted: count is then 0 and later calls evaluate every block.
  // Having walked 5000 points with capacity 3000 gives count = 3000.
  if (c.keep && !c.keep->filled) {
    c.keep->filled = 1;
    c.keep->count = std::min(c.at, c.keep->capacity);
  }
  // Released before the input copies, in the reverse of the order in which the two blocks were
  // taken.
  mem(blocks, 0, -1);

  message(fa, static_cast<int>(np), MSG_DOUBLE, 0, '+');
  // Beta was never scattered for a closed shell, so the master copies it from the summed alpha
  // result; copying before the sum would give only the master's share.
  if (closed) {
    if (master) vec_copy(fb, fa, np);
  } else {
    message(fb, static_cast<int>(np), MSG_DOUBLE, 0, '+');
  }
  if (block) mem(block, 0, -1);
  timer_op("Numerical Integration", '+');
}

} // namespace

std::int64_t grid_xc_kernel_keep_capacity(const grid_rec* grid, std::int64_t reserve) {
  using i64 = std::int64_t;
  i64 left = 0;
  mem(&left, 0, 'm');
  const i64 nproc = run_state.nproc;
  const i64 points = grid->npoints[grid_point_set(1)];
  // Several processes get an eighth more than an even split, plus 1024 points. With 80000 points
  // on 4 processes this is 20000 + 2500 + 1024 = 23524; a single process needs exactly 80000.
  const i64 share = points / nproc + (nproc > 1 ? points / (8 * nproc) + 1024 : 0);
  const i64 per_point = 8 * i64{grid_xc_kernel_keep_len};
  // The comparison guards against a negative room when the reserve exceeds what is left. With
  // 10000000 bytes left, 1000000 reserved and 288 bytes per point, half of the remainder holds
  // 15625 points.
  const i64 room = left > reserve ? (left - reserve) / 2 / per_point : 0;
  return std::min(share, room);
}

void grid_xc_response(const molecule_rec* molecule, basis_rec* fit_basis, const grid_rec* grid,
                      const double* W, const double* ca, const double* cb, const double* pa,
                      const double* pb, double* fa, double* fb, functional_rec functional,
                      int nsets, int npert, int closed, int setflag) {
  fitted_response(molecule, fit_basis, grid, W, ca, cb, pa, pb, fa, fb, functional, nsets, npert,
                  closed, setflag, 2, nullptr);
}

// Passes a single set, the condition under which fitted_response uses the keep; with a null keep
// it gives the same work as grid_xc_response for one set.
void grid_xc_response_kept(const molecule_rec* molecule, basis_rec* fit_basis,
                           const grid_rec* grid, const double* W, const double* ca,
                           const double* cb, const double* pa, const double* pb, double* fa,
                           double* fb, functional_rec functional, int npert, int closed,
                           int setflag, grid_xc_kernel_keep* keep) {
  fitted_response(molecule, fit_basis, grid, W, ca, cb, pa, pb, fa, fb, functional, 1, npert,
                  closed, setflag, 2, keep);
}

void grid_xc_response2(const molecule_rec* molecule, basis_rec* fit_basis, const grid_rec* grid,
                       const double* W, const double* ca, const double* cb, const double* pa,
                       const double* pb, double* ga, double* gb, functional_rec functional,
                       int nsets, int npert, int closed, int setflag) {
  // Order 3 selects the third-derivative branch, and no keep is passed because that branch needs
  // the ground-state densities at every point.
  fitted_response(molecule, fit_basis, grid, W, ca, cb, pa, pb, ga, gb, functional, nsets, npert,
                  closed, setflag, 3, nullptr);
}

} // namespace talvero
