/*
 * Copies orbital coefficients, orbital energies and the grid between their working records and
 * numbered slots, through a buffer on the master. The stored theory, the closed-shell flag and the
 * grid flag decide which records move, so a save and its later restore must see the same settings.
 * The basis size is shared first, and a size of zero ends the call on every process.
 */
#include "jobs/path_point_store.hpp"

#include "jobs/control_words.hpp"
#include "geometry/record_names.hpp"
#include "input/record_names.hpp"
#include "jobs/record_names.hpp"
#include "methods/method_table.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace talvero {

namespace {

// Pads to three digits: "Ca" with slot 7 gives "Ca:007", with slot 1234 "Ca:1234".
std::string slot_name(const char* name, int slot) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s:%03d", name, slot);
  return buf;
}

} // namespace

void path_point_record_swap(const char* name, std::int64_t count, int save, int restore) {
  if (count <= 0 || (save < 0 && restore < 0)) return;
  MemDoubles buf(count);
  // Saving comes first, since the restore overwrites both the buffer and the working record.
  if (save >= 0) {
    rec_read(name, 0, buf.data(), 8 * count);
    rec_write(slot_name(name, save).c_str(), 0, buf.data(), 8 * count);
  }
  if (restore >= 0) {
    rec_read(slot_name(name, restore).c_str(), 0, buf.data(), 8 * count);
    rec_write(name, 0, buf.data(), 8 * count);
  }
}

void path_point_grid_swap(const char* name, int save, int restore) {
  if (save >= 0) {
    grid_rec* g = mol_load_grid(0, name);
    mol_store_grid(slot_name(name, save).c_str(), g);
    mem(g, 0, -1);
  }
  if (restore >= 0) {
    grid_rec* g = mol_load_grid(0, slot_name(name, restore).c_str());
    mol_store_grid(name, g);
    mem(g, 0, -1);
  }
}

void path_point_records(int save, int restore) {
  std::string theory;
  int n = 0;
  if (run_state.master) {
    theory = job_stored_theory();
    const method_entry* e = method_find(theory);
    // A known theory that keeps no orbital records leaves n at 0, so nothing is moved.
    if (!e || e->keeps_orbital_records) rec_read_as(rec::Nbasis, &n, 1);
  }
  message(&n, 1, MSG_INT, 0, 'b');
  if (!run_state.master || n <= 0) return;
  int closed = 0, grid = 0;
  rec_read_as(rec::closed, &closed, 1);
  if (rec_exists(rec::grid)) rec_read_as(rec::grid, &grid, 1);
  const std::int64_t n2 = static_cast<std::int64_t>(n) * n;
  const method_entry* e = method_find(theory);
  if (e && e->model_orbitals) {
    // One record holds both spins here: with n = 10, 100 doubles for a closed shell and 200
    // otherwise.
    path_point_record_swap(rec::qm_C, closed != 0 ? n2 : 2 * n2, save, restore);
    return;
  }
  path_point_record_swap(rec::Ca, n2, save, restore);
  path_point_record_swap(rec::ea, n, save, restore);
  if (closed == 0) {
    path_point_record_swap(rec::Cb, n2, save, restore);
    path_point_record_swap(rec::eb, n, save, restore);
  }
  if (grid != 0) path_point_grid_swap(rec::Grid.text, save, restore);
}

} // namespace talvero
