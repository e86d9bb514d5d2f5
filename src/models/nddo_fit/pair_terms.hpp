// Two-centre terms of an element pair fitted to frozen-atom references over
// the elements' Gaussian functions: the two atoms stand on the z axis (the
// first, of the smaller atomic number, at +r/2), the separated-atom parts
// are subtracted, every key's blocks are reduced to their independent
// elements and each element is fitted as a function of r (core_fit.hpp).
#pragma once

#include "models/nddo/nddo_data_record.hpp"

#include <span>

namespace talvero {

struct functional_rec;

// Distance grid of a pair fit: point d of n of the map r = -scale ln(1 -
// q^3), q = (d+1)/(n+1), weight dr/dd times r^2.
void nddo_fit_distance_grid(double* r, double* w, int n, double scale);

// One term fitted with a growing number of coefficients (1 to 15, exponent
// scanned in 48 steps between 0.5 and 4.0) until its weighted error is at
// most tau; writes n, a and c of the record (m and q are the caller's: the
// record's q and m give the long-range term, m = 0 none). Returns n.
int nddo_fit_one_term(nddo_fit_term_rec& rec, std::span<const double> y, std::span<const double> r,
                      std::span<const double> w, double tau);

// The N terms of a key with a long-range term: term t's n_r inverse-power
// coefficients at tail[t n_r ..] (R^-1 first), its reference values at
// ref[t npts ..]. m and q come from the first largest coefficient (q = 0,
// m = 1 when it is at most 1e-10). Returns N.
int nddo_fit_term_series(nddo_fit_term_rec* recs, const double* tail, const double* ref,
                         std::span<const double> r, std::span<const double> w, int n_r,
                         double tau, int N);

// The settings of the parameterised term loops: points r and weights w
// (the point count is r.size()), exponent scan steps and bounds, target tau
// and the largest coefficient count (at most 15).
struct nddo_fit_series_settings {
  std::span<const double> r, w;
  int scan = 48;
  double lower = 0.5, upper = 4.0;
  double tau = 0.0;
  int max_coef = 15;
};
// N terms without a long-range term (m = 0, q = 0), each printed "%4d:";
// term t's values at ref[t npts ..]; a term whose largest |value| is at
// most tau gets n = 0 and keeps its a and c. Returns N.
int nddo_fit_terms_plain(nddo_fit_term_rec* recs, const double* ref,
                         const nddo_fit_series_settings& s, int N);
// N terms with a long-range term from the first largest of term t's n_coef
// inverse-power coefficients at tail[t n_coef ..], as nddo_fit_term_series,
// without a tolerance pre-test. Returns N.
int nddo_fit_term_series_ex(nddo_fit_term_rec* recs, const double* tail, const double* ref,
                            int n_coef, const nddo_fit_series_settings& s, int N);

// The 55 g keys of the pair block (nterm[14..68] and their records) from
// 80 distances on the scale 10 bohr. functional: the exchange-correlation
// kernel added when element i's df switch is set (must then be given).
// Collective: the distances and the terms are dealt over the processes, and
// every process ends with the whole block (the same on any process count).
void nddo_fit_pair_g_terms(const nddo_atom_type_rec& ei, const nddo_atom_type_rec& ej,
                           nddo_pair_rec& pair, const functional_rec* functional, double tau);

} // namespace talvero

namespace talvero {

// The core term eij (n, a, c; its q and m stay as read) and the 14 s and f
// keys (nterm[0..13] and their records) of the pair block from 100
// distances on the scale 25 bohr: overlap, core Hamiltonian over both
// atoms' potentials and the pair energy of the spherical model densities,
// less the separated atoms' parts. functional as for the g keys.
// Collective, dealt as the g keys.
void nddo_fit_pair_sf_terms(const nddo_atom_type_rec& ei, const nddo_atom_type_rec& ej,
                            nddo_pair_rec& pair, const functional_rec* functional, double tau);

} // namespace talvero
