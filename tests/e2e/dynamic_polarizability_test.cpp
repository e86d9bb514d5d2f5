// End-to-end frequency-dependent polarisabilities (task POLARIZABILITY,
// theory DFT, PBE water in 6-31G):
//  - at zero frequency the tensor equals the static polarisability of the
//    analytic second-derivative chain (task HESSIAN), whose field block the
//    Hessian tests check against finite-field dipoles;
//  - below the first excitation every principal value grows with the
//    photon energy;
//  - the same tensors on 1 and 2 processes;
//  - the dipole-magnetic dipole tensor vanishes at zero frequency.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace dynamic_polarizability_e2e {
namespace dynamic_polarizability_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& control) {
  return "$system memory=256 disk=-256 $end\n$control " + control +
         " basis=6-31G $end\n$dft functional=pbe $end\n$scf convergence=1e-10,1e-8 $end\n"
         "$molecule units=b\n cartesian\n 8 0.0 0.0 0.221664\n 1 0.0 1.430901 -0.886665\n"
         " 1 0.02 -1.430901 -0.886665\n$end\n";
}

// Per frequency block: the nine polarisability elements and the three
// eigenvalues, in the order printed.
struct Block {
  std::vector<double> alpha, eigen;
};

std::vector<Block> blocks(const std::string& out) {
  std::vector<Block> b;
  std::size_t at = 0;
  while ((at = out.find(" Electric Dipole - Electric Dipole:\n", at)) != std::string::npos) {
    std::istringstream lines(out.substr(at));
    std::string line;
    std::getline(lines, line);
    Block k;
    for (int row = 0; row < 3 && std::getline(lines, line); ++row) {
      std::string s = line;
      for (char& c : s)
        if (c == '=') c = ' ';
      std::istringstream w(s);
      std::string tag;
      double x;
      while (w >> tag >> x) k.alpha.push_back(x);
    }
    std::getline(lines, line);  // " eigenvalues:"
    std::getline(lines, line);
    std::istringstream e(line);
    double x;
    while (e >> x) k.eigen.push_back(x);
    b.push_back(k);
    ++at;
  }
  return b;
}

TEST(DynamicPolarizability, StaticLimitGrowthAndProcessCounts) {
  // Photon energies 0, 0.0456, 0.0911 and 0.1519 au (the lowest PBE
  // excitation of water lies near 0.25 au).
  const std::string file =
      write_temp_file(input("task=polarizability theory=dft wavelength=0,1000,500,300"));
  // The single-process runs side by side on the two cores the test reserves.
  const std::vector<ChildResult> ones =
      run_together({file, write_temp_file(input("task=hessian theory=dft"), "hessian.inp")});
  const ChildResult &r1 = ones[0], &h = ones[1];
  const ChildResult r2 = run(file, 2);
  ASSERT_EQ(r1.status, 0) << r1.out;
  ASSERT_EQ(r2.status, 0) << r2.out;
  ASSERT_EQ(h.status, 0) << h.out;
  EXPECT_EQ(r1.out.find("no convergence"), std::string::npos) << r1.out;

  const auto b1 = blocks(r1.out), b2 = blocks(r2.out);
  ASSERT_EQ(b1.size(), 4u) << r1.out;
  ASSERT_EQ(b2.size(), 4u) << r2.out;
  for (const Block& k : b1) {
    ASSERT_EQ(k.alpha.size(), 9u);
    ASSERT_EQ(k.eigen.size(), 3u);
  }

  // The result section holds the field block of the energy second
  // derivatives, -alpha, packed xx, yx, yy, zx, zy, zz.
  const auto A = section_values(h.out, "eng>", "A=");
  ASSERT_EQ(A.size(), 6u) << h.out;
  const int order[6][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}};
  for (int m = 0; m < 6; ++m) {
    const int i = order[m][0], j = order[m][1];
    EXPECT_NEAR(b1[0].alpha[3 * i + j], -A[m], 2e-7)
        << i << j;
  }

  // Ascending eigenvalues; each grows with the frequency.
  for (const Block& k : b1) {
    EXPECT_LT(k.eigen[0], k.eigen[1]);
    EXPECT_LT(k.eigen[1], k.eigen[2]);
  }
  for (std::size_t f = 1; f < b1.size(); ++f)
    for (int e = 0; e < 3; ++e) EXPECT_GT(b1[f].eigen[e], b1[f - 1].eigen[e]) << f << " " << e;

  for (std::size_t f = 0; f < b1.size(); ++f)
    for (int e = 0; e < 9; ++e) EXPECT_NEAR(b2[f].alpha[e], b1[f].alpha[e], 1e-7) << f << " " << e;

  EXPECT_NE(r1.out.find(" Electric Dipole - Magnetic Dipole:\n axx=    0.00000000"),
            std::string::npos);
  EXPECT_EQ(r1.out.find("not available in this version"), std::string::npos) << r1.out;
}

}  // namespace dynamic_polarizability_test
} // namespace

namespace dynamic_polarizability_e2e {
namespace dynamic_polarizability_test {

// Response tensors of an open shell are not part of this version: the run
// says so after the SCF instead of ending without them.
TEST(DynamicPolarizability, OpenShellStopsWithAMessage) {
  const talvero::test::ChildResult r = talvero::test::e2e::run(talvero::test::write_temp_file(
      "$system memory=64 disk=-64 $end\n"
      "$control task=polarizability theory=dft basis=STO-3G wavelength=500 $end\n"
      "$dft functional=vwn $end\n$scf restrict=0 $end\n"
      "$molecule units=b charge=1 mult=2\n cartesian\n 8 0.0 0.0 0.221664\n"
      " 1 0.0 1.430901 -0.886665\n 1 0.0 -1.430901 -0.886665\n$end\n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("not available in this version: dynamic polarizabilities of an open-shell,"
                       " relativistic or core-potential wave function: they are those of"
                       " closed-shell DFT"),
            std::string::npos)
      << r.out;
}

}  // namespace dynamic_polarizability_test
} // namespace

namespace dynamic_polarizability_e2e {
namespace dynamic_polarizability_test {

// The static PBE/cc-pVDZ polarisability of water beside the peer program's
// value of the same method with exact Coulomb and exchange-correlation
// integrals (/work/shared/reference/values2.tsv, water-ccpvdz-pbe-polar,
// psi4 1.3.2): xx 3.2960264, yy 7.2969942, zz 5.5221380. This program fits
// the density, which lowers the tensor by about 0.3 %.
TEST(DynamicPolarizability, StaticWaterBesideThePeerProgram) {
  const double b = 0.52917721067;
  std::ostringstream s;
  s.precision(17);
  s << "$system memory=256 disk=-256 $end\n$control task=polarizability theory=dft basis=cc-pVDZ "
       "wavelength=0 $end\n$dft functional=pbe $end\n$scf convergence=1e-10,1e-8 $end\n"
       "$molecule units=b\n cartesian\n 8 0 0 "
    << 0.1173 / b << "\n 1 0 " << 0.7572 / b << " " << -0.4692 / b << "\n 1 0 " << -0.7572 / b
    << " " << -0.4692 / b << "\n$end\n";
  const talvero::test::ChildResult r =
      talvero::test::e2e::run(talvero::test::write_temp_file(s.str()));
  ASSERT_EQ(r.status, 0) << r.out;
  const auto b1 = blocks(r.out);
  ASSERT_EQ(b1.size(), 1u);
  const double peer[3] = {3.2960264188290487, 7.296994233391167, 5.522137980947264};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(b1[0].alpha[4 * k], peer[k], 0.005 * peer[k]) << k;
}

}  // namespace dynamic_polarizability_test
} // namespace

namespace dynamic_polarizability_e2e {
namespace dynamic_polarizability_test {

// Without a wavelength there is no frequency: the job stops before its SCF
// saying how to ask for one, instead of ending without the tensors.
TEST(DynamicPolarizability, NoWavelengthIsNamed) {
  const talvero::test::ChildResult r = talvero::test::e2e::run(talvero::test::write_temp_file(
      "$system memory=64 disk=-64 $end\n$control task=polarizability theory=dft basis=STO-3G $end\n"
      "$dft functional=pbe $end\n$molecule units=b\n cartesian\n 8 0.0 0.0 0.221664\n"
      " 1 0.0 1.430901 -0.886665\n 1 0.0 -1.430901 -0.886665\n$end\n"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("\n POLARIZABILITY of theory DFT is the response at the photon energies of"
                       " $control wavelength=, and the input gives none: give wavelength= in nm (0"
                       " for the static tensor)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Analytic Evaluation of Dynamic Polarizabilities"), std::string::npos);
  EXPECT_EQ(r.out.find("Total energy (DFT)"), std::string::npos) << r.out;
}

}  // namespace dynamic_polarizability_test
} // namespace

namespace dynamic_polarizability_e2e {
namespace dynamic_polarizability_test {

// The nine elements printed under a heading, per frequency block.
std::vector<std::vector<double>> tensors(const std::string& out, const std::string& heading) {
  std::vector<std::vector<double>> all;
  std::size_t at = 0;
  while ((at = out.find(heading, at)) != std::string::npos) {
    std::istringstream lines(out.substr(at + heading.size()));
    std::string line;
    std::vector<double> t;
    for (int row = 0; row < 3 && std::getline(lines, line); ++row) {
      for (char& c : line)
        if (c == '=') c = ' ';
      std::istringstream w(line);
      std::string tag;
      double x;
      while (w >> tag >> x) t.push_back(x);
    }
    all.push_back(t);
    ++at;
  }
  return all;
}

std::string hydrogen_peroxide(double sign) {
  // A non-planar (chiral) geometry in bohr; sign -1 gives its mirror image
  // through the origin. The grid, coarser than the default (accuracy 1e-7,
  // half the run time), inverts with the molecule.
  const double xyz[4][3] = {
      {1.34, -0.12, 0.09}, {-1.34, 0.12, 0.09}, {1.70, 1.55, -0.56}, {-1.70, -1.55, -0.56}};
  const int z[4] = {8, 8, 1, 1};
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n$control task=polarizability theory=dft basis=6-31G"
       " wavelength=0,500 $end\n$dft functional=pbe $end\n$scf convergence=1e-10,1e-8 $end\n"
       "$grid accuracy=1e-7 $end\n$molecule units=b\n cartesian\n";
  for (int a = 0; a < 4; ++a)
    s << " " << z[a] << " " << sign * xyz[a][0] << " " << sign * xyz[a][1] << " "
      << sign * xyz[a][2] << "\n";
  s << "$end\n";
  return talvero::test::write_temp_file(s.str());
}

// The dipole-magnetic dipole tensor of a chiral molecule: zero at zero
// frequency, nonzero at another, of opposite sign for the mirror image
// (it is a pseudotensor; the polarisability stays), the same on two
// processes.
TEST(DynamicPolarizability, MagneticDipoleTensorOfAChiralMolecule) {
  const std::vector<ChildResult> ones =
      run_together({hydrogen_peroxide(1.0), hydrogen_peroxide(-1.0)});
  const ChildResult &r = ones[0], &m = ones[1];
  const ChildResult p = run(hydrogen_peroxide(1.0), 2);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(m.status, 0) << m.out;
  ASSERT_EQ(p.status, 0) << p.out;
  const std::string g = " Electric Dipole - Magnetic Dipole:\n";
  const auto Gr = tensors(r.out, g), Gm = tensors(m.out, g), Gp = tensors(p.out, g);
  const auto Ar = blocks(r.out), Am = blocks(m.out);
  ASSERT_EQ(Gr.size(), 2u) << r.out;
  ASSERT_EQ(Gm.size(), 2u) << m.out;
  ASSERT_EQ(Gp.size(), 2u) << p.out;
  ASSERT_EQ(Ar.size(), 2u);
  ASSERT_EQ(Am.size(), 2u);
  double largest = 0.0;
  for (int e = 0; e < 9; ++e) {
    ASSERT_EQ(Gr[1].size(), 9u);
    EXPECT_NEAR(Gr[0][e], 0.0, 1e-8) << e;
    EXPECT_NEAR(Gm[1][e], -Gr[1][e], 1e-6) << e;
    EXPECT_NEAR(Gp[1][e], Gr[1][e], 1e-6) << e;
    EXPECT_NEAR(Am[1].alpha[e], Ar[1].alpha[e], 1e-6) << e;
    largest = std::max(largest, std::fabs(Gr[1][e]));
  }
  EXPECT_GT(largest, 1e-3);
  // The trace (optical rotation) of a chiral molecule does not vanish.
  EXPECT_GT(std::fabs(Gr[1][0] + Gr[1][4] + Gr[1][8]), 1e-3);
}

}  // namespace dynamic_polarizability_test
} // namespace
