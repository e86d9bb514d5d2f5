// Energy and gradient of non-orthogonal occupied orbitals (water, cc-pVDZ
// with cc-pVDZ-JKFIT, a local functional): the energy of mixed orbitals C A
// equals that of the orthonormal orbitals C, and the orbital gradient agrees
// with central differences of the energy (dE/dC = 4 Gno).
#include "scf/ks/nonorthogonal_energy.hpp"

#include "../dft_iterations_test_support.hpp"
#include "input/grid_input.hpp"
#include "records.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace talvero {
namespace nonorthogonal_energy_test {
namespace {

using test::StageAtom;
using i64 = std::int64_t;

// Both tests prepare this molecule, read the grid input through a redirected stdin and pass
// orbitals to the energy routine by record name. The first compares energies and gradients of
// several orbital sets through evaluate(); the second calls the routine directly in a child
// process, because there it ends the process.
const std::vector<StageAtom> kWater = {
    {8, 0.0, 0.0, 0.2217}, {1, 0.0, 1.4309, -0.8867}, {1, 0.0, -1.4309, -0.8867}};
// A record of its own: evaluate() rewrites it on each call, while the orbitals in rec::Ca stay as
// prepared.
const char* kOrbitals = "nonorthogonal orbitals";

struct Energy {
  double total;
  std::vector<double> gradient;
};

// Each call replaces the orbital record completely, so results do not depend on earlier calls. C
// holds d orbitals of n coefficients, one after another.
Energy evaluate(const std::vector<double>& C, const functional_rec& f, int d) {
  rec_write(kOrbitals, 0, C.data(), 8 * i64(C.size()));
  scf_nonorthogonal_records r;
  r.molecule = rec::Molecule.text;
  r.basis = rec::Basis.text;
  r.fit_basis = rec::Basis2.text;
  r.grid = rec::Grid.text;
  r.weights = rec::grid_W.text;
  r.atomic_density = rec::atomic_d.text;
  r.orbitals = kOrbitals;
  scf_nonorthogonal_result res;
  test::capture_stdout([&] { res = scf_nonorthogonal_orbital_energy(r, 1e-12, f, d); });
  return {res.eh + res.ej + res.ex + res.ec, res.gradient};
}

TEST(NonorthogonalOrbitalEnergy, MixingInvarianceAndGradient) {
  test::init_runtime(128, 256);
  const auto [n, nfit] = test::dft::prepare(kWater, "cc-pVDZ");
  const std::string path = test::write_temp_file("$grid accuracy=1e-6 $end\n");
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  test::capture_stdout([] { inp_read_grid("DFT"); });
  functional_rec f;
  xc_functional_record_init(&f);
  xc_functional_parse(&f, "VWN");

  const int d = 5;
  std::vector<double> C = test::read_doubles(rec::Ca.text, i64(n) * d);
  const Energy e0 = evaluate(C, f, d);
  // The gradient is indexed below with the same k as the coefficients, so a wrong size has to end
  // the test here.
  ASSERT_EQ(e0.gradient.size(), static_cast<std::size_t>(n) * d);

  // C A for a well-conditioned random A: the same projector and energy.
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-0.4, 0.4);
  std::vector<double> A(d * d), CA(i64(n) * d, 0.0);
  // The unit matrix plus elements of at most 0.4 in size; the fixed seed gives the same matrix in
  // every run.
  for (int i = 0; i < d; ++i)
    for (int j = 0; j < d; ++j) A[i + d * j] = (i == j ? 1.0 : 0.0) + u(gen);
  for (int k = 0; k < d; ++k)
    for (int j = 0; j < d; ++j)
      for (int i = 0; i < n; ++i) CA[i + i64(n) * k] += C[i + i64(n) * j] * A[j + d * k];
  // The overlap of these orbitals is no longer the unit matrix, so the energy agrees only if the
  // routine accounts for the inverse overlap.
  const Energy e1 = evaluate(CA, f, d);
  EXPECT_NEAR(e1.total, e0.total, 1e-9);

  // Central differences along single coefficients of the mixed orbitals.
  const double h = 1e-4;
  // Pairs of basis function and orbital: {10, 4} is the element 10 + 4 n.
  const int picks[][2] = {{0, 0}, {3, 1}, {10, 4}, {20, 2}};
  for (const auto& p : picks) {
    const i64 k = p[0] + i64(n) * p[1];
    // Fresh copies for each pick keep the displacements from adding up.
    std::vector<double> Cp = CA, Cm = CA;
    Cp[k] += h;
    Cm[k] -= h;
    const double fd = (evaluate(Cp, f, d).total - evaluate(Cm, f, d).total) / (2 * h);
    EXPECT_NEAR(4.0 * e1.gradient[k], fd, 1e-7) << p[0] << " " << p[1];
  }
}

// Two equal orbitals have no projector: a clear stop.
TEST(NonorthogonalOrbitalEnergy, DependentOrbitalsStop) {
  const test::ChildResult r = test::run_in_child([] {
    test::init_runtime(128, 256);
    const auto [n, nfit] = test::dft::prepare(kWater, "cc-pVDZ");
    (void)nfit;
    const std::string path = test::write_temp_file("$grid accuracy=1e-6 $end\n");
    // A failed redirection returns before the energy call, so the expected message is missing and
    // the test fails in the parent.
    if (!std::freopen(path.c_str(), "r", stdin)) return;
    test::capture_stdout([] { inp_read_grid("DFT"); });
    std::vector<double> C = test::read_doubles(rec::Ca.text, i64(n) * 2);
    // Orbital 1 becomes a copy of orbital 0. All four elements of the 2 by 2 overlap are then
    // equal, its determinant is zero and it has no inverse.
    for (int i = 0; i < n; ++i) C[i + n] = C[i];
    functional_rec f;
    xc_functional_record_init(&f);
    xc_functional_parse(&f, "VWN");
    rec_write(kOrbitals, 0, C.data(), 8 * i64(C.size()));
    scf_nonorthogonal_records rr;
    rr.molecule = rec::Molecule.text;
    rr.basis = rec::Basis.text;
    rr.fit_basis = rec::Basis2.text;
    rr.grid = rec::Grid.text;
    rr.weights = rec::grid_W.text;
    rr.atomic_density = rec::atomic_d.text;
    rr.orbitals = kOrbitals;
    // Not wrapped in capture_stdout, so the message reaches the output that the parent collects in
    // r.out.
    scf_nonorthogonal_orbital_energy(rr, 1e-12, f, 2);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("the occupied orbitals are linearly dependent"), std::string::npos) << r.out;
}

} // namespace
}  // namespace nonorthogonal_energy_test
} // namespace talvero
