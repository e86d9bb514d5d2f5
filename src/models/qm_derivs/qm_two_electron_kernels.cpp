// Two-electron gradient and Hessian kernels of the dense path.
#include "models/qm_derivs/qm_two_electron_kernels.hpp"

#include "models/qm_derivs/qm_one_electron_terms.hpp"
#include "models/qm_kernels/qm_block_tensor.hpp"
#include "runtime/run.hpp"

#include <cstddef>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

i64 kernel_tri(i64 n) { return n * (n + 1) / 2; }

double dot(const double* x, const double* y, i64 n) {
  double s = 0.0;
  for (i64 i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}

// Where the blocks of each atom and atom pair lie in the first-set store.
struct first_set_offsets {
  std::vector<i64> onecentre;  // per atom
  std::vector<i64> pair;       // pair (B, A), B < A, at A (A - 1)/2 + B
  i64 size = 0;
};

first_set_offsets first_set_layout(const qm_1e_layout& l, int n) {
  first_set_offsets o;
  o.onecentre.assign(static_cast<std::size_t>(n), 0);
  o.pair.assign(static_cast<std::size_t>(kernel_tri(n - 1)), 0);
  auto m = [&](int a) { return static_cast<i64>(l.first[a + 1] - l.first[a]); };
  i64 off = kernel_tri(kernel_tri(m(0)));
  for (int A = 1; A < n; ++A) {
    for (int B = 0; B < A; ++B) {
      o.pair[static_cast<std::size_t>(kernel_tri(A - 1) + B)] = off;
      const i64 mA = m(A), mB = m(B);
      off += kernel_tri(mA) * kernel_tri(mB) + kernel_tri(mA) * mA * mB + kernel_tri(mB) * mA * mB + kernel_tri(mA * mB);
    }
    o.onecentre[static_cast<std::size_t>(A)] = off;
    off += kernel_tri(kernel_tri(m(A)));
  }
  o.size = off;
  return o;
}

// The walk over the atom pairs (B, A), B < A: the derivative tensors of
// the pair (order 1: three components, order 2: six) contracted with the
// store's blocks of the pair and of both atoms' one-centre blocks; add(A,
// B, s) receives the contractions.
template <class Add>
i64 first_set_walk(const double* store, const double* pos, const int* z, const qmdata_rec* q, int n, int order,
                   int hybrid, const Add& add) {
  if (n < 1) return 0;
  const qm_1e_layout l = qm_one_electron_layout(q, z, n);
  const first_set_offsets o = first_set_layout(l, n);
  const int ncomp = order == 1 ? 3 : 6;
  std::vector<double> D;
  for (int A = 1; A < n; ++A)
    for (int B = 0; B < A; ++B) {
      const i64 mA = l.first[A + 1] - l.first[A], mB = l.first[B + 1] - l.first[B];
      const i64 size = qm_pair_block_tensor_derivs(nullptr, pos, z, q, A, B, order, hybrid);
      D.resize(static_cast<std::size_t>(ncomp * size));
      qm_pair_block_tensor_derivs(D.data(), pos, z, q, A, B, order, hybrid);
      // The two-atom tensor: B's one-centre block, the pair blocks (the
      // reserved slot last), A's one-centre block.
      const i64 nB = kernel_tri(kernel_tri(mB)), nA = kernel_tri(kernel_tri(mA));
      const i64 moving = kernel_tri(mA) * kernel_tri(mB) + kernel_tri(mA) * mA * mB + kernel_tri(mB) * mA * mB;
      const double* wB = store + o.onecentre[static_cast<std::size_t>(B)];
      const double* wP = store + o.pair[static_cast<std::size_t>(kernel_tri(A - 1) + B)];
      const double* wA = store + o.onecentre[static_cast<std::size_t>(A)];
      double s[6] = {0, 0, 0, 0, 0, 0};
      for (int c = 0; c < ncomp; ++c) {
        const double* d = D.data() + c * size;
        s[c] = dot(d, wB, nB) + dot(d + nB, wP, moving) + dot(d + size - nA, wA, nA);
      }
      add(A, B, s);
    }
  return o.size;
}

bool any_second_set(const qm_1e_layout& l) { return l.n2 > 0; }

// The second-set store (level above 1: all of it, else the part linear in
// the second set): for every pair A > B the contractions of its moving
// sub-blocks' derivatives (order 1: by R_A; order 2: the six second
// derivatives) with the store, add(A, B, s); returns the store length.
template <class Add>
i64 second_set_walk(const double* store, const double* pos, const int* z, const qmdata_rec* q, int n, int level,
                    int order, const Add& add) {
  if (n < 1) return 0;
  const qm_1e_layout l = qm_one_electron_layout(q, z, n);
  std::vector<int> s(static_cast<std::size_t>(2 * n + 1), 0);
  for (int a = 0; a <= n; ++a) s[static_cast<std::size_t>(a)] = l.first[a];
  for (int a = 1; a <= n; ++a) s[static_cast<std::size_t>(n + a)] = l.n1 + l.second[a];
  i64 size1 = 0, size2 = 0;
  qm_block_tensor_sizes(&size1, &size2, s.data(), n, level > 1 ? 2 : 1);
  if (n < 2 || !any_second_set(l)) return size2;
  const bool all = level > 1;
  auto onecentre = [&](int a) {
    const i64 m1 = l.first[a + 1] - l.first[a], m2 = l.second[a + 1] - l.second[a];
    const i64 h = kernel_tri(m1), x = m1 * m2, m = kernel_tri(m2);
    return all ? h * m + kernel_tri(m) + h * x + m * x + kernel_tri(x) : h * x;
  };
  const int ncomp = order == 1 ? 3 : 6;
  std::vector<double> D;
  i64 off = onecentre(0);
  for (int A = 1; A < n; ++A) {
    for (int B = 0; B < A; ++B) {
      const i64 size = qm_pair_block_tensor_set2_derivs(nullptr, pos, z, q, A, B, level, order);
      D.resize(static_cast<std::size_t>(ncomp * size));
      qm_pair_block_tensor_set2_derivs(D.data(), pos, z, q, A, B, level, order);
      // The two-atom part: B's one-centre blocks, the pair sub-blocks, A's.
      const i64 head = onecentre(B), moving = size - head - onecentre(A);
      double w[6] = {0, 0, 0, 0, 0, 0};
      for (int c = 0; c < ncomp; ++c) w[c] = dot(D.data() + c * size + head, store + off, moving);
      add(A, B, w);
      off += moving;
    }
    off += onecentre(A);
  }
  return size2;
}

// Adds the pair terms s (d/dR_A) to the gradient.
auto gradient_adder(double* gradient) {
  return [gradient](int A, int B, const double* s) {
    for (int c = 0; c < 3; ++c) {
      gradient[3 * A + c] += s[c];
      gradient[3 * B + c] -= s[c];
    }
  };
}

// Adds the pair terms s = (xx, yx, yy, zx, zy, zz) of the second
// derivatives by either atom to the packed Hessian.
auto hessian_adder(double* hessian) {
  return [hessian](int A, int B, const double* s) {
    auto at = [hessian](i64 r, i64 c) -> double& { return hessian[r * (r + 1) / 2 + c]; };
    auto S = [s](int r, int c) { return r >= c ? s[r * (r + 1) / 2 + c] : s[c * (c + 1) / 2 + r]; };
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        if (c <= r) {
          at(3 * A + r, 3 * A + c) += S(r, c);
          at(3 * B + r, 3 * B + c) += S(r, c);
        }
        at(3 * A + r, 3 * B + c) -= S(r, c);
      }
  };
}

} // namespace

std::int64_t qm_grad_2e_first_set(double* gradient, const double* store, const double* pos, const int* z,
                                  const qmdata_rec* q, int n, int hybrid) {
  return first_set_walk(store, pos, z, q, n, 1, hybrid, gradient_adder(gradient));
}

std::int64_t qm_grad_2e_second_set(double* gradient, const double* store, const double* pos, const int* z,
                                   const qmdata_rec* q, int n, int level) {
  return second_set_walk(store, pos, z, q, n, level, 1, gradient_adder(gradient));
}

std::int64_t qm_grad_2e_all(double* gradient, const double* store, const double* pos, const int* z,
                            const qmdata_rec* q, int n) {
  const i64 first = qm_grad_2e_first_set(gradient, store, pos, z, q, n);
  return qm_grad_2e_second_set(gradient, store + first, pos, z, q, n, 4);
}

std::int64_t qm_hess_2e_first_set(double* hessian, const double* store, const double* pos, const int* z,
                                  const qmdata_rec* q, int n) {
  return first_set_walk(store, pos, z, q, n, 2, 1, hessian_adder(hessian));
}

std::int64_t qm_hess_2e_second_set(double* hessian, const double* store, const double* pos, const int* z,
                                   const qmdata_rec* q, int n, int level) {
  return second_set_walk(store, pos, z, q, n, level, 2, hessian_adder(hessian));
}

std::int64_t qm_hess_2e_all(double* hessian, const double* store, const double* pos, const int* z,
                            const qmdata_rec* q, int n) {
  const i64 first = qm_hess_2e_first_set(hessian, store, pos, z, q, n);
  return qm_hess_2e_second_set(hessian, store + first, pos, z, q, n, 4);
}

} // namespace talvero
