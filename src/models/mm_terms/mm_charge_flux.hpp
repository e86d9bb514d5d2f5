// Geometry-dependent atomic charges of the MM force field: base charges,
// bond charge flux and angle charge flux, and the angular shape functions
// of the angle flux.
#pragma once

#include "models/mm_terms/mm_term_lists.hpp"

namespace talvero {

// The two shape functions of an angle A-Q-B (Q the centre) with arm 1 = A-Q
// damped by (a1, o1, rc1) and arm 2 = B-Q by (a2, o2, rc2):
//   V1 = D1(|A-Q|) D2(|B-Q|) sum_l coef1[l] P_l(cos theta),
//   V2 = tanh(ar (|A-Q| - |B-Q|)) D1 D2 sum_l coef2[l] P_l(cos theta),
// D the damped radial factor (1 when the steepness is <= 0, 0 beyond the
// arm's cut-off). Each block of 28 doubles: V; dV/dA; dV/dB; d2V/dA2 packed;
// d2V/dB_i dA_j at 13 + 3 i + j; d2V/dB2 packed. Derivatives with respect
// to Q are minus the sums over A and B. Entries beyond the order are left
// as they were.
void mm_angle_legendre_pair(double* out1, double* out2, const double* A, const double* B,
                            const double* Q, const double* coef1, double ar, double a1,
                            double a2, double o1, double o2, double rc1, double rc2,
                            const double* coef2, int order);

// Theory MM charges of the own atoms (index modulo the process count):
// value pass (gradient null): q = formal charge + reference charge of the
// kind, plus the bond charge flux of the pairs and the angle charge flux of
// the centres visited from the own atoms (q is cleared first; phi unread).
// Gradient pass (q null): adds the gradient of sum_a phi_a q_a at fixed
// phi. Partial sums for the caller to reduce.
void mm_charge_flux(double* q, const double* phi, double* gradient, const int* formal,
                    const mm_term_lists& lists);

// Inputs and outputs of the theory MM_1 bond charge flux; every array may
// be null (its work is skipped). Derivative matrices hold the atom (or site
// value) index fastest: n x 3n (dq, dNw, Hw) and St x 3n (dsigma, Hs).
struct mm_bond_flux_io {
  // value pass
  double* q = nullptr;
  double* dq = nullptr;
  // derivative pass
  double* gradient = nullptr;
  double* hessian = nullptr; // packed 3n
  const double* phi = nullptr;
  double* dEdNw = nullptr;
  double* dEdsigma = nullptr;
  double* Hw = nullptr; // half of the dNw part of d(dEdNw)/dx
  double* Hs = nullptr; // twice d(dEdsigma)/dx
  // weighted coordination numbers, per-atom site values (Lt values per
  // atom, atom by atom) and their Cartesian derivatives
  const double* Nw = nullptr;
  const double* sigma = nullptr;
  const double* dNw = nullptr;
  const double* dsigma = nullptr;
  const int* Lt = nullptr;
};

// Theory MM_1 bond charge flux of every pair with a "qb" entry: the amount
// moved to the first-side atom depends on the distance, on both atoms'
// weighted coordination numbers (less the pair's own share) and on their
// site values. Adds the symmetric parts and the transfers to q with their
// derivatives dq (value pass), and the derivatives of sum_a phi_a q_a
// (derivative pass).
void mm_bond_charge_flux_mm1(const mm_bond_flux_io& io, const mm_term_lists& lists);

// Theory MM_1 angle charge flux of every centre: increments to q and their
// Cartesian derivatives dq (n x 3n); gradient and packed Hessian of
// sum_a phi_a q_a at fixed phi. Every output may be null.
void mm_angle_charge_flux_mm1(double* q, double* dq, double* gradient, double* hessian,
                              const double* phi, const mm_term_lists& lists);

} // namespace talvero
