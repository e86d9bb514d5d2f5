// The distributed one-electron blocks against the serial matrix: every kind,
// two ways of dealing the atoms, with a homonuclear pair and atoms without
// v functions.
#include "models/nddo/nddo_functions.hpp"
#include "models/nddo_integrals/overlap_matrix.hpp"
#include "models/nddo_scf/fitted_hamiltonian.hpp"

#include "dense_reference.hpp"
#include "nddo_records.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace talvero {
namespace one_electron_mpi_test {
namespace {

using Vec = std::vector<double>;

// Cuts the serial packed matrix into oo, vo and vv references, then compares them on the master
// with blocks built one kind at a time and all together.
TEST(NddoOneElectronMpi, DistributedKindsEqualTheSerialMatrix) {
  auto data = test::nddo_test_record();
  test::nddo_add_test_hamiltonian(*data);
  test::NddoTestMolecule m = test::nddo_test_molecule();
  m.Z.push_back(8);
  for (double x : {1.9, -1.2, 0.4}) m.xyz.push_back(x);
  // Counted only after the extra atom has both its charge and its three coordinates, since the
  // layout and every build below use this count.
  const int natom = m.natom();
  const nddo_function_layout f = nddo_layout(data.get(), m.Z.data(), natom);
  const int n_o = f.n_o, n_v = f.n_v;
  Vec H(static_cast<std::size_t>(f.n()) * (f.n() + 1) / 2);
  nddo_one_electron_matrix(H.data(), m.xyz.data(), m.Z.data(), data.get(), natom);
  Vec oo, vo, vv;
  // The o functions come first in H. Row by row, element (2,1) lands at position 2*3/2 + 1 = 4.
  for (int i = 0; i < n_o; ++i)
    for (int j = 0; j <= i; ++j) oo.push_back(H[test::packed_at(i, j)]);
  // The v index runs fastest, so element (v, a) sits at a * n_v + v.
  for (int a = 0; a < n_o; ++a)
    for (int v = 0; v < n_v; ++v) vo.push_back(H[test::packed_at(a, n_o + v)]);
  for (int i = 0; i < n_v; ++i)
    for (int j = 0; j <= i; ++j) vv.push_back(H[test::packed_at(n_o + i, n_o + j)]);
  const int P = run_state.nproc;
  // The first deal leaves every rank but the last without atoms; the second goes round robin, so
  // five atoms on three ranks get owners 0, 1, 2, 0, 1. On one rank the two coincide.
  std::vector<std::vector<int>> deals = {std::vector<int>(natom, P - 1), {}};
  for (int a = 0; a < natom; ++a) deals[1].push_back(a % P);
  for (const auto& owner : deals)
    for (int kind : {NDDO_KIND_OO, NDDO_KIND_VO, NDDO_KIND_VV}) {
      const Vec& want = kind == NDDO_KIND_OO ? oo : kind == NDDO_KIND_VO ? vo : vv;
      // The fill of -7 makes an element the build never writes show up as a mismatch.
      Vec got(want.size(), -7.0);
      nddo_one_electron_matrix_parallel(got.data(), m.xyz.data(), m.Z.data(), data.get(),
                                        owner.data(), natom, kind);
      if (run_state.master) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t k = 0; k < got.size(); ++k)
          EXPECT_NEAR(got[k], want[k], 1e-14) << "kind " << kind << " element " << k;
      }
    }
  // All three blocks from one build and one reduction.
  for (const auto& owner : deals) {
    Vec got_oo(oo.size(), -7.0), got_vo(vo.size(), -7.0), got_vv(vv.size(), -7.0);
    nddo_one_electron_blocks_parallel(got_oo.data(), got_vo.data(), got_vv.data(), m.xyz.data(),
                                      m.Z.data(), data.get(), owner.data(), natom);
    // The skip follows the build because every rank has to take part in the reduction.
    if (!run_state.master) continue;
    for (const auto& [got, want] : {std::pair{&got_oo, &oo}, {&got_vo, &vo}, {&got_vv, &vv}})
      for (std::size_t k = 0; k < want->size(); ++k)
        EXPECT_NEAR((*got)[k], (*want)[k], 1e-14) << "element " << k;
  }
}

} // namespace
}  // namespace one_electron_mpi_test
} // namespace talvero
