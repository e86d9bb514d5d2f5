// Density-fitted builds under several processes against dense sums over the
// quadrature reference (P|mn) formed on every process: the in-memory fitted
// tensor with fit rows dealt over the processes, and the Coulomb and
// exchange builds over each process's sparse and half-transformed records.
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "integrals/coulomb_fit/ri_half3.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include "fit_projection_support.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace talvero::test {
namespace {

using i64 = std::int64_t;

i64 tri(i64 n) { return n * (n + 1) / 2; }

FitSystem three_atoms() {
  return FitSystem({0.0, 0.0, 0.0, 0.4, -0.3, 1.5, -1.2, 0.9, 3.0}, {0, 1, 1},
                   orbital_elements(), fit_elements());
}

TEST(RiRecordsMpi, FittedTensorRowsOverProcesses) {
  const FitSystem sys = three_atoms();
  const int N = sys.nbf(), M = sys.nfit();
  const std::vector<double> ref = sys.reference_tensor();
  std::vector<double> V(static_cast<std::size_t>(tri(M)));
  int2e_aux_coulomb_metric(V.data(), sys.fit, 0, 0.0);
  message(V.data(), static_cast<int>(V.size()), MSG_DOUBLE, 0, 'b');
  const ri_metric_factor_rec f = ri_metric_factor(V.data(), M, 0, 0.0);
  std::vector<double> Vinv(V.size());
  ri_metric_inverse_from_factor(Vinv.data(), f);
  const ri_fit_tensor t = ri_fit_tensor_build(sys.orbital, sys.fit, f, 1e-14);
  const i64 np = t.npair;
  // Fitted (x|y) over this process's rows, summed over processes.
  const std::vector<std::pair<int, int>> pairs = {{0, 0}, {5, 2}, {N - 1, 3}, {N - 1, N - 1}};
  std::vector<double> fitted;
  for (auto [m, n] : pairs)
    for (auto [l, s] : pairs) {
      double v = 0.0;
      for (int q = 0; q < t.q1 - t.q0; ++q)
        v += t.B[q * np + tri(m) + n] * t.B[q * np + tri(l) + s];
      fitted.push_back(v);
    }
  message(fitted.data(), static_cast<int>(fitted.size()), MSG_DOUBLE, 0, '+');
  if (!run_state.master) return;
  auto R3 = [&](int P, int m, int n) { return ref[(static_cast<std::size_t>(P) * N + m) * N + n]; };
  int k = 0;
  for (auto [m, n] : pairs)
    for (auto [l, s] : pairs) {
      double direct = 0.0;
      for (int P = 0; P < M; ++P)
        for (int Q = 0; Q < M; ++Q)
          direct += R3(P, m, n) * Vinv[P >= Q ? tri(P) + Q : tri(Q) + P] * R3(Q, l, s);
      EXPECT_NEAR(fitted[k++], direct, 1e-8 * (1.0 + std::fabs(direct)));
    }
}

TEST(RiRecordsMpi, SparseCoulombAndExchangeOverProcesses) {
  const FitSystem sys = three_atoms();
  const int N = sys.nbf(), M = sys.nfit();
  const i64 np = tri(N);
  const std::vector<double> ref = sys.reference_tensor();
  auto R3 = [&](int P, int m, int n) { return ref[(static_cast<std::size_t>(P) * N + m) * N + n]; };
  ri_sparse3_write("IMNN", "VMNN", sys.orbital, sys.fit, 0.0);
  // The master's operands (random stand-ins, the same on every process).
  const std::vector<double> Vinv = random_vec(tri(M), 61), C = random_vec(i64{N} * N, 62),
                            D = random_vec(np, 63);
  auto vinv = [&](int P, int Q) { return Vinv[P >= Q ? tri(P) + Q : tri(Q) + P]; };
  for (auto [name, v] : {std::pair{"VMM", &Vinv}, std::pair{"Ca", &C}, std::pair{"D", &D}}) {
    rec_alloc(name, 8 * static_cast<i64>(v->size()));
    rec_write(name, 0, v->data(), 8 * static_cast<i64>(v->size()));
  }
  rec_alloc("J", 8 * np);
  rec_alloc("K", 8 * np);
  ri_coulomb_matrix("J", "D", nullptr, "IMNN", "VMNN", "VMM", nullptr);
  const int nc = 3;
  ri_transform_first_index("Vmno", "IMNN", "VMNN", "Ca", 0, nc);
  ri_exchange_matrix("K", "Vmno", "VMM", nc, 0);
  if (!run_state.master) return;
  std::vector<double> J(np), K(np);
  rec_read("J", 0, J.data(), 8 * np);
  rec_read("K", 0, K.data(), 8 * np);
  std::vector<double> gamma(M, 0.0), c(M, 0.0);
  for (int P = 0; P < M; ++P)
    for (int m = 0; m < N; ++m)
      for (int n = 0; n < N; ++n) gamma[P] += R3(P, m, n) * packed_at(D.data(), m, n);
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q < M; ++Q) c[P] += vinv(P, Q) * gamma[Q];
  std::vector<double> X(static_cast<std::size_t>(M) * N * nc, 0.0);
  for (int P = 0; P < M; ++P)
    for (int r = 0; r < N; ++r)
      for (int i = 0; i < nc; ++i)
        for (int n = 0; n < N; ++n)
          X[(static_cast<std::size_t>(P) * N + r) * nc + i] += R3(P, r, n) * C[n + i64{N} * i];
  for (int r = 0; r < N; ++r)
    for (int s = 0; s <= r; ++s) {
      double j = 0.0, k = 0.0;
      for (int P = 0; P < M; ++P) j += R3(P, r, s) * c[P];
      for (int i = 0; i < nc; ++i)
        for (int P = 0; P < M; ++P)
          for (int Q = 0; Q < M; ++Q)
            k -= X[(static_cast<std::size_t>(P) * N + r) * nc + i] * vinv(P, Q) *
                 X[(static_cast<std::size_t>(Q) * N + s) * nc + i];
      EXPECT_NEAR(J[tri(r) + s], j, 1e-8 * (1.0 + std::fabs(j))) << r << " " << s;
      EXPECT_NEAR(K[tri(r) + s], k, 1e-8 * (1.0 + std::fabs(k))) << r << " " << s;
    }
}

} // namespace
} // namespace talvero::test
