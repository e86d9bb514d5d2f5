// Penalty and constraint-potential solvers for a density without far
// elements.
#include "analysis/mbf_density/maskden_cutoff.hpp"

#include "numeric/kernels/trust_steps.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Applied to the magnitude of an eigenvalue, so a tiny negative one becomes positive.
constexpr double kPenaltyEigFloor = 3.814697265625e-6; // 2^-18
// Compared with squared eigenvalues, so it takes effect for magnitudes below 2^-20.
constexpr double kCurvatureFloor = 9.094947017729282e-13; // 2^-40
constexpr double kOrbitalRadius = 0.03125;
constexpr double kPotentialRadius = 0.0625;
constexpr double kFdStep = 1.52587890625e-05; // 2^-16
// 1/(2 kFdStep) = 2^15; the two constants must change together.
constexpr double kFdInv2h = 32768.0;

inline i64 cutoff_packed_size(int n) { return i64{n} * (n + 1) / 2; }

// p ? p + k : null, so that the workers' null arrays stay null.
inline double* cutoff_at(double* p, i64 k) { return p ? p + k : nullptr; }
inline const double* cutoff_at(const double* p, i64 k) { return p ? p + k : nullptr; }

// Row p and column q (p >= q) of the packed index k.
void cutoff_unpack(int k, int* p, int* q) {
  // The root inverts k = r(r+1)/2 + q, and the loops below correct a rounding error in either
  // direction. For k = 7 the root gives 3.27, so r = 3 and q = 7 - 6 = 1. The product 8.0 * k is
  // formed in double and cannot overflow int.
  int r = static_cast<int>((std::sqrt(8.0 * k + 1.0) - 1.0) / 2.0);
  while (i64{r} * (r + 1) / 2 > k) --r;
  while (i64{r + 1} * (r + 2) / 2 <= k) ++r;
  *p = r;
  *q = k - r * (r + 1) / 2;
}

// Fe = F + a u on the far elements (packed).
void cutoff_shifted_fock(double* Fe, const double* F, const double* u, const int* idx, int L,
                         int n, double a) {
  // Each far element is stored once for both mirrors, so a single addition per index keeps Fe
  // symmetric.
  vec_copy(Fe, F, cutoff_packed_size(n));
  for (int k = 0; k < L; ++k) Fe[idx[k]] += a * u[k];
}

// out_k = a (M_pq + M_qp) for the far element (p, q) of idx_k: the far part
// of a (M + M^T) for the full n x n M (column-major).
void cutoff_far_symmetric(double* out, const double* M, const int* idx, int L, int n, double a) {
  // M is a one-sided product such as dCo Co^T, whose mirror elements differ; adding both gives the
  // symmetric density change without forming M^T.
  for (int k = 0; k < L; ++k) {
    int p = 0, q = 0;
    cutoff_unpack(idx[k], &p, &q);
    out[k] = a * (M[p + i64{q} * n] + M[q + i64{p} * n]);
  }
}

// D = Co Co^T (packed), collective.
void cutoff_occupied_density(double* D, const double* Cmo, int n, int No) {
  mat_mult(Cmo, Cmo, D, n, No, n, 1.0, 0.0, 1, -1, 0);
}

// Packs the h x h matrix H (column-major) as its symmetric part times s.
void cutoff_pack_symmetric(double* Hp, const double* H, int h, double s) {
  // Averaging the mirror elements drops any asymmetry between separately computed columns. A
  // negative s packs the negated matrix.
  for (int i = 0; i < h; ++i)
    for (int j = 0; j <= i; ++j)
      Hp[i64{i} * (i + 1) / 2 + j] = 0.5 * s * (H[i + i64{j} * h] + H[j + i64{i} * h]);
}

// gt_k = V_k . g for the h eigenvectors V_k of length h.
void cutoff_to_eigenbasis(double* gt, const double* V, const double* g, int h) {
  for (int k = 0; k < h; ++k) gt[k] = vec_dot(V + i64{k} * h, g, h);
}

} // namespace

// The far values of D serve twice: squared in the energy and, times a, as a shift of the Fock
// matrix. The gradient is then the ordinary virtual-occupied block of that shifted matrix. Only
// the master has D and Fe, but all processes must reach the three products.
void mbfx_cutoff_penalty_energy_grad(double* E, double* g, const double* F, const double* Cmo,
                                     double* Uout, const int* idx, double a, int n, int No,
                                     int L) {
  const bool master = run_state.master != 0;
  const int nv = n - No;
  const i64 len = cutoff_packed_size(n);
  double* D = mem_take_doubles_master(2 * len + i64{n} * No);
  double* Fe = cutoff_at(D, len);
  double* T = cutoff_at(Fe, len);
  cutoff_occupied_density(D, Cmo, n, No);
  if (master) {
    double far = 0.0;
    for (int k = 0; k < L; ++k) far += D[idx[k]] * D[idx[k]];
    *E = mat_trace_product(F, D, n, 0, 0) + a * far;
    vec_copy(Fe, F, len);
    for (int k = 0; k < L; ++k) {
      // The penalty counts a far element once, while Tr(F D) counts it with its mirror, so a D and
      // not 2 a D belongs in Fe. With a = 4 and D = 0.1 the energy term is 0.04, its slope 0.8,
      // and the shift 0.4 counted twice gives the same 0.8.
      const double u = a * D[idx[k]];
      Fe[idx[k]] += u;
      if (Uout) Uout[k] = u;
    }
  }
  mat_mult(Fe, Cmo, T, n, n, No, 1.0, 0.0, 0, 1, 1);
  mat_mult(cutoff_at(Cmo, i64{n} * No), T, g, nv, n, No, 2.0, 0.0, -1, 1, 1);
  mem_give_master(D);
}

// Product rule on g = 2 Cv^T Fe Co: the changes of Cv, of Co and of Fe through the density each
// give a term. Hv is first set by the dCv term and then added to.
void mbfx_cutoff_penalty_hessvec(double* Hv, const double* F, const double* Cmo, const double* v,
                                 const int* idx, int n, double a, int No, int L) {
  const bool master = run_state.master != 0;
  const int nv = n - No;
  const i64 len = cutoff_packed_size(n), nn = i64{n} * n;
  const double* Cv = cutoff_at(Cmo, i64{n} * No);
  double* dCo = mem_take_doubles_master(3 * len + nn + 3 * i64{n} * No + i64{n} * nv);
  double* T1 = cutoff_at(dCo, i64{n} * No);
  double* T2 = cutoff_at(T1, i64{n} * No);
  double* dCv = cutoff_at(T2, i64{n} * No);
  double* D = cutoff_at(dCv, i64{n} * nv);
  double* Fe = cutoff_at(D, len);
  double* W = cutoff_at(Fe, len);
  double* M = cutoff_at(W, len);
  mat_mult(Cv, v, dCo, n, nv, No, 1.0, 0.0, 1, 1, 1);
  mat_mult(Cmo, v, dCv, n, No, nv, -1.0, 0.0, 1, -1, 1);
  cutoff_occupied_density(D, Cmo, n, No);
  mat_mult(dCo, Cmo, M, n, No, n, 1.0, 0.0, 1, -1, 1);
  if (master) {
    vec_copy(Fe, F, len);
    // This uses the density in D for the last time; afterwards D is scratch for the L far values,
    // which fit because the far indices are distinct packed positions.
    for (int k = 0; k < L; ++k) Fe[idx[k]] += a * D[idx[k]];
    // W: a dD on the far elements, stored in D's place.
    vec_fill(W, len, 0.0);
    cutoff_far_symmetric(D, M, idx, L, n, a);
    for (int k = 0; k < L; ++k) W[idx[k]] = D[k];
  }
  mat_mult(Fe, Cmo, T1, n, n, No, 1.0, 0.0, 0, 1, 1);
  mat_mult(dCv, T1, Hv, nv, n, No, 2.0, 0.0, -1, 1, 1);
  mat_mult(Fe, dCo, T2, n, n, No, 1.0, 0.0, 0, 1, 1);
  // T2 already holds Fe dCo and gains a dD Co, so one product with Cv^T covers both terms.
  mat_mult(W, Cmo, T2, n, n, No, 1.0, 1.0, 0, 1, 1);
  mat_mult(Cv, T2, Hv, nv, n, No, 2.0, 1.0, -1, 1, 1);
  mem_give_master(dCo);
}

// Each pass builds the full h x h Hessian from unit vectors, diagonalises it and rotates Cmo in
// place. With n = 10 and No = 4, h = 24, so a pass costs 24 Hessian-vector products. If maxit ends
// the loop, the last rotation has been made without a new evaluation, and U belongs to the
// orbitals before it.
void mbfx_cutoff_penalty_newton(double* Cmo, const double* F, double* U, const int* idx, int n,
                                int No, double a, double tol, int L, int maxit) {
  const bool master = run_state.master != 0;
  const int nv = n - No;
  const int h = nv * No;
  const i64 hh = i64{h} * h;
  double* g = mem_take_doubles_master(2 * hh + cutoff_packed_size(h) + 6 * i64{h});
  double* H = cutoff_at(g, h);
  double* V = cutoff_at(H, hh);
  double* Hp = cutoff_at(V, hh);
  double* lam = cutoff_at(Hp, cutoff_packed_size(h));
  double* gt = cutoff_at(lam, h);
  double* q = cutoff_at(gt, h);
  double* step = cutoff_at(q, h);
  double* ej = cutoff_at(step, h);
  double* Cv = cutoff_at(Cmo, i64{n} * No);
  if (master) vec_fill(ej, h, 0.0);
  int it = 0;
  while (it < maxit) {
    double E = 0.0;
    mbfx_cutoff_penalty_energy_grad(&E, g, F, Cmo, U, idx, a, n, No, L);
    double gmax = 0.0;
    if (master) {
      gmax = vec_max_block_norm(g, h, nv);
      std::printf("It=%2d: E=%16.12lf g=%13.10lf\n", it, E, gmax);
      std::fflush(stdout);
    }
    // Reached with it = -1, the extra evaluation after convergence; Cmo and U then match.
    if (it < 0) break;
    // The loop runs on all processes because the product is collective. Only the master sets ej,
    // and it clears the element again so that ej is a unit vector each time.
    for (int j = 0; j < h; ++j) {
      if (master) ej[j] = 1.0;
      mbfx_cutoff_penalty_hessvec(cutoff_at(H, i64{j} * h), F, Cmo, ej, idx, n, a, No, L);
      if (master) ej[j] = 0.0;
    }
    if (master) cutoff_pack_symmetric(Hp, H, h, 1.0);
    eig_sym_mpi(Hp, V, lam, h);
    if (master) {
      // Larger negative eigenvalues keep their sign and go to the step routine as they are.
      for (int k = 0; k < h; ++k)
        if (std::fabs(lam[k]) < kPenaltyEigFloor) lam[k] = kPenaltyEigFloor;
      cutoff_to_eigenbasis(gt, V, g, h);
      vec_trust_step_eigbasis(step, q, gt, lam, V, nullptr, kOrbitalRadius, h, h, nv);
      // The step is still taken after convergence. The increment below turns -2 into -1, which
      // lets the loop run once more to evaluate and print before it breaks.
      if (tol >= gmax) it = -2;
    }
    mat_rotate_by_angles(Cv, Cmo, step, n, nv, No);
    // The master alone decides on convergence; without this broadcast the processes would leave
    // the loop at different times and their collective calls would no longer match.
    message(&it, 1, MSG_INT, 0, 'b');
    ++it;
  }
  mem_give_master(g);
}

// Costs two energy and gradient evaluations and one Hessian-vector product per rotation parameter.
// Cmo is left unchanged, as the rotations act on the copy C1.
void mbfx_cutoff_penalty_fd_check(const double* F, const double* Cmo, const int* idx, int n,
                                  int No, int L, double a) {
  const bool master = run_state.master != 0;
  const int nv = n - No;
  const int h = nv * No;
  const i64 nn = i64{n} * n;
  double* C1 = mem_take_doubles_master(nn + 7 * i64{h});
  double* ang = cutoff_at(C1, nn);
  double* g0 = cutoff_at(ang, h);
  double* gp = cutoff_at(g0, h);
  double* gm = cutoff_at(gp, h);
  double* Hc = cutoff_at(gm, h);
  double* dH = cutoff_at(Hc, h);
  double* ej = cutoff_at(dH, h);
  double E = 0.0, Ep = 0.0, Em = 0.0;
  if (master) {
    vec_fill(ang, h, 0.0);
    vec_fill(ej, h, 0.0);
  }
  mbfx_cutoff_penalty_energy_grad(&E, g0, F, Cmo, nullptr, idx, a, n, No, L);
  // The copy rotated by the angle s in parameter i: E and g there.
  const auto at_rotation = [&](int i, double s, double* Es, double* gs) {
    // A fresh copy is made for each displacement, so rotations do not accumulate, and ang is zero
    // again afterwards, so only one parameter is displaced at a time.
    if (master) {
      vec_copy(C1, Cmo, nn);
      ang[i] = s;
    }
    mat_rotate_by_angles(cutoff_at(C1, i64{n} * No), C1, ang, n, nv, No);
    if (master) ang[i] = 0.0;
    mbfx_cutoff_penalty_energy_grad(Es, gs, F, C1, nullptr, idx, a, n, No, L);
  };
  for (int i = 0; i < h; ++i) {
    at_rotation(i, kFdStep, &Ep, gp);
    at_rotation(i, -kFdStep, &Em, gm);
    if (master) ej[i] = 1.0;
    mbfx_cutoff_penalty_hessvec(Hc, F, Cmo, ej, idx, n, a, No, L);
    if (master) {
      ej[i] = 0.0;
      // The parameter number splits into virtual i % nv and occupied i / nv: with nv = 6, i = 13
      // is the pair (1, 2). The value in brackets is the analytic minus the numerical derivative.
      std::printf("g(%3d,%2d) = %11.8lf (%11.8lf)\n", i % nv, i / nv, g0[i],
                  g0[i] - (Ep - Em) * kFdInv2h);
      // The same two displaced gradients give column i of the numerical Hessian, so no further
      // evaluations are needed.
      for (int k = 0; k < h; ++k) dH[k] = Hc[k] - (gp[k] - gm[k]) * kFdInv2h;
      out_print_matrix(Hc, 1, h, 0);
      out_print_matrix(dH, 1, h, 0);
    }
  }
  if (master) std::fflush(stdout);
  mem_give_master(C1);
}

// The rotation W is orthogonal, so Cs Cs^T stays the same; only the choice of orbitals within the
// space changes. Cs has to be orthonormal for es to be the eigenvalues of F + U in that space.
void mbfx_canonicalise_subspace(double* Cs, double* es, const double* F, const double* U,
                                const int* idx, int n, int m, int L) {
  const bool master = run_state.master != 0;
  const i64 len = cutoff_packed_size(n);
  double* Fe = mem_take_doubles_master(len + 2 * i64{n} * m + cutoff_packed_size(m) + i64{m} * m);
  double* T = cutoff_at(Fe, len);
  double* C2 = cutoff_at(T, i64{n} * m);
  double* M = cutoff_at(C2, i64{n} * m);
  double* W = cutoff_at(M, cutoff_packed_size(m));
  if (master) cutoff_shifted_fock(Fe, F, U, idx, L, n, 1.0);
  mat_mult(Fe, Cs, T, n, n, m, 1.0, 0.0, 0, 1, 1);
  mat_mult(Cs, T, M, m, n, m, 1.0, 0.0, -1, 1, 0);
  eig_sym_mpi(M, W, es, m);
  // The product needs the old Cs throughout, so it goes to C2 and is copied back on the master.
  mat_mult(Cs, W, C2, n, m, m, 1.0, 0.0, 1, 1, 1);
  if (master) {
    vec_copy(Cs, C2, i64{n} * m);
    std::printf("\n");
    out_print_index_row(1, m, 0);
    std::printf("e:\n");
    out_print_matrix(es, 1, m, 0);
    std::printf("C:\n");
    out_print_matrix(Cs, n, m, 0);
  }
  mem_give_master(Fe);
}

// Both branches end with orbitals of F + U; they differ in which ones count as occupied. Flag 0
// takes the order of the eigensolver, the other branch follows the sets held in Cmo, which must be
// orthonormal on entry.
void mbfx_cutoff_potential_energy_grad(double* E, double* g, double* Cmo, double* e,
                                       const double* F, const double* U, const int* idx, int n,
                                       int No, int L, int flag) {
  const bool master = run_state.master != 0;
  const int nv = n - No;
  const i64 len = cutoff_packed_size(n), nn = i64{n} * n;
  double* Fe = mem_take_doubles_master(3 * len + 3 * nn);
  double* D = cutoff_at(Fe, len);
  double* M = cutoff_at(D, len);
  double* T = cutoff_at(M, len);
  double* W = cutoff_at(T, nn);
  double* C2 = cutoff_at(W, nn);
  if (master) cutoff_shifted_fock(Fe, F, U, idx, L, n, 1.0);
  if (flag == 0) {
    eig_sym_mpi(Fe, Cmo, e, n);
  } else {
    mat_mult(Fe, Cmo, T, n, n, n, 1.0, 0.0, 0, 1, 1);
    mat_mult(Cmo, T, M, n, n, n, 1.0, 0.0, -1, 1, 0);
    eig_sym_mpi(M, W, e, n);
    if (master) {
      // Each new vector takes the place of the old orbital it is closest
      // to, so that occupied and virtual sets carry on.
      eig_sort_vectors(W, e, n, n, 0);
      // The occupied and virtual parts are sorted separately; one sort over all n energies could
      // move an orbital from one set to the other.
      eig_sort_vectors(W, e, n, No, 1);
      eig_sort_vectors(W + i64{n} * No, e + No, n, nv, 1);
    }
    mat_mult(Cmo, W, C2, n, n, n, 1.0, 0.0, 1, 1, 1);
    if (master) vec_copy(Cmo, C2, nn);
  }
  cutoff_occupied_density(D, Cmo, n, No);
  if (master) {
    // The energies are those of F + U, so E includes Tr(U D). That part is zero once the far
    // density vanishes, and E is then Tr(F D).
    double s = 0.0;
    for (int k = 0; k < No; ++k) s += e[k];
    *E = s;
    // U_k acts on element (p, q) and on its mirror, hence the factor 2 in dE/dU_k.
    for (int k = 0; k < L; ++k) g[k] = 2.0 * D[idx[k]];
  }
  mem_give_master(Fe);
}

// First-order perturbation theory: v is spread into a packed matrix V, its virtual-occupied block
// is divided by the energy gaps, and the resulting change of Co gives the density change. Cmo and
// e must come from the same F + U, as left by the energy routine.
void mbfx_cutoff_potential_hessvec(double* Hc, const double* Cmo, const double* e,
                                   const double* v, const int* idx, int n, int No, int L) {
  const bool master = run_state.master != 0;
  const int nv = n - No;
  const i64 len = cutoff_packed_size(n), nn = i64{n} * n;
  const double* Cv = cutoff_at(Cmo, i64{n} * No);
  double* V = mem_take_doubles_master(len + nn + 2 * i64{n} * No + i64{nv} * No);
  double* M = cutoff_at(V, len);
  double* T = cutoff_at(M, nn);
  double* dCo = cutoff_at(T, i64{n} * No);
  double* B = cutoff_at(dCo, i64{n} * No);
  if (master) {
    vec_fill(V, len, 0.0);
    for (int k = 0; k < L; ++k) V[idx[k]] = v[k];
  }
  mat_mult(V, Cmo, T, n, n, No, 1.0, 0.0, 0, 1, 1);
  mat_mult(Cv, T, B, nv, n, No, 1.0, 0.0, -1, 1, 1);
  if (master) {
    for (int i = 0; i < No; ++i)
      for (int a = 0; a < nv; ++a) {
        // A coupling of 0.04 across a gap of 0.8 gives a mixing of 0.05. Only an exactly zero gap
        // is left out; a small one gives a large term.
        const double d = e[No + a] - e[i];
        double& b = B[a + i64{i} * nv];
        b = d != 0.0 ? b / d : 0.0;
      }
  }
  // The minus sign belongs to the gap taken as virtual minus occupied: a positive coupling lowers
  // the occupied orbital by mixing in the virtual one with negative weight.
  mat_mult(Cv, B, dCo, n, nv, No, -1.0, 0.0, 1, 1, 1);
  mat_mult(dCo, Cmo, M, n, No, n, 1.0, 0.0, 1, -1, 1);
  // The factor 2 matches the gradient 2 D[idx], so the columns are derivatives of g itself.
  if (master) cutoff_far_symmetric(Hc, M, idx, L, n, 2.0);
  mem_give_master(V);
}

void mbfx_cutoff_potential_solver(double* E, double* Cmo, double* e, const double* F, double* U,
                                  const int* idx, double tol, int n, int No, int L, int maxit,
                                  int flag0) {
  const bool master = run_state.master != 0;
  const i64 LL = i64{L} * L;
  // The extra element keeps the request above zero when there are no far elements.
  double* g = mem_take_doubles_master(2 * LL + cutoff_packed_size(L) + 7 * i64{L} + 1);
  double* H = cutoff_at(g, L);
  double* V = cutoff_at(H, LL);
  double* Hp = cutoff_at(V, LL);
  double* lam = cutoff_at(Hp, cutoff_packed_size(L));
  double* curv = cutoff_at(lam, L);
  double* gt = cutoff_at(curv, L);
  double* q = cutoff_at(gt, L);
  double* step = cutoff_at(q, L);
  double* ej = cutoff_at(step, L);
  if (master) vec_fill(ej, L, 0.0);
  int flag = flag0;
  int it = 0;
  for (;;) {
    mbfx_cutoff_potential_energy_grad(E, g, Cmo, e, F, U, idx, n, No, L, flag);
    // Later passes follow the occupied set of the pass before, whatever flag0 chose for the first
    // one.
    flag = 1;
    double gmax = 0.0;
    if (master) {
      gmax = vec_max_abs(g, L);
      std::printf("\nIt=%2d: E=%16.12lf g=%13.10lf\n", it, *E, gmax);
      std::fflush(stdout);
    }
    if (it < 0) break;
    for (int j = 0; j < L; ++j) {
      if (master) ej[j] = 1.0;
      mbfx_cutoff_potential_hessvec(cutoff_at(H, i64{j} * L), Cmo, e, ej, idx, n, No, L);
      if (master) ej[j] = 0.0;
    }
    // E is maximised in U: the negated Hessian is positive semidefinite.
    if (master) cutoff_pack_symmetric(Hp, H, L, -1.0);
    // lam holds the eigenvalues of -H, which is why the signs below are reversed.
    eig_sym_mpi(Hp, V, lam, L);
    if (master) {
      // Least squares of H s = -g: gradient -lambda (V^T g) against the
      // curvatures lambda^2.
      cutoff_to_eigenbasis(gt, V, g, L);
      for (int k = 0; k < L; ++k) {
        // With lam = 2 and a gradient component 0.1 this gives -0.2 against a curvature of 4, so
        // the free step is +0.05, uphill and inside the radius of 0.0625. A direction with lam = 0
        // gets a zero gradient and does not drive U, and the floor keeps its curvature positive.
        gt[k] *= -lam[k];
        curv[k] = std::max(lam[k] * lam[k], kCurvatureFloor);
      }
      vec_trust_step_eigbasis(step, q, gt, curv, V, nullptr, kPotentialRadius, L, L, 1);
      vec_axpy(U, step, L, 1.0);
      // U has already been stepped when convergence is noted, so -1 sends the loop back for one
      // evaluation at the final U.
      it = tol >= gmax ? -1 : it + 1;
    }
    message(&it, 1, MSG_INT, 0, 'b');
    // On this exit U is one step ahead of Cmo, e and E; after convergence they all belong
    // together.
    if (it >= maxit) break;
  }
  mem_give_master(g);
}

} // namespace talvero
