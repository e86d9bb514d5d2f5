// The self-consistent models of the QM model with a second function set
// (s on H, s and p on O; synthetic one- and two-electron second-set
// records): the nuclear gradients of models 1, 2, 3 and -1 against central
// differences of the energy (closed shells, model 1's unrestricted form
// and the cation doublet of model 2); the unrestricted form with equal
// spins equal to the restricted one for models 2 and 3 (model 1's
// unrestricted form reaches a lower, spin-polarised solution on this set,
// but at the restricted orbitals it has the restricted energy and no
// gradient);
// model 1's Fock matrix projected onto the primary set with the occupied
// levels;
// model 4 as the primary SCF plus the printed second-order energy, and the
// correction's derivatives through the builds of both sets.
#include "models/qm_kernels/qm_block_tensor.hpp"
#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_kernels/qm_onecentre_tensors.hpp"
#include "models/qm_model/qm_energy.hpp"
#include "models/qm_model/qm_reference.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_scf/qm_orbital_optimiser.hpp"
#include "models/qm_scf/qm_second_order.hpp"
#include "numeric/linear_algebra/jacobi.hpp"

#include "finite_difference.hpp"
#include "qm_sections.hpp"
#include "qm_set2_sections.hpp"
#include "qm_set2_tensor_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace qm_second_set_models_test {

using Vec = std::vector<double>;

const std::vector<int> Z = {8, 1, 1};
const Vec POS = {0.0, 0.0, 0.0, 1.45, 1.12, 0.05, -1.40, 1.15, -0.1};
constexpr int N = 3;

// The H/O set with both sets' terms and the model line replaced.
const qmdata_rec* model_set(const char* model_line) { return test::qm_ho_second_set_model(model_line); }

struct Result {
  double energy = 0;
  int status = -1;
  Vec gradient, orbitals, energies, fock;
};

// fock: the Fock output over the primary set.
Result run(const qmdata_rec* q, const Vec& pos, bool gradient, int mult = 1, int closed = 1, int print = 0,
           bool fock = false) {
  const int charge = mult == 2 ? 1 : 0;
  Result r;
  const int nb = qm_count_functions(Z.data(), q, N);
  r.gradient.assign(gradient ? 3 * N : 0, 0.0);
  r.orbitals.assign(2 * static_cast<std::size_t>(nb) * nb, 0.0);
  r.energies.assign(2 * static_cast<std::size_t>(nb), 0.0);
  static qmctrl_rec ctrl;
  qm_scf_option_defaults(&ctrl);
  ctrl.convergence[0] = 1e-11;
  ctrl.iterations[0] = 64;
  qm_energy_args a;
  a.energy = &r.energy;
  a.status = &r.status;
  a.gradient = gradient ? r.gradient.data() : nullptr;
  a.orbitals_out = r.orbitals.data();
  a.orbital_energies = r.energies.data();
  if (fock) {
    r.fock.assign(static_cast<std::size_t>(nb) * (nb + 1), 0.0);
    a.fock_out = r.fock.data();
    a.fock_out_len = static_cast<long long>(nb) * (nb + 1) / 2;
  }
  a.coords = pos.data();
  a.z = Z.data();
  a.q = q;
  a.ctrl = &ctrl;
  a.natoms = N;
  a.charge = charge;
  a.multiplicity = mult;
  a.closed = closed;
  a.iterate = 1;
  a.print = print;
  qm_energy(a);
  return r;
}

// The model matrices over both sets: block starts, core matrix, reference
// occupations (zero on the second set), block tensor and one-centre tensors.
struct BothSets {
  std::vector<int> pattern;
  int nb = 0, n = 0;
  Vec H, D0, tensor, onecentre;
  explicit BothSets(const qmdata_rec* q) : pattern(test::qm_block_starts(q, Z)) {
    nb = pattern[N];
    n = pattern[2 * N];
    H.assign(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
    D0.assign(static_cast<std::size_t>(n), 0.0);
    qm_build_1e_matrix(H.data(), POS.data(), Z.data(), q, N, 0);
    qm_reference_occupations(D0.data(), Z.data(), q, N);
    std::int64_t s1 = 0, s2 = 0, o1 = 0, o2 = 0;
    qm_block_tensor_sizes(&s1, &s2, pattern.data(), N, 2);
    tensor.assign(static_cast<std::size_t>(s1 + s2), 0.0);
    qm_build_block_tensors(tensor.data(), POS.data(), Z.data(), q, N, 2, 1);
    qm_onecentre_tensor_sizes(&o1, &o2, pattern.data(), N);
    onecentre.assign(static_cast<std::size_t>(o1 + o2), 0.0);
    qm_onecentre_tensors_first(onecentre.data(), POS.data(), Z.data(), q, N);
    qm_onecentre_tensors_mixed(onecentre.data() + o1, POS.data(), Z.data(), q, N);
  }
};

class QmSecondSetModels : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(QmSecondSetModels, GradientsAgainstCentralDifferences) {
  struct Case {
    const char* model;
    int mult, closed;
  };
  for (const Case c : {Case{"m 1 K 0 0 0", 1, 1}, Case{"m 1 K 0 0 0", 1, 0}, Case{"m 2 K 0 0 0", 1, 1},
                       Case{"m 3 K 0 0 0", 1, 1}, Case{"m 2 K 0 0 0", 2, 1}, Case{"m -1 K 0 0 0", 1, 1}}) {
    SCOPED_TRACE(testing::Message() << c.model << " multiplicity " << c.mult << " closed " << c.closed);
    const qmdata_rec* q = model_set(c.model);
    const Result r = run(q, POS, true, c.mult, c.closed);
    if (c.model[2] != '-') {
      EXPECT_EQ(r.status, 0);
    }
    // Two coordinates of different atoms, five-point differences.
    for (int k : {1, 6}) {
      const double h = 1e-3;
      auto e = [&](double t) {
        Vec p = POS;
        p[static_cast<std::size_t>(k)] += t;
        return run(q, p, false, c.mult, c.closed).energy;
      };
      const double d = (8.0 * (e(h) - e(-h)) - (e(2 * h) - e(-2 * h))) / (12.0 * h);
      EXPECT_NEAR(r.gradient[static_cast<std::size_t>(k)], d, 1e-7);
    }
  }
}

TEST_F(QmSecondSetModels, UnrestrictedWithEqualSpinsIsRestricted) {
  for (const char* model : {"m 2 K 0 0 0", "m 3 K 0 0 0"}) {
    SCOPED_TRACE(model);
    const qmdata_rec* q = model_set(model);
    const Result r = run(q, POS, false, 1, 1), u = run(q, POS, false, 1, 0);
    EXPECT_EQ(u.status, 0);
    EXPECT_NEAR(u.energy, r.energy, 1e-10);
  }
}

// Model 1 over both sets: the unrestricted form evaluated at the converged
// restricted orbitals (both spins) has the restricted energy and no
// gradient.
TEST_F(QmSecondSetModels, ModelOneUnrestrictedAtTheRestrictedOrbitals) {
  const qmdata_rec* q = model_set("m 1 K 0 0 0");
  const BothSets b(q);
  const std::vector<int>& pattern = b.pattern;
  const int n = b.n;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2, nn = static_cast<std::size_t>(n) * n;
  const Vec &H = b.H, &D0 = b.D0, &tensor = b.tensor, &onecentre = b.onecentre;
  auto optimise = [&](Vec& C, int restricted, int outer, int& status) {
    Vec e(2 * static_cast<std::size_t>(n)), F(np), f(np), h(np), m(np);
    double energy = 0;
    qm_optimiser_args o;
    o.energy = &energy;
    o.orbitals = C.data();
    o.orbital_energies = e.data();
    o.F = F.data();
    o.f = f.data();
    o.h = h.data();
    o.m = m.data();
    o.core = H.data();
    o.coulomb = tensor.data();
    o.onecentre = onecentre.data();
    o.reference = D0.data();
    o.pattern = pattern.data();
    o.status = &status;
    o.na = o.nb = 4;
    o.n = n;
    o.natoms = N;
    o.storage = 1;
    o.exchange = 1;
    o.restricted = restricted;
    o.outer = outer;
    o.tolerance = 1e-11;
    qm_orbital_optimiser(o);
    return energy;
  };
  Vec C(2 * nn, 0.0), e(static_cast<std::size_t>(n));
  Vec A(H);
  eig_jacobi(A.data(), C.data(), e.data(), n, 0);
  int status = -1;
  const double er = optimise(C, 1, 64, status);
  ASSERT_EQ(status, 0);
  std::copy(C.begin(), C.begin() + static_cast<std::ptrdiff_t>(nn), C.begin() + static_cast<std::ptrdiff_t>(nn));
  const double eu = optimise(C, 0, 0, status);
  EXPECT_NEAR(eu, er, 1e-10);
  EXPECT_EQ(optimise(C, 0, 4, status), eu);
  EXPECT_EQ(status, 0);
}

// Model 1's Fock matrix projected onto the primary set keeps the occupied
// levels of the orbitals over both sets.
TEST_F(QmSecondSetModels, ModelOneProjectedFockKeepsTheOccupiedLevels) {
  const qmdata_rec* q = model_set("m 1 K 0 0 0");
  const Result r = run(q, POS, false, 1, 1, 0, true);
  ASSERT_EQ(r.status, 0);
  const int nb = qm_count_functions(Z.data(), q, N);
  Vec A(r.fock.begin(), r.fock.begin() + nb * (nb + 1) / 2), U(static_cast<std::size_t>(nb) * nb), w(static_cast<std::size_t>(nb));
  eig_jacobi(A.data(), U.data(), w.data(), nb, 0);
  for (int k = 0; k < 4; ++k) {
    double best = 1.0;
    for (double x : w) best = std::min(best, std::fabs(x - r.energies[static_cast<std::size_t>(k)]));
    EXPECT_LT(best, 1e-9) << k;
  }
}

// Model 4 is the primary SCF (the same first-set terms without the second
// set) plus the printed second-order energy, added once.
TEST_F(QmSecondSetModels, ModelFourAddsTheSecondOrderEnergy) {
  const qmdata_rec* q4 = model_set("m 4 K 0 0 0");
  const qmdata_rec* q0 = test::qm_section_set(test::qm_section_with("m 1 0 0 0", "m 4 K 0 0 0", test::QM_HO_SCF_SECTION));
  Result r;
  const std::string out = test::capture_stdout([&] { r = run(q4, POS, false, 1, 1, 1); });
  const Result r0 = run(q0, POS, false);
  double eo = 0, es = 1, ev0 = 0, ev1 = 0, e_occ = 0;
  const auto at = out.find(" Eo=");
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + at, " Eo=%lf Es=%lf", &eo, &es), 2) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + out.find(" eo="), " eo=%lf ev=%lf %lf", &e_occ, &ev0, &ev1), 3) << out;
  EXPECT_EQ(es, 0.0);
  EXPECT_LT(eo, 0.0);
  EXPECT_GT(ev0, e_occ);
  EXPECT_EQ(r.status, 0);
  EXPECT_NEAR(r.energy, r0.energy + eo, 1e-9);
}

// The correction's coefficient and core derivatives through the model's
// own builds over both sets (closed shell and triplet occupations of the
// primary orbitals of H), by the self-test's differences.
TEST_F(QmSecondSetModels, ModelFourCorrectionDerivatives) {
  const qmdata_rec* q = model_set("m 4 K 0 0 0");
  const BothSets b(q);
  const std::vector<int>& pattern = b.pattern;
  const int nb = b.nb, n = b.n, ns = n - nb;
  ASSERT_GT(ns, 0);
  const Vec &H = b.H, &D0 = b.D0, &tensor = b.tensor, &onecentre = b.onecentre;
  Vec A(H.begin(), H.begin() + nb * (nb + 1) / 2), C(static_cast<std::size_t>(nb) * nb), e(static_cast<std::size_t>(nb));
  eig_jacobi(A.data(), C.data(), e.data(), nb, 0);
  for (const int na : {4, 5}) {
    SCOPED_TRACE(na);
    const std::string out = test::capture_stdout([&] {
      qm_second_order_check(C.data(), H.data(), tensor.data(), onecentre.data(), nullptr, D0.data(), pattern.data(), na,
                            8 - na, nb, ns, N);
    });
    int lines = 0;
    double worst = 0;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      int i = 0, j = 0;
      double v = 0, d = 0;
      if (std::sscanf(line.c_str(), "i,j=%d,%d Y=%lf (%lf)", &i, &j, &v, &d) == 4 ||
          std::sscanf(line.c_str(), "i,j=%d,%d D=%lf (%lf)", &i, &j, &v, &d) == 4) {
        ++lines;
        worst = std::max(worst, std::fabs(d));
      }
    }
    EXPECT_EQ(lines, nb * nb + nb * (nb + 1) / 2);
    EXPECT_LT(worst, 1e-4) << out;
    // Five-point differences: the two-point ones above carry O(h^2) errors.
    Vec Y(C.size()), P(H.size()), Q(H.size());
    double e2 = 0;
    qm_second_order_correction(&e2, Y.data(), P.data(), Q.data(), C.data(), H.data(), tensor.data(), onecentre.data(),
                               nullptr, D0.data(), pattern.data(), nullptr, na, 8 - na, nb, ns, N, 0);
    EXPECT_LT(e2, 0.0);
    auto energy = [&](const Vec& Cx, const Vec& Hx) {
      return qm_second_order_energy(Cx.data(), Hx.data(), tensor.data(), onecentre.data(), nullptr, D0.data(),
                                    pattern.data(), na, 8 - na, nb, ns, N);
    };
    double far = 0;
    for (std::size_t k = 0; k < C.size(); k += 5) {
      const double d = test::central_difference([&](double x) { Vec Cx = C; Cx[k] = x; return energy(Cx, H); }, C[k], 3e-4);
      far = std::max(far, std::fabs(d - Y[k]));
    }
    for (int i = 0; i < nb; ++i)
      for (int j = 0; j <= i; j += 2) {
        const std::size_t k = static_cast<std::size_t>(i) * (i + 1) / 2 + j;
        const double d = test::central_difference([&](double x) { Vec Hx = H; Hx[k] = x; return energy(C, Hx); }, H[k], 3e-4);
        far = std::max(far, std::fabs((i == j ? 1.0 : 0.5) * d - P[k]));
      }
    EXPECT_LT(far, 1e-8);
  }
}

} // namespace qm_second_set_models_test
} // namespace talvero
