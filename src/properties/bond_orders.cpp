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
  // A spin without electrons, such as beta in a hydrogen atom, still needs a defined G, because
  // the accumulation reads it; zeros then add nothing to the tables.
  if (k <= 0) {
    if (run_state.master)
      for (i64 i = 0; i < static_cast<i64>(m) * m; ++i) G[i] = 0.0;
    return;
  }
  // The two flags after the factors 1.0 and 0.0 describe the operands: 0 is a packed symmetric
  // matrix, 1 a dense one and -1 a transposed one. Going through the m x k matrix Y avoids forming
  // P.
  mat_mult(S, C, Y, m, m, k, 1.0, 0.0, 0, 1, 1);   // Y = S C
  mat_mult(Y, C, G, m, k, m, 1.0, 0.0, 1, -1, 1);  // G = Y C^T
}

} // namespace

// Adds to the tables, so the caller sets their starting values and calls once per spin. For H2 in
// a minimal basis every element of G is 0.5 per spin: each spin takes 0.5 from the nuclear charge
// 1 of an atom, leaving 0, and adds 2 * 0.25 = 0.5 to the bond order, which ends at 1.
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
      // G = S P is not symmetric in general, so the two factors are mirrored elements and not a
      // square.
      for (int mu = j0; mu < j1; ++mu)
        for (int nu = l0; nu < l1; ++nu)
          sum += G[static_cast<i64>(mu) * m + nu] * G[static_cast<i64>(nu) * m + mu];
      // The sign of the spin does not enter here, as both spins strengthen a bond. The diagonal
      // entries B(j, j) are never touched.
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
    // Atoms are numbered within their element, so water in the order O, H, H gets O1, H1, H2. The
    // absolute value lets a negative z share the counter of its element.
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
      // B stores the larger atom index as the row, so the pair is swapped when l > k: k = 0, l = 2
      // reads element 2 * 3 / 2 + 0 = 3.
      const double b = k > l ? B[static_cast<i64>(k) * (k + 1) / 2 + l]
                             : B[static_cast<i64>(l) * (l + 1) / 2 + k];
      // Written as a negation so that a NaN is left out as well.
      if (!(std::fabs(b) > threshold)) continue;
      // Four partners fit on a line; the fifth opens a continuation line.
      const bool new_group = printed > 0 && printed % 4 == 0;
      std::printf("%s%-5s: %5.2lf", new_group ? "\n        |  " : "  ", label(l), b);
      ++printed;
    }
  }
  std::printf("\n");
}

namespace {

// The tables of one call: the molecule and basis (every process), and on
// the master the charges (from the nuclear charges down), spin populations
// and bond orders that the spins add to.
struct BondTables {
  molecule_rec* mol = nullptr;
  basis_rec* basis = nullptr;
  int nat = 0, m = 0;
  double* q = nullptr;
  double* s = nullptr;
  double* B = nullptr;
};

// First of three steps: begin, one add_bond_order_spin per spin, then end_bond_tables, which
// prints and passes mol to mem. The processes other than the master get the sizes but do not fill
// the tables.
BondTables begin_bond_tables() {
  timer_op("bond order", '0');
  timer_op("bond order", '-');
  BondTables t;
  t.mol = mol_load(1, rec::Molecule);
  t.basis = bas_load(1, rec::Basis, t.mol);
  t.nat = t.mol->natom;
  t.m = t.basis->nf;
  t.q = mem_take_doubles_master(t.nat);
  t.s = mem_take_doubles_master(t.nat);
  t.B = mem_take_doubles_master(static_cast<i64>(t.nat) * (t.nat + 1) / 2);
  if (run_state.master) {
    for (int a = 0; a < t.nat; ++a) {
      // Both spins subtract their populations from this value, so what remains at the end is the
      // net atomic charge.
      t.q[a] = t.mol->charge[a];
      t.s[a] = 0.0;
    }
    for (i64 k = 0; k < static_cast<i64>(t.nat) * (t.nat + 1) / 2; ++k) t.B[k] = 0.0;
  }
  return t;
}

// Master: one spin's G = S P into the tables.
void add_bond_order_spin(const BondTables& t, const double* G, int spin) {
  // Alpha counts +1 and beta -1, which makes s the alpha minus beta population.
  if (run_state.master)
    prop_bond_order_accumulate(G, t.B, t.q, t.s, t.basis->atom_first, t.m, spin == 0 ? 1.0 : -1.0,
                               t.nat);
}

void end_bond_tables(const BondTables& t) {
  // Printing has to come before the mem call below, since the tables were taken after mol. Bond
  // orders of 0.05 or less in magnitude are not listed.
  if (run_state.master) prop_print_bond_orders(t.B, t.q, t.s, t.mol->z, t.nat, 0.05);
  timer_op("bond order", '+');
  timer_op("bond order", 'r');
  mem(t.mol, 0, -1);
}

} // namespace

void prop_bond_orders(record_name<molecule_rec>, record_name<basis_rec>, record_name<double> overlap_rec, record_name<double> alpha_rec,
                      record_name<double> beta_rec, int Na, int Nb, int) {
  const BondTables t = begin_bond_tables();
  const int m = t.m;
  const bool master = run_state.master != 0;
  const i64 nn = static_cast<i64>(m) * (m + 1) / 2;
  // C and Y serve both spins in turn, so they are sized for the larger count: Na = 5 and Nb = 4
  // give 5 columns.
  const int kmax = Na > Nb ? Na : Nb;
  double* S = mem_take_doubles_master(nn);
  double* C = mem_take_doubles_master(static_cast<i64>(m) * kmax);
  double* Y = mem_take_doubles_master(static_cast<i64>(m) * kmax);
  double* G = mem_take_doubles_master(static_cast<i64>(m) * m);
  const char* recs[2] = {alpha_rec, beta_rec};
  const int counts[2] = {Na, Nb};
  for (int spin = 0; spin < 2; ++spin) {
    if (master) {
      // The length given to rec_read is in bytes, hence the factor 8, whereas rec_read_as in
      // prop_density_bond_orders takes a number of elements.
      rec_read(overlap_rec, 0, S, nn * 8);
      rec_read(recs[spin], 0, C, static_cast<i64>(m) * counts[spin] * 8);
    }
    overlap_times_density(S, C, Y, G, m, counts[spin]);
    add_bond_order_spin(t, G, spin);
  }
  end_bond_tables(t);
}

void prop_density_bond_orders(record_name<double> overlap_rec, record_name<double> alpha_rec,
                              record_name<double> beta_rec, double factor) {
  const BondTables t = begin_bond_tables();
  const int m = t.m;
  const i64 nn = static_cast<i64>(m) * (m + 1) / 2;
  double* S = mem_take_doubles_master(nn);
  double* P = mem_take_doubles_master(nn);
  double* G = mem_take_doubles_master(static_cast<i64>(m) * m);
  const record_name<double> recs[2] = {alpha_rec, beta_rec};
  for (int spin = 0; spin < 2; ++spin) {
    if (run_state.master) {
      rec_read_as(overlap_rec, S, nn);
      rec_read_as(recs[spin], P, nn);
    }
    // The factor is part of G, so charges and spin populations scale with it and bond orders with
    // its square. With the same total density for both spins and 0.5, the spin populations cancel
    // to zero.
    if (m > 0) mat_mult(S, P, G, m, m, m, factor, 0.0, 0, 0, 1);  // G = S P
    add_bond_order_spin(t, G, spin);
  }
  end_bond_tables(t);
}

} // namespace talvero
