// Operator matrices of a uniform magnetic field over London orbitals for the
// response codes: the angular-momentum (magnetic dipole) matrices and the
// first-order Fock-type matrices of the field.
#pragma once
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

// Collective. Writes on the master the three angular-momentum matrices to
// dipole_out and the first-order Fock-type matrices (derivative-type
// one-electron term, nuclear attraction angular term and the Coulomb term of
// the fitted density of each spin) to fock_out and, when named,
// beta_fock_out; each set three packed antisymmetric matrices (code 2).
// threshold: the integral cut-off; alpha_fit / beta_fit: the fit
// coefficients of the densities (beta read only with a beta output).
void scf_magnetic_operators(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<basis_rec> fit_basis,
                            record_name<double> dipole_out, record_name<double> fock_out,
                            record_name<double> beta_fock_out, double threshold, record_name<double> alpha_fit,
                            record_name<double> beta_fit);

} // namespace talvero
