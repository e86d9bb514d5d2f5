// The density-fit contraction objective on a synthetic training molecule
// (an O-like atom with s, p and d fit shells and two H-like atoms): its
// pair against a dense constrained fit written here, its gradients over U
// and D against central differences, the charge-free basis, the canonical
// moments, the optimiser's kept start point when no trial goes downhill,
// and the "$mdf" group read back by the parametrisation reader.
#include "analysis/mbf_moldf/moldf_objective.hpp"
#include "analysis/mbf_moldf/moldf_optimize.hpp"
#include "analysis/mbf_moldf/moldf_reports.hpp"
#include "models/model_fit/fit_reference_reader.hpp"
#include "models/qm_params/qm_valence.hpp"
#include "molecule/molecule_record.hpp"

#include "linear_solve.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace moldf_objective_test {
namespace {

std::size_t sz(int a) { return static_cast<std::size_t>(a); }

// Shell counts n(Z,l), kept counts no(Z,l) and atomic-density electrons.
struct ElementShape {
  int z;
  std::vector<int> n, no;
  int qo;
};

// One synthetic molecule with everything the objective reads.
struct Synthetic {
  mbf_training_set_rec t;
  mbf_training_matrices mats;
  mbf_block_table U, D;
  std::vector<double> weights{1.3};
  std::vector<int> owner{0}, nel{10};
  mbf_moldf_set s;

  Synthetic(const std::vector<ElementShape>& elements, const std::vector<int>& atoms,
            bool charged, unsigned seed) {
    t.n_l = 10;
    t.n_elements = 103;
    t.n_mol = 1;
    t.table.assign(5 * 103 * 10, 0);
    for (std::vector<int*>* rows : {&t.n, &t.nc, &t.no, &t.nv, &t.rest}) rows->resize(103);
    for (int z = 0; z < 103; ++z) {
      t.n[sz(z)] = t.table.data() + 10 * z;
      t.nc[sz(z)] = t.table.data() + 1030 + 10 * z;
      t.no[sz(z)] = t.table.data() + 2060 + 10 * z;
      t.nv[sz(z)] = t.table.data() + 3090 + 10 * z;
      t.rest[sz(z)] = t.table.data() + 4120 + 10 * z;
    }
    t.lmax.assign(103, -1);
    t.qo.assign(103, 0);
    for (const ElementShape& e : elements) {
      t.lmax[sz(e.z)] = int(e.n.size()) - 1;
      t.qo[sz(e.z)] = e.qo;
      for (std::size_t l = 0; l < e.n.size(); ++l) {
        t.n[sz(e.z)][l] = e.n[l];
        t.no[sz(e.z)][l] = e.no[l];
      }
    }
    mbf_alloc_element_blocks(&t.s, t.n.data(), t.lmax.data(), 103, -1);
    std::mt19937_64 rng(seed);
    for (double& x : t.s.data) x = charged ? 0.5 + 0.5 * std::fabs(test::random_vec(rng, 1)[0]) : 0.0;
    t.atoms = atoms;
    t.atom_first = {0, int(atoms.size())};
    t.nq = {int(atoms.size())};
    int nf = 0;
    for (int z : atoms)
      for (int l = 0; l <= t.lmax[sz(z)]; ++l) nf += (2 * l + 1) * t.n[sz(z)][l];
    t.nf = {nf};
    t.occ = {5, 5};

    // Metric: a random positive definite matrix; v and w random; s the
    // shell charges on the s shells.
    const std::size_t np = sz(nf) * (nf + 1) / 2;
    const std::vector<double> G = test::random_vec(rng, sz(nf) * nf);
    mats.block.assign(2 * np + 5 * sz(nf), 0.0);
    double* a = mats.block.data();
    for (int i = 0; i < nf; ++i)
      for (int j = 0; j <= i; ++j) {
        double sum = i == j ? 0.5 * nf : 0.0;
        for (int k = 0; k < nf; ++k) sum += G[sz(i) + sz(k) * nf] * G[sz(j) + sz(k) * nf];
        a[sz(i) * (i + 1) / 2 + j] = sum / nf;
      }
    const std::vector<double> wv = test::random_vec(rng, np + 4 * sz(nf));
    std::copy(wv.begin(), wv.end(), mats.block.begin() + long(np));
    double* sv = mats.block.data() + 2 * np + 4 * sz(nf);
    int row = 0;
    for (int z : atoms)
      for (int l = 0; l <= t.lmax[sz(z)]; ++l)
        for (int p = 0; p < t.n[sz(z)][l]; ++p)
          for (int m = 0; m < 2 * l + 1; ++m) sv[row++] = l == 0 ? t.s.at(z, 0)[p] : 0.0;
    for (int k = 0; k < 4; ++k) mats.m[k] = {nullptr};
    mats.m[0][0] = a;
    mats.m[1][0] = a + np;
    mats.m[2][0] = a + 2 * np;
    mats.m[3][0] = sv;

    // U: orthonormal columns (Gram-Schmidt of random blocks); D random.
    mbf_alloc_element_blocks(&U, t.n.data(), t.lmax.data(), 103, 1);
    mbf_alloc_square_blocks(&D, t.n.data(), 103);
    for (const ElementShape& e : elements)
      for (std::size_t l = 0; l < e.n.size(); ++l) {
        const int n = e.n[l];
        double* u = U.at(e.z, int(l));
        const std::vector<double> r = test::random_vec(rng, sz(n) * n);
        std::copy(r.begin(), r.end(), u);
        for (int j = 0; j < n; ++j) {
          double* cj = u + sz(j) * n;
          for (int i = 0; i < j; ++i) {
            const double* ci = u + sz(i) * n;
            double d = 0;
            for (int p = 0; p < n; ++p) d += ci[p] * cj[p];
            for (int p = 0; p < n; ++p) cj[p] -= d * ci[p];
          }
          double nrm = 0;
          for (int p = 0; p < n; ++p) nrm += cj[p] * cj[p];
          for (int p = 0; p < n; ++p) cj[p] /= std::sqrt(nrm);
        }
      }
    const std::vector<double> d = test::random_vec(rng, D.data.size());
    std::copy(d.begin(), d.end(), D.data.begin());

    s.t = &t;
    s.mats = &mats;
    s.c = mbf_training_count_tables(t, false);
    s.weights = weights.data();
    s.owner = owner.data();
    s.nel = nel.data();
    s.qo = t.qo.data();
    s.m = &t.s;
    s.w1 = 0.7;
    s.n_mol = 1;
  }

  double objective() {
    double p[2];
    mbf_moldf_molecule_terms(p, nullptr, nullptr, D, U, s, 0);
    return weights[0] * (p[0] + s.w1 * p[1]);
  }
};

const std::vector<ElementShape> kElements = {{8, {4, 3, 2}, {2, 1, 1}, 2}, {1, {3, 2}, {1, 1}, 0}};
const std::vector<int> kAtoms = {8, 1, 1};

// Dense AO x K expansion of the kept columns, the atomic-density vector
// and the charges, written out here.
struct DenseReference {
  int nf = 0, K = 0;
  std::vector<double> B, u, sc;
  explicit DenseReference(const Synthetic& x) {
    const auto& t = x.t;
    nf = t.nf[0];
    for (int z : kAtoms)
      for (int l = 0; l <= t.lmax[sz(z)]; ++l) K += (2 * l + 1) * t.no[sz(z)][l];
    B.assign(sz(nf) * K, 0.0);
    u.assign(sz(nf), 0.0);
    sc.assign(sz(nf), 0.0);
    int row = 0, col = 0;
    for (int z : kAtoms)
      for (int l = 0; l <= t.lmax[sz(z)]; ++l) {
        const int n = t.n[sz(z)][l], k = t.no[sz(z)][l], d = 2 * l + 1;
        for (int p = 0; p < n; ++p)
          for (int m = 0; m < d; ++m) {
            for (int j = 0; j < k; ++j) B[sz(row + p * d + m) + sz(col + j * d + m) * nf] = x.U.at(z, l)[sz(j) * n + p];
            if (l == 0) {
              sc[sz(row + p)] = t.s.at(z, 0)[p];
              if (t.qo[sz(z)] > 0) u[sz(row + p)] = x.D.at(z, 0)[p];
            }
          }
        row += n * d;
        col += k * d;
      }
  }
};

double packed(const double* A, int i, int j) {
  return i >= j ? A[sz(i) * (i + 1) / 2 + j] : A[sz(j) * (j + 1) / 2 + i];
}

// (1/2)(c - r|c - r) with c the full-basis fit of v and r = u + B x the
// reduced fit that minimises it with total charge q (a bordered dense
// solve), or without the constraint when no function carries charge.
double dense_error(const Synthetic& x, const DenseReference& r, const double* v, const double* u,
                   double q, bool constrained) {
  const int nf = r.nf, K = r.K;
  const double* A = x.s.a(0);
  std::vector<double> Af(sz(nf) * nf);
  for (int i = 0; i < nf; ++i)
    for (int j = 0; j < nf; ++j) Af[sz(i) + sz(j) * nf] = packed(A, i, j);
  const std::vector<double> c = test::solve_linear(Af, std::vector<double>(v, v + nf), nf);
  // Reduced system [B'AB s~; s~' 0] [x; l] = [B'(v - Au); q - s'u].
  const int m = constrained ? K + 1 : K;
  std::vector<double> M(sz(m) * m, 0.0), rhs(sz(m), 0.0), AB(sz(nf) * K, 0.0);
  for (int j = 0; j < K; ++j)
    for (int i = 0; i < nf; ++i)
      for (int k = 0; k < nf; ++k) AB[sz(i) + sz(j) * nf] += Af[sz(i) + sz(k) * nf] * r.B[sz(k) + sz(j) * nf];
  double su = 0;
  for (int i = 0; i < nf; ++i) su += r.sc[sz(i)] * u[i];
  for (int j = 0; j < K; ++j) {
    for (int i = 0; i < K; ++i)
      for (int k = 0; k < nf; ++k) M[sz(i) + sz(j) * m] += r.B[sz(k) + sz(i) * nf] * AB[sz(k) + sz(j) * nf];
    for (int k = 0; k < nf; ++k) {
      double Au = 0;
      for (int p = 0; p < nf; ++p) Au += Af[sz(k) + sz(p) * nf] * u[p];
      rhs[sz(j)] += r.B[sz(k) + sz(j) * nf] * (v[k] - Au);
    }
    if (constrained) {
      double st = 0;
      for (int k = 0; k < nf; ++k) st += r.B[sz(k) + sz(j) * nf] * r.sc[sz(k)];
      M[sz(j) + sz(K) * m] = M[sz(K) + sz(j) * m] = st;
    }
  }
  if (constrained) rhs[sz(K)] = q - su;
  const std::vector<double> y = test::solve_linear(M, rhs, m);
  std::vector<double> e(sz(nf));
  for (int i = 0; i < nf; ++i) {
    double ri = u[i];
    for (int j = 0; j < K; ++j) ri += r.B[sz(i) + sz(j) * nf] * y[sz(j)];
    e[sz(i)] = c[sz(i)] - ri;
  }
  double err = 0;
  for (int i = 0; i < nf; ++i)
    for (int j = 0; j < nf; ++j) err += e[sz(i)] * Af[sz(i) + sz(j) * nf] * e[sz(j)];
  return 0.5 * err;
}

class MoldfObjective : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

// The pair plus the reference pair is the Coulomb error of the constrained
// reduced fits against the full-basis fits: density (charge N - qo over the
// atomic density) and the mean of the three responses (charge 0); with no
// charged function the fits are unconstrained.
TEST_F(MoldfObjective, PairIsTheConstrainedFitErrorOfADenseSolve) {
  for (bool charged : {true, false}) {
    Synthetic x(kElements, kAtoms, charged, 11);
    const DenseReference r(x);
    double p[2], ref[2];
    mbf_moldf_molecule_terms(p, nullptr, nullptr, x.D, x.U, x.s, 0);
    mbf_moldf_molecule_reference(ref, nullptr, nullptr, nullptr, x.s, 0);
    const int nf = r.nf;
    const double* v = x.s.v(0);
    const double e0 = dense_error(x, r, v, r.u.data(), x.nel[0], charged);
    std::vector<double> zero(sz(nf), 0.0);
    double e1 = 0;
    for (int k = 1; k < 4; ++k) e1 += dense_error(x, r, v + sz(k) * nf, zero.data(), 0.0, charged) / 3.0;
    EXPECT_NEAR(p[0] + ref[0], e0, 1e-10 * (1 + std::fabs(e0))) << charged;
    EXPECT_NEAR(p[1] + ref[1], e1, 1e-10 * (1 + std::fabs(e1))) << charged;
    EXPECT_GT(e0, 0.0);

    // The final coefficients are minus the constrained fits: their charge
    // over the reduced basis is -(N - q_U) and 0.
    std::vector<double> coef(sz(r.K) * 4);
    double pf[2];
    mbf_moldf_molecule_final(pf, coef.data(), x.D, x.U, x.s, 0);
    EXPECT_EQ(pf[0], p[0]);
    if (charged) {
      double qu = 0;
      for (int i = 0; i < nf; ++i) qu += r.sc[sz(i)] * r.u[sz(i)];
      for (int k = 0; k < 4; ++k) {
        double q = 0;
        for (int j = 0; j < r.K; ++j) {
          double st = 0;
          for (int i = 0; i < nf; ++i) st += r.B[sz(i) + sz(j) * nf] * r.sc[sz(i)];
          q += st * coef[sz(k) * r.K + j];
        }
        EXPECT_NEAR(q, k == 0 ? -(x.nel[0] - qu) : 0.0, 1e-9) << k;
      }
    }
  }
}

// d F / d U(Z,l)[p, j] (kept columns) and d F / d D(Z)[p, 0] against
// central differences, F = w (e0 + w1 e1).
TEST_F(MoldfObjective, GradientsMatchCentralDifferences) {
  Synthetic x(kElements, kAtoms, true, 5);
  mbf_block_table GU = x.U, GD = x.D;
  std::fill(GU.data.begin(), GU.data.end(), 0.0);
  std::fill(GD.data.begin(), GD.data.end(), 0.0);
  double p[2];
  mbf_moldf_molecule_terms(p, &GD, &GU, x.D, x.U, x.s, 0);
  struct Entry {
    bool d;
    int z, l, index;
  } cases[] = {{false, 8, 0, 0}, {false, 8, 0, 7},  {false, 8, 1, 2}, {false, 8, 2, 1},
               {false, 1, 0, 2}, {false, 1, 1, 1},  {true, 8, 0, 0},  {true, 8, 0, 3}};
  const double h = 1e-5;
  for (const Entry& c : cases) {
    double* at = (c.d ? x.D : x.U).at(c.z, c.l) + c.index;
    const double g = (c.d ? GD : GU).at(c.z, c.l)[c.index];
    const double keep = *at;
    *at = keep + h;
    const double fp = x.objective();
    *at = keep - h;
    const double fm = x.objective();
    *at = keep;
    const double fd = (fp - fm) / (2 * h);
    EXPECT_NEAR(g, fd, 1e-6 * (1 + std::fabs(fd))) << c.d << ' ' << c.z << ' ' << c.l << ' ' << c.index;
  }
  // Hydrogen (qo = 0) has no atomic density: no D gradient.
  EXPECT_EQ(GD.at(1, 0)[0], 0.0);
}

// The changes of both gradients along a random direction (dU on the kept
// columns, dD on the atomic densities) against central differences of the
// gradients.
TEST_F(MoldfObjective, GradientChangesMatchCentralDifferences) {
  Synthetic x(kElements, kAtoms, true, 13);
  mbf_block_table dU = x.U, dD = x.D;
  std::mt19937_64 rng(21);
  const std::vector<double> ru = test::random_vec(rng, dU.data.size()), rd = test::random_vec(rng, dD.data.size());
  std::copy(ru.begin(), ru.end(), dU.data.begin());
  std::copy(rd.begin(), rd.end(), dD.data.begin());
  auto gradients = [&](mbf_block_table* GU, mbf_block_table* GD, mbf_block_table* dGU,
                       mbf_block_table* dGD, bool directions) {
    for (mbf_block_table* t : {GU, GD, dGU, dGD})
      if (t) std::fill(t->data.begin(), t->data.end(), 0.0);
    double p[2];
    mbf_moldf_molecule_second(p, GD, GU, dGD, dGU, x.D, x.U, directions ? &dD : nullptr,
                              directions ? &dU : nullptr, x.s, 0);
  };
  mbf_block_table GU = x.U, GD = x.D, dGU = x.U, dGD = x.D, Gp = x.U, Gm = x.U, Dp = x.D, Dm = x.D;
  gradients(&GU, &GD, &dGU, &dGD, true);
  // The first-order results are those of the first-order routine.
  mbf_block_table GU1 = x.U, GD1 = x.D;
  gradients(&GU1, &GD1, nullptr, nullptr, false);
  EXPECT_EQ(GU.data, GU1.data);
  EXPECT_EQ(GD.data, GD1.data);
  const double h = 1e-5;
  const std::vector<double> U0 = x.U.data, D0 = x.D.data;
  for (int sign : {1, -1}) {
    for (std::size_t k = 0; k < U0.size(); ++k) x.U.data[k] = U0[k] + sign * h * dU.data[k];
    for (std::size_t k = 0; k < D0.size(); ++k) x.D.data[k] = D0[k] + sign * h * dD.data[k];
    gradients(sign > 0 ? &Gp : &Gm, sign > 0 ? &Dp : &Dm, nullptr, nullptr, false);
  }
  x.U.data = U0;
  x.D.data = D0;
  double big = 0;
  for (const ElementShape& e : kElements)
    for (std::size_t l = 0; l < e.n.size(); ++l)
      for (int q = 0; q < e.n[l] * e.no[l]; ++q) {
        const double fd = (Gp.at(e.z, int(l))[q] - Gm.at(e.z, int(l))[q]) / (2 * h);
        big = std::max(big, std::fabs(fd));
        EXPECT_NEAR(dGU.at(e.z, int(l))[q], fd, 1e-6 * (1 + std::fabs(fd))) << e.z << ' ' << l << ' ' << q;
      }
  for (int q = 0; q < 4; ++q) {
    const double fd = (Dp.at(8, 0)[q] - Dm.at(8, 0)[q]) / (2 * h);
    EXPECT_NEAR(dGD.at(8, 0)[q], fd, 1e-6 * (1 + std::fabs(fd))) << q;
  }
  EXPECT_GT(big, 1e-3);
}

// The canonical form keeps the objective, gives R_0 >= 0 and no moment on
// the other kept functions; its R_0 is the norm of the kept moments.
TEST_F(MoldfObjective, CanonicalMomentsKeepTheObjective) {
  Synthetic x(kElements, kAtoms, true, 3);
  const double before = x.objective();
  std::vector<double> norm;
  for (const ElementShape& e : kElements)
    for (std::size_t l = 0; l < e.n.size(); ++l) {
      double s2 = 0;
      for (int j = 0; j < e.no[l]; ++j) {
        double r = 0;
        for (int p = 0; p < e.n[l]; ++p) r += x.U.at(e.z, int(l))[sz(j) * e.n[l] + p] * x.t.s.at(e.z, int(l))[p];
        s2 += r * r;
      }
      norm.push_back(std::sqrt(s2));
    }
  mbf_block_table R;
  mbf_alloc_element_blocks(&R, x.t.n.data(), x.t.lmax.data(), 103, -1);
  mbf_moldf_canonicalize_moments(x.U, R, x.s);
  EXPECT_NEAR(x.objective(), before, 1e-11 * std::fabs(before));
  std::size_t k = 0;
  for (const ElementShape& e : kElements)
    for (std::size_t l = 0; l < e.n.size(); ++l, ++k) {
      const double* r = R.at(e.z, int(l));
      EXPECT_NEAR(r[0], norm[k], 1e-12);
      for (int j = 1; j < e.no[l]; ++j) EXPECT_EQ(r[j], 0.0);
    }
}

// A kept count of one only fixes the sign; a zero moment pair is left alone.
TEST_F(MoldfObjective, MomentRotationFixesSignsAndSkipsZeroPairs) {
  double block[4] = {1, 0, 0, 1};
  double R[2] = {0, 0};
  mbf_moment_rotate_first(block, R, 2, 2);
  EXPECT_EQ(block[0], 1.0);
  EXPECT_EQ(block[3], 1.0);
  double b2[4] = {0.6, 0.8, -0.8, 0.6};
  double R2[2] = {3, 4};
  mbf_moment_rotate_first(b2, R2, 2, 2);
  EXPECT_DOUBLE_EQ(R2[0], 5.0);
  EXPECT_EQ(R2[1], 0.0);
  // Column 0 becomes (3 col0 + 4 col1)/5.
  EXPECT_NEAR(b2[0], (3 * 0.6 + 4 * -0.8) / 5, 1e-15);
  EXPECT_NEAR(b2[1], (3 * 0.8 + 4 * 0.6) / 5, 1e-15);
}

// The atomic density from U(Z,0): column 0 carries the element's qo(Z)
// electrons, every later column no charge, the columns span U(Z,0)'s space,
// and elements without atomic electrons get none.
TEST_F(MoldfObjective, AtomicDensityFromSCarriesTheAtomCharge) {
  Synthetic x(kElements, kAtoms, true, 5);
  std::fill(x.D.data.begin(), x.D.data.end(), 7.0);
  mbf_moldf_atomic_density_from_s(x.D, x.U, x.s);
  const int n = x.t.n[8][0];
  const double* d = x.D.at(8, 0);
  const double* u = x.U.at(8, 0);
  const double* m = x.t.s.at(8, 0);
  for (int j = 0; j < n; ++j) {
    double q = 0;
    for (int p = 0; p < n; ++p) q += d[sz(j) * n + p] * m[p];
    EXPECT_NEAR(q, j == 0 ? 2.0 : 0.0, 1e-13) << "column " << j;
    // U's columns are orthonormal: the part of D's column outside their
    // span vanishes.
    std::vector<double> r(d + sz(j) * n, d + sz(j + 1) * n);
    for (int k = 0; k < n; ++k) {
      double c = 0;
      for (int p = 0; p < n; ++p) c += u[sz(k) * n + p] * d[sz(j) * n + p];
      for (int p = 0; p < n; ++p) r[sz(p)] -= c * u[sz(k) * n + p];
    }
    for (double e : r) EXPECT_NEAR(e, 0.0, 1e-13);
  }
  const double* dh = x.D.at(1, 0);
  for (int p = 0; p < x.t.n[1][0] * x.t.n[1][0]; ++p) EXPECT_EQ(dh[p], 0.0);
}

// The natural-block developer print: the back-transformed eigenvalues "w:"
// solve det(P - w M) = 0 (a 2 x 2 pencil in closed form) and equal "u:".
TEST_F(MoldfObjective, NaturalDebugPrintSolvesTheMetricPencil) {
  const double M[3] = {2.0, 0.5, 1.0};         // packed: M00, M10, M11
  const double P[4] = {3.0, 1.0, 1.0, 2.0};    // square, symmetric
  const std::string out = test::capture_stdout([&] { mbf_moldf_print_natural_debug(M, P, 2); });
  // det(P - w M) = a w^2 + b w + c.
  const double a = M[0] * M[2] - M[1] * M[1];
  const double b = -(P[0] * M[2] + P[3] * M[0] - 2 * P[1] * M[1]);
  const double c = P[0] * P[3] - P[1] * P[1];
  const double r = std::sqrt(b * b - 4 * a * c);
  const double lo = (-b - r) / (2 * a), hi = (-b + r) / (2 * a);
  // The two values printed under a label line such as "u:".
  auto block = [&](const std::string& label) {
    std::vector<double> v;
    const std::string line = label + "\n";
    const std::size_t pos = out.compare(0, line.size(), line) == 0 ? line.size()
                                                                   : out.find("\n" + line) + line.size() + 1;
    std::istringstream in(out.substr(pos));
    double x;
    for (int k = 0; k < 2 && in >> x; ++k) v.push_back(x);
    return v;
  };
  for (const char* tag : {"u:", "w:"}) {
    const std::vector<double> v = block(tag);
    ASSERT_EQ(v.size(), 2u) << tag << "\n" << out;
    EXPECT_NEAR(v[0], lo, 2e-6) << tag;
    EXPECT_NEAR(v[1], hi, 2e-6) << tag;
  }
  // The metric's own eigenvalues: (3 -+ sqrt(2)) / 2.
  const std::vector<double> ev = block("v:");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_NEAR(ev[0], (3 - std::sqrt(2.0)) / 2, 2e-6);
  EXPECT_NEAR(ev[1], (3 + std::sqrt(2.0)) / 2, 2e-6);
}

// A line search in which no trial lowers F keeps the start point exactly
// and ends the stage (a huge trust radius with one trial overshoots).
TEST_F(MoldfObjective, UphillSearchKeepsTheStartPoint) {
  Synthetic x(kElements, kAtoms, true, 7);
  std::vector<double> ref{0.0, 0.0}, pairs(2);
  std::vector<std::string> names{"synthetic"};
  mbf_moldf_opt_args a;
  a.pairs = pairs.data();
  a.ref = ref.data();
  a.D = &x.D;
  a.U = &x.U;
  a.s = &x.s;
  a.names = &names;
  a.trust = 40.0;
  a.trials = 1;
  a.iterations = 3;
  a.density_params = true;
  a.rotation_params = true;
  const std::vector<double> U0 = x.U.data, D0 = x.D.data;
  testing::internal::CaptureStdout();
  mbf_moldf_optimize(a);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(out.find(" no decrease in 1 trials: the start point is kept"), std::string::npos) << out;
  EXPECT_EQ(x.U.data, U0);
  EXPECT_EQ(x.D.data, D0);
  // Two evaluations: the start and the same point again.
  EXPECT_EQ(test::count_of(out, "\n iteration "), 2);
}

// The "$mdf" group of a molecule with one kept function per l reads back
// through the parametrisation reader: orders, moments and both matrices.
TEST_F(MoldfObjective, MdfGroupReadsBackInTheParametrisationReader) {
  const std::vector<ElementShape> one = {{8, {3, 2}, {1, 1}, 2}, {1, {2, 1}, {1, 0}, 0}};
  Synthetic x(one, kAtoms, true, 9);
  const int K = x.s.kept(0); // O: 1 + 3, H: 1 each
  ASSERT_EQ(K, 6);
  std::vector<double> d(sz(K)), V(sz(K) * (K + 1) / 2), W(V.size());
  for (int k = 0; k < K; ++k) d[sz(k)] = 0.25 * (k + 1) - 1.0;
  for (std::size_t k = 0; k < V.size(); ++k) {
    V[k] = 1.0 / (1.0 + double(k));
    W[k] = -0.5 * double(k);
  }
  const std::string path = test::write_temp_file("", "water.mdf");
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  mbf_moldf_write_mdf_group(f, d.data(), V.data(), W.data(), x.s, 0);
  std::fclose(f);

  std::vector<int> z = kAtoms;
  std::vector<double> xyz = {0.0, 0.0, 0.2, 0.0, 1.4, -0.9, 0.1, -1.45, -0.85};
  molecule_rec mol{};
  mol.natom = 3;
  mol.z = z.data();
  mol.coords = xyz.data();
  std::vector<int> valence(103);
  qm_copy_valence_lmax(valence.data(), 102);
  fit_ref_rec ref;
  qm_fit_read_reference(path.c_str(), &ref, &mol, nullptr, nullptr, valence.data(), 0.0, 0);
  EXPECT_EQ(ref.mdf_orders, (std::vector<int>{1, 0, 0}));
  ASSERT_EQ(ref.mdf_values.size(), sz(K));
  for (int k = 0; k < K; ++k) EXPECT_NEAR(ref.mdf_values[sz(k)], d[sz(k)], 1e-8);
  ASSERT_EQ(ref.mdf_pairs.size(), V.size());
  ASSERT_EQ(ref.mdf_metric.size(), V.size());
  for (std::size_t k = 0; k < V.size(); ++k) {
    EXPECT_NEAR(ref.mdf_metric[k], V[k], 1e-8 * (1 + std::fabs(V[k]))) << k;
    EXPECT_NEAR(ref.mdf_pairs[k], W[k], 1e-8 * (1 + std::fabs(W[k]))) << k;
  }
}

} // namespace
} // namespace moldf_objective_test
} // namespace talvero
