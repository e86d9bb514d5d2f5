// The "mm0data" record: initialiser, the text reader of "$mm0data" and the
// type-moment print.
#include "models/mm0/mm0_params.hpp"

#include "models/mm0/mm0_fields.hpp"

#include "models/mm0/mm_fragments.hpp"
#include "models/model_parameters.hpp"
#include "runtime/data_fields.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace talvero {

// Reads the text of a parameter group into the flat mm0data record and prints site charges and
// moments by type name. mm0_read_params empties the record, finds the group and hands the file to
// Mm0Reader, whose loop sorts words into keywords, block headers, type lines and data lines. A
// data line turns type names into indexes and (type, multiplicity) pairs into slots, finds or
// numbers its table entry, then takes its values in the column order of the last header. Types
// must be declared before the blocks, because their count is a stride of several tables. Code that
// looks entries up has to use the same index formulas.
const DataFormatTable data_table_mm0data = data_format_table(
    "mm0data", "mm0data", "theories MM0 and MM0_N2, tasks MM0DIMER and MM0", kMm0Records, kMm0Fields);

static_assert(sizeof(mm0data_rec) == MM0DATA_BYTES);

namespace {

// The position in this list is the block number: it indexes kColumns, kArity and the record's
// column lists and selects the cases in read_line and orient, so all of them must be reordered
// together.
const char* const kBlocks[MM0_COLUMN_LISTS] = {"atom", "bond", "pair", "bo", "ec", "uc",
                                               "vc",   "qc",   "et",   "ut", "ez", "uz"};

// Column names of the twelve blocks, in the order of the record's lists:
// the table's fields of each block.
std::vector<const char*> block_columns(const char* block) {
  std::vector<const char*> names;
  // The order of the rows in kMm0Fields fixes where a value is stored, because read_header numbers
  // the columns by their position in this result.
  for (const DataFieldSpec& f : kMm0Fields)
    if (std::strcmp(f.record, block) == 0) names.push_back(f.field);
  return names;
}
const std::vector<const char*> kColumns[MM0_COLUMN_LISTS] = {
    block_columns("atom"), block_columns("bond"), block_columns("pair"), block_columns("bo"),
    block_columns("ec"),   block_columns("uc"),   block_columns("vc"),   block_columns("qc"),
    block_columns("et"),   block_columns("ut"),   block_columns("ez"),   block_columns("uz")};

// Being consteval, the lookup runs at compile time, so both names must be constants.
consteval const DataFieldSpec& mm0_field(const char* record, const char* name) {
  return data_field(kMm0Fields, record, name);
}

// Types joined by one data line of each block.
constexpr int kArity[MM0_COLUMN_LISTS] = {1, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4};

// A first letter from i to n marks an integer column: kvb is read as a whole number, b0 as a
// double. A new column's name therefore decides its type.
bool is_int_column(const char* name) { return name[0] >= 'i' && name[0] <= 'n'; }

// Some formats passed here hold no %s; printf then ignores the extra argument.
[[noreturn]] void stop_params(const char* format, const char* word) {
  std::printf(format, word);
  run_abort();
}
[[noreturn]] void stop_n(const char* format, int n) {
  std::printf(format, n);
  run_abort();
}

// The methods share one word buffer: run() leaves the current word in word_, and the method it
// calls starts from that word and overwrites it. block_ stays -1 until the first block header, and
// in_types_ tells a type line from a data line.
class Mm0Reader {
public:
  Mm0Reader(std::FILE* f, mm0data_rec* r) : f_(f), r_(r) {}

  void run() {
    for (;;) {
      if (mm_text_at_end(f_)) return;
      if (std::fscanf(f_, "%64s", word_) != 1) {
        std::printf("\n %s: the group '$mm0data' has no $end\n", data_file_shown().c_str());
        stop_params("\n mm0data: the group ends before $end\n", "");
      }
      if (word_[0] == '#') {
        mm_text_skip_comment(f_);
        continue;
      }
      // Keywords and block names are tested before type names, so a type called "r0" or "bond"
      // could not start a line.
      if (std::strcmp(word_, "model") == 0) {
        read_model_line();
        continue;
      }
      if (std::strcmp(word_, "r0") == 0) {
        // The stretch, bend and torsion distances of the model Hessian.
        if (!data_read_fields(f_, r_->r0, 3, {"mm0data", "r0"}, mm0_field("r0", "distance"))) run_abort();
        continue;
      }
      if (std::strcmp(word_, "type") == 0) {
        // Bond, pair and slot indexes contain type_count, so a type added after data would shift
        // entries that are already stored.
        if (typed_ || block_ >= 0) stop_params("\n mm0data: a second type block or one after data\n", "");
        typed_ = true;
        in_types_ = true;
        continue;
      }
      const int b = block_of(word_);
      if (b >= 0) {
        in_types_ = false;
        // The same block may come again with another header; its lines then follow the new column
        // order.
        block_ = b;
        read_header();
        continue;
      }
      if (in_types_)
        read_type();
      else
        read_line();
    }
  }

private:
  // " eq %d nv %d vmm %d"; a missing part leaves its field as it was. Each
  // value is read as a word, so that one that is no whole number is named
  // with its key.
  void read_model_line() {
    // The parts are accepted in this order only. With "eq 1 vmm 2" eq is stored, then "vmm" is
    // found where "nv" is due, and the word goes back to run().
    const char* const keys[3] = {"eq", "nv", "vmm"};
    const DataFieldSpec* fields[3] = {&mm0_field("model", "eq"), &mm0_field("model", "nv"),
                                      &mm0_field("model", "vmm")};
    int32_t* dest[3] = {&r_->model, &r_->nv, &r_->vmm};
    for (int k = 0; k < 3; ++k) {
      // The position is taken before the word is read, so that the fseek below can give back a
      // word that belongs to the next line.
      const long mark = std::ftell(f_);
      char w[65] = {};
      if (std::fscanf(f_, "%64s", w) != 1 || std::strcmp(w, keys[k]) != 0) {
        std::fseek(f_, mark, SEEK_SET);
        return;
      }
      int v = 0;
      if (!data_read_field(f_, v, {"mm0data", "model", keys[k]}, *fields[k])) run_abort();
      *dest[k] = v;
    }
  }

  static int block_of(const char* w) {
    for (int b = 0; b < MM0_COLUMN_LISTS; ++b)
      if (std::strcmp(kBlocks[b], w) == 0) return b;
    return -1;
  }

  // A name of at most 31 characters.
  void check_name() {
    // type_name holds 32 bytes, one of them for the closing zero. word_ can hold 64 characters, so
    // a longer name is still seen as too long here.
    if (std::strlen(word_) >= 32)
      stop_params("\n mm0data: type name '%s' longer than 31 characters\n", word_);
  }

  // Stores one type with its further names, each joined by '='. A word ends only at white space,
  // so "A=B" without blanks arrives as a single name.
  void read_type() {
    const int T = r_->type_count;
    if (T == MM0_MAX_TYPES) {
      data_refuse_print({"mm0data", "type"}, std::string("'") + word_ + "' is type " +
                                                 std::to_string(T + 1) + ", the block holds at most " +
                                                 std::to_string(MM0_MAX_TYPES) + " types");
      stop_n("N=%d\n", T + 1);
    }
    check_name();
    // The memcpy calls below copy no closing zero; it comes from this clearing of all five name
    // fields.
    std::memset(r_->type_name[T], 0, sizeof r_->type_name[T]);
    std::memcpy(r_->type_name[T][0], word_, std::strlen(word_));
    int k = 1;
    while (mm_text_take_char(f_, '=')) {
      if (std::fscanf(f_, "%64s", word_) != 1) stop_params("\n mm0data: a name after '='?\n", "");
      check_name();
      if (k == MM0_NAMES_PER_TYPE)
        stop_params("\n mm0data: more than 5 names of type '%s'\n", r_->type_name[T][0]);
      std::memcpy(r_->type_name[T][k++], word_, std::strlen(word_));
    }
    // Counted last, once all its names are stored. Lookup through mm0_type_index uses the first
    // name only.
    r_->type_count = T + 1;
  }

  // Turns the header's names into codes for read_line: a code c >= 0 means v[c], a negative one
  // ints[-c - 1]. The first integer column of the block gets -1 and lands in ints[0], the second
  // gets -2 and lands in ints[1].
  void read_header() {
    columns_.clear();
    column_names_.clear();
    const std::vector<const char*>& names = kColumns[block_];
    int nint = 0;
    std::vector<int> index(names.size());
    for (std::size_t i = 0, nd = 0; i < names.size(); ++i)
      index[i] = is_int_column(names[i]) ? -(++nint) : static_cast<int>(nd++);
    for (;;) {
      if (std::fscanf(f_, "%64s", word_) != 1) return;
      if (std::strcmp(word_, "{") == 0) continue;
      if (std::strcmp(word_, "}") == 0) return;
      // The opening brace may stand alone or be glued to the first name. The closing brace has to
      // be a word of its own.
      const char* w = word_[0] == '{' ? word_ + 1 : word_;
      std::size_t i = 0;
      while (i < names.size() && std::strcmp(names[i], w) != 0) ++i;
      if (i == names.size()) {
        std::string all;
        for (const char* c : names) all += std::string(" ") + c;
        data_refuse_print({"mm0data", kBlocks[block_]},
                          std::string("'") + w + "' is not a column of the block (columns:" + all + ")");
        stop_params(" '%s'?\n", word_);
      }
      // Both lists grow together, since read_line uses one index for the two. A name given twice
      // is read twice, and the later value stays.
      columns_.push_back(index[i]);
      column_names_.push_back(names[i]);
    }
  }

  int type_of_word() {
    const int t = mm0_type_index(r_, word_);
    if (t < 0) {
      data_refuse_print({"mm0data", record_},
                        std::string("'") + word_ + "' is not a type of the 'type' block");
      stop_params("'%s'?\n", word_);
    }
    return t;
  }

  // Slot of neighbour type n with multiplicity m at centre type c, made on
  // both sides when new.
  int slot(int c, int n, int m) {
    if (m < 0 || m >= MM0_MULTIPLICITIES)
      stop_n("\n mm0data: multiplicity %d outside 0 .. 63\n", m);
    // With T = 3 and K = 64, neighbour 2 with multiplicity 0 at centre 1 is cell (3*1 + 2)*64 =
    // 320, and its mirror at centre 2 is cell (3*2 + 1)*64 = 448. slot_count has 24 entries, which
    // is why read_line checks the type count before it calls this.
    const int T = r_->type_count, K = r_->multiplicity_limit;
    int32_t& s = r_->slot_map[(T * c + n) * K + m];
    if (s >= 0) return s;
    // Room is checked on both sides before either count grows, because a slot and its mirror exist
    // together or not at all. When n equals c both are the same cell and only one slot is used.
    if (r_->slot_count[c] >= MM0_SLOTS || (n != c && r_->slot_count[n] >= MM0_SLOTS)) {
      data_refuse_print({"mm0data", record_},
                        "a type takes at most " + std::to_string(MM0_SLOTS) +
                            " (neighbour type, multiplicity) combinations");
      stop_n("M=%d\n", r_->slot_limit);
    }
    s = r_->slot_count[c]++;
    if (n != c) r_->slot_map[(T * n + c) * K + m] = r_->slot_count[n]++;
    return s;
  }

  // Hands out 0 .. limit - 1 in order of first use; the number is the index of the entry in the
  // group's arrays.
  int next_number(int32_t& count, int limit, const char* what) {
    if (count == limit) {
      std::printf("\n mm0data: more than %d %s\n", limit, what);
      run_abort();
    }
    return count++;
  }

  void read_line() {
    if (block_ < 0) {
      data_refuse_print({"mm0data", word_}, "no such keyword (model, r0, type or a block name:"
                                            " atom, bond, pair, bo, ec, uc, vc, qc, et, ut, ez, uz)");
      stop_params("'%s'?\n", word_);
    }
    const int arity = kArity[block_];
    // Set before the first type_of_word call, which quotes it when it refuses a name.
    record_ = std::string(kBlocks[block_]) + " " + word_;
    int t[4] = {type_of_word(), 0, 0, 0}, m[3] = {0, 0, 0};
    for (int k = 1; k < arity; ++k) {
      long long mk = 0;
      if (std::fscanf(f_, "%lld%64s", &mk, word_) != 2)
        stop_params("\n mm0data: a multiplicity and a type name after '%s'?\n", word_);
      // Multiplicities 0 to 63 (slot lookup); a larger one is refused here
      // before it can wrap into that range.
      if (!data_check_int(mk, {"mm0data", record_, "multiplicity"}, 0, MM0_MULTIPLICITIES - 1))
        stop_n("\n mm0data: multiplicity %d outside 0 .. 63\n",
               static_cast<int>(std::clamp<long long>(mk, INT_MIN, INT_MAX)));
      m[k - 1] = static_cast<int>(mk);
      record_ += " " + std::to_string(mk) + " " + word_;
      t[k] = type_of_word();
    }
    const int T = r_->type_count, M = r_->slot_limit;
    // Only the atom table has room for 128 types. The others and the slot arrays are sized for 24,
    // so this must come before the first slot call.
    if (block_ > 0 && T > MM0_PAIR_TYPES)
      stop_n("\n mm0data: the pair tables hold 24 types, %d are declared\n", T);
    double* v = nullptr;
    // Only the bond case sets this pointer, so an integer column in another block would need a
    // target of its own.
    int32_t* ints = nullptr;
    int32_t* present = nullptr;
    // Index in a lower triangle, the same for both orders: (1, 3) and (3, 1) give 3*4/2 + 1 = 7.
    // With 24 types the largest is 299, which fits the 300 ordinary entries.
    auto pidx = [](int i, int j) {
      return std::max(i, j) * (std::max(i, j) + 1) / 2 + std::min(i, j);
    };
    switch (block_) {
    case 0: v = r_->atom[t[0]]; break;
    case 1: {
      int e = pidx(t[0], t[1]);
      if (m[0] > 0) {
        const int s = slot(t[1], t[0], m[0]);
        int32_t& special = r_->bond_special[M * t[1] + s];
        if (special < 0) {
          if (r_->special_bond_count == MM0_SPECIAL) {
            data_refuse_print({"mm0data", record_}, "more than " + std::to_string(MM0_SPECIAL) +
                                                        " bonds with a multiplicity above 0");
            stop_n("Nij=%d\n", MM0_SPECIAL + 1);
          }
          special = r_->special_bond_count++;
          // The number is also stored under the slot seen from the other end, so "A m B" and "B m
          // A" reach one entry.
          r_->bond_special[M * t[0] + slot(t[0], t[1], m[0])] = special;
        }
        // Special bonds follow the ordinary ones directly: with 3 types those take 0 .. 5 and the
        // first special bond is entry 6.
        e = T * (T + 1) / 2 + special;
      }
      v = r_->bond[e].v;
      // ints[1] reaches keb, which must stay right behind kvb in the entry.
      ints = &r_->bond[e].kvb;
      break;
    }
    case 2: {
      // Unlike bonds, pairs are directed: with T = 3 the line "0 .. 2" goes to entry 6 and "2 ..
      // 0" to entry 2. Hence the special number below is stored at the second type only.
      int e = T * t[1] + t[0];
      if (m[0] > 0) {
        const int s = slot(t[1], t[0], m[0]);
        int32_t& special = r_->pair_special[M * t[1] + s];
        if (special < 0) {
          if (r_->special_pair_count == MM0_SPECIAL) {
            data_refuse_print({"mm0data", record_}, "more than " + std::to_string(MM0_SPECIAL) +
                                                        " pairs with a multiplicity above 0");
            stop_n("Nij=%d\n", MM0_SPECIAL + 1);
          }
          special = r_->special_pair_count++;
        }
        e = T * T + special;
      }
      v = r_->pair[e];
      break;
    }
    case 3:
      if (m[0] != 0) stop_n("\n mm0data: a bo line takes multiplicity 0, not %d\n", m[0]);
      v = r_->bo[pidx(t[0], t[1])];
      break;
    case 4:
    case 5:
    case 6:
    case 7: {
      // The middle type is the centre. Its two neighbours may come in either order, so the number
      // is stored under (s2, s1) and (s1, s2), and the four blocks ec, uc, vc and qc share it.
      const int s1 = slot(t[1], t[0], m[0]), s2 = slot(t[1], t[2], m[1]);
      int32_t& num = r_->three_body_map[M * M * t[1] + M * s2 + s1];
      if (num < 0) {
        num = next_number(r_->three_body_count, MM0_GROUPS, "three-body numbers");
        r_->three_body_map[M * M * t[1] + M * s1 + s2] = num;
      }
      mm0_three_body_entry* blocks[4] = {r_->ec, r_->uc, r_->vc, r_->qc};
      mm0_three_body_entry& e = blocks[block_ - 4][num];
      v = e.v;
      present = &e.present;
      break;
    }
    case 8:
    case 9: {
      // The fourth type is the centre here, and m[k] belongs to neighbour t[k].
      const int s[3] = {slot(t[3], t[0], m[0]), slot(t[3], t[1], m[1]), slot(t[3], t[2], m[2])};
      auto at = [&](int a, int b, int c) -> int32_t& {
        return r_->centre_map[M * M * M * t[3] + M * M * a + M * b + c];
      };
      int num = at(s[2], s[1], s[0]);
      if (num < 0) {
        num = next_number(r_->centre_count, MM0_GROUPS, "centre numbers");
        // All six orders of the neighbours get the number, so a later lookup need not sort its
        // slots. Equal slots just write the same cell again.
        const int p[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        for (const auto& q : p) at(s[q[0]], s[q[1]], s[q[2]]) = num;
      }
      r_->centre_zero_max = std::max(r_->centre_zero_max, (m[0] == 0) + (m[1] == 0) + (m[2] == 0));
      mm0_centre_entry& e = (block_ == 8 ? r_->et : r_->ut)[num];
      v = e.v;
      present = &e.present;
      break;
    }
    default: {
      // x and y are slots at the third type, u and w at the second; x and u describe the middle
      // bond from its two ends. Storing the number from both ends lets the line read backwards
      // find the same entry.
      const int x = slot(t[2], t[1], m[1]), y = slot(t[2], t[3], m[2]);
      const int u = slot(t[1], t[2], m[1]), w = slot(t[1], t[0], m[0]);
      int32_t& num = r_->torsion_map[M * M * M * t[2] + M * M * x + M * y + w];
      if (num < 0) {
        num = next_number(r_->torsion_count, MM0_GROUPS, "torsion numbers");
        r_->torsion_map[M * M * M * t[1] + M * M * u + M * w + y] = num;
      }
      r_->torsion_zero_max =
          std::max(r_->torsion_zero_max, (m[0] == 0) + (m[1] == 0) + (m[2] == 0));
      mm0_torsion_entry& e = (block_ == 10 ? r_->ez : r_->uz)[num];
      v = e.v;
      present = &e.present;
      break;
    }
    }
    // The header's columns, each through its row of the table (as
    // mm0_read_columns reads them, with the refusal naming the column).
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const DataPlace at{"mm0data", record_, column_names_[i]};
      const DataFieldSpec& field = *data_table_mm0data.field(kBlocks[block_], column_names_[i]);
      // A column missing from the header is not written; it keeps the zero from mm0_params_init or
      // the value of an earlier line for the same entry.
      const int c = columns_[i];
      int whole = 0;
      const bool ok = c >= 0 ? data_read_field(f_, v[c], at, field) : data_read_field(f_, whole, at, field);
      if (!ok) stop_params("\n mm0data: values of the %s line?\n", kBlocks[block_]);
      if (c < 0) ints[-c - 1] = whole;
    }
    orient(v, present, t, m);
  }

  // Values are kept for the orientation with the lower type index first.
  void orient(double* v, int32_t* present, const int* t, const int* m) {
    switch (block_) {
    case 1: {
      // This value changes sign with the direction of the bond, so a line given with the higher
      // type first is turned round.
      if (t[1] < t[0]) v[11] = -v[11];
      // Restores thirds that were cut in the text: 0.333333 gives x = 0.999999, within 1e-5 of 1,
      // and becomes 1/3. 0.3 gives 0.9 and stays as it is.
      const double x = 3.0 * v[8], rx = std::floor(x + 0.5);
      if (std::fabs(x - rx) < 1e-5) v[8] = rx / 3.0;
      break;
    }
    case 4:
    case 5:
    case 6:
    case 7:
      // Equal end types are ordered by their multiplicities; if these agree too, the sign stays.
      if (t[2] < t[0] || (t[2] == t[0] && m[1] < m[0])) v[8] = -v[8];
      *present = 1;
      break;
    case 8:
    case 9:
      *present = 1;
      ++(block_ == 8 ? r_->et_count : r_->ut_count);
      break;
    case 10:
    case 11:
      // The middle types decide first, then the end types, then the end multiplicities. A line
      // that is the same from both ends keeps its signs.
      if (t[2] < t[1] || (t[2] == t[1] && (t[3] < t[0] || (t[3] == t[0] && m[2] < m[0])))) {
        v[9] = -v[9];
        v[10] = -v[10];
      }
      *present = 1;
      ++(block_ == 10 ? r_->ez_count : r_->uz_count);
      break;
    default: break;
    }
  }

  std::FILE* f_;
  mm0data_rec* r_;
  char word_[65] = {};
  bool typed_ = false, in_types_ = false;
  int block_ = -1;
  std::vector<int> columns_;
  std::vector<const char*> column_names_;
  std::string record_; // the data line being read: block and types
};

} // namespace

void mm0_params_init(mm0data_rec* r) {
  std::memset(static_cast<void*>(r), 0, sizeof *r);
  // At most 7 characters are copied into 8 zeroed bytes, so each stored name ends in a zero.
  for (int b = 0; b < MM0_COLUMN_LISTS; ++b)
    for (std::size_t i = 0; i < kColumns[b].size(); ++i)
      std::strncpy(r->columns[b][i], kColumns[b][i], 7);
  // 0 is a valid slot or entry number, so empty cells need -1, which the memset above does not
  // give.
  std::fill(std::begin(r->slot_map), std::end(r->slot_map), -1);
  std::fill(std::begin(r->bond_special), std::end(r->bond_special), -1);
  std::fill(std::begin(r->pair_special), std::end(r->pair_special), -1);
  std::fill(std::begin(r->three_body_map), std::end(r->three_body_map), -1);
  std::fill(std::begin(r->centre_map), std::end(r->centre_map), -1);
  std::fill(std::begin(r->torsion_map), std::end(r->torsion_map), -1);
  r->names_per_type = MM0_NAMES_PER_TYPE;
  r->slot_limit = MM0_SLOTS;
  r->multiplicity_limit = MM0_MULTIPLICITIES;
}

int mm0_read_columns(std::FILE* f, double* doubles, int32_t* ints, const int* columns, int n) {
  for (int i = 0; i < n; ++i) {
    const int c = columns[i];
    if (c >= 0) {
      if (std::fscanf(f, "%lf", &doubles[c]) != 1) return 1;
      continue;
    }
    long long v = 0;
    // Read as long long first, so that a value outside the int range counts as a failed read and
    // does not wrap.
    if (std::fscanf(f, "%lld", &v) != 1 || v < INT_MIN || v > INT_MAX) return 1;
    ints[-c - 1] = static_cast<int32_t>(v);
  }
  return 0;
}

// If two types share a first name, the one declared first is found.
int mm0_type_index(const mm0data_rec* r, const char* name) {
  for (int t = 0; t < r->type_count; ++t)
    if (std::strncmp(r->type_name[t][0], name, 32) == 0) return t;
  return -1;
}

namespace {
std::string data_file;
} // namespace

void mm0_set_data_file(const char* path) { data_file = path ? path : ""; }
// The pointer is good only until the next mm0_set_data_file call, which may replace the string's
// storage.
const char* mm0_data_file() { return data_file.c_str(); }

void mm0_read_params(std::FILE* f, const char* group, mm0data_rec* r) {
  mm0_params_init(r);
  std::rewind(f);
  if (!inp_find_group(f, group, 1)) {
    std::printf("\n %s: no group '$%s'\n", data_file_shown().c_str(), group);
    stop_params("\n '%s'?\n", group);
  }
  Mm0Reader(f, r).run();
}

// M is one running list that moves on with each printed moment: a site with L = 2 uses 3 + 5 = 8
// values, one with L = 0 uses none and prints just its charge.
void mm0_print_type_multipoles(const double* q, const double* M, const int* type, const int* L,
                               const mm0data_rec* r, int n) {
  for (int i = 0; i < n; ++i) {
    std::printf(" %-8s %8.5lf", r->type_name[type[i]][0], q[i]);
    for (int l = 1; l <= L[i]; ++l) {
      std::printf("  ");
      for (int k = 0; k < 2 * l + 1; ++k) std::printf(" %8.5lf", *M++);
    }
    std::printf("\n");
  }
}

} // namespace talvero
