// HF2 orbital response: Z-vector in the valence rotations, relaxed
// densities, energy-weighted density and two-particle density.
#include "correlation/hf2_response.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "correlation/record_names.hpp"
#include "correlation/stored_pair_density.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "numeric/matrix_multiply.hpp"
#include "numeric/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/block_orthonormal.hpp"
#include "scf/record_names.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// Orbital windows: occupied 0 .. na-1 (rotated part nc .. na-1, o of them),
// valence virtual na .. nc+nv-1 (w of them). Rotation vectors x are w x o,
// column-major: x_ai rotates occupied i towards virtual a.
struct Dims {
  int N, nc, na, o, w;
  i64 np() const { return i64(N) * (N + 1) / 2; }
  i64 nrot() const { return i64(w) * o; }
};

// C = alpha op(A) op(B) + beta C, dense column-major (serial, master data).
void mm(const double* A, const double* B, double* C, int m, int k, int n, double alpha,
        double beta, int codeA, int codeB) {
  mat_mult_blocked(A, B, C, m, k, n, alpha, beta, codeA, codeB, 1);
}

// Packed symmetric T + T^T of a dense N x N matrix.
void pack_symmetrised(const double* T, double* P, int N) {
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) P[i64(p) * (p + 1) / 2 + q] = T[p + i64(q) * N] + T[q + i64(p) * N];
}

// Master data of the response.
struct Work {
  Dims d;
  MemDoubles C, F, Fmo;   // orbitals, Fock (packed), C^T F C (dense)
  MemDoubles T, U, P;     // N x N scratch, packed scratch
  MemDoubles diag;        // preconditioner 4 (e_a - e_i)
  MemDoubles Fww, Foo;    // virtual and occupied blocks of F_mo
  explicit Work(const Dims& dd)
      : d(dd), C(master_size(i64(dd.N) * dd.N)), F(master_size(dd.np())),
        Fmo(master_size(i64(dd.N) * dd.N)), T(master_size(i64(dd.N) * dd.N)),
        U(master_size(i64(dd.N) * dd.N)), P(master_size(dd.np())), diag(master_size(dd.nrot())),
        Fww(master_size(i64(dd.w) * dd.w)), Foo(master_size(i64(dd.o) * dd.o)) {}
  static i64 master_size(i64 n) { return run_state.master ? n : 1; }
  const double* Co() const { return C.data() + i64(d.nc) * d.N; }
  const double* Cw() const { return C.data() + i64(d.na) * d.N; }
};

// Collective: G(D) = 2 J[D] - K[D] of the packed density in P (master) back
// into P.
void two_electron(Work& k, const char* integrals) {
  const i64 np = k.d.np();
  if (run_state.master) rec_write(rec::X1a, 0, k.P.data(), 8 * np);
  int2e_stored_jk_multi(rec::F1a, rec::X1a, integrals, k.d.N, 1);
  if (run_state.master) rec_read(rec::F1a, 0, k.P.data(), 8 * np);
}

// Master: packed first-order density of a rotation vector into P:
// C_w x C_o^T + C_o x^T C_w^T.
void rotation_density(Work& k, const double* x) {
  const Dims& d = k.d;
  mm(k.Cw(), x, k.U.data(), d.N, d.w, d.o, 1.0, 0.0, 1, 1);
  mm(k.U.data(), k.Co(), k.T.data(), d.N, d.o, d.N, 1.0, 0.0, 1, -1);
  pack_symmetrised(k.T.data(), k.P.data(), d.N);
}

// Master: adds C_w^T G C_o (G packed in P) times s to the rotation vector y.
void add_mo_block(Work& k, double* y, double s) {
  const Dims& d = k.d;
  mm(k.P.data(), k.Co(), k.U.data(), d.N, d.N, d.o, 1.0, 0.0, 0, 1);
  mm(k.Cw(), k.U.data(), y, d.w, d.N, d.o, s, 1.0, -1, 1);
}

// Collective: the valence-SCF orbital Hessian times x (master):
// 4 (F_ww x - x F_oo + C_w^T G(D_x) C_o).
void hessian_product(Work& k, const double* x, double* y, const char* integrals) {
  const Dims& d = k.d;
  if (run_state.master) {
    rotation_density(k, x);
    mm(k.Fww.data(), x, y, d.w, d.w, d.o, 4.0, 0.0, 1, 1);
    mm(x, k.Foo.data(), y, d.w, d.o, d.o, -4.0, 1.0, 1, 1);
  }
  two_electron(k, integrals);
  if (run_state.master) add_mo_block(k, y, 4.0);
}

// The right-hand side of the Z-vector: the derivative of the energy by the
// valence rotations, g_ai = c_a^T Y_i - c_i^T Y_a.
void scf_hf2_response_gradient(const Work& k, const double* Y, double* g) {
  const Dims& d = k.d;
  const int N = d.N;
  for (int i = 0; i < d.o; ++i) {
    const double* ci = k.Co() + i64(i) * N;
    const double* yi = Y + i64(d.nc + i) * N;
    for (int a = 0; a < d.w; ++a) {
      const double* ca = k.Cw() + i64(a) * N;
      const double* ya = Y + i64(d.na + a) * N;
      g[a + i64(i) * d.w] = vec_dot(ca, yi, N) - vec_dot(ci, ya, N);
    }
  }
}

// Collective: solves H z = -g by preconditioned conjugate gradients; z and g
// on the master. Prints one line per step; stops at the threshold or the
// step limit with the last values.
void solve_zvector(Work& k, const double* g, double* z, const hf2_response_args& a) {
  const i64 n = k.d.nrot();
  MemDoubles r(Work::master_size(n)), s(Work::master_size(n)), p(Work::master_size(n)),
      Ap(Work::master_size(n));
  double rs = 0.0;
  if (run_state.master) {
    vec_fill(z, n, 0.0);
    for (i64 i = 0; i < n; ++i) r[i] = -g[i];
  }
  for (int it = 0;; ++it) {
    int done = 0;
    if (run_state.master) {
      const double gmax = vec_max_abs(r.data(), n);
      done = gmax <= a.threshold || it >= a.iterations ? 1 : 0;
      std::printf("%cit=%3d: g=%12.10lf\n", gmax <= a.threshold ? '*' : ' ', it, gmax);
      std::fflush(stdout);
    }
    message(&done, 1, MSG_INT, 0, 'b');
    if (done) break;
    if (run_state.master) {
      for (i64 i = 0; i < n; ++i) s[i] = r[i] / k.diag[i];
      const double rs_new = vec_dot(r.data(), s.data(), n);
      const double beta = it == 0 ? 0.0 : rs_new / rs;
      rs = rs_new;
      for (i64 i = 0; i < n; ++i) p[i] = s[i] + beta * p[i];
    }
    hessian_product(k, p.data(), Ap.data(), a.integrals);
    if (run_state.master) {
      const double alpha = rs / vec_dot(p.data(), Ap.data(), n);
      vec_axpy(z, p.data(), n, alpha);
      vec_axpy(r.data(), Ap.data(), n, -alpha);
    }
  }
}

} // namespace

void lri_hf2_orbital_response(const hf2_response_args& a) {
  Dims d{a.nbf, a.nc, a.na, a.na - a.nc, a.nc + a.nv - a.na};
  const int N = d.N;
  const i64 n2 = i64(N) * N, np = d.np(), nrot = d.nrot();
  if (run_state.master) {
    rec_alloc(rec::X1a, 8 * np);
    rec_alloc(rec::F1a, 8 * np);
    for (const char* name : {rec::D.text, rec::W.text})
      if (!rec_exists(name)) rec_alloc(name, 8 * np);
  }
  Work k(d);
  MemDoubles Y(Work::master_size(n2)), D1(Work::master_size(np)), D(Work::master_size(np));
  MemDoubles g(Work::master_size(nrot)), z(Work::master_size(nrot));
  if (run_state.master) {
    rec_read(rec::Ca, 0, k.C.data(), 8 * n2);
    rec_read(rec::Fa, 0, k.F.data(), 8 * np);
    rec_read(rec::Y, 0, Y.data(), 8 * n2);
    rec_read(rec::D1a, 0, D1.data(), 8 * np);
    rec_read(rec::Da, 0, D.data(), 8 * np);
    mm(k.F.data(), k.C.data(), k.T.data(), N, N, N, 1.0, 0.0, 0, 1);
    mm(k.C.data(), k.T.data(), k.Fmo.data(), N, N, N, 1.0, 0.0, -1, 1);
    for (int j = 0; j < d.w; ++j)
      for (int i = 0; i < d.w; ++i) k.Fww[i + i64(j) * d.w] = k.Fmo[d.na + i + i64(d.na + j) * N];
    for (int j = 0; j < d.o; ++j)
      for (int i = 0; i < d.o; ++i) k.Foo[i + i64(j) * d.o] = k.Fmo[d.nc + i + i64(d.nc + j) * N];
    for (int i = 0; i < d.o; ++i)
      for (int b = 0; b < d.w; ++b) {
        const double e = k.Fmo[(d.na + b) * (i64(N) + 1)] - k.Fmo[(d.nc + i) * (i64(N) + 1)];
        k.diag[b + i64(i) * d.w] = 4.0 * std::max(e, 0.05);
      }
    vec_copy(k.P.data(), D1.data(), np);
  }
  // The derivative of the valence SCF energy and of E2 by the orbitals:
  // Y += 4 (F + G(D1)) C_occ.
  two_electron(k, a.integrals);
  if (run_state.master) {
    vec_axpy(k.P.data(), k.F.data(), np, 1.0);
    mm(k.P.data(), k.C.data(), Y.data(), N, N, d.na, 4.0, 1.0, 0, 1);
    scf_hf2_response_gradient(k, Y.data(), g.data());
  }
  solve_zvector(k, g.data(), z.data(), a);

  // The response of the solution: its rotation density Dz enters the
  // densities; Y += 4 F C_o z^T (virtual columns), 4 F C_w z (occupied
  // columns) and 4 G(Dz) C_occ.
  if (run_state.master) {
    mm(k.F.data(), k.Co(), k.U.data(), N, N, d.o, 1.0, 0.0, 0, 1);
    mm(k.U.data(), z.data(), Y.data() + i64(d.na) * N, N, d.o, d.w, 4.0, 1.0, 1, -1);
    mm(k.F.data(), k.Cw(), k.U.data(), N, N, d.w, 1.0, 0.0, 0, 1);
    mm(k.U.data(), z.data(), Y.data() + i64(d.nc) * N, N, d.w, d.o, 4.0, 1.0, 1, 1);
    rotation_density(k, z.data());
    vec_axpy(D1.data(), k.P.data(), np, 1.0);
  }
  two_electron(k, a.integrals);
  if (run_state.master) {
    mm(k.P.data(), k.C.data(), Y.data(), N, N, d.na, 4.0, 1.0, 0, 1);
    rec_write(rec::Y, 0, Y.data(), 8 * n2);
  }
  ri_block_lagrangian_backtransform(rec::W, rec::Y, rec::Ca, a.nc, a.nv, N);

  // Relaxed per-spin density D + D1 + Dz; the two-particle density over
  // the integral record from the valence SCF density and the relaxed one.
  if (run_state.master) {
    vec_axpy(D1.data(), D.data(), np, 1.0);
    rec_write(rec::X1a, 0, D1.data(), 8 * np);
  }
  mcscf_stored_pair_density(a.integrals, rec::Da, rec::X1a, N);
  if (run_state.master) {
    rec_write(rec::Da, 0, D1.data(), 8 * np);
    vec_scale(D1.data(), np, 2.0);
    rec_write(rec::D, 0, D1.data(), 8 * np);
    rec_free(rec::F1a);
    rec_free(rec::X1a);
  }
}

} // namespace talvero
