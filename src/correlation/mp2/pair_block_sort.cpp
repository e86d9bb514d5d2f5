/*
 * Redistributes a stream of tagged integral blocks so that the process owning an orbital (orbital
 * i belongs to process i mod P) holds the blocks of the pairs containing it, and can print such a
 * stream. A block is one double carrying the tag, two shells and two orbitals of 16 bits each,
 * followed by the values of the shell pair. Pair counts summed over the processes give everyone
 * the same plan of output positions and windows. Each round then fills one window per process,
 * rereading the local input once per destination. The sort is collective and needs the same n and
 * window size everywhere.
 */
#include "correlation/mp2/pair_block_sort.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

#include "integrals/eri/eri_mo_pairs.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// Header of a `lri_pair_integral_rec` block stream (pair_block_sort.hpp).
struct lri_pair_integral_rec {
  // The stream is items + values doubles long, because the tag of a block occupies one double of
  // its own.
  i64 items = 0, values = 0;
  std::int32_t maxblock = 0, nsh = 0;
  // Shell p covers the functions first[p]..first[p+1]-1, hence nsh + 1 entries. The other two are
  // n x n tables at k n + l, counting blocks and values separately.
  std::vector<std::int32_t> first, blocks, values_per_pair;
};

lri_pair_integral_rec read_header(const char* name, int n) {
  lri_pair_integral_rec h;
  const i64 nn = i64(n) * n;
  rec_read(name, 0, &h.items, 8);
  rec_read(name, 8, &h.values, 8);
  rec_read(name, 16, &h.maxblock, 4);
  rec_read(name, 20, &h.nsh, 4);
  h.first.resize(h.nsh + 1);
  h.blocks.resize(nn);
  h.values_per_pair.resize(nn);
  rec_read(name, 24, h.first.data(), 4 * i64(h.nsh + 1));
  // The offsets start at byte 24 and take 4 (nsh + 1) bytes, so with 3 shells the tables begin at
  // byte 40.
  const i64 at = 28 + 4 * i64(h.nsh);
  rec_read(name, at, h.blocks.data(), 4 * nn);
  rec_read(name, at + 4 * nn, h.values_per_pair.data(), 4 * nn);
  return h;
}

// The block stream of a record read in pieces; a block that straddles the
// end of a piece is completed from the next.
class BlockReader {
public:
  // room, in doubles, must hold the largest block with its tag, since a block is handed out as one
  // contiguous range. first is kept as a pointer and must outlive the reader.
  BlockReader(const char* name, i64 start, i64 total, const std::int32_t* first, i64 room)
      : name_(name), pos_(start), left_(total), first_(first), buf_(room) {}
  // Next block: tag, its values and their count; false at the end.
  bool next(std::uint64_t* tag, const double** v, i64* m) {
    if (at_ == have_ && left_ == 0) return false;
    if (at_ + 1 > have_) refill();
    std::memcpy(tag, &buf_[at_], 8);
    const int p = int(*tag & 0xffff), q = int((*tag >> 16) & 0xffff);
    *m = i64(first_[p + 1] - first_[p]) * (first_[q + 1] - first_[q]);
    // The refill moves the tag to the front of the buffer and resets at_ to 0, so the value
    // pointer may only be formed afterwards. That pointer lasts until the next call, which may
    // shift the buffer again.
    if (at_ + 1 + *m > have_) refill();
    *v = buf_.data() + at_ + 1;
    at_ += 1 + *m;
    return true;
  }

private:
  void refill() {
    const i64 keep = have_ - at_;
    std::memmove(buf_.data(), buf_.data() + at_, 8 * keep);
    const i64 get = std::min<i64>(left_, i64(buf_.size()) - keep);
    rec_read(name_, pos_, buf_.data() + keep, 8 * get);
    pos_ += 8 * get;
    left_ -= get;
    at_ = 0;
    have_ = keep + get;
  }
  const char* name_;
  i64 pos_, left_;
  const std::int32_t* first_;
  std::vector<double> buf_;
  i64 at_ = 0, have_ = 0;
};

// Where each pair's data goes in the output stream of this process.
struct Plan {
  int n = 0, P = 1;
  std::vector<int> window;   // per orbital: window number within its owner's list
  int rounds = 0;            // windows of the process with the most
  std::vector<i64> win_start, win_size; // this process's windows (stream doubles)
  std::vector<i64> at0, at1; // pair (k, l): start as the first part of slot (k, l) of the
                             // owner of k; as the second part of slot (l, k) of the owner of l
  i64 total = 0, blocks = 0, values = 0; // this process's output stream
};

// Runs through the orbitals of all processes, not just its own: a sender has to know in which
// round the receiver has the window of an orbital open. Positions and sizes are kept for this
// process alone. budget is in doubles, tags included.
Plan make_plan(const lri_pair_integral_rec& g, int n, i64 budget) {
  Plan p;
  p.n = n;
  p.P = run_state.nproc;
  const int me = run_state.rank;
  const i64 nn = i64(n) * n;
  auto tot = [&](i64 k, i64 l) { return i64(g.blocks[k * n + l]) + g.values_per_pair[k * n + l]; };
  p.window.assign(n, 0);
  p.at0.assign(nn, 0);
  p.at1.assign(nn, 0);
  for (int d = 0; d < p.P; ++d) {
    int w = -1;
    i64 in_window = 0, pos = 0;
    for (int i = d; i < n; i += p.P) {
      i64 size = 0;
      for (int j = 0; j < n; ++j) size += tot(i, j) + (j != i ? tot(j, i) : 0);
      // Orbitals are packed in order and never split. With a budget of 100 and sizes 60, 30 and
      // 50, the first two share window 0 (90 doubles) and the third opens window 1 at position 90.
      // An orbital larger than the budget still gets a window of its full size, so the budget is
      // no hard limit on memory.
      if (w < 0 || in_window + size > budget) {
        ++w;
        in_window = 0;
        if (d == me) {
          p.win_start.push_back(pos);
          p.win_size.push_back(0);
        }
      }
      in_window += size;
      p.window[i] = w;
      if (d == me) {
        // Slot (i, j) holds the blocks of pair (i, j), then those of (j, i). On one process with n
        // = 2 and totals 5, 4, 3, 2 for (0,0), (0,1), (1,0), (1,1), pair (1,0) starts at 9 in slot
        // (0,1) and at 12 in slot (1,0); the stream is 21 long.
        for (int j = 0; j < n; ++j) {
          p.at0[i64(i) * n + j] = pos;
          pos += tot(i, j);
          p.blocks += g.blocks[i64(i) * n + j];
          p.values += g.values_per_pair[i64(i) * n + j];
          if (j == i) continue;
          p.at1[i64(j) * n + i] = pos;
          pos += tot(j, i);
          p.blocks += g.blocks[i64(j) * n + i];
          p.values += g.values_per_pair[i64(j) * n + i];
        }
        p.win_size.back() += size;
      }
    }
    p.rounds = std::max(p.rounds, w + 1);
    if (d == me) p.total = pos;
  }
  return p;
}

// Does process d take the block of pair (k, l) in round t?
inline bool wanted(const Plan& p, int d, int t, int k, int l) {
  if (k % p.P == d && p.window[k] == t) return true;
  // A block needed for both of its orbitals in the same round is still sent once; the receiver
  // makes the two copies.
  return k != l && l % p.P == d && p.window[l] == t;
}

// Places the blocks of a buffer (tag, values, ...) into the window of
// round t (window data starting at stream position w0); cur: per-pair
// cursors of both parts.
void place_pair_block_sort(const Plan& p, int t, const double* buf, i64 count, const std::int32_t* first,
           double* win, i64 w0, std::vector<i64>& cur0, std::vector<i64>& cur1) {
  const int me = run_state.rank, n = p.n;
  i64 at = 0;
  while (at < count) {
    std::uint64_t tag;
    std::memcpy(&tag, buf + at, 8);
    const int pp = int(tag & 0xffff), qq = int((tag >> 16) & 0xffff);
    const int l = int((tag >> 32) & 0xffff), k = int((tag >> 48) & 0xffff);
    const i64 m = 1 + i64(first[pp + 1] - first[pp]) * (first[qq + 1] - first[qq]);
    const i64 kl = i64(k) * n + l;
    if (k % p.P == me && p.window[k] == t) {
      // The cursors persist across rounds, but a pair's part lies wholly in one window, so it
      // fills in a single round. Blocks from different processes follow one another in rank order.
      // The tag is copied along with its values, which is why m counts it.
      std::memcpy(win + (p.at0[kl] + cur0[kl] - w0), buf + at, 8 * m);
      cur0[kl] += m;
    }
    if (k != l && l % p.P == me && p.window[l] == t) {
      std::memcpy(win + (p.at1[kl] + cur1[kl] - w0), buf + at, 8 * m);
      cur1[kl] += m;
    }
    at += m;
  }
}

// Longer buffers go in pieces of 2^26 doubles (2^29 bytes), so that the int length of a message
// cannot overflow.
constexpr i64 kMessageDoubles = i64(1) << 26;

// The count goes first so that the receiver can size its buffer and cut it into the same pieces.
// An empty buffer sends the count alone.
void send_buffer(const std::vector<double>& b, int to) {
  i64 count = i64(b.size());
  message(&count, 1, MSG_LONG, to, 's');
  for (i64 at = 0; at < count; at += kMessageDoubles)
    message(const_cast<double*>(b.data() + at), int(std::min(kMessageDoubles, count - at)),
            MSG_DOUBLE, to, 's');
}

void receive_buffer(std::vector<double>& b, int from) {
  i64 count = 0;
  message(&count, 1, MSG_LONG, from, 'r');
  b.resize(count);
  for (i64 at = 0; at < count; at += kMessageDoubles)
    message(b.data() + at, int(std::min(kMessageDoubles, count - at)), MSG_DOUBLE, from, 'r');
}

} // namespace

void lri_print_pair_block_values(const double* buffer, const int* shell_offsets,
                                 long long count) {
  const int* off = shell_offsets;
  for (i64 at = 0; at < count;) {
    std::uint64_t tag;
    std::memcpy(&tag, buffer + at, 8);
    const int P = int(tag & 0xffff), Q = int((tag >> 16) & 0xffff);
    // Here k is the field at bit 32, which the sort calls l. The smaller orbital is printed first
    // and the basis functions are swapped along with the orbitals; for equal orbitals the
    // functions themselves are put in ascending order.
    const int k = int((tag >> 32) & 0xffff), l = int((tag >> 48) & 0xffff);
    const int nP = off[P + 1] - off[P], nQ = off[Q + 1] - off[Q];
    const double* v = buffer + at + 1;
    for (int q = 0; q < nQ; ++q)
      for (int p = 0; p < nP; ++p) {
        const int mu = off[P] + p, nu = off[Q] + q;
        const double x = v[p + i64(nP) * q];
        if (k < l)
          std::printf(" %2d %2d %2d %2d %12.8lf\n", mu, nu, k, l, x);
        else if (l < k)
          std::printf(" %2d %2d %2d %2d %12.8lf\n", nu, mu, l, k, x);
        else
          std::printf(" %2d %2d %2d %2d %12.8lf\n", std::min(mu, nu), std::max(mu, nu), k, l, x);
      }
    at += 1 + i64(nP) * nQ;
  }
}

void lri_local_mp2_pair_blocks(const char* output, const char* input, int n,
                               long long window_doubles) {
  const int P = run_state.nproc, me = run_state.rank;
  const i64 nn = i64(n) * n;
  const lri_pair_integral_rec local = read_header(input, n);
  lri_pair_integral_rec g = local;
  if (nn > 0) {
    // Summed on rank 0 and then broadcast: the plans agree between processes only if they are made
    // from identical tables.
    message(g.blocks.data(), int(nn), MSG_INT, 0, '+');
    message(g.values_per_pair.data(), int(nn), MSG_INT, 0, '+');
    message(g.blocks.data(), int(nn), MSG_INT, 0, 'b');
    message(g.values_per_pair.data(), int(nn), MSG_INT, 0, 'b');
  }
  const Plan plan = make_plan(g, n, window_doubles);
  const i64 head = int2e_mo_pair_header_bytes(g.nsh, n);
  // Room for at least one double is kept even when this process owns no data.
  rec_alloc(output, head + 8 * std::max<i64>(plan.total, 1));
  {
    // Header: this process's counts, the shells and the summed tables.
    std::vector<char> b(static_cast<std::size_t>(head));
    // The two counts describe this process's own output, in which an off-diagonal pair may appear
    // twice, while the tables below hold the sums over all processes.
    std::memcpy(b.data(), &plan.blocks, 8);
    std::memcpy(b.data() + 8, &plan.values, 8);
    std::memcpy(b.data() + 16, &g.maxblock, 4);
    std::memcpy(b.data() + 20, &g.nsh, 4);
    std::memcpy(b.data() + 24, g.first.data(), 4 * i64(g.nsh + 1));
    char* q = b.data() + 28 + 4 * i64(g.nsh);
    std::memcpy(q, g.blocks.data(), 4 * nn);
    std::memcpy(q + 4 * nn, g.values_per_pair.data(), 4 * nn);
    rec_write(output, 0, b.data(), head);
  }
  const i64 room = std::max<i64>(65536, i64(local.maxblock) + 1);
  std::vector<i64> cur0(nn, 0), cur1(nn, 0);
  std::vector<double> win, mine, got;
  for (int t = 0; t < plan.rounds; ++t) {
    // A process that has run out of windows still goes through the remaining rounds, because the
    // others need the blocks it stores; it receives only empty buffers itself.
    const bool has = t < int(plan.win_start.size());
    const i64 w0 = has ? plan.win_start[t] : 0;
    if (has) win.assign(plan.win_size[t], 0.0);
    for (int d = 0; d < P; ++d) {
      // This process's blocks for process d in round t.
      mine.clear();
      // A fresh pass over the whole input for one destination, so that mine holds only what that
      // process needs in this round.
      BlockReader r(input, head, local.items + local.values, local.first.data(), room);
      std::uint64_t tag;
      const double* v;
      i64 m;
      while (r.next(&tag, &v, &m)) {
        const int l = int((tag >> 32) & 0xffff), k = int((tag >> 48) & 0xffff);
        if (!wanted(plan, d, t, k, l)) continue;
        const std::size_t at = mine.size();
        mine.resize(at + 1 + m);
        std::memcpy(&mine[at], &tag, 8);
        std::memcpy(&mine[at + 1], v, 8 * m);
      }
      if (d != me) {
        send_buffer(mine, d);
        continue;
      }
      // Process d receives in rank order while the others send to it, and everyone steps through d
      // in the same order, so each send meets its receive. Changing either loop on its own would
      // break this pairing.
      for (int s = 0; s < P; ++s) {
        if (s == me) {
          place_pair_block_sort(plan, t, mine.data(), i64(mine.size()), g.first.data(), win.data(), w0, cur0,
                cur1);
        } else {
          receive_buffer(got, s);
          place_pair_block_sort(plan, t, got.data(), i64(got.size()), g.first.data(), win.data(), w0, cur0,
                cur1);
        }
      }
    }
    if (has && !win.empty()) rec_write(output, head + 8 * w0, win.data(), 8 * i64(win.size()));
  }
}

} // namespace talvero
