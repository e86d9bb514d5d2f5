// Confinement and anchor restraints, added to the results of every
// evaluation. Master only; a count below 1 (or no count record) turns a term
// off.
#pragma once

namespace talvero {

// Record names: molecule, energy, gradient, Hessian, then the confinement
// records k, o, h, r, p, L, M; mode 0 energy, 1 gradient, 2 Hessian.
void opt_confine_restraint(const char* molecule, const char* energy, const char* gradient,
                           const char* hessian, const char* k, const char* o, const char* h,
                           const char* r, const char* p, const char* count_l,
                           const char* count_m, int mode, int print);
// Record names: molecule, energy, gradient, Hessian, then the anchor
// records k, o, h, N.
void opt_anchor_restraint(const char* molecule, const char* energy, const char* gradient,
                          const char* hessian, const char* k, const char* o, const char* h,
                          const char* count_n, int mode, int print);

} // namespace talvero
