#include "correlation/unrestricted/ucc_kernels.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstring>

#include <cstdio>
#include <limits>

namespace talvero {

using i64 = std::int64_t;

ucc_count ucc_block_count(const char* what, std::initializer_list<int> dims) {
  i64 n = 1;
  for (int d : dims) {
    if (d < 0 || (d > 0 && n > std::numeric_limits<i64>::max() / d)) {
      std::printf("\n %s: the block of", what);
      for (int e : dims) std::printf(" %d", e);
      std::printf(" elements cannot be held (negative dimension or too large)\n");
      std::fflush(stdout);
      run_abort();
    }
    n *= d;
  }
  return {n};
}

namespace {

// Letters of one product term with their extents and the strides of the
// output and the two operands.
struct Letters {
  static constexpr int max = 12;
  char c[max];
  i64 ext[max], so[max], sa[max], sb[max];
  int n = 0;

  int find(char x) const {
    for (int k = 0; k < n; ++k)
      if (c[k] == x) return k;
    return -1;
  }
  // Adds the strides of one array (its letters fastest first).
  void add(const char* idx, const int* dims, i64* s, bool fix_extent) {
    i64 st = 1;
    for (int k = 0; idx[k]; ++k) {
      int L = find(idx[k]);
      if (L < 0) {
        L = n++;
        c[L] = idx[k];
        ext[L] = dims[k];
        so[L] = sa[L] = sb[L] = 0;
      } else if (fix_extent && ext[L] != dims[k]) {
        std::printf("\n U_ family: the extents of index '%c' disagree in a product of blocks"
                    " (%lld, %d)\n",
                    idx[k],
                    static_cast<long long>(ext[L]), dims[k]);
        std::fflush(stdout);
        run_abort();
      }
      s[L] += st;
      st *= dims[k];
    }
  }
};

} // namespace

namespace {

// Direct loops: every output element formed from its own sum.
void add_product_direct(double* out, double f, const ucc_operand& A, const ucc_operand& B,
                        const Letters& L, int nout) {
  // Summed letters: the one with the smallest stride in A runs innermost.
  int sum[Letters::max];
  int ns = 0;
  for (int k = nout; k < L.n; ++k) sum[ns++] = k;
  int inner = -1;
  for (int s = 0; s < ns; ++s)
    if (inner < 0 || L.sa[sum[s]] < L.sa[sum[inner]]) inner = s;
  i64 nin = 1, ia = 0, ib = 0;
  if (inner >= 0) {
    const int k = sum[inner];
    nin = L.ext[k];
    ia = L.sa[k];
    ib = L.sb[k];
    sum[inner] = sum[--ns];
  }
  i64 outer_sum = 1;
  for (int s = 0; s < ns; ++s) outer_sum *= L.ext[sum[s]];
  i64 nouter = 1;
  for (int k = 0; k < nout; ++k) nouter *= L.ext[k];

  i64 oidxv[Letters::max] = {0};
  i64 oo = 0, oa = 0, ob = 0; // offsets of the current output element
  for (i64 e = 0; e < nouter; ++e) {
    double acc = 0.0;
    i64 sidx[Letters::max] = {0};
    i64 pa = oa, pb = ob;
    for (i64 t = 0; t < outer_sum; ++t) {
      const double* a = A.p + pa;
      const double* b = B.p + pb;
      double s = 0.0;
      for (i64 x = 0; x < nin; ++x) s += a[x * ia] * b[x * ib];
      acc += s;
      for (int q = 0; q < ns; ++q) { // odometer over the outer summed letters
        const int k = sum[q];
        pa += L.sa[k];
        pb += L.sb[k];
        if (++sidx[q] < L.ext[k]) break;
        pa -= L.sa[k] * L.ext[k];
        pb -= L.sb[k] * L.ext[k];
        sidx[q] = 0;
      }
    }
    out[oo] += f * acc;
    for (int k = 0; k < nout; ++k) { // odometer over the output letters
      oo += L.so[k];
      oa += L.sa[k];
      ob += L.sb[k];
      if (++oidxv[k] < L.ext[k]) break;
      oo -= L.so[k] * L.ext[k];
      oa -= L.sa[k] * L.ext[k];
      ob -= L.sb[k] * L.ext[k];
      oidxv[k] = 0;
    }
  }
}

// Walks a multi-index (first letter fastest) over extents with the strides of
// one array.
struct Walk {
  int n = 0;
  i64 ext[Letters::max], st[Letters::max];
  void push(i64 e, i64 s) {
    ext[n] = e;
    st[n] = s;
    ++n;
  }
};

// dst[t] = src[offset(t)], t running over the walk in order.
void gather(double* dst, const double* src, const Walk& w) {
  i64 idx[Letters::max] = {0};
  const i64 n0 = w.n > 0 ? w.ext[0] : 1, s0 = w.n > 0 ? w.st[0] : 0;
  i64 outer = 1;
  for (int k = 1; k < w.n; ++k) outer *= w.ext[k];
  i64 off = 0;
  for (i64 t = 0; t < outer; ++t) {
    const double* p = src + off;
    for (i64 x = 0; x < n0; ++x) dst[x] = p[x * s0];
    dst += n0;
    for (int k = 1; k < w.n; ++k) {
      off += w.st[k];
      if (++idx[k] < w.ext[k]) break;
      off -= w.st[k] * w.ext[k];
      idx[k] = 0;
    }
  }
}

// out[offset(t)] += f src[t].
void scatter_add(double* out, const double* src, const Walk& w, double f) {
  i64 idx[Letters::max] = {0};
  const i64 n0 = w.n > 0 ? w.ext[0] : 1, s0 = w.n > 0 ? w.st[0] : 0;
  i64 outer = 1;
  for (int k = 1; k < w.n; ++k) outer *= w.ext[k];
  i64 off = 0;
  for (i64 t = 0; t < outer; ++t) {
    double* p = out + off;
    for (i64 x = 0; x < n0; ++x) p[x * s0] += f * src[x];
    src += n0;
    for (int k = 1; k < w.n; ++k) {
      off += w.st[k];
      if (++idx[k] < w.ext[k]) break;
      off -= w.st[k] * w.ext[k];
      idx[k] = 0;
    }
  }
}

// Products of at least this many multiply-adds go through the tiled matrix
// product; smaller ones, and shapes it cannot take, use direct loops.
constexpr i64 kGemmWork = 1 << 15;
// Column panels of the right operand and the product are cut to about this
// many doubles (at least 64 columns).
constexpr i64 kPanelDoubles = i64(1) << 22;

// The product as a matrix product: A packed as (summed, A-only) letters, B as
// (summed, B-only) letters, C = A^T B in column panels of B's slowest
// letter, scattered into the output. False when the letters do not allow it
// (a letter in both arrays and the output, a summed letter in one array only,
// a repeated letter) or the product is small.
bool add_product_gemm(double* out, double f, const ucc_operand& A, const ucc_operand& B,
                      const Letters& L, int nout, i64 panel_doubles) {
  Walk Ak, Am, Bk, Bn, Cm, Cn;
  i64 m = 1, n = 1, k = 1;
  // Repeated letters inside one array walk diagonals: leave them to the loops.
  auto repeats = [](const char* idx) {
    for (int a = 0; idx[a]; ++a)
      for (int b = a + 1; idx[b]; ++b)
        if (idx[a] == idx[b]) return true;
    return false;
  };
  if (repeats(A.idx) || repeats(B.idx)) return false;
  int slow_b = -1; // the B-only letter with the largest stride in B
  for (int l = 0; l < L.n; ++l) {
    const bool in_o = l < nout, in_a = L.sa[l] != 0 || std::strchr(A.idx, L.c[l]),
               in_b = L.sb[l] != 0 || std::strchr(B.idx, L.c[l]);
    if (in_a && in_b && !in_o) {
      Ak.push(L.ext[l], L.sa[l]);
      Bk.push(L.ext[l], L.sb[l]);
      k *= L.ext[l];
    } else if (in_a && !in_b && in_o) {
      Am.push(L.ext[l], L.sa[l]);
      Cm.push(L.ext[l], L.so[l]);
      m *= L.ext[l];
    } else if (in_b && !in_a && in_o) {
      if (slow_b < 0 || L.sb[l] > L.sb[slow_b]) slow_b = l;
      n *= L.ext[l];
    } else {
      return false;
    }
  }
  if (m * n * k < kGemmWork || m > (1 << 30) || n > (1 << 30) || k > (1 << 30)) return false;
  // B-only letters in output order, the slowest in B last (the panel letter).
  for (int l = 0; l < nout; ++l)
    if (l != slow_b && L.sa[l] == 0 && !std::strchr(A.idx, L.c[l])) {
      Bn.push(L.ext[l], L.sb[l]);
      Cn.push(L.ext[l], L.so[l]);
    }
  const i64 inner_n = n / (slow_b >= 0 ? L.ext[slow_b] : 1);
  const i64 slow_ext = slow_b >= 0 ? L.ext[slow_b] : 1;
  const i64 budget = panel_doubles > 0 ? panel_doubles : kPanelDoubles;
  i64 panel = budget / std::max<i64>(1, inner_n * (k + m));
  if (panel * inner_n < 64) panel = (64 + inner_n - 1) / inner_n;
  panel = std::clamp<i64>(panel, 1, slow_ext);
  const i64 pn = inner_n * panel;

  MemDoubles block(k * m + pn * (k + m));
  double* Ap = block.data();
  double* Bp = Ap + k * m;
  double* Cp = Bp + k * pn;
  {
    Walk w = Ak;
    for (int q = 0; q < Am.n; ++q) w.push(Am.ext[q], Am.st[q]);
    gather(Ap, A.p, w);
  }
  for (i64 s0 = 0; s0 < slow_ext; s0 += panel) {
    const i64 np = std::min(panel, slow_ext - s0);
    Walk wb = Bk, wc = Cm;
    for (int q = 0; q < Bn.n; ++q) {
      wb.push(Bn.ext[q], Bn.st[q]);
      wc.push(Cn.ext[q], Cn.st[q]);
    }
    i64 ob = 0, oc = 0;
    if (slow_b >= 0) {
      wb.push(np, L.sb[slow_b]);
      wc.push(np, L.so[slow_b]);
      ob = s0 * L.sb[slow_b];
      oc = s0 * L.so[slow_b];
    }
    gather(Bp, B.p + ob, wb);
    const i64 ncol = inner_n * np;
    mat_mult_blocked(Ap, Bp, Cp, int(m), int(k), int(ncol), 1.0, 0.0, -1, 1, 1);
    scatter_add(out + oc, Cp, wc, f);
  }
  return true;
}

} // namespace

void ucc_add_product(double* out, const char* oidx, const int on[4], double f,
                     const ucc_operand& A, const ucc_operand& B, std::int64_t panel_doubles) {
  Letters L;
  L.add(oidx, on, L.so, true);
  const int nout = L.n;
  L.add(A.idx, A.n.data(), L.sa, true);
  L.add(B.idx, B.n.data(), L.sb, true);
  for (int k = 0; k < L.n; ++k)
    if (L.ext[k] == 0) return;
  if (f == 0.0) return;
  if (!add_product_gemm(out, f, A, B, L, nout, panel_doubles))
    add_product_direct(out, f, A, B, L, nout);
}

} // namespace talvero
