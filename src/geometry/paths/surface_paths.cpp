/*
 * Builds the rigid-body modes of a geometry, uses them to strip vectors of rigid motion, to
 * project and shift packed Hessians and to lift these motions out of the spectrum, and stops jobs
 * whose theory lacks the second derivatives or state pairs they need. The modes are kept as
 * orthonormal rows, which the projection and the shift rely on. Packed matrices hold the lower
 * triangle by rows, with element (i, j), j <= i, at i(i+1)/2 + j. The two require functions
 * broadcast the master's finding first, so that every process takes the same branch.
 */
#include "geometry/paths/surface_paths.hpp"

#include "geometry/job_services.hpp"
#include "molecule/curve_frames.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/orbital_projections.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

surface_rigid_modes surface_rigid_body_modes(const double* x, int n) {
  surface_rigid_modes m;
  m.V.assign(6 * static_cast<std::size_t>(n), 0.0);
  m.k = mol_rigid_body_modes(m.V.data(), x, n);
  // Room was made for six modes; a geometry with fewer keeps its first k rows, so that V and k
  // agree.
  m.V.resize(static_cast<std::size_t>(m.k) * n);
  return m;
}

void surface_project_rigid(const surface_rigid_modes& m, double* v, int n) {
  for (int c = 0; c < m.k; ++c) {
    const double* u = m.V.data() + static_cast<std::size_t>(c) * n;
    // Removing one row after another equals the full projection only because the rows are
    // orthonormal.
    vec_axpy(v, u, n, -vec_dot(u, v, n));
  }
}

void surface_shift_projected(double* A, const double* U, const double* shift, int count, int n) {
  if (count < 1 || n < 1) return;
  const std::size_t nc = static_cast<std::size_t>(n) * count;
  std::vector<double> W(nc), Z(static_cast<std::size_t>(count) * count);
  // W (n x count, column-major) = A U^T; Z = U W.
  mat_mult_blocked(A, U, W.data(), n, n, count, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(U, W.data(), Z.data(), count, n, count, 1.0, 0.0, -1, 1, 1);
  // The shift enters Z before the halved subtraction and so reaches A through both mirrored
  // products. With n = count = 1, A = 5, U = 1 and shift = 2, W goes from 5 to 1.5, s is 3 and A
  // ends at 2, the shift alone.
  for (int c = 0; c < count; ++c) Z[static_cast<std::size_t>(c) * count + c] += shift[c];
  // W -= U^T Z / 2.
  mat_mult_blocked(U, Z.data(), W.data(), n, count, count, -0.5, 1.0, 1, 1, 1);
  // A -= W U + U^T W^T, packed.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int c = 0; c < count; ++c) {
        const std::size_t o = static_cast<std::size_t>(c) * n;
        s += W[o + i] * U[o + j] + U[o + i] * W[o + j];
      }
      A[static_cast<std::size_t>(i) * (i + 1) / 2 + j] -= s;
    }
}

double surface_max_abs(const double* A, int n) {
  return vec_max_abs(A, static_cast<i64>(n) * (n + 1) / 2);
}

int path_shift_rigid_modes(double* H, const double* x, const double* w, int n, double above) {
  surface_rigid_modes m = surface_rigid_body_modes(x, n);
  if (w)
    for (int c = 0; c < m.k; ++c) {
      double* v = m.V.data() + static_cast<std::size_t>(c) * n;
      vec_mul(v, v, w, n);
    }
  // The weighted motions are orthonormalised there.
  orth_householder_metric(H, m.V.data(), n, m.k, above);
  return m.k;
}

// No eigenvalue exceeds the largest absolute row sum, which is at most n max|H_ij|; the 1 keeps
// the bound strict, also for a zero matrix.
double path_above_spectrum(const double* H, int n) { return n * surface_max_abs(H, n) + 1.0; }

int surface_hessian_missing(const double* H, int n) {
  // A single atom can have a zero Hessian by right, so n = 3 does not count as missing.
  return n > 3 && surface_max_abs(H, n) == 0.0 ? 1 : 0;
}

void surface_require_hessian(int missing) {
  message(&missing, 1, MSG_INT, 0, 'b');
  if (missing)
    run_not_available("second derivatives of this theory for the Hessian steps of the task: its"
                      " evaluation gives none; derivative=numeric takes differences of its"
                      " analytic gradients, and the theories with analytic second derivatives"
                      " (theory=hf, dft, ...) give them");
}

void surface_require_states(int a, int b) {
  // 0 fine, 1 bad state numbers, 2 the evaluation gives no state pairs.
  int verdict = 0;
  if (run_state.master) {
    const int count = opt_job_state_count();
    if (a < 0 || b < 0 || a == b) {
      std::printf("\n states %d and %d?\n two different states (numbered from 0) are needed\n", a,
                  b);
      verdict = 1;
    } else if (count < 1) {
      // The larger number decides: states 0 and 2 with two averaged states fail, and the text asks
      // for at least 3.
      verdict = 2;
    } else if (std::max(a, b) >= count) {
      std::printf("\n states %d and %d asked for, but the theory averages states 0 to %d\n"
                  " `$control state=m,M` averages M states (at least %d here)\n",
                  a, b, count - 1, std::max(a, b) + 1);
      verdict = 1;
    }
  }
  message(&verdict, 1, MSG_INT, 0, 'b');
  if (verdict == 1) run_stop_all();
  if (verdict == 2) {
    char what[320];
    std::snprintf(what, sizeof what,
                  "energies and gradients of states %d and %d and their state-pair vector from"
                  " this theory: theory=casscf gives them for the states it averages ($mcscf"
                  " active space, $control state=0,%d)",
                  a, b, std::max(a, b) + 1);
    run_not_available(what);
  }
}

} // namespace talvero
