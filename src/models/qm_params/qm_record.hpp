// The QM parameter set "qmdata": one self-describing block, a 12,512-byte
// header (counts, small tables, one pointer per parameter array) followed by
// the arrays. Every size follows from the header's counts, so a copy of the
// block at any address is made usable by qm_fix_pointers. The stored form is
// a 32-bit size followed by the block, stale pointers included.
#pragma once

#include "models/qm_params/qm_lists.hpp"

#include <cstddef>
#include <cstdint>

namespace talvero {

constexpr int QM_MAX_Z = 102;      // atomic numbers 0 .. 102
constexpr int QM_MAX_ENTRIES = 102;
constexpr int QM_HEADER_BYTES = 12512;
constexpr int QM_MAX_L = 3;

// A value pair {a, c} ({u, v} for una), a at the lower address.
struct qm_value_pair {
  double a;
  double c;
};

// One parametrised radial function of an atom pair.
struct qm_radial_rec {
  double d[5];  // d0 .. d4
  int form;     // 0 the "a" form, 1 the "b" form
  int marks;    // number of '*' marks (0, 1 or 2)
};
static_assert(sizeof(qm_radial_rec) == 48);

// One record of an entry triple (two centres and a third atom).
struct qm_triad_rec {
  double h[6];
  double b[30];
  int form;  // 0 a, 1 b, 2 B, 3 c, 5 o
  int extra;
};
static_assert(sizeof(qm_triad_rec) == 296);

// The `m` line's options (56 bytes at header offset 704).
struct qm_option_rec {
  double k_scale;  // 1.0 for "K" alone, 0 without K
  int model;
  int k_flag;
  int d_flag;
  int ha_read;
  int vb_read;
  int yb_read;
  int wb_read;
  int e_kind;      // 0, 1 eo, 2 es, 3 ec
  int f_kind;      // 0, 1 fo, 2 fs, 3 fc, 5 fb
  int u_kind;      // 0, 1 uo, 3 uc
  int third_set;   // 1 when a kind is neither 0 nor 3
  int reserved;
};
static_assert(sizeof(qm_option_rec) == 56);

// Pointer slots by byte offset / 8.
enum qm_slot : int {
  QS_EA = 0, QS_FA, QS_F1A, QS_F2A, QS_FDA, QS_CE, QS_CF, QS_CU, QS_GA, QS_G20A, QS_G22A,
  QS_G10A, QS_G12A, QS_G11A, QS_ZA, QS_Z10A, QS_HA, QS_QA, QS_Q1A, QS_Q2A, QS_AEB, QS_R0,
  QS_RA, QS_RB, QS_KX, QS_AFB, QS_AF0B, QS_AF1B, QS_AF2B, QS_AFDB, QS_AUB, QS_BUB, QS_AU0B,
  QS_AU1B, QS_BU1B, QS_AU2B, QS_BU2B, QS_AEO, QS_BEO, QS_AFO, QS_AOF, QS_AFF, QS_AGB,
  QS_AG0B, QS_AG1B, QS_AVB, QS_BVB, QS_AYB, QS_BYB, QS_AG6, QS_UNA, QS_AUNB, QS_ASDB, QS_EB,
  QS_FB, QS_F1B, QS_F2B, QS_FDB, QS_UB, QS_U1B, QS_U2B, QS_EO, QS_ES, QS_FO, QS_FS, QS_FU,
  QS_UO, QS_US, QS_SO, QS_PO, QS_GB, QS_G20B, QS_G22B, QS_G10B, QS_G12B, QS_G11B, QS_VB,
  QS_YB, QS_WB, QS_UNB, QS_SDB, QS_EC, QS_FC, QS_UC, QS_KROWS, QS_KFIRST,
  QS_SLOTS  // 86
};
static_assert(QS_SLOTS == 86);

struct qmdata_rec {
  void* slot[QS_SLOTS];   // 0
  double f0;              // 688
  double sd;              // 696
  qm_option_rec options;  // 704
  int n_entries;          // 760
  int n_types;            // 764
  int max_l;              // 768
  int l_first;            // 772 first number of the `l` line
  int n_k;                // 776 number of `k` records
  int n_k_rows;           // 780 `k` rows besides the end rows
  int p_flags;            // 784
  int size;               // 788 block size in bytes
  int entry_of_z[QM_MAX_Z + 1];
  int type_of_entry[QM_MAX_ENTRIES];
  int z_of_entry[QM_MAX_ENTRIES];
  int rep_of_type[QM_MAX_ENTRIES];
  int valence[QM_MAX_ENTRIES][4];
  int l1[QM_MAX_ENTRIES];
  int l2[QM_MAX_ENTRIES];
  int l3[QM_MAX_ENTRIES];
  int type_l1[QM_MAX_ENTRIES];
  int type_l2[QM_MAX_ENTRIES];
  int type_l3[QM_MAX_ENTRIES];
  int reserved;                         // 6508
  qm_list_byte* list[QM_LIST_COUNT];    // 6512
  int list_count[QM_LIST_COUNT];        // 10512
};
static_assert(sizeof(qmdata_rec) == QM_HEADER_BYTES);
static_assert(offsetof(qmdata_rec, options) == 704);
static_assert(offsetof(qmdata_rec, size) == 788);
static_assert(offsetof(qmdata_rec, entry_of_z) == 792);
static_assert(offsetof(qmdata_rec, valence) == 2428);
static_assert(offsetof(qmdata_rec, reserved) == 6508);
static_assert(offsetof(qmdata_rec, list) == 6512);
static_assert(offsetof(qmdata_rec, list_count) == 10512);

// Packed index of an unordered pair.
inline int qm_packed(int i, int j) {
  const int hi = i > j ? i : j, lo = i > j ? j : i;
  return hi * (hi + 1) / 2 + lo;
}

// Typed views of the slots.
inline double* qm_doubles(const qmdata_rec* q, int slot) { return static_cast<double*>(q->slot[slot]); }
inline double** qm_entry_doubles(const qmdata_rec* q, int slot) {
  return static_cast<double**>(q->slot[slot]);
}
inline qm_value_pair* qm_pairs(const qmdata_rec* q, int slot) {
  return static_cast<qm_value_pair*>(q->slot[slot]);
}
inline qm_value_pair** qm_entry_pairs(const qmdata_rec* q, int slot) {
  return static_cast<qm_value_pair**>(q->slot[slot]);
}
inline qm_radial_rec* qm_radials(const qmdata_rec* q, int slot) {
  return static_cast<qm_radial_rec*>(q->slot[slot]);
}
inline qm_radial_rec** qm_pair_blocks(const qmdata_rec* q, int slot) {
  return static_cast<qm_radial_rec**>(q->slot[slot]);
}
inline qm_triad_rec* qm_triads(const qmdata_rec* q) { return static_cast<qm_triad_rec*>(q->slot[QS_EC]); }
inline qm_triad_rec** qm_triad_blocks(const qmdata_rec* q, int slot) {
  return static_cast<qm_triad_rec**>(q->slot[slot]);
}
inline int** qm_k_records(const qmdata_rec* q) { return static_cast<int**>(q->slot[QS_KROWS]); }
inline int* qm_k_first(const qmdata_rec* q) { return static_cast<int*>(q->slot[QS_KFIRST]); }

// Count of list `list` when all its arguments are 0 or more (0 otherwise).
int qm_list_count_of(const qmdata_rec* q, int list);
// List numbers from the arguments (-1 when an argument is negative).
int qm_list_number(int family_first, int x, int y = 0, int z = 0, int w = 0);

// Radial records of a pair block of the slot (r the row or larger type, c
// the column or smaller type).
int qm_pair_block_length(const qmdata_rec* q, int slot, int r, int c);

// Re-creates every pointer of the block for its current address.
void qm_fix_pointers(qmdata_rec* block);
// Size in bytes of a block with this header (counts and tables filled).
std::int64_t qm_block_size(const qmdata_rec* header);

// Builds a zero-filled set on the memory stack (inputs per Z = 0 .. 102).
// Stops the run when a declared L exceeds 3.
void qm_build_param_blob(qmdata_rec** result, const int* type_of_z, const int* l1_of_z,
                         const int* l2_of_z, const int* l3_of_z, const int (*valence_of_z)[4],
                         const qm_option_rec* options, int k_records, int k_rows);


// On the master: record = 32-bit size, then the block.
void qm_store_param_blob(const qmdata_rec* set, const char* record);
// Every process: reads the record on the master, broadcasts it, places it on
// the memory stack and re-creates its pointers.
qmdata_rec* qm_load_param_blob(const char* record);
// On the master: the model number (the `m` line) of the set stored in the
// record into *model; false when the record holds no set.
bool qm_stored_model(const char* record, int* model);

} // namespace talvero
