// Model exchange potentials on the stored grid: the potential matrices
// against a slow reference written here (densities from the unpacked
// matrix, point by point), the parameter integrals against the potential
// matrices (the potential is linear in its expansion coefficients) and
// against central differences in the two scale parameters, closed against
// open shell, and small densities.
#include "dft/grid_integrals/model_potential.hpp"

#include "../xc_integration_support.hpp"
#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/functionals/xc_expansions.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace model_potential_test {
namespace {

using xc_test::System;
using Vec = std::vector<double>;

// Sums the outer products of k deterministic vectors, which makes the matrix symmetric and
// positive semidefinite, so the density it gives is not negative beyond rounding. Only j <= i is
// stored, at i * (i + 1) / 2 + j; element (2, 1) is entry 4. The seed shifts the phases, so
// different calls give different matrices.
Vec packed_density(int n, int k, int seed) {
  Vec D(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  for (int c = 0; c < k; ++c)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        // The extra 0.7 gives vector c a leading component at function c, between 0.4 and 1.0,
        // while the others stay within 0.3. This keeps the k vectors distinct.
        const double ci = 0.3 * std::sin(0.9 * i + 1.7 * c + seed) + (i == c ? 0.7 : 0.0);
        const double cj = 0.3 * std::sin(0.9 * j + 1.7 * c + seed) + (j == c ? 0.7 : 0.0);
        D[i * (i + 1) / 2 + j] += ci * cj;
      }
  return D;
}

// Reads a packed matrix as if it were full, swapping the indices when the upper triangle is asked
// for.
inline double at(const Vec& P, int i, int j) {
  return i >= j ? P[i * (i + 1) / 2 + j] : P[j * (j + 1) / 2 + i];
}

// Full trace Tr(F P) of two packed symmetric matrices.
double trace(const Vec& F, const Vec& P) {
  double t = 0.0;
  int i = 0, j = 0;
  for (std::size_t e = 0; e < F.size(); ++e) {
    // Each off-diagonal pair is stored once but occurs twice in the full trace, hence the factor
    // 2.
    t += (i == j ? 1.0 : 2.0) * F[e] * P[e];
    // Steps (i, j) along with the packed index e: once j passes the diagonal, the next row starts
    // at column 0.
    if (++j > i) {
      ++i;
      j = 0;
    }
  }
  return t;
}

// The orders are entered after the record is initialised and before the name is parsed, and
// poly_count is read only after the parse. The parameters follow a fixed formula, so every run
// tests the same potential.
functional_rec model(const char* name, std::vector<int> orders, double p0, double p1) {
  functional_rec f;
  xc_functional_record_init(&f);
  for (std::size_t k = 0; k < orders.size(); ++k) f.n[k] = orders[k];
  EXPECT_EQ(xc_functional_parse(&f, name), 0) << name;
  for (int k = 0; k < f.poly_count; ++k) f.p[k] = 0.4 + 0.3 * std::sin(1.7 * k);
  // The other forms carry two scale parameters in front of the expansion coefficients, and these
  // replace the first two generated values. For this form every parameter is a coefficient, so p0
  // and p1 go unused.
  if (f.n[4] != XC_POLY_VT2) {
    f.p[0] = p0;
    f.p[1] = p1;
  }
  return f;
}

// The potential matrix of one spin, point by point: the point record from
// the unpacked density matrix and the values to second order.
Vec reference_matrix(System& S, const Vec& D, const functional_rec& f) {
  const int nbf = S.fit->nf;
  bfg_shell_cutoff_radii(S.fit, S.grid->cutoff[0]);
  // Ten doubles per function: the value, three first derivatives and six second derivatives. The
  // entries 4, 5 and 6 are summed below to form the Laplacian.
  Vec F(D.size(), 0.0), v(10 * nbf);
  std::vector<int> idx(nbf), off(S.mol.natom + 1);
  grid_walk_rec walk;
  grid_walk_start(&walk, S.grid, S.coords.data(), S.fit->atom_radius2, 0);
  while (grid_walk_next(&walk))
    for (int k = 0; k < walk.npoints; ++k) {
      const int n = bfg_basis_values_d2(S.fit, walk.xyz + 3 * k, walk.near, v.data(), idx.data(),
                                        off.data());
      // Slot 0 is the density, 1 to 3 its gradient, 4 the sum of gradient products, 5 the sum with
      // one Laplacian and 6 the sum with two. It is zeroed for each point because the loops only
      // add.
      double rec[7] = {};
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
          const double d = at(D, idx[a], idx[b]);
          const double* x = &v[10 * a];
          const double* y = &v[10 * b];
          const double La = x[4] + x[5] + x[6], Lb = y[4] + y[5] + y[6];
          rec[0] += d * x[0] * y[0];
          for (int c = 1; c <= 3; ++c) {
            // The gradient of a product has two terms. They are equal after summing over a
            // symmetric matrix, so one term is taken twice. Slots 4 to 6 carry no such factor.
            rec[c] += 2 * d * x[c] * y[0];
            rec[4] += d * x[c] * y[c];
          }
          rec[5] += d * La * y[0];
          rec[6] += d * La * Lb;
        }
      double pot = 0.0;
      xc_poly_value(&pot, rec, f.p, f.n);
      const double w = S.W[0][walk.offset + k] * pot;
      // Only b <= a is visited, and the packed index below holds only if idx[a] >= idx[b]. The
      // loop therefore relies on the function list being in ascending order.
      for (int a = 0; a < n; ++a)
        for (int b = 0; b <= a; ++b)
          F[idx[a] * (idx[a] + 1) / 2 + idx[b]] += w * v[10 * a] * v[10 * b];
    }
  grid_walk_end(&walk);
  return F;
}

// One parameter set of the suite: a functional name and the orders that model() enters before
// parsing it.
struct Form {
  const char* name;
  std::vector<int> orders;
};

class ModelPotential : public ::testing::TestWithParam<Form> {};

// The matrices are checked first, against the reference. The parameter integrals are then checked
// against traces of those matrices, so a failure in the first part also makes the later ones
// unreliable.
TEST_P(ModelPotential, MatricesAndParameterIntegrals) {
  const Form form = GetParam();
  SCOPED_TRACE(form.name);
  test::init_runtime(32, 16);
  System S(xc_test::two_atom_coords(), xc_test::two_atom_sets(), 12, 50, 26, 2.0);
  const int nbf = S.fit->nf;
  // Different ranks and seeds for the two spins and for the second pair of matrices, so that
  // swapping any two arguments changes the result.
  const Vec Da = packed_density(nbf, 3, 0), Db = packed_density(nbf, 2, 4);
  const Vec Pa = packed_density(nbf, 2, 9), Pb = packed_density(nbf, 1, 13);
  const functional_rec f = model(form.name, form.orders, 0.8, 0.35);
  const int count = f.poly_count;
  ASSERT_GT(count, 0);

  auto matrices = [&](const functional_rec& g, int closed) {
    // The matrices start at zero, and so does the reference, which makes the comparison
    // independent of whether the call adds or assigns.
    Vec Fa(Da.size(), 0.0), Fb(Da.size(), 0.0);
    grid_model_potential_matrices(&S.mol, S.fit, S.grid, S.W[0].data(), Da.data(), Db.data(),
                                  Fa.data(), Fb.data(), g, closed, 1);
    return std::pair{Fa, Fb};
  };
  auto integrals = [&](const functional_rec& g, const Vec& da, const Vec& db, const Vec& pa,
                       const Vec& pb, int closed) {
    // Filled with -1 so that a parameter left unwritten shows up.
    Vec out(count, -1.0);
    grid_model_potential_coeff_integrals(&S.mol, S.fit, S.grid, S.W[0].data(), da.data(),
                                         db.data(), pa.data(), pb.data(), out.data(), g, closed,
                                         1);
    return out;
  };

  const auto [Fa, Fb] = matrices(f, 0);
  const Vec Ra = reference_matrix(S, Da, f), Rb = reference_matrix(S, Db, f);
  for (std::size_t e = 0; e < Fa.size(); ++e) {
    EXPECT_NEAR(Fa[e], Ra[e], 1e-12 * (1.0 + std::fabs(Ra[e]))) << e;
    EXPECT_NEAR(Fb[e], Rb[e], 1e-12 * (1.0 + std::fabs(Rb[e]))) << e;
  }
  // The alpha matrix must be bit for bit the one of the open call, since the potential of one spin
  // is built from the density of that spin alone. The beta matrix of the closed call is not looked
  // at.
  const Vec Fc = matrices(f, 1).first;
  for (std::size_t e = 0; e < Fa.size(); ++e) EXPECT_EQ(Fc[e], Fa[e]);

  // The potential is linear and homogeneous in the expansion coefficients.
  const int first = f.n[4] == XC_POLY_VT2 ? 0 : 2;
  const Vec open = integrals(f, Da, Db, Pa, Pb, 0);
  double sum = 0.0;
  // For a function linear and homogeneous in its coefficients, the sum of coefficient times
  // derivative gives back the function itself. Here that is the trace of both potential matrices
  // with Pa and Pb.
  for (int k = first; k < count; ++k) sum += f.p[k] * open[k];
  const double want = trace(Fa, Pa) + trace(Fb, Pb);
  EXPECT_NEAR(sum, want, 1e-11 * std::fabs(want));
  // The closed call returns the total over both spins, so it must match an open call with equal
  // spins and, further down, twice the alpha trace.
  const Vec closed = integrals(f, Da, Da, Pa, Pa, 1);
  const Vec doubled = integrals(f, Da, Da, Pa, Pa, 0);
  double csum = 0.0;
  for (int k = 0; k < count; ++k) {
    EXPECT_NEAR(closed[k], doubled[k], 1e-13 * (1.0 + std::fabs(doubled[k])));
    if (k >= first) csum += f.p[k] * closed[k];
  }
  EXPECT_NEAR(csum, 2 * trace(Fa, Pa), 1e-11 * std::fabs(trace(Fa, Pa)));

  // The two scale parameters of the VGGA forms: central differences.
  for (int k = 0; k < first; ++k) {
    // Only parameter k moves, and both records start from f, so the other parameters cancel in the
    // difference. For VT2 first is 0 and this loop does not run.
    functional_rec fp = f, fm = f;
    const double h = 1e-5;
    fp.p[k] += h;
    fm.p[k] -= h;
    const auto [Fpa, Fpb] = matrices(fp, 0);
    const auto [Fma, Fmb] = matrices(fm, 0);
    // The error of the central difference goes as h squared, about 1e-10 here, well inside the
    // tolerance of 1e-7.
    const double d = (trace(Fpa, Pa) + trace(Fpb, Pb) - trace(Fma, Pa) - trace(Fmb, Pb)) / (2 * h);
    EXPECT_NEAR(open[k], d, 1e-7 * (1.0 + std::fabs(d))) << "parameter " << k;
  }

  // Densities below 1e-10 everywhere: no terms.
  Vec tiny = Da;
  // Only the densities are scaled down. Pa and Pb keep their size, so a zero result comes from the
  // density threshold and not from small factors. Exact zeros also replace the -1 fill.
  for (double& x : tiny) x *= 1e-14;
  for (double x : integrals(f, tiny, tiny, Pa, Pb, 0)) EXPECT_EQ(x, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Forms, ModelPotential,
                         ::testing::Values(Form{"VGGA", {2, 2, 2}}, Form{"VGGA#1", {2, 1, 2}},
                                           Form{"VT2", {2, 2}}));

} // namespace
}  // namespace model_potential_test
} // namespace talvero
