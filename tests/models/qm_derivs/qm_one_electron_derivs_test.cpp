// Nuclear derivatives of the QM one-electron energy and matrix over small
// synthetic parameter sets (H with s, C with s and p; third and second
// function sets where a case needs them), for a bent C-H-H-C chain: the
// gradient against central differences of E1 = sum D H at fixed D, with H
// from the builder over both sets; the derivative matrices against central
// differences of H; the Hessian against central differences of the
// gradient; zero sums over the atoms (translation); agreement with the
// model's existing first-set core gradient; the sparse-pair gradient
// against the dense one (and, for the third-by-first blocks, against
// differences of the block sum of the sparse builder).
#include "models/qm_derivs/qm_one_electron_derivs.hpp"
#include "models/qm_derivs/qm_one_electron_sparse.hpp"
#include "models/qm_derivs/qm_one_electron_terms.hpp"
#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_model/qm_energy.hpp"

#include "finite_difference.hpp"
#include "qm_set2_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace qm_one_electron_derivs_test {
namespace {

using Vec = std::vector<double>;

const std::vector<int> Q1D_Z = {6, 1, 1, 6};
const Vec Q1D_POS = {0.0, 0.0, 0.0, 1.2, 0.9, 0.1, -0.8, 1.1, -0.4, 0.3, -0.5, 2.1};

std::size_t q1d_packed(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

struct Q1dCase {
  const char* name;
  std::string text;
  int u_kind;        // -1: as read
  bool second_set;   // fill the second-set and chain records
};

std::vector<Q1dCase> q1d_cases() {
  return {{"fo_uo", test::qm_section_three_centre("fo"), -1, false},
          {"fs_uo", test::qm_section_three_centre("fs"), -1, false},
          {"fb_uo", test::qm_section_three_centre("fb"), -1, false},
          {"fc_uc", test::qm_section_element(), -1, false},
          {"second_set_chain", test::qm_section_second_set("fo"), 2, true},
          {"second_set_uo", test::qm_section_second_set("fs"), -1, true},
          {"second_set_text", test::qm_set2_section(), -1, false}};
}

qmdata_rec* q1d_set(const Q1dCase& c) {
  qmdata_rec* q = test::qm_section_set(c.text);
  if (c.second_set) test::qm_fill_second_set(q);
  if (c.u_kind >= 0) q->options.u_kind = c.u_kind;
  return q;
}

// H over the combined basis from the builder (the builder itself is
// checked against a slow build in the core-matrix tests).
Vec q1d_core(const qmdata_rec* q, const Vec& pos) {
  const qm_1e_layout l = qm_one_electron_layout(q, Q1D_Z.data(), 4);
  const int n = l.n1 + l.n2;
  Vec H(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  qm_build_1e_matrix(H.data(), pos.data(), Q1D_Z.data(), q, 4, 0);
  return H;
}

Vec q1d_density(std::size_t np) {
  Vec D(np);
  for (std::size_t k = 0; k < np; ++k) D[k] = std::sin(0.7 * static_cast<double>(k) + 0.3);
  return D;
}

double q1d_energy(const Vec& D, const Vec& H) {
  double e = 0;
  for (int i = 0, k = 0; static_cast<std::size_t>(k) < H.size(); ++i)
    for (int j = 0; j <= i; ++j, ++k) e += (i == j ? 1.0 : 2.0) * D[static_cast<std::size_t>(k)] * H[static_cast<std::size_t>(k)];
  return e;
}

Vec q1d_gradient(const qmdata_rec* q, const Vec& D, const Vec& pos) {
  Vec g(pos.size(), 0.0);
  qm_one_electron_gradient(g.data(), D.data(), {pos.data(), Q1D_Z.data(), q, 4});
  return g;
}

Vec q1d_shifted(const Vec& x, std::size_t k, double t) {
  Vec y = x;
  y[k] = t;
  return y;
}

class QmOneElectronDerivs : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(QmOneElectronDerivs, GradientAgainstDifferencesOfTheEnergy) {
  for (const Q1dCase& c : q1d_cases()) {
    SCOPED_TRACE(c.name);
    const qmdata_rec* q = q1d_set(c);
    const Vec D = q1d_density(q1d_core(q, Q1D_POS).size());
    const Vec g = q1d_gradient(q, D, Q1D_POS);
    for (std::size_t k = 0; k < g.size(); ++k) {
      const double fd = test::central_difference(
          [&](double t) { return q1d_energy(D, q1d_core(q, q1d_shifted(Q1D_POS, k, t))); }, Q1D_POS[k], 1e-3);
      EXPECT_NEAR(g[k], fd, 1e-8 * (1 + std::fabs(fd))) << k;
    }
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(g[d] + g[3 + d] + g[6 + d] + g[9 + d], 0.0, 1e-12);
  }
}

TEST_F(QmOneElectronDerivs, FirstSetGradientEqualsTheModelCoreGradient) {
  for (const Q1dCase& c : q1d_cases()) {
    if (c.second_set) continue;
    SCOPED_TRACE(c.name);
    const qmdata_rec* q = q1d_set(c);
    const Vec D = q1d_density(q1d_core(q, Q1D_POS).size());
    Vec a(12, 0.0), b(12, 0.0);
    qm_one_electron_gradient_first_set(a.data(), D.data(), {Q1D_POS.data(), Q1D_Z.data(), q, 4});
    qm_core_gradient(b.data(), D.data(), Q1D_POS.data(), Q1D_Z.data(), q, 4);
    qm_three_centre_core_gradient(b.data(), D.data(), Q1D_POS.data(), Q1D_Z.data(), q, 4);
    for (int k = 0; k < 12; ++k) EXPECT_NEAR(a[k], b[k], 1e-12 * (1 + std::fabs(b[k])));
  }
}

TEST_F(QmOneElectronDerivs, DerivativeMatricesAgainstDifferencesOfTheMatrix) {
  for (const Q1dCase& c : q1d_cases()) {
    SCOPED_TRACE(c.name);
    const qmdata_rec* q = q1d_set(c);
    const qm_1e_geometry geo{Q1D_POS.data(), Q1D_Z.data(), q, 4};
    const std::size_t m = q1d_core(q, Q1D_POS).size();
    Vec dH(12 * m, 7.0);
    qm_full_one_electron_deriv_matrices(dH.data(), geo);
    for (std::size_t k = 0; k < 12; ++k) {
      // Five-point central differences of the whole matrix, step 1e-3.
      const double h = 1e-3;
      const Vec p1 = q1d_core(q, q1d_shifted(Q1D_POS, k, Q1D_POS[k] + h));
      const Vec m1 = q1d_core(q, q1d_shifted(Q1D_POS, k, Q1D_POS[k] - h));
      const Vec p2 = q1d_core(q, q1d_shifted(Q1D_POS, k, Q1D_POS[k] + 2 * h));
      const Vec m2 = q1d_core(q, q1d_shifted(Q1D_POS, k, Q1D_POS[k] - 2 * h));
      for (std::size_t e = 0; e < m; ++e) {
        const double fd = (8 * (p1[e] - m1[e]) - (p2[e] - m2[e])) / (12 * h);
        ASSERT_NEAR(dH[k * m + e], fd, 1e-8 * (1 + std::fabs(fd))) << k << " " << e;
      }
    }
    // Translation: the matrices of one direction sum to zero over the atoms.
    for (std::size_t d = 0; d < 3; ++d)
      for (std::size_t e = 0; e < m; ++e)
        EXPECT_NEAR(dH[d * m + e] + dH[(3 + d) * m + e] + dH[(6 + d) * m + e] + dH[(9 + d) * m + e], 0.0, 1e-12);
    // The gradient is the density contracted with them.
    const Vec D = q1d_density(m);
    const Vec g = q1d_gradient(q, D, Q1D_POS);
    for (std::size_t k = 0; k < 12; ++k) {
      const Vec slice(dH.begin() + static_cast<std::ptrdiff_t>(k * m), dH.begin() + static_cast<std::ptrdiff_t>((k + 1) * m));
      EXPECT_NEAR(g[k], q1d_energy(D, slice), 1e-11 * (1 + std::fabs(g[k])));
    }
    // The rectangular second-by-first form holds the same elements.
    const qm_1e_layout l = qm_one_electron_layout(q, Q1D_Z.data(), 4);
    if (l.n2 == 0) continue;
    const std::size_t mr = static_cast<std::size_t>(l.n1) * l.n2;
    Vec R(12 * mr, 0.0);
    qm_mixed_one_electron_deriv_matrices(R.data(), geo, static_cast<std::int64_t>(mr), 1);
    for (std::size_t k = 0; k < 12; ++k)
      for (int col = 0; col < l.n1; ++col)
        for (int row = 0; row < l.n2; ++row)
          EXPECT_EQ(R[k * mr + static_cast<std::size_t>(row + l.n2 * col)], dH[k * m + q1d_packed(l.n1 + row, col)]);
  }
}

TEST_F(QmOneElectronDerivs, HessianAgainstDifferencesOfTheGradient) {
  for (const Q1dCase& c : q1d_cases()) {
    SCOPED_TRACE(c.name);
    const qmdata_rec* q = q1d_set(c);
    const qm_1e_geometry geo{Q1D_POS.data(), Q1D_Z.data(), q, 4};
    const Vec D = q1d_density(q1d_core(q, Q1D_POS).size());
    Vec H(78, 0.0);
    qm_one_electron_hessian(H.data(), D.data(), geo);
    for (std::size_t s = 0; s < 12; ++s) {
      Vec fd(12, 0.0);
      for (double sign : {1.0, -1.0})
        for (double w : {8.0, -1.0}) {
          const double h = (w > 0 ? 1e-3 : 2e-3) * sign;
          const Vec g = q1d_gradient(q, D, q1d_shifted(Q1D_POS, s, Q1D_POS[s] + h));
          for (std::size_t r = 0; r < 12; ++r) fd[r] += sign * w * g[r] / 12e-3;
        }
      for (std::size_t r = 0; r < 12; ++r)
        EXPECT_NEAR(H[q1d_packed(static_cast<int>(r), static_cast<int>(s))], fd[r], 1e-7 * (1 + std::fabs(fd[r])))
            << r << " " << s;
    }
    // Translation: every row summed over the atoms of one direction is zero.
    for (int r = 0; r < 12; ++r)
      for (int d = 0; d < 3; ++d) {
        double sum = 0;
        for (int b = 0; b < 4; ++b) sum += H[q1d_packed(r, 3 * b + d)];
        EXPECT_NEAR(sum, 0.0, 1e-11);
      }
  }
}

TEST_F(QmOneElectronDerivs, HessianBlockKernels) {
  // M into (coordinate k of b, coordinate l of a); a = b gets M + M^T.
  const double M[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const double S[6] = {1, 2, 3, 4, 5, 6};
  Vec H(21, 0.0);
  qm_hessian_add_full_block(H.data(), M, 0, 1);
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l) EXPECT_EQ(H[q1d_packed(3 + k, l)], M[3 * k + l]);
  qm_hessian_sub_full_block(H.data(), M, 0, 1);
  qm_hessian_add_full_block(H.data(), M, 1, 1);
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l <= k; ++l) EXPECT_EQ(H[q1d_packed(3 + k, 3 + l)], M[3 * k + l] + M[3 * l + k]);
  Vec G(21, 0.0);
  qm_hessian_add_sym_block(G.data(), S, 1, 0);
  qm_hessian_add_sym_block_scaled(G.data(), S, 1, 0, -1.0);
  qm_hessian_add_sym_block(G.data(), S, 1, 1);
  qm_hessian_sub_sym_block(G.data(), S, 0, 0);
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l) EXPECT_EQ(G[q1d_packed(3 + k, l)], 0.0);
  EXPECT_EQ(G[q1d_packed(5, 4)], 5.0);
  EXPECT_EQ(G[q1d_packed(2, 1)], -5.0);
}

// Blocks of a compressed-row list from the packed density (rows of the
// column atom b, columns of i; `rows` 0 first set, 1 second set of b).
std::vector<Vec> q1d_entry_blocks(const Vec& D, const qm_1e_layout& l, const std::vector<int>& cols,
                                  const std::vector<int>& rowptr, int rows) {
  std::vector<Vec> blocks;
  for (int i = 0; i < 4; ++i)
    for (int e = rowptr[static_cast<std::size_t>(i)]; e < rowptr[static_cast<std::size_t>(i) + 1]; ++e) {
      const int b = cols[static_cast<std::size_t>(e)];
      const int r0 = rows ? l.n1 + l.second[b] : l.first[b];
      const int nr = rows ? l.second[b + 1] - l.second[b] : l.first[b + 1] - l.first[b];
      const int ni = l.first[i + 1] - l.first[i];
      Vec x(static_cast<std::size_t>(nr * ni));
      for (int c = 0; c < ni; ++c)
        for (int r = 0; r < nr; ++r) x[static_cast<std::size_t>(r + nr * c)] = D[q1d_packed(r0 + r, l.first[i] + c)];
      blocks.push_back(x);
    }
  return blocks;
}

std::vector<const double*> q1d_pointers(const std::vector<Vec>& blocks) {
  std::vector<const double*> p;
  for (const Vec& b : blocks) p.push_back(b.data());
  return p;
}

TEST_F(QmOneElectronDerivs, SparsePairGradientEqualsTheDenseOne) {
  // Pair and field terms only (no three-centre terms on the sparse path).
  qmdata_rec* q = q1d_set({"second_set", test::qm_section_second_set("fo"), -1, true});
  q->options.f_kind = 0;
  q->options.u_kind = 0;
  const qm_1e_geometry geo{Q1D_POS.data(), Q1D_Z.data(), q, 4};
  const qm_1e_layout l = qm_one_electron_layout(q, Q1D_Z.data(), 4);
  const Vec D = q1d_density(q1d_core(q, Q1D_POS).size());
  // The lower triangle with the diagonal for the first set; full rows for
  // the second-by-first blocks; every atom the neighbour of every atom.
  std::vector<int> low_cols, low_ptr = {0}, full_cols, full_ptr = {0};
  for (int i = 0; i < 4; ++i) {
    for (int b = 0; b <= i; ++b) low_cols.push_back(b);
    for (int b = 0; b < 4; ++b) full_cols.push_back(b);
    low_ptr.push_back(static_cast<int>(low_cols.size()));
    full_ptr.push_back(static_cast<int>(full_cols.size()));
  }
  const std::vector<Vec> low = q1d_entry_blocks(D, l, low_cols, low_ptr, 0);
  const std::vector<Vec> mix = q1d_entry_blocks(D, l, full_cols, full_ptr, 1);
  const std::vector<const double*> low_p = q1d_pointers(low), mix_p = q1d_pointers(mix);
  Vec sparse(12, 0.0), dense(12, 0.0), sparse_mixed(12, 0.0), dense_mixed(12, 0.0);
  qm_1e_sparse_args a;
  a.pos = Q1D_POS.data();
  a.z = Q1D_Z.data();
  a.q = q;
  a.nbr_cols = full_cols.data();
  a.nbr_rowptr = full_ptr.data();
  a.natoms = 4;
  a.gradient = sparse.data();
  a.blocks = low_p.data();
  a.cols = low_cols.data();
  a.rowptr = low_ptr.data();
  qm_one_electron_grad_pairs(a, 0);
  qm_one_electron_grad_onsite(a, 0);
  a.gradient = sparse_mixed.data();
  a.blocks = mix_p.data();
  a.cols = full_cols.data();
  a.rowptr = full_ptr.data();
  qm_one_electron_grad_pairs(a, 1);
  qm_one_electron_grad_onsite(a, 1);
  qm_one_electron_gradient_first_set(dense.data(), D.data(), geo);
  qm_one_electron_gradient_mixed(dense_mixed.data(), D.data(), geo, 0);
  for (int k = 0; k < 12; ++k) {
    EXPECT_NEAR(sparse[k], dense[k], 1e-12 * (1 + std::fabs(dense[k])));
    // The packed density counts each second-by-first block twice.
    EXPECT_NEAR(sparse_mixed[k], 0.5 * dense_mixed[k], 1e-12 * (1 + std::fabs(dense_mixed[k])));
  }
}

TEST_F(QmOneElectronDerivs, SparseThirdByFirstGradientAgainstDifferences) {
  // E = sum over the entries of <X_e, V_e> with V_e the third-by-first
  // block of the sparse store: the chain-link element between the first set
  // of i and the third set of b, rows b.
  const qmdata_rec* q = q1d_set({"fo", test::qm_section_three_centre("fo"), -1, false});
  std::vector<int> cols, ptr = {0};
  for (int i = 0; i < 4; ++i) {
    for (int b = 0; b < 4; ++b) cols.push_back(b);
    ptr.push_back(static_cast<int>(cols.size()));
  }
  auto e = [&](int a) { return q->entry_of_z[Q1D_Z[static_cast<std::size_t>(a)]]; };
  auto size = [&](int i, int b) { return (q->l3[e(b)] + 1) * (q->l3[e(b)] + 1) * (q->l1[e(i)] + 1) * (q->l1[e(i)] + 1); };
  std::vector<Vec> X;
  for (int i = 0, k = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b) {
      Vec x(static_cast<std::size_t>(size(i, b)));
      for (double& v : x) v = std::cos(0.9 * k++ + 0.2);
      X.push_back(x);
    }
  // The blocks from the sparse builder (own blocks zero).
  auto energy = [&](const Vec& pos) {
    std::vector<Vec> V = X;
    std::vector<double*> vp;
    for (Vec& v : V) vp.push_back(v.data());
    qm_build_pair_1e_blocks(vp.data(), pos.data(), Q1D_Z.data(), q, cols.data(), ptr.data(), -1, 4);
    double s = 0;
    for (std::size_t b = 0; b < V.size(); ++b)
      for (std::size_t k = 0; k < V[b].size(); ++k) s += X[b][k] * V[b][k];
    return s;
  };
  {
    std::vector<Vec> V = X;
    std::vector<double*> vp;
    for (Vec& v : V) vp.push_back(v.data());
    qm_build_pair_1e_blocks(vp.data(), Q1D_POS.data(), Q1D_Z.data(), q, cols.data(), ptr.data(), -1, 4);
    for (int i = 0; i < 4; ++i)
      for (double v : V[static_cast<std::size_t>(5 * i)]) EXPECT_EQ(v, 0.0);
  }
  const std::vector<const double*> p = q1d_pointers(X);
  Vec g(12, 0.0);
  qm_1e_sparse_args a;
  a.gradient = g.data();
  a.blocks = p.data();
  a.pos = Q1D_POS.data();
  a.z = Q1D_Z.data();
  a.q = q;
  a.cols = cols.data();
  a.rowptr = ptr.data();
  a.natoms = 4;
  qm_one_electron_grad_pairs(a, -1);
  test::expect_gradient_coordinates(energy, Q1D_POS, g, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 1e-8);
}

} // namespace
}  // namespace qm_one_electron_derivs_test
} // namespace talvero
