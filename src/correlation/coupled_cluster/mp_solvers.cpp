// MP3 and MP4 over distributed records: the doubles residual sequence, the
// quadruples sequence and the energy and density steps of each member.
#include "correlation/coupled_cluster/mp_solvers.hpp"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "correlation/cc_kernels/contraction_kernels.hpp"
#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/intermediate_kernels.hpp"
#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/cc_kernels/replicated_kernels.hpp"
#include "correlation/coupled_cluster/doubles_residuals.hpp"
#include "correlation/coupled_cluster/triples.hpp"
#include "correlation/record_names.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

namespace talvero {

namespace {

using O = dcc_mp_order;

// The triples timer comes last because run() starts and reports the first three for every member
// and the fourth for MP4SDTQ alone.
constexpr const char* kTimers[] = {"vvoooo terms", "vvvooo terms", "vvvvoo terms", "vvvvooo terms"};

// The format must hold exactly one double conversion. The flush makes each energy visible as soon
// as its step ends, ahead of the long steps that follow.
void flush_print(const char* format, double value) {
  if (!run_state.master) return;
  std::printf(format, value);
  std::fflush(stdout);
}

// The operations of one call, over its records and sizes.
class mp_sequence {
public:
  // The records and sizes are kept by reference, so both must outlive the object; dcc_solve_mp
  // builds and runs it within one call.
  mp_sequence(O order, const dcc_mp_records& r, const dcc_mp_sizes& s)
      : order_(order), r_(r), s_(s), o_(s.No), v_(s.Nv) {}

  dcc_mp_energies run(const double* reference, double* total);

private:
  // Relies on the declaration order of dcc_mp_order, in which each member follows the one it
  // extends: at_least(O::mp4dq) holds for mp4sdtq and fails for mp4d.
  bool at_least(O member) const { return order_ >= member; }
  bool singles() const { return at_least(O::mp4sdq); }
  bool triples() const { return order_ == O::mp4sdtq; }

  // Records made here are the ones free_records() releases. The name pointer itself is stored, so
  // the string must stay valid until then.
  void create(const char* name, int a, int b, int c, int d) {
    drec_create(name, a, b, c, d, 1);
    created_.push_back(name);
  }
  void create_records();
  void free_records() {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) rec_free(*it);
    created_.clear();
  }

  // Doubles-record algebra (slot 0, o blocks of v x v sub-blocks).
  void clear(const char* X) { drec_combine_square_blocks(X, X, nullptr, 0, 0, 0, 0.0, o_, v_, 0); }
  // X = scale X + w Y (tilde: Y enters as 2Y - Y^T).
  void add(const char* X, const char* Y, double w, double scale = 1.0, int tilde = 0) {
    const double weight[1] = {w};
    drec_combine_square_blocks(X, Y, weight, 0, 0, 1, scale, o_, v_, tilde);
  }
  // X = c Y / D.
  void divide(const char* X, const char* Y, double c) {
    // The scale 0.0 drops the old X, and the final -1 divides by D where start_residual() passes 1
    // to multiply by it.
    drec_doubles_denominator_combine(X, Y, r_.eo, r_.ev, o_, v_, 0.0, c, -1);
  }
  // <X|Y~> on the master.
  double dot(const char* X, const char* Y) {
    // The result counts on the master alone, which is why fourth_order_densities() broadcasts e2
    // and S_ before it uses them as weights.
    double e = 0.0;
    drec_dot_distributed(X, Y, &e, 0, 0, 1, o_, v_);
    return e;
  }
  // Takes c and s ahead of code, whereas the kernel wants code first. With s = 0 the old Z is
  // replaced, with s = 1 the term is added to it.
  void ring(const char* Z, const char* X, const char* Y, double c, double s, int code, int mx,
            int my) {
    dcc_term_xacik_ycbkj(Z, X, Y, o_, v_, code, c, s, mx, my);
  }
  void symmetrize(const char* X) { drec_symmetrize_pairs(X, o_, v_, 0); }
  // G := the one-particle part of the perturbation acting on X (one half,
  // completed by the pair symmetrisation of the residual): -D X + 2 Fvv X
  // - 2 X Foo, which vanishes for Fock blocks diagonal with the orbital
  // energies; zeros for canonical orbitals.
  void start_residual(const char* X) {
    const char* G = rec::dcc_Gvvoo;
    // G has to be zeroed even when there is no Fock part, since the terms that follow add to it.
    if (r_.Foo == nullptr) return clear(G);
    // Example of the cancellation for diagonal Fock blocks: with virtual energies 1 and 2 and
    // occupied energies -1 and -0.5, D = 4.5. One element gets the factor -4.5 + 2 + 2 = -0.5, its
    // pair partner -4.5 + 4 + 1 = 0.5, and the pair symmetrisation adds them to zero.
    drec_doubles_denominator_combine(G, X, r_.eo, r_.ev, o_, v_, 0.0, -1.0, 1);
    drec_matrix_times_vv_slabs(G, X, r_.Fvv, o_, v_, 1, 2.0, 1.0);
    drec_vv_slabs_times_matrix(G, X, r_.Foo, o_, v_, 1, -2.0, 1.0);
  }

  void residual(const char* X, const char* Tao, const char* Gao);
  void quadruples(const char* A, const char* B, const char* K);
  void singles_step();
  void third_order_doubles();
  void mp3_densities();
  void fourth_order_densities();
  void pt4_one_particle_densities();
  void two_particle_tail();

  O order_;
  const dcc_mp_records& r_;
  const dcc_mp_sizes& s_;
  int o_, v_;
  std::vector<const char*> created_;
  dcc_mp_energies e_;
  double S_ = 0.0; // <T|T~>, on the master
};

// The set grows with the member: MP4D gets three records, MP4DQ ten, MP4SDQ eleven and MP4SDTQ
// twelve. A record used by a later step needs the same member condition here as at its use.
void mp_sequence::create_records() {
  if (order_ == O::mp3) {
    // T and Z exist already: only their sizes are checked, so that the
    // residual record is the only one this call frees.
    drec_create(r_.T, v_, v_, o_, o_, 1);
    create(rec::dcc_Gvvoo, v_, v_, o_, o_);
    drec_create(r_.Z, v_, v_, o_, o_, 1);
    return;
  }
  if (at_least(O::mp4dq)) {
    create(r_.Qoo, o_, o_, 0, 0);
    create(r_.Qvv, v_, v_, 0, 0);
    create(r_.Qoooo, o_, o_, o_, o_);
    create(r_.Qvvoo, v_, v_, o_, o_);
  }
  if (singles()) create(rec::dcc_Gvo, v_, o_, 0, 0);
  create(rec::dcc_Gvvoo, v_, v_, o_, o_);
  create(rec::dcc_T22, v_, v_, o_, o_);
  create(rec::dcc_T23, v_, v_, o_, o_);
  if (at_least(O::mp4dq)) create(rec::dcc_X23, v_, v_, o_, o_);
  if (triples()) create(rec::dcc_Y23, v_, v_, o_, o_);
  if (at_least(O::mp4dq)) {
    create(rec::dcc_U23, v_, v_, o_, o_);
    create(rec::dcc_Q23, v_, v_, o_, o_);
  }
}

// G += residual terms of X (one half), then G pair-symmetrised.
void mp_sequence::residual(const char* X, const char* Tao, const char* Gao) {
  // G must already be started, by start_residual() and any singles terms, because the terms below
  // add to it.
  const char* G = rec::dcc_Gvvoo;
  dcc_term_xijkl_yabkl(G, r_.oooo, X, o_, v_);
  ring(G, r_.vvoo, X, 2.0, 1.0, 1, 1, 2);
  ring(G, r_.vovo, X, -2.0, 1.0, 1, -1, 1);
  ring(G, r_.vovo, X, -2.0, 1.0, -1, -1, -1);
  if (s_.direct != 0)
    dcc_ladder_ao(r_.eri, r_.coef, Tao, Gao, X, G, s_.n, s_.nc, o_, v_);
  else
    dcc_term_xabcd_ycdij(G, r_.vvvv, X, o_, v_);
  // Has to come last: what G holds up to here, the start included, is one half of a pair-symmetric
  // quantity.
  symmetrize(G);
}

// G += quadruples terms Q(A, B; K); G is not symmetrised.
void mp_sequence::quadruples(const char* A, const char* B, const char* K) {
  // Callers clear G first, may add several calls together and then symmetrise once. The Q records
  // are scratch, rewritten by each call.
  const char* G = rec::dcc_Gvvoo;
  const char* Q = r_.Qvvoo;
  ring(Q, A, B, 0.5, 0.0, 1, 1, 2);
  ring(Q, A, B, -0.5, 1.0, 1, -1, 1);
  ring(G, Q, K, 2.0, 1.0, 1, 1, 2);
  // Qvv and Qoo take their first share from this Q now, because the next ring call on Q has scale
  // 0 and overwrites it.
  drec_sum_diagonal_pair_blocks(Q, r_.Qvv, o_, v_, -1, 1.0, 0.0);
  drec_block_traces(Q, r_.Qoo, o_, v_, -1, 1.0, 0.0);
  ring(Q, A, B, 0.5, 0.0, 1, -1, -1);
  ring(G, Q, K, 2.0, 1.0, 1, 1, 1);
  ring(G, Q, K, 2.0, 1.0, -1, 1, -1);
  // The second share, with weight 2, is added to the first; the trace and the two matrix products
  // below need the complete Qvv and Qoo.
  drec_sum_diagonal_pair_blocks(Q, r_.Qvv, o_, v_, -1, 2.0, 1.0);
  drec_block_traces(Q, r_.Qoo, o_, v_, -1, 2.0, 1.0);
  double q = 0.0;
  drec_trace_replicated(r_.Qoo, &q, o_);
  // The trace of Qoo enters as a plain multiple of K, the disconnected part of the term.
  add(G, K, q);
  drec_matrix_times_vv_slabs(G, K, r_.Qvv, o_, v_, 1, -2.0, 1.0);
  drec_vv_slabs_times_matrix(G, K, r_.Qoo, o_, v_, 1, -2.0, 1.0);
  dcc_term_xabkl_yabij(r_.Qoooo, A, B, o_, v_, 1, 1.0, 0.0);
  dcc_term_xijkl_yabkl(G, r_.Qoooo, K, o_, v_);
}

// Second-order singles from the first-order doubles and E(4)1.
void mp_sequence::singles_step() {
  const char* Gvo = rec::dcc_Gvo;
  // Both integral terms add to Gvo, so it starts from zero.
  drec_combine_replicated(Gvo, Gvo, nullptr, 0, 0, 0, 0.0, v_, o_);
  dcc_term_xbijk_ybajk(r_.vooo, r_.T, Gvo, o_, v_, -1.0, 1.0);
  dcc_term_xbcaj_ybcij(r_.vvvo, r_.T, Gvo, o_, v_);
  // Tvo = -Gvo / D needs the finished Gvo, and the energy then pairs Tvo with the same undivided
  // Gvo.
  drec_singles_denominator_combine(r_.Tvo, Gvo, r_.eo, r_.ev, o_, v_, 0.0, -1.0, -1);
  drec_dot2_replicated(r_.Tvo, Gvo, &e_.e41, 0, 0, 1, v_, o_);
}

// "ci.T23": the third-order doubles from the singles and the second-order
// doubles.
void mp_sequence::third_order_doubles() {
  const char* G = rec::dcc_Gvvoo;
  // Overwrites G, so T22 and E(4)2 must have been taken from it already. The singles terms go in
  // before residual(), whose closing symmetrisation has to cover them too.
  start_residual(rec::dcc_T22);
  if (singles()) {
    dcc_make_xabcj_yci(G, r_.vvvo, r_.Tvo, o_, v_, 2.0);
    dcc_make_xakji_ybk(G, r_.vooo, r_.Tvo, o_, v_, -2.0);
  }
  // The second pass has its own AO records because two_particle_tail() still needs Gao1 from the
  // first.
  residual(rec::dcc_T22, r_.Tao2, r_.Gao2);
  divide(rec::dcc_T23, G, -1.0);
}

void mp_sequence::mp3_densities() {
  const char* T = r_.T;
  const char* Z = r_.Z;
  // G still holds the second-order residual here, so Z becomes the second-order doubles.
  divide(Z, rec::dcc_Gvvoo, -1.0);
  // Scale 0 replaces the record, which may be the vvoo integrals themselves; their last use was in
  // run().
  add(r_.d_vvoo, T, 2.0, 0.0, 1);
  add(r_.d_vvoo, Z, 2.0, 1.0, 1);
  // Z is now T2 + T/2, with T2 the second-order doubles. The factors -4 and 4 below thus give the
  // same weights as -2 and 2 with the T + 2 T22 of the fourth-order members.
  add(Z, T, 0.5);
  dcc_term_xabik_yabjk(Z, T, r_.Doo, o_, v_, -4.0, 0.0);
  dcc_term_xacij_ybcij(Z, T, r_.Dvv, o_, v_, 4.0, 0.0);
  // Z and T differ, so their product is not symmetric until this step.
  drec_symmetrize_square(r_.Doo, o_);
  drec_symmetrize_square(r_.Dvv, v_);
  dcc_term_xabkl_yabij(r_.d_oooo, T, T, o_, v_, -2, 1.0, 0.0);
  if (s_.direct == 0)
    dcc_term_xabij_ycdij(r_.d_vvvv, T, T, o_, v_, 1.0, 0.0);
  else
    add(Z, T, 1.0, 0.0);
  ring(r_.d_vovo, T, T, -2.0, 0.0, -1, 1, 2);
  ring(r_.d_vovo, T, T, -2.0, 1.0, -1, -1, -2);
  // Adds to the 2T and 2Z parts written above, unlike the first vovo term, which starts its record
  // afresh.
  ring(r_.d_vvoo, T, T, 2.0, 1.0, 1, 2, 2);
}

void mp_sequence::fourth_order_densities() {
  const char* T = r_.T;
  const char* Z = r_.Z;
  const char* G = rec::dcc_Gvvoo;
  if (at_least(O::mp4dq)) {
    // Quadruples response and renormalisation amplitudes.
    clear(G);
    // The quadruples energy is linear in vvoo, which can stand in any of the three argument
    // places. run() has done the middle one (X23); these two calls do the last and the first. They
    // must precede the first write to d_vvoo, which may be the same record as vvoo.
    quadruples(T, T, r_.vvoo);
    quadruples(r_.vvoo, T, T);
    symmetrize(G);
    divide(rec::dcc_U23, G, -1.0);
    divide(rec::dcc_Q23, T, -1.0);
    double es[2] = {e_.e2, S_};
    // e2 and S_ are valid on the master alone, but the collective record updates need the same
    // weights on every process.
    message(es, 2, MSG_DOUBLE, 0, 'b');
    // Q23 = E2 T / D - S T. With E2 = -0.2, S = 0.05, T = -0.04 and D = 2, the quotient above is
    // 0.02 and this gives 0.2 * 0.02 + 0.05 * 0.04 = 0.006.
    add(rec::dcc_Q23, T, -es[1], -es[0]);
    clear(G);
    // This G is added to d_vvoo at the end of the sums below and must stay untouched until then.
    quadruples(T, T, T);
    symmetrize(G);
    // vvoo density.
    add(r_.d_vvoo, T, 2.0, 0.0, 1);
    add(r_.d_vvoo, rec::dcc_T22, 2.0, 1.0, 1);
    add(r_.d_vvoo, rec::dcc_T23, 2.0, 1.0, 1);
    add(r_.d_vvoo, rec::dcc_Q23, 2.0, 1.0, 1);
    add(r_.d_vvoo, rec::dcc_X23, 1.0, 1.0, 1);
    if (triples()) add(r_.d_vvoo, rec::dcc_Y23, 1.0, 1.0, 1);
    add(r_.d_vvoo, rec::dcc_U23, 1.0, 1.0, 1);
    add(r_.d_vvoo, G, 1.0, 1.0, 1);
    // Z, the response amplitudes.
    add(Z, T, 1.0, 0.0);
    add(Z, rec::dcc_T22, 2.0);
    add(Z, rec::dcc_T23, 2.0);
    // Z needs the renormalisation part with other weights, 2 E2 T / D - S T. In the numbers above,
    // 2 * 0.006 - 0.05 * 0.04 = 0.010. It changes Q23 in place, so the density must have taken the
    // earlier value first.
    add(rec::dcc_Q23, T, es[1], 2.0);
    add(Z, rec::dcc_X23, 1.0);
    if (triples()) add(Z, rec::dcc_Y23, 1.0);
    add(Z, rec::dcc_U23, 1.0);
    add(Z, rec::dcc_Q23, 1.0);
  } else {
    add(r_.d_vvoo, T, 2.0, 0.0, 1);
    add(r_.d_vvoo, rec::dcc_T22, 2.0, 1.0, 1);
    add(r_.d_vvoo, rec::dcc_T23, 2.0, 1.0, 1);
    add(Z, T, 1.0, 0.0);
    add(Z, rec::dcc_T22, 2.0);
    add(Z, rec::dcc_T23, 2.0);
  }
  if (triples()) {
    // Diagonal corrections added to those of the triples.
    drec_doubles_diagonal_density_update(Z, T, r_.do_, r_.dv, o_, v_, 2.0, 1.0);
    drec_diagonal_density_update(r_.Tvo, r_.Tvo, r_.do_, r_.dv, o_, v_, 2.0, 1.0);
    drec_doubles_diagonal_density_update(rec::dcc_T22, rec::dcc_T22, r_.do_, r_.dv, o_, v_, 2.0,
                                         1.0);
  } else {
    // Scale 0 starts Doo and Dvv afresh; the singles and T22 products add to them, and the
    // symmetrisation follows once all parts are in.
    dcc_term_xabik_yabjk(Z, T, r_.Doo, o_, v_, -2.0, 0.0);
    dcc_term_xacij_ybcij(Z, T, r_.Dvv, o_, v_, 2.0, 0.0);
    if (singles()) {
      drec_product_atb(r_.Doo, r_.Tvo, r_.Tvo, o_, v_, -2.0, 1.0);
      drec_product_abt(r_.Dvv, r_.Tvo, r_.Tvo, o_, v_, 2.0, 1.0);
    }
    dcc_term_xabik_yabjk(rec::dcc_T22, rec::dcc_T22, r_.Doo, o_, v_, -2.0, 1.0);
    dcc_term_xacij_ybcij(rec::dcc_T22, rec::dcc_T22, r_.Dvv, o_, v_, 2.0, 1.0);
    drec_symmetrize_square(r_.Doo, o_);
    drec_symmetrize_square(r_.Dvv, v_);
  }
  // Z = T + 2 T22 for the two-particle blocks.
  add(Z, T, 1.0, 0.0);
  // The response amplitudes in Z are lost here, so the one-particle densities that use them come
  // first.
  add(Z, rec::dcc_T22, 2.0);
  if (triples() && r_.Foo != nullptr) pt4_one_particle_densities();
  two_particle_tail();
}

// Zeroth order not diagonal in the orbitals: the Fock blocks enter the
// energy through E(3) and E(4)2 only, so the occupied and virtual densities
// (the derivatives of the energy by Foo and Fvv) are those of Z = T + 2 T22;
// their diagonals leave do and dv, which keep the rest of the diagonal.
void mp_sequence::pt4_one_particle_densities() {
  const char* T = r_.T;
  const char* Z = r_.Z;
  // Takes out with -2 the Z = T + 2 T22 share that went into do and dv with +2. The full Doo and
  // Dvv below carry that diagonal instead, so nothing is counted twice.
  drec_doubles_diagonal_density_update(Z, T, r_.do_, r_.dv, o_, v_, -2.0, 1.0);
  dcc_term_xabik_yabjk(Z, T, r_.Doo, o_, v_, -2.0, 0.0);
  dcc_term_xacij_ybcij(Z, T, r_.Dvv, o_, v_, 2.0, 0.0);
  drec_symmetrize_square(r_.Doo, o_);
  drec_symmetrize_square(r_.Dvv, v_);
}

// The oooo, vovo, vvoo, vvvo, vooo and vvvv blocks from Z and T.
void mp_sequence::two_particle_tail() {
  // Expects Z = T + 2 T22 and a d_vvoo that already holds its amplitude part, since the ring term
  // adds to it.
  const char* T = r_.T;
  const char* Z = r_.Z;
  dcc_term_xabkl_yabij(r_.d_oooo, Z, T, o_, v_, -2, 1.0, 0.0);
  ring(r_.d_vovo, Z, T, -2.0, 0.0, -1, 1, 2);
  ring(r_.d_vovo, Z, T, -2.0, 1.0, -1, -1, -2);
  ring(r_.d_vvoo, Z, T, 2.0, 1.0, 1, 2, 2);
  if (singles()) {
    // The triples parts of MP4SDTQ stay; MP4SDQ starts from zero.
    const double keep = triples() ? 1.0 : 0.0;
    dcc_make_xabji_ycj(r_.d_vvvo, T, r_.Tvo, o_, v_, 4.0, keep);
    dcc_make_xabji_ybk(r_.d_vooo, T, r_.Tvo, o_, v_, -2, -4.0, keep);
  }
  if (s_.direct == 0) {
    dcc_term_xabij_ycdij(r_.d_vvvv, T, Z, o_, v_, 1.0, 0.0);
  } else {
    // Direct mode stores no vvvv density. It leaves Z in the AO basis in Tao2, whose second-pass
    // content is no longer needed.
    dcc_vv_blocks_to_ao(Z, r_.Tao2, r_.coef, s_.n, s_.nc, o_, v_);
    const double one[1] = {1.0};
    // Gao2 = 2 Gao2 + Gao1 combines the ladder results of T22 and T with the weights of Z = T + 2
    // T22, which saves another ladder pass.
    drec_combine_square_blocks(r_.Gao2, r_.Gao1, one, 0, 0, 1, 2.0, o_, s_.n, 0);
  }
}

// The steps share the one residual record G: each fills it, takes its energy, divides it by D into
// a record of its own and leaves G to the next. Moving a step therefore means checking what G
// holds at that point.
dcc_mp_energies mp_sequence::run(const double* reference, double* total) {
  const bool master = run_state.master != 0;
  // Widened before multiplying: No = 20 and Nv = 300 give nvvoo = 36000000, but the printed nvvoo
  // * nvo is 216000000000, beyond 32 bits.
  const std::int64_t nvo = std::int64_t(o_) * v_, nvvoo = nvo * nvo;
  if (master) {
    switch (order_) {
    case O::mp3:
      std::printf("\n\n MP3:\n No=%d, Nv=%d, Nvvoo=%lld\n", o_, v_, (long long)nvvoo);
      break;
    case O::mp4d:
      std::printf("\n\n MP4D:\n No=%2d, Nv=%3d, Nvvoo=%9lld\n", o_, v_, (long long)nvvoo);
      break;
    case O::mp4dq:
      std::printf("\n\n MP4DQ:\n No=%2d, Nv=%3d, Nvvoo=%9lld\n", o_, v_, (long long)nvvoo);
      break;
    case O::mp4sdq:
      std::printf(r_.Foo ? "\n\n pt4SDQ:\n No=%2d, Nv=%3d, Nvo=%5lld, Nvvoo=%9lld\n"
                         : "\n\n MP4SDQ:\n No=%2d, Nv=%3d, Nvo=%5lld, Nvvoo=%9lld\n", o_, v_, (long long)nvo,
                  (long long)nvvoo);
      break;
    case O::mp4sdtq:
      std::printf(r_.Foo ? "\n\n pt4SDTQ:\n No=%2d, Nv=%3d, Nvo=%5lld, Nvvoo=%9lld, Nvvvooo=%17lld\n"
                         : "\n\n MP4SDTQ:\n No=%2d, Nv=%3d, Nvo=%5lld, Nvvoo=%9lld, Nvvvooo=%17lld\n", o_,
                  v_, (long long)nvo, (long long)nvvoo, (long long)(nvvoo * nvo));
      break;
    }
    std::fflush(stdout);
  }
  const int timers = triples() ? 4 : 3;
  for (int t = 0; t < timers; ++t) timer_op(kTimers[t], '0');
  create_records();
  const char* G = rec::dcc_Gvvoo;
  const bool mp3 = order_ == O::mp3;

  // First order, then the second-order residual.
  divide(r_.T, r_.vvoo, -1.0);
  e_.e2 = dot(r_.T, r_.vvoo);
  flush_print(mp3 ? " E(2) = %15.10lf\n" : " E(2)  = %15.10lf\n", e_.e2);
  start_residual(r_.T);
  residual(r_.T, r_.Tao1, r_.Gao1);
  // T against the second-order residual gives E(3), so no second-order amplitudes are needed yet.
  e_.e3 = dot(r_.T, G);
  flush_print(mp3 ? " E(3) = %15.10lf\n" : " E(3)  = %15.10lf\n", e_.e3);
  auto close = [&](bool with_e4) {
    // Components the member does not compute are still zero, so one sum serves all members.
    e_.e4 = e_.e41 + e_.e42 + e_.e43 + e_.e44;
    e_.ec = e_.e2 + e_.e3 + e_.e4;
    if (with_e4) flush_print(" E(4)  = %15.10lf\n", e_.e4);
    flush_print(mp3 ? " E(c) = %15.10lf\n" : " E(c)  = %15.10lf\n", e_.ec);
    // Neither reference nor total is dereferenced off the master.
    if (master) *total = *reference + e_.ec;
    flush_print(mp3 ? " E    = %15.10lf\n" : " E     = %15.10lf\n", master ? *total : 0.0);
  };
  if (mp3) {
    close(false);
    mp3_densities();
  } else {
    if (singles()) {
      singles_step();
      flush_print(" E(4)1 = %15.10lf\n", e_.e41);
    }
    // singles_step() works in Gvo, so G still holds the second-order residual here.
    divide(rec::dcc_T22, G, -1.0);
    e_.e42 = dot(rec::dcc_T22, G);
    flush_print(" E(4)2 = %15.10lf\n", e_.e42);
    // For MP4D, E(4)2 is the whole fourth order and has just been printed, so the E(4) line is
    // left out.
    if (order_ == O::mp4d) close(false);
    if (at_least(O::mp4dq)) {
      clear(G);
      quadruples(r_.T, r_.vvoo, r_.T);
      symmetrize(G);
      const double e4q = dot(r_.T, G);
      S_ = dot(r_.T, r_.T);
      divide(rec::dcc_X23, G, -1.0);
      // Removes the unlinked product. With e4q = -0.012, E2 = -0.2 and S = 0.05 the result is
      // -0.012 + 0.01 = -0.002.
      e_.e44 = e4q - e_.e2 * S_;
      flush_print(" E(4)4 = %15.10lf\n", e_.e44);
      // MP4SDTQ still lacks E(4)3, so it prints its totals after the triples.
      if (!triples()) close(true);
    }
    if (triples()) {
      dcc_triples_records t;
      t.vvvo = r_.vvvo;
      t.vooo = r_.vooo;
      t.T = r_.T;
      t.eo = r_.eo;
      t.ev = r_.ev;
      t.Gvvvo = r_.d_vvvo;
      t.Gvooo = r_.d_vooo;
      // G is handed over to the triples, so X23 had to be taken from it before this.
      t.G = G;
      t.do_ = r_.do_;
      t.dv = r_.dv;
      e_.e43 = dcc_triples_energy(t, o_, v_);
      symmetrize(G);
      divide(rec::dcc_Y23, G, -1.0);
      flush_print(" E(4)3 = %15.10lf\n", e_.e43);
      close(true);
    }
    // The third-order doubles enter the densities and none of the energies, so an energy-only run
    // skips them as well.
    if (!r_.energy_only) {
      third_order_doubles();
      fourth_order_densities();
    }
  }
  free_records();
  for (int t = 0; t < timers; ++t) timer_op(kTimers[t], 'r');
  return e_;
}

} // namespace

dcc_mp_energies dcc_solve_mp(dcc_mp_order order, const dcc_mp_records& r, const dcc_mp_sizes& s,
                             const double* reference, double* total) {
  mp_sequence seq(order, r, s);
  return seq.run(reference, total);
}

} // namespace talvero
