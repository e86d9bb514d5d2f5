// Molecule record: building from the per-atom input records, pointer set-up,
// store and load with broadcast.
#include "molecule/molecule_record.hpp"

#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cstdint>
#include <cstring>

namespace talvero {

namespace {

constexpr std::int64_t kAtomBytes = sizeof(atom_input_rec);

// Hands out count elements at the cursor and moves the cursor past them. No padding is inserted,
// so callers must ask for the types in falling order of alignment.
template <class T>
T* take_molecule_record(char*& at, std::int64_t count) {
  T* p = reinterpret_cast<T*>(at);
  at += count * static_cast<std::int64_t>(sizeof(T));
  return p;
}

} // namespace

// Must agree with the arrays laid out by mol_set_pointers at widths of 32: 56 bytes of doubles, 12
// + 60 + 256 of ints and 64 of names make 448 per atom. The two fragment arrays with an extra
// element 0 add 8 bytes to the 472 of the header. Three atoms in one fragment need 480 + 1344 + 20
// = 1844 bytes.
long long mol_record_size(long long natom, long long nfrag) {
  return 480 + 448 * natom + 20 * nfrag;
}

// The counts and widths in the header must be set before this call. The order of the arrays is
// part of the stored format: doubles come first because the header ends on a multiple of 8, then
// ints, then characters.
void mol_set_pointers(molecule_rec* mol) {
  const std::int64_t n = mol->natom;
  const std::int64_t m = mol->nfrag;
  const std::int64_t w = mol->name_width;
  const std::int64_t k = mol->list_width;
  char* at = reinterpret_cast<char*>(mol) + MOL_HEADER_BYTES;
  mol->coords = take_molecule_record<double>(at, 3 * n);
  mol->charge = take_molecule_record<double>(at, n);
  mol->nuc_exponent = take_molecule_record<double>(at, n);
  mol->nuc_coef = take_molecule_record<double>(at, n);
  mol->mass = take_molecule_record<double>(at, n);
  mol->z = take_molecule_record<int>(at, n);
  mol->set_block = take_molecule_record<int>(at, n);
  mol->frag_of = take_molecule_record<int>(at, n);
  mol->frag_charge = take_molecule_record<int>(at, m + 1);
  mol->frag_mult = take_molecule_record<int>(at, m + 1);
  mol->frag_natom = take_molecule_record<int>(at, m);
  mol->frag_na = take_molecule_record<int>(at, m);
  mol->frag_nb = take_molecule_record<int>(at, m);
  mol->zmatrix = take_molecule_record<int>(at, 15 * n);
  mol->bond_list = take_molecule_record<int>(at, n * k);
  mol->bond_mult = take_molecule_record<int>(at, n * k);
  mol->basis_name = take_molecule_record<char>(at, n * w);
  mol->type_name = take_molecule_record<char>(at, n * w);
}

molecule_rec* mol_build_from_atoms(atom_input_rec* records, int c, int natom) {
  // The last input record must carry the highest fragment index, since the fragment arrays are
  // sized from it alone.
  const int nfrag = c > 0 ? 1 + records[c - 1].fragment : 1;
  const std::int64_t size = mol_record_size(natom, nfrag);
  // Move the input records behind the space of the record; u >= c, so the
  // copies never overlap their sources.
  const std::int64_t need = size > kAtomBytes * c ? size : kAtomBytes * c;
  // Rounded up to whole input records. With c = natom = 3 and one fragment, 1844 bytes give u = 5,
  // so the inputs move to byte 2200 of a block of 3520.
  const std::int64_t u = (need + kAtomBytes - 1) / kAtomBytes;
  char* block = static_cast<char*>(mem(records, (u + c) * kAtomBytes, 1));
  auto* in = reinterpret_cast<atom_input_rec*>(block + u * kAtomBytes);
  std::memcpy(static_cast<void*>(in), block, static_cast<std::size_t>(kAtomBytes * c));
  // Fields not filled below, such as the nuclear charges, the electron counts and the totals in
  // element 0 of the fragment arrays, stay zero for the caller to set.
  std::memset(block, 0, static_cast<std::size_t>(size));

  auto* mol = reinterpret_cast<molecule_rec*>(block);
  mol->size = static_cast<int>(size);
  mol->natom = natom;
  mol->natom_cell = c;
  mol->nfrag = nfrag;
  mol->name_width = MOL_NAME_WIDTH;
  mol->list_width = MOL_LIST_WIDTH;
  mol_set_pointers(mol);

  constexpr int K = MOL_LIST_WIDTH;
  constexpr int W = MOL_NAME_WIDTH;
  for (int i = 0; i < natom; ++i) {
    // Atom i of a replicated cell repeats input atom i % c, including its coordinates and its bond
    // indices, which still refer to the first cell.
    const atom_input_rec& a = in[c > 0 ? i % c : 0];
    std::memcpy(&mol->coords[3 * i], a.coords, sizeof a.coords);
    mol->z[i] = a.z;
    mol->mass[i] = a.mass;
    mol->nuc_exponent[i] = a.nuc_exponent;
    mol->set_block[i] = a.set_block;
    const int f = a.fragment;
    mol->frag_of[i] = f;
    // Shifted by one because element 0 is the total. Atoms of one fragment write the same slot, so
    // the last of them decides.
    mol->frag_charge[f + 1] = a.frag_charge;
    mol->frag_mult[f + 1] = a.frag_mult;
    std::memcpy(&mol->basis_name[static_cast<std::int64_t>(i) * W], a.basis_name, W);
    std::memcpy(&mol->type_name[static_cast<std::int64_t>(i) * W], a.type_name, W);
    std::memcpy(&mol->bond_list[static_cast<std::int64_t>(i) * K], a.bond_list, sizeof a.bond_list);
    std::memcpy(&mol->bond_mult[static_cast<std::int64_t>(i) * K], a.bond_mult, sizeof a.bond_mult);
  }

  // Packed z-matrix: atom 1 one entry at 0, atom 2 two at 5, atom i >= 3
  // three at 15(i - 2). Atom 1 and 2 only when the molecule is a z-matrix.
  if (c > 1 && in[1].zmatrix[0] != 0) {
    std::memcpy(&mol->zmatrix[0], in[1].zmatrix, 5 * sizeof(int));
    if (c > 2) std::memcpy(&mol->zmatrix[5], in[2].zmatrix, 10 * sizeof(int));
  }
  // Runs over the input atoms, not the replicated ones.
  for (int i = 3; i < c; ++i)
    std::memcpy(&mol->zmatrix[15 * (i - 2)], in[i].zmatrix, 15 * sizeof(int));

  // Drops the tail with the input records. The code goes on through mol, so the block has to keep
  // its address here.
  block = static_cast<char*>(mem(block, size, 1));
  for (int i = 0; i < natom; ++i) ++mol->frag_natom[mol->frag_of[i]];
  mol->natom_frag0 = mol->frag_natom[0];
  return mol;
}

void mol_store(const char* name, const molecule_rec* mol) {
  rec_write(name, 0, mol, mol->size);
}

molecule_rec* mol_load(int broadcast, const char* name) {
  char* block = nullptr;
  int size = 0;
  const auto read = [&] {
    // The full size is known only from the header, so the header is read first and the whole block
    // is then read again from its start.
    block = static_cast<char*>(mem(nullptr, MOL_HEADER_BYTES, 1));
    rec_read(name, 0, block, MOL_HEADER_BYTES);
    std::memcpy(&size, block + offsetof(molecule_rec, size), sizeof size);
    block = static_cast<char*>(mem(block, size, 1));
    rec_read(name, 0, block, size);
  };
  // A collective load reads while the others wait: a record that is not
  // there stops every process.
  if (broadcast) run_master_only(read);
  else if (run_state.master) read();
  if (broadcast) {
    // The size goes out first because the other processes need it to allocate their block before
    // the contents arrive.
    message(&size, 1, MSG_INT, 0, 'b');
    if (!run_state.master) block = static_cast<char*>(mem(nullptr, size, 1));
    message(block, size, MSG_CHAR, 0, 'b');
  }
  if (!block) return nullptr;
  auto* mol = reinterpret_cast<molecule_rec*>(block);
  // The stored pointers are addresses of the process that wrote the record and mean nothing here.
  mol_set_pointers(mol);
  return mol;
}

} // namespace talvero
