// Reading the lines of the atom-pair density analysis back:
// " j i Zj Zi : s : classes..." with 1-based atoms j < i, the block sum of
// squares s and the packed |m| class table.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace talvero::test {

struct PairLine {
  int j = 0, i = 0, zj = 0, zi = 0;
  double s = 0.0;
  std::vector<double> classes;
};

// Every line of that form in the text, in order.
inline std::vector<PairLine> pair_lines(const std::string& out) {
  std::vector<PairLine> lines;
  std::istringstream all(out);
  std::string text;
  while (std::getline(all, text)) {
    std::istringstream in(text);
    PairLine p;
    char c1 = 0, c2 = 0;
    if (!(in >> p.j >> p.i >> p.zj >> p.zi >> c1 >> p.s >> c2) || c1 != ':' || c2 != ':') continue;
    for (double x; in >> x;) p.classes.push_back(x);
    lines.push_back(p);
  }
  return lines;
}

} // namespace talvero::test
