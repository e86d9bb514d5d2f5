// A small hand-made NDDO parameter record for the tests: three element
// types, H (Z = 1, o set l <= 0, no v set), C (Z = 6, o and v sets l <= 1)
// and O (Z = 8, o set l <= 2, v set l <= 0), with fitted overlap records of
// every pair that give small, smooth overlaps at bonding distances, fitted
// records of every two-electron key and one-centre values of every class.
#pragma once

#include "models/nddo/nddo_data_record.hpp"

#include <memory>
#include <vector>

namespace talvero::test {

// The record (about 123 MB, zeroed apart from the values above); with
// nitrogen a fourth type N (Z = 7, o and v sets l <= 1, electrons 2+3)
// between C and O, every pair and triple of the four types filled alike.
std::unique_ptr<nddo_data_rec> nddo_test_record(bool nitrogen = false);

// Adds to the record the one-electron model of the tests: electron counts
// (H 1, C 2+2, O 2+4), constant energies, one-centre values, smooth fitted
// one-electron and core-core terms of every pair, three-centre terms of
// every triple (N 2+3 when the record has nitrogen), and the switches of the fitted SCF over all functions
// (eq=0 df=0 vo=0 bf=0 nr=2,0 s=2) in every element block.
void nddo_add_test_hamiltonian(nddo_data_rec& data);
// Sets the switches in every element block.
void nddo_set_test_switches(nddo_data_rec& data, int eq, int df, int vo, int bf, int nr0, int s);

// Atoms of the record's elements: atomic numbers and coordinates (bohr).
struct NddoTestMolecule {
  std::vector<int> Z;
  std::vector<double> xyz;
  int natom() const { return static_cast<int>(Z.size()); }
};
// O, H, C, H in a general arrangement: every pair of types, an atom without
// v functions, l up to 2.
NddoTestMolecule nddo_test_molecule();

} // namespace talvero::test
