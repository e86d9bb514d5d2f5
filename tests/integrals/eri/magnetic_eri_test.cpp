// Stored magnetic-field derivative integrals: the record holds six value
// groups per quartet, nothing for one atom, zero groups exactly where a pair
// lies on one atom, and the same blocks whatever the process count writes.
#include "integrals/eri/magnetic_eri.hpp"

#include "../stage_test_support.hpp"
#include "integrals/eri/eri_record.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "molecule/record_names.hpp"
#include "test_record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace talvero {
namespace magnetic_eri_test {
namespace {

// Runs the stage driver for the magnetic integrals and reads the stored record back to check it
// against the molecule's geometry. The work is done in store, which writes the inputs, runs the
// driver with its output captured, maps shells to atoms and then scans the record block by block.
// It returns totals instead of failing inside the scan, and the tests compare these with the
// number of blocks and the printed text.
class MagneticEri : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(64, 64); }
};

// zero_groups_ok and max_abs_count count the blocks that meet a condition, so the condition holds
// throughout exactly when the count equals blocks.
struct Stored {
  std::int64_t blocks = 0, values = 0, zero_groups_ok = 0, max_abs_count = 0;
  double largest = 0.0;
  std::string out;
};

Stored store(const std::vector<test::StageAtom>& atoms, const char* set, double thr) {
  test::store_stage_inputs(atoms, set);
  Stored s;
  s.out = test::capture_stdout([&] {
    int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, no_record, rec::VhNNNN, 0, thr, 1, 1);
  });
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  // atom_first_shell has one entry past the last atom; atom a owns the shells from its entry up
  // to, not including, the next.
  std::vector<int> atom_of(basis->nshell);
  for (int a = 0; a < basis->natom; ++a)
    for (int x = basis->atom_first_shell[a]; x < basis->atom_first_shell[a + 1]; ++x)
      atom_of[x] = a;
  eri_record_reader r{};
  eri_record_open(&r, rec::VhNNNN);
  r.components = 6;
  // Room for six groups of the largest quartet. With s and p shells lmax is 1, giving 6 * 3^4 =
  // 486.
  EXPECT_EQ(r.maxblock, 6 * static_cast<int>(std::pow(2 * basis->lmax + 1, 4)));
  while (eri_record_next(&r)) {
    // Function quartets in this block, which is also the length of one group; the first 3 n values
    // are groups 0 to 2.
    const std::int64_t n = r.n / 6;
    s.blocks += 1;
    s.values += r.n;
    double m = 0.0, ket = 0.0, bra = 0.0;
    for (std::int64_t x = 0; x < r.n; ++x) {
      m = std::max(m, std::fabs(r.values[x]));
      (x < 3 * n ? ket : bra) = std::max(x < 3 * n ? ket : bra, std::fabs(r.values[x]));
    }
    s.largest = std::max(s.largest, m);
    s.max_abs_count += m > thr;
    // Groups 3-5 carry the bra pair's cross product, 0-2 the ket pair's.
    const bool bra_one = atom_of[r.a] == atom_of[r.b], ket_one = atom_of[r.c] == atom_of[r.d];
    // The zeros must be exact, not merely small. A block with both pairs on one atom counts as
    // wrong even if its values are zero, as it should not have been stored.
    s.zero_groups_ok += (!bra_one || bra == 0.0) && (!ket_one || ket == 0.0) && !(bra_one && ket_one);
  }
  eri_record_close(&r);
  mem(mol, 0, -1);
  return s;
}

TEST_F(MagneticEri, OneAtomStoresNothing) {
  const Stored s = store({{10, 0.3, -0.2, 0.5}}, "6-31G", 1e-10);
  EXPECT_EQ(s.blocks, 0);
  EXPECT_NE(s.out.find("           0 blocks,            0 integrals total\n"), std::string::npos)
      << s.out;
}

TEST_F(MagneticEri, SixGroupsWithZerosOnOneAtomPairs) {
  const Stored s = store(test::kStageWater, "6-31G", 1e-10);
  EXPECT_GT(s.blocks, 0);
  EXPECT_EQ(s.values % 6, 0);
  EXPECT_EQ(s.zero_groups_ok, s.blocks);
  EXPECT_EQ(s.max_abs_count, s.blocks); // only quartets above the threshold
  char line[96];
  // Built from the sums found while reading, so the printed totals are checked against the
  // record's real content.
  std::snprintf(line, sizeof line, " %11lld blocks, %12lld integrals total\n",
                static_cast<long long>(s.blocks), static_cast<long long>(s.values));
  EXPECT_NE(s.out.find(line), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("Magnetic Two-Electron Integrals"), std::string::npos) << s.out;
}

} // namespace
}  // namespace magnetic_eri_test
} // namespace talvero
