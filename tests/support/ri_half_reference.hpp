// Slow dense reference of the fitted three-index second-index steps: the
// half transform X, its slices S over a second coefficient block and their
// back transform Y.
#pragma once

#include <cstdint>
#include <vector>

namespace talvero::test {

struct SecondIndexReference {
  std::vector<double> X; // X(P, r, i) at (i N + r) M + P = sum_n (P|r n) C(n, i)
  std::vector<double> S; // S_i(P, j) at i M m + P + M j = sum_r X(P, r, i) C(r, ni + j)
  std::vector<double> Y; // Y(P, r, i), laid out as X, = sum_j S_i(P, j) C(r, ni + j)
};

// r3(P, r, n) gives the three-index integral; C is N x (ni + m), column major.
template <class R3>
SecondIndexReference second_index_reference(R3 r3, const std::vector<double>& C, int N, int M,
                                            int ni, int m) {
  using i64 = std::int64_t;
  SecondIndexReference d;
  d.X.assign(static_cast<std::size_t>(ni) * N * M, 0.0);
  d.S.assign(static_cast<std::size_t>(ni) * M * m, 0.0);
  d.Y.assign(d.X.size(), 0.0);
  for (int i = 0; i < ni; ++i)
    for (int r = 0; r < N; ++r)
      for (int P = 0; P < M; ++P)
        for (int n = 0; n < N; ++n) d.X[(i64{i} * N + r) * M + P] += r3(P, r, n) * C[n + i64{N} * i];
  for (int i = 0; i < ni; ++i)
    for (int j = 0; j < m; ++j)
      for (int P = 0; P < M; ++P)
        for (int r = 0; r < N; ++r)
          d.S[i64{i} * M * m + P + i64{M} * j] +=
              d.X[(i64{i} * N + r) * M + P] * C[r + i64{N} * (ni + j)];
  for (int i = 0; i < ni; ++i)
    for (int r = 0; r < N; ++r)
      for (int P = 0; P < M; ++P)
        for (int j = 0; j < m; ++j)
          d.Y[(i64{i} * N + r) * M + P] +=
              d.S[i64{i} * M * m + P + i64{M} * j] * C[r + i64{N} * (ni + j)];
  return d;
}

// The fitted exchange of the half transform X (laid out as in
// SecondIndexReference) with the packed symmetric metric inverse V:
// K(r, s) = -sum_i sum_PQ X(P, r, i) V(P, Q) X(Q, s, i), packed lower
// triangle of order N.
inline std::vector<double> fitted_exchange_reference(const std::vector<double>& X,
                                                     const std::vector<double>& V, int N, int M,
                                                     int ni) {
  using i64 = std::int64_t;
  auto tri = [](i64 p) { return p * (p + 1) / 2; };
  std::vector<double> K(static_cast<std::size_t>(tri(N)), 0.0);
  for (int r = 0; r < N; ++r)
    for (int s = 0; s <= r; ++s) {
      double k = 0.0;
      for (int i = 0; i < ni; ++i)
        for (int P = 0; P < M; ++P)
          for (int Q = 0; Q < M; ++Q)
            k -= X[(i64{i} * N + r) * M + P] * V[P >= Q ? tri(P) + Q : tri(Q) + P] *
                 X[(i64{i} * N + s) * M + Q];
      K[static_cast<std::size_t>(tri(r) + s)] = k;
    }
  return K;
}

} // namespace talvero::test
