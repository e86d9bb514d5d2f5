// Cross-set Fock builds: direct loops over each pair x mixed sub-block.
#include "models/qm_scf/qm_cross_fock.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace talvero {

namespace {

std::size_t qm_cross_fock_pk(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

// One sub-block: the pair class on atom x (first set), the mixed class on
// atom y (first set y1.., second set y2..).
struct sub_block {
  const double* t;
  int x0, nx;       // first-set block of the pair atom
  int y10, ny1;     // first-set block of the mixed atom
  int y20, ny2;     // second-set block of the mixed atom (global numbers)
  int n1, n2;       // set sizes
};

// Walks the cross tensor and calls op for every non-empty sub-block.
template <class Op>
std::int64_t walk(const double* tensor, const int* s, int n_at, Op op) {
  if (n_at < 1) return 0;
  const int n1 = s[n_at], n2 = s[2 * n_at] - s[n_at];
  std::int64_t at = 0;
  auto visit = [&](int x, int y) {
    const int nx = s[x + 1] - s[x], ny1 = s[y + 1] - s[y];
    const int ny2 = s[n_at + y + 1] - s[n_at + y];
    const std::int64_t size = static_cast<std::int64_t>(nx) * (nx + 1) / 2 * ny1 * ny2;
    if (size > 0) op(sub_block{tensor + at, s[x], nx, s[y], ny1, s[n_at + y], ny2, n1, n2});
    at += size;
  };
  for (int a = 0; a < n_at; ++a) {
    for (int b = 0; b < a; ++b) {
      visit(a, b);
      visit(b, a);
    }
    visit(a, a);
  }
  return at;
}

double& xel(double* X, const sub_block& b, int sigma, int lambda) {
  return X[static_cast<std::size_t>(lambda) * b.n2 + static_cast<std::size_t>(sigma - b.n1)];
}

} // namespace

std::int64_t qm_cross_tensor_size(const int* s, int n_at) {
  return walk(nullptr, s, n_at, [](const sub_block&) {});
}

std::int64_t qm_fock_coulomb_mixed(double* X, const double* P, const double* tensor, const int* s, int n_at) {
  return walk(tensor, s, n_at, [&](const sub_block& b) {
    const double* t = b.t;
    for (int i = 0; i < b.nx; ++i)
      for (int j = 0; j <= i; ++j) {
        const double p = (i == j ? 1.0 : 2.0) * P[qm_cross_fock_pk(b.x0 + i, b.x0 + j)];
        for (int k = 0; k < b.ny1; ++k)
          for (int l = 0; l < b.ny2; ++l) xel(X, b, b.y20 + l, b.y10 + k) += p * *t++;
      }
  });
}

std::int64_t qm_fock_coulomb_from_cross(double* F, const double* X, const double* tensor, const int* s,
                                        int n_at) {
  return walk(tensor, s, n_at, [&](const sub_block& b) {
    const double* t = b.t;
    for (int i = 0; i < b.nx; ++i)
      for (int j = 0; j <= i; ++j) {
        double sum = 0.0;
        for (int k = 0; k < b.ny1; ++k)
          for (int l = 0; l < b.ny2; ++l) sum += *t++ * xel(const_cast<double*>(X), b, b.y20 + l, b.y10 + k);
        F[qm_cross_fock_pk(b.x0 + i, b.x0 + j)] += 2.0 * sum;
      }
  });
}

std::int64_t qm_fock_exchange_mixed(double* X, const double* P, const double* tensor, const int* s, int n_at,
                                    double f) {
  if (f == 0.0) return qm_cross_tensor_size(s, n_at);
  return walk(tensor, s, n_at, [&](const sub_block& b) {
    // X(sigma, nu) += f tau(nu lambda|mu sigma) P(lambda, mu): nu, lambda the
    // pair (both orders), mu and sigma the mixed product.
    const double* t = b.t;
    for (int i = 0; i < b.nx; ++i)
      for (int j = 0; j <= i; ++j)
        for (int k = 0; k < b.ny1; ++k) {
          const double pj = f * P[qm_cross_fock_pk(b.x0 + j, b.y10 + k)];
          const double pi = f * P[qm_cross_fock_pk(b.x0 + i, b.y10 + k)];
          for (int l = 0; l < b.ny2; ++l, ++t) {
            xel(X, b, b.y20 + l, b.x0 + i) += *t * pj;
            if (i != j) xel(X, b, b.y20 + l, b.x0 + j) += *t * pi;
          }
        }
  });
}

std::int64_t qm_fock_exchange_from_cross(double* F, const double* X, const double* tensor, const int* s,
                                         int n_at, double f) {
  if (f == 0.0) return qm_cross_tensor_size(s, n_at);
  return walk(tensor, s, n_at, [&](const sub_block& b) {
    // S(mu, nu) = sum_{lambda sigma} tau(mu lambda|nu sigma) X(sigma, lambda),
    // mu, lambda the pair (both orders), nu and sigma the mixed product;
    // F = S + S^T, and for two atoms one packed entry stands for both orders.
    const bool same = b.x0 == b.y10;
    const double* t = b.t;
    for (int i = 0; i < b.nx; ++i)
      for (int j = 0; j <= i; ++j)
        for (int k = 0; k < b.ny1; ++k) {
          double si = 0.0, sj = 0.0;
          for (int l = 0; l < b.ny2; ++l, ++t) {
            si += *t * xel(const_cast<double*>(X), b, b.y20 + l, b.x0 + j);
            if (i != j) sj += *t * xel(const_cast<double*>(X), b, b.y20 + l, b.x0 + i);
          }
          // On one atom S(a, b) and S(b, a) reach the same packed entry from
          // two passes of the loop; a diagonal entry gets both at once.
          F[qm_cross_fock_pk(b.x0 + i, b.y10 + k)] += (same && i == k ? 2.0 * f : f) * si;
          if (i != j) F[qm_cross_fock_pk(b.x0 + j, b.y10 + k)] += (same && j == k ? 2.0 * f : f) * sj;
        }
  });
}

std::int64_t qm_cross_density_products(double* store, const double* P, const double* Y, const int* s, int n_at,
                                       double fc, double fx) {
  return walk(store, s, n_at, [&](const sub_block& b) {
    double* t = const_cast<double*>(b.t);
    for (int i = 0; i < b.nx; ++i)
      for (int j = 0; j <= i; ++j) {
        const double pc = fc * (i == j ? 1.0 : 2.0) * P[qm_cross_fock_pk(b.x0 + i, b.x0 + j)];
        for (int k = 0; k < b.ny1; ++k) {
          const double pj = fx * P[qm_cross_fock_pk(b.x0 + j, b.y10 + k)], pi = fx * P[qm_cross_fock_pk(b.x0 + i, b.y10 + k)];
          for (int l = 0; l < b.ny2; ++l, ++t) {
            const int sg = b.y20 + l;
            double w = pc * xel(const_cast<double*>(Y), b, sg, b.y10 + k) + pj * xel(const_cast<double*>(Y), b, sg, b.x0 + i);
            if (i != j) w += pi * xel(const_cast<double*>(Y), b, sg, b.x0 + j);
            *t += w;
          }
        }
      }
  });
}

std::int64_t qm_fock_coulomb_onecentre_blocks(double* F, const double* P, const double* tensor, const int* s,
                                              int n_at) {
  std::int64_t at = 0;
  for (int a = 0; a < n_at; ++a) {
    const int n = s[a + 1] - s[a], o = n * (n + 1) / 2, s0 = s[a];
    const double* t = tensor + at;
    // Pair numbers p >= q of the block at p(p+1)/2 + q; an off-diagonal
    // pair stands for both of its orders.
    std::vector<int> pi(static_cast<std::size_t>(o)), pj(static_cast<std::size_t>(o));
    for (int i = 0, p = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j, ++p) {
        pi[p] = s0 + i;
        pj[p] = s0 + j;
      }
    std::vector<double> wp(static_cast<std::size_t>(o));
    for (int p = 0; p < o; ++p) wp[p] = (pi[p] == pj[p] ? 1.0 : 2.0) * P[qm_cross_fock_pk(pi[p], pj[p])];
    for (int p = 0; p < o; ++p) {
      double sum = 0.0;
      const double* row = t + static_cast<std::size_t>(p) * (p + 1) / 2;
      for (int q = 0; q <= p; ++q) {
        sum += row[q] * wp[q];
        if (q != p) F[qm_cross_fock_pk(pi[q], pj[q])] += row[q] * wp[p];
      }
      F[qm_cross_fock_pk(pi[p], pj[p])] += sum;
    }
    at += static_cast<std::int64_t>(o) * (o + 1) / 2;
  }
  return at;
}

} // namespace talvero
