// Every integral of the density-fitted small-system path in memory: the
// one-electron matrices, the inverse Coulomb metric of the fit basis and the
// three-index integrals (P|mn).
#pragma once

namespace talvero {

struct molecule_rec;
struct basis_rec;

// One process only (stops under several). S, T, H = T + nuclear attraction
// (packed N(N+1)/2 each), V the packed inverse of the fit metric (M(M+1)/2,
// by full diagonalisation; prints " vmin=, vmax=, vmin/vmax=" of the
// metric's eigenvalues), R the three-index integrals, (P|mn), m >= n, at
// (m(m+1)/2 + n) M + P; the nuclear repulsion into enuc.
void ri_small_system_integrals(molecule_rec* mol, basis_rec* orbital, basis_rec* fit, double* enuc,
                               double* S, double* T, double* H, double* V, double* R);

// The packed inverse of the packed symmetric n x n matrix V, in place, by
// full diagonalisation (every eigenvalue kept); returns the smallest and the
// largest eigenvalue.
void ri_invert_metric_by_diagonalisation(double* V, int n, double* vmin, double* vmax);

} // namespace talvero
