// Unrestricted determinant CI: string stepping and ranks; the sigma,
// diagonal and denominators against a Hamiltonian built here by applying
// creation and annihilation operators to spin-orbital bit strings, for
// random operands of several spaces; the integral transformation of a
// closed shell; and the level solver against the spin-orbital CI of the same
// unrestricted reference (a separate engine) for OH and NH2.
#include "correlation/ci/ci_solver.hpp"
#include "correlation/uci/uci_block_sigma.hpp"
#include "correlation/uci/uci_double_kernels.hpp"
#include "correlation/uci/uci_fock_kernels.hpp"
#include "correlation/uci/uci_move_kernels.hpp"
#include "correlation/uci/uci_same_block_kernels.hpp"
#include "correlation/uci/uci_sideways_kernels.hpp"
#include "correlation/uci/uci_sigma.hpp"
#include "correlation/uci/uci_solver.hpp"
#include "correlation/uci/uci_space.hpp"

#include "../small_reference.hpp"
#include "correlation/xci/spin_orbital_solvers.hpp"
#include "correlation/xci/xci_operator_set.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace talvero {
namespace uci_test {
namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;

// Runs f with its standard output captured and dropped, and passes the result on. The result type
// must be default-constructible and assignable, because r exists before the captured lambda fills
// it.
template <class F>
auto quiet(F&& f) {
  decltype(f()) r{};
  test::capture_stdout([&] { r = f(); });
  return r;
}

// The table fixes the order on which the block layouts rest: the rank of a string is its position
// when stepping from the first one. For {1, 3} the rank is C(1,1) + C(3,2) = 1 + 3 = 4, its row in
// the table.
TEST(UciStrings, SteppingAndRanks) {
  // Pairs over four orbitals in colexicographic order.
  const int expect[6][2] = {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}};
  int s[3];
  uci_string_first(s, 2, 4);
  for (int r = 0; r < 6; ++r) {
    EXPECT_EQ(s[0], expect[r][0]);
    EXPECT_EQ(s[1], expect[r][1]);
    EXPECT_EQ(uci_string_rank(s, 2), r);
    // Stepping reports true while another string follows, so the sixth and last pair gives false.
    EXPECT_EQ(uci_string_next(s, 2, 4), r < 5);
  }
  // Empty string and a full space: one member each.
  uci_string_first(s, 0, 3);
  // An empty string still counts as one member of rank 0. The product layouts need this: a block
  // without beta excitations has one beta string, not none.
  EXPECT_EQ(uci_string_rank(s, 0), 0);
  EXPECT_FALSE(uci_string_next(s, 0, 3));
  uci_string_first(s, 2, 2);
  EXPECT_FALSE(uci_string_next(s, 2, 2));
  // K = 1: the reference and the singles of both spins.
  const uci_space_rec sp = uci_space(3, 2, 4, 5, 1);
  // That makes 1 + 12 + 10 = 23 determinants. The alpha singles precede the beta singles, so the
  // beta block starts at 13.
  EXPECT_EQ(sp.NK, 1 + 3 * 4 + 2 * 5);
  EXPECT_EQ(sp.block(0, 1), 1 + 3 * 4);
}

// Spin orbital k: alpha r is r, beta r is m + r.
struct Fock {
  // A zero sign stands for the null vector, not for a determinant. ann and cre pass it through, so
  // a chain of operators needs a single check at its end.
  double sign = 0.0;
  u64 det = 0;
};
// Removing orbital k gives a minus sign when an odd number of occupied orbitals lies below it.
// From bits 1011, removing orbital 3 passes two electrons and keeps the sign, while removing
// orbital 1 passes one and flips it. An empty orbital gives the null vector.
Fock ann(Fock f, int k) {
  if (f.sign == 0.0 || !(f.det >> k & 1)) return {};
  if (std::popcount(f.det & ((u64{1} << k) - 1)) & 1) f.sign = -f.sign;
  f.det ^= u64{1} << k;
  return f;
}
// Uses the same phase count as ann, since bit k itself is not in the mask; creating an orbital
// that was just removed therefore restores both the bits and the sign. An occupied orbital gives
// the null vector.
Fock cre(Fock f, int k) {
  if (f.sign == 0.0 || (f.det >> k & 1)) return {};
  if (std::popcount(f.det & ((u64{1} << k) - 1)) & 1) f.sign = -f.sign;
  f.det |= u64{1} << k;
  return f;
}

// A slow but direct Hamiltonian in second quantisation. It uses full integral arrays without index
// symmetry and knows nothing of strings, levels or blocks, so it shares no indexing logic with the
// routines it checks.
struct OperatorModel {
  int m, noa, nob;
  std::vector<double> ha, hb, aa, bb, ab; // full arrays; ab with the alpha pair first
  double g2(int sp, int sq, int p, int r, int q, int s) const { // (pr|qs), spins of p and q
    const i64 M = m;
    auto at = [&](int a, int b, int c, int d) { return ((a * M + b) * M + c) * M + d; };
    if (sp == 0 && sq == 0) return aa[at(p, r, q, s)];
    if (sp == 1 && sq == 1) return bb[at(p, r, q, s)];
    if (sp == 0) return ab[at(p, r, q, s)];
    // Here p is beta and q is alpha. The mixed array has the alpha pair first, so (pr|qs) is read
    // as (qs|pr).
    return ab[at(q, s, p, r)];
  }
  // Returns one column of the Hamiltonian as a map from bit string to matrix element. The signs
  // refer to raw bit strings, so callers must still apply the phase of their own determinants.
  // Many operator chains reach the same determinant, hence the accumulation.
  std::map<u64, double> apply(u64 det) const {
    std::map<u64, double> out;
    const int n2 = 2 * m;
    for (int P = 0; P < n2; ++P)
      for (int R = 0; R < n2; ++R) {
        // Division by m gives the spin and the remainder the orbital: for m = 4, spin orbital 6 is
        // beta orbital 2. One-electron terms do not change spin.
        if (P / m != R / m) continue;
        const std::vector<double>& h = P < m ? ha : hb;
        const Fock f = cre(ann({1.0, det}, R), P);
        if (f.sign != 0.0) out[f.det] += f.sign * h[(P % m) * m + R % m];
      }
    // The sum is unrestricted, so the terms (P, R, Q, S) and (Q, S, P, R) both occur and the
    // factor 0.5 compensates. Cases such as R = S need no test, as the second annihilation gives
    // the null vector.
    for (int P = 0; P < n2; ++P)
      for (int Q = 0; Q < n2; ++Q)
        for (int R = 0; R < n2; ++R)
          for (int S = 0; S < n2; ++S) {
            if (P / m != R / m || Q / m != S / m) continue;
            // The innermost call acts first, so this is the string a+(P) a+(Q) a(S) a(R). Swapping
            // the two annihilators would reverse the sign of the whole two-electron part.
            const Fock f = cre(cre(ann(ann({1.0, det}, R), S), Q), P);
            if (f.sign != 0.0)
              out[f.det] += 0.5 * f.sign * g2(P / m, Q / m, P % m, R % m, Q % m, S % m);
          }
    return out;
  }
};

// Random operands, the matching operator model and the determinants of the
// layout (built by the phase convention's operator string).
struct Case {
  // The counts noa and nob are occupied orbitals per spin, m is the number of orbitals of either
  // spin, and K is the highest total excitation level.
  int noa, nob, m, K;
};

// For each case the sigma of every unit vector is compared with a column of the operator model.
// This covers the full matrix of the space, including the order and the phases of the
// determinants, and not just its eigenvalues.
TEST(UciSigma, EqualsOperatorBuiltHamiltonian) {
  // The second case reaches its full level, two alpha plus two beta excitations. The last one has
  // no alpha electrons and a single beta virtual, so its blocks beyond the beta single are empty.
  const Case cases[] = {{2, 1, 4, 3}, {2, 2, 4, 4}, {1, 3, 4, 2}, {3, 2, 5, 2}, {0, 2, 3, 2}};
  std::mt19937 gen(17);
  std::uniform_real_distribution<double> u(-0.2, 0.2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noa * 1000 + c.nob * 100 + c.m * 10 + c.K);
    const int m = c.m;
    const i64 g = i64{m} * (m + 1) / 2, M = m;
    uci_operands_rec op;
    op.n = m;
    op.noa = c.noa;
    op.nob = c.nob;
    for (auto* v : {&op.fock_a, &op.fock_b}) {
      v->resize(g);
      for (double& x : *v) x = u(gen);
    }
    for (int r = 0; r < m; ++r) { // ordered orbital energies keep denominators apart
      // r * (r + 3) / 2 is the packed diagonal r * (r + 1) / 2 + r; for r = 3 both give 9. Random
      // parts stay within 0.2 of the shifts, so the orbital energies of one spin keep their
      // ascending order.
      op.fock_a[r * (r + 3) / 2] += r;
      op.fock_b[r * (r + 3) / 2] += r + 0.3;
    }
    for (auto* v : {&op.eri_aa, &op.eri_bb}) {
      v->resize(g * (g + 1) / 2);
      for (double& x : *v) x = u(gen);
    }
    op.eri_ab.resize(g * g);
    for (double& x : op.eri_ab) x = u(gen);

    // Model: full integral arrays and h = Fock minus the reference mean field.
    auto pk = [](i64 a, i64 b) { return a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a; };
    OperatorModel mod{m, c.noa, c.nob, {}, {}, {}, {}, {}};
    mod.aa.resize(M * M * M * M);
    mod.bb.resize(M * M * M * M);
    mod.ab.resize(M * M * M * M);
    for (int p = 0; p < m; ++p)
      for (int q = 0; q < m; ++q)
        for (int r = 0; r < m; ++r)
          for (int s = 0; s < m; ++s) {
            const i64 x = ((p * M + q) * M + r) * M + s;
            mod.aa[x] = op.eri_aa[pk(pk(p, q), pk(r, s))];
            mod.bb[x] = op.eri_bb[pk(pk(p, q), pk(r, s))];
            // The library array has the beta pair as row and the alpha pair as column, while the
            // model wants the alpha pair first. Here (p, q) is the alpha pair.
            mod.ab[x] = op.eri_ab[pk(r, s) * g + pk(p, q)];
          }
    mod.ha.resize(M * M);
    mod.hb.resize(M * M);
    auto at = [&](int a, int b, int cc, int d) { return ((a * M + b) * M + cc) * M + d; };
    for (int r = 0; r < m; ++r)
      for (int s = 0; s < m; ++s) {
        // The sigma routines take Fock matrices, but the operator model needs the bare
        // one-electron part. The mean field of the occupied orbitals is therefore subtracted:
        // Coulomb minus exchange for equal spins, Coulomb alone for opposite spins.
        double a = op.fock_a[pk(r, s)], b = op.fock_b[pk(r, s)];
        for (int k = 0; k < c.noa; ++k) {
          a -= mod.aa[at(r, s, k, k)] - mod.aa[at(r, k, k, s)];
          b -= mod.ab[at(k, k, r, s)];
        }
        for (int k = 0; k < c.nob; ++k) {
          b -= mod.bb[at(r, s, k, k)] - mod.bb[at(r, k, k, s)];
          a -= mod.ab[at(r, s, k, k)];
        }
        mod.ha[r * M + s] = a;
        mod.hb[r * M + s] = b;
      }

    // Determinants in layout order; subsets of one size in colex order are
    // the bit masks in ascending numeric order.
    const uci_space_rec sp = uci_space(c.noa, c.nob, m - c.noa, m - c.nob, c.K);
    // For two of four orbitals the masks come out as 3, 5, 6, 9, 10, 12, which is the pair table
    // of the stepping test. When k exceeds size the list is empty, and so is the block.
    auto subsets = [](int size, int k) {
      std::vector<u64> v;
      for (u64 w = 0; w < (u64{1} << size); ++w)
        if (std::popcount(w) == k) v.push_back(w);
      return v;
    };
    // Alpha electrons fill the low bits and beta electrons start at bit m. For noa = 2, nob = 1, m
    // = 4 the reference is binary 10011.
    const u64 ref = ((u64{1} << c.noa) - 1) | (((u64{1} << c.nob) - 1) << m);
    std::vector<Fock> dets;
    std::vector<double> delta;
    for (int L = 0; L <= c.K; ++L)
      for (int q = 0; q <= L; ++q) {
        const int p = L - q;
        // The nesting is the storage order within a block: beta holes vary slowest, then alpha
        // holes, then beta particles, and alpha particles fastest. Changing the order of these
        // loops would pair the model with the wrong sigma elements.
        for (u64 bh : subsets(c.nob, q))
          for (u64 ah : subsets(c.noa, p))
            for (u64 bp : subsets(m - c.nob, q))
              for (u64 ap : subsets(m - c.noa, p)) {
                // The sign gathered in f is the phase between the raw bit string and the
                // determinant as the library defines it. Meanwhile d gathers the Fock diagonals of
                // particles minus those of holes for the denominator check at the end.
                Fock f{1.0, ref};
                double d = 0.0;
                for (int k = 0; k < m; ++k) // a(h_1) acts first, ascending holes
                  if (ah >> k & 1) {
                    f = ann(f, k);
                    d -= op.fock_a[pk(k, k)];
                  }
                // Particles are created from the highest down. With ascending order, a double
                // excitation would get the opposite sign.
                for (int k = m - 1; k >= 0; --k) // then a+(x_k) .. a+(x_1)
                  if (ap >> k & 1) {
                    f = cre(f, c.noa + k);
                    d += op.fock_a[pk(c.noa + k, c.noa + k)];
                  }
                for (int k = 0; k < m; ++k)
                  if (bh >> k & 1) {
                    f = ann(f, m + k);
                    d -= op.fock_b[pk(k, k)];
                  }
                for (int k = m - 1; k >= 0; --k)
                  if (bp >> k & 1) {
                    f = cre(f, m + c.nob + k);
                    d += op.fock_b[pk(c.nob + k, c.nob + k)];
                  }
                dets.push_back(f);
                delta.push_back(d);
              }
      }
    const i64 N = static_cast<i64>(dets.size());
    ASSERT_EQ(N, sp.NK);
    std::map<u64, i64> where;
    for (i64 i = 0; i < N; ++i) where[dets[i].det] = i;
    // The model has no constant term, so this is the electronic energy of the reference
    // determinant alone.
    const double e_ref = mod.apply(ref)[ref];

    std::vector<double> e(N), sigma(N), diag(N);
    uci_diagonal(op, sp, diag.data(), c.K);
    double worst = 0.0;
    for (i64 j = 0; j < N; ++j) {
      std::fill(e.begin(), e.end(), 0.0);
      e[j] = 1.0;
      uci_sigma_levels(op, sp, sigma.data(), e.data(), c.K);
      std::vector<double> col(N, 0.0);
      for (const auto& [det, val] : mod.apply(dets[j].det)) {
        const auto it = where.find(det);
        // The Hamiltonian also reaches determinants above level K. They have no entry in the map
        // and are skipped, which projects the column onto the truncated space.
        if (it != where.end()) col[it->second] += dets[it->second].sign * dets[j].sign * val;
      }
      // The sigma routines work with the Hamiltonian minus the reference energy, so the model's
      // diagonal is shifted by the same amount.
      col[j] -= e_ref;
      for (i64 i = 0; i < N; ++i) worst = std::max(worst, std::abs(sigma[i] - col[i]));
      EXPECT_NEAR(diag[j], col[j], 1e-12);
    }
    EXPECT_LT(worst, 1e-12);

    // Denominators: x -= r / (D - E) block by block.
    const double E = -0.7;
    // With r = 1 and x = 0 the update leaves -1 / (D - E). For the reference D is 0, which gives
    // -1 / 0.7, about -1.4286. For the other determinants D is the delta gathered above.
    std::vector<double> r(N, 1.0), x(N, 0.0);
    for (int L = 0; L <= c.K; ++L)
      for (int q = 0; q <= L; ++q) {
        const i64 b = sp.block(L - q, q);
        uci_denominator_update(x.data() + b, r.data() + b, op.fock_a.data(), op.fock_b.data(),
                               c.noa, c.nob, E, m - c.noa, m - c.nob, L - q, q);
      }
    for (i64 i = 0; i < N; ++i) EXPECT_NEAR(x[i], -1.0 / (delta[i] - E), 1e-12);
  }
}

// The sigma assembled from the block kernels equals the determinant-driven
// sigma (checked above against the operator Hamiltonian) for random
// operands and vectors, at every truncation level, levels beyond the
// orbital counts included.
TEST(UciBlockSigma, EqualsTheDeterminantSigma) {
  // The first case asks for level 4 although three electrons allow at most level 3, and the (0, 2)
  // case has no level 2 for want of a second beta virtual. Both must pass through empty blocks.
  const Case cases[] = {{2, 1, 4, 4}, {3, 2, 5, 3}, {1, 3, 5, 4}, {0, 2, 3, 2}, {3, 3, 6, 2}};
  std::mt19937 gen(31);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noa * 1000 + c.nob * 100 + c.m * 10 + c.K);
    const int m = c.m;
    const i64 g = i64{m} * (m + 1) / 2;
    uci_operands_rec op;
    op.n = m;
    op.noa = c.noa;
    op.nob = c.nob;
    op.fock_a.resize(g);
    op.fock_b.resize(g);
    op.eri_aa.resize(g * (g + 1) / 2);
    op.eri_bb.resize(g * (g + 1) / 2);
    op.eri_ab.resize(g * g);
    for (auto* v : {&op.fock_a, &op.fock_b, &op.eri_aa, &op.eri_bb, &op.eri_ab})
      for (double& x : *v) x = u(gen);
    const uci_space_rec sp = uci_space(c.noa, c.nob, m - c.noa, m - c.nob, c.K);
    std::vector<double> v(sp.NK), a(sp.NK), b(sp.NK);
    for (int L = 0; L <= c.K; ++L) {
      for (double& x : v) x = u(gen);
      // The level argument L may lie below the K of the layout. Offsets still come from sp, so one
      // layout serves each truncation.
      uci_sigma_levels(op, sp, a.data(), v.data(), L);
      uci_block_sigma(op, sp, b.data(), v.data(), L, false);
      // Only the elements up to level L belong to the truncated space; the rest of both vectors is
      // left out of the comparison.
      for (i64 x = 0; x < sp.level_start[L + 1]; ++x) EXPECT_NEAR(b[x], a[x], 1e-11) << L;
    }
  }
}

// With the two-electron arrays zero the Hamiltonian between blocks one level
// apart is the Fock coupling alone: the four Fock kernels give the
// off-diagonal blocks of the determinant sigma (checked above).
TEST(UciFockKernels, EqualTheCouplingsOfTheSigma) {
  struct Space {
    int noa, nob, m;
  } spaces[] = {{2, 1, 4}, {3, 2, 5}, {1, 3, 4}, {2, 2, 5}};
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const Space& c : spaces) {
    SCOPED_TRACE(c.noa * 100 + c.nob * 10 + c.m);
    const int m = c.m, nva = m - c.noa, nvb = m - c.nob;
    const i64 g = i64{m} * (m + 1) / 2;
    uci_operands_rec op;
    op.n = m;
    op.noa = c.noa;
    op.nob = c.nob;
    op.fock_a.resize(g);
    op.fock_b.resize(g);
    for (double& x : op.fock_a) x = u(gen);
    for (double& x : op.fock_b) x = u(gen);
    // Zero integrals remove every other coupling between these blocks, so whatever the sigma shows
    // there must come from the Fock matrices.
    op.eri_aa.assign(g * (g + 1) / 2, 0.0);
    op.eri_bb.assign(g * (g + 1) / 2, 0.0);
    op.eri_ab.assign(g * g, 0.0);
    const int K = 4;
    const uci_space_rec sp = uci_space(c.noa, c.nob, nva, nvb, K);
    auto size = [&](int p, int q) { return sp.NAA[p] * sp.NBB[q]; };
    std::vector<double> e(sp.NK), sigma(sp.NK);
    // Counts the block pairs that were really compared. The closing check on it keeps the test
    // from passing when the size conditions skip nearly everything.
    int checked = 0;
    for (int L = 1; L <= K; ++L)
      for (int q = 0; q <= L; ++q) {
        const int p = L - q;
        for (int beta = 0; beta < 2; ++beta) {
          // The lower block has one excitation fewer in the chosen spin: from (2, 1) the alpha
          // route leads to (1, 1) and the beta route to (2, 0).
          const int lp = beta ? p : p - 1, lq = beta ? q - 1 : q;
          // The tests for negative levels must come first, because size would otherwise index the
          // string counts with -1.
          if (lp < 0 || lq < 0 || size(p, q) == 0 || size(lp, lq) == 0) continue;
          const i64 up = sp.block(p, q), lo = sp.block(lp, lq);
          auto down_k = beta ? uci_sigma_down_beta_fock : uci_sigma_down_alpha_fock;
          auto up_k = beta ? uci_sigma_up_beta_fock : uci_sigma_up_alpha_fock;
          const double* f = beta ? op.fock_b.data() : op.fock_a.data();
          for (i64 d = 0; d < size(p, q); ++d) { // down: unit vector in the upper block
            std::fill(e.begin(), e.end(), 0.0);
            e[up + d] = 1.0;
            // A unit vector makes sigma one column of the matrix. Other blocks of sigma are filled
            // too, but just the part starting at lo is compared.
            uci_sigma_levels(op, sp, sigma.data(), e.data(), L);
            std::vector<double> k(size(lp, lq), 0.0);
            down_k(k.data(), f, e.data() + up, c.noa, c.nob, nva, nvb, p, q, {});
            for (i64 x = 0; x < size(lp, lq); ++x) EXPECT_NEAR(k[x], sigma[lo + x], 1e-13);
          }
          for (i64 d = 0; d < size(lp, lq); ++d) { // up: unit vector in the lower block
            std::fill(e.begin(), e.end(), 0.0);
            e[lo + d] = 1.0;
            uci_sigma_levels(op, sp, sigma.data(), e.data(), L);
            std::vector<double> k(size(p, q), 0.0);
            // The up kernel also takes p and q of the upper block, although its input vector lies
            // in the lower one. Both directions thus share one set of level arguments.
            up_k(k.data(), f, e.data() + lo, c.noa, c.nob, nva, nvb, p, q, {});
            for (i64 x = 0; x < size(p, q); ++x) EXPECT_NEAR(k[x], sigma[up + x], 1e-13);
          }
          ++checked;
        }
      }
    EXPECT_GT(checked, 3);
  }
}

// Blocks two levels apart couple through the integrals alone: the six double
// kernels give those blocks of the determinant sigma for random operands.
TEST(UciDoubleKernels, EqualTheCouplingsOfTheSigma) {
  struct Space {
    int noa, nob, m;
  } spaces[] = {{2, 1, 4}, {3, 2, 5}, {2, 3, 5}, {2, 2, 4}};
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const Space& c : spaces) {
    SCOPED_TRACE(c.noa * 100 + c.nob * 10 + c.m);
    const int m = c.m, nva = m - c.noa, nvb = m - c.nob;
    const i64 g = i64{m} * (m + 1) / 2;
    uci_operands_rec op;
    op.n = m;
    op.noa = c.noa;
    op.nob = c.nob;
    op.fock_a.resize(g);
    op.fock_b.resize(g);
    op.eri_aa.resize(g * (g + 1) / 2);
    op.eri_bb.resize(g * (g + 1) / 2);
    op.eri_ab.resize(g * g);
    for (auto* v : {&op.fock_a, &op.fock_b, &op.eri_aa, &op.eri_bb, &op.eri_ab})
      for (double& x : *v) x = u(gen);
    const int K = 4;
    const uci_space_rec sp = uci_space(c.noa, c.nob, nva, nvb, K);
    // Negative levels count as empty here, so the loop below needs no separate test before asking
    // for a size.
    auto size = [&](int p, int q) { return p < 0 || q < 0 ? 0 : sp.NAA[p] * sp.NBB[q]; };
    std::vector<double> e(sp.NK), sigma(sp.NK);
    using Kernel = void (*)(double*, const double*, const double*, int, int, int, int, int, int,
                            uci_slice);
    // dp and dq are the alpha and beta excitations by which the two blocks differ, and w is the
    // integral array that can couple them: same-spin for two excitations of one spin, alpha-beta
    // for one of each.
    struct Pair {
      int dp, dq;
      Kernel down, up;
      const double* w;
    } pairs[] = {
        {2, 0, uci_sigma_down2_alpha_alpha, uci_sigma_up2_alpha_alpha, op.eri_aa.data()},
        {1, 1, uci_sigma_down2_alpha_beta, uci_sigma_up2_alpha_beta, op.eri_ab.data()},
        {0, 2, uci_sigma_down2_beta_beta, uci_sigma_up2_beta_beta, op.eri_bb.data()},
    };
    int checked = 0;
    // Starting at level 2 is enough, since no block two levels down exists below that.
    for (int L = 2; L <= K; ++L)
      for (int q = 0; q <= L; ++q) {
        const int p = L - q;
        for (const Pair& k : pairs) {
          // From (2, 1), for example, the pairs lead to (0, 1), to (1, 0), and for two beta
          // excitations to the missing (2, -1), which is skipped.
          const int lp = p - k.dp, lq = q - k.dq;
          if (size(p, q) == 0 || size(lp, lq) == 0) continue;
          const i64 up = sp.block(p, q), lo = sp.block(lp, lq);
          for (i64 d = 0; d < size(p, q); ++d) {
            std::fill(e.begin(), e.end(), 0.0);
            e[up + d] = 1.0;
            uci_sigma_levels(op, sp, sigma.data(), e.data(), L);
            std::vector<double> r(size(lp, lq), 0.0);
            // The Fock matrices are random in this test but are not passed to the kernels.
            // Agreement therefore also shows that they do not enter couplings two levels apart.
            k.down(r.data(), k.w, e.data() + up, c.noa, c.nob, nva, nvb, p, q, {});
            for (i64 x = 0; x < size(lp, lq); ++x) EXPECT_NEAR(r[x], sigma[lo + x], 1e-13);
          }
          for (i64 d = 0; d < size(lp, lq); ++d) {
            std::fill(e.begin(), e.end(), 0.0);
            e[lo + d] = 1.0;
            uci_sigma_levels(op, sp, sigma.data(), e.data(), L);
            std::vector<double> r(size(p, q), 0.0);
            k.up(r.data(), k.w, e.data() + lo, c.noa, c.nob, nva, nvb, p, q, {});
            for (i64 x = 0; x < size(p, q); ++x) EXPECT_NEAR(r[x], sigma[up + x], 1e-13);
          }
          ++checked;
        }
      }
    EXPECT_GT(checked, 3);
  }
  // The closed example: two holes and two particles of alpha spin over two
  // occupied and two virtual orbitals, into the reference.
  std::vector<double> w(55);
  // Four orbitals give 10 pairs and 55 packed integrals. Unequal values make a wrong index
  // visible.
  for (int x = 0; x < 55; ++x) w[x] = 0.01 * x * x;
  double s = 0.0, v = 1.0;
  uci_sigma_down2_alpha_alpha(&s, w.data(), &v, 2, 1, 2, 1, 2, 0);
  // Orbitals 0 and 1 are occupied, 2 and 3 virtual. The direct term joins pairs (2,0) = 3 and
  // (3,1) = 7 at 7 * 8 / 2 + 3 = 31; the exchange term joins (2,1) = 4 and (3,0) = 6 at 6 * 7 / 2
  // + 4 = 25. The result is 9.61 - 6.25 = 3.36.
  EXPECT_NEAR(s, w[31] - w[25], 1e-15);
}

// Blocks one level apart in one spin: the Fock, holes and particles kernels
// together give those blocks of the determinant sigma for random operands,
// in both directions.
TEST(UciMoveKernels, WithTheFockKernelsEqualTheCouplingsOfTheSigma) {
  struct Space {
    int noa, nob, m;
  } spaces[] = {{2, 1, 4}, {3, 2, 5}, {2, 3, 5}, {1, 2, 4}};
  std::mt19937 gen(13);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const Space& c : spaces) {
    SCOPED_TRACE(c.noa * 100 + c.nob * 10 + c.m);
    const int m = c.m, nva = m - c.noa, nvb = m - c.nob;
    const i64 g = i64{m} * (m + 1) / 2;
    uci_operands_rec op;
    op.n = m;
    op.noa = c.noa;
    op.nob = c.nob;
    op.fock_a.resize(g);
    op.fock_b.resize(g);
    op.eri_aa.resize(g * (g + 1) / 2);
    op.eri_bb.resize(g * (g + 1) / 2);
    op.eri_ab.resize(g * g);
    for (auto* v : {&op.fock_a, &op.fock_b, &op.eri_aa, &op.eri_bb, &op.eri_ab})
      for (double& x : *v) x = u(gen);
    const int K = 4;
    const uci_space_rec sp = uci_space(c.noa, c.nob, nva, nvb, K);
    auto size = [&](int p, int q) { return p < 0 || q < 0 ? 0 : sp.NAA[p] * sp.NBB[q]; };
    std::vector<double> e(sp.NK), sigma(sp.NK);
    int checked = 0;
    for (int L = 1; L <= K; ++L)
      for (int q = 0; q <= L; ++q) {
        const int p = L - q;
        for (int beta = 0; beta < 2; ++beta) {
          const int lp = beta ? p : p - 1, lq = beta ? q - 1 : q;
          if (size(p, q) == 0 || size(lp, lq) == 0) continue;
          const i64 up = sp.block(p, q), lo = sp.block(lp, lq);
          const double* f = beta ? op.fock_b.data() : op.fock_a.data();
          // An excitation in one spin can involve a spectator of either spin, so the kernels need
          // the same-spin integrals of the moving spin as well as the alpha-beta ones.
          const double* w = beta ? op.eri_bb.data() : op.eri_aa.data();
          const double* ab = op.eri_ab.data();
          const int a[4] = {c.noa, c.nob, nva, nvb};
          // The three kernels add into the same s, so their order does not matter, but s must be
          // zeroed before the first. Each covers just part of the coupling; none alone would match
          // the sigma when the operands are all random.
          auto down = [&](double* s, const double* v) {
            if (beta) {
              uci_sigma_down_beta_fock(s, f, v, a[0], a[1], a[2], a[3], p, q);
              uci_sigma_down_beta_holes(s, w, ab, v, a[0], a[1], a[2], a[3], p, q);
              uci_sigma_down_beta_particles(s, w, ab, v, a[0], a[1], a[2], a[3], p, q);
            } else {
              uci_sigma_down_alpha_fock(s, f, v, a[0], a[1], a[2], a[3], p, q);
              uci_sigma_down_alpha_holes(s, w, ab, v, a[0], a[1], a[2], a[3], p, q);
              uci_sigma_down_alpha_particles(s, w, ab, v, a[0], a[1], a[2], a[3], p, q);
            }
          };
          // The counterpart of down for the transposed coupling. As there, p and q name the upper
          // block, while v now lies in the lower one.
          auto upk = [&](double* s, const double* v) {
            if (beta) {
              uci_sigma_up_beta_fock(s, f, v, a[0], a[1], a[2], a[3], p, q);
              uci_sigma_up_beta_holes(s, w, ab, v, a[0], a[1], a[2], a[3], p, q);
              uci_sigma_up_beta_particles(s, w, ab, v, a[0], a[1], a[2], a[3], p, q);
            } else {
              uci_sigma_up_alpha_fock(s, f, v, a[0], a[1], a[2], a[3], p, q);
              uci_sigma_up_alpha_holes(s, w, ab, v, a[0], a[1], a[2], a[3], p, q);
              uci_sigma_up_alpha_particles(s, w, ab, v, a[0], a[1], a[2], a[3], p, q);
            }
          };
          // This direction takes unit vectors of the upper block and reads the result in the lower
          // block; the next loop exchanges the two roles. Together they check the coupling and its
          // transpose separately.
          for (i64 d = 0; d < size(p, q); ++d) {
            std::fill(e.begin(), e.end(), 0.0);
            e[up + d] = 1.0;
            uci_sigma_levels(op, sp, sigma.data(), e.data(), L);
            std::vector<double> r(size(lp, lq), 0.0);
            down(r.data(), e.data() + up);
            for (i64 x = 0; x < size(lp, lq); ++x) EXPECT_NEAR(r[x], sigma[lo + x], 1e-12);
          }
          for (i64 d = 0; d < size(lp, lq); ++d) {
            std::fill(e.begin(), e.end(), 0.0);
            e[lo + d] = 1.0;
            uci_sigma_levels(op, sp, sigma.data(), e.data(), L);
            std::vector<double> r(size(p, q), 0.0);
            upk(r.data(), e.data() + lo);
            for (i64 x = 0; x < size(p, q); ++x) EXPECT_NEAR(r[x], sigma[up + x], 1e-12);
          }
          ++checked;
        }
      }
    EXPECT_GT(checked, 3);
  }
}

// Blocks of one total level one excitation apart between the spins couple
// through the alpha-beta integrals alone: the sideways kernels give those
// blocks of the determinant sigma.
TEST(UciSidewaysKernels, EqualTheCouplingsOfTheSigma) {
  struct Space {
    int noa, nob, m;
  } spaces[] = {{2, 1, 4}, {3, 2, 5}, {2, 3, 5}};
  std::mt19937 gen(21);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const Space& c : spaces) {
    SCOPED_TRACE(c.noa * 100 + c.nob * 10 + c.m);
    const int m = c.m, nva = m - c.noa, nvb = m - c.nob;
    const i64 g = i64{m} * (m + 1) / 2;
    uci_operands_rec op;
    op.n = m;
    op.noa = c.noa;
    op.nob = c.nob;
    op.fock_a.resize(g);
    op.fock_b.resize(g);
    op.eri_aa.resize(g * (g + 1) / 2);
    op.eri_bb.resize(g * (g + 1) / 2);
    op.eri_ab.resize(g * g);
    // All operands are random, though the kernels receive the alpha-beta array alone. A
    // contribution from the other arrays would show up as a mismatch.
    for (auto* v : {&op.fock_a, &op.fock_b, &op.eri_aa, &op.eri_bb, &op.eri_ab})
      for (double& x : *v) x = u(gen);
    const int K = 4;
    const uci_space_rec sp = uci_space(c.noa, c.nob, nva, nvb, K);
    auto size = [&](int p, int q) { return p < 0 || q < 0 ? 0 : sp.NAA[p] * sp.NBB[q]; };
    std::vector<double> e(sp.NK), sigma(sp.NK);
    int checked = 0;
    for (int L = 1; L <= K; ++L)
      for (int q = 0; q <= L; ++q) {
        const int p = L - q;
        for (int dir = 0; dir < 2; ++dir) { // 0: alpha up, beta down
          // One spin gains the excitation that the other loses, so p + q stays at L: from (1, 1)
          // the targets are (2, 0) and (0, 2).
          const int tp = dir ? p - 1 : p + 1, tq = dir ? q + 1 : q - 1;
          // For q = 0 and alpha going up, tp would be L + 1, past the highest level of the layout
          // at L = K. The beta level is then -1, and size returns 0 before it reads the string
          // counts.
          if (size(p, q) == 0 || size(tp, tq) == 0) continue;
          const i64 from = sp.block(p, q), to = sp.block(tp, tq);
          for (i64 d = 0; d < size(p, q); ++d) {
            std::fill(e.begin(), e.end(), 0.0);
            e[from + d] = 1.0;
            uci_sigma_levels(op, sp, sigma.data(), e.data(), L);
            // The kernel takes p and q of the source block, unlike the kernels between levels,
            // which take those of the upper block in both directions.
            std::vector<double> r(size(tp, tq), 0.0);
            (dir ? uci_sigma_alpha_down_beta_up : uci_sigma_alpha_up_beta_down)(
                r.data(), op.eri_ab.data(), e.data() + from, c.noa, c.nob, nva, nvb, p, q, {});
            for (i64 x = 0; x < size(tp, tq); ++x) EXPECT_NEAR(r[x], sigma[to + x], 1e-12);
          }
          ++checked;
        }
      }
    EXPECT_GT(checked, 3);
  }
}

// Same-block terms: with the two-electron arrays zero the diagonal block of
// the determinant sigma is the two one-electron kernels; with the Fock
// matrices zero and integrals only over reference-occupied orbitals it is
// the two-electron hole kernel alone; with random operands it is the sum of
// all five same-block kernels.
TEST(UciSameBlockKernels, EqualTheDiagonalBlocksOfTheSigma) {
  struct Space {
    int noa, nob, m;
  } spaces[] = {{2, 1, 4}, {3, 2, 5}, {2, 3, 5}};
  std::mt19937 gen(23);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const Space& c : spaces)
    for (int variant = 0; variant < 3; ++variant) {
      SCOPED_TRACE(c.noa * 1000 + c.nob * 100 + c.m * 10 + variant);
      const int m = c.m, nva = m - c.noa, nvb = m - c.nob;
      const i64 g = i64{m} * (m + 1) / 2;
      uci_operands_rec op;
      op.n = m;
      op.noa = c.noa;
      op.nob = c.nob;
      // Everything starts at zero, and a variant then fills what it needs. The Fock matrices are
      // independent inputs of the sigma, so they may stay zero while integrals are present.
      op.fock_a.assign(g, 0.0);
      op.fock_b.assign(g, 0.0);
      op.eri_aa.assign(g * (g + 1) / 2, 0.0);
      op.eri_bb.assign(g * (g + 1) / 2, 0.0);
      op.eri_ab.assign(g * g, 0.0);
      auto pk = [](i64 a, i64 b) { return a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a; };
      if (variant == 0) {
        for (double& x : op.fock_a) x = u(gen);
        for (double& x : op.fock_b) x = u(gen);
      } else if (variant == 2) {
        for (auto* v : {&op.fock_a, &op.fock_b, &op.eri_aa, &op.eri_bb, &op.eri_ab})
          for (double& x : *v) x = u(gen);
      } else {
        // Packed pairs of the lowest orbitals come first, so the indices below ga are exactly the
        // pairs of occupied alpha orbitals: for noa = 3 these are the six pairs (0,0) to (2,2).
        // The bounds therefore select occupied integrals without any orbital test.
        const i64 ga = i64{c.noa} * (c.noa + 1) / 2, gb = i64{c.nob} * (c.nob + 1) / 2;
        for (i64 P = 0; P < ga; ++P)
          for (i64 Q = 0; Q <= P; ++Q) op.eri_aa[pk(P, Q)] = u(gen);
        for (i64 P = 0; P < gb; ++P)
          for (i64 Q = 0; Q <= P; ++Q) op.eri_bb[pk(P, Q)] = u(gen);
        // Rows are beta pairs and columns alpha pairs, but the row stride remains g, the pair
        // count of all m orbitals, and not ga.
        for (i64 P = 0; P < gb; ++P)
          for (i64 Q = 0; Q < ga; ++Q) op.eri_ab[P * g + Q] = u(gen);
      }
      const int K = 4;
      const uci_space_rec sp = uci_space(c.noa, c.nob, nva, nvb, K);
      std::vector<double> e(sp.NK), sigma(sp.NK);
      for (int L = 0; L <= K; ++L)
        for (int q = 0; q <= L; ++q) {
          const int p = L - q;
          // Empty blocks give n = 0 and fall through the loops. Level 0 is the reference alone,
          // whose element must come out as zero because the sigma is measured from the reference
          // energy.
          const i64 n = sp.NAA[p] * sp.NBB[q], b = sp.block(p, q);
          for (i64 d = 0; d < n; ++d) {
            std::fill(e.begin(), e.end(), 0.0);
            e[b + d] = 1.0;
            uci_sigma_levels(op, sp, sigma.data(), e.data(), L);
            std::vector<double> r(n, 0.0);
            if (variant == 0) {
              uci_sigma_same_hole_1e(r.data(), op.fock_a.data(), op.fock_b.data(), e.data() + b,
                                     c.noa, c.nob, nva, nvb, p, q);
              uci_sigma_same_particle_1e(r.data(), op.fock_a.data(), op.fock_b.data(),
                                         e.data() + b, c.noa, c.nob, nva, nvb, p, q);
            } else {
              // This call serves variants 1 and 2. In variant 1 it has to reproduce the block
              // alone, since integrals over occupied orbitals leave the particles without a
              // two-electron term.
              uci_sigma_same_hole_2e(r.data(), op.eri_aa.data(), op.eri_bb.data(),
                                     op.eri_ab.data(), e.data() + b, c.noa, c.nob, nva, nvb, p, q);
            }
            if (variant == 2) {
              uci_sigma_same_hole_1e(r.data(), op.fock_a.data(), op.fock_b.data(), e.data() + b,
                                     c.noa, c.nob, nva, nvb, p, q);
              uci_sigma_same_particle_1e(r.data(), op.fock_a.data(), op.fock_b.data(),
                                         e.data() + b, c.noa, c.nob, nva, nvb, p, q);
              // Particle-particle and hole-particle terms are tested in this variant alone, on top
              // of the kernels that the other two have already isolated.
              uci_sigma_same_particle_2e(r.data(), op.eri_aa.data(), op.eri_bb.data(),
                                         op.eri_ab.data(), e.data() + b, c.noa, c.nob, nva, nvb,
                                         p, q);
              uci_sigma_hole_particle_2e(r.data(), op.eri_aa.data(), op.eri_bb.data(),
                                         op.eri_ab.data(), e.data() + b, c.noa, c.nob, nva, nvb,
                                         p, q);
            }
            for (i64 x = 0; x < n; ++x) EXPECT_NEAR(r[x], sigma[b + x], 1e-12);
          }
        }
    }
}

using test::incore::Reference;
using test::incore::scf_reference;
using test::incore::kBohr;

// Transforms the integrals of an in-core reference into CI operands. na and nb count all electrons
// of each spin; the ncore lowest orbitals are taken off both to give the active counts. The
// argument record just points into p, which must stay alive during the call.
uci_operands_rec operands(const Reference& p, int ncore, int na, int nb) {
  uci_transform_args a;
  a.energy_nuc = p.enuc;
  a.Ca = p.Ca.data();
  a.Cb = p.Cb.data();
  a.H = p.H.data();
  a.eri = p.eri.data();
  a.ncore = ncore;
  a.nocc_a = na - ncore;
  a.nocc_b = nb - ncore;
  a.nbf = p.n;
  a.print = false;
  return uci_integral_transform(a);
}

// Lowest total energy of the explicit matrix of the space up to level K.
double lowest_dense(const uci_operands_rec& op, int K) {
  const uci_space_rec sp = uci_space(op.noa, op.nob, op.n - op.noa, op.n - op.nob, K);
  const i64 N = sp.NK;
  std::vector<double> H(N * (N + 1) / 2), e(N, 0.0), col(N), V(N * N), w(N);
  // One sigma per unit vector gives one column of the matrix. The number of sigma calls is N and
  // the eigenvectors take N * N doubles, so this suits small spaces such as the 90 determinants of
  // OH at its full level.
  for (i64 j = 0; j < N; ++j) {
    std::fill(e.begin(), e.end(), 0.0);
    e[j] = 1.0;
    uci_sigma_levels(op, sp, col.data(), e.data(), K);
    // The packed lower triangle is filled column by column: element (4, 2) goes to 4 * 5 / 2 + 2 =
    // 12. The upper triangle is not looked at, so an asymmetric sigma would go unnoticed here; the
    // operator test compares whole columns.
    for (i64 i = j; i < N; ++i) H[i * (i + 1) / 2 + j] = col[i];
  }
  eig_sym(H.data(), V.data(), w.data(), static_cast<int>(N));
  // Eigenvalues are relative to the reference, so its total energy is added back.
  return op.energy + w[0];
}

TEST(UciIntegralTransform, ClosedShellSpinsAgree) {
  const Reference p = scf_reference(test::incore::kWater, "STO-3G", 5, 5, 1);
  for (int ncore : {0, 1}) {
    SCOPED_TRACE(ncore);
    const uci_operands_rec op = quiet([&] { return operands(p, ncore, 5, 5); });
    const i64 g = i64{op.n} * (op.n + 1) / 2;
    // The operand energy is the total energy of the reference, so it must equal the SCF energy
    // with one core orbital frozen just as with none.
    EXPECT_NEAR(op.energy, p.escf, 1e-9);
    for (i64 x = 0; x < g; ++x) EXPECT_NEAR(op.fock_a[x], op.fock_b[x], 1e-12);
    for (int r = 0; r < op.n; ++r) // canonical orbitals: diagonal Fock matrices
      for (int s = 0; s < r; ++s) EXPECT_NEAR(op.fock_a[r * (r + 1) / 2 + s], 0.0, 1e-6);
    for (i64 P = 0; P < g; ++P)
      for (i64 Q = 0; Q <= P; ++Q) {
        EXPECT_NEAR(op.eri_aa[P * (P + 1) / 2 + Q], op.eri_bb[P * (P + 1) / 2 + Q], 1e-12);
        // The alpha-beta array is a full square, while the same-spin ones are triangles. With
        // equal orbitals for both spins it must be symmetric, so both (P, Q) and (Q, P) are
        // compared with the one packed value.
        EXPECT_NEAR(op.eri_ab[P * g + Q], op.eri_aa[P * (P + 1) / 2 + Q], 1e-12);
        EXPECT_NEAR(op.eri_ab[Q * g + P], op.eri_aa[P * (P + 1) / 2 + Q], 1e-12);
      }
  }
}

// Open shells from unrestricted orbitals: UCI(K) spans the same determinants
// as the spin-orbital CI(K) of the same reference.
TEST(UciLevelSolver, EqualsSpinOrbitalCiOfTheSameReference) {
  struct Mol {
    std::vector<test::StageAtom> atoms;
    int na, nb;
  };
  const Mol oh{{{8, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.9697 / kBohr}}, 5, 4};
  const Mol nh2{{{7, 0.0, 0.0, 0.0},
                 {1, 0.0, 1.5370, 1.1090},
                 {1, 0.0, -1.5370, 1.1090}},
                5, 4};
  // The runs cover truncated and full levels, with and without a frozen core. For NH2 with one
  // core orbital, six active orbitals leave two alpha and three beta virtuals, so K = 5 is already
  // the full space.
  struct Run {
    const Mol* mol;
    int K, ncore;
  } runs[] = {{&oh, 2, 0}, {&oh, 3, 0}, {&oh, 2, 1}, {&nh2, 2, 0}, {&nh2, 5, 1}};
  for (const Run& r : runs) {
    SCOPED_TRACE(r.K * 10 + r.ncore);
    const Reference p = scf_reference(r.mol->atoms, "STO-3G", r.mol->na, r.mol->nb, 0);
    const uci_operands_rec op = quiet([&] { return operands(p, r.ncore, r.mol->na, r.mol->nb); });
    xci_operator_set_rec s;
    // The second engine gets the same orbitals, integrals, core and active counts, so a difference
    // in energy can only come from the CI itself.
    test::capture_stdout([&] {
      xci_build_operator_set(s, p.enuc, p.Ca.data(), p.Cb.data(), p.H.data(), p.eri.data(),
                             r.ncore, r.mol->na - r.ncore, r.mol->nb - r.ncore, p.n);
    });
    // Comparing the reference energies first separates a fault in the integral setup from one in
    // the solvers.
    EXPECT_NEAR(op.energy, s.energy, 1e-10);
    const double uci = quiet([&] { return corr_uci_level_solver(op, r.K, 1); })[0];
    const double ci = quiet([&] { return corr_ci_level_solver(s, r.K, 1); })[0];
    // The spin-orbital solver stops at residual norms of 1e-4, this one at 1e-6.
    EXPECT_NEAR(uci, ci, 1e-8);
    // The dense matrix gives a third value for the same space that depends on no iterative
    // convergence.
    EXPECT_NEAR(uci, lowest_dense(op, r.K), 1e-8);
  }
}

// Water in STO-3G: the whole space of the closed-shell reference, diagonalised
// densely, is the full CI of the reference program (psi4 1.3.2,
// water-sto3g-cisdtq of the reference tables).
TEST(UciLevelSolver, DenseFullSpaceIsTheReferenceFullCi) {
  const Reference p = scf_reference(test::incore::kWater, "STO-3G", 5, 5, 1);
  const uci_operands_rec op = quiet([&] { return operands(p, 0, 5, 5); });
  // Seven basis functions with five occupied leave two virtuals per spin, so level 4 is complete.
  // The space has C(7,5) squared = 441 determinants.
  EXPECT_NEAR(lowest_dense(op, 4), -75.0125782412133, 1e-9);
}

// Open shells at their full level: every determinant of the electrons of
// each spin, so the energy is the full CI that the determinant engine finds
// in the alpha orbitals alone (full CI is invariant to the orbitals). With
// the convergence threshold at 1e-9 the two agree to 1e-9.
TEST(UciLevelSolver, FullLevelEqualsDeterminantEngineFullCi) {
  // K is the sum over both spins of the smaller of the occupied and virtual counts: OH has one
  // alpha and two beta virtuals, giving 3, and NH2 has two and three, giving 5.
  struct Mol {
    std::vector<test::StageAtom> atoms;
    int na, nb, K;
  } mols[] = {{{{8, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.9697 / kBohr}}, 5, 4, 3},
              {{{7, 0.0, 0.0, 0.0}, {1, 0.0, 1.5370, 1.1090}, {1, 0.0, -1.5370, 1.1090}}, 5, 4, 5}};
  for (const Mol& mol : mols) {
    SCOPED_TRACE(mol.K);
    const Reference p = scf_reference(mol.atoms, "STO-3G", mol.na, mol.nb, 0);
    const int n = p.n;
    auto at = [](i64 x, i64 y) { return x >= y ? x * (x + 1) / 2 + y : y * (y + 1) / 2 + x; };
    // h and (pq|rs) over the alpha orbitals, by quarter transformations.
    const double* C = p.Ca.data();
    // The packed size is the index of the last diagonal element plus one; for the six functions of
    // OH that is 20 + 1 = 21.
    std::vector<double> h(at(n - 1, n - 1) + 1, 0.0), w(i64{n} * n * n * n), t(w.size());
    for (int r = 0; r < n; ++r)
      for (int s = 0; s <= r; ++s)
        for (int x = 0; x < n; ++x)
          for (int y = 0; y < n; ++y) h[at(r, s)] += C[r * n + x] * p.H[at(x, y)] * C[s * n + y];
    // The packed integrals are spread over a full four-index array, because the passes below treat
    // one index at a time and the symmetry between indices is lost in between.
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b)
        for (int c = 0; c < n; ++c)
          for (int d = 0; d < n; ++d)
            w[((a * n + b) * n + c) * n + d] = p.eri[at(at(a, b), at(c, d))];
    // Each pass transforms the slowest index and writes it as the fastest: (a b c d) becomes (b c
    // d r). Four passes transform each index once and bring the indices back to their original
    // order.
    for (int pass = 0; pass < 4; ++pass) { // transform the first index, rotate it to the end
      // After a swap t holds the input of the previous pass, and the loop below accumulates, so it
      // must be cleared every time.
      std::fill(t.begin(), t.end(), 0.0);
      const i64 rest = i64{n} * n * n;
      for (int r = 0; r < n; ++r)
        for (int x = 0; x < n; ++x)
          for (i64 k = 0; k < rest; ++k) t[k * n + r] += C[r * n + x] * w[x * rest + k];
      w.swap(t);
    }
    const i64 g = at(n - 1, n - 1) + 1;
    // The transformed array is packed again. Each unequal pair of pairs is written twice, as
    // (ab|cd) and (cd|ab); the values agree up to rounding, so the order of writing is immaterial.
    std::vector<double> gp(g * (g + 1) / 2);
    for (int a = 0; a < n; ++a)
      for (int b = 0; b <= a; ++b)
        for (int c = 0; c < n; ++c)
          for (int d = 0; d <= c; ++d)
            gp[at(at(a, b), at(c, d))] = w[((a * n + b) * n + c) * n + d];
    dci_full_ci_args a;
    a.h = h.data();
    a.g = gp.data();
    a.na = mol.na;
    a.nb = mol.nb;
    a.n = n;
    a.threshold = 1e-8;
    // The nuclear repulsion enters here as a constant, so fci is a total energy like the one of
    // the level solver. No orbital is frozen on either side.
    a.core_energy = p.enuc;
    a.print = 0;
    const double fci = quiet([&] { return mcscf_full_ci_davidson(a).energies[0]; });
    const uci_operands_rec op = quiet([&] { return operands(p, 0, mol.na, mol.nb); });
    const double uci = quiet([&] { return corr_uci_level_solver(op, mol.K, 1, 1e-9); })[0];
    EXPECT_NEAR(uci, fci, 1e-9);
    // An energy equal to the reference would mean that the CI had done nothing; the margin rules
    // that out for both results, since they were just found equal.
    EXPECT_GT(op.energy - fci, 1e-3); // a real correlation energy
  }
}

// More active orbitals than one 64-bit word per spin: a model whose
// orbitals beyond the first 8 are uncoupled (no integrals, no off-diagonal
// Fock elements, high diagonals) has the lowest state of its first 8
// orbitals, which the determinant sigma finds densely.
TEST(UciLevelSolver, BeyondSixtyFourOrbitalsMatchesTheCoupledPart) {
  // Builds the same coupled problem for any m of at least 8. The random draws run over the first 8
  // orbitals alone, in an order that does not depend on m, so both sizes receive identical
  // couplings.
  auto model = [](int m) {
    std::mt19937 gen(41);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int core = 8;
    const i64 g = i64{m} * (m + 1) / 2;
    uci_operands_rec op;
    op.n = m;
    op.noa = 2;
    op.nob = 1;
    op.fock_a.assign(g, 0.0);
    op.fock_b.assign(g, 0.0);
    op.eri_aa.assign(g * (g + 1) / 2, 0.0);
    op.eri_bb.assign(g * (g + 1) / 2, 0.0);
    op.eri_ab.assign(g * g, 0.0);
    // This gives 36 pairs. They lead the packed lists for every m, but the rows of the alpha-beta
    // array still have stride g, which differs between the two sizes.
    const i64 gc = i64{core} * (core + 1) / 2; // pairs within the first 8 orbitals
    for (i64 x = 0; x < gc; ++x) {
      op.fock_a[x] = 0.05 * u(gen);
      op.fock_b[x] = 0.05 * u(gen);
    }
    for (i64 P = 0; P < gc; ++P)
      for (i64 Q = 0; Q <= P; ++Q) {
        op.eri_aa[P * (P + 1) / 2 + Q] = 0.05 * u(gen);
        op.eri_bb[P * (P + 1) / 2 + Q] = 0.05 * u(gen);
      }
    for (i64 P = 0; P < gc; ++P)
      for (i64 Q = 0; Q < gc; ++Q) op.eri_ab[P * g + Q] = 0.05 * u(gen);
    // Runs after the random fill and overwrites the diagonals, leaving the small random values off
    // the diagonal.
    for (int r = 0; r < m; ++r) {
      // The first two orbitals lie at -1.0 and -0.9, the next six from 1.2 to 1.7, and the
      // uncoupled ones from 18 upwards. Determinants that use the latter are far above the lowest
      // state and do not mix with it.
      const double d = r < core ? (r < 2 ? -1.0 : 1.0) + 0.1 * r : 10.0 + r;
      op.fock_a[r * (r + 1) / 2 + r] = d;
      // With one beta electron, beta orbital 1 is virtual. Its energy is raised from -0.9 to 1.1
      // so that the reference stays the lowest determinant.
      op.fock_b[r * (r + 1) / 2 + r] = r == 1 ? 1.1 : d;
    }
    return op;
  };
  // At level 2 the large model has 10530 determinants against 119 for the small one. That is why
  // the dense check runs on the small model, while 66 orbitals need more than one word per spin
  // string in the solver.
  const uci_operands_rec small = model(8), large = model(66);
  test::init_runtime(16, 16); // the eigen-solver takes its work space from the stack
  const double e = quiet([&] { return corr_uci_level_solver(large, 2, 1, 1e-9); })[0];
  EXPECT_NEAR(e, lowest_dense(small, 2), 1e-10);
}

} // namespace
}  // namespace uci_test
} // namespace talvero
