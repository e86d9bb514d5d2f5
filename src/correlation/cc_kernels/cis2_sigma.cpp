// The CIS(2) sigma step over the own slices of the doubles records. The
// singles-sized operands are small, so what costs on several processes is
// the number of messages, not their size: each process keeps its partial
// sums in local buffers and they travel together.
#include "correlation/cc_kernels/cis2_sigma.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "correlation/cc_kernels/kernel_support.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

using cck::i64;
using cck::mm;
using cck::slices;

namespace {

// z = -y / (e_a + e_b - e_i - e_j) over the own slice j (o blocks of v x v).
void divide_pairs(double* z, const double* y, const double* eo, const double* ev, int j, int o,
                  int v) {
  const i64 v2 = i64(v) * v;
  for (int i = 0; i < o; ++i)
    for (int b = 0; b < v; ++b)
      for (int a = 0; a < v; ++a) {
        const i64 e = i * v2 + a + i64(v) * b;
        z[e] = -1.0 * y[e] / (ev[a] + ev[b] - eo[i] - eo[j]);
      }
}

// z(r0 .. r0 + rows - 1, :) += part (rows x cols; z has ld rows in all).
void add_rows(double* z, i64 ld, i64 r0, i64 rows, i64 cols, const double* part) {
  for (i64 j = 0; j < cols; ++j) vec_axpy(z + j * ld + r0, part + j * rows, rows, 1.0);
}

// The occupied slices left over after dealing (o mod P of them, from
// `full` on) have their two v^3 products, the costly part of a slice, cut
// by the pair rows ab over all processes (cck::left_over_first, so that
// their owners, which hold one slice more, take less). Every process keeps
// the whole Rvvvo record between calls, each slice transposed (v x v^2, so
// that a row part is contiguous); only the row parts of the products' other
// operands travel: the first product's rows to the owner, the second
// product's t2 rows from it.
struct left_over_rows {
  int full = 0;
  const double* x3t = nullptr; // kept Rvvvo, slice e at e v^3, transposed
  i64 first(int p, i64 v2, int o) const { return cck::left_over_first(p, o, static_cast<int>(v2)); }
};

// The work buffer of a step that keeps no copies: the broadcast operands,
// the sums, the contractions with T and one of each slice buffer.
i64 base_doubles(int o, int v) {
  const i64 L = i64(v) * o, v2 = i64(v) * v, S = v2 * o, S3 = v2 * v, SO = L * o;
  return 2 * L + o + v + L + 2 + i64(o) * o + v2 + 2 * L + 6 * S + S3 + 2 * SO + 4 * S;
}
// Room for the rounding of the step's two blocks to whole cache lines.
constexpr i64 kRoundingDoubles = 64;

// What a step forms from the reference alone: Rvvoo~ and R2~ of every own
// slice (at 2 n S and (2 n + 1) S for the n-th) and the own slices' share of
// E2. Kept on each process between calls (beside the memory stack, so only
// while small) as long as Rvvoo and Tvvoo hold what they held after the
// step that formed them (their stamps) and the sizes, orbital energies and
// dealing are the same; each process decides for its own slices alone.
struct reference_pairs {
  std::string rvvoo, tvvoo;
  std::uint64_t rvvoo_version = 0, tvvoo_version = 0;
  int o = 0, v = 0, nproc = 0, rank = 0;
  std::vector<double> energies; // eo, then ev
  std::vector<double> pairs;
  double e2 = 0.0;
  bool valid = false;

  bool holds(const dcc_cis2_sigma_records& r, int o_, int v_, const double* eo) const {
    const std::size_t ne = static_cast<std::size_t>(o_ + v_);
    return valid && o == o_ && v == v_ && nproc == run_state.nproc && rank == run_state.rank &&
           rvvoo == r.Rvvoo && tvvoo == r.Tvvoo && rvvoo_version == rec_version(r.Rvvoo) &&
           tvvoo_version == rec_version(r.Tvvoo) && energies.size() == ne &&
           std::memcmp(energies.data(), eo, ne * sizeof(double)) == 0;
  }
};
reference_pairs kept_reference;
// The most the kept pairs may take on a process (doubles).
constexpr i64 kKeptPairDoubles = i64{4} << 20;

// The pair symmetrisation of the doubles numerators, Y[a,b,j,i] <- (Y[a,b,j,i]
// + Y[b,a,i,j]) / 2, with its exchanges posted while the first half runs.
// Each own slice copies its blocks whose partners lie with other processes
// into slots as it is formed (a slot holds such a block and room for the
// partner's) and sends them once the exchange has started. Of two owners
// with as many slices both combine their blocks; of two with unequal
// counts the one with fewer slices (which waits for the other) combines
// both blocks of each of their pairs and sends the other its new block,
// which that one only writes, so that the last slice's owner has less to
// do at its end. A process starts the exchange (posts every receive and the
// sends of the slices formed so far) before its slices, or, when it owns a
// left-over slice whose row parts it waits for in the loop, right after
// that wait: that wait then covers only the row parts, which every process
// posts before any wait. Between two processes the blocks go in the
// sender's slice order, then by the receiver's slice, on both sides. The
// same arithmetic as drec_symmetrize_pairs_posted (the new block of the
// partner as that one forms it), so the same result. Taken when the slots
// of every process fit in kPostedPairDoubles and the slice counts differ
// by at most one (decisions of the sizes and the dealing alone, the same on
// every process); the slots are kept between calls.
constexpr i64 kPostedPairDoubles = i64{1} << 20;
std::vector<double> posted_pair_slots;

class posted_pairs {
public:
  posted_pairs(const slices& y, int o, int v)
      : y_(y), o_(o), a_(v), a2_(i64(v) * v), slot_(static_cast<std::size_t>(o) * o, -1),
        count_(static_cast<std::size_t>(run_state.nproc), 0) {
    const int P = run_state.nproc;
    if (P < 2) return;
    for (int i = 0; i < o; ++i) ++count_[static_cast<std::size_t>(drec_owner(i))];
    const auto [least, most] = std::minmax_element(count_.begin(), count_.end());
    i64 blocks = 0;
    for (const int n : count_) blocks = std::max(blocks, i64(n) * (o - n));
    if (*most - *least > 1 || 2 * a2_ * blocks > kPostedPairDoubles) return;
    for (int i = 0; i < o; ++i)
      for (int j = 0; j < o; ++j)
        if (drec_owns(i) && !drec_owns(j)) slot_[at(i, j)] = n_++;
    if (posted_pair_slots.size() < static_cast<std::size_t>(2 * a2_ * n_))
      posted_pair_slots.resize(static_cast<std::size_t>(2 * a2_ * n_));
    on_ = true;
  }
  bool on() const { return on_; }
  // Every receive (a partner's block, or the new own block from a partner
  // that combines), then the sends of the slices kept so far.
  void start() {
    if (started_) return;
    for (int j = 0; j < o_; ++j) {
      if (drec_owns(j)) continue;
      for (int i = 0; i < o_; ++i)
        if (slot_[at(i, j)] >= 0) msg_post(block(i, j) + a2_, a2_, MSG_DOUBLE, drec_owner(j), 'r');
    }
    started_ = true;
    for (int i = 0; i < kept_; ++i)
      if (drec_owns(i)) send(i);
  }
  // Own slice i (in z) formed: its traded blocks into their slots, sent
  // once the exchange has started.
  void keep(int i, const double* z) {
    for (int j = 0; j < o_; ++j)
      if (slot_[at(i, j)] >= 0) vec_copy(block(i, j), z + j * a2_, a2_);
    kept_ = i + 1;
    if (started_) send(i);
  }
  // The pairs of own slices (in buf, three blocks) while the last blocks
  // travel, then the traded ones once every transfer is complete; the new
  // blocks of the partners with more slices go back to them.
  void finish(double* buf) {
    drec_symmetrize_own_pairs(y_.name, o_, a_, 0.5, 0.5, buf);
    double* keep = buf + 2 * a2_;
    msg_complete_posted();
    for (int i = 0; i < o_; ++i)
      for (int j = 0; j < o_; ++j) {
        if (slot_[at(i, j)] < 0) continue;
        double* b = block(i, j);
        const int q = drec_owner(j);
        if (role(q) > 0) { // b + a2 holds the new block
          y_.write_part(i, j * a2_, a2_, b + a2_);
          continue;
        }
        if (role(q) < 0) vec_copy(keep, b, a2_);
        mat_transpose_combine(b, b + a2_, a_, 0.5, 0.5);
        y_.write_part(i, j * a2_, a2_, b);
        if (role(q) < 0) {
          mat_transpose_combine(b + a2_, keep, a_, 0.5, 0.5);
          msg_post(b + a2_, a2_, MSG_DOUBLE, q, 's');
        }
      }
    msg_complete_posted();
  }

private:
  // 1: q combines the pairs with this process; -1: this process does; 0: both.
  int role(int q) const {
    const int mine = count_[static_cast<std::size_t>(run_state.rank)];
    const int theirs = count_[static_cast<std::size_t>(q)];
    return mine > theirs ? 1 : mine < theirs ? -1 : 0;
  }
  // The own blocks of slice i that go out as they are (not to a partner
  // with more slices, which gets its new blocks instead).
  void send(int i) {
    for (int j = 0; j < o_; ++j)
      if (slot_[at(i, j)] >= 0 && role(drec_owner(j)) >= 0)
        msg_post(block(i, j), a2_, MSG_DOUBLE, drec_owner(j), 's');
  }
  std::size_t at(int i, int j) const { return static_cast<std::size_t>(i) * o_ + j; }
  double* block(int i, int j) { return posted_pair_slots.data() + 2 * a2_ * slot_[at(i, j)]; }
  slices y_;
  int o_, a_;
  i64 a2_;
  std::vector<int> slot_, count_;
  int n_ = 0, kept_ = 0;
  bool on_ = false, started_ = false;
};

} // namespace

i64 dcc_cis2_sigma_least_doubles(int o, int v) {
  return base_doubles(o, v) + 1 + kRoundingDoubles;
}

void dcc_cis2_sigma(const dcc_cis2_sigma_records& r, double* out, int h, int o, int v, int index) {
  const i64 L = i64(v) * o, v2 = i64(v) * v, S = v2 * o, S3 = v2 * v, SO = L * o;
  const i64 nin = 2 * L + o + v;
  const bool build_q = index == 0;
  const int P = run_state.nproc, me = run_state.rank;
  left_over_rows lo;
  lo.full = o - o % P;
  const bool cut = P > 1 && lo.full < o;
  // The sum onto the master: Yvo, out, E2, then Qoo and Qvv for index 0.
  const i64 nred = L + 2 + (build_q ? i64(o) * o + v2 : 0);
  // Rvvoo~ and R2~ of an own slice (of every own slice when there is room,
  // see below), t2 and t2~ of the own left-over slice, made before the
  // second half to send their rows and used again in it.
  int own = 0;
  for (int i = 0; i < o; ++i) own += drec_owns(i) ? 1 : 0;
  const i64 nbuf = base_doubles(o, v);
  // The transfers of the cut products: the parts of the own left-over slice
  // (at most one: their owners differ), then those of the others.
  i64 own_part = 0, other_parts = 0;
  if (cut) {
    for (int e = lo.full; e < o; ++e) {
      const i64 rows = lo.first(me + 1, v2, o) - lo.first(me, v2, o);
      if (drec_owner(e) == me) own_part = S;
      else other_parts += rows * o;
    }
    // Form 5: each slice transposed.
    const i64 beside = nbuf + own_part + other_parts + 1 + kRoundingDoubles;
    lo.x3t = cck::kept_transposed_vvvo(r.Rvvvo, o, v, beside);
  }
  // Kept from the first half to the second when the memory stack has room
  // for them (made or read again otherwise): Rvvoo~ and R2~ of every own
  // slice, then the Rvvvo slices read whole for them, each as costly to
  // copy as its product.
  int read_whole = 0;
  for (int i = 0; i < o; ++i) read_whole += drec_owns(i) && !(lo.x3t && i >= lo.full) ? 1 : 0;
  const i64 nmoved = lo.x3t ? own_part + other_parts + 1 : 1;
  i64 room = cck::free_doubles() - nbuf - nmoved - kRoundingDoubles;
  // The pair slices kept between calls (beside the memory stack, taken
  // only when the stack could hold them too, as for the kept records) need
  // no slots here.
  const bool pairs_fit = 2 * S * own <= kKeptPairDoubles && room >= 2 * S * own;
  const bool keep_pairs = pairs_fit || own <= 1 || room >= 2 * S * (own - 1);
  const int pair_slots = keep_pairs && !pairs_fit ? std::max(own, 1) : 1;
  room -= 2 * S * (pair_slots - 1);
  const bool keep_x3 = read_whole > 0 && room >= S3 * read_whole;
  MemDoubles buf(nbuf + 2 * S * (pair_slots - 1) + (keep_x3 ? S3 * read_whole : 0));
  double* T = buf.data();
  double* F = T + L;
  double* eo = F + L;
  double* ev = eo + o;
  double* y = ev + v;
  double* sums = y + L;     // out, E2
  double* qoo = sums + 2;   // summed for index 0, else read
  double* qvv = qoo + i64(o) * o;
  double* qa = qvv + v2;    // Rvvoo~ T
  double* qb = qa + L;      // R2~ T
  double* R = qb + L;       // Rvvoo slice (when not read in place)
  double* t = R + 2 * S;    // R2 or t2 slice
  double* ts = t + S;       // its ~
  double* w = ts + S;       // work slice
  double* z = w + S;
  double* x3 = z + S;       // Rvvvo slice
  double* x = x3 + S3;      // Rvooo slice
  double* xt = x + SO;
  double* kept_rs = xt + SO;                  // Rvvoo~ of own slice n at n S
  double* kept_r2 = kept_rs + S * pair_slots; // R2~ of own slice n at n S
  double* lo_t = kept_r2 + S * pair_slots;    // t2 of the own left-over slice
  double* lo_ts = lo_t + S;            // its t2~
  double* kept_x3 = lo_ts + S;         // Rvvvo of the n-th slice read whole at n v^3
  std::vector<const double*> x3_of(static_cast<std::size_t>(o), nullptr); // kept, by slice
  int nx3 = 0;
  MemDoubles moved(nmoved);
  const i64 r0 = lo.x3t ? lo.first(me, v2, o) : 0, nrows = lo.x3t ? lo.first(me + 1, v2, o) - r0 : 0;
  // Posts the exchanges (op 'r' or 's') of the own left-over slice's row
  // parts with every other process, in rank order, at the start of moved.
  auto post_own_parts = [&](int op) {
    i64 at = 0;
    for (int p = 0; p < P; ++p) {
      const i64 rows = lo.first(p + 1, v2, o) - lo.first(p, v2, o);
      if (p != me && rows > 0) msg_post(moved.data() + at, rows * o, MSG_DOUBLE, p, op);
      at += p != me ? rows * o : 0;
    }
  };

  // The vector, Fvo and the orbital energies in one broadcast; the master
  // checks the pair denominators first, unless the kept reference pairs
  // show that it checked these energies in an earlier call.
  // The master checks while the others wait: a zero denominator ends every process.
  run_master_only([&] {
    rec_read(r.Tvo, 0, T, 8 * L);
    rec_read(r.Fvo, 0, F, 8 * L);
    rec_read(r.eo, 0, eo, 8 * i64(o));
    rec_read(r.ev, 0, ev, 8 * i64(v));
    if (!kept_reference.holds(r, o, v, eo)) cck::check_pair_denominators(eo, o, ev, v);
  });
  cck::bcast(T, nin, 0);

  // The reference's pair slices from the last call, or room to keep them
  // from this one (eo and ev lie together in the broadcast buffer).
  const bool pairs_known = pairs_fit && kept_reference.holds(r, o, v, eo);
  if (!pairs_known) {
    kept_reference = reference_pairs{};
    if (pairs_fit) kept_reference.pairs.resize(static_cast<std::size_t>(2 * S * own));
  }
  double* const ref_pairs = pairs_fit ? kept_reference.pairs.data() : nullptr;

  vec_fill(y, L + 2 + i64(o) * o + v2, 0.0);
  vec_fill(qa, 2 * L, 0.0);
  if (run_state.master) {
    // h Fvo + (e_a - e_i) T.
    for (int i = 0; i < o; ++i)
      for (int a = 0; a < v; ++a) {
        const i64 e = a + i64(v) * i;
        y[e] = (h != 0 ? h * F[e] : 0.0) + (ev[a] - eo[i]) * T[e];
      }
  }
  const double hd = h;
  const slices rvvoo{r.Rvvoo, S, o}, rvovo{r.Rvovo, S, o}, rvvvo{r.Rvvvo, S3, o},
      rvooo{r.Rvooo, SO, o}, tvvoo{r.Tvvoo, S, o}, yvvoo{r.Yvvoo, S, o};

  // The first v^3 product of the slices left over: the other processes'
  // row parts go to the owners, whose receives are posted here.
  if (lo.x3t) {
    i64 at = own_part;
    for (int e = lo.full; e < o; ++e) {
      const int owner = drec_owner(e);
      if (owner == me) {
        post_own_parts('r');
      } else if (nrows > 0) {
        mm(lo.x3t + e * S3 + i64(v) * r0, T, moved.data() + at, nrows, v, o, 2.0, 0.0, -1, 1, 1);
        msg_post(moved.data() + at, nrows * o, MSG_DOUBLE, owner, 's');
        at += nrows * o;
      }
    }
  }

  posted_pairs pairs(yvvoo, o, v);
  bool waits = false; // for the row parts of an own left-over slice, in the loop
  for (int i = lo.full; lo.x3t && i < o; ++i) waits = waits || drec_owns(i);
  if (pairs.on() && !waits) pairs.start();

  // Own slices, first half: the singles terms of T, the numerators of t2,
  // the reference's R2 (kept in Tvvoo) with E2 and the Q matrices, and the
  // two contractions with T that the last terms need whole.
  for (int i = 0, n = 0; i < o; ++i) {
    if (!drec_owns(i)) continue;
    const double* Rv = rvvoo.view(i, R);
    double* rs = ref_pairs ? ref_pairs + 2 * S * n : kept_rs + (keep_pairs ? S * n : 0);
    double* r2s = ref_pairs ? rs + S : kept_r2 + (keep_pairs ? S * n : 0);
    ++n;
    if (!pairs_known) {
      vec_copy(rs, Rv, S);
      cck::spin_adapt(rs, v, o);
    }
    cck::sum_xabji_ybi_slice(y, Rv, T, i, o, v, 1, 2.0);
    cck::sum_xabji_ybi_slice(y, rvovo.view(i, w), T, i, o, v, -1, -1.0);

    vec_fill(z, S, 0.0);
    if (hd != 0.0) vec_axpy(z, Rv, S, hd);
    cck::make_xaj_ybi_slice(z, F, T, i, o, v, 1, 1.0, 1.0, {0, v});
    if (lo.x3t && i >= lo.full) {
      // The own rows here, the others' rows as they arrive.
      if (nrows > 0) {
        mm(lo.x3t + i * S3 + i64(v) * r0, T, w, nrows, v, o, 2.0, 0.0, -1, 1, 1);
        add_rows(z, v2, r0, nrows, o, w);
      }
      msg_complete_posted();
      if (pairs.on()) pairs.start();
      i64 at = 0;
      for (int p = 0; p < P; ++p) {
        const i64 q0 = lo.first(p, v2, o), rows = lo.first(p + 1, v2, o) - q0;
        if (p == me || rows == 0) continue;
        add_rows(z, v2, q0, rows, o, moved.data() + at);
        at += rows * o;
      }
    } else {
      const double* x3i = rvvvo.view(i, keep_x3 ? kept_x3 + S3 * nx3++ : x3);
      if (keep_x3) x3_of[static_cast<std::size_t>(i)] = x3i;
      mm(x3i, T, z, v2, v, o, 2.0, 1.0, 1, 1, 1);
    }
    const double* xv = rvooo.view(i, x);
    for (int j = 0; j < o; ++j) mm(xv + j * L, T, z + j * v2, v, o, v, -2.0, 1.0, 1, -1, 1);
    yvvoo.write(i, z);
    if (pairs.on()) pairs.keep(i, z);

    if (!pairs_known) {
      divide_pairs(t, Rv, eo, ev, i, o, v);
      tvvoo.write(i, t);
      sums[1] += vec_dot(t, rs, S);
      vec_copy(r2s, t, S);
      cck::spin_adapt(r2s, v, o);
    }
    if (build_q) {
      mm(Rv, r2s, qoo, o, v2, o, 1.0, 1.0, -1, 1, 1);
      mm(Rv, r2s, qvv, v, L, v, 1.0, 1.0, 1, -1, 1);
    }
    cck::sum_xabji_ybi_slice(qa, rs, T, i, o, v, 1, 1.0);
    cck::sum_xabji_ybi_slice(qb, r2s, T, i, o, v, 1, 1.0);
  }

  if (pairs_known) {
    sums[1] = kept_reference.e2;
  } else if (pairs_fit) {
    reference_pairs& k = kept_reference;
    k.rvvoo = r.Rvvoo;
    k.tvvoo = r.Tvvoo;
    k.rvvoo_version = rec_version(r.Rvvoo);
    k.tvvoo_version = rec_version(r.Tvvoo);
    k.o = o;
    k.v = v;
    k.nproc = P;
    k.rank = me;
    k.energies.assign(eo, eo + o + v);
    k.e2 = sums[1];
    k.valid = true;
  }
  if (pairs.on()) {
    pairs.finish(R);
  } else {
    msg_complete_posted();
    // The free slice buffers (R .. x3, contiguous) hold the blocks in transit.
    drec_symmetrize_pairs_posted(r.Yvvoo, o, v, R, std::max<i64>(2, (6 * S + S3) / (2 * v2)));
  }
  cck::sum_all(qa, 2 * L);

  // The owners of the slices left over send the t2~ rows of the second
  // product first; the others post their receives.
  if (lo.x3t) {
    i64 at = own_part;
    for (int e = lo.full; e < o; ++e) {
      const int owner = drec_owner(e);
      if (owner == me) {
        divide_pairs(lo_t, yvvoo.view(e, z), eo, ev, e, o, v);
        vec_copy(lo_ts, lo_t, S);
        cck::spin_adapt(lo_ts, v, o);
        i64 from = 0;
        for (int p = 0; p < P; ++p) {
          const i64 q0 = lo.first(p, v2, o), rows = lo.first(p + 1, v2, o) - q0;
          if (p == me || rows == 0) continue;
          cck::cut_rows(lo_ts, v2, q0, rows, o, moved.data() + from);
          from += rows * o;
        }
        post_own_parts('s');
      } else if (nrows > 0) {
        msg_post(moved.data() + at, nrows * o, MSG_DOUBLE, owner, 'r');
        at += nrows * o;
      }
    }
  }

  // Second half: t2 from the symmetrised numerators, its coupling to the
  // reference and its terms on the singles, then the terms of R2 with the
  // summed contractions.
  for (int i = 0, n = 0; i < o; ++i) {
    if (!drec_owns(i)) continue;
    double* rs = ref_pairs ? ref_pairs + 2 * S * n : kept_rs + (keep_pairs ? S * n : 0);
    double* r2s = ref_pairs ? rs + S : kept_r2 + (keep_pairs ? S * n : 0);
    ++n;
    if (!ref_pairs && !keep_pairs) {
      rvvoo.read(i, rs);
      cck::spin_adapt(rs, v, o);
      tvvoo.read(i, r2s);
      cck::spin_adapt(r2s, v, o);
    }
    // The own left-over slice has t2 and t2~ already.
    const bool left_over = lo.x3t && i >= lo.full;
    const double* ti = left_over ? lo_t : t;
    const double* tsi = left_over ? lo_ts : ts;
    if (!left_over) {
      divide_pairs(t, yvvoo.view(i, z), eo, ev, i, o, v);
      vec_copy(ts, t, S);
      cck::spin_adapt(ts, v, o);
    }
    sums[0] += vec_dot(ti, rs, S);
    cck::sum_xabji_ybi_slice(y, tsi, F, i, o, v, 1, 1.0);
    cck::transpose_blocks(rvooo.view(i, x), v, o, o, xt);
    vec_copy(w, ti, S);
    cck::combine_transpose(w, v, o, -1.0, 2.0);
    mm(w, xt, y, v, L, o, -1.0, 1.0, 1, -1, 1);
    if (left_over) {
      if (nrows > 0) {
        cck::cut_rows(tsi, v2, r0, nrows, o, w);
        mm(lo.x3t + i * S3 + i64(v) * r0, w, y, v, nrows, o, 1.0, 1.0, 1, 1, 1);
      }
    } else if (x3_of[static_cast<std::size_t>(i)]) {
      mm(x3_of[static_cast<std::size_t>(i)], tsi, y, v, v2, o, 1.0, 1.0, -1, 1, 1);
    } else {
      mm(rvvvo.view(i, x3), tsi, y, v, v2, o, 1.0, 1.0, -1, 1, 1);
    }

    cck::sum_xabji_ybi_slice(y, r2s, qa, i, o, v, 1, 0.5);
    cck::sum_xabji_ybi_slice(y, rs, qb, i, o, v, 1, 0.5);
  }

  if (lo.x3t) {
    msg_complete_posted();
    i64 at = own_part;
    for (int e = lo.full; e < o; ++e) {
      if (drec_owner(e) == me || nrows == 0) continue;
      mm(lo.x3t + e * S3 + i64(v) * r0, moved.data() + at, y, v, nrows, o, 1.0, 1.0, 1, 1, 1);
      at += nrows * o;
    }
  }
  cck::reduce(y, nred, 0);
  if (!run_state.master) return;
  if (build_q) {
    mat_transpose_combine(qoo, qoo, o, 0.5, 0.5);
    mat_transpose_combine(qvv, qvv, v, 0.5, 0.5);
    rec_write(r.Qoo, 0, qoo, 8 * i64(o) * o);
    rec_write(r.Qvv, 0, qvv, 8 * v2);
  } else {
    rec_read(r.Qoo, 0, qoo, 8 * i64(o) * o);
    rec_read(r.Qvv, 0, qvv, 8 * v2);
  }
  // E2 T - Qvv T - T Qoo.
  if (sums[1] != 0.0) vec_axpy(y, T, L, sums[1]);
  mm(qvv, T, y, v, v, o, -1.0, 1.0, 1, 1, 1);
  mm(T, qoo, y, v, o, o, -1.0, 1.0, 1, -1, 1);
  rec_write(r.Yvo, 0, y, 8 * L);
  rec_write(r.Qvo, 0, qb, 8 * L);
  *out = sums[0];
}

} // namespace talvero
