// Ionised-state terms of the coupled-cluster ionisation problem that carry
// the ground-state amplitudes: the 1h sigma through the vvoo integrals, the
// 2h1p sigma from a doubles-shaped set and the 1h amplitudes, and the pair
// product of the singles with the 1h amplitudes. Each term is one tensor
// product (ucc_add_product) over the spin blocks; intermediates live in one
// memory-stack block per call.
#include "correlation/unrestricted/ucc_kernels.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <array>

namespace talvero {

namespace {

using Shape = std::array<int, 4>;
using i64 = std::int64_t;

i64 size_of(const Shape& s) { return i64(s[0]) * s[1] * s[2] * s[3]; }

// out(oi) += f A(ai) B(bi), with the shapes of the three arrays.
void add(double* out, const char* oi, const Shape& on, double f, const double* A,
         const char* ai, const Shape& an, const double* B, const char* bi, const Shape& bn) {
  ucc_add_product(out, oi, on, f, {A, ai, an}, {B, bi, bn});
}

// Scratch arrays carved one after another from a memory-stack block.
class Carve {
public:
  explicit Carve(i64 total) : mem_(total), next_(mem_.data()) { vec_fill(next_, total, 0.0); }
  double* take(const Shape& s) {
    double* p = next_;
    next_ += size_of(s);
    return p;
  }

private:
  MemDoubles mem_;
  double* next_;
};

// Shapes of the arrays of one set of dimensions.
struct Shapes {
  Shape s1a, s1b, t1a, t1b, x2aa, x2bb, x2ab, x2ba, vvooaa, vvoobb, vvooab, voooaa, vooobb,
      voooab, vooo_ba, vvvoaa, vvvobb, vvvoab, vvvoba, one;
  Shapes(int oa, int ob, int va, int vb)
      : s1a{oa, 1, 1, 1}, s1b{ob, 1, 1, 1}, t1a{va, oa, 1, 1}, t1b{vb, ob, 1, 1},
        x2aa{va, oa, oa, 1}, x2bb{vb, ob, ob, 1}, x2ab{va, oa, ob, 1}, x2ba{vb, ob, oa, 1},
        vvooaa{va, va, oa, oa}, vvoobb{vb, vb, ob, ob}, vvooab{va, vb, oa, ob},
        voooaa{va, oa, oa, oa}, vooobb{vb, ob, ob, ob}, voooab{va, ob, oa, ob},
        vooo_ba{vb, oa, ob, oa}, vvvoaa{va, va, va, oa}, vvvobb{vb, vb, vb, ob},
        vvvoab{va, vb, va, ob}, vvvoba{vb, va, vb, oa}, one{1, 1, 1, 1} {}
};

} // namespace

void ucc_ip_t1_1h_product(double* Z2aa, double* Z2bb, double* Z2ab, double* Z2ba,
                          const double* T1a, const double* T1b, double V, const double* X1a,
                          const double* X1b, int Noa, int Nob, int Nva, int Nvb) {
  const Shapes s(Noa, Nob, Nva, Nvb);
  add(Z2aa, "aij", s.x2aa, V, T1a, "ai", s.t1a, X1a, "j", s.s1a);
  add(Z2aa, "aij", s.x2aa, -V, T1a, "aj", s.t1a, X1a, "i", s.s1a);
  add(Z2bb, "aij", s.x2bb, V, T1b, "ai", s.t1b, X1b, "j", s.s1b);
  add(Z2bb, "aij", s.x2bb, -V, T1b, "aj", s.t1b, X1b, "i", s.s1b);
  add(Z2ab, "aij", s.x2ab, V, T1a, "ai", s.t1a, X1b, "j", s.s1b);
  add(Z2ba, "aij", s.x2ba, V, T1b, "ai", s.t1b, X1a, "j", s.s1a);
}

void ucc_ip_1h_residual_t1_2h1p(double* S1a, double* S1b, const double* T1a, const double* T1b,
                                const double* X2aa, const double* X2bb, double V,
                                const double* X2ab, const double* X2ba, const double* Rvvooaa,
                                const double* Rvvoobb, const double* Rvvooab, int Noa, int Nob,
                                int Nva, int Nvb) {
  const Shapes s(Noa, Nob, Nva, Nvb);
  const Shape za_s{Nva, 1, 1, 1}, zb_s{Nvb, 1, 1, 1};
  Carve c(size_of(s.t1a) + size_of(s.t1b) + Nva + Nvb);
  double* Fta = c.take(s.t1a);
  double* Ftb = c.take(s.t1b);
  double* za = c.take(za_s);
  double* zb = c.take(zb_s);
  const double *Raa = Rvvooaa, *Rbb = Rvvoobb, *Rab = Rvvooab;
  add(za, "a", za_s, 1.0, Raa, "abjk", s.vvooaa, X2aa, "bjk", s.x2aa);
  add(za, "a", za_s, -2.0, Rab, "abkj", s.vvooab, X2ba, "bjk", s.x2ba);
  add(zb, "b", zb_s, 1.0, Rbb, "bcjk", s.vvoobb, X2bb, "cjk", s.x2bb);
  add(zb, "b", zb_s, -2.0, Rab, "cbjk", s.vvooab, X2ab, "cjk", s.x2ab);
  add(Fta, "ai", s.t1a, 1.0, Raa, "acik", s.vvooaa, T1a, "ck", s.t1a);
  add(Fta, "ai", s.t1a, 1.0, Rab, "acik", s.vvooab, T1b, "ck", s.t1b);
  add(Ftb, "bi", s.t1b, 1.0, Rbb, "bcik", s.vvoobb, T1b, "ck", s.t1b);
  add(Ftb, "bi", s.t1b, 1.0, Rab, "cbki", s.vvooab, T1a, "ck", s.t1a);
  add(S1a, "i", s.s1a, 0.5 * V, za, "a", za_s, T1a, "ai", s.t1a);
  add(S1a, "i", s.s1a, V, Fta, "ak", s.t1a, X2aa, "aki", s.x2aa);
  add(S1a, "i", s.s1a, V, Ftb, "bk", s.t1b, X2ba, "bki", s.x2ba);
  add(S1b, "i", s.s1b, 0.5 * V, zb, "b", zb_s, T1b, "bi", s.t1b);
  add(S1b, "i", s.s1b, V, Ftb, "bk", s.t1b, X2bb, "bki", s.x2bb);
  add(S1b, "i", s.s1b, V, Fta, "ak", s.t1a, X2ab, "aki", s.x2ab);
}

void ucc_ip_1h_residual_t2(double* S1a, double* S1b, const double* W2aa, const double* W2bb,
                           const double* W2ab, const double* X1a, double V, const double* X1b,
                           const double* Rvvooaa, const double* Rvvoobb, const double* Rvvooab,
                           int Noa, int Nob, int Nva, int Nvb) {
  const Shapes s(Noa, Nob, Nva, Nvb);
  const Shape uaaa{Nva, Nva, Noa, 1}, ubbb{Nvb, Nvb, Nob, 1}, uabb{Nva, Nvb, Nob, 1},
      ubaa{Nvb, Nva, Noa, 1};
  Carve c(size_of(uaaa) + size_of(ubbb) + size_of(uabb) + size_of(ubaa) + 1);
  double* Uaaa = c.take(uaaa);
  double* Ubbb = c.take(ubbb);
  double* Uabb = c.take(uabb);
  double* Ubaa = c.take(ubaa);
  double* eW = c.take(s.one);
  const double *Raa = Rvvooaa, *Rbb = Rvvoobb, *Rab = Rvvooab;
  add(Uaaa, "abi", uaaa, 1.0, Raa, "abil", s.vvooaa, X1a, "l", s.s1a);
  add(Ubbb, "abi", ubbb, 1.0, Rbb, "abil", s.vvoobb, X1b, "l", s.s1b);
  add(Uabb, "abi", uabb, -1.0, Rab, "abli", s.vvooab, X1a, "l", s.s1a);
  add(Ubaa, "bai", ubaa, -1.0, Rab, "abil", s.vvooab, X1b, "l", s.s1b);
  add(eW, "", s.one, 0.25, W2aa, "abij", s.vvooaa, Raa, "abij", s.vvooaa);
  add(eW, "", s.one, 0.25, W2bb, "abij", s.vvoobb, Rbb, "abij", s.vvoobb);
  add(eW, "", s.one, 1.0, W2ab, "abij", s.vvooab, Rab, "abij", s.vvooab);
  vec_axpy(S1a, X1a, Noa, V * *eW);
  vec_axpy(S1b, X1b, Nob, V * *eW);
  add(S1a, "i", s.s1a, 0.5 * V, W2aa, "abil", s.vvooaa, Uaaa, "abl", uaaa);
  add(S1a, "i", s.s1a, V, W2ab, "abil", s.vvooab, Uabb, "abl", uabb);
  add(S1b, "i", s.s1b, 0.5 * V, W2bb, "abil", s.vvoobb, Ubbb, "abl", ubbb);
  add(S1b, "i", s.s1b, V, W2ab, "abli", s.vvooab, Ubaa, "bal", ubaa);
}

void ucc_ip_2h1p_residual_t2_1h(double* S2aa, double* S2bb, double* S2ab, double* S2ba,
                                const double* W2aa, const double* W2bb, double V,
                                const double* W2ab, const double* X1a, const double* X1b,
                                const double* Fvoa, const double* Fvob, const double* Rvoooaa,
                                const double* Rvooobb, const double* Rvoooab,
                                const double* Rvoooba, const double* Rvvvoaa,
                                const double* Rvvvobb, const double* Rvvvoab,
                                const double* Rvvvoba, int Noa, int Nob, int Nva, int Nvb) {
  const Shapes s(Noa, Nob, Nva, Nvb);
  const int oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  const Shape ga_s{va, 1, 1, 1}, gb_s{vb, 1, 1, 1};
  const Shape naaa{va, oa, oa, 1}, nbbb{vb, ob, ob, 1}, naba{va, ob, oa, 1}, nbab{vb, oa, ob, 1},
      nabb{va, ob, ob, 1}, nbaa{vb, oa, oa, 1};
  const Shape gaaa{va, va, va, 1}, gbbb{vb, vb, vb, 1}, gaba{va, vb, va, 1}, gbab{vb, va, vb, 1};
  Carve c(size_of(ga_s) + size_of(gb_s) + size_of(s.t1a) + size_of(s.t1b) + size_of(naaa) +
          size_of(nbbb) + size_of(naba) + size_of(nbab) + size_of(nabb) + size_of(nbaa) +
          size_of(gaaa) + size_of(gbbb) + size_of(gaba) + size_of(gbab));
  double* ga = c.take(ga_s);
  double* gb = c.take(gb_s);
  double* Ja = c.take(s.t1a);
  double* Jb = c.take(s.t1b);
  double* Naaa = c.take(naaa);
  double* Nbbb = c.take(nbbb);
  double* Naba = c.take(naba);
  double* Nbab = c.take(nbab);
  double* Nabb = c.take(nabb);
  double* Nbaa = c.take(nbaa);
  double* Gaaa = c.take(gaaa);
  double* Gbbb = c.take(gbbb);
  double* Gaba = c.take(gaba);
  double* Gbab = c.take(gbab);
  add(ga, "a", ga_s, 1.0, Fvoa, "ai", s.t1a, X1a, "i", s.s1a);
  add(gb, "a", gb_s, 1.0, Fvob, "ai", s.t1b, X1b, "i", s.s1b);
  add(Naaa, "aji", naaa, 1.0, Rvoooaa, "ajil", s.voooaa, X1a, "l", s.s1a);
  add(Nbbb, "aji", nbbb, 1.0, Rvooobb, "ajil", s.vooobb, X1b, "l", s.s1b);
  add(Naba, "aji", naba, 1.0, Rvoooab, "ajil", s.voooab, X1b, "l", s.s1b);
  add(Nbab, "aji", nbab, 1.0, Rvoooba, "ajil", s.vooo_ba, X1a, "l", s.s1a);
  add(Nabb, "aji", nabb, -1.0, Rvoooab, "ajli", s.voooab, X1a, "l", s.s1a);
  add(Nbaa, "aji", nbaa, -1.0, Rvoooba, "ajli", s.vooo_ba, X1b, "l", s.s1b);
  add(Gaaa, "abc", gaaa, 1.0, Rvvvoaa, "abcl", s.vvvoaa, X1a, "l", s.s1a);
  add(Gbbb, "abc", gbbb, 1.0, Rvvvobb, "abcl", s.vvvobb, X1b, "l", s.s1b);
  add(Gaba, "abc", gaba, 1.0, Rvvvoab, "abcl", s.vvvoab, X1b, "l", s.s1b);
  add(Gbab, "abc", gbab, 1.0, Rvvvoba, "abcl", s.vvvoba, X1a, "l", s.s1a);
  // The occupied-virtual intermediates of the doubles.
  add(Ja, "ai", s.t1a, 2.0, W2aa, "acik", s.vvooaa, Fvoa, "ck", s.t1a);
  add(Ja, "ai", s.t1a, 2.0, W2ab, "acik", s.vvooab, Fvob, "ck", s.t1b);
  add(Ja, "ai", s.t1a, 1.0, W2aa, "dcik", s.vvooaa, Rvvvoaa, "dcak", s.vvvoaa);
  add(Ja, "ai", s.t1a, 2.0, W2ab, "dcik", s.vvooab, Rvvvoab, "dcak", s.vvvoab);
  add(Ja, "ai", s.t1a, -1.0, Rvoooaa, "milk", s.voooaa, W2aa, "malk", s.vvooaa);
  add(Ja, "ai", s.t1a, -2.0, Rvoooba, "milk", s.vooo_ba, W2ab, "amkl", s.vvooab);
  add(Jb, "bi", s.t1b, 2.0, W2bb, "bcik", s.vvoobb, Fvob, "ck", s.t1b);
  add(Jb, "bi", s.t1b, 2.0, W2ab, "cbki", s.vvooab, Fvoa, "ck", s.t1a);
  add(Jb, "bi", s.t1b, 1.0, W2bb, "dcik", s.vvoobb, Rvvvobb, "dcbk", s.vvvobb);
  add(Jb, "bi", s.t1b, 2.0, W2ab, "cdki", s.vvooab, Rvvvoba, "dcbk", s.vvvoba);
  add(Jb, "bi", s.t1b, -1.0, Rvooobb, "milk", s.vooobb, W2bb, "mblk", s.vvoobb);
  add(Jb, "bi", s.t1b, -2.0, Rvoooab, "milk", s.voooab, W2ab, "mblk", s.vvooab);
  const double h = 0.5 * V;
  // S2aa, all alpha.
  add(S2aa, "aij", s.x2aa, h, X1a, "j", s.s1a, Ja, "ai", s.t1a);
  add(S2aa, "aij", s.x2aa, -h, X1a, "i", s.s1a, Ja, "aj", s.t1a);
  add(S2aa, "aij", s.x2aa, -h, ga, "c", ga_s, W2aa, "acij", s.vvooaa);
  add(S2aa, "aij", s.x2aa, -h, Gaaa, "dca", gaaa, W2aa, "dcij", s.vvooaa);
  add(S2aa, "aij", s.x2aa, V, W2aa, "amjl", s.vvooaa, Naaa, "mil", naaa);
  add(S2aa, "aij", s.x2aa, -V, W2aa, "amil", s.vvooaa, Naaa, "mjl", naaa);
  add(S2aa, "aij", s.x2aa, V, W2ab, "amjl", s.vvooab, Nbab, "mil", nbab);
  add(S2aa, "aij", s.x2aa, -V, W2ab, "amil", s.vvooab, Nbab, "mjl", nbab);
  // S2bb, all beta.
  add(S2bb, "bij", s.x2bb, h, X1b, "j", s.s1b, Jb, "bi", s.t1b);
  add(S2bb, "bij", s.x2bb, -h, X1b, "i", s.s1b, Jb, "bj", s.t1b);
  add(S2bb, "bij", s.x2bb, -h, gb, "c", gb_s, W2bb, "bcij", s.vvoobb);
  add(S2bb, "bij", s.x2bb, -h, Gbbb, "dcb", gbbb, W2bb, "dcij", s.vvoobb);
  add(S2bb, "bij", s.x2bb, V, W2bb, "bmjl", s.vvoobb, Nbbb, "mil", nbbb);
  add(S2bb, "bij", s.x2bb, -V, W2bb, "bmil", s.vvoobb, Nbbb, "mjl", nbbb);
  add(S2bb, "bij", s.x2bb, V, W2ab, "mblj", s.vvooab, Naba, "mil", naba);
  add(S2bb, "bij", s.x2bb, -V, W2ab, "mbli", s.vvooab, Naba, "mjl", naba);
  // S2ab: a and i alpha, j beta.
  add(S2ab, "aij", s.x2ab, h, X1b, "j", s.s1b, Ja, "ai", s.t1a);
  add(S2ab, "aij", s.x2ab, -h, gb, "c", gb_s, W2ab, "acij", s.vvooab);
  add(S2ab, "aij", s.x2ab, -V, Gaba, "mla", gaba, W2ab, "mlij", s.vvooab);
  add(S2ab, "aij", s.x2ab, -V, Naba, "mjl", naba, W2aa, "amil", s.vvooaa);
  add(S2ab, "aij", s.x2ab, -V, Nbaa, "mil", nbaa, W2ab, "amlj", s.vvooab);
  add(S2ab, "aij", s.x2ab, -V, Nbbb, "mjl", nbbb, W2ab, "amil", s.vvooab);
  // S2ba: b and i beta, j alpha.
  add(S2ba, "bij", s.x2ba, h, X1a, "j", s.s1a, Jb, "bi", s.t1b);
  add(S2ba, "bij", s.x2ba, -h, ga, "c", ga_s, W2ab, "cbji", s.vvooab);
  add(S2ba, "bij", s.x2ba, -V, Gbab, "mlb", gbab, W2ab, "lmji", s.vvooab);
  add(S2ba, "bij", s.x2ba, -V, Nbab, "mjl", nbab, W2bb, "bmil", s.vvoobb);
  add(S2ba, "bij", s.x2ba, -V, Nabb, "mil", nabb, W2ab, "mbjl", s.vvooab);
  add(S2ba, "bij", s.x2ba, -V, Naaa, "mjl", naaa, W2ab, "mbli", s.vvooab);
}

} // namespace talvero
