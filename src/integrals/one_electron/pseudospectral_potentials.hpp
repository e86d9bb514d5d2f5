// Coulomb and exchange potentials on grid points from the three-index
// potential integrals A_mn(g) = integral of m(r) n(r) / |r - r_g| dr over
// the orbital basis. Everything runs on the calling process (no messages);
// the caller shares the grid among processes.
#pragma once

#include <cstdint>
#include <vector>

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

// The point integrals of the block couples of the exchange order kept
// between calls at the same points, basis and threshold: values is the
// caller's memory of capacity doubles (int2e_pseudospectral_store_doubles
// holds them all); the blocks that fit, in the exchange order, are filled by
// the first call (filled = true), later calls only contract them and
// compute the rest afresh.
struct ps_point_store {
  double* values = nullptr;
  std::int64_t capacity = 0;
  std::vector<char> present; // per kept block couple: 0 when no pair survived
  bool filled = false;
};

// Doubles of a store of all blocks for ng points; largest (when not null)
// receives the doubles of the largest block (the temporary of a block
// computed afresh).
std::int64_t int2e_pseudospectral_store_doubles(const basis_rec* basis, int ng,
                                                std::int64_t* largest = nullptr);

// One pass over the point integrals for both potentials:
// J[v][g] += sum_mn D_v,mn A_mn(g) (nj packed densities) and
// K[v][m][g] += sum_n A_mn(g) X[v][n][g] (nk vectors, layouts as above).
// store null (or without values): each block is computed into a temporary.
void int2e_pseudospectral_coulomb_exchange(double* J, const double* D, int nj, double* K,
                                           const double* X, int nk, const double* points,
                                           const basis_rec* basis, int ng, double threshold,
                                           ps_point_store* store);

// The point integrals of the (LA, LB) block of atoms A and B at n points:
// out[B function][A function][point] (point fastest; functions shell by
// shell, then component, within the L block). Returns 0 with out untouched
// when no primitive pair survives, else 1.
int int2e_pseudospectral_lblock(double* out, const double* points, const shell_set_rec* setA,
                                const shell_set_rec* setB, const double* RA, const double* RB,
                                int n, int LA, int LB, int variant, double threshold);

// The point integrals of all functions of atoms A and B at n points:
// out[B function][A function][point], zeros where no pair survives. For one
// atom the blocks with LA < LB are copied from their mirrored position.
void int2e_pseudospectral_atom_pair_block(double* out, const double* points,
                                          const shell_set_rec* setA, const shell_set_rec* setB,
                                          const double* RA, const double* RB, double threshold,
                                          int n, int variant);

// out[k] (packed, k = 0 ... n-1, written over on the master) = A(r_k) over
// the orbital basis. Collective: atom rows dealt over the processes and
// summed onto the master; the points must be valid on every process. Timer
// "One-Electron Integrals".
void int1e_point_potential_matrices(double* out, const basis_rec* basis, const double* points,
                                    int n, double threshold);

// out[P][k] (nfunc x n, added to) = integral of P(r) / |r - r_k| dr for every
// function P of the basis. Called by every process (the start of its timer
// "Coulomb-type Integrals" is collective); only the master computes and
// writes out (the others may pass null).
void int2e_fit_point_potentials(const basis_rec* basis, double* out, const double* points, int n);

// out[m][g] += sum_v A[v][m][g] x[v][g] (out nf x ng).
void int2e_pseudospectral_contract_fv(double* out, const double* x, const double* A, int ng,
                                      int nf, int nvec);
// out[v][g] += sum_m A[v][m][g] x[m][g] (out nvec x ng).
void int2e_pseudospectral_contract_vf(double* out, const double* x, const double* A, int ng,
                                      int nf, int nvec);

} // namespace talvero
