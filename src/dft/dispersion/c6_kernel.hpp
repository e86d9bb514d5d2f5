// Nonlocal C6 correlation kernels: the per-point quantities of the four
// model forms, the pair sums over all pairs of grid points, the molecular C6
// coefficient they imply and the spectrum histogram of the C6 report.
//
// The energy is E = 1/2 sum_i sum_j e(Q_i, Q_j, R_i, R_j), self pairs
// included. Every grid point carries np = form quantities Q_i (point-major:
// point i at np*i .. np*i + np - 1). A driver evaluates Q on its share of the
// points with xc_c6_local, sums Q over the processes, runs a pair operation on
// every process with the same arguments, sums the outputs over the processes
// and turns the potential A_i = dE/dQ_i into potentials and derivatives with
// respect to the density through xc_c6_local_d1 / xc_c6_local_d2.
//
// Forms: 1 one weighted separable quantity, damped 1/(r^2 + a^2)^3 pair;
// 2 (q, u) with the VV10-type denominator of the pair variant; 3 the VV10
// kernel itself, (w n, w0, kappa); 4 four weighted quantities, the kernel
// expanded to second order about the common length a^2.
#pragma once

#include "dft/dispersion/vv10_terms.hpp"
#include "dft/functionals/functional_names.hpp"

#include <cstdint>

namespace talvero {

// Density data of one grid point: n, dn/dx, dn/dy, dn/dz. Drivers keep these
// contiguously, one per point.
struct c6_point_rec {
  double n;
  double gx;
  double gy;
  double gz;
};
static_assert(sizeof(c6_point_rec) == 4 * sizeof(double));

// The C6 parameter block of a functional record.
inline c6_params c6_params_of(const functional_rec& f) {
  return c6_params{f.vv_c, f.vv_b, f.reserved_104, f.nl_param1, f.nl_param2};
}

// ---------------------------------------------------------------------------
// Local operations (one point). A form outside 1..4 writes nothing. Every
// form writes zeros below its density cut-off.

// The np quantities of the point, weighted by w where the form weights them.
void xc_c6_local(double* out, const c6_point_rec& point, const c6_params& params, int form,
                 int mode, double w);

// First derivatives per unit weight. With pot (np values, the point's
// potential): out[0] = sum_k pot_k dQ_k/dn / w, out[1..3] = sum_k pot_k
// dQ_k/d(grad n) / w. With pot null: np rows of 4 values (dQ_k/dn,
// dQ_k/d(grad n)) / w.
void xc_c6_local_d1(double* out, const c6_point_rec& point, const double* pot,
                    const c6_params& params, int form, int mode, double w);

// With pot required: o1 (4) as xc_c6_local_d1 with pot; o2 (10) the second
// derivatives of sum_k pot_k Q_k / w in the order (n,n), (n,gx), (n,gy),
// (n,gz), (gx,gx), (gx,gy), (gy,gy), (gx,gz), (gy,gz), (gz,gz); o3 (4) the
// derivative of o1 with respect to w at fixed pot.
void xc_c6_local_d2(double* o1, double* o2, double* o3, const c6_point_rec& point,
                    const double* pot, const c6_params& params, double w, int form, int mode);

// ---------------------------------------------------------------------------
// Pair operations. The points are cut into blocks of 64; the block pairs
// (J <= I) are numbered in order and process p takes those whose number is p
// modulo the process count. Outputs are only added to (+=), nothing is
// communicated; the caller zeroes the outputs, calls on every process and sums
// the outputs over the processes.

// Inputs shared by the pair operations.
struct c6_pair_args {
  const double* Q = nullptr;          // np per point, already summed over processes
  const double* R = nullptr;          // x, y, z per point
  const std::int32_t* atom = nullptr; // atom of each point (gradient and derivatives)
  int n = 0;                          // number of points
  int natoms = 0;                     // number of atoms (derivatives of the potential, Hessian)
  int form = 0;                       // 1..4 (functional_rec::np)
  int variant = 0;                    // pair variant (functional_rec::ne)
  double a = 0.0;                     // damping length (c6_params::a)
};

// A (np per point) += dE/dQ.
void xc_c6_pair_potential(double* A, const c6_pair_args& in);

// Y += (mixed second derivatives between the two points of every pair) X for
// E response vectors; vector k of point i at (i*E + k)*np. The same-point part
// B_i X_i is the caller's (B from xc_c6_pair_response).
void xc_c6_pair_cross_response(double* Y, const double* X, int E, const c6_pair_args& in);

// A += dE/dQ as the potential (also for form 1); B (np(np+1)/2 per point,
// lower triangle by rows) += the same-point second derivatives. Form 1 leaves
// B unchanged.
void xc_c6_pair_response(double* A, double* B, const c6_pair_args& in);

// A += dE/dQ; G (3 per atom) += the explicit nuclear gradient of E for points
// that move rigidly with their atoms.
void xc_c6_pair_gradient(double* A, double* G, const c6_pair_args& in);

// D += the explicit nuclear derivatives of A: point i, atom k, coordinate c,
// quantity m at ((i*natoms + k)*3 + c)*np + m.
void xc_c6_pair_potential_nuc_d1(double* D, const c6_pair_args& in);

// D as xc_c6_pair_potential_nuc_d1; H (packed lower triangle of order
// 3*natoms, (r, s) at r(r+1)/2 + s) += the explicit nuclear Hessian of E.
void xc_c6_pair_hessian(double* D, double* H, const c6_pair_args& in);

// Whether the form reads the damping length a (forms 1 and 4; form 2 with a
// pair variant outside 0..2 or a local mode other than 0 and 1).
bool xc_c6_damping_needed(int form, int mode, int variant);
// Stops the run with a message when a parameter the form divides by is not a
// positive finite number: the damping length where it is read, the blend
// width s for forms 2 and 4 with a local mode other than 0 and 1. Collective
// in effect: every process sees the same parameters.
void xc_c6_check_params(int form, int mode, int variant, const c6_params& params);

// ---------------------------------------------------------------------------
// Molecular C6 coefficient: *out = minus the C6 coefficient of two copies of
// the system far apart. The caller sets *out = 0 on every process, calls on
// every process and sums *out over the processes. Forms 1, 4 and form 2 with
// ne != 0 use the separable rule (master only); forms 2 (ne = 0) and 3 the
// distributed double sum.
void xc_c6_coefficient(double* out, const double* Q, int n, int np, int ne);
// Double sums of one block pair for two and three values per point (q, g).
void xc_c6_coefficient_pairs2(double* out, const double* Q, int J, int I, int nJ, int nI);
void xc_c6_coefficient_pairs3(double* out, const double* Q, int J, int I, int nJ, int nI);
// (q, g) -> (q sqrt(0.75/g^3), 1/g) when q > 0; otherwise unchanged.
void xc_c6_separable_weight(double* pair);

// ---------------------------------------------------------------------------
// C6 spectrum histogram: count (weight, value) pairs, weights of the pairs
// with positive weight summed in bins equally spaced in ln(value), a bins per
// factor 2, at most m bins; printed on standard output.
void xc_c6_spectrum_histogram(const double* pairs, int count, int a, int m);
void xc_c6_spectrum_print(const double* bins, int m, double e, double top);
void xc_c6_spectrum_range(double* out_min, double* out_max, const double* pairs, int count,
                          double threshold);
void xc_c6_spectrum_bins(double* bins, int m, const double* pairs, int count, double e,
                         double top, double threshold);

// ---------------------------------------------------------------------------
// Self-checks: analytic derivatives against central differences, printed on
// standard output (master only for the pair sums, which are collective).
void xc_c6_form1_pair_check(const double* R1, const double* R2, double a2);
void xc_c6_local_d2_check(const c6_point_rec& point, const c6_params& params, int form,
                          int mode);
void xc_c6_pair_potential_nuc_d1_check(const c6_pair_args& in);
void xc_c6_pair_gradient_check(const c6_pair_args& in);
void xc_c6_pair_hessian_check(const c6_pair_args& in);

} // namespace talvero
