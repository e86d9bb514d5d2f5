// Confinement and anchor restraints, added to the results of every
// evaluation. Master only; a count below 1 (or no count record) turns a term
// off.
#pragma once
#include "runtime/record_name.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

// Record names: molecule, energy, gradient, Hessian, then the confinement
// records k, o, h, r, p, L, M; mode 0 energy, 1 gradient, 2 Hessian.
void opt_confine_restraint(record_name<molecule_rec> molecule, record_name<double> energy, record_name<double> gradient,
                           record_name<double> hessian, record_name<int> k, record_name<double> o, record_name<double> h,
                           record_name<double> r, record_name<double> p, record_name<int> count_l,
                           record_name<int> count_m, int mode, int print);
// Record names: molecule, energy, gradient, Hessian, then the anchor
// records k, o, h, N.
void opt_anchor_restraint(record_name<molecule_rec> molecule, record_name<double> energy, record_name<double> gradient,
                          record_name<double> hessian, record_name<int> k, record_name<double> o, record_name<double> h,
                          record_name<int> count_n, int mode, int print);

} // namespace talvero
