#include "correlation/spin_orbital_solvers/so_diis.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/records/diis.hpp"
#include "report/matrix_printers.hpp"

#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

i64 packed_at(i64 r, i64 q) { return r * (r + 1) / 2 + q; }

} // namespace

double so_quotient_shift(std::initializer_list<so_shift_part> parts) {
  // E' - E = <C, R> / (1 + <C, C>), since R0 = R + E C.
  double cr = 0.0, cc = 0.0;
  for (const so_shift_part& p : parts) {
    cr += p.weight * vec_dot(p.c, p.r, p.n);
    cc += p.weight * vec_dot(p.c, p.c, p.n);
  }
  const double shift = cr / (1.0 + cc);
  for (const so_shift_part& p : parts) vec_axpy(p.r, p.c, p.n, -shift);
  return shift;
}

so_diis::so_diis(i64 length, int history)
    : L_(length), H_(history), X_(i64(history) * length), R_(i64(history) * length),
      B_(i64(history) * history), packed_(i64(history) * (history + 1) / 2), w_(history) {}

i64 so_diis::work_doubles(i64 length, int history) {
  const i64 h = history;
  return 2 * h * length + h * h + h * (h + 1) / 2 + h + 5 * 64;
}

void so_diis::extrapolate(std::initializer_list<so_diis_part> parts) {
  const int s = next_;
  double* xs = X_.data() + L_ * s;
  double* rs = R_.data() + L_ * s;
  i64 at = 0;
  for (const so_diis_part& p : parts) {
    vec_copy(xs + at, p.x, p.n);
    vec_copy(rs + at, p.r, p.n);
    at += p.n;
  }
  if (count_ < H_) ++count_;
  next_ = (next_ + 1) % H_;
  // The new row of the residuals' overlaps; the others are kept.
  for (int k = 0; k < count_; ++k) {
    const int q = slot(k);
    const double* rk = R_.data() + L_ * q;
    double b = 0.0;
    i64 off = 0;
    for (const so_diis_part& p : parts) {
      b += p.weight * vec_dot(rs + off, rk + off, p.n);
      off += p.n;
    }
    B_[i64(H_) * s + q] = b;
    B_[i64(H_) * q + s] = b;
  }
  // Over residuals scaled to unit length, so that the short residuals near
  // convergence keep their weight beside the long early ones. Residuals
  // that have become dependent (their overlaps singular, where the weights
  // would not minimise) lose their oldest members.
  for (;;) {
    for (int r = 0; r < count_; ++r)
      for (int q = 0; q <= r; ++q) packed_[packed_at(r, q)] = B_[i64(H_) * slot(r) + slot(q)];
    if (diis_coefficients_scaled(packed_.data(), w_.data(), count_) == count_ || count_ == 1)
      break;
    --count_;
  }
  at = 0;
  for (const so_diis_part& p : parts) {
    vec_fill(p.x, p.n, 0.0);
    vec_fill(p.r, p.n, 0.0);
    for (int k = 0; k < count_; ++k) {
      vec_axpy(p.x, X_.data() + L_ * slot(k) + at, p.n, w_[k]);
      vec_axpy(p.r, R_.data() + L_ * slot(k) + at, p.n, w_[k]);
    }
    at += p.n;
  }
}

void so_diis::print(bool with_overlaps) const {
  if (with_overlaps) {
    std::printf("A:\n");
    out_print_matrix(packed_.data(), count_, 0, 0);
  }
  std::printf("w:\n");
  out_print_matrix(w_.data(), 1, count_, 0);
}

} // namespace talvero
