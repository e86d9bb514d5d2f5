// End-to-end RI-MP2 gradients (one fit set for the RI-HF reference and the
// pair integrals): closed shell and unrestricted against five-point
// differences of this program's own RI-MP2 energies, all electrons and
// frozen core, on one and two processes, the sum over the atoms
// (translation), and the analytic density-fitted MP2 gradient of an
// established program.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace rimp2_gradient_e2e {
namespace rimp2_gradient_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const Geometry kAmidogen = {{7, 0.0, 0.0, 0.13}, {1, 0.0, 0.82, -0.50}, {1, 0.05, -0.80, -0.47}};

std::string input(const Geometry& g, const std::string& task, const std::string& scf,
                  int mult = 1) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=rimp2 basis=cc-pVDZ $end\n"
    << "$scf convergence=1e-9 " << scf << " $end\n"
    << "$integral cutij=1e-14 invert=0 $end\n"
    << molecule_group(g, mult, "cc-pVDZ&cc-pVDZ-RI");
  return write_temp_file(s.str());
}

std::vector<double> gradient_of(const ChildResult& r) {
  return section_values(r.out, "eng>", "G=");
}

TEST(RiMp2Gradient, AgainstEnergyDifferences) {
  struct Case {
    const char* name;
    const Geometry* g;
    int mult;
    const char* scf;
    int np;
    int coordinates[2];
  } cases[] = {
      {"all electrons", &kWaterDistorted, 1, "core=0", 1, {0, 4}},
      {"frozen core", &kWaterDistorted, 1, "core=1", 2, {7, 8}},
      {"unrestricted NH2", &kAmidogen, 2, "core=0 restrict=0", 2, {1, 2}},
      {"unrestricted NH2 frozen core", &kAmidogen, 2, "core=1 restrict=0", 1, {3, 8}},
  };
  const double h = 0.002 * kBohrAngstrom;
  for (const Case& c : cases) {
    const ChildResult r = run(input(*c.g, "gradient", c.scf, c.mult), c.np);
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.out;
    const std::vector<double> g = gradient_of(r);
    ASSERT_EQ(g.size(), 9u) << r.out;
    for (int x = 0; x < 3; ++x) EXPECT_NEAR(g[x] + g[3 + x] + g[6 + x], 0.0, 1e-9) << c.name;
    for (const int k : c.coordinates) {
      auto moved_by = [&](double d) {
        Geometry moved = *c.g;
        double* x[3] = {&moved[k / 3].x, &moved[k / 3].y, &moved[k / 3].z_};
        *x[k % 3] += d;
        return input(moved, "energy", c.scf, c.mult);
      };
      // E(d) - E(-d), both runs side by side on the two reserved cores.
      auto difference = [&](double d) {
        const std::vector<double> e = energies_together({moved_by(d), moved_by(-d)});
        return e[0] - e[1];
      };
      const double fd = (8.0 * difference(h) - difference(2 * h)) / (12.0 * 0.002);
      EXPECT_NEAR(g[k], fd, 2e-9) << c.name << " " << k;
    }
  }
}

// psi4 1.3.2 (black box): DF-MP2 gradient, scf_type df, df_basis_scf =
// df_basis_mp2 = cc-pVDZ-RI, all electrons, energy -76.23176305706858.
TEST(RiMp2Gradient, AgainstReferenceProgram) {
  const std::vector<double> expect = {
      -0.0006719006809052226, -0.009070891901570956, -0.005938015518174633,
      0.0008658484551902082,  0.008482851701719727,  -0.000510070256258089,
      -0.0001939477742863749, 0.00058804019986676,   0.006448085774760404};
  const ChildResult r = run(input(kWaterDistorted, "gradient", "core=0"), 2);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(energy(r.out), -76.23176305706858, 1e-8);
  const std::vector<double> g = gradient_of(r);
  ASSERT_EQ(g.size(), expect.size()) << r.out;
  for (size_t k = 0; k < g.size(); ++k) EXPECT_NEAR(g[k], expect[k], 1e-8) << k;
}

// Unrestricted NH2 against psi4 1.3.2 (black box, scf_type df, reference
// uhf, df_basis_scf = df_basis_mp2 = cc-pVDZ-RI, all electrons): energy
// -55.71255856196296; the nitrogen y derivative from five-point
// differences of its DF-MP2 energies (step 0.002 bohr) -0.02392800692814963
// (its analytic UHF gradient, -0.023927566682988916, is off from its own
// energies by 4e-7, so the differences are the reference).
TEST(RiMp2Gradient, UnrestrictedAgainstReferenceProgram) {
  const ChildResult r = run(input(kAmidogen, "gradient", "core=0 restrict=0", 2));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(energy(r.out), -55.71255856196296, 1e-8);
  const std::vector<double> g = gradient_of(r);
  ASSERT_EQ(g.size(), 9u) << r.out;
  EXPECT_NEAR(g[1], -0.02392800692814963, 3e-9);
}

// The optimiser runs on the analytic gradient: from the distorted water it
// ends converged below the starting energy.
TEST(RiMp2Gradient, OptimisationConverges) {
  const ChildResult r = run(input(kWaterDistorted, "optimize", "core=1"));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::size_t at = r.out.find("MOL> Energy = ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const ChildResult s = run(input(kWaterDistorted, "energy", "core=1"));
  ASSERT_EQ(s.status, 0) << s.out;
  EXPECT_LT(std::stod(r.out.substr(at + 14)), energy(s.out) - 1e-4);
}

// No correlated orbital (helium with its core frozen): the RI-HF gradient
// of an atom, zero and finite, with stored and with recomputed integrals.
TEST(RiMp2Gradient, NoCorrelatedOrbitals) {
  for (const char* integral : {"invert=0", "invert=0 direct=1"}) {
    std::string text = talvero::test::read_file(input({{2, 0.0, 0.0, 0.0}}, "gradient", "core=1"));
    text.replace(text.find("invert=0"), 8, integral);
    const ChildResult r = run(write_temp_file(text));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<double> g = gradient_of(r);
    ASSERT_EQ(g.size(), 3u) << r.out;
    for (double x : g) EXPECT_NEAR(x, 0.0, 1e-12) << integral;
  }
}

// An integral-direct reference: the same energy and gradient as the stored
// one (the correlated step fits its tensor after the loop).
TEST(RiMp2Gradient, IntegralDirectReferenceAgreesWithStored) {
  ChildResult r[2];
  for (int d = 0; d < 2; ++d) {
    std::string text = talvero::test::read_file(input(kWaterDistorted, "gradient", "core=1"));
    if (d == 1) text.replace(text.find("invert=0"), 8, "invert=0 direct=1");
    r[d] = run(write_temp_file(text), 2);
    ASSERT_EQ(r[d].status, 0) << r[d].out;
  }
  EXPECT_NEAR(energy(r[1].out), energy(r[0].out), 1e-9);
  const std::vector<double> g0 = gradient_of(r[0]), g1 = gradient_of(r[1]);
  ASSERT_EQ(g0.size(), 9u) << r[0].out;
  ASSERT_EQ(g1.size(), 9u) << r[1].out;
  for (size_t k = 0; k < 9; ++k) EXPECT_NEAR(g1[k], g0[k], 1e-8) << k;
}

// The integral-direct gradient (direct=1: no fitted tensor is built, the
// three-centre integrals are recomputed in every step) gives the stored
// route's energy and gradient to 1e-10 (every printed digit), closed shell
// and unrestricted, frozen core or not, on one to four processes; its own
// energies' central differences (five-point stencil, step 0.002 bohr) agree
// with it.
TEST(RiMp2Gradient, IntegralDirectEqualsStoredAndDifferences) {
  struct Case {
    const char* name;
    const Geometry* g;
    int mult;
    const char* scf;
    const char* integral;
    int np;
    int coordinate; // -1: no differences
  } cases[] = {
      {"closed shell frozen core", &kWaterDistorted, 1, "core=1", "invert=0", 1, 4},
      {"closed shell all electrons", &kWaterDistorted, 1, "core=0", "invert=0", 3, -1},
      {"eigenvalue inverse with dropped eigenvalues", &kWaterDistorted, 1, "core=1",
       "invert=-1 vcut=1e-2", 2, -1},
      {"unrestricted NH2", &kAmidogen, 2, "core=0 restrict=0", "invert=0", 2, 7},
      {"unrestricted NH2 frozen core, a process without atoms", &kAmidogen, 2, "core=1 restrict=0",
       "invert=0", 4, -1},
  };
  auto with = [](const Geometry& g, const char* task, const Case& c, bool direct) {
    std::string text = talvero::test::read_file(input(g, task, c.scf, c.mult));
    text.replace(text.find("invert=0"), 8, std::string(c.integral) + (direct ? " direct=1" : ""));
    return write_temp_file(text);
  };
  const double h = 0.002 * kBohrAngstrom;
  for (const Case& c : cases) {
    // On one process both runs side by side on the two reserved cores.
    const std::vector<ChildResult> both =
        c.np == 1 ? run_together({with(*c.g, "gradient", c, false), with(*c.g, "gradient", c, true)})
                  : std::vector<ChildResult>{run(with(*c.g, "gradient", c, false), c.np),
                                             run(with(*c.g, "gradient", c, true), c.np)};
    const ChildResult &stored = both[0], &direct = both[1];
    ASSERT_EQ(direct.status, 0) << c.name << "\n" << direct.out;
    EXPECT_EQ(direct.out.find("sparsity="), std::string::npos) << c.name;
    expect_same_energy_and_gradient(stored, direct, 1e-10, 1e-10);
    if (c.coordinate < 0) continue;
    const int k = c.coordinate;
    auto e = [&](double d) {
      Geometry moved = *c.g;
      double* x[3] = {&moved[k / 3].x, &moved[k / 3].y, &moved[k / 3].z_};
      *x[k % 3] += d;
      const ChildResult s = run(with(moved, "energy", c, true), 2);
      EXPECT_EQ(s.status, 0) << s.out;
      return energy(s.out);
    };
    const double fd = (8.0 * (e(h) - e(-h)) - (e(2 * h) - e(-2 * h))) / (12.0 * 0.002);
    EXPECT_NEAR(gradient_of(direct)[k], fd, 2e-9) << c.name << " " << k;
  }
}

}  // namespace rimp2_gradient_test
} // namespace
