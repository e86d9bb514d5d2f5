// CIS2(I): ionised states to second order in the space of the No one-hole
// states. The first-order operator is -Foo; each of its eigenvectors x gets
// the second-order operator: -Foo x, the 2h1p states it reaches divided by
// their orbital-energy differences and brought back, and the ground-state
// correlation through the first-order doubles T0 (symmetrised between T0
// and <ab||ij>). The matrix of that operator over the eigenvectors is
// printed with its asymmetry and diagonalised.
#include "correlation/spin_orbital_ionised/so_ip_drivers.hpp"

#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital_ionised/so_ip_kernels.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

void so_run_cis2i(const so_call& c) {
  using i64 = std::int64_t;
  const so_dims d = c.dims;
  const so_record_set& r = c.records;
  const int no = d.no;
  const i64 O = no, M = d.vvoo(), N2 = so_ip_2h1p_size(d);
  MemDoubles Foo(d.oo()), Fvo(d.vo()), Fvv(d.vv()), Rvooo(d.vooo()), Rvvoo(M), T0(M), X(N2),
      Y(N2), H(O * (O + 1) / 2), V(O * O), e(O), W(O * O), A(O * O);
  rec_read_as(r.Foo, Foo.data(), d.oo());
  rec_read_as(r.Fvo, Fvo.data(), d.vo());
  rec_read_as(r.Fvv, Fvv.data(), d.vv());
  rec_read_as(r.Rvooo, Rvooo.data(), d.vooo());
  rec_read_as(r.Rvvoo, Rvvoo.data(), M);
  so_ip_packed_minus_foo(H.data(), Foo.data(), d);
  eig_sym(H.data(), V.data(), e.data(), no);
  std::printf("E0:\n");
  out_print_matrix(e.data(), 1, no, 0);
  vec_fill(T0.data(), M, 0.0);
  so_t2_update_denominators(T0.data(), Rvvoo.data(), Foo.data(), Fvv.data(), 0.0, d);
  for (int k = 0; k < no; ++k) {
    const double* x = V.data() + O * k;
    double* s = W.data() + O * k;
    vec_fill(s, O, 0.0);
    so_ip_sigma_1h_from_1h(s, x, Foo.data(), d);
    vec_fill(Y.data(), N2, 0.0);
    so_ip_sigma_2h1p_from_1h(Y.data(), x, Fvo.data(), Rvooo.data(), d);
    vec_fill(X.data(), N2, 0.0);
    so_ip_2h1p_update(X.data(), Y.data(), Foo.data(), Fvv.data(), 0.0, d);
    so_ip_sigma_1h_from_2h1p(s, X.data(), Fvo.data(), Rvooo.data(), d);
    so_ip_sigma_1h_from_1h_t2(s, T0.data(), x, Rvvoo.data(), 0.5, d);
    so_ip_sigma_1h_from_1h_t2(s, Rvvoo.data(), x, T0.data(), 0.5, d);
    std::printf(".");
    std::fflush(stdout);
  }
  std::printf("\n");
  // A(k, l) = x_k . s_l, and the largest element of its antisymmetric part.
  for (int l = 0; l < no; ++l)
    for (int k = 0; k < no; ++k) A[k + O * l] = vec_dot(V.data() + O * k, W.data() + O * l, O);
  double asym = 0.0;
  for (int l = 0; l < no; ++l)
    for (int k = 0; k < no; ++k)
      asym = std::max(asym, std::abs(0.5 * (A[k + O * l] - A[l + O * k])));
  std::printf("a=%17.15lf\n", asym);
  for (int k = 0; k < no; ++k)
    for (int l = 0; l <= k; ++l) H[i64(k) * (k + 1) / 2 + l] = A[l + O * k];
  std::printf("H:\n");
  out_print_matrix(H.data(), no, 0, 0);
  eig_sym(H.data(), A.data(), e.data(), no);
  std::printf("E:\n");
  out_print_matrix(e.data(), 1, no, 0);
  std::printf("C:\n");
  out_print_matrix(A.data(), no, no, 0);
  std::fflush(stdout);
}

} // namespace talvero
