#include "correlation/unrestricted/ucc_kernels.hpp"

#include "runtime/run.hpp"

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
        std::printf("\n ucc_add_product: extents of index '%c' disagree (%lld, %d)\n", idx[k],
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

void ucc_add_product(double* out, const char* oidx, const int on[4], double f,
                     const ucc_operand& A, const ucc_operand& B) {
  Letters L;
  L.add(oidx, on, L.so, true);
  const int nout = L.n;
  L.add(A.idx, A.n.data(), L.sa, true);
  L.add(B.idx, B.n.data(), L.sb, true);
  for (int k = 0; k < L.n; ++k)
    if (L.ext[k] == 0) return;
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

} // namespace talvero
