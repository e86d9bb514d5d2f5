// Local-fit Kohn-Sham SCF (theory words LEDFT and LE1DFT): every
// two-electron and exchange-correlation quantity passes through the pair
// fit C^P_mn of the local-exchange SCF (local_exchange_blocks.hpp). Per spin
// the fitted density is d_s = C.D_s, the Coulomb matrix C^T (V d) with
// d = d_a + d_b, and the exchange-correlation energy E_xc[d_a, d_b] comes
// from the grid with its potential v_s = dE_xc/dd_s mapped back as
// C^T v_s. There is no exact exchange. LEDFT also fits the nuclear
// attraction: the core Hamiltonian is T + C^T vmq, vmq the nuclear
// attraction of the fit functions; LE1DFT keeps the exact one.
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "scf/scf_data.hpp"
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

// Settings of one run, the same on every process.
struct lri_le_dft_settings {
  scf_data_rec scf{};
  functional_rec functional{};
  int grid_adapt = 0;  // nonzero: the grid is rebuilt from the first fitted density
  int fit_nuclear = 0; // 1: LEDFT (fitted nuclear attraction), 0: LE1DFT
  const char* scfsave = "";
  int derivative = 0;  // 1: the nuclear gradient into "Gradient"
  const double* field = nullptr;  // uniform external field (3, read on the master) or none
};

// Energy parts filled each pass: [0] total, [1] one-electron, [2] Coulomb,
// [3] exchange, [4] correlation; status as the Hartree-Fock loops'.
struct lri_le_dft_energies {
  double e[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
  int status = 0;
};

// The SCF over the pair fit ("ICmnn", "Cmnn"), the fit metric (third packed
// block of "VMM"), "Grid", "atomic_d" and, for fit_nuclear, "vmq" (which
// "H" = T + C^T vmq replaces on entry). Writes the orbitals and energies,
// "Da", "Db", "D", "Fa", "Fb", "W", the fitted spin densities "da", "db"
// and their potentials "fa", "fb", and leaves in "Cmnn" (gradient or not)
// the derivative of the energy with respect to each pair-fit coefficient.
// Collective.
lri_le_dft_energies lri_le_dft_scf(const lri_le_dft_settings& s, double e_nuc);

// The first M values of the output record := V x for the first M values x
// of the input record (M fit functions), with the two-centre Coulomb
// integrals of the fit basis computed on the fly (timer "Coulomb-type
// Integrals"); the master reads and writes. Collective.
void lri_fit_coulomb_potential_direct(record_name<molecule_rec> molecule,
                                      record_name<basis_rec> fit_basis, record_name<double> output,
                                      record_name<double> input);

// Adds to the gradient record (3 natom doubles, master) the Coulomb-type
// terms of the fitted densities at fixed fit coefficients: the metric term
// of 1/2 d^T V d and, with the second fit-vector record named, the fitted
// nuclear attraction d^T vmq. Returns the time of its timer
// "Coulomb-type Gradient". Collective.
double lri_fit_coulomb_gradient(record_name<molecule_rec> molecule, record_name<basis_rec> fit_basis, record_name<double> d,
                                record_name<double> d_nuclear, record_name<double> gradient);

// One energy evaluation end to end: one-electron integrals, fit metric and
// pair fit, the SCF, the summary and energy records ("Energy", "ESCF",
// "ET", "Ev", "EJ", "Ex", "Ec", "Dipole") and the orbitals file. An SCF
// that does not converge ends the run without an energy. With derivative 1
// then the gradient into "Gradient": one-electron terms (LEDFT: kinetic
// only), the Coulomb-type terms, the pair-fit coefficient derivatives traced
// with the three-index derivative density the SCF left in "Cmnn", and the
// exchange-correlation term of the fitted densities. Collective.
void lri_le_dft_driver(const lri_le_dft_settings& s);

} // namespace talvero
