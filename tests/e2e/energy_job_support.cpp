// The helpers of energy_job_support.hpp that match regular expressions,
// compiled once for all end-to-end tests.
#include "energy_job_support.hpp"

#include <algorithm>
#include <map>
#include <sstream>

#include <regex>

namespace talvero::test::e2e {

// The first match in the output counts. A missing line gives NaN rather than 0, so an EXPECT_NEAR
// on the result fails instead of comparing against a made-up number.
double number_after(const std::string& out, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(pattern))) return std::nan("");
  return std::strtod(m[1].str().c_str(), nullptr);
}

std::vector<double> dipole(const std::string& out) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("\neng> D= *(\\S+) +(\\S+) +(\\S+)\n"))) return {};
  return {std::stod(m[1]), std::stod(m[2]), std::stod(m[3])};
}

ChildResult run_difference_steps(const std::string& text, int n3, int first, int last, int np) {
  const std::size_t group = text.find("$d2edr2");
  const std::size_t end = text.find("$end", group);
  // EXPECT, not ASSERT: a function that returns a value can't use ASSERT, so the failure is
  // recorded here and status 1 is returned by hand below.
  EXPECT_NE(group, std::string::npos) << "no d2edr2 group in\n" << text;
  EXPECT_NE(end, std::string::npos) << text;
  ChildResult joined;
  if (group == std::string::npos || end == std::string::npos) {
    joined.status = 1;
    return joined;
  }
  // The steps k of a run over [from, to], the reference geometry first.
  const auto steps = [&](int from, int to) {
    std::string t = text;
    // The word goes directly before the group's $end, so the input needs a blank or line break
    // ahead of it. Each call edits its own copy, which keeps the offset valid for both.
    t.insert(end, "steps=" + std::to_string(from) + "," + std::to_string(to) + ",1 ");
    return run(write_temp_file(t, "steps.inp"), np);
  };
  // With n3 = 9 and coordinates 3 to 5, the runs get steps=3,5,1 and steps=12,14,1.
  const ChildResult forward = steps(first, last), backward = steps(n3 + first, n3 + last);
  joined.out = forward.out + backward.out;
  joined.status = forward.status != 0 ? forward.status : backward.status;
  return joined;
}

void expect_gradient_matches_differences(const std::string& numeric_hessian_input, int n3,
                                         const difference_check& check) {
  std::string text = read_file(numeric_hessian_input);
  std::ostringstream group;
  group.precision(17);
  group << "$d2edr2 length=" << check.h << " displace=2 $end\n";
  text.insert(text.find("$molecule"), group.str());
  const ChildResult r = run_difference_steps(text, n3, check.first, check.last);
  ASSERT_EQ(r.status, 0) << r.out;
  // Energy of every numbered step section.
  std::map<int, double> E;
  // The digits are required, so a section headed plain $Energy is not taken; stoi drops leading
  // zeros, and 003 becomes key 3.
  const std::regex re("\nnum>\\$Energy(\\d+)\nnum> E= *(\\S+)\n");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), re);
       it != std::sregex_iterator(); ++it)
    E[std::stoi((*it)[1])] = std::stod((*it)[2]);
  // section_values reads the last section of its text, so the output is cut behind the section
  // holding the first gradient, that of the undisplaced geometry. The 8 is the length of
  // "eng>$end". Without a gradient, npos + 8 wraps to 7, the short text yields no numbers, and the
  // size check fails.
  const std::size_t first = r.out.find("eng> G=");
  const std::vector<double> G =
      section_values(r.out.substr(0, r.out.find("eng>$end", first) + 8), "eng>", "G=");
  ASSERT_EQ(static_cast<int>(G.size()), n3) << r.out;
  for (int i = check.first; i <= check.last; ++i) {
    // Tested first because operator[] would insert a zero energy for a missing step. For i = 3 and
    // n3 = 9, G[2] is compared with (E[3] - E[12]) / 2h.
    ASSERT_TRUE(E.count(i) && E.count(n3 + i)) << "coordinate " << i << "\n" << r.out;
    EXPECT_NEAR(G[i - 1], (E[i] - E[n3 + i]) / (2.0 * check.h), check.tolerance)
        << "component " << i - 1;
  }
}

std::vector<double> isotropic_shieldings(const std::string& out) {
  std::vector<double> v;
  const std::regex line(" Atom +\\d+ +\\w+: isotropic= *(\\S+)  shift= *(\\S+)\n");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it)
    v.push_back(std::stod((*it)[1]));
  return v;
}

std::vector<double> summary_frequencies(const std::string& out) {
  std::vector<double> f;
  // The pattern stops before the row's line end, leaving that newline to open the match of the
  // next row.
  const std::regex row("\\n \\|\\s+\\d+ \\|\\s*([0-9.]+i?)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), row); it != std::sregex_iterator();
       ++it) {
    const std::string s = (*it)[1];
    // stod stops at the trailing i, so "123.4i" becomes -123.4.
    f.push_back(s.back() == 'i' ? -std::stod(s) : std::stod(s));
  }
  return f;
}

std::string four_component_library(const std::string& shipped, const std::string& header,
                                   const std::vector<int>& elements) {
  return relativistic_library(shipped, header, elements, 2);
}

std::string relativistic_library(const std::string& shipped, const std::string& header,
                                 const std::vector<int>& elements, int four) {
  std::istringstream in(read_file(basis_dir() + "/" + shipped));
  std::string line;
  while (std::getline(in, line) && line != "$basis") {
  }
  std::getline(in, line); // default = ...
  std::ostringstream s;
  s.precision(17);
  s << "$basis\n " << header << "\n nuc = 0\n default = T\n";
  // Reads the next non-blank line into words; false at a line with a '$' or at the end of the
  // file. The clear() is needed because str() leaves the end-of-stream flag of the previous line
  // set.
  const auto next = [&](std::istringstream& words) {
    while (std::getline(in, line)) {
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      words.clear();
      words.str(line);
      return line.find('$') == std::string::npos;
    }
    return false;
  };
  std::istringstream w;
  while (next(w)) {
    int z = 0, nshell = 0;
    w >> z >> nshell;
    // Unwanted elements are still read through to their last primitive, otherwise their shell
    // lines would be taken for element headings.
    const bool keep = std::find(elements.begin(), elements.end(), z) != elements.end();
    if (keep) s << " " << z << " " << nshell << "\n";
    for (int k = 0; k < nshell && next(w); ++k) {
      int L = 0, np = 0;
      w >> L >> np;
      if (keep) s << " " << L << " " << np << "\n";
      for (int i = 0; i < np && next(w); ++i) {
        double a = 0.0, c = 0.0;
        w >> a >> c;
        if (!keep) continue;
        s << "   " << a;
        // For four = 2, a p primitive is written as "a c c c c" and an s primitive as "a c c";
        // with four = 1 every L gets two copies.
        for (int m = 0; m < (four == 1 || L == 0 ? 2 : 4); ++m) s << " " << c;
        s << "\n";
      }
    }
  }
  s << "$end\n";
  return write_temp_file(s.str(), "library");
}

} // namespace talvero::test::e2e
