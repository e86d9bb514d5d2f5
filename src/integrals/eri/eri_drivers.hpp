// Drivers that compute the four-centre integrals (ab|cd) over the contracted
// shells of the orbital basis and write each process's stored integral
// record (layout in integrals/eri/eri_record.hpp).
//
// Common arguments: record name; basis record; owner table (group pair ->
// process, -1 when without integrals; (atom, L) groups numbered as
// bas_block_offsets for the lblock drivers, atoms for the others); count
// arrays of P + 1 signed 64-bit integers (integrals, then blocks), entry P
// the totals, which on return hold on the master the counts actually
// written; thr the integral threshold; tp = thr / (8 Qmax) the primitive
// threshold. Collective; the records are created on every process. Timer
// "Two-Electron Integrals" (started and stopped, not reset).
#pragma once

#include <cstdint>

namespace talvero {

struct basis_rec;

// (atom, L) groups, contracted by int2e_eri_block_contract; quartet kept when
// its largest |value| >= thr.
void int2e_eri_store_lblock(const char* name, const basis_rec* basis, const int* owner,
                            std::int64_t* integral_counts, std::int64_t* block_counts, double thr,
                            double tp);

// Atom pairs, all (LA, LB) lists of an atom pair at once; kept when >= thr.
void int2e_eri_store_atompair(const char* name, const basis_rec* basis, const int* owner,
                              std::int64_t* integral_counts, std::int64_t* block_counts,
                              double thr, double tp);

// Atom pairs, lists per contracted shell pair and int2e_eri_pairlist_kernel
// per quartet after the estimate test Q_ab Q_cd > thr; kept when >= thr.
// Q: packed shell-pair estimates.
void int2e_eri_store_shellpair(const char* name, const basis_rec* basis, const double* Q,
                               const int* owner, std::int64_t* integral_counts,
                               std::int64_t* block_counts, double thr, double tp);

// Full layout: every significant ket shell pair for each owned bra shell
// pair, weight (1/2 if a = b)(1/2 if c = d) 1/2; kept when > thr.
void int2e_eri_store_full(const char* name, const basis_rec* basis, const double* Q,
                          const int* owner, std::int64_t* integral_counts,
                          std::int64_t* block_counts, double thr, double tp);

// Scalar-relativistic variants over (atom, L) groups and atom pairs (pair
// densities of the product and the 1/4-weighted gradient product); kept when
// > thr.
void int2e_eri_store_lblock_rel(const char* name, const basis_rec* basis, const int* owner,
                                std::int64_t* integral_counts, std::int64_t* block_counts,
                                double thr, double tp);
void int2e_eri_store_atompair_rel(const char* name, const basis_rec* basis, const int* owner,
                                  std::int64_t* integral_counts, std::int64_t* block_counts,
                                  double thr, double tp);

} // namespace talvero
