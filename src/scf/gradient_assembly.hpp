// Assembly of analytic nuclear gradients of SCF energies from the densities
// the SCF left in named records: nuclear repulsion, the one-electron terms
// (overlap traced with the energy-weighted density, kinetic energy, nuclear
// attraction), the homogeneous-field term and, for Hartree-Fock, the
// four-centre two-electron term. The gradient is 3N doubles, atom-major
// (x, y, z of atom 1, then atom 2 ...), hartree/bohr; it lives on the
// master, which reads and writes every record. All calls are collective.
//
// The energy-weighted density record holds -sum_s D_s F_s D_s (the sign the
// SCF writes), so that its trace with the overlap derivative is the overlap
// term itself.
#pragma once

namespace talvero {

// Writes to `out` the nuclear repulsion (with_repulsion != 0, else zero),
// overlap (traced with W), kinetic, nuclear-attraction (with_attraction !=
// 0) and field terms. field: 3 doubles, read on the master only; a zero
// field adds nothing. ecp: the effective-core-potential record or null; its
// gradient terms and the relativistic integral family (relativistic != 0)
// are not part of this version and stop the run with a message. Timer
// "One-Electron Gradient".
void scf_grad_one_electron(const char* molecule, const char* basis, const char* ecp,
                           const char* D, const char* W, const char* out, double cut,
                           const double* field, int with_repulsion, int with_attraction,
                           int relativistic);

// The full Hartree-Fock gradient into `out`: one-electron terms with P =
// 2 Da (closed != 0) or Da + Db, then the two-electron term from the
// shell-pair estimates "QNN" (timer "Two-Electron Gradient"). The CI
// singles names (DaN ... DbT, state > 0) belong to a later version: a
// nonzero state stops the run with a message.
void scf_grad_hf(const char* molecule, const char* basis, const char* ecp, const char* Da,
                 const char* Db, const char* W, double cut, const char* DaN, const char* DbN,
                 const char* WaCIS, const char* WbCIS, const char* DaT, const char* DbT,
                 const char* out, const double* field, int state, int closed);

} // namespace talvero
