// Random model systems in the layout of the spin-orbital family (letters of
// an array fastest first, see correlation/spin_orbital/so_records.hpp): a
// symmetric Fock matrix with occupied energies below the virtual ones and
// antisymmetrised integrals <pq||rs> with the symmetries of real orbitals,
// cut into the nine blocks; antisymmetric doubles arrays; the blocks of a
// two-electron system from the integrals of the determinant oracle; and the
// blocks written to the family's records.
#pragma once

#include "ci_reference.hpp"
#include "correlation/spin_orbital/so_ccsd.hpp"
#include "correlation/spin_orbital/so_records.hpp"
#include "dense_cc_reference.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace talvero::test::so {

using cc::Tensor;

struct System {
  so_dims d;
  Tensor Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv;
};

// The nine blocks of the spin orbitals 0..no-1 (occupied) and no..no+nv-1
// (virtual) cut from a Fock matrix F(p, q) and antisymmetrised integrals
// A(p, q, r, s) over all of them.
template <class Fock, class Anti>
System system_from(int no, int nv, const Fock& F, const Anti& A) {
  System s;
  s.d = {no, nv};
  auto cut2 = [&](bool v0, bool v1) {
    Tensor B({v0 ? nv : no, v1 ? nv : no});
    for (int y = 0; y < B.dims[1]; ++y)
      for (int x = 0; x < B.dims[0]; ++x) B(x, y) = F(v0 ? no + x : x, v1 ? no + y : y);
    return B;
  };
  auto cut4 = [&](bool v0, bool v1, bool v2, bool v3) {
    Tensor B({v0 ? nv : no, v1 ? nv : no, v2 ? nv : no, v3 ? nv : no});
    for (int w = 0; w < B.dims[3]; ++w)
      for (int z = 0; z < B.dims[2]; ++z)
        for (int y = 0; y < B.dims[1]; ++y)
          for (int x = 0; x < B.dims[0]; ++x)
            B(x, y, z, w) = A(v0 ? no + x : x, v1 ? no + y : y, v2 ? no + z : z, v3 ? no + w : w);
    return B;
  };
  s.Foo = cut2(false, false);
  s.Fvo = cut2(true, false);
  s.Fvv = cut2(true, true);
  s.Roooo = cut4(false, false, false, false);
  s.Rvooo = cut4(true, false, false, false);
  s.Rvvoo = cut4(true, true, false, false);
  s.Rvovo = cut4(true, false, true, false);
  s.Rvvvo = cut4(true, true, true, false);
  s.Rvvvv = cut4(true, true, true, true);
  return s;
}

// Fock: occupied diagonal in [-2, -1], virtual in [1, 2], off-diagonal
// elements times offdiag (a symmetric matrix over all no + nv orbitals);
// integrals: scale times random antisymmetrised ones with <pq||rs> =
// <rs||pq>.
inline System random_system(int no, int nv, unsigned seed, double offdiag = 0.05,
                            double scale = 0.3) {
  const int n = no + nv;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Tensor F({n, n});
  for (int p = 0; p < n; ++p) {
    F(p, p) = p < no ? -1.5 + 0.5 * u(rng) : 1.5 + 0.5 * u(rng);
    for (int q = 0; q < p; ++q) F(p, q) = F(q, p) = offdiag * u(rng);
  }
  Tensor g({n, n, n, n});
  for (double& x : g.v) x = u(rng);
  Tensor A({n, n, n, n});
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s) {
          auto anti = [&](int a, int b, int c, int e) {
            return g(a, b, c, e) - g(a, b, e, c) - g(b, a, c, e) + g(b, a, e, c);
          };
          A(p, q, r, s) = 0.125 * scale * (anti(p, q, r, s) + anti(r, s, p, q));
        }
  return system_from(no, nv, [&](int p, int q) { return F(p, q); },
                     [&](int p, int q, int r, int t) { return A(p, q, r, t); });
}

// A random vvoo array antisymmetric in (a, b) and in (i, j).
inline Tensor random_doubles(so_dims d, unsigned seed, double scale = 0.1) {
  const Tensor g = cc::random_tensor({d.nv, d.nv, d.no, d.no}, seed);
  Tensor T({d.nv, d.nv, d.no, d.no});
  for (int j = 0; j < d.no; ++j)
    for (int i = 0; i < d.no; ++i)
      for (int b = 0; b < d.nv; ++b)
        for (int a = 0; a < d.nv; ++a)
          T(a, b, i, j) = 0.25 * scale *
                          (g(a, b, i, j) - g(b, a, i, j) - g(a, b, j, i) + g(b, a, j, i));
  return T;
}

// T with each element at a < b, i < j copied with exact signs into its three
// partners and zero at a repeated index: antisymmetric to the last bit (the
// doubles kernels take their short paths on such arrays).
inline Tensor exactly_antisymmetric(const Tensor& T) {
  Tensor X = T;
  const int nv = T.dims[0], no = T.dims[2];
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          const int a0 = std::min(a, b), b0 = std::max(a, b), i0 = std::min(i, j),
                    j0 = std::max(i, j);
          const double sign = ((a > b) != (i > j)) ? -1.0 : 1.0;
          X(a, b, i, j) = (a == b || i == j) ? 0.0 : sign * T(a0, b0, i0, j0);
        }
  return X;
}

// P(ab) X: X(a,b,...) - X(b,a,...); P(ij) X on the last two indices.
inline Tensor p_ab(const Tensor& X) { return cc::lin(1.0, X, -1.0, cc::einsum("abij->baij", X)); }
inline Tensor p_ij(const Tensor& X) { return cc::lin(1.0, X, -1.0, cc::einsum("abij->abji", X)); }

// A spin orbital: its spin (0 alpha, 1 beta) and its spatial orbital.
struct SpinOrbital {
  int spin, orbital;
};

// <PQ||RS> over the spin orbitals `all`, from the (pq|rs) of I.
inline double antisymmetrised(const ActiveIntegrals& I, const std::vector<SpinOrbital>& all, int P,
                              int Q, int R, int S) {
  const int n = I.n;
  auto g = [&](int p, int q, int r, int s) {
    return I.full[((std::size_t(p) * n + q) * n + r) * n + s];
  };
  const SpinOrbital a = all[std::size_t(P)], b = all[std::size_t(Q)], c = all[std::size_t(R)],
                    e = all[std::size_t(S)];
  double v = 0.0;
  if (a.spin == c.spin && b.spin == e.spin) v += g(a.orbital, c.orbital, b.orbital, e.orbital);
  if (a.spin == e.spin && b.spin == c.spin) v -= g(a.orbital, e.orbital, b.orbital, c.orbital);
  return v;
}

// h over the spin orbitals `all`.
inline double one_electron(const ActiveIntegrals& I, const std::vector<SpinOrbital>& all, int P,
                           int Q) {
  const SpinOrbital a = all[std::size_t(P)], b = all[std::size_t(Q)];
  return a.spin == b.spin ? I.h1[std::size_t(a.orbital * I.n + b.orbital)] : 0.0;
}

// The spin-orbital blocks of n orbitals with one alpha and one beta electron
// in orbital 0, from one-electron integrals h and (pq|rs); and the energy of
// that reference determinant.
inline System two_electron_system(const ActiveIntegrals& I, double* e_ref) {
  const int n = I.n, no = 2, nv = 2 * (n - 1);
  std::vector<SpinOrbital> all = {{0, 0}, {1, 0}};
  for (int p = 1; p < n; ++p) all.push_back({0, p});
  for (int p = 1; p < n; ++p) all.push_back({1, p});
  const int m = int(all.size());
  auto anti = [&](int P, int Q, int R, int S) { return antisymmetrised(I, all, P, Q, R, S); };
  auto h = [&](int P, int Q) { return one_electron(I, all, P, Q); };
  Tensor F({m, m});
  for (int P = 0; P < m; ++P)
    for (int Q = 0; Q < m; ++Q) {
      F(P, Q) = h(P, Q);
      for (int K = 0; K < no; ++K) F(P, Q) += anti(P, K, Q, K);
    }
  *e_ref = h(0, 0) + h(1, 1) + anti(0, 1, 0, 1);
  return system_from(no, nv, F, anti);
}

// Writes the nine blocks into the family's Fock and integral records (which
// it creates).
inline void write_blocks(const System& s, const so_record_set& r) {
  const std::pair<record_name<double>, const Tensor*> blocks[] = {
      {r.Foo, &s.Foo},     {r.Fvo, &s.Fvo},     {r.Fvv, &s.Fvv},
      {r.Roooo, &s.Roooo}, {r.Rvooo, &s.Rvooo}, {r.Rvvoo, &s.Rvvoo},
      {r.Rvovo, &s.Rvovo}, {r.Rvvvo, &s.Rvvvo}, {r.Rvvvv, &s.Rvvvv}};
  for (const auto& [name, t] : blocks) {
    if (!rec_exists(name)) rec_alloc(name, std::int64_t(8 * t->size()));
    if (t->size() > 0) rec_write(name, 0, t->v.data(), std::int64_t(8 * t->size()));
  }
}

// The blocks of a system as the kernels take them.
inline so_blocks_view blocks_view(const System& s) {
  return {s.Foo.v.data(),   s.Fvo.v.data(),   s.Fvv.v.data(),   s.Roooo.v.data(), s.Rvooo.v.data(),
          s.Rvovo.v.data(), s.Rvvoo.v.data(), s.Rvvvo.v.data(), s.Rvvvv.v.data()};
}

// T with every element that does not conserve spin set to zero, the first
// noa occupied and nva virtual spin orbitals alpha and the rest beta; kinds
// names the range of each index ('o' or 'v'), fastest first. A two-index
// array keeps the elements of one spin, a four-index one those whose first
// two indices hold as many beta spins as the last two (zeroing keeps every
// antisymmetry).
inline Tensor spin_conserving(Tensor T, const char* kinds, int noa, int nva) {
  const std::size_t rank = T.dims.size();
  for (std::size_t n = 0; n < T.v.size(); ++n) {
    std::size_t rest = n;
    int beta[2] = {0, 0};
    for (std::size_t k = 0; k < rank; ++k) {
      const int p = int(rest % std::size_t(T.dims[k]));
      rest /= std::size_t(T.dims[k]);
      beta[2 * k / rank] += p >= (kinds[k] == 'o' ? noa : nva) ? 1 : 0;
    }
    if (beta[0] != beta[1]) T.v[n] = 0.0;
  }
  return T;
}

inline System spin_conserving(System s, int noa, int nva) {
  const std::pair<Tensor*, const char*> blocks[] = {
      {&s.Foo, "oo"},     {&s.Fvo, "vo"},     {&s.Fvv, "vv"},
      {&s.Roooo, "oooo"}, {&s.Rvooo, "vooo"}, {&s.Rvvoo, "vvoo"},
      {&s.Rvovo, "vovo"}, {&s.Rvvvo, "vvvo"}, {&s.Rvvvv, "vvvv"}};
  for (const auto& [t, kinds] : blocks) *t = spin_conserving(*t, kinds, noa, nva);
  return s;
}

// s(a,b,i,j) = A(a,i) A(b,j) - A(a,j) A(b,i).
inline Tensor pair_product(const Tensor& A, so_dims d) {
  Tensor s({d.nv, d.nv, d.no, d.no});
  for (int j = 0; j < d.no; ++j)
    for (int i = 0; i < d.no; ++i)
      for (int b = 0; b < d.nv; ++b)
        for (int a = 0; a < d.nv; ++a) s(a, b, i, j) = A(a, i) * A(b, j) - A(a, j) * A(b, i);
  return s;
}

} // namespace talvero::test::so
