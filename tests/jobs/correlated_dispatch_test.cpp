// Routing of the conventional dispatcher: theory-word rewriting, reference
// kinds, the correlated step chosen by the word and the reference, and the
// gradient request. Words whose steps are available go on to the integrals
// (here they stop there, as no molecule is stored); the others stop first,
// naming the missing driver or saying that no method serves the reference,
// or stop without a message where the run must.
#include "jobs/correlated_dispatch.hpp"

#include "input/scf_settings.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"
#include "properties/record_names.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace talvero {
namespace correlated_dispatch_test {
namespace {

void write_int(const char* name, int v) { rec_write(name, 0, &v, 4); }

class CorrelatedDispatchTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

TEST_F(CorrelatedDispatchTest, WordsReferencesAndModesChooseTheSteps) {
  // stop: the end of the stop line; "" means the run went on to the
  // integrals; null means a stop without a message.
  struct Case {
    const char* word;
    int na, nb, restricted, direct, first, second, mode, esp_n;
    const char* stop;
  } cases[] = {
      {"CIS", 5, 5, 1, 0, 0, 0, 0, 0, ""},  // runs as HF
      {"CIS", 5, 5, 1, 0, 1, 1, 0, 0, ""},
      {"CIS", 5, 4, 0, 0, 1, 1, 0, 0, ""},
      {"CIS", 5, 4, 1, 0, 1, 1, 0, 0, "theory CIS: CI singles takes closed-shell or unrestricted orbitals, not restricted open-shell ones; set restrict=0 in $scf for the unrestricted states"},
      {"CIS", 5, 5, 1, 1, 1, 1, 0, 0, nullptr},  // needs the stored integrals
      {"CIS", 5, 5, 1, 0, 26, 26, 0, 0, nullptr}, // beyond the 25 singles
      {"CIS", 5, 5, 1, 0, 1, 1, 1, 0, ""},  // gradient of the state
      {"CISM", 5, 3, 0, 0, 0, 0, 0, 0, ""},
      {"CISM", 5, 3, 0, 0, 0, 0, 1, 0, "analytic derivatives of the spin-flip CI singles for CISM: CISM gives energies (task=energy); theory=cis has gradients of the CI singles states"},
      {"CIS01", 5, 5, 1, 0, 2, 2, 0, 0, ""},  // runs as CIS0 of the ground state
      {"CCSDSD", 5, 5, 1, 0, 0, 0, 0, 0, ""},  // runs as CCSD
      {"CCSDSD", 5, 5, 1, 0, 1, 1, 0, 0, ""},  // an excited state of CCSD
      {"CCSDSD", 5, 5, 1, 0, 1, 1, 1, 0, ""},  // the gradient of the state
      {"CCSD", 5, 5, 1, 1, 0, 0, 0, 0, nullptr},  // needs the stored integrals
      {"MP3", 5, 5, 1, 0, 0, 0, 1, 0, ""},  // the gradient of the relaxed density
      // Second derivatives: the differences of the analytic gradients.
      {"MP3", 5, 5, 1, 0, 0, 0, 2, 0, "MP3: this version has no analytic second derivatives of it; use derivative=numeric (differences of its analytic gradients)"},
      {"CCD4ST", 5, 4, 0, 0, 0, 0, 0, 0, ""},
      {"CCSD4T", 5, 4, 0, 0, 0, 0, 1, 0, ""},  // the gradient with the triples' derivatives
      // The spin-blocked family: energies of unrestricted references.
      {"CCD", 5, 4, 0, 0, 0, 0, 0, 0, ""},
      {"MP3", 5, 4, 0, 0, 0, 0, 0, 0, ""},
      {"CCD", 5, 4, 0, 1, 0, 0, 0, 0, nullptr},  // needs the stored integrals
      {"CID", 5, 4, 0, 0, 0, 0, 1, 0, ""},  // the gradient over the stored ladder
      {"CCSD", 5, 4, 0, 0, 0, 0, 1, 0, ""},  // the gradient through the E1(CCSD) response
      {"MP3", 5, 4, 0, 0, 0, 0, 1, 0, ""},  // the gradient of the relaxed densities
      {"CISD", 5, 4, 0, 0, 0, 0, 1, 0, ""},
      {"CCD4S", 5, 4, 0, 0, 0, 0, 1, 0, ""},
      {"CCD4ST", 5, 4, 0, 0, 0, 0, 1, 0, ""},  // the gradient with the triples' derivatives
      {"MP3", 5, 4, 0, 0, 0, 0, 2, 0, "analytic second derivatives of an unrestricted reference for MP3: derivative=numeric takes differences of its analytic gradients"},
      {"MP4D", 5, 4, 0, 0, 0, 0, 0, 0, "an unrestricted reference for MP4D: the spin-blocked family stops at MP3; theory=u_mp4 (restrict=0, one process) gives the unrestricted MP4(SDTQ) term by term, and MP3, CCSD and CCSD4T run for unrestricted references"},
      {"CCD", 5, 4, 1, 0, 0, 0, 0, 0, "CCD: an open-shell molecule needs unrestricted orbitals for this method (restricted open-shell orbitals are no reference of the spin-blocked family); set restrict=0 in $scf"},
      {"CC2", 5, 4, 0, 0, 0, 0, 0, 0, "an unrestricted reference for CC2: theory=s_cc2 (one process) computes CC2 of any SCF reference"},
      {"CISDI", 5, 4, 0, 0, 0, 0, 0, 0, "an open-shell reference for CISDI: theory=u_cisdi (one process) computes the ionised states of the unrestricted reference"},
      {"LMP2", 5, 5, 1, 0, 0, 0, 0, 0, "LMP2: the MP2 of integral-direct pair blocks needs $integral direct=1; theory=mp2 runs over the stored integrals"},
      {"LMP2", 5, 5, 1, 1, 0, 0, 0, 0, ""},
      {"LMP2", 5, 4, 1, 1, 0, 0, 0, 0, nullptr},
      {"MP2", 5, 4, 0, 1, 0, 0, 0, 0, nullptr},
      {"MP2", 5, 4, 1, 1, 0, 0, 0, 0, nullptr},
      {"MP2", 5, 5, 1, 1, 0, 0, 0, 0, ""},
      {"MP2", 5, 5, 1, 1, 0, 0, 1, 0, nullptr},
      {"MP2", 5, 5, 1, 1, 0, 0, 2, 0, nullptr},
      {"MP2", 5, 5, 1, 0, 0, 0, 0, 0, ""},
      {"MP2", 5, 4, 0, 0, 0, 0, 0, 0, ""},
      {"MP2", 5, 4, 1, 0, 0, 0, 0, 0, ""},
      {"MP2", 5, 5, 1, 0, 0, 0, 1, 0, ""},
      {"MP2", 5, 4, 0, 0, 0, 0, 1, 0, ""},
      {"MP2", 5, 4, 1, 0, 0, 0, 1, 0, ""},
      {"MP2", 5, 5, 1, 0, 0, 0, 2, 0, nullptr},
      {"CI(4)", 5, 5, 1, 0, 0, 0, 0, 0, ""},
      {"CI(4)", 5, 4, 1, 0, 0, 0, 0, 0, ""},
      // The gradient of the full CI (level 10 in 10 orbitals); a truncated
      // space lacks the orbital response.
      {"CI(4)", 5, 5, 1, 0, 0, 0, 1, 0, ""},  // truncated: relaxed by the orbital response
      {"CI(4)", 5, 4, 1, 0, 0, 0, 1, 0, ""},
      {"CI(10)", 5, 5, 1, 0, 0, 0, 1, 0, ""},
      {"CI(4)", 5, 5, 1, 0, 0, 0, 2, 0, "analytic second derivatives for CI(4): derivative=numeric takes differences of its analytic gradients"},
      {"CI(4)", 5, 4, 0, 0, 0, 0, 0, 0, "CI(4): the determinant CI takes restricted orbitals, not the unrestricted ones of this open shell; give restrict=1 in $scf"},
      {"R_CCSD", 5, 5, 1, 0, 0, 0, 1, 0, "analytic derivatives of the in-core family for R_CCSD"
       ": the family computes energies (task=energy); optimisations, paths and Hessians by differences need gradients, which the words of the task table of docs/methods.md have (theory=mp2, ccsd, ...)"},
      // The closed-shell CI doubles have their gradient; CCD_OLD and the
      // open shells none.
      {"CID_OLD", 5, 5, 1, 0, 0, 0, 1, 0, ""},
      {"CID_OLD", 5, 4, 0, 0, 0, 0, 1, 0, "analytic derivatives of an open-shell reference for CID_OLD: CID_OLD of open shells gives energies (task=energy); theory=cid (restrict=0) has gradients of unrestricted references"},
      {"CID_OLD", 5, 5, 1, 0, 0, 0, 2, 0, "CID_OLD: this version has no analytic second derivatives of it; use derivative=numeric"},
      {"CCD_OLD", 5, 5, 1, 0, 0, 0, 1, 0, "CCD_OLD: this version has no analytic gradient of it; task=energy gives its energy, and the task table of docs/methods.md names the words with gradients"},
      {"CISPT2", 5, 5, 1, 1, 0, 0, 0, 0, "CISPT2 reads the stored two-electron integrals; use direct=0"},
      // The unrestricted spin-orbital family: energies over the stored
      // integrals.
      {"U_CIS2DT", 5, 4, 0, 0, 0, 0, 0, 0, ""},
      {"U_CCSDSDI", 5, 4, 0, 0, 0, 0, 0, 0, ""},
      {"U_CISD", 5, 4, 0, 0, 0, 0, 0, 0, ""},
      {"U_MP2_DIAG", 5, 4, 0, 0, 0, 0, 0, 0, ""},
      {"U_CISM", 5, 4, 0, 0, 0, 0, 1, 0, "analytic derivatives of the unrestricted spin-orbital family for U_CISM"
       ": the family computes energies (task=energy); optimisations, paths and Hessians by differences need gradients, which the words of the task table of docs/methods.md have (theory=mp2, ccsd, ...)"},
      {"U_MP2_DIAG", 5, 4, 0, 1, 0, 0, 0, 0, nullptr},  // needs the stored integrals
      {"U_MP2_DIAG", 5, 4, 1, 0, 0, 0, 0, 0, nullptr},  // restricted open shell
      {"U_CISM", 5, 4, 1, 0, 0, 0, 0, 0, ""},
      {"U_NOSUCH", 5, 4, 0, 0, 0, 0, 0, 0, nullptr},  // the family has no such method
      {"GSCI", 5, 5, 1, 0, 0, 0, 0, 0, "GSCI: the active space (0 closed orbitals, 0 active orbitals with 0 alpha and 0 beta electrons) does not fit 10 orbitals with 5 alpha and 5 beta electrons"},
      {"GSCI", 5, 5, 1, 0, 0, 0, 1, 0, nullptr},
      // Without the records of the `mcscf` group there is no active space.
      {"CASSCF", 5, 5, 1, 0, 0, 0, 0, 0, "CASSCF: the active space (0 closed orbitals, 0 active orbitals with 0 alpha and 0 beta electrons) does not fit 10 orbitals with 5 alpha and 5 beta electrons"},
      {"CASSCF", 5, 5, 1, 1, 0, 0, 0, 0, nullptr},
      {"HF2", 5, 4, 0, 0, 0, 0, 0, 0, nullptr},
      {"TCSCF", 5, 5, 1, 0, 0, 0, 0, 0, ""},
      {"TCSCF", 5, 5, 1, 0, 0, 0, 1, 0, "analytic derivatives of the two-configuration SCF for TCSCF: TCSCF gives energies (task=energy); theory=casscf with two active orbitals in $mcscf has gradients"},
      {"TCSCF", 5, 4, 1, 0, 0, 0, 0, 0, nullptr},
      {"FOO", 5, 5, 1, 0, 0, 0, 0, 0, "FOO: no method of this version computes it for a closed-shell reference; the theory table of docs/methods.md lists what each word takes"},
      {"FOO", 5, 5, 1, 0, 0, 0, 1, 0, nullptr},
      {"HF", 5, 5, 1, 0, 0, 0, 1, 0, ""},  // the gradient follows the reference
      {"HF", 5, 4, 0, 0, 0, 0, 1, 0, ""},
      {"HF", 5, 5, 1, 1, 0, 0, 1, 0, ""},
      // The local correlation potential of the Hartree-Fock density runs
      // over the stored integrals; other methods leave no density for it.
      {"HF", 5, 5, 1, 0, 0, 0, -4, 0, ""},
      {"HF", 5, 4, 0, 0, 0, 0, -5, 0, ""},
      {"HF", 5, 5, 1, 1, 0, 0, -5, 0, nullptr},
      {"MP2", 5, 5, 1, 0, 0, 0, -4, 0, ""},
      {"CI(4)", 5, 5, 1, 0, 0, 0, -5, 0, ""},
      {"CI(4)", 5, 4, 1, 0, 0, 0, -5, 0, "the spin densities of the open-shell determinant CI for CI(4)"
       ": the local potentials (VC, VXC) take relaxed spin densities, which this method forms for closed shells only; theory=hf2 and theory=casscf give them for open shells"},
      {"CIS", 5, 5, 1, 0, 1, 1, -5, 0, ""},  // the state's relaxed density
      {"CISM", 5, 3, 0, 0, 0, 0, -5, 0, "the one-particle density of the method for the local correlation potentials for CISM"
       ": the method forms no relaxed density; theory=hf, mp2, ci(n), casscf and the coupled-cluster words with gradients serve VC and VXC"},
      {"CCD_OLD", 5, 5, 1, 0, 0, 0, -4, 0, "the one-particle density of the method for the local correlation potentials for CCD_OLD"
       ": the method forms no relaxed density; theory=hf, mp2, ci(n), casscf and the coupled-cluster words with gradients serve VC and VXC"},
      {"CID_OLD", 5, 5, 1, 0, 0, 0, -4, 0, ""},  // the relaxed CI-doubles density
      {"CCSD", 5, 5, 1, 0, 0, 0, -5, 0, ""},  // the family's relaxed density
      {"CCSD", 5, 4, 0, 0, 0, 0, -5, 0, ""},  // the spin-blocked relaxed densities
      {"LCCD", 5, 5, 1, 0, 0, 0, -5, 0, "the one-particle density of the method for the local correlation potentials for LCCD"
       ": the method forms no relaxed density; theory=hf, mp2, ci(n), casscf and the coupled-cluster words with gradients serve VC and VXC"},
      {"CC2", 5, 5, 1, 0, 0, 0, -5, 0, "the one-particle density of the method for the local correlation potentials for CC2"
       ": the method forms no relaxed density; theory=hf, mp2, ci(n), casscf and the coupled-cluster words with gradients serve VC and VXC"},
      // The potential map's points and charges do not stop the reference.
      {"HF", 5, 5, 1, 0, 0, 0, 0, -20, ""},
      {"HF", 5, 5, 1, 0, 0, 0, 0, 20, ""},
      {"HF", 5, 4, 0, 0, 0, 0, 2, 0, ""},
      // Derivatives a method does not have stop before the integrals.
      {"CIS", 5, 5, 1, 0, 1, 1, 2, 0, "CIS: this version has no analytic second derivatives of it; use derivative=numeric"},
      {"MP2DF", 5, 5, 1, 0, 0, 0, 1, 0, "MP2DF: this version has no analytic gradient of it; task=energy gives its energy, and the task table of docs/methods.md names the words with gradients"},
      {"MP2DF_PARAM", 5, 4, 0, 0, 0, 0, 2, 0, "MP2DF_PARAM: this version has no analytic second derivatives of it; use derivative=numeric"},
  };
  for (const Case& c : cases) {
    scf_data_rec s{};
    s.natom = 2;
    s.na = c.na;
    s.nb = c.nb;
    s.nbasis = 10;
    s.restrict_ = c.restricted;
    s.convergence[0] = 1e-6;
    s.iterations[0] = 64;
    rec_write(rec::scf_data, 0, &s, sizeof s);
    const int state[3] = {c.first, c.second, 1};
    rec_write(rec::state, 0, state, sizeof state);
    write_int(rec::direct, c.direct);
    write_int(rec::esp_n, c.esp_n);
    const test::ChildResult r =
        test::run_in_child([&] { job_dispatch_conventional(c.word, order_from_code(c.mode)); });
    SCOPED_TRACE(std::string(c.word) + " mode " + std::to_string(c.mode));
    EXPECT_EQ(r.status, 1) << r.out;
    if (c.stop == nullptr) {
      EXPECT_EQ(r.out.find("not available"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("Integrals"), std::string::npos) << r.out;
    } else if (*c.stop == '\0') {
      EXPECT_NE(r.out.find("\n S,T,V Integrals:\n"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("read 'Molecule'"), std::string::npos) << r.out;
    } else {
      // A word without a route for its reference stops before the integrals
      // instead of reporting the Hartree-Fock energy under its name.
      const bool no_route = std::string(c.stop).find("no method of this version") != std::string::npos ||
                            std::string(c.stop).find("does not fit") != std::string::npos ||
                            std::string(c.stop).find("no analytic") != std::string::npos ||
                            std::string(c.stop).find("set restrict=0") != std::string::npos ||
                            std::string(c.stop).find("use direct=0") != std::string::npos ||
                            std::string(c.stop).find("give restrict=1") != std::string::npos ||
                            std::string(c.stop).find("needs $integral direct=1") != std::string::npos;
      if (!no_route) {
        EXPECT_NE(r.out.find(" not available in this version: "), std::string::npos) << r.out;
      }
      EXPECT_NE(r.out.find(std::string(c.stop) + "\n"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("Integrals"), std::string::npos) << r.out;
    }
  }
}

// Charges on the points of the potential map act on the energy only: a
// gradient with charges placed stops, one with all charges zero goes on.
TEST_F(CorrelatedDispatchTest, GradientStopsWithPointChargesPlaced) {
  for (double q : {0.1, 0.0}) {
    scf_data_rec s{};
    s.natom = 2;
    s.na = s.nb = 5;
    s.nbasis = 10;
    s.restrict_ = 1;
    s.convergence[0] = 1e-6;
    s.iterations[0] = 64;
    rec_write(rec::scf_data, 0, &s, sizeof s);
    write_int(rec::direct, 0);
    write_int(rec::esp_n, 2);
    const double charges[2] = {0.0, q};
    rec_write(rec::esp_q, 0, charges, sizeof charges);
    const test::ChildResult r = test::run_in_child(
        [] { job_dispatch_conventional("HF", derivative_order::gradient); });
    EXPECT_EQ(r.status, 1) << r.out;
    if (q != 0.0) {
      EXPECT_NE(r.out.find(" not available in this version: derivatives with the point charges of"
                           " task POTENTIAL for HF: the derivatives hold no forces on the charges;"
                           " the task takes energies (task=potential)\n"),
                std::string::npos)
          << r.out;
    } else {
      EXPECT_NE(r.out.find("read 'Molecule'"), std::string::npos) << r.out;
    }
  }
}

} // namespace
}  // namespace correlated_dispatch_test
} // namespace talvero
