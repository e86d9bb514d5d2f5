// A determinant reference for the unrestricted spin-orbital kernels: a random
// AO Hamiltonian (one-electron matrix and two-electron integrals with the
// eightfold symmetry of real orbitals), two unrelated orthonormal orbital
// sets for the alpha and beta electrons, and the spin-blocked Fock and
// integral arrays cut from them (first index fastest; same-spin integrals
// <pq||rs>, mixed ones <pq|rs> = (pr|qs)). The orbitals are not canonical and
// the reference is not a Hartree-Fock one, so every Fock block is full.
//
// States are sparse sums over occupation bit strings (alpha orbital p is spin
// orbital p, beta orbital p is n + p) built by applying creation and
// annihilation operators to the reference, so every projection below is
// <mu| X |Psi> with |mu> the excitation operator string on the reference.
#pragma once

#include "ci_reference.hpp"
#include "dense_cc_reference.hpp"

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace talvero::test::ucc {

using cc::Tensor;
using State = std::map<std::uint64_t, double>;

struct Spaces {
  int oa, ob, va, vb;
};

struct Model {
  Spaces s;
  int n = 0;                    // orbitals per spin (oa + va = ob + vb)
  std::vector<double> h;        // spin-orbital one-electron matrix, 2n x 2n
  std::vector<double> g;        // spin-orbital (PQ|RS), zero unless spins pair up
  double Eref = 0.0;            // <ref|H|ref>
  std::uint64_t ref = 0;        // reference occupation
  std::map<std::string, Tensor> F, R; // "ooa", "vvb", ...; "vvooab", ...

  int N() const { return 2 * n; }
  double chem(int P, int Q, int R_, int S) const {
    const int M = N();
    return g[((std::size_t(P) * M + Q) * M + R_) * M + S];
  }
  // <PQ|RS> and <PQ||RS> over spin orbitals.
  double phys(int P, int Q, int R_, int S) const { return chem(P, R_, Q, S); }
  double anti(int P, int Q, int R_, int S) const { return phys(P, Q, R_, S) - phys(P, Q, S, R_); }
  // Spin orbital of index x of kind 'o' or 'v' and spin 'a' or 'b'.
  int so(char kind, char spin, int x) const {
    const int o = spin == 'a' ? s.oa : s.ob;
    return (spin == 'b' ? n : 0) + (kind == 'v' ? o + x : x);
  }
  int dim(char kind, char spin) const {
    return kind == 'o' ? (spin == 'a' ? s.oa : s.ob) : (spin == 'a' ? s.va : s.vb);
  }
  const double* f(const char* name) const { return F.at(name).v.data(); }
  const double* r(const char* name) const { return R.at(name).v.data(); }
};

inline void build_blocks(Model& m);

// Random symmetric AO one-electron matrix (diagonal spread from -2 to 2),
// AO integrals symmetrised over the eight index permutations, and two
// orthonormal orbital sets: Gram-Schmidt of random matrices, or with
// mix >= 0 of the unit matrix plus mix times a random one (orbitals close to
// the AOs, a reference that dominates its correlated state and a Fock matrix
// that is not diagonal but diagonally dominant); offdiag scales the
// off-diagonal AO one-electron elements.
inline Model random_model(Spaces sp, unsigned seed, double mix = -1.0, double offdiag = 0.3) {
  Model m;
  m.s = sp;
  const int n = sp.oa + sp.va;
  m.n = n;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> h(n * n);
  for (int p = 0; p < n; ++p) {
    h[p * n + p] = -2.0 + 4.0 * p / std::max(1, n - 1) + 0.2 * u(rng);
    for (int q = 0; q < p; ++q) h[p * n + q] = h[q * n + p] = offdiag * u(rng);
  }
  std::vector<double> raw(std::size_t(n) * n * n * n), ao(raw.size());
  for (double& x : raw) x = 0.2 * u(rng);
  auto at = [n](int p, int q, int r, int s) { return ((std::size_t(p) * n + q) * n + r) * n + s; };
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s)
          ao[at(p, q, r, s)] = (raw[at(p, q, r, s)] + raw[at(q, p, r, s)] + raw[at(p, q, s, r)] +
                                raw[at(q, p, s, r)] + raw[at(r, s, p, q)] + raw[at(s, r, p, q)] +
                                raw[at(r, s, q, p)] + raw[at(s, r, q, p)]) /
                               8;
  // Columns of C (n x 2n, column P at C[. + n P]): alpha then beta orbitals.
  const int M = 2 * n;
  std::vector<double> C(std::size_t(n) * M);
  for (int spin = 0; spin < 2; ++spin)
    for (int p = 0; p < n; ++p) {
      double* c = &C[std::size_t(n) * (spin * n + p)];
      for (int k = 0; k < n; ++k) c[k] = mix < 0 ? u(rng) : (k == p ? 1.0 : 0.0) + mix * u(rng);
      for (int q = 0; q < p; ++q) {
        const double* d = &C[std::size_t(n) * (spin * n + q)];
        double o = 0.0;
        for (int k = 0; k < n; ++k) o += c[k] * d[k];
        for (int k = 0; k < n; ++k) c[k] -= o * d[k];
      }
      double nn = 0.0;
      for (int k = 0; k < n; ++k) nn += c[k] * c[k];
      for (int k = 0; k < n; ++k) c[k] /= std::sqrt(nn);
    }
  auto spin_of = [n](int P) { return P / n; };
  m.h.assign(std::size_t(M) * M, 0.0);
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q < M; ++Q) {
      if (spin_of(P) != spin_of(Q)) continue;
      double x = 0.0;
      for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l) x += C[n * P + k] * h[k * n + l] * C[n * Q + l];
      m.h[P * M + Q] = x;
    }
  // Four quarter transformations over the combined orbital set, then the
  // spin selection (PQ|RS) = 0 unless P, Q and R, S share their spins.
  std::vector<double> a = ao, b;
  for (int step = 0; step < 4; ++step) {
    // Transform the first (slowest, still AO) index and move it to the
    // fastest place.
    const int d1 = n;
    b.assign(std::size_t(M) * std::size_t(std::pow(double(n), 3 - step)) *
                 std::size_t(std::pow(double(M), step)),
             0.0);
    const std::size_t rest = a.size() / d1;
    for (std::size_t t = 0; t < rest; ++t)
      for (int P = 0; P < M; ++P) {
        double x = 0.0;
        for (int k = 0; k < n; ++k) x += C[n * P + k] * a[std::size_t(k) * rest + t];
        b[t * M + P] = x;
      }
    a.swap(b);
  }
  m.g.assign(a.size(), 0.0);
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q < M; ++Q)
      for (int R = 0; R < M; ++R)
        for (int S = 0; S < M; ++S)
          if (spin_of(P) == spin_of(Q) && spin_of(R) == spin_of(S))
            m.g[((std::size_t(P) * M + Q) * M + R) * M + S] =
                a[((std::size_t(P) * M + Q) * M + R) * M + S];

  build_blocks(m);
  return m;
}

// The reference, its energy and the Fock and integral blocks of the model's
// spin-orbital h and g (rebuilt after a change of either).
inline void build_blocks(Model& m) {
  const Spaces& sp = m.s;
  const int n = m.n;
  const int M = m.N();
  m.ref = 0;
  for (int i = 0; i < sp.oa; ++i) m.ref |= std::uint64_t{1} << i;
  for (int i = 0; i < sp.ob; ++i) m.ref |= std::uint64_t{1} << (n + i);
  std::vector<int> occ;
  for (int P = 0; P < M; ++P)
    if (m.ref >> P & 1) occ.push_back(P);
  m.Eref = 0.0;
  for (int i : occ) {
    m.Eref += m.h[i * M + i];
    for (int j : occ) m.Eref += 0.5 * m.anti(i, j, i, j);
  }
  // Fock blocks: F(p,q) = h(p,q) + sum_m <pm||qm>.
  for (const char* kinds : {"oo", "vo", "vv"})
    for (char spin : {'a', 'b'}) {
      Tensor T({m.dim(kinds[0], spin), m.dim(kinds[1], spin)});
      for (int q = 0; q < T.dims[1]; ++q)
        for (int p = 0; p < T.dims[0]; ++p) {
          const int P = m.so(kinds[0], spin, p), Q = m.so(kinds[1], spin, q);
          double x = m.h[P * M + Q];
          for (int i : occ) x += m.anti(P, i, Q, i);
          T(p, q) = x;
        }
      m.F[std::string(kinds) + spin] = T;
    }
  // Integral blocks: electron 1 owns indices 1 and 3, electron 2 indices 2 and 4.
  for (const char* kinds : {"oooo", "vooo", "vvoo", "vovo", "vvvo", "vvvv"})
    for (const char* spins : {"aa", "bb", "ab", "ba"}) {
      const char sp4[4] = {spins[0], spins[1], spins[0], spins[1]};
      Tensor T({m.dim(kinds[0], sp4[0]), m.dim(kinds[1], sp4[1]), m.dim(kinds[2], sp4[2]),
                m.dim(kinds[3], sp4[3])});
      const bool same = spins[0] == spins[1];
      for (int w = 0; w < T.dims[3]; ++w)
        for (int z = 0; z < T.dims[2]; ++z)
          for (int y = 0; y < T.dims[1]; ++y)
            for (int x = 0; x < T.dims[0]; ++x) {
              const int P = m.so(kinds[0], sp4[0], x), Q = m.so(kinds[1], sp4[1], y),
                        R = m.so(kinds[2], sp4[2], z), S = m.so(kinds[3], sp4[3], w);
              T(x, y, z, w) = same ? m.anti(P, Q, R, S) : m.phys(P, Q, R, S);
            }
      m.R[std::string(kinds) + spins] = T;
    }
}

// Adds c times the operator string (applied right to left: ops.back() first)
// acting on every determinant of `in` into `out`.
inline void add_string(State& out, const State& in, double c,
                       const std::vector<std::pair<int, bool>>& ops) {
  if (c == 0.0) return;
  for (const auto& [det, x] : in) {
    std::uint64_t d = det;
    double sign = 1.0;
    bool alive = true;
    for (auto it = ops.rbegin(); it != ops.rend() && alive; ++it)
      alive = apply_op(d, it->first, it->second, sign);
    if (alive) out[d] += c * sign * x;
  }
}

// Sets of amplitudes in the kernels' layout.
struct Singles {
  Tensor a, b;
};
struct Doubles {
  Tensor aa, bb, ab;
};

inline Singles random_singles(const Spaces& s, unsigned seed, double scale = 0.3) {
  Singles t{cc::scaled(scale, cc::random_tensor({s.va, s.oa}, seed)),
            cc::scaled(scale, cc::random_tensor({s.vb, s.ob}, seed + 1))};
  return t;
}
// Same-spin blocks antisymmetric with zero diagonals; the mixed block free.
inline Doubles random_doubles(const Spaces& s, unsigned seed, double scale = 0.3) {
  auto anti = [&](int v, int o, unsigned sd) {
    const Tensor g = cc::random_tensor({v, v, o, o}, sd);
    Tensor T({v, v, o, o});
    for (int j = 0; j < o; ++j)
      for (int i = 0; i < o; ++i)
        for (int b = 0; b < v; ++b)
          for (int a = 0; a < v; ++a)
            T(a, b, i, j) =
                0.25 * scale * (g(a, b, i, j) - g(b, a, i, j) - g(a, b, j, i) + g(b, a, j, i));
    return T;
  };
  return {anti(s.va, s.oa, seed), anti(s.vb, s.ob, seed + 1),
          cc::scaled(scale, cc::random_tensor({s.va, s.vb, s.oa, s.ob}, seed + 2))};
}

// T1 |in> and T2 |in> as operators (each amplitude times its excitation
// string; same-spin doubles weighted 1/4 over their four orderings).
inline State apply_singles(const Model& m, const Singles& t, const State& in) {
  State out;
  for (char spin : {'a', 'b'}) {
    const Tensor& X = spin == 'a' ? t.a : t.b;
    for (int i = 0; i < X.dims[1]; ++i)
      for (int a = 0; a < X.dims[0]; ++a)
        add_string(out, in, X(a, i), {{m.so('v', spin, a), true}, {m.so('o', spin, i), false}});
  }
  return out;
}
inline State apply_doubles(const Model& m, const Doubles& t, const State& in) {
  State out;
  for (const char* sp : {"aa", "bb", "ab"}) {
    const Tensor& X = sp[0] != sp[1] ? t.ab : sp[0] == 'a' ? t.aa : t.bb;
    const double w = sp[0] == sp[1] ? 0.25 : 1.0;
    for (int j = 0; j < X.dims[3]; ++j)
      for (int i = 0; i < X.dims[2]; ++i)
        for (int b = 0; b < X.dims[1]; ++b)
          for (int a = 0; a < X.dims[0]; ++a)
            add_string(out, in, w * X(a, b, i, j),
                       {{m.so('v', sp[0], a), true},
                        {m.so('v', sp[1], b), true},
                        {m.so('o', sp[1], j), false},
                        {m.so('o', sp[0], i), false}});
  }
  return out;
}
inline State reference_state(const Model& m) { return {{m.ref, 1.0}}; }

// (H - Eref) |in>.
inline State apply_hamiltonian(const Model& m, const State& in) {
  const int M = m.N();
  State out;
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q < M; ++Q)
      if (m.h[P * M + Q] != 0.0) add_string(out, in, m.h[P * M + Q], {{P, true}, {Q, false}});
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q < P; ++Q)
      for (int R = 0; R < M; ++R)
        for (int S = 0; S < R; ++S) {
          const double x = m.anti(P, Q, R, S);
          if (x != 0.0) add_string(out, in, x, {{P, true}, {Q, true}, {S, false}, {R, false}});
        }
  for (const auto& [d, x] : in) out[d] -= m.Eref * x;
  return out;
}

// <mu|psi> for |mu> = ops applied to the reference.
inline double project(const Model& m, const State& psi,
                      const std::vector<std::pair<int, bool>>& ops) {
  State mu;
  add_string(mu, reference_state(m), 1.0, ops);
  double x = 0.0;
  for (const auto& [d, c] : mu) {
    const auto it = psi.find(d);
    if (it != psi.end()) x += c * it->second;
  }
  return x;
}
inline double dot(const State& x, const State& y) {
  double s = 0.0;
  for (const auto& [d, c] : x) {
    const auto it = y.find(d);
    if (it != y.end()) s += c * it->second;
  }
  return s;
}

// The singles and doubles projections of psi in the kernels' layout (every
// ordering of the same-spin indices, diagonals included).
inline Singles project_singles(const Model& m, const State& psi) {
  const Spaces& s = m.s;
  Singles g{Tensor({s.va, s.oa}), Tensor({s.vb, s.ob})};
  for (char spin : {'a', 'b'}) {
    Tensor& X = spin == 'a' ? g.a : g.b;
    for (int i = 0; i < X.dims[1]; ++i)
      for (int a = 0; a < X.dims[0]; ++a)
        X(a, i) = project(m, psi, {{m.so('v', spin, a), true}, {m.so('o', spin, i), false}});
  }
  return g;
}
inline Doubles project_doubles(const Model& m, const State& psi) {
  const Spaces& s = m.s;
  Doubles g{Tensor({s.va, s.va, s.oa, s.oa}), Tensor({s.vb, s.vb, s.ob, s.ob}),
            Tensor({s.va, s.vb, s.oa, s.ob})};
  for (const char* sp : {"aa", "bb", "ab"}) {
    Tensor& X = sp[0] != sp[1] ? g.ab : sp[0] == 'a' ? g.aa : g.bb;
    for (int j = 0; j < X.dims[3]; ++j)
      for (int i = 0; i < X.dims[2]; ++i)
        for (int b = 0; b < X.dims[1]; ++b)
          for (int a = 0; a < X.dims[0]; ++a)
            X(a, b, i, j) = project(m, psi,
                                    {{m.so('v', sp[0], a), true},
                                     {m.so('v', sp[1], b), true},
                                     {m.so('o', sp[1], j), false},
                                     {m.so('o', sp[0], i), false}});
  }
  return g;
}

inline Singles zero_singles(const Spaces& s) {
  return {Tensor({s.va, s.oa}), Tensor({s.vb, s.ob})};
}
inline Doubles zero_doubles(const Spaces& s) {
  return {Tensor({s.va, s.va, s.oa, s.oa}), Tensor({s.vb, s.vb, s.ob, s.ob}),
          Tensor({s.va, s.vb, s.oa, s.ob})};
}

// The model over spin orbitals: occupied (alpha then beta) and virtual
// (alpha then beta) lists, the Fock blocks and the antisymmetrised integral
// blocks <kl||ij>, <ab||cd>, <kb||cj> and <kl||cd>, for dense spin-orbital
// formulas at sizes beyond the determinant projections.
struct SpinOrbitalBlocks {
  int no = 0, nv = 0;
  std::vector<int> occ, vir;
  Tensor foo, fvv, Woooo, Wvvvv, Wovvo, Woovv;
};

inline SpinOrbitalBlocks spin_orbital_blocks(const Model& m) {
  SpinOrbitalBlocks b;
  for (char spin : {'a', 'b'})
    for (int x = 0; x < m.dim('o', spin); ++x) b.occ.push_back(m.so('o', spin, x));
  for (char spin : {'a', 'b'})
    for (int x = 0; x < m.dim('v', spin); ++x) b.vir.push_back(m.so('v', spin, x));
  b.no = int(b.occ.size());
  b.nv = int(b.vir.size());
  const int M = m.N();
  std::vector<int> occupied;
  for (int P = 0; P < M; ++P)
    if (m.ref >> P & 1) occupied.push_back(P);
  auto fock = [&](int P, int Q) {
    double x = m.h[P * M + Q];
    for (int i : occupied) x += m.anti(P, i, Q, i);
    return x;
  };
  auto list = [&](char kind) -> const std::vector<int>& { return kind == 'o' ? b.occ : b.vir; };
  auto two = [&](const char* k) {
    Tensor T({int(list(k[0]).size()), int(list(k[1]).size())});
    for (int y = 0; y < T.dims[1]; ++y)
      for (int x = 0; x < T.dims[0]; ++x) T(x, y) = fock(list(k[0])[x], list(k[1])[y]);
    return T;
  };
  auto four = [&](const char* k) {
    Tensor T({int(list(k[0]).size()), int(list(k[1]).size()), int(list(k[2]).size()),
              int(list(k[3]).size())});
    for (int w = 0; w < T.dims[3]; ++w)
      for (int z = 0; z < T.dims[2]; ++z)
        for (int y = 0; y < T.dims[1]; ++y)
          for (int x = 0; x < T.dims[0]; ++x)
            T(x, y, z, w) =
                m.anti(list(k[0])[x], list(k[1])[y], list(k[2])[z], list(k[3])[w]);
    return T;
  };
  b.foo = two("oo");
  b.fvv = two("vv");
  b.Woooo = four("oooo");
  b.Wvvvv = four("vvvv");
  b.Wovvo = four("ovvo");
  b.Woovv = four("oovv");
  return b;
}

// The antisymmetric spin-orbital doubles t(a,b,i,j) of the three blocks, and
// the three blocks of a spin-orbital doubles array.
inline Tensor spin_orbital_doubles(const Model& m, const SpinOrbitalBlocks& b, const Doubles& t) {
  const int va = m.s.va, oa = m.s.oa;
  Tensor T({b.nv, b.nv, b.no, b.no});
  for (int j = 0; j < b.no; ++j)
    for (int i = 0; i < b.no; ++i)
      for (int bb = 0; bb < b.nv; ++bb)
        for (int a = 0; a < b.nv; ++a) {
          const bool A = a < va, B = bb < va, I = i < oa, J = j < oa; // alpha?
          const int la = A ? a : a - va, lb = B ? bb : bb - va, li = I ? i : i - oa,
                    lj = J ? j : j - oa;
          double x = 0.0;
          if (A && B && I && J) x = t.aa(la, lb, li, lj);
          else if (!A && !B && !I && !J) x = t.bb(la, lb, li, lj);
          else if (A && !B && I && !J) x = t.ab(la, lb, li, lj);
          else if (!A && B && !I && J) x = t.ab(lb, la, lj, li);
          else if (A && !B && !I && J) x = -t.ab(la, lb, lj, li);
          else if (!A && B && I && !J) x = -t.ab(lb, la, li, lj);
          T(a, bb, i, j) = x;
        }
  return T;
}
inline Doubles spin_blocks_of(const Model& m, const Tensor& T) {
  const Spaces& s = m.s;
  Doubles d = zero_doubles(s);
  for (int j = 0; j < s.oa; ++j)
    for (int i = 0; i < s.oa; ++i)
      for (int b = 0; b < s.va; ++b)
        for (int a = 0; a < s.va; ++a) d.aa(a, b, i, j) = T(a, b, i, j);
  for (int j = 0; j < s.ob; ++j)
    for (int i = 0; i < s.ob; ++i)
      for (int b = 0; b < s.vb; ++b)
        for (int a = 0; a < s.vb; ++a) d.bb(a, b, i, j) = T(s.va + a, s.va + b, s.oa + i, s.oa + j);
  for (int j = 0; j < s.ob; ++j)
    for (int i = 0; i < s.oa; ++i)
      for (int b = 0; b < s.vb; ++b)
        for (int a = 0; a < s.va; ++a) d.ab(a, b, i, j) = T(a, s.va + b, i, s.oa + j);
  return d;
}

// X - X with a, b exchanged, and with i, j exchanged (arrays abij).
inline Tensor antisym_ab(const Tensor& X) {
  return cc::lin(1.0, X, -1.0, cc::einsum("abij->baij", X));
}
inline Tensor antisym_ij(const Tensor& X) {
  return cc::lin(1.0, X, -1.0, cc::einsum("abij->abji", X));
}

inline double max_diff(const Tensor& x, const Tensor& y) {
  double d = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) d = std::max(d, std::abs(x.v[k] - y.v[k]));
  return d;
}

} // namespace talvero::test::ucc
