// Spin-orbital CI on random integrals: the spin-orbital integrals against
// the spatial ones, the class counts against the determinants listed, the
// reference block, diagonal, sigma vector and Davidson states against a
// Hamiltonian built from creation and annihilation operators over spin
// orbitals (Slater-Condon independent), and the contracted fit against
// states made by applying excitation operators to a reference part.
#include "correlation/config_ci/gsci_engine.hpp"
#include "correlation/config_ci/gsci_fit.hpp"
#include "correlation/record_names.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/scratch_store.hpp"

#include "ci_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace talvero {
namespace gsci_engine_test {
namespace {

using i64 = std::int64_t;
using test::ActiveIntegrals;
using test::apply_op;
using test::ci_pack;

// A space over m spatial orbitals (2m spin orbitals, bit 2i+s), its records
// and its determinants as bit strings in determinant order.
struct GsciSpace {
  gsci_tables_rec t;
  ActiveIntegrals I;
  int m = 0;
  i64 NT = 0;
  std::vector<std::uint64_t> bits;
  std::map<std::uint64_t, i64> index;
};

GsciSpace make(int Nd, int Nact, int Na, int m, unsigned seed) {
  GsciSpace s;
  s.m = m;
  s.I = test::random_active_integrals(m, seed);
  const int No = 2 * Nd, Nf = 2 * Nact, Nv = 2 * m - No - Nf;
  s.t = corr_gsci_class_tables(nullptr, No, Nf, Na, Nv, 2);
  s.NT = s.t.NT.back();
  const int L = s.t.len();
  std::vector<int> Ko(static_cast<std::size_t>(s.t.NTo.back() * L + 1));
  corr_gsci_class_tables(Ko.data(), No, Nf, Na, Nv, 2);
  const i64 S = i64(m) * (2 * m + 1);
  std::vector<double> H(static_cast<std::size_t>(S)), R(static_cast<std::size_t>(S * (S + 1) / 2));
  corr_gsci_expand_integrals(s.I.h.data(), s.I.g.data(), m, H.data(), R.data());
  rec_write(rec::sci_H, 0, H.data(), 8 * S);
  rec_write(rec::sci_R, 0, R.data(), 8 * S * (S + 1) / 2);
  rec_write(rec::ci_Ko, 0, Ko.data(), 4 * i64(Ko.size()));
  for (int c = 0; c < s.t.nclass; ++c) {
    const int y = s.t.rows[c].y;
    const std::vector<int> vs = corr_gsci_virtual_strings(y, Nv);
    for (i64 q = s.t.NTo[c]; q < s.t.NTo[c + 1]; ++q)
      for (i64 v = 0; v < s.t.virtual_strings(c); ++v) {
        std::uint64_t x = 0;
        for (int k = 0; k < L - y; ++k) x |= std::uint64_t{1} << Ko[q * L + k];
        for (int k = 0; k < y; ++k) x |= std::uint64_t{1} << (No + Nf + vs[v * y + k]);
        EXPECT_EQ(__builtin_popcountll(x), L);
        s.index[x] = static_cast<i64>(s.bits.size());
        s.bits.push_back(x);
      }
  }
  return s;
}

gsci_engine_args engine(const GsciSpace& s) {
  gsci_engine_args a;
  a.t = &s.t;
  a.M2 = 2 * s.m;
  a.H = rec::sci_H;
  a.R = rec::sci_R;
  a.Ko = rec::ci_Ko;
  return a;
}

// Dense NT x NT Hamiltonian from operators: one-electron and two-electron
// terms over spin orbitals of equal spin pairs.
std::vector<double> operator_hamiltonian(const GsciSpace& s) {
  const int n = s.m, M = 2 * n;
  const i64 NT = s.NT;
  std::vector<double> H(static_cast<std::size_t>(NT * NT), 0.0);
  auto add = [&](std::uint64_t x, i64 J, double v) {
    const auto it = s.index.find(x);
    if (it != s.index.end()) H[it->second * NT + J] += v;
  };
  for (i64 J = 0; J < NT; ++J) {
    for (int p = 0; p < M; ++p)
      for (int q = p % 2; q < M; q += 2) {
        std::uint64_t x = s.bits[J];
        double sg = 1.0;
        if (apply_op(x, q, false, sg) && apply_op(x, p, true, sg))
          add(x, J, sg * s.I.h1[(p / 2) * n + q / 2]);
      }
    for (int p = 0; p < M; ++p)
      for (int q = p % 2; q < M; q += 2)
        for (int r = 0; r < M; ++r)
          for (int t = r % 2; t < M; t += 2) {
            std::uint64_t x = s.bits[J];
            double sg = 1.0;
            if (apply_op(x, q, false, sg) && apply_op(x, t, false, sg) &&
                apply_op(x, r, true, sg) && apply_op(x, p, true, sg))
              add(x, J,
                  0.5 * sg * s.I.full[(((p / 2) * n + q / 2) * n + r / 2) * n + t / 2]);
          }
  }
  return H;
}

std::vector<double> eigenvalues(const std::vector<double>& H, i64 n) {
  std::vector<double> P(static_cast<std::size_t>(n * (n + 1) / 2));
  for (i64 i = 0; i < n; ++i)
    for (i64 j = 0; j <= i; ++j) P[i * (i + 1) / 2 + j] = H[i * n + j];
  std::vector<double> V(static_cast<std::size_t>(n * n)), w(static_cast<std::size_t>(n));
  eig_sym(P.data(), V.data(), w.data(), static_cast<int>(n));
  return w;
}

class GsciEngine : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(64, 64); }
};

TEST_F(GsciEngine, SpinOrbitalIntegralsClassesAndPicture) {
  const ActiveIntegrals I = test::random_active_integrals(3, 5);
  const int m = 3;
  const i64 S = m * (2 * m + 1);
  std::vector<double> H(S), R(S * (S + 1) / 2);
  corr_gsci_expand_integrals(I.h.data(), I.g.data(), m, H.data(), R.data());
  auto so = [&](int p, int q, int r, int s) { return R[ci_pack(ci_pack(p, q), ci_pack(r, s))]; };
  EXPECT_EQ(so(3, 1, 2, 2), I.full[((1 * m + 0) * m + 1) * m + 1]);
  EXPECT_EQ(so(3, 2, 1, 0), 0.0);
  EXPECT_EQ(so(2, 1, 1, 0), 0.0);
  EXPECT_EQ(so(5, 3, 4, 0), I.full[((2 * m + 1) * m + 2) * m + 0]);
  EXPECT_EQ(H[ci_pack(3, 1)], I.h1[1 * m + 0]);
  EXPECT_EQ(H[ci_pack(3, 2)], 0.0);

  // (Nd, Nact, Na, m): NT per class against binomials written out.
  const gsci_tables_rec t = corr_gsci_class_tables(nullptr, 2, 4, 2, 4, 2);
  // C(4, na_c) C(2, x) C(4, y), na_c = 2 + x - y.
  const i64 expect[9] = {6, 4 * 2, 4 * 4, 6 * 2 * 4, 1, 6, 4 * 4, 4 * 2 * 6, 6 * 6};
  for (int c = 0; c < 9; ++c) EXPECT_EQ(t.NT[c + 1] - t.NT[c], expect[c]) << c;
  EXPECT_EQ(corr_gsci_class_tables(nullptr, 2, 4, 2, 4, 1).nclass, 4);
  EXPECT_EQ(corr_gsci_class_tables(nullptr, 0, 4, 2, 0, 2).NT.back(), 6);  // F = NT

  const int occ[3] = {0, 1, 3};
  EXPECT_EQ(corr_gsci_picture(occ, 3, 2, 2, 2), "*|-|.");
  const int occ2[3] = {0, 3, 4};
  EXPECT_EQ(corr_gsci_picture(occ2, 3, 2, 2, 2), "+|-|+");
  const int occ3[2] = {1, 2};
  EXPECT_EQ(corr_gsci_picture(occ3, 2, 0, 4, 0), "|-+|");
}

// (Nd, Nact, Na, m): a CAS over inactive and virtual orbitals, no inactive
// orbitals, no virtual ones, an open-shell count of active electrons, and a
// single reference determinant.
TEST_F(GsciEngine, HamiltonianPiecesAndStatesAgainstOperators) {
  const int cases[][4] = {{1, 2, 2, 4}, {0, 2, 3, 4}, {1, 2, 1, 3}, {2, 1, 1, 4}, {1, 0, 0, 4}};
  unsigned seed = 21;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c[0] << c[1] << c[2] << c[3]);
    const GsciSpace s = make(c[0], c[1], c[2], c[3], seed++);
    const gsci_engine_args a = engine(s);
    const i64 NT = s.NT, F = s.t.NT[1];
    ASSERT_EQ(static_cast<i64>(s.index.size()), NT);  // all distinct
    const std::vector<double> H = operator_hamiltonian(s);

    rec_alloc(rec::ci_A, 8 * NT * NT);
    corr_gsci_reference_hamiltonian(rec::ci_A, a, F);
    std::vector<double> P(static_cast<std::size_t>(F * (F + 1) / 2));
    rec_read(rec::ci_A, 0, P.data(), 8 * i64(P.size()));
    for (i64 i = 0; i < F; ++i)
      for (i64 j = 0; j <= i; ++j) EXPECT_NEAR(P[i * (i + 1) / 2 + j], H[i * NT + j], 1e-12);
    corr_gsci_diagonal(rec::ci_A, a);
    std::vector<double> d(static_cast<std::size_t>(NT));
    rec_read(rec::ci_A, 0, d.data(), 8 * NT);
    for (i64 i = 0; i < NT; ++i) EXPECT_NEAR(d[i], H[i * NT + i], 1e-12);
    rec_free(rec::ci_A);

    // Sigma of a random vector, and of a start vector (class 0 only).
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(static_cast<std::size_t>(2 * NT)), y(x.size());
    for (double& v : x) v = u(gen);
    for (i64 i = F; i < NT; ++i) x[NT + i] = 0.0;
    rec_alloc(rec::ci_X, 8 * 2 * NT);
    rec_alloc(rec::ci_Y, 8 * 2 * NT);
    rec_write(rec::ci_X, 0, x.data(), 8 * 2 * NT);
    corr_gsci_sigma(rec::ci_Y, rec::ci_X, a, 0, 0);
    corr_gsci_sigma(rec::ci_Y, rec::ci_X, a, 1, 1);
    rec_read(rec::ci_Y, 0, y.data(), 8 * 2 * NT);
    for (int k = 0; k < 2; ++k)
      for (i64 i = 0; i < NT; ++i) {
        double e = 0.0;
        for (i64 j = 0; j < NT; ++j) e += H[i * NT + j] * x[k * NT + j];
        EXPECT_NEAR(y[k * NT + i], e, 1e-11) << k << " " << i;
      }
    rec_free(rec::ci_Y);
    rec_free(rec::ci_X);

    // The three lowest states of the whole space (E0 added).
    const int n = static_cast<int>(std::min<i64>(3, F));
    rec_alloc(rec::ci_E, 8 * n);
    rec_alloc(rec::ci_T, 8 * n * NT);
    rec_alloc(rec::ci_T0, 8 * n * F);
    corr_gsci_davidson(a, rec::ci_T, rec::ci_E, rec::ci_T0, 0.5, 1e-9, n);
    std::vector<double> E(static_cast<std::size_t>(n));
    rec_read(rec::ci_E, 0, E.data(), 8 * n);
    const std::vector<double> w = eigenvalues(H, NT);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(E[k], w[k] + 0.5, 1e-9) << k;
    rec_free(rec::ci_T0);
    rec_free(rec::ci_T);
    rec_free(rec::ci_E);
  }
}

// Applies a+_f1 .. a+_fk a_ek .. a_e1 to the reference part R over the
// determinants of the space.
void add_excited(const GsciSpace& s, const std::vector<double>& R, const std::vector<int>& emptied,
                 const std::vector<int>& filled, double c, std::vector<double>& psi) {
  for (i64 q = 0; q < static_cast<i64>(R.size()); ++q) {
    std::uint64_t x = s.bits[q];
    double sg = 1.0;
    bool ok = true;
    for (int e : emptied) ok = ok && apply_op(x, e, false, sg);
    for (auto f = filled.rbegin(); f != filled.rend(); ++f) ok = ok && apply_op(x, *f, true, sg);
    if (!ok) continue;
    const auto it = s.index.find(x);
    ASSERT_NE(it, s.index.end());
    psi[it->second] += c * sg * R[q];
  }
}

double fit(const GsciSpace& s, const std::vector<double>& psi) {
  const gsci_engine_args a = engine(s);
  const i64 NT = s.NT, F = s.t.NT[1];
  rec_alloc(rec::ci_T, 8 * 2 * NT);
  rec_alloc(rec::ci_T0, 8 * F);
  rec_write(rec::ci_T, 0, psi.data(), 8 * NT);
  const double G = corr_gsci_contracted_fit(a, rec::ci_T, rec::ci_T0, 0, 1);
  std::vector<double> rest(static_cast<std::size_t>(NT));
  rec_read(rec::ci_T, 8 * NT, rest.data(), 8 * NT);
  double nr = 0.0;
  for (double v : rest) nr += v * v;
  EXPECT_NEAR(std::sqrt(nr), G, 1e-12);
  rec_free(rec::ci_T0);
  rec_free(rec::ci_T);
  return G;
}

// A state made of excitation operators of every kind applied to a
// reference part lies in the span of the contracted functions (G = 0); a
// state without a reference part lies outside (G = its norm).
TEST_F(GsciEngine, ContractedFitOfExcitedReferenceParts) {
  const GsciSpace s = make(1, 2, 2, 4, 31);  // o: 0 1, f: 2..5, v: 6, 7
  const i64 NT = s.NT, F = s.t.NT[1];
  ASSERT_EQ(F, 6);
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> R(static_cast<std::size_t>(F));
  for (double& v : R) v = u(gen);
  std::vector<double> psi(static_cast<std::size_t>(NT), 0.0);
  std::copy(R.begin(), R.end(), psi.begin());
  add_excited(s, R, {2}, {4}, 0.7, psi);          // internal single
  add_excited(s, R, {5}, {3}, -0.4, psi);         // its reverse direction
  add_excited(s, R, {0, 3}, {2, 5}, 0.3, psi);    // internal double
  add_excited(s, R, {1}, {7}, 0.5, psi);          // external single
  add_excited(s, R, {0, 2}, {4, 6}, -0.6, psi);   // semi-internal double
  add_excited(s, R, {1, 4}, {6, 7}, 0.8, psi);    // external double
  EXPECT_NEAR(fit(s, psi), 0.0, 1e-5);

  // Only the part beyond the reference: nothing to build on.
  std::vector<double> outer(psi);
  std::fill(outer.begin(), outer.begin() + F, 0.0);
  double n2 = 0.0;
  for (double v : outer) n2 += v * v;
  EXPECT_NEAR(fit(s, outer), std::sqrt(n2), 1e-12);

  // A single reference determinant: the space is its singles and doubles,
  // all reached by contracted functions.
  const GsciSpace one = make(2, 0, 0, 4, 41);
  std::vector<double> any(static_cast<std::size_t>(one.NT));
  for (double& v : any) v = u(gen);
  EXPECT_NEAR(fit(one, any), 0.0, 1e-5);
}

} // namespace
}  // namespace gsci_engine_test
} // namespace talvero
