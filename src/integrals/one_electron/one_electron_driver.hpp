// One-electron stage: overlap, kinetic and core-Hamiltonian matrices, the
// moment and magnetic-derivative matrices and the nuclear repulsion of the
// current geometry, written to named records.
#pragma once
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

struct basis_rec;
struct molecule_rec;

// Collective: every process calls with the same arguments. Record names may
// be null (that output is skipped). Writes, on the master, the packed S, T
// and H (T + nuclear attraction + ECP or kinetic-energy corrections - F.r
// when a field is set), the nine packed moment matrices about the origin
// (X, Y, Z, XX, YY, ZZ, XY, XZ, YZ), the magnetic overlap and Hamiltonian
// matrices (three antisymmetric each) and the first-function tables of atoms
// and shells. enuc (master) receives the nuclear repulsion plus the energy of
// the nuclei in the field; nuclear_moments (9 doubles) is the caller's work.
// threshold: primitive-pair cut handed to every builder; relativistic != 0
// selects the relativistic builders and drops ECP and magnetic matrices.
void int1e_stv_driver(record_name<molecule_rec> molecule, record_name<ecp_atom_rec> ecp, record_name<basis_rec> basis,
                      record_name<double> overlap, record_name<double> core, record_name<double> kinetic,
                      double threshold, record_name<double> moments, record_name<double> mag_overlap,
                      record_name<double> mag_core, record_name<int> atom_table, record_name<int> shell_table,
                      double* enuc, const double* field, double* nuclear_moments,
                      int relativistic);

// Stage of the open-shell singlet DFT model. Collective. Writes S, H (T +
// nuclear attraction + kinetic-energy corrections or ECP) and the LDL^T
// factor of the fit basis's Coulomb metric (m(m+1)/2 doubles, m the fit
// function count) under metric_factor; enuc (may be null) receives the
// nuclear repulsion on the master.
void int1e_stv_fit_driver(record_name<molecule_rec> molecule, record_name<ecp_atom_rec> ecp, record_name<basis_rec> basis,
                          record_name<basis_rec> fit_basis, record_name<double> overlap, record_name<double> core,
                          double threshold, record_name<double> metric_factor, double* enuc);

// Stage of the small-system CI and MP2 path on one process (stops the run
// under several): S, T, H = T + nuclear attraction (U doubles each) and all
// two-electron integrals into the caller's arrays (none when eri is null),
// the nuclear repulsion into enuc.
void int1e_stv_incore(molecule_rec* mol, basis_rec* basis, double* enuc, double* S, double* T,
                      double* H, double* eri);

} // namespace talvero
