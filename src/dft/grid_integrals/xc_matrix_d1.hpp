// Nuclear first derivatives of the exchange-correlation potential matrices
// of density matrices over the orbital basis, at fixed density matrices.
#pragma once

#include "dft/functionals/functional_names.hpp"

namespace talvero {

struct basis_rec;
struct grid_rec;

// F_s = sum over the points of point set 0 of w (v_s chi chi), v_s the
// functional's first derivatives at the spin densities of Da, Db (packed,
// the full symmetric matrix counting). For every nuclear coordinate x (atom
// g, direction d, x = 3g + d) the derivative dF_s/dx is ADDED to the packed
// matrix x of Fa1 (Fb1): 3 natom matrices of nbf(nbf+1)/2 doubles each. The
// basis functions, the partition weights (as grid_build_points computes
// them) and the points move with the atoms; the atom frames and the shell
// counts of the grid are held fixed. closed != 0: both spins from Da; Db and
// Fb1 are not used. Collective: the master's arrays are broadcast and the
// sums land on the master's Fa1, Fb1 (others may pass null). Stops the run
// for functional types other than 0 and 1 and for the expansion forms of
// nonzero type. Timer "Ex. - Corr.  1st Derivatives".
void grid_xc_matrix_d1(double* Fa1, double* Fb1, const double* Da, const double* Db,
                       basis_rec* basis, const grid_rec* grid, const functional_rec* functional,
                       int closed);

} // namespace talvero
