// Orbital-energy differences of all single excitations written as one
// record (the diagonal from which the density-fitted CI singles picks its
// start vectors), and a flat-bottomed harmonic wall on the distance of two
// points.
#pragma once

namespace talvero {

// Master only (other processes return at once). Energy records of N
// doubles, entries nc .. N-1 read. Restricted (flag != 0, one energy
// record): for closed i (outer) and open t (inner) e_t - e_i over the first
// nb active orbitals and the next na - nb, then for occupied i and virtual
// a e_a - e_i over na occupied and N - nc - na virtual orbitals.
// Unrestricted: the alpha block (na occupied) and then the beta block (nb
// occupied, energies of the beta record). Written from offset 0.
void mcscf_excitation_energy_record(const char* out_record, const char* alpha_energy_record,
                                    const char* beta_energy_record, int nc, int na, int nb, int N,
                                    int restricted);

// With d = |p - q| > d0 and k > 0: energy += k (d - d0)^2 / 2, gradient (3
// doubles, with respect to p) += k (d - d0) (p - q) / d, d0_derivative -=
// k (d - d0); returns 1. Otherwise nothing is added and 0 returned.
int mcscf_distance_wall_term(double* energy, double* gradient, double* d0_derivative,
                             const double* p, const double* q, double d0, double k);

} // namespace talvero
