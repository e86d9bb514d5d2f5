// The orbital-specific virtual analysis of MP2: the Hylleraas functional
// against its closed form for canonical Fock blocks, the doubles quadratic
// form against the product with the linear doubles residual, and the word on a
// canonical system, where the diagonal-denominator and the solved energies
// agree with the MP2 energy sum T~ R written here; on a non-canonical
// system the solved energy stays the MP2 energy of the canonical one.
#include "correlation/incore/incore_dispatch.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/incore_kernels/orbital_specific.hpp"
#include "dense_incore_reference.hpp"
#include "incore_record_set.hpp"
#include "random_data.hpp"
#include "correlation/incore_kernels/doubles_linear.hpp"
#include "correlation/incore_kernels/products_updates.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace talvero::incore_olmp2_test {
namespace {

using namespace test::dense_incore;

// Canonical MP2: T = R / (Foo_ii + Foo_jj - Fvv_aa - Fvv_bb) and E = sum T~ R.
double canonical_mp2(const System& s, Vec& T) {
  const int o = s.o, v = s.v;
  T.assign(s.Rvvoo.size(), 0.0);
  double e = 0.0;
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          const size_t k = ((size_t(i) * o + j) * v + a) * v + b;
          T[k] = s.Rvvoo[k] / (s.Foo[i * o + i] + s.Foo[j * o + j] - s.Fvv[a * v + a] -
                               s.Fvv[b * v + b]);
        }
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          const size_t k = ((size_t(i) * o + j) * v + a) * v + b;
          const size_t t = ((size_t(i) * o + j) * v + b) * v + a;
          e += (2.0 * T[k] - T[t]) * s.Rvvoo[k];
        }
  return e;
}

std::vector<double> printed_e2(const std::string& out) {
  const std::regex re("(?:^|\n) E2= *(-?[0-9.]+)\n");
  std::vector<double> x;
  for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it)
    x.push_back(std::stod((*it)[1].str()));
  return x;
}

TEST(IncoreOlmp2, HylleraasFunctionalOfCanonicalAmplitudes) {
  const System s = canonical_system(make_system(2, 3, 41, true));
  Vec T;
  const double e = canonical_mp2(s, T);
  double h = 1.0;
  ick_hylleraas_t2_closed(s.Foo.data(), s.Fvv.data(), s.Rvvoo.data(), T.data(), &h, s.o, s.v);
  EXPECT_NEAR(h, e, 1e-13);
  const Vec zero(T.size(), 0.0);
  ick_hylleraas_t2_closed(s.Foo.data(), s.Fvv.data(), s.Rvvoo.data(), zero.data(), &h, s.o, s.v);
  EXPECT_EQ(h, 0.0);
}

// The quadratic form of pair-symmetric doubles is the spin-adapted product
// of T with the terms of the doubles residual linear in T (Fock, ladders,
// rings), formed by the loop kernel of those terms.
TEST(IncoreOlmp2, QuadraticFormIsTheLinearResidualProduct) {
  test::init_runtime(16, 16);
  const System s = make_system(2, 3, 47, true);
  const Vec r = test::random_values(s.Rvvoo.size(), 3, -0.05, 0.05);
  Vec T(r.size());
  const int o = s.o, v = s.v;
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b)
          T[((size_t(i) * o + j) * v + a) * v + b] =
              r[((size_t(i) * o + j) * v + a) * v + b] + r[((size_t(j) * o + i) * v + b) * v + a];
  double q = 0.0, e = 0.0;
  ick_doubles_quadratic_form_closed(T.data(), s.Foo.data(), s.Fvv.data(), s.Roooo.data(),
                                    s.Rvovo.data(), s.Rvvoo.data(), s.Rvvvv.data(), &q, o, v);
  Vec L(T.size(), 0.0);
  ick_t2_residual_t2_linear(L.data(), T.data(), s.Foo.data(), s.Fvv.data(), s.Roooo.data(),
                            s.Rvovo.data(), s.Rvvoo.data(), s.Rvvvv.data(), o, v);
  ick_energy_t2_closed(T.data(), L.data(), &e, o, v);
  EXPECT_NEAR(q, e, 1e-12 * std::fabs(e));
  const Vec zero(T.size(), 0.0);
  ick_doubles_quadratic_form_closed(zero.data(), s.Foo.data(), s.Fvv.data(), s.Roooo.data(),
                                    s.Rvovo.data(), s.Rvvoo.data(), s.Rvvvv.data(), &q, o, v);
  EXPECT_EQ(q, 0.0);
}

// Orbital-specific virtuals of a non-canonical system: orthonormal rows;
// the kept ones span the leading eigenvectors of the squared diagonal pair
// amplitudes T' (formed here in the canonical virtuals), counted against
// the threshold; the kept and the discarded sets each semicanonical with
// ascending energies.
TEST(IncoreOlmp2, OrbitalVirtualsSpanTheLeadingPairDensity) {
  test::init_runtime(16, 16);
  const System s = make_system(2, 4, 53, true, 0.5);
  const int o = s.o, v = s.v;
  const size_t V = size_t(v), vv = V * V;
  Vec C;
  jacobi_eigenvectors(s.Fvv, v, C); // column k: canonical virtual k
  Vec e(V, 0.0);
  for (size_t k = 0; k < V; ++k)
    for (size_t a = 0; a < V; ++a)
      for (size_t b = 0; b < V; ++b) e[k] += C[a * V + k] * s.Fvv[a * V + b] * C[b * V + k];
  std::vector<Vec> M2(static_cast<size_t>(o)), weights(static_cast<size_t>(o));
  for (int i = 0; i < o; ++i) {
    const double* R = s.Rvvoo.data() + (size_t(i) * o + i) * vv;
    Vec Tc(vv, 0.0), M(vv, 0.0);
    for (size_t c = 0; c < V; ++c)
      for (size_t d = 0; d < V; ++d) {
        double x = 0.0;
        for (size_t a = 0; a < V; ++a)
          for (size_t b = 0; b < V; ++b) x += C[a * V + c] * R[a * V + b] * C[b * V + d];
        Tc[c * V + d] = x / (2.0 * s.Foo[size_t(i) * o + i] - e[c] - e[d]);
      }
    for (size_t a = 0; a < V; ++a)
      for (size_t b = 0; b < V; ++b)
        for (size_t c = 0; c < V; ++c)
          for (size_t d = 0; d < V; ++d) M[a * V + b] += C[a * V + c] * Tc[c * V + d] * C[b * V + d];
    M2[i].assign(vv, 0.0);
    for (size_t a = 0; a < V; ++a)
      for (size_t b = 0; b < V; ++b)
        for (size_t c = 0; c < V; ++c) M2[i][a * V + b] += M[a * V + c] * M[c * V + b];
    Vec U;
    jacobi_eigenvectors(M2[i], v, U);
    for (size_t k = 0; k < V; ++k) {
      double w = 0.0;
      for (size_t a = 0; a < V; ++a)
        for (size_t b = 0; b < V; ++b) w += U[a * V + k] * M2[i][a * V + b] * U[b * V + k];
      weights[i].push_back(w);
    }
    std::sort(weights[i].rbegin(), weights[i].rend());
  }
  const double threshold = 0.5 * (weights[0][1] + weights[0][2]);
  Vec U(size_t(o) * vv), w(size_t(o) * V);
  std::vector<int> nv(size_t(o), -1);
  test::capture_stdout([&] {
    icc_olmp2_orbital_virtuals(s.Foo.data(), s.Fvv.data(), s.Rvvoo.data(), U.data(), w.data(),
                               nv.data(), threshold, o, v);
  });
  EXPECT_EQ(nv[0], 2);
  for (int i = 0; i < o; ++i) {
    SCOPED_TRACE(i);
    int kept = 0;
    while (kept < v && weights[i][size_t(kept)] >= threshold) ++kept;
    EXPECT_EQ(nv[i], kept);
    const double* Ui = U.data() + size_t(i) * vv;
    auto form = [&](const Vec& A, size_t k, size_t l) {
      double x = 0.0;
      for (size_t a = 0; a < V; ++a)
        for (size_t b = 0; b < V; ++b) x += Ui[k * V + a] * A[a * V + b] * Ui[l * V + b];
      return x;
    };
    Vec one(vv, 0.0);
    for (size_t a = 0; a < V; ++a) one[a * V + a] = 1.0;
    double top = 0.0, spanned = 0.0;
    for (size_t k = 0; k < V; ++k) {
      for (size_t l = 0; l < V; ++l) EXPECT_NEAR(form(one, k, l), k == l ? 1.0 : 0.0, 1e-12);
      if (k < size_t(kept)) {
        top += weights[i][k];
        spanned += form(M2[i], k, k);
      }
    }
    EXPECT_NEAR(spanned, top, 1e-12);
    for (size_t k = 0; k < V; ++k)
      for (size_t l = 0; l < V; ++l) {
        const bool same = (k < size_t(kept)) == (l < size_t(kept));
        if (!same) continue;
        EXPECT_NEAR(form(s.Fvv, k, l), k == l ? w[size_t(i) * V + k] : 0.0, 1e-10);
        if (l == k + 1) {
          EXPECT_LE(w[size_t(i) * V + k], w[size_t(i) * V + l]);
        }
      }
  }
}

TEST(IncoreOlmp2, CanonicalOrbitalsPrintTwoEqualEnergies) {
  test::init_runtime(16, 16);
  const System s0 = make_system(2, 3, 43, true, 0.3);
  const System s = canonical_system(s0);
  Vec T;
  const double e = canonical_mp2(s, T);
  for (const System* sys : {&s, &s0}) {
    const icc_record_set r = test::write_incore_records(*sys);
    double E[2] = {0.0, 0.0};
    icc_method_call call;
    call.records = r;
    call.word = "OLMP2";
    call.energy = E;
    const std::string out = test::capture_stdout([&] { icc_run_method(call); });
    const std::vector<double> e2 = printed_e2(out);
    ASSERT_EQ(e2.size(), 3u) << out; // the MP2 line, then the two of the analysis
    EXPECT_NEAR(E[0], e, 1e-10);
    EXPECT_NEAR(e2[2], e, 1e-8) << out;
    if (sys == &s) {
      EXPECT_NEAR(e2[1], e, 1e-8) << out;
    } else {
      EXPECT_GT(std::fabs(e2[1] - e), 1e-7) << out;
    }
    for (int i = 0; i < s.o; ++i) {
      EXPECT_NE(out.find("w(" + std::to_string(i) + "):\n"), std::string::npos) << out;
      EXPECT_NE(out.find("o(" + std::to_string(i) + "):\n"), std::string::npos) << out;
    }
    icc_free_records(r);
  }
}

} // namespace
} // namespace talvero::incore_olmp2_test
