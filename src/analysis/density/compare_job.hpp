// COMPARE task: the Coulomb self-interaction of the difference of two
// density pairs over the orbital basis.
#pragma once

namespace talvero {

// Collective. The master reads the packed alpha and beta densities of both
// states (da0, db0 and da1, db1), forms dA = da0 - da1 and dB = db0 - db1 and
// prints raa = 1/2 (dA|dA), rbb = 1/2 (dB|dB) and rab = 1/2 (dA|dB). With
// result given, raa and rbb are stored in result[0] and result[1] (master).
void prop_compare_densities(const char* molecule, const char* basis, const char* da0,
                            const char* db0, const char* da1, const char* db1, double* result);

} // namespace talvero
