// The DFT/SCF job driver's decision tree: which variant a theory word,
// Hamiltonian code, mode and fractional-occupation switch select, the
// silent refusals, and the paths that compute nothing. The standard SCF
// itself is exercised end to end (tests/e2e/dft_energy_test.cpp).
#include "jobs/dft_job.hpp"

#include "dft/functionals/functional_names.hpp"
#include "dft/record_names.hpp"
#include "report/record_names.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "scf/ks/fractional_scf.hpp"
#include "scf/scf_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace talvero {
namespace dft_job_test {
namespace {

struct Setting {
  int four = 0;
  int ttype = 0;
  int restrict_ = 1;
  int na = 5, nb = 5;
  int nwave = 0;
  const char* functional = "PBE";
  double field_z = 0.0;
};

// The job records the driver reads, as the input step leaves them.
void write_job_records(const Setting& c) {
  scf_data_rec s{};
  s.natom = 3;
  s.na = c.na;
  s.nb = c.nb;
  s.nbasis = 24;
  s.nfit = 116;
  s.four = c.four;
  s.restrict_ = c.restrict_;
  s.ttype = c.ttype;
  s.invert = 2;
  s.iterations[0] = 32;
  rec_write(rec::scf_data, 0, &s, sizeof s);
  functional_rec f;
  xc_functional_record_init(&f);
  xc_functional_parse(&f, c.functional);
  rec_write(rec::functional, 0, &f, sizeof f);
  const int state[3] = {1, 1, 0};
  rec_write(rec::state, 0, state, sizeof state);
  const int zero = 0;
  for (const char* name : {rec::polariz, rec::magnetic, rec::grid_adapt, rec::direct, rec::v_alg})
    rec_write(name, 0, &zero, 4);
  rec_write(rec::nwave, 0, &c.nwave, 4);
  const double wave[2] = {0.05, 0.1};
  rec_write(rec::wave, 0, wave, sizeof wave);
  const double field[3] = {0.0, 0.0, c.field_z};
  rec_write(rec::field, 0, field, sizeof field);
  char save[128] = {};
  rec_write(rec::scfsave, 0, save, sizeof save);
  const double gmax = 1.0;
  rec_write(rec::scf_Gmax, 0, &gmax, 8);
}

struct Case {
  const char* theory;
  int mode;
  Setting setting;
  int status;            // expected exit status
  const char* message;   // expected text, "" for a silent stop or return
};

TEST(DftJob, DecisionTreeRefusalsAndUnbuiltVariants) {
  const Case cases[] = {
      // Fractional occupation comes first, whatever the word (it has no
      // derivatives; without the BF-basis service, which the job layer
      // always installs, its analysis variant stops without a message).
      {"RIDFT", 0, {.ttype = -4}, 1, ""},
      {"DFT", 1, {.ttype = 1}, 1, ""},
      // Neither the fractional-occupation nor the open-shell singlet SCF
      // takes an external field: one set stops before their SCF.
      {"RIDFT", 0, {.ttype = 1, .field_z = 0.01}, 1,
       "an external electric field in the fractional-occupation SCF"},
      {"OSDFT", 0, {.field_z = 0.01}, 1, "an external electric field in the open-shell singlet SCF"},
      {"DFT", 0, {.four = 3, .field_z = 0.01}, 1,
       "an external electric field with the Dirac-Coulomb Hamiltonians"},
      // Dirac-Coulomb variants of "DFT" (four = 2, 3 and 4 run their SCF, see
      // the end-to-end tests); none has second derivatives; larger codes
      // compute nothing.
      {"DFT", 2, {.four = 2}, 1, ""},
      {"DFT", 2, {.four = 3}, 1, ""},
      {"DFT", 1, {.four = 4}, 1, ""},
      {"DFT", 0, {.four = 5}, 0, ""},
      // With a negative mode they still hand the orbitals the store holds
      // over to the MBF analysis (which here reads the molecule this
      // fixture lacks: status 1, no "not available" line).
      {"DFT", -1, {.four = 5}, 1, ""},
      // The four-centre quasi-Newton SCF has no four-component form; its
      // scalar-relativistic form has no derivatives and no C6 term.
      {"DFT_N4", 0, {.four = 2}, 1, "DFT_N4 with the Dirac-Coulomb Hamiltonians (four >= 2)"},
      {"DFT_N4", 1, {.four = 1}, 1, "analytic derivatives of DFT_N4 with the scalar-relativistic Hamiltonian"},
      {"DFT_N4", 2, {.four = 1, .functional = "HF"}, 1, "analytic derivatives of DFT_N4 with the scalar-relativistic Hamiltonian (four=1)"},
      {"DFT_N4", 0, {.four = 1, .functional = "RPW86PBEVV"}, 1,
       "nonlocal correlation with the scalar-relativistic Hamiltonian (four=1): the nonlocal term"},
      {"DFT_N4", 0, {.four = 1, .functional = "LRPBE(3)"}, 1,
       "range-separated exchange over scalar-relativistic four-centre integrals"},
      // TDDFT refuses a restricted open shell silently.
      {"TDDFT", 0, {.na = 5, .nb = 4}, 1, ""},
      // ... and states in the singles space (none here), before the SCF.
      {"TDDFT", 0, {.restrict_ = 0, .na = 5, .nb = 4}, 1, ""},
      {"OSDFT", 2, {}, 1, ""},
      {"OSDFT", 0, {.na = 5, .nb = 4}, 1, ""},
      {"RIDFT", 2, {}, 1, "analytic second derivatives of RI-DFT: derivative=numeric"},
      // CIS-DFT needs a closed shell and the non-relativistic Hamiltonian.
      {"DFCIS", 0, {.restrict_ = 0}, 1, ""},
      {"DFCIS", 0, {.na = 5, .nb = 4}, 1, ""},
      {"DFCIS", 0, {.four = 1}, 1, ""},
      // ... the plain fit metric and a number of states (none here).
      {"DFCIS", 0, {}, 1, ""},
      // The expanded functionals run only in the RI-DFT grid step; elsewhere
      // they would silently be the exact functional.
      {"DFT", 0, {.functional = "PBE_2"}, 1, "outside RI-DFT: theory=ridft evaluates them"},
      {"DFT", 0, {.ttype = 1, .functional = "S_1"}, 1, "outside RI-DFT: theory=ridft evaluates them"},
      // The local-fit SCF has no exact exchange and no second derivatives.
      {"LEDFT", 0, {.functional = "PBE1"}, 1, ""},
      {"LE1DFT", 2, {}, 1, "analytic second derivatives of local-fit DFT: derivative=numeric"},
      // A word of no variant computes nothing.
      {"MP2", 0, {.nwave = 2}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.theory) + " four " + std::to_string(c.setting.four) + " mode " +
                 std::to_string(c.mode) + " ttype " + std::to_string(c.setting.ttype));
    const test::ChildResult r = test::run_in_child([&] {
      test::init_runtime(8, 8);
      scf_set_start_orbitals(nullptr);
      write_job_records(c.setting);
      scf_dft_job(c.theory, "", c.setting.four, c.mode);
      // Returned: nothing may have been stored as a result.
      for (const char* name : {rec::Energy, rec::ESCF, rec::Dipole, rec::Gradient, rec::E6})
        if (rec_exists(name)) std::exit(3);
    });
    EXPECT_EQ(r.status, c.status) << r.out;
    if (*c.message != '\0') {
      EXPECT_NE(r.out.find(std::string("not available in this version: ")), std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out.find("not available"), std::string::npos) << r.out;
    }
  }
}

// The fractional-occupation loop has no nonlocal C6 term; a functional with
// one is refused rather than silently evaluated without it.
TEST(DftJob, FractionalOccupationRefusesNonlocalCorrelation) {
  const test::ChildResult r = test::run_in_child([] {
    test::init_runtime(8, 8);
    write_job_records({.ttype = 1, .functional = "RPW86PBEVV"});
    scf_dft_job("RIDFT", "", 0, 0);
    std::exit(3);
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("has no nonlocal C6 correlation"), std::string::npos) << r.out;
}

} // namespace
}  // namespace dft_job_test
} // namespace talvero
