// Dirac-Coulomb Kohn-Sham SCF over large- and small-component blocks.
#include "scf/relativistic/dirac_dft_scf.hpp"

#include "dft/functionals/functional_names.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "dft/grids/grid_weights.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/coulomb_fit/fit_coulomb_rel.hpp"
#include "integrals/nuclear/nuclear_repulsion.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/index_search.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/ldlt.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "numeric/records/diis.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/record_names.hpp"
#include "scf/ri/fit_solver.hpp"
#include "scf/scf_data.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

constexpr int kSlots = 4;

i64 pk(int n) { return static_cast<i64>(n) * (n + 1) / 2; }

void ensure(const char* name, i64 doubles) {
  if (!rec_exists(name)) rec_alloc(name, 8 * std::max<i64>(doubles, 1));
}

Vec read_vec(const char* name, i64 offset, i64 n) {
  Vec v(static_cast<std::size_t>(std::max<i64>(n, 1)));
  if (n > 0) rec_read(name, 8 * offset, v.data(), 8 * n);
  return v;
}

void write_vec(const char* name, i64 offset, const double* x, i64 n) {
  if (n > 0) rec_write(name, 8 * offset, x, 8 * n);
}

void write_scalar(const char* name, double x) {
  ensure(name, 1);
  rec_write(name, 0, &x, 8);
}

double read_scalar(const char* name) {
  double x = 0.0;
  rec_read(name, 0, &x, 8);
  return x;
}

// Y (n x m) = A X for a packed symmetric A (serial; m may be 0).
void sym_apply(const double* A, const double* X, double* Y, int n, int m, double beta) {
  if (m > 0) mat_mult_blocked(A, X, Y, n, n, m, 1.0, beta, 0, 1, 1);
}

// C = A B^T - B A^T for n x m A, B, stored packed (lower triangle).
void antisym_packed(const double* A, const double* B, double* R, int n, int m) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int k = 0; k < m; ++k)
        s += A[i + static_cast<i64>(k) * n] * B[j + static_cast<i64>(k) * n] -
             B[i + static_cast<i64>(k) * n] * A[j + static_cast<i64>(k) * n];
      R[pk(i) + j] = s;
    }
}

bool closed_shell(const scf_data_rec& s) { return s.restrict_ != 0 && s.na == s.nb; }

// Serial: the packed positive definite A (n x n) becomes A^(-1/2).
void inverse_sqrt_serial(double* A, int n) {
  const i64 nn = static_cast<i64>(n) * n;
  Vec T(A, A + pk(n)), V(static_cast<std::size_t>(nn)), w(static_cast<std::size_t>(n));
  eig_sym(T.data(), V.data(), w.data(), n);
  for (int i = 0; i < n; ++i) {
    if (!(w[i] > 0.0)) {
      std::printf("\n the overlap matrix of the Dirac-Coulomb SCF is not positive definite\n");
      run_abort();
    }
    const double f = 1.0 / std::sqrt(std::sqrt(w[i]));
    for (int k = 0; k < n; ++k) V[k + static_cast<i64>(i) * n] *= f;
  }
  mat_mult_blocked(V.data(), V.data(), A, n, n, n, 1.0, 0.0, 1, -1, 0);
}

// ---------------------------------------------------------------------------
// Fock build.

void rel_setup(const scf_data_rec& s, molecule_rec* mol, basis_rec* basis, basis_rec* fit) {
  const bool master = run_state.master != 0;
  const int n = basis->nf, nf = fit->nf;
  const i64 P = pk(n), nn = static_cast<i64>(n) * n;
  const double thr = s.cutij[0];
  const double e_nn = gint_nuclear_repulsion(nullptr, nullptr, mol->coords, mol->charge, mol->natom);
  Vec S(static_cast<std::size_t>(2 * P)), H(static_cast<std::size_t>(2 * P + nn));
  int1e_overlap_rel(S.data(), basis, 2, thr);
  int1e_kinetic_rel(H.data() + 2 * P, basis, 2, thr);
  int1e_nuclear_attraction_rel(H.data(), basis, mol, 2, thr);
  if (master) {
    const double c = basis->c137;
    for (i64 q = 0; q < P; ++q) H[P + q] -= 2.0 * c * c * S[P + q];
    write_scalar(rec::Enn, e_nn);
    ensure(rec::S, 2 * P);
    write_vec(rec::S, 0, S.data(), 2 * P);
    ensure(rec::H0, 2 * P + nn);
    write_vec(rec::H0, 0, H.data(), 2 * P + nn);
  }
  timer_op("Inversion of V-Matrix", '0');
  timer_op("Inversion of V-Matrix", '-');
  const i64 msize = scf_fit_metric_size(nf, s.invert);
  double* A = mem_take_doubles_master(msize);
  int2e_aux_coulomb_metric(A, fit, 0, 0.0);
  scf_fit_metric_factor(A, nf, s.invert);
  if (master) {
    ensure(rec::invA, msize);
    write_vec(rec::invA, 0, A, msize);
  }
  mem_give_master(A);
  timer_op("Inversion of V-Matrix", '+');
  timer_op("Inversion of V-Matrix", 'r');
}

void rel_step(const scf_data_rec& s, const functional_rec& functional, int rebuild, int mode,
              molecule_rec* mol, basis_rec* basis, basis_rec* fit) {
  const bool master = run_state.master != 0;
  const int closed = closed_shell(s) ? 1 : 0, nsets = closed ? 1 : 2;
  const int n = basis->nf, nf = fit->nf;
  const i64 P = pk(n), msize = scf_fit_metric_size(nf, s.invert);
  const double thr = s.cutij[0];

  // Fitted Coulomb coefficients of both components.
  Vec D, d(static_cast<std::size_t>(2 * nf)), c(static_cast<std::size_t>(2 * nf)),
      atomic(static_cast<std::size_t>(nf)), A;
  if (master) {
    D = read_vec(rec::Da, 0, 2 * P);
    if (!closed) {
      const Vec Db = read_vec(rec::Db, 0, 2 * P);
      D.insert(D.end(), Db.begin(), Db.end());
    }
    atomic = read_vec(rec::atomic_d, 0, nf);
  } else {
    D.assign(static_cast<std::size_t>(nsets * 2 * P), 0.0);
  }
  int2e_coulomb_fit_rhs_rel(D.data(), d.data(), basis, fit, nsets, 2, thr);
  double* ca = c.data();
  double* cb = c.data() + nf;
  if (master) {
    if (closed) std::copy(d.begin(), d.begin() + nf, d.begin() + nf);
    A = read_vec(rec::invA, 0, msize);
    scf_fit_metric_solve(s.vcut[0], A.data(), c.data(), d.data(), nf, 2, s.invert);
    Vec tot(static_cast<std::size_t>(nf));
    double ej = 0.0;
    for (int p = 0; p < nf; ++p) {
      tot[p] = ca[p] + cb[p];
      ej += 0.5 * (d[p] + d[nf + p]) * tot[p];
    }
    ensure(rec::da, nf);
    ensure(rec::db, nf);
    ensure(rec::d, nf);
    write_vec(rec::da, 0, ca, nf);
    write_vec(rec::db, 0, cb, nf);
    write_vec(rec::d, 0, tot.data(), nf);
    write_scalar(rec::EJ, ej);
  }

  // Grid and weights.
  grid_rec* grid = mol_load_grid(1, rec::Grid);
  if (rebuild) {
    grid_construct(mol, fit, grid, ca, cb, atomic.data(), functional, closed, 1);
    if (master) {
      mol_store_grid(rec::Grid, grid);
      std::printf(" grid: %8d\n", grid->npoints[0]);
      std::fflush(stdout);
    }
  }
  const int np = grid->npoints[0];
  Vec W(static_cast<std::size_t>(np + 1));
  if (rebuild || mode == 0) {
    grid_xc_weights(mol, fit, grid, W.data(), nullptr, atomic.data(), 1);
    if (master) {
      ensure(rec::grid_W, np);
      write_vec(rec::grid_W, 0, W.data(), np);
    }
  } else if (master) {
    rec_read(rec::grid_W, 0, W.data(), 8 * static_cast<i64>(np));
  }

  // Exchange-correlation potential on the fit functions, then the combined
  // fit vectors x = A^-1 v + c_a + c_b.
  Vec v(static_cast<std::size_t>(2 * nf), 0.0);
  double ex = 0.0, ec = 0.0;
  grid_xc_energy_potential(mol, fit, grid, W.data(), ca, cb, v.data(), v.data() + nf, &ex, &ec,
                           functional, 1, closed, 1);
  if (master) {
    if (closed) std::copy(v.begin(), v.begin() + nf, v.begin() + nf);
    scf_fit_metric_solve(s.vcut[0], A.data(), v.data(), v.data(), nf, 2, s.invert);
    for (int p = 0; p < nf; ++p) {
      const double t = ca[p] + cb[p];
      v[p] += t;
      v[nf + p] += t;
    }
    ensure(rec::fa, nf);
    ensure(rec::fb, nf);
    write_vec(rec::fa, 0, v.data(), nf);
    write_vec(rec::fb, 0, v.data() + nf, nf);
    write_scalar(rec::Ex, ex);
    write_scalar(rec::Ec, ec);
  }

  // Coulomb-type matrices of both components.
  Vec F(static_cast<std::size_t>(nsets * 2 * P));
  int2e_coulomb_fit_jmat_rel(F.data(), v.data(), basis, fit, nsets, 2, thr);
  if (master) {
    ensure(rec::Fa, 2 * P);
    ensure(rec::Fb, 2 * P);
    write_vec(rec::Fa, 0, F.data(), 2 * P);
    write_vec(rec::Fb, 0, F.data() + (closed ? 0 : 2 * P), 2 * P);
    if (rec_exists(rec::NevalF)) {
      write_scalar(rec::NevalF, read_scalar(rec::NevalF) + 1.0);
    }
  }
}

// ---------------------------------------------------------------------------
// SCF loop.

struct spin_data {
  const char* C;
  const char* e;
  const char* F;
  const char* FC;
  const char* Fstore;
  const char* Rstore;
  int nocc;
};

struct loop_state {
  int n = 0;
  i64 P = 0, nn = 0, rlen = 0;
  bool closed = true;
  double c = 0.0;
  Vec S, H, Co;  // "S", "H0", "scf.Co" (master)
  spin_data spin[2];
  int nspin = 1;
};

// Master: orthonormalises the first m columns of a two-block C in the block
// metric.
void orthonormalise_occupied(const loop_state& L, const char* name, int m) {
  if (m < 1) return;
  const int n = L.n;
  Vec C = read_vec(name, 0, 2 * L.nn);
  double* CL = C.data();
  double* CS = C.data() + L.nn;
  Vec SC(static_cast<std::size_t>(n) * m), M(static_cast<std::size_t>(pk(m)));
  sym_apply(L.S.data(), CL, SC.data(), n, m, 0.0);
  mat_mult_blocked(CL, SC.data(), M.data(), m, n, m, 1.0, 0.0, -1, 1, 0);
  sym_apply(L.S.data() + L.P, CS, SC.data(), n, m, 0.0);
  mat_mult_blocked(CS, SC.data(), M.data(), m, n, m, 1.0, 1.0, -1, 1, 0);
  inverse_sqrt_serial(M.data(), m);
  Vec T(static_cast<std::size_t>(n) * m);
  for (double* B : {CL, CS}) {
    mat_mult_blocked(B, M.data(), T.data(), n, m, m, 1.0, 0.0, 1, 0, 1);
    std::copy(T.begin(), T.end(), B);
  }
  write_vec(name, 0, C.data(), 2 * L.nn);
}

// Master, one spin of step 5: energies, F C, residual into the DIIS slot.
void spin_terms(loop_state& L, const spin_data& sd, int slot, double* q1, double* ediag,
                double* eone) {
  const int n = L.n, m = sd.nocc;
  const i64 P = L.P;
  const i64 nm = static_cast<i64>(n) * m;
  const Vec C = read_vec(sd.C, 0, 2 * L.nn);
  const Vec F = read_vec(sd.F, 0, 2 * P);
  write_vec(sd.Fstore, slot * 2 * P, F.data(), 2 * P);
  const double* CL = C.data();
  const double* CS = C.data() + L.nn;
  Vec SC(static_cast<std::size_t>(2 * nm + 1)), HC(static_cast<std::size_t>(2 * nm + 1));
  sym_apply(L.S.data(), CL, SC.data(), n, m, 0.0);
  sym_apply(L.S.data() + P, CS, SC.data() + nm, n, m, 0.0);
  sym_apply(L.H.data(), CL, HC.data(), n, m, 0.0);
  sym_apply(L.H.data() + P, CS, HC.data() + nm, n, m, 0.0);
  *q1 += vec_dot(CS, SC.data() + nm, nm);
  *ediag += vec_dot(CL, HC.data(), nm) + vec_dot(CS, HC.data() + nm, nm);
  const double* HLS = L.H.data() + 2 * P;
  if (m > 0) {
    mat_mult_blocked(HLS, CS, HC.data(), n, n, m, 1.0, 1.0, 1, 1, 1);
    mat_mult_blocked(HLS, CL, HC.data() + nm, n, n, m, 1.0, 1.0, -1, 1, 1);
  }
  *eone += vec_dot(CL, HC.data(), nm) + vec_dot(CS, HC.data() + nm, nm);
  sym_apply(F.data(), CL, HC.data(), n, m, 1.0);
  sym_apply(F.data() + P, CS, HC.data() + nm, n, m, 1.0);
  write_vec(sd.FC, 0, HC.data(), 2 * nm);

  // Orthonormal basis: X = S^(-1/2) S C, G = S^(-1/2) F C per block.
  Vec X(static_cast<std::size_t>(2 * nm + 1)), G(static_cast<std::size_t>(2 * nm + 1));
  for (int b = 0; b < 2; ++b) {
    sym_apply(L.Co.data() + b * P, SC.data() + b * nm, X.data() + b * nm, n, m, 0.0);
    sym_apply(L.Co.data() + b * P, HC.data() + b * nm, G.data() + b * nm, n, m, 0.0);
  }
  Vec R(static_cast<std::size_t>(L.rlen), 0.0);
  antisym_packed(X.data(), G.data(), R.data(), n, m);
  antisym_packed(X.data() + nm, G.data() + nm, R.data() + P, n, m);
  double* RLS = R.data() + 2 * P;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      double t = 0.0;
      for (int k = 0; k < m; ++k) {
        const i64 o = static_cast<i64>(k) * n;
        t += X[i + o] * G[nm + j + o] - G[i + o] * X[nm + j + o];
      }
      RLS[i + static_cast<i64>(j) * n] = t;
    }
  write_vec(sd.Rstore, slot * L.rlen, R.data(), L.rlen);
}

// Master, step 7: residual overlaps of the current slot with the stored
// ones; returns the largest residual element.
double diis_matrix(const loop_state& L, int slot, int count, double* w) {
  double RR[10];
  rec_read(rec::scf_RR, 0, RR, sizeof RR);
  double gmax = 0.0;
  std::vector<Vec> cur;
  for (int s = 0; s < L.nspin; ++s) {
    cur.push_back(read_vec(L.spin[s].Rstore, slot * L.rlen, L.rlen));
    const Vec& r = cur.back();
    gmax = std::max(gmax, std::fabs(r[vec_index_max_abs(r.data(), L.rlen)]));
  }
  for (int j = 0; j < count; ++j) {
    double b = 0.0;
    for (int s = 0; s < L.nspin; ++s) {
      const Vec rj = read_vec(L.spin[s].Rstore, j * L.rlen, L.rlen);
      b += vec_dot(rj.data(), cur[s].data(), L.rlen);
    }
    const int hi = std::max(j, slot), lo = std::min(j, slot);
    RR[hi * (hi + 1) / 2 + lo] = b;
  }
  write_scalar(rec::scf_Gmax, gmax);
  rec_write(rec::scf_RR, 0, RR, sizeof RR);
  diis_coefficients(RR, w, count);
  return gmax;
}

// Master, steps 10 and 11 for one spin: extrapolated "F", then the block
// diagonalisation into "C" and "e".
void extrapolate_and_diagonalise(const loop_state& L, const spin_data& sd, const double* w,
                                 int count) {
  const int n = L.n;
  const i64 P = L.P;
  Vec F(static_cast<std::size_t>(2 * P), 0.0);
  for (int j = 0; j < count; ++j) {
    const Vec Fj = read_vec(sd.Fstore, j * 2 * P, 2 * P);
    vec_axpy(F.data(), Fj.data(), 2 * P, w[j]);
  }
  write_vec(sd.F, 0, F.data(), 2 * P);
  for (i64 q = 0; q < 2 * P; ++q) F[q] += L.H[q];
  Vec C(static_cast<std::size_t>(2 * L.nn)), e(static_cast<std::size_t>(n));
  scf_dirac_dft_eigen(F.data(), F.data() + P, L.H.data() + 2 * P, L.Co.data(), L.S.data(),
                      C.data(), e.data(), n);
  write_vec(sd.e, 0, e.data(), n);
  write_vec(sd.C, 0, C.data(), 2 * L.nn);
}

// Master: the total density "D" and the energy-weighted density "W".
void finish_densities(const loop_state& L) {
  const int n = L.n;
  const i64 P = L.P, nn = L.nn;
  const double f = L.closed ? 2.0 : 1.0;
  Vec D(static_cast<std::size_t>(2 * P + nn), 0.0), W(static_cast<std::size_t>(2 * P), 0.0);
  for (int s = 0; s < L.nspin; ++s) {
    const spin_data& sd = L.spin[s];
    const int m = sd.nocc;
    if (m < 1) continue;
    const i64 nm = static_cast<i64>(n) * m;
    const Vec Ds = read_vec(s == 0 ? rec::Da.text : rec::Db.text, 0, 2 * P);
    vec_axpy(D.data(), Ds.data(), 2 * P, f);
    const Vec C = read_vec(sd.C, 0, 2 * nn);
    const double* CL = C.data();
    const double* CS = C.data() + nn;
    mat_mult_blocked(CL, CS, D.data() + 2 * P, n, m, n, f, 1.0, 1, -1, 1);
    const Vec FC = read_vec(sd.FC, 0, 2 * nm);
    Vec e(static_cast<std::size_t>(pk(m)));
    mat_mult_blocked(CL, FC.data(), e.data(), m, n, m, 1.0, 0.0, -1, 1, 0);
    mat_mult_blocked(CS, FC.data() + nm, e.data(), m, n, m, 1.0, 1.0, -1, 1, 0);
    Vec T(static_cast<std::size_t>(nm));
    for (int b = 0; b < 2; ++b) {
      const double* Cb = b == 0 ? CL : CS;
      mat_mult_blocked(Cb, e.data(), T.data(), n, m, m, 1.0, 0.0, 1, 0, 1);
      mat_mult_blocked(T.data(), Cb, W.data() + b * P, n, m, n, -f, 1.0, 1, -1, 0);
    }
  }
  for (i64 q = 0; q < P; ++q) W[P + q] -= 2.0 * L.c * L.c * D[P + q];
  ensure(rec::D, 2 * P + nn);
  write_vec(rec::D, 0, D.data(), 2 * P + nn);
  ensure(rec::W, 2 * P);
  write_vec(rec::W, 0, W.data(), 2 * P);
}

// Master: D_LL, D_SS packed of the first m columns of a two-block C.
void write_density(const loop_state& L, const char* Cname, const char* Dname, int m) {
  const int n = L.n;
  Vec D(static_cast<std::size_t>(2 * L.P), 0.0);
  if (m > 0) {
    const Vec C = read_vec(Cname, 0, 2 * L.nn);
    mat_mult_blocked(C.data(), C.data(), D.data(), n, m, n, 1.0, 0.0, 1, -1, 0);
    mat_mult_blocked(C.data() + L.nn, C.data() + L.nn, D.data() + L.P, n, m, n, 1.0, 0.0, 1, -1,
                     0);
  }
  ensure(Dname, 2 * L.P);
  write_vec(Dname, 0, D.data(), 2 * L.P);
}

constexpr const char* kTimers[] = {"SCF Equations", "Coulomb-type Integrals", "Grid Construction",
                                   "Numerical Integration", "Diagonalization", "Matrix Multiply"};

loop_state make_state(const scf_data_rec& s) {
  loop_state L;
  L.n = s.nbasis;
  L.P = pk(L.n);
  L.nn = static_cast<i64>(L.n) * L.n;
  L.rlen = static_cast<i64>(L.n) * (2 * L.n + 1);
  L.closed = closed_shell(s);
  L.nspin = L.closed ? 1 : 2;
  L.spin[0] = {rec::Ca, rec::ea, rec::Fa, rec::FCa, rec::scf_Fa, rec::scf_Ra, s.na};
  L.spin[1] = {rec::Cb, rec::eb, rec::Fb, rec::FCb, rec::scf_Fb, rec::scf_Rb, s.nb};
  return L;
}

// Master: S, H0 and the inverse square roots of the overlap blocks.
void load_one_electron(loop_state& L) {
  L.S = read_vec(rec::S, 0, 2 * L.P);
  L.H = read_vec(rec::H0, 0, 2 * L.P + L.nn);
  L.Co = L.S;
}

} // namespace

void grid_rel_scf_step(const scf_data_rec& scf, const functional_rec& functional, int rebuild,
                       int mode) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  if (mode < 0)
    rel_setup(scf, mol, basis, fit);
  else
    rel_step(scf, functional, rebuild, mode, mol, basis, fit);
  mem(mol, 0, -1);
}

namespace {

// Full symmetric n x n of a packed one.
Vec full_of(const double* A, int n) {
  Vec F(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      F[i + static_cast<i64>(j) * n] = F[j + static_cast<i64>(i) * n] = A[pk(i) + j];
  return F;
}

// Packed lower triangle of a full symmetric n x n matrix.
Vec packed_of(const Vec& A, int n) {
  Vec P(static_cast<std::size_t>(pk(n)));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) P[pk(i) + j] = A[i + static_cast<i64>(j) * n];
  return P;
}


// The block operator over the basis functions: F_LL, F_SS, S_LL, S_SS full
// symmetric, F_LS dense (rows large, columns small), and F_SS, S_SS packed.
struct block_operator {
  Vec FLL, FSS, SLL, SSS;
  const double* FLS;
  const double* FSS_packed;
  const double* SSS_packed;
};

// The positive-energy pairs made exact to round-off of the orbital energies
// rather than of 2 c^2. The full diagonalisation resolves every element
// only to round-off of its largest eigenvalue, 2 c^2, and the product
// S_SS^(-1/2) F_SS S_SS^(-1/2) that forms its small block even to that
// times the condition of S_SS; at a large speed of light this swamps the
// orbital residual (3e-6 at c = 1e5). Here the small part of each vector is
// formed again from its large part C_L and its energy e by the second block
// row over the basis functions, (e S_SS - F_SS) C_S = F_SL C_L, a positive
// definite solve, which puts the vectors into the positive-energy subspace
// of the operator itself; the Rayleigh-Ritz problem in their span, whose
// matrices are all of the size of the orbital energies, gives the pairs.
// Vpos holds the n positive vectors in the orthonormal basis (2n each) and
// w their values; writes the pairs to C (C_L n x n, then C_S) and w. False
// (nothing written): a solve is not positive definite (a speed of light of
// the size of the orbital energies) or the vectors are not independent.
bool refine_positive_pairs(const block_operator& B, const double* Co, const double* Vpos,
                           double* w, double* C, int n) {
  const i64 nn = static_cast<i64>(n) * n, n2 = 2 * static_cast<i64>(n), np = pk(n);
  Vec WL(static_cast<std::size_t>(nn)), WS(static_cast<std::size_t>(nn)),
      A(static_cast<std::size_t>(np));
  for (int k = 0; k < n; ++k) {
    double* cl = WL.data() + static_cast<i64>(k) * n;
    double* cs = WS.data() + static_cast<i64>(k) * n;
    mat_mult_blocked(Co, Vpos + k * n2, cl, n, n, 1, 1.0, 0.0, 0, 1, 1);
    mat_mult_blocked(B.FLS, cl, cs, n, n, 1, 1.0, 0.0, -1, 1, 1);
    for (i64 q = 0; q < np; ++q) A[q] = w[k] * B.SSS_packed[q] - B.FSS_packed[q];
    // Positive definite exactly when every pivot of its LDL^T factor is
    // positive (a pivot that is not a number counts as not).
    mat_packed_ldlt(A.data(), n);
    for (int i = 0; i < n; ++i)
      if (!(A[pk(i) + i] > 0.0)) return false;
    mat_packed_ldlt_solve(A.data(), cs, cs, n, 1);
  }
  // K = W^T F W, G = W^T S W.
  Vec FL(static_cast<std::size_t>(nn)), FS(static_cast<std::size_t>(nn));
  mat_mult_blocked(B.FLL.data(), WL.data(), FL.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(B.FLS, WS.data(), FL.data(), n, n, n, 1.0, 1.0, 1, 1, 1);
  mat_mult_blocked(B.FLS, WL.data(), FS.data(), n, n, n, 1.0, 0.0, -1, 1, 1);
  mat_mult_blocked(B.FSS.data(), WS.data(), FS.data(), n, n, n, 1.0, 1.0, 1, 1, 1);
  Vec K(static_cast<std::size_t>(nn)), G(static_cast<std::size_t>(nn));
  mat_mult_blocked(WL.data(), FL.data(), K.data(), n, n, n, 1.0, 0.0, -1, 1, 1);
  mat_mult_blocked(WS.data(), FS.data(), K.data(), n, n, n, 1.0, 1.0, -1, 1, 1);
  mat_mult_blocked(B.SLL.data(), WL.data(), FL.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(B.SSS.data(), WS.data(), FS.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(WL.data(), FL.data(), G.data(), n, n, n, 1.0, 0.0, -1, 1, 1);
  mat_mult_blocked(WS.data(), FS.data(), G.data(), n, n, n, 1.0, 1.0, -1, 1, 1);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      const i64 a = i + static_cast<i64>(j) * n, b = j + static_cast<i64>(i) * n;
      K[a] = K[b] = 0.5 * (K[a] + K[b]);
      G[a] = G[b] = 0.5 * (G[a] + G[b]);
    }
  // G^(-1/2) = X diag(g^(-1/2)) X^T up to the rotation X; G is the unit
  // matrix to the error of the first vectors.
  Vec T = packed_of(G, n);
  Vec X(static_cast<std::size_t>(nn)), g(static_cast<std::size_t>(n));
  eig_sym(T.data(), X.data(), g.data(), n);
  if (!(g[0] > 0.5)) return false;
  for (int k = 0; k < n; ++k) {
    const double f = 1.0 / std::sqrt(g[k]);
    for (int i = 0; i < n; ++i) X[i + static_cast<i64>(k) * n] *= f;
  }
  // X^T K X = Z diag(w) Z^T; the vectors are W X Z.
  Vec KX(static_cast<std::size_t>(nn)), XKX(static_cast<std::size_t>(nn));
  mat_mult_blocked(K.data(), X.data(), KX.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(X.data(), KX.data(), XKX.data(), n, n, n, 1.0, 0.0, -1, 1, 1);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) XKX[i + static_cast<i64>(j) * n] = XKX[j + static_cast<i64>(i) * n];
  T = packed_of(XKX, n);
  Vec Z(static_cast<std::size_t>(nn));
  eig_sym(T.data(), Z.data(), w, n);
  mat_mult_blocked(X.data(), Z.data(), KX.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(WL.data(), KX.data(), C, n, n, n, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(WS.data(), KX.data(), C + nn, n, n, n, 1.0, 0.0, 1, 1, 1);
  return true;
}

} // namespace

void scf_dirac_dft_eigen(const double* F_LL, const double* F_SS, const double* F_LS,
                         const double* Co, const double* S, double* C, double* e, int n) {
  const i64 P = pk(n), nn = static_cast<i64>(n) * n, n2 = 2 * static_cast<i64>(n);
  const double* CoL = Co;
  const double* CoS = Co + P;
  Vec T(static_cast<std::size_t>(nn)), B(static_cast<std::size_t>(nn));
  Vec big(static_cast<std::size_t>(pk(2 * n))), V(static_cast<std::size_t>(n2 * n2)),
      w(static_cast<std::size_t>(n2));
  // LL and SS blocks: S^(-1/2) F S^(-1/2).
  for (int b = 0; b < 2; ++b) {
    const double* Cb = b == 0 ? CoL : CoS;
    mat_mult_blocked(b == 0 ? F_LL : F_SS, Cb, T.data(), n, n, n, 1.0, 0.0, 0, 0, 1);
    mat_mult_blocked(Cb, T.data(), B.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
    mat_block_copy(big.data(), B.data(), 2 * n, 2 * n, 0, b * n, b * n, n, n, 0);
  }
  // LS block (rows large, columns small).
  mat_mult_blocked(F_LS, CoS, T.data(), n, n, n, 1.0, 0.0, 1, 0, 1);
  mat_mult_blocked(CoL, T.data(), B.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
  // The packed store keeps the element below the diagonal: write the
  // transpose into the SL position.
  Vec Bt(static_cast<std::size_t>(nn));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) Bt[j + static_cast<i64>(i) * n] = B[i + static_cast<i64>(j) * n];
  mat_block_copy(big.data(), Bt.data(), 2 * n, 2 * n, 0, n, 0, n, n, 0);
  eig_sym(big.data(), V.data(), w.data(), 2 * n);
  const double* positive = V.data() + n * n2;
  const block_operator op{full_of(F_LL, n), full_of(F_SS, n), full_of(S, n), full_of(S + P, n),
                          F_LS, F_SS, S + P};
  if (refine_positive_pairs(op, CoL, positive, w.data() + n, C, n)) {
    std::copy(w.begin() + n, w.end(), e);
    return;
  }
  for (int k = 0; k < n; ++k) {
    const double* v = positive + k * n2;
    e[k] = w[n + k];
    mat_mult_blocked(CoL, v, C + static_cast<i64>(k) * n, n, n, 1, 1.0, 0.0, 0, 1, 1);
    mat_mult_blocked(CoS, v + n, C + nn + static_cast<i64>(k) * n, n, n, 1, 1.0, 0.0, 0, 1, 1);
  }
}

void scf_dirac_dft_core_start(const scf_data_rec& scf, const functional_rec& functional) {
  grid_rel_scf_step(scf, functional, 0, -1);
  // The master's start while the others wait: its stop ends every process.
  run_master_only([&] {
    loop_state L = make_state(scf);
    load_one_electron(L);
    inverse_sqrt_serial(L.Co.data(), L.n);
    inverse_sqrt_serial(L.Co.data() + L.P, L.n);
    Vec C(static_cast<std::size_t>(2 * L.nn)), e(static_cast<std::size_t>(L.n));
    scf_dirac_dft_eigen(L.H.data(), L.H.data() + L.P, L.H.data() + 2 * L.P, L.Co.data(),
                        L.S.data(), C.data(), e.data(), L.n);
    for (int s = 0; s < L.nspin; ++s) {
      ensure(L.spin[s].C, 2 * L.nn);
      ensure(L.spin[s].e, L.n);
      write_vec(L.spin[s].C, 0, C.data(), 2 * L.nn);
      write_vec(L.spin[s].e, 0, e.data(), L.n);
    }
  });
}

int scf_dirac_dft_iterations(const scf_data_rec& scf, const functional_rec& functional) {
  const bool master = run_state.master != 0;
  for (const char* t : kTimers) timer_op(t, '0');
  timer_op("SCF Equations", '-');
  loop_state L = make_state(scf);
  const int n = L.n;
  const i64 P = L.P;

  // Set-up.
  int ga = 0, rebuild = 0, fine = 0;
  if (master) {
    if (rec_exists(rec::grid_adapt)) rec_read_as(rec::grid_adapt, &ga, 1);
    rebuild = ga;
    const double g0 = rec_exists(rec::scf_Gmax) ? read_scalar(rec::scf_Gmax) : 1.0;
    fine = g0 < 0.1 ? 1 : 0;
    if (!rec_exists(rec::scf_iter)) rec_alloc(rec::scf_iter, 4);
    const int it0 = -1;
    rec_write_as(rec::scf_iter, &it0, 1);
  }
  grid_rel_scf_step(scf, functional, rebuild, -1);
  // The master's start while the others wait: its stop ends every process.
  run_master_only([&] {
    // The speed of light of the basis (the input checks it against "a137").
    molecule_rec* mol = mol_load(0, rec::Molecule);
    basis_rec* basis = bas_load(0, rec::Basis, mol);
    L.c = basis->c137;
    mem(mol, 0, -1);
    load_one_electron(L);
    inverse_sqrt_serial(L.Co.data(), n);
    inverse_sqrt_serial(L.Co.data() + P, n);
    rec_alloc(rec::scf_Co_blocks, 8 * 2 * P);
    write_vec(rec::scf_Co_blocks, 0, L.Co.data(), 2 * P);
    for (int s = 0; s < L.nspin; ++s) {
      const spin_data& sd = L.spin[s];
      rec_alloc(sd.FC, 8 * std::max<i64>(2 * static_cast<i64>(n) * sd.nocc, 1));
      rec_alloc(sd.Fstore, 8 * kSlots * 2 * P);
      rec_alloc(sd.Rstore, 8 * kSlots * L.rlen);
    }
    const double zero[10] = {};
    rec_alloc(rec::scf_RR, sizeof zero);
    rec_write(rec::scf_RR, 0, zero, sizeof zero);
    for (int s = 0; s < L.nspin; ++s) orthonormalise_occupied(L, L.spin[s].C, L.spin[s].nocc);
    std::printf("\n it.       energy       energy change    gradient     time\n");
  });

  int count = 0, slot = -1, converged = 0;
  double e_prev = 0.0;
  for (int it = 0;; ++it) {
    if (master) {
      rec_write_as(rec::scf_iter, &it, 1);
      if (!rec_exists(rec::grid_fine)) rec_alloc(rec::grid_fine, 4);
      rec_write_as(rec::grid_fine, &fine, 1);
    }
    message(&fine, 1, MSG_INT, 0, 'b');
    if (master)
      for (int s = 0; s < L.nspin; ++s)
        write_density(L, L.spin[s].C, s == 0 ? rec::Da.text : rec::Db.text, L.spin[s].nocc);
    message(&rebuild, 1, MSG_INT, 0, 'b');
    grid_rel_scf_step(scf, functional, rebuild, it);

    count = std::min(count + 1, kSlots);
    slot = (slot + 1) % kSlots;
    if (rebuild) {
      count = 1;
      slot = 0;
    }

    double gmax = 0.0, w[kSlots] = {};
    int stop = 0;
    const double seconds = timer_op("SCF Equations", 't');
    if (master) {
      double q1 = 0.0, ediag = 0.0, eone = 0.0;
      for (int s = 0; s < L.nspin; ++s) spin_terms(L, L.spin[s], slot, &q1, &ediag, &eone);
      if (L.closed) {
        q1 *= 2.0;
        ediag *= 2.0;
        eone *= 2.0;
      }
      const double ev = ediag + 2.0 * L.c * L.c * q1, et = eone - ev;
      const double E = ev + et + read_scalar(rec::EJ) + read_scalar(rec::Ex) +
                       read_scalar(rec::Ec) + read_scalar(rec::Enn);
      const double dE = it == 0 ? 0.0 : E - e_prev;
      e_prev = E;
      write_scalar(rec::Q1, q1);
      write_scalar(rec::ET, et);
      write_scalar(rec::Ev, ev);
      write_scalar(rec::ESCF, E);
      write_scalar(rec::Energy, E);
      gmax = diis_matrix(L, slot, count, w);
      std::printf(" %3d%18.10lf%15.10lf%13.8lf%9.1lf\n", it, E, dE, gmax,
                  seconds);
      if (gmax < scf.convergence[0] && fine) {
        std::printf(" converged!\n");
        stop = 1;
        converged = 1;
      } else if (it + 1 >= scf.iterations[0]) {
        std::printf(" no convergence!\n");
        stop = 1;
      }
      std::fflush(stdout);
    }
    message(&gmax, 1, MSG_DOUBLE, 0, 'b');
    message(&stop, 1, MSG_INT, 0, 'b');
    if (stop) {
      message(&converged, 1, MSG_INT, 0, 'b');
      break;
    }
    timer_op("Diagonalization", '-');
    if (master)
      for (int s = 0; s < L.nspin; ++s) extrapolate_and_diagonalise(L, L.spin[s], w, count);
    timer_op("Diagonalization", '+');
    if (master) {
      if (fine == 0 && (gmax * gmax < scf.convergence[0] || it + 2 >= scf.iterations[0])) {
        rebuild = ga;
        fine = 1;
      } else {
        rebuild = 0;
      }
    }
  }

  if (master) {
    finish_densities(L);
    rec_free(rec::scf_RR);
    for (int s = L.nspin - 1; s >= 0; --s) {
      rec_free(L.spin[s].Rstore);
      rec_free(L.spin[s].Fstore);
      rec_free(L.spin[s].FC);
    }
    rec_free(rec::scf_Co_blocks);
  }
  timer_op("SCF Equations", '+');
  for (const char* t : {"Coulomb-type Integrals", "Grid Construction", "Numerical Integration",
                        "Diagonalization", "Matrix Multiply", "SCF Equations"})
    timer_op(t, 'r');
  return converged;
}

} // namespace talvero
