// Term enumeration of the model Hessian, shared by the packed assembly and
// the matrix-free operator: pair quantities, force constants and the four
// passes (stretches, bends, out-of-plane terms, torsions) over neighbour
// lists, handing each term's kernel blocks to a sink.
#pragma once

#include "geometry/model_hessian/model_hessian.hpp"

#include <cmath>

namespace talvero::mh_detail {

inline double distance(const double* x, const double* y) {
  const double d0 = x[0] - y[0], d1 = x[1] - y[1], d2 = x[2] - y[2];
  return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

// Pair exponent 2 a_x a_y / (a_x + a_y).
inline double pair_alpha(double ax, double ay) { return 2.0 * ax * ay / (ax + ay); }

// Pair reference length (S - Delta^2 / (2 S)) / 2, 0 when S = 0.
inline double pair_r0(double rx, double ry) {
  const double s = rx + ry;
  if (s == 0.0) return 0.0;
  const double d = ry - rx;
  return 0.5 * (s - d * d / (2.0 * s));
}

// Pair prefactor F_x F_y exp(alpha_xy r0_xy).
inline double pair_prefactor(double fx, double fy, double alpha, double r0) {
  return fx * fy * std::exp(alpha * r0);
}

// Adds each term's blocks, times its force constant, into a packed matrix.
struct packed_sink {
  double* H;
  void stretch(int j, int i, double K, const double* S) {
    path_mh_add_sym_block(H, S, j, j, K);
    path_mh_add_sym_block(H, S, i, i, K);
    path_mh_add_sym_block(H, S, j, i, -K);
  }
  void bend(int b, int a, int c, double K, const mh_blocks3& t) {
    path_mh_add_sym_block(H, t.s11, b, b, K);
    path_mh_add_sym_block(H, t.s22, a, a, K);
    path_mh_add_sym_block(H, t.s33, c, c, K);
    path_mh_add_block(H, t.m21, b, a, K);
    path_mh_add_block(H, t.m31, b, c, K);
    path_mh_add_block(H, t.m32, a, c, K);
  }
  void quad(int a1, int a2, int a3, int a4, double K, const mh_blocks4& t) {
    path_mh_add_sym_block(H, t.s11, a1, a1, K);
    path_mh_add_sym_block(H, t.s22, a2, a2, K);
    path_mh_add_sym_block(H, t.s33, a3, a3, K);
    path_mh_add_sym_block(H, t.s44, a4, a4, K);
    path_mh_add_block(H, t.m21, a1, a2, K);
    path_mh_add_block(H, t.m31, a1, a3, K);
    path_mh_add_block(H, t.m32, a2, a3, K);
    path_mh_add_block(H, t.m41, a1, a4, K);
    path_mh_add_block(H, t.m42, a2, a4, K);
    path_mh_add_block(H, t.m43, a3, a4, K);
  }
};

// Neighbour lists (compressed rows, sorted, symmetric, self included) of the
// stretch, bend and out-of-plane/torsion passes; owner, when not null,
// restricts every term to the process that owns its anchor atom.
struct term_lists {
  const int* list[3];
  const int* offsets[3];
  const int* owner;
  int rank;
};

// Sink interface:
//   stretch(j, i, K, S)                 S symmetric block, atoms j < i
//   bend(b, a, c, K, mh_blocks3)        kernel atoms (b, a, centre c)
//   quad(a1, a2, a3, a4, K, mh_blocks4) kernel atoms 1 ... 4
template <class Sink>
void enumerate_terms(const double* coords, const mm_ah* const* elem, const term_lists& tl, int n,
                     Sink& sink) {
  auto X = [coords](int a) { return coords + 3 * a; };
  auto mine = [&tl](int a) { return tl.owner == nullptr || tl.owner[a] == tl.rank; };

  // Stretches: each pair j < i once, from the higher atom.
  {
    const int* list = tl.list[0];
    const int* off = tl.offsets[0];
    for (int i = 0; i < n; ++i) {
      if (!mine(i)) continue;
      const mm_ah& I = *elem[i];
      for (int p = off[i]; p < off[i + 1]; ++p) {
        const int j = list[p];
        if (j >= i) break;
        const mm_ah& J = *elem[j];
        const double R = 0.5 * (I.cut_stretch + J.cut_stretch);
        if (distance(X(i), X(j)) > R) continue;
        const double alpha = pair_alpha(I.alpha, J.alpha);
        const double K = pair_prefactor(I.s, J.s, alpha, pair_r0(I.r, J.r));
        double S[6];
        path_mh_stretch_block(S, X(j), X(i), alpha, R);
        sink.stretch(j, i, K, S);
      }
    }
  }

  // Bends: each unordered pair of neighbours (b before a) of every centre.
  {
    const int* list = tl.list[1];
    const int* off = tl.offsets[1];
    mh_blocks3 blk;
    for (int c = 0; c < n; ++c) {
      if (!mine(c)) continue;
      const mm_ah& C = *elem[c];
      for (int pa = off[c]; pa < off[c + 1]; ++pa) {
        const int a = list[pa];
        if (a == c) continue;
        const mm_ah& A = *elem[a];
        const double Ra = 0.5 * (C.cut_bend + A.cut_bend);
        const double da = distance(X(c), X(a));
        if (da > Ra || da == 0.0) continue;
        const double alpha_a = pair_alpha(C.alpha, A.alpha);
        const double Ka = pair_prefactor(C.b, A.b, alpha_a, pair_r0(C.r, A.r));
        for (int pb = off[c]; pb < pa; ++pb) {
          const int b = list[pb];
          if (b == c) continue;
          const mm_ah& B = *elem[b];
          const double Rb = 0.5 * (C.cut_bend + B.cut_bend);
          const double db = distance(X(c), X(b));
          if (db > Rb || db == 0.0) continue;
          const double alpha_b = pair_alpha(C.alpha, B.alpha);
          const double Kb = pair_prefactor(C.b, B.b, alpha_b, pair_r0(C.r, B.r));
          path_mh_bend_blocks(blk, alpha_b, alpha_a, Rb, Ra, X(b), X(a), X(c));
          sink.bend(b, a, c, Kb * Ka, blk);
        }
      }
    }
  }

  // Out-of-plane terms: each unordered triple (d before b before a) of
  // neighbours of every centre.
  const int* list = tl.list[2];
  const int* off = tl.offsets[2];
  mh_blocks4 blk;
  for (int c = 0; c < n; ++c) {
    if (!mine(c)) continue;
    const mm_ah& C = *elem[c];
    for (int pa = off[c]; pa < off[c + 1]; ++pa) {
      const int a = list[pa];
      if (a == c) continue;
      const mm_ah& A = *elem[a];
      const double Ra = 0.5 * (C.cut_torsion + A.cut_torsion);
      const double da = distance(X(c), X(a));
      if (da > Ra || da == 0.0) continue;
      const double alpha_a = pair_alpha(C.alpha, A.alpha);
      const double Ka = pair_prefactor(C.o, A.o, alpha_a, pair_r0(C.r, A.r));
      for (int pb = off[c]; pb < pa; ++pb) {
        const int b = list[pb];
        if (b == c) continue;
        const mm_ah& B = *elem[b];
        const double Rb = 0.5 * (C.cut_torsion + B.cut_torsion);
        const double db = distance(X(c), X(b));
        if (db > Rb || db == 0.0) continue;
        const double alpha_b = pair_alpha(C.alpha, B.alpha);
        const double Kb = pair_prefactor(C.o, B.o, alpha_b, pair_r0(C.r, B.r));
        for (int pd = off[c]; pd < pb; ++pd) {
          const int d = list[pd];
          if (d == c) continue;
          const mm_ah& D = *elem[d];
          const double Rd = 0.5 * (C.cut_torsion + D.cut_torsion);
          const double dd = distance(X(c), X(d));
          if (dd > Rd || dd == 0.0) continue;
          const double alpha_d = pair_alpha(C.alpha, D.alpha);
          const double Kd = pair_prefactor(C.o, D.o, alpha_d, pair_r0(C.r, D.r));
          path_mh_oop_blocks(blk, alpha_d, alpha_b, alpha_a, Rd, Rb, Ra, X(d), X(b), X(a), X(c));
          sink.quad(d, b, a, c, Kd * Kb * Ka, blk);
        }
      }
    }
  }

  // Torsions l-j-i-k: each central bond j < i once, from its higher atom,
  // and each (k, l) pair once; three-membered rings (l = k) give none.
  for (int i = 0; i < n; ++i) {
    if (!mine(i)) continue;
    const mm_ah& I = *elem[i];
    for (int pj = off[i]; pj < off[i + 1]; ++pj) {
      const int j = list[pj];
      if (j >= i) break;
      const mm_ah& J = *elem[j];
      const double Rij = 0.5 * (I.cut_torsion + J.cut_torsion);
      const double dij = distance(X(i), X(j));
      if (dij > Rij || dij == 0.0) continue;
      const double alpha_ij = pair_alpha(I.alpha, J.alpha);
      const double Kij = pair_prefactor(I.t, J.t, alpha_ij, pair_r0(I.r, J.r));
      for (int pk = off[i]; pk < off[i + 1]; ++pk) {
        const int k = list[pk];
        if (k == i || k == j) continue;
        const mm_ah& Kel = *elem[k];
        const double Rik = 0.5 * (I.cut_torsion + Kel.cut_torsion);
        const double dik = distance(X(i), X(k));
        if (dik > Rik || dik == 0.0) continue;
        const double alpha_ik = pair_alpha(I.alpha, Kel.alpha);
        const double Kik = pair_prefactor(I.t, Kel.t, alpha_ik, pair_r0(I.r, Kel.r));
        for (int pl = off[j]; pl < off[j + 1]; ++pl) {
          const int l = list[pl];
          if (l == i || l == j || l == k) continue;
          const mm_ah& L = *elem[l];
          const double Rjl = 0.5 * (J.cut_torsion + L.cut_torsion);
          const double djl = distance(X(j), X(l));
          if (djl > Rjl || djl == 0.0) continue;
          const double alpha_jl = pair_alpha(J.alpha, L.alpha);
          const double Kjl = pair_prefactor(J.t, L.t, alpha_jl, pair_r0(J.r, L.r));
          path_mh_torsion_blocks(blk, alpha_jl, alpha_ik, alpha_ij, Rjl, Rik, Rij, X(l), X(k),
                                 X(j), X(i));
          sink.quad(l, k, j, i, Kij * Kik * Kjl, blk);
        }
      }
    }
  }
}

} // namespace talvero::mh_detail
