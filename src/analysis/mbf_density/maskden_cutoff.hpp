// The one-spin density D = Co Co^T of a Fock matrix F made to vanish on the
// far elements, those that couple two atoms at least r0 apart: by a
// quadratic penalty on the far elements minimised over orbital rotations,
// and by a constraint potential U on the far elements, found by Newton
// steps, whose orbitals of F + U have no far density.
//
// F packed n x n (element (i, j), i >= j, at i(i+1)/2 + j) over nblk atom
// blocks (n = offs[nblk]); xyz x y z per atom (bohr). Cmo: n orbitals of
// length n one after another, the first No occupied (Co), the other
// nv = n - No virtual (Cv); e their energies. Far list idx: L packed indices,
// each element once; U: L values on those elements (F + U adds them there,
// and symmetrically). Orbital rotations: h = nv No parameters, (a, i) at
// a + i nv rotating virtual a into occupied i (to first order dCo = Cv v,
// dCv = -Co v^T).
//
// Every routine marked collective is called by all processes with the same
// sizes (n, No, L, nblk); F, Cmo, e, U, idx and the results are the
// master's, and all prints are the master's.
#pragma once

namespace talvero {

// The largest interatomic distance (0 for fewer than two atoms).
double mbfx_max_atom_distance(const double* xyz, int natoms);

// The packed indices p(p+1)/2 + q of every element with p in block b and q
// in block j, for the atom pairs b > j at a distance of at least r0; order
// b, j, p, q ascending. idx null only counts. Returns L.
int mbfx_far_pair_list(int* idx, const double* xyz, const int* offs, int nblk, double r0);

// Collective. D = Co Co^T; E = Tr(F D) + a sum_k D[idx_k]^2; u = a D[idx]
// (into Uout when given); g = 2 Cv^T (F + u) Co, nv x No.
void mbfx_cutoff_penalty_energy_grad(double* E, double* g, const double* F, const double* Cmo,
                                     double* Uout, const int* idx, double a, int n, int No,
                                     int L);

// Collective. The derivative of the penalty gradient g along the rotation v
// (nv x No): Hv = 2 dCv^T Fe Co + 2 Cv^T (Fe dCo + a dD[idx] Co), Fe = F +
// a D[idx], dD = dCo Co^T + Co dCo^T.
void mbfx_cutoff_penalty_hessvec(double* Hv, const double* F, const double* Cmo, const double* v,
                                 const int* idx, int n, double a, int No, int L);

// Collective. Newton iterations on the orbitals for the penalty weight a:
// one "It=" line per pass (energy and largest column norm of g), the
// Hessian from h Hessian-vector products, eigenvalues of magnitude below
// 2^-18 set to 2^-18, level-shifted steps of at most 1/32 per occupied
// column. After the pass whose g is at most tol the state is printed once
// more with It=-1; at most maxit passes. U receives a D[idx] of the last
// evaluation.
void mbfx_cutoff_penalty_newton(double* Cmo, const double* F, double* U, const int* idx, int n,
                                int No, double a, double tol, int L, int maxit);

// Collective. Central differences (rotations of +-2^-16) of E and g in every
// rotation parameter against g and the Hessian-vector product: per
// parameter a "g(a,i)" line with g and its difference, the analytic Hessian
// column and its difference from the numerical one.
void mbfx_cutoff_penalty_fd_check(const double* F, const double* Cmo, const int* idx, int n,
                                  int No, int L, double a);

// Collective. Rotates the m orbitals Cs among themselves to diagonalise
// Cs^T (F + U) Cs; es their energies ascending. Prints the column numbers,
// "e:" with es and "C:" with Cs.
void mbfx_canonicalise_subspace(double* Cs, double* es, const double* F, const double* U,
                                const int* idx, int n, int m, int L);

// Collective. flag 0: Cmo, e from the diagonalisation of F + U. flag != 0:
// F + U diagonalised in the basis of the current Cmo, its eigenvectors
// assigned by largest component (each new orbital takes the place of the
// old one it is closest to), occupied and virtual sets each sorted by
// energy, and Cmo rotated by them. Then E = sum of the No occupied
// energies, g = 2 D[idx] (L values), D = Co Co^T.
void mbfx_cutoff_potential_energy_grad(double* E, double* g, double* Cmo, double* e,
                                       const double* F, const double* U, const int* idx, int n,
                                       int No, int L, int flag);

// Collective. The first-order change of 2 D[idx] under the potential change
// v (L values) for the orbitals Cmo with energies e. A pair of equal
// occupied and virtual energies has no finite term and is left out.
void mbfx_cutoff_potential_hessvec(double* Hc, const double* Cmo, const double* e,
                                   const double* v, const int* idx, int n, int No, int L);

// Collective. Newton iterations on U maximising E(U) (concave): one "It="
// line per pass with E and max |g|, the L x L Hessian from L products, the
// least-squares Newton step inside a radius of 1/16 on the largest
// component (squared curvatures floored at 2^-40). After the pass whose g
// is at most tol the state is printed once more with It=-1; at most maxit
// passes. flag0 is the flag of the first evaluation. On return Cmo, e and
// E belong to the last evaluation.
void mbfx_cutoff_potential_solver(double* E, double* Cmo, double* e, const double* F, double* U,
                                  const int* idx, double tol, int n, int No, int L, int maxit,
                                  int flag0);

// Collective: the analysis of the type codes 700 - 799. Diagonalises F and
// reports the orbitals, density and block-pair norms; sub 0 checks the
// penalty derivatives (weight 4), sub 1 drives the far density to zero with
// ten penalty stages of doubling weight and the constraint potential, any
// other sub solves for the constraint potential from the start and reports
// the energy change. Needs 0 < No < n.
void mbfx_cutoff_density_driver(const double* F, const double* xyz, const int* offs, int No,
                                int nblk, int sub, double r0);

} // namespace talvero
