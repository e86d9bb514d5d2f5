// Slot combinations, dot products, diagonal densities and denominator steps
// of the spin-blocked pair records: one block per dealt index in memory at a
// time, read once and written once.
#include "correlation/spin_blocked/record_operations.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "correlation/cc_kernels/kernel_support.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/records/diis.hpp"

namespace talvero {

using cck::i64;
using cck::slices;

namespace {

// Provides the arithmetic on distributed pair records: linear combinations, dot products, diagonal
// densities and denominator scaling. Each routine walks the dealt index i, skips blocks owned by
// other processes, and works on one block of each record at a time in a single scratch buffer cut
// into parts. Scalars and orbital energies are broadcast before the loops, so all processes apply
// the same values. Sums are formed locally and reduced to the master, which alone holds the
// results.
constexpr double kSmallestDenominator = 1e-12;

// The first factor is widened before multiplying, so a large block does not overflow int.
i64 block_size(const sbcc_shape& q) { return i64(q.n_j) * q.n_b * q.n_a; }

// The block of slot `slot` of record `name` for dealt index i.
slices blocks(const char* name, const sbcc_shape& q, int slot) {
  return {name, block_size(q), q.n_i, slot};
}

// Stops the run (every process knows the energies) when some
// e_a[a] + e_b[b] - e_j[j] - e_i[i] comes within the smallest denominator of
// zero: the virtual sums are sorted once and each occupied sum looks up its
// nearest neighbours.
void check_denominators(const double* ej, const double* ei, const double* ea, const double* eb,
                        const sbcc_shape& q) {
  struct entry {
    double value;
    int p, r;
  };
  std::vector<entry> v;
  v.reserve(std::size_t(q.n_a) * std::size_t(q.n_b));
  for (int b = 0; b < q.n_b; ++b)
    for (int a = 0; a < q.n_a; ++a) v.push_back({ea[a] + eb[b], a, b});
  // Without virtual pairs there is no denominator to test, and the search below would have no
  // entries.
  if (v.empty()) return;
  std::sort(v.begin(), v.end(), [](const entry& x, const entry& y) { return x.value < y.value; });
  for (int i = 0; i < q.n_i; ++i)
    for (int j = 0; j < q.n_j; ++j) {
      const double o = ej[j] + ei[i];
      // Finds the first virtual sum not below o. In a sorted list only that entry and the one
      // before it can be nearest: for sums 0.3, 0.9, 1.4 and o = 1.0 these are 1.4 and 0.9, with
      // differences 0.4 and -0.1.
      auto it = std::lower_bound(v.begin(), v.end(), o,
                                 [](const entry& x, double value) { return x.value < value; });
      // At the front the same entry is tested twice, and past the end the loop skips the missing
      // one, so both edges stay inside the list.
      for (auto c : {it, it == v.begin() ? it : it - 1}) {
        if (c == v.end()) continue;
        const double d = c->value - o;
        if (std::fabs(d) >= kSmallestDenominator) continue;
        if (cck::master())
          std::printf("\n zero orbital-energy denominator e(a=%d) + e(b=%d) - e(j=%d) - e(i=%d)"
                      " = %.3e: degenerate occupied and virtual orbitals (a non-aufbau"
                      " reference?)\n",
                      c->p + 1, c->r + 1, j + 1, i + 1, d);
        run_stop_all();
      }
    }
}

} // namespace

void sbcc_dist_combine(const char* z, const char* y, const double* w, int z_slot, int y_slot,
                       int n_w, double s, const sbcc_shape& shape) {
  const i64 L = block_size(shape);
  // A negative count acts as zero, which leaves a pure scaling or clearing of z.
  const int nw = std::max(n_w, 0);
  MemDoubles buf(2 * L + nw + 1);
  double* acc = buf.data();
  double* in = acc + L;
  double* wk = in + L;
  double scale = s;
  cck::bcast(&scale, 1, 0);
  // The weights are read from w on the master alone; other processes receive them by broadcast,
  // and with no weights w is not touched at all.
  if (nw > 0) {
    if (cck::master()) vec_copy(wk, w, nw);
    cck::bcast(wk, nw, 0);
  }
  const slices Z = blocks(z, shape, z_slot);
  for (int i = 0; i < shape.n_i; ++i) {
    if (!drec_owns(i)) continue;
    // Skipping the read lets z be a freshly created record, and old NaN values cannot survive as
    // they would under a multiplication by 0.
    if (scale != 0.0) {
      Z.read(i, acc);
      vec_scale(acc, L, scale);
    } else {
      vec_fill(acc, L, 0.0);
    }
    for (int k = 0; k < nw; ++k) {
      if (wk[k] == 0.0) continue;
      blocks(y, shape, y_slot + k).read(i, in);
      vec_axpy(acc, in, L, wk[k]);
    }
    // Written only after all inputs of this block are read, so z may also appear among the y
    // slots.
    Z.write(i, acc);
  }
}

void sbcc_dist_dots(const char* x, const char* y, double* out, int x_slot, int y_slot, int k_count,
                    const sbcc_shape& shape) {
  const i64 L = block_size(shape);
  const int nk = std::max(k_count, 0);
  MemDoubles buf(2 * L + nk + 1);
  double* yb = buf.data();
  double* xb = yb + L;
  double* sum = xb + L;
  // A process that owns no index still joins the reduction and contributes zeros.
  vec_fill(sum, nk, 0.0);
  const slices Y = blocks(y, shape, y_slot);
  for (int i = 0; i < shape.n_i; ++i) {
    if (!drec_owns(i)) continue;
    // Y is read once per index and kept while the slots of X pass through the other buffer.
    Y.read(i, yb);
    for (int k = 0; k < nk; ++k) {
      blocks(x, shape, x_slot + k).read(i, xb);
      sum[k] += vec_dot(xb, yb, L);
    }
  }
  if (nk > 0) cck::reduce(sum, nk, 0);
  if (cck::master()) vec_copy(out, sum, nk);
}

void sbcc_dist_density_diagonals(const char* x, const char* y, const char* d_j, const char* d_i,
                                 const char* d_a, const char* d_b, double c, double s,
                                 const sbcc_shape& q) {
  const i64 L = block_size(q);
  // Names are compared by content as well as by pointer, so equal strings at different addresses
  // count as the same-spin case. This one test also decides how d_a and d_b are treated.
  const bool same = d_i == d_j || std::string_view(d_i) == std::string_view(d_j);
  const i64 nvec = i64(q.n_j) + q.n_i + q.n_a + q.n_b;
  MemDoubles buf(2 * L + nvec);
  double* xb = buf.data();
  double* yb = xb + L;
  double* vj = yb + L;
  double* vi = vj + q.n_j;
  double* va = vi + q.n_i;
  double* vb = va + q.n_a;
  // The four vectors lie back to back, so one fill starting at vj clears them all.
  vec_fill(vj, nvec, 0.0);
  // Only the master loads the old contents; if each of four processes did, the reduction would
  // count them four times.
  if (cck::master() && s != 0.0) {
    rec_read(d_j, 0, vj, 8 * i64(q.n_j));
    rec_read(d_a, 0, va, 8 * i64(q.n_a));
    vec_scale(vj, q.n_j, s);
    vec_scale(va, q.n_a, s);
    if (!same) {
      rec_read(d_i, 0, vi, 8 * i64(q.n_i));
      rec_read(d_b, 0, vb, 8 * i64(q.n_b));
      vec_scale(vi, q.n_i, s);
      vec_scale(vb, q.n_b, s);
    }
  }
  const slices X = blocks(x, q, 0), Y = blocks(y, q, 0);
  for (int i = 0; i < q.n_i; ++i) {
    if (!drec_owns(i)) continue;
    X.read(i, xb);
    Y.read(i, yb);
    for (int j = 0; j < q.n_j; ++j)
      for (int b = 0; b < q.n_b; ++b) {
        const i64 o = (i64(j) * q.n_b + b) * q.n_a;
        double row = 0.0;
        for (int a = 0; a < q.n_a; ++a) {
          // Each product enters the a sum at once and the row total once, so j, i and b are
          // updated once per row instead of once per element.
          const double t = c * xb[o + a] * yb[o + a];
          va[a] += t;
          row += t;
        }
        vj[j] -= row;
        vi[i] -= row;
        vb[b] += row;
      }
  }
  cck::reduce(vj, q.n_j, 0);
  cck::reduce(vi, q.n_i, 0);
  cck::reduce(va, q.n_a, 0);
  cck::reduce(vb, q.n_b, 0);
  if (!cck::master()) return;
  // Folding adds vi to vj and vb to va element by element, which requires n_i = n_j and n_b = n_a.
  if (same) {
    vec_axpy(vj, vi, q.n_j, 1.0);
    vec_axpy(va, vb, q.n_a, 1.0);
  }
  rec_write(d_j, 0, vj, 8 * i64(q.n_j));
  rec_write(d_a, 0, va, 8 * i64(q.n_a));
  if (!same) {
    rec_write(d_i, 0, vi, 8 * i64(q.n_i));
    rec_write(d_b, 0, vb, 8 * i64(q.n_b));
  }
}

void sbcc_dist_denominator_combine(const char* z, const char* y, const char* e_j, const char* e_i,
                                   const char* e_a, const char* e_b, double s, double c,
                                   const sbcc_shape& q, int flag) {
  const i64 L = block_size(q);
  const i64 nvec = i64(q.n_j) + q.n_i + q.n_a + q.n_b;
  MemDoubles buf(2 * L + nvec);
  double* zb = buf.data();
  double* yb = zb + L;
  double* ej = yb + L;
  double* ei = ej + q.n_j;
  double* ea = ei + q.n_i;
  double* eb = ea + q.n_a;
  cck::read_broadcast(e_j, ej, q.n_j);
  cck::read_broadcast(e_i, ei, q.n_i);
  cck::read_broadcast(e_a, ea, q.n_a);
  cck::read_broadcast(e_b, eb, q.n_b);
  // Runs before any block is written, so a stop leaves z unchanged. The multiplying mode has no
  // division and needs no check.
  if (flag < 0) check_denominators(ej, ei, ea, eb, q);
  const slices Z = blocks(z, q, 0), Y = blocks(y, q, 0);
  for (int i = 0; i < q.n_i; ++i) {
    if (!drec_owns(i)) continue;
    if (s != 0.0) {
      Z.read(i, zb);
      vec_scale(zb, L, s);
    } else {
      vec_fill(zb, L, 0.0);
    }
    Y.read(i, yb);
    for (int j = 0; j < q.n_j; ++j)
      for (int b = 0; b < q.n_b; ++b) {
        const i64 o = (i64(j) * q.n_b + b) * q.n_a;
        // The part of D that does not depend on a is formed once per row. With e_b = 0.7, e_j =
        // -0.5 and e_i = -0.4 it is 1.6; adding e_a = 0.6 gives D = 2.2, and Y = 0.11 with c = -1
        // contributes -0.05.
        const double base = eb[b] - ej[j] - ei[i];
        if (flag < 0)
          for (int a = 0; a < q.n_a; ++a) zb[o + a] += c * yb[o + a] / (ea[a] + base);
        else
          for (int a = 0; a < q.n_a; ++a) zb[o + a] += c * yb[o + a] * (ea[a] + base);
      }
    Z.write(i, zb);
  }
}

double sbcc_dist_dot(const char* x, const char* y, const sbcc_shape& shape) {
  // The zero start is what processes other than the master return, as sbcc_dist_dots writes its
  // output on the master alone.
  double d = 0.0;
  sbcc_dist_dots(x, y, &d, 0, 0, 1, shape);
  return d;
}

void sbcc_diis_weights(double* B, const double* row, double* c, int slot, int stored) {
  for (int m = 0; m < stored; ++m) {
    // Ordering the pair keeps the index in the lower triangle. For slot 1 and three stored
    // vectors, m = 0, 1, 2 land at 1, 2 and 4; the remaining entries must still be there from
    // earlier steps.
    const int hi = std::max(m, slot), lo = std::min(m, slot);
    B[hi * (hi + 1) / 2 + lo] = row[m];
  }
  diis_coefficients(B, c, stored);
  diis_print(c, slot, stored);
  std::fflush(stdout);
}

} // namespace talvero
