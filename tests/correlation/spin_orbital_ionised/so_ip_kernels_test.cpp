// The ionised-state sigma blocks over random model systems: their matrix
// over the canonical elements is symmetric and has the eigenvalues of H_N
// over every determinant of one electron fewer (determinant oracle) when
// the sectors span them, also with Fock elements that couple occupied and
// virtual orbitals; the amplitude terms equal the blocks applied to the
// stored products; the Jacobi steps divide canonical elements and keep the
// sectors antisymmetric.
#include "correlation/spin_orbital_ionised/so_ip_drivers.hpp"
#include "correlation/spin_orbital_ionised/so_ip_kernels.hpp"

#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "so_triples_oracle.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

namespace talvero::so_ip_kernel_tests {
namespace so_ip_kernels_test {
namespace {

using test::so::Model;
using test::so::System;

so_blocks_view view(const System& s) {
  return {s.Foo.v.data(),   s.Fvo.v.data(),   s.Fvv.v.data(),   s.Roooo.v.data(), s.Rvooo.v.data(),
          s.Rvovo.v.data(), s.Rvvoo.v.data(), s.Rvvvo.v.data(), s.Rvvvv.v.data()};
}

std::size_t sz(std::int64_t n) { return static_cast<std::size_t>(n); }

int parity(std::vector<int> p) {
  int s = 1;
  for (std::size_t i = 0; i < p.size(); ++i)
    for (std::size_t j = i + 1; j < p.size(); ++j)
      if (p[i] > p[j]) s = -s;
  return s;
}

// Offset of (v; o) in sector k (k virtual, k + 1 occupied indices).
std::int64_t offset(so_dims d, const std::vector<int>& v, const std::vector<int>& o) {
  std::int64_t at = 0, stride = 1;
  for (int a : v) {
    at += stride * a;
    stride *= d.nv;
  }
  for (int i : o) {
    at += stride * i;
    stride *= d.no;
  }
  return at;
}

// The canonical elements of sector k: increasing virtual and occupied tuples.
struct Canonical {
  int k;
  std::vector<int> v, o;
};
std::vector<Canonical> canonical(so_dims d, int sectors) {
  std::vector<Canonical> out;
  for (int k = 0; k < sectors; ++k)
    for (const auto& o : test::so::ordered_tuples(d.no, k + 1))
      for (const auto& v : test::so::ordered_tuples(d.nv, k)) out.push_back({k, v, o});
  return out;
}

// Writes x at every arrangement of the element with its sign.
void store_class(double* sector, so_dims d, const Canonical& c, double x) {
  std::vector<int> pv(c.v.size()), po(c.o.size());
  std::iota(pv.begin(), pv.end(), 0);
  do {
    std::iota(po.begin(), po.end(), 0);
    do {
      std::vector<int> v, o;
      for (int p : pv) v.push_back(c.v[std::size_t(p)]);
      for (int p : po) o.push_back(c.o[std::size_t(p)]);
      sector[offset(d, v, o)] = parity(pv) * parity(po) * x;
    } while (std::next_permutation(po.begin(), po.end()));
  } while (std::next_permutation(pv.begin(), pv.end()));
}

// The matrix of so_ip_ci_sigma over the canonical elements (column q: the
// image of unit element q).
std::vector<double> sigma_matrix(const System& s, int sectors, std::vector<Canonical>& el) {
  const so_ip_layout p(s.d, sectors);
  el = canonical(s.d, sectors);
  const std::size_t n = el.size();
  std::vector<double> H(n * n), t(sz(p.N)), g(sz(p.N));
  const so_blocks_view b = view(s);
  for (std::size_t q = 0; q < n; ++q) {
    std::fill(t.begin(), t.end(), 0.0);
    store_class(p.part(t.data(), el[q].k), s.d, el[q], 1.0);
    so_ip_ci_sigma(g.data(), t.data(), b, p);
    for (std::size_t r = 0; r < n; ++r)
      H[r * n + q] = p.part(g.data(), el[r].k)[offset(s.d, el[r].v, el[r].o)];
  }
  return H;
}

TEST(SpinOrbitalIonisedKernels, SigmaMatrixHasTheIonisedFullCiEigenvalues) {
  test::init_runtime(32, 32);
  const struct {
    int no, nv, sectors;
  } cases[] = {{2, 2, 2}, {3, 2, 3}, {3, 3, 3}, {4, 2, 4},
               {4, 3, 4}, {4, 4, 4}, {5, 3, 4}, {3, 0, 4}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(testing::Message() << "No=" << cs.no << " Nv=" << cs.nv);
    const Model m = test::so::random_model(cs.no, cs.nv, 17u + unsigned(cs.no * 5 + cs.nv), 0.1);
    std::vector<Canonical> el;
    std::vector<double> H = sigma_matrix(m.blocks(), cs.sectors, el);
    const int n = int(el.size());
    double asym = 0.0;
    for (int r = 0; r < n; ++r)
      for (int q = 0; q < r; ++q)
        asym = std::max(asym, std::abs(H[std::size_t(r * n + q)] - H[std::size_t(q * n + r)]));
    EXPECT_LT(asym, 1e-13);
    std::vector<double> packed, V(sz(n * n)), w(sz(n));
    for (int r = 0; r < n; ++r)
      for (int q = 0; q <= r; ++q) packed.push_back(H[std::size_t(r * n + q)]);
    eig_sym(packed.data(), V.data(), w.data(), n);
    const std::vector<double> fci = test::so::ionised_full_ci_energies(m);
    ASSERT_EQ(fci.size(), w.size());
    for (std::size_t k = 0; k < w.size(); ++k) EXPECT_NEAR(w[k], fci[k], 1e-12) << k;
  }
}

// A random sector in full antisymmetric storage.
std::vector<double> random_sector(so_dims d, int k, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const so_ip_layout p(d, 4);
  std::vector<double> x(sz(p.n[k]), 0.0);
  for (const Canonical& c : canonical(d, k + 1))
    if (c.k == k) store_class(x.data(), d, c, u(rng));
  return x;
}

// Each amplitude term equals x times the block applied to the stored
// product, element by element; the Jacobi steps divide the canonical
// elements by their denominators.
TEST(SpinOrbitalIonisedKernels, AmplitudeTermsAreTheBlocksOnTheStoredProducts) {
  test::init_runtime(32, 32);
  const Model m = test::so::random_model(4, 3, 5u, 0.1);
  const System s = m.blocks();
  const so_dims d = s.d;
  const so_blocks_view b = view(s);
  const std::int64_t n2 = so_ip_2h1p_size(d), n3 = so_ip_3h2p_size(d), n4 = so_ip_4h3p_size(d);
  const std::vector<double> c1 = random_sector(d, 0, 1u), c2 = random_sector(d, 1, 2u);
  const std::vector<double> T1 = test::so::random_amplitudes(m, 1, 3u);
  const std::vector<double> X = test::so::random_amplitudes(m, 2, 4u),
                            Y = test::so::random_amplitudes(m, 2, 6u);
  const double x = 0.7;
  auto max_diff = [](const std::vector<double>& a, const std::vector<double>& c) {
    double e = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) e = std::max(e, std::abs(a[k] - c[k]));
    return e;
  };
  std::vector<double> p3(sz(n3)), p4(sz(n4));
  // 1h and 2h1p from T1 ^ c2.
  {
    std::fill(p3.begin(), p3.end(), 0.0);
    so_ip_3h2p_add_vo_2h1p_product(p3.data(), T1.data(), c2.data(), x, d);
    std::vector<double> a(sz(d.no), 0.0), r(sz(d.no), 0.0);
    so_ip_sigma_1h_from_2h1p_t1(a.data(), T1.data(), c2.data(), b.V, x, d);
    so_ip_sigma_1h_from_3h2p(r.data(), p3.data(), b.V, d);
    EXPECT_LT(max_diff(a, r), 1e-13);
    std::vector<double> a2(sz(n2), 0.0), r2(sz(n2), 0.0);
    so_ip_sigma_2h1p_from_2h1p_t1(a2.data(), T1.data(), c2.data(), b.Fvo, b.Rvooo, b.Rvvvo, x, d);
    so_ip_sigma_2h1p_from_3h2p(r2.data(), p3.data(), b.Fvo, b.Rvooo, b.Rvvvo, d);
    EXPECT_LT(max_diff(a2, r2), 1e-13);
  }
  // 1h and 2h1p from X ^ c1 (Y ^ c1 for the 1h kernels, X in place of Rvvoo).
  {
    std::fill(p3.begin(), p3.end(), 0.0);
    so_ip_3h2p_add_vvoo_1h_product(p3.data(), c1.data(), Y.data(), x, d);
    std::vector<double> a(sz(d.no), 0.0), o(sz(d.no), 0.0),
        r(sz(d.no), 0.0);
    so_ip_sigma_1h_from_1h_t2(a.data(), Y.data(), c1.data(), X.data(), x, d);
    so_ip_sigma_1h_from_1h_t2_oo(o.data(), Y.data(), c1.data(), X.data(), x, d);
    so_ip_sigma_1h_from_3h2p(r.data(), p3.data(), X.data(), d);
    EXPECT_LT(max_diff(a, r), 1e-13);
    EXPECT_LT(max_diff(o, r), 1e-13);
    std::fill(p3.begin(), p3.end(), 0.0);
    so_ip_3h2p_add_vvoo_1h_product(p3.data(), c1.data(), X.data(), x, d);
    std::vector<double> a2(sz(n2), 0.0), r2(sz(n2), 0.0);
    so_ip_sigma_2h1p_from_1h_t2(a2.data(), X.data(), c1.data(), b.Fvo, b.Rvooo, b.Rvvvo, x, d);
    so_ip_sigma_2h1p_from_3h2p(r2.data(), p3.data(), b.Fvo, b.Rvooo, b.Rvvvo, d);
    EXPECT_LT(max_diff(a2, r2), 1e-13);
  }
  // 2h1p from X ^ c2 through the 4h3p block.
  {
    std::fill(p4.begin(), p4.end(), 0.0);
    so_ip_4h3p_add_vvoo_2h1p_product(p4.data(), X.data(), c2.data(), x, d);
    std::vector<double> a2(sz(n2), 0.0), r2(sz(n2), 0.0);
    so_ip_sigma_2h1p_from_2h1p_t2(a2.data(), X.data(), c2.data(), b.V, x, d);
    so_ip_sigma_2h1p_from_4h3p(r2.data(), p4.data(), b.V, d);
    EXPECT_LT(max_diff(a2, r2), 1e-13);
  }
  // Jacobi steps: r / D at the canonical elements, antisymmetric copies.
  {
    const std::vector<double> r3 = random_sector(d, 2, 8u), r4 = random_sector(d, 3, 9u);
    std::vector<double> x3(sz(n3), 0.0), x4(sz(n4), 0.0);
    so_ip_3h2p_update(x3.data(), r3.data(), b.Foo, b.Fvv, 0.25, d);
    so_ip_4h3p_update(x4.data(), r4.data(), b.Foo, b.Fvv, 0.25, d);
    const Canonical e3{2, {0, 2}, {0, 1, 3}}, e4{3, {0, 1, 2}, {0, 1, 2, 3}};
    auto D = [&](const Canonical& c) {
      double z = 0.25;
      for (int i : c.o) z += m.f(i, i);
      for (int a : c.v) z -= m.f(d.no + a, d.no + a);
      return z;
    };
    std::vector<double> w3(sz(n3), 0.0), w4(sz(n4), 0.0);
    store_class(w3.data(), d, e3, r3[std::size_t(offset(d, e3.v, e3.o))] / D(e3));
    store_class(w4.data(), d, e4, r4[std::size_t(offset(d, e4.v, e4.o))] / D(e4));
    for (const auto& [xs, ws, e] : {std::tuple{&x3, &w3, e3}, std::tuple{&x4, &w4, e4}}) {
      std::vector<int> pv = e.v, po = e.o;
      do {
        do {
          const std::size_t at = std::size_t(offset(d, pv, po));
          EXPECT_NEAR((*xs)[at], (*ws)[at], 1e-15);
        } while (std::next_permutation(po.begin(), po.end()));
      } while (std::next_permutation(pv.begin(), pv.end()));
    }
  }
}

} // namespace
}  // namespace so_ip_kernels_test
} // namespace talvero::so_ip_kernel_tests
