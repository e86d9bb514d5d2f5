// Magnetic shielding tensors of a closed-shell SCF wave function with
// London (gauge-including) orbitals at the nuclei and at extra points of the
// input group `nmr`, split into diamagnetic and paramagnetic parts, with
// chemical shifts against per-element reference shieldings.
#pragma once

#include "scf/scf_data.hpp"
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

struct ri_fit_tensor;

// Density-functional form: the first-order Fock matrices are the magnetic
// core Hamiltonian and the Coulomb term of the fitted density, and the
// first-order density follows from orbital-energy differences alone.
// Collective.
void prop_nmr_shielding(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<basis_rec> fit_basis,
                        record_name<double> orbitals, record_name<double> energies, record_name<double> fit_coefficients,
                        const scf_data_rec& settings);

// Records of the Hartree-Fock form over stored integrals.
struct nmr_stored_records {
  const char* molecule;      // "Molecule"
  const char* basis;         // "Basis"
  const char* orbitals;      // "Ca"
  const char* energies;      // "ea"
  const char* magnetic_h;    // "Hh": magnetic core Hamiltonian
  const char* magnetic_f;    // "Fh": two-electron part from the magnetic integrals
  const char* integrals;     // stored four-centre integrals ("VNNNN")
  // The fitted tensor of a density-fitted reference: when given, the
  // exchange response is built from it instead of the stored integrals.
  ri_fit_tensor* fitted = nullptr;
};

// Hartree-Fock form: first-order Fock matrices "Hh" + "Fh" plus the exchange
// response of the first-order density, solved to self-consistency over the
// stored integrals (or the fitted tensor). nocc doubly occupied of nbf orbitals; threshold the
// integral cut-off. Collective. totals (or null) receives on the master the
// total tensors of the centres in atomic units (9 per centre, element (i, j)
// at i + 3j; times 10^6 / c^2 for ppm).
void prop_nmr_shielding_stored(const nmr_stored_records& r, int nbf, int nocc, double threshold,
                               double* totals = nullptr);

// Master: reads the group `nmr` as the shielding step will and stops the
// run on a fault in it; stores nothing.
void prop_check_nmr_input();

// What the shieldings of a reference they are not formed for (an open shell,
// a Hamiltonian other than four=0) stop with, whatever the theory.
inline constexpr const char* prop_nmr_reference_refusal =
    "NMR shieldings of an open-shell or relativistic reference: the shieldings are those of"
    " closed-shell Hartree-Fock and DFT with four=0";

// Master: prints one tensor set (9 doubles per centre, element (i, j) at
// i + 3j, atomic units) in ppm (times 10^6 / c^2) with isotropic and
// principal values; iso receives the npts isotropic values.
void prop_print_shielding_tensors(const double* tensors, double* iso, const int* z, int nat,
                                  int npts, double c);

// The same followed by one shift line per atom: reference[Z] - isotropic
// (reference: 100 doubles by atomic number; Z outside 1 ... 99 has none).
void prop_print_shielding_shifts(const double* tensors, double* iso, const double* reference,
                                 const int* z, int nat, int npts, double c);

} // namespace talvero
