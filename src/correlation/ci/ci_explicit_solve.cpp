#include "correlation/ci/ci_explicit_solve.hpp"

#include "correlation/ci/ci_density_kernels.hpp"
#include "correlation/ci/ci_full_space.hpp"
#include "correlation/ci/ci_level_hamiltonian.hpp"
#include "correlation/ci/ci_occupations.hpp"
#include "correlation/ci/ci_strings.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

std::size_t sz_explicit_solve(i64 n) { return static_cast<std::size_t>(n); }

// Master: the eigenpairs ordered by <S^2> (at each position the first
// smallest of the remaining values swapped in with its energy and vector),
// then each run of values within 1e-5 of its first by energy.
void order_by_spin(std::vector<double>& V, std::vector<double>& w, std::vector<double>& s2,
                   i64 e) {
  for (i64 i = 0; i < e; ++i) {
    i64 best = i;
    for (i64 j = i + 1; j < e; ++j)
      if (s2[sz_explicit_solve(j)] < s2[sz_explicit_solve(best)]) best = j;
    if (best == i) continue;
    std::swap(s2[sz_explicit_solve(i)], s2[sz_explicit_solve(best)]);
    std::swap(w[sz_explicit_solve(i)], w[sz_explicit_solve(best)]);
    std::swap_ranges(V.begin() + i * e, V.begin() + (i + 1) * e, V.begin() + best * e);
  }
  for (i64 first = 0; first < e;) {
    i64 last = first + 1;
    while (last < e && std::fabs(s2[sz_explicit_solve(last)] - s2[sz_explicit_solve(first)]) < 1e-5) ++last;
    eig_sort_vectors(V.data() + first * e, w.data() + first, static_cast<int>(e),
                     static_cast<int>(last - first), 1);
    first = last;
  }
}

// Collective. All eigenpairs of the complete-space matrix H (packed, F =
// Fs^2 determinants ia + Fs ib of as many alpha as beta electrons) through
// its two blocks under the exchange of the alpha and beta strings, which
// H commutes with: the symmetric combinations (|ia ib> + |ib ia>)/sqrt 2
// (ia < ib) and |ia ia>, and the antisymmetric ones. Each block is a
// quarter of the work of the whole matrix. Vectors in the determinants,
// the values ascending, each vector's first largest component positive.
void eig_exchange_blocks(const double* H, double* V, double* w, i64 Fs) {
  const i64 F = Fs * Fs, ns = Fs * (Fs + 1) / 2, nt = Fs * (Fs - 1) / 2;
  const bool master = run_state.master != 0;
  auto h = [H](i64 I, i64 J) { return I >= J ? H[I * (I + 1) / 2 + J] : H[J * (J + 1) / 2 + I]; };
  // The combinations by rank: the symmetric ones (p <= q) at q(q+1)/2 + p,
  // the antisymmetric ones (p < q) at q(q-1)/2 + p.
  std::vector<double> S(sz_explicit_solve(master ? ns * (ns + 1) / 2 : 1)),
      A(sz_explicit_solve(master ? nt * (nt + 1) / 2 : 1)),
      Vs(sz_explicit_solve(master ? ns * ns : 1)), Va(sz_explicit_solve(master ? nt * nt : 1)),
      ws(sz_explicit_solve(ns)), wa(sz_explicit_solve(std::max<i64>(nt, 1)));
  const double r2 = 1.0 / std::sqrt(2.0);
  if (master) {
    for (i64 q = 0; q < Fs; ++q)
      for (i64 p = 0; p <= q; ++p)
        for (i64 s = 0; s < Fs; ++s)
          for (i64 r = 0; r <= s; ++r) {
            const i64 x = q * (q + 1) / 2 + p, y = s * (s + 1) / 2 + r;
            if (y > x) continue;
            const i64 pq = p + Fs * q, qp = q + Fs * p, rs = r + Fs * s, sr = s + Fs * r;
            double e = 0.0;
            if (p < q && r < s) {
              e = 0.5 * ((h(pq, rs) + h(pq, sr)) + (h(qp, rs) + h(qp, sr)));
              A[sz_explicit_solve((q * (q - 1) / 2 + p) * (q * (q - 1) / 2 + p + 1) / 2 +
                                  s * (s - 1) / 2 + r)] =
                  0.5 * ((h(pq, rs) - h(pq, sr)) - (h(qp, rs) - h(qp, sr)));
            } else if (p < q) {
              e = r2 * (h(pq, rs) + h(qp, rs));
            } else if (r < s) {
              e = r2 * (h(pq, rs) + h(pq, sr));
            } else {
              e = h(pq, rs);
            }
            S[sz_explicit_solve(x * (x + 1) / 2 + y)] = e;
          }
  }
  eig_sym_mpi(S.data(), Vs.data(), ws.data(), static_cast<int>(ns));
  if (nt > 0) eig_sym_mpi(A.data(), Va.data(), wa.data(), static_cast<int>(nt));
  if (!master) return;
  std::fill(V, V + F * F, 0.0);
  for (i64 k = 0; k < ns; ++k) {
    double* v = V + k * F;
    const double* y = Vs.data() + k * ns;
    for (i64 q = 0; q < Fs; ++q)
      for (i64 p = 0; p <= q; ++p) {
        const double c = y[q * (q + 1) / 2 + p];
        v[p + Fs * q] = p < q ? r2 * c : c;
        v[q + Fs * p] = p < q ? r2 * c : c;
      }
    w[k] = ws[sz_explicit_solve(k)];
  }
  for (i64 k = 0; k < nt; ++k) {
    double* v = V + (ns + k) * F;
    const double* y = Va.data() + k * nt;
    for (i64 q = 0; q < Fs; ++q)
      for (i64 p = 0; p < q; ++p) {
        const double c = r2 * y[q * (q - 1) / 2 + p];
        v[p + Fs * q] = c;
        v[q + Fs * p] = -c;
      }
    w[ns + k] = wa[sz_explicit_solve(k)];
  }
  eig_sort_vectors(V, w, static_cast<int>(F), static_cast<int>(F), 1);
}

} // namespace

void mcscf_dci_explicit_solve(const dci_explicit_solve_args& a) {
  const bool level = a.K >= 0;
  const i64 e = level ? i64(dci_level_space_tables(a.na, a.nb, a.n, a.K).dimension)
                      : dci_full_string_count(a.n, a.na) * dci_full_string_count(a.n, a.nb);
  const i64 T = i64(a.n) * (a.n + 1) / 2, TT = T * (T + 1) / 2, packed = e * (e + 1) / 2;
  std::vector<double> h, g, H, V, w;
  if (run_state.master) {
    h.resize(sz_explicit_solve(T));
    g.resize(sz_explicit_solve(TT));
    rec_read_as(a.h_record, h.data(), T);
    rec_read_as(a.eri_record, g.data(), TT);
    H.resize(sz_explicit_solve(packed));
    V.resize(sz_explicit_solve(e * e));
    w.resize(sz_explicit_solve(e));
  }
  // The matrix of H - E_ref (level space) or of H (complete space).
  double shift = 0.0;
  if (level) {
    double eref = 0.0;
    dci_build_hamiltonian_matrix(H.data(), &eref, h.data(), g.data(), a.na, a.nb, a.n, a.K);
    if (run_state.master) shift = eref + *a.core_energy;
  } else {
    dci_full_hamiltonian_matrix(H.data(), h.data(), g.data(), 0, a.na, a.nb, a.n);
    if (run_state.master) shift = *a.core_energy;
  }
  if (!level && a.na == a.nb)
    eig_exchange_blocks(H.data(), V.data(), w.data(), dci_full_string_count(a.n, a.na));
  else
    eig_sym_mpi(H.data(), V.data(), w.data(), static_cast<int>(e));
  if (run_state.master)
    for (double& x : w) x += shift;
  if (!level) {
    std::vector<double> s2(sz_explicit_solve(e), 0.0);
    dci_full_spin_square_values(s2.data(), V.data(), a.na, a.nb, a.n, static_cast<int>(e));
    if (run_state.master) order_by_spin(V, w, s2, e);
  }
  if (run_state.master) {
    rec_write_as(a.energy_record, w.data(), e);
    rec_write_as(a.vector_record, V.data(), e * e);
    if (!level && a.print) {
      dci_full_print_vectors(V.data(), w.data(), a.na, a.nb, a.n, a.M, e > 32 ? 0.01 : 0.0);
      std::fflush(stdout);
    }
  }

  // Density matrix over the determinants (packed, in H's storage).
  int weighted = run_state.master && a.weights ? 1 : 0;
  message(&weighted, 1, MSG_INT, 0, 'b');
  if (run_state.master) {
    std::fill(H.begin(), H.end(), 0.0);
    auto add = [&](const double* x, const double* y, double f) {
      for (i64 I = 0; I < e; ++I)
        for (i64 J = 0; J <= I; ++J) H[sz_explicit_solve(I * (I + 1) / 2 + J)] += f * (x[I] * y[J] + y[I] * x[J]);
    };
    if (weighted) {
      for (int k = 0; k < a.M; ++k) add(V.data() + k * e, V.data() + k * e, 0.5 * a.weights[k]);
    } else {
      add(V.data() + a.s0 * e, V.data() + a.s1 * e, 0.5);
    }
  }
  std::vector<double> D1(run_state.master ? sz_explicit_solve(T) : 0), P(run_state.master ? sz_explicit_solve(TT) : 0);
  if (level)
    dci_density_from_matrix(H.data(), D1.data(), P.data(), a.na, a.nb, a.n, a.K,
                            weighted || a.s0 == a.s1 ? 1 : 0);
  else
    dci_full_matrix_density(H.data(), D1.data(), P.data(), a.na, a.nb, a.n);
  if (run_state.master) {
    rec_write_as(a.d_record, D1.data(), T);
    rec_write_as(a.p_record, P.data(), TT);
  }
}

} // namespace talvero
