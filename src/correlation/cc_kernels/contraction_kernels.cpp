// Contraction kernels with doubles-shaped results. Each result slice is
// accumulated on every process from its own operand slices and summed onto
// the slice's owner, which writes it; operand slices that share the result's
// dealt index are read by their owner and sent to every process, the slices
// of a batch in one exchange. Products are tiled
// serial products over contiguous buffers; row blocks are cut out of a
// slice rather than multiplied with strides. In the v^3 kernels where the
// owner of an X slice multiplies it with a whole batch of result slices,
// the slices left over after dealing (n_o mod P of them) are cut by columns
// over all processes (cck::left_over_first), so that the owner of one does
// not do it alone; where each v^3 slice meets only n_o columns the product
// costs little more than reading the slice, and cutting it would only add
// the transfers. The kernels that read v^3
// slices take several result slices per pass, so that each v^3 slice is
// read once per batch rather than once per result slice.
#include "correlation/cc_kernels/contraction_kernels.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "correlation/cc_kernels/kernel_support.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

using cck::i64;
using cck::mm;
using cck::slices;
using cck::start;

namespace {

// Results of at most this many doubles are summed over the processes in one
// exchange rather than slice by slice onto their owners: for small slices
// the number of exchanges, not their size, sets the time.
constexpr i64 kFusedSum = i64{1} << 15;

// Pattern O over batches of u result slices (size sz, dealt count n): each
// batch starts its accumulators as `how` says, broadcasts the operand slices
// that share the result's index (size sy; none when Y is null), lets
// add(first value, count) add the own contributions, and sums each slice
// onto its owner, which writes it. Transfers posted before the call complete
// in the first batch's exchange, before the first add.
template <class Add>
void owner_batches(const char* Z, i64 sz, start how, const char* Y, i64 sy, int n, int u,
                   double* acc, double* ys, Add add) {
  const slices zs{Z, sz, n}, yslc{Y, sy, n};
  for (int j0 = 0; j0 < n; j0 += u) {
    const int nb = std::min(u, n - j0);
    for (int t = 0; t < nb; ++t) {
      const int j = j0 + t;
      cck::start_slice(zs, j, acc + t * sz, how);
      if (!Y) continue;
      if (drec_owns(j)) yslc.read(j, ys + t * sy);
      cck::share_slice(ys + t * sy, sy, drec_owner(j));
    }
    msg_complete_posted();
    add(j0, nb);
    // A small batch is summed in one exchange, each owner taking its slices
    // from the sum; a large one slice by slice onto the owners.
    const bool fused = nb * sz <= kFusedSum;
    if (fused) cck::sum_all(acc, nb * sz);
    for (int t = 0; t < nb; ++t) {
      const int j = j0 + t;
      if (!fused) cck::reduce(acc + t * sz, sz, drec_owner(j));
      if (drec_owns(j)) zs.write(j, acc + t * sz);
    }
  }
}

// Loads the batch of slices j0 .. j0 + nb - 1 of the ladders, each slice j
// cut to its sub-blocks i <= j and laid side by side: slice t starts at
// column col[t] of the v^2 x ncols accumulator (the owner's Z, zeros
// elsewhere) and of the Y block, shared whole. Returns ncols.
i64 load_lower_batch(const slices& zs, const slices& yslc, int j0, int nb, i64 v2, i64* col,
                     double* acc, double* ys) {
  col[0] = 0;
  for (int t = 0; t < nb; ++t) col[t + 1] = col[t] + j0 + t + 1;
  for (int t = 0; t < nb; ++t) {
    const int j = j0 + t;
    const i64 len = v2 * (j + 1);
    if (drec_owns(j)) {
      yslc.read_part(j, 0, len, ys + col[t] * v2);
      zs.read_part(j, 0, len, acc + col[t] * v2);
    } else {
      vec_fill(acc + col[t] * v2, len, 0.0);
    }
    cck::share_slice(ys + col[t] * v2, len, drec_owner(j));
  }
  msg_complete_posted();
  return col[nb];
}

bool pair_symmetric_ladder = false;

// The ladder over an X with X[a,b,c,d] = X[b,a,d,c] (as the fitted block
// sum_K B(K|ac) B(K|bd) has exactly). With T+-[c,d] = T[c,d] +- T[d,c] and
// V+-[ab,c; d] = X[a,b,c,d] +- X[b,a,c,d] for a <= b, c <= d,
//   Z[a,b] +- Z[b,a] = sum_{c <= d} V+-[ab,c; d] T+-[c,d]
// (the c = d terms once, with T+[d,d] = T[d,d] and no minus part), so slice d
// gives only its columns c <= d and the products run over the pairs a <= b:
// half the multiplications and half the X reads of the general ladder. The
// columns of several slices are gathered into one product of depth up to kc
// (at least n_v, the columns of the last slice).
void ladder_pair_symmetric(const char* Z, const char* X, const char* Y, int no, int nv, i64 kc) {
  const i64 v = nv, v2 = v * v, v3 = v2 * v, S = v2 * no, P = v * (v + 1) / 2;
  const int u = cck::batch_count(v3 + 2 * P * kc, 2 * S + 2 * (P + kc) * no, no);
  const i64 cols_max = i64(u) * no;
  MemDoubles buf(2 * u * S + v3 + 2 * P * kc + 2 * (P + kc) * cols_max);
  double* acc = buf.data();
  double* ys = acc + u * S;
  double* x = ys + u * S;
  double* vp = x + v3;
  double* vm = vp + P * kc;
  double* zp = vm + P * kc;
  double* zm = zp + P * cols_max;
  double* wp = zm + P * cols_max;
  double* wm = wp + kc * cols_max;
  const slices zs{Z, S, no}, yslc{Y, S, no}, xs{X, v3, nv};
  std::vector<i64> col(static_cast<std::size_t>(u) + 1);
  for (int j0 = 0; j0 < no; j0 += u) {
    const int nb = std::min(u, no - j0);
    const i64 ncols = load_lower_batch(zs, yslc, j0, nb, v2, col.data(), acc, ys);
    vec_fill(zp, P * ncols, 0.0);
    vec_fill(zm, P * ncols, 0.0);
    // The gathered columns: V+- (P x k) and T+- transposed (ncols x k).
    i64 k = 0;
    const auto flush = [&] {
      if (k == 0) return;
      mm(vp, wp, zp, P, k, ncols, 1.0, 1.0, 1, -1, 1);
      mm(vm, wm, zm, P, k, ncols, 1.0, 1.0, 1, -1, 1);
      k = 0;
    };
    for (int d = 0; d < nv; ++d) {
      if (!drec_owns(d)) continue;
      const i64 m = d + 1;
      if (k + m > kc) flush();
      // In place when the store is held in memory. Its values are loaded
      // through memcpy, so the kernel holds for any placement of the slice
      // (the store keeps records on the 8-byte grid).
      const char* xb = static_cast<const char*>(rec_view(X, xs.offset(d), 8 * v2 * m));
      if (!xb) {
        xs.read_part(d, 0, v2 * m, x);
        xb = reinterpret_cast<const char*>(x);
      }
      const auto at = [](const char* p, i64 n) {
        double value;
        std::memcpy(&value, p + 8 * n, sizeof value);
        return value;
      };
      for (i64 c = 0; c < m; ++c) {
        const char* xc = xb + 8 * c * v2;
        double* p = vp + (k + c) * P;
        double* q = vm + (k + c) * P;
        for (i64 b = 0; b < v; ++b)
          for (i64 a = 0; a <= b; ++a) {
            const double s = at(xc, a + v * b), r = at(xc, b + v * a);
            *p++ = s + r;
            *q++ = s - r;
          }
      }
      for (i64 c = 0; c < m; ++c) {
        double* p = wp + (k + c) * ncols;
        double* q = wm + (k + c) * ncols;
        for (i64 n = 0; n < ncols; ++n) {
          const double* y = ys + n * v2;
          const double s = y[c + v * d], r = y[d + v * c];
          p[n] = c < d ? s + r : s;
          q[n] = c < d ? s - r : 0.0;
        }
      }
      k += m;
    }
    flush();
    // Z[a,b] = (Z+ + Z-)/2 and Z[b,a] = (Z+ - Z-)/2, weight 2 for i < j.
    for (int t = 0; t < nb; ++t)
      for (i64 n = col[t]; n < col[t + 1]; ++n) {
        const double h = n < col[t + 1] - 1 ? 1.0 : 0.5;
        double* z = acc + n * v2;
        const double* p = zp + n * P;
        const double* q = zm + n * P;
        for (i64 b = 0; b < v; ++b) {
          for (i64 a = 0; a < b; ++a, ++p, ++q) {
            z[a + v * b] += h * (*p + *q);
            z[b + v * a] += h * (*p - *q);
          }
          z[b + v * b] += h * *p++;
          ++q;
        }
      }
    for (int t = 0; t < nb; ++t) {
      const int j = j0 + t;
      const i64 len = v2 * (j + 1);
      cck::reduce(acc + col[t] * v2, len, drec_owner(j));
      if (drec_owns(j)) zs.write_part(j, 0, len, acc + col[t] * v2);
    }
  }
}

// The product depth of the pair-symmetric ladder: up to 128 pair columns
// (all P when fewer), less when the smallest free memory over the processes
// holds less, and 0 when it cannot hold the n_v columns of one slice beside
// one batch slice: the general ladder runs then.
i64 pair_symmetric_depth(int no, int nv) {
  const i64 v = nv, S = v * v * no, P = v * (v + 1) / 2;
  // Work space: v^3 + 2 P kc fixed, 2 S + 2 (P + kc) n_o per batch slice.
  const i64 room = cck::free_doubles_min() - v * v * v - 2 * S - 2 * P * no;
  const i64 fits = room > 0 ? room / (2 * P + 2 * no) : 0;
  const i64 kc = std::min({P, std::max<i64>(v, 128), fits});
  return kc >= v ? kc : 0;
}

} // namespace

dcc_pair_symmetric_ladder::dcc_pair_symmetric_ladder() : previous_(pair_symmetric_ladder) {
  pair_symmetric_ladder = true;
}

dcc_pair_symmetric_ladder::~dcc_pair_symmetric_ladder() { pair_symmetric_ladder = previous_; }

void dcc_term_xabcd_ycdij(const char* Z, const char* X, const char* Y, int no, int nv) {
  const cck::term_timers timers("vvvvoo terms", "XabcdYcdij");
  if (pair_symmetric_ladder) {
    const i64 kc = pair_symmetric_depth(no, nv);
    if (kc > 0) return ladder_pair_symmetric(Z, X, Y, no, nv, kc);
  }
  const i64 v = nv, v2 = v * v, v3 = v2 * v, S = v2 * no;
  const int u = cck::batch_count(v3, 2 * S + v * no, no);
  MemDoubles buf(2 * u * S + v3 + v * no * u);
  double* acc = buf.data();
  double* ys = acc + u * S;
  double* x = ys + u * S;
  double* w = x + v3;
  const slices zs{Z, S, no}, yslc{Y, S, no}, xs{X, v3, nv};
  // The sub-blocks i <= j of the slices of a batch lie side by side, so that
  // each X slice meets the whole batch in one product: slice t starts at
  // column col[t] of the v^2 x ncols accumulator and of the Y block.
  std::vector<i64> col(static_cast<std::size_t>(u) + 1);
  for (int j0 = 0; j0 < no; j0 += u) {
    const int nb = std::min(u, no - j0);
    const i64 ncols = load_lower_batch(zs, yslc, j0, nb, v2, col.data(), acc, ys);
    for (int d = 0; d < nv; ++d) {
      if (!drec_owns(d)) continue;
      // Copied, not read in place: the product packs X in tiles across its
      // columns, which reads a slice from the store (out of the caches)
      // slower than one sequential copy does.
      xs.read(d, x);
      cck::cut_rows(ys, v2, d * v, v, ncols, w);
      for (int t = 0; t < nb; ++t) vec_scale(w + col[t] * v, v * (j0 + t), 2.0);
      mm(x, w, acc, v2, v, ncols, 1.0, 1.0, 1, 1, 1);
    }
    for (int t = 0; t < nb; ++t) {
      const int j = j0 + t;
      const i64 len = v2 * (j + 1);
      cck::reduce(acc + col[t] * v2, len, drec_owner(j));
      if (drec_owns(j)) zs.write_part(j, 0, len, acc + col[t] * v2);
    }
  }
}

void dcc_term_xabij_ycdij(const char* Z, const char* Y, const char* X, int no, int nv,
                          double alpha, double beta) {
  const cck::term_timers timers("vvvvoo terms", "XabijYcdij");
  const i64 v = nv, v2 = v * v, v3 = v2 * v, S = v2 * no;
  const int u = cck::batch_count(v3, 2 * S + v * no, no);
  MemDoubles buf(v3 + 2 * u * S + v * no * u);
  double* z = buf.data();
  double* xs = z + v3;
  double* ys = xs + u * S;
  double* w = ys + u * S;
  const slices zslc{Z, v3, nv}, xslc{X, S, no}, yslc{Y, S, no};
  if (no == 0 && beta == 0.0) {
    vec_fill(z, v3, 0.0);
    for (int d = 0; d < nv; ++d)
      if (drec_owns(d)) zslc.write(d, z);
  }
  for (int j0 = 0; j0 < no; j0 += u) {
    const int nb = std::min(u, no - j0);
    for (int t = 0; t < nb; ++t) {
      const int j = j0 + t;
      if (drec_owns(j)) {
        xslc.read(j, xs + t * S);
        yslc.read(j, ys + t * S);
      }
      cck::share_slice(xs + t * S, S, drec_owner(j));
      cck::share_slice(ys + t * S, S, drec_owner(j));
    }
    msg_complete_posted();
    for (int t = 0; t < nb; ++t) cck::spin_adapt(ys + t * S, nv, no);
    // The X slots of the batch form one v^2 x (n_o nb) matrix; its partner
    // is cut from the spin-adapted Y slots for each own d.
    for (int d = 0; d < nv; ++d) {
      if (!drec_owns(d)) continue;
      if (j0 == 0 && beta == 0.0) vec_fill(z, v3, 0.0);
      else zslc.read(d, z);
      cck::cut_rows(ys, v2, d * v, v, i64(no) * nb, w);
      mm(xs, w, z, v2, i64(no) * nb, v, alpha, 1.0, 1, -1, 1);
      zslc.write(d, z);
    }
  }
}

void dcc_term_xabck_yckij(const char* Z, const char* X, const char* Y, int no, int nv,
                          double alpha) {
  const cck::term_timers timers("vvvooo terms", "XabckYckij");
  const i64 v = nv, v2 = v * v, v3 = v2 * v, S = v2 * no, SY = v * no * no;
  // The X slices left over are shared out by their last virtual index c.
  const cck::even_split split(no, nv);
  const int nt = no - split.full;
  const slices xs{X, v3, no};
  cck::left_over_parts left(xs, split, v2);
  const int u = cck::batch_count(v3 + left.doubles() + v * no, S + SY, no);
  MemDoubles buf(u * (S + SY) + v3 + left.doubles() + v * no);
  double* acc = buf.data();
  double* ys = acc + u * S;
  double* x = ys + u * SY;
  double* xt = x + v3;
  double* w = xt + left.doubles();
  left.share(xt);
  owner_batches(Z, S, start::acc, Y, SY, no, u, acc, ys, [&](int, int nb) {
    for (int k = 0; k < split.full; ++k) {
      if (!drec_owns(k)) continue;
      xs.read(k, x);
      for (int t = 0; t < nb; ++t) {
        cck::cut_rows(ys + t * SY, v * no, k * v, v, no, w);
        mm(x, w, acc + t * S, v2, v, no, alpha, 1.0, 1, 1, 1);
      }
    }
    for (int e = 0; e < nt && split.nc > 0; ++e) {
      const int k = split.full + e;
      const double* xc = left.part(e);
      for (int t = 0; t < nb; ++t) {
        cck::cut_rows(ys + t * SY, v * no, k * v + split.c0, split.nc, no, w);
        mm(xc, w, acc + t * S, v2, split.nc, no, alpha, 1.0, 1, 1, 1);
      }
    }
  });
}

void dcc_term_xabjk_ycijk(const char* Z, const char* X, const char* Y, int no, int nv,
                          double alpha) {
  const cck::term_timers timers("vvvooo terms", "XabjkYcijk");
  const i64 v = nv, v2 = v * v, v3 = v2 * v, SX = v2 * no, SY = v * no * no;
  const int L = drec_local_count(no);
  const int u = cck::batch_count(SX + SY + v * no, v3, no);
  // Groups of g own k: their spin-adapted X slices side by side form one
  // v^2 x (n_o g) matrix, so that each result slice takes one product per
  // group (as much of the memory left as the group needs, at least one k).
  const i64 left = cck::free_doubles() - u * v3 - 64;
  const int g = static_cast<int>(std::clamp<i64>(left / (SX + SY + v * no), 1, std::max(L, 1)));
  MemDoubles buf(u * v3 + g * (SX + SY + v * no));
  double* acc = buf.data();
  double* x = acc + u * v3;
  double* y = x + g * SX;
  double* w = y + g * SY;
  const slices xs{X, SX, no}, yslc{Y, SY, no};
  std::vector<int> own;
  for (int k = 0; k < no; ++k)
    if (drec_owns(k)) own.push_back(k);
  owner_batches(Z, v3, start::acc, nullptr, 0, no, u, acc, nullptr, [&](int i0, int nb) {
    for (std::size_t k0 = 0; k0 < own.size(); k0 += g) {
      const int ng = static_cast<int>(std::min<std::size_t>(g, own.size() - k0));
      for (int e = 0; e < ng; ++e) {
        xs.read(own[k0 + e], x + e * SX);
        yslc.read(own[k0 + e], y + e * SY);
      }
      cck::spin_adapt(x, nv, i64(no) * ng);
      for (int t = 0; t < nb; ++t) {
        for (int e = 0; e < ng; ++e) cck::cut_rows(y + e * SY, v * no, (i0 + t) * v, v, no, w + e * v * no);
        mm(x, w, acc + t * v3, v2, i64(no) * ng, v, alpha, 1.0, 1, -1, 1);
      }
    }
  });
}

void dcc_term_xabkl_yabij(const char* Z, const char* X, const char* Y, int no, int nv, int mode,
                          double alpha, double beta) {
  const cck::term_timers timers("vvoooo terms", "XabklYabij");
  const i64 o = no, v2 = i64(nv) * nv, S = v2 * o, SZ = o * o * o;
  // X whole on every process (kept while unchanged, as the ring kernels
  // keep it): the owner of j forms its slice alone, with no sums (the
  // products in the order of the slice-wise pattern).
  if (const double* whole = cck::kept_whole_record(X, S, nullptr, 0, no, S + SZ + o * o)) {
    MemDoubles buf(S + SZ + o * o);
    double* acc = buf.data();
    double* y = acc + SZ;
    double* w = y + S;
    const slices zs{Z, SZ, no}, yslc{Y, S, no};
    for (int j = 0; j < no; ++j) {
      if (!drec_owns(j)) continue;
      cck::start_slice(zs, j, acc, start::beta, beta);
      yslc.read(j, y);
      if (mode == -2) cck::spin_adapt(y, nv, no);
      for (int l = 0; l < no; ++l) {
        cck::cut_rows(acc, o * o, l * o, o, o, w);
        mm(whole + l * S, y, w, o, v2, o, alpha, 1.0, -1, 1, 1);
        cck::put_rows(w, o * o, l * o, o, o, acc);
      }
      zs.write(j, acc);
    }
    return;
  }
  // The Y slices of a batch of j arrive in one exchange; each own X slice
  // then meets the whole batch.
  const int u = cck::batch_count(S + o * o, S + SZ, no);
  MemDoubles buf(u * (SZ + S) + S + o * o);
  double* acc = buf.data();
  double* ys = acc + u * SZ;
  double* x = ys + u * S;
  double* w = x + S;
  const slices zs{Z, SZ, no}, yslc{Y, S, no}, xs{X, S, no};
  for (int j0 = 0; j0 < no; j0 += u) {
    const int nb = std::min(u, no - j0);
    for (int t = 0; t < nb; ++t) {
      const int j = j0 + t;
      cck::start_slice(zs, j, acc + t * SZ, start::beta, beta);
      if (drec_owns(j)) yslc.read(j, ys + t * S);
      cck::share_slice(ys + t * S, S, drec_owner(j));
    }
    msg_complete_posted();
    if (mode == -2)
      for (int t = 0; t < nb; ++t) cck::spin_adapt(ys + t * S, nv, no);
    for (int l = 0; l < no; ++l) {
      if (!drec_owns(l)) continue;
      xs.read(l, x);
      for (int t = 0; t < nb; ++t) {
        cck::cut_rows(acc + t * SZ, o * o, l * o, o, o, w);
        mm(x, ys + t * S, w, o, v2, o, alpha, 1.0, -1, 1, 1);
        cck::put_rows(w, o * o, l * o, o, o, acc + t * SZ);
      }
    }
    for (int t = 0; t < nb; ++t) {
      const int j = j0 + t;
      cck::reduce(acc + t * SZ, SZ, drec_owner(j));
      if (drec_owns(j)) zs.write(j, acc + t * SZ);
    }
  }
}

namespace {

// The columns c0 .. c0 + nc - 1 of Z += alpha opC(opA(A) opB(B)) for n x n
// blocks, into Zc (those columns, n x nc), code -1 transposing (for opC: the
// product is added transposed); the whole block (nc = n) is one product, a
// column part one product of the parts of A and B it needs (rows cut into t,
// n x nc doubles).
void ring_part_product(const double* A, const double* B, double* Zc, int n, int codeA, int codeB,
                       int codeC, double alpha, int c0, int nc, double* t) {
  if (nc == n) {
    mm(A, B, Zc, n, n, n, alpha, 1.0, codeA, codeB, codeC);
    return;
  }
  if (nc <= 0) return;
  const i64 off = i64(c0) * n;
  if (codeC != -1) {
    // The columns of opB(B): columns of B, or rows of B transposed.
    if (codeB != -1) {
      mm(A, B + off, Zc, n, n, nc, alpha, 1.0, codeA, 1, 1);
    } else {
      cck::cut_rows(B, n, c0, nc, n, t);
      mm(A, t, Zc, n, n, nc, alpha, 1.0, codeA, -1, 1);
    }
    return;
  }
  // (opA(A) opB(B))^T(:, cols) = opB(B)^T (rows cols of opA(A))^T.
  const int cB = codeB == -1 ? 1 : -1;
  if (codeA == -1) {
    mm(B, A + off, Zc, n, n, nc, alpha, 1.0, cB, 1, 1);
  } else {
    cck::cut_rows(A, n, c0, nc, n, t);
    mm(B, t, Zc, n, n, nc, alpha, 1.0, cB, -1, 1);
  }
}

// The ring pattern over pair records Z and Y dealt over j and X dealt over
// its last index s: Z_ij = beta Z_ij + sum over s of term(i, j, s, X_s, Y_j,
// Zc, c0, nc, t) for the columns c0 .. c0 + nc - 1 of Z_ij (at Zc; t is work
// space of v^2 doubles), with X_s as
// prep_x leaves the stored slice and Y_j as prep_y makes it from the stored
// one (ny slices of S doubles, the stored one first; no Y for ny = 0).
//
// The X slices reach every process in batches, as many as its memory holds,
// each from its owner, a batch in one exchange; no result is reduced. In the full rounds of j
// (j < P (n div P)), where every process owns as many j, the owner of j
// builds its blocks; of the blocks of the last n mod P values of j each
// process builds an even part from zero, their Y slices broadcast once,
// and the parts are sent to the owner, which adds them all to beta Z at the
// end (5 occupied orbitals on 4 processes: 6.25 blocks on every process,
// instead of 10 on the master and 5 on the others with owners only). The
// part is a run of the n_o n_v columns of the slice (its blocks Z_ij side
// by side), whole blocks where it covers them, so that a process forms at
// most two blocks in column parts (4 processes: one whole block and a part
// of 13 columns, or two parts of 26 to 40, where an even split of every
// block gave five parts of 13; a product of a few columns costs more per
// column than a whole block). The kernel's timers hold every process at
// its start, so the owners' extra slices in the owner-computes kernels
// cannot be made up here: an owner that took less would only wait for the
// others' parts.
// Each column of a block left over is one process's sum added to beta Z,
// whatever the split. Without `split` the owners do every block.
//
// A whole X small enough to keep (cck::kept_whole_record) travels only when
// it has changed since the last call that used it, and is kept as prep_x
// leaves it (x_form names what prep_x does: 0 nothing, 2 spin adaptation).
// With X kept on several processes, one Y slice per value and y_form naming
// what prep_y does (0 nothing, 2 spin adaptation, 3 2P^T - P, 4
// transposition; negative: Y is not kept), Y is kept the same way beside it
// when the room holds both: it travels only when it has changed, so that
// neither the Y slices of the blocks left over travel nor the own Y slices
// are read and prepared in every call (most Y are amplitudes or integrals
// that stay the same over the calls of a residual or the whole solver).
// While a changed X travels, each process adds the terms of its own X
// slices to its own blocks of the full rounds.
template <class PrepX, class PrepY, class Term>
void ring_blocks(const char* Z, const char* X, const char* Y, int no, int nv, double beta, int ny,
                 bool split, PrepX prep_x, int x_form, PrepY prep_y, int y_form, Term term) {
  const i64 v2 = i64(nv) * nv, S = v2 * no;
  const int P = run_state.nproc, me = run_state.rank;
  const int full = split ? no - no % P : no, nt = no - full;
  // The parts of the slices left over: columns c0 .. c0 + nc - 1 of the
  // n_o n_v columns of a slice, as many on every process.
  const cck::even_split cols(no, no * nv, cck::left_over::even);
  const int c0 = cols.c0, nc = cols.nc;
  const i64 part = i64(nv) * nc;
  // An owner of a value left over receives the parts of all helpers at once.
  const i64 recv = me < nt ? i64(nv) * (i64(no) * nv - nc) : 0;
  // The own values of the full rounds; with a whole X kept, each has its
  // own Z and Y slots, so that the terms of the own X slices can be added
  // while the other slices are still on their way.
  int L = 0;
  for (int j = 0; j < full; ++j) L += drec_owns(j) ? 1 : 0;
  // The sequence of messages does not depend on the batches, so each
  // process sizes its own from its own free memory.
  const i64 fixed = S * (1 + ny + i64(nt) * ny) + i64(nt) * part + recv + v2;
  const int slots_kept = P > 1 ? std::max(L, 1) : 1;
  const i64 beside = fixed + (slots_kept - 1) * (1 + ny) * S;
  bool pending = false, pending_y = false;
  const double* kept = cck::kept_whole_record(X, S, nullptr, 0, no, beside, x_form, prep_x, &pending);
  // Two copies within the room: keeping Y never displaces the copy of X. On
  // one process no Y slice travels, and a copy would only take fresh memory.
  const bool keep_y = P > 1 && kept && ny == 1 && y_form >= 0 && 2 * S * no <= cck::kKeptDoubles;
  const double* kept_y =
      keep_y ? cck::kept_whole_record(Y, S, nullptr, 0, no, beside, y_form, prep_y, &pending_y)
             : nullptr;
  pending = pending || pending_y;
  const int slots = kept ? slots_kept : 1;
  // The Y slices held in this call's own buffers: none with Y kept.
  const int nyb = kept_y ? 0 : ny;
  const i64 own = S * (1 + nyb + i64(nt) * nyb) + i64(nt) * part + recv + v2;
  const int u = kept ? std::max(no, 1)
                     : static_cast<int>(std::clamp<i64>((cck::free_doubles() - own) / std::max<i64>(S, 1), 1,
                                                        std::max(no, 1)));
  MemDoubles buf(own + (slots - 1) * (1 + nyb) * S + (kept ? 0 : u * S));
  double* xw = buf.data();
  double* zj = xw + (kept ? 0 : u * S);
  const double* xb = kept ? kept : xw;
  double* yj = zj + slots * S;
  double* tcut = yj + slots * nyb * S;
  double* ytail = tcut + v2;
  double* tacc = ytail + i64(nt) * nyb * S; // the own parts of the blocks left over
  double* parts = tacc + i64(nt) * part;
  const slices zs{Z, S, no}, ys{Y, S, no}, xs{X, S, no};
  // The Y slices of the blocks left over travel with the first batch of X
  // slices, and every batch is one exchange: each owner sends its slices to
  // every other process, all transfers in flight at once.
  for (int t = 0; t < nt && nyb > 0; ++t) {
    const int j = full + t;
    double* y = ytail + i64(t) * ny * S;
    if (drec_owns(j)) ys.read(j, y);
    cck::share_slice(y, S, drec_owner(j));
  }
  vec_fill(tacc, i64(nt) * part, 0.0);
  // Slot q of an own value j of the full rounds: Z_j (beta Z_j at the first
  // batch, else as written by the last) and Y_j as prep_y makes it.
  auto load = [&](int j, int q, bool first) {
    double* z = zj + q * S;
    if (first) cck::start_slice(zs, j, z, start::beta, beta);
    else zs.read(j, z);
    if (nyb > 0) {
      ys.read(j, yj + q * ny * S);
      prep_y(yj + q * ny * S);
    }
  };
  // The Y operand of an own value j of the full rounds (slot q).
  auto own_y = [&](int j, int q) -> const double* {
    if (kept_y) return kept_y + j * S;
    return ny > 0 ? yj + q * ny * S : nullptr;
  };
  // The terms of the whole block row j of an own value (slot q) over the X
  // slices k0 .. k0 + nb - 1 that use(k) accepts.
  auto own_row = [&](int j, int q, int k0, int nb, auto use) {
    const double* y = own_y(j, q);
    for (int i = 0; i < no; ++i)
      for (int t = 0; t < nb; ++t)
        if (use(k0 + t)) term(i, j, k0 + t, xb + t * S, y, zj + q * S + i * v2, 0, nv, tcut);
  };
  // Process p's part of block row j left over: the own one in tacc; on the
  // owner of j, the others' side by side in process order in parts.
  auto part_of = [&](int j, int p) -> double* {
    if (p == me) return tacc + i64(j - full) * part;
    return parts + i64(nv) * (cols.first(p) - (p > me ? nc : 0));
  };
  for (int k0 = 0; k0 < no; k0 += u) {
    const int nb = std::min(u, no - k0);
    for (int t = 0; t < nb && !kept; ++t) {
      double* x = xw + t * S;
      if (drec_owns(k0 + t)) xs.read(k0 + t, x);
      cck::share_slice(x, S, drec_owner(k0 + t));
    }
    // While the other X slices travel, the own ones meet the own rows.
    if (pending)
      for (int j = 0, q = 0; j < full; ++j) {
        if (!drec_owns(j)) continue;
        load(j, q, true);
        own_row(j, q++, 0, no, [](int k) { return drec_owns(k); });
      }
    msg_complete_posted();
    if (k0 == 0)
      for (int t = 0; t < nt && nyb > 0; ++t) prep_y(ytail + i64(t) * ny * S);
    for (int t = 0; t < nb && !kept; ++t) prep_x(xw + t * S);
    // The values left over first: every process adds into its part, the
    // columns lo .. hi - 1 of each block Z_ij its run meets.
    for (int j = full; j < no; ++j) {
      const double* y = kept_y ? kept_y + j * S : ny > 0 ? ytail + i64(j - full) * ny * S : nullptr;
      for (int i = 0; i < no; ++i) {
        const int lo = std::max(c0, i * nv) - i * nv, hi = std::min(c0 + nc, (i + 1) * nv) - i * nv;
        if (lo >= hi) continue;
        double* z = tacc + i64(j - full) * part + (i64(i) * nv + lo - c0) * nv;
        for (int t = 0; t < nb; ++t) term(i, j, k0 + t, xb + t * S, y, z, lo, hi - lo, tcut);
      }
    }
    // With the last batch the parts are whole: they go to the owners, all
    // in flight at once, while every process builds its own blocks of the
    // full rounds (an owner fetches them when it has built its own).
    if (k0 + nb >= no && nt > 0) cck::post_left_over_parts(cols, nv, part_of);
    for (int j = 0, q = 0; j < full; ++j) {
      if (!drec_owns(j)) continue;
      const int slot = slots > 1 ? q++ : 0;
      if (!pending) load(j, slot, k0 == 0);
      own_row(j, slot, k0, nb, [&](int k) { return !pending || !drec_owns(k); });
      zs.write(j, zj + slot * S);
    }
  }
  msg_complete_posted();
  for (int j = full; j < no; ++j) {
    if (!drec_owns(j)) continue;
    cck::start_slice(zs, j, zj, start::beta, beta);
    for (int p = 0; p < P; ++p) {
      const int q0 = cols.first(p), nq = cols.first(p + 1) - q0;
      if (nq > 0) vec_axpy(zj + i64(q0) * nv, part_of(j, p), i64(nv) * nq, 1.0);
    }
    zs.write(j, zj);
  }
}

} // namespace

void dcc_term_xacik_ycbkj_pair(const char* Z, const char* X, const char* Y, int no, int nv,
                               int mode, double alpha, double beta) {
  const cck::term_timers timers("vvvooo terms", "XacikYcbkj");
  const int v = nv;
  const i64 v2 = i64(v) * v, S = v2 * no;
  const bool any = mode == 1 || mode == -1 || mode == 2;
  // Y_j, then each sub-block transposed (R = P^T), then 2P - P^T.
  auto prep_y = [&](double* y) {
    vec_copy(y + S, y, S);
    cck::combine_transpose(y + S, v, no, 0.0, 1.0);
    vec_copy(y + 2 * S, y, S);
    cck::spin_adapt(y + 2 * S, v, no);
  };
  ring_blocks(Z, X, Y, no, nv, beta, 3, true, [](double*) {}, 0, prep_y, -1,
              [&](int i, int, int k, const double* x, const double* y, double* Zi, int c0, int nc,
                  double* t) {
                if (!any) return;
                const double* Xik = x + i * v2;
                const double *P = y + k * v2, *R = P + S, *Sp = P + 2 * S;
                if (mode == 1) {
                  ring_part_product(Xik, P, Zi, v, 1, 1, 1, alpha, c0, nc, t);
                  ring_part_product(Xik, R, Zi, v, 1, 1, -1, alpha, c0, nc, t);
                } else if (mode == -1) {
                  ring_part_product(Xik, P, Zi, v, -1, 1, 1, alpha, c0, nc, t);
                  ring_part_product(Xik, R, Zi, v, -1, 1, -1, alpha, c0, nc, t);
                } else {
                  ring_part_product(Xik, Sp, Zi, v, 1, 1, 1, alpha, c0, nc, t);
                  ring_part_product(Xik, P, Zi, v, -1, 1, 1, -alpha, c0, nc, t);
                }
              });
}

void dcc_term_xacik_ycbkj(const char* Z, const char* X, const char* Y, int no, int nv, int code_Z,
                          double alpha, double beta, int mode_X, int mode_Y) {
  const cck::term_timers timers("vvvooo terms", "XacikYcbkj");
  const int v = nv;
  const i64 v2 = i64(v) * v;
  const int cz = code_Z == -1 ? -1 : 1, cx = mode_X == -1 ? -1 : 1;
  auto prep_x = [&](double* x) {
    if (mode_X == 2) cck::spin_adapt(x, v, no);
  };
  auto prep_y = [&](double* y) {
    if (mode_Y == 2) cck::combine_transpose(y, v, no, 2.0, -1.0);
    else if (mode_Y == -2) cck::combine_transpose(y, v, no, -1.0, 2.0);
    else if (mode_Y == -1) cck::combine_transpose(y, v, no, 0.0, 1.0);
  };
  const int y_form = mode_Y == 2 ? 2 : mode_Y == -2 ? 3 : mode_Y == -1 ? 4 : 0;
  ring_blocks(Z, X, Y, no, nv, beta, 1, true, prep_x, mode_X == 2 ? 2 : 0, prep_y, y_form,
              [&](int i, int, int k, const double* x, const double* y, double* Zi, int c0, int nc,
                  double* t) { ring_part_product(x + i * v2, y + k * v2, Zi, v, cx, 1, cz, alpha, c0, nc, t); });
}

void dcc_term_xalik_ybkjl(const char* Z, const char* X, const char* Y, int no, int nv, int mode_X,
                          double alpha, int mode_Y, int code_Z) {
  const cck::term_timers timers("vvoooo terms", "XalikYbkjl");
  const i64 v = nv, o = no, v2 = v * v, S = v2 * o, S3 = v * o * o;
  const int cz = code_Z == -1 ? -1 : 1;
  // X and Y whole on every process (n_v n_o^3 doubles each, kept while
  // unchanged: the calls of a residual come in a row with the same X and
  // Y): the owner of j builds D_j and its slice alone, with no sums.
  if (const double* whole = cck::kept_whole_record(X, S3, Y, S3, no, S + S3)) {
    MemDoubles buf(S + S3);
    double* acc = buf.data();
    double* D = acc + S;
    const slices zs{Z, S, no};
    for (int j = 0; j < no; ++j) {
      if (!drec_owns(j)) continue;
      for (int l = 0; l < no; ++l) {
        const double* y = mode_Y == -1 ? whole + j * 2 * S3 + S3 + l * v * o : whole + l * 2 * S3 + S3 + j * v * o;
        cck::put_rows(y, v * o, l * v, v, o, D);
      }
      zs.read(j, acc);
      if (mode_X == -1) {
        for (int i = 0; i < no; ++i) mm(whole + i * 2 * S3, D, acc + i * v2, v, o * o, v, alpha, 1.0, 1, -1, cz);
      } else {
        for (int k = 0; k < no; ++k)
          for (int i = 0; i < no; ++i)
            mm(whole + k * 2 * S3 + i * v * o, D + k * v * o, acc + i * v2, v, o, v, alpha, 1.0, 1, -1, cz);
      }
      zs.write(j, acc);
    }
    return;
  }
  // D_j[b, l, k] = Y2[b, k, j, l] for a batch of j: every process puts in
  // the rows it holds (the others stay zero) and one sum over the processes
  // completes them all, so each value is exact.
  const int u = cck::batch_count(S + S3, S3, no);
  MemDoubles buf(S + S3 + u * S3);
  double* acc = buf.data();
  double* x = acc + S;
  double* Db = x + S3;
  const slices zs{Z, S, no}, xs{X, S3, no}, yslc{Y, S3, no};
  for (int j0 = 0; j0 < no; j0 += u) {
    const int nb = std::min(u, no - j0);
    vec_fill(Db, nb * S3, 0.0);
    if (mode_Y == -1) {
      for (int t = 0; t < nb; ++t) {
        if (!drec_owns(j0 + t)) continue;
        yslc.read(j0 + t, x);
        for (int l = 0; l < no; ++l) cck::put_rows(x + l * v * o, v * o, l * v, v, o, Db + t * S3);
      }
    } else {
      for (int l = 0; l < no; ++l) {
        if (!drec_owns(l)) continue;
        yslc.read(l, x);
        for (int t = 0; t < nb; ++t)
          cck::put_rows(x + (j0 + t) * v * o, v * o, l * v, v, o, Db + t * S3);
      }
    }
    cck::sum_all(Db, nb * S3);
    for (int t = 0; t < nb; ++t) {
      const int j = j0 + t;
      const double* D = Db + t * S3;
      cck::start_slice(zs, j, acc, start::acc);
      if (mode_X == -1) {
        for (int i = 0; i < no; ++i) {
          if (!drec_owns(i)) continue;
          xs.read(i, x);
          mm(x, D, acc + i * v2, v, o * o, v, alpha, 1.0, 1, -1, cz);
        }
      } else {
        for (int k = 0; k < no; ++k) {
          if (!drec_owns(k)) continue;
          xs.read(k, x);
          for (int i = 0; i < no; ++i)
            mm(x + i * v * o, D + k * v * o, acc + i * v2, v, o, v, alpha, 1.0, 1, -1, cz);
        }
      }
      cck::reduce(acc, S, drec_owner(j));
      if (drec_owns(j)) zs.write(j, acc);
    }
  }
}

void dcc_term_xbcak_ycbij(const char* Z, const char* X, const char* Y, int no, int nv,
                          double alpha) {
  const cck::term_timers timers("vvvooo terms", "XbcakYcbij");
  const i64 v = nv, o = no, v2 = v * v, v3 = v2 * v, SY = v2 * o, SZ = v * o * o;
  // The X slices left over are shared out by their result index a.
  const cck::even_split split(no, nv);
  const int nt = no - split.full;
  const slices xs{X, v3, no};
  cck::left_over_parts left(xs, split, v2);
  const int u = cck::batch_count(v3 + left.doubles() + v * o, SY + SZ, no);
  MemDoubles buf(u * (SY + SZ) + v3 + left.doubles() + v * o);
  double* acc = buf.data();
  double* ys = acc + u * SZ;
  double* x = ys + u * SY;
  double* xt = x + v3;
  double* w = xt + left.doubles();
  left.share(xt);
  owner_batches(Z, SZ, start::zero, Y, SY, no, u, acc, ys, [&](int, int nb) {
    for (int k = 0; k < split.full; ++k) {
      if (!drec_owns(k)) continue;
      xs.read(k, x);
      for (int t = 0; t < nb; ++t) {
        mm(x, ys + t * SY, w, v, v2, o, alpha, 0.0, -1, 1, 1);
        cck::put_rows(w, v * o, k * v, v, o, acc + t * SZ);
      }
    }
    for (int e = 0; e < nt && split.nc > 0; ++e) {
      const int k = split.full + e;
      const double* xc = left.part(e);
      for (int t = 0; t < nb; ++t) {
        mm(xc, ys + t * SY, w, split.nc, v2, o, alpha, 0.0, -1, 1, 1);
        cck::put_rows(w, v * o, k * v + split.c0, split.nc, o, acc + t * SZ);
      }
    }
  });
}

void dcc_term_xbikl_ybajl(const char* Z, const char* X, const char* Y, int no, int nv) {
  const cck::term_timers timers("vvoooo terms", "XbiklYbajl");
  const i64 v = nv, o = no, v2 = v * v, S3 = v * o * o, SY = v2 * o;
  // The result slices of a batch of j are summed in one exchange.
  const int u = cck::batch_count(S3 + SY + v * o, S3, no);
  MemDoubles buf(u * S3 + S3 + SY + v * o);
  double* acc = buf.data();
  double* x = acc + u * S3;
  double* y = x + S3;
  double* w = y + SY;
  const slices zs{Z, S3, no}, xs{X, S3, no}, yslc{Y, SY, no};
  for (int j0 = 0; j0 < no; j0 += u) {
    const int nb = std::min(u, no - j0);
    vec_fill(acc, nb * S3, 0.0);
    for (int l = 0; l < no; ++l) {
      if (!drec_owns(l)) continue;
      xs.read(l, x);
      yslc.read(l, y);
      for (int t = 0; t < nb; ++t) {
        const int j = j0 + t;
        double* a = acc + t * S3;
        for (int i = 0; i < no; ++i) {
          cck::cut_rows(x, v * o, i * v, v, o, w);
          mm(y + j * v2, w, a + i * v * o, v, v, o, 1.0, 1.0, -1, 1, 1);
        }
        cck::cut_rows(x, v * o, j * v, v, o, w);
        for (int i = 0; i < no; ++i) mm(y + i * v2, w, a + i * v * o, v, v, o, 1.0, 1.0, 1, 1, 1);
      }
    }
    cck::sum_all(acc, nb * S3);
    for (int t = 0; t < nb; ++t)
      if (drec_owns(j0 + t)) zs.write(j0 + t, acc + t * S3);
  }
}

void dcc_term_xbjkl_yabil(const char* Z, const char* X, const char* Y, int no, int nv) {
  const cck::term_timers timers("vvoooo terms", "XbjklYabil");
  const i64 v = nv, o = no, v2 = v * v, S3 = v * o * o, SY = v2 * o;
  // For a batch of j, D_j and then the result slices each complete in one
  // sum over the processes.
  const int u = cck::batch_count(S3 + SY + v * o, 2 * S3, no);
  MemDoubles buf(2 * u * S3 + S3 + SY + v * o);
  double* acc = buf.data();
  double* D = acc + u * S3;
  double* x = D + u * S3;
  double* y = x + S3;
  double* w = y + SY;
  const slices zs{Z, S3, no}, xs{X, S3, no}, yslc{Y, SY, no};
  for (int j0 = 0; j0 < no; j0 += u) {
    const int nb = std::min(u, no - j0);
    // D_j[b, k, l] = X[b, j, l, k]: each process puts in the rows of its own k.
    vec_fill(D, nb * S3, 0.0);
    for (int k = 0; k < no; ++k) {
      if (!drec_owns(k)) continue;
      xs.read(k, x);
      for (int t = 0; t < nb; ++t) {
        cck::cut_rows(x, v * o, (j0 + t) * v, v, o, w);
        cck::put_rows(w, v * o, k * v, v, o, D + t * S3);
      }
    }
    cck::sum_all(D, nb * S3);
    vec_fill(acc, nb * S3, 0.0);
    for (int l = 0; l < no; ++l) {
      if (!drec_owns(l)) continue;
      yslc.read(l, y);
      cck::spin_adapt(y, nv, no);
      for (int t = 0; t < nb; ++t)
        for (int i = 0; i < no; ++i)
          mm(y + i * v2, D + t * S3 + l * v * o, acc + t * S3 + i * v * o, v, v, o, -1.0, 1.0, 1, 1, 1);
    }
    cck::sum_all(acc, nb * S3);
    for (int t = 0; t < nb; ++t)
      if (drec_owns(j0 + t)) zs.write(j0 + t, acc + t * S3);
  }
}

void dcc_term_xcaki_ycbkj(const char* Z, const char* X, const char* Y, int no, int nv, int code_Z,
                          double alpha, double beta, int code_X, int mode_Y) {
  const cck::term_timers timers("vvvooo terms", "XcakiYcbkj");
  const int v = nv;
  const i64 v2 = i64(v) * v;
  const int cz = code_Z == -1 ? -1 : 1, cx = code_X == 1 ? -1 : 1;
  auto prep_y = [&](double* y) {
    if (mode_Y == 2) cck::spin_adapt(y, v, no);
    else if (mode_Y == -1) cck::combine_transpose(y, v, no, 0.0, 1.0);
  };
  // X slice s holds the sub-blocks X_ki of i = s.
  const int y_form = mode_Y == 2 ? 2 : mode_Y == -1 ? 4 : 0;
  ring_blocks(Z, X, Y, no, nv, beta, 1, true, [](double*) {}, 0, prep_y, y_form,
              [&](int i, int, int s, const double* x, const double* y, double* Zi, int c0, int nc,
                  double* t) {
                if (s != i) return;
                for (int k = 0; k < no; ++k)
                  ring_part_product(x + k * v2, y + k * v2, Zi, v, cx, 1, cz, alpha, c0, nc, t);
              });
}

void dcc_term_xijkl_yabkl(const char* Z, const char* X, const char* Y, int no, int nv) {
  const cck::term_timers timers("vvoooo terms", "XijklYabkl");
  const i64 o = no, o2 = o * o, v2 = i64(nv) * nv;
  // The pair slices of Y are the X operand of the ring pattern. The
  // four-occupied record (n_o^4 doubles) comes whole to every process in one
  // small exchange per call, apart from them: it changes in almost every
  // call, while the kept whole Y (the same copy the ring kernels keep)
  // seldom does, and travels only then. A block costs n_o^2 columns of
  // products against n_v^3 of a ring block, so the owners form their slices
  // whole: cutting the slices left over would spend more in the exchange of
  // the parts than it spreads.
  MemDoubles w(o2), xall(o2 * o2);
  cck::gather_slices(slices{X, o2 * o, no}, no, xall.data());
  ring_blocks(Z, Y, nullptr, no, nv, 1.0, 0, false, [](double*) {}, 0, [](double*) {}, -1,
              [&](int i, int j, int l, const double* yl, const double*, double* Zc, int c0, int nc, double*) {
                // Z_ij += sum_k X[i,j,k,l] Y[.,.,k,l], columns c0 .. c0 + nc - 1.
                const double* xl = xall.data() + o2 * o * l;
                const i64 first = i64(c0) * nv, len = i64(nc) * nv;
                if (nc == nv) {
                  // An owner's whole slice (every i of it): one product at i = 0,
                  // Z[.,.,i,j] += sum_k Y[.,.,k,l] W[i,k] with W[i,k] = X[i,j,k,l].
                  if (i > 0) return;
                  cck::cut_rows(xl, o2, o * j, o, o, w.data());
                  mm(yl, w.data(), Zc, v2, o, o, 1.0, 1.0, 1, -1, 1);
                  return;
                }
                for (i64 k = 0; k < o; ++k) vec_axpy(Zc, yl + k * v2 + first, len, xl[i + o * j + o2 * k]);
              });
}

void dcc_term_xklij_yabkl(const char* Z, const char* X, const char* Y, int no, int nv,
                          double alpha) {
  const cck::term_timers timers("vvoooo terms", "XklijYabkl");
  const i64 o = no, v2 = i64(nv) * nv, S = v2 * o, S4 = o * o * o;
  // Y whole on every process (kept while unchanged): the owner of j forms
  // its slice alone, with no sums (the products in the order of the
  // slice-wise pattern).
  if (const double* whole = cck::kept_whole_record(Y, S, nullptr, 0, no, S + S4 + o * o)) {
    MemDoubles buf(S + S4 + o * o);
    double* acc = buf.data();
    double* x = acc + S;
    double* w = x + S4;
    const slices zs{Z, S, no}, xs{X, S4, no};
    for (int j = 0; j < no; ++j) {
      if (!drec_owns(j)) continue;
      zs.read(j, acc);
      xs.read(j, x);
      for (int l = 0; l < no; ++l) {
        cck::cut_rows(x, o * o, l * o, o, o, w);
        mm(whole + l * S, w, acc, v2, o, o, alpha, 1.0, 1, 1, 1);
      }
      zs.write(j, acc);
    }
    return;
  }
  MemDoubles buf(2 * S + S4 + o * o);
  double* acc = buf.data();
  double* y = acc + S;
  double* xs4 = y + S;
  double* w = xs4 + S4;
  const slices zs{Z, S, no}, xs{X, S4, no}, yslc{Y, S, no};
  for (int j = 0; j < no; ++j) {
    cck::start_slice(zs, j, acc, start::acc);
    if (drec_owns(j)) xs.read(j, xs4);
    cck::bcast(xs4, S4, drec_owner(j));
    for (int l = 0; l < no; ++l) {
      if (!drec_owns(l)) continue;
      yslc.read(l, y);
      cck::cut_rows(xs4, o * o, l * o, o, o, w);
      mm(y, w, acc, v2, o, o, alpha, 1.0, 1, 1, 1);
    }
    cck::reduce(acc, S, drec_owner(j));
    if (drec_owns(j)) zs.write(j, acc);
  }
}

} // namespace talvero
