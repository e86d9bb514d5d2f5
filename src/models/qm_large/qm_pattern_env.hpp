// Classification of atoms by their bonding environment: the atoms within a
// number of bonds of a centre, each described by a record of five ints
//   (shell, element, parents, same, children)
// (shell: bonds from the centre, 0 for the centre, -2 while unvisited;
// parents / same / children: bonds to atoms of the previous, the same and
// the next shell). A list of records ends with (-1, 0, 0, 0, 0). Each atom
// receives the value of the first environment pattern of its parameter
// entry that its sorted environment equals exactly.
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

constexpr int QM_ENV_FIELDS = 5;

// Fills records (room for n + 1 records) with the environment of atom
// centre to the given depth (bonds: n x n ints, row-major, nonzero for a
// bond), visited atoms in ascending atom order, then the terminator.
// Returns the number of records before the terminator.
int qm_env_describe(int* records, const int* elements, const int* bonds, int centre, int n, int depth);

// -1 when record a sorts first, 1 when b does, 0 when all five fields agree.
int qm_env_record_compare(const int* a, const int* b);

// Record-by-record comparison of two terminated lists; a list that ends
// first sorts first.
int qm_env_list_compare(const int* a, const int* b);

// values[i] = the value of the first pattern of atom i's entry that equals
// its sorted environment (depth from the parameter set). An atom without a
// match prints "error:" and its environment, and gets 0.
void qm_env_classify(double* values, const int* elements, const int* bonds, const qmdata_rec* qmdata, int n);

} // namespace talvero
