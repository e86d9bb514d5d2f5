// The comparison of fitted atomic densities across a training set: every
// molecule's charge-constrained fit split into atoms, the atoms sorted by
// element and charge, and per element the matrix of the smallest distances
// between any two atoms' densities over their relative rotations.
#pragma once

#include "analysis/mbf_moldf/moldf_objective.hpp"

#include <string>
#include <vector>

namespace talvero {

// Per molecule its packed metric, potential and charge vectors over its fit
// functions (atom after atom; null for molecules of other processes) and
// its electron count; per element the function counts per l.
struct mbf_moldf_compare_input {
  std::vector<const double*> a, v, s;
  std::vector<double> electrons;
  const int* const* counts = nullptr;
  const mbf_moldf_set* set = nullptr;
  const std::vector<std::string>* names = nullptr; // master
};

// Collective: lays out and fits the atom records, sorts and groups them and
// prints the atom table and every element's distance matrix (master).
void mbf_moldf_compare_atoms(const mbf_moldf_compare_input& in);

} // namespace talvero
