// Doubles over dealt records on any process count: each term of the
// residual (hole-hole ladder, ring terms, particle-particle ladder through
// the AO basis, the quadratic coupled-cluster terms) equals the same term
// evaluated densely over spin orbitals, for a closed shell (alpha-beta
// block) and for different alpha and beta orbitals and occupations (all
// three spin blocks, and over spin pairs, with their oooo density blocks),
// the CI energy from the density blocks, the ladder's
// Lagrangian against finite differences and its AO pair density, the
// occupied Lagrangian against finite differences, the
// ladder over transformed integrals and the vvvv density, the iteration
// limits, and the CID and CCD energies of both equal
// dense spin-orbital solutions. The system is a random integral tensor with
// the eight-fold symmetry, written as a stored integral record dealt over
// the processes, with random orbitals and orbital energies of a clear gap.
#include "correlation/doubles/dist_amplitudes.hpp"
#include "correlation/doubles/doubles_densities.hpp"
#include "correlation/doubles/doubles_drivers.hpp"
#include "correlation/doubles/doubles_open.hpp"
#include "correlation/doubles/doubles_terms.hpp"
#include "correlation/doubles/pair_block_transform.hpp"
#include "correlation/mp2/first_index_transform.hpp"
#include "correlation/mp2/stored_pair_density.hpp"
#include "integrals/coulomb_fit/ri_record_algebra.hpp"

#include "../../integrals/eri/stored_jk_test_support.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "records.hpp"
#include "test_support.hpp"
#include "correlation/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace talvero {
namespace doubles_mpi_test {
namespace {

using i64 = std::int64_t;

// Orbitals of the fixture: the random tensor over kFunctions basis functions, alpha and
// beta coefficients (equal for a closed shell) and orbital energies of a
// clear gap.
constexpr int kFunctions = 9;

// Columns of a coefficient matrix run core, occupied, virtual. With nc = 1 and noa = 3, column 0
// is core, 1 to 3 are occupied and 4 to 8 virtual, so nva() = 9 - 1 - 3 = 5; nob = 2 gives nvb() =
// 6.
struct Fixture {
  int nc = 1, noa = 3, nob = 3;
  int nva() const { return kFunctions - nc - noa; }
  int nvb() const { return kFunctions - nc - nob; }
  test::SymTensor t;
  // Element (mu, column) of Ca and Cb is at mu + kFunctions * column, the basis function running
  // fastest.
  std::vector<double> Ca, Cb, ea, eb; // N x N column-major, N
};

// Dense spin-orbital picture of the correlated orbitals, in the order alpha
// occupied, beta occupied, alpha virtual, beta virtual: O occupied and V
// virtual spin orbitals.
struct SpinOrbitals {
  // M = O + V. Three alpha and two beta occupied orbitals give O = 5, V = 5 + 6 = 11 and M = 16,
  // hence 16^4 = 65536 elements in g.
  int noa, nob, nva, nvb, O, V, M;
  std::vector<double> g; // <pq||rs>, M^4
  std::vector<double> e; // spin-orbital energies, M
  std::vector<int> spin; // 0 alpha, 1 beta
  // The indices are positions among all M spin orbitals, so a virtual index must have O added
  // before it comes here. The first factor is widened to 64 bits and carries the whole product
  // with it.
  double v(int p, int q, int r, int s) const { return g[((i64(p) * M + q) * M + r) * M + s]; }
  // The result is directly an index among the M spin orbitals, as occupied ones come first; vir()
  // below counts from the first virtual, which is what amp_at takes.
  int occ(int i, int sp) const { return sp == 0 ? i : noa + i; }
  int vir(int a, int sp) const { return sp == 0 ? a : nva + a; } // within the virtuals
};

// The fixed seed makes each process draw the same coefficients, so the fixture is built everywhere
// without a broadcast and the master can write its copy for the rest.
Fixture make_fixture(int noa, int nob, bool same_orbitals) {
  Fixture f;
  f.noa = noa;
  f.nob = nob;
  f.t = test::make_sym_tensor({1, 3, 1, 3, 1}, 7);
  // The scaling keeps the integrals small against the energy denominators, whose smallest value is
  // 2.2 (for the closed shell 2 * 0.4 + 2 * 0.7), which is what the plain iterations in spin_solve
  // rely on.
  for (double& x : f.t.T) x *= 0.05;
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  for (std::vector<double>* C : {&f.Ca, &f.Cb}) {
    // The orbitals are a perturbed unit matrix and are not orthonormalised. The comparisons are
    // algebraic identities in the coefficients, so it is enough that both sides use the same ones.
    C->assign(kFunctions * kFunctions, 0.0);
    for (int p = 0; p < kFunctions; ++p)
      for (int q = 0; q < kFunctions; ++q) (*C)[p + kFunctions * q] = (p == q ? 1.0 : 0.0) + u(gen);
  }
  // The gap lies behind the fourth alpha level, which fits one core and three occupied orbitals;
  // for beta it lies behind the third level, which fits nob = 2. Another occupation needs other
  // lists, or the denominators may become small or change sign.
  f.ea = {-3.0, -1.2, -0.9, -0.7, 0.4, 0.6, 0.9, 1.2, 1.5};
  f.eb = {-2.9, -1.1, -0.8, 0.3, 0.5, 0.7, 1.0, 1.3, 1.6};
  // The copy comes after both matrices have been drawn, so Ca is the same whether or not the
  // orbitals are shared.
  if (same_orbitals) {
    f.Cb = f.Ca;
    f.eb = f.ea;
  }
  return f;
}

// The integrals go to the full spin-orbital basis one index at a time, and spin enters only in the
// last step, the antisymmetrisation. This path shares no kernel with the distributed code and uses
// no records, so it serves as an independent reference.
SpinOrbitals spin_orbitals(const Fixture& f) {
  SpinOrbitals s;
  s.noa = f.noa;
  s.nob = f.nob;
  s.nva = f.nva();
  s.nvb = f.nvb();
  s.O = s.noa + s.nob;
  s.V = s.nva + s.nvb;
  s.M = s.O + s.V;
  const int M = s.M;
  // Coefficients of each spin orbital's spatial orbital.
  std::vector<double> C(std::size_t(kFunctions) * M);
  for (int P = 0; P < M; ++P) {
    // P is mapped to a spin and a column. With noa = 3 and nob = 2: P = 4 is beta, column 1 + 4 -
    // 3 = 2; P = 5 is the first alpha virtual, column 1 + 3 + 0 = 4; P = 10 is the first beta
    // virtual, column 1 + 2 + 10 - 5 - 5 = 3.
    int sp, col;
    if (P < s.noa) sp = 0, col = f.nc + P;
    else if (P < s.O) sp = 1, col = f.nc + P - s.noa;
    else if (P < s.O + s.nva) sp = 0, col = f.nc + s.noa + P - s.O;
    else sp = 1, col = f.nc + s.nob + P - s.O - s.nva;
    s.spin.push_back(sp);
    s.e.push_back((sp == 0 ? f.ea : f.eb)[col]);
    for (int mu = 0; mu < kFunctions; ++mu) C[mu + std::size_t(kFunctions) * P] = (sp == 0 ? f.Ca : f.Cb)[mu + kFunctions * col];
  }
  // (PR|QS) by quarter transformations.
  std::vector<double> a(std::size_t(kFunctions) * kFunctions * kFunctions * M), b(std::size_t(kFunctions) * kFunctions * M * M),
      c(std::size_t(kFunctions) * M * M * M), mo(std::size_t(M) * M * M * M);
  // First quarter: the last index q of (mn|lq) becomes S. The arrays a, b, c and mo keep the index
  // order of the tensor, with the last index fastest.
  for (int m = 0; m < kFunctions; ++m)
    for (int n = 0; n < kFunctions; ++n)
      for (int l = 0; l < kFunctions; ++l)
        for (int S = 0; S < M; ++S) {
          double x = 0.0;
          for (int q = 0; q < kFunctions; ++q) x += f.t(m, n, l, q) * C[q + std::size_t(kFunctions) * S];
          a[((std::size_t(m) * kFunctions + n) * kFunctions + l) * M + S] = x;
        }
  // Second quarter: l becomes Q, which completes the second charge distribution.
  for (int m = 0; m < kFunctions; ++m)
    for (int n = 0; n < kFunctions; ++n)
      for (int Q = 0; Q < M; ++Q)
        for (int S = 0; S < M; ++S) {
          double x = 0.0;
          for (int l = 0; l < kFunctions; ++l)
            x += a[((std::size_t(m) * kFunctions + n) * kFunctions + l) * M + S] * C[l + std::size_t(kFunctions) * Q];
          b[((std::size_t(m) * kFunctions + n) * M + Q) * M + S] = x;
        }
  // Third quarter: n becomes R.
  for (int m = 0; m < kFunctions; ++m)
    for (int R = 0; R < M; ++R)
      for (int Q = 0; Q < M; ++Q)
        for (int S = 0; S < M; ++S) {
          double x = 0.0;
          for (int n = 0; n < kFunctions; ++n)
            x += b[((std::size_t(m) * kFunctions + n) * M + Q) * M + S] * C[n + std::size_t(kFunctions) * R];
          c[((std::size_t(m) * M + R) * M + Q) * M + S] = x;
        }
  // Last quarter: m becomes P, leaving (PR|QS) at index (P, R, Q, S).
  for (int P = 0; P < M; ++P)
    for (int R = 0; R < M; ++R)
      for (int Q = 0; Q < M; ++Q)
        for (int S = 0; S < M; ++S) {
          double x = 0.0;
          for (int m = 0; m < kFunctions; ++m)
            x += c[((std::size_t(m) * M + R) * M + Q) * M + S] * C[m + std::size_t(kFunctions) * P];
          mo[((std::size_t(P) * M + R) * M + Q) * M + S] = x;
        }
  // These are spatial integrals without the spin integration, so a caller has to test the spins of
  // both pairs itself.
  auto chem = [&](int p, int r, int q, int t) {
    return mo[((std::size_t(p) * M + r) * M + q) * M + t];
  };
  s.g.assign(std::size_t(M) * M * M * M, 0.0);
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q < M; ++Q)
      for (int R = 0; R < M; ++R)
        for (int S = 0; S < M; ++S) {
          // The direct part (PR|QS) needs equal spins in P, R and in Q, S, the exchange part
          // (PS|QR) in P, S and in Q, R. For four equal spins both remain; for alpha beta to alpha
          // beta just the direct part, for alpha beta to beta alpha just the exchange part with
          // its minus sign.
          double x = 0.0;
          if (s.spin[P] == s.spin[R] && s.spin[Q] == s.spin[S]) x += chem(P, R, Q, S);
          if (s.spin[P] == s.spin[S] && s.spin[Q] == s.spin[R]) x -= chem(P, S, Q, R);
          s.g[((i64(P) * M + Q) * M + R) * M + S] = x;
        }
  return s;
}

// Amplitude arrays t[((i O + j) V + a) V + b] over occupied i, j and
// virtual a, b spin orbitals.
using Amp = std::vector<double>;
// Turns an index within the virtuals into one among all spin orbitals, as needed by s.v() and s.e.
int vir(const SpinOrbitals& s, int a) { return s.O + a; }
// With O = 6 and V = 10 the element (1, 2, 3, 4) is at ((1 * 6 + 2) * 10 + 3) * 10 + 4 = 834. The
// virtual indices are counted within the virtuals here.
i64 amp_at(const SpinOrbitals& s, int i, int j, int a, int b) {
  return ((i64(i) * s.O + j) * s.V + a) * s.V + b;
}

// Spatial index and spin of an occupied and of a virtual spin orbital.
std::pair<int, int> occ_of(const SpinOrbitals& s, int I) {
  // Inverse of SpinOrbitals::occ: with noa = 3, I = 4 gives beta orbital 1.
  return I < s.noa ? std::pair{I, 0} : std::pair{I - s.noa, 1};
}
// Inverse of SpinOrbitals::vir, for an index within the virtuals.
std::pair<int, int> vir_of(const SpinOrbitals& s, int A) {
  return A < s.nva ? std::pair{A, 0} : std::pair{A - s.nva, 1};
}

// Spin-orbital amplitudes from the spin blocks: taa(k, i, a, b) =
// t(k i; a b) over alpha (antisymmetric), tbb over beta, tab(i, k, a, b) =
// t(i alpha, k beta; a alpha, b beta).
using Block4 = std::function<double(int, int, int, int)>;
// The three independent spin blocks are spread over the whole antisymmetric array. The same-spin
// functions must already be antisymmetric, because they are copied as they are; the mixed one is
// free, as its antisymmetric partners are formed here.
Amp spin_amplitudes(const SpinOrbitals& s, const Block4& taa, const Block4& tbb,
                    const Block4& tab) {
  Amp t(std::size_t(s.O) * s.O * s.V * s.V, 0.0);
  for (int I = 0; I < s.O; ++I)
    for (int J = 0; J < s.O; ++J)
      for (int A = 0; A < s.V; ++A)
        for (int B = 0; B < s.V; ++B) {
          const auto [i, si] = occ_of(s, I);
          const auto [j, sj] = occ_of(s, J);
          const auto [a, sa] = vir_of(s, A);
          const auto [b, sb] = vir_of(s, B);
          // Spin combinations that match none of the cases, such as alpha alpha to alpha beta, do
          // not conserve spin and keep this zero.
          double v = 0.0;
          if (si == 0 && sj == 0 && sa == 0 && sb == 0) v = taa(i, j, a, b);
          if (si == 1 && sj == 1 && sa == 1 && sb == 1) v = tbb(i, j, a, b);
          if (si == 0 && sj == 1 && sa == 0 && sb == 1) v = tab(i, j, a, b);
          // Exchanging the two virtuals alone costs a sign, and tab takes its alpha virtual first,
          // hence (b, a).
          if (si == 0 && sj == 1 && sa == 1 && sb == 0) v = -tab(i, j, b, a);
          // Exchanging both pairs restores the sign; the arguments are reordered so that alpha
          // again comes first in both.
          if (si == 1 && sj == 0 && sa == 1 && sb == 0) v = tab(j, i, b, a);
          if (si == 1 && sj == 0 && sa == 0 && sb == 1) v = -tab(j, i, a, b);
          t[amp_at(s, I, J, A, B)] = v;
        }
  return t;
}

// The separate terms of the spin-orbital doubles residual (kAll: the
// linear ones).
enum Term { kHoleLadder, kRing, kParticleLadder, kQuadratic, kAll };

// Direct loops over the spin-orbital formulas, without intermediates, so that the result can be
// read off the equations. The driving term and the energy denominators are left out; spin_solve
// adds them. For O = 6 and V = 10 the quadratic term takes 3600 * 3600, about 13 million, inner
// steps, which is why the fixture is so small.
Amp spin_term(const SpinOrbitals& s, const Amp& t, Term which) {
  const int O = s.O, V = s.V;
  Amp r(t.size(), 0.0);
  auto T = [&](int i, int j, int a, int b) { return t[amp_at(s, i, j, a, b)]; };
  auto g = [&](int p, int q, int rr, int u) { return s.v(p, q, rr, u); };
  for (int i = 0; i < O; ++i)
    for (int j = 0; j < O; ++j)
      for (int a = 0; a < V; ++a)
        for (int b = 0; b < V; ++b) {
          const int A = vir(s, a), B = vir(s, b), I = i, J = j;
          double v = 0.0;
          // The pair c, d runs over both orders, and g and T both change sign under the exchange,
          // so the half makes each distinct pair count once.
          if (which == kParticleLadder || which == kAll)
            for (int c = 0; c < V; ++c)
              for (int d = 0; d < V; ++d) v += 0.5 * g(A, B, vir(s, c), vir(s, d)) * T(i, j, c, d);
          // The half plays the same role for the pair k, l.
          if (which == kHoleLadder || which == kAll)
            for (int k = 0; k < O; ++k)
              for (int l = 0; l < O; ++l) v += 0.5 * g(k, l, I, J) * T(k, l, a, b);
          // The four products are the permutations of i with j and of a with b, signed so that the
          // sum is antisymmetric in both pairs. The contraction pairs one hole with one particle,
          // so it has no factor one half.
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
                    // The integral vanishes for k = l, for c = d and where spin is not conserved;
                    // skipping those saves most of the work of this eightfold loop.
                    const double w = g(k, l, vir(s, c), vir(s, d));
                    if (w == 0.0) continue;
                    // Both summed pairs k, l and c, d are unrestricted here, hence the factor one
                    // quarter.
                    v += 0.25 * w * T(i, j, c, d) * T(k, l, a, b);
                    // Ring product: T(i, k, a, c) and T(j, l, b, d) are linked through one
                    // hole-particle pair each. Two permutations are enough, since relabelling k, c
                    // with l, d turns the remaining two into these.
                    v += w * (T(i, k, a, c) * T(j, l, b, d) - T(j, k, a, c) * T(i, l, b, d));
                    // These parts contract three indices of one amplitude into a matrix over one
                    // orbital pair: first over the occupied orbitals, antisymmetrised in i and j,
                    // then on the next line over the virtuals, antisymmetrised in a and b.
                    v -= 0.5 * w * (T(i, k, d, c) * T(l, j, a, b) - T(j, k, d, c) * T(l, i, a, b));
                    v -= 0.5 * w * (T(l, k, a, c) * T(i, j, d, b) - T(l, k, b, c) * T(i, j, d, a));
                  }
          r[amp_at(s, i, j, a, b)] = v;
        }
  return r;
}

// The quarter compensates for both orders of i, j and of a, b. The amplitudes must therefore be
// the full antisymmetric array that spin_amplitudes or spin_solve produces.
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
  // From zero amplitudes the first pass has r = 0 and e = 0 and yields the first-order amplitudes
  // -<ij||ab> / d.
  Amp t(std::size_t(s.O) * s.O * s.V * s.V, 0.0);
  double e = 0.0;
  for (int it = 0; it < 200; ++it) {
    // The residual is completed from the old amplitudes before the loop below overwrites t, so the
    // order in which elements are updated has no influence on the result.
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
            // The denominator is positive for this fixture, virtual minus occupied energies, so
            // the new amplitude takes the opposite sign of the right-hand side.
            const double d = s.e[vir(s, a)] + s.e[vir(s, b)] - s.e[i] - s.e[j];
            double rhs = s.v(i, j, vir(s, a), vir(s, b)) + r[k];
            // CID keeps the term E T with the energy of the previous pass, which becomes
            // consistent at convergence. In the coupled-cluster equations this term cancels and
            // must not be subtracted.
            if (!ccd) rhs -= e * t[k];
            const double tn = -rhs / d;
            change = std::max(change, std::fabs(tn - t[k]));
            t[k] = tn;
          }
    // The energy is taken from the updated amplitudes before the convergence test, so the returned
    // value belongs to the last t. If 200 passes do not reach the limit, the last energy is
    // returned all the same.
    e = spin_energy(s, t);
    if (change < 1e-14) break;
  }
  return e;
}

// Records of the fixture: the stored integrals dealt over the processes by
// quartet, the coefficients and orbital energies on the master.
void write_records(const Fixture& f) {
  const int P = run_state.nproc, me = run_state.rank;
  // A quartet number belongs to exactly one process, so sums over the local parts followed by a
  // sum over the processes count each stored quartet once.
  test::write_sym_record(rec::VNNNN, f.t, [&](int number) { return number % P == me; });
  // Sizes are given in bytes, 8 per double: 81 * 8 = 648 for a coefficient matrix and 72 for the
  // energies.
  if (run_state.master) {
    rec_write(rec::Ca, 0, f.Ca.data(), 8 * i64(f.Ca.size()));
    rec_write(rec::Cb, 0, f.Cb.data(), 8 * i64(f.Cb.size()));
    rec_write(rec::ea, 0, f.ea.data(), 8 * i64(f.ea.size()));
    rec_write(rec::eb, 0, f.eb.data(), 8 * i64(f.eb.size()));
  }
}

// The whole dealt record (nd dealt indices, L doubles each) on every
// process.
std::vector<double> gather(const char* name, int nd, i64 L) {
  // The blocks of other processes must start as zero, since the pieces are put together by a plain
  // sum.
  std::vector<double> all(std::size_t(nd) * L, 0.0);
  // Index j is dealt round robin: with two processes, rank 0 reads j = 0, 2, ... and rank 1 reads
  // j = 1, 3, ...
  for (int j = 0; j < nd; ++j)
    if (j % run_state.nproc == run_state.rank) dist_block_read(name, j, L, all.data() + j * L, nd);
  // Sum first, then broadcast, so that every process returns the full array. Both steps are
  // collective: all processes have to call gather, even where the checks run on the master alone.
  // The element count is passed as an int and must fit one.
  message(all.data(), int(all.size()), MSG_DOUBLE, 0, '+');
  message(all.data(), int(all.size()), MSG_DOUBLE, 0, 'b');
  return all;
}

// Writes the blocks x(d, b, r, c) of a dealt record (nd dealt indices, nb
// blocks r x c) for the owned d.
void write_dealt(const char* name, int nd, int nb, int r, int c, const Block4& x) {
  // Doubles per dealt index: nb blocks of r x c one after another.
  const i64 L = i64(nb) * r * c;
  // A record allocated beforehand is reused, so it must have been made with the same sizes. The
  // room is for the slots of this process, not for all nd indices.
  if (!rec_exists(name)) rec_alloc(name, 8 * dist_slots(nd) * L);
  std::vector<double> block(L);
  for (int d = 0; d < nd; ++d) {
    if (d % run_state.nproc != run_state.rank) continue;
    // Rows run fastest, then columns, then blocks, while x is called with the row before the
    // column. With r = c = 5, block 1, row 3, column 2 lands at 25 + 3 + 5 * 2 = 38.
    for (int b = 0; b < nb; ++b)
      for (int y = 0; y < c; ++y)
        for (int z = 0; z < r; ++z) block[b * i64(r) * c + z + i64(r) * y] = x(d, b, z, y);
    dist_block_write(name, d, L, block.data(), nd);
  }
}

// Random amplitudes: an antisymmetric same-spin block x(k, i, a, b) and a
// general mixed one.
struct Random4 {
  // Dense row-major storage with the last index fastest, held in full on each process; it can be
  // called like the Block4 functions.
  int n1, n2, v1, v2;
  std::vector<double> x;
  double operator()(int i, int j, int a, int b) const {
    return x[((std::size_t(i) * n2 + j) * v1 + a) * v2 + b];
  }
};
// The seed alone determines the numbers, so write_dealt on the processes and the dense reference
// see the same amplitudes. The antisymmetric form requires n1 == n2 and v1 == v2, because it reads
// r with both pairs exchanged.
Random4 random4(int n1, int n2, int v1, int v2, unsigned seed, bool antisymmetric) {
  Random4 r{n1, n2, v1, v2, std::vector<double>(std::size_t(n1) * n2 * v1 * v2)};
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  for (double& v : r.x) v = u(gen);
  if (antisymmetric) {
    // The result goes into a copy so that the four reads of r see the original numbers. Elements
    // with i = j or p = q cancel to exactly zero; the sum is not divided by four, so entries reach
    // up to 0.4 in size.
    Random4 a = r;
    for (int i = 0; i < n1; ++i)
      for (int j = 0; j < n2; ++j)
        for (int p = 0; p < v1; ++p)
          for (int q = 0; q < v2; ++q)
            a.x[((std::size_t(i) * n2 + j) * v1 + p) * v2 + q] =
                r(i, j, p, q) - r(j, i, p, q) - r(i, j, q, p) + r(j, i, q, p);
    return a;
  }
  return r;
}

// Largest deviation of one spin block of the residual from the dense one:
// got(d, b, r, c) against want at the spin orbitals given by at(d, b, r, c).
struct Deviation {
  // The size of the reference is kept beside the error because two blocks of zeros would also
  // agree; the tests demand a minimum size before the small deviation means anything.
  double worst = 0.0, size = 0.0;
  void add(double got, double want) {
    worst = std::max(worst, std::fabs(got - want));
    size = std::max(size, std::fabs(want));
  }
};

TEST(DoublesMpi, ResidualTermsEqualSpinOrbitalTerms) {
  // In a closed shell the alpha-beta block determines the same-spin blocks, so it is sufficient to
  // compare this one.
  const Fixture f = make_fixture(3, 3, true);
  const SpinOrbitals so = spin_orbitals(f);
  write_records(f);
  const int no = f.noa, nv = f.nva(), nc = f.nc;
  // The transformations form a chain: the first index makes Rnnnop, the second turns it into
  // Rnonopq and Rnnoopq, and the block transformation needs both of these. The order cannot be
  // changed.
  dcc_transform_ao_eri_first_index(rec::Rnnnop, rec::VNNNN, rec::Ca, kFunctions, nc, no);
  corr_transform_second_index(rec::Rnonopq, rec::Rnnoopq, rec::Rnnnop, rec::Ca, kFunctions, nc, no);
  // The second letter of the record name selects the block size: 'o' gives no x no blocks
  // (Roooopq), 'v' gives nv x nv blocks (Rvovopq, Rvvoopq).
  for (const char* r : {rec::Roooopq, rec::Rvovopq, rec::Rvvoopq})
    mcscf_dist_amplitude_record_alloc(r, no, r[1] == 'o' ? no : nv, 1);
  corr_dist_block_transform(rec::Rvovopq, rec::Rvvoopq, rec::Roooopq, rec::Rnonopq, rec::Rnnoopq, rec::Ca, kFunctions, nc,
                            no, nv);
  // Random amplitudes of the closed-shell symmetry T[j, i] = T[i, j]^T.
  const Random4 r = random4(no, no, nv, nv, 5, false);
  // Adding the element with both pairs exchanged gives tau(i, j, a, b) = tau(j, i, b, a), the
  // symmetry that alpha-beta amplitudes have when both spins share their orbitals.
  const auto tau = [&](int i, int j, int a, int b) { return r(i, j, a, b) + r(j, i, b, a); };
  write_dealt(rec::Tvovopq, no, no, nv, nv, [&](int j, int i, int a, int b) { return tau(i, j, a, b); });
  // For a closed shell the same-spin amplitudes are the mixed ones minus their exchange. With the
  // symmetry of tau this is antisymmetric in i, j as well as in a, b, as spin_amplitudes requires.
  const auto same = [&](int i, int j, int a, int b) { return tau(i, j, a, b) - tau(i, j, b, a); };
  const Amp ts = spin_amplitudes(so, same, same, tau);
  mcscf_dist_amplitude_record_alloc(rec::Gvovopq, no, nv, 1);

  for (Term term : {kHoleLadder, kRing, kParticleLadder, kQuadratic}) {
    SCOPED_TRACE(int(term));
    // Both factors are zero, which clears G. The kernels add to the record, so without this a term
    // would still contain the ones before it.
    mcscf_dist_amplitude_combine(rec::Gvovopq, rec::Gvovopq, 0, 0, no, nv, 0.0, 0.0, 0);
    test::capture_stdout([&] {
      if (term == kHoleLadder) mcscf_doubles_oooo_ladder(rec::Gvovopq, rec::Tvovopq, rec::Roooopq, no, nv);
      if (term == kRing)
        mcscf_doubles_ring_term(rec::Gvovopq, rec::Tvovopq, rec::Rvvoopq, rec::Rvovopq, no, nv);
      if (term == kParticleLadder) {
        mcscf_doubles_vvvv_ao_ladder(rec::Gvovopq, rec::Tvovopq, rec::VNNNN, rec::Ca, rec::Ann, rec::Dnn, rec::Fnn, nc,
                                     no, nv, kFunctions);
        // The transposition belongs to the AO ladder and has to run before G is compared;
        // ladder_energy does the same before its scalar product.
        corr_dist_transpose_blocks(rec::Gvovopq, no, nv);
      }
      if (term == kQuadratic) {
        // The intermediates are contractions of Rvovopq with the amplitudes. They must be built
        // from the current Tvovopq before the two quadratic kernels read them.
        corr_ccd_oooo_intermediate(rec::Qoooopq, rec::Rvovopq, rec::Tvovopq, no, nv);
        corr_ccd_ring_intermediates(rec::Rvovopq, rec::Tvovopq, rec::Qvovopp, rec::Qvovop, rec::Qoopp, rec::Qvvpp,
                                    no, nv);
        mcscf_ccd_quadratic_oooo(rec::Gvovopq, rec::Tvovopq, rec::Qoooopq, no, nv);
        mcscf_ccd_quadratic_ovov(rec::Gvovopq, rec::Tvovopq, rec::Qvovopp, rec::Qvovop, rec::Qoopp, rec::Qvvpp, no,
                                 nv);
      }
    });
    const i64 v2 = i64(nv) * nv;
    // The dealt index j is slowest, then the block i, then b, with a fastest, matching write_dealt
    // for the amplitudes.
    const std::vector<double> G = gather(rec::Gvovopq, no, no * v2);
    const Amp want = spin_term(so, ts, term);
    // The quadratic kernels also add the unlinked product E T.
    const double unlinked = term == kQuadratic ? spin_energy(so, ts) : 0.0;
    Deviation d;
    for (int i = 0; i < no; ++i)
      for (int j = 0; j < no; ++j)
        for (int a = 0; a < nv; ++a)
          for (int b = 0; b < nv; ++b)
            d.add(G[(i64(j) * no + i) * v2 + a + i64(nv) * b] - unlinked * tau(i, j, a, b),
                  want[amp_at(so, so.occ(i, 0), so.occ(j, 1), so.vir(a, 0), so.vir(b, 1))]);
    EXPECT_GT(d.size, 1e-4);
    EXPECT_LT(d.worst, 1e-13);
  }
}

// The unrestricted kernels: different alpha and beta orbitals and
// occupations; every term of each spin block against the dense one.
TEST(DoublesMpi, UnrestrictedResidualTermsEqualSpinOrbitalTerms) {
  // Three alpha and two beta electrons give 5 and 6 virtuals. With all four sizes different, an
  // exchanged dimension or spin shows up in the comparison.
  const Fixture f = make_fixture(3, 2, false);
  const SpinOrbitals so = spin_orbitals(f);
  write_records(f);
  const dist_spin_sizes z{f.noa, f.nob, f.nva(), f.nvb()};
  // Each spin gets its own first-index record, as the occupied orbitals differ;
  // corr_open_transform_ccd then combines both into the ten blocks named in R.
  dcc_transform_ao_eri_first_index(rec::Rnnnop, rec::VNNNN, rec::Ca, kFunctions, f.nc, z.noa);
  dcc_transform_ao_eri_first_index(rec::Rnnnoq, rec::VNNNN, rec::Cb, kFunctions, f.nc, z.nob);
  const open_integral_records R{rec::Roooopp, rec::Rooooqq, rec::Roooopq, rec::Rvovopp,
                                rec::Rvovoqq, rec::Rvovopq, rec::Rvvoopp, rec::Rvvooqq,
                                rec::Rvvoopq, rec::Rvvooqp};
  corr_open_transform_ccd(R, rec::Rnnnop, rec::Rnnnoq, rec::Ca, rec::Cb, kFunctions, f.nc, z);
  // Same-spin blocks are independent random arrays here and not derived from the mixed one, so an
  // error that closed-shell symmetry would hide can appear.
  const Random4 taa = random4(z.noa, z.noa, z.nva, z.nva, 21, true);
  const Random4 tbb = random4(z.nob, z.nob, z.nvb, z.nvb, 22, true);
  const Random4 tab = random4(z.noa, z.nob, z.nva, z.nvb, 23, false);
  const dist_spin_records T{rec::Tvovopp, rec::Tvovoqq, rec::Tvovopq}, G{rec::Gvovopp, rec::Gvovoqq, rec::Gvovopq};
  // The same-spin records are dealt over the second occupied index i with k as the block, so the
  // arguments are swapped for taa. The mixed record below is dealt over the beta orbital k, with
  // alpha i as the block and the alpha virtual as the row.
  write_dealt(T.aa, z.noa, z.noa, z.nva, z.nva, [&](int i, int k, int a, int b) { return taa(k, i, a, b); });
  write_dealt(T.bb, z.nob, z.nob, z.nvb, z.nvb, [&](int i, int k, int a, int b) { return tbb(k, i, a, b); });
  write_dealt(T.ab, z.nob, z.noa, z.nva, z.nvb, [&](int k, int i, int a, int b) { return tab(i, k, a, b); });
  const Amp ts = spin_amplitudes(so, taa, tbb, tab);
  const open_intermediate_records Q{rec::Qoooopp, rec::Qooooqq, rec::Qoooopq,
                                    rec::Qvovopp, rec::Qvovoqq, rec::Qvovopq,
                                    rec::Qvovoqp, rec::Qvovop,  rec::Qvovoq};
  const open_ladder_records ladder{rec::VNNNN,   rec::Ca,      rec::Cb,  rec::Anonopp,
                                   rec::Anonoqq, rec::Anonopq, rec::Dnn, rec::Fnn};
  // Doubles per dealt index: La = 3 * 5 * 5 = 75, Lb = 2 * 6 * 6 = 72 and Lm = 3 * 5 * 6 = 90.
  const i64 La = i64(z.noa) * z.nva * z.nva, Lb = i64(z.nob) * z.nvb * z.nvb,
            Lm = i64(z.noa) * z.nva * z.nvb;
  for (Term term : {kHoleLadder, kRing, kParticleLadder, kQuadratic}) {
    SCOPED_TRACE(int(term));
    // The hole ladder comes first in the list, when the G records do not exist yet, so clearing is
    // left to its own branch; the later terms find them in place.
    if (term != kHoleLadder) ri_dist_vovo_combine(G.aa, G.bb, G.ab, G.aa, G.bb, G.ab, 0.0, 0.0, z.noa, z.nob, z.nva, z.nvb);
    test::capture_stdout([&] {
      if (term == kHoleLadder) {
        mcscf_doubles_oooo_ladder_open(G, T, R, z);
        // The first call creates G: start again from zero.
        ri_dist_vovo_combine(G.aa, G.bb, G.ab, G.aa, G.bb, G.ab, 0.0, 0.0, z.noa, z.nob, z.nva, z.nvb);
        mcscf_doubles_oooo_ladder_open(G, T, R, z);
      }
      if (term == kRing) mcscf_doubles_ring_term_open(G, T, R, z);
      if (term == kParticleLadder) mcscf_doubles_vvvv_ao_ladder_open(G, T, ladder, f.nc, kFunctions, z);
      if (term == kQuadratic) {
        // Both sets of intermediates are functions of T and must be complete before the quadratic
        // kernels below use them.
        corr_ccd_oooo_intermediates_open(Q, R, T, z);
        corr_ccd_ring_intermediates_open(Q, R, T, z);
        mcscf_ccd_quadratic_oooo_open(G, T, Q, z);
        mcscf_ccd_quadratic_ovov_open(G, T, Q, z);
      }
    });
    const Amp want = spin_term(so, ts, term);
    // The quadratic kernels bring the unlinked product E T into all three spin blocks, with the
    // full correlation energy expression of T as the factor, so it is taken off in each
    // comparison.
    const double unlinked = term == kQuadratic ? spin_energy(so, ts) : 0.0;
    const std::vector<double> gaa = gather(G.aa, z.noa, La), gbb = gather(G.bb, z.nob, Lb),
                              gab = gather(G.ab, z.nob, Lm);
    // One Deviation covers the three spin blocks, so the bound on the error applies to each of
    // them, while the minimum size is met as soon as one block is large enough.
    Deviation d;
    // An element is at i * La + (k * nva + b) * nva + a. For i = 1, k = 2, b = 3, a = 4 that is 75
    // + (2 * 5 + 3) * 5 + 4 = 144, to be compared with the dense amplitude of k, i, a, b.
    for (int i = 0; i < z.noa; ++i)
      for (int k = 0; k < z.noa; ++k)
        for (int a = 0; a < z.nva; ++a)
          for (int b = 0; b < z.nva; ++b)
            d.add(gaa[i * La + (i64(k) * z.nva + b) * z.nva + a] - unlinked * taa(k, i, a, b),
                  want[amp_at(so, so.occ(k, 0), so.occ(i, 0), so.vir(a, 0), so.vir(b, 0))]);
    for (int i = 0; i < z.nob; ++i)
      for (int k = 0; k < z.nob; ++k)
        for (int a = 0; a < z.nvb; ++a)
          for (int b = 0; b < z.nvb; ++b)
            d.add(gbb[i * Lb + (i64(k) * z.nvb + b) * z.nvb + a] - unlinked * tbb(k, i, a, b),
                  want[amp_at(so, so.occ(k, 1), so.occ(i, 1), so.vir(a, 1), so.vir(b, 1))]);
    // The mixed block is dealt over beta, so k selects the record part, while the dense side takes
    // the alpha index i first.
    for (int k = 0; k < z.nob; ++k)
      for (int i = 0; i < z.noa; ++i)
        for (int a = 0; a < z.nva; ++a)
          for (int b = 0; b < z.nvb; ++b)
            d.add(gab[k * Lm + (i64(i) * z.nvb + b) * z.nva + a] - unlinked * tab(i, k, a, b),
                  want[amp_at(so, so.occ(i, 0), so.occ(k, 1), so.vir(a, 0), so.vir(b, 1))]);
    EXPECT_GT(d.size, 1e-4);
    EXPECT_LT(d.worst, 1e-13);
  }
}

// The CI energy of any closed-shell doubles amplitudes (the Rayleigh
// quotient of the intermediate-normalised wave function) from the density
// blocks: twice the one-particle density times the orbital energies, the
// vovo, vvoo and oooo density blocks times the integral blocks of the same
// layout, and the ladder term through the AO basis, against the dense
// spin-orbital quotient.
TEST(DoublesMpi, CiEnergyFromDensityBlocks) {
  const Fixture f = make_fixture(3, 3, true);
  const SpinOrbitals so = spin_orbitals(f);
  write_records(f);
  const int no = f.noa, nv = f.nva(), nc = f.nc;
  dcc_transform_ao_eri_first_index(rec::Rnnnop, rec::VNNNN, rec::Ca, kFunctions, nc, no);
  corr_transform_second_index(rec::Rnonopq, rec::Rnnoopq, rec::Rnnnop, rec::Ca, kFunctions, nc, no);
  for (const char* r : {rec::Roooopq, rec::Rvovopq, rec::Rvvoopq, rec::Tvovopq, rec::Svovopq,
                        rec::Pvovopq, rec::Pvvoopq, rec::Gvovopq})
    mcscf_dist_amplitude_record_alloc(r, no, r[1] == 'o' ? no : nv, 1);
  corr_dist_block_transform(rec::Rvovopq, rec::Rvvoopq, rec::Roooopq, rec::Rnonopq, rec::Rnnoopq, rec::Ca, kFunctions, nc,
                            no, nv);
  const Random4 r = random4(no, no, nv, nv, 9, false);
  const auto tau = [&](int i, int j, int a, int b) { return r(i, j, a, b) + r(j, i, b, a); };
  write_dealt(rec::Tvovopq, no, no, nv, nv, [&](int j, int i, int a, int b) { return tau(i, j, a, b); });
  const auto same = [&](int i, int j, int a, int b) { return tau(i, j, a, b) - tau(i, j, b, a); };
  const Amp ts = spin_amplitudes(so, same, same, tau);

  // Dense quotient.
  const Amp lin = spin_term(so, ts, kAll);
  // The norm starts from 1, the weight of the reference. The numerator starts from both couplings
  // of the reference with the doubles, which are equal for real amplitudes, hence the factor two.
  double norm = 1.0, num = 2.0 * spin_energy(so, ts);
  for (int i = 0; i < so.O; ++i)
    for (int j = 0; j < so.O; ++j)
      for (int a = 0; a < so.V; ++a)
        for (int b = 0; b < so.V; ++b) {
          const i64 k = amp_at(so, i, j, a, b);
          const double d = so.e[vir(so, a)] + so.e[vir(so, b)] - so.e[i] - so.e[j];
          // The quarter again turns the sum over all ordered pairs into one over distinct doubles.
          norm += 0.25 * ts[k] * ts[k];
          // d * t is the orbital energy part of the Hamiltonian acting on the doubles and lin the
          // part from the integrals; together they give <T|H - E0|T>.
          num += 0.25 * ts[k] * (d * ts[k] + lin[k]);
        }

  // From the densities; the scalar products are valid on the master.
  double p = 0.0, q = 0.0;
  // The combination 2p + q is the squared norm of the closed-shell doubles, so c0sq is the squared
  // weight of the reference in the normalised wave function.
  mcscf_dist_amplitude_dot(rec::Tvovopq, rec::Tvovopq, &p, &q, 0, 0, no, nv);
  double c0sq = 1.0 / (1.0 + 2.0 * p + q);
  // The other processes hold no valid scalar products, yet they scale their own blocks with this
  // number in the next call.
  message(&c0sq, 1, MSG_DOUBLE, 0, 'b');
  // S = c0sq * T carries the whole normalisation. Everything built from S and T together is then
  // already divided by the norm, and T can stay in intermediate normalisation.
  mcscf_dist_amplitude_combine(rec::Svovopq, rec::Tvovopq, 0, 0, no, nv, 0.0, c0sq, 0);
  mcscf_cid_one_particle_density(rec::Svovopq, rec::Tvovopq, rec::test::Dmo, nc, no, nv);
  mcscf_density_oooo(rec::Svovopq, rec::Tvovopq, rec::Poooopq, no, nv);
  // Pvovopq is started from the amplitudes themselves, the coupling to the reference that is
  // linear in T, and Pvvoopq from zero. Both must be prepared before mcscf_density_vvoo_vovo puts
  // in the quadratic contributions.
  mcscf_dist_amplitude_combine(rec::Pvovopq, rec::Svovopq, 0, 0, no, nv, 0.0, 2.0, 1);
  mcscf_dist_amplitude_combine(rec::Pvvoopq, rec::Pvvoopq, 0, 0, no, nv, 0.0, 0.0, 0);
  mcscf_density_vvoo_vovo(rec::Svovopq, rec::Tvovopq, rec::Pvvoopq, rec::Pvovopq, no, nv);
  mcscf_dist_amplitude_combine(rec::Gvovopq, rec::Gvovopq, 0, 0, no, nv, 0.0, 0.0, 0);
  test::capture_stdout([&] {
    mcscf_doubles_vvvv_ao_ladder(rec::Gvovopq, rec::Tvovopq, rec::VNNNN, rec::Ca, rec::Ann, rec::Dnn, rec::Fnn, nc, no,
                                 nv, kFunctions);
  });
  corr_dist_transpose_blocks(rec::Gvovopq, no, nv);
  double e = 0.0;
  // The particle-particle part needs no vvvv density: V(T) from the AO basis is contracted
  // directly with S, in the same combination 2p + q as the norm.
  mcscf_dist_amplitude_dot(rec::Svovopq, rec::Gvovopq, &p, &q, 0, 0, no, nv);
  e += 2.0 * p + q;
  for (const char* x : {"vovo", "vvoo"}) {
    // The names are put together as Pvovopq with Rvovopq and Pvvoopq with Rvvoopq. The density
    // blocks already contain their spin factors, so the plain product q is enough.
    mcscf_dist_amplitude_dot((std::string("P") + x + "pq").c_str(),
                             (std::string("R") + x + "pq").c_str(), &p, &q, 0, 0, no, nv);
    e += q;
  }
  // The last size is no instead of nv, because the blocks of these records are no x no.
  mcscf_dist_amplitude_dot(rec::Poooopq, rec::Roooopq, &p, &q, 0, 0, no, no);
  e += q;
  // The collective calls are finished at this point, so the other processes may leave; the master
  // reads the density by itself.
  if (!run_state.master) return;
  const std::vector<double> D = test::read_doubles(rec::test::Dmo, i64(kFunctions) * (kFunctions + 1) / 2);
  // The density is a packed lower triangle, with (x, x) at x(x + 1)/2 + x, for example 9 for x =
  // 3. Only the diagonal enters, since the orbital energies form a diagonal operator.
  for (int x = 0; x < kFunctions; ++x) e += 2.0 * D[i64(x) * (x + 1) / 2 + x] * f.ea[x];
  EXPECT_GT(std::fabs(num / norm), 1e-3);
  EXPECT_NEAR(e, num / norm, 1e-12);
  // The core rows and the occupied-virtual block of the density are zero.
  for (int x = 0; x < kFunctions; ++x)
    for (int y = 0; y <= x; ++y)
      if (y < nc || (x >= nc + no && y < nc + no)) {
        // An exact comparison is intended: these elements have to be stored as zero, not just come
        // out small.
        EXPECT_EQ(D[i64(x) * (x + 1) / 2 + y], 0.0);
      }
}

// Iteration limits: none leaves the reference energy; one gives, for CID,
// the Rayleigh quotient of the first-order amplitudes (restricted and
// unrestricted).
TEST(DoublesMpi, IterationLimits) {
  for (int restricted : {1, 0}) {
    SCOPED_TRACE(restricted);
    test::init_runtime(16, 64);
    const Fixture f = make_fixture(3, restricted ? 3 : 2, restricted != 0);
    write_records(f);
    const SpinOrbitals so = spin_orbitals(f);
    // Dense quotient of t = -<ij||ab> / Delta.
    Amp t(std::size_t(so.O) * so.O * so.V * so.V);
    // The first-order amplitudes, the same that the first pass of spin_solve gives. They inherit
    // the antisymmetry of the integrals.
    for (int i = 0; i < so.O; ++i)
      for (int j = 0; j < so.O; ++j)
        for (int a = 0; a < so.V; ++a)
          for (int b = 0; b < so.V; ++b)
            t[amp_at(so, i, j, a, b)] =
                -so.v(i, j, vir(so, a), vir(so, b)) /
                (so.e[vir(so, a)] + so.e[vir(so, b)] - so.e[i] - so.e[j]);
    const Amp lin = spin_term(so, t, kAll);
    // Numerator and norm are those of the energy test above, now for first-order amplitudes in the
    // full spin-orbital form, so one expression serves both the restricted and the unrestricted
    // case.
    double norm = 1.0, num = 2.0 * spin_energy(so, t);
    for (int i = 0; i < so.O; ++i)
      for (int j = 0; j < so.O; ++j)
        for (int a = 0; a < so.V; ++a)
          for (int b = 0; b < so.V; ++b) {
            const i64 k = amp_at(so, i, j, a, b);
            const double d = so.e[vir(so, a)] + so.e[vir(so, b)] - so.e[i] - so.e[j];
            norm += 0.25 * t[k] * t[k];
            num += 0.25 * t[k] * (d * t[k] + lin[k]);
          }
    for (int limit : {0, 1}) {
      // The caller's energy starts at an arbitrary reference of -1 on the master. The driver has
      // to add the correlation energy to it and also return that energy; the two checks below test
      // both.
      double energy = run_state.master ? -1.0 : 0.0;
      doubles_driver_args a;
      a.integrals = rec::VNNNN;
      a.Ca = rec::Ca;
      // A restricted run passes the alpha records for beta too, although a beta record is also on
      // file.
      a.Cb = restricted ? rec::Ca : rec::Cb;
      a.ea = rec::ea;
      a.eb = restricted ? rec::ea : rec::eb;
      a.energy = &energy;
      a.nc = f.nc;
      a.noa = f.noa;
      a.nob = f.nob;
      a.n = kFunctions;
      a.restricted = restricted;
      a.iterations = limit;
      double ec = 0.0;
      // The driver is collective and runs on all processes; just the checks after it are limited
      // to the master.
      test::capture_stdout([&] { ec = mcscf_cid_driver(a); });
      if (!run_state.master) continue;
      EXPECT_NEAR(ec, limit == 0 ? 0.0 : num / norm, 1e-12) << limit;
      EXPECT_NEAR(energy, -1.0 + ec, 1e-14);
    }
  }
}

// The ladder part of the CI energy, dot(S, V(T)) with V(T)[i, j](a, b) =
// sum_cd (ac|bd) T[i, j](c, d) through the AO basis (master).
double ladder_energy(int nc, int no, int nv) {
  // S, T and G must be allocated beforehand, and G is overwritten. The coefficients are read from
  // the record Ca and not passed as values, which lets a caller differentiate by rewriting that
  // record. All processes must take part, and the result is valid on the master.
  mcscf_dist_amplitude_combine(rec::Gvovopq, rec::Gvovopq, 0, 0, no, nv, 0.0, 0.0, 0);
  test::capture_stdout([&] {
    mcscf_doubles_vvvv_ao_ladder(rec::Gvovopq, rec::Tvovopq, rec::VNNNN, rec::Ca, rec::Ann, rec::Dnn, rec::Fnn, nc,
                                 no, nv, kFunctions);
  });
  corr_dist_transpose_blocks(rec::Gvovopq, no, nv);
  double p = 0.0, q = 0.0;
  mcscf_dist_amplitude_dot(rec::Svovopq, rec::Gvovopq, &p, &q, 0, 0, no, nv);
  return 2.0 * p + q;
}

// The ladder's Lagrangian columns against central differences of the
// ladder energy in the virtual coefficients (twice the Lagrangian, as S and
// T are proportional), and its AO pair density: the stored integrals times
// the density it leaves equal the ladder energy.
TEST(DoublesMpi, LadderLagrangianAndPairDensity) {
  const Fixture f = make_fixture(3, 3, true);
  write_records(f);
  const int no = f.noa, nv = f.nva(), nc = f.nc;
  for (const char* r : {rec::Tvovopq, rec::Svovopq, rec::Gvovopq})
    mcscf_dist_amplitude_record_alloc(r, no, nv, 1);
  const Random4 r = random4(no, no, nv, nv, 13, false);
  const auto tau = [&](int i, int j, int a, int b) { return r(i, j, a, b) + r(j, i, b, a); };
  write_dealt(rec::Tvovopq, no, no, nv, nv, [&](int j, int i, int a, int b) { return tau(i, j, a, b); });
  // With S = 0.7 T the energy is a symmetric form in T, so the derivatives through the S side and
  // the T side are equal. The Lagrangian holds one of them, hence the factor two in the
  // comparison.
  mcscf_dist_amplitude_combine(rec::Svovopq, rec::Tvovopq, 0, 0, no, nv, 0.0, 0.7, 0);
  if (run_state.master) {
    const std::vector<double> zero(std::size_t(kFunctions) * kFunctions, 0.0);
    // The Lagrangian is started from zero, so what the record holds afterwards comes from the
    // ladder alone, and untouched columns can be tested for exact zeros.
    rec_write(rec::Ynop, 0, zero.data(), 8 * i64(zero.size()));
  }
  mcscf_cid_lagrangian_vvvv(rec::Svovopq, rec::Tvovopq, rec::VNNNN, rec::Ca, rec::Ynop, rec::Ann, rec::Dnn, rec::Fnn, nc,
                            no, nv, kFunctions);
  std::vector<double> Y(std::size_t(kFunctions) * kFunctions);
  if (run_state.master) Y = test::read_doubles(rec::Ynop, i64(kFunctions) * kFunctions);
  // The error of a central difference grows with h^2, here 1e-8, which leaves room below the
  // tolerance of 1e-7; a much smaller step would lose digits in the difference.
  const double h = 1e-4;
  double largest = 0.0;
  // Two of the five virtuals are sampled, which are the columns 1 + 3 + 0 = 4 and 7, as each
  // element costs two complete ladder evaluations.
  for (int a : {0, 3})
    for (int mu = 0; mu < kFunctions; ++mu) {
      const int col = nc + no + a;
      double e[2];
      for (int side = 0; side < 2; ++side) {
        // Each side starts from the unperturbed matrix, so steps do not accumulate.
        std::vector<double> C = f.Ca;
        C[mu + kFunctions * col] += side == 0 ? h : -h;
        // The master alone rewrites the record, but ladder_energy after it is called by all
        // processes.
        if (run_state.master) rec_write(rec::Ca, 0, C.data(), 8 * i64(C.size()));
        e[side] = ladder_energy(nc, no, nv);
      }
      if (run_state.master) {
        EXPECT_NEAR((e[0] - e[1]) / (2 * h), 2.0 * Y[mu + std::size_t(kFunctions) * col], 1e-7)
            << mu << " " << a;
        largest = std::max(largest, std::fabs(Y[mu + std::size_t(kFunctions) * col]));
      }
    }
  if (run_state.master) {
    // The record still holds the last displaced matrix. It must be restored before the reference
    // energy and the AO density below are computed from it.
    rec_write(rec::Ca, 0, f.Ca.data(), 8 * i64(f.Ca.size()));
    EXPECT_GT(largest, 1e-3);
    // Only virtual columns were written.
    for (int x = 0; x < kFunctions * (nc + no); ++x) EXPECT_EQ(Y[x], 0.0);
  }

  const double e_ladder = ladder_energy(nc, no, nv);
  // The integral values are copied now because the density is written into the same record by the
  // next two calls and replaces them.
  const std::vector<double> W = test::stored_integral_values(rec::VNNNN);
  if (run_state.master) {
    const std::vector<double> zero(std::size_t(kFunctions) * (kFunctions + 1) / 2, 0.0);
    rec_write(rec::test::Z, 0, zero.data(), 8 * i64(zero.size()));
  }
  // With a zero one-particle density the pair density in the record becomes zero, which gives the
  // ladder part a defined start. The integrals in VNNNN are gone after this call.
  mcscf_stored_pair_density(rec::VNNNN, rec::test::Z, rec::test::Z, kFunctions);
  test::capture_stdout(
      [&] { mcscf_cid_vvvv_density_ao(rec::Svovopq, rec::Tvovopq, rec::VNNNN, rec::Ca, rec::Ann, rec::Dnn, nc, no, nv, kFunctions); });
  const std::vector<double> G = test::stored_integral_values(rec::VNNNN);
  double e = 0.0;
  // Both arrays come from the same record layout, so equal positions belong to the same quartet.
  // The local sums are added over the processes, as the quartets are distributed.
  for (std::size_t k = 0; k < W.size(); ++k) e += W[k] * G[k];
  message(&e, 1, MSG_DOUBLE, 0, '+');
  if (!run_state.master) return;
  EXPECT_GT(std::fabs(e_ladder), 1e-4);
  EXPECT_NEAR(e, e_ladder, 1e-12);
}

// The ladder over transformed (vv|vv) integrals equals the ladder through
// the AO basis, and the vvvv density block times those integrals equals the
// ladder energy.
TEST(DoublesMpi, LadderOverTransformedIntegrals) {
  const Fixture f = make_fixture(3, 3, true);
  write_records(f);
  const int no = f.noa, nv = f.nva(), nc = f.nc;
  for (const char* r : {rec::Tvovopq, rec::Svovopq, rec::Gvovopq, rec::test::G2vovopq})
    mcscf_dist_amplitude_record_alloc(r, no, nv, 1);
  const Random4 r = random4(no, no, nv, nv, 17, false);
  const auto tau = [&](int i, int j, int a, int b) { return r(i, j, a, b) + r(j, i, b, a); };
  write_dealt(rec::Tvovopq, no, no, nv, nv, [&](int j, int i, int a, int b) { return tau(i, j, a, b); });
  mcscf_dist_amplitude_combine(rec::Svovopq, rec::Tvovopq, 0, 0, no, nv, 0.0, 0.6, 0);
  // Besides the energy this call leaves the transposed AO ladder in Gvovopq, which is the
  // reference for the comparison further down.
  const double e_ladder = ladder_energy(nc, no, nv);

  // The same two transformations as for the occupied blocks, but with the column offset nc + no =
  // 4 and nv orbitals, so the virtual orbitals take the place of the occupied ones.
  dcc_transform_ao_eri_first_index(rec::Rnnnvp, rec::VNNNN, rec::Ca, kFunctions, nc + no, nv);
  corr_transform_second_index(rec::Rnvnvpq, rec::Rnnvvpq, rec::Rnnnvp, rec::Ca, kFunctions, nc + no, nv);
  corr_vvvv_transform("Rvvvvpq", rec::Rnvnvpq, rec::Ca, kFunctions, nc + no, nv);
  // The second result record is cleared first, because the ladder adds to what it finds there.
  mcscf_dist_amplitude_combine(rec::test::G2vovopq, rec::test::G2vovopq, 0, 0, no, nv, 0.0, 0.0, 0);
  mcscf_doubles_vvvv_mo_ladder(rec::test::G2vovopq, rec::Tvovopq, rec::test::Rvvvvpq, no, nv);
  const i64 L = i64(no) * nv * nv;
  const std::vector<double> ao = gather(rec::Gvovopq, no, L), mo = gather(rec::test::G2vovopq, no, L);
  double worst = 0.0;
  for (std::size_t k = 0; k < ao.size(); ++k) worst = std::max(worst, std::fabs(ao[k] - mo[k]));
  EXPECT_LT(worst, 1e-13);

  const i64 Lv = i64(nv) * nv * nv;
  rec_alloc(rec::Pvvvvpq, 8 * dist_slots(nv) * Lv);
  mcscf_density_vvvv(rec::Svovopq, rec::Tvovopq, rec::Pvvvvpq, no, nv);
  // Gathering is collective and has to come before the master's checks. Since the arrays are then
  // complete on each process, the product below needs no further sum over the processes.
  const std::vector<double> P = gather(rec::Pvvvvpq, nv, Lv), R = gather(rec::test::Rvvvvpq, nv, Lv);
  double e = 0.0;
  for (std::size_t k = 0; k < P.size(); ++k) e += P[k] * R[k];
  if (!run_state.master) return;
  EXPECT_GT(std::fabs(e_ladder), 1e-4);
  EXPECT_NEAR(e, e_ladder, 1e-12);
}

// The occupied Lagrangian columns against central differences, in the
// occupied coefficients of the second-index transformation, of the
// contraction of random back-transformed density blocks with the
// second-index integrals (packed pairs weighted as the full sum).
TEST(DoublesMpi, OccupiedLagrangian) {
  const Fixture f = make_fixture(3, 3, true);
  write_records(f);
  const int no = f.noa, nc = f.nc, n = kFunctions;
  // Sizes of a packed and of a full matrix over the basis functions: 45 and 81 for n = 9.
  const i64 np = i64(n) * (n + 1) / 2, n2 = i64(n) * n;
  dcc_transform_ao_eri_first_index(rec::Rnnnop, rec::VNNNN, rec::Ca, n, nc, no);
  const int S = dist_slots(no);
  // At least one element is kept so that the buffers have a valid address even on a process
  // without slots.
  std::vector<double> Pnono(std::max<i64>(S * no * n2, 1)), Pnnoo(std::max<i64>(S * no * np, 1));
  // The seed depends on the rank because each process fills its own part of the distributed
  // density; unlike the amplitudes, these numbers need not agree between processes.
  std::mt19937 gen(31 + run_state.rank);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  for (double& x : Pnono) x = u(gen);
  for (double& x : Pnnoo) x = u(gen);
  rec_write(rec::Pnonopq, 0, Pnono.data(), 8 * S * no * n2);
  rec_write(rec::Pnnoopq, 0, Pnnoo.data(), 8 * S * no * np);
  if (run_state.master) {
    const std::vector<double> zero(std::size_t(n2), 0.0);
    rec_write(rec::Ynop, 0, zero.data(), 8 * n2);
  }
  mcscf_cid_lagrangian_occ(rec::Pnonopq, rec::Pnnoopq, rec::Rnnnop, rec::Ynop, n, nc, no);
  std::vector<double> Y(static_cast<std::size_t>(n2));
  if (run_state.master) Y = test::read_doubles(rec::Ynop, n2);
  // Rnnnop is not rebuilt here, so the derivative concerns the coefficients of the second index
  // alone. The contraction is linear in these, which makes the central difference exact up to
  // rounding and explains why Y is compared without a factor two.
  auto energy = [&](const std::vector<double>& C) {
    if (run_state.master) rec_write(rec::Ca, 0, C.data(), 8 * i64(C.size()));
    corr_transform_second_index(rec::Rnonopq, rec::Rnnoopq, rec::Rnnnop, rec::Ca, n, nc, no);
    std::vector<double> a(std::max<i64>(S * no * n2, 1)), b(std::max<i64>(S * no * np, 1));
    rec_read(rec::Rnonopq, 0, a.data(), 8 * S * no * n2);
    rec_read(rec::Rnnoopq, 0, b.data(), 8 * S * no * np);
    double e = 0.0;
    for (i64 k = 0; k < S * no * n2; ++k) e += a[k] * Pnono[k];
    // Each of the S * no pairs holds a packed triangle. Element x = 2, y = 1 is at position 3 + 1
    // = 4 and counts twice, since it stands for (1, 2) as well; diagonal elements count once.
    for (i64 k = 0; k < S * no; ++k)
      for (int x = 0; x < n; ++x)
        for (int y = 0; y <= x; ++y) {
          const i64 at = k * np + i64(x) * (x + 1) / 2 + y;
          e += (x == y ? 1.0 : 2.0) * b[at] * Pnnoo[at];
        }
    message(&e, 1, MSG_DOUBLE, 0, '+');
    return e;
  };
  const double h = 1e-4;
  double largest = 0.0;
  for (int k = 0; k < no; ++k)
    for (int mu = 0; mu < n; ++mu) {
      std::vector<double> C = f.Ca;
      // The same copy is moved by +h and then by -2h, so the second energy belongs to the
      // displacement -h.
      C[mu + n * (nc + k)] += h;
      const double ep = energy(C);
      C[mu + n * (nc + k)] -= 2 * h;
      const double em = energy(C);
      // Both energies are collective and must be evaluated before the other processes skip the
      // check.
      if (!run_state.master) continue;
      EXPECT_NEAR((ep - em) / (2 * h), Y[mu + n * (nc + k)], 1e-7) << mu << " " << k;
      largest = std::max(largest, std::fabs(Y[mu + n * (nc + k)]));
    }
  if (!run_state.master) return;
  EXPECT_GT(largest, 1e-2);
  // The core columns, elements 0 to 8, and in the next loop the virtual columns, from element 9 *
  // 4 = 36 on, must be exactly the zeros written at the start.
  for (int x = 0; x < n * nc; ++x) EXPECT_EQ(Y[x], 0.0);
  for (i64 x = i64(n) * (nc + no); x < n2; ++x) EXPECT_EQ(Y[x], 0.0);
}

// The CI kernels over spin pairs (same-spin and mixed records dealt over
// each spin, the mixed amplitudes held twice) against the dense terms.
TEST(DoublesMpi, PairResidualTermsEqualSpinOrbitalTerms) {
  const Fixture f = make_fixture(3, 2, false);
  const SpinOrbitals so = spin_orbitals(f);
  write_records(f);
  const int noa = f.noa, nob = f.nob, nva = f.nva(), nvb = f.nvb();
  dcc_transform_ao_eri_first_index(rec::Rnnnop, rec::VNNNN, rec::Ca, kFunctions, f.nc, noa);
  dcc_transform_ao_eri_first_index(rec::Rnnnoq, rec::VNNNN, rec::Cb, kFunctions, f.nc, nob);
  // One call makes the blocks dealt over alpha (names ending in p) and takes the beta sizes and
  // coefficients first. The second call is its mirror image with the spins exchanged, so arguments
  // have to be changed in pairs.
  corr_open_transform_one_spin(
      {rec::Roooopp, rec::Rooooqp, rec::Rvovopp, rec::Rvovoqp, rec::Rvvoopp, rec::Rvvooqp},
      rec::Rnnnop, rec::Cb, rec::Ca, kFunctions, f.nc, nob, noa, nvb, nva);
  corr_open_transform_one_spin(
      {rec::Rooooqq, rec::Roooopq, rec::Rvovoqq, rec::Rvovopq, rec::Rvvooqq, rec::Rvvoopq},
      rec::Rnnnoq, rec::Ca, rec::Cb, kFunctions, f.nc, noa, nob, nva, nvb);
  const Random4 taa = random4(noa, noa, nva, nva, 41, true);
  const Random4 tbb = random4(nob, nob, nvb, nvb, 42, true);
  const Random4 tab = random4(noa, nob, nva, nvb, 43, false);
  write_dealt(rec::Tvovopp, noa, noa, nva, nva, [&](int i, int k, int a, int b) { return taa(k, i, a, b); });
  write_dealt(rec::Tvovoqq, nob, nob, nvb, nvb, [&](int i, int k, int a, int b) { return tbb(k, i, a, b); });
  write_dealt(rec::Tvovopq, nob, noa, nva, nvb, [&](int k, int i, int a, int b) { return tab(i, k, a, b); });
  // The mixed amplitudes are stored a second time, dealt over alpha with beta as the block and the
  // beta virtual as the row. Both copies must hold the same numbers, because the kernels of one
  // spin read them from the record dealt over that spin.
  write_dealt(rec::Tvovoqp, noa, nob, nvb, nva, [&](int j, int x, int b, int a) { return tab(j, x, a, b); });
  const Amp ts = spin_amplitudes(so, taa, tbb, tab);
  const doubles_pair_records Ga{rec::Gvovopp, rec::Gvovoqp}, Gb{rec::Gvovoqq, rec::Gvovopq},
      Ta{rec::Tvovopp, rec::Tvovoqp}, Tb{rec::Tvovoqq, rec::Tvovopq};
  // The sizes name the other spin first and then the spin over which the records are dealt: za
  // belongs to Ga and Ta, zb to Gb and Tb.
  const doubles_pair_sizes za{nob, noa, nvb, nva}, zb{noa, nob, nva, nvb};
  // Clears the four G records by scaling them with zero. It reads them, so they must exist, which
  // the first pass of the hole ladder ensures.
  auto zero = [&] {
    mcscf_dist_record_axpby_pair(Ga.same, Ga.mixed, Ga.same, Ga.mixed, nob, noa, 0.0, 0.0, nvb, nva);
    mcscf_dist_record_axpby_pair(Gb.same, Gb.mixed, Gb.same, Gb.mixed, noa, nob, 0.0, 0.0, nva, nvb);
  };
  for (Term term : {kHoleLadder, kRing, kParticleLadder}) {
    SCOPED_TRACE(int(term));
    test::capture_stdout([&] {
      if (term == kHoleLadder) {
        // The first pair of calls creates the G records. They are then cleared and the term is
        // computed again, which also tests the kernel in the state where it adds to existing
        // records.
        mcscf_doubles_oooo_ladder_pair(Ga, Ta, rec::Roooopp, rec::Rooooqp, za);
        mcscf_doubles_oooo_ladder_pair(Gb, Tb, rec::Rooooqq, rec::Roooopq, zb);
        zero();
        mcscf_doubles_oooo_ladder_pair(Ga, Ta, rec::Roooopp, rec::Rooooqp, za);
        mcscf_doubles_oooo_ladder_pair(Gb, Tb, rec::Rooooqq, rec::Roooopq, zb);
      }
      if (term == kRing) {
        zero();
        // Besides its own pair the ring term needs the same-spin amplitudes of the other spin,
        // since a ring can pass through a beta hole-particle pair as well as an alpha one.
        mcscf_doubles_ring_term_pair(
            Ga, rec::Tvovoqq, Ta,
            {rec::Rvvooqq, rec::Rvvoopp, rec::Rvvooqp, rec::Rvvoopq, rec::Rvovoqp}, za);
        mcscf_doubles_ring_term_pair(
            Gb, rec::Tvovopp, Tb,
            {rec::Rvvoopp, rec::Rvvooqq, rec::Rvvoopq, rec::Rvvooqp, rec::Rvovopq}, zb);
      }
      if (term == kParticleLadder) {
        zero();
        // For equal spins both result names refer to one record, and the last field is 1. The
        // mixed call further down has 0 there and names both copies, Gvovopq and Gvovoqp, so a
        // single ladder serves the two.
        doubles_ladder_spin_args l{rec::Gvovopp, rec::Gvovopp, rec::Tvovopp, rec::VNNNN, rec::Ca,
                                   rec::Ca, rec::Ann, rec::Dnn, rec::Fnn, f.nc, noa, noa, nva, nva,
                                   kFunctions, 1};
        mcscf_doubles_vvvv_ao_ladder_spin(l);
        l = {rec::Gvovoqq, rec::Gvovoqq, rec::Tvovoqq, rec::VNNNN, rec::Cb, rec::Cb, rec::Ann, rec::Dnn,
             rec::Fnn, f.nc, nob, nob, nvb, nvb, kFunctions, 1};
        mcscf_doubles_vvvv_ao_ladder_spin(l);
        l = {rec::Gvovopq, rec::Gvovoqp, rec::Tvovopq, rec::VNNNN, rec::Ca, rec::Cb, rec::Ann, rec::Dnn,
             rec::Fnn, f.nc, noa, nob, nva, nvb, kFunctions, 0};
        mcscf_doubles_vvvv_ao_ladder_spin(l);
      }
    });
    const Amp want = spin_term(so, ts, term);
    const i64 La = i64(noa) * nva * nva, Lb = i64(nob) * nvb * nvb, Lm = i64(noa) * nva * nvb,
              Lq = i64(nob) * nvb * nva;
    const std::vector<double> gaa = gather(rec::Gvovopp, noa, La), gbb = gather(rec::Gvovoqq, nob, Lb),
                              gpq = gather(rec::Gvovopq, nob, Lm), gqp = gather(rec::Gvovoqp, noa, Lq);
    Deviation d;
    for (int i = 0; i < noa; ++i)
      for (int k = 0; k < noa; ++k)
        for (int a = 0; a < nva; ++a)
          for (int b = 0; b < nva; ++b)
            d.add(gaa[i * La + (i64(k) * nva + b) * nva + a],
                  want[amp_at(so, so.occ(k, 0), so.occ(i, 0), so.vir(a, 0), so.vir(b, 0))]);
    for (int i = 0; i < nob; ++i)
      for (int k = 0; k < nob; ++k)
        for (int a = 0; a < nvb; ++a)
          for (int b = 0; b < nvb; ++b)
            d.add(gbb[i * Lb + (i64(k) * nvb + b) * nvb + a],
                  want[amp_at(so, so.occ(k, 1), so.occ(i, 1), so.vir(a, 1), so.vir(b, 1))]);
    // Both copies of the mixed residual are checked against one dense value, so they are also
    // shown to agree with each other despite their different layouts.
    for (int j = 0; j < nob; ++j)
      for (int x = 0; x < noa; ++x)
        for (int a = 0; a < nva; ++a)
          for (int b = 0; b < nvb; ++b) {
            const double w = want[amp_at(so, so.occ(x, 0), so.occ(j, 1), so.vir(a, 0), so.vir(b, 1))];
            d.add(gpq[j * Lm + (i64(x) * nvb + b) * nva + a], w);
            d.add(gqp[x * Lq + (i64(j) * nva + a) * nvb + b], w);
          }
    EXPECT_GT(d.size, 1e-4);
    EXPECT_LT(d.worst, 1e-13);
  }

  // The oooo density blocks of both pairs (S = 0.8 T) times the oooo
  // integrals, weighted as the pair products, give the hole-hole part of
  // <S|H|T>.
  for (const char* x : {"pp", "qp", "qq", "pq"}) {
    // In these names the last letter is the spin over which the record is dealt and the letter
    // before it the spin of the block index, p for alpha and q for beta.
    const std::string sname = std::string("Svovo") + x, tname = std::string("Tvovo") + x;
    const bool alpha = x[1] == 'p';
    const int nd = alpha ? noa : nob;
    // For "qp" a dealt index holds 2 blocks of 6 x 5, that is 60 doubles; for "pq" it holds 3
    // blocks of 5 x 6, that is 90.
    const i64 L = alpha ? (x[0] == 'p' ? i64(noa) * nva * nva : i64(nob) * nvb * nva)
                        : (x[0] == 'q' ? i64(nob) * nvb * nvb : i64(noa) * nva * nvb);
    rec_alloc(sname.c_str(), 8 * dist_slots(nd) * L);
    std::vector<double> block(L);
    for (int j = 0; j < nd; ++j) {
      if (j % run_state.nproc != run_state.rank) continue;
      dist_block_read(tname.c_str(), j, L, block.data(), nd);
      // S is a plain multiple of T, so the expected energy is the dense hole ladder expression
      // times the same 0.8.
      for (double& v : block) v *= 0.8;
      dist_block_write(sname.c_str(), j, L, block.data(), nd);
    }
  }
  // The S, T and density records come as same-spin and mixed pairs, followed by the sizes in the
  // order of za; the next call uses the order of zb.
  mcscf_density_oooo_pair({rec::test::Svovopp, rec::test::Svovoqp, rec::Tvovopp, rec::Tvovoqp,
                           rec::test::Poooopp, rec::test::Pooooqp, nob, noa, nvb, nva});
  mcscf_density_oooo_pair({rec::test::Svovoqq, rec::Svovopq, rec::Tvovoqq, rec::Tvovopq,
                           rec::test::Pooooqq, rec::Poooopq, noa, nob, nva, nvb});
  double e = 0.0;
  for (const auto& [name, nd, L] :
       {std::tuple{"oooopp", noa, i64(noa) * noa * noa}, std::tuple{"ooooqp", noa, i64(nob) * noa * nob},
        std::tuple{"ooooqq", nob, i64(nob) * nob * nob}, std::tuple{"oooopq", nob, i64(noa) * nob * noa}}) {
    const std::vector<double> P = gather((std::string("P") + name).c_str(), nd, L),
                              R = gather((std::string("R") + name).c_str(), nd, L);
    // The weights of the pair products: 1/4 same spin, 1/2 mixed.
    const double w = name[4] == name[5] ? 0.25 : 0.5;
    // The mixed contribution is contained in both the qp and the pq record, so one half from each
    // makes it count once. For equal spins the quarter accounts for both orders of each pair. The
    // gathered arrays are complete, so no sum over processes follows.
    for (std::size_t k = 0; k < P.size(); ++k) e += w * P[k] * R[k];
  }
  const Amp hole = spin_term(so, ts, kHoleLadder);
  double want = 0.0;
  // The same quadratic form from the dense side: a quarter for the ordered pairs and 0.8 for S =
  // 0.8 T.
  for (std::size_t k = 0; k < hole.size(); ++k) want += 0.25 * 0.8 * ts[k] * hole[k];
  EXPECT_GT(std::fabs(want), 1e-4);
  EXPECT_NEAR(e, want, 1e-13);
}

TEST(DoublesMpi, EnergiesEqualSpinOrbitalSolutions) {
  // The four cases cross both methods with shared and with different orbitals; the unrestricted
  // ones also have unequal occupations.
  struct Case {
    const char* name;
    int noa, nob, restricted;
    bool ccd;
  } cases[] = {{"CID", 3, 3, 1, false},
               {"CCD", 3, 3, 1, true},
               {"unrestricted CID", 3, 2, 0, false},
               {"unrestricted CCD", 3, 2, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::init_runtime(16, 64);
    const Fixture f = make_fixture(c.noa, c.nob, c.restricted != 0);
    write_records(f);
    double energy = run_state.master ? -1.0 : 0.0;
    doubles_driver_args a;
    a.integrals = rec::VNNNN;
    a.Ca = rec::Ca;
    a.Cb = c.restricted ? rec::Ca : rec::Cb;
    a.ea = rec::ea;
    a.eb = c.restricted ? rec::ea : rec::eb;
    a.energy = &energy;
    // The threshold is set below the tolerance of 1e-11 used for the energies, so that incomplete
    // convergence does not show as a disagreement. The 80 iterations are an upper limit.
    a.threshold = 1e-12;
    a.nc = f.nc;
    a.noa = c.noa;
    a.nob = c.nob;
    a.n = kFunctions;
    a.restricted = c.restricted;
    a.iterations = 80;
    double ec = 0.0;
    // The printed output is kept and attached to the energy check, so a failing case shows the
    // course of its iterations.
    const std::string out =
        test::capture_stdout([&] { ec = c.ccd ? mcscf_ccd_old(a) : mcscf_cid_driver(a); });
    // The spin-orbital solution is the master's check alone.
    if (!run_state.master) continue;
    // spin_solve uses no messages, so the master can run it alone without the other processes
    // waiting for it.
    const double want = spin_solve(spin_orbitals(f), c.ccd);
    // The energy must be clearly negative; otherwise two solutions near zero would agree without
    // testing much.
    EXPECT_LT(want, -1e-3);
    EXPECT_NEAR(ec, want, 1e-11) << out;
    EXPECT_NEAR(energy, -1.0 + want, 1e-11);
  }
}

} // namespace
}  // namespace doubles_mpi_test
} // namespace talvero
