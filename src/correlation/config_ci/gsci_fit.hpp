// How well a spin-orbital CI state is represented by internally contracted
// functions: single and double excitation operators applied to the state's
// own reference part R (its class-0 coefficients). The operators, in the
// order of the contracted vector: the identity; internal singles and
// doubles (within the c = No+Nf internal spin orbitals); external singles
// (internal to virtual); semi-internal doubles (two internal emptied, one
// internal and one virtual filled); external doubles (two virtuals filled).
// The virtual index is the fastest, as in the determinant order.
#pragma once

#include "correlation/config_ci/gsci_engine.hpp"

#include <cstdint>

namespace talvero {

// Number of contracted functions of c internal and Nv virtual spin
// orbitals: 1 + c(c-1) + 6 C(c,4) + c Nv + 3 C(c,3) Nv + C(c,2) C(Nv,2).
std::int64_t corr_gsci_contracted_count(int c, int Nv);

// Collective. T is the NT x L matrix whose column for operator E holds, at
// determinant D, the sum of sign(D, Q) R[Q] over the reference determinants
// Q with D - Q = E. Mode 1: ci := T con; mode -1: con := T^T ci. The inputs
// (Ko: every "ci.Ko" entry, ref: F doubles, and ci or con) must be the same
// on every process; the result is complete on the master.
void corr_gsci_contracted_map(const gsci_tables_rec& t, const int* Ko, const double* ref,
                              double* ci, double* con, int mode);

// Collective. Fits state i (vector i of T, NT doubles) by the contracted
// functions of its own reference part (written over vector i of T0) by
// conjugate gradients on T^T T x = T^T psi, prints the iterations and the
// remainder norm G, writes the remainder psi - T x as vector r of T and
// returns G on the master.
double corr_gsci_contracted_fit(const gsci_engine_args& a, const char* T, const char* T0, int i,
                                int r);

} // namespace talvero
