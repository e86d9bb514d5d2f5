// Energy of non-orthogonal occupied orbitals on several processes: every
// process returns the master's energies, mixed orbitals give the energy of
// the orthonormal ones and the gradient agrees with a central difference.
#include "scf/ks/nonorthogonal_energy.hpp"

#include "../dft_iterations_test_support.hpp"
#include "input/grid_input.hpp"
#include "records.hpp"
#include "runtime/message.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace talvero {
namespace nonorthogonal_energy_mpi_test {
namespace {

using i64 = std::int64_t;

// All processes run the same sequence of evaluations, while the orbitals, the grid input and the
// gradient check belong to the master. The other processes hold empty vectors, so any indexing
// into the coefficients has to stay inside a master branch.
TEST(NonorthogonalOrbitalEnergyMpi, MixingInvarianceAndGradient) {
  const std::vector<test::StageAtom> water = {
      {8, 0.0, 0.0, 0.2217}, {1, 0.0, 1.4309, -0.8867}, {1, 0.0, -1.4309, -0.8867}};
  const auto [n, nfit] = test::dft::prepare(water, "cc-pVDZ");
  (void)nfit;
  if (run_state.master) {
    const std::string path = test::write_temp_file("$grid accuracy=1e-6 $end\n");
    // The grid reader takes its input from stdin, so the temporary file has to replace it first.
    ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
    test::capture_stdout([] { inp_read_grid("DFT"); });
  }
  functional_rec f;
  xc_functional_record_init(&f);
  xc_functional_parse(&f, "VWN");
  const int d = 5;
  const char* orbitals = "nonorthogonal orbitals";
  std::vector<double> C;
  if (run_state.master) C = test::read_doubles(rec::Ca.text, i64(n) * d);
  scf_nonorthogonal_records r;
  r.molecule = rec::Molecule.text;
  r.basis = rec::Basis.text;
  r.fit_basis = rec::Basis2.text;
  r.grid = rec::Grid.text;
  r.weights = rec::grid_W.text;
  r.atomic_density = rec::atomic_d.text;
  r.orbitals = orbitals;
  // Every process must call this equally often and in the same order, since the energy and the
  // broadcast involve all of them.
  auto evaluate = [&](const std::vector<double>& X, std::vector<double>* g) {
    if (run_state.master) rec_write(orbitals, 0, X.data(), 8 * i64(X.size()));
    scf_nonorthogonal_result res;
    test::capture_stdout([&] { res = scf_nonorthogonal_orbital_energy(r, 1e-12, f, d); });
    if (g) *g = res.gradient;
    double e[2] = {res.eh + res.ej + res.ex + res.ec, 0.0};
    // e[1] starts as the local energy and becomes the master's in the broadcast; the comparison
    // with e[0] is exact, without a tolerance.
    e[1] = e[0];
    message(e + 1, 1, MSG_DOUBLE, 0, 'b');
    EXPECT_EQ(e[0], e[1]) << "energy on process " << run_state.rank;
    return e[0];
  };
  std::vector<double> CA(run_state.master ? i64(n) * d : 0, 0.0);
  if (run_state.master)
    for (int k = 0; k < d; ++k)
      for (int j = 0; j < d; ++j) {
        // A fixed mixing matrix, 1.2 at j = k = 2 and 0.7 at j = 4, k = 3. Its determinant is 3,
        // so the mixed orbitals span the same space.
        const double a = (j == k ? 1.0 : 0.0) + 0.1 * (j - k) + 0.05 * j * k;
        for (int i = 0; i < n; ++i) CA[i + i64(n) * k] += C[i + i64(n) * j] * a;
      }
  std::vector<double> g;
  const double e0 = evaluate(C, nullptr), e1 = evaluate(CA, &g);
  EXPECT_NEAR(e1, e0, 1e-9);
  const i64 k = 7 + i64(n) * 3;
  const double h = 1e-4;
  std::vector<double> Cp = CA, Cm = CA;
  if (run_state.master) {
    Cp[k] += h;
    Cm[k] -= h;
  }
  // Both displaced evaluations stand outside the master branches because the other processes take
  // part in them.
  const double fd = (evaluate(Cp, nullptr) - evaluate(Cm, nullptr)) / (2 * h);
  if (run_state.master) {
    EXPECT_NEAR(4.0 * g[k], fd, 1e-7);
  }
}

} // namespace
}  // namespace nonorthogonal_energy_mpi_test
} // namespace talvero
