// The examples of the documentation run and give the result lines the
// documentation prints, with no number in their reports that is not finite. A documented run is a line "$ talvero FILE" or
// "$ mpiexec -n N talvero FILE" in README.md and docs/*.md, or "# run:
// talvero FILE" in the header comments of docs/examples/*.inp (where a '$'
// would open an input group); the line after it is a line of the report.
// The input is run from the source folder with the shipped basis library,
// and some line of the report must have the same words and the same
// numbers (to the digits printed).
#include "energy_job_support.hpp"
#include "printed_values.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace doc_examples_e2e {
namespace doc_examples_test {

namespace fs = std::filesystem;
using talvero::test::ChildResult;
using talvero::test::read_file;
using talvero::test::source_dir;

struct DocRun {
  std::string doc;     // the file that prints it, relative to the sources
  std::string input;   // the input it runs, relative to the sources
  int processes = 1;
  std::string result;  // the line of the report it prints
};

std::string trimmed(std::string s, bool comment) {
  std::size_t a = 0;
  while (a < s.size() && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  if (comment) {
    if (a == s.size() || s[a] != '#') return "";
    ++a;
    while (a < s.size() && s[a] == ' ') ++a;
  }
  s = s.substr(a);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// The documented runs of one file.
std::vector<DocRun> runs_of(const fs::path& file) {
  const bool comment = file.extension() == ".inp";
  const std::string doc = fs::relative(file, source_dir()).string();
  std::istringstream text(read_file(file.string()));
  const std::regex command(R"(^(?:\$ |run: )(?:mpiexec -n (\d+) )?talvero (\S+\.inp)$)");
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(trimmed(line, comment));
  std::vector<DocRun> runs;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(lines[i], m, command)) continue;
    runs.push_back({doc, m[2].str(), m[1].matched ? std::stoi(m[1].str()) : 1, lines[i + 1]});
  }
  return runs;
}

std::vector<DocRun> all_runs() {
  std::vector<fs::path> files = {fs::path(source_dir()) / "README.md"};
  for (const char* dir : {"docs", "docs/examples"}) {
    const fs::path d = fs::path(source_dir()) / dir;
    if (!fs::is_directory(d)) continue;
    for (const auto& f : fs::directory_iterator(d))
      if (f.path().extension() == ".md" || f.path().extension() == ".inp")
        files.push_back(f.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<DocRun> runs;
  for (const fs::path& f : files)
    for (DocRun& r : runs_of(f)) runs.push_back(std::move(r));
  return runs;
}

// A line split into its words (numbers replaced by '#') and its numbers as
// printed.
struct Shape {
  std::string words;
  std::vector<std::string> numbers;
};

Shape shape_of(const std::string& line) {
  static const std::regex number(R"([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)");
  Shape s;
  std::string rest;
  std::size_t at = 0;
  for (std::sregex_iterator it(line.begin(), line.end(), number), end; it != end; ++it) {
    rest += line.substr(at, it->position() - at) + "#";
    s.numbers.push_back(it->str());
    at = it->position() + it->length();
  }
  rest += line.substr(at);
  // Runs of blanks count as one.
  for (char c : rest)
    if (!(c == ' ' && !s.words.empty() && s.words.back() == ' ')) s.words += c;
  while (!s.words.empty() && s.words.front() == ' ') s.words.erase(0, 1);
  while (!s.words.empty() && s.words.back() == ' ') s.words.pop_back();
  return s;
}

// The printed number agrees with the documented one: whole numbers exactly,
// others to one unit of the last digit printed (and 1e-10 relative).
bool agrees(const std::string& doc, const std::string& out) {
  const double a = std::strtod(doc.c_str(), nullptr), b = std::strtod(out.c_str(), nullptr);
  const std::size_t e = doc.find_first_of("eE");
  const std::string mantissa = doc.substr(0, e);
  const std::size_t dot = mantissa.find('.');
  if (dot == std::string::npos && e == std::string::npos) return doc == out || a == b;
  const int decimals = dot == std::string::npos ? 0 : static_cast<int>(mantissa.size() - dot - 1);
  const int exponent = e == std::string::npos ? 0 : std::atoi(doc.c_str() + e + 1);
  const double unit = std::pow(10.0, exponent - decimals);
  return std::abs(a - b) <= unit + 1e-10 * std::abs(a);
}

bool report_has(const std::string& report, const std::string& result) {
  const Shape want = shape_of(result);
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    const Shape got = shape_of(line);
    if (got.words != want.words || got.numbers.size() != want.numbers.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < want.numbers.size() && same; ++k)
      same = agrees(want.numbers[k], got.numbers[k]);
    if (same) return true;
  }
  return false;
}

// Test names: the input's file name in camel case, so that the runs on
// several processes are named "...Processes" and reserve their cores.
std::string test_name(const DocRun& r) {
  std::string name;
  bool upper = true;
  for (char c : fs::path(r.input).stem().string()) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return name;
}

// Test parameters print as the input and its result line.
void PrintTo(const DocRun& r, std::ostream* os) { *os << r.input << ": " << r.result; }

class DocExample : public testing::TestWithParam<DocRun> {};

TEST_P(DocExample, GivesTheResultLineItsDocumentationPrints) {
  const DocRun& r = GetParam();
  SCOPED_TRACE(r.doc + ": " + r.input);
  const std::string input = source_dir() + "/" + r.input;
  ASSERT_TRUE(fs::is_regular_file(input)) << "no input " << input;
  const ChildResult out = talvero::test::e2e::run(input, r.processes);
  ASSERT_EQ(out.status, 0) << out.out;
  EXPECT_TRUE(report_has(out.out, r.result))
      << "the report has no line\n" << r.result << "\n" << out.out;
  EXPECT_FALSE(talvero::test::prints_non_finite(out.out)) << out.out;
}

// Names stay unique when one input is shown in several places.
std::vector<DocRun> unique_runs() {
  std::vector<DocRun> runs = all_runs();
  std::vector<DocRun> kept;
  for (DocRun& r : runs) {
    bool seen = false;
    for (const DocRun& k : kept) seen |= k.input == r.input && k.result == r.result;
    if (!seen) kept.push_back(std::move(r));
  }
  return kept;
}

INSTANTIATE_TEST_SUITE_P(Docs, DocExample, testing::ValuesIn(unique_runs()),
                         [](const testing::TestParamInfo<DocRun>& info) {
                           return test_name(info.param) + "_" + std::to_string(info.index);
                         });

// Every input of docs/examples shows how it is run and what it gives, and
// the README shows a run.
TEST(DocExamples, EveryExampleIsDocumentedWithItsResult) {
  const std::vector<DocRun> runs = all_runs();
  bool readme = false;
  for (const DocRun& r : runs) readme |= r.doc == "README.md";
  EXPECT_TRUE(readme) << "README.md shows no run with its result line";
  const fs::path dir = fs::path(source_dir()) / "docs/examples";
  ASSERT_TRUE(fs::is_directory(dir));
  int examples = 0;
  for (const auto& f : fs::directory_iterator(dir)) {
    if (f.path().extension() != ".inp") continue;
    ++examples;
    const std::string rel = fs::relative(f.path(), source_dir()).string();
    bool shown = false;
    for (const DocRun& r : runs) shown |= r.doc == rel && r.input == rel;
    EXPECT_TRUE(shown) << rel << " has no \"# run: talvero " << rel << "\" line with its result";
    // The reader takes a '$' anywhere, in comments too, as a group.
    std::istringstream text(read_file(f.path().string()));
    for (std::string line; std::getline(text, line);)
      EXPECT_FALSE(line.starts_with("#") && line.find('$') != std::string::npos)
          << rel << ": a comment with '$' is read as input: " << line;
  }
  EXPECT_GE(examples, 15);
}

// The comparison itself: the words must match, the numbers to the digits
// printed.
TEST(DocExamples, ResultLinesCompareWordsAndPrintedDigits) {
  const std::string report = " SCF Total Energy =    -76.0267720565\neng> E=-7.6026772056521e+01\n"
                             " Atom   2  H: isotropic=   32.7122  shift=  -32.7122\n";
  EXPECT_TRUE(report_has(report, "SCF Total Energy = -76.0267720565"));
  EXPECT_TRUE(report_has(report, " SCF Total Energy =    -76.0267720566"));
  EXPECT_FALSE(report_has(report, " SCF Total Energy =    -76.0267721565"));
  EXPECT_TRUE(report_has(report, "eng> E=-7.6026772056521e+01"));
  EXPECT_FALSE(report_has(report, "eng> E=-7.6026772066521e+01"));
  EXPECT_FALSE(report_has(report, " Atom   3  H: isotropic=   32.7122  shift=  -32.7122"));
  EXPECT_FALSE(report_has(report, " Atom   2  H: isotropic=   32.71  shift=  -32.7122 ppm"));
  EXPECT_TRUE(report_has(report, " Atom   2  H: isotropic=   32.712  shift=  -32.712"));
}

}  // namespace doc_examples_test
} // namespace
