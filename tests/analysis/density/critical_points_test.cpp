// Critical points of Hartree-Fock densities: every point found has a
// vanishing gradient, and the counts of maxima (nuclei included), bond,
// ring and cage points satisfy the Poincare-Hopf relation
// maxima - bonds + rings - cages = 1.
#include "analysis/density/critical_points.hpp"

#include "../density_analysis_support.hpp"
#include "analysis/density/density_points.hpp"
#include "molecules.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace critical_points_test {
namespace {

struct Counts {
  int maxima = 0, bonds = 0, rings = 0, cages = 0;
};

// Kinds of the points by the number of negative Hessian eigenvalues.
Counts classify(const std::vector<double>& list) {
  Counts c;
  for (std::size_t e = 0; e < list.size() / 10; ++e) {
    double A[6], V[9], l[3];
    for (int a = 0; a < 6; ++a) A[a] = list[10 * e + 4 + a];
    eig_jacobi(A, V, l, 3, 0);
    const int negative = (l[0] < 0) + (l[1] < 0) + (l[2] < 0);
    (negative == 3 ? c.maxima : negative == 2 ? c.bonds : negative == 1 ? c.rings : c.cages)++;
  }
  return c;
}

// Nuclei without a found maximum within 0.5 bohr.
int nuclear_maxima_not_found(const std::vector<double>& list, const molecule_rec* mol) {
  int count = 0;
  for (int a = 0; a < mol->natom; ++a) {
    bool found = false;
    for (std::size_t e = 0; e < list.size() / 10 && !found; ++e) {
      const double* y = &list[10 * e];
      double d2 = 0;
      for (int c = 0; c < 3; ++c) d2 += (y[c] - mol->coords[3 * a + c]) * (y[c] - mol->coords[3 * a + c]);
      double A[6], V[9], l[3];
      for (int q = 0; q < 6; ++q) A[q] = y[4 + q];
      eig_jacobi(A, V, l, 3, 0);
      found = d2 < 0.25 && l[2] < 0;
    }
    count += !found;
  }
  return count;
}

std::vector<test::hf::AngstromAtom> cyclopropane() {
  const double r = 1.510 / std::sqrt(3.0), ch = 1.089, half = 57.5 * M_PI / 180.0;
  std::vector<test::hf::AngstromAtom> atoms;
  for (int k = 0; k < 3; ++k) {
    const double phi = 2.0 * M_PI * k / 3.0, x = std::cos(phi), y = std::sin(phi);
    atoms.push_back({6, r * x, r * y, 0.0});
    for (int s : {1, -1})
      atoms.push_back({1, (r + ch * std::cos(half)) * x, (r + ch * std::cos(half)) * y,
                       s * ch * std::sin(half)});
  }
  return atoms;
}

TEST(CriticalPoints, PoincareHopfHoldsForWaterAndCyclopropane) {
  struct Case {
    const char* name;
    std::vector<test::hf::AngstromAtom> atoms;
    int electrons;
    double spacing;
    Counts expected;
  };
  const Case cases[] = {
      {"water", test::hf::water(), 10, 0.1, {2, 2, 0, 0}},
      {"cyclopropane", cyclopropane(), 24, 0.1, {6, 9, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::init_runtime(64, 64);
    const std::vector<double> D = test::dens::hf_density(c.atoms, "STO-3G", c.electrons);
    test::dens::Loaded in;
    std::vector<double> list;
    test::capture_stdout(
        [&] { list = prop_critical_points_search(in.mol, in.bas, D.data(), 2, c.spacing); });
    const Counts k = classify(list);
    EXPECT_EQ(k.maxima, c.expected.maxima);
    EXPECT_EQ(k.bonds, c.expected.bonds);
    EXPECT_EQ(k.rings, c.expected.rings);
    EXPECT_EQ(k.cages, c.expected.cages);
    // Each nucleus holds one maximum: on it (and then dropped) or, with
    // Gaussian functions, pulled off it by its neighbours.
    EXPECT_EQ(nuclear_maxima_not_found(list, in.mol) + k.maxima - k.bonds + k.rings - k.cages, 1);
    // The gradient vanishes at every point found.
    for (std::size_t e = 0; e < list.size() / 10; ++e) {
      double rho, g[3];
      prop_density_at_point(&rho, g, nullptr, &list[10 * e], in.bas, D.data(), 0.0);
      EXPECT_LT(std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]), 1e-8);
      EXPECT_NEAR(rho, list[10 * e + 3], 1e-12);
    }
  }
}

TEST(CriticalPoints, OneAtomOfMonotonicDensityPrintsNoPoint) {
  // The density matrix and the fitted density (the same Gaussian as a fit
  // function, coefficients split over the two records) of one atom: the
  // only critical point is the nucleus, which is dropped.
  struct Case {
    const char* name;
    int mode;
  };
  for (const Case& c : {Case{"density matrix", 2}, Case{"fitted density", 1}}) {
    SCOPED_TRACE(c.name);
    test::init_runtime(16, 16);
    test::store_molecule_and_basis("$molecule cartesian\n 2 0.2 0.1 -0.3\n$end\n",
                                   {{test::shell_input(0, {0.7}, {1.0})}}, {0});
    test::write_doubles(rec::D, {1.0});
    test::write_doubles(rec::da, {0.75});
    test::write_doubles(rec::db, {0.25});
    const std::string out = test::capture_stdout([&] {
      prop_density_critical_points(rec::Molecule, rec::Basis, c.mode == 2 ? rec::D : rec::da,
                                   rec::db, c.mode);
    });
    EXPECT_NE(out.find("\n Critical Points of the Density\n nx="), std::string::npos) << out;
    const std::size_t at = out.rfind(" Np=");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at, 6), " Np=0\n");
    EXPECT_NE(out.find(" Atomic Coordinates:\n   2 "), std::string::npos) << out;
    EXPECT_EQ(out.find(" r="), std::string::npos) << out;
    EXPECT_EQ(test::count_of(out, "\n   0 "), 0);
  }
}

} // namespace
}  // namespace critical_points_test
} // namespace talvero
