#include "models/nddo_fit/integral_task.hpp"
#include "models/model_jobs.hpp"

#include "dft/functionals/functional_names.hpp"
#include "models/nddo/nddo_data_file.hpp"
#include "models/nddo/nddo_data_record.hpp"
#include "models/nddo_fit/contact_distance.hpp"
#include "models/nddo_fit/data_broadcast.hpp"
#include "models/nddo_fit/onecentre_terms.hpp"
#include "models/nddo_fit/pair_curves.hpp"
#include "models/nddo_fit/pair_terms.hpp"
#include "models/nddo_fit/threecentre_terms.hpp"
#include "models/nddo_gaussian/xc_expansion.hpp"
#include "models/record_names.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/message.hpp"
#include "runtime/record_name.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kMaxAtoms = 5;
constexpr int kTermBytes = 128;
constexpr int kDistances = 1485; // packed pairs of atomic numbers 1..54
constexpr int kElementMask = 128;

// The settings of the input group $integral as this task reads it (other
// keys than the SCF set-up reads from a group of that name).
struct integral_group_rec {
  int atom[kMaxAtoms] = {-1, -1, -1, -1, -1};
  char term[kTermBytes] = {};
  std::vector<double> distance = std::vector<double>(kDistances, 0.0);
  int radial = 40, angular = 10;
  int print = 1; // three-centre print level
  double tolerance[2] = {1.0 / 1024, 1.0 / 32};
  int n = 0;
};

[[noreturn]] void integral_stop(const char* text) {
  std::printf("\n NDDO_INTEGRAL: %s\n", text);
  std::fflush(stdout);
  run_abort();
}

// The term words that select the fits.
constexpr const char* kTerms[] = {"Fii", "Fij", "Viijj", "Fijk", "EFVij"};

// Every word of the '+'/'-' list is a term word, and a list that is not
// empty holds one at least; else the stop names the list.
void check_terms(const char* list) {
  std::string word;
  int words = 0;
  for (const char* p = list;; ++p) {
    if (*p == '+' || *p == '-' || *p == '\0') {
      bool known = word.empty();
      for (const char* t : kTerms) known = known || word == t;
      if (!known) {
        const std::string text = "term=" + std::string(list) + ": '" + word +
                                 "' is no term (Fii, Fij, Viijj, Fijk, EFVij, joined by '+')";
        integral_stop(text.c_str());
      }
      if (!word.empty()) ++words;
      word.clear();
      if (*p == '\0') break;
    } else {
      word += *p;
    }
  }
  if (list[0] != '\0' && words == 0) {
    const std::string text =
        "term=" + std::string(list) + ": no term word in the list (Fii, Fij, Viijj, Fijk, EFVij, joined by '+')";
    integral_stop(text.c_str());
  }
}

constexpr InpKeySpec kIntegralNddoKeys[] = {
    inp_int("atom", kMaxAtoms).in(inp_span(1, NDDO_MAX_Z)).or_(inp_at_most(0), "ends the list").def("- (needed)").means(
        "1 to 5 atomic numbers, the elements of the fit"),
    inp_text("term", kTermBytes).def("-").means(
        "the terms to fit: Fii, Fij, Viijj, Fijk, EFVij joined by `+`"),
    inp_real("distance", kDistances)
        .in(inp_span(0, 1e3))
        .or_(inp_below(0), "the contact distance, as 0")
        .def("the contact distances")
        .unit("bohr")
        .means("the distance of each element pair (packed over atomic numbers 1 to 54); 0 or less:"
               " the pair's contact distance"),
    inp_int("radial").def("40").means("read and kept; no fit uses it"),
    inp_int("angular").def("10").means("read and kept; no fit uses it"),
    inp_real("tolerance", 2).in(inp_above_to(0, 1)).def("1/1024, 1/32").means(
        "the tolerances of the fit"),
};

// Master: the group, the element list and its checks.
void read_settings(integral_group_rec& s) {
  std::rewind(stdin);
  if (!inp_find_group(stdin, "integral", 1))
    integral_stop("no $integral group: it names the elements (atom=, 1 to 5 atomic numbers) and"
                  " the terms to fit (term=)");
  const int rc = inp_read_group(stdin, inp_table_integral_nddo,
                                {{"atom", s.atom},
                                 {"term", s.term},
                                 {"distance", s.distance.data()},
                                 {"radial", &s.radial},
                                 {"angular", &s.angular},
                                 {"tolerance", s.tolerance}});
  if (rc != 0) run_abort();
  s.term[kTermBytes - 1] = '\0';
  s.n = 0;
  while (s.n < kMaxAtoms && s.atom[s.n] > 0) ++s.n;
  // The list is its leading atomic numbers: a value of 0 or less ends it,
  // and nothing may follow (the unset places hold -1).
  for (int i = s.n; i < kMaxAtoms; ++i)
    if (i == 0 || s.atom[i] != -1) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "atom=%d (place %d): expected 1 to %d atomic numbers from 1 to %d (`atom`)", s.atom[i],
                    i + 1, kMaxAtoms, NDDO_MAX_Z);
      integral_stop(text);
    }
  for (int i = 0; i < s.n; ++i) {
    char text[128];
    if (s.atom[i] > NDDO_MAX_Z) {
      std::snprintf(text, sizeof text, "atom=%d: atomic numbers run from 1 to %d", s.atom[i],
                    NDDO_MAX_Z);
      integral_stop(text);
    }
    for (int j = 0; j < i; ++j)
      if (s.atom[j] == s.atom[i]) {
        std::snprintf(text, sizeof text, "atom %d is listed twice", s.atom[i]);
        integral_stop(text);
      }
  }
  if (!(s.tolerance[0] > 0.0) || !(s.tolerance[1] > 0.0))
    integral_stop("the fit tolerances must be positive");
  // A pair distance is a length, or 0 where the contact distance stands in.
  for (int k = 0; k < kDistances; ++k) {
    const double d = s.distance[static_cast<std::size_t>(k)];
    if (d >= 0.0 && std::isfinite(d)) continue;
    char text[200];
    std::snprintf(text, sizeof text,
                  "distance=%g (place %d): a pair distance in bohr, 0 or more (0: the contact distance)", d,
                  k + 1);
    integral_stop(text);
  }
  check_terms(s.term);
}

// Type of a listed element; the data file must hold it with bf >= 0.
int type_of(const nddo_data_rec& data, int Z) {
  const int t = data.type_of_Z[Z];
  char text[128];
  if (t < 0) {
    std::snprintf(text, sizeof text, "element %d is not in the NDDO data file", Z);
    integral_stop(text);
  }
  if (data.atom_type[t].bf < 0) {
    std::snprintf(text, sizeof text, "element %d: the data file's bf switch is negative", Z);
    integral_stop(text);
  }
  return t;
}

// The place of a fit unit in the message of a fault: what is fitted and
// for which atomic numbers.
std::string place(const char* what, int z1, int z2 = 0) {
  char text[96];
  if (z2 > 0) std::snprintf(text, sizeof text, "%s of the elements %d,%d", what, z1, z2);
  else std::snprintf(text, sizeof text, "%s of element %d", what, z1);
  return text;
}

// Moves a result block from its process to the master (nothing on one process).
template <class T>
void collect(T& block, int owner) {
  if (owner == 0) return;
  if (run_state.rank == owner) message(&block, static_cast<int>(sizeof(T)), MSG_CHAR, 0, 's');
  if (run_state.master) message(&block, static_cast<int>(sizeof(T)), MSG_CHAR, owner, 'r');
}

} // namespace

void nddo_integral_run(const char* data_file) {
  integral_group_rec s;
  run_master_alone();
  if (run_state.master) {
    if (!data_file || !data_file[0])
      integral_stop("no NDDO data file: name it with basis= in $control");
    read_settings(s);
  }
  run_master_done();
  message(s.term, kTermBytes, MSG_CHAR, 0, 'b');
  message(&s.n, 1, MSG_INT, 0, 'b');
  message(s.atom, kMaxAtoms, MSG_INT, 0, 'b');
  message(&s.radial, 1, MSG_INT, 0, 'b');
  message(&s.angular, 1, MSG_INT, 0, 'b');
  message(&s.print, 1, MSG_INT, 0, 'b');
  message(s.tolerance, 2, MSG_DOUBLE, 0, 'b');
  const int n = s.n;

  // The elements' data, read on the master and broadcast by its used part.
  const nddo_data_block data = nddo_data_zeroed();
  if (!data) integral_stop("no memory for the NDDO parameter record");
  run_master_alone();
  if (run_state.master) {
    int mask[kElementMask] = {};
    for (int i = 0; i < n; ++i) mask[s.atom[i]] = 1;
    nddo_read_data_file(data_file, rec::nddo_data, mask);
    nddo_data_read_used(*data);
    for (int i = 0; i < n; ++i) type_of(*data, s.atom[i]);
  }
  run_master_done();
  nddo_data_broadcast(*data);
  functional_rec pbe;
  std::memset(static_cast<void*>(&pbe), 0, sizeof pbe);
  const bool xc = data->ntypes > 0 && data->atom_type[0].df != 0;
  if (xc) nddo_xc_pbe_functional(&pbe);
  const functional_rec* functional = xc ? &pbe : nullptr;
  const int nproc = run_state.nproc, rank = run_state.rank;
  const bool fii = inp_has_option(s.term, "Fii") > 0;
  const bool fij = inp_has_option(s.term, "Fij") > 0;
  const bool viijj = inp_has_option(s.term, "Viijj") > 0;
  const bool fijk = inp_has_option(s.term, "Fijk") > 0;
  const bool efv = inp_has_option(s.term, "EFVij") > 0;

  // One-centre terms, atom i on process i mod nproc.
  for (int i = 0; i < n; ++i) {
    if (run_state.master) std::printf(" atom=%d\n", s.atom[i]);
    const int t = type_of(*data, s.atom[i]);
    if (fii && i % nproc == rank)
      run_own_work(place("one-centre terms", s.atom[i]).c_str(),
                   [&] { nddo_fit_onecentre(data->atom_type[t], data->onecentre[t], functional); });
  }
  run_own_work_meet();
  for (int i = 0; i < n; ++i) collect(data->onecentre[type_of(*data, s.atom[i])], i % nproc);
  if (run_state.master) nddo_print_onecentre_group(data.get());

  // Pair distances of the reference curves: as given, or (when one is
  // missing) the mean of the two elements' contact distances. The curve
  // files go to a directory of this run.
  std::vector<double> ro(static_cast<std::size_t>(n), 0.0);
  std::vector<double> roo(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  char curves[kTermBytes] = {};
  if (efv) {
    int missing = 0;
    // A stop of the master here ends the others, which wait for it.
    run_master_only([&] {
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
          const int z1 = std::max(s.atom[i], s.atom[j]), z2 = std::min(s.atom[i], s.atom[j]);
          const double d = s.distance[static_cast<std::size_t>(z1 * (z1 - 1) / 2 + z2 - 1)];
          roo[static_cast<std::size_t>(i * (i + 1) / 2 + j)] = d;
          if (!(d > 0.0)) missing = 1;
        }
      std::snprintf(curves, sizeof curves, "nddo_curves.%ld", static_cast<long>(getpid()));
      std::error_code ec;
      std::filesystem::create_directories(curves, ec);
      if (ec) {
        std::printf("\n NDDO_INTEGRAL: cannot create the curve-file directory %s: %s\n", curves,
                    ec.message().c_str());
        std::fflush(stdout);
        run_abort();
      }
      std::printf(" curve files in %s\n", curves);
    });
    message(curves, kTermBytes, MSG_CHAR, 0, 'b');
    message(&missing, 1, MSG_INT, 0, 'b');
    const int nroo = static_cast<int>(roo.size());
    if (missing) {
      for (int i = 0; i < n; ++i) {
        if (run_state.master) std::printf(" atom=%d\n", s.atom[i]);
        const nddo_atom_type_rec* e = &data->atom_type[type_of(*data, s.atom[i])];
        if (i % nproc == rank)
          run_own_work(place("contact distance", s.atom[i]).c_str(),
                       [&] { nddo_contact_distance(&ro[static_cast<std::size_t>(i)], e, e, 0.0); });
      }
      run_own_work_meet();
      message(ro.data(), n, MSG_DOUBLE, 0, '+');
      if (run_state.master) {
        std::printf("\nro:\n");
        out_print_matrix(ro.data(), n, 1, 0);
      }
      message(ro.data(), n, MSG_DOUBLE, 0, 'b');
      std::fill(roo.begin(), roo.end(), 0.0);
      int k = 0;
      for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j, ++k) {
          if (run_state.master) std::printf(" atom=%d,%d\n", s.atom[j], s.atom[i]);
          if (k % nproc == rank) roo[static_cast<std::size_t>(i * (i + 1) / 2 + j)] = 0.5 * (ro[i] + ro[j]);
        }
      message(roo.data(), nroo, MSG_DOUBLE, 0, '+');
      if (run_state.master) {
        for (int i = 0; i < n; ++i) roo[static_cast<std::size_t>(i * (i + 1) / 2 + i)] = ro[i];
        std::printf("\nroo:\n");
        out_print_matrix(roo.data(), n, 0, 0);
      }
    }
    message(roo.data(), nroo, MSG_DOUBLE, 0, 'b');
  }

  // Pair terms: pairs i >= j in order, the element of the smaller atomic
  // number first. A pair's curves are one unit of work (unit u on process
  // u mod nproc); its one- and two-electron fits run over all processes
  // together (their distances and terms dealt), so that one costly pair does
  // not hold the others up, and leave the pair block complete everywhere.
  int unit = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const bool first_i = s.atom[i] < s.atom[j];
      const int ta = type_of(*data, first_i ? s.atom[i] : s.atom[j]);
      const int tb = type_of(*data, first_i ? s.atom[j] : s.atom[i]);
      nddo_pair_rec& pair = data->pair[nddo_pair_index(ta, tb)];
      if (run_state.master) std::printf(" atom=%d,%d\n", s.atom[j], s.atom[i]);
      const nddo_atom_type_rec &A = data->atom_type[ta], &B = data->atom_type[tb];
      if (efv && unit++ % nproc == rank)
        run_own_work(place("pair curve", s.atom[j], s.atom[i]).c_str(), [&] {
          nddo_pair_curve_fit(A, B, roo[static_cast<std::size_t>(i * (i + 1) / 2 + j)], curves);
        });
      if (fij) nddo_fit_pair_sf_terms(A, B, pair, functional, s.tolerance[0]);
      if (viijj) nddo_fit_pair_g_terms(A, B, pair, functional, s.tolerance[0]);
    }
  run_own_work_meet();
  if (run_state.master) {
    nddo_print_twocentre_group(data.get());
    std::fflush(stdout);
  }
  if (!fijk) return;

  // Three-centre terms: every listed atom m as the third atom of each pair,
  // fitted by all processes together; the blocks are complete on the
  // master.
  std::vector<nddo_threecentre_triple> triples;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      for (int m = 0; m < n; ++m) {
        const bool first_i = s.atom[i] < s.atom[j];
        const int ta = type_of(*data, first_i ? s.atom[i] : s.atom[j]);
        const int tb = type_of(*data, first_i ? s.atom[j] : s.atom[i]);
        const int tk = type_of(*data, s.atom[m]);
        char title[64];
        std::snprintf(title, sizeof title, " atom=%d,%d;%d\n", s.atom[j], s.atom[i], s.atom[m]);
        triples.push_back({&data->atom_type[ta], &data->atom_type[tb], &data->atom_type[tk],
                           &data->triple[nddo_triple_index(ta, tb, tk, data->ntypes)], title});
      }
  nddo_fit_threecentre_set(triples, s.print, s.tolerance[1]);
  if (run_state.master) {
    nddo_print_threecentre_group(data.get());
    std::fflush(stdout);
  }
}

const InpGroupTable inp_table_integral_nddo =
    inp_group_table("integral", "integral-nddo", "NDDO_INTEGRAL", kIntegralNddoKeys);

} // namespace talvero
