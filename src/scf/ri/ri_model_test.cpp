// Dense model methods over density-fitted integrals (one process, in core).
#include "scf/ri/ri_model_test.hpp"

#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/joint_decompose.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "scf/ri/ri_tests.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using vec = std::vector<double>;

// Number of elements in a packed lower triangle of order n, and equally the position where row n
// starts. Element (3, 1) is therefore at tri(3) + 1 = 7.
i64 tri_model_test(i64 n) { return n * (n + 1) / 2; }

// The store is addressed in bytes, hence the factor 8. The record has to hold at least count
// doubles from offset 0.
vec read_doubles_model_test(const char* name, i64 count) {
  vec v(static_cast<std::size_t>(count));
  rec_read(name, 0, v.data(), 8 * count);
  return v;
}

// The byte count comes from the vector, so v must be exactly as long as the record it fills.
// ri_model_records allocates its output records before calling this.
void write_doubles_model_test(const char* name, const vec& v) {
  rec_write(name, 0, v.data(), 8 * static_cast<i64>(v.size()));
}

// Packed symmetric n x n to full.
vec unpack(const vec& p, int n) {
  vec f(static_cast<std::size_t>(i64(n) * n));
  // Row i of the packed triangle is mirrored into row and column i. For n = 3, packed element 4 is
  // (2, 1) and lands at f[5] and f[7].
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) f[i + i64(n) * j] = f[j + i64(n) * i] = p[tri_model_test(i) + j];
  return f;
}

// out[p + n1 q] = Phi1_p^T F Phi2_q for the full N x N matrix F.
vec mo_block(const double* F, const double* Phi1, int n1, const double* Phi2, int n2, int N) {
  // F Phi2 is formed first and Phi1^T applied afterwards. The work is then N N n2 + N n1 n2
  // instead of N N n1 n2 for a direct double sum.
  vec FP(static_cast<std::size_t>(i64(N) * n2), 0.0);
  for (int q = 0; q < n2; ++q)
    for (int nu = 0; nu < N; ++nu) {
      const double c = Phi2[nu + i64(N) * q];
      if (c == 0.0) continue;
      const double* col = F + i64(N) * nu;
      double* out = FP.data() + i64(N) * q;
      for (int mu = 0; mu < N; ++mu) out[mu] += col[mu] * c;
    }
  vec out(static_cast<std::size_t>(i64(n1) * n2), 0.0);
  for (int q = 0; q < n2; ++q)
    for (int p = 0; p < n1; ++p) {
      double s = 0.0;
      for (int mu = 0; mu < N; ++mu) s += Phi1[mu + i64(N) * p] * FP[mu + i64(N) * q];
      out[p + i64(n1) * q] = s;
    }
  return out;
}

// (P|nu q) = sum_lam R_P,nu,lam C_lam,q for n columns of C: M x N x n.
vec half_transform(const double* R, const double* C, int n, int M, int N) {
  vec h(static_cast<std::size_t>(i64(M) * N * n), 0.0);
  for (int q = 0; q < n; ++q)
    for (int lam = 0; lam < N; ++lam) {
      const double c = C[lam + i64(N) * q];
      if (c == 0.0) continue;
      const double* src = R + i64(M) * N * lam;
      double* dst = h.data() + i64(M) * N * q;
      for (i64 k = 0; k < i64(M) * N; ++k) dst[k] += src[k] * c;
    }
  return h;
}

// (P|p q) = sum_mu Phi1_mu,p (P|mu q) for a half-transformed h: M x n1 x n2.
vec mo_three(const double* R, const double* Phi1, int n1, const double* Phi2, int n2, int M,
             int N) {
  const vec h = half_transform(R, Phi2, n2, M, N);
  vec B(static_cast<std::size_t>(i64(M) * n1 * n2), 0.0);
  for (int q = 0; q < n2; ++q)
    for (int p = 0; p < n1; ++p) {
      double* dst = B.data() + i64(M) * (p + i64(n1) * q);
      for (int mu = 0; mu < N; ++mu) {
        const double c = Phi1[mu + i64(N) * p];
        if (c == 0.0) continue;
        const double* src = h.data() + i64(M) * (mu + i64(N) * q);
        for (int P = 0; P < M; ++P) dst[P] += c * src[P];
      }
    }
  return B;
}

// out = A B for the full M x M A and cols columns of M values.
vec apply_metric(const double* A, const double* B, int M, i64 cols) {
  vec out(static_cast<std::size_t>(i64(M) * cols), 0.0);
  for (i64 c = 0; c < cols; ++c) {
    const double* b = B + i64(M) * c;
    double* o = out.data() + i64(M) * c;
    for (int Q = 0; Q < M; ++Q) {
      const double bq = b[Q];
      if (bq == 0.0) continue;
      const double* a = A + i64(M) * Q;
      for (int P = 0; P < M; ++P) o[P] += a[P] * bq;
    }
  }
  return out;
}

double dot_model_test(const double* x, const double* y, int n) {
  double s = 0.0;
  for (int k = 0; k < n; ++k) s += x[k] * y[k];
  return s;
}

// gamma_P = sum_mu,nu D_mu,nu (P|mu nu); J_mu,nu = sum_P (A gamma)_P (P|mu nu);
// F += scale J.
void add_fitted_coulomb(double* F, const double* D, const double* R, const double* A, int M,
                        int N, double scale) {
  vec gamma(static_cast<std::size_t>(M), 0.0);
  for (i64 k = 0; k < i64(N) * N; ++k) {
    const double d = D[k];
    if (d == 0.0) continue;
    const double* r = R + i64(M) * k;
    for (int P = 0; P < M; ++P) gamma[P] += d * r[P];
  }
  const vec c = apply_metric(A, gamma.data(), M, 1);
  for (i64 k = 0; k < i64(N) * N; ++k) F[k] += scale * dot_model_test(c.data(), R + i64(M) * k, M);
}

// Everything the doubles terms need of the orbitals and integrals.
struct mo_data {
  int No = 0, Nv = 0;
  vec e_occ, e_vir; // active occupied and virtual orbital energies
  vec f_ov;         // F_ia at i + No a
  vec ovov;         // (ai|bj) at a + Nv (i + No (b + Nv j))
};

// Orbital energies are the diagonals of the occupied and virtual blocks of F; the off-diagonal
// elements of those blocks are not kept. With with_ovov false the ovov array stays empty and the
// costly part is skipped, which is enough for check_gap.
mo_data mo_prepare(const double* Phi_occ, const double* Phi_vir, const double* F, const double* R,
                   const double* A, int M, int N, int No, int Nv, bool with_ovov) {
  mo_data d;
  d.No = No;
  d.Nv = Nv;
  const vec Foo = mo_block(F, Phi_occ, No, Phi_occ, No, N);
  const vec Fvv = mo_block(F, Phi_vir, Nv, Phi_vir, Nv, N);
  d.f_ov = mo_block(F, Phi_occ, No, Phi_vir, Nv, N);
  for (int i = 0; i < No; ++i) d.e_occ.push_back(Foo[i + i64(No) * i]);
  for (int a = 0; a < Nv; ++a) d.e_vir.push_back(Fvv[a + i64(Nv) * a]);
  if (!with_ovov) return d;
  const vec B = mo_three(R, Phi_vir, Nv, Phi_occ, No, M, N); // (P|ai)
  // (ai|bj) is the product of column ai of A B with column bj of B. The metric goes on one side
  // only; putting it on both would apply it twice.
  const vec AB = apply_metric(A, B.data(), M, i64(Nv) * No);
  const i64 nov = i64(Nv) * No;
  d.ovov.assign(static_cast<std::size_t>(nov * nov), 0.0);
  for (i64 bj = 0; bj < nov; ++bj)
    for (i64 ai = 0; ai < nov; ++ai)
      d.ovov[ai + nov * bj] = dot_model_test(AB.data() + M * ai, B.data() + M * bj, M);
  return d;
}

// The doubles denominators must not vanish: a closed-shell reference with
// degenerate highest occupied and lowest virtual orbitals has no
// second-order doubles correction.
void check_gap(const mo_data& d) {
  // Without this return, the extrema below would dereference the end of an empty range.
  if (d.No == 0 || d.Nv == 0) return;
  const double homo = *std::max_element(d.e_occ.begin(), d.e_occ.end());
  const double lumo = *std::min_element(d.e_vir.begin(), d.e_vir.end());
  // Each denominator e_i + e_j - e_a - e_b is at most -2 (lumo - homo), so passing this test keeps
  // all of them below -2e-8. A homo of -0.5 and a lumo of 0.2 bound them by -1.4.
  if (lumo - homo > 1e-8) return;
  std::printf("\n CIS2: the occupied and virtual orbital energies overlap (%.10lf >= %.10lf);"
              " the second-order denominators vanish\n",
              homo, lumo);
  std::fflush(stdout);
  run_abort();
}

// The closed-shell Fock matrix of the model: H + 2J - K over all nocc
// occupied orbitals.
vec model_fock(const ri_model_names& r, const vec& Phi, const vec& R, const vec& A, int M, int N,
               int nocc) {
  vec F = read_doubles_model_test(r.H, i64(N) * N);
  // One call adds J for a density with each orbital counted once, so two calls give the 2J of
  // doubly occupied orbitals. Exchange is subtracted once. nocc has to include the core orbitals,
  // since they contribute to the field even when they are not excited.
  ri_model_add_coulomb(F.data(), Phi.data(), R.data(), A.data(), M, N, nocc);
  ri_model_add_coulomb(F.data(), Phi.data(), R.data(), A.data(), M, N, nocc);
  ri_model_sub_exchange(F.data(), Phi.data(), R.data(), A.data(), M, N, nocc);
  return F;
}

// Inputs of the three methods, read once.
struct model_inputs {
  vec Phi, R, A, F;
};

// F is built last because it needs the other three arrays. The record r.H is read on the way, so
// ri_model_records must have run before.
model_inputs read_inputs(const ri_model_names& r, const char* orbitals, int M, int N, int nocc) {
  model_inputs in;
  in.Phi = read_doubles_model_test(orbitals, i64(N) * N);
  in.R = read_doubles_model_test(r.Rmnn, i64(M) * N * N);
  in.A = read_doubles_model_test(r.Amm, i64(M) * M);
  in.F = model_fock(r, in.Phi, in.R, in.A, M, N, nocc);
  return in;
}

// Packs the n x n column matrix B (element (r, j), r >= j, from row j of
// column r), diagonalises it and prints "E:" and "C:".
void diagonalise_and_print(const vec& B, int n) {
  vec P(static_cast<std::size_t>(tri_model_test(n)));
  for (int r = 0; r < n; ++r)
    for (int j = 0; j <= r; ++j) P[tri_model_test(r) + j] = B[j + i64(n) * r];
  vec V(static_cast<std::size_t>(i64(n) * n)), w(static_cast<std::size_t>(n));
  eig_jacobi(P.data(), V.data(), w.data(), n, 0);
  std::printf("E:\n");
  out_print_matrix(w.data(), 1, n, 0);
  std::printf("C:\n");
  out_print_matrix(V.data(), n, n, 0);
  std::fflush(stdout);
}

// The flush makes each dot appear as soon as its column is finished, not when the output buffer
// fills.
void progress_dot() {
  std::printf(".");
  std::fflush(stdout);
}

} // namespace

// D = sum_k Phi_k Phi_k^T has no factor of two; the caller supplies the occupation by repeating
// the call. F is added to, not overwritten.
void ri_model_add_coulomb(double* F, const double* Phi, const double* R, const double* A, int M,
                          int N, int nocc) {
  vec D(static_cast<std::size_t>(i64(N) * N), 0.0);
  for (int k = 0; k < nocc; ++k)
    for (int nu = 0; nu < N; ++nu) {
      const double c = Phi[nu + i64(N) * k];
      for (int mu = 0; mu < N; ++mu) D[mu + i64(N) * nu] += Phi[mu + i64(N) * k] * c;
    }
  add_fitted_coulomb(F, D.data(), R, A, M, N, 1.0);
}

// K_mu,nu = sum_i (mu i|nu i) is accumulated one orbital at a time, so the intermediates h and g
// hold M x N values each instead of M x N x nocc.
void ri_model_sub_exchange(double* F, const double* Phi, const double* R, const double* A, int M,
                           int N, int nocc) {
  for (int i = 0; i < nocc; ++i) {
    const vec h = half_transform(R, Phi + i64(N) * i, 1, M, N); // h_P,mu = (P|mu i)
    const vec g = apply_metric(A, h.data(), M, N);
    for (int nu = 0; nu < N; ++nu)
      for (int mu = 0; mu < N; ++mu)
        F[mu + i64(N) * nu] -= dot_model_test(g.data() + i64(M) * mu, h.data() + i64(M) * nu, M);
  }
}

// Adds F_ab x_ib - F_ji x_ja + [2 (ai|jb) - (ab|ij)] x_jb to sigma. The two-electron part goes
// through the basis functions, which avoids a virtual-virtual three-index array. sigma must be
// initialised by the caller and must not overlap x, because x is still read after the first
// elements of sigma have changed.
void ri_model_cis_sigma(double* sigma, const double* x, const double* Phi_occ,
                        const double* Phi_vir, const double* F, const double* R, const double* A,
                        int M, int N, int No, int Nv) {
  if (No == 0 || Nv == 0) return;
  const vec Foo = mo_block(F, Phi_occ, No, Phi_occ, No, N);
  const vec Fvv = mo_block(F, Phi_vir, Nv, Phi_vir, Nv, N);
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.0;
      for (int b = 0; b < Nv; ++b) s += Fvv[a + i64(Nv) * b] * x[b + i64(Nv) * i];
      for (int j = 0; j < No; ++j) s -= Foo[j + i64(No) * i] * x[a + i64(Nv) * j];
      sigma[a + i64(Nv) * i] += s;
    }
  // X_i,mu = sum_a x_ia Phi_mu,a (stored mu + N i), T = Phi_occ X.
  vec X(static_cast<std::size_t>(i64(N) * No), 0.0);
  // Folding the virtual index into X turns the trial vector into one basis-function column per
  // occupied orbital. For a unit trial vector the zero test leaves a single nonzero column.
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      const double c = x[a + i64(Nv) * i];
      if (c == 0.0) continue;
      for (int mu = 0; mu < N; ++mu) X[mu + i64(N) * i] += c * Phi_vir[mu + i64(N) * a];
    }
  vec T(static_cast<std::size_t>(i64(N) * N), 0.0);
  for (int i = 0; i < No; ++i)
    for (int nu = 0; nu < N; ++nu) {
      const double c = X[nu + i64(N) * i];
      for (int mu = 0; mu < N; ++mu) T[mu + i64(N) * nu] += Phi_occ[mu + i64(N) * i] * c;
    }
  vec J(static_cast<std::size_t>(i64(N) * N), 0.0);
  // T is the transition density Phi_occ X^T and is generally unsymmetric. J starts from zero so
  // that it holds the Coulomb term alone.
  add_fitted_coulomb(J.data(), T.data(), R, A, M, N, 1.0);
  // p_i,nu = 2 sum_mu J_nu,mu Phi_mu,i, then the exchange part.
  vec p(static_cast<std::size_t>(i64(N) * No), 0.0);
  for (int i = 0; i < No; ++i)
    for (int mu = 0; mu < N; ++mu) {
      // The factor 2 is the closed-shell singlet weight of the Coulomb term; the exchange below
      // enters with weight one.
      const double c = 2.0 * Phi_occ[mu + i64(N) * i];
      for (int nu = 0; nu < N; ++nu) p[nu + i64(N) * i] += J[nu + i64(N) * mu] * c;
    }
  // Here i is the occupied orbital of the trial vector and j that of the result. Pji holds (P|j
  // i), y holds (P|nu x_i), and their product through the metric gives (ji|nu x_i), which is
  // subtracted from row j of p.
  for (int i = 0; i < No; ++i) {
    const vec h = half_transform(R, Phi_occ + i64(N) * i, 1, M, N); // (P|mu i)
    vec Pji(static_cast<std::size_t>(i64(M) * No), 0.0);
    for (int j = 0; j < No; ++j)
      for (int mu = 0; mu < N; ++mu) {
        const double c = Phi_occ[mu + i64(N) * j];
        for (int P = 0; P < M; ++P) Pji[P + i64(M) * j] += c * h[P + i64(M) * mu];
      }
    const vec g = apply_metric(A, Pji.data(), M, No);
    const vec y = half_transform(R, X.data() + i64(N) * i, 1, M, N); // (P|nu x_i)
    for (int j = 0; j < No; ++j)
      for (int nu = 0; nu < N; ++nu)
        p[nu + i64(N) * j] -= dot_model_test(g.data() + i64(M) * j, y.data() + i64(M) * nu, M);
  }
  // The virtual index of the result is restored only here, once Coulomb and exchange have both
  // been collected in p, so a single projection serves the two terms.
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a)
      sigma[a + i64(Nv) * i] += dot_model_test(p.data() + i64(N) * i, Phi_vir + i64(N) * a, N);
}

// Evaluates the same sigma as ri_model_cis_sigma straight from its matrix elements. Each integral
// costs up to N^4 M^2 operations and two are needed per nonzero element of x, so this is practical
// for very small cases only. It too adds to sigma.
void ri_model_cis_sigma_direct(double* sigma, const double* x, const double* Phi_occ,
                               const double* Phi_vir, const double* F, const double* R,
                               const double* A, int M, int N, int No, int Nv) {
  // (pq|rs) summed over every basis and fit index without intermediates.
  auto eri = [&](const double* cp, const double* cq, const double* cr, const double* cs) {
    double s = 0.0;
    for (int mu = 0; mu < N; ++mu)
      for (int nu = 0; nu < N; ++nu)
        for (int lam = 0; lam < N; ++lam)
          for (int sg = 0; sg < N; ++sg) {
            const double c = cp[mu] * cq[nu] * cr[lam] * cs[sg];
            if (c == 0.0) continue;
            const double* r1 = R + i64(M) * (mu + i64(N) * nu);
            const double* r2 = R + i64(M) * (lam + i64(N) * sg);
            for (int P = 0; P < M; ++P)
              for (int Q = 0; Q < M; ++Q) s += c * r1[P] * A[P + i64(M) * Q] * r2[Q];
          }
    return s;
  };
  auto fock = [&](const double* cp, const double* cq) {
    double s = 0.0;
    for (int mu = 0; mu < N; ++mu)
      for (int nu = 0; nu < N; ++nu) s += cp[mu] * F[mu + i64(N) * nu] * cq[nu];
    return s;
  };
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      const double* ci = Phi_occ + i64(N) * i;
      const double* ca = Phi_vir + i64(N) * a;
      double s = 0.0;
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b) {
          const double xjb = x[b + i64(Nv) * j];
          if (xjb == 0.0) continue;
          const double* cj = Phi_occ + i64(N) * j;
          const double* cb = Phi_vir + i64(N) * b;
          // For one occupied and one virtual orbital both conditions below hold, and the element
          // becomes 2 (ai|ia) - (aa|ii) + F_aa - F_ii.
          double v = 2.0 * eri(ca, ci, cj, cb) - eri(ca, cb, ci, cj);
          if (i == j) v += fock(ca, cb);
          if (a == b) v -= fock(cj, ci);
          s += v * xjb;
        }
      sigma[a + i64(Nv) * i] += s;
    }
}

// The trial vector, with reference weight x0 and singles x, is carried into the doubles, divided
// by the orbital energy denominators and contracted back onto the reference (sigma0) and the
// singles (sigma). Both outputs are added to. The denominators must be nonzero, which
// ri_model_cis2 ensures by calling check_gap first.
void ri_model_cis2_doubles(double* sigma0, double* sigma, double x0, const double* x,
                           const double* Phi_occ, const double* Phi_vir, const double* F,
                           const double* R, const double* A, int M, int N, int No, int Nv) {
  if (No == 0 || Nv == 0) return;
  const mo_data d = mo_prepare(Phi_occ, Phi_vir, F, R, A, M, N, No, Nv, true);
  const i64 nov = i64(Nv) * No;
  // (ac|bj) at a + Nv (c + Nv (b + Nv j)) and (ai|kj) at a + Nv (i + No (k + No j)).
  const vec Bvo = mo_three(R, Phi_vir, Nv, Phi_occ, No, M, N);
  // The metric is absorbed into the (P|ai) factor once, and that product then serves both integral
  // classes below; Bvv and Boo stay without it.
  const vec ABvo = apply_metric(A, Bvo.data(), M, nov);
  const vec Bvv = mo_three(R, Phi_vir, Nv, Phi_vir, Nv, M, N);
  const vec Boo = mo_three(R, Phi_occ, No, Phi_occ, No, M, N);
  const i64 nvv = i64(Nv) * Nv, noo = i64(No) * No;
  vec vvvo(static_cast<std::size_t>(nvv * nov)), vooo(static_cast<std::size_t>(nov * noo));
  for (i64 bj = 0; bj < nov; ++bj)
    for (i64 ac = 0; ac < nvv; ++ac)
      vvvo[ac + nvv * bj] = dot_model_test(Bvv.data() + M * ac, ABvo.data() + M * bj, M);
  for (i64 kj = 0; kj < noo; ++kj)
    for (i64 ai = 0; ai < nov; ++ai)
      vooo[ai + nov * kj] = dot_model_test(ABvo.data() + M * ai, Boo.data() + M * kj, M);
  auto ovov = [&](int a, int i, int b, int j) {
    // The innermost product is 64-bit, which widens the whole index expression as it is evaluated
    // outwards. The other two lookups rely on the same arrangement.
    return d.ovov[a + Nv * (i + No * (b + i64(Nv) * j))];
  };
  auto VVVO = [&](int a, int c, int b, int j) {
    return vvvo[a + Nv * (c + Nv * (b + i64(Nv) * j))];
  };
  auto VOOO = [&](int a, int i, int k, int j) {
    return vooo[a + Nv * (i + No * (k + i64(No) * j))];
  };
  auto X = [&](int i, int a) { return x[a + i64(Nv) * i]; };
  auto f = [&](int i, int a) { return d.f_ov[i + i64(No) * a]; };
  // t_ij^ab at a + Nv (b + Nv (i + No j)).
  vec t(static_cast<std::size_t>(nov * nov));
  for (int j = 0; j < No; ++j)
    for (int i = 0; i < No; ++i)
      for (int b = 0; b < Nv; ++b)
        for (int a = 0; a < Nv; ++a) {
          // The numerator is unchanged when (a, i) and (b, j) are exchanged together, so t_ij^ab =
          // t_ji^ba. Each singles term therefore comes with a partner, while the x0 term is
          // symmetric by itself. The back contraction depends on this symmetry.
          double s = x0 * ovov(a, i, b, j) + X(j, b) * f(i, a) + X(i, a) * f(j, b);
          for (int c = 0; c < Nv; ++c) s += X(i, c) * VVVO(a, c, b, j) + X(j, c) * VVVO(b, c, a, i);
          for (int k = 0; k < No; ++k) s -= X(k, b) * VOOO(a, i, k, j) + X(k, a) * VOOO(b, j, k, i);
          // With occupied energies -0.5 and -0.5 and virtual energies 0.2 and 0.3, delta is -1.5;
          // a positive numerator thus gives a negative amplitude.
          const double delta = d.e_occ[i] + d.e_occ[j] - d.e_vir[a] - d.e_vir[b];
          t[a + Nv * (b + Nv * (i + i64(No) * j))] = s / delta;
        }
  for (int j = 0; j < No; ++j)
    for (int i = 0; i < No; ++i)
      for (int b = 0; b < Nv; ++b)
        for (int a = 0; a < Nv; ++a) {
          const i64 base = Nv * Nv * (i + i64(No) * j);
          // Spin-adapted combination of the amplitude and its exchange partner. Values 0.10 and
          // 0.04 give u = 0.16, and for a == b it reduces to t itself.
          const double u = 2.0 * t[a + Nv * b + base] - t[b + Nv * a + base];
          *sigma0 += u * ovov(b, j, a, i);
          // These lines apply the transpose of the singles terms of the numerator, but one term
          // from each symmetric pair instead of both. The missing factor of two is made up by the
          // scaling of x and sigma in ri_model_cis2.
          sigma[b + i64(Nv) * j] += u * f(i, a);
          for (int c = 0; c < Nv; ++c) sigma[c + i64(Nv) * j] += u * VVVO(b, c, a, i);
          for (int k = 0; k < No; ++k) sigma[b + i64(Nv) * k] -= u * VOOO(a, i, k, j);
        }
}

// Adds the second-order terms in which the excitation x is accompanied by a double excitation. The
// terms are linear in x and do not involve the reference component, so a zero x adds nothing. As
// in ri_model_cis2_doubles, nonvanishing denominators are a precondition.
void ri_model_cis2_second_order(double* sigma, const double* x, const double* Phi_occ,
                                const double* Phi_vir, const double* F, const double* R,
                                const double* A, int M, int N, int No, int Nv) {
  if (No == 0 || Nv == 0) return;
  const mo_data d = mo_prepare(Phi_occ, Phi_vir, F, R, A, M, N, No, Nv, true);
  auto V = [&](int a, int i, int b, int j) {
    return d.ovov[a + Nv * (i + No * (b + i64(Nv) * j))];
  };
  auto delta = [&](int i, int j, int a, int b) {
    return d.e_occ[i] + d.e_occ[j] - d.e_vir[a] - d.e_vir[b];
  };
  auto X = [&](int i, int a) { return x[a + i64(Nv) * i]; };
  // tau_ij(a, b) = (aj|bi) / D, upsilon_ij(a, b) = (ai|bj) / D.
  vec Xoo(static_cast<std::size_t>(i64(No) * No), 0.0); // X_ki at k + No i
  vec Yvv(static_cast<std::size_t>(i64(Nv) * Nv), 0.0); // Y_ab at a + Nv b
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) {
          // The amplitudes are contracted with a second integral over all indices but two occupied
          // ones. The denominator carries i and not k, so Xoo is in general not symmetric.
          const double w = (2.0 * V(a, j, b, i) - V(b, j, a, i)) / delta(i, j, a, b);
          for (int k = 0; k < No; ++k) Xoo[k + i64(No) * i] += w * V(b, k, a, j);
        }
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int c = 0; c < Nv; ++c) {
          // The same contraction with two virtual indices left open. The denominator carries a and
          // not b, so Yvv is in general not symmetric either.
          const double w = (2.0 * V(c, i, a, j) - V(a, i, c, j)) / delta(i, j, c, a);
          for (int b = 0; b < Nv; ++b) Yvv[a + i64(Nv) * b] += w * V(b, j, c, i);
        }
  // The trace is the closed-shell second-order correlation energy of the active orbitals. Yvv has
  // the same trace.
  double trace = 0.0;
  for (int k = 0; k < No; ++k) trace += Xoo[k + i64(No) * k];
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      // The full pair energy is granted to the excited state first; the next two sums take back
      // the pairs that use the occupied orbital already emptied or the virtual orbital already
      // filled.
      double s = X(i, a) * trace;
      for (int k = 0; k < No; ++k) s -= X(k, a) * Xoo[k + i64(No) * i];
      for (int b = 0; b < Nv; ++b) s -= X(i, b) * Yvv[a + i64(Nv) * b];
      sigma[a + i64(Nv) * i] += s;
    }
  // W holds the first of two successive integral contractions. Storing it avoids a nested sum over
  // two intermediate excitations for each output element.
  vec W(static_cast<std::size_t>(i64(Nv) * No), 0.0);
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.0;
      for (int k = 0; k < No; ++k)
        for (int b = 0; b < Nv; ++b) s += X(k, b) * (2.0 * V(a, i, b, k) - V(b, i, a, k));
      W[a + i64(Nv) * i] = s;
    }
  // With one occupied and one virtual orbital the whole method cancels. For V = 0.1 and delta = -2
  // the pair energy is -0.005; the terms above give x (-0.005 + 0.005 + 0.005) and this loop gives
  // -0.005 x.
  for (int j = 0; j < No; ++j)
    for (int b = 0; b < Nv; ++b) {
      double s = 0.0;
      for (int i = 0; i < No; ++i)
        for (int a = 0; a < Nv; ++a)
          s += (2.0 * V(a, i, b, j) - V(b, i, a, j)) * W[a + i64(Nv) * i] / delta(i, j, a, b);
      sigma[b + i64(Nv) * j] += s;
    }
}

// Transforms F over all N orbitals, core and virtual included. For orbitals converged with this
// same model the occupied-virtual elements vanish up to the convergence error, so the printed
// triangle checks both the integrals and the orbitals.
void ri_model_fock_check(const ri_model_names& r, const char* orbitals, int M, int N, int Nc,
                         int No) {
  const model_inputs in = read_inputs(r, orbitals, M, N, Nc + No);
  const vec Fmo = mo_block(in.F.data(), in.Phi.data(), N, in.Phi.data(), N, N);
  vec packed(static_cast<std::size_t>(tri_model_test(N)));
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) packed[tri_model_test(p) + q] = Fmo[p + i64(N) * q];
  std::printf("F:\n");
  out_print_matrix(packed.data(), N, 0, 0);
  std::fflush(stdout);
}

void ri_model_cis(const ri_model_names& r, const char* orbitals, int M, int N, int Nc, int No) {
  const int nocc = Nc + No, Nv = N - nocc, n = No * Nv;
  const model_inputs in = read_inputs(r, orbitals, M, N, nocc);
  // Excitations start from the No orbitals after the core, while F in the inputs was built from
  // all nocc orbitals.
  const double* occ = in.Phi.data() + i64(N) * Nc;
  const double* vir = in.Phi.data() + i64(N) * nocc;
  vec B(static_cast<std::size_t>(i64(n) * n), 0.0), e(static_cast<std::size_t>(n), 0.0);
  // Column c of the matrix is sigma for the unit vector c, which is the excitation from occupied c
  // / Nv to virtual c % Nv. With Nv = 3, c = 4 means i = 1, a = 1. B has to start at zero because
  // sigma is accumulated.
  for (int c = 0; c < n; ++c) {
    e[c] = 1.0;
    ri_model_cis_sigma(B.data() + i64(n) * c, e.data(), occ, vir, in.F.data(), in.R.data(),
                       in.A.data(), M, N, No, Nv);
    e[c] = 0.0;
    progress_dot();
  }
  std::printf("\n");
  diagonalise_and_print(B, n);
}

// Builds the matrix over the reference (index 0) and the ns single excitations (index 1 + k)
// column by column, letting three routines add their share to the same column.
void ri_model_cis2(const ri_model_names& r, const char* orbitals, int M, int N, int Nc, int No) {
  const int nocc = Nc + No, Nv = N - nocc, ns = No * Nv, n = ns + 1;
  const model_inputs in = read_inputs(r, orbitals, M, N, nocc);
  const double* occ = in.Phi.data() + i64(N) * Nc;
  const double* vir = in.Phi.data() + i64(N) * nocc;
  const double* F = in.F.data();
  const double* R = in.R.data();
  const double* A = in.A.data();
  // The gap is tested before the column loop, since every column divides by the denominators. The
  // integral part of mo_prepare is left out here because the test needs energies alone.
  check_gap(mo_prepare(occ, vir, F, R, A, M, N, No, Nv, false));
  const double half_root = 0.7071067811865476, root = 1.4142135623730951;
  vec B(static_cast<std::size_t>(i64(n) * n), 0.0), y(static_cast<std::size_t>(n));
  vec x(static_cast<std::size_t>(ns));
  for (int c = 0; c < n; ++c) {
    std::fill(y.begin(), y.end(), 0.0);
    y[c] = 1.0;
    // Scaling x by 0.7071 on entry and sigma by 1.4142 on exit leaves the singles block unchanged.
    // In the reference-singles coupling, the two symmetric halves of the numerator give 2 x 0.7071
    // = 1.4142 one way, and the single half times 1.4142 gives the same the other way.
    for (int k = 0; k < ns; ++k) x[k] = y[1 + k] * half_root;
    double* sigma = B.data() + i64(n) * c;
    ri_model_cis_sigma(sigma + 1, x.data(), occ, vir, F, R, A, M, N, No, Nv);
    ri_model_cis2_doubles(sigma, sigma + 1, y[0], x.data(), occ, vir, F, R, A, M, N, No, Nv);
    ri_model_cis2_second_order(sigma + 1, x.data(), occ, vir, F, R, A, M, N, No, Nv);
    // Starts at 1 because the reference element carries no such normalisation.
    for (int k = 1; k < n; ++k) sigma[k] *= root;
    progress_dot();
  }
  std::printf("\n");
  // The second-order terms have denominators tied to the output excitation, so B is not symmetric
  // by construction. Both triangles must be combined before diagonalise_and_print, which reads one
  // of them.
  mat_transpose_combine(B.data(), B.data(), n, 0.5, 0.5);
  diagonalise_and_print(B, n);
}

// The comparison is exact and case-sensitive. Any other word falls through without effect, which
// lets ri_model_test call this after handling its own words.
void ri_model_method(const ri_model_names& r, const char* orbitals, const char* word, int M,
                     int N, int Nc, int No) {
  const std::string_view w = word;
  if (w == "HF") ri_model_fock_check(r, orbitals, M, N, Nc, No);
  if (w == "CIS") ri_model_cis(r, orbitals, M, N, Nc, No);
  if (w == "CIS2") ri_model_cis2(r, orbitals, M, N, Nc, No);
}

// Converts the packed and sparse input records into the dense ones the methods read. Each output
// record is allocated before it is written, and r.Rnnm is written twice: first in the expanded
// order, then reordered.
void ri_model_records(const ri_model_names& r, record_name<double> overlap, record_name<double> hamiltonian,
                      record_name<double> values, record_name<mixed_layout> layout, record_name<double> metric, int M, int N) {
  const i64 NN = i64(N) * N, np = tri_model_test(N);
  rec_alloc(r.S, 8 * NN);
  rec_alloc(r.H, 8 * NN);
  rec_alloc(r.Rnnm, 8 * M * np);
  rec_alloc(r.Rmnn, 8 * M * NN);
  ri_sparse3_expand(layout, values, r.Rnnm);
  write_doubles_model_test(r.S, unpack(read_doubles_model_test(overlap, np), N));
  write_doubles_model_test(r.H, unpack(read_doubles_model_test(hamiltonian, np), N));
  // Pair-major with the fit index fastest to one packed matrix per P.
  const vec pairs = read_doubles_model_test(r.Rnnm, M * np);
  vec perP(pairs.size());
  // With M = 2 and three pairs, the value for P = 1 and pair 1 moves from position 3 to position
  // 4. The size is unchanged, so the same record can take the reordered data.
  for (i64 k = 0; k < np; ++k)
    for (int P = 0; P < M; ++P) perP[k + np * P] = pairs[P + M * k];
  write_doubles_model_test(r.Rnnm, perP);
  vec full(static_cast<std::size_t>(M * NN));
  // Both orders of the orbital pair are filled from one packed element, giving the symmetry on
  // which the Coulomb and half-transformation steps rely.
  for (int P = 0; P < M; ++P)
    for (int mu = 0; mu < N; ++mu)
      for (int nu = 0; nu <= mu; ++nu)
        full[P + M * (mu + i64(N) * nu)] = full[P + M * (nu + i64(N) * mu)] =
            perP[tri_model_test(mu) + nu + np * P];
  write_doubles_model_test(r.Rmnn, full);
  const vec A = unpack(read_doubles_model_test(metric, tri_model_test(M)), M);
  rec_alloc(r.Amm, 8 * i64(M) * M);
  write_doubles_model_test(r.Amm, A);
}

void ri_model_test(const ri_model_test_args& a) {
  // The records are read and written whole by one process, with no distribution of work. Only the
  // master prints the message, but all processes reach the stop.
  if (run_state.nproc > 1) {
    if (run_state.master) std::printf("\n the RI_R_ model tests run on one process only"
                                      ": start the job with mpiexec -n 1\n");
    run_stop_all();
  }
  const int Nv = a.N - a.Nc - a.No;
  std::printf("\n M=%d N=%d Nc=%d No=%d Nv=%d\n", a.M, a.N, a.Nc, a.No, Nv);
  std::fflush(stdout);
  const ri_model_names r{rec::ri_Snn, rec::ri_Hnn, rec::ri_Rnnm, rec::ri_Rmnn, rec::ri_Amm};
  // Has to come before the branches below, since they read the dense records it creates.
  ri_model_records(r, a.overlap, a.hamiltonian, a.values, a.layout, a.metric, a.M, a.N);
  const std::string_view w = a.word;
  if (w == "TEST") {
    const ri_test_variant_records c{a.orbitals,      a.overlap,       a.hamiltonian, a.dipole,
                                    r.Rnnm,          a.metric_blocks, a.fit_moments, a.fit_first,
                                    a.orbital_first, a.natoms,        a.M,           a.N,
                                    a.Nc + a.No};
    ri_test_four_index_variants(c);
  }
  if (w == "DECOMP")
    mat_joint_decompose(r.Rnnm, a.M, a.N, 16 * a.M, 1.0e-6);
  // Does nothing for TEST and DECOMP, so the three branches exclude each other without an else.
  ri_model_method(r, a.orbitals, a.word, a.M, a.N, a.Nc, a.No);
  // The temporary records are released in the reverse order of their allocation; the input records
  // named in a are left in place.
  rec_free(r.Amm);
  rec_free(r.Rmnn);
  rec_free(r.Rnnm);
  rec_free(r.H);
  rec_free(r.S);
}

} // namespace talvero
