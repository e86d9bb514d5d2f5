// The check of the records a job needs that the set-up writes only under
// some setting, over every word of the method table, and the notes the
// store prints for a read of such a record that still misses it.
#include "input/job_needs.hpp"

#include "methods/method_table.hpp"
#include "molecule/record_names.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace talvero {
namespace job_needs_test {
namespace {

// Every running word that fits the density, or works over fitted integrals,
// unless fit=0 says otherwise stops with fit=0 before its method runs,
// naming the fit basis and what runs without one; the tasks that do not run
// the method, and a fit basis, let it through.
TEST(JobNeeds, EveryWordThatFitsStopsWithFitZero) {
  int words = 0;
  for (const method_entry& e : method_table()) {
    const bool fitted_route =
        e.route == method_route::density_functional || e.route == method_route::fitted;
    if (!fitted_route || e.match != method_match::word || e.status != method_status::runs ||
        (e.needs & method_need::fit_set) == 0 || (e.needs & method_need::always_fitted) != 0)
      continue;
    ++words;
    const std::string word(e.word);
    SCOPED_TRACE(word);
    const test::ChildResult stop = test::run_in_child([&] {
      test::init_runtime(16, 16);
      inp_check_job_needs({.task = "ENERGY", .theory = word.c_str(), .fit = 0, .four = 0});
    });
    EXPECT_EQ(stop.status, 1) << stop.out;
    EXPECT_NE(stop.out.find("theory " + word + " "), std::string::npos) << stop.out;
    EXPECT_NE(stop.out.find("fit basis (basis2), and `$control fit=0` asks for none"),
              std::string::npos)
        << stop.out;
    if (e.route == method_route::density_functional) {
      EXPECT_NE(stop.out.find("theory=dft_n4 needs none"), std::string::npos) << stop.out;
    }
    for (const char* task : {"GUESS", "FRAGMENT_GUESS", "TEST_V"}) {
      const test::ChildResult r = test::run_in_child([&] {
        test::init_runtime(16, 16);
        inp_check_job_needs({.task = task, .theory = word.c_str(), .fit = 0, .four = 0});
      });
      EXPECT_EQ(r.status, 0) << task << r.out;
    }
    const test::ChildResult fitted = test::run_in_child([&] {
      test::init_runtime(16, 16);
      inp_check_job_needs({.task = "ENERGY", .theory = word.c_str(), .fit = 'V', .four = 0});
    });
    EXPECT_EQ(fitted.status, 0) << fitted.out;
  }
  // DFT, TDDFT, OSDFT, DFCIS, LEDFT, LE1DFT and the local-exchange words.
  EXPECT_GE(words, 10);
}

// The shieldings of every Hamiltonian but four=0 stop before the SCF, for
// every theory with orbitals; the other tasks and HF, RIHF and DFT with
// four=0 go on.
TEST(JobNeeds, ShieldingsOfOtherHamiltoniansStop) {
  for (const char* theory : {"HF", "RIHF", "DFT", "MP2"}) {
    for (int four : {1, 2}) {
      const test::ChildResult r = test::run_in_child([&] {
        test::init_runtime(16, 16);
        inp_check_job_needs({.task = "NMR", .theory = theory, .fit = 'V', .four = four});
      });
      EXPECT_EQ(r.status, 1) << theory << four;
      EXPECT_EQ(r.out,
                "\n not available in this version: NMR shieldings of an open-shell or relativistic"
                " reference: the shieldings are those of closed-shell Hartree-Fock and DFT with"
                " four=0\n")
          << theory << four;
    }
    const bool shieldings = std::string_view(theory) != "MP2";
    for (const auto& [task, four] : {std::pair{"NMR", 0}, std::pair{"ENERGY", 1}}) {
      if (!shieldings && four == 0) continue;
      const test::ChildResult r = test::run_in_child([&] {
        test::init_runtime(16, 16);
        inp_check_job_needs({.task = task, .theory = theory, .fit = 'V', .four = four});
      });
      EXPECT_EQ(r.status, 0) << theory << task << r.out;
    }
  }
}

// Task NMR runs the words whose SCF gives the shieldings (HF, RIHF, DFT)
// and stops every other one before its SCF, naming the word that gives
// them on its route; the in-core small-system path stops too.
TEST(JobNeeds, ShieldingsOfEveryOtherTheoryStop) {
  int refused = 0;
  for (const method_entry& e : method_table()) {
    if (e.match != method_match::word || e.route == method_route::model || e.magnetic_model)
      continue;
    const std::string word(e.word);
    SCOPED_TRACE(word);
    const test::ChildResult r = test::run_in_child([&] {
      test::init_runtime(16, 16);
      inp_check_job_needs({.task = "NMR", .theory = word.c_str(), .fit = 'V', .four = 0});
    });
    if (e.shieldings) {
      EXPECT_EQ(r.status, 0) << r.out;
      continue;
    }
    ++refused;
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find("\n not available in this version: NMR shieldings of "), 0u) << r.out;
    const bool dft = e.route == method_route::density_functional;
    const bool fitted = e.route == method_route::fitted;
    EXPECT_NE(r.out.find(dft ? "; use theory=dft\n" : fitted ? "; use theory=rihf\n"
                                                          : "; use theory=hf\n"),
              std::string::npos)
        << r.out;
  }
  EXPECT_GT(refused, 20);
  for (const char* theory : {"HF", "RIHF"}) {
    const test::ChildResult r = test::run_in_child([&] {
      test::init_runtime(16, 16);
      inp_check_job_needs({.task = "NMR", .theory = theory, .fit = 0, .four = 0, .direct = -2047});
    });
    EXPECT_EQ(r.status, 1) << theory;
    EXPECT_NE(r.out.find("NMR shieldings of the in-core small-system path ($integral"
                         " direct=-2047)"),
              std::string::npos)
        << r.out;
  }
}

// With the set-up's notes, a read that still misses a record says what the
// record holds and which setting gives it.
TEST(JobNeeds, StoreReadsOfMissingRecordsNameTheirMeaning) {
  struct Case {
    const char* name;
    const char* line;
  } cases[] = {
      {rec::Basis2.text, "\n0: read 'Basis2': no fit basis (basis2) was read: `$control fit=v`"
                         " reads one"},
      {rec::atomic_d.text, "\n0: read 'atomic_d': no fit-basis densities of the free atoms: the"
                           " starting guess forms them when a fit basis is read with"
                           " `$control fit=v`"},
      {rec::scf_data.text, "\n0: read 'scf_data': no SCF settings: the theories with orbitals"},
  };
  for (const Case& c : cases) {
    const test::ChildResult r = test::run_in_child([&] {
      test::init_runtime(16, 16);
      rec_set_missing_note(inp_record_note);
      double v = 0.0;
      rec_read(c.name, 0, &v, sizeof v);
    });
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out.rfind(c.line, 0), 0u) << r.out;
  }
  EXPECT_EQ(inp_record_note("nope"), nullptr);
}

} // namespace
} // namespace job_needs_test
} // namespace talvero
