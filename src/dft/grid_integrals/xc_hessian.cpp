// Second-derivative grid loops of fitted densities, point by point: the
// basis values of the near atoms' fit functions to the order the loop
// needs, the partition weight with its derivatives (owner entries by
// translational invariance), the densities with their nuclear derivatives,
// the functional, and the per-point helpers of dft/grid_integrals/xc_hessian_points.hpp.
#include "dft/grid_integrals/xc_hessian.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/point_kernels.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/functionals/xc_blocks.hpp"
#include "dft/functionals/xc_evaluator.hpp"
#include "dft/grid_integrals/xc_fitted_response.hpp"
#include "dft/grid_integrals/xc_gradient_points.hpp"
#include "dft/grid_integrals/xc_hessian_points.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "dft/grid_integrals/xc_matrices.hpp"
#include "dft/grids/atomic_partition.hpp"
#include "dft/grids/grid_weights.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/grids/partition_weights.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kD2[3][3] = {{4, 7, 8}, {7, 5, 9}, {8, 9, 6}};

// Inputs, partition parameters and per-point basis values of the
// point-by-point loops.
struct point_loop {
  const molecule_rec* mol = nullptr;
  basis_rec* fit = nullptr;
  const grid_rec* grid = nullptr;
  const functional_rec* f = nullptr;
  const double* ca = nullptr;
  const double* cb = nullptr;
  const double* ref = nullptr;  // density partitions only
  int nsets = 1, closed = 0, grad = 0, natom = 0, nfit = 0;
  int order = 0;                // derivative order of the basis values
  int ncomp = 1;
  double power = 0.0;
  double* exps = nullptr;       // NEW: scaled smallest exponents
  double* values = nullptr;     // ncomp per listed function
  int* functions = nullptr;
  int* offsets = nullptr;
  int nf = 0;                   // listed functions of the current point
};

constexpr int components(int order) {
  return order == 0 ? 1 : order == 1 ? 4 : order == 2 ? 10 : 20;
}

// Every process: copies of the master's vectors (returned block, or null on
// the master), broadcast; the basis cut-off radii and NEW parameters; the
// per-point basis-value space. Released by the caller in reverse order.
void* loop_setup(point_loop& L, int order) {
  L.natom = L.mol->natom;
  L.nfit = L.fit->nf;
  L.grad = L.f->xc_type > 0 ? 1 : 0;
  L.order = order;
  L.ncomp = components(order);
  const i64 nc = static_cast<i64>(L.nsets) * L.nfit;
  const bool density_partition = L.grid->type >= 0;
  void* copies = nullptr;
  if (!run_state.master) {
    double* p = mem_take_doubles(2 * nc + L.nfit + 1);
    copies = p;
    L.ca = p;
    L.cb = p + nc;
    L.ref = p + 2 * nc;
  }
  grid_bcast_doubles(const_cast<double*>(L.ca), nc);
  if (!L.closed) grid_bcast_doubles(const_cast<double*>(L.cb), nc);
  if (density_partition) grid_bcast_doubles(const_cast<double*>(L.ref), L.nfit);
  bfg_shell_cutoff_radii(L.fit, L.grid->cutoff[0]);
  L.exps = mem_take_doubles(L.natom + static_cast<i64>(L.ncomp) * L.nfit + L.nfit + L.natom + 2);
  L.values = L.exps + L.natom;
  L.functions = reinterpret_cast<int*>(L.values + static_cast<i64>(L.ncomp) * L.nfit);
  L.offsets = L.functions + L.nfit + 1;
  if (!density_partition) {
    bfg_shell_min_exponents(L.exps, L.fit);
    grid_partition_exponents(L.grid->accuracy[0], L.exps, L.exps, &L.power, L.natom);
  }
  if (!copies) return L.exps;
  return copies;
}

// Basis values of the listed fit functions at point p.
void point_values(point_loop& L, const grid_walk_rec& walk, const double* p) {
  switch (L.order) {
  case 0: L.nf = bfg_basis_values(L.fit, p, walk.near, L.values, L.functions, L.offsets); break;
  case 1: L.nf = bfg_basis_values_d1(L.fit, p, walk.near, L.values, L.functions, L.offsets); break;
  case 2: L.nf = bfg_basis_values_d2(L.fit, p, walk.near, L.values, L.functions, L.offsets); break;
  default: L.nf = bfg_basis_values_d3(L.fit, p, walk.near, L.values, L.functions, L.offsets);
  }
}

// Weight (in: the quadrature weight) with its derivatives to order d over
// the list, the owner's entries filled by translational invariance.
void point_weight(const point_loop& L, const grid_walk_rec& walk, const double* p, double* w,
                  double* W1, double* W2, int d) {
  const int n = walk.nnear, o = walk.own;
  if (L.grid->type < 0)
    bfg_partition_weight_grad(w, W1, W2, L.exps, p, walk.coords, L.power, walk.near, o, n, d);
  else
    bfg_partition_weight_hess(w, W1, W2, L.ref, L.values, L.functions, L.offsets, o, L.ncomp, n,
                              d);
  if (d >= 1) grid_grad_translational_fill(W1, 1, o, n);
  if (d >= 2) grid_hess_translational_fill(W2, 1, o, n);
}

// The owned points of every shell (point j on process j mod P).
template <class Point>
void walk_points(point_loop& L, Point&& point) {
  grid_walk_rec walk;
  grid_walk_start(&walk, L.grid, L.mol->coords, L.fit->atom_radius2, 0);
  while (grid_walk_next(&walk))
    for (int k = walk.first; k < walk.npoints; k += walk.stride) {
      const double* p = walk.xyz + 3 * k;
      point_values(L, walk, p);
      point(walk, p, walk.w[k]);
    }
  grid_walk_end(&walk);
}

} // namespace

void grid_xc_hessian_fitted(const molecule_rec* molecule, basis_rec* fit_basis,
                            const grid_rec* grid, const double* ca, const double* cb,
                            const double* ref, double* H, functional_rec functional, int nsets,
                            int closed) {
  timer_op("Ex. - Corr.  2nd Derivatives", '-');
  point_loop L{molecule, fit_basis, grid, &functional, ca, closed ? ca : cb, ref, nsets, closed};
  const int grad = functional.xc_type > 0 ? 1 : 0;
  const i64 N3 = 3 * static_cast<i64>(molecule->natom);
  const i64 hp = N3 * (N3 + 1) / 2;
  double* own_H = nullptr;
  if (!run_state.master) {
    own_H = mem_take_doubles(nsets * hp);
    vec_fill(own_H, nsets * hp, 0.0);
    H = own_H;
  }
  void* block = loop_setup(L, grad ? 3 : 2);
  // Per point: W1, W2, E1, E2 and the density records of both spins.
  const i64 m2 = N3 * N3;
  double* W1 = mem_take_doubles(4 * N3 + 2 * m2 + 16 * N3 + 16 * m2);
  double* W2 = W1 + N3;
  double* E1 = W2 + m2;
  double* E2 = E1 + N3;
  double* A1 = E2 + m2;
  double* B1 = A1 + 8 * N3;
  double* A2 = B1 + 8 * N3;
  double* B2 = A2 + 8 * m2;
  vec_fill(A1, 16 * N3 + 16 * m2, 0.0);
  walk_points(L, [&](const grid_walk_rec& walk, const double* p, double wq) {
    const int n = walk.nnear, o = walk.own, m = 3 * n;
    double w = wq;
    point_weight(L, walk, p, &w, W1, W2, 2);
    for (int s = 0; s < nsets; ++s) {
      double ra[4], rb[4], ex = 0.0, ec = 0.0;
      xc_deriv_blocks d;
      grid_fitted_density_d2(ra, A1, A2, L.ca + static_cast<i64>(s) * L.nfit, L.values,
                             L.functions, L.offsets, L.ncomp, n, grad);
      const double* Ab1 = A1;
      const double* Ab2 = A2;
      if (closed) {
        for (int q = 0; q < 4; ++q) rb[q] = ra[q];
      } else {
        grid_fitted_density_d2(rb, B1, B2, L.cb + static_cast<i64>(s) * L.nfit, L.values,
                               L.functions, L.offsets, L.ncomp, n, grad);
        Ab1 = B1;
        Ab2 = B2;
      }
      xc_functional_eval(&ex, &ec, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, nullptr, nullptr,
                         nullptr, nullptr, ra, rb, &functional, 2);
      grid_chain_rule_d2_spin(E1, E2, A1, Ab1, A2, Ab2, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, m,
                              grad);
      grid_grad_translational_fill(E1, 1, o, n);
      grid_hess_translational_fill(E2, 1, o, n);
      grid_hess_product_scatter(w, ex + ec, H + s * hp, walk.near, W2, E2, W1, E1, n);
    }
  });
  mem(W1, 0, -1);
  mem(block, 0, -1);
  grid_sum_doubles(H, nsets * hp);
  if (own_H) mem(own_H, 0, -1);
  timer_op("Ex. - Corr.  2nd Derivatives", '+');
}

namespace {

// The kernel loop over blocks of points: per point the kernel block F of
// the requested spins weighted into Y = w F X over the listed functions,
// then K_loc = Y X^T over the block by one matrix product, scattered into
// the rows of K.
struct kernel_context {
  const functional_rec* f = nullptr;
  const double* ca = nullptr;
  const double* cb = nullptr;
  double* K = nullptr;
  double* Y = nullptr;     // listed functions x m x BFG_BLOCK
  double* Kloc = nullptr;  // listed functions squared
  double* rho = nullptr;   // 2 blocks of 4 BFG_BLOCK
  i64 nfit = 0;
  int closed = 0, grad = 0, m = 1, mode = -1;
  bool full = false;
};

void kernel_block(void* context, int np, const double* w, const double* values,
                  const int* index, int n) {
  constexpr int NB = BFG_BLOCK;
  auto& c = *static_cast<kernel_context*>(context);
  const int m = c.m;
  double* ra_blk = c.rho;
  double* rb_blk = c.closed ? c.rho : c.rho + 4 * NB;
  grid_fit_density_block(ra_blk, c.ca, values, index, m, n);
  if (!c.closed) grid_fit_density_block(rb_blk, c.cb, values, index, m, n);
  vec_fill(c.Y, static_cast<i64>(n) * m * NB, 0.0);
  for (int p = 0; p < np; ++p) {
    double ra[4] = {0.0, 0.0, 0.0, 0.0}, rb[4] = {0.0, 0.0, 0.0, 0.0}, ex = 0.0, ec = 0.0;
    for (int q = 0; q < m; ++q) {
      ra[q] = ra_blk[q * NB + p];
      rb[q] = rb_blk[q * NB + p];
    }
    xc_deriv_blocks d;
    xc_functional_eval(&ex, &ec, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, nullptr, nullptr, nullptr,
                       nullptr, ra, rb, c.f, 2);
    // F acts on the perturbed function; its row is the result's variable.
    double F[16];
    for (int a = 0; a < m; ++a)
      for (int b = 0; b < m; ++b) {
        const double aa = d.d2aa[xc_d2_index(a, b)], bb = d.d2bb[xc_d2_index(a, b)];
        const double ab = d.d2ab[xc_d2ab_index(a, b)];
        F[4 * a + b] = c.closed ? aa + ab : c.mode < 0 ? aa : c.mode > 0 ? bb : ab;
        F[4 * a + b] *= w[p];
      }
    for (int i = 0; i < n; ++i) {
      const double* X = values + static_cast<i64>(i) * m * NB + p;
      double* y = c.Y + static_cast<i64>(i) * m * NB + p;
      for (int a = 0; a < m; ++a) {
        double sum = 0.0;
        for (int b = 0; b < m; ++b) sum += F[4 * a + b] * X[b * NB];
        y[a * NB] = sum;
      }
    }
  }
  // The symmetric kernels need the lower triangle only (packed).
  const int L = m * NB;
  mat_mult_blocked(c.Y, values, c.Kloc, n, L, n, 1.0, 0.0, -1, 1, c.full ? 1 : 0);
  for (int i = 0; i < n; ++i) {
    const i64 k = index[i];
    if (c.full) {
      double* row = c.K + k * c.nfit;
      for (int j = 0; j < n; ++j) row[index[j]] += c.Kloc[i + static_cast<i64>(n) * j];
    } else {
      double* row = c.K + k * (k + 1) / 2;
      const double* loc = c.Kloc + static_cast<i64>(i) * (i + 1) / 2;
      for (int j = 0; j <= i; ++j) row[index[j]] += loc[j];
    }
  }
}

} // namespace

void grid_xc_kernel_fitted(const molecule_rec* molecule, basis_rec* fit_basis,
                           const grid_rec* grid, const double* ca, const double* cb,
                           const double* ref, double* K, functional_rec functional, int mode,
                           int closed) {
  timer_op("Ex. - Corr.  Response", '-');
  const bool master = run_state.master != 0;
  const int grad = functional.xc_type > 0 ? 1 : 0;
  const i64 nfit = fit_basis->nf;
  const bool full = !closed && mode == 0;
  const i64 size = full ? nfit * nfit : nfit * (nfit + 1) / 2;
  const int npts = grid->npoints[0];
  // Every process: the coefficients, the point weights of the fitted
  // loops and its own kernel rows.
  double* own = mem_take_doubles(2 * nfit + npts + (master ? 0 : size) + 1);
  double* a = own;
  double* b = a + nfit;
  double* W = b + nfit;
  if (master) {
    vec_copy(a, ca, nfit);
    vec_copy(b, closed ? ca : cb, nfit);
  } else {
    K = W + npts;
  }
  grid_xc_weights(molecule, fit_basis, grid, master ? W : nullptr, nullptr, ref, 1);
  grid_bcast_doubles(a, nfit);
  if (!closed) grid_bcast_doubles(b, nfit);
  grid_bcast_doubles(W, npts);
  vec_fill(K, size, 0.0);
  kernel_context c;
  c.f = &functional;
  c.ca = a;
  c.cb = b;
  c.K = K;
  c.nfit = nfit;
  c.closed = closed;
  c.grad = grad;
  c.m = grad ? 4 : 1;
  c.mode = mode;
  c.full = full;
  double* work = mem_take_doubles(nfit * c.m * BFG_BLOCK + nfit * nfit + 8 * BFG_BLOCK);
  c.Y = work;
  c.Kloc = c.Y + nfit * c.m * BFG_BLOCK;
  c.rho = c.Kloc + nfit * nfit;
  grid_fit_block_walk(molecule, fit_basis, grid, W, 0, grad, kernel_block, &c);
  mem(work, 0, -1);
  grid_sum_doubles(K, size);
  mem(own, 0, -1);
  timer_op("Ex. - Corr.  Response", '+');
}

namespace {

// grid_fit_potential_d1_accumulate with work space for 8 nf doubles: the
// point's function values transposed (component-major, contiguous over the
// functions), v . X per function and the three movement terms, so that the
// updates of every output column run over contiguous arrays.
void potential_d1_point(const double* v, const double* dV, double w, const double* W1,
                        double* out, const double* values, const int* functions,
                        const int* offsets, const int* list, int ncomp, int nfit, int o, int n,
                        int gradient, double* work) {
  const int nq = gradient ? 4 : 1;
  const int nf = offsets[n];
  double* Xt = work;            // nq x nf
  double* a = Xt + 4 * nf;      // v . X_k
  double* U = a + nf;           // 3 x nf: w v . d_c X_k
  for (int k = 0; k < nf; ++k) {
    const double* X = values + static_cast<i64>(k) * ncomp;
    double s = 0.0;
    for (int q = 0; q < nq; ++q) {
      Xt[q * nf + k] = X[q];
      s += v[q] * X[q];
    }
    a[k] = s;
    for (int c = 0; c < 3; ++c) {
      double u = v[0] * X[1 + c];
      if (gradient)
        for (int e = 0; e < 3; ++e) u += v[1 + e] * X[kD2[c][e]];
      U[c * nf + k] = w * u;
    }
  }
  const int k0o = offsets[o], k1o = offsets[o + 1];
  for (int i = 0; i < n; ++i) {
    const i64 A = list[i];
    for (int c = 0; c < 3; ++c) {
      double* col = out + (3 * A + c) * nfit;
      const double* r = dV + 8 * (3 * i + c);
      const double g = W1[3 * i + c];
      double d[4] = {w * r[0], 0.0, 0.0, 0.0};
      for (int q = 1; q < nq; ++q) d[q] = w * r[q];
      // Weight and potential terms over every listed function.
      if (nq == 1) {
        for (int k = 0; k < nf; ++k) col[functions[k]] += g * a[k] + d[0] * Xt[k];
      } else {
        const double *X0 = Xt, *X1 = Xt + nf, *X2 = Xt + 2 * nf, *X3 = Xt + 3 * nf;
        for (int k = 0; k < nf; ++k)
          col[functions[k]] +=
              g * a[k] + d[0] * X0[k] + d[1] * X1[k] + d[2] * X2[k] + d[3] * X3[k];
      }
      // The functions moving relative to the point: + grad X for the
      // owner (functions of the other atoms), - grad X for the atom that
      // carries the function.
      const double* Uc = U + c * nf;
      if (i == o) {
        for (int k = 0; k < k0o; ++k) col[functions[k]] += Uc[k];
        for (int k = k1o; k < nf; ++k) col[functions[k]] += Uc[k];
      } else {
        for (int k = offsets[i]; k < offsets[i + 1]; ++k) col[functions[k]] -= Uc[k];
      }
    }
  }
}

} // namespace

void grid_fit_potential_d1_accumulate(const double* v, const double* dV, double w,
                                      const double* W1, double* out, const double* values,
                                      const int* functions, const int* offsets, const int* list,
                                      int ncomp, int nfit, int o, int n, int gradient) {
  MemDoubles work(8 * static_cast<i64>(offsets[n]) + 1);
  potential_d1_point(v, dV, w, W1, out, values, functions, offsets, list, ncomp, nfit, o, n,
                     gradient, work.data());
}

void grid_xc_potential_d1_fitted(const molecule_rec* molecule, basis_rec* fit_basis,
                                 const grid_rec* grid, const double* ca, const double* cb,
                                 const double* ref, double* Va1, double* Vb1,
                                 functional_rec functional, int nsets, int closed) {
  timer_op("Ex. - Corr.  1st Derivatives", '-');
  point_loop L{molecule, fit_basis, grid, &functional, ca, closed ? ca : cb, ref, nsets, closed};
  const int grad = functional.xc_type > 0 ? 1 : 0;
  const i64 nfit = fit_basis->nf;
  const i64 N3 = 3 * static_cast<i64>(molecule->natom);
  const i64 size = nsets * N3 * nfit;
  double* own = nullptr;
  if (!run_state.master) {
    own = mem_take_doubles(2 * size);
    Va1 = own;
    Vb1 = own + size;
  }
  vec_fill(Va1, size, 0.0);
  if (!closed) vec_fill(Vb1, size, 0.0);
  void* block = loop_setup(L, grad ? 2 : 1);
  double* W1 = mem_take_doubles(N3 + 32 * N3 + 8 * nfit);
  double* A1 = W1 + N3;
  double* work = A1 + 32 * N3;
  double* B1 = A1 + 8 * N3;
  double* dVa = B1 + 8 * N3;
  double* dVb = dVa + 8 * N3;
  vec_fill(A1, 32 * N3, 0.0);
  const int nq = grad ? 4 : 1;
  walk_points(L, [&](const grid_walk_rec& walk, const double* p, double wq) {
    const int n = walk.nnear, o = walk.own, m = 3 * n;
    double w = wq;
    point_weight(L, walk, p, &w, W1, nullptr, 1);
    for (int s = 0; s < nsets; ++s) {
      double ra[4], rb[4], ex = 0.0, ec = 0.0;
      xc_deriv_blocks d;
      grid_fitted_density_d1(ra, A1, L.ca + s * nfit, L.values, L.functions, L.offsets, L.ncomp,
                             n, grad);
      const double* Bb = A1;
      if (closed) {
        for (int q = 0; q < 4; ++q) rb[q] = ra[q];
      } else {
        grid_fitted_density_d1(rb, B1, L.cb + s * nfit, L.values, L.functions, L.offsets,
                               L.ncomp, n, grad);
        Bb = B1;
      }
      xc_functional_eval(&ex, &ec, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, nullptr, nullptr,
                         nullptr, nullptr, ra, rb, &functional, 2);
      grid_xc_kernel_apply(dVa, dVb, A1, Bb, d.d2aa, d.d2ab, d.d2bb, grad, m);
      for (int q = 0; q < nq; ++q) {
        grid_grad_translational_fill(dVa + q, 8, o, n);
        grid_grad_translational_fill(dVb + q, 8, o, n);
      }
      potential_d1_point(d.d1a, dVa, w, W1, Va1 + s * N3 * nfit, L.values, L.functions,
                         L.offsets, walk.near, L.ncomp, static_cast<int>(nfit), o, n, grad,
                         work);
      if (!closed)
        potential_d1_point(d.d1b, dVb, w, W1, Vb1 + s * N3 * nfit, L.values, L.functions,
                           L.offsets, walk.near, L.ncomp, static_cast<int>(nfit), o, n, grad,
                           work);
    }
  });
  mem(W1, 0, -1);
  mem(block, 0, -1);
  grid_sum_doubles(Va1, size);
  if (!closed) grid_sum_doubles(Vb1, size);
  if (own) mem(own, 0, -1);
  timer_op("Ex. - Corr.  1st Derivatives", '+');
}

namespace {

// Work space of the orbital-basis loop, carved from one block.
struct orbital_space {
  double* exps;
  double* values;
  int* functions;
  int* offsets;
  double* W1;  // 3N
  double* W2;  // (3N)^2; B4 also its packed form
  double* Wp;
  double* E1;
  double* E2;
  double* A1;  // 8 (3N) per spin
  double* B1;
  double* A2;  // 8 (3N)^2 per spin
  double* B2;
};

} // namespace

void grid_xc_hessian(double* H, const double* Da, const double* Db, basis_rec* basis,
                     const grid_rec* grid, const functional_rec* functional, int closed) {
  const functional_rec& f = *functional;
  if (f.xc_type < 0 || f.xc_type > 1 || (f.xc_type != 0 && f.poly_flag != 0)) {
    if (run_state.master) {
      std::printf("\n XC second derivatives: functional type %d (expansion flag %d) is not "
                  "supported\n the second derivatives take the local functionals and the"
                  " gradient-corrected ones without polynomial expansion (not VGGA or VT2):"
                  " choose one ($dft functional=), or derivative=numeric\n",
                  f.xc_type, f.poly_flag);
      std::fflush(stdout);
    }
    run_stop_all();
  }
  timer_op("Ex. - Corr.  2nd Derivatives", '-');
  const int grad = f.xc_type, type = grid->type;
  const int ncomp = grad ? 20 : 10, natom = basis->natom;
  const i64 nbf = basis->nf, np = nbf * (nbf + 1) / 2;
  const i64 N3 = 3 * static_cast<i64>(natom), m2 = N3 * N3, hp = N3 * (N3 + 1) / 2;
  void* copies = closed ? grid_master_copies({{const_cast<double**>(&Da), np}, {&H, hp}})
                        : grid_master_copies({{const_cast<double**>(&Da), np},
                                              {const_cast<double**>(&Db), np},
                                              {&H, hp}});
  if (copies) vec_fill(H, hp, 0.0);
  grid_bcast_doubles(const_cast<double*>(Da), np);
  if (!closed) grid_bcast_doubles(const_cast<double*>(Db), np);

  double* block = mem_take_doubles(natom + ncomp * nbf + nbf + natom + 2 + 4 * N3 + 3 * m2 + hp +
                                   16 * N3 + 16 * m2);
  orbital_space w;
  w.exps = block;
  w.values = w.exps + natom;
  w.functions = reinterpret_cast<int*>(w.values + ncomp * nbf);
  w.offsets = w.functions + nbf + 1;
  w.W1 = w.values + ncomp * nbf + nbf + natom + 2;
  w.W2 = w.W1 + N3;
  w.Wp = w.W2 + m2;
  w.E1 = w.Wp + hp;
  w.E2 = w.E1 + N3;
  w.A1 = w.E2 + m2;
  w.B1 = w.A1 + 8 * N3;
  w.A2 = w.B1 + 8 * N3;
  w.B2 = w.A2 + 8 * m2;
  double power = 0.0;
  bfg_shell_cutoff_radii(basis, grid->cutoff[0]);
  if (type < 0) {
    bfg_shell_min_exponents(w.exps, basis);
    grid_partition_exponents(grid->accuracy[0], w.exps, w.exps, &power, natom);
  }

  grid_walk_rec walk;
  grid_walk_start(&walk, grid, basis->coords, basis->atom_radius2, 0);
  while (grid_walk_next(&walk))
    for (int k = walk.first; k < walk.npoints; k += walk.stride) {
      const double* p = walk.xyz + 3 * k;
      const int n = walk.nnear, o = walk.own;
      const int nf = grad ? bfg_basis_values_d3(basis, p, walk.near, w.values, w.functions,
                                                w.offsets)
                          : bfg_basis_values_d2(basis, p, walk.near, w.values, w.functions,
                                                w.offsets);
      double wt = walk.w[k];
      if (type < 0) {
        bfg_partition_weight_grad(&wt, w.W1, w.W2, w.exps, p, walk.coords, power, walk.near, o, n,
                                  2);
      } else if (type == 0) {
        grid_density_weight_d2(&wt, w.W1, w.W2, basis->sets, w.values, walk.near, w.offsets,
                               w.functions, basis->atom_first, ncomp, o, n);
      } else {
        // Cell functions over all atoms: dense derivatives over 3N.
        double P = 0.0;
        grid_partition_weight_d2(&P, w.W1, w.Wp, p, walk.coords, type, walk.atom, natom);
        for (i64 I = 0; I < N3; ++I) {
          w.W1[I] *= wt;
          for (i64 J = 0; J <= I; ++J) w.W2[N3 * I + J] = wt * w.Wp[I * (I + 1) / 2 + J];
        }
        wt *= P;
      }
      const int owner = type > 0 ? walk.atom : o, count = type > 0 ? natom : n;
      grid_grad_translational_fill(w.W1, 1, owner, count);
      grid_hess_translational_fill(w.W2, 1, owner, count);

      double ra[4] = {0.0, 0.0, 0.0, 0.0}, rb[4] = {0.0, 0.0, 0.0, 0.0};
      if (grad)
        grid_density_d2_gga(ra, w.A1, w.A2, Da, w.values, w.functions, w.offsets, ncomp, nf, n);
      else
        grid_density_d2_lda(ra, w.A1, w.A2, Da, w.values, w.functions, w.offsets, ncomp, nf, n);
      const double* Rb1 = w.A1;
      const double* Rb2 = w.A2;
      if (closed) {
        for (int q = 0; q < 4; ++q) rb[q] = ra[q];
      } else {
        if (grad)
          grid_density_d2_gga(rb, w.B1, w.B2, Db, w.values, w.functions, w.offsets, ncomp, nf, n);
        else
          grid_density_d2_lda(rb, w.B1, w.B2, Db, w.values, w.functions, w.offsets, ncomp, nf, n);
        Rb1 = w.B1;
        Rb2 = w.B2;
      }
      double ex = 0.0, ec = 0.0;
      xc_deriv_blocks d;
      xc_functional_eval(&ex, &ec, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, nullptr, nullptr,
                         nullptr, nullptr, ra, rb, functional, 2);
      grid_chain_rule_d2_spin(w.E1, w.E2, w.A1, Rb1, w.A2, Rb2, d.d1a, d.d1b, d.d2aa, d.d2ab,
                              d.d2bb, 3 * n, grad);
      grid_grad_translational_fill(w.E1, 1, o, n);
      grid_hess_translational_fill(w.E2, 1, o, n);
      if (type > 0)
        grid_hess_product_scatter_full(wt, ex + ec, H, walk.near, w.W2, w.E2, w.W1, w.E1, n,
                                       natom);
      else
        grid_hess_product_scatter(wt, ex + ec, H, walk.near, w.W2, w.E2, w.W1, w.E1, n);
    }
  grid_walk_end(&walk);
  mem(block, 0, -1);
  grid_sum_doubles(H, hp);
  if (copies) mem(copies, 0, -1);
  timer_op("Ex. - Corr.  2nd Derivatives", '+');
}

} // namespace talvero
