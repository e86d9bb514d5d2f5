// Final point weights of the molecular grid: quadrature weight times the
// partition weight of the point's own atom, in grid-walk order, one array
// per point set (stored by the drivers as "grid_W" and "grid_W1").
#pragma once

namespace talvero {

struct basis_rec;
struct grid_rec;
struct molecule_rec;

// Weights for the fitted-density loops: W (npoints[s] doubles, master) and,
// when the master passes xyz, the point coordinates (3 per point). The
// partition is the exponent cell function over the fit basis for NEW and the
// fitted atomic densities of ref (nfit doubles, master; other processes may
// pass null) for OLD and B4. s = 0 for a nonzero setflag, else 1.
// Collective; results on the master only.
void grid_xc_weights(const molecule_rec* molecule, basis_rec* fit_basis, const grid_rec* grid,
                     double* W, double* xyz, const double* ref, int setflag);

// Weights for the orbital-basis loops: W (master) and, when the master
// passes them, the coordinates (3 per point) and owner atoms (1 per point).
// Partition: NEW the exponent cell function over the orbital basis, OLD the
// free-atom orbital densities, B4 the cell functions over all atoms with
// `type` iterations. Collective; results on the master only.
void grid_build_points(double* W, double* xyz, int* owner, basis_rec* basis, const grid_rec* grid,
                       int setflag);

} // namespace talvero
