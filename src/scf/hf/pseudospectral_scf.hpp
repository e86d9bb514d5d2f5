// Pseudospectral Hartree-Fock: Coulomb and exchange on a grid of points.
#pragma once

namespace talvero {

// Builds the point coordinates, weights and per-process point counts from
// the grid record; returns the number of points. A point's weight is its
// angular and radial weight times its atom's share in the fuzzy cells with
// the atomic size adjustment (see the .cpp). Collective.
int scf_pseudospectral_grid(const char* points, const char* weights, const char* counts,
                            const char* molecule, const char* grid);

// The SCF on the pseudospectral grid. Record names (null for none); energy
// holds the total and its four components. Collective.
void scf_pseudospectral_driver(const char* molecule, const char* basis, const char* overlap,
                               const char* core, const char* points, const char* weights,
                               const double* cutij, double convergence, const char* ca,
                               const char* cb, const char* eb, const char* unused,
                               const char* da, const char* db, const char* fa, const char* fb,
                               const char* d, const char* w, const char* dj, const char* fj,
                               const char* dk, const char* fk, const char* scf_g,
                               const char* scf_x, const char* scf_z, double* energy, int na,
                               int nb, int restricted, int nbasis, int npoints, int iterations);

// Coulomb matrix of the packed density in record DJ with its potential
// analytic at this process's grid points (records xg: 3 doubles per point,
// wg: weights) and the second integration on the grid: FJ_mn = sum_g w_g
// v(r_g) phi_m(r_g) phi_n(r_g), summed over the processes and written
// (packed) to FJ on the master, which prints "EJ=" with 1/2 Tr(FJ DJ).
// threshold: pair and basis-function cut-off. Collective.
void scf_ps_coulomb(const char* FJ, const char* DJ, const char* xg, const char* wg,
                    const char* molecule, const char* basis, double threshold, int npts);

// Exchange matrices of the k packed densities in record DK (one after
// another): K_ml = sum_g w_g phi_m(r_g) sum_n A_ln(r_g) sum_s D_ns phi_s(r_g),
// symmetrised, summed over the processes and written to FK (k packed) on
// the master, which prints "EK=" with 1/2 Tr(D K) for each. Collective.
void scf_ps_exchange(const char* FK, const char* DK, const char* xg, const char* wg,
                     const char* molecule, const char* basis, double threshold, int npts, int k);

// Deals the grid spheres over the processes by cost (their point counts):
// from the most expensive down, each sphere goes to the first process of
// smallest load so far. owner[s] (nspheres) and load[p] (nprocs) are
// written.
void scf_ps_assign_shells(int* owner, int* load, const int* cost, int nspheres, int nprocs);

} // namespace talvero
