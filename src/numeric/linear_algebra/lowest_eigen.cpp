// Davidson search for the lowest eigenvalue (see the header).
#include "numeric/linear_algebra/lowest_eigen.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

double lowest_eigen_dot(const Vec& u, const Vec& v) {
  return vec_dot(u.data(), v.data(), static_cast<std::int64_t>(u.size()));
}

struct lowest_eigen_space {
  const eig_lowest_args& a;
  std::vector<Vec> b, s;

  // Orthonormalises t against the space (two passes) and adds it with its
  // product; false when nothing of it is left.
  bool add(Vec t) {
    for (int pass = 0; pass < 2; ++pass)
      for (const Vec& v : b) {
        // t - y v as t + (-y) v: the same number for every element.
        const double y = lowest_eigen_dot(v, t);
        vec_axpy(t.data(), v.data(), static_cast<std::int64_t>(t.size()), -y);
      }
    const double tt = lowest_eigen_dot(t, t);
    if (!(tt > 1e-20)) return false;
    const double inv = 1.0 / std::sqrt(tt);
    for (double& v : t) v *= inv;
    Vec sig(t.size(), 0.0);
    a.product(t.data(), sig.data());
    b.push_back(std::move(t));
    s.push_back(std::move(sig));
    return true;
  }
};

} // namespace

double eig_lowest_davidson(const eig_lowest_args& a, double* x) {
  if (a.paired) {
    // Over the half space with v -> (v, v)/sqrt(2), an isometry onto the
    // vectors with equal halves.
    const int h = a.n / 2;
    const std::size_t hl = static_cast<std::size_t>(h);
    const double w = std::sqrt(0.5);
    Vec d(hl), full(2 * hl), sigma(2 * hl), y(hl, 0.0);
    for (std::size_t k = 0; k < hl; ++k) d[k] = 0.5 * (a.diagonal[k] + a.diagonal[hl + k]);
    eig_lowest_args half = a;
    half.paired = false;
    half.n = h;
    half.diagonal = d.data();
    half.product = [&](const double* v, double* out) {
      for (std::size_t k = 0; k < hl; ++k) full[k] = full[hl + k] = w * v[k];
      a.product(full.data(), sigma.data());
      for (std::size_t k = 0; k < hl; ++k) out[k] = w * (sigma[k] + sigma[hl + k]);
    };
    const double theta = eig_lowest_davidson(half, y.data());
    if (x)
      for (std::size_t k = 0; k < hl; ++k) x[k] = x[hl + k] = w * y[k];
    return theta;
  }
  const int n = a.n;
  if (n < 1) return 0.0;
  const std::size_t len = static_cast<std::size_t>(n);
  const int kmax = std::max(1, std::min(n, a.max_vectors));
  lowest_eigen_space sp{a, {}, {}};
  std::vector<int> order(len);
  for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
  const int units = std::max(1, std::min({n, a.start_units, kmax}));
  std::partial_sort(order.begin(), order.begin() + units, order.end(), [&](int p, int q) {
    return a.diagonal[p] < a.diagonal[q] || (a.diagonal[p] == a.diagonal[q] && p < q);
  });
  for (int j = 0; j < units; ++j) {
    Vec t(len, 0.0);
    t[static_cast<std::size_t>(order[static_cast<std::size_t>(j)])] = 1.0;
    sp.add(std::move(t));
  }
  if (n > units && static_cast<int>(sp.b.size()) < kmax) {
    Vec t(len);
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    for (double& v : t) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      v = static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0) - 0.5;
    }
    sp.add(std::move(t));
  }
  double theta = 0.0;
  Vec ritz(len, 0.0), r(len, 0.0);
  // The projected matrix (packed by rows): the space only grows, so the
  // rows of the vectors met before are kept and only the new rows formed.
  Vec projected;
  int rows = 0;
  while (!sp.b.empty()) {
    const int k = static_cast<int>(sp.b.size());
    projected.resize(static_cast<std::size_t>(k) * (k + 1) / 2);
    for (int j = rows; j < k; ++j)
      for (int l = 0; l <= j; ++l)
        projected[static_cast<std::size_t>(j) * (j + 1) / 2 + static_cast<std::size_t>(l)] =
            0.5 * (lowest_eigen_dot(sp.b[j], sp.s[l]) + lowest_eigen_dot(sp.b[l], sp.s[j]));
    rows = k;
    Vec A(projected), U(static_cast<std::size_t>(k) * k, 0.0), lam(static_cast<std::size_t>(k));
    eig_jacobi(A.data(), U.data(), lam.data(), k, 0);
    theta = lam[0];
    std::fill(ritz.begin(), ritz.end(), 0.0);
    std::fill(r.begin(), r.end(), 0.0);
    const std::int64_t n64 = static_cast<std::int64_t>(len);
    for (int j = 0; j < k; ++j) {
      const double y = U[static_cast<std::size_t>(j)];
      vec_axpy(ritz.data(), sp.b[j].data(), n64, y);
      vec_axpy(r.data(), sp.s[j].data(), n64, y);
    }
    vec_axpy(r.data(), ritz.data(), n64, -theta);
    if (theta < -a.threshold) break;
    if (std::sqrt(lowest_eigen_dot(r, r)) < a.residual || k >= kmax) break;
    // The correction (D - theta)^-1 r, its denominators kept away from zero.
    for (std::size_t i = 0; i < len; ++i) {
      double den = a.diagonal[i] - theta;
      if (std::fabs(den) < 1e-2) den = den < 0.0 ? -1e-2 : 1e-2;
      r[i] /= den;
    }
    if (!sp.add(r)) break;
  }
  if (x) {
    const double nrm = std::sqrt(lowest_eigen_dot(ritz, ritz));
    for (std::size_t i = 0; i < len; ++i) x[i] = nrm > 0.0 ? ritz[i] / nrm : 0.0;
  }
  return theta;
}

} // namespace talvero
