// Orbital selection by overlap with a reference set.
#include "properties/orbital_selection.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <vector>

namespace talvero {

namespace {
using i64 = std::int64_t;
}

// Forms P = R^T S X, takes the squared norm of column j of P as the weight of orbital j, and
// rewrites both records with the k heaviest orbitals in front. The weight is a true squared
// projection only if the reference orbitals are orthonormal in the metric S.
void prop_select_orbitals_by_overlap(const char* overlap, const char* reference,
                                     const char* orbitals, const char* energies, int m, int k,
                                     int n) {
  // k must not exceed n, because the first k entries of rank, which has n, are read below.
  if (k < 0 || n < 0 || k > n) {
    if (run_state.master)
      std::printf("\n orbital selection: %d reference orbitals for %d orbitals\n", k, n);
    run_abort();
  }
  const i64 mn = static_cast<i64>(m) * n;
  double* S = mem_take_doubles_master(static_cast<i64>(m) * (m + 1) / 2 + 1);
  double* R = mem_take_doubles_master(static_cast<i64>(m) * k + 1);
  double* X = mem_take_doubles_master(mn + 1);
  double* e = mem_take_doubles_master(n + 1);
  double* A = mem_take_doubles_master(static_cast<i64>(m) * k + 1);
  double* P = mem_take_doubles_master(static_cast<i64>(k) * n + 1);
  if (run_state.master) {
    rec_read(overlap, 0, S, static_cast<i64>(m) * (m + 1) / 2 * 8);
    rec_read(reference, 0, R, static_cast<i64>(m) * k * 8);
    rec_read(orbitals, 0, X, mn * 8);
    rec_read(energies, 0, e, static_cast<i64>(n) * 8);
  }
  // For k = 0 there is nothing to project: the weights stay zero, no orbital is chosen and the
  // order is unchanged.
  if (k > 0 && m > 0) {
    mat_mult(S, R, A, m, m, k, 1.0, 0.0, 0, 1, 1);   // A = S R
    mat_mult(A, X, P, k, m, n, 1.0, 0.0, -1, 1, 1);  // P = A^T X
  }
  if (run_state.master) {
    std::vector<double> w(static_cast<std::size_t>(n), 0.0);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < k; ++i) {
        // P is k x n and stored by columns, so orbital j owns the k consecutive values from j * k.
        const double d = P[static_cast<i64>(j) * k + i];
        w[j] += d * d;
      }
    // Decreasing weight; a stable sort keeps equal weights in orbital order.
    std::vector<int> rank(static_cast<std::size_t>(n));
    std::iota(rank.begin(), rank.end(), 0);
    std::stable_sort(rank.begin(), rank.end(), [&](int a, int b) { return w[a] > w[b]; });
    std::vector<char> chosen(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < k; ++i) chosen[rank[i]] = 1;
    // The reordered columns need their own buffer: moving them within X would overwrite orbitals
    // not yet copied.
    std::vector<double> Y(static_cast<std::size_t>(mn));
    std::vector<double> f(static_cast<std::size_t>(n));
    int put = 0;
    // Pass 1 copies the chosen orbitals, pass 0 the rest, both by rising j, so the ranking decides
    // membership but not order. Weights {0.1, 0.9, 0.2, 0.95} with k = 2 give the order 1, 3, 0,
    // 2, not 3, 1, 0, 2.
    for (int pass = 1; pass >= 0; --pass)
      for (int j = 0; j < n; ++j) {
        if (chosen[j] != pass) continue;
        std::copy(X + static_cast<i64>(j) * m, X + static_cast<i64>(j + 1) * m,
                  Y.begin() + static_cast<i64>(put) * m);
        f[put++] = e[j];
      }
    rec_write(orbitals, 0, Y.data(), mn * 8);
    rec_write(energies, 0, f.data(), static_cast<i64>(n) * 8);
  }
  mem_give_master(S);
}

} // namespace talvero
