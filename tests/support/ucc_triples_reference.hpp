// Triples amplitudes of the unrestricted spin-orbital kernels for the
// determinant reference of ucc_determinant_reference.hpp: the four blocks
// aaa, bbb, aab, abb (virtual indices then occupied ones, first fastest),
// random antisymmetric sets, the triples operator applied to a state and
// the triples projections of a state in the kernels' layout.
#pragma once

#include "ucc_determinant_reference.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace talvero::test::ucc {

struct Triples {
  Tensor aaa, bbb, aab, abb;
};

// Spins of the six positions of each block ('a' or 'b'), in block order.
inline const char* triples_spins(int block) {
  static const char* const k[] = {"aaaaaa", "bbbbbb", "aabaab", "abbabb"};
  return k[block];
}
inline Tensor& triples_block(Triples& t, int block) {
  Tensor* k[] = {&t.aaa, &t.bbb, &t.aab, &t.abb};
  return *k[block];
}
inline const Tensor& triples_block(const Triples& t, int block) {
  const Tensor* k[] = {&t.aaa, &t.bbb, &t.aab, &t.abb};
  return *k[block];
}

inline Triples zero_triples(const Spaces& s) {
  Triples t;
  for (int blk = 0; blk < 4; ++blk) {
    const char* sp = triples_spins(blk);
    std::vector<int> dims(6);
    for (int p = 0; p < 6; ++p) {
      const bool alpha = sp[p] == 'a';
      dims[p] = p < 3 ? (alpha ? s.va : s.vb) : (alpha ? s.oa : s.ob);
    }
    triples_block(t, blk) = Tensor(dims);
  }
  return t;
}

// Calls f(index array) for every element of a six-index tensor.
template <class F> void each_element(const Tensor& T, F f) {
  std::array<int, 6> x{};
  for (std::size_t at = 0; at < T.size(); ++at) {
    std::size_t r = at;
    for (int p = 0; p < 6; ++p) {
      x[p] = int(r % std::size_t(T.dims[p]));
      r /= std::size_t(T.dims[p]);
    }
    f(x, at);
  }
}

// Random triples antisymmetric in every pair of same-spin virtual and
// occupied positions (the full antisymmetriser of a random tensor).
inline Triples random_triples(const Spaces& s, unsigned seed, double scale = 0.3) {
  Triples t = zero_triples(s);
  for (int blk = 0; blk < 4; ++blk) {
    Tensor& T = triples_block(t, blk);
    const Tensor raw = cc::random_tensor(T.dims, seed + unsigned(blk));
    const char* sp = triples_spins(blk);
    // Permutations of three positions with their signs; only those that
    // exchange positions of equal spin are used.
    static const int perm[6][3] = {{0, 1, 2}, {1, 0, 2}, {0, 2, 1}, {2, 1, 0}, {1, 2, 0}, {2, 0, 1}};
    static const double sign[6] = {1, -1, -1, -1, 1, 1};
    auto allowed = [&](const int* p, int base) {
      for (int q = 0; q < 3; ++q)
        if (sp[base + p[q]] != sp[base + q]) return false;
      return true;
    };
    int count = 0;
    for (int pv = 0; pv < 6; ++pv)
      if (allowed(perm[pv], 0)) ++count;
    int counto = 0;
    for (int po = 0; po < 6; ++po)
      if (allowed(perm[po], 3)) ++counto;
    each_element(T, [&](const std::array<int, 6>& x, std::size_t at) {
      double v = 0.0;
      for (int pv = 0; pv < 6; ++pv) {
        if (!allowed(perm[pv], 0)) continue;
        for (int po = 0; po < 6; ++po) {
          if (!allowed(perm[po], 3)) continue;
          const std::vector<int> y = {x[perm[pv][0]],     x[perm[pv][1]],     x[perm[pv][2]],
                                      x[3 + perm[po][0]], x[3 + perm[po][1]], x[3 + perm[po][2]]};
          v += sign[pv] * sign[po] * raw.v[raw.offset(y)];
        }
      }
      T.v[at] = scale * v / (count * counto);
    });
  }
  return t;
}

// The operator string a+(a) a+(b) a+(c) a(k) a(j) a(i) of element x of block blk.
inline std::vector<std::pair<int, bool>> triples_string(const Model& m, int blk,
                                                        const std::array<int, 6>& x) {
  const char* sp = triples_spins(blk);
  return {{m.so('v', sp[0], x[0]), true},  {m.so('v', sp[1], x[1]), true},
          {m.so('v', sp[2], x[2]), true},  {m.so('o', sp[5], x[5]), false},
          {m.so('o', sp[4], x[4]), false}, {m.so('o', sp[3], x[3]), false}};
}

// T3 |in>: every element times its string, weighted 1/36 (aaa, bbb) or 1/4.
inline State apply_triples(const Model& m, const Triples& t, const State& in) {
  State out;
  for (int blk = 0; blk < 4; ++blk) {
    const Tensor& T = triples_block(t, blk);
    const double w = blk < 2 ? 1.0 / 36.0 : 0.25;
    each_element(T, [&](const std::array<int, 6>& x, std::size_t at) {
      if (T.v[at] != 0.0) add_string(out, in, w * T.v[at], triples_string(m, blk, x));
    });
  }
  return out;
}

// <mu|psi> for every element of the four blocks (repeated indices included).
inline Triples project_triples(const Model& m, const State& psi) {
  Triples g = zero_triples(m.s);
  for (int blk = 0; blk < 4; ++blk) {
    Tensor& T = triples_block(g, blk);
    each_element(T, [&](const std::array<int, 6>& x, std::size_t at) {
      T.v[at] = project(m, psi, triples_string(m, blk, x));
    });
  }
  return g;
}

// Weighted dot products of triples sets (1/36 on aaa, bbb; 1/4 on aab, abb).
inline double weighted_dot(const Triples& x, const Triples& y) {
  double s = 0.0;
  for (int blk = 0; blk < 4; ++blk) {
    const Tensor &X = triples_block(x, blk), &Y = triples_block(y, blk);
    double d = 0.0;
    for (std::size_t k = 0; k < X.size(); ++k) d += X.v[k] * Y.v[k];
    s += (blk < 2 ? 1.0 / 36.0 : 0.25) * d;
  }
  return s;
}

} // namespace talvero::test::ucc
