// COMPARE task: the Coulomb self-interaction of the difference of two
// density pairs over the orbital basis.
#pragma once
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

// Collective. The master reads the packed alpha and beta densities of both
// states (da0, db0 and da1, db1), forms dA = da0 - da1 and dB = db0 - db1 and
// prints raa = 1/2 (dA|dA), rbb = 1/2 (dB|dB) and rab = 1/2 (dA|dB). With
// result given, raa and rbb are stored in result[0] and result[1] (master).
void prop_compare_densities(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<double> da0,
                            record_name<double> db0, record_name<double> da1, record_name<double> db1, double* result);

} // namespace talvero
