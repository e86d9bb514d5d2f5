// The second-order effective Hamiltonian of the reference and the singles
// (CIS2): the CIS matrix bordered by the reference, with the couplings
// through the doubles (reference-doubles and singles-doubles, denominators
// of the doubles) and through the triples that a single and a first-order
// double make (the ground-state correlation E2 and its exclusion terms).
// The CIS2 driver prints the eigenvalues of the bordered CIS matrix and of
// the effective Hamiltonian in the basis of its eigenvectors; the CIS3
// driver applies the second- and then the third-order operator vector by
// vector in those bases.
#include "correlation/spin_orbital/so_cc2.hpp"
#include "correlation/spin_orbital/so_drivers.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/record_name.hpp"
#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Index arithmetic of the blocks (first index fastest) and of the packed
// matrix (element (r, s), r >= s, at r (r + 1) / 2 + s).
struct cis2_index {
  i64 no, nv;
  i64 ov(i64 a, i64 i) const { return a + nv * i; }
  i64 oo(i64 i, i64 j) const { return i + no * j; }
  i64 vv(i64 a, i64 b) const { return a + nv * b; }
  i64 vvoo(i64 a, i64 b, i64 i, i64 j) const { return a + nv * (b + nv * (i + no * j)); }
  i64 vovo(i64 a, i64 i, i64 b, i64 j) const { return a + nv * (i + no * (b + nv * j)); }
  i64 vooo(i64 a, i64 i, i64 j, i64 k) const { return a + nv * (i + no * (j + no * k)); }
  i64 vvvo(i64 a, i64 b, i64 c, i64 i) const { return a + nv * (b + nv * (c + nv * i)); }
  i64 single(i64 a, i64 i) const { return 1 + a + nv * i; }
  static i64 packed(i64 r, i64 s) { return r * (r + 1) / 2 + s; }
};

// The CIS matrix bordered by a zero reference row and column, packed.
void bordered_cis(double* A, const double* Foo, const double* Fvv, const double* Rvovo,
                  so_dims d) {
  const i64 n1 = d.vo(), N = n1 + 1;
  MemDoubles cis(n1 * (n1 + 1) / 2);
  so_cis_matrix_packed(cis.data(), Foo, Fvv, Rvovo, d);
  vec_fill(A, N * (N + 1) / 2, 0.0);
  for (i64 p = 0; p < n1; ++p)
    for (i64 q = 0; q <= p; ++q) A[cis2_index::packed(p + 1, q + 1)] = cis[cis2_index::packed(p, q)];
}

// A = the packed M(k, l) = v_k . s_l (k >= l) of the rows of V and S.
void project_rows(double* A, const double* V, const double* S, i64 N) {
  for (i64 k = 0; k < N; ++k)
    for (i64 l = 0; l <= k; ++l) A[cis2_index::packed(k, l)] = vec_dot(V + N * k, S + N * l, N);
}

void print_row_cis2(const char* label, const double* e, i64 N) {
  std::printf("%s\n", label);
  out_print_matrix(e, 1, int(N), 0);
  std::fflush(stdout);
}

} // namespace

void so_cis2_effective_hamiltonian(double* H, const double* Foo, const double* Fvo,
                                   const double* Fvv, const double* Rvooo, const double* Rvovo,
                                   const double* Rvvoo, const double* Rvvvo, so_dims d) {
  const cis2_index x{d.no, d.nv};
  const i64 no = d.no, nv = d.nv, n1 = d.vo(), M = d.vvoo();
  vec_fill(H, (n1 + 1) * (n1 + 2) / 2, 0.0);
  auto h = [&](i64 r, i64 s) -> double& { return H[cis2_index::packed(r, s)]; };

  // The bordered CIS matrix.
  for (i64 i = 0; i < no; ++i)
    for (i64 a = 0; a < nv; ++a) h(x.single(a, i), 0) += Fvo[x.ov(a, i)];
  for (i64 a = 0; a < nv; ++a)
    for (i64 i = 0; i < no; ++i)
      for (i64 j = 0; j <= i; ++j) h(x.single(a, i), x.single(a, j)) -= Foo[x.oo(j, i)];
  for (i64 i = 0; i < no; ++i)
    for (i64 a = 0; a < nv; ++a)
      for (i64 b = 0; b <= a; ++b) h(x.single(a, i), x.single(b, i)) += Fvv[x.vv(b, a)];
  for (i64 i = 0; i < no; ++i)
    for (i64 a = 0; a < nv; ++a)
      for (i64 j = 0; j < no; ++j)
        for (i64 b = 0; b < nv; ++b)
          if (x.single(b, j) <= x.single(a, i))
            h(x.single(a, i), x.single(b, j)) -= Rvovo[x.vovo(b, i, a, j)];

  MemDoubles t2(M), g2(M), u2(M), W(M), Xoo(d.oo()), Xvv(d.vv()), y1(n1);
  // A virtual pair degenerate with an occupied pair has no first-order
  // amplitude: the run stops rather than dividing by zero.
  auto denominator = [&](i64 a, i64 b, i64 i, i64 j) {
    const double D = Fvv[x.vv(a, a)] + Fvv[x.vv(b, b)] - Foo[x.oo(i, i)] - Foo[x.oo(j, j)];
    if (D == 0.0) {
      std::printf("\n CIS2: the doubles denominator of virtuals %lld, %lld and occupied %lld,"
                  " %lld is zero\n",
                  static_cast<long long>(a), static_cast<long long>(b),
                  static_cast<long long>(i), static_cast<long long>(j));
      std::fflush(stdout);
      run_abort();
    }
    return D;
  };
  // First-order doubles and the second-order energy.
  double E2 = 0.0;
  for (i64 j = 0; j < no; ++j)
    for (i64 i = 0; i < no; ++i)
      for (i64 b = 0; b < nv; ++b)
        for (i64 a = 0; a < nv; ++a) {
          const i64 p = x.vvoo(a, b, i, j);
          t2[p] = -Rvvoo[p] / denominator(a, b, i, j);
          E2 += t2[p] * (0.25 * Rvvoo[p]);
        }
  // Intermediates of t2 and Rvvoo.
  for (i64 i = 0; i < no; ++i)
    for (i64 a = 0; a < nv; ++a)
      for (i64 j = 0; j < no; ++j)
        for (i64 b = 0; b < nv; ++b) {
          double s = 0.0;
          for (i64 m = 0; m < no; ++m)
            for (i64 c = 0; c < nv; ++c)
              s += t2[x.vvoo(b, c, j, m)] * Rvvoo[x.vvoo(a, c, i, m)] +
                   t2[x.vvoo(a, c, i, m)] * Rvvoo[x.vvoo(b, c, j, m)];
          W[x.vovo(b, j, a, i)] = 0.5 * s;
        }
  for (i64 i = 0; i < no; ++i)
    for (i64 j = 0; j < no; ++j) {
      double s = 0.0;
      for (i64 k = 0; k < no; ++k)
        for (i64 b = 0; b < nv; ++b)
          for (i64 c = 0; c < nv; ++c)
            s += t2[x.vvoo(c, b, j, k)] * Rvvoo[x.vvoo(c, b, i, k)] +
                 t2[x.vvoo(c, b, i, k)] * Rvvoo[x.vvoo(c, b, j, k)];
      Xoo[x.oo(j, i)] = 0.25 * s;
    }
  for (i64 a = 0; a < nv; ++a)
    for (i64 b = 0; b < nv; ++b) {
      double s = 0.0;
      for (i64 k = 0; k < no; ++k)
        for (i64 l = 0; l < no; ++l)
          for (i64 c = 0; c < nv; ++c)
            s += t2[x.vvoo(b, c, l, k)] * Rvvoo[x.vvoo(a, c, l, k)] +
                 t2[x.vvoo(a, c, l, k)] * Rvvoo[x.vvoo(b, c, l, k)];
      Xvv[x.vv(b, a)] = 0.25 * s;
    }

  h(0, 0) += E2;
  for (i64 r = 1; r <= n1; ++r) h(r, r) += E2;
  // Half of the reference-single coupling: t2 with the couplings of the
  // single to the doubles.
  for (i64 i = 0; i < no; ++i)
    for (i64 a = 0; a < nv; ++a) {
      double s = 0.0;
      for (i64 k = 0; k < no; ++k)
        for (i64 b = 0; b < nv; ++b) {
          s += t2[x.vvoo(a, b, i, k)] * Fvo[x.ov(b, k)];
          for (i64 c = 0; c < nv; ++c)
            s += t2[x.vvoo(c, b, i, k)] * (0.5 * Rvvvo[x.vvvo(c, b, a, k)]);
        }
      for (i64 k = 0; k < no; ++k)
        for (i64 l = 0; l < no; ++l)
          for (i64 c = 0; c < nv; ++c)
            s -= (0.5 * Rvooo[x.vooo(c, i, l, k)]) * t2[x.vvoo(c, a, l, k)];
      h(x.single(a, i), 0) += 0.5 * s;
    }
  for (i64 a = 0; a < nv; ++a)
    for (i64 i = 0; i < no; ++i)
      for (i64 j = 0; j <= i; ++j) h(x.single(a, i), x.single(a, j)) -= Xoo[x.oo(j, i)];
  for (i64 i = 0; i < no; ++i)
    for (i64 a = 0; a < nv; ++a)
      for (i64 b = 0; b <= a; ++b) h(x.single(a, i), x.single(b, i)) -= Xvv[x.vv(b, a)];
  for (i64 i = 0; i < no; ++i)
    for (i64 a = 0; a < nv; ++a)
      for (i64 j = 0; j < no; ++j)
        for (i64 b = 0; b < nv; ++b)
          if (x.single(b, j) <= x.single(a, i))
            h(x.single(a, i), x.single(b, j)) += W[x.vovo(b, j, a, i)];

  // Each single's couplings to the doubles, their first-order response and
  // its contraction back onto the singles and the reference.
  for (i64 i = 0; i < no; ++i)
    for (i64 a = 0; a < nv; ++a) {
      const i64 r = x.single(a, i);
      vec_fill(g2.data(), M, 0.0);
      for (i64 k = 0; k < no; ++k)
        for (i64 b = 0; b < nv; ++b) {
          const double f = Fvo[x.ov(b, k)];
          g2[x.vvoo(a, b, i, k)] += f;
          g2[x.vvoo(b, a, i, k)] -= f;
          g2[x.vvoo(a, b, k, i)] -= f;
          g2[x.vvoo(b, a, k, i)] += f;
        }
      for (i64 k = 0; k < no; ++k)
        for (i64 l = 0; l < no; ++l)
          for (i64 c = 0; c < nv; ++c) {
            const double g = Rvooo[x.vooo(c, i, l, k)];
            g2[x.vvoo(c, a, l, k)] -= g;
            g2[x.vvoo(a, c, l, k)] += g;
          }
      for (i64 k = 0; k < no; ++k)
        for (i64 b = 0; b < nv; ++b)
          for (i64 c = 0; c < nv; ++c) {
            const double g = Rvvvo[x.vvvo(c, b, a, k)];
            g2[x.vvoo(c, b, i, k)] += g;
            g2[x.vvoo(c, b, k, i)] -= g;
          }
      vec_fill(y1.data(), n1, 0.0);
      double e = 0.0;
      for (i64 k = 0; k < no; ++k)
        for (i64 l = 0; l < no; ++l)
          for (i64 c = 0; c < nv; ++c)
            for (i64 b = 0; b < nv; ++b) {
              // Only the elements that hold the single can be nonzero.
              if (l != i && k != i && b != a && c != a) continue;
              const i64 p = x.vvoo(b, c, l, k);
              const double u = -g2[p] / denominator(b, c, l, k);
              u2[p] = u;
              if (u == 0.0) continue;
              y1[x.ov(b, l)] += u * Fvo[x.ov(c, k)];
              for (i64 m = 0; m < no; ++m) y1[x.ov(b, m)] -= u * (0.5 * Rvooo[x.vooo(c, m, k, l)]);
              for (i64 dd = 0; dd < nv; ++dd)
                y1[x.ov(dd, l)] += u * (0.5 * Rvvvo[x.vvvo(b, c, dd, k)]);
              e += u * (0.25 * Rvvoo[p]);
            }
      h(r, 0) += 0.5 * e;
      for (i64 l = 0; l < no; ++l)
        for (i64 b = 0; b < nv; ++b)
          if (x.single(b, l) <= r) h(r, x.single(b, l)) += y1[x.ov(b, l)];
    }
}

void so_run_cis2(const so_call& c) {
  const so_dims d = c.dims;
  const so_record_set& rs = c.records;
  const i64 n1 = d.vo(), N = n1 + 1, M = d.vvoo();
  MemDoubles Foo(d.oo()), Fvo(n1), Fvv(d.vv()), Rvooo(d.vooo()), V(M), Rvovo(M), Rvvvo(d.vvvo());
  rec_read_as(rs.Foo, Foo.data(), d.oo());
  rec_read_as(rs.Fvo, Fvo.data(), n1);
  rec_read_as(rs.Fvv, Fvv.data(), d.vv());
  rec_read_as(rs.Rvooo, Rvooo.data(), d.vooo());
  rec_read_as(rs.Rvvoo, V.data(), M);
  rec_read_as(rs.Rvovo, Rvovo.data(), M);
  rec_read_as(rs.Rvvvo, Rvvvo.data(), d.vvvo());
  // The CIS matrix bordered by a zero reference row and column.
  MemDoubles A(N * (N + 1) / 2), U(N * N), e(N);
  bordered_cis(A.data(), Foo.data(), Fvv.data(), Rvovo.data(), d);
  eig_jacobi(A.data(), U.data(), e.data(), int(N), 0);
  print_row_cis2("E0:", e.data(), N);
  so_cis2_effective_hamiltonian(A.data(), Foo.data(), Fvo.data(), Fvv.data(), Rvooo.data(),
                                Rvovo.data(), V.data(), Rvvvo.data(), d);
  // M(k, l) = u_k . H u_l in the basis of the bordered CIS eigenvectors.
  MemDoubles HU(N * N), Mk(N * (N + 1) / 2);
  for (i64 l = 0; l < N; ++l) {
    const double* u = U.data() + N * l;
    double* hu = HU.data() + N * l;
    for (i64 r = 0; r < N; ++r) {
      double s = 0.0;
      for (i64 q = 0; q < N; ++q)
        s += A[r >= q ? cis2_index::packed(r, q) : cis2_index::packed(q, r)] * u[q];
      hu[r] = s;
    }
  }
  project_rows(Mk.data(), U.data(), HU.data(), N);
  eig_sym(Mk.data(), HU.data(), e.data(), int(N));
  print_row_cis2("E:", e.data(), N);
}

namespace {

// The blocks and doubles arrays of the CIS3 passes.
struct cis3_work {
  so_dims d;
  const double *Foo, *Fvo, *Fvv, *Roooo, *Rvooo, *V, *Rvovo, *Rvvvo, *Rvvvv, *T0;
  double *X2, *Y2;
};

// s = the second-order operator on v = (v0, v1): the reference-singles
// coupling (weight 1 on both sides, so that the operator is symmetric when
// Fvo is not zero), the CIS block, the couplings through the first-order
// doubles X2 of v and the ground-state correlation carried by the singles.
void cis3_second_order(double* s, const double* v, const cis3_work& w) {
  const so_dims d = w.d;
  const i64 n1 = d.vo(), M = d.vvoo();
  const double* v1 = v + 1;
  double* s1 = s + 1;
  vec_fill(s, n1 + 1, 0.0);
  vec_axpy(s1, w.Fvo, n1, v[0]);
  s[0] += vec_dot(w.Fvo, v1, n1);
  so_t1_residual_t1_linear(s1, v1, w.Foo, w.Fvv, w.Rvovo, d);
  vec_fill(w.Y2, M, 0.0);
  vec_axpy(w.Y2, w.V, M, v[0]);
  so_t2_residual_from_t1(w.Y2, v1, w.Fvo, w.Rvooo, w.Rvvvo, d);
  vec_fill(w.X2, M, 0.0);
  so_t2_update_denominators(w.X2, w.Y2, w.Foo, w.Fvv, 0.0, d);
  s[0] += vec_dot(w.V, w.X2, M) / 4;
  so_t1_residual_from_t2(s1, w.X2, w.Fvo, w.Rvooo, w.Rvvvo, d);
  so_t1_residual_nonlinear(s1, v1, w.T0, w.V, 0.5, d);
  so_t1_residual_nonlinear(s1, v1, w.V, w.T0, 0.5, d);
}

// s = the third-order operator on v: the second-order one with the terms
// of the second-order doubles and of the singles-doubles products.
void cis3_third_order(double* s, const double* v, const cis3_work& w) {
  const so_dims d = w.d;
  const i64 M = d.vvoo();
  const double* v1 = v + 1;
  double* s1 = s + 1;
  cis3_second_order(s, v, w);
  vec_fill(w.Y2, M, 0.0);
  so_sd_bilinear_terms_full(s1, w.Y2, v1, w.T0, w.X2, w.Fvo, w.Rvooo, w.Rvvvo, 1.0, d);
  vec_fill(w.Y2, M, 0.0);
  so_t2_residual_t2_linear(w.Y2, w.X2, nullptr, nullptr, w.Roooo, w.Rvovo, w.Rvvvv, d);
  so_t2_residual_t1_nonlinear(w.Y2, v1, w.T0, w.Fvo, w.Rvooo, w.Rvvvo, 1.0, d);
  vec_fill(w.X2, M, 0.0);
  so_t2_update_denominators(w.X2, w.Y2, w.Foo, w.Fvv, 0.0, d);
  s[0] += vec_dot(w.V, w.X2, M) / 4;
  so_t1_residual_from_t2(s1, w.X2, w.Fvo, w.Rvooo, w.Rvvvo, d);
  vec_fill(w.Y2, M, 0.0);
  so_sd_products_all_blocks(s1, w.Y2, v1, w.T0, v1, w.T0, nullptr, nullptr, w.Roooo, w.Rvovo,
                            w.Rvvvv, d);
}

} // namespace

void so_run_cis3(const so_call& c) {
  const so_dims d = c.dims;
  const so_record_set& rs = c.records;
  const i64 n1 = d.vo(), N = n1 + 1, M = d.vvoo();
  if (c.IE < 0 || c.IE > n1) {
    std::printf("\n CIS3: IE = %d is out of range; give 0 <= IE <= %lld (the reference and the"
                " %lld singles excitations)\n",
                c.IE, static_cast<long long>(n1), static_cast<long long>(n1));
    std::fflush(stdout);
    run_abort();
  }
  MemDoubles Foo(d.oo()), Fvo(n1), Fvv(d.vv()), Roooo(d.oooo()), Rvooo(d.vooo()), V(M),
      Rvovo(M), Rvvvo(d.vvvo()), Rvvvv(d.vvvv());
  rec_read_as(rs.Foo, Foo.data(), d.oo());
  rec_read_as(rs.Fvo, Fvo.data(), n1);
  rec_read_as(rs.Fvv, Fvv.data(), d.vv());
  rec_read_as(rs.Roooo, Roooo.data(), d.oooo());
  rec_read_as(rs.Rvooo, Rvooo.data(), d.vooo());
  rec_read_as(rs.Rvvoo, V.data(), M);
  rec_read_as(rs.Rvovo, Rvovo.data(), M);
  rec_read_as(rs.Rvvvo, Rvvvo.data(), d.vvvo());
  rec_read_as(rs.Rvvvv, Rvvvv.data(), d.vvvv());
  MemDoubles T0(M), X2(M), Y2(M), A(N * (N + 1) / 2), U(N * N), S(N * N), e(N);
  bordered_cis(A.data(), Foo.data(), Fvv.data(), Rvovo.data(), d);
  eig_jacobi(A.data(), U.data(), e.data(), int(N), 0);
  print_row_cis2("E0:", e.data(), N);
  vec_fill(T0.data(), M, 0.0);
  so_t2_update_denominators(T0.data(), V.data(), Foo.data(), Fvv.data(), 0.0, d);
  const cis3_work w{d,           Foo.data(),   Fvo.data(),   Fvv.data(),   Roooo.data(),
                    Rvooo.data(), V.data(),     Rvovo.data(), Rvvvo.data(), Rvvvv.data(),
                    T0.data(),    X2.data(),    Y2.data()};
  // Second order in the basis of the bordered CIS vectors, then third order
  // in the basis of the second-order vectors.
  for (int order = 2; order <= 3; ++order) {
    for (i64 k = 0; k < N; ++k) {
      if (order == 2)
        cis3_second_order(S.data() + N * k, U.data() + N * k, w);
      else
        cis3_third_order(S.data() + N * k, U.data() + N * k, w);
      std::printf(".");
      std::fflush(stdout);
    }
    std::printf("\n");
    std::fflush(stdout);
    project_rows(A.data(), U.data(), S.data(), N);
    eig_jacobi(A.data(), U.data(), e.data(), int(N), int(N));
    if (order == 2) print_row_cis2("E2:", e.data(), N);
  }
  *c.energy = e[c.IE];
  print_row_cis2("E:", e.data(), N);
  std::printf("C:\n");
  out_print_matrix(U.data(), int(N), int(N), 0);
  std::fflush(stdout);
}

} // namespace talvero
