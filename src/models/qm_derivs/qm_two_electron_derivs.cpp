// Two-electron derivative Fock matrices and the sparse two-electron gradient.
#include "models/qm_derivs/qm_two_electron_derivs.hpp"

#include "models/qm_derivs/qm_one_electron_terms.hpp"
#include "models/qm_kernels/qm_block_tensor.hpp"
#include "models/qm_kernels/qm_fock_builds.hpp"
#include "models/qm_kernels/qm_pair_tensor.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstddef>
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

// The packed sub-matrix of atoms B (first) and A of a packed matrix.
void gather_pair(std::vector<double>& out, const double* M, int oB, int nB, int oA, int nA) {
  const int n = nB + nA;
  out.assign(static_cast<std::size_t>(tri(n)), 0.0);
  auto global = [&](int i) { return i < nB ? oB + i : oA + i - nB; };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) out[static_cast<std::size_t>(pk(i, j))] = M[pk(global(i), global(j))];
}

void scatter_pair(double* M, const std::vector<double>& in, double f, int oB, int nB, int oA, int nA) {
  const int n = nB + nA;
  auto global = [&](int i) { return i < nB ? oB + i : oA + i - nB; };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) M[pk(global(i), global(j))] += f * in[static_cast<std::size_t>(pk(i, j))];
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

void qm_fock_deriv_2e_second_set(const qm_fock_deriv_args& a) {
  if (a.natoms < 2 || !has_second_set(a.q, a.z, a.natoms)) return;
  run_not_available("second-set two-electron derivative Fock matrices of the QM model (qm_fock_deriv_2e_second_set)");
}

void qm_fock_deriv_2e_cross(const qm_fock_deriv_cross_args& a) {
  const qm_fock_deriv_args& f = a.first;
  if (f.natoms < 2 || !has_second_set(f.q, f.z, f.natoms)) return;
  run_not_available("second-set two-electron derivative Fock matrices of the QM model (qm_fock_deriv_2e_cross)");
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
  if (a.natoms < 1) return;
  if (a.mode != 0) {
    if (has_second_set(a.q, a.z, a.natoms))
      run_not_available("second-set two-electron gradient terms of the QM model (qm_grad_2e_sparse_*)");
    return;
  }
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

} // namespace

void qm_grad_2e_sparse_coulomb(const qm_grad_2e_sparse_args& a) {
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
