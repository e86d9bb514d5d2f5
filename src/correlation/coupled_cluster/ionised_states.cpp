// CISDI: sigma vectors of the one-hole and two-hole-one-particle space and
// the subspace iteration over them; CCSDI: one state of the similarity-
// transformed Hamiltonian over that space.
#include "correlation/coupled_cluster/ionised_states.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/kernel_support.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/coupled_cluster/response_residuals.hpp"
#include "correlation/excited/davidson_step.hpp"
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
  // Trial vectors and their images ("ci.Xo", "ci.Xvoo", "ci.Yo", "ci.Yvoo",
  // `slots` each) and the work pair ("ci.Go", "ci.Gvoo", one slot).
  const char *xo = rec::dcc_Xo, *xvoo = rec::dcc_Xvoo, *yo = rec::dcc_Yo, *yvoo = rec::dcc_Yvoo,
             *go = rec::dcc_Go, *gvoo = rec::dcc_Gvoo;
  void create(int slots) const {
    drec_create(xo, o, 1, 0, 0, slots);
    drec_create(yo, o, 1, 0, 0, slots);
    drec_create(xvoo, v, o, 1, o, slots);
    drec_create(yvoo, v, o, 1, o, slots);
    drec_create(go, o, 1, 0, 0, 1);
    drec_create(gvoo, v, o, 1, o, 1);
  }
  void free() const {
    for (const char* name : {gvoo, go, yvoo, xvoo, yo, xo}) rec_free(name);
  }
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

// DIIS over the vectors (slots 1 .. kHistory of "ci.Xo", "ci.Xvoo") and
// their residuals (the same slots of "ci.Yo", "ci.Yvoo") in the metric of
// the ionised space: the newest pair is stored, then the vector (slot 0 of
// X) and the residual (G) are replaced by their extrapolated combinations.
// Dependent residuals restart the history from the newest pair (a plain
// step).
class ccsdi_diis {
public:
  static constexpr int kHistory = 8;
  ccsdi_diis(const ionised_vectors& vec, const char* xo, const char* xvoo, const char* yo,
             const char* yvoo, const char* go, const char* gvoo)
      : vec_(vec), xo_(xo), xvoo_(xvoo), yo_(yo), yvoo_(yvoo), go_(go), gvoo_(gvoo),
        B_(std::size_t(kHistory * (kHistory + 1) / 2)), c_(std::size_t(kHistory)),
        col_(std::size_t(kHistory)) {}
  void step() {
    const double one[1] = {1.0};
    const int newest = position_;
    vec_.combine(xo_, xvoo_, xo_, xvoo_, one, 1 + newest, 0, 1, 0.0);
    vec_.combine(yo_, yvoo_, go_, gvoo_, one, 1 + newest, 0, 1, 0.0);
    if (count_ < kHistory) ++count_;
    position_ = (position_ + 1) % kHistory;
    for (int j = 0; j < count_; ++j) {
      vec_.dot(yo_, yvoo_, yo_, yvoo_, col_.data(), 1, 1 + j, j + 1);
      if (cck::master())
        for (int k = 0; k <= j; ++k) B_[std::size_t(j * (j + 1) / 2 + k)] = col_[std::size_t(k)];
    }
    const bool dependent =
        broadcast_flag(cck::master() && diis_coefficients(B_.data(), c_.data(), count_) < count_);
    if (dependent) {
      if (newest != 0) {
        vec_.combine(xo_, xvoo_, xo_, xvoo_, one, 1, 1 + newest, 1, 0.0);
        vec_.combine(yo_, yvoo_, yo_, yvoo_, one, 1, 1 + newest, 1, 0.0);
      }
      count_ = 1;
      position_ = 1;
      return;
    }
    vec_.combine(xo_, xvoo_, xo_, xvoo_, c_.data(), 0, 1, count_, 0.0);
    vec_.combine(go_, gvoo_, yo_, yvoo_, c_.data(), 0, 1, count_, 0.0);
  }

private:
  const ionised_vectors& vec_;
  const char *xo_, *xvoo_, *yo_, *yvoo_, *go_, *gvoo_;
  std::vector<double> B_, c_, col_;
  int count_ = 0, position_ = 0;
};

} // namespace

// The CCSD ionised states as excitations into one more virtual orbital that
// has no integrals (an electron put there has left the molecule): the
// one-hole amplitude x(i) is the singles amplitude i -> d of the detached
// orbital d (virtual index v of the extended set of V = v + 1), the two-hole-
// one-particle amplitude X(a; j, i) the doubles amplitude of j -> a with
// i -> d. The CCSD excited-state Jacobian over the extended set, restricted
// to these amplitudes, is exp(-T) (H - E_ref) exp(T) over the ionised space;
// the terms of the particle ladder and of the energy slope vanish there (each
// carries an integral or a Fock element of the detached orbital). The
// Jacobian works in the coefficient coordinates of the doubles (T2 + T1 T1),
// so the vector enters as X + x T1 and leaves as G - g T1.
dcc_ccsdi_operator::dcc_ccsdi_operator(const dcc_ccsdi_request& q, int o, int v)
    : o_(o), v_(v), V_(v + 1), T1_(std::size_t(i64(v) * o)) {
  create_records();
  const int V = V_;
  pad_record(q.ints.ev, rec::dcc_ex, {1, v, 1}, {false, true, false}, 0);
  pad_record(q.ints.Fvo, rec::dcc_Fxo, {v, o, 1}, {true, false, false}, 0);
  pad_record(q.T1, rec::dcc_Txo, {v, o, 1}, {true, false, false}, 0);
  pad_record(q.ints.vooo, rec::dcc_Rxooo, {v, o, o}, {true, false, false}, o);
  pad_record(q.ints.vvoo, rec::dcc_Rxxoo, {v, v, o}, {true, true, false}, o);
  pad_record(q.ints.vovo, rec::dcc_Rxoxo, {v, v, o}, {true, true, false}, o);
  pad_record(q.vvvo, rec::dcc_Rxxxo, {v, v, v}, {true, true, true}, o);
  pad_record(q.T2, rec::dcc_Txxoo, {v, v, o}, {true, true, false}, o);
  cck::read_broadcast(q.T1, T1_.data(), i64(v) * o);
  dcc_residual_records& b = s_.base;
  b.eo = q.ints.eo;
  b.ev = rec::dcc_ex;
  b.Fvo = rec::dcc_Fxo;
  b.oooo = q.ints.oooo;
  b.vooo = rec::dcc_Rxooo;
  b.vvoo = rec::dcc_Rxxoo;
  b.vovo = rec::dcc_Rxoxo;
  b.vvvo = rec::dcc_Rxxxo;
  b.vvvv = nullptr;
  b.T1 = rec::dcc_Txo;
  b.T2 = rec::dcc_Txxoo;
  b.G1 = rec::dcc_Gxo;
  b.G2 = rec::dcc_Gxxoo;
  b.Qoo = rec::dcc_Xoo;
  b.Qvv = rec::dcc_Qxx;
  b.Qvo = rec::dcc_Qxo;
  b.Qoooo = rec::dcc_Xoooo;
  b.Qvooo = rec::dcc_Qxooo;
  b.Qvvoo = rec::dcc_Qxxoo;
  b.A = rec::dcc_Axxoo;
  b.No = o;
  b.Nv = V;
  s_.U1 = rec::dcc_Uxo;
  s_.U2 = rec::dcc_Uxxoo;
}
dcc_ccsdi_operator::~dcc_ccsdi_operator() {
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) rec_free(*it);
}
// (g, G) = the operator on (x, X): o-vector records and voo records
// (block i: X(a; j, i) at a + v j), slot 0.
void dcc_ccsdi_operator::apply(const char* x, const char* X, const char* g, const char* G) {
  embed(x, X);
  dcc_residual_ccsd_state(s_);
  extract(g, G);
}

// The extended trial vector: U1(d, i) = x(i); U2 pair-symmetric with
// U2(a, d, j, i) = U2(d, a, i, j) = X(a; j, i) + x(i) T1(a, j).
void dcc_ccsdi_operator::embed(const char* x, const char* X) {
  const int o = o_, v = v_, V = V_;
  std::vector<double> h(static_cast<std::size_t>(o)), Xc(std::size_t(i64(v) * o * o));
  cck::read_broadcast(x, h.data(), o);
  cck::gather_slices(cck::slices{X, i64(v) * o, o}, o, Xc.data());
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        Xc[std::size_t(a + v * (j + i64(o) * i))] +=
            h[std::size_t(i)] * T1_[std::size_t(a + i64(v) * j)];
  if (cck::master()) {
    std::vector<double> u1(std::size_t(i64(V) * o), 0.0);
    for (int i = 0; i < o; ++i) u1[std::size_t(v + i64(V) * i)] = h[std::size_t(i)];
    rec_write(rec::dcc_Uxo, 0, u1.data(), 8 * i64(V) * o);
  }
  const i64 VV = i64(V) * V;
  const cck::slices u2{rec::dcc_Uxxoo, VV * o, o};
  std::vector<double> blk(std::size_t(VV * o));
  for (int i = 0; i < o; ++i) {
    if (!drec_owns(i)) continue;
    std::fill(blk.begin(), blk.end(), 0.0);
    for (int k = 0; k < o; ++k) {
      double* sb = blk.data() + VV * k;
      for (int a = 0; a < v; ++a) {
        sb[a + i64(V) * v] = Xc[std::size_t(a + v * (k + i64(o) * i))];
        sb[v + i64(V) * a] = Xc[std::size_t(a + v * (i + i64(o) * k))];
      }
    }
    u2.write(i, blk.data());
  }
}

// g(i) = G1(d, i); G(a; j, i) = G2(a, d, j, i) - T1(a, j) g(i).
void dcc_ccsdi_operator::extract(const char* g, const char* G) {
  const int o = o_, v = v_, V = V_;
  std::vector<double> r(static_cast<std::size_t>(o));
  if (cck::master()) {
    std::vector<double> g1(std::size_t(i64(V) * o));
    rec_read(rec::dcc_Gxo, 0, g1.data(), 8 * i64(V) * o);
    for (int i = 0; i < o; ++i) r[std::size_t(i)] = g1[std::size_t(v + i64(V) * i)];
    rec_write(g, 0, r.data(), 8 * i64(o));
  }
  cck::bcast(r.data(), o, 0);
  const i64 VV = i64(V) * V;
  const cck::slices g2{rec::dcc_Gxxoo, VV * o, o}, out{G, i64(v) * o, o};
  std::vector<double> blk(std::size_t(VV * o)), res(std::size_t(i64(v) * o));
  for (int i = 0; i < o; ++i) {
    if (!drec_owns(i)) continue;
    g2.read(i, blk.data());
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        res[std::size_t(a + i64(v) * j)] = blk[std::size_t(a + i64(V) * v + VV * j)] -
                                           T1_[std::size_t(a + i64(v) * j)] * r[std::size_t(i)];
    out.write(i, res.data());
  }
}

void dcc_ccsdi_operator::create(const char* name, int a, int b, int c, int dealt) {
  drec_create(name, a, b, c, dealt, 1);
  created_.push_back(name);
}
void dcc_ccsdi_operator::create_records() {
  const int o = o_, V = V_;
  create(rec::dcc_ex, 1, V, 0, 0);
  create(rec::dcc_Fxo, V, o, 0, 0);
  create(rec::dcc_Txo, V, o, 0, 0);
  create(rec::dcc_Rxooo, V, o, o, o);
  create(rec::dcc_Rxxoo, V, V, o, o);
  create(rec::dcc_Rxoxo, V, V, o, o);
  create(rec::dcc_Rxxxo, V, V, V, o);
  create(rec::dcc_Txxoo, V, V, o, o);
  create(rec::dcc_Uxo, V, o, 0, 0);
  create(rec::dcc_Uxxoo, V, V, o, o);
  create(rec::dcc_Gxo, V, o, 0, 0);
  create(rec::dcc_Gxxoo, V, V, o, o);
  create(rec::dcc_Xoo, o, o, 0, 0);
  create(rec::dcc_Qxx, V, V, 0, 0);
  create(rec::dcc_Qxo, V, o, 0, 0);
  create(rec::dcc_Xoooo, o, o, o, o);
  create(rec::dcc_Qxooo, V, o, o, o);
  create(rec::dcc_Qxxoo, V, V, o, o);
  create(rec::dcc_Axxoo, V, V, o, o);
}

// dst = src with the detached orbital added as zeros after the virtual
// indices: blocks of n[0] x n[1] x n[2] doubles (first index fastest),
// the extents marked virtual one longer in dst; dealt 0: replicated.
void dcc_ccsdi_operator::pad_record(const char* src, const char* dst, const std::array<int, 3>& n,
                                    const std::array<bool, 3>& virt, int dealt) const {
  const i64 m0 = n[0], m1 = n[1], m2 = n[2];
  const i64 p0 = m0 + (virt[0] ? 1 : 0), p1 = m1 + (virt[1] ? 1 : 0), p2 = m2 + (virt[2] ? 1 : 0);
  std::vector<double> in(std::size_t(m0 * m1 * m2)), out(std::size_t(p0 * p1 * p2));
  auto scatter = [&] {
    std::fill(out.begin(), out.end(), 0.0);
    for (i64 c = 0; c < m2; ++c)
      for (i64 b = 0; b < m1; ++b)
        std::copy_n(in.begin() + std::ptrdiff_t(m0 * (b + m1 * c)), m0,
                    out.begin() + std::ptrdiff_t(p0 * (b + p1 * c)));
  };
  if (dealt == 0) {
    if (!cck::master()) return;
    rec_read(src, 0, in.data(), 8 * m0 * m1 * m2);
    scatter();
    rec_write(dst, 0, out.data(), 8 * p0 * p1 * p2);
    return;
  }
  const cck::slices s{src, m0 * m1 * m2, dealt}, d{dst, p0 * p1 * p2, dealt};
  for (int k = 0; k < dealt; ++k) {
    if (!drec_owns(k)) continue;
    s.read(k, in.data());
    scatter();
    d.write(k, out.data());
  }
}

void dcc_cisdi_sigma(const dcc_ionised_records& r, const char* x, const char* X, const char* g,
                     const char* G, int o, int v) {
  cisdi_sigma(r, o, v).run(x, X, g, G);
}

bool dcc_cisdi_request_fits(const char* word, int n_states, int target, int max_iter, int o) {
  bool fits = true;
  // The states are asked for as state=s,K: state s of the K - 1 lowest.
  if (n_states > o && target >= 0 && target < o) {
    if (cck::master())
      std::printf("\n theory %s: %d ionised states asked for (state=%d,%d takes the K - 1"
                  " lowest; K is 6 when not given); %d occupied orbitals give at most %d (one"
                  " started from each): state=%d,%d runs\n",
                  word, n_states, target + 1, n_states + 1, o, o, target + 1, o + 1);
    fits = false;
  } else if (n_states < 1 || n_states > o || target < 0 || target >= n_states) {
    if (cck::master())
      std::printf("\n theory %s: ionised state %d of %d selected; %d occupied orbitals give at"
                  " most %d ionised states (one started from each): state=s,K takes state s,"
                  " 1 <= s <= K - 1 <= %d\n",
                  word, target + 1, n_states, o, o, o);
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

namespace {

// Collective. Orthonormalises the preconditioned residual in the work
// records (to, tvoo) against the K trial vectors in the metric of the space
// (the shared two-sweep orthonormalisation of new vectors, smallest norm
// kept above smallest) and appends it as trial vector K; returns whether it
// was kept. One sweep alone leaves components along the subspace of the
// size of its rounding relative to what it removed, and the subspace
// matrix stops being a projection of the Hamiltonian: the residuals then
// stall near 1e-6 whatever the threshold.
bool append_cisdi_vector(const ionised_vectors& vec, const char* to, const char* tvoo, int K,
                         double smallest, std::vector<double>& col) {
  corr_new_vector_ops ops;
  ops.sweep_trial = [&](int, int) {
    vec.dot(vec.xo, vec.xvoo, to, tvoo, col.data(), 0, 0, K);
    if (cck::master())
      for (int k = 0; k < K; ++k) col[std::size_t(k)] = -col[std::size_t(k)];
    vec.combine(to, tvoo, vec.xo, vec.xvoo, col.data(), 0, 0, K, 1.0);
  };
  // One new vector at a time: none is kept before it, so sweep_kept is
  // never called.
  ops.norm = [&](int) {
    double tt = 0.0;
    vec.dot(to, tvoo, to, tvoo, &tt, 0, 0, 1);
    return broadcast_value(std::sqrt(std::max(tt, 0.0)));
  };
  ops.move_scaled = [&](int, double f, int) {
    const double scale[1] = {f};
    vec.combine(vec.xo, vec.xvoo, to, tvoo, scale, K, 0, 1, 0.0);
  };
  return corr_orthonormalise_new_vectors(1, smallest, ops) == 1;
}

} // namespace

double dcc_cisdi_solver(const dcc_cisdi_request& q, double eref, int o, int v) {
  const int nst = q.n_states, Kmax = (q.max_iter + 1) * nst;
  const ionised_vectors vec{o, v};
  const char *xo = vec.xo, *xvoo = vec.xvoo, *yo = vec.yo, *yvoo = vec.yvoo, *go = vec.go,
             *gvoo = vec.gvoo;
  const char* to = q.work_o;
  const char* tvoo = q.work_voo;
  vec.create(Kmax);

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
      drec_vector_denominator_combine(to, go, q.ints.eo, o, -1, 0.0, 1.0);
      drec_voo_denominator_combine(tvoo, gvoo, q.ints.eo, q.ints.ev, o, v, 0.0, 1.0, -1);
      if (append_cisdi_vector(vec, to, tvoo, K, 0.01 * q.threshold, col)) ++K;
    }
    if (cck::master()) {
      std::printf(" Iteration %2d: K=%3d\n", iter, K);
      for (int s = 0; s < nst; ++s)
        std::printf(" st. %2d: e=%12.10lf, g=%5.0e\n", s + 1, lambda[std::size_t(s)],
                    norm[std::size_t(s)]);
      std::fflush(stdout);
    }
    // Done when every root is converged; not when the subspace is full or
    // takes no new direction (every correction lies in it to within
    // rounding) while a residual is above the threshold.
    converged = all_converged;
    if (all_converged || K == K0 || nst + K >= Kmax) break;
    ++iter;
  }
  if (!broadcast_flag(converged)) {
    if (cck::master()) {
      int worst = 0;
      for (int s = 1; s < nst; ++s)
        if (!(norm[std::size_t(s)] <= norm[std::size_t(worst)])) worst = s;
      std::printf("\n CISDI: state %d not converged (residual %.1e above the threshold %.1e)",
                  worst + 1, norm[std::size_t(worst)], q.threshold);
      if (nst + K >= Kmax)
        std::printf(": the subspace of %d vectors is full (raise key iterations of the ci"
                    " group)",
                    Kmax);
      else
        std::printf(": every correction lies in the subspace of %d vectors to within rounding",
                    K);
      std::printf("; no result is reported\n");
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
  vec.free();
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
  constexpr int kSlots = 129;
  const ionised_vectors vec{o, v};
  const char *xo = vec.xo, *xvoo = vec.xvoo, *yo = vec.yo, *yvoo = vec.yvoo, *go = vec.go,
             *gvoo = vec.gvoo;
  vec.create(kSlots);
  // Start: the (state + 1)-th highest occupied orbital.
  vec.combine(xo, xvoo, xo, xvoo, nullptr, 0, 0, 0, 0.0);
  if (cck::master()) {
    const double one = 1.0;
    rec_write(xo, 8 * i64(o - 1 - q.state), &one, 8);
  }
  bool converged = false;
  double lambda = 0.0, g = 0.0;
  {
    dcc_ccsdi_operator op(q, o, v);
    ccsdi_diis diis(vec, xo, xvoo, yo, yvoo, go, gvoo);
    const double one[1] = {1.0};
    for (int iter = 0; iter < q.max_iter; ++iter) {
      op.apply(xo, xvoo, go, gvoo);
      vec.combine(yo, yvoo, go, gvoo, one, 0, 0, 1, 0.0);
      double xy = 0.0, xx = 0.0, rr = 0.0;
      vec.dot(xo, xvoo, yo, yvoo, &xy, 0, 0, 1);
      vec.dot(xo, xvoo, xo, xvoo, &xx, 0, 0, 1);
      if (cck::master()) lambda = xy / xx;
      // The residual G - E X (the energy on the master, broadcast inside).
      const double minus_lambda[1] = {-lambda};
      vec.combine(go, gvoo, xo, xvoo, minus_lambda, 0, 0, 1, 1.0);
      vec.dot(go, gvoo, go, gvoo, &rr, 0, 0, 1);
      if (cck::master()) {
        g = std::sqrt(std::max(rr, 0.0));
        std::printf(" iter=%2d: E=%12.9lf, g=%10.8lf\n", iter, lambda, g);
        std::fflush(stdout);
      }
      if (broadcast_flag(cck::master() && g <= q.threshold)) {
        converged = true;
        break;
      }
      // Extrapolation over the earlier steps (the plain diagonal steps alone
      // drift to a lower state from any start but the highest orbital), then
      // x(i) += R(i) / e_i and X(a; i, j) -= R(a; i, j) / (e_a - e_i - e_j).
      diis.step();
      drec_vector_denominator_combine(xo, go, q.ints.eo, o, -1, 1.0, -1.0);
      drec_voo_denominator_combine(xvoo, gvoo, q.ints.eo, q.ints.ev, o, v, 1.0, -1.0, -1);
    }
  }
  if (cck::master()) {
    if (converged) {
      std::printf(" State %2d: Total Energy = %15.8lf\n", q.state + 1, eref + lambda);
      std::fflush(stdout);
    } else {
      std::printf("\n CCSDI: the ionised state did not converge in %d iterations (residual"
                  " norm %.3e above %.3e): no result is reported\n",
                  q.max_iter, g, q.threshold);
      std::fflush(stdout);
    }
  }
  if (converged) print_largest_holes(xo, o);
  vec.free();
  if (!converged) run_stop_all();
  return broadcast_value(eref + lambda);
}

} // namespace talvero
