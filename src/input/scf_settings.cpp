// SCF, integral and DFT settings. Defaults are set, the groups read, the
// values derived and clamped; the derived values are stored and printed.
#include "input/scf_settings.hpp"

#include "dft/dispersion/c6_kernel.hpp"
#include "dft/functionals/functional_names.hpp"
#include "dft/record_names.hpp"
#include "input/record_names.hpp"
#include "input/scf_value_checks.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "properties/record_names.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/input_relations.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/word_match.hpp"
#include "scf/atom/atom_defaults.hpp"
#include "scf/record_names.hpp"
#include "scf/theory_features.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace talvero {

namespace {

constexpr int kWordBytesScfSettings = 64;
// Largest integral neglect thresholds accepted (first and second value).
constexpr double kMaxCutij[2] = {1e-6, 1e-2};

constexpr InpKeySpec kScfKeys[] = {
    inp_int("restrict")
        .in(inp_span(0, 1))
        .or_(inp_only(-1), "the default")
        .or_(inp_from(2), "restricted, as 1")
        .def("1 for closed shells, 0 for open shells")
        .means("1 (or any larger value) restricted orbitals (ROHF, ROKS for open shells), 0"
               " unrestricted (UHF, UKS); the settings block names the kind (` | Orbitals:"
               " restricted open shell (ROHF)`). A negative value other than -1 sets nothing and"
               " is refused"),
    inp_int("core", 2)
        .in(inp_from(0))
        .limits("0 to the electron pairs of the molecule")
        .def("the atoms' core shells; second: those of the first fragment")
        .means("frozen core orbitals of the correlated methods (MP2, CI, CIS0, ...; the settings"
               " block prints ` | Number of core  electrons`); `core=0` correlates all electrons."
               " CIS and TDDFT excite from every occupied orbital whatever `core` says (the CIS"
               " report names the core orbitals it keeps)"),
    inp_real("occupation")
        .sized("Nbasis")
        .in(inp_span(0, 2))
        .def("aufbau: doubly, then singly occupied, then empty")
        .unit("electrons")
        .means("the occupation of each orbital"),
    inp_real("wv").in(inp_above_to(0, 1e6)).def("16").means(
        "the weight of the tasks VC and VXC (local potentials): passes of weights 1, 4, 16, ... up"
        " to it"),
    inp_real("fraction")
        .limits("the electrons less twice Nbasis, below the electrons")
        .def("0")
        .unit("electrons")
        .means("the fractional charge of the fractional-occupation SCF (`ttype`): the electrons"
               " removed (negative: added); without `ttype` only 0"),
    inp_real("temperature").in(inp_span(0, 1)).def("0").unit("hartree").means(
        "the smearing width of the fractional-occupation SCF (`ttype` 2; relative to the Fermi"
        " level for the other positive types); without `ttype` only 0"),
    inp_int("ttype")
        .in(inp_span(-4, 2))
        .or_(inp_below(-4), "occupations from `occupation`, as -1")
        .or_(inp_above(2), "a relative smearing width, as 1")
        .def("0")
        .means("fractional-occupation SCF (pure functionals, RIDFT hybrids): 0 off; 2 an absolute"
               " smearing width, 1 (any other positive value) one relative to the Fermi level;"
               " negative: the occupations of `occupation`, which add up to the electrons less"
               " `fraction`; -4 a single pass in the BF basis of the molecular basis-function"
               " analysis. A nonzero `ttype` forces restricted orbitals and DIIS steps"),
    inp_real("aw").in(inp_span(0, 1)).def("0").means("an SCF step weight (internal)"),
    inp_int("mab", 2)
        .limits("-Nb to Nbasis less Na")
        .def("0, 0")
        .means("orbitals added to the alpha and beta occupied spaces of the molecular"
               " basis-function analysis"),
    inp_real("convergence", 2)
        .in(inp_span(0, 0.01))
        .or_(inp_below(0), "the defaults")
        .in(inp_span(0, 0.1))
        .or_(inp_below(0), "the larger of 1000 times the first and 1e-3")
        .def("1e-6, 1e-3")
        .means("the SCF orbital-gradient threshold (below 1e-12 raised to 1e-12); second: the"
               " response threshold of CPHF/CPKS and the Hessians (at least the first)."
               " `convergence=1e-10,1e-8` for tight derivatives"),
    inp_real("eemin").in(inp_above_to(0, 0.1)).def("1e-6").unit("hartree").means(
        "the smallest orbital-energy gap of the response denominators"),
    inp_int("fitxc")
        .nonzero_on()
        .def("1 when a fit basis is used")
        .means(
        "DFT theories: the default orbital steps and the atomic start. 1: Newton steps (32"
        " iterations), and the atomic SCFs of the start take Coulomb and exchange-correlation from"
        " their fitted density; 0: quasi-Newton steps (64 iterations), and the atomic SCFs use"
        " exact atomic Coulomb and their orbitals' spin densities. RIDFT and OSDFT take"
        " quasi-Newton steps and `procedure` overrides either. It does not change the model:"
        " theory DFT integrates the exchange-correlation energy of the fitted density either way"
        " (water PBE/cc-pVDZ: the same energy in 4 Newton steps, 5 Fock and 13 response builds, or"
        " in 11 quasi-Newton steps, 12 Fock builds; the runs below the table). Set to 0 for"
        " non-DFT theories"),
    inp_text("procedure", kWordBytesScfSettings)
        .word_list("NR|BFGS|DIIS")
        .def("the theory's")
        .means("DFT orbital steps: `NR` (Newton), `BFGS` (quasi-Newton) or `DIIS`. RIHF takes"
               " `diis` too"),
    inp_int("iterations", 2)
        .in(inp_span(1, 1000000))
        .or_(inp_below(0), "the default")
        .in(inp_span(0, 1000000))
        .or_(inp_below(0), "the default, 16")
        .def("64 (32 for the Newton steps of fitted DFT); 16")
        .means("the SCF iteration limit; second: the subspace limit of the Newton steps and of the"
               " response (CPKS, Hessian) solvers"),
    inp_int("n1")
        .in(inp_span(2, 100))
        .or_(inp_below(2), "2")
        .def("4")
        .means("the batch of the response and Hessian perturbations, 3 max(n1, 2) (halved for open"
               " shells); at most 100, a batch of 300 whose trial vectors the scratch holds"),
    inp_real("xmax").in(inp_above_to(0, 2)).def("0.125 (DFT 0.25)").unit("radians").means(
        "the largest orbital rotation of a step (trust radius)"),
    inp_int("diagm")
        .in(inp_span(0, 3))
        .or_(inp_below(0), "none, as 0")
        .or_(inp_above(3), "every step, as 3")
        .def("2")
        .means(
        "the diagonaliser of the orbital steps: 0 none, 1 the first step, 2 also after the last,"
        " 3 every step (canonical orbitals)"),
    inp_int("d1small").def("0").means(
        "the small-matrix switch, on only for the value 7"),
};

constexpr InpKeySpec kIntegralKeys[] = {
    inp_real("cutij", 2)
        .in(inp_span(0, kMaxCutij[0]))
        .or_(inp_below(0), "the default")
        .in(inp_span(0, kMaxCutij[1]))
        .or_(inp_below(0), "100 times the first, 10000 times for DFT")
        .def("1e-10; 100 times the first (DFT 10000 times)")
        .means("integral neglect thresholds: 0 (none) or 1e-15 to 1e-6, and a second value that"
               " also screens the local-exchange and local-orbital blocks; larger thresholds"
               " change the energy by more than 1e-4 hartree (water, cc-pVDZ: 1e-5 gives 1.4e-4,"
               " 1e-3 gives 2e-2)"),
    inp_real("vcut", 2)
        .in(inp_span(0, 1e-2))
        .or_(inp_below(0), "the default")
        .def("2^-16, the first value")
        .means("the fit-metric cut-off (negative `invert`: eigenvalues below it are dropped) or"
               " level shift (positive `invert`); 0 or less the default. Larger cuts and shifts"
               " remove or damp the fit functions that carry the density (water RI-HF/cc-pVDZ:"
               " 0.04 hartree below the plain fit at 1e-2)"),
    inp_int("invert")
        .in(inp_span(-2, 2))
        .or_(inp_below(-2), "by eigenvalues, as -2")
        .or_(inp_above(2), "with refinement, as 2")
        .def("2")
        .means(
        "the fit-metric inverse: 0 exact (Cholesky), negative by eigenvalues dropping those below"
        " `vcut`, positive (V + vcut I)^-1 (2 with refinement). `invert=0` is the plain fit of"
        " other programs; the four-component DFT (`four=3`) always fits with the exact metric"),
    inp_int("direct")
        .def("1 for theory DFT, else 0")
        .means("nonzero: Hartree-Fock, RI-HF and MP2 recompute their integrals in every Fock build"
               " instead of storing them (chosen by itself when the stored integrals do not fit"
               " the scratch; the report says so); -2047: the in-core small-system path (one"
               " process)"),
    inp_int("storage")
        .in(inp_span(1, 2))
        .or_(inp_below(1), "the canonical layout, as 1")
        .or_(inp_above(2), "the canonical layout, as 1")
        .def("1")
        .means("storage kind of the two-electron integrals of the correlated dispatchers: 2 the full"
               " layout, any other value the canonical one"),
    inp_int("routine")
        .in(inp_span(0, 1))
        .or_(inp_below(0), "atoms, as 0")
        .or_(inp_above(1), "atoms, as 0")
        .def("1")
        .means("routine of the two-electron integrals of the correlated dispatchers: 1 (atom, l)"
               " blocks, any other value atoms"),
};

constexpr InpKeySpec kDftKeys[] = {
    inp_text("functional", kWordBytesScfSettings)
        .def("the theory's: PBE for DFT and DFT_N4, PBE1 (PBE0) for RIDFT")
        .means("the functional (the list below the table); an unknown name stops with the list"),
    inp_real("p", 32).def("the functional's").means("up to 32 functional parameters"),
    inp_int("n", 5).in(inp_span(0, 32)).def("-").means(
        "up to 5 whole-number parameters (the expansion orders)"),
    inp_real("zero", 2)
        .in(inp_span(0, 1e-4))
        .or_(inp_below(0), "the functional's")
        .in(inp_span(0, 1e-2))
        .or_(inp_below(0), "the functional's")
        .def("the functional's (DFT_N4: 2^-34)")
        .means("the small-density cut-offs of the density and of its gradient term; a first one"
               " above 1e-4 drops density that carries energy (water PBE/cc-pVDZ: 1e-3 hartree at"
               " 1e-4, 4 hartree at 1); one below 1e-70 is taken as 0"),
};

template <class T>
void write_value_scf_settings(const char* name, const T& value) {
  rec_write(name, 0, &value, sizeof value);
}

template <class T>
T read_value_scf_settings(const char* name) {
  T value{};
  rec_read(name, 0, &value, sizeof value);
  return value;
}

// Electron and orbital counts of a range of atoms.
struct Counts {
  int nactive = 0;
  int ncore = 0;
  int na = 0;
  int nb = 0;
  int electrons = 0;      // outside the ECP cores, before the charge
  int ecp_electrons = 0;  // in the ECP cores
};

// Counts of the first n atoms with total charge q and multiplicity m.
Counts electron_counts(const molecule_rec* mol, const atom_config_rec* atoms, int n, int q, int m) {
  Counts c;
  int electrons = 0;
  for (int i = 0; i < n; ++i) {
    c.nactive += atoms[i].n_active_orbitals;
    if (mol->z[i] > 0) {
      c.ncore += atoms[i].n_core_orbitals;
      electrons += mol->z[i] - 2 * atoms[i].n_ecp_orbitals;
      c.ecp_electrons += 2 * atoms[i].n_ecp_orbitals;
    }
  }
  c.electrons = electrons;
  electrons -= q;
  c.nb = (electrons - m + 1) / 2;  // truncates toward zero
  c.na = c.nb + m - 1;
  // Core orbitals are doubly occupied: an ion keeps no more of them than it
  // has electron pairs.
  c.ncore = std::min(c.ncore, std::max(std::min(c.na, c.nb), 0));
  return c;
}

// Creates a record of the given size; its contents stay unset.
void create(const char* name, std::int64_t bytes) { rec_alloc(name, bytes); }

// Everything the settings reader collects: the control records, the
// electron counts, the values of the three groups and what is derived from
// them.
struct scf_settings {
  molecule_rec* mol = nullptr;
  int natom = 0;
  int q0 = 0, m0 = 0;
  Counts whole, first;  // the molecule, and its first fragment

  int four = 0;
  int necp[2] = {};
  char theory[kWordBytesScfSettings] = {};
  std::string_view theory_word;
  int dual = 0, nbasis = 0, nbasis1 = 0, fit = 0, nfit = 0;
  double a137 = 0.0;
  int dft = 0;

  // Group `scf`.
  std::vector<double> occupation;
  int restrict_ = -1;
  int fitxc = 0;
  double temperature = 0.0, fraction = 0.0, wv = 16.0, aw = 0.0;
  double conv[2] = {INP_SCF_UNSET, INP_SCF_UNSET};
  double xmax = 0.0;
  double eemin = 1e-6;
  int ttype = 0;
  int iterations[2] = {INP_SCF_UNSET_INT, INP_SCF_UNSET_INT};
  int n1 = 4, diagm = 2, d1small = 0;
  int mab[2] = {0, 0};
  int core[2] = {};
  char procedure[kWordBytesScfSettings] = {};
  int closed = 0;

  // Group `integral`.
  double cutij[2] = {-1.0, -1.0};
  double vcut[2] = {0.0, 0.0};
  int invert = 2;
  int direct = -8;  // unset
  int v_typ = 1, v_alg = 1;

  // Group `dft`.
  functional_rec func{};
  char name[kWordBytesScfSettings] = {};

  int code = 0;              // SCF procedure
  std::int64_t copies = 1;   // matrix copies per spin
};

// Molecule, per-atom settings (electron and orbital counts of the molecule
// and of its first fragment) and the control records the groups depend on.
void read_control_records(scf_settings& s) {
  s.mol = mol_load(0, rec::Molecule);
  const molecule_rec* mol = s.mol;
  s.natom = mol->natom;
  const int natom1 = mol->natom_frag0;
  std::vector<atom_config_rec> atoms(static_cast<std::size_t>(s.natom));
  rec_read_as(rec::Atoms, atoms.data(), static_cast<std::int64_t>(s.natom));
  s.q0 = mol->frag_charge[0];
  s.m0 = mol->frag_mult[0];
  const int q1 = mol->nfrag > 0 ? mol->frag_charge[1] : s.q0;
  const int m1 = mol->nfrag > 0 ? mol->frag_mult[1] : s.m0;
  s.whole = electron_counts(mol, atoms.data(), s.natom, s.q0, s.m0);
  s.first = electron_counts(mol, atoms.data(), natom1, q1, m1);

  s.four = read_value_scf_settings<int>(rec::four);
  rec_read_as(rec::Necp, s.necp, 2);
  rec_read_as(rec::theory, s.theory, kWordBytesScfSettings);
  s.theory[kWordBytesScfSettings - 1] = '\0';
  s.theory_word = std::string_view(s.theory);
  s.dual = read_value_scf_settings<int>(rec::dual);
  s.nbasis = std::max(read_value_scf_settings<int>(rec::Nbasis), 0);
  s.nbasis1 = s.dual ? read_value_scf_settings<int>(rec::Nbasis1) : 0;
  s.fit = read_value_scf_settings<int>(rec::fit);
  s.nfit = read_value_scf_settings<int>(rec::Nfit);
  s.a137 = read_value_scf_settings<double>(rec::a137);
  s.dft = needs_feature(s.theory, "DFT");
}

// Defaults of group `scf` that depend on the molecule and the theory:
// occupations doubly, then singly occupied, then empty; the core orbital
// counts; fitted exchange-correlation with a fit basis; a larger step cap
// for DFT.
void scf_defaults(scf_settings& s) {
  s.occupation.assign(static_cast<std::size_t>(s.nbasis), 0.0);
  const int lo = std::min(s.whole.na, s.whole.nb), hi = std::max(s.whole.na, s.whole.nb);
  for (int i = 0; i < s.nbasis; ++i) s.occupation[i] = i < lo ? 2.0 : i < hi ? 1.0 : 0.0;
  s.fitxc = s.fit;
  s.xmax = s.dft ? 0.25 : 0.125;
  s.core[0] = s.whole.ncore;
  s.core[1] = s.first.ncore;
}

// A fractional charge leaves some electrons and no more than the orbitals
// hold: N = Na + Nb - fraction in (0, 2 Nbasis).
void check_fraction(const scf_settings& s) {
  const double electrons = static_cast<double>(s.whole.na) + s.whole.nb;
  const double left = electrons - s.fraction;
  if (s.fraction == 0.0 || (left > 0.0 && left < 2.0 * s.nbasis)) return;
  char accepted[200];
  std::snprintf(accepted, sizeof accepted,
                "above %s and below %s (electrons removed from the %s, leaving some and no more than"
                " the %d orbitals hold)",
                inp_number_text(electrons - 2.0 * s.nbasis).c_str(),
                inp_number_text(electrons).c_str(), inp_number_text(electrons).c_str(), s.nbasis);
  inp_refuse_value("scf", "fraction", accepted, s.fraction);
  run_abort();
}

// The fractional charge and the smearing width act in the
// fractional-occupation SCF alone, which a nonzero `ttype` turns on: given
// without it they would change nothing.
void check_fractional_keys(const scf_settings& s) {
  if (s.ttype != 0) return;
  const struct {
    const char* key;
    double value;
    const char* what;
  } keys[] = {{"fraction", s.fraction, "the fractional charge"},
              {"temperature", s.temperature, "the smearing width"}};
  for (const auto& k : keys) {
    if (k.value == 0.0) continue;
    char accepted[200];
    std::snprintf(accepted, sizeof accepted,
                  "0 without `ttype` (it is %s of the fractional-occupation SCF, which a nonzero"
                  " `ttype` turns on: give ttype=1 or 2 with it, or leave it out)",
                  k.what);
    inp_refuse_value("scf", k.key, accepted, k.value);
    run_abort();
  }
}

// Group `scf`; the table order decides abbreviations ("co" is core). Then
// the convergence pair with its floors, and the restriction: restricted for
// a closed shell unless chosen, always with ttype.
void read_scf_group(scf_settings& s) {
  // The relations of the group that count the electrons.
  InpJob job;
  job.electrons = std::max(s.whole.na + s.whole.nb, 0);
  job.alpha = std::max(s.whole.na, 0);
  if (!inp_note_job(job)) run_abort();
  const int pairs = std::max(std::min(s.whole.na, s.whole.nb), 0);
  const int singles = std::max(s.whole.na, s.whole.nb);
  if (inp_read_group(stdin, inp_table_scf,
                     {{"restrict", &s.restrict_},
                      InpBind("core", s.core).within(0, pairs),
                      {"occupation", s.occupation.data(), s.nbasis},
                      {"wv", &s.wv},
                      {"fraction", &s.fraction},
                      {"temperature", &s.temperature},
                      {"ttype", &s.ttype},
                      {"aw", &s.aw},
                      InpBind("mab", s.mab).within(-pairs, s.nbasis - singles),
                      {"convergence", s.conv},
                      {"eemin", &s.eemin},
                      {"fitxc", &s.fitxc},
                      {"procedure", s.procedure},
                      {"iterations", s.iterations},
                      {"n1", &s.n1},
                      {"xmax", &s.xmax},
                      {"diagm", &s.diagm},
                      {"d1small", &s.d1small}}) != 0)
    run_abort();
  check_fraction(s);
  check_fractional_keys(s);
  inp_check_scf_values(s.conv, s.iterations, s.core,
                       std::array{s.whole.ncore, s.first.ncore}.data(), s.whole.na, s.whole.nb);

  double* conv = s.conv;
  if (conv[0] < 0.0) {
    conv[0] = 1e-6;
    conv[1] = 1e-3;
  } else {
    conv[0] = std::max(conv[0], 1e-12);
    conv[1] = conv[1] < 0.0 ? std::max(1000.0 * conv[0], 1e-3) : std::max(conv[1], conv[0]);
  }

  // The key is a switch that only the value 7 turns on.
  s.d1small = s.d1small == 7 ? 1 : 0;
  // The values beyond a switch's settings act as its nearest one.
  if (s.restrict_ > 1) s.restrict_ = 1;
  s.diagm = std::clamp(s.diagm, 0, 3);
  if (s.ttype < -4) s.ttype = -1;
  if (s.ttype > 2) s.ttype = 1;

  if (s.restrict_ == -1) s.restrict_ = s.whole.na == s.whole.nb ? 1 : 0;
  if (s.ttype != 0) s.restrict_ = 1;
  s.closed = s.restrict_ != 0 && s.whole.na == s.whole.nb ? 1 : 0;
}

// Group `integral`, then the integral cut-offs (a zero first value, no
// cut-off, is kept as given; the second defaults to a multiple of the
// first, larger for DFT) and the fit-metric cut-offs.
void read_integral_group(scf_settings& s) {
  double* cutij = s.cutij;
  double* vcut = s.vcut;
  if (inp_read_group(stdin, inp_table_integral,
                     {{"cutij", cutij},
                      {"vcut", vcut},
                      {"invert", &s.invert},
                      {"direct", &s.direct},
                      {"storage", &s.v_typ},
                      {"routine", &s.v_alg}}) != 0)
    run_abort();
  s.invert = std::clamp(s.invert, -2, 2);
  // Larger neglect thresholds change the energy by more than 1e-4 hartree
  // (water, cc-pVDZ: 1e-5 gives 1.4e-4, 1e-3 gives 2e-2; the DFT SCF fails).
  if (cutij[0] > kMaxCutij[0] || cutij[1] > kMaxCutij[1]) {
    if (cutij[1] < 0.0)
      std::printf("\n $integral cutij = %g?\n", cutij[0]);
    else
      std::printf("\n $integral cutij = %g, %g?\n", cutij[0], cutij[1]);
    std::printf(" `cutij` gives the neglect thresholds of the integrals: 0 (none) to %g, and 0 to"
                " %g\n for the second value (left out: 1e-10 and a multiple of it); larger"
                " thresholds leave\n the integrals meaningless\n",
                kMaxCutij[0], kMaxCutij[1]);
    run_abort();
  }

  const double f = s.dft ? 10000.0 : 100.0;
  if (cutij[0] < 0.0) {
    cutij[0] = 1e-10;
    if (cutij[1] < 0.0) cutij[1] = f * 1e-10;
  } else if (cutij[0] > 0.0) {
    cutij[0] = std::max(cutij[0], 1e-15);
    if (cutij[1] < 0.0)
      cutij[1] = f * cutij[0];
    else
      cutij[0] = std::max(cutij[0], 1e-10);
  }

  if (vcut[0] <= 0.0) vcut[0] = 0x1p-16;
  if (vcut[1] <= 0.0) vcut[1] = vcut[0];
}

// The line that names the functional a mistyped or commonly named one most
// likely means (PBE0 is PBE1, B3-LYP is B3LYP), when one is that close.
void print_functional_suggestion(const char* name) {
  const std::string_view common = xc_functional_common_name(name);
  if (!common.empty()) {
    std::printf(" %s is %s here: $dft functional=%s $end\n", name, std::string(common).c_str(),
                std::string(common).c_str());
    return;
  }
  std::vector<std::string> names;
  for (const xc_name_family& f : XC_FUNCTIONAL_FAMILIES) {
    const std::string_view all(f.names);
    for (std::size_t a = 0; a < all.size();) {
      std::size_t b = all.find(' ', a);
      if (b == std::string_view::npos) b = all.size();
      const std::string_view n = all.substr(a, b - a);
      names.emplace_back(n.substr(0, n.find('(')));
      a = b + 1;
    }
  }
  const std::string near = closest_word(name, names);
  if (!near.empty()) std::printf(" did you mean %s?\n", near.c_str());
}

// The numbers written into a functional name, LPBE(0.3) or PBE1(0.3,0.9):
// finite decimal numbers (the name parser would take nan and inf too).
bool name_numbers_finite(const char* name) {
  const char* open = std::strchr(name, '(');
  if (!open) return true;
  std::string item;
  bool first = true;
  for (const char* c = open + 1;; ++c) {
    if (*c != ',' && *c != ')' && *c != '\0') {
      item.push_back(*c);
      continue;
    }
    const std::size_t a = item.find_first_not_of(' '), b = item.find_last_not_of(' ');
    const std::string t = a == std::string::npos ? "" : item.substr(a, b - a + 1);
    // "LPBE(" and "LPBE()" keep the defaults of the form.
    if (t.empty() && first && *c != ',') return true;
    if (t.empty() || t.find_first_not_of("0123456789+-.E") != std::string::npos) return false;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v)) return false;
    if (*c != ',') return true;
    item.clear();
    first = false;
  }
}

// The range parameter w of the attenuated and long-range-corrected forms
// (AS(w), LPBE(w), APBE(w,kappa), ...): 0 to 1e6 bohr^-1. Below 1e-100
// the functional has reached its w -> 0 limit to every printed digit
// (water: the same energy at 1e-10 and 1e-150), while w^2 underflows in
// the attenuated integrals and w = 0 divides in APBE: such a w, 0 too, is
// taken as 1e-100.
void check_range_parameter(functional_rec& func, const char* name) {
  switch (func.x_code) {
    case XC_X_ATT_LDA: case XC_X_ATT_LDA_PBE: case XC_X_HOLE_PBE: case XC_X_LPBE: case XC_X_LRPBE:
      break;
    default: return;
  }
  const double w = func.x_param;
  if (w >= 0.0 && w <= 1e6) {
    func.x_param = std::max(w, 1e-100);
    return;
  }
  inp_refuse_value("dft", "functional", "a range parameter w of 0 to 1e6 bohr^-1",
                   std::string("'") + name + "'");
  run_abort();
}

// Group `dft` into the functional record: the name (the theory's default
// when none is given) parsed, a hybrid refused where the theory has no
// exact exchange, the small-density cut-offs resolved. Without DFT the
// exchange-correlation fit is off.
void read_dft_group(scf_settings& s) {
  functional_rec& func = s.func;
  char* name = s.name;
  xc_functional_record_init(&func);
  if (inp_read_group(stdin, inp_table_dft,
                     {{"functional", name, kWordBytesScfSettings},
                      {"p", func.p},
                      {"n", func.n},
                      {"zero", func.zero}}) != 0)
    run_abort();
  // A cut-off below 1e-70 screens no density that the grid meets, as 0
  // does, while its inverse powers overflow in the derivatives of the
  // screening: it is taken as 0.
  for (double& z : func.zero)
    if (z > 0.0 && z < 1e-70) z = 0.0;
  inp_to_upper(name);
  if (name[0] == '\0') {
    std::strncpy(name, xc_functional_default_name(s.theory, s.dft), kWordBytesScfSettings - 1);
  }
  if (!s.dft) s.fitxc = 0;

  if (!name_numbers_finite(name)) {
    inp_refuse_value("dft", "functional", "a name whose numbers are finite, such as LPBE(0.3)",
                     std::string("'") + name + "'");
    run_abort();
  }
  if (xc_functional_parse(&func, name) < 0) {
    std::printf("\n unknown '%s'\n", name);
    print_functional_suggestion(name);
    std::printf(" $dft functional: '%s' is not a functional name; the names are\n", name);
    for (const xc_name_family& f : XC_FUNCTIONAL_FAMILIES)
      std::printf("   %s: %s\n", f.title, f.names);
    run_abort();
  }
  check_range_parameter(func, name);
  // The nonlocal C6 kernels divide by the damping length and blend width
  // that a functional name may set from its numbers.
  xc_c6_check_params(func.np, func.nd, func.ne, c6_params_of(func));
  if (s.theory_word == "DFT" && func.exx_fraction != 0.0) {
    std::printf("\n hybrid functional '%s' with theory DFT?\n", name);
    std::printf(" $dft functional: theory DFT has no exact exchange; theory RIDFT (fitted exact"
                " exchange) or DFT_N4 (exact four-centre integrals) runs hybrids such as '%s'\n",
                name);
    run_abort();
  }

  xc_functional_resolve_cutoffs(&func, s.dft);
}

// SCF procedure (1 quasi-Newton, 2 Newton, -1 DIIS; Newton by default with
// the fitted exchange-correlation), the iteration limits, and the matrix
// copies per spin the theory keeps (two for OSDFT, three for TDDFT).
void choose_procedure(scf_settings& s) {
  inp_to_upper(s.procedure);
  const std::string_view proc(s.procedure);
  int code = s.fitxc ? 2 : 1;
  if (s.theory_word == "RIDFT" || s.theory_word == "OSDFT") code = 1;
  if (proc == "NR") code = 2;
  if (proc == "BFGS") code = 1;
  if (proc == "DIIS" || s.ttype != 0) {
    code = -1;
    if (s.iterations[0] < 0) s.iterations[0] = 64;
  } else if (s.iterations[0] < 0) {
    s.iterations[0] = code == 2 ? 32 : 64;
  }
  if (s.iterations[1] < 0) s.iterations[1] = 16;
  s.n1 = 3 * std::max(s.n1, 2);
  s.code = code;

  s.copies = s.theory_word == "OSDFT" ? 2 : s.theory_word == "TDDFT" ? 3 : 1;
}

// The settings block.
void print_settings(const scf_settings& s) {
  std::printf(
      "\n +---------------------------------------\n | Number of atoms                  %5d\n"
      " | Charge of molecule               %5d\n | Spin multiplicity                %5d\n"
      " | Number of alpha electrons        %5d\n | Number of beta  electrons        %5d\n"
      " | Number of core  electrons        %5d\n | Theoretical Method        %12s\n",
      s.natom, s.q0, s.m0, s.whole.na, s.whole.nb, 2 * s.core[0], s.theory);
  // The theory word does not say which determinant the orbitals form.
  const char* kind = s.closed          ? "restricted closed shell"
                     : s.restrict_ != 0 ? "restricted open shell"
                                        : "unrestricted";
  const char* code = s.closed ? "R" : s.restrict_ != 0 ? "RO" : "U";
  std::printf(" | Orbitals: %s (%s%s)\n", kind, code, s.dft ? "KS" : "HF");
  if (s.dft) std::printf(" | Approximation to E(xc) %15s\n", s.name);
  std::printf(" | Dimension of wavefunction basis  %5d\n", s.nbasis);
  if (s.dual) std::printf(" | dimension of wavefunction basis  %5d\n", s.nbasis1);
  if (s.nfit) std::printf(" | Dimension of   auxiliary  basis  %5d\n", s.nfit);
  std::printf(" | Hamiltonian: %s\n", s.four == 0   ? "non-relativistic"
                                      : s.four == 1 ? "scalar-relativistic"
                                                    : "Dirac-Coulomb");
  if (s.four > 0) std::printf(" | Speed of Light = %14.10lf\n", s.a137);
  std::printf(" +---------------------------------------");
  std::printf("\n scf: conv = %7.1e, %7.1e; iter=%d,%d; xmax = %7.5lf; %ds; n1=%d\n", s.conv[0],
              s.conv[1], s.iterations[0], s.iterations[1], s.xmax, s.d1small, s.n1);
  std::printf(" cut-off for S,T,V integrals: %7.1e (%7.1e)\n", s.cutij[0], s.cutij[1]);
  if (s.nfit && s.invert) {
    std::printf(" inv=%d", s.invert);
    std::printf(": v = %7.1e", s.vcut[0]);
    if (s.vcut[1] != s.vcut[0])
      std::printf(", %7.1e\n", s.vcut[1]);
    else
      std::printf("\n");
  }
  if (s.dft) std::printf(" d0 = %7.1e, %7.1e\n", s.func.zero[0], s.func.zero[1]);
  std::fflush(stdout);
}

scf_data_rec scf_data_of(const scf_settings& s) {
  scf_data_rec data{};
  data.temperature = s.temperature;
  data.fraction = s.fraction;
  data.wv = s.wv;
  data.aw = s.aw;
  data.convergence[0] = s.conv[0];
  data.convergence[1] = s.conv[1];
  data.xmax = s.xmax;
  data.fixed_quarter = 0.25;
  data.eemin = s.eemin;
  data.cutij[0] = s.cutij[0];
  data.cutij[1] = s.cutij[1];
  data.vcut[0] = s.vcut[0];
  data.vcut[1] = s.vcut[1];
  data.natom = s.natom;
  data.na = s.whole.na;
  data.nb = s.whole.nb;
  data.ncore = s.core[0];
  data.nbasis = s.nbasis;
  data.nfit = s.nfit;
  data.four = s.four;
  data.necp = s.necp[0];
  data.restrict_ = s.restrict_;
  data.ttype = s.ttype;
  data.iterations[0] = s.iterations[0];
  data.iterations[1] = s.iterations[1];
  data.n1 = s.n1;
  data.procedure = s.code;
  data.diagm = s.diagm;
  data.d1small = s.d1small;
  data.invert = s.invert;
  data.mab[0] = s.mab[0];
  data.mab[1] = s.mab[1];
  return data;
}

// Counts, flags, "scf_data", the SCF progress records and zeroed energy
// records, then the occupations (per spin, so halved).
void store_settings(scf_settings& s) {
  const scf_data_rec data = scf_data_of(s);
  const int na_pair[2] = {s.whole.na, s.first.na};
  const int nb_pair[2] = {s.whole.nb, s.first.nb};
  const int nactive_pair[2] = {s.whole.nactive, s.first.nactive};
  write_value_scf_settings(rec::Na, na_pair);
  write_value_scf_settings(rec::Nb, nb_pair);
  write_value_scf_settings(rec::Ncore, s.core);
  write_value_scf_settings(rec::Nactive, nactive_pair);
  write_value_scf_settings(rec::No, 0);
  write_value_scf_settings(rec::functional, s.func);
  write_value_scf_settings(rec::restrict, s.restrict_);
  write_value_scf_settings(rec::closed, s.closed);
  write_value_scf_settings(rec::direct, s.direct);
  write_value_scf_settings(rec::v_typ, s.v_typ);
  write_value_scf_settings(rec::v_alg, s.v_alg);
  write_value_scf_settings(rec::fitxc, s.fitxc);
  write_value_scf_settings(rec::scf_data, data);
  write_value_scf_settings(rec::scf_Gmax, s.conv);
  write_value_scf_settings(rec::scf_iter, 0);
  const int scf_diag[2] = {s.diagm, s.diagm};
  write_value_scf_settings(rec::scf_diag, scf_diag);
  for (const char* e : {rec::Enn, rec::ET, rec::Ev, rec::EJ, rec::Ex, rec::Ec, rec::ESCF, rec::Q1})
    write_value_scf_settings(e, 0.0);
  write_value_scf_settings(rec::NevalF, std::int64_t{0});
  write_value_scf_settings(rec::ID1, 0);
  write_value_scf_settings(rec::ND1, 0);
  write_value_scf_settings(rec::useD1, 0);

  for (double& o : s.occupation) o *= 0.5;
  const std::int64_t occ_bytes = static_cast<std::int64_t>(s.nbasis) * 8;
  rec_write(rec::oa, 0, s.occupation.data(), occ_bytes);
  rec_write(rec::ob, 0, s.occupation.data(), occ_bytes);
}

// The SCF matrix and fit-vector records, pre-sized (packed matrices; twice
// the size for the complex Dirac-Coulomb matrices), and the grid and
// nuclear-solvation flags.
void create_scf_records(const scf_settings& s) {
  const int nbasis = s.nbasis, four = s.four;
  const std::int64_t copies = s.copies;
  const std::int64_t t = static_cast<std::int64_t>(nbasis) * (nbasis + 1) / 2;
  const std::int64_t rel = four > 1 ? 2 : 1;  // complex storage for Dirac-Coulomb
  for (const char* m : {rec::Da, rec::Db, rec::Fa, rec::Fb}) create(m, 8 * rel * copies * t);
  for (const char* m : {rec::D, rec::H0}) create(m, 8 * (four > 1 ? 4 : 1) * t);
  for (const char* m : {rec::W, rec::S}) create(m, 8 * rel * t);
  if (s.nfit) {
    const std::int64_t nf = s.nfit;
    for (const char* m : {rec::da, rec::db, rec::d, rec::v}) create(m, 8 * copies * nf);
    for (const char* m : {rec::fa, rec::fb}) create(m, 8 * (copies + 1) * nf);
    create(rec::s, 32 * nf);
    create(rec::p, 8 * nf);
    create(rec::ua, 8);
    create(rec::ub, 8);
    create(rec::d6, 64 * nf);
  }
  const int grid = needs_feature(s.theory, "GRID");
  write_value_scf_settings(rec::grid, grid);
  write_value_scf_settings(rec::grid_adapt, grid);
  write_value_scf_settings(rec::grid_new, grid);
  write_value_scf_settings(rec::ns_i, -1);
  write_value_scf_settings(rec::ns_n, s.natom);
  write_value_scf_settings(rec::ns_d, 0.0);
  create(rec::ns_v, 8 * static_cast<std::int64_t>(s.natom));
}

// The molecule's charge and multiplicity were checked against all the
// electrons; the ECPs of the basis hold some of them: those left must give
// both spins 0 or more.
void check_electrons_outside_ecp(const scf_settings& s) {
  if (s.whole.na >= 0 && s.whole.nb >= 0) return;
  const int left = s.whole.electrons - s.q0;
  const std::string cores = " (" + std::to_string(s.whole.ecp_electrons) + " of the " +
                            std::to_string(s.whole.electrons + s.whole.ecp_electrons) +
                            " electrons are in the ECP cores of the basis)";
  if (left < 0)
    inp_refuse_value("molecule", "charge",
                     "at most " + std::to_string(s.whole.electrons) + cores, s.q0);
  else
    inp_refuse_value("molecule", "multiplicity",
                     "at most " + std::to_string(left + 1) + ", for the " + std::to_string(left) +
                         " electrons left" + cores,
                     s.m0);
  run_abort();
}

// Stops when the orbitals of the basis cannot hold the electrons of a spin
// (a large negative charge or high multiplicity on a small basis set).
void check_electrons_fit_basis(const scf_settings& s) {
  const int most = std::max(s.whole.na, s.whole.nb);
  if (s.four > 1 || s.nbasis <= 0 || most <= s.nbasis) return;
  std::printf("\n $molecule charge = %d, multiplicity = %d: %d alpha and %d beta electrons\n"
              " need %d orbitals, the basis set gives %d: choose a larger basis set, or a charge\n"
              " and multiplicity that leave at most %d electrons of each spin\n",
              s.q0, s.m0, s.whole.na, s.whole.nb, most, s.nbasis, s.nbasis);
  run_abort();
}

} // namespace

const InpGroupTable inp_table_scf = inp_group_table(
    "scf", "scf", "every theory with an SCF (not the model theories)", kScfKeys);
const InpGroupTable inp_table_integral =
    inp_group_table("integral", "integral", "every theory with an SCF", kIntegralKeys);
const InpGroupTable inp_table_dft = inp_group_table("dft", "dft", "every theory with an SCF", kDftKeys);

void inp_read_scf_settings() {
  if (!run_state.master) return;
  scf_settings s;
  read_control_records(s);
  check_electrons_outside_ecp(s);
  check_electrons_fit_basis(s);
  scf_defaults(s);
  read_scf_group(s);
  read_integral_group(s);
  read_dft_group(s);
  choose_procedure(s);
  print_settings(s);
  // Direct integrals by default only for plain DFT.
  if (s.direct == -8) s.direct = s.theory_word == "DFT" ? 1 : 0;
  // Records in this order: their place in the store follows it.
  store_settings(s);
  create_scf_records(s);
  mem(s.mol, 0, -1);
}

} // namespace talvero
