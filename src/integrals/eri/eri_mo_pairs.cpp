/*
 * Forms half-transformed integrals (i a|j b) directly from primitive pair lists and streams the
 * significant ones to a per-process record. For each atom pair this process owns, quartets are
 * evaluated by groups of shells of equal angular momentum. Index l is summed into T as quartets
 * arrive, and index k is summed into V once T is complete for the group pair. Items pass through a
 * buffered writer, while the header goes out first with zero counts and again at the end with the
 * totals. Pair lists live on the memory stack, so those taken last are released first.
 */
#include "integrals/eri/eri_mo_pairs.hpp"

#include "integrals/eri/eri_kernels.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Packed lower-triangle index, valid for x >= y: (3, 1) gives 6 + 1 = 7. With y = 0 it also equals
// the number of pairs among the first x indices.
inline i64 pair_index_mo_pairs(i64 x, i64 y) { return x * (x + 1) / 2 + y; }

// The estimates are symmetric and stored once per pair, so the larger shell index goes first.
inline double q_of_mo_pairs(const double* Q, int x, int y) {
  return x >= y ? Q[pair_index_mo_pairs(x, y)] : Q[pair_index_mo_pairs(y, x)];
}

// Primitive pair lists of the atom pair (x, y) by angular momenta, with
// expansions without contraction coefficients: list (L of x, L of y).
struct PairLists {
  // Slots are addressed as 10 Lx + Ly, so both momenta must stay below 10: (2, 1) is slot 21.
  // Entries are meaningful only while base is non-null, so ask count before using head.
  prim_pair_rec* table[100];
  int counts[100];
  prim_pair_rec* base = nullptr;
  const prim_pair_rec* head(int Lx, int Ly) const { return table[10 * Lx + Ly]; }
  int count(int Lx, int Ly) const { return base == nullptr ? 0 : counts[10 * Lx + Ly]; }
};

// An atom without shells (lmax < 0) leaves base null, which makes every count zero. The atoms are
// handed to the pair routines as y then x, while the table is still read as (L of x, L of y).
void build_lists_mo_pairs(PairLists& t, const basis_rec* basis, int x, int y, double tp) {
  const shell_set_rec* sx = basis->sets[x];
  const shell_set_rec* sy = basis->sets[y];
  std::fill(t.counts, t.counts + 100, 0);
  t.base = nullptr;
  if (sx->lmax < 0 || sy->lmax < 0) return;
  const double* px = basis->coords + 3 * x;
  const double* py = basis->coords + 3 * y;
  gint_pairs_by_l(t.table, t.counts, sy, sx, py, px, tp, 0, 1);
  t.base = t.table[0];
  if (t.base != nullptr) gint_pairexp_by_l(t.table, t.counts, sy, sx, py, px);
}

// The lists of every atom with atom y; returns the first block taken from
// the memory stack (null when none), which releases them all.
void* lists_with(std::vector<PairLists>& out, const basis_rec* basis, int y, double tp) {
  void* first = nullptr;
  for (int x = 0; x < basis->natom; ++x) {
    build_lists_mo_pairs(out[x], basis, x, y, tp);
    // Atoms that yield no list are passed over, so the block returned is the earliest one actually
    // taken and releasing it frees the later ones too.
    if (first == nullptr && out[x].base != nullptr) first = out[x].base;
  }
  return first;
}

// The shells of one angular momentum on one atom: first global shell,
// count and functions per shell.
struct GroupMoPairs {
  const shell_set_rec* set = nullptr;
  int L = 0, first = 0, n = 0, d = 0;
};

// When L exceeds the atom's lmax the group keeps n = 0, which callers treat as nothing to do.
GroupMoPairs group_of(const basis_rec* basis, int atom, int L) {
  const shell_set_rec* set = basis->sets[atom];
  GroupMoPairs g{set, L, 0, 0, 2 * L + 1};
  if (L <= set->lmax) {
    g.first = basis->atom_first_shell[atom] + set->l_first[L];
    g.n = set->l_count[L];
  }
  return g;
}

// Items staged in memory and written to the record in pieces; an item
// never straddles two writes.
class ItemWriter {
public:
  // start is a byte offset in the record, whereas room and used_ count 8-byte words. room must
  // hold the largest item plus its tag, because put flushes at most once and then copies without
  // another check.
  ItemWriter(const char* name, i64 start, i64 room) : name_(name), pos_(start), buf_(room) {}
  void put(std::uint64_t tag, const double* v, i64 m) {
    if (used_ + m + 1 > i64(buf_.size())) flush();
    // The tag's bits are copied into a double slot unchanged; converting it to a double would lose
    // low bits.
    std::memcpy(&buf_[used_], &tag, 8);
    std::memcpy(&buf_[used_ + 1], v, 8 * m);
    used_ += m + 1;
  }
  void flush() {
    if (used_ == 0) return;
    rec_write(name_, pos_, buf_.data(), 8 * used_);
    pos_ += 8 * used_;
    used_ = 0;
  }

private:
  const char* name_;
  i64 pos_;
  std::vector<double> buf_;
  i64 used_ = 0;
};

struct Header {
  std::int64_t items = 0, values = 0;
  std::int32_t maxblock = 0, nsh = 0;
};

// The fixed fields and the nsh + 1 shell offsets end at 28 + 4 nsh, followed by two n x n int32
// tables. For nsh = 3 and n = 2 the tables start at bytes 40 and 56 and the header ends at 72,
// where the items begin.
void write_header(const char* name, const Header& h, const int* first, const std::int32_t* blocks,
                  const std::int32_t* values, int nsh, int n) {
  const i64 nn = i64(n) * n;
  std::vector<char> b(static_cast<std::size_t>(int2e_mo_pair_header_bytes(nsh, n)));
  char* p = b.data();
  std::memcpy(p, &h.items, 8);
  std::memcpy(p + 8, &h.values, 8);
  std::memcpy(p + 16, &h.maxblock, 4);
  std::memcpy(p + 20, &h.nsh, 4);
  std::memcpy(p + 24, first, 4 * i64(nsh + 1));
  p += 28 + 4 * i64(nsh);
  std::memcpy(p, blocks, 4 * nn);
  std::memcpy(p + 4 * nn, values, 4 * nn);
  rec_write(name, 0, b.data(), i64(b.size()));
}

} // namespace

std::int64_t int2e_mo_pair_header_bytes(int nsh, int n) {
  return 28 + 4 * i64(nsh) + 8 * i64(n) * n;
}

// Adds to T, so the caller clears T before the first quartet. The block is read with fk slowest,
// then fa, fl and fb; each value scales one coefficient row of l into the row of T belonging to
// (fa, fb) and k function fk.
void int2e_mo_transform_index4(double* T, const double* block, const double* crow, int nl, int nb,
                               int nk, int na, int n, std::int64_t row) {
  const i64 m1 = i64(nl) * nb;
  for (int fk = 0; fk < nk; ++fk)
    for (int fa = 0; fa < na; ++fa) {
      const double* src = block + (i64(fk) * na + fa) * m1;
      for (int fb = 0; fb < nb; ++fb) {
        double* dst = T + (i64(fa) * nb + fb) * row + i64(fk) * n;
        for (int fl = 0; fl < nl; ++fl) {
          const double v = src[i64(fl) * nb + fb];
          if (v != 0.0) vec_axpy(dst, crow + i64(fl) * n, n, v);
        }
      }
    }
}

// Each (a, b) function pair owns an nfunc x n slab of T, which becomes one n x n matrix of V. V is
// reused between shell pairs without clearing, so the product has to overwrite it.
void int2e_mo_transform_index3(double* V, const double* T, const double* coef, int nab, int nfunc,
                               int n) {
  const i64 nn = i64(n) * n, row = i64(nfunc) * n;
  for (int x = 0; x < nab; ++x)
    mat_mult_blocked(T + x * row, coef, V + x * nn, n, nfunc, n, 1.0, 0.0, 1, -1, 1);
}

void int2e_eri_mo_pair_transform(const char* name, const basis_rec* basis, const double* coef,
                                 const double* Q, double thr, const eri_mo_pair_args& a) {
  const int me = run_state.rank, natom = basis->natom, nsh = basis->nshell, n = a.n;
  const int nfunc = basis->nf;
  const int* first = basis->shell_first;
  const i64 nn = i64(n) * n, row = i64(nfunc) * n;
  auto nf = [&](int s) { return first[s + 1] - first[s]; };
  // A is the most functions in one shell, G the most functions in one atom's group of equal L.
  // They size the buffers below, and starting at 1 keeps them non-empty.
  int A = 1, G = 1;
  for (int s = 0; s < nsh; ++s) A = std::max(A, nf(s));
  for (int x = 0; x < natom; ++x)
    for (int L = 0; L <= basis->sets[x]->lmax; ++L)
      G = std::max(G, basis->sets[x]->l_count[L] * (2 * L + 1));
  const i64 A2 = i64(A) * A;

  // Primitive cut from the largest estimate and coefficient.
  double qmax = 0.0;
  for (i64 x = 0; x < pair_index_mo_pairs(nsh, 0); ++x) qmax = std::max(qmax, Q[x]);
  const double cmax = vec_max_abs(coef, row);
  // Larger estimates or coefficients tighten the primitive cut: thr = 1e-10, qmax = 2 and cmax = 1
  // give 6.25e-12. If either maximum is zero, thr itself is used, avoiding a division by zero.
  const double tp = (qmax > 0.0 && cmax > 0.0) ? thr / (8.0 * qmax * cmax) : thr;

  std::vector<std::int32_t> blocks(nn, 0), values(nn, 0);
  Header h;
  h.maxblock = static_cast<std::int32_t>(A2);
  h.nsh = nsh;
  write_header(name, h, first, blocks.data(), values.data(), nsh, n);
  // Room for A2 values plus a tag is guaranteed, so any single item fits in an empty buffer.
  ItemWriter out(name, int2e_mo_pair_header_bytes(nsh, n), std::max<i64>(65534, A2) + 2);

  // T of every shell pair of two groups, V, one item and the largest group
  // quartet.
  MemDoubles T(i64(G) * G * row), V(A2 * nn), item(A2), quartets(i64(G) * G * G * G);
  std::vector<PairLists> li(natom), lj(natom);
  for (int I = 0; I < natom; ++I) {
    bool any = false;
    for (int J = 0; J <= I; ++J) any = any || a.owner[pair_index_mo_pairs(I, J)] == me;
    if (!any) continue;
    void* mark_i = lists_with(li, basis, I, tp);
    for (int J = 0; J <= I; ++J) {
      if (a.owner[pair_index_mo_pairs(I, J)] != me) continue;
      void* mark_j = J == I ? nullptr : lists_with(lj, basis, J, tp);
      const std::vector<PairLists>& lJ = J == I ? li : lj;
      for (int la = 0; la <= basis->sets[I]->lmax; ++la)
        for (int lb = 0; lb <= (J == I ? la : basis->sets[J]->lmax); ++lb) {
          const GroupMoPairs ga = group_of(basis, I, la), gb = group_of(basis, J, lb);
          if (ga.n == 0 || gb.n == 0) continue;
          const i64 tab = i64(ga.d) * gb.d * row; // T of one shell pair (a, b)
          // T accumulates over all k and l groups, so it must be zero at the start of each (a, b)
          // group pair.
          vec_fill(T.data(), i64(ga.n) * gb.n * tab, 0.0);
          // k and l run over all atoms independently: they are contracted with different orbitals,
          // so swapping them gives no saving here.
          for (int S = 0; S < natom; ++S)
            for (int lk = 0; lk <= basis->sets[S]->lmax; ++lk) {
              const int nbra = li[S].count(lk, la);
              const GroupMoPairs gk = group_of(basis, S, lk);
              if (nbra == 0 || gk.n == 0) continue;
              // qka and qlb are the largest estimates in their groups. If their product does not
              // exceed thr, no shell quartet inside can pass the finer test either: 1e-3 times
              // 1e-6 is skipped at thr = 1e-8.
              double qka = 0.0;
              for (int k = gk.first; k < gk.first + gk.n; ++k)
                for (int x = ga.first; x < ga.first + ga.n; ++x) qka = std::max(qka, q_of_mo_pairs(Q, k, x));
              for (int S2 = 0; S2 < natom; ++S2)
                for (int ll = 0; ll <= basis->sets[S2]->lmax; ++ll) {
                  const int nket = lJ[S2].count(ll, lb);
                  const GroupMoPairs gl = group_of(basis, S2, ll);
                  if (nket == 0 || gl.n == 0) continue;
                  double qlb = 0.0;
                  for (int l = gl.first; l < gl.first + gl.n; ++l)
                    for (int x = gb.first; x < gb.first + gb.n; ++x)
                      qlb = std::max(qlb, q_of_mo_pairs(Q, l, x));
                  if (!(qka * qlb > thr)) continue;
                  // (k a|l b) of all shells of the four groups, k slowest.
                  int2e_eri_block_contract(quartets.data(), nullptr, lJ[S2].head(ll, lb),
                                           li[S].head(lk, la), gb.set, gl.set, tp, ga.set,
                                           gk.set, nket, nbra, lb, ll, la, lk);
                  // Values in one shell quartet, used as the stride between quartets in the
                  // kernel's output.
                  const i64 f = i64(gk.d) * ga.d * gl.d * gb.d;
                  for (int sk = 0; sk < gk.n; ++sk)
                    for (int sa = 0; sa < ga.n; ++sa) {
                      const int k = gk.first + sk, x = ga.first + sa;
                      for (int sl = 0; sl < gl.n; ++sl)
                        for (int sb = 0; sb < gb.n; ++sb) {
                          const int l = gl.first + sl, y = gb.first + sb;
                          // The kernel fills the whole group quartet, so shells are screened again
                          // one by one. Pairs with b above a are dropped here and must be dropped
                          // by the same rule when T is read back.
                          if (y > x || !(q_of_mo_pairs(Q, k, x) * q_of_mo_pairs(Q, l, y) > thr)) continue;
                          // With ga.n = 2, gl.n = 3 and gb.n = 2, shells sk = 1, sa = 0, sl = 2,
                          // sb = 1 start at ((1 * 2 + 0) * 3 + 2) * 2 + 1 = 17 quartets.
                          const double* src =
                              quartets.data() + (((i64(sk) * ga.n + sa) * gl.n + sl) * gb.n + sb) * f;
                          int2e_mo_transform_index4(
                              T.data() + (i64(sa) * gb.n + sb) * tab + i64(first[k]) * n, src,
                              coef + i64(first[l]) * n, gl.d, gb.d, gk.d, ga.d, n, row);
                        }
                    }
                }
            }
          for (int sa = 0; sa < ga.n; ++sa)
            for (int sb = 0; sb < gb.n; ++sb) {
              const int sh_a = ga.first + sa, sh_b = gb.first + sb;
              if (sh_b > sh_a) continue;
              const i64 nab = i64(ga.d) * gb.d;
              int2e_mo_transform_index3(V.data(), T.data() + (i64(sa) * gb.n + sb) * tab, coef,
                                        int(nab), nfunc, n);
              // Both orders of i and j are kept although a >= b: the block with the shells
              // exchanged, (i b|j a), equals (j a|i b), which is stored under pair (j, i).
              for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                  const i64 ij = i64(i) * n + j;
                  // V keeps i and j fastest, while an item needs all (a, b) functions of one
                  // orbital pair together, hence the stride nn.
                  for (i64 x = 0; x < nab; ++x) item[x] = V[x * nn + ij];
                  if (!(vec_max_abs(item.data(), nab) > thr)) continue;
                  // Fields are 16 bits wide and not masked, so shell and orbital numbers must stay
                  // below 65536. Shells a = 3, b = 1 fill the low half with 3 * 65536 + 1 =
                  // 196609.
                  const std::uint64_t tag = std::uint64_t(sh_b) | std::uint64_t(sh_a) << 16 |
                                            std::uint64_t(j) << 32 | std::uint64_t(i) << 48;
                  out.put(tag, item.data(), nab);
                  blocks[ij] += 1;
                  values[ij] += static_cast<std::int32_t>(nab);
                  h.items += 1;
                  h.values += nab;
                }
            }
        }
      if (mark_j != nullptr) mem(mark_j, 0, -1);
    }
    if (mark_i != nullptr) mem(mark_i, 0, -1);
  }
  // The writer does not flush on destruction, so the last partial buffer would be lost without
  // this call.
  out.flush();
  write_header(name, h, first, blocks.data(), values.data(), nsh, n);
  a.item_counts[me] += h.items;
  a.value_counts[me] += h.values;
}

} // namespace talvero
