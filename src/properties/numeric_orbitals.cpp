// Numeric radial tables of the occupied orbitals and their shell overlaps.
#include "properties/numeric_orbitals.hpp"

#include "dft/basis_values/solid_harmonics.hpp"
#include "dft/grids/lebedev.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "properties/property_jobs.hpp"
#include "properties/record_names.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Together the three grid constants give, for Z = 1, ln(2001)/ln 1.1 = 79.75 and so 80 intervals,
// and for Z = 8, ln(16001)/ln 1.1 = 101.6 and so 102.
constexpr double kStep = 0.001;   // first step times Z (bohr)
constexpr double kOuter = 20.0;   // outer radius (bohr)
constexpr double kRatio = 1.1;    // ratio of successive steps
// Written into the grid record only; the interpolation below has its four radii fixed in its own
// loops and does not follow this constant.
constexpr int kOrbitalHalfWidth = 1;     // 2 x 1 + 2 = 4 interpolation radii
// Also sizes the point and weight arrays on the stack, so it has to stay a point count that the
// Lebedev tables offer.
constexpr int kShellPoints = 26;
constexpr double kOrbitalFourPi = 12.566370614359172;

// The 16 real solid harmonics at the unit vector u.
void harmonics_at(const double* u, double* Y) {
  double work[24] = {};
  // The direction goes in from slot 1 on. Because u has unit length the harmonics carry no power
  // of r; that factor is already in the table.
  work[1] = u[0];
  work[2] = u[1];
  work[3] = u[2];
  bfg_solid_harmonics(Y, work, PROP_NUMERIC_LMAX);
}

// Master: the grids of all atoms.
std::vector<prop_radial_grid> build_grids(const molecule_rec* mol) {
  std::vector<prop_radial_grid> g;
  for (int a = 0; a < mol->natom; ++a)
    g.push_back(prop_radial_grid_build(kStep, kOuter, kRatio, std::abs(mol->z[a])));
  return g;
}

// Master: the entries only point into g and reserved, so both must stay alive and unresized until
// the store call returns.
void store_grids(const std::vector<prop_radial_grid>& g) {
  std::vector<radial_list_entry> e(g.size());
  std::vector<std::vector<int>> reserved(g.size());
  for (std::size_t a = 0; a < g.size(); ++a) {
    reserved[a].assign(g[a].m + 1, 0);
    e[a].last = g[a].m;
    e[a].field[0] = kOrbitalHalfWidth;
    e[a].field[1] = PROP_NUMERIC_LMAX;
    // Table rows of the atom, not the number of radii: m = 80 gives 81 x 16 = 1296.
    e[a].nparam = (g[a].m + 1) * PROP_NUMERIC_ROWS;
    e[a].values = const_cast<double*>(g[a].r.data());
    e[a].indices = reserved[a].data();
  }
  mol_store_radial_list(rec::Radial, e.data(), static_cast<int>(e.size()));
}

// Collective: every process's copy of the grids from "Radial".
std::vector<prop_radial_grid> load_grids(int n, int* total) {
  std::vector<radial_list_entry> e(n);
  mol_load_radial_list(rec::Radial, e.data(), total, n);
  std::vector<prop_radial_grid> g(n);
  for (int a = 0; a < n; ++a) {
    g[a].m = e[a].last;
    g[a].r.assign(e[a].values, e[a].values + e[a].last + 1);
  }
  // The radii were copied into g above, so the loaded block can go. With no atoms there is no
  // first entry to release from.
  if (n > 0) mem(e[0].values, 0, -1);
  return g;
}

void print_grids(const std::vector<prop_radial_grid>& g, const molecule_rec* mol) {
  std::printf("\n Numeric Functions:\n");
  for (int a = 0; a < mol->natom; ++a) {
    const double* R = mol->coords + 3 * a;
    std::printf(" center %2d: atom = %3d, origin = %10.6lf,%10.6lf,%10.6lf\n", a + 1, mol->z[a],
                R[0], R[1], R[2]);
    for (double r : g[a].r) std::printf(" r=%10.6lf\n", r);
  }
}

// Master: stops the run when the records of an SCF are missing.
void require_orbitals() {
  // Only the master looks at the records; the broadcast replaces this starting value elsewhere, so
  // that every process takes the same branch and none waits alone in a later collective call.
  int ok = 1;
  if (run_state.master) {
    ok = rec_exists(rec::Basis) && rec_exists(rec::Ca) && rec_exists(rec::Na);
    if (!ok)
      std::printf("\n NUMERIC needs the occupied orbitals of an SCF (records Basis, Ca, Na)\n");
  }
  message(&ok, 1, MSG_INT, 0, 'b');
  if (!ok) run_stop_all();
}

// Collective: the overlaps of every inner shell of every atom, computed by
// the atom's owner and printed by the master in atom order.
void shell_overlaps(const std::vector<prop_radial_grid>& g, const std::vector<int>& off,
                    const double* coords, const std::vector<double>& table, int nocc) {
  const int n = static_cast<int>(g.size());
  const i64 np = static_cast<i64>(nocc) * (nocc + 1) / 2;
  for (int a = 0; a < n; ++a) {
    const int m = g[a].m;
    // Fewer than two intervals leave no inner radius. All processes hold the same grids and skip
    // the same atoms, which keeps the sums below paired.
    if (m < 2) continue;
    // Zero on every process but the owner, so the sum over processes hands the master the owner's
    // numbers unchanged. With 4 processes, atom index 5 belongs to rank 1.
    std::vector<double> S(static_cast<std::size_t>(m - 1) * np, 0.0);
    if (a % run_state.nproc == run_state.rank)
      for (int k = 1; k < m; ++k)
        prop_numeric_shell_overlap(g, off, coords, coords + 3 * a, g[a].r[k], table.data(), nocc,
                                   S.data() + (k - 1) * np);
    message(S.data(), static_cast<int>(S.size()), MSG_DOUBLE, 0, '+');
    if (!run_state.master) continue;
    // Radius 0, a shell without area, and the outer radius are left out; radius k sits in slot k -
    // 1 of S.
    for (int k = 1; k < m; ++k) {
      std::printf("r=%12.8lf\n", g[a].r[k]);
      out_print_matrix(S.data() + (k - 1) * np, nocc, 0, 0);
    }
  }
}

} // namespace

// Needs q > 1 and positive h and R. Rounding m up makes the real first step R (q - 1)/(q^m - 1) at
// most h / Z: for Z = 1, h = 0.001, R = 20, q = 1.1 it is about 0.00098.
prop_radial_grid prop_radial_grid_build(double h, double R, double q, int Z) {
  prop_radial_grid g;
  const double z = Z < 1 ? 1.0 : Z;
  g.m = static_cast<int>(std::ceil(std::log(z * (q - 1.0) * R / h + 1.0) / std::log(q)));
  g.r.resize(g.m + 1);
  const double qm = std::pow(q, g.m) - 1.0;
  for (int k = 0; k <= g.m; ++k) g.r[k] = R * (std::pow(q, k) - 1.0) / qm;
  // Sets the end point free of rounding, since the interpolation uses the last radius as its
  // cut-off.
  g.r[g.m] = R;
  return g;
}

// Offsets count rows, so users multiply by nocc to reach a value. Two atoms with m = 80 give 0,
// 1296, 2592; the last entry is the size of the whole table.
std::vector<int> prop_numeric_row_offsets(const std::vector<prop_radial_grid>& grids) {
  std::vector<int> off(grids.size() + 1, 0);
  for (std::size_t a = 0; a < grids.size(); ++a)
    off[a + 1] = off[a] + (grids[a].m + 1) * PROP_NUMERIC_ROWS;
  return off;
}

std::vector<double> prop_numeric_orbitals_build(const std::vector<prop_radial_grid>& grids,
                                                const basis_rec* basis, const double* C, int nocc,
                                                int print) {
  const int nbf = basis->nf;
  // A shell with l = 4 would start at row 16, which is already the first row of the next radius,
  // so it has to be refused before anything is written.
  for (int a = 0; a < basis->natom; ++a)
    if (basis->sets[a]->lmax > PROP_NUMERIC_LMAX) {
      if (run_state.master)
        std::printf("\n numeric orbitals hold angular momenta up to %d; atom %d has functions of"
                    " l = %d\n",
                    PROP_NUMERIC_LMAX, a + 1, basis->sets[a]->lmax);
      run_stop_all();
    }
  const std::vector<int> off = prop_numeric_row_offsets(grids);
  // Starts at zero because shells of equal l on one atom add into the same rows.
  std::vector<double> F(static_cast<std::size_t>(off.back()) * nocc, 0.0);
  if (print) {
    std::printf("C:\n");
    out_print_matrix(C, nbf, nocc, 0);
  }
  for (int a = 0; a < basis->natom; ++a) {
    const shell_set_rec* set = basis->sets[a];
    const int f0 = basis->atom_first[a], nfa = basis->atom_first[a + 1] - f0;
    // Orbital rows of the atom's functions: Ca(f, j) at j nfa + f.
    std::vector<double> Ca(static_cast<std::size_t>(nfa) * nocc);
    // Element (f, j) is stored at f nocc + j, turning the column-major C round so that the
    // innermost loop below runs over contiguous orbitals.
    for (int j = 0; j < nocc; ++j)
      for (int f = 0; f < nfa; ++f) Ca[static_cast<i64>(f) * nocc + j] = C[f0 + f + static_cast<i64>(j) * nbf];
    if (print) {
      std::printf("C(%d):\n", a + 1);
      out_print_matrix(Ca.data(), nocc, nfa, 0);
    }
    for (int k = 0; k <= grids[a].m; ++k) {
      const double r = grids[a].r[k];
      double* block = F.data() + (static_cast<i64>(off[a]) + static_cast<i64>(k) * PROP_NUMERIC_ROWS) * nocc;
      for (int s = 0; s < set->ns; ++s) {
        const int L = set->shell_l[s];
        // Each shell s runs over all exponents of the atom's set, with its coefficients in column
        // s of c1.
        double R = 0.0;
        for (int e = 0; e < set->ne; ++e)
          R += set->c1[static_cast<i64>(e) * set->ns + s] * std::exp(-set->exponent[e] * r * r);
        // At r = 0 the power is 1 for L = 0 and 0 otherwise, so only s shells fill the block at
        // the nucleus.
        R *= std::pow(r, L);
        if (R == 0.0) continue;
        const int fs = set->shell_first[s];
        for (int i = 0; i <= 2 * L; ++i)
          for (int j = 0; j < nocc; ++j)
            block[static_cast<i64>(L * L + i) * nocc + j] += R * Ca[static_cast<i64>(fs + i) * nocc + j];
      }
      if (print) {
        std::printf("%12.8lf      ", r);
        out_print_matrix(block, 1, -PROP_NUMERIC_ROWS * nocc, 0);
      }
    }
  }
  return F;
}

void prop_numeric_orbitals_at_point(const std::vector<prop_radial_grid>& grids,
                                    const std::vector<int>& offsets, const double* coords,
                                    const double* point, const double* table, double* values,
                                    int nocc) {
  std::fill(values, values + nocc, 0.0);
  double Y[PROP_NUMERIC_ROWS];
  for (std::size_t a = 0; a < grids.size(); ++a) {
    const prop_radial_grid& g = grids[a];
    const double d[3] = {point[0] - coords[3 * a], point[1] - coords[3 * a + 1],
                         point[2] - coords[3 * a + 2]};
    const double s = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Four radii need m of at least 3. The test on s also guarantees that the interval search
    // below ends, and written with the negation it skips a NaN distance.
    if (g.m < 3 || !(s < g.r[g.m])) continue;
    // At s = 0 the choice of direction does not affect the result: the weights become 1, 0, 0, 0,
    // and the block at r = 0 has zeros in all rows with l > 0.
    const double u[3] = {s > 0.0 ? d[0] / s : 1.0, s > 0.0 ? d[1] / s : 0.0,
                         s > 0.0 ? d[2] / s : 0.0};
    harmonics_at(u, Y);
    int k = 0;
    while (!(s < g.r[k + 1])) ++k;
    // First of the four radii, one below the interval k that holds s, kept inside the grid. For m
    // = 80, k = 10 takes radii 9 to 12, k = 0 takes 0 to 3 and k = 79 takes 77 to 80.
    const int c = std::min(std::max(k - 1, 0), g.m - 3);
    for (int j = 0; j < 4; ++j) {
      double w = 1.0;
      // Lagrange weight of radius c + j. When s falls on a grid radius that weight is 1 and the
      // others vanish, so the table value comes back unchanged.
      for (int l = 0; l < 4; ++l)
        if (l != j) w *= (s - g.r[c + l]) / (g.r[c + j] - g.r[c + l]);
      const double* block =
          table + (static_cast<i64>(offsets[a]) + static_cast<i64>(c + j) * PROP_NUMERIC_ROWS) * nocc;
      for (int row = 0; row < PROP_NUMERIC_ROWS; ++row) {
        const double f = w * Y[row];
        if (f == 0.0) continue;
        for (int o = 0; o < nocc; ++o) values[o] += f * block[static_cast<i64>(row) * nocc + o];
      }
    }
  }
}

// A surface integral at one radius, without any radial step width. The 26-point rule is exact to
// degree 7, enough for products of two l = 3 functions on this centre; tails from other atoms are
// integrated approximately.
void prop_numeric_shell_overlap(const std::vector<prop_radial_grid>& grids,
                                const std::vector<int>& offsets, const double* coords,
                                const double* centre, double r, const double* table, int nocc,
                                double* out) {
  double xyz[3 * kShellPoints], w[kShellPoints];
  grid_lebedev_points(xyz, w, kShellPoints);
  const i64 np = static_cast<i64>(nocc) * (nocc + 1) / 2;
  std::fill(out, out + np, 0.0);
  std::vector<double> v(nocc);
  for (int p = 0; p < kShellPoints; ++p) {
    const double pt[3] = {centre[0] + r * xyz[3 * p], centre[1] + r * xyz[3 * p + 1],
                          centre[2] + r * xyz[3 * p + 2]};
    prop_numeric_orbitals_at_point(grids, offsets, coords, pt, table, v.data(), nocc);
    const double wt = kOrbitalFourPi * r * r * w[p];
    for (int i = 0; i < nocc; ++i)
      for (int j = 0; j <= i; ++j) out[static_cast<i64>(i) * (i + 1) / 2 + j] += wt * v[i] * v[j];
  }
}

void prop_numeric_orbitals_task() {
  require_orbitals();
  const bool master = run_state.master != 0;
  molecule_rec* mol = mol_load(1, rec::Molecule);
  const int n = mol->natom;
  // Has to come before the load: every process, the master included, works with the grids read
  // back from the record.
  if (master) store_grids(build_grids(mol));
  int total = 0;
  const std::vector<prop_radial_grid> g = load_grids(n, &total);
  int nocc = 0;
  if (master) {
    std::printf("\n Numeric Parameters: %6d\n", total);
    print_grids(g, mol);
    rec_read_as(rec::Na, &nocc, 1);
  }
  // The count sizes the table on every process, so it must be shared before the allocation and the
  // broadcast of the table.
  message(&nocc, 1, MSG_INT, 0, 'b');
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  const std::vector<int> off = prop_numeric_row_offsets(g);
  // The extra element keeps the buffer non-empty when nocc is 0; it stays zero and no row offset
  // reaches it.
  std::vector<double> table(static_cast<std::size_t>(off.back()) * nocc + 1, 0.0);
  // The master builds while the others wait: its stop (a shell above the
  // angular momenta of the table) ends every process.
  run_master_only([&] {
    std::vector<double> C(static_cast<std::size_t>(basis->nf) * nocc + 1);
    // Reads just the first nocc columns of Ca, which are taken as the occupied orbitals.
    rec_read(rec::Ca, 0, C.data(), 8 * static_cast<i64>(basis->nf) * nocc);
    const std::vector<double> F = prop_numeric_orbitals_build(g, basis, C.data(), nocc, 1);
    std::copy(F.begin(), F.end(), table.begin());
  });
  // Each process needs the full table, because an orbital value on one atom's shell takes
  // contributions from all atoms in range.
  message(table.data(), static_cast<int>(table.size()), MSG_DOUBLE, 0, 'b');
  shell_overlaps(g, off, mol->coords, table, nocc);
  if (master) std::fflush(stdout);
  mem(mol, 0, -1);
}

} // namespace talvero
