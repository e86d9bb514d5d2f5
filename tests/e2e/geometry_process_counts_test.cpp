// Every optimiser and path mode takes the same steps on one, two and three
// processes: minimisations and saddle searches in internal and Cartesian
// coordinates with model, exact and read Hessians, the hand-over from
// internal to Cartesian steps, the refusals of a saddle search without a
// Hessian, and the scan, chain, IRC, SADDLE, TRANSIT, dimer, path and
// extremal-path tasks. Each run has a time limit, so a process left waiting
// in a collective step fails the test instead of holding the suite. The
// saddle searches of the reported cases (HF/6-31G* planar ammonia and the
// HCN/HNC barrier) also meet the peer's energies and have one imaginary mode.
#include "energy_job_support.hpp"
#include "records.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace geometry_process_counts_e2e {
namespace geometry_process_counts_test {

using talvero::test::ChildResult;
using talvero::test::count_of;
using talvero::test::run_command;
using talvero::test::tagged_lines;
using talvero::test::write_temp_file;
using talvero::test::e2e::summary_frequencies;

// Seconds one run may take; every run of the table takes a few.
constexpr int kRunLimit = 120;

ChildResult run(const std::string& input, int np) {
  const std::string line = "basis=" + talvero::test::source_dir() + "/data/basis timeout -k 10 " +
                           std::to_string(kRunLimit) + " " + talvero::test::mpiexec_exe() +
                           " -n " + std::to_string(np) + " " + talvero::test::talvero_exe() + " ";
  return run_command(line + write_temp_file(input));
}

// A result line: its text without blanks and with the decimal numbers taken out, the numbers,
// and the unit of the last printed digit of each.
struct ResultLine {
  std::string text;
  std::vector<double> values, units;
};

// The lines that report energies, steps and structures (timings left out).
std::vector<ResultLine> result_lines(const std::string& out) {
  static const std::regex wanted(R"(Energy|E=|E =| fe=|^(PATH|path|MOL|mol|IRC|SCAN)>)");
  static const std::regex number(R"([-+]?\d+\.(\d+)(?:[eE]([-+]?\d+))?)");
  std::istringstream in(out);
  std::string line;
  std::vector<ResultLine> lines;
  while (std::getline(in, line)) {
    if (!std::regex_search(line, wanted) || line.find("time") != std::string::npos) continue;
    ResultLine r;
    std::string::const_iterator from = line.cbegin();
    for (std::sregex_iterator m(line.cbegin(), line.cend(), number), end; m != end; ++m) {
      r.text.append(from, (*m)[0].first);
      r.text += '#';
      from = (*m)[0].second;
      r.values.push_back(std::stod(m->str()));
      const int exponent = (*m)[2].matched ? std::stoi((*m)[2].str()) : 0;
      r.units.push_back(std::pow(10.0, exponent - static_cast<int>((*m)[1].length())));
    }
    r.text.append(from, line.cend());
    // A sign takes the place of a space in a column of numbers.
    std::erase(r.text, ' ');
    lines.push_back(r);
  }
  return lines;
}

// The same lines with the same numbers: to 1e-10, or to the last printed
// digit where fewer digits are printed (rounding that differs between
// process counts can turn it).
void expect_same_results(const std::string& one, const std::string& other, int np) {
  const std::vector<ResultLine> a = result_lines(one), b = result_lines(other);
  ASSERT_EQ(a.size(), b.size()) << np << " processes report a different number of results";
  for (std::size_t k = 0; k < a.size(); ++k) {
    ASSERT_EQ(a[k].text, b[k].text) << np << " processes, result line " << k;
    for (std::size_t v = 0; v < a[k].values.size(); ++v)
      ASSERT_LE(std::abs(a[k].values[v] - b[k].values[v]), std::max(1e-10, 1.5 * a[k].units[v]))
          << np << " processes, result line " << k << ": " << a[k].text;
  }
}

// The converged structure's "$molecule" group.
std::string converged_group(const std::string& out) {
  const std::string group = tagged_lines(out, "MOL>");
  return group.substr(0, group.find("$end\n") + 5);
}

double final_energy(const std::string& out) {
  const std::size_t at = out.rfind("MOL> Energy = ");
  return at == std::string::npos ? std::nan("") : std::stod(out.substr(at + 14));
}

struct ModeCase {
  const char* name;
  std::string job;       // input up to the molecule
  std::string molecule;
  const char* marker;    // in the output of every process count
  int status = 0;
  std::string hessian_job;  // non-empty: its Hessian is given before the molecule
  int marker_times = 0;     // exact count of the marker when positive
  double peer_energy = 0.0; // nonzero: the peer's energy of the converged search
  double peer_mode = 0.0;   // its imaginary frequency (cm^-1)
};

ModeCase mode(const char* name, std::string job, std::string molecule, const char* marker,
              int status = 0, std::string hessian_job = {}, int marker_times = 0,
              double peer_energy = 0.0, double peer_mode = 0.0) {
  return {name, std::move(job), std::move(molecule), marker, status, std::move(hessian_job),
          marker_times, peer_energy, peer_mode};
}

const std::string kHf = "$system memory=32 disk=-64 $end\n$scf convergence=1e-10 $end\n";
const std::string kModel = "$system memory=16 disk=-8 $end\n";
const std::string kSto = " theory=hf basis=STO-3G $end\n";

std::string optimize(const std::string& task, const std::string& options,
                     const std::string& theory = kSto, const std::string& head = kHf) {
  return head + "$control task=" + task + theory + "$optimize " + options + " $end\n";
}

std::string atoms(const std::string& lines, const std::string& header = "$molecule\n cartesian\n") {
  return header + lines + "$end\n";
}

std::string argon(const std::vector<double>& x) {
  std::string s = "$molecule units=b\n cartesian\n";
  for (std::size_t i = 0; i < x.size(); i += 3) {
    char row[96];
    std::snprintf(row, sizeof row, " 18 %.10f %.10f %.10f\n", x[i], x[i + 1], x[i + 2]);
    s += row;
  }
  return s + "$end\n";
}

const std::string kWater = atoms(" 8 0.0 0.0 0.12\n 1 0.0 0.80 -0.45\n 1 0.0 -0.74 -0.50\n");
// Water at its HF/STO-3G minimum.
const std::string kWaterMinimum =
    atoms(" 8 0.0 0.00497646 0.14693520\n 1 0.0 0.78511617 -0.46159826\n"
          " 1 0.0 -0.73009263 -0.51533694\n");
// Nearly planar ammonia: the inversion mode has negative curvature.
const std::string kAmmonia =
    atoms(" 7 0.0 0.0 0.08\n 1 0.0 0.95 -0.02\n 1 0.82 -0.47 -0.02\n 1 -0.82 -0.47 -0.02\n");
// Bent HCN, H moving towards N.
const std::string kHcnBridge = atoms(" 6 0.0 0.0 0.0\n 7 1.18 0.0 0.0\n 1 0.45 1.05 0.0\n");
// The HCN/HNC barrier of STO-3G, and HCN and HNC slightly bent.
const std::string kHcnTs = atoms(" 1 -0.68676935 0.36301494 0.0\n 6 0.03209628 -0.60031081 0.0\n"
                                 " 7 0.75067307 0.38729587 0.0\n");
const std::string kHcnAndHnc = atoms(" 1 -1.06 0.15 0.0\n 6 0.0 0.0 0.0\n 7 1.156 0.0 0.0\n") +
                               atoms(" 1 2.15 0.15 0.0\n 6 0.0 0.0 0.0\n 7 1.17 0.0 0.0\n");
// The two lowest minima of the 7-atom 6-12 cluster, atoms paired.
const std::string kClusterEnds =
    argon({0.0, 0.0, 0.5112601998, 0.0, 0.0, -0.5112601998, 0.8518829746, 0.0, 0.0, 0.2632463164,
           0.8101888541, 0.0, -0.6891878037, 0.5007242491, 0.0, -0.6891878037, -0.5007242491, 0.0,
           0.2632463164, -0.8101888541, 0.0}) +
    argon({0.1016585651, -0.6036392612, 0.1016585651, 0.0996793487, 0.8036104144, 0.0996793487,
           0.8036104144, 0.0996793487, 0.0996793487, 0.0996793487, 0.0996793487, 0.8036104144,
           -0.6036392612, 0.1016585651, 0.1016585651, -0.6026469808, -0.6026469808, -0.6026469808,
           0.1016585651, 0.1016585651, -0.6036392612});
const std::string kTriangle = atoms(" 18 0.0 0.0 0.0\n 18 1.0 0.0 0.0\n 18 0.5 0.8660254037844386 0.0\n",
                                    "$molecule units=B cartesian\n");
const std::string k612 = " theory=6-12 $end\n";

std::vector<ModeCase> cases() {
  const std::string hessian = kHf + "$control task=hessian" + kSto;
  const std::string hf631 = " theory=hf basis=6-31G* $end\n";
  std::vector<ModeCase> c = {
      mode("MinimumInternalModelHessian", optimize("optimize", "tolerance=1e-6"), kWater,
       " OPTIMIZATION CONVERGED in "),
      mode("MinimumInternalExactHessian", optimize("optimize", "tolerance=1e-6 exact=1"), kWater,
       " OPTIMIZATION CONVERGED in "),
      mode("MinimumInternalConstrained", optimize("optimize", "tolerance=1e-6 fix=1,1,2,0,0 value=1.05"),
       kWater, " OPTIMIZATION CONVERGED in "),
      mode("MinimumCartesianModelHessian", optimize("optimize", "tolerance=1e-6 cartesian=1"), kWater,
       " OPTIMIZATION CONVERGED in "),
      mode("MinimumCartesianExactHessian", optimize("optimize", "tolerance=1e-6 cartesian=1 exact=1"),
       kWater, " OPTIMIZATION CONVERGED in "),
      mode("MinimumSymmetric", optimize("optimize", "tolerance=1e-6 symmetry=1"),
       atoms(" 8 0.0 0.0 0.12\n 1 0.0 0.78 -0.47\n 1 0.0 -0.78 -0.47\n",
             "$molecule symmetry=1\n cartesian\n"),
       "MOL> symmetry: C2v"),
      // A chain whose coordinates stop spanning it goes on in Cartesian
      // steps; the step limit ends it there.
      mode("InternalHandsOverToCartesian", optimize("optimize", "steps=32"),
       atoms(" 1 0 0 0\n 1 0 0.2 1.45\n 1 0 0 2.9\n 1 0 0.2 4.35\n", "$molecule units=b\n cartesian\n"),
       ": Cartesian steps from here", 1),
      mode("SaddleInternalExactHessian", optimize("optimize", "saddle=1 exact=1"), kAmmonia,
       " the followed mode is chosen from the first exact Hessian"),
      mode("SaddleInternalReadHessian", optimize("optimize", "saddle=1"), kAmmonia,
       " OPTIMIZATION CONVERGED in ", 0, hessian),
      mode("SaddleInternalReadThenExactHessian", optimize("optimize", "saddle=1 exact=1"), kAmmonia,
       " OPTIMIZATION CONVERGED in ", 0, hessian),
      mode("SaddleCartesianExactHessian", optimize("optimize", "saddle=1 exact=1 cartesian=1"), kAmmonia,
       " OPTIMIZATION CONVERGED in "),
      mode("SaddleCartesianReadHessian", optimize("optimize", "saddle=1 cartesian=1"), kAmmonia,
       " OPTIMIZATION CONVERGED in ", 0, hessian),
      mode("SaddleInternalWithoutHessianStops", optimize("optimize", "saddle=1"), kAmmonia,
       " H for saddle", 1),
      mode("SaddleCartesianWithoutHessianStops", optimize("optimize", "saddle=1 cartesian=1"), kAmmonia,
       " we need a hessian.", 1),
      mode("OptimizeThenHessian", optimize("optimize+hessian", "tolerance=1e-5"), kWater,
       "Harmonic Frequencies"),
      mode("ScanInternal", optimize("scan", "tolerance=1e-5 points=3 fix=2,2,1,3,0 value=95,115"), kWater,
       "SCAN> n= 2"),
      mode("ScanInternalExactHessian",
       optimize("scan", "tolerance=1e-5 points=3 exact=1 fix=2,2,1,3,0 value=95,115"), kWater,
       "SCAN> n= 2"),
      // Every point after the first starts at the minimum the one before
      // reached, with the Hessian it left: it ends at once.
      mode("ScanCartesianRepeatsTheMinimum", optimize("scan", "tolerance=1e-5 points=3 cartesian=1"),
       kWater, " OPTIMIZATION CONVERGED in 0 steps!", 0, "", 2),
      mode("Stretch",
       optimize("stretch", "tolerance=1e-5 fix=2,2,1,3,0 value=108,115 energy=-74.9640"), kWater,
       " Point=1:"),
      mode("ConjugateGradientWithModelHessian", optimize("opt_n1", "tolerance=1e-5 trust=0.2 model=1"),
       kWater, "\n CONVERGED in "),
      mode("Chain",
       kModel + "$control task=chain" + k612 +
           "$confine m=2 k=1,1,2,0,0 o=3.9,0.1 h=4 p=0.1,1,0 $end\n$chain points=2 $end\n",
       atoms(" 18 0.0 0.0 0.0\n 18 7.1 0.0 0.0\n 18 0.6 6.6 0.0\n", "$molecule units=b\n cartesian\n"),
       " OPTIMIZATION CONVERGED in "),
      mode("IrcFromTheSaddle", optimize("irc", "points=3"), kHcnTs, "REACTION PATH:", 0, hessian),
      mode("IrcDownTheGradient", optimize("irc", "saddle=0 points=3"),
       atoms(" 1 -0.68676935 0.40301494 0.0\n 6 0.03209628 -0.60031081 0.0\n"
             " 7 0.75067307 0.38729587 0.0\n"),
       "REACTION PATH:"),
      mode("Irc4", optimize("irc4", "points=2"), kHcnTs, " gradient evaluations: ", 0, hessian),
      mode("ApproximateSaddle", optimize("saddle", "tolerance=1e-5"), kHcnAndHnc, " CONVERGED!"),
      mode("Transit", optimize("transit", "points=5 tolerance=1e-5", k612, kModel), kClusterEnds,
       "PATH>"),
      mode("TransitExactHessian", optimize("transit", "points=5 tolerance=1e-5 exact=1", k612, kModel),
       kClusterEnds, "PATH>"),
      mode("PathCartesian", optimize("pathx", "steps=100 massweight=0", k612, kModel), kClusterEnds,
       " OPTIMIZATION CONVERGED!"),
      mode("PathInternalExactHessian", optimize("pathr", "steps=8 massweight=0 exact=1 points=5", k612, kModel),
       kClusterEnds, "is not converged", 1),
      mode("PathInternalUpdatedHessian", optimize("pathr", "steps=4 massweight=0 points=5", k612, kModel),
       kClusterEnds, "is not converged", 1),
      mode("PathWithSprings", kModel + "$control task=path" + k612 + "$path steps=2 $end\n",
       argon({0, 0, 0, 1.1, 0, 0}) + argon({0, 0, 0, 1.7, 0, 0}) + argon({0, 0, 0, 2.3, 0, 0}),
       " fe="),
      mode("Press",
       kModel + "$control task=press" + k612 + "$press energy=0.5 vector=-1,0,0,1,0,0 steps=30 nadd=4 $end\n",
       atoms(" 18 0.0 0.0 0.0\n 18 1.4 0.0 0.0\n"), "MOL> Energy"),
      mode("Extremal",
       optimize("extremal", "follow=3 points=4 radius=0.01 tolerance=1e-5,1e-6", k612, kModel),
       kTriangle, "REACTION PATH:", 0, kModel + "$control task=hessian" + k612),
      mode("Extremal2",
       optimize("extremal2", "follow=3 points=5 radius=0.01 tolerance=1e-7 trust=0.01", k612, kModel),
       kTriangle, "EXTREMAL PATH:", 0, kModel + "$control task=hessian" + k612),
      // Hydrogen peroxide whose O-O bond grows past the bond limit: its
      // coordinates stay those of the start.
      mode("PeroxideBondPastItsLimitMp2", optimize("optimize", "", " theory=mp2 basis=6-31G $end\n"),
       atoms(" 8 0 0 0\n 8 1.4 0 0\n 1 0.16670225 0.94541544 0\n 1 1.23329775 -0.47270772 0.81875379\n"),
       " OPTIMIZATION CONVERGED in 16 steps!"),
      // Hydrogen peroxide turning to its planar trans minimum (MP2/STO-3G):
      // a long flat torsion whose gradient changes come almost perpendicular
      // to the steps: whole updates there put in curvatures of -1 to -2.5,
      // and the steps after them depended on the process count.
      mode("PeroxideTorsionMp2", optimize("optimize", "", " theory=mp2 basis=STO-3G $end\n"),
       atoms(" 8 0 0 0\n 8 1.4 0 0\n 1 0.16670225 0.94541544 0\n 1 1.23329775 -0.47270772 0.81875379\n"),
       " OPTIMIZATION CONVERGED in 30 steps!"),
      // The same turn in Cartesian steps, whose BFGS update damps such pairs
      // alike.
      mode("PeroxideTorsionCartesianMp2",
       optimize("optimize", "cartesian=1", " theory=mp2 basis=STO-3G $end\n"),
       atoms(" 8 0 0 0\n 8 1.4 0 0\n 1 0.16670225 0.94541544 0\n 1 1.23329775 -0.47270772 0.81875379\n"),
       " OPTIMIZATION CONVERGED in "),
      // Down the gradient to HCN and past its lowest point, where the
      // rigid-body motions would be the lowest modes of the sphere step.
      mode("IrcDownTheGradientPastTheMinimum", optimize("irc", "saddle=0"),
       atoms(" 1 -0.72676935 0.33301494 0.0\n 6 0.03209628 -0.60031081 0.0\n"
             " 7 0.75067307 0.38729587 0.0\n"),
       "Energy Minimum Passed"),
      // The arc scheme down the gradient past the minimum, and up the bend
      // of water from its minimum: the curve solver's corrections stopped
      // following directions that exact arithmetic makes zero (a residual
      // along the start tangent, a second direction that cancels against
      // the first) or that barely lower the residual, whose steps rounding
      // set.
      mode("IrcArcDownTheGradient", optimize("irc", "saddle=0 circle=2 bend=0.01"),
       atoms(" 1 -0.72676935 0.33301494 0.0\n 6 0.03209628 -0.60031081 0.0\n"
             " 7 0.75067307 0.38729587 0.0\n"),
       "Energy Minimum Passed"),
      mode("IrcArcUpTheBendOfWater",
       optimize("irc", "down=0 follow=1 circle=2 bend=0.01 points=8"), kWaterMinimum,
       "REACTION PATH:", 0, hessian),
      // The reported cases. Peer: psi4 1.3.2 (Debian), RHF/6-31G* with
      // spherical d, the saddle optimised to its tightest criteria from the
      // same starts (ammonia: in D3h), and its harmonic frequencies.
      mode("ReportedAmmoniaInversion", optimize("optimize", "saddle=1 exact=1", hf631), kAmmonia,
       " the followed mode is chosen from the first exact Hessian", 0, "", 0, -56.1733252660,
       976.1057),
      mode("ReportedHydrogenMigration", optimize("optimize", "saddle=1 exact=1", hf631), kHcnBridge,
       " the followed mode is chosen from the first exact Hessian", 0, "", 0, -92.7914189741,
       1226.9116),
  };
  return c;
}

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class GeometryModes : public testing::TestWithParam<ModeCase> {};

TEST_P(GeometryModes, SameStepsOnOneTwoAndThreeProcesses) {
  const ModeCase& c = GetParam();
  std::string molecule = c.molecule;
  if (!c.hessian_job.empty()) {
    const ChildResult h = run(c.hessian_job + c.molecule, 1);
    ASSERT_EQ(h.status, 0) << h.out;
    molecule = tagged_lines(h.out, "eng>") + c.molecule;
  }
  const std::string input = c.job + molecule;
  std::vector<ChildResult> r;
  for (int np : {1, 2, 3}) {
    r.push_back(run(input, np));
    ASSERT_NE(r.back().status, 124) << np << " processes: no end within " << kRunLimit << " s\n"
                                    << r.back().out;
    ASSERT_EQ(r.back().status, c.status) << np << " processes\n" << r.back().out;
    if (c.marker_times > 0) {
      EXPECT_EQ(count_of(r.back().out, c.marker), c.marker_times) << np << " processes";
    } else {
      EXPECT_NE(r.back().out.find(c.marker), std::string::npos) << np << " processes\n"
                                                                << r.back().out;
    }
  }
  // A refusal stops before the first evaluation; every other run reports.
  if (c.status == 0) {
    ASSERT_GT(result_lines(r[0].out).size(), 0u);
  }
  for (int k : {1, 2}) expect_same_results(r[0].out, r[k].out, k + 1);
  if (c.peer_energy == 0.0) return;

  EXPECT_NEAR(final_energy(r[1].out), c.peer_energy, 2e-9);
  // The saddle has one imaginary mode, the peer's.
  const ChildResult h =
      run(kHf + "$control task=hessian theory=hf basis=6-31G* $end\n" + converged_group(r[1].out), 2);
  ASSERT_EQ(h.status, 0) << h.out;
  const std::vector<double> f = summary_frequencies(h.out);
  ASSERT_FALSE(f.empty()) << h.out;
  EXPECT_NEAR(f[0], -c.peer_mode, 0.5);
  for (std::size_t k = 1; k < f.size(); ++k) EXPECT_GT(f[k], 0.0) << k;
}

INSTANTIATE_TEST_SUITE_P(Table, GeometryModes, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<ModeCase>& info) {
                           return std::string(info.param.name);
                         });

} // namespace geometry_process_counts_test
} // namespace geometry_process_counts_e2e
