// The theory words of the method table as the unknown-word message lists
// them, and the print option words that the report steps test.
#include "jobs/control_words.hpp"

#include "jobs/task_dispatch.hpp"

#include "dft/functionals/functional_names.hpp"
#include "methods/method_table.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "runtime/word_match.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace talvero {

namespace {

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

// Names chemists use for methods whose theory word differs, as typed in
// upper case (the reader's form), with the word that computes them.
struct common_name {
  std::string_view name;
  std::string_view word;
};
constexpr common_name kCommonMethodNames[] = {
    {"CCSD(T)", "ccsd4t"},      {"CCSD[T]", "ccsd4t"},      {"UCCSD(T)", "ccsd4t"},
    {"UHF-CCSD(T)", "ccsd4t"},  {"UCCSD", "ccsd"},          {"UHF-CCSD", "ccsd"},
    {"UMP2", "mp2"},            {"EOM-CCSD", "ccsdsd"},     {"EOMCCSD", "ccsdsd"},
    {"EE-EOM-CCSD", "ccsdsd"},  {"IP-EOM-CCSD", "ccsdi"},   {"EOM-IP-CCSD", "ccsdi"},
    {"IP-CCSD", "ccsdi"},       {"MP4", "mp4sdtq"},         {"MP4(SDTQ)", "mp4sdtq"},
    {"MP4(SDQ)", "mp4sdq"},     {"MP4(DQ)", "mp4dq"},       {"MP4(D)", "mp4d"},
    {"QCISD", "r_qcisd"},       {"BCCD", "cc0d"},           {"B-CCD", "cc0d"},
    {"BRUECKNER-CCD", "cc0d"},  {"CCSDT", "s_ccsdt"},       {"CISDTQ", "ci(4)"},
    {"FCI", "ci(n)"},           {"FULL-CI", "ci(n)"},       {"FULLCI", "ci(n)"},
    {"RI-MP2", "rimp2"},        {"DF-MP2", "rimp2"},        {"EOM-CC2", "s_cc2"}};


bool is_print_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Where the level of a CI word starts: after "CI(" at the start, or after
// "UCI(" anywhere (the string CI of the small-system driver); npos for
// other words.
std::size_t ci_level_start(std::string_view w) {
  if (w.starts_with("CI(")) return 3;
  const std::size_t p = w.find("UCI(");
  return p == std::string_view::npos ? p : p + 4;
}

// Prints the text wrapped at blanks within 78 columns; continuation lines
// are indented by two blanks.
void print_text(const std::string& text) {
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at + 1);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (!line.empty() && line.size() + word.size() > 78) {
      std::printf("%s\n", line.c_str());
      line = " ";
    }
    line += word;
    at = end;
  }
  std::printf("%s\n", line.c_str());
}

// Prints the words after a lead text, joined by ", " and wrapped as
// print_text wraps.
void print_wrapped(const char* lead, const std::vector<std::string>& words) {
  std::string text = lead;
  for (std::size_t i = 0; i < words.size(); ++i)
    text += " " + words[i] + (i + 1 < words.size() ? "," : "");
  print_text(text);
}

// The listed words of the entries of one status, in the order of the table.
std::vector<std::string> words_of(method_status status) {
  std::vector<std::string> words;
  for (const method_entry& e : method_table())
    if (e.status == status) words.push_back(method_display_word(e));
  return words;
}

std::string_view common_method_word(std::string_view w) {
  for (const common_name& c : kCommonMethodNames)
    if (w == c.name) return c.word;
  return {};
}

} // namespace

std::string job_stored_theory() {
  char theory[64] = {};
  rec_read_as(rec::theory, theory, sizeof theory);
  theory[sizeof theory - 1] = '\0';
  return theory;
}

int job_theory_word_known(std::string_view word) { return method_find(word) != nullptr; }

void job_print_unknown_theory(const char* word) {
  std::printf("\n unknown theory '%s'\n", word);
  functional_rec f;
  xc_functional_record_init(&f);
  const std::string_view w(word);
  bool hartree_fock = false;
  for (std::string_view h : kHartreeFockWords) hartree_fock |= w == h;
  if (ci_level_start(w) != std::string_view::npos) {
    std::printf(" `$control theory=`: CI(n) and UCI(n) take the excitation level n, a whole\n"
                " number from 0 to %ld, closed by ')', as in CI(2)\n", method_max_ci_level);
  } else if (hartree_fock) {
    std::printf(" Hartree-Fock is theory=hf: closed shells run RHF, open shells UHF unless\n"
                " $scf restrict=1 $end asks for the restricted open-shell ROHF\n");
  } else if (const std::string_view m = common_method_word(w); !m.empty()) {
    std::printf(" %s is theory=%s\n", word, std::string(m).c_str());
  } else if (const std::string_view fn = xc_functional_common_name(w); !fn.empty()) {
    std::printf(" %s is the hybrid functional %s: theory=dft_n4 with $dft functional=%s $end\n"
                " (theory=ridft is its faster form with fitted integrals)\n",
                word, std::string(fn).c_str(), std::string(fn).c_str());
  } else if (word[0] != '\0' && xc_functional_parse(&f, word) == 0) {
    if (f.exx_fraction != 0.0)
      std::printf(" %s is a hybrid functional: theory=dft_n4 with $dft functional=%s $end\n"
                  " (theory=ridft is its faster form with fitted integrals)\n",
                  word, word);
    else
      std::printf(" %s is a density functional: theory=dft with $dft functional=%s $end\n", word,
                  word);
  } else if (job_is_task_word(word)) {
    std::printf(" %s is a task word: task=%s, with a theory such as theory=hf or theory=dft\n",
                word, word_lower(w).c_str());
  } else {
    std::vector<std::string> all = words_of(method_status::runs);
    for (method_status s : {method_status::not_available, method_status::refused})
      for (std::string& x : words_of(s)) all.push_back(std::move(x));
    std::erase_if(all, [](const std::string& x) { return x.find("...") != std::string::npos; });
    const std::string near = closest_word(w, all);
    if (!near.empty()) std::printf(" did you mean theory=%s?\n", word_lower(near).c_str());
  }
  print_wrapped(" theory words that run in this version:", words_of(method_status::runs));
  // Every word with an entry names a method of this version or a refusal;
  // the group of missing methods is printed only when it has words.
  if (const std::vector<std::string> missing = words_of(method_status::not_available);
      !missing.empty())
    print_wrapped(" theory words of methods not in this version:", missing);
  // The refused families: the words of the prefix that are not listed
  // above, not the family, whose listed words run.
  std::vector<std::string> refused, prefixes;
  for (const method_entry& e : method_table()) {
    if (e.status != method_status::refused) continue;
    if (e.match == method_match::prefix)
      prefixes.emplace_back(e.word);
    else
      refused.push_back(method_display_word(e));
  }
  std::string text = " theory words that no method of this version computes:";
  for (std::size_t i = 0; i < refused.size(); ++i) text += " " + refused[i] + ",";
  if (prefixes.empty()) {
    text.pop_back();
  } else {
    text += " and the words beginning";
    for (std::size_t i = 0; i < prefixes.size(); ++i)
      text += (i == 0 ? " " : i + 1 < prefixes.size() ? ", " : " or ") + prefixes[i];
    text += " other than those listed above";
  }
  print_text(text);
}

int job_print_options_joined(const char* print) {
  const std::string_view list(print);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] != '+' && list[i] != '-') continue;
    if (i + 1 < list.size() && list[i + 1] != '+' && list[i + 1] != '-') continue;
    std::printf("\n $control print = %s?\n", print);
    std::printf(" print options are words joined by '+' (on) and '-' (off), as in"
                " print=VECTORS+MOLDEN:\n the '%c' at %zu has no word after it\n",
                list[i], i + 1);
    return 0;
  }
  return 1;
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
