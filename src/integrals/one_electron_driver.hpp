// One-electron integral driver: overlap, kinetic and core-Hamiltonian
// matrices, multipole moments and the nuclear repulsion.
#pragma once

namespace talvero {

// Record names (null for none). Writes the packed S, T and H (with field and
// ECP terms), the nine packed moment matrices and, when named, the magnetic
// one-electron matrices; returns the nuclear repulsion in *enuc and the nine
// nuclear moments. cutij: the two integral thresholds.
void int1e_stv_driver(const char* molecule, const char* ecp, const char* basis,
                      const char* overlap, const char* core, const char* kinetic,
                      const double* cutij, const char* moments, const char* mag_overlap,
                      const char* mag_core, const char* nr_b, const char* nn_b, double* enuc,
                      const double* field, double* nuclear_moments, int four);

} // namespace talvero
