// Overlap and Hamiltonian projections of two singles-and-doubles sets U, T:
// the gradients, with respect to the singles and to the doubles of U, of
// <U1 U2 Phi | T1 T2 Phi> and of <U1 U2 Phi | H - Eref | T1 T2 Phi>.
//
// Every term is one contraction of two arrays written with index letters
// that carry their kind and spin: i j k l m alpha occupied, I J K L M beta
// occupied, a b c d e alpha virtual, A B C D E F beta virtual. Letters not
// on the target are summed; a repeated letter in one array walks a diagonal.
#include "correlation/unrestricted/ucc_kernels.hpp"

#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cstdio>
#include <cstring>

namespace talvero {

using i64 = std::int64_t;

namespace {

// Extents of the index letters and the contraction of two lettered arrays.
struct Lettered {
  // Member order matters: both drivers fill this struct by position as {Noa, Nob, Nva, Nvb}, so
  // reordering the fields would still compile and give every letter a wrong extent.
  int oa, ob, va, vb;

  // Case selects the spin and the letter range selects occupied or virtual. The ranges are not
  // symmetric: F is accepted as a beta virtual, but there is no alpha f. A letter outside the
  // lists ends the run instead of contracting with a wrong extent.
  int extent(char c) const {
    switch (c) {
    case 'i': case 'j': case 'k': case 'l': case 'm': return oa;
    case 'I': case 'J': case 'K': case 'L': case 'M': return ob;
    case 'a': case 'b': case 'c': case 'd': case 'e': return va;
    case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': return vb;
    default:
      std::printf("\n ucc projections: unknown index letter '%c'\n", c);
      std::fflush(stdout);
      run_abort();
    }
  }
  // Positions past the end of the string keep extent 1, so ki with oa = 3 gives {3, 3, 1, 1}. The
  // result has four entries, so an index string must not be longer than four letters.
  std::array<int, 4> shape(const char* idx) const {
    std::array<int, 4> n{1, 1, 1, 1};
    for (int k = 0; idx[k]; ++k) n[k] = extent(idx[k]);
    return n;
  }
  // out(o) += f * sum A(a) B(b).
  void add(double* out, const char* o, double f, const double* A, const char* a, const double* B,
           const char* b) const {
    // All extents come from the letters, so each array must have the size and the axis order that
    // its string spells. A pointer to a differently ordered array would go unnoticed whenever the
    // extents happen to agree.
    const std::array<int, 4> no = shape(o);
    ucc_add_product(out, o, no.data(), f, {A, a, shape(a)}, {B, b, shape(b)});
  }
  // out(o) += f * A(a), the letters of a a reordering (or with diagonals) of o.
  void add1(double* out, const char* o, double f, const double* A, const char* a) const {
    // The second factor is the constant 1.0, so the product is just f times A. This lets the same
    // contraction routine serve for scaled copies and for traces, such as cc summed onto a scalar.
    static const double one = 1.0;
    add(out, o, f, A, a, &one, "");
  }
};

// Carves consecutive arrays out of one scratch block.
struct Carver {
  // Next free element. Since it moves forward with each take, its distance from the start of the
  // block is the number of doubles handed out so far.
  double* p;
  // Returns the current position and steps past n doubles. The block size is not known here, so
  // the takes must add up to no more than what was allocated, and the contents are left as they
  // are.
  double* take(i64 n) {
    double* q = p;
    p += n;
    return q;
  }
};

} // namespace

// Results are added to the Q arrays, so the caller decides what they hold beforehand. Q1a and Q2aa
// act as switches: a non-null Q1a means Q1b is written too, and a non-null Q2aa means Q2bb and
// Q2ab are. The singles part reads U2 but not U1, and the doubles part reads U1 but not U2, as
// expected of gradients of an expression linear in each.
void ucc_sd_overlap_projections(double* Q1a, double* Q1b, double* Q2aa, double* Q2bb,
                                double* Q2ab, const double* U1a, const double* U1b,
                                const double* U2aa, const double* U2bb, const double* U2ab,
                                const double* T1a, const double* T1b, const double* T2aa,
                                const double* T2bb, const double* T2ab, int Noa, int Nob,
                                int Nva, int Nvb) {
  const Lettered L{Noa, Nob, Nva, Nvb};
  // The counts are widened before they are multiplied, so the scratch sizes are formed in 64-bit
  // arithmetic.
  const i64 oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  // One oo, vo and vv slot of each spin: the singles branch holds the C
  // intermediates in them, the doubles branch (run second) the B ones.
  MemDoubles scratch(oa * oa + ob * ob + va * oa + vb * ob + va * va + vb * vb);
  Carver cut{scratch.data()};
  double* ooa = cut.take(oa * oa);
  double* oob = cut.take(ob * ob);
  double* voa = cut.take(va * oa);
  double* vob = cut.take(vb * ob);
  double* vva = cut.take(va * va);
  double* vvb = cut.take(vb * vb);
  // The contractions accumulate, so the slots must be zero before each branch; without this the
  // doubles branch would add its B values onto the C values left by the singles branch. The length
  // is read from cut.p when the lambda is called, which covers all six slots because every take
  // has been done by then.
  auto clear = [&] {
    std::memset(scratch.data(), 0,
                sizeof(double) * std::size_t(cut.p - scratch.data()));
  };

  if (Q1a) {
    clear();
    // New names for the shared slots, no new storage: the C values are gone once the doubles
    // branch clears the block.
    double* Cooa = ooa; double* Coob = oob; double* Cvoa = voa; double* Cvob = vob;
    double* Cvva = vva; double* Cvvb = vvb;
    // In the C matrices the first index belongs to U2 and the second to T2. The same-spin sum over
    // c and d runs over both orders of a pair, while cD occurs in one order, so the mixed term
    // carries 2.0 to sit on the same double-counted footing. The factors 0.5 and 0.25 applied
    // later remove it again.
    L.add(Cooa, "ki", 1.0, T2aa, "cdil", U2aa, "cdkl");
    L.add(Cooa, "ki", 2.0, T2ab, "cDiL", U2ab, "cDkL");
    L.add(Coob, "KI", 1.0, T2bb, "CDIL", U2bb, "CDKL");
    L.add(Coob, "KI", 2.0, T2ab, "cDlI", U2ab, "cDlK");
    L.add(Cvva, "ca", 1.0, T2aa, "adkl", U2aa, "cdkl");
    L.add(Cvva, "ca", 2.0, T2ab, "aDkL", U2ab, "cDkL");
    L.add(Cvvb, "CA", 1.0, T2bb, "DAKL", U2bb, "DCKL");
    L.add(Cvvb, "CA", 2.0, T2ab, "dAkL", U2ab, "dCkL");
    // T1 is folded into U2 here, leaving a singles-shaped array that T2 then carries back to the
    // target in the last two terms of each spin.
    L.add(Cvoa, "ai", 1.0, T1a, "ck", U2aa, "acik");
    L.add(Cvoa, "ai", 1.0, T1b, "CK", U2ab, "aCiK");
    L.add(Cvob, "AI", 1.0, T1b, "CK", U2bb, "ACIK");
    L.add(Cvob, "AI", 1.0, T1a, "ck", U2ab, "cAkI");
    // The traces of the two virtual matrices give aa + bb + 4 ab, since the mixed term enters each
    // with weight 2. Times 0.25 this is aa/4 + bb/4 + ab, which counts each distinct double once
    // for antisymmetric same-spin arrays. The oo matrices would give the same trace.
    double Ctr = 0.0;
    L.add1(&Ctr, "", 1.0, Cvva, "cc");
    L.add1(&Ctr, "", 1.0, Cvvb, "CC");

    L.add1(Q1a, "ai", 0.25 * Ctr, T1a, "ai");
    // Takes out of the scalar term the cases where T1 would share an occupied (k) or a virtual (c)
    // orbital with the doubles. The factor 0.5 undoes the double counting in C: the mixed part
    // ends up with -0.5 * 2.0 = -1.
    L.add(Q1a, "ai", -0.5, T1a, "ak", Cooa, "ki");
    L.add(Q1a, "ai", -0.5, T1a, "ci", Cvva, "ca");
    L.add(Q1a, "ai", 1.0, Cvoa, "ck", T2aa, "acik");
    L.add(Q1a, "ai", 1.0, Cvob, "CK", T2ab, "aCiK");
    L.add1(Q1b, "AI", 0.25 * Ctr, T1b, "AI");
    L.add(Q1b, "AI", -0.5, T1b, "AK", Coob, "KI");
    L.add(Q1b, "AI", -0.5, T1b, "CI", Cvvb, "CA");
    L.add(Q1b, "AI", 1.0, Cvob, "CK", T2bb, "ACIK");
    L.add(Q1b, "AI", 1.0, Cvoa, "ck", T2ab, "cAkI");
  }

  if (Q2aa) {
    clear();
    double* Booa = ooa; double* Boob = oob; double* Bvoa = voa; double* Bvob = vob;
    double* Bvva = vva; double* Bvvb = vvb;
    // As in the C matrices, the first index comes from U and the second from T. No spin factors
    // are needed because one singles amplitude has no pair to count twice.
    L.add(Booa, "ki", 1.0, T1a, "ci", U1a, "ck");
    L.add(Boob, "KI", 1.0, T1b, "CI", U1b, "CK");
    L.add(Bvva, "ca", 1.0, T1a, "ak", U1a, "ck");
    L.add(Bvvb, "CA", 1.0, T1b, "AK", U1b, "CK");
    // Here U1 is folded into T2, the reverse of the Cvo arrays, which fold T1 into U2.
    L.add(Bvoa, "ai", 1.0, U1a, "ck", T2aa, "acik");
    L.add(Bvoa, "ai", 1.0, U1b, "CK", T2ab, "aCiK");
    L.add(Bvob, "AI", 1.0, U1b, "CK", T2bb, "ACIK");
    L.add(Bvob, "AI", 1.0, U1a, "ck", T2ab, "cAkI");
    // The overlap of the singles, summed over both spins. Each target block needs this full sum,
    // so both traces must be in before the first use below.
    double Btr = 0.0;
    L.add1(&Btr, "", 1.0, Booa, "mm");
    L.add1(&Btr, "", 1.0, Boob, "MM");

    // {Bvo, T1} on the same-spin blocks, Bvoa T1b + T1a Bvob on the mixed one.
    ucc_t2_add_t1_outer(Q2aa, Q2bb, Q2ab, Bvoa, Bvob, T1a, 1.0, T1b, Noa, Nob, Nva, Nvb);
    L.add1(Q2aa, "abij", Btr, T2aa, "abij");
    // One subtraction for each of the four letters of the target. The i and j terms belong
    // together: exchanging i and j turns one into minus the other when T2aa is antisymmetric, so
    // dropping or altering just one would break the antisymmetry of Q2aa. The same holds for the a
    // and b terms.
    L.add(Q2aa, "abij", -1.0, Booa, "mi", T2aa, "abmj");
    L.add(Q2aa, "abij", -1.0, Booa, "mj", T2aa, "abim");
    L.add(Q2aa, "abij", -1.0, Bvva, "ca", T2aa, "cbij");
    L.add(Q2aa, "abij", -1.0, Bvva, "cb", T2aa, "acij");
    L.add1(Q2bb, "ABIJ", Btr, T2bb, "ABIJ");
    L.add(Q2bb, "ABIJ", -1.0, Boob, "MI", T2bb, "ABMJ");
    L.add(Q2bb, "ABIJ", -1.0, Boob, "MJ", T2bb, "ABIM");
    L.add(Q2bb, "ABIJ", -1.0, Bvvb, "CA", T2bb, "CBIJ");
    L.add(Q2bb, "ABIJ", -1.0, Bvvb, "CB", T2bb, "ACIJ");
    // In the mixed block a and i are alpha while B and J are beta, so there is no antisymmetry to
    // maintain and each letter is corrected by the matrix of its own spin.
    L.add1(Q2ab, "aBiJ", Btr, T2ab, "aBiJ");
    L.add(Q2ab, "aBiJ", -1.0, Booa, "mi", T2ab, "aBmJ");
    L.add(Q2ab, "aBiJ", -1.0, Boob, "MJ", T2ab, "aBiM");
    L.add(Q2ab, "aBiJ", -1.0, Bvva, "ca", T2ab, "cBiJ");
    L.add(Q2ab, "aBiJ", -1.0, Bvvb, "CB", T2ab, "aCiJ");
  }
}

// Must stay in step with the take calls in the function below, which allocates exactly this many
// doubles. With every extent equal to 1 the terms are 10 + 16 + 6 + 5 + 4 + 4 + 3 + 12 + 4 = 64,
// one for each of the 64 arrays carved there. Adding an intermediate means adding its size here.
ucc_count ucc_sd_hamiltonian_scratch(int Noa, int Nob, int Nva, int Nvb) {
  const i64 oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  const i64 voa = va * oa, vob = vb * ob;
  return {5 * (voa + vob) + 4 * (oa * oa + ob * ob + va * va + vb * vb) +
          3 * (voa * voa + vob * vob) + 5 * voa * vob +
          2 * (ob * ob * va * va + oa * oa * vb * vb) +
          2 * (oa * oa * oa * oa + ob * ob * ob * ob) + 3 * oa * oa * ob * ob +
          3 * (oa * oa * voa + ob * ob * vob + ob * ob * voa + oa * oa * vob) + voa * va * va +
          vob * vb * vb + vob * va * va + voa * vb * vb};
}

// Works in stages that must keep their order: products of H with T, integrals dressed with T1,
// intermediates that contain U, then the projections. Unlike the overlap routine it tests no
// pointer, so all five Q arrays must be valid; they are added to, not overwritten. The singles
// projections use intermediates with U2 and the doubles projections those with U1.
void ucc_sd_hamiltonian_projections(
    double* Q1a, double* Q1b, double* Q2aa, double* Q2bb, double* Q2ab, const double* U1a,
    const double* U1b, const double* U2aa, const double* U2bb, const double* U2ab,
    const double* T1a, const double* T1b, const double* T2aa, const double* T2bb,
    const double* T2ab, const double* Fooa, const double* Foob, const double* Fvva,
    const double* Fvvb, const double* Rooooaa, const double* Roooobb, const double* Rooooab,
    const double* Rvovoaa, const double* Rvovobb, const double* Rvovoab, const double* Rvovoba,
    const double* Rvvooab, const double* Rvvvvaa, const double* Rvvvvbb, const double* Rvvvvab,
    int Noa, int Nob, int Nva, int Nvb) {
  const Lettered L{Noa, Nob, Nva, Nvb};
  const i64 oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  const i64 voa = va * oa, vob = vb * ob;
  const i64 total = ucc_sd_hamiltonian_scratch(Noa, Nob, Nva, Nvb).n;
  MemDoubles scratch(total);
  // Every intermediate is built by accumulation, many from several terms, so the whole block
  // starts from zero once. No slot is reused later, which is why no further clearing is needed.
  std::memset(scratch.data(), 0, sizeof(double) * std::size_t(total));
  Carver cut{scratch.data()};
  // vo vectors.
  double* HTvoa = cut.take(voa);
  double* HTvob = cut.take(vob);
  double* U1T2voa = cut.take(voa);
  double* U1T2vob = cut.take(vob);
  double* T1U2voa = cut.take(voa);
  double* T1U2vob = cut.take(vob);
  double* U1H2voa = cut.take(voa);
  double* U1H2vob = cut.take(vob);
  double* U2H1voa = cut.take(voa);
  double* U2H1vob = cut.take(vob);
  // oo and vv matrices.
  double* U2T2ooa = cut.take(oa * oa);
  double* U2T2oob = cut.take(ob * ob);
  double* U1T1ooa = cut.take(oa * oa);
  double* U1T1oob = cut.take(ob * ob);
  double* U1H1ooa = cut.take(oa * oa);
  double* U1H1oob = cut.take(ob * ob);
  double* U2H2ooa = cut.take(oa * oa);
  double* U2H2oob = cut.take(ob * ob);
  double* U2T2vva = cut.take(va * va);
  double* U2T2vvb = cut.take(vb * vb);
  double* U1T1vva = cut.take(va * va);
  double* U1T1vvb = cut.take(vb * vb);
  double* U1H1vva = cut.take(va * va);
  double* U1H1vvb = cut.take(vb * vb);
  double* U2H2vva = cut.take(va * va);
  double* U2H2vvb = cut.take(vb * vb);
  // Doubles-shaped arrays.
  double* HTvvooaa = cut.take(voa * voa);
  double* HTvvoobb = cut.take(vob * vob);
  double* HTvvooab = cut.take(voa * vob);
  double* U2T2aaaa = cut.take(voa * voa);
  double* U2T2bbbb = cut.take(vob * vob);
  double* U2T2abab = cut.take(voa * vob);
  double* U2T2baba = cut.take(voa * vob);
  double* U2T2aabb = cut.take(ob * ob * va * va);
  double* U2T2bbaa = cut.take(oa * oa * vb * vb);
  double* U1Rvovoaa = cut.take(voa * voa);
  double* U1Rvovobb = cut.take(vob * vob);
  // In this group an ab suffix does not fix the size: U1Rvovoab has two alpha virtual and two beta
  // occupied axes, while U1Rvvooab has one axis of each kind and spin, voa * vob in all.
  double* U1Rvovoab = cut.take(ob * ob * va * va);
  double* U1Rvovoba = cut.take(oa * oa * vb * vb);
  double* U1Rvvooab = cut.take(voa * vob);
  double* U1Rvvooba = cut.take(voa * vob);
  // oooo arrays.
  double* U2T2ooooaa = cut.take(oa * oa * oa * oa);
  double* U2T2oooobb = cut.take(ob * ob * ob * ob);
  double* U2T2ooooab = cut.take(oa * oa * ob * ob);
  double* U1Rooooaa = cut.take(oa * oa * oa * oa);
  double* U1Roooobb = cut.take(ob * ob * ob * ob);
  double* U1Rooooab = cut.take(oa * oa * ob * ob);
  double* U1Rooooba = cut.take(oa * oa * ob * ob);
  // vooo arrays.
  double* U1T2voooaa = cut.take(oa * oa * voa);
  double* U1T2vooobb = cut.take(ob * ob * vob);
  double* U1T2voooab = cut.take(ob * ob * voa);
  double* U1T2voooba = cut.take(oa * oa * vob);
  double* DRvoooaa = cut.take(oa * oa * voa);
  double* DRvooobb = cut.take(ob * ob * vob);
  double* DRvoooab = cut.take(ob * ob * voa);
  double* DRvoooba = cut.take(oa * oa * vob);
  double* U2Rvoooaa = cut.take(oa * oa * voa);
  double* U2Rvooobb = cut.take(ob * ob * vob);
  double* U2Rvoooab = cut.take(ob * ob * voa);
  double* U2Rvoooba = cut.take(oa * oa * vob);
  // vvvo arrays.
  double* DRvvvoaa = cut.take(voa * va * va);
  double* DRvvvobb = cut.take(vob * vb * vb);
  double* DRvvvoab = cut.take(vob * va * va);
  double* DRvvvoba = cut.take(voa * vb * vb);

  // --- Hamiltonian products of T ---------------------------------------------
  L.add(HTvoa, "ai", -1.0, Fooa, "ki", T1a, "ak");
  L.add(HTvoa, "ai", 1.0, Fvva, "ca", T1a, "ci");
  // The same-spin coupling enters through Rvovoaa with a minus sign, while the coupling to the
  // other spin uses Rvvooab with a plus sign. Rvvooab is stored alpha first, so the beta vector
  // below reads the same array as cAkI.
  L.add(HTvoa, "ai", -1.0, Rvovoaa, "ciak", T1a, "ck");
  L.add(HTvoa, "ai", 1.0, Rvvooab, "aFiK", T1b, "FK");
  L.add(HTvob, "AI", -1.0, Foob, "KI", T1b, "AK");
  L.add(HTvob, "AI", 1.0, Fvvb, "FA", T1b, "FI");
  L.add(HTvob, "AI", -1.0, Rvovobb, "FIAK", T1b, "FK");
  L.add(HTvob, "AI", 1.0, Rvvooab, "cAkI", T1a, "ck");

  L.add(HTvvooaa, "abij", -1.0, Fooa, "mi", T2aa, "abmj");
  L.add(HTvvooaa, "abij", -1.0, Fooa, "mj", T2aa, "abim");
  L.add(HTvvooaa, "abij", 1.0, T2aa, "cbij", Fvva, "ca");
  L.add(HTvvooaa, "abij", 1.0, T2aa, "acij", Fvva, "cb");
  // The sum over c and d visits each same-spin pair in both orders, hence 0.5; the sum over k and
  // l further down is halved for the same reason.
  L.add(HTvvooaa, "abij", 0.5, T2aa, "cdij", Rvvvvaa, "cdab");
  // These four terms cover every pairing of a or b with i or j. They share one sign because the
  // permutation sign sits in the letter order of T2aa: cbkj, ackj, cbik and acik each put the
  // summed letters in the place of the ones they replace.
  L.add(HTvvooaa, "abij", -1.0, Rvovoaa, "ciak", T2aa, "cbkj");
  L.add(HTvvooaa, "abij", -1.0, Rvovoaa, "cibk", T2aa, "ackj");
  L.add(HTvvooaa, "abij", -1.0, Rvovoaa, "cjak", T2aa, "cbik");
  L.add(HTvvooaa, "abij", -1.0, Rvovoaa, "cjbk", T2aa, "acik");
  // T2ab has no same-spin pair whose exchange could supply a sign, so the antisymmetrization over
  // a, b and i, j is written out as plus, minus, minus, plus. All four terms are needed.
  L.add(HTvvooaa, "abij", 1.0, T2ab, "bFjK", Rvvooab, "aFiK");
  L.add(HTvvooaa, "abij", -1.0, T2ab, "aFjK", Rvvooab, "bFiK");
  L.add(HTvvooaa, "abij", -1.0, Rvvooab, "aFjK", T2ab, "bFiK");
  L.add(HTvvooaa, "abij", 1.0, T2ab, "aFiK", Rvvooab, "bFjK");
  L.add(HTvvooaa, "abij", 0.5, T2aa, "abkl", Rooooaa, "klij");

  L.add(HTvvoobb, "ABIJ", -1.0, Foob, "MI", T2bb, "ABMJ");
  L.add(HTvvoobb, "ABIJ", -1.0, Foob, "MJ", T2bb, "ABIM");
  L.add(HTvvoobb, "ABIJ", 1.0, T2bb, "FBIJ", Fvvb, "FA");
  L.add(HTvvoobb, "ABIJ", 1.0, T2bb, "AFIJ", Fvvb, "FB");
  L.add(HTvvoobb, "ABIJ", 0.5, T2bb, "FDIJ", Rvvvvbb, "FDAB");
  L.add(HTvvoobb, "ABIJ", -1.0, Rvovobb, "FIAK", T2bb, "FBKJ");
  L.add(HTvvoobb, "ABIJ", -1.0, Rvovobb, "FIBK", T2bb, "AFKJ");
  L.add(HTvvoobb, "ABIJ", -1.0, Rvovobb, "FJAK", T2bb, "FBIK");
  L.add(HTvvoobb, "ABIJ", -1.0, Rvovobb, "FJBK", T2bb, "AFIK");
  L.add(HTvvoobb, "ABIJ", 1.0, T2ab, "cBkJ", Rvvooab, "cAkI");
  L.add(HTvvoobb, "ABIJ", -1.0, T2ab, "cAkJ", Rvvooab, "cBkI");
  L.add(HTvvoobb, "ABIJ", -1.0, Rvvooab, "cAkJ", T2ab, "cBkI");
  L.add(HTvvoobb, "ABIJ", 1.0, T2ab, "cAkI", Rvvooab, "cBkJ");
  L.add(HTvvoobb, "ABIJ", 0.5, T2bb, "ABKL", Roooobb, "KLIJ");

  L.add(HTvvooab, "aBiJ", -1.0, Fooa, "mi", T2ab, "aBmJ");
  L.add(HTvvooab, "aBiJ", -1.0, Foob, "MJ", T2ab, "aBiM");
  L.add(HTvvooab, "aBiJ", 1.0, T2ab, "cBiJ", Fvva, "ca");
  L.add(HTvvooab, "aBiJ", 1.0, T2ab, "aFiJ", Fvvb, "FB");
  // No 0.5 here, in contrast to the same-spin ladders: c and D differ in spin, so each pair is
  // visited once. The kL sum that closes this block is unhalved for the same reason.
  L.add(HTvvooab, "aBiJ", 1.0, T2ab, "cDiJ", Rvvvvab, "cDaB");
  L.add(HTvvooab, "aBiJ", 1.0, T2bb, "FBKJ", Rvvooab, "aFiK");
  L.add(HTvvooab, "aBiJ", -1.0, T2ab, "aFiK", Rvovobb, "FJBK");
  L.add(HTvvooab, "aBiJ", -1.0, Rvovoab, "cJaK", T2ab, "cBiK");
  L.add(HTvvooab, "aBiJ", 1.0, T2aa, "acik", Rvvooab, "cBkJ");
  L.add(HTvvooab, "aBiJ", -1.0, T2ab, "cBkJ", Rvovoaa, "ciak");
  L.add(HTvvooab, "aBiJ", -1.0, Rvovoba, "FiBk", T2ab, "aFkJ");
  L.add(HTvvooab, "aBiJ", 1.0, T2ab, "aBkL", Rooooab, "kLiJ");

  // --- Singles-dressed integrals -----------------------------------------------
  L.add(DRvvvoaa, "dcbi", 1.0, T1a, "ei", Rvvvvaa, "dcbe");
  // This term and the next differ by exchanging d and c and the sign, which keeps DRvvvoaa
  // antisymmetric in its first two axes. The singles projections depend on that when they write
  // the letters as adci or dcbi.
  L.add(DRvvvoaa, "dcbi", 1.0, T1a, "dk", Rvovoaa, "ckbi");
  L.add(DRvvvoaa, "dcbi", -1.0, T1a, "ck", Rvovoaa, "dkbi");
  L.add(DRvvvobb, "DFBI", 1.0, T1b, "EI", Rvvvvbb, "DFBE");
  L.add(DRvvvobb, "DFBI", 1.0, T1b, "DK", Rvovobb, "FKBI");
  L.add(DRvvvobb, "DFBI", -1.0, T1b, "FK", Rvovobb, "DKBI");
  L.add(DRvvvoab, "dFbI", 1.0, T1b, "EI", Rvvvvab, "dFbE");
  L.add(DRvvvoab, "dFbI", -1.0, Rvovoab, "dKbI", T1b, "FK");
  L.add(DRvvvoab, "dFbI", -1.0, Rvvooab, "bFkI", T1a, "dk");
  // The ba arrays put the beta letter first, but Rvvvvab is stored alpha first, so the target DcBi
  // reads it as cDeB with both pairs exchanged. The vooo counterpart reads Rooooab as jLiK for
  // BjKi in the same way.
  L.add(DRvvvoba, "DcBi", 1.0, T1a, "ei", Rvvvvab, "cDeB");
  L.add(DRvvvoba, "DcBi", -1.0, Rvovoba, "DkBi", T1a, "ck");
  L.add(DRvvvoba, "DcBi", -1.0, Rvvooab, "cBiK", T1b, "DK");

  L.add(DRvoooaa, "bjki", 1.0, T1a, "bl", Rooooaa, "ljki");
  // Together with the next line this is antisymmetric in k and i, the two occupied axes between
  // which T1 and the integral are shared out.
  L.add(DRvoooaa, "bjki", -1.0, Rvovoaa, "bjci", T1a, "ck");
  L.add(DRvoooaa, "bjki", 1.0, T1a, "ci", Rvovoaa, "bjck");
  L.add(DRvooobb, "BJKI", 1.0, T1b, "BL", Roooobb, "LJKI");
  L.add(DRvooobb, "BJKI", -1.0, Rvovobb, "BJFI", T1b, "FK");
  L.add(DRvooobb, "BJKI", 1.0, T1b, "FI", Rvovobb, "BJFK");
  L.add(DRvoooab, "bJkI", 1.0, T1a, "bl", Rooooab, "lJkI");
  L.add(DRvoooab, "bJkI", -1.0, Rvovoab, "bJcI", T1a, "ck");
  L.add(DRvoooab, "bJkI", -1.0, Rvvooab, "bDkJ", T1b, "DI");
  L.add(DRvoooba, "BjKi", 1.0, T1b, "BL", Rooooab, "jLiK");
  L.add(DRvoooba, "BjKi", -1.0, Rvovoba, "BjDi", T1b, "DK");
  L.add(DRvoooba, "BjKi", -1.0, Rvvooab, "dBjK", T1a, "di");

  // --- Intermediates holding U ---------------------------------------------------
  L.add(U1T1ooa, "ji", 1.0, U1a, "aj", T1a, "ai");
  // In the U1T1 matrices the first index comes from U1 and the second from T1. The U1H1, U2T2 and
  // U2H2 matrices below are the other way round, with the U index second, so the letters cannot be
  // carried over from one family to another.
  L.add(U1T1oob, "JI", 1.0, U1b, "AJ", T1b, "AI");
  L.add(U1T1vva, "ba", 1.0, U1a, "bi", T1a, "ai");
  L.add(U1T1vvb, "BA", 1.0, U1b, "BI", T1b, "AI");
  double U1T1 = 0.0;
  L.add1(&U1T1, "", 1.0, U1T1ooa, "ii");
  L.add1(&U1T1, "", 1.0, U1T1oob, "II");

  // The scalar of the singles with the singles products of H, before the
  // dressed corrections of the oo and vv matrices below.
  double U1H1 = 0.0;
  L.add(&U1H1, "", 1.0, U1a, "ai", HTvoa, "ai");
  L.add(&U1H1, "", 1.0, U1b, "AI", HTvob, "AI");
  // Here the first index belongs to the H product and the second to U1: in kj, j is the occupied
  // orbital of U1.
  L.add(U1H1ooa, "kj", 1.0, U1a, "aj", HTvoa, "ak");
  L.add(U1H1oob, "KJ", 1.0, U1b, "AJ", HTvob, "AK");
  L.add(U1H1vva, "ba", 1.0, U1a, "ai", HTvoa, "bi");
  L.add(U1H1vvb, "BA", 1.0, U1b, "AI", HTvob, "BI");

  // Each array keeps one virtual and one occupied axis open on both U2 and T2 and sums the rest,
  // with T2 letters before U2 letters in each pair. The oo and vv matrices below are obtained as
  // partial traces, so these six arrays must be complete first.
  L.add(U2T2aaaa, "baji", 1.0, U2aa, "acik", T2aa, "bcjk");
  L.add(U2T2aaaa, "baji", 1.0, U2ab, "aFiK", T2ab, "bFjK");
  L.add(U2T2bbbb, "BAJI", 1.0, U2bb, "AFIK", T2bb, "BFJK");
  L.add(U2T2bbbb, "BAJI", 1.0, U2ab, "cAkI", T2ab, "cBkJ");
  L.add(U2T2abab, "bAjI", 1.0, U2ab, "cAkI", T2aa, "bcjk");
  L.add(U2T2abab, "bAjI", 1.0, U2bb, "AFIK", T2ab, "bFjK");
  L.add(U2T2baba, "BaJi", 1.0, U2ab, "aFiK", T2bb, "BFJK");
  L.add(U2T2baba, "BaJi", 1.0, U2aa, "acik", T2ab, "cBkJ");
  L.add(U2T2aabb, "baJI", 1.0, U2ab, "aFkI", T2ab, "bFkJ");
  L.add(U2T2bbaa, "BAji", 1.0, U2ab, "cAiK", T2ab, "cBjK");
  // No explicit 2.0 is needed here. The aaaa array already contains the mixed product once and the
  // bbaa trace adds it again, so the result is aa + 2 ab, the same weighting that Cooa has in the
  // overlap routine.
  L.add1(U2T2ooa, "ji", 1.0, U2T2aaaa, "aaji");
  L.add1(U2T2ooa, "ji", 1.0, U2T2bbaa, "AAji");
  L.add1(U2T2oob, "JI", 1.0, U2T2bbbb, "AAJI");
  L.add1(U2T2oob, "JI", 1.0, U2T2aabb, "aaJI");
  L.add1(U2T2vva, "ba", 1.0, U2T2aaaa, "baii");
  L.add1(U2T2vva, "ba", 1.0, U2T2aabb, "baII");
  L.add1(U2T2vvb, "BA", 1.0, U2T2bbbb, "BAII");
  L.add1(U2T2vvb, "BA", 1.0, U2T2bbaa, "BAii");
  // Comes to aa + bb + 4 ab, and is multiplied by 0.25 where the singles projections use it.
  double U2T2 = 0.0;
  L.add1(&U2T2, "", 1.0, U2T2ooa, "ii");
  L.add1(&U2T2, "", 1.0, U2T2oob, "II");

  L.add(U2T2ooooaa, "klij", 1.0, U2aa, "cdij", T2aa, "cdkl");
  L.add(U2T2oooobb, "KLIJ", 1.0, U2bb, "FDIJ", T2bb, "FDKL");
  // The 2.0 matches the double count of the same-spin cd sums above. It is undone where the array
  // is used: -0.5 * 2.0 gives the mixed term a weight of -1.
  L.add(U2T2ooooab, "kLiJ", 2.0, U2ab, "cDiJ", T2ab, "cDkL");

  // Contracted directly from the doubles rather than by partial traces, so the mixed terms need
  // the explicit 2.0 to follow the same convention as U2T2.
  L.add(U2H2ooa, "ji", 1.0, U2aa, "abik", HTvvooaa, "abjk");
  L.add(U2H2ooa, "ji", 2.0, U2ab, "aBiK", HTvvooab, "aBjK");
  L.add(U2H2oob, "JI", 1.0, U2bb, "ABIK", HTvvoobb, "ABJK");
  L.add(U2H2oob, "JI", 2.0, U2ab, "aBkI", HTvvooab, "aBkJ");
  double U2H2 = 0.0;
  L.add1(&U2H2, "", 1.0, U2H2ooa, "ii");
  L.add1(&U2H2, "", 1.0, U2H2oob, "II");
  L.add(U2H2vva, "ba", 1.0, U2aa, "acij", HTvvooaa, "bcij");
  L.add(U2H2vva, "ba", 2.0, U2ab, "aFiJ", HTvvooab, "bFiJ");
  L.add(U2H2vvb, "BA", 1.0, U2bb, "AFIJ", HTvvoobb, "BFIJ");
  L.add(U2H2vvb, "BA", 2.0, U2ab, "cAiJ", HTvvooab, "cBiJ");

  // Four families of singles-shaped vectors follow the same pattern: a singles vector is
  // contracted into one pair of axes of a doubles array, once per spin of the summed pair. They
  // differ in which factor is U and which is T or its H product.
  L.add(U1T2voa, "ai", 1.0, U1a, "ck", T2aa, "acik");
  L.add(U1T2voa, "ai", 1.0, U1b, "FK", T2ab, "aFiK");
  L.add(U1T2vob, "AI", 1.0, U1b, "FK", T2bb, "AFIK");
  L.add(U1T2vob, "AI", 1.0, U1a, "ck", T2ab, "cAkI");
  L.add(T1U2voa, "ai", 1.0, T1a, "ck", U2aa, "acik");
  L.add(T1U2voa, "ai", 1.0, T1b, "FK", U2ab, "aFiK");
  L.add(T1U2vob, "AI", 1.0, T1b, "FK", U2bb, "AFIK");
  L.add(T1U2vob, "AI", 1.0, T1a, "ck", U2ab, "cAkI");
  L.add(U1H2voa, "ai", 1.0, U1a, "ck", HTvvooaa, "acik");
  L.add(U1H2voa, "ai", 1.0, U1b, "FK", HTvvooab, "aFiK");
  L.add(U1H2vob, "AI", 1.0, U1b, "FK", HTvvoobb, "AFIK");
  L.add(U1H2vob, "AI", 1.0, U1a, "ck", HTvvooab, "cAkI");

  L.add(U2H1voa, "ai", 1.0, U2aa, "acik", HTvoa, "ck");
  L.add(U2H1voa, "ai", 1.0, U2ab, "aFiK", HTvob, "FK");
  // Beyond the plain H product, U2 also closes over the dressed integrals. The same-spin sums over
  // d, c and over k, l are halved because both orders occur; the mixed ones are not.
  L.add(U2H1voa, "ai", 0.5, U2aa, "dcik", DRvvvoaa, "dcak");
  L.add(U2H1voa, "ai", 1.0, U2ab, "dFiK", DRvvvoab, "dFaK");
  L.add(U2H1voa, "ai", 0.5, U2aa, "cakl", DRvoooaa, "cikl");
  L.add(U2H1voa, "ai", 1.0, U2ab, "aDkL", DRvoooba, "DiLk");
  L.add(U2H1vob, "AI", 1.0, U2bb, "AFIK", HTvob, "FK");
  L.add(U2H1vob, "AI", 1.0, U2ab, "cAkI", HTvoa, "ck");
  L.add(U2H1vob, "AI", 0.5, U2bb, "DFIK", DRvvvobb, "DFAK");
  L.add(U2H1vob, "AI", 1.0, U2ab, "cDkI", DRvvvoba, "DcAk");
  L.add(U2H1vob, "AI", 0.5, U2bb, "FAKL", DRvooobb, "FIKL");
  L.add(U2H1vob, "AI", 1.0, U2ab, "cAkL", DRvoooab, "cIkL");

  L.add(U1Rvovoaa, "djbi", 1.0, U1a, "cj", DRvvvoaa, "dcbi");
  L.add(U1Rvovobb, "DJBI", 1.0, U1b, "FJ", DRvvvobb, "DFBI");
  L.add(U1Rvovoab, "dJbI", 1.0, U1b, "FJ", DRvvvoab, "dFbI");
  L.add(U1Rvovoba, "DjBi", 1.0, U1a, "cj", DRvvvoba, "DcBi");
  // The same DRvvvoab serves two arrays: U1b closes its beta axis F to give U1Rvovoab above, and
  // U1a closes its alpha axis d to give this one. DRvvvoba is split in the same manner.
  L.add(U1Rvvooab, "bFjI", 1.0, U1a, "dj", DRvvvoab, "dFbI");
  L.add(U1Rvvooba, "BcJi", 1.0, U1b, "DJ", DRvvvoba, "DcBi");
  L.add(U1Rooooaa, "ljki", 1.0, U1a, "bl", DRvoooaa, "bjki");
  L.add(U1Roooobb, "LJKI", 1.0, U1b, "BL", DRvooobb, "BJKI");
  L.add(U1Rooooab, "lJkI", 1.0, U1a, "bl", DRvoooab, "bJkI");
  L.add(U1Rooooba, "LjKi", 1.0, U1b, "BL", DRvoooba, "BjKi");

  // The dressed corrections of the singles-Hamiltonian oo and vv matrices.
  L.add1(U1H1vva, "ba", -1.0, U1Rvovoaa, "biai");
  // Closes the occupied loop over the other spin as well. These matrices are read in the doubles
  // projections, so the corrections must come after the U1R arrays are filled and before that
  // section.
  L.add1(U1H1vva, "ba", -1.0, U1Rvovoab, "bIaI");
  L.add1(U1H1vvb, "BA", -1.0, U1Rvovobb, "BIAI");
  L.add1(U1H1vvb, "BA", -1.0, U1Rvovoba, "BiAi");
  L.add1(U1H1ooa, "kj", -1.0, U1Rooooaa, "ljlk");
  L.add1(U1H1ooa, "kj", -1.0, U1Rooooba, "LjLk");
  L.add1(U1H1oob, "KJ", -1.0, U1Roooobb, "LJLK");
  L.add1(U1H1oob, "KJ", -1.0, U1Rooooab, "lJlK");

  // The 0.25 combines two halves, one for the d, c pair summed here and one for the occupied pair
  // summed when T2 is applied later with factor 1.0. The mixed arrays carry 0.5 and are later
  // applied with -2.0, which gives a net weight of -1.
  L.add(U2Rvoooaa, "bkji", 0.25, U2aa, "dcji", DRvvvoaa, "dcbk");
  L.add(U2Rvooobb, "BKJI", 0.25, U2bb, "DFJI", DRvvvobb, "DFBK");
  L.add(U2Rvoooab, "bKiJ", 0.5, U2ab, "dFiJ", DRvvvoab, "dFbK");
  L.add(U2Rvoooba, "BkJi", 0.5, U2ab, "cDiJ", DRvvvoba, "DcBk");

  // Sums just the virtual letter of U1 and leaves its occupied letter open as the second axis,
  // which is why T2 turns into a vooo array. In the ba version the beta virtual leads although
  // T2ab is read as cAiJ.
  L.add(U1T2voooaa, "akji", 1.0, U1a, "ck", T2aa, "acji");
  L.add(U1T2vooobb, "AKJI", 1.0, U1b, "FK", T2bb, "AFJI");
  L.add(U1T2voooab, "aKjI", 1.0, U1b, "FK", T2ab, "aFjI");
  L.add(U1T2voooba, "AkJi", 1.0, U1a, "ck", T2ab, "cAiJ");

  // --- Singles projections -------------------------------------------------------
  L.add1(Q1a, "ai", 0.25 * U2T2, HTvoa, "ai");
  // H acts once, either on T1 or on T2, so each overlap term appears twice: U2T2 with the H
  // product of the singles, and U2H2 with the bare T1. The 0.5 and 0.25 weights are those of the
  // overlap routine.
  L.add1(Q1a, "ai", 0.25 * U2H2, T1a, "ai");
  L.add(Q1a, "ai", -0.5, HTvoa, "ak", U2T2ooa, "ik");
  L.add(Q1a, "ai", -0.5, HTvoa, "ci", U2T2vva, "ac");
  L.add(Q1a, "ai", -0.5, U2H2ooa, "ik", T1a, "ak");
  L.add(Q1a, "ai", -0.5, U2H2vva, "ac", T1a, "ci");
  L.add(Q1a, "ai", 1.0, T1U2voa, "ck", HTvvooaa, "acik");
  L.add(Q1a, "ai", 1.0, T1U2vob, "FK", HTvvooab, "aFiK");
  L.add(Q1a, "ai", 1.0, T2aa, "acik", U2H1voa, "ck");
  L.add(Q1a, "ai", 1.0, T2ab, "aFiK", U2H1vob, "FK");
  L.add(Q1a, "ai", 1.0, T2aa, "ackl", U2Rvoooaa, "cikl");
  // Net weight -2.0 * 0.5 = -1, given the 0.5 already inside U2Rvoooba.
  L.add(Q1a, "ai", -2.0, T2ab, "aFkL", U2Rvoooba, "FiLk");
  L.add(Q1a, "ai", -0.5, DRvvvoaa, "adci", U2T2vva, "cd");
  // The sign differs from the line above because of the letter order, not the physics: DRvvvoaa is
  // read as adci, and exchanging its first two axes to match DaFi turns -0.5 into +0.5.
  L.add(Q1a, "ai", 0.5, U2T2vvb, "FD", DRvvvoba, "DaFi");
  L.add(Q1a, "ai", 0.5, U2T2ooa, "kl", DRvoooaa, "akil");
  L.add(Q1a, "ai", 0.5, U2T2oob, "KL", DRvoooab, "aKiL");
  L.add(Q1a, "ai", 1.0, U2T2aaaa, "cdik", DRvvvoaa, "adck");
  L.add(Q1a, "ai", -1.0, DRvvvoba, "DaFk", U2T2bbaa, "FDik");
  L.add(Q1a, "ai", 1.0, U2T2abab, "cDiK", DRvvvoab, "aDcK");
  L.add(Q1a, "ai", 1.0, U2T2aaaa, "ackl", DRvoooaa, "ckli");
  L.add(Q1a, "ai", -1.0, DRvoooab, "cKiL", U2T2aabb, "acKL");
  L.add(Q1a, "ai", 1.0, U2T2abab, "aDkL", DRvoooba, "DkLi");
  // One half for the c, d pair already summed in U2T2ooooaa and one half for the l, j pair summed
  // here give 0.25. The mixed line below needs neither, so its -0.5 just cancels the 2.0 stored in
  // the array.
  L.add(Q1a, "ai", 0.25, U2T2ooooaa, "kilj", DRvoooaa, "aklj");
  L.add(Q1a, "ai", -0.5, U2T2ooooab, "iKlL", DRvoooab, "aKlL");

  // The beta block mirrors the alpha one with the case of the letters exchanged, except that T2ab,
  // HTvvooab and U2T2ooooab keep their alpha-first storage and are read as cAkI or kIlL. A change
  // to a term above needs its counterpart here.
  L.add1(Q1b, "AI", 0.25 * U2T2, HTvob, "AI");
  L.add1(Q1b, "AI", 0.25 * U2H2, T1b, "AI");
  L.add(Q1b, "AI", -0.5, HTvob, "AK", U2T2oob, "IK");
  L.add(Q1b, "AI", -0.5, HTvob, "FI", U2T2vvb, "AF");
  L.add(Q1b, "AI", -0.5, U2H2oob, "IK", T1b, "AK");
  L.add(Q1b, "AI", -0.5, U2H2vvb, "AF", T1b, "FI");
  L.add(Q1b, "AI", 1.0, T1U2vob, "FK", HTvvoobb, "AFIK");
  L.add(Q1b, "AI", 1.0, T1U2voa, "ck", HTvvooab, "cAkI");
  L.add(Q1b, "AI", 1.0, T2bb, "AFIK", U2H1vob, "FK");
  L.add(Q1b, "AI", 1.0, T2ab, "cAkI", U2H1voa, "ck");
  L.add(Q1b, "AI", 1.0, T2bb, "AFKL", U2Rvooobb, "FIKL");
  L.add(Q1b, "AI", -2.0, T2ab, "cAkL", U2Rvoooab, "cIkL");
  L.add(Q1b, "AI", -0.5, DRvvvobb, "ADFI", U2T2vvb, "FD");
  L.add(Q1b, "AI", 0.5, U2T2vva, "cd", DRvvvoab, "dAcI");
  L.add(Q1b, "AI", 0.5, U2T2oob, "KL", DRvooobb, "AKIL");
  L.add(Q1b, "AI", 0.5, U2T2ooa, "kl", DRvoooba, "AkIl");
  L.add(Q1b, "AI", 1.0, U2T2bbbb, "FDIK", DRvvvobb, "ADFK");
  L.add(Q1b, "AI", -1.0, DRvvvoab, "dAcK", U2T2aabb, "cdIK");
  L.add(Q1b, "AI", 1.0, U2T2baba, "FdIk", DRvvvoba, "AdFk");
  L.add(Q1b, "AI", 1.0, U2T2bbbb, "AFKL", DRvooobb, "FKLI");
  L.add(Q1b, "AI", -1.0, DRvoooba, "FkIl", U2T2bbaa, "AFkl");
  L.add(Q1b, "AI", 1.0, U2T2baba, "AdKl", DRvoooab, "dKlI");
  L.add(Q1b, "AI", 0.25, U2T2oooobb, "KILJ", DRvooobb, "AKLJ");
  L.add(Q1b, "AI", -0.5, U2T2ooooab, "kIlL", DRvoooba, "AkLl");

  // --- Doubles projections -------------------------------------------------------
  L.add1(Q2aa, "abij", U1T1, HTvvooaa, "abij");
  L.add1(Q2aa, "abij", U1H1, T2aa, "abij");
  // An outer product of two vectors needs four terms to be antisymmetric in a, b and in i, j: plus
  // for ai with bj and for bj with ai, minus for the two crossed pairings. Leaving one out would
  // put a part into Q2aa that has the wrong symmetry.
  L.add(Q2aa, "abij", 1.0, U1T2voa, "bj", HTvoa, "ai");
  L.add(Q2aa, "abij", -1.0, HTvoa, "bi", U1T2voa, "aj");
  L.add(Q2aa, "abij", 1.0, U1T2voa, "ai", HTvoa, "bj");
  L.add(Q2aa, "abij", -1.0, HTvoa, "aj", U1T2voa, "bi");
  L.add(Q2aa, "abij", 1.0, T1a, "bj", U1H2voa, "ai");
  L.add(Q2aa, "abij", -1.0, U1H2voa, "aj", T1a, "bi");
  L.add(Q2aa, "abij", 1.0, T1a, "ai", U1H2voa, "bj");
  L.add(Q2aa, "abij", -1.0, U1H2voa, "bi", T1a, "aj");
  // These are subtractions although the factor is +1: HTvvooaa is read as abjk instead of abkj,
  // and that exchange supplies the minus sign. The next seven terms hide their signs in the letter
  // order in the same way; the mixed block writes -1.0 openly.
  L.add(Q2aa, "abij", 1.0, U1T1ooa, "ki", HTvvooaa, "abjk");
  L.add(Q2aa, "abij", 1.0, U1T1ooa, "kj", HTvvooaa, "abki");
  L.add(Q2aa, "abij", 1.0, U1T1vva, "cb", HTvvooaa, "acji");
  L.add(Q2aa, "abij", 1.0, U1T1vva, "ca", HTvvooaa, "bcij");
  L.add(Q2aa, "abij", 1.0, T2aa, "abjk", U1H1ooa, "ik");
  L.add(Q2aa, "abij", 1.0, T2aa, "abki", U1H1ooa, "jk");
  L.add(Q2aa, "abij", 1.0, T2aa, "bcij", U1H1vva, "ac");
  L.add(Q2aa, "abij", 1.0, T2aa, "caij", U1H1vva, "bc");
  L.add(Q2aa, "abij", -1.0, DRvvvoaa, "abci", U1T2voa, "cj");
  L.add(Q2aa, "abij", 1.0, U1T2voa, "ci", DRvvvoaa, "abcj");
  L.add(Q2aa, "abij", 1.0, U1T2voa, "bk", DRvoooaa, "akij");
  L.add(Q2aa, "abij", -1.0, DRvoooaa, "bkij", U1T2voa, "ak");
  L.add(Q2aa, "abij", 1.0, T2aa, "cbjk", U1Rvovoaa, "akci");
  L.add(Q2aa, "abij", 1.0, T2aa, "acjk", U1Rvovoaa, "bkci");
  L.add(Q2aa, "abij", 1.0, T2aa, "cbki", U1Rvovoaa, "akcj");
  L.add(Q2aa, "abij", 1.0, T2aa, "acki", U1Rvovoaa, "bkcj");
  // With a mixed T2 the exchange signs cannot be hidden in the letters, so the four permutations
  // carry them explicitly, as in HTvvooaa.
  L.add(Q2aa, "abij", 1.0, T2ab, "bFjK", U1Rvvooba, "FaKi");
  L.add(Q2aa, "abij", -1.0, U1Rvvooba, "FbKi", T2ab, "aFjK");
  L.add(Q2aa, "abij", -1.0, U1Rvvooba, "FaKj", T2ab, "bFiK");
  L.add(Q2aa, "abij", 1.0, T2ab, "aFiK", U1Rvvooba, "FbKj");
  // No 0.5, since c is virtual and k occupied and the sum meets each combination once.
  L.add(Q2aa, "abij", -1.0, DRvvvoaa, "abck", U1T2voooaa, "ckij");
  L.add(Q2aa, "abij", 1.0, U1T2voooaa, "bljk", DRvoooaa, "akil");
  L.add(Q2aa, "abij", -1.0, DRvoooaa, "bkil", U1T2voooaa, "aljk");
  L.add(Q2aa, "abij", 1.0, U1T2voooaa, "blki", DRvoooaa, "akjl");
  L.add(Q2aa, "abij", -1.0, DRvoooaa, "bkjl", U1T2voooaa, "alki");
  L.add(Q2aa, "abij", 1.0, U1T2voooab, "bLjK", DRvoooab, "aKiL");
  L.add(Q2aa, "abij", -1.0, DRvoooab, "bKiL", U1T2voooab, "aLjK");
  L.add(Q2aa, "abij", -1.0, DRvoooab, "aKjL", U1T2voooab, "bLiK");
  L.add(Q2aa, "abij", 1.0, U1T2voooab, "aLiK", DRvoooab, "bKjL");
  // The factor is 1.0 although both k and l are summed: l comes from U1 and k from the dressed
  // integral, so exchanging them does not repeat the same term. This differs from the Rooooaa
  // ladder in HTvvooaa, which is halved.
  L.add(Q2aa, "abij", 1.0, T2aa, "abkl", U1Rooooaa, "lkij");

  // Spin mirror of the Q2aa block. The coupling to alpha orbitals goes through U1Rvvooab here,
  // where the block above used U1Rvvooba.
  L.add1(Q2bb, "ABIJ", U1T1, HTvvoobb, "ABIJ");
  L.add1(Q2bb, "ABIJ", U1H1, T2bb, "ABIJ");
  L.add(Q2bb, "ABIJ", 1.0, U1T2vob, "BJ", HTvob, "AI");
  L.add(Q2bb, "ABIJ", -1.0, HTvob, "BI", U1T2vob, "AJ");
  L.add(Q2bb, "ABIJ", 1.0, U1T2vob, "AI", HTvob, "BJ");
  L.add(Q2bb, "ABIJ", -1.0, HTvob, "AJ", U1T2vob, "BI");
  L.add(Q2bb, "ABIJ", 1.0, T1b, "BJ", U1H2vob, "AI");
  L.add(Q2bb, "ABIJ", -1.0, U1H2vob, "AJ", T1b, "BI");
  L.add(Q2bb, "ABIJ", 1.0, T1b, "AI", U1H2vob, "BJ");
  L.add(Q2bb, "ABIJ", -1.0, U1H2vob, "BI", T1b, "AJ");
  L.add(Q2bb, "ABIJ", 1.0, U1T1oob, "KI", HTvvoobb, "ABJK");
  L.add(Q2bb, "ABIJ", 1.0, U1T1oob, "KJ", HTvvoobb, "ABKI");
  L.add(Q2bb, "ABIJ", 1.0, U1T1vvb, "FB", HTvvoobb, "AFJI");
  L.add(Q2bb, "ABIJ", 1.0, U1T1vvb, "FA", HTvvoobb, "BFIJ");
  L.add(Q2bb, "ABIJ", 1.0, T2bb, "ABJK", U1H1oob, "IK");
  L.add(Q2bb, "ABIJ", 1.0, T2bb, "ABKI", U1H1oob, "JK");
  L.add(Q2bb, "ABIJ", 1.0, T2bb, "BFIJ", U1H1vvb, "AF");
  L.add(Q2bb, "ABIJ", 1.0, T2bb, "FAIJ", U1H1vvb, "BF");
  L.add(Q2bb, "ABIJ", -1.0, DRvvvobb, "ABFI", U1T2vob, "FJ");
  L.add(Q2bb, "ABIJ", 1.0, U1T2vob, "FI", DRvvvobb, "ABFJ");
  L.add(Q2bb, "ABIJ", 1.0, U1T2vob, "BK", DRvooobb, "AKIJ");
  L.add(Q2bb, "ABIJ", -1.0, DRvooobb, "BKIJ", U1T2vob, "AK");
  L.add(Q2bb, "ABIJ", 1.0, T2bb, "FBJK", U1Rvovobb, "AKFI");
  L.add(Q2bb, "ABIJ", 1.0, T2bb, "AFJK", U1Rvovobb, "BKFI");
  L.add(Q2bb, "ABIJ", 1.0, T2bb, "FBKI", U1Rvovobb, "AKFJ");
  L.add(Q2bb, "ABIJ", 1.0, T2bb, "AFKI", U1Rvovobb, "BKFJ");
  // The summed pair c, k is alpha and leads in both factors, because T2ab and U1Rvvooab are both
  // stored alpha first.
  L.add(Q2bb, "ABIJ", 1.0, T2ab, "cBkJ", U1Rvvooab, "cAkI");
  L.add(Q2bb, "ABIJ", -1.0, U1Rvvooab, "cBkI", T2ab, "cAkJ");
  L.add(Q2bb, "ABIJ", -1.0, U1Rvvooab, "cAkJ", T2ab, "cBkI");
  L.add(Q2bb, "ABIJ", 1.0, T2ab, "cAkI", U1Rvvooab, "cBkJ");
  L.add(Q2bb, "ABIJ", -1.0, DRvvvobb, "ABFK", U1T2vooobb, "FKIJ");
  L.add(Q2bb, "ABIJ", 1.0, U1T2vooobb, "BLJK", DRvooobb, "AKIL");
  L.add(Q2bb, "ABIJ", -1.0, DRvooobb, "BKIL", U1T2vooobb, "ALJK");
  L.add(Q2bb, "ABIJ", 1.0, U1T2vooobb, "BLKI", DRvooobb, "AKJL");
  L.add(Q2bb, "ABIJ", -1.0, DRvooobb, "BKJL", U1T2vooobb, "ALKI");
  L.add(Q2bb, "ABIJ", 1.0, U1T2voooba, "BlJk", DRvoooba, "AkIl");
  L.add(Q2bb, "ABIJ", -1.0, DRvoooba, "BkIl", U1T2voooba, "AlJk");
  L.add(Q2bb, "ABIJ", -1.0, DRvoooba, "AkJl", U1T2voooba, "BlIk");
  L.add(Q2bb, "ABIJ", 1.0, U1T2voooba, "AlIk", DRvoooba, "BkJl");
  L.add(Q2bb, "ABIJ", 1.0, T2bb, "ABKL", U1Roooobb, "LKIJ");

  L.add1(Q2ab, "aBiJ", U1T1, HTvvooab, "aBiJ");
  L.add1(Q2ab, "aBiJ", U1H1, T2ab, "aBiJ");
  L.add(Q2ab, "aBiJ", 1.0, U1T2voa, "ai", HTvob, "BJ");
  L.add(Q2ab, "aBiJ", 1.0, U1T2vob, "BJ", HTvoa, "ai");
  L.add(Q2ab, "aBiJ", 1.0, T1a, "ai", U1H2vob, "BJ");
  L.add(Q2ab, "aBiJ", 1.0, T1b, "BJ", U1H2voa, "ai");
  // The mixed block has one term per target letter, with the U1 letter summed against the H
  // product and the T1 letter left on the target. Below, the U1H1 matrices have their U1 index
  // second, so the free letter comes first there.
  L.add(Q2ab, "aBiJ", -1.0, HTvvooab, "aBkJ", U1T1ooa, "ki");
  L.add(Q2ab, "aBiJ", -1.0, HTvvooab, "aBiK", U1T1oob, "KJ");
  L.add(Q2ab, "aBiJ", -1.0, HTvvooab, "aFiJ", U1T1vvb, "FB");
  L.add(Q2ab, "aBiJ", -1.0, HTvvooab, "cBiJ", U1T1vva, "ca");
  L.add(Q2ab, "aBiJ", -1.0, U1H1ooa, "ik", T2ab, "aBkJ");
  L.add(Q2ab, "aBiJ", -1.0, U1H1oob, "JK", T2ab, "aBiK");
  L.add(Q2ab, "aBiJ", -1.0, U1H1vva, "ac", T2ab, "cBiJ");
  L.add(Q2ab, "aBiJ", -1.0, U1H1vvb, "BF", T2ab, "aFiJ");
  // Arrays with suffix ba are read beta first, so the target pair aB appears as BaFi here and as
  // aBcJ in the next line.
  L.add(Q2ab, "aBiJ", 1.0, U1T2vob, "FJ", DRvvvoba, "BaFi");
  L.add(Q2ab, "aBiJ", 1.0, U1T2voa, "ci", DRvvvoab, "aBcJ");
  L.add(Q2ab, "aBiJ", 1.0, U1T2vob, "BK", DRvoooab, "aKiJ");
  L.add(Q2ab, "aBiJ", 1.0, U1T2voa, "ak", DRvoooba, "BkJi");
  // Six terms, because U1 and the dressed integral can couple to either electron of the mixed pair
  // through a same-spin or an opposite-spin partner, and in the last two the letters cross between
  // the spins.
  L.add(Q2ab, "aBiJ", -1.0, U1Rvovoaa, "akci", T2ab, "cBkJ");
  L.add(Q2ab, "aBiJ", -1.0, U1Rvvooab, "cBkJ", T2aa, "acki");
  L.add(Q2ab, "aBiJ", -1.0, U1Rvvooba, "FaKi", T2bb, "FBJK");
  L.add(Q2ab, "aBiJ", -1.0, U1Rvovobb, "BKFJ", T2ab, "aFiK");
  L.add(Q2ab, "aBiJ", -1.0, U1Rvovoba, "BkFi", T2ab, "aFkJ");
  L.add(Q2ab, "aBiJ", -1.0, U1Rvovoab, "aKcJ", T2ab, "cBiK");
  L.add(Q2ab, "aBiJ", -1.0, DRvvvoab, "aBcK", U1T2voooab, "cKiJ");
  L.add(Q2ab, "aBiJ", -1.0, DRvvvoba, "BaFk", U1T2voooba, "FkJi");
  // Products of two vooo arrays: k and l are each shared between U1T2 and the dressed integral.
  // The two lines with -1.0 that follow this group of four are those in which the summed pair has
  // one occupied orbital of each spin.
  L.add(Q2ab, "aBiJ", 1.0, U1T2voooba, "BlJk", DRvoooaa, "akil");
  L.add(Q2ab, "aBiJ", 1.0, U1T2voooaa, "alik", DRvoooba, "BkJl");
  L.add(Q2ab, "aBiJ", 1.0, U1T2vooobb, "BLJK", DRvoooab, "aKiL");
  L.add(Q2ab, "aBiJ", 1.0, U1T2voooab, "aLiK", DRvooobb, "BKJL");
  L.add(Q2ab, "aBiJ", -1.0, DRvoooba, "BkLi", U1T2voooab, "aLkJ");
  L.add(Q2ab, "aBiJ", -1.0, DRvoooab, "aKkJ", U1T2voooba, "BkKi");
  // Two terms stand where the same-spin blocks have one: U1a closes on the alpha occupied orbital
  // in U1Rooooab, and U1b on the beta one in U1Rooooba, which is read beta first as KkJi.
  L.add(Q2ab, "aBiJ", -1.0, U1Rooooab, "kKiJ", T2ab, "aBkK");
  L.add(Q2ab, "aBiJ", -1.0, U1Rooooba, "KkJi", T2ab, "aBkK");
}

} // namespace talvero
