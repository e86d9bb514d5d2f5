/*
 * Tests how molecular orbitals behave under the two-fold operations of a molecule by comparing
 * their values at sample points with those at the image points. The setup call tabulates the basis
 * functions at both sets of points once. The signs call then combines those tables with any
 * coefficient matrix of the same N, so it can be repeated for new orbitals without evaluating the
 * basis again. An operation's position in the setup's list is the index of its image table and
 * also its bit in the sign masks.
 */
#include "correlation/mcscf/orbital_symmetry.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/point_group_operations.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>

namespace talvero {

namespace {

// Two-fold: R R = I and R != I.
bool two_fold(const double* R) {
  double off = 0.0, from_identity = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double v = 0.0;
      for (int k = 0; k < 3; ++k) v += R[3 * k + i] * R[3 * j + k];
      off = std::max(off, std::fabs(v - (i == j ? 1.0 : 0.0)));
      from_identity = std::max(from_identity, std::fabs(R[3 * j + i] - (i == j ? 1.0 : 0.0)));
    }
  return off < 1e-8 && from_identity > 0.5;
}

// The N basis values at x (row of the table).
void values_at(double* row, const basis_rec* basis, const std::vector<int>& atoms, const double* x,
               std::vector<double>& values, std::vector<int>& numbers, std::vector<int>& offsets) {
  // The evaluation returns n values with their function numbers, so the functions it leaves out
  // must already stand at zero in the row.
  std::fill(row, row + basis->nf, 0.0);
  const int n = bfg_basis_values(basis, x, atoms.data(), values.data(), numbers.data(),
                                 offsets.data());
  for (int k = 0; k < n; ++k) row[numbers[static_cast<std::size_t>(k)]] = values[static_cast<std::size_t>(k)];
}

} // namespace

mcscf_orbital_symmetry mcscf_orbital_symmetry_setup(int N) {
  mcscf_orbital_symmetry sym;
  sym.N = N;
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const int n = mol->natom;
  std::vector<double> ops(9 * static_cast<std::size_t>(sym_max_operations));
  double centre[3];
  const char* group = nullptr;
  const int m = sym_molecule_operations(ops.data(), centre, &group, mol->z, mol->coords, n, 1e-5);
  std::vector<int> chosen;
  // At most 32 operations are kept, because each one takes a bit of a 32-bit sign mask.
  for (int g = 1; g < m && chosen.size() < 32; ++g)
    if (two_fold(ops.data() + 9 * g)) chosen.push_back(g);
  if (chosen.empty()) {
    mem(mol, 0, -1);
    return sym;
  }
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  // A basis of another size than N yields the same result as a molecule without two-fold
  // operations: ops stays 0 and the tables stay empty.
  if (basis->nf != N) {
    mem(mol, 0, -1);
    return sym;
  }
  bfg_shell_cutoff_radii(basis, 1e-20);
  // Four points around every atom, at 0.4 to 1.9 bohr in directions of a
  // fixed irregular sequence (no point on a symmetry element).
  std::vector<double> points;
  for (int a = 0; a < n; ++a)
    for (int k = 0; k < 4; ++k) {
      const int j = 4 * a + k;
      const double u[3] = {std::sin(1.7 * j + 0.3), std::cos(2.3 * j + 0.1), std::sin(0.7 * j + 1.1)};
      const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
      for (int c = 0; c < 3; ++c) points.push_back(mol->coords[3 * a + c] + (0.4 + 0.5 * k) * u[c] / len);
    }
  sym.P = static_cast<int>(points.size() / 3);
  sym.ops = static_cast<int>(chosen.size());
  std::vector<int> atoms(static_cast<std::size_t>(n) + 1);
  for (int a = 0; a < n; ++a) atoms[static_cast<std::size_t>(a)] = a;
  // The atom list handed to the basis evaluation ends with -1, hence its n + 1 entries.
  atoms[static_cast<std::size_t>(n)] = -1;
  std::vector<double> values(static_cast<std::size_t>(std::max(N, 1)));
  std::vector<int> numbers(static_cast<std::size_t>(std::max(N, 1))), offsets(static_cast<std::size_t>(n) + 1);
  const std::size_t row = static_cast<std::size_t>(N);
  sym.at_points.assign(static_cast<std::size_t>(sym.P) * row, 0.0);
  sym.at_images.assign(static_cast<std::size_t>(sym.ops) * sym.P * row, 0.0);
  for (int p = 0; p < sym.P; ++p) {
    const double* x = points.data() + 3 * p;
    values_at(sym.at_points.data() + p * row, basis, atoms, x, values, numbers, offsets);
    for (int r = 0; r < sym.ops; ++r) {
      const double* R = ops.data() + 9 * chosen[static_cast<std::size_t>(r)];
      double y[3];
      // R is column-major and acts about the centre: for diag(-1, -1, 1) and a centre at the
      // origin, (1, 2, 3) goes to (-1, -2, 3).
      for (int i = 0; i < 3; ++i)
        y[i] = centre[i] + R[i] * (x[0] - centre[0]) + R[3 + i] * (x[1] - centre[1]) +
               R[6 + i] * (x[2] - centre[2]);
      // Operation r owns P consecutive rows, so the image of point p is row r P + p; the signs
      // call steps through the table by the same rule.
      values_at(sym.at_images.data() + (static_cast<std::size_t>(r) * sym.P + p) * row, basis,
                atoms, y, values, numbers, offsets);
    }
  }
  mem(mol, 0, -1);
  return sym;
}

// After a false return, signs is not a usable result: it holds the bits gathered up to the failing
// orbital and zeros beyond. With ops = 0 the answer is false too, with all masks zero.
bool mcscf_orbital_symmetry_signs(const mcscf_orbital_symmetry& sym, const double* C,
                                  std::vector<std::uint32_t>& signs) {
  const int N = sym.N, P = sym.P;
  signs.assign(static_cast<std::size_t>(N), 0u);
  if (sym.ops == 0) return false;
  std::vector<double> a(static_cast<std::size_t>(P)), b(static_cast<std::size_t>(P));
  const auto orbital_at = [&](const double* table, const double* c, std::vector<double>& out) {
    for (int p = 0; p < P; ++p) {
      const double* row = table + static_cast<std::size_t>(p) * N;
      double s = 0.0;
      for (int mu = 0; mu < N; ++mu) s += row[mu] * c[mu];
      out[static_cast<std::size_t>(p)] = s;
    }
  };
  for (int k = 0; k < N; ++k) {
    const double* c = C + static_cast<std::size_t>(k) * N;
    orbital_at(sym.at_points.data(), c, a);
    double top = 0.0;
    for (double v : a) top = std::max(top, std::fabs(v));
    // An orbital that nearly vanishes at all sample points gives no scale for the relative tests
    // below, so its sign counts as undetermined.
    if (!(top > 1e-12)) return false;
    for (int r = 0; r < sym.ops; ++r) {
      orbital_at(sym.at_images.data() + static_cast<std::size_t>(r) * P * N, c, b);
      double plus = 0.0, minus = 0.0;
      for (int p = 0; p < P; ++p) {
        plus = std::max(plus, std::fabs(b[static_cast<std::size_t>(p)] - a[static_cast<std::size_t>(p)]));
        minus = std::max(minus, std::fabs(b[static_cast<std::size_t>(p)] + a[static_cast<std::size_t>(p)]));
      }
      // An even orbital leaves its bit clear, an odd one sets it, and anything else ends the
      // search. With top = 0.5 the largest mismatch allowed over all points is 5e-6.
      if (plus <= 1e-5 * top) continue;
      if (minus > 1e-5 * top) return false;
      signs[static_cast<std::size_t>(k)] |= 1u << r;
    }
  }
  return true;
}

} // namespace talvero
