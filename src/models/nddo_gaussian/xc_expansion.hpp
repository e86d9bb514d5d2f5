// Exchange and correlation of the Gaussian NDDO model as a second-order
// expansion in the density matrix about the superposition of spherical
// atomic densities (per spin half the element's shell occupations spread
// over the o functions): a constant E, a linear term F (packed symmetric
// over all o and v functions) and a quadratic term K (supermatrix layout),
// so that E + sum_pq P_pq F_pq + sum_pqrs K_pqrs G_pqrs with
// G_pqrs = P_pq P_rs / 2 is the Taylor expansion of the functional's
// energy. Integrated on an atom-centred grid: 120 log3 radial shells per
// atom (scale 7), adaptive Lebedev shells, Becke cells of 4 iterations.
#pragma once

#include "models/nddo/nddo_data_record.hpp"

namespace talvero {

struct functional_rec;

inline constexpr int kNddoXcShells = 120;
inline constexpr double kNddoXcRadialScale = 7.0;

// The PBE record of the model (exchange code 2, correlation code 3, no
// exact exchange, exchange scale 1).
void nddo_xc_pbe_functional(functional_rec* f);

// Values of the o functions (into vo) and v functions (into vv) of all n
// atoms at a point, atom by atom in each set; order 0: 1 value per function,
// 1: 4 (value, d/dx, d/dy, d/dz), 2: 10 (also xx, xy, xz, yy, yz, zz).
// Either output may be null.
void nddo_gauss_function_values(double* vo, double* vv, const double* point, const double* coords,
                                const nddo_atom_type_rec* const* atoms, int order, int n);

// Lebedev point count of every atom and radial shell (table[i nr + g]),
// chosen from the change of the shell's o-function norms between orders.
void nddo_grid_angular_counts(int* table, const double* coords,
                              const nddo_atom_type_rec* const* atoms, int nr, int n, double tol,
                              double a);

// Weights and points (3 each) of the grid of the table, atom by atom.
void nddo_xc_grid_build(double* weights, double* points, const int* counts, const double* coords,
                        int nr, int n, double a);

// Adds the expansion terms integrated over a given grid (each of E, F, K
// may be null; without K the expansion is of first order).
void nddo_xc_expand_on_grid(double* E, double* F, double* K, const double* weights,
                            const double* points, const double* coords,
                            const nddo_atom_type_rec* const* atoms, const functional_rec* f, int n,
                            long long npts);

// Builds the grid and adds the expansion terms to E, F and K.
void nddo_xc_grid_integrate(double* E, double* F, double* K, const double* coords,
                            const nddo_atom_type_rec* const* atoms, const functional_rec* f,
                            double tol, int n);

// Point helpers. values: 4 per function (o functions first); rho4 the
// per-spin density vector from the first N1 functions.
void nddo_xc_point_density(double* rho4, const double* values, const double* occ, int N1);
void nddo_xc_add_linear(double* F, const double* values, const double* v, int N, double w);
void nddo_xc_add_quadratic(double* K, const double* values, const double* faa, const double* fab,
                           const double* fbb, int N, double w);

// Point helpers of the gradient. values: 10 per function (value, gradient,
// second derivatives); d: the 4-vectors d_pq = (phi_p phi_q,
// grad(phi_p phi_q)) of the unordered pairs in packed order (np of them).
// sigma = (1/2) sum over all p, q of P_pq d_pq for P packed over the N
// functions, with rows_p = sum_q P_pq (phi_q, grad phi_q) (4 per function)
// for its atom derivatives.
void nddo_xc_point_vector_p(double* sigma, double* rows, const double* P, const double* values,
                            const double* d, int N);
// tau (4 x 4) = sum over all index quadruples of G_pqrs d_pq d_rs^T for G in
// the supermatrix layout (pairs A >= B at A(A+1)/2 + B), with
// h_A = sum over pairs B (both orders) of G_AB d_B (4 per pair) for its atom
// derivatives; mult_A is 1 for a pair p = q, else 2.
void nddo_xc_point_tensor_g(double* tau, double* h, const double* G, const double* d,
                            const double* mult, long long np);

// Adds to grad (3 per atom) the derivative with respect to all atom
// positions of E + sum P F + sum K G for the given P (packed over all o and
// v functions) and G (supermatrix layout); either may be null (zero). The
// grid of nddo_xc_grid_integrate is rebuilt. With constant = 0 the
// constant E is left out (for callers that keep only F and K, or only K).
void nddo_xc_grid_gradient(const double* P, const double* G, double* grad, const double* coords,
                           const nddo_atom_type_rec* const* atoms, const functional_rec* f,
                           double tol, int n, int constant = 1);

// Point part at fixed grid: writes e_out (the integrand of every point) and
// g_out (3 per point: the point's own derivative, weight included) and adds
// the derivatives through the functions and the reference density to grad.
void nddo_xc_gradient_on_grid(double* e_out, double* g_out, double* grad, const double* P,
                              const double* G, const double* weights, const double* points,
                              const double* coords, const nddo_atom_type_rec* const* atoms,
                              const functional_rec* f, int n, long long npts, int constant = 1);

// Derivatives through the point positions and the partition weights, for
// the integrands e_p and point derivatives g_p: every point moves with its
// atom and turns with the atom's grid frame (the frame follows the
// neighbours), and the partition weights follow all atoms.
void nddo_xc_grid_weight_gradient(double* grad, const double* e_p, const double* g_p,
                                  const int* counts, const double* coords, int nr, double a,
                                  int n);

// Total number of grid points of a table.
long long nddo_xc_grid_size(const int* counts, int nr, int n);

} // namespace talvero
