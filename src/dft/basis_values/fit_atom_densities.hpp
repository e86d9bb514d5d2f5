// One atom's part of a fitted density, rho_A(x) = sum over A's fit
// functions of c_k chi_k(x), with its first and second derivatives at a
// block of points, for the nuclear-derivative loops of fitted densities.
//
// The functions of A are R_k(r^2) S_lm(x - A) (contracted radial factors
// times real solid harmonics). Grouping by harmonic, rho_A = sum over (l, m)
// of S_lm T_lm with T_lm = sum over A's exponents j of D_j,lm exp(-a_j r^2),
// where D_j,lm = sum over the shells k of angular momentum l of
// c_{first(k) + m} times the contraction coefficient of exponent j in shell
// k. The table D depends on the coefficient vector only; at the points the
// cost is one exponential per exponent, one harmonic evaluation and one
// product rule per harmonic, whatever the number of functions. A primitive
// beyond its cut-off radius at a point is left out there, as the basis-value
// routines do.
#pragma once

#include "dft/basis_values/basis_on_grid.hpp"

#include <cstdint>

namespace talvero {

struct basis_rec;

// Offsets of every atom's table in a contracted vector (natom + 1 entries;
// the last is the doubles of one vector) for the basis's exponents and
// harmonics.
void grid_fit_contraction_offsets(std::int64_t* offsets, const basis_rec* basis);

// The contracted table of the coefficient vector c (indexed by global
// function number) into D (offsets[natom] doubles).
void grid_fit_contract(double* D, const basis_rec* basis, const std::int64_t* offsets,
                       const double* c);

// Doubles of work space grid_fit_atom_block needs for nv tables.
std::int64_t grid_fit_atom_block_work(int nv);

// For atom `atom` and the np <= BFG_BLOCK points (x, y, z each), the nv
// tables D[v] (each from grid_fit_contract) give out[v] (10 BFG_BLOCK
// doubles, entry c of point p at c BFG_BLOCK + p): rho_A, then for order
// >= 1 d/dx, d/dy, d/dz, then for order 2 xx, yy, zz, xy, xz, yz
// (derivatives with respect to the electron coordinate). Entries above the
// order are not written; points np ... BFG_BLOCK-1 get zeros. Returns 0 when
// no point is within the atom's cut-off radius (out then all zero up to the
// order), else 1. The radii are those of the last bfg_shell_cutoff_radii.
int grid_fit_atom_block(double* const* out, const double* const* D, int nv, const basis_rec* basis,
                        const std::int64_t* offsets, int atom, const double* points, int np,
                        int order, double* work);

} // namespace talvero
