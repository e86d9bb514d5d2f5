// Cauchy-Schwarz factors Q_RS = sqrt(max |(RS|RS)|) of every pair of
// contracted shells of a basis.
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

namespace talvero {

struct basis_rec;
struct shell_set_rec;

// Collective. out (significant on the master after the call) receives the
// packed lower triangle over the global shells: Q for shells S >= R at
// S(S+1)/2 + R, from the contracted (RS|RS) blocks over primitive pairs
// screened at 0.01 threshold^2. Atoms are dealt i mod P; pairs without
// primitive pairs get 0. Other processes may pass a null out.
void gint_schwarz_shellpairs(const basis_rec* basis, double* out, double threshold);

} // namespace talvero
