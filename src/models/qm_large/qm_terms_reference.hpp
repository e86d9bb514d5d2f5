// Reference energy of the QM model over sparse pair lists: the energy of
// the reference atoms (each with its entry's reference shell occupations)
// and its nuclear gradient, visiting only the pairs of a neighbour pattern
// h. Each process passes its own lower list of h (pairs (i, j), j <= i, the
// diagonal entries included) and receives its share; callers sum the
// shares. The atom, one-centre, environment and pair terms are those of the
// dense reference energy (one-centre and environment terms with the set's
// exchange option and scale); the list form has no three-body terms and
// keeps the environment and pair terms of the pairs of h only, which are
// all pairs these terms reach (both vanish from the sum of the two atoms'
// radii on). The environment term of atom i perturbed by k is
// taken when i's own diagonal entry is visited, over row i of the whole h.
//
// own_columns/own_offsets: the process's lower list (compressed rows over
// all N atoms); h_columns/h_offsets: the whole pattern h (each row lists all
// neighbours of the atom, itself included).
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

// Sets *energy to the process's share; returns n.
int qm_reference_energy_lists(double* energy, const double* coords, const int* z, const qmdata_rec* q,
                              const int* own_columns, const int* own_offsets, const int* h_columns,
                              const int* h_offsets, int n);
// Adds the derivatives of the same share to gradient (3N).
void qm_reference_gradient_lists(double* gradient, const double* coords, const int* z, const qmdata_rec* q,
                                 const int* own_columns, const int* own_offsets, const int* h_columns,
                                 const int* h_offsets, int n);

} // namespace talvero
