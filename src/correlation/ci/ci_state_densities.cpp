#include "correlation/ci/ci_state_densities.hpp"

#include "correlation/ci/ci_density_kernels.hpp"
#include "correlation/ci/ci_full_space.hpp"
#include "correlation/ci/ci_strings.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The raw sums of every block pair of the two vectors, the bra taken from
// state sb, the ket from state sk scaled by f.
void accumulate(const char* vectors, int sb, int sk, double f, const dci_level_tables_rec& lt,
                double* a, double* b, double* P, int na, int nb, int n) {
  const int K = lt.K;
  const int* A = lt.alpha_count();
  const int* B = lt.beta_count();
  const i64 NK = lt.dimension;
  std::vector<double> ket, bra;
  if (run_state.master) {
    ket.resize(std::size_t(lt.largest_block));
    bra.resize(std::size_t(lt.largest_block));
  }
  auto read = [&](int s, int p, int q, std::vector<double>& x, double scale) {
    if (!run_state.master) return;
    const i64 size = i64(A[p]) * B[q];
    rec_read(vectors, 8 * (i64(s) * NK + lt.offset(p, q)), x.data(), 8 * size);
    if (scale != 1.0)
      for (i64 k = 0; k < size; ++k) x[std::size_t(k)] *= scale;
  };
  for (int h = 0; h <= K; ++h)
    for (int q = 0; q <= h; ++q) {
      const int p = h - q;
      if (A[p] * B[q] == 0) continue;
      read(sk, p, q, ket, f);
      read(sb, p, q, bra, 1.0);
      dci_vdens_same_block(bra.data(), ket.data(), a, b, P, na, nb, n, p, q);
      if (p >= 1 && A[p - 1] * B[q + 1] > 0) {
        read(sb, p - 1, q + 1, bra, 1.0);
        dci_vdens_alpha_down_beta_up(bra.data(), ket.data(), P, na, nb, n, p, q);
      }
      if (A[p + 1] * B[q - 1] > 0) {
        read(sb, p + 1, q - 1, bra, 1.0);
        dci_vdens_alpha_up_beta_down(bra.data(), ket.data(), P, na, nb, n, p, q);
      }
      if (A[p - 1] * B[q] > 0) {
        read(sb, p - 1, q, bra, 1.0);
        dci_vdens_alpha_down1(bra.data(), ket.data(), a, P, na, nb, n, p, q);
      }
      if (A[p] * B[q - 1] > 0) {
        read(sb, p, q - 1, bra, 1.0);
        dci_vdens_beta_down1(bra.data(), ket.data(), b, P, na, nb, n, p, q);
      }
      if (A[p - 2] * B[q] > 0) {
        read(sb, p - 2, q, bra, 1.0);
        dci_vdens_alpha_down2(bra.data(), ket.data(), P, na, nb, n, p, q);
      }
      if (A[p - 1] * B[q - 1] > 0) {
        read(sb, p - 1, q - 1, bra, 1.0);
        dci_vdens_both_down1(bra.data(), ket.data(), P, na, nb, n, p, q);
      }
      if (A[p] * B[q - 2] > 0) {
        read(sb, p, q - 2, bra, 1.0);
        dci_vdens_beta_down2(bra.data(), ket.data(), P, na, nb, n, p, q);
      }
    }
}

// record = weight x values + factor x record.
void store_state_densities(const char* name, const std::vector<double>& x, double weight, double factor) {
  const i64 bytes = 8 * i64(x.size());
  std::vector<double> old(x.size(), 0.0);
  if (!rec_exists(name)) rec_alloc(name, bytes);
  else if (factor != 0.0) rec_read(name, 0, old.data(), bytes);
  for (std::size_t k = 0; k < x.size(); ++k) old[k] = weight * x[k] + factor * old[k];
  rec_write(name, 0, old.data(), bytes);
}

// A complete space (every alpha times every beta string) is the full
// determinant space in another order and phase convention: its densities
// come from the string-driven full-space kernel, the vectors read whole.
bool complete_space_state_densities(int na, int nb, int n, int K) {
  return K >= std::min(na, n - na) + std::min(nb, n - nb);
}

void complete_space_densities(const char* vectors, int s0, int s1, int na, int nb, int n,
                              int K, double* a, double* b, double* P) {
  const i64 NK = dci_level_space_tables(na, nb, n, K).dimension;
  std::vector<double> x0, x1;
  if (run_state.master) {
    const dci_level_space_map map = dci_level_to_full_map(na, nb, n, K);
    std::vector<double> in(static_cast<std::size_t>(NK));
    auto full = [&](int s, std::vector<double>& x) {
      rec_read(vectors, 8 * i64(s) * NK, in.data(), 8 * NK);
      x.assign(static_cast<std::size_t>(NK), 0.0);
      for (i64 I = 0; I < NK; ++I)
        x[std::size_t(map.full_index[std::size_t(I)])] = map.sign[std::size_t(I)] * in[std::size_t(I)];
    };
    full(s0, x0);
    if (s1 != s0) full(s1, x1);
  }
  dci_full_spin_density(x0.data(), s1 != s0 ? x1.data() : x0.data(), a, b, P, na, nb, n);
}

} // namespace

void mcscf_dci_state_densities(double weight, double factor, record_name<double> vector_record,
                               record_name<double> da_record, record_name<double> db_record, record_name<double> d_record,
                               record_name<double> p_record, int s0, int s1, int na, int nb, int n,
                               int K) {
  int skip = run_state.master && weight == 0.0 ? 1 : 0;
  message(&skip, 1, MSG_INT, 0, 'b');
  const i64 g = i64(n) * (n + 1) / 2;
  if (skip) {
    // A zero weight adds nothing, but the records still take the factor: the
    // first call of an average (factor 0) with a zero-weight state must
    // clear them rather than leave an earlier density to be added to.
    if (run_state.master && factor != 1.0) {
      const std::vector<double> one(std::size_t(g), 0.0), two(std::size_t(g * (g + 1) / 2), 0.0);
      store_state_densities(da_record, one, 0.0, factor);
      store_state_densities(db_record, one, 0.0, factor);
      store_state_densities(p_record, two, 0.0, factor);
      store_state_densities(d_record, one, 0.0, factor);
    }
    return;
  }
  const dci_level_tables_rec lt = dci_level_space_tables(na, nb, n, K);
  std::vector<double> a, b, P;
  if (run_state.master) {
    a.assign(std::size_t(g), 0.0);
    b.assign(std::size_t(g), 0.0);
    P.assign(std::size_t(g * (g + 1) / 2), 0.0);
  }
  // A transition density visits every pair of levels from both states, so
  // that it is symmetric in the two; for orthonormal states the overlap, and
  // with it the weight of the reference's own terms, is zero.
  if (complete_space_state_densities(na, nb, n, K)) {
    complete_space_densities(vector_record, s0, s1, na, nb, n, K, a.data(), b.data(), P.data());
  } else if (s0 == s1) {
    accumulate(vector_record, s0, s1, 1.0, lt, a.data(), b.data(), P.data(), na, nb, n);
  } else {
    accumulate(vector_record, s0, s1, 0.5, lt, a.data(), b.data(), P.data(), na, nb, n);
    accumulate(vector_record, s1, s0, 0.5, lt, a.data(), b.data(), P.data(), na, nb, n);
  }
  if (!complete_space_state_densities(na, nb, n, K))
    dci_density_add_reference(a.data(), b.data(), P.data(), na, nb, n, s0 == s1 ? 1 : 0);
  if (!run_state.master) return;
  store_state_densities(da_record, a, weight, factor);
  store_state_densities(db_record, b, weight, factor);
  store_state_densities(p_record, P, weight, factor);
  std::vector<double> d(static_cast<std::size_t>(g));
  for (i64 k = 0; k < g; ++k) d[std::size_t(k)] = a[std::size_t(k)] + b[std::size_t(k)];
  store_state_densities(d_record, d, weight, factor);
}

} // namespace talvero
