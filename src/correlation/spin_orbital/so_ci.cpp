// Spin-orbital CI with the reference and all doubles (CID) or all singles
// and doubles (CISD), the lowest root grown from the first-order amplitudes
// by Jacobi steps in intermediate normalisation, each pass's vector the
// lowest Ritz vector of the kept passes with the reference until the
// residual is small, then the DIIS combination. Energies are relative to
// the reference determinant. After the iterations the CI vector is
// normalised and its one- and two-particle densities are written: each
// element is the coefficient of the Fock or integral element of the same
// name and position in the energy, E = sum D F + sum P R over the blocks.
#include "correlation/spin_orbital/so_cc2.hpp"
#include "correlation/spin_orbital/so_ccsd.hpp"
#include "correlation/spin_orbital/so_drivers.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_triples.hpp"
#include "correlation/spin_orbital_solvers/so_diis.hpp"
#include "correlation/spin_orbital_solvers/so_reference_ritz.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/record_name.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>
#include <string>

namespace talvero {

namespace {

using i64 = std::int64_t;

double quarter_dot_ci(const double* x, const double* y, i64 n) { return vec_dot(x, y, n) / 4; }

// A limit reached without convergence gives no energy and no densities:
// the run stops (one process).
[[noreturn]] void stop_not_converged_ci(const char* method, int passes, double G) {
  run_stop_not_converged((std::string(method) + " equations").c_str(), passes, "passes",
                         "a fixed limit of the S_ family", G);
}

void read_block_ci(record_name<double> r, MemDoubles& x, i64 n) { rec_read_as(r, x.data(), n); }

void clear_ci(MemDoubles& x, i64 n) { vec_fill(x.data(), n, 0.0); }

// The blocks of the CID iterations.
struct cid_blocks {
  const double *Foo, *Fvv, *Roooo, *V, *Rvovo, *Rvvvv;
};

// CID amplitudes in intermediate normalisation from the first-order ones
// (the " E2=" line and one line per pass, to G <= 1e-8 in at most passes);
// returns the energy of the last printed pass and sets *x = 1/4 T2.T2 of
// that pass's vector, which is the one left in T2. W is work space.
double cid_amplitudes(const cid_blocks& b, double* T2, double* W, so_dims d, int passes,
                      double* x_out, const char* method) {
  constexpr double kThreshold = 1e-8;
  const i64 M = d.vvoo();
  vec_fill(T2, M, 0.0);
  so_t2_update_denominators(T2, b.V, b.Foo, b.Fvv, 0.0, d);
  double x = quarter_dot_ci(T2, T2, M);
  std::printf(" E2=%12.8lf, T2=%12.8lf\n", quarter_dot_ci(b.V, T2, M), std::sqrt(x));
  std::fflush(stdout);
  double E = 0.0, G = 0.0;
  bool converged = false;
  so_reference_ritz ritz(M);
  so_diis diis(M);
  for (int pass = 0; pass < passes; ++pass) {
    vec_copy(W, b.V, M);
    so_t2_residual_t2_linear(W, T2, b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
    x = quarter_dot_ci(T2, T2, M);
    E = (quarter_dot_ci(b.V, T2, M) + quarter_dot_ci(W, T2, M)) / (1.0 + x);
    vec_axpy(W, T2, M, -E);
    G = std::sqrt(quarter_dot_ci(W, W, M));
    std::printf(" E =%12.8lf, T =%12.8lf, G =%12.8lf\n", E, std::sqrt(x), G);
    std::fflush(stdout);
    if (G <= kThreshold) {
      converged = true;
      break;
    }
    // The vector of the last printed energy is the one kept.
    if (pass + 1 < passes) {
      if (G > so_reference_ritz::kResidual)
        ritz.extrapolate(E, {{T2, W, b.V, M, 0.25}});
      else
        diis.extrapolate({{T2, W, M, 0.25}});
      so_t2_update_denominators(T2, W, b.Foo, b.Fvv, 0.0, d);
    }
  }
  if (!converged) stop_not_converged_ci(method, passes, G);
  *x_out = x;
  return E;
}

} // namespace

so_cisd_iteration so_cisd_amplitudes(const so_blocks_view& b, double* T1, double* T2, double* R1,
                                     double* R2, int passes, double threshold, so_dims d) {
  const i64 K = d.vo(), M = d.vvoo();
  so_cisd_iteration it;
  so_reference_ritz ritz(K + M);
  so_diis diis(K + M);
  for (int pass = 0; pass < passes; ++pass) {
    vec_copy(R1, b.Fvo, K);
    vec_copy(R2, b.V, M);
    so_add_sd_linear_terms(R1, R2, T1, T2, b, d);
    it.x = vec_dot(T1, T1, K) + quarter_dot_ci(T2, T2, M);
    it.E = (vec_dot(b.Fvo, T1, K) + quarter_dot_ci(b.V, T2, M) + vec_dot(R1, T1, K) +
            quarter_dot_ci(R2, T2, M)) /
           (1.0 + it.x);
    vec_axpy(R1, T1, K, -it.E);
    vec_axpy(R2, T2, M, -it.E);
    it.G = std::sqrt(vec_dot(R1, R1, K) + quarter_dot_ci(R2, R2, M));
    std::printf(" E =%12.8lf, T =%12.8lf, G =%12.8lf\n", it.E, std::sqrt(it.x), it.G);
    std::fflush(stdout);
    if (!std::isfinite(it.G)) break;
    if (it.G <= threshold) {
      it.converged = true;
      break;
    }
    // The vector of the last printed energy is the one kept.
    if (pass + 1 == passes) break;
    if (it.G > so_reference_ritz::kResidual)
      ritz.extrapolate(it.E, {{T1, R1, b.Fvo, K, 1.0}, {T2, R2, b.V, M, 0.25}});
    else
      diis.extrapolate({{T1, R1, K, 1.0}, {T2, R2, M, 0.25}});
    so_t1_update_denominators(T1, R1, b.Foo, b.Fvv, 0.0, d);
    so_t2_update_denominators(T2, R2, b.Foo, b.Fvv, 0.0, d);
  }
  return it;
}

void so_run_cid(const so_call& c) {
  constexpr int kPasses = 128;
  const so_dims d = c.dims;
  const so_record_set& r = c.records;
  const i64 M = d.vvoo();
  std::printf("\n CID:\n");
  std::fflush(stdout);
  MemDoubles Foo(d.oo()), Fvv(d.vv()), Roooo(d.oooo()), V(M), Rvovo(M), Rvvvv(d.vvvv());
  read_block_ci(r.Foo, Foo, d.oo());
  read_block_ci(r.Fvv, Fvv, d.vv());
  read_block_ci(r.Roooo, Roooo, d.oooo());
  read_block_ci(r.Rvvoo, V, M);
  read_block_ci(r.Rvovo, Rvovo, M);
  read_block_ci(r.Rvvvv, Rvvvv, d.vvvv());

  MemDoubles T2(M), W(M);
  double x = 0.0;
  const double E =
      cid_amplitudes({Foo.data(), Fvv.data(), Roooo.data(), V.data(), Rvovo.data(), Rvvvv.data()},
                     T2.data(), W.data(), d, kPasses, &x, "CID");
  *c.energy = E;

  const double s = 1.0 / std::sqrt(1.0 + x);
  vec_scale(T2.data(), M, s);
  MemDoubles Doo(d.oo()), Dvv(d.vv()), Poooo(d.oooo()), Pvvoo(M), Pvovo(M), Pvvvv(d.vvvv());
  clear_ci(Doo, d.oo());
  clear_ci(Dvv, d.vv());
  clear_ci(Poooo, d.oooo());
  clear_ci(Pvvoo, M);
  clear_ci(Pvovo, M);
  clear_ci(Pvvvv, d.vvvv());
  vec_axpy(Pvvoo.data(), T2.data(), M, s / 2);
  so_density_from_doubles(T2.data(), T2.data(), Doo.data(), Dvv.data(), Poooo.data(), Pvovo.data(),
                          Pvvvv.data(), d);
  rec_write_as(r.Doo, Doo.data(), d.oo());
  rec_write_as(r.Dvv, Dvv.data(), d.vv());
  rec_write_as(r.Poooo, Poooo.data(), d.oooo());
  rec_write_as(r.Pvvoo, Pvvoo.data(), M);
  rec_write_as(r.Pvovo, Pvovo.data(), M);
  rec_write_as(r.Pvvvv, Pvvvv.data(), d.vvvv());
}

void so_run_cisd(const so_call& c) {
  constexpr int kPasses = 32;
  constexpr double kThreshold = 1e-10;
  const so_dims d = c.dims;
  const so_record_set& r = c.records;
  const i64 K = d.vo(), M = d.vvoo();
  std::printf("\n CISD:\n");
  std::fflush(stdout);
  const so_loaded_blocks blocks(c);
  const MemDoubles &Foo = blocks.Foo, &Fvo = blocks.Fvo, &Fvv = blocks.Fvv, &V = blocks.Rvvoo;

  MemDoubles T1(K), R1(K), T2(M), R2(M);
  clear_ci(T1, K);
  clear_ci(T2, M);
  so_t1_update_denominators(T1.data(), Fvo.data(), Foo.data(), Fvv.data(), 0.0, d);
  so_t2_update_denominators(T2.data(), V.data(), Foo.data(), Fvv.data(), 0.0, d);
  {
    const double e1 = vec_dot(Fvo.data(), T1.data(), K), e2 = quarter_dot_ci(V.data(), T2.data(), M);
    const double n1 = vec_dot(T1.data(), T1.data(), K), n2 = quarter_dot_ci(T2.data(), T2.data(), M);
    std::printf(" E1=%12.8lf, T1=%12.8lf\n", e1, std::sqrt(n1));
    std::printf(" E2=%12.8lf, T2=%12.8lf\n", e2, std::sqrt(n2));
    std::printf(" E =%12.8lf, T =%12.8lf\n", e1 + e2, std::sqrt(n1 + n2));
    std::fflush(stdout);
  }

  const so_cisd_iteration it =
      so_cisd_amplitudes(blocks.view(), T1.data(), T2.data(), R1.data(), R2.data(), kPasses,
                         kThreshold, d);
  if (!it.converged) stop_not_converged_ci("CISD", kPasses, it.G);
  *c.energy = it.E;
  const double x = it.x;

  const double s = 1.0 / std::sqrt(1.0 + x);
  vec_scale(T1.data(), K, s);
  vec_scale(T2.data(), M, s);
  MemDoubles Doo(d.oo()), Dvo(K), Dvv(d.vv()), Poooo(d.oooo()), Pvooo(d.vooo()), Pvvoo(M), Pvovo(M),
      Pvvvo(d.vvvo()), Pvvvv(d.vvvv());
  clear_ci(Doo, d.oo());
  clear_ci(Dvo, K);
  clear_ci(Dvv, d.vv());
  clear_ci(Poooo, d.oooo());
  clear_ci(Pvooo, d.vooo());
  clear_ci(Pvvoo, M);
  clear_ci(Pvovo, M);
  clear_ci(Pvvvo, d.vvvo());
  clear_ci(Pvvvv, d.vvvv());
  // Reference-singles and reference-doubles couplings (each enters the
  // energy from both sides).
  vec_axpy(Dvo.data(), T1.data(), K, 2 * s);
  vec_axpy(Pvvoo.data(), T2.data(), M, s / 2);
  so_density_from_singles(T1.data(), T1.data(), Doo.data(), Dvv.data(), Pvovo.data(), d);
  // Singles-doubles products, once for each order of the product.
  for (int order = 0; order < 2; ++order)
    so_density_vo_vooo_vvvo_from_sd(T1.data(), T2.data(), Dvo.data(), Pvooo.data(), Pvvvo.data(),
                                    d);
  so_density_from_doubles(T2.data(), T2.data(), Doo.data(), Dvv.data(), Poooo.data(), Pvovo.data(),
                          Pvvvv.data(), d);
  rec_write_as(r.Doo, Doo.data(), d.oo());
  rec_write_as(r.Dvo, Dvo.data(), K);
  rec_write_as(r.Dvv, Dvv.data(), d.vv());
  rec_write_as(r.Poooo, Poooo.data(), d.oooo());
  rec_write_as(r.Pvooo, Pvooo.data(), d.vooo());
  rec_write_as(r.Pvvoo, Pvvoo.data(), M);
  rec_write_as(r.Pvovo, Pvovo.data(), M);
  rec_write_as(r.Pvvvo, Pvvvo.data(), d.vvvo());
  rec_write_as(r.Pvvvv, Pvvvv.data(), d.vvvv());
}

namespace {

i64 packed_at(i64 r, i64 q) { return r * (r + 1) / 2 + q; }

// A state of the bordered problem (c, x) dressed by 1 + T2: reference c,
// singles x, doubles c T2, triples x ^ T2.
void dress_ci(double c, const double* x, const double* T2, double* D, double* T3, so_dims d) {
  vec_copy(D, T2, d.vvoo());
  vec_scale(D, d.vvoo(), c);
  vec_fill(T3, so_t3_size(d), 0.0);
  so_vvvooo_add_scaled_vo_vvoo_product(T3, x, T2, 1.0, d);
}

} // namespace

void so_run_cids(const so_call& c) {
  constexpr int kPasses = 64;
  const so_dims d = c.dims;
  const i64 n = d.vo(), N = n + 1, M = d.vvoo(), N3 = so_t3_size(d);
  const int NE = c.NE;
  if (NE < 1 || NE > N) {
    std::printf("\n CIDS: NE = %d is out of range; give 1 <= NE <= %lld (the "
                "reference and the"
                " %lld singles excitations)\n",
                NE, static_cast<long long>(N), static_cast<long long>(n));
    std::fflush(stdout);
    run_abort();
  }
  std::printf("\n CIDS:\n");
  std::fflush(stdout);
  const so_loaded_blocks blocks(c);
  const MemDoubles &Foo = blocks.Foo, &Fvo = blocks.Fvo, &Fvv = blocks.Fvv, &Roooo = blocks.Roooo,
                   &Rvooo = blocks.Rvooo, &V = blocks.Rvvoo, &Rvovo = blocks.Rvovo,
                   &Rvvvo = blocks.Rvvvo, &Rvvvv = blocks.Rvvvv;
  MemDoubles T2(M), Dk(M), Tk(N3), Dl(M), Tl(N3), s1(n), s2(M), s3(N3);
  {
    double x = 0.0;
    cid_amplitudes({Foo.data(), Fvv.data(), Roooo.data(), V.data(), Rvovo.data(), Rvvvv.data()},
                   T2.data(), Dk.data(), d, kPasses, &x, "CIDS");
  }

  // The bordered reference-and-singles problem.
  MemDoubles H(N * (N + 1) / 2), S(N * (N + 1) / 2), Vb(N * N), U(N * N), e(N), sv(N);
  {
    MemDoubles cis(n * (n + 1) / 2);
    so_cis_matrix_packed(cis.data(), Foo.data(), Fvv.data(), Rvovo.data(), d);
    vec_fill(H.data(), N * (N + 1) / 2, 0.0);
    for (i64 p = 0; p < n; ++p)
      for (i64 q = 0; q <= p; ++q) H[packed_at(p + 1, q + 1)] = cis[packed_at(p, q)];
  }
  eig_jacobi(H.data(), Vb.data(), e.data(), int(N), 0);
  std::printf(" E:\n");
  out_print_matrix(e.data(), 1, NE, 0);
  std::printf(" C:\n");
  out_print_matrix(Vb.data(), int(N), NE, 0);
  std::fflush(stdout);

  // Overlap and Hamiltonian of the dressed states.
  for (i64 k = 0; k < N; ++k) {
    const double ck = Vb[N * k];
    const double* xk = Vb.data() + N * k + 1;
    dress_ci(ck, xk, T2.data(), Dk.data(), Tk.data(), d);
    const double r0 = vec_dot(Fvo.data(), xk, n) + quarter_dot_ci(V.data(), Dk.data(), M);
    vec_copy(s1.data(), Fvo.data(), n);
    vec_scale(s1.data(), n, ck);
    so_t1_residual_t1_linear(s1.data(), xk, Foo.data(), Fvv.data(), Rvovo.data(), d);
    so_t1_residual_from_t2(s1.data(), Dk.data(), Fvo.data(), Rvooo.data(), Rvvvo.data(), d);
    so_t1_residual_from_t3(s1.data(), Tk.data(), V.data(), d);
    vec_copy(s2.data(), V.data(), M);
    vec_scale(s2.data(), M, ck);
    so_t2_residual_from_t1(s2.data(), xk, Fvo.data(), Rvooo.data(), Rvvvo.data(), d);
    so_t2_residual_t2_linear(s2.data(), Dk.data(), Foo.data(), Fvv.data(), Roooo.data(),
                             Rvovo.data(), Rvvvv.data(), d);
    so_t2_residual_from_t3(s2.data(), Tk.data(), Fvo.data(), Rvooo.data(), Rvvvo.data(), d);
    vec_fill(s3.data(), N3, 0.0);
    so_vvvooo_add_vo_vvoo_product(s3.data(), xk, V.data(), d);
    so_t3_residual_from_t2(s3.data(), Dk.data(), Fvo.data(), Rvooo.data(), Rvvvo.data(), d);
    so_t3_residual_t3_linear(s3.data(), Tk.data(), Foo.data(), Fvv.data(), Roooo.data(),
                             Rvovo.data(), Rvvvv.data(), d);
    for (i64 l = 0; l <= k; ++l) {
      const double cl = Vb[N * l];
      const double* xl = Vb.data() + N * l + 1;
      dress_ci(cl, xl, T2.data(), Dl.data(), Tl.data(), d);
      S[packed_at(k, l)] = vec_dot(Tk.data(), Tl.data(), N3) / 36 +
                           quarter_dot_ci(Dk.data(), Dl.data(), M) + vec_dot(xk, xl, n) + ck * cl;
      H[packed_at(k, l)] = vec_dot(Tl.data(), s3.data(), N3) / 36 +
                           quarter_dot_ci(Dl.data(), s2.data(), M) + vec_dot(xl, s1.data(), n) +
                           cl * r0;
    }
    std::printf("S:");
    out_print_matrix(S.data() + packed_at(k, 0), 1, int(k + 1), 0);
    std::printf("H:");
    out_print_matrix(H.data() + packed_at(k, 0), 1, int(k + 1), 0);
    std::fflush(stdout);
  }
  std::printf("S:\n");
  out_print_matrix(S.data(), int(N), 0, 0);
  std::printf("H:\n");
  out_print_matrix(H.data(), int(N), 0, 0);
  std::fflush(stdout);

  // Canonical orthogonalisation: overlap eigenvalues below 1e-10 of the
  // largest (linearly dependent dressed states) are dropped and said.
  MemDoubles Sc(N * (N + 1) / 2);
  vec_copy(Sc.data(), S.data(), N * (N + 1) / 2);
  eig_jacobi(Sc.data(), U.data(), sv.data(), int(N), 0);
  const double smax = sv[N - 1];
  i64 kept = 0;
  for (i64 q = 0; q < N; ++q)
    if (sv[q] > 1e-10 * smax) {
      const double f = 1.0 / std::sqrt(sv[q]);
      for (i64 p = 0; p < N; ++p) U[N * kept + p] = U[N * q + p] * f;
      ++kept;
    }
  if (kept < N)
    std::printf(" CIDS: %lld of the %lld dressed states are linearly dependent "
                "and left out\n",
                static_cast<long long>(N - kept), static_cast<long long>(N));
  if (kept < NE) {
    std::printf("\n CIDS: only %lld independent dressed states for NE = %d states\n",
                static_cast<long long>(kept), NE);
    std::fflush(stdout);
    run_abort();
  }
  MemDoubles HU(N * N), Hr(N * (N + 1) / 2), Ur(N * N), W(N * N);
  for (i64 l = 0; l < kept; ++l)
    for (i64 p = 0; p < N; ++p) {
      double t = 0.0;
      for (i64 q = 0; q < N; ++q) t += H[p >= q ? packed_at(p, q) : packed_at(q, p)] * U[N * l + q];
      HU[N * l + p] = t;
    }
  for (i64 k = 0; k < kept; ++k)
    for (i64 l = 0; l <= k; ++l)
      Hr[packed_at(k, l)] = vec_dot(U.data() + N * k, HU.data() + N * l, N);
  eig_jacobi(Hr.data(), Ur.data(), e.data(), int(kept), 0);
  // Eigenstate m over the bordered basis: sum_k (sum_q Ur(m, q) U(q, k)) v_k.
  for (i64 m = 0; m < NE; ++m) {
    double* w = W.data() + N * m;
    vec_fill(w, N, 0.0);
    for (i64 q = 0; q < kept; ++q) {
      const double a = Ur[kept * m + q];
      for (i64 k = 0; k < N; ++k) vec_axpy(w, Vb.data() + N * k, N, a * U[N * q + k]);
    }
  }
  std::printf(" E:\n");
  out_print_matrix(e.data(), 1, NE, 0);
  std::printf(" C:\n");
  out_print_matrix(W.data(), int(N), NE, 0);
  std::fflush(stdout);
}

} // namespace talvero
