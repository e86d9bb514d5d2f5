// The nuclear attraction of the fit functions and the gradient of its
// product with a coefficient vector on every process count: the master's
// results equal local sums of the single-atom point potentials and fields.
#include "integrals/coulomb_fit/fit_point_potentials.hpp"

#include "fit_projection_support.hpp"
#include "molecule/molecule_record.hpp"
#include "random_data.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace talvero::test {
namespace fit_point_potentials_mpi_test {
namespace {

TEST(FitPointPotentialsMpi, SameOnEveryProcessCount) {
  // The orbital sets are empty because only the fit basis is used here.
  FitSystem s({0.2, -0.3, 0.1, 1.1, 0.8, -1.3, -0.9, 0.4, 0.7}, {0, 1, 0}, {{}, {}},
              fit_elements());
  const basis_rec* fb = s.fit;
  auto* r = static_cast<atom_input_rec*>(mem(nullptr, 3 * sizeof(atom_input_rec), 1));
  std::memset(static_cast<void*>(r), 0, 3 * sizeof(atom_input_rec));
  for (int i = 0; i < 3; ++i) {
    r[i].z = 6;
    for (int k = 0; k < 3; ++k) r[i].coords[k] = s.coords[3 * i + k];
    r[i].frag_mult = 1;
    for (int k = 0; k < MOL_LIST_WIDTH; ++k) r[i].bond_list[k] = -1;
  }
  molecule_rec* mol = mol_build_from_atoms(r, 3, 3);
  // Three different charges, 1, 2 and 3, set after the build so that they replace whatever it
  // stored; a mix-up of nuclei then changes the result.
  for (int i = 0; i < 3; ++i) mol->charge[i] = 1.0 + i;
  const int nfit = fb->nf;
  // The fixed seed gives every process the same coefficients.
  const auto c = random_vec(nfit, 5);
  std::vector<double> vmq(nfit, 0.0), g(9, 0.0);
  int2e_fit_nuclear_potential(mol, fb, vmq.data());
  int2e_fit_nuclear_potential_grad(mol, fb, c.data(), g.data());
  // The return comes after both library calls, so every process has taken part in them before the
  // others drop out.
  if (!run_state.master) return;
  std::vector<double> want(nfit, 0.0), gw(9, 0.0);
  for (int i = 0; i < 3; ++i) {
    const shell_set_rec* set = fb->sets[i];
    const int f0 = fb->atom_first[i], nf = set->nf;
    std::vector<double> v(nf), f(3 * nf);
    for (int j = 0; j < 3; ++j) {
      int2e_fit_shell_point_potential(v.data(), set, fb->coords + 3 * i, mol->coords + 3 * j);
      int2e_fit_shell_point_field(f.data(), set, fb->coords + 3 * i, mol->coords + 3 * j);
      // Attraction gives the minus sign: the functions of atom i collect the potential at each
      // nucleus j, their own included.
      for (int P = 0; P < nf; ++P) want[f0 + P] -= mol->charge[j] * v[P];
      for (int x = 0; x < 3; ++x)
        for (int P = 0; P < nf; ++P) {
          // The field is the derivative of the potential with respect to the fit atom's position,
          // stored as nf values per axis.
          const double d = -mol->charge[j] * c[f0 + P] * f[x * nf + P];
          gw[3 * i + x] += d;
          // Moving both centres together changes nothing, so nucleus j gets the opposite share;
          // for j = i the two cancel.
          gw[3 * j + x] -= d;
        }
    }
  }
  for (int P = 0; P < nfit; ++P)
    EXPECT_NEAR(vmq[P], want[P], 1e-12 * std::max(1.0, std::fabs(want[P]))) << P;
  for (int q = 0; q < 9; ++q) EXPECT_NEAR(g[q], gw[q], 1e-11) << q;
}

} // namespace
}  // namespace fit_point_potentials_mpi_test
} // namespace talvero::test
