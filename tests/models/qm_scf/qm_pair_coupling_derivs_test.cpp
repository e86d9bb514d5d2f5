// Derivative terms of the QM pair coupling matrix against central
// differences of the quantities they differentiate, built here from the
// coupling matrix and blocks: the derivative Fock-like matrices, the dense,
// sparse (both modes), population and squared-density gradients and the
// dense Hessian; every gradient sums to zero over the atoms.
#include "models/qm_scf/qm_denominator_terms.hpp"
#include "models/qm_scf/qm_pair_coupling.hpp"
#include "models/qm_scf/qm_pair_coupling_derivs.hpp"

#include "qm_sections.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace talvero {
namespace qm_pair_coupling_derivs_test {

using Vec = std::vector<double>;

const std::vector<int> Z = {8, 1, 1};
const Vec POS = {0.0, 0.0, 0.0, 1.45, 1.12, 0.05, -1.40, 1.15, -0.1};
constexpr int N = 3, NB = 6, NP = 21;
// Atom a owns the functions OFF[a] to OFF[a + 1] - 1: four on O and one on each H.
const int OFF[4] = {0, 4, 5, 6};

const qmdata_rec* coupling_set() {
  return test::qm_section_set(test::qm_section_with(
      "r0 1 3.2", "r0 1 3.2\nag6 1 0 3.0 2.5\nag6 8 0 2.5 3.0\nag6 8 1 -2.0 2.8", test::QM_HO_SCF_SECTION));
}

// Trace of the product of two symmetric matrices in packed lower storage. An off-diagonal element
// is stored once but occurs twice in the trace, hence the factor 2: for A = (1, 2, 3) and B = (1,
// 1, 1) in a 2 x 2 case the sum is 1 + 2 * 2 + 3 = 8.
double ptrace(const Vec& A, const Vec& B) {
  double t = 0;
  for (int i = 0, at = 0; i < NB; ++i)
    for (int j = 0; j <= i; ++j, ++at) t += (i == j ? 1.0 : 2.0) * A[at] * B[at];
  return t;
}

// Central differences of a scalar over the 3N coordinates.
Vec fd_gradient(const std::function<double(const Vec&)>& f, double h = 1e-5) {
  // Each coordinate is displaced alone from POS, so f is called 18 times, and anything f holds
  // fixed, such as a weight matrix, stays out of the derivative.
  Vec g(3 * N);
  for (int c = 0; c < 3 * N; ++c) {
    Vec p = POS, m = POS;
    p[c] += h;
    m[c] -= h;
    g[c] = (f(p) - f(m)) / (2 * h);
  }
  return g;
}

// Compares with the differences and checks translation invariance: moving all atoms together
// changes nothing, so the x, y and z components must each sum to zero over the atoms. The lower
// limit on scale rejects a comparison of two vanishing gradients.
void expect_gradient(const Vec& analytic, const Vec& fd) {
  double worst = 0, scale = 0, sum[3] = {0, 0, 0};
  for (int c = 0; c < 3 * N; ++c) {
    worst = std::max(worst, std::fabs(analytic[c] - fd[c]));
    scale = std::max(scale, std::fabs(fd[c]));
    sum[c % 3] += analytic[c];
  }
  EXPECT_GT(scale, 1e-4);
  EXPECT_LT(worst, 1e-8);
  for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-13);
}

class QmPairCouplingDerivs : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(QmPairCouplingDerivs, DenseGradientHessianAndFockDerivatives) {
  const qmdata_rec* q = coupling_set();
  const Vec W = test::random_vec(NP, 111u), P = test::random_vec(NP, 112u), Q = test::random_vec(NP, 113u);
  // Rebuilds the coupling matrix at the given positions; the weights and densities stay fixed, so
  // differences see only the change of K.
  auto K = [&](const Vec& pos) {
    Vec k(NP, 0.0);
    qm_pair_coupling_matrix(k.data(), pos.data(), Z.data(), q, N);
    return k;
  };
  // The dense weight sum counts each off-diagonal element once: Tr(K W)/2.
  Vec g(3 * N, 0.0);
  qm_pair_coupling_grad_dense(g.data(), W.data(), POS.data(), Z.data(), q, N);
  expect_gradient(g, fd_gradient([&](const Vec& pos) { return 0.5 * ptrace(K(pos), W); }));
  // Hessian against differences of the gradient.
  Vec H(3 * N * (3 * N + 1) / 2, 0.0);
  // H is a packed lower triangle over the 9 coordinates, 9 * 10 / 2 = 45 elements.
  qm_pair_coupling_hessian_dense(H.data(), W.data(), POS.data(), Z.data(), q, N);
  const double h = 1e-5;
  double worst = 0;
  for (int c = 0; c < 3 * N; ++c) {
    Vec p = POS, m = POS, gp(3 * N, 0.0), gm(3 * N, 0.0);
    p[c] += h;
    m[c] -= h;
    qm_pair_coupling_grad_dense(gp.data(), W.data(), p.data(), Z.data(), q, N);
    qm_pair_coupling_grad_dense(gm.data(), W.data(), m.data(), Z.data(), q, N);
    for (int r = 0; r < 3 * N; ++r) {
      // Row and column are ordered before indexing: r = 2, c = 5 gives 5 * 6 / 2 + 2 = 17. Both
      // (r, c) and (c, r) of the differences are compared with that one element, so the loop also
      // tests the symmetry.
      const int hi = std::max(r, c), lo = std::min(r, c);
      worst = std::max(worst, std::fabs(H[hi * (hi + 1) / 2 + lo] - (gp[r] - gm[r]) / (2 * h)));
    }
  }
  EXPECT_LT(worst, 1e-8);
  // Derivative Fock-like matrices: diag(K diag P) + x K o P, and x K o Q.
  const double x = -0.35;
  // Reference for the derivative matrices. The diag term adds the coupling times the diagonal of D
  // to the diagonal elements; the second adds x times the elementwise product of K and D.
  auto fock = [&](const Vec& pos, const Vec& D, bool diag) {
    const Vec k = K(pos);
    Vec f(NP, 0.0);
    if (diag) qm_packed_diag_matvec_add(f.data(), D.data(), k.data(), NB);
    qm_packed_hadamard_axpy(f.data(), D.data(), k.data(), NB, x);
    return f;
  };
  // One packed matrix of NP elements per coordinate, so element e of coordinate c is at c * NP +
  // e. dG0 starts at 1 rather than 0 to reveal any write to it.
  Vec dF(3 * N * NP, 0.0), dG(3 * N * NP, 0.0), dF0(3 * N * NP, 0.0), dG0(3 * N * NP, 1.0);
  qm_pair_coupling_fock_derivs(dF.data(), dG.data(), P.data(), Q.data(), POS.data(), Z.data(), x, q, NP, N);
  qm_pair_coupling_fock_derivs(dF0.data(), dG0.data(), P.data(), Q.data(), POS.data(), Z.data(), 0.0, q, NP, N);
  // The second matrix consists of the x term alone, so x = 0 must leave its buffer exactly as it
  // was.
  EXPECT_EQ(dG0, Vec(3 * N * NP, 1.0));
  worst = 0;
  for (int c = 0; c < 3 * N; ++c) {
    Vec p = POS, m = POS;
    p[c] += h;
    m[c] -= h;
    // P gets both terms and Q only the x term, matching the two outputs of the analytic routine.
    const Vec fp = fock(p, P, true), fm = fock(m, P, true), gp = fock(p, Q, false), gm = fock(m, Q, false);
    for (int e = 0; e < NP; ++e) {
      worst = std::max(worst, std::fabs(dF[c * NP + e] - (fp[e] - fm[e]) / (2 * h)));
      worst = std::max(worst, std::fabs(dG[c * NP + e] - (gp[e] - gm[e]) / (2 * h)));
    }
  }
  EXPECT_LT(worst, 1e-8);
  // With x = 0 only the diagonal elements change.
  for (int c = 0; c < 3 * N; ++c)
    for (int i = 0; i < NB; ++i)
      for (int j = 0; j < i; ++j) EXPECT_EQ(dF0[c * NP + i * (i + 1) / 2 + j], 0.0);
}

TEST_F(QmPairCouplingDerivs, SparseGradients) {
  const qmdata_rec* q = coupling_set();
  // The full pattern with the self entries (skipped by the gradients).
  const std::vector<int> rows = {0, 3, 6, 9}, cols = {0, 1, 2, 0, 1, 2, 0, 1, 2};
  // Weights for the nine atom pairs, in the order k = 3 i + c, and one square block per atom.
  // Blocks (i, c) and (c, i) get independent random numbers instead of being transposes, so both
  // entries of a pair have to be counted correctly.
  std::vector<Vec> entry(9), diag(3);
  for (int i = 0, k = 0; i < N; ++i) {
    const int ni = OFF[i + 1] - OFF[i];
    diag[i] = test::random_vec(static_cast<std::size_t>(ni) * ni, 120u + i);
    for (int c = 0; c < N; ++c, ++k) entry[k] = test::random_vec(static_cast<std::size_t>(OFF[c + 1] - OFF[c]) * ni, 130u + k);
  }
  // The pointers refer to the vectors' own storage, so entry and diag must not be resized from
  // here on.
  std::vector<const double*> ep, dp;
  for (auto& v : entry) ep.push_back(v.data());
  for (auto& v : diag) dp.push_back(v.data());
  // sum over entries of the coupling blocks (of the mode) times a weight.
  auto weighted = [&](const Vec& pos, int mode, const std::function<double(int, int, int, int, int)>& w) {
    // Builds the coupling blocks afresh at pos and sums them against w, which receives the entry
    // index k, the atoms i and c and the functions p on c and qq on i. In a block p runs fastest:
    // element (p, qq) is at qq * nc + p.
    std::vector<Vec> blk(9);
    std::vector<double*> bp;
    for (int i = 0, k = 0; i < N; ++i)
      for (int c = 0; c < N; ++c, ++k) {
        blk[k].assign(static_cast<std::size_t>(OFF[c + 1] - OFF[c]) * (OFF[i + 1] - OFF[i]), 0.0);
        bp.push_back(blk[k].data());
      }
    qm_build_pair_blocks(bp.data(), pos.data(), Z.data(), q, cols.data(), rows.data(), N, mode);
    double s = 0;
    for (int i = 0, k = 0; i < N; ++i)
      for (int c = 0; c < N; ++c, ++k) {
        const int nc = OFF[c + 1] - OFF[c];
        for (int qq = 0; qq < OFF[i + 1] - OFF[i]; ++qq)
          for (int p = 0; p < nc; ++p) s += blk[k][qq * nc + p] * w(k, i, c, p, qq);
      }
    return s;
  };
  for (int mode : {1, -1}) {
    SCOPED_TRACE(mode);
    Vec g(3 * N, 0.0);
    qm_pair_coupling_grad_sparse(g.data(), ep.data(), POS.data(), Z.data(), q, cols.data(), rows.data(), N, mode);
    // The weight is linear in the stored entries, so the same sum serves both modes; only the
    // blocks built for the mode differ.
    expect_gradient(g, fd_gradient([&](const Vec& pos) {
      return weighted(pos, mode, [&](int k, int, int c, int p, int qq) { return entry[k][qq * (OFF[c + 1] - OFF[c]) + p]; });
    }));
  }
  const double x = -0.5;
  Vec g(3 * N, 0.0);
  qm_pair_coupling_grad_squared(g.data(), ep.data(), POS.data(), Z.data(), q, cols.data(), x, rows.data(), N);
  // The weight here is x b², quadratic in the entry but still constant in the positions; b = 2
  // would give -0.5 * 4 = -2.
  expect_gradient(g, fd_gradient([&](const Vec& pos) {
    return weighted(pos, 1, [&](int k, int, int c, int p, int qq) {
      const double b = entry[k][qq * (OFF[c + 1] - OFF[c]) + p];
      return x * b * b;
    });
  }));
  // g is reused, so the squared-density gradient is cleared first.
  g.assign(3 * N, 0.0);
  qm_pair_coupling_grad_populations(g.data(), dp.data(), POS.data(), Z.data(), q, cols.data(), rows.data(), N);
  expect_gradient(g, fd_gradient([&](const Vec& pos) {
    return weighted(pos, 1, [&](int, int i, int c, int p, int qq) {
      const int ni = OFF[i + 1] - OFF[i], nc = OFF[c + 1] - OFF[c];
      // The product of two diagonal elements, one from each atom. In a block of nc functions they
      // lie nc + 1 apart, for O at 0, 5, 10 and 15.
      return diag[c][p * nc + p] * diag[i][qq * ni + qq];
    });
  }));
}

} // namespace qm_pair_coupling_derivs_test
} // namespace talvero
