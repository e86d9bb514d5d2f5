// Integral stage drivers of the job dispatchers: each loads "Molecule" and
// its basis records, runs the kernels on every process and writes the
// results on the master into the records the caller names, with the stage's
// timer reset at the start and reported at the end. All are collective.
//
// Dirac-Coulomb stages (Hamiltonian code `four` of 2 or more) work in the
// two-spinor basis (complex packed Hermitian matrices of order 2n, 2n functions
// for n scalar ones).
#pragma once
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

// Prints "\n S,T,V Integrals:"; writes the two-spinor metric, the kinetic
// operator and the core Hamiltonian (kinetic plus nuclear potential) and
// returns the nuclear repulsion through enuc (master). Timer "One-Electron
// Integrals".
void gint_stage_stv_spinor(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<double> overlap,
                           record_name<double> hamiltonian, record_name<double> kinetic, double* enuc,
                           double threshold);
// Writes (replacing) the gradient of E_nuc + Re tr(W S) + Re tr(D (T + V))
// for the stored density D and energy-weighted density W. Timer
// "One-Electron Gradient".
void gint_stage_stv_spinor_grad(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<double> density,
                                record_name<double> weighted_density, record_name<double> gradient,
                                double threshold);
// Stored four-index spinor integrals (timers "integral estimates" and
// "Two-Electron Integrals"): shell-pair estimates (written to estimates on
// the master), (atom, L) group pairs dealt by gint_screen_pairs, then
// int2e_eri_dirac into every process's record `integrals`; the master
// prints the count lines and the sparsity M(M+1)/2 / total, M = n(2n+1).
void gint_stage_eri_spinor(const char* molecule, const char* basis, const char* estimates,
                           const char* integrals, double threshold);
// Adds the two-electron gradient of the density record `integrals` (the
// spinor integral record with its values replaced) to the 3N gradient
// record; timer "Two-Electron Gradient".
void gint_stage_eri_spinor_grad(const char* molecule, const char* basis, const char* integrals,
                                const char* gradient, double threshold);
// Stored three-index spinor integrals (timers "integral estimates" and
// "Coulomb-type Integrals"): estimates (to `estimates`), atoms dealt with
// their partner lists by int2e_sparsity_lists (written to owners and
// partners when owners is named), the fit basis's first-function table to
// fit_table (when named, every process), then int2e_coulomb3c_dirac into
// the index and value records; count lines with sparsity nfit (2n)^2 /
// total.
void gint_stage_coulomb3c_spinor(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<basis_rec> fit_basis,
                                 record_name<double> estimates, record_name<double> owners, record_name<double> partners,
                                 double threshold, record_name<double> fit_table, record_name<double> index,
                                 record_name<double> values);

// Overlaps with a second basis (timer "One-Electron Integrals", reset only):
// the dense nA x nB cross overlap (column-major, rows the functions of
// basis_a) into cross and the packed overlap of basis_b into overlap_b.
// With the relativistic flag both are the metric-type overlaps
// S_LL + 1/2 T_SS of the large and small contractions.
void gint_stage_projection_overlap(record_name<molecule_rec> molecule, record_name<basis_rec> basis_a,
                                   record_name<basis_rec> basis_b, record_name<double> cross, record_name<double> overlap_b,
                                   int relativistic, double threshold);

// Prints "\n Vqmh Integrals:"; writes the 3N antisymmetric (storage code
// 2) matrices of <grad m| V_a x |grad n> into vqm and the 9N moment-field
// tensors into vqmh, one set per atom with unit charges at the nuclei
// (finite nuclei by their exponents).
void gint_stage_vqmh(const char* molecule, const char* basis, const char* vqm, const char* vqmh,
                     double threshold);

// Prints "\n Vq Integrals:"; writes N packed matrices, matrix a the
// potential of atom a's nuclear charge. The relativistic flag stops the run
// with a message; per-atom ECP terms (ecp named) are not part of this
// version.
void gint_stage_vq(const char* molecule, const char* basis, const char* ecp, const char* out,
                   int relativistic, double threshold);

// Adds the two-electron gradient of the stored density record (the
// integral record after its values were replaced) to the gradient record
// (3N doubles); timer "Two-Electron Gradient". The driver follows the
// relativistic flag, the layout code (the "v_alg" routine) and the basis
// contraction type as the value drivers that wrote the record.
void gint_stage_eri_grad(const char* molecule, const char* basis, const char* record,
                         const char* gradient, int relativistic, int layout, double threshold);

} // namespace talvero
