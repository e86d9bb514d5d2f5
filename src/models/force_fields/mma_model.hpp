// Theory MMA: typed soft spheres of which only close pairs interact. Three
// pair forms ("r52", "p7", "p4") and two pair searches (all pairs, cells);
// energy and gradient only, computed on the master.
#pragma once

#include "models/force_fields/mma_pairs.hpp"

namespace talvero {

// Adds one pair's energy to *energy and its gradient to grad_i (+) and
// grad_j (-); returns 1 when the pair lies inside the cut-off, else 0.
using mm0_mma_pair_fn = int (*)(double* energy, double* grad_i, double* grad_j,
                                const double* pos_i, const double* pos_j,
                                const mm0_mma_pair* entry);

// Form "r52": E = u (r0 - r)^(5/2) inside rc2.
int mm0_mma_pair_hertz(double* energy, double* grad_i, double* grad_j, const double* pos_i,
                       const double* pos_j, const mm0_mma_pair* entry);
// Form "p7": E = c_high s^50 - c_low s^7, s = (rc2 - r^2)/w.
int mm0_mma_pair_p7(double* energy, double* grad_i, double* grad_j, const double* pos_i,
                    const double* pos_j, const mm0_mma_pair* entry);
// Form "p4": E = c_high s^30 - c_low s^4.
int mm0_mma_pair_p4(double* energy, double* grad_i, double* grad_j, const double* pos_i,
                    const double* pos_j, const mm0_mma_pair* entry);

// The pair entry of two type indices.
const mm0_mma_pair* mm0_mma_entry(const mma_data_rec* record, int ti, int tj);

// Per-atom type index: position of the first type code equal to the atomic
// number; unlisted atomic numbers (and every atom when T = 0) get type 0.
void mm0_mma_type_indices(int* type_index, const int* atomic_number, const mma_data_rec* record,
                          int n);

// Largest cut-off over the type pairs present (a type's own pair only with
// two atoms of it); 0 when none. Stored in *h and returned.
double mm0_mma_max_cutoff(double* h, const int* type_index, const mma_data_rec* record, int n);

// Energy and gradient (3N) over every pair i > j.
void mm0_mma_sum_all_pairs(double* energy, double* grad, const double* pos, const int* type,
                           const mma_data_rec* record, mm0_mma_pair_fn pair, int n);
// The same sum over cells of edge h (the largest cut-off); with h = 0 the sum
// has no terms, and a grid too large for the memory stack falls back to the
// all-pairs sum.
void mm0_mma_sum_cell_pairs(double* energy, double* grad, const double* pos, const int* type,
                            const mma_data_rec* record, mm0_mma_pair_fn pair, int n);

// Theory entry: reads "Molecule" and "mma_data", writes "Energy" (8 bytes)
// and "Gradient" (3N doubles) on the master for every mode. Collective.
void mm0_mma_evaluate(const char* energy_record, const char* gradient_record,
                      const char* molecule_record, int mode);

} // namespace talvero
