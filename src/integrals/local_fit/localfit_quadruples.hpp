// Local density-fit factors of atom quadruples: both orbital products of a
// four-centre integral (ab|cd) are fitted on the fit functions of the (at
// most four) distinct atoms involved, (ab|cd) ~ sum_PQ (ab|P) [V^-1]_PQ
// (Q|cd), and the symmetric factors B = (pair|P) V^(-1/2) are formed so
// that (ab|cd) ~ sum_P B1(ab, P) B2(cd, P).
//
// Local fit list: up to four entries (fit shell set and position), the
// first atom of the first pair, then each further atom not already listed
// (atoms are the same when their positions are the same pointer). Local fit
// functions run by list entry, then the atom's own function order.
#pragma once

#include <cstdint>

namespace talvero {

struct basis_rec;
struct shell_set_rec;

// T[alpha][beta][P] (zeroed first) over the functions alpha of atom A, beta
// of atom B and the F local fit functions (P fastest); pair screening and
// shell-triple copies at thr. sel != 0 takes the two-set (scalar-
// relativistic) pair densities.
void gint_localfit_3c_block(double* T, const shell_set_rec* const* fitSets,
                            const shell_set_rec* setB, const shell_set_rec* setA,
                            const double* const* fitPos, const double* posB, double thr,
                            const double* posA, int nlist);
void gint_localfit_3c_block_sel(double* T, const shell_set_rec* const* fitSets,
                                const shell_set_rec* setB, const shell_set_rec* setA,
                                const double* const* fitPos, const double* posB, double thr,
                                const double* posA, int nlist, int sel);

// Packed symmetric F x F Coulomb metric of the local fit functions.
void gint_localfit_metric(double* V, const shell_set_rec* const* fitSets,
                          const double* const* fitPos, int nlist);

// Factors of the pairs (atom 1, atom 2) and (atom 3, atom 4): rows
// [function of atom 2][function of atom 1], F columns. Both on the memory
// stack (B1 first; B2 == B1 when the pairs are the same atoms in the same
// order); the caller releases B1. V^(-1/2) uses |lambda|^(-1/2) of the
// metric's eigenvalues; eigenvalues below 1e-14 of the largest are
// dropped, so a (near-)singular local metric gives finite factors.
struct localfit_factors {
  double* B1 = nullptr;
  double* B2 = nullptr;
  int F = 0;
  int m1 = 0, m2 = 0; // rows of B1 and B2
};
localfit_factors gint_localfit_factors(const shell_set_rec* const* fitSets,
                                       const shell_set_rec* const* orbSets,
                                       const double* const* pos, double thr, int sel);

// Developer timing: the factors of every couple of atom pairs of the
// molecule, discarded; timer "test_Cfff", reported.
void gint_localfit_timing_test(const basis_rec* orbital, const basis_rec* fit, double thr);

} // namespace talvero
