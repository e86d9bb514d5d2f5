// The energy, gradient and right-hand-side steps of the full-MO-basis
// unrestricted family on a random model (symmetric h, integrals with the
// eightfold symmetry, two unrelated orthonormal orbital sets, random
// antisymmetric amplitudes): the reference energy against the AO-density
// expression, the zero-amplitude identities, and the rotation blocks of the
// right-hand side against central differences of E0 + E2; the densities'
// trace for any amplitudes, and at convergence their contraction with h and
// V against the energy and with a perturbation M against the finite-field
// derivative of the energy.
#include "correlation/full_basis_unrestricted/uncc_model.hpp"
#include "correlation/full_basis_unrestricted/uncc_run.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace talvero::uncc_model_test {
namespace {

using i64 = std::int64_t;

struct Model {
  uncc_counts n;
  std::vector<double> h, V, C[2];
  std::vector<double> T[3];
};

// Orbitals close to the AOs (unit matrix plus a random part, Gram-Schmidt),
// so that every denominator of the model stays away from zero.
Model random_model(uncc_counts n, unsigned seed) {
  Model m;
  m.n = n;
  const int N = n.N;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  m.h.assign(i64(N) * N, 0.0);
  for (int p = 0; p < N; ++p) {
    m.h[p + N * p] = -2.0 + 3.0 * p / (N - 1) + 0.1 * u(rng);
    for (int q = 0; q < p; ++q) m.h[p + N * q] = m.h[q + N * p] = 0.2 * u(rng);
  }
  const i64 n4 = i64(N) * N * N * N;
  std::vector<double> raw(n4);
  for (double& x : raw) x = 0.1 * u(rng);
  auto at = [N](i64 p, i64 q, i64 r, i64 s) { return p + N * (q + N * (r + N * s)); };
  m.V.assign(n4, 0.0);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q)
      for (int r = 0; r < N; ++r)
        for (int s = 0; s < N; ++s)
          m.V[at(p, q, r, s)] = (raw[at(p, q, r, s)] + raw[at(q, p, r, s)] + raw[at(p, q, s, r)] +
                                 raw[at(q, p, s, r)] + raw[at(r, s, p, q)] + raw[at(s, r, p, q)] +
                                 raw[at(r, s, q, p)] + raw[at(s, r, q, p)]) /
                                    8 +
                                (p == q && r == s ? 0.3 : 0.0);
  for (auto& C : m.C) {
    C.assign(i64(N) * N, 0.0);
    for (int k = 0; k < N; ++k) {
      double* c = &C[i64(N) * k];
      for (int p = 0; p < N; ++p) c[p] = (p == k ? 1.0 : 0.0) + 0.2 * u(rng);
      for (int l = 0; l < k; ++l) {
        const double* d = &C[i64(N) * l];
        double o = 0.0;
        for (int p = 0; p < N; ++p) o += c[p] * d[p];
        for (int p = 0; p < N; ++p) c[p] -= o * d[p];
      }
      double s = 0.0;
      for (int p = 0; p < N; ++p) s += c[p] * c[p];
      for (int p = 0; p < N; ++p) c[p] /= std::sqrt(s);
    }
  }
  // Amplitudes: aa and bb antisymmetric in both pairs.
  for (int b = 0; b < 3; ++b) {
    m.T[b].assign(n.doubles(b), 0.0);
    if (b == 2) {
      for (double& x : m.T[b]) x = 0.05 * u(rng);
      continue;
    }
    const i64 v = n.Nv(b), o = n.No(b);
    auto t = [&](i64 a, i64 c, i64 i, i64 j) -> double& {
      return m.T[b][a + v * (c + v * (i + o * j))];
    };
    for (i64 j = 0; j < o; ++j)
      for (i64 i = 0; i < j; ++i)
        for (i64 c = 0; c < v; ++c)
          for (i64 a = 0; a < c; ++a) {
            const double x = 0.05 * u(rng);
            t(a, c, i, j) = t(c, a, j, i) = x;
            t(c, a, i, j) = t(a, c, j, i) = -x;
          }
  }
  return m;
}

struct Outputs {
  double E0 = 0.0, E2 = 0.0;
  std::vector<double> rot, dbl, fock;
  uncc_rotation_set G;
  uncc_doubles_set R;
  uncc_fock_set F;
  explicit Outputs(const uncc_counts& n)
      : rot(n.rotations_total()), dbl(n.doubles_total()), fock(2 * i64(n.N) * n.N) {
    uncc_cut_rotations(rot.data(), n, &G);
    uncc_cut_doubles(dbl.data(), n, &R);
    double* at = fock.data();
    for (int s = 0; s < 2; ++s) {
      F.cc[s] = at;
      at += i64(n.Nc) * n.Nc;
      F.oo[s] = at;
      at += i64(n.No(s)) * n.No(s);
      F.vv[s] = at;
      at += i64(n.Nv(s)) * n.Nv(s);
    }
  }
};

uncc_step_inputs inputs(const Model& m, const double* Ca, const double* Cb, bool amplitudes) {
  uncc_step_inputs in;
  in.h = m.h.data();
  in.V = m.V.data();
  in.Ca = Ca;
  in.Cb = Cb;
  for (int b = 0; b < 3; ++b) in.T.b[b] = amplitudes ? m.T[b].data() : nullptr;
  in.n = m.n;
  return in;
}

double energy(const Model& m, const std::vector<double>& Ca, const std::vector<double>& Cb) {
  Outputs o(m.n);
  uncc_energy_gradient(inputs(m, Ca.data(), Cb.data(), true), &o.E0, &o.E2, o.G, o.R, o.F);
  return o.E0 + o.E2;
}

class UnccModel : public ::testing::TestWithParam<uncc_counts> {
protected:
  void SetUp() override { test::init_runtime(64, 64); }
};

// (N, Nc, Noa, Nob): open shell with a core, no core, and a closed shell.
INSTANTIATE_TEST_SUITE_P(Counts, UnccModel,
                         ::testing::Values(uncc_counts{6, 1, 2, 1}, uncc_counts{5, 0, 2, 1},
                                           uncc_counts{6, 1, 2, 2}),
                         [](const ::testing::TestParamInfo<uncc_counts>& i) {
                           const uncc_counts& n = i.param;
                           return "N" + std::to_string(n.N) + "c" + std::to_string(n.Nc) + "o" +
                                  std::to_string(n.Noa) + "_" + std::to_string(n.Nob);
                         });

// The reference energy equals tr(D h) + 1/2 sum [(mn|ls)(D_mn D_ls) - exchange]
// over the AO densities of both spins; with zero amplitudes E2 = 0, the
// occupied-virtual gradient is the Fock element and the residuals are the
// integrals.
TEST_P(UnccModel, ReferenceEnergyAndZeroAmplitudeIdentities) {
  const Model m = random_model(GetParam(), 11);
  const uncc_counts& n = m.n;
  const int N = n.N;
  std::vector<double> zero(n.doubles_total(), 0.0);
  uncc_step_inputs in = inputs(m, m.C[0].data(), m.C[1].data(), false);
  uncc_doubles_set Z;
  uncc_cut_doubles(zero.data(), n, &Z);
  for (int b = 0; b < 3; ++b) in.T.b[b] = Z.b[b];
  Outputs o(n);
  uncc_energy_gradient(in, &o.E0, &o.E2, o.G, o.R, o.F);

  std::vector<double> D[2];
  for (int s = 0; s < 2; ++s) {
    D[s].assign(i64(N) * N, 0.0);
    for (int k = 0; k < n.Nc + n.No(s); ++k)
      for (int q = 0; q < N; ++q)
        for (int p = 0; p < N; ++p) D[s][p + N * q] += m.C[s][p + N * k] * m.C[s][q + N * k];
  }
  auto at = [N](i64 p, i64 q, i64 r, i64 s) { return p + N * (q + N * (r + N * s)); };
  double want = 0.0;
  for (int q = 0; q < N; ++q)
    for (int p = 0; p < N; ++p) want += (D[0][p + N * q] + D[1][p + N * q]) * m.h[p + N * q];
  for (int s = 0; s < N; ++s)
    for (int r = 0; r < N; ++r)
      for (int q = 0; q < N; ++q)
        for (int p = 0; p < N; ++p) {
          const double v = m.V[at(p, q, r, s)];
          const double Dt = D[0][p + N * q] + D[1][p + N * q];
          const double Dr = D[0][r + N * s] + D[1][r + N * s];
          want += 0.5 * v *
                  (Dt * Dr - D[0][p + N * s] * D[0][r + N * q] - D[1][p + N * s] * D[1][r + N * q]);
        }
  EXPECT_NEAR(o.E0, want, 1e-12);
  EXPECT_EQ(o.E2, 0.0);

  // Fock element F_s(a, i) = C_a^T (h + J - K_s) C_i and the integrals
  // <ab||ij>, <aB|iJ> from the AO arrays.
  auto fock_ao = [&](int s, int P, int Q) {
    double x = 0.0;
    for (int q = 0; q < N; ++q)
      for (int p = 0; p < N; ++p) {
        double f = m.h[p + N * q];
        for (int l = 0; l < N; ++l)
          for (int k = 0; k < N; ++k)
            f += m.V[at(p, q, k, l)] * (D[0][k + N * l] + D[1][k + N * l]) -
                 m.V[at(p, l, k, q)] * D[s][k + N * l];
        x += m.C[s][p + N * P] * f * m.C[s][q + N * Q];
      }
    return x;
  };
  auto chem = [&](int s1, int s2, int P, int Q, int R, int S) {
    double x = 0.0;
    for (int s = 0; s < N; ++s)
      for (int r = 0; r < N; ++r)
        for (int q = 0; q < N; ++q)
          for (int p = 0; p < N; ++p)
            x += m.C[s1][p + N * P] * m.C[s1][q + N * Q] * m.C[s2][r + N * R] * m.C[s2][s + N * S] *
                 m.V[at(p, q, r, s)];
    return x;
  };
  for (int s = 0; s < 2; ++s) {
    const int ov = n.Nc + n.No(s), nv = n.Nv(s), no = n.No(s);
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a)
        EXPECT_NEAR(o.G.b[4 + s][a + nv * i], fock_ao(s, ov + a, n.Nc + i), 1e-12);
    // One element of each doubles block.
    if (no > 1 && nv > 1) {
      EXPECT_NEAR(o.R.b[s][1 + nv * (0 + nv * (0 + no * 1))],
                  chem(s, s, ov + 1, n.Nc, ov, n.Nc + 1) - chem(s, s, ov + 1, n.Nc + 1, ov, n.Nc),
                  1e-12);
    }
  }
  const int va = n.Nva(), vb = n.Nvb(), oa = n.Noa;
  EXPECT_NEAR(o.R.b[2][1 + va * (2 + vb * (oa - 1))],
              chem(0, 1, n.Nc + oa + 1, n.Nc + oa - 1, n.Nc + n.Nob + 2, n.Nc), 1e-12);
}

// Each rotation element of the right-hand side is the derivative of
// E0 + E2 (amplitudes fixed) by the angle of that rotation, with the lower
// orbital l <- cos t l + sin t u and the upper u <- cos t u - sin t l.
TEST_P(UnccModel, RightHandSideIsTheRotationDerivativeOfTheEnergy) {
  const Model m = random_model(GetParam(), 23);
  const uncc_counts& n = m.n;
  const int N = n.N;
  std::vector<double> rot(n.rotations_total()), dbl(n.doubles_total());
  uncc_rotation_set B;
  uncc_doubles_set Bd;
  uncc_cut_rotations(rot.data(), n, &B);
  uncc_cut_doubles(dbl.data(), n, &Bd);
  uncc_response_setup(inputs(m, m.C[0].data(), m.C[1].data(), true), B, Bd);

  const double h = 1e-4;
  int checked = 0;
  for (int block = 0; block < 6; ++block) {
    const int s = block % 2, cls = block / 2;
    const int lower0 = cls == 2 ? n.Nc : 0, nl = cls == 2 ? n.No(s) : n.Nc;
    const int upper0 = cls == 0 ? n.Nc : n.Nc + n.No(s), nu = cls == 0 ? n.No(s) : n.Nv(s);
    for (int l = 0; l < nl; ++l)
      for (int u = 0; u < nu; ++u) {
        double e[2];
        for (int k = 0; k < 2; ++k) {
          std::vector<double> C[2] = {m.C[0], m.C[1]};
          const double t = k == 0 ? h : -h, c = std::cos(t), sn = std::sin(t);
          double* L = &C[s][i64(N) * (lower0 + l)];
          double* U = &C[s][i64(N) * (upper0 + u)];
          for (int p = 0; p < N; ++p) {
            const double x = L[p], y = U[p];
            L[p] = c * x + sn * y;
            U[p] = c * y - sn * x;
          }
          e[k] = energy(m, C[0], C[1]);
        }
        EXPECT_NEAR(B.b[block][u + nu * l], (e[0] - e[1]) / (2 * h), 1e-7)
            << "block " << block << " (" << u << ", " << l << ")";
        ++checked;
      }
  }
  EXPECT_EQ(checked, n.rotations_total());
}

double contract(const std::vector<double>& a, const double* b) {
  double x = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) x += a[k] * b[k];
  return x;
}

// With orthonormal orbitals (unit AO metric) the one-particle density holds
// 2 Nc + Noa + Nob electrons whatever the amplitudes and response amplitudes
// (the correlation blocks are traceless); with both zero, D and P give the
// reference energy.
TEST_P(UnccModel, DensityTraceAndReferenceEnergy) {
  const Model m = random_model(GetParam(), 5);
  const uncc_counts& n = m.n;
  const int N = n.N;
  const i64 n2 = i64(N) * N;
  std::vector<double> Zarea(n.rotations_total() + n.doubles_total()), D(n2), P(n2 * n2);
  uncc_vector Z;
  uncc_cut_vector(Zarea.data(), n, &Z);
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  for (double& x : Zarea) x = u(rng);
  const uncc_step_inputs in = inputs(m, m.C[0].data(), m.C[1].data(), true);
  uncc_build_densities(D.data(), P.data(), in, Z);
  double trace = 0.0;
  for (int p = 0; p < N; ++p) trace += D[p + N * p];
  EXPECT_NEAR(trace, 2 * n.Nc + n.Noa + n.Nob, 1e-12);
  for (int q = 0; q < N; ++q)
    for (int p = 0; p < q; ++p) EXPECT_NEAR(D[p + N * q], D[q + N * p], 1e-14);

  std::vector<double> zero(n.doubles_total(), 0.0);
  uncc_step_inputs in0 = in;
  for (int b = 0; b < 3; ++b) in0.T.b[b] = zero.data();
  for (double& x : Zarea) x = 0.0;
  uncc_build_densities(D.data(), P.data(), in0, Z);
  Outputs o(n);
  uncc_energy_gradient(in0, &o.E0, &o.E2, o.G, o.R, o.F);
  EXPECT_NEAR(contract(D, m.h.data()) + contract(P, m.V.data()), o.E0, 1e-12);
}

// A random response vector whose aa and bb blocks are antisymmetric in both
// pairs.
std::vector<double> random_vector(const uncc_counts& n, unsigned seed, uncc_vector* x) {
  std::vector<double> area(n.rotations_total() + n.doubles_total());
  uncc_cut_vector(area.data(), n, x);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& v : area) v = u(rng);
  for (int b = 0; b < 2; ++b) {
    const i64 v = n.Nv(b), o = n.No(b);
    double* d = x->d.b[b];
    auto at = [&](i64 a, i64 c, i64 i, i64 j) -> double& {
      return d[a + v * (c + v * (i + o * j))];
    };
    for (i64 j = 0; j < o; ++j)
      for (i64 i = 0; i <= j; ++i)
        for (i64 c = 0; c < v; ++c)
          for (i64 a = 0; a <= c; ++a) {
            const double m =
                (at(a, c, i, j) - at(c, a, i, j) - at(a, c, j, i) + at(c, a, j, i)) / 4;
            at(a, c, i, j) = at(c, a, j, i) = m;
            at(c, a, i, j) = at(a, c, j, i) = -m;
          }
  }
  return area;
}

// The weighted product: plain over the rotation, aa and bb blocks, four
// times over the ab block.
double weighted(const uncc_vector& x, const uncc_vector& y, const uncc_counts& n) {
  double s = 0.0;
  for (int b = 0; b < 6; ++b)
    for (i64 k = 0; k < n.rotations(b); ++k) s += x.r.b[b][k] * y.r.b[b][k];
  for (int b = 0; b < 3; ++b)
    for (i64 k = 0; k < n.doubles(b); ++k) s += (b == 2 ? 4.0 : 1.0) * x.d.b[b][k] * y.d.b[b][k];
  return s;
}

// The operator of the response loop (B) and its rotated-block form (A) are
// adjoint under the weighted product, (y, B z) = (A y, z); both are linear.
TEST_P(UnccModel, ResponseOperatorsAreAdjoint) {
  const Model m = random_model(GetParam(), 29);
  const uncc_counts& n = m.n;
  const uncc_step_inputs in = inputs(m, m.C[0].data(), m.C[1].data(), true);
  uncc_vector y, z, By, Bz, Ay, Az2;
  const std::vector<double> ya = random_vector(n, 1, &y), za = random_vector(n, 2, &z);
  std::vector<double> bz = random_vector(n, 3, &Bz), ay = random_vector(n, 4, &Ay);
  std::vector<double> az2 = random_vector(n, 5, &Az2);
  std::fill(bz.begin(), bz.end(), 0.0);
  std::fill(ay.begin(), ay.end(), 0.0);
  std::fill(az2.begin(), az2.end(), 0.0);
  uncc_response_step(in, Bz, z, 1);
  uncc_response_step(in, Ay, y, 0);
  const double yBz = weighted(y, Bz, n), Ayz = weighted(Ay, z, n);
  EXPECT_GT(std::fabs(yBz), 1e-3);
  EXPECT_NEAR(yBz, Ayz, 1e-12 * (1.0 + std::fabs(yBz)));
  // Linear in the vector; a second call adds the product again.
  std::vector<double> z2 = za;
  for (double& v : z2) v *= 2.0;
  uncc_vector Z2, Az;
  uncc_cut_vector(z2.data(), n, &Z2);
  std::vector<double> az = random_vector(n, 6, &Az);
  std::fill(az.begin(), az.end(), 0.0);
  uncc_response_step(in, Az2, Z2, 0);
  uncc_response_step(in, Az, z, 0);
  uncc_response_step(in, Az, z, 0);
  for (std::size_t k = 0; k < az.size(); ++k) EXPECT_NEAR(az2[k], az[k], 1e-12);
}

// With one orbital set for both spins, equal alpha and beta blocks and mixed
// doubles unchanged by exchanging the electrons, both operator forms give
// equal alpha and beta increments.
TEST(UnccResponse, SpinMirrorSymmetricInputsGiveEqualIncrements) {
  test::init_runtime(64, 64);
  Model m = random_model({6, 1, 2, 2}, 31);
  const uncc_counts& n = m.n;
  m.C[1] = m.C[0];
  m.T[1] = m.T[0];
  const i64 v = n.Nva(), o = n.Noa;
  auto mirror = [&](double* d) {
    for (i64 j = 0; j < o; ++j)
      for (i64 i = 0; i < o; ++i)
        for (i64 b = 0; b < v; ++b)
          for (i64 a = 0; a < v; ++a) {
            double& x = d[a + v * (b + v * (i + o * j))];
            double& y = d[b + v * (a + v * (j + o * i))];
            x = y = (x + y) / 2;
          }
  };
  mirror(m.T[2].data());
  uncc_vector z;
  std::vector<double> za = random_vector(n, 8, &z);
  for (int b = 0; b < 6; b += 2) std::copy(z.r.b[b], z.r.b[b] + n.rotations(b), z.r.b[b + 1]);
  std::copy(z.d.b[0], z.d.b[0] + n.doubles(0), z.d.b[1]);
  mirror(z.d.b[2]);
  const uncc_step_inputs in = inputs(m, m.C[0].data(), m.C[1].data(), true);
  for (int selector : {1, 0}) {
    uncc_vector r;
    std::vector<double> ra = random_vector(n, 9, &r);
    std::fill(ra.begin(), ra.end(), 0.0);
    uncc_response_step(in, r, z, selector);
    double size = 0.0;
    for (int b = 0; b < 6; b += 2)
      for (i64 k = 0; k < n.rotations(b); ++k) {
        EXPECT_NEAR(r.r.b[b][k], r.r.b[b + 1][k], 1e-12) << selector << " block " << b;
        size += std::fabs(r.r.b[b][k]);
      }
    for (i64 k = 0; k < n.doubles(0); ++k) EXPECT_NEAR(r.d.b[0][k], r.d.b[1][k], 1e-12);
    EXPECT_GT(size, 1e-3);
  }
}

// The converged energy and densities of the model for h + lambda M.
struct Converged {
  double E = 0.0;
  std::vector<double> D, P;
};
Converged converge(const Model& m, const std::vector<double>& h) {
  const uncc_counts& n = m.n;
  const i64 n2 = i64(n.N) * n.N;
  std::vector<double> area(uncc_solver::doubles(n));
  uncc_solver x(area.data(), n);
  std::copy(h.begin(), h.end(), x.h);
  std::copy(m.V.begin(), m.V.end(), x.V);
  std::copy(m.C[0].begin(), m.C[0].end(), x.C[0]);
  std::copy(m.C[1].begin(), m.C[1].end(), x.C[1]);
  Converged c;
  EXPECT_TRUE(uncc_optimise(x, 0.0, &c.E));
  EXPECT_TRUE(uncc_solve_response(x));
  c.D.assign(x.D, x.D + n2);
  c.P.assign(x.P, x.P + n2 * n2);
  return c;
}

// At convergence sum D h + sum P V is E0 + E2 (the response terms vanish
// with the residuals), and the densities are the derivatives of the energy:
// dE/dlambda for h + lambda M equals sum D M.
TEST_P(UnccModel, ConvergedDensitiesAreEnergyDerivatives) {
  const Model m = random_model(GetParam(), 17);
  const int N = m.n.N;
  testing::internal::CaptureStdout();
  const Converged c = converge(m, m.h);
  std::vector<double> M(i64(N) * N), hp = m.h, hm = m.h;
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int q = 0; q < N; ++q)
    for (int p = 0; p <= q; ++p) M[p + N * q] = M[q + N * p] = u(rng);
  const double lambda = 1e-4;
  for (std::size_t k = 0; k < M.size(); ++k) {
    hp[k] += lambda * M[k];
    hm[k] -= lambda * M[k];
  }
  const double ep = converge(m, hp).E, em = converge(m, hm).E;
  testing::internal::GetCapturedStdout();
  EXPECT_NEAR(contract(c.D, m.h.data()) + contract(c.P, m.V.data()), c.E, 1e-9);
  EXPECT_NEAR((ep - em) / (2 * lambda), contract(c.D, M.data()), 1e-7);
}

// A norm that is not a number never passes the convergence test: the loop
// ends after its 64 passes and says it did not converge.
TEST(UnccIteration, NotANumberNeverConverges) {
  test::init_runtime(64, 64);
  Model m = random_model({5, 0, 2, 1}, 7);
  m.h[1] = m.h[5] = std::nan("");
  std::vector<double> area(uncc_solver::doubles(m.n));
  uncc_solver x(area.data(), m.n);
  std::copy(m.h.begin(), m.h.end(), x.h);
  std::copy(m.V.begin(), m.V.end(), x.V);
  std::copy(m.C[0].begin(), m.C[0].end(), x.C[0]);
  std::copy(m.C[1].begin(), m.C[1].end(), x.C[1]);
  double e = 0.0;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(uncc_optimise(x, 0.0, &e));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\nit=63: E="), std::string::npos);
  EXPECT_EQ(out.find("\nit=64"), std::string::npos);
}

} // namespace
} // namespace talvero::uncc_model_test
