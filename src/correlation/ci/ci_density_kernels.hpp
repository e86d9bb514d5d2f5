// Density kernels of the level-blocked determinant CI. A determinant is an
// alpha and a beta string, each given by its holes (occupied orbitals of the
// reference that it leaves empty) and particles (virtual orbitals it fills)
// relative to the reference determinant (alpha orbitals 0..na-1, beta
// orbitals 0..nb-1). Level block (p, q) holds the determinants with p alpha
// and q beta holes; within a block the index is
//   rank(Pa) + C(n-na,p) (rank(Pb) + C(n-nb,q) (rank(Ha) + C(na,p) rank(Hb))),
// and a determinant stands for prod_k (a+_{na+x_k} a_{h_k}) over the alpha
// particles and holes paired in ascending order, then the same for beta,
// applied to the reference.
//
// Every kernel takes one current block (p, q) and one partner block of a
// coupling class and adds the part of the densities, normal-ordered with
// respect to the reference, that the determinant pairs between the two
// blocks carry:
//   one-particle slot (r, s) of a spin: g'(r,s) + g'(s,r) (g'(r,r) on the
//   diagonal), packed at r(r+1)/2 + s;
//   two-particle slot {P, Q} (P, Q pair indices): half the sum of the
//   spin-summed G'(rs,tu) over the index quadruples that share the slot,
//   packed twice.
// dci_density_add_reference completes such sums into densities. The kernels
// add to their arrays and never clear them. All are collective: every
// process calls with the same integers; only the master's arrays are used.
//
// Vector-pair kernels take the partner block of the bra vector and the
// current block of the ket vector; the down classes add twice the product
// of the coefficients (both orders of a pair when bra and ket are the same
// vector), the two sideways classes and the same block add it once.
// Matrix-form kernels take the block pair of a symmetric determinant-space
// matrix as a dense buffer, partner index fastest (entry j + size(partner) i),
// already multiplied by the caller's factor.
#pragma once

namespace talvero {

// Master only: adds to the normal-ordered sums the cross terms with the
// reference occupations and, when with_reference != 0, the reference's own
// terms, then divides every slot by the number of index orderings it
// collects. Da, Db: n(n+1)/2 doubles; P: g(g+1)/2 doubles, g = n(n+1)/2.
void dci_density_add_reference(double* Da, double* Db, double* P, int na, int nb, int n,
                               int with_reference);

// Partner block (p, q).
void dci_vdens_same_block(const double* bra, const double* ket, double* Da, double* Db,
                          double* P, int na, int nb, int n, int p, int q);
// Partner block (p-1, q).
void dci_vdens_alpha_down1(const double* bra, const double* ket, double* Da, double* P, int na,
                           int nb, int n, int p, int q);
// Partner block (p, q-1).
void dci_vdens_beta_down1(const double* bra, const double* ket, double* Db, double* P, int na,
                          int nb, int n, int p, int q);
// Partner block (p-2, q).
void dci_vdens_alpha_down2(const double* bra, const double* ket, double* P, int na, int nb,
                           int n, int p, int q);
// Partner block (p-1, q-1).
void dci_vdens_both_down1(const double* bra, const double* ket, double* P, int na, int nb, int n,
                          int p, int q);
// Partner block (p, q-2).
void dci_vdens_beta_down2(const double* bra, const double* ket, double* P, int na, int nb, int n,
                          int p, int q);
// Partner block (p+1, q-1).
void dci_vdens_alpha_up_beta_down(const double* bra, const double* ket, double* P, int na,
                                  int nb, int n, int p, int q);
// Partner block (p-1, q+1).
void dci_vdens_alpha_down_beta_up(const double* bra, const double* ket, double* P, int na,
                                  int nb, int n, int p, int q);

void dci_mdens_same_block(const double* G, double* Da, double* Db, double* P, int na, int nb,
                          int n, int p, int q);
void dci_mdens_alpha_down1(const double* G, double* Da, double* P, int na, int nb, int n, int p,
                           int q);
void dci_mdens_beta_down1(const double* G, double* Db, double* P, int na, int nb, int n, int p,
                          int q);
void dci_mdens_alpha_down2(const double* G, double* P, int na, int nb, int n, int p, int q);
void dci_mdens_both_down1(const double* G, double* P, int na, int nb, int n, int p, int q);
void dci_mdens_beta_down2(const double* G, double* P, int na, int nb, int n, int p, int q);
void dci_mdens_alpha_up_beta_down(const double* G, double* P, int na, int nb, int n, int p,
                                  int q);

// Collective. Master's H (N x N, column-major, N the size of block (p, q))
// receives <I| H - E_ref |J> over the determinants of the block; Fa and Fb
// are the reference Fock matrices (packed), g the active integrals packed
// twice.
void dci_hmat_same_block(double* H, const double* Fa, const double* Fb, const double* g, int na,
                         int nb, int n, int p, int q);

// Collective. The total one-particle density D1 (packed) and the two-particle
// density P (packed twice, one half of the spin-summed density) of the
// symmetric determinant-space matrix G (packed, NK(NK+1)/2, level-block
// order of the space of largest total level K). with_reference != 0 adds
// the reference determinant's own terms (right when the trace of G is 1).
void dci_density_from_matrix(const double* G, double* D1, double* P, int na, int nb, int n,
                             int K, int with_reference);

} // namespace talvero
