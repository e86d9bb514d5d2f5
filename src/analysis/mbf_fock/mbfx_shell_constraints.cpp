// Shell-averaging constraints and shell offsets.
#include "analysis/mbf_fock/mbfx_shell_constraints.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// floor(sqrt(n + 0.5)): the shell count of a block of n functions.
int shell_count(int n) { return static_cast<int>(std::floor(std::sqrt(n + 0.5))); }

bool is_square(int n) {
  const int l = shell_count(n);
  return l * l == n;
}

// Group k covers first .. first + len - 1: its vector of Cs gets ones and
// those elements of v their mean.
void average_group(double* Cs, double* v, int n, int k, int first, int len) {
  double* c = Cs + i64{k} * n + first;
  for (int p = 0; p < len; ++p) c[p] = 1.0;
  if (len < 1) return;
  const double mean = vec_sum(v + first, len) / len;
  for (int p = 0; p < len; ++p) v[first + p] = mean;
}

// A block size that is not a square has no shells of 1, 3, 5, ... functions.
// The counting call, which every process makes with the same blocks before
// the constraints are filled, meets it first.
void check_square_blocks(const int* offs, int nblk) {
  for (int b = 0; b < nblk; ++b) {
    const int nb = offs[b + 1] - offs[b];
    if (is_square(nb)) continue;
    if (run_state.master) {
      std::printf("\n shell averaging: block %d has %d functions, not a square (L+1)^2; it does "
                  "not divide into shells of 1, 3, 5, ... functions\n",
                  b + 1, nb);
      std::fflush(stdout);
    }
    run_stop_all();
  }
}

} // namespace

int mbfx_shell_average_constraints(double* Cs, double* v, const int* offs, int nblk, int type) {
  const int n = offs[nblk];
  int count = 0;
  switch (type) {
  case 0: count = 1; break;
  case 1: count = nblk; break;
  case 2:
    check_square_blocks(offs, nblk);
    for (int b = 0; b < nblk; ++b) count += shell_count(offs[b + 1] - offs[b]);
    break;
  default: count = n; break;
  }
  if (Cs == nullptr) return count;
  vec_fill(Cs, i64{count} * n, 0.0);
  switch (type) {
  case 0: average_group(Cs, v, n, 0, 0, n); break;
  case 1:
    for (int b = 0; b < nblk; ++b) average_group(Cs, v, n, b, offs[b], offs[b + 1] - offs[b]);
    break;
  case 2: {
    int k = 0;
    for (int b = 0; b < nblk; ++b) {
      const int nb = offs[b + 1] - offs[b];
      // Shells of 1, 3, 5, ... from the block start while l^2 < n_b.
      for (int l = 0, first = offs[b]; l * l < nb; ++l, ++k) {
        average_group(Cs, v, n, k, first, 2 * l + 1);
        first += 2 * l + 1;
      }
    }
    break;
  }
  default:
    for (int p = 0; p < n; ++p) Cs[i64{p} * n + p] = 1.0;
    break;
  }
  return count;
}

int mbfx_shell_offsets(int* so, const int* offs, int nblk) {
  so[0] = offs[0];
  int ns = 0;
  for (int b = 0; b < nblk; ++b) {
    const int nb = offs[b + 1] - offs[b];
    if (!is_square(nb)) return -1;
    // Boundaries offs[b] + l^2, l = 1 .. sqrt(n_b); the last is offs[b+1].
    for (int l = 1; l * l <= nb; ++l) so[++ns] = offs[b] + l * l;
  }
  return ns;
}

} // namespace talvero
