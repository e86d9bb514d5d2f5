#include "integrals/eri/eri_gradient_drivers.hpp"

#include "integrals/eri/eri_derivatives.hpp"
#include "integrals/eri/eri_kernels.hpp"
#include "integrals/eri/eri_record.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimerGradientDrivers = "Two-Electron Gradient";

inline i64 pair_index_gradient_drivers(i64 x, i64 y) { return x >= y ? x * (x + 1) / 2 + y : y * (y + 1) / 2 + x; }

// The atom, L and position within its (atom, L) block of every shell.
struct ShellTable {
  std::vector<int> atom, L, pos, atom_pos;
  explicit ShellTable(const basis_rec* basis) {
    const int S = basis->nshell;
    atom.resize(S);
    L.resize(S);
    pos.resize(S);
    atom_pos.resize(S);
    for (int a = 0; a < basis->natom; ++a) {
      const shell_set_rec* set = basis->sets[a];
      const int s0 = basis->atom_first_shell[a];
      for (int s = 0; s < set->ns; ++s) {
        const int l = set->shell_l[s];
        atom[s0 + s] = a;
        L[s0 + s] = l;
        pos[s0 + s] = s - set->l_first[l];
        atom_pos[s0 + s] = s;
      }
    }
  }
};

// Common frame (inside the driver's timer and after its kept lists):
// gradient copy, the record stream with the block
// weights, the check of the record's layout and the final sum.
class GradFrame {
public:
  // with_gradient false: the energy form, no gradient at all.
  GradFrame(const char* name, double* gradient, const basis_rec* basis, bool with_gradient = true)
      : name_(name), basis_(basis), shells_(basis), n3_(with_gradient ? 3 * basis->natom : 0) {
    if (with_gradient && run_state.master) {
      grad_ = gradient;
    } else if (with_gradient) {
      own_ = mem_take_doubles(std::max(n3_, 1));
      grad_ = own_;
      vec_fill(grad_, n3_, 0.0);
    }
    eri_record_open(&reader_, name);
  }

  // The next block: its shells, value count and weight; false after the
  // last one.
  bool next() {
    if (!eri_record_next(&reader_)) return false;
    a = reader_.a, b = reader_.b, c = reader_.c, d = reader_.d;
    n = reader_.n;
    weight = 1.0;
    if (c == d) weight *= 0.5;
    if (a == b) weight *= 0.5;
    if (a == c && b == d) weight *= 0.5;
    if (pair_index_gradient_drivers(c, d) > pair_index_gradient_drivers(a, b)) both_orders_ = 1;
    return true;
  }

  // The weighted density values of the current block into dst.
  void copy_scaled(double* dst) const {
    const double* v = reader_.values;
    for (i64 x = 0; x < n; ++x) dst[x] = weight * v[x];
  }

  // g[0..11] to the atoms of d, c, b, a.
  void add(const double* g, int Ad, int Ac, int Ab, int Aa) {
    const int atoms[4] = {Ad, Ac, Ab, Aa};
    for (int x = 0; x < 4; ++x)
      for (int k = 0; k < 3; ++k) grad_[3 * atoms[x] + k] += g[3 * x + k];
  }

  // Releases the stream (and every block taken after it), refuses a record
  // with both orientations, sums the gradient onto the master.
  void finish() {
    eri_record_close(&reader_);
    // Every process decides on the largest flag, so that all stop together.
    message(&both_orders_, 1, MSG_INT, 0, '>');
    message(&both_orders_, 1, MSG_INT, 0, 'b');
    if (both_orders_ != 0) {
      if (run_state.master)
        std::printf("\n two-electron gradient: record '%s' holds every quartet in both orders "
                    "(integral storage 2); the gradient needs the integrals stored with storage "
                    "= 1\n",
                    name_);
      run_stop_all();
    }
    if (n3_ > 0) message(grad_, n3_, MSG_DOUBLE, 0, '+');
    if (own_ != nullptr) mem(own_, 0, -1);
  }

  const ShellTable& shells() const { return shells_; }
  const basis_rec* basis() const { return basis_; }
  int maxblock() const { return reader_.maxblock; }

  int a = 0, b = 0, c = 0, d = 0;
  i64 n = 0;
  double weight = 1.0;

private:
  const char* name_;
  const basis_rec* basis_;
  ShellTable shells_;
  int n3_;
  double* grad_ = nullptr;
  double* own_ = nullptr;
  eri_record_reader reader_{};
  int both_orders_ = 0;
};

struct ListGradientDrivers {
  prim_pair_rec* head = nullptr;
  int n = 0;
};

// (first atom x with Lx, second atom y with Ly) gradient list.
ListGradientDrivers lblock_grad_list(const basis_rec* basis, int x, int Lx, int y, int Ly, double tp, bool rel) {
  ListGradientDrivers l;
  const shell_set_rec* sx = basis->sets[x];
  const shell_set_rec* sy = basis->sets[y];
  const double* px = basis->coords + 3 * x;
  const double* py = basis->coords + 3 * y;
  gint_pairs_lblock(&l.head, &l.n, sx, sy, px, py, tp, Lx, Ly, rel ? 3 : 1, rel ? 14 : 7);
  if (l.n == 0) return l;
  if (rel)
    gint_pairexp_value2_grad(l.head, sx, sy, px, py, l.n, tp, Lx, Ly);
  else
    gint_pairexp_grad(l.head, sx, sy, px, py, l.n, tp, Lx, Ly);
  return l;
}

// All (L1, L2) gradient lists of an atom pair (first atom x, second y);
// slot L1 + 10 L2; released through base.
struct ByLGradientDrivers {
  prim_pair_rec* table[100];
  int counts[100];
  prim_pair_rec* base = nullptr;
  int x = -1, y = -1;
  ListGradientDrivers at(int L1, int L2) const {
    if (base == nullptr) return {};
    return {table[L1 + 10 * L2], counts[L1 + 10 * L2]};
  }
};

void build_by_l_gradient_drivers(ByLGradientDrivers& t, const basis_rec* basis, int x, int y, double tp, bool rel) {
  const shell_set_rec* sx = basis->sets[x];
  const shell_set_rec* sy = basis->sets[y];
  std::fill(t.counts, t.counts + 100, 0);
  t.base = nullptr;
  t.x = x;
  t.y = y;
  if (sx->lmax < 0 || sy->lmax < 0) return;
  const double* px = basis->coords + 3 * x;
  const double* py = basis->coords + 3 * y;
  gint_pairs_by_l(t.table, t.counts, sx, sy, px, py, tp, rel ? 3 : 1, rel ? 14 : 7);
  t.base = t.table[0];
  if (t.base == nullptr) return;
  if (rel)
    gint_pairexp_by_l_stl_grad(t.table, t.counts, sx, sy, px, py);
  else
    gint_pairexp_by_l_grad(t.table, t.counts, sx, sy, px, py);
}

// Shell-pair lists of an atom pair (first atom x, second y): entry
// (shell of x) + ns(x) (shell of y).
struct ByShellGradientDrivers {
  prim_pair_rec** table = nullptr;
  int* counts = nullptr;
  int nsx = 0;
  int x = -1, y = -1;
  ListGradientDrivers at(int sx, int sy) const {
    if (table == nullptr) return {};
    const i64 slot = static_cast<i64>(sy) * nsx + sx;
    return {table[slot], counts[slot]};
  }
};

void build_by_shell_gradient_drivers(ByShellGradientDrivers& t, const basis_rec* basis, int x, int y, double tp, bool grad) {
  const shell_set_rec* sx = basis->sets[x];
  const shell_set_rec* sy = basis->sets[y];
  t.table = nullptr;
  t.counts = nullptr;
  t.x = x;
  t.y = y;
  t.nsx = sx->ns;
  if (sx->ns == 0 || sy->ns == 0) return;
  const double* px = basis->coords + 3 * x;
  const double* py = basis->coords + 3 * y;
  gint_pairs_by_shell(&t.table, &t.counts, sx, sy, px, py, tp, grad ? 1 : 0, grad ? 7 : 1);
  if (grad)
    gint_pairexp_shellpairs_grad(t.table, sx, sy, px, py);
  else
    gint_pairexp_shellpairs(t.table, sx, sy, px, py);
}

// Pair lists kept for a whole driver call, built before the record is
// opened: entry (i, j), i <= j < n, the list of first item i and second item
// j (groups or atoms). Lists are built in order until they would take more
// than a quarter of the memory left at the start; the others are built at
// each use.
template <class T> class ListCache {
public:
  template <class Build, class Head> ListCache(int n, Build&& build, Head&& head) : n_(n) {
    items_.resize(static_cast<std::size_t>(n) * n);
    built_.assign(static_cast<std::size_t>(n) * n, 0);
    std::int64_t start = 0;
    mem(&start, 0, 'm');
    for (int j = 0; j < n; ++j)
      for (int i = 0; i <= j; ++i) {
        T& t = items_[static_cast<std::size_t>(j) * n + i];
        build(t, i, j);
        void* h = head(t);
        if (h != nullptr) {
          std::int64_t left = 0;
          mem(&left, 0, 'm');
          if (start - left > start / 4) {
            mem(h, 0, -1);
            t = T{};
            return;
          }
          if (first_ == nullptr) first_ = h;
        }
        built_[static_cast<std::size_t>(j) * n + i] = 1;
      }
  }
  ~ListCache() {
    if (first_ != nullptr) mem(first_, 0, -1);
  }
  ListCache(const ListCache&) = delete;
  ListCache& operator=(const ListCache&) = delete;

  // The kept entry (i, j), or null.
  const T* find(int i, int j) const {
    if (i < 0 || j < 0 || i > j) return nullptr;
    const std::size_t x = static_cast<std::size_t>(j) * n_ + i;
    return built_[x] ? &items_[x] : nullptr;
  }

private:
  int n_;
  std::vector<T> items_;
  std::vector<char> built_;
  void* first_ = nullptr;
};

// The ket and bra lists in use: each either kept by the cache or taken for
// the moment (the ket, when taken, older than the bra).
template <class T> struct InUse {
  T value{};
  bool taken = false;
};

// Releases the lists taken for the moment (the older one releases both).
template <class T, class Head> void release_taken(InUse<T>& ket, InUse<T>& bra, Head&& head) {
  if (ket.taken)
    mem(head(ket.value), 0, -1);
  else if (bra.taken)
    mem(head(bra.value), 0, -1);
  ket = {};
  bra = {};
}

// The (atom, L) of the four shells of a block, d, c, b, a.
using GroupKey = std::array<int, 8>;

GroupKey key_of(const GradFrame& F) {
  const ShellTable& T = F.shells();
  return {T.atom[F.d], T.L[F.d], T.atom[F.c], T.L[F.c],
          T.atom[F.b], T.L[F.b], T.atom[F.a], T.L[F.a]};
}

// Group buffer of one (atom, L) quartet: shells of each side and the
// values per shell quartet.
struct GroupGradientDrivers {
  GroupKey key{-1, -1, -1, -1, -1, -1, -1, -1};
  double* buf = nullptr; // null when the group is not being collected
  int na = 0, nb = 0, nc = 0, nd = 0;
  i64 m = 0;

  void open(const basis_rec* basis, const GroupKey& k) {
    key = k;
    const auto count = [&](int atom, int L) { return basis->sets[atom]->l_count[L]; };
    nd = count(k[0], k[1]);
    nc = count(k[2], k[3]);
    nb = count(k[4], k[5]);
    na = count(k[6], k[7]);
    m = static_cast<i64>(2 * k[1] + 1) * (2 * k[3] + 1) * (2 * k[5] + 1) * (2 * k[7] + 1);
    const i64 size = static_cast<i64>(na) * nb * nc * nd * m;
    buf = mem_take_doubles(size);
    vec_fill(buf, size, 0.0);
  }
  void put(const GradFrame& F) {
    const ShellTable& T = F.shells();
    const i64 at = m * (T.pos[F.d] +
                        nd * (T.pos[F.c] + nc * (T.pos[F.b] + static_cast<i64>(nb) * T.pos[F.a])));
    F.copy_scaled(buf + at);
  }
  void close() {
    mem(buf, 0, -1);
    buf = nullptr;
  }
};

void contract_group(const GroupGradientDrivers& G, double* g, const basis_rec* basis, const ListGradientDrivers& bra,
                    const ListGradientDrivers& ket, double tk, bool rel) {
  const GroupKey& k = G.key;
  const shell_set_rec* const* S = basis->sets;
  if (rel)
    int2e_grad_density_contract_rel(G.buf, g, bra.head, ket.head, S[k[0]], S[k[2]], S[k[4]],
                                    S[k[6]], bra.n, ket.n, k[1], k[3], k[5], k[7], tk);
  else
    int2e_grad_density_contract(G.buf, g, nullptr, bra.head, ket.head, S[k[0]], S[k[2]], S[k[4]],
                                S[k[6]], bra.n, ket.n, k[1], k[3], k[5], k[7], tk);
}

// (atom, L) groups numbered as the basis orders them: atom by atom, L from
// 0 to the atom's largest.
struct GroupIndex {
  std::vector<int> first; // per atom, its first group
  int count = 0;
  explicit GroupIndex(const basis_rec* basis) {
    first.resize(basis->natom + 1);
    for (int a = 0; a < basis->natom; ++a) {
      first[a] = count;
      count += std::max(basis->sets[a]->lmax + 1, 0);
    }
    first[basis->natom] = count;
  }
  int of(int atom, int L) const { return first[atom] + L; }
};

// Blocks grouped by (atom, L) quartet, one bra and one ket (atom, L) list.
void grad_lblock(const char* name, double* gradient, const basis_rec* basis, double thr, bool rel) {
  const double tp = 0.001 * thr;
  const GroupIndex gi(basis);
  std::vector<int> g_atom(gi.count), g_L(gi.count);
  for (int a = 0; a < basis->natom; ++a)
    for (int L = 0; L <= basis->sets[a]->lmax; ++L) {
      g_atom[gi.of(a, L)] = a;
      g_L[gi.of(a, L)] = L;
    }
  const auto head = [](const ListGradientDrivers& l) { return static_cast<void*>(l.head); };
  const ListCache<ListGradientDrivers> cache(
      gi.count,
      [&](ListGradientDrivers& l, int i, int j) {
        l = lblock_grad_list(basis, g_atom[i], g_L[i], g_atom[j], g_L[j], tp, rel);
      },
      head);
  GradFrame F(name, gradient, basis);
  const auto use = [&](InUse<ListGradientDrivers>& u, int x, int Lx, int y, int Ly) {
    const ListGradientDrivers* kept = cache.find(gi.of(x, Lx), gi.of(y, Ly));
    u.value = kept != nullptr ? *kept : lblock_grad_list(basis, x, Lx, y, Ly, tp, rel);
    u.taken = kept == nullptr && u.value.head != nullptr;
  };
  InUse<ListGradientDrivers> bra, ket;
  std::array<int, 4> ket_key{-1, -1, -1, -1};
  GroupGradientDrivers G;
  bool skipping = false; // the current group has an empty list
  double g[12] = {};
  for (;;) {
    const bool have = F.next();
    const GroupKey k = have ? key_of(F) : GroupKey{};
    if (have && k == G.key && (G.buf != nullptr || skipping)) {
      if (G.buf != nullptr) G.put(F);
      continue;
    }
    if (G.buf != nullptr) {
      contract_group(G, g, basis, bra.value, ket.value, tp, rel);
      G.close();
      F.add(g, G.key[0], G.key[2], G.key[4], G.key[6]);
      std::fill(g, g + 12, 0.0);
    }
    if (!have) break;
    const std::array<int, 4> kk{k[4], k[5], k[6], k[7]};
    if (kk != ket_key) {
      release_taken(ket, bra, head);
      use(ket, k[4], k[5], k[6], k[7]);
      ket_key = kk;
    } else if (bra.taken) {
      mem(bra.value.head, 0, -1);
    }
    bra = {};
    G.key = k;
    skipping = ket.value.n == 0;
    if (skipping) continue;
    use(bra, k[0], k[1], k[2], k[3]);
    skipping = bra.value.n == 0;
    if (skipping) continue;
    G.open(basis, k);
    G.put(F);
  }
  release_taken(ket, bra, head);
  F.finish();
}

// Blocks grouped by (atom, L) quartet, lists of all (L, L') of an atom pair;
// the sums of successive groups on the same four atoms go to the gradient
// together.
void grad_atompair(const char* name, double* gradient, const basis_rec* basis, double thr,
                   bool rel) {
  const double tp = 0.001 * thr;
  const auto head = [](const ByLGradientDrivers& t) { return static_cast<void*>(t.base); };
  const ListCache<ByLGradientDrivers> cache(
      basis->natom, [&](ByLGradientDrivers& t, int i, int j) { build_by_l_gradient_drivers(t, basis, i, j, tp, rel); }, head);
  GradFrame F(name, gradient, basis);
  const auto use = [&](InUse<ByLGradientDrivers>& u, int x, int y) {
    const ByLGradientDrivers* kept = cache.find(x, y);
    if (kept != nullptr)
      u.value = *kept;
    else
      build_by_l_gradient_drivers(u.value, basis, x, y, tp, rel);
    u.taken = kept == nullptr && u.value.base != nullptr;
  };
  InUse<ByLGradientDrivers> ket, bra;
  GroupGradientDrivers G;
  bool skipping = false;
  double g[12] = {};
  std::array<int, 4> g_atoms{-1, -1, -1, -1};
  for (;;) {
    const bool have = F.next();
    const GroupKey k = have ? key_of(F) : GroupKey{};
    if (have && k == G.key && (G.buf != nullptr || skipping)) {
      if (G.buf != nullptr) G.put(F);
      continue;
    }
    if (G.buf != nullptr) {
      contract_group(G, g, basis, bra.value.at(G.key[1], G.key[3]),
                     ket.value.at(G.key[5], G.key[7]), tp, rel);
      G.close();
    }
    const std::array<int, 4> atoms{k[0], k[2], k[4], k[6]};
    if (g_atoms[0] >= 0 && (!have || atoms != g_atoms)) {
      F.add(g, g_atoms[0], g_atoms[1], g_atoms[2], g_atoms[3]);
      std::fill(g, g + 12, 0.0);
    }
    if (!have) break;
    g_atoms = atoms;
    if (k[4] != ket.value.x || k[6] != ket.value.y) {
      release_taken(ket, bra, head);
      use(ket, k[4], k[6]);
      use(bra, k[0], k[2]);
    } else if (k[0] != bra.value.x || k[2] != bra.value.y) {
      if (bra.taken) mem(bra.value.base, 0, -1);
      use(bra, k[0], k[2]);
    }
    G.key = k;
    skipping = ket.value.at(k[5], k[7]).n == 0 || bra.value.at(k[1], k[3]).n == 0;
    if (skipping) continue;
    G.open(basis, k);
    G.put(F);
  }
  release_taken(ket, bra, head);
  F.finish();
}

// Lists per contracted shell pair; one block at a time. grad: the twelve
// derivative sums into the gradient; otherwise the value sum into *energy.
void stored_shellpair(const char* name, double* gradient, double* energy, const basis_rec* basis,
                      double thr) {
  const bool grad = energy == nullptr;
  const double tp = thr / 1024.0;
  const auto head = [](const ByShellGradientDrivers& t) { return static_cast<void*>(t.table); };
  const ListCache<ByShellGradientDrivers> cache(
      basis->natom, [&](ByShellGradientDrivers& t, int i, int j) { build_by_shell_gradient_drivers(t, basis, i, j, tp, grad); },
      head);
  GradFrame F(name, gradient, basis, grad);
  const auto use = [&](InUse<ByShellGradientDrivers>& u, int x, int y) {
    const ByShellGradientDrivers* kept = cache.find(x, y);
    if (kept != nullptr)
      u.value = *kept;
    else
      build_by_shell_gradient_drivers(u.value, basis, x, y, tp, grad);
    u.taken = kept == nullptr && u.value.table != nullptr;
  };
  const i64 B = F.maxblock();
  double* block = mem_take_doubles(std::max<i64>(B, 1));
  double* ints = mem_take_doubles(std::max<i64>((grad ? 12 : 1) * B, 1));
  const ShellTable& T = F.shells();
  const int* first = basis->shell_first;
  InUse<ByShellGradientDrivers> ket, bra;
  double E = 0.0;
  while (F.next()) {
    const int Ad = T.atom[F.d], Ac = T.atom[F.c], Ab = T.atom[F.b], Aa = T.atom[F.a];
    if (Ab != ket.value.x || Aa != ket.value.y) {
      release_taken(ket, bra, head);
      use(ket, Ab, Aa);
      use(bra, Ad, Ac);
    } else if (Ad != bra.value.x || Ac != bra.value.y) {
      if (bra.taken) mem(bra.value.table, 0, -1);
      use(bra, Ad, Ac);
    }
    const ListGradientDrivers bl = bra.value.at(T.atom_pos[F.d], T.atom_pos[F.c]);
    const ListGradientDrivers kl = ket.value.at(T.atom_pos[F.b], T.atom_pos[F.a]);
    if (bl.n == 0 || kl.n == 0) continue;
    const int f = (first[F.c + 1] - first[F.c]) * (first[F.d + 1] - first[F.d]);
    const int e = (first[F.a + 1] - first[F.a]) * (first[F.b + 1] - first[F.b]);
    F.copy_scaled(block);
    if (grad) {
      int2e_deriv1_shellpair_kernel(ints, bl.head, kl.head, bl.n, kl.n, f, e, thr);
      double g[12];
      for (int x = 0; x < 12; ++x) g[x] = vec_dot(block, ints + x * F.n, F.n);
      F.add(g, Ad, Ac, Ab, Aa);
    } else {
      int2e_eri_pairlist_kernel(ints, bl.head, kl.head, bl.n, kl.n, f, thr, e);
      E += vec_dot(block, ints, F.n);
    }
  }
  release_taken(ket, bra, head);
  F.finish();
  if (!grad) {
    message(&E, 1, MSG_DOUBLE, 0, '+');
    if (run_state.master) *energy = E;
  }
}

// Runs a driver body inside the stage timer (its kept lists released by
// then).
template <class Body> void in_timer(Body&& body) {
  timer_op(kTimerGradientDrivers, '-');
  body();
  timer_op(kTimerGradientDrivers, '+');
}

} // namespace

void int2e_grad_stored_lblock(const char* name, double* gradient, const basis_rec* basis,
                              double thr) {
  in_timer([&] { grad_lblock(name, gradient, basis, thr, false); });
}

void int2e_grad_stored_lblock_rel(const char* name, double* gradient, const basis_rec* basis,
                                  double thr) {
  in_timer([&] { grad_lblock(name, gradient, basis, thr, true); });
}

void int2e_grad_stored_atompair(const char* name, double* gradient, const basis_rec* basis,
                                double thr) {
  in_timer([&] { grad_atompair(name, gradient, basis, thr, false); });
}

void int2e_grad_stored_atompair_rel(const char* name, double* gradient, const basis_rec* basis,
                                    double thr) {
  in_timer([&] { grad_atompair(name, gradient, basis, thr, true); });
}

void int2e_grad_stored_shellpair(const char* name, double* gradient, const basis_rec* basis,
                                 double thr) {
  in_timer([&] { stored_shellpair(name, gradient, nullptr, basis, thr); });
}

void int2e_energy_stored_shellpair(const char* name, double* result, const basis_rec* basis,
                                   double thr) {
  in_timer([&] { stored_shellpair(name, nullptr, result, basis, thr); });
}

} // namespace talvero
