// Two-electron derivative Fock matrices and the sparse two-electron gradient.
#include "models/qm_derivs/qm_two_electron_derivs.hpp"

#include "models/qm_derivs/qm_one_electron_terms.hpp"
#include "models/qm_kernels/qm_block_tensor.hpp"
#include "models/qm_kernels/qm_cross_weights.hpp"
#include "models/qm_kernels/qm_fock_builds.hpp"
#include "models/qm_kernels/qm_pair_tensor.hpp"
#include "models/qm_kernels/qm_second_set_walk.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

i64 pk(i64 r, i64 c) {
  const i64 hi = std::max(r, c), lo = std::min(r, c);
  return hi * (hi + 1) / 2 + lo;
}

i64 tri(i64 n) { return n * (n + 1) / 2; }

int functions1(const qmdata_rec* q, const int* z, int a) {
  const int L = q->l1[q->entry_of_z[z[a]]];
  return (L + 1) * (L + 1);
}

bool has_second_set(const qmdata_rec* q, const int* z, int natoms) {
  for (int a = 0; a < natoms; ++a)
    if (q->l2[q->entry_of_z[z[a]]] >= 0) return true;
  return false;
}

// Global function numbers of a local basis made of function ranges
// (start, count) one after the other.
std::vector<int> local_functions(std::initializer_list<std::pair<int, int>> ranges) {
  std::vector<int> g;
  for (const auto& [start, count] : ranges)
    for (int i = 0; i < count; ++i) g.push_back(start + i);
  return g;
}

// The packed sub-matrix over the local functions g of a packed matrix.
void gather_local(std::vector<double>& out, const double* M, const std::vector<int>& g) {
  const int n = static_cast<int>(g.size());
  out.assign(static_cast<std::size_t>(tri(n)), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) out[static_cast<std::size_t>(pk(i, j))] = M[pk(g[static_cast<std::size_t>(i)], g[static_cast<std::size_t>(j)])];
}

void scatter_local(double* M, const std::vector<double>& in, double f, const std::vector<int>& g) {
  const int n = static_cast<int>(g.size());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) M[pk(g[static_cast<std::size_t>(i)], g[static_cast<std::size_t>(j)])] += f * in[static_cast<std::size_t>(pk(i, j))];
}

void gather_pair(std::vector<double>& out, const double* M, int oB, int nB, int oA, int nA) {
  gather_local(out, M, local_functions({{oB, nB}, {oA, nA}}));
}

void scatter_pair(double* M, const std::vector<double>& in, double f, int oB, int nB, int oA, int nA) {
  scatter_local(M, in, f, local_functions({{oB, nB}, {oA, nA}}));
}

} // namespace

void qm_fock_deriv_2e_first_set(const qm_fock_deriv_args& a) {
  if (a.natoms < 2) return;
  const qm_1e_layout l = qm_one_electron_layout(a.q, a.z, a.natoms);
  const bool exchange = a.a != 0.0;
  const bool second = exchange && a.G && a.Q;
  std::vector<double> T, P, Q, F, G;
  for (int A = 1; A < a.natoms; ++A)
    for (int B = 0; B < A; ++B) {
      // The two-atom block tensor differentiated by R_A (R_B: its negative),
      // fed through the Fock builds of the pair's own functions.
      const int oA = l.first[A], nA = l.first[A + 1] - oA, oB = l.first[B], nB = l.first[B + 1] - oB;
      const i64 size = qm_pair_block_tensor_derivs(nullptr, a.pos, a.z, a.q, A, B);
      T.assign(static_cast<std::size_t>(3 * size), 0.0);
      qm_pair_block_tensor_derivs(T.data(), a.pos, a.z, a.q, A, B);
      const int s[5] = {0, nB, nB + nA, nB + nA, nB + nA};
      gather_pair(P, a.P, oB, nB, oA, nA);
      if (second) gather_pair(Q, a.Q, oB, nB, oA, nA);
      for (int c = 0; c < 3; ++c) {
        const double* t = T.data() + c * size;
        F.assign(P.size(), 0.0);
        qm_fock_coulomb(F.data(), P.data(), t, s, 2, 0);
        if (exchange) qm_fock_exchange(F.data(), P.data(), t, s, 2, a.a);
        scatter_pair(a.F + (3 * static_cast<i64>(A) + c) * a.stride, F, 1.0, oB, nB, oA, nA);
        scatter_pair(a.F + (3 * static_cast<i64>(B) + c) * a.stride, F, -1.0, oB, nB, oA, nA);
        if (!second) continue;
        G.assign(P.size(), 0.0);
        qm_fock_exchange(G.data(), Q.data(), t, s, 2, a.a);
        scatter_pair(a.G + (3 * static_cast<i64>(A) + c) * a.stride, G, 1.0, oB, nB, oA, nA);
        scatter_pair(a.G + (3 * static_cast<i64>(B) + c) * a.stride, G, -1.0, oB, nB, oA, nA);
      }
    }
}

namespace {

// Walks the atom pairs A > B with the second-set part (at `level`) of their
// two-atom block tensor differentiated by R_A, over the local basis B1, A1,
// B2, A2 (block starts s): term(T_c, s, A, B, c) for each component c.
template <class Term>
void second_set_pairs(const qm_fock_deriv_args& a, int level, Term&& term) {
  const qm_1e_layout l = qm_one_electron_layout(a.q, a.z, a.natoms);
  std::vector<double> T;
  for (int A = 1; A < a.natoms; ++A)
    for (int B = 0; B < A; ++B) {
      const int nA1 = l.first[A + 1] - l.first[A], nB1 = l.first[B + 1] - l.first[B];
      const int nA2 = l.second[A + 1] - l.second[A], nB2 = l.second[B + 1] - l.second[B];
      if (nA2 + nB2 == 0) continue;
      const i64 size = qm_pair_block_tensor_set2_derivs(nullptr, a.pos, a.z, a.q, A, B, level);
      T.assign(static_cast<std::size_t>(3 * size), 0.0);
      qm_pair_block_tensor_set2_derivs(T.data(), a.pos, a.z, a.q, A, B, level);
      const int s[5] = {0, nB1, nB1 + nA1, nB1 + nA1 + nB2, nB1 + nA1 + nB2 + nA2};
      for (int c = 0; c < 3; ++c) term(T.data() + c * size, s, A, B, c);
    }
}

// F += J(P) + x K(P) over the local second-set part at `level`.
void local_builds(double* F, const double* P, const double* t, const int* s, int level, double c, double x) {
  i64 off = 0;
  for (const qm_tensor_sub_block& b : qm_second_set_sub_blocks(s, 2, level)) {
    if (c != 0.0) qm_sub_block_coulomb(F, P, t + off, b);
    if (x != 0.0) qm_sub_block_exchange(F, P, t + off, b, x);
    off += b.size();
  }
}

} // namespace

void qm_fock_deriv_2e_second_set(const qm_fock_deriv_args& a) {
  if (a.natoms < 2 || !has_second_set(a.q, a.z, a.natoms)) return;
  const qm_1e_layout l = qm_one_electron_layout(a.q, a.z, a.natoms);
  const bool second = a.a != 0.0 && a.G && a.Q;
  std::vector<double> P, Q, F;
  std::vector<int> g;
  int last = -1;
  second_set_pairs(a, 2, [&](const double* t, const int* s, int A, int B, int c) {
    if (last != A * a.natoms + B) {
      last = A * a.natoms + B;
      g = local_functions({{l.first[B], s[1]}, {l.first[A], s[2] - s[1]}, {l.n1 + l.second[B], s[3] - s[2]},
                           {l.n1 + l.second[A], s[4] - s[3]}});
      gather_local(P, a.P, g);
      if (second) gather_local(Q, a.Q, g);
    }
    F.assign(P.size(), 0.0);
    local_builds(F.data(), P.data(), t, s, 2, 1.0, a.a);
    scatter_local(a.F + (3 * static_cast<i64>(A) + c) * a.stride, F, 1.0, g);
    scatter_local(a.F + (3 * static_cast<i64>(B) + c) * a.stride, F, -1.0, g);
    if (!second) return;
    F.assign(P.size(), 0.0);
    local_builds(F.data(), Q.data(), t, s, 2, 0.0, a.a);
    scatter_local(a.G + (3 * static_cast<i64>(A) + c) * a.stride, F, 1.0, g);
    scatter_local(a.G + (3 * static_cast<i64>(B) + c) * a.stride, F, -1.0, g);
  });
}

void qm_fock_deriv_2e_cross(const qm_fock_deriv_cross_args& a) {
  const qm_fock_deriv_args& f = a.first;
  if (f.natoms < 2 || !has_second_set(f.q, f.z, f.natoms)) return;
  const qm_1e_layout l = qm_one_electron_layout(f.q, f.z, f.natoms);
  const bool second = f.a != 0.0 && f.G && f.Q && a.Gx && a.Qx;
  const i64 n1 = l.n1, n2 = l.n2, cross_stride = n1 * n2;
  // Local packed matrices over B1, A1, B2, A2 from the set-1 part and the
  // cross matrix (element (r, c) at r + n2 c); no block within the second set.
  std::vector<double> P, Q, F;
  std::vector<int> g;
  int nloc1 = 0;
  auto gather = [&](std::vector<double>& out, const double* M, const double* X) {
    const int n = static_cast<int>(g.size());
    out.assign(static_cast<std::size_t>(tri(n)), 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        const int gi = g[static_cast<std::size_t>(i)], gj = g[static_cast<std::size_t>(j)];
        double& v = out[static_cast<std::size_t>(pk(i, j))];
        if (i < nloc1) v = M[pk(gi, gj)];
        else if (j < nloc1) v = X[(gi - n1) + n2 * gj];
      }
  };
  auto scatter = [&](double* M, double* X, double sign) {
    const int n = static_cast<int>(g.size());
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        const int gi = g[static_cast<std::size_t>(i)], gj = g[static_cast<std::size_t>(j)];
        const double v = sign * F[static_cast<std::size_t>(pk(i, j))];
        if (i < nloc1) M[pk(gi, gj)] += v;
        else if (j < nloc1) X[(gi - n1) + n2 * gj] += v;
      }
  };
  int last = -1;
  second_set_pairs(f, 1, [&](const double* t, const int* s, int A, int B, int c) {
    if (last != A * f.natoms + B) {
      last = A * f.natoms + B;
      nloc1 = s[2];
      g = local_functions({{l.first[B], s[1]}, {l.first[A], s[2] - s[1]}, {static_cast<int>(n1) + l.second[B], s[3] - s[2]},
                           {static_cast<int>(n1) + l.second[A], s[4] - s[3]}});
      gather(P, f.P, a.Px);
      if (second) gather(Q, f.Q, a.Qx);
    }
    const i64 kA = 3 * static_cast<i64>(A) + c, kB = 3 * static_cast<i64>(B) + c;
    F.assign(P.size(), 0.0);
    local_builds(F.data(), P.data(), t, s, 1, 1.0, f.a);
    scatter(f.F + kA * f.stride, a.Fx + kA * cross_stride, 1.0);
    scatter(f.F + kB * f.stride, a.Fx + kB * cross_stride, -1.0);
    if (!second) return;
    F.assign(P.size(), 0.0);
    local_builds(F.data(), Q.data(), t, s, 1, 0.0, f.a);
    scatter(f.G + kA * f.stride, a.Gx + kA * cross_stride, 1.0);
    scatter(f.G + kB * f.stride, a.Gx + kB * cross_stride, -1.0);
  });
}

void qm_fock_deriv_2e_all(const qm_fock_deriv_args& a) {
  const qm_1e_layout l = qm_one_electron_layout(a.q, a.z, a.natoms);
  qm_fock_deriv_args b = a;
  b.stride = tri(l.n1 + l.n2);
  qm_fock_deriv_2e_first_set(b);
  qm_fock_deriv_2e_second_set(b);
}

namespace {

// One walk over the pair list with the first-set derivative tensors. fill
// writes a term's two-particle density as a dense block G(p, q, r, s), p
// fastest, p, q on B and r, s on A (B = A for the one-centre terms of A):
// fill(G, e, B, A, nB, nA).
template <class Fill>
void sparse_walk(const qm_grad_2e_sparse_args& a, int tail, const Fill& fill) {
  if (a.natoms < 1 || a.mode != 0) return;
  const qmdata_rec* q = a.q;
  const double* r0 = qm_doubles(q, QS_R0);
  std::vector<double> T, G;
  for (int A = 0; A < a.natoms; ++A)
    for (int e = a.pair_start[A]; e < a.pair_start[A + 1]; ++e) {
      const int B = a.pair_cols[e];
      const int nA = functions1(q, a.z, A), nB = functions1(q, a.z, B);
      if (B == A && !q->options.vb_read) continue;
      G.assign(static_cast<std::size_t>(nB) * nB * nA * nA, 0.0);
      fill(G.data(), e, B, A, nB, nA);
      // sum over the dense quadruples of T_c Gamma, T_c packed at index(p, q, r, s).
      auto contract = [&](double* g, i64 size, auto&& index) {
        for (int s = 0; s < nA; ++s)
          for (int r = 0; r < nA; ++r)
            for (int qq = 0; qq < nB; ++qq)
              for (int p = 0; p < nB; ++p) {
                const double w = G[static_cast<std::size_t>(p + nB * (qq + nB * (r + nA * s)))];
                if (w == 0.0) continue;
                const i64 x = index(p, qq, r, s);
                for (int c = 0; c < 3; ++c) g[c] += w * T[static_cast<std::size_t>(c * size + x)];
              }
      };
      if (B == A) {
        // A's one-centre tensor in the field of each neighbour D.
        const int eA = q->entry_of_z[a.z[A]], L = q->l1[eA];
        const i64 size = tri(tri(nA));
        T.assign(static_cast<std::size_t>(3 * size), 0.0);
        for (int f = a.nbr_start[A]; f < a.nbr_start[A + 1]; ++f) {
          const int D = a.nbr_cols[f];
          if (D == A) continue;
          const int eD = q->entry_of_z[a.z[D]];
          qm_pair_tensor_args t;
          t.out = T.data();
          t.pos_a = a.pos + 3 * A;
          t.pos_b = a.pos + 3 * D;
          t.records = qm_pair_blocks(q, QS_VB)[q->type_of_entry[eA] + q->n_types * q->type_of_entry[eD]];
          t.scale = qm_entry_pairs(q, QS_AVB)[eA];
          t.values = &qm_pairs(q, QS_BVB)[eD];
          t.rc = r0[eA] + r0[eD];
          t.L = L;
          t.kmax = 4 * L;
          t.order = 1;
          qm_pair_2e_tensor(t);
          double h[3] = {0, 0, 0};
          contract(h, size, [](int p, int qq, int r, int s) { return pk(pk(p, qq), pk(r, s)); });
          for (int c = 0; c < 3; ++c) {
            a.gradient[3 * A + c] += h[c];
            a.gradient[3 * D + c] -= h[c];
          }
        }
        continue;
      }
      // (B1B1|A1A1) differentiated by B.
      const i64 TB = tri(nB), size = tri(nA) * TB;
      T.assign(static_cast<std::size_t>(3 * size), 0.0);
      qm_pair_coulomb_tensor(T.data(), a.pos, a.z, q, A, B, tail, 1);
      double g[3] = {0, 0, 0};
      contract(g, size, [TB](int p, int qq, int r, int s) { return pk(r, s) * TB + pk(p, qq); });
      for (int c = 0; c < 3; ++c) {
        a.gradient[3 * B + c] += g[c];
        a.gradient[3 * A + c] -= g[c];
      }
    }
}

int functions2(const qmdata_rec* q, const int* z, int a) {
  const int L = q->l2[q->entry_of_z[z[a]]];
  return L < 0 ? 0 : (L + 1) * (L + 1);
}

// Function counts of a pair entry (A, B != A) and the sizes of its two
// cross sub-blocks [A1A1|B1B2] and [B1B1|A1A2].
struct cross_entry {
  int nA1, nB1, nA2, nB2;
  i64 size0, size1;
};

// Calls f(e, B, A, c) for every pair entry (A, B != A) with a cross
// sub-block (mode 1 and second-set functions only).
template <class F>
void for_cross_entries(const qm_grad_2e_sparse_args& a, F&& f) {
  if (a.natoms < 2 || a.mode != 1 || !has_second_set(a.q, a.z, a.natoms)) return;
  for (int A = 0; A < a.natoms; ++A)
    for (int e = a.pair_start[A]; e < a.pair_start[A + 1]; ++e) {
      const int B = a.pair_cols[e];
      if (B == A) continue;
      cross_entry c{functions1(a.q, a.z, A), functions1(a.q, a.z, B), functions2(a.q, a.z, A),
                    functions2(a.q, a.z, B), 0, 0};
      c.size0 = tri(c.nA1) * c.nB1 * c.nB2;
      c.size1 = tri(c.nB1) * c.nA1 * c.nA2;
      if (c.size0 + c.size1 > 0) f(e, B, A, c);
    }
}

// Coulomb: 2 X_y(k, l) P_x(i, j) with the pair (i, j) on atom x and the
// cross block X_y of the other atom y, for both atoms of the entry.
void add_cross_coulomb(double* G, const qm_grad_2e_sparse_args& a, int B, int A, const cross_entry& c) {
  auto block = [&](double* out, int x, int nx, int y, int ny1, int ny2) {
    const double* P = a.blocks[x];
    return qm_cross_add_coulomb(out, nx, [&](int i, int j) { return P[i + nx * j]; }, a.cross[y], ny1, ny2);
  };
  block(block(G, A, c.nA1, B, c.nB1, c.nB2), B, c.nB1, A, c.nA1, c.nA2);
}

// Exchange with P the first-set density between the entry's atoms and the
// cross densities Y0 (B2 with A1) and Y1 (A2 with B1), for both atoms.
void add_cross_exchange(double* G, const qm_grad_2e_sparse_args& a, int e, const cross_entry& c, double x) {
  const double* P = a.blocks[e];   // (A1, B1), B fastest
  const double* Y0 = a.cross[e];   // (B2, A1), B2 fastest
  const double* Y1 = Y0 + static_cast<i64>(c.nA1) * c.nB2;  // (A2, B1), A2 fastest
  const double f = 2.0 * x;
  double* G1 =
      qm_cross_add_exchange(G, c.nA1, c.nB1, c.nB2, [&](int r, int k) { return P[r * c.nB1 + k]; }, Y0, f);
  qm_cross_add_exchange(G1, c.nB1, c.nA1, c.nA2, [&](int r, int k) { return P[k * c.nB1 + r]; }, Y1, f);
}

// The second-set walk: for every pair entry (A, B != A) the cross
// sub-blocks (B2B1|A1A1) and (A2A1|B1B1) differentiated by R_B, contracted
// with their two-particle densities in the same packed layout, to B and
// with the opposite sign to A; the one-centre blocks do not move.
// fill(G, e, B, A, c) adds both densities back to back to the zeroed G.
template <class Fill>
void sparse_cross_walk(const qm_grad_2e_sparse_args& a, int tail, const Fill& fill) {
  std::vector<double> T, G;
  for_cross_entries(a, [&](int e, int B, int A, const cross_entry& c) {
    const i64 size = c.size0 + c.size1;
    T.resize(static_cast<std::size_t>(3 * size));
    G.assign(static_cast<std::size_t>(size), 0.0);
    qm_pair_cross_tensors(T.data(), a.pos, a.z, a.q, A, B, tail, 1);
    fill(G.data(), e, B, A, c);
    double g[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      const double* t0 = T.data() + k * c.size0;
      const double* t1 = T.data() + 3 * c.size0 + k * c.size1;
      for (i64 x = 0; x < c.size0; ++x) g[k] += t0[x] * G[static_cast<std::size_t>(x)];
      for (i64 x = 0; x < c.size1; ++x) g[k] += t1[x] * G[static_cast<std::size_t>(c.size0 + x)];
    }
    for (int k = 0; k < 3; ++k) {
      a.gradient[3 * B + k] += g[k];
      a.gradient[3 * A + k] -= g[k];
    }
  });
}

} // namespace

void qm_grad_2e_sparse_cross_coulomb_weights(double* const* out, const qm_grad_2e_sparse_args& a) {
  for_cross_entries(a, [&](int e, int B, int A, const cross_entry& c) { add_cross_coulomb(out[e], a, B, A, c); });
}

void qm_grad_2e_sparse_cross_exchange_weights(double* const* out, const qm_grad_2e_sparse_args& a, double x) {
  if (x == 0.0) return;
  for_cross_entries(a, [&](int e, int, int, const cross_entry& c) { add_cross_exchange(out[e], a, e, c, x); });
}

void qm_grad_2e_sparse_coulomb(const qm_grad_2e_sparse_args& a) {
  sparse_cross_walk(a, 1, [&](double* G, int, int B, int A, const cross_entry& c) {
    add_cross_coulomb(G, a, B, A, c);
  });
  sparse_walk(a, 1, [&](double* G, int, int B, int A, int nB, int nA) {
    // P_B(p,q) P_A(r,s), half of it for A's own terms.
    const double* PA = a.blocks[A];
    const double* PB = a.blocks[B];
    const double f = B == A ? 0.5 : 1.0;
    for (int rs = 0; rs < nA * nA; ++rs)
      for (int pq = 0; pq < nB * nB; ++pq) G[pq + nB * nB * rs] = f * PB[pq] * PA[rs];
  });
}

void qm_grad_2e_sparse_exchange(const qm_grad_2e_sparse_args& a, double x) {
  if (x == 0.0) return;
  sparse_cross_walk(a, 1, [&](double* G, int e, int, int, const cross_entry& c) {
    add_cross_exchange(G, a, e, c, x);
  });
  sparse_walk(a, 1, [&](double* G, int e, int B, int A, int nB, int nA) {
    // f (X(p,r) X(q,s) + X(p,s) X(q,r)), X the (B, A) block, B fastest.
    const double* X = a.blocks[e];
    const double f = B == A ? 0.25 * x : 0.5 * x;
    for (int s = 0; s < nA; ++s)
      for (int r = 0; r < nA; ++r)
        for (int q = 0; q < nB; ++q)
          for (int p = 0; p < nB; ++p)
            G[p + nB * (q + nB * (r + nA * s))] =
                f * (X[p + nB * r] * X[q + nB * s] + X[p + nB * s] * X[q + nB * r]);
  });
}

void qm_grad_2e_sparse_stored(const qm_grad_2e_sparse_args& a, int tail) {
  sparse_cross_walk(a, tail, [&](double* G, int e, int, int, const cross_entry& c) {
    const double* S = a.blocks[e];
    for (i64 x = 0; x < c.size0 + c.size1; ++x) G[x] += S[x];
  });
  sparse_walk(a, tail, [&](double* G, int e, int B, int A, int nB, int nA) {
    // Unpacked like the tensor it pairs with.
    const double* X = a.blocks[e];
    const i64 TB = tri(nB);
    for (int s = 0; s < nA; ++s)
      for (int r = 0; r < nA; ++r)
        for (int q = 0; q < nB; ++q)
          for (int p = 0; p < nB; ++p)
            G[p + nB * (q + nB * (r + nA * s))] = B == A ? X[pk(pk(p, q), pk(r, s))] : X[pk(r, s) * TB + pk(p, q)];
  });
}

} // namespace talvero
