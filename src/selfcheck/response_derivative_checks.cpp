// Finite-difference checks of the response solve's derivatives, and the
// three-factor split.
#include "selfcheck/response_derivative_checks.hpp"
#include "selfcheck/record_names.hpp"

#include "integrals/eri/stored_jk.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "numeric/records/record_vector_ops.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/response/orbital_response_algebra.hpp"
#include "scf/steps/scf_step_algebra.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Half-width h of the central differences. Their truncation error falls as h^2, while rounding in
// the energies is magnified by 1/(2h) = 5000, so shrinking h does not simply improve agreement.
constexpr double kResponseStep = 1e-4;
constexpr double kHalfInverseStep = 0.5 / kResponseStep;  // 5000

// Besides returning the summed energy, each call passes A_out, P_out and W_out as outputs, so
// afterwards they belong to the inputs of the latest call, displaced or not.
double solve(const ResponseSolveRecords& r, const ResponseSolveShape& s) {
  double e1 = 0.0, e2 = 0.0;
  scf_orbital_response_solve(r.A, r.B, r.C, r.A_out, r.P_out, r.W_out, &e1, &e2, s.n, s.first,
                             s.nv_start, s.m1, s.m2);
  return e1 + e2;
}

// f(x + h) - f(x - h) for element `index` of the record (master edits; the
// value is valid on the master); the element is restored.
template <class Value>
double central_difference(const char* rec, i64 index, Value value) {
  // The index counts doubles and the record offsets count bytes, hence the factor 8. Every process
  // must enter, because value() runs collective work; x stays 0 and unused off the master.
  double x = 0.0;
  if (run_state.master) rec_read(rec, 8 * index, &x, 8);
  auto put = [&](double v) {
    if (run_state.master) rec_write(rec, 8 * index, &v, 8);
  };
  put(x + kResponseStep);
  const double plus = value();
  put(x - kResponseStep);
  const double minus = value();
  // Writing back the saved x restores the element exactly, where subtracting the step could leave
  // rounding. Only the input is restored: whatever value() last wrote still belongs to x - h.
  put(x);
  return plus - minus;
}

// Master: analytic minus numeric, printed under the headings; the largest
// difference is broadcast.
double report(const char* num_heading, const char* diff_heading, const std::vector<double>& num,
              const char* analytic_rec, int m, int layout) {
  double worst = 0.0;
  if (run_state.master) {
    std::vector<double> diff(num.size());
    rec_read(analytic_rec, 0, diff.data(), 8 * static_cast<i64>(diff.size()));
    for (std::size_t q = 0; q < diff.size(); ++q) {
      diff[q] -= num[q];
      worst = std::max(worst, std::fabs(diff[q]));
    }
    std::printf("%s\n", num_heading);
    out_print_matrix(num.data(), m, layout, 0);
    std::printf("%s max=%7.1e\n", diff_heading, worst);
    out_print_matrix(diff.data(), m, layout, 0);
  }
  message(&worst, 1, MSG_DOUBLE, 0, 'b');
  return worst;
}

// Serves both as the element count of a packed triangle of order m and as the offset of its row m:
// element (2,1) sits at packed(2) + 1 = 4.
i64 packed(int m) { return static_cast<i64>(m) * (m + 1) / 2; }

} // namespace

double prop_check_response_matrix_deriv(const ResponseSolveRecords& r, const ResponseSolveShape& s,
                                        int m, int flag) {
  const char* perturbed = flag == 0 ? r.A : r.B;
  const char* analytic = flag == 0 ? r.A_out : r.P_out;
  // With one record serving as both A and B, a displacement moves both inputs and the difference
  // holds the sum of two derivatives, so it is halved below.
  const bool same = std::strcmp(r.A, r.B) == 0;
  std::vector<double> num(packed(m), 0.0);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) {
      const i64 q = packed(i) + j;
      const double d = central_difference(perturbed, q, [&] { return solve(r, s); });
      // An off-diagonal packed element stands for (i,j) and (j,i), so its difference counts the
      // derivative twice. The factor is 5000 on the diagonal, 2500 off it, and half of either when
      // A and B coincide.
      num[q] = d * (i == j ? kHalfInverseStep : 0.5 * kHalfInverseStep) * (same ? 0.5 : 1.0);
    }
  // The last solve used a displaced input; this one refreshes the analytic records at the restored
  // matrices before they are compared.
  solve(r, s);
  return report("D(num):", "D(diff):", num, analytic, m, 0);
}

double prop_check_response_block_deriv(const ResponseSolveRecords& r, const ResponseSolveShape& s,
                                       int m) {
  std::vector<double> num(static_cast<std::size_t>(m) * m, 0.0);
  for (i64 q = 0; q < static_cast<i64>(num.size()); ++q)
    num[q] = kHalfInverseStep * central_difference(r.C, q, [&] { return solve(r, s); });
  solve(r, s);
  return report("Y(num):", "Y(diff):", num, r.W_out, m, m);
}

double prop_check_orbital_deriv(const ResponseSolveRecords& r, const ResponseSolveShape& s,
                                record_name<double> Da_rec, record_name<double> Db_rec, record_name<mixed_layout> integral_rec,
                                const char* gradient_rec, int na, int nb) {
  const int n = s.n;
  // Densities, Fock-type matrices, trace energy and the solve.
  auto value = [&] {
    // The densities and A and B are rebuilt from C on each call, so a displaced orbital element
    // acts through them as well as directly in the solve. The previous contents of these records
    // are lost.
    scf_density_build(Da_rec, nullptr, r.C, n, na);
    scf_density_build(Db_rec, nullptr, r.C, n, nb);
    int2e_stored_jk_uhf(no_record, r.A, r.B, Da_rec, Db_rec, integral_rec, n);
    double ta = 0.0, tb = 0.0;
    mat_rec_trace_products(r.A, Da_rec, &ta, 0, 1, n);
    mat_rec_trace_products(r.B, Db_rec, &tb, 0, 1, n);
    return 0.5 * (ta + tb) + solve(r, s);
  };
  std::vector<double> num(static_cast<std::size_t>(n) * n, 0.0);
  for (i64 q = 0; q < static_cast<i64>(num.size()); ++q)
    num[q] = kHalfInverseStep * central_difference(r.C, q, value);
  // Evaluated at the restored C, this also brings A, B and the solve outputs back to the
  // undisplaced point, which the gradient below reads. Subtracting the solve energy leaves the
  // trace part, 0.5 * (ta + tb).
  const double e_total = value();
  const double e_response = solve(r, s);
  if (run_state.master) std::printf(" E0=%15.10lf\n", e_total - e_response);

  // Gradient: the direct orbital term W (columns from `first`), then the
  // density terms through the temporary records, made after it.
  if (run_state.master) {
    std::vector<double> W(static_cast<std::size_t>(n) * n, 0.0);
    // Columns before `first` stay zero in the direct term: with n = 10 and first = 3, 30 doubles
    // are skipped and 70 read.
    const i64 skip = static_cast<i64>(n) * s.first;
    rec_read(r.W_out, 8 * skip, W.data() + skip, 8 * (static_cast<i64>(W.size()) - skip));
    rec_write(gradient_rec, 0, W.data(), 8 * static_cast<i64>(W.size()));
  }
  // Chain rule through the densities: A and B are built from them, so the solve's derivatives
  // A_out and P_out go through the same integral contraction. Adding A and B then supplies the
  // trace energy's own derivative.
  int2e_stored_jk_uhf(no_record, rec::Gx_a, rec::Gx_b, r.A_out, r.P_out, integral_rec, n);
  if (run_state.master) {
    const int N2 = static_cast<int>(packed(n));
    vec_rec_axpby(rec::Gx_a, r.A, rec::Gx_a, 0, 0, 0, 1.0, 1.0, N2);
    vec_rec_axpby(rec::Gx_b, r.B, rec::Gx_b, 0, 0, 0, 1.0, 1.0, N2);
  }
  // The factor 2 arises because the density is quadratic in the orbitals. These products add to
  // the direct term already in gradient_rec, so that write must come first.
  scf_rec_block_product(rec::Gx_a, r.C, gradient_rec, n, na, 2.0, 1.0);
  scf_rec_block_product(rec::Gx_b, r.C, gradient_rec, n, nb, 2.0, 1.0);
  if (run_state.master) {
    rec_free(rec::Gx_b);
    rec_free(rec::Gx_a);
  }
  return report("Y(num):", "Y(diff):", num, gradient_rec, n, n);
}

// Tries the factorisations n = f * h * e with h <= f and gives the largest factor to p. For n < 1
// the loop never runs and the outputs stay 0.
void prop_best_three_factor_split(int n, int* p, int* q, int* r, double a, double b, double c) {
  *p = *q = *r = 0;
  double best = -1.0;
  for (int e = 1; static_cast<i64>(e) * e * e <= n; ++e) {
    if (n % e != 0) continue;
    const int rest = n / e;
    for (int h = 1; static_cast<i64>(h) * h <= rest; ++h) {
      if (rest % h != 0) continue;
      const int f = rest / h;
      const double u = a / f, v = b / h, t = c / e;
      // Equals 1 / (f/a + h/b + e/c), so the best split has the smallest weighted sum. With a = b
      // = c = 1 and n = 12, the split 3, 2, 2 scores 1/7 and beats 4, 3, 1 at 1/8.
      const double score = u * v * t / (u * v + v * t + u * t);
      // Strict comparison keeps the first of equal scores, the one with the smaller e, then the
      // smaller h.
      if (score > best) {
        best = score;
        *p = f;
        *q = h;
        *r = e;
      }
    }
  }
}

} // namespace talvero
