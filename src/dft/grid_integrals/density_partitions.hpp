// Atomic charges and spin populations from a partition of the density by
// the atoms' shares of a fitted reference density: at a point the share of
// atom A is rho_A / rho, rho the reference density over the fit basis and
// rho_A the part of it carried by A's fit functions. Each atom's share of
// the fitted alpha and beta densities is integrated over that atom's own
// radial shells of the molecular grid (point set 0, plain quadrature
// weights), and the report prints Z_A - N_A and N_A(alpha) - N_A(beta).
#pragma once

namespace talvero {

// Reads (master) the reference coefficients from partition, and sets
// density sets of alpha and beta coefficients (set after set) from alpha and
// beta; loads "Molecule", "Grid" and "Basis2". The master prints the table:
// set 0's charges and spins, each further set's added to set 0's, and a
// "  total" line with every set's own electron count and spin. Collective.
void grid_density_partitions(const char* partition, const char* alpha, const char* beta,
                             int sets);

} // namespace talvero
