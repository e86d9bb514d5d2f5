// Three-centre terms of an element pair and a third element: the potential
// of the third atom K between the functions of the pair's atoms A (at
// +R/2 on z) and B (at -R/2), tabulated over a prolate spheroidal grid of
// K positions (t = cos, s the distance-like variable, R the pair distance),
// reduced to the independent elements of each block and fitted element by
// element with the three-variable radial fit.
#pragma once

#include "models/nddo/nddo_data_record.hpp"

#include <span>
#include <string>
#include <vector>

namespace talvero {

// Grid of the tabulation: nt polar points (even), ns and nR radial points
// of the map r = -scale ln(1 - q^3).
struct nddo_threecentre_grid {
  int nt = 20, ns = 50, nR = 50;
  double scale = 25.0;
};

// Fit errors per element of the four blocks (oo, vo, ov, vv, in order):
// largest absolute deviation over the grid and square root of the weighted
// sum of squared deviations.
struct nddo_threecentre_errors {
  std::vector<double> em, ew;
};

// Fills the four term arrays and counts of the triple block and prints
// "(%d,%d|%d)", the progress dots (print level 1) and the errors per
// element. The default grid is the task's. Called by every process
// together: the (R, s) lines of the grid are dealt over the processes, then
// the elements' fits; the triple block is complete on the master, the
// errors on every process. Printed values do not depend on the process
// count (with print level above 1 the master prints only its own
// geometries' values).
nddo_threecentre_errors nddo_fit_threecentre(const nddo_atom_type_rec& A,
                                             const nddo_atom_type_rec& B,
                                             const nddo_atom_type_rec& K, nddo_triple_rec& triple,
                                             int print, double target,
                                             const nddo_threecentre_grid& grid = {});

// One triple of a set: the pair A, B (A of the smaller atomic number), the
// third atom K, the block to fill, and a text the master prints before the
// triple's "(%d,%d|%d)" line.
struct nddo_threecentre_triple {
  const nddo_atom_type_rec* A;
  const nddo_atom_type_rec* B;
  const nddo_atom_type_rec* K;
  nddo_triple_rec* triple;
  std::string title;
};

// nddo_fit_threecentre for several triples, every process together: on
// more than one process the triples are tabulated in batches and the
// elements of a whole batch fitted from one pool of jobs (so the few fits
// of a small triple keep no process waiting); the master then repeats
// "(%d,%d|%d)" before error lines of another triple than the one it last
// printed. On one process the output is that of one call per triple. The
// errors per triple, in the order given.
std::vector<nddo_threecentre_errors>
nddo_fit_threecentre_set(const std::vector<nddo_threecentre_triple>& triples, int print,
                         double target, const nddo_threecentre_grid& grid = {});

// Settings of the fit of one tabulated element over a grid of nt x ns x nR
// geometries (the task's fits use the defaults, the grid's sizes and its
// error target).
struct nddo_threecentre_fit_settings {
  int nt = 20, ns = 50, nR = 50;
  int max_t = 9, max_s = 9, max_r = 9; // largest term counts
  double a1 = 1.0;                     // start exponent
  double tol = 1e-6;                   // exponent tolerance
  double target = 1.0 / 32;            // error target
};

// Fits elements 0..count-1 (values of element e at e*nt*ns*nR, geometries R
// outermost, then s, then t) into records[e] with the three-variable fit and
// the given settings, printing " i=%2d: em=%10.8lf ew=%10.8lf" per element
// on the master; returns count. Runs on the calling process alone.
int nddo_threecentre_fit_terms_alt(std::span<nddo_triple_term_rec> records,
                                   std::span<const double> values, std::span<const double> weights,
                                   std::span<const double> t, std::span<const double> s,
                                   std::span<const double> R,
                                   const nddo_threecentre_fit_settings& set, int count);

} // namespace talvero
