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
#include <memory>
#include <vector>

namespace talvero {

struct basis_rec;

// Consumer of the contracted quartets of a driver pass: (a b | c d) with the
// n = nf(a) nf(b) nf(c) nf(d) unweighted values in the stored order
// (function of d fastest) and the block weight of the stored record; the
// sink applies its own keep rule.
class int2e_quartet_sink {
public:
  virtual ~int2e_quartet_sink() = default;
  virtual void put(const double* values, int a, int b, int c, int d, double weight) = 0;
};

// The (atom, L) scheme of int2e_eri_store_lblock for any set of bra group
// pairs (group pairs numbered as the owner table): bra(sink, x) computes the
// group quartets of bra pair x with every ket group pair not following it
// whose owner entry is not -1 and gives every quartet to the sink. With Q
// (packed shell-pair estimates) group quartets whose largest estimates
// multiply to less than thr are skipped, and within a group quartet the
// shell pairs of a side whose estimate times the largest of the other side
// is below thr are neither computed nor given: none of these holds a quartet
// of a largest |value| >= thr. top: the highest bra pair the pass will see (ket lists up
// to it are kept while memory allows). Not collective.
class int2e_lblock_pass {
public:
  int2e_lblock_pass(const basis_rec* basis, const int* owner, double thr, double tp,
                    const double* Q, std::int64_t top);
  ~int2e_lblock_pass();
  int2e_lblock_pass(const int2e_lblock_pass&) = delete;
  int2e_lblock_pass& operator=(const int2e_lblock_pass&) = delete;
  void bra(int2e_quartet_sink& sink, std::int64_t bra_index) const;
  class Impl;

private:
  std::unique_ptr<Impl> impl_;
};

// Limits of int2e_eri_store_lblock: with a budget (bytes, >= 0) a bra group
// pair of this process whose predicted record bytes (8 (blocks + integrals)
// from the two per-group-pair arrays) exceed what is left of the budget is
// not computed but appended to *deferred, and pairs flagged in skip are left
// out without a word. With Q (packed shell-pair estimates) the group
// quartets are screened as in int2e_lblock_pass.
struct int2e_store_limits {
  const std::int64_t* predicted = nullptr;        // integrals per group pair
  const std::int64_t* predicted_blocks = nullptr; // quartets per group pair
  const char* skip = nullptr;                     // per group pair
  std::int64_t budget = -1;
  std::vector<std::int64_t>* deferred = nullptr;
  const double* Q = nullptr;
};

// (atom, L) groups, contracted by int2e_eri_block_contract; quartet kept when
// its largest |value| >= thr. limits: optional, see above.
void int2e_eri_store_lblock(const char* name, const basis_rec* basis, const int* owner,
                            std::int64_t* integral_counts, std::int64_t* block_counts, double thr,
                            double tp, const int2e_store_limits* limits = nullptr);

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
