// Energy terms and derivative matrices of combined density sets, on the
// records of a converged Kohn-Sham run of water: one set made of the SCF
// density reproduces the SCF's one-electron, Coulomb, exchange and
// correlation energies, and the derivative matrices of a mixed family of
// sets and model energies equal central differences of the summed energies.
#include "analysis/density/density_sets.hpp"

#include "dft/record_names.hpp"
#include "jobs/task_dispatch.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "scf/scf_data.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "correlation/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace talvero {
namespace density_sets_test {
namespace {

const density_set_records kNames{rec::Molecule, rec::Basis, rec::Basis2, rec::Grid,  rec::cis_F,
                                 rec::cis_D,    rec::H,     rec::invA,   rec::grid_W};

struct Sets {
  std::vector<double> E, Eh, EJ, Ex, Ec, F;
};

// Runs the step on the stored densities "cis.D"; prints go to a file.
Sets evaluate(const density_set_model& m, int n) {
  Sets s;
  s.E.assign(m.Ne, 0.0);
  for (auto* v : {&s.Eh, &s.EJ, &s.Ex, &s.Ec}) v->assign(m.Ns, 0.0);
  test::capture_stdout([&] {
    prop_density_set_energies(kNames, m,
                              {s.E.data(), s.Eh.data(), s.EJ.data(), s.Ex.data(), s.Ec.data()});
  });
  s.F = test::read_doubles(rec::cis_F, static_cast<std::int64_t>(m.Nd) * n * (n + 1) / 2);
  return s;
}

class DensitySets : public ::testing::Test {
 protected:
  void SetUp() override {
    test::init_runtime(64, 64);
    setenv("basis", (test::source_dir() + "/data/basis").c_str(), 1);
    test::set_input(
        "$control task=energy theory=dft basis=STO-3G $end\n"
        "$dft functional=pbe $end\n$scf convergence=1e-9 $end\n$grid accuracy=1e-6 $end\n"
        "$molecule units=b\n cartesian\n 8 0 0 0.2217\n 1 0 1.4309 -0.8867\n"
        " 1 0 -1.4309 -0.8867\n$end\n");
    test::capture_stdout([] { job_run_task(); });
    functional = test::values<functional_rec>(rec::functional, 1)[0];
    molecule_rec* mol = mol_load(0, rec::Molecule);
    n = bas_load(0, rec::Basis, mol)->nf;
    mem(mol, 0, -1);
    Da = test::read_doubles(rec::Da, static_cast<std::int64_t>(n) * (n + 1) / 2);
    const scf_data_rec scf = test::values<scf_data_rec>(rec::scf_data, 1)[0];
    invert = scf.invert;
    shift = scf.vcut[0];
  }
  // The model with the SCF's metric factor layout and shift.
  density_set_model model(const double* P, const double* Q, double base, int Nd, int Ns,
                          int Ne) const {
    return {P, Q, base, 1e-12, functional, Nd, Ns, Ne, invert, shift};
  }
  int invert = 0;
  double shift = 0.0;
  functional_rec functional{};
  int n = 0;
  std::vector<double> Da;
};

TEST_F(DensitySets, OneSetOfTheScfDensityGivesTheScfEnergyTerms) {
  test::write_doubles(rec::cis_D, Da);
  const double P[2] = {1.0, 1.0}, Q[1] = {1.0};
  const Sets s = evaluate(model(P, Q, 0.0, 1, 1, 1), n);
  EXPECT_NEAR(s.EJ[0], test::value<double>(rec::EJ), 1e-9);
  EXPECT_NEAR(s.Ex[0], test::value<double>(rec::Ex), 1e-9);
  EXPECT_NEAR(s.Ec[0], test::value<double>(rec::Ec), 1e-9);
  EXPECT_NEAR(s.Eh[0], test::value<double>(rec::ET) + test::value<double>(rec::Ev), 1e-9);
  EXPECT_NEAR(s.E[0], s.Eh[0] + s.EJ[0] + s.Ex[0] + s.Ec[0], 1e-12);
}

TEST_F(DensitySets, DerivativeMatricesAreDifferencesOfTheSummedEnergies) {
  // Two stored densities (the SCF density and a deformed copy), three sets
  // mixing them by spin (the last one empty), two model energies.
  const std::size_t pk = Da.size();
  std::vector<double> D(2 * pk);
  for (std::size_t q = 0; q < pk; ++q) {
    D[q] = Da[q];
    D[pk + q] = Da[q] * (1.0 + 0.1 * std::sin(0.7 * q)) + (q % 3 == 1 ? 0.01 : 0.0);
  }
  // P: Nd x 2Ns column-major; Q: Ns x Ne column-major.
  const double P[12] = {1.0, 0.0, 0.0, 1.0, 0.5, 0.5, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  const double Q[6] = {1.0, 0.3, 2.0, 0.5, 1.0, -1.0};
  const density_set_model m = model(P, Q, -3.0, 2, 3, 2);
  auto total = [&](const std::vector<double>& dens) {
    test::write_doubles(rec::cis_D, dens);
    const Sets s = evaluate(m, n);
    return s.E[0] + s.E[1];
  };
  test::write_doubles(rec::cis_D, D);
  const Sets s = evaluate(m, n);
  // The empty set weighs nothing; E counts the base once per model energy.
  EXPECT_EQ(s.EJ[2], 0.0);
  EXPECT_NEAR(s.Ex[2] + s.Ec[2], 0.0, 1e-12);

  const double h = 1e-5;
  struct Element {
    int k, i, j;
  } elements[] = {{0, 0, 0}, {0, 4, 1}, {1, 3, 3}, {1, 6, 5}};
  for (const Element& e : elements) {
    SCOPED_TRACE(std::to_string(e.k) + ":" + std::to_string(e.i) + "," + std::to_string(e.j));
    const std::size_t ij = static_cast<std::size_t>(e.i) * (e.i + 1) / 2 + e.j;
    std::vector<double> up = D, down = D;
    up[e.k * pk + ij] += h;
    down[e.k * pk + ij] -= h;
    // An off-diagonal packed element stands for two elements of the matrix.
    const double diff = (total(up) - total(down)) / (2 * h) / (e.i == e.j ? 1.0 : 2.0);
    EXPECT_NEAR(s.F[e.k * pk + ij], diff, 2e-6 * (1.0 + std::fabs(diff)));
  }
}

} // namespace
}  // namespace density_sets_test
} // namespace talvero
