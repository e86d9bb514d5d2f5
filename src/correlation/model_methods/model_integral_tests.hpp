// The model-integral approximation tests (theory word "RN_S12"): the exact
// integrals of the model records are taken to the symmetrically
// orthogonalised basis (functions combined by S^(-1/2)), a series of
// models that drop or approximate integrals over several atoms is built,
// and the in-core SCF runs with each; every run prints its energy and
// orbital energies with their changes against the exact orthogonalised
// reference. Some variants add first-order Coulomb (EJ) and
// Coulomb-minus-exchange (EJK) corrections of the atomic guess density.
//
// Packed matrices hold element (p, q), p >= q, at p(p+1)/2 + q; packed-
// packed integral arrays hold (pq|rs) at max(P,Q)(max(P,Q)+1)/2 + min(P,Q)
// with P, Q the pair indices. Full arrays are row-major, V[p][q][r][s] =
// (pq|rs). offsets: the first function of each atom and, last, n.
#pragma once

#include "runtime/record_name.hpp"

#include <span>

namespace talvero {

struct mcm_model_integral_tests_args {
  record_name<double> S, H, V;        // "ci_Snn", "ci_Hnn", "ci_Vnnnn" (full)
  record_name<double> kinetic;        // packed kinetic energy ("T")
  record_name<double> attraction;     // packed per-atom nuclear attraction ("Vq")
  record_name<double> density;        // packed atomic density guess ("D0")
  record_name<int> offsets;           // "nr_b"
  record_name<double> orbitals;       // "Ca", the starting orbitals
  double enuc = 0.0;
  int natoms = 0, n = 0, nocc = 0;
};

// One process. Runs and prints the whole series; *energy receives the last
// model energy.
void mcm_model_integral_tests(const mcm_model_integral_tests_args& a, double* energy);

// Packed one-electron attraction and packed-packed integrals of the
// neglect model of type t (0 .. 4) from the orthogonalised per-atom
// attractions VA' (natoms full matrices back to back) and V'.
void mcm_neglect_model(double* h, double* vpp, const double* VAp, const double* Vp,
                       std::span<const int> offsets, int natoms, int t);
// Pairwise-orthogonalised model from the per-atom attractions VA, V and S
// in the basis functions.
void mcm_pair_orthogonal_model(double* h, double* vpp, const double* VA, const double* V,
                               const double* S, std::span<const int> offsets, int natoms);
// One-centre models typ -2 .. 2 from V, Vh (the first pair in basis
// functions, the second orthogonalised) and V'.
void mcm_onecentre_model(double* vpp, const double* V, const double* Vh, const double* Vp,
                         std::span<const int> offsets, int natoms, int typ);
// Clears the blocks between functions of two different atoms.
void mcm_zero_interatomic_one_electron(double* h, std::span<const int> offsets, int natoms);
// Clears every integral except those of the classes (AA|BB), A = B included.
void mcm_zero_multicentre_two_electron(double* vpp, std::span<const int> offsets, int natoms);
// Prints " l k j i max" (atoms from 0) with the largest absolute integral of
// every atom block (ij|kl), i >= j and k >= l, of a packed-packed array.
void mcm_print_block_maxima(const double* vpp, std::span<const int> offsets, int natoms);

} // namespace talvero
