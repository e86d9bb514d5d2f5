// UNIQ: sorts a sequence of geometries of one molecule into classes of the
// same structure (same up to position, rotation, mirror image and the
// exchange of like atoms), counts which class follows which in the input
// order and writes one geometry per class.
#pragma once

namespace talvero {

// Reads the occurrence-th (from 1) `molecule` group of the input into the
// record; 0 on success, nonzero when there is none. The input layer above
// this folder provides it.
using path_molecule_reader = int (*)(const char* record, int occurrence);

// Collective entry; the master does all the work.
void path_uniq_task(path_molecule_reader read_molecule);

// From the class (0-based) of each of the M inputs: members[c] the inputs of
// class c; for each class c, succ[offs[c] .. offs[c+1]-1] the distinct
// classes that directly follow one of its inputs, ascending, with mult[k]
// the count of each. offs has nu + 1 entries; succ and mult room for M - 1.
void path_transition_lists(int* mult, int* succ, int* offs, int* members, const int* cls, int nu,
                           int M);

// Distance of two geometries of n atoms of the given types after centring,
// orientation and matching of like atoms, the better of b and its mirror
// image; a negative value when the types cannot be matched.
double path_structure_distance(const double* a, const double* b, const int* types, int n,
                               double threshold);

} // namespace talvero
