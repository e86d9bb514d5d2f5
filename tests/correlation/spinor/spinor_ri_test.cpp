// Density-fitted Coulomb and exchange of the two-spinor SCF over the
// three-index records of the Dirac-Coulomb stage: the fit right-hand side,
// J and -K equal dense contractions of the three-index array read from the
// records (-K the same with one orbital per batch as with all), and the
// fitted four-index integrals built from that array approach the exact
// ones of the four-index stage far better than those of the conjugated
// pair order would.
#include "correlation/record_names.hpp"
#include "correlation/spinor/spinor_fock.hpp"
#include "correlation/spinor/spinor_ri.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "integrals/integral_stages.hpp"
#include "../../integrals/stage_test_support.hpp"
#include "random_data.hpp"
#include "inverse_fit_metric.hpp"
#include "spinor_inputs.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace talvero {
namespace spinor_ri_test {
namespace {

using i64 = std::int64_t;
using cplx = std::complex<double>;

const std::vector<test::StageAtom> kRiAtoms = {
    {1, 0.0, 0.0, 0.0}, {1, 0.3, -0.2, 1.4}, {1, -1.1, 0.4, 0.3}};

TEST(SpinorRi, FittedCoulombAndExchangeAreDenseContractions) {
  test::init_runtime(64, 64);
  test::store_stage_inputs(kRiAtoms, "STO-3G");
  const std::string file = test::write_temp_file(test::SPINOR_RI_LIBRARY, "spinor_ri_library.inp");
  test::capture_stdout([&] {
    inp_read_basis(file.c_str(), "basis", rec::Basis, rec::Molecule, rec::Nbasis, nullptr, 137.0,
                   nullptr, 2, 0, 0, -1);
    inp_read_basis(file.c_str(), "basis2", rec::Basis2, rec::Molecule, rec::Nfit, nullptr, 0.0,
                   nullptr, 0, 1, 1, -1);
  });
  test::capture_stdout([] {
    gint_stage_coulomb3c_spinor(rec::Molecule, rec::Basis, rec::Basis2, rec::test::Qmn, no_record,
                                no_record, 1e-14, no_record, rec::Imnn, rec::Vmnn);
  });
  // The dense array B(P; mu, nu) from the records.
  test::dense_three_index b = test::read_three_index(rec::Imnn, rec::Vmnn);
  const int N = b.N, M = b.M;
  ASSERT_EQ(N, 24);
  ASSERT_EQ(M, 15);
  // The dump of the developer check holds the same array, over all pairs
  // and over the pairs nu <= mu.
  for (int full : {1, 0}) {
    std::string printed = test::capture_stdout(
        [&] { mcm_ri_dump_three_index(rec::Imnn, rec::Vmnn, rec::Rmnn, full); });
    EXPECT_EQ(printed.rfind("Rmnn:\n", 0), 0u) << printed.substr(0, 80);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1 + M);
    const i64 D = full ? static_cast<i64>(N) * N : static_cast<i64>(N) * (N + 1) / 2;
    const std::vector<double> R = test::read_doubles(rec::Rmnn, 2 * D * M);
    double worst = 0.0;
    for (int mu = 0; mu < N; ++mu)
      for (int nu = 0; nu < (full ? N : mu + 1); ++nu)
        for (int P = 0; P < M; ++P) {
          const i64 pair = full ? static_cast<i64>(mu) * N + nu : static_cast<i64>(mu) * (mu + 1) / 2 + nu;
          worst = std::max(worst, std::abs(b(P, mu, nu) - cplx(R[2 * (pair * M + P)], R[2 * (pair * M + P) + 1])));
        }
    EXPECT_EQ(worst, 0.0) << full;
    rec_free(rec::Rmnn);
  }
  const test::InverseFitMetric vinv(M);

  const i64 nn = static_cast<i64>(N) * (N + 1) / 2;
  const auto full = [&](const std::vector<double>& A, int r, int c) {
    const i64 k = 2 * (r <= c ? static_cast<i64>(c) * (c + 1) / 2 + r : static_cast<i64>(r) * (r + 1) / 2 + c);
    return r <= c ? cplx(A[k], A[k + 1]) : cplx(A[k], -A[k + 1]);
  };
  std::vector<double> D = test::random_vec(static_cast<std::size_t>(2 * nn), 21);
  for (int p = 0; p < N; ++p) D[2 * (static_cast<i64>(p) * (p + 1) / 2 + p) + 1] = 0.0;
  const int No = 5;
  const std::vector<double> C = test::random_vec(static_cast<std::size_t>(2 * N * No), 22);
  const std::vector<double> d = test::random_vec(static_cast<std::size_t>(M), 23);
  for (const auto& name : {rec::Dnn, rec::Fnn, rec::test::Jnn}) rec_alloc(name, 16 * nn);
  rec_alloc(rec::Ca, 16 * static_cast<i64>(N) * No);
  test::write_doubles(rec::Dnn, D);
  test::write_doubles(rec::Ca, C);
  test::write_doubles(rec::dm, d);

  mcm_ri_fit_rhs(rec::Imnn, rec::Vmnn, rec::Dnn, rec::vm);
  const std::vector<double> v = test::read_doubles(rec::vm, M);
  for (int P = 0; P < M; ++P) {
    double ref = 0.0;
    for (int mu = 0; mu < N; ++mu)
      for (int nu = 0; nu < N; ++nu) ref += (b(P, mu, nu) * full(D, mu, nu)).real();
    EXPECT_NEAR(v[P], ref, 1e-12 * (1.0 + std::fabs(ref))) << P;
  }
  mcm_ri_coulomb_matrix(rec::Imnn, rec::Vmnn, rec::test::Jnn, rec::dm);
  const std::vector<double> J = test::read_doubles(rec::test::Jnn, 2 * nn);
  double worst = 0.0, big = 0.0;
  for (int mu = 0; mu < N; ++mu)
    for (int nu = 0; nu <= mu; ++nu) {
      cplx ref = 0.0;
      for (int P = 0; P < M; ++P) ref += d[P] * b(P, mu, nu);
      worst = std::max(worst, std::abs(ref - full(J, nu, mu)));
      big = std::max(big, std::abs(ref));
    }
  EXPECT_GT(big, 0.1);
  EXPECT_LT(worst, 1e-12 * big);

  // K(nu, mu) = sum_i sum_PQ conj(X(P; nu, i)) Vinv(P, Q) X(Q; mu, i).
  std::vector<cplx> X(static_cast<std::size_t>(M) * N * No);
  const auto x = [&](int P, int mu, int i) -> cplx& { return X[(static_cast<i64>(P) * N + mu) * No + i]; };
  for (int P = 0; P < M; ++P)
    for (int mu = 0; mu < N; ++mu)
      for (int i = 0; i < No; ++i)
        for (int nu = 0; nu < N; ++nu)
          x(P, mu, i) += b(P, mu, nu) * std::conj(cplx(C[2 * (nu + N * i)], C[2 * (nu + N * i) + 1]));
  for (int bt : {1, No}) {
    mcm_ri_exchange_matrix(rec::Fnn, rec::Imnn, rec::Vmnn, rec::Vmm, rec::Ca, No, bt);
    const std::vector<double> K = test::read_doubles(rec::Fnn, 2 * nn);
    worst = big = 0.0;
    for (int mu = 0; mu < N; ++mu)
      for (int nu = 0; nu <= mu; ++nu) {
        cplx ref = 0.0;
        for (int i = 0; i < No; ++i)
          for (int P = 0; P < M; ++P)
            for (int Q = 0; Q < M; ++Q) ref += std::conj(x(P, nu, i)) * vinv(P, Q) * x(Q, mu, i);
        worst = std::max(worst, std::abs(-ref - full(K, nu, mu)));
        big = std::max(big, std::abs(ref));
      }
    EXPECT_GT(big, 0.1) << bt;
    EXPECT_LT(worst, 1e-12 * big) << bt;
  }

  // The fitted (pq|rs) = sum_PQ B(P; q, p) Vinv(P, Q) B(Q; s, r) against
  // the exact integrals, and the same with the pair order conjugated.
  test::capture_stdout(
      [] { gint_stage_eri_spinor(rec::Molecule, rec::Basis, rec::Qnn, rec::Vnnnn, 1e-14); });
  mcm_load_spinor_eri(rec::Rnnnn, rec::Vnnnn);
  const std::vector<double> R = test::read_doubles(rec::Rnnnn, 2 * static_cast<i64>(N) * N * N * N);
  double err[2] = {0.0, 0.0}, size = 0.0;
  for (int q = 0; q < N; q += 2)
    for (int p = 0; p < N; p += 3)
      for (int s = 0; s < N; s += 2)
        for (int r = 1; r < N; r += 3) {
          cplx fit[2] = {0.0, 0.0};
          for (int P = 0; P < M; ++P)
            for (int Q = 0; Q < M; ++Q) {
              fit[0] += b(P, q, p) * vinv(P, Q) * b(Q, s, r);
              fit[1] += std::conj(b(P, q, p)) * vinv(P, Q) * std::conj(b(Q, s, r));
            }
          const i64 k = 2 * (p + N * (q + static_cast<i64>(N) * (r + static_cast<i64>(N) * s)));
          const cplx exact(R[k], R[k + 1]);
          size = std::max(size, std::abs(exact));
          for (int w = 0; w < 2; ++w) err[w] = std::max(err[w], std::abs(fit[w] - exact));
        }
  EXPECT_GT(size, 0.1);
  EXPECT_LT(err[0], 0.2 * err[1]) << err[0] << " " << err[1];
  EXPECT_LT(err[0], 0.05 * size) << err[0] << " " << size;
}

} // namespace
}  // namespace spinor_ri_test
} // namespace talvero
