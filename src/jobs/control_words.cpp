// Theory words by route (the model words, the density-functional words,
// GUESS, the pseudospectral prefix, and the words of the conventional,
// density-fitted, relativistic and small-system dispatchers) and the print
// option words that the report steps test.
#include "jobs/control_words.hpp"

#include "dft/functionals/functional_names.hpp"
#include "runtime/input_reader.hpp"

#include <cstdio>
#include <string>

namespace talvero {

namespace {

// Words whose method runs in this version.
constexpr std::string_view kRunning[] = {"HF", "DFT", "RIHF", "RIDFT", "GUESS", "NONE", "SCRIPT", "6-12", "FREP"};

// Words taken by a route whose method is not part of this version; the run
// stops naming the missing part.
constexpr std::string_view kNamed[] = {
    // Model words.
    "H0", "MMA", "DM_1", "BM_1", "MM_1", "MM", "MM0", "MM0_N2", "QM", "QM_N3", "QM_N2", "NDDO1",
    "NDDO", "NDDO_N1",
    // Density-functional words.
    "TDDFT", "DFT_N4", "OSDFT", "DFCIS", "LE1DFT", "LEDFT", "DFT_CNO",
    // Conventional dispatcher: references and correlated methods.
    "CIS", "CISM", "CIS0", "CIS01", "CIS2", "CIS2X", "CISD", "CISDI", "CISDT", "CID", "CID_OLD",
    "CCD", "CCD_OLD", "CCD4S", "CCD4ST", "CCSD", "CCSDI", "CCSDSD", "CCSD4T", "CCSD4T#1",
    "CCSD4T#2", "CC2", "CC0D", "CC02", "MP2", "MP2DF", "MP2DF_PARAM", "MP3", "MP4D", "MP4DQ",
    "MP4SDQ", "MP4SDTQ", "PT3", "PT4DQ", "PT4SDQ", "PT4SDTQ", "CCD&MP2", "LCCD+MP2", "LCCD",
    "LMP2", "LMP2_N5", "OMP2", "OCID", "CASSCF", "MCSCF", "TCSCF", "HF2", "GSCI", "GCI", "GCI1",
    "GCI2", "GCI_DISK", "CCI1", "CCI2", "CISPT2",
    // Density-fitted dispatcher.
    "RIMP2", "RICIS", "RIMP3", "RIMP4", "RIMP4D", "RIMP4DQ", "RIMP4SDQ", "RIMP4SDTQ",
    "RICID", "RICISD", "RICCD", "RICCSD", "RICCSDSD", "RIMP2DF", "RIMP2DF_PARAM", "RILHF",
    "RILMP2", "RILMP2_NO", "RIHFDF", "LEHF", "LEHF_N3", "LEMP2_N3", "LE2HF_N3", "LE2MP2_N3",
    // Checks of the relativistic paths.
    "TEST_VMNN", "TEST_VNNNN"};

// Families named by a prefix; the rest of the word selects the method.
constexpr std::string_view kPrefixes[] = {"PS_", "S_", "U_", "SN_", "UN_", "RM_", "RN_", "R_",
                                          "RI_R_", "LE2"};

// Words a newcomer types for Hartree-Fock.
constexpr std::string_view kHartreeFockWords[] = {"RHF", "UHF", "ROHF", "SCF", "HARTREE-FOCK",
                                                  "HARTREEFOCK"};

// Print option words: the property report in its order, then the words
// that the evaluation routine, the dispatchers, the starting guess and the
// vibrational analysis test.
constexpr std::string_view kPrintWords[] = {
    "ENERGIES", "S2", "BONDS", "CHARGES", "CHARGE_B", "CHARGE_N", "CHARGE_F", "NEWCHARGE",
    "D2EXC", "D2EXCNN", "DENSITY", "ISODENSITY", "TEST_GRID2", "TEST_PS2", "TEST_PS",
    "TEST_PS1", "PGMODEL", "DMATRIX", "FMATRIX", "AFIT", "DFIT", "D2F1", "MBF0", "MBF1", "MBF2",
    "MBF", "M0BF", "MOBF", "MPBF", "MINIMAL", "MINIMAL0", "PLOT", "VECTORS", "NATURAL",
    "LOCALIZE", "FIT", "GRID", "EFG", "ESR", "DIPOLE", "C6D", "C6P", "TEST_VA", "TEST_V6",
    "TEST_DF6", "VDW", "HFERROR", "MOLDEN", "ENERGY", "E2DIPOLE", "ATOMIC", "GUESS"};

bool is_print_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "CI(" followed by a number, or a word holding "UCI(" (the string CI of
// the small-system driver).
bool is_ci_level_word(std::string_view w) {
  if (w.starts_with("CI(") && w.size() > 3 && is_digit(w[3])) return true;
  const std::size_t p = w.find("UCI(");
  return p != std::string_view::npos && p + 4 < w.size() && is_digit(w[p + 4]);
}

// Prints the words after a lead text, joined by ", " and wrapped at 78
// columns; continuation lines are indented by two blanks.
template <std::size_t N>
void print_wrapped(const char* lead, const std::string_view (&words)[N], const char* tail) {
  std::string line = lead;
  for (std::size_t i = 0; i < N; ++i) {
    std::string item(words[i]);
    item += i + 1 < N ? "," : tail;
    if (line.size() + 1 + item.size() > 78) {
      std::printf("%s\n", line.c_str());
      line = " ";
    }
    line += " " + item;
  }
  std::printf("%s\n", line.c_str());
}

} // namespace

int job_theory_word_known(std::string_view word) {
  for (std::string_view w : kRunning)
    if (word == w) return 1;
  for (std::string_view w : kNamed)
    if (word == w) return 1;
  for (std::string_view p : kPrefixes)
    if (word.size() > p.size() && word.starts_with(p)) return 1;
  return is_ci_level_word(word) ? 1 : 0;
}

void job_print_unknown_theory(const char* word) {
  std::printf("\n unknown theory '%s'\n", word);
  functional_rec f;
  xc_functional_record_init(&f);
  const std::string_view w(word);
  bool hartree_fock = false;
  for (std::string_view h : kHartreeFockWords) hartree_fock |= w == h;
  if (hartree_fock) {
    std::printf(" Hartree-Fock is theory=hf: closed shells run RHF, open shells UHF unless\n"
                " $scf restrict=1 $end asks for the restricted open-shell ROHF\n");
  } else if (word[0] != '\0' && xc_functional_parse(&f, word) == 0) {
    if (f.exx_fraction != 0.0)
      std::printf(" %s is a hybrid functional: theory=ridft with $dft functional=%s $end\n", word,
                  word);
    else
      std::printf(" %s is a density functional: theory=dft with $dft functional=%s $end\n", word,
                  word);
  }
  print_wrapped(" theory words that run in this version:", kRunning, "");
  print_wrapped(" theory words of methods not in this version:", kNamed, ";");
  print_wrapped(" and the words that begin with", kPrefixes, ", CI(<n>");
}

void job_warn_print_options(const char* print, const char* task) {
  const std::string_view list(print);
  bool joints = true;
  std::string unknown;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = start;
    while (end < list.size() && list[end] != '+' && list[end] != '-') ++end;
    const std::string_view w = list.substr(start, end - start);
    bool ok = true;
    for (char c : w) ok &= is_print_char(c);
    if (!ok) {
      joints = false;
    } else if (!w.empty()) {
      bool known = false;
      for (std::string_view k : kPrintWords) known |= w == k;
      if (!known) unknown += (unknown.empty() ? "" : ", ") + std::string(w);
    }
    start = end + 1;
  }
  if (!joints)
    std::printf("\n warning: print options are words joined by '+' (on) and '-' (off), as in\n"
                " print=VECTORS+MOLDEN; other characters in '%s' are not read\n",
                print);
  if (!unknown.empty())
    std::printf("\n warning: print options that no step of this version reads: %s\n",
                unknown.c_str());
  const std::string_view t(task);
  const bool vibrations = t == "HESSIAN" || t == "OPTIMIZE+HESSIAN";
  if (joints && inp_has_option(print, "MOLDEN") > 0 && inp_has_option(print, "VECTORS") <= 0 &&
      inp_has_option(print, "NATURAL") <= 0 && inp_has_option(print, "LOCALIZE") <= 0 &&
      !vibrations)
    std::printf("\n warning: MOLDEN writes orbitals together with VECTORS, NATURAL or LOCALIZE:\n"
                " print=VECTORS+MOLDEN writes the SCF orbitals (lines \"mos>\")\n");
}

} // namespace talvero
