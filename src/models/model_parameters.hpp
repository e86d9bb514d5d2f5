// Parameter-file parsers and set-up services of the model subsystems (QM
// parameters and fitting, MM0, MM, BM and DM force fields, NDDO) that the
// job input set-up calls. The record layouts belong to those subsystems;
// here they are opaque, apart from the few header fields the set-up reads.
#pragma once

#include "runtime/data_tables.hpp"

#include <cstdio>
#include <span>
#include <string>

namespace talvero {

// Every declared field table of the model data formats, in the order of
// docs/models.md: the documentation prints them, and the tests walk them.
std::span<const DataFormatTable* const> model_data_tables();
// The table of that id, or null.
const DataFormatTable* model_data_table_by_id(const std::string& id);

struct bmdata_rec;
struct dmdata_rec;
struct mmdata_rec;
struct mm0data_rec;
struct mmfrag_rec;
struct qmdata_rec;
struct qmctrl_rec;
struct imdata_rec;

// Fixed sizes of the flat model records.
constexpr long long MM0DATA_BYTES = 7596616;
constexpr long long MMFRAG_BYTES = 369824;
constexpr long long IMDATA_BYTES = 4534280;
constexpr int QMCTRL_BYTES = 128;

// Byte offset of the int that holds the total size of the record.
constexpr int BMDATA_SIZE_OFFSET = 112;
constexpr int DMDATA_SIZE_OFFSET = 180;
constexpr int MMDATA_SIZE_OFFSET = 556;

// BM force field: reads the group (rewinding the file) into a new
// memory-stack record; null when the group is missing or malformed.
bmdata_rec* bm_read_params(std::FILE* file, const char* group, int verbose);
// Prints the record as a parameter group under the title.
void bm_write_params(const bmdata_rec* record, const char* title);

// DM model: reads the section into a new memory-stack record, or null.
dmdata_rec* dm_read_dmdata(std::FILE* file, const char* section, int verbose);

// MM force field: the parameter group into a new memory-stack record (or
// null), and its index tables (the record may move; the result is the
// record to use).
mmdata_rec* mm_read_params(std::FILE* file, const char* group);
mmdata_rec* mm_params_index(mmdata_rec* record);
// Master: assigns MM atom types to the stored molecule from the fragment
// templates; an atom that cannot be typed stops the run.
void mm_assign_types(const char* molecule, const char* templates);

// MM0 force field: the parameter group into the fixed-size record; every
// error stops the run.
void mm0_read_params(std::FILE* file, const char* group, mm0data_rec* record);
// The file the record was read from, as the loader names it: the typing
// names it when an atom has no type. Empty until a loader sets it.
void mm0_set_data_file(const char* path);
const char* mm0_data_file();
// Fragment templates shared by MM and MM0: fills the record, whose first
// int is the fragment count (0 without the group, -1 after an error).
int mm_read_fragments(std::FILE* file, const char* group, mmfrag_rec* record);

// QM model parameters: the section into a new memory-stack parameter set
// (every error stops the run); the set stored as a record; the 128-byte
// control record from the input group `scf` (nonzero on a reader error).
void read_qmdata(qmdata_rec** result, std::FILE* file, const char* section, int echo);
void qm_store_param_blob(const qmdata_rec* set, const char* record);
int qm_read_scf_options(qmctrl_rec* record);
// IM model: the group into the zeroed record (a negative count in its last
// int after a format error), then its normalisation.
void qm_im_read(std::FILE* file, const char* group, imdata_rec* record);
void qm_im_normalise(imdata_rec* record);

} // namespace talvero
