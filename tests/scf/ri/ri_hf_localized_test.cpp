// RI-HF with the exchange over Boys-localised orbitals on a water-shaped
// three-atom system (model one-electron terms, real fitted integrals): the
// exchange matrix does not depend on a rotation among the occupied
// orbitals, so without screening the converged energy is that of the RI-HF
// solver over the fitted tensor of the same fit set, from either start; the
// solver's work records are gone afterwards and the store is as before.
#include "scf/ri/ri_hf.hpp"

#include "../../integrals/coulomb_fit/fit_gradient_support.hpp"
#include "../local/local_orbital_support.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "random_data.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace talvero::test {
namespace ri_hf_localized_test {
namespace {

using i64 = std::int64_t;

TEST(RiScfSolverLocalized, EqualsTheCanonicalRiHfWithoutScreening) {
  init_runtime(256, 64);
  FitSystem sys({0.0, 0.0, 0.0, 0.0, 1.43, 1.11, 0.0, -1.43, 1.11}, {0, 1, 1}, orbital_elements(),
                fit_elements());
  const int n = sys.nbf(), M = sys.nfit(), No = 5;
  const i64 UM = i64{M} * (M + 1) / 2;
  put_model_problem(n, 60);
  std::vector<double> V(UM), Vinv(UM);
  int2e_aux_coulomb_metric(V.data(), sys.fit, 0, 0.0);
  const ri_metric_factor_rec f = ri_metric_factor(V.data(), M, 0, 0.0);
  ri_metric_inverse_from_factor(Vinv.data(), f);
  put_allocated(rec::VMM, Vinv);
  ri_sparse3_write(rec::IMNN, rec::VMNN, sys.orbital, sys.fit, 0.0);
  ri_fit_tensor t = ri_fit_tensor_build(sys.orbital, sys.fit, f, 1e-16);

  scf_hf_records rec;
  scf_hf_settings set;
  set.threshold = 1e-9;
  set.n = n;
  set.Na = set.Nb = No;
  set.restricted = 1;
  set.maxit = 80;
  put_allocated(rec::Ca, rotated_start(n, No, 0));
  scf_hf_result canonical;
  capture_stdout([&] { canonical = ri_scf_solver(rec, set, t); });
  ASSERT_EQ(canonical.status, SCF_HF_CONVERGED);
  EXPECT_LT(canonical.e_exch, -1e-2);

  const ri_localized_records loc;
  for (const unsigned seed : {0u, 7u}) {
    SCOPED_TRACE(seed);
    put_allocated(rec::Ca, rotated_start(n, No, seed));
    const i64 space = rec_free_space();
    scf_hf_result r;
    const std::string text = capture_stdout([&] { r = ri_scf_solver_localized(rec, set, loc); });
    EXPECT_EQ(r.status, SCF_HF_CONVERGED) << text;
    EXPECT_NEAR(r.e_total, canonical.e_total, 1e-8);
    EXPECT_NEAR(r.e_exch, canonical.e_exch, 1e-8);
    EXPECT_NEAR(r.e_coul, canonical.e_coul, 1e-8);
    EXPECT_EQ(rec_free_space(), space);
    EXPECT_FALSE(rec_exists(loc.loc));
    EXPECT_FALSE(rec_exists(loc.screened));
  }
}

} // namespace
} // namespace ri_hf_localized_test
} // namespace talvero::test
