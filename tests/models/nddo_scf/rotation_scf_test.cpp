// The rotation SCF in an orthonormal basis against the program's DIIS SCF
// (Roothaan) on the same one-electron matrix and supermatrix, its printed
// energies (accepted steps never rise), the open shell and the
// Coulomb-only form, and the count of runs that end unconverged.
#include "models/nddo_scf/rotation_scf.hpp"
#include "scf/hf/small_scf.hpp"

#include "dense_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace {

using Vec = std::vector<double>;
using test::packed_at;

constexpr int kOrbitals = 6, kAux = 9;

// A model problem: H with a spread diagonal, (ij|kl) = sum_P B_ij,P B_kl,P
// (positive semidefinite like real integrals).
struct Model {
  Vec H, V;
  Model() {
    const int n = kOrbitals, np = n * (n + 1) / 2;
    H.assign(np, 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        H[packed_at(i, j)] = i == j ? -2.0 + 0.6 * i : 0.15 * std::sin(1.0 + i + 2.0 * j);
    Vec B(static_cast<std::size_t>(np) * kAux);
    for (int p = 0; p < np; ++p)
      for (int q = 0; q < kAux; ++q) B[p * kAux + q] = 0.12 * std::cos(0.7 * p + 1.3 * q + 0.2);
    V.assign(static_cast<std::size_t>(np) * (np + 1) / 2, 0.0);
    for (int p = 0; p < np; ++p)
      for (int r = 0; r <= p; ++r) {
        double s = 0.0;
        for (int q = 0; q < kAux; ++q) s += B[p * kAux + q] * B[r * kAux + q];
        V[static_cast<std::size_t>(p) * (p + 1) / 2 + r] = s;
      }
  }
};

struct ScfRun {
  double E;
  int unconverged;
  std::string out;
};

ScfRun rotate(Model m, int na, int nb, int coulomb_only, int limit) {
  const int n = kOrbitals, np = n * (n + 1) / 2;
  Vec C(n * n, 0.0), e(n), P0(np, 0.0), P(np), G(np);
  for (int k = 0; k < n; ++k) C[k * n + k] = 1.0;
  double E = 0.25;
  int unconverged = 0;
  nddo_rotation_scf_args a;
  a.V = m.V.data();
  a.H = m.H.data();
  a.P0 = P0.data();
  a.P_total = P.data();
  a.G_total = G.data();
  a.C = C.data();
  a.e = e.data();
  a.E = &E;
  a.unconverged = &unconverged;
  a.na = na;
  a.nb = nb;
  a.n = n;
  a.coulomb_only = coulomb_only;
  a.limit = limit;
  a.final_outputs = 0;
  a.print = 1;
  const std::string out = test::capture_stdout([&] { nddo_scf_rotation_orthonormal(a); });
  return {E, unconverged, out};
}

double roothaan(const Model& m) {
  const int n = kOrbitals, np = n * (n + 1) / 2;
  Vec S(np, 0.0), Ca(n * n, 0.0), Cb(n * n), ea(n), eb(n);
  for (int k = 0; k < n; ++k) {
    S[packed_at(k, k)] = 1.0;
    Ca[k * n + k] = 1.0;
  }
  Cb = Ca;
  double e = 0.0;
  test::capture_stdout([&] {
    scf_small_loop(S.data(), m.H.data(), m.V.data(), Ca.data(), Cb.data(), ea.data(), eb.data(),
                   &e, n, 2, 2, 1);
  });
  return e;
}

TEST(NddoRotationScf, EqualsTheDiisScfAndAcceptedEnergiesNeverRise) {
  test::init_runtime();
  const Model m;
  const ScfRun r = rotate(m, 2, 2, 0, 256);
  EXPECT_EQ(r.unconverged, 0);
  EXPECT_NEAR(r.E - 0.25, roothaan(m), 1e-10);
  std::istringstream in(r.out);
  std::string line;
  double last = 1e300;
  int lines = 0;
  while (std::getline(in, line)) {
    if (line.rfind(" it=", 0) != 0) continue;
    const double E = std::stod(line.substr(line.find("E=") + 2));
    EXPECT_LE(E, last + 1e-10) << line;
    last = E;
    ++lines;
  }
  EXPECT_GT(lines, 2);
}

TEST(NddoRotationScf, OpenShellCoulombOnlyAndTheUnconvergedCount) {
  test::init_runtime();
  const Model m;
  EXPECT_EQ(rotate(m, 3, 2, 0, 256).unconverged, 0);
  EXPECT_EQ(rotate(m, 2, 2, 1, 256).unconverged, 0);
  // Three iterations: three lines, the run counted as unconverged.
  const ScfRun stopped = rotate(m, 2, 2, 0, 3);
  EXPECT_EQ(stopped.unconverged, 1);
  EXPECT_NE(stopped.out.find(" it=  2: E="), std::string::npos) << stopped.out;
  EXPECT_EQ(stopped.out.find(" it=  3: E="), std::string::npos) << stopped.out;
}

} // namespace
} // namespace talvero
