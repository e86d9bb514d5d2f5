// Storage of the grid record "Grid" as a packed stream and of the "Radial"
// list; loaders rebuild every pointer from the counts.
#include "molecule/grid_record.hpp"

#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

// Writes or reads consecutive pieces of one record at a running offset.
struct RecordStream {
  const char* name;
  std::int64_t offset = 0;
  void put(const void* data, std::int64_t bytes) {
    // An empty piece makes no store call, so an atom without radial shells or a list without
    // points passes through with the offset unchanged.
    if (bytes > 0) rec_write(name, offset, data, bytes);
    offset += bytes;
  }
  void get(void* data, std::int64_t bytes) {
    if (bytes > 0) rec_read(name, offset, data, bytes);
    offset += bytes;
  }
};

// Master reads a piece (when reading), then every process receives it
// (when broadcasting).
struct LoadStream {
  RecordStream record;
  bool read;
  bool broadcast;
  void ints(int* data, int n) { piece(data, n, MSG_INT, 4); }
  void doubles(double* data, int n) { piece(data, n, MSG_DOUBLE, 8); }
  void piece(void* data, int n, int type, int size) {
    // Only a reading process advances its offset; the others get their data from the broadcast.
    // All processes of a collective load must therefore ask for the same pieces in the same order
    // and with the same n, so a count has to be broadcast before the array it sizes.
    if (read) record.get(data, static_cast<std::int64_t>(n) * size);
    if (broadcast && n > 0) message(data, n, type, 0, 'b');
  }
};

[[noreturn]] void corrupt(const char* name) {
  std::printf("\n record '%s': inconsistent grid counts\n", name);
  run_abort();
}

} // namespace

std::int64_t mol_grid_block_size(int natom, int nradial_total) {
  // The 100 bytes per atom are 72 for the 3 x 3 block, 8 for the scale, 8 for the pair pointer, 4
  // for the radial count and 8 for the two largest counts. Two atoms with 5 shells in all take 288
  // + 200 + 40 = 528 bytes.
  return GRID_HEADER_BYTES + 100 * static_cast<std::int64_t>(natom) +
         8 * static_cast<std::int64_t>(nradial_total);
}

std::int64_t mol_grid_stored_size(const grid_rec* grid) {
  // The 68 fixed bytes are the two counts (8), accuracy and cutoff (32), type and use43 (8),
  // npoints and construct (16) and nlebedev (4). An atom takes 92 bytes instead of 100 because its
  // pair pointer is not stored.
  return 68 + 8 * static_cast<std::int64_t>(grid->nlebedev) +
         92 * static_cast<std::int64_t>(grid->natom) +
         8 * static_cast<std::int64_t>(grid->nradial_total);
}

grid_rec* mol_grid_alloc(int natom, int nradial_total) {
  const std::int64_t size = mol_grid_block_size(natom, nradial_total);
  char* block = static_cast<char*>(mem(nullptr, size, 1));
  // Zeroing leaves the unused Lebedev entries at 0 and the pair pointers null until
  // mol_grid_set_shell_pointers fills them.
  std::memset(block, 0, static_cast<std::size_t>(size));
  auto* g = reinterpret_cast<grid_rec*>(block);
  const std::int64_t n = natom;
  char* p = block + GRID_HEADER_BYTES;
  // Doubles and pointers come before the ints: the header and each of these arrays are multiples
  // of 8 bytes long, so they stay aligned for odd atom counts too.
  g->orientation = reinterpret_cast<double*>(p);
  p += 72 * n;
  g->radial_scale = reinterpret_cast<double*>(p);
  p += 8 * n;
  g->shell_sizes = reinterpret_cast<int**>(p);
  p += 8 * n;
  g->nradial = reinterpret_cast<int*>(p);
  p += 4 * n;
  g->max_points = reinterpret_cast<int*>(p);
  g->natom = natom;
  g->nradial_total = nradial_total;
  return g;
}

namespace {

int* pair_array(grid_rec* grid) {
  return reinterpret_cast<int*>(reinterpret_cast<char*>(grid) + GRID_HEADER_BYTES +
                                100 * static_cast<std::int64_t>(grid->natom));
}

} // namespace

void mol_grid_set_shell_pointers(grid_rec* grid) {
  int* p = pair_array(grid);
  std::int64_t used = 0;
  for (int i = 0; i < grid->natom; ++i) {
    // Each shell is one pair of ints, hence the factor 2. With radial counts 3 and 2, atom 0
    // starts at int 0 and atom 1 at int 6.
    grid->shell_sizes[i] = p + 2 * used;
    used += grid->nradial[i];
  }
}

void mol_store_grid(const char* name, const grid_rec* grid) {
  const int n = grid->natom;
  rec_alloc(name, mol_grid_stored_size(grid));
  RecordStream s{name};
  // The two counts must stay first: mol_load_grid reads them at offsets 0 and 4 to size the block
  // before it reads the rest. The later pieces must keep the order of its calls, and their sizes
  // must add up to mol_grid_stored_size.
  s.put(&grid->natom, 4);
  s.put(&grid->nradial_total, 4);
  s.put(grid->accuracy, 16);
  s.put(grid->cutoff, 16);
  s.put(&grid->type, 4);
  s.put(&grid->use43, 4);
  s.put(grid->npoints, 8);
  s.put(grid->construct, 8);
  s.put(&grid->nlebedev, 4);
  s.put(grid->lebedev_order, 4 * static_cast<std::int64_t>(grid->nlebedev));
  s.put(grid->lebedev_points, 4 * static_cast<std::int64_t>(grid->nlebedev));
  s.put(grid->nradial, 4 * static_cast<std::int64_t>(n));
  s.put(grid->orientation, 72 * static_cast<std::int64_t>(n));
  s.put(grid->radial_scale, 8 * static_cast<std::int64_t>(n));
  s.put(grid->max_points, 8 * static_cast<std::int64_t>(n));
  // The pairs of each atom through its pointer: a record built elsewhere may
  // keep them in separate blocks.
  for (int i = 0; i < n; ++i) s.put(grid->shell_sizes[i], 8 * static_cast<std::int64_t>(grid->nradial[i]));
}

grid_rec* mol_load_grid(int broadcast, const char* name) {
  const bool master = run_state.master != 0;
  if (!broadcast && !master) return nullptr;
  int n = 0, r = 0;
  // A collective load reads while the others wait: a record that is not
  // there stops every process.
  const auto read_counts = [&] {
    rec_read(name, 0, &n, 4);
    rec_read(name, 4, &r, 4);
  };
  if (broadcast) run_master_only(read_counts);
  else if (master) read_counts();
  if (broadcast) {
    message(&n, 1, MSG_INT, 0, 'b');
    message(&r, 1, MSG_INT, 0, 'b');
  }
  if (n < 0 || r < 0) corrupt(name);
  grid_rec* g = mol_grid_alloc(n, r);
  // The stream starts at byte 8, behind the two counts already read.
  LoadStream s{{name, 8}, master, broadcast != 0};
  s.doubles(g->accuracy, 2);
  s.doubles(g->cutoff, 2);
  s.ints(&g->type, 1);
  s.ints(&g->use43, 1);
  s.ints(g->npoints, 2);
  s.ints(g->construct, 2);
  s.ints(&g->nlebedev, 1);
  // Checked before use, because the count sizes the reads into two fixed tables of the header. In
  // a collective load the value is already broadcast, so all processes take the same branch.
  if (g->nlebedev < 0 || g->nlebedev > GRID_LEBEDEV_TABLE) corrupt(name);
  s.ints(g->lebedev_order, g->nlebedev);
  s.ints(g->lebedev_points, g->nlebedev);
  s.ints(g->nradial, n);
  s.doubles(g->orientation, 9 * n);
  s.doubles(g->radial_scale, n);
  s.ints(g->max_points, 2 * n);
  // The radial counts must fill the pair array exactly.
  std::int64_t sum = 0;
  for (int i = 0; i < n; ++i) {
    // The sum alone would not catch a negative count: 5 and -1 add up to 4, yet they would move a
    // later atom's pointer backwards.
    if (g->nradial[i] < 0) corrupt(name);
    sum += g->nradial[i];
  }
  if (sum != r) corrupt(name);
  s.ints(pair_array(g), 2 * r);
  mol_grid_set_shell_pointers(g);
  return g;
}

void mol_store_radial_list(const char* name, const radial_list_entry* entries, int n) {
  if (!run_state.master) return;
  std::int64_t points = 0;
  // An entry with last = -1 has no points. Atoms with last = 2 and last = -1 give 3 points and a
  // record of 64 + 36 = 100 bytes.
  for (int i = 0; i < n; ++i) points += entries[i].last + 1;
  rec_alloc(name, 32 * static_cast<std::int64_t>(n) + 12 * points);
  RecordStream s{name};
  // The entries go out whole, with pointer values that mean nothing to a later run;
  // mol_load_radial_list replaces them.
  s.put(entries, 32 * static_cast<std::int64_t>(n));
  for (int i = 0; i < n; ++i) s.put(entries[i].values, 8 * static_cast<std::int64_t>(entries[i].last + 1));
  for (int i = 0; i < n; ++i) s.put(entries[i].indices, 4 * static_cast<std::int64_t>(entries[i].last + 1));
}

int mol_load_radial_list(const char* name, radial_list_entry* entries, int* nparam_total, int n) {
  const bool master = run_state.master != 0;
  int total = 0;
  if (n >= 1) {
    const std::int64_t head = 32 * static_cast<std::int64_t>(n);
    if (master) rec_read(name, 0, entries, head);
    message(entries, static_cast<int>(head), MSG_CHAR, 0, 'b');
    std::int64_t points = 0;
    for (int i = 0; i < n; ++i) {
      if (entries[i].last < -1) corrupt(name);
      points += entries[i].last + 1;
      total += entries[i].nparam;
    }
    auto* values = static_cast<double*>(mem(nullptr, 8 * points, 1));
    auto* indices = static_cast<int*>(mem(nullptr, 4 * points, 1));
    std::int64_t at = 0;
    for (int i = 0; i < n; ++i) {
      // The pointers that came with the stored entries are overwritten here with positions in the
      // new blocks, on every process.
      entries[i].values = values + at;
      entries[i].indices = indices + at;
      at += entries[i].last + 1;
    }
    if (master && points > 0) {
      // All doubles precede all ints in the record, so the ints start 8 bytes per point behind the
      // entries.
      rec_read(name, head, values, 8 * points);
      rec_read(name, head + 8 * points, indices, 4 * points);
    }
    if (points > 0) {
      message(values, static_cast<int>(points), MSG_DOUBLE, 0, 'b');
      message(indices, static_cast<int>(points), MSG_INT, 0, 'b');
    }
  }
  if (nparam_total) *nparam_total = total;
  return total;
}

} // namespace talvero
