// The singles response of a term cubic in the singles: the change, to first
// order in X, of a singles-shaped term with three singles T and two
// doubles-shaped sets I and J. Alpha letters lower case, beta upper case.
#include "correlation/unrestricted/ucc_kernels.hpp"

#include "correlation/unrestricted/ucc_letter_products.hpp"

namespace talvero {

namespace {

using namespace ucc_letters;

// out(i, j) += sum_k A(k, i, k, j) for A of extents (n1, n2, n1, n4), out of
// extents (n2, n4).
void trace_13(double* out, const double* A, int n1, int n2, int n4) {
  // Adds to out, so a same-spin and a mixed array can be traced into one matrix. The summed index
  // has extent n1, which is the other spin's count for the mixed array.
  for (int j = 0; j < n4; ++j)
    for (int i = 0; i < n2; ++i) {
      double s = 0.0;
      for (int k = 0; k < n1; ++k) s += A[k + i64(n1) * (i + i64(n2) * (k + i64(n1) * j))];
      out[i + i64(n2) * j] += s;
    }
}
// out(i, j) += sum_k A(i, k, j, k) for A of extents (n1, n2, n1, n2), out of
// extents (n1, n1).
void trace_24(double* out, const double* A, int n1, int n2) {
  // Traces positions 2 and 4, the lower-case pair of an IjKl array, and so gives the upper-case
  // matrix that trace_13 cannot reach.
  for (int j = 0; j < n1; ++j)
    for (int i = 0; i < n1; ++i) {
      double s = 0.0;
      for (int k = 0; k < n2; ++k) s += A[i + i64(n1) * (k + i64(n2) * (j + i64(n1) * k))];
      out[i + i64(n1) * j] += s;
    }
}
double trace_response_kernels(const double* x, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += x[i + i64(n) * i];
  return s;
}

struct pair_sets {
  const double *Iaa, *Ibb, *Iab, *Jaa, *Jbb, *Jab;
};

// One pass over the pair intermediates O (aa, ba, bb) with the free singles
// Y into p.
void cubic_pass(const extents& e, const pair_sets& q, const double* Oaa, const double* Oba,
                const double* Obb, const double* Ya, const double* Yb, double w, double* pa,
                double* pb) {
  const contractor C{e};
  arena A(e, {"ij", "IJ", "ai", "AI", "ai", "AI", "amlk", "aMlK", "BMLK", "BmkL"});
  double *Ga = A.take("ij"), *Gb = A.take("IJ"), *La = A.take("ai"), *Lb = A.take("AI"),
         *Ma = A.take("ai"), *Mb = A.take("AI"), *YJaa = A.take("amlk"), *YJab = A.take("aMlK"),
         *YJbb = A.take("BMLK"), *YJba = A.take("BmkL");
  // Oba(I,j,K,l) serves both matrices: summing its upper-case pair gives an alpha contribution to
  // Ga, summing its lower-case pair a beta contribution to Gb.
  trace_13(Ga, Oaa, e.o, e.o, e.o);
  trace_13(Ga, Oba, e.O, e.o, e.o);
  trace_13(Gb, Obb, e.O, e.O, e.O);
  trace_24(Gb, Oba, e.O, e.o);
  // Full trace over both spins, so it needs the finished Ga and Gb. It multiplies the free singles
  // of either spin, which couples alpha and beta even where no mixed array appears.
  const double s = trace_response_kernels(Ga, e.o) + trace_response_kernels(Gb, e.O);
  vec_axpy(La, Ya, i64(e.v) * e.o, s);
  vec_axpy(Lb, Yb, i64(e.V) * e.O, s);
  // L = s Y - 2 Y G collects the two kinds of term that end in the same contraction with J, so J
  // is applied once for both. G is read here as (k,i) but as (i,k) in the products with M; the two
  // must not be interchanged, as nothing here makes G symmetric.
  C(La, "ai", -2.0, Ya, "ak", Ga, "ki");
  C(Lb, "AI", -2.0, Yb, "AK", Gb, "KI");
  // M is J contracted with Y over both spins of the summed pair, which is why each spin's M takes
  // a same-spin and a mixed line.
  C(Ma, "ai", 1.0, q.Jaa, "acik", Ya, "ck");
  C(Ma, "ai", 1.0, q.Jab, "aDiL", Yb, "DL");
  C(Mb, "BJ", 1.0, q.Jbb, "BDJL", Yb, "DL");
  C(Mb, "BJ", 1.0, q.Jab, "cBkJ", Ya, "ck");
  C(YJaa, "amlk", 1.0, Ya, "cm", q.Jaa, "aclk");
  C(YJab, "aMlK", 1.0, Yb, "DM", q.Jab, "aDlK");
  C(YJbb, "BMLK", 1.0, Yb, "DM", q.Jbb, "BDLK");
  C(YJba, "BmkL", 1.0, Ya, "cm", q.Jab, "cBkL");
  C(pa, "ai", w, q.Jaa, "acik", La, "ck");
  C(pa, "ai", w, q.Jab, "aDiL", Lb, "DL");
  C(pa, "ai", -2.0 * w, Ma, "ak", Ga, "ik");
  C(pa, "ai", w, Oaa, "mikl", YJaa, "amlk");
  // Factor 2 for the two orders of the mixed occupied pair, K, l and k, L, which contribute
  // equally. The same-spin line sums both orders itself.
  C(pa, "ai", 2.0 * w, Oba, "MiKl", YJab, "aMlK");
  C(pb, "BJ", w, q.Jbb, "BDJL", Lb, "DL");
  C(pb, "BJ", w, q.Jab, "cBkJ", La, "ck");
  C(pb, "BJ", -2.0 * w, Mb, "BL", Gb, "JL");
  C(pb, "BJ", w, Obb, "MJKL", YJbb, "BMLK");
  C(pb, "BJ", 2.0 * w, Oba, "JmLk", YJba, "BmkL");
}

} // namespace

void ucc_t1_cubic_response(double* pa, double* pb, const double* Ta, const double* Tb,
                           const double* Xa, const double* Xb, double w, const double* Iaa,
                           const double* Ibb, const double* Iab, const double* Jaa,
                           const double* Jbb, const double* Jab, int Noa, int Nob, int Nva,
                           int Nvb) {
  // By the product rule the change of three singles is X T T + T X T + T T X. Pass 1 puts X in the
  // free slot, pass 2 in either slot of the pair contracted with I, and both passes go through
  // cubic_pass with different O and Y.
  const extents e{Noa, Nob, Nva, Nvb};
  const contractor C{e};
  const pair_sets q{Iaa, Ibb, Iab, Jaa, Jbb, Jab};
  arena A(e, {"akji", "aKjI", "AKJI", "aKjI", "ijkl", "IjKl", "IJKL"});
  // I contracted with one singles slot: with T, and the mixed one with X.
  double *tT = A.take("akji"), *tTba = A.take("aKjI"), *tTbb = A.take("AKJI");
  // Just the mixed set needs its own product with X, because its alpha and beta slots are
  // different orbitals. In the same-spin sets the second slot follows from the first by
  // antisymmetry, as pass 2 shows.
  double* tXba = A.take("aKjI");
  double *Oaa = A.take("ijkl"), *Oba = A.take("IjKl"), *Obb = A.take("IJKL");
  C(tT, "akji", 1.0, Iaa, "abji", Ta, "bk");
  C(tTba, "aKjI", 1.0, Iab, "aBjI", Tb, "BK");
  C(tTbb, "AKJI", 1.0, Ibb, "ABJI", Tb, "BK");
  C(tXba, "aKjI", 1.0, Iab, "aBjI", Xb, "BK");
  // Pass 1: T in both pair slots, X free.
  C(Oaa, "ijkl", 1.0, tT, "akji", Ta, "al");
  C(Oba, "IjKl", 1.0, tTba, "aKjI", Ta, "al");
  C(Obb, "IJKL", 1.0, tTbb, "AKJI", Tb, "AL");
  cubic_pass(e, q, Oaa, Oba, Obb, Xa, Xb, w, pa, pb);
  // Pass 2: X in one pair slot (antisymmetrised in the same-spin pairs), T free.
  vec_fill(Oaa, e.size("ijkl") + e.size("IjKl") + e.size("IJKL"), 0.0);
  C(Oaa, "ijkl", 1.0, tT, "akji", Xa, "al");
  C(Oaa, "ijkl", -1.0, tT, "alji", Xa, "ak");
  C(Oba, "IjKl", 1.0, tTba, "aKjI", Xa, "al");
  // The mixed pair has no such symmetry, so X in the beta slot is taken from tXba, with T in the
  // alpha slot.
  C(Oba, "IjKl", 1.0, tXba, "aKjI", Ta, "al");
  C(Obb, "IJKL", 1.0, tTbb, "AKJI", Xb, "AL");
  C(Obb, "IJKL", -1.0, tTbb, "ALJI", Xb, "AK");
  cubic_pass(e, q, Oaa, Oba, Obb, Ta, Tb, w, pa, pb);
}

} // namespace talvero

namespace talvero {

namespace {

// One spin's view for the singles-doubles-doubles densities (own spin lower
// case): the own singles and same-spin doubles, the other spin's, the mixed
// doubles with the own spin's indices first, and the own accumulators.
struct density_side {
  // Filled by position in ucc_densities_from_t1_t2_t2, and the pointers share few types, so a
  // reordering here would compile and mix up operands. Pvooo_m and Pvvvo_m are the mixed blocks
  // with the own spin as electron 1.
  extents e;
  const double *Ys, *Yo, *Ym, *Ss, *So, *Xs, *Xo, *Xm;
  double *Dvo, *Pvooo_s, *Pvooo_m, *Pvvvo_s, *Pvvvo_m;
};

// Builds the pair products of Y with S and of X with Y first, then adds them with the remaining
// factor to one singles-shaped and four pair densities. The accumulators are added to and never
// cleared here, so their contents on entry count.
void own_density_terms(const density_side& s, double w) {
  const contractor C{s.e};
  const extents& e = s.e;
  arena A(e, {"ai", "AI", "nomc", "NoMc", "ij", "IJ", "ab", "iakc", "iaKB", "IBka", "IaKc",
              "ijkl", "IjKl"});
  double *Wo = A.take("ai"), *Wt = A.take("AI"), *Vss = A.take("nomc"), *Vm = A.take("NoMc"),
         *Go = A.take("ij"), *Gt = A.take("IJ"), *Ho = A.take("ab"), *Mss = A.take("iakc"),
         *Mab = A.take("iaKB"), *Mba = A.take("IBka"), *Mp = A.take("IaKc"),
         *Kss = A.take("ijkl"), *Km = A.take("IjKl");
  C(Wo, "ai", 1.0, s.Ys, "acik", s.Ss, "ck");
  C(Wo, "ai", 1.0, s.Ym, "aDiL", s.So, "DL");
  C(Wt, "BJ", 1.0, s.Yo, "BDJL", s.So, "DL");
  C(Wt, "BJ", 1.0, s.Ym, "cBkJ", s.Ss, "ck");
  C(Vss, "nomc", 1.0, s.Ys, "cdon", s.Ss, "dm");
  C(Vm, "NoMc", 1.0, s.Ym, "cDoN", s.So, "DM");
  C(Go, "ij", 1.0, s.Xs, "cdik", s.Ys, "cdjk");
  // The mixed products over a pair of virtuals or a pair of occupieds carry factor 2 for the
  // second spin order; the M products below sum one virtual and one occupied index and carry 1.
  C(Go, "ij", 2.0, s.Xm, "cDiL", s.Ym, "cDjL");
  C(Gt, "IJ", 1.0, s.Xo, "CDIK", s.Yo, "CDJK");
  C(Gt, "IJ", 2.0, s.Xm, "dClI", s.Ym, "dClJ");
  C(Ho, "ab", 1.0, s.Xs, "ackl", s.Ys, "bckl");
  C(Ho, "ab", 2.0, s.Xm, "aDkL", s.Ym, "bDkL");
  // Sum of the traces of both spin matrices, so it must follow the last contribution to Go and Gt.
  // It is the fully contracted product of X and Y, multiplying the singles unchanged.
  double sigma = 0.0;
  for (int i = 0; i < e.o; ++i) sigma += Go[i + i64(e.o) * i];
  for (int i = 0; i < e.O; ++i) sigma += Gt[i + i64(e.O) * i];
  C(Mss, "iakc", 1.0, s.Xs, "aeim", s.Ys, "cekm");
  C(Mss, "iakc", 1.0, s.Xm, "aFiN", s.Ym, "cFkN");
  C(Mab, "iaKB", 1.0, s.Xm, "aFiN", s.Yo, "BFKN");
  C(Mab, "iaKB", 1.0, s.Xs, "aeim", s.Ym, "eBmK");
  C(Mba, "IBka", 1.0, s.Xm, "eBmI", s.Ys, "aekm");
  C(Mba, "IBka", 1.0, s.Xo, "BFIN", s.Ym, "aFkN");
  C(Mp, "IaKc", 1.0, s.Xm, "aFmI", s.Ym, "cFmK");
  C(Kss, "ijkl", 1.0, s.Xs, "efji", s.Ys, "eflk");
  C(Km, "IjKl", 2.0, s.Xm, "eFjI", s.Ym, "eFlK");

  const i64 nvo = i64(e.v) * e.o;
  vec_axpy(s.Dvo, s.Ss, nvo, 0.25 * w * sigma);
  C(s.Dvo, "ai", -0.5 * w, s.Ss, "ak", Go, "ik");
  C(s.Dvo, "ai", -0.5 * w, Ho, "ac", s.Ss, "ci");
  C(s.Dvo, "ai", w, s.Xs, "acik", Wo, "ck");
  C(s.Dvo, "ai", w, s.Xm, "aDiL", Wt, "DL");

  double* P = s.Pvooo_s;
  const char* o = "akji";
  // The same-spin block changes sign when j and i are exchanged. Products with S on j or i are
  // therefore written twice with opposite signs, while the terms with Xs(a,e,j,i) and Kss(i,j,m,k)
  // have that symmetry from X and need one line.
  C(P, o, -0.25 * w, s.Ss, "aj", Go, "ik");
  C(P, o, 0.25 * w, s.Ss, "ai", Go, "jk");
  C(P, o, 0.5 * w, s.Ss, "ej", Mss, "iake");
  C(P, o, -0.5 * w, s.Ss, "ei", Mss, "jake");
  C(P, o, -0.5 * w, s.Xs, "aeji", Wo, "ek");
  C(P, o, -0.25 * w, s.Ss, "am", Kss, "ijmk");

  P = s.Pvooo_m;
  o = "aKjI";
  C(P, o, -0.5 * w, s.Ss, "aj", Gt, "IK");
  C(P, o, w, s.Ss, "ej", Mp, "IaKe");
  C(P, o, -w, Mab, "jaKF", s.So, "FI");
  C(P, o, -w, s.Xm, "aFjI", Wt, "FK");
  C(P, o, 0.5 * w, Km, "IjKm", s.Ss, "am");

  P = s.Pvvvo_s;
  o = "abcm";
  // Here the antisymmetric pair is a, b: the products with S on a or b come as two lines, and
  // those with Xs(a,b,...) as one.
  C(P, o, 0.25 * w, s.Ss, "bm", Ho, "ac");
  C(P, o, -0.25 * w, s.Ss, "am", Ho, "bc");
  C(P, o, -0.5 * w, s.Xs, "abmk", Wo, "ck");
  C(P, o, 0.5 * w, s.Ss, "ak", Mss, "mbkc");
  C(P, o, -0.5 * w, s.Ss, "bk", Mss, "makc");
  C(P, o, 0.25 * w, s.Xs, "abno", Vss, "nomc");

  P = s.Pvvvo_m;
  o = "aBcM";
  C(P, o, 0.25 * w, s.So, "BM", Ho, "ac");
  C(P, o, 0.5 * w, Wo, "ck", s.Xm, "aBkM");
  C(P, o, 0.5 * w, s.Ss, "ak", Mba, "MBkc");
  C(P, o, -0.5 * w, Mp, "MaLc", s.So, "BL");
  C(P, o, -0.5 * w, Vm, "NoMc", s.Xm, "aBoN");
}

// X_ba(B,a,J,i) = X_ab(a,B,i,J).
void transpose_ab(double* out, const double* x, int oa, int ob, int va, int vb) {
  // The inner loop reads x in storage order and writes out with stride vb. The reordering
  // exchanges electrons without any sign change.
  for (int j = 0; j < ob; ++j)
    for (int i = 0; i < oa; ++i)
      for (int b = 0; b < vb; ++b)
        for (int a = 0; a < va; ++a)
          out[b + i64(vb) * (a + i64(va) * (j + i64(ob) * i))] =
              x[a + i64(va) * (b + i64(vb) * (i + i64(oa) * j))];
}

} // namespace

void ucc_densities_from_t1_t2_t2(const double* Yaa, const double* Ybb, const double* Yab,
                                 const double* Sa, const double* Sb, const double* Xaa,
                                 const double* Xbb, const double* Xab, double w, double* Dvoa,
                                 double* Dvob, double* Pvoooaa, double* Pvooobb,
                                 double* Pvoooab, double* Pvoooba, double* Pvvvoaa,
                                 double* Pvvvobb, double* Pvvvoab, double* Pvvvoba, int Noa,
                                 int Nob, int Nva, int Nvb) {
  const density_side alpha{{Noa, Nob, Nva, Nvb}, Yaa, Ybb, Yab, Sa, Sb, Xaa, Xbb, Xab,
                           Dvoa, Pvoooaa, Pvoooab, Pvvvoaa, Pvvvoab};
  // No separate mixed routine is needed: ab and ba are distinct output blocks, and each view
  // writes the one in which its own spin comes first.
  own_density_terms(alpha, w);
  const i64 nab = i64(Nva) * Nvb * Noa * Nob;
  // Holds the transposed Y and, nab elements on, the transposed X. The beta view keeps pointers
  // into it, so it must stay alive through the second call.
  MemDoubles mirrored(2 * nab);
  double* Yba = mirrored.data();
  double* Xba = Yba + nab;
  transpose_ab(Yba, Yab, Noa, Nob, Nva, Nvb);
  transpose_ab(Xba, Xab, Noa, Nob, Nva, Nvb);
  // The alpha list with the spins exchanged: the mixed inputs are the transposed copies, and the
  // mixed outputs are Pvoooba and Pvvvoba.
  const density_side beta{{Nob, Noa, Nvb, Nva}, Ybb, Yaa, Yba, Sb, Sa, Xbb, Xaa, Xba,
                          Dvob, Pvooobb, Pvoooba, Pvvvobb, Pvvvoba};
  own_density_terms(beta, w);
}

} // namespace talvero
