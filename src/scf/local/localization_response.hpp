// Response of the Boys localisation: carries an energy derivative with
// respect to localised orbital coefficients back to the canonical orbitals
// of a block, with the linear response of the Boys condition.
//
// Pair-rotation vectors hold one value per pair p > q at p(p-1)/2 + q.
// X and W are three packed symmetric n x n matrices one after the other;
// rhs is packed with a diagonal slot, element (p, q), p > q, at
// p(p+1)/2 + q standing for M(p, q) = -M(q, p).
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// Collective; the master holds the data. Columns first .. first+n-1 of
// can_rec and loc_rec, the packed overlap metric_rec and the three dipole
// matrices of dip_rec. w_in's block columns (nbf each) are turned into the
// canonical basis with the localisation response and written to w_out; the
// three packed AO accumulators of acc_rec are written (accumulate 0) or
// added to (accumulate 1).
void lri_localization_response(record_name<double> dip_rec, record_name<double> can_rec, record_name<double> loc_rec,
                               record_name<double> metric_rec, record_name<double> w_in, record_name<double> w_out,
                               record_name<double> acc_rec, int first, int n, int nbf, int accumulate);

// Serial: solves the pair-rotation system of the Boys Hessian at the
// localised point X for the right-hand side rhs by preconditioned
// conjugate gradients and returns the dipole response W.
void lri_boys_response_solve(const double* X, double* W, const double* rhs, int n, double tol);

// The Hessian diagonal over the pairs.
void lri_boys_hessian_diag(double* diag, const double* X, int n);

// The Hessian applied to the pair vector v.
void lri_boys_hessian_times(double* out, const double* v, const double* X, int n);

// The dipole response W (three packed n x n) of the pair vector v.
void lri_boys_dipole_response(double* W, const double* X, const double* v, int n);

} // namespace talvero
