// Mulliken charges, spin populations and Mayer bond orders.
#include "properties/bond_orders.hpp"

#include "molecule/basis_record.hpp"
#include "molecule/elements.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kLabelCounters = 127;  // |Z| of 127 and above share the last counter

// G = S P with P = C C^T over the first k columns of C (master result).
void overlap_times_density(const double* S, const double* C, double* Y, double* G, int m, int k) {
  if (k <= 0) {
    if (run_state.master)
      for (i64 i = 0; i < static_cast<i64>(m) * m; ++i) G[i] = 0.0;
    return;
  }
  mat_mult(S, C, Y, m, m, k, 1.0, 0.0, 0, 1, 1);   // Y = S C
  mat_mult(Y, C, G, m, k, m, 1.0, 0.0, 1, -1, 1);  // G = Y C^T
}

} // namespace

void prop_bond_order_accumulate(const double* G, double* B, double* q, double* s,
                                const int* first_function, int m, double sign, int nat) {
  for (int j = 0; j < nat; ++j) {
    const int j0 = first_function[j], j1 = first_function[j + 1];
    for (int mu = j0; mu < j1; ++mu) {
      const double d = G[static_cast<i64>(mu) * m + mu];
      q[j] -= d;
      s[j] += sign * d;
    }
    for (int l = 0; l < j; ++l) {
      const int l0 = first_function[l], l1 = first_function[l + 1];
      double sum = 0.0;
      for (int mu = j0; mu < j1; ++mu)
        for (int nu = l0; nu < l1; ++nu)
          sum += G[static_cast<i64>(mu) * m + nu] * G[static_cast<i64>(nu) * m + mu];
      B[static_cast<i64>(j) * (j + 1) / 2 + l] += 2.0 * sum;
    }
  }
}

void prop_print_bond_orders(const double* B, const double* q, const double* s, const int* z,
                            int nat, double threshold) {
  std::vector<char> labels(static_cast<std::size_t>(nat) * 8, '\0');
  std::vector<int> counters(kLabelCounters + 1, 0);
  for (int a = 0; a < nat; ++a) {
    const int az = std::abs(z[a]);
    const int counter = ++counters[az < kLabelCounters ? az : kLabelCounters];
    // Labels occupy 8 characters (7 and the terminator).
    char text[32];
    std::snprintf(text, sizeof text, "%s%d", mol_element_symbol(az), counter);
    std::memcpy(&labels[static_cast<std::size_t>(a) * 8], text, 7);
  }
  auto label = [&](int a) { return &labels[static_cast<std::size_t>(a) * 8]; };

  // The column heading ends its own line so that the first atom starts a new one.
  std::printf("\n Overlap populations:\n  atom    charge   spin p.\n");
  for (int a = 0; a < nat; ++a) std::printf(" %-5s   %7.4lf %9.5lf\n", label(a), q[a], s[a]);
  std::printf("\n   Bond orders:");
  for (int k = 0; k < nat; ++k) {
    std::printf("\n  %-5s |", label(k));
    int printed = 0;
    for (int l = 0; l < nat; ++l) {
      if (l == k) continue;
      const double b = k > l ? B[static_cast<i64>(k) * (k + 1) / 2 + l]
                             : B[static_cast<i64>(l) * (l + 1) / 2 + k];
      if (!(std::fabs(b) > threshold)) continue;
      const bool new_group = printed > 0 && printed % 4 == 0;
      std::printf("%s%-5s: %5.2lf", new_group ? "\n        |  " : "  ", label(l), b);
      ++printed;
    }
  }
  std::printf("\n");
}

void prop_bond_orders(record_name<molecule_rec>, record_name<basis_rec>, record_name<double> overlap_rec, record_name<double> alpha_rec,
                      record_name<double> beta_rec, int Na, int Nb, int) {
  timer_op("bond order", '0');
  timer_op("bond order", '-');
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  const int nat = mol->natom;
  const int m = basis->nf;
  const bool master = run_state.master != 0;

  const i64 nn = static_cast<i64>(m) * (m + 1) / 2;
  const int kmax = Na > Nb ? Na : Nb;
  double* q = mem_take_doubles_master(nat);
  double* s = mem_take_doubles_master(nat);
  double* B = mem_take_doubles_master(static_cast<i64>(nat) * (nat + 1) / 2);
  double* S = mem_take_doubles_master(nn);
  double* C = mem_take_doubles_master(static_cast<i64>(m) * kmax);
  double* Y = mem_take_doubles_master(static_cast<i64>(m) * kmax);
  double* G = mem_take_doubles_master(static_cast<i64>(m) * m);
  if (master) {
    for (int a = 0; a < nat; ++a) {
      q[a] = mol->charge[a];
      s[a] = 0.0;
    }
    for (i64 k = 0; k < static_cast<i64>(nat) * (nat + 1) / 2; ++k) B[k] = 0.0;
  }

  const char* recs[2] = {alpha_rec, beta_rec};
  const int counts[2] = {Na, Nb};
  for (int spin = 0; spin < 2; ++spin) {
    if (master) {
      rec_read(overlap_rec, 0, S, nn * 8);
      rec_read(recs[spin], 0, C, static_cast<i64>(m) * counts[spin] * 8);
    }
    overlap_times_density(S, C, Y, G, m, counts[spin]);
    if (master)
      prop_bond_order_accumulate(G, B, q, s, basis->atom_first, m, spin == 0 ? 1.0 : -1.0, nat);
  }
  if (master) prop_print_bond_orders(B, q, s, mol->z, nat, 0.05);

  timer_op("bond order", '+');
  timer_op("bond order", 'r');
  mem(mol, 0, -1);
}

} // namespace talvero
