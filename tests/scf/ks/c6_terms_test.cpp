// Nonlocal C6 correlation drivers over records: the potential matrix is the
// density derivative of the energy, the response the density derivative of
// the potential, and the gradient the nuclear derivative of the energy with
// the points and partition weights moving with the atoms (central
// differences with a Richardson step), for every kernel form.
#include "scf/ks/c6_terms.hpp"

#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "finite_difference.hpp"
#include "test_support.hpp"
#include "../xc_for_densities_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace talvero {
namespace c6_terms_test {
namespace {

using i64 = std::int64_t;
using xc_density_test::basis_size;
using xc_density_test::store_system;

// One functional name of each kernel form and local mode.
const char* const kNames[] = {"RPW86PBEVV1", "RPW86PBEVV2", "LPBEVV2A",
                              "LPBEVV2A3",   "RPW86PBEVV",  "LPBEVV2A4C"};

// Positive semidefinite packed density: sum of a few outer products.
std::vector<double> density(int n, double phase) {
  std::vector<double> D(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  for (int r = 0; r < 3; ++r) {
    std::vector<double> c(n);
    for (int i = 0; i < n; ++i) c[i] = std::cos(1.3 * i + phase + 2.1 * r) + (r == 0 ? 0.6 : 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) D[i * (i + 1) / 2 + j] += 0.4 * c[i] * c[j];
  }
  return D;
}

std::vector<double> symmetric(int n, int k, double phase) {
  std::vector<double> P(static_cast<std::size_t>(k) * n * (n + 1) / 2);
  for (std::size_t q = 0; q < P.size(); ++q) P[q] = 0.05 * std::sin(0.7 * q + phase);
  return P;
}

void put(const char* name, const std::vector<double>& x) {
  rec_write(name, 0, x.data(), 8 * static_cast<i64>(x.size()));
}
std::vector<double> get(const char* name, std::size_t n) {
  std::vector<double> x(n);
  rec_read(name, 0, x.data(), 8 * static_cast<i64>(n));
  return x;
}

// Tr(A B) of packed symmetric matrices, the full matrices counting.
double trace(const double* A, const double* B, int n) {
  double t = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const int q = i * (i + 1) / 2 + j;
      t += (i == j ? 1.0 : 2.0) * A[q] * B[q];
    }
  return t;
}

scf_c6_records records(int closed, int set = 1) {
  scf_c6_records r;
  r.set = set;
  r.molecule = rec::Molecule;
  r.basis = rec::Basis;
  r.grid = rec::Grid;
  r.density_a = rec::Da;
  r.density_b = rec::Db;
  r.closed = closed;
  return r;
}

// E6 and the potential matrix (into "Fa_tmp", zeroed first) of "Da"/"Db".
double energy(const functional_rec& f, int closed, std::vector<double>* F, i64 np,
              int set = 1) {
  put(rec::Fa_tmp, std::vector<double>(np, 0.0));
  put(rec::Fb_tmp, std::vector<double>(np, 0.0));
  double e = 0.0;
  scf_c6_potential_tmp(records(closed, set), f, &e);
  if (F) *F = get(rec::Fa_tmp, np);
  return e;
}

// With a radial scale of 8 the outermost shells lie some 10 bohr beyond
// every function's reach: their points carry no density and take no part.
void store_three_atoms(double scale = 1.0) {
  store_system({0.0, 0.0, -0.9, 0.3, 0.1, 1.0, -1.2, 0.5, 0.2},
               {{{0, {{2.0, 1.0}}}, {0, {{0.5, 1.0}}}, {1, {{0.9, 1.0}}}}}, 12, 50, scale);
}

TEST(C6Terms, PotentialIsTheDensityDerivativeOfTheEnergy) {
  test::init_runtime(32, 32);
  store_three_atoms();
  const int n = basis_size();
  const i64 np = static_cast<i64>(n) * (n + 1) / 2;
  const std::vector<double> Da = density(n, 0.1), Db = density(n, 0.9), P = symmetric(n, 1, 0.3);
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const functional_rec f = xc_test::make_functional(name);
    put(rec::Da, Da);
    put(rec::Db, Db);
    std::vector<double> F;
    const double e0 = energy(f, 0, &F, np);
    EXPECT_LT(e0, 0.0);
    const auto at = [&](double t) {
      std::vector<double> a = Da;
      for (i64 q = 0; q < np; ++q) a[q] += t * P[q];
      put(rec::Da, a);
      return energy(f, 0, nullptr, np);
    };
    const double h = 1e-3;
    const double dE =
        test::richardson((at(h) - at(-h)) / (2 * h), (at(h / 2) - at(-h / 2)) / h);
    EXPECT_NEAR(dE, trace(P.data(), F.data(), n), 1e-7 * std::max(1.0, std::fabs(dE)));
    // A closed shell of Da is the open shell of Da and Db = Da.
    put(rec::Da, Da);
    put(rec::Db, Da);
    std::vector<double> Fo, Fc;
    const double eo = energy(f, 0, &Fo, np);
    put(rec::Db, std::vector<double>(np, 1e3));  // never read when closed
    const double ec = energy(f, 1, &Fc, np);
    EXPECT_NEAR(eo, ec, 1e-13 * std::fabs(eo));
    for (i64 q = 0; q < np; ++q) EXPECT_NEAR(Fo[q], Fc[q], 1e-12);
  }
}

TEST(C6Terms, ResponseIsTheDensityDerivativeOfThePotential) {
  test::init_runtime(32, 32);
  store_three_atoms();
  const int n = basis_size();
  const i64 np = static_cast<i64>(n) * (n + 1) / 2;
  const int k = 2;
  const std::vector<double> Da = density(n, 0.4), Db = density(n, 1.7);
  const std::vector<double> Pa = symmetric(n, k, 0.2), Pb = symmetric(n, k, 1.1);
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const functional_rec f = xc_test::make_functional(name);
    put(rec::Da, Da);
    put(rec::Db, Db);
    put(rec::Dax, Pa);
    put(rec::Dbx, Pb);
    put(rec::Fax, std::vector<double>(k * np, 0.25));  // the driver adds
    put(rec::Fbx, std::vector<double>(k * np, 0.0));
    scf_c6_response(rec::Fax, rec::Fbx, rec::Dax, rec::Dbx, records(0), f, k);
    const std::vector<double> R = get(rec::Fax, k * np), Rb = get(rec::Fbx, k * np);
    for (int m = 0; m < k; ++m) {
      const auto at = [&](double t) {
        std::vector<double> a = Da, b = Db;
        for (i64 q = 0; q < np; ++q) {
          a[q] += t * Pa[m * np + q];
          b[q] += t * Pb[m * np + q];
        }
        put(rec::Da, a);
        put(rec::Db, b);
        std::vector<double> F;
        energy(f, 0, &F, np);
        return F;
      };
      const double h = 1e-3;
      const std::vector<double> p = at(h), q = at(-h), p2 = at(h / 2), q2 = at(-h / 2);
      double scale = 0.0;
      for (i64 e = 0; e < np; ++e) scale = std::max(scale, std::fabs(R[m * np + e] - 0.25));
      EXPECT_GT(scale, 1e-6);
      for (i64 e = 0; e < np; ++e) {
        const double num = test::richardson((p[e] - q[e]) / (2 * h), (p2[e] - q2[e]) / h);
        EXPECT_NEAR(R[m * np + e] - 0.25, num, 1e-6 * scale) << "perturbation " << m;
        EXPECT_NEAR(R[m * np + e] - 0.25, Rb[m * np + e], 1e-15);
      }
    }
  }
}

// Moves atom a's coordinate c of the stored molecule by t (the basis
// follows the molecule on load; the grid record keeps its frames).
void displace(int a, int c, double t) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  mol->coords[3 * a + c] += t;
  mol_store(rec::Molecule, mol);
  mem(mol, 0, -1);
}

TEST(C6Terms, GradientIsTheNuclearDerivativeOfTheEnergy) {
  test::init_runtime(32, 32);
  store_three_atoms();
  const int n = basis_size();
  const i64 np = static_cast<i64>(n) * (n + 1) / 2;
  const std::vector<double> Da = density(n, 0.6), Db = density(n, 2.3);
  put(rec::Da, Da);
  put(rec::Db, Db);
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const functional_rec f = xc_test::make_functional(name);
    put(rec::G_tmp, std::vector<double>(9, 0.5));  // the driver adds
    scf_c6_gradient(rec::G_tmp, records(0), f);
    const std::vector<double> G = get(rec::G_tmp, 9);
    double sum[3] = {0.0, 0.0, 0.0};
    for (int q = 0; q < 9; ++q) {
      const auto at = [&](double t) {
        displace(q / 3, q % 3, t);
        const double e = energy(f, 0, nullptr, np);
        displace(q / 3, q % 3, -t);
        return e;
      };
      const double h = 1e-3;
      const double num =
          test::richardson((at(h) - at(-h)) / (2 * h), (at(h / 2) - at(-h / 2)) / h);
      EXPECT_NEAR(G[q] - 0.5, num, 1e-7) << "coordinate " << q;
      sum[q % 3] += G[q] - 0.5;
    }
    for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-10);
  }
}

TEST(C6Terms, FirstDerivativesAreNuclearDerivativesOfThePotential) {
  test::init_runtime(32, 32);
  store_three_atoms();
  const int n = basis_size();
  const i64 np = static_cast<i64>(n) * (n + 1) / 2;
  put(rec::Da, density(n, 0.6));
  put(rec::Db, density(n, 2.3));
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const functional_rec f = xc_test::make_functional(name);
    put(rec::Fax, std::vector<double>(9 * np, 0.25));  // the driver adds
    put(rec::Fbx, std::vector<double>(9 * np, 0.0));
    scf_c6_first_derivatives(rec::Fax, rec::Fbx, records(0), f);
    const std::vector<double> Fx = get(rec::Fax, 9 * np), Fy = get(rec::Fbx, 9 * np);
    for (int q : {0, 4, 8}) {  // one direction of each atom
      const auto at = [&](double t) {
        displace(q / 3, q % 3, t);
        std::vector<double> F;
        energy(f, 0, &F, np);
        displace(q / 3, q % 3, -t);
        return F;
      };
      const double h = 1e-3;
      const std::vector<double> p = at(h), m = at(-h), p2 = at(h / 2), m2 = at(-h / 2);
      double scale = 0.0;
      for (i64 e = 0; e < np; ++e) scale = std::max(scale, std::fabs(Fx[q * np + e] - 0.25));
      EXPECT_GT(scale, 1e-6) << "coordinate " << q;
      for (i64 e = 0; e < np; ++e) {
        const double num = test::richardson((p[e] - m[e]) / (2 * h), (p2[e] - m2[e]) / h);
        EXPECT_NEAR(Fx[q * np + e] - 0.25, num, 1e-7) << "coordinate " << q << " element " << e;
        EXPECT_NEAR(Fx[q * np + e] - 0.25, Fy[q * np + e], 1e-15);
      }
    }
  }
}

TEST(C6Terms, SecondDerivativesAreNuclearDerivativesOfTheGradient) {
  test::init_runtime(32, 32);
  store_three_atoms();
  const int n = basis_size();
  put(rec::Da, density(n, 0.6));
  put(rec::Db, density(n, 2.3));
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const functional_rec f = xc_test::make_functional(name);
    // A record with a further row keeps it.
    put(rec::H_tmp, std::vector<double>(45 + 9, 0.5));
    scf_c6_second_derivatives(rec::H_tmp, records(0), f);
    const std::vector<double> H = get(rec::H_tmp, 54);
    for (int q = 45; q < 54; ++q) EXPECT_EQ(H[q], 0.5);
    const auto gradient = [&](int q, double t) {
      displace(q / 3, q % 3, t);
      put(rec::G_tmp, std::vector<double>(9, 0.0));
      scf_c6_gradient(rec::G_tmp, records(0), f);
      displace(q / 3, q % 3, -t);
      return get(rec::G_tmp, 9);
    };
    for (int q : {0, 4, 8}) {
      const double h = 1e-3;
      const std::vector<double> p = gradient(q, h), m = gradient(q, -h), p2 = gradient(q, h / 2),
                                m2 = gradient(q, -h / 2);
      for (int l = 0; l < 9; ++l) {
        const double num = test::richardson((p[l] - m[l]) / (2 * h), (p2[l] - m2[l]) / h);
        const int hi = std::max(q, l), lo = std::min(q, l);
        EXPECT_NEAR(H[hi * (hi + 1) / 2 + lo] - 0.5, num, 1e-7) << "element " << q << ", " << l;
      }
    }
  }
}

// Gives the stored grid a second point set of `count` points per shell with
// its own cut-off and accuracy; with `as_main` the main set takes the same
// shape instead.
void shape_point_sets(int count, bool as_main) {
  grid_rec* grid = mol_load_grid(1, rec::Grid);
  const int s = as_main ? 0 : 1;
  for (int a = 0; a < grid->natom; ++a) {
    for (int j = 0; j < grid->nradial[a]; ++j) grid->shell_sizes[a][2 * j + s] = count;
    grid->max_points[2 * a + s] = grid->nradial[a] * count;
  }
  grid->npoints[s] = grid->natom * grid->nradial[0] * count;
  grid->cutoff[s] = 1e-10;
  grid->accuracy[s] = 1e-6;
  mol_store_grid(rec::Grid, grid);
  mem(grid, 0, -1);
}

// The second point set is a sum of its own: the potential, response,
// gradient and derivative matrices are the derivatives of its energy, and
// it gives the numbers of a main set of the same shape. Both sets reach out
// to points without density.
TEST(C6Terms, SecondPointSetIsASumOfItsOwn) {
  test::init_runtime(32, 32);
  store_three_atoms(8.0);
  shape_point_sets(26, false);
  const int n = basis_size();
  const i64 np = static_cast<i64>(n) * (n + 1) / 2;
  const std::vector<double> Da = density(n, 0.6), Db = density(n, 2.3), P = symmetric(n, 1, 0.3);
  const functional_rec f = xc_test::make_functional("RPW86PBEVV");
  const double h = 1e-3;
  const auto fd = [&](const auto& at) {
    return test::richardson((at(h) - at(-h)) / (2 * h), (at(h / 2) - at(-h / 2)) / h);
  };
  put(rec::Da, Da);
  put(rec::Db, Db);
  std::vector<double> F;
  const double e1 = energy(f, 0, &F, np, 0), e0 = energy(f, 0, nullptr, np);
  EXPECT_GT(std::fabs(e1 - e0), 1e-6 * std::fabs(e0));  // a different point set

  // Potential and response (one perturbation of the alpha density).
  put(rec::Dax, P);
  put(rec::Dbx, std::vector<double>(np, 0.0));
  put(rec::Fax, std::vector<double>(9 * np, 0.0));  // room for the derivative matrices
  scf_c6_response(rec::Fax, nullptr, rec::Dax, rec::Dbx, records(0, 0), f, 1);
  const std::vector<double> R = get(rec::Fax, np);
  const auto shifted = [&](double t, std::vector<double>* Ft) {
    std::vector<double> a = Da;
    for (i64 q = 0; q < np; ++q) a[q] += t * P[q];
    put(rec::Da, a);
    const double e = energy(f, 0, Ft, np, 0);
    put(rec::Da, Da);
    return e;
  };
  EXPECT_NEAR(fd([&](double t) { return shifted(t, nullptr); }), trace(P.data(), F.data(), n),
              1e-7 * std::fabs(e1));
  const double Rmax = std::fabs(*std::max_element(R.begin(), R.end(), [](double x, double y) {
    return std::fabs(x) < std::fabs(y);
  }));
  for (i64 e : {i64{0}, np / 2, np - 1}) {
    const double num = fd([&](double t) {
      std::vector<double> Ft;
      shifted(t, &Ft);
      return Ft[e];
    });
    EXPECT_NEAR(R[e], num, 1e-6 * Rmax) << "element " << e;
  }

  // Gradient and derivative matrices against displaced energies and
  // potentials.
  put(rec::G_tmp, std::vector<double>(9, 0.0));
  scf_c6_gradient(rec::G_tmp, records(0, 0), f);
  const std::vector<double> G = get(rec::G_tmp, 9);
  put(rec::Fax, std::vector<double>(9 * np, 0.0));
  scf_c6_first_derivatives(rec::Fax, nullptr, records(0, 0), f);
  const std::vector<double> Fx = get(rec::Fax, 9 * np);
  for (int q : {1, 5, 6}) {
    const auto displaced = [&](double t, i64 e) {
      displace(q / 3, q % 3, t);
      std::vector<double> Ft;
      const double x = energy(f, 0, &Ft, np, 0);
      displace(q / 3, q % 3, -t);
      return e < 0 ? x : Ft[e];
    };
    EXPECT_NEAR(G[q], fd([&](double t) { return displaced(t, -1); }), 1e-7) << "coordinate " << q;
    for (i64 e : {i64{0}, np - 1})
      EXPECT_NEAR(Fx[q * np + e], fd([&](double t) { return displaced(t, e); }), 1e-7)
          << "coordinate " << q << " element " << e;
  }

  // A main set of the same shape gives the same energy and gradient.
  shape_point_sets(26, true);
  EXPECT_NEAR(energy(f, 0, nullptr, np), e1, 1e-12 * std::fabs(e1));
  put(rec::G_tmp, std::vector<double>(9, 0.0));
  scf_c6_gradient(rec::G_tmp, records(0), f);
  const std::vector<double> G0 = get(rec::G_tmp, 9);
  for (int q = 0; q < 9; ++q) EXPECT_NEAR(G0[q], G[q], 1e-12) << "coordinate " << q;
  // The second derivatives (main set) against the displaced gradients.
  put(rec::H_tmp, std::vector<double>(45, 0.0));
  scf_c6_second_derivatives(rec::H_tmp, records(0), f);
  const std::vector<double> H = get(rec::H_tmp, 45);
  const int q = 7;
  const auto gradient = [&](double t) {
    displace(q / 3, q % 3, t);
    put(rec::G_tmp, std::vector<double>(9, 0.0));
    scf_c6_gradient(rec::G_tmp, records(0), f);
    displace(q / 3, q % 3, -t);
    return get(rec::G_tmp, 9);
  };
  const std::vector<double> gp = gradient(h), gm = gradient(-h), gp2 = gradient(h / 2),
                            gm2 = gradient(-h / 2);
  std::vector<double> num(9);
  for (int l = 0; l < 9; ++l)
    num[l] = test::richardson((gp[l] - gm[l]) / (2 * h), (gp2[l] - gm2[l]) / h);
  for (int l = 0; l < 9; ++l)
    EXPECT_NEAR(H[std::max(q, l) * (std::max(q, l) + 1) / 2 + std::min(q, l)], num[l], 1e-7)
        << "element " << q << ", " << l;
}

// Two copies of one atom's density far apart: the nonlocal energy beyond
// twice the atom's approaches C6/R^6 with the coefficient of the atom alone
// (VV10 kernel and the two-quantity form; the remaining deviation falls as
// the kernel's short-range terms do, about 1/R^2).
TEST(C6Terms, DimerEnergyApproachesMinusC6OverR6) {
  test::init_runtime(32, 32);
  const std::vector<std::vector<xc_test::Shell>> sets = {
      {{0, {{3.0, 0.5}, {0.7, 0.5}}}, {1, {{0.8, 1.0}}}}};
  for (const char* name : {"RPW86PBEVV", "RPW86PBEVV2"}) {
    SCOPED_TRACE(name);
    const functional_rec f = xc_test::make_functional(name);
    const auto run = [&](const std::vector<double>& xyz, double* c6) {
      // The store frees the newest records first.
      for (const char* r : {rec::Fb_tmp.text, rec::Fa_tmp.text, rec::Db.text, rec::Da.text,
                            rec::grid_W.text, rec::Grid.text, rec::Basis.text, rec::Molecule.text})
        if (rec_exists(r)) rec_free(r);
      store_system(xyz, sets, 24, 110, 1.0);
      const int n = basis_size(), atoms = static_cast<int>(xyz.size() / 3);
      const int per = n / atoms;
      std::vector<double> D(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
      for (int a = 0; a < atoms; ++a)  // the same block on every atom
        for (int i = 0; i < per; ++i)
          for (int j = 0; j <= i; ++j) {
            const int I = a * per + i, J = a * per + j;
            D[I * (I + 1) / 2 + J] = (i == 0 ? 0.5 : 0.1) * (j == 0 ? 0.5 : 0.1) + (i == j ? 0.05 : 0.0);
          }
      put(rec::Da, D);
      put(rec::Db, D);
      const i64 np = static_cast<i64>(n) * (n + 1) / 2;
      put(rec::Fa_tmp, std::vector<double>(np, 0.0));
      put(rec::Fb_tmp, std::vector<double>(np, 0.0));
      double e = 0.0;
      scf_c6_potential(rec::Fa_tmp, rec::Fb_tmp, records(0), f, &e, c6);
      return e;
    };
    double c6 = 0.0;
    const double e1 = run({0.0, 0.0, 0.0}, &c6);
    EXPECT_LT(c6, 0.0);
    // The ratio E_int R^6/C6 at R = 8, 11, 15 bohr, extrapolated to 1/R^2 =
    // 0 through a quadratic in 1/R^2.
    const double Rs[3] = {8.0, 11.0, 15.0};
    double x[3], ratio[3];
    for (int k = 0; k < 3; ++k) {
      const double R = Rs[k];
      const double e2 = run({0.0, 0.0, 0.0, 0.3 * R, 0.4 * R, std::sqrt(0.75) * R}, nullptr);
      ratio[k] = (e2 - 2.0 * e1) * std::pow(R, 6) / c6;
      x[k] = 1.0 / (R * R);
      EXPECT_GT(ratio[k], k > 0 ? ratio[k - 1] : 0.5) << "R " << R;  // approaches from below
    }
    double limit = 0.0;
    for (int k = 0; k < 3; ++k) {
      double l = ratio[k];
      for (int j = 0; j < 3; ++j)
        if (j != k) l *= x[j] / (x[j] - x[k]);
      limit += l;
    }
    EXPECT_NEAR(limit, 1.0, 5e-3);
  }
}

} // namespace
}  // namespace c6_terms_test
} // namespace talvero
