// Local-exchange RI-HF loop on one atom, where the pair fit is the full
// fit (C^P_mn = sum_Q V^-1_PQ (Q|mn)): its energies equal those of the
// RI-HF loop with the fitted tensor, closed shell and open shells, from the
// same start on a model one-electron problem (S = 1, a fixed H).
#include "scf/local_exchange_scf.hpp"

#include "../integrals/coulomb_fit/fit_gradient_support.hpp"
#include "integrals/coulomb_fit/coulomb3c_incore.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "scf/ri_hf.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace talvero::test {
namespace {

using i64 = std::int64_t;

void put(const char* name, const std::vector<double>& v) {
  if (!rec_exists(name)) rec_alloc(name, 8 * static_cast<i64>(v.size()));
  rec_write(name, 0, v.data(), 8 * static_cast<i64>(v.size()));
}

void start(int n) {
  std::vector<double> C(static_cast<std::size_t>(n) * n, 0.0);
  for (int k = 0; k < n; ++k) C[static_cast<std::size_t>(k) * n + k] = 1.0;
  put("Ca", C);
  put("Cb", C);
}

TEST(LocalExchangeScf, OneAtomEqualsRiHf) {
  init_runtime(256, 64);
  FitSystem sys({0.0, 0.0, 0.0}, {0}, {orbital_elements()[0]}, {fit_elements()[0]});
  const int n = sys.nbf(), M = sys.nfit();
  const i64 U = static_cast<i64>(n) * (n + 1) / 2, UM = static_cast<i64>(M) * (M + 1) / 2;
  // Model one-electron problem.
  std::vector<double> S(U, 0.0), H(U, 0.0);
  for (int m = 0; m < n; ++m)
    for (int k = 0; k <= m; ++k) {
      S[m * (m + 1) / 2 + k] = m == k ? 1.0 : 0.0;
      H[m * (m + 1) / 2 + k] = m == k ? -100.0 + 40.0 * m : 0.5 / (1 + m - k);
    }
  put("S", S);
  put("H", H);
  // The fit: metric, inverse, three-index integrals, pair fit.
  std::vector<double> V(UM), Vinv(UM), T(static_cast<std::size_t>(U * M));
  int2e_aux_coulomb_metric(V.data(), sys.fit, 0, 0.0);
  const ri_metric_factor_rec f = ri_metric_factor(V.data(), M, 0, 0.0);
  ri_metric_inverse_from_factor(Vinv.data(), f);
  int2e_coulomb3c_full_incore(sys.orbital, sys.fit, T.data(), 1e-16);
  auto pk = [](int p, int q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; };
  std::vector<double> C;
  for (int k = 0; k < n; ++k)
    for (int m = 0; m < n; ++m)
      for (int P = 0; P < M; ++P) {
        double s = 0.0;
        for (int Q = 0; Q < M; ++Q) s += Vinv[pk(P, Q)] * T[static_cast<i64>(pk(m, k)) * M + Q];
        C.push_back(s);
      }
  const std::vector<std::int32_t> layout = {1, 1, 0, n, 0, M, 0, 0};
  rec_alloc("ICmnn", 4 * static_cast<i64>(layout.size()));
  rec_write("ICmnn", 0, layout.data(), 4 * static_cast<i64>(layout.size()));
  put("Cmnn", C);
  std::vector<double> metric(3 * UM, 0.0);
  std::copy(V.begin(), V.end(), metric.begin() + 2 * UM);
  put("VMMle", metric);
  lri_le_records le;
  le.metric = "VMMle";
  le.M = M;
  ri_fit_tensor t = ri_fit_tensor_build(sys.orbital, sys.fit, f, 1e-16);

  struct Case { int Na, Nb, restricted; };
  for (const Case c : {Case{2, 2, 1}, Case{3, 2, 1}, Case{3, 2, 0}}) {
    SCOPED_TRACE(c.Na * 100 + c.Nb * 10 + c.restricted);
    scf_hf_records rec;
    scf_hf_settings set;
    set.threshold = 1e-9;
    set.n = n;
    set.Na = c.Na;
    set.Nb = c.Nb;
    set.restricted = c.restricted;
    set.maxit = 60;
    scf_hf_result ri, lx;
    start(n);
    capture_stdout([&] { ri = ri_scf_solver(rec, set, t); });
    start(n);
    capture_stdout([&] { lx = lri_le_hf_scf(rec, set, le); });
    // The open-shell model problems may end on a not-ground-state or
    // unconverged iterate: the same one in both loops. The parts are not
    // variational: orbitals equal to the convergence threshold move them at
    // first order.
    const double tol = c.Na == c.Nb ? 1e-10 : 1e-8;
    EXPECT_EQ(ri.status, lx.status);
    if (c.Na == c.Nb) {
      EXPECT_EQ(SCF_HF_CONVERGED, lx.status);
    }
    EXPECT_NEAR(ri.e_total, lx.e_total, tol);
    EXPECT_NEAR(ri.e_coul, lx.e_coul, 1e-7);
    EXPECT_NEAR(ri.e_exch, lx.e_exch, 1e-7);
    EXPECT_LT(lx.e_exch, -1e-3) << "an exchange term for every shell case";
  }
}

} // namespace
} // namespace talvero::test
