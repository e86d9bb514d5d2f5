// End-to-end MP2 with an optimised virtual space (theory OMP2): in STO-3G
// every virtual orbital of water is in the correlation space, so the energy
// is the MP2 energy of the reference program (psi4 1.3.2, values.tsv
// water-sto3g-mp2); in cc-pVDZ the optimised space lies below the MP2 of the
// lowest virtuals it starts from; the same for an unrestricted reference; a
// gradient, several processes and a restricted open-shell reference stop
// with a message.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace omp2_energy_e2e {
namespace omp2_energy_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& task, const std::string& basis, const std::string& scf,
                  const Geometry& g = kWater, int mult = 1, const std::string& integral = "") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=OMP2 basis=" << basis << " $end\n"
    << "$scf convergence=1e-9 " << scf << " $end\n"
    << "$integral cutij=1e-14 " << integral << " $end\n"
    << molecule_group(g, mult);
  return write_temp_file(s.str());
}

// The total energies of the first and of the last OMP2 cycle (not the SCF
// lines), and their count.
struct Cycles {
  double first = 0.0, last = 0.0;
  int count = 0;
};

Cycles omp2_cycles(const std::string& out) {
  Cycles c;
  const auto from = out.find("Second-Order Correlation Energy with Optimized Virtual Space");
  const auto to = out.find("  E2vv", from);
  if (from == std::string::npos || to == std::string::npos) return c;
  const std::string part = out.substr(from, to - from);
  const std::regex line("\n Total Energy = +(\\S+)\n");
  for (auto it = std::sregex_iterator(part.begin(), part.end(), line); it != std::sregex_iterator();
       ++it) {
    const double e = std::stod((*it)[1].str());
    if (c.count++ == 0) c.first = e;
    c.last = e;
  }
  return c;
}

TEST(Omp2Energy, EveryVirtualCorrelatedGivesMp2) {
  const ChildResult r = run(input("energy", "STO-3G", "core=0"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(energy(r.out), -74.9985687902129, 1e-8);
  EXPECT_NE(r.out.find(" converged!"), std::string::npos);
}

TEST(Omp2Energy, OptimisedSpaceLowersTheStartingEnergy) {
  const ChildResult r = run(input("energy", "cc-pVDZ", "core=1"));
  ASSERT_EQ(r.status, 0) << r.out;
  const Cycles c = omp2_cycles(r.out);
  ASSERT_GE(c.count, 3) << r.out;
  EXPECT_LT(c.last, c.first - 1e-3);
  EXPECT_NEAR(energy(r.out), c.last, 1e-9);
  EXPECT_LT(c.first, number_after(r.out, "SCF Total Energy = +(\\S+)") - 1e-3);
  EXPECT_NE(r.out.find(" converged!"), std::string::npos);
}

// An unrestricted reference: in STO-3G every virtual orbital of either spin
// is correlated, so OMP2 is the unrestricted MP2 of the same input; in
// cc-pVDZ the optimised space of the hydroxyl radical lies below the MP2 of
// the lowest virtuals it starts from and above the full unrestricted MP2 of
// the reference program (psi4 1.3.2, values.tsv oh-ccpvdz-ump2).
TEST(Omp2Energy, UnrestrictedReference) {
  const ChildResult omp2 = run(input("energy", "STO-3G", "core=0", kHydroxyl, 2));
  ASSERT_EQ(omp2.status, 0) << omp2.out;
  std::string mp2 = input("energy", "STO-3G", "core=0", kHydroxyl, 2);
  {
    std::ifstream f(mp2);
    std::stringstream t;
    t << f.rdbuf();
    mp2 = write_temp_file(std::regex_replace(t.str(), std::regex("theory=OMP2"), "theory=MP2"));
  }
  const ChildResult ump2 = run(mp2);
  ASSERT_EQ(ump2.status, 0) << ump2.out;
  EXPECT_NEAR(energy(omp2.out), energy(ump2.out), 1e-9);
  EXPECT_NE(omp2.out.find("Nva=   1, Nvb=   2"), std::string::npos) << omp2.out;

  const ChildResult r = run(input("energy", "cc-pVDZ", "core=0", kHydroxyl, 2));
  ASSERT_EQ(r.status, 0) << r.out;
  const Cycles c = omp2_cycles(r.out);
  ASSERT_GE(c.count, 3) << r.out;
  EXPECT_LT(c.last, c.first - 1e-3);
  EXPECT_NEAR(energy(r.out), c.last, 1e-9);
  EXPECT_GT(energy(r.out), -75.54484508261983 + 1e-3);
  EXPECT_NE(r.out.find(" converged!"), std::string::npos);
}

// The integrals (ia|jb) from the stored AO integrals, summed over 1 to 4
// processes (the orbital steps collective), against those of the in-core AO integrals (integral-direct
// reference, one process): the same optimised energy for a closed-shell and
// an unrestricted reference.
TEST(Omp2Energy, SameEnergyOnOneToFourProcesses) {
  struct Case {
    const char* scf;
    const Geometry* g;
    int mult;
  };
  for (const Case& k : {Case{"core=1", &kWater, 1}, Case{"core=0", &kHydroxyl, 2}}) {
    SCOPED_TRACE(k.mult);
    const ChildResult direct = run(input("energy", "6-31G", k.scf, *k.g, k.mult, "direct=1"));
    ASSERT_EQ(direct.status, 0) << direct.out;
    const Cycles c = omp2_cycles(direct.out);
    ASSERT_GE(c.count, 3) << direct.out;
    EXPECT_LT(c.last, c.first - 1e-4);
    for (int np : {1, 2, 3, 4}) {
      SCOPED_TRACE(np);
      const ChildResult r = run(input("energy", "6-31G", k.scf, *k.g, k.mult), np);
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_NEAR(energy(r.out), energy(direct.out), 1e-9);
      EXPECT_NE(r.out.find(" converged!"), std::string::npos);
    }
  }
}

TEST(Omp2Energy, StopsWithAMessage) {
  ChildResult r = run(input("gradient", "STO-3G", "core=0"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("analytic derivatives for OMP2: OMP2 gives energies (task=energy);"
                       " theory=mp2 has analytic gradients"),
            std::string::npos)
      << r.out;
  r = run(input("energy", "STO-3G", "core=0", kWater, 1, "direct=1"), 2);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("integral-direct integrals on several processes for OMP2: use $integral"
                       " direct=0, or start the job with mpiexec -n 1"),
            std::string::npos)
      << r.out;
  r = run(input("energy", "STO-3G", "core=0 restrict=1", kHydroxyl, 2));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("a restricted open-shell reference for OMP2: OMP2 of the unrestricted"
                       " reference runs: restrict=0 in $scf"),
            std::string::npos)
      << r.out;
}

}  // namespace omp2_energy_test
} // namespace
