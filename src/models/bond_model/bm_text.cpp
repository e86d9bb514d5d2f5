// The "$bmdata" text section of the bond-model parameters: the reader that
// builds a record from it and the writer whose output reads back.
#include "models/bond_model/bm_params.hpp"
#include "models/model_parameters.hpp"

#include "runtime/data_fields.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace talvero {

namespace {

constexpr const char* kGroup = "bmdata";

// The record's values: finite numbers of bounded magnitude.
bool read_doubles(std::FILE* f, double* out, int count, const DataPlace& at) {
  return data_read_reals(f, out, count, at);
}

// Reads count labels and converts them to type indices; false (message
// printed) when one is not read or not the label of an "n" record. The
// labels join the record's name in `at`.
bool read_types(std::FILE* f, const bmdata_rec* r, int* t, int count, DataPlace& at) {
  for (int k = 0; k < count; ++k) {
    int label = 0;
    if (!data_read_int(f, label, at, 0, INT_MAX)) return false;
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

int echo_one(int verbose, const char* key, int t) {
  if (verbose) std::printf("%s %d\n", key, t + 1);
  return 0;
}
int echo_two(int verbose, const char* key, int t, int u) {
  if (verbose) std::printf("%s %d %d\n", key, t + 1, u + 1);
  return 0;
}

} // namespace

int bm_read_n_entry(std::FILE* f, bmdata_rec* r, int index, int verbose) {
  DataPlace at{kGroup, "n"};
  if (index < 0 || index >= r->ntypes) {
    data_refuse_print(at, "expected at most " + std::to_string(r->ntypes) +
                              " 'n' records, the types of the 'm' record");
    return -1;
  }
  // Label, three-channel flag (0 or 1), stair threshold, reference count.
  int v[4];
  if (!data_read_int(f, v[0], at, 0, INT_MAX)) return -1;
  at.record += " " + std::to_string(v[0]);
  if (bm_type_index(r, v[0]) >= 0 && bm_type_index(r, v[0]) < index) {
    data_refuse_print(at, "a second 'n' record of type " + std::to_string(v[0]));
    return -1;
  }
  if (!data_read_int(f, v[1], at, 0, 1) || !data_read_int(f, v[2], at, 0, INT_MAX) ||
      !data_read_int(f, v[3], at, 0, INT_MAX))
    return -1;
  std::memcpy(r->n[index], v, sizeof v);
  if (verbose) std::printf("n %3d\n", v[0]);
  return 0;
}

int bm_read_oa(std::FILE* f, bmdata_rec* r, int verbose) {
  DataPlace at{kGroup, "oa"};
  int t;
  if (!read_types(f, r, &t, 1, at)) return -1;
  double v[10];
  const int radii = r->n[t][1] ? 3 : 1;
  // The default bond radii divide the distance: a negative one gives no
  // bond order (the power of a negative ratio).
  if (!read_doubles(f, v, 7, at) ||
      !data_read_reals(f, v + 7, radii, at, DataReal::non_negative))
    return -1;
  for (int k = 0; k < 7; ++k) r->oa[t][3 + k] = v[k];
  for (int k = 0; k < radii; ++k) r->oa[t][k] = v[7 + k];
  return echo_one(verbose, "oa", t);
}

int bm_read_ob(std::FILE* f, bmdata_rec* r, int verbose) {
  DataPlace at{kGroup, "ob"};
  int t[2];
  if (!read_types(f, r, t, 2, at)) return -1;
  int flag = 0;
  if (!data_read_int(f, flag, at, INT_MIN, INT_MAX)) return -1;
  const int channels = bm_three_channel(r, t[0], t[1]) ? 3 : 1;
  // Per channel the radius (0: the types' default radii), the decay and the
  // exponent of exp(-k (r/r0)^p): a negative one lets the bond order grow
  // with the distance or tend to 1 far apart.
  double v[9];
  if (!data_read_reals(f, v, 3 * channels, at, DataReal::non_negative)) return -1;
  bm_ob_entry& e = r->ob[bm_pair(t[0], t[1])];
  e.flag = flag;
  for (int c = 0; c < channels; ++c)
    for (int k = 0; k < 3; ++k) e.v[c + 3 * k] = v[3 * c + k];
  return echo_two(verbose, "ob", t[0], t[1]);
}

// Reads a per-type table entry of count numbers into the first slots.
template <int W>
int read_type_row(std::FILE* f, bmdata_rec* r, double (*table)[W], int count, const char* key,
                  int verbose) {
  DataPlace at{kGroup, key};
  int t;
  if (!read_types(f, r, &t, 1, at)) return -1;
  double v[W];
  if (!read_doubles(f, v, count, at)) return -1;
  for (int k = 0; k < count; ++k) table[t][k] = v[k];
  return echo_one(verbose, key, t);
}

int bm_read_ua(std::FILE* f, bmdata_rec* r, int verbose) {
  return read_type_row(f, r, r->ua, 9, "ua", verbose);
}
int bm_read_ac(std::FILE* f, bmdata_rec* r, int verbose) {
  return read_type_row(f, r, r->ac, 14, "ac", verbose);
}
int bm_read_az(std::FILE* f, bmdata_rec* r, int verbose) {
  return read_type_row(f, r, r->az, 5, "az", verbose);
}

int bm_read_ea(std::FILE* f, bmdata_rec* r, int verbose) {
  DataPlace at{kGroup, "ea"};
  int t;
  if (!read_types(f, r, &t, 1, at)) return -1;
  double v[11];
  if (!read_doubles(f, v, 11, at)) return -1;
  for (int k = 0; k < 7; ++k) r->ea[t][k] = v[k];
  for (int k = 7; k < 11; ++k) r->ea[t][k + 1] = v[k];
  return echo_one(verbose, "ea", t);
}

int bm_read_eb(std::FILE* f, bmdata_rec* r, int verbose) {
  DataPlace at{kGroup, "eb"};
  int t[2];
  if (!read_types(f, r, t, 2, at)) return -1;
  double* e = r->eb[bm_pair(t[0], t[1])];
  double head[3];
  if (!read_doubles(f, head, 3, at)) return -1;
  if (bm_three_channel(r, t[0], t[1])) {
    double v[3];
    if (!read_doubles(f, v, 3, at)) return -1;
    e[0] = v[0], e[1] = v[1], e[2] = v[2];
    e[6] = 0;
    // The stabilisation part is optional: its amplitude, and only when that
    // is not 0, five more numbers.
    double amp = 0;
    const long mark = std::ftell(f);
    if (std::fscanf(f, "%lf", &amp) == 1) {
      if (!data_check_real(amp, at)) return -1;
      if (amp != 0) {
        double w[5];
        if (!read_doubles(f, w, 5, at)) return -1;
        e[6] = amp;
        for (int k = 0; k < 5; ++k) e[7 + k] = w[k];
      }
    } else {
      std::fseek(f, mark, SEEK_SET);
    }
  } else if (!read_doubles(f, &e[0], 1, at)) {
    return -1;
  }
  e[3] = head[0], e[4] = head[1], e[5] = head[2];
  return echo_two(verbose, "eb", t[0], t[1]);
}

int bm_read_ub(std::FILE* f, bmdata_rec* r, int verbose) {
  DataPlace at{kGroup, "ub"};
  int t[2];
  if (!read_types(f, r, t, 2, at)) return -1;
  double v[3];
  if (!read_doubles(f, v, 3, at)) return -1;
  std::memcpy(r->ub[bm_pair(t[0], t[1])], v, sizeof v);
  return echo_two(verbose, "ub", t[0], t[1]);
}

int bm_read_ec(std::FILE* f, bmdata_rec* r, int verbose) {
  DataPlace at{kGroup, "ec"};
  int t[3];
  if (!read_types(f, r, t, 3, at)) return -1;
  double v[7];
  if (!read_doubles(f, v, 7, at)) return -1;
  std::memcpy(r->ec[bm_ec_index(r, t[0], t[1], t[2])], v, sizeof v);
  return echo_two(verbose, "ec", t[0], t[2]);
}

int bm_read_ey(std::FILE* f, bmdata_rec* r, int verbose) {
  DataPlace at{kGroup, "ey"};
  int t[3];
  if (!read_types(f, r, t, 3, at)) return -1;
  double v[4];
  if (!read_doubles(f, v, 4, at)) return -1;
  std::memcpy(r->ey[bm_ey_index(r, t[0], t[1], t[2])], v, sizeof v);
  return echo_two(verbose, "ey", t[0], t[2]);
}

int bm_read_ez(std::FILE* f, bmdata_rec* r, int) {
  DataPlace at{kGroup, "ez"};
  int t[4];
  if (!read_types(f, r, t, 4, at)) return -1;
  double v[5];
  if (!read_doubles(f, v, 5, at)) return -1;
  bm_ez_entry& e = r->ez[bm_ez_index(r, t[0], t[1], t[2], t[3])];
  std::memcpy(e.v, v, sizeof v);
  e.present = 1;
  return 0;
}

namespace {

using keyword_reader = int (*)(std::FILE*, bmdata_rec*, int);
struct Keyword {
  const char* word;
  keyword_reader read;
};
constexpr Keyword kKeywords[] = {
    {"oa", bm_read_oa}, {"ob", bm_read_ob}, {"ua", bm_read_ua}, {"ea", bm_read_ea},
    {"ac", bm_read_ac}, {"az", bm_read_az}, {"eb", bm_read_eb}, {"ub", bm_read_ub},
    {"ec", bm_read_ec}, {"ey", bm_read_ey}, {"ez", bm_read_ez},
};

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
bool read_record(std::FILE* f, const char* word, bmdata_rec*& r, int& ntyped, int verbose) {
  if (std::strcmp(word, "m") == 0) {
    DataPlace at{kGroup, "m"};
    if (r) {
      data_refuse_print(at, "a second 'm' record (one opens the group)");
      return false;
    }
    // The type count sizes the record, whose byte count is an int.
    int me = 0, n = 0;
    // me is carried and written back, read by no term: a count, 0 or more.
    if (!data_read_int(f, me, at, 0, INT_MAX) || !data_read_int(f, n, at, 0, 1000))
      return false;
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
  if (!r) {
    data_refuse_print({kGroup, word}, "expected the record 'm me n' (n types) first: it opens the group");
    return false;
  }
  if (std::strcmp(word, "n") == 0) return bm_read_n_entry(f, r, ntyped++, verbose) == 0;
  if (std::strcmp(word, "c0") == 0) return data_read_real(f, r->c0, {kGroup, "c0"});
  for (const Keyword& k : kKeywords)
    if (std::strcmp(word, k.word) == 0) return k.read(f, r, verbose) == 0;
  data_refuse_print({kGroup, word}, "no such record (m, n, oa, ob, ua, ea, ac, az, eb, ub, c0, ec,"
                                    " ey, ez)");
  return false;
}

} // namespace

bmdata_rec* bm_read_params(std::FILE* f, const char* group, int verbose) {
  std::rewind(f);
  if (!inp_find_group(f, group, 1)) {
    std::printf("\n %s: no group '$%s'\n", data_file_shown().c_str(), group);
    std::printf("'%s' ?\n", group);
    return nullptr;
  }
  bmdata_rec* r = nullptr;
  int ntyped = 0;
  char word[65] = {};
  for (;;) {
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
      continue;
    }
    if (word[0] == '#') {
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
      continue;
    }
    if (!read_record(f, word, r, ntyped, verbose)) break;
  }
  std::printf("'%s' !\n", word);
  if (r) mem(r, 0, -1);
  return nullptr;
}

// Writers of one record each, from type indices.
void bm_write_n(const bmdata_rec* r, int t) {
  std::printf("n %2d %d %d %d\n", r->n[t][0], r->n[t][1], r->n[t][2], r->n[t][3]);
}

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
  if (e[0] == 0 && e[1] == 0 && e[2] == 0) return;
  std::printf("ec %2d %2d %2d %10.8lf %11.8lf %11.8lf %10.8lf %10.8lf %10.8lf %10.8lf\n",
              r->n[t][0], r->n[u][0], r->n[v][0], e[0], e[1], e[2], e[3], e[4], e[5], e[6]);
}

void bm_write_ey(const bmdata_rec* r, int t, int u, int v) {
  const double* e = r->ey[bm_ey_index(r, t, u, v)];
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
  std::printf("c0 %a\n", r->c0);
  for (int t = 0; t < n; ++t) bm_write_ac(r, t);
  for (int u = 0; u < n; ++u)
    each_pair(n, [r, u](int t, int v) { bm_write_ec(r, t, u, v); });
  for (int u = 0; u < n; ++u)
    each_pair(n, [r, u](int t, int v) {
      bm_write_ey(r, t, u, v);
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
