// Nuclear gradient of the exchange-correlation energy on the molecular grid,
// E = sum over points of w e: w the point weight (quadrature weight times
// the partition weight of the point's owner atom), e the functional's
// energy density at the spin densities of the point. With an atom move its
// basis (or fit) functions, the partition weights of every point whose
// near-atom list holds it, and the points of its own radial shells. The
// first two are differentiated directly; the owner's entries follow from
// translational invariance (the point moves with its owner). The atom
// frames and the shell counts of the Grid record are held fixed.
//
// All four members walk point set 0 (its cut-off radii and partition
// accuracy), compute the weights and their derivatives as the energy
// weights of the same loop family are computed (grid_xc_weights for the
// fitted members, grid_build_points for the orbital one), and ADD the
// gradient (3 per atom, atom-major, hartree/bohr) to the master's array.
// Collective: the master's inputs are broadcast, the other processes' sums
// are reduced onto the master; other processes may pass null. Timer
// "Ex. - Corr.  Gradient".
#pragma once

#include "dft/functionals/functional_names.hpp"

namespace talvero {

struct molecule_rec;
struct basis_rec;
struct grid_rec;

// Fitted densities: ca, cb hold nsets vectors of nfit coefficients over the
// fit basis (set s at s nfit); gradient holds nsets blocks of 3 natom; ref
// the reference (atomic) density of the OLD and B4 partitions (null: zero).
// The fit coefficients are held fixed. closed != 0: both spins from ca (cb
// is not read). Functional types above 0 are gradient-corrected.
void grid_xc_gradient(const molecule_rec* molecule, basis_rec* fit_basis, const grid_rec* grid,
                      const double* ca, const double* cb, const double* ref, double* gradient,
                      functional_rec functional, int nsets, int closed);

// Three fitted densities per spin (nsets vectors each): the gradient of
// e(rho0) + v(rho0).rho1 + 1/4 rho2 f''(rho0) rho2 per set.
void grid_xc_gradient_perturbed(const molecule_rec* molecule, basis_rec* fit_basis,
                                const grid_rec* grid, const double* ca0, const double* cb0,
                                const double* ca1, const double* cb1, const double* ca2,
                                const double* cb2, const double* ref, double* gradient,
                                functional_rec functional, int nsets, int closed);

// The functional expanded to order q = functional.variant (1 or 2) about
// the reference spin density ref (used for both spins and for the OLD and
// B4 partitions), for the deviations da, db; one gradient block.
void grid_xc_gradient_taylor(const molecule_rec* molecule, basis_rec* fit_basis,
                             const grid_rec* grid, const double* da, const double* db,
                             const double* ref, double* gradient, functional_rec functional,
                             int closed);

// Packed density matrices Da, Db over the orbital basis (the full symmetric
// matrix counts; closed != 0: both spins from Da, Db not read); atoms and
// coordinates from the basis. Partitions: NEW the exponent cell function of
// the orbital basis, OLD the free-atom orbital densities, B4 the cell
// functions over all atoms. Stops the run for functional types other than
// 0 and 1 and for the expansion forms of nonzero type.
void grid_xc_gradient_orbital(double* gradient, const double* Da, const double* Db,
                              basis_rec* basis, const grid_rec* grid,
                              const functional_rec* functional, int closed);

} // namespace talvero
