// A molecule record over its own atomic numbers and coordinates: the few
// fields the parametrisation's reference reader and helpers use.
#pragma once

#include "molecule/molecule_record.hpp"

#include <utility>
#include <vector>

namespace talvero::test {

struct fit_atoms_molecule {
  std::vector<int> z;
  std::vector<double> xyz;  // bohr
  molecule_rec rec{};
  fit_atoms_molecule(std::vector<int> atoms, std::vector<double> coords)
      : z(std::move(atoms)), xyz(std::move(coords)) {
    rec.natom = int(z.size());
    rec.z = z.data();
    rec.coords = xyz.data();
  }
  // The record points into the vectors: no copies.
  fit_atoms_molecule(const fit_atoms_molecule&) = delete;
  fit_atoms_molecule& operator=(const fit_atoms_molecule&) = delete;
  int n3() const { return 3 * rec.natom; }
};

} // namespace talvero::test
