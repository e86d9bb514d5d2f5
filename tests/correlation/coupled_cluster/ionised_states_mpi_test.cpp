// CISDI states of random closed-shell systems (canonical orbitals, a Fock
// block Fvo that does not vanish) against the Hamiltonian written
// determinant by determinant over every Ms = 1/2 determinant with at most
// one electron in the virtual orbitals: its doublet roots are the CISDI
// roots. With one occupied orbital that space holds every one-electron
// state, so the roots are the eigenvalues of the one-electron matrix
// (the exact cation of a two-electron system). Any process count.
#include "correlation/coupled_cluster/ionised_states.hpp"
#include "correlation/incore/incore_solvers.hpp"

#include "cc_system_support.hpp"
#include "ci_reference.hpp"
#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/record_names.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero::cisdi_tests {
namespace ionised_states_mpi_test {
namespace {

namespace di = test::dense_incore;

// The blocks that put_system writes, as the conventional transformation
// names them.
dcc_ionised_records transformed_records() {
  return {rec::dcc_eo,    rec::dcc_ev,    rec::dcc_Fvo,  rec::dcc_Roooo,
          rec::dcc_Rvooo, rec::dcc_Rvvoo, rec::dcc_Rvovo};
}

// Doublet eigenvalues (ascending) of H over the determinants with o alpha and
// o - 1 beta electrons and at most one of them in the virtual orbitals.
std::vector<double> dense_doublet_roots(const di::System& s) {
  const int o = s.o, n = s.o + s.v;
  const test::DeterminantBasis b = test::determinant_basis(o, o - 1, n);
  const std::vector<double> H = test::reference_hamiltonian(s.ints, b);
  const std::vector<double> S2 = test::reference_spin_square(b, o, o - 1);
  std::uint64_t virt = 0;
  for (int p = o; p < n; ++p) virt |= (std::uint64_t{1} << p) | (std::uint64_t{1} << (n + p));
  std::vector<std::size_t> keep;
  for (std::size_t I = 0; I < b.bits.size(); ++I)
    if (__builtin_popcountll(b.bits[I] & virt) <= 1) keep.push_back(I);
  const int m = static_cast<int>(keep.size());
  const std::size_t F = b.bits.size();
  di::Vec A(std::size_t(m) * m), U;
  for (int p = 0; p < m; ++p)
    for (int q = 0; q < m; ++q) A[std::size_t(p) * m + q] = H[keep[p] * F + keep[q]];
  di::jacobi_eigenvectors(A, m, U);
  std::vector<double> roots;
  for (int k = 0; k < m; ++k) {
    double e = 0.0, s2 = 0.0;
    for (int p = 0; p < m; ++p)
      for (int q = 0; q < m; ++q) {
        const double u = U[std::size_t(p) * m + k] * U[std::size_t(q) * m + k];
        e += u * A[std::size_t(p) * m + q];
        s2 += u * S2[keep[p] * F + keep[q]];
      }
    if (std::fabs(s2 - 0.75) < 1e-6) roots.push_back(e);
  }
  std::sort(roots.begin(), roots.end());
  return roots;
}

TEST(CisdiMpi, RootsAreTheDoubletsOfTheDeterminantHamiltonian) {
  test::init_runtime(32, 32);
  const struct {
    int o, v, states;
    unsigned seed;
  } cases[] = {{1, 4, 1, 5}, {3, 3, 3, 17}, {2, 4, 2, 23}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "o=" << c.o << " v=" << c.v);
    const di::System s = di::canonical_system(di::make_system(c.o, c.v, c.seed, false, 0.5));
    std::vector<double> exact;
    if (c.o == 1) {
      // One electron left: the eigenvalues of the one-electron matrix.
      di::Vec U;
      const int n = c.o + c.v;
      di::jacobi_eigenvectors(s.ints.h1, n, U);
      for (int k = 0; k < n; ++k) {
        double e = 0.0;
        for (int p = 0; p < n; ++p)
          for (int q = 0; q < n; ++q)
            e += U[std::size_t(p) * n + k] * s.ints.h1[std::size_t(p) * n + q] *
                 U[std::size_t(q) * n + k];
        exact.push_back(e);
      }
      std::sort(exact.begin(), exact.end());
      const std::vector<double> dense = dense_doublet_roots(s);
      ASSERT_EQ(dense.size(), exact.size());
      for (std::size_t k = 0; k < exact.size(); ++k) EXPECT_NEAR(dense[k], exact[k], 1e-10);
    } else {
      exact = dense_doublet_roots(s);
    }
    ASSERT_GE(exact.size(), std::size_t(c.states));
    test::ccsolve::put_system(s);
    drec_create(rec::dcc_Tvo, c.v, c.o, 0, 0, 1);
    drec_create(rec::dcc_Tvvoo, c.v, c.v, c.o, c.o, 1);
    const std::int64_t space = rec_free_space();
    dcc_cisdi_request q;
    q.ints = transformed_records();
    q.work_o = rec::dcc_Tvo;
    q.work_voo = rec::dcc_Tvvoo;
    q.threshold = 1e-9;
    q.n_states = c.states;
    q.max_iter = 40;
    for (int t = 0; t < c.states; ++t) {
      q.target = t;
      const double e = dcc_cisdi_solver(q, s.e0, c.o, c.v);
      EXPECT_NEAR(e, exact[std::size_t(t)], 1e-10) << "state " << t + 1;
      EXPECT_EQ(rec_free_space(), space);
    }
    rec_free(rec::dcc_Tvvoo);
    rec_free(rec::dcc_Tvo);
    test::ccsolve::free_system();
  }
}

// The CCSD ionised-state operator on the dealt records against the in-core
// operator on the master (the same operator from whole arrays) for random
// amplitudes and random vectors: every term, at any process count.
TEST(CcsdiMpi, DealtOperatorEqualsTheInCoreOperator) {
  test::init_runtime(32, 32);
  namespace cc = test::cc;
  const struct {
    int o, v;
    unsigned seed;
  } cases[] = {{1, 3, 7}, {3, 4, 11}, {4, 2, 29}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "o=" << c.o << " v=" << c.v);
    const int o = c.o, v = c.v;
    const di::System s = di::canonical_system(di::make_system(o, v, c.seed, false, 0.5));
    const di::Vec t1 = di::random_array(std::size_t(o) * v, c.seed + 1, 0.2);
    const di::Vec t2 =
        di::pair_symmetric(di::random_array(std::size_t(o) * o * v * v, c.seed + 2, 0.2), o, v);
    const di::Vec h = di::random_array(std::size_t(o), c.seed + 3);
    // X[i][j][a]: the electron removed from i, the hole j coupled to a.
    const di::Vec X = di::random_array(std::size_t(o) * o * v, c.seed + 4);
    test::ccsolve::put_system(s);
    cc::put_rep(rec::dcc_Tvo, test::ccsolve::singles_tensor(t1, o, v));
    cc::put_dist(rec::dcc_Tvvoo, test::ccsolve::doubles_tensor(t2, o, v));
    cc::Tensor x({o}), Xr({v, o, o});
    for (int i = 0; i < o; ++i) {
      x(i) = h[std::size_t(i)];
      for (int j = 0; j < o; ++j)
        for (int a = 0; a < v; ++a) Xr(a, j, i) = X[(std::size_t(i) * o + j) * v + a];
    }
    cc::put_rep(rec::dcc_Xo, x);
    cc::put_dist(rec::dcc_Xvoo, Xr);
    cc::put_rep(rec::dcc_Go, cc::Tensor({o}));
    cc::put_dist(rec::dcc_Gvoo, cc::Tensor({v, o, o}));
    const std::int64_t space = rec_free_space();
    dcc_ccsdi_request q;
    q.ints = transformed_records();
    q.vvvo = rec::dcc_Rvvvo;
    q.T1 = rec::dcc_Tvo;
    q.T2 = rec::dcc_Tvvoo;
    {
      dcc_ccsdi_operator op(q, o, v);
      op.apply(rec::dcc_Xo, rec::dcc_Xvoo, rec::dcc_Go, rec::dcc_Gvoo);
    }
    EXPECT_EQ(rec_free_space(), space);
    const cc::Tensor g = cc::get_rep(rec::dcc_Go, {o});
    const cc::Tensor G = cc::get_dist(rec::dcc_Gvoo, {v, o, o});
    // The reference on every process from the whole arrays.
    di::Vec in(std::size_t(o) + X.size()), ref(in.size());
    std::copy(h.begin(), h.end(), in.begin());
    std::copy(X.begin(), X.end(), in.begin() + o);
    {
      const icc_ionised_blocks b{o,           v,           s.Foo.data(),   s.Fvo.data(),
                                 s.Fvv.data(), s.Roooo.data(), s.Rvooo.data(), s.Rvvoo.data(),
                                 s.Rvovo.data(), s.Rvvvo.data(), t1.data(),    t2.data()};
      const icc_ionised_operator op(b);
      op.apply(in.data(), ref.data());
    }
    double diff = 0.0, big = 0.0;
    for (int i = 0; i < o; ++i) {
      diff = std::max(diff, std::fabs(g(i) - ref[std::size_t(i)]));
      big = std::max(big, std::fabs(ref[std::size_t(i)]));
      for (int j = 0; j < o; ++j)
        for (int a = 0; a < v; ++a) {
          const double r = ref[std::size_t(o) + (std::size_t(i) * o + j) * v + a];
          diff = std::max(diff, std::fabs(G(a, j, i) - r));
          big = std::max(big, std::fabs(r));
        }
    }
    EXPECT_GT(big, 0.1);
    EXPECT_LE(diff, 1e-12 * big);
    for (const char* name : {rec::dcc_Gvoo.text, rec::dcc_Go.text, rec::dcc_Xvoo.text,
                             rec::dcc_Xo.text, rec::dcc_Tvvoo.text, rec::dcc_Tvo.text})
      rec_free(name);
    test::ccsolve::free_system();
  }
}

// Two electrons: CCSD is exact and so is the ionised state, the lowest
// level of the one-electron matrix (one occupied orbital, so one dealt block:
// processes past the first hold none). From random systems with converged
// amplitudes of the determinant reference.
TEST(CcsdiMpi, TwoElectronsGiveTheExactCation) {
  test::init_runtime(32, 32);
  namespace cc = test::cc;
  for (const auto& [v, seed] : {std::pair{3, 5u}, std::pair{5, 13u}}) {
    SCOPED_TRACE(testing::Message() << "v=" << v);
    const int o = 1;
    const di::System s = di::gapped_system(di::make_system(o, v, seed, false, 0.5), 1.0);
    di::Vec t1, t2;
    di::exact_cc_solution(s, di::determinant_space(s), true, t1, t2);
    // The stored doubles are the coefficients T2 + T1 T1.
    for (int a = 0; a < v; ++a)
      for (int b = 0; b < v; ++b)
        t2[std::size_t(a) * v + b] += t1[std::size_t(a)] * t1[std::size_t(b)];
    test::ccsolve::put_system(s);
    cc::put_rep(rec::dcc_Tvo, test::ccsolve::singles_tensor(t1, o, v));
    cc::put_dist(rec::dcc_Tvvoo, test::ccsolve::doubles_tensor(t2, o, v));
    const std::int64_t space = rec_free_space();
    dcc_ccsdi_request q;
    q.ints = transformed_records();
    q.vvvo = rec::dcc_Rvvvo;
    q.T1 = rec::dcc_Tvo;
    q.T2 = rec::dcc_Tvvoo;
    q.threshold = 1e-10;
    const double e = dcc_ccsdi_solver(q, s.e0, o, v);
    EXPECT_NEAR(e, di::one_electron_levels(s)[0], 1e-10);
    EXPECT_EQ(rec_free_space(), space);
    rec_free(rec::dcc_Tvvoo);
    rec_free(rec::dcc_Tvo);
    test::ccsolve::free_system();
  }
}

} // namespace
}  // namespace ionised_states_mpi_test
} // namespace talvero::cisdi_tests
