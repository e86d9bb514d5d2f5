// The finite-difference check of the QM energy derivatives: for the
// one-electron model, the self-consistent models 1 to 3 and the
// core-orbital model -1 on a three-atom molecule (synthetic sets with the
// exchange, pair coupling and the "uo" three-centre terms switched on), the
// analytic gradient, dipole, Hessian, dipole derivatives and
// polarizability agree with central differences of the energy and of the
// analytic gradient over the 3N coordinates and the three field
// components; models without an analytic Hessian (-1, the plain core of
// model 0) have their gradient compared alone, model 4 is refused.
#include "models/qm_model/qm_energy_check.hpp"
#include "models/qm_model/qm_energy.hpp"

#include "qm_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvero {
namespace qm_energy_check_test {

// Short bonds: at longer ones the synthetic sets respond so anharmonically
// to the field that the check's fixed step of 1e-4 shows truncation errors
// of the field differences above 1e-6 (they fall as the step squared).
const std::vector<double> POS = {0.0, 0.0, 0.0, 1.25, 0.95, 0.05, -1.20, 0.98, -0.1};

// The diagonal-block product terms over a third set ("uo", weights "cu")
// on the H/O set. Synthetic values, no physical set.
std::string with_field_products(std::string text, const std::string& model_line) {
  text = test::qm_section_with(model_line, model_line.substr(0, model_line.size() - 1) + "uo", text);
  text = test::qm_section_with("n 1 0 -1 1", "n 1 0 -1 0 1", text);
  text = test::qm_section_with("n 8 1 -1 2 4", "n 8 1 -1 1 2 4", text);
  return test::qm_section_with("$end", R"(cu 1 0 0.6
cu 8 0 0.4
cu 8 1 0.3
)" + test::qm_uo_records("8") + "$end",
                               text);
}

TEST(QmEnergyCheck, AnalyticDerivativesMatchDifferences) {
  test::init_runtime();
  const test::QmHoModels models = test::qm_ho_models();
  const std::string& exchange = models.exchange;
  const std::string& p2 = models.model2;
  const std::string& p3 = models.model3;
  const std::string& core = models.core;
  struct Case {
    const char* name;
    std::string section;
    std::vector<int> z;
    int charge, mult, closed;
    bool hessian;
  };
  const Case cases[] = {
      {"model 0 with uo", test::qm_section_three_centre("0"), {6, 1, 1}, 0, 1, 1, true},
      {"model 0 unrestricted doublet", test::QM_HC_SECTION, {6, 1, 1}, 1, 2, 0, true},
      {"model 0 restricted doublet", test::QM_HC_SECTION, {6, 1, 1}, 1, 2, 1, true},
      {"model 1 closed shell", exchange, {8, 1, 1}, 0, 1, 1, true},
      {"model 1 with uo, restricted doublet", with_field_products(exchange, "m 1 K 0 0 0"), {8, 1, 1}, 1, 2, 1,
       true},
      {"model 2 closed shell", p2, {8, 1, 1}, 0, 1, 1, true},
      {"model 3 unrestricted doublet", p3, {8, 1, 1}, 1, 2, 0, true},
      // No analytic Hessian: the gradient and dipole alone.
      {"model 0 with the plain core", test::qm_section_d(), {6, 1, 1}, 0, 1, 1, false},
      {"model -1 doublet", core, {8, 1, 1}, 1, 2, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qmdata_rec* q = test::qm_section_set(c.section);
    qmctrl_rec ctrl;
    qm_scf_option_defaults(&ctrl);
    ctrl.convergence[0] = 1e-13;
    ctrl.iterations[0] = 64;
    qm_energy_check_args a;
    a.z = c.z.data();
    a.coords = POS.data();
    a.q = q;
    a.ctrl = &ctrl;
    a.natoms = 3;
    a.charge = c.charge;
    a.multiplicity = c.mult;
    a.closed = c.closed;
    const qm_energy_check_result r = oos_qm_energy_fd_check(a);
    EXPECT_EQ(r.hessian, c.hessian);
    EXPECT_LT(r.gmax, 1e-6);
    if (c.hessian) {
      EXPECT_LT(r.hmax, 1e-6);
    }
  }
}

// Model 4 has no gradient: the check stops at its reference evaluation with
// the driver's refusal instead of comparing zeros; the driver refuses the
// Hessian of the plain core of model 0.
TEST(QmEnergyCheck, ModelsWithoutTheDerivativesAreRefused) {
  test::init_runtime();
  const qmdata_rec* q = test::qm_section_set(test::qm_section_with("m 1 0 0 0", "m 4 K 0 0 0", test::QM_HO_SCF_SECTION));
  qmctrl_rec ctrl;
  qm_scf_option_defaults(&ctrl);
  const std::vector<int> z = {8, 1, 1};
  qm_energy_check_args a;
  a.z = z.data();
  a.coords = POS.data();
  a.q = q;
  a.ctrl = &ctrl;
  a.natoms = 3;
  const test::ChildResult r = test::run_in_child([&] { oos_qm_energy_fd_check(a); });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("model 4 gives energies only"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(" gx="), std::string::npos) << r.out;
  double energy = 0;
  std::vector<double> hessian(45, 0.0);
  qm_energy_args e;
  e.energy = &energy;
  e.hessian = hessian.data();
  e.coords = POS.data();
  const std::vector<int> hc = {6, 1, 1};
  e.z = hc.data();
  e.q = test::qm_section_set(test::qm_section_d());
  e.ctrl = &ctrl;
  e.natoms = 3;
  const test::ChildResult d = test::run_in_child([&] { qm_energy(e); });
  EXPECT_EQ(d.status, 1) << d.out;
  EXPECT_NE(d.out.find("the plain core (d option) of the one-electron model has no analytic Hessian"),
            std::string::npos)
      << d.out;
}

} // namespace qm_energy_check_test
} // namespace talvero
