// The electrostatic potential and its gradient at points, and the density
// potential at the nuclei, are the same on every process count: the
// collective results on the master equal the serial integral routine run by
// the master alone.
#include "properties/electrostatic_potential.hpp"

#include "../analysis/density_analysis_support.hpp"
#include "integrals/one_electron/density_potential.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace electrostatic_potential_mpi_test {
namespace {

// Water is solved on all processes, and the two distributed potential routines are then entered by
// all of them. Input and output pass through records that only the master fills and reads. The
// master next rebuilds the same numbers alone, from the nuclear sum plus the serial density
// integrals, and compares them. The reference has the opposite sign to the record, so the
// comparisons negate it.
TEST(ElectrostaticPotentialMpi, SameOnEveryProcessCount) {
  const test::hf::HfSystem s = test::hf::hf_prepare(test::hf::to_bohr(test::hf::water()), "STO-3G");
  test::hf::hf_core_guess(s.n);
  test::hf::hf_run(s.n, s.enuc, 5, 5, 1, 100, 1e-8);
  std::vector<double> D;
  // The density is a packed lower triangle, n(n+1)/2 values. Other processes keep D empty, which
  // is why they pass a null pointer further down.
  if (run_state.master) D = test::read_doubles(rec::D, std::int64_t(s.n) * (s.n + 1) / 2);
  const int n = 5;
  const std::vector<double> xyz = {1.5, 0.3, -2.0, -0.4, 2.2, 0.9, 0.0, 0.0, 3.1,
                                   6.0, -4.0, 2.0, 0.2, -0.1, 0.05};
  if (run_state.master) {
    // Seven values per point, with all coordinates first: entries 0 to 14 hold the five points and
    // the other 20 stay zero.
    std::vector<double> rwg(7 * n, 0.0);
    std::copy(xyz.begin(), xyz.end(), rwg.begin());
    test::write_doubles(rec::test::pts, rwg);
    test::write_doubles(rec::test::vals, std::vector<double>(4 * n, 0.0));
  }
  // This call stands outside the master check because all processes have to take part in it.
  test::capture_stdout(
      [&] { prop_esp_at_points(rec::Molecule, rec::Basis, rec::D, rec::test::pts, rec::test::vals, n, 1e-15, 1, 0); });

  test::dens::Loaded in;
  std::vector<double> nuclei(10 * in.mol->natom, 0.0);
  int1e_density_potential_at_nuclei(in.mol, in.bas, run_state.master ? D.data() : nullptr,
                                    nuclei.data(), 2);
  // The others may leave only here, after the last collective call.
  if (!run_state.master) return;

  std::vector<double> ref(4 * n, 0.0);
  // ref starts at zero and goes through both routines, so it ends as the sum of the nuclear and
  // electronic parts.
  prop_nuclear_potential_at_points(ref.data(), xyz.data(), in.mol->coords, in.mol->charge, 1, n,
                                   in.mol->natom);
  int1e_density_potential_at_points_serial(ref.data(), xyz.data(), D.data(), in.bas, 1, n, 1e-15,
                                           0);
  const std::vector<double> got = test::read_doubles(rec::test::vals, 4 * n);
  // The layouts differ: got holds n potentials and then the gradients, while ref keeps four values
  // together per point. For i = 2, c = 1 this compares got[12] with ref[10].
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(got[i], -ref[4 * i], 1e-12) << i;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[n + 3 * i + c], -ref[4 * i + 1 + c], 1e-12) << i;
  }
  std::vector<double> at(10 * in.mol->natom, 0.0);
  int1e_density_potential_at_points_serial(at.data(), in.mol->coords, D.data(), in.bas, 2,
                                           in.mol->natom, 1e-12, 0);
  // The tolerance is relative for values above 1 and absolute below.
  for (std::size_t k = 0; k < at.size(); ++k)
    EXPECT_NEAR(nuclei[k], at[k], 1e-10 * std::max(1.0, std::fabs(at[k]))) << k;
}

} // namespace
}  // namespace electrostatic_potential_mpi_test
} // namespace talvero
