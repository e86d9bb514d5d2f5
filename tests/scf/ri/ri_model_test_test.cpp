// The dense model methods over fitted integrals against slow references
// written here from the orbital-basis four-index integrals
// (pq|rs) = sum_PQ (pq|P) A_PQ (Q|rs) of small random data: the Fock
// matrix, the CIS matrix (column by column, and by the direct-summation
// sigma), the eigenvalues printed by CIS and CIS2, and the reference
// element of CIS2, which is the closed-form second-order doubles energy;
// CIS2 stops when the occupied and virtual orbital energies overlap.
#include "scf/ri/ri_model_test.hpp"

#include "numeric/linear_algebra/jacobi.hpp"
#include "random_data.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace ri_model_test_test {
namespace {

using vec = std::vector<double>;

// Random model: R symmetric in its basis indices, A positive definite,
// orbitals near the unit matrix and H with occupied diagonal near -2 and
// virtual near +1 (so every doubles denominator is far from zero).
struct Model {
  // Orbitals are ordered as Nc filled ones left out of the excitations, then No active occupied,
  // then Nv virtual, with Nv = N - Nc - No. M is the extent of the fit index.
  int M, N, Nc, No, Nv;
  // The first index runs fastest in each array: R at P + M (m + N n), A at P + M Q, Phi at m + N p
  // with orbital p as a column, H at m + N n.
  vec R, A, Phi, H;
  vec mo3; // (P|pq) at P + M (p + N q)
  vec Fmo; // reference MO Fock matrix
  // The steps depend on their order: mo3 needs R and Phi, and Fmo comes last because it calls eri,
  // which reads mo3 and A. Consecutive seeds from seed to seed + 3 feed R, A, Phi and H.
  Model(int M_, int N_, int Nc_, int No_, unsigned seed) : M(M_), N(N_), Nc(Nc_), No(No_) {
    Nv = N - Nc - No;
    const vec r = test::random_values(std::size_t(M) * N * N, seed, -0.15, 0.15);
    R.assign(r.size(), 0.0);
    for (int P = 0; P < M; ++P)
      for (int m = 0; m < N; ++m)
        for (int n = 0; n <= m; ++n)
          R[P + M * (m + N * n)] = R[P + M * (n + N * m)] = r[P + M * (m + N * n)];
    const vec g = test::random_values(std::size_t(M) * M, seed + 1);
    A.assign(std::size_t(M) * M, 0.0);
    // A = 0.5 I + g g^T / M, so no eigenvalue falls below 0.5 whatever g holds.
    for (int P = 0; P < M; ++P)
      for (int Q = 0; Q < M; ++Q) {
        double s = P == Q ? 0.5 : 0.0;
        for (int k = 0; k < M; ++k)
          s += g[P + M * k] * g[Q + M * k] / M;
        A[P + M * Q] = s;
      }
    const vec c = test::random_values(std::size_t(N) * N, seed + 2, -0.1, 0.1);
    Phi = c;
    // The orbitals are not orthonormalised. Both sides of each comparison use the same Phi, so the
    // checks do not need it.
    for (int p = 0; p < N; ++p)
      Phi[p + N * p] += 1.0;
    const vec h = test::random_values(std::size_t(N) * N, seed + 3, -0.1, 0.1);
    H.assign(std::size_t(N) * N, 0.0);
    for (int m = 0; m < N; ++m)
      for (int n = 0; n <= m; ++n)
        H[m + N * n] = H[n + N * m] = h[m + N * n];
    // With N = 6, Nc = 1, No = 2 the shifts are -2.0, -2.1, -2.2 for the filled rows and 1.3, 1.4,
    // 1.5 for the virtual ones, each on top of noise of at most 0.1.
    for (int m = 0; m < N; ++m)
      H[m + N * m] += m < Nc + No ? -2.0 - 0.1 * m : 1.0 + 0.1 * m;
    mo3.assign(std::size_t(M) * N * N, 0.0);
    for (int P = 0; P < M; ++P)
      for (int p = 0; p < N; ++p)
        for (int q = 0; q < N; ++q) {
          double s = 0.0;
          for (int m = 0; m < N; ++m)
            for (int n = 0; n < N; ++n)
              s += Phi[m + N * p] * Phi[n + N * q] * R[P + M * (m + N * n)];
          mo3[P + M * (p + N * q)] = s;
        }
    Fmo.assign(std::size_t(N) * N, 0.0);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q) {
        double s = 0.0;
        for (int m = 0; m < N; ++m)
          for (int n = 0; n < N; ++n)
            s += Phi[m + N * p] * H[m + N * n] * Phi[n + N * q];
        // The sum runs over all Nc + No filled orbitals, so the first Nc contribute to the mean
        // field although no excitation leaves them.
        for (int k = 0; k < Nc + No; ++k)
          s += 2.0 * eri(p, q, k, k) - eri(p, k, k, q);
        Fmo[p + N * q] = s;
      }
  }
  double eri(int p, int q, int r, int s) const {
    double v = 0.0;
    for (int P = 0; P < M; ++P)
      for (int Q = 0; Q < M; ++Q)
        v += mo3[P + M * (p + N * q)] * A[P + M * Q] * mo3[Q + M * (r + N * s)];
    return v;
  }
  // occ and vir turn excitation indices into orbital numbers: with Nc = 1 and No = 2, occ(1) is 2
  // and vir(0) is 3.
  int occ(int i) const { return Nc + i; }
  int vir(int a) const { return Nc + No + a; }
  double f(int p, int q) const { return Fmo[p + N * q]; }
  // Singlet CIS matrix element <ia|A|jb>.
  double cis(int i, int a, int j, int b) const {
    const int I = occ(i), J = occ(j), Av = vir(a), B = vir(b);
    double v = 2.0 * eri(Av, I, J, B) - eri(Av, B, I, J);
    // Phi does not diagonalise the Fock matrix, so whole virtual and occupied blocks enter here,
    // not just orbital energy differences on the diagonal.
    if (i == j)
      v += f(Av, B);
    if (a == b)
      v -= f(J, I);
    return v;
  }
  // Occupied minus virtual diagonal Fock elements, hence negative when there is a gap. From H
  // alone, two orbitals at -2.1 and two at 1.3 give -6.8.
  double delta(int i, int j, int a, int b) const {
    return f(occ(i), occ(i)) + f(occ(j), occ(j)) - f(vir(a), vir(a)) - f(vir(b), vir(b));
  }
  // The model's AO Fock matrix: H + 2J - K from the kernels.
  vec fock() const {
    // The kernels update F in place, so it starts as a copy of H. One Coulomb call adds a single
    // J, which is why it is made twice.
    vec F = H;
    ri_model_add_coulomb(F.data(), Phi.data(), R.data(), A.data(), M, N, Nc + No);
    ri_model_add_coulomb(F.data(), Phi.data(), R.data(), A.data(), M, N, Nc + No);
    ri_model_sub_exchange(F.data(), Phi.data(), R.data(), A.data(), M, N, Nc + No);
    return F;
  }
  // Orbitals are columns of length N, so skipping Nc of them moves N * Nc doubles. The pointers
  // look into Phi and last only as long as its storage.
  const double *occ_cols() const { return Phi.data() + N * Nc; }
  const double *vir_cols() const { return Phi.data() + N * (Nc + No); }
};

// The CIS2 matrix, column by column, from the four-index integrals: singles
// scaled by 1/sqrt(2) on the way in and sqrt(2) on the way out, then
// symmetrised.
vec cis2_reference(const Model &m) {
  // Index 0 is the reference and the single (i, a) sits at 1 + a + Nv i. For No = 2 and Nv = 3
  // that gives n = 7.
  const int No = m.No, Nv = m.Nv, ns = No * Nv, n = ns + 1;
  auto I = [&](int i) { return m.occ(i); };
  auto V = [&](int a) { return m.vir(a); };
  vec B(std::size_t(n) * n, 0.0);
  // Each pass applies the operator to one unit vector: column 0 has y0 = 1 and no singles, the
  // others have y0 = 0 and a single nonzero entry in x.
  for (int c = 0; c < n; ++c) {
    vec x(ns, 0.0);
    const double y0 = c == 0 ? 1.0 : 0.0;
    if (c > 0)
      x[c - 1] = 1.0 / std::sqrt(2.0);
    auto X = [&](int i, int a) { return x[a + Nv * i]; };
    vec s(n, 0.0);
    auto S = [&](int i, int a) -> double & { return s[1 + a + Nv * i]; };
    for (int i = 0; i < No; ++i)
      for (int a = 0; a < Nv; ++a)
        for (int j = 0; j < No; ++j)
          for (int b = 0; b < Nv; ++b)
            S(i, a) += m.cis(i, a, j, b) * X(j, b);
    // Doubles amplitudes and their coupling back.
    std::vector<double> t(std::size_t(ns) * ns);
    auto T = [&](int i, int j, int a, int b) -> double & {
      return t[a + Nv * (b + Nv * (i + No * j))];
    };
    // The occupied-virtual Fock elements are not zero for these orbitals, so a single also reaches
    // the doubles through f. The numerator and delta are unchanged when (i, a) and (j, b) swap,
    // and so is T.
    for (int i = 0; i < No; ++i)
      for (int j = 0; j < No; ++j)
        for (int a = 0; a < Nv; ++a)
          for (int b = 0; b < Nv; ++b) {
            double v = y0 * m.eri(V(a), I(i), V(b), I(j)) + X(j, b) * m.f(I(i), V(a)) +
                       X(i, a) * m.f(I(j), V(b));
            for (int k = 0; k < Nv; ++k)
              v +=
                  X(i, k) * m.eri(V(a), V(k), V(b), I(j)) + X(j, k) * m.eri(V(b), V(k), V(a), I(i));
            for (int k = 0; k < No; ++k)
              v -=
                  X(k, b) * m.eri(V(a), I(i), I(k), I(j)) + X(k, a) * m.eri(V(b), I(j), I(k), I(i));
            T(i, j, a, b) = v / m.delta(i, j, a, b);
          }
    // This needs T complete, since u also reads the element with a and b exchanged. Every pair is
    // visited in both orders, so updating only the singles of the second index pair is enough.
    for (int i = 0; i < No; ++i)
      for (int j = 0; j < No; ++j)
        for (int a = 0; a < Nv; ++a)
          for (int b = 0; b < Nv; ++b) {
            const double u = 2.0 * T(i, j, a, b) - T(i, j, b, a);
            s[0] += u * m.eri(V(b), I(j), V(a), I(i));
            S(j, b) += u * m.f(I(i), V(a));
            for (int k = 0; k < Nv; ++k)
              S(j, k) += u * m.eri(V(b), V(k), V(a), I(i));
            for (int k = 0; k < No; ++k)
              S(k, b) -= u * m.eri(V(a), I(i), I(k), I(j));
          }
    // Second-order singles terms.
    vec Xo(std::size_t(No) * No, 0.0), Yv(std::size_t(Nv) * Nv, 0.0);
    // Xo and Yv contain integrals and denominators only, so they are the same for every column. In
    // column 0 they have no effect, because x is zero there.
    for (int k = 0; k < No; ++k)
      for (int i = 0; i < No; ++i)
        for (int j = 0; j < No; ++j)
          for (int a = 0; a < Nv; ++a)
            for (int b = 0; b < Nv; ++b)
              Xo[k + No * i] +=
                  (2.0 * m.eri(V(a), I(j), V(b), I(i)) - m.eri(V(b), I(j), V(a), I(i))) /
                  m.delta(i, j, a, b) * m.eri(V(b), I(k), V(a), I(j));
    for (int a = 0; a < Nv; ++a)
      for (int b = 0; b < Nv; ++b)
        for (int i = 0; i < No; ++i)
          for (int j = 0; j < No; ++j)
            for (int k = 0; k < Nv; ++k)
              Yv[a + Nv * b] +=
                  (2.0 * m.eri(V(k), I(i), V(a), I(j)) - m.eri(V(a), I(i), V(k), I(j))) /
                  m.delta(i, j, k, a) * m.eri(V(b), I(j), V(k), I(i));
    // The trace of Xo equals the second-order doubles energy, the same number as s[0] in column 0.
    // It shifts every single, and the Xo and Yv sums then take out the parts tied to orbitals i
    // and a.
    double tr = 0.0;
    for (int k = 0; k < No; ++k)
      tr += Xo[k + No * k];
    for (int i = 0; i < No; ++i)
      for (int a = 0; a < Nv; ++a) {
        double v = X(i, a) * tr;
        for (int k = 0; k < No; ++k)
          v -= X(k, a) * Xo[k + No * i];
        for (int b = 0; b < Nv; ++b)
          v -= X(i, b) * Yv[a + Nv * b];
        S(i, a) += v;
      }
    // w depends on (i, a) alone: it contracts x with 2(ai|dk) - (di|ak). The outer factor and the
    // denominator then carry it to (j, b).
    for (int j = 0; j < No; ++j)
      for (int b = 0; b < Nv; ++b)
        for (int i = 0; i < No; ++i)
          for (int a = 0; a < Nv; ++a) {
            double w = 0.0;
            for (int k = 0; k < No; ++k)
              for (int d = 0; d < Nv; ++d)
                w +=
                    X(k, d) * (2.0 * m.eri(V(a), I(i), V(d), I(k)) - m.eri(V(d), I(i), V(a), I(k)));
            S(j, b) += (2.0 * m.eri(V(a), I(i), V(b), I(j)) - m.eri(V(b), I(i), V(a), I(j))) * w /
                       m.delta(i, j, a, b);
          }
    // Before scaling, the reference row is twice the reference column, as both halves of T feed
    // s[0]. The factor 1/sqrt(2) on the row and sqrt(2) on the column make them equal, while the
    // singles block keeps its size.
    for (int k = 1; k < n; ++k)
      s[k] *= std::sqrt(2.0);
    for (int r = 0; r < n; ++r)
      B[r + std::size_t(n) * c] = s[r];
  }
  // Xo carries the denominator of only one of its two indices, so B is not symmetric. Averaging
  // goes into a copy because each element needs both untouched partners.
  vec Bs = B;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      Bs[r + n * c] = 0.5 * (B[r + n * c] + B[c + n * r]);
  return Bs;
}

// Packs one triangle row by row, element (r, j) at r (r + 1) / 2 + j, so B must be symmetric.
// Callers compare entry by entry with printed values, which therefore have to come in the same
// order.
vec eigenvalues(const vec &B, int n) {
  vec P;
  for (int r = 0; r < n; ++r)
    for (int j = 0; j <= r; ++j)
      P.push_back(B[j + std::size_t(n) * r]);
  vec V(std::size_t(n) * n), w(n);
  eig_jacobi(P.data(), V.data(), w.data(), n, 0);
  return w;
}

// The numbers of the row printed after the label.
vec printed_row(const std::string &out, const std::string &label) {
  // The label must fill a whole line that has another before it. The match starts at the preceding
  // newline, so the row begins label.size() + 2 characters later, 4 for "E:".
  const std::size_t at = out.find("\n" + label + "\n");
  EXPECT_NE(at, std::string::npos) << out;
  std::istringstream in(out.substr(at + label.size() + 2));
  std::string line;
  std::getline(in, line);
  std::istringstream row(line);
  vec v;
  for (double x; row >> x;)
    v.push_back(x);
  return v;
}

// The model's records for the methods that read them.
ri_model_names write_records(const Model &m) {
  // Only H, Rmnn, Amm and the orbitals are written; the other two names get no data here. The
  // runtime must be initialised before this is called.
  const ri_model_names r{rec::ri_Snn, rec::ri_Hnn, rec::ri_Rnnm, rec::ri_Rmnn, rec::ri_Amm};
  auto put = [](const char *name, const vec &v) {
    rec_alloc(name, 8 * std::int64_t(v.size()));
    rec_write(name, 0, v.data(), 8 * std::int64_t(v.size()));
  };
  put(r.H, m.H);
  put(r.Rmnn, m.R);
  put(r.Amm, m.A);
  put(rec::Ca, m.Phi);
  return r;
}

TEST(RiModelTest, FockAndCisSigmaMatchFourIndexReference) {
  const Model m(7, 6, 1, 2, 11);
  const vec F = m.fock();
  for (int p = 0; p < m.N; ++p)
    for (int q = 0; q < m.N; ++q) {
      double s = 0.0;
      for (int a = 0; a < m.N; ++a)
        for (int b = 0; b < m.N; ++b)
          s += m.Phi[a + m.N * p] * F[a + m.N * b] * m.Phi[b + m.N * q];
      EXPECT_NEAR(s, m.f(p, q), 1e-12) << p << " " << q;
    }
  const int n = m.No * m.Nv;
  const vec x = test::random_values(n, 5);
  vec fast(n, 0.0), direct(n, 0.0);
  for (int c = 0; c < n; ++c) {
    vec e(n, 0.0), s(n, 0.0);
    e[c] = 1.0;
    ri_model_cis_sigma(s.data(), e.data(), m.occ_cols(), m.vir_cols(), F.data(), m.R.data(),
                       m.A.data(), m.M, m.N, m.No, m.Nv);
    // A row index splits into i = r / Nv and a = r % Nv: with Nv = 3, r = 4 is i = 1, a = 1.
    for (int r = 0; r < n; ++r)
      EXPECT_NEAR(s[r], m.cis(r / m.Nv, r % m.Nv, c / m.Nv, c % m.Nv), 1e-12) << r << " " << c;
  }
  // sigma accumulates, the direct form agrees.
  fast.assign(n, 1.0);
  // Starting both at 1.0 exposes a form that overwrites its output while the other adds to it.
  direct.assign(n, 1.0);
  ri_model_cis_sigma(fast.data(), x.data(), m.occ_cols(), m.vir_cols(), F.data(), m.R.data(),
                     m.A.data(), m.M, m.N, m.No, m.Nv);
  ri_model_cis_sigma_direct(direct.data(), x.data(), m.occ_cols(), m.vir_cols(), F.data(),
                            m.R.data(), m.A.data(), m.M, m.N, m.No, m.Nv);
  for (int r = 0; r < n; ++r)
    EXPECT_NEAR(fast[r], direct[r], 1e-12);
}

TEST(RiModelTest, CisAndCis2EigenvaluesMatchReference) {
  test::init_runtime(16, 16);
  const Model m(6, 6, 1, 2, 23);
  const ri_model_names r = write_records(m);
  const int n = m.No * m.Nv;
  vec Acis(std::size_t(n) * n);
  for (int c = 0; c < n; ++c)
    for (int k = 0; k < n; ++k)
      Acis[k + n * c] = m.cis(k / m.Nv, k % m.Nv, c / m.Nv, c % m.Nv);
  const std::string cis =
      test::capture_stdout([&] { ri_model_method(r, rec::Ca, rec::test::CIS, m.M, m.N, m.Nc, m.No); });
  EXPECT_NE(cis.find(std::string(n, '.') + "\n"), std::string::npos) << cis;
  // These values are read back from printed text and held to 2e-8, where the in-memory checks use
  // 1e-12.
  const vec e_cis = printed_row(cis, "E:"), w_cis = eigenvalues(Acis, n);
  ASSERT_EQ(e_cis.size(), std::size_t(n));
  for (int k = 0; k < n; ++k)
    EXPECT_NEAR(e_cis[k], w_cis[k], 2e-8);

  const vec B = cis2_reference(m);
  // The reference element is the second-order doubles energy.
  double e2 = 0.0;
  // This checks the reference matrix itself. Summed over a and b, (2v - w) v equals v^2 + (v -
  // w)^2 / 2, so with negative denominators e2 must be negative.
  for (int i = 0; i < m.No; ++i)
    for (int j = 0; j < m.No; ++j)
      for (int a = 0; a < m.Nv; ++a)
        for (int b = 0; b < m.Nv; ++b) {
          const double v = m.eri(m.vir(a), m.occ(i), m.vir(b), m.occ(j));
          const double w = m.eri(m.vir(a), m.occ(j), m.vir(b), m.occ(i));
          e2 += (2.0 * v - w) * v / m.delta(i, j, a, b);
        }
  EXPECT_NEAR(B[0], e2, 1e-12);
  EXPECT_LT(e2, 0.0);
  const std::string cis2 =
      test::capture_stdout([&] { ri_model_method(r, rec::Ca, rec::test::CIS2, m.M, m.N, m.Nc, m.No); });
  const vec e_cis2 = printed_row(cis2, "E:"), w_cis2 = eigenvalues(B, n + 1);
  ASSERT_EQ(e_cis2.size(), std::size_t(n + 1));
  for (int k = 0; k <= n; ++k)
    EXPECT_NEAR(e_cis2[k], w_cis2[k], 2e-8);
  // The couplings make the spectrum differ from CIS plus the reference.
  EXPECT_GT(std::fabs(w_cis2[1] - w_cis[0]), 1e-6);
}

// No virtual orbitals: CIS2 works on the reference alone, whose energy is 0.
TEST(RiModelTest, Cis2WithoutVirtualsIsTheReference) {
  test::init_runtime(16, 16);
  // Nc + No = 4 = N leaves Nv = 0, so every sum over virtuals is empty and the matrix is 1 by 1.
  const Model m(5, 4, 1, 3, 31);
  const ri_model_names r = write_records(m);
  const std::string out =
      test::capture_stdout([&] { ri_model_method(r, rec::Ca, rec::test::CIS2, m.M, m.N, m.Nc, m.No); });
  const vec e = printed_row(out, "E:");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0], 0.0);
  EXPECT_EQ(test::capture_stdout([&] { ri_model_method(r, rec::Ca, rec::test::XYZ, m.M, m.N, m.Nc, m.No); }),
            "");
}

// Occupied orbital energies above the virtual ones: CIS2 stops with a
// message instead of dividing by vanishing or wrong-signed denominators.
TEST(RiModelTest, Cis2StopsWithoutAGap) {
  Model m(5, 4, 0, 2, 41);
  // The first two diagonals move from about -2 to about 4, the last two from about 1.2 to about
  // -4.8. Fmo keeps its old values, but only H reaches the records and this test does not use Fmo.
  for (int p = 0; p < m.N; ++p) m.H[p + m.N * p] += p < 2 ? 6.0 : -6.0;
  // The stop ends the process, so the run happens in a child, which sets up its own runtime and
  // records.
  const test::ChildResult r = test::run_in_child([&] {
    test::init_runtime(16, 16);
    const ri_model_names names = write_records(m);
    ri_model_method(names, rec::Ca, rec::test::CIS2, m.M, m.N, m.Nc, m.No);
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("the second-order denominators vanish"), std::string::npos) << r.out;
}

} // namespace
}  // namespace ri_model_test_test
} // namespace talvero
