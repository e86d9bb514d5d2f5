// End-to-end analytic nuclear gradients of Hartree-Fock (restricted,
// unrestricted, restricted open shell) and fitted-density Kohn-Sham energies
// (closed and open shells, local and gradient-corrected functionals) and
// of RI-DFT with hybrid functionals and the local-fit Kohn-Sham energies:
//  - three components (two atoms, every direction) against central
//    differences (1e-3 bohr) of the total energy. The differences come
//    from numeric-Hessian runs over those coordinates, whose
//    displaced evaluations keep the grid of the reference geometry (shell
//    counts and atom frames), which is what the analytic gradient
//    differentiates; the adaptive grid of separate runs changes its point
//    counts with the geometry;
//  - zero net force and torque;
//  - the gradient turns with the molecule;
//  - the same gradient on 1, 2 and 3 processes.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace gradient_e2e {
namespace gradient_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// Geometries in bohr (slightly off symmetry, so that every component moves).
struct Atom3 {
  int z;
  double x, y, zc;
};
const std::vector<Atom3> kWaterB = {
    {8, 0.0, 0.0, 0.221664}, {1, 0.0, 1.430901, -0.886665}, {1, 0.02, -1.430901, -0.886665}};
const std::vector<Atom3> kAmmoniaB = {
    {7, 0.0, 0.0, 0.2}, {1, 0.0, 1.77, -0.4}, {1, 1.53, -0.885, -0.4}, {1, -1.53, -0.885, -0.38}};
const std::vector<Atom3> kHydroxylB = {{8, 0.0, 0.0, 0.1}, {1, 0.1, 0.05, 1.93}};
const std::vector<Atom3> kAmidogenB = {{7, 0.0, 0.0, 0.25}, {1, 0.0, 1.5, -0.9}, {1, 0.0, -1.55, -0.85}};
// Effective core potentials (def2): hydrogen iodide and gold hydride.
const std::vector<Atom3> kHIB = {{53, 0.0, 0.0, 0.0}, {1, 0.1, 0.05, 3.04}};
const std::vector<Atom3> kAuHB = {{79, 0.0, 0.0, 0.0}, {1, 0.08, -0.05, 2.88}};
// Hydrogen fluoride: a diatomic has the fewest grid points and coordinates to
// displace (the nonlocal C6 term's pair sum grows with the square of the
// point count).
const std::vector<Atom3> kHydrogenFluorideB = {{9, 0.0, 0.0, 0.0}, {1, 0.05, -0.03, 1.73}};

std::string molecule(const std::vector<Atom3>& atoms, int mult) {
  std::ostringstream s;
  s.precision(17);
  s << "$molecule units=b mult=" << mult << "\n cartesian\n";
  for (const Atom3& a : atoms) s << " " << a.z << " " << a.x << " " << a.y << " " << a.zc << "\n";
  s << "$end\n";
  return s.str();
}

std::string input(const std::string& control, const std::string& scf, const std::string& extra,
                  const std::vector<Atom3>& atoms, int mult) {
  return "$system memory=256 disk=-256 $end\n$control " + control + " $end\n$scf convergence=1e-10 " +
         scf + " $end\n" + extra + molecule(atoms, mult);
}

// Energy and gradient of every "<tag>$Energy" section, by section number
// (an unnumbered section is 0).
struct Section {
  double E = NAN;
  std::vector<double> G;
};
std::map<int, Section> sections(const std::string& out, const std::string& tag) {
  std::map<int, Section> result;
  const std::regex head(tag + "\\$Energy(\\d*)\\n");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), head); it != std::sregex_iterator();
       ++it) {
    const std::size_t start = it->position() + it->length();
    const std::size_t end = out.find(tag + "$end", start);
    std::istringstream lines(out.substr(start, end - start));
    Section s;
    std::string line;
    bool in_g = false;
    while (std::getline(lines, line)) {
      std::string body = line.substr(tag.size());
      if (body.rfind(" E=", 0) == 0) s.E = std::stod(body.substr(3));
      const std::size_t g = body.find("G=");
      if (g != std::string::npos) {
        in_g = true;
        body = body.substr(g + 2);
      } else if (body.find('=') != std::string::npos) {
        in_g = false;
      }
      if (!in_g) continue;
      std::istringstream v(body);
      double x;
      while (v >> x) s.G.push_back(x);
    }
    const std::string num = (*it)[1];
    result[num.empty() ? 0 : std::stoi(num)] = s;
  }
  return result;
}

std::vector<double> gradient_of(const ChildResult& r) {
  auto s = sections(r.out, "eng>");
  return s.empty() ? std::vector<double>{} : s.begin()->second.G;
}

// Net force and net torque about the origin. The DFT gradient holds the
// grid's atom frames fixed, so it keeps the torque of the grid's dependence
// on its orientation (a few 1e-5 hartree here): torque_tol.
void expect_no_net_force_or_torque(const std::vector<double>& G, const std::vector<Atom3>& atoms,
                                   double torque_tol = 1e-8) {
  double f[3] = {0, 0, 0}, t[3] = {0, 0, 0};
  for (std::size_t a = 0; a < atoms.size(); ++a) {
    const double r[3] = {atoms[a].x, atoms[a].y, atoms[a].zc};
    const double* g = &G[3 * a];
    for (int k = 0; k < 3; ++k) f[k] += g[k];
    t[0] += r[1] * g[2] - r[2] * g[1];
    t[1] += r[2] * g[0] - r[0] * g[2];
    t[2] += r[0] * g[1] - r[1] * g[0];
  }
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(f[k], 0.0, 1e-8);
    EXPECT_NEAR(t[k], 0.0, torque_tol);
  }
}

struct FdCase {
  const char* name;
  const char* control; // theory and basis
  const char* scf;
  const char* extra;
  const std::vector<Atom3>* atoms;
  int mult;
};

// Hartree-Fock: cc-pVDZ (d shells) for water; the DFT cases keep to small
// sets for the run time.
constexpr const char* kExactPairFit = "$integral vcut=1e-13 $end\n";
const FdCase kFdCases[] = {
    {"RHF water", "theory=hf basis=cc-pVDZ", "", "", &kWaterB, 1},
    {"RHF ammonia", "theory=hf basis=6-31G", "", "", &kAmmoniaB, 1},
    {"RHF water in a field", "theory=hf basis=6-31G field=0.01,0.02,-0.015", "", "", &kWaterB, 1},
    {"UHF NH2", "theory=hf basis=6-31G", "", "", &kAmidogenB, 2},
    {"ROHF NH2", "theory=hf basis=6-31G", "restrict=1", "", &kAmidogenB, 2},
    {"RI-HF water", "theory=rihf basis=def2-SVP", "", "", &kWaterB, 1},
    {"RI-UHF NH2", "theory=rihf basis=def2-SVP", "", "", &kAmidogenB, 2},
    {"RI-ROHF NH2", "theory=rihf basis=def2-SVP", "restrict=1", "", &kAmidogenB, 2},
    {"RI-ROHF NH2 direct", "theory=rihf basis=def2-SVP", "restrict=1",
     "$integral direct=1 $end\n", &kAmidogenB, 2},
    {"PBE water", "theory=dft basis=6-31G", "", "", &kWaterB, 1},
    {"PBE ammonia", "theory=dft basis=STO-3G", "", "", &kAmmoniaB, 1},
    {"UKS PBE OH", "theory=dft basis=STO-3G", "", "", &kHydroxylB, 2},
    {"ROKS PBE OH", "theory=dft basis=STO-3G", "restrict=1", "", &kHydroxylB, 2},
    {"BLYP hydrogen fluoride", "theory=dft basis=STO-3G", "", "$dft functional=blyp $end\n",
     &kHydrogenFluorideB, 1},
    {"VWN OH", "theory=dft basis=STO-3G", "", "$dft functional=vwn $end\n", &kHydroxylB, 2},
    {"RI-DFT PBE0 water", "theory=ridft basis=6-31G", "", "$dft functional=pbe1 $end\n",
     &kWaterB, 1},
    {"RI-DFT UKS PBE0 OH", "theory=ridft basis=6-31G", "", "$dft functional=pbe1 $end\n",
     &kHydroxylB, 2},
    {"RI-DFT UKS LPBE NH2 (range-separated)", "theory=ridft basis=STO-3G", "",
     "$dft functional=lpbe(3.0) $end\n", &kAmidogenB, 2},
    {"RI-DFT ROKS B3LYP NH2", "theory=ridft basis=STO-3G", "restrict=1",
     "$dft functional=b3lyp $end\n", &kAmidogenB, 2},
    // The functional expanded about the superposed atomic densities: second
    // order closed shell, first order with separate spin deviations.
    {"RI-DFT PBE_2 water", "theory=ridft basis=6-31G", "", "$dft functional=pbe_2 $end\n",
     &kWaterB, 1},
    {"RI-DFT UKS PBE_1 OH", "theory=ridft basis=STO-3G", "", "$dft functional=pbe_1 $end\n",
     &kHydroxylB, 2},
    {"RI-DFT LPBEVVV hydrogen fluoride direct", "theory=ridft basis=STO-3G", "",
     "$dft functional=lpbevvv $end\n$integral direct=1 $end\n", &kHydrogenFluorideB, 1},
    {"RHF HI with an ECP", "theory=hf basis=def2-SVP", "", "", &kHIB, 1},
    {"RHF AuH with an ECP", "theory=hf basis=def2-SVP", "", "", &kAuHB, 1},
    // The pair fit drops no metric eigenvalues here.
    {"local-fit PBE water", "theory=le1dft basis=STO-3G", "", kExactPairFit, &kWaterB, 1},
    {"local-fit PBE water fitted nuclei", "theory=ledft basis=STO-3G", "", kExactPairFit,
     &kWaterB, 1},
    {"local-fit UKS PBE OH fitted nuclei", "theory=ledft basis=6-31G", "", kExactPairFit,
     &kHydroxylB, 2},
    {"local-fit ROKS PBE NH2", "theory=le1dft basis=STO-3G", "restrict=1", kExactPairFit,
     &kAmidogenB, 2},
    {"local-fit PBE water fitted nuclei in a field",
     "theory=ledft basis=STO-3G field=0.01,0.02,-0.015", "", kExactPairFit, &kWaterB, 1},
    {"local-fit UKS PBE OH in a field", "theory=le1dft basis=STO-3G field=0.01,0.02,-0.015", "",
     kExactPairFit, &kHydroxylB, 2},
    // The default metric cut drops eigenvalues of these pair fits (the
    // automatic 6-31G fit set): the coefficient derivatives follow the
    // truncated fit.
    {"local-fit PBE water fitted nuclei default cut", "theory=ledft basis=6-31G", "", "",
     &kWaterB, 1},
    {"local-fit UKS PBE OH default cut", "theory=le1dft basis=6-31G", "", "", &kHydroxylB, 2},
};

// The case's name as its parameter (test names that stay the same from build
// to build, unlike the bytes of the structure).
void PrintTo(const FdCase& c, std::ostream* os) { *os << c.name; }

class GradientFiniteDifference : public ::testing::TestWithParam<FdCase> {};

// The DFT cases run on a grid of accuracy 1e-7 (the default is 1e-8): the
// analytic gradient differentiates the fixed grid whatever its size, and
// the coarser grid has fewer radial shells and smaller angular sets (half
// the run time). (At 1e-6 the differences still match, but the net torque,
// zero only in the limit of a complete grid, reaches 7e-4.)
constexpr const char* kDerivativeGrid = "$grid accuracy=1e-7 $end\n";
// The process-count checks (the grid points are dealt whatever the grid's
// size) and the difference check without a torque: a grid of accuracy 1e-6.
constexpr const char* kCoarseGrid = "$grid accuracy=1e-6 $end\n";

TEST_P(GradientFiniteDifference, MatchesCentralDifferencesOfTheEnergy) {
  const FdCase& c = GetParam();
  const double h = 1e-3;
  const bool dft = std::string(c.control).find("dft") != std::string::npos;
  const std::string text =
      input(std::string("task=hessian derivative=numeric ") + c.control, c.scf,
            std::string(c.extra) + (dft ? kDerivativeGrid : "") +
                "$d2edr2 length=0.001 displace=2 $end\n",
            *c.atoms, c.mult);
  const int n3 = 3 * static_cast<int>(c.atoms->size());
  const ChildResult r = run_difference_steps(text, n3);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto s = sections(r.out, "num>");
  ASSERT_EQ(static_cast<int>(s.size()),
            1 + 2 * (kLastDifferenceCoordinate - kFirstDifferenceCoordinate + 1))
      << r.out;
  const std::vector<double>& G = s.at(0).G;
  ASSERT_EQ(static_cast<int>(G.size()), n3) << r.out;
  for (int i = kFirstDifferenceCoordinate; i <= kLastDifferenceCoordinate; ++i) {
    const double fd = (s.at(i).E - s.at(n3 + i).E) / (2.0 * h);
    EXPECT_NEAR(G[i - 1], fd, 1e-6) << c.name << " component " << i - 1;
  }
  // A field turns the dipole: no torque check then.
  const bool field = std::string(c.control).find("field") != std::string::npos;
  expect_no_net_force_or_torque(G, *c.atoms, field ? 1e3 : dft ? 1e-4 : 1e-8);
}

INSTANTIATE_TEST_SUITE_P(Cases, GradientFiniteDifference, ::testing::ValuesIn(kFdCases),
                         [](const ::testing::TestParamInfo<FdCase>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// The fit-basis nonlocal C6 term of RI-DFT (LPBEVVV): its share of the
// gradient, the difference from the same functional without it (LPBE),
// against the same difference of central energy differences. The
// difference cancels what both share, so the C6 part is checked on its own
// (it is about 2e-4 here). No torque is checked: the coarse grid
// (kCoarseGrid).
TEST(Gradient, FitBasisNonlocalTermMatchesEnergyDifferences) {
  const double h = 1e-3;
  const int n3 = 6;
  std::vector<double> g[2], fd[2];
  const char* names[2] = {"lpbevvv", "lpbe"};
  for (int f = 0; f < 2; ++f) {
    const ChildResult r = run_difference_steps(
        input("task=hessian derivative=numeric theory=ridft basis=STO-3G", "",
              std::string("$dft functional=") + names[f] + " $end\n" + kCoarseGrid +
                  "$d2edr2 length=0.001 displace=2 $end\n",
              kHydrogenFluorideB, 1),
        n3);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto s = sections(r.out, "num>");
    ASSERT_EQ(static_cast<int>(s.size()),
              1 + 2 * (kLastDifferenceCoordinate - kFirstDifferenceCoordinate + 1))
        << r.out;
    g[f] = s.at(0).G;
    ASSERT_EQ(static_cast<int>(g[f].size()), n3) << r.out;
    for (int i = kFirstDifferenceCoordinate; i <= kLastDifferenceCoordinate; ++i)
      fd[f].push_back((s.at(i).E - s.at(n3 + i).E) / (2.0 * h));
  }
  double largest = 0.0;
  for (int i = 0; i < n3; ++i) largest = std::max(largest, std::fabs(g[0][i] - g[1][i]));
  for (int i = kFirstDifferenceCoordinate; i <= kLastDifferenceCoordinate; ++i) {
    const int k = i - kFirstDifferenceCoordinate;
    EXPECT_NEAR(g[0][i - 1] - g[1][i - 1], fd[0][k] - fd[1][k], 2e-8) << "component " << i - 1;
  }
  EXPECT_GT(largest, 1e-5);
}

// A rigid rotation and shift of ammonia: the gradient of every atom,
// expressed along the bonds of the molecule, does not change.
TEST(Gradient, TurnsWithTheMolecule) {
  const std::array<double, 3> shift = {0.7, -1.1, 0.4};
  for (const char* control : {"task=gradient theory=hf basis=6-31G",
                              "task=gradient theory=dft basis=STO-3G"}) {
    std::vector<double> xyz;
    for (const Atom3& a : kAmmoniaB) xyz.insert(xyz.end(), {a.x, a.y, a.zc});
    talvero::test::move_rigidly(xyz.data(), 4, 7u, shift);
    std::vector<Atom3> moved = kAmmoniaB;
    for (int a = 0; a < 4; ++a) moved[a] = {kAmmoniaB[a].z, xyz[3 * a], xyz[3 * a + 1], xyz[3 * a + 2]};
    // The DFT grid turns with the molecule whatever its size (accuracy 1e-7).
    const bool dft = std::string(control).find("dft") != std::string::npos;
    const std::string extra = dft ? kDerivativeGrid : "";
    const std::vector<double> g0 =
        gradient_of(run(write_temp_file(input(control, "", extra, kAmmoniaB, 1))));
    const std::vector<double> g1 =
        gradient_of(run(write_temp_file(input(control, "", extra, moved, 1))));
    ASSERT_EQ(g0.size(), 12u);
    ASSERT_EQ(g1.size(), 12u);
    // Projections on the three N-H bonds determine each atom's gradient.
    for (int a = 0; a < 4; ++a)
      for (int b = 1; b < 4; ++b) {
        double p0 = 0, p1 = 0;
        const double d0[3] = {kAmmoniaB[b].x - kAmmoniaB[0].x, kAmmoniaB[b].y - kAmmoniaB[0].y,
                              kAmmoniaB[b].zc - kAmmoniaB[0].zc};
        const double d1[3] = {moved[b].x - moved[0].x, moved[b].y - moved[0].y,
                              moved[b].zc - moved[0].zc};
        for (int k = 0; k < 3; ++k) {
          p0 += g0[3 * a + k] * d0[k];
          p1 += g1[3 * a + k] * d1[k];
        }
        EXPECT_NEAR(p0, p1, 1e-7) << control << " atom " << a << " bond " << b;
      }
    expect_no_net_force_or_torque(g1, moved, dft ? 1e-4 : 1e-8);
  }
}

// Hartree-Fock gradients of a peer program (cc-pVDZ, exact integrals, screening
// 1e-14): distorted water (RHF) and the OH radical (UHF), angstrom geometries.
TEST(Gradient, HartreeFockAgreesWithPeerProgram) {
  const Geometry water = {{8, 0.0, 0.0, 0.1173}, {1, 0.1, 0.78, -0.45}, {1, -0.05, -0.74, -0.49}};
  const std::vector<double> water_ref = {
      -0.001804816595548351, -0.009718509222522447, 0.021335023705024936,
      0.002658668137194814,  0.02127691167621021,   -0.01370979714627879,
      -0.0008538515416458801, -0.011558402453669181, -0.0076252265587167245};
  const std::vector<double> oh_ref = {0.0, 0.0, -0.012385384822409695, 0.0, 0.0, 0.012385384822404255};
  const struct {
    const Geometry* g;
    int mult;
    const std::vector<double>* ref;
  } cases[] = {{&water, 1, &water_ref}, {&kHydroxyl, 2, &oh_ref}};
  for (const auto& c : cases) {
    const std::string text =
        "$system memory=256 disk=-256 $end\n$control task=gradient theory=hf basis=cc-pVDZ $end\n"
        "$scf convergence=1e-10 $end\n$integral cutij=1e-14 $end\n" +
        molecule_group(*c.g, c.mult);
    const ChildResult r = run(write_temp_file(text));
    const std::vector<double> g = gradient_of(r);
    ASSERT_EQ(g.size(), c.ref->size()) << r.out;
    for (std::size_t i = 0; i < g.size(); ++i) EXPECT_NEAR(g[i], (*c.ref)[i], 1e-8) << i;
  }
}

// 1, 2 and 3 processes print the same energy and gradient (three deal the
// work unevenly); the DFT cases on a coarse grid (kCoarseGrid). The local
// RI-HF of water (the reference of RILMP2, whose energy alone the last row
// compares) was up to 1.2e-9 apart while the product with the inverse fit
// metric summed its cancelling terms plainly.
TEST(Gradient, SameOnOneTwoAndThreeProcesses) {
  const std::string pbe0 = std::string("$dft functional=pbe1 $end\n") + kCoarseGrid;
  const std::string lpbevvv = std::string("$dft functional=lpbevvv $end\n") + kCoarseGrid;
  const std::pair<std::string, std::size_t> cases[] = {
      {input("task=gradient theory=hf basis=6-31G", "", "", kAmidogenB, 2), 9},
      {input("task=gradient theory=rihf basis=def2-SVP", "", "", kAmidogenB, 2), 9},
      {input("task=gradient theory=dft basis=6-31G", "", kCoarseGrid, kWaterB, 1), 9},
      {input("task=gradient theory=ridft basis=6-31G", "", pbe0, kAmidogenB, 2), 9},
      {input("task=gradient theory=ridft basis=STO-3G", "", lpbevvv, kHydrogenFluorideB, 1), 6},
      {input("task=gradient theory=rilhf basis=6-31G", "", "", kWaterB, 1), 9},
      {input("task=energy theory=rilmp2 basis=6-31G", "", "", kWaterB, 1), 0}};
  // The single-process runs two at a time on the two reserved cores.
  std::vector<std::string> files;
  for (const auto& c : cases) files.push_back(write_temp_file(c.first));
  const std::vector<ChildResult> ones = run_in_pairs(files);
  ASSERT_EQ(ones.size(), files.size());
  for (std::size_t c = 0; c < files.size(); ++c) {
    const std::string& file = files[c];
    const std::size_t n3 = cases[c].second;
    const ChildResult& r1 = ones[c];
    const std::vector<double> g1 = gradient_of(r1);
    ASSERT_EQ(g1.size(), n3) << r1.out;
    ASSERT_FALSE(std::isnan(energy(r1.out))) << r1.out;
    for (int np : {2, 3}) {
      const ChildResult r = run(file, np);
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_NEAR(energy(r.out), energy(r1.out), 1e-10);
      const std::vector<double> g = gradient_of(r);
      ASSERT_EQ(g.size(), n3) << r.out;
      for (std::size_t i = 0; i < n3; ++i) EXPECT_NEAR(g[i], g1[i], 1e-10) << np << " processes";
    }
  }
}

// The derivative self-checks after an energy: Coulomb derivative matrices of
// the total density, exchange derivative matrices of the spin densities and
// the exchange gradient against differences of the matrices and of the
// exchange energy, and after DFT the XC derivative matrices and the XC
// Hessian against differences of the XC potential and gradient (steps of
// 1e-4 bohr), closed shell on one process and open shell on two; with a
// nonlocal C6 term (VV10, a coarse grid) also the C6 derivative matrices,
// gradient and Hessian and, against density differences, its potential and
// response.
TEST(Gradient, DerivativeSelfChecksAgree) {
  const struct {
    const char* theory;
    const std::vector<Atom3>* atoms;
    int mult, np;
    const char* extra;
  } cases[] = {{"hf", &kWaterB, 1, 1, ""},
               {"dft", &kAmidogenB, 2, 2, ""},
               {"dft", &kWaterB, 1, 2,
                "$dft functional=rpw86pbevv $end\n$grid accuracy=1e-4 $end\n"}};
  for (const auto& c : cases) {
    const ChildResult r = run(
        write_temp_file(input(std::string("task=check_derivatives basis=STO-3G theory=") + c.theory,
                              "", c.extra, *c.atoms, c.mult)),
        c.np);
    EXPECT_EQ(r.status, 0) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m,
                                  std::regex("derivative checks: Coulomb max=(\\S+), exchange "
                                             "max=(\\S+), exchange gradient max=(\\S+)")))
        << r.out;
    for (int k = 1; k <= 3; ++k) EXPECT_LT(std::stod(m[k]), 1e-7) << r.out;
    const bool dft = std::string(c.theory) == "dft";
    ASSERT_EQ(std::regex_search(r.out, m,
                                std::regex("exchange gradient max=\\S+, XC max=(\\S+), XC Hessian "
                                           "max=(\\S+)")),
              dft)
        << r.out;
    if (dft) {
      EXPECT_LT(std::stod(m[1]), 1e-7) << r.out;
      EXPECT_LT(std::stod(m[2]), 1e-6) << r.out;
    }
    const bool c6 = std::string(c.extra).find("vv") != std::string::npos;
    ASSERT_EQ(std::regex_search(r.out, m,
                                std::regex("C6 max=(\\S+), C6 gradient max=(\\S+), C6 Hessian "
                                           "max=(\\S+), C6 potential max=(\\S+), C6 response "
                                           "max=(\\S+)\n")),
              c6)
        << r.out;
    if (c6) {
      for (int k = 1; k <= 5; ++k) EXPECT_LT(std::stod(m[k]), 1e-9) << r.out;
    }
    // Fb blocks only for the open shell.
    EXPECT_EQ(r.out.find("Fb(1):") != std::string::npos, c.mult == 2);
  }
}

}  // namespace gradient_test
} // namespace
