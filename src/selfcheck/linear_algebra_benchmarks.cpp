/*
 * Runs two numerical self-checks driven by input groups: repeated matrix products and one
 * symmetric diagonalisation. In both, the master alone reads and tests the input, then broadcasts
 * a verdict before any value, so a refusal stops all processes at the same point. The operands
 * live in one block of the memory stack on the master; the other processes pass null pointers into
 * the collective kernels and must still make the same calls in the same order. Refusal of
 * oversized input comes before any large allocation, and later casts to int rely on it.
 */
#include "selfcheck/linear_algebra_benchmarks.hpp"
#include "selfcheck/selfcheck_jobs.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/input_relations.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The first factor is widened before multiplying, so the whole product is formed in 64 bits. With
// entries up to 1000000, the input limit, it reaches at most 10^18, below 2^63.
i64 triple_product(const int* t) { return i64{t[0]} * t[1] * t[2]; }

// Elements of the three matrices A (NA x NB), B (NB x NC), C (NA x NC).
i64 triple_elements(const int* t) {
  return i64{t[0]} * t[1] + i64{t[1]} * t[2] + i64{t[0]} * t[2];
}

// Master: the small triples (none above 16) up to the first empty one, with
// A and B holding their storage positions, and their product.
void show_small_products(const MultiplySettings& s) {
  // Runs on the master alone, hence the serial blocked kernel: a collective product would wait for
  // processes that never enter it.
  for (int q = 0; q < MultiplySettings::max_triples; ++q) {
    const int* t = s.nabc + 3 * q;
    if (t[0] > 16 || t[1] > 16 || t[2] > 16) continue;
    if (triple_product(t) == 0) break;
    const int na = t[0], nb = t[1], nc = t[2];
    double* a = mem_take_doubles(triple_elements(t));
    double* b = a + na * nb;
    double* c = b + nb * nc;
    for (int k = 0; k < na * nb; ++k) a[k] = k;
    for (int k = 0; k < nb * nc; ++k) b[k] = k;
    std::printf("A:\n");
    out_print_matrix(a, na, nb, 0);
    std::printf("B:\n");
    out_print_matrix(b, nb, nc, 0);
    mat_mult_blocked(a, b, c, na, nb, nc, 1.0, 0.0, 1, 1, 1);
    std::printf("C:\n");
    out_print_matrix(c, na, nc, 0);
    mem(a, 0, -1);
  }
}

// One timed triple: M products of the fixed operands, the rate and the sum
// of the product's elements.
void time_triple(const int* t, i64 repetitions, bool parallel) {
  // Precondition: the settings passed multiply_settings_fault, so the repetition count fits the
  // int it is narrowed to. The serial branch is reached with a single process only.
  const int na = t[0], nb = t[1], nc = t[2];
  const int m = static_cast<int>(repetitions);
  double *a = nullptr, *b = nullptr, *c = nullptr;
  if (run_state.master) {
    std::printf(" NA=%4d, NB=%4d, NC=%4d, M=%5d: ", na, nb, nc, m);
    std::fflush(stdout);
    a = mem_take_doubles(triple_elements(t));
    b = a + i64{na} * nb;
    c = b + i64{nb} * nc;
    // A(i, j) = 1/(i + 1 + j^2) is stored by columns, e.g. A(2, 3) = 1/12. B(k, l) = 1/(k^2 + 1 +
    // l) is the same formula with the indices exchanged. Squaring in double avoids the int
    // overflow that starts at index 46341.
    for (int j = 0; j < nb; ++j)
      for (int i = 0; i < na; ++i) a[i + i64{j} * na] = 1.0 / (i + 1.0 + double(j) * j);
    for (int l = 0; l < nc; ++l)
      for (int k = 0; k < nb; ++k) b[k + i64{l} * nb] = 1.0 / (double(k) * k + 1.0 + l);
  }
  // The timer brackets the repetitions alone, so allocating and filling the operands does not
  // count. All processes make these calls, the master or not.
  timer_op("matrix multiply", '0');
  timer_op("matrix multiply", '-');
  for (int r = 0; r < m; ++r) {
    if (parallel)
      mat_mult(a, b, c, na, nb, nc, 1.0, 0.0, 1, 1, 1);
    else
      mat_mult_blocked(a, b, c, na, nb, nc, 1.0, 0.0, 1, 1, 1);
  }
  timer_op("matrix multiply", '+');
  // The printed rate is NA NB NC M / (10^6 seconds): one 1024 x 1024 x 1024 product in 1 s shows
  // as 1073.7.
  const double seconds = timer_op("matrix multiply", 't');
  if (!run_state.master) return;
  // A run too short for the CPU clock has no rate to show.
  if (seconds > 0)
    std::printf(" t=%5.1lf, f=%5.1lf\n", seconds,
                double(triple_product(t)) * double(repetitions) * 1e-6 / seconds);
  else
    std::printf(" t=%5.1lf, f=  n/a (below the clock's resolution; raise nnn)\n", seconds);
  // Each repetition overwrites C (factor 0.0 on the old contents), so the sum does not grow with M
  // and can be compared between the two kernels.
  std::printf(" sum=%17.10e\n", vec_sum(c, i64{na} * nc));
  std::fflush(stdout);
  mem(a, 0, -1);
}

constexpr InpKeySpec kMultiplyKeys[] = {
    inp_int("nabc", 3 * MultiplySettings::max_triples).in(inp_span(0, 1000000)).def("1024, 1024, 1024").means(
        "up to 32 triples NA, NB, NC of matrix sizes, one after the other (a product of 0 ends the"
        " list)"),
    inp_int("nnn").def("1024").means(
        "the work scale: each triple is repeated max(1, nnn 2^20 / (NA NB NC)) times"),
    inp_int("parallel").nonzero_on().def("1 on several processes").means(
        "nonzero: the parallel kernel; 0: the serial blocked one (one process only: several"
        " processes always take the parallel one)"),
};

constexpr InpKeySpec kTestKeys[] = {
    inp_int("n").in(inp_span(1, 65535)).def("500").means("the order of the diagonalisation test"),
};

} // namespace

const InpGroupTable inp_table_multiply =
    inp_group_table("multiply", "multiply", "MULTIPLY", kMultiplyKeys);
const InpGroupTable inp_table_test =
    inp_group_table("test", "test", "the diagonalisation test of the TEST tasks", kTestKeys);

// Widening before the shift keeps nnn 2^20 from overflowing int. With nnn = 1024 the scale is
// 2^30: a 512-cubed triple (2^27) runs 8 times, a 2048-cubed one (2^33) gives 0 and is raised to
// 1. The early return guards the division.
i64 multiply_repetitions(int nnn, i64 product) {
  if (product <= 0) return 1;
  return std::max<i64>(1, (i64{nnn} << 20) / product);
}

std::string multiply_settings_fault(const MultiplySettings& s) {
  char text[200];
  for (int k = 0; k < 3 * MultiplySettings::max_triples; ++k)
    if (s.nabc[k] < 0) {
      std::snprintf(text, sizeof text, "multiply: nabc value %d (entry %d) must not be negative",
                    s.nabc[k], k + 1);
      return text;
    }
  // Without a positive work scale nothing is timed, so the size and repetition limits do not
  // apply; the sign check above covers every entry, even those after the end of the list.
  if (s.nnn <= 0) return {};
  for (int q = 0; q < MultiplySettings::max_triples; ++q) {
    const int* t = s.nabc + 3 * q;
    const i64 product = triple_product(t);
    if (product == 0) break;
    if (triple_elements(t) > INT_MAX) {
      std::snprintf(text, sizeof text,
                    "multiply: nabc triple %d,%d,%d needs %lld matrix elements, more than %d",
                    t[0], t[1], t[2], static_cast<long long>(triple_elements(t)), INT_MAX);
      return text;
    }
    const i64 m = multiply_repetitions(s.nnn, product);
    if (m > INT_MAX) {
      std::snprintf(text, sizeof text,
                    "multiply: nnn = %d repeats the triple %d,%d,%d %lld times, more than %d",
                    s.nnn, t[0], t[1], t[2], static_cast<long long>(m), INT_MAX);
      return text;
    }
  }
  return {};
}

void test_multiply_benchmark() {
  MultiplySettings s;
  s.parallel = run_state.nproc > 1 ? 1 : 0;
  int ok = 1;
  if (run_state.master) {
    if (inp_read_group(stdin, inp_table_multiply,
                       {{"nabc", s.nabc}, {"nnn", &s.nnn}, {"parallel", &s.parallel}}) != 0) {
      ok = 0;
    } else if (const std::string fault = multiply_settings_fault(s); !fault.empty()) {
      std::printf("\n %s\n", fault.c_str());
      ok = 0;
    } else {
      // Each triple's three matrices are held at once.
      for (int q = 0; ok && q < MultiplySettings::max_triples; ++q) {
        const int* t = s.nabc + 3 * q;
        if (triple_product(t) == 0) break;
        char what[120];
        std::snprintf(what, sizeof what, "the three matrices of the triple %d,%d,%d", t[0], t[1], t[2]);
        // The request is in bytes, 8 per element: 1024, 1024, 1024 asks for 3 x 2^20 elements, or
        // 24 MiB.
        if (!inp_request_fits("multiply", "nabc", t[0], 8.0 * static_cast<double>(triple_elements(t)),
                              what))
          ok = 0;
      }
      if (ok) show_small_products(s);
    }
    std::fflush(stdout);
  }
  // Every process learns the verdict, so that a refused input ends them all
  // together.
  message(&ok, 1, MSG_INT, 0, 'b');
  if (!ok) run_stop_all();
  // The other processes still hold defaults here. They need the master's values to run the same
  // triples equally often, or the collective products would not pair up.
  message(s.nabc, 3 * MultiplySettings::max_triples, MSG_INT, 0, 'b');
  message(&s.nnn, 1, MSG_INT, 0, 'b');
  message(&s.parallel, 1, MSG_INT, 0, 'b');
  // Several processes always share the work.
  const bool parallel = run_state.nproc > 1 || s.parallel != 0;
  if (s.nnn <= 0) return;
  for (int q = 0; q < MultiplySettings::max_triples; ++q) {
    const int* t = s.nabc + 3 * q;
    const i64 product = triple_product(t);
    if (product == 0) break;
    time_triple(t, multiply_repetitions(s.nnn, product), parallel);
  }
}

void test_diagonalization_benchmark() {
  int n = 500;
  int ok = 1;
  if (run_state.master) {
    if (inp_read_group(stdin, inp_table_test, {{"n", &n}}) != 0) {
      ok = 0;
    } else if (n < 1 || n > 65535) {
      std::printf("\n test: n = %d must lie in 1 .. 65535\n", n);
      ok = 0;
    } else if (!inp_request_fits("test", "n", n,
                                 8.0 * (0.5 * n * (n + 1.0) + 2.0 * n * static_cast<double>(n) + n),
                                 "the packed matrix and two n x n ones")) {
      ok = 0;
    }
    std::fflush(stdout);
  }
  message(&ok, 1, MSG_INT, 0, 'b');
  if (!ok) run_stop_all();
  message(&n, 1, MSG_INT, 0, 'b');
  // At the upper limit n = 65535, np is 2147450880, just under 2^31 - 1, while nn is 4294836225
  // and needs 64 bits.
  const i64 np = i64{n} * (n + 1) / 2, nn = i64{n} * n;
  double *a = nullptr, *x = nullptr, *w = nullptr, *e = nullptr;
  double trace = 0;
  if (run_state.master) {
    std::printf("\n diagonalization test, N=%d\n", n);
    a = mem_take_doubles(np + 2 * nn + n);
    x = a + np;
    w = x + nn;
    e = w + nn;
    for (int j = 0; j < n; ++j) {
      // Row j of the packed lower triangle starts at j(j+1)/2: row 2 begins at index 3 and holds
      // 1/8, 1, 1.
      double* row = a + i64{j} * (j + 1) / 2;
      for (int k = 0; k < j; ++k) row[k] = 1.0 / std::pow(double(j - k), 3);
      row[j] = 1.0;
      trace += row[j];
    }
    // Keeps the matrix through the eigen-solver, whose call need not leave a intact. The packed
    // copy fits in w because n(n+1)/2 never exceeds n^2.
    vec_copy(w, a, np);
  }
  timer_op("diagonalization", '0');
  timer_op("diagonalization", '-');
  eig_sym_mpi(a, x, e, n);
  timer_op("diagonalization", '+');
  timer_op("diagonalization", 'r');
  const double seconds = timer_op("diagonalization", 't');
  if (run_state.master) {
    if (n < 200) {
      std::printf("X:\n");
      out_print_matrix(x, n, n, 0);
    }
    if (n < 1000) {
      std::printf("a:\n");
      out_print_matrix(e, n, 1, 0);
    }
    // The eigenvalues must add up to the trace, here n; the bracketed number is the deviation.
    std::printf("trace=%22.15e (%22.15e)\n", trace, trace - vec_sum(e, n));
    const double rate = seconds > 0 ? double(n) * n * n / seconds : 0.0;
    std::printf("time=%6.1lf  rate=%9.3e\n", seconds, rate);
    std::fflush(stdout);
    // The residual needs the original matrix, and it must be put back before w receives the
    // product A X.
    vec_copy(a, w, np);
  }
  timer_op("multiply", '0');
  timer_op("multiply", '-');
  // The order matters: the first product reads the packed A, the second overwrites it with the
  // packed X^T X.
  mat_mult(a, x, w, n, n, n, 1.0, 0.0, 0, 1, 1);
  mat_mult(x, x, a, n, n, n, 1.0, 0.0, -1, 1, 0);
  timer_op("multiply", '+');
  timer_op("multiply", 'r');
  // The other processes leave only after taking part in both products; they have no storage to
  // examine or release.
  if (!run_state.master) return;
  double worst = 0;
  // Column i of w becomes A x_i - e_i x_i. The largest squared length is kept, and the root is
  // taken once when printing.
  for (int i = 0; i < n; ++i) {
    double* wi = w + i64{i} * n;
    vec_axpy(wi, x + i64{i} * n, n, -e[i]);
    worst = std::max(worst, vec_dot(wi, wi, n));
  }
  std::printf("rmax=%7.1e\n", std::sqrt(worst));
  // Largest scalar product between two different eigenvectors, read below the diagonal of the
  // packed X^T X; for n = 1 there is no pair and it stays 0.
  double off = 0;
  for (int j = 1; j < n; ++j)
    for (int k = 0; k < j; ++k) off = std::max(off, std::fabs(a[i64{j} * (j + 1) / 2 + k]));
  std::printf("rmax=%7.1e\n", off);
  std::fflush(stdout);
  mem(a, 0, -1);
}

} // namespace talvero
