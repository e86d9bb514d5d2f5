// Fit-density charges of the report.
#include "properties/fit_charges_report.hpp"

#include "integrals/one_electron/radial_integrals.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <cstdint>
#include <cstdio>

namespace talvero {

void out_print_fit_charges() {
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* fit = bas_load(0, rec::Basis2, mol);
  const int n = fit->nf;
  // The four arrays share one block, each n long; the extra element keeps the request nonzero for
  // an empty basis.
  double* a = mem_take_doubles(4 * static_cast<std::int64_t>(n) + 1);
  double* b = a + n;
  double* t = b + n;
  double* q = t + n;
  rec_read_as(rec::da, a, n);
  rec_read_as(rec::db, b, n);
  rec_read_as(rec::atomic_d, t, n);
  for (int f = 0; f < n; ++f) q[f] = 0.0;
  int1e_basis_function_integrals(fit, q);
  // Per atom: alpha, beta, total, spin and deformation charges.
  auto line = [](int atom, const double* s) {
    std::printf("%4d%10.5lf%10.5lf%10.5lf%10.5lf%10.5lf\n", atom, s[0], s[1], s[2], s[3], s[4]);
  };
  std::printf(" density expansion coefficients\n L=0 components:\n"
              " at.    alpha     beta      total     spin    deform. \n");
  const int nat = fit->natom;
  double* sums = mem_take_doubles(5 * static_cast<std::int64_t>(nat) + 1);
  for (int i = 0; i < nat; ++i) {
    double* s = sums + 5 * i;
    for (int k = 0; k < 5; ++k) s[k] = 0.0;
    const shell_set_rec* set = fit->sets[i];
    for (int sh = 0; sh < set->ns; ++sh) {
      // Functions with l > 0 integrate to zero over all space by angular symmetry, so only s
      // shells can carry charge.
      if (set->shell_l[sh] != 0) continue;
      // An s shell holds a single function, so its first index is the only one needed: atom_first
      // 10 and shell_first 3 give f = 13.
      const int f = fit->atom_first[i] + set->shell_first[sh];
      // The order must match the printed columns. With a = 0.6, b = 0.4, t = 0.9 and q = 2 the
      // values are 1.2, 0.8, 2.0, 0.4 and 0.2.
      const double v[5] = {a[f] * q[f], b[f] * q[f], (a[f] + b[f]) * q[f], (a[f] - b[f]) * q[f],
                           (a[f] + b[f] - t[f]) * q[f]};
      line(i + 1, v);
      for (int k = 0; k < 5; ++k) s[k] += v[k];
    }
  }
  std::printf(" totals:\n");
  double total[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < nat; ++i) {
    line(i + 1, sums + 5 * i);
    // Only the first three columns are summed over the atoms; spin and deformation stay per atom.
    for (int k = 0; k < 3; ++k) total[k] += sums[5 * i + k];
  }
  std::printf("    %10.5lf%10.5lf%10.5lf\n\n", total[0], total[1], total[2]);
  std::fflush(stdout);
  mem(mol, 0, -1);
}

} // namespace talvero
