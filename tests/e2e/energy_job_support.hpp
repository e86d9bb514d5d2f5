// Shared pieces of the end-to-end energy tests: molecules of the reference
// geometries, running the executable on an input, and reading the energy and
// the dipole of the result section.
#pragma once

#include "molecules.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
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
// Water without symmetry: every gradient component nonzero.
inline const Geometry kWaterDistorted = {
    {8, 0.0, 0.0, 0.1173}, {1, 0.1, 0.78, -0.45}, {1, -0.05, -0.74, -0.49}};
inline const Geometry kHydroxyl = {{8, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.9697}};
// Glycine (angstrom), a ten-atom molecule for the local methods.
inline const Geometry kGlycine = {
    {6, 0.000, 0.000, 0.000},   {6, 1.520, 0.000, 0.000},    {8, 2.150, 1.040, 0.000},
    {8, 2.130, -1.190, 0.000},  {1, 3.090, -1.060, 0.000},   {7, -0.660, 1.300, 0.000},
    {1, -0.350, 1.830, 0.810},  {1, -0.350, 1.830, -0.810},  {1, -0.360, -0.520, 0.890},
    {1, -0.360, -0.520, -0.890}};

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

// formaldehyde.xyz of the reference geometries (C2v).
inline const Geometry kFormaldehyde = {{6, 0.0, 0.0, 0.0},
                                       {8, 0.0, 0.0, 1.2047},
                                       {1, 0.0, 0.93419183, -0.58170944},
                                       {1, 0.0, -0.93419183, -0.58170944}};

// The molecule group of g as molecule_group writes it, with coordinate c
// (numbered from 1, atom-major) moved by step bohr: a structure of the
// steps of a numeric Hessian.
inline std::string molecule_group_moved(const Geometry& g, int mult, int c, double step) {
  std::ostringstream s;
  s.precision(17);
  s << "$molecule units=b mult=" << mult << "\n cartesian\n";
  for (std::size_t a = 0; a < g.size(); ++a) {
    double x[3] = {g[a].x / kBohrAngstrom, g[a].y / kBohrAngstrom, g[a].z_ / kBohrAngstrom};
    for (int k = 0; k < 3; ++k)
      if (static_cast<int>(3 * a) + k + 1 == c) x[k] += step;
    s << " " << g[a].z << " " << x[0] << " " << x[1] << " " << x[2] << "\n";
  }
  s << "$end\n";
  return s.str();
}

inline std::string basis_dir() { return source_dir() + "/data/basis"; }

// The element blocks of the orbital group of a shipped library.
inline std::string orbital_blocks(const std::string& name) {
  std::ifstream in(basis_dir() + "/" + name);
  std::string line, out;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line == "$basis") {
      inside = true;
      continue;
    }
    if (!inside) continue;
    if (line == "$end") break;
    if (line.find("default =") != std::string::npos) continue;
    out += line + "\n";
  }
  return out;
}

// The command that runs the executable on the input with the shipped basis
// library, on np processes; with bound_seconds > 0 the shell ends it after
// that time (status 124 then).
inline std::string job_command(const std::string& input, int np = 1, int bound_seconds = 0) {
  std::string line = "basis=" + basis_dir() + " ";
  if (bound_seconds > 0) line += "timeout " + std::to_string(bound_seconds) + " ";
  if (np > 1) line += mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return line + talvero_exe() + " " + input;
}

inline ChildResult run(const std::string& input, int np = 1) {
  return run_command(job_command(input, np));
}

// The job on np processes, ended by the shell after two minutes at most
// (status 124 then), so that a stalled job fails instead of hanging.
inline ChildResult run_bounded(const std::string& input, int np) {
  return run_command(job_command(input, np, 120));
}

// As run_bounded, with the report written to a file of at most mib MiB
// first (the shell's file-size limit): a job that loops printing fails
// without filling memory or disk. On one process the program stops at the
// limit (status 1, its line on standard error); on several the launcher,
// which writes the file, ends by the limit's signal.
inline ChildResult run_capped(const std::string& input, int np, int mib = 64) {
  const std::string report = make_temp_dir() + "/report";
  return run_command("ulimit -f " + std::to_string(2 * 1024 * mib) + "; " +
                     job_command(input, np, 120) + " > " + report + " 2>&1; s=$?; cat " +
                     report + "; exit $s");
}

// Single-process jobs run at the same time (a test that reserves two
// cores); the results in the order of the inputs.
inline std::vector<ChildResult> run_together(const std::vector<std::string>& inputs) {
  std::vector<std::string> commands;
  for (const std::string& in : inputs) commands.push_back(job_command(in));
  return run_commands_together(commands);
}

// A number printed behind the pattern (a regex with one group), or NaN.
double number_after(const std::string& out, const std::string& pattern);

inline double energy(const std::string& out) {
  // "%20.13e" leaves a blank before a positive energy.
  return number_after(out, "\neng> E= *(\\S+)\n");
}

// The energies of the last pass line " K=...: E=a,b,..., g=..." of a
// CI-singles subspace solver (CIS0, CISM), in the order printed.
inline std::vector<double> last_pass_energies(const std::string& out) {
  std::vector<double> e;
  const std::size_t line = out.rfind("\n K=");
  if (line == std::string::npos) return e;
  const std::size_t from = out.find("E=", line) + 2, to = out.find(" g=", line);
  std::stringstream list(out.substr(from, to - from));
  for (std::string item; std::getline(list, item, ',');)
    if (!item.empty()) e.push_back(std::stod(item));
  return e;
}

std::vector<double> dipole(const std::string& out);

// The field word of an input: strength f along axis k, the other two zero,
// written to full precision as "x,y,z".
inline std::string field_along(int k, double f) {
  double v[3] = {0.0, 0.0, 0.0};
  v[k] = f;
  std::ostringstream fs;
  fs.precision(17);
  fs << v[0] << "," << v[1] << "," << v[2];
  return fs.str();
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

// Both runs ended normally with the same energy and the same gradient of n
// components (within the tolerances).
inline void expect_same_energy_and_gradient(const ChildResult& ref, const ChildResult& other,
                                            double e_tol, double g_tol, std::size_t n = 9) {
  ASSERT_EQ(ref.status, 0) << ref.out;
  ASSERT_EQ(other.status, 0) << other.out;
  EXPECT_NEAR(energy(other.out), energy(ref.out), e_tol);
  const std::vector<double> g_ref = section_values(ref.out, "eng>", "G="),
                            g = section_values(other.out, "eng>", "G=");
  ASSERT_EQ(g_ref.size(), n) << ref.out;
  ASSERT_EQ(g.size(), n) << other.out;
  for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(g[i], g_ref[i], g_tol) << i;
}

// The Cartesian coordinates (numbered from 1) whose central differences the
// derivative checks take: the z of the first atom and the x and y of the
// second, so every direction and two atoms (a heavy atom and a hydrogen in
// the test molecules) are displaced; 2 + 6 evaluations instead of 1 + 6N.
inline constexpr int kFirstDifferenceCoordinate = 3, kLastDifferenceCoordinate = 5;

// Runs a numeric-Hessian input (its `d2edr2` group given, central
// differences) of a molecule of n3 coordinates for the forward and the
// backward steps of coordinates first..last only: two runs, each starting
// at the reference geometry, so that every step keeps the grid of the
// reference geometry exactly as in one run over all coordinates. The
// outputs of both runs joined: the reference "num>" section (twice) and
// the sections of the steps, numbered as in a full run (coordinate i
// forward k = i, backward k = n3 + i); status 0 when both ended normally.
// The runs take np processes.
ChildResult run_difference_steps(const std::string& text, int n3,
                                 int first = kFirstDifferenceCoordinate,
                                 int last = kLastDifferenceCoordinate, int np = 1);

// How a gradient is checked against central differences: the step h
// (bohr), the tolerance and the coordinates first..last (numbered from 1).
struct difference_check {
  double h = 1e-3;
  double tolerance = 1e-6;
  int first = kFirstDifferenceCoordinate;
  int last = kLastDifferenceCoordinate;
};

// Runs the numeric-Hessian input with steps of h (+h along the checked
// coordinates, then -h) and checks the analytic gradient of the
// undisplaced geometry against central differences of the displaced
// energies.
void expect_gradient_matches_differences(const std::string& numeric_hessian_input, int n3 = 9,
                                         const difference_check& check = {});

// The analytic Hessian (H=) and dipole derivatives (Dx=) of run a against
// those of the numeric run n of a molecule of n_atoms atoms and the charge,
// and the analytic dipole derivatives' sum rule
// sum_A dmu_k/dR_Al = q delta_kl (row 3A + l, column k).
inline void expect_second_derivatives_match(const ChildResult& a, const ChildResult& n,
                                            std::size_t n_atoms, int charge,
                                            const std::string& name) {
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(n.status, 0) << n.out;
  const std::size_t n3 = 3 * n_atoms;
  const auto H = section_values(a.out, "eng>", "H="), Hn = section_values(n.out, "eng>", "H=");
  ASSERT_EQ(H.size(), n3 * (n3 + 1) / 2) << name << a.out;
  ASSERT_EQ(Hn.size(), H.size()) << name;
  for (std::size_t k = 0; k < H.size(); ++k) EXPECT_NEAR(H[k], Hn[k], 1e-5) << name << " " << k;
  const auto D = section_values(a.out, "eng>", "Dx="), Dn = section_values(n.out, "eng>", "Dx=");
  ASSERT_EQ(D.size(), 3 * n3) << name;
  ASSERT_EQ(Dn.size(), D.size()) << name;
  for (std::size_t k = 0; k < D.size(); ++k) EXPECT_NEAR(D[k], Dn[k], 1e-5) << name << " " << k;
  for (int l = 0; l < 3; ++l)
    for (int k = 0; k < 3; ++k) {
      double sum = 0.0;
      for (std::size_t at = 0; at < n_atoms; ++at) sum += D[3 * (3 * at + l) + k];
      EXPECT_NEAR(sum, k == l ? charge : 0.0, 1e-5) << name << " " << k << " " << l;
    }
}

// The numbers behind a tag ("G=", "D=") in the numbered result section
// "<t>$Energy<k>" (k of three digits or more) of a numeric-Hessian output.
inline std::vector<double> step_values(const std::string& out, const std::string& t, int k,
                                       const std::string& tag) {
  char head[32];
  std::snprintf(head, sizeof head, "$Energy%03d\n", k);
  const std::size_t start = out.find(t + head);
  if (start == std::string::npos) return {};
  const std::size_t end = out.find(t + "$end", start);
  std::string section = t + "$Energy\n" + out.substr(start + t.size() + std::strlen(head),
                                                       end - start - t.size() - std::strlen(head));
  return section_values(section + t + "$end\n", t, tag);
}

// The analytic Hessian (H=) and dipole derivatives (Dx=) of run a of a
// molecule of n_atoms atoms: the columns of the coordinates first..last
// against central differences (step h) of the gradients and dipoles of the
// numeric-Hessian steps of those coordinates (run_difference_steps), and the
// analytic dipole derivatives' sum rule sum_A dmu_k/dR_Al = q delta_kl
// (row 3A + l, column k) over every atom.
inline void expect_second_derivative_columns_match(const ChildResult& a, const ChildResult& steps,
                                                   std::size_t n_atoms, int charge,
                                                   const std::string& name, double h = 1e-3,
                                                   int first = kFirstDifferenceCoordinate,
                                                   int last = kLastDifferenceCoordinate) {
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(steps.status, 0) << steps.out;
  const int n3 = 3 * static_cast<int>(n_atoms);
  const auto H = section_values(a.out, "eng>", "H=");
  ASSERT_EQ(H.size(), static_cast<std::size_t>(n3 * (n3 + 1) / 2)) << name << a.out;
  const auto D = section_values(a.out, "eng>", "Dx=");
  ASSERT_EQ(D.size(), static_cast<std::size_t>(3 * n3)) << name;
  // Packed lower triangle.
  const auto hessian = [&](int i, int j) {
    return i >= j ? H[static_cast<std::size_t>(i * (i + 1) / 2 + j)]
                  : H[static_cast<std::size_t>(j * (j + 1) / 2 + i)];
  };
  for (int b = first; b <= last; ++b) {
    const auto gp = step_values(steps.out, "num>", b, "G="),
               gm = step_values(steps.out, "num>", n3 + b, "G=");
    const auto dp = step_values(steps.out, "num>", b, "D="),
               dm = step_values(steps.out, "num>", n3 + b, "D=");
    ASSERT_EQ(gp.size(), static_cast<std::size_t>(n3)) << name << " coordinate " << b;
    ASSERT_EQ(gm.size(), gp.size()) << name << " coordinate " << b;
    ASSERT_EQ(dp.size(), 3u) << name << " coordinate " << b;
    ASSERT_EQ(dm.size(), 3u) << name << " coordinate " << b;
    for (int i = 0; i < n3; ++i)
      EXPECT_NEAR(hessian(i, b - 1), (gp[i] - gm[i]) / (2.0 * h), 1e-5)
          << name << " H " << i << " " << b - 1;
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(D[static_cast<std::size_t>(3 * (b - 1) + k)], (dp[k] - dm[k]) / (2.0 * h), 1e-5)
          << name << " Dx " << b - 1 << " " << k;
  }
  for (int l = 0; l < 3; ++l)
    for (int k = 0; k < 3; ++k) {
      double sum = 0.0;
      for (std::size_t at = 0; at < n_atoms; ++at) sum += D[3 * (3 * at + l) + k];
      EXPECT_NEAR(sum, k == l ? charge : 0.0, 1e-5) << name << " " << k << " " << l;
    }
}

// The energy of a run that must end normally.
inline double energy_of(const std::string& input, int np = 1) {
  const ChildResult r = run(input, np);
  EXPECT_EQ(r.status, 0) << r.out;
  return energy(r.out);
}

// Single-process jobs two at a time on the two cores a multi-process test
// reserves; the results in the order of the inputs.
inline std::vector<ChildResult> run_in_pairs(const std::vector<std::string>& inputs) {
  std::vector<std::string> commands;
  for (const std::string& in : inputs) commands.push_back(job_command(in));
  return run_commands_in_pairs(commands);
}

// The energies of single-process jobs run at the same time (a test that
// reserves two cores), in the order of the inputs; every job must succeed.
inline std::vector<double> energies_together(const std::vector<std::string>& inputs) {
  std::vector<double> e;
  for (const ChildResult& r : run_together(inputs)) {
    EXPECT_EQ(r.status, 0) << r.out;
    e.push_back(energy(r.out));
  }
  return e;
}

// The same, two jobs at a time (run_in_pairs).
inline std::vector<double> energies_in_pairs(const std::vector<std::string>& inputs) {
  std::vector<double> e;
  for (const ChildResult& r : run_in_pairs(inputs)) {
    EXPECT_EQ(r.status, 0) << r.out;
    e.push_back(energy(r.out));
  }
  return e;
}

// The first gradient of the output: the numbers behind "eng> G=" and on its
// continuation lines up to the end of that result section.
inline std::vector<double> gradient_of(const std::string& out) {
  std::vector<double> g;
  std::istringstream lines(out.substr(std::min(out.find("eng> G="), out.size())));
  std::string line;
  while (std::getline(lines, line) && line.rfind("eng>", 0) == 0 && line != "eng>$end") {
    std::istringstream v(line.substr(line.find("G=") != std::string::npos ? line.find("G=") + 2 : 4));
    double x;
    while (v >> x) g.push_back(x);
  }
  return g;
}

// A run on water in bohr, slightly off symmetry (every component moves),
// at SCF convergence 1e-10; atom (when >= 0) moved by h along axis k.
// fitted: cc-pVDZ with its JKFIT set and tight integral cuts; else 6-31G
// with the automatic fit set.
struct DisplacedWater {
  std::string theory, task;
  std::string scf = "", control = "";
  bool fitted = true;
  int atom = -1, k = 0;
  double h = 0.0;
};

inline std::string displaced_water_input(const DisplacedWater& w) {
  double xyz[3][3] = {{0.0, 0.0, 0.221664}, {0.0, 1.430901, -0.886665}, {0.02, -1.430901, -0.886665}};
  if (w.atom >= 0) xyz[w.atom][w.k] += w.h;
  std::ostringstream s;
  s.precision(17);
  s << "$system memory=64 disk=-64 $end\n$control task=" << w.task << " theory=" << w.theory
    << (w.fitted ? " basis=cc-pVDZ" : " basis=6-31G") << (w.control.empty() ? "" : " ")
    << w.control << " $end\n$scf convergence=1e-10" << (w.scf.empty() ? "" : " ") << w.scf
    << " $end\n" << (w.fitted ? "$integral cutij=1e-14 vcut=1e-13 $end\n" : "")
    << "$molecule units=b mult=1\n cartesian\n"
    << (w.fitted ? " set = cc-pVDZ&cc-pVDZ-JKFIT\n" : "");
  const int z[3] = {8, 1, 1};
  for (int a = 0; a < 3; ++a)
    s << " " << z[a] << " " << xyz[a][0] << " " << xyz[a][1] << " " << xyz[a][2] << "\n";
  s << "$end\n";
  return write_temp_file(s.str());
}

// The isotropic values of the total shielding tensors, from the shift lines.
std::vector<double> isotropic_shieldings(const std::string& out);

// s primitives (exponent, coefficient) of one contracted s shell.
using SShell = std::vector<std::pair<double, double>>;

// A basis library file: "$basis" with the header words and the s shells of
// each element (with relativistic the small-component contraction, a third
// column, repeats the large one), and "$basis2" with fit functions for H and
// He.
inline std::string s_shell_library(
    const std::string& header, bool relativistic,
    const std::vector<std::pair<int, std::vector<SShell>>>& elements) {
  std::ostringstream s;
  s.precision(17);
  s << "$basis " << header << "\n default = T\n";
  for (const auto& [z, shells] : elements) {
    s << " " << z << " " << shells.size() << "\n";
    for (const SShell& sh : shells) {
      s << " 0 " << sh.size() << "\n";
      for (const auto& [a, c] : sh) {
        s << "   " << a << " " << c;
        if (relativistic) s << " " << c;
        s << "\n";
      }
    }
  }
  s << "$end\n";
  s << "$basis2\n default = F\n 1 3\n 0 1\n   4.0 1.0\n 0 1\n   1.0 1.0\n 1 1\n   1.2 1.0\n"
    << " 2 4\n 0 1\n   8.0 1.0\n 0 1\n   2.0 1.0\n 0 1\n   0.6 1.0\n 1 1\n   1.5 1.0\n$end\n";
  return write_temp_file(s.str(), "library");
}

// A four-component library from the orbital basis of a shipped library
// file (name under data/basis): every primitive's coefficient repeated as
// the large and small contraction of both j partners (two copies for s, four
// otherwise), the given header lines ("c137 = ...") and point nuclei first;
// only the elements listed are kept.
std::string four_component_library(const std::string& shipped, const std::string& header,
                                   const std::vector<int>& elements);

// The same with four = 1: every primitive's coefficient repeated once as
// its small-component contraction (scalar-relativistic); four = 2 gives
// the four-component library above.
std::string relativistic_library(const std::string& shipped, const std::string& header,
                                 const std::vector<int>& elements, int four);

// The frequencies of the vibrational summary table (cm^-1; imaginary ones
// negative).
std::vector<double> summary_frequencies(const std::string& out);

} // namespace talvero::test::e2e
