// Exact (non-fitted) Coulomb interaction of the electron density with
// itself over the orbital basis, without stored four-centre integrals: the
// pair-list kernels between two lists of primitive pairs that carry Hermite
// expansions of their share of the density, and the collective drivers that
// build the Coulomb matrix, its nuclear gradient, its derivative matrices
// and its second nuclear derivatives from them.
//
// Pair lists come from gint_pairs_by_exponent for one atom pair; buffer 1
// holds the density expansions (gint_prim_2c_value, or with the value first
// gint_prim_2c_grad / gint_prim_2c_hess), buffer 2 the accumulated
// potentials (already multiplied by the pair's K), which gint_prim_2c_value_b
// and gint_prim_2c_deriv_b turn into matrix blocks. In a kernel list 1 is
// the bra and list 2 the ket: the Hermite table is built from P1 - P2 with
// scale K1 K2 / (2 pi^(5/2)), list 2 carries the sign (-1)^(t+u+v), and a
// couple is skipped when thr > |m1 m2 K1 K2 sqrt(mu)| (m the pairs'
// magnitude fields, mu the reduced exponent).
#pragma once

namespace talvero {

struct basis_rec;
struct prim_pair_rec;

// Per set s of n: list-1 buffer 2 += (list 1 | list 2) list-2 buffer 1; with
// flag != 0 also list-2 buffer 2 += (list 2 | list 1) list-1 buffer 1.
void int2e_direct_coulomb_kernel(prim_pair_rec* list1, prim_pair_rec* list2, int n1, int n2, int n,
                                 int flag, double thr);

// Lists whose records are all of Hermite order <= 4 go through the lane
// form of the kernel (several list-1 records of one order at once, the
// same values bit for bit) unless it is switched off here; returns the
// setting. Process-wide.
bool int2e_direct_coulomb_lanes(bool on);

// Lists with seven density blocks (value, then the six centre derivatives)
// and one potential block: out (12, zeroed) = the derivatives of the
// interaction with respect to the first and second centre of list 1 and of
// list 2 (x, y, z each); with flag = 0 only list 1's (the interaction of a
// pair list with itself, counted once). Zeroes buffer 2 of both lists.
void int2e_direct_coulomb_grad_kernel(double* out, prim_pair_rec* list1, prim_pair_rec* list2,
                                      int n1, int n2, int flag, double thr);

// Lists with seven density and seven potential blocks: buffer 2 of both
// lists (zeroed first) receives block 0, the potential of the other list's
// density, and blocks 1-6, the potentials of its six derivative densities.
void int2e_direct_coulomb_deriv1_kernel(prim_pair_rec* list1, prim_pair_rec* list2, int n1, int n2,
                                        double thr);

// Lists with 28 density blocks (value, six first and 21 second centre
// derivatives: first centre xx, yx, yy, zx, zy, zz, then the second centre,
// then the nine mixed ones) and seven potential blocks: out (78, zeroed) =
// the second derivatives of the interaction over the centres c1, c2 (list
// 1) and c3, c4 (list 2): (c1,c1) 0-5, (c2,c2) 6-11, (c3,c3) 12-17,
// (c4,c4) 18-23 (lower triangles by rows), (c1,c2) 24-32 and (c3,c4) 69-77
// in the order of the mixed densities (3 v + u for direction u of the first
// centre and v of the second), (c1,c3) 33-41, (c2,c3) 42-50,
// (c1,c4) 51-59 and (c2,c4) 60-68 with value 3 d' + d for direction d of
// the list-1 centre and d' of the list-2 centre. The mixed potentials are
// formed on the list with the smaller first-derivative blocks. Zeroes
// buffer 2 of both lists.
void int2e_direct_coulomb_hess_kernel(double* out, prim_pair_rec* list1, prim_pair_rec* list2,
                                      int n1, int n2, double thr);

// Collective drivers over the orbital basis (every process calls them with
// the same basis and threshold; the inputs are read on the master and
// broadcast; the results are added to the master's arrays, the other
// processes' contributions summed onto them). Outer atoms are dealt i mod P.
// Densities and Coulomb matrices are packed symmetric, nsets of them one
// after another.

// J[D]_mn = sum_kl (mn|kl) D_kl for each set. Timer "Coulomb-type
// Integrals".
void gint_coulomb_4c_matrix(double* J, const double* D, const basis_rec* basis, int nsets,
                            double threshold);

// G (3N) += the nuclear gradient of E_J = 1/2 sum D (mn|kl) D. Timer
// "Coulomb-type Gradient".
void gint_coulomb_4c_gradient(double* G, const double* D, const basis_rec* basis, double threshold);

// dJ (3N packed matrices, matrix 3 atom + c) += dJ[D]/dX at fixed density.
// Timer "Coulomb-type 1st Derivatives".
void gint_coulomb_4c_matrix_deriv(double* dJ, const double* D, const basis_rec* basis,
                                  double threshold);

// H (packed lower triangle of the 3N x 3N matrix, coordinate 3 atom + c) +=
// the second nuclear derivatives of E_J = 1/2 sum D (mn|kl) D at fixed
// density. Timer "Coulomb-type 2nd Derivatives".
void gint_coulomb_4c_hessian(double* H, const double* D, const basis_rec* basis, double threshold);

} // namespace talvero
