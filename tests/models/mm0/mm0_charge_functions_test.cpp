// The MM0 charge functions against their closed forms and central
// differences, the logistic switch, the multipole ranks and the printed
// difference tables.
#include "models/mm0/mm0_charge_functions.hpp"

#include "finite_difference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::mm0_charge_functions_test {
namespace {

using test::central_difference;

// The body must end in a newline, or $end would be glued to its last line. The reader's own
// printing is captured to keep it out of the test log.
std::unique_ptr<mm0data_rec> params(const std::string& body) {
  auto r = std::make_unique<mm0data_rec>();
  std::FILE* f = test::text_file("$mm0data\n" + body + "$end\n");
  test::capture_stdout([&] { mm0_read_params(f, "mm0data", r.get()); });
  std::fclose(f);
  return r;
}

// Largest absolute value of the numbers in parentheses of a table.
double largest_deviation(const std::string& out) {
  // stod skips the blanks after each parenthesis and throws if no number follows. Text without
  // parentheses gives 0, which would pass every upper bound, so the callers also count the rows of
  // the table.
  double m = 0.0;
  for (std::size_t at = out.find('('); at != std::string::npos; at = out.find('(', at + 1))
    m = std::max(m, std::fabs(std::stod(out.substr(at + 1))));
  return m;
}

TEST(Mm0ChargeFunctions, PolarisabilityEndsAndDerivatives) {
  struct Case {
    int l;
    double c, d, e, f, g;
  } cases[] = {{1, 3.0, 0.0, 2.0, 0.0, 0.0},
               {2, 15.0, 1.5, 2.0, 0.0, 0.0},
               {3, 105.0, 2.0, 1.5, 4.0, 0.6},
               {1, 6.0, -1.0, -1.2, 3.0, -0.4}};
  for (const Case& k : cases) {
    // The value at q = 0 is c times this factor: c = 3, 15 and 105 give 1 for l = 1, 2 and 3, and
    // c = 6 with l = 1 gives 2.
    const double t = k.l == 1 ? 1.0 / 3.0 : k.l == 2 ? 1.0 / 15.0 : 1.0 / 105.0;
    double p[3];
    mm0_charge_polarisability(p, k.l, 2, 0.0, k.c, k.d, k.e, k.f, k.g);
    EXPECT_NEAR(p[0], k.c * t, 1e-14) << k.l;
    // With d zero and f not positive the function is constant in q, as in the first case. It then
    // has no zero at q = e, so the remaining checks do not apply.
    if (k.d == 0.0 && k.f <= 0.0) {
      EXPECT_EQ(p[1], 0.0);
      continue;
    }
    // Order 0 asks for the value alone, and only p[0] is read. The polarisability has to vanish at
    // q = e, also for the negative e of the last case.
    mm0_charge_polarisability(p, k.l, 0, k.e, k.c, k.d, k.e, k.f, k.g);
    EXPECT_NEAR(p[0], 0.0, 1e-14) << k.l;
    const double q0 = 0.3;
    mm0_charge_polarisability(p, k.l, 2, q0, k.c, k.d, k.e, k.f, k.g);
    // Returns the m-th derivative at q. Differencing order m - 1 to check order m needs only first
    // differences, which lose less precision than a second difference of the value.
    auto at = [&](int m, double q) {
      double o[3];
      mm0_charge_polarisability(o, k.l, 2, q, k.c, k.d, k.e, k.f, k.g);
      return o[m];
    };
    EXPECT_NEAR(p[1], central_difference([&](double q) { return at(0, q); }, q0, 1e-4), 1e-8);
    EXPECT_NEAR(p[2], central_difference([&](double q) { return at(1, q); }, q0, 1e-4), 1e-7);
  }
}

TEST(Mm0ChargeFunctions, ChargeEnergiesBeyondQuadraticOrder) {
  const double chi = 0.2, eta = 0.8, k = 0.9;
  const double kappa = k / eta;
  for (double q : {-0.7, 0.0, 0.4, 1.1}) {
    double e[3];
    mm0_charge_energy_exp(e, 2, q, chi, eta, k);
    const double x = kappa * q;
    // The exponential series without its constant, linear and quadratic parts, so this energy adds
    // to a quadratic charge model without changing it up to second order. chi is passed but does
    // not enter the closed form.
    EXPECT_NEAR(e[0], eta / (kappa * kappa) * (std::exp(x) - 1.0 - x - 0.5 * x * x), 1e-14);
    auto at = [&](int m, double u) {
      double o[3];
      mm0_charge_energy_exp(o, 2, u, chi, eta, k);
      return o[m];
    };
    EXPECT_NEAR(e[1], central_difference([&](double u) { return at(0, u); }, q, 1e-4), 1e-8);
    EXPECT_NEAR(e[2], central_difference([&](double u) { return at(1, u); }, q, 1e-4), 1e-8);
    double g[3];
    // The arguments after q are the exponent, the cubic coefficient and the quartic coefficient,
    // in that order; the atom lines list them as v3q v4q avq, with the exponent last.
    mm0_charge_energy_gauss(&g[0], &g[1], &g[2], q, 0.5, 0.3, -0.2);
    EXPECT_NEAR(g[0], std::exp(-0.5 * q * q) * (-0.2 * q + 0.3) * q * q * q, 1e-15);
    auto gat = [&](int m, double u) {
      double o[3];
      mm0_charge_energy_gauss(&o[0], &o[1], &o[2], u, 0.5, 0.3, -0.2);
      return o[m];
    };
    EXPECT_NEAR(g[1], central_difference([&](double u) { return gat(0, u); }, q, 1e-4), 1e-8);
    EXPECT_NEAR(g[2], central_difference([&](double u) { return gat(1, u); }, q, 1e-4), 1e-8);
  }
  // The cubic term leads: k q^3 / 6 for small q; nothing at q = 0 or k = 0.
  double e[3];
  mm0_charge_energy_exp(e, 2, 1e-3, chi, eta, k);
  // The next term of the series changes the ratio by x / 4, with x = 1.125e-3 here, so about
  // 2.8e-4 of the 1e-3 tolerance is used by the series itself.
  EXPECT_NEAR(e[0] / (k * 1e-9 / 6.0), 1.0, 1e-3);
  mm0_charge_energy_exp(e, 2, 0.0, chi, eta, k);
  EXPECT_NEAR(std::fabs(e[0]) + std::fabs(e[1]) + std::fabs(e[2]), 0.0, 1e-15);
  mm0_charge_energy_exp(e, 2, 0.6, chi, eta, 0.0);
  EXPECT_EQ(e[0] + e[1] + e[2], 0.0);
  double g[3];
  mm0_charge_energy_gauss(&g[0], &g[1], &g[2], 0.0, 0.5, 0.3, -0.2);
  EXPECT_EQ(g[0] + g[1] + g[2], 0.0);
}

TEST(Mm0ChargeFunctions, AtomLoopChoosesTheFormByType) {
  // A has vq and a zero avq and is expected to follow the exponential form; B has avq = 0.5 and
  // follows the Gaussian one.
  const auto p = params("type\n A = @1\n B = @8\n"
                        "atom { uq vq v3q v4q avq } A 0.2 0.8 0.15 0 0  B 0 0 0.3 -0.2 0.5\n");
  const int types[3] = {0, 1, 0};
  const double q[3] = {0.3, -0.5, 0.7};
  // The energy starts at 1 rather than 0 to show that the loop adds to what the caller already
  // holds.
  double energy = 1.0, first[3] = {0, 0, 0}, matrix[6] = {0, 0, 0, 0, 0, 0};
  mm0_atom_charge_terms(&energy, first, matrix, q, types, p.get(), 3);
  double expect = 1.0, a[3];
  for (int i : {0, 2}) {
    // The cubic coefficient v3q is k / 6, so the 0.15 of type A corresponds to k = 0.9.
    mm0_charge_energy_exp(a, 2, q[i], 0.2, 0.8, 0.9);
    expect += a[0];
    EXPECT_NEAR(first[i], a[1], 1e-15);
    // The matrix is a packed lower triangle whose diagonal element i sits at i (i + 3) / 2, that
    // is 0, 2 and 5 for three atoms. Elements 1, 3 and 4 couple different atoms and stay zero.
    EXPECT_NEAR(matrix[i * (i + 3) / 2], a[2], 1e-15);
  }
  double g[3];
  mm0_charge_energy_gauss(&g[0], &g[1], &g[2], q[1], 0.5, 0.3, -0.2);
  EXPECT_NEAR(energy, expect + g[0], 1e-15);
  EXPECT_NEAR(matrix[2], g[2], 1e-15);
  EXPECT_EQ(matrix[1] + matrix[3] + matrix[4], 0.0);
  const auto bad = params("type\n A = @1\natom { v3q } A 0.15\n");
  // The exponential form divides by vq, so a cubic term without it is a fatal input error. It ends
  // the process with status 1, hence the child process.
  const test::ChildResult r = test::run_in_child([&] {
    double e = 0.0, f[1] = {0.0};
    const int t[1] = {0};
    mm0_atom_charge_terms(&e, f, nullptr, q, t, bad.get(), 1);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("v3q without vq"), std::string::npos) << r.out;
}

TEST(Mm0ChargeFunctions, LogisticSwitch) {
  double f[3];
  // At r = o the switch is one half, its slope is -a / 4 = -0.75 for a = 3, and its curvature
  // vanishes because this is the inflection point.
  mm0_radial_logistic(&f[0], &f[1], &f[2], 2.0, 3.0, 2.0, 0.0);
  EXPECT_NEAR(f[0], 0.5, 1e-15);
  EXPECT_NEAR(f[1], -0.75, 1e-15);
  EXPECT_NEAR(f[2], 0.0, 1e-15);
  // A cutoff of 0 means none, and the distances all lie below 3.5, so the switch stays strictly
  // between 0 and 1 in both rounds.
  for (double c : {0.0, 3.5})
    for (double r : {0.6, 1.7, 2.4, 3.2}) {
      mm0_radial_logistic(&f[0], &f[1], &f[2], r, 3.0, 2.0, c);
      EXPECT_LT(f[0], 1.0);
      EXPECT_GT(f[0], 0.0);
      auto at = [&](int m, double u) {
        double o[3];
        mm0_radial_logistic(&o[0], &o[1], &o[2], u, 3.0, 2.0, c);
        return o[m];
      };
      EXPECT_NEAR(f[1], central_difference([&](double u) { return at(0, u); }, r, 1e-4), 1e-8);
      EXPECT_NEAR(f[2], central_difference([&](double u) { return at(1, u); }, r, 1e-4), 1e-7);
    }
  // Beyond the cutoff the value and both derivatives are exactly zero, not merely small.
  mm0_radial_logistic(&f[0], &f[1], &f[2], 3.6, 3.0, 2.0, 3.5);
  EXPECT_EQ(f[0] + f[1] + f[2], 0.0);
}

TEST(Mm0ChargeFunctions, DifferenceTablesOfTheRadialFunctionsAndTheChargeEnergy) {
  struct Case {
    int which;
    double a, o, c;
  } cases[] = {{2, 1.5, 1.8, 3.0}, {-1, 3.0, 2.0, 3.5}, {1, 3.0, 2.0, 0.0}, {0, 1.2, 1.9, 3.4}};
  for (const Case& k : cases) {
    const std::string out = test::capture_stdout([&] { mm0_radial_check(k.which, k.a, k.o, k.c); });
    // One header line, starting with " a=", and 18 distances, the first of them r = 0.
    EXPECT_EQ(test::count_of(out, "\n"), 19) << out;
    EXPECT_EQ(test::count_of(out, "\nr="), 18);
    EXPECT_EQ(out.find(" a="), 0u);
    EXPECT_NE(out.find("\nr=  0.00000000 "), std::string::npos) << out;
    // The radial weight is singular in its derivative at r = 0: the rest of
    // its table is checked.
    const std::string rows = k.which == 0 ? out.substr(out.find("\nr=", out.find("\nr=") + 1)) : out;
    EXPECT_LT(largest_deviation(rows), 1e-6) << out;
  }
  // With a = 0 the weight is 1 at every distance and both derivatives vanish, so even the row at r
  // = 0 is regular here and all 18 rows must match.
  const std::string flat = test::capture_stdout([] { mm0_radial_check(0, 0.0, 1.0, 0.0); });
  EXPECT_EQ(test::count_of(flat, " f= 1.00000000 fr= 0.00000000 ( 0.00000000) frr= 0.00000000"
                                 " ( 0.00000000)"),
            18)
      << flat;
  const std::string table = test::capture_stdout([] { mm0_charge_energy_table(8, -1.0, 1.0, 0.2, 0.8, 0.9); });
  // A count of 8 gives 9 rows, while a negative count prints nothing at all.
  EXPECT_EQ(test::count_of(table, "z="), 9);
  EXPECT_LT(largest_deviation(table), 1e-6) << table;
  EXPECT_EQ(test::capture_stdout([] { mm0_charge_energy_table(-1, 0.0, 1.0, 0.2, 0.8, 0.9); }), "");
}

TEST(Mm0ChargeFunctions, PerAtomHelpers) {
  const auto p = params("type\n A = @1\n B = @8\n"
                        "atom { e q0 uq vq v3q v4q avq } A -0.3 0.2 0.25 0.8 0.1 0 0"
                        "  B -0.7 -0.4 0.1 0.9 0.3 -0.2 0.5\n");
  const int types[3] = {1, 0, 1}, colon[3] = {1, 0, -2};
  double q0[3], uq[3], vq[3];
  mm0_atom_charge_params(q0, uq, vq, types, colon, p.get(), 3);
  // The starting charge is the type's q0 plus the atom's own offset from colon: -0.4 + 1 = 0.6 for
  // the first atom and -0.4 - 2 = -2.4 for the third.
  EXPECT_EQ(std::vector<double>(q0, q0 + 3), (std::vector<double>{0.6, 0.2, -2.4}));
  EXPECT_EQ(std::vector<double>(uq, uq + 3), (std::vector<double>{0.1, 0.25, 0.1}));
  EXPECT_EQ(vq[1], 0.8);
  // At the types' reference charges the charge polynomial gives back e.
  double ref = 0.0, first[3] = {0, 0, 0};
  mm0_atom_reference_energy(&ref, types, p.get(), 3);
  // The types' q0 values without the colon offsets, in atom order B, A, B.
  const double qr[3] = {-0.4, 0.2, -0.4};
  double model = ref;
  for (int i = 0; i < 3; ++i) {
    const double u = types[i] == 0 ? 0.25 : 0.1, v = types[i] == 0 ? 0.8 : 0.9;
    model += u * qr[i] + 0.5 * v * qr[i] * qr[i];
  }
  // Adds the terms beyond quadratic order to the linear and quadratic ones summed above; the
  // reference energy must cancel all three. The matrix may be null when second derivatives are not
  // wanted.
  mm0_atom_charge_terms(&model, first, nullptr, qr, types, p.get(), 3);
  EXPECT_NEAR(model, -0.7 - 0.3 - 0.7, 1e-14);
  const double x[6] = {1, 2, 3, 4, 5, 6};
  double t[6];
  // From x, y, z per atom to all x, then all y, then all z.
  mm0_coords_transpose(t, x, 2);
  EXPECT_EQ(std::vector<double>(t, t + 6), (std::vector<double>{1, 4, 2, 5, 3, 6}));
  // Levels 2, 0, 1: the second atom owns no columns; G = 8 + 3.
  const int levels[3] = {2, 0, 1};
  std::vector<double> D(3 * 11, 0.0);
  mm0_dipole_map(D.data(), levels, 11, 3);
  const double s3 = std::sqrt(3.0);
  // Level 2 owns 8 columns and level 1 owns 3, so the blocks of the first and third atoms start at
  // 0 and 8. The first three columns of a block are in the order z, x, y.
  for (int f : {0, 8}) {
    EXPECT_NEAR(D[0 * 11 + f + 1], s3, 1e-16);
    EXPECT_NEAR(D[1 * 11 + f + 2], s3, 1e-16);
    EXPECT_NEAR(D[2 * 11 + f + 0], s3, 1e-16);
  }
  double sum = 0.0;
  for (double v : D) sum += v;
  // Six entries of sqrt(3) make up the whole sum, so the five second-rank columns of the first
  // atom contribute nothing to the dipole.
  EXPECT_NEAR(sum, 6.0 * s3, 1e-14);
  const double o[2] = {0.5, -2.0}, F[3] = {0.1, 0.2, 0.3};
  double g[6] = {0, 0, 0, 0, 0, 0}, dd[18] = {};
  // Each atom's charge times the field is added to its three coordinates: g[5] is the z part of
  // the second atom, -2 * 0.3.
  mm0_field_gradient(g, o, F, 2);
  EXPECT_NEAR(g[5], -0.6, 1e-16);
  EXPECT_NEAR(g[1], 0.1, 1e-16);
  mm0_dipole_deriv_diag(dd, o, 2);
  // Each atom has a 3 by 3 block with its charge on the diagonal, so the traces are 3 * 0.5 and 3
  // * -2.
  EXPECT_EQ(dd[0] + dd[4] + dd[8], 1.5);
  EXPECT_EQ(dd[9] + dd[13] + dd[17], -6.0);
  EXPECT_EQ(dd[1] + dd[3] + dd[10], 0.0);
}

TEST(Mm0ChargeFunctions, MultipoleRanksByTheLastPositiveColumn) {
  const auto p = params("type\n A = @1\n B = @8\n C = @6\n D = @7\n"
                        "atom { h11 h22 h33 } A 0 0 0  B 0.5 0 0  C 0 0.4 0  D 0.3 0 0.2\n");
  const int types[5] = {0, 1, 2, 3, 1};
  int ranks[5], components = -1, block = -1;
  mm0_multipole_ranks(ranks, &components, &block, types, p.get(), 5);
  // D has a zero h22 but a positive h33 and still gets rank 3: a gap does not lower the rank.
  EXPECT_EQ(std::vector<int>(ranks, ranks + 5), (std::vector<int>{0, 1, 2, 3, 1}));
  // Rank l has l (l + 2) components, 3, 8 or 15, without the monopole.
  EXPECT_EQ(components, 0 + 3 + 8 + 15 + 3);
  // Each atom with N components needs a packed triangle of N (N + 1) / 2 numbers, for example 36
  // for N = 8.
  EXPECT_EQ(block, 0 + 6 + 36 + 120 + 6);
}

} // namespace
} // namespace talvero::mm0_charge_functions_test
