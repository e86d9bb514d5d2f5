// Kohn-Sham SCF over four-centre integrals without density fitting: the
// occupied orbitals are improved by quasi-Newton (BFGS) steps in the
// occupied-virtual rotations with a diagonal orbital-energy preconditioner
// and a step limit, and the Fock matrix is diagonalised only on the first
// and the last pass. Coulomb (and, for hybrids, exact exchange) come from
// integrals recomputed in every pass, the exchange-correlation potential
// from the molecular grid, the nonlocal C6 potential from its point set when
// the functional has one. After the SCF the same model gives the analytic
// nuclear gradient and the analytic second derivatives with respect to the
// nuclear coordinates and a uniform field.
//
// Closed shell (restricted, Na == Nb), restricted open shell (restricted,
// Na > Nb) and unrestricted orbitals. The non-relativistic Hamiltonian
// (four = 0) builds Coulomb and exchange integral-direct; the
// scalar-relativistic one (four = 1) takes its one-electron matrices over
// the summed large- and small-component functions, Coulomb and exact
// exchange from the stored four-centre integrals of their pair densities
// (computed once) and the exchange-correlation term from the same pair
// densities on the grid. With four = 1 the nonlocal C6 term,
// range-separated exchange and the analytic derivatives are not available;
// the four-component Hamiltonians (four >= 2) stop the run. All calls are
// collective; record names matter on the master only.
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "scf/scf_data.hpp"
#include "runtime/record_name.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"

namespace talvero {

// Names of every record the driver reads, writes or uses as work space.
struct scf_second_order_records {
  record_name<molecule_rec> molecule;
  record_name<basis_rec> basis;
  record_name<ecp_atom_rec> ecp; // null: none
  record_name<grid_rec> grid;
  record_name<double> gradient;
  record_name<double> dipole{};
  record_name<double> hessian{};
  record_name<double> dipole_deriv{};
  record_name<double> polariz{};
  record_name<double> Ca;
  record_name<double> Cb;
  record_name<double> ea;
  record_name<double> eb;
  record_name<double> Da;
  record_name<double> Db;
  record_name<double> D;
  record_name<double> W;
  record_name<double> S;
  record_name<double> H;
  record_name<double> T{};
  record_name<double> Sxyz{};
  record_name<double> Fa;
  record_name<double> Fb;
  // Work records of the SCF passes.
  record_name<double> DJ{};
  record_name<double> FJ;
  record_name<double> FKa;
  record_name<double> FKb;
  record_name<double> scfG;
  record_name<double> scfX{};
  record_name<double> scfH{};
  // Exchange screening: shell-pair estimates and the unit-pair owner table.
  record_name<mixed_layout> QNN;
  record_name<int> Kll{};
  // Stored four-centre integrals of the scalar-relativistic Hamiltonian
  // (each process its own record).
  record_name<mixed_layout> eri;
  // Integration weights of the grid's main point set (also those of the
  // nonlocal C6 term).
  record_name<double> grid_W{};
  // Result records.
  record_name<double> energy{};
  record_name<double> escf{};
  record_name<double> ET{};
  record_name<double> Ev{};
  record_name<double> EJ{};
  record_name<double> Ex{};
  record_name<double> Ec{};
  record_name<double> E6{};
};

// The standard record names, with the given core-potential record (or null)
// and derivative result records.
scf_second_order_records scf_second_order_default_records(record_name<ecp_atom_rec> ecp, record_name<double> gradient,
                                                          record_name<double> hessian,
                                                          record_name<double> dipole_deriv,
                                                          record_name<double> polariz);

struct scf_second_order_settings {
  scf_data_rec scf{};
  functional_rec functional{};
  const double* field = nullptr; // 3 doubles (master), null: none
  const char* orbitals_path = nullptr; // orbital file, null or "": none
  int grid_adapt = 0;                  // rebuild the grid for the first density
};

// The SCF itself. E (6 doubles, master): total energy, Tr(D H), Coulomb
// energy, exchange energy (exact part plus functional exchange),
// correlation energy, nonlocal C6 energy. Writes the orbitals, orbital
// energies, densities "Da", "Db", "D", Fock matrices, the energy-weighted
// density "W" (-sum_s D_s F_s D_s), "Energy", "ESCF", "ET", "Ev", "EJ",
// "Ex", "Ec", "E6" (energy, molecular C6), "Dipole" (dipole and second
// moments, nuclear minus electronic) and the orbital file. The pass table
// is printed by the master; after the largest orbital-gradient element has
// fallen below convergence[0] one more pass is made with the rotated
// orbitals and its results are stored. Returns 1 when converged, 0 when
// the pass limit was reached first (" SCF not converged after %d passes"
// printed, nothing stored), the same on every process.
int scf_second_order_driver(const scf_second_order_records& r, const scf_second_order_settings& s,
                            double* E);

// Analytic nuclear gradient of the converged SCF into r.gradient (3N
// doubles, hartree/bohr): one-electron and field terms, Coulomb, exact
// exchange (hybrids), exchange-correlation and C6 terms.
void scf_second_order_gradient(const scf_second_order_records& r,
                               const scf_second_order_settings& s);

} // namespace talvero
