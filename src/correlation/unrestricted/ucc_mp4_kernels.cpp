/*
 * Sums the fourth-order triples energy (W / D) * W over explicit loops, one pass for each of the
 * four spin cases. For each tuple of three occupied and three virtual orbitals the numerator W is
 * rebuilt from singles, doubles, Fock and integral elements, so no intermediate arrays are needed,
 * at a cost growing as o^3 v^3 (o + v). The two equal-spin cases share one routine that generates
 * its permutations from small tables; the two mixed cases write theirs out. The loops run over
 * unrestricted indices, and a final divisor removes the repeated counting.
 */
#include "correlation/unrestricted/ucc_kernels.hpp"

#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

using i64 = std::int64_t;

namespace {

// Element access of the blocks by index kinds and spins (first index fastest).
struct Blk2 {
  // A view that does not own its data; n0 is the extent of the first index, and the second needs
  // none.
  const double* p;
  i64 n0;
  double operator()(i64 x, i64 y) const { return p[x + n0 * y]; }
};
// Only the first three extents enter the offset, so the last is not stored and no index is
// range-checked. With n0 = 2, n1 = 3, n2 = 2 the element (1, 2, 1, 0) sits at 1 + 2 * (2 + 3 * 1)
// = 11.
struct Blk4 {
  const double* p;
  i64 n0, n1, n2;
  double operator()(i64 x, i64 y, i64 z, i64 w) const {
    return p[x + n0 * (y + n1 * (z + n2 * w))];
  }
};

// The indices reported are the zero-based loop counters within their own spin. Because this does
// not return, the division after each check is reached only with an accepted denominator.
[[noreturn]] void zero_triples_denominator(const char* spins, i64 i, i64 j, i64 k, i64 a, i64 b,
                                           i64 c) {
  ucc_stop_zero_denominator("MP4 triples energy", spins, {int(i), int(j), int(k)},
                            {int(a), int(b), int(c)});
}

// (W / D) W over every tuple of one spin with its own blocks.
double same_spin_component(const double* T1p, const double* T2p, const double* Fvop,
                           const double* Foop, const double* Fvvp, const double* Rvvoop,
                           const double* Rvooop, const double* Rvvvop, int o, int v,
                           const char* spins) {
  const Blk2 T1{T1p, v}, Fvo{Fvop, v};
  const Blk4 T2{T2p, v, v, o}, Rvvoo{Rvvoop, v, v, o}, Rvooo{Rvooop, v, o, o},
      Rvvvo{Rvvvop, v, v, v};
  double E = 0.0;
  for (i64 k = 0; k < o; ++k)
    for (i64 j = 0; j < o; ++j)
      for (i64 i = 0; i < o; ++i) {
        // Each row singles out one occupied index p and leaves the other two as q, r. All three
        // rows are odd permutations of (i, j, k).
        const i64 occ[3][3] = {{i, k, j}, {j, i, k}, {k, j, i}};
        for (i64 c = 0; c < v; ++c)
          for (i64 b = 0; b < v; ++b)
            for (i64 a = 0; a < v; ++a) {
              // These rows are odd permutations too, so paired with the odd rows of occ they carry
              // a plus sign and need no sign factor. Changing the order within one table alone
              // would flip the sign of its terms.
              const i64 rev[3][3] = {{a, c, b}, {b, a, c}, {c, b, a}};
              // Even permutations, used for the sum over virtual e. Against the odd rows of occ
              // the parity is reversed, and that sign is already absorbed in the index order of
              // the product below.
              const i64 cyc[3][3] = {{a, b, c}, {b, c, a}, {c, a, b}};
              double W = 0.0;
              for (const auto& op : occ) {
                const i64 p = op[0], q = op[1], r = op[2];
                for (const auto& vz : rev) {
                  const i64 z = vz[0], x = vz[1], y = vz[2];
                  W += Fvo(z, p) * T2(x, y, q, r);
                  W += T1(z, p) * Rvvoo(x, y, q, r);
                  double s = 0.0;
                  // An occupied index m is summed between an integral and a doubles amplitude;
                  // this kind of term enters W with a minus, the sum over a virtual index with a
                  // plus.
                  for (i64 m = 0; m < o; ++m) s += Rvooo(z, m, q, r) * T2(x, y, m, p);
                  W -= s;
                }
                for (const auto& vz : cyc) {
                  const i64 z = vz[0], x = vz[1], y = vz[2];
                  double s = 0.0;
                  for (i64 e = 0; e < v; ++e) s += Rvvvo(x, y, e, p) * T2(e, z, q, r);
                  W += s;
                }
              }
              // The test comes before the denominator check, so a tuple that contributes nothing
              // cannot stop the run, even if its D vanishes.
              if (W == 0.0) continue;
              const double D = Foop[i + o * i] + Foop[j + o * j] + Foop[k + o * k] -
                               Fvvp[a + v * a] - Fvvp[b + v * b] - Fvvp[c + v * c];
              if (cc_denominator_vanishes(D)) zero_triples_denominator(spins, i, j, k, a, b, c);
              // W only changes sign when two occupied or two virtual indices are swapped, given
              // antisymmetric inputs, so its square is the same for all 3! * 3! = 36 orderings of
              // a distinct tuple. With o = v = 3 there is one such tuple, met 36 times and thus
              // counted once.
              E += (W / D) * W / 36;
            }
      }
  return E;
}

} // namespace

void ucc_mp4_triples_energy(const double* T1a, const double* T1b, const double* T2aa,
                            const double* T2bb, const double* T2ab, const double* Fvoa,
                            const double* Fvob, const double* Fooa, const double* Foob,
                            const double* Fvva, const double* Fvvb, const double* Rvvooaa,
                            const double* Rvvoobb, const double* Rvvooab, const double* Rvoooaa,
                            const double* Rvooobb, const double* Rvoooab, const double* Rvoooba,
                            const double* Rvvvoaa, const double* Rvvvobb, const double* Rvvvoab,
                            const double* Rvvvoba, double* E, int Noa, int Nob, int Nva,
                            int Nvb) {
  const i64 oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  const double Eaaa = same_spin_component(T1a, T2aa, Fvoa, Fooa, Fvva, Rvvooaa, Rvoooaa, Rvvvoaa,
                                          Noa, Nva, "alpha-alpha-alpha");
  const double Ebbb = same_spin_component(T1b, T2bb, Fvob, Foob, Fvvb, Rvvoobb, Rvooobb, Rvvvobb,
                                          Nob, Nvb, "beta-beta-beta");

  const Blk2 t1a{T1a, va}, t1b{T1b, vb}, fvoa{Fvoa, va}, fvob{Fvob, vb};
  // In the mixed blocks the first spin letter belongs to the first and third index, the second to
  // the second and fourth. So vab(b, c, e, k) has b and e alpha, c and k beta, while vba starts
  // with a beta virtual.
  const Blk4 taa{T2aa, va, va, oa}, tbb{T2bb, vb, vb, ob}, tab{T2ab, va, vb, oa},
      raa{Rvvooaa, va, va, oa}, rbb{Rvvoobb, vb, vb, ob}, rab{Rvvooab, va, vb, oa},
      oaa{Rvoooaa, va, oa, oa}, obb{Rvooobb, vb, ob, ob}, oab{Rvoooab, va, ob, oa},
      oba{Rvoooba, vb, oa, ob}, vaa{Rvvvoaa, va, va, va}, vbb{Rvvvobb, vb, vb, vb},
      vab{Rvvvoab, va, vb, va}, vba{Rvvvoba, vb, va, vb};

  // Two alpha electrons (i, j, a, b) and one beta (k, c).
  double Eaab = 0.0;
  for (i64 k = 0; k < ob; ++k)
    for (i64 j = 0; j < oa; ++j)
      for (i64 i = 0; i < oa; ++i)
        for (i64 c = 0; c < vb; ++c)
          for (i64 b = 0; b < va; ++b)
            for (i64 a = 0; a < va; ++a) {
              // Fock elements times doubles. The signs make W antisymmetric in i, j and in a, b;
              // taa(b, a, j, i) equals taa(a, b, i, j) because both pairs are swapped.
              double W = fvob(c, k) * taa(b, a, j, i) + fvoa(b, j) * tab(a, c, i, k) -
                         fvoa(a, j) * tab(b, c, i, k) - fvoa(b, i) * tab(a, c, j, k) +
                         fvoa(a, i) * tab(b, c, j, k);
              // The same five pairings with singles in place of the Fock elements and integrals in
              // place of the doubles.
              W += t1b(c, k) * raa(b, a, j, i) + t1a(a, i) * rab(b, c, j, k) +
                   t1a(b, j) * rab(a, c, i, k) - t1a(a, j) * rab(b, c, i, k) -
                   t1a(b, i) * rab(a, c, j, k);
              double s = 0.0;
              // The summed virtual is alpha here and beta in the next loop, which decides the
              // blocks that can appear and the loop's extent.
              for (i64 e = 0; e < va; ++e)
                s += taa(e, a, j, i) * vab(b, c, e, k) - taa(e, b, j, i) * vab(a, c, e, k) +
                     vaa(a, b, e, j) * tab(e, c, i, k) - vaa(a, b, e, i) * tab(e, c, j, k);
              for (i64 d = 0; d < vb; ++d)
                s += tab(b, d, j, k) * vba(c, a, d, i) - tab(b, d, i, k) * vba(c, a, d, j) +
                     tab(a, d, i, k) * vba(c, b, d, j) - tab(a, d, j, k) * vba(c, b, d, i);
              // Sums over an occupied index, alpha m and then beta n, are subtracted from s as a
              // whole, so the signs inside the brackets are opposite to their effect on W.
              for (i64 m = 0; m < oa; ++m)
                s -= tab(a, c, m, k) * oaa(b, m, j, i) - tab(b, c, m, k) * oaa(a, m, j, i) -
                     taa(b, a, m, j) * oba(c, m, k, i) + taa(b, a, m, i) * oba(c, m, k, j);
              for (i64 n = 0; n < ob; ++n)
                s -= tab(a, c, i, n) * oab(b, n, j, k) - tab(a, c, j, n) * oab(b, n, i, k) +
                     tab(b, c, j, n) * oab(a, n, i, k) - tab(b, c, i, n) * oab(a, n, j, k);
              W += s;
              if (W == 0.0) continue;
              const double D = Fooa[i + oa * i] + Fooa[j + oa * j] + Foob[k + ob * k] -
                               Fvva[a + va * a] - Fvva[b + va * b] - Fvvb[c + vb * c];
              if (cc_denominator_vanishes(D)) zero_triples_denominator("alpha-alpha-beta", i, j, k, a, b, c);
              // Only the alpha pairs i, j and a, b are interchangeable, which gives 2! * 2! = 4
              // orderings; k and c are beta and met once.
              Eaab += (W / D) * W / 4;
            }

  // One alpha electron (i, a) and two beta (j, k, b, c).
  double Eabb = 0.0;
  for (i64 k = 0; k < ob; ++k)
    for (i64 j = 0; j < ob; ++j)
      for (i64 i = 0; i < oa; ++i)
        for (i64 c = 0; c < vb; ++c)
          for (i64 b = 0; b < vb; ++b)
            for (i64 a = 0; a < va; ++a) {
              // Here W is antisymmetric in the beta pairs j, k and b, c, while i and a stay fixed
              // as the alpha indices.
              double W = fvob(b, j) * tab(a, c, i, k) + fvob(c, k) * tab(a, b, i, j) +
                         fvoa(a, i) * tbb(c, b, k, j) - fvob(b, k) * tab(a, c, i, j) -
                         fvob(c, j) * tab(a, b, i, k);
              W += t1b(c, k) * rab(a, b, i, j) + t1a(a, i) * rbb(c, b, k, j) +
                   t1b(b, j) * rab(a, c, i, k) - t1b(c, j) * rab(a, b, i, k) -
                   t1b(b, k) * rab(a, c, i, j);
              double s = 0.0;
              for (i64 e = 0; e < va; ++e)
                s += tab(e, c, i, k) * vab(a, b, e, j) + tab(e, b, i, j) * vab(a, c, e, k) -
                     tab(e, c, i, j) * vab(a, b, e, k) - tab(e, b, i, k) * vab(a, c, e, j);
              // A beta virtual can couple to the pair b, c through vbb, or to the alpha a through
              // vba.
              for (i64 d = 0; d < vb; ++d)
                s += tab(a, d, i, j) * vbb(b, c, d, k) - tab(a, d, i, k) * vbb(b, c, d, j) +
                     tbb(d, b, k, j) * vba(c, a, d, i) - tbb(d, c, k, j) * vba(b, a, d, i);
              for (i64 m = 0; m < oa; ++m)
                s -= tab(a, b, m, j) * oba(c, m, k, i) - tab(a, c, m, j) * oba(b, m, k, i) -
                     tab(a, b, m, k) * oba(c, m, j, i) + tab(a, c, m, k) * oba(b, m, j, i);
              for (i64 n = 0; n < ob; ++n)
                s -= tab(a, b, i, n) * obb(c, n, k, j) - tab(a, c, i, n) * obb(b, n, k, j) +
                     tbb(c, b, n, j) * oab(a, n, i, k) - tbb(c, b, n, k) * oab(a, n, i, j);
              W += s;
              if (W == 0.0) continue;
              const double D = Fooa[i + oa * i] + Foob[j + ob * j] + Foob[k + ob * k] -
                               Fvva[a + va * a] - Fvvb[b + vb * b] - Fvvb[c + vb * c];
              if (cc_denominator_vanishes(D)) zero_triples_denominator("alpha-beta-beta", i, j, k, a, b, c);
              // The 4 now counts the orderings of j, k and of b, c.
              Eabb += (W / D) * W / 4;
            }

  // The components are printed before the caller's total. *E is overwritten, not added to; if one
  // spin has no occupied orbitals, the loops that need it do not run and their components stay
  // zero.
  std::printf("Eaaa=%15.12lf\nEbbb=%15.12lf\nEaab=%15.12lf\nEabb=%15.12lf\n", Eaaa, Ebbb, Eaab,
              Eabb);
  *E = Eaaa + Ebbb + Eaab + Eabb;
}

} // namespace talvero
