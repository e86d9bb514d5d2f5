// ECP input: the library group `ecp`, the ECP table, reduced nuclear charges
// and core-shell bookkeeping; the `kinetic` group when there is no `ecp`.
#include "input/ecp_input.hpp"

#include "input/basis_input.hpp"
#include "integrals/one_electron/kinetic_corrections.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/atom/atom_defaults.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace talvero {

namespace {

// Shared exit for library text that does not scan; it never returns, so callers need no recovery
// path.
[[noreturn]] void format_error() {
  std::printf(" error\n");
  run_abort();
}

// One channel (row 0 local, row l + 1 channel l): "%d" terms, then that many
// triples c, n, a.
void read_channel(std::FILE* f, ecp_atom_rec& block, int row, int z) {
  int count = 0;
  if (std::fscanf(f, "%d", &count) != 1) format_error();
  // The bound is checked before any term is stored, since the rows of coef, power and expo have a
  // fixed length.
  if (count < 0 || count > ECP_MAX_TERMS) {
    std::printf("\n ECP of element %d: %d terms in one channel, allowed 0 to %d\n", z, count,
                ECP_MAX_TERMS);
    run_abort();
  }
  block.nterms[row] = count;
  for (int k = 0; k < count; ++k)
    if (std::fscanf(f, "%lf%d%lf", &block.coef[row][k], &block.power[row][k],
                    &block.expo[row][k]) != 3)
      format_error();
}

// strnlen bounds the length because a name that fills all width bytes leaves no room for a
// terminating null.
std::string fixed_name_ecp_input(const char* name, int width) {
  return std::string(name, strnlen(name, static_cast<std::size_t>(width)));
}

// Returns stdin for a null or empty name, so callers close the result only when it is not stdin.
std::FILE* open_library_ecp_input(const char* file) {
  if (!file || !file[0]) return stdin;
  std::FILE* f = std::fopen(file, "r");
  if (!f) {
    std::printf("\n error opening file '%s'\n", file);
    run_abort();
  }
  return f;
}

// Removes the shells replaced by ncore core electrons from an atom's entry,
// one shell per visited l in passes 1s; 2s 2p; 3s 3p 3d; ... Stops the run
// when the electrons do not end exactly at a shell boundary.
void remove_core_shells(atom_config_rec& a, int ncore) {
  // r counts the core electrons still to be placed. With s, p, d occupations 8, 12, 10 and ncore =
  // 28, the passes take 2, then 2 + 6, then 2 + 6 + 10, and leave 2, 0, 0.
  int r = ncore;
  for (int k = 0; r > 0 && k < 10; ++k) {
    bool removed = false;
    for (int l = 0; l <= k && r > 0; ++l) {
      // An l without electrons ends the pass, so higher l are not visited in it; the next pass
      // starts again at s.
      if (a.occupation[l] <= 0) break;
      // A partly filled shell gives up only the electrons it has, yet counts as one whole shell
      // and 2l + 1 orbitals below.
      const int m = std::min(2 * (2 * l + 1), a.occupation[l]);
      a.occupation[l] -= m;
      r -= m;
      a.active[l] -= 1;
      a.core[l] -= 1;
      a.ecp_shells[l] += 1;
      a.n_active_orbitals -= 2 * l + 1;
      a.n_core_orbitals -= 2 * l + 1;
      a.n_ecp_orbitals += 2 * l + 1;
      removed = true;
    }
    if (!removed) break;  // no occupied shell left
  }
  // r is negative when the last shell held more electrons than were left: ncore = 3 takes 2, then
  // 2 more, and ends at -1.
  if (r != 0) {
    std::printf(" Ncore = %d?\n", ncore);
    run_abort();
  }
}

} // namespace

// The search starts from the top of the file, whatever was read before. The block is allocated
// only once the group is found, and the caller releases it through the memory stack. Atoms that no
// entry matches keep their cleared record.
ecp_atom_rec* inp_read_ecp_library(std::FILE* file, const int* z, const char* names, int width,
                                   int n) {
  std::rewind(file);
  if (!inp_find_group(file, "ecp", 1)) return nullptr;
  auto* recs = static_cast<ecp_atom_rec*>(
      mem(nullptr, static_cast<std::int64_t>(std::max(n, 0)) * sizeof(ecp_atom_rec), 1));
  for (int i = 0; i < n; ++i) ecp_atom_clear(&recs[i]);

  std::string default_name;
  if (inp_read_library_setting(file, "default", default_name) < 0) format_error();
  // Until the first `set` line, entries belong to the library's default name; atoms without a set
  // name ask for that same name.
  std::string list = default_name;
  std::vector<std::string> wanted(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    wanted[i] = fixed_name_ecp_input(names + static_cast<std::size_t>(i) * width, width);
    if (wanted[i].empty()) wanted[i] = default_name;
  }

  ecp_atom_rec block;
  while (!inp_find_group(file, "end", 0)) {
    std::string value;
    const int setting = inp_read_library_setting(file, "set", value);
    // A `set` line carries no element data; its list holds for all entries up to the next `set`.
    if (setting > 0) {
      list = value;
      continue;
    }
    ecp_atom_clear(&block);
    int zz = 0;
    if (setting < 0 ||
        std::fscanf(file, "%d%d%d", &zz, &block.ncore, &block.lmax) != 3)
      format_error();
    // The record has room for four semi-local channels.
    if (block.lmax < -1 || block.lmax > ECP_MAX_CHANNELS) {
      std::printf("\n ECP of element %d: Lmax = %d, allowed -1 to %d\n", zz, block.lmax,
                  ECP_MAX_CHANNELS);
      run_abort();
    }
    // The local part comes first in the text, even for lmax = -1 or 0. With lmax = 2 it fills row
    // 0, and channels s and p fill rows 1 and 2.
    read_channel(file, block, 0, zz);
    for (int l = 0; l < block.lmax; ++l) read_channel(file, block, l + 1, zz);
    // Each entry is read in full even if no atom wants it, which keeps the file position right.
    // One entry can serve several atoms, a later match replaces an earlier one, and negative
    // atomic numbers take none.
    for (int i = 0; i < n; ++i)
      if (z[i] >= 0 && z[i] == zz &&
          inp_match_set_name(list.c_str(), wanted[i].c_str(), width, 0))
        recs[i] = block;
  }
  return recs;
}

void inp_print_ecp(const ecp_atom_rec* records, const int* z, int n) {
  std::printf("\n ECP:\n");
  for (int i = 0; i < n; ++i) {
    bool seen = false;
    // Whole records are compared, so an element that appears with two different potentials is
    // printed once for each.
    for (int j = 0; j < i && !seen; ++j)
      seen = z[j] == z[i] && std::memcmp(&records[j], &records[i], sizeof(ecp_atom_rec)) == 0;
    if (seen) continue;
    const ecp_atom_rec& r = records[i];
    if (r.ncore == 0) {
      std::printf("  atomic number %3d: no ECP\n\n", z[i]);
      continue;
    }
    std::printf("  atomic number %3d: Ncore = %2d, Lmax = %d\n"
                "   L        c       n        a     \n",
                z[i], r.ncore, r.lmax);
    // The local part sits in row 0 but is labelled with L = lmax; channel l is printed from row l
    // + 1.
    for (int k = 0; k < r.nterms[0]; ++k)
      std::printf("   %d  %12.6lf  %d  %12.6lf\n", r.lmax, r.coef[0][k], r.power[0][k],
                  r.expo[0][k]);
    for (int l = 0; l < r.lmax; ++l)
      for (int k = 0; k < r.nterms[l + 1]; ++k)
        std::printf("   %d  %12.6lf  %d  %12.6lf\n", l, r.coef[l + 1][k], r.power[l + 1][k],
                    r.expo[l + 1][k]);
    std::printf("\n");
  }
  std::fflush(stdout);
}

// The atoms record must already exist: it is read, reduced and written back. A second call would
// take the core shells out again, whereas the charges are computed afresh from z.
int inp_read_ecp(const char* file, const char* record, const char* molecule, const char* atoms) {
  if (!run_state.master) return 0;
  molecule_rec* mol = mol_load(0, molecule);
  const int n = mol->natom;
  std::FILE* f = open_library_ecp_input(file);
  ecp_atom_rec* recs = inp_read_ecp_library(f, mol->z, mol->basis_name, mol->name_width, n);
  if (f != stdin) std::fclose(f);

  int necp[2] = {0, 0};
  if (!recs) {
    // Zero counts are stored even without the group, and the molecule and atoms records stay as
    // they were.
    rec_write_as(rec::Necp, necp, 2);
    mem(mol, 0, -1);
    return 0;
  }

  // Z = 30 with ncore = 28 gives charge 2 and adds 14 core orbitals to necp[0]; necp[1] counts
  // just the atoms of fragment 0. Negative atomic numbers get charge 0 and add nothing.
  for (int i = 0; i < n; ++i) {
    mol->charge[i] = mol->z[i] >= 0 ? static_cast<double>(mol->z[i] - recs[i].ncore) : 0.0;
    if (mol->z[i] < 0) continue;
    necp[0] += recs[i].ncore / 2;
    if (mol->frag_of[i] == 0) necp[1] += recs[i].ncore / 2;
  }
  // With a zero count the charges set above stay in the loaded copy and are not stored.
  if (necp[0] != 0) {
    inp_print_ecp(recs, mol->z, n);
    rec_write(record, 0, recs, static_cast<std::int64_t>(n) * sizeof(ecp_atom_rec));
    mol_store(molecule, mol);
  }

  std::vector<atom_config_rec> config(static_cast<std::size_t>(n));
  const std::int64_t bytes = static_cast<std::int64_t>(n) * sizeof(atom_config_rec);
  rec_read(atoms, 0, config.data(), bytes);
  for (int i = 0; i < n; ++i) remove_core_shells(config[i], recs[i].ncore);
  rec_write(atoms, 0, config.data(), bytes);

  rec_write_as(rec::Necp, necp, 2);
  mem(mol, 0, -1);  // also releases the ECP records above it
  return 1;
}

void inp_read_kinetic_corrections(const char* file, const char* record, const char* molecule,
                                  int* nuc) {
  if (!run_state.master) return;
  molecule_rec* mol = mol_load(0, molecule);
  const int n = mol->natom;
  std::FILE* f = open_library_ecp_input(file);
  ecp_atom_rec* recs = ecp_read_kinetic_corrections(f, mol->z, n);
  if (f != stdin) std::fclose(f);
  if (recs) {
    ecp_print_kinetic_corrections(recs, mol->z, n);
    rec_write(record, 0, recs, static_cast<std::int64_t>(n) * sizeof(ecp_atom_rec));
    // The -1 tells this use of the record apart from real core potentials, whose count is not
    // negative.
    const int necp[2] = {-1, 0};
    rec_write_as(rec::Necp, necp, 2);
    // A null nuc skips the model check. A negative value means no model was chosen and becomes 2,
    // while any other value but 2 stops the run.
    if (nuc) {
      if (*nuc < 0) {
        *nuc = 2;
      } else if (*nuc != 2) {
        std::printf("\n the kinetic corrections of the library's `$kinetic` group are made for"
                    " nuclear model 2 (%s), and `$control nucleus=` gives model %d (%s): leave"
                    " out nucleus or give nucleus=new\n",
                    inp_nuclear_model_text(2), *nuc, inp_nuclear_model_text(*nuc));
        run_abort();
      }
    }
  }
  mem(mol, 0, -1);
}

} // namespace talvero
