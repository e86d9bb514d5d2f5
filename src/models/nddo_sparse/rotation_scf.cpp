// Rotation SCF of the screened NDDO driver and its kernels over the
// pair-block integrals.
#include "models/nddo_sparse/rotation_scf.hpp"

#include "models/nddo/nddo_data_record.hpp"
#include "numeric/kernels/divided_differences.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace rotation_scf_detail {
namespace {

using Vec = std::vector<double>;

inline std::size_t pair_pos(int a, int b) {
  return a >= b ? static_cast<std::size_t>(a) * (a + 1) / 2 + b : static_cast<std::size_t>(b) * (b + 1) / 2 + a;
}
inline std::size_t packed_size(int n) { return static_cast<std::size_t>(n) * (n + 1) / 2; }

// The one-centre pairs (m, d), d <= m, of all atoms in the order of the
// integrals.
struct KetList {
  std::vector<int> m, d;
  std::vector<std::size_t> at; // packed position of (m, d)
};
KetList ket_list(const nddo_pair_block_layout& lay) {
  KetList k;
  const int N = lay.pairs.natom();
  for (int c = 0; c < N; ++c)
    for (int m = lay.o_offset[c]; m < lay.o_offset[c + 1]; ++m)
      for (int d = lay.o_offset[c]; d <= m; ++d) {
        k.m.push_back(m);
        k.d.push_back(d);
        k.at.push_back(pair_pos(m, d));
      }
  return k;
}

// Walks the held integrals in their order: visit(at, k, l, t, f) for the
// bra pair (k, l), the ket pair t of kets and the weight f of the value
// (1/2 for the two copies of an integral of two different one-centre
// pairs, 1 otherwise). The held count must match the layout.
template <class Visit>
void walk(const nddo_pair_block_layout& lay, const KetList& kets, std::size_t held, Visit&& visit) {
  const int N = lay.pairs.natom();
  const int* F = lay.o_offset.data();
  const std::size_t nff = kets.m.size();
  if (static_cast<std::int64_t>(nff) != lay.nff) {
    std::printf("\n pair-block layout with %lld one-centre pairs for %zu\n", static_cast<long long>(lay.nff), nff);
    run_abort();
  }
  std::size_t at = 0;
  for (int i = 0; i < N; ++i) {
    if (lay.owner[i] != run_state.rank) continue;
    for (int e = 0; e < lay.pairs.L[i]; ++e) {
      const int j = lay.pairs.list(i)[e];
      for (int k = F[i]; k < F[i + 1]; ++k)
        for (int l = F[j]; l < (j == i ? k + 1 : F[j + 1]); ++l) {
          if (at + nff > held) {
            std::printf("\n pair-block integrals shorter than their layout\n");
            run_abort();
          }
          visit(at, k, l, j == i);
          at += nff;
        }
    }
  }
}

void broadcast_packed(Vec& D, std::span<const double> src, int n) {
  D.assign(packed_size(n), 0.0);
  if (run_state.master) std::copy(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(D.size()), D.begin());
  message_long(D.data(), static_cast<std::int64_t>(D.size()), MSG_DOUBLE, 0, 'b');
}

void reduce_to(std::span<double> out, Vec& v) {
  message_long(v.data(), static_cast<std::int64_t>(v.size()), MSG_DOUBLE, 0, '+');
  if (run_state.master) std::copy(v.begin(), v.end(), out.begin());
}

struct spin_outputs {
  std::span<double> ja, jb, ka, kb;
};
struct spin_sums {
  Vec *ja, *jb, *ka, *kb;
};

// The Coulomb and exchange sums of both spins onto the master; a closed
// shell's beta outputs are copies of the alpha ones.
void reduce_spins(spin_outputs out, spin_sums v, bool closed) {
  reduce_to(out.ja, *v.ja);
  reduce_to(out.ka, *v.ka);
  if (!closed) {
    reduce_to(out.jb, *v.jb);
    reduce_to(out.kb, *v.kb);
  } else if (run_state.master) {
    std::copy(v.ja->begin(), v.ja->end(), out.jb.begin());
    std::copy(v.ka->begin(), v.ka->end(), out.kb.begin());
  }
}

// Packed exchange sums of one integral: slot (p, r) += w D(q, s) over the
// orderings (p, q) of (k, l) and (r, s) of (m, d).
inline void exchange_add(double* K, const double* D, int k, int l, int m, int d, double w) {
  K[pair_pos(k, m)] += w * D[pair_pos(l, d)];
  if (m != d) K[pair_pos(k, d)] += w * D[pair_pos(l, m)];
  if (k != l) {
    K[pair_pos(l, m)] += w * D[pair_pos(k, d)];
    if (m != d) K[pair_pos(l, d)] += w * D[pair_pos(k, m)];
  }
}

// Slot (p, r) of the packed sums above counts the element twice (once as
// (p, r), once as (r, p)) off the diagonal: halve there and negate.
void exchange_finish(Vec& K, int n) {
  for (int p = 0; p < n; ++p)
    for (int r = 0; r < p; ++r) K[pair_pos(p, r)] *= 0.5;
  for (double& x : K) x = -x;
}

} // namespace
} // namespace rotation_scf_detail

using namespace rotation_scf_detail;

std::int64_t nddo_pair_block_count(const nddo_pair_block_layout& lay, int rank) {
  const int N = lay.pairs.natom();
  std::int64_t w = 0;
  for (int i = 0; i < N; ++i) {
    if (lay.owner[i] != rank) continue;
    const std::int64_t ni = lay.o_offset[i + 1] - lay.o_offset[i];
    std::int64_t before = 0;
    for (int e = 0; e < lay.pairs.L[i]; ++e) {
      const int j = lay.pairs.list(i)[e];
      if (j < i) before += lay.o_offset[j + 1] - lay.o_offset[j];
    }
    w += ni * (ni + 1) / 2 + ni * before;
  }
  return w * lay.nff;
}

void nddo_fock_pair_ab(std::span<double> Ja, std::span<double> Jb, std::span<double> Ka, std::span<double> Kb,
                       std::span<const double> Da, std::span<const double> Db, std::span<const double> integrals,
                       const nddo_pair_block_layout& lay, int closed) {
  const int n = lay.o_offset[lay.pairs.natom()];
  const std::size_t np = packed_size(n);
  Vec da, db;
  broadcast_packed(da, Da, n);
  if (!closed) broadcast_packed(db, Db, n);
  // Densities with the off-diagonal elements counted twice, for the
  // Coulomb sums over packed pairs.
  auto doubled = [&](const Vec& D) {
    Vec w(D);
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < p; ++q) w[pair_pos(p, q)] *= 2;
    return w;
  };
  const Vec wa = doubled(da), wb = closed ? Vec{} : doubled(db);
  Vec ja(np, 0.0), jb(closed ? 0 : np, 0.0), ka(np, 0.0), kb(closed ? 0 : np, 0.0);
  const KetList kets = ket_list(lay);
  const std::size_t nff = kets.m.size();
  walk(lay, kets, integrals.size(), [&](std::size_t at, int k, int l, bool one_centre) {
    const double* g = integrals.data() + at;
    const std::size_t b = pair_pos(k, l);
    const double bdeg = k == l ? 1.0 : 2.0;
    double sa = 0, sb = 0;
    for (std::size_t t = 0; t < nff; ++t) {
      const std::size_t tt = kets.at[t];
      const bool same = tt == b;
      const double v = (one_centre && !same ? 0.5 : 1.0) * g[t];
      const double sw = same ? 1.0 : 2.0;
      const int m = kets.m[t], d = kets.d[t];
      sa += v * wa[tt];
      if (!same) ja[tt] += v * bdeg * da[b];
      exchange_add(ka.data(), da.data(), k, l, m, d, sw * v);
      if (!closed) {
        sb += v * wb[tt];
        if (!same) jb[tt] += v * bdeg * db[b];
        exchange_add(kb.data(), db.data(), k, l, m, d, sw * v);
      }
    }
    ja[b] += sa;
    if (!closed) jb[b] += sb;
  });
  exchange_finish(ka, n);
  if (!closed) exchange_finish(kb, n);
  reduce_spins({Ja, Jb, Ka, Kb}, {&ja, &jb, &ka, &kb}, closed);
}

void nddo_fock_pair_ab_full(std::span<double> Ja, std::span<double> Jb, std::span<double> Ka,
                            std::span<double> Kb, std::span<const double> Da, std::span<const double> Db,
                            std::span<const double> integrals, const nddo_pair_block_layout& lay, int closed) {
  const int n = lay.o_offset[lay.pairs.natom()];
  const std::size_t nn = static_cast<std::size_t>(n) * n, np = packed_size(n);
  auto full = [&](std::span<const double> src) {
    Vec D(nn, 0.0);
    if (run_state.master) std::copy(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(nn), D.begin());
    message_long(D.data(), static_cast<std::int64_t>(nn), MSG_DOUBLE, 0, 'b');
    return D;
  };
  const Vec da = full(Da), db = closed ? Vec{} : full(Db);
  // The Coulomb sums see D_rs + D_sr of each packed pair.
  auto pair_sums = [&](const Vec& D) {
    Vec w(np);
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q)
        w[pair_pos(p, q)] = p == q ? D[p + static_cast<std::size_t>(n) * p] : D[p + static_cast<std::size_t>(n) * q] + D[q + static_cast<std::size_t>(n) * p];
    return w;
  };
  const Vec wa = pair_sums(da), wb = closed ? Vec{} : pair_sums(db);
  Vec ja(np, 0.0), jb(closed ? 0 : np, 0.0), ka(nn, 0.0), kb(closed ? 0 : nn, 0.0);
  const KetList kets = ket_list(lay);
  const std::size_t nff = kets.m.size();
  // Every distinct index order (p, q, r, s) of an integral adds
  // D(q, s) to K(p, r).
  auto exchange = [&](Vec& K, const Vec& D, int k, int l, int m, int d, bool same, double v) {
    const int bra[2][2] = {{k, l}, {l, k}}, ket[2][2] = {{m, d}, {d, m}};
    for (int x = 0; x < (k == l ? 1 : 2); ++x)
      for (int y = 0; y < (m == d ? 1 : 2); ++y) {
        const int p = bra[x][0], q = bra[x][1], r = ket[y][0], s = ket[y][1];
        K[p + static_cast<std::size_t>(n) * r] -= v * D[q + static_cast<std::size_t>(n) * s];
        if (!same) K[r + static_cast<std::size_t>(n) * p] -= v * D[s + static_cast<std::size_t>(n) * q];
      }
  };
  walk(lay, kets, integrals.size(), [&](std::size_t at, int k, int l, bool one_centre) {
    const double* g = integrals.data() + at;
    const std::size_t b = pair_pos(k, l);
    double sa = 0, sb = 0;
    for (std::size_t t = 0; t < nff; ++t) {
      const std::size_t tt = kets.at[t];
      const bool same = tt == b;
      const double v = (one_centre && !same ? 0.5 : 1.0) * g[t];
      sa += v * wa[tt];
      if (!same) ja[tt] += v * wa[b];
      exchange(ka, da, k, l, kets.m[t], kets.d[t], same, v);
      if (!closed) {
        sb += v * wb[tt];
        if (!same) jb[tt] += v * wb[b];
        exchange(kb, db, k, l, kets.m[t], kets.d[t], same, v);
      }
    }
    ja[b] += sa;
    if (!closed) jb[b] += sb;
  });
  reduce_spins({Ja, Jb, Ka, Kb}, {&ja, &jb, &ka, &kb}, closed);
}

void nddo_fock_pair_closed(std::span<double> gamma, std::span<const double> P, const nddo_pair_block_layout& lay) {
  const int n = lay.o_offset[lay.pairs.natom()];
  Vec p;
  broadcast_packed(p, P, n);
  const KetList kets = ket_list(lay);
  const std::size_t nff = kets.m.size();
  walk(lay, kets, gamma.size(), [&](std::size_t at, int k, int l, bool one_centre) {
    const std::size_t b = pair_pos(k, l);
    const double bdeg = k == l ? 1.0 : 2.0;
    for (std::size_t t = 0; t < nff; ++t) {
      const std::size_t tt = kets.at[t];
      const bool same = tt == b;
      const double f = one_centre && !same ? 0.5 : 1.0;
      // 1/2 x the number of distinct index orders x P(b) P(t).
      const double orders = bdeg * (kets.m[t] == kets.d[t] ? 1.0 : 2.0) * (same ? 1.0 : 2.0);
      gamma[at + t] = 0.5 * f * orders * p[b] * p[tt];
    }
  });
}

void nddo_fock_pair_open(std::span<double> gamma, std::span<const double> D, const nddo_pair_block_layout& lay) {
  const int n = lay.o_offset[lay.pairs.natom()];
  Vec dd;
  broadcast_packed(dd, D, n);
  const double* x = dd.data();
  const KetList kets = ket_list(lay);
  const std::size_t nff = kets.m.size();
  walk(lay, kets, gamma.size(), [&](std::size_t at, int k, int l, bool one_centre) {
    const std::size_t b = pair_pos(k, l);
    for (std::size_t t = 0; t < nff; ++t) {
      const int m = kets.m[t], d = kets.d[t];
      const bool same = kets.at[t] == b;
      const double f = one_centre && !same ? 0.5 : 1.0;
      // Sum over the orderings of D(p, r) D(q, s); the bra-ket swap gives
      // the same products again.
      double s = x[pair_pos(k, m)] * x[pair_pos(l, d)];
      if (m != d) s += x[pair_pos(k, d)] * x[pair_pos(l, m)];
      if (k != l) {
        s += x[pair_pos(l, m)] * x[pair_pos(k, d)];
        if (m != d) s += x[pair_pos(l, d)] * x[pair_pos(k, m)];
      }
      gamma[at + t] -= 0.5 * f * (same ? 1.0 : 2.0) * s;
    }
  });
}

void nddo_driver_core_gradient(std::span<double> gradient, std::span<const double> xyz,
                               std::span<const nddo_atom_type_rec* const> elements) {
  const int N = static_cast<int>(elements.size());
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < i; ++j) {
      double r[3], r2 = 0;
      for (int c = 0; c < 3; ++c) {
        r[c] = xyz[3 * i + c] - xyz[3 * j + c];
        r2 += r[c] * r[c];
      }
      const double f = -elements[i]->nval * elements[j]->nval / (r2 * std::sqrt(r2));
      for (int c = 0; c < 3; ++c) {
        gradient[3 * i + c] += f * r[c];
        gradient[3 * j + c] -= f * r[c];
      }
    }
}

// ------------------------------------------------------------------ SCF

namespace rotation_scf_detail {
namespace {

// Master-side dense algebra of the SCF: n x n matrices column-major;
// orbitals as rows of U (orbital k at k n).
struct Dense {
  int n;
  // C = A B A with A symmetric n x n (column-major) and B packed; packed out.
  Vec congruence(const Vec& A, const Vec& B) const {
    Vec T(static_cast<std::size_t>(n) * n, 0.0), C(packed_size(n), 0.0);
    for (int c = 0; c < n; ++c)
      for (int k = 0; k < n; ++k) {
        const double a = A[k + static_cast<std::size_t>(c) * n];
        if (a == 0) continue;
        double* t = &T[static_cast<std::size_t>(c) * n];
        for (int r = 0; r < n; ++r) t[r] += B[pair_pos(r, k)] * a;
      }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        double v = 0;
        const double* t = &T[static_cast<std::size_t>(j) * n];
        for (int k = 0; k < n; ++k) v += A[k + static_cast<std::size_t>(i) * n] * t[k];
        C[pair_pos(i, j)] = v;
      }
    return C;
  }
  // Packed projector sum over orbitals [from, to).
  Vec projector(const Vec& U, int from, int to) const {
    Vec D(packed_size(n), 0.0);
    for (int k = from; k < to; ++k) {
      const double* u = &U[static_cast<std::size_t>(k) * n];
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) D[pair_pos(i, j)] += u[i] * u[j];
    }
    return D;
  }
  // Rows F u_k of the orbitals, packed F.
  Vec apply(const Vec& F, const Vec& U, int count) const {
    Vec T(static_cast<std::size_t>(count) * n, 0.0);
    for (int k = 0; k < count; ++k) {
      const double* u = &U[static_cast<std::size_t>(k) * n];
      double* t = &T[static_cast<std::size_t>(k) * n];
      for (int i = 0; i < n; ++i) {
        double v = 0;
        for (int j = 0; j < n; ++j) v += F[pair_pos(i, j)] * u[j];
        t[i] = v;
      }
    }
    return T;
  }
  double trace_product(const Vec& A, const Vec& B) const {
    double t = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) t += (i == j ? 1.0 : 2.0) * A[pair_pos(i, j)] * B[pair_pos(i, j)];
    return t;
  }
};

double dot(const double* a, const double* b, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// One spin's orbitals and preconditioner.
struct Spin {
  Vec U;    // n x n, orbital k at k n (Loewdin basis)
  Vec e;    // orbital energies of the last block diagonalisation
  Vec prec; // occ x virt, pair (i, a) at occ a' + i with a' = a - occ
  Vec step; // the same layout: the rotation angles
  int occ = 0;
};

// Collective: diagonalises the occupied and the virtual block of the
// Loewdin-basis Fock matrix F (packed, master) and rotates the orbitals
// into their eigenvectors; rebuilds the preconditioner.
void block_diagonalise(Spin& s, const Vec& F, const Dense& dn) {
  const int n = dn.n, occ = s.occ, vir = n - occ;
  const bool master = run_state.master;
  for (int part = 0; part < 2; ++part) {
    const int first = part == 0 ? 0 : occ, m = part == 0 ? occ : vir;
    if (m <= 0) continue;
    Vec A(master ? packed_size(m) : 0), V(master ? static_cast<std::size_t>(m) * m : 0), w(master ? m : 0);
    Vec FU;
    if (master) {
      Vec block(s.U.begin() + static_cast<std::ptrdiff_t>(first) * n,
                s.U.begin() + static_cast<std::ptrdiff_t>(first + m) * n);
      FU = dn.apply(F, block, m);
      for (int i = 0; i < m; ++i)
        for (int j = 0; j <= i; ++j) A[pair_pos(i, j)] = dot(&block[static_cast<std::size_t>(i) * n], &FU[static_cast<std::size_t>(j) * n], n);
    }
    eig_sym_mpi(A.data(), V.data(), w.data(), m);
    if (!master) continue;
    Vec rotated(static_cast<std::size_t>(m) * n, 0.0);
    for (int k = 0; k < m; ++k)
      for (int j = 0; j < m; ++j) {
        const double c = V[static_cast<std::size_t>(k) * m + j];
        const double* u = &s.U[static_cast<std::size_t>(first + j) * n];
        double* r = &rotated[static_cast<std::size_t>(k) * n];
        for (int i = 0; i < n; ++i) r[i] += c * u[i];
      }
    std::copy(rotated.begin(), rotated.end(), s.U.begin() + static_cast<std::ptrdiff_t>(first) * n);
    for (int k = 0; k < m; ++k) s.e[first + k] = w[k];
  }
  if (!master || occ == 0 || vir == 0) return;
  double smallest = INFINITY;
  for (int i = 0; i < occ; ++i)
    for (int a = occ; a < n; ++a) smallest = std::min(smallest, s.e[a] - s.e[i]);
  const double shift = std::max(0.0, 0.25 - smallest);
  for (int i = 0; i < occ; ++i)
    for (int a = occ; a < n; ++a)
      s.prec[static_cast<std::size_t>(occ) * (a - occ) + i] = 1.0 / (s.e[a] - s.e[i] + shift);
}

// Master: the steps -g prec from the occupied-virtual gradient of the
// Loewdin-basis Fock matrix; returns the largest |g|.
double rotation_steps(Spin& s, const Vec& F, const Dense& dn) {
  const int n = dn.n, occ = s.occ;
  if (occ == 0 || occ == n) return 0;
  const Vec FU = dn.apply(F, s.U, occ);
  double g = 0;
  for (int a = occ; a < n; ++a)
    for (int i = 0; i < occ; ++i) {
      // With the rotation u_i <- cos t u_i - sin t u_a, dE/dt = -2 F_ia per
      // spin: the gradient element is -F_ia.
      const double gia = -dot(&s.U[static_cast<std::size_t>(a) * n], &FU[static_cast<std::size_t>(i) * n], n);
      const std::size_t at = static_cast<std::size_t>(occ) * (a - occ) + i;
      g = std::max(g, std::fabs(gia));
      s.step[at] = -gia * s.prec[at];
    }
  return g;
}

} // namespace
} // namespace rotation_scf_detail

nddo_unrestricted_scf_result nddo_scf_unrestricted(const nddo_unrestricted_scf_args& a,
                                                   const nddo_pair_block_layout& lay) {
  timer_op("scf", '0');
  timer_op("scf", '-');
  const int n = lay.o_offset[lay.pairs.natom()];
  const bool master = run_state.master;
  const bool closed = a.Na == a.Nb;
  const Dense dn{n};
  const std::size_t np = packed_size(n), nn = static_cast<std::size_t>(n) * n;
  nddo_unrestricted_scf_result res;
  double E_core = master ? *a.energy : 0.0;
  // X = S^-1/2 from the eigenpairs of S (kept for the overlap weights).
  Vec Sv(master ? nn : 0), lam(master ? n : 0), X(master ? nn : 0);
  if (master) {
    Vec Sp(a.S.begin(), a.S.begin() + static_cast<std::ptrdiff_t>(np));
    eig_sym(Sp.data(), Sv.data(), lam.data(), n);
    for (int k = 0; k < n; ++k) {
      if (!(lam[k] > 0)) {
        std::printf("\n overlap of the NDDO functions not positive definite (eigenvalue %g)\n", lam[k]);
        std::fflush(stdout);
        run_abort();
      }
      const double f = 1.0 / std::sqrt(lam[k]);
      const double* v = &Sv[static_cast<std::size_t>(k) * n];
      for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) X[r + static_cast<std::size_t>(c) * n] += f * v[r] * v[c];
    }
  }
  // Orthonormal start orbitals, taken in the Loewdin basis.
  Spin sa, sb;
  sa.occ = a.Na;
  sb.occ = a.Nb;
  for (Spin* s : {&sa, &sb}) {
    if (!master) continue;
    s->e.assign(n, 0.0);
    s->prec.assign(static_cast<std::size_t>(s->occ) * (n - s->occ), 0.0);
    s->step = s->prec;
  }
  {
    Vec V(nn, 0.0);
    if (master) std::copy(a.U.begin(), a.U.begin() + static_cast<std::ptrdiff_t>(nn), V.begin());
    const Vec W = V;
    orth_gram_schmidt_mpi(V.data(), W.data(), n, n);
    if (master) {
      sa.U = V;
      if (!closed) sb.U = V;
    }
  }
  Vec Ja(master ? np : 0), Jb(Ja.size()), Ka(Ja.size()), Kb(Ja.size());
  Vec Da, Db, Fa, Fb; // atomic-function densities and Fock matrices of the last iteration
  int flag = 0;
  double E = 0, g = 0;
  for (int it = 0;; ++it) {
    if (master) {
      Da = dn.congruence(X, dn.projector(sa.U, 0, a.Na));
      Db = closed ? Da : dn.congruence(X, dn.projector(sb.U, 0, a.Nb));
    }
    nddo_fock_pair_ab(Ja, Jb, Ka, Kb, Da, Db, a.integrals, lay, closed ? 1 : 0);
    Vec Fla, Flb; // Loewdin basis
    if (master) {
      Fa.assign(np, 0.0);
      Fb.assign(np, 0.0);
      for (std::size_t k = 0; k < np; ++k) {
        Fa[k] = a.H[k] + Ja[k] + Jb[k] + Ka[k];
        Fb[k] = a.H[k] + Ja[k] + Jb[k] + Kb[k];
      }
      const Vec Hp(a.H.begin(), a.H.begin() + static_cast<std::ptrdiff_t>(np));
      E = E_core + 0.5 * (dn.trace_product(Da, Hp) + dn.trace_product(Da, Fa) + dn.trace_product(Db, Hp) +
                          dn.trace_product(Db, Fb));
      Fla = dn.congruence(X, Fa);
      if (!closed) Flb = dn.congruence(X, Fb);
    }
    if (it == 0 || flag) {
      block_diagonalise(sa, Fla, dn);
      if (!closed) block_diagonalise(sb, Flb, dn);
    }
    double x = 0;
    if (master) {
      g = rotation_steps(sa, Fla, dn);
      if (!closed) g = std::max(g, rotation_steps(sb, Flb, dn));
      for (const Spin* s : {&sa, &sb})
        for (double t : s->step) x = std::max(x, std::fabs(t));
      if (x > 0.25) {
        const double f = 0.25 / x;
        x = 0;
        for (Spin* s : {&sa, &sb})
          for (double& t : s->step) {
            t *= f;
            x = std::max(x, std::fabs(t));
          }
      }
      std::printf(" it=%3d: E=%18.12lf g=%12.10lf x=%12.10lf\n", it, E, g, x);
      std::fflush(stdout);
    }
    res.steps.push_back(x);
    res.iterations = it + 1;
    if (flag) break;
    // 1: converged, 2: at the iteration limit. A limit below 2 also ends
    // after the next energy, so that the energy and densities returned
    // always belong to the final orbitals.
    if (master) flag = a.tolerance > g ? 1 : it + 2 >= a.limit ? 2 : 0;
    message(&flag, 1, MSG_INT, 0, 'b');
    for (Spin* s : {&sa, &sb}) {
      if (closed && s == &sb) break;
      double* occ = master ? s->U.data() : nullptr;
      double* vir = master ? occ + static_cast<std::size_t>(s->occ) * n : nullptr;
      mat_rotate_by_angles(occ, vir, master ? s->step.data() : nullptr, n, s->occ, n - s->occ);
    }
  }
  res.converged = flag == 1;
  if (master && !res.converged) {
    // The energy and gradient that follow are not those of an SCF solution.
    std::printf(" rotation SCF not converged in %d iterations (g=%12.10lf)\n", res.iterations, g);
    std::fflush(stdout);
  }
  message(&E, 1, MSG_DOUBLE, 0, 'b');
  message(&g, 1, MSG_DOUBLE, 0, 'b');
  message(res.steps.data(), static_cast<int>(res.steps.size()), MSG_DOUBLE, 0, 'b');
  res.energy = E;
  res.gradient = g;
  Vec P;
  if (master) {
    *a.energy = E;
    std::copy(sa.U.begin(), sa.U.end(), a.U.begin());
    std::copy(sa.e.begin(), sa.e.end(), a.e.begin());
    P.assign(np, 0.0);
    for (std::size_t k = 0; k < np; ++k) P[k] = Da[k] + Db[k];
    std::copy(P.begin(), P.end(), a.W1.begin());
    // B = sum_s D'_s X F_s + (D'_s X F_s)^T with D'_s the Loewdin-basis
    // density; dE = Tr(dX B) and dX = V (phi o (V^T dS V)) V^T with phi the
    // divided differences of lambda^-1/2.
    Vec B(nn, 0.0);
    for (const Spin* s : {&sa, closed ? &sa : &sb}) {
      const Vec& F = s == &sa ? Fa : Fb;
      const Vec XF = [&] { // X F, column-major
        Vec t(nn, 0.0);
        for (int c = 0; c < n; ++c)
          for (int k = 0; k < n; ++k) {
            const double f = F[pair_pos(k, c)];
            for (int r = 0; r < n; ++r) t[r + static_cast<std::size_t>(c) * n] += X[r + static_cast<std::size_t>(k) * n] * f;
          }
        return t;
      }();
      // D' XF = sum_k u_k (u_k^T XF).
      for (int k = 0; k < s->occ; ++k) {
        const double* u = &s->U[static_cast<std::size_t>(k) * n];
        for (int c = 0; c < n; ++c) {
          const double w = dot(u, &XF[static_cast<std::size_t>(c) * n], n);
          for (int r = 0; r < n; ++r) {
            B[r + static_cast<std::size_t>(c) * n] += u[r] * w;
            B[c + static_cast<std::size_t>(r) * n] += u[r] * w;
          }
        }
      }
    }
    Vec Bt(np, 0.0), Q(np, 0.0);
    for (int k = 0; k < n; ++k) {
      const Vec Bv = [&] {
        Vec t(n, 0.0);
        const double* v = &Sv[static_cast<std::size_t>(k) * n];
        for (int c = 0; c < n; ++c) t[c] = dot(&B[static_cast<std::size_t>(c) * n], v, n);
        return t;
      }();
      for (int l = 0; l <= k; ++l) Bt[pair_pos(k, l)] = dot(Bv.data(), &Sv[static_cast<std::size_t>(l) * n], n);
    }
    orth_invsqrt_divdiff(Q.data(), Bt.data(), lam.data(), n, 0);
    std::fill(a.W2.begin(), a.W2.begin() + static_cast<std::ptrdiff_t>(np), 0.0);
    for (int k = 0; k < n; ++k)
      for (int l = 0; l < n; ++l) {
        const double q = Q[pair_pos(k, l)];
        const double* vk = &Sv[static_cast<std::size_t>(k) * n];
        const double* vl = &Sv[static_cast<std::size_t>(l) * n];
        for (int i = 0; i < n; ++i)
          for (int j = 0; j <= i; ++j) a.W2[pair_pos(i, j)] += q * vk[i] * vl[j];
      }
  }
  nddo_fock_pair_closed(a.gamma, P, lay);
  nddo_fock_pair_open(a.gamma, Da, lay);
  nddo_fock_pair_open(a.gamma, Db, lay);
  timer_op("scf", '+');
  timer_op("scf", 'r');
  return res;
}

} // namespace talvero
