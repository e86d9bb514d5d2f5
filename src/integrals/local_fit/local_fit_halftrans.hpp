// Half-transformation of the local-fit three-centre integrals with a batch
// of orbital vectors, X(a, k, P) = sum_b (ab|P) c(b, k0 + k), and the
// back-contraction Y(k, b) = sum_a,P X'(a, k, P) (ab|P), both recomputing
// the integral blocks of this process's row atoms (no values record).
//
// Half-transformed record (one per process): the index header (nS, nF,
// offA, offB, t, rows padded to nS; int32), then per row shell nB and listB
// (nF slots; int32) followed by G blocks of n_o x TB doubles, [orbital
// k][listed fit function], one per row function. Coefficient and result
// records: dense nbf x norb, orbital k at k nbf.
//
// Arguments: the bases, Kpr and Krr, thr and dual as for the writers of
// local_fit_writers.hpp; the batch is orbitals k0 ... k0 + n_o - 1.
// Collective; timer "Coulomb-type Integrals".
#pragma once

namespace talvero {

struct basis_rec;

// Creates XName from the master's coefficient record coefName.
void int2e_fit3c_half_transform(const char* XName, const char* coefName,
                                const basis_rec* orbital, const basis_rec* fit, const int* Kpr,
                                const int* Krr, double thr, int k0, int n_o, int dual);

// Reads XName (written for the same bases, lists, thr and dual; a row
// whose recomputed fit list differs from the stored one stops the run) and
// writes Y into rows k0 ... k0 + n_o - 1 of the master's resultName (a
// missing record is created when k0 = 0).
void int2e_fit3c_back_contract(const char* XName, const char* resultName,
                               const basis_rec* orbital, const basis_rec* fit, const int* Kpr,
                               const int* Krr, double thr, int k0, int n_o, int dual);

} // namespace talvero
