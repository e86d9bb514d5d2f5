// The CI and coupled-cluster density steps, one kernel call per term.
#include "correlation/coupled_cluster/cc_densities.hpp"

#include "correlation/cc_kernels/contraction_kernels.hpp"
#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/intermediate_kernels.hpp"
#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/cc_kernels/replicated_kernels.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <cstdio>
#include <utility>

namespace talvero {

namespace {

// <X, Y>2 over the doubles records, on every process.
double dot2(const char* X, const char* Y, int no, int nv) {
  double s = 0.0;
  drec_dot_distributed(X, Y, &s, 0, 0, 1, no, nv);
  message(&s, 1, MSG_DOUBLE, 0, 'b');
  return s;
}

// <X, Y>1 = 2 sum X(a,i) Y(a,i), on every process.
double dot1(const char* X, const char* Y, int no, int nv) {
  double s = 0.0;
  drec_dot2_replicated(X, Y, &s, 0, 0, 1, nv, no);
  message(&s, 1, MSG_DOUBLE, 0, 'b');
  return s;
}

// dst = scale dst + c src (spin-adapted with tilde).
void add_doubles(const char* dst, const char* src, double c, double scale, int no, int nv,
                 bool tilde) {
  const double w[1] = {c};
  drec_combine_square_blocks(dst, src, w, 0, 0, 1, scale, no, nv, tilde ? 1 : 0);
}

void add_replicated(const char* dst, const char* src, double c, double scale, int rows, int cols) {
  const double w[1] = {c};
  drec_combine_replicated(dst, src, w, 0, 0, 1, scale, rows, cols);
}

// The doubles terms shared by the CI and coupled-cluster densities, for the
// bra X and the ket Y with the weight c (c = w for CI with X = Y = T2):
// oooo and vvvv from the pair products (d = 0 overwrites, else adds), vovo
// rings and the vvoo ring.
void pair_terms(const dcc_density_targets& d, const char* X, const char* Y, double c, double beta,
                int no, int nv) {
  dcc_term_xabkl_yabij(d.oooo, X, Y, no, nv, -2, c / 2.0, beta);
  if (d.vvvv != nullptr) dcc_term_xabij_ycdij(d.vvvv, Y, X, no, nv, c / 2.0, beta);
  dcc_term_xacik_ycbkj(d.vovo, X, Y, no, nv, -1, -c, beta, 1, 2);
  dcc_term_xacik_ycbkj(d.vovo, X, Y, no, nv, -1, -c, 1.0, -1, -2);
  dcc_term_xacik_ycbkj(d.vvoo, X, Y, no, nv, 1, c, 1.0, 2, 2);
}

// The one-particle doubles terms: full blocks (bra X, ket Y; factor c) or
// the diagonals.
void one_particle_doubles(const dcc_density_targets& d, const char* X, const char* Y, double c,
                          double beta, int no, int nv, int full, bool symmetrize) {
  if (full != 0) {
    dcc_term_xabik_yabjk(X, Y, d.oo, no, nv, -c, beta);
    dcc_term_xacij_ybcij(X, Y, d.vv, no, nv, c, beta);
    if (symmetrize) {
      drec_symmetrize_square(d.oo, no);
      drec_symmetrize_square(d.vv, nv);
    }
  } else {
    drec_doubles_diagonal_density_update(X, Y, d.oo, d.vv, no, nv, c, beta);
  }
}

// The CI weight 2 / (1 + norm) of the intermediate-normalised vector.
double ci_weight(double norm) { return 2.0 / (1.0 + norm); }

} // namespace

void dcc_cis0_density(const dcc_density_targets& d, const char* T1, const char* U1, int no,
                      int nv, int s, int t) {
  if (s < 0 || t < 0 || (s != t && s != 0)) {
    if (run_state.master)
      std::printf("\n CIS0 densities: states %d and %d are two different excited states; only"
                  " one state (s = t) or the transition from the reference (0, t) has one\n",
                  s, t);
    run_stop_all();
  }
  const double two[1] = {2.0};
  auto clear_doubles = [&](const char* X) {
    drec_combine_square_blocks(X, X, nullptr, 0, 0, 0, 0.0, no, nv, 0);
  };
  clear_doubles(d.vvoo);
  clear_doubles(d.vovo);
  drec_combine_replicated(d.vo, d.vo, nullptr, 0, 0, 0, 0.0, nv, no);
  if (s == 0) {
    drec_combine_replicated(d.oo, d.oo, nullptr, 0, 0, 0, 0.0, no, no);
    drec_combine_replicated(d.vv, d.vv, nullptr, 0, 0, 0, 0.0, nv, nv);
    if (t > 0) drec_combine_replicated(d.vo, U1, two, 0, t - 1, 1, 0.0, nv, no);
    return;
  }
  const double one[1] = {1.0};
  drec_combine_replicated(T1, U1, one, 0, s - 1, 1, 0.0, nv, no);
  drec_product_atb(d.oo, T1, T1, no, nv, -2.0, 0.0);
  drec_product_abt(d.vv, T1, T1, no, nv, 2.0, 0.0);
  dcc_make_xaj_ybi(d.vvoo, T1, T1, no, nv, 1, 2.0, 0.0);
  dcc_make_xaj_ybi(d.vovo, T1, T1, no, nv, -1, -1.0, 0.0);
}

void dcc_cid_density(const dcc_density_targets& d, const char* T2, int no, int nv, int full) {
  const double w = ci_weight(dot2(T2, T2, no, nv));
  add_doubles(d.vvoo, T2, w, 0.0, no, nv, true);
  one_particle_doubles(d, T2, T2, w, 0.0, no, nv, full, false);
  pair_terms(d, T2, T2, w, 0.0, no, nv);
}

void dcc_cisd_density(const dcc_density_targets& d, const char* T1, const char* T2, int no,
                      int nv) {
  const double w = ci_weight(dot1(T1, T1, no, nv) + dot2(T2, T2, no, nv));
  add_replicated(d.vo, T1, 2.0 * w, 0.0, nv, no);
  add_doubles(d.vvoo, T2, w, 0.0, no, nv, true);
  drec_product_atb(d.oo, T1, T1, no, nv, -w, 0.0);
  drec_product_abt(d.vv, T1, T1, no, nv, w, 0.0);
  dcc_make_xaj_ybi(d.vvoo, T1, T1, no, nv, 1, w, 1.0);
  dcc_make_xaj_ybi(d.vovo, T1, T1, no, nv, -1, -w / 2.0, 0.0);
  dcc_sum_xabji_ybi(T2, T1, d.vo, no, nv, -2, 2.0 * w, 1.0);
  dcc_make_xabji_ycj(d.vvvo, T2, T1, no, nv, 2.0 * w, 0.0);
  dcc_make_xabji_ybk(d.vooo, T2, T1, no, nv, -2, -2.0 * w, 0.0);
  one_particle_doubles(d, T2, T2, w, 1.0, no, nv, 1, false);
  dcc_term_xabkl_yabij(d.oooo, T2, T2, no, nv, -2, w / 2.0, 0.0);
  if (d.vvvv != nullptr) dcc_term_xabij_ycdij(d.vvvv, T2, T2, no, nv, w / 2.0, 0.0);
  dcc_term_xacik_ycbkj(d.vovo, T2, T2, no, nv, -1, -w, 1.0, 1, 2);
  dcc_term_xacik_ycbkj(d.vovo, T2, T2, no, nv, -1, -w, 1.0, -1, -2);
  dcc_term_xacik_ycbkj(d.vvoo, T2, T2, no, nv, 1, w, 1.0, 2, 2);
}

void dcc_cisdi_density(const dcc_density_targets& d, const char* x1h, const char* x2h1p, int no,
                       int nv) {
  drec_symmetric_outer_product(d.oo, x1h, x1h, no, -1.0);
  dcc_sum_xaji_yi(d.vo, x2h1p, x1h, no, nv, 2.0);
  dcc_make_xalk_yj(d.vooo, x2h1p, x1h, no, nv, -2.0);
  dcc_sum_xaki_yakj(d.oo, x2h1p, x2h1p, no, nv, -1.0);
  dcc_sum_xajk_ybjk(d.vv, x2h1p, x2h1p, no, nv, 1.0);
  dcc_make_xaji_yalk(d.oooo, x2h1p, x2h1p, no, nv, 1.0);
  dcc_make_xbjk_yaik(d.vovo, x2h1p, x2h1p, no, nv, -1.0);
  dcc_make_xakl_ybjl(d.vvoo, x2h1p, x2h1p, no, nv, 1.0);
}

void dcc_singles_density_terms(const dcc_density_targets& d, const char* T1, const char* T2,
                               int no, int nv, int full, int add) {
  const double x = add != 0 ? 1.0 : 0.0;
  if (full != 0) {
    drec_product_atb(d.oo, T1, T1, no, nv, -2.0, x);
    drec_product_abt(d.vv, T1, T1, no, nv, 2.0, x);
  } else {
    drec_diagonal_density_update(T1, T1, d.oo, d.vv, no, nv, 2.0, x);
  }
  dcc_make_xabji_ycj(d.vvvo, T2, T1, no, nv, 4.0, x);
  dcc_make_xabji_ybk(d.vooo, T2, T1, no, nv, -2, -4.0, x);
}

namespace {

// The work records of one density step, freed newest first.
class density_scope {
public:
  density_scope(const dcc_density_work& w, int no, int nv, bool singles) : w_(w), singles_(singles) {
    drec_create(w.A, nv, nv, no, no, 1);
    drec_create(w.Qoo, no, no, 0, 0, 1);
    if (singles) drec_create(w.Qvo, nv, no, 0, 0, 1);
    drec_create(w.Qvv, nv, nv, 0, 0, 1);
    drec_create(w.Qoooo, no, no, no, no, 1);
    if (singles) drec_create(w.Qvooo, nv, no, no, no, 1);
    drec_create(w.Qvvoo, nv, nv, no, no, 1);
  }
  ~density_scope() {
    rec_free(w_.Qvvoo);
    if (singles_) rec_free(w_.Qvooo);
    rec_free(w_.Qoooo);
    rec_free(w_.Qvv);
    if (singles_) rec_free(w_.Qvo);
    rec_free(w_.Qoo);
    rec_free(w_.A);
  }
  density_scope(const density_scope&) = delete;
  density_scope& operator=(const density_scope&) = delete;

private:
  const dcc_density_work& w_;
  bool singles_;
};

// The quadratic doubles terms of the coupled-cluster densities, collected
// in A (overwritten) from the amplitudes T2 and the first-order Z2.
void quadratic_doubles(const dcc_density_work& w, const char* T2, const char* Z2, int no, int nv) {
  dcc_term_xacik_ycbkj(w.Qvvoo, T2, Z2, no, nv, 1, 0.5, 0.0, 1, 2);
  dcc_term_xacik_ycbkj(w.Qvvoo, T2, Z2, no, nv, 1, -0.5, 1.0, -1, 1);
  dcc_term_xacik_ycbkj(w.A, w.Qvvoo, T2, no, nv, 1, 2.0, 0.0, 1, 2);
  drec_sum_diagonal_pair_blocks(w.Qvvoo, w.Qvv, no, nv, -1, 1.0, 0.0);
  drec_block_traces(w.Qvvoo, w.Qoo, no, nv, -1, 1.0, 0.0);
  dcc_term_xacik_ycbkj(w.Qvvoo, T2, Z2, no, nv, 1, 0.5, 0.0, -1, -1);
  dcc_term_xacik_ycbkj(w.A, w.Qvvoo, T2, no, nv, 1, 2.0, 1.0, 1, 1);
  dcc_term_xacik_ycbkj(w.A, w.Qvvoo, T2, no, nv, -1, 2.0, 1.0, 1, -1);
  drec_sum_diagonal_pair_blocks(w.Qvvoo, w.Qvv, no, nv, -1, 2.0, 1.0);
  drec_block_traces(w.Qvvoo, w.Qoo, no, nv, -1, 2.0, 1.0);
  double tr = 0.0;
  drec_trace_replicated(w.Qoo, &tr, no);
  add_doubles(w.A, T2, tr, 1.0, no, nv, false);
  drec_matrix_times_vv_slabs(w.A, T2, w.Qvv, no, nv, 1, -2.0, 1.0);
  drec_vv_slabs_times_matrix(w.A, T2, w.Qoo, no, nv, 1, -2.0, 1.0);
  dcc_term_xabkl_yabij(w.Qoooo, T2, Z2, no, nv, 1, 1.0, 0.0);
  dcc_term_xijkl_yabkl(w.A, w.Qoooo, T2, no, nv);
}

} // namespace

void dcc_ccd_density(const dcc_density_targets& d, const char* T2, const char* Z2,
                     const dcc_density_work& w, int no, int nv, int full, int add) {
  const double x = add != 0 ? 1.0 : 0.0;
  const double z = dot2(Z2, T2, no, nv);
  add_doubles(d.vvoo, Z2, 1.0, 0.0, no, nv, true);
  add_doubles(d.vvoo, T2, 1.0 - z, 1.0, no, nv, true);
  one_particle_doubles(d, Z2, T2, 2.0, x, no, nv, full, true);
  pair_terms(d, Z2, T2, 2.0, 0.0, no, nv);
  {
    density_scope scope(w, no, nv, false);
    quadratic_doubles(w, T2, Z2, no, nv);
    drec_symmetrize_pairs(w.A, no, nv, 0);
    add_doubles(d.vvoo, w.A, 1.0, 1.0, no, nv, true);
  }
}

namespace {

// Terms of the coupled-cluster singles-and-doubles density, in the order of
// the derivation: linear in the first-order amplitudes, then their products
// with the singles, then the quadratic doubles and singles terms.
class ccsd_density {
public:
  ccsd_density(const dcc_density_targets& d, const char* T1, const char* T2, const char* Z1,
               const char* Z2, const dcc_density_work& w, int no, int nv, int full, int add)
      : d_(d), T1_(T1), T2_(T2), Z1_(Z1), Z2_(Z2), w_(w), o_(no), v_(nv), full_(full),
        x_(add != 0 ? 1.0 : 0.0) {}

  void run() {
    linear();
    density_scope scope(w_, o_, v_, true);
    left_singles();
    left_doubles();
    quadratic();
  }

private:
  double trace(const char* Q) const {
    double t = 0.0;
    drec_trace_replicated(Q, &t, o_);
    return t;
  }

  void linear() {
    const int o = o_, v = v_;
    const double x = x_;
    const double z = dot1(Z1_, T1_, o, v) + dot2(Z2_, T2_, o, v);
    add_replicated(d_.vo, Z1_, 2.0, x, v, o);
    add_replicated(d_.vo, T1_, (x != 0.0 ? 0.0 : 2.0) - 2.0 * z, 1.0, v, o);
    add_doubles(d_.vvoo, Z2_, 1.0, x, o, v, true);
    add_doubles(d_.vvoo, T2_, (x != 0.0 ? 0.0 : 1.0) - z, 1.0, o, v, true);
    if (full_ != 0) {
      drec_product_atb(d_.oo, Z1_, T1_, o, v, -2.0, x);
      drec_product_abt(d_.vv, Z1_, T1_, o, v, 2.0, x);
      drec_symmetrize_square(d_.oo, o);
      drec_symmetrize_square(d_.vv, v);
    } else {
      drec_diagonal_density_update(Z1_, T1_, d_.oo, d_.vv, o, v, 2.0, x);
    }
    dcc_make_xaj_ybi(d_.vvoo, Z1_, T1_, o, v, 1, 1.0, 1.0);
    dcc_make_xaj_ybi(d_.vvoo, T1_, Z1_, o, v, 1, 1.0, 1.0);
    dcc_make_xaj_ybi(d_.vovo, Z1_, T1_, o, v, -1, -0.5, x);
    dcc_make_xaj_ybi(d_.vovo, T1_, Z1_, o, v, -1, -0.5, 1.0);
    dcc_sum_xabji_ybi(Z2_, T1_, d_.vo, o, v, -2, 2.0, 1.0);
    dcc_sum_xabji_ybi(T2_, Z1_, d_.vo, o, v, -2, 2.0, 1.0);
    dcc_make_xabji_ycj(d_.vvvo, Z2_, T1_, o, v, 2.0, x);
    dcc_make_xabji_ycj(d_.vvvo, T2_, Z1_, o, v, 2.0, 1.0);
    dcc_make_xabji_ybk(d_.vooo, Z2_, T1_, o, v, -2, -2.0, x);
    dcc_make_xabji_ybk(d_.vooo, T2_, Z1_, o, v, -2, -2.0, 1.0);
    one_particle_doubles(d_, Z2_, T2_, 2.0, 1.0, o, v, full_, true);
    dcc_term_xabkl_yabij(d_.oooo, Z2_, T2_, o, v, -2, 0.5, x);
    dcc_term_xabkl_yabij(d_.oooo, T2_, Z2_, o, v, -2, 0.5, 1.0);
    if (d_.vvvv != nullptr) {
      dcc_term_xabij_ycdij(d_.vvvv, T2_, Z2_, o, v, 0.5, x);
      dcc_term_xabij_ycdij(d_.vvvv, Z2_, T2_, o, v, 0.5, 1.0);
    }
    for (const auto& [X, Y] : {std::pair{Z2_, T2_}, std::pair{T2_, Z2_}}) {
      dcc_term_xacik_ycbkj(d_.vovo, X, Y, o, v, -1, -1.0, 1.0, 1, 2);
      dcc_term_xacik_ycbkj(d_.vovo, X, Y, o, v, -1, -1.0, 1.0, -1, -2);
      dcc_term_xacik_ycbkj(d_.vvoo, X, Y, o, v, 1, 1.0, 1.0, 2, 2);
    }
  }

  // The first-order singles with the amplitudes: tau = T2 - (1/3) T1 T1 sym.
  void left_singles() {
    const int o = o_, v = v_;
    const dcc_density_work& w = w_;
    add_doubles(w.A, T2_, 1.0, 0.0, o, v, false);
    dcc_make_xaj_ybi(w.A, T1_, T1_, o, v, 1, -1.0 / 3.0, 1.0);
    dcc_sum_xabji_ybi(w.A, Z1_, w.Qvo, o, v, -2, 1.0, 0.0);
    drec_product_abt(w.Qvv, Z1_, T1_, o, v, 1.0, 0.0);
    drec_product_atb(w.Qoo, Z1_, T1_, o, v, 1.0, 0.0);
    add_doubles(w.Qvvoo, w.A, 2.0 * trace(w.Qoo), 0.0, o, v, false);
    dcc_make_xaj_ybi(w.Qvvoo, w.Qvo, T1_, o, v, 1, 1.0, 1.0);
    drec_matrix_times_vv_slabs(w.Qvvoo, w.A, w.Qvv, o, v, 1, -2.0, 1.0);
    drec_vv_slabs_times_matrix(w.Qvvoo, w.A, w.Qoo, o, v, 1, -2.0, 1.0);
    add_doubles(d_.vvoo, w.Qvvoo, 1.0, 1.0, o, v, true);
  }

  // The first-order doubles with the singles (steps over Qvo, Qvv, Qoo,
  // Qoooo, Qvooo and the two ring intermediates).
  void left_doubles() {
    const int o = o_, v = v_;
    const dcc_density_work& w = w_;
    dcc_sum_xabji_ybi(Z2_, T1_, w.Qvo, o, v, -2, 1.0, 0.0);
    dcc_term_xacij_ybcij(w.A, Z2_, w.Qvv, o, v, 2.0, 0.0);
    dcc_term_xabik_yabjk(w.A, Z2_, w.Qoo, o, v, 2.0, 0.0);
    add_replicated(d_.vo, T1_, trace(w.Qoo), 1.0, v, o);
    drec_rec_times_square(d_.vo, w.Qvv, T1_, o, v, -1, -1.0);
    drec_product_ab(d_.vo, w.Qoo, T1_, o, v, -1, -1.0, 1.0);
    dcc_sum_xabji_ybi(w.A, w.Qvo, d_.vo, o, v, -2, 2.0, 1.0);
    dcc_make_xai_ykj(d_.vooo, T1_, w.Qoo, o, v, -1, -2.0, 1);
    dcc_make_xai_ykj(d_.vooo, T1_, w.Qoo, o, v, -1, 1.0, -1);
    dcc_term_xabkl_yabij(w.Qoooo, Z2_, w.A, o, v, 1, 2.0, 0.0);
    dcc_make_xabji_ybk(w.Qvooo, Z2_, T1_, o, v, 1, 1.0, 0.0);
    drec_pair_trace_vo(w.Qvooo, w.Qvo, o, v);
    dcc_term_xacik_ycbkj(w.Qvvoo, w.A, Z2_, o, v, 1, 1.0, 0.0, 1, 2);
    dcc_term_xacik_ycbkj(w.Qvvoo, w.A, Z2_, o, v, 1, -1.0, 1.0, -1, 1);
    drec_sum_diagonal_pair_blocks(w.Qvvoo, w.Qvv, o, v, -1, 1.0, 0.0);
    ring_to_three_index(2.0, -4.0, 4.0, -2.0);
    dcc_term_xacik_ycbkj(w.Qvvoo, w.A, Z2_, o, v, 1, 1.0, 0.0, -1, -1);
    drec_sum_diagonal_pair_blocks(w.Qvvoo, w.Qvv, o, v, -1, 2.0, 1.0);
    ring_to_three_index(4.0, -2.0, 2.0, -4.0);
    dcc_make_xac_ybi(d_.vvvo, w.Qvv, T1_, o, v, -1, 2.0, 1);
    dcc_make_xac_ybi(d_.vvvo, w.Qvv, T1_, o, v, -1, -1.0, -1);
    dcc_make_xabji_ycj(d_.vvvo, w.A, w.Qvo, o, v, 2.0, 1.0);
    dcc_term_xabjk_ycijk(d_.vvvo, w.A, w.Qvooo, o, v, -2.0);
    dcc_make_xabji_ybk(d_.vooo, w.A, w.Qvo, o, v, -2, -2.0, 1.0);
    dcc_make_xak_yklji(d_.vooo, w.Qoooo, T1_, o, v, 1.0);
  }

  // A ring intermediate in Qvvoo with the singles into the vooo and vvvo
  // targets: pair and dealt products, and the two ranks.
  void ring_to_three_index(double pair, double dealt, double rank1, double rank2) {
    const int o = o_, v = v_;
    dcc_make_xabij_ybk(d_.vooo, w_.Qvvoo, T1_, o, v, pair);
    dcc_make_xabkj_ybi(d_.vooo, w_.Qvvoo, T1_, o, v, dealt);
    dcc_make_xbkij_yaj(d_.vvvo, w_.Qvvoo, T1_, o, v, 1, rank1, 1.0);
    dcc_make_xbkij_yaj(d_.vvvo, w_.Qvvoo, T1_, o, v, -1, rank2, 1.0);
  }

  void quadratic() {
    const int o = o_, v = v_;
    const dcc_density_work& w = w_;
    quadratic_doubles(w, T2_, Z2_, o, v);
    dcc_make_xabji_yak_ybl(w.Qoooo, Z2_, T1_, T1_, o, v, 0);
    drec_pair_trace_oo(w.Qoooo, w.Qoo, o, 1);
    dcc_make_xaj_ybi(w.A, T1_, T1_, o, v, 1, -trace(w.Qoo), 1.0);
    drec_product_ab(w.Qvo, w.Qoo, T1_, o, v, -1, 1.0, 0.0);
    dcc_make_xaj_ybi(w.A, w.Qvo, T1_, o, v, 1, 2.0, 1.0);
    dcc_oooo_vo_vo_to_vvoo(w.A, w.Qoooo, T1_, T1_, o, v, -2.0, 0);
    add_doubles(d_.vvoo, w.A, 1.0, 1.0, o, v, true);
    drec_symmetrize_pairs(d_.vvoo, o, v, 0);
  }

  const dcc_density_targets& d_;
  const char *T1_, *T2_, *Z1_, *Z2_;
  const dcc_density_work& w_;
  int o_, v_, full_;
  double x_;
};

} // namespace

void dcc_ccsd_density(const dcc_density_targets& d, const char* T1, const char* T2,
                      const char* Z1, const char* Z2, const dcc_density_work& w, int no, int nv,
                      int full, int add) {
  constexpr const char* timer = "CCSD D.M.";
  timer_op(timer, '0');
  timer_op(timer, '-');
  ccsd_density(d, T1, T2, Z1, Z2, w, no, nv, full, add).run();
  timer_op(timer, '+');
  timer_op(timer, 'r');
}

// The density D(T, Z) of dcc_ccsd_density without its energy terms is the
// integral derivative of <Z | F(T)>, F(T) = G(T) - E(T) T; it is linear in
// Z and a polynomial of degree four in T. Its derivative along U with Z =
// V is that of <V | dG/dT U> - <V | U> E'(T) - <V | T> (dE/dT . U), E'(T)
// the energy terms (2 T1, T2~); so the state form's derivative is the
// derivative along U plus <V | U> E'(T) = E'(T). The five-point difference
// with unit steps is exact for the polynomial: weights 1/12, -8/12, 8/12,
// -1/12 at h = -2, -1, 1, 2 go into the left vector. The first step runs
// without the add flag: it overwrites and brings E'(T - 2U) = E'(T) -
// 2 E'(U), and 2 E'(U) is added at the end.
void dcc_ccsdsd_density(const dcc_density_targets& d, const dcc_state_density_records& s,
                        const dcc_density_work& w, int no, int nv) {
  const int o = no, v = nv;
  drec_create(s.S1, v, o, 0, 0, 1);
  drec_create(s.S2, v, v, o, o, 1);
  drec_create(s.W1, v, o, 0, 0, 1);
  drec_create(s.W2, v, v, o, o, 1);
  const double steps[4][2] = {{-2.0, 1.0 / 12.0}, {-1.0, -8.0 / 12.0}, {1.0, 8.0 / 12.0},
                              {2.0, -1.0 / 12.0}};
  int add = 0;
  for (const auto& [h, weight] : steps) {
    add_replicated(s.S1, s.T1, 1.0, 0.0, v, o);
    add_replicated(s.S1, s.U1, h, 1.0, v, o);
    add_doubles(s.S2, s.T2, 1.0, 0.0, o, v, false);
    add_doubles(s.S2, s.U2, h, 1.0, o, v, false);
    add_replicated(s.W1, s.V1, weight, 0.0, v, o);
    add_doubles(s.W2, s.V2, weight, 0.0, o, v, false);
    dcc_ccsd_density(d, s.S1, s.S2, s.W1, s.W2, w, o, v, 1, add);
    add = 1;
  }
  add_replicated(d.vo, s.U1, 4.0, 1.0, v, o);
  add_doubles(d.vvoo, s.U2, 2.0, 1.0, o, v, true);
  rec_free(s.W2);
  rec_free(s.W1);
  rec_free(s.S2);
  rec_free(s.S1);
}

} // namespace talvero
