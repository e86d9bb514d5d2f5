// All electron-repulsion integrals of a small basis in one in-core array.
#pragma once

namespace talvero {

struct basis_rec;

// out (packed over both index pairs) zeroed and filled; one process only.
void int2e_eri_full_incore(const basis_rec* basis, double* out, double threshold);

} // namespace talvero
