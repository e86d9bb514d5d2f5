// The collective three-centre overlap drivers give the same results on any
// process count (more processes than atoms included): projections and
// electron counts against the triple-overlap reference of a diatomic,
// coefficient matrices likewise, and the gradient against differences.
#include "integrals/one_electron/overlap3c.hpp"

#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/overlap_triples.hpp"
#include "molecule/basis_record.hpp"
#include "molecules.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace overlap3c_mpi_test {
namespace {

// Two atoms carry the same orbital set and the same fit set, and the fit, matrix and gradient
// drivers run once on a fixed sine and cosine input. The references are built from single
// triple-overlap blocks, the packed overlap matrix and central differences of a scalar energy.
// Every process runs the same sequence of driver calls, including those inside the differences,
// and only the final comparisons are left to the master. The differences shift the coordinate
// array of the Diatomic in place, so its bases are never rebuilt.
std::size_t pk(int i, int j) {
  return i >= j ? std::size_t(i) * (i + 1) / 2 + j : std::size_t(j) * (j + 1) / 2 + i;
}

struct Diatomic {
  double coords[6] = {0.1, -0.3, 0.2, 0.4, 0.9, 1.6};
  basis_rec* A = nullptr;
  basis_rec* B = nullptr;
  void* mark = nullptr;
  Diatomic() {
    // Taken before the shell sets and bases, so that the one release in the destructor covers them
    // all.
    mark = mem(nullptr, 8, 1);
    auto o = std::vector<shell_input_rec>{test::shell_input(0, {4.0, 0.9}, {0.5, 0.7}),
                                          test::shell_input(1, {1.3}, {1.0}),
                                          test::shell_input(2, {0.8}, {1.0})};
    auto f = std::vector<shell_input_rec>{test::shell_input(0, {6.0}, {1.0}),
                                          test::shell_input(1, {1.6}, {1.0}),
                                          test::shell_input(2, {1.2}, {1.0})};
    shell_set_rec* so = bas_shell_set_build(o.data(), 3, 0);
    shell_set_rec* sf = bas_shell_set_build(f.data(), 3, 0);
    // Both atoms use set 0; triple() depends on this when it splits a function index by division
    // and remainder.
    const int map[2] = {0, 0};
    A = bas_build(2, map, &so, coords);
    B = bas_build(2, map, &sf, coords);
  }
  ~Diatomic() { mem(mark, 0, -1); }
};

// (mn|J) from triple blocks (both orbital atoms share one set).
double triple(const Diatomic& d, int m, int n, int J) {
  const basis_rec* A = d.A;
  const int nfa = A->atom_first[1], nfb = d.B->atom_first[1];
  // With nfa functions per atom, m = nfa + 2 is function 2 of atom 1.
  const int am = m / nfa, an = n / nfa, aj = J / nfb;
  const int im = m % nfa, in = n % nfa, ij = J % nfb;
  std::vector<double> blk(std::size_t(nfa) * nfa * nfb);
  const double* R[2] = {d.coords, d.coords + 3};
  // J takes the place of the single function, also when it sits on the same atom as m and n.
  if (am == an) {
    int1e_shell_triple_block(R[aj], R[am], d.B->sets[aj], A->sets[am], A->sets[an], blk.data(),
                             0.0, 0);
    return blk[(std::size_t(ij) * nfa + im) * nfa + in];
  }
  // The orbitals are on different atoms, so J shares its atom with exactly one of them. For am =
  // 0, an = 1, aj = 1 the lone atom is 0, il is im and other is in.
  const int lone = aj == an ? am : an, other = aj == an ? in : im;
  const int il = aj == an ? im : in;
  int1e_shell_triple_block(R[lone], R[aj], A->sets[lone], A->sets[aj], d.B->sets[aj], blk.data(),
                           0.0, 0);
  return blk[(std::size_t(il) * nfa + other) * nfb + ij];
}

TEST(Overlap3cMpi, DriversAgreeWithTheSerialReference) {
  Diatomic d;
  const int nA = d.A->nf, nB = d.B->nf, n = 2;
  const std::size_t P = std::size_t(nA) * (nA + 1) / 2;
  std::vector<double> D(P * n), c(std::size_t(nB) * n);
  // Closed formulas give each process identical input without any communication.
  for (std::size_t i = 0; i < D.size(); ++i) D[i] = std::sin(0.3 + i);
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = std::cos(1.0 + 3.0 * i);
  const double w[2] = {0.4, -0.9};
  std::vector<double> g(std::size_t(nB) * n), N(n), M(P * n, 0.0), grad(6, 0.0);
  int1e_overlap3c_fit(d.A, d.B, D.data(), g.data(), N.data(), n, 1e-15);
  int1e_overlap3c_fit_matrices(d.A, d.B, M.data(), c.data(), w, n, 1e-15);
  int1e_overlap3c_fit_grad(grad.data(), D.data(), c.data(), w, d.A, d.B, 1e-15, n);
  // The scalar sum over k of w_k N_k + c_k . g_k, whose derivative the gradient driver returns.
  auto energy = [&] {
    std::vector<double> gg(std::size_t(nB) * n), NN(n);
    int1e_overlap3c_fit(d.A, d.B, D.data(), gg.data(), NN.data(), n, 1e-15);
    double e = 0.0;
    for (int k = 0; k < n; ++k) {
      e += w[k] * NN[k];
      for (int J = 0; J < nB; ++J) e += c[k * nB + J] * gg[k * nB + J];
    }
    return e;
  };
  std::vector<double> fd(6);
  for (int i = 0; i < 6; ++i) {
    const double x0 = d.coords[i], h = 1e-5;
    d.coords[i] = x0 + h;
    const double ep = energy();
    d.coords[i] = x0 - h;
    const double em = energy();
    d.coords[i] = x0;
    fd[i] = (ep - em) / (2 * h);
  }
  std::vector<double> S(P);
  int1e_overlap(S.data(), d.A, 1e-15);
  // The collective calls are all finished here; one placed below would be entered by the master
  // alone.
  if (!run_state.master) return;
  for (int k = 0; k < n; ++k) {
    double nref = 0.0;
    for (int m = 0; m < nA; ++m)
      for (int q = 0; q < nA; ++q) nref += D[k * P + pk(m, q)] * S[pk(m, q)];
    EXPECT_NEAR(N[k], nref, 1e-12);
    for (int J = 0; J < nB; ++J) {
      double ref = 0.0;
      for (int m = 0; m < nA; ++m)
        for (int q = 0; q < nA; ++q) ref += D[k * P + pk(m, q)] * triple(d, m, q, J);
      EXPECT_NEAR(g[k * nB + J], ref, 1e-12);
    }
    for (int m = 0; m < nA; ++m)
      for (int q = 0; q <= m; ++q) {
        double ref = w[k] * S[pk(m, q)];
        for (int J = 0; J < nB; ++J) ref += c[k * nB + J] * triple(d, m, q, J);
        EXPECT_NEAR(M[k * P + pk(m, q)], ref, 1e-12);
      }
  }
  // Looser than the 1e-12 above because the differences carry truncation and rounding error.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(grad[i], fd[i], 1e-7) << i;
}

} // namespace
}  // namespace overlap3c_mpi_test
} // namespace talvero
