// Spin squared of an unrestricted determinant through the overlap of its
// alpha and beta occupied orbitals.
#include "scf/hf/spin_squared.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

i64 packed_size_spin_squared(int m) { return static_cast<i64>(m) * (m + 1) / 2; }

// Master: reads count orbital columns of length m starting at column first.
void read_columns(const char* rec, double* X, int m, int first, int count) {
  rec_read(rec, static_cast<i64>(first) * m * 8, X, static_cast<i64>(count) * m * 8);
}

} // namespace

void prop_spin_squared(const char* overlap_rec, const char* alpha_rec, const char* beta_rec,
                       double* result, int m, int Na, int Nb) {
  const bool master = run_state.master != 0;
  double* S = mem_take_doubles_master(packed_size_spin_squared(m));
  double* Ca = mem_take_doubles_master(static_cast<i64>(m) * Na);
  double* Cb = mem_take_doubles_master(static_cast<i64>(m) * Nb);
  double* T = mem_take_doubles_master(static_cast<i64>(m) * Nb);
  double* O = mem_take_doubles_master(static_cast<i64>(Na) * Nb);
  if (master) {
    rec_read(overlap_rec, 0, S, packed_size_spin_squared(m) * 8);
    read_columns(alpha_rec, Ca, m, 0, Na);
    read_columns(beta_rec, Cb, m, 0, Nb);
  }
  double overlap_sum = 0.0;
  if (Na > 0 && Nb > 0 && m > 0) {
    mat_mult(S, Cb, T, m, m, Nb, 1.0, 0.0, 0, 1, 1);   // T = S Cb
    mat_mult(Ca, T, O, Na, m, Nb, 1.0, 0.0, -1, 1, 1); // O = Ca^T S Cb
    if (master)
      for (i64 k = 0; k < static_cast<i64>(Na) * Nb; ++k) overlap_sum += O[k] * O[k];
  }
  if (master) {
    const double d = Na - Nb;
    *result = (Na + Nb) * 0.5 + 0.25 * d * d - overlap_sum;
  }
  mem_give_master(S);
}

} // namespace talvero
