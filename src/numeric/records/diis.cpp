#include "numeric/records/diis.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

namespace talvero {

namespace {

using i64 = std::int64_t;

i64 packed_len_diis(i64 n) { return n * (n + 1) / 2; }

double* at_diis(double* base, i64 offset) { return base ? base + offset : nullptr; }

} // namespace

int diis_coefficients(const double* B, double* w, int k) {
  if (k < 1) return 0;
  const i64 kk = k, pk = packed_len_diis(kk);
  double* Q = mem_take_doubles(pk + kk * kk + 3 * kk);
  double* V = Q + pk;
  double* lambda = V + kk * kk;
  double* u = lambda + kk;
  double* x = u + kk;
  vec_copy(Q, B, pk);

  // Scale by the largest (signed) element; a non-positive one leaves Q as is.
  double b = Q[0];
  for (i64 i = 1; i < pk; ++i)
    if (Q[i] > b) b = Q[i];
  if (b > 0.0) vec_scale(Q, pk, 1.0 / b);

  // x = pseudo-inverse of Q applied to the vector of ones.
  eig_jacobi(Q, V, lambda, k, 0);
  vec_fill(u, kk, 1.0);
  vec_fill(x, kk, 0.0);
  int kept = 0;
  for (i64 j = 0; j < kk; ++j) {
    if (!(lambda[j] >= 1e-10)) continue;
    ++kept;
    const double* v = V + j * kk;
    vec_axpy(x, v, kk, vec_dot(u, v, kk) / lambda[j]);
  }
  const double t = vec_sum(x, kk);
  if (t > 0.0) {
    for (i64 i = 0; i < kk; ++i) w[i] = x[i] / t;
  } else {
    vec_fill(w, kk, 1.0 / static_cast<double>(k));
  }
  mem(Q, 0, -1);
  return kept;
}

int diis_coefficients_scaled(const double* B, double* w, int k) {
  if (k < 1) return 0;
  const i64 kk = k, pk = packed_len_diis(kk);
  for (i64 i = 0; i < kk; ++i)
    if (!(B[packed_len_diis(i) + i] > 0.0)) {
      vec_fill(w, kk, 0.0);
      w[i] = 1.0;
      return 0;
    }
  double* Q = mem_take_doubles(pk + kk * kk + 3 * kk);
  double* V = Q + pk;
  double* lambda = V + kk * kk;
  double* d = lambda + kk;
  double* x = d + kk;
  for (i64 i = 0; i < kk; ++i) d[i] = 1.0 / std::sqrt(B[packed_len_diis(i) + i]);
  for (i64 i = 0; i < kk; ++i)
    for (i64 j = 0; j <= i; ++j)
      Q[packed_len_diis(i) + j] = B[packed_len_diis(i) + j] * d[i] * d[j];
  // w = D x with x the pseudo-inverse of D B D applied to d (D = diag(d)).
  eig_jacobi(Q, V, lambda, k, 0);
  double top = 0.0;
  for (i64 j = 0; j < kk; ++j) top = std::fmax(top, lambda[j]);
  vec_fill(x, kk, 0.0);
  int kept = 0;
  for (i64 j = 0; j < kk; ++j) {
    if (!(lambda[j] >= 1e-10 * top)) continue;
    ++kept;
    const double* v = V + j * kk;
    vec_axpy(x, v, kk, vec_dot(d, v, kk) / lambda[j]);
  }
  double t = 0.0;
  for (i64 i = 0; i < kk; ++i) t += (x[i] *= d[i]);
  if (t != 0.0 && std::isfinite(t)) {
    for (i64 i = 0; i < kk; ++i) w[i] = x[i] / t;
  } else {
    vec_fill(w, kk, 1.0 / static_cast<double>(k));
  }
  mem(Q, 0, -1);
  return kept;
}

void diis_print(const double* w, int s, int k) {
  std::printf(" diis:");
  for (int i = s; i >= 0; --i) std::printf(" %9.5lf", w[i]);
  for (int i = k - 1; i > s; --i) std::printf(" %9.5lf", w[i]);
  std::printf("\n");
  std::fflush(stdout);
}

void diis_residual_row(record_name<double> H, record_name<double> F, record_name<double> S, record_name<double> C, record_name<double> X,
                       double* out, int nocc, int n, int s, int k) {
  const i64 nn = n > 0 ? n : 0, no = nocc > 0 ? nocc : 0;
  const i64 sq = nn * nn, pk = packed_len_diis(nn), blk = nn * no;
  double* Cm = mem_take_doubles_master(blk * 4 + sq + 2 * pk);
  double* AC = at_diis(Cm, blk); // S*C, then F*C
  double* e = at_diis(AC, blk);
  double* d = at_diis(e, blk);
  double* Xm = at_diis(d, blk);
  double* Mp = at_diis(Xm, sq); // packed S, then packed F
  double* E = at_diis(Mp, pk);
  if (run_state.master) {
    rec_read(C, 0, Cm, blk * 8);
    rec_read(X, 0, Xm, sq * 8);
    rec_read(S, 0, Mp, pk * 8);
  }
  mat_mult(Mp, Cm, AC, n, n, nocc, 1.0, 0.0, 0, 1, 1);
  mat_mult(Xm, AC, e, n, n, nocc, 1.0, 0.0, -1, 1, 1);
  if (run_state.master) rec_read(F, 0, Mp, pk * 8);
  mat_mult(Mp, Cm, AC, n, n, nocc, 1.0, 0.0, 0, 1, 1);
  mat_mult(Xm, AC, d, n, n, nocc, 1.0, 0.0, -1, 1, 1);
  // E = e d^T - d e^T: an antisymmetric product whose lower triangle is
  // what storage code -2 keeps (element (i, j), i > j, at i(i+1)/2 + j).
  mat_mult(e, d, E, n, nocc, n, 1.0, 0.0, 1, -1, -2);
  mat_mult(d, e, E, n, nocc, n, -1.0, 1.0, 1, -1, -2);
  if (run_state.master) {
    rec_write(H, static_cast<i64>(s) * pk * 8, E, pk * 8);
    for (int i = 0; i < k; ++i) {
      rec_read(H, static_cast<i64>(i) * pk * 8, Mp, pk * 8);
      out[i] = vec_dot(E, Mp, pk);
    }
  }
  mem_give_master(Cm);
}

void diis_fock_extrapolate_diag(const char* Fh, const char* C, const char* e, const double* w,
                                int nclosed, int nopen, int n, int k) {
  const i64 nn = n > 0 ? n : 0, sq = nn * nn, pk = packed_len_diis(nn);
  double* Cm = mem_take_doubles_master(3 * sq + 2 * pk + nn);
  double* T = at_diis(Cm, sq);
  double* V = at_diis(T, sq);
  double* Fp = at_diis(V, sq);
  double* slot = at_diis(Fp, pk);
  double* ev = at_diis(slot, pk);
  if (run_state.master) {
    rec_read(C, 0, Cm, sq * 8);
    vec_fill(Fp, pk, 0.0);
    for (int i = 0; i < k; ++i) {
      if (w[i] == 0.0) continue;
      rec_read(Fh, static_cast<i64>(i) * pk * 8, slot, pk * 8);
      vec_axpy(Fp, slot, pk, w[i]);
    }
  }
  mat_mult(Fp, Cm, T, n, n, n, 1.0, 0.0, 0, 1, 1);
  mat_mult(Cm, T, Fp, n, n, n, 1.0, 0.0, -1, 1, 0);
  eig_sym_mpi(Fp, V, ev, n);
  if (run_state.master) {
    // New orbital i is the one most like old orbital i; then each block
    // is sorted by energy.
    eig_sort_vectors(V, ev, n, n, 0);
    const int first[3] = {0, nclosed, nclosed + nopen};
    const int size[3] = {nclosed, nopen, n - nclosed - nopen};
    for (int b = 0; b < 3; ++b)
      if (size[b] > 0)
        eig_sort_vectors(V + static_cast<i64>(first[b]) * nn, ev + first[b], n, size[b], 1);
  }
  mat_mult(Cm, V, T, n, n, n, 1.0, 0.0, 1, 1, 1);
  if (run_state.master) {
    rec_write(C, 0, T, sq * 8);
    rec_write(e, 0, ev, nn * 8);
  }
  mem_give_master(Cm);
}

namespace {

// Block pairs (a, b), a <= b, of the four-component error vector in storage
// order (1-based block numbers); diagonal pairs are stored packed.
constexpr int kPairs4c[36][2] = {
    {1, 1}, {1, 2}, {2, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 3}, {3, 4}, {4, 4}, {5, 5}, {5, 6},
    {6, 6}, {5, 7}, {5, 8}, {6, 7}, {6, 8}, {7, 7}, {7, 8}, {8, 8}, {1, 5}, {1, 6}, {2, 5}, {2, 6},
    {1, 7}, {1, 8}, {2, 7}, {2, 8}, {3, 5}, {3, 6}, {4, 5}, {4, 6}, {3, 7}, {3, 8}, {4, 7}, {4, 8}};

// Sq (packed) = S^(1/2) and Si (packed) = S^(-1/2) of the packed metric S by
// its eigen-decomposition; Q (packed), V (n x n) and w (n) are work space.
void metric_roots(const double* S, double* Sq, double* Si, double* Q, double* V, double* w, int n) {
  const i64 nn = n;
  if (run_state.master) vec_copy(Q, S, packed_len_diis(nn));
  eig_sym_mpi(Q, V, w, n);
  if (run_state.master) {
    for (i64 i = 0; i < nn; ++i) w[i] = std::sqrt(w[i]);
    mat_scale_rows_pow(V, w, n, n, 1); // vector i times (root_i)^(-1/2)
  }
  mat_mult(V, V, Si, n, n, n, 1.0, 0.0, 1, -1, 0);
  mat_mult(S, Si, Sq, n, n, n, 1.0, 0.0, 0, 0, 0);
}

} // namespace

double diis_residual_4c(record_name<double> H, record_name<double> F, record_name<double> P, record_name<double> S, record_name<double> C,
                        int n, double c, int nocc, int s) {
  const i64 nn = n > 0 ? n : 0, no = nocc > 0 ? nocc : 0;
  const i64 sq = nn * nn, m = packed_len_diis(nn), blk = nn * no;
  const i64 vlen = 28 * sq + 8 * m;
  // Packed: S_L, S_S, F0..F4, four roots, one copy; dense: Pi, V; orbitals:
  // raw spinors (8 blocks), c1..c8, g1..g8, one temporary; the vector.
  double* SL = mem_take_doubles_master(12 * m + 2 * sq + nn + 25 * blk + vlen);
  double* SS = at_diis(SL, m);
  double* Fm = at_diis(SS, m); // F0 .. F4 at Fm + j*m
  double* SLq = at_diis(Fm, 5 * m);
  double* SLi = at_diis(SLq, m);
  double* SSq = at_diis(SLi, m);
  double* SSi = at_diis(SSq, m);
  double* Q = at_diis(SSi, m);
  double* Pi = at_diis(Q, m);
  double* V = at_diis(Pi, sq);
  double* w = at_diis(V, sq);
  double* raw = at_diis(w, nn);
  double* cb = at_diis(raw, 8 * blk); // c_a at cb + (a-1)*blk
  double* gb = at_diis(cb, 8 * blk);  // g_a at gb + (a-1)*blk
  double* tmp = at_diis(gb, 8 * blk);
  double* vec = at_diis(tmp, blk);
  auto cblk = [&](int a) { return at_diis(cb, (a - 1) * blk); };
  auto gblk = [&](int a) { return at_diis(gb, (a - 1) * blk); };
  auto Fj = [&](int j) { return at_diis(Fm, j * m); };

  if (run_state.master) {
    rec_read(S, 0, SL, 2 * m * 8); // S_L then S_S
    rec_read(F, 0, Fm, 5 * m * 8);
    vec_axpy(Fj(1), SS, m, -2.0 * c * c);
    rec_read(P, 0, Pi, sq * 8);
    rec_read(C, 0, raw, 8 * blk * 8);
    // Orbital i: four complex n-vectors (large alpha, small alpha, large
    // beta, small beta); block 2q+1 takes the real, 2q+2 the imaginary parts.
    for (i64 i = 0; i < no; ++i) {
      const double* col = raw + i * 8 * nn;
      for (int q = 0; q < 4; ++q)
        for (i64 p = 0; p < nn; ++p) {
          cblk(2 * q + 1)[i * nn + p] = col[2 * q * nn + 2 * p];
          cblk(2 * q + 2)[i * nn + p] = col[2 * q * nn + 2 * p + 1];
        }
    }
  }

  // g = Fock operator applied to the orbitals; each term is
  // (matrix, storage code, sign, source block), added into g in order.
  struct Term {
    int mat; // 0..4 the packed F_j, 5 Pi, 6 Pi^T
    int sign;
    int src;
  };
  auto apply = [&](int dst, std::initializer_list<Term> terms) {
    double beta = 0.0;
    for (const Term& t : terms) {
      const double* A = t.mat == 5 || t.mat == 6 ? Pi : Fj(t.mat);
      const int code = t.mat == 5 ? 1 : t.mat == 6 ? -1 : t.mat <= 1 ? 0 : 2;
      mat_mult(A, cblk(t.src), gblk(dst), n, n, nocc, t.sign, beta, code, 1, 1);
      beta = 1.0;
    }
  };
  apply(1, {{0, 1, 1}, {5, 1, 3}});
  apply(2, {{0, 1, 2}, {5, 1, 4}});
  apply(5, {{0, 1, 5}, {5, 1, 7}});
  apply(6, {{0, 1, 6}, {5, 1, 8}});
  apply(3, {{1, 1, 3}, {6, 1, 1}, {2, 1, 4}, {3, 1, 8}, {4, -1, 7}});
  apply(4, {{1, 1, 4}, {6, 1, 2}, {2, -1, 3}, {3, -1, 7}, {4, -1, 8}});
  apply(7, {{1, 1, 7}, {6, 1, 5}, {2, -1, 8}, {3, 1, 4}, {4, 1, 3}});
  apply(8, {{1, 1, 8}, {6, 1, 6}, {2, 1, 7}, {3, -1, 3}, {4, 1, 4}});

  // Orthonormal basis: c <- S^(1/2) c, g <- S^(-1/2) g with the large- or
  // small-component metric.
  metric_roots(SL, SLq, SLi, Q, V, w, n);
  metric_roots(SS, SSq, SSi, Q, V, w, n);
  for (int a = 1; a <= 8; ++a) {
    const bool large = a == 1 || a == 2 || a == 5 || a == 6;
    mat_mult(large ? SLq : SSq, cblk(a), tmp, n, n, nocc, 1.0, 0.0, 0, 1, 1);
    if (run_state.master) vec_copy(cblk(a), tmp, blk);
    mat_mult(large ? SLi : SSi, gblk(a), tmp, n, n, nocc, 1.0, 0.0, 0, 1, 1);
    if (run_state.master) vec_copy(gblk(a), tmp, blk);
  }

  // E_ab = c_a g_b^T - g_a c_b^T; diagonal pairs antisymmetric, packed
  // (storage code 2).
  i64 pos = 0;
  for (const auto& pr : kPairs4c) {
    const int a = pr[0], b = pr[1];
    const int code = a == b ? 2 : 1;
    double* E = at_diis(vec, pos);
    mat_mult(cblk(a), gblk(b), E, n, nocc, n, 1.0, 0.0, 1, -1, code);
    mat_mult(gblk(a), cblk(b), E, n, nocc, n, -1.0, 1.0, 1, -1, code);
    pos += a == b ? m : sq;
  }

  double norm = 0.0;
  if (run_state.master) {
    rec_write(H, static_cast<i64>(s) * vlen * 8, vec, vlen * 8);
    norm = std::sqrt(vec_dot(vec, vec, vlen));
    std::printf("r(diis)=%15.10lf\n", norm);
  }
  mem_give_master(SL);
  return norm;
}

} // namespace talvero
