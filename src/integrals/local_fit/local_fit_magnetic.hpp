// Magnetic three-centre fit records: the three components of
// (a b [(R_a - R_b) x r]_k | P), a the row function (centre R_a), b the
// listed orbital function (centre R_b), r the electron position, in the
// index / values layout of the local-fit records with three blocks per row
// function. The shell-pair engine of local_fit_shellpair.hpp with pair
// expansions that carry the cross-product sets.
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

#include <cstdint>

namespace talvero {

struct basis_rec;

// out[(k nPair + v) nP + u] (overwritten) = component k of
// (pair function v [(B - A) x r]_k | fit function u) for one contracted
// orbital shell pair (m2 primitive pairs of gint_pairs_by_shell with extra
// order 1, filled by gint_pairexp_shellpairs_magnetic; A the first centre
// of the lists, B the second; v = second-shell function (2l+1) +
// first-shell function) against one fit shell (m1 one-centre records with
// coefficients, nP functions).
void int2e_fit3c_magnetic_kernel(double* out, const prim_centre_rec* fits,
                                 const prim_pair_rec* pairs, int m1, int m2, int nP, int nPair);

// Collective writer of the magnetic records. Makes its own shell-pair
// estimates (the master writes them, nS(nS+1)/2 packed doubles, to
// estimateName when given) and deals the row atoms by them; primitive pairs
// are screened at thr / (8 W), W the largest estimate. Per row function
// three blocks (x, y, z) of TA x TB values, fit function fastest. A fit
// shell (and the orbital shell) is listed when some component exceeds thr.
// On return the master holds the counts per process and their totals at
// index nproc; the integral count grows by 3 TA TB per row shell. Timer
// "Coulomb-type Integrals".
void int2e_fit3c_store_magnetic(const char* valuesName, const char* indexName,
                                const char* estimateName, const basis_rec* orbital,
                                const basis_rec* fit, std::int64_t* integrals, double thr,
                                std::int64_t* blocks);

} // namespace talvero
