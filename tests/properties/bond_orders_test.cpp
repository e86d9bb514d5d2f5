// Mulliken charges, spin populations and Mayer bond orders: the per-spin
// accumulation on closed-form cases and the printed tables.
#include "properties/bond_orders.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace bond_orders_test {
namespace {

using test::capture_stdout;

// G = S c c^T (dense, column-major) for one occupied orbital c.
std::vector<double> overlap_times_density(const std::vector<double>& S, const std::vector<double>& c) {
  // Forms S c first and then its outer product with c. The trace of G is c^T S c, which is 1 for a
  // normalised orbital.
  const int m = static_cast<int>(c.size());
  std::vector<double> Sc(m, 0.0), G(m * m);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) Sc[i] += S[i + j * m] * c[j];
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) G[i + j * m] = Sc[i] * c[j];
  return G;
}

TEST(BondOrders, HydrogenMoleculeInAMinimalBasis) {
  for (double s : {0.2, 0.6593}) {
    const std::vector<double> S = {1, s, s, 1};
    // Normalises the bonding orbital: c^T S c = 2 n^2 (1 + s) = 1. Every element of G is then n^2
    // (1 + s) = 1/2, whatever the overlap s.
    const double n = 1.0 / std::sqrt(2.0 + 2.0 * s);
    const std::vector<double> G = overlap_times_density(S, {n, n});
    // Functions of atom a run from first[a] to first[a + 1] - 1, so the array has one entry more
    // than there are atoms.
    const int first[3] = {0, 1, 2};
    // q starts at the nuclear charges and the calls subtract electrons from it, while sp and B
    // start at zero and are summed over the calls.
    double q[2] = {1, 1}, sp[2] = {0, 0}, B[3] = {0, 0, 0};
    // One call per spin. Each takes 1/2 from both charges, 1 - 1/2 - 1/2 = 0, while the factors 1
    // and -1 make the spin populations cancel.
    prop_bond_order_accumulate(G.data(), B, q, sp, first, 2, 1.0, 2);
    prop_bond_order_accumulate(G.data(), B, q, sp, first, 2, -1.0, 2);
    EXPECT_NEAR(q[0], 0.0, 1e-15);
    EXPECT_NEAR(q[1], 0.0, 1e-15);
    EXPECT_EQ(sp[0], 0.0);
    EXPECT_EQ(sp[1], 0.0);
    // Each spin adds 2 * 1/2 * 1/2 = 1/2, which gives a single bond for both overlaps.
    EXPECT_NEAR(B[1], 1.0, 1e-15);  // element (1, 0)
    EXPECT_EQ(B[0], 0.0);
    EXPECT_EQ(B[2], 0.0);
  }
}

TEST(BondOrders, OneUnpairedElectronCarriesTheSpin) {
  // H atom with one alpha electron in its single function.
  const std::vector<double> G = {1.0};
  const int first[2] = {0, 1};
  double q[1] = {1}, sp[1] = {0}, B[1] = {0};
  // Without a call for the other spin, the one electron neutralises the charge and remains in full
  // as spin population.
  prop_bond_order_accumulate(G.data(), B, q, sp, first, 1, 1.0, 1);
  EXPECT_EQ(q[0], 0.0);
  EXPECT_EQ(sp[0], 1.0);
}

TEST(BondOrders, TablesLabelsThresholdAndContinuationLines) {
  // C1 C2 C3 H1 H2 H3: atom 0 bonded to every other atom.
  const int z[6] = {6, 6, 6, 1, 1, 1};
  const int nat = 6;
  std::vector<double> B(nat * (nat + 1) / 2, 0.0);
  // Packed lower triangle, valid for k >= l: at(2, 1) is B[4], whereas swapped indices (1, 2)
  // would land on B[3], the element (2, 0).
  auto at = [&](int k, int l) -> double& { return B[k * (k + 1) / 2 + l]; };
  at(1, 0) = 1.2;
  at(2, 0) = 0.05;    // not printed: not above the threshold
  at(3, 0) = 0.0501;  // printed
  // The magnitude is what counts against the threshold, so a negative order is printed too.
  at(4, 0) = -0.9;
  at(5, 0) = 0.7;
  at(2, 1) = 1.5;
  const double q[6] = {-0.1, 0.2, 0.0, 0.1, -0.1, -0.1};
  const double s[6] = {0, 0, 0, 0, 0, 0};
  const std::string out = capture_stdout([&] { prop_print_bond_orders(B.data(), q, s, z, nat, 0.05); });
  char line[64];
  std::snprintf(line, sizeof line, " %-5s   %7.4lf %9.5lf\n", "C1", -0.1, 0.0);
  EXPECT_NE(out.find(std::string("\n Overlap populations:\n  atom    charge   spin p.\n") + line),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" H3      -0.1000   0.00000\n"), std::string::npos) << out;
  // Each bond shows up in the rows of both its atoms. The 0.0501 passes the threshold but prints
  // as 0.05, while the pair C1 and C3 at exactly 0.05 is absent from both rows. Labels count atoms
  // per element, so atom 3 is H1.
  EXPECT_NE(out.find("\n   Bond orders:"
                     "\n  C1    |  C2   :  1.20  H1   :  0.05  H2   : -0.90  H3   :  0.70"
                     "\n  C2    |  C1   :  1.20  C3   :  1.50"
                     "\n  C3    |  C2   :  1.50"
                     "\n  H1    |  C1   :  0.05"),
            std::string::npos)
      << out;
}

TEST(BondOrders, FifthPartnerStartsAContinuationLine) {
  const int nat = 6;
  const int z[6] = {8, 1, 1, 1, 1, 1};
  std::vector<double> B(nat * (nat + 1) / 2, 0.0);
  // k (k + 1) / 2 is element (k, 0), so oxygen is bonded to all five hydrogens and they have no
  // bonds among themselves.
  for (int k = 1; k < nat; ++k) B[k * (k + 1) / 2] = 0.5;
  const double q[6] = {}, s[6] = {};
  const std::string out = capture_stdout([&] { prop_print_bond_orders(B.data(), q, s, z, nat, 0.05); });
  // A row holds four partners. The fifth goes to a new line with a blank label, and the next
  // atom's row follows directly.
  EXPECT_NE(out.find("\n  O1    |  H1   :  0.50  H2   :  0.50  H3   :  0.50  H4   :  0.50"
                     "\n        |  H5   :  0.50\n  H1    |"),
            std::string::npos)
      << out;
}

} // namespace
}  // namespace bond_orders_test
} // namespace talvero
