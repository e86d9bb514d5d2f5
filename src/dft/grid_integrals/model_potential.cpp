// Model exchange potentials on the stored grid. Densities without Laplacian
// terms go through the block walk and block kernels of the XC matrices; the
// VT2 form, whose Laplacian terms need second derivatives of the basis
// functions, walks point by point with the point kernels.
#include "dft/grid_integrals/model_potential.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/dm_block_kernels.hpp"
#include "dft/basis_values/point_kernels.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/functionals/xc_expansions.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "dft/grid_integrals/xc_matrices.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;
constexpr int MODEL_POTENTIAL_NB = BFG_BLOCK;

// Components of the density blocks of the functional: 1, 4, 5, or 7 (with
// the Laplacian terms); 0 for a functional the drivers cannot serve.
int density_components(const functional_rec& f) {
  // Type 0 is settled before the flag is looked at. Without the flag any positive type gives 4;
  // with it, types 1 and 2 give 5 and 7 and the rest 0, so type 3 is served without the flag and
  // refused with it.
  if (f.xc_type == 0) return 1;
  if (f.poly_flag == 0) return f.xc_type > 0 ? 4 : 0;
  if (f.xc_type == 1) return 5;
  if (f.xc_type == 2) return 7;
  return 0;
}

// Both drivers call this before they start the timer or take memory. The message is flushed first
// because the stop does not return here.
[[noreturn]] void refuse(const functional_rec& f) {
  if (run_state.master) {
    std::printf("\n model potential: functional type %d (expansion flag %d) is not supported\n"
                " choose a local or gradient-corrected functional ($dft functional=)\n",
                f.xc_type, f.poly_flag);
    std::fflush(stdout);
  }
  run_stop_all();
}

// What a call integrates, with the arrays of this process.
struct model_context {
  // One record serves both drivers: coeff chooses between filling Fa and Fb and accumulating into
  // out, and the pointers of the other mode stay null. rho and work also stay null when ncomp is
  // 7, since that path uses no blocks.
  const functional_rec* f;
  const double* Da;
  const double* Db;
  const double* Pa;  // coefficient integrals only
  const double* Pb;
  double* Fa;  // matrices only
  double* Fb;
  double* out;  // coefficient integrals only
  int closed, ncomp, coeff;
  double* rho;   // block walk: 2 density blocks of 5 NB, then 2 blocks of NB
  double* work;  // block walk: block kernels
};

// Potential of one spin at a point record (rho, gradient, t, l1, l2).
double potential(const model_context& c, const double* rec) {
  double v = 0.0;
  xc_poly_value(&v, rec, c.f->p, c.f->n);
  return v;
}

// Parameter-derivative terms of one spin, s the weighted density of P.
void coeff_terms(const model_context& c, double s, const double* rec) {
  // Adds to c.out, which the driver clears once, so contributions pile up over points and spins. s
  // is a by-value parameter, so its address refers to a local copy.
  xc_poly_param_gradient(&s, rec, c.out, c.f->p, c.f->n);
}

void model_block(void* context, int np, const double* w, const double* values, const int* idx,
                 int n) {
  auto& c = *static_cast<model_context*>(context);
  // Two different counts: ncomp is the density components per point, m the basis components per
  // function. The kinetic term is built from first derivatives, so ncomp = 5 still needs just m =
  // 4.
  const int ncomp = c.ncomp, m = ncomp > 1 ? 4 : 1;
  double* rho_a = c.rho;
  // For a closed shell beta aliases alpha, so rb below is filled from valid data without a second
  // density evaluation.
  double* rho_b = c.closed ? c.rho : c.rho + 5 * MODEL_POTENTIAL_NB;
  // These two blocks follow the 2 x 5 NB density blocks. In coefficient mode they are input to the
  // point loop, in matrix mode its output.
  double* s_a = c.rho + 10 * MODEL_POTENTIAL_NB;  // densities of P, or the weighted potentials
  double* s_b = s_a + MODEL_POTENTIAL_NB;
  grid_density_block_dm(rho_a, c.Da, values, idx, m, n, ncomp, c.work);
  if (!c.closed) grid_density_block_dm(rho_b, c.Db, values, idx, m, n, ncomp, c.work);
  if (c.coeff) {
    grid_density_block_dm(s_a, c.Pa, values, idx, m, n, 1, c.work);
    if (!c.closed) grid_density_block_dm(s_b, c.Pb, values, idx, m, n, 1, c.work);
  }
  // Runs over the whole block, not just np points: the matrix kernel is not told np, so stale
  // entries behind the last point would enter the matrix. Coefficient mode has no such scatter and
  // skips the tail.
  for (int p = 0; p < MODEL_POTENTIAL_NB; ++p) {
    if (p >= np) {
      if (!c.coeff) s_a[p] = s_b[p] = 0.0;
      continue;
    }
    // Zeroed at full record length, so components beyond ncomp read as zero in the expansion
    // routines.
    double ra[7] = {}, rb[7] = {};
    for (int q = 0; q < ncomp; ++q) {
      ra[q] = rho_a[q * MODEL_POTENTIAL_NB + p];
      rb[q] = rho_b[q * MODEL_POTENTIAL_NB + p];
    }
    if (c.coeff) {
      if (c.closed) {
        // The factor 2 stands for the equal beta term. With w = 0.5 and s_a = 0.2 the weight is
        // 0.2, the same as two open-shell calls of 0.1 each.
        coeff_terms(c, 2.0 * w[p] * s_a[p], ra);
      } else {
        coeff_terms(c, w[p] * s_a[p], ra);
        coeff_terms(c, w[p] * s_b[p], rb);
      }
    } else {
      s_a[p] = w[p] * potential(c, ra);
      if (!c.closed) s_b[p] = w[p] * potential(c, rb);
    }
  }
  if (!c.coeff) {
    // One potential component is passed although m may be 4: the potential multiplies chi_k chi_l
    // itself and has no gradient part.
    grid_vxc_matrix_block(c.Fa, s_a, values, idx, m, n, 1, c.work);
    if (!c.closed) grid_vxc_matrix_block(c.Fb, s_b, values, idx, m, n, 1, c.work);
  }
}

// The VT2 form: point by point with values to second order.
void laplacian_walk(model_context& c, const double* coords, basis_rec* basis,
                    const grid_rec* grid, const double* W, int s) {
  // Components per function: the value, 3 first and 6 second derivatives.
  constexpr int m = 10;
  const int nbf = basis->nf;
  bfg_shell_cutoff_radii(basis, grid->cutoff[s]);
  double* values = mem_take_doubles(static_cast<i64>(m) * (nbf > 0 ? nbf : 1));
  // Bytes for two integer arrays in one piece: nbf function indices, then natom + 2 entries for
  // off.
  int* idx = static_cast<int*>(mem(nullptr, 4 * (static_cast<i64>(nbf) + grid->natom + 2), 1));
  int* off = idx + nbf;
  grid_walk_rec walk;
  grid_walk_start(&walk, grid, coords, basis->atom_radius2, s);
  while (grid_walk_next(&walk)) {
    for (int k = walk.first; k < walk.npoints; k += walk.stride) {
      // W is indexed over the whole point set, so the offset of the current step is added to k.
      const double w = W[walk.offset + k];
      const int n = bfg_basis_values_d2(basis, walk.xyz + 3 * k, walk.near, values, idx, off);
      // No function reaches this point, so density and matrix contributions vanish and the
      // uninitialised records below are not touched.
      if (n == 0) continue;
      double ra[7], rb[7];
      grid_density_lapl_point(ra, c.Da, values, idx, m, n);
      // For a closed shell rb stays unset; each later use of it is behind the same test.
      if (!c.closed) grid_density_lapl_point(rb, c.Db, values, idx, m, n);
      if (c.coeff) {
        double sa = 0.0, sb = 0.0;
        grid_density_point(&sa, c.Pa, values, idx, m, n);
        if (c.closed) {
          coeff_terms(c, 2.0 * w * sa, ra);
        } else {
          grid_density_point(&sb, c.Pb, values, idx, m, n);
          coeff_terms(c, w * sa, ra);
          coeff_terms(c, w * sb, rb);
        }
      } else {
        const double va = potential(c, ra);
        // Here the weight goes to the kernel separately, whereas the block path multiplies it into
        // the potential beforehand.
        grid_vxc_matrix_point(w, c.Fa, &va, values, idx, m, n);
        if (!c.closed) {
          const double vb = potential(c, rb);
          grid_vxc_matrix_point(w, c.Fb, &vb, values, idx, m, n);
        }
      }
    }
  }
  grid_walk_end(&walk);
  // idx and off were taken from the memory stack after values, so this one release covers them
  // too.
  mem(values, 0, -1);
}

// The loop of both drivers on the arrays of this process.
void integrate(model_context& c, const molecule_rec* molecule, basis_rec* basis,
               const grid_rec* grid, const double* W, int s) {
  if (c.ncomp == 7) {
    laplacian_walk(c, molecule->coords, basis, grid, W, s);
    return;
  }
  // 12 blocks are 10 for the two spin densities and 2 for s_a and s_b; the kernels' scratch
  // follows. Changing the offsets in model_block means changing this size.
  c.rho = mem_take_doubles(12 * MODEL_POTENTIAL_NB + grid_dm_block_work(basis->nf));
  c.work = c.rho + 12 * MODEL_POTENTIAL_NB;
  // The condition ncomp > 1 requests first derivatives and must match the choice of m in
  // model_block, or the kernels would misread the layout of values.
  grid_basis_block_walk(molecule->coords, basis, grid, W, s, c.ncomp > 1, model_block, &c);
  mem(c.rho, 0, -1);
}

} // namespace

void grid_model_potential_matrices(const molecule_rec* molecule, basis_rec* basis,
                                   const grid_rec* grid, const double* W, const double* Da,
                                   const double* Db, double* Fa, double* Fb,
                                   functional_rec functional, int restricted, int setflag) {
  // Decided before any collective call, so an unsupported functional stops the run with no
  // broadcast half done.
  const int ncomp = density_components(functional);
  if (ncomp == 0) refuse(functional);
  timer_op("Numerical Integration", '-');
  const int s = grid_point_set(setflag);
  // Length of a packed triangle, computed in 64 bits: nf = 3 gives 6.
  const i64 np = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  const int npts = grid->npoints[s];
  const int closed = restricted != 0;
  // In the closed case Db and Fb are left out here and in every broadcast, fill and sum below, so
  // the caller's beta arrays are not used.
  void* copies = closed ? grid_master_copies({{const_cast<double**>(&Da), np}, {&Fa, np},
                                              {const_cast<double**>(&W), npts}})
                        : grid_master_copies({{const_cast<double**>(&Da), np},
                                              {const_cast<double**>(&Db), np},
                                              {&Fa, np},
                                              {&Fb, np},
                                              {const_cast<double**>(&W), npts}});
  // Every process must pass through these broadcasts in the same order; the condition on closed
  // therefore has to agree across processes.
  grid_bcast_doubles(const_cast<double*>(Da), np);
  if (!closed) grid_bcast_doubles(const_cast<double*>(Db), np);
  grid_bcast_doubles(const_cast<double*>(W), npts);
  // Cleared on the master as well, which is why earlier contents of the result are overwritten and
  // not added to.
  vec_fill(Fa, np, 0.0);
  if (!closed) vec_fill(Fb, np, 0.0);

  // Filled after the copies are made, so the context holds this process's own pointers. It also
  // keeps the address of the by-value functional, valid until this call returns.
  model_context c{};
  c.f = &functional;
  c.Da = Da;
  c.Db = Db;
  c.Fa = Fa;
  c.Fb = Fb;
  c.closed = closed;
  c.ncomp = ncomp;
  integrate(c, molecule, basis, grid, W, s);

  // Each process holds the part from its own points; the sum must precede the release of the
  // copies, which may contain Fa and Fb.
  grid_sum_doubles(Fa, np);
  if (!closed) grid_sum_doubles(Fb, np);
  if (copies) mem(copies, 0, -1);
  timer_op("Numerical Integration", '+');
}

void grid_model_potential_coeff_integrals(const molecule_rec* molecule, basis_rec* basis,
                                          const grid_rec* grid, const double* W, const double* Da,
                                          const double* Db, const double* Pa, const double* Pb,
                                          double* out, functional_rec functional, int restricted,
                                          int setflag) {
  const int ncomp = density_components(functional);
  if (ncomp == 0) refuse(functional);
  timer_op("Numerical Integration", '-');
  const int s = grid_point_set(setflag);
  const i64 np = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  const int npts = grid->npoints[s];
  // A negative parameter count is treated as zero, giving an empty result.
  const int count = functional.poly_count > 0 ? functional.poly_count : 0;
  const int closed = restricted != 0;
  void* copies = closed ? grid_master_copies({{const_cast<double**>(&Da), np},
                                              {const_cast<double**>(&Pa), np},
                                              {&out, count},
                                              {const_cast<double**>(&W), npts}})
                        : grid_master_copies({{const_cast<double**>(&Da), np},
                                              {const_cast<double**>(&Db), np},
                                              {const_cast<double**>(&Pa), np},
                                              {const_cast<double**>(&Pb), np},
                                              {&out, count},
                                              {const_cast<double**>(&W), npts}});
  grid_bcast_doubles(const_cast<double*>(Da), np);
  grid_bcast_doubles(const_cast<double*>(Pa), np);
  if (!closed) {
    grid_bcast_doubles(const_cast<double*>(Db), np);
    grid_bcast_doubles(const_cast<double*>(Pb), np);
  }
  grid_bcast_doubles(const_cast<double*>(W), npts);
  vec_fill(out, count, 0.0);

  model_context c{};
  c.f = &functional;
  c.Da = Da;
  c.Db = Db;
  c.Pa = Pa;
  c.Pb = Pb;
  c.out = out;
  c.closed = closed;
  c.ncomp = ncomp;
  // Switches the shared loop from building matrices to accumulating out; Fa and Fb remain null.
  c.coeff = 1;
  integrate(c, molecule, basis, grid, W, s);

  grid_sum_doubles(out, count);
  if (copies) mem(copies, 0, -1);
  timer_op("Numerical Integration", '+');
}

} // namespace talvero
