// The "$bmdata" text section of the bond-model parameters: the reader that
// builds a record from it and the writer whose output reads back.
#include "models/bond_model/bm_fields.hpp"
#include "models/bond_model/bm_params.hpp"
#include "models/model_parameters.hpp"

#include "runtime/data_fields.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"

#include <cctype>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

namespace talvero {

// Turns the whitespace-separated words of a parameter group into one bmdata_rec and prints such a
// record as text again. bm_read_params takes key words in a loop and read_record sends each to the
// reader of that record, which converts labels to type indices, checks the numbers and stores them
// in the slots the kernels use. Order matters: 'm' allocates the record, and the 'n' records give
// the labels and channel flags that later records are looked up and sized by. The writers undo the
// same slot mappings, and bm_write_params calls them in an order that meets these needs. An error
// ends the whole read with a printed message and a null result.
const DataFormatTable data_table_bmdata =
    data_format_table("bmdata", "bmdata", "theory BM_1 and the parametrisation task BM", kBmRecords, kBmFields);

// Builds the text without printing it, because the callers end it differently: far_gaussian
// appends ", or both 0", while the 'eb' reader uses it as it stands since it does not accept both
// 0. As an example of the weight shown, c = 1 and w = 2 give exp(-2) = 0.135. snprintf cuts the
// text at 319 characters, so long field names cannot overrun the buffer.
std::string bm_far_gaussian_refusal(const char* centre, double c, const char* width, double w) {
  char what[320];
  std::snprintf(what, sizeof what,
                "the bond-order Gaussian exp(-w (b - c)^2) of fields '%s' (c = %g) and '%s' (w = %g) weighs every far"
                " pair (bond order 0) by exp(-w c^2) = %.3g, expected w c^2 of at least %g (a weight of about 1e-6)",
                centre, c, width, w, std::exp(-w * c * c), kBmFarGaussian);
  return what;
}

namespace {

constexpr const char* kGroup = "bmdata";

// The row of a field of the table.
consteval const DataFieldSpec& bm_field(const char* record, const char* name) {
  return data_field(kBmFields, record, name);
}

// Reads the numbers of consecutive fields of a record into v in line order;
// false (message printed) at the first that is not taken.
struct FieldRun {
  const DataFieldSpec* field;
  // How many consecutive numbers on the line share this one table row; 2 for the 'window' of 'ac',
  // for instance.
  int count;
};
// v must have room for the sum of the counts. It advances by run.count after each run, so the
// numbers lie without gaps whatever the grouping. On failure the earlier numbers are already in v,
// which is why the readers pass a local array and copy it into the record afterwards.
bool read_run(std::FILE* f, double* v, const DataPlace& at, std::initializer_list<FieldRun> runs) {
  for (const FieldRun& run : runs) {
    if (!data_read_fields(f, v, run.count, at, *run.field)) return false;
    v += run.count;
  }
  return true;
}

// Reads count labels and converts them to type indices; false (message
// printed) when one is not read or not the label of an "n" record. The
// labels join the record's name in `at`.
bool read_types(std::FILE* f, const bmdata_rec* r, int* t, int count, DataPlace& at) {
  for (int k = 0; k < count; ++k) {
    int label = 0;
    if (!data_read_int(f, label, at, 0, INT_MAX)) return false;
    // The label joins the place before the lookup, so the refusal below already names it: for "eb
    // 6 1" with 1 undeclared, the record is shown as "eb 6 1".
    at.record += " " + std::to_string(label);
    t[k] = bm_type_index(r, label);
    if (t[k] < 0) {
      data_refuse_print(at, "type " + std::to_string(label) +
                                " has no 'n' record (each label must be declared by one)");
      return false;
    }
  }
  return true;
}

// Prints the type's index counted from 1, not its label. The 0 returned is the readers' success
// value, so they can end with a return of this call.
int echo_one(int verbose, const char* key, int t) {
  if (verbose) std::printf("%s %d\n", key, t + 1);
  return 0;
}
int echo_two(int verbose, const char* key, int t, int u) {
  if (verbose) std::printf("%s %d %d\n", key, t + 1, u + 1);
  return 0;
}

// A field that only matters with the record's amplitude: above 0 then.
bool positive_with_amplitude(double amplitude, double v, const DataPlace& at, const DataFieldSpec& f) {
  if (amplitude == 0 || v > 0) return true;
  // A copy takes the field name, so the caller's place stays without one for its later messages.
  DataPlace place = at;
  place.field = f.field;
  char shown[40];
  std::snprintf(shown, sizeof shown, "%g", v);
  data_refuse_print(place, std::string("read ") + shown + ", expected a finite number above 0 with the"
                                                           " amplitude " + std::to_string(amplitude) +
                               " of the record (0 only without one)");
  return false;
}

// A bond-order Gaussian of the record (centre and width at v[c], v[w]):
// given, it leaves far pairs apart. Both 0 is the form of a type without
// the record, checked where the molecule's terms use it (bm_energy).
bool far_gaussian(const double* v, int c, int w, const DataPlace& at, const DataFieldSpec& centre,
                  const DataFieldSpec& width) {
  if (v[c] == 0 && v[w] == 0) return true;
  if (bm_far_gaussian(v[c], v[w])) return true;
  data_refuse_print(at, bm_far_gaussian_refusal(centre.field, v[c], width.field, v[w]) + ", or both 0");
  return false;
}

} // namespace

// index is the slot to fill, which read_record takes from its count of 'n' records; type indices
// therefore follow the order of these records, not the label values. Returns 0, or -1 with the
// message printed and the slot untouched.
int bm_read_n_entry(std::FILE* f, bmdata_rec* r, int index, int verbose) {
  DataPlace at{kGroup, "n"};
  if (index < 0 || index >= r->ntypes) {
    data_refuse_print(at, "expected at most " + std::to_string(r->ntypes) +
                              " 'n' records, the types of the 'm' record");
    return -1;
  }
  // Label, three-channel flag (0 or 1), stair threshold, reference count.
  int v[4];
  if (!data_read_field(f, v[0], at, bm_field("n", "label"))) return -1;
  at.record += " " + std::to_string(v[0]);
  // A match at index or beyond is a slot that no 'n' record has filled yet, so just the earlier
  // slots count as duplicates.
  if (bm_type_index(r, v[0]) >= 0 && bm_type_index(r, v[0]) < index) {
    data_refuse_print({kGroup, at.record, "label"}, "a second 'n' record of type " + std::to_string(v[0]));
    return -1;
  }
  if (!data_read_field(f, v[1], at, bm_field("n", "channels")) ||
      !data_read_field(f, v[2], at, bm_field("n", "stair")) ||
      !data_read_field(f, v[3], at, bm_field("n", "reference")))
    return -1;
  std::memcpy(r->n[index], v, sizeof v);
  if (verbose) std::printf("n %3d\n", v[0]);
  return 0;
}

// The line order differs from the storage order: the seven leading numbers go to slots 3 to 9 and
// the radii, last on the line, to slots 0 to 2. bm_write_oa prints them back in line order.
int bm_read_oa(std::FILE* f, bmdata_rec* r, int verbose) {
  DataPlace at{kGroup, "oa"};
  int t;
  if (!read_types(f, r, &t, 1, at)) return -1;
  double v[10];
  // The channel flag of the type's 'n' record sets the length of the line: 7 + 3 = 10 numbers with
  // it, 7 + 1 = 8 without. Slots 1 and 2 are not touched in the second case.
  const int radii = r->n[t][1] ? 3 : 1;
  if (!read_run(f, v, at,
                {{&bm_field("oa", "reference"), 1}, {&bm_field("oa", "window"), 1}, {&bm_field("oa", "a"), 1},
                 {&bm_field("oa", "b"), 1}, {&bm_field("oa", "c"), 1}, {&bm_field("oa", "lambda"), 2},
                 {&bm_field("oa", "radius"), radii}}))
    return -1;
  for (int k = 0; k < 7; ++k) r->oa[t][3 + k] = v[k];
  for (int k = 0; k < radii; ++k) r->oa[t][k] = v[7 + k];
  return echo_one(verbose, "oa", t);
}

// The line holds one triple per channel, three or one as bm_three_channel decides for the two
// types. The entry is written after the last number has been accepted.
int bm_read_ob(std::FILE* f, bmdata_rec* r, int verbose) {
  DataPlace at{kGroup, "ob"};
  int t[2];
  if (!read_types(f, r, t, 2, at)) return -1;
  int flag = 0;
  if (!data_read_field(f, flag, at, bm_field("ob", "flag"))) return -1;
  const int channels = bm_three_channel(r, t[0], t[1]) ? 3 : 1;
  // Per channel the radius (0: the types' default radii), the decay and the
  // exponent of exp(-k (r/r0)^p).
  double v[9];
  for (int c = 0; c < channels; ++c)
    if (!read_run(f, v + 3 * c, at,
                  {{&bm_field("ob", "radius"), 1}, {&bm_field("ob", "decay"), 1}, {&bm_field("ob", "exponent"), 1}}))
      return -1;
  bm_ob_entry& e = r->ob[bm_pair(t[0], t[1])];
  e.flag = flag;
  for (int c = 0; c < channels; ++c)
    for (int k = 0; k < 3; ++k) e.v[c + 3 * k] = v[3 * c + k];
  return echo_two(verbose, "ob", t[0], t[1]);
}

// Line order and storage order agree here, so the nine numbers are copied as a block; a change of
// the field order must be matched in bm_write_ua and in the users of the slots.
int bm_read_ua(std::FILE* f, bmdata_rec* r, int verbose) {
  DataPlace at{kGroup, "ua"};
  int t;
  if (!read_types(f, r, &t, 1, at)) return -1;
  double v[9];
  if (!read_run(f, v, at,
                {{&bm_field("ua", "chi"), 1}, {&bm_field("ua", "eta"), 1}, {&bm_field("ua", "gamma"), 1},
                 {&bm_field("ua", "depth"), 1}, {&bm_field("ua", "half"), 1}, {&bm_field("ua", "stiffness"), 1},
                 {&bm_field("ua", "shield"), 1}, {&bm_field("ua", "power"), 1}, {&bm_field("ua", "cutoff"), 1}}))
    return -1;
  std::memcpy(r->ua[t], v, sizeof v);
  return echo_one(verbose, "ua", t);
}

// Fourteen numbers, stored in line order. 'window', 'rates' and 'width2' take two places each,
// which shifts the positions of the fields after them.
int bm_read_ac(std::FILE* f, bmdata_rec* r, int verbose) {
  DataPlace at{kGroup, "ac"};
  int t;
  if (!read_types(f, r, &t, 1, at)) return -1;
  double v[14];
  if (!read_run(f, v, at,
                {{&bm_field("ac", "damping"), 1}, {&bm_field("ac", "window"), 2}, {&bm_field("ac", "stair"), 1},
                 {&bm_field("ac", "power"), 1}, {&bm_field("ac", "rate"), 1}, {&bm_field("ac", "centre"), 1},
                 {&bm_field("ac", "rates"), 2}, {&bm_field("ac", "width"), 1}, {&bm_field("ac", "centre2"), 1},
                 {&bm_field("ac", "fermi"), 1}, {&bm_field("ac", "width2"), 2}}))
    return -1;
  // The positions follow from the counts above: 'centre' comes after 1 + 2 + 1 + 1 + 1 = 6 numbers
  // and 'width' after 9. The second Gaussian has its centre at 10 and its width at 13, the second
  // number of 'width2'.
  if (!far_gaussian(v, 6, 9, at, bm_field("ac", "centre"), bm_field("ac", "width")) ||
      !far_gaussian(v, 10, 13, at, bm_field("ac", "centre2"), bm_field("ac", "width2")))
    return -1;
  std::memcpy(r->ac[t], v, sizeof v);
  return echo_one(verbose, "ac", t);
}

// Two window numbers and the damping come first, so the Gaussian's centre and width are at 3 and
// 4.
int bm_read_az(std::FILE* f, bmdata_rec* r, int verbose) {
  DataPlace at{kGroup, "az"};
  int t;
  if (!read_types(f, r, &t, 1, at)) return -1;
  double v[5];
  if (!read_run(f, v, at,
                {{&bm_field("az", "window"), 2}, {&bm_field("az", "damping"), 1}, {&bm_field("az", "centre"), 1},
                 {&bm_field("az", "width"), 1}}))
    return -1;
  if (!far_gaussian(v, 3, 4, at, bm_field("az", "centre"), bm_field("az", "width"))) return -1;
  std::memcpy(r->az[t], v, sizeof v);
  return echo_one(verbose, "az", t);
}

int bm_read_ea(std::FILE* f, bmdata_rec* r, int verbose) {
  DataPlace at{kGroup, "ea"};
  int t;
  if (!read_types(f, r, &t, 1, at)) return -1;
  double v[11];
  if (!read_run(f, v, at,
                {{&bm_field("ea", "e0"), 1}, {&bm_field("ea", "ramp"), 1}, {&bm_field("ea", "steepness"), 1},
                 {&bm_field("ea", "rate"), 1}, {&bm_field("ea", "amplitude"), 1}, {&bm_field("ea", "switch"), 1},
                 {&bm_field("ea", "growth"), 1}, {&bm_field("ea", "b1"), 1}, {&bm_field("ea", "c1"), 1},
                 {&bm_field("ea", "b2"), 1}, {&bm_field("ea", "c2"), 1}}))
    return -1;
  for (int k = 0; k < 7; ++k) r->ea[t][k] = v[k];
  // Slot 7 of the record is left out: the last four numbers, v[7] to v[10], go to slots 8 to 11.
  // bm_write_ea skips the same slot.
  for (int k = 7; k < 11; ++k) r->ea[t][k + 1] = v[k];
  return echo_one(verbose, "ea", t);
}

// The slots are energies in 0 to 2, the three head numbers in 3 to 5, the stabilisation amplitude
// in 6 and its five parameters in 7 to 11. Unlike the other readers, this one writes part of the
// entry before the line is finished; a failure is still harmless to the caller, because
// bm_read_params then gives up the whole record.
int bm_read_eb(std::FILE* f, bmdata_rec* r, int verbose) {
  DataPlace at{kGroup, "eb"};
  int t[2];
  if (!read_types(f, r, t, 2, at)) return -1;
  double* e = r->eb[bm_pair(t[0], t[1])];
  double head[3];
  if (!read_run(f, head, at, {{&bm_field("eb", "rate"), 1}, {&bm_field("eb", "power"), 1},
                              {&bm_field("eb", "weight"), 1}}))
    return -1;
  if (bm_three_channel(r, t[0], t[1])) {
    double v[3];
    if (!data_read_fields(f, v, 3, at, bm_field("eb", "energy"))) return -1;
    e[0] = v[0], e[1] = v[1], e[2] = v[2];
    // Cleared first so that a repeated record of the same pair without a stabilisation part does
    // not keep the earlier amplitude.
    e[6] = 0;
    // The stabilisation part is optional: its amplitude, and only when that
    // is not 0, five more numbers.
    double amp = 0;
    // The next word may be either the amplitude or the key word of the next record, and a failed
    // number scan can eat part of that word: "n" is also the start of "nan". The position is kept
    // so that the word can be read again from its beginning; this needs a seekable stream.
    const long mark = std::ftell(f);
    if (std::fscanf(f, "%lf", &amp) == 1) {
      if (!data_check_field(amp, at, bm_field("eb", "stabilisation"))) return -1;
      // An explicit 0 is consumed and ends the record, so five numbers after it would be met as
      // stray words by the main loop.
      if (amp != 0) {
        double w[5];
        if (!read_run(f, w, at,
                      {{&bm_field("eb", "centre"), 1}, {&bm_field("eb", "width"), 1}, {&bm_field("eb", "m"), 1},
                       {&bm_field("eb", "l"), 1}, {&bm_field("eb", "e"), 1}}))
          return -1;
        // The stabilisation Gaussian always acts: both 0 weighs every far
        // pair fully too.
        if (!bm_far_gaussian(w[0], w[1])) {
          data_refuse_print(at, bm_far_gaussian_refusal("centre", w[0], "width", w[1]));
          return -1;
        }
        e[6] = amp;
        for (int k = 0; k < 5; ++k) e[7 + k] = w[k];
      }
    } else {
      std::fseek(f, mark, SEEK_SET);
    }
  } else if (!data_read_fields(f, &e[0], 1, at, bm_field("eb", "energy"))) {
    return -1;
  }
  // The head numbers come first on the line but are stored behind the energies, in the same slots
  // for both channel cases.
  e[3] = head[0], e[4] = head[1], e[5] = head[2];
  return echo_two(verbose, "eb", t[0], t[1]);
}

int bm_read_ub(std::FILE* f, bmdata_rec* r, int verbose) {
  DataPlace at{kGroup, "ub"};
  int t[2];
  if (!read_types(f, r, t, 2, at)) return -1;
  double v[3];
  if (!read_run(f, v, at, {{&bm_field("ub", "depth"), 1}, {&bm_field("ub", "half"), 1},
                           {&bm_field("ub", "stiffness"), 1}}))
    return -1;
  std::memcpy(r->ub[bm_pair(t[0], t[1])], v, sizeof v);
  return echo_two(verbose, "ub", t[0], t[1]);
}

// Three labels with the centre atom's type in the middle. The echo shows the outer two and leaves
// the middle one out.
int bm_read_ec(std::FILE* f, bmdata_rec* r, int verbose) {
  DataPlace at{kGroup, "ec"};
  int t[3];
  if (!read_types(f, r, t, 3, at)) return -1;
  double v[7];
  if (!read_run(f, v, at,
                {{&bm_field("ec", "amplitude"), 1}, {&bm_field("ec", "sums"), 2}, {&bm_field("ec", "angle"), 1},
                 {&bm_field("ec", "steepness"), 1}, {&bm_field("ec", "window"), 1}, {&bm_field("ec", "power"), 1}}))
    return -1;
  // With b^0 = 1 the damping of an angle well would weigh every far pair.
  if (!positive_with_amplitude(v[0], v[6], at, bm_field("ec", "power"))) return -1;
  std::memcpy(r->ec[bm_ec_index(r, t[0], t[1], t[2])], v, sizeof v);
  return echo_two(verbose, "ec", t[0], t[2]);
}

// The order of the outer types matters: bm_write_params prints both t-u-v and v-u-t when t and v
// differ.
int bm_read_ey(std::FILE* f, bmdata_rec* r, int verbose) {
  DataPlace at{kGroup, "ey"};
  int t[3];
  if (!read_types(f, r, t, 3, at)) return -1;
  double v[4];
  if (!read_run(f, v, at,
                {{&bm_field("ey", "amplitude"), 1}, {&bm_field("ey", "distance"), 1}, {&bm_field("ey", "width"), 1},
                 {&bm_field("ey", "damping"), 1}}))
    return -1;
  // r0 divides; with width 0 the distance form is the amplitude at any
  // distance.
  if (!positive_with_amplitude(v[0], v[1], at, bm_field("ey", "distance")) ||
      !positive_with_amplitude(v[0], v[2], at, bm_field("ey", "width")))
    return -1;
  std::memcpy(r->ey[bm_ey_index(r, t[0], t[1], t[2])], v, sizeof v);
  return echo_two(verbose, "ey", t[0], t[2]);
}

// Keeps the readers' common signature for the keyword table but leaves verbose unnamed, as it
// echoes nothing.
int bm_read_ez(std::FILE* f, bmdata_rec* r, int) {
  DataPlace at{kGroup, "ez"};
  int t[4];
  if (!read_types(f, r, t, 4, at)) return -1;
  double v[5];
  if (!read_run(f, v, at, {{&bm_field("ez", "amplitude"), 3}, {&bm_field("ez", "width"), 1},
                           {&bm_field("ez", "sine"), 1}}))
    return -1;
  bm_ez_entry& e = r->ez[bm_ez_index(r, t[0], t[1], t[2], t[3])];
  std::memcpy(e.v, v, sizeof v);
  // Marks the chain as given, which the numbers alone cannot tell. The lookup described at
  // bm_ez_chain_entry turns to the wildcard entry of the central pair when a chain's own entry is
  // absent.
  e.present = 1;
  return 0;
}

namespace {

using keyword_reader = int (*)(std::FILE*, bmdata_rec*, int);
// One row of the dispatch table. 'm', 'n' and 'c0' are not in it, since they need more than the
// common arguments or no reader of their own.
struct Keyword {
  const char* word;
  keyword_reader read;
};
constexpr Keyword kKeywords[] = {
    {"oa", bm_read_oa}, {"ob", bm_read_ob}, {"ua", bm_read_ua}, {"ea", bm_read_ea},
    {"ac", bm_read_ac}, {"az", bm_read_az}, {"eb", bm_read_eb}, {"ub", bm_read_ub},
    {"ec", bm_read_ec}, {"ey", bm_read_ey}, {"ez", bm_read_ez},
};

// Ignores case, so "$END" ends the group as well. Up to seven characters are compared, enough to
// tell a longer word such as "$ending" from "$end", and the zero-filled buffer keeps its
// terminator.
bool is_end_word(const char* w) {
  if (w[0] != '$') return false;
  char low[8] = {};
  for (int k = 0; k < 7 && w[k]; ++k) low[k] = static_cast<char>(std::tolower(w[k]));
  return std::strcmp(low, "$end") == 0 && std::strlen(w) == 4;
}

// The most types whose record size fits its int.
int bm_max_types() {
  int n = 0;
  while (bm_params_bytes(n + 1) <= INT_MAX) ++n;
  return n;
}

// One record opened by the word; false (message printed) on any error.
// Why a record may hold fewer numbers than its line: its counts follow
// other records.
const char* record_length_why(const std::string& key) {
  if (key == "oa") return "its radii follow the 'channels' field of its type's 'n' record";
  if (key == "ob") return "its channels follow the 'channels' fields of its types' 'n' records";
  if (key == "eb")
    return "its channels follow the 'channels' fields of its types' 'n' records, and a 'stabilisation' of 0"
           " ends it";
  return "";
}

// r and ntyped are the state of the whole group and are changed here: 'm' sets r, and each 'n'
// raises ntyped. previous serves just the message about stray numbers.
bool read_record(std::FILE* f, const char* word, const std::string& previous, bmdata_rec*& r, int& ntyped,
                 int verbose) {
  if (std::strcmp(word, "m") == 0) {
    DataPlace at{kGroup, "m"};
    if (r) {
      data_refuse_print(at, "a second 'm' record (one opens the group)");
      return false;
    }
    // The type count sizes the record, whose byte count is an int.
    int me = 0, n = 0;
    if (!data_read_field(f, me, at, bm_field("m", "me")) || !data_read_field(f, n, at, bm_field("m", "types")))
      return false;
    // Tested before the allocation, so an oversized count never reaches bm_params_alloc.
    if (bm_params_bytes(n) > INT_MAX) {
      data_refuse_print(at, std::to_string(n) + " types make a record beyond 2 GiB (at most " +
                                std::to_string(bm_max_types()) + " types)");
      return false;
    }
    r = bm_params_alloc(n);
    r->me = me;
    if (verbose) std::printf("me=%d\n", me);
    return true;
  }
  // The readers below write through r without testing it, so this check has to stand before them.
  if (!r) {
    data_refuse_print({kGroup, word}, "expected the record 'm me n' (n types) first: it opens the group");
    return false;
  }
  // The count before the increment is the slot: the first 'n' record fills slot 0.
  if (std::strcmp(word, "n") == 0) return bm_read_n_entry(f, r, ntyped++, verbose) == 0;
  if (std::strcmp(word, "c0") == 0) return data_read_field(f, r->c0, {kGroup, "c0"}, bm_field("c0", "width"));
  for (const Keyword& k : kKeywords)
    if (std::strcmp(word, k.word) == 0) return k.read(f, r, verbose) == 0;
  if (data_word_is_number(word)) {
    data_refuse_print({kGroup, word}, data_number_after_record(word, previous, record_length_why(previous)));
    return false;
  }
  data_refuse_print({kGroup, word}, "no such record (m, n, oa, ob, ua, ea, ac, az, eb, ub, c0, ec,"
                                    " ey, ez)");
  return false;
}

} // namespace

// The caller receives the finished record, or null after a printed message. Parsing stops at the
// first error, so one call reports one faulty record.
bmdata_rec* bm_read_params(std::FILE* f, const char* group, int verbose) {
  // The search starts at the beginning of the file, wherever earlier reads have left the position.
  std::rewind(f);
  if (!inp_find_group(f, group, 1)) {
    std::printf("\n %s: no group '$%s'\n", data_file_shown().c_str(), group);
    std::printf("'%s' ?\n", group);
    return nullptr;
  }
  bmdata_rec* r = nullptr;
  int ntyped = 0;
  char word[65] = {};
  std::string previous;  // the key word of the record before
  for (;;) {
    // The width 64 leaves room for the terminator in word[65].
    if (std::fscanf(f, "%64s", word) != 1) {
      std::printf("\n %s: the group '$%s' has no $end\n", data_file_shown().c_str(), group);
      break;
    }
    if (word[0] == '$') {
      if (is_end_word(word)) {
        if (!r) {
          std::printf("\n %s: the group '$%s' holds no 'm' record\n", data_file_shown().c_str(),
                      group);
          return nullptr;
        }
        // Types without their 'n' record would keep label 0 and no valence.
        if (ntyped < r->ntypes) {
          data_refuse_print({kGroup, "m"}, "declares " + std::to_string(r->ntypes) +
                                               " types, but the group has " +
                                               std::to_string(ntyped) + " 'n' records");
          break;
        }
        if (verbose) std::printf("nd=%d\n", r->nd);
        return r;
      }
      // Other words starting with '$' are passed over without ending the group.
      continue;
    }
    if (word[0] == '#') {
      int c;
      // Drops the rest of the line. When '#' stands alone, the first character read is the newline
      // itself, so the following line is kept.
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
      continue;
    }
    if (!read_record(f, word, previous, r, ntyped, verbose)) break;
    // Updated after a successful record only; comments and skipped '$' words leave it alone, so
    // the hint still names the record the stray number belongs to.
    previous = word;
  }
  // All the breaks meet here. The word shown is the last one read, normally the key word of the
  // failing record.
  std::printf("'%s' !\n", word);
  // r is still null if the failure came before 'm' was accepted.
  if (r) mem(r, 0, -1);
  return nullptr;
}

// Writers of one record each, from type indices.
void bm_write_n(const bmdata_rec* r, int t) {
  std::printf("n %2d %d %d %d\n", r->n[t][0], r->n[t][1], r->n[t][2], r->n[t][3]);
}

// Prints slots 3 to 9 before the radii, the inverse of the mapping in bm_read_oa, with the number
// of radii chosen by the same flag.
void bm_write_oa(const bmdata_rec* r, int t) {
  const double* o = r->oa[t];
  std::printf("oa %2d %10.8lf %10.8lf %11.8lf %11.8lf %11.8lf %11.8lf %11.8lf", r->n[t][0], o[3],
              o[4], o[5], o[6], o[7], o[8], o[9]);
  if (r->n[t][1])
    std::printf(" %10.8lf %10.8lf %10.8lf\n", o[0], o[1], o[2]);
  else
    std::printf(" %10.8lf\n", o[0]);
}

void bm_write_ob(const bmdata_rec* r, int t, int u) {
  const bm_ob_entry& e = r->ob[bm_pair(t, u)];
  std::printf("ob %2d %2d %d", r->n[t][0], r->n[u][0], e.flag);
  const int channels = bm_three_channel(r, t, u) ? 3 : 1;
  for (int c = 0; c < channels; ++c)
    std::printf(" %10.8lf %11.8lf %11.8lf", e.v[c], e.v[3 + c], e.v[6 + c]);
  std::printf("\n");
}

void bm_write_ea(const bmdata_rec* r, int t) {
  const double* e = r->ea[t];
  std::printf("ea %2d %14.8lf  %10.8lf %11.8lf %11.8lf\n      %10.8lf %10.8lf %10.8lf %11.8lf "
              "%11.8lf %11.8lf %11.8lf\n",
              r->n[t][0], e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[8], e[9], e[10], e[11]);
}

void bm_write_eb(const bmdata_rec* r, int t, int u) {
  const double* e = r->eb[bm_pair(t, u)];
  std::printf("eb %2d %2d %11.8lf %11.8lf %11.8lf", r->n[t][0], r->n[u][0], e[3], e[4], e[5]);
  if (!bm_three_channel(r, t, u)) {
    std::printf(" %10.8lf\n", e[0]);
    return;
  }
  std::printf(" %10.8lf %10.8lf %10.8lf", e[0], e[1], e[2]);
  // Without an amplitude the line ends after the energies. bm_read_eb then meets the next key word
  // in its place and goes back to it.
  if (e[6] != 0)
    std::printf(" %10.8lf %10.8lf %10.8lf %10.8lf %10.8lf %10.8lf", e[6], e[7], e[8], e[9], e[10],
                e[11]);
  std::printf("\n");
}

void bm_write_ua(const bmdata_rec* r, int t) {
  const double* a = r->ua[t];
  std::printf("ua %2d %11.8lf %10.8lf %10.8lf %14.12lf %10.8lf %11.8lf %10.8lf %10.8lf %11.8lf\n",
              r->n[t][0], a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
}

void bm_write_ub(const bmdata_rec* r, int t, int u) {
  const double* b = r->ub[bm_pair(t, u)];
  // An entry of three zeros gives no line, which keeps pairs without own values out of the output.
  if (b[0] == 0 && b[1] == 0 && b[2] == 0) return;
  std::printf("ub %2d %2d %11.8lf %11.8lf %11.8lf\n", r->n[t][0], r->n[u][0], b[0], b[1], b[2]);
}

void bm_write_ac(const bmdata_rec* r, int t) {
  const double* a = r->ac[t];
  std::printf("ac %2d %10.8lf %10.8lf %11.8lf %10.8lf %10.8lf %10.8lf %10.8lf %10.8lf %10.8lf "
              "%10.8lf %10.8lf %11.8lf %10.8lf %10.8lf\n",
              r->n[t][0], a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11],
              a[12], a[13]);
}

void bm_write_ec(const bmdata_rec* r, int t, int u, int v) {
  const double* e = r->ec[bm_ec_index(r, t, u, v)];
  // An entry with amplitude 0 is still printed when one of its two 'sums' numbers is not 0; on
  // reading, positive_with_amplitude accepts it with any power.
  if (e[0] == 0 && e[1] == 0 && e[2] == 0) return;
  std::printf("ec %2d %2d %2d %10.8lf %11.8lf %11.8lf %10.8lf %10.8lf %10.8lf %10.8lf\n",
              r->n[t][0], r->n[u][0], r->n[v][0], e[0], e[1], e[2], e[3], e[4], e[5], e[6]);
}

void bm_write_ey(const bmdata_rec* r, int t, int u, int v) {
  const double* e = r->ey[bm_ey_index(r, t, u, v)];
  // The amplitude alone decides, so distance, width and damping of an entry with amplitude 0 are
  // not printed.
  if (e[0] == 0) return;
  std::printf("ey %2d %2d %2d %11.8lf %10.8lf %10.8lf %10.8lf\n", r->n[t][0], r->n[u][0],
              r->n[v][0], e[0], e[1], e[2], e[3]);
}

void bm_write_az(const bmdata_rec* r, int t) {
  const double* a = r->az[t];
  std::printf("az %2d %11.8lf %10.8lf %10.8lf %10.8lf %10.8lf\n", r->n[t][0], a[0], a[1], a[2],
              a[3], a[4]);
}

void bm_write_ez(const bmdata_rec* r, int t, int u, int v, int w) {
  const bm_ez_entry& e = r->ez[bm_ez_index(r, t, u, v, w)];
  if (!e.present || (e.v[0] == 0 && e.v[1] == 0 && e.v[2] == 0 && e.v[4] == 0)) return;
  std::printf("ez %2d %2d %2d %2d %11.8lf %11.8lf %11.8lf %10.8lf %11.8lf\n", r->n[t][0],
              r->n[u][0], r->n[v][0], r->n[w][0], e.v[0], e.v[1], e.v[2], e.v[3], e.v[4]);
}

namespace {

template <typename Fn>
void each_pair(int n, Fn fn) {
  for (int u = 0; u < n; ++u)
    for (int t = 0; t <= u; ++t) fn(t, u);
}

} // namespace

// The title is printed as the opening line, so it must be the '$' line of the group if
// bm_read_params is to find the output. The 'm' and 'n' records have to stay ahead of the others,
// which cannot be read without them.
void bm_write_params(const bmdata_rec* r, const char* title) {
  const int n = r->ntypes;
  std::printf("%s\nm %d %d\n", title, r->me, n);
  if (n <= 0) {
    std::printf("c0 %a\n$end\n", r->c0);
    std::fflush(stdout);
    return;
  }
  for (int t = 0; t < n; ++t) bm_write_n(r, t);
  for (int t = 0; t < n; ++t) bm_write_oa(r, t);
  each_pair(n, [r](int t, int u) { bm_write_ob(r, t, u); });
  for (int t = 0; t < n; ++t) bm_write_ea(r, t);
  each_pair(n, [r](int t, int u) { bm_write_eb(r, t, u); });
  for (int t = 0; t < n; ++t) bm_write_ua(r, t);
  each_pair(n, [r](int t, int u) { bm_write_ub(r, t, u); });
  // %a prints the exact binary value in hexadecimal, while the other real parameters are rounded
  // to a fixed number of decimals, mostly eight.
  std::printf("c0 %a\n", r->c0);
  for (int t = 0; t < n; ++t) bm_write_ac(r, t);
  // u is the middle type. The outer types are taken as an unordered pair, so t-u-v is printed and
  // v-u-t is not: 2 x 3 = 6 calls for two types.
  for (int u = 0; u < n; ++u)
    each_pair(n, [r, u](int t, int v) { bm_write_ec(r, t, u, v); });
  for (int u = 0; u < n; ++u)
    each_pair(n, [r, u](int t, int v) {
      bm_write_ey(r, t, u, v);
      // The reversed order is an entry of its own here. The test keeps t == v from being printed
      // twice.
      if (t < v) bm_write_ey(r, v, u, t);
    });
  for (int t = 0; t < n; ++t) bm_write_az(r, t);
  for (int v = 0; v < n; ++v)
    for (int u = 0; u <= v; ++u)
      for (int w = 0; w < n; ++w)
        for (int t = 0; t < (u == v ? w + 1 : n); ++t) bm_write_ez(r, t, u, v, w);
  std::printf("$end\n");
  std::fflush(stdout);
}

} // namespace talvero
