// Closed-shell doubles over dealt records on any process count: each term of
// the residual (hole-hole ladder, ring terms, particle-particle ladder
// through the AO basis, the quadratic coupled-cluster terms) equals the
// alpha-beta block of the same term evaluated densely over spin orbitals,
// and the CID and CCD energies equal dense spin-orbital solutions. The
// system is a random integral tensor with the eight-fold symmetry, written
// as a stored integral record dealt over the processes, with random
// orbitals and orbital energies of a clear gap.
#include "correlation/dist_amplitudes.hpp"
#include "correlation/doubles_drivers.hpp"
#include "correlation/doubles_terms.hpp"
#include "correlation/first_index_transform.hpp"
#include "correlation/pair_block_transform.hpp"

#include "../integrals/eri/stored_jk_test_support.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;

constexpr int kCore = 1, kOcc = 3, kVirt = 5;
constexpr int kN = kCore + kOcc + kVirt;

// Dense spin-orbital picture of the correlated orbitals: 2 kOcc occupied and
// 2 kVirt virtual spin orbitals (spatial orbital x, spin s at 2x + s).
struct SpinOrbitals {
  int O = 2 * kOcc, V = 2 * kVirt, M = 2 * (kOcc + kVirt);
  std::vector<double> g;  // <pq||rs>, M^4
  std::vector<double> e;  // spin-orbital energies, M
  double& at(int p, int q, int r, int s) { return g[((i64(p) * M + q) * M + r) * M + s]; }
  double v(int p, int q, int r, int s) const { return g[((i64(p) * M + q) * M + r) * M + s]; }
};

// Amplitude arrays over (i, j, a, b), occupied i, j and virtual a, b.
using Amp = std::vector<double>;

struct Fixture {
  test::SymTensor t;
  std::vector<double> C, e; // N x N column-major, N
  SpinOrbitals so;
};

Fixture make_fixture() {
  Fixture f;
  f.t = test::make_sym_tensor({1, 3, 1, 3, 1}, 7);
  for (double& x : f.t.T) x *= 0.05;
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  f.C.assign(kN * kN, 0.0);
  for (int p = 0; p < kN; ++p)
    for (int q = 0; q < kN; ++q) f.C[p + kN * q] = (p == q ? 1.0 : 0.0) + u(gen);
  f.e = {-3.0, -1.2, -0.9, -0.7, 0.4, 0.6, 0.9, 1.2, 1.5};

  // MO integrals (pq|rs) over the correlated orbitals.
  const int n = kN - kCore;
  std::vector<double> mo(std::size_t(n) * n * n * n, 0.0), a(mo.size()), b(mo.size());
  auto C = [&](int mu, int p) { return f.C[mu + kN * (p + kCore)]; };
  // Quarter transformations, one index at a time.
  std::vector<double> x(std::size_t(kN) * kN * kN * n), y(std::size_t(kN) * kN * n * n),
      z(std::size_t(kN) * n * n * n);
  for (int m = 0; m < kN; ++m)
    for (int nu = 0; nu < kN; ++nu)
      for (int l = 0; l < kN; ++l)
        for (int s = 0; s < n; ++s) {
          double v = 0.0;
          for (int si = 0; si < kN; ++si) v += f.t(m, nu, l, si) * C(si, s);
          x[((std::size_t(m) * kN + nu) * kN + l) * n + s] = v;
        }
  for (int m = 0; m < kN; ++m)
    for (int nu = 0; nu < kN; ++nu)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s) {
          double v = 0.0;
          for (int l = 0; l < kN; ++l) v += x[((std::size_t(m) * kN + nu) * kN + l) * n + s] * C(l, r);
          y[((std::size_t(m) * kN + nu) * n + r) * n + s] = v;
        }
  for (int m = 0; m < kN; ++m)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s) {
          double v = 0.0;
          for (int nu = 0; nu < kN; ++nu) v += y[((std::size_t(m) * kN + nu) * n + r) * n + s] * C(nu, q);
          z[((std::size_t(m) * n + q) * n + r) * n + s] = v;
        }
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s) {
          double v = 0.0;
          for (int m = 0; m < kN; ++m) v += z[((std::size_t(m) * n + q) * n + r) * n + s] * C(m, p);
          mo[((std::size_t(p) * n + q) * n + r) * n + s] = v;
        }

  // Spin orbitals: occupied spatial 0 .. kOcc-1 first, then the virtual ones.
  SpinOrbitals& s = f.so;
  s.g.assign(std::size_t(s.M) * s.M * s.M * s.M, 0.0);
  s.e.resize(s.M);
  auto chem = [&](int p, int q, int r, int t) {
    return mo[((std::size_t(p) * n + q) * n + r) * n + t];
  };
  for (int P = 0; P < s.M; ++P) {
    s.e[P] = f.e[kCore + P / 2];
    for (int Q = 0; Q < s.M; ++Q)
      for (int R = 0; R < s.M; ++R)
        for (int T = 0; T < s.M; ++T) {
          double v = 0.0;
          if (P % 2 == R % 2 && Q % 2 == T % 2) v += chem(P / 2, R / 2, Q / 2, T / 2);
          if (P % 2 == T % 2 && Q % 2 == R % 2) v -= chem(P / 2, T / 2, Q / 2, R / 2);
          s.at(P, Q, R, T) = v;
        }
  }
  return f;
}

// Spin-orbital index of occupied i and virtual a (spin-orbital amplitude
// layout t[((i O + j) V + a) V + b]).
int occ(int i) { return i; }
int vir(const SpinOrbitals& s, int a) { return s.O + a; }

i64 amp_at(const SpinOrbitals& s, int i, int j, int a, int b) {
  return ((i64(i) * s.O + j) * s.V + a) * s.V + b;
}

// The spin-orbital amplitudes of the closed-shell tau(i, j, a, b)
// (= T[i, j](a, b), a with i, b with j).
Amp spin_amplitudes(const SpinOrbitals& s, const std::function<double(int, int, int, int)>& tau) {
  Amp t(std::size_t(s.O) * s.O * s.V * s.V, 0.0);
  for (int I = 0; I < s.O; ++I)
    for (int J = 0; J < s.O; ++J)
      for (int A = 0; A < s.V; ++A)
        for (int B = 0; B < s.V; ++B) {
          double v = 0.0;
          if (I % 2 == A % 2 && J % 2 == B % 2) v += tau(I / 2, J / 2, A / 2, B / 2);
          if (I % 2 == B % 2 && J % 2 == A % 2) v -= tau(I / 2, J / 2, B / 2, A / 2);
          t[amp_at(s, I, J, A, B)] = v;
        }
  return t;
}

// The separate terms of the spin-orbital doubles residual (kAll: the
// linear ones).
enum Term { kHoleLadder, kRing, kParticleLadder, kQuadratic, kAll };

Amp spin_term(const SpinOrbitals& s, const Amp& t, Term which) {
  const int O = s.O, V = s.V;
  Amp r(t.size(), 0.0);
  auto T = [&](int i, int j, int a, int b) { return t[amp_at(s, i, j, a, b)]; };
  auto g = [&](int p, int q, int rr, int u) { return s.v(p, q, rr, u); };
  for (int i = 0; i < O; ++i)
    for (int j = 0; j < O; ++j)
      for (int a = 0; a < V; ++a)
        for (int b = 0; b < V; ++b) {
          const int A = vir(s, a), B = vir(s, b), I = occ(i), J = occ(j);
          double v = 0.0;
          if (which == kParticleLadder || which == kAll)
            for (int c = 0; c < V; ++c)
              for (int d = 0; d < V; ++d) v += 0.5 * g(A, B, vir(s, c), vir(s, d)) * T(i, j, c, d);
          if (which == kHoleLadder || which == kAll)
            for (int k = 0; k < O; ++k)
              for (int l = 0; l < O; ++l) v += 0.5 * g(k, l, I, J) * T(k, l, a, b);
          if (which == kRing || which == kAll)
            for (int k = 0; k < O; ++k)
              for (int c = 0; c < V; ++c) {
                const int Cc = vir(s, c);
                v += g(k, B, Cc, J) * T(i, k, a, c) - g(k, B, Cc, I) * T(j, k, a, c) -
                     g(k, A, Cc, J) * T(i, k, b, c) + g(k, A, Cc, I) * T(j, k, b, c);
              }
          if (which == kQuadratic)
            for (int k = 0; k < O; ++k)
              for (int l = 0; l < O; ++l)
                for (int c = 0; c < V; ++c)
                  for (int d = 0; d < V; ++d) {
                    const double w = g(k, l, vir(s, c), vir(s, d));
                    if (w == 0.0) continue;
                    v += 0.25 * w * T(i, j, c, d) * T(k, l, a, b);
                    v += w * (T(i, k, a, c) * T(j, l, b, d) - T(j, k, a, c) * T(i, l, b, d));
                    v -= 0.5 * w * (T(i, k, d, c) * T(l, j, a, b) - T(j, k, d, c) * T(l, i, a, b));
                    v -= 0.5 * w * (T(l, k, a, c) * T(i, j, d, b) - T(l, k, b, c) * T(i, j, d, a));
                  }
          r[amp_at(s, i, j, a, b)] = v;
        }
  return r;
}

double spin_energy(const SpinOrbitals& s, const Amp& t) {
  double e = 0.0;
  for (int i = 0; i < s.O; ++i)
    for (int j = 0; j < s.O; ++j)
      for (int a = 0; a < s.V; ++a)
        for (int b = 0; b < s.V; ++b)
          e += 0.25 * s.v(i, j, vir(s, a), vir(s, b)) * t[amp_at(s, i, j, a, b)];
  return e;
}

// Jacobi iterations of the CID (ccd false) or CCD equations over spin
// orbitals; the correlation energy.
double spin_solve(const SpinOrbitals& s, bool ccd) {
  Amp t(std::size_t(s.O) * s.O * s.V * s.V, 0.0);
  double e = 0.0;
  for (int it = 0; it < 200; ++it) {
    Amp r = spin_term(s, t, kAll);
    if (ccd) {
      const Amp q = spin_term(s, t, kQuadratic);
      for (std::size_t k = 0; k < r.size(); ++k) r[k] += q[k];
    }
    double change = 0.0;
    for (int i = 0; i < s.O; ++i)
      for (int j = 0; j < s.O; ++j)
        for (int a = 0; a < s.V; ++a)
          for (int b = 0; b < s.V; ++b) {
            const i64 k = amp_at(s, i, j, a, b);
            const double d = s.e[vir(s, a)] + s.e[vir(s, b)] - s.e[i] - s.e[j];
            double rhs = s.v(i, j, vir(s, a), vir(s, b)) + r[k];
            if (!ccd) rhs -= e * t[k];
            const double tn = -rhs / d;
            change = std::max(change, std::fabs(tn - t[k]));
            t[k] = tn;
          }
    e = spin_energy(s, t);
    if (change < 1e-14) break;
  }
  return e;
}

// Records of the fixture: the stored integrals dealt over the processes by
// quartet, "Ca" and "ea" on the master.
void write_records(const Fixture& f) {
  const int P = run_state.nproc, me = run_state.rank;
  test::write_sym_record("VNNNN", f.t, [&](int number) { return number % P == me; });
  if (run_state.master) {
    rec_write("Ca", 0, f.C.data(), 8 * i64(f.C.size()));
    rec_write("ea", 0, f.e.data(), 8 * i64(f.e.size()));
  }
}

// The whole dealt record (kOcc blocks of kOcc kVirt^2) on every process.
std::vector<double> gather(const char* name) {
  const i64 L = i64(kOcc) * kVirt * kVirt;
  std::vector<double> all(std::size_t(kOcc) * L, 0.0);
  for (int j = 0; j < kOcc; ++j)
    if (j % run_state.nproc == run_state.rank) dist_block_read(name, j, L, all.data() + j * L, kOcc);
  message(all.data(), int(all.size()), MSG_DOUBLE, 0, '+');
  message(all.data(), int(all.size()), MSG_DOUBLE, 0, 'b');
  return all;
}

// tau(i, j, a, b) from the gathered record X[i, j](a, b).
double tau_of(const std::vector<double>& X, int i, int j, int a, int b) {
  const i64 v2 = i64(kVirt) * kVirt;
  return X[(i64(j) * kOcc + i) * v2 + a + i64(kVirt) * b];
}

TEST(DoublesMpi, ResidualTermsEqualSpinOrbitalTerms) {
  const Fixture f = make_fixture();
  write_records(f);
  const int no = kOcc, nv = kVirt;
  dcc_transform_ao_eri_first_index("Rnnnop", "VNNNN", "Ca", kN, kCore, no);
  corr_transform_second_index("Rnonopq", "Rnnoopq", "Rnnnop", "Ca", kN, kCore, no);
  for (const char* r : {"Roooopq", "Rvovopq", "Rvvoopq"})
    mcscf_dist_amplitude_record_alloc(r, no, r[1] == 'o' ? no : nv, 1);
  corr_dist_block_transform("Rvovopq", "Rvvoopq", "Roooopq", "Rnonopq", "Rnnoopq", "Ca", kN, kCore,
                            no, nv);
  // Random amplitudes of the closed-shell symmetry T[j, i] = T[i, j]^T.
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  std::vector<double> tau(std::size_t(no) * no * nv * nv);
  auto tix = [&](int i, int j, int a, int b) { return ((std::size_t(i) * no + j) * nv + a) * nv + b; };
  for (int i = 0; i < no; ++i)
    for (int j = 0; j <= i; ++j)
      for (int a = 0; a < nv; ++a)
        for (int b = 0; b < nv; ++b) tau[tix(i, j, a, b)] = tau[tix(j, i, b, a)] = u(gen);
  const i64 v2 = i64(nv) * nv, L = no * v2;
  mcscf_dist_amplitude_record_alloc("Tvovopq", no, nv, 1);
  for (int j = 0; j < no; ++j) {
    if (j % run_state.nproc != run_state.rank) continue;
    std::vector<double> block(L);
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a)
        for (int b = 0; b < nv; ++b) block[i * v2 + a + nv * b] = tau[tix(i, j, a, b)];
    dist_block_write("Tvovopq", j, L, block.data(), no);
  }
  const Amp ts =
      spin_amplitudes(f.so, [&](int i, int j, int a, int b) { return tau[tix(i, j, a, b)]; });
  mcscf_dist_amplitude_record_alloc("Gvovopq", no, nv, 1);

  for (Term term : {kHoleLadder, kRing, kParticleLadder, kQuadratic}) {
    SCOPED_TRACE(int(term));
    mcscf_dist_amplitude_combine("Gvovopq", "Gvovopq", 0, 0, no, nv, 0.0, 0.0, 0);
    test::capture_stdout([&] {
      if (term == kHoleLadder) mcscf_doubles_oooo_ladder("Gvovopq", "Tvovopq", "Roooopq", no, nv);
      if (term == kRing)
        mcscf_doubles_ring_term("Gvovopq", "Tvovopq", "Rvvoopq", "Rvovopq", no, nv);
      if (term == kParticleLadder) {
        mcscf_doubles_vvvv_ao_ladder("Gvovopq", "Tvovopq", "VNNNN", "Ca", "Ann", "Dnn", "Fnn",
                                     kCore, no, nv, kN);
        corr_dist_transpose_blocks("Gvovopq", no, nv);
      }
      if (term == kQuadratic) {
        corr_ccd_oooo_intermediate("Qoooopq", "Rvovopq", "Tvovopq", no, nv);
        corr_ccd_ring_intermediates("Rvovopq", "Tvovopq", "Qvovopp", "Qvovop", "Qoopp", "Qvvpp",
                                    no, nv);
        mcscf_ccd_quadratic_oooo("Gvovopq", "Tvovopq", "Qoooopq", no, nv);
        mcscf_ccd_quadratic_ovov("Gvovopq", "Tvovopq", "Qvovopp", "Qvovop", "Qoopp", "Qvvpp", no,
                                 nv);
      }
    });
    const std::vector<double> G = gather("Gvovopq");
    const Amp want = spin_term(f.so, ts, term);
    // The quadratic kernels also add the unlinked product E T.
    const double unlinked = term == kQuadratic ? spin_energy(f.so, ts) : 0.0;
    double worst = 0.0, size = 0.0;
    for (int i = 0; i < no; ++i)
      for (int j = 0; j < no; ++j)
        for (int a = 0; a < nv; ++a)
          for (int b = 0; b < nv; ++b) {
            const double w = want[amp_at(f.so, 2 * i, 2 * j + 1, 2 * a, 2 * b + 1)];
            const double got = tau_of(G, i, j, a, b) - unlinked * tau[tix(i, j, a, b)];
            worst = std::max(worst, std::fabs(got - w));
            size = std::max(size, std::fabs(w));
          }
    EXPECT_GT(size, 1e-4);
    EXPECT_LT(worst, 1e-13);
  }
}

TEST(DoublesMpi, EnergiesEqualSpinOrbitalSolutions) {
  const Fixture f = make_fixture();
  write_records(f);
  for (bool ccd : {false, true}) {
    SCOPED_TRACE(ccd ? "CCD" : "CID");
    double energy = run_state.master ? -1.0 : 0.0;
    doubles_driver_args a;
    a.integrals = "VNNNN";
    a.Ca = a.Cb = "Ca";
    a.ea = a.eb = "ea";
    a.energy = &energy;
    a.threshold = 1e-12;
    a.nc = kCore;
    a.noa = a.nob = kOcc;
    a.n = kN;
    a.iterations = 60;
    double ec = 0.0;
    const std::string out =
        test::capture_stdout([&] { ec = ccd ? mcscf_ccd_old(a) : mcscf_cid_driver(a); });
    const double want = spin_solve(f.so, ccd);
    if (!run_state.master) continue;
    EXPECT_LT(want, -1e-3);
    EXPECT_NEAR(ec, want, 1e-11) << out;
    EXPECT_NEAR(energy, -1.0 + want, 1e-11);
  }
}

} // namespace
} // namespace talvero
