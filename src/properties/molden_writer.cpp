// Molden output of a molecule, its basis set and one or two orbital sets.
#include "properties/molden_writer.hpp"

#include "integrals/one_electron/radial_integrals.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/elements.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Shell letters by angular momentum; the last two continue the sequence for
// the largest shells a basis record can hold.
constexpr char kShellLetters[] = "spdfghijkl";
static_assert(sizeof kShellLetters - 1 == BAS_MAX_L + 1);

void write_atoms(const char* tag, const molecule_rec* mol) {
  std::printf("%s[Molden Format]\n%s[Atoms] AU\n", tag, tag);
  for (int i = 0; i < mol->natom; ++i) {
    const double* x = mol->coords + 3 * static_cast<i64>(i);
    std::printf("%s %2s %3d %3d %13.8lf %13.8lf %13.8lf\n", tag, mol_element_symbol(mol->z[i]),
                i + 1, mol->z[i], x[0], x[1], x[2]);
  }
}

// Contracted shells with the coefficients of normalised primitives; only
// the exponents a shell uses are listed.
void write_basis(const char* tag, const basis_rec* basis) {
  std::printf("%s[5D]\n%s[GTO]\n", tag, tag);
  for (int i = 0; i < basis->natom; ++i) {
    const shell_set_rec* set = basis->sets[i];
    const int ns = set->ns;
    std::printf("%s %3d\n", tag, i + 1);
    for (int s = 0; s < ns; ++s) {
      const int L = set->shell_l[s];
      int used = 0;
      for (int e = 0; e < set->ne; ++e) used += set->c1[static_cast<i64>(e) * ns + s] != 0.0;
      std::printf("%s %c %2d\n", tag, kShellLetters[L], used);
      for (int e = 0; e < set->ne; ++e) {
        const double c = set->c1[static_cast<i64>(e) * ns + s];
        if (c == 0.0) continue;
        const double a = set->exponent[e];
        std::printf("%s %14.8e %15.8e\n", tag, a,
                    c * std::sqrt(int1e_radial_gauss_integral(2 * L + 2, 2.0 * a)));
      }
    }
    std::printf("%s\n", tag);
  }
}

// Turns the system's p order (z, x, y) into the (x, y, z) order of the
// format, for every p shell of a coefficient vector of the basis.
void molden_reorder_p(double* c, const basis_rec* basis) {
  i64 b = 0;
  for (int i = 0; i < basis->natom; ++i) {
    const shell_set_rec* set = basis->sets[i];
    for (int s = 0; s < set->ns; ++s) {
      const int L = set->shell_l[s];
      if (L == 1) {
        const double z = c[b];
        c[b] = c[b + 1];
        c[b + 1] = c[b + 2];
        c[b + 2] = z;
      }
      b += 2 * L + 1;
    }
  }
}

// One spin's orbitals: count orbitals of nbf coefficients from the record,
// values from the value record when the mode needs them.
void write_orbitals(const char* tag, const basis_rec* basis, const char* coefficients,
                    const char* values, const char* spin, int count, int na, int nb, int closed,
                    int mode, int nelec) {
  const int nbf = basis->nf;
  if (count <= 0) return;
  auto* c = static_cast<double*>(mem(nullptr, std::max(nbf, 1) * 8, 1));
  auto* v = static_cast<double*>(mem(nullptr, static_cast<i64>(count) * 8, 1));
  if (mode >= 0) rec_read(values, 0, v, static_cast<i64>(count) * 8);
  for (int i = 0; i < count; ++i) {
    double occupation;
    if (mode == 0)
      occupation = v[i];
    else if (closed)
      occupation = (i < na) + (i < nb);
    else
      occupation = i < nelec ? 1.0 : 0.0;
    const double energy = mode > 0 ? v[i] : 0.0;
    std::printf("%sSym=C1\n%sEne=%14.7lf\n%sSpin=%s\n%sOccup=%10.8lf\n", tag, tag, energy, tag,
                spin, tag, occupation);
    rec_read(coefficients, static_cast<i64>(i) * nbf * 8, c, static_cast<i64>(nbf) * 8);
    molden_reorder_p(c, basis);
    for (int k = 0; k < nbf; ++k) std::printf("%s%4d %12.8lf\n", tag, k + 1, c[k]);
  }
  mem(c, 0, -1);
}

} // namespace

void write_molden(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<double> ca, record_name<double> cb,
                  record_name<double> va, record_name<double> vb, const char* tag, int na, int nb, int closed,
                  int occupied_only, int mode) {
  if (!run_state.master) return;
  molecule_rec* mol = mol_load(0, molecule);
  const basis_rec* bas = bas_load(0, basis, mol);
  const int nbf = bas->nf;

  write_atoms(tag, mol);
  write_basis(tag, bas);
  std::printf("%s[MO]\n", tag);
  write_orbitals(tag, bas, ca, va, "Alpha", occupied_only ? na : nbf, na, nb, closed, mode, na);
  if (!closed)
    write_orbitals(tag, bas, cb, vb, "Beta", occupied_only ? nb : nbf, na, nb, closed, mode, nb);
  mem(mol, 0, -1);
}

} // namespace talvero
