// Brute-force counterparts of the screening routines: every bra against
// every ket, then the greedy owner assignment for P processes.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace talvero::test {

// Result of a screening: owner has one entry per task, -1 for a task without integrals. In the
// other two arrays entries 0 to P - 1 belong to the processes and entry P is their sum.
struct ScreenResult {
  std::vector<int> owner;
  std::vector<std::int64_t> blocks, integrals; // P + 1 entries
};

inline double packed_q(const std::vector<double>& Q, int i, int j) {
  return i >= j ? Q[i * (i + 1) / 2 + j] : Q[j * (j + 1) / 2 + i];
}

// Hands out tasks in the order given, each to the process with the fewest integrals so far. With v
// = {5, 3, 0, 4} and P = 2 the owners are 0, 1, -1, 1 and the integral counts 5, 7 and 12 in
// total. v needs an entry for each one in q.
inline void greedy_assign(const std::vector<std::int64_t>& q, const std::vector<std::int64_t>& v,
                          int P, ScreenResult& r) {
  r.owner.assign(q.size(), -1);
  r.blocks.assign(P + 1, 0);
  r.integrals.assign(P + 1, 0);
  for (std::size_t i = 0; i < q.size(); ++i) {
    int best = 0;
    // The strict comparison leaves ties with the lowest process number; a different tie rule would
    // change the owners.
    for (int p = 1; p < P; ++p)
      if (r.integrals[p] < r.integrals[best]) best = p;
    if (v[i] == 0) continue;
    r.owner[i] = best;
    r.blocks[best] += q[i];
    r.integrals[best] += v[i];
  }
  for (int p = 0; p < P; ++p) {
    r.blocks[P] += r.blocks[p];
    r.integrals[P] += r.integrals[p];
  }
}

inline ScreenResult screen_pairs_reference(const std::vector<double>& Q,
                                           const std::vector<int>& first,
                                           const std::vector<int>& groups, double tau,
                                           int canonical, int P) {
  const int G = static_cast<int>(groups.size()) - 1;
  // A pair that fails against the largest estimate fails against every partner, so dropping it
  // early changes no count.
  double Qmax = 0;
  for (double q : Q) Qmax = std::max(Qmax, std::fabs(q));
  struct Pair {
    int l, k, gp;
  };
  std::vector<Pair> pairs;
  // groups holds boundaries, so group g covers shells groups[g] to groups[g + 1] - 1. The test l
  // <= k matters only for g == h, where it keeps each shell pair once.
  for (int g = 0; g < G; ++g)
    for (int h = 0; h <= g; ++h)
      for (int k = groups[g]; k < groups[g + 1]; ++k)
        for (int l = groups[h]; l < groups[h + 1]; ++l)
          if (l <= k && packed_q(Q, k, l) * Qmax > tau) pairs.push_back({l, k, g * (g + 1) / 2 + h});
  const auto n = [&](int s) { return static_cast<std::int64_t>(first[s + 1] - first[s]); };
  std::vector<std::int64_t> q(G * (G + 1) / 2, 0), v(G * (G + 1) / 2, 0);
  for (std::size_t j = 0; j < pairs.size(); ++j) {
    // The canonical form takes each unordered combination of two surviving pairs once, the pair
    // with itself included: 3 pairs give 6 combinations instead of 9. The work is booked on the
    // group pair of j, so the order of the list decides who gets it.
    const std::size_t last = canonical ? j + 1 : pairs.size();
    for (std::size_t i = 0; i < last; ++i)
      if (packed_q(Q, pairs[i].k, pairs[i].l) * packed_q(Q, pairs[j].k, pairs[j].l) > tau) {
        ++q[pairs[j].gp];
        v[pairs[j].gp] += n(pairs[j].l) * n(pairs[j].k) * n(pairs[i].k) * n(pairs[i].l);
      }
  }
  ScreenResult r;
  greedy_assign(q, v, P, r);
  return r;
}

inline ScreenResult screen_rows_reference(const std::vector<double>& Q,
                                          const std::vector<int>& first,
                                          const std::vector<int>& rows, double tau, int P) {
  const int R = static_cast<int>(rows.size()) - 1, S = static_cast<int>(first.size()) - 1;
  std::vector<std::int64_t> q(R, 0), v(R, 0);
  for (int r = 0; r < R; ++r)
    for (int j = rows[r]; j < rows[r + 1]; ++j)
      for (int l = 0; l < S; ++l)
        if (packed_q(Q, j, l) >= tau) {
          ++q[r];
          v[r] += static_cast<std::int64_t>(first[j + 1] - first[j]) * (first[l + 1] - first[l]);
        }
  ScreenResult res;
  greedy_assign(q, v, P, res);
  return res;
}

// Full square variant; also returns the group pairs' integral counts.
inline ScreenResult screen_full_reference(const std::vector<double>& Qf,
                                          const std::vector<int>& first,
                                          const std::vector<int>& groups, double tau, int P,
                                          std::vector<std::int64_t>* per_pair = nullptr) {
  const int G = static_cast<int>(groups.size()) - 1, S = static_cast<int>(first.size()) - 1;
  double Qmax = 0;
  for (double q : Qf) Qmax = std::max(Qmax, std::fabs(q));
  const auto n = [&](int s) { return static_cast<std::int64_t>(first[s + 1] - first[s]); };
  // Testing Qmax > 0 first avoids a division by zero when all estimates vanish; no shell then has
  // a partner.
  const auto partner = [&](int i, int j) { return Qmax > 0 && Qf[i * S + j] > tau / Qmax; };
  std::vector<std::int64_t> q(G * (G + 1) / 2, 0), v(G * (G + 1) / 2, 0);
  int gp = 0;
  for (int g = 0; g < G; ++g)
    for (int h = 0; h <= g; ++h, ++gp)
      for (int k = groups[g]; k < groups[g + 1]; ++k)
        for (int l = groups[h]; l < groups[h + 1] && l <= k; ++l)
          for (int a = 0; a < S; ++a)
            for (int b = 0; b < S; ++b)
              if (partner(k, a) && partner(l, b) && Qf[k * S + a] * Qf[l * S + b] > tau) {
                ++q[gp];
                v[gp] += n(k) * n(l) * n(a) * n(b);
              }
  ScreenResult r;
  greedy_assign(q, v, P, r);
  if (per_pair) *per_pair = v;
  return r;
}

// Random estimates spread over several orders of magnitude, with some zeros.
inline std::vector<double> random_estimates(int S, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> U(-6.0, 0.0);
  std::vector<double> Q(S * (S + 1) / 2);
  // About one value in seven is exactly zero; the others lie between 1e-6 and 1, evenly spread in
  // the exponent.
  for (double& q : Q) q = (rng() % 7 == 0) ? 0.0 : std::pow(10.0, U(rng));
  return Q;
}

} // namespace talvero::test
