// The dominant configurations of a singles vector, as the CI-singles state
// tables print them.
#pragma once

namespace talvero {

// Master. The largest coefficients of the singles vector x in turn (each
// printed one is zeroed in x) until their squares sum to 0.99 (to 0.99 of
// the vector's squared norm when that is below one; at most one line per
// element, and none for what is zero), one line
// " i -> a : c" each; with open shells (closed false) the orbitals carry
// their spin, " ia -> aa" and " ib -> ab". The alpha block holds noa x nva
// elements (occupied i at i nva + a), the beta block (open shells) the next
// nob x nvb. Orbitals count from 1; first is the number of orbitals below
// the first occupied one of the vector (frozen core). A vector that is not
// a number ends after its first line.
void corr_print_singles_configurations(double* x, int first, int noa, int nva, int nob, int nvb,
                                       bool closed);

} // namespace talvero
