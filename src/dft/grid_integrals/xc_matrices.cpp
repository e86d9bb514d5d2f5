// Exchange-correlation energies, potential matrices and response matrices
// of density matrices over the stored grid. The points of each shell are
// taken in compact blocks: the density block kernels give the densities of
// a block, the functional is evaluated point by point, and the weighted
// potentials go back into the packed matrices with the matrix block kernel.
#include "dft/grid_integrals/xc_matrices.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/dm_block_kernels.hpp"
#include "dft/functionals/xc_blocks.hpp"
#include "dft/functionals/xc_evaluator.hpp"
#include "dft/grid_integrals/xc_fitted_response.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;
// Component c of point p sits at c * XC_MATRICES_NB + p in every density and potential block, so
// this is both the block length and the stride between components.
constexpr int XC_MATRICES_NB = BFG_BLOCK;

// Length of a packed triangle: nbf = 4 gives 10. The cast comes before the product because 50000 *
// 50001 already exceeds a 32-bit int.
i64 packed_size(int nbf) { return static_cast<i64>(nbf) * (nbf + 1) / 2; }

// Stops the run with a message naming the functional type.
[[noreturn]] void xc_matrices_refuse(const char* what, const functional_rec* f) {
  // The master alone prints, but every process must get here, since the stop below is for the
  // whole run.
  if (run_state.master) {
    std::printf("\n %s: functional type %d (expansion flag %d) is not supported\n", what,
                f->xc_type, f->poly_flag);
    // A type inside 0..1 can only be refused by the response, over its expansion flag, so the
    // range test is enough to pick the right advice.
    std::printf(" %s\n", f->xc_type < 0 || f->xc_type > 1
                             ? "choose a local or gradient-corrected functional ($dft functional=)"
                             : "the response takes the local functionals and the"
                               " gradient-corrected ones without polynomial expansion (not VGGA"
                               " or VT2): choose one ($dft functional=)");
    std::fflush(stdout);
  }
  run_stop_all();
}

// Spin block of point p from a density block of ncomp components into the
// five doubles of b (missing components zero).
void point_block(double* b, const double* blk, int p, int ncomp) {
  // With ncomp = 1 the result is (rho, 0, 0, 0, 0), so the point code can read all five entries
  // whatever the functional.
  for (int c = 0; c < 5; ++c) b[c] = c < ncomp ? blk[c * XC_MATRICES_NB + p] : 0.0;
}

// State handed through the walk's void pointer. Fa, Fb and sums grow from block to block and hold
// this process's share until the caller reduces them; rho, u and work are scratch, overwritten by
// every block.
struct xc_matrices_energy_context {
  const functional_rec* functional;
  const double* Da;
  const double* Db;
  double* Fa;
  double* Fb;
  double sums[3];  // Ex, Ec, electrons
  int closed, ncomp, vgga;
  double* rho;   // 2 density blocks of 5 NB
  double* u;     // 2 potential blocks of 5 NB
  double* work;  // block kernels
};

// Matrix to density to potential to matrix for one block: densities at all points first, then the
// functional point by point, then one scatter of the weighted potentials into Fa and Fb.
void xc_matrices_energy_block(void* context, int np, const double* w, const double* values, const int* idx,
                  int n) {
  auto& c = *static_cast<xc_matrices_energy_context*>(context);
  // Five components still go with m = 4, because the walk supplies at most a value and three first
  // derivatives per function.
  const int ncomp = c.ncomp, m = ncomp > 1 ? 4 : 1;
  double* rho_a = c.rho;
  // For a closed shell both spins read the same block, so Da has to be the density of one spin and
  // the point loop needs no special case.
  double* rho_b = c.closed ? c.rho : c.rho + 5 * XC_MATRICES_NB;
  double* u_a = c.u;
  // Kept separate even for a closed shell: the point loop writes u_b regardless, and sharing would
  // overwrite u_a.
  double* u_b = c.u + 5 * XC_MATRICES_NB;
  grid_density_block_dm(rho_a, c.Da, values, idx, m, n, ncomp, c.work);
  if (!c.closed) grid_density_block_dm(rho_b, c.Db, values, idx, m, n, ncomp, c.work);
  for (int p = 0; p < np; ++p) {
    double ra[5], rb[5], va[5] = {}, vb[5] = {};
    point_block(ra, rho_a, p, ncomp);
    point_block(rb, rho_b, p, ncomp);
    double ex = 0.0, ec = 0.0;
    if (c.vgga) {
      // The energy is a sum of one-spin terms, hence the factor 2 for a closed shell, where vb
      // stays zero and is never scattered. All of it is booked as exchange; ec remains 0.
      const double ea = grid_xc_vgga_point(ra, va);
      ex = c.closed ? 2.0 * ea : ea + grid_xc_vgga_point(rb, vb);
    } else {
      xc_functional_eval(&ex, &ec, va, vb, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, ra, rb, c.functional, 1);
    }
    c.sums[0] += w[p] * ex;
    c.sums[1] += w[p] * ec;
    // Closed shells count twice through the shared block: w = 0.5 and ra[0] = 0.3 add 0.5 * 0.6 =
    // 0.3 electrons.
    c.sums[2] += w[p] * (ra[0] + rb[0]);
    for (int q = 0; q < ncomp; ++q) {
      // The weight enters here because the matrix kernel is not given w.
      u_a[q * XC_MATRICES_NB + p] = w[p] * va[q];
      u_b[q * XC_MATRICES_NB + p] = w[p] * vb[q];
    }
  }
  // The kernel is not told np, so a short block must be cleared to its end. Basis values are zero
  // there, but a leftover infinity or NaN times zero would still spoil the matrix.
  for (int q = 0; q < ncomp; ++q)
    for (int p = np; p < XC_MATRICES_NB; ++p) u_a[q * XC_MATRICES_NB + p] = u_b[q * XC_MATRICES_NB + p] = 0.0;
  grid_vxc_matrix_block(c.Fa, u_a, values, idx, m, n, ncomp, c.work);
  if (!c.closed) grid_vxc_matrix_block(c.Fb, u_b, values, idx, m, n, ncomp, c.work);
}

// As the energy context, but for npert perturbed densities at once: matrix v of Pa, Pb, Fa and Fb
// starts at v * np.
struct xc_matrices_response_context {
  const functional_rec* functional;
  const double* Da;
  const double* Db;
  const double* Pa;
  const double* Pb;
  double* Fa;
  double* Fb;
  // Not to be confused with the np argument of the block function, which counts points.
  i64 np;  // packed matrix size
  int closed, ncomp, npert;
  double* rho;  // 2 density blocks of 4 NB
  double* X;    // 2 npert perturbed density blocks of 4 NB
  double* U;    // 2 npert weighted response blocks of 4 NB
  double* x;    // 4 npert blocks of 8: perturbed densities and responses at one point
  double* work;
};

// The unperturbed density fixes the second derivatives at each point; these turn every perturbed
// density into a response potential, scattered into its own matrix.
void xc_matrices_response_block(void* context, int np, const double* w, const double* values,
                    const int* idx, int n) {
  auto& c = *static_cast<xc_matrices_response_context*>(context);
  // Distance between successive density blocks. It leaves room for four components even when a
  // local functional fills one.
  constexpr int Q = 4 * XC_MATRICES_NB;
  const int ncomp = c.ncomp, m = ncomp > 1 ? 4 : 1, npert = c.npert;
  const int gradient = ncomp > 1 ? 1 : 0;
  double* rho_a = c.rho;
  double* rho_b = c.closed ? c.rho : c.rho + Q;
  double* Xa = c.X;
  double* Xb = c.closed ? c.X : c.X + static_cast<i64>(npert) * Q;
  double* Ua = c.U;
  double* Ub = c.U + static_cast<i64>(npert) * Q;
  double* xa = c.x;
  double* xb = c.closed ? c.x : c.x + 8 * npert;
  // For npert = 3 the parts of x start at 0 (xa), 24 (xb), 48 (oa) and 72 (ob), 96 doubles in
  // total. The outputs stay apart for both spins even when xb shares xa.
  double* oa = c.x + 16 * npert;
  double* ob = c.x + 24 * npert;
  grid_density_block_dm(rho_a, c.Da, values, idx, m, n, ncomp, c.work);
  for (int v = 0; v < npert; ++v)
    grid_density_block_dm(Xa + v * Q, c.Pa + v * c.np, values, idx, m, n, ncomp, c.work);
  if (!c.closed) {
    grid_density_block_dm(rho_b, c.Db, values, idx, m, n, ncomp, c.work);
    for (int v = 0; v < npert; ++v)
      grid_density_block_dm(Xb + v * Q, c.Pb + v * c.np, values, idx, m, n, ncomp, c.work);
  }
  xc_deriv_blocks d;
  for (int p = 0; p < np; ++p) {
    double ra[5], rb[5], ex, ec;
    point_block(ra, rho_a, p, ncomp);
    point_block(rb, rho_b, p, ncomp);
    // Regroups from one block per component to one record of 8 per perturbation, the layout the
    // kernel routine takes.
    for (int v = 0; v < npert; ++v)
      for (int q = 0; q < 4; ++q) {
        xa[8 * v + q] = q < ncomp ? Xa[v * Q + q * XC_MATRICES_NB + p] : 0.0;
        if (!c.closed) xb[8 * v + q] = q < ncomp ? Xb[v * Q + q * XC_MATRICES_NB + p] : 0.0;
      }
    // Evaluated once per point however many perturbations there are. Of the results only the
    // second derivatives are used; the energies and first derivatives are dropped.
    xc_functional_eval(&ex, &ec, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, nullptr, nullptr, nullptr,
                       nullptr, ra, rb, c.functional, 2);
    grid_xc_kernel_apply(oa, ob, xa, xb, d.d2aa, d.d2ab, d.d2bb, gradient, npert);
    for (int v = 0; v < npert; ++v)
      for (int q = 0; q < ncomp; ++q) {
        Ua[v * Q + q * XC_MATRICES_NB + p] = w[p] * oa[8 * v + q];
        Ub[v * Q + q * XC_MATRICES_NB + p] = w[p] * ob[8 * v + q];
      }
  }
  // Same clearing of a short block's tail as in the energy block, here for every perturbation.
  for (int v = 0; v < npert; ++v)
    for (int q = 0; q < ncomp; ++q)
      for (int p = np; p < XC_MATRICES_NB; ++p) Ua[v * Q + q * XC_MATRICES_NB + p] = Ub[v * Q + q * XC_MATRICES_NB + p] = 0.0;
  for (int v = 0; v < npert; ++v) {
    grid_vxc_matrix_block(c.Fa + v * c.np, Ua + v * Q, values, idx, m, n, ncomp, c.work);
    if (!c.closed)
      grid_vxc_matrix_block(c.Fb + v * c.np, Ub + v * Q, values, idx, m, n, ncomp, c.work);
  }
}

} // namespace

// Gives every process but the master its own arrays by rebinding the caller's pointers to slices
// of one block. The master keeps its pointers and gets null, which callers also use to tell the
// two apart. The caller gives the block back with mem(block, 0, -1).
void* grid_master_copies(std::initializer_list<std::pair<double**, std::int64_t>> arrays) {
  if (run_state.master) return nullptr;
  i64 total = 0;
  // Rounds each length up to a multiple of 8 doubles: 13 becomes 16, 16 stays, and a negative
  // length counts as 0. The second loop must step by the same formula or the slices would run past
  // the block.
  for (const auto& a : arrays) total += (std::max<i64>(a.second, 0) + 7) / 8 * 8;
  // At least one double is requested even if all lengths are zero, so the request is never empty.
  double* block = mem_take_doubles(total > 0 ? total : 1);
  double* p = block;
  for (const auto& a : arrays) {
    *a.first = p;
    p += (std::max<i64>(a.second, 0) + 7) / 8 * 8;
  }
  return block;
}

// Collective, with the same n everywhere, or the number of messages would differ between
// processes. n <= 0 sends nothing.
void grid_bcast_doubles(double* x, std::int64_t n) {
  for (i64 k = 0; k < n;) {
    // The message count is an int, so long arrays go in pieces of at most 2^28: 600000000 doubles
    // travel as 268435456, 268435456 and 63129088. The minimum is taken in 64 bits before
    // narrowing.
    const int chunk = static_cast<int>(std::min<i64>(n - k, 1 << 28));
    message(x + k, chunk, MSG_DOUBLE, 0, 'b');
    k += chunk;
  }
}

// Cut into pieces exactly as in the broadcast; the totals are meant for process 0.
void grid_sum_doubles(double* x, std::int64_t n) {
  for (i64 k = 0; k < n;) {
    const int chunk = static_cast<int>(std::min<i64>(n - k, 1 << 28));
    message(x + k, chunk, MSG_DOUBLE, 0, '+');
    k += chunk;
  }
}

// Returns e = -K rho^(1/3) g2 / t for one spin and its derivatives by rho, the gradient components
// and t in v. For rho = 8, gradient (1, 0, 0) and t = 2: e = -0.2326, v[0] = -0.00969, v[1] =
// -0.4653, v[4] = 0.1163.
double grid_xc_vgga_point(const double* block, double* v) {
  constexpr double K = 0.23263143408727502;   // (3/8)(3/(4 pi))^(1/3)
  constexpr double K3 = 0.07754381136242501;  // K/3
  constexpr double K2 = 0.46526286817455004;  // 2K
  const double rho = block[0], t = block[4];
  for (int c = 0; c < 5; ++c) v[c] = 0.0;
  // Both rho^(2/3) and t are divisors below. The negated test also turns away a NaN t; v is
  // already zero, so such a point adds nothing.
  if (rho < 1e-10 || !(t > 0.0)) return 0.0;
  const double g2 = block[1] * block[1] + block[2] * block[2] + block[3] * block[3];
  const double f = std::cbrt(rho);
  v[0] = -K3 * g2 / (f * f * t);
  for (int d = 1; d <= 3; ++d) v[d] = -(K2 * f / t) * block[d];
  v[4] = K * f * g2 / (t * t);
  return -K * f * g2 / t;
}

// Collective. Fa and Fb are overwritten, and the results are complete on the master only.
void grid_xc_energy_matrices(double* Ex, double* Ec, double* Fa, double* Fb, const double* Da,
                             const double* Db, basis_rec* basis, const grid_rec* grid,
                             const double* W, const functional_rec* functional, int restricted,
                             int setflag, double* electrons) {
  const functional_rec& f = *functional;
  if (f.xc_type < 0 || f.xc_type > 1) xc_matrices_refuse("XC energy matrices", functional);
  timer_op("Numerical Integration", '-');
  const int s = grid_point_set(setflag);
  const i64 np = packed_size(basis->nf);
  const int npts = grid->npoints[s];
  const int closed = restricted != 0;

  // The casts only let the pointers be rebound to the copies on the other processes; on the master
  // the input arrays serve as the source of the broadcasts.
  void* copies = closed ? grid_master_copies({{const_cast<double**>(&Da), np}, {&Fa, np},
                                              {const_cast<double**>(&W), npts}})
                        : grid_master_copies({{const_cast<double**>(&Da), np},
                                              {const_cast<double**>(&Db), np},
                                              {&Fa, np},
                                              {&Fb, np},
                                              {const_cast<double**>(&W), npts}});
  grid_bcast_doubles(const_cast<double*>(Da), np);
  if (!closed) grid_bcast_doubles(const_cast<double*>(Db), np);
  grid_bcast_doubles(const_cast<double*>(W), npts);
  vec_fill(Fa, np, 0.0);
  if (!closed) vec_fill(Fb, np, 0.0);

  xc_matrices_energy_context c{};
  c.functional = functional;
  c.Da = Da;
  c.Db = Db;
  c.Fa = Fa;
  c.Fb = Fb;
  c.closed = closed;
  c.vgga = f.xc_type == 1 && f.poly_flag != 0;
  // Type 0 takes the density alone whatever its flag, type 1 the density and gradient, and type 1
  // with the expansion flag also a fifth component, the t of grid_xc_vgga_point.
  c.ncomp = f.xc_type == 0 ? 1 : c.vgga ? 5 : 4;
  // One piece of work space: density blocks in the first 10 NB, potential blocks in the next 10,
  // kernel work behind them.
  c.rho = mem_take_doubles(20 * XC_MATRICES_NB + grid_dm_block_work(basis->nf));
  c.u = c.rho + 10 * XC_MATRICES_NB;
  c.work = c.rho + 20 * XC_MATRICES_NB;
  // The gradient argument must agree with the m the block function derives from ncomp, or it would
  // misread the layout of values.
  grid_basis_block_walk(basis->coords, basis, grid, W, s, c.ncomp > 1, xc_matrices_energy_block, &c);
  mem(c.rho, 0, -1);

  message(c.sums, 3, MSG_DOUBLE, 0, '+');
  grid_sum_doubles(Fa, np);
  if (!closed) grid_sum_doubles(Fb, np);
  if (run_state.master) {
    *Ex = c.sums[0];
    *Ec = c.sums[1];
    if (electrons) *electrons = c.sums[2];
  }
  if (copies) mem(copies, 0, -1);
  timer_op("Numerical Integration", '+');
}

// Collective. Adds the response of n perturbed densities to Fa and Fb on the master, always on
// point set 0.
void grid_xc_response_matrices(double* Fa, double* Fb, const double* Pa, const double* Pb,
                               const double* Da, const double* Db, basis_rec* basis,
                               const grid_rec* grid, const double* W,
                               const functional_rec* functional, int restricted, int n) {
  const functional_rec& f = *functional;
  // Local functionals pass with any flag; gradient-corrected ones need flag 0, since the response
  // blocks carry four components and have no place for a fifth.
  if (f.xc_type < 0 || f.xc_type > 1 || (f.poly_flag != 0 && f.xc_type != 0))
    xc_matrices_refuse("XC response matrices", functional);
  timer_op("Numerical Integration", '-');
  const int s = 0;
  const i64 np = packed_size(basis->nf);
  // n <= 0 counts as no matrices: nn is 0, the walk is skipped, and the perturbed arrays cause no
  // messages.
  const i64 nn = static_cast<i64>(n > 0 ? n : 0) * np;
  const int npts = grid->npoints[s];
  const int closed = restricted != 0;

  void* copies =
      closed ? grid_master_copies({{const_cast<double**>(&Da), np},
                                   {const_cast<double**>(&Pa), nn},
                                   {&Fa, nn},
                                   {const_cast<double**>(&W), npts}})
             : grid_master_copies({{const_cast<double**>(&Da), np},
                                   {const_cast<double**>(&Db), np},
                                   {const_cast<double**>(&Pa), nn},
                                   {const_cast<double**>(&Pb), nn},
                                   {&Fa, nn},
                                   {&Fb, nn},
                                   {const_cast<double**>(&W), npts}});
  grid_bcast_doubles(const_cast<double*>(Da), np);
  if (!closed) grid_bcast_doubles(const_cast<double*>(Db), np);
  grid_bcast_doubles(const_cast<double*>(Pa), nn);
  if (!closed) grid_bcast_doubles(const_cast<double*>(Pb), nn);
  grid_bcast_doubles(const_cast<double*>(W), npts);
  // The master adds onto what its matrices hold; the copies start at zero.
  if (copies) {
    vec_fill(Fa, nn, 0.0);
    if (!closed) vec_fill(Fb, nn, 0.0);
  }

  if (n > 0) {
    xc_matrices_response_context c{};
    c.functional = functional;
    c.Da = Da;
    c.Db = Db;
    c.Pa = Pa;
    c.Pb = Pb;
    c.Fa = Fa;
    c.Fb = Fb;
    c.np = np;
    c.closed = closed;
    c.ncomp = f.xc_type == 0 ? 1 : 4;
    c.npert = n;
    // For n = 3: density blocks 8 NB, X 24 NB, U 24 NB, so blocks = 56 NB; the 96 doubles of x
    // follow, then the kernel work.
    const i64 blocks = 8 * XC_MATRICES_NB + 16 * static_cast<i64>(n) * XC_MATRICES_NB;
    c.rho = mem_take_doubles(blocks + 32 * static_cast<i64>(n) + grid_dm_block_work(basis->nf));
    c.X = c.rho + 8 * XC_MATRICES_NB;
    c.U = c.X + 8 * static_cast<i64>(n) * XC_MATRICES_NB;
    c.x = c.rho + blocks;
    c.work = c.x + 32 * static_cast<i64>(n);
    grid_basis_block_walk(basis->coords, basis, grid, W, s, c.ncomp > 1, xc_matrices_response_block, &c);
    mem(c.rho, 0, -1);
  }

  // The master's earlier contents enter the sum once: 1.0 held before, 0.2 added there and 0.3 on
  // another process give 1.5.
  grid_sum_doubles(Fa, nn);
  if (!closed) grid_sum_doubles(Fb, nn);
  if (copies) mem(copies, 0, -1);
  timer_op("Numerical Integration", '+');
}

} // namespace talvero
