// Orbital steps of the Kohn-Sham loop on small synthetic records: the
// canonicalisation rule of diagm, orbital energies as eigenvalues or block
// diagonals, the preconditioner with its gap floor and the halved restricted
// open-shell block, the gradient blocks, the quasi-Newton step cap, the
// Newton step against the exact solution of a diagonal model, the trust
// radius, and the rotation.
#include "scf/ks/dft_orbital_steps.hpp"

#include "../../support/test_support.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "scf/scf_data.hpp"
#include "scf/steps/scf_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace dft_orbital_steps_test {
namespace {

using Vec = std::vector<double>;

std::int64_t pk(int n) { return static_cast<std::int64_t>(n) * (n + 1) / 2; }

void put(const char* name, const Vec& v) {
  rec_write(name, 0, v.data(), 8 * static_cast<std::int64_t>(v.size()));
}
Vec get(const char* name, std::int64_t n, std::int64_t offset = 0) {
  Vec v(static_cast<std::size_t>(n));
  rec_read(name, 8 * offset, v.data(), 8 * n);
  return v;
}

// Packed symmetric matrix from a dense one (column-major n x n).
Vec packed(const Vec& M, int n) {
  Vec P(pk(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) P[pk(i) + j] = M[i + n * j];
  return P;
}

// Random orthogonal matrix (Gram-Schmidt of random columns).
Vec random_orthogonal(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec Q(n * n);
  for (double& x : Q) x = u(gen);
  for (int j = 0; j < n; ++j) {
    for (int k = 0; k < j; ++k) {
      double d = 0.0;
      for (int i = 0; i < n; ++i) d += Q[i + n * j] * Q[i + n * k];
      for (int i = 0; i < n; ++i) Q[i + n * j] -= d * Q[i + n * k];
    }
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += Q[i + n * j] * Q[i + n * j];
    for (int i = 0; i < n; ++i) Q[i + n * j] /= std::sqrt(s);
  }
  return Q;
}

// A = C^T M C (dense) with C n x n and M dense n x n.
Vec transform(const Vec& M, const Vec& C, int n) {
  Vec T(n * n, 0.0), A(n * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) T[i + n * j] += M[i + n * k] * C[k + n * j];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) A[i + n * j] += C[k + n * i] * T[k + n * j];
  return A;
}

struct Fixture {
  scf_dft_records rec;
  scf_data_rec scf;
  scf_dft_step_state s;
  int counters[2] = {0, 0};
  Fixture(int n, int na, int nb, int restricted, int procedure, int diagm = 2) {
    test::init_runtime(16, 16);
    std::memset(&scf, 0, sizeof scf);
    scf.na = na;
    scf.nb = nb;
    scf.restrict_ = restricted;
    scf.xmax = 0.25;
    scf.fixed_quarter = 0.25;
    scf.convergence[0] = 1e-10;
    scf.iterations[0] = 10;
    scf.iterations[1] = 8;
    scf.procedure = procedure;
    scf.diagm = diagm;
    s.rec = &rec;
    s.scf = &scf;
    s.n = n;
    s.Na = na;
    s.Nb = nb;
    s.restricted = restricted;
    s.counters = counters;
    scf_dft_step_records_create(s);
  }
};

// Fock matrix with orbital-basis form A = C^T F C (dense, symmetric) for
// orbitals C; stores "Fa" (and "Fb" = Fa + delta) and "Ca", "Cb".
void store_fock(const Vec& A, const Vec& C, int n, double delta = 0.0) {
  // F = S C A C^T S with S = 1 for orthogonal C: F = C A C^T.
  Vec Ct(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) Ct[i + n * j] = C[j + n * i];
  const Vec F = transform(A, Ct, n);
  Vec Fb = F;
  for (int i = 0; i < n; ++i) Fb[i + n * i] += delta;
  put(rec::Fa, packed(F, n));
  put(rec::Fb, packed(Fb, n));
  put(rec::Ca, C);
  put(rec::Cb, C);
}

TEST(DftOrbitalSteps, CanonicalisationFollowsDiagm) {
  // (diagm, it, extra pass) -> canonical
  struct Case {
    int diagm, it, status, canonical;
  };
  const Case cases[] = {{0, 0, 0, 0}, {0, 3, 1, 0}, {1, 0, 0, 1}, {1, 2, 0, 0}, {1, 2, 1, 0},
                        {2, 0, 0, 1}, {2, 2, 0, 0}, {2, 2, -1, 1}, {3, 2, 0, 1}, {5, 4, 0, 1}};
  const int n = 5, na = 2;
  for (const Case& c : cases) {
    Fixture f(n, na, na, 1, 2, c.diagm);
    const Vec C = random_orthogonal(n, 3);
    Vec A(n * n, 0.0);
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-0.2, 0.2);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) A[i + n * j] = A[j + n * i] = (i == j ? i - 1.0 : u(gen));
    store_fock(A, C, n);
    f.s.it = c.it;
    f.s.status = c.status;
    scf_dft_block_analysis(f.s);
    EXPECT_EQ(f.s.canonical, c.canonical) << c.diagm << " " << c.it << " " << c.status;
    const Vec e = get(rec::ea, n);
    const Vec C1 = get(rec::Ca, n * n);
    const Vec A1 = transform(A, [&] {
      // orbital-basis form in the new orbitals: U = C^T C1
      Vec U(n * n, 0.0);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
          for (int k = 0; k < n; ++k) U[i + n * j] += C[k + n * i] * C1[k + n * j];
      return U;
    }(), n);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(e[i], A1[i + n * i], 1e-12);
    if (c.canonical) {
      // Occupied and virtual blocks diagonal, the occupied-virtual block kept.
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j)
          if ((i < na) == (j < na)) {
            EXPECT_NEAR(A1[i + n * j], 0.0, 1e-12);
          }
      EXPECT_LE(e[0], e[1]);
      EXPECT_LE(e[2], e[3]);
    } else {
      for (std::size_t q = 0; q < C.size(); ++q) EXPECT_EQ(C1[q], C[q]);
      // The Newton step reads the blocks of the non-canonical pass.
      const Vec Foo = get(rec::Fooa, pk(na)), Fvv = get(rec::Fvva, pk(n - na));
      EXPECT_NEAR(Foo[1], A[1], 1e-12);
      EXPECT_NEAR(Fvv[pk(2) + 1], A[4 + n * 3], 1e-12);
    }
  }
}

// h0 = 1/(e_a - e_i + shift) per block, the smallest denominator lifted to
// the floor; the restricted open-shell virtual x closed block halved.
TEST(DftOrbitalSteps, PreconditionerBlocks) {
  const int n = 5, na = 3, nb = 1;
  Fixture f(n, na, nb, 1, 1);
  const Vec e = {-1.0, -0.5, -0.4, -0.3, 0.6};
  put(rec::ea, e);
  scf_dft_preconditioner(f.s);
  const scf_rotation_layout lay = scf_rotation_layout_of(n, na, nb, 1);
  const Vec h = get(rec::scfH, lay.length);
  // open x closed: differences 0.5, 0.6 -> min 0.5 >= 0.25, no shift
  EXPECT_DOUBLE_EQ(h[0], 1.0 / 0.5);
  EXPECT_DOUBLE_EQ(h[1], 1.0 / 0.6);
  // virtual x closed (halved): 0.7, 1.6
  EXPECT_DOUBLE_EQ(h[2], 0.5 / 0.7);
  EXPECT_DOUBLE_EQ(h[3], 0.5 / 1.6);
  // virtual x open: min difference 0.1 lifted to 0.25 (shift 0.15)
  EXPECT_DOUBLE_EQ(h[4], 1.0 / (0.2 + 0.15));
  EXPECT_DOUBLE_EQ(h[5], 1.0 / (1.1 + 0.15));
  EXPECT_DOUBLE_EQ(h[6], 1.0 / (0.1 + 0.15));
  EXPECT_DOUBLE_EQ(h[7], 1.0 / (1.0 + 0.15));
}

// Gradient blocks against the orbital-basis Fock matrices, and gmax with
// the virtual x closed block at half weight.
TEST(DftOrbitalSteps, RestrictedOpenShellGradient) {
  const int n = 5, na = 3, nb = 1;
  Fixture f(n, na, nb, 1, 1);
  const Vec C = random_orthogonal(n, 9);
  Vec A(n * n);
  std::mt19937 gen(2);
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) A[i + n * j] = A[j + n * i] = u(gen);
  A[4 + n * 0] = A[0 + n * 4] = 0.9; // largest: virtual x closed
  const double delta = 0.05;         // Fb = Fa + delta (S = 1)
  store_fock(A, C, n, delta);
  scf_dft_gradient(f.s);
  const Vec g = get(rec::scfG, 8);
  // open x closed from Fb; virtual x closed from Fa + Fb; virtual x open from Fa
  EXPECT_NEAR(g[0], A[1], 1e-12);
  EXPECT_NEAR(g[1], A[2], 1e-12);
  EXPECT_NEAR(g[2], 2 * A[3], 1e-12);
  EXPECT_NEAR(g[3], 2 * 0.9, 1e-12);
  EXPECT_NEAR(g[4], A[3 + n * 1], 1e-12);
  EXPECT_NEAR(g[7], A[4 + n * 2], 1e-12);
  EXPECT_NEAR(f.s.gmax, 0.9, 1e-12);
}

// The quasi-Newton step is -h0 g, scaled down only when its largest element
// exceeds xmax.
TEST(DftOrbitalSteps, QuasiNewtonStepCap) {
  const int n = 4, na = 2;
  for (double scale : {0.1, 10.0}) {
    Fixture f(n, na, na, 1, 1);
    const Vec h0 = {1.0, 2.0, 0.5, 1.0};
    const Vec g = {0.1 * scale, -0.05 * scale, 0.2 * scale, 0.01 * scale};
    put(rec::scfH, h0);
    put(rec::scfG, g);
    f.s.it = 0;
    scf_dft_qn_step(f.s);
    const Vec x = get(rec::scfX, 4);
    double m = 0.0;
    for (int q = 0; q < 4; ++q) m = std::max(m, std::fabs(h0[q] * g[q]));
    const double factor = m > 0.25 ? 0.25 / m : 1.0;
    for (int q = 0; q < 4; ++q) EXPECT_DOUBLE_EQ(x[q], -h0[q] * g[q] * factor);
    EXPECT_DOUBLE_EQ(f.s.xn, std::min(m, 0.25));
  }
}

// No response: the Newton equations are diagonal, (e_a - e_i) x = -g, and
// their solution is found exactly in the Krylov space; a long step is held
// to the trust radius xmax (Euclidean length); a negative orbital-energy
// difference prints the lowest eigenvalue.
void zero_response(const scf_dft_step_state& s, const double*, double* F1, int nsets) {
  if (run_state.master)
    for (std::int64_t q = 0; q < pk(s.n) * nsets; ++q) F1[q] = 0.0;
}

TEST(DftOrbitalSteps, NewtonStepSolvesDiagonalModel) {
  const int n = 5, na = 2;
  struct Case {
    double gscale;
    double e2; // first virtual energy (negative: below the occupied)
  };
  for (const Case c : {Case{1e-3, 0.5}, Case{1.0, 0.5}, Case{1e-3, -1.5}}) {
    Fixture f(n, na, na, 1, 2, 3);
    f.s.response = zero_response;
    const Vec e = {-1.0, -0.6, c.e2, 0.8, 1.3};
    put(rec::ea, e);
    put(rec::eb, e);
    Vec C(n * n, 0.0);
    for (int i = 0; i < n; ++i) C[i + n * i] = 1.0;
    put(rec::Ca, C);
    f.s.canonical = 1;
    scf_dft_preconditioner(f.s);
    Vec g(6);
    for (int q = 0; q < 6; ++q) g[q] = c.gscale * (0.3 + 0.1 * q) * (q % 2 ? -1 : 1);
    put(rec::scfG, g);
    f.s.gmax = 0.0;
    for (double v : g) f.s.gmax = std::max(f.s.gmax, std::fabs(v));
    std::string out = test::capture_stdout([&] { scf_dft_newton_step(f.s); });
    const Vec x = get(rec::scfX, 6);
    double len = 0.0;
    for (double v : x) len += v * v;
    len = std::sqrt(len);
    if (c.e2 > 0 && c.gscale < 1) {
      for (int i = 0; i < na; ++i)
        for (int a = 0; a < n - na; ++a) {
          const int q = a + (n - na) * i;
          EXPECT_NEAR(x[q], -g[q] / (e[na + a] - e[i]), 1e-9) << q;
        }
      EXPECT_EQ(out.find("h ="), std::string::npos);
    } else {
      EXPECT_NEAR(len, 0.25, 1e-9) << out;
    }
    if (c.e2 < 0) {
      EXPECT_NE(out.find("h =   -"), std::string::npos) << out;
    }
    EXPECT_GE(f.counters[1], 1);
    EXPECT_LE(f.counters[1], 8);
  }
}

// Restricted open-shell orbital Hessian with Kohn-Sham matrices of the two
// spins that differ in every block (as exchange-correlation makes them) and
// no response: the product of the Newton step must be half the second
// derivative of E(t) = sum_sigma Tr(F_sigma U P_sigma U^T), U = exp(K(t)),
// along every direction, and symmetric. The gradient is half the first
// derivative in the same parametrisation.
TEST(DftOrbitalSteps, RestrictedOpenShellNewtonProductIsTheEnergyHessian) {
  const int n = 6, na = 3, nb = 1, c = nb, o = na - nb, v = n - na;
  const int L = o * c + v * c + v * o;
  Fixture f(n, na, nb, 1, 2, 0);
  f.scf.iterations[1] = 1;
  f.s.response = zero_response;
  std::mt19937 gen(31);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  Vec Fs[2] = {Vec(n * n), Vec(n * n)};
  for (Vec& F : Fs)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) F[i + n * j] = F[j + n * i] = (i == j ? 2.0 * i : 0.0) + u(gen);
  Vec I(n * n, 0.0);
  for (int i = 0; i < n; ++i) I[i + n * i] = 1.0;
  put(rec::Fa, packed(Fs[0], n));
  put(rec::Fb, packed(Fs[1], n));
  put(rec::Ca, I);
  put(rec::Cb, I);
  scf_dft_block_analysis(f.s);

  // Generator of t: (upper p, lower l) = t, (l, p) = -t, blocks open x
  // closed, virtual x closed, virtual x open, each column-major.
  auto generator = [&](const Vec& t) {
    Vec K(n * n, 0.0);
    int q = 0;
    const int up0[3] = {c, na, na}, lo0[3] = {0, 0, c}, nup[3] = {o, v, v}, nlo[3] = {c, c, o};
    for (int b = 0; b < 3; ++b)
      for (int l = 0; l < nlo[b]; ++l)
        for (int p = 0; p < nup[b]; ++p, ++q) {
          K[(up0[b] + p) + n * (lo0[b] + l)] = t[q];
          K[(lo0[b] + l) + n * (up0[b] + p)] = -t[q];
        }
    return K;
  };
  auto energy = [&](const Vec& t, double eps) {
    Vec K = generator(t), U = I, term = I;
    for (double& k : K) k *= eps;
    for (int m = 1; m < 25; ++m) {
      Vec next(n * n, 0.0);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
          for (int k = 0; k < n; ++k) next[i + n * j] += term[i + n * k] * K[k + n * j] / m;
      term = next;
      for (int k = 0; k < n * n; ++k) U[k] += term[k];
    }
    double e = 0.0;
    for (int sigma = 0; sigma < 2; ++sigma)
      for (int j = 0; j < (sigma == 0 ? na : nb); ++j)
        for (int p = 0; p < n; ++p)
          for (int q = 0; q < n; ++q) e += U[p + n * j] * Fs[sigma][p + n * q] * U[q + n * j];
    return e;
  };
  // The product of the step's first trial vector h0 g / |h0 g| with h0 = 1.
  auto product = [&](const Vec& b) {
    put(rec::scfG, b);
    rec_write(rec::scfH, 0, Vec(L, 1.0).data(), 8LL * L);
    f.s.gmax = 1.0;
    test::capture_stdout([&] { scf_dft_newton_step(f.s); });
    return get(rec::scfH, L, 2LL * L);
  };

  scf_dft_gradient(f.s);
  const Vec g = get(rec::scfG, L);
  Vec b[3], sb[3];
  for (int k = 0; k < 3; ++k) {
    b[k].resize(L);
    double bb = 0.0;
    for (double& x : b[k]) {
      x = u(gen);
      bb += x * x;
    }
    for (double& x : b[k]) x /= std::sqrt(bb);
    sb[k] = product(b[k]);
    const double h = 1e-3;
    const double ep = energy(b[k], h), e0 = energy(b[k], 0.0), em = energy(b[k], -h);
    double gb = 0.0, bs = 0.0;
    for (int q = 0; q < L; ++q) gb += g[q] * b[k][q], bs += b[k][q] * sb[k][q];
    EXPECT_NEAR(gb, 0.25 * (ep - em) / h, 1e-6) << k;
    EXPECT_NEAR(bs, 0.5 * (ep - 2.0 * e0 + em) / (h * h), 1e-5) << k;
  }
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < j; ++k) {
      double jk = 0.0, kj = 0.0;
      for (int q = 0; q < L; ++q) jk += b[j][q] * sb[k][q], kj += b[k][q] * sb[j][q];
      EXPECT_NEAR(jk, kj, 1e-12) << j << " " << k;
    }
}

// The radius of the Newton step follows the ratio of the actual to the
// predicted energy change of the last step: a quarter of that step when the
// ratio is below 1/4, doubled up to xmax when a step on the radius kept its
// promise, unchanged across a grid rebuild or below the energy noise. The
// model (gradient of order one, positive curvature) puts the step on the
// radius, so its length shows the radius.
TEST(DftOrbitalSteps, NewtonTrustRadiusFollowsTheEnergyRatio) {
  const int n = 5, na = 2;
  struct Case {
    const char* what;
    double radius;      // radius of the previous step (0: none yet)
    int taken;          // a previous step exists
    double length;      // its length
    double predicted;   // its predicted energy change
    double actual;      // the energy change it produced
    int rebuilt;        // the grid was rebuilt since
    double expected;    // length of the new step
  } cases[] = {
      {"first step", 0.0, 0, 0.0, 0.0, 0.0, 0, 0.25},
      {"energy rose", 0.25, 1, 0.2, -1e-3, 1e-4, 0, 0.05},
      {"poor ratio", 0.25, 1, 0.24, -1e-3, -2e-4, 0, 0.06},
      {"good step on the radius", 0.1, 1, 0.1, -1e-3, -0.9e-3, 0, 0.2},
      {"doubling capped at xmax", 0.2, 1, 0.2, -1e-3, -1e-3, 0, 0.25},
      {"good step inside the radius", 0.1, 1, 0.05, -1e-3, -1e-3, 0, 0.1},
      {"middling ratio", 0.1, 1, 0.1, -1e-3, -0.5e-3, 0, 0.1},
      {"grid rebuilt", 0.1, 1, 0.1, -1e-3, 1e-3, 1, 0.1},
      {"below the noise", 0.1, 1, 0.1, -1e-12, 1e-11, 0, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(n, na, na, 1, 2, 3);
    f.s.response = zero_response;
    const Vec e = {-1.0, -0.6, 0.5, 0.8, 1.3};
    put(rec::ea, e);
    put(rec::eb, e);
    Vec C(n * n, 0.0);
    for (int i = 0; i < n; ++i) C[i + n * i] = 1.0;
    put(rec::Ca, C);
    f.s.canonical = 1;
    scf_dft_preconditioner(f.s);
    Vec g(6);
    for (int q = 0; q < 6; ++q) g[q] = (0.3 + 0.1 * q) * (q % 2 ? -1 : 1);
    put(rec::scfG, g);
    f.s.gmax = 0.8;
    f.s.radius = c.radius;
    f.s.step_taken = c.taken;
    f.s.step_length = c.length;
    f.s.step_de = c.predicted;
    f.s.step_energy = -10.0;
    f.s.energy = -10.0 + c.actual;
    f.s.grid_rebuilt = c.rebuilt;
    const std::string out = test::capture_stdout([&] { scf_dft_newton_step(f.s); });
    const Vec x = get(rec::scfX, 6);
    double xx = 0.0, gx = 0.0, hxx = 0.0;
    for (int i = 0; i < na; ++i)
      for (int a = 0; a < n - na; ++a) {
        const int q = a + (n - na) * i;
        xx += x[q] * x[q];
        gx += g[q] * x[q];
        hxx += (e[na + a] - e[i]) * x[q] * x[q];
      }
    EXPECT_NEAR(std::sqrt(xx), c.expected, 1e-9) << out;
    EXPECT_NEAR(f.s.radius, c.expected, 1e-9);
    // The state now describes this step: its energy, length and the
    // change the quadratic model predicts, g.x + x.H.x / 2.
    EXPECT_EQ(f.s.step_taken, 1);
    EXPECT_EQ(f.s.step_energy, f.s.energy);
    EXPECT_NEAR(f.s.step_length, std::sqrt(xx), 1e-12);
    EXPECT_NEAR(f.s.step_de, gx + 0.5 * hxx, 1e-10);
    EXPECT_LT(f.s.step_de, 0.0);
  }
}

// Rotation: orthonormal columns stay orthonormal, and to first order the
// occupied orbitals gain C_v x.
TEST(DftOrbitalSteps, RotationKeepsOrthonormality) {
  const int n = 6, na = 2, nb = 1;
  for (int restricted : {0, 1}) {
    Fixture f(n, na, nb, restricted, 1);
    const Vec C = random_orthogonal(n, 17);
    put(rec::Ca, C);
    put(rec::Cb, C);
    const std::int64_t L = scf_rotation_length(n, na, nb, restricted);
    Vec x(L);
    for (std::int64_t q = 0; q < L; ++q) x[q] = 1e-4 * (1 + q % 3) * (q % 2 ? -1 : 1);
    put(rec::scfX, x);
    scf_dft_rotate(f.s);
    for (const char* name : {rec::Ca, rec::Cb}) {
      const Vec R = get(name, n * n);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          double d = 0.0;
          for (int k = 0; k < n; ++k) d += R[k + n * i] * R[k + n * j];
          EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-13);
        }
    }
    // Orbital 0 gains x(a, 0) C_a from every alpha block it is lower in.
    const scf_rotation_layout lay = scf_rotation_layout_of(n, na, nb, restricted);
    const Vec R = get(rec::Ca, n * n);
    for (int k = 0; k < n; ++k) {
      double expect = C[k];
      for (int q = 0; q < lay.nblocks; ++q) {
        const scf_rotation_block& b = lay.block[q];
        if (b.spin != 0 || b.lower_first != 0) continue;
        for (int a = 0; a < b.upper_count; ++a)
          expect += x[b.offset + a] * C[k + n * (b.upper_first + a)];
      }
      EXPECT_NEAR(R[k], expect, 1e-7);
    }
  }
}

// An empty virtual space gives a zero-length rotation vector and a zero
// gradient.
TEST(DftOrbitalSteps, EmptyVirtualSpace) {
  const int n = 3;
  Fixture f(n, n, n, 1, 1);
  EXPECT_EQ(scf_dft_rotation_length(f.s), 0);
  const Vec C = random_orthogonal(n, 4);
  Vec A(n * n, 0.0);
  for (int i = 0; i < n; ++i) A[i + n * i] = -1.0 + i;
  store_fock(A, C, n);
  f.s.gmax = 1.0;
  scf_dft_gradient(f.s);
  EXPECT_EQ(f.s.gmax, 0.0);
  scf_dft_qn_step(f.s);
  scf_dft_rotate(f.s);
  EXPECT_EQ(get(rec::Ca, n * n), C);
}

} // namespace
}  // namespace dft_orbital_steps_test
} // namespace talvero
