// Gauss-Newton step in the eigenbasis of J^T J.
#include "analysis/mbf_fock/oos_trust_step.hpp"

#include "analysis/mbf_fock/oos_rotation_solver.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

} // namespace

// The seven vectors of the count are r, h, g, step, gp, d and hp. len = 3 with extra = 2 gives 18
// + 6 + 21 + 2 + 1 = 48. The final 1 keeps the request positive when both arguments are zero or
// negative.
i64 oos_gauss_newton_size(int len, int extra) {
  const i64 L = len > 0 ? len : 0;
  return 2 * L * L + L * (L + 1) / 2 + 7 * L + (extra > 0 ? extra : 0) + 1;
}

// Each piece starts where the previous one ends, so a change of order or length here must be
// matched in oos_gauss_newton_size.
oos_gauss_newton_work oos_gauss_newton_carve(double* base, int len) {
  const i64 L = len > 0 ? len : 0;
  const i64 sq = L * L;
  oos_gauss_newton_work w;
  w.r = base;
  w.J = w.r + L;
  w.V = w.J + sq;
  w.H = w.V + sq;
  w.h = w.H + L * (L + 1) / 2;
  w.g = w.h + L;
  w.step = w.g + L;
  w.gp = w.step + L;
  w.d = w.gp + L;
  w.hp = w.d + L;
  w.extra = w.hp + L;
  return w;
}

oos_gauss_newton_work oos_gauss_newton_take(int len, int extra) {
  if (!run_state.master) return {};
  return oos_gauss_newton_carve(mem_take_doubles(oos_gauss_newton_size(len, extra)), len);
}

void oos_gauss_newton_give(oos_gauss_newton_work& w) {
  // A second call finds w.r null after the reset below and does nothing.
  if (run_state.master && w.r) mem(w.r, 0, -1);
  w = oos_gauss_newton_work{};
}

void oos_normal_matrix_eigen(const oos_gauss_newton_work& w, int len) {
  if (len < 1) return;
  // Both factors are J, so the product is symmetric and fits the packed storage of H.
  mat_mult(w.J, w.J, w.H, len, len, len, 1.0, 0.0, -1, 1, 0);
  eig_sym_mpi(w.H, w.V, w.h, len);
}

void oos_gauss_newton_step(const oos_gauss_newton_work& w, int len) {
  if (len < 1) return;
  if (run_state.master) mat_vec_mult(w.J, w.r, w.g, len, len, -1, 1.0, 0.0);
  oos_normal_matrix_eigen(w, len);
  if (!run_state.master) return;
  // The projection V^T g needs the eigenvectors, so it follows the decomposition. The step routine
  // then works on gp and h component by component and fills d, hp and step.
  mat_vec_mult(w.V, w.g, w.gp, len, len, -1, 1.0, 0.0);
  oos_newton_rotation_step(w.step, w.d, w.hp, w.gp, w.h, w.V, len);
}

void oos_gauss_newton_dump(const oos_gauss_newton_work& w, int len) {
  oos_gauss_newton_print(w.gp, w.d, w.h, w.V, len);
}

} // namespace talvero
