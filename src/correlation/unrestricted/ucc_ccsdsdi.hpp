// Ionised states on the coupled-cluster singles and doubles amplitudes of
// the "U_" family (method word "CCSDSDI"): each state is a vector of 1h and
// 2h1p amplitudes (layouts of the ionised-state kernels), started from an
// eigenvector of minus the occupied Fock blocks (the Koopmans vectors) and
// iterated to a Rayleigh-quotient eigenvector of the ionisation map around
// the ground-state amplitudes, with a subspace extrapolation and a diagonal
// step in every cycle.
#pragma once

#include "correlation/unrestricted/ucc_blocks.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

// Sizes of an ionised-state vector: 1h alpha, beta; 2h1p aa, bb, ab, ba.
struct ucc_ip_sizes {
  std::int64_t a = 0, b = 0, aa = 0, bb = 0, ab = 0, ba = 0;
  std::int64_t holes() const { return a + b; }
  std::int64_t total() const { return a + b + aa + bb + ab + ba; }
};
ucc_ip_sizes ucc_ip_sizes_of(const ucc_dims& d);

// z := the ionisation map of the vector y over the blocks b and the
// ground-state amplitudes t (layout of ucc_sd_at, doubles as the cluster
// doubles T2): the projection of exp(-T) (H - Eref) exp(T) onto the
// (N-1)-electron determinants X1(i) = a(i)|ref> and X2(a,i,j) =
// a+(a) a(i) a(j)|ref> (j removed first), less ucc_ip_ground_energy(b, t)
// times y, so that on converged amplitudes its eigenvalues are the
// ionisation energies E(cation) - E(CCSD). Vectors of
// ucc_ip_sizes_of(b.d).total() doubles; z is overwritten. Each call builds
// the amplitude-dependent elements (about N^4 doubles, N the spin orbitals);
// the state solver builds them once.
void ucc_ip_sigma(const ucc_blocks& b, const double* t, const double* y, double* z);

// <ref| exp(-T) (H - Eref) exp(T) |ref> of the amplitudes t (the CCSD
// correlation energy on converged ones).
double ucc_ip_ground_energy(const ucc_blocks& b, const double* t);

struct ucc_ccsdsdi_result {
  std::vector<double> energy;  // energy[k - 1]: state k, less the ground-state energy
  std::vector<double> vectors; // state k's vector at (k - 1) L
};

// Iterates the ionised states 1 .. N-1 with the amplitudes t, printing the
// log. Stops the run with a message when N - 1 exceeds the holes or a state
// does not converge.
ucc_ccsdsdi_result ucc_ccsdsdi_solve(const ucc_blocks& b, const double* t, int N);

// The handler of the word: solves CCSD (with its closing check lines),
// writes its amplitudes into the "ci_T" records (singles, and the cluster
// doubles: the pair products of the singles taken out of the coefficients
// the CCSD solver iterates), reads them back for the ionised states, frees
// the singles records and returns the CCSD energy above the reference.
double ucc_ccsdsdi(const ucc_dims& d, int N);

// Doubles of work space of the handler.
std::int64_t ucc_ccsdsdi_work_doubles(const ucc_dims& d);

} // namespace talvero
