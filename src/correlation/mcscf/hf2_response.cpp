// HF2 orbital response: Z-vector in the valence rotations, relaxed
// densities, energy-weighted density and two-particle density.
#include "correlation/mcscf/hf2_response.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "correlation/mp2/stored_pair_density.hpp"
#include "correlation/record_names.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/hf/block_orthonormal.hpp"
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
void hessian_product(Work& k, const double* x, double* y, record_name<mixed_layout> integrals) {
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

// Collective: solves H z = -g by preconditioned conjugate gradients with
// the diagonal preconditioner diag (master data); product(p, Hp) is the
// collective Hessian product. Prints one line per step; ends at the
// threshold, or at the step limit with the run stopped (status 1, no
// result: the gradient would be built on an unsolved response).
template <class Product>
void solve_zvector(const double* diag, const double* g, double* z, i64 n,
                   const hf2_response_args& a, Product product) {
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
      done = gmax <= a.threshold ? 1 : it >= a.iterations ? 2 : 0;
      std::printf("%cit=%3d: g=%12.10lf\n", gmax <= a.threshold ? '*' : ' ', it, gmax);
      std::fflush(stdout);
    }
    message(&done, 1, MSG_INT, 0, 'b');
    if (done == 2)
      run_stop_not_converged("HF2 orbital response equations", a.iterations, "iterations",
                             "key iterations of the scf group");
    if (done) break;
    if (run_state.master) {
      for (i64 i = 0; i < n; ++i) s[i] = r[i] / diag[i];
      const double rs_new = vec_dot(r.data(), s.data(), n);
      const double beta = it == 0 ? 0.0 : rs_new / rs;
      rs = rs_new;
      for (i64 i = 0; i < n; ++i) p[i] = s[i] + beta * p[i];
    }
    product(p.data(), Ap.data());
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
  solve_zvector(k.diag.data(), g.data(), z.data(), nrot, a, [&](const double* x, double* y) {
    hessian_product(k, x, y, a.integrals);
  });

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

namespace talvero {

namespace {

// Restricted open shell: rotations k = (p, q), p the virtual-like and q the
// occupied-like orbital (valence virtual with doubly and singly occupied,
// singly with doubly occupied), over the full n x n orbital basis; spin
// occupations n_s(r) = r < na (alpha), r < nb (beta).
struct OpenWork {
  int N = 0, nc = 0, na = 0, nb = 0, nv = 0;
  std::vector<int> p, q;
  MemDoubles C, F[2], Fmo[2], T, U, S, Pa, Pb, diag;
  OpenWork(int N_, int nc_, int na_, int nb_, int nv_, i64 nrot)
      : N(N_), nc(nc_), na(na_), nb(nb_), nv(nv_), C(Work::master_size(i64(N_) * N_)),
        F{MemDoubles(Work::master_size(np_of(N_))), MemDoubles(Work::master_size(np_of(N_)))},
        Fmo{MemDoubles(Work::master_size(i64(N_) * N_)), MemDoubles(Work::master_size(i64(N_) * N_))},
        T(Work::master_size(i64(N_) * N_)), U(Work::master_size(i64(N_) * N_)),
        S(Work::master_size(i64(N_) * N_)), Pa(Work::master_size(np_of(N_))),
        Pb(Work::master_size(np_of(N_))), diag(Work::master_size(nrot)) {}
  static i64 np_of(int n) { return i64(n) * (n + 1) / 2; }
  i64 np() const { return np_of(N); }
  i64 nrot() const { return i64(p.size()); }
  double occ(int s, int r) const { return r < (s == 0 ? na : nb) ? 1.0 : 0.0; }
  double weight(int s, i64 k) const { return occ(s, q[k]) - occ(s, p[k]); }
};

// Master: the symmetric MO matrix of spin s of a rotation vector,
// S_pq = S_qp = x_k (n_s(q) - n_s(p)), into w.S.
void spin_rotation_matrix(OpenWork& w, const double* x, int s) {
  const i64 n2 = i64(w.N) * w.N;
  vec_fill(w.S.data(), n2, 0.0);
  for (i64 k = 0; k < w.nrot(); ++k) {
    const double v = x[k] * w.weight(s, k);
    w.S[w.p[k] + i64(w.q[k]) * w.N] = v;
    w.S[w.q[k] + i64(w.p[k]) * w.N] = v;
  }
}

// Master: packed C S C^T of the matrix in w.S into P.
void ao_density(OpenWork& w, double* P) {
  const int N = w.N;
  mm(w.C.data(), w.S.data(), w.T.data(), N, N, N, 1.0, 0.0, 1, 1);
  mm(w.T.data(), w.C.data(), w.U.data(), N, N, N, 1.0, 0.0, 1, -1);
  for (int a = 0; a < N; ++a)
    for (int b = 0; b <= a; ++b) P[i64(a) * (a + 1) / 2 + b] = w.U[a + i64(b) * N];
}

// Collective: the two-electron matrices J[A + B] - K[A], J[A + B] - K[B] of
// the packed spin densities in Pa, Pb (master), back into Pa, Pb.
void two_electron_pair(OpenWork& w, record_name<mixed_layout> integrals) {
  const i64 np = w.np();
  if (run_state.master) {
    rec_write(rec::X1a, 0, w.Pa.data(), 8 * np);
    rec_write(rec::X1b, 0, w.Pb.data(), 8 * np);
  }
  int2e_stored_jk_pair(rec::F1a, rec::F1b, rec::X1a, rec::X1b, integrals, w.N, 1);
  if (run_state.master) {
    rec_read(rec::F1a, 0, w.Pa.data(), 8 * np);
    rec_read(rec::F1b, 0, w.Pb.data(), 8 * np);
  }
}

// Collective: first-order spin densities of x into Pa, Pb (master).
void open_rotation_densities(OpenWork& w, const double* x) {
  if (!run_state.master) return;
  spin_rotation_matrix(w, x, 0);
  ao_density(w, w.Pa.data());
  spin_rotation_matrix(w, x, 1);
  ao_density(w, w.Pb.data());
}

// Collective: the orbital Hessian of the valence SCF times x: with kappa the
// antisymmetric rotation of x, M_s = [F_s, kappa] + C^T G_s C (orbital
// basis), (H x)_k = sum over s of 2 (n_s(q) - n_s(p)) M_s(p, q).
void open_hessian_product(OpenWork& w, const double* x, double* y, record_name<mixed_layout> integrals) {
  open_rotation_densities(w, x);
  two_electron_pair(w, integrals);
  if (!run_state.master) return;
  const int N = w.N;
  const i64 n2 = i64(N) * N;
  MemDoubles kappa(n2), M(n2);
  vec_fill(kappa.data(), n2, 0.0);
  for (i64 k = 0; k < w.nrot(); ++k) {
    kappa[w.p[k] + i64(w.q[k]) * N] = x[k];
    kappa[w.q[k] + i64(w.p[k]) * N] = -x[k];
  }
  vec_fill(y, w.nrot(), 0.0);
  for (int s = 0; s < 2; ++s) {
    const double* G = s == 0 ? w.Pa.data() : w.Pb.data();
    mm(G, w.C.data(), w.T.data(), N, N, N, 1.0, 0.0, 0, 1);
    mm(w.C.data(), w.T.data(), M.data(), N, N, N, 1.0, 0.0, -1, 1);
    mm(w.Fmo[s].data(), kappa.data(), M.data(), N, N, N, 1.0, 1.0, 1, 1);
    mm(kappa.data(), w.Fmo[s].data(), M.data(), N, N, N, -1.0, 1.0, 1, 1);
    for (i64 k = 0; k < w.nrot(); ++k)
      y[k] += 2.0 * w.weight(s, k) * M[w.p[k] + i64(w.q[k]) * N];
  }
}

// Master: Y += 2 G_a C_(na) + 2 G_b C_(nb) with G_a, G_b packed in Pa, Pb.
void add_occupied_columns(OpenWork& w, double* Y) {
  mm(w.Pa.data(), w.C.data(), Y, w.N, w.N, w.na, 2.0, 1.0, 0, 1);
  mm(w.Pb.data(), w.C.data(), Y, w.N, w.N, w.nb, 2.0, 1.0, 0, 1);
}

} // namespace

void lri_hf2_orbital_response_open(const hf2_response_args& a) {
  const int N = a.nbf, nc = a.nc, na = a.na, nb = a.nb, top = a.nc + a.nv;
  std::vector<int> p, q;
  for (int i = nc; i < na; ++i)
    for (int v = na; v < top; ++v) p.push_back(v), q.push_back(i);
  for (int k = nc; k < nb; ++k)
    for (int t = nb; t < na; ++t) p.push_back(t), q.push_back(k);
  const i64 nrot = i64(p.size()), n2 = i64(N) * N, np = OpenWork::np_of(N);
  OpenWork w(N, nc, na, nb, a.nv, nrot);
  w.p = std::move(p);
  w.q = std::move(q);
  if (run_state.master) {
    for (const char* name : {rec::X1a.text, rec::X1b.text, rec::F1a.text, rec::F1b.text})
      rec_alloc(name, 8 * np);
    for (const char* name : {rec::D.text, rec::W.text})
      if (!rec_exists(name)) rec_alloc(name, 8 * np);
  }
  MemDoubles Y(Work::master_size(n2)), Da(Work::master_size(np)), Db(Work::master_size(np)),
      Xa(Work::master_size(np)), Xb(Work::master_size(np)), g(Work::master_size(nrot)),
      z(Work::master_size(nrot));
  if (run_state.master) {
    rec_read(rec::Ca, 0, w.C.data(), 8 * n2);
    rec_read(rec::Fa, 0, w.F[0].data(), 8 * np);
    rec_read(rec::Fb, 0, w.F[1].data(), 8 * np);
    rec_read(rec::Y, 0, Y.data(), 8 * n2);
    rec_read(rec::Da, 0, Da.data(), 8 * np);
    rec_read(rec::Db, 0, Db.data(), 8 * np);
    rec_read(rec::D1a, 0, Xa.data(), 8 * np);
    rec_read(rec::D1b, 0, Xb.data(), 8 * np);
    for (int s = 0; s < 2; ++s) {
      mm(w.F[s].data(), w.C.data(), w.T.data(), N, N, N, 1.0, 0.0, 0, 1);
      mm(w.C.data(), w.T.data(), w.Fmo[s].data(), N, N, N, 1.0, 0.0, -1, 1);
    }
    for (i64 k = 0; k < nrot; ++k) {
      double d = 0.0;
      for (int s = 0; s < 2; ++s)
        d += 2.0 * w.weight(s, k) *
             (w.Fmo[s][w.p[k] * (i64(N) + 1)] - w.Fmo[s][w.q[k] * (i64(N) + 1)]);
      w.diag[k] = std::max(d, 0.05);
    }
    vec_copy(w.Pa.data(), Xa.data(), np);
    vec_copy(w.Pb.data(), Xb.data(), np);
  }
  // Y += 2 (F_a + G_a(D1)) C_(na) + 2 (F_b + G_b(D1)) C_(nb); the
  // right-hand side g_k = (C^T Y)_pq - (C^T Y)_qp.
  two_electron_pair(w, a.integrals);
  if (run_state.master) {
    vec_axpy(w.Pa.data(), w.F[0].data(), np, 1.0);
    vec_axpy(w.Pb.data(), w.F[1].data(), np, 1.0);
    add_occupied_columns(w, Y.data());
    for (i64 k = 0; k < nrot; ++k) {
      const double* cp = w.C.data() + i64(w.p[k]) * N;
      const double* cq = w.C.data() + i64(w.q[k]) * N;
      g[k] = vec_dot(cp, Y.data() + i64(w.q[k]) * N, N) - vec_dot(cq, Y.data() + i64(w.p[k]) * N, N);
    }
  }
  solve_zvector(w.diag.data(), g.data(), z.data(), nrot, a, [&](const double* x, double* y) {
    open_hessian_product(w, x, y, a.integrals);
  });

  // The response of the solution: the first-order spin densities X_s of z
  // join the response densities, Y += 2 F_s C S_s (S_s the spin rotation
  // matrix of z) and 2 G_s(X) C_occ.
  if (run_state.master) {
    for (int s = 0; s < 2; ++s) {
      spin_rotation_matrix(w, z.data(), s);
      mm(w.F[s].data(), w.C.data(), w.T.data(), N, N, N, 1.0, 0.0, 0, 1);
      mm(w.T.data(), w.S.data(), Y.data(), N, N, N, 2.0, 1.0, 1, 1);
    }
  }
  open_rotation_densities(w, z.data());
  if (run_state.master) {
    vec_axpy(Xa.data(), w.Pa.data(), np, 1.0);
    vec_axpy(Xb.data(), w.Pb.data(), np, 1.0);
  }
  two_electron_pair(w, a.integrals);
  if (run_state.master) {
    add_occupied_columns(w, Y.data());
    rec_write(rec::Y, 0, Y.data(), 8 * n2);
  }
  ri_block_lagrangian_backtransform(rec::W, rec::Y, rec::Ca, a.nc, a.nv, N);

  // Relaxed spin densities and the two-particle density.
  if (run_state.master) {
    vec_axpy(Xa.data(), Da.data(), np, 1.0);
    vec_axpy(Xb.data(), Db.data(), np, 1.0);
    rec_write(rec::X1a, 0, Xa.data(), 8 * np);
    rec_write(rec::X1b, 0, Xb.data(), 8 * np);
  }
  mcscf_stored_pair_density_spin(a.integrals, rec::Da, rec::Db, rec::X1a, rec::X1b, N);
  if (run_state.master) {
    rec_write(rec::Da, 0, Xa.data(), 8 * np);
    rec_write(rec::Db, 0, Xb.data(), 8 * np);
    vec_axpy(Xa.data(), Xb.data(), np, 1.0);
    rec_write(rec::D, 0, Xa.data(), 8 * np);
    for (const char* name : {rec::F1b.text, rec::F1a.text, rec::X1b.text, rec::X1a.text})
      rec_free(name);
  }
}

} // namespace talvero
