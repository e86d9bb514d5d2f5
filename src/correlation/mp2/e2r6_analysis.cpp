// E2r6 transition-dipole analysis.
#include "correlation/mp2/e2r6_analysis.hpp"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// mu_k(a, i) of component k.
inline double mu_at(const double* mu, int k, int a, int i, int no, int nv) {
  // Widening to 64 bits first keeps the offset from overflowing int. With no = 2 and nv = 3, k =
  // 1, a = 2, i = 1 reads element 6 + 3 + 2 = 11.
  return mu[i64(k) * no * nv + i64(i) * nv + a];
}

} // namespace

void mcscf_e2r6_polarizability3(double* A3, const double* mu, const double* e_occ,
                                const double* e_virt, int no, int nv) {
  // Cleared before the size check, so an empty occupied or virtual space yields a zero tensor
  // rather than leftover values.
  for (int k = 0; k < 6; ++k) A3[k] = 0.0;
  if (no < 1 || nv < 1) return;
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      const double d = e_occ[i] - e_virt[a];
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l <= k; ++l)
          A3[k * (k + 1) / 2 + l] += mu_at(mu, k, a, i, no, nv) * mu_at(mu, l, a, i, no, nv) / d;
    }
}

void mcscf_e2r6_tensor9(double* T, const double* muA, const double* muB, const double* eA_occ,
                        const double* eA_virt, const double* eB_occ, const double* eB_virt,
                        int noA, int nvA, int noB, int nvB) {
  for (int k = 0; k < 81; ++k) T[k] = 0.0;
  if (noA < 1 || nvA < 1 || noB < 1 || nvB < 1) return;
  for (int j = 0; j < noA; ++j)
    for (int a = 0; a < nvA; ++a) {
      // The nine products of one A transition do not depend on i or b, so they are formed once and
      // reused for each B transition.
      double pa[9];
      for (int al = 0; al < 3; ++al)
        for (int be = 0; be < 3; ++be)
          pa[3 * al + be] = mu_at(muA, al, a, j, noA, nvA) * mu_at(muA, be, a, j, noA, nvA);
      for (int i = 0; i < noB; ++i)
        for (int b = 0; b < nvB; ++b) {
          // All four energies share one denominator, so the sum does not split into an A factor
          // times a B factor and each transition pair has to be visited.
          const double d = eA_occ[j] + eB_occ[i] - eA_virt[a] - eB_virt[b];
          double pb[3];
          for (int k = 0; k < 3; ++k) pb[k] = mu_at(muB, k, b, i, noB, nvB);
          for (int l = 0; l < 3; ++l)
            for (int k = 0; k < 3; ++k) {
              const double f = pb[k] * pb[l] / d;
              // For l = 2, k = 1, m = 5 (alpha = 1, beta = 2) the target is T[54 + 9 + 5] = T[68].
              for (int m = 0; m < 9; ++m) T[27 * l + 9 * k + m] += pa[m] * f;
            }
        }
    }
}

double mcscf_e2r6_isotropic_sum(const double* muA, const double* muB, const double* eA_occ,
                                const double* eA_virt, const double* eB_occ,
                                const double* eB_virt, int noA, int nvA, int noB, int nvB) {
  if (noB < 1 || noA < 1 || nvA < 1 || nvB < 1) return 0.0;
  double sum = 0.0;
  for (int j = 0; j < noA; ++j)
    for (int a = 0; a < nvA; ++a) {
      double ma = 0.0;
      for (int k = 0; k < 3; ++k) ma += mu_at(muA, k, a, j, noA, nvA) * mu_at(muA, k, a, j, noA, nvA);
      for (int i = 0; i < noB; ++i)
        for (int b = 0; b < nvB; ++b) {
          double mb = 0.0;
          for (int k = 0; k < 3; ++k)
            mb += mu_at(muB, k, b, i, noB, nvB) * mu_at(muB, k, b, i, noB, nvB);
          sum += ma * mb / (eA_occ[j] + eB_occ[i] - eA_virt[a] - eB_virt[b]);
        }
    }
  // Before this factor, sum equals the trace of the mcscf_e2r6_tensor9 result over alpha = beta
  // and k = l, the elements T[36 k + 4 alpha].
  return 0.6666666666666666 * sum;
}

void mcscf_e2r6_print_transitions(const char* prefix, const double* mu, const double* e_occ,
                                  const double* e_virt, int no, int nv) {
  std::printf("%sNo=%d Nv=%d\n", prefix, no, nv);
  for (int i = 0; i < no; ++i) std::printf("%seo=%12.9lf\n", prefix, e_occ[i]);
  // Without virtuals the listing still carries its header and the occupied energies.
  if (nv >= 1) {
    for (int a = 0; a < nv; ++a) std::printf("%sev=%12.9lf\n", prefix, e_virt[a]);
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a)
        std::printf("%sr=%11.8lf,%11.8lf,%11.8lf\n", prefix, mu_at(mu, 0, a, i, no, nv),
                    mu_at(mu, 1, a, i, no, nv), mu_at(mu, 2, a, i, no, nv));
  }
  std::fflush(stdout);
}

void mcscf_e2r6_dipole_analysis(const char* moments, const char* coef, const char* energies,
                                int N, int nc, int no) {
  const int nv = N - nc - no;
  const bool master = run_state.master != 0;
  const i64 np = i64(N) * (N + 1) / 2;
  // The other processes hold one-element placeholders because they also make the mat_mult calls
  // below. The extra element of mu keeps it non-empty when nv is 0.
  std::vector<double> S(master ? np : 1), C(master ? i64(N) * (N - nc) : 1),
      e(master ? N - nc : 1), tmp(master ? i64(N) * no : 1), mu(master ? 3 * i64(no) * nv + 1 : 1);
  if (master) {
    // Skipping nc entries here and nc columns in coef makes local orbital 0 the first occupied
    // one, so the virtuals start at index no.
    rec_read(energies, 8 * i64(nc), e.data(), 8 * i64(N - nc));
    rec_read(coef, 8 * i64(N) * nc, C.data(), 8 * i64(N) * (N - nc));
  }
  for (int k = 0; k < 3; ++k) {
    if (master) rec_read(moments, 8 * k * np, S.data(), 8 * np);
    // Each packed moment matrix is applied to the no occupied columns first, then projected on the
    // virtual columns, which leaves nv values per occupied orbital as mu_at expects.
    mat_mult(S.data(), C.data(), tmp.data(), N, N, no, 1.0, 0.0, 0, 1, 1);
    mat_mult(C.data() + i64(N) * no, tmp.data(), mu.data() + i64(k) * no * nv, nv, N, no, 1.0,
             0.0, -1, 1, 1);
  }
  if (!master) return;
  const double* eo = e.data();
  const double* ev = e.data() + no;
  double A3[6];
  mcscf_e2r6_polarizability3(A3, mu.data(), eo, ev, no, nv);
  std::printf("A:\n");
  out_print_matrix(A3, 3, 0, 0);
  double T[81];
  mcscf_e2r6_tensor9(T, mu.data(), mu.data(), eo, ev, eo, ev, no, nv, no, nv);
  double P[45], V[81], w[9];
  // Row r = 3 alpha + beta and column c = 3 l + k turn T into a 9 x 9 matrix. Both molecules are
  // the same here, so it is symmetric and the lower triangle suffices: r = 5, c = 3 copies T[32]
  // to P[18].
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c <= r; ++c) P[r * (r + 1) / 2 + c] = T[r + 9 * c];
  std::printf("A:\n");
  out_print_matrix(P, 9, 0, 0);
  eig_jacobi(P, V, w, 9, 0);
  std::printf("a:\n");
  out_print_matrix(w, 1, 9, 0);
  std::printf("B:\n");
  out_print_matrix(V, 9, 9, 0);
  // Together with the 2/3 inside the sum this gives an overall factor of 8/3.
  const double e2r6 = 4.0 * mcscf_e2r6_isotropic_sum(mu.data(), mu.data(), eo, ev, eo, ev, no, nv,
                                                     no, nv);
  std::printf("\ne2r6>$E2r6 E=%15.8e $end\n\n", e2r6);
  mcscf_e2r6_print_transitions("revo>", mu.data(), eo, ev, no, nv);
}

} // namespace talvero
