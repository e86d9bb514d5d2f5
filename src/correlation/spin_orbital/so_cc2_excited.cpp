// Spin-orbital CC2 excited state: the product of the CC2 Jacobian with a
// singles-and-doubles trial vector, and the driver that follows one root
// from its CIS start by Rayleigh quotients, DIIS and Jacobi steps.
#include "correlation/spin_orbital/so_cc2.hpp"
#include "correlation/spin_orbital/so_cc2_terms.hpp"

#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_ring.hpp"
#include "correlation/spin_orbital_solvers/so_diis.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/record_name.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Ix = so_index;

// The weighted product <X1, Y1> + 1/4 <X2, Y2>.
double weighted_cc2_excited(const double* X1, const double* X2, const double* Y1, const double* Y2,
                so_dims d) {
  return vec_dot(X1, Y1, d.vo()) + vec_dot(X2, Y2, d.vvoo()) / 4;
}

} // namespace

void so_cc2_jacobian_product(double* Y1, double* Y2, const double* T1, const double* T2,
                             const double* X1, const double* X2, const so_blocks_view& bl,
                             so_dims d) {
  const int no = d.no, nv = d.nv;
  const Ix ix(d);
  const i64 K = d.vo(), M = d.vvoo();
  const double *Foo = bl.Foo, *Fvo = bl.Fvo, *Fvv = bl.Fvv, *Roooo = bl.Roooo,
               *Rvooo = bl.Rvooo, *V = bl.V, *Rvovo = bl.Rvovo, *Rvvvo = bl.Rvvvo,
               *Rvvvv = bl.Rvvvv;
  auto t1 = [&](int a, int i) { return T1[ix.vo(a, i)]; };
  auto x1 = [&](int a, int i) { return X1[ix.vo(a, i)]; };
  // Each bilinear intermediate once with the amplitudes (T) and once with the
  // trial vector (X).
  MemDoubles WvvT(d.vv()), WvvX(d.vv()), WooT(d.oo()), WooX(d.oo()), WvoT(K), WvoX(K),
      MooX(d.oo()), MooT(d.oo());

  // ---- Singles rows.
  vec_fill(Y1, K, 0.0);
  so_t1_residual_t1_linear(Y1, X1, Foo, Fvv, Rvovo, d);
  so_cc2_vv_from_vvvo(WvvT.data(), Rvvvo, T1, ix, d);
  so_cc2_vv_from_vvvo(WvvX.data(), Rvvvo, X1, ix, d);
  so_cc2_oo_from_fvo_vooo(WooT.data(), Fvo, Rvooo, T1, ix, d);
  so_cc2_vo_from_vvoo(WvoT.data(), V, T1, ix, d);
  so_cc2_vo_from_vvoo(WvoX.data(), V, X1, ix, d);
  // The cubic singles term -V(c,d,k,l) T1(c,i) T1(a,k) T1(d,l) linearised
  // through MooT(k,i) = sum_c WvoT(c,k) T1(c,i) and MooX(k,i) = sum_c
  // WvoT(c,k) X1(c,i) + WvoX(c,k) T1(c,i).
  so_cc2_oo_from_vo_vo(MooT.data(), WvoT.data(), T1, ix, d);
  so_cc2_oo_from_vo_vo(MooX.data(), WvoT.data(), X1, ix, d);
  so_cc2_oo_from_vo_vo(WooX.data(), WvoX.data(), T1, ix, d);
  vec_axpy(MooX.data(), WooX.data(), d.oo(), 1.0);
  so_cc2_oo_from_fvo_vooo(WooX.data(), Fvo, Rvooo, X1, ix, d);
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int c = 0; c < nv; ++c)
        s += WvvT[ix.vv(c, a)] * x1(c, i) + WvvX[ix.vv(c, a)] * t1(c, i);
      for (int k = 0; k < no; ++k) {
        s -= WooX[ix.oo(k, i)] * t1(a, k) + WooT[ix.oo(k, i)] * x1(a, k);
        s -= MooX[ix.oo(k, i)] * t1(a, k) + MooT[ix.oo(k, i)] * x1(a, k);
      }
      Y1[ix.vo(a, i)] += s;
    }
  // The terms linear in the doubles.
  so_t1_residual_from_t2(Y1, X2, Fvo, Rvooo, Rvvvo, d);
  // -1/2 V (X1 T2 + T1 X2) through the oo and vv intermediates, and the
  // V(c,d,k,l) (X1(d,l) T2(a,c,i,k) + T1(d,l) X2(a,c,i,k)) term.
  so_cc2_oo_vv_from_vvoo(WooT.data(), WvvT.data(), V, T2, ix, d);
  so_cc2_oo_vv_from_vvoo(WooX.data(), WvvX.data(), V, X2, ix, d);
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int k = 0; k < no; ++k)
        s -= WooT[ix.oo(k, i)] * x1(a, k) + WooX[ix.oo(k, i)] * t1(a, k);
      for (int c = 0; c < nv; ++c)
        s -= WvvT[ix.vv(c, a)] * x1(c, i) + WvvX[ix.vv(c, a)] * t1(c, i);
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c)
          s += T2[ix.vvoo(a, c, i, k)] * WvoX[ix.vo(c, k)] +
               X2[ix.vvoo(a, c, i, k)] * WvoT[ix.vo(c, k)];
      Y1[ix.vo(a, i)] += s;
    }

  // ---- Doubles rows.
  vec_fill(Y2, M, 0.0);
  auto each = [&](auto f) {
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) Y2[ix.vvoo(a, b, i, j)] += f(a, b, i, j);
  };
  each([&](int a, int b, int i, int j) {
    double s = 0.0;
    for (int c = 0; c < nv; ++c)
      s += Rvvvo[ix.vvvo(a, b, c, j)] * x1(c, i) + Rvvvo[ix.vvvo(b, a, c, i)] * x1(c, j);
    for (int k = 0; k < no; ++k)
      s -= Rvooo[ix.vooo(a, k, i, j)] * x1(b, k) + Rvooo[ix.vooo(b, k, j, i)] * x1(a, k);
    return s;
  });
  {
    // Rvvvv(a,b,c,d) (X1(c,i) T1(d,j) + T1(c,i) X1(d,j)) through
    // W(a,b,c,j) = Rvvvv(a,b,c,d) S(d,j).
    // Rvvvv as the (abc, d) matrix times the (d, j) singles.
    MemDoubles WT(d.vvvo()), WX(d.vvvo());
    const i64 vvv = d.vv() * nv;
    so_matmul(Rvvvv, false, T1, false, WT.data(), vvv, nv, no, 1.0, 0.0);
    so_matmul(Rvvvv, false, X1, false, WX.data(), vvv, nv, no, 1.0, 0.0);
    each([&](int a, int b, int i, int j) {
      double s = 0.0;
      for (int c = 0; c < nv; ++c)
        s += WT[ix.vvvo(a, b, c, j)] * x1(c, i) + WX[ix.vvvo(a, b, c, j)] * t1(c, i);
      return s;
    });
  }
  MemDoubles GT(d.vooo()), GX(d.vooo());
  // Roooo(k,l,i,j) (X1(a,k) T1(b,l) + T1(a,k) X1(b,l)) through
  // G(a,l,i,j) = sum_k S(a,k) Roooo(k,l,i,j).
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int l = 0; l < no; ++l)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0, u = 0.0;
          for (int k = 0; k < no; ++k) {
            s += t1(a, k) * Roooo[ix.oooo(k, l, i, j)];
            u += x1(a, k) * Roooo[ix.oooo(k, l, i, j)];
          }
          GT[ix.vooo(a, l, i, j)] = s;
          GX[ix.vooo(a, l, i, j)] = u;
        }
  each([&](int a, int b, int i, int j) {
    double s = 0.0;
    for (int l = 0; l < no; ++l)
      s += GX[ix.vooo(a, l, i, j)] * t1(b, l) + GT[ix.vooo(a, l, i, j)] * x1(b, l);
    return s;
  });
  // The four vovo terms through G(x,k,p,q) = sum_c Rvovo(x,k,c,p) S(c,q).
  for (int q = 0; q < no; ++q)
    for (int p = 0; p < no; ++p)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0, u = 0.0;
          for (int c = 0; c < nv; ++c) {
            s += Rvovo[ix.vovo(a, k, c, p)] * t1(c, q);
            u += Rvovo[ix.vovo(a, k, c, p)] * x1(c, q);
          }
          GT[ix.vooo(a, k, p, q)] = s;
          GX[ix.vooo(a, k, p, q)] = u;
        }
  each([&](int a, int b, int i, int j) {
    double s = 0.0;
    for (int k = 0; k < no; ++k) {
      s += x1(a, k) * GT[ix.vooo(b, k, j, i)] + t1(a, k) * GX[ix.vooo(b, k, j, i)];
      s += x1(b, k) * GT[ix.vooo(a, k, i, j)] + t1(b, k) * GX[ix.vooo(a, k, i, j)];
      s -= x1(a, k) * GT[ix.vooo(b, k, i, j)] + t1(a, k) * GX[ix.vooo(b, k, i, j)];
      s -= x1(b, k) * GT[ix.vooo(a, k, j, i)] + t1(b, k) * GX[ix.vooo(a, k, j, i)];
    }
    return s;
  });
  {
    // Rvvvo(d,c,b,k) T1(d,i) T1(c,j) and its linearisation: P(b,k,c,i) =
    // sum_d Rvvvo(d,c,b,k) S(d,i), H(b,k,i,j) = sum_c P(b,k,c,i) S'(c,j).
    // Rvvvo as the (d, cbk) matrix: the products land at (c, b, k, i) and
    // are sorted to (b, k, c, i).
    MemDoubles PT(M), PX(M), W(M);
    auto sorted_product = [&](const double* S, double* P) {
      so_matmul(Rvvvo, true, S, false, W.data(), d.vv() * no, nv, no, 1.0, 0.0);
      for (int i = 0; i < no; ++i)
        for (int k = 0; k < no; ++k)
          for (int b = 0; b < nv; ++b)
            for (int c = 0; c < nv; ++c)
              P[ix.vovo(b, k, c, i)] = W[c + nv * (b + nv * (k + i64(no) * i))];
    };
    sorted_product(T1, PT.data());
    sorted_product(X1, PX.data());
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int k = 0; k < no; ++k)
          for (int b = 0; b < nv; ++b) {
            double s = 0.0, u = 0.0;
            for (int c = 0; c < nv; ++c) {
              s += PT[ix.vovo(b, k, c, i)] * t1(c, j);
              u += PX[ix.vovo(b, k, c, i)] * t1(c, j) + PT[ix.vovo(b, k, c, i)] * x1(c, j);
            }
            GT[ix.vooo(b, k, i, j)] = s;
            GX[ix.vooo(b, k, i, j)] = u;
          }
    each([&](int a, int b, int i, int j) {
      double s = 0.0;
      for (int k = 0; k < no; ++k)
        s += x1(a, k) * GT[ix.vooo(b, k, i, j)] + t1(a, k) * GX[ix.vooo(b, k, i, j)] -
             x1(b, k) * GT[ix.vooo(a, k, i, j)] - t1(b, k) * GX[ix.vooo(a, k, i, j)];
      return s;
    });
  }
  {
    // Rvooo(c,j,l,k) T1(a,l) T1(b,k) T1(c,i) - (i <-> j) and its
    // linearisation through O(i,j,l,k) = sum_c S(c,i) Rvooo(c,j,l,k); and
    // V(c,d,k,l) T1(c,i) T1(d,j) T1(a,k) T1(b,l) through P(k,l,i,j) =
    // sum_cd V(c,d,k,l) S(c,i) S'(d,j).
    MemDoubles OT(d.oooo()), OX(d.oooo()), PT(d.oooo()), PX(d.oooo());
    for (int k = 0; k < no; ++k)
      for (int l = 0; l < no; ++l)
        for (int j = 0; j < no; ++j)
          for (int i = 0; i < no; ++i) {
            double s = 0.0, u = 0.0;
            for (int c = 0; c < nv; ++c) {
              s += t1(c, i) * Rvooo[ix.vooo(c, j, l, k)];
              u += x1(c, i) * Rvooo[ix.vooo(c, j, l, k)];
            }
            OT[ix.oooo(i, j, l, k)] = s;
            OX[ix.oooo(i, j, l, k)] = u;
          }
    // P(k,l,i,j) with the singles of index j contracted first.
    MemDoubles QT(d.vooo()), QX(d.vooo());
    for (int j = 0; j < no; ++j)
      for (int l = 0; l < no; ++l)
        for (int k = 0; k < no; ++k)
          for (int c = 0; c < nv; ++c) {
            double s = 0.0, u = 0.0;
            for (int e = 0; e < nv; ++e) {
              s += V[ix.vvoo(c, e, k, l)] * t1(e, j);
              u += V[ix.vvoo(c, e, k, l)] * x1(e, j);
            }
            QT[ix.vooo(c, k, l, j)] = s;
            QX[ix.vooo(c, k, l, j)] = u;
          }
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int l = 0; l < no; ++l)
          for (int k = 0; k < no; ++k) {
            double s = 0.0, u = 0.0;
            for (int c = 0; c < nv; ++c) {
              s += QT[ix.vooo(c, k, l, j)] * t1(c, i);
              u += QX[ix.vooo(c, k, l, j)] * t1(c, i) + QT[ix.vooo(c, k, l, j)] * x1(c, i);
            }
            PT[ix.oooo(k, l, i, j)] = s;
            PX[ix.oooo(k, l, i, j)] = u;
          }
    // With the singles pairs E0(a,b,p,q) = T1(a,p) T1(b,q) and EX(a,b,p,q) =
    // X1(a,p) T1(b,q) + T1(a,p) X1(b,q) as (ab, pq) matrices: the Rvooo
    // terms are H(ab, ij) - H(ab, ji) with H = EX OT^T + E0 OX^T, the V term
    // E0 PX + EX PT.
    MemDoubles E0(M), EX(M), H(M), G(M);
    for (int q = 0; q < no; ++q)
      for (int p = 0; p < no; ++p)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) {
            E0[ix.vvoo(a, b, p, q)] = t1(a, p) * t1(b, q);
            EX[ix.vvoo(a, b, p, q)] = x1(a, p) * t1(b, q) + t1(a, p) * x1(b, q);
          }
    const i64 vv = d.vv(), oo = d.oo();
    so_matmul(EX.data(), false, OT.data(), true, H.data(), vv, oo, oo, 1.0, 0.0);
    so_matmul(E0.data(), false, OX.data(), true, H.data(), vv, oo, oo, 1.0, 1.0);
    so_matmul(E0.data(), false, PX.data(), false, G.data(), vv, oo, oo, 1.0, 0.0);
    so_matmul(EX.data(), false, PT.data(), false, G.data(), vv, oo, oo, 1.0, 1.0);
    each([&](int a, int b, int i, int j) {
      return H[ix.vvoo(a, b, i, j)] - H[ix.vvoo(a, b, j, i)] + G[ix.vvoo(a, b, i, j)];
    });
  }
  // The Fock terms: the doubles-doubles block of the Jacobian.
  each([&](int a, int b, int i, int j) {
    double s = 0.0;
    for (int c = 0; c < nv; ++c)
      s += Fvv[ix.vv(a, c)] * X2[ix.vvoo(c, b, i, j)] + Fvv[ix.vv(b, c)] * X2[ix.vvoo(a, c, i, j)];
    for (int k = 0; k < no; ++k)
      s -= Foo[ix.oo(i, k)] * X2[ix.vvoo(a, b, k, j)] + Foo[ix.oo(j, k)] * X2[ix.vvoo(a, b, i, k)];
    return s;
  });
}

void so_cis_matrix_packed(double* A, const double* Foo, const double* Fvv, const double* Rvovo,
                          so_dims d) {
  const Ix ix(d);
  const int nv = d.nv;
  const i64 n = d.vo();
  for (i64 p = 0; p < n; ++p) {
    const int a = int(p % nv), i = int(p / nv);
    for (i64 q = 0; q <= p; ++q) {
      const int b = int(q % nv), j = int(q / nv);
      double v = -Rvovo[ix.vovo(b, i, a, j)];
      if (i == j) v += Fvv[ix.vv(b, a)];
      if (a == b) v -= Foo[ix.oo(j, i)];
      A[q + p * (p + 1) / 2] = v;
    }
  }
}

void so_cc2_excited_run(const so_call& c) {
  const so_dims d = c.dims;
  const so_record_set& r = c.records;
  const i64 K = d.vo(), M = d.vvoo(), L = K + M;
  constexpr int kHistory = 8, kPasses = 128;
  constexpr double kThreshold = 1e-8;
  std::printf("\n CC2:\n");
  std::fflush(stdout);
  if (c.state < 0 || c.state >= K) {
    std::printf(" CC2: target state IE = %d, but there are only %lld singles excitations\n",
                c.state + 1, static_cast<long long>(K));
    std::fflush(stdout);
    run_abort();
  }
  const so_loaded_blocks blocks(c);
  const so_blocks_view b = blocks.view();
  MemDoubles T1(K), T2(M), X(L), Y(L), A(K * (K + 1) / 2), U(K * K), lambda(K);
  so_diis diis(L, kHistory);
  rec_read_as(r.Tvo, T1.data(), K);
  rec_read_as(r.Tvvoo, T2.data(), M);
  double *X1 = X.data(), *X2 = X.data() + K, *Y1 = Y.data(), *Y2 = Y.data() + K;

  so_cis_matrix_packed(A.data(), b.Foo, b.Fvv, b.Rvovo, d);
  eig_jacobi(A.data(), U.data(), lambda.data(), int(K), 0);
  const double* start = U.data() + K * c.state;
  std::printf(" E1=%13.10lf\n T1:\n", lambda[c.state]);
  out_print_matrix(start, d.nv, d.no, 0);
  vec_copy(X1, start, K);
  vec_fill(X2, M, 0.0);

  double omega = 0.0, g = 0.0;
  bool converged = false;
  for (int pass = 0; pass < kPasses; ++pass) {
    so_cc2_jacobian_product(Y1, Y2, T1.data(), T2.data(), X1, X2, b, d);
    const double xx = weighted_cc2_excited(X1, X2, X1, X2, d);
    omega = weighted_cc2_excited(X1, X2, Y1, Y2, d) / xx;
    vec_axpy(Y.data(), X.data(), L, -omega);
    g = std::sqrt(weighted_cc2_excited(Y1, Y2, Y1, Y2, d));
    std::printf(" E=%14.10lf g=%10.8lf\n", omega, g);
    std::fflush(stdout);
    if (g <= kThreshold) {
      converged = true;
      break;
    }
    diis.extrapolate({{X1, Y1, K, 1.0}, {X2, Y2, M, 0.25}});
    so_t1_update_denominators(X1, Y1, b.Foo, b.Fvv, 0.0, d);
    so_t2_update_denominators(X2, Y2, b.Foo, b.Fvv, 0.0, d);
    const double norm = weighted_cc2_excited(X1, X2, X1, X2, d);
    if (!(norm > 0.0)) {
      std::printf(" CC2: the trial vector of the excited state vanished\n");
      std::fflush(stdout);
      run_abort();
    }
    vec_scale(X.data(), L, std::sqrt(1.0 / norm));
  }
  if (!converged)
    run_stop_not_converged("CC2 excited-state equations", kPasses, "passes",
                           "a fixed limit of the S_ family", g);
  // The state's energy is the result: the ground state's and its excitation.
  *c.energy += omega;
}

} // namespace talvero
