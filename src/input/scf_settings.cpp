// SCF, integral and DFT settings. Defaults are set, the groups read, the
// values derived and clamped; the derived values are stored and printed.
#include "input/scf_settings.hpp"

#include "dft/functional_names.hpp"
#include "input/scf_value_checks.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/atom/atom_defaults.hpp"
#include "scf/theory_features.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace talvero {

namespace {

constexpr int kWordBytes = 64;

template <class T>
void write_value(const char* name, const T& value) {
  rec_write(name, 0, &value, sizeof value);
}

template <class T>
T read_value(const char* name) {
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
    }
  }
  electrons -= q;
  c.nb = (electrons - m + 1) / 2;  // truncates toward zero
  c.na = c.nb + m - 1;
  return c;
}

// Creates a record of the given size; its contents stay unset.
void create(const char* name, std::int64_t bytes) { rec_alloc(name, bytes); }

} // namespace

void inp_read_scf_settings() {
  if (!run_state.master) return;

  // 1. Molecule, per-atom settings and the control records.
  molecule_rec* mol = mol_load(0, "Molecule");
  const int natom = mol->natom;
  const int natom1 = mol->natom_frag0;
  std::vector<atom_config_rec> atoms(static_cast<std::size_t>(natom));
  rec_read("Atoms", 0, atoms.data(), static_cast<std::int64_t>(natom) * sizeof(atom_config_rec));
  const int q0 = mol->frag_charge[0], m0 = mol->frag_mult[0];
  const int q1 = mol->nfrag > 0 ? mol->frag_charge[1] : q0;
  const int m1 = mol->nfrag > 0 ? mol->frag_mult[1] : m0;
  const Counts whole = electron_counts(mol, atoms.data(), natom, q0, m0);
  const Counts first = electron_counts(mol, atoms.data(), natom1, q1, m1);

  const int four = read_value<int>("four");
  int necp[2] = {};
  rec_read("Necp", 0, necp, sizeof necp);
  char theory[kWordBytes] = {};
  rec_read("theory", 0, theory, kWordBytes);
  theory[kWordBytes - 1] = '\0';
  const std::string_view theory_word(theory);
  const int dual = read_value<int>("dual");
  const int nbasis = std::max(read_value<int>("Nbasis"), 0);
  const int nbasis1 = dual ? read_value<int>("Nbasis1") : 0;
  const int fit = read_value<int>("fit");
  const int nfit = read_value<int>("Nfit");
  const double a137 = read_value<double>("a137");
  const int dft = needs_feature(theory, "DFT");

  // 2. Default occupations: doubly, then singly occupied, then empty.
  std::vector<double> occupation(static_cast<std::size_t>(nbasis), 0.0);
  {
    const int lo = std::min(whole.na, whole.nb), hi = std::max(whole.na, whole.nb);
    for (int i = 0; i < nbasis; ++i) occupation[i] = i < lo ? 2.0 : i < hi ? 1.0 : 0.0;
  }

  // 3. Defaults.
  int restrict_ = -1;
  int direct = -8;  // unset
  int v_typ = 1, v_alg = 1;
  int fitxc = fit;
  double temperature = 0.0, fraction = 0.0, wv = 16.0, aw = 0.0;
  double conv[2] = {INP_SCF_UNSET, INP_SCF_UNSET};
  double xmax = dft ? 0.25 : 0.125;
  double eemin = 1e-6;
  int ttype = 0;
  int iterations[2] = {INP_SCF_UNSET_INT, INP_SCF_UNSET_INT};
  int n1 = 4, diagm = 2, d1small = 0;
  int mab[2] = {0, 0};
  int core[2] = {whole.ncore, first.ncore};
  char procedure[kWordBytes] = {};

  // 4. Group `scf`; the table order decides abbreviations ("co" is core).
  if (inp_read_group(stdin, "scf",
                     {{"restrict", INP_INT, 1, &restrict_},
                      {"core", INP_INT, 2, core},
                      {"occupation", INP_DOUBLE, nbasis, occupation.data()},
                      {"wv", INP_DOUBLE, 1, &wv},
                      {"fraction", INP_DOUBLE, 1, &fraction},
                      {"temperature", INP_DOUBLE, 1, &temperature},
                      {"ttype", INP_INT, 1, &ttype},
                      {"aw", INP_DOUBLE, 1, &aw},
                      {"mab", INP_INT, 2, mab},
                      {"convergence", INP_DOUBLE, 2, conv},
                      {"eemin", INP_DOUBLE, 1, &eemin},
                      {"fitxc", INP_INT, 1, &fitxc},
                      {"procedure", INP_STRING, kWordBytes, procedure},
                      {"iterations", INP_INT, 2, iterations},
                      {"n1", INP_INT, 1, &n1},
                      {"xmax", INP_DOUBLE, 1, &xmax},
                      {"diagm", INP_INT, 1, &diagm},
                      {"d1small", INP_INT, 1, &d1small}}) != 0)
    run_abort();
  inp_check_scf_values(conv, iterations, core, std::array{whole.ncore, first.ncore}.data(),
                       whole.na, whole.nb);

  // 5. Convergence pair.
  if (conv[0] < 0.0) {
    conv[0] = 1e-6;
    conv[1] = 1e-3;
  } else {
    conv[0] = std::max(conv[0], 1e-12);
    conv[1] = conv[1] < 0.0 ? std::max(1000.0 * conv[0], 1e-3) : std::max(conv[1], conv[0]);
  }

  // 6.
  d1small = d1small == 7 ? 1 : 0;

  // 7. Restricted when closed-shell unless chosen; ttype forces it.
  if (restrict_ == -1) restrict_ = whole.na == whole.nb ? 1 : 0;
  if (ttype != 0) restrict_ = 1;
  const int closed = restrict_ != 0 && whole.na == whole.nb ? 1 : 0;

  // 8. Group `integral`.
  double cutij[2] = {-1.0, -1.0};
  double vcut[2] = {0.0, 0.0};
  int invert = 2;
  if (inp_read_group(stdin, "integral",
                     {{"cutij", INP_DOUBLE, 2, cutij},
                      {"vcut", INP_DOUBLE, 2, vcut},
                      {"invert", INP_INT, 1, &invert},
                      {"direct", INP_INT, 1, &direct},
                      {"storage", INP_INT, 1, &v_typ},
                      {"routine", INP_INT, 1, &v_alg}}) != 0)
    run_abort();

  // 9. Integral cut-offs; a zero first value (no cut-off) is kept as given.
  const double f = dft ? 10000.0 : 100.0;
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

  // 10.
  if (vcut[0] <= 0.0) vcut[0] = 0x1p-16;
  if (vcut[1] <= 0.0) vcut[1] = vcut[0];

  // 11. Functional record and group `dft`.
  functional_rec func;
  xc_functional_record_init(&func);
  char name[kWordBytes] = {};
  if (inp_read_group(stdin, "dft",
                     {{"functional", INP_STRING, kWordBytes, name},
                      {"p", INP_DOUBLE, 32, func.p},
                      {"n", INP_INT, 5, func.n},
                      {"zero", INP_DOUBLE, 2, func.zero}}) != 0)
    run_abort();
  inp_to_upper(name);
  if (name[0] == '\0') {
    std::strncpy(name, xc_functional_default_name(theory, dft), kWordBytes - 1);
  }
  if (!dft) fitxc = 0;

  // 12.
  if (xc_functional_parse(&func, name) < 0) {
    std::printf("\n unknown '%s'\n", name);
    run_abort();
  }
  if (theory_word == "DFT" && func.exx_fraction != 0.0) {
    std::printf("\n hybrid functional '%s' with theory DFT?\n", name);
    run_abort();
  }

  // 13. Small-density cut-offs.
  xc_functional_resolve_cutoffs(&func, dft);

  // 14. SCF procedure and iteration limits.
  inp_to_upper(procedure);
  const std::string_view proc(procedure);
  int code = fitxc ? 2 : 1;
  if (theory_word == "RIDFT" || theory_word == "OSDFT") code = 1;
  if (proc == "NR") code = 2;
  if (proc == "BFGS") code = 1;
  if (proc == "DIIS" || ttype != 0) {
    code = -1;
    if (iterations[0] < 0) iterations[0] = 64;
  } else if (iterations[0] < 0) {
    iterations[0] = code == 2 ? 32 : 64;
  }
  if (iterations[1] < 0) iterations[1] = 16;
  n1 = 3 * std::max(n1, 2);

  // 15. Matrix copies per spin.
  const std::int64_t copies = theory_word == "OSDFT" ? 2 : theory_word == "TDDFT" ? 3 : 1;

  // 16. Settings block.
  std::printf(
      "\n +---------------------------------------\n | Number of atoms                  %5d\n"
      " | Charge of molecule               %5d\n | Spin multiplicity                %5d\n"
      " | Number of alpha electrons        %5d\n | Number of beta  electrons        %5d\n"
      " | Number of core  electrons        %5d\n | Theoretical Method        %12s\n",
      natom, q0, m0, whole.na, whole.nb, core[0], theory);
  if (dft) std::printf(" | Approximation to E(xc) %15s\n", name);
  std::printf(" | Dimension of wavefunction basis  %5d\n", nbasis);
  if (dual) std::printf(" | dimension of wavefunction basis  %5d\n", nbasis1);
  if (nfit) std::printf(" | Dimension of   auxiliary  basis  %5d\n", nfit);
  std::printf(" | Hamiltonian: %s\n", four == 0   ? "non-relativistic"
                                      : four == 1 ? "scalar-relativistic"
                                                  : "Dirac-Coulomb");
  if (four > 0) std::printf(" | Speed of Light = %14.10lf\n", a137);
  std::printf(" +---------------------------------------");
  std::printf("\n scf: conv = %7.1e, %7.1e; iter=%d,%d; xmax = %7.5lf; %ds; n1=%d\n", conv[0],
              conv[1], iterations[0], iterations[1], xmax, d1small, n1);
  std::printf(" cut-off for S,T,V integrals: %7.1e (%7.1e)\n", cutij[0], cutij[1]);
  if (nfit && invert) {
    std::printf(" inv=%d", invert);
    std::printf(": v = %7.1e", vcut[0]);
    if (vcut[1] != vcut[0])
      std::printf(", %7.1e\n", vcut[1]);
    else
      std::printf("\n");
  }
  if (dft) std::printf(" d0 = %7.1e, %7.1e\n", func.zero[0], func.zero[1]);
  std::fflush(stdout);

  // 17.
  if (direct == -8) direct = theory_word == "DFT" ? 1 : 0;

  // 18. Records, in this order (their place in the store follows it).
  scf_data_rec data{};
  data.temperature = temperature;
  data.fraction = fraction;
  data.wv = wv;
  data.aw = aw;
  data.convergence[0] = conv[0];
  data.convergence[1] = conv[1];
  data.xmax = xmax;
  data.fixed_quarter = 0.25;
  data.eemin = eemin;
  data.cutij[0] = cutij[0];
  data.cutij[1] = cutij[1];
  data.vcut[0] = vcut[0];
  data.vcut[1] = vcut[1];
  data.natom = natom;
  data.na = whole.na;
  data.nb = whole.nb;
  data.ncore = core[0];
  data.nbasis = nbasis;
  data.nfit = nfit;
  data.four = four;
  data.necp = necp[0];
  data.restrict_ = restrict_;
  data.ttype = ttype;
  data.iterations[0] = iterations[0];
  data.iterations[1] = iterations[1];
  data.n1 = n1;
  data.procedure = code;
  data.diagm = diagm;
  data.d1small = d1small;
  data.invert = invert;
  data.mab[0] = mab[0];
  data.mab[1] = mab[1];

  const int na_pair[2] = {whole.na, first.na};
  const int nb_pair[2] = {whole.nb, first.nb};
  const int nactive_pair[2] = {whole.nactive, first.nactive};
  write_value("Na", na_pair);
  write_value("Nb", nb_pair);
  write_value("Ncore", core);
  write_value("Nactive", nactive_pair);
  write_value("No", 0);
  write_value("functional", func);
  write_value("restrict", restrict_);
  write_value("closed", closed);
  write_value("direct", direct);
  write_value("v_typ", v_typ);
  write_value("v_alg", v_alg);
  write_value("fitxc", fitxc);
  write_value("scf_data", data);
  write_value("scf_Gmax", conv);
  write_value("scf_iter", 0);
  const int scf_diag[2] = {diagm, diagm};
  write_value("scf_diag", scf_diag);
  for (const char* e : {"Enn", "ET", "Ev", "EJ", "Ex", "Ec", "ESCF", "Q1"}) write_value(e, 0.0);
  write_value("NevalF", std::int64_t{0});
  write_value("ID1", 0);
  write_value("ND1", 0);
  write_value("useD1", 0);

  for (double& o : occupation) o *= 0.5;
  const std::int64_t occ_bytes = static_cast<std::int64_t>(nbasis) * 8;
  rec_write("oa", 0, occupation.data(), occ_bytes);
  rec_write("ob", 0, occupation.data(), occ_bytes);

  const std::int64_t t = static_cast<std::int64_t>(nbasis) * (nbasis + 1) / 2;
  const std::int64_t rel = four > 1 ? 2 : 1;  // complex storage for Dirac-Coulomb
  for (const char* m : {"Da", "Db", "Fa", "Fb"}) create(m, 8 * rel * copies * t);
  for (const char* m : {"D", "H0"}) create(m, 8 * (four > 1 ? 4 : 1) * t);
  for (const char* m : {"W", "S"}) create(m, 8 * rel * t);
  if (nfit) {
    const std::int64_t nf = nfit;
    for (const char* m : {"da", "db", "d", "v"}) create(m, 8 * copies * nf);
    for (const char* m : {"fa", "fb"}) create(m, 8 * (copies + 1) * nf);
    create("s", 32 * nf);
    create("p", 8 * nf);
    create("ua", 8);
    create("ub", 8);
    create("d6", 64 * nf);
  }
  const int grid = needs_feature(theory, "GRID");
  write_value("grid", grid);
  write_value("grid_adapt", grid);
  write_value("grid_new", grid);
  write_value("ns_i", -1);
  write_value("ns_n", natom);
  write_value("ns_d", 0.0);
  create("ns_v", 8 * static_cast<std::int64_t>(natom));

  mem(mol, 0, -1);
}

} // namespace talvero
