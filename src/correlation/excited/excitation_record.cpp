// Orbital-energy difference record and distance wall term.
#include "correlation/excited/excitation_record.hpp"

#include "numeric/linear_algebra/packed_matrix.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cmath>
#include <cstdint>

namespace talvero {

using i64 = std::int64_t;

void mcscf_excitation_energy_record(const char* out_record, const char* alpha_energy_record,
                                    const char* beta_energy_record, int nc, int na, int nb, int N,
                                    int restricted) {
  if (!run_state.master) return;
  const int m = N - nc, nva = m - na, nvb = m - nb, ns = na - nb;
  // With N = 10, nc = 1, na = 5 and nb = 4, the restricted size is 4 * 1 + 5 * 4 = 24 and the
  // unrestricted one 5 * 4 + 4 * 5 = 40.
  const i64 size = restricted ? i64{nb} * ns + i64{na} * nva : i64{na} * nva + i64{nb} * nvb;
  MemDoubles work(size + 2 * i64{m});
  double* out = work.data();
  double* ea = out + size;
  double* eb = ea + m;
  // The frozen orbitals are skipped in the read, so ea[0] belongs to orbital nc.
  rec_read(alpha_energy_record, 8 * i64{nc}, ea, 8 * i64{m});
  if (restricted) {
    // For na = nb this block is empty and the occupied-virtual one starts at offset 0.
    mat_orbital_energy_diff(out, nullptr, ea, ea + nb, nb, ns);
    mat_orbital_energy_diff(out + i64{nb} * ns, nullptr, ea, ea + na, na, nva);
  } else {
    rec_read(beta_energy_record, 8 * i64{nc}, eb, 8 * i64{m});
    mat_orbital_energy_diff(out, nullptr, ea, ea + na, na, nva);
    mat_orbital_energy_diff(out + i64{na} * nva, nullptr, eb, eb + nb, nb, nvb);
  }
  rec_write(out_record, 0, out, 8 * size);
}

int mcscf_distance_wall_term(double* energy, double* gradient, double* d0_derivative,
                             const double* p, const double* q, double d0, double k) {
  if (k <= 0.0) return 0;
  const double r[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
  const double d = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  const double x = d - d0;
  // For d0 >= 0, getting past this test means d > 0, which the division by d below relies on.
  if (x <= 0.0) return 0;
  *energy += 0.5 * k * x * x;
  *d0_derivative -= k * x;
  // For p - q = (3, 0, 4), d0 = 4 and k = 2: d = 5, x = 1, the energy grows by 1 and the gradient
  // by (1.2, 0, 1.6).
  for (int c = 0; c < 3; ++c) gradient[c] += k * x / d * r[c];
  return 1;
}

} // namespace talvero
