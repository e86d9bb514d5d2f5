// Per-function parameter vectors of the three function sets.
#include "models/qm_scf/qm_shell_levels.hpp"

#include "models/qm_kernels/qm_core_matrix.hpp"

namespace talvero {

void qm_shell_parameter_vector(double* out, const int* z, const qmdata_rec* q, int natoms) {
  for (int set = 0; set < 2; ++set)
    for (int a = 0; a < natoms; ++a) {
      const int e = q->entry_of_z[z[a]], L = set == 0 ? q->l1[e] : q->l2[e];
      // A negative L means the atom has no functions in this set; out stays put, so the vector has
      // no holes.
      if (L < 0) continue;
      qm_expand_shell_values(out, qm_entry_doubles(q, set == 0 ? QS_FA : QS_F2A)[e], L);
      // L = 1 fills 1 + 3 = 4 places, so the next atom starts 4 further on.
      out += (L + 1) * (L + 1);
    }
}

void qm_third_set_vector(double* out, const int* z, const qmdata_rec* q, int natoms) {
  for (int a = 0; a < natoms; ++a) {
    const int e = q->entry_of_z[z[a]], L = q->l3[e];
    // Positions count third-set functions only, so they do not follow the first-set offsets.
    if (L < 0) continue;
    qm_expand_shell_values(out, qm_entry_doubles(q, QS_CF)[e], L);
    out += (L + 1) * (L + 1);
  }
}

} // namespace talvero
