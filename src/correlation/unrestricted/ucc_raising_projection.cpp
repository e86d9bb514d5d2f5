// Projection of X+ (S + V) T onto the singles and doubles, V the two-electron
// part of the normal-ordered Hamiltonian that raises the excitation level by
// one (the vooo and vvvo classes).
//
// The same-spin and singles terms of one spin are written once over a view
// in which that spin is "own" (lower-case letters) and the other spin
// "other" (upper case); the beta terms are the same code over the mirrored
// view: alpha and beta arrays exchanged, the ab and ba integral blocks
// exchanged and the mixed doubles read transposed, X_ba(B,a,J,i) =
// X_ab(a,B,i,J). Letters a-h are own virtual, i-p own occupied, A-H other
// virtual and I-P other occupied orbitals.
#include "correlation/unrestricted/ucc_kernels.hpp"

#include "correlation/unrestricted/ucc_letter_products.hpp"

namespace talvero {

namespace {

using namespace ucc_letters;

// Sum over k of A(k, i, k, a) into U(a, i) with factor f (A over "kika" or
// "KiKa" letters: n1 the extent of k).
void add_trace13(double* U, const double* A, int n1, int n2, int n4, double f) {
  // Positions 1 and 3 of A carry the same k, so one step in k moves by 1 + n1 * n2 elements. With
  // n1 = 2 and n2 = 3 the term k = 1, i = 2, a = 0 sits at 1 + 2 * (2 + 3 * 1) = 11. The sum is
  // added to U, which lets the same-spin and mixed traces gather in one array.
  for (int a = 0; a < n4; ++a)
    for (int i = 0; i < n2; ++i) {
      double s = 0.0;
      for (int k = 0; k < n1; ++k) s += A[k + i64(n1) * (i + i64(n2) * (k + i64(n1) * a))];
      U[a + i64(n4) * i] += f * s;
    }
}

// One spin's view of the operands.
struct side {
  // Both views fill this struct by position and nearly all members are plain pointers to const
  // double, so a changed order here still compiles and silently exchanges operands unless both
  // initialisers in ucc_project_raising_doubles change with it. Xm and Tm have the own spin's
  // indices first. The view owns nothing; its arrays must outlive it.
  extents e;
  const double *X1, *X1o, *Xs, *Xo, *Xm; // X singles own, other; doubles own, other, mixed
  const double *Ts, *To, *Tm;
  const double *vooo_s, *vooo_o, *vooo_ab, *vooo_ba; // ab: own electron first
  const double *vvvo_s, *vvvo_o, *vvvo_ab, *vvvo_ba;
  double *r1, *r2;
};

// The singles terms of the own spin (beyond those of the singles-doubles
// projection) into r1, then the same-spin doubles terms into r2.
void own_spin_terms(const side& s, double w) {
  // C sums over the letters missing from the output and adds the scaled product to what the target
  // already holds, so consecutive calls with one target build a single sum.
  const contractor C{s.e};
  const extents& e = s.e;
  {
    // Scratch for the terms with the X doubles. The block scope ends this arena's lifetime before
    // the one for the X singles is constructed, so the two sets do not exist together.
    arena A(e, {"ij", "IJ", "ab", "AB", "ijkl", "IjKl", "iakb", "IAkb", "IaKb", "iAkB", "ijka",
                "KiLa", "iJkA", "IJKA", "ai", "AI"});
    double *Po = A.take("ij"), *Pt = A.take("IJ"), *Qo = A.take("ab"), *Qt = A.take("AB");
    double *Oss = A.take("ijkl"), *Oos = A.take("IjKl"), *Wss = A.take("iakb"),
           *Wos = A.take("IAkb"), *Rt = A.take("IaKb"), *Ro = A.take("iAkB");
    double *Vss = A.take("ijka"), *Vos = A.take("KiLa"), *Vso = A.take("iJkA"),
           *Voo = A.take("IJKA"), *Uo = A.take("ai"), *Ut = A.take("AI");
    // Pair intermediates of the two doubles sets (first index pair from X).
    C(Po, "ij", 1.0, s.Xs, "cdik", s.Ts, "cdjk");
    // Factor 2: the mixed array stores one order of the contracted pair, c own and D other, and
    // the order C, d gives the same value. The same-spin product above already runs over both
    // orders and keeps factor 1.
    C(Po, "ij", 2.0, s.Xm, "cDiK", s.Tm, "cDjK");
    C(Pt, "IJ", 1.0, s.Xo, "CDIK", s.To, "CDJK");
    C(Pt, "IJ", 2.0, s.Xm, "dCkI", s.Tm, "dCkJ");
    C(Qo, "ab", 1.0, s.Xs, "adkl", s.Ts, "bdkl");
    C(Qo, "ab", 2.0, s.Xm, "aDkL", s.Tm, "bDkL");
    C(Qt, "AB", 1.0, s.Xo, "ADKL", s.To, "BDKL");
    C(Qt, "AB", 2.0, s.Xm, "dAlK", s.Tm, "dBlK");
    C(Oss, "ijkl", 1.0, s.Xs, "cdij", s.Ts, "cdkl");
    C(Oos, "IjKl", 2.0, s.Xm, "dCjI", s.Tm, "dClK");
    // These products sum over one virtual and one occupied index instead of two virtuals or two
    // occupieds, so there is no second order to count and the mixed parts keep factor 1.
    C(Wss, "iakb", 1.0, s.Xs, "cami", s.Ts, "cbmk");
    C(Wss, "iakb", 1.0, s.Xm, "aCiM", s.Tm, "bCkM");
    C(Wos, "IAkb", 1.0, s.Xm, "cAmI", s.Ts, "cbmk");
    C(Wos, "IAkb", 1.0, s.Xo, "CAMI", s.Tm, "bCkM");
    C(Rt, "IaKb", 1.0, s.Xm, "aCmI", s.Tm, "bCmK");
    C(Ro, "iAkB", 1.0, s.Xm, "cAiM", s.Tm, "cBkM");
    double* r1 = s.r1;
    C(r1, "ai", 0.5 * w, Qo, "dc", s.vvvo_s, "daci");
    C(r1, "ai", 0.5 * w, Qt, "DC", s.vvvo_ba, "DaCi");
    C(r1, "ai", -0.5 * w, Po, "kl", s.vooo_s, "alik");
    C(r1, "ai", -0.5 * w, Pt, "KL", s.vooo_ab, "aLiK");
    C(r1, "ai", w, Wss, "kdic", s.vvvo_s, "adck");
    // With a and k own, D and C other, the antisymmetrised <aD||Ck> keeps just its exchange half,
    // -<Da|Ck>. The ba block holds <Da|Ck>, hence the minus sign, and likewise for <Cl|Ki> below.
    C(r1, "ai", -w, s.vvvo_ba, "DaCk", Ro, "kDiC");
    C(r1, "ai", w, Wos, "KCic", s.vvvo_ab, "aCcK");
    C(r1, "ai", w, Wss, "kcla", s.vooo_s, "clik");
    C(r1, "ai", w, Rt, "KcLa", s.vooo_ab, "cLiK");
    C(r1, "ai", -w, s.vooo_ba, "ClKi", Wos, "KCla");
    C(r1, "ai", 0.25 * w, Oss, "klmi", s.vooo_s, "amlk");
    // The weight rises from 0.25 to 0.5 because k, L and K, l are two equal orders of the mixed
    // occupied pair. The factor 2 inside Oos belongs to another sum, the one over the virtuals
    // shared by X and T.
    C(r1, "ai", 0.5 * w, Oos, "LkMi", s.vooo_ab, "aMkL");
    // The X doubles with the integrals, then back through T.
    C(Vss, "ijka", 1.0, s.Xs, "cdij", s.vvvo_s, "dcak");
    C(Vos, "KiLa", 2.0, s.Xm, "cCiK", s.vvvo_ab, "cCaL");
    C(Vso, "iJkA", 2.0, s.Xm, "cCiJ", s.vvvo_ba, "CcAk");
    C(Voo, "IJKA", 1.0, s.Xo, "CDIJ", s.vvvo_o, "DCAK");
    // The traces need finished V arrays and must precede the folding of Uo and Ut with T. The
    // first extent is that of the traced letter: e.O for KiLa, where K and L are set equal, e.o
    // for iJkA.
    add_trace13(Uo, Vss, e.o, e.o, e.v, 1.0);
    add_trace13(Uo, Vos, e.O, e.o, e.v, 1.0);
    add_trace13(Ut, Voo, e.O, e.O, e.V, 1.0);
    add_trace13(Ut, Vso, e.o, e.O, e.V, 1.0);
    // The vooo part joins the same U, so both integral classes pass through T in one contraction
    // per spin.
    C(Uo, "ai", -1.0, s.Xs, "ackl", s.vooo_s, "cilk");
    C(Uo, "ai", -2.0, s.Xm, "aCkL", s.vooo_ba, "CiLk");
    C(Ut, "AI", -1.0, s.Xo, "ACKL", s.vooo_o, "CILK");
    C(Ut, "AI", -2.0, s.Xm, "cAlK", s.vooo_ab, "cIlK");
    C(r1, "ai", 0.5 * w, s.Ts, "caki", Uo, "ck");
    C(r1, "ai", 0.5 * w, s.Tm, "aCiK", Ut, "CK");
    C(r1, "ai", 0.25 * w, s.Ts, "cakl", Vss, "klic");
    // Mixed counterpart of the line above: T(C,a,k,L) = -T(a,C,k,L) gives the sign, and the two
    // orders k, L and K, l turn 0.25 into 0.5.
    C(r1, "ai", -0.5 * w, Vso, "kLiC", s.Tm, "aCkL");
  }
  {
    arena A(e, {"kila", "KiLa", "ijkl", "ij", "iajb", "iaJB", "ab", "ai"});
    double *Fss = A.take("kila"), *Fos = A.take("KiLa"), *Gss = A.take("ijkl"),
           *y = A.take("ij"), *Hss = A.take("iajb"), *Zso = A.take("iaJB"), *z = A.take("ab"),
           *h = A.take("ai");
    C(Fss, "kila", 1.0, s.X1, "cl", s.Ts, "caki");
    C(Fos, "KiLa", 1.0, s.X1o, "CL", s.Tm, "aCiK");
    C(Gss, "ijkl", 1.0, s.X1, "cl", s.vooo_s, "ckji");
    C(y, "ij", 1.0, s.X1, "ck", s.vooo_s, "cjki");
    C(y, "ij", 1.0, s.X1o, "CK", s.vooo_ba, "CjKi");
    C(Hss, "iajb", 1.0, s.X1, "cj", s.vvvo_s, "bcai");
    // Exchange half again: <bC||Ej> with C and E of the other spin reduces to -<Cb|Ej>. The sign
    // is stored here, so the products with Zso must not apply it a second time.
    C(Zso, "iaJB", -1.0, s.X1o, "CJ", s.vvvo_ba, "CaBi");
    C(z, "ab", 1.0, s.X1, "ck", s.vvvo_s, "bcak");
    C(z, "ab", 1.0, s.X1o, "CK", s.vvvo_ab, "bCaK");
    C(h, "ai", 1.0, s.Ts, "acik", s.X1, "ck");
    C(h, "ai", 1.0, s.Tm, "aCiK", s.X1o, "CK");
    double* r = s.r2;
    const char* o = "abij";
    // r2 must change sign under exchange of a and b, and of i and j. Since <bm||ji> = -<bm||ij>,
    // this line amounts to +h(a,m) <bm||ij>, the partner of -h(b,m) <am||ij> in the next.
    C(r, o, -w, s.vooo_s, "bmji", h, "am");
    C(r, o, -w, h, "bm", s.vooo_s, "amij");
    C(r, o, w, h, "ei", s.vvvo_s, "abej");
    C(r, o, w, s.vvvo_s, "baei", h, "ej");
    // Four lines antisymmetrise one product in both pairs: this one, i and j exchanged (minus,
    // mjnb), a and b exchanged (minus, mina) and both exchanged (plus, mjna). The Fos, Hss and Zso
    // groups work the same way, so a changed factor must be changed throughout its group.
    C(r, o, w, Fss, "minb", s.vooo_s, "amjn");
    C(r, o, w, s.vooo_s, "bmin", Fss, "mjna");
    C(r, o, -w, Fss, "mjnb", s.vooo_s, "amin");
    C(r, o, -w, Fss, "mina", s.vooo_s, "bmjn");
    C(r, o, w, Fos, "MiNb", s.vooo_ab, "aMjN");
    C(r, o, w, s.vooo_ab, "bMiN", Fos, "MjNa");
    C(r, o, -w, Fos, "MjNb", s.vooo_ab, "aMiN");
    C(r, o, -w, Fos, "MiNa", s.vooo_ab, "bMjN");
    C(r, o, -w, s.vvvo_s, "baem", Fss, "ijme");
    // One line suffices, as for the term before it: the integral supplies the sign change in one
    // index pair and T the one in the other.
    C(r, o, w, Gss, "ijmn", s.Ts, "abmn");
    C(r, o, -w, y, "jm", s.Ts, "abim");
    C(r, o, -w, y, "im", s.Ts, "abmj");
    C(r, o, w, s.Ts, "ebij", z, "ea");
    C(r, o, w, z, "eb", s.Ts, "aeij");
    C(r, o, -w, Hss, "jema", s.Ts, "ebim");
    C(r, o, -w, s.Ts, "aeim", Hss, "jemb");
    C(r, o, -w, s.Ts, "ebmj", Hss, "iema");
    C(r, o, -w, s.Ts, "aemj", Hss, "iemb");
    C(r, o, w, s.Tm, "aEjM", Zso, "ibME");
    C(r, o, w, s.Tm, "bEiM", Zso, "jaME");
    C(r, o, -w, s.Tm, "aEiM", Zso, "jbME");
    C(r, o, -w, Zso, "iaME", s.Tm, "bEjM");
  }
}

// The mixed doubles terms (alpha lower case, beta upper case).
void mixed_terms(const side& s, const double* X1b, const double* Tbb, const double* vooo_bb,
                 const double* vvvo_bb, double* rab, double w) {
  // a and B, like i and J, differ in spin, so no antisymmetriser is written out. The terms come in
  // pairs that turn into each other when alpha and beta are exchanged: Fab(i,M,n,B)
  // vooo_ab(a,M,n,J) goes with Fba(J,m,N,a) vooo_ba(B,m,N,i). An edit to one needs the same edit
  // to its partner.
  const contractor C{s.e};
  arena A(s.e, {"ai", "AI", "kIlA", "KILA", "KiLa", "kila", "iJkL", "IjKl", "ij", "IJ", "ab",
                "AB", "iajb", "IAJB", "iAjB", "IaJb", "iaJB", "IAjb"});
  double *ha = A.take("ai"), *hb = A.take("AI"), *Fab = A.take("kIlA"), *Fbb = A.take("KILA"),
         *Fba = A.take("KiLa"), *Faa = A.take("kila"), *Gab = A.take("iJkL"),
         *Gba = A.take("IjKl"), *ya = A.take("ij"), *yb = A.take("IJ"), *za = A.take("ab"),
         *zb = A.take("AB"), *Haa = A.take("iajb"), *Hbb = A.take("IAJB"), *Hab = A.take("iAjB"),
         *Hba = A.take("IaJb"), *Zab = A.take("iaJB"), *Zba = A.take("IAjb");
  const double *Xa = s.X1, *Xb = X1b, *Taa = s.Ts, *Tab = s.Tm;
  C(ha, "ai", 1.0, Taa, "acik", Xa, "ck");
  C(ha, "ai", 1.0, Tab, "aCiK", Xb, "CK");
  C(hb, "AI", 1.0, Tbb, "ACIK", Xb, "CK");
  C(hb, "AI", 1.0, Tab, "cAkI", Xa, "ck");
  C(Fab, "kIlA", 1.0, Xa, "cl", Tab, "cAkI");
  C(Fbb, "KILA", 1.0, Xb, "CL", Tbb, "CAKI");
  C(Fba, "KiLa", 1.0, Xb, "CL", Tab, "aCiK");
  C(Faa, "kila", 1.0, Xa, "cl", Taa, "caki");
  C(Gab, "iJkL", 1.0, Xb, "CL", s.vooo_ba, "CkJi");
  C(Gba, "IjKl", 1.0, Xa, "cl", s.vooo_ab, "cKjI");
  C(ya, "ij", 1.0, Xa, "ck", s.vooo_s, "cjki");
  C(ya, "ij", 1.0, Xb, "CK", s.vooo_ba, "CjKi");
  C(yb, "IJ", 1.0, Xb, "CK", vooo_bb, "CJKI");
  C(yb, "IJ", 1.0, Xa, "ck", s.vooo_ab, "cJkI");
  C(za, "ab", 1.0, Xa, "ck", s.vvvo_s, "bcak");
  C(za, "ab", 1.0, Xb, "CK", s.vvvo_ab, "bCaK");
  C(zb, "AB", 1.0, Xb, "CK", vvvo_bb, "BCAK");
  C(zb, "AB", 1.0, Xa, "ck", s.vvvo_ba, "BcAk");
  C(Haa, "iajb", 1.0, Xa, "cj", s.vvvo_s, "bcai");
  C(Hbb, "IAJB", 1.0, Xb, "CJ", vvvo_bb, "BCAI");
  C(Hab, "iAjB", 1.0, Xa, "cj", s.vvvo_ba, "BcAi");
  C(Hba, "IaJb", 1.0, Xb, "CJ", s.vvvo_ab, "bCaI");
  // Zab and Zba carry the minus sign of the exchange half, as Zso does in own_spin_terms.
  C(Zab, "iaJB", -1.0, Xb, "CJ", s.vvvo_ba, "CaBi");
  C(Zba, "IAjb", -1.0, Xa, "cj", s.vvvo_ab, "cAbI");
  double* r = rab;
  const char* o = "aBiJ";
  C(r, o, -w, s.vooo_ba, "BmJi", ha, "am");
  C(r, o, -w, s.vooo_ab, "aMiJ", hb, "BM");
  C(r, o, w, ha, "ei", s.vvvo_ab, "aBeJ");
  C(r, o, w, hb, "EJ", s.vvvo_ba, "BaEi");
  C(r, o, w, Fab, "iMnB", s.vooo_ab, "aMnJ");
  C(r, o, -w, s.vooo_ab, "aMiN", Fbb, "MJNB");
  C(r, o, -w, Fba, "MiNa", vooo_bb, "BMJN");
  C(r, o, -w, s.vooo_ba, "BmJn", Faa, "mina");
  C(r, o, -w, Fab, "mJnB", s.vooo_s, "amin");
  C(r, o, w, Fba, "JmNa", s.vooo_ba, "BmNi");
  C(r, o, -w, s.vvvo_ab, "aBeM", Fba, "JiMe");
  C(r, o, -w, s.vvvo_ba, "BaEm", Fab, "iJmE");
  C(r, o, w, Tab, "aBnM", Gab, "iJnM");
  C(r, o, w, Tab, "aBnM", Gba, "JiMn");
  C(r, o, -w, ya, "im", Tab, "aBmJ");
  C(r, o, -w, yb, "JM", Tab, "aBiM");
  C(r, o, w, Tab, "eBiJ", za, "ea");
  C(r, o, w, Tab, "aEiJ", zb, "EB");
  C(r, o, -w, Haa, "iema", Tab, "eBmJ");
  C(r, o, -w, Taa, "eami", Zba, "JBme");
  C(r, o, -w, Hab, "iEmB", Tab, "aEmJ");
  C(r, o, -w, Zab, "iaME", Tbb, "BEJM");
  C(r, o, -w, Tab, "aEiM", Hbb, "JEMB");
  C(r, o, -w, Hba, "JeMa", Tab, "eBiM");
}

// X_ba(B,a,J,i) = X_ab(a,B,i,J).
void transpose_mixed(double* out, const double* x, int oa, int ob, int va, int vb) {
  // With va = 2 and vb = 3, the element a = 1, B = 0, i = J = 0 moves from offset 1 to offset 3.
  for (int j = 0; j < ob; ++j)
    for (int i = 0; i < oa; ++i)
      for (int b = 0; b < vb; ++b)
        for (int a = 0; a < va; ++a)
          out[b + i64(vb) * (a + i64(va) * (j + i64(ob) * i))] =
              x[a + i64(va) * (b + i64(vb) * (i + i64(oa) * j))];
}

} // namespace

// The integral terms are added on top of what ucc_project_singles_doubles leaves in the five
// results. The same-spin code then runs once per spin, the mixed code once in total.
void ucc_project_raising_doubles(double* ra, double* rb, double* raa, double* rbb, double* rab,
                                 const double* Xa, double w, const double* Xb,
                                 const double* Xaa, const double* Xbb, const double* Xab,
                                 const double* Taa, const double* Tbb, const double* Tab,
                                 const double* Sa, const double* Sb, const double* Rvoooaa,
                                 const double* Rvooobb, const double* Rvoooab,
                                 const double* Rvoooba, const double* Rvvvoaa,
                                 const double* Rvvvobb, const double* Rvvvoab,
                                 const double* Rvvvoba, int Noa, int Nob, int Nva, int Nvb) {
  // The terms without the integrals.
  ucc_project_singles_doubles(ra, rb, raa, rbb, rab, Xa, w, Xb, Xaa, Xbb, Xab, Sa, Sb, Taa, Tbb,
                              Tab, Noa, Nob, Nva, Nvb);
  const extents ea{Noa, Nob, Nva, Nvb}, eb{Nob, Noa, Nvb, Nva};
  const side alpha{ea,      Xa,      Xb,      Xaa,     Xbb,     Xab,     Taa,
                   Tbb,     Tab,     Rvoooaa, Rvooobb, Rvoooab, Rvoooba, Rvvvoaa,
                   Rvvvobb, Rvvvoab, Rvvvoba, ra,      raa};
  own_spin_terms(alpha, w);
  // The alpha view alone is enough: rab(a,B,i,J) covers both spins, and a second call for beta
  // would count the mixed terms twice.
  mixed_terms(alpha, Xb, Tbb, Rvooobb, Rvvvobb, rab, w);
  // Widening the first factor keeps the whole product in 64 bits: 400 virtuals and 120 occupied
  // orbitals per spin give 2,304,000,000 elements, beyond a 32-bit int.
  const i64 nab = i64(Nva) * Nvb * Noa * Nob;
  // One buffer holds both transposed arrays, X in the first nab elements and T in the rest. The
  // beta view points into it, so it must live until the last call returns.
  MemDoubles mirrored(2 * nab);
  double* Xba = mirrored.data();
  double* Tba = Xba + nab;
  transpose_mixed(Xba, Xab, Noa, Nob, Nva, Nvb);
  transpose_mixed(Tba, Tab, Noa, Nob, Nva, Nvb);
  // Own and other trade places in each pair of members, including the mixed integrals: the
  // own-first slot vooo_ab receives Rvoooba.
  const side beta{eb,      Xb,      Xa,      Xbb,     Xaa,     Xba,     Tbb,
                  Taa,     Tba,     Rvooobb, Rvoooaa, Rvoooba, Rvoooab, Rvvvobb,
                  Rvvvoaa, Rvvvoba, Rvvvoab, rb,      rbb};
  own_spin_terms(beta, w);
}

} // namespace talvero
