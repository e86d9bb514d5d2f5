// Shared pieces of the end-to-end energy tests: molecules of the reference
// geometries, running the executable on an input, and reading the energy and
// the dipole of the result section.
#pragma once

#include "molecules.hpp"
#include "test_support.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::test::e2e {

// The reference geometries are in angstrom and were converted with this
// bohr; the coordinates are given to the program in bohr so that both see
// the same nuclei.
constexpr double kBohrAngstrom = 0.52917721067;

struct Atom {
  int z;
  double x, y, z_; // angstrom
};
using Geometry = std::vector<Atom>;

inline const Geometry kWater = {
    {8, 0.0, 0.0, 0.1173}, {1, 0.0, 0.7572, -0.4692}, {1, 0.0, -0.7572, -0.4692}};
inline const Geometry kHydroxyl = {{8, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.9697}};

// The geometry turned by a random rotation of the seed and shifted (see
// move_rigidly).
inline Geometry rigidly_moved(const Geometry& g, std::uint32_t seed,
                              const std::array<double, 3>& shift) {
  std::vector<double> xyz;
  for (const Atom& a : g) xyz.insert(xyz.end(), {a.x, a.y, a.z_});
  move_rigidly(xyz.data(), static_cast<int>(g.size()), seed, shift);
  Geometry moved;
  for (std::size_t i = 0; i < g.size(); ++i)
    moved.push_back({g[i].z, xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]});
  return moved;
}

// The "$molecule" group of the geometry in bohr (17 significant digits),
// with a set line before the atoms when sets are named.
inline std::string molecule_group(const Geometry& g, int mult, const std::string& sets = "") {
  std::ostringstream s;
  s.precision(17);
  s << "$molecule units=b mult=" << mult << "\n cartesian\n";
  if (!sets.empty()) s << " set = " << sets << "\n";
  for (const Atom& a : g)
    s << " " << a.z << " " << a.x / kBohrAngstrom << " " << a.y / kBohrAngstrom << " "
      << a.z_ / kBohrAngstrom << "\n";
  s << "$end\n";
  return s.str();
}

inline std::string basis_dir() { return source_dir() + "/data/basis"; }

// Runs the executable on the input with the shipped basis library, on np
// processes.
inline ChildResult run(const std::string& input, int np = 1) {
  std::string line = "basis=" + basis_dir() + " ";
  if (np > 1) line += mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return run_command(line + talvero_exe() + " " + input);
}

// A number printed behind the pattern (a regex with one group), or NaN.
inline double number_after(const std::string& out, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(pattern))) return std::nan("");
  return std::strtod(m[1].str().c_str(), nullptr);
}

inline double energy(const std::string& out) {
  return number_after(out, "\neng> E=(\\S+)\n");
}

inline std::vector<double> dipole(const std::string& out) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("\neng> D= *(\\S+) +(\\S+) +(\\S+)\n"))) return {};
  return {std::stod(m[1]), std::stod(m[2]), std::stod(m[3])};
}

// The numbers behind a tag ("H=", "Dx=", "A=", "D=") in the last result
// section with the line tag t, over its continuation lines.
inline std::vector<double> section_values(const std::string& out, const std::string& t,
                                          const std::string& tag) {
  const std::size_t start = out.rfind(t + "$Energy\n");
  if (start == std::string::npos) return {};
  std::istringstream lines(out.substr(start, out.find(t + "$end", start) - start));
  std::vector<double> v;
  std::string line;
  bool in = false;
  while (std::getline(lines, line)) {
    if (line.size() < t.size()) continue;
    std::string body = line.substr(t.size());
    const std::size_t at = body.find(" " + tag);
    if (at != std::string::npos) {
      in = true;
      body = body.substr(at + 1 + tag.size());
    } else if (body.find('=') != std::string::npos) {
      in = false;
    }
    if (!in) continue;
    std::istringstream n(body);
    double x;
    while (n >> x) v.push_back(x);
  }
  return v;
}

// The frequencies of the vibrational summary table (cm^-1; imaginary ones
// negative).
inline std::vector<double> summary_frequencies(const std::string& out) {
  std::vector<double> f;
  const std::regex row("\\n \\|\\s+\\d+ \\|\\s*([0-9.]+i?)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), row); it != std::sregex_iterator();
       ++it) {
    const std::string s = (*it)[1];
    f.push_back(s.back() == 'i' ? -std::stod(s) : std::stod(s));
  }
  return f;
}

} // namespace talvero::test::e2e
