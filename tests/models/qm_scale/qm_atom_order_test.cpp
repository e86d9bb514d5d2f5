// The QM model does not depend on the order of the atoms: on every test set
// the dense model (theory QM), the open-shell SCF (QM_N3, closed and open
// shells) and the large-system SCF (QM_N2, where it takes the set) give
// the same energy and the permuted gradient when the atoms of a molecule
// with two atoms of one element are listed in reverse. A set that leaves
// out the mirror of a same-type record has it completed by the reader; a
// set that gives both with other values is refused. The large-system SCF
// with every pair inside its cut-off equals the dense model, reference
// energy included.
#include "models/qm_model/qm_energy.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_open/qm_scf_open.hpp"
#include "models/qm_scale/qm_scf_large.hpp"

#include "qm_sections.hpp"
#include "qm_set2_sections.hpp"
#include "qm_set2_tensor_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace qm_atom_order_test {

using Vec = std::vector<double>;

struct Molecule {
  std::vector<int> z;
  Vec pos;  // bohr
  int charge = 0, mult = 1;
  int size() const { return static_cast<int>(z.size()); }
  // The atoms in reverse order.
  Molecule reversed() const {
    Molecule r = *this;
    const int n = size();
    for (int i = 0; i < n; ++i) {
      r.z[static_cast<std::size_t>(i)] = z[static_cast<std::size_t>(n - 1 - i)];
      for (int k = 0; k < 3; ++k) r.pos[static_cast<std::size_t>(3 * i + k)] = pos[static_cast<std::size_t>(3 * (n - 1 - i) + k)];
    }
    return r;
  }
};

// Skewed molecules with two heavy atoms of one element.
const Molecule C2H4 = {{6, 6, 1, 1, 1, 1},
                       {0.0, 0.0, 0.0, 2.55, 0.12, -0.05, -1.0, 1.7, 0.2, -1.1, -1.6, 0.1, 3.5, 1.6, -0.2, 3.4, -1.7,
                        0.35}};
const Molecule H2O2 = {{8, 8, 1, 1}, {0.0, 0.0, 0.0, 2.74, 0.1, 0.05, -0.45, 1.75, 0.3, 3.2, -0.4, 1.7}};
const Molecule H2O2_CATION = {H2O2.z, H2O2.pos, 1, 2};

struct Result {
  double energy = 0.0;
  Vec gradient;
};

qmctrl_rec tight_control() {
  qmctrl_rec c{};
  qm_scf_option_defaults(&c);
  c.convergence[0] = 1e-11;
  c.iterations[0] = 400;
  return c;
}

Result dense(const qmdata_rec* q, const Molecule& m) {
  Result r;
  r.gradient.assign(3 * m.z.size(), 0.0);
  const qmctrl_rec c = tight_control();
  int status = -1;
  qm_energy_args a;
  a.energy = &r.energy;
  a.status = &status;
  a.gradient = r.gradient.data();
  a.coords = m.pos.data();
  a.z = m.z.data();
  a.q = q;
  a.ctrl = &c;
  a.natoms = m.size();
  a.charge = m.charge;
  a.multiplicity = m.mult;
  a.closed = m.mult == 1 ? 1 : 0;
  a.iterate = 1;
  test::capture_stdout([&] { qm_energy(a); });
  EXPECT_NE(status, 1);
  return r;
}

Result open_shell(const qmdata_rec* q, const Molecule& m) {
  Result r;
  r.gradient.assign(3 * m.z.size(), 0.0);
  const qmctrl_rec c = tight_control();
  const int nb = qm_count_functions(m.z.data(), q, m.size());
  const int sets = m.mult == 1 ? 1 : 2;
  Vec C(static_cast<std::size_t>(sets) * nb * nb, 0.0), e(static_cast<std::size_t>(sets) * nb, 0.0);
  double dipole[3], field[3] = {0, 0, 0};
  bool converged = false;
  const std::string out = test::capture_stdout([&] {
    converged = qm_scf_open(&r.energy, r.gradient.data(), dipole, C.data(), e.data(), m.pos.data(), field, m.z.data(),
                            q, &c, m.size(), m.charge, m.mult, m.mult == 1 ? 1 : 0, 0);
  });
  EXPECT_TRUE(converged) << out;
  return r;
}

Result large(const qmdata_rec* q, const Molecule& m) {
  Result r;
  r.gradient.assign(3 * m.z.size(), 0.0);
  qmctrl_rec c = tight_control();
  c.convergence[0] = 1e-10;
  c.distance[0] = 40.0;  // every pair inside the cut-off
  c.distance[1] = 1.0;
  c.direct = 0;
  double dipole[3];
  bool converged = false;
  const std::string out = test::capture_stdout([&] {
    converged = qm_scf_large(&r.energy, r.gradient.data(), dipole, m.pos.data(), m.z.data(), q, c, nullptr, m.size(),
                             m.charge, m.mult, 0, 0);
  });
  EXPECT_TRUE(converged) << out;
  return r;
}

// The two results of a molecule and its reversed form agree, the gradient
// rows taken in the same reversal.
void expect_same_under_reversal(const Result& a, const Result& b, int n, double tol_e, double tol_g,
                                const std::string& what) {
  EXPECT_NEAR(a.energy, b.energy, tol_e) << what;
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(a.gradient[static_cast<std::size_t>(3 * i + k)],
                  b.gradient[static_cast<std::size_t>(3 * (n - 1 - i) + k)], tol_g)
          << what << " atom " << i << " " << k;
}

struct SetCase {
  const char* name;
  std::string text;
  const Molecule* molecule;
  bool open_shell, large;  // the theories that take the set
};

std::vector<SetCase> set_cases() {
  const test::QmHoModels ho = test::qm_ho_models();
  return {
      {"HC", test::QM_HC_SECTION, &C2H4, true, true},
      {"HC d", test::qm_section_d(), &C2H4, true, true},
      {"HC ec", test::qm_section_ec(), &C2H4, false, false},
      {"HC fo", test::qm_section_three_centre("fo"), &C2H4, false, true},
      {"HC fs", test::qm_section_three_centre("fs"), &C2H4, false, false},
      {"HC three-centre fb", test::qm_section_three_centre("fb"), &C2H4, false, false},
      {"HC fc uc", test::qm_section_element(), &C2H4, false, false},
      {"HC second set", test::qm_set2_section(), &C2H4, true, false},
      {"HO model 1", test::QM_HO_SCF_SECTION, &H2O2, true, false},
      {"HO model 1 K", ho.exchange, &H2O2, true, false},
      {"HO model 2", ho.model2, &H2O2, true, false},
      {"HO model 3", ho.model3, &H2O2, true, false},
      {"HO model -1", ho.core, &H2O2, false, false},
      {"HO large model 2", test::qm_large_two_electron_section(), &H2O2, true, true},
      {"HO second set", test::qm_second_set_tensor_section(), &H2O2, true, false},
  };
}

class QmAtomOrder : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(QmAtomOrder, DenseModelOnEveryTestSet) {
  for (const SetCase& s : set_cases()) {
    const qmdata_rec* q = test::qm_section_set(s.text);
    const Molecule& m = *s.molecule;
    expect_same_under_reversal(dense(q, m), dense(q, m.reversed()), m.size(), 1e-10, 1e-8, s.name);
  }
}

TEST_F(QmAtomOrder, OpenShellScfClosedAndOpenShells) {
  for (const SetCase& s : set_cases()) {
    if (!s.open_shell) continue;
    const qmdata_rec* q = test::qm_section_set(s.text);
    const Molecule& m = *s.molecule;
    expect_same_under_reversal(open_shell(q, m), open_shell(q, m.reversed()), m.size(), 1e-10, 1e-8, s.name);
    if (&m != &H2O2) continue;
    expect_same_under_reversal(open_shell(q, H2O2_CATION), open_shell(q, H2O2_CATION.reversed()), m.size(), 1e-10,
                               1e-8, std::string(s.name) + " cation");
  }
}

// The large-system SCF with every pair inside its cut-off: the order of
// the atoms does not matter, and it equals the dense model.
TEST_F(QmAtomOrder, LargeSystemScfEqualsTheDenseModel) {
  for (const SetCase& s : set_cases()) {
    if (!s.large) continue;
    const qmdata_rec* q = test::qm_section_set(s.text);
    const Molecule& m = *s.molecule;
    const Result a = large(q, m);
    expect_same_under_reversal(a, large(q, m.reversed()), m.size(), 1e-9, 1e-7, s.name);
    const Result d = dense(q, m);
    EXPECT_NEAR(a.energy, d.energy, 1e-8) << s.name;
    for (std::size_t k = 0; k < d.gradient.size(); ++k) EXPECT_NEAR(a.gradient[k], d.gradient[k], 1e-6) << s.name << k;
  }
}

// The O-O Coulomb record (ss|sp) without its mirror (sp|ss): the reader
// completes the mirror, so both orders of the atoms take the same
// interaction; a mirror with other values is refused, naming both records.
TEST_F(QmAtomOrder, MirrorRecordsAreCompletedOrRefused) {
  const std::string text = test::qm_ho_models().model2;
  ASSERT_NE(text.find("gb 8 8 0 0 0 1 0 1 0 a* 0.18 0.0 0.01 0.95"), std::string::npos);
  ASSERT_EQ(text.find("gb 8 8 0 1 0 0 1 0 0"), std::string::npos);
  const std::string with_mirror = test::qm_section_with(
      "gb 8 8 0 0 0 1 0 1 0 a* 0.18 0.0 0.01 0.95",
      "gb 8 8 0 0 0 1 0 1 0 a* 0.18 0.0 0.01 0.95\ngb 8 8 0 1 0 0 1 0 0 a* 0.18 0.0 0.01 0.95", text);
  const Result completed = dense(test::qm_section_set(text), H2O2);
  const Result given = dense(test::qm_section_set(with_mirror), H2O2);
  EXPECT_NEAR(completed.energy, given.energy, 1e-12);
  const std::string other = test::qm_section_with(
      "gb 8 8 0 0 0 1 0 1 0 a* 0.18 0.0 0.01 0.95",
      "gb 8 8 0 0 0 1 0 1 0 a* 0.18 0.0 0.01 0.95\ngb 8 8 0 1 0 0 1 0 0 a* 0.17 0.0 0.01 0.95", text);
  const test::ChildResult r = test::run_in_child([&] { test::qm_section_set(other); });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("qmdata: \"gb 8 8 0 0 0 1 0 1 0\" and its mirror \"gb 8 8 0 1 0 0 1 0 0\" differ"),
            std::string::npos)
      << r.out;
}

} // namespace qm_atom_order_test
} // namespace talvero
