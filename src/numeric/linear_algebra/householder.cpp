// Householder tridiagonalisation of packed symmetric matrices and the
// application of the stored reflectors, serial and MPI-collective.
//
// Reduction. Step k reflects row k and then changes the leading k x k block
// by A_k += u q^T + q u^T. That rank-two update is not applied at once: it is
// kept pending and applied to each row of the block in the same pass that
// forms the next step's product p = A_k u (and to the next reflected row just
// before that row is used). Every matrix element receives exactly the same
// operations as with a separate update pass, but the shrinking block goes
// through memory once per step instead of twice (product, then update).
// The distributed back-transformation delays each reflector the same way
// into the pass that forms the next reflector's dot products.
//
// Fixed summation orders: dot products use four lanes over groups of four
// elements from index 0, combined as (l0 + l1) + (l2 + l3), plus the
// remaining elements added one by one. The serial and distributed forms share
// the kernels, so one process gives the serial result bit for bit.
#include "numeric/linear_algebra/householder.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

// Four-double vectors (GCC vector extension) fix the lane order of the hot
// loops; they never cross a non-inline interface.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace talvero {

namespace {

using v4d = double __attribute__((vector_size(32)));

inline v4d load4(const double* p) {
  v4d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store4(double* p, const v4d& v) { std::memcpy(p, &v, sizeof v); }

inline v4d splat4(double a) { return v4d{a, a, a, a}; }

inline double lanes_sum(const v4d& a) { return (a[0] + a[1]) + (a[2] + a[3]); }

// Packed offset of row i.
inline i64 tri_householder(i64 i) { return i * (i + 1) / 2; }

// Dot product in the fixed order described at the top.
inline double dot4_householder(const double* x, const double* y, i64 n) {
  v4d acc = splat4(0.0);
  i64 j = 0;
  for (; j + 4 <= n; j += 4) acc += load4(x + j) * load4(y + j);
  double tail = 0.0;
  for (; j < n; ++j) tail += x[j] * y[j];
  return lanes_sum(acc) + tail;
}

// y[0..n) -= t * x[0..n).
inline void axpy_minus(double* y, const double* x, i64 n, double t) {
  const v4d tv = splat4(t);
  i64 j = 0;
  for (; j + 4 <= n; j += 4) store4(y + j, load4(y + j) - tv * load4(x + j));
  for (; j < n; ++j) y[j] -= t * x[j];
}

// Pending rank-two update of one packed row of length len:
// row[j] = (row[j] + qi*u[j]) + ui*q[j].
inline void row_rank2(double* row, i64 len, double qi, double ui, const double* u,
                      const double* q) {
  const v4d qv = splat4(qi), uv = splat4(ui);
  i64 j = 0;
  for (; j + 4 <= len; j += 4)
    store4(row + j, (load4(row + j) + qv * load4(u + j)) + uv * load4(q + j));
  for (; j < len; ++j) row[j] = (row[j] + qi * u[j]) + ui * q[j];
}

// One row i of the leading block in the product pass: applies the pending
// update (when uo is given), adds x_i * row[0..i) to p[0..i) and returns
// row[0..i] . x[0..i].
inline double row_update_product(double* row, i64 i, const double* uo, const double* qo,
                                 const double* x, double* p) {
  const double xi = x[i];
  const v4d xv = splat4(xi);
  v4d acc = splat4(0.0);
  i64 j = 0;
  if (uo != nullptr) {
    const double qi = qo[i], ui = uo[i];
    const v4d qv = splat4(qi), uv = splat4(ui);
    for (; j + 4 <= i; j += 4) {
      const v4d r = (load4(row + j) + qv * load4(uo + j)) + uv * load4(qo + j);
      store4(row + j, r);
      store4(p + j, load4(p + j) + xv * r);
      acc += r * load4(x + j);
    }
    double tail = 0.0;
    for (; j < i; ++j) {
      const double r = (row[j] + qi * uo[j]) + ui * qo[j];
      row[j] = r;
      p[j] += xi * r;
      tail += r * x[j];
    }
    const double r = (row[i] + qi * uo[i]) + ui * qo[i];
    row[i] = r;
    tail += r * xi;
    return lanes_sum(acc) + tail;
  }
  for (; j + 4 <= i; j += 4) {
    const v4d r = load4(row + j);
    store4(p + j, load4(p + j) + xv * r);
    acc += r * load4(x + j);
  }
  double tail = 0.0;
  for (; j < i; ++j) {
    p[j] += xi * row[j];
    tail += row[j] * x[j];
  }
  tail += row[i] * xi;
  return lanes_sum(acc) + tail;
}

// Steps 1-3 of the reduction on row k (k + 1 values): sets dk, ek and turns
// the row into the reflector u (u^T u = 2), or zeroes its first k slots when
// the row needs no reflection. Returns true when it was reflected.
bool reflect_row(double* row, i64 k, double& dk, double& ek) {
  const double sigma = dot4_householder(row, row, k - 1);
  dk = row[k];
  const double f = row[k - 1];
  ek = f;
  if (!(sigma > 0x1p-256 * (dk * dk))) {
    vec_fill(row, k, 0.0);
    return false;
  }
  const double g = std::sqrt(f * f + sigma);
  double h = std::fabs(f) + g;
  if (f < 0.0) h = -h;
  ek = f - h;
  const double s = std::sqrt(2.0 / (h * h + sigma));
  vec_scale(row, k - 1, s);
  row[k - 1] = s * h;
  return true;
}

// q = K u - p with K = (u^T p)/2, in place of p (k values).
void form_q(double* p, const double* u, i64 k) {
  const double K = dot4_householder(u, p, k) / 2.0;
  const v4d kv = splat4(K);
  i64 j = 0;
  for (; j + 4 <= k; j += 4) store4(p + j, -load4(p + j) + kv * load4(u + j));
  for (; j < k; ++j) p[j] = -p[j] + K * u[j];
}

double* take_householder(i64 count) {
  return static_cast<double*>(mem(nullptr, std::max<i64>(count, 1) * 8, 1));
}

void give_householder(void* p) { mem(p, 0, -1); }

// Reflector application to a group of NV vectors (NV <= 4) for the dot phase:
// t[j] = u . v_j[0..k).
template <int NV>
inline void dots_group(const double* u, double* const* v, i64 k, double* t) {
  v4d acc[NV];
  for (int j = 0; j < NV; ++j) acc[j] = splat4(0.0);
  i64 i = 0;
  for (; i + 4 <= k; i += 4) {
    const v4d uv = load4(u + i);
    for (int j = 0; j < NV; ++j) acc[j] += load4(v[j] + i) * uv;
  }
  for (int j = 0; j < NV; ++j) {
    double tail = 0.0;
    for (i64 l = i; l < k; ++l) tail += v[j][l] * u[l];
    t[j] = lanes_sum(acc[j]) + tail;
  }
}

// Applies the reflector u (k values) to nb <= 8 vectors: t = u . v, v -= t u.
void reflect_block(const double* u, i64 k, double* V, i64 n, int nb) {
  double* v[8];
  double t[8];
  for (int j = 0; j < nb; ++j) v[j] = V + j * n;
  for (int j0 = 0; j0 < nb; j0 += 4) {
    switch (std::min(4, nb - j0)) {
    case 4: dots_group<4>(u, v + j0, k, t + j0); break;
    case 3: dots_group<3>(u, v + j0, k, t + j0); break;
    case 2: dots_group<2>(u, v + j0, k, t + j0); break;
    default: dots_group<1>(u, v + j0, k, t + j0); break;
    }
  }
  if (nb == 8) {
    v4d tv[8];
    for (int j = 0; j < 8; ++j) tv[j] = splat4(t[j]);
    i64 i = 0;
    for (; i + 4 <= k; i += 4) {
      const v4d uv = load4(u + i);
      for (int j = 0; j < 8; ++j) store4(v[j] + i, load4(v[j] + i) - tv[j] * uv);
    }
    for (; i < k; ++i)
      for (int j = 0; j < 8; ++j) v[j][i] -= t[j] * u[i];
    return;
  }
  for (int j = 0; j < nb; ++j) axpy_minus(v[j], u, k, t[j]);
}

} // namespace

void eig_householder_tridiag(double* A, double* d, double* e, int n) {
  if (n < 1) return;
  double* buf = take_householder(2 * static_cast<i64>(n));
  double* qo = buf;     // pending q
  double* pn = buf + n; // product of the current step, then its q
  const double* uo = nullptr;
  for (i64 k = n - 1; k >= 1; --k) {
    double* row = A + tri_householder(k);
    if (uo != nullptr) row_rank2(row, k + 1, qo[k], uo[k], uo, qo);
    if (!reflect_row(row, k, d[k], e[k])) continue;
    for (i64 i = 0; i < k; ++i) {
      const double s = row_update_product(A + tri_householder(i), i, uo, qo, row, pn);
      pn[i] = s; // rows below i add into pn[i] later
    }
    form_q(pn, row, k);
    std::swap(qo, pn);
    uo = row;
  }
  if (uo != nullptr) row_rank2(A, 1, qo[0], uo[0], uo, qo);
  d[0] = A[0];
  give_householder(buf);
}

namespace {

// The one exchange of a distributed reduction step. Each process hands in
// its part of the product p = A_k u (its rows' terms), the owner of the
// next row that row; every process gets back the same p, summed in process
// order, and the row. With memory shared by the processes the step is one
// barrier: the parts are written into slots that every process reads after
// it, and two sets of slots are taken in turn, so that a set is written
// again only after the barrier that follows everyone's reads of it. Without
// shared memory the parts are summed onto the master and broadcast.
class reduction_exchange {
public:
  explicit reduction_exchange(i64 n) : n_(n), P_(run_state.nproc), me_(run_state.rank) {
    if (P_ > 1) id_ = msg_shared_open(2 * (P_ + 1) * n);
    if (id_ < 0) own_.resize(static_cast<std::size_t>(2 * n));
  }
  reduction_exchange(const reduction_exchange&) = delete;
  reduction_exchange& operator=(const reduction_exchange&) = delete;
  ~reduction_exchange() {
    if (id_ >= 0) msg_shared_close(id_);
  }

  // Where this process forms its part of a product of k values.
  double* part() { return id_ >= 0 ? slots() + me_ * n_ : own_.data(); }

  // Where the owner of the next row puts it (after a product of k values).
  double* row(i64 k) { return id_ >= 0 ? slots() + P_ * n_ : own_.data() + k; }

  // Collective: p (k values, or none when p is null) gets the summed
  // product, next (m values) the row of process owner.
  void exchange(double* p, i64 k, double* next, i64 m, int owner) {
    if (p == nullptr) k = 0;
    if (P_ == 1) {
      if (k > 0) vec_copy(p, own_.data(), k);
      vec_copy(next, own_.data() + k, m);
      return;
    }
    if (id_ >= 0) {
      msg_shared_sync();
      const double* s = slots();
      if (k > 0) {
        vec_copy(p, s, k);
        for (int q = 1; q < P_; ++q) vec_axpy(p, s + q * n_, k, 1.0);
      }
      vec_copy(next, s + P_ * n_, m);
      turn_ ^= 1;
      return;
    }
    double* b = own_.data();
    if (k == 0) {
      message(b, static_cast<int>(m), MSG_DOUBLE, owner, 'b');
    } else {
      if (me_ != owner) vec_fill(b + k, m, 0.0);
      message(b, static_cast<int>(k + m), MSG_DOUBLE, 0, '+');
      message(b, static_cast<int>(k + m), MSG_DOUBLE, 0, 'b');
      vec_copy(p, b, k);
    }
    vec_copy(next, b + k, m);
  }

private:
  double* slots() { return msg_shared_data(id_) + turn_ * (P_ + 1) * n_; }

  i64 n_;
  int P_, me_;
  int id_ = -1;
  int turn_ = 0;
  std::vector<double> own_;
};

} // namespace

void eig_householder_tridiag_all(double* A, double* d, double* e, int n) {
  if (n < 1) return;
  const int P = run_state.nproc;
  const int me = run_state.rank;
  const i64 nn = n;
  // Every process starts from the whole matrix. It forms the products of
  // its rows i = me (mod P) in its copy and keeps each reflector there as
  // it is made; every process makes every reflector from the same numbers,
  // so the copies of the rows it does not own are overwritten before they
  // are read.
  message_long(A, nn * (nn + 1) / 2, MSG_DOUBLE, 0, 'b');
  reduction_exchange x(nn);
  double* buf = take_householder(2 * nn);
  double* qo = buf;      // pending q
  double* pn = buf + nn; // summed product of the current step, then its q
  const double* uo = nullptr;
  // Row k, when step k begins, lacks only the pending update.
  for (i64 k = nn - 1; k >= 1; --k) {
    double* row = A + tri_householder(k);
    if (uo != nullptr) row_rank2(row, k + 1, qo[k], uo[k], uo, qo);
    const bool reflected = reflect_row(row, k, d[k], e[k]);
    double* next = A + tri_householder(k - 1);
    const int o = static_cast<int>((k - 1) % P);
    if (!reflected) {
      // No product pass: the owner's row k-1 still lacks the pending update.
      if (o == me) vec_copy(x.row(0), next, k);
      x.exchange(nullptr, 0, next, k, o);
      continue;
    }
    double* part = x.part();
    vec_fill(part, k, 0.0);
    for (i64 i = me; i < k; i += P) {
      const double s = row_update_product(A + tri_householder(i), i, uo, qo, row, part);
      part[i] += s;
    }
    if (o == me) vec_copy(x.row(k), next, k);
    x.exchange(pn, k, next, k, o);
    form_q(pn, row, k);
    std::swap(qo, pn);
    uo = row;
  }
  if (uo != nullptr) row_rank2(A, 1, qo[0], uo[0], uo, qo);
  d[0] = A[0];
  give_householder(buf);
}

void eig_householder_tridiag_mpi(double* A, double* d, double* e, int n) {
  if (n < 1) return;
  if (run_state.master) {
    eig_householder_tridiag_all(A, d, e, n);
    return;
  }
  const i64 nn = n;
  double* own = take_householder(nn * (nn + 1) / 2 + 2 * nn);
  eig_householder_tridiag_all(own + 2 * nn, own, own + nn, n);
  give_householder(own);
}

void eig_householder_back(const double* A, double* V, int n, int m, int dir) {
  if (m <= 0 || n < 3) return;
  for (i64 b0 = 0; b0 < m; b0 += 8) {
    const int nb = static_cast<int>(std::min<i64>(8, m - b0));
    double* Vb = V + b0 * n;
    for (i64 s = 2; s < n; ++s) {
      const i64 k = dir >= 0 ? s : n + 1 - s;
      const double* u = A + tri_householder(k);
      if (u[k - 1] == 0.0) continue; // skipped row: P_k = I
      reflect_block(u, k, Vb, n, nb);
    }
  }
}

double* mat_rows_scatter_mpi(const double* M, int nrows, int ncols) {
  const int P = run_state.nproc;
  const int me = run_state.rank;
  const i64 nloc = (P + nrows - me - 1) / P;
  double* local = take_householder(nloc * ncols);
  double* row = take_householder(ncols);
  for (int r = 0; r < nrows; ++r) {
    const int o = r % P;
    const i64 t = r / P;
    if (run_state.master) {
      mat_block_copy(const_cast<double*>(M), row, nrows, ncols, 1, r, 0, 1, ncols, 1);
      if (o != me) {
        message(row, ncols, MSG_DOUBLE, o, 's');
        continue;
      }
    } else if (o == me) {
      message(row, ncols, MSG_DOUBLE, 0, 'r');
    } else {
      continue;
    }
    for (i64 c = 0; c < ncols; ++c) local[c * nloc + t] = row[c];
  }
  give_householder(row);
  return local;
}

void mat_rows_gather_mpi(double* M, const double* local, int nrows, int ncols) {
  const int P = run_state.nproc;
  const int me = run_state.rank;
  const i64 nloc = (P + nrows - me - 1) / P;
  double* row = take_householder(ncols);
  for (int r = 0; r < nrows; ++r) {
    const int o = r % P;
    const i64 t = r / P;
    if (o == me) {
      for (i64 c = 0; c < ncols; ++c) row[c] = local[c * nloc + t];
      if (!run_state.master) {
        message(row, ncols, MSG_DOUBLE, 0, 's');
        continue;
      }
    } else if (run_state.master) {
      message(row, ncols, MSG_DOUBLE, o, 'r');
    } else {
      continue;
    }
    mat_block_copy(M, row, nrows, ncols, 1, r, 0, 1, ncols, 0);
  }
  give_householder(row);
}

void eig_householder_back_mpi(const double* A, double* V, int n, int dir) {
  if (n < 1) return;
  const int P = run_state.nproc;
  if (P < 2) {
    if (run_state.master) eig_householder_back(A, V, n, n, dir);
    return;
  }
  // Every process applies all reflectors to its own range of whole vectors
  // with the serial kernel, so each vector gets exactly the serial
  // arithmetic; the only traffic is one broadcast of the reflectors and one
  // scatter and gather of the vectors. Ranges are whole blocks of 8 vectors.
  const bool master = run_state.master != 0;
  const i64 nn = n, blocks = (nn + 7) / 8;
  auto first_vector = [&](int p) { return std::min(nn, 8 * (blocks * p / P)); };
  const i64 na = nn * (nn + 1) / 2;
  double* reflectors = master ? nullptr : take_householder(na);
  const double* R = master ? A : reflectors;
  message_long(const_cast<double*>(R), na, MSG_DOUBLE, 0, 'b');
  const int me = run_state.rank;
  const i64 v0 = first_vector(me), count = first_vector(me + 1) - v0;
  double* mine = master ? V + v0 * nn : take_householder(count * nn);
  // Moves every process's share of the vectors between the master's V and
  // the process: out ('s' on the master) before, back ('r') after.
  auto move_shares = [&](char master_dir) {
    const char own_dir = master_dir == 's' ? 'r' : 's';
    if (master) {
      for (int p = 1; p < P; ++p) {
        const i64 p0 = first_vector(p), c = first_vector(p + 1) - p0;
        msg_post(V + p0 * nn, c * nn, MSG_DOUBLE, p, master_dir);
      }
    } else {
      msg_post(mine, count * nn, MSG_DOUBLE, 0, own_dir);
    }
    msg_complete_posted();
  };
  move_shares('s');
  eig_householder_back(R, mine, n, static_cast<int>(count), dir);
  move_shares('r');
  if (!master) {
    give_householder(mine);
    give_householder(reflectors);
  }
}

} // namespace talvero
