// The Molecule record: byte layout, building from input records, store and
// load.
#include "molecule/molecule_record.hpp"

#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace talvero {
namespace molecule_record_test {
namespace {

// Sets the runtime up before each test, because the records are built on the memory stack.
class MoleculeRecordTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

// c input records on the memory stack: atom i has Z = i + 1, coordinates
// (i, 2i, 3i), fragment i / per_fragment, names "b<i>" and "t<i>".
atom_input_rec* make_records(int c, int per_fragment) {
  // The block is handed to mol_build_from_atoms by the tests, which do not release or read it
  // afterwards.
  auto* r = static_cast<atom_input_rec*>(mem(nullptr, c * sizeof(atom_input_rec), 1));
  for (int i = 0; i < c; ++i) {
    atom_input_rec& a = r[i];
    // Clears the whole record, so fields not assigned below have a known value.
    std::memset(static_cast<void*>(&a), 0, sizeof a);
    a.coords[0] = i;
    a.coords[1] = 2.0 * i;
    a.coords[2] = 3.0 * i;
    a.mass = 10.0 + i;
    a.nuc_exponent = 0.5 * i;
    a.z = i + 1;
    // Blocks go by pairs whatever per_fragment is, so a mix-up of set_block and fragment shows
    // when the two groupings differ.
    a.set_block = i / 2;
    a.fragment = i / per_fragment;
    a.frag_charge = a.fragment;
    a.frag_mult = a.fragment + 1;
    for (int k = 0; k < MOL_LIST_WIDTH; ++k) a.bond_list[k] = -1;
    // Partners form a ring: the last atom points back to 0, and a single atom points to itself.
    a.bond_list[0] = (i + 1) % c;
    a.bond_mult[0] = 1 + i;
    // Each value names its record and slot, for example 204 for record 2, slot 3, so a misplaced
    // entry can be recognised after packing.
    for (int k = 0; k < 15; ++k) a.zmatrix[k] = 100 * i + k + 1;
    std::snprintf(a.basis_name, sizeof a.basis_name, "b%d", i);
    std::snprintf(a.type_name, sizeof a.type_name, "t%d", i);
  }
  return r;
}

TEST_F(MoleculeRecordTest, HeaderFieldsLieAtTheirOffsets) {
  struct Field {
    std::size_t offset, expected;
  } fields[] = {
      {offsetof(molecule_rec, orientation), 0},    {offsetof(molecule_rec, cell), 72},
      {offsetof(molecule_rec, cell_vectors), 120}, {offsetof(molecule_rec, sym_tolerance), 216},
      {offsetof(molecule_rec, sym_level), 224},    {offsetof(molecule_rec, pg_letter), 228},
      {offsetof(molecule_rec, pg_order), 232},     {offsetof(molecule_rec, pg_suffix), 236},
      {offsetof(molecule_rec, cell_repeat), 240},  {offsetof(molecule_rec, ncell), 252},
      {offsetof(molecule_rec, natom_cell), 256},   {offsetof(molecule_rec, natom), 260},
      {offsetof(molecule_rec, nfrag), 264},        {offsetof(molecule_rec, nuc_model), 268},
      {offsetof(molecule_rec, natom_frag0), 272},  {offsetof(molecule_rec, na), 280},
      {offsetof(molecule_rec, nb), 284},           {offsetof(molecule_rec, name_width), 288},
      {offsetof(molecule_rec, list_width), 292},   {offsetof(molecule_rec, report_bohr), 296},
      {offsetof(molecule_rec, connect), 300},      {offsetof(molecule_rec, size), 308},
      {offsetof(molecule_rec, z), 312},            {offsetof(molecule_rec, coords), 320},
      {offsetof(molecule_rec, charge), 328},       {offsetof(molecule_rec, nuc_exponent), 336},
      {offsetof(molecule_rec, nuc_coef), 344},     {offsetof(molecule_rec, mass), 352},
      {offsetof(molecule_rec, frag_charge), 360},  {offsetof(molecule_rec, frag_mult), 368},
      {offsetof(molecule_rec, frag_na), 376},      {offsetof(molecule_rec, frag_nb), 384},
      {offsetof(molecule_rec, frag_of), 392},      {offsetof(molecule_rec, frag_natom), 400},
      {offsetof(molecule_rec, set_block), 424},    {offsetof(molecule_rec, zmatrix), 432},
      {offsetof(molecule_rec, bond_list), 440},    {offsetof(molecule_rec, bond_mult), 448},
      {offsetof(molecule_rec, basis_name), 456},   {offsetof(molecule_rec, type_name), 464},
  };
  // The offsets fix the stored byte image. The pointers begin at 312 and the header ends at 472,
  // the two bounds StoreAndLoadRecomputeThePointers uses to leave the pointers out of its
  // comparison.
  for (const Field& f : fields) EXPECT_EQ(f.offset, f.expected);
  EXPECT_EQ(sizeof(molecule_rec), 472u);
  EXPECT_EQ(sizeof(atom_input_rec), 440u);
}

// Array offsets of the layout, counted independently from the counts.
TEST_F(MoleculeRecordTest, ArraysFollowTheHeaderInTheirOrderAndFillTheSize) {
  // The shape {4, 4, 12} has more atoms than records, so the per-atom arrays grow threefold while
  // the fragment count stays at 1.
  struct Shape {
    int c, per_fragment, natom;
  } shapes[] = {{1, 1, 1}, {3, 1, 3}, {5, 2, 5}, {4, 4, 12}, {7, 3, 7}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.natom);
    atom_input_rec* r = make_records(s.c, s.per_fragment);
    molecule_rec* mol = mol_build_from_atoms(r, s.c, s.natom);
    const long long n = s.natom;
    // The last record, c - 1, has the highest fragment number. Five records at two per fragment
    // give 1 + 4 / 2 = 3.
    const long long m = 1 + (s.c - 1) / s.per_fragment;
    // Per atom the arrays take 24 + 4 * 8 + 3 * 4 + 60 + 2 * 128 + 2 * 32 = 448 bytes. Per
    // fragment there are five ints, 20 bytes, and the extra slot in frag_charge and frag_mult adds
    // 8, which turns the 472-byte header into 480.
    EXPECT_EQ(mol->size, 480 + 448 * n + 20 * m);
    EXPECT_EQ(mol_record_size(n, m), 480 + 448 * n + 20 * m);
    EXPECT_EQ(mol->nfrag, m);
    EXPECT_EQ(mol->name_width, 32);
    EXPECT_EQ(mol->list_width, 32);
    const char* base = reinterpret_cast<const char*>(mol);
    auto at = [&](const void* p) { return static_cast<long long>(static_cast<const char*>(p) - base); };
    // Running offset: each array must start where the one before ended, so a gap, an overlap or a
    // changed order fails at the first array affected.
    long long off = 472;
    const struct {
      const void* p;
      long long bytes;
    } arrays[] = {
        {mol->coords, 24 * n},       {mol->charge, 8 * n},         {mol->nuc_exponent, 8 * n},
        {mol->nuc_coef, 8 * n},      {mol->mass, 8 * n},           {mol->z, 4 * n},
        {mol->set_block, 4 * n},     {mol->frag_of, 4 * n},        {mol->frag_charge, 4 * (m + 1)},
        {mol->frag_mult, 4 * (m + 1)}, {mol->frag_natom, 4 * m},   {mol->frag_na, 4 * m},
        {mol->frag_nb, 4 * m},       {mol->zmatrix, 60 * n},       {mol->bond_list, 128 * n},
        {mol->bond_mult, 128 * n},   {mol->basis_name, 32 * n},    {mol->type_name, 32 * n},
    };
    for (const auto& a : arrays) {
      EXPECT_EQ(at(a.p), off);
      off += a.bytes;
    }
    // Ending exactly at size shows that no padding follows the last array.
    EXPECT_EQ(off, mol->size);
    mem(mol, 0, -1);
  }
}

TEST_F(MoleculeRecordTest, BuildCopiesEveryFieldAndRepeatsTheCellAtoms) {
  // Four records for twelve atoms: the build must go through the records three times.
  const int c = 4, cells = 3, n = c * cells;
  atom_input_rec* r = make_records(c, 2);
  molecule_rec* mol = mol_build_from_atoms(r, c, n);
  EXPECT_EQ(mol->natom, n);
  EXPECT_EQ(mol->natom_cell, c);
  EXPECT_EQ(mol->nfrag, 2);
  for (int i = 0; i < n; ++i) {
    const int h = i % c;
    EXPECT_EQ(mol->z[i], h + 1);
    // Repeated atoms carry the coordinates of their record unchanged; the build does not move them
    // into their cells.
    EXPECT_EQ(mol->coords[3 * i + 2], 3.0 * h);
    EXPECT_EQ(mol->mass[i], 10.0 + h);
    EXPECT_EQ(mol->nuc_exponent[i], 0.5 * h);
    EXPECT_EQ(mol->set_block[i], h / 2);
    EXPECT_EQ(mol->frag_of[i], h / 2);
    // Partner numbers stay within the cell. Atom 7 comes from record 3, whose partner is 0, and so
    // holds 0 rather than 4 or 8.
    EXPECT_EQ(mol->bond_list[32 * i], (h + 1) % c);
    // Unused list entries must stay -1, because 0 is a valid atom number.
    EXPECT_EQ(mol->bond_list[32 * i + 1], -1);
    EXPECT_EQ(mol->bond_mult[32 * i], 1 + h);
    EXPECT_STREQ(mol->basis_name + 32 * i, ("b" + std::to_string(h)).c_str());
    EXPECT_STREQ(mol->type_name + 32 * i, ("t" + std::to_string(h)).c_str());
    // The input records supply no value for these two arrays, and the build leaves them at zero.
    EXPECT_EQ(mol->charge[i], 0.0);
    EXPECT_EQ(mol->nuc_coef[i], 0.0);
  }
  // Fragments counted over all atoms; per-fragment charges from the records.
  EXPECT_EQ(mol->frag_natom[0], 6);
  // Two records per fragment in three cells make 6 atoms.
  EXPECT_EQ(mol->frag_natom[1], 6);
  EXPECT_EQ(mol->natom_frag0, 6);
  // Slot f + 1 belongs to fragment f, so slots 1 and 2 hold the charges 0 and 1.
  EXPECT_EQ(mol->frag_charge[1], 0);
  EXPECT_EQ(mol->frag_charge[2], 1);
  EXPECT_EQ(mol->frag_mult[2], 2);
  // Packed z-matrix: record 1's first 5 at 0, record 2's first 10 at 5,
  // record 3's 15 at 15; the rest zero.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(mol->zmatrix[k], 100 + k + 1);
  // Record h contributes 5 * h entries up to record 3, so the entries of record 2 follow directly
  // on the 5 of record 1.
  for (int k = 0; k < 10; ++k) EXPECT_EQ(mol->zmatrix[5 + k], 200 + k + 1);
  for (int k = 0; k < 15; ++k) EXPECT_EQ(mol->zmatrix[15 + k], 300 + k + 1);
  // 5 + 10 + 15 = 30 entries are used; the repeated cells add none, although the array has room
  // for 15 per atom.
  for (int k = 30; k < 15 * n; ++k) EXPECT_EQ(mol->zmatrix[k], 0);
  // The record is the newest block, shrunk to its size (in 64-byte units).
  const std::int64_t size = mol->size;
  std::int64_t left_before = 0, left_after = 0;
  // Asks for the space left before and after the release, so the difference is what the block
  // occupied. Here size is 480 + 5376 + 40 = 5896, which rounds up to 93 * 64 = 5952.
  mem(&left_before, 0, 'm');
  mem(mol, 0, -1);
  mem(&left_after, 0, 'm');
  EXPECT_EQ(left_after - left_before, (size + 63) / 64 * 64);
}

TEST_F(MoleculeRecordTest, CartesianRecordsGiveNoZmatrixFlagAndOneAtomFifteenZeros) {
  // With three records the first two hold zeros and the third holds sevens. The sevens must not
  // reach the molecule, because atom 1 without an entry marks the whole input as Cartesian.
  for (int c : {1, 3}) {
    auto* r = make_records(c, 1);
    for (int i = 0; i < c; ++i)
      for (int k = 0; k < 15; ++k) r[i].zmatrix[k] = i < 2 ? 0 : 7;  // atom 1 has no entry
    molecule_rec* mol = mol_build_from_atoms(r, c, c);
    // A zero first entry is the sign that there is no z-matrix.
    EXPECT_EQ(mol->zmatrix[0], 0);
    for (int k = 0; k < 15 * c; ++k) EXPECT_EQ(mol->zmatrix[k], 0) << c << " " << k;
    mem(mol, 0, -1);
  }
}

TEST_F(MoleculeRecordTest, StoreAndLoadRecomputeThePointers) {
  atom_input_rec* r = make_records(5, 2);
  molecule_rec* mol = mol_build_from_atoms(r, 5, 5);
  // Set after the build, so these fields show that the store takes the record as it stands, not
  // just what came from the input.
  mol->na = 7;
  mol->pg_letter = 'D';
  mol_store(rec::Molecule, mol);
  // A byte copy on the heap, which outlives the release of mol further down.
  std::vector<char> original(reinterpret_cast<char*>(mol), reinterpret_cast<char*>(mol) + mol->size);
  molecule_rec* copy = mol_load(0, rec::Molecule);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, mol);
  // Every byte but the pointers, which point into the copy.
  EXPECT_EQ(std::memcmp(copy, original.data(), 312), 0);
  // The arrays from 472 on must match byte for byte; bytes 312 to 471 are skipped because they
  // hold addresses.
  EXPECT_EQ(std::memcmp(reinterpret_cast<char*>(copy) + 472, original.data() + 472,
                        original.size() - 472),
            0);
  // Addresses differ between the two blocks, so the pointers are compared as distances from their
  // own record.
  EXPECT_EQ(reinterpret_cast<char*>(copy->z) - reinterpret_cast<char*>(copy),
            reinterpret_cast<char*>(mol->z) - reinterpret_cast<char*>(mol));
  // A load at another address recomputes every pointer for itself.
  mem(copy, 0, -1);
  // Released in reverse order of allocation, newest block first.
  mem(mol, 0, -1);
  // Takes up room at the freed place, so that the next load lands elsewhere and cannot pass with
  // old addresses.
  void* spacer = mem(nullptr, 4096, 1);
  copy = mol_load(0, rec::Molecule);
  const std::ptrdiff_t shift = reinterpret_cast<char*>(copy) - original.data();
  // type_name is the last array, so it starts 5 * 32 = 160 bytes before the end.
  EXPECT_EQ(reinterpret_cast<char*>(copy->type_name) - reinterpret_cast<char*>(copy),
            copy->size - 32 * 5);
  EXPECT_NE(shift, 0);
  EXPECT_EQ(copy->na, 7);
  EXPECT_EQ(copy->pg_letter, 'D');
  EXPECT_EQ(copy->z[4], 5);
  // The y coordinate of atom 4, 2 * 4 = 8.
  EXPECT_EQ(copy->coords[3 * 4 + 1], 8.0);
  EXPECT_STREQ(copy->type_name + 32 * 3, "t3");
  mem(spacer, 0, -1);
}

} // namespace
}  // namespace molecule_record_test
} // namespace talvero
