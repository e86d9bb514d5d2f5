// Shared phases of the minimum-energy path drivers (Cartesian, internal and fixed-ends).
#include "geometry/paths/mep_frame.hpp"

#include "geometry/geometry_jobs.hpp"

#include "geometry/coordinates/internal_coordinates.hpp"
#include "geometry/coordinates/structure_superposition.hpp"
#include "geometry/job_services.hpp"
#include "geometry/paths/path_tasks.hpp"
#include "geometry/record_names.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "report/matrix_printers.hpp"
#include "report/record_names.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Maps (i,j) and (j,i) to the same element, so the products below can treat the packed triangle as
// a full symmetric matrix.
inline std::size_t pk_mep_frame(int i, int j) {
  return i >= j ? static_cast<std::size_t>(i) * (i + 1) / 2 + j : static_cast<std::size_t>(j) * (j + 1) / 2 + i;
}

} // namespace

void path_mep_read_structures(double* X, const double* wx, const molecule_rec* mol, int N, int nk) {
  const std::int64_t n = 3LL * mol->natom, nN = n * N;
  int n0 = 0;
  rec_read_as(rec::Path_N0, &n0, 1);
  if (n0 == N) {
    rec_read_as(rec::Path_X0, X, nN);
    // Ascending order matters: each structure is laid onto a predecessor that is already aligned,
    // so the first one fixes the orientation of the whole path.
    for (int k = 1; k < N; ++k) opt_superimpose_structures(X + (k - 1) * n, X + k * n, wx, mol->natom);
    return;
  }
  // Reached only when the number of inputs differs from N. Of three or more inputs just the first
  // and the last are used.
  if (n0 < 2) {
    std::printf("\n a minimum-energy path needs two end structures (two $molecule groups)"
                " or one structure per path point (points=%d)\n", N);
    run_abort();
  }
  std::printf("\n Interpolation between 2 Input Structures:");
  rec_read_as(rec::Path_X0, X, n);
  // The last input starts at (n0 - 1)*n and goes to the last point: with n0 = 3, n = 9 and N = 7
  // it is read from offset 18 into X + 54.
  rec_read_as(rec::Path_X0, X + (N - 1) * n, n, (n0 - 1) * n);
  std::vector<int> list;
  if (nk >= 1) {
    // Five integers per coordinate, plus one more group that stays zero behind the last. Without
    // given coordinates the list stays empty and a null pointer is passed.
    list.assign(5 * (static_cast<std::size_t>(nk) + 1), 0);
    rec_read_as(rec::Opt_K, list.data(), 5LL * nk);
  }
  path_interpolate_structures(X, wx, mol->z, list.empty() ? nullptr : list.data(), static_cast<int>(n), N,
                              nk >= 1 ? nk : 0);
}

void path_mep_print_structures(molecule_rec* mol, const double* X, int N, int path_groups) {
  const int n = 3 * mol->natom;
  for (int k = 0; k < N; ++k) {
    const double* x = X + static_cast<std::size_t>(k) * n;
    // Overwrites the coordinates of the molecule, which afterwards hold the last point; callers
    // must not count on the earlier ones.
    std::copy(x, x + n, mol->coords);
    out_write_molecule_group(stdout, mol, "mol>", 0);
    if (path_groups) out_write_molecule_group(stdout, mol, "path>", 1);
    out_print_molecule(mol->z, x, mol->natom, 0);
  }
}

void path_mep_report_unconverged(int cycles) {
  // The text speaks of the structures above, so this has to follow the final report.
  std::printf("\n the minimum-energy path is not converged in its %d cycles: the structures"
              " above are\n not on the path; raise `$optimize steps=` or start again from them\n",
              cycles);
  opt_note_unconverged_search();
}

void path_mep_evaluate_point(molecule_rec* mol, int k, int n, int exact, int adapt) {
  // The master puts point k into the molecule record before the evaluation, which all processes
  // then enter together. Elsewhere mol may be null and is not touched.
  if (run_state.master) {
    std::printf("\n\n Structure #%2d:\n\n", k);
    rec_read_as(rec::Path_X, mol->coords, n, static_cast<std::int64_t>(k) * n);
    mol_store(rec::Molecule, mol);
    rec_write_as(rec::grid_adapt, &adapt, 1);
  }
  opt_job_evaluate(exact ? 2 : 1);
  // The results are copied by the master alone, out of the single-structure records that the
  // evaluation of the next point reuses.
  if (!run_state.master) return;
  std::vector<double> g(n);
  double e = 0;
  rec_read_as(rec::Energy, &e, 1);
  rec_read_as(rec::Gradient, g.data(), n);
  rec_write_as(rec::Path_E, &e, 1, k);
  rec_write_as(rec::Path_G, g.data(), n, static_cast<std::int64_t>(k) * n);
  if (exact) {
    // Point k begins at k*p in Path_H: with n = 9, p = 45 and point 2 starts at element 90.
    const std::int64_t p = static_cast<std::int64_t>(n) * (n + 1) / 2;
    std::vector<double> H(p);
    rec_read_as(rec::Hessian, H.data(), p);
    rec_write_as(rec::Path_H, H.data(), p, k * p);
  }
}

// Hk is both input and output. It is fully consumed by the first product, so the last loop may
// overwrite it in place. The full matrices are stored by rows, except Pm, which keeps its columns
// contiguous.
void path_mep_transport_hessian(double* Hk, const double* W, const double* Bold, const double* xnew,
                                const double* w, const int* list, int n, int count, int k) {
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  std::vector<double> Hf(nn), T1(nn), Pm(nn);
  std::printf("H(%2d):\n", k);
  out_print_matrix(Hk, n, 0, 0);
  // W H W
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // First half of W H W; T1 holds W H as a full matrix, since this product is in general not
      // symmetric.
      double s = 0;
      for (int l = 0; l < n; ++l) s += W[pk_mep_frame(i, l)] * Hk[pk_mep_frame(l, j)];
      T1[static_cast<std::size_t>(i) * n + j] = s;
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0;
      for (int l = 0; l < n; ++l) s += T1[static_cast<std::size_t>(i) * n + l] * W[pk_mep_frame(l, j)];
      Hf[static_cast<std::size_t>(i) * n + j] = s;
    }
  // P = B_old^T diag(w) B_new; column c contiguous: Pm[c*n + r] = P(r, c).
  std::vector<double> qn(count), Bn(12 * static_cast<std::size_t>(count));
  // The B matrix is taken at the new position, while Bold belongs to the old one; their weighted
  // product links the two sets of Cartesian displacements.
  ic_evaluate(qn.data(), Bn.data(), nullptr, xnew, list);
  ic_cartesian_metric_btwb(Pm.data(), Bold, Bn.data(), w, list, n, count, 1);
  // H <- P^T Hf P
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      // T1 is free again once Hf is complete and now takes Hf P.
      double s = 0;
      for (int l = 0; l < n; ++l) s += Hf[static_cast<std::size_t>(r) * n + l] * Pm[static_cast<std::size_t>(c) * n + l];
      T1[static_cast<std::size_t>(r) * n + c] = s;  // (Hf P)(r, c)
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0;
      for (int r = 0; r < n; ++r) s += Pm[static_cast<std::size_t>(i) * n + r] * T1[static_cast<std::size_t>(r) * n + j];
      // Only the lower triangle is formed. P^T Hf P is symmetric because W H W is, so nothing is
      // lost.
      Hk[pk_mep_frame(i, j)] = s;
    }
  out_print_matrix(Hk, n, 0, 0);
}

void path_mep_read_settings(path_mep_settings& s, bool with_point_roles) {
  rec_read_as(rec::Opt_points, &s.N, 1);
  // Without point roles these fields keep their defaults, which switch mass weighting, climbing
  // and free ends on; such a caller must not act on them.
  if (with_point_roles) {
    rec_read_as(rec::Opt_massw, &s.massw, 1);
    rec_read_as(rec::Opt_maximize, &s.maximize, 1);
    rec_read_as(rec::Opt_minimize, s.minimize, 2);
  }
  rec_read_as(rec::Opt_tolerance, &s.tol, 1);
  rec_read_as(rec::Opt_trust, s.trust, 3);
  rec_read_as(rec::Opt_exact, &s.exact, 1);
  rec_read_as(rec::Opt_MaxSteps, &s.max_steps, 1);
  // These two records are optional. When one is absent its default of 0 stays, which for nk means
  // no given interpolation coordinates.
  if (rec_exists(rec::Opt_NK)) rec_read_as(rec::Opt_NK, &s.nk, 1);
  if (rec_exists(rec::grid)) rec_read_as(rec::grid, &s.grid, 1);
}

path_mep_opening path_mep_open(int N, int variable_points, int matrices) {
  std::printf("\n ================================\n Minimum Energy Path Optimization\n"
              " ================================\n");
  path_mep_opening o;
  // Loaded before the checks because the size limit depends on the number of atoms. The caller
  // receives the pointer and goes on using this molecule.
  o.mol = mol_load(0, rec::Molecule);
  o.A = o.mol->natom;
  o.n = 3 * o.A;
  std::printf(" %3d atoms, %4d cartesian coordinates, %2d path points\n", o.A, o.n, N);
  // Fewer points would leave no interior point between the two ends.
  if (N < 3) {
    std::printf("\n a minimum-energy path needs at least 3 points (points=%d)\n", N);
    run_abort();
  }
  const int variables = o.n * variable_points;
  // The factor 8.0 is the size of a double and turns the whole product into floating point, so it
  // cannot overflow an int. For three matrices the limit lies between 12909 variables, which pass,
  // and 12910, which stop the run.
  if (matrices * 8.0 * variables * variables > 4e9) {
    std::printf("\n a minimum-energy path of %d points of %d atoms is too large for the dense step"
                " (%d variables); use fewer points\n", N, o.A, variables);
    run_abort();
  }
  return o;
}

} // namespace talvero
