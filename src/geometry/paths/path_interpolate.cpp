// Path interpolation between two end structures: linear in redundant
// internal coordinates, with the interpolation parameters of the interior
// points adjusted (Gauss-Newton) until consecutive points are equally far
// apart in the weighted Cartesian measure after superposition.
#include "geometry/coordinates/ic_generation.hpp"
#include "geometry/coordinates/ic_transforms.hpp"
#include "geometry/coordinates/internal_coordinates.hpp"
#include "geometry/coordinates/structure_superposition.hpp"
#include "geometry/paths/path_tasks.hpp"
#include "molecule/geometry_helpers.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/report_printers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

constexpr int kListRoomPerCartesianPathInterpolate = 64;
// The last permitted pass ends before the parameters are changed again, so the structures left in
// X match the parameters they were built from.
constexpr int kMaxPasses = 24;

// -(J^T J)^+ J^T rho through the eigen-decomposition; directions of
// vanishing curvature (a tangent that does not move a length) are left out.
Vec gauss_newton_step(const Vec& J, const Vec& rho, int m) {
  // A collects the lower triangle of J^T J and b the vector J^T rho; J is stored by rows, one row
  // per residual.
  Vec A(static_cast<std::size_t>(m) * (m + 1) / 2, 0.0), b(m, 0.0);
  for (int i = 0; i < m; ++i)
    for (int k = 0; k < m; ++k) {
      const double Jki = J[static_cast<std::size_t>(k) * m + i];
      b[i] += Jki * rho[k];
      for (int l = 0; l <= i; ++l)
        A[static_cast<std::size_t>(i) * (i + 1) / 2 + l] += Jki * J[static_cast<std::size_t>(k) * m + l];
    }
  Vec V(static_cast<std::size_t>(m) * m), w(m), step(m, 0.0);
  eig_sym(A.data(), V.data(), w.data(), m);
  // The largest magnitude is taken from the two ends of w, which relies on the eigenvalues being
  // in order.
  const double wmax = m > 0 ? std::max(std::abs(w.front()), std::abs(w.back())) : 0.0;
  for (int k = 0; k < m; ++k) {
    // Written as a negated comparison so that a zero matrix, where both sides are 0, and a NaN
    // eigenvalue are skipped too and add nothing to the step.
    if (!(std::abs(w[k]) > 1e-14 * wmax)) continue;
    const double* v = V.data() + static_cast<std::size_t>(k) * m;
    double vb = 0;
    for (int i = 0; i < m; ++i) vb += v[i] * b[i];
    for (int i = 0; i < m; ++i) step[i] -= v[i] * vb / std::abs(w[k]);
  }
  return step;
}

} // namespace

void path_interpolate_structures(double* X, const double* wx, const int* Z, const int* list_in,
                                 int n, int N, int nk) {
  // Only the first and last structures of X are read as input, and N must be at least 1.
  // Everything after the first, including the last, is overwritten by back-transformed geometries,
  // so the end values R0 and RN have to be taken before the passes start.
  const int A = n / 3;
  std::vector<int> own;
  const int* list = list_in;
  int count = nk;
  double* first = X;
  double* last = X + static_cast<std::size_t>(N - 1) * n;
  if (count < 1 || list == nullptr) {
    const int max_k = kListRoomPerCartesianPathInterpolate * n;
    // Each coordinate takes five integers, with two spare entries in the scratch list. For n = 9
    // the room is 576 coordinates, or 5 * 578 = 2890 integers; the later resize keeps the used
    // entries and one terminating entry.
    own.assign(5 * (static_cast<std::size_t>(max_k) + 2), 0);
    count = ic_generate_coordinates_two_structures(own.data(), first, last, Z, A, max_k);
    own.resize(5 * (static_cast<std::size_t>(count) + 1));
    list = own.data();
  }
  opt_superimpose_structures(nullptr, first, wx, A);

  Vec R0(count), RN(count), dR(count), bw(count);
  ic_evaluate(R0.data(), nullptr, nullptr, first, list);
  ic_evaluate(RN.data(), nullptr, nullptr, last, list);
  for (int k = 0; k < count; ++k) dR[k] = RN[k] - R0[k];
  mol_wrap_torsions(dR.data(), list);
  ic_set_per_kind_values(list, bw.data(), 1.0, 0.125, 0.03125);
  const ic_table_column cols[] = {{"R0", R0.data(), 1}, {"RN", RN.data(), 1}, {"dR", dR.data(), 1}};
  out_print_internal_coords(list, count, 3, cols);

  Vec u(N);
  // Parameters start evenly spaced, 0, 0.25, 0.5, 0.75, 1 for N = 5. The first and last entries
  // are not adjusted afterwards.
  for (int k = 0; k < N; ++k) u[k] = N > 1 ? static_cast<double>(k) / (N - 1) : 0.0;
  u[N - 1] = 1.0;
  // N points have N - 1 segments and N - 2 differences between adjacent segments, as many as there
  // are interior parameters, so J is square.
  const int m = std::max(N - 2, 0);
  Vec L(N, 0.0), P(static_cast<std::size_t>(N) * n, 0.0), T(static_cast<std::size_t>(N) * n, 0.0);
  Vec target(count), q(count), B(12 * static_cast<std::size_t>(count)), rho(m), J;
  auto at = [&](int k) { return X + static_cast<std::size_t>(k) * n; };
  for (int iter = 0; iter < kMaxPasses; ++iter) {
    for (int k = 1; k < N; ++k) {
      // In the first pass a point starts from the one just placed before it; later passes start
      // from its own geometry of the previous pass.
      if (iter == 0) std::copy(at(k - 1), at(k - 1) + n, at(k));
      for (int i = 0; i < count; ++i) target[i] = R0[i] + u[k] * dR[i];
      ic_backtransform_to_cartesian(at(k), target.data(), bw.data(), list, n, count, 1);
      // Each point is aligned to its predecessor, so k must run upward: the predecessor has to be
      // final for this pass before the distance is measured.
      opt_superimpose_structures(at(k - 1), at(k), wx, A);
      double s = 0;
      for (int i = 0; i < n; ++i) {
        const double e = at(k)[i] - at(k - 1)[i];
        s += wx[i] * e * e;
        // L[k] is the squared weighted distance, and P holds its gradient with respect to point k.
        // The gradient with respect to point k - 1 is the negative of this.
        P[static_cast<std::size_t>(k) * n + i] = 2 * wx[i] * e;
      }
      L[k] = s;
    }
    double d = 0;
    for (int i = 0; i < m; ++i) {
      rho[i] = L[i + 2] - L[i + 1];
      d = std::max(d, std::abs(rho[i]));
    }
    std::printf("\n iter = %2d, ds(max) = %15.12lf\n", iter, d);
    if (d < 1e-8 || iter + 1 == kMaxPasses) break;
    for (int k = 1; k + 1 < N; ++k) {
      ic_evaluate(q.data(), B.data(), nullptr, at(k), list);
      // T receives the Cartesian tangent of point k, its motion per unit of u[k], from the
      // internal direction dR.
      ic_internal_to_cartesian_step(T.data() + static_cast<std::size_t>(k) * n, dR.data(), at(k), B.data(),
                                    bw.data(), list, n, count);
    }
    auto pt = [&](int a, int b) {
      double s = 0;
      for (int i = 0; i < n; ++i) s += P[static_cast<std::size_t>(a) * n + i] * T[static_cast<std::size_t>(b) * n + i];
      return s;
    };
    J.assign(static_cast<std::size_t>(m) * m, 0.0);
    for (int i = 0; i < m; ++i) {
      // Raising u[i+1] lengthens segment i+1 by pt(i+1, i+1) and shortens segment i+2 by pt(i+2,
      // i+1) to first order. As rho[i] = L[i+2] - L[i+1], both terms enter the diagonal with a
      // minus sign. The neighbouring entries hold the effect of the next parameter on rho[i] and
      // of this one on rho[i+1].
      J[static_cast<std::size_t>(i) * m + i] = -(pt(i + 1, i + 1) + pt(i + 2, i + 1));
      if (i + 1 < m) {
        J[static_cast<std::size_t>(i) * m + i + 1] = pt(i + 2, i + 2);
        J[static_cast<std::size_t>(i + 1) * m + i] = pt(i + 2, i + 1);
      }
    }
    const Vec step = gauss_newton_step(J, rho, m);
    for (int i = 0; i < m; ++i) u[i + 1] += step[i];
  }
}

} // namespace talvero
