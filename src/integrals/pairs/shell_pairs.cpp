/*
 * Builds the screened primitive pair list of two atoms and finds which groups of a value table
 * matter. The list builder makes two passes: the first keeps the surviving exponent pairs and
 * totals the doubles they need, the second carves one shared buffer into their slices. The mask
 * scans share one template that walks the table once in storage order, and the index helpers turn
 * flags or values into compact position lists for a caller to loop over.
 */
#include "integrals/pairs/shell_pairs.hpp"

#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>

namespace talvero {

namespace {

// Largest |coefficient| of exponent e over all shells (first matrix).
double row_max_abs(const shell_set_rec* set, int e) {
  return vec_max_abs(set->c1 + static_cast<i64>(e) * set->ns, set->ns);
}

} // namespace

void gint_pairs_by_exponent(prim_pair_rec** list_out, int* count_out, const double* A,
                            const double* B, const shell_set_rec* setA, const shell_set_rec* setB,
                            double threshold, int Lextra, int nb1, int nb2, int test) {
  const double dx = A[0] - B[0], dy = A[1] - B[1], dz = A[2] - B[2];
  const double R2 = dx * dx + dy * dy + dz * dz;
  const int neA = setA->ne, neB = setB->ne;
  // Sized for every exponent pair plus the spare record, since the number of survivors is known
  // only after the loops.
  auto* list = static_cast<prim_pair_rec*>(
      mem(nullptr, (static_cast<i64>(neA) * neB + 1) * static_cast<i64>(sizeof(prim_pair_rec)), 1));

  int n = 0;
  i64 words = 0;
  const int nb = nb1 + nb2;
  // With nb1 = 1 and nb2 = 2 a record gets three blocks; with nb1 = 0 and nb2 = 2 it gets two, and
  // buf and buf2 both point at the first.
  const int blocks = (nb1 != 0 && nb2 != 0) ? nb : (nb1 > nb2 ? nb1 : nb2);
  for (int i = 0; i < neB; ++i) {
    const double b = setB->exponent[i];
    const double mB = test ? row_max_abs(setB, i) : 0.0;
    for (int k = 0; k < neA; ++k) {
      const double a = setA->exponent[k];
      const double p = a + b;
      const double u = a * b * R2 / p;
      // exp(-40) is about 4e-18. This cut applies even when test is 0.
      if (u > 40.0) continue;
      const double K = 2.0 * kPi52 * std::exp(-u) / (p * std::sqrt(p));
      // The comparison is strict, so a pair exactly at the threshold stays.
      if (test != 0 && threshold > std::fabs(row_max_abs(setA, k) * mB * K)) continue;
      prim_pair_rec& r = list[n++];
      r.p = p;
      r.K = K;
      r.P[0] = (a * A[0] + b * B[0]) / p;
      r.P[1] = (a * A[1] + b * B[1]) / p;
      r.P[2] = (a * A[2] + b * B[2]) / p;
      // Exponents reaching l = 1 and l = 2 with Lextra = 1 give Lsum = 4, hence gint_ncomp(4) = 35
      // doubles per block.
      r.Lsum = setA->exp_lmax[k] + setB->exp_lmax[i] + Lextra;
      r.ia = k;
      r.ib = i;
      words += static_cast<i64>(gint_ncomp(r.Lsum)) * blocks;
    }
  }
  if (n == 0) {
    mem(list, 0, -1);
    *list_out = nullptr;
    *count_out = 0;
    return;
  }

  auto* buffer = static_cast<double*>(mem(nullptr, words * static_cast<i64>(sizeof(double)), 1));
  double* at = buffer;
  for (int k = 0; k < n; ++k) {
    prim_pair_rec& r = list[k];
    const i64 nc = gint_ncomp(r.Lsum);
    r.buf = at;
    vec_fill(at, nc * blocks, 0.0);
    r.buf2 = (nb1 != 0 && nb2 != 0) ? at + nb1 * nc : at;
    at += nc * blocks;
  }
  list[n].buf = at;
  *list_out = list;
  *count_out = n;
}

namespace {

// v only moves forward, by width doubles per element, so the loop nest must match the storage
// order: set, row, column. There is no early exit after a hit, because skipping elements would put
// v out of step with the indices.
template <class Significant>
void block_mask(const double* values, int* col_flags, int* row_flags, const int* col_start,
                const int* row_start, int ncolgroups, int nrowgroups, int nsets, int width,
                Significant&& significant) {
  const double* v = values;
  for (int set = 0; set < nsets; ++set)
    for (int s = 0; s < nrowgroups; ++s)
      for (int row = row_start[s]; row < row_start[s + 1]; ++row)
        for (int k = 0; k < ncolgroups; ++k)
          for (int c = col_start[k]; c < col_start[k + 1]; ++c, v += width)
            if (significant(v)) {
              col_flags[k] = 1;
              row_flags[s] = 1;
            }
}

} // namespace

void gint_block_mask(const double* values, int* col_flags, int* row_flags, const int* col_start,
                     const int* row_start, int ncolgroups, double threshold, int nrowgroups,
                     int nsets) {
  block_mask(values, col_flags, row_flags, col_start, row_start, ncolgroups, nrowgroups, nsets, 1,
             [threshold](const double* v) { return std::fabs(*v) > threshold; });
}

void gint_block_mask_complex(const double* values, int* col_flags, int* row_flags,
                             const int* col_start, const int* row_start, int ncolgroups,
                             double threshold, int nrowgroups, int nsets) {
  block_mask(values, col_flags, row_flags, col_start, row_start, ncolgroups, nrowgroups, nsets, 2,
             [threshold](const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1]) > threshold; });
}

// indices must have room for n ints, as every flag may be set.
int gint_nonzero_index(const int* flags, int* indices, int n) {
  int count = 0;
  for (int i = 0; i < n; ++i)
    if (flags[i] != 0) indices[count++] = i;
  return count;
}

// A value that does not occur gives 0 and leaves indices untouched.
int gint_index_of_value(const int* values, int* indices, int value, int n) {
  int count = 0;
  for (int i = 0; i < n; ++i)
    if (values[i] == value) indices[count++] = i;
  return count;
}

} // namespace talvero
