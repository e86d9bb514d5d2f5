// Nuclear-attraction matrices of the molecule's nuclei over the orbital
// basis, the primitive kernels of the potential of point charges and
// Gaussian charge distributions (and of its centre derivatives) on pair
// Hermite expansions, the nuclear-attraction part of the magnetic-field
// derivative of the one-electron Hamiltonian, the matrices of external point
// charges, the per-centre potential matrices with their two magnetic
// operator forms, and the centre-derivative matrices of each atom's
// potential.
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

// Like int1e_potential_kernel for one centre: clears each pair's
// (L+1)(L+2)/2 blocks of ncomp(Lsum) doubles, then block q (Cartesian triple
// q of order L in the order of gint_cart_tables) receives weight times the
// Hermite table of the potential differentiated L times with respect to the
// centre's coordinates, over the Hermite orders 0 ... Lsum - L. The pair list
// must carry Lsum = L_A + L_B + L.
void int1e_potential_deriv_kernel(double exponent, double weight, prim_pair_rec* pairs,
                                  const double* position, int npairs, int L);

// out (packed symmetric, master) += sum over the n point charges q_k at
// positions 3k of q_k <m| -1/|r - R_k| |n>. relativistic != 0: out += V_L +
// W_1/4 as int1e_nuclear_attraction_rel mode 1 forms it. Only the master's
// charges and positions are read (they are broadcast). Collective.
void int1e_point_charge_matrix(double* out, const double* charges, const double* positions,
                               const basis_rec* basis, int n, int relativistic, double threshold);

// out[k] (packed symmetric, k = 0 ... n-1, each n_f(n_f+1)/2 doubles) = the
// potential matrix of centre k alone: weights[k] <m| -1/|r - R_k| |n>, or
// the erf-attenuated form of a Gaussian charge of exponent exponents[k] > 0.
// Overwritten on the master. The arrays must be valid on every process.
// Collective. Content of record "Vq".
void int1e_potential_per_centre(double* out, const basis_rec* basis, const double* positions,
                                const double* weights, const double* exponents, int n,
                                double threshold);

// out[3k + i] (i = x, y, z) = component i of <grad m| V_k x |grad n>, V_k the
// potential of centre k with weight 1. These matrices are antisymmetric and
// are written in storage code 2 (slot of m < n holds element (m, n)).
// Overwritten on the master; only the master's positions and exponents are
// read (they are broadcast). Collective. Content of record "Vqm".
void int1e_potential_cross_per_centre(double* out, const basis_rec* basis,
                                      const double* positions, const double* exponents, int n,
                                      double threshold);

// out[9k + 3i + j] (packed symmetric) = component (i, j) of the moment-field
// tensor of centre k (weight 1) over London orbitals, as gint_prim_2c_tensor
// forms it. Overwritten on the master; only the master's positions and
// exponents are read (they are broadcast). Collective. Content of record
// "Vqmh".
void int1e_potential_tensor_per_centre(double* out, const basis_rec* basis,
                                       const double* positions, const double* exponents, int n,
                                       double threshold);

// For the atoms k = first_atom ... first_atom + natoms - 1 (nuclear exponent,
// weight 1): out[(k - first_atom) (L+1)(L+2)/2 + q] (packed symmetric) +=
// component q (Cartesian order of gint_cart_tables) of the order-L
// derivative of <m| -1/|r - R_k| |n> with respect to R_k. Master adds.
// Collective.
void int1e_potential_deriv_matrices(double* out, const basis_rec* basis, const molecule_rec* mol,
                                    int first_atom, int natoms, int L, double threshold);

// out (three packed antisymmetric matrices, storage code 2) += the nuclear
// part of the magnetic-field derivative of the core Hamiltonian with London
// orbitals: (B_i)_mn = 1/2 <m| [(R_n - R_m) x r]_i V |n>, r about the
// coordinate origin, V as for int1e_nuclear_attraction. Collective.
void int1e_nuclear_angular(double* out, const basis_rec* basis, const molecule_rec* mol,
                           double threshold);

} // namespace talvero
