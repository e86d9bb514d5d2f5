// The relaxed densities of CC02 and CC02C outlive the family's run: after a
// job on water (STO-3G, every electron correlated; CC02C with a frozen O 1s)
// ci_Dnn and ci_Pnnnn hold the densities, and with the spin-blocked core
// Hamiltonian and integrals set up afresh (the integrals computed once more)
// they rebuild
// the stored energy, E_nuc + sum H D + sum V P, with E_nuc the point-charge
// sum of the geometry. tr(D S) is the electron count. CC02 prints the MO
// blocks of its densities and the AO one-particle density: the printed
// "Dnn:" is the stored ci_Dnn, and the traces of the printed "Doo:" and
// "Dvv:" add up to the electron count.
#include "correlation/record_names.hpp"
#include "correlation/spin_orbital_full/sn_records.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "jobs/task_dispatch.hpp"
#include "records.hpp"
#include "runtime/scratch_store.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::sn_entry_tests {
namespace sn_entry_test {
namespace {

using Vec = std::vector<double>;
using i64 = std::int64_t;

// Water in bohr: charge, x, y, z.
constexpr double kAtoms[3][4] = {
    {8, 0, 0, 0.2217}, {1, 0, 1.4309, -0.8867}, {1, 0, -1.4309, -0.8867}};

double nuclear_repulsion() {
  double e = 0.0;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < a; ++b) {
      const double dx = kAtoms[a][1] - kAtoms[b][1], dy = kAtoms[a][2] - kAtoms[b][2],
                   dz = kAtoms[a][3] - kAtoms[b][3];
      e += kAtoms[a][0] * kAtoms[b][0] / std::sqrt(dx * dx + dy * dy + dz * dz);
    }
  return e;
}

// The rows of values printed after the label line, row by row.
Vec printed_block(const std::string& out, const std::string& label, int rows, int cols) {
  const std::size_t at = out.find("\n" + label + "\n");
  EXPECT_NE(at, std::string::npos) << label;
  Vec x(std::size_t(rows * cols), 0.0);
  if (at == std::string::npos) return x;
  std::istringstream in(out.substr(at + label.size() + 2));
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) in >> x[std::size_t(i + rows * j)];
  EXPECT_TRUE(bool(in)) << label;
  return x;
}

TEST(SpinOrbitalFullEntry, StoredDensitiesRebuildTheEnergyAfterTheRun) {
  const struct {
    const char* word;
    const char* core;
  } cases[] = {{"SN_CC02", "0,0"}, {"SN_CC02C", "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    test::init_runtime(64, 64);
    setenv("basis", (test::source_dir() + "/data/basis").c_str(), 1);
    std::ostringstream input;
    input << "$control task=energy theory=" << c.word << " basis=STO-3G $end\n"
          << "$scf convergence=1e-10 core=" << c.core << " $end\n$integral cutij=1e-14 $end\n"
          << "$molecule units=b\n cartesian\n";
    for (const auto& a : kAtoms) input << " " << a[0] << " " << a[1] << " " << a[2] << " " << a[3] << "\n";
    input << "$end\n";
    test::set_input(input.str());
    const std::string out = test::capture_stdout([] { job_run_task(); });
    const double energy = test::value<double>(rec::Energy);

    // The densities left by the method, and H and V set up anew from the
    // integrals computed once more (the job has freed its own).
    const int N = 7, n = 2 * N;
    const i64 n2 = i64(n) * n;
    ASSERT_TRUE(rec_exists(rec::ci_Dnn)) << out;
    ASSERT_TRUE(rec_exists(rec::ci_Pnnnn)) << out;
    const Vec D = test::read_doubles(rec::ci_Dnn, n2);
    const Vec P = test::read_doubles(rec::ci_Pnnnn, n2 * n2);
    so_nn_record_set r{};
    r.Cno = rec::test::snCno;
    r.Snn = rec::test::snSnn;
    r.Hnn = rec::test::snHnn;
    r.Vnnnn = rec::test::snVnnnn;
    const so_nn_counts counts{N, 0, 0, 5, 5};
    for (record_name<double> x : {r.Cno, r.Snn, r.Hnn}) rec_alloc(x, 8 * n2);
    rec_alloc(r.Vnnnn, 8 * n2 * n2);
    test::capture_stdout([] {
      int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::itVNNNN, no_record, 0, 1e-14,
                          1, 1);
    });
    so_nn_setup_records(r, {rec::S, rec::H, rec::itVNNNN, {}, {}, rec::Ca, rec::Ca}, counts);
    const Vec S = test::read_doubles(r.Snn, n2);
    const Vec H = test::read_doubles(r.Hnn, n2);
    const Vec V = test::read_doubles(r.Vnnnn, n2 * n2);
    double e = nuclear_repulsion(), electrons = 0.0;
    for (i64 k = 0; k < n2; ++k) {
      e += H[std::size_t(k)] * D[std::size_t(k)];
      electrons += S[std::size_t(k)] * D[std::size_t(k)];
    }
    for (i64 k = 0; k < n2 * n2; ++k) e += V[std::size_t(k)] * P[std::size_t(k)];
    EXPECT_NEAR(e, energy, 1e-10);
    EXPECT_NEAR(electrons, 10.0, 1e-10);

    const bool cc02 = std::string(c.word) == "SN_CC02";
    EXPECT_EQ(out.find(" E(D)=") != std::string::npos, !cc02) << out;
    EXPECT_EQ(out.find("\nDnn:\n") != std::string::npos, cc02) << out;
    if (!cc02) continue;
    for (const char* label : {"Doo:", "Dvv:", "Dvo:", "Poooo:", "Pvooo:", "Pvovo:", "Pvvoo:",
                              "Pvvvo:"})
      EXPECT_NE(out.find(std::string("\n") + label + "\n"), std::string::npos) << label;
    const Vec Dp = printed_block(out, "Dnn:", n, n);
    for (i64 k = 0; k < n2; ++k) EXPECT_NEAR(Dp[std::size_t(k)], D[std::size_t(k)], 6e-9);
    const Vec Doo = printed_block(out, "Doo:", 10, 10), Dvv = printed_block(out, "Dvv:", 4, 4);
    double trace = 0.0;
    for (int i = 0; i < 10; ++i) trace += Doo[std::size_t(i + 10 * i)];
    for (int a = 0; a < 4; ++a) trace += Dvv[std::size_t(a + 4 * a)];
    EXPECT_NEAR(trace, 10.0, 1e-7);
  }
}

} // namespace
}  // namespace sn_entry_test
} // namespace talvero::sn_entry_tests
