// The serial NDDO driver over the fitted test record: the variant table,
// electron counts, the analytic gradient of the one-shot and SCF variants
// against central differences of the energy, the energy under rotation,
// translation and a change of atom order, the two SCF variants on a
// molecule without v functions, and the stops.
#include "models/nddo_scf/serial_driver.hpp"

#include "models/nddo/nddo_data_file.hpp"
#include "models/nddo/nddo_data_record.hpp"

#include "nddo_records.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace serial_driver_test {
namespace {

using Vec = std::vector<double>;

struct Fixture {
  std::unique_ptr<nddo_data_rec> data = test::nddo_test_record();
  Fixture() {
    test::init_runtime(64, 16);
    test::nddo_add_test_hamiltonian(*data);
  }
};

nddo_serial_result run(const nddo_data_rec* data, const std::vector<int>& Z, const Vec& xyz,
                       int level, int charge = 0, int mult = 1) {
  nddo_serial_input in;
  in.natom = static_cast<int>(Z.size());
  in.coords = xyz.data();
  in.Z = Z.data();
  in.charge = charge;
  in.multiplicity = mult;
  in.data = data;
  in.level = level;
  in.print = 0;
  return nddo_serial_driver(in);
}

// Water-like O H H, methylene-like C H H and the O H C H test molecule.
const std::vector<int> kWaterZ = {8, 1, 1};
const Vec kWater = {0.0, 0.0, 0.1, 1.45, 0.0, -0.9, -1.5, 0.2, -0.8};
const Vec kMethylene = {0.0, 0.0, 0.1, 1.9, 0.0, -0.9, -1.7, 0.3, -0.8};
const std::vector<int> kEtheneZ = {6, 6, 1, 1, 1, 1};
const Vec kEthene = {0.05, 0.0, 1.26, 0.0, 0.1, -1.25, 1.75, 0.1, 2.3, -1.7, -0.1, 2.35,
                     1.8, 0.05, -2.3, -1.75, 0.2, -2.25};

TEST(NddoSerialDriver, VariantTable) {
  struct Row {
    int bf, eq, s, vo, nr0, variant;
  };
  const Row rows[] = {
      {0, 0, 0, 3, 9, 1},  {0, 0, 1, 0, 2, 2},  {0, 0, 2, 0, 2, 3},  {0, 0, 5, 1, 2, 4},
      {0, 0, 2, 4, 2, 5},  {0, 0, 2, 0, 4, 6},  {1, 0, 1, 0, 2, 6},  {1, 0, 0, 0, 2, 7},
      {0, 1, 1, 0, 2, 3},  {0, 1, 1, 4, 2, 5},  {1, 1, 0, 4, 3, 8},  {1, 1, 1, 4, 4, 9},
      {1, 1, 1, 4, 2, 10}, {1, 1, 1, 2, 4, 11}, {1, 1, 1, 1, 4, 12}, {1, 1, 1, 1, 3, 13},
      {1, 1, 1, 0, 4, 14}, {1, 1, 0, 0, -3, 15}, {1, 1, 1, 0, 2, 16}, {1, 1, 0, 0, 3, 17},
      {1, 1, 1, -1, 4, 0}, {1, 1, 0, 1, 4, 0},  {1, 1, 1, 2, 3, 0},  {1, 1, 1, 0, 5, 0},
  };
  for (const Row& r : rows)
    EXPECT_EQ(nddo_select_variant(r.bf, r.eq, r.s, r.vo, r.nr0), r.variant)
        << r.bf << r.eq << r.s << r.vo << r.nr0;
  // The switches that the data-file check takes for models over the fitted
  // pair terms are exactly those of the variants 1 to 5.
  for (int bf = 0; bf <= 1; ++bf)
    for (int eq = 0; eq <= 1; ++eq)
      for (int sw = 0; sw <= 3; ++sw)
        for (int vo = -1; vo <= 5; ++vo)
          for (int nr0 : {-3, 2, 3, 4, 5}) {
            const int v = nddo_select_variant(bf, eq, sw, vo, nr0);
            EXPECT_EQ(nddo_switches_take_fitted_pairs(eq, bf, sw, vo, nr0), v >= 1 && v <= 5)
                << bf << eq << sw << vo << nr0;
          }
}

struct GradientCase {
  int vo, s;
  std::vector<int> Z;
  Vec xyz;
  int charge, mult;
};

// The analytic gradient of the case's variant: net force zero, central
// differences of the energy (step 1e-4 bohr) on three coordinates.
void check_gradient(nddo_data_rec& data, const GradientCase& c) {
  test::nddo_set_test_switches(data, 0, 0, c.vo, 0, 2, c.s);
  const nddo_serial_result r = run(&data, c.Z, c.xyz, 2, c.charge, c.mult);
  ASSERT_EQ(r.unconverged, 0);
  const int natom = static_cast<int>(c.Z.size());
  for (int k = 0; k < 3; ++k) {
    double net = 0.0;
    for (int a = 0; a < natom; ++a) net += r.gradient[3 * a + k];
    EXPECT_NEAR(net, 0.0, 1e-10);
  }
  for (int k : {0, 4, 3 * natom - 1}) {
    Vec p = c.xyz, q = c.xyz;
    p[k] += 1e-4;
    q[k] -= 1e-4;
    const double fd = (run(&data, c.Z, p, 1, c.charge, c.mult).energy -
                       run(&data, c.Z, q, 1, c.charge, c.mult).energy) / 2e-4;
    EXPECT_NEAR(r.gradient[k], fd, 1e-6) << "variant " << r.variant << " coordinate " << k;
  }
}

TEST(NddoSerialDriver, GradientAgainstCentralDifferences) {
  Fixture f;
  const test::NddoTestMolecule m = test::nddo_test_molecule();
  const GradientCase cases[] = {
      {0, 0, kWaterZ, kWater, 0, 1},  // one-shot
      {0, 2, kWaterZ, kWater, 0, 1},  // SCF over all functions as one set
      {1, 2, {6, 1, 1}, kMethylene, 0, 1},  // SCF over o, v to second order
      {1, 2, m.Z, m.xyz, 1, 2},       // the same, open shell
      {4, 2, kWaterZ, kWater, 0, 1},  // SCF over o and v
      {4, 2, m.Z, m.xyz, 1, 2},       // open shell, three types
      // Ethene-like C2H4 (two carbons with v functions) in every fitted variant.
      {0, 0, kEtheneZ, kEthene, 0, 1},
      {0, 2, kEtheneZ, kEthene, 0, 1},
      {1, 2, kEtheneZ, kEthene, 0, 1},
      {4, 2, kEtheneZ, kEthene, 0, 1},
  };
  for (const GradientCase& c : cases) check_gradient(*f.data, c);
}

TEST(NddoSerialDriver, AmmoniaGradientInEveryFittedVariant) {
  // The record with a fourth type, nitrogen: pyramidal NH3, and its cation
  // as an open shell.
  test::init_runtime(64, 16);
  auto data = test::nddo_test_record(true);
  test::nddo_add_test_hamiltonian(*data);
  const std::vector<int> Z = {7, 1, 1, 1};
  const Vec xyz = {0.0, 0.05, 0.3, 1.75, 0.1, -0.4, -0.95, 1.5, -0.45, -0.85, -1.55, -0.35};
  const GradientCase cases[] = {
      {0, 0, Z, xyz, 0, 1}, {0, 2, Z, xyz, 0, 1}, {1, 2, Z, xyz, 0, 1},
      {4, 2, Z, xyz, 0, 1}, {4, 2, Z, xyz, 1, 2},
  };
  for (const GradientCase& c : cases) check_gradient(*data, c);
}

TEST(NddoSerialDriver, EnergyUnderRotationTranslationAndAtomOrder) {
  Fixture f;
  test::nddo_set_test_switches(*f.data, 0, 0, 4, 0, 2, 2);
  const double E = run(f.data.get(), kWaterZ, kWater, 1).energy;
  const double c = std::cos(1.1), s = std::sin(1.1);
  Vec moved(9), swapped(9);
  for (int a = 0; a < 3; ++a) {
    const double* x = &kWater[3 * a];
    moved[3 * a] = c * x[0] - s * x[2] + 0.4;
    moved[3 * a + 1] = x[1] - 0.7;
    moved[3 * a + 2] = s * x[0] + c * x[2] + 1.3;
  }
  const int order[3] = {1, 0, 2};
  for (int a = 0; a < 3; ++a)
    for (int k = 0; k < 3; ++k) swapped[3 * a + k] = kWater[3 * order[a] + k];
  EXPECT_NEAR(run(f.data.get(), kWaterZ, moved, 1).energy, E, 1e-10);
  EXPECT_NEAR(run(f.data.get(), {1, 8, 1}, swapped, 1).energy, E, 1e-10);
}

TEST(NddoSerialDriver, BothSchemesAgreeWithoutVFunctions) {
  Fixture f;
  const std::vector<int> Z = {1, 1, 1, 1};
  const Vec xyz = {0.0, 0.0, 0.0, 1.5, 0.1, 0.0, 2.9, -0.2, 0.3, 4.4, 0.0, 0.1};
  test::nddo_set_test_switches(*f.data, 0, 0, 0, 0, 2, 2);
  const nddo_serial_result a = run(f.data.get(), Z, xyz, 2);
  test::nddo_set_test_switches(*f.data, 0, 0, 4, 0, 2, 2);
  const nddo_serial_result b = run(f.data.get(), Z, xyz, 2);
  EXPECT_EQ(a.variant, 3);
  EXPECT_EQ(b.variant, 5);
  EXPECT_NEAR(a.energy, b.energy, 1e-10);
  for (int k = 0; k < 12; ++k) EXPECT_NEAR(a.gradient[k], b.gradient[k], 1e-8);
}

TEST(NddoSerialDriver, Stops) {
  Fixture f;
  auto stop = [&](const std::vector<int>& Z, const Vec& xyz, const char* text) {
    const test::ChildResult r = test::run_in_child([&] {
      test::init_runtime();
      run(f.data.get(), Z, xyz, 1);
    });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
  };
  // Odd electron count against a singlet; an element without parameters;
  // a Gaussian variant this version lacks.
  stop({8, 1}, {0, 0, 0, 1.8, 0, 0}, "7 electrons (charge 0) do not fit multiplicity 1");
  stop({8, 7}, {0, 0, 0, 1.8, 0, 0}, "atom 2");
  test::nddo_set_test_switches(*f.data, 1, 0, 0, 1, -3, 1);
  stop(kWaterZ, kWater, "variant 15");
}

TEST(NddoSerialDriver, VariantsOfThisVersionAloneRun) {
  // The atom-block model (variant 15) stops with the not-available line,
  // a switch set no variant takes with a line naming the switches, at the
  // energy and at the gradient level, and before any result; the core
  // level (level 0) of a Gaussian variant gives the point-core repulsion
  // and its gradient.
  Fixture f;
  struct Row {
    int eq, vo, bf, nr0, s, variant;
    const char* line;
  };
  const Row rows[] = {{1, 0, 1, -3, 0, 15, "\n not available in this version: the NDDO atom-block model"},
                      {1, -1, 1, 4, 1, 0,
                       "\n NDDO: the switches eq=1 vo=-1 bf=1 nr=4,0 s=1 of the group $nddo select no model variant"}};
  for (const Row& row : rows)
    for (int level : {1, 2}) {
      test::nddo_set_test_switches(*f.data, row.eq, 0, row.vo, row.bf, row.nr0, row.s);
      ASSERT_EQ(nddo_select_variant(row.bf, row.eq, row.s, row.vo, row.nr0), row.variant);
      const test::ChildResult r = test::run_in_child([&] {
        test::init_runtime();
        run(f.data.get(), kWaterZ, kWater, level);
        std::printf("\n returned\n");
      });
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(row.line), std::string::npos) << "variant " << row.variant << "\n" << r.out;
      if (row.variant != 0) {
        EXPECT_NE(r.out.find("variant " + std::to_string(row.variant)), std::string::npos) << r.out;
      }
      EXPECT_EQ(r.out.find("returned"), std::string::npos) << r.out;
    }
  test::nddo_set_test_switches(*f.data, 1, 0, 0, 1, 3, 1);
  const nddo_serial_result core = run(f.data.get(), kWaterZ, kWater, 0);
  double E = 0.0;
  Vec grad(9, 0.0);
  for (int i = 0; i < 3; ++i) {
    const nddo_atom_type_rec& ei = f.data->atom_type[f.data->type_of_Z[kWaterZ[i]]];
    E += ei.E0;
    for (int j = 0; j < i; ++j) {
      const nddo_atom_type_rec& ej = f.data->atom_type[f.data->type_of_Z[kWaterZ[j]]];
      double d[3], r2 = 0.0;
      for (int c = 0; c < 3; ++c) {
        d[c] = kWater[3 * i + c] - kWater[3 * j + c];
        r2 += d[c] * d[c];
      }
      const double q = static_cast<double>(ei.nval) * ej.nval, R = std::sqrt(r2);
      E += q / R;
      for (int c = 0; c < 3; ++c) {
        grad[3 * i + c] -= q * d[c] / (r2 * R);
        grad[3 * j + c] += q * d[c] / (r2 * R);
      }
    }
  }
  EXPECT_NEAR(core.energy, E, 1e-12);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(core.gradient[k], grad[k], 1e-12) << k;
}

} // namespace
}  // namespace serial_driver_test
} // namespace talvero
