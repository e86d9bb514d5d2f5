// XC potential matrices, XC energy and electron count of density matrices
// held in records: a Gaussian density with Slater exchange against the
// closed form, the potential as the derivative of the energy with respect
// to the density matrix (central differences), closed against open shell,
// the weights record round trip, and the XC gradient added to a gradient
// record as the derivative of that energy.
#include "scf/ks/xc_for_densities.hpp"

#include "dft/grid_integrals/model_potential.hpp"
#include "dft/record_names.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "report/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "finite_difference.hpp"
#include "molecules.hpp"
#include "test_support.hpp"
#include "../xc_for_densities_support.hpp"
#include "test_record_names.hpp"
#include "correlation/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {
namespace xc_for_densities_test {
namespace {

using xc_density_test::basis_size;
using xc_density_test::store_system;

struct Result {
  double electrons = 0.0, exc = 0.0;
  std::vector<double> va, vb;
};

Result integrate(const std::vector<double>& Da, const std::vector<double>* Db,
                 const functional_rec& f, int new_weights) {
  const std::int64_t np = static_cast<std::int64_t>(Da.size());
  rec_write(rec::Da, 0, Da.data(), np * 8);
  if (Db) rec_write(rec::Db, 0, Db->data(), np * 8);
  Result r;
  scf_xc_potential_on_grid(rec::test::Va, rec::test::Vb, rec::Da, rec::Db, rec::Molecule, rec::Basis, rec::Grid, rec::grid_W, f,
                           &r.electrons, &r.exc, Db ? 0 : 1, 0, new_weights);
  r.va.resize(Da.size());
  rec_read(rec::test::Va, 0, r.va.data(), np * 8);
  if (Db) {
    r.vb.resize(Da.size());
    rec_read(rec::test::Vb, 0, r.vb.data(), np * 8);
  }
  return r;
}

// Packed D = sum over the columns of C C^T (n rows, k columns).
std::vector<double> packed_density(const std::vector<double>& C, int n, int k) {
  std::vector<double> D(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      for (int c = 0; c < k; ++c) D[i * (i + 1) / 2 + j] += C[c * n + i] * C[c * n + j];
  return D;
}

TEST(XcForDensities, SlaterExchangeOfGaussianDensityMatchesClosedForm) {
  test::init_runtime(16, 16);
  const double alpha = 0.8;
  store_system({0.3, -0.1, 0.2}, {{{0, {{alpha, 1.0}}}}}, 90, 26, 1.2);
  ASSERT_EQ(basis_size(), 1);
  const functional_rec f = xc_test::make_functional("S", false);
  // rho_a = rho_b = chi^2, chi = (2 alpha/pi)^(3/4) exp(-alpha r^2).
  const double pi = std::numbers::pi;
  const double int43 = std::pow(2 * alpha / pi, 2.0) * std::pow(3 * pi / (8 * alpha), 1.5);
  const double cx = 0.9305257363491001;
  const Result r = integrate({1.0}, nullptr, f, 1);
  EXPECT_NEAR(r.electrons, 2.0, 1e-8);
  EXPECT_NEAR(r.exc, -2 * cx * int43, 1e-8);
  EXPECT_NEAR(r.va[0], -(4.0 / 3.0) * cx * int43, 1e-8);
  // Closed shell: the beta record is neither read nor written.
  EXPECT_FALSE(rec_exists(rec::test::Vb));
  EXPECT_FALSE(rec_exists(rec::Db));
}

TEST(XcForDensities, PotentialIsDerivativeOfEnergyAndClosedEqualsOpen) {
  test::init_runtime(16, 16);
  // s, s, p on the first atom, s, s on the second.
  store_system({0.0, 0.0, -0.7, 0.2, 0.1, 0.8},
               {{{0, {{3.0, 1.0}}}, {0, {{0.5, 1.0}}}, {1, {{0.9, 1.0}}}},
                {{0, {{1.4, 1.0}}}, {0, {{0.3, 1.0}}}}},
               28, 110, 1.0);
  const int n = basis_size();
  ASSERT_EQ(n, 7);
  std::vector<double> C(3 * n);  // three orbitals, alpha 0-1, beta 1-2
  for (int k = 0; k < 3 * n; ++k)
    C[k] = 0.35 * std::sin(0.7 * k + 0.2) + (k % (n + 1) == 0 ? 0.6 : 0.0);
  const std::vector<double> Da = packed_density(C, n, 2);
  // Two orbitals per spin: a rank-one density has nodes, where a perturbed
  // matrix would turn the density negative.
  const std::vector<double> Db =
      packed_density(std::vector<double>(C.begin() + n, C.end()), n, 2);
  const functional_rec f = xc_test::make_functional("PBE");

  const Result r0 = integrate(Da, &Db, f, 1);
  ASSERT_GT(r0.electrons, 1.0);
  // dE/dDa(kl) = Va(kl) on the diagonal, 2 Va(kl) off it (packed storage).
  const double h = 1e-6;
  for (int e : {0, 1, 4, 13, 20, 27}) {
    for (int spin = 0; spin < 2; ++spin) {
      SCOPED_TRACE("element " + std::to_string(e) + " spin " + std::to_string(spin));
      std::vector<double> Dp[2] = {Da, Db}, Dm[2] = {Da, Db};
      Dp[spin][e] += h;
      Dm[spin][e] -= h;
      const double ep = integrate(Dp[0], &Dp[1], f, 0).exc;
      const double em = integrate(Dm[0], &Dm[1], f, 0).exc;
      int i = 0;
      while ((i + 1) * (i + 2) / 2 <= e) ++i;
      const double factor = e == i * (i + 1) / 2 + i ? 1.0 : 2.0;
      const double v = spin == 0 ? r0.va[e] : r0.vb[e];
      EXPECT_NEAR((ep - em) / (2 * h), factor * v, 1e-7 * (1.0 + std::fabs(v)));
    }
  }

  // Closed shell with Da equals open shell with Da = Db.
  const Result open = integrate(Da, &Da, f, 0);
  const Result closed = integrate(Da, nullptr, f, 0);
  EXPECT_NEAR(closed.exc, open.exc, 1e-12 * std::fabs(open.exc));
  EXPECT_NEAR(closed.electrons, open.electrons, 1e-12 * open.electrons);
  for (std::size_t k = 0; k < Da.size(); ++k) {
    EXPECT_NEAR(closed.va[k], open.va[k], 1e-12);
    EXPECT_NEAR(open.vb[k], open.va[k], 1e-12);
  }

  // Weights are read from the record when no new ones are asked for.
  molecule_rec* mol = mol_load(1, rec::Molecule);
  grid_rec* g = mol_load_grid(1, rec::Grid);
  std::vector<double> W(g->npoints[0]);
  mem(mol, 0, -1);
  rec_read(rec::grid_W, 0, W.data(), static_cast<std::int64_t>(W.size()) * 8);
  for (double& w : W) w *= 2.0;
  rec_write(rec::grid_W, 0, W.data(), static_cast<std::int64_t>(W.size()) * 8);
  const Result twice = integrate(Da, &Db, f, 0);
  EXPECT_NEAR(twice.electrons, 2 * r0.electrons, 1e-12 * r0.electrons);
  EXPECT_NEAR(twice.exc, 2 * r0.exc, 1e-12 * std::fabs(r0.exc));
  // ... and recomputed when asked for.
  const Result fresh = integrate(Da, &Db, f, 1);
  EXPECT_NEAR(fresh.exc, r0.exc, 1e-12 * std::fabs(r0.exc));
}

// A rebuilt grid gets new weights even when none are asked for: the old
// weights belong to other points.
TEST(XcForDensities, RebuiltGridGetsNewWeights) {
  test::init_runtime(32, 16);
  const double alpha = 0.8;
  store_system({0.3, -0.1, 0.2}, {{{0, {{alpha, 1.0}}}}}, 90, 26, 1.2);
  const functional_rec f = xc_test::make_functional("S", false);
  const double pi = std::numbers::pi;
  const double int43 = std::pow(2 * alpha / pi, 2.0) * std::pow(3 * pi / (8 * alpha), 1.5);
  const double cx = 0.9305257363491001;
  integrate({1.0}, nullptr, f, 1);
  int before = 0;
  {
    molecule_rec* mol = mol_load(1, rec::Molecule);
    before = mol_load_grid(1, rec::Grid)->npoints[0];
    mem(mol, 0, -1);
  }
  const double D = 1.0;
  rec_write(rec::Da, 0, &D, 8);
  Result r;
  const std::string out = test::capture_stdout([&] {
    scf_xc_potential_on_grid(rec::test::Va, rec::test::Vb, rec::Da, rec::Db, rec::Molecule, rec::Basis, rec::Grid, rec::grid_W, f,
                             &r.electrons, &r.exc, 1, 1, 0);
  });
  molecule_rec* mol = mol_load(1, rec::Molecule);
  const int after = mol_load_grid(1, rec::Grid)->npoints[0];
  mem(mol, 0, -1);
  EXPECT_NE(after, before);
  EXPECT_NE(out.find(" grid: " + std::string(8 - std::to_string(after).size(), ' ') +
                     std::to_string(after) + "\n"),
            std::string::npos)
      << out;
  EXPECT_NEAR(r.electrons, 2.0, 1e-6);
  EXPECT_NEAR(r.exc, -2 * cx * int43, 1e-6);
  // The weights record now holds the new grid's weights.
  const Result again = integrate({1.0}, nullptr, f, 0);
  EXPECT_NEAR(again.exc, r.exc, 1e-14);
}

// Two atoms with s, s, p and s, s shells on a small stored grid, and the
// packed densities of three overlapping orbitals: Da of the first two, Db
// of the last two, Pa of the last one.
struct TwoAtomDensities {
  std::vector<double> Da, Db, Pa;
};
TwoAtomDensities store_two_atom_system() {
  test::init_runtime(32, 16);
  store_system({0.0, 0.0, -0.7, 0.2, 0.1, 0.8},
               {{{0, {{3.0, 1.0}}}, {0, {{0.5, 1.0}}}, {1, {{0.9, 1.0}}}},
                {{0, {{1.4, 1.0}}}, {0, {{0.3, 1.0}}}}},
               20, 50, 1.0);
  const int n = basis_size();
  std::vector<double> C(3 * n);
  for (int k = 0; k < 3 * n; ++k)
    C[k] = 0.35 * std::sin(0.7 * k + 0.2) + (k % (n + 1) == 0 ? 0.6 : 0.0);
  return {packed_density(C, n, 2), packed_density(std::vector<double>(C.begin() + n, C.end()), n, 2),
          packed_density(std::vector<double>(C.begin() + 2 * n, C.end()), n, 1)};
}

// The expansion-functional drivers read the densities and the stored
// functional, integrate on the stored grid with the stored weights and
// write what the grid loops give for the same inputs.
TEST(XcForDensities, ExpansionDriversWriteTheGridResults) {
  const TwoAtomDensities d = store_two_atom_system();
  const std::vector<double>& Da = d.Da;
  const std::vector<double>& Db = d.Db;
  const std::vector<double>& Pa = d.Pa;
  const std::int64_t np = static_cast<std::int64_t>(Da.size());
  // Weights of the stored grid into "grid_W".
  integrate(Da, &Db, xc_test::make_functional("S", false), 1);

  functional_rec f;
  xc_functional_record_init(&f);
  f.n[0] = f.n[1] = f.n[2] = 2;
  ASSERT_EQ(xc_functional_parse(&f, "VGGA"), 0);
  for (int k = 0; k < f.poly_count; ++k) f.p[k] = 0.5 + 0.2 * std::cos(k);
  rec_write(rec::functional, 0, &f, sizeof f);
  rec_write(rec::Da0, 0, Da.data(), np * 8);
  rec_write(rec::Db0, 0, Db.data(), np * 8);
  rec_write(rec::Da1, 0, Pa.data(), np * 8);
  rec_write(rec::Db1, 0, Pa.data(), np * 8);
  scf_xc_expansion_potential_on_grid(rec::Molecule, rec::Basis, rec::Basis2, rec::Grid, rec::grid_W, rec::Da0,
                                     rec::Db0, rec::Fa0, rec::Fb0, 0, 0);
  scf_xc_expansion_potential_on_grid(rec::Molecule, rec::Basis, rec::Basis2, rec::Grid, rec::grid_W, rec::Da0,
                                     rec::Db0, rec::test::Fc0, rec::test::Fd0, 1, 0);
  scf_xc_expansion_terms_on_grid(rec::Molecule, rec::Basis, rec::Basis2, rec::Grid, rec::grid_W, rec::g_xc, rec::Da0,
                                 rec::Db0, rec::Da1, rec::Db1, 0);

  // The same integrations from the loaded records.
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  grid_rec* grid = mol_load_grid(1, rec::Grid);
  std::vector<double> W(grid->npoints[0]), Fa(np), Fb(np), terms(f.poly_count);
  rec_read(rec::grid_W, 0, W.data(), static_cast<std::int64_t>(W.size()) * 8);
  grid_model_potential_matrices(mol, basis, grid, W.data(), Da.data(), Db.data(), Fa.data(),
                                Fb.data(), f, 0, 1);
  grid_model_potential_coeff_integrals(mol, basis, grid, W.data(), Da.data(), Db.data(),
                                       Pa.data(), Pa.data(), terms.data(), f, 0, 1);
  mem(mol, 0, -1);
  std::vector<double> got(np);
  for (const auto& [name, want] :
       {std::pair{rec::Fa0, &Fa}, std::pair{rec::Fb0, &Fb}, std::pair{rec::test::Fc0, &Fa}}) {
    rec_read(name, 0, got.data(), np * 8);
    for (std::int64_t e = 0; e < np; ++e) EXPECT_EQ(got[e], (*want)[e]) << name << " " << e;
  }
  // Closed shell: the beta name is not written.
  EXPECT_FALSE(rec_exists(rec::test::Fd0));
  std::vector<double> g(f.poly_count);
  rec_read(rec::g_xc, 0, g.data(), static_cast<std::int64_t>(g.size()) * 8);
  for (int k = 0; k < f.poly_count; ++k) EXPECT_EQ(g[k], terms[k]) << k;

  // A functional without expansion terms writes an empty record.
  functional_rec pbe = xc_test::make_functional("PBE");
  rec_write(rec::functional, 0, &pbe, sizeof pbe);
  scf_xc_expansion_terms_on_grid(rec::Molecule, rec::Basis, rec::Basis2, rec::Grid, rec::grid_W, rec::test::g_none,
                                 rec::Da0, rec::Db0, rec::Da1, rec::Db1, 0);
  EXPECT_TRUE(rec_exists(rec::test::g_none));
}

// The XC gradient added to the gradient record is the derivative of the XC
// energy of the potential driver (new weights at every geometry, the stored
// grid's frames and counts kept), closed and open shell.
TEST(XcForDensities, GradientIsDerivativeOfTheEnergy) {
  test::init_runtime(32, 32);
  const std::vector<double> xyz = {0.0, 0.0, -0.7, 0.2, 0.1, 0.8, -0.9, 0.4, 0.1};
  store_system(xyz, {{{0, {{3.0, 1.0}}}, {0, {{0.5, 1.0}}}, {1, {{0.9, 1.0}}}},
                     {{0, {{1.4, 1.0}}}, {0, {{0.3, 1.0}}}}},
               16, 110, 1.0);
  const int n = basis_size();
  std::vector<double> C(3 * n);
  for (int k = 0; k < 3 * n; ++k)
    C[k] = 0.35 * std::sin(0.7 * k + 0.2) + (k % (n + 1) == 0 ? 0.6 : 0.0);
  const std::vector<double> Da = packed_density(C, n, 3);
  const std::vector<double> Db = packed_density(C, n, 2);
  for (int closed : {1, 0}) {
    SCOPED_TRACE("closed " + std::to_string(closed));
    const functional_rec f = xc_test::make_functional(closed ? "PBE" : "BLYP");
    test::set_model_coordinates(xyz);
    std::vector<double> G(xyz.size(), 0.5);
    rec_write(rec::Gradient, 0, G.data(), 8 * static_cast<std::int64_t>(G.size()));
    rec_write(rec::Da, 0, Da.data(), 8 * static_cast<std::int64_t>(Da.size()));
    rec_write(rec::Db, 0, Db.data(), 8 * static_cast<std::int64_t>(Db.size()));
    scf_xc_gradient_on_grid(rec::Gradient, rec::Da, rec::Db, rec::Molecule, rec::Basis, rec::Grid, f, closed);
    rec_read(rec::Gradient, 0, G.data(), 8 * static_cast<std::int64_t>(G.size()));
    auto energy = [&](const std::vector<double>& x) {
      test::set_model_coordinates(x);
      return integrate(Da, closed ? nullptr : &Db, f, 1).exc;
    };
    for (std::size_t q = 0; q < xyz.size(); ++q) {
      const double h = 1e-4;
      std::vector<double> x = xyz;
      auto at = [&](double t) {
        x[q] = xyz[q] + t;
        return energy(x);
      };
      const double num = test::richardson((at(h) - at(-h)) / (2 * h), (at(h / 2) - at(-h / 2)) / h);
      EXPECT_NEAR(G[q] - 0.5, num, 1e-8) << "coordinate " << q;
    }
  }
}

// The model potentials of the density-fitted correlated methods: the grid
// is rebuilt for the densities and its weights rewritten; term 1 (-K
// rho_s^1/3) is the Slater exchange potential, integrated here by the
// ordinary XC matrices on that grid; a closed shell writes both terms of the
// alpha record only, equal to the open-shell result with equal spins.
TEST(XcForDensities, ModelPotentialsOfTheCorrelatedMethods) {
  const TwoAtomDensities d = store_two_atom_system();
  const std::vector<double>& Da = d.Da;
  const std::vector<double>& Db = d.Db;
  const std::int64_t np = static_cast<std::int64_t>(Da.size());
  rec_write(rec::Da, 0, Da.data(), np * 8);
  rec_write(rec::Db, 0, Db.data(), np * 8);
  rec_alloc(rec::test::F1, 16 * np);
  rec_alloc(rec::test::F2, 16 * np);
  scf_dft_model_potentials(rec::Molecule, rec::Basis, rec::Grid, rec::grid_W, rec::Da, rec::Db,
                           rec::test::F1, rec::test::F2, 0);
  std::vector<double> Va(2 * np), Vb(2 * np);
  rec_read(rec::test::F1, 0, Va.data(), 16 * np);
  rec_read(rec::test::F2, 0, Vb.data(), 16 * np);
  const Result slater = integrate(Da, &Db, xc_test::make_functional("S", false), 0);
  for (std::int64_t k = 0; k < np; ++k) {
    EXPECT_NEAR(Va[k], slater.va[k], 1e-12) << k;
    EXPECT_NEAR(Vb[k], slater.vb[k], 1e-12) << k;
    EXPECT_NE(Va[np + k], Va[k]);
  }
  // Closed shell: the beta record stays as it was.
  const std::vector<double> mark(2 * np, -3.0);
  rec_write(rec::test::F2, 0, mark.data(), 16 * np);
  rec_write(rec::Db, 0, Da.data(), np * 8);
  scf_dft_model_potentials(rec::Molecule, rec::Basis, rec::Grid, rec::grid_W, rec::Da, rec::Db,
                           rec::test::F1, rec::test::F2, 0);
  std::vector<double> open(2 * np), closed(2 * np), beta(2 * np);
  rec_read(rec::test::F1, 0, open.data(), 16 * np);
  scf_dft_model_potentials(rec::Molecule, rec::Basis, rec::Grid, rec::grid_W, rec::Da, rec::Db,
                           rec::test::F1, rec::test::F2, 1);
  rec_read(rec::test::F1, 0, closed.data(), 16 * np);
  rec_write(rec::test::F2, 0, mark.data(), 16 * np);
  scf_dft_model_potentials(rec::Molecule, rec::Basis, rec::Grid, rec::grid_W, rec::Da, rec::test::absent,
                           rec::test::F1, rec::test::F2, 1);
  rec_read(rec::test::F2, 0, beta.data(), 16 * np);
  for (std::int64_t k = 0; k < 2 * np; ++k) {
    EXPECT_NEAR(closed[k], open[k], 1e-12) << k;
    EXPECT_EQ(beta[k], -3.0);
  }
}

} // namespace
}  // namespace xc_for_densities_test
} // namespace talvero
