// End-to-end runs of the local-correlation words of the closed-shell family
// over the stored integrals of water, every electron correlated. With every
// virtual kept in every domain (ecut = 0), or with the first fragment equal
// to the whole molecule, the localised-orbital equations are the canonical
// ones written in rotated orbitals, so LMP2_N5 gives MP2 and LCCD and
// LCCD+MP2 give CCD: the rows of the reference tables (psi4 1.3.2 run as a
// black box: water-sto3g-mp2, water-631gs-sph-mp2 and water-ccpvdz-mp2 of
// values.tsv, water-sto3g-ccd and water-631gs-sph-ccd of values2.tsv), and
// with a frozen core the canonical MP2 and CCD words of this program. Truncated
// domains restrict the MP2 Hylleraas functional to a subspace, so their
// energy lies above the full one; an empty domain everywhere gives no
// correlation; the energies do not depend on the order of the atoms or on
// the process count; for two far-apart waters the CCD of the first embedded
// in the MP2 of both adds the CCD-minus-MP2 difference of one water. The
// gradients (relaxed densities through the localisation and orbital
// responses) match central differences of the energies, equal the
// canonical gradients where the energies are the canonical ones, and do not
// depend on the process count. The amplitude listings name the canonical
// orbitals: with full domains or the whole molecule as the fragment they
// are CCD's listings, and they do not depend on the process count. A
// fragment that would take one of two equivalent orbitals stops the run.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace local_correlation_e2e {
namespace local_correlation_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& theory, const std::string& basis, const std::string& ci,
                  const Geometry& g = kWater, const std::string& second = "",
                  const std::string& core = "0,0", const std::string& task = "energy") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=" << basis << " $end\n"
    << "$scf convergence=1e-9 core=" << core << " $end\n"
    << "$integral cutij=1e-14 $end\n";
  if (!ci.empty()) s << "$ci " << ci << " $end\n";
  std::string mol = molecule_group(g, 1);
  // A second fragment after a "/" line.
  if (!second.empty()) mol.insert(mol.rfind("$end"), " /\n" + second);
  s << mol;
  return write_temp_file(s.str());
}

double correlation(const std::string& out) {
  return number_after(out, ": E\\(corr\\) = +(\\S+), E = ");
}

// The atom lines of the geometry as molecule_group writes them.
std::string atom_lines(const Geometry& g) {
  const std::string group = molecule_group(g, 1);
  const auto first = group.find("cartesian\n") + 10;
  return group.substr(first, group.rfind("$end") - first);
}

constexpr double kMp2Sto3g = -74.9985687902129;    // water-sto3g-mp2
constexpr double kMp2CcPvdz = -76.23077561723811;  // water-ccpvdz-mp2
constexpr double kMp2Sph631gs = -76.19533765585399; // water-631gs-sph-mp2
constexpr double kCcdSto3g = -75.01221377044861;   // water-sto3g-ccd
constexpr double kCcdSph631gs = -76.20376173226897; // water-631gs-sph-ccd

TEST(LocalCorrelation, FullDomainsGiveTheCanonicalEnergies) {
  struct Case {
    const char* theory;
    const char* basis;
    const char* ci;
    double total;
  } cases[] = {
      {"LMP2_N5", "STO-3G", "ecut=0", kMp2Sto3g},
      {"LMP2_N5", "6-31G*", "ecut=0", kMp2Sph631gs},
      {"LMP2_N5", "cc-pVDZ", "ecut=0", kMp2CcPvdz},
      {"LCCD", "STO-3G", "ecut=0", kCcdSto3g},
      {"LCCD", "6-31G*", "ecut=0", kCcdSph631gs},
      {"LCCD+MP2", "STO-3G", "", kCcdSto3g},
      {"LCCD+MP2", "6-31G*", "", kCcdSph631gs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.theory) + " " + c.basis);
    const ChildResult r = run(input(c.theory, c.basis, c.ci));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), c.total, 1e-8);
  }
}

// A frozen oxygen core: the local words with full domains equal the
// canonical MP2 and CCD of the same frozen core (their own code paths).
TEST(LocalCorrelation, FrozenCoreGivesTheCanonicalFrozenCoreEnergies) {
  const auto total = [](const char* theory, const char* ci) {
    const ChildResult r = run(input(theory, "6-31G*", ci, kWater, "", "1,1"));
    EXPECT_EQ(r.status, 0) << r.out;
    return energy(r.out);
  };
  const double mp2 = total("MP2", ""), ccd = total("CCD", "");
  EXPECT_NEAR(total("LMP2_N5", "ecut=0"), mp2, 1e-9);
  EXPECT_NEAR(total("LCCD", "ecut=0"), ccd, 1e-9);
  EXPECT_NEAR(total("LCCD+MP2", ""), ccd, 1e-9);
}

// Domains truncated by ecut: the local MP2 energy lies above the canonical
// one (a minimum over fewer amplitudes) and still holds most of it; LCCD in
// the same domains stays close to CCD (a loose bound). An ecut that empties every domain leaves
// the reference energy.
TEST(LocalCorrelation, TruncatedAndEmptyDomains) {
  const ChildResult full = run(input("LMP2_N5", "6-31G*", "ecut=0"));
  const ChildResult cut = run(input("LMP2_N5", "6-31G*", "ecut=1e-4"));
  const ChildResult ccd = run(input("LCCD", "6-31G*", "ecut=1e-4"));
  const ChildResult none = run(input("LMP2_N5", "6-31G*", "ecut=1e3"));
  const ChildResult none_ccd = run(input("LCCD", "STO-3G", "ecut=1e3"));
  for (const ChildResult* r : {&full, &cut, &ccd, &none, &none_ccd}) ASSERT_EQ(r->status, 0) << r->out;
  const double ec_full = correlation(full.out), ec_cut = correlation(cut.out);
  EXPECT_GT(ec_cut, ec_full);
  EXPECT_LT(ec_cut, 0.9 * ec_full);
  const double scf = kMp2Sph631gs - ec_full;
  EXPECT_LT(std::fabs(energy(ccd.out) - kCcdSph631gs), 0.1 * (scf - kCcdSph631gs));
  EXPECT_EQ(correlation(none.out), 0.0);
  EXPECT_EQ(correlation(none_ccd.out), 0.0);
  EXPECT_NEAR(energy(none.out), kMp2Sph631gs - ec_full, 1e-8);
}

// The atoms in another order: the localised orbitals, their domains and so
// the energies are the same (truncated domains, where the order of the
// orbitals could matter).
TEST(LocalCorrelation, EnergiesDoNotDependOnTheAtomOrder) {
  const Geometry turned = {kWater[1], kWater[2], kWater[0]};
  for (const char* theory : {"LMP2_N5", "LCCD"}) {
    SCOPED_TRACE(theory);
    const ChildResult a = run(input(theory, "6-31G*", "ecut=1e-4"));
    const ChildResult b = run(input(theory, "6-31G*", "ecut=1e-4", turned));
    ASSERT_EQ(a.status, 0) << a.out;
    ASSERT_EQ(b.status, 0) << b.out;
    EXPECT_NEAR(energy(a.out), energy(b.out), 1e-9);
  }
}

// Two waters 40 angstrom apart: with the first as fragment, LCCD+MP2 adds
// to the MP2 of both the CCD-minus-MP2 difference of one water (the
// interactions at that distance stay far below the bound).
TEST(LocalCorrelation, FragmentOfTwoDistantWaters) {
  Geometry far = kWater;
  for (Atom& a : far) a.x += 40.0;
  const std::string second = atom_lines(far);
  const ChildResult embedded = run(input("LCCD+MP2", "STO-3G", "", kWater, second));
  const ChildResult mp2 = run(input("LMP2_N5", "STO-3G", "ecut=0", kWater, second));
  ASSERT_EQ(embedded.status, 0) << embedded.out;
  ASSERT_EQ(mp2.status, 0) << mp2.out;
  EXPECT_NEAR(energy(embedded.out) - energy(mp2.out), kCcdSto3g - kMp2Sto3g, 5e-7);
}

// One, two and three processes give the same energies.
TEST(LocalCorrelation, SameEnergiesOnSeveralProcesses) {
  const char* const theories[] = {"LMP2_N5", "LCCD", "LCCD+MP2"};
  std::vector<std::string> inputs;
  for (const char* theory : theories) inputs.push_back(input(theory, "6-31G*", "ecut=1e-5"));
  // The single-process runs two at a time on the two reserved cores.
  const std::vector<ChildResult> ones = run_in_pairs(inputs);
  for (std::size_t t = 0; t < inputs.size(); ++t) {
    SCOPED_TRACE(theories[t]);
    const std::string& in = inputs[t];
    const ChildResult& one = ones[t];
    ASSERT_EQ(one.status, 0) << one.out;
    for (int np : {2, 3}) {
      const ChildResult r = run(in, np);
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_NEAR(energy(r.out), energy(one.out), 1e-10) << np;
    }
  }
}

// Distorted water in STO-3G (SCF converged to 1e-9): LCCD+MP2 with the
// oxygen atom as the first fragment, LMP2_N5 and LCCD with domains cut by
// ecut (both depend on the localised orbitals themselves), the analytic
// gradient against central differences (1e-4 bohr) of the energies; with
// full domains, or with the whole molecule as the fragment, the local words
// give the canonical MP2 and CCD gradients; two and four processes give the
// gradient of one.
TEST(LocalCorrelation, GradientsAgainstEnergyDifferences) {
  struct Case {
    const char* theory;
    const char* ci;
    bool fragment;
    std::vector<int> coords; // Cartesian components checked by differences
  } cases[] = {
      {"LCCD+MP2", "", true, {2, 4}},
      {"LMP2_N5", "ecut=3e-3", false, {4}},
      {"LCCD", "ecut=3e-3", false, {3}},
  };
  auto job = [&](const Case& c, const Geometry& g, const std::string& task) {
    if (!c.fragment) return input(c.theory, "STO-3G", c.ci, g, "", "0,0", task);
    const Geometry first = {g[0]};
    return input(c.theory, "STO-3G", c.ci, first, atom_lines({g[1], g[2]}), "0,0", task);
  };
  const double h = 1e-4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theory);
    const ChildResult r = run(job(c, kWaterDistorted, "gradient"));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<double> g = section_values(r.out, "eng>", "G=");
    ASSERT_EQ(g.size(), 9u) << r.out;
    for (const int k : c.coords) {
      auto moved = [&](double d) {
        Geometry m = kWaterDistorted;
        double* x[3] = {&m[k / 3].x, &m[k / 3].y, &m[k / 3].z_};
        *x[k % 3] += d * kBohrAngstrom;
        return job(c, m, "energy");
      };
      const std::vector<ChildResult> s = run_together({moved(h), moved(-h)});
      for (const ChildResult& e : s) ASSERT_EQ(e.status, 0) << e.out;
      EXPECT_NEAR(g[k], (energy(s[0].out) - energy(s[1].out)) / (2.0 * h), 1e-6) << k;
    }
    if (c.fragment)
      for (int np : {2, 4})
        expect_same_energy_and_gradient(r, run(job(c, kWaterDistorted, "gradient"), np), 1e-10,
                                        1e-10);
  }
  // Full domains, or the whole molecule as the fragment: the canonical
  // gradients, also with the oxygen core frozen.
  const struct {
    const char *local, *canonical, *core;
  } same[] = {{"LMP2_N5", "MP2", "0,0"},
              {"LCCD", "CCD", "0,0"},
              {"LCCD", "CCD", "1,1"},
              {"LCCD+MP2", "CCD", "1,1"}};
  for (const auto& p : same) {
    SCOPED_TRACE(std::string(p.local) + " core " + p.core);
    const ChildResult l =
        run(input(p.local, "STO-3G", "ecut=0", kWaterDistorted, "", p.core, "gradient"));
    const ChildResult c =
        run(input(p.canonical, "STO-3G", "", kWaterDistorted, "", p.core, "gradient"));
    expect_same_energy_and_gradient(c, l, 1e-9, 1e-8);
  }
}

// Symmetric water with the oxygen atom as the first fragment: the fragment
// would take one of the two equivalent bond orbitals (and one of their
// antibonding partners), which one being arbitrary, and so the energy: the
// run stops with a message on every process count, for the energy and the
// gradient.
TEST(LocalCorrelation, FragmentThatCutsEquivalentOrbitalsStopsOnEveryProcessCount) {
  const std::string hydrogens = atom_lines({kWater[1], kWater[2]});
  const struct {
    const char* task;
    int np;
  } runs[] = {{"energy", 1}, {"energy", 3}, {"gradient", 2}};
  for (const auto& c : runs) {
    SCOPED_TRACE(std::string(c.task) + " on " + std::to_string(c.np));
    const ChildResult r = run_bounded(
        input("LCCD+MP2", "STO-3G", "", {kWater[0]}, hydrogens, "0,0", c.task), c.np);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("LCCD+MP2: the first fragment is not defined: it takes the first 4 of"
                         " the localised occupied orbitals"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("E(corr)"), std::string::npos) << r.out;
  }
}

// Water with both bonds stretched to 1.48 angstrom (C2v): its largest
// doubles amplitudes reach 0.1, and its two bond orbitals (and their
// antibonding partners) are equivalent, so that the order the localisation
// gives them may change with the process count.
const Geometry kStretchedWater = {
    {8, 0.0, 0.0, 0.1173}, {1, 0.0, 1.37586, -0.55}, {1, 0.0, -1.37586, -0.55}};
// Stretched further and without symmetry, for the oxygen atom as the first
// fragment: in the symmetric molecule the fragment's last occupied and
// virtual orbitals would each be one of two of equal population on it.
const Geometry kStretchedDistortedWater = {
    {8, 0.0, 0.0, 0.1173}, {1, 0.1, 1.60, -0.60}, {1, -0.05, -1.50, -0.68}};

// The lines of the amplitude listing, " i, j -> a, b" with the amplitude.
std::vector<std::pair<std::string, double>> listed_amplitudes(const std::string& out) {
  static const std::regex line(R"(\n( +\d+, *\d+ -> +\d+, *\d+) : +(-?\d\.\d{7}))");
  std::vector<std::pair<std::string, double>> lines;
  for (auto m = std::sregex_iterator(out.begin(), out.end(), line); m != std::sregex_iterator();
       ++m)
    lines.emplace_back((*m)[1], std::stod((*m)[2]));
  return lines;
}

// The amplitude listings of the local words name the canonical orbitals:
// where the local equations are the canonical ones (every virtual in every
// domain, or the whole molecule as the fragment) their lines are those of
// CCD, pair for pair, for the energy and for the gradient, with and without
// a frozen core; and they are the same on one, two and three processes,
// also for truncated domains and a fragment smaller than the molecule.
TEST(LocalCorrelation, AmplitudeListingsNameTheCanonicalOrbitalsOnEveryProcessCount) {
  const Geometry& g = kStretchedWater;
  const Geometry& d = kStretchedDistortedWater;
  const std::string hydrogens = atom_lines({d[1], d[2]});
  struct Case {
    const char* theory;
    const char* ci;
    const char* core;
    const char* task;
    bool fragment;      // the oxygen atom as the first fragment
    bool canonical;     // the equations are those of CCD
  } cases[] = {
      {"LCCD", "ecut=0", "0,0", "energy", false, true},
      {"LCCD+MP2", "", "1,1", "energy", false, true},
      {"LCCD", "ecut=0", "1,1", "gradient", false, true},
      {"LCCD+MP2", "", "0,0", "gradient", false, true},
      {"LCCD", "ecut=1e-4", "0,0", "energy", false, false},
      {"LCCD+MP2", "", "0,0", "energy", true, false},
      {"LCCD+MP2", "", "0,0", "gradient", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.theory) + " " + c.ci + " core " + c.core + " " + c.task +
                 (c.fragment ? " fragment" : ""));
    const std::string in = c.fragment ? input(c.theory, "6-31G", c.ci, {d[0]}, hydrogens,
                                              c.core, c.task)
                                      : input(c.theory, "6-31G", c.ci, g, "", c.core, c.task);
    std::vector<std::pair<std::string, double>> first;
    for (int np : {1, 2, 3}) {
      SCOPED_TRACE(np);
      const ChildResult r = run_bounded(in, np);
      ASSERT_EQ(r.status, 0) << r.out;
      const auto lines = listed_amplitudes(r.out);
      ASSERT_GE(lines.size(), 2u) << r.out;
      if (first.empty()) first = lines;
      EXPECT_EQ(lines, first);
    }
    if (!c.canonical) continue;
    const ChildResult ccd = run(input("CCD", "6-31G", "", g, "", c.core, c.task));
    ASSERT_EQ(ccd.status, 0) << ccd.out;
    const auto want = listed_amplitudes(ccd.out);
    ASSERT_EQ(first.size(), want.size()) << ccd.out;
    std::map<std::string, double> by_orbitals(want.begin(), want.end());
    for (const auto& [orbitals, t] : first) {
      ASSERT_EQ(by_orbitals.count(orbitals), 1u) << orbitals << "\n" << ccd.out;
      EXPECT_NEAR(t, by_orbitals[orbitals], 1e-6) << orbitals;
    }
  }
}

}  // namespace local_correlation_test
} // namespace local_correlation_e2e
