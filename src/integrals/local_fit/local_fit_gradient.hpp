// Nuclear gradient of E = sum_a,b,P D(a, b, P) (ab|P) for a three-index
// array D held in the stored local-fit layout (values record with its index
// record, one pair per process, rows = the shells of the process's row
// atoms): g_X += sum D(a, b, P) d(ab|P)/dX, with D fixed and the integrals
// recomputed. a runs over the row shells' functions, b over the functions
// of the row atom's partner atoms, P over the listed fit functions.
//
// Arguments shared by the drivers: the records' names (each process its
// own), the orbital and fit bases, the gradient (3 natom doubles, added to
// on the master), the owner table Kpr (natom ints: process of each row
// atom or -1) and the partner lists Krr (natom x natom ints, row i the
// partner atoms ascending, ended by a negative entry unless full), the
// integral threshold thr (pair builders and kernels use 0.001 thr), and
// dual (0: the plain shell-triple routines; non-zero: the two-set pair
// densities, first coefficients on the product plus 1/4 of the second
// coefficients on the gradient product). Kpr, Krr and dual must be those
// the records were written with; the records are checked against the bases
// and the lists before any work (local_fit_check_records), the dual flag
// cannot be. Collective; timer "Coulomb-type Gradient".
//
// Fit-centre derivatives follow from translational invariance: for row
// atom i, partner j and fit atom k with the six sums s (x, y, z of j, then
// of i): g[j] += s0..2, g[i] += s3..5, g[k] -= (s0 + s3, s1 + s4, s2 + s5).
#pragma once

namespace talvero {

struct basis_rec;

// L-block engine: partner blocks of one L block of the row atom at a time.
void int2e_coulomb_fit_grad_stored(const char* valuesName, const char* indexName,
                                   const basis_rec* orbital, const basis_rec* fit,
                                   double* gradient, const int* Kpr, double thr, const int* Krr,
                                   int dual);

// Whole-row-atom engine: the same result.
void int2e_coulomb_fit_grad_stored_atom(const char* valuesName, const char* indexName,
                                        const basis_rec* orbital, const basis_rec* fit,
                                        double* gradient, const int* Kpr, double thr,
                                        const int* Krr, int dual);

// Atom-triple engine: the same result, pair lists of all L blocks of an
// atom pair at once.
void int2e_coulomb_fit_grad_stored_atomtriple(const char* valuesName, const char* indexName,
                                              const basis_rec* orbital, const basis_rec* fit,
                                              double* gradient, const int* Kpr, double thr,
                                              const int* Krr, int dual);

// Unpacks nrep stored blocks ([listed orbital function][listed fit
// function], over the nA shells of listA and the nB shells of listB) into
// a dense partner block of rows of ld values: for copy j and each function
// f of a listed shell inside [s0, s1), row (f - offA[s0]) + j (offA[s1] -
// offA[s0]), fit shell Q at columns offB[Q] onward. Other entries are left.
void int2e_block_unpack_listed(const double* src, double* dst, const int* listB,
                               const int* listA, const int* offB, const int* offA, int ld, int nB,
                               int s0, int s1, int nA, int nrep);

// Copies one shell-type triple out of a partner block (ld fit functions per
// partner function, nfB partner functions per row function) into the
// kernel order [row shell][partner shell][fit shell][row m][partner m][fit
// m]: src[(a0 + iA wA + a) nfB ld + (b0 + iB wB + b) ld + P0 + iC wC + c].
void int2e_block_gather4(const double* src, double* dst, int ld, int nfB, int P0, int b0, int a0,
                         int wC, int wB, int wA, int nC, int nB, int nA);

} // namespace talvero
