// The two-particle energy of the "U_" family's density blocks.
#pragma once

#include "correlation/unrestricted/ucc_records.hpp"

namespace talvero {

// Sum over the 21 two-particle density blocks of ucc_records() of
// w <P, R>, the plain dot product with the integral block of the same
// letters, w = 4 for "ci_Pooooab", "ci_Pvvooab" and "ci_Pvvvvab" (which hold
// a quarter of the derivative by their blocks) and 1 otherwise. The Fock and
// one-particle density blocks are not read.
double ucc_energy_from_densities(const ucc_dims& d);

} // namespace talvero
