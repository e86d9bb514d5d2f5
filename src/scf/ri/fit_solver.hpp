// Fit-metric solver of the fitted-density Kohn-Sham model and the fitted
// Coulomb-plus-exchange-correlation response of perturbed densities.
//
// The two-centre Coulomb metric A(P, Q) = (P|Q) of the fit basis is kept in
// factored form (the record "invA"); every fit A c = b is solved through
// scf_fit_metric_solve with that factor, never by reading the record as an
// inverse. Layout of the factor by the `invert` code:
//   0        packed LDL^T factor of A (mat_packed_ldlt layout), N2(nfit)
//   nonzero  packed Householder reflectors of A = Q T Q^T, then the
//            diagonal d of T (nfit doubles), then its couplings e (nfit
//            doubles, e[k] couples k-1 and k, e[0] unused),
//            N2(nfit) + 2 nfit
// with N2(n) = n(n+1)/2.
#pragma once
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

#include <cstdint>

namespace talvero {

// Doubles of the factored metric of nfit functions for the invert code.
std::int64_t scf_fit_metric_size(int nfit, int invert);

// Collective: factorises the packed metric A in place (master's A; every
// process passes the same nfit and invert). invert 0: LDL^T; otherwise the
// Householder tridiagonalisation with d and e written right after the packed
// matrix, so A must hold scf_fit_metric_size(nfit, invert) doubles.
void scf_fit_metric_factor(double* A, int nfit, int invert);

// Serial: X = A^-1 B for m right-hand sides of length n held one after the
// other in B (X may be B). metric: the factored metric of the layout above.
// mode 0: LDL^T solve (shift unused); mode 1: (T + shift I)^-1 between the
// reflectors; any other nonzero mode: the shifted solve followed by one
// correction step against the unshifted T (error of second order in the
// shift). Work space (mode >= 2, not 1) from the memory stack.
void scf_fit_metric_solve(double shift, const double* metric, double* X, const double* B, int n,
                          int m, int mode);

// Records and settings of one fitted Coulomb-plus-XC response.
struct scf_fit_response_request {
  record_name<molecule_rec> molecule;
  record_name<basis_rec> basis;
  record_name<basis_rec> fit;
  record_name<double> Ca, Cb;             // occupied coefficients
  record_name<double> Ca1, Cb1;           // first-order occupied coefficients
  record_name<double> F1Ca, F1Cb;         // results J[f1] C_occ
  record_name<double> metric;             // the factored fit metric
  record_name<double> faa, fbb, fab;      // fit-space XC kernel
  record_name<double> da1, db1, fa1, fb1; // fit vectors written
  double thresh = 0.0;                    // integral threshold
  double shift = 0.0;                     // metric shift
  int invert = 0;                         // factor layout of the metric record
  int four = 0;                           // relativistic fit integrals (stops the run)
  int nocc_a = 0;
  int nocc_b = 0;
  int closed = 0;
  int count = 0;
};

// Collective fitted Coulomb-plus-XC response of count perturbations, each
// given as the first-order occupied coefficients (block i of Ca1 / Cb1:
// nbf x nocc at offset i nbf nocc). Writes da1/db1 (first-order fit
// coefficients c1), fa1/fb1 (the kernel products K c1 with the fit-space XC
// kernel faa, fbb, fab; batch scratch) and F1Ca/F1Cb (J[f1] C_occ per
// perturbation with the potentials f1 = A^-1 K c1 + c1_a + c1_b). The caller
// sizes the output records. closed != 0: one spin, db1 = da1, fb1 = fa1,
// F1Cb not written. count <= 0: only the loads, nothing written. four != 0
// stops the run (the relativistic fit integrals are not part of this
// version).
void scf_fit_coulomb_response(const scf_fit_response_request& q);

} // namespace talvero
