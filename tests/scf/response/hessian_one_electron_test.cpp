// Density-fixed one-electron second derivatives and first-derivative
// matrices against central differences (Richardson-extrapolated) of the
// one-electron gradient, the dipole and the one-electron matrices, with the
// densities held fixed.
#include "scf/response/hessian_one_electron.hpp"

#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/gradient/gradient_assembly.hpp"
#include "scf/record_names.hpp"
#include "finite_difference.hpp"
#include "molecules.hpp"
#include "records.hpp"
#include "test_support.hpp"
#include "../xc_for_densities_support.hpp"
#include "report/record_names.hpp"
#include "test_record_names.hpp"
#include "jobs/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace talvero {
namespace hessian_one_electron_test {
namespace {

using i64 = std::int64_t;

// Stores a small molecule and two fixed packed matrices in records, runs the analytic derivative
// routines once, and rebuilds each result numerically by moving one coordinate at a time. These
// reference coordinates run x, y, z for each atom, so index 4 is y of the second atom.
// `derivative` starts each displacement from them and writes them back at the end. The functions
// it differentiates reload the geometry from the records on each call, which is how a displacement
// reaches them. In both tests the nine coordinates come first and three field directions follow.
const std::vector<double> kXyz = {0.1, 0.0, -0.7, 0.2, 0.1, 0.8, -0.9, 0.4, 0.1};

// Three atoms with s, p and d shells; returns the function count.
int store_fixture() {
  // The runtime has to be up before any record is written, so this call stays first.
  test::init_runtime(32, 32);
  xc_density_test::store_system(kXyz,
                                {{{0, {{3.0, 1.0}}}, {1, {{0.9, 1.0}}}, {2, {{0.7, 1.0}}}},
                                 {{0, {{1.4, 1.0}}}, {1, {{0.5, 1.0}}}}},
                                4, 26, 1.0);
  return xc_density_test::basis_size();
}

// Values are reproducible and bounded by 0.3. Different `a` and `b` make D and W differ element by
// element, so exchanging the two would change the result.
std::vector<double> smooth(i64 n, double a, double b) {
  std::vector<double> v(n);
  for (i64 q = 0; q < n; ++q) v[q] = 0.3 * std::sin(a * q + b);
  return v;
}

// d f/dx_q of a vector-valued function of the coordinates.
std::vector<double> derivative(int q, const std::function<std::vector<double>()>& f) {
  // Each call displaces a fresh copy of the reference geometry, so steps never add up. With q = 4
  // and t = 1e-3, y of the second atom goes from 0.1 to 0.101.
  auto at = [&](double t) {
    std::vector<double> x = kXyz;
    x[q] += t;
    test::set_model_coordinates(x);
    return f();
  };
  const double h = 1e-3;
  const auto p1 = at(h), m1 = at(-h), p2 = at(h / 2), m2 = at(-h / 2);
  // Restores the geometry before returning; code that loads the molecule after a call, such as the
  // field check in the second test, relies on it.
  test::set_model_coordinates(kXyz);
  std::vector<double> d(p1.size());
  // The second quotient divides by h because its two points are only 2 * (h / 2) apart. Combining
  // the two step sizes removes the error term in h squared.
  for (std::size_t k = 0; k < d.size(); ++k)
    d[k] = test::richardson((p1[k] - m1[k]) / (2 * h), (p2[k] - m2[k]) / h);
  return d;
}

TEST(HessianOneElectron, SecondDerivativesAreDifferencesOfTheGradientAndDipole) {
  const int n = store_fixture();
  const i64 np = static_cast<i64>(n) * (n + 1) / 2;
  const int n3 = static_cast<int>(kXyz.size());
  // Both vectors are filled once and never change with the geometry, which is what makes the
  // differences below density-fixed.
  const auto D = smooth(np, 0.7, 0.2), W = smooth(np, 1.3, -0.5);
  rec_write(rec::D, 0, D.data(), 8 * np);
  rec_write(rec::W, 0, W.data(), 8 * np);
  scf_hess_one_electron(rec::Molecule, rec::Basis, no_record, rec::D, rec::W, rec::Hessian, 1e-14, 0);
  const i64 npert = n3 + 3;
  const auto H = test::read_doubles(rec::Hessian, npert * (npert + 1) / 2);
  // Only the lower triangle is stored, so the larger index becomes the row: h(0, 9) and h(9, 0)
  // both read element 9 * 10 / 2 = 45.
  auto h = [&](int p, int q) { return p >= q ? H[p * (p + 1) / 2 + q] : H[q * (q + 1) / 2 + p]; };

  const auto gradient = [&] {
    scf_grad_one_electron(rec::Molecule, rec::Basis, no_record, rec::D, rec::W, rec::test::G, 1e-14, nullptr,
                          1, 1, 0);
    return test::read_doubles(rec::test::G, n3);
  };
  // Dipole of the fixed density: -Tr(D r) + sum Z R.
  const auto dipole = [&] {
    molecule_rec* mol = mol_load(1, rec::Molecule);
    basis_rec* basis = bas_load(1, rec::Basis, mol);
    std::vector<double> M(3 * np), mu(3, 0.0);
    int1e_dipole(M.data(), basis, 1e-14);
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
          const i64 q = i * (i + 1) / 2 + j;
          // D and M hold one triangle, so an off-diagonal element stands for two equal terms of
          // the trace and gets weight 2.
          mu[k] -= (i == j ? 1.0 : 2.0) * D[q] * M[k * np + q];
        }
      for (int a = 0; a < mol->natom; ++a) mu[k] += mol->charge[a] * mol->coords[3 * a + k];
    }
    mem(mol, 0, -1);
    return mu;
  };
  for (int q = 0; q < n3; ++q) {
    const auto dg = derivative(q, gradient);
    // p and q both run over the full range, so a stored off-diagonal element is compared twice,
    // once for each order of differentiation.
    for (int p = 0; p < n3; ++p) EXPECT_NEAR(h(p, q), dg[p], 1e-8) << p << " " << q;
    const auto dmu = derivative(q, dipole);
    // The mixed field and coordinate rows follow the nine coordinates: k = 0 is row 9.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(h(n3 + k, q), dmu[k], 1e-8) << k << " " << q;
  }
  // At fixed density the dipole does not depend on the field, so this block must be exactly zero,
  // not merely small.
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l <= k; ++l) EXPECT_EQ(h(n3 + k, n3 + l), 0.0);
}

TEST(HessianOneElectron, FirstDerivativeMatricesAreDifferencesOfTheMatrices) {
  const int n = store_fixture();
  const i64 np = static_cast<i64>(n) * (n + 1) / 2;
  const int n3 = static_cast<int>(kXyz.size());
  scf_deriv1_one_electron(rec::Molecule, rec::Basis, no_record, rec::Sx, rec::test::Hx, 0, 1e-14, 1);
  const auto Sx = test::read_doubles(rec::Sx, (n3 + 3) * np);
  const auto Hx = test::read_doubles(rec::test::Hx, (n3 + 3) * np);
  // Only the one-electron Hamiltonian is asked for: no overlap record.
  scf_deriv1_one_electron(rec::Molecule, rec::Basis, no_record, no_record, rec::test::Hx2, 0, 1e-14, 0);
  EXPECT_FALSE(rec_exists(rec::test::Sx2));
  EXPECT_EQ(test::read_doubles(rec::test::Hx2, n3 * np),
            std::vector<double>(Hx.begin(), Hx.begin() + n3 * np));

  const auto matrices = [&] {
    molecule_rec* mol = mol_load(1, rec::Molecule);
    basis_rec* basis = bas_load(1, rec::Basis, mol);
    // T starts at zero and collects the kinetic and the nuclear attraction terms, giving the
    // one-electron Hamiltonian.
    std::vector<double> S(np), T(np, 0.0);
    int1e_overlap(S.data(), basis, 1e-14);
    int1e_kinetic(T.data(), basis, 1e-14);
    int1e_nuclear_attraction(T.data(), basis, mol, 1e-14);
    mem(mol, 0, -1);
    // Overlap fills elements 0 to np - 1 and the Hamiltonian the next np, so one set of
    // displacements serves both checks.
    S.insert(S.end(), T.begin(), T.end());
    return S;
  };
  for (int q = 0; q < n3; ++q) {
    const auto d = derivative(q, matrices);
    for (i64 k = 0; k < np; ++k) {
      EXPECT_NEAR(Sx[q * np + k], d[k], 1e-8) << q << " " << k;
      EXPECT_NEAR(Hx[q * np + k], d[np + k], 1e-8) << q << " " << k;
    }
  }
  // Field perturbations: zero overlap, the negated dipole matrices.
  molecule_rec* mol = mol_load(1, rec::Molecule);
  // The dipole matrices are built at the reference geometry, which the last `derivative` call put
  // back; Hx was computed at that same geometry, so exact comparison is possible.
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  std::vector<double> M(3 * np);
  int1e_dipole(M.data(), basis, 1e-14);
  mem(mol, 0, -1);
  for (i64 k = 0; k < 3 * np; ++k) {
    EXPECT_EQ(Sx[n3 * np + k], 0.0);
    EXPECT_EQ(Hx[n3 * np + k], -M[k]);
  }
}

} // namespace
}  // namespace hessian_one_electron_test
} // namespace talvero
