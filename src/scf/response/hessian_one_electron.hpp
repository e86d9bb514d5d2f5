// Density-fixed one-electron parts of the SCF second derivatives and the
// first-derivative one-electron matrices of the response equations.
//
// The perturbations are the 3N nuclear coordinates (atom-major, x, y, z)
// followed by the three components of a uniform electric field. The
// second-derivative record is the packed lower triangle of the
// (3N + 3) x (3N + 3) matrix, element (p, q), p >= q, at p(p+1)/2 + q; its
// first 3N(3N+1)/2 doubles are the packed nuclear Hessian. The field
// perturbation adds -r to the one-electron operator, so the rows 3N + k
// hold the dipole derivatives d mu_k / dR (electronic and nuclear parts)
// and the field-field block is the negative polarisability.
#pragma once
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

struct ecp_atom_rec;

// Collective. Writes the whole second-derivative record `out`: nuclear
// repulsion, the overlap second derivatives traced with W (-sum_s D_s F_s
// D_s), the kinetic and nuclear-attraction second derivatives traced with
// the total density D, the dipole-derivative rows of D and a zero
// field-field block. ecp: the core-potential record (effective core
// potentials or kinetic-energy corrections) or null. relativistic != 0
// selects the scalar-relativistic (summed) families. Timer "One-Electron 2nd
// Derivatives".
void scf_hess_one_electron(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<ecp_atom_rec> ecp,
                           record_name<double> D, record_name<double> W, record_name<double> out, double cut,
                           int relativistic);

// Collective. sx (if not null): the 3N packed overlap-derivative matrices
// dS/dR, followed by three zero matrices when with_field != 0. hx (if not
// null): the 3N packed derivative matrices of the one-electron Hamiltonian
// (kinetic plus nuclear attraction), followed by the negated dipole
// matrices x, y, z when with_field != 0, with the core-potential terms and,
// for relativistic != 0, the scalar-relativistic families. Timers
// "One-Electron 1st Derivatives" and "ECP 1st Derivatives".
void scf_deriv1_one_electron(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<ecp_atom_rec> ecp,
                             record_name<double> sx, record_name<double> hx, int relativistic, double cut,
                             int with_field);

// Collective: 0 without a core-potential record (ecp null or absent), else
// the kind of the first atom's entry (negative: model potentials, positive:
// effective core potentials), read on the master and broadcast.
int scf_core_potential_mode(const char* ecp, int natom);

// Collective: the ECP records on every process when the mode is positive,
// else null; taken from the memory stack.
ecp_atom_rec* scf_load_core_potentials(const char* ecp, int natom);
// Collective: the records on every process whatever their kind (effective
// core potentials or kinetic-energy corrections); taken from the memory stack.
ecp_atom_rec* scf_load_potential_records(const char* ecp, int natom);

} // namespace talvero
