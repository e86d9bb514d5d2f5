// The molecular integration grid: atom-centred radial shells of Lebedev
// points, regenerated on the fly from the Grid record (per-shell point
// counts, per-atom frames and radial scales; no points, no weights).
//
// Grid walk: atom by atom, radial shell by radial shell outwards, Lebedev
// point by point. The running index in this order is the global point index
// of every per-point array. Point k of a shell belongs to the process of rank
// k mod P, so every process walks every shell and places its points, and only
// the per-point work is divided:
//
//   grid_walk_rec walk;
//   grid_walk_start(&walk, grid, coords, basis->atom_radius2, set);
//   while (grid_walk_next(&walk))
//     for (int k = walk.first; k < walk.npoints; k += walk.stride) {
//       const double* p = walk.xyz + 3 * k;   // point
//       double w = walk.w[k];                 // quadrature weight 4 pi w_k r^2 dr
//       std::int64_t g = walk.offset + k;     // global index
//       ... near atoms: walk.near (ends with -1), walk.nnear, walk.own
//     }
//   grid_walk_end(&walk);
//
// Point sets: slot s of the shell counts, the cut-off radii of cutoff[s], the
// partition parameters of accuracy[s], npoints[s] and the weight record
// "grid_W" (s = 0) or "grid_W1" (s = 1). A set flag f selects point set 0
// when nonzero and point set 1 when zero.
#pragma once

#include "dft/functionals/functional_names.hpp"

#include <cstdint>

namespace talvero {

struct basis_rec;
struct grid_rec;
struct molecule_rec;

constexpr int GRID_MAX_SHELL_POINTS = 5810;  // largest Lebedev rule of the ladder
constexpr int GRID_PARTITION_NEW = -1;
constexpr int GRID_PARTITION_OLD = 0;
constexpr int GRID_PARTITION_B4 = 4;

// Point set selected by a set flag: 0 for a nonzero flag, 1 for zero.
constexpr int grid_point_set(int setflag) { return setflag != 0 ? 0 : 1; }

// Radius and radial weight dr of shell j of an atom with K shells and map
// scale a: q = (j + 1)/(K + 1), r = -a ln(1 - q^3), dr = (a/(K + 1)) 3q^2/(1 - q^3).
void grid_shell_radius(double* r, double* dr, int j, int K, double a);

// Points of point set `set` over all shells: the sum of the magnitudes of
// the shells' slot-`set` counts.
std::int64_t grid_point_total(const grid_rec* grid, int set);

// Places the n-point Lebedev rule on the shell of radius r (radial weight
// dr) about atom `atom` in that atom's frame: xyz (3n), w (n) = 4 pi w_k r^2 dr.
void grid_shell_points(double* xyz, double* w, const grid_rec* grid, const double* coords,
                       int atom, int n, double r, double dr);

// State of a grid walk over one point set. The public fields describe the
// current shell after grid_walk_next returned 1.
struct grid_walk_rec {
  const grid_rec* grid = nullptr;
  const double* coords = nullptr;  // 3 per atom, bohr
  const double* rcut2 = nullptr;   // per-atom squared cut-off radii (bohr^2)
  int set = 0;                     // point set (slot of the shell counts)
  int first = 0;                   // first owned point of a shell: the rank
  int stride = 1;                  // the process count
  // Current shell.
  int atom = -1;                   // owner atom
  int shell = -1;                  // radial shell of the atom, 0 innermost
  int index = -1;                  // shell index over all atoms in walk order
  int npoints = 0;                 // points of the shell in this point set
  std::int64_t offset = 0;         // global index of the shell's first point
  double r = 0.0, dr = 0.0;        // radius and radial weight
  int nnear = 0;                   // near atoms (list length without the -1)
  int own = 0;                     // position of `atom` in the near list
  int* near = nullptr;             // near atoms, ascending, ended by -1
  double* xyz = nullptr;           // 3 npoints coordinates
  double* w = nullptr;             // npoints quadrature weights
  // Private.
  std::int64_t next_offset = 0;
  void* block = nullptr;
};

// Takes the walk's work space (one shell of points, the near list) from the
// memory stack. rcut2 is the basis's atom_radius2 after bfg_shell_cutoff_radii
// for cutoff[set]. Every process makes the same walk.
void grid_walk_start(grid_walk_rec* walk, const grid_rec* grid, const double* coords,
                     const double* rcut2, int set);
// Moves to the next shell, places its points and builds its near list;
// returns 0 after the last shell.
int grid_walk_next(grid_walk_rec* walk);
// Moves to radial shell `shell` of atom `atom` (walk index `index`, first
// point `offset` in walk order) as grid_walk_next does, for walks that take
// the shells in another order.
void grid_walk_to(grid_walk_rec* walk, int atom, int shell, int index, std::int64_t offset);
// Releases the walk's work space (and every newer memory-stack block).
void grid_walk_end(grid_walk_rec* walk);

// One atom's frame (nine numbers, e1 e2 e3 each consecutive) from the
// Gaussian-weighted second moment of the other atoms' positions; exponent at
// or below 0 means 0.125 bohr^-2.
void grid_atom_orientation(double* frame, const double* coordinates, int atom, int natoms,
                           double exponent);

// 1 when every atom frame of the grid is the one grid_atom_orientation
// (exponent 0.125) gives at these coordinates, i.e. the frames turn with
// the geometry; 0 when they are held from another geometry.
int grid_frames_follow(const grid_rec* grid, const double* coordinates);

// Adds to G (3 per atom) the part of a nuclear gradient that comes from the
// turn of the atom frames of grid_atom_orientation (exponent 0.125): for
// each atom a, torque[3a..3a+2] = sum over its points of (p - R_a) x dE/dp,
// the derivative of the energy under a rigid rotation of the atom's points
// about its nucleus; the frame's turn under nuclear motion follows from the
// eigenvector derivatives of the second moment. A pair of nearly equal
// moments leaves the frame undetermined in their plane, where it would turn
// without bound: the turn in that plane is taken in full for moments 2e-3
// of the largest apart or more and switched off smoothly towards 1e-3.
void grid_orientation_gradient(double* G, const double* coordinates, int natoms,
                               const double* torque);

// out[i] = in[i] / (0.38 t + 1.32), t = log2(1/accuracy), for i < n (out may
// be in); *power = 0.748 (t + 12)^0.71 when power is given.
void grid_partition_exponents(double accuracy, double* out, const double* in, double* power,
                              int n);

// Partition weight of list position `own` from free-atom orbital densities:
// rho_B = sum over atom B's orbitals k with nonzero occupation n_k of
// n_k (sum_mu C_mu,k chi_mu)^2, floored at 1e-12, P = rho_own^(4/3) / sum_B
// rho_B^(4/3) (0 when the sum is not positive). values: m doubles per
// function (value first), index: global function numbers, offsets: n + 1
// positions of each list atom's functions (as from bfg_basis_values), list:
// the n atoms.
double grid_atom_density_partition(const basis_rec* basis, const double* values, const int* index,
                                   const int* offsets, const int* list, int own, int n, int m);

// Both constructions settle a shell on the smaller of two rules whose shell
// energies differ by no more than the accuracy once the next rule's change
// is within it too (at the last level at once): one small change can be a
// coincidence of two poor rules.
//
// Builds the per-shell counts of both point sets from fitted densities (fit
// coefficients ca, cb and the atomic reference densities ref over the fit
// basis, significant on the master; other processes may pass null). Grid is
// the same on every process on entry and written on every process. closed:
// both spins from ca. fine: nonzero tests slot 0 against accuracy[0] with the
// radii of cutoff[0], zero against accuracy[1] with cutoff[1]. Collective.
void grid_construct(const molecule_rec* molecule, basis_rec* fit_basis, grid_rec* grid,
                    const double* ca, const double* cb, const double* ref,
                    functional_rec functional, int closed, int fine);

// The same from packed density matrices over the orbital basis (master;
// others may pass null). report: 0 slot-0 test against accuracy[1] and
// cutoff[1], 1 against accuracy[0] and cutoff[0], 2 as 1 with the long
// report. The master prints one line per rule settled on (from the second
// level on: the shells confirmed on the rule two below the level; at the
// last level also those settled on the rule below it). Collective.
void grid_construct_adaptive(basis_rec* basis, grid_rec* grid, const double* Da, const double* Db,
                             int closed, int report, const functional_rec* functional);

} // namespace talvero
