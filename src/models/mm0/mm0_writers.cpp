// Parameter names, the parameter-text writer, the element tables and the
// pair-energy curves of the MM0 force field.
#include "models/mm0/mm0_writers.hpp"

#include "models/mm0/mm0_qeq.hpp"
#include "models/mm0/mm0_response_terms.hpp"
#include "models/mm0/mm0_valence.hpp"
#include "runtime/output_file.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace talvero {

namespace {

// The position in this table is the list number L used throughout: 0 to 3 are the atom and
// two-type lists, 4 to 7 have three types, 8 and 9 a centre with three neighbours, 10 and 11 a
// chain of four. resolve and mm0_write_params rely on this order, so it must match
// record->columns.
const char* const kBlockWords[MM0_COLUMN_LISTS] = {"atom", "bond", "pair", "bo", "ec", "uc",
                                                   "vc",   "qc",   "et",   "ut", "ez", "uz"};

// The first letter alone decides the type, as in Fortran's implicit rule: kvb is an integer, a or
// p is a double. Integer and double values sit in separate arrays, so every walk over the columns
// needs this test.
bool int_column(const char* name) { return name[0] >= 'i' && name[0] <= 'n'; }

// Row-wise lower triangle, the same for (i, j) and (j, i): types 2 and 1 give 2 * 3 / 2 + 1 = 4. T
// types fill 0 to T (T + 1) / 2 - 1, and the special bond entries start right after.
int pair_index_writers(int i, int j) { return std::max(i, j) * (std::max(i, j) + 1) / 2 + std::min(i, j); }

// Slot of neighbour type nb with multiplicity m at centre type c, or -1.
int find_slot(const mm0data_rec* r, int c, int nb, int m) {
  // Without this test an m beyond the limit would read the row of the next neighbour type instead
  // of failing.
  if (m < 0 || m >= r->multiplicity_limit) return -1;
  return r->slot_map[(r->type_count * c + nb) * r->multiplicity_limit + m];
}

// Index of a double column among the double columns of list L, or -1.
int double_column(const mm0data_rec* r, int L, const std::string& name) {
  // d counts double columns only, so the result indexes the value array directly: with columns a,
  // kvb, b the name b gives 1, not 2. An integer column is never found.
  int d = 0;
  for (int c = 0; c < 64 && r->columns[L][c][0]; ++c) {
    if (int_column(r->columns[L][c])) continue;
    if (name == r->columns[L][c]) return d;
    ++d;
  }
  return -1;
}

// Accepts a decimal integer that takes up the whole string, so "2x" and "" fail. The range test
// also catches strtol's saturated result on overflow and keeps the cast to int exact. *v is
// untouched on failure.
bool whole_int(const std::string& s, int* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  const long x = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || x < -1000000 || x > 1000000) return false;
  *v = static_cast<int>(x);
  return true;
}

// The double the descriptor names, or null.
double* resolve(mm0_param_desc& d, mm0data_rec* r) {
  // The name may fill its array with no terminating zero, hence the bounded length.
  const std::string text(d.name, strnlen(d.name, sizeof d.name));
  const std::size_t open = text.find('(');
  if (open == std::string::npos) return nullptr;
  const std::string column = text.substr(0, open);
  const std::size_t close = text.find(')', open);
  if (close == std::string::npos) return nullptr;
  std::vector<std::string> items;
  // Splits the text between the parentheses at commas, so "(X,0,Y)" gives three items. Empty items
  // are kept and fail later as a type or a number, and text after the closing parenthesis is
  // ignored.
  for (std::size_t at = open + 1;;) {
    const std::size_t comma = text.find(',', at);
    if (comma == std::string::npos || comma > close) {
      items.push_back(text.substr(at, close - at));
      break;
    }
    items.push_back(text.substr(at, comma - at));
    at = comma + 1;
  }
  // cr0 belongs to no column list: its single item is an index 0 to 2 into the global r0, not a
  // type name.
  if (column == "cr0") {
    int k = -1;
    if (items.size() != 1 || !whole_int(items[0], &k) || k < 0 || k > 2) return nullptr;
    return &r->r0[k];
  }
  // The first list with a double column of this name wins, so a name that occurs in two lists
  // always means the earlier one. col keeps the position found there.
  int list = -1, col = -1;
  for (int L = 0; L < MM0_COLUMN_LISTS && list < 0; ++L)
    if ((col = double_column(r, L, column)) >= 0) list = L;
  // Seven items are four types and three multiplicities, exactly what t and m hold; more would
  // write past them.
  if (list < 0 || items.size() > 7) return nullptr;
  int t[4] = {0, 0, 0, 0}, m[3] = {0, 0, 0};
  for (std::size_t k = 0; k < items.size(); ++k) {
    // Types stand at even positions and multiplicities at odd ones, so item 4 goes to t[2] and
    // item 3 to m[1].
    if (k % 2 == 1) {
      if (!whole_int(items[k], &m[k / 2])) return nullptr;
      continue;
    }
    const int type = mm0_type_index(r, items[k].c_str());
    if (type < 0) return nullptr;
    t[k / 2] = type;
    // Looks through all names of the type for one like "@6" and stores its number at the type's
    // position and the next one. Types with "@6" and "@1" in a two-type name give ints 6, 6, 1, 1;
    // positions without such a name keep their -1.
    for (int s = 0; s < MM0_NAMES_PER_TYPE && r->type_name[type][s][0]; ++s) {
      const char* nm = r->type_name[type][s];
      int z = 0;
      if (nm[0] == '@' && whole_int(nm + 1, &z)) {
        d.ints[k] = z;
        if (k + 1 < 8) d.ints[k + 1] = z;
      }
    }
  }
  const int T = r->type_count, M = r->slot_limit;
  // The item count fixes the shape of the entry, and the list found above must agree with it. Even
  // counts end in the default branch.
  switch (items.size()) {
  case 1:
    return list == 0 ? &r->atom[t[0]][col] : nullptr;
  case 3: {
    if (T > MM0_PAIR_TYPES) return nullptr;
    // Multiplicity 0 selects the symmetric type-pair entry. Any other needs a slot of t[0] at
    // centre t[1] and a special entry, stored after the triangle: with T = 3, special number 2 is
    // bond[6 + 2].
    if (list == 1) {
      int e = pair_index_writers(t[0], t[1]);
      if (m[0] != 0) {
        const int s = find_slot(r, t[1], t[0], m[0]);
        if (s < 0 || r->bond_special[M * t[1] + s] < 0) return nullptr;
        e = T * (T + 1) / 2 + r->bond_special[M * t[1] + s];
      }
      return &r->bond[e].v[col];
    }
    // Pairs are ordered, with the centre t[1] as row and the neighbour t[0] as column, so swapping
    // the types names another entry. The special ones follow the T * T plain ones.
    if (list == 2) {
      int e = T * t[1] + t[0];
      if (m[0] != 0) {
        const int s = find_slot(r, t[1], t[0], m[0]);
        if (s < 0 || r->pair_special[M * t[1] + s] < 0) return nullptr;
        e = T * T + r->pair_special[M * t[1] + s];
      }
      return &r->pair[e][col];
    }
    // This list has one entry per type pair; the multiplicity must be a valid number but does not
    // select anything.
    if (list == 3) return &r->bo[pair_index_writers(t[0], t[1])][col];
    return nullptr;
  }
  case 5: {
    if (list < 4 || list > 7) return nullptr;
    // The centre is the middle type, and both outer types are looked up as its neighbours. The map
    // index is a number in base M with digits centre, s2, s1: for M = 10, centre 2, s2 = 3 and s1
    // = 4 it is 234.
    const int s1 = find_slot(r, t[1], t[0], m[0]), s2 = find_slot(r, t[1], t[2], m[1]);
    if (s1 < 0 || s2 < 0) return nullptr;
    const int num = r->three_body_map[M * M * t[1] + M * s2 + s1];
    if (num < 0) return nullptr;
    mm0_three_body_entry* blocks[4] = {r->ec, r->uc, r->vc, r->qc};
    return &blocks[list - 4][num].v[col];
  }
  case 7: {
    if (list == 8 || list == 9) {
      // Here the centre is the last type, and the first three are its neighbours.
      const int s0 = find_slot(r, t[3], t[0], m[0]), s1 = find_slot(r, t[3], t[1], m[1]),
                s2 = find_slot(r, t[3], t[2], m[2]);
      if (s0 < 0 || s1 < 0 || s2 < 0) return nullptr;
      const int num = r->centre_map[M * M * M * t[3] + M * M * s2 + M * s1 + s0];
      if (num < 0) return nullptr;
      return &(list == 8 ? r->et : r->ut)[num].v[col];
    }
    if (list == 10 || list == 11) {
      // In the chain t0-t1-t2-t3, x and y are slots at t2 but w is a slot at t1, because t0 is
      // bonded to t1. The writer's torsion loop uses the same index.
      const int x = find_slot(r, t[2], t[1], m[1]), y = find_slot(r, t[2], t[3], m[2]),
                w = find_slot(r, t[1], t[0], m[0]);
      if (x < 0 || y < 0 || w < 0) return nullptr;
      const int num = r->torsion_map[M * M * M * t[2] + M * M * x + M * y + w];
      if (num < 0) return nullptr;
      return &(list == 10 ? r->ez : r->uz)[num].v[col];
    }
    return nullptr;
  }
  default: return nullptr;
  }
}

// Neighbour type and multiplicity of every slot of every centre type.
struct SlotOwners {
  // Inverse of slot_map: the writer walks over slots and needs the names behind them. Unused slots
  // keep -1, which callers must test before using the value as a type.
  std::vector<int> type, mult;  // [c * M + s]
  explicit SlotOwners(const mm0data_rec* r)
      : type(static_cast<std::size_t>(MM0_PAIR_TYPES * MM0_SLOTS), -1),
        mult(static_cast<std::size_t>(MM0_PAIR_TYPES * MM0_SLOTS), -1) {
    const int T = std::min(r->type_count, MM0_PAIR_TYPES), K = r->multiplicity_limit,
              M = r->slot_limit;
    for (int c = 0; c < T; ++c)
      for (int nb = 0; nb < T; ++nb)
        for (int m = 0; m < K; ++m) {
          const int s = r->slot_map[(r->type_count * c + nb) * K + m];
          if (s >= 0 && s < M) {
            type[c * M + s] = nb;
            mult[c * M + s] = m;
          }
        }
  }
};

const char* first_name(const mm0data_rec* r, int t) { return r->type_name[t][0]; }

// The padding is as wide as the names in front of each row: 4 characters for one type, 12 for bond
// and pair, 11 for bo, 20 for three types and 28 for four.
void print_block_header(const mm0data_rec* r, int L) {
  switch (L) {
  case 0: std::printf("atom"); break;
  case 1: std::printf("bond        "); break;
  case 2: std::printf("pair        "); break;
  case 3: std::printf("bo         "); break;
  default:
    std::printf(L < 8 ? "%2s                  " : "%2s                          ",
                kBlockWords[L]);
  }
  mm0_print_column_header(r->columns[L]);
}

// A line of the three- and four-body blocks: its sort key and its text.
struct Line {
  // Since 0 sorts before 1, lines with some nonzero multiplicity come first, as the special
  // entries do in the bond and pair blocks. Within each group the type indices decide, in the
  // order the caller put them in types.
  int zero;  // 1 when every multiplicity is 0
  std::vector<int> types;
  std::string text;
  bool operator<(const Line& o) const {
    return zero != o.zero ? zero < o.zero : types < o.types;
  }
};

// t holds ntype type indices and m the ntype - 1 multiplicities between them.
std::string names_line(const mm0data_rec* r, const int* t, const int* m, int ntype) {
  std::string s;
  char buf[64];
  for (int k = 0; k < ntype; ++k) {
    std::snprintf(buf, sizeof buf, k == 0 ? "%-4s" : " %-4s", first_name(r, t[k]));
    s += buf;
    if (k + 1 < ntype) {
      std::snprintf(buf, sizeof buf, " %2d", m[k]);
      s += buf;
    }
  }
  return s;
}

// Sorts indices rather than lines, so that lines[i] and values[i] stay together; both must have
// the same length. The stable sort keeps lines that differ only in their multiplicities in the
// order they were found.
void print_lines(std::vector<Line>& lines, const char (*columns)[8],
                 const std::vector<const double*>& values) {
  std::vector<std::size_t> order(lines.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return lines[a] < lines[b]; });
  for (std::size_t i : order) {
    std::fputs(lines[i].text.c_str(), stdout);
    mm0_print_row(columns, values[i], nullptr);
  }
}

} // namespace

// On success each value points into the record, so the record must outlive the descriptors, and a
// write through the pointer changes the parameter itself. Work stops at the first bad name,
// leaving later descriptors untouched: a failure at the third returns -3.
int mm0_parse_param_names(mm0_param_desc* descriptors, mm0data_rec* record, int n) {
  for (int i = 0; i < n; ++i) {
    mm0_param_desc& d = descriptors[i];
    std::fill(std::begin(d.ints), std::end(d.ints), -1);
    d.value = resolve(d, record);
    // Minus the index minus one: a failure at the first name is negative too.
    if (!d.value) return -(i + 1);
  }
  return n;
}

void mm0_print_column_header(const char (*columns)[8]) {
  std::printf(" {");
  for (int c = 0; c < 64 && columns[c][0]; ++c)
    std::printf(int_column(columns[c]) ? " %-5s" : "  %-8s     ", columns[c]);
  std::printf(" }\n");
}

// Doubles and integers are packed separately, so each has its own counter. With null ints the
// integer columns print 0, which keeps the row's column count equal to the header's.
void mm0_print_row(const char (*columns)[8], const double* doubles, const int32_t* ints) {
  int nd = 0, ni = 0;
  for (int c = 0; c < 64 && columns[c][0]; ++c) {
    if (int_column(columns[c]))
      std::printf(" %5d", ints ? ints[ni++] : 0);
    else
      std::printf(" %14.10lf", doubles[nd++]);
  }
  std::printf("\n");
}

// The test is exact: a value too small to show in ten decimals still counts as nonzero. Integer
// columns are ignored when ints is null.
bool mm0_row_is_nonzero(const char (*columns)[8], const double* doubles, const int32_t* ints) {
  int nd = 0, ni = 0;
  for (int c = 0; c < 64 && columns[c][0]; ++c) {
    if (int_column(columns[c])) {
      if (ints && ints[ni++] != 0) return true;
    } else if (doubles[nd++] != 0.0) {
      return true;
    }
  }
  return false;
}

// Writes to standard output. With more than MM0_PAIR_TYPES types only the header, type and atom
// blocks appear before $end, since the other blocks are tied to that limit.
void mm0_write_params(const mm0data_rec* r, const char* header) {
  std::printf("%s\n", header);
  std::printf("model eq %d nv %d vmm %d\n", r->model, r->nv, r->vmm);
  if (r->r0[0] != 0.0 || r->r0[1] != 0.0 || r->r0[2] != 0.0)
    std::printf("r0 %12.10lf %12.10lf %12.10lf\n", r->r0[0], r->r0[1], r->r0[2]);
  const int T = r->type_count;
  std::printf("type\n");
  for (int t = 0; t < T; ++t) {
    std::printf("%-4s", r->type_name[t][0]);
    for (int k = 1; k < MM0_NAMES_PER_TYPE && r->type_name[t][k][0]; ++k)
      std::printf(" = %-4s", r->type_name[t][k]);
    std::printf("\n");
  }
  print_block_header(r, 0);
  for (int t = 0; t < T; ++t) {
    std::printf("%-4s", first_name(r, t));
    mm0_print_row(r->columns[0], r->atom[t], nullptr);
  }
  const int TP = std::min(T, MM0_PAIR_TYPES), M = r->slot_limit;
  if (T <= MM0_PAIR_TYPES) {
    // Bonds: the special entries (T1 not after T2), then the type pairs.
    print_block_header(r, 1);
    for (int t2 = 0; t2 < TP; ++t2)
      for (int t1 = 0; t1 <= t2; ++t1)
        for (int m = 1; m < r->multiplicity_limit; ++m) {
          // The centre is t2 and the neighbour t1, the same lookup resolve makes for a name
          // written in this order.
          const int s = find_slot(r, t2, t1, m);
          if (s < 0 || r->bond_special[M * t2 + s] < 0) continue;
          const mm0_bond_entry& e = r->bond[TP * (TP + 1) / 2 + r->bond_special[M * t2 + s]];
          std::printf("%-4s %2d %-4s", first_name(r, t1), m, first_name(r, t2));
          mm0_print_row(r->columns[1], e.v, &e.kvb);
        }
    for (int t2 = 0; t2 < TP; ++t2)
      for (int t1 = 0; t1 <= t2; ++t1) {
        const mm0_bond_entry& e = r->bond[pair_index_writers(t1, t2)];
        // Plain entries exist for every type pair, so all-zero rows are left out; special entries
        // are printed even when zero.
        if (!mm0_row_is_nonzero(r->columns[1], e.v, &e.kvb)) continue;
        std::printf("%-4s  0 %-4s", first_name(r, t1), first_name(r, t2));
        mm0_print_row(r->columns[1], e.v, &e.kvb);
      }
    // Pairs: T1 the neighbour, T2 the centre.
    print_block_header(r, 2);
    for (int t2 = 0; t2 < TP; ++t2)
      for (int t1 = 0; t1 < TP; ++t1)
        for (int m = 1; m < r->multiplicity_limit; ++m) {
          const int s = find_slot(r, t2, t1, m);
          if (s < 0 || r->pair_special[M * t2 + s] < 0) continue;
          std::printf("%-4s %2d %-4s", first_name(r, t1), m, first_name(r, t2));
          mm0_print_row(r->columns[2], r->pair[TP * TP + r->pair_special[M * t2 + s]], nullptr);
        }
    for (int t2 = 0; t2 < TP; ++t2)
      for (int t1 = 0; t1 < TP; ++t1) {
        // Both orders of a pair are visited, because (t1, t2) and (t2, t1) are separate entries
        // here.
        const double* v = r->pair[TP * t2 + t1];
        if (!mm0_row_is_nonzero(r->columns[2], v, nullptr)) continue;
        std::printf("%-4s  0 %-4s", first_name(r, t1), first_name(r, t2));
        mm0_print_row(r->columns[2], v, nullptr);
      }
    if (T >= 1) {
      print_block_header(r, 3);
      for (int t2 = 0; t2 < TP; ++t2)
        for (int t1 = 0; t1 <= t2; ++t1) {
          const double* v = r->bo[pair_index_writers(t1, t2)];
          if (!mm0_row_is_nonzero(r->columns[3], v, nullptr)) continue;
          std::printf("%-4s 0 %-4s", first_name(r, t1), first_name(r, t2));
          mm0_print_row(r->columns[3], v, nullptr);
        }
    }
    const SlotOwners own(r);
    // Three-body entries: each number once, in the orientation the reader
    // keeps (lower outer type, then lower multiplicity, first).
    const mm0_three_body_entry* three[4] = {r->ec, r->uc, r->vc, r->qc};
    for (int L = 4; L < 8; ++L) {
      print_block_header(r, L);
      std::vector<Line> lines;
      std::vector<const double*> values;
      std::set<int> seen;
      for (int c = 0; c < TP; ++c)
        for (int s1 = 0; s1 < M; ++s1)
          for (int s2 = 0; s2 < M; ++s2) {
            const int num = r->three_body_map[M * M * c + M * s2 + s1];
            // The map can lead to one number from several slot pairs; seen keeps it to a single
            // line.
            if (num < 0 || !three[L - 4][num].present || seen.count(num)) continue;
            const int ta = own.type[c * M + s1], tb = own.type[c * M + s2];
            const int ma = own.mult[c * M + s1], mb = own.mult[c * M + s2];
            // Drops the mirrored orientation: outer types 3 and 1 are skipped, and 1 and 3 are
            // printed. This must come before seen.insert, or a mirror met first would suppress the
            // entry altogether.
            if (ta < 0 || tb < 0 || tb < ta || (tb == ta && mb < ma)) continue;
            seen.insert(num);
            const int t[3] = {ta, c, tb}, m[2] = {ma, mb};
            // The sort key starts with the centre, although the text shows it in the middle.
            lines.push_back({ma == 0 && mb == 0, {c, ta, tb}, names_line(r, t, m, 3)});
            values.push_back(three[L - 4][num].v);
          }
      print_lines(lines, r->columns[L], values);
    }
    // Centre entries: three neighbours, then the centre.
    for (int L = 8; L < 10; ++L) {
      print_block_header(r, L);
      const mm0_centre_entry* e = L == 8 ? r->et : r->ut;
      std::vector<Line> lines;
      std::vector<const double*> values;
      std::set<int> seen;
      for (int c = 0; c < TP; ++c)
        for (int a = 0; a < M; ++a)
          for (int b = a; b < M; ++b)
            for (int d = b; d < M; ++d) {
              // b starts at a and d at b, so each set of three slots is read once in rising order:
              // 0, 2, 2 is visited, 2, 0, 2 is not.
              const int num = r->centre_map[M * M * M * c + M * M * d + M * b + a];
              if (num < 0 || !e[num].present || seen.count(num)) continue;
              const int s[3] = {a, b, d};
              int t[4], m[3];
              for (int k = 0; k < 3; ++k) {
                t[k] = own.type[c * M + s[k]];
                m[k] = own.mult[c * M + s[k]];
              }
              if (t[0] < 0 || t[1] < 0 || t[2] < 0) continue;
              t[3] = c;
              seen.insert(num);
              lines.push_back({m[0] == 0 && m[1] == 0 && m[2] == 0, {c, t[0], t[1], t[2]},
                               names_line(r, t, m, 4)});
              values.push_back(e[num].v);
            }
      print_lines(lines, r->columns[L], values);
    }
    // Torsions: the chain t0-t1-t2-t3 in the orientation the reader keeps.
    for (int L = 10; L < 12; ++L) {
      print_block_header(r, L);
      const mm0_torsion_entry* e = L == 10 ? r->ez : r->uz;
      std::vector<Line> lines;
      std::vector<const double*> values;
      std::set<int> seen;
      for (int t2 = 0; t2 < TP; ++t2)
        for (int x = 0; x < M; ++x) {
          // t1 has to be known before the w loop, because w counts slots of t1, not of t2.
          const int t1 = own.type[t2 * M + x], m1 = own.mult[t2 * M + x];
          if (t1 < 0) continue;
          for (int y = 0; y < M; ++y) {
            const int t3 = own.type[t2 * M + y], m2 = own.mult[t2 * M + y];
            if (t3 < 0) continue;
            for (int w = 0; w < M; ++w) {
              const int t0 = own.type[t1 * M + w], m0 = own.mult[t1 * M + w];
              if (t0 < 0) continue;
              const int num = r->torsion_map[M * M * M * t2 + M * M * x + M * y + w];
              if (num < 0 || !e[num].present || seen.count(num)) continue;
              // A chain and its reverse are the same torsion. The one with the lower inner type
              // first is kept; equal inner types are decided by the outer types, then by the outer
              // multiplicities. So 0-2-1-3 is skipped and 3-1-2-0 is printed.
              if (t2 < t1 || (t2 == t1 && (t3 < t0 || (t3 == t0 && m2 < m0)))) continue;
              seen.insert(num);
              const int t[4] = {t0, t1, t2, t3}, m[3] = {m0, m1, m2};
              // Sorts by the two inner types first, then the outer ones.
              lines.push_back({m0 == 0 && m1 == 0 && m2 == 0, {t1, t2, t0, t3},
                               names_line(r, t, m, 4)});
              values.push_back(e[num].v);
            }
          }
        }
      print_lines(lines, r->columns[L], values);
    }
  }
  std::printf("$end\n");
}

void mm0_write_element_tables(const mm0data_rec* r) {
  std::printf("h0>  static mm_ah an[] = {\n");
  // Lives across the z loop, which is what fills the gaps: with types for 1 and 6 only, rows 2 to
  // 5 repeat type 1 and rows from 7 on repeat type 6.
  int last = -1;
  for (int z = 1; z <= 102; ++z) {
    char want[16];
    std::snprintf(want, sizeof want, "@%d", z);
    // Only the second name of a type is compared, and the loop does not stop at a match, so the
    // last matching type supplies the row.
    for (int t = 0; t < r->type_count; ++t)
      if (std::strcmp(r->type_name[t][1], want) == 0) last = t;
    // Before the first element with a type of its own no row is written;
    // later gaps repeat the most recent type.
    if (last < 0) continue;
    const double* a = r->atom[last];
    // The values are taken by fixed position in the atom row, not by column name, so a change in
    // the order of the atom columns changes this table.
    std::printf("h0>    { %8.6lf, %8.6lf, %8.6lf, %8.6lf, %8.6lf, %8.6lf }%c /* %3d %-2s */\n",
                a[10], a[22], a[2], a[14], a[15], a[16], z < 102 ? ',' : ' ', z,
                first_name(r, last));
  }
  std::printf("h0>  };\n");
  std::printf("h0>  static double r0[] = { %8.6lf, %8.6lf, %8.6lf };\n", r->r0[0], r->r0[1],
              r->r0[2]);
}

// Writes one file per type pair and multiplicity. Multiplicity 0 always gets a curve, the others
// only where a special bond entry exists.
void mm0_write_bond_curves(const mm0data_rec* r) {
  const int T = std::min(r->type_count, MM0_PAIR_TYPES), M = r->slot_limit;
  for (int i = 0; i < T; ++i)
    for (int j = 0; j <= i; ++j)
      for (int m = 0; m < r->multiplicity_limit; ++m) {
        int e = pair_index_writers(i, j);
        if (m > 0) {
          const int s = find_slot(r, i, j, m);
          if (s < 0 || r->bond_special[M * i + s] < 0) continue;
          e = T * (T + 1) / 2 + r->bond_special[M * i + s];
        }
        char name[48]; // room for three full ints: the name is never cut short
        // Types are numbered from 1 in the name: i = 2, j = 0, m = 1 gives bond01:1:03.
        std::snprintf(name, sizeof name, "bond%02d:%01d:%02d", j + 1, m, i + 1);
        OutputFile file(name, " curve file '%s'?");
        std::FILE* f = file.stream();
        const double* ai = r->atom[i];
        const double* aj = r->atom[j];
        // Harmonic mean of the two atom values: 2 and 6 give 3. One zero gives 0 and two zeros
        // give NaN; both fail the a > 0 tests below, so those terms stay 0.
        const double a = 2.0 * ai[10] * aj[10] / (ai[10] + aj[10]);
        const double c = (ai[23] + aj[23]) / 2.0;
        const double* b = r->bond[e].v;
        const double p[3] = {b[3], b[4], b[5]};
        // Distances run from 0.02 to 5.00 bohr; starting at k = 1 keeps the two centres from
        // coinciding.
        for (int k = 1; k <= 250; ++k) {
          const double x = 0.02 * k;
          const double A[3] = {0.0, 0.0, 0.0}, B[3] = {0.0, 0.0, x};
          double S = 0.0, Eb = 0.0, D = 0.0;
          if (a > 0.0) mm0_pair_slater_potential(&S, nullptr, nullptr, A, B, r->nv, a, c, 0);
          // The kernel takes the slope before the centre, so b[2] is its a and b[1] its b. Null
          // gradient pointers ask for the energy alone.
          mm0_bond_sech(&Eb, nullptr, nullptr, A, B, p, b[2], b[1], c);
          if (a > 0.0) mm0_pair_damped_r6(&D, nullptr, nullptr, A, B, a, c);
          // The S and D terms are subtracted after scaling by products of atom values 2 and 3; the
          // bond term enters as it is.
          const double E = -ai[2] * aj[2] * S + Eb - ai[3] * aj[3] * D;
          std::fprintf(f, "%11.8lf %12.8lf\n", x, E);
        }
        file.close();
      }
}

} // namespace talvero
