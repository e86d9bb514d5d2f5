// Contracted two-centre blocks: (P|Q) between the fit functions of two atoms
// (with optional first-centre derivative components and the operators of
// int2e_fit2c_deriv_kernel), and point-potential blocks
// <a| 1/|r - C| |b> of one angular-momentum couple of an atom pair for a
// unit point charge at C, with their primitive kernels.
//
// Coefficients: coef(e, s) = c[e ns + s] of a shell set; the shells of one L
// are consecutive from l_first[L].
//
// Two-centre shell-type block of (L1, L2) (gint_2c_lblock):
// [shell of set 2][shell of set 1][component k][m2][m1], that is
// nsh2 nsh1 ncomp(d) (2L2+1)(2L1+1) doubles.
// Two-centre atom block: ncomp dense row-major matrices, one row per function
// of set 2 and one column per function of set 1 (row length nf_1).
//
// Point-potential shell-type block of (LA, LB) over a pair list whose first
// centre carries LA: [B shell][A shell][component block], each component
// block (2LA+1)(2LB+1) values in the pair expansion's order (mB major, mA
// minor); the seven-component form holds 7 such blocks per shell couple
// (value, d/dA x, y, z, d/dB x, y, z).
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

namespace talvero {

struct shell_set_rec;

// Copies shell-couple blocks into ncomp dense row-major matrices of
// nrows x rowlen: row shells outer (ci rows each, from row0), column shells
// inner (cj columns each, from col0); each couple's source holds skip + ncomp
// blocks of ci cj values [m_row][m_col], the first skip ignored. Entries are
// overwritten. Nothing when there are no column shells.
void gint_block_scatter2c(double* target, const double* source, int rowlen, int nrows, int col0,
                          int row0, int cj, int ci, int ncol_shells, int nrow_shells, int skip,
                          int ncomp);

// Contracted block of (L1, L2) from the one-centre records of set 1 with L1
// (count1) and of set 2 with L2 (count2), buffers filled by
// gint_onecentre_sph_by_l; derivative order d (0 ... 2) with respect to the
// set-1 centre. Overwrites out. Operator (code, omega) as for
// int2e_fit2c_deriv_kernel.
void gint_2c_lblock(double* out, const prim_centre_rec* list1, const prim_centre_rec* list2,
                    const shell_set_rec* set1, const shell_set_rec* set2, int code, double omega,
                    int count1, int count2, int d, int L1, int L2);

// (P|Q) over all functions of two atoms: out (nf_2 x nf_1, row-major,
// zeroed first), from the per-L one-centre lists and counts of both sets
// (gint_onecentre_by_l / gint_onecentre_sph_by_l). A set without shells
// leaves the zero block.
void gint_2c_atoms_block(double* out, const shell_set_rec* set1, const shell_set_rec* set2,
                         prim_centre_rec* const* lists1, prim_centre_rec* const* lists2,
                         const int* counts1, double omega, const int* counts2, int code);

// The three first-derivative matrices (x, y, z, each nf_2 x nf_1 row-major,
// one after another, zeroed first) of (P|Q) with respect to the set-1
// centre; no value component.
void gint_2c_atoms_grad(double* out, const shell_set_rec* set1, const shell_set_rec* set2,
                        prim_centre_rec* const* lists1, prim_centre_rec* const* lists2,
                        const int* counts1, double omega, const int* counts2, int code);

// Potential of a unit point charge over one primitive pair: returns 1 (out
// untouched) when thr >= |sqrt(p) K / pi^(3/2)|; otherwise out[j] = the
// potential of the pair's Hermite block j (j < cp, blocks of ncomp(Lsum)
// consecutive in buffer 1) at point, and returns 0.
int int2e_pair_point_screened_kernel(double* out, const double* point, const prim_pair_rec* pair,
                                     int cp, double thr);

// The same for pairs of seven blocks per component (value and six first
// derivatives): out[k cp + j] from block 7j + k, k = 0 ... 6.
int int2e_pair_point_screened_grad_kernel(double* out, const double* point,
                                          const prim_pair_rec* pair, int cp, double thr);

// Potential of a unit point charge summed over all N records of a pair
// list, no screening: out[i] (m values, zeroed first) for function pair i of
// a value list; _grad: out[k m + i], k = 0 the value and 1 ... 6 the
// derivatives with respect to the pair's two centres, of a derivative list.
void int2e_pair_point_kernel(double* out, const double* point, const prim_pair_rec* list, int N,
                             int m);
void int2e_pair_point_grad_kernel(double* out, const double* point, const prim_pair_rec* list,
                                  int N, int m);

// Point-potential block of (LA, LB) over a pair list of gint_pairs_lblock
// (first centre A) filled by gint_pairexp_value: out (zeroed first) receives
// per shell couple the sum over pairs of coefA(ia) coefB(ib) times the
// kernel values; pairs the kernel screens out contribute nothing.
void gint_point_lblock(double* out, const double* point, const prim_pair_rec* pairs,
                       const shell_set_rec* setA, const shell_set_rec* setB, int npairs,
                       double thr, int LA, int LB);

// The same builder (kept under its own name for its callers).
void gint_point_lblock_b(double* out, const double* point, const prim_pair_rec* pairs,
                         const shell_set_rec* setA, const shell_set_rec* setB, int npairs,
                         double thr, int LA, int LB);

// Two-set pairs (gint_pairexp_value2: per component the product, then the
// gradient product): the first set weighted by the first coefficient
// products, the second by 0.25 times the second coefficient products.
void gint_point_lblock_dual(double* out, const double* point, const prim_pair_rec* pairs,
                            const shell_set_rec* setA, const shell_set_rec* setB, int npairs,
                            double thr, int LA, int LB);

// Seven-block pairs (gint_pairexp_grad): 7 component blocks per shell couple
// with the weights of gint_point_lblock.
void gint_point_lblock_deriv(double* out, const double* point, const prim_pair_rec* pairs,
                             const shell_set_rec* setA, const shell_set_rec* setB, int npairs,
                             double thr, int LA, int LB);

} // namespace talvero
