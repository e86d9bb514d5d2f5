/*
 * Moves a QM evaluation's options and orbitals between named records and memory, and tests the
 * save path through the file system. What qm_write_orbital_records leaves in the records is what
 * qm_start_orbitals reads back when neval is above zero. Both keep an open-shell set as two blocks
 * in one array, the second starting nb * nb orbitals (or nb energies) after the first, so
 * open-shell callers must size for two.
 */
#include "models/qm_model/qm_run_records.hpp"

#include "models/record_names.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/hf/initial_guess.hpp"
#include "scf/record_names.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace talvero {

qm_run_options qm_read_run_options() {
  qm_run_options o;
  if (rec_exists(rec::field.text)) rec_read(rec::field.text, 0, o.field, sizeof o.field);
  // Unlike its neighbours this record is read without an existence test.
  rec_read(rec::qmctrl.text, 0, &o.ctrl, sizeof o.ctrl);
  if (rec_exists(rec::scfsave.text)) rec_read(rec::scfsave.text, 0, o.save, 128);
  // The read fills at most 128 of the 129 bytes, so the last one always ends the string.
  o.save[128] = '\0';
  return o;
}

int qm_start_orbitals(std::vector<double>& orbitals, std::vector<double>& energies, int nb,
                      int closed, const char* save, int neval) {
  const std::int64_t nn = static_cast<std::int64_t>(nb) * nb;
  const record_name<double> cb = closed ? rec::Ca : rec::Cb, eb = closed ? rec::ea : rec::eb;
  int have_start = neval > 0 ? 1 : 0;
  if (neval < 1) {
    rec_write_as(rec::Nbasis, &nb, 1);
    rec_write_as(rec::closed, &closed, 1);
    rec_write_as(rec::Ca, orbitals.data(), nn);
    rec_write_as(rec::ea, energies.data(), nb);
    if (!closed) {
      // Both spin records start from the first block; the second block is not touched until the
      // read below.
      rec_write_as(rec::Cb, orbitals.data(), nn);
      rec_write_as(rec::eb, energies.data(), nb);
    }
    if (save[0] != '\0' &&
        scf_guess_read_vectors(save, rec::Ca, cb, rec::ea, eb, record_name<int>{}, record_name<int>{}, nb) == 0) {
      have_start = 1;
      std::printf("\n read \"%s\"\n", save);
    }
  }
  // Only orbitals are read back; energies keeps the caller's values, and without a start orbitals
  // does too.
  if (have_start) {
    rec_read_as(rec::Ca, orbitals.data(), nn);
    if (!closed) rec_read_as(rec::Cb, orbitals.data() + nn, nn);
  }
  return have_start;
}

void qm_write_orbital_records(const std::vector<double>& orbitals,
                              const std::vector<double>& energies, int nb, int closed) {
  const std::int64_t nn = static_cast<std::int64_t>(nb) * nb;
  rec_write_as(rec::Ca, orbitals.data(), nn);
  rec_write_as(rec::ea, energies.data(), nb);
  if (!closed) {
    rec_write_as(rec::Cb, orbitals.data() + nn, nn);
    rec_write_as(rec::eb, energies.data() + nb, nb);
  }
}

std::string qm_save_target_fault(const char* path) {
  if (path[0] == '\0' || std::strcmp(path, ".") == 0) return "";
  struct stat st {};
  if (stat(path, &st) == 0) {
    if (!S_ISREG(st.st_mode) || access(path, W_OK) != 0)
      return std::string("save target \"") + path + "\" is not a writable file";
    return "";
  }
  std::string dir(path);
  const auto slash = dir.find_last_of('/');
  // "run/a.vec" tests "run", "a.vec" tests "." and "/a.vec" tests "/".
  dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
  if (access(dir.c_str(), W_OK) != 0) return std::string("save target \"") + path + "\" cannot be created";
  return "";
}

} // namespace talvero
