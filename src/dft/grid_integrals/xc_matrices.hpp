// Exchange-correlation energies, potential matrices and first-order response
// matrices of density matrices over the orbital basis, integrated over the
// stored molecular grid (points regenerated from the Grid record, weights
// from a weight array in grid-walk order).
//
// Shared by the drivers here and the model-potential drivers: every process
// calls together; the master's arrays are broadcast (the other processes
// take copies of their own), the points of every shell are dealt k mod P,
// the sums are complete on the master only. Timer "Numerical Integration".
// Packed matrices over the nbf functions of the basis: (k, l), k >= l, at
// k(k+1)/2 + l; the full symmetric matrix counts.
#pragma once

#include "dft/functionals/functional_names.hpp"

#include <cstdint>
#include <initializer_list>
#include <utility>

namespace talvero {

struct basis_rec;
struct grid_rec;

// Exchange energy Ex, correlation energy Ec and potential matrices Fa, Fb of
// the spin densities Da, Db (restricted != 0: closed shell, Da the alpha
// density and both spins from it; Db and Fb are not used). setflag != 0
// selects point set 0, zero point set 1; W holds that set's weights
// (master). A functional with the VGGA flag takes the VGGA point energy of
// grid_xc_vgga_point for both spins and leaves Ec 0. The results are
// overwritten on the master; electrons, when given, receives the integrated
// electron count of both spins. Stops the run for a functional without an
// energy density on the grid (the VT2 form, unrecognised types).
void grid_xc_energy_matrices(double* Ex, double* Ec, double* Fa, double* Fb, const double* Da,
                             const double* Db, basis_rec* basis, const grid_rec* grid,
                             const double* W, const functional_rec* functional, int restricted,
                             int setflag, double* electrons = nullptr);

// First-order response over point set 0: for the n perturbed density
// matrices Pa, Pb (n packed matrices each, contiguous) the second functional
// derivatives at Da, Db applied to each perturbation, integrated into n
// matrices per spin that are ADDED to the master's Fa, Fb (restricted:
// closed shell, Pb, Db and Fb not used). Stops the run for a functional
// with the VGGA or VT2 flag and nonzero type, and for unrecognised types.
void grid_xc_response_matrices(double* Fa, double* Fb, const double* Pa, const double* Pb,
                               const double* Da, const double* Db, basis_rec* basis,
                               const grid_rec* grid, const double* W,
                               const functional_rec* functional, int restricted, int n);

// VGGA point energy of one spin block (rho, gradient, t): e = -K rho^(1/3)
// |grad rho|^2 / t, K = (3/8)(3/(4 pi))^(1/3); v receives its five partial
// derivatives. Zero energy and derivatives for rho < 1e-10, and where t <= 0
// (no kinetic term to divide by).
double grid_xc_vgga_point(const double* block, double* v);

// Helpers of the stored-grid loops.
// On the processes other than the master, points every listed pointer at
// its own array of the given length, all in one memory-stack block, and
// returns the block (null on the master, whose pointers stay the caller's).
void* grid_master_copies(std::initializer_list<std::pair<double**, std::int64_t>> arrays);
// Broadcast from the master, and element-wise sum onto the master, of n
// doubles (in int-sized pieces).
void grid_bcast_doubles(double* x, std::int64_t n);
void grid_sum_doubles(double* x, std::int64_t n);

} // namespace talvero
