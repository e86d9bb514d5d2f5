// Derivative contractions of the contracted three-centre Coulomb integrals
// (A B | C): a product of orbital functions on atom A (the pair's second
// centre, the row atom) and atom B (the pair's first centre, the partner
// atom) with a fit function on atom C, traced with a three-index density.
//
// Shell-type level (LA, LB, LC): the density block holds, for every shell
// triple [A shell][B shell][C shell], the (2LA+1)(2LB+1)(2LC+1) values
// [mA][mB][mC] (mC fastest). The pair list is one (LB, LA) block of atoms
// (B, A) (gint_pairs_lblock, B's shells first) with expansions of 7 blocks
// per component pair (gint_pairexp_grad), 28 (gint_pairexp_hess), or the
// two-set forms 14 and 56 (gint_pairexp_value2_grad / _hess); the fit
// records are the one-centre records of C's shells of LC
// (gint_onecentre_lblock with gint_onecentre_sph).
//
// Sums: 6 first derivatives (x, y, z of B, then of A) or 21 second
// derivatives (BB xx, yx, yy, zx, zy, zz; AA the same; mixed d2/(dA_u dB_v)
// at 12 + 3u + v); the derivatives with respect to C follow by translational
// invariance. The builders add to the sums. Dual forms: the first
// coefficient products on the first expansion set plus 0.25 times the
// second coefficient products on the second set.
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

namespace talvero {

struct shell_set_rec;

// Value block of (LA, LB, LC): out (zeroed first) = [A shell][B shell][C
// shell][mA][mB][mC] contracted integrals over pairs of (B, A) filled by
// gint_pairexp_value (B's shells first) and C's one-centre records. A couple
// the kernel screens at thr contributes nothing.
void gint_3c_lblock(double* out, const prim_centre_rec* fitC, const prim_pair_rec* pairs,
                    const shell_set_rec* setC, const shell_set_rec* setB,
                    const shell_set_rec* setA, double thr, int nfit, int npairs, int LC, int LB,
                    int LA);

// The two-set value block over pairs filled by gint_pairexp_value2 (the
// relativistic density pair): the first coefficient products on the first
// set plus 0.25 times the second coefficient products on the second.
void gint_3c_lblock_dual(double* out, const prim_centre_rec* fitC, const prim_pair_rec* pairs,
                         const shell_set_rec* setC, const shell_set_rec* setB,
                         const shell_set_rec* setA, double thr, int nfit, int npairs, int LC,
                         int LB, int LA);

// Seven components per shell triple over pairs filled by gint_pairexp_grad:
// [A shell][B shell][C shell][component][mA][mB][mC], the value, then the
// derivatives with respect to x, y, z of B (the pair's first centre), then
// of A.
void gint_3c_lblock_deriv(double* out, const prim_centre_rec* fitC, const prim_pair_rec* pairs,
                          const shell_set_rec* setC, const shell_set_rec* setB,
                          const shell_set_rec* setA, double thr, int nfit, int npairs, int LC,
                          int LB, int LA);

void gint_3c_lblock_grad(const double* D, double* out6, const prim_centre_rec* fitC,
                         const prim_pair_rec* pairs, const shell_set_rec* setC,
                         const shell_set_rec* setB, const shell_set_rec* setA, double thr,
                         int nfit, int npairs, int LC, int LB, int LA);
void gint_3c_lblock_grad_dual(const double* D, double* out6, const prim_centre_rec* fitC,
                              const prim_pair_rec* pairs, const shell_set_rec* setC,
                              const shell_set_rec* setB, const shell_set_rec* setA, double thr,
                              int nfit, int npairs, int LC, int LB, int LA);
void gint_3c_lblock_hess(const double* D, double* out21, const prim_centre_rec* fitC,
                         const prim_pair_rec* pairs, const shell_set_rec* setC,
                         const shell_set_rec* setB, const shell_set_rec* setA, double thr,
                         int nfit, int npairs, int LC, int LB, int LA);
void gint_3c_lblock_hess_dual(const double* D, double* out21, const prim_centre_rec* fitC,
                              const prim_pair_rec* pairs, const shell_set_rec* setC,
                              const shell_set_rec* setB, const shell_set_rec* setA, double thr,
                              int nfit, int npairs, int LC, int LB, int LA);

// Atom level: T the density over all functions of the atom triple,
// [function of A][function of B][fit function of C] (fit fastest). fitByL /
// fitCounts: C's one-centre lists by LC (gint_onecentre_by_l with
// gint_onecentre_sph_by_l); pairsBySlot / pairCounts: the (LB, LA) lists of
// gint_pairs_by_l for atoms (B, A) at slot LB + 10 LA, filled by
// gint_pairexp_by_l_grad (or gint_pairexp_by_l_stl_grad for the dual
// form). out6 is zeroed first.
// Atom value tensor T[function of A][function of B][fit function of C]
// (zeroed first; pairs by slot LB + 10 LA filled by gint_pairexp_by_l or
// per block with gint_pairexp_value). A shell-triple block is copied only
// when its largest magnitude exceeds thr.
void gint_3c_atoms_block(double* T, const shell_set_rec* setC, const shell_set_rec* setB,
                         const shell_set_rec* setA, prim_centre_rec* const* fitByL,
                         prim_pair_rec* const* pairsBySlot, double thr, const int* fitCounts,
                         const int* pairCounts);

// The same over two-set pairs (each (LB, LA) list filled by
// gint_pairexp_value2), and the seven
// tensors (value, then the six derivatives) one after another over
// seven-block pairs (gint_pairexp_by_l_grad); all zeroed first.
void gint_3c_atoms_block_dual(double* T, const shell_set_rec* setC, const shell_set_rec* setB,
                              const shell_set_rec* setA, prim_centre_rec* const* fitByL,
                              prim_pair_rec* const* pairsBySlot, double thr, const int* fitCounts,
                              const int* pairCounts);
void gint_3c_atoms_block_deriv(double* T, const shell_set_rec* setC, const shell_set_rec* setB,
                               const shell_set_rec* setA, prim_centre_rec* const* fitByL,
                               prim_pair_rec* const* pairsBySlot, double thr,
                               const int* fitCounts, const int* pairCounts);

void gint_3c_atoms_grad(const double* T, double* out6, const shell_set_rec* setC,
                        const shell_set_rec* setB, const shell_set_rec* setA,
                        prim_centre_rec* const* fitByL, prim_pair_rec* const* pairsBySlot,
                        double thr, const int* fitCounts, const int* pairCounts);
void gint_3c_atoms_grad_dual(const double* T, double* out6, const shell_set_rec* setC,
                             const shell_set_rec* setB, const shell_set_rec* setA,
                             prim_centre_rec* const* fitByL, prim_pair_rec* const* pairsBySlot,
                             double thr, const int* fitCounts, const int* pairCounts);

// The 21 second-derivative sums (zeroed first) over 28-block pairs
// (gint_pairexp_by_l_hess), as gint_3c_atoms_grad.
void gint_3c_atoms_hess(const double* T, double* out21, const shell_set_rec* setC,
                        const shell_set_rec* setB, const shell_set_rec* setA,
                        prim_centre_rec* const* fitByL, prim_pair_rec* const* pairsBySlot,
                        double thr, const int* fitCounts, const int* pairCounts);

} // namespace talvero
