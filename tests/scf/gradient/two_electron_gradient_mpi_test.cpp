// Two-electron gradient on several processes: the bra atom pairs, dealt in
// bins drawn from the shared counter, give the gradient that the master
// computes alone over every pair (closed and open shells), whatever the
// process count.
#include "scf/gradient/two_electron_gradient.hpp"

#include "../integrals/stage_test_support.hpp"
#include "../integrals/eri/stored_jk_test_support.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/segment_layouts.hpp"
#include "records.hpp"
#include "runtime/message.hpp"
#include "runtime/scratch_store.hpp"
#include "input/record_names.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace two_electron_gradient_mpi_test {
namespace {

using i64 = std::int64_t;

// Master: the term of the packed densities computed over every bra atom
// pair in one pass, with the layout, norms and estimates the driver builds.
std::vector<double> serial_gradient(std::vector<std::vector<double>> densities, double cut,
                                    std::int64_t keep_bytes = -1) {
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  const int S = basis->nshell, N = basis->natom, n = basis->nf;
  const int m = static_cast<int>(densities.size());
  const i64 nq = i64(S) * (S + 1) / 2, na = i64(N) * (N + 1) / 2, n2 = i64(n) * n;
  std::vector<i64> boff(i64(S) * S + 1);
  std::vector<int> len(S + 1);
  mat_block_pair_offsets(boff.data(), len.data(), basis->shell_first, S);
  std::vector<double> D(m * n2), norms(nq, 0.0), Q(nq), G(3 * N, 0.0);
  for (int c = 0; c < m; ++c) {
    mat_block_layout_copy(densities[c].data(), D.data(), basis->shell_first, boff.data(), c, m,
                          0, 1, S, 0, 1);
    mat_block_abs_sums(densities[c].data(), norms.data(), basis->shell_first, S, 0);
  }
  rec_read(rec::QNN, 0, Q.data(), 8 * nq);
  const std::vector<int> owner(na, 0);
  scf_grad_2e_input in;
  in.basis = basis;
  in.density = D.data();
  in.norms = norms.data();
  in.estimates = Q.data();
  in.boff = boff.data();
  in.owner = owner.data();
  in.cut = cut;
  in.closed = m == 1 ? 1 : 0;
  in.keep_bytes = keep_bytes;
  scf_grad_two_electron_kernel(G.data(), in);
  mem(mol, 0, -1);
  return G;
}

// Water in cc-pVDZ with its integral estimates stored; the function count.
int store_water() {
  const std::vector<test::StageAtom> water = {
      {8, 0.0, 0.0, 0.2217}, {1, 0.2, 1.47, -0.85}, {1, -0.1, -1.40, -0.93}};
  test::store_stage_inputs(water, "cc-pVDZ");
  int n = 0;
  if (run_state.master) rec_read(rec::Nbasis, 0, &n, 4);
  message(&n, 1, MSG_INT, 0, 'b');
  test::capture_stdout(
      [] { int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, no_record, no_record, 0, 1e-12, 1, 1); });
  return n;
}

TEST(TwoElectronGradientMpi, DealtBinsGiveTheSerialGradient) {
  const int n = store_water();
  const double cut = 1e-12;
  const std::vector<std::vector<double>> both = {test::random_packed(n, 3),
                                                 test::random_packed(n, 4)};
  const i64 np = i64(both[0].size());
  if (run_state.master) {
    rec_write(rec::Da, 0, both[0].data(), 8 * np);
    rec_write(rec::Db, 0, both[1].data(), 8 * np);
  }
  for (const int closed : {1, 0}) {
    SCOPED_TRACE(closed ? "closed shell" : "open shell");
    const std::vector<double> zero(9, 0.0);
    if (run_state.master) rec_write(rec::test::G2e, 0, zero.data(), 8 * 9);
    std::vector<i64> counters(2 * (run_state.nproc + 1), 0);
    scf_grad_two_electron(rec::Molecule, rec::Basis, rec::test::G2e, rec::Da, rec::Db, no_record, cut, no_record, no_record,
                          no_record, rec::QNN, counters.data(), counters.data() + run_state.nproc + 1,
                          0, closed, 0);
    if (!run_state.master) continue;
    const std::vector<double> got = test::read_doubles(rec::test::G2e, 9);
    const std::vector<double> want =
        serial_gradient(closed ? std::vector<std::vector<double>>{both[0]} : both, cut);
    double scale = 0.0;
    for (int x = 0; x < 9; ++x) scale = std::max(scale, std::fabs(want[x]));
    ASSERT_GT(scale, 1e-3);
    for (int x = 0; x < 9; ++x)
      EXPECT_NEAR(got[x], want[x], 1e-12 * scale) << x << ", processes " << run_state.nproc;
    // A translation leaves the term unchanged: its x, y and z sums vanish.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k] + got[3 + k] + got[6 + k], 0.0, 1e-9 * scale);
  }
}

// The pair lists kept across bra pairs within a byte budget (water: the
// O-O lists take 0.86 MB, all six 1.31 MB): none, some or all kept, the
// others rebuilt where they are used, give the same sums.
TEST(TwoElectronGradientMpi, KeptPairListsDoNotChangeTheGradient) {
  const int n = store_water();
  if (!run_state.master) return;
  const std::vector<std::vector<double>> both = {test::random_packed(n, 5),
                                                 test::random_packed(n, 6)};
  const double cut = 1e-12;
  for (const bool closed : {true, false}) {
    const std::vector<std::vector<double>> densities =
        closed ? std::vector<std::vector<double>>{both[0]} : both;
    const std::vector<double> want = serial_gradient(densities, cut, 0);
    double scale = 0.0;
    for (int x = 0; x < 9; ++x) scale = std::max(scale, std::fabs(want[x]));
    ASSERT_GT(scale, 1e-3);
    for (const std::int64_t keep : {std::int64_t{900000}, std::int64_t{1100000},
                                    std::int64_t{1} << 21, std::int64_t{-1}}) {
      SCOPED_TRACE(keep);
      const std::vector<double> got = serial_gradient(densities, cut, keep);
      for (int x = 0; x < 9; ++x) EXPECT_EQ(got[x], want[x]) << x;
    }
  }
}

} // namespace
}  // namespace two_electron_gradient_mpi_test
} // namespace talvero
