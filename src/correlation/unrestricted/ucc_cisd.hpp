// Configuration-interaction states of the "U_" family with the subspace
// solver: CISD (reference, singles and doubles; the lowest N states and the
// densities of one) and CISD(I) (one electron removed: one-hole and
// two-hole-one-particle states, ionisation energies).
#pragma once

#include "correlation/unrestricted/ucc_blocks.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

// One state of the final analysis: its energy above the reference and the
// weighted norms of its parts (T0 the reference coefficient; for CISD(I)
// T1 the one-hole, T2 the two-hole-one-particle part).
struct ucc_ci_state {
  double E = 0.0, T0 = 0.0, T1 = 0.0, T2 = 0.0;
};

// Accumulators of the 27 density blocks, laid out as their records: D[pair]
// [spin], P[class][spin] (the "ba" oooo, vvoo and vvvv blocks null).
struct ucc_ci_densities {
  double* D[3][2]{};
  double* P[kUccClasses][kUccSpins]{};
};

// Doubles of the 27 density blocks.
std::int64_t ucc_ci_density_doubles(const ucc_dims& d);

// The 27 density blocks on the memory stack, zeroed, and their writing to
// the family's density records.
class ucc_ci_density_store {
public:
  explicit ucc_ci_density_store(const ucc_dims& d);
  const ucc_ci_densities& densities() const { return dens_; }
  void write() const;

private:
  ucc_dims d_;
  MemDoubles mem_;
  ucc_ci_densities dens_;
};

// Adds the densities of the normalised CI vector c whose first elements
// are the reference coefficient, the singles and the doubles (laid out as
// ucc_sd_at); any further elements are not read.
void ucc_add_cisd_densities(const ucc_ci_densities& D, const ucc_dims& d, const double* c);

class ucc_subspace;
// The CIS problem over the blocks b: prints " E:" and its N - 1 lowest
// energies and writes N start vectors of L doubles into sub (the
// reference, then the CIS eigenvectors as singles, zeros elsewhere).
void ucc_cis_start_vectors(const ucc_blocks& b, int N, std::int64_t L, ucc_subspace& sub);

// Stops the run with a message naming the method and the `state` key unless
// 1 <= N <= N1 + 1 and 0 <= s < N (N1 the singles).
void ucc_check_cisd_states(const ucc_dims& d, int N, int s, const char* method = "U_CISD");
// The same for ionised states: 1 <= N <= o_a + o_b and 0 <= s < N.
void ucc_check_cisdi_states(const ucc_dims& d, int N, int s);

// CISD over the blocks b: prints the CIS start energies, the iteration and
// the " St." lines, stores E_s in *energy, and adds the densities of state s
// into dens when not null. Returns the N states.
std::vector<ucc_ci_state> ucc_cisd_solve(const ucc_blocks& b, int N, int s, double* energy,
                                         const ucc_ci_densities* dens);
// CISD(I) over the blocks b.
std::vector<ucc_ci_state> ucc_cisdi_solve(const ucc_blocks& b, int N, int s, double* energy);

// The handlers of the words CISD and CISDI over the family's records (CISD
// writes the 27 density records of state s); they return E_s.
double ucc_cisd(const ucc_dims& d, int N, int s);
double ucc_cisdi(const ucc_dims& d, int N, int s);

// Doubles of work space of the handlers, and the doubles of their two
// subspace records (trial and product vectors, 3 N vectors each).
std::int64_t ucc_cisd_work_doubles(const ucc_dims& d, int N);
std::int64_t ucc_cisdi_work_doubles(const ucc_dims& d, int N);
std::int64_t ucc_cisd_record_doubles(const ucc_dims& d, int N);
std::int64_t ucc_cisdi_record_doubles(const ucc_dims& d, int N);

} // namespace talvero
