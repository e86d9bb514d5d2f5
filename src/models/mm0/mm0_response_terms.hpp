// Geometry-only terms of the MM0 response model: the pair loop (bond,
// charge-penetration and damped dispersion terms), the angle loop over the
// interaction lists, the sum of the c6 column, and the damped r^-6 and bare
// Coulomb pair kernels they rest on.
#pragma once

#include "models/mm0/mm0_params.hpp"

namespace talvero {

// D(beta r)/r^6, D the Tang-Toennies damping of order 9 (rcut > 0: with the
// long exponential cut-off, D = 1 from r = rcut on), with the gradient by A
// and the packed Hessian (xx, xy, yy, xz, yz, zz) when given (hess only
// with grad).
void mm0_pair_damped_r6(double* value, double* grad, double* hess, const double* A,
                        const double* B, double beta, double rcut);

// 1/|A - B| with the same outputs.
void mm0_pair_coulomb(double* value, double* grad, double* hess, const double* A,
                      const double* B);

// Bond entry of the centre type tc, neighbour type tn and multiplicity k:
// the plain type-pair entry for k = 0, else the special entry of the slot
// (-1 when there is none).
int mm0_bond_entry_index(const mm0data_rec* params, int tc, int tn, int k);

// Shared arguments of the two loops: energy, gradient (3N) and the packed
// 3N Hessian (or null) are added to; lists are N x width, a negative entry
// ends a row.
struct mm0_term_args {
  double* energy = nullptr;
  double* gradient = nullptr;
  double* hessian = nullptr;
  const double* coords = nullptr;
  const int* types = nullptr;
  const int* lists = nullptr;
  const int* mults = nullptr;
  const mm0data_rec* params = nullptr;
  int width = 0;
  int n = 0;
};

// Every pair: the special bond entry of a listed bond with a multiplicity
// that has one, else the type-pair entry; keb = 1 gives the stretch alone,
// otherwise -cq_i cq_j times the penetration part of the cloud potential
// (none without a cloud exponent), the sech bond term and -c6_i c6_j times
// the damped r^-6. Lists: the molecule's neighbour lists.
void mm0_pair_terms(const mm0_term_args& a);

// Every centre with every pair of its interaction-list entries that has a
// present ec record: the angle kernel with the roo/aoo radial constants of
// both bonds. Lists: the interaction lists (bonded first).
void mm0_angle_terms(const mm0_term_args& a);

// The out-of-plane terms (et) of a centre with three list entries and the
// torsion terms (ez) of chains a-c-b-d through the interaction lists, each
// central pair once; at most centre_zero_max (torsion_zero_max) legs of a
// term may be non-bonded (multiplicity 0).
void mm0_four_body_terms(const mm0_term_args& a);

// Adds the 3 x 3 block M (rows of atom v, columns of atom u, M[r][c] at
// 3r + c) to the packed Hessian; for u = v the diagonal block gets M + M^T.
void mm0_hess_add_block(double* H, const double* M, int u, int v);

// Sum of the types' c6 over the atoms.
void mm0_sum_c6(double* out, const int* types, const mm0data_rec* params, int n);

} // namespace talvero
