// The table of the input relations (docs/input.md prints it beside the key
// tables): for each, the keys it sets against each other or against the
// job, the check, and an input that breaks it.
#include "runtime/input_relations.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace talvero {

namespace {

using V = const InpGroupValues&;
using J = const InpJob&;

// Holds the checks that set one input key against others or against facts of the job, and the
// table that lists them. A check takes the values read so far and the job, and returns an empty
// string when the relation holds, or the text of what was given and why it does not fit.
// kRelations ties a check to the tables and job facts it needs, so a check may read them without
// asking whether they are there. inp_relations hands that table to the engine, which walks it in
// order. The helpers at the top write values the way an input spells them.
std::string num(double v) { return inp_number_text(v); }

// "key = v" or "key(k) = v" (k from 1).
std::string said(const char* key, double v, int k = 0) {
  // k counts from 1 as an input does, so a caller with a 0-based index passes k + 1. With k = 0
  // the parentheses are left out, the form for a key that holds one value.
  return std::string(key) + (k > 0 ? "(" + std::to_string(k) + ")" : "") + " = " + num(v);
}

// "key = a,b,c" for the first count values of a key (at most eight, then
// "...").
std::string said_list(V v, const char* table, const char* key, long long count) {
  std::string text = std::string(key) + " = ";
  // The comma goes before each value but the first, so a list cut at eight values needs no
  // trimming: nine values give eight and then the dots.
  for (long long k = 0; k < count && k < 8; ++k) text += (k ? "," : "") + num(v.value(table, key, k));
  if (count > 8) text += ",...";
  return text;
}

// --- $d2edr2 -------------------------------------------------------------

// The steps of a partial run: the first at most the last.
std::string d2edr2_order(V v, J) {
  const double first = v.value("d2edr2", "steps", 0), last = v.value("d2edr2", "steps", 1);
  // A steps(1) below 1 asks for no partial run and steps(2) = -1 means up to the end, so neither
  // is compared. steps=5,2 is refused since 5 > 2, while 5,5 (one step) and 5,-1 pass.
  if (!(first >= 1 && last >= 0 && first > last)) return "";
  return said("steps", first, 1) + " and " + said("steps", last, 2) +
         ": the first step lies past the last, so no step would run";
}

// The steps there are: 3N per displacement.
std::string d2edr2_steps(V v, J job) {
  const double nd = v.value("d2edr2", "displace", 0);
  // Without a positive displace there is no step count to compare with. The negated form also
  // leaves here when the value is NaN, which value() returns for a key that is not there.
  if (!(nd > 0)) return "";
  // Two atoms with displace = 2 give 3 x 2 x 2 = 12 steps.
  const double steps = 3.0 * static_cast<double>(job.atoms) * nd;
  // Both ends go through the same test. A steps(2) of -1 lies below the positive step count, so
  // "all" passes without a case of its own.
  for (int k = 0; k < 2; ++k) {
    const double s = v.value("d2edr2", "steps", k);
    if (s > steps)
      return said("steps", s, k + 1) + " with " + said("displace", nd) + ": the " +
             std::to_string(job.atoms) + " atoms have steps 1 to " + num(steps);
  }
  return "";
}

// --- $hferror ------------------------------------------------------------

// The probe shells run from the first exponent to the last, at most 4096.
std::string hferror_shells(V v, J) {
  const double first = v.value("hferror", "radial", 1), last = v.value("hferror", "radial", 2);
  // Both ends count, hence the + 1. For radial=4,12,-16,4 the first exponent is 12 and the last
  // -16, which gives -16 - 12 + 1 = -27 shells and a refusal; equal exponents give one shell.
  const double shells = last - first + 1;
  if (shells >= 1 && shells <= 4096) return "";
  // The message needs two forms because a count below 1 comes from ends in the wrong order, and a
  // count above 4096 from ends too far apart.
  return said("radial", first, 2) + " and " + said("radial", last, 3) + ": " +
         (shells < 1 ? "the first shell lies past the last, so there is no shell"
                     : num(shells) + " shells, more than the 4096 of a profile");
}

// --- $scf ----------------------------------------------------------------

// Occupations given to the fractional-occupation SCF are the electrons.
std::string scf_occupations(V v, J job) {
  const double ttype = v.value("scf", "ttype");
  // The occupation list matters only with a negative ttype, so with zero or above it may hold
  // anything.
  if (!(ttype < 0)) return "";
  double sum = 0.0;
  // The sum runs over the stored list (size), not over the count the input gave, so entries the
  // input left out count with the value the reader stored.
  for (long long k = 0; k < v.size("scf", "occupation"); ++k) sum += v.value("scf", "occupation", k);
  const double fraction = v.value("scf", "fraction");
  // A fraction that is not there counts as zero; as NaN it would spoil the comparison below.
  const double electrons = static_cast<double>(job.electrons) - (std::isnan(fraction) ? 0.0 : fraction);
  // The tolerance grows with the electrons but does not fall under 1e-8, so decimal occupations
  // that add up only to within rounding pass. With 10 electrons the sum may be off by 1e-7.
  if (std::fabs(sum - electrons) <= 1e-8 * std::max(1.0, electrons)) return "";
  return said("ttype", ttype) + " and " + said_list(v, "scf", "occupation", v.size("scf", "occupation")) +
         ": the occupations add up to " + num(sum) + " electrons, and the molecule has " +
         num(electrons) +
         (fraction != 0.0 ? " (its " + std::to_string(job.electrons) + " less " + said("fraction", fraction) + ")"
                          : "");
}

// --- $guess and $ce ---------------------------------------------------------

// The orbitals of `read` = -1 are those of the `$ce` group.
std::string guess_orbitals(V v, J) {
  const double read = v.value("guess", "read");
  // The input itself is searched for `$ce`, since the group may not have been read yet when
  // `$guess` is checked. Asking for the read values would then refuse a good input.
  if (!(read < 0) || inp_group_occurs("ce")) return "";
  return said("read", read) + " takes its orbitals from the group `$ce`, and the input has none";
}

// The `$ce` coefficients combine the valence-shell orbitals of the atoms.
std::string ce_valence(V v, J job) {
  const long long k1 = job.valence;
  // n is compared only when the input gives it; when left out, the coefficient counts below decide
  // alone. For two H atoms k1 is 2, so `$ce n=1 c=1` is refused here, before its coefficients are
  // counted.
  if (v.given("ce", "n") > 0 && v.value("ce", "n") != static_cast<double>(k1))
    return said("n", v.value("ce", "n")) + ": the basis has " + std::to_string(k1) +
           " valence-shell atomic orbitals, whose coefficients `c` gives (n = " + std::to_string(k1) +
           ")";
  // The alpha coefficients may stand under c or ca. The larger count is measured, so the key left
  // out, with a count of 0, does not matter.
  const long long c = std::max(v.given("ce", "c"), v.given("ce", "ca"));
  const long long cb = v.given("ce", "cb");
  // The coefficients form a square matrix over the valence-shell orbitals: 2 orbitals take 4
  // coefficients, and one C with one H, 4 + 1 = 5 orbitals, take 25.
  const long long want = k1 * k1;
  if (c != want)
    return "c gives " + std::to_string(c) + " coefficients with " +
           (v.given("ce", "n") > 0 ? said("n", v.value("ce", "n")) : "n left out") + ": the " +
           std::to_string(k1) + " valence-shell orbitals take " + std::to_string(k1) + " x " +
           std::to_string(k1) + " = " + std::to_string(want);
  // A cb count of 0 is accepted, as the alpha coefficients then serve both spins. Any other count
  // has to match the full square, the same as c.
  if (cb > 0 && cb != want)
    return "cb gives " + std::to_string(cb) + " coefficients and c " + std::to_string(c) +
           ": both spins take " + std::to_string(want) + " (or cb none, the alpha ones)";
  return "";
}

// The NDDO1 start: at most the 16 N functions of the atoms.
std::string ce_nddo1_size(V v, J job) {
  const double n = v.value("ce-nddo1", "n");
  // Two atoms allow n up to 32. The n=4000 of the table's example is refused for fewer than 250
  // atoms, since 16 x 250 = 4000 still passes.
  if (!(n > 16.0 * static_cast<double>(job.atoms))) return "";
  return said("n", n) + ": the " + std::to_string(job.atoms) + " atoms have at most 16 N = " +
         num(16.0 * static_cast<double>(job.atoms)) + " minimal-basis functions";
}

// The orbitals of `$ca` and `$cb` and the matrices of `$fmatrix` are given
// over the functions of the basis (`$cb n=0`: the alpha ones).
std::string over_the_basis(V v, J job, const char* table, bool none_too) {
  // An n the input leaves out is not compared, whatever value the reader holds for it.
  if (v.given(table, "n") < 1) return "";
  const double n = v.value(table, "n");
  // n = 0 passes only with none_too, where it means that the alpha orbitals are used. Without it,
  // 0 is refused like any other wrong size.
  if (n == static_cast<double>(job.basis) || (none_too && n == 0)) return "";
  return said("n", n) + ": the basis has " + std::to_string(job.basis) + " functions (n = " +
         std::to_string(job.basis) + ")";
}
// A row's check takes only the values and the job, so these wrappers fix the table name and
// whether n = 0 is allowed.
std::string ca_basis(V v, J job) { return over_the_basis(v, job, "ca", false); }
std::string cb_basis(V v, J job) { return over_the_basis(v, job, "cb", true); }
std::string fmatrix_basis(V v, J job) { return over_the_basis(v, job, "fmatrix", false); }

// --- $mcscf --------------------------------------------------------------------

// The closed and the active occupied orbitals hold the alpha electrons; with
// the `virtual` active ones they are orbitals of the basis.
std::string mcscf_orbitals(V v, J job) {
  const double given = v.value("mcscf", "virtual");
  // -1 stands for one active virtual orbital and is counted as 1. The message still shows the -1
  // that was given, with "(1)" after it.
  const double virt = given == -1 ? 1 : given;
  const double orbitals = virt + static_cast<double>(job.alpha);
  // With one alpha electron and two basis functions, virtual=2 needs 2 + 1 = 3 orbitals and is
  // refused, while -1 needs 2 and just fits.
  if (!(orbitals > static_cast<double>(job.basis))) return "";
  return said("virtual", given) + (given == -1 ? " (1)" : "") + " with the " +
         std::to_string(job.alpha) + " alpha electrons (the closed and active occupied"
         " orbitals): " + num(orbitals) + " orbitals, and the basis has " +
         std::to_string(job.basis);
}

// A start without orbitals: only the Dirac-Coulomb SCF makes its own.
std::string guess_skip(V v, J) {
  // SKIP is in upper case because the engine stores text values so, whatever the input's spelling.
  // A nonzero read brings orbitals of its own, so the start is then not empty.
  if (v.text("guess", "type") != "SKIP" || v.value("guess", "read") != 0) return "";
  // four belongs to another group, so the row names "control" as its second table. Without that
  // the check could run before four is known.
  const double four = v.value("control", "four");
  if (four >= 2) return "";
  return "type = skip with four = " + num(four) +
         ": the SCF would start from no orbitals (give type=new, old or f, or read orbitals)";
}


// --- $control --------------------------------------------------------------

// A selected state within the K states asked for, whether they are
// numbered from 0 or from 1 (the theories that raise K to the selected
// state + 1 take any; a theory refuses S = K itself when it numbers from 0).
std::string control_state(V v, J job) {
  // With one value, or a negative second one, the input sets no K that the selected state could
  // exceed.
  if (v.given("control", "state") < 2 || v.value("control", "state", 1) < 0) return "";
  const double selected = v.value("control", "state", 0);
  // The limit is the job's number of states, not state(2) itself, so a theory that raises K has
  // its larger count used here. With 2 states, state=3,2 is refused since 3 > 2; state=2,2 passes.
  if (!(selected > static_cast<double>(job.states))) return "";
  return said("state", selected, 1) + " and " + said("state", v.value("control", "state", 1), 2) +
         ": the selected state lies beyond the " + std::to_string(job.states) + " states asked for";
}

// --- points of the walks -----------------------------------------------------

constexpr double kMostPoints = 1e9;

// WALK: warm-up and counted points times 2^k.
std::string walk_points(V v, J) {
  const double counted = v.value("walk", "n", 0), warm = v.value("walk", "n", 1),
               k = v.value("walk", "n", 2);
  // The product is formed as a double, so a large exponent cannot overflow an integer before the
  // comparison. With n(3) = 0, n=16,1000000000 gives 1000000016 points and is refused; exactly 1e9
  // passes.
  const double points = (counted + warm) * std::ldexp(1.0, static_cast<int>(k));
  if (!(points > kMostPoints)) return "";
  return said("n", counted, 1) + ", " + said("n", warm, 2) + " and " + said("n", k, 3) + ": " +
         num(points) + " points, more than the 1e9 a walk takes";
}

// THERMOSTAT: the points from |nfirst| 2^k to nlast 2^k.
std::string thermostat_points(V v, J) {
  const double last = v.value("dynamic-thermostat", "n", 0), first = v.value("dynamic-thermostat", "n", 1),
               k = v.value("dynamic-thermostat", "n", 2);
  const double scale = std::ldexp(1.0, static_cast<int>(k));
  // Only the size of n(2) counts, its sign being dropped. Both ends carry the same factor, so
  // their order does not depend on n(3): n=4,8 starts at 8 and ends at 4 with n(3) = 0, and is
  // refused.
  const double j0 = std::fabs(first) * scale, j1 = last * scale;
  const std::string both = said("n", last, 1) + ", " + said("n", first, 2) + " and " + said("n", k, 3);
  if (j0 > j1)
    return both + ": the first point " + num(j0) + " lies past the last, " + num(j1);
  // Both ends are points, hence the + 1: a run from 0 to 1e9 has one point too many.
  if (j1 - j0 + 1 > kMostPoints)
    return both + ": " + num(j1 - j0 + 1) + " points, more than the 1e9 a run takes";
  return "";
}

// --- fragments ----------------------------------------------------------------

std::string fragment_of(V v, J job, const char* table, const char* key) {
  const double f = v.value(table, key);
  // Only a number beyond the last fragment is refused; zero and negative values pass here and are
  // left to the key's own table.
  if (!(f > static_cast<double>(job.fragments))) return "";
  return said(key, f) + ": the molecule has " + std::to_string(job.fragments) + " fragment" +
         (job.fragments == 1 ? "" : "s") + " (a `/` line in `$molecule` starts the next one)";
}
// `$optimize fragment` (nonzero) moves the first fragment against the rest.
std::string optimize_fragment(V v, J job) {
  const double f = v.value("optimize", "fragment");
  // Zero asks for no fragment move. With a single fragment there is no rest to hold still, so any
  // nonzero value is refused.
  if (f == 0 || job.fragments > 1) return "";
  return said("fragment", f) + ": the molecule has 1 fragment, and the first fragment would move"
         " with every atom (a `/` line in `$molecule` starts the next one)";
}
// Only the Cartesian optimiser holds the other fragments; the symmetric
// displacements move every atom.
std::string optimize_fragment_space(V v, J) {
  const double f = v.value("optimize", "fragment"), cartesian = v.value("optimize", "cartesian"),
               symmetry = v.value("optimize", "symmetry");
  if (f == 0 || (cartesian != 0 && symmetry == 0)) return "";
  // Symmetry is named first, even when cartesian is 0 as well, since giving cartesian=1 would not
  // help while it is on.
  if (symmetry != 0)
    return said("fragment", f) + " and " + said("symmetry", symmetry) +
           ": the totally symmetric displacements move every atom";
  return said("fragment", f) + " and " + said("cartesian", cartesian) +
         ": the internal-coordinate optimiser moves every atom (give cartesian=1)";
}
std::string opt_n1_fragment(V v, J job) { return fragment_of(v, job, "optimize-opt-n1", "fragment"); }
std::string thermostat_fragment(V v, J job) { return fragment_of(v, job, "dynamic-thermostat", "frag"); }

// --- constrained coordinates ------------------------------------------------------

// The coordinates of a list of entries of 5 (kind and four atoms) up to the
// first kind 0.
long long listed_coordinates(V v, const char* table, const char* key) {
  // The loop tests the size before the kind. Past the end value() returns NaN, which differs from
  // 0, so without that test the loop would not stop. fix=1,1,2,0,0 has kind 1 at index 0, and with
  // five stored values it ends at n = 1.
  long long n = 0;
  while (5 * n < v.size(table, key) && v.value(table, key, 5 * n) != 0) ++n;
  return n;
}

// At most `per` values (the targets) per constraint.
std::string values_of(V v, const char* table, const char* list, const char* values, int per) {
  const long long fixed = listed_coordinates(v, table, list);
  const long long given = v.given(table, values);
  // One listed coordinate with per = 2 takes up to two values, so value=1,1.1,1.2 is refused.
  // Fewer values than the limit pass, none included.
  if (given <= per * fixed) return "";
  // With no coordinate listed, "at most 0" would not tell the reader of the message what is
  // missing, so this case has its own text.
  if (fixed == 0)
    return said_list(v, table, values, given) + " gives " + std::to_string(given) + " value" +
           (given == 1 ? "" : "s") + ", and " + list + " lists no coordinate they would be the"
           " targets of";
  return said_list(v, table, values, given) + " gives " + std::to_string(given) +
         " values for the " + std::to_string(fixed) + " coordinate" + (fixed == 1 ? "" : "s") +
         " of " + said_list(v, table, list, 5 * fixed) + ": at most " + std::to_string(per * fixed);
}
// A coordinate of `$optimize` may have a first and a second target, one of `$geometry` a single
// one; the last argument is the only rule in which the two differ.
std::string optimize_values(V v, J) { return values_of(v, "optimize", "fix", "value", 2); }
std::string geometry_values(V v, J) { return values_of(v, "geometry", "fix", "value", 1); }

// --- dynamics -------------------------------------------------------------------

// DYNAMIC and DYNAMICN2: (t0 + t1 + dt) / dt steps.
std::string steps_of(V v, const char* table) {
  const double t0 = v.value(table, "t", 0), t1 = v.value(table, "t", 1), dt = v.value(table, "dt");
  // The count stays a double, so one too large for an integer can still be compared and printed.
  // t=1e7,0 with dt=1e-3 gives about 1e10 steps, ten times the limit.
  const double steps = std::floor((t0 + t1 + dt) / dt);
  if (!(steps > kMostPoints)) return "";
  return said("t", t0, 1) + ", " + said("t", t1, 2) + " and " + said("dt", dt) + ": " +
         num(steps) + " steps, more than the 1e9 a run takes";
}
std::string dynamic_steps(V v, J) { return steps_of(v, "dynamic"); }
std::string dynamic_n2_steps(V v, J) { return steps_of(v, "dynamic-n2"); }

// --- densities of COMPARE ---------------------------------------------------------

std::string matrix_order(V v, J job, const char* table) {
  const double n = v.value(table, "n");
  // An n of 0 or below states no matrix size, so only a positive n has to equal the number of
  // basis functions.
  if (!(n > 0) || n == static_cast<double>(job.basis)) return "";
  return said("n", n) + ": the densities are matrices over the " + std::to_string(job.basis) +
         " functions of the basis";
}
std::string matrix_basis(V v, J job) { return matrix_order(v, job, "matrix"); }
std::string matrix1_basis(V v, J job) { return matrix_order(v, job, "matrix1"); }

// --- the basis library ------------------------------------------------------------

// What the primitives carry with each Hamiltonian.
const char* coefficients_of(long long form) {
  // Forms 0 and 1 have their own text; any other value is taken as form 2.
  return form == 0 ? "1 coefficient" : form == 1 ? "2 coefficients (c, c')"
                                                 : "2 coefficients for s shells and 4 for the others";
}

// The library's coefficients per primitive are those `four` reads.
std::string library_coefficients(V v, J job) {
  const double four = v.value("control", "four");
  // four values of 2 and above read the same primitives, so they fold into form 2. four=3 passes
  // with a library of form 2, while four=1 with a library of form 0 is refused.
  const long long form = four >= 2 ? 2 : static_cast<long long>(four);
  if (form == job.library) return "";
  return said("four", four) + " reads " + coefficients_of(form) +
         " per primitive, and the basis library's primitives carry " + coefficients_of(job.library) +
         ", the form of four = " + std::to_string(job.library) + ": give four=" +
         std::to_string(job.library) + ", or a library made for four = " + num(four);
}

// A row gives the table and key it belongs to, what the key is set against, the rule in words, the
// job facts needed as bits, a second table that must be read (or null), the check, and an input
// that breaks it. The rule is printed under a refusal and in the markdown, so it has to read well
// in both. Row order matters: the first broken relation is the one reported. A check that uses a
// job fact or another table must name it in its row, or it may run on an unknown value.
const InpRelation kRelations[] = {
    {"control", "four", "the basis library",
     "the coefficients per primitive of the basis library are those of `four`: 1 (four = 0), 2 (four"
     " = 1), 2 for s shells and 4 for the others (four 2 and above)",
     INP_JOB_LIBRARY, nullptr, library_coefficients, "$control four=1 $end"},
    {"control", "state", "`state(2)`",
     "a number of states K given (`state(2)`, not -1) holds the selected state S: S is at most K"
     " (the theories that number the states from 0 take S up to K - 1; the excited-state theories"
     " raise K to S + 1 themselves)",
     INP_JOB_STATES, nullptr, control_state, "$control state=3,2 $end"},
    {"walk", "n", "`n(2)`, `n(3)`",
     "the counted and the warm-up points, (`n(1)` + `n(2)`) 2^`n(3)`, are at most 1e9", 0, nullptr,
     walk_points, "$walk n=16,1000000000 $end"},
    {"dynamic-thermostat", "n", "`n(2)`, `n(3)`",
     "the points run from |`n(2)`| 2^`n(3)` to `n(1)` 2^`n(3)`: the first at most the last, and at"
     " most 1e9 of them",
     0, nullptr, thermostat_points, "$dynamic n=4,8 $end"},
    {"dynamic", "t", "`dt`", "the steps of the run, (`t(1)` + `t(2)` + `dt`) / `dt`, are at most 1e9",
     0, nullptr, dynamic_steps, "$dynamic t=1e7,0 dt=1e-3 $end"},
    {"dynamic-n2", "t", "`dt`", "the steps of the run, (`t(1)` + `t(2)` + `dt`) / `dt`, are at most 1e9",
     0, nullptr, dynamic_n2_steps, "$dynamic t=1e7,0 dt=1e-3 $end"},
    {"matrix", "n", "Nbasis", "`n`, when above 0, is the number of basis functions", INP_JOB_BASIS,
     nullptr, matrix_basis, "$matrix n=3 $end"},
    {"matrix1", "n", "Nbasis", "`n`, when above 0, is the number of basis functions", INP_JOB_BASIS,
     nullptr, matrix1_basis, "$matrix1 n=3 $end"},
    {"optimize", "fragment", "`cartesian`, `symmetry`",
     "`fragment`, when nonzero, holds in the Cartesian optimiser (`cartesian=1`) without"
     " `symmetry`",
     0, nullptr, optimize_fragment_space, "$optimize fragment=1 $end"},
    {"optimize", "fragment", "the fragments",
     "`fragment`, when nonzero, moves the first fragment alone: the molecule has two fragments or"
     " more",
     INP_JOB_FRAGMENTS, nullptr, optimize_fragment, "$optimize fragment=1 cartesian=1 $end"},
    {"optimize-opt-n1", "fragment", "the fragments", "`fragment` is at most the number of fragments",
     INP_JOB_FRAGMENTS, nullptr, opt_n1_fragment, "$optimize fragment=2 $end"},
    {"dynamic-thermostat", "frag", "the fragments", "`frag` is at most the number of fragments",
     INP_JOB_FRAGMENTS, nullptr, thermostat_fragment, "$dynamic frag=2 $end"},
    {"optimize", "value", "`fix`",
     "`value` gives at most two values (the first and the second target) per coordinate of `fix`",
     0, nullptr, optimize_values, "$optimize fix=1,1,2,0,0 value=1,1.1,1.2 $end"},
    {"geometry", "value", "`fix`", "`value` gives at most one value (the target) per coordinate of `fix`",
     0, nullptr, geometry_values, "$geometry fix=1,1,2,0,0 value=1,1.1 $end"},
    {"guess", "read", "the group `$ce`",
     "`read` = -1 (any negative value) takes the orbitals of a `$ce` group of the input", 0,
     nullptr, guess_orbitals, "$guess read=-1 $end"},
    {"guess", "type", "`$control four`",
     "`type=skip` (no start orbitals) serves the Dirac-Coulomb SCF alone (`four` 2 and above),"
     " which makes its own",
     0, "control", guess_skip, "$guess type=skip $end"},
    {"ce", "n", "`c`, `cb`, the valence-shell orbitals",
     "`n`, when given, is the number k of valence-shell atomic orbitals of the atoms (1 for H, 4 for C,"
     " N and O, the shells of s and p orbitals of their valence shell); `c` gives k x k coefficients, and `cb` none or k x k",
     INP_JOB_VALENCE, "guess", ce_valence, "$guess read=-1 $end\n$ce n=1 c=1 $end"},
    {"ca", "n", "Nbasis", "`n`, when given, is the number of basis functions", INP_JOB_BASIS,
     nullptr, ca_basis, "$ca n=3 c=1 $end"},
    {"cb", "n", "Nbasis",
     "`n`, when given and above 0, is the number of basis functions (0: the alpha orbitals)",
     INP_JOB_BASIS, nullptr, cb_basis,
     "$ca n=2 c=1,0,0,1 $end\n$cb n=3 c=1 $end"},
    {"fmatrix", "n", "Nbasis", "`n`, when given, is the number of basis functions", INP_JOB_BASIS,
     nullptr, fmatrix_basis, "$fmatrix n=3 s=1 f=-1 $end"},
    {"mcscf", "virtual", "the alpha electrons, Nbasis",
     "the closed and active occupied orbitals (as many as the alpha electrons) and the `virtual`"
     " active ones fit the basis: alpha electrons + `virtual` at most Nbasis",
     INP_JOB_ALPHA | INP_JOB_BASIS, nullptr, mcscf_orbitals, "$mcscf virtual=2 $end"},
    {"ce-nddo1", "n", "the atoms", "`n` is at most 16 N, the minimal-basis functions of the N atoms",
     INP_JOB_ATOMS, nullptr, ce_nddo1_size, "$ce n=4000 $end"},
    {"scf", "occupation", "`ttype`, the electrons",
     "with a negative `ttype` the occupations are those of `occupation`: they add up to the"
     " electrons of the molecule less `fraction`",
     INP_JOB_ELECTRONS, nullptr, scf_occupations, "$scf ttype=-1 occupation=2,2 $end"},
    {"hferror", "radial", "`radial(3)`",
     "the probe shells run from the exponent `radial(2)` to `radial(3)`: the first at most the"
     " last, and at most 4096 shells",
     0, nullptr, hferror_shells, "$hferror radial=4,12,-16,4 $end"},
    {"d2edr2", "steps", "`steps(2)`",
     "a partial run's first step (`steps(1)` above 0) is at most its last (`steps(2)`, -1 all)", 0,
     nullptr, d2edr2_order, "$d2edr2 steps=5,2 $end"},
    {"d2edr2", "steps", "`displace`, the atoms",
     "the first and the last step are at most 3N times `displace`, the steps of the N atoms",
     INP_JOB_ATOMS, nullptr, d2edr2_steps, "$d2edr2 steps=100,-1 $end"},
};

} // namespace

// The span points at an array that lives as long as the program, so callers may keep it.
std::span<const InpRelation> inp_relations() { return kRelations; }

} // namespace talvero
