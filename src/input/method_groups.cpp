// Method groups of the input: starting guess, NDDO1 orbitals, CI, MCSCF and
// the electrostatic-potential map.
#include "input/method_groups.hpp"

#include "correlation/coupled_cluster/amplitude_solvers.hpp"
#include "dft/grids/grid_counts.hpp"
#include "input/record_names.hpp"
#include "input/scf_settings.hpp"
#include "report/record_names.hpp"
#include "properties/electrostatic_potential.hpp"
#include "properties/record_names.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/input_relations.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <climits>
#include "scf/atom/model_densities.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

namespace talvero {

namespace {

// T may itself be an array: for `int ndiis[2]` it is int[2], so sizeof covers both elements and
// one call stores the whole array.
template <class T>
void write_value_method_groups(const char* name, const T& value) {
  rec_write(name, 0, &value, sizeof value);
}

// The count is in elements, not bytes, and must not exceed the size of the vector. An empty vector
// may hand out a null data(), so a count of zero passes the address of a static element instead
// and the record is still written, with length zero.
template <class T>
void write_array_method_groups(const char* name, const std::vector<T>& v, std::int64_t count) {
  static T empty{};
  rec_write(name, 0, count > 0 ? v.data() : &empty, count * static_cast<std::int64_t>(sizeof(T)));
}

// The record must have been written by an earlier step of the set-up with the same type, since the
// length asked for is that of T.
template <class T>
T read_value_method_groups(const char* name) {
  T value{};
  rec_read(name, 0, &value, sizeof value);
  return value;
}

// Any nonzero return of the reader ends the run here, so the callers use the bound variables
// without a check of their own.
void read_group_or_stop(const InpGroupTable& table, std::initializer_list<InpBind> binds) {
  if (inp_read_group(stdin, table, binds) != 0) run_abort();
}

// The m x m coefficients of `ce` are counted in an int.
constexpr int kMaxCeDimension = 46340;

// The upper bound of the order lists depends on the basis and cannot stand in a constant table;
// inp_read_guess gives it with within(1, n) when it binds the arrays.
constexpr InpKeySpec kGuessKeys[] = {
    inp_text("type", 15)
        .word_list("NEW|OLD|F|SKIP")
        .refusal_line("typ=%s\n")
        .def("`new`")
        .means("starting orbitals: `new` model atomic densities, `old` the minimal-basis guess, `f`"
               " from a Fock matrix (`$fmatrix`), `skip` none (the Dirac-Coulomb `four=2` path"
               " starts from `skip`)"),
    inp_real("a", SCF_GUESS_ELEMENTS).in(inp_above_to(0, 1e6)).def("built in").unit("bohr^-2").means(
        "exponents of the model atomic densities, per element"),
    inp_int("n").sized("2 Nbasis").limits("1 to 2 Nbasis").def("1, 2, 3, ...").means(
        "the orbital order (which orbitals are occupied), for both spins"),
    inp_int("na").sized("2 Nbasis").limits("1 to 2 Nbasis").def("1, 2, 3, ...").means(
        "the orbital order of the alpha spin (the same list as `n`)"),
    inp_int("nb").sized("2 Nbasis").limits("1 to 2 Nbasis").def("1, 2, 3, ...").means(
        "the orbital order of the beta spin"),
    inp_int("read")
        .in(inp_span(-1, 1))
        .or_(inp_below(-1), "as -1")
        .or_(inp_above(1), "as 1")
        .def("0")
        .means("1 (any positive value): the orbitals of the file that `$control save=` names,"
               " written by an earlier run of the molecule and basis; -1 (any negative value): the"
               " valence orbitals of a `$ce` group (`n`, `c` and `e`, or `ca`, `ea`, `cb`, `eb`)"
               " combined with the atoms' orthonormalised atomic orbitals"),
    inp_int("gradient").def("-1").means(
        "the starting orbital-gradient mark: 0 the start counts as converged, else not (-1: also"
        " for read orbitals)"),
    inp_int("mix")
        .nonzero_on()
        .def("0")
        .means("nonzero: the minimal-basis guess mixes the highest occupied and the lowest empty"
               " orbital (by 0.25 rad, of opposite sign for the two spins; unrestricted only)"),
    inp_int("localize")
        .nonzero_on()
        .def("0")
        .means("nonzero: localised occupied orbitals in the minimal-basis guess"),
};

// The arrays are sized by `n` of the same group, so the group is read twice: ce_dimension takes
// `n` alone, and a second read binds the coefficients and energies.
constexpr InpKeySpec kCeKeys[] = {
    inp_int("n").in(inp_span(0, kMaxCeDimension)).def("2 Nbasis").means(
        "the orbital dimension m: the valence-shell atomic orbitals of the atoms (1 for H and He, 4"
        " for Li to Ne, ...), whose m x m coefficients the guess combines; left out, the lists"
        " take up to 2 Nbasis orbitals and the guess reads the leading m x m of them"),
    inp_real("c").sized("m x m").def("0").means(
        "alpha coefficients, one orbital after the other: m x m of them, m the valence-shell"
        " orbitals"),
    inp_real("e").sized("m").def("0").unit("hartree").means("alpha orbital energies"),
    inp_real("ca").sized("m x m").def("0").means("the same table as `c`"),
    inp_real("ea").sized("m").def("0").unit("hartree").means("the same table as `e`"),
    inp_real("cb").sized("m x m").def("the alpha ones").means("beta coefficients"),
    inp_real("eb").sized("m").def("the alpha ones").unit("hartree").means("beta orbital energies"),
};

// NDDO1 has one set of orbitals for both spins, hence no beta keys here, and its dimension
// defaults to 16 per atom instead of twice the basis.
constexpr InpKeySpec kCeNddo1Keys[] = {
    inp_int("n").in(inp_span(0, kMaxCeDimension)).def("16 N").means("the orbital dimension m"),
    inp_real("c").sized("m x m").def("0").means("the starting coefficients of NDDO1"),
    inp_real("e").sized("m").def("0").unit("hartree").means("their orbital energies"),
};

constexpr InpKeySpec kOrderKeys[] = {
    inp_int("n").sized("16 N").limits("1 to 16 N").def("1, 2, 3, ...").means(
        "the orbital order of the NDDO1 starting orbitals"),
};

// The two ranges of `ndiis` belong to its two values in turn: the first is the history of the
// amplitude solvers, the second that of the excited-state solver, and each is capped by its own
// constant.
constexpr InpKeySpec kCiKeys[] = {
    inp_int("ndiis", 2)
        .in(inp_span(1, dcc_max_diis))
        .in(inp_span(1, dcc_max_diis_states))
        .def("5, 32")
        .means("the closed-shell distributed family (MP3 to CCSD4T#2): DIIS history of the"
               " amplitude and first-order solvers, and of the left vector of the CCSDSD excited"
               " state of a gradient (each of its vectors holds a singles and a doubles amplitude"
               " set and its residual, so that the history takes about 2K times the scratch of"
               " one doubles record: a smaller value saves scratch at the cost of passes); the"
               " right vectors of CCSDSD keep their CIS starts and 8 trial vectors per state."
               " The second default is 32, not 8: a history of 8 drops the short residuals near"
               " convergence, and the left vectors of HNCO/cc-pVDZ did not converge at tight"
               " thresholds"),
    inp_int("iterations").in(inp_span(-1000000, 1000000)).def("the SCF limit; 64 for LCCD").means(
        "iteration limit of the solvers (a solver at its limit stops the job naming this key; for"
        " CCD&MP2, 0 or less gives the MP2 start alone)"),
    inp_int("v4").nonzero_on().def("0").means(
        "the particle-particle ladder through the stored AO integrals (0) or the stored"
        " four-virtual integrals (nonzero), which give the same energies and gradients"),
    inp_real("ecut").in(inp_from(0)).def("1e-8").means(
        "the virtual-domain threshold of RILMP2 (1e-10: 99.97-99.99 % of the RI-MP2 correlation"
        " energy)"),
};

// The -1 of `occupied`, `virtual` and `excitation` only stands for a default while the group is
// read. inp_read_mcscf replaces it by a count before anything is stored, so the records hold the
// resolved numbers.
constexpr InpKeySpec kMcscfKeys[] = {
    inp_int("core").in(inp_from(0)).limits("0 to the beta electrons").def("the frozen core of `$scf"
                                                                          " core`").means(
        "closed core orbitals. CAS-SCF optimises them with the other closed orbitals (water:"
        " `core=0` and `core=1` give the same energy)"),
    inp_int("occupied")
        .in(inp_from(0))
        .or_(inp_only(-1), "the default")
        .limits("0 to the alpha electrons, or -1 (the default)")
        .def("the singly occupied orbitals + 1")
        .means("active orbitals occupied in the reference; `occupied=0 virtual=0` gives a"
               " single-determinant reference (GCI)"),
    inp_int("virtual")
        .in(inp_from(0))
        .or_(inp_only(-1), "the default")
        .limits("0 to Nbasis, or -1 (the default)")
        .def("1")
        .means("active orbitals empty in the reference"),
    inp_int("excitation")
        .in(inp_from(0))
        .or_(inp_only(-1), "the full level")
        .limits("0 to the full level of the active space, or -1")
        .def("the full level")
        .means("the highest excitation level of the CI in the active space; below it a"
               " level-truncated space"),
    inp_int("program")
        .nonzero_on("truncated, as 1")
        .def("0")
        .means("the CI program: 0 the complete active space, nonzero the level-truncated"
               " determinant CI (taken for truncated spaces)"),
    inp_real("convergence", 2).in(inp_above_to(0, 0.01)).def("1e-6, 1e-6").means(
        "first: the largest orbital-gradient element of CAS-SCF and MCSCF; second: the residual"
        " norm of the configuration-class and contracted CI (GCI..., CCI1, CCI2)"),
    inp_int("iterations").in(inp_span(1, 100000)).def("32").means(
        "the macro-iteration limit (CAS-SCF and MCSCF unconverged at it, or at a saddle point of"
        " the orbital rotations that they cannot leave, stop without a result; orbitals that meet"
        " the threshold on the last iteration it allows are converged)"),
    inp_int("diagonalize")
        .nonzero_on("explicit, as 1")
        .def("1")
        .means("nonzero: all eigenpairs by the explicit CI step (and their response in the orbital"
               " Hessian); 0: iterative"),
    inp_int("escape").in(inp_span(0, 1)).def("1").means(
        "CAS-SCF and MCSCF at a saddle point of the orbital rotations (negative curvature at"
        " the threshold): 1 leaves it for a minimum, often one of lower symmetry than the"
        " molecule; 0 keeps it as the solution, said in a line (the state of the molecule's"
        " symmetry, for its properties and finite fields)"),
};

// The range alone lets through counts that belong to no rule, such as 100, which lies between 86
// and 110; inp_read_espmap catches those after the read.
constexpr InpKeySpec kEspmapKeys[] = {
    kEspmapSurfaceKey,
    inp_int("n").in(inp_span(0, 5810)).def("0").means(
        "the number of surface points (print option ISODENSITY, task POTENTIAL): the point count"
        " of a Lebedev rule, 6, 14, 26, 38, 50, 86, 110, 146, 170, 194, 302, 350, 434, 590, 770,"
        " 974, 1202, 1454, 1730, 2030, 2354, 2702, 3074, 3470, 3890, 4334, 4802, 5294 or 5810"
        " (another count is refused, naming the next one above); ISODENSITY needs points, and"
        " with n=0 it is refused before the SCF. A negative count is refused: it would mark the"
        " points as built already, and no input gives them"),
};

// Orbital dimension given by the key n of the group `ce` (default m). The
// coefficient arrays are sized from it, so it is read before them; the other
// keys are read and dropped here.
int ce_dimension(int m, const InpGroupTable& table) {
  // Without a value in the input m keeps the default that the caller passed, which is 2 Nbasis for
  // the guess and 16 N for NDDO1.
  if (inp_read_group(stdin, table, {{"n", &m}}) != 0) run_abort();
  return m;
}

// Each factor is widened first, so the product is formed in size_t. A dimension of 48000 (3000
// atoms at 16 each) has the square 2304000000, beyond the range of an int.
std::size_t square(int m) { return static_cast<std::size_t>(m) * static_cast<std::size_t>(m); }

// A record of count zero doubles made without an array of that size: in a
// store held in memory the record comes zeroed; in files it is written one
// block of zeros at a time (the default NDDO1 coefficient table has (16 N)^2
// doubles, 2 GiB at 1000 atoms).
void write_zeros_method_groups(const char* name, std::int64_t count) {
  const std::int64_t bytes = count * static_cast<std::int64_t>(sizeof(double));
  // A true result means that the store has made the record, already zeroed, and nothing is left to
  // write. Otherwise the record is allocated at its full length before the blocks are filled in.
  if (rec_place(name, bytes)) return;
  rec_alloc(name, bytes);
  constexpr std::int64_t kBlock = std::int64_t{1} << 17; // doubles per write (1 MiB)
  // No larger than the table itself when that is smaller than a block; k below never exceeds this
  // size, so each write stays inside the vector.
  const std::vector<double> zeros(static_cast<std::size_t>(std::min(count, kBlock)), 0.0);
  // The last block is the remainder: 300000 doubles go out as 131072, 131072 and 37856. With a
  // count of zero the loop does not run and the record stays empty.
  for (std::int64_t at = 0; at < count; at += kBlock) {
    const std::int64_t k = std::min(kBlock, count - at);
    rec_write(name, at * static_cast<std::int64_t>(sizeof(double)), zeros.data(),
              k * static_cast<std::int64_t>(sizeof(double)));
  }
}

// `$guess read=1` reads the orbitals of the file that `$control save=`
// names: without a name, or without the file, the run stops before the SCF.
void check_saved_orbitals_method_groups() {
  // The buffer starts as zeros, so a job without the record is handled like one with an empty
  // name. The last byte is set to zero after the read, because a name that fills the buffer would
  // otherwise have no end for fopen and the message.
  char save[128] = {};
  if (rec_exists(rec::scfsave)) rec_read_as(rec::scfsave, save, sizeof save);
  save[sizeof save - 1] = '\0';
  if (save[0] == '\0') {
    inp_refuse_value("guess", "read", "1 only with the orbitals saved by an earlier run: `$control"
                     " save=` names no file", 1);
    run_abort();
  }
  // Opening the file only proves that it can be read; its contents are not looked at here, and it
  // is closed again at once.
  if (std::FILE* f = std::fopen(save, "rb")) {
    std::fclose(f);
    return;
  }
  inp_refuse_value("guess", "read", std::string("1 only with the orbitals saved by an earlier run:"
                   " `$control save=` names '") + save + "', which cannot be read", 1);
  run_abort();
}

} // namespace

const InpGroupTable inp_table_guess =
    inp_group_table("guess", "guess", "every theory with an SCF", kGuessKeys);
const InpGroupTable inp_table_ce =
    inp_group_table("ce", "ce", "`$guess read=-1`", kCeKeys);
// The same group name as the table above under another id: the input has one `$ce`, and the reader
// that runs decides which keys and which default of `n` apply to it.
const InpGroupTable inp_table_ce_nddo1 =
    inp_group_table("ce", "ce-nddo1", "theory NDDO1", kCeNddo1Keys);
const InpGroupTable inp_table_order =
    inp_group_table("order", "order", "theory NDDO1", kOrderKeys);
const InpGroupTable inp_table_ci = inp_group_table("ci", "ci", "every theory with an SCF", kCiKeys);
const InpGroupTable inp_table_mcscf = inp_group_table(
    "mcscf", "mcscf", "the theories with an active space (CASSCF, MCSCF, GCI, ...)", kMcscfKeys);
const InpGroupTable inp_table_espmap =
    inp_group_table("espmap", "espmap", "every theory with an SCF", kEspmapKeys);

// Works on the master only and needs the records of Nbasis and restrict to exist. The group is
// read over preset defaults, the switches are reduced to their few settings, and `read` and `type`
// are merged into a single code. A negative `read` leads to a further read, of the group `ce`,
// after the guess records are written.
void inp_read_guess() {
  if (!run_state.master) return;
  // A negative count is taken as zero, because n sizes the vectors below.
  const int nbasis = std::max(read_value_method_groups<int>(rec::Nbasis), 0);
  const int restrict_ = read_value_method_groups<int>(rec::restrict);
  const int n = 2 * nbasis;

  // 1. Defaults.
  char type[15] = {};
  std::vector<double> a(SCF_GUESS_ELEMENTS);
  // The built-in exponents go in before the group is read, so without the key `a` they are what is
  // stored.
  scf_guess_default_exponents(a.data());
  // The lists start as 1, 2, 3, ... in the counting of the input, which is also the default order.
  // `n` and `na` are bound to the same array below; only `nb` has its own.
  std::vector<int> order_a(static_cast<std::size_t>(n)), order_b(static_cast<std::size_t>(n));
  std::iota(order_a.begin(), order_a.end(), 1);
  std::iota(order_b.begin(), order_b.end(), 1);
  int read = 0, gradient = -1, mix = 0, localize = 0;

  // 2. Group `guess`; the table order decides abbreviations.
  read_group_or_stop(inp_table_guess, {{"type", type},
                                        {"a", a.data()},
                                        InpBind("n", order_a.data(), n).within(1, n),
                                        InpBind("na", order_a.data(), n).within(1, n),
                                        InpBind("nb", order_b.data(), n).within(1, n),
                                        {"read", &read},
                                        {"gradient", &gradient},
                                        {"mix", &mix},
                                        {"localize", &localize}});
  // The values beyond a switch's settings act as its nearest one.
  read = std::clamp(read, -1, 1);
  // `mix` and `localize` accept any integer, and the records hold 0 or 1 only: -3 and 7 both
  // become 1.
  mix = mix != 0 ? 1 : 0;
  localize = localize != 0 ? 1 : 0;
  // Placed before any record of the guess is written, so an absent orbital file stops the job
  // during input.
  if (read > 0) check_saved_orbitals_method_groups();

  // 3.
  for (int& i : order_a) --i;
  // The input counts orbitals from 1 and the records count from 0: a list 1, 2, 4 is stored as 0,
  // 1, 3.
  for (int& i : order_b) --i;
  // Restricted orbitals are the same for both spins, so a list given as `nb` is dropped in favour
  // of the alpha one. Mixing turns the two spins in opposite directions and would split them, so
  // it is switched off as well.
  if (restrict_) {
    order_b = order_a;
    mix = 0;
  }

  // 4. Guess type code.
  int code = 0;
  // `read` outranks `type`: with a nonzero `read` the text of `type` is not looked at. The codes
  // are -1 for saved orbitals, -2 for those of `$ce`, -3 for a Fock matrix, 2 for `new`, 1 for
  // `old` and 0 for `skip`.
  if (read > 0) {
    code = -1;
  } else if (read < 0) {
    code = -2;
  } else {
    // The comparisons below are with capitals, so `new` and `NEW` act alike; an empty text, the
    // key left out, counts as NEW.
    inp_to_upper(type);
    const std::string_view t(type);
    if (t == "NEW" || t.empty())
      code = 2;
    else if (t == "OLD")
      code = 1;
    else if (t == "F")
      code = -3;
    else if (t == "SKIP")
      code = 0;
    else {
      std::printf("typ=%s\n", type);
      run_abort();
    }
  }

  // 5.
  write_value_method_groups(rec::guess_type, code);
  write_value_method_groups(rec::guess_mix, mix);
  write_value_method_groups(rec::guess_loc, localize);
  write_value_method_groups(rec::guess_g, gradient);
  write_array_method_groups(rec::guess_a, a, SCF_GUESS_ELEMENTS);
  // Both lists have 2 Nbasis entries and count from 0. inp_read_ce stores the NDDO1 order under
  // the name guess_na too, there with 16 N entries.
  write_array_method_groups(rec::guess_na, order_a, n);
  write_array_method_groups(rec::guess_nb, order_b, n);

  // 6. Orbitals given in the input.
  if (read < 0) {
    // The dimension must be known before the vectors are made, and the request is checked before
    // they take memory. The estimate is 8 bytes for each of two spins, formed in double so that it
    // cannot overflow: m = 100 gives 16 * (10000 + 100) = 161600 bytes.
    const int m = ce_dimension(n, inp_table_ce);
    // Both spins' coefficients and energies are held while they are read.
    if (!inp_request_fits("ce", "n", m, 16.0 * (static_cast<double>(m) * m + m),
                          "the coefficients and energies of both spins, m x m + m doubles each"))
      run_abort();
    std::vector<double> ca(square(m)), ea(static_cast<std::size_t>(m));
    std::vector<double> cb(square(m)), eb(static_cast<std::size_t>(m));
    const int mm = m * m;
    // `c` and `ca` fill the same vector, as do `e` and `ea`, so either spelling gives the alpha
    // set. `n` is not bound in this pass, its value being in m already.
    read_group_or_stop(inp_table_ce, {{"c", ca.data(), mm},
                                      {"e", ea.data(), m},
                                      {"ca", ca.data(), mm},
                                      {"ea", ea.data(), m},
                                      {"cb", cb.data(), mm},
                                      {"eb", eb.data(), m}});
    // Beta coefficients that are all zero count as not given, and the whole alpha set is taken
    // over. The energies go with the coefficients: an `eb` without a nonzero `cb` is overwritten.
    if (std::all_of(cb.begin(), cb.end(), [](double v) { return v == 0.0; })) {
      cb = ca;
      eb = ea;
    }
    write_array_method_groups(rec::guess_Ca, ca, mm);
    write_array_method_groups(rec::guess_Cb, cb, mm);
    write_array_method_groups(rec::guess_ea, ea, m);
    write_array_method_groups(rec::guess_eb, eb, m);
  }
}

// Starting orbitals of NDDO1, for the master only, with the Natom record already written. The
// order, the dimension, one set of coefficients and one set of energies are stored; guess_na,
// guess_Ca and guess_ea are names that inp_read_guess also writes, whereas guess_nc is written
// only here.
void inp_read_ce() {
  if (!run_state.master) return;
  const int natom = std::max(read_value_method_groups<int>(rec::Natom), 0);
  // The order list has 16 places per atom, so two atoms give 32 entries. The same number is the
  // default dimension passed to ce_dimension below.
  const int n = 16 * natom;

  // 1. Orbital order.
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 1);
  read_group_or_stop(inp_table_order, {InpBind("n", order.data(), n).within(1, n)});
  // Stored counting from 0, as in inp_read_guess.
  for (int& i : order) --i;
  write_array_method_groups(rec::guess_na, order, n);

  // 2. Orbitals, with the dimension as read. Without the group the table is
  // m x m zeros, made without holding it.
  const int m = ce_dimension(n, inp_table_ce_nddo1);
  // Half the bytes per element of the check in inp_read_guess, since one spin is held: m = 32 asks
  // for 8 * (1024 + 32) = 8448 bytes.
  if (!inp_request_fits("ce", "n", m, 8.0 * (static_cast<double>(m) * m + m),
                        "m x m coefficients and m energies, 8 bytes each"))
    run_abort();
  // The earlier reads have moved the position in the input, so the search for the group starts
  // again from the top.
  std::rewind(stdin);
  if (!inp_find_group(stdin, "ce", 1)) {
    // The dimension is stored in this branch too, so guess_nc matches the length of the zero
    // tables. Only the m energies are built in memory; the large table goes through the block
    // writer.
    write_value_method_groups(rec::guess_nc, m);
    write_zeros_method_groups(rec::guess_Ca, static_cast<std::int64_t>(square(m)));
    write_array_method_groups(rec::guess_ea, std::vector<double>(static_cast<std::size_t>(m), 0.0), m);
    return;
  }
  // With the group present the table has to be held for the reader to fill; elements start at
  // zero, the default of both keys.
  std::vector<double> c(square(m), 0.0), e(static_cast<std::size_t>(m), 0.0);
  const int mm = m * m;
  read_group_or_stop(inp_table_ce_nddo1, {{"c", c.data(), mm}, {"e", e.data(), m}});
  write_value_method_groups(rec::guess_nc, m);
  write_array_method_groups(rec::guess_Ca, c, mm);
  write_array_method_groups(rec::guess_ea, e, m);
}

// Needs the SCF settings record, from which the iteration limit is taken when the group gives
// none. The limit is stored with a mark that tells where it came from.
void inp_read_ci() {
  if (!run_state.master) return;
  scf_data_rec scf{};
  rec_read_as(rec::scf_data, &scf, 1);
  int ndiis[2] = {5, dcc_diis_states};
  // A start value the reader never stores marks a limit not given.
  constexpr int kNotGiven = INT_MIN;
  // Zero and negative limits are valid input, so neither can mark an absent key. INT_MIN can,
  // because the range of the key ends at -1000000.
  int iterations = kNotGiven;
  int v4 = 0;
  double ecut = 1e-8;
  // The amplitude and first-order solvers hold at most dcc_max_diis DIIS
  // vectors, the excited-state solver at most dcc_max_diis_states; CCD&MP2
  // gives its MP2 start alone for an iteration limit of 0 or less, the
  // other solvers stop naming the key.
  read_group_or_stop(inp_table_ci, {{"ndiis", ndiis},
                                    {"iterations", &iterations},
                                    {"v4", &v4},
                                    {"ecut", &ecut}});
  write_value_method_groups(rec::ci_ndiis, ndiis);
  // Found before the default replaces the mark. Both are stored because the number alone does not
  // tell a limit typed by the user from the SCF limit copied here, and by the key table LCCD has a
  // default of its own, 64.
  const int given = iterations != kNotGiven ? 1 : 0;
  if (!given) iterations = scf.iterations[0];
  write_value_method_groups(rec::ci_Niter, iterations);
  write_value_method_groups(rec::ci_Niter_given, given);
  // Stored as typed, not reduced to 0 or 1, so code that reads this record has to test for
  // nonzero.
  write_value_method_groups(rec::ci_v4, v4);
  write_value_method_groups(rec::ci_ecut, ecut);
}

// Turns the few numbers of the group into a complete partition of the orbitals: core, other
// closed, active occupied and active empty. The electron counts, the frozen core and the basis
// size must be on record. Inconsistent counts stop the run before any of the MCSCF records is
// written.
void inp_read_mcscf() {
  if (!run_state.master) return;
  const int na_total = read_value_method_groups<int>(rec::Na);
  const int nb_total = read_value_method_groups<int>(rec::Nb);
  const int ncore = read_value_method_groups<int>(rec::Ncore);
  const int nbasis = std::max(read_value_method_groups<int>(rec::Nbasis), 0);

  // 1. Group `mcscf`. The orbital counts lie within the electrons and the
  //    basis (-1: the default), so that the counts derived below stay small.
  //    The drivers report the CI of their last macro-iteration: at least
  //    one is made.
  int core = ncore, occupied = -1, virt = -1, excitation = -1, program = 0;
  double convergence[2] = {1e-6, 1e-6};
  int iterations = 32, diagonalize = 1, escape = 1;
  // The sum is formed in double and serves as a first, coarse bound for `excitation`; the exact
  // one depends on the active space and is tested once `level` is known.
  const double electrons = static_cast<double>(na_total) + nb_total;
  read_group_or_stop(inp_table_mcscf,
                     {InpBind("core", &core).within(0, nb_total),
                      InpBind("occupied", &occupied).within(0, na_total),
                      InpBind("virtual", &virt).within(0, nbasis),
                      InpBind("excitation", &excitation).within(0, electrons),
                      {"program", &program},
                      {"convergence", convergence},
                      {"iterations", &iterations},
                      {"diagonalize", &diagonalize},
                      {"escape", &escape}});

  // 2. Active space: na active alpha orbitals occupied, nb active beta
  //    electrons, No active orbitals; L the largest excitation level.
  if (occupied == -1) occupied = na_total - nb_total + 1;
  // Singly occupied orbitals cannot be closed, so they are active even if `occupied` asks for
  // fewer: with 6 alpha and 4 beta electrons `occupied=0` becomes 2. This also keeps nb from
  // falling below zero.
  const int na = std::max(occupied, na_total - nb_total);
  if (virt == -1) virt = 1;
  const int no = na + virt;
  const int nc = core;
  // The closed orbitals outside the core. Five alpha and five beta electrons with core = 1 and the
  // defaults give na = 1, no = 2, nd = 5 - 1 - 1 = 3 and nb = 5 - 4 = 1.
  const int nd = na_total - na - nc;
  const int nb = nb_total - (na_total - na);
  // Each spin can excite no more electrons than it has active and no more than it has empty active
  // orbitals, and the two spins add. In the example with five pairs this is min(1, 1) + min(1, 1)
  // = 2.
  const int level = std::min(no - nb, nb) + std::min(na, virt);
  // Two ways lead here. The default `occupied` can exceed the alpha electrons when there are no
  // beta ones: a single electron gives na = 2 and nd = -1. Otherwise the core and the active
  // orbitals together claim more than the alpha electrons fill, and the message names the range of
  // `core`.
  if (nd < 0) {
    std::printf("\n $mcscf core = %d, occupied = %d?\n", core, occupied);
    if (na > na_total)
      std::printf(" the active occupied orbitals (%d) outnumber the %d alpha electrons:"
                  " `occupied` takes %d to %d here (left out: the singly occupied orbitals plus"
                  " one)\n",
                  na, na_total, na_total - nb_total, na_total - nc);
    else
      std::printf(" the closed and the active occupied orbitals (%d + %d) outnumber the %d alpha"
                  " electrons: `core` takes 0 to %d with this active space\n",
                  nc, na, na_total, na_total - na);
    run_abort();
  }
  // The default is resolved before the comparison, so -1 passes as the full level.
  if (excitation == -1) excitation = level;
  if (excitation > level) {
    std::printf("\n $mcscf excitation = %d?\n", excitation);
    std::printf(" `excitation` is the highest excitation level of the CI: 0 to %d in this active"
                " space (-1 or left out: %d)\n", level, level);
    run_abort();
  }
  // Larger levels have stopped above, so a difference means a truncated space, which the
  // complete-active-space program does not cover; `program=0` is overruled.
  if (excitation != level) program = 1;
  // Nonzero switches act as 1.
  program = program != 0 ? 1 : 0;
  diagonalize = diagonalize != 0 ? 1 : 0;

  // 3.
  std::printf(
      "\n MCSCF parameters:\n Nc = %2d, Nd = %3d, Na = %2d, Nb = %2d, No = %2d\n"
      " excitation level = %2d\n",
      nc, nd, na, nb, no, excitation);
  std::fflush(stdout);

  // 4.
  write_value_method_groups(rec::MCSCF_Nc, nc);
  write_value_method_groups(rec::MCSCF_Nd, nd);
  write_value_method_groups(rec::MCSCF_Na, na);
  write_value_method_groups(rec::MCSCF_Nb, nb);
  write_value_method_groups(rec::MCSCF_No, no);
  write_value_method_groups(rec::MCSCF_NCI, excitation);
  write_value_method_groups(rec::MCSCF_prog, program);
  // Both thresholds go into one record: the orbital gradient first, the CI residual second.
  write_value_method_groups(rec::MCSCF_conv, convergence);
  write_value_method_groups(rec::MCSCF_Niter, iterations);
  write_value_method_groups(rec::MCSCF_diag, diagonalize);
  write_value_method_groups(rec::MCSCF_escape, escape);
  // Overwrites the setting made earlier in the set-up. inp_read_guess bases its handling of the
  // two spins on this record, so it sees the 1 only if it runs after this function.
  write_value_method_groups(rec::restrict, 1);
}

// Checks the point count and prepares the records of the potential map on the master; the points
// themselves come later, so what is stored here is settings and space.
void inp_read_espmap() {
  if (!run_state.master) return;
  double d[2] = {1e-4, 0.0};
  int n = 0;
  read_group_or_stop(inp_table_espmap, {{"d", d}, {"n", &n}});
  // The points are those of a Lebedev rule laid on the isodensity surface
  // after the SCF: a count without a rule is refused before any work.
  if (n > 0 && grid_lebedev_order(n) < 0) {
    std::printf("\n espmap: n = %d is not the point count of a Lebedev rule (%s)\n", n,
                grid_lebedev_count_list(n).c_str());
    run_abort();
  }
  write_value_method_groups(rec::esp_d, d);
  // The minus sign marks points that are still to be built: n = 110 is stored as -110. A positive
  // number in this record would say that they exist.
  write_value_method_groups(rec::esp_n, -n);
  // Space only, with no values written here: 110 points reserve 6160 and 3520 bytes. The factor is
  // widened so that the product is formed in 64 bits. esp_q differs in that it is filled with
  // zeros, one double per point.
  rec_alloc(rec::esp_rwg, 56 * static_cast<std::int64_t>(n));
  rec_alloc(rec::esp_v, 32 * static_cast<std::int64_t>(n));
  write_array_method_groups(rec::esp_q, std::vector<double>(static_cast<std::size_t>(n), 0.0), n);
}

} // namespace talvero
