// One-electron potential of the atomic cores over the Gaussian atom
// functions of the NDDO model: per third atom C the attraction to its
// charge (valence plus explicit core electrons), the Coulomb and exchange
// of an explicitly kept core, and its pseudopotential (data file ecp > 0)
// or the projector onto its core functions; the packed molecular matrix of
// their sum and its gradient contraction with a density.
//
// Blocks of half-atoms A and B: n_A x n_B, A's index fastest; deriv 1 gives
// six slices d/dA x, y, z, d/dB x, y, z (d/dC is minus their sum).
#pragma once

#include "models/nddo/nddo_data_record.hpp"

namespace talvero {

// -q_C times the attraction integrals of a, b to a unit charge at C.
void nddo_gauss_attraction_block(double* out, const double* posA, const double* posB,
                                 const double* posC, const nddo_atom_type_rec* atomA,
                                 const nddo_atom_type_rec* atomB, const nddo_atom_type_rec* atomC,
                                 int setA, int setB, int deriv);
// sum over the core functions c of C of (-e_c) <a|c><c|b> (0 without core
// functions).
void nddo_gauss_core_projector_block(double* out, const double* posA, const double* posB,
                                     const double* posC, const nddo_atom_type_rec* atomA,
                                     const nddo_atom_type_rec* atomB,
                                     const nddo_atom_type_rec* atomC, int setA, int setB,
                                     int deriv);

// The model-density occupations of an atom's o functions: ne[l]/(2l+1) on
// the 2l+1 functions of shell l ((L+1)^2 doubles).
void nddo_atom_function_occupations(double* occ, const nddo_atom_type_rec* atom);

// The potential of C's spherical model density between the functions of A
// and B: sum over the o functions c of C of occ_c [(ab|cc) - x/2 (ac|bc)]
// (the exchange part only for x != 0); overwrites out.
void nddo_density_potential_block(double* out, const double* posA, const double* posB,
                                  const double* posC, const nddo_atom_type_rec* atomA,
                                  const nddo_atom_type_rec* atomB, double x,
                                  const nddo_atom_type_rec* atomC, int setA, int setB, int deriv);
// The complete potential of atom C between the functions of A and B: the
// terms of nddo_gauss_potential_matrix and the model-density potential
// with exchange fraction x; overwrites out.
void nddo_threecentre_potential_block(double* out, const double* posA, const double* posB,
                                      const double* posC, const nddo_atom_type_rec* atomA,
                                      const nddo_atom_type_rec* atomB, double x,
                                      const nddo_atom_type_rec* atomC, int setA, int setB,
                                      int deriv);

// P (packed over the o functions of all atoms, then with with_v their v
// functions; not cleared) += the model-density potential of every atom
// (x = 1) over every block pair.
void nddo_density_potential_add(double* P, const double* coords,
                                const nddo_atom_type_rec* const* atoms, int n, int with_v);

// M (packed over the o, or o and v, functions; not cleared) += the sum over
// all atoms C of their potential blocks.
void nddo_gauss_potential_matrix(double* M, const double* coords,
                                 const nddo_atom_type_rec* const* atoms, int n, int with_v);
// grad (not cleared) += d/dR of sum over all p, q of P_pq V_pq, V the matrix
// that nddo_gauss_potential_matrix adds.
void nddo_gauss_potential_matrix_grad(const double* P, double* grad, const double* coords,
                                      const nddo_atom_type_rec* const* atoms, int n, int with_v);

} // namespace talvero
