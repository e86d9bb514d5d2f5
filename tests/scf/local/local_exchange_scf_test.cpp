// Local-exchange RI-HF loop on one atom, where the pair fit is the full
// fit (C^P_mn = sum_Q V^-1_PQ (Q|mn)): its energies equal those of the
// RI-HF loop with the fitted tensor, closed shell and open shells, from the
// same start on a model one-electron problem (S = 1, a fixed H).
#include "scf/local/local_exchange_scf.hpp"

#include "../../integrals/coulomb_fit/fit_gradient_support.hpp"
#include "integrals/coulomb_fit/coulomb3c_incore.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "integrals/local_fit/pair_fit.hpp"
#include "scf/ri/ri_hf.hpp"
#include "test_support.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

namespace talvero::test {
namespace local_exchange_scf_test {
namespace {

using i64 = std::int64_t;

void put(const char* name, const std::vector<double>& v) {
  if (!rec_exists(name)) rec_alloc(name, 8 * static_cast<i64>(v.size()));
  rec_write(name, 0, v.data(), 8 * static_cast<i64>(v.size()));
}

void start(int n) {
  std::vector<double> C(static_cast<std::size_t>(n) * n, 0.0);
  for (int k = 0; k < n; ++k) C[static_cast<std::size_t>(k) * n + k] = 1.0;
  put(rec::Ca, C);
  put(rec::Cb, C);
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
  put(rec::S, S);
  put(rec::H, H);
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
  rec_alloc(rec::ICmnn, 4 * static_cast<i64>(layout.size()));
  rec_write(rec::ICmnn, 0, layout.data(), 4 * static_cast<i64>(layout.size()));
  put(rec::Cmnn, C);
  std::vector<double> metric(3 * UM, 0.0);
  std::copy(V.begin(), V.end(), metric.begin() + 2 * UM);
  put(rec::test::VMMle, metric);
  lri_le_records le;
  le.metric = rec::test::VMMle;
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

// Three atoms, every pair listed: the Fock build over the records of the
// pair-fit set-up equals dense sums over the coefficient array assembled
// block by block and the reference three-index tensor T, for random
// occupied orbitals: plain J = C^T V C D, K_mn = sum_i C_mi^T V C_ni;
// robust J = T d + C^T (T D - V d), K_mn = sum_i [C_mi T_ni + T_mi C_ni -
// C_mi^T V C_ni].
TEST(LocalExchangeScf, PairFitRecordsGiveTheDenseFock) {
  init_runtime(256, 64);
  FitSystem sys({0.0, 0.0, 0.0, 1.1, 0.4, 1.5, -0.9, 1.2, -0.3}, {0, 1, 1}, orbital_elements(),
                fit_elements());
  const basis_rec* ob = sys.orbital;
  const basis_rec* fb = sys.fit;
  const int n = sys.nbf(), M = sys.nfit(), natom = 3, No = 3;
  const i64 U = static_cast<i64>(n) * (n + 1) / 2, UM = static_cast<i64>(M) * (M + 1) / 2;
  const int owner[3] = {0, 0, 0}, nbr[9] = {0, 1, 2, 0, 1, 2, 0, 1, 2};
  gint_fit2c_build(rec::Cmnn, rec::ICmnn, ob, fb, owner, nbr, 1e-12, 1e-14, 3, 0);
  // Dense C(P, m, n) from the blocks.
  std::vector<double> C(static_cast<std::size_t>(M) * n * n, 0.0);
  for (int J = 0; J < natom; ++J)
    for (int I = 0; I < natom; ++I) {
      const int nJ = ob->sets[J]->nf, nI = ob->sets[I]->nf;
      const int fJ = fb->sets[J]->nf, fI = fb->sets[I]->nf;
      std::vector<double> b1(static_cast<std::size_t>(fJ) * nJ * nI), b2(static_cast<std::size_t>(fI) * nJ * nI);
      const double* RJ = ob->coords + 3 * J;
      gint_fit2c_block(1e-15, 1e-14, b1.data(), b2.data(), ob->sets[J], ob->sets[I], fb->sets[J],
                       fb->sets[I], RJ, I == J ? RJ : ob->coords + 3 * I, 3, 0);
      for (int v = 0; v < nI; ++v)
        for (int u = 0; u < nJ; ++u) {
          const i64 m = ob->atom_first[J] + u, k = ob->atom_first[I] + v, pi = u + nJ * v;
          for (int P = 0; P < fJ; ++P) C[(static_cast<i64>(fb->atom_first[J] + P) * n + m) * n + k] = b1[P + fJ * pi];
          if (I != J)
            for (int P = 0; P < fI; ++P) C[(static_cast<i64>(fb->atom_first[I] + P) * n + m) * n + k] = b2[P + fI * pi];
        }
    }
  std::vector<double> V(UM);
  int2e_aux_coulomb_metric(V.data(), fb, 0, 0.0);
  std::vector<double> metric(3 * UM, 0.0);
  std::copy(V.begin(), V.end(), metric.begin() + 2 * UM);
  put(rec::test::VMMle, metric);
  auto pk = [](i64 p, i64 q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; };
  // Random orbitals and the density of the first No.
  const std::vector<double> orb = random_vector(static_cast<std::size_t>(n) * n, 7);
  put(rec::Ca, orb);
  std::vector<double> D(U, 0.0);
  for (int m = 0; m < n; ++m)
    for (int k = 0; k <= m; ++k)
      for (int i = 0; i < No; ++i) D[pk(m, k)] += orb[i * n + m] * orb[i * n + k];
  put(rec::Da, D);
  // Stored three-index integrals for the robust form, and the reference
  // tensor T[(P n + m) n + k] = (P|mk).
  ri_sparse3_write(rec::IMNN, rec::VMNN, ob, fb, 1e-14, owner, nbr);
  const std::vector<double> T = sys.reference_tensor();
  // Dense references: d = C.D, gamma = (P|mk) D_mk, the half transforms.
  std::vector<double> d(M, 0.0), Vd(M, 0.0), g(M, 0.0);
  for (int P = 0; P < M; ++P)
    for (int m = 0; m < n; ++m)
      for (int k = 0; k < n; ++k) {
        d[P] += C[(static_cast<i64>(P) * n + m) * n + k] * 2.0 * D[pk(m, k)];
        g[P] += T[(static_cast<i64>(P) * n + m) * n + k] * 2.0 * D[pk(m, k)];
      }
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q < M; ++Q) Vd[P] += V[pk(P, Q)] * d[Q];
  std::vector<double> H(static_cast<std::size_t>(M) * n * No, 0.0), R(H.size(), 0.0);
  for (int P = 0; P < M; ++P)
    for (int m = 0; m < n; ++m)
      for (int i = 0; i < No; ++i)
        for (int k = 0; k < n; ++k) {
          H[(static_cast<i64>(m) * No + i) * M + P] += orb[i * n + k] * C[(static_cast<i64>(P) * n + k) * n + m];
          R[(static_cast<i64>(m) * No + i) * M + P] += orb[i * n + k] * T[(static_cast<i64>(P) * n + k) * n + m];
        }
  auto dot = [&](const std::vector<double>& a, int m, const std::vector<double>& b, int k, int i) {
    double x = 0.0;
    for (int P = 0; P < M; ++P) x += a[(static_cast<i64>(m) * No + i) * M + P] * b[(static_cast<i64>(k) * No + i) * M + P];
    return x;
  };
  for (const bool robust : {false, true}) {
    SCOPED_TRACE(robust ? "robust" : "plain");
    for (const char* r : {rec::FJ, rec::Fa}) put(r, std::vector<double>(U, 0.0));
    lri_le_records le;
    le.metric = rec::test::VMMle;
    le.M = M;
    if (robust) {
      le.layout3 = rec::IMNN;
      le.values3 = rec::VMNN;
    }
    lri_le_fock(le, rec::FJ, rec::Fa, rec::Fb, rec::Da, rec::Da, rec::Ca, rec::Ca, n, No, No, 1);
    std::vector<double> FJ(U), Fa(U);
    rec_read(rec::FJ, 0, FJ.data(), 8 * U);
    rec_read(rec::Fa, 0, Fa.data(), 8 * U);
    double errJ = 0.0, errK = 0.0, bigJ = 0.0, bigK = 0.0;
    for (int m = 0; m < n; ++m)
      for (int k = 0; k <= m; ++k) {
        double j = 0.0, x = 0.0;
        for (int P = 0; P < M; ++P)
          j += robust ? T[(static_cast<i64>(P) * n + m) * n + k] * d[P] +
                            C[(static_cast<i64>(P) * n + m) * n + k] * (g[P] - Vd[P])
                      : C[(static_cast<i64>(P) * n + m) * n + k] * Vd[P];
        for (int i = 0; i < No; ++i) {
          double cvc = 0.0;
          for (int P = 0; P < M; ++P)
            for (int Q = 0; Q < M; ++Q)
              cvc += H[(static_cast<i64>(m) * No + i) * M + P] * V[pk(P, Q)] *
                     H[(static_cast<i64>(k) * No + i) * M + Q];
          x += robust ? dot(H, m, R, k, i) + dot(R, m, H, k, i) - cvc : cvc;
        }
        errJ = std::max(errJ, std::fabs(FJ[pk(m, k)] - j));
        errK = std::max(errK, std::fabs(Fa[pk(m, k)] + x));
        bigJ = std::max(bigJ, std::fabs(j));
        bigK = std::max(bigK, std::fabs(x));
      }
    EXPECT_LT(errJ, 1e-9 * bigJ);
    EXPECT_LT(errK, 1e-9 * bigK);
    EXPECT_GT(bigK, 1e-3);
  }
}

} // namespace
}  // namespace local_exchange_scf_test
} // namespace talvero::test
