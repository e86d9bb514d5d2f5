// Job input set-up: reads the groups that the task and theory words need
// (molecule, atom settings, ECPs, basis sets, SCF, grid and method settings,
// model parameters, restraints, energy results, optimiser settings) into
// records. Only the master reads input and library files; the other
// processes take part in the collective readers.
#include "input/job_input.hpp"

#include "analysis/density/isogrid_job.hpp"
#include "analysis/density/probe_shells.hpp"
#include "input/basis_input.hpp"
#include "input/ecp_input.hpp"
#include "input/frep_input.hpp"
#include "input/grid_input.hpp"
#include "input/job_needs.hpp"
#include "input/method_groups.hpp"
#include "input/model_files.hpp"
#include "input/molecule_group.hpp"
#include "input/optimizer_settings.hpp"
#include "input/path_input.hpp"
#include "input/record_names.hpp"
#include "input/restraint_input.hpp"
#include "input/scf_settings.hpp"
#include "methods/method_table.hpp"
#include "models/model_parameters.hpp"
#include "models/qm_params/qm_control.hpp"
#include "models/nddo/nddo_data_file.hpp"
#include "models/record_names.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/elements.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "properties/anharmonic.hpp"
#include "properties/c6_analyses.hpp"
#include "properties/nmr_shielding.hpp"
#include "properties/property_jobs.hpp"
#include "properties/record_names.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/input_relations.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/atom/atom_defaults.hpp"
#include "scf/record_names.hpp"
#include "selfcheck/grid_potential_check.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace talvero {

namespace {

constexpr int kWordBytesJobInput = 64;
constexpr int kPathBytes = 128;
constexpr int kNddoMask = 128;

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

template <class T>
void write_value_job_input(const char* name, const T& value) {
  rec_write(name, 0, &value, sizeof value);
}

// The control records that the set-up reads; master only.
struct JobWords {
  char task[kWordBytesJobInput] = {};
  char theory[kWordBytesJobInput] = {};
  char bfname[kPathBytes] = {};
  char print[kPathBytes] = {};
  double a137 = 0.0;
  int four = 0;
  int dual = 0;
  int fit = 0;
};

void read_job_words(JobWords& w) {
  rec_read_as(rec::a137, &w.a137, 1);
  rec_read_as(rec::task, w.task, kWordBytesJobInput);
  rec_read_as(rec::theory, w.theory, kWordBytesJobInput);
  rec_read_as(rec::bfname, w.bfname, kPathBytes);
  rec_read_as(rec::four, &w.four, 1);
  rec_read_as(rec::dual, &w.dual, 1);
  rec_read_as(rec::fit, &w.fit, 1);
  rec_read_as(rec::PRINT, w.print, kPathBytes);
  w.task[kWordBytesJobInput - 1] = w.theory[kWordBytesJobInput - 1] = '\0';
  w.bfname[kPathBytes - 1] = w.print[kPathBytes - 1] = '\0';
}

// Step 2: the molecule, or the structures of a reaction path.
void read_molecule(const JobWords& w) {
  if (is_one_of(w.task, {"PATH0", "PATH", "PATHR", "PATHX", "SADDLE", "TRANSIT"})) {
    inp_read_path_images();
    return;
  }
  if (inp_read_molecule_records(rec::Molecule, "", "molecule", 1, 1) != 0) {
    std::printf("\n molecule?");
    const int kind = inp_text_kind(stdin);
    std::printf(kind == 1   ? "\n the input is empty: a job needs at least a `$molecule` group\n"
                : kind == 2 ? "\n the input is not text (zero or control bytes): give the input file\n"
                            : "\n the input has no `$molecule` group: $molecule cartesian, then one"
                              " line per atom (atomic number, x, y, z), then $end\n");
    inp_report_unread_groups();
    run_abort();
  }
}

// The models over fitted terms take every element's one-centre
// two-electron parameters too: without them its electrons would meet no
// repulsion on the atom.
void refuse_missing_goooo(const JobWords& w, const molecule_rec* mol) {
  if (const int z = nddo_first_element_without_goooo(w.bfname, mol->z, mol->natom); z != 0) {
    std::printf("\n NDDO data file '%s': the group $nddo1 has no record 'goooo' of element %d (%s), atom=%d"
                " goooo=..: %s takes the element's one-centre two-electron parameters over the o functions"
                " from it\n",
                w.bfname[0] ? w.bfname : "(input)", z, mol_element_symbol(z), z, w.theory);
    run_abort();
  }
}

// NDDO parameters of the elements present.
void read_nddo_data(const JobWords& w, const molecule_rec* mol) {
  int* mask = static_cast<int*>(mem(nullptr, kNddoMask * sizeof(int), 1));
  std::fill(mask, mask + kNddoMask, 0);
  for (int i = 0; i < mol->natom; ++i) {
    const int z = mol->z[i];
    mask[z < 0 ? 0 : z > 126 ? 127 : z] = 1;
  }
  nddo_read_data_file(w.bfname, rec::nddo_data, mask);
  mem(mask, 0, -1);
  // The models over fitted terms take the two-centre terms of every pair of
  // atoms from the file (the switches tell which): a pair without an entry
  // would silently be left out of the energy.
  const auto [zi, zj, why] = nddo_first_unlisted_pair(w.bfname, mol->z, mol->natom);
  if (zi == 0) {
    refuse_missing_goooo(w, mol);
    return;
  }
  if (why == 1)
    std::printf("\n NDDO data file '%s': the group $nddo2 has no entry atom=%d,%d (%s-%s): %s needs"
                " the two-centre terms of every pair of elements of the molecule\n",
                w.bfname[0] ? w.bfname : "(input)", zi, zj, mol_element_symbol(zi),
                mol_element_symbol(zj), w.theory);
  else
    std::printf("\n NDDO data file '%s': the entry atom=%d,%d (%s-%s) of the group $nddo2 has no core"
                " term 'eij' with an exponent above 0 (field 'a'): without it the core term of the pair is the bare"
                " repulsion of the valence charges at any distance\n",
                w.bfname[0] ? w.bfname : "(input)", zi, zj, mol_element_symbol(zi),
                mol_element_symbol(zj));
  run_abort();
}

// An atom with electrons and no orbital basis functions (an element the
// basis set does not cover) leaves no meaningful calculation: stop here,
// before the atomic calculations meet it.
void check_every_atom_has_functions(const JobWords& w, const molecule_rec* mol) {
  std::vector<int> first(static_cast<std::size_t>(mol->natom) + 1);
  rec_read_as(rec::n_basis, first.data(), static_cast<std::int64_t>(first.size()));
  for (int a = 0; a < mol->natom; ++a) {
    if (mol->z[a] <= 0 || first[a + 1] > first[a]) continue;
    std::printf(" atom %d: the basis set '%s' has no functions for %s (Z=%d); choose a basis set"
                " that covers it\n", a + 1, w.bfname[0] ? w.bfname : "(input)",
                mol_element_symbol(mol->z[a]), mol->z[a]);
    run_abort();
  }
}

// An atom whose occupied shells of some angular momentum outnumber the
// basis set's contracted shells of it cannot hold its electrons: a valence
// basis set (made for an effective core potential) met an element for which
// the library has no ECP. Stop before the SCF turns it into garbage.
void check_core_is_covered(const JobWords& w, const molecule_rec* mol) {
  if (!run_state.master) return;
  const int n = mol->natom;
  std::vector<atom_config_rec> config(static_cast<std::size_t>(n));
  rec_read(rec::Atoms.text, 0, config.data(), static_cast<std::int64_t>(n) * sizeof(atom_config_rec));
  basis_rec* basis = bas_load(0, rec::Basis.text, mol);
  // A highly charged cation (a bare or nearly bare ion) holds fewer
  // electrons than one of its atoms has: only those need shells.
  int molecule_electrons = -mol->frag_charge[0];
  for (int a = 0; a < n; ++a)
    if (mol->z[a] > 0) molecule_electrons += mol->z[a] - 2 * config[a].n_ecp_orbitals;
  for (int a = 0; a < n; ++a) {
    if (mol->z[a] <= 0) continue;
    const shell_set_rec* set = basis->sets[a];
    int occupation[10];
    std::copy(config[a].occupation, config[a].occupation + 10, occupation);
    if (mol->frag_charge[0] > 0)
      scf_atom_ion_occupation(occupation, config[a].occupation, std::max(molecule_electrons, 0));
    for (int l = 0; l < 10; ++l) {
      const int electrons = occupation[l];
      if (electrons <= 0) continue;
      const int needed = (electrons + 4 * l + 1) / (4 * l + 2);
      const int have = l <= set->lmax ? set->l_count[l] : 0;
      if (have >= needed) continue;
      const char* symbol = mol_element_symbol(mol->z[a]);
      std::printf("\n atom %d: %s needs an effective core potential with the basis set '%s'"
                  " (%d occupied shells of l = %d, %d in the basis), and the library has no"
                  " ECP for %s\n", a + 1, symbol, w.bfname[0] ? w.bfname : "(input)", needed, l,
                  have, symbol);
      run_abort();
    }
  }
  mem(basis, 0, -1);
}

// The model input of the word's method; none for the other routes.
model_input model_data_of(const char* theory) {
  const method_entry* e = method_find(theory);
  return e ? e->model_data : model_input::none;
}

bool is_model_theory(const char* theory) {
  const method_entry* e = method_find(theory);
  return e && e->route == method_route::model;
}

// Step 4: atom-level input by theory.
void read_atom_level_input(const JobWords& w, const molecule_rec* mol) {
  switch (model_data_of(w.theory)) {
  case model_input::frep: frep_read_group(w.bfname, "frep", rec::frep); return;
  case model_input::qmdata: inp_read_qmdata(w.bfname, rec::qmdata, rec::qmctrl, 0); return;
  case model_input::nddo_data:
  case model_input::nddo_data_and_ce: read_nddo_data(w, mol); return;
  default: break;
  }
  if (is_model_theory(w.theory)) return;

  int nuc = -1;
  rec_read_as(rec::nuc, &nuc, 1);
  inp_read_atoms(rec::Atoms, rec::Molecule, w.theory);
  if (w.four == 0) {
    if (inp_read_ecp(w.bfname, rec::ECP, rec::Molecule, rec::Atoms) == 0)
      inp_read_kinetic_corrections(w.bfname, rec::ECP, rec::Molecule, &nuc);
  }
  inp_read_basis(w.bfname, "basis", rec::Basis, rec::Molecule, rec::Nbasis, rec::n_basis, w.a137,
                 &nuc, w.four, 0, 0, 1);
  check_every_atom_has_functions(w, mol);
  check_core_is_covered(w, mol);
  if (w.dual != 0)
    inp_read_basis(w.bfname, "basis", rec::Basis1, rec::Molecule, rec::Nbasis1, rec::n_basis1,
                   w.a137, &nuc, w.four, 1, 0, 1);
  else
    write_value_job_input(rec::Nbasis1, 0);
  if (nuc < 0) nuc = w.four != 0 ? 1 : 0;
  mol_finite_nucleus(rec::Molecule, nuc);
}

// Steps 5 to 7: fit basis, ESP basis, radial-grid library.
void read_auxiliary_bases(const JobWords& w) {
  if (w.fit != 0 || inp_has_option(w.print, "D2F1") > 0 || inp_has_option(w.print, "DFIT") > 0 ||
      inp_has_option(w.print, "AFIT") > 0 || std::string_view(w.task) == "D1FIT")
    inp_read_basis(w.bfname, "basis2", rec::Basis2, rec::Molecule, rec::Nfit, rec::n_fit, 0.0,
                   nullptr, 0, 1, w.fit == 'S' ? 0 : 1, 1);
  else
    write_value_job_input(rec::Nfit, w.fit);
  if (std::string_view(w.task) == "FUNCTIONAL")
    inp_read_basis(w.bfname, "basis2", rec::Basis3, rec::Molecule, rec::esp_na, nullptr, 0.0,
                   nullptr, 0, 2, 1, 1);
  else
    write_value_job_input(rec::esp_na, 0);
  const method_entry* e = method_find(w.theory);
  if (e && e->route == method_route::pseudospectral)
    inp_read_grid_library(w.bfname, "sgrid", rec::sGrid, rec::Molecule, 1);
}

// Whether the theory reads model data of its own in step 9.
bool has_step9_model_data(model_input data) {
  switch (data) {
  case model_input::mmdata:
  case model_input::mm0data:
  case model_input::mma_data:
  case model_input::dmdata:
  case model_input::bmdata:
  case model_input::nddo_data_and_ce: return true;
  default: return false;
  }
}

// Master: the model data of step 9 (the MM0 parameters are read before).
// The models evaluate on the master, which alone needs the records.
void read_model_data(model_input data, const char* bfname) {
  switch (data) {
  case model_input::mmdata:
    inp_read_mmdata(bfname, rec::mmdata, rec::mmfrag);
    mm_assign_types(rec::Molecule, rec::mmfrag);
    return;
  case model_input::mm0data: mm_assign_types(rec::Molecule, rec::mmfrag); return;
  case model_input::mma_data: inp_read_mma_data(bfname, rec::mma_data); return;
  case model_input::dmdata: inp_read_dmdata(bfname, rec::dmdata, 0); return;
  case model_input::bmdata: inp_read_bmdata(bfname, rec::bmdata, 0); return;
  case model_input::nddo_data_and_ce: inp_read_ce(); return;
  default: return;
  }
}

// Step 9: model parameters or method groups, on every process. The master
// reads and checks them while the others wait, so that a fault ends every
// process with status 1 after the master's message.
void read_model_and_method_groups(const char* theory_word, const char* bfname) {
  const model_input data = model_data_of(theory_word);
  // The MM0 parameters go to every process; their reader stops them all
  // together itself.
  if (data == model_input::mm0data) inp_read_mm0data(bfname, rec::mm0data, rec::mmfrag, 1);
  if (has_step9_model_data(data)) {
    run_master_only([&] { read_model_data(data, bfname); });
    return;
  }
  // Nothing beyond the atom-level input for the other model theories.
  if (is_model_theory(theory_word)) return;
  const method_entry* e = method_find(theory_word);
  run_master_alone();
  inp_read_scf_settings();
  if (!(e && e->route == method_route::pseudospectral)) inp_read_grid(theory_word);
  inp_read_ci();
  inp_read_espmap();
  inp_read_guess();
  run_master_done();
}

// Groups that jobs read after the set-up: starting orbitals and Fock matrix
// of the guess, the matrices of COMPARE and FMTEST, the read-back steps of
// numeric second derivatives ("energy001" ...), and the groups of the
// sampling, contact, dimer, press, force-constant, dynamics, DM typing and
// training-set tasks, which read them when they start.
bool read_by_a_job(const std::string& group) {
  if (is_one_of(group, {"ca", "cb", "fmatrix", "matrix", "matrix1", "mbf", "path"})) return true;
  // The training-set tasks: settings, the file list and the class counts.
  if (is_one_of(group, {"molbf", "moldf", "file", "atom"})) return true;
  if (is_one_of(group, {"uniq", "walk", "steric", "chain", "orient", "mol1", "mol2", "dimer",
                        "dynamic", "histo", "press", "coord"}))
    return true;
  // The DM typing task: its settings and its training list.
  if (is_one_of(group, {"dmtype", "file"})) return true;
  // The parametrisation tasks: free parameters and penalty functions.
  if (is_one_of(group, {"parameter", "function"})) return true;
  if (group.size() > 6 && group.starts_with("energy"))
    return std::all_of(group.begin() + 6, group.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  return false;
}

// The groups that one task's job reads when it starts, after the report of
// unread groups (for the other tasks such a group stays unread and is named
// there): the fixed coordinates of the trajectories, the walk and the
// function optimiser, and that optimiser's own `optimize` keys.
struct TaskStartGroups {
  std::string_view task;
  std::array<std::string_view, 2> groups;  // "" past the last
};
constexpr TaskStartGroups kTaskStartGroups[] = {
    {"DYNAMIC", {"geometry"}},
    {"THERMOSTAT", {"geometry"}},
    {"WALK", {"geometry"}},
    {"OPT_N1", {"optimize", "geometry"}},
};

// Every group name that a reader of this program looks for in the input
// (library groups included, as the input may hold them).
bool known_group(const std::string& group) {
  return read_by_a_job(group) ||
         is_one_of(group, {"system", "control", "d2edr2", "mpitest", "molecule", "atoms", "basis",
                           "basis2", "ecp", "kinetic", "frep", "qmdata", "mmdata", "mmfrag",
                           "mm0data", "mm", "mma_data", "dmdata", "bmdata", "nddo_data", "sgrid",
                           "scf", "integral", "dft", "grid", "guess", "ce", "order", "ci", "mcscf",
                           "espmap", "confine", "anchor", "energy", "optimize", "reaction",
                           "thermo", "surface", "geometry", "nmr", "isogrid", "c6p", "hferror",
                           "at_c", "multiply", "gtest"});
}

// Names already named in a warning.
std::vector<std::string>& reported_groups() {
  static std::vector<std::string> names;
  return names;
}

void warn_groups(const char* what, const std::vector<std::string>& groups) {
  std::string names;
  for (const std::string& g : groups) {
    names += " $" + g;
    reported_groups().push_back(g);
  }
  if (names.empty()) return;
  std::printf("\n warning: %s:%s\n", what, names.c_str());
  std::fflush(stdout);
}

bool reported(const std::string& group) {
  const auto& r = reported_groups();
  return std::find(r.begin(), r.end(), group) != r.end();
}

// Groups that steps after the first integrals read: the vibrational
// analysis after the Hessian, the anharmonic scan, the shielding step and
// the isodensity points after the SCF, the options of FMTEST, and two
// report options; the records that the task's method reads and this input
// leaves unwritten, and the report options that the theory or the bases
// cannot give. Each is read or checked here once as its step will, so that
// a fault stops the run before any integral; nothing read here is stored.
void check_late_groups(const JobWords& w) {
  const std::string_view task(w.task);
  // The records the method will read that this input leaves unwritten.
  int direct = 0;
  if (rec_exists(rec::direct.text)) rec_read_as(rec::direct, &direct, 1);
  inp_check_job_needs(
      {.task = w.task, .theory = w.theory, .fit = w.fit, .four = w.four, .direct = direct});
  if (is_one_of(task, {"HESSIAN", "OPTIMIZE+HESSIAN"})) prop_check_thermo_input();
  if (task == "ANHARMONIC") prop_check_surface_input();
  if (task == "NMR") prop_check_nmr_input();
  if (task == "ISOGRID") prop_check_isogrid_input();
  // FMTEST takes the QM model's `scf` keys (print, distance, penalty).
  if (task == "FMTEST") {
    qmctrl_rec options{};
    if (qm_read_scf_options(&options) != 0) run_abort();
  }
  // The property report after the SCF of a wave-function or
  // density-functional theory.
  const method_entry* e = method_find(w.theory);
  if (!(e && e->route == method_route::model)) prop_check_report_options(w.theory, w.print);
  if (inp_has_option(w.print, "C6P") > 0) prop_check_c6p_input();
  if (inp_has_option(w.print, "HFERROR") > 0) prop_check_hferror_input();
  if (inp_has_option(w.print, "TEST_PS2") > 0 || inp_has_option(w.print, "TEST_PS") > 0 ||
      inp_has_option(w.print, "TEST_PS1") > 0)
    test_check_gtest_input();
}

} // namespace

void inp_report_unknown_groups() {
  if (!run_state.master) return;
  std::vector<std::string> unknown;
  for (const std::string& g : inp_unread_groups(stdin))
    if (!known_group(g) && !reported(g)) unknown.push_back(g);
  warn_groups("input groups that this program does not read (misspelt?)", unknown);
}

void inp_report_unread_groups() {
  if (!run_state.master) return;
  std::vector<std::string> unread;
  for (const std::string& g : inp_unread_groups(stdin))
    if (!read_by_a_job(g) && !reported(g)) unread.push_back(g);
  warn_groups("input groups that nothing read (misspelt, or not used by this job)", unread);
}

void inp_read_job_input() {
  JobWords words;
  molecule_rec* mol = nullptr;
  run_master_alone();
  if (run_state.master) {
    read_job_words(words);
    read_molecule(words);
    mol = mol_load(0, rec::Molecule);
    // The relations of the groups read so far that wait for the molecule.
    InpJob job;
    job.atoms = mol->natom;
    job.fragments = mol->nfrag;
    if (!inp_note_job(job)) run_abort();
    write_value_job_input(rec::Nbasis, 0);
    write_value_job_input(rec::Necp, static_cast<long long>(0));
    read_atom_level_input(words, mol);
    int nbasis = 0;
    rec_read_as(rec::Nbasis, &nbasis, 1);
    if (nbasis > 0) {
      job = InpJob{};
      job.basis = nbasis;
      if (!inp_note_job(job)) run_abort();
    }
    read_auxiliary_bases(words);
  }
  run_master_done();

  // Every process takes the same branches from here on. The library name
  // travels with the theory word: the readers that every process runs open
  // the file themselves.
  message(words.theory, kWordBytesJobInput, MSG_CHAR, 0, 'b');
  message(words.bfname, kPathBytes, MSG_CHAR, 0, 'b');
  words.theory[kWordBytesJobInput - 1] = '\0';
  words.bfname[kPathBytes - 1] = '\0';
  const std::string_view theory(words.theory);

  read_model_and_method_groups(words.theory, words.bfname);
  // The rest is read by the master alone.
  run_master_alone();
  if (method_needs(theory) & method_need::active_space) inp_read_mcscf();
  inp_read_restraints();

  if (run_state.master) {
    // Energy results given in the input; no Hessian for the gradient-only
    // jobs.
    const std::string_view task(words.task);
    const int hessian = theory == "NDDO_N1" || is_one_of(task, {"OPT_N1", "THERMOSTAT",
                                                                 "GRADIENT", "VC"})
                            ? 0
                            : 1;
    int nwave = 0;
    rec_read_as(rec::nwave, &nwave, 1);
    inp_read_energy_group("energy", mol, mol->natom, hessian, std::max(1, nwave));

    if (is_one_of(task, {"OPTIMIZE", "OPTIMIZE+HESSIAN", "SCAN", "CHAIN", "STRETCH", "CONICAL",
                         "LOOP", "SADDLE", "IRC", "EXTREMAL", "EXTREMAL2", "IRC4", "TRANSIT",
                         "PATHR", "PATHX"}))
      inp_read_optimize();
    for (const TaskStartGroups& t : kTaskStartGroups)
      if (t.task == task)
        for (std::string_view g : t.groups)
          if (!g.empty()) reported_groups().emplace_back(g);
    check_late_groups(words);
    std::fflush(stdout);
    mem(mol, 0, -1);
  }
  inp_report_unread_groups();
  run_master_done();
}

} // namespace talvero
