/*
 * Recomputes integrals, fit blocks and gradients in a second way and prints the results for
 * comparison. The gradient checks move one coordinate in place, rerun the same value routine on
 * either side and put the coordinate back before the next one; densities and coefficients stay
 * fixed meanwhile. Where records are loaded, every process makes the integral calls in the same
 * order while the master holds the large matrices, so an early return on the master flag may come
 * only after those calls.
 */
#include "selfcheck/integral_coordinate_checks.hpp"

#include "dft/grids/grid_weights.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/coulomb_fit/fit_coulomb_gradient.hpp"
#include "integrals/coulomb_fit/fit_coulomb_rel.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "integrals/local_fit/pair_fit.hpp"
#include "integrals/one_electron/pseudospectral_potentials.hpp"
#include "integrals/shells/basis_values.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/divided_differences.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "scf/record_names.hpp"
#include "selfcheck/loaded_system.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace talvero {

// Lattice point (i, j, k) has the number 25 i + 5 j + k, so p = 31 is (1, 1, 1). The sweep
// overwrites the packed triangle, so the first pattern has to be printed before it.
void test_pivot_pattern() {
  constexpr int side = 5, n = side * side * side;
  MemDoubles A(std::int64_t(n) * (n + 1) / 2);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      const int di = p / 25 - q / 25, dj = (p / 5) % 5 - (q / 5) % 5, dk = p % 5 - q % 5;
      // A squared distance of 0 is the diagonal, 1 a single step. Adjacent numbers need not be
      // lattice neighbours: p = 5, q = 4 give dj = 1 and dk = -4, a sum of 17 and so an entry of
      // 0.
      A.data()[std::int64_t(p) * (p + 1) / 2 + q] = di * di + dj * dj + dk * dk <= 1 ? 1.0 : 0.0;
    }
  out_print_sparsity(A.data(), n, 0, 0.0);
  mat_packed_pivot_sweep(A.data(), n);
  out_print_sparsity(A.data(), n, 0, 0.0);
}

namespace {

using i64 = std::int64_t;

} // namespace

// The num arrays collect the value blocks at +h and -h with opposite signs, then lose the analytic
// blocks, and so end as numerical minus analytic. Ri and Rj need separate storage: with a shared
// one both centres would move.
double test_pair_fit_gradient_check(const shell_set_rec* a, const shell_set_rec* b,
                                    const shell_set_rec* c, const shell_set_rec* d, double* Ri,
                                    const double* Rj, const pair_fit_settings& settings) {
  // factor is 1 / (2 h) = 1 / 2e-4 = 5000; the two have to be changed together.
  constexpr double thr = 1e-10, h = 1e-4, factor = 5000.0;
  // r counts the orbital products, t and u the entries of one fit block in shells c and d. The 6
  // (t + u) doubles below hold three directions of both blocks, once analytic and once numerical.
  const i64 r = i64{a->nf} * b->nf, t = r * c->nf, u = r * d->nf;
  MemDoubles work(6 * (t + u));
  double* out_i = work.data();          // 3t: values, then analytic derivatives
  double* out_j = out_i + 3 * t;        // 3u
  double* num_i = out_j + 3 * u;        // 3t
  double* num_j = num_i + 3 * t;        // 3u
  // The numerical blocks are built by additions alone, so they have to start from zero.
  std::fill(num_i, num_i + 3 * (t + u), 0.0);
  for (int k = 0; k < 3; ++k) {
    const double keep = Ri[k];
    for (const double sign : {1.0, -1.0}) {
      Ri[k] = keep + sign * h;
      gint_fit2c_block(thr, settings.cut, out_i, out_j, a, b, c, d, Ri, Rj, settings.mode,
                       settings.rel);
      // A value call yields one block of t entries, which goes to the part of num_i for direction
      // k; the two signs together give (f(+h) - f(-h)) * 5000.
      vec_axpy(num_i + k * t, out_i, t, sign * factor);
      vec_axpy(num_j + k * u, out_j, u, sign * factor);
    }
    // Restoring the saved value, not adding h back, leaves no rounding error in the caller's
    // coordinates.
    Ri[k] = keep;
  }
  // Runs once Ri is back at its start, and reuses out_i and out_j, whose value blocks are already
  // summed into the num arrays.
  gint_fit2c_block_deriv(thr, settings.cut, out_i, out_j, a, b, c, d, Ri, Rj, settings.mode,
                         settings.rel);
  vec_axpy(num_i, out_i, 3 * t, -1.0);
  vec_axpy(num_j, out_j, 3 * u, -1.0);
  std::printf("Ci:\n");
  out_print_matrix(out_i, c->nf, int(3 * r), 0);
  std::printf("Cj:\n");
  out_print_matrix(out_j, d->nf, int(3 * r), 0);
  std::printf("Ci:\n");
  out_print_matrix(num_i, c->nf, int(3 * r), 0);
  std::printf("Cj:\n");
  out_print_matrix(num_j, d->nf, int(3 * r), 0);
  const double worst = std::max(vec_max_abs(num_i, 3 * t), vec_max_abs(num_j, 3 * u));
  std::printf("r=%6.0e\n", worst);
  std::fflush(stdout);
  return worst;
}

namespace {

// The grid integrals of test_grid_fitted_coulomb over the loaded records.
grid_fitted_coulomb_result grid_fitted_integrals(const loaded_system& sys, const grid_rec* grid) {
  const bool master = run_state.master;
  const int nf = sys.fit->nf, nw = grid->npoints[0];
  const i64 nv = master ? i64{nw} * nf : 0;
  MemDoubles coef(nf), weights(master ? nw : 0), points(master ? 3 * i64{nw} : 0);
  MemDoubles values(nv), potentials(nv), rho(master ? nw : 0), pot(master ? nw : 0);
  // coef serves twice: the atomic density is needed for the partition weights, and only after
  // grid_xc_weights may the density "da" replace it.
  if (master) rec_read_as(rec::atomic_d, coef.data(), nf);
  grid_xc_weights(sys.mol, sys.fit, grid, master ? weights.data() : nullptr,
                  master ? points.data() : nullptr, master ? coef.data() : nullptr, 1);
  if (master) rec_read_as(rec::da, coef.data(), nf);
  // Values and potentials of the fit functions at the points, point index
  // fastest (every process calls; the master computes).
  if (master) std::fill(potentials.data(), potentials.data() + nv, 0.0);
  int2e_basis_values_at_points(sys.fit, values.data(), points.data(), nw);
  int2e_fit_point_potentials(sys.fit, potentials.data(), points.data(), nw);
  grid_fitted_coulomb_result res;
  // The other processes return zeros, after taking part in the calls above.
  if (!master) return res;
  // With the point index fastest, values is an nw by nf matrix, and rho(k) = sum over P of
  // values(k, P) c_P; pot follows in the same way.
  mat_vec_mult(values.data(), coef.data(), rho.data(), nw, nf, 1, 1.0, 0.0);
  mat_vec_mult(potentials.data(), coef.data(), pot.data(), nw, nf, 1, 1.0, 0.0);
  for (int k = 0; k < nw; ++k) {
    res.d0 += weights.data()[k] * rho.data()[k];
    // A point with weight 0.5, density 2 and potential 3 adds 1 to d0 and 6 to J.
    res.J += 2.0 * weights.data()[k] * rho.data()[k] * pot.data()[k];
  }
  std::printf(" d0=%22.15e\n", res.d0);
  std::printf("  J=%22.15e\n", res.J);
  std::fflush(stdout);
  return res;
}

} // namespace

grid_fitted_coulomb_result test_grid_fitted_coulomb() {
  loaded_system sys(rec::Molecule, rec::Basis, rec::Basis2);
  grid_rec* grid = mol_load_grid(1, rec::Grid);
  const grid_fitted_coulomb_result res = grid_fitted_integrals(sys, grid);
  // The work arrays belong to grid_fitted_integrals and are gone by now, so the grid is released
  // before the system loaded beneath it on the memory stack.
  mem(grid, 0, -1);
  return res;
}

namespace {

// 0.5 c.d with d = (P|mn) D (three-centre term) on the master.
double fitted_three_centre_energy(const loaded_system& sys, const double* D, const double* c,
                                  double* d, const coulomb_fit_check_records& r) {
  // The gradient in test_coulomb_fit_gradient_check branches on the same flag; both must pick the
  // same operator or the differences mean nothing.
  if (r.relativistic)
    int2e_coulomb_fit_rhs_rel(D, d, sys.basis, sys.fit, 1, 1, r.threshold);
  else
    int2e_coulomb_fit_rhs(D, d, sys.basis, sys.fit, 1, 0.0, r.threshold);
  return run_state.master ? 0.5 * vec_dot(c, d, sys.fit->nf) : 0.0;
}

// 0.5 c.(V c) with the Coulomb metric V = (P|Q) on the master.
double fitted_metric_energy(const loaded_system& sys, const double* c, double* V, double* Vc) {
  const int nf = sys.fit->nf;
  // The metric is rebuilt on every call because the caller moves the atoms between calls.
  int2e_aux_coulomb_metric(run_state.master ? V : nullptr, sys.fit, 0, 0.0);
  if (!run_state.master) return 0.0;
  mat_vec_mult(V, c, Vc, nf, nf, 0, 1.0, 0.0);
  return 0.5 * vec_dot(c, Vc, nf);
}

// Prints the analytic column, then for every coordinate the central
// difference of energy() (step 2^-16) beside it: analytic minus scale FD.
double coordinate_difference_lines(molecule_rec* mol, const double* g, double scale,
                                   const std::function<double()>& energy) {
  const int n3 = 3 * mol->natom;
  // factor is 1 / (2 h) = 2^15; as a power of two it adds no rounding of its own.
  constexpr double h = 1.0 / 65536.0, factor = 32768.0;
  if (run_state.master) {
    std::printf("Jx:\n");
    out_print_matrix(g, n3, 1, 0);
  }
  double worst = 0.0;
  for (int i = 0; i < n3; ++i) {
    const double keep = mol->coords[i];
    // energy() takes no coordinates, so the displacement reaches it through the molecule record
    // alone, and every process has to make the same change.
    mol->coords[i] = keep + h;
    const double ep = energy();
    mol->coords[i] = keep - h;
    const double em = energy();
    mol->coords[i] = keep;
    // Both energy functions return 0 off the master, so there diff is just g[i] and the result has
    // meaning on the master only.
    const double diff = g[i] - scale * (ep - em) * factor;
    worst = std::max(worst, std::fabs(diff));
    if (run_state.master) {
      std::printf("Jx(%3d) = %15.10lf (%13.10lf)\n", i + 1, g[i], diff);
      std::fflush(stdout);
    }
  }
  return worst;
}

} // namespace

double test_coulomb_fit_gradient_check(const coulomb_fit_check_records& r) {
  const bool master = run_state.master;
  loaded_system sys(r.molecule, r.basis, r.fit_basis);
  const int n = sys.basis->nf, nf = sys.fit->nf, n3 = 3 * sys.mol->natom;
  const i64 np = i64{n} * (n + 1) / 2, nvp = i64{nf} * (nf + 1) / 2;
  MemDoubles D(master ? np : 0), c(nf), d(nf), g(n3), V(master ? nvp : 0), Vc(nf);
  if (master) {
    rec_read_as(r.density, D.data(), np);
    rec_read_as(r.coefficients, c.data(), nf);
  }
  // Three-centre term.
  const double J3 = fitted_three_centre_energy(sys, D.data(), c.data(), d.data(), r);
  if (master) std::printf("J = %15.10lf\n", J3);
  std::fill(g.data(), g.data() + n3, 0.0);
  if (r.relativistic)
    int2e_coulomb_fit_grad_rel(g.data(), D.data(), c.data(), sys.basis, sys.fit, 1, 1,
                               r.threshold);
  else
    int2e_coulomb_fit_grad(g.data(), D.data(), c.data(), sys.basis, sys.fit, 1, 0.0, r.threshold);
  // The fit gradient belongs to c.d, while the energy is c.d / 2; after this scaling the
  // comparison uses the scale 1.
  vec_scale(g.data(), n3, 0.5);
  double worst = coordinate_difference_lines(sys.mol, g.data(), 1.0, [&] {
    return fitted_three_centre_energy(sys, D.data(), c.data(), d.data(), r);
  });
  // Two-centre term: the metric gradient of c.V c is twice that of J.
  const double J2 = fitted_metric_energy(sys, c.data(), V.data(), Vc.data());
  if (master) std::printf("J = %15.10lf\n", J2);
  // g still holds the three-centre gradient and has to be cleared before it is reused.
  std::fill(g.data(), g.data() + n3, 0.0);
  int2e_coulomb_fit_grad_pair(g.data(), c.data(), c.data(), sys.fit, 1, 0.0);
  // The numerical side is doubled instead of halving g, so the Jx lines of this term refer to 2 J,
  // not to the J printed above them.
  worst = std::max(worst, coordinate_difference_lines(sys.mol, g.data(), 2.0, [&] {
                     return fitted_metric_energy(sys, c.data(), V.data(), Vc.data());
                   }));
  return worst;
}

void test_pair_fit_blocks() {
  constexpr double thr = 1e-12;
  loaded_system sys(rec::Molecule, rec::Basis, rec::Basis2);
  const basis_rec* orb = sys.basis;
  const basis_rec* fit = sys.fit;
  const double* R = sys.mol->coords;
  const bool master = run_state.master;
  auto one_centre = [&](int jr) {
    if (master) std::printf(" jr=%d:\n", jr);
    const int no = orb->sets[jr]->nf;
    MemDoubles coef(i64{fit->sets[jr]->nf} * no * no);
    gint_fit_test_atom(R + 3 * jr, orb->sets[jr], fit->sets[jr], coef.data(), thr);
  };
  // Atom 0 has no earlier partner. Three atoms give the order 0; (0,1), 1; (0,2), (1,2), 2, and a
  // molecule without atoms prints nothing.
  if (sys.mol->natom > 0) one_centre(0);
  for (int jr = 1; jr < sys.mol->natom; ++jr) {
    for (int ir = 0; ir < jr; ++ir) {
      if (master) std::printf(" ir,jr=%d,%d:\n", ir, jr);
      // The pair is fitted with the functions of both atoms, hence the sum of the two fit counts
      // for each orbital product.
      MemDoubles coef(i64{fit->sets[ir]->nf + fit->sets[jr]->nf} * orb->sets[ir]->nf *
                      orb->sets[jr]->nf);
      gint_fit_test_pair(R + 3 * ir, R + 3 * jr, orb->sets[ir], orb->sets[jr], fit->sets[ir],
                         fit->sets[jr], thr, coef.data());
    }
    one_centre(jr);
  }
  std::fflush(stdout);
}

} // namespace talvero
