/*
 * Keeps a ring of recent vectors x and their images H x, together with overlaps, projected matrix
 * elements and couplings to the reference. A new pass overwrites the oldest slot once the ring is
 * full and refreshes just that slot's row and column. The small eigenproblem over the kept passes
 * then gives the coefficients from which x and its residual are rebuilt in place.
 */
#include "correlation/spin_orbital_solvers/so_reference_ritz.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/reference_ritz.hpp"

#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

} // namespace

so_reference_ritz::so_reference_ritz(i64 length, bool linear, double start, int history)
    : L_(length), H_(history), linear_(linear), start_(start), X_(i64(history) * length), Y_(i64(history) * length),
      S_(i64(history) * history), M_(i64(history) * history), h_(history) {}

double so_reference_ritz::dot(const double* u, const double* v,
                              std::initializer_list<so_ritz_part> parts) const {
  double s = 0.0;
  i64 at = 0;
  for (const so_ritz_part& p : parts) {
    s += p.weight * vec_dot(u + at, v + at, p.n);
    at += p.n;
  }
  return s;
}

double so_reference_ritz::extrapolate(double E, std::initializer_list<so_ritz_part> parts) {
  const int s = next_;
  double* xs = X_.data() + L_ * s;
  double* ys = Y_.data() + L_ * s;
  i64 at = 0;
  double hs = 0.0;
  for (const so_ritz_part& p : parts) {
    // H x = r + E x - b.
    vec_copy(xs + at, p.x, p.n);
    vec_copy(ys + at, p.r, p.n);
    vec_axpy(ys + at, p.x, p.n, E);
    if (p.b) {
      vec_axpy(ys + at, p.b, p.n, -1.0);
      hs += p.weight * vec_dot(p.b, p.x, p.n);
    }
    at += p.n;
  }
  h_[s] = hs;
  if (count_ < H_) ++count_;
  next_ = (next_ + 1) % H_;
  // This runs after count_ and next_ have moved, so slot(k) goes from the oldest pass to the
  // newest and includes s itself, which fills the diagonal. With H_ = 8, count_ = 8 and next_ = 3,
  // slot(0) is 3 and slot(7) is 2, the pass just stored.
  for (int k = 0; k < count_; ++k) {
    const int q = slot(k);
    const double* xq = X_.data() + L_ * q;
    const double* yq = Y_.data() + L_ * q;
    S_[i64(H_) * s + q] = S_[i64(H_) * q + s] = dot(xs, xq, parts);
    // M_[H l + k] = <x_k|H x_l>.
    M_[i64(H_) * q + s] = dot(xs, yq, parts);
    M_[i64(H_) * s + q] = dot(xq, ys, parts);
  }
  const int m = count_;
  const std::size_t mm = static_cast<std::size_t>(m), pairs = mm * (mm + 1) / 2;
  // The linear solver takes M as a packed triangle, the general one as a full column-major matrix,
  // because there <x_q|H x_r> and <x_r|H x_q> differ.
  std::vector<double> S(pairs), M(linear_ ? pairs : mm * mm), h(mm);
  for (int r = 0; r < m; ++r) {
    h[std::size_t(r)] = h_[slot(r)];
    for (int q = 0; q < m; ++q) {
      const double mqr = M_[i64(H_) * slot(r) + slot(q)]; // <x_q|H x_r>
      if (!linear_)
        M[std::size_t(q) + mm * std::size_t(r)] = mqr;
      if (q > r) continue;
      S[std::size_t(r) * (r + 1) / 2 + q] = S_[i64(H_) * slot(r) + slot(q)];
      // The symmetric part.
      if (linear_) M[std::size_t(r) * (r + 1) / 2 + q] = 0.5 * (mqr + M_[i64(H_) * slot(q) + slot(r)]);
    }
  }
  const reference_ritz_result ritz =
      linear_ ? reference_ritz_lowest(S.data(), h.data(), M.data(), m)
              : reference_ritz_lowest_general(S.data(), h.data(), M.data(), m);
  if (!ritz.found) return E;
  at = 0;
  // The stored copies make it possible to overwrite x and r here. Combining the kept images with
  // the same coefficients gives b + H x - E x without applying H again.
  for (const so_ritz_part& p : parts) {
    vec_fill(p.x, p.n, 0.0);
    if (p.b)
      vec_copy(p.r, p.b, p.n);
    else
      vec_fill(p.r, p.n, 0.0);
    for (int k = 0; k < m; ++k) {
      const double c = ritz.c[std::size_t(k)];
      vec_axpy(p.x, X_.data() + L_ * slot(k) + at, p.n, c);
      vec_axpy(p.r, Y_.data() + L_ * slot(k) + at, p.n, c);
    }
    vec_axpy(p.r, p.x, p.n, -ritz.energy);
    at += p.n;
  }
  return ritz.energy;
}

} // namespace talvero
