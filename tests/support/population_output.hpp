// Reading the population table the program prints after an analysis.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace talvero::test {

// The charge column of the last population table of a listing (one line per
// atom after its heading); empty when the listing has no such table.
inline std::vector<double> last_population_charges(const std::string& out, int natom) {
  static const std::string heading = "   charge   spin     core     L\n";
  const std::size_t at = out.rfind(heading);
  std::vector<double> q;
  if (at == std::string::npos) return q;
  std::istringstream s(out.substr(at + heading.size()));
  for (int a = 0; a < natom; ++a) {
    std::string row;
    std::getline(s, row);
    q.push_back(std::stod(row));
  }
  return q;
}

} // namespace talvero::test
