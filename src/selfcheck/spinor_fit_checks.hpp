// Checks of the density-fitted two-electron integrals over the two-spinor
// basis (Dirac-Coulomb Hamiltonian). N scalar functions give n = 2N
// spinors; M fit functions. Complex numbers are (re, im) pairs; dense
// matrices are column-major.
//
// The three-index record to check holds M x n^2 complex numbers, element
// (P, x) at P + M x, x = i + n j the position of element (i, j) of the full
// Coulomb matrix J_P of fit function P (the packed Hermitian matrices of
// int2e_coulomb_fit_jmat_spinor expanded). The four-index record holds the
// n^2 x n^2 complex matrix of the exact integrals, element (x, y) at
// x + n^2 y, which the fit approximates by sum_PQ J_P[x] (V^-1)_PQ J_Q[y].
//
// All routines are collective; the loaders, the Coulomb-matrix builder, the
// metric, the eigen-solver and the product run on every process, the rest
// on the master. Each check prints its "max=" line and a verdict line and
// returns (on every process) whether the deviation stays within its
// tolerance; the caller ends the run with the matching status.
#pragma once

#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/record_name.hpp"

#include <cstdint>

namespace talvero {

// Default tolerances of the two checks. The two routes to the three-index
// integrals agree to rounding: the largest difference over the largest
// magnitude. The fitted four-index integrals deviate by the fit error: the
// largest difference in hartree, which a fit set made for the orbital basis
// keeps well below this.
inline constexpr double kSpinorThreeIndexTolerance = 1e-10;
inline constexpr double kSpinorFourIndexTolerance = 1e-2;

// Master work space of the checks, in doubles, for n spinors and M fit
// functions: three-index: 2 M n^2 + n^2 complex numbers; four-index: n^4 +
// 2 M n^2 + M(M+1)/2 complex numbers and M^2 + M(M+1)/2 + M doubles.
// Formed in floating point so that no size overflows.
double test_vmnn_work_doubles(int n, int M);
double test_vnnnn_work_doubles(int n, int M);

// Collective: stops every process (status 1) with a message naming `what`,
// the need and the memory left when `doubles` do not fit in the memory
// left on the master; returns otherwise.
void test_spinor_fit_memory_check(const char* what, double doubles);

// The three-index integrals of `record` against the Coulomb matrices of the
// single fit functions from int2e_coulomb_fit_jmat_spinor (unit coefficient
// vectors): prints "Rmnn:" and the recomputed M x n^2 array, then
// "max=%12.5e" of the largest modulus of the difference. Passes when that
// is at most tolerance * max(1, largest modulus of the array).
bool test_vmnn_spinor_3index(record_name<molecule_rec> molecule, record_name<basis_rec> basis,
                             record_name<basis_rec> fit_basis, record_name<double> record,
                             double tolerance = kSpinorThreeIndexTolerance);

// The exact four-index integrals of `record` against their fitted form over
// the inverse Coulomb metric (from its eigenpairs, sum_k v_k v_k^T /
// |lambda_k|): prints "max=%12.5e" of the largest modulus of the
// difference. Passes when that is at most tolerance.
bool test_vnnnn_spinor_4index(record_name<molecule_rec> molecule, record_name<basis_rec> basis,
                              record_name<basis_rec> fit_basis, record_name<double> record,
                              double tolerance = kSpinorFourIndexTolerance);

} // namespace talvero
