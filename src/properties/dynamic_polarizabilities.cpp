// Coupled linear response at photon energies w for the closed-shell fitted
// Kohn-Sham model. The master keeps the operators, the trial space and the
// reduced equations; every process takes part in the response-Fock builds.
//
// With s = X + Y the product of a trial vector is
//   (f + (e_a - e_i + w) X, f + (e_a - e_i - w) Y),  f = 1/2 C_virt^T G[D1] C_occ,
// G[D1] the fitted Coulomb-plus-XC response to D1 = C_occ s^T C_virt^T +
// C_virt s C_occ^T (the operator of the static coupled-perturbed equations),
// so that at w = 0 the polarisability 2 (X + Y) . mu equals the static one.
#include "properties/dynamic_polarizabilities.hpp"

#include "dft/grid_integrals/xc_hessian.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "properties/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/response/magnetic_operators.hpp"
#include "scf/ri/fit_solver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimer = "Dynamic Polarizabilities";
constexpr int kMaxTrial = 120;   // room of the trial-vector records
constexpr int kLastStart = 116;  // a step that starts beyond this has no room left
constexpr int kBatch = 3;        // new vectors per step at most
constexpr double kMinDiff = 0.01;

constexpr i64 packed(i64 n) { return n * (n + 1) / 2; }

// Sizes and the master's orbital data.
struct Space {
  int n = 0, o = 0, v = 0, nfit = 0;
  i64 u = 0, L = 0;  // L = 2u
  std::vector<double> C, e, precond;  // precond: u values 1/(shifted e_a - e_i)
  const double* virt() const { return C.data() + static_cast<i64>(n) * o; }
};

// Master: 1/(e_a - e_i) with the differences raised by one common shift so
// that none is below kMinDiff.
void build_preconditioner(Space& s) {
  double lowest = std::numeric_limits<double>::infinity();
  for (int i = 0; i < s.o; ++i)
    for (int a = 0; a < s.v; ++a) lowest = std::min(lowest, s.e[s.o + a] - s.e[i]);
  const double shift = lowest < kMinDiff ? kMinDiff - lowest : 0.0;
  s.precond.resize(s.u);
  for (int i = 0; i < s.o; ++i)
    for (int a = 0; a < s.v; ++a)
      s.precond[static_cast<i64>(i) * s.v + a] = 1.0 / (s.e[s.o + a] - s.e[i] + shift);
}

// Master: both halves of a response vector from one vo block.
void both_halves(double* out, const double* vo, i64 u) {
  vec_copy(out, vo, u);
  vec_copy(out + u, vo, u);
}

// Collective: the dipole (3) and second-moment (6, packed order) operators
// as response vectors with equal halves, on the master.
void operator_vectors(const prop_polarizability_records& r, const Space& s, double cut,
                      std::vector<double>& mu, std::vector<double>& quad) {
  const bool master = run_state.master != 0;
  molecule_rec* mol = mol_load(1, r.molecule);
  basis_rec* basis = bas_load(1, r.basis, mol);
  const i64 np = packed(s.n);
  double* M = mem_take_doubles_master(6 * np);
  std::vector<double> vo;
  if (master) vo.resize(6 * s.u + 1);
  int1e_dipole(M, basis, cut);
  if (master) {
    prop_response_vo_blocks(vo.data(), M, s.C.data(), s.n, s.o, 3);
    mu.assign(3 * s.L, 0.0);
    for (int k = 0; k < 3; ++k) both_halves(mu.data() + k * s.L, vo.data() + k * s.u, s.u);
  }
  int1e_second_moments(basis, M, cut);
  if (master) {
    // Delivered xx, yy, zz, xy, xz, yz; stored xx, xy, yy, xz, yz, zz.
    constexpr int slot[6] = {0, 2, 5, 1, 3, 4};
    prop_response_vo_blocks(vo.data(), M, s.C.data(), s.n, s.o, 6);
    quad.assign(6 * s.L, 0.0);
    for (int k = 0; k < 6; ++k) both_halves(quad.data() + slot[k] * s.L, vo.data() + k * s.u, s.u);
  }
  mem_give_master(M);
  mem(mol, 0, -1);
}

// Collective: the magnetic-dipole operators as response vectors with equal
// halves (master), H_k = C_virt^T F_k C_occ - C_virt^T S_k C_occ diag(e_occ)
// from the field derivatives of the overlap (S_k) and of the Kohn-Sham
// matrix (F_k) over London orbitals. F_k takes the fitted Kohn-Sham
// potential: its exchange-correlation part is expanded in the same fit
// functions as the Coulomb part, so the London term of both is the one
// angular integral, and F_k is the field derivative of the very matrix the
// orbitals diagonalise.
void magnetic_vectors(const prop_polarizability_records& r, const Space& s, double cut,
                      std::vector<double>& mag) {
  const bool master = run_state.master != 0;
  scf_magnetic_operators(r.molecule, r.basis, r.fit_basis, rec::pol_D1, rec::pol_F1, no_record,
                         cut, r.fa, no_record);
  if (!master) return;
  const i64 np = packed(s.n);
  std::vector<double> M(3 * np), F(3 * s.u), S(3 * s.u);
  rec_read(rec::pol_D1, 0, M.data(), 8 * 3 * np);
  prop_response_vo_blocks(S.data(), M.data(), s.C.data(), s.n, s.o, 3, 2);
  rec_read(rec::pol_F1, 0, M.data(), 8 * 3 * np);
  prop_response_vo_blocks(F.data(), M.data(), s.C.data(), s.n, s.o, 3, 2);
  rec_free(rec::pol_F1);
  rec_free(rec::pol_D1);
  mag.assign(3 * s.L, 0.0);
  for (int k = 0; k < 3; ++k) {
    double* h = F.data() + k * s.u;
    const double* sk = S.data() + k * s.u;
    for (int i = 0; i < s.o; ++i)
      for (int a = 0; a < s.v; ++a) {
        const i64 q = static_cast<i64>(i) * s.v + a;
        h[q] -= sk[q] * s.e[i];
      }
    both_halves(mag.data() + k * s.L, h, s.u);
  }
}

// Collective: the exchange-correlation kernel over the fit functions of the
// ground-state density, into pol.K (packed).
void xc_kernel(const prop_polarizability_records& r, const functional_rec& functional) {
  const bool master = run_state.master != 0;
  molecule_rec* mol = mol_load(1, r.molecule);
  basis_rec* fit = bas_load(1, r.fit_basis, mol);
  grid_rec* grid = mol_load_grid(1, r.grid);
  const i64 nf = fit->nf;
  double* c = mem_take_doubles_master(2 * nf + nf * nf);
  double* ref = master ? c + nf : nullptr;
  double* K = master ? ref + nf : nullptr;
  if (master) {
    rec_read(r.da, 0, c, 8 * nf);
    rec_read(r.atomic_d, 0, ref, 8 * nf);
  }
  grid_xc_kernel_fitted(mol, fit, grid, c, c, ref, K, functional, -1, 1);
  if (master) rec_write(rec::pol_K, 0, K, 8 * packed(nf));
  mem_give_master(c);
  mem(mol, 0, -1);
}

// The trial space of one frequency (master) and what all processes share.
struct Solver {
  double w = 0.0;
  int nK = 0;                   // trial vectors stored
  std::vector<double> H;        // reduced matrix, kMaxTrial x kMaxTrial column-major
  std::vector<double> R;        // reduced right-hand sides, kMaxTrial x 3
  std::vector<double> c;        // reduced solutions, kMaxTrial x 3
  std::vector<double> fresh;    // up to kBatch new vectors
  std::vector<double> a, b;     // work vectors of length L
  double g[3] = {0.0, 0.0, 0.0};
};

void read_vec(const char* rec, int k, i64 L, double* v) { rec_read(rec, 8 * k * L, v, 8 * L); }
void write_vec(const char* rec, int k, i64 L, const double* v) {
  rec_write(rec, 8 * k * L, v, 8 * L);
}

// Master: orthonormalises the nnew fresh vectors against the trial space
// and each other (two passes); the kept ones go to pol.XK from nK on.
int orthonormalise(const Space& s, Solver& q, int nnew) {
  const i64 L = s.L;
  for (int j = 0; j < nnew; ++j) {
    double* x = q.fresh.data() + j * L;
    const double nrm = std::sqrt(vec_dot(x, x, L));
    if (nrm > 0.0) vec_scale(x, L, 1.0 / nrm);
  }
  for (int pass = 0; pass < 2; ++pass)
    for (int k = 0; k < q.nK; ++k) {
      read_vec(rec::pol_XK, k, L, q.a.data());
      for (int j = 0; j < nnew; ++j) {
        double* x = q.fresh.data() + j * L;
        vec_axpy(x, q.a.data(), L, -vec_dot(q.a.data(), x, L));
      }
    }
  int kept = 0;
  for (int j = 0; j < nnew; ++j) {
    double* x = q.fresh.data() + j * L;
    for (int pass = 0; pass < 2; ++pass)
      for (int l = 0; l < kept; ++l) {
        read_vec(rec::pol_XK, q.nK + l, L, q.a.data());
        vec_axpy(x, q.a.data(), L, -vec_dot(q.a.data(), x, L));
      }
    const double n2 = vec_dot(x, x, L);
    if (!(n2 > 1e-12)) continue;
    vec_scale(x, L, 1.0 / std::sqrt(n2));
    write_vec(rec::pol_XK, q.nK + kept, L, x);
    ++kept;
  }
  return kept;
}

// Master: first-order occupied coefficients C_virt (X + Y) of the new
// vectors into pol.D1.
void perturbed_orbitals(const Space& s, Solver& q, int kept) {
  const i64 L = s.L, u = s.u;
  std::vector<double> C1(static_cast<std::size_t>(s.n) * s.o);
  for (int j = 0; j < kept; ++j) {
    read_vec(rec::pol_XK, q.nK + j, L, q.a.data());
    vec_axpy(q.a.data(), q.a.data() + u, u, 1.0);
    mat_mult_blocked(s.virt(), q.a.data(), C1.data(), s.n, s.v, s.o, 1.0, 0.0, 1, 1, 1);
    write_vec(rec::pol_D1, j, static_cast<i64>(s.n) * s.o, C1.data());
  }
}

// Master: the products of the new vectors into pol.YK; without coupling
// (no response Fock matrices in pol.F1) the orbital-energy terms alone.
void products(const Space& s, Solver& q, int kept, bool coupled) {
  const i64 L = s.L, u = s.u;
  std::vector<double> FC(static_cast<std::size_t>(s.n) * s.o), f(u, 0.0);
  for (int j = 0; j < kept; ++j) {
    read_vec(rec::pol_XK, q.nK + j, L, q.a.data());
    if (coupled) {
      read_vec(rec::pol_F1, j, static_cast<i64>(s.n) * s.o, FC.data());
      mat_mult_blocked(s.virt(), FC.data(), f.data(), s.v, s.n, s.o, 0.5, 0.0, -1, 1, 1);
    }
    double* p = q.b.data();
    for (int i = 0; i < s.o; ++i)
      for (int a = 0; a < s.v; ++a) {
        const i64 k = static_cast<i64>(i) * s.v + a;
        const double d = s.e[s.o + a] - s.e[i];
        p[k] = f[k] + (d + q.w) * q.a[k];
        p[u + k] = f[k] + (d - q.w) * q.a[u + k];
      }
    write_vec(rec::pol_YK, q.nK + j, L, p);
  }
}

// Master: extends the reduced equations by the kept vectors, solves them
// and forms the residuals; preconditioned residuals above the threshold
// become the next fresh vectors. Returns their number.
int subspace_step(const Space& s, Solver& q, int kept, const std::vector<double>& y,
                  double threshold) {
  const i64 L = s.L;
  const int n0 = q.nK;
  q.nK += kept;
  for (int l = n0; l < q.nK; ++l) {
    read_vec(rec::pol_YK, l, L, q.b.data());
    for (int k = 0; k < q.nK; ++k) {
      read_vec(rec::pol_XK, k, L, q.a.data());
      const double h = vec_dot(q.a.data(), q.b.data(), L);
      if (k < n0 || k == l) {
        q.H[static_cast<i64>(l) * kMaxTrial + k] = h;
        q.H[static_cast<i64>(k) * kMaxTrial + l] = h;
      } else {
        // Both new: the mean of the two orders keeps the matrix symmetric.
        q.H[static_cast<i64>(l) * kMaxTrial + k] += 0.5 * h;
        q.H[static_cast<i64>(k) * kMaxTrial + l] += 0.5 * h;
      }
    }
    read_vec(rec::pol_XK, l, L, q.a.data());
    for (int p = 0; p < 3; ++p) q.R[static_cast<i64>(p) * kMaxTrial + l] = vec_dot(q.a.data(), y.data() + p * L, L);
  }
  const int n = q.nK;
  std::vector<double> A(static_cast<std::size_t>(n) * n), x(3 * static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) A[static_cast<i64>(j) * n + i] = q.H[static_cast<i64>(j) * kMaxTrial + i];
  for (int p = 0; p < 3; ++p)
    for (int k = 0; k < n; ++k) x[static_cast<i64>(p) * n + k] = q.R[static_cast<i64>(p) * kMaxTrial + k];
  if (prop_dense_solve(A.data(), x.data(), n, 3) != 0) std::fill(x.begin(), x.end(), 0.0);
  for (int p = 0; p < 3; ++p)
    for (int k = 0; k < n; ++k) q.c[static_cast<i64>(p) * kMaxTrial + k] = x[static_cast<i64>(p) * n + k];
  // Residuals M x_p - y_p.
  for (int p = 0; p < 3; ++p) {
    double* res = q.fresh.data() + p * L;
    vec_copy(res, y.data() + p * L, L);
    vec_scale(res, L, -1.0);
  }
  for (int k = 0; k < n; ++k) {
    read_vec(rec::pol_YK, k, L, q.b.data());
    for (int p = 0; p < 3; ++p)
      vec_axpy(q.fresh.data() + p * L, q.b.data(), L, q.c[static_cast<i64>(p) * kMaxTrial + k]);
  }
  int nnew = 0;
  for (int p = 0; p < 3; ++p) {
    double* res = q.fresh.data() + p * L;
    q.g[p] = std::sqrt(vec_dot(res, res, L));
    if (!(q.g[p] >= threshold)) continue;
    double* dst = q.fresh.data() + nnew * L;
    for (i64 k = 0; k < s.u; ++k) {
      dst[k] = res[k] * s.precond[k];
      dst[s.u + k] = res[s.u + k] * s.precond[k];
    }
    ++nnew;
  }
  return nnew;
}

// Collective: the response solve of one frequency; the master ends with
// the three solutions in sol (3 L). coupling (collective) turns the
// first-order orbitals of the new vectors in pol.D1 into the response Fock
// products in pol.F1; empty: the uncoupled equations. Returns whether the
// residuals reached the threshold (the same on every process).
bool solve_frequency(const Space& s, Solver& q, const std::vector<double>& y,
                     std::vector<double>& sol, double threshold,
                     const std::function<void(int)>& coupling) {
  const bool master = run_state.master != 0;
  const i64 L = s.L;
  q.nK = 0;
  int nnew = 0;
  if (master) {
    std::fill(q.H.begin(), q.H.end(), 0.0);
    std::fill(q.R.begin(), q.R.end(), 0.0);
    std::fill(q.c.begin(), q.c.end(), 0.0);
    // Start from the preconditioned right-hand sides.
    for (int p = 0; p < 3; ++p) {
      double* dst = q.fresh.data() + nnew * L;
      const double* yp = y.data() + p * L;
      if (!(vec_dot(yp, yp, L) > 0.0)) continue;
      for (i64 k = 0; k < s.u; ++k) {
        dst[k] = yp[k] * s.precond[k];
        dst[s.u + k] = yp[s.u + k] * s.precond[k];
      }
      ++nnew;
    }
  }
  message(&nnew, 1, MSG_INT, 0, 'b');
  bool converged = nnew == 0;
  int room = 1;
  while (nnew > 0) {
    int kept = master ? orthonormalise(s, q, nnew) : 0;
    message(&kept, 1, MSG_INT, 0, 'b');
    if (kept == 0) break;
    if (coupling) {
      if (master) perturbed_orbitals(s, q, kept);
      coupling(kept);
    }
    if (master) {
      products(s, q, kept, static_cast<bool>(coupling));
      const int start = q.nK;
      nnew = subspace_step(s, q, kept, y, threshold);
      std::printf(" K=%2d: g=%12.10lf,%12.10lf,%12.10lf\n", start, q.g[0], q.g[1], q.g[2]);
      std::fflush(stdout);
      converged = nnew == 0;
      room = q.nK <= kLastStart && q.nK + nnew <= kMaxTrial ? 1 : 0;
    } else {
      q.nK += kept;
    }
    int flags[2] = {nnew, room};
    message(flags, 2, MSG_INT, 0, 'b');
    nnew = flags[0];
    room = flags[1];
    if (nnew > 0 && !room) break;
  }
  int ok = converged ? 1 : 0;
  message(&ok, 1, MSG_INT, 0, 'b');
  if (!master) return ok != 0;
  if (!converged)
    std::printf(" no convergence: residual norms %.3e, %.3e, %.3e above %.3e after %d trial"
                " vectors; the tensors below come from the last solutions\n",
                q.g[0], q.g[1], q.g[2], threshold, q.nK);
  sol.assign(3 * L, 0.0);
  for (int k = 0; k < q.nK; ++k) {
    read_vec(rec::pol_XK, k, L, q.a.data());
    for (int p = 0; p < 3; ++p)
      vec_axpy(sol.data() + p * L, q.a.data(), L, q.c[static_cast<i64>(p) * kMaxTrial + k]);
  }
  return converged;
}

// Master: the solver's arrays for vectors of length L.
void solver_arrays(Solver& q, i64 L) {
  q.H.assign(static_cast<std::size_t>(kMaxTrial) * kMaxTrial, 0.0);
  q.R.assign(3 * kMaxTrial, 0.0);
  q.c.assign(3 * kMaxTrial, 0.0);
  q.fresh.assign(3 * L + 1, 0.0);
  q.a.assign(L + 1, 0.0);
  q.b.assign(L + 1, 0.0);
}

// Master: 2 (X_s . m_p + sign Y_s . m_p) at out[s + 3 p].
void contract(double* out, const std::vector<double>& sol, const std::vector<double>& op,
              int ncomp, i64 u, double sign) {
  const i64 L = 2 * u;
  for (int p = 0; p < ncomp; ++p)
    for (int s = 0; s < 3; ++s) {
      const double* x = sol.data() + s * L;
      const double* m = op.data() + p * L;
      out[s + 3 * p] = 2.0 * (vec_dot(x, m, u) + sign * vec_dot(x + u, m + u, u));
    }
}

// Master: the tensors of one frequency, printed and written at block k.
void report(const prop_polarizability_records& r, int k, double w,
            const std::vector<double>& sol, const std::vector<double>& mu,
            const std::vector<double>& mag, const std::vector<double>& quad, i64 u) {
  (void)w;
  double P[9], G[9], A[18], out[33];
  contract(P, sol, mu, 3, u, 1.0);
  contract(G, sol, mag, 3, u, -1.0);
  contract(A, sol, quad, 6, u, 1.0);
  int m = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) out[m++] = P[i + 3 * j];
  std::copy(G, G + 9, out + 6);
  std::copy(A, A + 18, out + 15);
  rec_write(r.polariz, 8 * 33 * static_cast<i64>(k), out, sizeof out);

  const char xyz[3] = {'x', 'y', 'z'};
  std::printf("\n Electric Dipole - Electric Dipole:\n");
  for (int a = 0; a < 3; ++a)
    std::printf(" a%cx=%14.8lf a%cy=%14.8lf a%cz=%14.8lf\n", xyz[a], P[a], xyz[a], P[a + 3],
                xyz[a], P[a + 6]);
  double T[6], V[9], e[3];
  std::copy(out, out + 6, T);
  eig_jacobi(T, V, e, 3, 0);
  std::printf(" eigenvalues:\n     %14.8lf     %14.8lf     %14.8lf\n", e[0], e[1], e[2]);
  std::printf("\n Electric Dipole - Magnetic Dipole:\n");
  for (int a = 0; a < 3; ++a)
    std::printf(" a%cx=%14.8lf a%cy=%14.8lf a%cz=%14.8lf\n", xyz[a], G[a], xyz[a], G[a + 3],
                xyz[a], G[a + 6]);
  std::printf("\n Electric Dipole - Electric Quadrupole:\n");
  const char* q[6] = {"xx", "xy", "yy", "xz", "yz", "zz"};
  for (int a = 0; a < 3; ++a) {
    auto at = [&](int p) { return A[a + 3 * p]; };
    std::printf(" a%c%s=%14.8lf\n", xyz[a], q[0], at(0));
    std::printf(" a%c%s=%14.8lf a%c%s=%14.8lf\n", xyz[a], q[1], at(1), xyz[a], q[2], at(2));
    std::printf(" a%c%s=%14.8lf a%c%s=%14.8lf a%c%s=%14.8lf\n", xyz[a], q[3], at(3), xyz[a], q[4],
                at(4), xyz[a], q[5], at(5));
  }
  std::fflush(stdout);
}

} // namespace

void prop_response_vo_blocks(double* out, const double* M, const double* C, int n, int nocc,
                             int count, int code) {
  const int nv = n - nocc;
  const i64 np = packed(n);
  std::vector<double> MC(static_cast<std::size_t>(n) * nocc);
  for (int k = 0; k < count; ++k) {
    mat_mult_blocked(M + k * np, C, MC.data(), n, n, nocc, 1.0, 0.0, code, 1, 1);
    mat_mult_blocked(C + static_cast<i64>(n) * nocc, MC.data(),
                     out + static_cast<i64>(k) * nv * nocc, nv, n, nocc, 1.0, 0.0, -1, 1, 1);
  }
}

int prop_dense_solve(double* A, double* b, int n, int m) {
  auto at = [&](int i, int j) -> double& { return A[static_cast<i64>(j) * n + i]; };
  for (int col = 0; col < n; ++col) {
    int piv = col;
    for (int i = col + 1; i < n; ++i)
      if (std::fabs(at(i, col)) > std::fabs(at(piv, col))) piv = i;
    if (!(std::fabs(at(piv, col)) > 0.0)) return -1;
    if (piv != col) {
      for (int j = 0; j < n; ++j) std::swap(at(piv, j), at(col, j));
      for (int r = 0; r < m; ++r) std::swap(b[static_cast<i64>(r) * n + piv], b[static_cast<i64>(r) * n + col]);
    }
    const double d = at(col, col);
    for (int i = col + 1; i < n; ++i) {
      const double f = at(i, col) / d;
      if (f == 0.0) continue;
      for (int j = col; j < n; ++j) at(i, j) -= f * at(col, j);
      for (int r = 0; r < m; ++r) b[static_cast<i64>(r) * n + i] -= f * b[static_cast<i64>(r) * n + col];
    }
  }
  for (int r = 0; r < m; ++r) {
    double* x = b + static_cast<i64>(r) * n;
    for (int i = n - 1; i >= 0; --i) {
      double t = x[i];
      for (int j = i + 1; j < n; ++j) t -= at(i, j) * x[j];
      x[i] = t / at(i, i);
    }
  }
  return 0;
}

void prop_uncoupled_contract(double* out, double w, const double* A, const double* B,
                             const double* e, int an, int bn, int nocc, int nv, double s) {
  const i64 blk = static_cast<i64>(nocc) * nv;
  for (int b = 0; b < bn; ++b)
    for (int a = 0; a < an; ++a) {
      const double* x = A + a * blk;
      const double* y = B + b * blk;
      double t = 0.0;
      for (int i = 0; i < nocc; ++i)
        for (int v = 0; v < nv; ++v) {
          const double d = e[i] - e[nocc + v];
          const i64 k = static_cast<i64>(i) * nv + v;
          t += x[k] * y[k] * (1.0 / (w + d) + s / (d - w));
        }
      out[b * an + a] = 2.0 * t;
    }
}

void prop_taylor_shift(double* c, int m, double x) {
  for (int i = m - 1; i >= 0; --i)
    for (int k = i; k <= m - 2; ++k) c[k] += x * c[k + 1];
}

int prop_response_solve_uncoupled(const double* e, int nocc, int nv, double w, const double* y,
                                  double threshold, double* sol) {
  Space s;
  s.n = nocc + nv;
  s.o = nocc;
  s.v = nv;
  s.u = static_cast<i64>(nocc) * nv;
  s.L = 2 * s.u;
  Solver q;
  q.w = w;
  std::vector<double> Y, X;
  if (run_state.master) {
    s.e.assign(e, e + s.n);
    build_preconditioner(s);
    solver_arrays(q, s.L);
    Y.assign(y, y + 3 * s.L);
    rec_alloc(rec::pol_XK, 8 * kMaxTrial * s.L);
    rec_alloc(rec::pol_YK, 8 * kMaxTrial * s.L);
  }
  const bool ok = solve_frequency(s, q, Y, X, threshold, {});
  if (run_state.master) {
    std::copy(X.begin(), X.end(), sol);
    rec_free(rec::pol_YK);
    rec_free(rec::pol_XK);
  }
  return ok ? 1 : 0;
}

void prop_dynamic_polarizabilities(const prop_polarizability_records& r, const scf_data_rec& scf,
                                   const functional_rec& functional, const double* waves,
                                   int count) {
  if (count <= 0) return;
  const bool master = run_state.master != 0;
  std::vector<double> w(count, 0.0);
  if (master) std::copy(waves, waves + count, w.begin());
  message(w.data(), count, MSG_DOUBLE, 0, 'b');
  if (master) {
    std::printf("\n Analytic Evaluation of Dynamic Polarizabilities\n");
    std::fflush(stdout);
  }
  timer_op(kTimer, '0');
  timer_op(kTimer, '-');

  Space s;
  s.n = scf.nbasis;
  s.o = scf.na;
  s.v = s.n - s.o;
  s.nfit = scf.nfit;
  s.u = static_cast<i64>(s.o) * s.v;
  s.L = 2 * s.u;
  if (master) {
    s.C.resize(static_cast<std::size_t>(s.n) * s.n);
    s.e.resize(s.n);
    rec_read(r.Ca, 0, s.C.data(), 8 * static_cast<i64>(s.n) * s.n);
    rec_read(r.ea, 0, s.e.data(), 8 * static_cast<i64>(s.n));
    build_preconditioner(s);
  }
  std::vector<double> mu, quad, mag, sol;
  operator_vectors(r, s, scf.cutij[0], mu, quad);
  magnetic_vectors(r, s, scf.cutij[0], mag);
  if (master) {
    const i64 nbo = static_cast<i64>(s.n) * s.o;
    rec_alloc(rec::pol_XK, 8 * kMaxTrial * s.L);
    rec_alloc(rec::pol_YK, 8 * kMaxTrial * s.L);
    rec_alloc(rec::pol_D1, 8 * kBatch * nbo);
    rec_alloc(rec::pol_F1, 8 * kBatch * nbo);
    for (const char* name : {rec::pol_da1.text, rec::pol_db1.text, rec::pol_fa1.text,
                             rec::pol_fb1.text})
      rec_alloc(name, 8 * kBatch * static_cast<i64>(s.nfit));
    rec_alloc(rec::pol_K, 8 * packed(s.nfit));
  }
  xc_kernel(r, functional);

  Solver q;
  if (master) solver_arrays(q, s.L);
  const std::function<void(int)> coupling = [&](int kept) {
    scf_fit_coulomb_response({
        .molecule = r.molecule, .basis = r.basis, .fit = r.fit_basis, .Ca = r.Ca, .Cb = r.Ca,
        .Ca1 = rec::pol_D1, .Cb1 = rec::pol_D1, .F1Ca = rec::pol_F1, .F1Cb = rec::pol_F1,
        .metric = r.invA, .faa = rec::pol_K, .fbb = rec::pol_K, .fab = rec::pol_K,
        .da1 = rec::pol_da1, .db1 = rec::pol_db1, .fa1 = rec::pol_fa1, .fb1 = rec::pol_fb1,
        .thresh = scf.cutij[1], .shift = scf.vcut[0], .invert = scf.invert, .four = 0,
        .nocc_a = s.o, .nocc_b = s.o, .closed = 1, .count = kept});
  };
  for (int k = 0; k < count; ++k) {
    q.w = w[k];
    if (master) std::printf("\n Polarizabilities for frequency=%10.8lf au:\n", w[k]);
    solve_frequency(s, q, mu, sol, scf.convergence[0], coupling);
    if (master) report(r, k, w[k], sol, mu, mag, quad, s.u);
  }

  if (master) {
    rec_free(rec::pol_K);
    for (const char* name : {rec::pol_fb1.text, rec::pol_fa1.text, rec::pol_db1.text,
                             rec::pol_da1.text})
      rec_free(name);
    rec_free(rec::pol_F1);
    rec_free(rec::pol_D1);
    rec_free(rec::pol_YK);
    rec_free(rec::pol_XK);
  }
  timer_op(kTimer, '+');
  timer_op(kTimer, 'r');
}

} // namespace talvero
