// Values of the contracted basis functions at points.
#pragma once

namespace talvero {

struct basis_rec;
struct shell_set_rec;

// values (set->nf doubles) = the functions of the shell set centred at
// centre, at point: per shell the contracted radial sum of exp(-a |d|^2)
// over the exponents within their cut-off radius times the real solid
// harmonics of d = point - centre. All zero beyond the set's largest
// cut-off radius (exp_radius2[0]).
void int2e_atom_basis_values_at_point(double* values, const double* point, const double* centre,
                                      const shell_set_rec* set);

// out (count x nf, column-major: point k, function m at m count + k) = the
// values of every function of the basis at the count points (3 doubles
// each). Master only; other processes return at once.
void int2e_basis_values_at_points(const basis_rec* basis, double* out, const double* points,
                                  int count);

} // namespace talvero
