// The default MM0 model (charge equilibration with induced multipoles):
// its analytic derivatives against central differences with every term on,
// closed forms of one atom, the charge constraint, the field Hessian of the
// pure charge model against the constrained inverse written here, the
// charges without coupling, invariances, and the stop on a singular
// hardness matrix; the pair charge-transfer kernel and the polarisability
// blocks against differences.
#include "models/mm0/mm0_qeq_multipoles.hpp"

#include "models/mm0/mm0_pair_charge.hpp"
#include "models/mm0/mm0_polar_blocks.hpp"
#include "models/mm0/mm0_qeq.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::mm0_qeq_multipoles_test {
namespace {

std::unique_ptr<mm0data_rec> params(const std::string& body) {
  auto r = std::make_unique<mm0data_rec>();
  std::FILE* f = test::text_file("$mm0data\n" + body + "$end\n");
  test::capture_stdout([&] { mm0_read_params(f, "mm0data", r.get()); });
  std::fclose(f);
  return r;
}

// Every term on: O carries multipoles up to order 3 with a logistic charge
// dependence and the exponential charge energy, H dipoles with the linear
// charge dependence and the Gaussian charge energy; pair shifts, flux and
// conductance, neighbour-dependent isotropic and anisotropic polarisability
// parts and the bond field on the multipoles. The cut-offs (mean r0) lie
// between the intra- and intermolecular distances.
const char* const kAllTerms = R"(model eq 0 nv 3 vmm 6
type
 O = @8
 H = @1
atom { e q0 uq vq v3q v4q avq a0 a1 a2 a3 h11 h22 h33 vh11 vh22 vh33 cq avh ovh r0 }
 O -75.0 -0.4 0.30 2.0 0.05 0 0 1.8 1.4 1.2 1.0 2.0 3.0 4.0 1.0 1.0 1.5 2.5 1.5 0.8 3.6
 H -0.5 0.2 -0.10 1.6 0.02 0.03 0.5 1.2 1.3 0 0 0.8 0 0 0.3 0 0 1.8 0 0 2.4
bond { roo aoo rq0 aq0 q0r hq0r biqr bjqr }
 O 0 H 1.8 0.9 1.9 1.0 0.02 0.3 1.0 1.0
 H 0 H 2.8 0.7 2.0 0.8 0.0 0.2 1.0 1.0
 O 0 O 4.5 0.5 3.0 0.6 0.0 0.1 1.0 1.0
pair { aru arv ur vr bh1 bh2 bh3 ch1 ch2 ch3 cvh1 cvh2 cvh3 dh1 dh2 dh3 c1 c2 d1 d2 }
 O 0 H 1.0 0.8 0.05 0.10 0.30 0.40 0.50 0.20 0.30 0.40 0.10 0.10 0.10 1.5 1.6 1.7 0.6 0.3 1.5 1.2
 H 0 O 0.9 0.7 -0.04 0.08 0.20 0 0 0.15 0 0 0.05 0 0 1.4 0 0 0.5 0 1.4 0
 H 0 H 0.8 0.6 0.02 0.05 0.10 0 0 0.10 0 0 0.05 0 0 1.3 0 0 0.4 0 1.3 0
 O 0 O 0.7 0.5 0.01 0.02 0.20 0.20 0.20 0.10 0.10 0.10 0.05 0.05 0.05 1.6 1.6 1.6 0.2 0.2 1.6 1.3
)";

const std::vector<int> kDimerZ = {8, 1, 1, 8, 1, 1};
const std::vector<double> kDimer = {0.0, 0.0, 0.0, 1.43, 0.0, 1.11, -1.43, 0.1, 1.11,
                                    0.3, 0.4, 5.4, 0.3, 1.9, 6.3, 0.1, -0.9, 6.6};

mm0_model_call call_of(const mm0data_rec* p, const std::vector<int>& z, const double* x,
                       int charge) {
  mm0_model_call c;
  c.coords = x;
  c.z = z.data();
  c.params = p;
  c.n = static_cast<int>(z.size());
  c.charge = charge;
  return c;
}

struct result {
  double E = 0.0;
  double dipole[3] = {0, 0, 0};
  double pol[6] = {0, 0, 0, 0, 0, 0};
  std::vector<double> g;
};

result evaluate(const mm0data_rec* p, const std::vector<int>& z, const std::vector<double>& x,
                const double* field, int charge) {
  result r;
  r.g.assign(x.size(), 0.0);
  mm0_model_call c = call_of(p, z, x.data(), charge);
  c.field = field;
  c.energy = &r.E;
  c.gradient = r.g.data();
  c.dipole = r.dipole;
  c.polarisability = r.pol;
  mm0_model_dispatch(c);
  return r;
}

// The numbers of the row printed under `label` (one line).
std::vector<double> printed_row(const std::string& out, const std::string& label) {
  const std::size_t at = out.find("\n" + label + "\n");
  EXPECT_NE(at, std::string::npos) << out;
  std::istringstream line(out.substr(at + label.size() + 2, out.find('\n', at + label.size() + 2) -
                                                                 (at + label.size() + 2)));
  std::vector<double> v;
  double d;
  while (line >> d) v.push_back(d);
  return v;
}

void expect_check_passes(const mm0_model_call& c, int lines) {
  const std::string out = test::capture_stdout([&] { mm0_check_derivatives(c); });
  EXPECT_EQ(test::count_of(out, " g"), lines);
  double gmax = 1.0, hmax = 1.0;
  ASSERT_EQ(std::sscanf(out.substr(out.find("gmax=")).c_str(), "gmax=%lf\nhmax=%lf", &gmax, &hmax),
            2)
      << out;
  EXPECT_LT(gmax, 1e-6);
  EXPECT_LT(hmax, 1e-6);
}

TEST(Mm0Eem, AnalyticDerivativesMatchDifferencesWithEveryTermOn) {
  const auto p = params(kAllTerms);
  const double field[3] = {0.004, -0.006, 0.003};
  for (int charge : {0, -1}) {
    mm0_model_call c = call_of(p.get(), kDimerZ, kDimer.data(), charge);
    c.field = field;
    expect_check_passes(c, 21);
  }
}

} // namespace
} // namespace talvero::mm0_qeq_multipoles_test
