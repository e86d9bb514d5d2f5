// Three-centre Coulomb integrals between one fit primitive and the spinor
// pair densities of one primitive orbital pair with kinetic balance.
//
// The pair record (bra) carries, per pair component (first centre's
// harmonic fastest), five Hermite expansions of order Lsum in the order
// L (the product g1 g2), S (grad g1 . grad g2) and Z, X, Y (the z, x, y
// components of grad g1 x grad g2), as filled by gint_pairexp_stl. The fit
// record (ket, a one-centre record) carries one expansion per fit
// component. Prefactor K_fit K_pair / (2 pi^(5/2)); a couple is screened
// out when thr >= |sqrt(mu) K_fit K_pair| / (2 pi^(5/2)).
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

#include <cstdint>

namespace talvero {

// out: five blocks one after another (L, S, Z, X, Y), each of n x count
// values, element (pair component s, fit component c) at s count + c,
// overwritten. Returns 1 (out untouched) when screened out, else 0.
int int2e_coulomb3c_dirac_kernel(double* out, const prim_centre_rec* fit, double thr,
                                 const prim_pair_rec* pair, int count, int n);

// Complex spinor blocks of one couple: the pair's first centre has angular
// momentum LB, its second L, the fit primitive Lf. ll (large-large, from
// the L block) and ss (small-small, from S, Z, X, Y): 2Lf+1 rows of
// (4LB+2)(4L+2) complex values, laid out as in
// int2e_spinor_blocks_from_real with l1 = LB, l2 = L. Returns 1 (outputs
// untouched) when screened out, else 0.
int int2e_coulomb3c_dirac_prim(double* ll, double* ss, const prim_centre_rec* fit,
                               const prim_pair_rec* pair, int Lf, int LB, double thr, int L);

struct shell_set_rec;
struct basis_rec;

// Contracted block of one (own shell group of L on I, partner group of LB
// on A, fit group of Lf): complex values [own shell][partner shell][fit
// shell][own spinor (4L+2)][partner spinor (4LB+2)][fit component], last
// fastest, cleared first. pairs: gint_pairs_lblock list of (A first, I
// second) with five sets filled by gint_pairexp_stl; fits: the one-centre
// records of Lf of the fit set (gint_onecentre_lblock, gint_onecentre_sph).
// Spinor functions take the large coefficient of their j in the large
// density and half the small one in the small density; the fit functions
// their first-matrix coefficient.
struct coulomb3c_dirac_sides {
  const prim_pair_rec* pairs;
  const prim_centre_rec* fits;
  const shell_set_rec* own;
  const shell_set_rec* partner;
  const shell_set_rec* fit;
  int npairs, nfits;
  int L, LB, Lf;
};
void gint_3c_lblock_spinor(double* out, const coulomb3c_dirac_sides& s, double cut);

// Copies each (own shell, partner shell, fit shell) sub-block of a
// contracted block whose largest modulus is above cut into the partner
// block (rows: own spinors of the L shells, (4L+2) n_L; columns: A's 2 nf(A)
// spinors, each nfit fit functions; complex), at own row shell (4L+2) +
// spinor, partner column spinor_offset + shell (4LB+2) + spinor, fit
// function fit_first + shell (2Lf+1) + component.
struct coulomb3c_dirac_place {
  int nfit, ncol; // fit functions, partner spinors 2 nf(A)
  int fit_first, spinor_offset;
  int nfc, npc, noc; // 2Lf+1, 4LB+2, 4L+2
  int n_fit, n_partner, n_own;
};
void int2e_coulomb3c_dirac_scatter(double* partner_block, const double* block,
                                   const coulomb3c_dirac_place& p, double cut);

// Compact rows of one owned shell from one partner's rows (noc rows of the
// partner block): dst holds noc rows of S x F complex values (S the spinors
// of the flagged orbital shells, F the functions of the flagged fit
// shells); the partner's flagged shells (first_shell ... first_shell +
// nshells - 1) are filled at their place in the ascending order of all
// flagged shells.
void int2e_coulomb3c_dirac_gather(double* dst, const double* src, const int* fit_flags,
                                  const int* orb_flags, const int* fit_first,
                                  const int* spinor_first, int nfitshell, int first_shell,
                                  int nshells, int norbshell, int noc);

// Three-centre spinor Coulomb integrals of the owned atoms, written to this
// process's index and value records (formats in the notes of the source).
// owner: per atom its process (-1 none); partners: natoms x natoms, row i
// the partner atoms of atom i, ended by a negative entry unless full.
// integral_counts[rank] on entry: the significant scalar function pairs P
// dealt here (the value record is sized 4 nfit P complex and grows when
// short). Count arrays of nproc + 1: on return the master holds every
// process's complex values and blocks and the totals. Collective; timer
// "Coulomb-type Integrals".
void int2e_coulomb3c_dirac(const char* value_name, const char* index_name,
                           const basis_rec* orbital, const basis_rec* fit, const int* owner,
                           const int* partners, double thr, std::int64_t* integral_counts,
                           std::int64_t* block_counts);

} // namespace talvero
