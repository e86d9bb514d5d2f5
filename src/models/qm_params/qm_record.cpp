// Layout of the QM parameter set: sizes, pointer placement, the builder and
// the stored record.
#include "models/qm_params/qm_record.hpp"

#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

namespace talvero {

namespace {

// A message on standard output, flushed before a stop.
[[gnu::format(printf, 1, 2)]] void qm_message(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::vprintf(fmt, args);
  va_end(args);
  std::fflush(stdout);
}

// Per-entry vector slots in the order of their pointer arrays, and in the
// order in which each entry's vectors are placed.
constexpr std::array<int, 39> ENTRY_ARRAY_ORDER = {
    QS_FA,   QS_F1A,  QS_F2A,  QS_FDA,  QS_CE,   QS_CF,   QS_CU,  QS_AFF,  QS_GA,   QS_G20A,
    QS_G22A, QS_G10A, QS_G12A, QS_G11A, QS_ZA,   QS_Z10A, QS_HA,  QS_QA,   QS_Q1A,  QS_Q2A,
    QS_AFB,  QS_AF0B, QS_AF1B, QS_AF2B, QS_AFDB, QS_AUB,  QS_AU0B, QS_AU1B, QS_AU2B, QS_AEO,
    QS_AFO,  QS_AOF,  QS_AVB,  QS_AYB,  QS_BYB,  QS_AG6,  QS_AGB, QS_AG0B, QS_AG1B};
// Holds the same 39 slots as the list above, with the pair-function vectors moved ahead of the GA
// to Q2A group. Stored blocks carry no usable addresses, so reordering either list would make
// existing records read back with their vectors swapped.
constexpr std::array<int, 39> ENTRY_VECTOR_ORDER = {
    QS_FA,   QS_F1A,  QS_F2A,  QS_FDA,  QS_CE,   QS_CF,   QS_CU,  QS_AFF,  QS_AFB,  QS_AF0B,
    QS_AF1B, QS_AF2B, QS_AFDB, QS_AUB,  QS_AU0B, QS_AU1B, QS_AU2B, QS_AEO, QS_AFO,  QS_AOF,
    QS_AVB,  QS_AYB,  QS_BYB,  QS_AG6,  QS_AGB,  QS_AG0B, QS_AG1B, QS_GA,  QS_G20A, QS_G22A,
    QS_G10A, QS_G12A, QS_G11A, QS_ZA,   QS_Z10A, QS_HA,   QS_QA,   QS_Q1A, QS_Q2A};
// These slots hold one 16-byte pair per entry directly in the slot's array, with no pointer array
// in between.
constexpr std::array<int, 8> ENTRY_PAIR_SCALARS = {QS_UNA, QS_BUB, QS_BU1B, QS_BU2B,
                                                   QS_BEO, QS_BVB, QS_AUNB, QS_ASDB};

// Picks 16-byte elements over 8-byte ones. The range test leans on the enum order: it also spans
// QS_BUB, QS_BU1B, QS_BU2B and QS_BEO, which do no harm because they are not in the vector lists.
bool is_pair_vector(int slot) {
  return (slot >= QS_AFB && slot <= QS_AOF) || slot == QS_AVB || slot == QS_AYB ||
         slot == QS_BYB || slot == QS_AG6;
}

// For these slots the blocks (r, c) and (c, r) are separate, so they need nt * nt pointers. The
// other slots from QS_FB to QS_WB keep one block per unordered type pair.
bool is_square(int slot) {
  switch (slot) {
  case QS_F1B: case QS_UB: case QS_U1B: case QS_U2B: case QS_EO: case QS_ES: case QS_FO:
  case QS_FS: case QS_FU: case QS_UO: case QS_US: case QS_G20B: case QS_G10B: case QS_G12B:
  case QS_VB: case QS_YB:
    return true;
  default:
    return false;
  }
}

// Number of shells 0 .. l: an L of 2 gives 3 values, and an absent L of -1 gives none.
int plus1(int l) { return l < 0 ? 0 : l + 1; }

// Elements of an entry's vector of the slot.
int entry_length(const qmdata_rec* q, int slot, int e) {
  // Uses the entry's own L values, not the maxima of its type, so two entries of one type can have
  // vectors of different lengths.
  const int a = q->l1[e], b = q->l2[e], c = q->l3[e];
  switch (slot) {
  case QS_FA: case QS_FDA: case QS_AFF: case QS_AFB: case QS_AF0B: case QS_AFDB: case QS_AUB:
  case QS_AU0B: case QS_AFO: case QS_AVB: case QS_AYB: case QS_BYB: case QS_AG6: case QS_AGB:
  case QS_AG0B:
    return plus1(a);
  // One value per shell number present in both sets: L1 = 2 and L2 = 1 give 2 values, and either
  // one absent gives 0.
  case QS_F1A: return (a < 0 || b < 0) ? 0 : std::min(a, b) + 1;
  case QS_F2A: case QS_AF1B: case QS_AF2B: case QS_AU1B: case QS_AU2B: case QS_AG1B:
    return plus1(b);
  case QS_CE: case QS_CF: case QS_CU: case QS_AEO: case QS_AOF: return plus1(c);
  case QS_GA: case QS_ZA: return qm_list_count_of(q, qm_list_number(0, a));
  case QS_G22A: return qm_list_count_of(q, qm_list_number(0, b));
  case QS_G20A: return qm_list_count_of(q, qm_list_number(4, b, a));
  case QS_G10A: case QS_Z10A: return qm_list_count_of(q, qm_list_number(20, b, a));
  case QS_G12A: return qm_list_count_of(q, qm_list_number(36, b, a));
  case QS_G11A: return qm_list_count_of(q, qm_list_number(52, b, a));
  case QS_HA: return qm_list_count_of(q, qm_list_number(68, a));
  case QS_QA: return qm_list_count_of(q, qm_list_number(88, a));
  case QS_Q1A: return qm_list_count_of(q, qm_list_number(92, b, a));
  case QS_Q2A: return qm_list_count_of(q, qm_list_number(88, b));
  // A slot added to the vector order without a case here would get zero length, and its pointer
  // would coincide with the next vector's start.
  default: return 0;
  }
}

} // namespace

// Treats the arguments as base-4 digits above the family's first number: family 128 with 1, 2, 3
// gives 128 + 1 + 8 + 48 = 185. Arguments must not exceed 3, or the number runs into another list.
int qm_list_number(int family_first, int x, int y, int z, int w) {
  if (x < 0 || y < 0 || z < 0 || w < 0) return -1;
  return family_first + x + 4 * y + 16 * z + 64 * w;
}

// Maps the -1 of an absent L to an empty list, so length calculations need no test of their own.
int qm_list_count_of(const qmdata_rec* q, int list) {
  return list < 0 ? 0 : q->list_count[list];
}

// Radial records of a pair block: r the first (row / larger) type, c the
// second (column / smaller) type.
int qm_pair_block_length(const qmdata_rec* q, int slot, int r, int c) {
  // Lengths come from the type maxima, so a block has room for the largest entry of each type.
  // Readers working with a smaller entry must skip the tuples it does not have.
  const int* L1 = q->type_l1;
  const int* L2 = q->type_l2;
  const int* L3 = q->type_l3;
  auto n = [q](int first, int x, int y = 0, int z = 0, int w = 0) {
    return qm_list_count_of(q, qm_list_number(first, x, y, z, w));
  };
  switch (slot) {
  case QS_FB: case QS_FDB: return n(72, L1[c], L1[r]);
  case QS_F1B: return n(72, L2[c], L1[r]);
  case QS_F2B: return n(72, L2[c], L2[r]);
  case QS_UB: return n(88, L1[c]);
  case QS_U1B: return n(92, L2[c], L1[c]);
  case QS_U2B: return n(88, L2[c]);
  case QS_EO: case QS_ES: return plus1(L3[c]);
  case QS_FO: case QS_FS: case QS_US: return n(72, L1[c], L3[r]);
  case QS_FU: case QS_UO: return n(92, L1[c], L3[c]);
  case QS_SO: case QS_PO: return n(72, L3[c], L3[r]);
  case QS_GB: return n(112, L1[c], L1[r]);
  case QS_G20B: return n(112, L2[c], L1[r]);
  case QS_G22B: return n(112, L2[c], L2[r]);
  case QS_G10B: return n(128, L2[c], L1[c], L1[r]);
  case QS_G12B: return n(128, L2[c], L1[c], L2[r]);
  // The one four-digit family: its numbers run from 192 to 192 + 255 = 447, ending just below the
  // family that starts at 448.
  case QS_G11B: return n(192, L2[c], L1[c], L2[r], L1[r]);
  case QS_VB: return n(108, L1[c]);
  case QS_YB: return n(448, L1[c], L1[r]);
  case QS_WB: return n(464, L1[c], L1[r]);
  default: return 0;
  }
}

namespace {

// Walks the data area in placement order; with a base address it also writes
// the pointers, otherwise it only measures.
class Layout {
public:
  // A null base selects the measuring pass. For the writing pass, base must be the address of the
  // same block that header points to, since the pointers are stored through the header.
  Layout(const qmdata_rec* header, char* base) : q_(header), base_(base) {}

  // The order of the steps below is the storage format itself. Measuring and writing both go
  // through this one walk, so the computed size and the placed arrays agree; a step moved or added
  // here changes where everything after it lies in stored blocks.
  void run() {
    const int ne = q_->n_entries, nt = q_->n_types;
    // Counts of unordered pairs including equal ones, in 64 bits so that the byte products below
    // do not overflow: 3 entries give 6 pairs.
    const std::int64_t pe = std::int64_t{ne} * (ne + 1) / 2, pt = std::int64_t{nt} * (nt + 1) / 2;
    // Each k record has one end row besides its data rows, hence the sum.
    const int nk = q_->n_k, nrows = q_->n_k + q_->n_k_rows;
    const bool f3 = q_->options.f_kind == 3, u3 = q_->options.u_kind == 3;
    const bool e3 = q_->options.e_kind == 3;
    // 1-3: pointer arrays.
    for (int s : ENTRY_ARRAY_ORDER) slot(s, take(8 * std::int64_t{ne}));
    // Relies on QS_FB .. QS_WB being consecutive in the enum. With 3 types a square slot takes 9
    // pointers (72 bytes) and a packed one 6 (48 bytes).
    for (int s = QS_FB; s <= QS_WB; ++s) slot(s, take(8 * (is_square(s) ? std::int64_t{nt} * nt : pt)));
    if (f3) slot(QS_FC, take(8 * ne * pe));
    if (u3) slot(QS_UC, take(8 * ne * pe));
    // 4: k pointers, scalars and value pairs per entry.
    slot(QS_KROWS, take(8 * std::int64_t{nk}));
    for (int s : {QS_EA, QS_AEB, QS_R0, QS_RA}) slot(s, take(8 * std::int64_t{ne}));
    slot(QS_RB, take(8 * pe));
    for (int s : ENTRY_PAIR_SCALARS) slot(s, take(16 * std::int64_t{ne}));
    // 5: each entry's vectors.
    for (int e = 0; e < ne; ++e)
      for (int s : ENTRY_VECTOR_ORDER) {
        // The space is taken in both passes; only the store below depends on the base. An empty
        // vector still gets a non-null address, so its length has to be checked before reading.
        void* p = take(std::int64_t{entry_length(q_, s, e)} * (is_pair_vector(s) ? 16 : 8));
        // Writes into the pointer array placed in the first step, which is why those arrays must
        // come before the vectors.
        if (base_) static_cast<void**>(q_->slot[s])[e] = p;
      }
    // 6: per-pair radial records.
    slot(QS_EB, take(48 * pt));
    slot(QS_SDB, take(48 * pt));
    // Unlike the two above, this is indexed by ordered entry pairs, so it has ne * ne records
    // rather than a packed triangle over types.
    slot(QS_UNB, take(48 * std::int64_t{ne} * ne));
    // 7: pair blocks.
    for (int i = 0; i < nt; ++i)
      for (int j = 0; j <= i; ++j)
        for (int s = QS_FB; s <= QS_WB; ++s) {
          if (!is_square(s)) {
            block(s, qm_packed(i, j), i, j);
          } else {
            // Places both orientations, but a diagonal block once only. With 3 types, i = 2 and j
            // = 1 fill indexes 7 and 5.
            block(s, i * nt + j, i, j);
            if (i != j) block(s, j * nt + i, j, i);
          }
        }
    // 8, 9: triples.
    if (e3) slot(QS_EC, take(296 * ne * pe));
    if (f3 || u3)
      for (int s1 = 0; s1 < ne; ++s1)
        for (int s2 = 0; s2 <= s1; ++s2)
          for (int s3 = 0; s3 < ne; ++s3) {
            // The third entry runs fastest within each packed pair: with 3 entries, s1 = 2, s2 =
            // 1, s3 = 0 gives 0 + 3 * 4 = 12.
            const std::int64_t t = s3 + std::int64_t{ne} * qm_packed(s1, s2);
            if (f3) {
              // The length here depends only on the pair (s1, s2), while the QS_UC length below
              // depends only on the third entry s3.
              const int n = qm_list_count_of(q_, qm_list_number(480, q_->l1[s2], q_->l1[s1]));
              void* p = take(296 * std::int64_t{n});
              if (base_) qm_triad_blocks(q_, QS_FC)[t] = static_cast<qm_triad_rec*>(p);
            }
            if (u3) {
              const int n = qm_list_count_of(q_, qm_list_number(496, q_->l1[s3]));
              void* p = take(296 * std::int64_t{n});
              if (base_) qm_triad_blocks(q_, QS_UC)[t] = static_cast<qm_triad_rec*>(p);
            }
          }
    // 10: k values, first-record table and rows.
    slot(QS_KX, take(8 * std::int64_t{nk}));
    slot(QS_KFIRST, take(4 * (std::int64_t{ne} + 1)));
    // A row is five ints. These 4-byte items come after all arrays of doubles and pointers, so
    // they cannot upset the 8-byte alignment of those.
    int* rows = static_cast<int*>(take(20 * std::int64_t{nrows}));
    if (base_ && nk > 0) k_pointers(rows, nk, nrows);
    // 11: index lists.
    lists();
  }

  std::int64_t end() const { return pos_; }

private:
  void* take(std::int64_t bytes) {
    void* p = base_ ? base_ + pos_ : nullptr;
    pos_ += bytes;
    return p;
  }
  void slot(int s, void* p) {
    if (base_) const_cast<qmdata_rec*>(q_)->slot[s] = p;
  }
  void block(int s, int index, int r, int c) {
    void* p = take(48 * std::int64_t{qm_pair_block_length(q_, s, r, c)});
    if (base_) qm_pair_blocks(q_, s)[index] = static_cast<qm_radial_rec*>(p);
  }
  // Recovers the record starts from the row contents: a negative first int marks an end row, and
  // the next record starts right after it. First ints 4, -1, 2, -1 with two records give pointers
  // to rows 0 and 2. The result reflects the rows as they stand at the time of the call.
  void k_pointers(int* rows, int nk, int nrows) {
    int** ptr = qm_k_records(q_);
    int rec = 0;
    ptr[rec++] = rows;
    // Stopping one row early keeps the next start inside the table. Records for which no end row
    // was found are then pointed at the last row.
    for (int r = 0; r + 1 < nrows && rec < nk; ++r)
      if (rows[5 * r] < 0) ptr[rec++] = rows + 5 * (r + 1);
    while (rec < nk) ptr[rec++] = rows + 5 * (nrows - 1);
  }
  void list(int k) {
    if (k < 0) return;
    const int width = qm_list_families()[qm_list_family_of(k)].width;
    void* p = take(std::int64_t{q_->list_count[k]} * width);
    if (base_) const_cast<qmdata_rec*>(q_)->list[k] = static_cast<qm_list_byte*>(p);
  }
  // Visits only arguments up to max_l, matching the counts set by the builder, so larger lists
  // have no space. The nesting fixes the placement order, which is not the numerical order of the
  // lists. With max_l = -1 nothing is placed.
  void lists() {
    const int m = q_->max_l;
    for (int y = 0; y <= m; ++y) {
      list(qm_list_number(0, y));
      for (int x = 0; x <= m; ++x)
        for (int f : {4, 20, 36, 52}) list(qm_list_number(f, x, y));
      list(qm_list_number(68, y));
    }
    for (int y = 0; y <= m; ++y) {
      for (int x = 0; x <= m; ++x) {
        list(qm_list_number(72, x, y));
        list(qm_list_number(92, x, y));
      }
      list(qm_list_number(88, y));
    }
    for (int y = 0; y <= m; ++y) {
      for (int x = 0; x <= m; ++x)
        for (int f : {112, 448, 464}) list(qm_list_number(f, x, y));
      list(qm_list_number(108, y));
    }
    for (int z = 0; z <= m; ++z)
      for (int y = 0; y <= m; ++y)
        for (int x = 0; x <= m; ++x) list(qm_list_number(128, x, y, z));
    for (int z = 0; z <= m; ++z)
      for (int y = 0; y <= m; ++y)
        for (int x = 0; x <= m; ++x)
          for (int w = 0; w <= m; ++w) list(qm_list_number(192, w, x, y, z));
    for (int y = 0; y <= m; ++y) {
      for (int x = 0; x <= m; ++x) list(qm_list_number(480, x, y));
      list(qm_list_number(496, y));
    }
  }

  const qmdata_rec* q_;
  char* base_;
  std::int64_t pos_ = QM_HEADER_BYTES;
};

} // namespace

// Needs the counts, L tables and list counts of the header to be filled in already. The old
// pointer values are overwritten, not read, so a block copied from another address is a valid
// input.
void qm_fix_pointers(qmdata_rec* block) {
  Layout(block, reinterpret_cast<char*>(block)).run();
}

// Touches nothing but the header, so it can be called before the block exists.
std::int64_t qm_block_size(const qmdata_rec* header) {
  Layout layout(header, nullptr);
  layout.run();
  return layout.end();
}

// Fills a temporary header first, because the block's size follows from it, then allocates, copies
// and places. The result lives on the memory stack; the temporary header is freed on return.
void qm_build_param_blob(qmdata_rec** result, const int* type_of_z, const int* l1_of_z,
                         const int* l2_of_z, const int* l3_of_z, const int (*valence_of_z)[4],
                         const qm_option_rec* options, int k_records, int k_rows) {
  auto header = std::make_unique<qmdata_rec>();
  std::memset(header.get(), 0, sizeof(qmdata_rec));
  qmdata_rec& h = *header;
  h.options = *options;
  h.max_l = -1;
  int ne = 0, nt = 0;
  for (int t = 0; t < QM_MAX_ENTRIES; ++t) h.type_l1[t] = h.type_l2[t] = h.type_l3[t] = -1;
  for (int z = 0; z <= QM_MAX_Z; ++z) {
    h.entry_of_z[z] = -1;
    // A negative L1 marks an element without parameters. The others are numbered in order of Z:
    // elements 1, 6 and 8 become entries 0, 1 and 2.
    if (l1_of_z[z] < 0) continue;
    if (ne >= QM_MAX_ENTRIES) {
      qm_message("qmdata: more than %d elements with parameters\n", QM_MAX_ENTRIES);
      run_abort();
    }
    const int e = ne++, t = type_of_z[z];
    if (t < 0 || t >= QM_MAX_ENTRIES) {
      qm_message("qmdata: element %d has no valid type number (%d)\n", z, t);
      run_abort();
    }
    h.entry_of_z[z] = e;
    h.z_of_entry[e] = z;
    h.type_of_entry[e] = t;
    h.l1[e] = l1_of_z[z];
    h.l2[e] = l2_of_z[z];
    h.l3[e] = l3_of_z[z];
    h.max_l = std::max({h.max_l, h.l1[e], h.l2[e], h.l3[e]});
    // One more than the highest type number seen. Type numbers skipped in between still count and
    // keep L values of -1, which give them empty blocks.
    nt = std::max(nt, t + 1);
    // The bound of 4 protects the valence row, since too large an L is rejected only after the
    // loop.
    for (int l = 0; l <= h.l1[e] && l < 4; ++l) h.valence[e][l] = valence_of_z[z][l];
    // Must run before the maxima are raised. The representative has the largest L1, then the
    // largest L2; on a tie the earlier element stays.
    if (h.l1[e] > h.type_l1[t] || (h.l1[e] == h.type_l1[t] && h.l2[e] > h.type_l2[t]))
      h.rep_of_type[t] = z;
    h.type_l1[t] = std::max(h.type_l1[t], h.l1[e]);
    h.type_l2[t] = std::max(h.type_l2[t], h.l2[e]);
    h.type_l3[t] = std::max(h.type_l3[t], h.l3[e]);
  }
  if (h.max_l > QM_MAX_L) run_abort();
  for (int t = nt; t < QM_MAX_ENTRIES; ++t) h.type_l1[t] = h.type_l2[t] = h.type_l3[t] = 0;
  h.n_entries = ne;
  h.n_types = nt;
  h.n_k = k_records;
  h.n_k_rows = k_rows;
  for (int k = 0; k < QM_LIST_COUNT; ++k) {
    int a[4];
    qm_list_args(k, a);
    const bool inside = std::all_of(a, a + 4, [&](int v) { return v <= h.max_l; });
    // Called without a target, qm_list_run gives the count only. The counts must be known before
    // the size is computed, because the lists are part of the block.
    h.list_count[k] = (h.max_l >= 0 && inside) ? qm_list_run(k, nullptr) : 0;
  }
  const std::int64_t size = qm_block_size(&h);
  // The size is kept as a 32-bit int in the header and in the stored record.
  if (size > 0x7fffffff) {
    qm_message("qmdata: the parameter set needs %lld bytes, more than the record holds\n",
                static_cast<long long>(size));
    run_abort();
  }
  h.size = static_cast<int>(size);
  auto* block = static_cast<qmdata_rec*>(mem(nullptr, size, 1));
  std::memset(static_cast<void*>(block), 0, static_cast<std::size_t>(size));
  // The header, including its size, must be in place before the pointers are made, and the list
  // pointers must exist before the lists are filled below.
  std::memcpy(static_cast<void*>(block), &h, sizeof(qmdata_rec));
  qm_fix_pointers(block);
  for (int k = 0; k < QM_LIST_COUNT; ++k)
    if (block->list_count[k] > 0) qm_list_run(k, block->list[k]);
  *result = block;
}

void qm_store_param_blob(const qmdata_rec* set, const char* record) {
  if (!run_state.master) return;
  const std::int32_t size = set->size;
  rec_alloc(record, 4 + std::int64_t{size});
  rec_write(record, 0, &size, 4);
  rec_write(record, 4, set, size);
}

qmdata_rec* qm_load_param_blob(const char* record) {
  std::int32_t size = 0;
  if (run_state.master) rec_read(record, 0, &size, 4);
  // Every process needs the size before it can allocate, and sharing it ahead of the check makes
  // them all take the same branch.
  message(&size, 1, MSG_INT, 0, 'b');
  if (size < QM_HEADER_BYTES) {
    if (run_state.master) qm_message("record '%s' holds no QM parameter set\n", record);
    run_stop_all();
  }
  auto* block = static_cast<qmdata_rec*>(mem(nullptr, size, 1));
  if (run_state.master) rec_read(record, 4, block, size);
  message(block, size, MSG_CHAR, 0, 'b');
  // The broadcast copy carries pointers from the process that stored it, so each process rebuilds
  // them for its own address.
  qm_fix_pointers(block);
  return block;
}

bool qm_stored_model(const char* record, int* model) {
  if (!rec_exists(record) || rec_size(record) < 4 + QM_HEADER_BYTES) return false;
  std::int32_t size = 0;
  rec_read(record, 0, &size, 4);
  if (size < QM_HEADER_BYTES) return false;
  // Skips the leading size: 4 + 704 + 8 = 716, so the model is read without loading the block.
  constexpr long long at = 4 + offsetof(qmdata_rec, options) + offsetof(qm_option_rec, model);
  rec_read(record, at, model, sizeof *model);
  return true;
}

} // namespace talvero
