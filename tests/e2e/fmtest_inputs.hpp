// Inputs of the end-to-end tests of task FMTEST: the minimal-basis Fock
// matrices that an SCF with the MBF analysis prints as "mbf>" lines, read
// back as the "$mbf" group, and the FMTEST input around such a group.
#pragma once

#include "energy_job_support.hpp"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::test::e2e {

// Ethene (angstrom), planar in xz, C=C along z.
inline const Geometry kEthene = {{6, 0.0, 0.0, 0.6695},     {6, 0.0, 0.0, -0.6695},
                                 {1, 0.9290, 0.0, 1.2320},  {1, -0.9290, 0.0, 1.2320},
                                 {1, 0.9290, 0.0, -1.2320}, {1, -0.9290, 0.0, -1.2320}};

// Benzene (angstrom), planar in xy: C-C 1.39, C-H 1.09.
inline const Geometry kBenzene = [] {
  Geometry g;
  for (int k = 0; k < 6; ++k) {
    const double a = k * 3.14159265358979323846 / 3.0;
    g.push_back({6, 1.39 * std::cos(a), 1.39 * std::sin(a), 0.0});
  }
  for (int k = 0; k < 6; ++k) {
    const double a = k * 3.14159265358979323846 / 3.0;
    g.push_back({1, 2.48 * std::cos(a), 2.48 * std::sin(a), 0.0});
  }
  return g;
}();

// The "$mbf" groups of the "mbf>" lines (one per spin), tags removed.
inline std::string mbf_group(const std::string& out) {
  std::istringstream in(out);
  std::string line, group;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("mbf>", 0) != 0) continue;
    const std::string body = line.substr(4);
    if (body.rfind("$mbf", 0) == 0) inside = true;
    if (inside) group += body + "\n";
    if (body.rfind("$end", 0) == 0) inside = false;
  }
  return group;
}

// The "$mbf" group of an STO-3G Hartree-Fock SCF with the MBF analysis;
// disk_mib: the in-memory scratch (benzene's grid needs about 90 MiB).
inline std::string scf_mbf_group(const Geometry& g, int mult, int disk_mib = 64) {
  const std::string in = write_temp_file(
      "$system memory=64 disk=-" + std::to_string(disk_mib) +
      " $end\n$control\n task=energy\n theory=hf\n basis=STO-3G\n"
      " print=MBF\n$end\n$scf convergence=1e-10 $end\n" + molecule_group(g, mult));
  const ChildResult r = run(in);
  EXPECT_EQ(r.status, 0) << r.out;
  return mbf_group(r.out);
}

// An FMTEST input over the group; print is the `scf` print value and may
// carry further keys of the group ("103 distance=2.5,0").
inline std::string fmtest_input(const std::string& group, const std::string& print,
                                const Geometry& g = kWater, int mult = 1) {
  return write_temp_file("$system memory=64 disk=-64 $end\n$control\n task=fmtest\n theory=none\n"
                         "$end\n$scf print=" + print + " $end\n" + group +
                         molecule_group(g, mult));
}

// The full symmetric n x n matrix (column-major) of a packed matrix of the
// group: key "Fa=" the alpha Fock matrix, "Fb=" the beta one.
inline std::vector<double> group_fock_matrix(const std::string& group, int n,
                                             const std::string& key = "Fa=") {
  std::istringstream in(group.substr(group.find(key) + key.size()));
  std::vector<double> F(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      in >> F[i + n * j];
      F[j + n * i] = F[i + n * j];
    }
  return F;
}

// The number printed right after the first key at or after from (NaN when
// the key is missing).
inline double number_behind(const std::string& text, const std::string& key,
                            std::size_t from = 0) {
  const std::size_t at = text.find(key, from);
  if (at == std::string::npos) return NAN;
  return std::stod(text.substr(at + key.size()));
}

// The analysis lines of an output, from the first marker to the run's
// closing statistics (" ===="); empty when the marker is missing.
inline std::string analysis_lines(const std::string& out, const std::string& first) {
  const std::size_t a = out.find(first);
  if (a == std::string::npos) return "";
  return out.substr(a, out.find("\n ====", a) - a);
}

// Suites over the "$mbf" group of water, computed once per suite.
class WaterMbfSuite : public ::testing::Test {
protected:
  static void SetUpTestSuite() { group_ = new std::string(scf_mbf_group(kWater, 1)); }
  static void TearDownTestSuite() {
    delete group_;
    group_ = nullptr;
  }
  static const std::string& group() { return *group_; }
  inline static std::string* group_ = nullptr;
};

} // namespace talvero::test::e2e
