// Dense references for the closed-shell in-core correlation kernels and
// solvers: a random closed-shell system (Fock and integral blocks in the
// in-core layouts, cut from random orbital integrals with the eightfold
// symmetry), random amplitude arrays, exact projections of the Hamiltonian
// on closed-shell amplitudes in the determinant space (CI sigma vector and
// the coupled-cluster residual of exp(T)), a brute-force spin-orbital
// triples energy, and literal contractions of every kernel formula
// (namespace dense_incore::ref; each adds into its output exactly as the
// kernel of the same name, with the same arguments).
//
// Layouts (last index fastest): singles [i][a], doubles [i][j][a][b],
// Foo[i][j], Fvo[i][a], Fvv[a][b], Roooo[i][j][k][l] = (ik|jl), Rvooo[i][j][k][a]
// = (ik|ja), Rvvoo[i][j][a][b] = (ia|jb), Rvovo[i][a][j][b] = (ij|ab),
// Rvvvo[i][a][b][c] = (ib|ac), Rvvvv[a][b][c][d] = (ac|bd).
#pragma once

#include "ci_reference.hpp"
#include "random_data.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace talvero::test::dense_incore {

using Vec = std::vector<double>;
using std::size_t;

// Offsets of the in-core array shapes.
struct Ix {
  int o, v;
  size_t ov(int i, int a) const { return size_t(i) * v + a; }
  size_t oo(int i, int j) const { return size_t(i) * o + j; }
  size_t vv(int a, int b) const { return size_t(a) * v + b; }
  size_t oovv(int i, int j, int a, int b) const { return ((size_t(i) * o + j) * v + a) * v + b; }
  size_t ovov(int i, int a, int j, int b) const { return ((size_t(i) * v + a) * o + j) * v + b; }
  size_t oooo(int i, int j, int k, int l) const { return ((size_t(i) * o + j) * o + k) * o + l; }
  size_t ooov(int i, int j, int k, int a) const { return ((size_t(i) * o + j) * o + k) * v + a; }
  size_t ovvv(int i, int a, int b, int c) const { return ((size_t(i) * v + a) * v + b) * v + c; }
  size_t vvvv(int a, int b, int c, int d) const { return ((size_t(a) * v + b) * v + c) * v + d; }
  size_t ooovvv(int i, int j, int k, int a, int b, int c) const {
    return ((((size_t(i) * o + j) * o + k) * v + a) * v + b) * v + c;
  }
  size_t n_ov() const { return size_t(o) * v; }
  size_t n_oovv() const { return size_t(o) * o * v * v; }
};

// A closed-shell system of o doubly occupied and v virtual orbitals.
struct System {
  int o = 0, v = 0;
  ActiveIntegrals ints;  // h1 and (pq|rs) over n = o + v orbitals
  double e0 = 0.0;       // reference (Hartree-Fock determinant) energy
  Vec Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv;
};

inline void fill_system_blocks(System& s);

inline double eri(const ActiveIntegrals& I, int p, int q, int r, int s) {
  const size_t n = size_t(I.n);
  return I.full[((p * n + q) * n + r) * n + s];
}

// Fock blocks of the determinant of orbitals 0 .. o-1 and the integral
// blocks, from random orbital integrals: a non-canonical reference (Foo and
// Fvv full), non-Brillouin (Fvo not zero) unless brillouin is set, which
// shifts the occupied-virtual one-electron elements so that Fvo = 0. The
// two-electron integrals are multiplied by eri_scale (weaker correlation).
inline System make_system(int o, int v, unsigned seed, bool brillouin = false, double eri_scale = 1.0) {
  System s;
  s.o = o;
  s.v = v;
  const int n = o + v;
  s.ints = random_active_integrals(n, seed);
  ActiveIntegrals& I = s.ints;
  for (double& x : I.full) x *= eri_scale;
  for (double& x : I.g) x *= eri_scale;
  if (brillouin)
    for (int i = 0; i < o; ++i)
      for (int a = o; a < n; ++a) {
        double f = I.h1[size_t(i) * n + a];
        for (int k = 0; k < o; ++k) f += 2.0 * eri(I, i, a, k, k) - eri(I, i, k, k, a);
        I.h1[size_t(i) * n + a] -= f;
        I.h1[size_t(a) * n + i] -= f;
      }
  fill_system_blocks(s);
  return s;
}

// Fock and integral blocks of s from its integrals s.ints.
inline void fill_system_blocks(System& s) {
  const int o = s.o, v = s.v, n = o + v;
  const ActiveIntegrals& I = s.ints;
  Vec F(size_t(n) * n);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) {
      double f = I.h1[size_t(p) * n + q];
      for (int k = 0; k < o; ++k) f += 2.0 * eri(I, p, q, k, k) - eri(I, p, k, k, q);
      F[size_t(p) * n + q] = f;
    }
  s.e0 = 0.0;
  for (int k = 0; k < o; ++k) s.e0 += I.h1[size_t(k) * n + k] + F[size_t(k) * n + k];
  const Ix x{o, v};
  s.Foo.resize(size_t(o) * o);
  s.Fvo.resize(x.n_ov());
  s.Fvv.resize(size_t(v) * v);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j) s.Foo[x.oo(i, j)] = F[size_t(i) * n + j];
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a) s.Fvo[x.ov(i, a)] = F[size_t(i) * n + o + a];
  for (int a = 0; a < v; ++a)
    for (int b = 0; b < v; ++b) s.Fvv[x.vv(a, b)] = F[size_t(o + a) * n + o + b];
  s.Roooo.resize(size_t(o) * o * o * o);
  s.Rvooo.resize(size_t(o) * o * o * v);
  s.Rvvoo.resize(x.n_oovv());
  s.Rvovo.resize(x.n_oovv());
  s.Rvvvo.resize(size_t(o) * v * v * v);
  s.Rvvvv.resize(size_t(v) * v * v * v);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k) {
        for (int l = 0; l < o; ++l) s.Roooo[x.oooo(i, j, k, l)] = eri(I, i, k, j, l);
        for (int a = 0; a < v; ++a) s.Rvooo[x.ooov(i, j, k, a)] = eri(I, i, k, j, o + a);
      }
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          s.Rvvoo[x.oovv(i, j, a, b)] = eri(I, i, o + a, j, o + b);
          s.Rvovo[x.ovov(i, a, j, b)] = eri(I, i, j, o + a, o + b);
        }
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int b = 0; b < v; ++b)
        for (int c = 0; c < v; ++c) s.Rvvvo[x.ovvv(i, a, b, c)] = eri(I, i, o + b, o + a, o + c);
  for (int a = 0; a < v; ++a)
    for (int b = 0; b < v; ++b)
      for (int c = 0; c < v; ++c)
        for (int d = 0; d < v; ++d) s.Rvvvv[x.vvvv(a, b, c, d)] = eri(I, o + a, o + c, o + b, o + d);
}

// Eigenvectors (columns of U, m x m row-major U[p * m + k]) of the symmetric
// m x m matrix A (row-major) by cyclic Jacobi rotations.
inline void jacobi_eigenvectors(Vec A, int m, Vec& U) {
  U.assign(size_t(m) * m, 0.0);
  for (int p = 0; p < m; ++p) U[size_t(p) * m + p] = 1.0;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (int p = 0; p < m; ++p)
      for (int q = p + 1; q < m; ++q) off += A[size_t(p) * m + q] * A[size_t(p) * m + q];
    if (off < 1e-30) return;
    for (int p = 0; p < m; ++p)
      for (int q = p + 1; q < m; ++q) {
        const double apq = A[size_t(p) * m + q];
        if (std::fabs(apq) < 1e-300) continue;
        const double th = 0.5 * std::atan2(2.0 * apq, A[size_t(q) * m + q] - A[size_t(p) * m + p]);
        const double c = std::cos(th), sn = std::sin(th);
        for (int k = 0; k < m; ++k) { // columns p, q
          const double x = A[size_t(k) * m + p], y = A[size_t(k) * m + q];
          A[size_t(k) * m + p] = c * x - sn * y;
          A[size_t(k) * m + q] = sn * x + c * y;
        }
        for (int k = 0; k < m; ++k) { // rows p, q
          const double x = A[size_t(p) * m + k], y = A[size_t(q) * m + k];
          A[size_t(p) * m + k] = c * x - sn * y;
          A[size_t(q) * m + k] = sn * x + c * y;
        }
        for (int k = 0; k < m; ++k) {
          const double x = U[size_t(k) * m + p], y = U[size_t(k) * m + q];
          U[size_t(k) * m + p] = c * x - sn * y;
          U[size_t(k) * m + q] = sn * x + c * y;
        }
      }
  }
}

// The same system in canonical orbitals: the occupied and the virtual
// orbitals rotated among themselves so that Foo and Fvv are diagonal (the
// reference determinant, its energy and the exact projections unchanged).
inline System canonical_system(const System& s0) {
  const int o = s0.o, v = s0.v, n = o + v;
  Vec Uo, Uv, U(size_t(n) * n, 0.0);
  jacobi_eigenvectors(s0.Foo, o, Uo);
  jacobi_eigenvectors(s0.Fvv, v, Uv);
  for (int p = 0; p < o; ++p)
    for (int k = 0; k < o; ++k) U[size_t(p) * n + k] = Uo[size_t(p) * o + k];
  for (int p = 0; p < v; ++p)
    for (int k = 0; k < v; ++k) U[size_t(o + p) * n + o + k] = Uv[size_t(p) * v + k];
  System s;
  s.o = o;
  s.v = v;
  s.e0 = s0.e0;
  ActiveIntegrals& I = s.ints;
  I = s0.ints;
  const size_t nn = size_t(n);
  auto rotate_first = [&](const Vec& in, size_t inner) { // out[k,...] = sum_p U[p,k] in[p,...]
    Vec out(in.size(), 0.0);
    const size_t outer = in.size() / (nn * inner);
    for (size_t r = 0; r < outer; ++r)
      for (size_t k = 0; k < nn; ++k)
        for (size_t p = 0; p < nn; ++p) {
          const double u = U[p * nn + k];
          if (u == 0.0) continue;
          for (size_t t = 0; t < inner; ++t) out[(r * nn + k) * inner + t] += u * in[(r * nn + p) * inner + t];
        }
    return out;
  };
  // Each pass rotates the slowest index and moves it last.
  auto cycle = [&](Vec x, int rank) {
    size_t inner = 1;
    for (int k = 1; k < rank; ++k) inner *= nn;
    for (int pass = 0; pass < rank; ++pass) {
      x = rotate_first(x, inner);
      Vec y(x.size());
      for (size_t p = 0; p < nn; ++p)
        for (size_t t = 0; t < inner; ++t) y[t * nn + p] = x[p * inner + t];
      x = y;
    }
    return x;
  };
  I.h1 = cycle(s0.ints.h1, 2);
  I.full = cycle(s0.ints.full, 4);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      I.h[ci_pack(p, q)] = I.h1[size_t(p) * n + q];
      for (int r = 0; r < n; ++r)
        for (int t = 0; t <= r; ++t)
          I.g[ci_pack(ci_pack(p, q), ci_pack(r, t))] = I.full[((size_t(p) * n + q) * n + r) * n + t];
    }
  fill_system_blocks(s);
  return s;
}

// s with its virtual one-electron levels raised so that the lowest virtual
// Fock diagonal lies gap above the highest occupied one (integrals and
// blocks consistent), then rotated to canonical orbitals: a system whose
// plain amplitude iterations converge.
inline System gapped_system(System s, double gap) {
  const int o = s.o, v = s.v, n = o + v;
  double top = -1e300, bottom = 1e300;
  for (int i = 0; i < o; ++i) top = std::max(top, s.Foo[size_t(i) * o + i]);
  for (int a = 0; a < v; ++a) bottom = std::min(bottom, s.Fvv[size_t(a) * v + a]);
  for (int p = o; p < n; ++p) {
    s.ints.h1[size_t(p) * n + p] += top + gap - bottom;
    s.ints.h[ci_pack(p, p)] += top + gap - bottom;
  }
  fill_system_blocks(s);
  return canonical_system(s);
}

// Ascending eigenvalues of the symmetric one-electron matrix of s.
inline Vec one_electron_levels(const System& s) {
  const int n = s.o + s.v;
  Vec U;
  jacobi_eigenvectors(s.ints.h1, n, U);
  Vec w(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    double e = 0.0;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q)
        e += U[size_t(p) * n + k] * s.ints.h1[size_t(p) * n + q] * U[size_t(q) * n + k];
    w[size_t(k)] = e;
  }
  std::sort(w.begin(), w.end());
  return w;
}

// Random arrays: uniform in [-scale, scale).
inline Vec random_array(size_t n, unsigned seed, double scale = 1.0) {
  Vec x = random_values(n, seed);
  for (double& y : x) y *= scale;
  return x;
}
// A doubles array with the pair symmetry X[i][j][a][b] = X[j][i][b][a].
inline Vec pair_symmetric(const Vec& X, int o, int v) {
  const Ix x{o, v};
  Vec Y(X.size());
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b)
          Y[x.oovv(i, j, a, b)] = 0.5 * (X[x.oovv(i, j, a, b)] + X[x.oovv(j, i, b, a)]);
  return Y;
}

inline double max_abs_diff(const Vec& a, const Vec& b) {
  double m = 0.0;
  for (size_t k = 0; k < a.size(); ++k) m = std::max(m, std::fabs(a[k] - b[k]));
  return m;
}
inline double max_abs(const Vec& a) {
  double m = 0.0;
  for (double x : a) m = std::max(m, std::fabs(x));
  return m;
}

// ---------------------------------------------------------------------------
// Determinant space of the closed-shell system (o alpha and o beta electrons
// in n = o + v orbitals; alpha orbital p is spin orbital p, beta orbital p is
// n + p), with the reference determinant Phi0 = orbitals 0 .. o-1 of both
// spins.
struct DeterminantSpace {
  int o = 0, v = 0, n = 0;
  DeterminantBasis basis;
  Vec H;  // H - E0, dense F x F
  std::uint64_t reference = 0;
  size_t F() const { return basis.bits.size(); }
};

inline DeterminantSpace determinant_space(const System& s) {
  DeterminantSpace d;
  d.o = s.o;
  d.v = s.v;
  d.n = s.o + s.v;
  d.basis = determinant_basis(s.o, s.o, d.n);
  d.H = reference_hamiltonian(s.ints, d.basis);
  const size_t F = d.F();
  for (size_t k = 0; k < F; ++k) d.H[k * F + k] -= s.e0;
  for (int k = 0; k < s.o; ++k) d.reference |= (std::uint64_t{1} << k) | (std::uint64_t{1} << (d.n + k));
  return d;
}

// out += c E_pq in, E_pq = sum over spins of a+_p a_q (orbitals 0 .. n-1).
inline void add_excitation(const DeterminantSpace& d, Vec& out, const Vec& in, int p, int q, double c) {
  for (size_t J = 0; J < d.F(); ++J) {
    if (in[J] == 0.0) continue;
    for (int sp = 0; sp < 2; ++sp) {
      std::uint64_t x = d.basis.bits[J];
      double sg = 1.0;
      if (!apply_op(x, q + sp * d.n, false, sg) || !apply_op(x, p + sp * d.n, true, sg)) continue;
      out[size_t(d.basis.index.at(x))] += c * sg * in[J];
    }
  }
}

// T in = sum_ia T1[i][a] E_ai in + 1/2 sum_ijab T2[i][j][a][b] E_ai E_bj in.
inline Vec apply_cluster(const DeterminantSpace& d, const Vec& T1, const Vec& T2, const Vec& in) {
  const Ix x{d.o, d.v};
  const int o = d.o;
  Vec out(d.F(), 0.0), tmp(d.F());
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < d.v; ++a) add_excitation(d, out, in, o + a, i, T1[x.ov(i, a)]);
  for (int j = 0; j < o; ++j)
    for (int b = 0; b < d.v; ++b) {
      std::fill(tmp.begin(), tmp.end(), 0.0);
      add_excitation(d, tmp, in, o + b, j, 1.0);
      for (int i = 0; i < o; ++i)
        for (int a = 0; a < d.v; ++a) add_excitation(d, out, tmp, o + a, i, 0.5 * T2[x.oovv(i, j, a, b)]);
    }
  return out;
}

// exp(sign T) in, summed until the series ends (T is nilpotent).
inline Vec apply_exp_cluster(const DeterminantSpace& d, const Vec& T1, const Vec& T2, const Vec& in,
                             double sign) {
  Vec sum = in, term = in;
  Vec s1 = T1, s2 = T2;
  for (double& y : s1) y *= sign;
  for (double& y : s2) y *= sign;
  for (int k = 1; k <= 2 * d.o + 1; ++k) {
    term = apply_cluster(d, s1, s2, term);
    for (double& y : term) y /= k;
    for (size_t J = 0; J < d.F(); ++J) sum[J] += term[J];
  }
  return sum;
}

inline Vec apply_h(const DeterminantSpace& d, const Vec& in) {
  const size_t F = d.F();
  Vec out(F, 0.0);
  for (size_t I = 0; I < F; ++I)
    for (size_t J = 0; J < F; ++J) out[I] += d.H[I * F + J] * in[J];
  return out;
}

// Coefficients of a+_{a alpha} a_{i alpha} Phi0 (R1[i][a]) and of
// a+_{a alpha} a_{i alpha} a+_{b beta} a_{j beta} Phi0 (R2[i][j][a][b]) in vec.
inline void project(const DeterminantSpace& d, const Vec& vec, Vec& R1, Vec& R2) {
  const Ix x{d.o, d.v};
  R1.assign(x.n_ov(), 0.0);
  R2.assign(x.n_oovv(), 0.0);
  for (int i = 0; i < d.o; ++i)
    for (int a = 0; a < d.v; ++a) {
      std::uint64_t b0 = d.reference;
      double sg = 1.0;
      apply_op(b0, i, false, sg);
      apply_op(b0, d.o + a, true, sg);
      R1[x.ov(i, a)] = sg * vec[size_t(d.basis.index.at(b0))];
      for (int j = 0; j < d.o; ++j)
        for (int b = 0; b < d.v; ++b) {
          std::uint64_t y = d.reference;
          double s2 = 1.0;
          apply_op(y, j + d.n, false, s2);
          apply_op(y, d.o + b + d.n, true, s2);
          apply_op(y, i, false, s2);
          apply_op(y, d.o + a, true, s2);
          R2[x.oovv(i, j, a, b)] = s2 * vec[size_t(d.basis.index.at(y))];
        }
    }
}

// The alpha-beta-beta triples block of a determinant-space vector: the
// coefficient of a+_{a alpha} a_{i alpha} a+_{b beta} a_{j beta} a+_{c beta}
// a_{k beta} Phi0 as element [i][j][k][a][b][c] (0 for j = k or b = c).
inline Vec triples_block(const DeterminantSpace& d, const Vec& vec) {
  const size_t o = size_t(d.o), v = size_t(d.v);
  Vec X(o * o * o * v * v * v, 0.0);
  for (size_t i = 0; i < o; ++i)
    for (size_t j = 0; j < o; ++j)
      for (size_t k = 0; k < o; ++k)
        for (size_t a = 0; a < v; ++a)
          for (size_t b = 0; b < v; ++b)
            for (size_t c = 0; c < v; ++c) {
              std::uint64_t y = d.reference;
              double sg = 1.0;
              const int I = int(i), J = int(j), K = int(k), A = d.o + int(a), B = d.o + int(b),
                        C = d.o + int(c);
              if (!apply_op(y, K + d.n, false, sg) || !apply_op(y, C + d.n, true, sg) ||
                  !apply_op(y, J + d.n, false, sg) || !apply_op(y, B + d.n, true, sg) ||
                  !apply_op(y, I, false, sg) || !apply_op(y, A, true, sg))
                continue;
              X[((((i * o + j) * o + k) * v + a) * v + b) * v + c] =
                  sg * vec[size_t(d.basis.index.at(y))];
            }
  return X;
}

inline Vec reference_vector(const DeterminantSpace& d) {
  Vec r(d.F(), 0.0);
  r[size_t(d.basis.index.at(d.reference))] = 1.0;
  return r;
}

// Projections of (H - E0)(1 + T1 + T2) Phi0: the closed-shell CISD sigma
// vector, measured from the reference energy (pair-symmetric T2).
inline void exact_ci_sigma(const DeterminantSpace& d, const Vec& T1, const Vec& T2, Vec& R1, Vec& R2) {
  Vec psi = reference_vector(d);
  const Vec t = apply_cluster(d, T1, T2, psi);
  for (size_t J = 0; J < d.F(); ++J) psi[J] += t[J];
  project(d, apply_h(d, psi), R1, R2);
}

// Projections of exp(-T) (H - E0) exp(T) Phi0: the linked coupled-cluster
// singles and doubles residuals (pair-symmetric T2).
inline void exact_cc_residual(const DeterminantSpace& d, const Vec& T1, const Vec& T2, Vec& R1, Vec& R2) {
  const Vec psi = apply_exp_cluster(d, T1, T2, reference_vector(d), 1.0);
  project(d, apply_exp_cluster(d, T1, T2, apply_h(d, psi), -1.0), R1, R2);
}

// Projections of (H - E0) exp(T) Phi0: the unlinked coupled-cluster
// residuals, which equal the linked ones plus the correlation energy times
// the projections of exp(T) Phi0.
inline void exact_cc_unlinked_residual(const DeterminantSpace& d, const Vec& T1, const Vec& T2, Vec& R1,
                                       Vec& R2) {
  project(d, apply_h(d, apply_exp_cluster(d, T1, T2, reference_vector(d), 1.0)), R1, R2);
}

// The coupled-cluster solution of a canonical system (CCSD, or CCD with
// singles off): Jacobi steps on the linked residuals until they fall below
// tol; returns the correlation energy <Phi0| exp(-T) (H - E0) exp(T) |Phi0>.
inline double exact_cc_solution(const System& s, const DeterminantSpace& d, bool singles, Vec& T1,
                                Vec& T2, double tol = 1e-13) {
  const Ix x{s.o, s.v};
  T1.assign(x.n_ov(), 0.0);
  T2.assign(x.n_oovv(), 0.0);
  Vec R1, R2;
  for (int it = 0; it < 500; ++it) {
    exact_cc_residual(d, T1, T2, R1, R2);
    double big = 0.0;
    for (int i = 0; i < s.o; ++i)
      for (int a = 0; a < s.v; ++a) {
        const double di = s.Fvv[x.vv(a, a)] - s.Foo[x.oo(i, i)];
        if (singles) {
          T1[x.ov(i, a)] -= R1[x.ov(i, a)] / di;
          big = std::max(big, std::fabs(R1[x.ov(i, a)]));
        }
        for (int j = 0; j < s.o; ++j)
          for (int b = 0; b < s.v; ++b) {
            const double D = di + s.Fvv[x.vv(b, b)] - s.Foo[x.oo(j, j)];
            T2[x.oovv(i, j, a, b)] -= R2[x.oovv(i, j, a, b)] / D;
            big = std::max(big, std::fabs(R2[x.oovv(i, j, a, b)]));
          }
      }
    if (big < tol) break;
  }
  const Vec hp = apply_h(d, apply_exp_cluster(d, T1, T2, reference_vector(d), 1.0));
  return hp[size_t(d.basis.index.at(d.reference))];
}

// ---------------------------------------------------------------------------
// Brute-force spin-orbital triples energies from closed-shell amplitudes:
// with D t(c) = P(i/jk) P(a/bc) [sum_e t_jk^ae <ei||bc> - sum_m t_im^bc <ma||jk>],
// D t(d) = P(i/jk) P(a/bc) t_i^a <jk||bc> and D t(f) = P(i/jk) P(a/bc) f_ia t_jk^bc:
//   e_cc = 1/36 sum t(c) D t(c), e_cd = 1/36 sum t(c) D t(d),
//   e_mp4 = 1/36 sum (t(c) + t(d) + t(f)) D (t(c) + t(d) + t(f)).
struct TriplesEnergies {
  double e_cc = 0.0, e_cd = 0.0, e_mp4 = 0.0;
};

inline TriplesEnergies brute_force_triples(const System& s, const Vec& t1, const Vec& t2, const Vec& f) {
  const int o = s.o, v = s.v, O = 2 * o, Vn = 2 * v;
  const Ix x{o, v};
  // Spin orbital P: orbital P / 2, spin P % 2; occupied P < O, virtual A < Vn.
  auto sp = [](int P) { return P % 2; };
  auto orb = [](int P) { return P / 2; };
  const int n = o + v;
  // <pq|rs> over spin orbitals given as (orbital in 0..n-1, spin).
  auto g = [&](int p, int ps, int q, int qs, int r, int rs, int t, int ts) {
    if (ps != rs || qs != ts) return 0.0;
    return eri(s.ints, p, r, q, t);
  };
  auto anti = [&](int p, int ps, int q, int qs, int r, int rs, int t, int ts) {
    return g(p, ps, q, qs, r, rs, t, ts) - g(p, ps, q, qs, t, ts, r, rs);
  };
  (void)n;
  auto T1 = [&](int I, int A) { return sp(I) == sp(A) ? t1[x.ov(orb(I), orb(A))] : 0.0; };
  auto Fv = [&](int I, int A) { return sp(I) == sp(A) ? f[x.ov(orb(I), orb(A))] : 0.0; };
  auto T2 = [&](int I, int J, int A, int B) {
    double r = 0.0;
    if (sp(I) == sp(A) && sp(J) == sp(B)) r += t2[x.oovv(orb(I), orb(J), orb(A), orb(B))];
    if (sp(I) == sp(B) && sp(J) == sp(A)) r -= t2[x.oovv(orb(I), orb(J), orb(B), orb(A))];
    return r;
  };
  // <ei||bc> with e, b, c virtual and i occupied (virtual spin orbital A is orbital o + A/2).
  auto vo = [&](int A) { return o + orb(A); };
  auto connected = [&](int I, int J, int K, int A, int B, int C) {
    double w = 0.0;
    for (int E = 0; E < Vn; ++E)
      w += T2(J, K, A, E) * anti(vo(E), sp(E), orb(I), sp(I), vo(B), sp(B), vo(C), sp(C));
    for (int M = 0; M < O; ++M)
      w -= T2(I, M, B, C) * anti(orb(M), sp(M), vo(A), sp(A), orb(J), sp(J), orb(K), sp(K));
    return w;
  };
  auto singles = [&](int I, int J, int K, int A, int B, int C) {
    return T1(I, A) * anti(orb(J), sp(J), orb(K), sp(K), vo(B), sp(B), vo(C), sp(C));
  };
  auto fock = [&](int I, int J, int K, int A, int B, int C) { return Fv(I, A) * T2(J, K, B, C); };
  // P(i/jk) P(a/bc) of a function of (I, J, K, A, B, C).
  auto permuted = [&](auto fn, int I, int J, int K, int A, int B, int C) {
    const int occ[3][3] = {{I, J, K}, {J, I, K}, {K, J, I}};
    const int vir[3][3] = {{A, B, C}, {B, A, C}, {C, B, A}};
    const double sgn[3] = {1.0, -1.0, -1.0};
    double r = 0.0;
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q < 3; ++q)
        r += sgn[p] * sgn[q] * fn(occ[p][0], occ[p][1], occ[p][2], vir[q][0], vir[q][1], vir[q][2]);
    return r;
  };
  TriplesEnergies e;
  for (int I = 0; I < O; ++I)
    for (int J = 0; J < O; ++J)
      for (int K = 0; K < O; ++K)
        for (int A = 0; A < Vn; ++A)
          for (int B = 0; B < Vn; ++B)
            for (int C = 0; C < Vn; ++C) {
              const double D = s.Foo[x.oo(orb(I), orb(I))] + s.Foo[x.oo(orb(J), orb(J))] +
                               s.Foo[x.oo(orb(K), orb(K))] - s.Fvv[x.vv(orb(A), orb(A))] -
                               s.Fvv[x.vv(orb(B), orb(B))] - s.Fvv[x.vv(orb(C), orb(C))];
              const double wc = permuted(connected, I, J, K, A, B, C);
              const double wd = permuted(singles, I, J, K, A, B, C);
              const double wf = permuted(fock, I, J, K, A, B, C);
              e.e_cc += wc * wc / (36.0 * D);
              e.e_cd += wc * wd / (36.0 * D);
              e.e_mp4 += (wc + wd + wf) * (wc + wd + wf) / (36.0 * D);
            }
  return e;
}

} // namespace talvero::test::dense_incore

#include "dense_incore_contractions.hpp"
