// The ground state of the CI words on F2 at twice its bond length, STO-3G:
// the reference's symmetry holds three roots within 5e-4 hartree, each with
// a large reference part. The DIIS iterations in intermediate normalisation
// reached the third root at status 0 (closed-shell CID and CISD, S_CISD,
// S_CISDT1, the CID stage of S_CIDD, U_CID, U_CIDAB, CID_OLD and OCID's
// amplitudes), and the subspace
// solver of U_CISD and U_CISDT, collapsed in nearly every iteration,
// stopped at its limit. Each word reaches the lowest root, on one and (the
// closed-shell family) two processes: the words in intermediate
// normalisation the lowest one with a reference part, the eigenvalue words
// (U_CISD, U_CISDT, the determinant CI) the lowest of every spin.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace ci_lowest_root_e2e {
namespace {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// F 0 0 0 / F 0 0 2.824 angstrom.
const Geometry kStretchedF2 = {{9, 0.0, 0.0, 0.0}, {9, 0.0, 0.0, 2.824}};

std::string input(const std::string& word, const std::string& groups = "") {
  std::ostringstream s;
  s << "$system memory=300 disk=-300 $end\n$control task=energy theory=" << word
    << " basis=STO-3G $end\n$scf convergence=1e-10 $end\n"
    << groups << molecule_group(kStretchedF2, 1);
  return write_temp_file(s.str());
}

// psi4 1.3.2 (run as a black box): detci, RHF, ex_level 2 (CID: ex_allow
// [0, 1]), freeze_core true, D2h, num_roots 3, this geometry. CISD roots
// -195.973018570138, -195.972886557915, -195.972613497260; CID roots
// -195.972971322058, -195.972886557915, -195.972525490338 (the value the
// closed-shell CID gave before).
// The lowest state of every spin: see the next test.
constexpr double kLowest = -195.973314286075;

TEST(CiLowestRoot, StretchedF2ReachesThePeersLowestRoot) {
  constexpr double kCisd = -195.973018570138, kCid = -195.972971322058;
  struct Case {
    const char* word;
    double peer;
    int processes;
  };
  // With one virtual orbital CISDT and CISDT1 are CISD, CIDD and CIDAB are
  // CID, and OCID, whose orbital gradient vanishes there, is CID.
  const Case cases[] = {{"cisd", kCisd, 2},     {"cid", kCid, 2},      {"s_cisd", kCisd, 1},
                        {"s_cid", kCid, 1},     {"s_cisdt1", kCisd, 1}, {"s_cidd", kCid, 1},
                        {"u_cisd", kLowest, 1}, {"u_cisdt", kLowest, 1}, {"u_cid", kCid, 1},
                        {"u_cidab", kCid, 1},   {"cid_old", kCid, 2},   {"ocid", kCid, 1}};
  for (const Case& c : cases)
    for (int np = 1; np <= c.processes; ++np) {
      SCOPED_TRACE(std::string(c.word) + " np=" + std::to_string(np));
      EXPECT_NEAR(energy_of(input(c.word), np), c.peer, 2e-9);
    }
}

// The determinant CI words give the lowest state of their level space of
// every spin (here a triplet of spin projection 0, below the lowest
// singlet). The string CI of the small-system path started each level from
// the states of the level below and followed the lowest CIS state, another
// triplet, to -195.9729696 at status 0; it now reports the lowest state or,
// where its level iterations do not converge, stops without a result.
// psi4 1.3.2 (run as a black box): detci, RHF, ex_level 2, freeze_core
// true, C1, ms0 false: roots 0 and 1 -195.973314286075.
TEST(CiLowestRoot, DeterminantCiWordsGiveTheLowestStateOfTheLevelSpace) {
  for (int np = 1; np <= 2; ++np) {
    SCOPED_TRACE(np);
    EXPECT_NEAR(energy_of(input("ci(2)"), np), kLowest, 2e-9);
  }
  const ChildResult r = run(input("uci(2)", "$integral direct=-2047 $end\n"));
  if (r.status == 0) {
    EXPECT_NEAR(energy(r.out), kLowest, 1e-8) << r.out;
  } else {
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(" UCI(n) states not converged in 64 iterations"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
}

// The coupled-cluster words on the same molecule: with one virtual orbital
// CCD is CID and CCSD is CISD, and their DIIS iterations stalled on the
// roots' plateau and jumped to the third root at status 0 (U_CCD wandered
// between the roots). psi4 1.3.2 (run as a black box): CCSD, RHF,
// freeze_core true, this geometry, -195.973018570138 (= the CISD root 0
// above); CCD the CID root 0.
TEST(CiLowestRoot, CoupledClusterWordsReachTheLowestRoot) {
  constexpr double kCcsd = -195.973018570138, kCcd = -195.972971322058;
  const struct {
    const char* word;
    double peer;
    int processes;
  } cases[] = {{"ccsd", kCcsd, 2},   {"ccd", kCcd, 2},   {"u_ccsd", kCcsd, 1},
               {"u_ccd", kCcd, 1},   {"s_ccsd", kCcsd, 1}, {"s_ccd", kCcd, 1}};
  for (const auto& c : cases)
    for (int np = 1; np <= c.processes; ++np) {
      SCOPED_TRACE(std::string(c.word) + " np=" + std::to_string(np));
      EXPECT_NEAR(energy_of(input(c.word), np), c.peer, 2e-9);
    }
}

} // namespace
} // namespace ci_lowest_root_e2e
