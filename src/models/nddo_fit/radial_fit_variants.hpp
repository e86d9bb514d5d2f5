// Variants of the three-variable fit that the fitting task does not use:
// the radial stage on its own, a joint fit of (t, s, R) with one exponent,
// analyses of a coefficient tensor and of the fit bases on a grid, a
// Legendre fit times exp(x t v), and a two-variable Legendre-Laguerre fit
// with its exponent scan. Coefficient layouts as in radial_fit.hpp.
#pragma once

#include "models/nddo/nddo_data_record.hpp"
#include "models/nddo_fit/radial_fit.hpp"

#include <array>
#include <span>
#include <vector>

namespace talvero {

// ------------------------------------------------------------ radial stage

// M coefficient curves of R: curve m's value and weight at R_k at k*M + m.
struct nddo_rfit_radial_data {
  std::span<const double> R;
  std::span<const double> curves, weights;
  int M = 1;
  double tol = 1e-6;    // exponent step that ends a refinement
  double target = 1e-6; // error target (square root of the weighted error sum)
  int scan = 0;         // as nddo_radial_fit_data::scan
  double lower = 0.5, upper = 4.0;
};

struct nddo_rfit_radial_result {
  int Nr = 0;
  double e = 0.0;           // square root of the error sum
  double a = 0.0;           // exponent a2
  std::vector<double> c;    // M x Nr Laguerre coefficients (curve m at m*Nr)
  int dropped = 0;          // eigen-directions cut off (largest seen)
};

// Grows Nr from first to last, refining a2 from start for every Nr and
// printing "Nr=%d e=%10.8lf"; stops at the first Nr with e <= target, from
// the second Nr on when e gained no more than a quarter of the target, or
// at last.
nddo_rfit_radial_result nddo_rfit_r_grow(const nddo_rfit_radial_data& data, double start, int first,
                                         int last);

// Scan and refinement of a2 for Nr terms from start (and the geometric
// start values of data.scan).
nddo_rfit_radial_result nddo_rfit_r_scan(const nddo_rfit_radial_data& data, double start, int Nr);

// ------------------------------------------------------------ joint fit

// A point of the joint fit: t = dz/dist (z difference over distance), s, R.
struct nddo_rfit_point {
  double dz = 0.0, dist = 1.0, s = 0.0, R = 0.0;
};

// Values and weights per point; f = exp(-2 a s - a R) sum c_ijk t^i s^j R^k.
struct nddo_rfit_joint_data {
  std::span<const nddo_rfit_point> points;
  std::span<const double> values, weights;
  double a = 1.0; // start exponent
  double tol = 1e-6;
  double target = 1e-6;
  int max_t = 9, max_s = 9, max_r = 9;
  int scan = 0;
  double lower = 0.5, upper = 4.0;
};

struct nddo_rfit_joint_counts {
  int Nt = 1, Ns = 1, Nr = 1;
};

// Basis row P_i(t) exp(-2 a s) L_j^(2)(4 a s) exp(-a R) L_k^(2)(2 a R) at
// (j*Nt + i)*Nr + k, and its derivative by a.
void nddo_rfit_tsr_row(double* row, double* drow, const nddo_rfit_joint_counts& n, double a,
                       const nddo_rfit_point& p);

// Weighted least squares at exponent a: the error sum, its derivative by a
// in *g, the coefficients (row layout) in c.
double nddo_rfit_tsr_solve(const nddo_rfit_joint_data& data, const nddo_rfit_joint_counts& n,
                           double a, double* g, std::vector<double>& c);

// Newton refinement of a (the rule and line of the (t, s) stage); the error
// sum at the final a.
double nddo_rfit_tsr_newton(const nddo_rfit_joint_data& data, const nddo_rfit_joint_counts& n,
                            double& a, std::vector<double>& c);

// Scan and refinement of a from data.a.
double nddo_rfit_tsr_scan(const nddo_rfit_joint_data& data, const nddo_rfit_joint_counts& n,
                          double& a, std::vector<double>& c);

// Grows (Nt, Ns, Nr) in three nested loops, printing
// "Nt=%d Ns=%d Nr=%d e=%10.8lf"; stops at the first e <= target, an inner
// loop from its second count on when e gained no more than a quarter of the
// target. Fills out->n, out->a (a, a) and out->c (power coefficients);
// returns e.
double nddo_rfit_tsr_grow(nddo_triple_term_rec* out, const nddo_rfit_joint_data& data);

// ------------------------------------------------------------ analyses

// Three-mode analysis of an Nt x Ns x Nr tensor c ((k*Ns + j)*Nt + i): for
// mode 1 (t), 2 (s), 3 (R) in turn the Gram matrix of the unfolded tensor
// (printed after "A(%d):"), its eigenvalues ("a:", ascending) and
// eigenvectors ("B:", column k for eigenvalue k), then c rotated into that
// eigenbasis. Returns the eigenvalues of the three modes.
std::array<std::vector<double>, 3> nddo_rfit_mode_analysis(std::span<double> c, int Nt, int Ns,
                                                           int Nr);

struct nddo_rfit_basis_spectra {
  std::vector<double> legendre, laguerre; // eigenvalues, ascending
};

// Overlap matrices on the grid of P_i(t), i < Nt (weights wt), and of
// exp(-2 a s) L_j^(2)(4 a s), j < Ns (weights ws), diagonalised: prints the
// Legendre eigenvalues ("o:", ascending) and eigenvectors ("B:", in that
// order), then the Laguerre overlap ("Dss:") and its eigenvalues and
// eigenvectors the same way.
nddo_rfit_basis_spectra nddo_rfit_basis_analysis(std::span<const double> t,
                                                 std::span<const double> wt,
                                                 std::span<const double> s,
                                                 std::span<const double> ws, int Nt, int Ns,
                                                 double a);

// ------------------------------------------------------------ two-variable fits

// A function of (u, v) on nu x nv nodes, fitted in u for each v node: value
// and weight of node (u_p, v_q) at q*nu + p.
struct nddo_rfit_exp_data {
  std::span<const double> u, v;
  std::span<const double> values, weights;
  double x = 0.0; // exponent of exp(x u v)
  int max_l = 8;
  double target = 1e-6;
};

struct nddo_rfit_exp_result {
  int L = 0;
  double e = 0.0;
  std::vector<double> c; // (L+1) x nv, column q the coefficients at v_q
};

// For L = 0, 1, ...: fits every v column by exp(x u v) sum_{l<=L} c_l P_l(u),
// printing "d:" (the tabulated values) once, then per L "C:" with the
// coefficients and " L=%2d e=%14.12lf"; stops at e <= target or max_l.
nddo_rfit_exp_result nddo_rfit_legendre_exp_fit(const nddo_rfit_exp_data& data);

struct nddo_rfit_ll_result {
  double a = 0.0;
  double f = 0.0;              // error sum
  double g = 0.0;              // its derivative by a
  std::vector<double> e;       // error per function
  std::vector<double> c;       // nR x Nt*Ns coefficients (column j*Nt + i)
};

// Two-variable fit of the nR functions of data (R nodes unused) by
// P_i(t) exp(-2 a s) L_j^(2)(4 a s), i < Nt, j < Ns, at exponent a.
nddo_rfit_ll_result nddo_rfit_legendre_laguerre_solve(const nddo_radial_fit_data& data, int Nt,
                                                      int Ns, double a);

// Solves at a = lower (upper/lower)^(i/count), i = 0..count, printing
// "a=%12.10lf f=%15.13lf g=%13.10lf h=%12.10lf d=%13.10lf" (curvature h and
// Newton step d from differences at a +- 0.001 a) and per function
// "               e=%15.13lf"; returns the solution of smallest error.
nddo_rfit_ll_result nddo_rfit_legendre_laguerre_scan(const nddo_radial_fit_data& data, int Nt,
                                                     int Ns, double lower, double upper,
                                                     int count);

} // namespace talvero
