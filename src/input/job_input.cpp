// Job input set-up: reads the groups that the task and theory words need.
// The molecule is read in full; every later part that a job needs and
// that this version does not provide stops the run with a message.
#include "input/job_input.hpp"

#include "input/input_reader.hpp"
#include "input/molecule_group.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace talvero {

namespace {

constexpr int kWordBytes = 64;
constexpr int kPathBytes = 128;

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> list) {
  for (std::string_view w : list)
    if (word == w) return true;
  return false;
}

template <class T>
void write_value(const char* name, const T& value) {
  rec_write(name, 0, &value, sizeof value);
}

// 1 when the input holds the group.
bool input_has_group(const char* name) {
  std::rewind(stdin);
  return inp_find_group(stdin, name, 1) == 1;
}

// Theories that read no atom-level input.
bool reads_no_atom_input(std::string_view theory) {
  return is_one_of(theory, {"NONE", "SCRIPT", "H0", "6-12", "DM_1", "BM_1", "MM_1", "MM", "MM0",
                            "MMA", "MM0_N2"});
}

// The control records that the set-up reads; master only.
struct JobWords {
  char task[kWordBytes] = {};
  char theory[kWordBytes] = {};
  char bfname[kPathBytes] = {};
  char print[kPathBytes] = {};
  double a137 = 0.0;
  int four = 0;
  int dual = 0;
  int fit = 0;
};

void read_job_words(JobWords& w) {
  rec_read("a137", 0, &w.a137, sizeof w.a137);
  rec_read("task", 0, w.task, kWordBytes);
  rec_read("theory", 0, w.theory, kWordBytes);
  rec_read("bfname", 0, w.bfname, kPathBytes);
  rec_read("four", 0, &w.four, sizeof w.four);
  rec_read("dual", 0, &w.dual, sizeof w.dual);
  rec_read("fit", 0, &w.fit, sizeof w.fit);
  rec_read("PRINT", 0, w.print, kPathBytes);
  w.task[kWordBytes - 1] = w.theory[kWordBytes - 1] = '\0';
  w.bfname[kPathBytes - 1] = w.print[kPathBytes - 1] = '\0';
}

// The molecule, stored as "Molecule" with its electron counts.
void read_molecule(const JobWords& w) {
  if (is_one_of(w.task, {"PATH0", "PATH", "PATHR", "SADDLE", "TRANSIT"}))
    run_not_available("reaction-path structures (inp_read_path_images)");
  if (inp_read_molecule_records("Molecule", "", "molecule", 1, 1) != 0) {
    std::printf("\n molecule?");
    run_abort();
  }
}

// Zero basis and ECP counts, then the atom-level, fit-basis, ESP-basis and
// grid-library input that the theory and task ask for.
void read_atom_level_input(const JobWords& w) {
  const std::string_view theory(w.theory);
  write_value("Nbasis", 0);
  write_value("Necp", static_cast<long long>(0));

  // Atom-level input: the model theories read none.
  if (!reads_no_atom_input(theory)) {
    if (theory == "FREP") run_not_available("FREP parameters (frep_read_group)");
    if (is_one_of(theory, {"QM", "QM_N2", "QM_N3"}))
      run_not_available("QM parameters (inp_read_qmdata)");
    if (is_one_of(theory, {"NDDO", "NDDO_N1", "NDDO1"}))
      run_not_available("NDDO parameters (nddo_read_data_file)");
    inp_read_atoms("Atoms", "Molecule", w.theory);
    run_not_available("ECP and basis-set input (inp_read_ecp, inp_read_basis)");
  }
  // Fit basis.
  if (w.fit != 0 || inp_has_option(w.print, "D2F1") > 0 || inp_has_option(w.print, "DFIT") > 0 ||
      inp_has_option(w.print, "AFIT") > 0)
    run_not_available("fit basis (inp_read_basis)");
  write_value("Nfit", w.fit);
  // ESP basis.
  if (std::string_view(w.task) == "FUNCTIONAL") run_not_available("ESP basis (inp_read_basis)");
  write_value("esp_na", 0);
  // Radial-grid library of the pseudospectral theories.
  if (theory.starts_with("PS_")) run_not_available("radial-grid library (inp_read_grid_library)");
}

// Master: the method, restraint, energy-result and optimiser input that the
// theory and task need beyond the molecule.
void read_method_input(const JobWords& w) {
  const std::string_view theory(w.theory);
  // Method and model groups (and the MCSCF group of theories stopped here).
  if (!is_one_of(theory, {"QM", "QM_N2", "QM_N3", "H0", "6-12", "FREP", "NONE", "SCRIPT", "NDDO",
                          "NDDO_N1"}))
    run_not_available("method and model input groups (inp_read_scf_settings, inp_read_grid, "
                      "inp_read_mmdata ...)");
  // Restraints: without their groups there is nothing to read.
  if (input_has_group("confine") || input_has_group("anchor"))
    run_not_available("restraint groups (inp_read_restraints)");
  // Energy results given in the input are not read yet; without them the
  // result records start at zero.
  if (input_has_group("energy")) run_not_available("energy results (inp_read_energy_group)");
  const double zeros[9] = {};
  rec_write("Energy", 0, zeros, sizeof(double));
  rec_write("Dipole", 0, zeros, 9 * sizeof(double));
  rec_write("E6", 0, zeros, 2 * sizeof(double));
  // Optimiser settings.
  if (is_one_of(w.task, {"OPTIMIZE", "OPTIMIZE+HESSIAN", "SCAN", "CHAIN", "STRETCH", "CONICAL",
                         "LOOP", "SADDLE", "IRC", "EXTREMAL", "EXTREMAL2", "IRC4", "TRANSIT"}))
    run_not_available("optimiser settings (inp_read_optimize)");
}

} // namespace

void inp_read_job_input() {
  JobWords words;
  if (run_state.master) {
    read_job_words(words);
    read_molecule(words);
  }
  // Every process holds the molecule while the input is read.
  molecule_rec* mol = mol_load(1, "Molecule");
  if (run_state.master) read_atom_level_input(words);

  message(words.theory, kWordBytes, MSG_CHAR, 0, 'b');
  words.theory[kWordBytes - 1] = '\0';

  // The master reads the rest; the others wait for it to decide.
  if (run_state.master) read_method_input(words);
  run_barrier();

  mem(mol, 0, -1);
}

} // namespace talvero
