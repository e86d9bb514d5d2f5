// Nuclear second derivatives of the exchange-correlation energy of fitted
// densities on the molecular grid, and the two grid integrals the fitted
// analytic Hessian combines with them: the XC kernel over the fit functions
// and the nuclear derivatives of the fit-basis XC potential.
//
// E = sum over points of w e: w the point weight (quadrature weight times
// the partition weight of the owner atom), e the functional's energy
// density at the spin densities rho_s = sum_k c_s,k phi_k. With an atom move
// its fit functions, the partition weights of the points whose near-atom
// list holds it, and the points of its own radial shells (the grid frames
// and shell counts are held fixed). Partitions: NEW the exponent cell
// function of the fit basis; every other kind the shares of the reference
// (atomic) densities of `ref`, as in the fitted gradient loop.
//
// All three are collective over point set 0: the master's coefficient
// vectors are broadcast, the points of each shell are dealt over the
// processes, and the results are summed onto the master (other processes
// may pass null outputs). Functional types above 0 are gradient-corrected.
#pragma once

#include "dft/functionals/functional_names.hpp"

namespace talvero {

struct molecule_rec;
struct basis_rec;
struct grid_rec;

// H (nsets packed 3N x 3N lower triangles, set s at s 3N(3N+1)/2) += the
// second derivatives of E with the coefficients held fixed, per set of
// vectors ca, cb (set s at s nfit; closed != 0: both spins from ca).
// Timer "Ex. - Corr.  2nd Derivatives".
void grid_xc_hessian_fitted(const molecule_rec* molecule, basis_rec* fit_basis,
                            const grid_rec* grid, const double* ca, const double* cb,
                            const double* ref, double* H, functional_rec functional, int nsets,
                            int closed);

// The same for packed density matrices Da, Db over the orbital basis
// (closed != 0: Da for both spins, Db not read), on the master's packed H
// over the basis's atoms. Partitions: NEW the exponent cell function of the
// orbital basis, OLD the free-atom orbital densities, B4 the cell functions
// over all atoms (derivatives over all 3N coordinates). Stops the run for
// functional types other than 0 and 1 and for the expansion forms of
// nonzero type. Timer "Ex. - Corr.  2nd Derivatives".
void grid_xc_hessian(double* H, const double* Da, const double* Db, basis_rec* basis,
                     const grid_rec* grid, const functional_rec* functional, int closed);

// The kernel over the fit functions, K(k, l) = sum over points of w X_k .
// k_st X_l with X = (phi, grad phi) (phi alone for a local functional),
// replacing the master's K. mode -1: alpha-alpha, 1: beta-beta (packed
// lower triangles); 0: alpha-beta, full, element k nfit + l for the beta
// function k and the alpha function l. closed != 0: K_aa + K_ab, packed,
// whatever the mode. Timer "Ex. - Corr.  Response".
void grid_xc_kernel_fitted(const molecule_rec* molecule, basis_rec* fit_basis,
                           const grid_rec* grid, const double* ca, const double* cb,
                           const double* ref, double* K, functional_rec functional, int mode,
                           int closed);

// Nuclear derivatives of the fit-basis XC potential V_s(k) = sum over
// points of w v_s . X_k with the coefficients held fixed: Va1, Vb1 nsets
// blocks of 3N columns of nfit (column 3A + c), overwritten on the master;
// Vb1 not touched when closed. Timer "Ex. - Corr.  1st Derivatives".
void grid_xc_potential_d1_fitted(const molecule_rec* molecule, basis_rec* fit_basis,
                                 const grid_rec* grid, const double* ca, const double* cb,
                                 const double* ref, double* Va1, double* Vb1,
                                 functional_rec functional, int nsets, int closed);

// One point's terms of the potential derivatives for one spin into out (3N
// columns of nfit): v the functional's first derivatives, dV (3n records of
// 8) the total first-order potential along each list coordinate, w and W1
// (3n) the weight and its total derivatives, values (ncomp per listed
// function; first derivatives, and second ones for gradient != 0) with
// their function numbers and the n + 1 per-atom offsets, list the atom
// numbers, o the owner's list position. Adds the weight and potential terms
// and those of the fit functions moving relative to the point.
void grid_fit_potential_d1_accumulate(const double* v, const double* dV, double w,
                                      const double* W1, double* out, const double* values,
                                      const int* functions, const int* offsets, const int* list,
                                      int ncomp, int nfit, int o, int n, int gradient);

} // namespace talvero
