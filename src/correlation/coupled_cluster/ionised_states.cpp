// CISDI: sigma vectors of the one-hole and two-hole-one-particle space and
// the subspace iteration over them; CCSDI: one state of the similarity-
// transformed Hamiltonian over that space.
#include "correlation/coupled_cluster/ionised_states.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/kernel_support.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/record_names.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/records/diis.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

using cck::i64;

// The sigma assembled from the integral blocks each process holds: every
// process sees the whole vector (small: o + v o^2), adds the terms of its own
// integral blocks to a full-size partial result, and the partials are summed
// onto the master, which writes g and hands each block of G to its owner.
class cisdi_sigma {
public:
  cisdi_sigma(const dcc_ionised_records& r, int o, int v)
      : r_(r), o_(o), v_(v), vo_(i64(v) * o), voo_(vo_ * o) {}

  void run(const char* x_rec, const char* X_rec, const char* g, const char* G) {
    gather_vector(x_rec, X_rec);
    s_.assign(std::size_t(o_), 0.0);
    S_.assign(std::size_t(voo_), 0.0);
    if (cck::master()) one_electron_terms();
    hole_integral_terms();
    hole_ladder_terms();
    particle_hole_terms();
    direct_terms();
    cck::reduce(s_.data(), o_, 0);
    cck::reduce(S_.data(), voo_, 0);
    if (cck::master()) rec_write(g, 0, s_.data(), 8 * i64(o_));
    const cck::slices out{G, vo_, o_};
    for (int j = 0; j < o_; ++j) cck::slice_from_master(out, j, S_.data() + j * vo_);
  }

private:
  // X(a; i, j) and X'(a; i, j) = 2 X(a; i, j) - X(a; j, i).
  double& S(int a, int i, int j) { return S_[std::size_t(a + v_ * (i + i64(o_) * j))]; }
  double X(int a, int i, int j) const { return X_[std::size_t(a + v_ * (i + i64(o_) * j))]; }
  double Xp(int a, int i, int j) const { return Xp_[std::size_t(a + v_ * (i + i64(o_) * j))]; }

  void gather_vector(const char* x_rec, const char* X_rec) {
    x_.resize(std::size_t(o_));
    cck::read_broadcast(x_rec, x_.data(), o_);
    X_.resize(std::size_t(voo_));
    cck::gather_slices(cck::slices{X_rec, vo_, o_}, o_, X_.data());
    Xp_.resize(std::size_t(voo_));
    for (int j = 0; j < o_; ++j)
      for (int i = 0; i < o_; ++i)
        for (int a = 0; a < v_; ++a)
          Xp_[std::size_t(a + v_ * (i + i64(o_) * j))] = 2.0 * X(a, i, j) - X(a, j, i);
  }

  // Orbital energies and the occupied-virtual Fock block (master):
  //   s(i) = -e_i x(i) + sum_(j,a) F(a, j) X'(a; j, i),
  //   S(a; i, j) = F(a, i) x(j) + (e_a - e_i - e_j) X(a; i, j).
  void one_electron_terms() {
    std::vector<double> eo(static_cast<std::size_t>(o_)), ev(static_cast<std::size_t>(v_)),
        F(static_cast<std::size_t>(vo_));
    rec_read(r_.eo, 0, eo.data(), 8 * i64(o_));
    rec_read(r_.ev, 0, ev.data(), 8 * i64(v_));
    rec_read(r_.Fvo, 0, F.data(), 8 * vo_);
    for (int k = 0; k < o_; ++k) {
      double t = -eo[std::size_t(k)] * x_[std::size_t(k)];
      for (int j = 0; j < o_; ++j)
        for (int a = 0; a < v_; ++a) t += F[std::size_t(a + v_ * j)] * Xp(a, j, k);
      s_[std::size_t(k)] += t;
    }
    for (int j = 0; j < o_; ++j)
      for (int i = 0; i < o_; ++i)
        for (int a = 0; a < v_; ++a)
          S(a, i, j) += F[std::size_t(a + v_ * i)] * x_[std::size_t(j)] +
                        (ev[std::size_t(a)] - eo[std::size_t(i)] - eo[std::size_t(j)]) * X(a, i, j);
  }

  // Block l of the vooo record holds (aj|il) at a + v i + v o j:
  //   s(l) -= sum_(i,j,a) (aj|il) X'(a; j, i),  S(a; j, i) -= sum_l (aj|il) x(l).
  void hole_integral_terms() {
    const cck::slices R{r_.vooo, voo_, o_};
    std::vector<double> b(static_cast<std::size_t>(voo_));
    for (int l = 0; l < o_; ++l) {
      if (!drec_owns(l)) continue;
      R.read(l, b.data());
      const double xl = x_[std::size_t(l)];
      double t = 0.0;
      for (int j = 0; j < o_; ++j)
        for (int i = 0; i < o_; ++i)
          for (int a = 0; a < v_; ++a) {
            const double w = b[std::size_t(a + v_ * (i + i64(o_) * j))];
            t += w * Xp(a, j, i);
            S(a, j, i) -= w * xl;
          }
      s_[std::size_t(l)] -= t;
    }
  }

  // Block y of the oooo record holds (xm|iy) at x + o i + o^2 m:
  //   S(a; x, y) += sum_(i,m) (xm|iy) X(a; m, i).
  void hole_ladder_terms() {
    const i64 o3 = i64(o_) * o_ * o_;
    const cck::slices R{r_.oooo, o3, o_};
    std::vector<double> b(static_cast<std::size_t>(o3));
    for (int y = 0; y < o_; ++y) {
      if (!drec_owns(y)) continue;
      R.read(y, b.data());
      for (int m = 0; m < o_; ++m)
        for (int i = 0; i < o_; ++i)
          for (int x = 0; x < o_; ++x) {
            const double w = b[std::size_t(x + o_ * (i + i64(o_) * m))];
            if (w == 0.0) continue;
            for (int a = 0; a < v_; ++a) S(a, x, y) += w * X(a, m, i);
          }
    }
  }

  // Block j of the vvoo record holds (dk|cj) at d + v c + v^2 k:
  //   S(d; k, i) += sum_(j,c) (dk|cj) X'(c; j, i).
  void particle_hole_terms() {
    const i64 vvo = i64(v_) * v_ * o_;
    const cck::slices R{r_.vvoo, vvo, o_};
    std::vector<double> b(static_cast<std::size_t>(vvo));
    for (int j = 0; j < o_; ++j) {
      if (!drec_owns(j)) continue;
      R.read(j, b.data());
      for (int i = 0; i < o_; ++i)
        for (int k = 0; k < o_; ++k)
          for (int c = 0; c < v_; ++c) {
            const double xc = Xp(c, j, i);
            if (xc == 0.0) continue;
            const double* w = b.data() + std::size_t(v_ * (c + i64(v_) * k));
            for (int d = 0; d < v_; ++d) S(d, k, i) += w[d] * xc;
          }
    }
  }

  // Block i of the vovo record holds (ba|ji) at b + v a + v^2 j:
  //   S(b; k, i) -= sum_(j,a) (ba|ji) X(a; k, j)   (block i),
  //   S(b; j, i) -= sum_(k,a) (ba|jk) X(a; k, i)   (block k).
  void direct_terms() {
    const i64 vvo = i64(v_) * v_ * o_;
    const cck::slices R{r_.vovo, vvo, o_};
    std::vector<double> b(static_cast<std::size_t>(vvo));
    for (int blk = 0; blk < o_; ++blk) {
      if (!drec_owns(blk)) continue;
      R.read(blk, b.data());
      for (int j = 0; j < o_; ++j)
        for (int a = 0; a < v_; ++a) {
          const double* w = b.data() + std::size_t(v_ * (a + i64(v_) * j));
          for (int k = 0; k < o_; ++k) {
            const double x1 = X(a, k, j); // first term, i = blk
            const double x2 = X(a, blk, k); // second term with (j, k) -> (j, blk), i = k
            for (int bb = 0; bb < v_; ++bb) {
              S(bb, k, blk) -= w[bb] * x1;
              S(bb, j, k) -= w[bb] * x2;
            }
          }
        }
    }
  }

  const dcc_ionised_records& r_;
  int o_, v_;
  i64 vo_, voo_;
  std::vector<double> x_, X_, Xp_, s_, S_;
};

// The vector records of the subspace iteration and the metric over them.
struct ionised_vectors {
  int o, v;
  // out[k] = <X[a + k] | Y[b]> for k < count (valid on the master).
  void dot(const char* xo, const char* xvoo, const char* yo, const char* yvoo, double* out, int a,
           int b, int count) const {
    drec_dot_distributed_swap(xvoo, yvoo, out, a, b, count, o, v);
    if (cck::master()) drec_dot_replicated_add(xo, yo, out, a, b, count, o);
  }
  // dst[slot d] = scale dst[slot d] + sum_k w[k] src[slot s + k].
  void combine(const char* dst_o, const char* dst_voo, const char* src_o, const char* src_voo,
               const double* w, int d, int s, int count, double scale) const {
    drec_combine_replicated(dst_o, src_o, w, d, s, count, scale, o, 1);
    drec_combine_distributed(dst_voo, src_voo, w, d, s, count, scale, o, v);
  }
};

// A decision of the master, known to every process.
bool broadcast_flag(bool value) {
  int f = cck::master() && value ? 1 : 0;
  message(&f, 1, MSG_INT, 0, 'b');
  return f != 0;
}

double broadcast_value(double value) {
  double x = cck::master() ? value : 0.0;
  cck::bcast(&x, 1, 0);
  return x;
}

// The largest one-hole amplitudes (at most 16, down to 0.1), master.
void print_largest_holes(const double* h, int o) {
  std::vector<int> order(static_cast<std::size_t>(o));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int p, int q) { return std::fabs(h[p]) > std::fabs(h[q]); });
  for (int k = 0; k < std::min(o, 16); ++k) {
    const int i = order[std::size_t(k)];
    if (std::fabs(h[i]) < 0.1) break;
    std::printf(" %2d    -> *     : %10.7lf\n", i + 1, h[i]);
  }
  std::fflush(stdout);
}

void print_largest_holes(const char* x, int o) {
  if (!cck::master()) return;
  std::vector<double> h(static_cast<std::size_t>(o));
  rec_read(x, 0, h.data(), 8 * i64(o));
  print_largest_holes(h.data(), o);
}

// The whole of a dealt record on the master (blocks of `size` doubles).
std::vector<double> gather_on_master(const char* name, i64 size, int dealt) {
  std::vector<double> all(cck::master() ? std::size_t(size * dealt) : 0);
  std::vector<double> buf(static_cast<std::size_t>(size));
  const cck::slices x{name, size, dealt};
  for (int s = 0; s < dealt; ++s) {
    cck::slice_to_master(x, s, buf.data());
    if (cck::master()) std::copy(buf.begin(), buf.end(), all.begin() + std::ptrdiff_t(s * size));
  }
  return all;
}

// out[((p n1 + q) n2 + r) n3 + s] = d[at(p, q, r, s)] over the extents n of
// the in-core layout (master; d the gathered record).
template <class Offset>
std::vector<double> reordered(const std::vector<double>& d, const i64 (&n)[4], Offset at) {
  std::vector<double> out;
  if (!cck::master()) return out;
  out.reserve(d.size());
  for (i64 p = 0; p < n[0]; ++p)
    for (i64 q = 0; q < n[1]; ++q)
      for (i64 r = 0; r < n[2]; ++r)
        for (i64 s = 0; s < n[3]; ++s) out.push_back(d[std::size_t(at(p, q, r, s))]);
  return out;
}

// The blocks of the CCSD ionised-state operator in the in-core layouts,
// from the dealt records (first index fastest, the last index dealt).
struct ccsdi_blocks {
  int o, v;
  std::vector<double> Foo, Fvo, Fvv, oooo, vooo, vvoo, vovo, vvvo, T1, T2, eo, ev;

  ccsdi_blocks(const dcc_ccsdi_request& q, int o_, int v_) : o(o_), v(v_) {
    const i64 O = o, V = v;
    // [i][j][k][l] = (ik|jl) = record (i, j, k, l).
    oooo = reordered(gather_on_master(q.ints.oooo, O * O * O, o), {O, O, O, O},
                     [&](i64 i, i64 j, i64 k, i64 l) { return i + O * (j + O * (k + O * l)); });
    // [i][j][k][a] = (ik|ja) = (aj|ki) = record (a, k, j, i).
    vooo = reordered(gather_on_master(q.ints.vooo, V * O * O, o), {O, O, O, V},
                     [&](i64 i, i64 j, i64 k, i64 a) { return a + V * (k + O * (j + O * i)); });
    // [i][j][a][b] = (ia|jb) = (bj|ai) = record (b, a, j, i).
    vvoo = reordered(gather_on_master(q.ints.vvoo, V * V * O, o), {O, O, V, V},
                     [&](i64 i, i64 j, i64 a, i64 b) { return b + V * (a + V * (j + O * i)); });
    // [i][a][j][b] = (ij|ab) = (ba|ji) = record (b, a, j, i).
    vovo = reordered(gather_on_master(q.ints.vovo, V * V * O, o), {O, V, O, V},
                     [&](i64 i, i64 a, i64 j, i64 b) { return b + V * (a + V * (j + O * i)); });
    // [i][a][b][c] = (ib|ac) = (ca|bi) = record (c, b, a, i).
    vvvo = reordered(gather_on_master(q.vvvo, V * V * V, o), {O, V, V, V},
                     [&](i64 i, i64 a, i64 b, i64 c) { return c + V * (b + V * (a + V * i)); });
    // [i][j][a][b] = record (a, b, i, j).
    T2 = reordered(gather_on_master(q.T2, V * V * O, o), {O, O, V, V},
                   [&](i64 i, i64 j, i64 a, i64 b) { return a + V * (b + V * (i + O * j)); });
    if (!cck::master()) return;
    // Replicated: T1 and Fvo (a + v i) are already [i][a]; canonical
    // orbitals give the diagonal occupied and virtual Fock blocks.
    T1.resize(std::size_t(V * O));
    Fvo.resize(std::size_t(V * O));
    eo.resize(std::size_t(O));
    ev.resize(std::size_t(V));
    rec_read(q.T1, 0, T1.data(), 8 * V * O);
    rec_read(q.ints.Fvo, 0, Fvo.data(), 8 * V * O);
    rec_read(q.ints.eo, 0, eo.data(), 8 * O);
    rec_read(q.ints.ev, 0, ev.data(), 8 * V);
    Foo.assign(std::size_t(O * O), 0.0);
    Fvv.assign(std::size_t(V * V), 0.0);
    for (i64 i = 0; i < O; ++i) Foo[std::size_t(i * O + i)] = eo[std::size_t(i)];
    for (i64 a = 0; a < V; ++a) Fvv[std::size_t(a * V + a)] = ev[std::size_t(a)];
  }

  icc_ionised_blocks view() const {
    return {o,           v,           Foo.data(),  Fvo.data(), Fvv.data(),
            oooo.data(), vooo.data(), vvoo.data(), vovo.data(), vvvo.data(),
            T1.data(),   T2.data()};
  }
};

// Diagonal step denominators kept away from zero.
double guarded(double d) {
  constexpr double floor = 1e-6;
  if (std::fabs(d) >= floor) return d;
  return d < 0.0 ? -floor : floor;
}

// DIIS over a circular history of vectors and residuals of length L in the
// metric of the ionised space (master): the newest pair is stored, then both
// are replaced by their extrapolated combinations. Dependent residuals
// restart the history from the newest pair (a plain step).
class ionised_diis {
public:
  using product = double (*)(const double*, const double*, int, int);
  ionised_diis(i64 L, int o, int v, product dot)
      : L_(L), o_(o), v_(v), dot_(dot), xs_(std::size_t(kHistory * L)),
        rs_(std::size_t(kHistory * L)), B_(std::size_t(kHistory * (kHistory + 1) / 2)),
        c_(std::size_t(kHistory)) {}
  void step(double* x, double* r) {
    std::copy_n(x, L_, xs_.begin() + std::ptrdiff_t(position_ * L_));
    std::copy_n(r, L_, rs_.begin() + std::ptrdiff_t(position_ * L_));
    const int newest = position_;
    if (count_ < kHistory) ++count_;
    position_ = (position_ + 1) % kHistory;
    for (int j = 0; j < count_; ++j)
      for (int k = 0; k <= j; ++k)
        B_[std::size_t(j * (j + 1) / 2 + k)] = dot_(rs_.data() + k * L_, rs_.data() + j * L_, o_, v_);
    if (diis_coefficients(B_.data(), c_.data(), count_) < count_) {
      if (newest != 0) {
        std::copy_n(xs_.begin() + std::ptrdiff_t(newest * L_), L_, xs_.begin());
        std::copy_n(rs_.begin() + std::ptrdiff_t(newest * L_), L_, rs_.begin());
      }
      count_ = 1;
      position_ = 1;
      return;
    }
    std::fill_n(x, L_, 0.0);
    std::fill_n(r, L_, 0.0);
    for (int k = 0; k < count_; ++k) {
      const double w = c_[std::size_t(k)];
      const double* xk = xs_.data() + k * L_;
      const double* rk = rs_.data() + k * L_;
      for (i64 n = 0; n < L_; ++n) {
        x[n] += w * xk[n];
        r[n] += w * rk[n];
      }
    }
  }

private:
  static constexpr int kHistory = 8;
  i64 L_;
  int o_, v_;
  product dot_;
  std::vector<double> xs_, rs_, B_, c_;
  int count_ = 0, position_ = 0;
};

// <p|r> = sum_i p(i) r(i) + sum X_p[i][j][a] (2 X_r[i][j][a] - X_r[j][i][a]).
double ionised_dot(const double* p, const double* r, int o, int v) {
  double s = 0.0;
  for (int i = 0; i < o; ++i) s += p[i] * r[i];
  const double* P = p + o;
  const double* Q = r + o;
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) {
      const double* pij = P + (i * o + j) * v;
      const double* pji = P + (j * o + i) * v;
      const double* qij = Q + (i * o + j) * v;
      for (i64 a = 0; a < v; ++a) s += (2.0 * pij[a] - pji[a]) * qij[a];
    }
  return s;
}

} // namespace

void dcc_cisdi_sigma(const dcc_ionised_records& r, const char* x, const char* X, const char* g,
                     const char* G, int o, int v) {
  cisdi_sigma(r, o, v).run(x, X, g, G);
}

bool dcc_cisdi_request_fits(const char* word, int n_states, int target, int max_iter, int o) {
  bool fits = true;
  if (n_states < 1 || n_states > o || target < 0 || target >= n_states) {
    if (cck::master())
      std::printf("\n theory %s: ionised state %d of %d selected; %d occupied orbitals give at"
                  " most %d ionised states (one started from each), and the state must lie in"
                  " 1..%d\n",
                  word, target + 1, n_states, o, o, std::max(n_states, 1));
    fits = false;
  } else if (max_iter < 2) {
    if (cck::master())
      std::printf("\n theory %s: the iteration limit (key iterations of the ci group) is %d;"
                  " the subspace iteration needs at least 2\n",
                  word, max_iter);
    fits = false;
  }
  return fits;
}

double dcc_cisdi_solver(const dcc_cisdi_request& q, double eref, int o, int v) {
  const int nst = q.n_states, Kmax = (q.max_iter + 1) * nst;
  const ionised_vectors vec{o, v};
  const char* xo = rec::dcc_Xo;
  const char* xvoo = rec::dcc_Xvoo;
  const char* yo = rec::dcc_Yo;
  const char* yvoo = rec::dcc_Yvoo;
  const char* go = rec::dcc_Go;
  const char* gvoo = rec::dcc_Gvoo;
  const char* to = q.work_o;
  const char* tvoo = q.work_voo;
  drec_create(xo, o, 1, 0, 0, Kmax);
  drec_create(yo, o, 1, 0, 0, Kmax);
  drec_create(xvoo, v, o, 1, o, Kmax);
  drec_create(yvoo, v, o, 1, o, Kmax);
  drec_create(go, o, 1, 0, 0, 1);
  drec_create(gvoo, v, o, 1, o, 1);

  // Starting vectors: the highest occupied orbitals, highest first.
  for (int s = 0; s < nst; ++s) {
    vec.combine(xo, xvoo, xo, xvoo, nullptr, s, 0, 0, 0.0);
    if (cck::master()) {
      const double one = 1.0;
      rec_write(xo, 8 * (i64(s) * o + (o - 1 - s)), &one, 8);
    }
  }
  // Master arrays: the packed subspace matrix, its eigenvectors and values.
  std::vector<double> H, Hc, U, lambda;
  std::vector<double> norm(static_cast<std::size_t>(nst), 0.0), w(static_cast<std::size_t>(Kmax));
  if (cck::master()) {
    H.assign(std::size_t(Kmax) * (Kmax + 1) / 2, 0.0);
    U.assign(std::size_t(Kmax) * Kmax, 0.0);
    lambda.assign(std::size_t(Kmax), 0.0);
  }
  std::vector<double> col(static_cast<std::size_t>(Kmax));
  int K = nst, done = 0, iter = 0, Kdiag = 0;
  bool converged = false;
  for (;;) {
    // Sigma vectors of the new trial vectors and their subspace columns.
    for (int m = done; m < K; ++m) {
      const double one[1] = {1.0};
      vec.combine(to, tvoo, xo, xvoo, one, 0, m, 1, 0.0);
      dcc_cisdi_sigma(q.ints, to, tvoo, go, gvoo, o, v);
      vec.combine(yo, yvoo, go, gvoo, one, m, 0, 1, 0.0);
      vec.dot(xo, xvoo, yo, yvoo, col.data(), 0, m, m + 1);
      if (cck::master())
        for (int k = 0; k <= m; ++k) H[std::size_t(m) * (m + 1) / 2 + k] = col[std::size_t(k)];
    }
    done = K;
    Kdiag = K;
    if (cck::master()) {
      Hc.assign(H.begin(), H.begin() + std::ptrdiff_t(K) * (K + 1) / 2);
      eig_jacobi(Hc.data(), U.data(), lambda.data(), K, 0);
    }
    // Residuals of the roots and, for those not converged, new vectors.
    bool all_converged = true;
    const int K0 = K;
    for (int s = 0; s < nst; ++s) {
      if (cck::master()) std::copy_n(U.begin() + std::ptrdiff_t(s) * K0, K0, w.begin());
      vec.combine(to, tvoo, xo, xvoo, w.data(), 0, 0, K0, 0.0);
      vec.combine(go, gvoo, yo, yvoo, w.data(), 0, 0, K0, 0.0);
      const double minus_lambda[1] = {cck::master() ? -lambda[std::size_t(s)] : 0.0};
      vec.combine(go, gvoo, to, tvoo, minus_lambda, 0, 0, 1, 1.0);
      double rr = 0.0;
      vec.dot(go, gvoo, go, gvoo, &rr, 0, 0, 1);
      if (cck::master()) norm[std::size_t(s)] = std::sqrt(std::max(rr, 0.0));
      if (broadcast_flag(cck::master() && norm[std::size_t(s)] <= q.threshold)) continue;
      all_converged = false;
      if (K >= Kmax) continue;
      // Preconditioned residual, orthogonalised once against every vector.
      drec_vector_denominator_combine(to, go, q.ints.eo, o, -1, 0.0, 1.0);
      drec_voo_denominator_combine(tvoo, gvoo, q.ints.eo, q.ints.ev, o, v, 0.0, 1.0, -1);
      vec.dot(xo, xvoo, to, tvoo, col.data(), 0, 0, K);
      if (cck::master())
        for (int k = 0; k < K; ++k) col[std::size_t(k)] = -col[std::size_t(k)];
      vec.combine(to, tvoo, xo, xvoo, col.data(), 0, 0, K, 1.0);
      double tt = 0.0;
      vec.dot(to, tvoo, to, tvoo, &tt, 0, 0, 1);
      if (!broadcast_flag(cck::master() && tt > 1e-12)) continue;
      const double scale[1] = {cck::master() ? 1.0 / std::sqrt(tt) : 0.0};
      vec.combine(xo, xvoo, to, tvoo, scale, K, 0, 1, 0.0);
      ++K;
    }
    if (cck::master()) {
      std::printf(" Iteration %2d: K=%3d\n", iter, K);
      for (int s = 0; s < nst; ++s)
        std::printf(" st. %2d: e=%12.10lf, g=%5.0e\n", s + 1, lambda[std::size_t(s)],
                    norm[std::size_t(s)]);
      std::fflush(stdout);
    }
    // No new vector: every root is converged or its correction lies within
    // the space (below the dependence threshold).
    if (K == K0) {
      converged = true;
      break;
    }
    if (all_converged || nst + K >= Kmax) {
      converged = all_converged;
      break;
    }
    ++iter;
  }
  if (!broadcast_flag(converged)) {
    if (cck::master()) {
      std::printf("\n CISDI: the subspace of %d vectors is full before the states converged"
                  " (raise key iterations of the ci group): no result is reported\n",
                  Kmax);
      std::fflush(stdout);
    }
    run_stop_all();
  }
  // The target state.
  const int t = q.target;
  if (cck::master()) std::copy_n(U.begin() + std::ptrdiff_t(t) * Kdiag, Kdiag, w.begin());
  vec.combine(to, tvoo, xo, xvoo, w.data(), 0, 0, Kdiag, 0.0);
  double t1 = 0.0, t2 = 0.0;
  drec_dot_distributed_swap(tvoo, tvoo, &t2, 0, 0, 1, o, v);
  if (cck::master()) drec_dot_replicated_add(to, to, &t1, 0, 0, 1, o);
  double energy = 0.0;
  if (cck::master()) {
    energy = eref + lambda[std::size_t(t)];
    std::printf(" State %2d: Total Energy = %15.8lf\n", t + 1, energy);
    std::printf(" T1 = %10.7lf, T2 = %10.7lf\n", std::sqrt(std::max(t1, 0.0)),
                std::sqrt(std::max(t2, 0.0)));
    std::fflush(stdout);
  }
  print_largest_holes(to, o);
  for (const char* name : {gvoo, go, yvoo, xvoo, yo, xo}) rec_free(name);
  return broadcast_value(energy);
}

bool dcc_ccsdi_request_fits(const char* word, int state, int o) {
  if (state >= 0 && state < o) return true;
  if (cck::master()) {
    std::printf("\n theory %s: key state selects ionised state %d; it must lie in 1..%d (one"
                " state started from each occupied orbital, 1 the highest)\n",
                word, state + 1, o);
    std::fflush(stdout);
  }
  return false;
}

double dcc_ccsdi_solver(const dcc_ccsdi_request& q, double eref, int o, int v) {
  const ccsdi_blocks b(q, o, v);
  const i64 n2 = i64(o) * o * v, L = o + n2;
  bool converged = false;
  double lambda = 0.0;
  if (cck::master()) {
    // Vectors (h[i], X[i][j][a]): X[i][j][a] is X(a; j, i) of the two-hole
    // part, the electron removed from i, the hole j coupled to a.
    std::vector<double> x(static_cast<std::size_t>(L), 0.0), R(static_cast<std::size_t>(L));
    x[std::size_t(o - 1 - q.state)] = 1.0;
    auto dot = [o, v](const double* p, const double* r) { return ionised_dot(p, r, o, v); };
    ionised_diis diis(L, o, v, ionised_dot);
    const icc_ionised_operator op(b.view());
    double g = 0.0;
    for (int iter = 0; iter < q.max_iter; ++iter) {
      op.apply(x.data(), R.data());
      lambda = dot(x.data(), R.data()) / dot(x.data(), x.data());
      for (i64 k = 0; k < L; ++k) R[std::size_t(k)] -= lambda * x[std::size_t(k)];
      g = std::sqrt(std::max(dot(R.data(), R.data()), 0.0));
      std::printf(" iter=%2d: E=%12.9lf, g=%10.8lf\n", iter, lambda, g);
      std::fflush(stdout);
      if (g <= q.threshold) {
        converged = true;
        break;
      }
      // Extrapolation over the earlier steps (the plain diagonal steps alone
      // drift to a lower state from any start but the highest orbital), then
      // x -= R / diag(H0): -e_i for the holes, e_a - e_i - e_j for 2h1p.
      diis.step(x.data(), R.data());
      for (int i = 0; i < o; ++i)
        x[std::size_t(i)] += R[std::size_t(i)] / guarded(b.eo[std::size_t(i)]);
      for (int i = 0; i < o; ++i)
        for (int j = 0; j < o; ++j)
          for (int a = 0; a < v; ++a) {
            const std::size_t k = std::size_t(o + (i64(i) * o + j) * v + a);
            x[k] -= R[k] / guarded(b.ev[std::size_t(a)] - b.eo[std::size_t(i)] -
                                   b.eo[std::size_t(j)]);
          }
    }
    if (converged) {
      std::printf(" State %2d: Total Energy = %15.8lf\n", q.state + 1, eref + lambda);
      print_largest_holes(x.data(), o);
    } else {
      std::printf("\n CCSDI: the ionised state did not converge in %d iterations (residual"
                  " norm %.3e above %.3e): no result is reported\n",
                  q.max_iter, g, q.threshold);
      std::fflush(stdout);
    }
  }
  if (!broadcast_flag(converged)) run_stop_all();
  return broadcast_value(eref + lambda);
}

} // namespace talvero
