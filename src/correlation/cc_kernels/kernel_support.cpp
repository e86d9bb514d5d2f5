#include "correlation/cc_kernels/kernel_support.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/timers.hpp"

namespace talvero::cck {

void start_replicated(const char* name, double* buf, i64 n, double beta) {
  if (master() && beta != 0.0) {
    rec_read(name, 0, buf, 8 * n);
    vec_scale(buf, n, beta);
  } else {
    vec_fill(buf, n, 0.0);
  }
}

void start_replicated_acc(const char* name, double* buf, i64 n) {
  if (master()) rec_read(name, 0, buf, 8 * n);
  else vec_fill(buf, n, 0.0);
}

void finish_replicated(const char* name, double* buf, i64 n) {
  reduce(buf, n, 0);
  if (master()) rec_write(name, 0, buf, 8 * n);
}

void start_slice(const slices& z, int j, double* acc, start how, double beta) {
  if (!drec_owns(j) || how == start::zero || (how == start::beta && beta == 0.0)) {
    vec_fill(acc, z.size, 0.0);
    return;
  }
  z.read(j, acc);
  if (how == start::beta && beta != 1.0) vec_scale(acc, z.size, beta);
}

int batch_count(i64 fixed, i64 per_value, int limit) {
  const i64 free = free_doubles_min();
  i64 u = per_value > 0 ? (free - fixed) / per_value : limit;
  if (u > limit) u = limit;
  if (u < 1) u = 1;
  return static_cast<int>(u);
}

void sum_all(double* buf, i64 n) {
  constexpr i64 piece = i64{1} << 26;
  for (i64 done = 0; done < n; done += piece)
    msg_sum_all(buf + done, static_cast<int>(std::min(piece, n - done)), MSG_DOUBLE);
}

int extent(i64 n) {
  if (n < 0 || n > INT_MAX) {
    std::printf("\n matrix extent %lld out of range (at most %d): the orbital spaces are too large\n",
                static_cast<long long>(n), INT_MAX);
    run_abort();
  }
  return static_cast<int>(n);
}

void combine_transpose(double* M, int n, i64 count, double a, double b) {
  const i64 n2 = i64(n) * n;
  for (i64 s = 0; s < count; ++s) mat_transpose_combine(M + s * n2, M + s * n2, n, a, b);
}

void cut_rows(const double* src, i64 ld, i64 r0, i64 rows, i64 cols, double* dst) {
  for (i64 c = 0; c < cols; ++c) vec_copy(dst + c * rows, src + c * ld + r0, rows);
}

void put_rows(const double* src, i64 ld, i64 r0, i64 rows, i64 cols, double* dst) {
  for (i64 c = 0; c < cols; ++c) vec_copy(dst + c * ld + r0, src + c * rows, rows);
}

void transpose_blocks(const double* src, i64 rows, i64 cols, i64 count, double* dst) {
  const i64 rc = rows * cols;
  for (i64 s = 0; s < count; ++s)
    for (i64 c = 0; c < cols; ++c)
      for (i64 r = 0; r < rows; ++r) dst[s * rc + c + cols * r] = src[s * rc + r + rows * c];
}

left_over_parts::left_over_parts(const slices& x, const even_split& split, i64 col)
    : x_(x), split_(split), col_(col) {
  start_.push_back(0);
  for (int k = split.full; k < x.dealt; ++k)
    start_.push_back(start_.back() + (drec_owns(k) ? x.size : split.nc * col));
}

void left_over_parts::share(double* buf) {
  buf_ = buf;
  for (int k = split_.full; k < x_.dealt; ++k) {
    double* slot = buf + start_[k - split_.full];
    const int owner = drec_owner(k);
    if (!drec_owns(k)) {
      if (split_.nc > 0) msg_post(slot, split_.nc * col_, MSG_DOUBLE, owner, 'r');
      continue;
    }
    x_.read(k, slot);
    for (int p = 0; p < run_state.nproc; ++p) {
      const int c0 = split_.first(p), nq = split_.first(p + 1) - c0;
      if (p != owner && nq > 0) msg_post(slot + c0 * col_, nq * col_, MSG_DOUBLE, p, 's');
    }
  }
}

double* left_over_parts::part(int e) const {
  return buf_ + start_[e] + (drec_owns(split_.full + e) ? split_.c0 * col_ : 0);
}

void gather_slices(const slices& x, int dealt, double* all) {
  for (int s = 0; s < dealt; ++s) {
    if (drec_owns(s)) x.read(s, all + s * x.size);
    share_slice(all + s * x.size, x.size, drec_owner(s));
  }
  msg_complete_posted();
}

void spin_adapted_three_index(const char* X, int no, int nv, double* W) {
  const i64 v = nv, o = no, S = v * o;
  vec_fill(W, S * o, 0.0);
  slices_in_turn xs(slices{X, S, no}, no);
  for (int i = 0; i < no; ++i) {
    const double* slice = xs(i);
    for (int j = 0; j < no; ++j) {
      vec_axpy(W + (j + o * i) * v, slice + j * v, v, 2.0);
      vec_axpy(W + (i + o * j) * v, slice + j * v, v, -1.0);
    }
  }
}

namespace {

// A block of doubles shared by all processes (msg_shared_open), closed with
// its owner record; the list changes the same way on every process, so the
// closes are collective.
class shared_block {
public:
  shared_block() = default;
  explicit shared_block(i64 n) : id_(msg_shared_open(n)), n_(id_ >= 0 ? n : 0) {}
  shared_block(shared_block&& o) noexcept : id_(std::exchange(o.id_, -1)), n_(std::exchange(o.n_, 0)) {}
  shared_block& operator=(shared_block&& o) noexcept {
    std::swap(id_, o.id_);
    std::swap(n_, o.n_);
    return *this;
  }
  ~shared_block() { msg_shared_close(id_); }
  double* data() const { return msg_shared_data(id_); }
  i64 size() const { return n_; }

private:
  int id_ = -1;
  i64 n_ = 0;
};

// The kept whole records, the most recently used first. The same on every
// process: every change of the list follows from the arguments and the
// summed flags alone.
struct kept_record {
  std::string x, e;
  i64 sx = 0, se = 0;
  int dealt = 0, form = 0;
  std::uint64_t x_version = 0, e_version = 0;
  std::vector<double> data; // the copy of this process, or
  shared_block shared;      // the one copy of all processes on one host
  double* copy() { return shared.size() > 0 ? shared.data() : data.data(); }
  i64 held() const { return static_cast<i64>(data.size()) + shared.size(); }
};
std::vector<kept_record> kept_records;

} // namespace

const double* kept_whole_record(const char* X, i64 sx, const char* E, i64 se, int dealt,
                                i64 beside, int form, const std::function<void(double*)>& prep,
                                bool* pending) {
  if (pending) *pending = false;
  const i64 sl = sx + (E ? se : 0), n = sl * dealt;
  if (n <= 0 || n > kKeptDoubles) return nullptr;
  const std::string xn = X, en = E ? E : "";
  auto it = std::find_if(kept_records.begin(), kept_records.end(), [&](const kept_record& k) {
    return k.x == xn && k.e == en && k.sx == sx && k.se == se && k.dealt == dealt &&
           k.form == form;
  });
  const std::uint64_t xv = rec_version(X), ev = E ? rec_version(E) : 0;
  // Whether some process holds a changed record, and whether some process
  // lacks the room.
  const bool found = it != kept_records.end();
  int flags[2] = {found && (it->x_version != xv || it->e_version != ev) ? 1 : 0,
                  free_doubles() - beside < n ? 1 : 0};
  msg_sum_all(flags, 2, MSG_INT);
  if (flags[1] != 0) {
    if (found) kept_records.erase(it);
    return nullptr;
  }
  const bool fresh = found && flags[0] == 0;
  if (found) {
    std::rotate(kept_records.begin(), it, it + 1);
  } else {
    // Room for the new copy: the least recently used go first, and the
    // largest block they free takes the new copy (no new allocation when
    // copies of one size take turns).
    i64 held = n;
    for (const auto& k : kept_records) held += k.held();
    std::vector<double> block;
    shared_block sblock;
    while (held > kKeptDoubles && !kept_records.empty()) {
      kept_record& last = kept_records.back();
      held -= last.held();
      if (last.data.capacity() > block.capacity()) block.swap(last.data);
      if (last.shared.size() > sblock.size()) std::swap(sblock, last.shared);
      kept_records.pop_back();
    }
    // With the processes on one host, one copy in shared memory serves them
    // all (the same choice on every process).
    if (sblock.size() < n) sblock = shared_block(n);
    if (sblock.size() >= n) block = {};
    else block.resize(static_cast<std::size_t>(n));
    kept_records.insert(kept_records.begin(), kept_record{xn, en, sx, E ? se : 0, dealt, form, 0, 0,
                                                          std::move(block), std::move(sblock)});
  }
  kept_record& k = kept_records.front();
  if (!fresh) {
    // Each owner prepares its own slices, so that every slice is prepared
    // once: in place in a shared copy (every process has left the calls that
    // read the old one, by the flags' sum above), and one barrier then shows
    // them to all, nothing travelling; in a private copy before sending them.
    const bool shared = k.shared.size() > 0;
    const slices xs{X, sx, dealt}, es{E, se, dealt};
    double* all = k.copy();
    for (int s = 0; s < dealt; ++s) {
      double* slot = all + s * sl;
      if (drec_owns(s)) {
        xs.read(s, slot);
        if (E) es.read(s, slot + sx);
        if (form != 0) prep(slot);
      }
      if (!shared) share_slice(slot, sl, drec_owner(s));
    }
    if (shared) msg_shared_sync();
    else if (pending && run_state.nproc > 1) *pending = true;
    else msg_complete_posted();
    k.x_version = xv;
    k.e_version = ev;
  }
  return k.copy();
}

const double* kept_transposed_vvvo(const char* X, int no, int nv, i64 beside) {
  const i64 v = nv, v2 = v * v, S3 = v2 * v;
  std::vector<double> t; // a copy of the slice being transposed, reused
  return kept_whole_record(X, S3, nullptr, 0, no, beside, 5, [&](double* slice) {
    t.assign(slice, slice + S3);
    transpose_blocks(t.data(), v2, v, 1, slice);
  });
}

void slice_to_master(const slices& x, int s, double* buf) {
  const int owner = drec_owner(s);
  if (drec_owns(s)) x.read(s, buf);
  if (owner == 0) return;
  if (drec_owns(s)) message_long(buf, x.size, MSG_DOUBLE, 0, 's');
  else if (master()) message_long(buf, x.size, MSG_DOUBLE, owner, 'r');
}

void slice_from_master(const slices& x, int s, double* buf) {
  const int owner = drec_owner(s);
  if (owner != 0) {
    if (master()) message_long(buf, x.size, MSG_DOUBLE, owner, 's');
    else if (drec_owns(s)) message_long(buf, x.size, MSG_DOUBLE, 0, 'r');
  }
  if (drec_owns(s)) x.write(s, buf);
}

term_timers::term_timers(const char* group, const char* term) : group_(group), term_(term) {
  timer_op_pair(group_, term_, '-');
}

term_timers::~term_timers() { timer_op_pair(term_, group_, '+'); }

i64 free_doubles() {
  i64 bytes = 0;
  mem(&bytes, 0, 'm');
  return bytes > 0 ? bytes / 8 : 0;
}

i64 free_doubles_min() {
  i64 n = free_doubles();
  msg_min_all(&n, 1, MSG_LONG);
  return n;
}

} // namespace talvero::cck
