// Pseudospectral Hartree-Fock with the grid spheres dealt over the
// processes: every described point is placed exactly once, and the energy
// equals that of the same points all held by the master.
#include "scf/hf/pseudospectral_scf.hpp"

#include "../hf_loops_test_support.hpp"
#include "pseudospectral_test_support.hpp"
#include "runtime/message.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace talvero {
namespace {

TEST(PseudospectralDriverMpi, DealtPointsGiveTheEnergyOfTheMasterAlone) {
  const test::hf::HfNames r{"pd_"};
  const test::hf::HfSystem s =
      test::hf::hf_prepare(test::hf::to_bohr(test::hf::water()), "STO-3G", r);
  const int nr = 30, na = 110, total = 3 * nr * na;
  test::store_ps_descriptor(r("sGrid").c_str(), 3, nr, na);
  const int P = run_state.nproc;

  int mine = 0;
  test::capture_stdout([&] {
    mine = scf_pseudospectral_grid(r("xg").c_str(), r("wg").c_str(), r("ng").c_str(),
                                   r("Molecule").c_str(), r("sGrid").c_str());
  });
  // Counts add up to the described points; one owner table on all processes.
  std::vector<int> counts(static_cast<std::size_t>(P), 0);
  counts[static_cast<std::size_t>(run_state.rank)] = mine;
  message(counts.data(), P, MSG_INT, 0, '+');
  message(counts.data(), P, MSG_INT, 0, 'b');
  EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), 0), total);
  const auto owner = test::read_ints(r("ng").c_str(), 3 * nr);
  auto master_owner = owner;
  message(master_owner.data(), 3 * nr, MSG_INT, 0, 'b');
  EXPECT_EQ(owner, master_owner);

  // Every point gathered on the master, in process order.
  const int offset = std::accumulate(counts.begin(), counts.begin() + run_state.rank, 0);
  std::vector<double> xyz(3 * static_cast<std::size_t>(total), 0.0),
      w(static_cast<std::size_t>(total), 0.0);
  if (mine > 0) {
    const auto x = test::read_doubles(r("xg").c_str(), 3 * std::int64_t{mine});
    const auto v = test::read_doubles(r("wg").c_str(), mine);
    std::copy(x.begin(), x.end(), xyz.begin() + 3 * offset);
    std::copy(v.begin(), v.end(), w.begin() + offset);
  }
  message(xyz.data(), 3 * total, MSG_DOUBLE, 0, '+');
  message(w.data(), total, MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    rec_write(r("xg_all").c_str(), 0, xyz.data(), 24 * std::int64_t{total});
    rec_write(r("wg_all").c_str(), 0, w.data(), 8 * std::int64_t{total});
  }

  auto run = [&](const char* xg, const char* wg, int npoints) {
    test::hf::hf_core_guess(s.n, r);
    double e[5] = {};
    const double cutij[2] = {1e-12, 1e-12};
    test::capture_stdout([&] {
      scf_pseudospectral_driver(
          r("Molecule").c_str(), r("Basis").c_str(), r("S").c_str(), r("H").c_str(), xg, wg,
          cutij, 1e-7, r("Ca").c_str(), r("Cb").c_str(), r("eb").c_str(), nullptr,
          r("Da").c_str(), r("Db").c_str(), r("Fa").c_str(), r("Fb").c_str(), r("D").c_str(),
          r("W").c_str(), r("DJ").c_str(), r("FJ").c_str(), r("DK").c_str(), r("FK").c_str(),
          r("G").c_str(), r("X").c_str(), r("Z").c_str(), e, 5, 5, 1, s.n, npoints, 60);
    });
    return e[0];
  };
  const double dealt = run(r("xg").c_str(), r("wg").c_str(), mine);
  const double alone =
      run(r("xg_all").c_str(), r("wg_all").c_str(), run_state.master ? total : 0);
  EXPECT_NEAR(dealt, alone, 1e-9) << "processes " << P;
  // Near the exact-integral energy (psi4 1.3.2, reference table).
  EXPECT_NEAR(dealt, -74.96302313852732, 2e-3);
  double master_value = dealt;
  message(&master_value, 1, MSG_DOUBLE, 0, 'b');
  EXPECT_EQ(dealt, master_value);
}

} // namespace
} // namespace talvero
