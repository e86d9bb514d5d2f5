/*
 * Fills records with the Hermite sets of primitives on one centre, and maps Hermite-space values
 * back to coefficient vectors. A primitive of angular momentum l has nonzero values at the order-l
 * terms alone, so the work is a spherical transform plus a power of 1/(2a). The factor a^(-3/2) is
 * left to the record's K in the first three routines and put into the buffer by the later ones.
 * Routines that build records close the list with a spare one whose buf marks the end. The reverse
 * step must use the same coefficients, scales and tail ranges as the filling step.
 */
#include "integrals/hermite/onecentre_hermite.hpp"

#include "integrals/shells/spherical_transform.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {

namespace {

constexpr int kMaxL = 9;

double* take_doubles_onecentre_hermite(i64 n) {
  return static_cast<double*>(mem(nullptr, std::max<i64>(n, 1) * static_cast<i64>(sizeof(double)), 1));
}

// Scales for l = 0 ... L by repeated division by 2a, starting from s0.
void scales(double* out, double a, int L, double s0) {
  // With a = 2 and s0 = 1 the values are 1, 0.25, 0.0625. Callers pass arrays of kMaxL + 1 places,
  // so L may not exceed 9.
  out[0] = s0;
  for (int l = 1; l <= L; ++l) out[l] = out[l - 1] / (2.0 * a);
}

// Writes the 2l+1 sets (stride nc) of S_lm times scale at the order-l
// positions; the other terms are zeroed.
void harmonic_sets(double* out, int l, int nc, double scale) {
  double unit[2 * kMaxL + 1];
  // Terms are sorted by total order, so those of order l follow the ncomp(l-1) lower ones: for l =
  // 2 they are the 6 terms from position 4.
  const int off = gint_ncomp(l - 1);
  for (int m = 0; m <= 2 * l; ++m) {
    double* set = out + static_cast<i64>(m) * nc;
    vec_fill(set, nc, 0.0);
    std::fill(unit, unit + 2 * l + 1, 0.0);
    // A unit vector at m makes the transform give the Cartesian coefficients of that one harmonic.
    unit[m] = 1.0;
    gint_cart_to_sph(set + off, unit, l, 1);
    vec_scale(set + off, (l + 1) * (l + 2) / 2, scale);
  }
}

// A record with a small Lsum still gets room for order L; otherwise the order-L terms of one set
// would run into the next.
int set_length(const prim_centre_rec& r, int L) { return gint_ncomp(std::max(r.Lsum, L)); }

double coef1(const shell_set_rec* set, int e, int s) {
  return set->c1[static_cast<i64>(e) * set->ns + s];
}

// Running maximum of the exponents' highest L from the last one backwards.
void tail_orders(const shell_set_rec* set, int* T) {
  // Highest orders 0, 2, 1 give T = 2, 2, 1, so tail e has room for the sets of exponent e and of
  // those after it.
  int run = 0;
  for (int e = set->ne - 1; e >= 0; --e) {
    run = std::max(run, set->exp_lmax[e]);
    T[e] = run;
  }
}

} // namespace

void gint_onecentre_sph(prim_centre_rec* records, int count, const shell_set_rec*, const double*,
                        int L) {
  for (int k = 0; k < count; ++k) {
    prim_centre_rec& r = records[k];
    double s[kMaxL + 1];
    // The start value is 1 because K of these records already holds a^(-3/2).
    scales(s, r.p, L, 1.0);
    harmonic_sets(r.buf, L, set_length(r, L), s[L]);
  }
}

void gint_onecentre_sph_by_l(prim_centre_rec* const* lists, const int* counts,
                             const shell_set_rec* set) {
  for (int L = 0; L <= set->lmax; ++L)
    if (counts[L] > 0) gint_onecentre_sph(lists[L], counts[L], set, nullptr, L);
}

void gint_onecentre_sph_coef(prim_centre_rec* const* starts, const shell_set_rec* set) {
  for (int i = 0; i < set->ns; ++i) {
    const int L = set->shell_l[i];
    // Equal neighbouring pointers mean that the shell has no records; the last shell needs the
    // entry starts[ns].
    for (prim_centre_rec* r = starts[i]; r != starts[i + 1]; ++r) {
      double s[kMaxL + 1];
      scales(s, r->p, L, 1.0);
      harmonic_sets(r->buf, L, set_length(*r, L), s[L] * coef1(set, r->ia, i));
    }
  }
}

void gint_shell_sph_tables(prim_centre_rec** list_out, const double* centre,
                           const shell_set_rec* set) {
  const int ne = set->ne;
  auto* recs = static_cast<prim_centre_rec*>(
      mem(nullptr, static_cast<i64>(ne + 1) * static_cast<i64>(sizeof(prim_centre_rec)), 1));
  i64 total = 0;
  for (int e = 0; e < ne; ++e) {
    const int hi = set->exp_lmax[e], lo = set->exp_lmin[e];
    // The sum of 2l + 1 over l = lo ... hi is (hi + 1)^2 - lo^2: for lo = 1, hi = 2 it is 9 - 1 =
    // 3 + 5. It must agree with what the loop over l writes below, as the position there is not
    // checked against the end.
    total += static_cast<i64>(gint_ncomp(hi)) * ((hi + 1) * (hi + 1) - lo * lo);
  }
  double* at = take_doubles_onecentre_hermite(total);
  for (int e = 0; e < ne; ++e) {
    prim_centre_rec& r = recs[e];
    r = prim_centre_rec{};
    const double a = set->exponent[e];
    const int hi = set->exp_lmax[e], lo = set->exp_lmin[e];
    r.p = a;
    r.K = 1.0;
    for (int k = 0; k < 3; ++k) r.P[k] = centre[k];
    r.Lsum = hi;
    r.ia = e;
    r.buf = r.buf2 = at;
    const int nc = gint_ncomp(hi);
    double s[kMaxL + 1];
    // K is 1 in these records, so the buffer itself has to carry a^(-3/2).
    scales(s, a, hi, std::pow(a, -1.5));
    for (int l = lo; l <= hi; ++l) {
      harmonic_sets(at, l, nc, s[l]);
      at += static_cast<i64>(nc) * (2 * l + 1);
    }
  }
  recs[ne] = prim_centre_rec{};
  recs[ne].buf = recs[ne].buf2 = at;
  *list_out = recs;
}

void gint_shell_blocks(prim_centre_rec** list_out, prim_centre_rec** tails_out, int* count_out,
                       const double* centre, const shell_set_rec* set, const double* coefs,
                       int nsets) {
  const int ne = set->ne;
  auto* recs = static_cast<prim_centre_rec*>(
      mem(nullptr, static_cast<i64>(2 * ne + 2) * static_cast<i64>(sizeof(prim_centre_rec)), 1));
  prim_centre_rec* tails = recs + ne + 1;
  int T[64];
  std::vector<int> Tbig;
  int* tord = T;
  if (ne > 64) {
    Tbig.resize(ne);
    tord = Tbig.data();
  }
  tail_orders(set, tord);
  i64 total = 0;
  for (int e = 0; e < ne; ++e)
    total += static_cast<i64>(nsets) * (gint_ncomp(set->exp_lmax[e]) + gint_ncomp(tord[e]));
  double* at = take_doubles_onecentre_hermite(total);
  for (int pass = 0; pass < 2; ++pass) {
    prim_centre_rec* list = pass == 0 ? recs : tails;
    for (int e = 0; e < ne; ++e) {
      prim_centre_rec& r = list[e];
      r = prim_centre_rec{};
      r.p = set->exponent[e];
      r.K = 1.0;
      for (int k = 0; k < 3; ++k) r.P[k] = centre[k];
      r.Lsum = pass == 0 ? set->exp_lmax[e] : tord[e];
      r.ia = e;
      r.buf = r.buf2 = at;
      const i64 len = static_cast<i64>(nsets) * gint_ncomp(r.Lsum);
      // The tails are built by addition and need a zero start; without coefs the caller receives
      // the sets in this cleared state.
      vec_fill(at, len, 0.0);
      at += len;
    }
    list[ne] = prim_centre_rec{};
    list[ne].buf = list[ne].buf2 = at;
  }
  *list_out = recs;
  if (tails_out != nullptr) *tails_out = tails;
  *count_out = ne;
  if (coefs == nullptr || nsets <= 0) return;

  double work[(kMaxL + 1) * (kMaxL + 1)];
  const int nf = set->nf;
  for (int e = 0; e < ne; ++e) {
    prim_centre_rec& r = recs[e];
    const int Le = r.Lsum;
    const int nc = gint_ncomp(Le);
    double s[kMaxL + 1];
    scales(s, r.p, Le, std::pow(r.p, -1.5));
    for (int v = 0; v < nsets; ++v) {
      const double* x = coefs + static_cast<i64>(v) * nf;
      std::fill(work, work + (Le + 1) * (Le + 1), 0.0);
      for (int i = 0; i < set->ns; ++i) {
        const double c = coef1(set, e, i);
        // The skip also keeps l within Le. The scales and the cleared part of work end there, so
        // exp_lmax[e] must cover each shell with a nonzero coefficient.
        if (c == 0.0) continue;
        const int l = set->shell_l[i];
        const double f = c * s[l];
        const double* xi = x + set->shell_first[i];
        // Component m of l sits at l*l + m, so l = 2 takes places 4 ... 8. Shells of equal l add
        // into the same places and share one transform.
        for (int m = 0; m <= 2 * l; ++m) work[l * l + m] += f * xi[m];
      }
      double* out = r.buf + static_cast<i64>(v) * nc;
      for (int l = 0; l <= Le; ++l) gint_cart_to_sph(out + gint_ncomp(l - 1), work + l * l, l, 1);
    }
    // Exponent e is part of tails 0 ... e. Those are at least as long as its own sets and start
    // with the same lower orders, so the first nc values line up.
    for (int t = 0; t <= e; ++t) {
      const int ntc = gint_ncomp(tails[t].Lsum);
      for (int v = 0; v < nsets; ++v)
        vec_axpy(tails[t].buf + static_cast<i64>(v) * ntc, r.buf + static_cast<i64>(v) * nc, nc,
                 1.0);
    }
  }
}

void gint_pair_screen(prim_centre_rec* records, const prim_centre_rec* tails,
                      const shell_set_rec* set, double* out, int nsets) {
  const int nf = set->nf;
  vec_fill(out, static_cast<i64>(nf) * nsets, 0.0);
  double work[(kMaxL + 1) * (kMaxL + 1)];
  for (int e = 0; e < set->ne; ++e) {
    prim_centre_rec& r = records[e];
    const int Le = r.Lsum;
    const int nc = gint_ncomp(Le);
    double s[kMaxL + 1];
    scales(s, r.p, Le, std::pow(r.p, -1.5));
    // Transpose of the tail sums: exponent e collects the first nc values of tails 0 ... e. The
    // sums stay in the records, so a second call on the same buffers would add the tails again.
    if (tails != nullptr)
      for (int t = 0; t <= e; ++t) {
        const int ntc = gint_ncomp(tails[t].Lsum);
        for (int v = 0; v < nsets; ++v)
          vec_axpy(r.buf + static_cast<i64>(v) * nc, tails[t].buf + static_cast<i64>(v) * ntc, nc,
                   1.0);
      }
    for (int v = 0; v < nsets; ++v) {
      double* in = r.buf + static_cast<i64>(v) * nc;
      for (int l = 0; l <= Le; ++l) gint_cart_to_sph(in + gint_ncomp(l - 1), work + l * l, l, 0);
      double* x = out + static_cast<i64>(v) * nf;
      for (int i = 0; i < set->ns; ++i) {
        const double c = coef1(set, e, i);
        if (c == 0.0) continue;
        const int l = set->shell_l[i];
        const double f = c * s[l];
        double* xi = x + set->shell_first[i];
        // Several exponents contribute to one function, hence the addition into the cleared
        // output.
        for (int m = 0; m <= 2 * l; ++m) xi[m] += f * work[l * l + m];
      }
    }
  }
}

} // namespace talvero
