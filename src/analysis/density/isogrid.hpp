// Point sets spread evenly over an isodensity surface: the points repel
// with the pair energy U = sum over pairs of r^p (p < 0), move in their
// tangent planes by two displacements (s1, s2) along t1, t2 and are
// re-projected onto the surface after every move. A Metropolis walk
// (optional) and trust-region Newton steps alternate over cycles; the best
// configuration is kept, classified by the symmetry of the molecule, sorted
// by class and stored with its frames and curvatures.
//
// Point arrays as in isodensity.hpp: positions 3n, frames 9n (t1, t2, n),
// curvatures 2n. Position model of the derivatives:
// x(s) = x + s1 t1 + s2 t2 + (k1 s1^2 + k2 s2^2) n / 2.
//
// With m > 0 symmetry-unique points the full set is the union of their
// images under the point group of the nuclei. Site codes of unique points:
// 1 on a rotation axis (no parameter), 2 in a mirror plane (one, along t1),
// 3 general (two), 0 a special position on no single element (rejected).
#pragma once
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

struct molecule_rec;

// Pair term of points i and j: energy, the two tangent gradients (2 each,
// gi may be null) and, when Hb is not null, the Hessian blocks: point i
// (packed 00, 10, 11), point j (same), mixed (a, b) at 6 + 2a + b.
void prop_isogrid_pair_energy(double* u, double* gi, double* gj, double* Hb, double p,
                              const double* xi, const double* Fi, const double* Ki,
                              const double* xj, const double* Fj, const double* Kj);

// Adds U, the gradient (S parameters) and the packed Hessian of all pairs;
// point i owns parameters offsets[i] .. offsets[i] + counts[i] - 1 (null:
// 2i and 2i + 1). grad and hess may be null.
void prop_isogrid_energy(double* U, double* grad, double* hess, const double* x, const double* F,
                         const double* K, double p, const int* offsets, const int* counts, int n);

// x += s1 t1 + s2 t2 + (k1 s1^2 + k2 s2^2) n per point, the displacements
// consumed in point order: two per point without site codes; with codes,
// two for code 3, one (along t1) for code 2, none otherwise.
void prop_isogrid_move_points(double* x, const double* F, const double* K, const double* s,
                              const int* sites, int count);

// Master: the atoms and the points (number 0) in angstrom.
void prop_isogrid_print_points(const molecule_rec* mol, const double* x, int n);

// Master: the symmetric set of the m unique points under the point group of
// the nuclei (operations act about the centroid of the nuclei). ops (room for
// 9 per image), directions (3m), unique index and site codes (m). Returns
// the number of images, or -1 when a point's images do not match the orbit
// of its site or no group is found. Room for images: m times 120.
int prop_isogrid_symmetric_set(double* ops, double* directions, int* unique_of, int* sites,
                               double* centre, const double* unique, const double* coords,
                               double tolerance, const int* z, int natom, int m);

// Master: positions, frames and curvatures of all n images (and their
// parameter offsets and counts) from the unique points; plane points get
// their frame turned into the plane. Returns the number of parameters, or
// -1 when a frame does not fit its site.
int prop_isogrid_expand_set(double* x, double* F, double* K, int* offsets, int* counts,
                            const double* unique, double tolerance, double* uF, double* uK,
                            const double* directions, const double* ops, const double* centre,
                            const int* sites, const int* unique_of, int m, int n);

// Settings of the optimisation.
struct isogrid_settings {
  double fa[2] = {0.0, 0.0}; // isodensity value and projection exponent
  double p = -2.0;           // exponent of the pair energy
  double T = 0.0;            // annealing temperature
  double tolerance = 1e-7;
  double threshold = 1e-20;  // value threshold of the shell cut-off radii
  int electron = 1;          // 1 electron density, 0 model density
  int n = 0, m = 0;
  int iter[3] = {256, 0, 0}; // Newton steps, annealing steps, cycles
};

// Collective: optimises the n points (start positions in the points record,
// m unique ones in the unique record) and writes 14n doubles (positions,
// frames, curvatures) and the 3m unique positions back.
void prop_isogrid_optimise(record_name<molecule_rec> molecule, const char* basis, record_name<double> density,
                           record_name<double> points, record_name<double> unique, const isogrid_settings& set);

} // namespace talvero
