// Reference energy of the sparse path with tabulated pair terms: the sum
// over near pairs made by brute force in the test, and its gradient against
// central differences of the energy. Without a table, over Gaussian atom
// functions: with every pair in the lists the dense core repulsion less
// the dense atomic-density energies, a far copy of the molecule adds its
// own energy alone, and the gradient with a cut-off that drops pairs
// against central differences.
#include "models/nddo_sparse/reference_energy.hpp"

#include "finite_difference.hpp"
#include "models/nddo_gaussian/core_energy.hpp"
#include "nddo_gauss_elements.hpp"
#include "models/nddo/nddo_data_record.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace reference_energy_mpi_test {
namespace {

using Vec = std::vector<double>;

// Curve of element pair k: (1 + k/10) times a polynomial of degree 7 in x.
double curve(int k, double x) {
  const double c[8] = {0.4, -1.3, 0.6, 1.9, -0.5, 0.8, -0.7, 0.3};
  double f = 0;
  for (int q = 7; q >= 0; --q) f = f * x + c[q];
  return (1 + 0.1 * k) * f;
}

TEST(NddoReferenceEnergy, TabulatedPairSumAndGradient) {
  nddo_pair_table_rec t;
  t.r0 = 1.3;
  t.npts = 30;
  t.skip = 2;
  const double h = 1.0 / (t.npts + t.skip - 1);
  for (int pair : {2, 16, 20}) { // (1,1), (5,1), (5,5)
    t.start[pair] = static_cast<int>(t.data.size());
    for (int p = 0; p < t.npts; ++p) t.data.push_back(curve(pair, (t.skip + p) * h));
  }
  nddo_atom_type_rec H{}, B{};
  H.Z = 1;
  H.E0 = -0.45;
  B.Z = 5;
  B.E0 = -2.3;
  const std::vector<const nddo_atom_type_rec*> el = {&B, &H, &H, &B, &H};
  Vec xyz = {0, 0, 0, 1.9, 0.3, 0, -0.4, 1.7, 0.2, 2.2, 2.4, -0.6, 9.0, 0.0, 0.0}; // the last atom is far
  const double R = 4.0;
  const nddo_pair_lists lists = nddo_pair_list_build(xyz, R);
  std::vector<int> owners;
  for (int i = 0; i < 5; ++i) owners.push_back((4 - i) % run_state.nproc);
  auto energy = [&](const Vec& x) {
    return nddo_pair_reference_energy({x, el, &t, lists, owners});
  };
  const double E = energy(xyz);
  double want = 0;
  for (int i = 0; i < 5; ++i) {
    want += el[i]->E0;
    for (int j = 0; j < i; ++j) {
      const double r = std::sqrt(std::pow(xyz[3 * i] - xyz[3 * j], 2) + std::pow(xyz[3 * i + 1] - xyz[3 * j + 1], 2) +
                                 std::pow(xyz[3 * i + 2] - xyz[3 * j + 2], 2));
      if (r > R) continue;
      const int hz = std::max(el[i]->Z, el[j]->Z), lz = std::min(el[i]->Z, el[j]->Z);
      want += curve(hz * (hz + 1) / 2 + lz, r / (r + t.r0));
    }
  }
  if (run_state.master) {
    EXPECT_NEAR(E, want, 1e-12);
  }
  Vec g(15, 0.0);
  nddo_pair_reference_gradient(g, {xyz, el, &t, lists, owners});
  double net[3] = {0, 0, 0};
  for (int k = 0; k < 15; ++k) {
    // The lists stay those of the reference geometry.
    const double fd = test::central_difference(
        [&](double v) {
          Vec x = xyz;
          x[k] = v;
          return energy(x);
        },
        xyz[k], 1e-3);
    if (run_state.master) {
      EXPECT_NEAR(g[k], fd, 1e-9) << k;
    }
    net[k % 3] += g[k];
  }
  if (run_state.master) {
    for (double v : net) EXPECT_NEAR(v, 0.0, 1e-13);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(g[12 + c], 0.0); // the far atom
  }
}

TEST(NddoReferenceEnergy, AtomicDensitiesWithoutATable) {
  const test::NddoGaussElements g = test::nddo_gauss_elements();
  // O, H, C, H and a copy of the four 40 bohr away.
  std::vector<const nddo_atom_type_rec*> el = {g.O.get(), g.H.get(), g.C.get(), g.H.get()};
  Vec xyz = {0.0, 0.0, 0.0, 1.7, 0.4, 0.1, -0.6, 2.3, 0.4, -1.9, 2.9, 1.2};
  auto sparse = [&](const Vec& x, double R, const std::vector<const nddo_atom_type_rec*>& e) {
    const nddo_pair_lists lists = nddo_pair_list_build(x, R);
    std::vector<int> owners;
    for (std::size_t i = 0; i < e.size(); ++i) owners.push_back(static_cast<int>(i) % run_state.nproc);
    return nddo_pair_reference_energy({x, e, nullptr, lists, owners});
  };
  const double E = sparse(xyz, 100.0, el);
  double dense = 0;
  nddo_core_repulsion_energy(&dense, xyz.data(), nullptr, el.data(), 4);
  nddo_atomic_density_energy(&dense, xyz.data(), el.data(), 4, 1.0);
  Vec two = xyz;
  std::vector<const nddo_atom_type_rec*> el2 = el;
  for (int i = 0; i < 4; ++i) {
    el2.push_back(el[static_cast<std::size_t>(i)]);
    for (int c = 0; c < 3; ++c) two.push_back(xyz[static_cast<std::size_t>(3 * i + c)] + (c == 2 ? 40.0 : 0.0));
  }
  const double E2 = sparse(two, 10.0, el2);
  if (run_state.master) {
    EXPECT_NEAR(E, dense, 1e-11 * std::fabs(dense));
    EXPECT_GT(std::fabs(E), 1.0);
    EXPECT_NEAR(E2, 2 * E, 1e-11 * std::fabs(E));
  }
  // A cut-off of 2.5 bohr keeps some pairs of the four and drops others.
  const nddo_pair_lists lists = nddo_pair_list_build(xyz, 2.5);
  ASSERT_LT(lists.total(), 16);
  ASSERT_GT(lists.total(), 4);
  std::vector<int> owners = {0, 1 % run_state.nproc, 2 % run_state.nproc, 0};
  Vec grad(12, 0.0);
  nddo_pair_reference_gradient(grad, {xyz, el, nullptr, lists, owners});
  for (int k = 0; k < 12; ++k) {
    const double fd = test::central_difference(
        [&](double v) {
          Vec x = xyz;
          x[static_cast<std::size_t>(k)] = v;
          return nddo_pair_reference_energy({x, el, nullptr, lists, owners});
        },
        xyz[static_cast<std::size_t>(k)], 1e-4);
    if (run_state.master) {
      EXPECT_NEAR(grad[static_cast<std::size_t>(k)], fd, 1e-7) << k;
    }
  }
}

} // namespace
}  // namespace reference_energy_mpi_test
} // namespace talvero
