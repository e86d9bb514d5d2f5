// Loading the Molecule record with and without broadcast on every process.
#include "molecule/molecule_record.hpp"

#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace talvero {
namespace molecule_record_mpi_test {
namespace {

// Six atoms at two per fragment (i / 2) give the three fragments that expect_test_molecule counts
// on.
constexpr int kAtoms = 6;

// Master: builds and stores a molecule of 6 atoms in 3 fragments.
void store_test_molecule(const char* name) {
  // The other processes store nothing, so whatever they see later must have come through mol_load.
  if (!run_state.master) return;
  auto* r = static_cast<atom_input_rec*>(mem(nullptr, kAtoms * sizeof(atom_input_rec), 1));
  // Fields not set below, such as the y coordinates, are therefore zero in the stored record.
  std::memset(static_cast<void*>(r), 0, kAtoms * sizeof(atom_input_rec));
  for (int i = 0; i < kAtoms; ++i) {
    r[i].z = 2 * i + 1;
    r[i].coords[0] = 0.25 * i;
    r[i].coords[2] = -1.5 * i;
    r[i].mass = 1.0 + i;
    r[i].fragment = i / 2;
    r[i].frag_charge = i / 2;
    r[i].frag_mult = 1;
    for (int k = 0; k < MOL_LIST_WIDTH; ++k) r[i].bond_list[k] = -1;
    // Bond partners run backwards, 0 with 5 and 1 with 4, so each atom has a different first
    // entry.
    r[i].bond_list[0] = kAtoms - 1 - i;
    r[i].bond_mult[0] = 1;
    std::snprintf(r[i].type_name, sizeof r[i].type_name, "atom%d", i);
  }
  // The input records are not touched again after this call; the block released below is the
  // molecule.
  molecule_rec* mol = mol_build_from_atoms(r, kAtoms, kAtoms);
  mol->na = 11;
  mol->nb = 10;
  mol->sym_tolerance = 0.01;
  mol_store(name, mol);
  mem(mol, 0, -1);
}

void expect_test_molecule(const molecule_rec* mol) {
  // For 6 atoms and 3 fragments this is 480 + 2688 + 60 = 3228 bytes.
  EXPECT_EQ(mol->size, 480 + 448 * kAtoms + 20 * 3);
  EXPECT_EQ(mol->natom, kAtoms);
  EXPECT_EQ(mol->nfrag, 3);
  EXPECT_EQ(mol->na, 11);
  EXPECT_EQ(mol->nb, 10);
  EXPECT_EQ(mol->sym_tolerance, 0.01);
  const char* base = reinterpret_cast<const char*>(mol);
  // The first array starts right behind the 472-byte header; a pointer still aimed at another
  // process's memory would fail here.
  EXPECT_EQ(reinterpret_cast<const char*>(mol->coords) - base, 472);
  for (int i = 0; i < kAtoms; ++i) {
    EXPECT_EQ(mol->z[i], 2 * i + 1);
    // Exact comparison is sound because multiples of 0.25 and 1.5 this small have exact binary
    // values.
    EXPECT_EQ(mol->coords[3 * i], 0.25 * i);
    EXPECT_EQ(mol->coords[3 * i + 2], -1.5 * i);
    EXPECT_EQ(mol->mass[i], 1.0 + i);
    EXPECT_EQ(mol->frag_of[i], i / 2);
    EXPECT_EQ(mol->bond_list[MOL_LIST_WIDTH * i], kAtoms - 1 - i);
    EXPECT_STREQ(mol->type_name + MOL_NAME_WIDTH * i, ("atom" + std::to_string(i)).c_str());
  }
  for (int f = 0; f < 3; ++f) {
    EXPECT_EQ(mol->frag_natom[f], 2);
    // Per-fragment charges start at index 1, so fragment f is read from slot f + 1.
    EXPECT_EQ(mol->frag_charge[f + 1], f);
  }
}

TEST(MoleculeRecordMpi, BroadcastLoadGivesEveryProcessItsOwnCopy) {
  store_test_molecule(rec::test::MolBcast);
  // Every process must make this call, since the load with 1 is a broadcast.
  molecule_rec* mol = mol_load(1, rec::test::MolBcast);
  ASSERT_NE(mol, nullptr);
  expect_test_molecule(mol);
  // Each process may change its copy freely.
  mol->coords[0] = 100.0 + run_state.rank;
  // The value differs by rank, so a copy shared between processes could show another rank's
  // number.
  EXPECT_EQ(mol->coords[0], 100.0 + run_state.rank);
  mem(mol, 0, -1);
}

TEST(MoleculeRecordMpi, LoadWithoutBroadcastReachesTheMasterOnly) {
  store_test_molecule(rec::test::MolMaster);
  // Called on all processes too, but the others get null and have nothing to release.
  molecule_rec* mol = mol_load(0, rec::test::MolMaster);
  if (run_state.master) {
    ASSERT_NE(mol, nullptr);
    expect_test_molecule(mol);
    mem(mol, 0, -1);
  } else {
    EXPECT_EQ(mol, nullptr);
  }
}

TEST(MoleculeRecordMpi, StoredChangesReachTheOthersOnTheNextBroadcast) {
  store_test_molecule(rec::test::MolTwice);
  if (run_state.master) {
    molecule_rec* mol = mol_load(0, rec::test::MolTwice);
    // This is the y coordinate of atom 1, which was stored as 0, so 42 can only come from the
    // second store.
    mol->coords[4] = 42.0;
    mol->pg_letter = 'T';
    mol_store(rec::test::MolTwice, mol);
    mem(mol, 0, -1);
  }
  molecule_rec* mol = mol_load(1, rec::test::MolTwice);
  EXPECT_EQ(mol->coords[4], 42.0);
  EXPECT_EQ(mol->pg_letter, 'T');
  // An untouched field, 2 * 5 + 1 = 11, shows that the second store kept the rest of the record.
  EXPECT_EQ(mol->z[5], 11);
  mem(mol, 0, -1);
}

} // namespace
}  // namespace molecule_record_mpi_test
} // namespace talvero
