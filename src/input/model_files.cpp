// Model parameter files: opening, the models' section parsers, storage.
#include "input/model_files.hpp"

#include "models/force_fields/mma_pairs.hpp"
#include "models/model_parameters.hpp"
#include "runtime/data_fields.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace talvero {

namespace {

// Standard input for an empty name, else the opened file (null on failure).
std::FILE* open_library_model_files(const char* file) {
  if (!file || file[0] == '\0') return stdin;
  return std::fopen(file, "r");
}

void close_library(std::FILE* f) {
  if (f && f != stdin) std::fclose(f);
}

// Opens the file or stops with the loader's line (`missing`, taking the
// file name), then a line naming the file, the group wanted from it and why
// it did not open.
std::FILE* open_or_stop(const char* file, const char* group,
                        const char* missing = "\nfile '%s'?\n") {
  std::FILE* f = open_library_model_files(file);
  if (!f) {
    const int error = errno;
    std::printf(missing, file);
    std::printf(" data file '%s' (for the group '$%s'): %s\n", file, group, std::strerror(error));
    run_abort();
  }
  return f;
}

// The int at a byte offset of a record: the total size of the model records.
int size_field(const void* record, int offset) {
  int nd = 0;
  std::memcpy(&nd, static_cast<const char*>(record) + offset, sizeof nd);
  return nd;
}

// The fragment templates of the open file into the record; a negative count
// stops the run.
void read_fragments(std::FILE* f, const char* record) {
  auto* frag = static_cast<mmfrag_rec*>(mem(nullptr, MMFRAG_BYTES, 1));
  mm_read_fragments(f, "mmfrag", frag);
  const int count = size_field(frag, 0);
  std::printf(" fragm: %d\n", count);
  if (count < 0) {
    std::printf("\n %s: the group '$mmfrag' is malformed (fragment templates: a name, then"
                " lines of atoms)\n",
                data_file_shown().c_str());
    run_abort();
  }
  rec_write(record, 0, frag, MMFRAG_BYTES);
  mem(frag, 0, -1);
}

struct MmaType {
  const char* word;
  int form;
  int order;
};
constexpr MmaType kMmaTypes[] = {
    {"r52_n2_1", 0, 2}, {"r52_n1_1", 0, 1}, {"p4_n2_1", 2, 2},
    {"p4_n1_1", 2, 1},  {"p7_n2_1", 1, 2},  {"p7_n1_1", 1, 1},
};

} // namespace

void inp_read_bmdata(const char* file, const char* record, int flag) {
  std::printf(":%s\n", file);
  const DataFileScope scope(file);
  std::FILE* f = open_or_stop(file, "bmdata", "'%s' ?\n");
  bmdata_rec* params = bm_read_params(f, "bmdata", flag);
  if (!params) run_abort();
  rec_write(record, 0, params, size_field(params, BMDATA_SIZE_OFFSET));
  bm_write_params(params, "bmdata");
  close_library(f);
  mem(params, 0, -1);
}

void inp_read_dmdata(const char* file, const char* record, int flag) {
  std::printf(":%s\n", file);
  const DataFileScope scope(file);
  std::FILE* f = open_or_stop(file, "dmdata", "'%s' ?\n");
  dmdata_rec* params = dm_read_dmdata(f, "dmdata", flag);
  if (!params) run_abort();
  rec_write(record, 0, params, size_field(params, DMDATA_SIZE_OFFSET));
  close_library(f);
  mem(params, 0, -1);
}

void inp_read_mmdata(const char* file, const char* record, const char* fragments) {
  if (!run_state.master) return;
  const DataFileScope scope(file);
  std::FILE* f = open_or_stop(file, "mmdata");
  std::printf("\n mm file: '%s'\n", file);
  mmdata_rec* params = mm_read_params(f, "mmdata");
  if (!params) {
    // The reader names a bad line itself; a missing group is named here.
    std::rewind(f);
    if (!inp_find_group(f, "mmdata", 1))
      std::printf("'mmdata' ?\n %s: no group '$mmdata'\n", data_file_shown().c_str());
    run_abort();
  }
  params = mm_params_index(params);
  const int nd = size_field(params, MMDATA_SIZE_OFFSET);
  rec_write(record, 0, params, nd);
  std::printf(" nd=%d\n", nd);
  read_fragments(f, fragments);
  close_library(f);
  mem(params, 0, -1);
}

void inp_read_mm0data(const char* file, const char* record, const char* fragments,
                      int broadcast) {
  mm0_set_data_file(file);
  auto* params = static_cast<mm0data_rec*>(mem(nullptr, MM0DATA_BYTES, 1));
  // With the broadcast every process is here: a stop of the master's reader
  // ends the waiting processes normally.
  if (broadcast) run_master_alone();
  if (run_state.master) {
    const DataFileScope scope(file);
    std::FILE* f = open_or_stop(file, "mm0data");
    std::printf("\n mm file: '%s'\n", file);
    mm0_read_params(f, "mm0data", params);
    read_fragments(f, fragments);
    close_library(f);
  }
  if (broadcast) run_master_done();
  if (broadcast && run_state.nproc > 1) {
    message(params, static_cast<int>(MM0DATA_BYTES), MSG_CHAR, 0, 'b');
    // Every process keeps the record in its own scratch (the sizes of the
    // master and of the others may differ): a process short of room stops
    // them all with its message.
    run_own_work("the record of the MM0 parameters",
                 [&] { rec_write(record, 0, params, MM0DATA_BYTES); });
    run_own_work_meet();
  } else if (run_state.master) {
    rec_write(record, 0, params, MM0DATA_BYTES);
  }
  mem(params, 0, -1);
}

void inp_read_mma_data(const char* file, const char* record) {
  if (!run_state.master) return;
  std::printf("\n mm: '%s'\n", file);
  std::FILE* f = open_or_stop(file, "mm");
  mma_data_rec data{};
  int q[MMA_MAX_TYPES] = {2, -1, -1, -1, -1, -1, -1, -1};
  double r[MMA_MAX_PAIRS] = {1.0};
  double u[MMA_MAX_PAIRS] = {1.0};
  if (inp_read_group(f, "mm",
                     {{"type", INP_STRING, static_cast<int>(sizeof data.type), data.type},
                      {"q", INP_INT, MMA_MAX_TYPES, q},
                      {"r", INP_DOUBLE, MMA_MAX_PAIRS, r},
                      {"u", INP_DOUBLE, MMA_MAX_PAIRS, u}}) != 0)
    run_abort();

  const MmaType* type = nullptr;
  for (const MmaType& t : kMmaTypes)
    if (std::string_view(data.type) == t.word) type = &t;
  if (!type) {
    std::rewind(f);
    if (!inp_find_group(f, "mm", 1))
      std::printf("\n mm: '%s'?\n theory MMA reads its force field from the group $mm of this"
                  " file (`$control basis=`), which has none\n", file);
    else
      std::printf("\n mm: '%s', group $mm: type = '%s'?\n", file, data.type);
    std::printf(" `type` names the form of the MMA force field:");
    for (const MmaType& t : kMmaTypes) std::printf(" %s", t.word);
    std::printf("\n");
    run_abort();
  }
  close_library(f);
  data.form = type->form;
  data.search = type->order;
  int ntype = 0;
  while (ntype < MMA_MAX_TYPES && q[ntype] >= 0) ++ntype;
  data.ntype = ntype;
  std::memcpy(data.type_code, q, sizeof q);
  for (int i = 0; i < ntype * (ntype + 1) / 2; ++i) {
    mm0_mma_pair& entry = data.pair[i];
    entry.r0 = r[i];
    entry.u = u[i];
    if (data.form == 0)
      mm0_mma_pair_setup_hertz(&entry);
    else if (data.form == 1)
      mm0_mma_pair_setup_poly(&entry, 50, 7);
    else
      mm0_mma_pair_setup_poly(&entry, 30, 4);
  }
  rec_write(record, 0, &data, sizeof data);
}

void inp_read_qmdata(const char* file, const char* record, const char* control, int flag) {
  if (!run_state.master) return;
  std::printf("\n qm file: '%s'\n", file);
  std::fflush(stdout);
  const DataFileScope scope(file);
  std::FILE* f = open_or_stop(file, "qmdata", "");
  qmdata_rec* params = nullptr;
  read_qmdata(&params, f, "qmdata", flag);
  close_library(f);
  qm_store_param_blob(params, record);
  mem(params, 0, -1);
  if (control) {
    unsigned char options[QMCTRL_BYTES] = {};
    if (qm_read_scf_options(reinterpret_cast<qmctrl_rec*>(options)) != 0) run_abort();
    rec_write(control, 0, options, QMCTRL_BYTES);
  }
}

void inp_read_imdata(const char* file, const char* record, const char* fragments) {
  if (!run_state.master) return;
  const DataFileScope scope(file);
  std::FILE* f = open_or_stop(file, "imdata");
  std::printf("\n IM: '%s'\n", file);
  std::fflush(stdout);
  auto* data = static_cast<imdata_rec*>(mem(nullptr, IMDATA_BYTES, 1));
  std::memset(data, 0, IMDATA_BYTES);
  qm_im_read(f, "imdata", data);
  // The template count is the record's second-last int (the last is spare).
  if (size_field(data, static_cast<int>(IMDATA_BYTES) - 8) < 0) {
    std::printf("\n IM: format error in the group '$imdata' of '%s'\n", file);
    run_abort();
  }
  qm_im_normalise(data);
  rec_write(record, 0, data, IMDATA_BYTES);
  read_fragments(f, fragments);
  close_library(f);
  mem(data, 0, -1);
}

} // namespace talvero
