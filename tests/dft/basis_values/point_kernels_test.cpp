// Point kernels: densities and matrix contributions against plain loops
// over the full matrices, and the nuclear derivatives against central
// differences with Gaussian basis functions that move with their atoms.
#include "dft/basis_values/point_kernels.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace point_kernels_test {
namespace {

using Vec = std::vector<double>;

// Derivative multi-index (nx, ny, nz) of the 20 components.
constexpr int kPow[20][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 0},
                             {0, 2, 0}, {0, 0, 2}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1},
                             {3, 0, 0}, {0, 3, 0}, {0, 0, 3}, {2, 1, 0}, {2, 0, 1},
                             {1, 2, 0}, {0, 2, 1}, {1, 0, 2}, {0, 1, 2}, {1, 1, 1}};

int packed(int k, int l) {
  return k >= l ? k * (k + 1) / 2 + l : l * (l + 1) / 2 + k;
}

// ---------------------------------------------------------------- Gaussians

// Basis function (u - A)^p e^(-a |u - A|^2) with p one of 1, x, y, z.
struct Gaussian {
  int atom; // molecule atom
  int dir;  // -1 for s, else 0, 1, 2
  double a;
};

// n-th derivative of t^p e^(-a t^2), p = 0 or 1, n <= 3.
double gauss1d(int p, int n, double a, double t) {
  const double e = std::exp(-a * t * t);
  const double h[4] = {e, -2 * a * t * e, (4 * a * a * t * t - 2 * a) * e,
                       (-8 * a * a * a * t * t * t + 12 * a * a * t) * e};
  if (p == 0) return h[n];
  return t * h[n] + (n > 0 ? n * h[n - 1] : 0.0);
}

void basis_row(double* row, const Gaussian& g, const double* A, const double* u) {
  for (int c = 0; c < 20; ++c) {
    double v = 1.0;
    for (int d = 0; d < 3; ++d) v *= gauss1d(g.dir == d ? 1 : 0, kPow[c][d], g.a, u[d] - A[d]);
    row[c] = v;
  }
}

// Three list atoms (molecule atoms 2, 0, 3 of four) with s and p functions;
// the molecule's basis has functions nobody lists (global index gaps).
struct Molecule {
  Vec coords = {0.1, -0.2, 0.3, 9, 9, 9, -0.7, 0.4, 0.5, 0.9, 0.6, -0.4};
  std::vector<Gaussian> fns = {{2, -1, 1.1},  {2, 0, 0.8}, {2, 1, 0.8}, {2, 2, 0.8}, {0, -1, 0.9},
                               {0, -1, 0.35}, {3, 0, 1.4}, {3, 1, 1.4}, {3, 2, 1.4}, {3, -1, 0.5}};
  std::vector<int> idx = {1, 2, 4, 5, 7, 8, 10, 11, 12, 14};
  std::vector<int> off = {0, 4, 6, 10};
  std::vector<int> atom_numbers = {2, 0, 3};
  int nbf = 15, na = 3, n = 10;
  Vec D;

  Molecule() {
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    D.resize(static_cast<std::size_t>(nbf * (nbf + 1) / 2));
    for (double& x : D) x = u(gen);
  }
  Vec rows(const double* point) const {
    Vec chi(static_cast<std::size_t>(20 * n));
    for (int i = 0; i < n; ++i) basis_row(&chi[20 * i], fns[i], &coords[3 * fns[i].atom], point);
    return chi;
  }
};

const double kPoint[3] = {0.35, 0.1, 0.2};

// ---------------------------------------------------------- plain references

// Full symmetric D over the list, and the rows of chi.
struct Listed {
  int n;
  std::vector<Vec> Dl; // n x n
  const double* chi;
  int m;
  double x(int i, int c) const { return chi[i * m + c]; }
};

Listed listed(const Vec& D, const double* chi, const std::vector<int>& idx, int m) {
  Listed L{static_cast<int>(idx.size()), {}, chi, m};
  L.Dl.assign(L.n, Vec(L.n));
  for (int i = 0; i < L.n; ++i)
    for (int j = 0; j < L.n; ++j) L.Dl[i][j] = D[packed(idx[i], idx[j])];
  return L;
}

double bilinear(const Listed& L, int ci, int cj) {
  double s = 0.0;
  for (int i = 0; i < L.n; ++i)
    for (int j = 0; j < L.n; ++j) s += L.Dl[i][j] * L.x(i, ci) * L.x(j, cj);
  return s;
}

// ----------------------------------------------------------------- tests

TEST(PointKernels, DensitiesAgainstPlainLoops) {
  test::init_runtime();
  const Molecule mol;
  const Vec chi = mol.rows(kPoint);
  const Listed L = listed(mol.D, chi.data(), mol.idx, 20);
  double rho = 0, g[4], t[5], l[7];
  grid_density_point(&rho, mol.D.data(), chi.data(), mol.idx.data(), 20, mol.n);
  grid_density_grad_point(g, mol.D.data(), chi.data(), mol.idx.data(), 20, mol.n);
  grid_density_tau_point(t, mol.D.data(), chi.data(), mol.idx.data(), 20, mol.n);
  grid_density_lapl_point(l, mol.D.data(), chi.data(), mol.idx.data(), 20, mol.n);
  const double r0 = bilinear(L, 0, 0);
  double tau = 0.0;
  for (int d = 1; d <= 3; ++d) tau += bilinear(L, d, d);
  double l1 = 0.0, l2 = 0.0;
  for (int c : {4, 5, 6}) {
    l1 += bilinear(L, c, 0);
    for (int e : {4, 5, 6}) l2 += bilinear(L, c, e);
  }
  EXPECT_NEAR(rho, r0, 1e-14);
  for (const double* o : {g, t, l}) {
    EXPECT_NEAR(o[0], r0, 1e-14);
    for (int d = 1; d <= 3; ++d) EXPECT_NEAR(o[d], 2 * bilinear(L, d, 0), 1e-14);
  }
  EXPECT_NEAR(t[4], tau, 1e-14);
  EXPECT_NEAR(l[4], tau, 1e-14);
  EXPECT_NEAR(l[5], l1, 1e-13);
  EXPECT_NEAR(l[6], l2, 1e-12);

  // Shorter rows than the kernels could read: the leading components only.
  Vec chi4(static_cast<std::size_t>(4 * mol.n));
  for (int i = 0; i < mol.n; ++i)
    for (int c = 0; c < 4; ++c) chi4[4 * i + c] = chi[20 * i + c];
  double g4[4];
  grid_density_grad_point(g4, mol.D.data(), chi4.data(), mol.idx.data(), 4, mol.n);
  for (int d = 0; d < 4; ++d) EXPECT_NEAR(g4[d], g[d], 1e-15);

  // Empty list: zero density and gradient. One function: D_kk c^2.
  double e[7] = {1, 1, 1, 1, 1, 1, 1};
  grid_density_lapl_point(e, mol.D.data(), nullptr, nullptr, 20, 0);
  for (double v : e) EXPECT_EQ(v, 0.0);
  const int k = 5;
  grid_density_point(&rho, mol.D.data(), chi.data(), &k, 20, 1);
  EXPECT_DOUBLE_EQ(rho, mol.D[packed(5, 5)] * chi[0] * chi[0]);
}

TEST(PointKernels, MatrixKernelsAgainstPlainLoops) {
  test::init_runtime();
  const Molecule mol;
  const Vec chi = mol.rows(kPoint);
  const int n = mol.n, np = mol.nbf * (mol.nbf + 1) / 2;
  const double w = 0.37, v[5] = {0.8, -0.3, 0.45, 0.2, -0.6};
  Vec F0(np, 0.25), F1 = F0, F2 = F0, F3 = F0;
  grid_vxc_matrix_point(w, F1.data(), v, chi.data(), mol.idx.data(), 20, n);
  grid_vxc_matrix_gga_point(w, F2.data(), v, chi.data(), mol.idx.data(), 20, n);
  grid_vxc_matrix_tau_point(w, F3.data(), v, chi.data(), mol.idx.data(), 20, n);
  Vec R1 = F0, R2 = F0, R3 = F0;
  auto x = [&](int i, int c) { return chi[20 * i + c]; };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      const int q = packed(mol.idx[i], mol.idx[j]);
      R1[q] += w * v[0] * x(i, 0) * x(j, 0);
      // Derivative of w (v_rho rho + v . grad rho) with respect to D_ij, for
      // the pair counted once.
      double gg = v[0] * x(i, 0) * x(j, 0);
      for (int d = 1; d <= 3; ++d) gg += v[d] * (x(i, d) * x(j, 0) + x(i, 0) * x(j, d));
      R2[q] += w * gg;
      double tt = 0.0;
      for (int d = 1; d <= 3; ++d) tt += x(i, d) * x(j, d);
      R3[q] += w * gg + w * v[4] * tt;
    }
  }
  for (int q = 0; q < np; ++q) {
    EXPECT_NEAR(F1[q], R1[q], 1e-15) << q;
    EXPECT_NEAR(F2[q], R2[q], 1e-15) << q;
    EXPECT_NEAR(F3[q], R3[q], 1e-15) << q;
  }
  // The gradient form puts 2 u_k chi_k on the diagonal.
  const int k = 3;
  const double row[4] = {0.5, 0.1, -0.2, 0.3};
  Vec G(10, 0.0);
  grid_vxc_matrix_gga_point(w, G.data(), v, row, &k, 4, 1);
  const double u = w * (0.5 * v[0] * 0.5 + v[1] * 0.1 - v[2] * 0.2 + v[3] * 0.3);
  EXPECT_DOUBLE_EQ(G[packed(3, 3)], 2 * u * 0.5);
  Vec Lm(10, 0.0);
  grid_vxc_matrix_point(w, Lm.data(), v, row, &k, 4, 1);
  EXPECT_DOUBLE_EQ(Lm[packed(3, 3)], w * v[0] * 0.5 * 0.5);
  // Empty lists add nothing.
  Vec E(np, 0.25);
  grid_vxc_matrix_tau_point(w, E.data(), v, nullptr, nullptr, 20, 0);
  EXPECT_EQ(E, F0);
}

TEST(PointKernels, ScatterHelpers) {
  for (int n : {0, 1, 3, 4, 7, 9}) {
    std::vector<int> idx(n);
    Vec x(n), z(n), v2(n), v3(n), v4(n), y(20, 1.0), r(20, 1.0), y5(20, 1.0), r5(20, 1.0);
    for (int j = 0; j < n; ++j) {
      idx[j] = 2 * j + 1;
      x[j] = j + 0.5;
      z[j] = 1.0 - j;
      v2[j] = 0.1 * j;
      v3[j] = -0.2 * j;
      v4[j] = j * j;
    }
    grid_scatter_axpy2(y.data(), idx.data(), n, 2.0, x.data(), -3.0, z.data());
    const double s[5] = {1, 2, 3, 4, 5};
    const double* vs[5] = {x.data(), z.data(), v2.data(), v3.data(), v4.data()};
    grid_scatter_axpy5(y5.data(), idx.data(), n, s, vs);
    for (int j = 0; j < n; ++j) {
      r[idx[j]] += 2.0 * x[j] - 3.0 * z[j];
      r5[idx[j]] += x[j] + 2 * z[j] + 3 * v2[j] + 4 * v3[j] + 5 * v4[j];
    }
    EXPECT_EQ(y, r) << n;
    EXPECT_EQ(y5, r5) << n;
  }
}

// First and second nuclear derivatives of the density and its gradient
// against central differences of moving the atoms with the point fixed.
TEST(PointKernels, DensityNuclearDerivatives) {
  test::init_runtime();
  Molecule mol;
  const int n = mol.n, na = mol.na, dim = 3 * na;
  const Vec chi = mol.rows(kPoint);
  const double* D = mol.D.data();
  double o1[4], o2[4], ol[1], ol2[1];
  Vec a1(24 * na, 7.0), a2(24 * na, 7.0), al(24 * na, 7.0), al2(24 * na, 7.0);
  Vec p2(8 * dim * dim, 7.0), pl(8 * dim * dim, 7.0);
  grid_density_d1_gga(o1, a1.data(), D, chi.data(), mol.idx.data(), mol.off.data(), 20, n, na);
  grid_density_d2_gga(o2, a2.data(), p2.data(), D, chi.data(), mol.idx.data(), mol.off.data(), 20,
                      n, na);
  grid_density_d1_lda(ol, al.data(), D, chi.data(), mol.idx.data(), mol.off.data(), 20, n, na);
  grid_density_d2_lda(ol2, al2.data(), pl.data(), D, chi.data(), mol.idx.data(), mol.off.data(), 20,
                      n, na);
  double g[4];
  grid_density_grad_point(g, D, chi.data(), mol.idx.data(), 20, n);
  for (int d = 0; d < 4; ++d) {
    EXPECT_NEAR(o1[d], g[d], 1e-14);
    EXPECT_NEAR(o2[d], g[d], 1e-14);
  }
  EXPECT_NEAR(ol[0], g[0], 1e-14);
  EXPECT_NEAR(ol2[0], g[0], 1e-14);

  // The atoms' first derivatives sum to minus the point gradient.
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0;
    for (int a = 0; a < na; ++a) sum += a1[24 * a + 8 * c];
    EXPECT_NEAR(sum, -g[1 + c], 1e-13);
  }

  const double h = 1e-5;
  for (int a = 0; a < na; ++a) {
    for (int c = 0; c < 3; ++c) {
      double* R = &mol.coords[3 * mol.atom_numbers[a] + c];
      const double keep = *R;
      double gp[4], gm[4];
      Vec ap(24 * na), am(24 * na);
      *R = keep + h;
      Vec chp = mol.rows(kPoint);
      *R = keep - h;
      Vec chm = mol.rows(kPoint);
      *R = keep;
      grid_density_grad_point(gp, D, chp.data(), mol.idx.data(), 20, n);
      grid_density_grad_point(gm, D, chm.data(), mol.idx.data(), 20, n);
      grid_density_d1_gga(o1, ap.data(), D, chp.data(), mol.idx.data(), mol.off.data(), 20, n, na);
      grid_density_d1_gga(o1, am.data(), D, chm.data(), mol.idx.data(), mol.off.data(), 20, n, na);
      for (int s = 0; s < 4; ++s) {
        const double fd = (gp[s] - gm[s]) / (2 * h);
        EXPECT_NEAR(a1[24 * a + 8 * c + s], fd, 1e-8) << a << c << s;
        EXPECT_NEAR(a2[24 * a + 8 * c + s], a1[24 * a + 8 * c + s], 1e-13);
      }
      EXPECT_NEAR(al[24 * a + 8 * c], a1[24 * a + 8 * c], 1e-14);
      EXPECT_NEAR(al2[24 * a + 8 * c], a1[24 * a + 8 * c], 1e-14);
      // Pair entries (row atom r >= column atom a): derivative of row (r, e)
      // with respect to this coordinate.
      for (int r = a; r < na; ++r)
        for (int e = 0; e < 3; ++e) {
          const double* ent = &p2[8 * ((3 * r + e) * dim + 3 * a + c)];
          const double* entl = &pl[8 * ((3 * r + e) * dim + 3 * a + c)];
          for (int s = 0; s < 4; ++s) {
            const double fd = (ap[24 * r + 8 * e + s] - am[24 * r + 8 * e + s]) / (2 * h);
            EXPECT_NEAR(ent[s], fd, 2e-7) << r << e << a << c << s;
          }
          EXPECT_NEAR(entl[0], ent[0], 1e-13);
        }
    }
  }
  // Untouched: slots 4..7 of atom rows and pair entries, pair entries with
  // the column atom after the row atom, and slots 1..7 of the local kernels.
  for (int q = 0; q < 3 * na; ++q) {
    for (int s = 4; s < 8; ++s) EXPECT_EQ(a2[8 * q + s], 7.0);
    for (int s = 1; s < 8; ++s) EXPECT_EQ(al2[8 * q + s], 7.0);
  }
  for (int r = 0; r < dim; ++r)
    for (int c = 0; c < dim; ++c)
      for (int s = 0; s < 8; ++s) {
        const bool written = c / 3 <= r / 3;
        if (!written || s >= 4) {
          EXPECT_EQ(p2[8 * (r * dim + c) + s], 7.0);
        }
        if (!written || s >= 1) {
          EXPECT_EQ(pl[8 * (r * dim + c) + s], 7.0);
        }
      }
}

// Nuclear-derivative matrices against central differences of the potential
// matrices: list atoms other than the owner move alone, the owner moves
// together with the point.
TEST(PointKernels, DerivativeMatricesAgainstDifferences) {
  test::init_runtime();
  Molecule mol;
  const int n = mol.n, na = mol.na, nbf = mol.nbf, np = nbf * (nbf + 1) / 2, c0 = 1;
  const double w = 0.6, v[4] = {0.7, 0.25, -0.4, 0.15}, h = 1e-5;
  const Vec chi = mol.rows(kPoint);
  for (int gga = 0; gga < 2; ++gga) {
    Vec F1(12 * static_cast<std::size_t>(np), 0.5);
    if (gga) {
      grid_vxc_matrix_d1_gga_point(w, F1.data(), v, chi.data(), mol.idx.data(), mol.off.data(),
                                   mol.atom_numbers.data(), nbf, 20, n, c0, na);
    } else {
      grid_vxc_matrix_d1_point(w, F1.data(), v, chi.data(), mol.idx.data(), mol.off.data(),
                               mol.atom_numbers.data(), nbf, 20, n, c0, na);
    }
    auto matrix = [&](const double* point) {
      Vec F(np, 0.0);
      const Vec c = mol.rows(point);
      if (gga)
        grid_vxc_matrix_gga_point(w, F.data(), v, c.data(), mol.idx.data(), 20, n);
      else
        grid_vxc_matrix_point(w, F.data(), v, c.data(), mol.idx.data(), 20, n);
      return F;
    };
    for (int a = 0; a < na; ++a) {
      const int g = mol.atom_numbers[a];
      for (int d = 0; d < 3; ++d) {
        double* R = &mol.coords[3 * g + d];
        const double keep = *R;
        double pp[3] = {kPoint[0], kPoint[1], kPoint[2]}, pm[3] = {kPoint[0], kPoint[1], kPoint[2]};
        if (a == c0) {
          pp[d] += h;
          pm[d] -= h;
        }
        *R = keep + h;
        const Vec Fp = matrix(pp);
        *R = keep - h;
        const Vec Fm = matrix(pm);
        *R = keep;
        const double* M = &F1[static_cast<std::size_t>(3 * g + d) * np];
        for (int q = 0; q < np; ++q)
          EXPECT_NEAR(M[q] - 0.5, (Fp[q] - Fm[q]) / (2 * h), 1e-8) << gga << a << d << " " << q;
      }
    }
    // Molecule atom 1 is in no list: its matrices stay as they were.
    for (int q = 3 * np; q < 6 * np; ++q) EXPECT_EQ(F1[q], 0.5);
  }
  // A list holding only the owner's functions adds nothing.
  Vec F1(12 * static_cast<std::size_t>(np), 0.5);
  const int off1[2] = {0, 4}, own[1] = {2};
  grid_vxc_matrix_d1_gga_point(w, F1.data(), v, chi.data(), mol.idx.data(), off1, own, nbf, 20, 4,
                               0, 1);
  grid_vxc_matrix_d1_point(w, F1.data(), v, chi.data(), mol.idx.data(), off1, own, nbf, 20, 4, 0,
                           1);
  for (double x : F1) EXPECT_EQ(x, 0.5);
}

shell_set_rec* make_set(const std::vector<std::pair<int, std::vector<double>>>& shells) {
  std::vector<shell_input_rec> in(shells.size());
  for (std::size_t k = 0; k < shells.size(); ++k) {
    in[k] = shell_input_rec{};
    in[k].L = shells[k].first;
    in[k].n = static_cast<int>(shells[k].second.size());
    for (int p = 0; p < in[k].n; ++p) {
      in[k].exponent[p] = shells[k].second[static_cast<std::size_t>(p)];
      in[k].coef[0][p] = 1.0 / (p + 1);
    }
  }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), 0);
}

// The developer check with a contracted spherical basis: every printed
// difference between analytic and central-difference derivatives is small.
TEST(PointKernels, DeveloperCheckWithBasisValues) {
  test::init_runtime();
  Vec coords = {0.0, 0.0, 0.0, 1.3, -0.4, 0.6, -0.7, 1.0, 0.8, 40.0, 0.0, 0.0};
  shell_set_rec* a = make_set({{0, {3.0, 0.7}}, {1, {1.1, 0.4}}, {2, {0.9}}});
  shell_set_rec* b = make_set({{0, {1.6, 0.3}}, {1, {0.8}}});
  const shell_set_rec* const sets[2] = {a, b};
  const int index[4] = {0, 1, 0, 1};
  basis_rec* basis = bas_build(4, index, sets, coords.data());
  bfg_shell_cutoff_radii(basis, 1e-14);
  const int nbf = basis->nf;
  Vec D(static_cast<std::size_t>(nbf * (nbf + 1) / 2));
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  for (double& x : D) x = u(gen);
  const double point[3] = {0.4, 0.3, 0.5};
  const Vec keep = coords;
  for (int L = 1; L <= 2; ++L) {
    const std::string out =
        test::capture_stdout([&] { grid_density_derivs_fd_check(basis, point, D.data(), L); });
    EXPECT_EQ(out.rfind("d:", 0), 0u);
    // The far atom (number 4) is not near the point: coordinates 1 to 9.
    int dx = 0, dxx = 0;
    double worst = 0.0;
    for (std::size_t at = out.find("max="); at != std::string::npos; at = out.find("max=", at + 1))
      worst = std::max(worst, std::stod(out.substr(at + 4)));
    for (std::size_t at = out.find("dx("); at != std::string::npos; at = out.find("dx(", at + 1))
      ++dx;
    for (std::size_t at = out.find("dxx("); at != std::string::npos; at = out.find("dxx(", at + 1))
      ++dxx;
    EXPECT_EQ(out.find("dx(10)"), std::string::npos);
    EXPECT_EQ(dx, 9) << out;
    EXPECT_EQ(dxx, L == 2 ? 45 : 0);
    EXPECT_LT(worst, 5e-6) << out; // derivatives of magnitude up to ~20
    EXPECT_EQ(coords, keep);
  }
  // The values route agrees with the kernels fed directly.
  const int list[4] = {0, 1, 2, -1};
  double o[4], g[4];
  grid_density_derivs_at_point(o, nullptr, nullptr, basis, point, D.data(), list, 0);
  Vec chi(static_cast<std::size_t>(4 * nbf));
  std::vector<int> idx(nbf), off(4);
  const int n = bfg_basis_values_d1(basis, point, list, chi.data(), idx.data(), off.data());
  grid_density_grad_point(g, D.data(), chi.data(), idx.data(), 4, n);
  for (int d = 0; d < 4; ++d) EXPECT_EQ(o[d], g[d]);
  mem(a, 0, -1);
}

} // namespace
}  // namespace point_kernels_test
} // namespace talvero
