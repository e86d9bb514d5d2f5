// Pseudospectral Hartree-Fock: Coulomb and exchange on a grid of points.
#pragma once
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

// Builds the point coordinates, weights and per-process point counts from
// the grid record; returns the number of points. A point's weight is its
// angular and radial weight times its atom's share in the fuzzy cells with
// the atomic size adjustment (see the .cpp). Collective.
int scf_pseudospectral_grid(record_name<double> points, record_name<double> weights, record_name<int> counts,
                            record_name<molecule_rec> molecule, record_name<grid_rec> grid);

// Records, settings and results of the SCF on the pseudospectral grid.
struct scf_pseudospectral_request {
  record_name<molecule_rec> molecule;
  record_name<basis_rec> basis;
  record_name<double> overlap, core;       // S and the core Hamiltonian
  record_name<double> points, weights;     // this process's grid points and weights
  const double* cutij = nullptr;           // integral thresholds
  double convergence = 0.0;
  record_name<double> ca, cb, eb;          // orbitals; beta orbital energies
  record_name<double> da, db, fa, fb;      // spin densities and Fock matrices
  record_name<double> d, w;                // total and energy-weighted densities
  record_name<double> dj, fj, dk, fk;      // Coulomb and exchange densities and matrices
  record_name<double> scf_g, scf_x, scf_z; // work records of the SCF steps
  double* energy = nullptr;                // out: the total and its four components
  int na = 0;
  int nb = 0;
  int restricted = 0;
  int nbasis = 0;
  int npoints = 0;
  int iterations = 0;
};

// The SCF on the pseudospectral grid. Collective.
void scf_pseudospectral_driver(const scf_pseudospectral_request& q);

// Coulomb matrix of the packed density in record DJ with its potential
// analytic at this process's grid points (records xg: 3 doubles per point,
// wg: weights) and the second integration on the grid: FJ_mn = sum_g w_g
// v(r_g) phi_m(r_g) phi_n(r_g), summed over the processes and written
// (packed) to FJ on the master, which prints "EJ=" with 1/2 Tr(FJ DJ).
// threshold: pair and basis-function cut-off. Collective.
void scf_ps_coulomb(record_name<double> FJ, record_name<double> DJ, record_name<double> xg, record_name<double> wg,
                    record_name<molecule_rec> molecule, record_name<basis_rec> basis, double threshold, int npts);

// Exchange matrices of the k packed densities in record DK (one after
// another): K_ml = sum_g w_g phi_m(r_g) sum_n A_ln(r_g) sum_s D_ns phi_s(r_g),
// symmetrised, summed over the processes and written to FK (k packed) on
// the master, which prints "EK=" with 1/2 Tr(D K) for each. Collective.
void scf_ps_exchange(record_name<double> FK, record_name<double> DK, record_name<double> xg, record_name<double> wg,
                     record_name<molecule_rec> molecule, record_name<basis_rec> basis, double threshold, int npts, int k);

// Deals the grid spheres over the processes by cost (their point counts):
// from the most expensive down, each sphere goes to the first process of
// smallest load so far. owner[s] (nspheres) and load[p] (nprocs) are
// written.
void scf_ps_assign_shells(int* owner, int* load, const int* cost, int nspheres, int nprocs);

} // namespace talvero
