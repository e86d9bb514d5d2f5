// Nonlocal C6 correlation of an orbital-basis density: the energy
// E6 = 1/2 sum_i sum_j e(Q_i, Q_j, R_i, R_j) over the points of a grid
// point set (the main one unless the records say otherwise), its potential matrix, its linear response to perturbed
// densities and its nuclear gradient, the molecular C6 coefficient report
// and the coefficient scan over the VV constant.
//
// The total density is 2 Da for a closed shell, Da + Db otherwise (packed
// lower triangles). The points are those of the grid record in grid-walk
// order; their weights come from the named weight record or, without a
// name, from the orbital-basis partition (grid_build_points), which is the
// partition the gradient differentiates. Every operation is collective;
// only the master reads and writes records and prints.
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

// The stop of the nonlocal C6 term with the scalar-relativistic Hamiltonian,
// whose orbital-basis density leaves out the small components.
inline constexpr const char* scf_c6_scalar_relativistic_stop =
    "nonlocal correlation with the scalar-relativistic Hamiltonian (four=1): the nonlocal"
    " term is evaluated over the orbital basis without the small components; four=0 takes it,"
    " or choose a functional without nonlocal correlation";

// Record names and settings shared by the C6 operations.
struct scf_c6_records {
  const char* molecule = nullptr;
  const char* basis = nullptr;
  const char* grid = nullptr;
  const char* weights = nullptr;  // null: partition weights formed here
  // The partition weights already formed (every process, the grid's point
  // count); used in place of both when given.
  const double* weight_values = nullptr;
  const char* density_a = nullptr;
  const char* density_b = nullptr;
  int closed = 1;
  // Point set flag of the grid: nonzero the main point set, 0 the second
  // (coarser) one, with its own point count, basis cut-off and weights.
  int set = 1;
};

// Adds the C6 potential matrix to the Fock records fock_a and, unless
// closed, fock_b; *e6 = E6 and, with c6 given, *c6 = the molecular C6
// coefficient (negative), on the master. Timer "C6 Potential".
void scf_c6_potential(const char* fock_a, const char* fock_b, const scf_c6_records& r,
                      const functional_rec& f, double* e6, double* c6);
// The molecular C6 coefficient (negative) of the density alone, on every
// process.
double scf_c6_coefficient(const scf_c6_records& r, const functional_rec& f);
// The same into "Fa_tmp" and "Fb_tmp", without the coefficient.
void scf_c6_potential_tmp(const scf_c6_records& r, const functional_rec& f, double* e6);
// Adds to matrix k (k < K) of the response records the first-order change
// of the C6 potential for the perturbed total density of matrix k of
// perturbed_a (+ perturbed_b; closed: 2 perturbed_a); a null response_b is
// not written. Timer "C6 Response".
void scf_c6_response(const char* response_a, const char* response_b, const char* perturbed_a,
                     const char* perturbed_b, const scf_c6_records& r, const functional_rec& f,
                     int K);
// Adds dE6/dR (3 per atom) to the gradient record: the pair kernel, the
// density at the points (basis functions and points moving with the atoms)
// and the partition weights. Timer "C6           Gradient".
void scf_c6_gradient(const char* gradient, const scf_c6_records& r, const functional_rec& f);
// Adds to matrix k (k < 3N, coordinate 3A + c) of the derivative records
// the derivative of the C6 potential matrix with respect to nuclear
// coordinate k at the fixed density (the points and partition weights
// moving with the atoms); a null target_b is not written. Timer
// "C6           1st Derivatives".
void scf_c6_first_derivatives(const char* target_a, const char* target_b, const scf_c6_records& r,
                              const functional_rec& f);
// Adds the nuclear second derivatives of E6 at the fixed density (packed
// lower triangle over the 3N coordinates, the first 3N(3N+1)/2 doubles of
// the record), always over the main point set. Timer
// "C6           2nd Derivatives".
void scf_c6_second_derivatives(const char* hessian, const scf_c6_records& r,
                               const functional_rec& f);

// Prints the electron count on the C6 grid and the C6 coefficient and its
// square root D6 of the total density record for the two fixed model
// functionals "LPBEVV2A" and "LPBEVV2AC", with the frequency spectrum of
// the two-quantity form. Timer "d".
void scf_c6_report(record_name<double> density, record_name<molecule_rec> molecule, record_name<basis_rec> basis,
                   record_name<grid_rec> grid, record_name<double> weights);
// results[k] = -(sum over points of w q_k)^2 (k < K) on the master, q_k the
// single-quantity C6 point weight with the VV constant C = sets[k step].
void scf_c6_coefficient_scan(const scf_c6_records& r, double* results, const double* sets,
                             int step, int K);

} // namespace talvero
