// Unrelaxed gradient densities of the determinant CI of water STO-3G (a
// random one-electron operator and random orbitals) on any process count:
// the active two-particle density goes to the stored integral values
// through the dealt back-transformations, so the energy formed from "D" and
// from the values left over every process's integral record (contracted
// with the original values, summed over the processes) must equal the CI
// energy, with and without a frozen core.
#include "correlation/ci/determinant_ci_gradient.hpp"

#include "../../integrals/stage_test_support.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include "records.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace determinant_ci_gradient_mpi_test {
namespace {

using i64 = std::int64_t;

TEST(DeterminantCiGradientMpi, EnergyFromTheDealtDensitiesEqualsTheCiEnergy) {
  test::init_runtime(64, 64);
  test::store_stage_inputs(test::kStageWater, "STO-3G");
  int N = 0;
  if (run_state.master) {
    molecule_rec* mol = mol_load(0, rec::Molecule);
    basis_rec* basis = bas_load(0, rec::Basis, mol);
    N = basis->nf;
    mem(mol, 0, -1);
  }
  message(&N, 1, MSG_INT, 0, 'b');
  const i64 np = i64(N) * (N + 1) / 2;
  std::mt19937 gen(23);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  std::vector<double> h(np), C(i64(N) * N);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) h[i64(p) * (p + 1) / 2 + q] = u(gen) - (p == q ? 2.0 + 0.3 * p : 0.0);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q) C[p + i64(N) * q] = (p == q ? 1.0 : 0.0) + 0.2 * u(gen);
  if (run_state.master) {
    rec_alloc(rec::H, 8 * np);
    rec_write(rec::H, 0, h.data(), 8 * np);
    rec_alloc(rec::Ca, 8 * i64(N) * N);
    rec_write(rec::Ca, 0, C.data(), 8 * i64(N) * N);
    rec_alloc(rec::D, 8 * np);
    rec_alloc(rec::W, 8 * np);
  }
  struct Case {
    int K, nc;
  } cases[] = {{4, 0}, {2, 1}};
  const double e_nuc = 9.25;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "K=" << c.K << " nc=" << c.nc);
    if (rec_exists(rec::VNNNN)) rec_free(rec::VNNNN);
    test::capture_stdout([] {
      int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, 1e-14, 1, 1);
    });
    const std::vector<double> g = test::stored_integral_values(rec::VNNNN);
    corr_ci_args a;
    a.integrals = rec::VNNNN;
    a.K = c.K;
    a.nc = c.nc;
    a.na = a.nb = 5;
    a.N = N;
    a.states = 1;
    a.state = 0;
    a.e_nuc = e_nuc;
    a.threshold = 1e-9;
    std::vector<double> reference, e;
    test::capture_stdout([&] {
      reference = corr_ci_active_space(a);
      e = corr_ci_gradient_densities(a, false);
    });
    const std::vector<double> P = test::stored_integral_values(rec::VNNNN);
    ASSERT_EQ(P.size(), g.size());
    double two = 0.0;
    for (std::size_t k = 0; k < g.size(); ++k) two += g[k] * P[k];
    message(&two, 1, MSG_DOUBLE, 0, '+');
    if (!run_state.master) continue;
    EXPECT_EQ(e.size(), 1u);
    std::vector<double> D(np);
    rec_read(rec::D, 0, D.data(), 8 * np);
    double one = 0.0;
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q) {
        const i64 k = i64(p) * (p + 1) / 2 + q;
        one += (p == q ? 1.0 : 2.0) * D[k] * h[k];
      }
    EXPECT_NEAR(e_nuc + one + two, reference[0], 1e-10);
  }
}

} // namespace
}  // namespace determinant_ci_gradient_mpi_test
} // namespace talvero
