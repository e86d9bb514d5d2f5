// CCSDSD(I): ionised states on the CCSD ground state. The state is
// exp(T) R |0> with R = R1 (1h) + R2 (2h1p), T the converged CCSD amplitudes
// as the family's CCSD driver of the second arrangement leaves them (T1, and
// T2 = t2 + T1^T1, the doubles coefficients of exp(T)). H - E_ref applied to
// the dressed vector and projected on the 1h and 2h1p determinants gives
// sigma; E = <X|sigma>/<X|X> with X the 1h and 2h1p part of the dressed
// vector, and the residual sigma - E X vanishes at the ionisation energies of
// equation-of-motion CCSD (relative to the reference energy). Each state is
// iterated from a Koopmans vector by Jacobi steps with DIIS extrapolation.
//
// CCSDSDI_N7 forms the dressed 3h2p and 4h3p sectors: X2 = R2 + T1^R1,
// X3 = T1^R2 + T2^R1, X4 = T2^X2 - 1/3 (2 T1^T1)^(T1^R1). CCSDSDI takes the
// 2h1p amplitudes as the whole 2h1p part of the dressed vector (X2 = R2)
// and contracts the same products through the amplitude terms, with
// F = T2 - 2 T1^T1 on R1; the two solve the same equations.
#include "correlation/spin_orbital_ionised/so_ip_drivers.hpp"

#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital_ionised/so_ip_kernels.hpp"
#include "correlation/spin_orbital_solvers/so_diis.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Relative residual norm that ends a state (|r| / |X|: the residual of the
// normalised state, so that a vector shrinking towards zero cannot pass for
// a converged one) and the passes allowed. The energy of this non-symmetric
// problem is first order in the residual: 1e-9 keeps the printed
// ionisation energies to their eight decimals.
constexpr double kThresholdIpCcsdsd = 1e-9;
constexpr int kPasses = 64;
constexpr int kHistory = 5;

struct ccsdsd_state {
  const so_call& c;
  bool explicit_sectors;
  so_dims d;
  so_ip_layout p;                 // 1h and 2h1p
  i64 M3, M4;
  const so_blocks_view& b;
  const double *T1, *T2, *F, *W;  // F = T2 - 2 T1^T1, W = 2 T1^T1
};

// sigma (1h and 2h1p) of the dressed R, and X; the explicit route prints the
// norms of its four dressed sectors for state s.
void apply(const ccsdsd_state& st, int s, const double* R, double* X, double* sigma,
           double* X3, double* X4, double* Y) {
  const so_dims d = st.d;
  const so_ip_layout& p = st.p;
  const so_blocks_view& b = st.b;
  const double* R1 = p.part(R, 0);
  const double* R2 = p.part(R, 1);
  double* X1 = p.part(X, 0);
  double* X2 = p.part(X, 1);
  double* s1 = p.part(sigma, 0);
  double* s2 = p.part(sigma, 1);
  vec_copy(X, R, p.N);
  vec_fill(sigma, p.N, 0.0);
  vec_fill(Y, p.n[1], 0.0);
  so_ip_2h1p_add_vo_1h_product(Y, st.T1, R1, 1.0, d);
  if (st.explicit_sectors) {
    vec_axpy(X2, Y, p.n[1], 1.0);
    vec_fill(X3, st.M3, 0.0);
    so_ip_3h2p_add_vo_2h1p_product(X3, st.T1, R2, 1.0, d);
    so_ip_3h2p_add_vvoo_1h_product(X3, R1, st.T2, 1.0, d);
    vec_fill(X4, st.M4, 0.0);
    so_ip_4h3p_add_vvoo_2h1p_product(X4, st.T2, X2, 1.0, d);
    so_ip_4h3p_add_vvoo_2h1p_product(X4, st.W, Y, -1.0 / 3, d);
    const double p1 = vec_dot(X1, X1, p.n[0]), p2 = vec_dot(X2, X2, p.n[1]),
                 p3 = vec_dot(X3, X3, st.M3), p4 = vec_dot(X4, X4, st.M4);
    std::printf("n=%2d: X1=%8.6lf,X2=%8.6lf,X3=%8.6lf,X4=%8.6lf\n", s, std::sqrt(p1),
                std::sqrt(p2 / 2), std::sqrt(p3 / 12), std::sqrt(p4 / 144));
    std::printf("x=%10.8lf\n", std::sqrt(p1 + p2 / 2 + p3 / 12 + p4 / 144));
    so_ip_sigma_1h_from_1h(s1, X1, b.Foo, d);
    so_ip_sigma_1h_from_2h1p(s1, X2, b.Fvo, b.Rvooo, d);
    so_ip_sigma_1h_from_3h2p(s1, X3, b.V, d);
    so_ip_sigma_2h1p_from_1h(s2, X1, b.Fvo, b.Rvooo, d);
    so_ip_sigma_2h1p_from_2h1p(s2, X2, b.Foo, b.Fvv, b.Roooo, b.Rvovo, d);
    so_ip_sigma_2h1p_from_3h2p(s2, X3, b.Fvo, b.Rvooo, b.Rvvvo, d);
    so_ip_sigma_2h1p_from_4h3p(s2, X4, b.V, d);
    return;
  }
  so_ip_sigma_1h_from_1h(s1, X1, b.Foo, d);
  so_ip_sigma_1h_from_2h1p(s1, X2, b.Fvo, b.Rvooo, d);
  so_ip_sigma_2h1p_from_1h(s2, X1, b.Fvo, b.Rvooo, d);
  so_ip_sigma_2h1p_from_2h1p(s2, X2, b.Foo, b.Fvv, b.Roooo, b.Rvovo, d);
  so_ip_sigma_1h_from_2h1p_t1(s1, st.T1, X2, b.V, 1.0, d);
  so_ip_sigma_1h_from_1h_t2(s1, st.F, R1, b.V, 1.0, d);
  so_ip_sigma_2h1p_from_2h1p_t1(s2, st.T1, X2, b.Fvo, b.Rvooo, b.Rvvvo, 1.0, d);
  so_ip_sigma_2h1p_from_1h_t2(s2, st.F, R1, b.Fvo, b.Rvooo, b.Rvvvo, 1.0, d);
  so_ip_sigma_2h1p_from_2h1p_t2(s2, st.T2, X2, b.V, 1.0, d);
  so_ip_sigma_2h1p_from_2h1p_t2(s2, st.W, Y, b.V, -1.0 / 3, d);
}

void run_ccsdsdi(const so_call& c, bool explicit_sectors) {
  const so_dims d = c.dims;
  const int NE = c.NE;
  so_ip_check_states(explicit_sectors ? so_method::ccsdsdi_n7 : so_method::ccsdsdi, NE, d);
  const so_ip_layout p(d, 2);
  const i64 N1 = d.vo(), N2 = d.vvoo(), M3 = so_ip_3h2p_size(d), M4 = so_ip_4h3p_size(d);
  std::printf("\n CCSDSD(I):\n");
  std::printf(" N1=%2lld, N2=%4lld\n", static_cast<long long>(N1), static_cast<long long>(N2));
  if (explicit_sectors)
    std::printf(" M1=%2d, M2=%4lld, M3=%6lld, M4=%8lld\n", d.no,
                static_cast<long long>(p.n[1]), static_cast<long long>(M3),
                static_cast<long long>(M4));
  else
    std::printf(" M1=%2d, M2=%4lld\n", d.no, static_cast<long long>(p.n[1]));
  std::fflush(stdout);
  const so_loaded_blocks blocks(c);
  const so_blocks_view b = blocks.view();
  MemDoubles T1(N1), T2(N2), F(N2), W(N2);
  rec_read_as(c.records.Tvo, T1.data(), N1);
  rec_read_as(c.records.Tvvoo, T2.data(), N2);
  vec_fill(W.data(), N2, 0.0);
  so_vvoo_add_vo_outer(W.data(), T1.data(), T1.data(), 1.0, d);
  vec_copy(F.data(), T2.data(), N2);
  vec_axpy(F.data(), W.data(), N2, -1.0);

  // Start vectors: the eigenvectors of -Foo.
  const int no = d.no, states = NE - 1;
  MemDoubles H(i64(no) * (no + 1) / 2), V(i64(no) * no), e(no);
  so_ip_packed_minus_foo(H.data(), b.Foo, d);
  eig_jacobi(H.data(), V.data(), e.data(), no, 0);
  std::printf(" E1:\n");
  out_print_matrix(e.data(), 1, states, 0);
  std::printf(" T1:\n");
  out_print_matrix(V.data(), no, states, 0);
  std::fflush(stdout);

  const i64 A = p.N;
  MemDoubles R(A), r(A), X(A), sigma(A), Y(p.n[1]), X3(explicit_sectors ? M3 : 1),
      X4(explicit_sectors ? M4 : 1);
  so_diis diis(A, kHistory);
  const ccsdsd_state st{c, explicit_sectors, d, p, M3, M4, b, T1.data(), T2.data(), F.data(),
                        W.data()};
  for (int s = 1; s <= states; ++s) {
    std::printf(" State %2d:\n", s);
    vec_fill(R.data(), A, 0.0);
    vec_copy(R.data(), V.data() + i64(no) * (s - 1), no);
    diis.reset();
    double E = 0.0, g = 0.0;
    bool converged = false;
    for (int it = 0; it < kPasses; ++it) {
      apply(st, s, R.data(), X.data(), sigma.data(), X3.data(), X4.data(), Y.data());
      const double xx = so_ip_dot(X.data(), X.data(), p);
      E = so_ip_dot(X.data(), sigma.data(), p) / xx;
      vec_copy(r.data(), sigma.data(), A);
      vec_axpy(r.data(), X.data(), A, -E);
      g = std::sqrt(so_ip_dot(r.data(), r.data(), p) / xx);
      std::printf(" iter=%2d: E=%12.9lf, g=%10.8lf\n", it, E, g);
      std::fflush(stdout);
      if (!std::isfinite(g)) {
        std::printf("\n CCSDSD(I): the residual of state %d is not a number at iteration %d\n",
                    s, it);
        run_abort();
      }
      if (g <= kThresholdIpCcsdsd) {
        converged = true;
        break;
      }
      // Over the state's last five vectors (1h weight 1, 2h1p 1/2); the
      // explicit route prints the residuals' overlaps too.
      diis.extrapolate({{p.part(R.data(), 0), p.part(r.data(), 0), p.n[0], 1.0},
                        {p.part(R.data(), 1), p.part(r.data(), 1), p.n[1], 0.5}});
      diis.print(explicit_sectors);
      so_ip_1h_update(p.part(R.data(), 0), p.part(r.data(), 0), b.Foo, 0.0, d);
      so_ip_2h1p_update(p.part(R.data(), 1), p.part(r.data(), 1), b.Foo, b.Fvv, 0.0, d);
    }
    if (!converged) {
      std::printf(" CCSDSD(I): state %d not converged in %d iterations\n", s, kPasses);
      std::fflush(stdout);
      run_stop_not_converged("CCSDSD(I) ionised states", kPasses, "iterations",
                             "a fixed limit of the S_ family", g);
    }
    std::printf(" St. %2d: E=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", s, E,
                std::sqrt(vec_dot(p.part(R.data(), 0), p.part(R.data(), 0), p.n[0])),
                std::sqrt(vec_dot(p.part(R.data(), 1), p.part(R.data(), 1), p.n[1]) / 2));
    std::fflush(stdout);
  }
}

} // namespace

void so_run_ccsdsdi(const so_call& c) { run_ccsdsdi(c, false); }
void so_run_ccsdsdi_n7(const so_call& c) { run_ccsdsdi(c, true); }

} // namespace talvero
