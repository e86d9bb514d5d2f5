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

class corr_ci_subspace;
struct corr_ci_result;
struct corr_ci_settings;

// The subspace solver's iteration limit for the family's CI states: the
// preconditioner leaves out the state energies, so higher roots take more
// than the few dozen iterations of the lowest ones.
inline constexpr int kUccCiIterations = 128;

// A unit start on one double excitation: its spin block (0 alpha-alpha, 1
// beta-beta, 2 alpha-beta: a and i alpha, b and j beta), a < b and i < j in
// a same-spin block.
struct ucc_double_start {
  int block, a, b, i, j;
  double model; // the energy that took it
};

// <ai||ai> of a virtual a of spin sa and an occupied i of spin si (0 alpha,
// 1 beta): the interaction that an excitation from i into a loses.
double ucc_excitation_pair_energy(const ucc_blocks& b, int sa, int a, int si, int i);

// The double excitations of the lowest determinant energies above the
// reference, <D|H - Eref|D> = F_aa + F_bb - F_ii - F_jj + <ab||ab> + <ij||ij>
// - <ai||ai> - <aj||aj> - <bi||bi> - <bj||bj> (or that of the determinant
// with all four open shells parallel, a quintet's, where it is lower), as
// many as corr_ci_lowest starts for N states (with those of the same
// orbital-energy difference).
std::vector<ucc_double_start> ucc_double_starts(const ucc_blocks& b, int N);

// A unit start on one two-hole-one-particle determinant a+(a) a(i) a(j)
// |ref> of the ionised-state blocks 2 ... 5 (alpha-alpha, beta-beta,
// alpha-beta: a and i alpha, j beta; beta-alpha; i < j in a same-spin
// block).
struct ucc_ip_start {
  int block, a, i, j;
  double model; // the energy that took it
};

// The two-hole-one-particle determinants of the lowest energies above the
// reference, F_aa - F_ii - F_jj + <ij||ij> - <ai||ai> - <aj||aj> (for
// same-spin holes also that of the determinant with the electron of the
// other spin in a, its three open shells parallel, a quartet's), as many
// as corr_ci_lowest starts for N states (with those of the same
// orbital-energy difference).
std::vector<ucc_ip_start> ucc_ip_starts(const ucc_blocks& b, int N);

// The CIS problem over the blocks b: prints " E:" and its N - 1 lowest
// energies, opens sub for N states, the roots tracked beside them (the
// reference and the CIS states of corr_ci_tracked_roots for the N - 1
// excited ones) and the starts, and writes the start vectors of L doubles:
// the reference, the CIS eigenvectors of the tracked roots as singles, and
// unit vectors of ucc_double_starts (they reach the spins that no single
// excitation does), so that a state whose start lies above the asked ones,
// or of another spin or symmetry than theirs, comes down among them.
// Returns the starts written.
int ucc_cis_start_vectors(const ucc_blocks& b, int N, std::int64_t L, corr_ci_subspace& sub);

// The solver settings of the family's CI states (at most kUccCiIterations
// iterations, squared residual norms to 1e-12; the ground state followed
// from the reference start when asked), and the shared not-converged stop
// for a solve that missed them ("<method> states").
corr_ci_settings ucc_ci_settings(const char* method, bool follow_reference);
void ucc_require_converged(const corr_ci_result& r, const char* method);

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

// Doubles of work space of the handlers, and the fewest doubles of their
// two subspace records that the solver works with (trial and product
// vectors, 3 N vectors each: two per state and a staging slot; it holds
// more, up to eight per tracked root, where the record store has room).
std::int64_t ucc_cisd_work_doubles(const ucc_dims& d, int N);
std::int64_t ucc_cisdi_work_doubles(const ucc_dims& d, int N);
std::int64_t ucc_cisd_record_doubles(const ucc_dims& d, int N);
std::int64_t ucc_cisdi_record_doubles(const ucc_dims& d, int N);

} // namespace talvero
