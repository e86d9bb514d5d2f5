#include "models/nddo_scf/fock_builds.hpp"

#include "models/nddo_integrals/eri_blocks.hpp"
#include "models/nddo_integrals/eri_supermatrix.hpp"
#include "report/matrix_printers.hpp"
#include "scf/hf/small_scf.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

inline i64 pk_fock_builds(i64 i, i64 j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// Calls visit(position, i, j, k, l) for every stored quadruple (ij|kl) in
// storage order: i, j <= i, k <= i, l <= k (l <= j when k = i).
template <class Visit>
void for_each_quadruple(int n, Visit&& visit) {
  i64 at = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k <= i; ++k) {
        const int lmax = k < i ? k : j;
        for (int l = 0; l <= lmax; ++l) visit(at++, i, j, k, l);
      }
}

// Calls visit(t, i, j, k, l, same_atom) for every entry t of the compact
// NDDO list: bra pair on atom A, ket pair on atom B <= A, (kl) <= (ij).
template <class Visit>
void for_each_compact(const int* first, int natom, Visit&& visit) {
  i64 t = 0;
  for (int A = 0; A < natom; ++A)
    for (int B = 0; B <= A; ++B)
      for (int i = first[A]; i < first[A + 1]; ++i)
        for (int j = first[A]; j <= i; ++j) {
          const i64 ij = pk_fock_builds(i, j);
          for (int k = first[B]; k < first[B + 1]; ++k)
            for (int l = first[B]; l <= k && pk_fock_builds(k, l) <= ij; ++l) visit(t++, i, j, k, l, A == B);
        }
}

// Calls visit(weight, i, j, k, l) for every stored integral, the weight
// the integral halved once for each of i = j, k = l, (kl) = (ij).
template <class Visit>
void for_each_integral(const double* V, int n, Visit&& visit) {
  for_each_quadruple(n, [&](i64 at, int i, int j, int k, int l) {
    double o = V[at];
    if (i == j) o *= 0.5;
    if (k == l) o *= 0.5;
    if (k == i && l == j) o *= 0.5;
    visit(o, i, j, k, l);
  });
}

void finish(double* M, int n, bool all) {
  const i64 np = i64{n} * (n + 1) / 2;
  for (int i = 0; i < n; ++i) M[pk_fock_builds(i, i)] *= 2.0;
  if (all)
    for (i64 p = 0; p < np; ++p) M[p] *= 2.0;
}

// J and one exchange part over the stored integrals in storage order, the
// exchange from Pa alone (the closed-shell build). Inside a run of l the
// indices kl, il and (for l <= j) jl advance by one, while ij, ik and jk are
// fixed, so their contributions are summed in registers. Every element of a
// run carries the weight of i = j; only the last (l = k, or l = j when k = i)
// is halved again, twice when all four indices meet.
// at(p) maps a packed index over the walk's n functions to the index of the
// matrices read and written: the identity for a whole molecule, a block's
// place in the molecule's packed matrices for a block.
struct SameIndex {
  i64 operator()(i64 p) const { return p; }
};

template <class At = SameIndex>
inline __attribute__((always_inline)) void jk_walk_one_spin(double* J, double* K, const double* Pa,
                                                            const double* Ps, const double* V,
                                                            int n, At at = {}) {
  const double* v = V;
  for (int i = 0; i < n; ++i) {
    const i64 ii = i64{i} * (i + 1) / 2;
    for (int j = 0; j <= i; ++j) {
      const i64 ij = at(ii + j), jj = i64{j} * (j + 1) / 2;
      const double fij = i == j ? 0.5 : 1.0;
      const double dij = Ps[ij];
      double jij = 0.0;
      for (int k = 0; k <= i; ++k) {
        const i64 kk = i64{k} * (k + 1) / 2, ik = at(ii + k), jk = at(pk_fock_builds(j, k));
        const int lmax = k < i ? k : j;
        const double p_ik = Pa[ik], p_jk = Pa[jk];
        double k_ik = 0.0, k_jk = 0.0;
        auto element = [&](int l, double o) __attribute__((always_inline)) {
          const i64 kl = at(kk + l), il = at(ii + l),
                    jl = at(l <= j ? jj + l : i64{l} * (l + 1) / 2 + j);
          J[kl] += dij * o;
          jij += Ps[kl] * o;
          K[jl] -= p_ik * o;
          k_jk += Pa[il] * o;
          K[il] -= p_jk * o;
          k_ik += Pa[jl] * o;
        };
        for (int l = 0; l < lmax; ++l) element(l, fij * v[l]);
        element(lmax, fij * v[lmax] * (k == i && i == j ? 0.25 : 0.5));
        v += lmax + 1;
        K[jk] -= k_jk;
        K[ik] -= k_ik;
      }
      J[ij] += jij;
    }
  }
}

// The closed-shell walk over the six integrals of a block of two functions
// p and q, v = (pp|pp), (qp|pp), (qp|qp), (qq|pp), (qq|qp), (qq|qq) in
// storage order, at the packed places at[0..2] of pp, qp, qq: the same sums
// as jk_walk_one_spin in closed form, before the scaling of finish().
inline __attribute__((always_inline)) void
jk_pair_of_single_functions(double* J, double* K, const double* Pa, const double* Ps,
                            const double* v, const i64* at) {
  const i64 pp = at[0], qp = at[1], qq = at[2];
  const double s_pp = Ps[pp], s_qp = Ps[qp], s_qq = Ps[qq];
  const double p_pp = Pa[pp], p_qp = Pa[qp], p_qq = Pa[qq];
  // J = J[Ps] and K = -K[Pa] over the block (diagonals finished times 4
  // and 2, the off-diagonal element times 2 and 1).
  J[pp] += 0.25 * (v[0] * s_pp + 2.0 * v[1] * s_qp + v[3] * s_qq);
  J[qq] += 0.25 * (v[3] * s_pp + 2.0 * v[4] * s_qp + v[5] * s_qq);
  J[qp] += 0.5 * (v[1] * s_pp + 2.0 * v[2] * s_qp + v[4] * s_qq);
  K[pp] -= 0.5 * (v[0] * p_pp + 2.0 * v[1] * p_qp + v[2] * p_qq);
  K[qq] -= 0.5 * (v[2] * p_pp + 2.0 * v[4] * p_qp + v[5] * p_qq);
  K[qp] -= v[1] * p_pp + (v[2] + v[3]) * p_qp + v[4] * p_qq;
}

// The dense J/K build; Ps: scratch of n(n+1)/2 for the closed-shell walk.
void jk_dense(double* J, double* Ka, double* Kb, const double* Pa, const double* Pb,
              const double* V, int n, double* Ps) {
  const i64 np = i64{n} * (n + 1) / 2;
  std::fill(J, J + np, 0.0);
  std::fill(Ka, Ka + np, 0.0);
  const bool both = Ka != Kb;
  if (both) std::fill(Kb, Kb + np, 0.0);
  if (both) {
    for_each_integral(V, n, [&](double o, int i, int j, int k, int l) {
      const i64 ij = pk_fock_builds(i, j), kl = pk_fock_builds(k, l);
      J[kl] += (Pa[ij] + Pb[ij]) * o;
      J[ij] += (Pa[kl] + Pb[kl]) * o;
      const i64 ik = pk_fock_builds(i, k), il = pk_fock_builds(i, l), jk = pk_fock_builds(j, k),
                jl = pk_fock_builds(j, l);
      Ka[jl] -= Pa[ik] * o;
      Ka[jk] -= Pa[il] * o;
      Ka[il] -= Pa[jk] * o;
      Ka[ik] -= Pa[jl] * o;
      Kb[jl] -= Pb[ik] * o;
      Kb[jk] -= Pb[il] * o;
      Kb[il] -= Pb[jk] * o;
      Kb[ik] -= Pb[jl] * o;
    });
  } else {
    for (i64 p = 0; p < np; ++p) Ps[p] = Pa[p] + Pb[p];
    jk_walk_one_spin(J, Ka, Pa, Ps, V, n);
  }
  finish(Ka, n, false);
  if (both) finish(Kb, n, false);
  finish(J, n, true);
}

void j_dense(double* J, const double* P, const double* V, int n) {
  const i64 np = i64{n} * (n + 1) / 2;
  std::fill(J, J + np, 0.0);
  for_each_integral(V, n, [&](double o, int i, int j, int k, int l) {
    const i64 ij = pk_fock_builds(i, j), kl = pk_fock_builds(k, l);
    J[kl] += P[ij] * o;
    J[ij] += P[kl] * o;
  });
  finish(J, n, true);
}

// Over n functions whose packed index p lies at place(p) of the matrices
// read (the identity for a whole molecule).
template <class At = SameIndex>
void pair_density_jk_dense(double* Gamma, const double* A, const double* B, const double* C,
                           const double* D, int n, At place = {}) {
  for_each_quadruple(n, [&](i64 at, int i, int j, int k, int l) {
    const i64 ij = place(pk_fock_builds(i, j)), kl = place(pk_fock_builds(k, l)),
              ik = place(pk_fock_builds(i, k)), il = place(pk_fock_builds(i, l)),
              jk = place(pk_fock_builds(j, k)), jl = place(pk_fock_builds(j, l));
    Gamma[at] = 0.125 * (2.0 * (C[kl] + D[kl]) * (A[ij] + B[ij]) +
                         2.0 * (A[kl] + B[kl]) * (C[ij] + D[ij]) - C[jl] * A[ik] - A[il] * C[jk] -
                         D[jl] * B[ik] - B[il] * D[jk] - A[jl] * C[ik] - C[il] * A[jk] -
                         B[jl] * D[ik] - D[il] * B[jk]);
  });
}

void pair_density_j_dense(double* Gamma, const double* A, const double* B, int n) {
  for_each_quadruple(n, [&](i64 at, int i, int j, int k, int l) {
    const i64 ij = pk_fock_builds(i, j), kl = pk_fock_builds(k, l);
    Gamma[at] = 0.25 * (A[ij] * B[kl] + B[ij] * A[kl]);
  });
}

// Block by block: the packed matrices of the block's functions gathered
// from the molecule's (in[0..count-1] into the scratch), the dense kernel
// on the block, its results (out[0..outs-1]) added back, or (outs 0) the
// kernel writing into the block itself. Over the leading n functions of the
// molecule (the o functions, say) a block keeps its leading functions below
// n: each block lists its o functions first, so the kernel runs on the
// leading part of the block's supermatrix, as the dense kernels do on the
// leading part of the molecule's.
class BlockWalk {
public:
  BlockWalk(const nddo_eri_blocks& b, int n, int count, int outs)
      : b_(b), n_(n), count_(count), outs_(outs),
        np_(i64{b.largest} * (b.largest + 1) / 2),
        scratch_(static_cast<std::size_t>((count + outs + 1) * (np_ > 0 ? np_ : 1))) {}
  double* local(int k) { return scratch_.data() + k * np_; }

  // direct(k) true: the block is taken on the molecule's matrices and
  // nothing is gathered for it.
  template <class Kernel, class Direct>
  void run(const double* const* in, double* const* out, Kernel&& kernel, Direct&& direct) {
    for (const nddo_eri_block& k : b_.blocks) {
      if (direct(k)) continue;
      const int* g = b_.functions_of(k);
      int m = 0;
      while (m < k.n && g[m] < n_) ++m;
      if (m == 0) continue;
      for (int c = 0; c < count_; ++c) {
        double* x = local(c);
        for (int p = 0; p < m; ++p)
          for (int q = 0; q <= p; ++q) x[pk_fock_builds(p, q)] = in[c][pk_fock_builds(g[p], g[q])];
      }
      kernel(k, m);
      for (int c = 0; c < outs_; ++c) {
        const double* y = local(count_ + c);
        for (int p = 0; p < m; ++p)
          for (int q = 0; q <= p; ++q) out[c][pk_fock_builds(g[p], g[q])] += y[pk_fock_builds(p, q)];
      }
    }
  }

  template <class Kernel>
  void run(const double* const* in, double* const* out, Kernel&& kernel) {
    run(in, out, kernel, [](const nddo_eri_block&) { return false; });
  }

private:
  const nddo_eri_blocks& b_;
  int n_, count_, outs_;
  i64 np_;
  std::vector<double> scratch_;
};

} // namespace

void nddo_fock_jk_supermatrix(double* J, double* Ka, double* Kb, const double* Pa,
                              const double* Pb, const double* V, int n,
                              const nddo_eri_blocks* blocks) {
  if (n <= 0) return;
  const i64 np = i64{n} * (n + 1) / 2;
  const bool both = Ka != Kb;
  if (!blocks) {
    std::vector<double> Ps(both ? 0 : static_cast<std::size_t>(np));
    jk_dense(J, Ka, Kb, Pa, Pb, V, n, Ps.data());
    return;
  }
  std::fill(J, J + np, 0.0);
  std::fill(Ka, Ka + np, 0.0);
  if (!both) {
    // The closed-shell walk straight on the molecule's matrices: each block
    // reads and writes them through its packed index map, and the scaling
    // of the dense kernel's end is applied once to the sums.
    // Every element written before it is read: no zero fill first.
    const std::unique_ptr<double[]> Ps_store(new double[static_cast<std::size_t>(np)]);
    double* Ps = Ps_store.get();
    for (i64 p = 0; p < np; ++p) Ps[p] = Pa[p] + Pb[p];
    std::vector<i64> map(static_cast<std::size_t>(i64{blocks->largest} * (blocks->largest + 1) / 2));
    for (const nddo_eri_block& k : blocks->blocks) {
      const int* g = blocks->functions_of(k);
      int m = 0;
      while (m < k.n && g[m] < n) ++m;
      if (m == 0) continue;
      for (int p = 0, at = 0; p < m; ++p)
        for (int q = 0; q <= p; ++q, ++at) map[static_cast<std::size_t>(at)] = pk_fock_builds(g[p], g[q]);
      if (m == 2) {
        jk_pair_of_single_functions(J, Ka, Pa, Ps, V + k.offset, map.data());
        continue;
      }
      jk_walk_one_spin(J, Ka, Pa, Ps, V + k.offset, m,
                       [&](i64 p) { return map[static_cast<std::size_t>(p)]; });
    }
    finish(Ka, n, false);
    finish(J, n, true);
    return;
  }
  std::fill(Kb, Kb + np, 0.0);
  BlockWalk w(*blocks, n, 2, 3);
  const double* in[2] = {Pa, Pb};
  double* out[3] = {J, Ka, Kb};
  w.run(in, out, [&](const nddo_eri_block& k, int m) {
    jk_dense(w.local(2), w.local(3), w.local(4), w.local(0), w.local(1), V + k.offset, m,
             w.local(5));
  });
}

void nddo_fock_j_supermatrix(double* J, const double* P, const double* V, int n,
                             const nddo_eri_blocks* blocks) {
  if (n <= 0) return;
  if (!blocks) {
    j_dense(J, P, V, n);
    return;
  }
  std::fill(J, J + i64{n} * (n + 1) / 2, 0.0);
  BlockWalk w(*blocks, n, 1, 1);
  double* out[1] = {J};
  w.run(&P, out, [&](const nddo_eri_block& k, int m) {
    j_dense(w.local(1), w.local(0), V + k.offset, m);
  });
}

void nddo_pair_density_jk(double* Gamma, const double* A, const double* B, const double* C,
                          const double* D, int n, const nddo_eri_blocks* blocks) {
  if (!blocks) {
    pair_density_jk_dense(Gamma, A, B, C, D, n);
    return;
  }
  BlockWalk w(*blocks, n, 4, 0);
  const double* in[4] = {A, B, C, D};
  // A pair of single functions (two s atoms) reads the molecule's matrices
  // at its three places: the same values as gathered.
  auto pair_of_singles = [&](const nddo_eri_block& k) {
    const int* g = blocks->functions_of(k);
    if (k.n != 2 || g[0] >= n || g[1] >= n) return false;
    const i64 at[3] = {pk_fock_builds(g[0], g[0]), pk_fock_builds(g[1], g[0]),
                       pk_fock_builds(g[1], g[1])};
    pair_density_jk_dense(Gamma + k.offset, A, B, C, D, 2, [&](i64 p) { return at[p]; });
    return true;
  };
  w.run(
      in, nullptr,
      [&](const nddo_eri_block& k, int m) {
        pair_density_jk_dense(Gamma + k.offset, w.local(0), w.local(1), w.local(2), w.local(3), m);
      },
      pair_of_singles);
}

void nddo_pair_density_j(double* Gamma, const double* A, const double* B, int n,
                         const nddo_eri_blocks* blocks) {
  if (!blocks) {
    pair_density_j_dense(Gamma, A, B, n);
    return;
  }
  BlockWalk w(*blocks, n, 2, 0);
  const double* in[2] = {A, B};
  w.run(in, nullptr, [&](const nddo_eri_block& k, int m) {
    pair_density_j_dense(Gamma + k.offset, w.local(0), w.local(1), m);
  });
}

void nddo_print_bond_population(const double* Da, const double* Db, const int* first, int natom) {
  std::printf(" pop:\n");
  for (int a = 0; a < natom; ++a) {
    const int size = first[a + 1] - first[a];
    for (int l = 0; (l + 1) * (l + 1) <= size; ++l) {
      double s = 0.0;
      for (int m = first[a] + l * l; m < first[a] + (l + 1) * (l + 1); ++m)
        s += Da[pk_fock_builds(m, m)] + Db[pk_fock_builds(m, m)];
      std::printf(" %8.5lf", s);
    }
    std::printf("\n");
  }
  std::vector<double> B(static_cast<std::size_t>(natom) * (natom + 1) / 2, 0.0);
  for (int a = 1; a < natom; ++a)
    for (int b = 0; b < a; ++b) {
      double s = 0.0;
      for (int m = first[b]; m < first[b + 1]; ++m)
        for (int v = first[a]; v < first[a + 1]; ++v)
          s += Da[pk_fock_builds(m, v)] * Da[pk_fock_builds(m, v)] + Db[pk_fock_builds(m, v)] * Db[pk_fock_builds(m, v)];
      B[static_cast<std::size_t>(pk_fock_builds(a, b))] = 2.0 * s;
    }
  std::printf(" bond:\n");
  out_print_matrix(B.data(), natom, 0, 0);
  std::fflush(stdout);
}

void nddo_compact_coulomb_build(double* J, const double* P, const double* list, const int* first,
                                int natom) {
  for_each_compact(first, natom, [&](i64 t, int i, int j, int k, int l, bool) {
    const i64 ij = pk_fock_builds(i, j), kl = pk_fock_builds(k, l);
    const double v = list[t];
    J[kl] += (i == j ? 1.0 : 2.0) * v * P[ij];
    if (kl != ij) J[ij] += (k == l ? 1.0 : 2.0) * v * P[kl];
  });
}

void nddo_compact_exchange_build(double* K, const double* P, const double* list, const int* first,
                                 int natom) {
  const int n = first[natom];
  for (int a = 0; a < n; ++a) K[pk_fock_builds(a, a)] *= 0.5;
  for_each_compact(first, natom, [&](i64 t, int i, int j, int k, int l, bool) {
    double w = list[t] * (i == j ? 0.5 : 1.0) * (k == l ? 0.5 : 1.0);
    if (pk_fock_builds(k, l) == pk_fock_builds(i, j)) w *= 0.5;
    K[pk_fock_builds(j, l)] -= P[pk_fock_builds(i, k)] * w;
    K[pk_fock_builds(j, k)] -= P[pk_fock_builds(i, l)] * w;
    K[pk_fock_builds(i, l)] -= P[pk_fock_builds(j, k)] * w;
    K[pk_fock_builds(i, k)] -= P[pk_fock_builds(j, l)] * w;
  });
  for (int a = 0; a < n; ++a) K[pk_fock_builds(a, a)] *= 2.0;
}

void nddo_compact_coulomb_density(double* out, const double* P, const int* first, int natom) {
  for_each_compact(first, natom, [&](i64 t, int i, int j, int k, int l, bool) {
    const i64 ij = pk_fock_builds(i, j), kl = pk_fock_builds(k, l);
    const double c = kl == ij ? 0.5 : 1.0;
    out[t] = c * (i == j ? 1.0 : 2.0) * (k == l ? 1.0 : 2.0) * P[ij] * P[kl];
  });
}

void nddo_compact_exchange_density(double* out, const double* P, const int* first, int natom) {
  for_each_compact(first, natom, [&](i64 t, int i, int j, int k, int l, bool) {
    double w = 2.0 * (i == j ? 0.5 : 1.0) * (k == l ? 0.5 : 1.0);
    if (pk_fock_builds(k, l) == pk_fock_builds(i, j)) w *= 0.5;
    out[t] -= w * (P[pk_fock_builds(i, k)] * P[pk_fock_builds(j, l)] + P[pk_fock_builds(i, l)] * P[pk_fock_builds(j, k)]);
  });
}

void nddo_scf_small_loop_test(const double* H, const double* list, const double* C, const double* e,
                              const int* first, int na, int nb, int n, int natom) {
  const i64 np = i64{n} * (n + 1) / 2, nn = i64{n} * n;
  std::vector<double> S(static_cast<std::size_t>(np), 0.0),
      V(static_cast<std::size_t>(np * (np + 1) / 2), 0.0);
  for (int a = 0; a < n; ++a) S[static_cast<std::size_t>(pk_fock_builds(a, a))] = 1.0;
  nddo_eri_scatter_coulomb_pairs(V.data(), list, first, natom);
  std::vector<double> Ca(C, C + nn), Cb(C, C + nn), ea(e, e + n), eb(e, e + n);
  double energy = 0.0;
  scf_small_loop(S.data(), H, V.data(), Ca.data(), Cb.data(), ea.data(), eb.data(), &energy, n, na,
                 nb, na == nb ? 1 : 0);
  if (na == nb) {
    std::printf("e:\n");
    out_print_matrix(ea.data(), 1, n, 0);
    std::printf("C:\n");
    out_print_matrix(Ca.data(), n, n, 0);
  } else {
    std::printf("ea:\n");
    out_print_matrix(ea.data(), 1, n, 0);
    std::printf("Ca:\n");
    out_print_matrix(Ca.data(), n, n, 0);
    std::printf("eb:\n");
    out_print_matrix(eb.data(), 1, n, 0);
    std::printf("Cb:\n");
    out_print_matrix(Cb.data(), n, n, 0);
  }
  std::fflush(stdout);
}

} // namespace talvero
