// Effective-core-potential matrices and their nuclear derivatives (local and
// semi-local terms), and the kinetic-energy correction matrix, over the
// orbital basis. Matrices, densities and Hessians are packed symmetric on
// the master; gradients hold 3 doubles per atom. Every operation is
// collective and adds to the master's arrays only.
#pragma once

namespace talvero {

struct basis_rec;
struct ecp_atom_rec;
struct prim_pair_rec;

// The local potential of atom C (record rec, position C) on a pair list.
// nout 0: adds its Hermite coefficients into block `block` of every pair's
// second buffer (cleared first when zero != 0). nout > 0: out[x] (cleared
// first) = sum over pairs of the table contracted with block block + x of
// the first buffer. Nothing for a record of kind > 0 without core
// electrons. A term power other than 1 or 2 stops the run with a message.
void int1e_primitive_kernel(prim_pair_rec* pairs, double* out, const double* C,
                            const ecp_atom_rec* rec, int npairs, int nout, int block, int zero);

// Adds the local term of every atom to one packed symmetric matrix.
void ecp_local_matrix(double* out, const basis_rec* basis, const ecp_atom_rec* ecp);

// Adds atom C's local term to packed matrix C of an array of one per atom.
void ecp_local_matrix_by_atom(double* out, const basis_rec* basis, const ecp_atom_rec* ecp,
                              double threshold);

// grad += dE/dX, E = sum D_mn <m| V_local |n>.
void ecp_local_grad(double* grad, const double* D, const basis_rec* basis,
                    const ecp_atom_rec* ecp);

// out[3(X - f) + k] += d<m|V_local|n>/dX_k for the atoms X = f .. f+m-1.
void ecp_local_deriv1(double* out, const basis_rec* basis, const ecp_atom_rec* ecp, int f, int m);

// hess += d2E/dX dY of E = sum D_mn <m| V_local |n>.
void ecp_local_deriv2(double* hess, const double* D, const basis_rec* basis,
                      const ecp_atom_rec* ecp);

// Adds the semi-local term: per_atom 0 sums all atoms into one packed matrix,
// 1 puts atom C's term into packed matrix C.
void ecp_semilocal_matrix(double* out, const basis_rec* basis, const ecp_atom_rec* ecp,
                          int per_atom);

// grad += dE/dX, E = sum D_mn <m| U_semilocal |n>.
void ecp_semilocal_grad(double* grad, const double* D, const basis_rec* basis,
                        const ecp_atom_rec* ecp);

// out[3(X - f) + k] += d<m|U_semilocal|n>/dX_k for the atoms X = f .. f+m-1.
void ecp_semilocal_deriv1(double* out, const basis_rec* basis, const ecp_atom_rec* ecp, int f,
                          int m);

// hess += d2E/dX dY of E = sum D_mn <m| U_semilocal |n>.
void ecp_semilocal_deriv2(double* hess, const double* D, const basis_rec* basis,
                          const ecp_atom_rec* ecp);

// Adds 1/2 <grad m| f |grad n> of the kinetic-energy corrections to a packed
// symmetric matrix (master). Collective.
void int1e_kinetic_correction(double* out, const basis_rec* basis, const ecp_atom_rec* ecp,
                              double threshold);
// grad += dE/dX, E = sum D_mn 1/2 <grad m| f |grad n>.
void int1e_kinetic_correction_grad(double* gradient, const double* density,
                                   const basis_rec* basis, const ecp_atom_rec* ecp,
                                   double threshold);
// out[3(X - f) + k] += d(1/2 <grad m| f |grad n>)/dX_k for the atoms
// X = f .. f+m-1.
void int1e_kinetic_correction_deriv1(double* out, const basis_rec* basis,
                                     const ecp_atom_rec* ecp, int f, int m, double threshold);
// hess += d2E/dX dY of the same E.
void int1e_kinetic_correction_deriv2(double* hessian, const double* density,
                                     const basis_rec* basis, const ecp_atom_rec* ecp,
                                     double threshold);

} // namespace talvero
