// Exchange-correlation quantities on the molecular grid for packed density
// matrices held in named records: potential matrices with the XC energy and
// the integrated electron count, the matrices and per-coefficient energy
// terms of the polynomial-expansion functionals, and the XC nuclear
// gradient. All four are collective; records are read and written on the
// master only.
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

// Writes the packed XC potential matrices of the densities in da/db to
// va/vb (only da and va when closed is nonzero) and returns the integrated
// electron count (both spins) and the XC energy. build_grid nonzero
// rebuilds the grid adaptively for the densities and stores it under the
// grid name; new_weights nonzero computes the point weights and writes them
// to the weights record, else they are read from it. A rebuilt grid always
// gets new weights: weights of the old grid do not fit the new points.
void scf_xc_potential_on_grid(record_name<double> va, record_name<double> vb, record_name<double> da, record_name<double> db,
                              record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<grid_rec> grid,
                              record_name<double> weights, functional_rec functional, double* electrons,
                              double* exc, int closed, int build_grid, int new_weights);

// Packed potential matrices of the polynomial-expansion functional of the
// stored "functional" record for the densities da/db, written to va/vb.
// fit_basis is not read.
void scf_xc_expansion_potential_on_grid(record_name<molecule_rec> molecule, record_name<basis_rec> basis,
                                        record_name<basis_rec> fit_basis, record_name<grid_rec> grid,
                                        record_name<double> weights, record_name<double> da, record_name<double> db,
                                        record_name<double> va, record_name<double> vb, int closed,
                                        int build_grid);

// The two model potential terms of the density-fitted correlated methods,
// from the SCF densities da (db): the grid is rebuilt adaptively for them
// with Slater exchange and stored under the grid name (" grid: %8d"), its
// weights written; then, for the gradient expansion f = -K r (p2 + p3 D)
// (VGGA orders 1, 1, 2, p0 = 0.5, p1 = 2), the potential matrix of term 1
// (p2, p3 = 1, 0) and of term 2 (0, 1) go to elements 0 and P of va
// (P = N(N+1)/2; 2P doubles, created by the caller) and, unless closed, of
// vb. Closed: only da is read and only va written. Collective.
void scf_dft_model_potentials(record_name<molecule_rec> molecule, record_name<basis_rec> basis,
                              record_name<grid_rec> grid, record_name<double> weights,
                              record_name<double> da, record_name<double> db, record_name<double> va,
                              record_name<double> vb, int closed);

// Writes poly_count doubles to out: the energy term of each expansion
// coefficient for the density pairs (da0, db0) and (da1, db1).
// fit_basis is not read.
void scf_xc_expansion_terms_on_grid(record_name<molecule_rec> molecule, record_name<basis_rec> basis,
                                    record_name<basis_rec> fit_basis, record_name<grid_rec> grid, record_name<double> weights,
                                    record_name<double> out, record_name<double> da0, record_name<double> db0,
                                    record_name<double> da1, record_name<double> db1, int closed);

// Adds the XC nuclear gradient of the densities da/db (packed; closed: da
// alone, both spins from it) to the 3N doubles of the gradient record, at
// fixed densities, with the partition of the stored grid; reports the timer
// "Ex. - Corr.  Gradient".
void scf_xc_gradient_on_grid(record_name<double> gradient, record_name<double> da, record_name<double> db,
                             record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<grid_rec> grid,
                             functional_rec functional, int closed);

} // namespace talvero
