#include "correlation/ci/ci_sigma_driver.hpp"

#include "correlation/ci/ci_block_diagonal.hpp"
#include "correlation/ci/ci_full_space.hpp"
#include "correlation/ci/ci_level_sigma.hpp"
#include "correlation/ci/ci_reference_fock.hpp"
#include "correlation/ci/ci_strings.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Master's work block: target and source block buffers, h, Fa, Fb and the
// integrals; null pointers on the other processes. Released in reverse
// order of taking when it goes out of scope.
struct dci_work_rec {
  double* base = nullptr;
  double* target = nullptr;
  double* source = nullptr;
  double* h = nullptr;
  double* Fa = nullptr;
  double* Fb = nullptr;
  double* R = nullptr;

  dci_work_rec(i64 MT, int n) {
    if (!run_state.master) return;
    const i64 T = i64(n) * (n + 1) / 2;
    base = mem_take_doubles(2 * MT + 3 * T + T * (T + 1) / 2);
    target = base;
    source = target + MT;
    h = source + MT;
    Fa = h + T;
    Fb = Fa + T;
    R = Fb + T;
  }
  ~dci_work_rec() { mem_give_master(base); }
  dci_work_rec(const dci_work_rec&) = delete;
  dci_work_rec& operator=(const dci_work_rec&) = delete;
};

// Master: h and R from their records; all: the reference Fock matrices and
// energy (formed on the master).
void load_reference(dci_work_rec& w, record_name<double> one_electron,
                    record_name<double> two_electron, double* eref, int na, int nb, int n) {
  const i64 T = i64(n) * (n + 1) / 2;
  if (run_state.master) {
    rec_read_as(one_electron, w.h, T);
    rec_read_as(two_electron, w.R, T * (T + 1) / 2);
  }
  dci_reference_fock(w.Fa, w.Fb, eref, w.h, w.R, na, nb, n);
}

// Block (p, q) of the level space; size 0 outside the triangle.
struct dci_blocks {
  const dci_level_tables_rec& t;
  int K;
  i64 size(int p, int q) const {
    if (p < 0 || q < 0 || p + q > K) return 0;
    return i64(t.alpha_count()[p]) * t.beta_count()[q];
  }
  // First double of block (p, q) of vector v.
  i64 first(int v, int p, int q) const { return i64(v) * t.dimension + t.offset(p, q); }
};

void read_block(record_name<double> r, double* buffer, const dci_blocks& b, int v, int p, int q) {
  if (run_state.master) rec_read_as(r, buffer, b.size(p, q), b.first(v, p, q));
}

void write_block(record_name<double> r, const double* buffer, const dci_blocks& b, int v, int p,
                 int q) {
  if (run_state.master) rec_write_as(r, buffer, b.size(p, q), b.first(v, p, q));
}

// Every block of sigma vector v set to zero, so that each later write is a
// read-add-write of one block.
void zero_vector(record_name<double> sigma, double* buffer, const dci_blocks& b, int v, int K) {
  if (!run_state.master) return;
  for (int I = 0; I <= K; ++I)
    for (int q = 0; q <= I; ++q) {
      const int p = I - q;
      const i64 s = b.size(p, q);
      if (s == 0) continue;
      std::fill(buffer, buffer + s, 0.0);
      write_block(sigma, buffer, b, v, p, q);
    }
}

// The couplings of source block (p, q), held in the source buffer, to itself
// and to its sideways and lower neighbours.
void couple_from_block(const dci_work_rec& w, record_name<double> sigma, const dci_blocks& b,
                       int v, int na, int nb, int n, int p, int q) {
  read_block(sigma, w.target, b, v, p, q);
  dci_sigma_same_block(w.target, w.source, w.Fa, w.Fb, w.R, na, nb, n, p, q);
  write_block(sigma, w.target, b, v, p, q);
  // Each neighbour: read its sigma block, add the kernel's coupling, write back.
  auto add_to = [&](int tp, int tq, auto kernel) {
    if (b.size(tp, tq) == 0) return;
    read_block(sigma, w.target, b, v, tp, tq);
    kernel();
    write_block(sigma, w.target, b, v, tp, tq);
  };
  add_to(p - 1, q + 1, [&] {
    dci_sigma_alpha_down_beta_up(w.target, w.source, w.R, na, nb, n, p, q);
  });
  add_to(p + 1, q - 1, [&] {
    dci_sigma_alpha_up_beta_down(w.target, w.source, w.R, na, nb, n, p, q);
  });
  add_to(p - 1, q, [&] { dci_sigma_alpha_down1(w.target, w.source, w.Fa, w.R, na, nb, n, p, q); });
  add_to(p, q - 1, [&] { dci_sigma_beta_down1(w.target, w.source, w.Fb, w.R, na, nb, n, p, q); });
  add_to(p - 2, q, [&] { dci_sigma_alpha_down2(w.target, w.source, w.R, na, nb, n, p, q); });
  add_to(p - 1, q - 1, [&] { dci_sigma_both_down1(w.target, w.source, w.R, na, nb, n, p, q); });
  add_to(p, q - 2, [&] { dci_sigma_beta_down2(w.target, w.source, w.R, na, nb, n, p, q); });
}

// The couplings of the lower neighbours of block (p, q) into sigma(p, q).
void couple_into_block(const dci_work_rec& w, record_name<double> sigma,
                       record_name<double> trial, const dci_blocks& b, int v, int na, int nb,
                       int n, int p, int q) {
  read_block(sigma, w.target, b, v, p, q);
  auto add_from = [&](int sp, int sq, auto kernel) {
    if (b.size(sp, sq) == 0) return;
    read_block(trial, w.source, b, v, sp, sq);
    kernel();
  };
  add_from(p - 1, q, [&] { dci_sigma_alpha_up1(w.target, w.source, w.Fa, w.R, na, nb, n, p, q); });
  add_from(p, q - 1, [&] { dci_sigma_beta_up1(w.target, w.source, w.Fb, w.R, na, nb, n, p, q); });
  add_from(p - 2, q, [&] { dci_sigma_alpha_up2(w.target, w.source, w.R, na, nb, n, p, q); });
  add_from(p - 1, q - 1, [&] { dci_sigma_both_up1(w.target, w.source, w.R, na, nb, n, p, q); });
  add_from(p, q - 2, [&] { dci_sigma_beta_up2(w.target, w.source, w.R, na, nb, n, p, q); });
  write_block(sigma, w.target, b, v, p, q);
}

// The complete space (every alpha times every beta string) is the full
// determinant space in another order and phase convention: its sigma comes
// faster from the string-driven full-space kernel. The map of the last
// complete space is kept between calls (on the master).
bool complete_space_sigma_driver(int na, int nb, int n, int K) {
  return K >= std::min(na, n - na) + std::min(nb, n - nb);
}

const dci_level_space_map& complete_space_map(int na, int nb, int n, int K) {
  static std::array<int, 3> key{-1, -1, -1};
  static dci_level_space_map map;
  if (key != std::array<int, 3>{na, nb, n}) {
    map = dci_level_to_full_map(na, nb, n, K);
    key = {na, nb, n};
  }
  return map;
}

// Collective: vector v of the sigma record = (H - E_ref) (vector v of the
// trial record) over the complete space, through the full-space sigma.
void complete_space_sigma(record_name<double> sigma, record_name<double> trial,
                          const dci_work_rec& w, double eref, int v, int na, int nb, int n,
                          int K, i64 NK) {
  std::vector<double> x, full, y;
  const dci_level_space_map* map = nullptr;
  if (run_state.master) {
    map = &complete_space_map(na, nb, n, K);
    x.resize(static_cast<std::size_t>(NK));
    full.assign(static_cast<std::size_t>(NK), 0.0);
    y.assign(static_cast<std::size_t>(NK), 0.0);
    rec_read_as(trial, x.data(), NK, i64(v) * NK);
    for (i64 I = 0; I < NK; ++I)
      full[std::size_t(map->full_index[std::size_t(I)])] = map->sign[std::size_t(I)] * x[std::size_t(I)];
  }
  dci_full_sigma(y.data(), full.data(), w.h, w.R, na, nb, n);
  if (!run_state.master) return;
  for (i64 I = 0; I < NK; ++I)
    full[std::size_t(I)] = map->sign[std::size_t(I)] * y[std::size_t(map->full_index[std::size_t(I)])] -
                           eref * x[std::size_t(I)];
  rec_write_as(sigma, full.data(), NK, i64(v) * NK);
}

} // namespace

void corr_dci_sigma_driver(record_name<double> sigma, record_name<double> trial,
                           record_name<double> one_electron, record_name<double> two_electron,
                           double* eref, int v, int na, int nb, int n, int K, int /*unused*/) {
  const dci_level_tables_rec t = dci_level_space_tables(na, nb, n, K);
  const dci_blocks b{t, K};
  dci_work_rec w(t.largest_block, n);
  load_reference(w, one_electron, two_electron, eref, na, nb, n);
  if (complete_space_sigma_driver(na, nb, n, K)) {
    complete_space_sigma(sigma, trial, w, run_state.master ? *eref : 0.0, v, na, nb, n, K,
                         t.dimension);
    return;
  }
  zero_vector(sigma, w.target, b, v, K);
  for (int I = 0; I <= K; ++I)
    for (int q = 0; q <= I; ++q) {
      const int p = I - q;
      if (b.size(p, q) == 0) continue;
      read_block(trial, w.source, b, v, p, q);
      couple_from_block(w, sigma, b, v, na, nb, n, p, q);
      couple_into_block(w, sigma, trial, b, v, na, nb, n, p, q);
    }
}

void corr_dci_precondition(record_name<double> one_electron, record_name<double> two_electron,
                           record_name<double> target, record_name<double> source, int v, int na,
                           int nb, int n, int K) {
  const dci_level_tables_rec t = dci_level_space_tables(na, nb, n, K);
  const dci_blocks b{t, K};
  dci_work_rec w(t.largest_block, n);
  double scratch = 0.0;
  load_reference(w, one_electron, two_electron, &scratch, na, nb, n);
  for (int I = 0; I <= K; ++I)
    for (int q = 0; q <= I; ++q) {
      const int p = I - q;
      const i64 s = b.size(p, q);
      if (s == 0) continue;
      read_block(source, w.source, b, v, p, q);
      if (run_state.master) std::fill(w.target, w.target + s, 0.0);
      // The reference determinant has no excitation to divide by.
      if (I > 0)
        dci_block_divide_by_diagonal(w.target, w.source, w.Fa, w.Fb, na, nb, 0.0, n, p, q);
      write_block(target, w.target, b, v, p, q);
    }
}

// The diagonal of block (p, q) is formed into the target buffer (the
// kernel is collective), then the master divides in place.
void corr_dci_precondition_shifted(record_name<double> one_electron,
                                   record_name<double> two_electron, record_name<double> target,
                                   record_name<double> source, int v, double shift, int na,
                                   int nb, int n, int K) {
  constexpr double kLeast = 1e-2;
  const dci_level_tables_rec t = dci_level_space_tables(na, nb, n, K);
  const dci_blocks b{t, K};
  dci_work_rec w(t.largest_block, n);
  double scratch = 0.0;
  load_reference(w, one_electron, two_electron, &scratch, na, nb, n);
  for (int I = 0; I <= K; ++I)
    for (int q = 0; q <= I; ++q) {
      const int p = I - q;
      const i64 s = b.size(p, q);
      if (s == 0) continue;
      dci_block_diagonal(w.target, w.Fa, w.Fb, w.R, na, nb, n, p, q);
      if (!run_state.master) continue;
      read_block(source, w.source, b, v, p, q);
      for (i64 k = 0; k < s; ++k) {
        double d = w.target[k] - shift;
        if (std::fabs(d) < kLeast) d = d < 0.0 ? -kLeast : kLeast;
        w.target[k] = w.source[k] / d;
      }
      write_block(target, w.target, b, v, p, q);
    }
}

} // namespace talvero
