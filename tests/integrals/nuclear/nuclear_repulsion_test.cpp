/*
 * Checks the nuclear repulsion energy with its gradient and packed Hessian, and the weighted point
 * moments. Tabulated molecules are turned from angstrom into flat bohr coordinates and charges,
 * and their energies are compared with the stored references; derivatives are checked on a
 * hand-solved pair and by central differences. The gradient has 3N elements, the Hessian is a
 * lower triangle by rows, and either pointer may be null. Several tests fill the outputs with a
 * non-zero number first, to tell clearing, overwriting and leaving alone apart. The state shared
 * with the library is run_state.master, which the test that changes it must restore.
 */
#include "integrals/nuclear/nuclear_repulsion.hpp"

#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace nuclear_repulsion_test {
namespace {

// The energy is proportional to this constant, so it belongs to the reference energies: a change
// of 1e-10 here shifts them by about 1.9e-10 relative, more than the test allows.
constexpr double kBohr = 0.52917721067; // angstrom per bohr of the reference values

struct Atom {
  int Z;
  double x, y, z; // angstrom
};

// The energy is the sum of Z_i Z_j / r_ij over pairs, in bohr. For n2, r is 1.0977 angstrom and 49
// * 0.52917721067 / 1.0977 = 23.62183.
struct Molecule {
  const char* name;
  std::vector<Atom> atoms;
  double energy; // reference nuclear repulsion, hartree
};

// Reference geometries and nuclear repulsion energies computed with an
// independent program.
const std::vector<Molecule>& molecules() {
  // Built once, on the first call, so the returned reference stays valid. The derivative test
  // takes entry 1 by its index, so the order of the first two entries matters.
  static const std::vector<Molecule> m = {
      {"water", {{8, 0, 0, 0.1173}, {1, 0, 0.7572, -0.4692}, {1, 0, -0.7572, -0.4692}}, 9.189533758593479},
      {"water_distorted",
       {{8, 0, 0, 0.1173}, {1, 0.1, 0.78, -0.45}, {1, -0.05, -0.74, -0.49}},
       9.128497792734924},
      {"methane",
       {{6, 0, 0, 0},
        {1, 0.62757974, 0.62757974, 0.62757974},
        {1, -0.62757974, -0.62757974, 0.62757974},
        {1, -0.62757974, 0.62757974, -0.62757974},
        {1, 0.62757974, -0.62757974, -0.62757974}},
       13.472469495345043},
      {"ammonia",
       {{7, 0, 0, 0},
        {1, 0.93771742, 0, -0.38162783},
        {1, -0.46885871, 0.81208711, -0.38162783},
        {1, -0.46885871, -0.81208711, -0.38162783}},
       11.954050676294008},
      {"n2", {{7, 0, 0, -0.54885}, {7, 0, 0, 0.54885}}, 23.621830484494858},
      {"hf", {{9, 0, 0, 0}, {1, 0, 0, 0.9168}}, 5.1948024607657075},
      {"formaldehyde",
       {{6, 0, 0, 0}, {8, 0, 0, 1.2047}, {1, 0, 0.93419183, -0.58170944}, {1, 0, -0.93419183, -0.58170944}},
       31.33791951696492},
      {"benzene",
       {{6, 1.3914, 0, 0},
        {6, 0.6957, 1.20498775, 0},
        {6, -0.6957, 1.20498775, 0},
        {6, -1.3914, 0, 0},
        {6, -0.6957, -1.20498775, 0},
        {6, 0.6957, -1.20498775, 0},
        {1, 2.4716, 0, 0},
        {1, 1.2358, 2.14046839, 0},
        {1, -1.2358, 2.14046839, 0},
        {1, -2.4716, 0, 0},
        {1, -1.2358, -2.14046839, 0},
        {1, 1.2358, -2.14046839, 0}},
       204.02670768107737},
      {"ethanol",
       {{6, -1.00306706, -0.18841527, 0},
        {6, 0.50893294, -0.18841527, 0},
        {8, 0.94638292, 1.17408189, 0},
        {1, 1.91731046, 1.1859446, 0},
        {1, -1.3847931, -1.20938796, 0},
        {1, -1.3847931, 0.32207107, -0.88418828},
        {1, -1.3847931, 0.32207107, 0.88418828},
        {1, 0.89241002, -0.70897506, 0.88373516},
        {1, 0.89241002, -0.70897506, -0.88373516}},
       81.72545177101165},
      {"oh", {{8, 0, 0, 0}, {1, 0, 0, 0.9697}}, 4.365698345220171},
      {"ch2_triplet", {{6, 0, 0, 0}, {1, 0, 0.98956203, -0.42075775}, {1, 0, -0.98956203, -0.42075775}},
       6.172825903916782},
  };
  return m;
}

// Both vectors are cleared first, so they can be reused. The coordinates are laid out x, y, z atom
// after atom, in the same order as the charges.
void to_arrays(const Molecule& m, std::vector<double>& pos, std::vector<double>& Z) {
  pos.clear();
  Z.clear();
  for (const Atom& a : m.atoms) {
    pos.insert(pos.end(), {a.x / kBohr, a.y / kBohr, a.z / kBohr});
    Z.push_back(a.Z);
  }
}

TEST(NuclearRepulsion, ReferenceMolecules) {
  for (const Molecule& m : molecules()) {
    std::vector<double> pos, Z;
    to_arrays(m, pos, Z);
    const double E = gint_nuclear_repulsion(nullptr, nullptr, pos.data(), Z.data(),
                                            static_cast<int>(Z.size()));
    // The tolerance is relative because the energies range from about 4 to 204 hartree.
    EXPECT_NEAR(E, m.energy, 1e-10 * m.energy) << m.name;
  }
}

// On the x axis with r = 2: E = 1/r = 0.5, and moving the first charge towards the second raises E
// by 1/r^2 = 0.25 per bohr. The second derivative is 2/r^3 = 0.25 along the axis and -1/r^3 =
// -0.125 across it; the block between the atoms has the opposite sign.
TEST(NuclearRepulsion, TwoChargesTwoBohrApart) {
  const double pos[6] = {0, 0, 0, 2, 0, 0};
  const double Z[2] = {1, 1};
  std::vector<double> g(6, 9.0), h(21, 9.0);
  EXPECT_DOUBLE_EQ(gint_nuclear_repulsion(g.data(), h.data(), pos, Z, 2), 0.5);
  const std::vector<double> g_expected = {0.25, 0, 0, -0.25, 0, 0};
  for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(g[k], g_expected[k]) << k;
  const auto H = [&](int p, int q) { return p >= q ? h[p * (p + 1) / 2 + q] : h[q * (q + 1) / 2 + p]; };
  const double diag[3] = {0.25, -0.125, -0.125};
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      const double v = a == b ? diag[a] : 0.0;
      EXPECT_DOUBLE_EQ(H(a, b), v);
      EXPECT_DOUBLE_EQ(H(3 + a, 3 + b), v);
      EXPECT_DOUBLE_EQ(H(3 + a, b), -v);
    }
}

// A single atom forms no pair, yet its 3 gradient and 6 packed Hessian elements must be set to
// zero, not left at 7.
TEST(NuclearRepulsion, OneOrNoAtomGivesZeroAndClearsOutputs) {
  const double pos[3] = {1, 2, 3};
  const double Z[1] = {8};
  std::vector<double> g(3, 7.0), h(6, 7.0);
  EXPECT_EQ(gint_nuclear_repulsion(g.data(), h.data(), pos, Z, 1), 0.0);
  for (double v : g) EXPECT_EQ(v, 0.0);
  for (double v : h) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(gint_nuclear_repulsion(nullptr, nullptr, pos, Z, 0), 0.0);
}

// Central differences of E give the gradient, of the gradient the Hessian.
TEST(NuclearRepulsion, DerivativesMatchCentralDifferences) {
  std::vector<double> pos, Z;
  to_arrays(molecules()[1], pos, Z); // distorted water, no symmetry
  // The fourth centre is added after the conversion, so its position is already in bohr. Its
  // charge of 2.5 covers non-integer values, which Atom cannot hold.
  pos.insert(pos.end(), {2.1, -1.3, 0.8});
  Z.push_back(2.5);
  const int N = static_cast<int>(Z.size()), n3 = 3 * N;
  std::vector<double> g(n3), h(n3 * (n3 + 1) / 2), gp(n3), gm(n3);
  gint_nuclear_repulsion(g.data(), h.data(), pos.data(), Z.data(), N);
  const double step = 1e-4;
  for (int p = 0; p < n3; ++p) {
    std::vector<double> xp = pos, xm = pos;
    xp[p] += step;
    xm[p] -= step;
    // Each displaced call returns energy and gradient together: the energies give gradient element
    // p, the gradients the whole Hessian row p.
    const double Ep = gint_nuclear_repulsion(gp.data(), nullptr, xp.data(), Z.data(), N);
    const double Em = gint_nuclear_repulsion(gm.data(), nullptr, xm.data(), Z.data(), N);
    // The error of a central difference grows with step squared, here 1e-8 times a sixth of the
    // third derivative, which is why these limits are far wider than for the energies.
    EXPECT_NEAR(g[p], (Ep - Em) / (2 * step), 1e-7) << p;
    for (int q = 0; q < n3; ++q) {
      const double fd = (gp[q] - gm[q]) / (2 * step);
      // As q runs over all coordinates, each off-diagonal element is compared twice, once for
      // either order of differentiation.
      const double an = p >= q ? h[p * (p + 1) / 2 + q] : h[q * (q + 1) / 2 + p];
      EXPECT_NEAR(an, fd, 1e-6) << p << "," << q;
    }
  }
}

// With master zero the call returns 0 and leaves both arrays as they were, unlike the single-atom
// case, where they are cleared.
TEST(NuclearRepulsion, OtherProcessesTouchNothing) {
  const double pos[6] = {0, 0, 0, 2, 0, 0};
  const double Z[2] = {1, 1};
  std::vector<double> g(6, 9.0), h(21, 9.0);
  const int saved = run_state.master;
  run_state.master = 0;
  const double E = gint_nuclear_repulsion(g.data(), h.data(), pos, Z, 2);
  // Restored before the checks, so later tests in the same process run with the previous setting.
  run_state.master = saved;
  EXPECT_EQ(E, 0.0);
  for (double v : g) EXPECT_EQ(v, 9.0);
  for (double v : h) EXPECT_EQ(v, 9.0);
}

TEST(PointMoments, WeightedSums) {
  double out[9];
  for (double& v : out) v = 5.0;
  // With a count of zero the nine sums are still set to zero, and the null position and weight
  // pointers are accepted.
  gint_point_moments(out, nullptr, nullptr, 0);
  for (double v : out) EXPECT_EQ(v, 0.0);

  const double pos[6] = {1, 2, 3, -1, 0.5, 2};
  const double w[2] = {2, 3};
  gint_point_moments(out, pos, w, 2);
  // Order of the sums: x, y, z, then xx, yy, zz, then xy, xz, yz. For xy: 2 * 1 * 2 + 3 * (-1) *
  // 0.5 = 4 - 1.5.
  const double expected[9] = {2 - 3, 4 + 1.5, 6 + 6, 2 + 3, 8 + 0.75, 18 + 12, 4 - 1.5, 6 - 6, 12 + 3};
  for (int k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(out[k], expected[k]) << k;
}

} // namespace
}  // namespace nuclear_repulsion_test
} // namespace talvero
