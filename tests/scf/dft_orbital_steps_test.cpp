// Orbital steps of the Kohn-Sham loop on small synthetic records: the
// canonicalisation rule of diagm, orbital energies as eigenvalues or block
// diagonals, the preconditioner with its gap floor and the halved restricted
// open-shell block, the gradient blocks, the quasi-Newton step cap, the
// Newton step against the exact solution of a diagonal model, the trust
// radius, and the rotation.
#include "scf/dft_orbital_steps.hpp"

#include "../support/test_support.hpp"
#include "input/scf_settings.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/scf_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace talvero {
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
  put("Fa", packed(F, n));
  put("Fb", packed(Fb, n));
  put("Ca", C);
  put("Cb", C);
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
    const Vec e = get("ea", n);
    const Vec C1 = get("Ca", n * n);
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
      const Vec Foo = get("Fooa", pk(na)), Fvv = get("Fvva", pk(n - na));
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
  put("ea", e);
  scf_dft_preconditioner(f.s);
  const scf_rotation_layout lay = scf_rotation_layout_of(n, na, nb, 1);
  const Vec h = get("scfH", lay.length);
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
  const Vec g = get("scfG", 8);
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
    put("scfH", h0);
    put("scfG", g);
    f.s.it = 0;
    scf_dft_qn_step(f.s);
    const Vec x = get("scfX", 4);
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
    put("ea", e);
    put("eb", e);
    Vec C(n * n, 0.0);
    for (int i = 0; i < n; ++i) C[i + n * i] = 1.0;
    put("Ca", C);
    f.s.canonical = 1;
    scf_dft_preconditioner(f.s);
    Vec g(6);
    for (int q = 0; q < 6; ++q) g[q] = c.gscale * (0.3 + 0.1 * q) * (q % 2 ? -1 : 1);
    put("scfG", g);
    f.s.gmax = 0.0;
    for (double v : g) f.s.gmax = std::max(f.s.gmax, std::fabs(v));
    std::string out = test::capture_stdout([&] { scf_dft_newton_step(f.s); });
    const Vec x = get("scfX", 6);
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

// Rotation: orthonormal columns stay orthonormal, and to first order the
// occupied orbitals gain C_v x.
TEST(DftOrbitalSteps, RotationKeepsOrthonormality) {
  const int n = 6, na = 2, nb = 1;
  for (int restricted : {0, 1}) {
    Fixture f(n, na, nb, restricted, 1);
    const Vec C = random_orthogonal(n, 17);
    put("Ca", C);
    put("Cb", C);
    const std::int64_t L = scf_rotation_length(n, na, nb, restricted);
    Vec x(L);
    for (std::int64_t q = 0; q < L; ++q) x[q] = 1e-4 * (1 + q % 3) * (q % 2 ? -1 : 1);
    put("scfX", x);
    scf_dft_rotate(f.s);
    for (const char* name : {"Ca", "Cb"}) {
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
    const Vec R = get("Ca", n * n);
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
  EXPECT_EQ(get("Ca", n * n), C);
}

} // namespace
} // namespace talvero
