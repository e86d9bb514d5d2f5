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

// The record (about 123 MB, zeroed apart from the values above).
std::unique_ptr<nddo_data_rec> nddo_test_record();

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
