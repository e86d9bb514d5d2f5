// Per-atom charges and radii of the QM model. A total charge Q is spread
// over the atoms from two per-atom parameters u and v: continuously, by
// minimising sum (u_i q_i + v_i q_i^2 / 2) under sum q_i = Q, or in whole
// numbers, by filling the atoms' discrete levels e_ik = (k - nq_i) v_i - u_i
// (k = 0 .. nu_i - 1) lowest first with sum nq_i - Q electrons.
#pragma once

#include <string>

#include "models/qm_params/qm_record.hpp"

namespace talvero {

// q_i = (lambda - u_i)/v_i with the lambda that gives sum q_i = Q; every v_i
// must be nonzero (a zero stops the run with a message).
void qm_charges_continuous(double* q, const double* u, const double* v, int n, int Q);
// q_i = nq_i - (filled levels of atom i); equal energies fill in list order
// (lower atom, then lower k). No electrons to place leaves q = nq; more
// electrons than levels stop the run with a message.
void qm_charges_integer(double* q, const double* u, const double* v, const int* nq, const int* nu, int n, int Q);
// Every atom's cut-off radius ("r0") in order; returns -1 at the first atom
// whose radius is below 0.5 or whose element has no parameters (later radii
// unwritten), else 0 (also for n <= 0).
int qm_atom_param_lookup(double* radii, const int* z, const qmdata_rec* q, int n);
// Why the lookup above fails, naming the first such atom, its element and
// the record "r0" (empty when it does not fail).
std::string qm_atom_radius_fault(const int* z, const qmdata_rec* q, int n);

} // namespace talvero
