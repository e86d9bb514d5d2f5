// One Gauss-Newton step of 0.5 |r|^2 for a square Jacobian, shared by the
// block-model fits: g = J^T r, H = J^T J, its eigen-decomposition, and the
// floored, trust-limited step of the rotation solver in the eigenbasis.
//
// Work space (master only; every pointer null on the other processes): one
// memory-stack block of 2 len^2 + len(len+1)/2 + 7 len + extra doubles,
// in this order: r (len), J (len^2, column-major, column j at j len), V
// (len^2, eigenvector k at k len), H (packed J^T J), h (eigenvalues,
// ascending), g (J^T r), step, gp (g in the eigenbasis), d (the step in the
// eigenbasis), hp (the floored eigenvalues), then `extra` doubles for the
// caller.
#pragma once

#include <cstdint>

namespace talvero {

struct oos_gauss_newton_work {
  double* r = nullptr;
  double* J = nullptr;
  double* V = nullptr;
  double* H = nullptr;
  double* h = nullptr;
  double* g = nullptr;
  double* step = nullptr;
  double* gp = nullptr;
  double* d = nullptr;
  double* hp = nullptr;
  double* extra = nullptr;
};

// Number of doubles of the work space, and its pieces laid out from base.
std::int64_t oos_gauss_newton_size(int len, int extra);
oos_gauss_newton_work oos_gauss_newton_carve(double* base, int len);
// Takes the work space on the master (nothing elsewhere).
oos_gauss_newton_work oos_gauss_newton_take(int len, int extra);
// Releases it (the block and every newer one) on the master.
void oos_gauss_newton_give(oos_gauss_newton_work& w);

// Collective: H = J^T J packed (mat_mult) and its eigenpairs h, V
// (eig_sym_mpi; H is destroyed). Every process calls it with the same len.
void oos_normal_matrix_eigen(const oos_gauss_newton_work& w, int len);

// Collective: from J and r on the master, g = J^T r, the eigenpairs of
// J^T J and the step of the block-model rotation solver
// (oos_newton_rotation_step: eigenvalues floored at 2^-32, times |h_max|
// when |h_max| >= 1; largest step component at most 1/64).
void oos_gauss_newton_step(const oos_gauss_newton_work& w, int len);

// "g:", "d:", "h:" (unfloored eigenvalues) and "C:" (eigenvectors), each
// label on its own line followed by the array; called where w is held (the
// master of a collective fit, the caller of a serial one).
void oos_gauss_newton_dump(const oos_gauss_newton_work& w, int len);

} // namespace talvero
