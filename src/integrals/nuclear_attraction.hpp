// Nuclear-attraction matrices of the molecule's nuclei over the orbital
// basis, the primitive kernel of the potential of point charges and
// Gaussian charge distributions on pair Hermite expansions, and the
// nuclear-attraction part of the magnetic-field derivative of the
// one-electron Hamiltonian.
#pragma once

namespace talvero {

struct basis_rec;
struct molecule_rec;
struct prim_pair_rec;

// For every pair and every centre c (position 3c, exponent zeta[c], 0 for a
// point charge, weight w[c]): adds w[c] times the Hermite table of
// -1/|r - R_c| (point) or -erf(sqrt(zeta) |r - R_c|)/|r - R_c| (normalised
// Gaussian charge of exponent zeta), scaled by the pair's K, to block c
// (ncomp(Lsum) doubles at offset c ncomp(Lsum)) of the pair's second
// buffer. zero != 0 clears the pair's ncentre blocks first.
void int1e_potential_kernel(prim_pair_rec* pairs, const double* positions,
                            const double* exponents, const double* weights, int npairs,
                            int ncentre, int zero);

// out (packed symmetric, master) += sum over nuclei A of
// Z_A <m| -1/|r - R_A| |n>, the nuclear exponent of A giving a Gaussian
// nucleus when nonzero. Collective; workers' out is not touched.
void int1e_nuclear_attraction(double* out, const basis_rec* basis, const molecule_rec* mol,
                              double threshold);

// Relativistic form over the large (V_L) and small-component (W)
// coefficients, W_1 = <grad m| V |grad n>, W_2 ... W_4 the z, x, y
// components of <grad m| x V |grad n>. mode 1 adds V_L + W_1/4 to one packed
// matrix; 2 overwrites V_L, W_1/4; 5 overwrites V_L, W_1/4 ... W_4/4, the
// last three packed antisymmetric (storage code 2). Another mode stops the
// run at the first atom pair with primitive pairs. Collective.
void int1e_nuclear_attraction_rel(double* out, const basis_rec* basis, const molecule_rec* mol,
                                  int mode, double threshold);

// out (three packed antisymmetric matrices, storage code 2) += the nuclear
// part of the magnetic-field derivative of the core Hamiltonian with London
// orbitals: (B_i)_mn = 1/2 <m| [(R_n - R_m) x r]_i V |n>, r about the
// coordinate origin, V as for int1e_nuclear_attraction. Collective.
void int1e_nuclear_angular(double* out, const basis_rec* basis, const molecule_rec* mol,
                           double threshold);

} // namespace talvero
