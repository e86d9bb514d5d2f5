// The stored integral record of water in cc-pVDZ (its stream crosses a
// reading window) expanded into the packed array: every element equals
// the in-core array of all integrals computed apart; the integrals put back
// into the record with their block weights restore its values; unweighted
// values land in every slot of their quartet; the full arrays of the
// families that hold every integral of the basis (overlap, core Hamiltonian
// and all n^4 integrals) against the same in-core integrals.
#include "correlation/model_methods/stored_eri_arrays.hpp"

#include "../small_reference.hpp"
#include "correlation/model_methods/model_driver.hpp"
#include "correlation/record_names.hpp"
#include "integrals/eri/eri_incore.hpp"
#include "integrals/eri/eri_record.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace stored_eri_arrays_test {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// The stream words of the record (headers and values).
Vec stream_of(const char* name) {
  int2e_ao_eri_file_rec h{};
  rec_read(name, 0, &h, sizeof h);
  Vec w(static_cast<std::size_t>(h.nblocks + h.nvalues));
  rec_read(name, eri_header_bytes(h.nshell), w.data(), 8 * i64(w.size()));
  return w;
}

TEST(StoredEriArrays, RecordExpandsToTheInCoreIntegralsAndBack) {
  test::init_runtime(64, 64);
  test::store_stage_inputs(test::incore::kWater, "cc-pVDZ");
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  const i64 n = basis->nf, np = n * (n + 1) / 2, size = np * (np + 1) / 2;
  Vec incore(size);
  test::capture_stdout([&] {
    int2e_eri_full_incore(basis, incore.data(), 1e-14);
    int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, 1e-14, 1,
                        1);
  });
  mem(mol, 0, -1);
  rec_alloc(rec::ci_Vnnnn, 8 * size);
  mcm_load_packed_eri(rec::ci_Vnnnn, rec::VNNNN, 1);
  Vec got(size);
  rec_read_as(rec::ci_Vnnnn, got.data(), size);
  double largest = 0.0;
  for (i64 k = 0; k < size; ++k) {
    ASSERT_NEAR(got[k], incore[k], 1e-12) << k;
    largest = std::max(largest, std::fabs(got[k]));
  }
  EXPECT_GT(largest, 1.0);

  // The plain integrals, weighted again, are the values the record holds.
  const Vec before = stream_of(rec::VNNNN);
  ASSERT_GT(before.size(), std::size_t(32768)); // more than one reading window
  icc_eri_record_fill_density(rec::ci_Vnnnn, rec::VNNNN, 1);
  const Vec after = stream_of(rec::VNNNN);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t k = 0; k < after.size(); ++k)
    ASSERT_NEAR(after[k], before[k], 1e-13 * std::max(1.0, std::fabs(before[k]))) << k;

  // Unweighted: every value slot of a quartet holds the array's element,
  // so expanding with the weights multiplies each element by its weight.
  Vec ones(size, 1.0);
  rec_write_as(rec::ci_Vnnnn, ones.data(), size);
  icc_eri_record_fill_density(rec::ci_Vnnnn, rec::VNNNN, 0);
  mcm_load_packed_eri(rec::ci_Vnnnn, rec::VNNNN, 0);
  rec_read_as(rec::ci_Vnnnn, got.data(), size);
  for (i64 k = 0; k < size; ++k)
    if (std::fabs(incore[k]) > 1e-10) {
      ASSERT_EQ(got[k], 1.0) << k;
    }
  // (00|00): one shell quartet a = b = c = d, weight 8.
  mcm_load_packed_eri(rec::ci_Vnnnn, rec::VNNNN, 1);
  rec_read_as(rec::ci_Vnnnn, got.data(), 1);
  EXPECT_EQ(got[0], 8.0);
}

// The full arrays: the packed overlap and core Hamiltonian (random
// triangles) expanded symmetric, and every (pq|rs) of water in 6-31G at
// ((p n + q) n + r) n + s equal to the in-core integral; with its eight
// copies the array is the same read with p fastest (p + n(q + n(r + n s))).
TEST(StoredEriArrays, FullArraysHoldEveryIntegralInBothIndexOrders) {
  test::init_runtime(64, 64);
  test::store_stage_inputs(test::incore::kWater, "6-31G");
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  const i64 n = basis->nf, np = n * (n + 1) / 2, n2 = n * n;
  Vec incore(np * (np + 1) / 2);
  test::capture_stdout([&] {
    int2e_eri_full_incore(basis, incore.data(), 1e-14);
    int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, 1e-14, 1,
                        1);
  });
  mem(mol, 0, -1);
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec S(np), H(np);
  for (i64 k = 0; k < np; ++k) S[k] = u(gen), H[k] = u(gen);
  rec_alloc(rec::S, 8 * np);
  rec_alloc(rec::H, 8 * np);
  rec_write_as(rec::S, S.data(), np);
  rec_write_as(rec::H, H.data(), np);
  rec_alloc(rec::ci_Snn, 8 * n2);
  rec_alloc(rec::ci_Hnn, 8 * n2);
  rec_alloc(rec::ci_Vnnnn, 8 * n2 * n2);
  mcm_load_model_integrals(rec::S, rec::H, rec::VNNNN, int(n));

  Vec Sf(n2), Hf(n2), V(n2 * n2);
  rec_read_as(rec::ci_Snn, Sf.data(), n2);
  rec_read_as(rec::ci_Hnn, Hf.data(), n2);
  rec_read_as(rec::ci_Vnnnn, V.data(), n2 * n2);
  for (i64 p = 0; p < n; ++p)
    for (i64 q = 0; q < n; ++q) {
      ASSERT_EQ(Sf[p * n + q], S[mcm_pair(p, q)]) << p << " " << q;
      ASSERT_EQ(Hf[p * n + q], H[mcm_pair(p, q)]) << p << " " << q;
    }
  double largest = 0.0;
  for (i64 p = 0; p < n; ++p)
    for (i64 q = 0; q < n; ++q)
      for (i64 r = 0; r < n; ++r)
        for (i64 s = 0; s < n; ++s) {
          const double v = V[((p * n + q) * n + r) * n + s];
          ASSERT_NEAR(v, incore[mcm_pair(mcm_pair(p, q), mcm_pair(r, s))], 1e-12)
              << p << q << r << s;
          ASSERT_EQ(V[p + n * (q + n * (r + n * s))], v) << p << q << r << s;
          largest = std::max(largest, std::fabs(v));
        }
  EXPECT_GT(largest, 1.0);
}

} // namespace stored_eri_arrays_test
} // namespace talvero
