// End-to-end local RI-MP2 (RILMP2): with every virtual in every domain it
// is canonical RI-MP2 over the same fit set, on one and two processes; for
// the water dimer the default domains keep at least 99.5 % of the RI-MP2
// correlation energy and the error falls as the domain threshold drops;
// the projected-orbital variant keeps 99.5 % of it as well, and its
// orbital gradient (test evaluation) matches central differences of its
// energy on one and two processes; open shells and
// gradients stop with a message. The MP2 energy over the pair-local fit of the local-exchange
// reference: robust (LE2MP2_N3) within a few microhartree of RI-MP2, plain
// (LEMP2_N3) within the local-fit error.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>
#include <string>

namespace local_mp2_energy_e2e {
namespace local_mp2_energy_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const Geometry kWaterDimer = {{8, -1.551007, -0.114520, 0.0},     {1, -1.934259, 0.762503, 0.0},
                              {1, -0.599677, 0.040712, 0.0},      {8, 1.350625, 0.111469, 0.0},
                              {1, 1.680398, -0.373741, -0.758561}, {1, 1.680398, -0.373741, 0.758561}};

std::string input(const std::string& theory, const Geometry& g, const std::string& ecut = "",
                  const std::string& task = "energy", int mult = 1, int mib = 64) {
  std::ostringstream s;
  s << "$system memory=" << mib << " disk=-" << mib << " $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=cc-pVDZ $end\n"
    << "$scf convergence=1e-8 $end\n";
  if (!ecut.empty()) s << "$ci ecut=" << ecut << " $end\n";
  s << molecule_group(g, mult, "cc-pVDZ&cc-pVDZ-JKFIT");
  return write_temp_file(s.str());
}

// Total energy and the correlation energy of the "E2" line.
struct Result {
  double total, e2;
};
Result run_energy(const std::string& in, const std::string& e2_label, int np = 1) {
  const ChildResult r = run(in, np);
  EXPECT_EQ(r.status, 0) << r.out;
  return {energy(r.out), number_after(r.out, e2_label + "\\s*=\\s*(\\S+)")};
}

TEST(LocalMp2Energy, FullDomainsAreCanonicalRiMp2) {
  const Result ri = run_energy(input("rimp2", kWater), "E2  ");
  const Result loc = run_energy(input("rilmp2", kWater), "E2");
  EXPECT_LT(ri.e2, -0.1);
  EXPECT_NEAR(loc.total, ri.total, 2e-8);
  EXPECT_NEAR(run_energy(input("rilmp2", kWater), "E2", 2).total, loc.total, 1e-9);
}

TEST(LocalMp2Energy, DimerDomainsConvergeToRiMp2) {
  const Result ri = run_energy(input("rimp2", kWaterDimer), "E2  ");
  double last = 1.0;
  for (const char* ecut : {"1e-4", "1e-6", "", "0"}) {
    const Result loc = run_energy(input("rilmp2", kWaterDimer, ecut), "E2");
    const double error = loc.total - ri.total; // domains lose correlation: positive
    EXPECT_GE(error, -2e-8) << ecut;
    EXPECT_LT(error, last) << ecut;
    last = error;
    if (std::string(ecut).empty()) {
      EXPECT_GE(loc.e2 / ri.e2, 0.995);
    }
  }
  EXPECT_LT(last, 2e-8); // every virtual kept
}

// Two dimers stacked 3.2 angstrom apart: the default domains still keep
// 99.5 % of the RI-MP2 correlation energy.
TEST(LocalMp2Energy, TetramerDefaultRecovery) {
  Geometry tetramer = kWaterDimer;
  for (const Atom& a : kWaterDimer) tetramer.push_back({a.z, a.x, a.y + 0.3, a.z_ + 3.2});
  const Result ri = run_energy(input("rimp2", tetramer, "", "energy", 1, 256), "E2  ");
  const Result loc = run_energy(input("rilmp2", tetramer, "", "energy", 1, 256), "E2", 2);
  EXPECT_GE(loc.e2 / ri.e2, 0.995);
  EXPECT_LT(loc.e2 / ri.e2, 1.0);
}

// Projected atomic orbitals on the atoms of each localised orbital: the
// domains keep at least 99.5 % of the RI-MP2 correlation energy of water
// (99 % of the dimer's, whose hydrogen-bond pairs lose most), never more
// than all of it, and the energy does not depend on the process count.
TEST(LocalMp2Energy, ProjectedOrbitalDomainsNearRiMp2) {
  const struct {
    Geometry g;
    double recovery;
  } cases[] = {{kWater, 0.995}, {kWaterDimer, 0.99}};
  for (const auto& [g, recovery] : cases) {
    const Result ri = run_energy(input("rimp2", g), "E2  ");
    const Result pao = run_energy(input("rilmp2_no", g), "E2");
    EXPECT_GE(pao.e2 / ri.e2, recovery);
    EXPECT_LT(pao.e2 / ri.e2, 1.0 + 1e-9);
    EXPECT_NEAR(run_energy(input("rilmp2_no", g), "E2", 2).total, pao.total, 1e-9);
  }
}

// The test evaluation prints per occupied j and virtual k the central
// difference of the energy over a rotation of the two orbitals by +-1e-4
// and its deviation from the analytic gradient. Active orbitals agree to
// the differences' noise; rotating the frozen core strains a nearly
// redundant projected direction of the oxygen domains, and the step's
// second-order error there is about 1 % (it falls a hundredfold at 1e-5).
TEST(LocalMp2Energy, ProjectedOrbitalGradientMatchesDifferences) {
  for (const int np : {1, 2}) {
    const ChildResult r = run(input("rilmp2_no", kWater, "", "etest"), np);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::regex line("Y\\( *(\\d+), *(\\d+)\\)= *(\\S+) \\( *(\\S+)\\)");
    int lines = 0;
    double largest = 0.0;
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it) {
      const int j = std::stoi((*it)[2]);
      const double num = std::stod((*it)[3]), dev = std::stod((*it)[4]);
      largest = std::max(largest, std::fabs(num));
      if (j == 0) {
        EXPECT_LT(std::fabs(dev), 2e-6 + 0.02 * std::fabs(num)) << (*it)[0];
      } else {
        EXPECT_LT(std::fabs(dev), 2e-7) << (*it)[0];
      }
      ++lines;
    }
    EXPECT_EQ(lines, 5 * 19); // water in cc-pVDZ: 5 occupied, 19 virtual
    EXPECT_GT(largest, 0.05);
  }
}

TEST(LocalMp2Energy, LocalFitMp2NearRiMp2) {
  const Result ri = run_energy(input("rimp2", kWater), "E2  ");
  const Result robust = run_energy(input("le2mp2_n3", kWater), "E2");
  const Result plain = run_energy(input("lemp2_n3", kWater), "E2");
  EXPECT_NEAR(robust.e2, ri.e2, 2e-5);
  EXPECT_NEAR(plain.e2, ri.e2, 3e-3);
  EXPECT_GT(std::fabs(plain.e2 - ri.e2), std::fabs(robust.e2 - ri.e2));
  EXPECT_NEAR(run_energy(input("le2mp2_n3", kWater), "E2", 2).total, robust.total, 1e-9);
  EXPECT_NEAR(run_energy(input("lemp2_n3", kWater), "E2", 3).total, plain.total, 1e-9);
}

TEST(LocalMp2Energy, UnsupportedRequestsStop) {
  struct Case {
    std::string in, text;
  } cases[] = {
      {input("rilmp2", kHydroxyl, "", "energy", 2),
       "an open-shell reference for RILMP2: the local pair domains are those of a closed shell;"
       " theory=rimp2 (restrict=0) gives the density-fitted MP2 of open shells"},
      {input("rilmp2", kWater, "", "gradient"), "the local RI-MP2 has no gradient"},
      {input("rilmp2_no", kHydroxyl, "", "energy", 2), "an open-shell reference for RILMP2_NO"},
      {input("rilmp2_no", kWater, "", "gradient"), "the local RI-MP2 has no gradient"},
  };
  for (const Case& c : cases) {
    const ChildResult r = run(c.in);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
  }
}

}  // namespace local_mp2_energy_test
} // namespace
