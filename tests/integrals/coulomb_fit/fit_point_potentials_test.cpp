// Fit-function potentials: the attraction of the fit functions of one atom
// by a Gaussian nucleus against the two-centre Coulomb metric with a fit
// function of the same exponent there; the point-nucleus form against the
// point-charge form; the field against central differences of the
// potential; the gradients of c . vmq and of the charge form against
// differences over all coordinates.
#include "integrals/coulomb_fit/fit_point_potentials.hpp"

#include "fit_gradient_support.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "molecule/molecule_record.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace talvero::test {
namespace fit_point_potentials_test {
namespace {

constexpr double kZeta = 2.3;

// Fit atom 0 with the s to f shells of the test elements; atom 1 one s
// function of exponent kZeta; nuclear charges 0.6 and 1.7, the second a
// Gaussian nucleus of exponent kZeta when gaussian is set. The molecule
// keeps its own copy of the coordinates.
struct System {
  FitSystem fit;
  molecule_rec* mol = nullptr;
  explicit System(bool gaussian)
      : fit({0.2, -0.3, 0.1, 1.1, 0.8, -1.3}, {0, 1}, {{}, {}},
            {fit_elements()[0], {{0, {{kZeta, 1.0}}}}}) {
    auto* r = static_cast<atom_input_rec*>(mem(nullptr, 2 * sizeof(atom_input_rec), 1));
    std::memset(static_cast<void*>(r), 0, 2 * sizeof(atom_input_rec));
    for (int i = 0; i < 2; ++i) {
      r[i].z = i == 0 ? 1 : 2;
      for (int k = 0; k < 3; ++k) r[i].coords[k] = fit.coords[3 * i + k];
      r[i].frag_mult = 1;
      for (int k = 0; k < MOL_LIST_WIDTH; ++k) r[i].bond_list[k] = -1;
    }
    mol = mol_build_from_atoms(r, 2, 2);
    mol->charge[0] = 0.6;
    mol->charge[1] = 1.7;
    mol->nuc_exponent[0] = 0.0;
    mol->nuc_exponent[1] = gaussian ? kZeta : 0.0;
  }
  // Moves coordinate q of both the fit atoms and the nuclei.
  void set(int q, double x) {
    fit.coords[q] = x;
    mol->coords[q] = x;
  }
};

class FitPointPotentials : public ::testing::Test {
protected:
  void SetUp() override { init_runtime(64, 16); }
};

TEST_F(FitPointPotentials, GaussianNucleusMatchesTheMetricWithAFitFunction) {
  System s(true);
  const basis_rec* fb = s.fit.fit;
  const int nfit = fb->nf, n0 = fb->sets[0]->nf;
  ASSERT_EQ(nfit, n0 + 1);
  std::vector<double> vmq(nfit);
  int2e_fit_nuclear_potential(s.mol, fb, vmq.data());
  // The integral of the s function on atom 1 from its potential far away.
  const double far[3] = {fb->coords[3] + 30.0, fb->coords[4], fb->coords[5]};
  double vq = 0.0;
  int2e_fit_shell_point_potential(&vq, fb->sets[1], fb->coords + 3, far);
  const double charge_q = vq * 30.0;
  ASSERT_GT(charge_q, 0.0);
  const auto M = dense_metric(fb, 0, 0.0);
  // Atom 0's nucleus is a point charge 0.6: its share comes from the point
  // potential at that nucleus.
  std::vector<double> own(nfit);
  int2e_fit_shell_point_potential(own.data(), fb->sets[0], fb->coords, s.mol->coords);
  int2e_fit_shell_point_potential(own.data() + n0, fb->sets[1], fb->coords + 3, s.mol->coords);
  for (int P = 0; P < nfit; ++P) {
    double want = -1.7 * M[static_cast<std::size_t>(P) * nfit + n0] / charge_q;
    want -= 0.6 * own[P];
    EXPECT_NEAR(vmq[P], want, 1e-11 * std::max(1.0, std::fabs(want))) << P;
  }
}

TEST_F(FitPointPotentials, PointNucleiEqualPointCharges) {
  System s(false);
  const int nfit = s.fit.fit->nf;
  std::vector<double> a(nfit), b(nfit);
  int2e_fit_nuclear_potential(s.mol, s.fit.fit, a.data());
  int2e_fit_charge_potential(s.mol, s.fit.fit, b.data());
  for (int P = 0; P < nfit; ++P) EXPECT_NEAR(a[P], b[P], 1e-13 * std::max(1.0, std::fabs(a[P])));
}

TEST_F(FitPointPotentials, FieldMatchesDifferencesOfThePotential) {
  System s(false);
  const shell_set_rec* set = s.fit.fit->sets[0];
  const int nf = set->nf;
  const double A[3] = {0.2, -0.3, 0.1};
  const double* near[2] = {s.mol->coords + 3, A};
  for (const double* R : near) {
    const double Rp[3] = {R[0] + 0.05, R[1] - 0.4, R[2] + 0.3};
    std::vector<double> field(3 * nf);
    int2e_fit_shell_point_field(field.data(), set, A, Rp);
    for (int x = 0; x < 3; ++x) {
      std::vector<double> plus[2], minus[2];
      const double h = 1e-4;
      for (int k = 0; k < 2; ++k) {
        double Ap[3] = {A[0], A[1], A[2]}, Am[3] = {A[0], A[1], A[2]};
        Ap[x] += (k + 1) * h;
        Am[x] -= (k + 1) * h;
        plus[k].resize(nf);
        minus[k].resize(nf);
        int2e_fit_shell_point_potential(plus[k].data(), set, Ap, Rp);
        int2e_fit_shell_point_potential(minus[k].data(), set, Am, Rp);
      }
      for (int P = 0; P < nf; ++P) {
        const double fd =
            (8 * (plus[0][P] - minus[0][P]) - (plus[1][P] - minus[1][P])) / (12 * h);
        EXPECT_NEAR(field[x * nf + P], fd, 1e-7 * std::max(1.0, std::fabs(fd))) << x << " " << P;
      }
    }
  }
}

TEST_F(FitPointPotentials, GradientsMatchDifferencesOverAllCoordinates) {
  for (bool nuclear : {true, false}) {
    System s(nuclear);
    const basis_rec* fb = s.fit.fit;
    const auto c = random_vec(fb->nf, 3);
    const auto energy = [&] {
      std::vector<double> v(fb->nf);
      if (nuclear)
        int2e_fit_nuclear_potential(s.mol, fb, v.data());
      else
        int2e_fit_charge_potential(s.mol, fb, v.data());
      double e = 0.0;
      for (int P = 0; P < fb->nf; ++P) e += c[P] * v[P];
      return e;
    };
    std::vector<double> g(6, 0.25);
    if (nuclear)
      int2e_fit_nuclear_potential_grad(s.mol, fb, c.data(), g.data());
    else
      int2e_fit_charge_potential_grad(s.mol, fb, c.data(), g.data());
    for (int q = 0; q < 6; ++q) {
      const double x0 = s.fit.coords[q];
      const double fd = central_difference(
          [&](double x) {
            s.set(q, x);
            return energy();
          },
          x0, 1e-4);
      s.set(q, x0);
      // The gradient is added to what the array held.
      EXPECT_NEAR(g[q] - 0.25, fd, 1e-8 * std::max(1.0, std::fabs(fd))) << q << " " << nuclear;
    }
  }
}

} // namespace
}  // namespace fit_point_potentials_test
} // namespace talvero::test
