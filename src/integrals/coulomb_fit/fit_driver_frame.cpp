// Shared steps of the fitted-Coulomb derivative drivers.
#include "integrals/coulomb_fit/fit_driver_frame.hpp"

#include "integrals/hermite/onecentre_hermite.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

namespace talvero {

namespace {
using i64 = std::int64_t;
}

void fit_frame_row_strips(const double* M, double* strip, const int* first, int natom, int order,
                          int n, int i) {
  const int nproc = run_state.nproc;
  const i64 packed = static_cast<i64>(order) * (order + 1) / 2;
  if (run_state.master) {
    // strip is the send buffer for each process in turn, so the master's own strip, o = 0, has to
    // be copied last to survive. For h = 3 and t = 5 one set takes 5 * 2 = 10 doubles.
    for (int o = nproc - 1; o >= 0; --o) {
      if (i + o >= natom) continue;
      const int h = first[i + o], t = first[i + o + 1];
      const i64 size = static_cast<i64>(t) * (t - h);
      for (int s = 0; s < n; ++s)
        mat_block_copy(const_cast<double*>(M) + s * packed, strip + s * size, order, order, 0, 0,
                       h, t, t - h, 1);
      // The count is passed as an int, so n t (t - h) has to stay within its range.
      if (o > 0) message(strip, static_cast<int>(n * size), MSG_DOUBLE, o, 's');
    }
  } else {
    const i64 size = static_cast<i64>(first[i + 1]) * (first[i + 1] - first[i]);
    message(strip, static_cast<int>(n * size), MSG_DOUBLE, 0, 'r');
  }
}

fit_frame_fit_side fit_frame_build_fit_side(const basis_rec* orbital, const basis_rec* fit,
                                            const double* coefs, int n) {
  const int natom = orbital->natom, nfit = fit->nf;
  const int* fit_first = fit->atom_first;
  fit_frame_fit_side side;
  // Taken before the other blocks, which is why releasing side.fits frees the whole fit side.
  side.fits = static_cast<prim_centre_rec**>(mem(nullptr, natom * 8, 1));
  side.tails = static_cast<prim_centre_rec**>(mem(nullptr, natom * 8, 1));
  side.counts = static_cast<int*>(mem(nullptr, natom * 4, 1));
  // Holds the coefficient rows of one atom and is refilled for each. It stays null without coefs,
  // which makes gint_shell_blocks set up empty accumulators.
  double* part = coefs ? mem_take_doubles(static_cast<i64>(fit->nf_max) * n + 1) : nullptr;
  for (int k = 0; k < natom; ++k) {
    if (coefs) {
      const int nfk = fit_first[k + 1] - fit_first[k];
      mat_block_copy(const_cast<double*>(coefs), part, nfit, n, 1, fit_first[k], 0, nfk, n, 1);
    }
    gint_shell_blocks(&side.fits[k], &side.tails[k], &side.counts[k], orbital->coords + 3 * k,
                      fit->sets[k], part, n);
  }
  return side;
}

// The master's array comes back with its content untouched: callers that add rely on that, callers
// that overwrite have to clear it themselves. A count of zero still takes one double.
double* fit_frame_take_result(double* master_array, i64 count) {
  if (run_state.master) return master_array;
  double* a = mem_take_doubles(count > 0 ? count : 1);
  vec_fill(a, count, 0.0);
  return a;
}

void fit_frame_sum_result(double* array, i64 count) {
  message(array, static_cast<int>(count), MSG_DOUBLE, 0, '+');
}

// The broadcast needs every process to call this with the same count; c is not looked at outside
// the master. On the master the result is the caller's own array, so it must not be written to.
double* fit_frame_take_coefficients(const double* c, i64 count) {
  double* coefs = run_state.master ? const_cast<double*>(c) : mem_take_doubles(count > 0 ? count : 1);
  message(coefs, static_cast<int>(count), MSG_DOUBLE, 0, 'b');
  return coefs;
}

} // namespace talvero
