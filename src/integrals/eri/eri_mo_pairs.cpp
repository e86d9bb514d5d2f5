#include "integrals/eri/eri_mo_pairs.hpp"

#include "integrals/eri/eri_kernels.hpp"
#include "integrals/pair_hermite.hpp"
#include "integrals/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/matrix_multiply.hpp"
#include "numeric/vector_kernels.hpp"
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

inline i64 pair_index(i64 x, i64 y) { return x * (x + 1) / 2 + y; }

inline double q_of(const double* Q, int x, int y) {
  return x >= y ? Q[pair_index(x, y)] : Q[pair_index(y, x)];
}

// Shell-pair lists of the atom pair (x, y) with their expansions: list
// (shell sx of x, shell sy of y), function of x slow, of y fast.
struct PairLists {
  prim_pair_rec** table = nullptr;
  int* counts = nullptr;
  int nsy = 0;
  const prim_pair_rec* head(int sx, int sy) const { return table[i64(sx) * nsy + sy]; }
  int count(int sx, int sy) const {
    return table == nullptr ? 0 : counts[i64(sx) * nsy + sy];
  }
};

PairLists build_lists(const basis_rec* basis, int x, int y, double tp) {
  PairLists t;
  const shell_set_rec* sx = basis->sets[x];
  const shell_set_rec* sy = basis->sets[y];
  if (sx->ns == 0 || sy->ns == 0) return t;
  const double* px = basis->coords + 3 * x;
  const double* py = basis->coords + 3 * y;
  gint_pairs_by_shell(&t.table, &t.counts, sy, sx, py, px, tp, 0, 1);
  gint_pairexp_shellpairs(t.table, sy, sx, py, px);
  t.nsy = sy->ns;
  return t;
}

// The lists of every atom with atom y; returns the first block taken from
// the memory stack (null when none), which releases them all.
void* lists_with(std::vector<PairLists>& out, const basis_rec* basis, int y, double tp) {
  void* first = nullptr;
  for (int x = 0; x < basis->natom; ++x) {
    out[x] = build_lists(basis, x, y, tp);
    if (first == nullptr && out[x].table != nullptr) first = out[x].table;
  }
  return first;
}

// Items staged in memory and written to the record in pieces; an item
// never straddles two writes.
class ItemWriter {
public:
  ItemWriter(const char* name, i64 start, i64 room) : name_(name), pos_(start), buf_(room) {}
  void put(std::uint64_t tag, const double* v, i64 m) {
    if (used_ + m + 1 > buf_.size()) flush();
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
  const int* fs = basis->atom_first_shell;
  const i64 nn = i64(n) * n, row = i64(nfunc) * n;
  auto nf = [&](int s) { return first[s + 1] - first[s]; };
  int A = 1;
  for (int s = 0; s < nsh; ++s) A = std::max(A, nf(s));
  const i64 A2 = i64(A) * A;

  // Pair cut from the largest estimate and coefficient.
  double qmax = 0.0, cmax = 0.0;
  for (i64 x = 0; x < pair_index(nsh, 0); ++x) qmax = std::max(qmax, Q[x]);
  cmax = vec_max_abs(coef, row);
  const double tp = (qmax > 0.0 && cmax > 0.0) ? thr / (8.0 * qmax * cmax) : thr;

  std::vector<std::int32_t> blocks(nn, 0), values(nn, 0);
  Header h;
  h.maxblock = static_cast<std::int32_t>(A2);
  h.nsh = nsh;
  write_header(name, h, first, blocks.data(), values.data(), nsh, n);
  ItemWriter out(name, int2e_mo_pair_header_bytes(nsh, n), std::max<i64>(65534, A2) + 2);

  MemDoubles T(A2 * row), V(A2 * nn), quartet(A2 * A2), item(A2);
  std::vector<PairLists> li(natom), lj(natom);
  for (int I = 0; I < natom; ++I) {
    bool any = false;
    for (int J = 0; J <= I; ++J) any = any || a.owner[pair_index(I, J)] == me;
    if (!any) continue;
    void* mark_i = lists_with(li, basis, I, tp);
    for (int J = 0; J <= I; ++J) {
      if (a.owner[pair_index(I, J)] != me) continue;
      void* mark_j = J == I ? nullptr : lists_with(lj, basis, J, tp);
      const std::vector<PairLists>& lJ = J == I ? li : lj;
      for (int sa = 0; sa < basis->sets[I]->ns; ++sa) {
        const int sh_a = fs[I] + sa, na = nf(sh_a);
        for (int sb = 0; sb < basis->sets[J]->ns; ++sb) {
          const int sh_b = fs[J] + sb, nb = nf(sh_b);
          if (sh_b > sh_a) break;
          const i64 nab = i64(na) * nb;
          vec_fill(T.data(), nab * row, 0.0);
          // Fourth then third index, quartet by quartet over all (k, l).
          for (int S = 0; S < natom; ++S)
            for (int sk = 0; sk < basis->sets[S]->ns; ++sk) {
              const int cka = li[S].count(sk, sa);
              if (cka == 0) continue;
              const int sh_k = fs[S] + sk, nk = nf(sh_k);
              const double qka = q_of(Q, sh_k, sh_a);
              for (int S2 = 0; S2 < natom; ++S2)
                for (int sl = 0; sl < basis->sets[S2]->ns; ++sl) {
                  const int clb = lJ[S2].count(sl, sb);
                  if (clb == 0) continue;
                  const int sh_l = fs[S2] + sl, nl = nf(sh_l);
                  if (!(qka * q_of(Q, sh_l, sh_b) > thr)) continue;
                  int2e_eri_pairlist_kernel(quartet.data(), lJ[S2].head(sl, sb), li[S].head(sk, sa),
                                            clb, cka, nl * nb, thr, nk * na);
                  int2e_mo_transform_index4(T.data() + i64(first[sh_k]) * n, quartet.data(),
                                            coef + i64(first[sh_l]) * n, nl, nb, nk, na, n, row);
                }
            }
          int2e_mo_transform_index3(V.data(), T.data(), coef, int(nab), nfunc, n);
          for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
              const i64 ij = i64(i) * n + j;
              for (i64 x = 0; x < nab; ++x) item[x] = V[x * nn + ij];
              if (!(vec_max_abs(item.data(), nab) > thr)) continue;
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
  out.flush();
  write_header(name, h, first, blocks.data(), values.data(), nsh, n);
  a.item_counts[me] += h.items;
  a.value_counts[me] += h.values;
}

} // namespace talvero
