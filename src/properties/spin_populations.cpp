// Orbital populations per atom, orbital domains and the population
// ordering of local orbitals.
#include "properties/spin_populations.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The cast comes before the product, so m * (m + 1) is formed in 64 bits; in plain int it would
// overflow from m = 46341 on. For m = 3 the result is 6 elements.
i64 packed_size(int m) { return static_cast<i64>(m) * (m + 1) / 2; }

// Master: reads count orbital columns of length m starting at column first.
void read_columns(const char* rec, double* X, int m, int first, int count) {
  // Offset and length are in bytes, 8 per double: with m = 10, first = 2 and count = 3 the read
  // starts at byte 160 and takes 240 bytes.
  rec_read(rec, static_cast<i64>(first) * m * 8, X, static_cast<i64>(count) * m * 8);
}

// The packed overlap S and the block X on the master (null elsewhere), and
// Y = S X on the master through the collective product. The blocks are
// taken in the order S, X, Y.
struct ProjectedBlock {
  // The callers give back only S, the first block taken, so it has to stay first; X, Y and
  // whatever a caller takes later are not to be used after that.
  double* S = nullptr;
  double* X = nullptr;
  double* Y = nullptr;
};

ProjectedBlock project_block(const char* overlap_rec, const char* orbital_rec, int m, int first,
                             int count) {
  ProjectedBlock b;
  b.S = mem_take_doubles_master(packed_size(m));
  b.X = mem_take_doubles_master(static_cast<i64>(m) * count);
  b.Y = mem_take_doubles_master(static_cast<i64>(m) * count);
  if (run_state.master) {
    rec_read(overlap_rec, 0, b.S, packed_size(m) * 8);
    read_columns(orbital_rec, b.X, m, first, count);
  }
  // This stands outside the master branch because every process has to join the product. The test
  // depends only on arguments that are equal everywhere, so all processes skip it together; an
  // empty block leaves Y unset.
  if (count > 0 && m > 0) mat_mult(b.S, b.X, b.Y, m, m, count, 1.0, 0.0, 0, 1, 1);
  return b;
}

// Master: the first-function table of nat atoms.
void read_first_functions(const char* rec, int* f, int nat) {
  rec_read(rec, 0, f, static_cast<i64>(nat + 1) * 4);
}

} // namespace

// The table gives half-open ranges and needs its closing entry at index nat: with {0, 2, 5}, atom
// 0 sums functions 0 and 1 and atom 1 sums 2 to 4. An atom without functions gets 0.
void prop_atom_populations_kernel(double* out, const double* SX, const double* X,
                                  const int* first_function, int m, int count, int nat) {
  for (int i = 0; i < count; ++i) {
    const double* x = X + static_cast<i64>(i) * m;
    const double* y = SX + static_cast<i64>(i) * m;
    for (int a = 0; a < nat; ++a) {
      double p = 0.0;
      for (int mu = first_function[a]; mu < first_function[a + 1]; ++mu) p += x[mu] * y[mu];
      out[static_cast<i64>(i) * nat + a] = p;
    }
  }
}

void prop_orbital_atom_populations(const char* overlap_rec, const char* orbital_rec,
                                   const char* first_function_rec, int nat, int m, int first,
                                   int count, int mode) {
  const ProjectedBlock b = project_block(overlap_rec, orbital_rec, m, first, count);
  if (run_state.master) {
    int* f = static_cast<int*>(mem(nullptr, static_cast<i64>(nat + 1) * 4, 1));
    double* P = mem_take_doubles(static_cast<i64>(nat) * count);
    read_first_functions(first_function_rec, f, nat);
    // Passing Y twice turns the product into a square: a function with x = 0.5 and y = 0.8 adds
    // 0.4 in mode 0 and 0.64 otherwise. Only the mode 0 terms can be negative.
    prop_atom_populations_kernel(P, b.Y, mode == 0 ? b.X : b.Y, f, m, count, nat);
    std::printf("pop:\n");
    out_print_matrix(P, nat, count, 0);
  }
  mem_give_master(b.S);
}

void prop_orbital_atom_domains(const char* overlap_rec, const char* orbital_rec,
                               const char* first_function_rec, const char* domain_rec, int m,
                               int first, int count, int nat, double factor) {
  const ProjectedBlock b = project_block(overlap_rec, orbital_rec, m, first, count);
  if (run_state.master) {
    int* f = static_cast<int*>(mem(nullptr, static_cast<i64>(nat + 1) * 4, 1));
    double* Q = mem_take_doubles(static_cast<i64>(nat) * count);
    // Counters and lists share one block so that a single write stores both: for count = 2 and nat
    // = 3 it holds 8 ints, with the lists from index 2.
    int* k = static_cast<int*>(mem(nullptr, static_cast<i64>(count) * (nat + 1) * 4, 1));
    int* lists = k + count;
    read_first_functions(first_function_rec, f, nat);
    prop_atom_populations_kernel(Q, b.Y, b.Y, f, m, count, nat);
    // The counters must start at 0 because they also index the next free list slot. Unused slots
    // stay 0, which is also a valid atom number, so only k[i] tells where a list ends.
    std::memset(k, 0, static_cast<std::size_t>(count) * (nat + 1) * 4);
    for (int i = 0; i < count; ++i) {
      const double* q = Q + static_cast<i64>(i) * nat;
      double largest = 0.0;
      for (int a = 0; a < nat; ++a) largest = std::max(largest, q[a]);
      // The threshold is relative to each orbital: factor 0.5 with q = {0.8, 0.4, 0.1} gives 0.4
      // and keeps atoms 0 and 1. If all projections are 0, the threshold is 0 and every atom is
      // kept.
      const double t = factor * largest;
      int* list = lists + static_cast<i64>(i) * nat;
      for (int a = 0; a < nat; ++a)
        if (q[a] >= t) list[k[i]++] = a;
    }
    rec_write(domain_rec, 0, k, static_cast<i64>(count) * (nat + 1) * 4);
    std::printf("Qro:\n");
    out_print_matrix(Q, nat, count, 0);
    std::printf("kro:\n");
    out_print_int_matrix(lists, nat, count, 0);
  }
  mem_give_master(b.S);
}

std::vector<double> prop_local_orbital_populations(const char* metric_rec,
                                                   const char* orbital_rec, int m, int N,
                                                   int first, int count) {
  const ProjectedBlock b = project_block(metric_rec, orbital_rec, m, first, count);
  std::vector<double> populations;
  if (run_state.master) {
    double* p = mem_take_doubles(count);
    double* sorted = mem_take_doubles(static_cast<i64>(m) * count);
    int* order = static_cast<int*>(mem(nullptr, static_cast<i64>(count) * 4 + 4, 1));
    // Clamping keeps the sum inside the column: N above m counts all functions, a negative N none.
    const int nfirst = std::clamp(N, 0, m);
    for (int i = 0; i < count; ++i) {
      const double* x = b.X + static_cast<i64>(i) * m;
      const double* y = b.Y + static_cast<i64>(i) * m;
      double s = 0.0;
      for (int mu = 0; mu < nfirst; ++mu) s += x[mu] * y[mu];
      p[i] = s;
    }
    // Selection by decreasing population over the orbitals not yet placed,
    // scanned in block order; of equal values the one met later wins.
    double* sorted_p = mem_take_doubles(count);
    int* taken = static_cast<int*>(mem(nullptr, static_cast<i64>(count) * 4 + 4, 1));
    for (int i = 0; i < count; ++i) taken[i] = 0;
    for (int pos = 0; pos < count; ++pos) {
      // With p = {0.2, 0.9, 0.9} the order becomes 2, 1, 0. Each pass finds an orbital, since
      // fewer than count are taken when it starts.
      int best = -1;
      for (int j = 0; j < count; ++j)
        if (!taken[j] && (best < 0 || p[j] >= p[best])) best = j;
      taken[best] = 1;
      order[pos] = best;
      sorted_p[pos] = p[best];
    }
    for (int i = 0; i < count; ++i)
      std::memcpy(sorted + static_cast<i64>(i) * m, b.X + static_cast<i64>(order[i]) * m,
                  static_cast<std::size_t>(m) * 8);
    // The columns go back to the offset they were read from, so orbitals outside the block keep
    // their place.
    rec_write(orbital_rec, static_cast<i64>(first) * m * 8, sorted,
              static_cast<i64>(count) * m * 8);
    std::printf("N=%d, M=%d\n", m, N);
    std::printf("pop:\n");
    out_print_matrix(sorted_p, count, 1, 0);
    // The values are copied into the vector before the stack memory behind sorted_p is given back.
    populations.assign(sorted_p, sorted_p + std::max(count, 0));
  }
  mem_give_master(b.S);
  return populations;
}

} // namespace talvero
