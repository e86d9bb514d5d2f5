// Restraint groups, energy results given in the input and reaction lists.
#include "input/restraint_input.hpp"

#include "geometry/coordinates/internal_coordinates.hpp"
#include "input/record_names.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/tensor_rotation.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/record_names.hpp"
#include "report/report_printers.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Reads restraints, ready-made energy results and reaction equations from standard input, checks
// them and turns them into scratch records or caller arrays. Restraint data pass through the
// keyword reader, are converted from angstrom and degrees to bohr and radians and from 1-based to
// 0-based atoms, and are then stored. Energy results start from a marker value, so that what the
// input left out can be recognised, replaced by zeros and flagged before the tensors are rotated
// into the molecule's frame. Reaction equations bypass the keyword reader: a small token parser
// walks the group itself. Bad input ends the run through `run_abort` instead of returning an error
// code.
constexpr double kBohrPerAngstromRestraintInput = 1.8897259885789233;
constexpr double kRadiansPerDegreeRestraintInput = 0.017453292519943295;
// Compared with `==`, which works because an entry the input leaves out still holds exactly this
// number. Test it before any unit conversion, since scaling would change it.
constexpr double kNoValueRestraintInput = -1000.0;  // target value not given
// Lies far above the 1e6 limit of the energy keys, so no accepted result can be mistaken for it.
constexpr double kNotGiven = 1e30;    // energy-group value not given

// `n` counts elements while `rec_write` is given bytes: 33 doubles go out as 264 bytes.
template <class T>
void write_array_restraint_input(const char* name, const T* data, i64 n) {
  rec_write(name, 0, data, n * static_cast<i64>(sizeof(T)));
}

// Factor from input units (angstrom, degrees) to bohr or radians.
double input_factor_restraint_input(int kind) { return kind > 1 ? kRadiansPerDegreeRestraintInput : kBohrPerAngstromRestraintInput; }

// Number of atoms that a coordinate of this kind uses.
int atoms_of_kind_restraint_input(int kind) { return kind == 1 ? 2 : kind == 2 ? 3 : 4; }

// Checks the n coordinates of the list and turns their atom numbers
// 0-based. A kind outside 1..5 or a used atom number outside 1..natom stops
// the run: the restraint terms index the coordinates with them.
void rebase_coordinates(int* list, int n, int natom, const char* group) {
  for (int c = 0; c < n; ++c) {
    // A coordinate takes five integers, the kind and four atom slots, whatever its kind. The kind
    // is tested first because it decides how many slots are checked; slots beyond that count may
    // hold anything.
    int* e = list + 5 * c;
    bool ok = e[0] >= 1 && e[0] <= 5;
    for (int a = 0; ok && a < atoms_of_kind_restraint_input(e[0]); ++a) ok = e[1 + a] >= 1 && e[1 + a] <= natom;
    if (!ok) {
      std::printf("\n %s coordinate %d: %d %d %d %d %d?\n", group, c + 1, e[0], e[1], e[2], e[3],
                  e[4]);
      std::printf(" `$%s k=` lists kind,i,j,k,l per coordinate: kinds 1 bond, 2 angle, 3 torsion,"
                  " 4 and 5 linear bend, and the atoms 1 to %d it joins\n", group, natom);
      run_abort();
    }
    // Unused slots are shifted too: the bond 1,3,5,0,0 becomes 1,2,4,-1,-1. The kind in slot 0
    // stays as it is, so a kind of 0 can still mark the end of a list.
    for (int a = 1; a < 5; ++a) e[a] -= 1;
  }
}

// The sizes stated here have to agree with the room bound in `inp_read_internal_coords`: up to 3N
// coordinates of five integers give the 15 N of `k`, and m values for each of them give the m 3N
// of `o`.
constexpr InpKeySpec kConfineKeys[] = {
    inp_int("k").sized("15 N").limits("kinds 1 to 5, atoms 1 to N").def("-").means(
        "the restrained coordinates `kind,i,j,k,l,...`"),
    inp_int("m").in(inp_span(0, 10)).or_(inp_below(0), "no coordinates, as 0").def("1").means(
        "values per coordinate (CHAIN: 2, the targets and the direction); 0 or less: no"
        " restraint"),
    inp_real("o").sized("m 3N").in(inp_span(-1e4, 1e4)).def("the input geometry's").unit(
        "angstrom, degrees").means("target values, the first values of all coordinates first"),
    inp_real("h").sized("3 N").in(inp_span(0, 1e6)).def("0").means("force constants"),
    inp_real("p", 3).in(inp_span(-1e4, 1e4)).def("0, 1, 0").means(
        "three parameters of the shell and cone restraints"),
};

constexpr InpKeySpec kAnchorKeys[] = {
    inp_int("k").sized("N").limits("1 to N (a value below 1 ends the list)").def("1, 2, 3, ...").means(
        "the anchored atoms"),
    inp_real("o").sized("3 N").in(inp_span(-1e4, 1e4)).def("0").means(
        "their reference positions (unit `u`)"),
    inp_real("h").sized("N").in(inp_span(0, 1e6)).or_(inp_below(0), "ends the list").def("0").means(
        "their force constants (0 or less ends the list)"),
    inp_text("u", 16).def("`a`").means(
        "the unit of `o`: a word beginning with `a` (`a`, `angstrom`, any letter case)"
        " angstrom, any other word bohr"),
};

// Results of an earlier run: at most 1e6 in size (hartree, bohr, au).
constexpr InpKeySpec kEnergyKeys[] = {
    inp_real("e").in(inp_span(-1e6, 1e6)).or_(inp_from(1e30), "not given").def("-").unit(
        "hartree").means("the energy (1e30 or more: none)"),
    inp_real("d", 3).in(inp_span(-1e6, 1e6)).def("0").unit("au").means("the dipole"),
    inp_real("a", 33).in(inp_span(-1e6, 1e6)).def("0").unit("au").means(
        "the polarisabilities (negative, packed) and higher tensors"),
    inp_real("g").sized("3 N").in(inp_span(-1e6, 1e6)).or_(inp_from(1e30), "not given").def("-").unit(
        "hartree/bohr").means("the gradient: all 3N values, or none (a value of 1e30 or more: none)"),
    inp_real("h").sized("3N(3N+1)/2").in(inp_span(-1e6, 1e6)).or_(inp_from(1e30), "not given").def(
        "-").unit("hartree/bohr^2").means(
        "the packed Hessian: all values, or none (a value of 1e30 or more: none)"),
    inp_real("dx").sized("9 N").in(inp_span(-1e6, 1e6)).def("0").means("dipole derivatives"),
    inp_real("ax").sized("99 N").in(inp_span(-1e6, 1e6)).def("0").means(
        "polarisability derivatives"),
    inp_real("r").sized("9 N").in(inp_span(-1e6, 1e6)).def("0").means(
        "the same table as `dx`"),
};

// Stores the count and the number of values per coordinate even when there is no restraint, so a
// reader can rely on these two records and must test the count before it touches the others, which
// are then not written.
void read_confinement(const molecule_rec* mol) {
  double params[3] = {0.0, 1.0, 0.0};
  int m = 0;
  std::vector<int> list;
  std::vector<double> values, force;
  const int n = inp_read_internal_coords(&m, list, values, &force, params, mol->coords, inp_table_confine,
                                         "m", "k", "o", "h", "p", mol->natom);
  rec_write_as(rec::confine_L, &n, 1);
  rec_write_as(rec::confine_M, &m, 1);
  if (n < 1) return;
  // Five zeros close the list: a kind of 0 marks its end, as in the input. The stored list is
  // therefore one entry longer than the count says.
  list.insert(list.end(), 5, 0);
  // The `confine_r` and `confine_g` records start as n zeros, one per coordinate.
  const std::vector<double> zeros(static_cast<std::size_t>(n), 0.0);
  write_array_restraint_input(rec::confine_k, list.data(), 5 * static_cast<i64>(n) + 5);
  write_array_restraint_input(rec::confine_o, values.data(), static_cast<i64>(n) * m);
  write_array_restraint_input(rec::confine_h, force.data(), n);
  write_array_restraint_input(rec::confine_p, params, 3);
  write_array_restraint_input(rec::confine_r, zeros.data(), n);
  write_array_restraint_input(rec::confine_g, zeros.data(), n);

  std::printf("\n p=%12.8lf,%12.8lf,%12.8lf\n", params[0], params[1], params[2]);
  // `values` holds m blocks of n numbers, so the second block starts at `values.data() + n`. With
  // m = 1 there is no such block; the third column then points at the first one and is not
  // printed, as min(m + 1, 3) asks for two columns.
  const ic_table_column columns[3] = {{"h", force.data(), 0},
                                      {"o", values.data(), 1},
                                      {"t", m > 1 ? values.data() + n : values.data(), 1}};
  out_print_internal_coords(list.data(), n, std::min(m + 1, 3), columns);
}

// Fills the defaults first (atoms 1, 2, 3, ..., positions and force constants zero), lets the
// group overwrite them, then stores the leading entries that are in force. Without force constants
// no anchor results.
void read_anchors(const molecule_rec* mol) {
  const int natom = mol->natom;
  std::vector<int> atoms(static_cast<std::size_t>(natom));
  std::vector<double> positions(3 * static_cast<std::size_t>(natom), 0.0);
  std::vector<double> force(static_cast<std::size_t>(natom), 0.0);
  for (int i = 0; i < natom; ++i) atoms[i] = i + 1;
  char unit[16] = "a";
  if (inp_read_group(stdin, inp_table_anchor,
                     {{"k", atoms.data(), natom},
                      {"o", positions.data(), 3 * natom},
                      {"h", force.data(), natom},
                      {"u", unit}}) != 0)
    run_abort();

  // The first atom number below 1 or force constant not above zero ends the list, even if later
  // entries are valid: with h = 0.5, 0, 0.5 only one anchor is kept. Atom numbers above natom are
  // checked only up to that point, and stop the run.
  int count = 0;
  while (count < natom && atoms[count] >= 1 && force[count] > 0.0) {
    if (atoms[count] > natom) {
      std::printf("\n anchor %d: atom %d?\n", count + 1, atoms[count]);
      run_abort();
    }
    ++count;
  }
  rec_write_as(rec::anchor_N, &count, 1);
  if (count < 1) return;
  // Only the first letter of the unit counts. Positions are scaled, whereas force constants are
  // stored as given.
  const double scale = unit[0] == 'a' || unit[0] == 'A' ? kBohrPerAngstromRestraintInput : 1.0;
  for (int i = 0; i < count; ++i) {
    atoms[i] -= 1;
    for (int k = 0; k < 3; ++k) positions[3 * i + k] *= scale;
  }
  write_array_restraint_input(rec::anchor_k, atoms.data(), count);
  write_array_restraint_input(rec::anchor_o, positions.data(), 3 * static_cast<i64>(count));
  write_array_restraint_input(rec::anchor_h, force.data(), count);
  std::printf("\n anchor: n=%d\n", count);
}

// --- reactions -----------------------------------------------------------

// Next whitespace-separated token; "$end" at the end of the file.
std::string next_token(std::FILE* f) {
  int c;
  // `getc` returns an int so that EOF stays distinct from every character; `isspace` is called
  // only after the EOF test. Tokens are split at white space alone, so brackets and signs must
  // stand apart: "(H2" is one token and is refused by the parser.
  do c = std::getc(f);
  while (c != EOF && std::isspace(c));
  // An end of file reads as the end of the group, so a list without its closing word still
  // finishes. Inside an equation the same token is neither a number nor a sign, which stops the
  // run instead of looping.
  if (c == EOF) return "$end";
  std::string t;
  while (c != EOF && !std::isspace(c)) {
    t.push_back(static_cast<char>(c));
    c = std::getc(f);
  }
  return t;
}

// Accepts any letter case, such as `$END`; the length test avoids lowering tokens that cannot
// match.
bool is_group_end(const std::string& t) {
  if (t.size() != 4) return false;
  std::string lower = t;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return lower == "$end";
}

// The whole token as a number.
bool parse_number(const std::string& t, double& v) {
  if (t.empty()) return false;
  char* end = nullptr;
  v = std::strtod(t.c_str(), &end);
  // Trailing characters make the token no number: "2.5" passes, "2.5x" does not. The empty token
  // is refused beforehand because `strtod` would consume nothing and appear to reach the end.
  return end == t.c_str() + t.size();
}

// The comparison is exact, including letter case, and the first of several equal names wins.
int find_species(const std::string& t, const char* const* names, int n) {
  for (int i = 0; i < n; ++i)
    if (t == names[i]) return i;
  return -1;
}

[[noreturn]] void misplaced(const std::string& t) {
  std::printf("'%s'!\n", t.c_str());
  run_abort();
}

[[noreturn]] void species_expected() {
  std::printf(")!");
  run_abort();
}

// The rest of a term whose first token after the sign is t: an optional
// coefficient, then a species name. A later term of the same species
// replaces the earlier coefficient.
void read_term(double* row, std::string t, double sign, const char* const* names, int n) {
  if (t == ")") species_expected();
  double factor = 1.0;
  // Names are tried before numbers, so a species whose name looks like a number is taken as the
  // species, not as a coefficient.
  int s = find_species(t, names, n);
  if (s < 0) {
    if (!parse_number(t, factor)) misplaced(t);
    t = next_token(stdin);
    if (t == ")") species_expected();
    s = find_species(t, names, n);
    if (s < 0) misplaced(t);
  }
  // With the sign "-" and the tokens "2 H2O" the entry of H2O becomes -2; without a coefficient it
  // would be -1.
  row[s] = sign * factor;
}

// A list the group gives in part: named with the count it needs.
void refuse_part_list_restraint_input(const char* group, const char* key, i64 given, i64 needed,
                                      const char* what) {
  inp_refuse_value(group, key, "all " + std::to_string(needed) + " of " + what + ", or none",
                   std::to_string(given) + " values");
  run_abort();
}

// Counts the entries among the first n that no longer hold the marker, which tells a partly given
// list from one left out altogether.
i64 given_count_restraint_input(const std::vector<double>& v, i64 n) {
  return std::count_if(v.begin(), v.begin() + n, [](double x) { return x != kNotGiven; });
}

} // namespace

const InpGroupTable inp_table_confine = inp_group_table(
    "confine", "confine", "restraints (all tasks): harmonic, shell and cone restraints on internal"
    " coordinates", kConfineKeys);
const InpGroupTable inp_table_anchor =
    inp_group_table("anchor", "anchor", "restraints (all tasks): atoms held near reference"
                    " positions", kAnchorKeys);
const InpGroupTable inp_table_energy = inp_group_table(
    "energy", "energy", "every job: results given in the input (the `eng>` result section of an"
    " earlier run, pasted without its tags); `energy001`, ... the results of the steps of the"
    " numeric Hessian", kEnergyKeys);

// Reads the group twice, because the room for the values depends on the number of coordinates and
// on M, known only after the first pass. Returns the number of coordinates, with `list` 0-based
// and without a closing entry, `values` as M blocks of n in bohr or radians. On a return of 0,
// `*m` is 0 and the vectors are empty, as results are handed over only at the end.
int inp_read_internal_coords(int* m, std::vector<int>& list, std::vector<double>& values,
                             std::vector<double>* force_constants, double* params,
                             const double* coords, const InpGroupTable& group, const char* m_key,
                             const char* list_key, const char* values_key, const char* fc_key,
                             const char* param_key, int natom) {
  *m = 0;
  list.clear();
  values.clear();
  if (force_constants) force_constants->clear();
  const bool with_force = fc_key && fc_key[0] != '\0';
  const int capacity = 3 * natom;  // coordinates the list key takes

  // First pass: the list and M.
  std::vector<int> raw(5 * static_cast<std::size_t>(capacity) + 5, 0);
  // M is 1 unless the group sets it.
  int mm = 1;
  {
    const InpBind binds[2] = {{list_key, raw.data(), 5 * capacity},
                              {m_key, &mm}};
    if (inp_read_group(stdin, group, binds, 2) != 0) run_abort();
  }
  // The list ends at the first kind of 0, or when all 3N places are used. A negative kind does not
  // end it; it is counted and then refused by `rebase_coordinates`.
  int n = 0;
  while (n < capacity && raw[5 * static_cast<std::size_t>(n)] != 0) ++n;
  if (n == 0 || mm < 1) return 0;

  // Second pass: values and force constants for the n coordinates. The
  // list key keeps its full room so that a list closed by zeros reads as
  // in the first pass.
  std::vector<double> v(static_cast<std::size_t>(n) * mm, 0.0);
  // Only the first block gets the marker, since only a first value can fall back on the input
  // geometry. Values left out of later blocks stay 0.
  std::fill(v.begin(), v.begin() + n, kNoValueRestraintInput);
  std::vector<double> f(static_cast<std::size_t>(n), 0.0);
  {
    // The force constants are bound last so that a caller without them drops that binding by
    // passing 4 instead of 5.
    const InpBind binds[5] = {{list_key, raw.data(), 5 * capacity},
                              {m_key, &mm},
                              {param_key, params, 3},
                              {values_key, v.data(), n * mm},
                              {with_force ? fc_key : "", f.data(), n}};
    if (inp_read_group(stdin, group, binds, with_force ? 5 : 4) != 0) run_abort();
  }
  if (mm < 1) return 0;
  raw.resize(5 * static_cast<std::size_t>(n));
  rebase_coordinates(raw.data(), n, natom, group.group);

  // The coordinates at the input geometry, where a target takes them.
  std::vector<double> current;
  if (std::any_of(v.begin(), v.begin() + n, [](double x) { return x == kNoValueRestraintInput; })) {
    // `ic_evaluate` gets no count, so it needs a copy closed by five zeros. The list must already
    // be 0-based here.
    std::vector<int> closed(raw);
    closed.insert(closed.end(), 5, 0);
    current.assign(static_cast<std::size_t>(n), 0.0);
    ic_evaluate(current.data(), nullptr, nullptr, coords, closed.data());
  }
  // Values from the geometry are taken unscaled; given ones are converted by the kind of their
  // coordinate. The remainder finds it: with n = 3, entry 4 belongs to the second block and to
  // coordinate 1. An angle of 109.5 becomes about 1.911.
  for (std::size_t j = 0; j < v.size(); ++j) {
    if (j < static_cast<std::size_t>(n) && v[j] == kNoValueRestraintInput)
      v[j] = current[j];
    else
      v[j] *= input_factor_restraint_input(raw[5 * (j % static_cast<std::size_t>(n))]);
  }

  *m = mm;
  list = std::move(raw);
  values = std::move(v);
  if (force_constants) *force_constants = std::move(f);
  return n;
}

// One loaded molecule serves both readers and is released after the second; the records are
// written by the master alone.
void inp_read_restraints() {
  if (!run_state.master) return;
  molecule_rec* mol = mol_load(0, rec::Molecule);
  read_confinement(mol);
  read_anchors(mol);
  std::fflush(stdout);
  mem(mol, 0, -1);
}

// Reads results under the name `group`, sets the three flags of `haveE` and writes every result
// record whether or not the group supplied it, with zeros for what is missing. `nwave` below 1
// leaves the polarisabilities unwritten, and `hessian` of 0 the Hessian.
void inp_read_energy_group(const char* group, const molecule_rec* mol, int natom, int hessian,
                           int nwave) {
  const i64 n3 = 3 * static_cast<i64>(natom);
  const i64 nh = n3 * (n3 + 1) / 2;
  double e = kNotGiven;
  double dipole[9] = {};
  double polariz[33] = {};
  std::vector<double> g(static_cast<std::size_t>(n3), kNotGiven);
  // The packed triangle is followed by 3 n3 + 6 further entries: for 3 atoms n3 is 9, the triangle
  // 45 and the whole array 78. The reader is bound to the triangle only.
  std::vector<double> h(hessian ? static_cast<std::size_t>(nh + n3 * 3 + 6) : 0, kNotGiven);
  std::vector<double> dx(static_cast<std::size_t>(9 * natom), 0.0);
  std::vector<double> ax(static_cast<std::size_t>(99 * natom), 0.0);
  // The table of `energy` read under the group's own name.
  InpGroupTable table = inp_table_energy;
  table.group = group;
  // `dx` and `r` share one array, so either key fills the dipole derivatives.
  std::vector<InpBind> binds = {{"e", &e},
                                {"d", dipole},
                                {"a", polariz},
                                {"g", g.data(), static_cast<int>(n3)},
                                {"dx", dx.data(), 9 * natom},
                                {"ax", ax.data(), 99 * natom},
                                {"r", dx.data(), 9 * natom}};
  if (hessian) binds.push_back({"h", h.data(), static_cast<int>(nh)});
  if (inp_read_group(stdin, table, binds.data(), static_cast<int>(binds.size())) != 0) run_abort();
  // A gradient or Hessian given in part is no result: refused, naming the
  // count it needs.
  const i64 given_g = given_count_restraint_input(g, n3);
  if (given_g > 0 && given_g < n3)
    refuse_part_list_restraint_input(group, "g", given_g, n3, "the 3N values of the gradient");
  if (hessian) {
    const i64 given_h = given_count_restraint_input(h, nh);
    if (given_h > 0 && given_h < nh)
      refuse_part_list_restraint_input(group, "h", given_h, nh,
                                       "the 3N(3N+1)/2 values of the packed Hessian");
  }

  int have[3];
  // The flags form a chain: a gradient counts only with an energy, and a Hessian only with both.
  // Results that fail their flag are zeroed below even if the input gave them.
  have[0] = e < kNotGiven;
  have[1] = have[0] && vec_max_abs(g.data(), n3) < kNotGiven;
  have[2] = hessian && have[1] && vec_max_abs(h.data(), nh) < kNotGiven;
  if (have[0])
    std::printf("\n\n (E=%22.15e)\n", e);
  else
    e = 0.0;
  if (have[1])
    std::printf(" (G)");
  else
    vec_fill(g.data(), n3, 0.0);
  if (have[2]) std::printf(" (H)");
  if (hessian) {
    if (!have[2]) vec_fill(h.data(), nh, 0.0);
    // The tail still holds the marker from the allocation and must be cleared whether or not a
    // Hessian was given, before the array is stored.
    vec_fill(h.data() + nh, 3 * n3 + 6, 0.0);
  }
  std::fflush(stdout);

  // Into the molecule's frame.
  const double* R = mol->orientation;
  // The rotations come after the zeroing because they mix components: a marker left in place would
  // spread into its neighbours and pass for a result.
  mat_rotate_vector_blocks(dipole, R, 1, 1);
  mat_rotate_tensor_list(polariz, R, 1, 0);
  mat_rotate_vector_blocks(g.data(), R, 1, natom);
  mat_rotate_tensor_list(dx.data(), R, natom, 1);
  mat_rotate_tensor_list(ax.data(), R, 3 * natom, 0);
  mat_rotate_vector_blocks(ax.data(), R, 6, natom);
  if (hessian) mat_rotate_hessian_blocks(h.data(), R, natom);

  rec_write_as(rec::haveE, have, 3);
  rec_write_as(rec::Energy, &e, 1);
  write_array_restraint_input(rec::Dipole, dipole, 9);
  if (nwave >= 1) {
    // Zeros for all `nwave` sets of 33 go out first and the tensors read go over the first set. In
    // the opposite order the zeros would wipe them out.
    const std::vector<double> zeros(33 * static_cast<std::size_t>(nwave), 0.0);
    write_array_restraint_input(rec::Polariz, zeros.data(), static_cast<i64>(zeros.size()));
    write_array_restraint_input(rec::Polariz, polariz, 33);
  }
  write_array_restraint_input(rec::Gradient, g.data(), n3);
  write_array_restraint_input(rec::DipoleX, dx.data(), 9 * static_cast<i64>(natom));
  write_array_restraint_input(rec::PolarizX, ax.data(), 99 * static_cast<i64>(natom));
  if (hessian) write_array_restraint_input(rec::Hessian, h.data(), static_cast<i64>(h.size()));
  const double e6[2] = {0.0, 0.0};
  write_array_restraint_input(rec::E6, e6, 2);
}

void inp_print_reaction(const char* const* names, const double* coef, int nspecies) {
  std::printf("(");
  for (int i = 0; i < nspecies; ++i) {
    // Species that take no part have a coefficient of exactly 0.
    if (coef[i] == 0.0) continue;
    const double c = std::fabs(coef[i]);
    std::printf(coef[i] > 0.0 ? " + " : " - ");
    // A coefficient of 1 is left out; the five blanks match the width of "%4.1lf " and keep the
    // names aligned.
    if (c == 1.0)
      std::printf("     ");
    else
      std::printf("%4.1lf ", c);
    std::printf("%-24s", names[i]);
  }
  std::printf(" )");
}

// With `coef` null it only parses and counts, without limit or printing, so a caller can size its
// arrays and call again. Otherwise it reads at most `max_reactions` equations into rows of
// `nspecies` coefficients; `weights` may be null.
int inp_read_reactions(double* coef, double* weights, const char* const* names, int nspecies,
                       int max_reactions) {
  // Each call starts at the top of the input, which makes the second call see the same group.
  std::rewind(stdin);
  if (inp_find_group(stdin, "reaction", 1) != 1) return 0;
  const std::size_t width = nspecies > 0 ? static_cast<std::size_t>(nspecies) : 0;
  std::vector<double> rows;     // coefficients of the equations read
  std::vector<double> weight;   // their weights
  std::vector<double> row(width);
  int count = 0;
  std::string pending;          // a token read ahead
  for (;;) {
    if (coef && count >= max_reactions) break;
    std::string t = pending.empty() ? next_token(stdin) : pending;
    pending.clear();
    if (is_group_end(t)) break;
    if (t != "(") misplaced(t);

    // One equation: terms up to ")"; only the first may omit its sign.
    std::fill(row.begin(), row.end(), 0.0);
    // For "( 2 H2 + O2 - 2 H2O ) * 0.5" the row gets 2 for H2, 1 for O2 and -2 for H2O, and the
    // weight is 0.5. An empty pair of brackets stops the run.
    t = next_token(stdin);
    double sign = 1.0;
    if (t == "+" || t == "-") {
      sign = t == "-" ? -1.0 : 1.0;
      t = next_token(stdin);
    }
    read_term(row.data(), t, sign, names, nspecies);
    for (;;) {
      t = next_token(stdin);
      if (t == ")") break;
      if (t != "+" && t != "-") misplaced(t);
      sign = t == "-" ? -1.0 : 1.0;
      read_term(row.data(), next_token(stdin), sign, names, nspecies);
    }

    // Optional weight "* w".
    double w = 1.0;
    t = next_token(stdin);
    // The weight may touch its star ("*0.5") or follow it ("* 0.5"). Any other token already
    // belongs to the next equation or ends the group, so it is kept in `pending` for the next
    // round.
    if (!t.empty() && t[0] == '*') {
      std::string value = t.size() > 1 ? t.substr(1) : next_token(stdin);
      if (!parse_number(value, w)) misplaced(value);
    } else {
      pending = t;
    }
    rows.insert(rows.end(), row.begin(), row.end());
    weight.push_back(w);
    ++count;
  }

  if (coef) {
    std::copy(rows.begin(), rows.end(), coef);
    if (weights) std::copy(weight.begin(), weight.end(), weights);
    for (int r = 0; r < count; ++r) {
      std::printf(" react. %4d w=%9.2lf ", r + 1, weight[static_cast<std::size_t>(r)]);
      inp_print_reaction(names, rows.data() + static_cast<std::size_t>(r) * width, nspecies);
      std::printf("\n");
    }
    std::fflush(stdout);
  }
  return count;
}

} // namespace talvero
