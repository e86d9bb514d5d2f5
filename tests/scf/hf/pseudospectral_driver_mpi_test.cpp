// Pseudospectral Hartree-Fock with the grid spheres dealt over the
// processes: every described point is placed exactly once, and the energy
// equals that of the same points all held by the master.
#include "scf/hf/pseudospectral_scf.hpp"

#include "../hf_loops_test_support.hpp"
#include "pseudospectral_test_support.hpp"
#include "runtime/message.hpp"
#include "input/record_names.hpp"
#include "jobs/record_names.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace talvero {
namespace pseudospectral_driver_mpi_test {
namespace {

// The grid set-up leaves each process its own points in records; the test then gathers them into a
// second pair of records on the master and runs the same SCF on both layouts. The message calls
// involve all processes, so each must reach them in the same order, even one without points.
TEST(PseudospectralDriverMpi, DealtPointsGiveTheEnergyOfTheMasterAlone) {
  const test::hf::HfNames r{"pd_"};
  const test::hf::HfSystem s =
      test::hf::hf_prepare(test::hf::to_bohr(test::hf::water()), "STO-3G", r);
  const int nr = 30, na = 110, total = 3 * nr * na;
  test::store_ps_descriptor(r(rec::sGrid), 3, nr, na);
  const int P = run_state.nproc;

  int mine = 0;
  test::capture_stdout([&] {
    mine = scf_pseudospectral_grid(r(rec::test::xg), r(rec::test::wg), r(rec::test::ng),
                                   r(rec::Molecule), r(rec::sGrid));
  });
  // Counts add up to the described points; one owner table on all processes.
  std::vector<int> counts(static_cast<std::size_t>(P), 0);
  // Each process fills only its own slot, so the sum on process 0 acts as a gather. The broadcast
  // hands the full table back, which every process needs for the total of 3 * 30 * 110 = 9900 and
  // for its offset below.
  counts[static_cast<std::size_t>(run_state.rank)] = mine;
  message(counts.data(), P, MSG_INT, 0, '+');
  message(counts.data(), P, MSG_INT, 0, 'b');
  EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), 0), total);
  // One entry per sphere, 90 in all. The master compares its table with itself; the check bites on
  // the other processes.
  const auto owner = test::read_ints(r(rec::test::ng), 3 * nr);
  auto master_owner = owner;
  message(master_owner.data(), 3 * nr, MSG_INT, 0, 'b');
  EXPECT_EQ(owner, master_owner);

  // Every point gathered on the master, in process order.
  const int offset = std::accumulate(counts.begin(), counts.begin() + run_state.rank, 0);
  // Zeros outside a process's own range let the sums below place values unchanged. With counts
  // {4400, 5500}, rank 1 starts at weight 4400 and coordinate 13200.
  std::vector<double> xyz(3 * static_cast<std::size_t>(total), 0.0),
      w(static_cast<std::size_t>(total), 0.0);
  // With more than 90 processes some hold no sphere; their arrays stay zero but still enter both
  // sums.
  if (mine > 0) {
    const auto x = test::read_doubles(r(rec::test::xg), 3 * std::int64_t{mine});
    const auto v = test::read_doubles(r(rec::test::wg), mine);
    std::copy(x.begin(), x.end(), xyz.begin() + 3 * offset);
    std::copy(v.begin(), v.end(), w.begin() + offset);
  }
  message(xyz.data(), 3 * total, MSG_DOUBLE, 0, '+');
  message(w.data(), total, MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    // Lengths are in bytes: three doubles per point here, one for the weights.
    rec_write(r(rec::test::xg_all), 0, xyz.data(), 24 * std::int64_t{total});
    rec_write(r(rec::test::wg_all), 0, w.data(), 8 * std::int64_t{total});
  }

  auto run = [&](record_name<double> xg, record_name<double> wg, int npoints) {
    // Both runs share the same matrix records, so the guess is rebuilt to give them the same
    // start.
    test::hf::hf_core_guess(s.n, r);
    double e[5] = {};
    const double cutij[2] = {1e-12, 1e-12};
    test::capture_stdout([&] {
      scf_pseudospectral_driver({
          .molecule = r(rec::Molecule), .basis = r(rec::Basis), .overlap = r(rec::S),
          .core = r(rec::H), .points = xg, .weights = wg, .cutij = cutij, .convergence = 1e-7,
          .ca = r(rec::Ca), .cb = r(rec::Cb), .eb = r(rec::eb), .da = r(rec::Da), .db = r(rec::Db),
          .fa = r(rec::Fa), .fb = r(rec::Fb), .d = r(rec::D), .w = r(rec::W), .dj = r(rec::DJ),
          .fj = r(rec::FJ), .dk = r(rec::DK), .fk = r(rec::FK), .scf_g = r(rec::test::G),
          .scf_x = r(rec::X), .scf_z = r(rec::test::Z), .energy = e, .na = 5, .nb = 5,
          .restricted = 1, .nbasis = s.n, .npoints = npoints, .iterations = 60});
    });
    return e[0];
  };
  const double dealt = run(r(rec::test::xg), r(rec::test::wg), mine);
  // Only the master wrote the gathered records; the others pass zero points but still take part in
  // the run.
  const double alone =
      run(r(rec::test::xg_all), r(rec::test::wg_all), run_state.master ? total : 0);
  EXPECT_NEAR(dealt, alone, 1e-9) << "processes " << P;
  // Near the exact-integral energy (psi4 1.3.2, reference table).
  EXPECT_NEAR(dealt, -74.96302313852732, 2e-3);
  double master_value = dealt;
  message(&master_value, 1, MSG_DOUBLE, 0, 'b');
  // Exact equality, unlike the tolerances above: all processes must end with the identical double.
  EXPECT_EQ(dealt, master_value);
}

} // namespace
}  // namespace pseudospectral_driver_mpi_test
} // namespace talvero
