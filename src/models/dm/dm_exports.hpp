// Charges, multipoles and the response matrix of the DM charge models in a
// caller's rank layout, and the per-atom result table. The internal layout
// is the n charges followed, atom by atom, by the components of ranks
// 1..L_a; the caller's layout is atom by atom the charge and the components
// of ranks 1..L'_a. Rank-l components are scaled by (2l+1)!!; ranks the
// model does not carry export as zeros.
#pragma once

#include "models/dm/dm_params.hpp"

#include <vector>

namespace talvero {

// Internal index and scale of every caller position.
void dm_multipole_map(std::vector<int>& index, std::vector<double>& scale, const int* caller_ranks,
                      const int* ranks, int n);
// out[p] = scale[p] internal[index[p]] with internal = (q, m).
void dm_export_multipoles(double* out, const double* q, const double* m, const int* caller_ranks,
                          const int* ranks, int n);
// Packed out[p, r] = scale[p] scale[r] R[index[p], index[r]], R packed over
// the internal layout.
void dm_export_response(double* out, const double* R, const int* caller_ranks, const int* ranks,
                        int n);
// One line per atom: element and environment name, the optional column,
// the start and final charges and, when m is given, each rank's norm and
// components.
void dm_print_atoms(const double* column, const double* q0, const double* q, const double* m,
                    const int* ranks, const int* tix, const int* named, const dmdata_rec* dm,
                    int n);

} // namespace talvero
