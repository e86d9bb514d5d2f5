// Denominator-weighted fit metric and the fitted-Coulomb right-hand side of
// the density-fitting solver test.
#include "scf/ri/ri_solver_test_kernels.hpp"

#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

// Energies are read by the master and broadcast, each process sums over its own occupied orbitals
// into a private packed triangle, and the triangles are added before the master writes. The
// broadcast and the sum involve every process, so a process without orbitals must still call this.
void ri_denominator_metric(const char* three_index, const char* output, const char* energies,
                           int i0, int no, int nv, int M) {
  using i64 = std::int64_t;
  std::vector<double> e(static_cast<std::size_t>(no + nv));
  if (run_state.master && no + nv > 0) rec_read(energies, 8 * i64{i0}, e.data(), 8 * i64{no + nv});
  message(e.data(), no + nv, MSG_DOUBLE, 0, 'b');

  const i64 size = i64{nv} * M;
  std::vector<double> Pi(static_cast<std::size_t>(i64{M} * (M + 1) / 2), 0.0);
  std::vector<double> block(static_cast<std::size_t>(size)), scaled(block.size());
  const int P = run_state.nproc;
  for (int k = run_state.rank; k < no; k += P) {
    // Blocks are dealt round robin, so k / P is the local position: with P = 3, rank 1 visits k =
    // 1, 4, 7 and reads its blocks 0, 1, 2.
    if (size > 0) rec_read(three_index, 8 * size * (k / P), block.data(), 8 * size);
    for (int a = 0; a < nv; ++a) {
      // The weight goes on one factor only; the product stays symmetric in p and q, so the lower
      // triangle is enough. No virtual energy may equal an occupied one.
      const double w = 1.0 / (e[static_cast<std::size_t>(no + a)] - e[static_cast<std::size_t>(k)]);
      const double* b = block.data() + i64{a} * M;
      double* s = scaled.data() + i64{a} * M;
      for (int q = 0; q < M; ++q) s[q] = b[q] * w;
    }
    // Lower triangle of block * scaled^T, summed over the virtuals.
    for (int a = 0; a < nv; ++a) {
      const double* b = block.data() + i64{a} * M;
      const double* s = scaled.data() + i64{a} * M;
      double* row = Pi.data();
      for (int p = 0; p < M; ++p) {
        const double bp = b[p];
        for (int q = 0; q <= p; ++q) row[q] += bp * s[q];
        // Row p holds p + 1 elements, so this lands on the start of row p + 1.
        row += p + 1;
      }
    }
  }
  message_long(Pi.data(), static_cast<i64>(Pi.size()), MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    if (!rec_exists(output)) rec_alloc(output, 8 * static_cast<i64>(Pi.size()));
    rec_write(output, 0, Pi.data(), 8 * static_cast<i64>(Pi.size()));
  }
}

void ri_sparse3_fit_rhs(const char* density, const char* layout, const char* values,
                        const char* output) {
  ri_fit_density_projection(layout, values, density, output, 1);
}

} // namespace talvero
