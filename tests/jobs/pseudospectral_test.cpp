// Pseudospectral theory words: the driver's first stage, and the two empty
// hooks of the evaluation chain.
#include "jobs/pseudospectral.hpp"

#include "input/scf_settings.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talvero {
namespace pseudospectral_test {
namespace {

// The settings and field are read, then the integrals are the first stage.
TEST(PseudospectralTheory, StartsWithTheOneElectronIntegrals) {
  const test::ChildResult r = test::run_in_child([] {
    test::init_runtime(16, 16);
    scf_data_rec s{};
    s.na = s.nb = 5;
    s.nbasis = 24;
    rec_write(rec::scf_data, 0, &s, sizeof s);
    const double field[3] = {0.0, 0.0, 0.001};
    rec_write(rec::field, 0, field, sizeof field);
    job_ps_theory("PS_HF", "", 0, 0);
  });
  // The one-electron stage comes first; without a molecule it stops there.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n S,T,V Integrals:\n\n0: read 'Molecule'\n");
}

TEST(PseudospectralTheory, WithoutSettingsTheReadStops) {
  const test::ChildResult r = test::run_in_child([] {
    test::init_runtime(16, 16);
    job_ps_theory("PS_HF", "", 0, 0);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n0: read 'scf_data'\n");
}

// Derivatives are not computed: a gradient evaluation stops before any work.
TEST(PseudospectralTheory, DerivativeModeStops) {
  const test::ChildResult r = test::run_in_child([] {
    test::init_runtime(16, 16);
    job_ps_theory("PS_HF", "", 0, 1);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("not available in this version: derivatives of the pseudospectral SCF"),
            std::string::npos) << r.out;
}

// Neither hook prints, writes or reads anything.
TEST(EvaluationHooks, DoNothing) {
  test::init_runtime(16, 16);
  const double e = -76.25;
  rec_write(rec::Energy, 0, &e, sizeof e);
  const std::string out = test::capture_stdout([] {
    job_empty_evaluation_hook(rec::Ca, rec::Cb, rec::Energy, rec::Dipole, "MP2", 1, 5, 5);
    job_vxc_hook();
  });
  EXPECT_EQ(out, "");
  double after = 0.0;
  rec_read(rec::Energy, 0, &after, sizeof after);
  EXPECT_EQ(after, e);
  EXPECT_EQ(rec_exists(rec::Dipole), 0);
  EXPECT_EQ(rec_exists(rec::Ca), 0);
}

} // namespace
}  // namespace pseudospectral_test
} // namespace talvero
