// Pseudospectral Hartree-Fock: Coulomb and exchange on a grid of points.
#pragma once

namespace talvero {

// Builds the point coordinates, weights and per-process point counts from
// the grid record; returns the number of points. Collective.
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

// Deals the grid spheres over the processes by cost (their point counts):
// from the most expensive down, each sphere goes to the first process of
// smallest load so far. owner[s] (nspheres) and load[p] (nprocs) are
// written.
void scf_ps_assign_shells(int* owner, int* load, const int* cost, int nspheres, int nprocs);

} // namespace talvero
