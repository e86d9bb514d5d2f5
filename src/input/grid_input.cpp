// The `grid` group (the grid description "Grid" and its point-count
// records) and the radial-grid library reader.
#include "input/grid_input.hpp"

#include "dft/grids/grid_counts.hpp"
#include "input/basis_input.hpp"
#include "input/record_names.hpp"
#include "methods/method_table.hpp"
#include "molecule/elements.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {

namespace {

constexpr int kElements = 106;  // atomic numbers 0 .. 105

// The ladder of Lebedev orders of the grid record and their point counts.
constexpr int kLadderOrders[GRID_LEBEDEV_TABLE] = {7,  11, 17, 23,  29,  35,  41,  47,
                                                   53, 59, 65, 71,  77,  83,  89,  95,
                                                   101, 107, 113, 119, 125, 131};
constexpr int kLadderPoints[GRID_LEBEDEV_TABLE] = {
    26,   50,   110,  194,  302,  434,  590,  770,  974,  1202, 1454,
    1730, 2030, 2354, 2702, 3074, 3470, 3890, 4334, 4802, 5294, 5810};

// Initial angular sizes of every radial shell in the two grids.
constexpr int kInitialSizes[2] = {1202, 302};

// Built-in radial shell counts by element: OLD and B4, or NEW and no type
// (NEW grids scale them with the accuracy: grid_radial_count_for_accuracy).
int builtin_radial_count(int z, bool old_table) {
  struct Row {
    int z_last, old_count, new_count;
  };
  static constexpr Row rows[] = {{0, 0, 0},      {2, 30, 56},    {10, 40, 64},
                                 {18, 60, 72},   {36, 80, 112},  {54, 110, 144},
                                 {86, 150, 192}, {105, 200, 224}};
  for (const Row& row : rows)
    if (z <= row.z_last) return old_table ? row.old_count : row.new_count;
  return 0;
}

// Radial scale (bohr): 5.0, or 7.0 for the first two elements of the periods
// from lithium on with type OLD.
double builtin_radial_scale(int z, int type) {
  if (type == 0) {
    switch (z) {
    case 3: case 4: case 11: case 12: case 19: case 20:
    case 37: case 38: case 55: case 56: case 87: case 88:
      return 7.0;
    default:
      break;
    }
  }
  return 5.0;
}

// Grid type code of the (upper-case) type word; stops on an unknown word.
int grid_type_code(const char* type) {
  if (std::strcmp(type, "OLD") == 0) return 0;
  if (std::strcmp(type, "B4") == 0) return 4;
  if (std::strcmp(type, "NEW") == 0 || type[0] == '\0') return -1;
  std::printf("typ=%s\n", type);
  run_abort();
}

// The coarsest accuracy (hartree) and basis-function cut-off the grid
// takes. From 1e-2 on no shell of a small molecule is refined beyond the
// smallest Lebedev rule, so a coarser accuracy changes no point count: it
// only raises the cut-off 0.01 accuracy, which drops the outer shells of
// the basis functions (water PBE/STO-3G is 1.7e-3 hartree off with the
// cut-off 1e-4, 0.18 with 1e-2 and 9.3 with 1), and turns the partition
// exponents over (negative above 11).
constexpr double kCoarsestAccuracy = 1e-2;
constexpr double kCoarsestCutoff = 0.01 * kCoarsestAccuracy;

// The fewest radial shells of an atom whose density a theory integrates on
// the grid without a warning: HF molecule PBE/STO-3G is 1.5e-3 hartree off
// with 20 shells on fluorine, 1.1e-2 with 10, 0.22 with 5 (a coarse result,
// which the run names), and without any the atom drops out of the integral
// (10 hartree), which is refused. The element tables give 30 or more.
constexpr int kMinRadialShells = 20;
// The finest accuracy the grid is refined to (both values): below it the
// point counts and the run time grow without bound while the energy no
// longer changes.
constexpr double kFinestAccuracy = 1e-12;

constexpr InpKeySpec kGridKeys[] = {
    inp_int("nradial", kElements)
        .in(inp_span(0, 1000000))
        .or_(inp_below(0), "the element table plus `nadd`")
        .limits("0 to 1e6, or below 0 (the element table plus `nadd`); at least 1 for an element of"
                " the molecule when the theory integrates on the grid")
        .def("the element table")
        .means("radial shells per element, `nradial(8) = 90` (kept as given). A theory that"
               " integrates on the grid (DFT, RIDFT, TDDFT, ...) needs shells on every element of"
               " the molecule, and fewer than 20 give a coarse result, which a warning names (HF"
               " molecule PBE/STO-3G: 20 shells on F 1.5e-3 hartree off, 10 shells 1.1e-2; none"
               " drops the atom, 10 hartree, and is refused)"),
    inp_int("nadd")
        .in(inp_span(-1000000, 1000000))
        .limits("-1e6 to 1e6, leaving every element of the molecule 0 shells or more (1 or more when"
                " the theory integrates on the grid)")
        .def("0")
        .means("shells added to every element of the table (fewer than 20 in all: the warning of"
               " `nradial`)"),
    inp_text("type", 15)
        .word_list("OLD|B4|NEW")
        .refusal_line("typ=%s\n")
        .def("`new`")
        .means("`new` (the accuracy-scaled table), `old` or `b4` (fixed tables)"),
    inp_real("accuracy", 2)
        .in(inp_above_to(0, kCoarsestAccuracy))
        .or_(inp_at_most(0), "1e-12, the finest, with a note; the second: from the first")
        .def("1e-8; min(max(100 times the first, 1e-5), 1e-3)")
        .unit("hartree")
        .means("the target accuracy: coarser values change no Lebedev rule of a small molecule and"
               " only drop the outer basis shells through the cut-off; below 1e-12 1e-12 is taken,"
               " for either value, with a note (finer ones only lengthen the run)."
               " The radial shells scale from the element table (hydrogen 56, lithium to neon 64"
               " shells at 1e-6) by log(accuracy)/log(1e-6): 75 and 86 shells at 1e-8, 112 and"
               " 128 at 1e-12. A shell's Lebedev rule settles when two successive rules change its"
               " energy by no more than the accuracy"),
    inp_real("cutoff", 2)
        .in(inp_span(0, kCoarsestCutoff))
        .or_(inp_below(0), "0.01 times the accuracy")
        .def("0.01 times each accuracy")
        .means("the basis and density cut-offs on the grid, at most that of the coarsest accuracy"
               " (at least 1e-15, and 1e-7 for the second)"),
    inp_int("use43").nonzero_on().def("1").means(
        "nonzero: the grid is built on the Slater (rho^4/3) exchange energy, independent of the"
        " functional"),
};

// Derives the second accuracy and both cut-offs.
void derive_targets(double acc[2], double cut[2], bool dft_n4) {
  if (!(acc[0] > 0))
    std::printf("\n note: $grid accuracy = %g is not positive: 1e-12, the smallest used, is"
                " taken\n",
                acc[0]);
  if (acc[1] != -1.0 && !(acc[1] > 0)) {
    std::printf("\n note: $grid accuracy(2) = %g is not positive: the second accuracy follows"
                " from the first\n",
                acc[1]);
    acc[1] = -1.0;
  }
  if (acc[1] > 0 && acc[1] < kFinestAccuracy) {
    std::printf("\n note: $grid accuracy(2) = %g is raised to %g, the finest used\n", acc[1],
                kFinestAccuracy);
    acc[1] = kFinestAccuracy;
  }
  acc[0] = std::max(acc[0], kFinestAccuracy);
  if (!dft_n4) {
    if (acc[1] < 0) acc[1] = std::min(std::max(100 * acc[0], 1e-5), 1e-3);
    cut[0] = cut[0] < 0 ? 0.01 * acc[0] : std::max(cut[0], 1e-15);
    cut[1] = cut[1] < 0 ? 0.01 * acc[1] : std::max(cut[1], 1e-7);
  } else {
    if (acc[1] < 0) acc[1] = std::min(256 * acc[0], 1e-4);
    cut[0] = cut[0] < 0 ? 0.01 * acc[0] : std::max(cut[0], 1e-15);
    cut[1] = cut[1] < 0 ? cut[0] : std::max(cut[1], 1e-15);
  }
}

// --- Library text: free-format tokens ---

int next_char(std::FILE* f) {
  int c;
  do c = std::getc(f);
  while (c != EOF && std::isspace(static_cast<unsigned char>(c)));
  return c;
}

void put_back(int c, std::FILE* f) {
  if (c != EOF) std::ungetc(c, f);
}

// Data of one element of n radial points, stored in e, or read and dropped
// when e is null. false on a format error (short line, bad repeat count).
bool read_element_data(std::FILE* f, int n, grid_library_entry* e) {
  int c = next_char(f);
  if (c == 'a') {
    double a = 0.0;
    if (std::fscanf(f, "%lf", &a) != 1) return false;
    // Angular sizes, each optionally followed by "*k" (k copies).
    for (int i = 0; i < n;) {
      int size = 0, repeat = 1;
      if (std::fscanf(f, "%d", &size) != 1) return false;
      c = next_char(f);
      if (c == '*') {
        if (std::fscanf(f, "%d", &repeat) != 1 || repeat < 1) return false;
      } else {
        put_back(c, f);
      }
      if (repeat > n - i) return false;
      for (; repeat > 0; --repeat, ++i)
        if (e) e->angular[i] = size;
    }
    if (e) {
      for (int i = 0; i < n; ++i) {
        double r = 0.0, dr = 0.0;
        grid_radial_log3(&r, &dr, n, i, a);
        e->radii[i] = r;
        e->weights[i] = 4.0 * std::numbers::pi * r * r * dr;
      }
    }
    return true;
  }
  double s = 1.0;
  if (c == 'r') {
    if (std::fscanf(f, "%lf", &s) != 1) return false;
  } else {
    put_back(c, f);
  }
  for (int i = 0; i < n; ++i) {
    double r = 0.0, w = 0.0;
    int size = 0;
    if (std::fscanf(f, "%lf%lf%d", &r, &w, &size) != 3) return false;
    if (e) {
      e->radii[i] = r * s;
      e->weights[i] = w * (s * s * s);
      e->angular[i] = size;
    }
  }
  return true;
}

[[noreturn]] void bad_element(int z, const std::string& list) {
  std::printf("\n %d '%s'?\n", z, list.c_str());
  run_abort();
}

std::string fixed_name_grid_input(const char* name, int width) {
  return std::string(name, strnlen(name, static_cast<std::size_t>(width)));
}

// A radial count of element z, which the molecule holds, for a theory that
// integrates on the grid: none drops the atom's density from the integral
// (refused, naming the key that set it); fewer than kMinRadialShells give a
// coarse result, which a warning names.
void check_radial_count(int z, int count, bool given, int nadd, const char* theory) {
  if (count >= kMinRadialShells) return;
  const std::string key =
      given ? "nradial(" + std::to_string(z) + ") = " + std::to_string(count)
            : "nadd = " + std::to_string(nadd) + " (element " + std::to_string(z) + ": " +
                  std::to_string(count) + " shells)";
  if (count > 0) {
    std::printf("\n warning: $grid %s: %d radial shells on element %d (%s) with theory %s give a"
                " coarse result (HF molecule PBE/STO-3G: 10 shells on F are 1.1e-2 hartree off, 20"
                " shells 1.5e-3); the element table has 30 or more\n",
                key.c_str(), count, z, mol_element_symbol(z), theory);
    return;
  }
  char accepted[400];
  std::snprintf(accepted, sizeof accepted,
                "%s for element %d (%s) of this molecule with theory %s, which integrates on the"
                " grid: without shells the atom's density drops out of the integral",
                given ? "1 to 1e6 radial shells, or below 0 (the element table)"
                      : "a value that leaves at least 1 radial shell",
                z, mol_element_symbol(z), theory);
  if (given)
    inp_refuse_value("grid", "nradial", accepted, key);
  else
    inp_refuse_value("grid", "nadd", accepted, nadd);
  run_abort();
}

} // namespace

const InpGroupTable inp_table_grid = inp_group_table(
    "grid", "grid", "the theories with a grid (DFT, RIDFT, DFT_N4, TDDFT, ...)", kGridKeys);

void inp_read_grid(const char* theory) {
  if (!run_state.master) return;

  // Defaults; nradial(i) of the input is element i (index 0 is element 0,
  // the extra slot takes a value for element 106, which no atom has).
  int nradial[kElements + 1];
  std::fill(std::begin(nradial), std::end(nradial), -1);
  int nadd = 0;
  char type[15] = {};
  double acc[2] = {1e-8, -1.0};
  double cut[2] = {-1.0, -1.0};
  int use43 = 1;
  if (inp_read_group(stdin, inp_table_grid,
                     {{"nradial", nradial + 1},
                      {"nadd", &nadd},
                      {"type", type},
                      {"accuracy", acc},
                      {"cutoff", cut},
                      {"use43", &use43}}) != 0)
    run_abort();

  inp_to_upper(type);
  const int t = grid_type_code(type);
  derive_targets(acc, cut, std::strcmp(theory, "DFT_N4") == 0);
  bool given[kElements];
  for (int z = 0; z < kElements; ++z) {
    given[z] = nradial[z] >= 0;
    if (given[z]) continue;
    const int table = builtin_radial_count(z, t >= 0);
    nradial[z] = nadd + (t < 0 ? grid_radial_count_for_accuracy(table, acc[0]) : table);
  }

  molecule_rec* mol = mol_load(0, rec::Molecule);
  const int n = mol->natom;
  // Every atom with basis functions (ghosts too) carries density that a
  // theory integrating on the grid needs shells for.
  const bool integrates = (method_needs(theory) & method_need::grid) != 0;

  // Radial shells over all atoms; every count must be usable and the point
  // totals must fit the record's 32-bit fields.
  std::int64_t shells = 0;
  for (int i = 0; i < n; ++i) {
    const int z = std::abs(mol->z[i]);
    if (z >= kElements) {
      std::printf("\n grid: atom %d has atomic number %d, beyond the element table (0 to %d)\n",
                  i + 1, mol->z[i], kElements - 1);
      run_abort();
    }
    if (nradial[z] < 0) {
      std::printf("\n grid: element %d gets %d radial shells (nradial + nadd), which is negative\n",
                  z, nradial[z]);
      run_abort();
    }
    shells += nradial[z];
  }
  bool seen[kElements] = {};
  for (int i = 0; i < n && integrates; ++i) {
    const int z = std::abs(mol->z[i]);
    if (z > 0 && !seen[z]) check_radial_count(z, nradial[z], given[z], nadd, theory);
    seen[z] = true;
  }
  if (shells * GRID_LEBEDEV_MAX_POINTS > INT_MAX) {
    std::printf("\n grid: %lld radial shells of up to %d points exceed %d points\n",
                static_cast<long long>(shells), GRID_LEBEDEV_MAX_POINTS, INT_MAX);
    run_abort();
  }

  grid_rec* g = mol_grid_alloc(n, static_cast<int>(shells));
  g->accuracy[0] = acc[0];
  g->accuracy[1] = acc[1];
  g->cutoff[0] = cut[0];
  g->cutoff[1] = cut[1];
  g->type = t;
  g->use43 = use43;
  g->nlebedev = GRID_LEBEDEV_TABLE;
  for (int k = 0; k < GRID_LEBEDEV_TABLE; ++k) {
    g->lebedev_order[k] = kLadderOrders[k];
    g->lebedev_points[k] = kLadderPoints[k];
    if (grid_lebedev_count(kLadderOrders[k]) != kLadderPoints[k]) {
      std::printf("\n grid: Lebedev order %d does not have %d points\n", kLadderOrders[k],
                  kLadderPoints[k]);
      run_abort();
    }
  }
  for (int i = 0; i < n; ++i) {
    const int z = std::abs(mol->z[i]);
    const int nr = nradial[z];
    g->nradial[i] = nr;
    g->max_points[2 * i] = g->max_points[2 * i + 1] = nr * GRID_LEBEDEV_MAX_POINTS;
    g->radial_scale[i] = builtin_radial_scale(z, t);
    g->npoints[0] += nr * GRID_LEBEDEV_MAX_POINTS;
    g->npoints[1] += nr * GRID_LEBEDEV_MAX_POINTS;
  }
  mol_grid_set_shell_pointers(g);
  for (int i = 0; i < n; ++i)
    for (int s = 0; s < g->nradial[i]; ++s) {
      g->shell_sizes[i][2 * s] = kInitialSizes[0];
      g->shell_sizes[i][2 * s + 1] = kInitialSizes[1];
    }

  std::printf("\n grid: accuracy=%7.1e,%7.1e, cut=%7.1e,%7.1e, t=%d\n", acc[0], acc[1], cut[0],
              cut[1], t);
  std::printf(" atom    nr\n");
  bool present[kElements] = {};
  for (int i = 0; i < n; ++i) present[std::abs(mol->z[i])] = true;
  for (int z = 0; z < kElements; ++z)
    if (present[z]) std::printf("  %3d %5d\n", z, nradial[z]);
  std::printf("  mol %5d\n", g->nradial_total);
  std::fflush(stdout);

  mol_store_grid(rec::Grid, g);
  rec_write_as(rec::Ngrid, g->npoints, 2);
  const int fine = 1;
  rec_write_as(rec::grid_fine, &fine, 1);
  // The weights of both point sets are made together and are most of what
  // a grid run keeps: a store without room for them names that room at
  // once rather than one record at a time, and suggests 2% more for the
  // smaller records of the SCF that follow.
  const std::int64_t w0 = 8 * static_cast<std::int64_t>(g->npoints[0]),
                     w1 = 8 * static_cast<std::int64_t>(g->npoints[1]);
  if (!rec_exists(rec::grid_W) && !rec_exists(rec::grid_W1)) {
    const std::int64_t weights = rec_padded_size(w0) + rec_padded_size(w1);
    rec_require_space(weights, "grid_W, grid_W1", weights / 50);
  }
  rec_alloc(rec::grid_W, w0);
  rec_alloc(rec::grid_W1, w1);
  mem(g, 0, -1);
  mem(mol, 0, -1);
}

void inp_read_grid_library_set(grid_library_entry* entries, const int* z, const char* names,
                               const char* file, const char* group, int width, int n) {
  std::FILE* f = stdin;
  if (file && file[0]) {
    f = std::fopen(file, "r");
    if (!f) {
      std::printf("\nfile '%s'?\n", file);
      run_abort();
    }
  }
  std::rewind(f);
  std::string name = group;
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (!inp_find_group(f, name.c_str(), 1)) {
    std::printf("\n'%s'?\n", group);
    if (f == stdin)
      std::printf(" the input has no `$%s` group of radial grids: add one, a line per element"
                  " such as `8 50 a 5.0 194 *50` (element, radial points, map, scale, Lebedev"
                  " points)\n", name.c_str());
    else
      std::printf(" the library '%s' has no `$%s` group of radial grids (the shipped ones have"
                  " none): add one to a copy of the library, a line per element such as"
                  " `8 50 a 5.0 194 *50` (element, radial points, map, scale, Lebedev points),"
                  " and name the copy in `$control basis=`\n", file, name.c_str());
    run_abort();
  }

  std::vector<char> has_data(static_cast<std::size_t>(std::max(n, 0)), 0);
  for (int e = 0; e < n; ++e) entries[e].n = 0;
  std::string default_name;
  if (inp_read_library_setting(f, "default", default_name) < 0) bad_element(0, default_name);
  std::string list = default_name;
  // The name each entry is matched by: its set name, or the default.
  std::vector<std::string> wanted(static_cast<std::size_t>(std::max(n, 0)));
  for (int e = 0; e < n; ++e) {
    wanted[e] = fixed_name_grid_input(names + static_cast<std::size_t>(e) * width, width);
    if (wanted[e].empty()) wanted[e] = default_name;
  }

  while (!inp_find_group(f, "end", 0)) {
    std::string value;
    const int setting = inp_read_library_setting(f, "set", value);
    if (setting > 0) {
      list = value;
      continue;
    }
    int zz = 0, count = 0;
    if (setting < 0 || std::fscanf(f, "%d%d", &zz, &count) != 2) bad_element(zz, list);
    int target = -1;
    for (int e = 0; e < n && target < 0; ++e)
      if (z[e] == zz && inp_match_set_name(list.c_str(), wanted[e].c_str(), width, 0))
        target = e;
    grid_library_entry* entry = nullptr;
    if (target >= 0) {
      if (has_data[target]) bad_element(zz, list);
      // The entry holds at most GRID_LIBRARY_MAX_POINTS radial points.
      if (count < 0 || count > GRID_LIBRARY_MAX_POINTS) {
        std::printf("\n grid library, element %d '%s': %d radial points, allowed 0 to %d\n", zz,
                    list.c_str(), count, GRID_LIBRARY_MAX_POINTS);
        run_abort();
      }
      entry = &entries[target];
    }
    if (!read_element_data(f, count, entry)) bad_element(zz, list);
    if (entry) {
      // Every radial shell must carry a usable Lebedev rule.
      for (int i = 0; i < count; ++i)
        if (grid_lebedev_order(entry->angular[i]) < 0) {
          std::printf("\n grid library, element %d '%s': angular size %d of radial point %d is "
                      "not the point count of a Lebedev rule\n",
                      zz, list.c_str(), entry->angular[i], i + 1);
          run_abort();
        }
      entry->n = count;
      has_data[target] = 1;
    }
  }
  if (f != stdin) std::fclose(f);
  for (int e = 0; e < n; ++e)
    if (!has_data[e])
      std::printf("no data for %d '%s'\n", z[e],
                  fixed_name_grid_input(names + static_cast<std::size_t>(e) * width, width).c_str());
}

void inp_read_grid_library(const char* file, const char* group, const char* record,
                           const char* molecule, int /*flag*/) {
  if (!run_state.master) return;
  std::printf("\n Grid input: '%s'\n", file);
  molecule_rec* mol = mol_load(0, molecule);
  const int n = mol->natom;
  const int width = mol->name_width;

  // One entry per distinct pair of element and set name.
  std::vector<int> zu(static_cast<std::size_t>(n)), map(static_cast<std::size_t>(n));
  std::vector<char> names(static_cast<std::size_t>(n) * width);
  const int pairs = inp_unique_element_sets(zu.data(), names.data(), map.data(), mol->z,
                                            mol->basis_name, width, n);
  std::vector<grid_library_entry> entries(static_cast<std::size_t>(pairs));
  inp_read_grid_library_set(entries.data(), zu.data(), names.data(), file, group, width, pairs);

  std::int64_t radial = 0, points = 0;
  for (int i = 0; i < n; ++i) {
    const grid_library_entry& e = entries[map[i]];
    radial += e.n;
    for (int k = 0; k < e.n; ++k) points += e.angular[k];
  }
  if (points > INT_MAX) {
    std::printf("\n grid library: %lld grid points exceed %d\n", static_cast<long long>(points),
                INT_MAX);
    run_abort();
  }

  radial_grid_rec* d = grid_radial_desc_alloc(n, static_cast<int>(radial));
  int offset = 0;
  for (int i = 0; i < n; ++i) {
    const grid_library_entry& e = entries[map[i]];
    d->first_points[i] = offset;
    std::copy_n(e.angular, e.n, d->angular_counts + offset);
    std::copy_n(e.radii, e.n, d->radii + offset);
    std::copy_n(e.weights, e.n, d->weights + offset);
    offset += e.n;
    double* rot = d->rotations + 9 * static_cast<std::int64_t>(i);
    std::fill_n(rot, 9, 0.0);
    rot[0] = rot[4] = rot[8] = 1.0;
    d->cutoff_radii[i] = d->orientation_exponents[i] = d->partition_scales[i] = 0.0;
    d->base_orders[i] = 0;
  }
  d->first_points[n] = offset;
  d->total_points = static_cast<int>(points);

  grid_radial_desc_store(record, d);
  mem(d, 0, -1);
  mem(mol, 0, -1);
}

} // namespace talvero
