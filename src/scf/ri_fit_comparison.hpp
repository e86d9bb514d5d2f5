// Fit-quality comparison of the dense model tests: closed-shell SCF
// energies of four approximations to the four-index integrals (full
// Coulomb-metric fit, atom-quartet local fit, and the robust and plain
// forms of the atom-pair local fit that conserves the charge of every
// product), and the two local fits themselves.
//
// Layouts: pair index of (i, j), i >= j, i(i+1)/2 + j, n_p = N(N+1)/2;
// three-index arrays n_p x M with the pair index fastest ((ij|P) at
// P n_p + pair); four-index matrices packed over pairs (n_p(n_p+1)/2);
// metric packed M x M; offset lists natoms + 1 ints (first fit or orbital
// function of every atom, then the total).
#pragma once

namespace talvero {

// Pair-local fit coefficients (same layout as R): for every atom pair
// (A, B), B <= A, the products of the functions of B with those of A are
// fitted with the fit functions of B and A only, in the Coulomb metric, and
// (k > 0) corrected so that the first k moments are kept: with the product
// moments s (4 packed N x N: overlap, x, y, z) and the fit moments m (M x 4,
// fit index fastest), sum_P C_mn,P m_P,c = s_mn,c for c < k. With k = 0 the
// plain local fit C = I V_loc^-1.
struct ri_pair_local_fit_args {
  double *C = nullptr;                     // out
  const double *R = nullptr;               // integrals
  const double *V = nullptr;               // metric, packed
  const double *product_moments = nullptr; // 4 n_p
  const double *fit_moments = nullptr;     // 4 M
  const int *fit_first = nullptr;          // natoms + 1
  const int *orbital_first = nullptr;      // natoms + 1
  int natoms = 0, M = 0, N = 0, k = 0;
};
void ri_pair_local_fit(const ri_pair_local_fit_args &a);

// E (packed over pairs) from atom-quartet local fits: for each atom quartet
// the fit functions of its distinct atoms (order L, K, J, I) and
// (mn|kl) = (V_loc^-1/2 R_mn)^T (V_loc^-1/2 R_kl).
void ri_test_local_quartet_fit(double *E, const double *R, const double *V, const int *fit_first,
                               const int *orbital_first, int natoms, int M, int N);

struct ri_fit_comparison_args {
  const char *orbitals = nullptr;      // N x N starting orbitals
  const char *overlap = nullptr;       // packed
  const char *hamiltonian = nullptr;   // packed core Hamiltonian
  const char *dipole = nullptr;        // packed x, y, z dipole matrices (first three)
  const char *three_index = nullptr;   // R, n_p x M; left holding the pair-local coefficients
  const char *metric = nullptr;        // block 0 the packed inverse metric, block 2 the metric
  const char *fit_moments = nullptr;   // 4 M
  const char *fit_first = nullptr;     // offset list of the fit functions
  const char *orbital_first = nullptr; // offset list of the orbital functions
  int natoms = 0, M = 0, N = 0, nocc = 0;
};

// One process. Prints "RI:", "4C:", "LE2:", "LE1:", each followed by the
// in-core SCF over its four-index matrix (starting from the orbitals the
// previous one left) and "eo:" with the occupied orbital energies.
void ri_test_four_index_variants(const ri_fit_comparison_args &a);

// Master: what the comparison reads beyond the RI reference's records:
// the new record `blocks` with the packed inverse metric of `inverse_metric`
// (block 0), zeros (block 1) and the metric (block 2), and the integral and
// x, y, z moments of every fit function in the fit-moment record.
void ri_fit_comparison_records(const char *molecule, const char *fit_basis,
                               const char *inverse_metric, const char *blocks,
                               const char *fit_moments);

} // namespace talvero
