// Checks the shipped basis library data/basis: every file is a sequence of
// dollar groups that the input reader finds, and every element block of the
// basis and ECP groups is well formed. The blocks are parsed here by a small
// reader of the library format written for this test, independent of the
// program's basis reader; a few published values pin the contents.
#include "runtime/input_reader.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvero {
namespace basis_library_files_test {
namespace {

namespace fs = std::filesystem;

// a[k] and c[k] belong together. The parser stores the exponents after scaling, so a holds the
// values that enter the Gaussians, while c keeps the library's numbers.
struct Shell {
  int l = 0;
  std::vector<double> a, c;
};

// Of the ECP terms just the count per channel is kept; read_group_body checks the numbers
// themselves as it passes them. With lmax = 2, terms has three entries: local, l = 0 and l = 1.
struct EcpBlock {
  int ncore = 0, lmax = 0;
  std::vector<int> terms;  // local channel, then l = 0 .. lmax-1
};

// One group of a library file, parsed: element blocks by set name.
struct Group {
  std::string default_name;
  std::map<std::string, std::map<int, std::vector<Shell>>> basis;
  std::map<std::string, std::map<int, EcpBlock>> ecp;
};

std::string library_dir() { return test::source_dir() + "/data/basis"; }

std::vector<std::string> library_files() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(library_dir()))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The words that follow each '$' of the text, lower-cased, in order.
std::vector<std::string> dollar_words(const std::string& text) {
  std::vector<std::string> words;
  // The scan resumes one character after the '$', so a '$' inside a word or a remark counts as
  // well and upsets the pairing that read_library demands.
  for (std::size_t p = text.find('$'); p != std::string::npos; p = text.find('$', p + 1)) {
    std::size_t q = p + 1;
    while (q < text.size() && !std::isspace(static_cast<unsigned char>(text[q]))) ++q;
    std::string w = text.substr(p + 1, q - p - 1);
    for (char& ch : w) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    words.push_back(w);
  }
  return words;
}

// Free-format token reader over an open file, positioned by inp_find_group.
class Tokens {
 public:
  explicit Tokens(std::FILE* f) : f_(f) {}
  // Words are split at blanks and line ends alike, so an '=' must stand apart from its neighbours.
  // The width 255 leaves one byte of buf for the terminator. The throw at end of file is what ends
  // the parse of a group without "$end".
  std::string next() {
    char buf[256];
    if (std::fscanf(f_, "%255s", buf) != 1) throw std::runtime_error("unexpected end of file");
    return buf;
  }
  int integer(const char* what) {
    std::string t = next();
    char* end = nullptr;
    long v = std::strtol(t.c_str(), &end, 10);
    if (t.empty() || *end != '\0') throw std::runtime_error(std::string(what) + ": '" + t + "' is no integer");
    return static_cast<int>(v);
  }
  // Besides stray characters this refuses "inf", "nan" and values too large for a double. An
  // exponent written with a D, as in 1.0D+00, stops strtod at the D and throws too.
  double real(const char* what) {
    std::string t = next();
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (t.empty() || *end != '\0' || !std::isfinite(v))
      throw std::runtime_error(std::string(what) + ": '" + t + "' is no finite number");
    return v;
  }
  void expect(const char* word) {
    std::string t = next();
    if (t != word) throw std::runtime_error("expected '" + std::string(word) + "', found '" + t + "'");
  }

 private:
  std::FILE* f_;
};

std::string at(int z, const std::string& set) { return " (Z = " + std::to_string(z) + ", set " + set + ")"; }

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// Reads the element data of a basis group (segmented form, one coefficient
// per primitive) or of an ECP group up to "$end".
void read_group_body(Tokens& t, bool is_ecp, Group& g) {
  std::string set;
  std::string tok = t.next();
  // The three optional keys are recognised in this order only. A match moves tok to the word after
  // the value; a key out of place stays in tok and fails below as an atomic number. The values of
  // c137 and nuc are read past, that of type must be general.
  for (const char* key : {"c137", "nuc", "type"}) {
    if (tok != key) continue;
    t.expect("=");
    std::string value = t.next();
    check(std::string(key) != "type" || value == "general", "type " + value + " is no segmented form");
    tok = t.next();
  }
  // The default also becomes the current set, so blocks that come before a first `set =` are filed
  // under it.
  if (tok == "default") {
    t.expect("=");
    g.default_name = set = t.next();
    tok = t.next();
  }
  // The loop step reads the next word, so both continue statements below move on by one word with
  // the set name kept. The comparison with "$end" is case-sensitive, while dollar_words folds the
  // case.
  for (; tok != "$end"; tok = t.next()) {
    if (tok == "set") {
      t.expect("=");
      set = t.next();
      check(!set.empty() && set.size() < 32, "set name " + set);
      continue;
    }
    char* end = nullptr;
    const int z = static_cast<int>(std::strtol(tok.c_str(), &end, 10));
    check(*end == '\0' && z >= 1 && z <= 118, "atomic number '" + tok + "' in set " + set);
    if (is_ecp) {
      EcpBlock b;
      b.ncore = t.integer("Ncore");
      b.lmax = t.integer("Lmax");
      check(b.lmax >= 0 && b.lmax <= 4, "Lmax" + at(z, set));
      // The core must consist of electron pairs and leave at least one electron: for Z = 37 a core
      // of 28 passes, while 27 and 38 fail.
      check(b.ncore > 0 && b.ncore % 2 == 0 && b.ncore < z, "Ncore" + at(z, set));
      // The bound is inclusive because the local channel comes on top of l = 0 .. lmax-1: Lmax = 0
      // still reads one term count.
      for (int ch = 0; ch <= b.lmax; ++ch) {
        const int m = t.integer("term count");
        check(m >= 0 && m <= 12, "ECP channel of " + std::to_string(m) + " terms" + at(z, set));
        for (int k = 0; k < m; ++k) {
          t.real("ECP coefficient");
          const int n = t.integer("ECP power");
          check(n >= 0 && n <= 4, "ECP power" + at(z, set));
          check(t.real("ECP exponent") > 0.0, "ECP exponent" + at(z, set));
        }
        b.terms.push_back(m);
      }
      check(g.ecp[set].emplace(z, b).second, "element given twice" + at(z, set));
      continue;
    }
    const int n = t.integer("shell count");
    // This has to come before the cast to size_t below, which would turn a negative count into a
    // huge vector size.
    check(n >= 1 && n <= 512, "shell count" + at(z, set));
    std::vector<Shell> shells(static_cast<std::size_t>(n));
    for (Shell& s : shells) {
      s.l = t.integer("L");
      const int p = t.integer("primitive count");
      check(s.l >= 0 && s.l <= 9, "L" + at(z, set));
      check(p >= 1 && p <= 192, "primitive count" + at(z, set));
      double scale = 1.0;
      // An optional "s = value" may stand before the first exponent, so one word is read to find
      // out which it is. If it is the exponent, it is converted on the spot, and the loop below
      // reads the other p - 1 pairs; after a scale it reads p.
      tok = t.next();
      if (tok == "s") {
        t.expect("=");
        scale = t.real("scale");
        check(scale > 0.0, "scale" + at(z, set));
      } else {
        char* e = nullptr;
        s.a.push_back(std::strtod(tok.c_str(), &e));
        check(*e == '\0' && std::isfinite(s.a.back()), "exponent '" + tok + "'" + at(z, set));
        s.c.push_back(t.real("coefficient"));
      }
      while (static_cast<int>(s.a.size()) < p) {
        s.a.push_back(t.real("exponent"));
        s.c.push_back(t.real("coefficient"));
      }
      bool nonzero = false;
      for (std::size_t k = 0; k < s.a.size(); ++k) {
        // The scale factor acts on lengths, so the exponent takes its square: scale 2 turns 0.5
        // into 2.0. The entries before k are already scaled when the loop below compares them.
        s.a[k] *= scale * scale;
        check(s.a[k] > 0.0, "exponent not positive" + at(z, set));
        nonzero = nonzero || s.c[k] != 0.0;
        for (std::size_t j = 0; j < k; ++j) check(s.a[j] != s.a[k], "exponent repeated in a shell" + at(z, set));
      }
      check(nonzero, "shell without a nonzero coefficient" + at(z, set));
    }
    // Shells that share exponents but differ in coefficients or in L pass; a second shell with the
    // same numbers would make the basis linearly dependent.
    for (std::size_t i = 0; i < shells.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        check(!(shells[i].l == shells[j].l && shells[i].a == shells[j].a && shells[i].c == shells[j].c),
              "two identical shells" + at(z, set));
    check(g.basis[set].emplace(z, std::move(shells)).second, "element given twice" + at(z, set));
  }
}

// Every group of a library file, found and read the way the program finds
// groups (inp_find_group), then parsed by the reader above.
std::map<std::string, Group> read_library(const std::string& name) {
  const std::string path = library_dir() + "/" + name;
  const std::vector<std::string> words = dollar_words(slurp(path));
  check(!words.empty() && words.size() % 2 == 0, name + ": '$' words do not pair up as groups");
  std::map<std::string, Group> groups;
  // Even positions hold the group names and the odd ones must be end: a file with basis, basis2
  // and ecp has six words.
  for (std::size_t k = 0; k < words.size(); k += 2) {
    const std::string& g = words[k];
    check(g == "basis" || g == "basis2" || g == "ecp", name + ": unexpected group " + g);
    check(words[k + 1] == "end", name + ": group " + g + " is not closed before the next '$'");
    check(groups.count(g) == 0, name + ": group " + g + " given twice");
    // A fresh open for each group starts the search at the beginning of the file, so the order of
    // the groups does not matter. After the search the file stands where the element data begin.
    std::FILE* f = std::fopen(path.c_str(), "r");
    check(f != nullptr, "cannot open " + path);
    try {
      check(inp_find_group(f, g.c_str(), 1) == 1, name + ": inp_find_group misses " + g);
      Tokens t(f);
      read_group_body(t, g == "ecp", groups[g]);
    } catch (const std::exception& e) {
      // A FILE* does not close itself when an exception passes, so it is closed here before the
      // error goes on with file and group in front.
      std::fclose(f);
      throw std::runtime_error(name + ", group " + g + ": " + e.what());
    }
    std::fclose(f);
  }
  return groups;
}

const std::map<std::string, std::map<std::string, Group>>& all_libraries() {
  // The initialiser of a local static runs once, so the tests of one process share a single parse.
  // If a file throws, the initialisation does not count as done, and the next caller tries again
  // and gets the exception too.
  static const auto libs = [] {
    std::map<std::string, std::map<std::string, Group>> m;
    for (const std::string& name : library_files()) m[name] = read_library(name);
    return m;
  }();
  return libs;
}

// A shell of angular momentum l has 2l + 1 spherical functions, whatever its number of primitives.
// Shells s, s, p give 1 + 1 + 3 = 5.
int function_count(const std::vector<Shell>& shells) {
  int n = 0;
  for (const Shell& s : shells) n += 2 * s.l + 1;
  return n;
}

// Atomic numbers from a list of inclusive ranges.
std::set<int> elements(std::initializer_list<std::pair<int, int>> ranges) {
  std::set<int> zs;
  for (auto [lo, hi] : ranges)
    for (int z = lo; z <= hi; ++z) zs.insert(z);
  return zs;
}

template <class T>
std::set<int> keys(const std::map<int, T>& m) {
  std::set<int> zs;
  for (const auto& [z, v] : m) zs.insert(z);
  return zs;
}

TEST(BasisLibraryFiles, EveryFileParsesAsGroupsWithWellFormedElementBlocks) {
  const auto names = library_files();
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    // Declared outside the assertion, since ASSERT_NO_THROW runs its statement in a block of its
    // own. The files are parsed afresh here, not through all_libraries, so a failure names the
    // file in question.
    std::map<std::string, Group> groups;
    ASSERT_NO_THROW(groups = read_library(name)) << name;
    ASSERT_EQ(groups.count("basis"), 1u) << name;
    const Group& orbital = groups.at("basis");
    // The file is selected by the basis name; its orbital set is the default.
    EXPECT_EQ(orbital.default_name, name);
    EXPECT_TRUE(orbital.basis.count(name)) << name;
    if (groups.count("basis2")) {
      const Group& fit = groups.at("basis2");
      // A set enters the map with its first element block, so this also fails for a default that
      // is named but has no elements.
      EXPECT_TRUE(fit.basis.count(fit.default_name)) << name << ": no default fit set";
    }
    if (groups.count("ecp")) {
      const Group& ecp = groups.at("ecp");
      EXPECT_EQ(ecp.default_name, name);
      ASSERT_TRUE(ecp.ecp.count(name)) << name;
      // Every element with a core potential has its valence basis here.
      for (const auto& [z, block] : ecp.ecp.at(name))
        EXPECT_TRUE(orbital.basis.at(name).count(z)) << name << " " << z;
    }
  }
}

TEST(BasisLibraryFiles, OrbitalSetsCoverTheirElementsWithTheStandardFunctionCounts) {
  struct Case {
    const char* name;
    std::set<int> coverage;
    int h_functions, c_functions;  // spherical functions of H and C
  };
  const std::set<int> pople_631 = elements({{1, 36}});
  const std::set<int> def2 = elements({{1, 57}, {72, 86}});
  // The polarisation shells explain the counts: 6-31G* adds a d shell to carbon, 9 + 5 = 14, and
  // 6-31G** also a p shell to hydrogen, 2 + 3 = 5. Against cc-pVDZ, aug-cc-pVDZ adds one shell per
  // l: 5 + 1 + 3 = 9 for H and 14 + 1 + 3 + 5 = 23 for C.
  const std::vector<Case> cases = {
      {"STO-3G", elements({{1, 53}}), 1, 5},
      {"3-21G", elements({{1, 55}}), 2, 9},
      {"6-31G", pople_631, 2, 9},
      {"6-31G*", pople_631, 2, 14},
      {"6-31G**", pople_631, 5, 14},
      {"cc-pVDZ", elements({{1, 18}, {20, 36}}), 5, 14},
      {"cc-pVTZ", elements({{1, 18}, {20, 36}}), 14, 30},
      {"aug-cc-pVDZ", elements({{1, 18}, {21, 36}}), 9, 23},
      {"def2-SVP", def2, 5, 14},
      {"def2-TZVP", def2, 6, 31},
  };
  const auto& libs = all_libraries();
  for (const Case& c : cases) {
    ASSERT_TRUE(libs.count(c.name)) << c.name;
    const auto& sets = libs.at(c.name).at("basis").basis;
    ASSERT_TRUE(sets.count(c.name)) << c.name;
    const auto& by_z = sets.at(c.name);
    EXPECT_EQ(keys(by_z), c.coverage) << c.name;
    EXPECT_EQ(function_count(by_z.at(1)), c.h_functions) << c.name;
    EXPECT_EQ(function_count(by_z.at(6)), c.c_functions) << c.name;
  }
}

TEST(BasisLibraryFiles, FitSetsStandBesideTheirOrbitalSets) {
  // The first name of each list is the expected default; the others must be present in any order,
  // and further sets in the file are tolerated.
  const std::map<std::string, std::vector<std::string>> fits = {
      {"STO-3G", {"cc-pVDZ-JKFIT+def2", "cc-pVDZ-JKFIT", "def2-universal-JKFIT", "def2-SVP-RI"}},
      {"3-21G", {"cc-pVTZ-JKFIT+def2", "cc-pVTZ-JKFIT", "def2-universal-JKFIT", "def2-SVP-RI"}},
      {"6-31G*",
       {"aug-cc-pVDZ-JKFIT+def2", "aug-cc-pVDZ-JKFIT", "def2-universal-JKFIT", "def2-SVP-RI"}},
      {"cc-pVDZ", {"aug-cc-pVDZ-JKFIT+def2", "aug-cc-pVDZ-JKFIT", "cc-pVDZ-JKFIT", "cc-pVDZ-RI",
                   "def2-universal-JKFIT"}},
      {"cc-pVTZ", {"aug-cc-pVDZ-JKFIT+def2", "aug-cc-pVDZ-JKFIT", "cc-pVTZ-JKFIT", "cc-pVTZ-RI",
                   "def2-universal-JKFIT"}},
      {"aug-cc-pVDZ",
       {"aug-cc-pVDZ-JKFIT+def2", "aug-cc-pVDZ-JKFIT", "aug-cc-pVDZ-RI", "def2-universal-JKFIT"}},
      {"def2-SVP", {"def2-universal-JKFIT", "aug-cc-pVDZ-JKFIT", "def2-SVP-RI"}},
      {"def2-TZVP", {"def2-universal-JKFIT", "aug-cc-pVDZ-JKFIT", "def2-TZVP-RI"}},
  };
  const auto& libs = all_libraries();
  for (const auto& [name, wanted] : fits) {
    const Group& g = libs.at(name).at("basis2");
    EXPECT_EQ(g.default_name, wanted.front()) << name;
    for (const std::string& set : wanted) EXPECT_TRUE(g.basis.count(set)) << name << " " << set;
    // A joined default takes each element from the cc JK set where that set
    // has it, else from the universal JK set, and covers every element of
    // the orbital basis.
    const std::string& def = g.default_name;
    // For "cc-pVDZ-JKFIT+def2" the part before the plus names the cc set. A default without that
    // ending is not joined and is skipped.
    const auto plus = def.find("+def2");
    if (plus == std::string::npos) continue;
    const auto& joined = g.basis.at(def);
    const auto& cc = g.basis.at(def.substr(0, plus));
    const auto& universal = g.basis.at("def2-universal-JKFIT");
    for (const auto& [z, shells] : libs.at(name).at("basis").basis.at(name)) {
      ASSERT_TRUE(joined.count(z)) << name << " Z=" << z;
      // The number of functions is compared, not the exponents. universal.at throws if neither
      // source set has the element.
      const auto& from = cc.count(z) ? cc.at(z) : universal.at(z);
      EXPECT_EQ(function_count(joined.at(z)), function_count(from)) << name << " Z=" << z;
    }
  }
  // cc-pVDZ-RI for H is [3s2p1d] and for C [7s5p4d2f].
  const auto& ri = libs.at("cc-pVDZ").at("basis2").basis.at("cc-pVDZ-RI");
  // With 2l + 1 functions per shell, H has 3 + 2 x 3 + 5 = 14 and C has 7 + 5 x 3 + 4 x 5 + 2 x 7
  // = 56.
  EXPECT_EQ(function_count(ri.at(1)), 14);
  EXPECT_EQ(function_count(ri.at(6)), 56);
  // The universal JK fit set reaches Rn.
  EXPECT_TRUE(libs.at("def2-SVP").at("basis2").basis.at("def2-universal-JKFIT").count(86));
}

TEST(BasisLibraryFiles, SpShellsAreSplitWithThePublishedSto3gValues) {
  // STO-3G carbon: 1s, then the 2sp shell written as an s and a p shell.
  const auto& c = all_libraries().at("STO-3G").at("basis").basis.at("STO-3G").at(6);
  ASSERT_EQ(c.size(), 3u);
  const std::vector<double> a1 = {71.6168370, 13.0450960, 3.5305122};
  const std::vector<double> a2 = {2.9412494, 0.6834831, 0.2222899};
  // The exponents are held by reference, so the s and p halves of the 2sp shell share a2; a1 and
  // a2 have to outlive the table.
  const struct {
    int l;
    const std::vector<double>& a;
    std::vector<double> c;
  } expect[] = {{0, a1, {0.15432897, 0.53532814, 0.44463454}},
                {0, a2, {-0.09996723, 0.39951283, 0.70011547}},
                {1, a2, {0.15591627, 0.60768372, 0.39195739}}};
  for (std::size_t s = 0; s < 3; ++s) {
    EXPECT_EQ(c[s].l, expect[s].l) << s;
    ASSERT_EQ(c[s].a.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_DOUBLE_EQ(c[s].a[k], expect[s].a[k]) << s << " " << k;
      EXPECT_DOUBLE_EQ(c[s].c[k], expect[s].c[k]) << s << " " << k;
    }
  }
}

TEST(BasisLibraryFiles, Def2CorePotentialsReplaceThePublishedCoreSizes) {
  // def2 core potentials: 28 electrons for Rb-Xe, 46 for Cs-La, 60 for Hf-Rn.
  for (const char* name : {"def2-SVP", "def2-TZVP"}) {
    const auto& ecp = all_libraries().at(name).at("ecp").ecp.at(name);
    EXPECT_EQ(keys(ecp), elements({{37, 57}, {72, 86}})) << name;
    for (const auto& [z, b] : ecp) {
      // The last branch is meant for Z from 72 on, as the key check above leaves nothing between
      // 57 and 72. Cs thus keeps 55 - 46 = 9 electrons and Hf 72 - 60 = 12.
      const int ncore = z <= 54 ? 28 : z <= 57 ? 46 : 60;
      EXPECT_EQ(b.ncore, ncore) << name << " " << z;
      EXPECT_EQ(static_cast<int>(b.terms.size()), b.lmax + 1) << name << " " << z;
    }
  }
  for (const auto& [name, groups] : all_libraries()) {
    // rfind with start 0 can match at the front only, which makes this a prefix test. Files with
    // other names are expected to be all-electron.
    if (name.rfind("def2-", 0) != 0) {
      EXPECT_EQ(groups.count("ecp"), 0u) << name;
    }
  }
}

} // namespace
}  // namespace basis_library_files_test
} // namespace talvero
