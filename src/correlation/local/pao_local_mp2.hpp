// Local RI-MP2 over projected atomic orbitals (PAOs): the virtual space of
// a localised occupied orbital is spanned by the basis functions of the
// atoms that carry its population, with the occupied space projected out.
// PAOs are not orthonormal, so their overlap S enters the pair equations:
//   R_ij = K_ij + F T_ij S + S T_ij F - sum_k S (F_ik T_kj + F_kj T_ik) S.
// The pair blocks use the atom-domain layout of pao_pair_kernels.hpp: a
// pair block runs over the functions of the union of two atom domains.
//
// Pair-canonical record ("Cnnoo"): per stored pair in block order, n_ij
// orbital energies (the first m non-redundant ones, then zeros) and n_ij x
// n_ij coefficients (column c < m the c-th pair-canonical virtual over the
// pair domain's functions, the other columns zero).
//
// Overlap-extended domain E_ij: the atoms B with sum over mu in A, nu in B
// of S_mu,nu^2 >= threshold^2 for some atom A of the pair domain D_ij; the
// occupied coupling and its density form S x S over E instead of all
// functions, so that distant atoms drop out.
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// Collective: the block steps of local_mp2_pairs.hpp (y := b y + a x, the
// paired dot product onto the master, the symmetrisation of the two orders
// of every pair) on the atom-domain layout.
void lri_pao_pair_blocks_axpby(const char* y, const char* x, const char* layout, double a,
                               double b);
void lri_pao_pair_blocks_dot(const char* x, const char* y, const char* layout, double* result);
void lri_pao_pair_blocks_symmetrize(const char* y, const char* layout);

// Collective: per pair the PAO overlap is diagonalised, eigenvectors with
// eigenvalues below threshold dropped, the rest scaled to unit norm, and the
// Fock matrix diagonalised in that basis. s, f: packed nbf x nbf (master).
// Appends the non-redundant counts to the layout record; the master prints
// its own under "nv:".
void lri_pao_pair_canonical_virtuals(const char* canon, const char* layout, const char* s,
                                     const char* f, double threshold);

// Collective: x := U [(U^T g U)(a, b) / (F_ii + F_jj - e_a - e_b)] U^T per
// pair (x created when missing).
void lri_pao_pair_blocks_precondition(record_name<double> x, record_name<double> g, record_name<double> canon,
                                      record_name<int> layout, record_name<double> foo);

// Collective: y := y + F x S + S x F over each pair domain.
void lri_pao_pair_blocks_add_fock_overlap(record_name<double> y, record_name<double> x, record_name<int> layout,
                                          record_name<double> s, record_name<double> f);

// Collective: y := -2 sum_k F_ik P_ij(S(E_kj, D_kj) x_kj S(D_kj, E_kj))
// over |F_ik| >= threshold, P_ij the part on the atoms of D_ij (overwrites
// y); the threshold also sets the extended domains.
void lri_pao_pair_blocks_occupied_coupling(record_name<double> y, record_name<double> x, record_name<int> layout,
                                           record_name<double> s, record_name<double> foo, double threshold);

// Collective: D := sum over pairs of 2 T~^T S T and W := sum of 2 T~^T F T
// (T~ = 2 T - T^T, S and F over each pair domain), packed nbf x nbf,
// written by the master (created when missing) and printed under "Wnn:"
// and "Dnn:".
void lri_pao_pair_densities(record_name<double> t, record_name<int> layout, record_name<double> s, record_name<double> f,
                            record_name<double> w_out, record_name<double> d_out);

// Collective: the derivatives of the occupied coupling -2 sum_ijk F_ik
// <T~_ij, S T_kj S> of the functional at fixed amplitudes t, over
// |F_ko| >= threshold and the extended domains of that threshold. Writes
// the occupied density D_oo (packed N_o x N_o, its gradient with respect to
// the symmetric F_oo: the mean of the (k, o) and (o, k) derivatives;
// created when missing) and adds the coupling's gradient with respect to
// the symmetric S to the packed nbf x nbf record w (the W of
// lri_pao_pair_densities). Master writes.
void lri_pao_occupied_density(record_name<double> t, record_name<int> layout, record_name<double> s, record_name<double> foo,
                              record_name<double> w, record_name<double> d_oo, double threshold);

// Collective (master computes): the orbital gradient of the functional
// with respect to the occupied orbitals C (the first f + L columns of
// `orbitals`, n x n), a quarter of dE/dC, from the intermediates of the
// converged amplitudes: the direct part already in `gradient` (n x n, its
// active columns f .. f+L-1 from the integral contraction), yvv (a quarter
// of dE/dQ through the integrals, n x n), the packed densities dnn, wnn
// (dE/dFnn and dE/dSnn) and doo (dE/dFoo, L x L), with the projected
// functions Q = I - C C^T S (q) and the packed AO overlap s and Fock matrix
// f. Adds -(Z S + S Z^T) C, Z = yvv + (S Q W + F Q D) / 2, to the first
// f + L columns and F C Doo / 2 to the active ones; writes the gradient
// back and prints it under "<gradient>:".
struct orth_pao_gradient_args {
  const char* gradient = nullptr;
  const char* orbitals = nullptr;
  const char* s = nullptr;
  const char* f = nullptr;
  const char* yvv = nullptr;
  const char* dnn = nullptr;
  const char* doo = nullptr;
  const char* wnn = nullptr;
  const char* q = nullptr;
  int n = 0, frozen = 0, L = 0;
};
void orth_rec_pao_gradient(const orth_pao_gradient_args& a);

struct ri_lmp2_pao_args {
  double conv = 1e-6;       // ends when conv^2 > |<X, G>~|
  double threshold = 1e-10; // integral and coupling screening
  int f = 0;                // frozen core orbitals
  int L = 0;                // active occupied orbitals
  int n = 0;                // basis functions (= orbitals)
  int natoms = 0;
  int iterations = 64;
  double domain_factor = 0.1; // atoms with population >= factor * largest
  int check = 0;              // compare the orbital gradient with differences
};

// Collective: localisation, PAOs, atom domains, the three-index chain, pair
// integrals and the iterations over the records "Fa", "S", "S12", "Sxyz",
// "Ca", "nr_b" and those of ri_lmp2_fit_records; returns the correlation
// energy (master) and frees its records. With `check` the analytic orbital
// gradient G(k, j) = c_k^T (a quarter of dE/dc_j), occupied j, virtual k,
// fixed domains, is compared with central differences of the energy over
// rotations of the two orbitals by +-1e-4: one line
// "Y(k,j)=<difference quotient> (<4 G(k, j) - quotient>)" per pair.
double ri_lmp2_pao_check_driver(const ri_lmp2_pao_args& a);

} // namespace talvero
