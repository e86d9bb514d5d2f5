// Geometry helpers: vector frames, torsion wrapping, field-gradient axes,
// atom partition and fragment printing.
#include "molecule/geometry_helpers.hpp"

#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace talvero {

namespace {

// u = w/|w| for w = L p (L[i][k] = dw_i/dp_k, constant): u, du[k][i] =
// du_i/dp_k and d2u[k][l][i].
void normalised_linear(double* u, double du[3][3], double d2u[3][3][3], const double L[3][3],
                       const double* p, int order) {
  // p must give a nonzero w, since everything below divides by its length. Results above the
  // requested order are left unwritten, so callers must not read them.
  double w[3];
  for (int i = 0; i < 3; ++i) w[i] = L[i][0] * p[0] + L[i][1] * p[1] + L[i][2] * p[2];
  const double r2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
  const double r = std::sqrt(r2);
  for (int i = 0; i < 3; ++i) u[i] = w[i] / r;
  if (order < 1) return;
  const double r3 = r * r2, r5 = r3 * r2;
  // J[i][m] = du_i/dw_m = delta_im / r - w_i w_m / r^3.
  double J[3][3];
  for (int i = 0; i < 3; ++i)
    for (int m = 0; m < 3; ++m) J[i][m] = (i == m ? 1.0 / r : 0.0) - w[i] * w[m] / r3;
  // Chain rule through w. As L is constant, w has no second derivatives, and the second-order step
  // below needs only T contracted twice with L.
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i)
      du[k][i] = J[i][0] * L[0][k] + J[i][1] * L[1][k] + J[i][2] * L[2][k];
  if (order < 2) return;
  // T[i][m][q] = d2u_i/dw_m dw_q.
  double T[3][3][3];
  for (int i = 0; i < 3; ++i)
    for (int m = 0; m < 3; ++m)
      for (int q = 0; q < 3; ++q)
        T[i][m][q] = 3.0 * w[i] * w[m] * w[q] / r5 -
                     ((i == m ? w[q] : 0.0) + (i == q ? w[m] : 0.0) + (m == q ? w[i] : 0.0)) / r3;
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l)
      for (int i = 0; i < 3; ++i) {
        // T is symmetric in m and q, hence d2u[k][l] equals d2u[l][k] and the caller can store
        // just the pairs l <= k.
        double s = 0.0;
        for (int m = 0; m < 3; ++m)
          for (int q = 0; q < 3; ++q) s += T[i][m][q] * L[m][k] * L[q][l];
        d2u[k][l][i] = s;
      }
}

inline void cross_geometry_helpers(double* c, const double* a, const double* b) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

} // namespace

// e3 is p/|p|, e2 is perpendicular to it and e1 = e2 x e3 completes a right-handed frame. Each
// block of nine values holds e1, e2, e3 in that order: the frame at 0, first derivatives at 9 +
// 9k, second derivatives from 36. The array must hold 9, 36 or 90 values for order 0, 1 or 2, and
// p must not be zero.
void mol_unit_vector_derivs(double* frame, const double* p, int order) {
  const double x = p[0], y = p[1], z = p[2];
  const bool x_larger = std::fabs(x) > std::fabs(y);
  const double smaller = x_larger ? y : x;
  // w = L p for e3 (identity) and for e2 in its case.
  const double I[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double L2[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  // e2 comes from the two components of p of largest magnitude, so its unnormalised length is at
  // least sqrt(2/3) |p| and never nearly vanishes. For p = (1, 2, 3) x is dropped and w = (0, -3,
  // 2), whose product with p is -6 + 6 = 0. The choice switches where magnitudes tie, so e2 and e1
  // can jump there.
  if (std::fabs(smaller) > std::fabs(z)) { // (-y, x, 0)
    L2[0][1] = -1.0;
    L2[1][0] = 1.0;
  } else if (x_larger) { // (z, 0, -x)
    L2[0][2] = 1.0;
    L2[2][0] = -1.0;
  } else { // (0, -z, y)
    L2[1][2] = -1.0;
    L2[2][1] = 1.0;
  }
  double e2[3], e3[3], d2[3][3], d3[3][3], dd2[3][3][3], dd3[3][3][3];
  normalised_linear(e3, d3, dd3, I, p, order);
  normalised_linear(e2, d2, dd2, L2, p, order);
  cross_geometry_helpers(frame, e2, e3);
  for (int i = 0; i < 3; ++i) frame[3 + i] = e2[i], frame[6 + i] = e3[i];
  if (order < 1) return;
  // Product rule for e1 = e2 x e3; the derivatives of e2 and e3 are copied as they are.
  for (int k = 0; k < 3; ++k) {
    double* b = frame + 9 + 9 * k;
    double t1[3], t2[3];
    cross_geometry_helpers(t1, d2[k], e3);
    cross_geometry_helpers(t2, e2, d3[k]);
    for (int i = 0; i < 3; ++i) {
      b[i] = t1[i] + t2[i];
      b[3 + i] = d2[k][i];
      b[6 + i] = d3[k][i];
    }
  }
  if (order < 2) return;
  // pair runs as k(k+1)/2 + l, giving the order xx, yx, yy, zx, zy, zz.
  for (int k = 0, pair = 0; k < 3; ++k)
    for (int l = 0; l <= k; ++l, ++pair) {
      double* b = frame + 36 + 9 * pair;
      double t1[3], t2[3], t3[3], t4[3];
      // The second derivative of a cross product has four terms: both derivatives on e2, one on
      // each factor in either assignment, and both on e3.
      cross_geometry_helpers(t1, dd2[k][l], e3);
      cross_geometry_helpers(t2, d2[k], d3[l]);
      cross_geometry_helpers(t3, d2[l], d3[k]);
      cross_geometry_helpers(t4, e2, dd3[k][l]);
      for (int i = 0; i < 3; ++i) {
        b[i] = t1[i] + t2[i] + t3[i] + t4[i];
        b[3 + i] = dd2[k][l][i];
        b[6 + i] = dd3[k][l][i];
      }
    }
}

// Second derivatives are tested by differencing the analytic first derivatives, so an error in the
// first order shows up in both tests. Near a tie between component magnitudes the displaced points
// may pick different e2 cases, and the differences then say nothing about the formulas.
void mol_check_unit_vector_derivs(const double* p) {
  const char label[3] = {'x', 'y', 'z'};
  // The factor 5000 used below is 1/(2h) and has to change together with h.
  const double h = 1e-4;
  double A[90], Fp[90], Fm[90], num[9], diff[9];
  mol_unit_vector_derivs(A, p, 2);
  auto compare = [&](const double* analytic) {
    double m = 0.0;
    for (int i = 0; i < 9; ++i) {
      diff[i] = num[i] - analytic[i];
      m = std::fmax(m, std::fabs(diff[i]));
    }
    return m;
  };
  for (int k = 0; k < 3; ++k) {
    double pp[3] = {p[0], p[1], p[2]}, pm[3] = {p[0], p[1], p[2]};
    pp[k] += h;
    pm[k] -= h;
    // Order 1 fills just the first 36 values of Fp and Fm, which is all the loops below read.
    mol_unit_vector_derivs(Fp, pp, 1);
    mol_unit_vector_derivs(Fm, pm, 1);
    for (int i = 0; i < 9; ++i) num[i] = (Fp[i] - Fm[i]) * 5000.0;
    const double* first = A + 9 + 9 * k;
    std::printf("A%c: max=%12.9lf\n", label[k], compare(first));
    out_print_matrix(first, 3, 3, 0);
    std::printf("diff:\n");
    out_print_matrix(diff, 3, 3, 0);
    for (int l = 0; l < 3; ++l) {
      for (int i = 0; i < 9; ++i) num[i] = (Fp[9 + 9 * l + i] - Fm[9 + 9 * l + i]) * 5000.0;
      // Only pairs with the larger index first are stored. For k = 0 and l = 2 the packed index is
      // 3, so the block starts at 36 + 27 = 63.
      const int hi = k > l ? k : l, lo = k > l ? l : k;
      const double* second = A + 36 + 9 * (hi * (hi + 1) / 2 + lo);
      std::printf("A%c%c: max=%12.9lf\n", label[l], label[k], compare(second));
      out_print_matrix(second, 3, 3, 0);
      std::printf("diff:\n");
      out_print_matrix(diff, 3, 3, 0);
    }
  }
}

// Returns the first pair found along the x axis, which need not be the closest one. A distance
// equal to limit does not count. Without a pair the result is -1 and *a and *b keep their values.
double mol_pair_closer_than(const double* x, int n, double limit, int* a, int* b) {
  std::vector<int> order(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) order[i] = i;
  // Sorting by x lets the inner loop stop early instead of testing all pairs.
  std::sort(order.begin(), order.end(), [x](int p, int q) { return x[3 * p] < x[3 * q]; });
  for (std::size_t p = 0; p < order.size(); ++p) {
    const int i = order[p];
    for (std::size_t q = p + 1; q < order.size(); ++q) {
      const int j = order[q];
      // The x gap alone already reaches the limit, and later atoms in the order lie at least as
      // far away.
      if (x[3 * j] - x[3 * i] >= limit) break;
      double d2 = 0.0;
      for (int k = 0; k < 3; ++k) d2 += (x[3 * i + k] - x[3 * j + k]) * (x[3 * i + k] - x[3 * j + k]);
      if (d2 < limit * limit) {
        *a = std::min(i, j);
        *b = std::max(i, j);
        return std::sqrt(d2);
      }
    }
  }
  return -1.0;
}

// list holds five integers per coordinate and ends at a record whose first integer is 0; that
// terminator must be present. Only records starting with 3 are wrapped, and values[r] belongs to
// record r.
void mol_wrap_torsions(double* values, const int* list) {
  const double pi = std::numbers::pi;
  for (int r = 0; list[5 * r] != 0; ++r) {
    if (list[5 * r] != 3) continue;
    const double v = values[r];
    // m is the number of full turns to take off. For v = 4, (3.1416 + 4) / 6.2832 = 1.14 gives m =
    // 1 and the result -2.283; for v = 10, m = 2 gives -2.566. Values within -pi..pi are not
    // touched.
    const double m = std::trunc((pi + std::fabs(v)) / (2.0 * pi));
    if (v > pi) values[r] = v - 2.0 * pi * m;
    else if (v < -pi) values[r] = v + 2.0 * pi * m;
  }
}

// Builds the field-gradient tensor of the other charges at nucleus c, takes its eigenvectors as
// axes and, if derivs is given, differentiates them by first-order perturbation theory. derivs
// needs 27 values per atom: nine for each displacement direction, three per axis. No other nucleus
// may coincide with c, because the terms divide by the distance.
void mol_efg_axes_derivs(int n, const int* charges, const double* positions, int c, double* axes,
                         double* derivs) {
  // Packed tensor order xx, xy, yy, xz, yz, zz.
  double V[6] = {0, 0, 0, 0, 0, 0};
  const double* rc = positions + 3 * c;
  for (int j = 0; j < n; ++j) {
    if (j == c) continue;
    const double d[3] = {rc[0] - positions[3 * j], rc[1] - positions[3 * j + 1],
                         rc[2] - positions[3 * j + 2]};
    const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double r5 = r2 * r2 * std::sqrt(r2);
    for (int a = 0, p = 0; a < 3; ++a)
      for (int b = 0; b <= a; ++b, ++p)
        V[p] += charges[j] * (3.0 * d[a] * d[b] - (a == b ? r2 : 0.0)) / r5;
  }
  double l[3];
  eig_jacobi(V, axes, l, 3, 0);
  if (!derivs) return;
  const double* A0 = axes;
  const double* A1 = axes + 3;
  const double* A2 = axes + 6;
  // Perturbation theory divides by eigenvalue differences, which blow up for near-equal
  // eigenvalues. When two differ by at most 5 % of the second, the factor is 0 and the rotation
  // mixing those two axes is left out. For 1.00 and 1.04 the gap 0.04 is below 0.052, so f01 = 0.
  // Two zero eigenvalues also end here instead of dividing by zero.
  const double f01 = std::fabs(l[0] - l[1]) <= 0.05 * std::fabs(l[1]) ? 0.0 : 1.0 / (l[0] - l[1]);
  const double f02 = std::fabs(l[0] - l[2]) <= 0.05 * std::fabs(l[2]) ? 0.0 : 1.0 / (l[0] - l[2]);
  const double f12 = std::fabs(l[1] - l[2]) <= 0.05 * std::fabs(l[2]) ? 0.0 : 1.0 / (l[1] - l[2]);
  // The block of c is summed up from all other atoms and so has to start at zero.
  double* dc = derivs + 27 * static_cast<long>(c);
  for (int k = 0; k < 27; ++k) dc[k] = 0.0;
  for (int j = 0; j < n; ++j) {
    if (j == c) continue;
    const double d[3] = {rc[0] - positions[3 * j], rc[1] - positions[3 * j + 1],
                         rc[2] - positions[3 * j + 2]};
    const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double r = std::sqrt(r2);
    const double r5 = r2 * r2 * r, r7 = r5 * r2;
    const double q = charges[j];
    double* dj = derivs + 27 * static_cast<long>(j);
    for (int e = 0; e < 3; ++e) {
      // dV_ab/d(r_j)_e = -q d^3(1/|d|)/dd_a dd_b dd_e.
      double dV[3][3];
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
          dV[a][b] =
              q *
              (15.0 * d[a] * d[b] * d[e] / r7 -
               3.0 * ((a == b ? d[e] : 0.0) + (a == e ? d[b] : 0.0) + (b == e ? d[a] : 0.0)) / r5);
      auto sandwich = [&](const double* u, const double* v) {
        double s = 0.0;
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) s += u[a] * dV[a][b] * v[b];
        return s;
      };
      // R, Q and K are the rotations of the axis pairs 0-1, 0-2 and 1-2. Each enters the two axes
      // of its pair with opposite sign, which keeps the axes orthonormal to first order.
      const double R = sandwich(A0, A1) * f01;
      const double Q = sandwich(A0, A2) * f02;
      const double K = sandwich(A1, A2) * f12;
      double* o = dj + 9 * e;
      for (int i = 0; i < 3; ++i) {
        o[i] = R * A1[i] + Q * A2[i];
        o[3 + i] = -R * A0[i] + K * A2[i];
        o[6 + i] = -Q * A0[i] - K * A1[i];
      }
      // Moving all atoms together leaves the axes unchanged, so the derivative for c is minus the
      // sum of the others.
      for (int k = 0; k < 9; ++k) dc[9 * e + k] -= o[k];
    }
  }
}

// Improves an existing partition by swaps and single moves, weighing the coupling kept inside
// parts against equal loads. part is input as well as output and must hold values in 0..nparts-1
// on entry. An item's load is its full row sum, diagonal included.
void mol_partition_atoms(const int* weights, int* part, int natom, int nparts) {
  using ll = long long;
  const long na = natom;
  auto w = [&](long i, long j) { return static_cast<ll>(weights[i * na + j]); };
  std::vector<ll> q(natom, 0), L(nparts, 0);
  // S[i][P] = sum of w_im over the other items m of part P.
  std::vector<ll> S(static_cast<std::size_t>(na) * nparts, 0);
  ll total = 0;
  for (long i = 0; i < na; ++i) {
    for (long j = 0; j < na; ++j) q[i] += w(i, j);
    total += q[i];
  }
  // c is the ideal load per part, rounded down, and t the tolerated imbalance of two parts
  // together: c/64, but at least 1.
  const ll c = nparts > 0 ? total / nparts : 0;
  const ll t = c > 63 ? c / 64 : 1;
  // S[k] itself needs no update because it leaves out item k. L is not touched here, so each
  // caller adjusts it.
  auto move = [&](long k, int to) { // k changes part; S of the other items follows
    const int from = part[k];
    for (long i = 0; i < na; ++i) {
      if (i == k) continue;
      S[i * nparts + from] -= w(i, k);
      S[i * nparts + to] += w(i, k);
    }
    part[k] = to;
  };
  for (long i = 0; i < na; ++i)
    for (long m = 0; m < na; ++m)
      if (m != i) S[i * nparts + part[m]] += w(i, m);

  // The cap bounds the work should exchanges keep being accepted; normally a pass without a change
  // ends the loop.
  for (int pass = 0; pass < 128; ++pass) {
    bool changed = false;
    std::fill(L.begin(), L.end(), 0);
    for (long i = 0; i < na; ++i) L[part[i]] += q[i];
    // Pair swaps.
    for (long k = 1; k < na; ++k)
      for (long l = 0; l < k; ++l) {
        const int A = part[k], B = part[l];
        if (A == B) continue;
        // G is the gain in weight inside the two parts. S[k][B] still contains l, which leaves B
        // in the swap, so w(k, l) is taken off; the same holds for l and A.
        const ll G = S[k * nparts + B] - w(k, l) - S[k * nparts + A] + S[l * nparts + A] - w(l, k) -
                     S[l * nparts + B];
        // D is the change in the summed distance of both loads from c; negative means better
        // balance.
        const ll D = std::llabs(c - (L[A] + q[l] - q[k])) + std::llabs(c - (L[B] + q[k] - q[l])) -
                     std::llabs(c - L[A]) - std::llabs(c - L[B]);
        // A swap may worsen the balance only while both loads together are within t of c. It must
        // also pay off: D = 10 with G = 2 passes since 10 < 16. The strict comparison rejects
        // swaps with D = 0 and G = 0, which could otherwise repeat without end.
        if ((t >= std::llabs(c - L[B]) + std::llabs(c - L[A]) || D <= 0) && D < 8 * G) {
          move(k, B);
          move(l, A);
          L[A] += q[l] - q[k];
          L[B] += q[k] - q[l];
          changed = true;
        }
      }
    // Single moves.
    for (long k = 0; k < na; ++k)
      for (int P = 0; P < nparts; ++P) {
        // Read again for every P, because k may have moved in the previous step of this loop.
        const int own = part[k];
        if (P == own) continue;
        const ll G = S[k * nparts + P] - S[k * nparts + own];
        const ll D = std::llabs(c - (L[P] + q[k])) + std::llabs(c - (L[own] - q[k])) -
                     std::llabs(c - L[P]) - std::llabs(c - L[own]);
        // Gain counts once here, not eightfold, so a single move needs more coupling to justify
        // the same imbalance. A loss can be accepted for better balance: D = -10 with G = -5
        // passes.
        if ((t >= std::llabs(c - L[P]) + std::llabs(c - L[own]) || D <= 0) && D < G) {
          move(k, P);
          L[P] += q[k];
          L[own] -= q[k];
          changed = true;
        }
      }
    if (!changed) break;
  }

  std::fill(L.begin(), L.end(), 0);
  for (long i = 0; i < na; ++i) L[part[i]] += q[i];
  std::vector<int> loads(nparts);
  for (int p = 0; p < nparts; ++p) loads[p] = static_cast<int>(L[p]);
  std::printf("p:\n");
  out_print_int_matrix(loads.data(), 1, nparts, 0);
  // F[a][b] collects the weight from items of part a to items of part b; the diagonal is what
  // stays inside a part.
  std::vector<ll> F(static_cast<std::size_t>(nparts) * nparts, 0);
  for (long i = 0; i < na; ++i)
    for (long j = 0; j < na; ++j) F[part[i] * static_cast<long>(nparts) + part[j]] += w(i, j);
  std::printf("f:\n");
  for (int a = 0; a < nparts; ++a) {
    for (int b = 0; b < nparts; ++b) std::printf(" %6d", static_cast<int>(F[a * nparts + b]));
    std::printf("\n");
  }
}

// part must hold a valid starting partition, as mol_partition_atoms reads it before improving it.
// Atom pairs are counted in both orders, so load1 (shell pairs) and load2 (function pairs) include
// each pair of different atoms twice.
void mol_plan_atom_distribution(const double* estimates, const int* first_function,
                                const int* first_shell, int* neighbours, int* part,
                                std::int64_t* load1, double threshold, std::int64_t* load2,
                                int natom, int nparts) {
  const long na = natom;
  std::vector<int> counts(na * na, 0), sums(na * na, 0);
  for (long a = 0; a < na; ++a)
    for (long b = 0; b < na; ++b) {
      int cnt = 0, sum = 0;
      for (int s = first_shell[a]; s < first_shell[a + 1]; ++s)
        for (int u = first_shell[b]; u < first_shell[b + 1]; ++u) {
          const long hi = s > u ? s : u, lo = s > u ? u : s;
          // Estimates are a packed lower triangle over shells: shells 1 and 3 are found at 3 * 4 /
          // 2 + 1 = 7.
          if (estimates[hi * (hi + 1) / 2 + lo] >= threshold) {
            ++cnt;
            sum += (first_function[s + 1] - first_function[s]) *
                   (first_function[u + 1] - first_function[u]);
          }
        }
      counts[a * na + b] = cnt;
      sums[a * na + b] = sum;
    }
  // Each row lists the atoms with surviving pairs in ascending order, ended by -1. A full row has
  // no room for the end mark, so readers must also stop after natom entries.
  for (long a = 0; a < na; ++a) {
    int k = 0;
    for (long b = 0; b < na; ++b)
      if (sums[a * na + b] != 0) neighbours[a * na + k++] = static_cast<int>(b);
    if (k < natom) neighbours[a * na + k] = -1;
  }
  // The weights are function pairs, not shell pairs, so it is load2 that gets balanced.
  mol_partition_atoms(sums.data(), part, natom, nparts);
  for (int p = 0; p < nparts; ++p) load1[p] = load2[p] = 0;
  for (long a = 0; a < na; ++a)
    for (long b = 0; b < na; ++b) {
      load1[part[a]] += counts[a * na + b];
      load2[part[a]] += sums[a * na + b];
    }
}

// Atoms keep their input order within a fragment. An atom whose fragment number is outside
// 0..nfragments-1 is not printed, and an empty fragment still gets its separator.
void mol_print_fragments_group(const double* positions, const int* Z, const int* fragment,
                               int natom, int nfragments) {
  const double to_angstrom = 0.529177249;
  std::printf("$molecule\n cart\n");
  for (int f = 0; f < nfragments; ++f) {
    if (f > 0) std::printf("/\n");
    for (int i = 0; i < natom; ++i)
      if (fragment[i] == f)
        std::printf(" %3d %12.8lf %12.8lf %12.8lf\n", Z[i], positions[3 * i] * to_angstrom,
                    positions[3 * i + 1] * to_angstrom, positions[3 * i + 2] * to_angstrom);
  }
  std::printf("$end\n");
}

} // namespace talvero
