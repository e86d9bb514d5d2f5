// The one-particle transition densities between two second-order corrected
// CI singles states and the one- and two-particle density of one state, one
// kernel call per term.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/intermediate_kernels.hpp"
#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/cc_kernels/replicated_kernels.hpp"
#include "correlation/coupled_cluster/cc_densities.hpp"
#include "correlation/coupled_cluster/cis_solvers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

// The shared steps over the records of one call.
class cis2_density {
public:
  cis2_density(const dcc_cis2_density_records& r, int o, int v) : r_(r), o_(o), v_(v) {
    drec_create(r_.Qoo, o, o, 0, 0, 1);
    drec_create(r_.Qvo, v, v, 0, 0, 1);
    drec_create(r_.Qvv, v, o, 0, 0, 1);
  }
  ~cis2_density() {
    rec_free(r_.Qvv);
    rec_free(r_.Qvo);
    rec_free(r_.Qoo);
  }
  cis2_density(const cis2_density&) = delete;
  cis2_density& operator=(const cis2_density&) = delete;

  // The reference weight of slot s, on every process.
  double weight(int s) const {
    double c = 0.0;
    if (run_state.master) rec_read(r_.U0, 8 * std::int64_t{s}, &c, 8);
    message(&c, 1, MSG_DOUBLE, 0, 'b');
    return c;
  }
  void copy_state(const char* dst, int s) const {
    const double one = 1.0;
    drec_combine_replicated(dst, r_.U1, &one, 0, s, 1, 0.0, v_, o_);
  }
  // T_W = -Y / D2 with Y = c R + F W + W F + 2 (vvvo) W - 2 (vooo) W,
  // pair-symmetrised.
  void first_order_doubles(const char* TW, const char* W, double c) const {
    drec_combine_square_blocks(r_.Yvvoo, r_.Rvvoo, &c, 0, 0, 1, 0.0, o_, v_, 0);
    dcc_make_xaj_ybi(r_.Yvvoo, r_.Fvo, W, o_, v_, 1, 1.0, 1.0);
    dcc_make_xabcj_yci(r_.Yvvoo, r_.Rvvvo, W, o_, v_, 2.0);
    dcc_make_xakji_ybk(r_.Yvvoo, r_.Rvooo, W, o_, v_, -2.0);
    drec_symmetrize_pairs(r_.Yvvoo, o_, v_, 0);
    divide(TW, r_.Yvvoo);
  }
  void divide(const char* Z, const char* Y) const {
    drec_doubles_denominator_combine(Z, Y, r_.eo, r_.ev, o_, v_, 0.0, -1.0, -1);
  }
  // Qoo = sym(V^T U), Qvo = sym(V U^T).
  void overlaps(const char* V, const char* U) const {
    drec_product_atb(r_.Qoo, V, U, o_, v_, 1.0, 0.0);
    drec_symmetrize_square(r_.Qoo, o_);
    drec_product_abt(r_.Qvo, V, U, o_, v_, 1.0, 0.0);
    drec_symmetrize_square(r_.Qvo, v_);
  }
  double trace_oo() const {
    double t = 0.0;
    drec_trace_replicated(r_.Qoo, &t, o_);
    return t;
  }
  // Y = 2 tr(Qoo) X - 2 Qvo X - 2 X Qoo (the overlaps of the two states).
  void trace_terms(const char* X) const {
    const double w = 2.0 * trace_oo();
    drec_combine_square_blocks(r_.Yvvoo, X, &w, 0, 0, 1, 0.0, o_, v_, 0);
    drec_matrix_times_vv_slabs(r_.Yvvoo, X, r_.Qvo, o_, v_, 1, -2.0, 1.0);
    drec_vv_slabs_times_matrix(r_.Yvvoo, X, r_.Qoo, o_, v_, 1, -2.0, 1.0);
  }
  // Y += c/2 sym(A (X~ B)) with Qvv = X~ B; A first when first, else second.
  void ring_term(const char* X, const char* B, const char* A, double c, bool a_first) const {
    dcc_sum_xabji_ybi(X, B, r_.Qvv, o_, v_, -2, 1.0, 0.0);
    if (a_first)
      dcc_make_xaj_ybi(r_.Yvvoo, A, r_.Qvv, o_, v_, 1, c, 1.0);
    else
      dcc_make_xaj_ybi(r_.Yvvoo, r_.Qvv, A, o_, v_, 1, c, 1.0);
  }
  void add_tilde(const char* dst, const char* src, double c) const {
    drec_combine_square_blocks(dst, src, &c, 0, 0, 1, 1.0, o_, v_, 1);
  }
  // The one-particle singles blocks of the pair (U, V) and their doubles
  // terms.
  void singles_one_particle(double cu, double cv) const {
    const double a = 2.0 * cu, b = 2.0 * cv;
    drec_combine_replicated(r_.Dvo, r_.Uvo, &a, 0, 0, 1, 0.0, v_, o_);
    drec_combine_replicated(r_.Dvo, r_.Tvo, &b, 0, 0, 1, 1.0, v_, o_);
    drec_product_atb(r_.Doo, r_.Uvo, r_.Tvo, o_, v_, -2.0, 0.0);
    drec_symmetrize_square(r_.Doo, o_);
    drec_product_abt(r_.Dvv, r_.Uvo, r_.Tvo, o_, v_, 2.0, 0.0);
    drec_symmetrize_square(r_.Dvv, v_);
  }
  // Doo, Dvv += the pair products (A, B) and (Z, T0), symmetrised.
  void doubles_oo_vv(const char* A, const char* B, const char* Z, const char* T0) const {
    dcc_term_xabik_yabjk(A, B, r_.Doo, o_, v_, -2.0, 1.0);
    dcc_term_xabik_yabjk(Z, T0, r_.Doo, o_, v_, -2.0, 1.0);
    dcc_term_xacij_ybcij(A, B, r_.Dvv, o_, v_, 2.0, 1.0);
    dcc_term_xacij_ybcij(Z, T0, r_.Dvv, o_, v_, 2.0, 1.0);
    drec_symmetrize_square(r_.Doo, o_);
    drec_symmetrize_square(r_.Dvv, v_);
  }

  const dcc_cis2_density_records& r_;
  int o_, v_;
};

// The response doubles Z of the pair of states U (Tvo, its doubles in
// Tvvoo) and V (Uvo, Uvvoo).
void response_doubles(const cis2_density& w) {
  const dcc_cis2_density_records& r = w.r_;
  w.overlaps(r.Uvo, r.Tvo);
  w.trace_terms(r.Rvvoo);
  w.ring_term(r.Rvvoo, r.Tvo, r.Uvo, 0.5, true);
  w.ring_term(r.Rvvoo, r.Uvo, r.Tvo, 0.5, true);
  drec_symmetrize_pairs(r.Yvvoo, w.o_, w.v_, 0);
  w.divide(r.Zvvoo, r.Yvvoo);
}

// The common part of a transition density: the states, their first-order
// doubles, the response doubles Z, the reference doubles T0 and the
// singles one-particle blocks.
void transition_common(const cis2_density& w, int su, int sv, double cu, double cv) {
  const dcc_cis2_density_records& r = w.r_;
  w.copy_state(r.Tvo, su);
  w.first_order_doubles(r.Tvvoo, r.Tvo, cu);
  w.copy_state(r.Uvo, sv);
  w.first_order_doubles(r.Uvvoo, r.Uvo, cv);
  response_doubles(w);
  w.divide(r.Vvvoo, r.Rvvoo);
  w.singles_one_particle(cu, cv);
}

// The doubles this process holds of one distributed v x v x o x o record.
std::int64_t doubles_share(int o, int v) {
  return std::int64_t{drec_local_count(o)} * v * v * o;
}

} // namespace

dcc_cis2_pair_table::dcc_cis2_pair_table(const dcc_cis2_density_records& r, int o, int v,
                                         int nstates, bool keep)
    : share_(doubles_share(o, v)), weights_(static_cast<std::size_t>(nstates)),
      formed_(static_cast<std::size_t>(nstates), 0) {
  if (run_state.master) rec_read(r.U0, 0, weights_.data(), 8 * std::int64_t{nstates});
  message(weights_.data(), nstates, MSG_DOUBLE, 0, 'b');
  const cis2_density w(r, o, v);
  w.divide(r.Vvvoo, r.Rvvoo);
  // The kept doubles take at most half of the free memory stack of every
  // process; the rest stays for the kernels of the pairs.
  // (keep is the same on every process.)
  if (!keep) return;
  std::int64_t free = 0;
  mem(&free, 0, 'm');
  int room = 2 * 8 * share_ * nstates <= free ? 1 : 0;
  msg_min_all(&room, 1, MSG_INT);
  if (room != 0) kept_.emplace(share_ * nstates);
}

void dcc_cis2_pair_transition_density(const dcc_cis2_density_records& r, int o, int v, int su,
                                      int sv, dcc_cis2_pair_table* table) {
  // Alone, the pair takes a table of its own that keeps nothing.
  std::optional<dcc_cis2_pair_table> alone;
  if (!table) table = &alone.emplace(r, o, v, std::max(su, sv) + 1, false);
  dcc_cis2_pair_table& t = *table;
  const cis2_density w(r, o, v);
  // The first-order doubles of state s into TW: the kept copy once formed.
  auto state_doubles = [&](const char* TW, const char* W, int s, double c) {
    double* copy = t.kept_ ? t.kept_->data() + t.share_ * s : nullptr;
    if (copy && t.formed_[s] != 0) {
      rec_write(TW, 0, copy, 8 * t.share_);
      return;
    }
    w.first_order_doubles(TW, W, c);
    if (!copy) return;
    rec_read(TW, 0, copy, 8 * t.share_);
    t.formed_[s] = 1;
  };
  const double cu = t.weights_[su], cv = t.weights_[sv];
  w.copy_state(r.Tvo, su);
  state_doubles(r.Tvvoo, r.Tvo, su, cu);
  if (sv != t.lower_) {
    w.copy_state(r.Uvo, sv);
    state_doubles(r.Uvvoo, r.Uvo, sv, cv);
    t.lower_ = sv;
  }
  response_doubles(w);
  w.singles_one_particle(cu, cv);
  dcc_sum_xabji_ybi(r.Tvvoo, r.Uvo, r.Dvo, o, v, -2, 2.0, 1.0);
  dcc_sum_xabji_ybi(r.Uvvoo, r.Tvo, r.Dvo, o, v, -2, 2.0, 1.0);
  w.doubles_oo_vv(r.Uvvoo, r.Tvvoo, r.Zvvoo, r.Vvvoo);
}

void dcc_cis2_state_density(const dcc_cis2_density_records& r, const dcc_density_targets& d,
                            int o, int v, int s) {
  const cis2_density w(r, o, v);
  const double c = w.weight(s);
  // Here Uvvoo holds the response doubles Z and Zvvoo the reference's T0.
  const char* Z = r.Uvvoo;
  const char* T0 = r.Zvvoo;
  w.copy_state(r.Tvo, s);
  w.first_order_doubles(r.Tvvoo, r.Tvo, c);
  w.overlaps(r.Tvo, r.Tvo);
  w.trace_terms(r.Rvvoo);
  w.ring_term(r.Rvvoo, r.Tvo, r.Tvo, 1.0, true);
  drec_symmetrize_pairs(r.Yvvoo, o, v, 0);
  w.divide(Z, r.Yvvoo);
  w.divide(T0, r.Rvvoo);
  const double four_c = 4.0 * c;
  drec_combine_replicated(r.Dvo, r.Tvo, &four_c, 0, 0, 1, 0.0, v, o);
  drec_product_atb(r.Doo, r.Tvo, r.Tvo, o, v, -2.0, 0.0);
  drec_product_abt(r.Dvv, r.Tvo, r.Tvo, o, v, 2.0, 0.0);
  dcc_make_xaj_ybi(d.vvoo, r.Tvo, r.Tvo, o, v, 1, 2.0, 0.0);
  dcc_make_xaj_ybi(d.vovo, r.Tvo, r.Tvo, o, v, -1, -1.0, 0.0);
  w.add_tilde(d.vvoo, r.Tvvoo, 2.0 * c);
  w.add_tilde(d.vvoo, Z, 1.0);
  dcc_sum_xabji_ybi(r.Tvvoo, r.Tvo, r.Dvo, o, v, -2, 4.0, 1.0);
  dcc_make_xabji_ycj(d.vvvo, r.Tvvoo, r.Tvo, o, v, 4.0, 0.0);
  dcc_make_xabji_ybk(d.vooo, r.Tvvoo, r.Tvo, o, v, -2, -4.0, 0.0);
  w.doubles_oo_vv(r.Tvvoo, r.Tvvoo, Z, T0);
  w.overlaps(r.Tvo, r.Tvo);
  w.trace_terms(T0);
  w.ring_term(T0, r.Tvo, r.Tvo, 1.0, false);
  w.add_tilde(d.vvoo, r.Yvvoo, 1.0);
}

void dcc_cis2_transition_density(const dcc_cis2_density_records& r, const dcc_density_targets& d,
                                 int o, int v, int su, int sv) {
  const cis2_density w(r, o, v);
  const double cu = w.weight(su), cv = w.weight(sv);
  // U = Tvo with its doubles Tvvoo, V = Uvo with Uvvoo; Z = Zvvoo and the
  // reference's doubles T0 = Vvvoo.
  transition_common(w, su, sv, cu, cv);
  const char *U = r.Tvo, *V = r.Uvo, *TU = r.Tvvoo, *TV = r.Uvvoo, *Z = r.Zvvoo, *T0 = r.Vvvoo;
  dcc_make_xaj_ybi(d.vvoo, V, U, o, v, 1, 1.0, 0.0);
  dcc_make_xaj_ybi(d.vvoo, U, V, o, v, 1, 1.0, 1.0);
  dcc_make_xaj_ybi(d.vovo, V, U, o, v, -1, -0.5, 0.0);
  dcc_make_xaj_ybi(d.vovo, U, V, o, v, -1, -0.5, 1.0);
  w.add_tilde(d.vvoo, TV, cu);
  w.add_tilde(d.vvoo, TU, cv);
  w.add_tilde(d.vvoo, Z, 1.0);
  dcc_sum_xabji_ybi(TU, V, r.Dvo, o, v, -2, 2.0, 1.0);
  dcc_sum_xabji_ybi(TV, U, r.Dvo, o, v, -2, 2.0, 1.0);
  dcc_make_xabji_ycj(d.vvvo, TU, V, o, v, 2.0, 0.0);
  dcc_make_xabji_ycj(d.vvvo, TV, U, o, v, 2.0, 1.0);
  dcc_make_xabji_ybk(d.vooo, TU, V, o, v, -2, -2.0, 0.0);
  dcc_make_xabji_ybk(d.vooo, TV, U, o, v, -2, -2.0, 1.0);
  w.doubles_oo_vv(TV, TU, Z, T0);
  w.overlaps(V, U);
  w.trace_terms(T0);
  w.ring_term(T0, V, U, 0.5, false);
  w.ring_term(T0, U, V, 0.5, false);
  w.add_tilde(d.vvoo, r.Yvvoo, 1.0);
}

} // namespace talvero
