// Newton searches for critical points of the density from the nodes of a
// regular grid, dealt cyclically over the processes and merged on the master.
#include "analysis/density/critical_points.hpp"

#include "analysis/density/density_points.hpp"
#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/orientation.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;
// Used only when coordinates are printed; the searches, merging and distance tests all work in
// bohr.
constexpr double kAngstromCriticalPoints = 0.529177249;
// A squared distance: 1e-12 stands for 1e-6 bohr, the same length as the convergence tolerance
// that search_nodes passes.
constexpr double kSame2 = 1e-12;    // bohr^2: points closer than this are one
constexpr double kNucleus2 = 0.01;  // bohr^2: points this near a nucleus are dropped
constexpr int kMaxSteps = 16;

// Packed Hessian slot of the value-row components xx, xy, yy, xz, yz, zz.
constexpr int kHessianComponent[6] = {4, 7, 5, 8, 9, 6};

// rho, g and H of the fitted density from a stride-10 value block.
void fitted_density(double* rho, double* g, double* H, const double* c, const double* v,
                    const int* idx, int n) {
  *rho = 0.0;
  for (int a = 0; a < 3; ++a) g[a] = 0.0;
  for (int a = 0; a < 6; ++a) H[a] = 0.0;
  for (int i = 0; i < n; ++i) {
    // Row i of the value block belongs to basis function idx[i], because the block holds only the
    // functions of the atoms listed for this point.
    const double ci = c[idx[i]];
    const double* row = v + 10 * static_cast<i64>(i);
    *rho += ci * row[0];
    for (int a = 0; a < 3; ++a) g[a] += ci * row[1 + a];
    for (int a = 0; a < 6; ++a) H[a] += ci * row[kHessianComponent[a]];
  }
}

// The search shared by both density forms.
int newton_search(const basis_rec* basis, const double* density, bool fit, double* x, double* rho,
                  double* H, double tolerance, double step_limit) {
  const int natom = basis->natom;
  // One integer block cut into three parts: the atom list with its end mark (natom + 1), the
  // offsets (natom + 1) and the function numbers (nf).
  int* list = static_cast<int*>(mem(nullptr, 4 * static_cast<i64>(2 * natom + 2 + basis->nf), 1));
  int* offsets = list + natom + 1;
  int* numbers = offsets + natom + 1;
  double* values = mem_take_doubles(10 * static_cast<i64>(basis->nf) + 1);
  const double x0[3] = {x[0], x[1], x[2]};
  int na = 0;
  for (int a = 0; a < natom; ++a) {
    const double* R = basis->coords + 3 * static_cast<i64>(a);
    const double d2 = (x0[0] - R[0]) * (x0[0] - R[0]) + (x0[1] - R[1]) * (x0[1] - R[1]) +
                      (x0[2] - R[2]) * (x0[2] - R[2]);
    // The list is made once, for the start point, and is not rebuilt as x moves; the drift limit
    // below bounds how far x can get from the point it was made for.
    if (d2 <= basis->atom_radius2[a]) list[na++] = a;
  }
  list[na] = -1;
  bool converged = false;
  int ok = 0;
  double g[3];
  // Each pass evaluates the density at x and then takes one Newton step. Once a step is short
  // enough, converged sends the loop round once more, so that rho and H belong to the final x and
  // not to the point before the last step.
  for (int k = 0;;) {
    const int n = na > 0 ? bfg_basis_values_d2(basis, x, list, values, numbers, offsets) : 0;
    if (fit)
      fitted_density(rho, g, H, density, values, numbers, n);
    else
      prop_density_values_d2(rho, g, H, density, values, numbers, 10, n);
    if (converged) {
      ok = 1;
      break;
    }
    if (*rho <= 0.0) break;
    double A[6], V[9], l[3];
    for (int a = 0; a < 6; ++a) A[a] = H[a];
    eig_jacobi(A, V, l, 3, 0);
    // The step divides by each eigenvalue. Only an exact zero is caught here; a very small one
    // gives a long step, which the length test below rejects.
    if (l[0] == 0.0 || l[1] == 0.0 || l[2] == 0.0) break;
    double s[3] = {0.0, 0.0, 0.0};
    for (int e = 0; e < 3; ++e) {
      const double* u = V + 3 * e;
      // Builds the step s = H^-1 g from the eigenvectors. The eigenvalue keeps its sign, so the
      // search can settle on maxima, saddles and minima alike: a gradient of 0.02 along a
      // direction with eigenvalue -0.4 gives q = -0.05, and x moves by +0.05 along it.
      const double q = (u[0] * g[0] + u[1] * g[1] + u[2] * g[2]) / l[e];
      for (int c = 0; c < 3; ++c) s[c] += q * u[c];
    }
    const double len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    if (len > step_limit) break;
    for (int c = 0; c < 3; ++c) x[c] -= s[c];
    const double drift = std::sqrt((x[0] - x0[0]) * (x[0] - x0[0]) + (x[1] - x0[1]) * (x[1] - x0[1]) +
                                   (x[2] - x0[2]) * (x[2] - x0[2]));
    // Many short steps can add up, so the total distance from the start is limited too. A search
    // that ends here has already moved x, while rho and H still describe the point before; callers
    // must use them only after result 1.
    if (drift > step_limit) break;
    ++k;
    // Tested before the step count, so a 16th step that is short enough still converges.
    if (len <= tolerance)
      converged = true;
    else if (k >= kMaxSteps)
      break;
  }
  // Releases the value block as well, since it was taken later from the same stack.
  mem(list, 0, -1);
  return ok;
}

// Compares only the first three numbers of each 10-number entry, the position; limit2 is a squared
// distance, and an empty list gives false.
bool near_any(const std::vector<double>& list, const double* x, i64 upto, double limit2) {
  for (i64 e = 0; e < upto; ++e) {
    const double* y = list.data() + 10 * e;
    const double d2 = (x[0] - y[0]) * (x[0] - y[0]) + (x[1] - y[1]) * (x[1] - y[1]) +
                      (x[2] - y[2]) * (x[2] - y[2]);
    if (d2 <= limit2) return true;
  }
  return false;
}

// Own share of the nodes: searches and the distinct converged points.
std::vector<double> search_nodes(const basis_rec* basis, const double* density, bool fit,
                                 const double* box, double h) {
  const double* c = box;
  const double* e = box + 3;
  const double* half = box + 12;
  // Truncated, so the grid stays inside the box and is symmetric about its centre: a half-extent
  // of 3.05 with h = 0.1 gives nx = 30, that is 61 nodes along this axis.
  const int nx = static_cast<int>(half[0] / h);
  const int ny = static_cast<int>(half[1] / h);
  const int nz = static_cast<int>(half[2] / h);
  if (run_state.master) {
    std::printf("\n Critical Points of the Density\n nx=%d, ny=%d, nz=%d\n", nx, ny, nz);
    std::fflush(stdout);
  }
  std::vector<double> list;
  i64 t = 0;
  for (int k = -nz; k <= nz; ++k) {
    for (int j = -ny; j <= ny; ++j)
      for (int i = -nx; i <= nx; ++i, ++t) {
        // t advances for every node, skipped or not, so all processes number the grid alike and
        // each node has one owner. With 4 processes, rank 1 takes t = 1, 5, 9 and so on.
        if (t % run_state.nproc != run_state.rank) continue;
        double entry[10];
        for (int a = 0; a < 3; ++a)
          entry[a] = c[a] + h * (i * e[a] + j * e[3 + a] + k * e[6 + a]);
        // The search works directly in the entry: position in 0 - 2, density in 3, packed Hessian
        // in 4 - 9. At a spacing of 0.1 bohr a point inside the grid is at most about 0.087 bohr
        // from its nearest node, within the 0.2 limit.
        if (!newton_search(basis, density, fit, entry, entry + 3, entry + 4, 1e-6, 0.2)) continue;
        // Neighbouring nodes often converge to the same point; this removes repeats within one
        // process, and gather_points those between processes.
        if (near_any(list, entry, static_cast<i64>(list.size() / 10), kSame2)) continue;
        list.insert(list.end(), entry, entry + 10);
      }
    if (run_state.master) {
      std::printf(".");
      std::fflush(stdout);
    }
  }
  return list;
}

// Master: the points of every process, each kept when no merged point lies
// within 1e-6 bohr.
void gather_points(std::vector<double>& list) {
  int count = static_cast<int>(list.size() / 10);
  // The count goes first and the data only when there are any; the master's receives below follow
  // the same order and the same condition.
  if (!run_state.master) {
    message(&count, 1, MSG_INT, 0, 's');
    if (count > 0) message(list.data(), 10 * count, MSG_DOUBLE, 0, 's');
    list.clear();
    return;
  }
  std::printf("\n Np=%d\n", count);
  for (int p = 1; p < run_state.nproc; ++p) {
    int m = 0;
    message(&m, 1, MSG_INT, p, 'r');
    std::vector<double> got(10 * static_cast<std::size_t>(m) + 1);
    if (m > 0) message(got.data(), 10 * m, MSG_DOUBLE, p, 'r');
    for (int q = 0; q < m; ++q) {
      const double* y = got.data() + 10 * static_cast<i64>(q);
      // The list size is read anew for each point, so a point is also compared with those just
      // added from the same sender.
      if (!near_any(list, y, static_cast<i64>(list.size() / 10), kSame2))
        list.insert(list.end(), y, y + 10);
    }
    std::printf(" Np=%d\n", static_cast<int>(list.size() / 10));
  }
}

void drop_nuclear_points(std::vector<double>& list, const molecule_rec* mol) {
  std::vector<double> kept;
  for (std::size_t e = 0; e < list.size() / 10; ++e) {
    const double* y = list.data() + 10 * e;
    bool on_nucleus = false;
    for (int a = 0; a < mol->natom && !on_nucleus; ++a) {
      const double* R = mol->coords + 3 * static_cast<i64>(a);
      on_nucleus = (y[0] - R[0]) * (y[0] - R[0]) + (y[1] - R[1]) * (y[1] - R[1]) +
                       (y[2] - R[2]) * (y[2] - R[2]) <=
                   kNucleus2;
    }
    if (!on_nucleus) kept.insert(kept.end(), y, y + 10);
  }
  list.swap(kept);
  std::printf(" Np=%d\n", static_cast<int>(list.size() / 10));
}

void print_points(const std::vector<double>& list, const molecule_rec* mol) {
  const std::size_t m = list.size() / 10;
  for (std::size_t e = 0; e < m; ++e) {
    const double* y = list.data() + 10 * e;
    double A[6], V[9], l[3];
    // Entries keep the packed Hessian, not its eigenvalues, so it is diagonalised again here.
    for (int a = 0; a < 6; ++a) A[a] = y[4 + a];
    eig_jacobi(A, V, l, 3, 0);
    std::printf(" r=%10.6lf,%10.6lf,%10.6lf f=%8.6lf h=%8.5lf,%8.5lf,%8.5lf\n", y[0] * kAngstromCriticalPoints,
                y[1] * kAngstromCriticalPoints, y[2] * kAngstromCriticalPoints, y[3], l[0], l[1], l[2]);
  }
  std::printf(" Atomic Coordinates:\n");
  for (int a = 0; a < mol->natom; ++a) {
    const double* R = mol->coords + 3 * static_cast<i64>(a);
    std::printf(" %3d %12.8lf %12.8lf %12.8lf\n", mol->z[a], R[0] * kAngstromCriticalPoints, R[1] * kAngstromCriticalPoints,
                R[2] * kAngstromCriticalPoints);
  }
  // The critical points follow the atoms in the same row format, with 0 in place of the atomic
  // number.
  for (std::size_t e = 0; e < m; ++e) {
    const double* y = list.data() + 10 * e;
    std::printf(" %3d %12.8lf %12.8lf %12.8lf\n", 0, y[0] * kAngstromCriticalPoints, y[1] * kAngstromCriticalPoints,
                y[2] * kAngstromCriticalPoints);
  }
  std::printf(" #\n");
  std::fflush(stdout);
}

} // namespace

int prop_critical_point_newton_fit(const basis_rec* basis, const double* c, double* x, double* rho,
                                   double* H, double tolerance, double step_limit) {
  return newton_search(basis, c, true, x, rho, H, tolerance, step_limit);
}

int prop_critical_point_newton(const basis_rec* basis, const double* D, double* x, double* rho,
                               double* H, double tolerance, double step_limit) {
  return newton_search(basis, D, false, x, rho, H, tolerance, step_limit);
}

std::vector<double> prop_critical_points_search(const molecule_rec* mol, const basis_rec* basis,
                                                const double* density, int mode, double h) {
  // Box: centre, three axes, half-extents enlarged by 2 bohr.
  double box[15] = {};
  // The box is computed once and broadcast, because the cyclic sharing of nodes relies on
  // identical grids everywhere.
  if (run_state.master) {
    mol_principal_box(mol->coords, box, box + 3, box + 12, mol->natom);
    for (int a = 0; a < 3; ++a) box[12 + a] += 2.0;
  }
  message(box, 15, MSG_DOUBLE, 0, 'b');
  std::vector<double> list = search_nodes(basis, density, mode == 1, box, h);
  gather_points(list);
  if (run_state.master) drop_nuclear_points(list, mol);
  return list;
}

void prop_density_critical_points(const char* molecule, const char* basis, const char* first,
                                  const char* second, int mode) {
  timer_op("Density", '0');
  timer_op("Density", '-');
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* bas = bas_load(1, basis, mol);
  // Must precede the search, which screens atoms by the cut-off radii.
  bfg_shell_cutoff_radii(bas, 1e-20);
  const i64 nf = bas->nf;
  // For nf = 100, mode 1 reads 100 coefficients per record and the other modes 5050 packed matrix
  // elements.
  const i64 size = mode == 1 ? nf : nf * (nf + 1) / 2;
  double* density = mem_take_doubles(mode == 1 ? 2 * nf : size);
  if (run_state.master) {
    rec_read(first, 0, density, 8 * size);
    if (mode == 1) rec_read(second, 0, density + nf, 8 * nf);
  }
  message(density, static_cast<int>(mode == 1 ? 2 * nf : size), MSG_DOUBLE, 0, 'b');
  // Both coefficient sets were broadcast, so each process forms the sum itself in the lower half;
  // the upper half is not used afterwards.
  if (mode == 1)
    for (i64 k = 0; k < nf; ++k) density[k] += density[nf + k];
  const std::vector<double> list = prop_critical_points_search(mol, bas, density, mode, 0.1);
  if (run_state.master) print_points(list, mol);
  // Also releases the basis and the density, which were taken after the molecule.
  mem(mol, 0, -1);
  timer_op("Density", '+');
  timer_op("Density", 'r');
}

} // namespace talvero
