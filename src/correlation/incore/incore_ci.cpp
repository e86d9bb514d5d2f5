// Closed-shell CI of the ground state with singles and doubles, and the
// singlet CI-singles excitation energies with one state's densities.
#include "correlation/incore/incore_common.hpp"
#include "correlation/incore/incore_doubles_arrays.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/incore_kernels/incore_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"

#include <algorithm>

namespace talvero {

using icc::i64;

// Iterates on the amplitudes with the coefficient of the reference fixed at 1, so the norm is 1 +
// S. Each pass forms the action of the Hamiltonian in R1 and R2, takes the energy as a quotient
// over 1 + S, subtracts e times the amplitudes and updates T1 and T2 with the orbital-energy
// denominators.
void icc_solve_cisd(const icc_record_set& r, double* energy) {
  icc::say("\n CISD:\n");
  icc::sd_arrays s(r);
  const int o = s.o, v = s.v;
  const icc::sizes& n = s.n;
  double *T1 = s.T1, *T2 = s.T2, *R1 = s.R1, *R2 = s.R2;
  {
    const double q1 = s.p1(T1, T1), q2 = s.p2(T2, T2), e1 = s.p1(s.Fvo, T1), e2 = s.p2(s.K, T2);
    icc::say(" E1=%12.8lf, T1=%12.8lf\n", e1, icc::root(q1));
    icc::say(" E2=%12.8lf, T2=%12.8lf\n", e2, icc::root(q2));
    icc::say(" E =%12.8lf, T =%12.8lf\n", e1 + e2, icc::root(q1 + q2));
  }
  double e = 0.0, S = 0.0, g = 0.0;
  bool converged = false;
  for (int it = 0; it < 128; ++it) {
    s.start_residual();
    s.linear_terms(T1, T2);
    S = s.p1(T1, T1) + s.p2(T2, T2);
    e = (s.p1(s.Fvo, T1) + s.p2(s.K, T2) + s.p1(R1, T1) + s.p2(R2, T2)) / (1.0 + S);
    icc::axpy(R1, T1, n.ov, -e);
    icc::axpy(R2, T2, n.oovv, -e);
    g = icc::root(s.p1(R1, R1) + s.p2(R2, R2));
    icc::say(" E =%12.8lf, T =%12.8lf, G =%12.8lf\n", e, icc::root(S), g);
    // The test stands before the update, so on convergence T1, T2, S and e belong together. A NaN
    // norm fails the comparison and the loop runs on to its limit.
    if (g <= 1e-8) {
      converged = true;
      break;
    }
    ick_t1_update_denominators(T1, R1, s.Foo, s.Fvv, o, v, 0.0);
    ick_t2_update_denominators(T2, R2, s.Foo, s.Fvv, o, v, 0.0);
  }
  // This reports and sets a flag but does not stop: the energy and the densities of the last
  // amplitudes are still written.
  if (!converged) icc::not_converged("CISD", 128, g);
  *energy = e;
  // Densities of the normalised wave function (C1, C2 in the residuals).
  icc::work_block w({n.oo, n.ov, n.vv, n.oooo, n.ooov, n.oovv, n.oovv, n.ovvv, n.vvvv});
  double *Doo = w[0], *Dvo = w[1], *Dvv = w[2], *Poooo = w[3], *Pvooo = w[4], *Pvvoo = w[5];
  double *Pvovo = w[6], *Pvvvo = w[7], *Pvvvv = w[8];
  // C1 and C2 reuse the residual arrays, which are free once the loop has ended. Putting the whole
  // factor 1/(1 + S) on one partner normalises each C-T product without a square root: with S =
  // 0.25, C = 0.8 T and C.T = 0.2, which leaves the reference a weight of 0.8.
  double *C1 = R1, *C2 = R2;
  for (i64 k = 0; k < n.ov; ++k) C1[k] = T1[k] / (1.0 + S);
  for (i64 k = 0; k < n.oovv; ++k) C2[k] = T2[k] / (1.0 + S);
  // The three lists run in parallel and must keep one order. Pvvoo and Pvovo have equal lengths,
  // so exchanging them in one list would go unnoticed by the sizes.
  double* blocks[] = {Doo, Dvo, Dvv, Poooo, Pvooo, Pvvoo, Pvovo, Pvvvo, Pvvvv};
  const i64 lengths[] = {n.oo, n.ov, n.vv, n.oooo, n.ooov, n.oovv, n.oovv, n.ovvv, n.vvvv};
  const record_name<double> names[] = {r.doo,   r.dvo,   r.dvv,   r.poooo, r.pvooo,
                                       r.pvvoo, r.pvovo, r.pvvvo, r.pvvvv};
  for (int k = 0; k < 9; ++k) icc::zero(blocks[k], lengths[k]);
  ick_t1_axpy_twice(C1, Dvo, 2.0, o, v);
  ick_t2_add_spin_adapted(C2, Pvvoo, 2.0, o, v);
  ick_densities_from_t1_pair(C1, T1, Doo, Dvv, Pvovo, Pvvoo, o, v);
  // The singles-doubles product enters once with C1 and once with C2, so each of the two terms
  // carries the norm factor exactly once.
  ick_t1_contract_spin_adapted(C1, T2, Dvo, Pvooo, Pvvvo, o, v);
  ick_t1_contract_spin_adapted(T1, C2, Dvo, Pvooo, Pvvvo, o, v);
  ick_densities_from_t2_pair(C2, T2, Doo, Dvv, Poooo, Pvovo, Pvvoo, Pvvvv, o, v);
  for (int k = 0; k < 9; ++k) icc::write(names[k], blocks[k], lengths[k]);
}

// Diagonalises the full matrix over the N = o v single excitations, so storage grows as N squared:
// o = 5 and v = 20 give N = 100, 5050 packed elements and 10000 for the eigenvectors. The argument
// root counts from 0 and must be below N.
void icc_solve_cis(const icc_record_set& r, double* energy, int root) {
  const int o = r.no, v = r.nv, N = o * v;
  const icc::sizes n(o, v);
  const i64 packed = i64(N) * (N + 1) / 2;
  icc::work_block w({n.oo, n.vv, n.oovv, n.oovv, packed, i64(N) * N, N, n.ov, n.oo, n.vv,
                     n.oovv, n.oovv});
  double *Foo = w[0], *Fvv = w[1], *J = w[2], *K = w[3], *A = w[4], *V = w[5], *e = w[6];
  double *x = w[7], *Doo = w[8], *Dvv = w[9], *Pvovo = w[10], *Pvvoo = w[11];
  icc::read(r.foo, Foo, n.oo);
  icc::read(r.fvv, Fvv, n.vv);
  icc::read(r.rvovo, J, n.oovv);
  icc::read(r.rvvoo, K, n.oovv);
  icc::zero(A, packed);
  ick_cis_matrix_packed(A, Foo, Fvv, J, K, o, v, 0);
  eig_jacobi(A, V, e, N, 0);
  icc::say(" E(CIS):\n");
  out_print_matrix(e, N, 1, 0);
  *energy = e[root];
  icc::zero(Doo, n.oo);
  icc::zero(Dvv, n.vv);
  icc::zero(Pvovo, n.oovv);
  icc::zero(Pvvoo, n.oovv);
  // Eigenvector number root is the contiguous run of N values from root * N. The factor 1/sqrt(2)
  // shares the unit norm between the two spins, so the squares of x sum to 1/2.
  for (int k = 0; k < N; ++k) x[k] = V[i64(root) * N + k] * 0.7071067811865476;
  ick_densities_from_t1_pair(x, x, Doo, Dvv, Pvovo, Pvvoo, o, v);
  icc::write(r.doo, Doo, n.oo);
  icc::write(r.dvv, Dvv, n.vv);
  icc::write(r.pvovo, Pvovo, n.oovv);
  icc::write(r.pvvoo, Pvvoo, n.oovv);
}

// Returns the packed lower triangle of the occupied block followed by that of the virtual block.
// No = 2 and Nv = 3 give d = 3 + 6 = 9 unknowns and 45 packed matrix elements. The normal
// equations are solved in the eigenbasis: project g, divide by the eigenvalues, transform back.
std::vector<double> icc_hcis_fit(const double* K, const double* J, int No, int Nv,
                                 int* dropped) {
  const i64 d = i64(No) * (No + 1) / 2 + i64(Nv) * (Nv + 1) / 2;
  icc::work_block w({d * (d + 1) / 2, d * d, d, d, d});
  double *Nm = w[0], *W = w[1], *lambda = w[2], *g = w[3], *y = w[4];
  ick_hcis_normal_equations(g, Nm, K, J, No, Nv);
  const int m = static_cast<int>(d);
  eig_sym(Nm, W, lambda, m);
  for (int k = 0; k < m; ++k) {
    double s = 0.0;
    for (i64 p = 0; p < d; ++p) s += W[i64(k) * d + p] * g[p];
    y[k] = s;
  }
  // The lowest direction is the common diagonal shift, which leaves the
  // fitted form unchanged. Any further direction of (near) zero curvature
  // leaves the fit undetermined there: it is dropped as well, never divided
  // by.
  const double tiny = 1e-10 * std::max(1.0, lambda[m - 1]);
  y[0] = 0.0;
  lambda[0] = 1.0;
  int left_out = 0;
  for (int k = 1; k < m; ++k)
    if (!(lambda[k] > tiny)) {
      y[k] = 0.0;
      lambda[k] = 1.0;
      ++left_out;
    }
  vec_div_shifted(y, y, lambda, d, 0.0);
  std::vector<double> u(static_cast<std::size_t>(d), 0.0);
  for (int k = 0; k < m; ++k) icc::axpy(u.data(), W + i64(k) * d, d, y[k]);
  // The count excludes direction 0, which is removed in every fit; the pointer may be null.
  if (dropped) *dropped = left_out;
  return u;
}

void icc_solve_hcis(const icc_record_set& r) {
  const int o = r.no, v = r.nv;
  const icc::sizes n(o, v);
  std::vector<double> u;
  int dropped = 0;
  {
    icc::work_block w({n.oovv, n.oovv});
    icc::read(r.rvovo, w[0], n.oovv);
    icc::read(r.rvvoo, w[1], n.oovv);
    // The fit takes K before J, the reverse of the order in which they were read.
    u = icc_hcis_fit(w[1], w[0], o, v, &dropped);
  }
  if (dropped > 0)
    icc::say("\n HCIS: %d further null direction(s) of the normal matrix left out of the fit\n",
             dropped);
  icc::say("\nFoo:\n");
  out_print_matrix(u.data(), o, 0, 0);
  icc::say("Fvv:\n");
  // The virtual triangle starts behind the o(o + 1)/2 occupied elements, at 15 for o = 5.
  out_print_matrix(u.data() + i64(o) * (o + 1) / 2, v, 0, 0);
}

} // namespace talvero
