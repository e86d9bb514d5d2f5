/*
 * Checks analytic derivatives against central finite differences and returns the largest
 * deviations, with a small running-statistics helper alongside. Both rotation checks build the
 * analytic blocks once, copy them, then rebuild at displaced points and compare block by block.
 * The triples check displaces the caller's input arrays element by element and compares energy
 * differences with the contracted gradient. Displaced inputs are put back after use, so these
 * routines need writable arguments.
 */
#include "selfcheck/check_harnesses.hpp"

#include "molecule/geometry_helpers.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

constexpr char kAxis[3] = {'x', 'y', 'z'};

// Packed index of the pair (a, b) of parameters.
int pair_index(int a, int b) { return a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a; }

// Storage of the matrices of degrees 0 .. l, ten blocks of (2k+1)^2 per
// degree, and the pointer table the build routine fills.
struct MatrixTable {
  // table points into values, so values must not be resized after construction, and a copied
  // object would still point at the storage of its source.
  std::vector<double> values;
  std::vector<double*> table;
  int l;
  explicit MatrixTable(int degree) : l(degree) {
    std::size_t total = 0;
    for (int k = 0; k <= l; ++k) total += 10 * std::size_t((2 * k + 1) * (2 * k + 1));
    // The full size is set before any pointer is taken. For l = 1 that is 10 * 1 + 10 * 9 = 100
    // doubles.
    values.assign(total, 0.0);
    std::size_t at = 0;
    for (int k = 0; k <= l; ++k) {
      table.push_back(values.data() + at);
      at += 10 * std::size_t((2 * k + 1) * (2 * k + 1));
    }
  }
  int order() const { return 2 * l + 1; }
  // Block b (0: C, 1-3 first, 4-9 second derivatives) of degree l.
  double* block(int b) { return table[l] + b * order() * order(); }
};

// Prints the label line with the largest magnitude of numeric - analytic
// (digits decimals), the analytic block, "diff:" and the difference; returns
// that largest magnitude.
double compare_block(const char* label, const double* analytic, const double* numeric, int o,
                     int digits) {
  std::vector<double> diff(o * o);
  double worst = 0;
  for (int q = 0; q < o * o; ++q) {
    diff[q] = numeric[q] - analytic[q];
    worst = std::max(worst, std::fabs(diff[q]));
  }
  std::printf("%s: max=%12.*lf\n", label, digits, worst);
  out_print_matrix(analytic, o, o, 0);
  std::printf("diff:\n");
  out_print_matrix(diff.data(), o, o, 0);
  return worst;
}

// Central differences of C_l and its first derivatives: plus and minus
// hold C_l then the three first derivatives, scaled by factor.
void central(std::vector<double>& plus, const std::vector<double>& minus, double factor) {
  for (std::size_t q = 0; q < plus.size(); ++q) plus[q] = (plus[q] - minus[q]) * factor;
}

} // namespace

// frame holds 90 doubles: 9 values, 27 first derivatives, then 54 second derivatives in six packed
// blocks. The caller must fill all of them, because displaced frames are extrapolated from these
// derivatives rather than recomputed.
double test_rotation_derivs_fd(const RotationMatrixBuild& build, double* frame, int l) {
  if (l < 0 || l > 3) {
    std::printf("\n rotation derivative check: degree l = %d must lie in 0 .. 3\n", l);
    run_abort();
  }
  const double h = 1e-4;
  MatrixTable t(l);
  const int o = t.order(), oo = o * o;
  build(t.table.data(), frame, l, 2);
  // Copies blocks 1 to 9, since the displaced builds below write into the same table. Index 0 here
  // is therefore table block 1, and second derivatives start at index 3.
  const std::vector<double> analytic(t.block(1), t.block(1) + 9 * oo);
  std::vector<double> plus(4 * oo), minus(4 * oo), saved(36);
  double worst = 0;
  for (int p = 0; p < 3; ++p) {
    // Only the first 36 doubles are displaced; the second derivatives stay as they are and need no
    // saving.
    std::copy(frame, frame + 36, saved.begin());
    for (const double sign : {1.0, -1.0}) {
      // A first-order step along axis p. The neglected quadratic term is the same for both signs,
      // so it cancels from the difference to leading order.
      for (int q = 0; q < 9; ++q) frame[q] += sign * h * frame[9 + 9 * p + q];
      // First derivatives move by the matching second derivatives: p = 2, u = 1 has packed index 4
      // and reads from 36 + 36 = 72.
      for (int u = 0; u < 3; ++u)
        for (int q = 0; q < 9; ++q)
          frame[9 + 9 * u + q] += sign * h * frame[36 + 9 * pair_index(p, u) + q];
      build(t.table.data(), frame, l, 1);
      std::copy(t.block(0), t.block(0) + 4 * oo, (sign > 0 ? plus : minus).begin());
      std::copy(saved.begin(), saved.end(), frame);
    }
    // The factor is 1 / (2h) for h = 1e-4 and must change together with h.
    central(plus, minus, 5000.0);
    char label[16];
    std::snprintf(label, sizeof label, "C%d%c", l, kAxis[p]);
    worst = std::max(worst, compare_block(label, analytic.data() + p * oo, plus.data(), o, 9));
    // Differences of first derivatives test the second ones. A mixed block such as xy is checked
    // twice, once from each displacement axis.
    for (int u = 0; u < 3; ++u) {
      std::snprintf(label, sizeof label, "C%d%c%c", l, kAxis[u], kAxis[p]);
      worst = std::max(worst, compare_block(label, analytic.data() + (3 + pair_index(p, u)) * oo,
                                            plus.data() + (1 + u) * oo, o, 9));
    }
  }
  return worst;
}

// Displaces the vector itself and recomputes the frame each time, so the frame derivatives are
// tested along with the matrices. v is restored on return.
double test_rotation_derivs_fd_vector(const RotationMatrixBuild& build, double* v, int l) {
  if (l < 0) {
    std::printf("\n rotation derivative check: degree l = %d must not be negative\n", l);
    run_abort();
  }
  // A power of two, so h and its factor 1 / (2h) = 2048 below are exact in binary; the two must be
  // changed together.
  const double h = 1.0 / 4096;
  MatrixTable t(l);
  const int o = t.order(), oo = o * o;
  double frame[kFrameDoubles] = {};
  mol_unit_vector_derivs(frame, v, 2);
  std::printf("X:\n");
  out_print_matrix(frame, 3, 3, 0);
  build(t.table.data(), frame, l, 2);
  std::printf("L=%d\n", l);
  std::printf("C:\n");
  out_print_matrix(t.block(0), o, o, 0);
  const std::vector<double> analytic(t.block(1), t.block(1) + 9 * oo);
  std::vector<double> plus(4 * oo), minus(4 * oo);
  double max1 = 0, max2 = 0;
  for (int i = 0; i < 3; ++i) {
    // Both displacements start from the saved component, so no rounding builds up and v[i] gets
    // back its exact value.
    const double start = v[i];
    for (const double sign : {1.0, -1.0}) {
      v[i] = start + sign * h;
      mol_unit_vector_derivs(frame, v, 1);
      build(t.table.data(), frame, l, 1);
      std::copy(t.block(0), t.block(0) + 4 * oo, (sign > 0 ? plus : minus).begin());
    }
    v[i] = start;
    central(plus, minus, 2048.0);
    char label[16];
    std::snprintf(label, sizeof label, "C%d%c", l, kAxis[i]);
    max1 = std::max(max1, compare_block(label, analytic.data() + i * oo, plus.data(), o, 10));
    for (int j = 0; j < 3; ++j) {
      std::snprintf(label, sizeof label, "C%d%c%c", l, kAxis[j], kAxis[i]);
      max2 = std::max(max2, compare_block(label, analytic.data() + (3 + pair_index(i, j)) * oo,
                                          plus.data() + (1 + j) * oo, o, 10));
    }
  }
  std::printf("max1=%12.10lf\n", max1);
  std::printf("max2=%12.10lf\n", max2);
  return std::max(max1, max2);
}

// record holds minimum, maximum, sum and sum of squares; count is the number of values already
// included, so 0 starts a new series. Adding 1 and then 3 leaves 1, 3, 4, 10.
void test_stats_accumulate(double* record, int count, double x) {
  if (count < 0) return;
  if (count == 0) {
    record[0] = record[1] = record[2] = x;
    record[3] = x * x;
    return;
  }
  record[0] = std::min(record[0], x);
  record[1] = std::max(record[1], x);
  record[2] += x;
  record[3] += x * x;
}

// Turns the sum into the mean and the sum of squares into the standard deviation with divisor
// count: 1, 3, 4, 10 with count 2 becomes 1, 3, 2, 1. Call it once, after the last value, as the
// sums are overwritten.
void test_stats_finish(double* record, int count) {
  if (count <= 0) return;
  const double mean = record[2] / count;
  record[2] = mean;
  // Rounding may leave a tiny negative variance for a constant series.
  record[3] = std::sqrt(std::max(0.0, record[3] / count - mean * mean));
}

// Returns the largest deviation for each of the three input arrays, in the order X[1], X[0], X[2].
// Although in is const, the arrays it points to are displaced during the run.
std::vector<double> test_triples_ijk_grad_fd(const test_triples_ijk_inputs& in,
                                             const test_triples_ijk_routines& r) {
  constexpr double h = 1e-4;
  const int o = in.o, t = in.t;
  std::vector<double> worst(3, 0.0);
  // An empty range has nothing to differentiate, so three zero deviations are reported and
  // returned.
  if (o < 1 || t < 1) {
    for (int m = 0; m < 3; ++m)
      if (run_state.master) std::printf("i,j,k=%d,%d,%d:\nr=%8.1e\n", in.i, in.j, in.k, 0.0);
    return worst;
  }
  const std::size_t len = std::size_t(o) * t * t, n3 = std::size_t(t) * t * t;
  std::vector<double> W(n3, 0.0), Wb(n3, 0.0), d_occ(static_cast<std::size_t>(o), 0.0),
      d_vir(static_cast<std::size_t>(t), 0.0);
  std::vector<std::vector<double>> G(3, std::vector<double>(len, 0.0));
  // The triple's energy and, in Wb, its derivative by the triples array.
  auto energy = [&]() {
    // The triples array is rebuilt on each call because it depends on the displaced inputs.
    r.build(W.data(), in);
    double sums[2] = {0.0, 0.0};
    std::fill(d_occ.begin(), d_occ.end(), 0.0);
    std::fill(d_vir.begin(), d_vir.end(), 0.0);
    r.energy(W.data(), Wb.data(), d_occ.data(), d_vir.data(), sums, in);
    return sums[0] + sums[1];
  };
  // This call at the undisplaced point fills Wb for the gradient. It must come before the
  // displacement loop, whose energy calls overwrite Wb.
  energy();
  double* const g3[3] = {G[0].data(), G[1].data(), G[2].data()};
  r.gradient(Wb.data(), g3, in);
  std::vector<double> A(len);
  int slot = 0;
  for (const int m : {1, 0, 2}) {
    double* x = in.X[m];
    // Each element costs two full energy evaluations: o = 2 and t = 3 give 18 elements and 36
    // evaluations per array.
    for (std::size_t e = 0; e < len; ++e) {
      const double x0 = x[e];
      x[e] = x0 + h;
      const double ep = energy();
      x[e] = x0 - h;
      const double em = energy();
      x[e] = x0;
      A[e] = (ep - em) / (2.0 * h);
    }
    // The back-contraction is the derivative in its part symmetric in the
    // two virtual indices of every sub-block: both sides compared there.
    const double* g = G[std::size_t(m)].data();
    double largest = 0.0;
    for (int l = 0; l < o; ++l)
      for (int a = 0; a < t; ++a)
        for (int b = 0; b <= a; ++b) {
          // Positions of (a, b) and (b, a) in sub-block l: t = 3, a = 2, b = 1, l = 1 gives 14 and
          // 16. For a == b they coincide and the averages reduce to the plain elements.
          const std::size_t ab = a + std::size_t(t) * (b + std::size_t(t) * l),
                            ba = b + std::size_t(t) * (a + std::size_t(t) * l);
          largest = std::max(largest, std::fabs(0.5 * (A[ab] + A[ba]) - 0.5 * (g[ab] + g[ba])));
        }
    if (run_state.master) {
      std::printf("i,j,k=%d,%d,%d:\n", in.i, in.j, in.k);
      std::printf("r=%8.1e\n", largest);
      std::fflush(stdout);
    }
    // slot counts loop passes, not array numbers, so worst[0] belongs to X[1].
    worst[std::size_t(slot++)] = largest;
  }
  return worst;
}

} // namespace talvero
