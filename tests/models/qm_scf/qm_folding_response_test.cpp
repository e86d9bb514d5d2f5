// The response of the second-set folding of the QM two-set models: on the
// H/O set with both sets' terms (plain and normalised mixing, closed and
// open spin densities), the folding's Fock terms against differences of
// its energy, their density response (the orbital Hessian's part) and
// their coupling response against differences of the folding built at
// displaced densities and mixed core blocks; and the print-7 check of the
// analytic Hessian, dipole derivatives and polarizability of models 2 and
// 3 with the second set (closed shell and the cation doublet, restricted
// and unrestricted, once with the three-centre product terms, once
// without exchange, and a water trimer) against differences of the energy
// and gradient.
#include "models/qm_scf/qm_folding_response.hpp"

#include "models/qm_kernels/qm_block_tensor.hpp"
#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_model/qm_energy.hpp"
#include "models/qm_model/qm_reference.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_scf/qm_cross_fock.hpp"
#include "models/qm_scf/qm_shell_levels.hpp"

#include "finite_difference.hpp"
#include "qm_fd_check.hpp"
#include "qm_sections.hpp"
#include "qm_set2_tensor_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace talvero {
namespace qm_folding_response_test {

using Vec = std::vector<double>;

const std::vector<int> Z = {8, 1, 1};
constexpr int N = 3;

double ptrace(const Vec& A, const Vec& B, int n) {
  double t = 0.0;
  for (int i = 0, at = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++at) t += (i == j ? 1.0 : 2.0) * A[at] * B[at];
  return t;
}

// The folding's inputs at one geometry, with synthetic densities.
struct Fixture {
  const qmdata_rec* q;
  std::vector<int> pattern, shells;
  int n = 0, ns = 0;
  std::size_t np = 0, nm = 0;
  Vec Hps, cross, levels, D0, h, m, dh, dm;
  Fixture(const qmdata_rec* set, const Vec& pos) : q(set), pattern(test::qm_block_starts(set, Z)) {
    n = pattern[N];
    ns = pattern[2 * N] - n;
    np = static_cast<std::size_t>(n) * (n + 1) / 2;
    nm = static_cast<std::size_t>(n) * ns;
    Hps.assign(nm, 0.0);
    qm_build_1e_mixed(Hps.data(), pos.data(), Z.data(), q, N, 1, 0);
    cross.assign(static_cast<std::size_t>(qm_cross_tensor_size(pattern.data(), N)), 0.0);
    qm_build_block_tensor_set2(cross.data(), pos.data(), Z.data(), q, N, 1, 1);
    levels.assign(static_cast<std::size_t>(n + ns), 0.0);
    qm_shell_parameter_vector(levels.data(), Z.data(), q, N);
    shells.assign(static_cast<std::size_t>(qm_shell_sizes(nullptr, Z.data(), q, N)) + 1, 0);
    qm_shell_sizes(shells.data(), Z.data(), q, N);
    D0.assign(static_cast<std::size_t>(n), 0.0);
    qm_reference_occupations(D0.data(), Z.data(), q, N);
    h.assign(np, 0.0);
    m.assign(np, 0.0);
    dh.assign(np, 0.0);
    dm.assign(np, 0.0);
    for (int i = 0, at = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j, ++at) {
        h[at] = (i == j ? D0[static_cast<std::size_t>(i)] : 0.0) + 0.2 * std::sin(1.3 * at + 0.4);
        m[at] = 0.3 * std::cos(0.7 * at + 0.2);
        dh[at] = std::cos(0.9 * at - 0.3);
        dm[at] = std::sin(0.5 * at + 1.1);
      }
  }
  // The densities moved by t along (dh, dm), or the mixed core block by t dV.
  struct Point {
    Vec h, m, Hps;
  };
  Point at(double t, const Vec* dV) const {
    Point p{h, m, Hps};
    for (std::size_t k = 0; k < np && !dV; ++k) {
      p.h[k] += t * dh[k];
      p.m[k] += t * dm[k];
    }
    for (std::size_t k = 0; k < nm && dV; ++k) p.Hps[k] += t * (*dV)[k];
    return p;
  }
  qm_fold_args args(const Point& p, int normalised, int open) const {
    qm_fold_args a;
    a.core_mixed = p.Hps.data();
    a.cross = cross.data();
    a.levels = levels.data();
    a.shells = shells.data();
    a.pattern = pattern.data();
    a.h = p.h.data();
    a.m = p.m.data();
    a.reference = D0.data();
    a.f0 = 0.15;
    a.kappa = -0.35;
    a.n = n;
    a.ns = ns;
    a.natoms = N;
    a.exchange = 1;
    a.open = open;
    a.normalised = normalised;
    return a;
  }
};

const Vec POS = {0.0, 0.0, 0.0, 1.25, 0.95, 0.05, -1.20, 0.98, -0.1};

TEST(QmFoldingResponse, FockAndResponsesAgainstDifferences) {
  test::init_runtime();
  const Fixture fx(test::qm_second_set_ho_set("m 2 K 0 0 0"), POS);
  ASSERT_GT(fx.ns, 0);
  const std::size_t np = fx.np, nm = fx.nm;
  Vec dV(nm);
  for (std::size_t k = 0; k < nm; ++k) dV[k] = std::cos(0.8 * k + 0.5);
  for (int normalised : {0, 1})
    for (int open : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "normalised " << normalised << " open " << open);
      const Fixture::Point p0 = fx.at(0.0, nullptr);
      const qm_fold_state s(fx.args(p0, normalised, open));
      Vec F(np, 0.0), f(np, 0.0);
      s.fock(F.data(), f.data());
      EXPECT_LT(s.energy(), 0.0);
      // The Fock terms are the energy's derivative in the densities.
      const double de = test::central_difference(
          [&](double t) {
            const Fixture::Point p = fx.at(t, nullptr);
            return qm_fold_state(fx.args(p, normalised, open)).energy();
          },
          0.0, 1e-3);
      EXPECT_NEAR(ptrace(F, fx.dh, fx.n) + (open ? ptrace(f, fx.dm, fx.n) : 0.0), de, 1e-8);
      // Their change with the densities, and with the mixed core block.
      auto fock_at = [&](double t, const Vec* d, Vec& Fo, Vec& fo, Vec& Xo, Vec& Xso) {
        const Fixture::Point p = fx.at(t, d);
        const qm_fold_state st(fx.args(p, normalised, open));
        Fo.assign(np, 0.0);
        fo.assign(np, 0.0);
        st.fock(Fo.data(), fo.data());
        Xo = st.X();
        Xso = st.Xs();
      };
      Vec dF(np, 0.0), df(np, 0.0), cF(np, 0.0), cf(np, 0.0), dX(nm), dXs(nm);
      s.response_fock(dF.data(), df.data(), fx.dh.data(), fx.dm.data());
      s.coupling_response(cF.data(), cf.data(), dX.data(), dXs.data(), dV.data(), nullptr);
      const double step = 1e-3;
      double far = 0, largest = 0;
      for (const Vec* d : {static_cast<const Vec*>(nullptr), static_cast<const Vec*>(&dV)}) {
        Vec F1, f1, X1, Xs1, F2, f2, X2, Xs2, F3, f3, X3, Xs3, F4, f4, X4, Xs4;
        fock_at(step, d, F1, f1, X1, Xs1);
        fock_at(-step, d, F2, f2, X2, Xs2);
        fock_at(2 * step, d, F3, f3, X3, Xs3);
        fock_at(-2 * step, d, F4, f4, X4, Xs4);
        auto diff = [&](const Vec& a1, const Vec& a2, const Vec& a3, const Vec& a4, std::size_t k) {
          return (8.0 * (a1[k] - a2[k]) - (a3[k] - a4[k])) / (12.0 * step);
        };
        const Vec& aF = d ? cF : dF;
        const Vec& af = d ? cf : df;
        for (std::size_t k = 0; k < np; ++k) {
          far = std::max(far, std::fabs(aF[k] - diff(F1, F2, F3, F4, k)));
          far = std::max(far, std::fabs(af[k] - diff(f1, f2, f3, f4, k)));
          largest = std::max(largest, std::fabs(aF[k]));
        }
        if (d)
          for (std::size_t k = 0; k < nm; ++k) {
            far = std::max(far, std::fabs(dX[k] - diff(X1, X2, X3, X4, k)));
            far = std::max(far, std::fabs(dXs[k] - diff(Xs1, Xs2, Xs3, Xs4, k)));
          }
      }
      EXPECT_LT(far, 1e-8);
      EXPECT_GT(largest, 1e-2);
    }
}

// The H/O set with both sets and the pair coupling, the folding's
// denominators shifted by f0 = 1: without the shift the synthetic second
// set answers the field so anharmonically that the check's fixed step of
// 1e-4 leaves central-difference errors of 1e-5 to 1e-4 in the field
// derivatives (falling as the step squared; five-point differences agree
// with the analytic values to 1e-9).
std::string shifted_with_pair_coupling(const std::string& f0 = "1.0") {
  const std::string t = test::qm_section_with("r0 1 3.2", test::QM_HO_PAIR_COUPLING, test::qm_second_set_tensor_section());
  return test::qm_section_with("$end", "f0 " + f0 + "\n$end", t);
}

// The same with the three-centre diagonal-block product terms ("uo" over a
// third set, weights "cu") on the model line `model`.
std::string with_three_centre(const std::string& model) {
  std::string t = test::qm_section_with("n 1 0 0 1", "n 1 0 0 0 1", shifted_with_pair_coupling());
  t = test::qm_section_with("n 8 1 1 2 4", "n 8 1 1 1 2 4", t);
  t = test::qm_section_with("m 1 0 0 0", model.substr(0, model.size() - 1) + "uo", t);
  return test::qm_section_with("$end", "cu 1 0 0.6\ncu 8 0 0.4\ncu 8 1 0.3\n" + test::qm_uo_records("8") + "$end", t);
}

// The print-7 check of the set at the geometry; out receives its printout.
qm_energy_check_result check(std::string& out, const qmdata_rec* q, const std::vector<int>& z, const Vec& pos,
                             int charge, int mult, int closed) {
  return test::qm_fd_check(out, q, z, pos, test::qm_fd_check_case{charge, mult, closed});
}

// The print-7 check: gmax and hmax over the gradient, the Hessian, the
// dipole derivatives and the polarizability, 6N+7 energy evaluations.
TEST(QmFoldingResponse, SecondDerivativesOfTheTwoSetModelsMatchDifferences) {
  test::init_runtime();
  struct Case {
    const char* model;
    int charge, mult, closed;
    bool three_centre;
  };
  for (const Case c : {Case{"m 2 K 0 0 0", 0, 1, 1, false}, Case{"m 3 K 0 0 0", 0, 1, 1, false},
                       Case{"m 2 K 0 0 0", 1, 2, 1, false}, Case{"m 3 K 0 0 0", 1, 2, 0, false},
                       Case{"m 3 K 0 0 0", 1, 2, 1, true}, Case{"m 2 0 0 0", 0, 1, 1, false}}) {
    SCOPED_TRACE(testing::Message() << c.model << " multiplicity " << c.mult << " closed " << c.closed
                                    << " three-centre " << c.three_centre);
    const qmdata_rec* q = test::qm_second_set_ho_set(
        c.model, c.three_centre ? with_three_centre(c.model) : shifted_with_pair_coupling());
    ASSERT_EQ(q->f0, 1.0);
    ASSERT_EQ(q->options.u_kind, c.three_centre ? 1 : 0);
    ASSERT_EQ(q->options.model, c.model[2] - '0');
    ASSERT_EQ(q->options.k_flag != 0, c.model[4] == 'K');
    ASSERT_TRUE(qm_has_analytic_hessian(q));
    ASSERT_TRUE(qm_has_analytic_polarizability(q));
    std::string out;
    const qm_energy_check_result r = check(out, q, Z, POS, c.charge, c.mult, c.closed);
    EXPECT_TRUE(r.hessian);
    EXPECT_LT(r.gmax, 1e-6) << out;
    EXPECT_LT(r.hmax, 1e-6) << out;
  }
}

// A water trimer (closed shell, model 3, normalised mixing); the larger
// shift keeps the truncation errors of the field differences of the three
// molecules small (hmax 1.3e-6 at f0 = 3 with the O-O mirror records the
// reader completes, 1.4e-6 at f0 = 5).
TEST(QmFoldingResponse, WaterTrimerMatchesDifferences) {
  test::init_runtime();
  std::vector<int> z;
  Vec pos;
  const double shift[3][3] = {{0.0, 0.0, 0.0}, {5.2, 0.4, 0.3}, {2.4, 4.6, -0.5}};
  for (const auto& d : shift)
    for (int at = 0; at < N; ++at) {
      z.push_back(Z[static_cast<std::size_t>(at)]);
      for (int c = 0; c < 3; ++c) pos.push_back(POS[static_cast<std::size_t>(3 * at + c)] + d[c]);
    }
  const qmdata_rec* q = test::qm_second_set_ho_set("m 3 K 0 0 0", shifted_with_pair_coupling("3.0"));
  ASSERT_EQ(q->f0, 3.0);
  std::string out;
  const qm_energy_check_result r = check(out, q, z, pos, 0, 1, 1);
  EXPECT_TRUE(r.hessian);
  EXPECT_LT(r.gmax, 1e-6) << out;
  EXPECT_LT(r.hmax, 2e-6) << out;
}

} // namespace qm_folding_response_test
} // namespace talvero
