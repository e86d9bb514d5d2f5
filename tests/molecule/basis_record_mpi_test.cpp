// Basis record store on the master and collective load on every process.
#include "integrals/shells/basis_shells.hpp"
#include "molecule/basis_record.hpp"

#include "dft/basis_values/shell_cutoffs.hpp"
#include "molecule/molecule_record.hpp"
#include "molecules.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace talvero {
namespace basis_record_mpi_test {
namespace {

// Coefficient sets c and -c.
shell_input_rec make_shell(int L, std::vector<double> a, std::vector<double> c) {
  return test::shell_input(L, a, c, {1.0, -1.0});
}

// The same basis on every process: three atoms over two element sets.
basis_rec* build_reference(shell_set_rec* sets[2], double* coords) {
  auto a = std::vector<shell_input_rec>{make_shell(1, {3.0, 0.7}, {0.4, 0.6}),
                                        make_shell(0, {10.0, 3.0}, {0.3, 0.8}),
                                        make_shell(2, {0.9}, {1.0})};
  auto b = std::vector<shell_input_rec>{make_shell(0, {5.0, 1.0}, {0.5, 0.5})};
  sets[0] = bas_shell_set_build(a.data(), 3, 1);
  sets[1] = bas_shell_set_build(b.data(), 1, 1);
  // Both sets are normalized before bas_build because the record holds its own copies of them: a
  // change to sets[] after the build would not reach the basis.
  bas_shell_normalize(sets[0], 0);
  bas_shell_normalize(sets[1], 1);
  // Atom 0 takes the p, s, d set and atoms 1 and 2 both take the single s set, so nshell is 3 + 1
  // + 1 = 5 and nf is 9 + 1 + 1 = 11.
  const int map[] = {0, 1, 1};
  basis_rec* basis = bas_build(3, map, sets, coords);
  basis->type = 1;
  basis->c137 = 137.0;
  // The radii go into the finished record, so this must follow bas_build and come before
  // bas_store; expect_equal compares atom_radius2.
  bfg_shell_cutoff_radii(basis, 1e-14);
  return basis;
}

void expect_equal(const basis_rec* x, const basis_rec* y) {
  // ASSERT leaves only this helper; the calling test carries on after a size mismatch.
  ASSERT_EQ(x->size, y->size);
  EXPECT_EQ(x->natom, y->natom);
  EXPECT_EQ(x->nshell, y->nshell);
  EXPECT_EQ(x->nf, y->nf);
  EXPECT_EQ(x->type, y->type);
  EXPECT_EQ(x->c137, y->c137);
  const char* lo = reinterpret_cast<const char*>(x);
  for (int a = 0; a < x->natom; ++a) {
    const shell_set_rec* s = x->sets[a];
    const shell_set_rec* t = y->sets[a];
    // Every pointer of the copy lies inside its own block.
    EXPECT_GE(reinterpret_cast<const char*>(s->exponent), lo);
    EXPECT_LT(reinterpret_cast<const char*>(s->l_electrons), lo + x->size);
    ASSERT_EQ(s->size, t->size);
    // The headers hold pointers, which differ between two blocks, so the comparison starts behind
    // them and covers just the array data.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(s) + sizeof(shell_set_rec),
                          reinterpret_cast<const char*>(t) + sizeof(shell_set_rec),
                          static_cast<std::size_t>(s->size) - sizeof(shell_set_rec)),
              0);
    EXPECT_EQ(x->atom_radius2[a], y->atom_radius2[a]);
  }
  // Both offset tables have one entry more than they have items, the last being the total, hence
  // the <= bounds.
  for (int k = 0; k <= x->nshell; ++k) EXPECT_EQ(x->shell_first[k], y->shell_first[k]);
  for (int a = 0; a <= x->natom; ++a) EXPECT_EQ(x->atom_first[a], y->atom_first[a]);
}

TEST(BasisRecordMpi, StoreThenBroadcastLoadGivesEveryProcessACopy) {
  double coords[9] = {};
  shell_set_rec* sets[2];
  basis_rec* ref = build_reference(sets, coords);
  // Only the master writes the record. The other processes can get its contents only through the
  // broadcast load below, which every process must therefore call.
  if (run_state.master) bas_store(rec::test::BasisMpi, ref);

  alignas(8) char mol_bytes[sizeof(molecule_rec)] = {};
  auto* mol = reinterpret_cast<molecule_rec*>(mol_bytes);
  double mol_coords[9] = {};
  // The coordinates are not taken from the record: the loaded basis points at the array of the
  // molecule passed in, so mol_coords must outlive it.
  mol->coords = mol_coords;
  basis_rec* loaded = bas_load(1, rec::test::BasisMpi, mol);
  EXPECT_EQ(loaded->coords, mol_coords);
  expect_equal(loaded, ref);
  mem(loaded, 0, -1);

  // Without broadcast only the master loads.
  if (run_state.master) {
    basis_rec* own = bas_load(0, rec::test::BasisMpi, mol);
    expect_equal(own, ref);
    mem(own, 0, -1);
  }
  mem(sets[0], 0, -1);
}

} // namespace
}  // namespace basis_record_mpi_test
} // namespace talvero
