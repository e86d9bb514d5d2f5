// Coulomb and exchange potentials on grid points from the three-index
// potential integrals A_mn(g) = integral of m(r) n(r) / |r - r_g| dr over
// the orbital basis. Everything runs on the calling process (no messages);
// the caller shares the grid among processes.
#pragma once

namespace talvero {

struct basis_rec;
struct shell_set_rec;

// J[v][g] += sum_mn D_v,mn A_mn(g) for nvec packed densities D (one after
// another); J holds nvec x ng doubles, g fastest.
void int2e_pseudospectral_coulomb(double* J, const double* D, const double* points,
                                  const basis_rec* basis, int ng, int nvec, double threshold);

// K[v][m][g] += sum_n A_mn(g) X[v][n][g]; X and K hold nvec x nf x ng
// doubles, g fastest. relativistic != 0: A over the large-component
// coefficients plus a quarter of the small-component term.
void int2e_pseudospectral_exchange(double* K, const double* X, const double* points,
                                   const basis_rec* basis, int ng, int nvec, double threshold,
                                   int relativistic);

// The point integrals of the (LA, LB) block of atoms A and B at n points:
// out[B function][A function][point] (point fastest; functions shell by
// shell, then component, within the L block). Returns 0 with out untouched
// when no primitive pair survives, else 1.
int int2e_pseudospectral_lblock(double* out, const double* points, const shell_set_rec* setA,
                                const shell_set_rec* setB, const double* RA, const double* RB,
                                int n, int LA, int LB, int variant, double threshold);

} // namespace talvero
