// Atom-centred fragment grids: one spherical shell per atom and radial
// point, shell s = nr A + k. The ladder of angular point counts and its
// refinement step, the split of shells over the processes, the points of a
// shell range (bare angular weights or Becke-partitioned integration
// weights), the molecular density on points, and the adaptive angular
// counts driven by basis-function norms.
#pragma once

#include <cstdint>
#include <vector>

namespace talvero {

struct basis_rec;
struct molecule_rec;

// Lebedev point counts of the ladder, lowest first.
inline constexpr int kFragmentLadder[8] = {50, 110, 194, 434, 770, 1730, 3074, 5810};

// Without src all n counts become 50 (result 0). Otherwise dst[i] is the
// ladder value after src[i]; a count with no next value (5810 or off the
// ladder) is copied and the result is 1, else 0.
int prop_grid_refine_counts(int* dst, const int* src, int n);

// Contiguous ranges of the n items with integer weights, one per process,
// balanced by the cumulative targets ceil(T (p + 1) / P); an exact tie
// leaves the item to the next range. The caller's own range (count may be 0).
void prop_split_shells(int* first, int* count, const int* weights, int n);
// The same split for any process count and rank.
void prop_split_shells_for(int* first, int* count, const int* weights, int n, int nproc,
                           int rank);

// The radial map and the atoms of a fragment grid.
struct fragment_grid_rec {
  const double* coords = nullptr;  // 3N, bohr
  int natom = 0;
  const double* r = nullptr;       // nr radii
  const double* W = nullptr;       // nr radial weights 4 pi r^2 dr/dk
  int nr = 0;
};

// Points of shells first .. first+count-1, in shell order: xyz (3 per
// point) and weights. Bare form: the angular weights (summing to 1 on a
// shell). Becke form: P_A(point) W_k omega.
void prop_grid_shell_points(double* points, double* weights, const fragment_grid_rec& g,
                            const int* counts, int first, int count);
void prop_grid_shell_points_becke(double* points, double* weights, const fragment_grid_rec& g,
                                  const int* counts, int first, int count);

// rho[p] = max(sum D_mn phi_m phi_n, floor) at P points; D packed. With a
// relativistic Hamiltonian small is the small-component copy of the basis
// (prop_small_component_basis) and rho adds 1/4 sum D_mn grad S_m . grad S_n,
// the density whose integral is tr(D S) with the relativistic metric; else
// null.
void prop_density_on_points(double* rho, const double* points, const double* D,
                            const basis_rec* basis, const basis_rec* small, std::int64_t P,
                            double floor);

// Collective: for four != 0 the small-component copy of the named basis
// with its cut-off radii at threshold (freed with the molecule's stack
// block); null for four = 0.
basis_rec* prop_small_component_basis(const char* basis_name, molecule_rec* mol, int four,
                                      double threshold);

// One process's points of its own shells, with their densities.
struct fragment_points_rec {
  int first = 0, count = 0;          // own shell range
  std::vector<std::int64_t> start;   // count + 1 point offsets of the shells
  std::vector<double> xyz, w, rho;
  std::vector<double> omega;         // bare angular weights (Becke grids only)
  std::vector<double> radial_index;  // optional: per point, N fractional table indices
  std::int64_t size() const { return start.empty() ? 0 : start.back(); }
};

// Collective: splits the shells by counts and builds this process's points
// (bare or Becke weights) and densities (floored at 1e-20).
fragment_points_rec prop_fragment_points(const fragment_grid_rec& g, const int* counts,
                                         const double* D, const basis_rec* basis,
                                         const basis_rec* small, bool becke);

// Scores of the own shells (others zero): the largest Becke-weighted norm
// sum P_A W_k omega phi_m^2 of any basis function over the shell.
void prop_grid_shell_scores(double* scores, const fragment_grid_rec& g, const basis_rec* basis,
                            const int* counts, int first, int count);
// Collective: adaptive angular counts of all nr N shells (at most 10 passes,
// one ladder step each); prints " Nw=%7d g=%14.12lf" per pass.
void prop_grid_adapt_shells(int* counts, const fragment_grid_rec& g, const basis_rec* basis,
                            double threshold);

// change[s] for the own shells s = first .. first+count-1 (others zero):
// the integral of the atom's Becke weight over the shell, sum P_A omega
// with the angular weights omega (summing to 1), with counts less the same
// with proposed: how much the shell's partitioned weight moves when its
// angular grid is refined.
void prop_grid_shell_weight_change(double* change, const fragment_grid_rec& g, const int* counts,
                                   const int* proposed, int first, int count);

// Total of n counts.
std::int64_t prop_count_total(const int* counts, int n);

} // namespace talvero
