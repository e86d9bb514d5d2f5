// The rotation SCF in an orthonormal basis against the program's DIIS SCF
// (Roothaan) on the same one-electron matrix and supermatrix, its printed
// energies (accepted steps never rise), the open shell and the
// Coulomb-only form, and the count of runs that end unconverged; the
// overlap scheme over a non-orthogonal basis against the DIIS SCF on the
// same S, its S-derivative term against central differences of the
// converged energy, and its stop on an overlap that is not positive
// definite; the response solver over the same basis, its relaxed density
// against central differences of the SCF energy plus an orbital target.
#include "models/nddo_scf/rotation_scf.hpp"
#include "models/nddo_scf/second_order.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "scf/hf/small_scf.hpp"

#include "dense_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace rotation_scf_test {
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

struct OverlapRun {
  double E;
  int unconverged;
  Vec Ws, P, C, e;
};

OverlapRun rotate_overlap(Model m, const Vec& S, int na, int nb, int coulomb_only) {
  const int n = kOrbitals, np = n * (n + 1) / 2;
  Vec C(n * n, 0.0), e(n);
  for (int k = 0; k < n; ++k) C[k * n + k] = 1.0;
  OverlapRun r{0.25, 0, Vec(np), Vec(np), {}, {}};
  nddo_rotation_scf_args a;
  a.V = m.V.data();
  a.H = m.H.data();
  a.S = S.data();
  a.Ws = r.Ws.data();
  a.P_total = r.P.data();
  a.C = C.data();
  a.e = e.data();
  a.E = &r.E;
  a.unconverged = &r.unconverged;
  a.na = na;
  a.nb = nb;
  a.n = n;
  a.coulomb_only = coulomb_only;
  a.print = 0;
  nddo_scf_rotation_overlap(a);
  r.C = C;
  r.e = e;
  return r;
}

TEST(NddoRotationScf, OverlapSchemeEqualsTheDiisScfWithItsOverlapDerivative) {
  test::init_runtime();
  const Model m;
  const int n = kOrbitals, np = n * (n + 1) / 2;
  const Vec S = test::dense_to_packed(test::random_positive_definite(n, 11, 0.15), n);
  // Closed shell: the DIIS SCF on the same S, H and V.
  const OverlapRun r = rotate_overlap(m, S, 2, 2, 0);
  EXPECT_EQ(r.unconverged, 0);
  {
    Vec Ca(n * n, 0.0), Cb, ea(n), eb(n);
    for (int k = 0; k < n; ++k) Ca[k * n + k] = 1.0;
    Cb = Ca;
    double e = 0.0;
    test::capture_stdout([&] {
      scf_small_loop(S.data(), m.H.data(), m.V.data(), Ca.data(), Cb.data(), ea.data(), eb.data(),
                     &e, n, 2, 2, 1);
    });
    EXPECT_NEAR(r.E - 0.25, e, 1e-10);
  }
  // The total density holds the electrons: tr(P S) = na + nb.
  double electrons = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) electrons += r.P[packed_at(i, j)] * S[packed_at(i, j)];
  EXPECT_NEAR(electrons, 4.0, 1e-10);
  // dE = sum_ij Ws_ij dS_ij against central differences of the converged
  // energy along a symmetric direction, closed shell, open shell and
  // Coulomb-only.
  const Vec dS = test::random_values(static_cast<std::size_t>(np), 3);
  struct Case {
    int na, nb, coulomb_only;
  };
  for (const Case& c : {Case{2, 2, 0}, Case{3, 2, 0}, Case{2, 2, 1}}) {
    const OverlapRun at = rotate_overlap(m, S, c.na, c.nb, c.coulomb_only);
    ASSERT_EQ(at.unconverged, 0);
    double analytic = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) analytic += at.Ws[packed_at(i, j)] * dS[packed_at(i, j)];
    const double h = 2e-5; // the difference error falls as h^2 (5e-7 at 1e-4)
    Vec Sp = S, Sm = S;
    for (int p = 0; p < np; ++p) {
      Sp[p] += h * dS[p];
      Sm[p] -= h * dS[p];
    }
    const double fd = (rotate_overlap(m, Sp, c.na, c.nb, c.coulomb_only).E -
                       rotate_overlap(m, Sm, c.na, c.nb, c.coulomb_only).E) / (2 * h);
    EXPECT_NEAR(analytic, fd, 1e-7) << c.na << " " << c.nb << " " << c.coulomb_only;
  }
}

TEST(NddoRotationScf, ResponseOverTheOverlapBasisGivesTheRelaxedDensity) {
  // Target: the SCF energy plus L = sum over the doubly occupied orbitals
  // of c_k^T Q c_k (orbitals in the S^-1/2 basis); its derivative with
  // respect to H is the relaxed total density of the response solver.
  test::init_runtime();
  const Model m;
  const int n = kOrbitals, np = n * (n + 1) / 2;
  const Vec S = test::dense_to_packed(test::random_positive_definite(n, 11, 0.15), n);
  Vec Q(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) Q[i + n * j] = 0.1 * std::cos(0.5 * (i + j) + 0.3 * i * j);
  auto target = [&](const Model& mm) {
    const OverlapRun r = rotate_overlap(mm, S, 2, 2, 0);
    double L = 0.0;
    for (int k = 0; k < 2; ++k)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) L += r.C[k * n + i] * Q[i + n * j] * r.C[k * n + j];
    return r.E + L;
  };
  const OverlapRun r = rotate_overlap(m, S, 2, 2, 0);
  ASSERT_EQ(r.unconverged, 0);
  Vec A(n * n, 0.0);
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) A[k * n + i] += 2.0 * Q[i + n * j] * r.C[k * n + j];
  // M = S^-1/2.
  Vec Sc = S, U(n * n), w(n), M(n * n, 0.0);
  eig_jacobi(Sc.data(), U.data(), w.data(), n, 0);
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) M[i + n * j] += U[k * n + i] * U[k * n + j] / std::sqrt(w[k]);
  Vec V = m.V, Ptot(np), Da(np, 0.0), Db(np, 0.0), W(n * n, 0.0);
  nddo_zvector_args z;
  z.V = V.data();
  z.H = m.H.data();
  z.P_total = Ptot.data();
  z.Da = Da.data();
  z.Db = Db.data();
  z.A = A.data();
  z.C = r.C.data();
  z.e = r.e.data();
  z.M = M.data();
  z.W = W.data();
  z.na = z.nb = 2;
  z.n = n;
  nddo_zvector_overlap(z);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      Model p = m, q = m;
      p.H[packed_at(i, j)] += 1e-4;
      q.H[packed_at(i, j)] -= 1e-4;
      const double fd = (target(p) - target(q)) / 2e-4 * (i == j ? 1.0 : 0.5);
      EXPECT_NEAR(Ptot[packed_at(i, j)], fd, 1e-6) << i << "," << j;
    }
  // W is the derivative of the target with respect to the elements of M;
  // carried through X = S^-1/2 (dX = U [(U^T dS U) o D] U^T, D_ij =
  // -1/(sqrt(w_i) sqrt(w_j) (sqrt(w_i) + sqrt(w_j)))) it gives the
  // derivative along a change of S.
  {
    Vec B(n * n, 0.0); // U^T (W + W^T)/2 U with W column-major
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) {
        double t = 0.0;
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j)
            t += U[a * n + i] * 0.5 * (W[i + n * j] + W[j + n * i]) * U[b * n + j];
        B[a + n * b] = t;
      }
    const Vec dS = test::random_values(static_cast<std::size_t>(np), 7);
    double analytic = 0.0;
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) {
        double us = 0.0; // (U^T dS U)_ab
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) us += U[a * n + i] * dS[packed_at(i, j)] * U[b * n + j];
        const double sa = std::sqrt(w[a]), sb = std::sqrt(w[b]);
        analytic += B[b + n * a] * us * (-1.0 / (sa * sb * (sa + sb)));
      }
    auto target_at = [&](const Vec& Sx) {
      const OverlapRun q = rotate_overlap(m, Sx, 2, 2, 0);
      double L = 0.0;
      for (int k = 0; k < 2; ++k)
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) L += q.C[k * n + i] * Q[i + n * j] * q.C[k * n + j];
      return q.E + L;
    };
    Vec Sp = S, Sm = S;
    for (int p = 0; p < np; ++p) {
      Sp[p] += 2e-5 * dS[p];
      Sm[p] -= 2e-5 * dS[p];
    }
    EXPECT_NEAR(analytic, (target_at(Sp) - target_at(Sm)) / 4e-5, 1e-6);
  }
  // Without a target the relaxed density is the SCF density.
  Vec V0 = m.V, P0(np), D0a(np, 0.0), D0b(np, 0.0), A0(n * n, 0.0);
  z.V = V0.data();
  z.P_total = P0.data();
  z.Da = D0a.data();
  z.Db = D0b.data();
  z.A = A0.data();
  nddo_zvector_overlap(z);
  for (int p = 0; p < np; ++p) EXPECT_NEAR(P0[p], r.P[p], 1e-12) << p;
}

TEST(NddoRotationScf, OverlapNotPositiveDefiniteStops) {
  const Model m;
  const int n = kOrbitals;
  Vec S = test::dense_to_packed(test::dense_identity(n), n);
  S[packed_at(1, 0)] = 1.2; // functions 0 and 1 overlap by more than one
  const test::ChildResult r = test::run_in_child([&] {
    test::init_runtime();
    rotate_overlap(m, S, 2, 2, 0);
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("overlap matrix is not positive definite"), std::string::npos) << r.out;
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

// Two functions of opposite parity (no integral with an odd count of the
// second) and one doubly occupied orbital: the start on the second function
// has no gradient, and its virtual level lies below the occupied one. The
// energy along the one rotation angle t, c = (sin t, cos t), is
// E(t) = 2 h(t) + (cc|cc); the SCF has to see the negative curvature there,
// say so, and go down to the lowest E(t).
TEST(NddoRotationScf, StationaryStateAboveTheMinimumIsFollowedDown) {
  test::init_runtime();
  const double h00 = -1.0, h11 = -0.2, g0000 = 0.6, g1111 = 0.5, g0011 = 0.4, g0101 = 0.1;
  Vec H = {h00, 0.0, h11};
  // Pairs (00), (10), (11); the supermatrix over the pairs, packed.
  Vec V = {g0000, 0.0, g0101, g0011, 0.0, g1111};
  const auto energy = [&](double t) {
    const double s = std::sin(t), c = std::cos(t);
    return 2.0 * (h00 * s * s + h11 * c * c) + g0000 * s * s * s * s + g1111 * c * c * c * c +
           2.0 * s * s * c * c * (g0011 + 2.0 * g0101);
  };
  double lowest = 1e300;
  for (int k = 0; k <= 200000; ++k) lowest = std::min(lowest, energy(3.14159265358979 * k / 200000));
  const double dt = 1e-4, curvature = (energy(dt) + energy(-dt) - 2.0 * energy(0.0)) / (dt * dt);
  ASSERT_LT(curvature, -1.0);

  Vec C = {0.0, 1.0, 1.0, 0.0}, e(2), P0(3, 0.0), P(3), G(3);
  double E = 0.0;
  int unconverged = 0;
  nddo_rotation_scf_args a;
  a.V = V.data();
  a.H = H.data();
  a.P0 = P0.data();
  a.P_total = P.data();
  a.G_total = G.data();
  a.C = C.data();
  a.e = e.data();
  a.E = &E;
  a.unconverged = &unconverged;
  a.na = a.nb = 1;
  a.n = 2;
  a.final_outputs = 0;
  a.print = 1;
  const std::string out = test::capture_stdout([&] { nddo_scf_rotation_orthonormal(a); });
  EXPECT_EQ(unconverged, 0);
  EXPECT_NEAR(E, lowest, 1e-9) << out;
  // The printed eigenvalue is in the units of the gradient, dE/dt / 4.
  const std::string tag = " lowest orbital Hessian eigenvalue ";
  const std::size_t at = out.find(tag);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_NEAR(std::stod(out.substr(at + tag.size())), curvature / 4.0, 1e-5) << out;
}

} // namespace
}  // namespace rotation_scf_test
} // namespace talvero
