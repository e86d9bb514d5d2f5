// The three-atom system of the potential-derivative tests: a molecule record
// with nuclear charges 7, 1, 2 (optionally Gaussian nuclei) and a basis of
// s to f shells on the first atom, s and p on the others, sharing the
// molecule's coordinates (so that moving an atom moves its functions).
#pragma once

#include "../estimate_test_support.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"

#include <cstring>

namespace talvero::test {

// Three atoms: a heavy one with s to f shells (contracted and not), two
// light ones with s and p; nuclear charges 7, 1, 2; coordinates bohr. With
// finite != 0 the nuclei are Gaussian charges.
struct PotentialSystem {
  molecule_rec* mol = nullptr;
  basis_rec* basis = nullptr;
  void* mark = nullptr;
  explicit PotentialSystem(bool finite = false, bool rel = false) {
    const double xyz[9] = {0.1, -0.2, 0.15, 1.5, 0.4, -0.7, -0.6, 1.3, 0.9};
    const int z[3] = {7, 1, 2};
    auto* r = static_cast<atom_input_rec*>(mem(nullptr, 3 * sizeof(atom_input_rec), 1));
    mark = r;
    std::memset(static_cast<void*>(r), 0, 3 * sizeof(atom_input_rec));
    for (int i = 0; i < 3; ++i) {
      r[i].z = z[i];
      for (int k = 0; k < 3; ++k) r[i].coords[k] = xyz[3 * i + k];
      r[i].frag_mult = 1;
      for (int k = 0; k < MOL_LIST_WIDTH; ++k) r[i].bond_list[k] = -1;
    }
    mol = mol_build_from_atoms(r, 3, 3);
    for (int i = 0; i < 3; ++i) {
      mol->charge[i] = z[i];
      mol->nuc_exponent[i] = finite ? 3.0 + 2.0 * i : 0.0;
    }
    shell_set_rec* heavy = make_shell_set({{0, {{6.0, 0.3}, {1.4, 0.7}}},
                                           {0, {{0.4, 1.0}}},
                                           {1, {{2.0, 0.6}, {0.5, 0.5}}},
                                           {2, {{1.1, 1.0}}},
                                           {3, {{0.9, 1.0}}}});
    shell_set_rec* light = make_shell_set({{0, {{2.5, 0.5}, {0.5, 0.7}}}, {1, {{0.8, 1.0}}}});
    const shell_set_rec* sets[2] = {heavy, light};
    const int index[3] = {0, 1, 1};
    basis = bas_build(3, index, sets, mol->coords);
    if (rel)
      for (int a = 0; a < 3; ++a) {
        shell_set_rec* s = basis->sets[a];
        for (int x = 0; x < s->ne * s->ns; ++x)
          s->c2[x] = s->c1[x] == 0.0 ? 0.0 : 0.8 * s->c1[x] + 0.1 * (x % 3);
      }
  }
  ~PotentialSystem() { mem(mark, 0, -1); }
  int nf() const { return basis->nf; }
  std::size_t packed() const { return static_cast<std::size_t>(nf()) * (nf() + 1) / 2; }
};

} // namespace talvero::test
