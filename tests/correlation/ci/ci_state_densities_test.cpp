// Densities of CI states of level-truncated spaces: energy from the
// densities, traces, permutation symmetry, transition and averaged
// densities against the full-space densities of the same vectors, the
// density of a determinant-space matrix, and a one-electron property from
// the density against a finite-field energy difference.
#include "correlation/ci/ci_density_kernels.hpp"
#include "correlation/ci/ci_full_space.hpp"
#include "correlation/ci/ci_solver.hpp"
#include "correlation/ci/ci_state_densities.hpp"
#include "correlation/ci/ci_strings.hpp"
#include "ci_reference.hpp"
#include "random_data.hpp"
#include "records.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

namespace talvero {
namespace ci_state_densities_test {
namespace {

using test::ci_pack;

// The one-electron records a, b and d are packed lower triangles of g = n(n+1)/2 elements. P is
// packed once more over pairs of such pairs, so n = 4 gives g = 10 and 55 elements in P.
struct Densities {
  std::vector<double> a, b, d, P;
};

// Copies the records into vectors, so a result stays usable after the next density call has
// overwritten the same records. The cast widens the product for P before the multiplication.
Densities read_densities(int n) {
  const int g = n * (n + 1) / 2;
  return {test::read_doubles(rec::test::ci_da, g), test::read_doubles(rec::test::ci_db, g),
          test::read_doubles(rec::test::ci_d, g),
          test::read_doubles(rec::test::ci_p, static_cast<std::int64_t>(g) * (g + 1) / 2)};
}

// w is the weight of the new density and f the factor on what the records already hold: f = 0
// starts afresh and f = 1 accumulates. s0 and s1 number the vectors stored in ci_vec; equal
// numbers give a state density and different ones a transition density.
void state_densities(double w, double f, int s0, int s1, int na, int nb, int n, int K) {
  mcscf_dci_state_densities(w, f, rec::test::ci_vec, rec::test::ci_da, rec::test::ci_db, rec::test::ci_d, rec::test::ci_p, s0, s1, na, nb, n, K);
}

// Level-space vector padded into the full space in its phases.
std::vector<double> to_full(const std::vector<double>& c, const dci_level_space_map& m, std::size_t F) {
  // Determinants beyond the level limit have no entry in the map and keep the zero. The sign
  // converts each coefficient to the phase of the full-space determinant; without it the densities
  // of the padded vector would get wrong interference terms.
  std::vector<double> x(F, 0.0);
  for (std::size_t k = 0; k < m.full_index.size(); ++k) x[m.full_index[k]] = m.sign[k] * c[k];
  return x;
}

dci_full_ci_result solve(const test::ActiveIntegrals& I, const std::vector<double>& h, int na, int nb,
                         int n, const dci_level_space_map& map, int M) {
  dci_full_ci_args a;
  a.h = h.data();
  a.g = I.g.data();
  a.na = na;
  a.nb = nb;
  a.n = n;
  a.M = M;
  a.threshold = 1e-10;
  a.print = 0;
  a.space = &map;
  return mcscf_full_ci_davidson(a);
}

// The size check guards the indexing below it. A failed ASSERT leaves only this helper, so the
// calling test goes on to its next statement.
void expect_near(const std::vector<double>& a, const std::vector<double>& b, double tol) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], tol) << "element " << k;
}

// The two lowest states of truncated spaces: the state energy from the
// densities, electron and pair counts, the symmetries of the two-particle
// density, and state, transition and averaged densities equal to the
// full-space densities of the zero-padded vectors.
TEST(CiStateDensities, StatesOfTruncatedSpaces) {
  test::init_runtime(64, 16);
  // The cases are a closed shell, an open shell with unequal spin counts, and a space where K = 4
  // equals the electron number. In the last one the truncation drops nothing, and D equals F = 6 *
  // 6 = 36.
  for (auto [na, nb, n, K] : {std::tuple{3, 3, 6, 2}, {3, 1, 5, 2}, {2, 2, 4, 4}}) {
    SCOPED_TRACE(testing::Message() << na << "," << nb << " in " << n << " K=" << K);
    const test::ActiveIntegrals I = test::random_active_integrals(n, 40 + n);
    const dci_level_space_map map = dci_level_to_full_map(na, nb, n, K);
    const std::size_t D = map.full_index.size();
    const std::size_t F = dci_full_string_count(n, na) * dci_full_string_count(n, nb);
    const dci_full_ci_result r = solve(I, I.h, na, nb, n, map, 2);
    ASSERT_EQ(r.vectors.size(), 2 * D);
    // Both vectors lie one after the other in a single record of 8-byte numbers, state 1 starting
    // at element D. The state numbers given to the density call rely on this layout.
    rec_alloc(rec::test::ci_vec, 8 * static_cast<std::int64_t>(2 * D));
    test::write_doubles(rec::test::ci_vec, r.vectors);
    const std::vector<double> c0(r.vectors.begin(), r.vectors.begin() + D);
    const std::vector<double> c1(r.vectors.begin() + D, r.vectors.end());
    const std::vector<double> f0 = to_full(c0, map, F), f1 = to_full(c1, map, F);
    const int g = n * (n + 1) / 2, N = na + nb;
    std::vector<double> R1(g), R2(static_cast<std::size_t>(g) * (g + 1) / 2), S1(g), S2(R2.size());

    state_densities(1.0, 0.0, 0, 0, na, nb, n, K);
    Densities s = read_densities(n);
    EXPECT_NEAR(test::density_energy(I, s.d.data(), s.P.data()), r.energies[0], 1e-10);
    double ta = 0.0, tb = 0.0, pairs = 0.0;
    for (int p = 0; p < n; ++p) {
      ta += s.a[ci_pack(p, p)];
      tb += s.b[ci_pack(p, p)];
      // P holds half of the two-particle density, hence the factor 2. The sum over p and q then
      // counts ordered electron pairs: six electrons give 6 * 5 = 30.
      for (int q = 0; q < n; ++q) pairs += 2.0 * s.P[ci_pack(ci_pack(p, p), ci_pack(q, q))];
    }
    EXPECT_NEAR(ta, na, 1e-12);
    EXPECT_NEAR(tb, nb, 1e-12);
    EXPECT_NEAR(pairs, N * (N - 1.0), 1e-11);
    dci_full_density(f0.data(), f0.data(), R1.data(), R2.data(), na, nb, n);
    expect_near(s.d, R1, 1e-12);
    expect_near(s.P, R2, 1e-12);

    // The spin-summed two-particle density G_pqrs = <a+p a+r a_s a_q> from
    // bit-string operators: its symmetries, and the packed element is one
    // half of its average over the orderings that share it.
    {
      // This basis must list its determinants in the order of the solver's vectors, because c0 is
      // indexed directly by J and by the positions found here.
      const test::LevelBasis L = test::level_basis(na, nb, n, K);
      std::vector<double> G(static_cast<std::size_t>(n) * n * n * n, 0.0);
      auto at = [n](int p, int q, int r, int t) { return ((std::size_t(p) * n + q) * n + r) * n + t; };
      for (std::size_t J = 0; J < D; ++J)
        for (int s1 = 0; s1 < 2; ++s1)
          for (int s2 = 0; s2 < 2; ++s2)
            for (int p = 0; p < n; ++p)
              for (int q = 0; q < n; ++q)
                for (int rr = 0; rr < n; ++rr)
                  for (int t = 0; t < n; ++t) {
                    // The bit string and the sign are changed by each operator, so both start
                    // again from determinant J for every index combination. Starting from the sign
                    // of J brings the ket coefficient into the phase of the operators.
                    std::uint64_t x = L.bits[J];
                    double sg = L.sign[J];
                    // The operators act from right to left: q and t are annihilated first, then rr
                    // and p are created. Beta orbitals sit n bits above alpha ones. The chain
                    // stops at the first operator that gives zero, for instance when the same spin
                    // orbital would be emptied twice.
                    if (!test::apply_op(x, q + s1 * n, false, sg) || !test::apply_op(x, t + s2 * n, false, sg) ||
                        !test::apply_op(x, rr + s2 * n, true, sg) || !test::apply_op(x, p + s1 * n, true, sg))
                      continue;
                    auto it = L.position.find(x);
                    // A determinant outside the truncated space has coefficient zero in this
                    // state, so skipping it loses nothing.
                    if (it == L.position.end()) continue;
                    G[at(p, q, rr, t)] += c0[it->second] * L.sign[it->second] * sg * c0[J];
                  }
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q)
          for (int rr = 0; rr < n; ++rr)
            for (int t = 0; t < n; ++t) {
              // Exchanging the two electrons swaps the index pairs. The next check transposes both
              // pairs together, which holds because the vectors are real. Transposing one pair
              // alone is not a symmetry of G, which is why the packed element is compared with an
              // average over four orderings.
              EXPECT_NEAR(G[at(p, q, rr, t)], G[at(rr, t, p, q)], 1e-12);
              EXPECT_NEAR(G[at(p, q, rr, t)], G[at(q, p, t, rr)], 1e-12);
              const double avg = (G[at(p, q, rr, t)] + G[at(q, p, rr, t)] + G[at(p, q, t, rr)] +
                                  G[at(q, p, t, rr)]) / 4.0;
              EXPECT_NEAR(s.P[ci_pack(ci_pack(p, q), ci_pack(rr, t))], 0.5 * avg, 1e-12);
            }
    }

    // Transition density: symmetric in the two states, no electrons.
    state_densities(1.0, 0.0, 0, 1, na, nb, n, K);
    // This copy must be taken before the call for states 1 and 0, which starts afresh in the same
    // records.
    const Densities t01 = read_densities(n);
    state_densities(1.0, 0.0, 1, 0, na, nb, n, K);
    const Densities t10 = read_densities(n);
    dci_full_density(f0.data(), f1.data(), R1.data(), R2.data(), na, nb, n);
    expect_near(t01.d, R1, 1e-12);
    expect_near(t01.P, R2, 1e-12);
    expect_near(t10.d, t01.d, 1e-13);
    expect_near(t10.P, t01.P, 1e-13);
    double tt = 0.0;
    for (int p = 0; p < n; ++p) tt += t01.d[ci_pack(p, p)];
    EXPECT_NEAR(tt, 0.0, 1e-12);
    // With these densities the energy expression gives the Hamiltonian element between the two
    // states, which vanishes for eigenvectors. Its error is of first order in the error of the
    // vectors, while that of a state energy is of second order.
    EXPECT_NEAR(test::density_energy(I, t01.d.data(), t01.P.data()), 0.0, 1e-8);

    // Averaged: 1/4 state 0 + 3/4 state 1; weight 0 changes nothing.
    state_densities(0.25, 0.0, 0, 0, na, nb, n, K);
    // The factor 1 keeps the quarter of state 0 already in the records and adds to it; a factor 0
    // here would leave only state 1.
    state_densities(0.75, 1.0, 1, 1, na, nb, n, K);
    state_densities(0.0, 1.0, 0, 1, na, nb, n, K);
    const Densities avg = read_densities(n);
    dci_full_density(f1.data(), f1.data(), S1.data(), S2.data(), na, nb, n);
    dci_full_density(f0.data(), f0.data(), R1.data(), R2.data(), na, nb, n);
    for (int k = 0; k < g; ++k) EXPECT_NEAR(avg.d[k], 0.25 * R1[k] + 0.75 * S1[k], 1e-12);
    for (std::size_t k = 0; k < R2.size(); ++k) EXPECT_NEAR(avg.P[k], 0.25 * R2[k] + 0.75 * S2[k], 1e-12);

    // An average whose first state has weight 0 (factor 0) starts from empty
    // records, not from the density left by the calls above.
    state_densities(0.0, 0.0, 0, 0, na, nb, n, K);
    // This call accumulates onto whatever the weight-0 call left. The result is state 1 alone only
    // if that call really cleared the records instead of returning early.
    state_densities(1.0, 1.0, 1, 1, na, nb, n, K);
    const Densities second = read_densities(n);
    for (int k = 0; k < g; ++k) EXPECT_NEAR(second.d[k], S1[k], 1e-12);
    for (std::size_t k = 0; k < R2.size(); ++k) EXPECT_NEAR(second.P[k], S2[k], 1e-12);
    // The next case has another D and allocates ci_vec again, so the records are released inside
    // the loop.
    for (const char* name : {"ci.d", "ci.p", "ci.db", "ci.da", "ci.vec"}) rec_free(name);
  }
}

// Densities of determinant-space matrices: a state, a transition between
// orthogonal vectors, the reference alone, and the trace identity with the
// full-space Hamiltonian.
TEST(CiStateDensities, DeterminantMatrixDensities) {
  const int na = 3, nb = 1, n = 5, K = 2;
  const dci_level_space_map map = dci_level_to_full_map(na, nb, n, K);
  const std::size_t D = map.full_index.size();
  const std::size_t F = dci_full_string_count(n, na) * dci_full_string_count(n, nb);
  std::vector<double> c1 = test::random_vec(D, 5), c2 = test::random_vec(D, 6);
  double n1 = 0.0, o = 0.0;
  for (double x : c1) n1 += x * x;
  for (double& x : c1) x /= std::sqrt(n1);
  for (std::size_t k = 0; k < D; ++k) o += c1[k] * c2[k];
  // Subtracting o * c1 makes c2 orthogonal only because c1 was normalized first. c2 itself keeps
  // an arbitrary norm, which scales both sides of the transition comparison alike.
  for (std::size_t k = 0; k < D; ++k) c2[k] -= o * c1[k];
  const int g = n * (n + 1) / 2;
  const std::size_t gg = static_cast<std::size_t>(g) * (g + 1) / 2;
  // The outputs are filled with 3.0 so that a routine adding to its output, or skipping elements,
  // would fail the comparison.
  std::vector<double> G(D * (D + 1) / 2), D1(g, 3.0), P(gg, 3.0), R1(g), R2(gg);
  const std::vector<double> f1 = to_full(c1, map, F), f2 = to_full(c2, map, F);
  for (std::size_t r = 0; r < D; ++r)
    for (std::size_t c = 0; c <= r; ++c) G[r * (r + 1) / 2 + c] = c1[r] * c1[c];
  // The last argument equals the trace of the matrix: 1 for the normalized state here and 0 for
  // the orthogonal pair below.
  dci_density_from_matrix(G.data(), D1.data(), P.data(), na, nb, n, K, 1);
  dci_full_density(f1.data(), f1.data(), R1.data(), R2.data(), na, nb, n);
  expect_near(D1, R1, 1e-12);
  expect_near(P, R2, 1e-12);
  // Packed storage has room for one triangle only, so the outer product of the two vectors is
  // symmetrized. Its trace is c1 * c2 = 0.
  for (std::size_t r = 0; r < D; ++r)
    for (std::size_t c = 0; c <= r; ++c) G[r * (r + 1) / 2 + c] = 0.5 * (c1[r] * c2[c] + c2[r] * c1[c]);
  dci_density_from_matrix(G.data(), D1.data(), P.data(), na, nb, n, K, 0);
  dci_full_density(f1.data(), f2.data(), R1.data(), R2.data(), na, nb, n);
  expect_near(D1, R1, 1e-12);
  expect_near(P, R2, 1e-12);

  // The reference alone (K = 0).
  for (auto [a, b, m, want1, want2] :
       {std::tuple{1, 1, 2, std::vector<double>{2, 0, 0}, std::vector<double>{1, 0, 0, 0, 0, 0}},
        {2, 1, 3, std::vector<double>{2, 0, 1, 0, 0, 0},
         std::vector<double>{1, 0, -0.25, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}) {
    // In the second case orbital 0 is doubly and orbital 1 singly occupied. The pair (11,00) has
    // density 2 * 1 and is stored as 1. For (10,10) two of the four orderings give the exchange
    // value -1, so the average is -0.5 and the stored value -0.25.
    const double one = 1.0;
    std::vector<double> d1(want1.size(), 5.0), p2(want2.size(), 5.0);
    dci_density_from_matrix(&one, d1.data(), p2.data(), a, b, m, 0, 1);
    EXPECT_EQ(d1, want1);
    EXPECT_EQ(p2, want2);
    // The matrix element is still 1 but the trace argument is 0, and the densities must vanish:
    // the reference contribution follows the argument.
    dci_density_from_matrix(&one, d1.data(), p2.data(), a, b, m, 0, 0);
    EXPECT_EQ(d1, std::vector<double>(want1.size(), 0.0));
    EXPECT_EQ(p2, std::vector<double>(want2.size(), 0.0));
  }

  // Full space: trace identity for a random symmetric matrix, c c^T gives
  // the state density, one diagonal entry the occupations.
  const test::ActiveIntegrals I = test::random_active_integrals(n, 17);
  const test::DeterminantBasis basis = test::determinant_basis(na, nb, n);
  const std::vector<double> H = test::reference_hamiltonian(I, basis);
  std::vector<double> M = test::random_vec(F * (F + 1) / 2, 8);
  double trace = 0.0;
  // The sum runs over the full square, so every off-diagonal element of the packed M counts twice.
  // M need not belong to any state, because the densities are linear in the matrix.
  for (std::size_t r = 0; r < F; ++r)
    for (std::size_t c = 0; c < F; ++c) trace += H[r * F + c] * M[r >= c ? r * (r + 1) / 2 + c : c * (c + 1) / 2 + r];
  dci_full_matrix_density(M.data(), D1.data(), P.data(), na, nb, n);
  EXPECT_NEAR(test::density_energy(I, D1.data(), P.data()), trace, 1e-10);
  for (std::size_t r = 0; r < F; ++r)
    for (std::size_t c = 0; c <= r; ++c) M[r * (r + 1) / 2 + c] = f1[r] * f1[c];
  dci_full_matrix_density(M.data(), D1.data(), P.data(), na, nb, n);
  dci_full_density(f1.data(), f1.data(), R1.data(), R2.data(), na, nb, n);
  expect_near(D1, R1, 1e-12);
  expect_near(P, R2, 1e-12);
  std::fill(M.begin(), M.end(), 0.0);
  const std::size_t J = 7;
  // A single diagonal element selects determinant 7 with weight one; its packed position is 7 * 8
  // / 2 + 7 = 35.
  M[J * (J + 1) / 2 + J] = 1.0;
  dci_full_matrix_density(M.data(), D1.data(), P.data(), na, nb, n);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      // Alpha occupation is bit p and beta occupation bit n + p, so occ is 0, 1 or 2. One
      // determinant has no off-diagonal one-particle density.
      const double occ = double((basis.bits[J] >> p) & 1) + double((basis.bits[J] >> (n + p)) & 1);
      EXPECT_EQ(D1[ci_pack(p, q)], p == q ? occ : 0.0);
    }
}

// A one-electron property (a dipole-like operator V added to h with
// strength l) from the state density equals dE/dl of the lowest state of
// a truncated CI by central differences.
TEST(CiStateDensities, PropertyFromDensityMatchesFiniteField) {
  test::init_runtime(64, 16);
  const int na = 3, nb = 3, n = 6, K = 2;
  const test::ActiveIntegrals I = test::random_active_integrals(n, 23);
  const dci_level_space_map map = dci_level_to_full_map(na, nb, n, K);
  const std::size_t D = map.full_index.size();
  const std::vector<double> V = test::random_vec(I.h.size(), 12);
  // The perturbation goes into a copy of h, so each field strength starts from the same
  // unperturbed operator. The orbitals and the determinant space stay fixed.
  auto energy = [&](double l) {
    std::vector<double> h = I.h;
    for (std::size_t k = 0; k < h.size(); ++k) h[k] += l * V[k];
    return solve(I, h, na, nb, n, map, 1);
  };
  const dci_full_ci_result r = energy(0.0);
  rec_alloc(rec::test::ci_vec, 8 * static_cast<std::int64_t>(D));
  test::write_doubles(rec::test::ci_vec, r.vectors);
  state_densities(1.0, 0.0, 0, 0, na, nb, n, K);
  const Densities s = read_densities(n);
  double property = 0.0;
  // Looping over all p and q counts each packed off-diagonal element twice, as the trace of V with
  // the density needs. No response term is added: the energy is stationary in the CI coefficients,
  // the only parameters that change with the field.
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) property += V[ci_pack(p, q)] * s.d[ci_pack(p, q)];
  const double step = 1e-4;
  // The central difference cancels the second-order term in the field, leaving an error that
  // scales with step * step = 1e-8.
  const double fd = (energy(step).energies[0] - energy(-step).energies[0]) / (2 * step);
  EXPECT_NEAR(property, fd, 1e-7);
  // Keeps the comparison from being met trivially by a property close to zero.
  EXPECT_GT(std::fabs(property), 1e-2);
  for (const char* name : {"ci.d", "ci.p", "ci.db", "ci.da", "ci.vec"}) rec_free(name);
}

} // namespace
}  // namespace ci_state_densities_test
} // namespace talvero
