// Post-SCF property report: the energy summary, the dipole and the analyses
// that the print option list asks for (prop_report_scf_properties, declared
// with the other property entries in property_jobs.hpp), and the Fock
// matrix rebuilt from orbitals and their energies.
#pragma once

namespace talvero {

// out_rec = S X diag(e) X^T S (packed n x n) from the packed overlap, the
// n x n orbital block and the n orbital energies. Collective; the master
// reads and writes the records.
void prop_fock_from_orbitals(const char* out_rec, const char* overlap_rec, const char* orbital_rec,
                             const char* energy_rec, int n);

} // namespace talvero
