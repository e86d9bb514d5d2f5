// Developer checks of the fitted NDDO two-electron terms against reference
// integrals over the elements' Gaussian functions, beside the fitted
// routines of models/nddo_integrals (pair_eri.hpp, eri_supermatrix.hpp).
// Nothing in production calls them. The reference supermatrix of a pair or
// an atom is the exact one over both atoms' o and v functions, with the
// PBE exchange-correlation kernel added when the first atom's df switch is
// set (grid accuracy 1e-8); the reference pair correction is the
// orthogonalised model supermatrix of the pair less those of the two atoms
// alone (subset_hamiltonian.hpp). Differences are fitted minus reference;
// each check prints its header, the reference, "max=%12.10lf:" and the
// difference, and returns the largest absolute difference.
#pragma once

#include "models/nddo/nddo_data_record.hpp"

namespace talvero {

// The first atom at (0, 0, R), the second at the origin: the fitted
// bond-frame overlap and the fitted two-centre terms plus both atoms'
// one-centre terms (not orthogonalised) against the Gaussian overlap and
// supermatrix. Prints "r=", "No=%d,%d Nv=%d,%d", "S:" with the reference
// overlap, "max=" and its difference, "V:" with the reference supermatrix,
// "max=", "ijkl=%d,%d,%d,%d" (the place of the largest difference: column
// and row of the smaller pair, then of the larger) and the difference.
double nddo_check_pair_vs_reference(const nddo_atom_type_rec* first, const nddo_atom_type_rec* second,
                                    const nddo_onecentre_rec* one_first,
                                    const nddo_onecentre_rec* one_second, const nddo_pair_rec* pair,
                                    double R);
// One atom's one-centre terms against its Gaussian supermatrix: "No=%d
// Nv=%d", "V:", "max=", "ijkl=" and the difference.
double nddo_check_onecentre_vs_reference(const nddo_atom_type_rec* atom, const nddo_onecentre_rec* one);
// The pair correction in the bond frame (nddo_pair_eri_orthogonalised)
// against the reference one: "r=", "V:", "max=", "ijkl=" and the
// difference.
double nddo_check_pair_orthogonalised_vs_reference(const nddo_atom_type_rec* first,
                                                   const nddo_atom_type_rec* second,
                                                   const nddo_onecentre_rec* one_first,
                                                   const nddo_onecentre_rec* one_second,
                                                   const nddo_pair_rec* pair, double R);
// The pair correction in the molecular frame (nddo_pair_eri_molecular) of
// the atoms at coords (first, then second; 6 doubles) against the
// reference one: "r:" with the coordinates, "V:", "max=" and the
// difference.
double nddo_check_pair_molecular_vs_reference(const nddo_atom_type_rec* first,
                                              const nddo_atom_type_rec* second,
                                              const nddo_onecentre_rec* one_first,
                                              const nddo_onecentre_rec* one_second,
                                              const nddo_pair_rec* pair, const double* coords);

} // namespace talvero
