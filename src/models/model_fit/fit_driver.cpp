// The parametrisation task: reads the fit's input groups, the reference
// molecules and their data, loads the model's parameters and binds their
// names, distributes the molecules over the processes and runs the
// iterations (or, for NQ and ABT, the atom-class reports).
#include "models/bond_model/bm_fit.hpp"
#include "models/bond_model/bm_params.hpp"
#include "models/dm/dm_atoms.hpp"
#include "models/dm/dm_params.hpp"
#include "models/im_model/im_record.hpp"
#include "models/mm/mm_fit.hpp"
#include "models/mm/mm_params.hpp"
#include "models/mm/mm_typing.hpp"
#include "models/mm0/mm0_params.hpp"
#include "models/mm0/mm0_writers.hpp"
#include "models/model_fit/fit_driver.hpp"
#include "models/model_fit/fit_evaluate.hpp"
#include "models/model_fit/fit_helpers.hpp"
#include "models/model_fit/fit_iterations.hpp"
#include "models/model_fit/fit_reference_reader.hpp"
#include "models/model_fit/fit_services.hpp"
#include "models/model_jobs.hpp"
#include "models/model_parameters.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_params/qm_control.hpp"
#include "models/qm_params/qm_names.hpp"
#include "models/qm_params/qm_record.hpp"
#include "models/qm_params/qm_tabulation.hpp"
#include "models/qm_params/qm_valence.hpp"
#include "models/record_names.hpp"
#include "molecule/atom_classes.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/output_file.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace talvero {

namespace {

constexpr int fit_drv_elements = 103;  // atomic numbers 0 .. 102

// The master's value of one control int, on every process.
int fit_drv_bcast(int value) {
  // This is a collective call: the processes must reach it in the same order, and whatever a
  // process other than the master passes in is overwritten.
  message(&value, 1, MSG_INT, 0, 'b');
  return value;
}

// Every process stops together when the master's flag is set.
void fit_drv_stop_if(int master_flag) {
  // The flag is shared before it is tested, so the processes take the same branch. A master that
  // stopped by itself would leave the others waiting in their next broadcast.
  if (fit_drv_bcast(master_flag)) run_stop_all();
}

// The pattern with every "%s" replaced by the name; nothing else of the
// pattern has a meaning.
std::string fit_drv_pattern_name(const char* pattern, const char* name) {
  // One pass over the pattern, and inserted text is not scanned again, so a name that itself
  // contains "%s" is copied literally. "mol_%s.txt" with "h2o" gives "mol_h2o.txt", and a lone '%'
  // is kept. The pattern never reaches printf as a format.
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += name;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

const char* fit_drv_task_word(int model) {
  switch (model) {
    case -4: return "NQ";
    case -5: return "ABT";
    default: return "";
  }
}

// Owns what the run refers to by pointer. run.model_record points into model_bytes or at the qm or
// mm block, so model_bytes must not be resized once the model is loaded, and this object must
// outlive the iterations.
struct fit_drv_state {
  fit_run run;
  std::vector<char> paths;        // fit_path_bytes per molecule (master)
  std::vector<int> deriv;         // per molecule
  std::vector<int> counts;        // residual count per molecule
  std::vector<int> valence_l;     // per atomic number
  std::vector<char> model_bytes;  // the model record's copy (codes 1, 3, 5, 6)
  qmdata_rec* qm = nullptr;       // code 8: on the memory stack
  qmctrl_rec qm_control{};        // code 8: the run options of group scf
  mmdata_rec* mm = nullptr;       // code 2: on the memory stack
  // Sum of counts over the molecules; fit_drv_start_point checks the length of the packed
  // reference vector against it.
  int nres_mol = 0;
};

// Group `file`: names, paths and weights; the two run-wide switches.
void fit_drv_read_file_group(fit_drv_state& s, int model) {
  // The group is read twice on the master: a first call with null arrays and a limit of -1 gives
  // the number of molecules, then a second call fills arrays of that size.
  fit_run& run = s.run;
  int n = 0;
  run_master_only([&] {
    std::printf("\n --- PARAMETRIZATION ---");
    n = qm_fit_read_file_group(stdin, nullptr, nullptr, nullptr, -1);
    if (n >= 0) std::printf("\n %d molecules\n", n);
    if (n < 0) std::printf("\n group 'file' is missing or could not be read\n");
    if (n == 0) std::printf("\n group 'file' names no molecule\n");
  });
  // The count has to be shared before anything is sized by it, because the arrays below are
  // allocated on the other processes too.
  n = fit_drv_bcast(n);
  if (n < 1) run_stop_all();
  run.n = n;
  const auto un = static_cast<std::size_t>(n);
  run.weights.assign(un, fit_weight_defaults());
  s.deriv.assign(un, 0);
  s.counts.assign(un, 0);
  run.np.assign(un, 0);
  run.owner1.assign(un, 0);
  run.owner2.assign(un, 0);
  int flags[2] = {0, 0};
  int read = 0;
  run_master_only([&] {
    run.name_text.assign(un * fit_name_bytes + 128, '\0');
    s.paths.assign(un * fit_path_bytes, '\0');
    read = qm_fit_read_file_group(stdin, run.name_text.data(), s.paths.data(), run.weights.data(), n);
    // Both flags are the maximum over the molecules. A molecule with w[14] > 0 raises flags[1] to
    // 2, and the test flags[1] < 1 keeps a later molecule that has just w[13], w[15] or w[16] from
    // lowering it to 1.
    for (const fit_weight_rec& w : run.weights) {
      if (w.w[10] > 0.0) flags[0] = 1;
      if (w.w[14] > 0.0) flags[1] = 2;
      else if (flags[1] < 1 && (w.w[13] > 0.0 || w.w[15] > 0.0 || w.w[16] > 0.0)) flags[1] = 1;
    }
    // Outside these two models the level is forced to 0, whatever the weights say.
    if (model != fit_model_dm && model != fit_model_qm) flags[1] = 0;
  });
  // A second pass that returns another number than the first would leave some entries unfilled, so
  // it ends the run.
  fit_drv_stop_if(run_state.master && read != n);
  message(flags, 2, MSG_INT, 0, 'b');
  run.flag_c = flags[0];
  run.level = flags[1];
  // Names are pointers into fixed-width slots of name_text, which must therefore not be
  // reallocated later. On the other processes they stay empty strings, since the text is held by
  // the master.
  run.names.assign(un, "");
  if (run_state.master)
    for (std::size_t k = 0; k < un; ++k) run.names[k] = run.name_text.data() + k * fit_name_bytes;
}

// Every process: each molecule's number, name and file, for the message of
// a fault that a process meets in its own evaluation.
void fit_drv_share_places(fit_drv_state& s) {
  // Molecule k owns the slot that starts at k * fit_place_bytes. snprintf cuts a long name or path
  // to the slot and still terminates it, so a slot can be printed as a string on its own.
  fit_run& run = s.run;
  const auto un = static_cast<std::size_t>(run.n);
  run.place_text.assign(un * fit_place_bytes, '\0');
  if (run_state.master)
    for (std::size_t k = 0; k < un; ++k)
      std::snprintf(run.place_text.data() + k * fit_place_bytes, fit_place_bytes,
                    "molecule %zu '%s' (file '%s')", k + 1, run.names[k],
                    s.paths.data() + k * fit_path_bytes);
  message_long(run.place_text.data(), static_cast<long long>(run.place_text.size()), MSG_CHAR, 0, 'b');
}

// Group `optimize` and the valence table.
void fit_drv_read_optimize(fit_drv_state& s, int model) {
  // The record is sent below as raw bytes, so it has to stay plain data: a pointer or a
  // std::string member added to it would be meaningless on the receiving processes.
  fit_optimize_rec& o = s.run.opt;
  o = fit_optimize_rec{};
  run_master_only([&] {
    qm_fit_read_optimize(stdin, &o);
    // The negated test replaces zero and negative values and also a NaN, which a test d1 <= 0
    // would let through. It runs before the broadcast, so the processes share the default as well.
    if (!(o.d1 > 0.0)) o.d1 = qm_fit_default_d1(model);
  });
  // Every setting on every process; the patterns and tol are used by the
  // master alone.
  message(&o, static_cast<int>(sizeof o), MSG_CHAR, 0, 'b');
  // The table is indexed by atomic number from 0, so it has 103 entries and the call gets 102, its
  // highest index.
  s.valence_l.assign(fit_drv_elements, 0);
  qm_copy_valence_lmax(s.valence_l.data(), fit_drv_elements - 1);
}

// Group `parameter`: descriptors, their numbers and the names of every free
// parameter (consecutive in input order).
void fit_drv_read_parameters(fit_drv_state& s, int model) {
  fit_run& run = s.run;
  int names = 0, nf = 0;
  // Unlike the two groups before, this one is read by a call that the processes all make. Null
  // arrays ask for the two totals, names and free parameters, and the second call fills the arrays
  // sized from them.
  qm_fit_read_parameters(stdin, nullptr, nullptr, nullptr, &names, &nf);
  // The negative codes run atom-class reports and load no model, so there would be nothing to bind
  // the names to.
  if (model < 0 && names > 0) {
    if (run_state.master)
      std::printf("\n %s fits no parameters: a group 'parameter' (%d names) is refused\n",
                  fit_drv_task_word(model), names);
    run_stop_all();
  }
  if (run_state.master) std::printf(" %d,%d parameters\n\n", names, nf);
  run.nnames = names;
  run.nf = nf;
  // The extra element keeps the arrays nonempty when the group has no names; it is dropped again
  // by the resize at the end.
  run.descriptors.assign(static_cast<std::size_t>(names) + 1, fit_param_rec{});
  run.numbers.assign(static_cast<std::size_t>(names) + 1, 0);
  std::vector<int> positions(static_cast<std::size_t>(names) + 1, 0);
  // The reader reports the start of a free parameter's names as a pointer into positions. These
  // start out at the first element, so an entry that is not set becomes offset 0 below.
  std::vector<int*> lists(static_cast<std::size_t>(nf) + 1, positions.data());
  qm_fit_read_parameters(stdin, run.descriptors.data(), run.numbers.data(), lists.data(), &names, &nf);
  run.lists.assign(static_cast<std::size_t>(nf) + 1, 0);
  // Pointers become offsets, so that run.lists outlives the local positions array. Free parameter
  // j owns the descriptors lists[j] up to but not including lists[j + 1]: three names with the
  // first two tied give 0, 2, 3.
  for (int k = 0; k <= nf; ++k) run.lists[static_cast<std::size_t>(k)] = static_cast<int>(lists[static_cast<std::size_t>(k)] - positions.data());
  // Ties refer to the name before: the names of a free parameter follow
  // each other, so the positions are the descriptor indices themselves.
  for (int i = 0; i < names; ++i)
    if (positions[static_cast<std::size_t>(i)] != i) {
      // Later steps index the descriptors directly with run.lists, which holds just while
      // positions is the identity; another order would assign names to the wrong free parameter.
      if (run_state.master) std::printf("\n group 'parameter': tied names out of order\n");
      run_stop_all();
    }
  run.descriptors.resize(static_cast<std::size_t>(names));
  run.numbers.resize(static_cast<std::size_t>(names));
}

// The labels follow w[0] to w[16] in index order, which makes this line the key to the bare
// indices used elsewhere: w[1] is wg, w[3] is wh, w[6] is wc6, w[10] is wc and w[14] is wd. A
// change to the format must keep the arguments in step.
void fit_drv_weight_line(const fit_run& run, int k) {
  const fit_weight_rec& w = run.weights[static_cast<std::size_t>(k)];
  std::printf(" %-24s N=%2d we=%7.1lf wg=%6.3lf wr=%6.4lf wh=%6.3lf wq=%6.4lf wa=%8.6lf"
              " wc6=%6.4lf wv=%6.3lf wu=%6.3lf wp=%6.3lf wc=%6.3lf wcc=%6.3lf wb=%6.3lf"
              " wf=%6.3lf wd=%6.3lf wff=%6.3lf wzz=%6.3lf h0=%7.5lf ew=%7.5lf eo=%7.7lf\n",
              run.names[static_cast<std::size_t>(k)], run.molecules[static_cast<std::size_t>(k)]->natom,
              w.w[0], w.w[1], w.w[2], w.w[3], w.w[4], w.w[5], w.w[6], w.w[7], w.w[8], w.w[9],
              w.w[10], w.w[11], w.w[12], w.w[13], w.w[14], w.w[15], w.w[16], w.h0, w.ew, w.eo);
}

// Every molecule file, loaded on every process.
// Why the molecule file of an entry of group `file` gave no molecule.
void fit_drv_name_molecule_file(const char* name, const char* path) {
  // The file is opened again just to tell an unreadable file from one without a usable group.
  // errno is saved at once, because fclose or printf may change it.
  std::FILE* f = std::fopen(path, "r");
  const int error = errno;
  if (f) std::fclose(f);
  if (!f)
    std::printf("\n molecule '%s' of group 'file': its file '%s' cannot be read: %s\n", name,
                path, std::strerror(error));
  else
    std::printf("\n molecule '%s' of group 'file': its file '%s' holds no readable $molecule group\n",
                name, path);
}

void fit_drv_read_molecules(fit_drv_state& s) {
  // The loop needs run.n and the paths from group file, and run.opt.print from group optimize, so
  // both groups have to be read first.
  fit_run& run = s.run;
  const fit_input_services& io = qm_fit_input_services();
  qm_fit_require_service(io.read_molecule != nullptr, "molecule reader");
  timer_op("mol", '0');
  timer_op("mol", '-');
  run.molecules.assign(static_cast<std::size_t>(run.n), nullptr);
  for (int k = 0; k < run.n; ++k) {
    int failed = 0;
    run_master_only([&] {
      const char* path = s.paths.data() + static_cast<std::size_t>(k) * fit_path_bytes;
      // The outcome is kept in failed and acted on after the master-only section, where the stop
      // can be shared with the other processes.
      failed = io.read_molecule(path) != 0;
      if (failed) {
        std::printf("'%s'\n", path);
        fit_drv_name_molecule_file(run.names[static_cast<std::size_t>(k)], path);
      }
    });
    fit_drv_stop_if(failed);
    // The molecules are released by mem in reverse order at the end of parametrize, so the order
    // of this loop fixes the order of that release.
    run.molecules[static_cast<std::size_t>(k)] = mol_load(1, rec::Molecule);
    if (run_state.master) {
      // One record name serves the files in turn, so it is freed here before the next file is
      // read.
      rec_free(rec::Molecule);
      if (run.opt.print >= -1) fit_drv_weight_line(run, k);
    }
  }
  if (run_state.master) std::printf(" %d molecules\n", run.n);
  timer_op("mol", '+');
  timer_op("mol", 'r');
}

// A record of the given size read on the master and sent to every process.
void fit_drv_share_record(std::vector<char>& bytes, const char* record, long long size) {
  // The buffer is sized on the receivers too before the broadcast, so size must already agree
  // between the processes.
  bytes.assign(static_cast<std::size_t>(size), 0);
  if (run_state.master) rec_read(record, 0, bytes.data(), size);
  message_long(bytes.data(), size, MSG_CHAR, 0, 'b');
}

// A record whose size is an int at size_offset of its head.
void fit_drv_share_sized(std::vector<char>& bytes, const char* record, int head, int size_offset) {
  // The length is taken from the record itself: the master reads the head, picks the int at
  // size_offset and shares it, and then the whole record is read from its start. The head has to
  // reach past size_offset by at least the size of an int.
  int size = 0;
  if (run_state.master) {
    std::vector<char> h(static_cast<std::size_t>(head));
    rec_read(record, 0, h.data(), head);
    // memcpy reads the int from a char buffer without relying on its alignment.
    std::memcpy(&size, h.data() + size_offset, sizeof size);
  }
  size = fit_drv_bcast(size);
  fit_drv_share_record(bytes, record, size);
}

// The model's parameters on every process and the names bound to them.
void fit_drv_load_model(fit_drv_state& s, int model) {
  fit_run& run = s.run;
  // The report tasks have no parameters, so model_record is not set for them.
  if (model < 0) return;
  const fit_input_services& io = qm_fit_input_services();
  qm_fit_require_service(io.parameter_file != nullptr && io.load_model != nullptr,
                         "parameter-file loader");
  char file[128] = {};
  // A fault of the file ends every process after the master's message.
  run_master_only([&] {
    io.parameter_file(file);
    // At print = 0 the parameters are echoed for the models other than fit_model_qm, which needs
    // print of at least 1.
    const int echo = model == fit_model_qm ? run.opt.print > 0 : run.opt.print >= 0;
    io.load_model(model, file, echo);
  });
  fit_param_rec* d = run.descriptors.data();
  const int count = run.nnames;
  // Convention for the cases below: count means that the names were bound, and a failure at index
  // i is -(i + 1). Starting at count lets the default case pass as a success.
  int bound = count;
  switch (model) {
    case fit_model_qm:
      s.qm = qm_load_param_blob(rec::qmdata);
      run.model_record = s.qm;
      // The molecules are evaluated with the run options of an energy run.
      if (run_state.master) rec_read(rec::qmctrl, 0, &s.qm_control, sizeof s.qm_control);
      message(&s.qm_control, static_cast<int>(sizeof s.qm_control), MSG_CHAR, 0, 'b');
      run.model_control = &s.qm_control;
      bound = qm_resolve_param_names(d, s.qm, count);
      break;
    case fit_model_dm: {
      // The record is a view into s.model_bytes. Its layout is set on this process's own copy
      // before the designators are parsed against it.
      fit_drv_share_sized(s.model_bytes, rec::dmdata, 184, DMDATA_SIZE_OFFSET);
      auto* r = reinterpret_cast<dmdata_rec*>(s.model_bytes.data());
      dm_dmdata_layout(r);
      run.model_record = r;
      bound = dm_parse_designators(d, r, count);
      // The steepnesses, widths and radii the reader takes no negative
      // value of: the fit keeps them so.
      run.ranges.assign(static_cast<std::size_t>(count), nullptr);
      for (int i = 0; i < count; ++i)
        run.ranges[static_cast<std::size_t>(i)] = dm_designator_field(d[i].name);
      break;
    }
    case fit_model_bm: {
      fit_drv_share_sized(s.model_bytes, rec::bmdata, 120, BMDATA_SIZE_OFFSET);
      auto* r = reinterpret_cast<bmdata_rec*>(s.model_bytes.data());
      bm_params_fixup(r);
      run.model_record = r;
      bound = bm_parse_designators(reinterpret_cast<bm_param_entry*>(d), r, count);
      // Moves a failure result down by one to match the convention of the other models: 0 becomes
      // -1 and -2 becomes -3, which the decoding after the switch turns into the indices 0 and 2.
      if (bound != count) bound = -(-bound + 1);
      break;
    }
    case fit_model_im: {
      fit_drv_share_record(s.model_bytes, rec::im_data, IMDATA_BYTES);
      auto* r = reinterpret_cast<imdata_rec*>(s.model_bytes.data());
      run.model_record = r;
      bound = qm_im_parse_param_names(d, r, count);
      break;
    }
    case fit_model_mm0: {
      fit_drv_share_record(s.model_bytes, rec::mm0data, MM0DATA_BYTES);
      auto* r = reinterpret_cast<mm0data_rec*>(s.model_bytes.data());
      run.model_record = r;
      bound = mm0_parse_param_names(reinterpret_cast<mm0_param_desc*>(d), r, count);
      break;
    }
    case fit_model_mm: {
      // Header first (it sizes the record), then the whole record; the
      // references are rebuilt after each copy.
      auto* r = static_cast<mmdata_rec*>(mem(nullptr, sizeof(mmdata_rec), 1));
      if (run_state.master) rec_read(rec::mmdata, 0, r, sizeof(mmdata_rec));
      message(r, static_cast<int>(sizeof(mmdata_rec)), MSG_CHAR, 0, 'b');
      // The pointer is taken from the return value and not assumed to stay where mem put it. nd,
      // the byte count of the whole record, is used after this step.
      r = mm_params_layout(r);
      const int nd = r->nd;
      // This read starts at offset 0 again and overwrites the header, including what the first
      // layout call set there, so the layout is repeated on the complete record.
      if (run_state.master) rec_read(rec::mmdata, 0, r, nd);
      message(r, nd, MSG_CHAR, 0, 'b');
      s.mm = mm_params_layout(r);
      run.model_record = s.mm;
      bound = mm_param_resolve(d, s.mm, count);
      break;
    }
    default:
      break;
  }
  // Decodes the convention: bound = -3 gives index 2, the third name, and complete success gives
  // -1. The clamp keeps the index inside the descriptors for the message.
  int failed = bound == count ? -1 : -bound - 1;
  if (failed >= count) failed = count - 1;
  if (run_state.master && failed >= 0) std::printf(" '%s'?\n", d[failed].name);
  fit_drv_stop_if(failed >= 0);
  // The q entries are what qm_fit_molecule_np hands to the touch test, so this overwrite also
  // reaches the parameter counts and cost estimates made in fit_drv_balance.
  if (run.opt.qq == 0)
    for (fit_param_rec& p : run.descriptors)
      for (int& q : p.q) q = -1;
}

// MM fragment typing of the molecules with a nonzero b (codes 1 to 3).
void fit_drv_assign_fragments(fit_drv_state& s, int model) {
  fit_run& run = s.run;
  if (model < 1 || model > 3) return;
  // 0 means that no molecule was typed, 1 that at least one was, and -1 that one failed. A failure
  // does not end the loop, so further failing molecules are named too, and since just 0 can change
  // to 1, a later success cannot hide it.
  int state = 0;
  run_master_alone();
  if (run_state.master && rec_exists(rec::mmfrag)) {
    std::vector<char> bytes(static_cast<std::size_t>(MMFRAG_BYTES));
    rec_read(rec::mmfrag, 0, bytes.data(), MMFRAG_BYTES);
    const auto* frag = reinterpret_cast<const mmfrag_rec*>(bytes.data());
    if (frag->nfrag > 0) {
      std::printf("\n mmfrag: %d\n", frag->nfrag);
      for (int k = 0; k < run.n; ++k) {
        const int b = run.weights[static_cast<std::size_t>(k)].b;
        // A molecule with b = 0 opts out of typing and keeps its record as read.
        if (b == 0) continue;
        const char* name = run.names[static_cast<std::size_t>(k)];
        molecule_rec* mol = run.molecules[static_cast<std::size_t>(k)];
        if (run.opt.print >= 0) std::printf("mol: %s\n", name);
        if (mm_type_molecule(mol, *frag, b, run.opt.print >= 0) != 0) {
          std::printf("error: %s\n", name);
          state = -1;
          continue;
        }
        if (state == 0) state = 1;
        if (run.opt.print < 0) continue;
        if (run.opt.fmol[0]) {
          // With a pattern in fmol the typed molecule goes to a file named after it; without one
          // the group is printed to standard output.
          const std::string path = fit_drv_pattern_name(run.opt.fmol, name);
          OutputFile file(path, " molecule file '%s'?");
          out_write_molecule_group(file.stream(), mol, "", 0);
          file.close();
        } else {
          out_write_molecule_group(stdout, mol, "", 0);
        }
      }
    }
  }
  run_master_done();
  state = fit_drv_bcast(state);
  if (state < 0) run_stop_all();
  if (state == 1)
    for (molecule_rec* mol : run.molecules) {
      // Just the master has typed its copies, so the records are sent whole. Each process passes
      // the size from its own copy, so typing must leave the size unchanged. Addresses inside the
      // received bytes are the master's, and mol_set_pointers renews them on the others.
      message(mol, mol->size, MSG_CHAR, 0, 'b');
      if (!run_state.master) mol_set_pointers(mol);
    }
}

// The beta and alpha electron counts of a molecule for the QM and DM
// models; false (with a message) when they do not exist.
bool fit_drv_electrons(const fit_drv_state& s, int model, int k, int* na, int* nb) {
  *na = *nb = 0;
  // Other models take no electron counts; they return success with both set to 0.
  if (model != fit_model_qm && model != fit_model_dm) return true;
  const molecule_rec* mol = s.run.molecules[static_cast<std::size_t>(k)];
  const int N = mol->natom;
  int valence = 0, orbitals = 0;
  if (model == fit_model_qm) {
    std::vector<int> nel(static_cast<std::size_t>(N)), cap(static_cast<std::size_t>(N));
    qm_atom_electron_counts(nel.data(), cap.data(), mol->z, s.qm, N);
    // The capacities are in electrons, so half of each is the number of orbitals: a capacity of 8
    // adds 4.
    for (int a = 0; a < N; ++a) valence += nel[static_cast<std::size_t>(a)], orbitals += cap[static_cast<std::size_t>(a)] / 2;
  } else {
    const auto* dm = static_cast<const dmdata_rec*>(s.run.model_record);
    std::vector<int> tix(static_cast<std::size_t>(N)), pairs(2 * static_cast<std::size_t>(N)), sets(static_cast<std::size_t>(N));
    if (dm_atom_types(tix.data(), pairs.data(), &valence, mol->z, dm, N) != 0) {
      std::printf(" %s: an atom has no DM type\n", s.run.names[static_cast<std::size_t>(k)]);
      return false;
    }
    dm_atom_set_counts(sets.data(), &orbitals, tix.data(), dm, N);
  }
  // Entry 0 of the fragment arrays serves as the charge and multiplicity of the whole molecule.
  const int charge = mol->frag_charge[0], mult = mol->frag_mult[0];
  // na receives the alpha count and nb the beta count, the order in which the caller stores them
  // in the reference record.
  if (qm_fit_electron_counts(valence, charge, mult, orbitals, na, nb) != 0) {
    std::printf(" %s: %d valence electrons, charge %d and multiplicity %d give no electron"
                " configuration in %d valence orbitals\n",
                s.run.names[static_cast<std::size_t>(k)], valence, charge, mult, orbitals);
    return false;
  }
  return true;
}

// The smallest and the (3N-6)-th mode eigenvalue of the reference line.
void fit_drv_mode_values(const fit_ref_rec& ref, double* h1, double* h2) {
  const auto& e = ref.mode_eigenvalues;
  *h1 = e.empty() ? 0.0 : e[0];
  *h2 = *h1;
  // Three atoms give k = 3 and so e[2]. For one or two atoms, or when fewer than k values are
  // present, h2 keeps the first eigenvalue, and with no values both are 0.
  const int k = 3 * ref.N - 6;
  if (ref.N > 2 && k >= 1 && static_cast<std::size_t>(k) <= e.size()) *h2 = e[static_cast<std::size_t>(k - 1)];
}

// A weight on a block the model's hook leaves at zero would fit nothing:
// the first such block stops the run before any iteration.
void fit_drv_refuse_unavailable(const fit_drv_state& s, int model) {
  const fit_run& run = s.run;
  std::string text;
  // The search runs on the master and ends at the first hit, because a nonempty text ends the
  // loop. The stop is then shared through the flag, so the other processes need no text.
  if (run_state.master) {
    // A model record is passed for fit_model_qm alone; the other models get null.
    const void* record = model == fit_model_qm ? static_cast<const void*>(s.qm) : nullptr;
    for (int k = 0; k < run.n && text.empty(); ++k) {
      const auto kk = static_cast<std::size_t>(k);
      const fit_unavailable_block u =
          qm_fit_unavailable_block(model, record, run.refs[kk], run.weights[kk], run.flag_c, run.level);
      if (u.what != nullptr)
        text = std::string(u.what) + ", which model " + qm_fit_model_word(model) +
               " does not compute: set its weight to 0";
    }
    if (!text.empty()) {
      std::printf("\n a weight asks for the %s\n", text.c_str());
      std::fflush(stdout);
    }
  }
  fit_drv_stop_if(text.empty() ? 0 : 1);
}

// Reference data of every molecule; weights scaled by the energy window.
void fit_drv_read_references(fit_drv_state& s, int model) {
  fit_run& run = s.run;
  timer_op("mol", '-');
  run.refs.assign(static_cast<std::size_t>(run.n), fit_ref_rec{});
  int refused = 0;  // a weight factor refused (master)
  for (int k = 0; k < run.n; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    fit_ref_rec& ref = run.refs[kk];
    int na = 0, nb = 0;
    int bad = 0;
    // The counts are worked out on the master and then sent, and a failure for one molecule stops
    // the run before its reference data are read.
    run_master_only([&] { bad = !fit_drv_electrons(s, model, k, &na, &nb); });
    fit_drv_stop_if(bad);
    int counts[2] = {na, nb};
    message(counts, 2, MSG_INT, 0, 'b');
    ref.n_alpha = counts[0];
    ref.n_beta = counts[1];
    fit_weight_rec& w = run.weights[kk];
    const char* path = run_state.master ? s.paths.data() + kk * fit_path_bytes : "";
    const char* charges = run.opt.sq;
    // The reader is called on the other processes as well, with a blank path, so this call must
    // stay outside the master-only branch that follows.
    qm_fit_read_reference(path, &ref, run.molecules[kk], &w, charges, s.valence_l.data(), w.h0, 1);
    if (!run_state.master) continue;
    // A reference c6 of 0 is taken as no value given; with its weight kept, the fit would pull the
    // model's c6 towards 0.
    if (ref.c6 == 0.0) w.w[6] = 0.0;
    double factor = 1.0;
    // The factor multiplies the whole weight array of the molecule. With E - eo = 0.02 and ew =
    // 0.01 it is exp(-2), about 0.135; with ew not above 0 the weights stay as read. A refused
    // factor sets bad and the loop goes on, so further refusals are reported before the stop.
    if (qm_fit_window_factor(ref.energy, w.eo, w.ew, &factor) != 0) {
      std::printf(" %s: the weight factor exp(-(E - eo)/ew) of E=%.10g, eo=%.10g, ew=%.6g is not"
                  " a finite number\n",
                  run.names[kk], ref.energy, w.eo, w.ew);
      bad = 1;
    } else if (w.ew > 0.0) {
      for (double& x : w.w) x *= factor;
    }
    if (!bad && run.opt.print >= -1) {
      double h1 = 0.0, h2 = 0.0, glen = 0.0;
      fit_drv_mode_values(ref, &h1, &h2);
      for (double g : ref.gradient) glen += g * g;
      std::printf(" %-24s N=%2d E=%15.8lf g=%11.9lf h=%7.4lf,%6.4lf No=%4d,%d ne=%2d,%2d M=%3d nw=%d"
                  " nr=%4d ku=%d it=%d",
                  run.names[kk], ref.N, ref.energy, std::sqrt(glen), h1, h2, ref.n,
                  ref.r_size > 0 ? 1 : 0, ref.n_alpha, ref.n_beta, ref.G, ref.kw, ref.M, ref.esp_mode,
                  w.scf_mode);
      if (w.ew > 0.0)
        std::printf(" we=%12.10lf de=%11.8lf\n", factor, ref.energy - w.eo);
      else
        std::printf("\n");
    }
    refused |= bad;
  }
  fit_drv_stop_if(refused);
  // The weights were changed on the master alone. They must be sent before the derivative levels
  // below are derived from them, or the processes would disagree on the level and the number of
  // residuals.
  message(run.weights.data(), run.n * static_cast<int>(sizeof(fit_weight_rec)), MSG_CHAR, 0, 'b');
  for (int k = 0; k < run.n; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    const fit_weight_rec& w = run.weights[kk];
    // A positive w[3], w[4] or w[5] asks for second derivatives, and otherwise a positive w[1] for
    // first ones. The level also enters the cost estimate.
    s.deriv[kk] = (w.w[3] > 0.0 || w.w[4] > 0.0 || w.w[5] > 0.0) ? 2 : w.w[1] > 0.0 ? 1 : 0;
    run.refs[kk].deriv_level = s.deriv[kk];
    run.refs[kk].d_order = w.d_order;
  }
  // Runs after the weights have reached their final values, so a block whose weight was set to 0
  // above is judged by that 0.
  fit_drv_refuse_unavailable(s, model);
  for (int k = 0; k < run.n; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    fit_eval_args a;
    a.molecule = run.molecules[kk];
    a.ref = &run.refs[kk];
    a.weights = &run.weights[kk];
    a.d1 = run.opt.d1;
    a.model_code = model;
    a.deriv = s.deriv[kk];
    a.flag_c = run.flag_c;
    a.level = run.level;
    // This call is made for its return value, the number of residuals of the molecule. The sum
    // fixes where the reaction residuals start in the full vector.
    s.counts[kk] = qm_fit_eval_molecule(a);
    s.nres_mol += s.counts[kk];
  }
  if (run_state.master) std::printf(" %d functions\n", s.nres_mol);
  timer_op("mol", '+');
  timer_op("mol", 'r');
}

// Groups `reaction` and `function`; the tabulations chosen by plot.
void fit_drv_read_reactions_functions(fit_drv_state& s, int model) {
  fit_run& run = s.run;
  const fit_input_services& io = qm_fit_input_services();
  qm_fit_require_service(io.read_reactions != nullptr, "reaction reader");
  int nreact = 0;
  run_master_only([&] {
    // Counting pass with null arrays and a limit of 2^20; the second call gets the real arrays and
    // the count as its limit.
    nreact = io.read_reactions(nullptr, nullptr, run.names.data(), run.n, 1 << 20);
    if (nreact > 0) {
      // One row of run.n coefficients per reaction, so reaction r and molecule k meet at r n + k
      // if the rows are filled in the reader's order.
      run.reaction_coefs.assign(static_cast<std::size_t>(nreact) * run.n, 0.0);
      run.reaction_weights.assign(static_cast<std::size_t>(nreact), 0.0);
      nreact = io.read_reactions(run.reaction_coefs.data(), run.reaction_weights.data(),
                                 run.names.data(), run.n, nreact);
    }
  });
  run.nreact = fit_drv_bcast(nreact);
  // Processes other than the master get zeros of the same shape here, and the max keeps the arrays
  // nonempty when there are no reactions. The master's coefficients are not sent at this point.
  if (run.reaction_coefs.empty()) run.reaction_coefs.assign(static_cast<std::size_t>(std::max(run.nreact, 1)) * run.n, 0.0);
  if (run.reaction_weights.empty()) run.reaction_weights.assign(static_cast<std::size_t>(std::max(run.nreact, 1)), 0.0);
  int nfunc = 0;
  run_master_only([&] {
    nfunc = qm_fit_read_functions(stdin, nullptr, nullptr, run.descriptors.data(), run.numbers.data(),
                                  run.nf, run.nnames);
    if (nfunc > 0) {
      run.function_coefs.assign(static_cast<std::size_t>(nfunc) * run.nf, 0.0);
      run.function_targets.assign(4 * static_cast<std::size_t>(nfunc), 0.0);
      nfunc = qm_fit_read_functions(stdin, run.function_coefs.data(), run.function_targets.data(),
                                    run.descriptors.data(), run.numbers.data(), run.nf, run.nnames);
    }
  });
  // A negative count marks a failed read and has to be caught before it is shared as a size.
  fit_drv_stop_if(nfunc < 0);
  run.nfunc = fit_drv_bcast(nfunc);
  // The plot files on the master while the others wait: a file that cannot
  // be written stops every process.
  run_master_only([&] {
    std::vector<const molecule_rec*> mols(run.molecules.begin(), run.molecules.end());
    // The value 2 prints distances for any model. Another nonzero value writes the tabulations of
    // the model, which exist here for fit_model_qm and fit_model_mm0; the remaining models write
    // nothing.
    if (run.opt.plot == 2) {
      qm_fit_print_distances(mols.data(), run.name_text.data(), run.n, run.opt.raa);
    } else if (run.opt.plot != 0) {
      if (model == fit_model_qm) qm_write_tabulations(s.qm, mols.data(), run.n);
      if (model == fit_model_mm0) mm0_write_bond_curves(static_cast<const mm0data_rec*>(run.model_record));
    }
  });
}

// Cost estimates and the two owner arrays.
void fit_drv_balance(fit_drv_state& s, int model) {
  fit_run& run = s.run;
  const auto un = static_cast<std::size_t>(run.n);
  run.t1.assign(un, 0.0);
  run.t2.assign(un, 0.0);
  // The estimates and both assignments are made on the master alone, so that one result is shared
  // and the processes cannot arrive at different owners.
  if (run_state.master) {
    for (int k = 0; k < run.n; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      const molecule_rec* mol = run.molecules[kk];
      const int np = qm_fit_molecule_np(run.descriptors.data(), run.lists.data(), run.nf, mol->z, mol->natom);
      run.np[kk] = np;
      run.t1[kk] = qm_fit_cost(model, mol->natom, s.deriv[kk]);
      // t2 weighs a molecule by 2 np + 1 evaluations, as for two per free parameter that touches
      // it and one more. With np = 3 it is 7 t1, so a molecule touched by many parameters counts
      // for more in the second distribution than in the first.
      run.t2[kk] = run.t1[kk] * (2.0 * np + 1.0);
    }
    // The copies are taken before balancing, so they hold the plain estimates whatever the
    // balancing does with its input.
    run.t1_saved = run.t1;
    run.t2_saved = run.t2;
    const int P = run_state.nproc;
    std::vector<double> l1(static_cast<std::size_t>(P)), l2(static_cast<std::size_t>(P));
    qm_fit_balance(l1.data(), run.t1.data(), run.owner1.data(), run.n, P);
    qm_fit_balance(l2.data(), run.t2.data(), run.owner2.data(), run.n, P);
    std::printf("\n");
    if (run.opt.print >= 0)
      for (int k = 0; k < run.n; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        std::printf(" %-24s g=%d np=%4d t=%10.1lf,%10.1lf n=%2d,%2d\n", run.names[kk], s.deriv[kk],
                    run.np[kk], run.t1[kk], run.t2[kk], run.owner1[kk], run.owner2[kk]);
      }
    for (int p = 0; p < P; ++p)
      std::printf(" n=%3d t=%10.1lf,%10.1lf\n", p, l1[static_cast<std::size_t>(p)], l2[static_cast<std::size_t>(p)]);
  }
  // Owners and parameter counts are sent, but the costs are not: on the other processes t1 and t2
  // stay zero and the saved copies stay as they were.
  message(run.owner1.data(), run.n, MSG_INT, 0, 'b');
  message(run.owner2.data(), run.n, MSG_INT, 0, 'b');
  message(run.np.data(), run.n, MSG_INT, 0, 'b');
}

// Ties made consistent, the start parameters and the reference vector.
void fit_drv_start_point(fit_drv_state& s) {
  fit_run& run = s.run;
  // The residual vector holds the molecules' functions first and then one entry per reaction.
  run.nres = s.nres_mol + run.nreact;
  run.x.assign(static_cast<std::size_t>(run.nf), 0.0);
  int bad = 0;
  if (run_state.master) {
    for (int i = 0; i < run.nnames; ++i) {
      fit_param_rec& d = run.descriptors[static_cast<std::size_t>(i)];
      const int number = run.numbers[static_cast<std::size_t>(i)];
      // A tied name repeats the number of the name before it, negated for an opposite tie. Numbers
      // 1, -1, -1 with a first value of 0.5 give 0.5, -0.5, -0.5. Going upwards matters, since
      // each name copies from a neighbour that is already consistent.
      if (i > 0) {
        const int before = run.numbers[static_cast<std::size_t>(i) - 1];
        const double prev = *run.descriptors[static_cast<std::size_t>(i) - 1].value;
        if (number == before) *d.value = prev;
        else if (number == -before) *d.value = -prev;
      }
      // Numbers count from 1 and the sign is undone here, so tied names write the same x: number
      // -1 with value -0.5 stores 0.5 in x[0]. This happens on the master; the other processes
      // leave this function with x still zero.
      run.x[static_cast<std::size_t>(std::abs(number) - 1)] = number < 0 ? -*d.value : *d.value;
    }
    // A tie of opposite sign gives a name the negative of its neighbour's
    // value, which its reader may refuse (a negative steepness).
    const int refused = qm_fit_refused_name(run, run.x);
    if (refused >= 0) {
      const auto r = static_cast<std::size_t>(refused);
      std::printf("\n parameter '%s' starts at %g, which its data reader refuses (it takes %s):"
                  " a tie of opposite sign (=-) gives a name the negative of the one before it;"
                  " tie it with the same sign (=) or fit it on its own\n",
                  run.descriptors[r].name, qm_fit_name_value(run, run.x, refused),
                  qm_fit_name_expected(run, refused).c_str());
      bad = 1;
    }
    std::printf("\n %d parameters\n", run.nf);
    for (int i = 0; i < run.nnames; ++i) {
      const fit_param_rec& d = run.descriptors[static_cast<std::size_t>(i)];
      std::printf(" %5d  %-32s  p=%13.8lf  q=%2d:%2d,%2d:%2d,%2d:%2d,%2d:%2d\n",
                  run.numbers[static_cast<std::size_t>(i)], d.name, *d.value, d.q[0], d.q[1], d.q[2],
                  d.q[3], d.q[4], d.q[5], d.q[6], d.q[7]);
    }
    std::printf(" d = %10.8lf\n", run.opt.d1);
    // The entries after the molecules' part, one per reaction, keep the value 0 here.
    run.reference.assign(static_cast<std::size_t>(std::max(run.nres, 1)), 0.0);
    int packed = 0;
    for (int k = 0; k < run.n; ++k)
      packed += qm_fit_pack_reference(run.reference.data() + packed, run.refs[static_cast<std::size_t>(k)],
                                      run.flag_c, run.level);
    // The packer and the evaluation must agree on the blocks they include. A different length
    // would set later residuals against the wrong reference values, so the run stops and prints
    // both lengths.
    if (packed != s.nres_mol) {
      std::printf(" L=%d,%d\n", s.nres_mol, packed);
      bad = 1;
    }
  }
  fit_drv_stop_if(bad);
}

// NQ and ABT: the atom-class reports of the reference molecules.
void fit_drv_class_reports(fit_drv_state& s, int model) {
  fit_run& run = s.run;
  if (!run_state.master) return;
  std::vector<const double*> values(static_cast<std::size_t>(run.n));
  // These are pointers into the reference records, so run.refs must not change while the reports
  // use them.
  for (int k = 0; k < run.n; ++k) values[static_cast<std::size_t>(k)] = run.refs[static_cast<std::size_t>(k)].charges.data();
  if (model == -4) {
    mol_atom_value_classes(run.molecules.data(), values.data(), run.names.data(), run.n);
  } else {
    // With a charge source in sq the labels are made from the reference charges. Without one, a
    // negative iter[0] asks for labels with no values, and otherwise the labels are left as they
    // are. The labelling comes before the class report that follows it.
    if (run.opt.sq[0])
      mol_charge_labels(run.molecules.data(), values.data(), run.n);
    else if (run.opt.iter[0] < 0)
      mol_charge_labels(run.molecules.data(), nullptr, run.n);
    mol_atom_type_classes(run.molecules.data(), run.names.data(), run.opt.fmol, run.n);
  }
  std::fflush(stdout);
}

} // namespace

// The first constant is exactly 2^-12 and so has an exact binary value, unlike 1e-4.
double qm_fit_default_d1(int model) { return model == fit_model_dm ? 0.000244140625 : 1e-4; }

// Solves alpha + beta = valence - charge and alpha - beta = multiplicity - 1. Eight valence
// electrons, charge 0 and multiplicity 3 give a numerator of 6, so beta = 3 and alpha = 5, which
// needs at least 5 orbitals; multiplicity 2 gives 7, which is odd and refused. The sum is formed
// in long long so that extreme input cannot overflow, and on failure the outputs are not written.
int qm_fit_electron_counts(int valence, int charge, int multiplicity, int orbitals, int* n_alpha,
                           int* n_beta) {
  const long long numerator = static_cast<long long>(valence) - charge - multiplicity + 1;
  if (multiplicity < 1 || numerator < 0 || numerator % 2 != 0) return -1;
  const long long beta = numerator / 2, alpha = beta + multiplicity - 1;
  if (alpha > orbitals) return -1;
  *n_beta = static_cast<int>(beta);
  *n_alpha = static_cast<int>(alpha);
  return 0;
}

int qm_fit_window_factor(double E, double eo, double ew, double* factor) {
  *factor = 1.0;
  // Written as a negation so that a NaN width also switches the window off and leaves the factor
  // at 1.
  if (!(ew > 0.0)) return 0;
  // An energy far below eo overflows to infinity and is refused with the factor still 1. One far
  // above eo underflows to 0, which is finite and accepted, and gives the molecule no weight.
  const double f = std::exp(-(E - eo) / ew);
  if (!std::isfinite(f)) return -1;
  *factor = f;
  return 0;
}

// Counts free parameters and not names: the inner loop ends at the first tied name that touches
// the molecule, so two tied names that both touch it add 1.
int qm_fit_molecule_np(const fit_param_rec* descriptors, const int* lists, int nf, const int* z,
                       int N) {
  int np = 0;
  for (int j = 0; j < nf; ++j) {
    bool touches = false;
    for (int i = lists[j]; i < lists[j + 1] && !touches; ++i)
      touches = qm_fit_param_touches(z, descriptors[i].q, N) != 0;
    np += touches;
  }
  return np;
}

// Relative cost, cubic in the atoms for fit_model_qm and quadratic otherwise, with one more power
// of N for second derivatives. Twenty atoms with fit_model_qm give 5e-5 * 8000 = 0.4, and 8 at
// deriv = 2.
double qm_fit_cost(int model, int N, int deriv) {
  const double n = N;
  double t = model == fit_model_qm ? 5e-5 * n * n * n : 1e-6 * n * n;
  if (deriv > 1) t *= n;
  return t;
}

// The order of the steps is a chain of needs. The names are read before the model is loaded,
// because loading binds them; the references need the molecules and the model for the electron
// counts; balancing needs the derivative levels; and the start point needs the residual and
// reaction counts. The steps contain broadcasts, so the processes must run them in the same
// sequence.
void parametrize(int model) {
  fit_drv_state s;
  s.run.model = model;
  fit_drv_read_file_group(s, model);
  fit_drv_share_places(s);
  fit_drv_read_optimize(s, model);
  fit_drv_read_parameters(s, model);
  fit_drv_read_molecules(s);
  fit_drv_load_model(s, model);
  fit_drv_assign_fragments(s, model);
  fit_drv_read_references(s, model);
  fit_drv_read_reactions_functions(s, model);
  fit_drv_balance(s, model);
  fit_drv_start_point(s);
  if (model < 0) {
    // The master's reports while the others wait: its stops end every process.
    run_master_only([&] { fit_drv_class_reports(s, model); });
  } else {
    // The iterations start with the model set and the molecules still on the memory stack, so the
    // releases below have to wait until this call returns.
    qm_fit_iterate(s.run, qm_fit_default_hooks());
  }
  // Memory-stack blocks in reverse order: the model set, then the molecules.
  if (s.mm) mem(s.mm, 0, -1);
  if (s.qm) mem(s.qm, 0, -1);
  for (auto it = s.run.molecules.rbegin(); it != s.run.molecules.rend(); ++it) mem(*it, 0, -1);
}

} // namespace talvero
