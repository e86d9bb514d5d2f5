/*
 * Prints the basis of a molecule as one or two tagged groups, first the shell counts and then, on
 * request, one value per contracted shell. Both groups run over atoms and then l in the same
 * order, so a reader can assign the values by the counts.
 */
#include "properties/basis_section.hpp"

#include "integrals/shells/basis_shells.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cstdio>

namespace talvero {

void out_write_basis_group(const char* molecule, const char* basis, const char* group,
                           const char* group2, const char* tag) {
  molecule_rec* mol = mol_load(0, molecule);
  const basis_rec* bas = bas_load(0, basis, mol);
  const int natom = mol->natom;

  std::printf("\n%s$%s\n", tag, group);
  std::printf("%s", tag);
  for (int i = 0; i < natom; ++i) std::printf(i == 0 ? "q=%d" : ",%d", mol->z[i]);
  std::printf("\n%s", tag);
  for (int i = 0; i < natom; ++i) std::printf(i == 0 ? "L=%d" : ",%d", bas->sets[i]->lmax);
  std::printf("\n");
  for (int i = 0; i < natom; ++i) {
    const shell_set_rec* set = bas->sets[i];
    std::printf("%s", tag);
    // An atom with lmax = -1 has no counts to print, and l_count[0] is not read for it.
    if (set->lmax >= 0) {
      std::printf(i == 0 ? "n=%d" : "  %d", set->l_count[0]);
      for (int l = 1; l <= set->lmax; ++l) std::printf(",%d", set->l_count[l]);
    }
    std::printf(i + 1 < natom ? ",\n" : "\n");
  }
  std::printf("%so=%d,%d\n", tag, mol->na, mol->nb);
  std::printf("%s$end\n", tag);

  if (group2) {
    std::printf("%s$%s\n", tag, group2);
    std::printf("%ss=\n", tag);
    // Starting from 1 keeps the buffer non-empty when no atom has shells.
    int most = 1;
    for (int i = 0; i < natom; ++i) most = std::max(most, bas->sets[i]->ns);
    const MemDoubles s(most);
    for (int i = 0; i < natom; ++i) {
      const shell_set_rec* set = bas->sets[i];
      if (set->ns > 0) bas_shell_coef_by_l(s.data(), set, 0);
      for (int l = 0; l <= set->lmax; ++l) {
        std::printf("%s", tag);
        // The shells of l run up to l_first[l + 1], so l_first needs lmax + 2 entries.
        for (int k = set->l_first[l]; k < set->l_first[l + 1]; ++k) std::printf(" %22.15e", s[k]);
        std::printf("\n");
      }
    }
    std::printf("%s$end\n", tag);
  }
  mem(mol, 0, -1);
}

} // namespace talvero
