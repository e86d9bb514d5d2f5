// The singles matrices of the unrestricted spin-orbital family against an
// explicit determinant build: random real integrals with eightfold symmetry,
// two different orthonormal orbital sets for the two spins (so a
// non-canonical Fock matrix and o_a != o_b, v_a != v_b), H applied in
// second quantisation to bit-string determinants, and <S|H - E_ref|S'>
// between the singly excited determinants a+(a) a(i)|ref>.
#include "correlation/unrestricted/ucc_kernels.hpp"

#include "ci_reference.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

namespace talvero::ucc_cis_matrices_tests {
namespace ucc_cis_matrices_test {
namespace {

using test::ActiveIntegrals;
using test::apply_op;

// Orthonormal columns from random ones (Gram-Schmidt), column-major n x n.
std::vector<double> orthonormal(int n, unsigned seed) {
  std::vector<double> U = test::random_vec(std::size_t(n) * n, seed);
  for (int c = 0; c < n; ++c) {
    double* u = &U[std::size_t(c) * n];
    for (int p = 0; p < c; ++p) {
      const double* w = &U[std::size_t(p) * n];
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += u[k] * w[k];
      for (int k = 0; k < n; ++k) u[k] -= s * w[k];
    }
    double s = 0.0;
    for (int k = 0; k < n; ++k) s += u[k] * u[k];
    for (int k = 0; k < n; ++k) u[k] /= std::sqrt(s);
  }
  return U;
}

// Spin orbitals: alpha orbital p is P = p, beta orbital p is P = n + p, each
// spin in its own orbital set.
struct SpinOrbitalModel {
  int n = 0;
  std::vector<double> h[2];      // h_s(p, q) at p n + q
  std::vector<double> g[2][2];   // (pq|rs) with p, q of spin s1 and r, s of s2
  double one(int P, int Q) const {
    if (P / n != Q / n) return 0.0;
    return h[P / n][std::size_t(P % n) * n + Q % n];
  }
  // (PQ|RS) over spin orbitals.
  double coulomb(int P, int Q, int R, int S) const {
    if (P / n != Q / n || R / n != S / n) return 0.0;
    const std::size_t k = ((std::size_t(P % n) * n + Q % n) * n + R % n) * n + S % n;
    return g[P / n][R / n][k];
  }
  // <PQ||RS> = (PR|QS) - (PS|QR).
  double anti(int P, int Q, int R, int S) const {
    return coulomb(P, R, Q, S) - coulomb(P, S, Q, R);
  }
};

SpinOrbitalModel model(int n, unsigned seed) {
  const ActiveIntegrals I = test::random_active_integrals(n, seed);
  const std::vector<double> U[2] = {orthonormal(n, seed + 1), orthonormal(n, seed + 2)};
  SpinOrbitalModel m;
  m.n = n;
  const std::size_t n2 = std::size_t(n) * n;
  for (int s = 0; s < 2; ++s) {
    const std::vector<double>& C = U[s];
    m.h[s].assign(n2, 0.0);
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q)
        for (int a = 0; a < n; ++a)
          for (int b = 0; b < n; ++b)
            m.h[s][p * n + q] += C[p * n + a] * C[q * n + b] * I.h1[a * n + b];
  }
  // Quarter transformations, one index at a time.
  for (int s1 = 0; s1 < 2; ++s1)
    for (int s2 = 0; s2 < 2; ++s2) {
      std::vector<double> x = I.full, y(x.size());
      const std::vector<double>* C[4] = {&U[s1], &U[s1], &U[s2], &U[s2]};
      for (int pos = 0; pos < 4; ++pos) {
        std::fill(y.begin(), y.end(), 0.0);
        std::size_t stride = 1;
        for (int k = pos; k < 3; ++k) stride *= n;
        for (std::size_t e = 0; e < x.size(); ++e) {
          const std::size_t idx = (e / stride) % n, base = e - idx * stride;
          for (int p = 0; p < n; ++p) y[base + p * stride] += (*C[pos])[p * n + idx] * x[e];
        }
        x.swap(y);
      }
      m.g[s1][s2] = x;
    }
  return m;
}

using State = std::map<std::uint64_t, double>;

// H |x> with H = sum h_PQ a+P aQ + 1/2 sum (PQ|RS) a+P a+R aS aQ.
State apply_h(const SpinOrbitalModel& m, std::uint64_t x) {
  const int L = 2 * m.n;
  State out;
  for (int P = 0; P < L; ++P)
    for (int Q = 0; Q < L; ++Q) {
      const double v = m.one(P, Q);
      std::uint64_t y = x;
      double sg = 1.0;
      if (v == 0.0 || !apply_op(y, Q, false, sg) || !apply_op(y, P, true, sg)) continue;
      out[y] += sg * v;
    }
  for (int P = 0; P < L; ++P)
    for (int Q = 0; Q < L; ++Q)
      for (int R = 0; R < L; ++R)
        for (int S = 0; S < L; ++S) {
          const double v = m.coulomb(P, Q, R, S);
          std::uint64_t y = x;
          double sg = 1.0;
          if (v == 0.0 || !apply_op(y, Q, false, sg) || !apply_op(y, S, false, sg) ||
              !apply_op(y, R, true, sg) || !apply_op(y, P, true, sg))
            continue;
          out[y] += 0.5 * sg * v;
        }
  return out;
}

// a+(A) a(I) |ref>: its bits and sign.
struct Single {
  std::uint64_t bits;
  double sign;
};
Single excite(std::uint64_t ref, int A, int I) {
  Single s{ref, 1.0};
  const bool ok = apply_op(s.bits, I, false, s.sign) && apply_op(s.bits, A, true, s.sign);
  EXPECT_TRUE(ok);
  return s;
}

// Dense <S_p|H - E_ref|S_q> over the singles given as (A, I) pairs.
std::vector<double> singles_oracle(const SpinOrbitalModel& m, std::uint64_t ref,
                                   const std::vector<std::pair<int, int>>& singles) {
  const State h0 = apply_h(m, ref);
  const double e_ref = h0.count(ref) ? h0.at(ref) : 0.0;
  const std::size_t N = singles.size();
  std::vector<double> M(N * N, 0.0);
  for (std::size_t q = 0; q < N; ++q) {
    const Single ket = excite(ref, singles[q].first, singles[q].second);
    const State hk = apply_h(m, ket.bits);
    for (std::size_t p = 0; p < N; ++p) {
      const Single bra = excite(ref, singles[p].first, singles[p].second);
      const auto it = hk.find(bra.bits);
      M[p * N + q] = (it == hk.end() ? 0.0 : it->second * bra.sign * ket.sign) -
                     (p == q ? e_ref : 0.0);
    }
  }
  return M;
}

struct Blocks {
  std::vector<double> Fooa, Foob, Fvva, Fvvb, Rvovoaa, Rvovobb, Rvvooab, Rvovoba;
};

// The family's blocks of the model with oa, ob occupied orbitals, from the
// spin-orbital Fock matrix f_PQ = h_PQ + sum_m <Pm||Qm> of the reference.
Blocks blocks(const SpinOrbitalModel& m, int oa, int ob) {
  const int n = m.n, va = n - oa, vb = n - ob;
  std::vector<int> occ;
  for (int i = 0; i < oa; ++i) occ.push_back(i);
  for (int i = 0; i < ob; ++i) occ.push_back(n + i);
  auto f = [&](int P, int Q) {
    double v = m.one(P, Q);
    for (int M : occ) v += m.anti(P, M, Q, M);
    return v;
  };
  // Spin orbitals of occupied i and virtual a of each spin.
  auto oA = [](int i) { return i; };
  auto oB = [n](int i) { return n + i; };
  auto vA = [oa](int a) { return oa + a; };
  auto vB = [n, ob](int a) { return n + ob + a; };
  Blocks b;
  for (int j = 0; j < oa; ++j)
    for (int i = 0; i < oa; ++i) b.Fooa.push_back(f(oA(i), oA(j)));
  for (int j = 0; j < ob; ++j)
    for (int i = 0; i < ob; ++i) b.Foob.push_back(f(oB(i), oB(j)));
  for (int c = 0; c < va; ++c)
    for (int a = 0; a < va; ++a) b.Fvva.push_back(f(vA(a), vA(c)));
  for (int c = 0; c < vb; ++c)
    for (int a = 0; a < vb; ++a) b.Fvvb.push_back(f(vB(a), vB(c)));
  // vovo blocks (a, i, b, j) fastest first.
  for (int j = 0; j < oa; ++j)
    for (int c = 0; c < va; ++c)
      for (int i = 0; i < oa; ++i)
        for (int a = 0; a < va; ++a) b.Rvovoaa.push_back(m.anti(vA(a), oA(i), vA(c), oA(j)));
  for (int j = 0; j < ob; ++j)
    for (int c = 0; c < vb; ++c)
      for (int i = 0; i < ob; ++i)
        for (int a = 0; a < vb; ++a) b.Rvovobb.push_back(m.anti(vB(a), oB(i), vB(c), oB(j)));
  // ba: first and third index beta virtual, second and fourth alpha occupied.
  for (int j = 0; j < oa; ++j)
    for (int c = 0; c < vb; ++c)
      for (int i = 0; i < oa; ++i)
        for (int a = 0; a < vb; ++a) b.Rvovoba.push_back(m.anti(vB(a), oA(i), vB(c), oA(j)));
  // vvoo ab (a, b, i, j): a, i alpha; b, j beta.
  for (int j = 0; j < ob; ++j)
    for (int i = 0; i < oa; ++i)
      for (int c = 0; c < vb; ++c)
        for (int a = 0; a < va; ++a) b.Rvvooab.push_back(m.anti(vA(a), vB(c), oA(i), oB(j)));
  return b;
}

std::uint64_t reference_bits(int n, int oa, int ob) {
  std::uint64_t x = 0;
  for (int i = 0; i < oa; ++i) x |= std::uint64_t{1} << i;
  for (int i = 0; i < ob; ++i) x |= std::uint64_t{1} << (n + i);
  return x;
}

double max_packed_difference(const std::vector<double>& H, const std::vector<double>& M,
                             std::size_t N) {
  double worst = 0.0;
  for (std::size_t p = 0; p < N; ++p)
    for (std::size_t q = 0; q <= p; ++q)
      worst = std::max(worst, std::fabs(H[p * (p + 1) / 2 + q] - M[p * N + q]));
  return worst;
}

TEST(UccCisMatrices, SpinConservingSinglesAreTheDeterminantMatrix) {
  struct Case {
    int n, oa, ob;
    unsigned seed;
  } cases[] = {{5, 3, 2, 11u}, {5, 2, 2, 23u}, {4, 1, 3, 37u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    const SpinOrbitalModel m = model(c.n, c.seed);
    const int va = c.n - c.oa, vb = c.n - c.ob;
    const Blocks b = blocks(m, c.oa, c.ob);
    std::vector<std::pair<int, int>> singles;
    for (int i = 0; i < c.oa; ++i)
      for (int a = 0; a < va; ++a) singles.push_back({c.oa + a, i});
    for (int i = 0; i < c.ob; ++i)
      for (int a = 0; a < vb; ++a) singles.push_back({c.n + c.ob + a, c.n + i});
    const std::size_t N = singles.size();
    const std::vector<double> M = singles_oracle(m, reference_bits(c.n, c.oa, c.ob), singles);
    std::vector<double> H(N * (N + 1) / 2, 99.0); // every element is overwritten
    ucc_cis_matrix_packed(H.data(), b.Fooa.data(), b.Foob.data(), b.Fvva.data(), b.Fvvb.data(),
                          b.Rvovoaa.data(), b.Rvovobb.data(), b.Rvvooab.data(), c.oa, c.ob, va,
                          vb);
    EXPECT_LT(max_packed_difference(H, M, N), 1e-12);
    // The Fock matrix of the two orbital sets is not diagonal.
    EXPECT_GT(std::fabs(b.Fooa.size() > 1 ? b.Fooa[1] : b.Fvva[1]), 1e-3);
  }
}

TEST(UccCisMatrices, SpinFlipSinglesAreTheDeterminantMatrix) {
  const int n = 5, oa = 3, ob = 2, vb = n - ob;
  const SpinOrbitalModel m = model(n, 53u);
  const Blocks b = blocks(m, oa, ob);
  // a+(b beta) a(i alpha): one alpha electron fewer, one beta more.
  std::vector<std::pair<int, int>> singles;
  for (int i = 0; i < oa; ++i)
    for (int a = 0; a < vb; ++a) singles.push_back({n + ob + a, i});
  const std::size_t N = singles.size();
  const std::vector<double> M = singles_oracle(m, reference_bits(n, oa, ob), singles);
  std::vector<double> H(N * (N + 1) / 2, 99.0);
  ucc_cism_matrix_packed(H.data(), b.Fooa.data(), b.Fvvb.data(), b.Rvovoba.data(), oa, vb);
  EXPECT_LT(max_packed_difference(H, M, N), 1e-12);
}

} // namespace
}  // namespace ucc_cis_matrices_test
} // namespace talvero::ucc_cis_matrices_tests
