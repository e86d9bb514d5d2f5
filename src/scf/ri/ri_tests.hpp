// In-memory checks of density fitting on small systems: every diagonal
// two-electron integral against its fitted value, an SCF over four-index
// integrals built from full, atom-quartet-local and pair-local fits, the
// denominator scaling of three-index arrays used by the fitted test
// iterations, and the exponent penalty of the fit-basis optimisation.
#pragma once

namespace talvero {

struct basis_rec;

// RITEST task (one process): for every orbital pair i >= j prints
// " %2d %2d %12.8lf %12.8lf" with j, i, the exact (ij|ij) and its excess
// over the Coulomb-metric fit, (ij|ij) - w.V^-1 w with w_P = (ij|P); the
// excess is never negative and zero for a fit basis holding the product.
void ri_test_diagonal_errors();

// Record names and sizes of ri_test_four_index_variants. R: N(N+1)/2 x M
// three-index values, pair fastest ((ij|P) at P n_p + pair); metric: at
// least three packed M x M blocks, block 0 the inverse metric, block 2 the
// metric; dipole: packed x, y, z matrices; fit_moments: M x 4 (charge, x,
// y, z; fit function fastest); fit_offsets / basis_offsets: natoms + 1
// int32, the first fit / orbital function of every atom.
struct ri_test_variant_records {
  const char* orbitals;
  const char* overlap;
  const char* core;
  const char* dipole;
  const char* three_index;
  const char* metric;
  const char* fit_moments;
  const char* fit_offsets;
  const char* basis_offsets;
  int natoms, M, N, nocc;
};

// Runs the closed-shell in-core SCF (scf_small_loop) four times, the first
// from the orbitals of the record and each next one from the orbitals the
// previous one converged to (the record itself is not rewritten), with
// E = R V^-1 R^T ("RI:"), the quartet-local fit ("4C:"), the robust
// pair-local form R A^T + A R^T - A V A^T ("LE2:") and A V A^T ("LE1:"),
// A the charge-conserving pair-local coefficients; after each prints "eo:"
// and the occupied orbital energies as one row. The three-index record is
// left holding A. One process only.
void ri_test_four_index_variants(const ri_test_variant_records& r);

// Packed four-index matrix E over orbital pairs from local fits atom quartet
// by atom quartet (I >= J, I >= K >= L, L <= J when K == I): the block
// (mn|kl), m on I, n on J, k on K, l on L, is R_IJ^T V_L^-1 R_KL over the fit
// functions of the quartet's distinct atoms (taken L, K, J, I), formed as
// X^T Y with X = V_L^-1/2 R_IJ, Y = V_L^-1/2 R_KL. R and V as in
// ri_test_variant_records (V the packed metric); N and M are the last
// entries of the offset lists.
void ri_test_local_quartet_fit(double* E, const double* R, const double* V, const int* fit_off,
                               const int* bas_off, int natoms);

// X[i][j][k] = Y[i][j][k] / sqrt(2 (B_kk - A_jj)) for count x a x b arrays
// (last index fastest); only the diagonals of the a x a A and b x b B
// (column-major) are read. X may be Y.
void ri_scale_by_denominators(const double* A, const double* B, double* X, const double* Y,
                              int count, int a, int b);

// Penalty that keeps the exponents of one atom's fit shells apart: for each
// atom and each pair k < l of its distinct exponents, r = ln(e_k / e_l) and
// s = exp(-r^2) add w s to the returned sum and their derivatives to the
// exponent gradient g (one entry per distinct exponent, atom after atom).
double ri_fit_exponent_penalty(const basis_rec* fit, double* g, double w);

} // namespace talvero
