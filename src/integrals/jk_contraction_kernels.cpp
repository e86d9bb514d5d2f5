// Coulomb and exchange contractions of one shell quartet of integrals with
// block-pair matrices. One loop nest (d, c, b, a: the block is read in
// storage order) serves every kernel; each kernel supplies its per-integral
// updates. Outputs are accumulated through plain pointers because output
// blocks may coincide when shells are equal.
#include "integrals/jk_contraction_kernels.hpp"

#include "numeric/vector_kernels.hpp"

namespace talvero {

namespace {

// Element pointers of one integral (i, j, k, l) in every block of the
// symmetric (L6) and transposed (L8) lists; m doubles per element.
struct Sizes {
  // Function counts of the four shells. An integral block is indexed (i, j, k, l) with i running
  // fastest, so nb, nc and nd set the strides and na the length of each contiguous run.
  int na, nb, nc, nd;
};

// Element offset in a column-major na x nb pair block. The cast makes the product long before it
// is formed, so it cannot overflow int. With na = 3, (i, j) = (2, 4) gives 2 + 3 * 4 = 14. Callers
// multiply by the doubles per element.
inline long e_ij(const Sizes& s, int i, int j) {
  return i + long(s.na) * j;
}
inline long e_kl(const Sizes& s, int k, int l) {
  return k + long(s.nc) * l;
}
inline long e_ik(const Sizes& s, int i, int k) {
  return i + long(s.na) * k;
}
inline long e_jk(const Sizes& s, int j, int k) {
  return j + long(s.nb) * k;
}
inline long e_il(const Sizes& s, int i, int l) {
  return i + long(s.na) * l;
}
inline long e_jl(const Sizes& s, int j, int l) {
  return j + long(s.nb) * l;
}
// The same pair as e_ij but in the transposed nb x na block, so the offsets generally differ: with
// na = 3, nb = 2, i = j = 1, e_ij is 4 and e_ji is 3. Offsets of the two families must not be
// swapped.
inline long e_ji(const Sizes& s, int j, int i) {
  return j + long(s.nb) * i;
}
inline long e_lk(const Sizes& s, int l, int k) {
  return l + long(s.nd) * k;
}
inline long e_ki(const Sizes& s, int k, int i) {
  return k + long(s.nc) * i;
}
inline long e_kj(const Sizes& s, int k, int j) {
  return k + long(s.nc) * j;
}
inline long e_li(const Sizes& s, int l, int i) {
  return l + long(s.nd) * i;
}
inline long e_lj(const Sizes& s, int l, int j) {
  return l + long(s.nd) * j;
}

// Runs f(v, i, j, k, l) over the block in storage order, skipping zeros
// (they add nothing).
template <class F>
inline void for_each_integral(const double* v, const Sizes& s, F&& f) {
  // An empty shell leaves nothing to visit, and f is not called.
  if (s.na <= 0 || s.nb <= 0 || s.nc <= 0 || s.nd <= 0)
    return;
  for (int l = 0; l < s.nd; ++l)
    for (int k = 0; k < s.nc; ++k)
      for (int j = 0; j < s.nb; ++j) {
        // Start of the contiguous run of na integrals for this (j, k, l). The inner products are
        // formed in long because a full quartet offset can exceed int.
        const double* row = v + s.na * (j + long(s.nb) * (k + long(s.nc) * l));
        for (int i = 0; i < s.na; ++i) {
          const double x = row[i];
          // The comparison is exact, so tiny values still reach f. A NaN also compares unequal to
          // zero and is passed on.
          if (x != 0.0)
            f(x, i, j, k, l);
        }
      }
}

// Symmetric Coulomb/exchange pass for one slot, with everything that does
// not depend on the function of a hoisted out of the innermost loop: the
// inputs cd(k,l), bc(j,k), bd(j,l) are read once per (j, k, l) and the
// outputs cd, bc, bd receive one summed update. Inputs and outputs are
// strided (si, so doubles per element) and already offset to their slot;
// with two Coulomb input slots (cj = 2) their sum is used.
template <bool DoJ, bool DoK>
void jk_pass(const double* v, const Sizes& s, const double* ab, const double* cd, int cj,
             const double* ac, const double* bc, const double* ad, const double* bd, long si,
             double* oab, double* ocd, double* oac, double* obc, double* oad, double* obd, long so,
             double fJ, double fK) {
  const int na = s.na, nb = s.nb, nc = s.nc, nd = s.nd;
  // Returns before any block pointer is used, so outputs stay unchanged for an empty shell.
  if (na <= 0 || nb <= 0 || nc <= 0 || nd <= 0)
    return;
  // Reads one Coulomb input element. In the two-slot case p must point at the first slot of the
  // pair: with si = 2 and e = 3 the result is p[6] + p[7].
  auto in2 = [&](const double* p, long e) {
    return cj == 2 ? p[si * e] + p[si * e + 1] : p[si * e];
  };
  for (int l = 0; l < nd; ++l)
    for (int k = 0; k < nc; ++k) {
      const long kl = e_kl(s, k, l);
      // fJ is folded in here, so the update of oab below must not apply it again. The opposite
      // direction collects the unscaled sum in jcd and is scaled once when ocd is written. Because
      // inputs are read ahead of the loops, they must not share storage with the outputs.
      const double dcd = DoJ ? fJ * in2(cd, kl) : 0.0;
      double jcd = 0.0;
      for (int j = 0; j < nb; ++j) {
        const double* x = v + na * (j + long(nb) * (k + long(nc) * l));
        // The branch is discarded at compile time when DoJ is false, and cd is not read then
        // either, so exchange-only callers may pass null for the four Coulomb blocks.
        if constexpr (DoJ) {
          const double* abj = ab + si * (long(na) * j);
          double* oabj = oab + so * (long(na) * j);
          double acc = 0.0;
          for (int i = 0; i < na; ++i) {
            // Each integral serves both directions of the Coulomb term in one sweep: ab receives x
            // * cd, and cd receives x * ab through acc. For a single integral 2 with cd = 3, ab =
            // 5 and fJ = 1, oab gains 6 and ocd gains 10.
            oabj[so * i] += x[i] * dcd;
            acc += x[i] * in2(abj, i);
          }
          jcd += acc;
        }
        // Exchange pairs each block with the one holding the two remaining indices: ac with bd,
        // and ad with bc. The four updates cover both directions of both pairings. As with
        // Coulomb, a pass without exchange does not touch these pointers.
        if constexpr (DoK) {
          const long jk = e_jk(s, j, k), jl = e_jl(s, j, l);
          const double* ack = ac + si * (long(na) * k);
          double* oack = oac + so * (long(na) * k);
          const double* adl = ad + si * (long(na) * l);
          double* oadl = oad + so * (long(na) * l);
          // These factors carry fK already, while sbc and sbd below are gathered without it and
          // scaled on writing. An integral 2 with bd = 4 and fK = -1 changes oac by -8.
          const double dbd = fK * bd[si * jl], dbc = fK * bc[si * jk];
          double sbc = 0.0, sbd = 0.0;
          for (int i = 0; i < na; ++i) {
            oack[so * i] += x[i] * dbd;
            oadl[so * i] += x[i] * dbc;
            sbc += x[i] * adl[si * i];
            sbd += x[i] * ack[si * i];
          }
          // Written with += after the run over i, so contributions survive when obc or obd is the
          // same storage as oac or oad for equal shells. Caching an output value across the inner
          // loop instead would lose the updates made there.
          obc[so * jk] += fK * sbc;
          obd[so * jl] += fK * sbd;
        }
      }
      if constexpr (DoJ)
        ocd[so * kl] += fJ * jcd;
    }
}

} // namespace

// One matrix, one double per element on both sides, with Coulomb factor 1 and exchange factor -1.
// Coinciding shells get no special weight here; the integrals enter as given.
void irec_jk_block(const double* v, const double* ab, const double* cd, const double* ac,
                   const double* bc, const double* ad, const double* bd, double* oab, double* ocd,
                   double* oac, double* obc, double* oad, double* obd, int na, int nb, int nc,
                   int nd) {
  jk_pass<true, true>(v, {na, nb, nc, nd}, ab, cd, 1, ac, bc, ad, bd, 1, oab, ocd, oac, obc, oad,
                      obd, 1, 1.0, -1.0);
}

// Keeps Coulomb and exchange apart: inputs hold one double per element, outputs two, with Coulomb
// in slot 0 and negative exchange in slot 1. For element 3 that means oab[6] and oac[7]. All six
// outputs share this stride, so a block that serves as both a Coulomb and an exchange target still
// separates the two.
void int2e_stored_jk_kernel(const double* v, const double* ab, const double* cd, const double* ac,
                            const double* bc, const double* ad, const double* bd, double* oab,
                            double* ocd, double* oac, double* obc, double* oad, double* obd, int na,
                            int nb, int nc, int nd) {
  jk_pass<true, true>(v, {na, nb, nc, nd}, ab, cd, 1, ac, bc, ad, bd, 1, oab, ocd, oac + 1, obc + 1,
                      oad + 1, obd + 1, 2, 1.0, -1.0);
}

// Two-spin form of int2e_stored_jk_kernel. Inputs hold two doubles per element, outputs three:
// slot 0 is the Coulomb term of the summed spins, slots 1 and 2 are the negative exchange of each
// spin.
void int2e_stored_jk_uhf_kernel(const double* v, const double* ab, const double* cd,
                                const double* ac, const double* bc, const double* ad,
                                const double* bd, double* oab, double* ocd, double* oac,
                                double* obc, double* oad, double* obd, int na, int nb, int nc,
                                int nd) {
  const Sizes s{na, nb, nc, nd};
  jk_pass<true, false>(v, s, ab, cd, 2, ac, bc, ad, bd, 2, oab, ocd, oac, obc, oad, obd, 3, 1.0,
                       0.0);
  // Exchange couples a spin with itself, so each spin takes its own pass. Input stride 2 and
  // output stride 3 differ: element 2 of spin t is read at ac[4 + t] and written at oac[7 + t].
  for (int t = 0; t < 2; ++t)
    jk_pass<false, true>(v, s, ab, cd, 1, ac + t, bc + t, ad + t, bd + t, 2, oab, ocd, oac + 1 + t,
                         obc + 1 + t, oad + 1 + t, obd + 1 + t, 3, 0.0, -1.0);
}

// Handles M interleaved matrices, slot t of element e lying at M * e + t, by one full pass over
// the integrals per matrix. Coulomb and exchange go into the same slot, with factors 4 and -1. M
// of zero or less does nothing.
void irec_jk_block_multi(const double* v, const double* ab, const double* cd, const double* ac,
                         const double* bc, const double* ad, const double* bd, double* oab,
                         double* ocd, double* oac, double* obc, double* oad, double* obd, int na,
                         int nb, int nc, int nd, int M) {
  const Sizes s{na, nb, nc, nd};
  for (int t = 0; t < M; ++t)
    jk_pass<true, true>(v, s, ab + t, cd + t, 1, ac + t, bc + t, ad + t, bd + t, M, oab + t,
                        ocd + t, oac + t, obc + t, oad + t, obd + t, M, 4.0, -1.0);
}

// Each element holds 2M doubles, arranged as M adjacent spin pairs. Both slots of a pair receive
// the Coulomb term of the pair's sum, while exchange stays within its slot. With equal spins D the
// factor 2 gives 2 (D + D) = 4 D, which matches irec_jk_block_multi.
void irec_jk_block_multi_uhf(const double* v, const double* ab, const double* cd, const double* ac,
                             const double* bc, const double* ad, const double* bd, double* oab,
                             double* ocd, double* oac, double* obc, double* oad, double* obd,
                             int na, int nb, int nc, int nd, int M) {
  const Sizes s{na, nb, nc, nd};
  const long m = 2L * M;
  for (long t = 0; t < m; ++t) {
    // Clearing the low bit maps slots 4 and 5 both to 4, so the two-slot read in jk_pass stays
    // inside one spin pair.
    const long p = t & ~1L; // first slot of the pair
    jk_pass<true, false>(v, s, ab + p, cd + p, 2, ac, bc, ad, bd, m, oab + t, ocd + t, oac, obc,
                         oad, obd, m, 2.0, 0.0);
    jk_pass<false, true>(v, s, ab, cd, 1, ac + t, bc + t, ad + t, bd + t, m, oab, ocd, oac + t,
                         obc + t, oad + t, obd + t, m, 0.0, -1.0);
  }
}

// Coulomb part of irec_jk_block_multi with the same factor 4 and slot layout. The null exchange
// pointers are not dereferenced because that branch is compiled out.
void irec_j_block_multi(const double* v, const double* ab, const double* cd, double* oab,
                        double* ocd, int na, int nb, int nc, int nd, int M) {
  const Sizes s{na, nb, nc, nd};
  for (int t = 0; t < M; ++t)
    jk_pass<true, false>(v, s, ab + t, cd + t, 1, nullptr, nullptr, nullptr, nullptr, M, oab + t,
                         ocd + t, nullptr, nullptr, nullptr, nullptr, M, 4.0, 0.0);
}

// Exchange counterpart of irec_jk_block for a single matrix: the outputs gain minus the exchange
// contributions, so results from both kernels can be added without a sign change.
void irec_k_block(const double* v, const double* ac, const double* bc, const double* ad,
                  const double* bd, double* oac, double* obc, double* oad, double* obd, int na,
                  int nb, int nc, int nd) {
  jk_pass<false, true>(v, {na, nb, nc, nd}, nullptr, nullptr, 1, ac, bc, ad, bd, 1, nullptr,
                       nullptr, oac, obc, oad, obd, 1, 0.0, -1.0);
}

// Unlike int2e_stored_jk_uhf_kernel, the outputs here keep the input layout of two doubles per
// element, spin t at 2 * e + t, with no slot set aside for Coulomb.
void irec_k_block_uhf(const double* v, const double* ac, const double* bc, const double* ad,
                      const double* bd, double* oac, double* obc, double* oad, double* obd, int na,
                      int nb, int nc, int nd) {
  const Sizes s{na, nb, nc, nd};
  for (int t = 0; t < 2; ++t)
    jk_pass<false, true>(v, s, nullptr, nullptr, 1, ac + t, bc + t, ad + t, bd + t, 2, nullptr,
                         nullptr, oac + t, obc + t, oad + t, obd + t, 2, 0.0, -1.0);
}

// Gives the same exchange updates as irec_jk_block_multi, but walks the integrals once and updates
// all M slots per integral, where that kernel makes M passes.
void irec_k_block_multi(const double* v, const double* ac, const double* bc, const double* ad,
                        const double* bd, double* oac, double* obc, double* oad, double* obd,
                        int na, int nb, int nc, int nd, int M) {
  // Guards the vector length; with no matrices there is nothing to add.
  if (M <= 0)
    return;
  const Sizes s{na, nb, nc, nd};
  for_each_integral(v, s, [&](double x, int i, int j, int k, int l) {
    // Scaling by M turns element offsets into the position of slot 0. With M = 4, na = 3, i = 1
    // and k = 2, ik is 4 * 7 = 28 and the element's slots are 28 to 31.
    const long ik = M * e_ik(s, i, k), jk = M * e_jk(s, j, k), il = M * e_il(s, i, l),
               jl = M * e_jl(s, j, l);
    // vec_axpy takes the destination first, then source, length and factor. The minus sign on x is
    // the exchange factor -1.
    vec_axpy(oac + ik, bd + jl, M, -x);
    vec_axpy(obc + jk, ad + il, M, -x);
    vec_axpy(oad + il, bc + jk, M, -x);
    vec_axpy(obd + jl, ac + ik, M, -x);
  });
}

namespace {

// Exchange and transposed exchange with factor f on count-vectors of
// elements stride M doubles apart.
template <bool Axpy>
inline void nonsym_exchange(const Sizes& s, long M, long count, double f, double x, int i, int j,
                            int k, int l, const double* ac, const double* ca, const double* bc,
                            const double* cb, const double* ad, const double* da, const double* bd,
                            const double* db, double* oac, double* oca, double* obc, double* ocb,
                            double* oad, double* oda, double* obd, double* odb) {
  // M is the distance between elements and count the number of slots updated in each. They differ
  // when a caller such as irec_jk_block_pairs works on part of an element; the block pointers must
  // then already be offset to the first of those slots.
  const long ik = M * e_ik(s, i, k), jk = M * e_jk(s, j, k), il = M * e_il(s, i, l),
             jl = M * e_jl(s, j, l), ki = M * e_ki(s, k, i), kj = M * e_kj(s, k, j),
             li = M * e_li(s, l, i), lj = M * e_lj(s, l, j);
  const double a = f * x;
  // Both branches perform the same eight updates; the flag selects vec_axpy calls or one plain
  // loop over the slots.
  if constexpr (Axpy) {
    vec_axpy(oac + ik, bd + jl, count, a);
    vec_axpy(obc + jk, ad + il, count, a);
    vec_axpy(oad + il, bc + jk, count, a);
    vec_axpy(obd + jl, ac + ik, count, a);
    // Transposed outputs draw on transposed inputs alone: oca(k, i) takes db(l, j), just as oac(i,
    // k) takes bd(j, l). The two halves therefore stay independent, and a matrix need not be
    // symmetric.
    vec_axpy(oca + ki, db + lj, count, a);
    vec_axpy(ocb + kj, da + li, count, a);
    vec_axpy(oda + li, cb + kj, count, a);
    vec_axpy(odb + lj, ca + ki, count, a);
  } else {
    for (long t = 0; t < count; ++t) {
      oac[ik + t] += a * bd[jl + t];
      obc[jk + t] += a * ad[il + t];
      oad[il + t] += a * bc[jk + t];
      obd[jl + t] += a * ac[ik + t];
      oca[ki + t] += a * db[lj + t];
      ocb[kj + t] += a * da[li + t];
      oda[li + t] += a * cb[kj + t];
      odb[lj + t] += a * ca[ki + t];
    }
  }
}

} // namespace

// Subtracts the exchange of M general matrices. Each off-diagonal block is supplied in both
// storage orders, and both orders of the output are filled.
void irec_k_block_nonsym(const double* v, const double* ac, const double* ca, const double* bc,
                         const double* cb, const double* ad, const double* da, const double* bd,
                         const double* db, double* oac, double* oca, double* obc, double* ocb,
                         double* oad, double* oda, double* obd, double* odb, int na, int nb, int nc,
                         int nd, int M) {
  if (M <= 0)
    return;
  const Sizes s{na, nb, nc, nd};
  for_each_integral(v, s, [&](double x, int i, int j, int k, int l) {
    nonsym_exchange<false>(s, M, M, -1.0, x, i, j, k, l, ac, ca, bc, cb, ad, da, bd, db, oac, oca,
                           obc, ocb, oad, oda, obd, odb);
  });
}

// Same pairings as irec_k_block_nonsym but with factor +1, so the exchange is added, and with
// small integrals left out.
void irec_k_block_nonsym_add(const double* v, const double* ac, const double* ca, const double* bc,
                             const double* cb, const double* ad, const double* da, const double* bd,
                             const double* db, double* oac, double* oca, double* obc, double* ocb,
                             double* oad, double* oda, double* obd, double* odb, int na, int nb,
                             int nc, int nd, int M) {
  if (M <= 0)
    return;
  const Sizes s{na, nb, nc, nd};
  for_each_integral(v, s, [&](double x, int i, int j, int k, int l) {
    // Integrals of magnitude below 1e-10 are dropped, while exactly 1e-10 is kept. A NaN fails
    // both comparisons and is dropped too, whereas the kernels relying on the plain zero test let
    // it through.
    if (!(x >= 1e-10 || x <= -1e-10))
      return;
    nonsym_exchange<true>(s, M, M, 1.0, x, i, j, k, l, ac, ca, bc, cb, ad, da, bd, db, oac, oca,
                          obc, ocb, oad, oda, obd, odb);
  });
}

void irec_jk_block_nonsym(const double* v, const double* ab, const double* ba, const double* cd,
                          const double* dc, const double* ac, const double* ca, const double* bc,
                          const double* cb, const double* ad, const double* da, const double* bd,
                          const double* db, double* oab, double* oba, double* ocd, double* odc,
                          double* oac, double* oca, double* obc, double* ocb, double* oad,
                          double* oda, double* obd, double* odb, int na, int nb, int nc, int nd,
                          int M) {
  if (M <= 0)
    return;
  const Sizes s{na, nb, nc, nd};
  for_each_integral(v, s, [&](double x, int i, int j, int k, int l) {
    const long ij = long(M) * e_ij(s, i, j), ji = long(M) * e_ji(s, j, i),
               kl = long(M) * e_kl(s, k, l), lk = long(M) * e_lk(s, l, k);
    // Factor 2 goes with the sum of a block and its transpose. For a symmetric matrix D that sum
    // is 2 D, which restores the factor 4 of irec_jk_block_multi.
    const double x2 = 2.0 * x;
    for (int t = 0; t < M; ++t) {
      // Coulomb sees just the symmetric part of the matrix: cd = 3 with dc = -3 contributes
      // nothing. That is also why the same amount goes into oab and oba.
      const double jk = x2 * (cd[kl + t] + dc[lk + t]);
      const double jb = x2 * (ab[ij + t] + ba[ji + t]);
      oab[ij + t] += jk;
      oba[ji + t] += jk;
      ocd[kl + t] += jb;
      odc[lk + t] += jb;
    }
    nonsym_exchange<false>(s, M, M, -1.0, x, i, j, k, l, ac, ca, bc, cb, ad, da, bd, db, oac, oca,
                           obc, ocb, oad, oda, obd, odb);
  });
}

void irec_jk_block_nonsym_uhf(const double* v, const double* ab, const double* ba, const double* cd,
                              const double* dc, const double* ac, const double* ca,
                              const double* bc, const double* cb, const double* ad,
                              const double* da, const double* bd, const double* db, double* oab,
                              double* oba, double* ocd, double* odc, double* oac, double* oca,
                              double* obc, double* ocb, double* oad, double* oda, double* obd,
                              double* odb, int na, int nb, int nc, int nd, int M) {
  if (M <= 0)
    return;
  const Sizes s{na, nb, nc, nd};
  // Slots come in adjacent spin pairs, so an element spans 2M doubles and the offsets below use m
  // rather than M.
  const long m = 2L * M;
  for_each_integral(v, s, [&](double x, int i, int j, int k, int l) {
    const long ij = m * e_ij(s, i, j), ji = m * e_ji(s, j, i), kl = m * e_kl(s, k, l),
               lk = m * e_lk(s, l, k);
    for (long t = 0; t < m; t += 2) {
      // The sum runs over both spins and both storage orders, four terms in all, so the factor is
      // 1. With every term equal to D it gives 4 D x, the same as the closed-shell kernel.
      const double jk = x * (cd[kl + t] + cd[kl + t + 1] + dc[lk + t] + dc[lk + t + 1]);
      const double jb = x * (ab[ij + t] + ab[ij + t + 1] + ba[ji + t] + ba[ji + t + 1]);
      for (int u = 0; u < 2; ++u) {
        oab[ij + t + u] += jk;
        oba[ji + t + u] += jk;
        ocd[kl + t + u] += jb;
        odc[lk + t + u] += jb;
      }
    }
    // Exchange treats all 2M slots as separate matrices, so the spins do not mix.
    nonsym_exchange<false>(s, m, m, -1.0, x, i, j, k, l, ac, ca, bc, cb, ad, da, bd, db, oac, oca,
                           obc, ocb, oad, oda, obd, odb);
  });
}

void irec_jk_block_pairs(const double* v, const double* ab, const double* cd, const double* ac,
                         const double* ca, const double* bc, const double* cb, const double* ad,
                         const double* da, const double* bd, const double* db, double* oab,
                         double* ocd, double* oac, double* oca, double* obc, double* ocb,
                         double* oad, double* oda, double* obd, double* odb, int na, int nb, int nc,
                         int nd, int N) {
  // N = 0 is valid and leaves slot 0 alone to be processed; a negative N is ignored.
  if (N < 0)
    return;
  const Sizes s{na, nb, nc, nd};
  // Doubles per element: one leading slot and two groups of N. With N = 3 there are 7, namely slot
  // 0, slots 1 to 3 and slots 4 to 6.
  const long m = 2L * N + 1;
  for_each_integral(v, s, [&](double x, int i, int j, int k, int l) {
    const long ij = m * e_ij(s, i, j), kl = m * e_kl(s, k, l), ik = m * e_ik(s, i, k),
               jk = m * e_jk(s, j, k), il = m * e_il(s, i, l), jl = m * e_jl(s, j, l);
    // Slot 0: closed-shell Coulomb and exchange.
    oab[ij] += 4.0 * x * cd[kl];
    // Slot 0 uses the direct blocks alone, with the factors 4 and -1 of irec_jk_block_multi. Its
    // matrix must therefore be symmetric, since transposed inputs are not consulted here.
    ocd[kl] += 4.0 * x * ab[ij];
    oac[ik] -= x * bd[jl];
    obc[jk] -= x * ad[il];
    oad[il] -= x * bc[jk];
    obd[jl] -= x * ac[ik];
    if (N == 0)
      return;
    // Slots 1..N: Coulomb pairing; slots N+1..2N: both exchange pairings.
    vec_axpy(oab + ij + 1, cd + kl + 1, N, x);
    // The Coulomb group has factor 1, not the 4 of slot 0, and reads ab and cd without their
    // transposes.
    vec_axpy(ocd + kl + 1, ab + ij + 1, N, x);
    // The stride remains m while N slots are updated, starting at N + 1. The factor is +1, so this
    // group accumulates positive exchange, opposite in sign to slot 0.
    nonsym_exchange<true>(s, m, N, 1.0, x, i, j, k, l, ac + N + 1, ca + N + 1, bc + N + 1,
                          cb + N + 1, ad + N + 1, da + N + 1, bd + N + 1, db + N + 1, oac + N + 1,
                          oca + N + 1, obc + N + 1, ocb + N + 1, oad + N + 1, oda + N + 1,
                          obd + N + 1, odb + N + 1);
  });
}

void irec_k_block_magnetic(const double* v, const double* ab, const double* cd, const double* ac,
                           const double* bc, const double* ad, const double* bd, double* oab,
                           double* ocd, double* oac, double* obc, double* oad, double* obd, int na,
                           int nb, int nc, int nd) {
  if (na <= 0 || nb <= 0 || nc <= 0 || nd <= 0)
    return;
  const Sizes s{na, nb, nc, nd};
  // Size of one component block. v holds six of them one after another, 6 n doubles in total, and
  // component t is combined with component t + 3.
  const long n = long(na) * nb * nc * nd;
  for (int l = 0; l < nd; ++l)
    for (int k = 0; k < nc; ++k)
      for (int j = 0; j < nb; ++j)
        for (int i = 0; i < na; ++i) {
          const long e = i + na * (j + long(nb) * (k + long(nc) * l));
          const long ik = e_ik(s, i, k), jk = e_jk(s, j, k), il = e_il(s, i, l), jl = e_jl(s, j, l);
          for (int t = 0; t < 3; ++t) {
            // Sum and difference of the paired components feed different exchange pairings: p
            // links ad with bc, q links ac with bd. Values 3 and 2 give p = 5 and q = 1.
            const double p = v[t * n + e] + v[(t + 3) * n + e];
            const double q = v[t * n + e] - v[(t + 3) * n + e];
            // The two directions of a pairing carry opposite signs, so they cannot be merged into
            // a symmetric update. With p = 5, bc = 2 and ad = 4, oad changes by -10 and obc by
            // +20. Inputs have one double per element, outputs three, one for each t.
            oad[3 * il + t] -= p * bc[jk];
            obc[3 * jk + t] += p * ad[il];
            oac[3 * ik + t] -= q * bd[jl];
            obd[3 * jl + t] += q * ac[ik];
          }
        }
}

} // namespace talvero
