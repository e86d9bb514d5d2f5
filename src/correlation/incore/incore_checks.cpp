/*
 * Checks analytic arrays against finite differences of the energy and, independently, fits a
 * polynomial in a scale factor to a series of energies. For each selected block, icc_check_stage
 * reads the analytic record, then shifts the matching input record one element at a time, together
 * with its symmetric partner, and reruns the whole method for both directions. The reruns work on
 * the caller's records, so an element has to be restored before the next one is moved. The largest
 * deviation of a block is returned in its slot of the result.
 */
#include "correlation/incore/incore_checks.hpp"

#include "correlation/incore/incore_common.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {

using icc::i64;

namespace {

// Full width of the central difference: an element x = 0.5 is run at 0.50005 and 0.49995. Errors
// in the energy are divided by this step, so 1e-10 in an energy becomes 1e-6 in the derivative.
constexpr double kStep = 1e-4;

// One visited element: its offset, its symmetric partner and the printed
// indices.
struct element {
  i64 p, q;
  std::array<int, 4> shown;
  i64 moved = -1;  // the element of the perturbed record when not p (Xvv)
};

struct block_check {
  const char* name;
  record_name<double> icc_record_set::*analytic;
  record_name<double> icc_record_set::*perturbed;
  int indices;  // printed indices
  int rows, cols;
  std::vector<element> visits;
  int slot = 0;               // position in icc_check_result::max_diff
  bool diagonal_only = false; // only the diagonal is checked (Xvv)
};

// The blocks in the order of the checks, with their elements.
std::vector<block_check> checks(const icc_record_set& r, unsigned mask) {
  const int o = r.no, v = r.nv;
  std::vector<block_check> out;
  if (mask & icc_check::doo) {
    block_check b{"Doo", &icc_record_set::doo, &icc_record_set::foo, 2, o, o, {}, 0};
    // The lower triangle suffices because a visit also fills the partner. With o = 3, i = 2 and j
    // = 1 the offsets are p = 7 and q = 5.
    for (int i = 0; i < o; ++i)
      for (int j = 0; j <= i; ++j) b.visits.push_back({i64(i) * o + j, i64(j) * o + i, {j, i}});
    out.push_back(b);
  }
  if (mask & icc_check::dvv) {
    block_check b{"Dvv", &icc_record_set::dvv, &icc_record_set::fvv, 2, v, v, {}, 1};
    for (int a = 0; a < v; ++a)
      for (int c = 0; c <= a; ++c) b.visits.push_back({i64(a) * v + c, i64(c) * v + a, {c, a}});
    out.push_back(b);
  }
  if (mask & icc_check::xvv) {
    block_check b{"Xvv", &icc_record_set::xvv, &icc_record_set::pt_ev, 2, v, v, {}, 5, true};
    for (int a = 0; a < v; ++a) {
      // The perturbed record has one entry per a, unlike the v by v analytic block, so the two
      // offsets differ: v = 4 and a = 2 give p = 10 but moved = 2.
      const i64 p = i64(a) * v + a;
      b.visits.push_back({p, p, {a, a}, a});
    }
    out.push_back(b);
  }
  if (mask & icc_check::pvvoo) {
    block_check b{"Pvvoo", &icc_record_set::pvvoo, &icc_record_set::rvvoo, 4, v * v, o * o, {}, 2};
    for (int i = 0; i < o; ++i)
      for (int j = 0; j <= i; ++j)
        for (int a = 0; a < v; ++a)
          for (int c = 0; c < v; ++c) {
            // For equal i and j the partner of (a, c) is (c, a) in the same block, so half of
            // these would be visited twice. With o = 2 and v = 3 this leaves 21 visits for 36
            // elements.
            if (j == i && c > a) continue;
            b.visits.push_back({((i64(i) * o + j) * v + a) * v + c, ((i64(j) * o + i) * v + c) * v + a,
                                {c, a, j, i}});
          }
    out.push_back(b);
  }
  if (mask & icc_check::pvooo) {
    block_check b{"Pvooo", &icc_record_set::pvooo, &icc_record_set::rvooo, 4, o * v, o * o, {}, 3};
    // The partner swaps i and j and keeps k and a. With o = 2, v = 3, i = 1, j = 0, k = 1 and a =
    // 2 the offsets are 20 and 11.
    for (int i = 0; i < o; ++i)
      for (int j = 0; j <= i; ++j)
        for (int k = 0; k < o; ++k)
          for (int a = 0; a < v; ++a)
            b.visits.push_back({((i64(i) * o + k) * o + j) * v + a, ((i64(j) * o + k) * o + i) * v + a,
                                {a, j, k, i}});
    out.push_back(b);
  }
  if (mask & icc_check::pvvvo) {
    block_check b{"Pvvvo", &icc_record_set::pvvvo, &icc_record_set::rvvvo, 4, v * v, o * v, {}, 4};
    for (int i = 0; i < o; ++i)
      for (int c = 0; c < v; ++c)
        for (int d = 0; d <= c; ++d)
          for (int e = 0; e < v; ++e)
            b.visits.push_back({((i64(i) * v + c) * v + e) * v + d, ((i64(i) * v + d) * v + e) * v + c,
                                {d, e, c, i}});
    out.push_back(b);
  }
  return out;
}

// Works on a copy of the call with its own energy buffer, so the caller's energies are not
// overwritten. Scale and mode are fixed, whatever the caller had set, and E[0] is returned for any
// state.
double rerun(const icc_method_call& call) {
  std::vector<double> E(static_cast<std::size_t>(std::max(call.state, 1) + 1), 0.0);
  icc_method_call again = call;
  again.scale = 1.0;
  again.mode = 0;
  again.energy = E.data();
  icc_run_method(again);
  return E[0];
}

void set_element(record_name<double> name, i64 p, i64 q, double x) {
  rec_write_as(name, &x, 1, p);
  if (q != p) rec_write_as(name, &x, 1, q);
}

void print_element(const block_check& b, const element& e, double x) {
  if (b.indices == 2)
    std::printf("%s(%d,%d)=%12.8lf\n", b.name, e.shown[0], e.shown[1], x);
  else
    std::printf("%s(%d,%d,%d,%d)=%12.8lf\n", b.name, e.shown[0], e.shown[1], e.shown[2],
                e.shown[3], x);
  std::fflush(stdout);
}

} // namespace

icc_check_result icc_check_stage(const icc_method_call& call, unsigned blocks) {
  icc_check_result result;
  const icc_record_set& r = call.records;
  for (const block_check& b : checks(r, blocks)) {
    rerun(call);
    const i64 n = i64(b.rows) * b.cols;
    icc::work_block w({n, n});
    double *N = w[0], *A = w[1];
    icc::read(r.*b.analytic, N, n);
    icc::say("%s:\n", b.name);
    out_print_matrix(N, b.rows, b.cols, 0);
    const bool pairs = b.indices == 4;
    if (pairs) {
      // Moving both partners only reveals the sum of their derivatives, so the analytic pair is
      // averaged to match: 0.3 and 0.1 become 0.2 each, and the numerical 0.4 is halved to 0.2
      // below.
      for (const element& e : b.visits) {
        N[e.p] = (N[e.q] + N[e.p]) / 2;
        N[e.q] = N[e.p];
      }
      icc::say("%s:\n", b.name);
      out_print_matrix(N, b.rows, b.cols, 0);
    }
    const bool diagonal = b.diagonal_only;
    icc::copy(A, N, n);
    if (pairs || diagonal) icc::zero(N, n);
    const record_name<double> moved = r.*b.perturbed;
    for (const element& e : b.visits) {
      const i64 mp = e.moved >= 0 ? e.moved : e.p, mq = e.moved >= 0 ? e.moved : e.q;
      double x = 0.0;
      rec_read_as(moved, &x, 1, mp);
      // Only mp is read, yet both partners receive its value, so the record must be symmetric
      // under the exchange. Writing back the saved x, instead of adding half a step, avoids
      // rounding drift.
      set_element(moved, mp, mq, x + kStep / 2);
      N[e.p] = rerun(call) / kStep;
      set_element(moved, mp, mq, x - kStep / 2);
      N[e.p] -= rerun(call) / kStep;
      set_element(moved, mp, mq, x);
      if (e.q != e.p) N[e.p] /= 2;
      N[e.q] = N[e.p];
      print_element(b, e, N[e.p]);
    }
    icc::say("%s(num):\n", b.name);
    out_print_matrix(N, b.rows, b.cols, 0);
    double largest = 0.0;
    for (i64 k = 0; k < n; ++k) N[k] -= A[k];
    for (const element& e : b.visits) largest = std::max(largest, std::fabs(N[e.p]));
    if (!diagonal) {
      for (i64 k = 0; k < n; ++k) largest = std::max(largest, std::fabs(N[k]));
      icc::say("%-12s max=%12.10lf\n", (std::string(b.name) + "(diff):").c_str(), largest);
    } else {
      // Only the diagonal is checked: the off-diagonal differences are the
      // analytic elements themselves.
      icc::say("%s(diff):\n", b.name);
    }
    out_print_matrix(N, b.rows, b.cols, 0);
    result.max_diff[b.slot] = largest;
  }
  return result;
}

// Least-squares fit of E[j] by the sum of c[k] * s[j]^k for k below m, solved through the normal
// equations. Scales 1 and 2 with energies 3 and 5 and m = 2 give b = (8, 13) and c = (1, 2).
void icc_scale_series_fit(double* c, const double* E, const double* s, int n, int m) {
  const i64 packed = i64(m) * (m + 1) / 2;
  icc::work_block w({i64(n) * m, m, packed, i64(m) * m, m, n});
  double *X = w[0], *b = w[1], *A = w[2], *V = w[3], *lambda = w[4], *res = w[5];
  for (int j = 0; j < n; ++j) X[j] = 1.0;
  for (int k = 1; k < m; ++k)
    for (int j = 0; j < n; ++j) X[j + i64(n) * k] = X[j + i64(n) * (k - 1)] * s[j];
  for (int k = 0; k < m; ++k) {
    b[k] = 0.0;
    for (int j = 0; j < n; ++j) b[k] += X[j + i64(n) * k] * E[j];
    for (int l = 0; l <= k; ++l) {
      double x = 0.0;
      for (int j = 0; j < n; ++j) x += X[j + i64(n) * k] * X[j + i64(n) * l];
      // Only the lower triangle is stored, row by row: k = 2 and l = 1 go to position 4.
      A[i64(k) * (k + 1) / 2 + l] = x;
    }
  }
  icc::say("X:\n");
  out_print_matrix(X, n, m, 0);
  icc::say("A:\n");
  out_print_matrix(A, m, 0, 0);
  icc::say("b:\n");
  out_print_matrix(b, m, 1, 0);
  // The test below looks at lambda[0] alone, so it relies on the smallest eigenvalue coming first.
  // Written as a negated comparison, it also rejects NaN.
  eig_jacobi(A, V, lambda, m, 0);
  // Equal scales or more coefficients than points leave A singular.
  if (m < 1 || m > n || !(lambda[0] > 0.0)) {
    std::printf("\n scale-series fit: %d coefficients from %d points need %d distinct"
                " scales\n", m, n, m);
    run_abort();
  }
  std::fill(c, c + m, 0.0);
  // Adds up the solution along the eigenvectors, each projection of b divided by its eigenvalue.
  for (int k = 0; k < m; ++k) {
    const double* vk = V + i64(k) * m;
    double y = 0.0;
    for (int l = 0; l < m; ++l) y += vk[l] * b[l];
    y /= lambda[k];
    for (int l = 0; l < m; ++l) c[l] += y * vk[l];
  }
  for (int j = 0; j < n; ++j) {
    res[j] = E[j];
    for (int k = 0; k < m; ++k) res[j] -= X[j + i64(n) * k] * c[k];
  }
  icc::say("c:\n");
  out_print_matrix(c, m, 1, 0);
  icc::say("r:\n");
  out_print_matrix(res, n, 1, 0);
}

} // namespace talvero
