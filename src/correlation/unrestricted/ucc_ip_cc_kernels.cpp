// Ionised-state terms of the coupled-cluster ionisation problem that carry
// the ground-state amplitudes: the 1h sigma through the vvoo integrals, the
// 2h1p sigma from a doubles-shaped set and the 1h amplitudes, and the pair
// product of the singles with the 1h amplitudes. Each term is one tensor
// product (ucc_add_product) over the spin blocks; intermediates live in one
// memory-stack block per call.
#include "correlation/unrestricted/ucc_kernels.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <array>
#include <cstdio>
#include <initializer_list>

namespace talvero {

namespace {

using Shape = std::array<int, 4>;
using i64 = std::int64_t;

// Element count of a shape. The first extent is widened before the multiplication, so the whole
// product runs in 64 bits: four extents of 220 give 2342560000, which is past the 32-bit range.
// Unused trailing extents must be 1, since a 0 there would make the count zero.
i64 size_of_ip_cc_kernels(const Shape& s) { return i64(s[0]) * s[1] * s[2] * s[3]; }
// Sums the element counts of a list of shapes, to size a scratch block from the same shapes that
// are later taken out of it. A shape that serves two arrays must be listed twice.
i64 total_of(std::initializer_list<Shape> shapes) {
  i64 n = 0;
  for (const Shape& s : shapes) n += size_of_ip_cc_kernels(s);
  return n;
}

// out(oi) += f A(ai) B(bi), with the shapes of the three arrays.
void add_ip_cc_kernels(double* out, const char* oi, const Shape& on, double f, const double* A,
         const char* ai, const Shape& an, const double* B, const char* bi, const Shape& bn) {
  // The index strings define the contraction: a letter found in both factors but not in the result
  // is summed, so "a" from "abjk" and "bjk" sums over b, j and k. The result is added to what out
  // already holds, so an intermediate must start at zero.
  ucc_add_product(out, oi, on, f, {A, ai, an}, {B, bi, bn});
}

// Scratch arrays carved one after another from a memory-stack block.
class Carve {
public:
  explicit Carve(i64 total) : mem_(total), next_(mem_.data()), end_(mem_.data() + total) {
    // The arrays taken from the block are filled by adding products, often several into one array,
    // so the block is cleared once here and the callers need no clearing of their own.
    vec_fill(next_, total, 0.0);
  }
  // Hands out the next stretch of the block, already zero. Nothing is given back singly; the
  // pointers are good for as long as the Carve object lives. A shape with a zero extent yields an
  // empty array that shares its address with the next one.
  double* take(const Shape& s) {
    double* p = next_;
    next_ += size_of_ip_cc_kernels(s);
    // The test comes after the advance, so an array that ends exactly at the end of the block
    // passes. It catches a total that is too small before the array is handed out, but a total
    // that is too large goes unnoticed.
    if (next_ > end_) {
      std::printf("\n ucc_ip kernels: scratch block too small\n");
      run_abort();
    }
    return p;
  }

private:
  // Must stay declared before next_ and end_: members are constructed in declaration order, and
  // the constructor sets those two pointers from the data of this one.
  MemDoubles mem_;
  double* next_;
  double* end_;
};

// Shapes of the arrays of one set of dimensions.
struct Shapes {
  // The suffix letters are spins. In x2ab the particle and the first hole are alpha and the second
  // hole is beta; x2ba is the reverse. In the four-index shapes the first and third index share
  // one spin and the second and fourth the other, except for vvoo, where the mixed block is alpha,
  // beta, alpha, beta in the same sense.
  Shape s1a, s1b, t1a, t1b, x2aa, x2bb, x2ab, x2ba, vvooaa, vvoobb, vvooab, voooaa, vooobb,
      voooab, vooo_ba, vvvoaa, vvvobb, vvvoab, vvvoba, one;
  // Sets extents only and holds no amplitudes. The order is both occupied counts, then both
  // virtual counts, as in the trailing arguments of the functions below; the four are plain ints,
  // so a swapped pair compiles and gives wrong shapes.
  Shapes(int oa, int ob, int va, int vb)
      : s1a{oa, 1, 1, 1}, s1b{ob, 1, 1, 1}, t1a{va, oa, 1, 1}, t1b{vb, ob, 1, 1},
        x2aa{va, oa, oa, 1}, x2bb{vb, ob, ob, 1}, x2ab{va, oa, ob, 1}, x2ba{vb, ob, oa, 1},
        vvooaa{va, va, oa, oa}, vvoobb{vb, vb, ob, ob}, vvooab{va, vb, oa, ob},
        voooaa{va, oa, oa, oa}, vooobb{vb, ob, ob, ob}, voooab{va, ob, oa, ob},
        vooo_ba{vb, oa, ob, oa}, vvvoaa{va, va, va, oa}, vvvobb{vb, vb, vb, ob},
        vvvoab{va, vb, va, ob}, vvvoba{vb, va, vb, oa}, one{1, 1, 1, 1} {}
};

} // namespace

// Adds V times the product of T1 and X1 to the 2h1p-shaped set Z2. The earlier contents of Z2 are
// kept, so a caller that wants the bare product has to clear it first.
void ucc_ip_t1_1h_product(double* Z2aa, double* Z2bb, double* Z2ab, double* Z2ba,
                          const double* T1a, const double* T1b, double V, const double* X1a,
                          const double* X1b, int Noa, int Nob, int Nva, int Nvb) {
  const Shapes s(Noa, Nob, Nva, Nvb);
  add_ip_cc_kernels(Z2aa, "aij", s.x2aa, V, T1a, "ai", s.t1a, X1a, "j", s.s1a);
  // Exchange of the two holes. With its partner above it makes the same-spin block antisymmetric
  // in i and j, and a repeated hole cancels: for i = j = 1 the two terms are V T1a(a,1) X1a(1) and
  // its negative.
  add_ip_cc_kernels(Z2aa, "aij", s.x2aa, -V, T1a, "aj", s.t1a, X1a, "i", s.s1a);
  add_ip_cc_kernels(Z2bb, "aij", s.x2bb, V, T1b, "ai", s.t1b, X1b, "j", s.s1b);
  add_ip_cc_kernels(Z2bb, "aij", s.x2bb, -V, T1b, "aj", s.t1b, X1b, "i", s.s1b);
  // The mixed blocks take one term only: T1 keeps the spin, so the particle can be paired only
  // with the hole of its own spin, which is stored first, and X1 supplies the other.
  add_ip_cc_kernels(Z2ab, "aij", s.x2ab, V, T1a, "ai", s.t1a, X1b, "j", s.s1b);
  add_ip_cc_kernels(Z2ba, "aij", s.x2ba, V, T1b, "ai", s.t1b, X1a, "j", s.s1a);
}

// Adds to the 1h sigma the terms with T1, the vvoo integrals and the 2h1p amplitudes. The
// integrals are first contracted with X2 (za, zb) or with T1 (Fta, Ftb), so no intermediate is
// larger than a singles block. V enters only in the last products; putting it into an intermediate
// as well would count it twice.
void ucc_ip_1h_residual_t1_2h1p(double* S1a, double* S1b, const double* T1a, const double* T1b,
                                const double* X2aa, const double* X2bb, double V,
                                const double* X2ab, const double* X2ba, const double* Rvvooaa,
                                const double* Rvvoobb, const double* Rvvooab, int Noa, int Nob,
                                int Nva, int Nvb) {
  const Shapes s(Noa, Nob, Nva, Nvb);
  const Shape za_s{Nva, 1, 1, 1}, zb_s{Nvb, 1, 1, 1};
  Carve c(size_of_ip_cc_kernels(s.t1a) + size_of_ip_cc_kernels(s.t1b) + Nva + Nvb);
  double* Fta = c.take(s.t1a);
  double* Ftb = c.take(s.t1b);
  double* za = c.take(za_s);
  double* zb = c.take(zb_s);
  const double *Raa = Rvvooaa, *Rbb = Rvvoobb, *Rab = Rvvooab;
  // The sum runs over both orders of the holes j and k. Both orders contribute equally, because
  // the integrals and the amplitudes change sign together, so each hole pair is counted twice
  // here; the factor 0.5 V further down undoes this.
  add_ip_cc_kernels(za, "a", za_s, 1.0, Raa, "abjk", s.vvooaa, X2aa, "bjk", s.x2aa);
  // The mixed hole pair is stored once, hence the 2 to match the doubled same-spin sum. The sign
  // is negative because X2ba lists the beta hole first while the integral lists the alpha hole
  // first.
  add_ip_cc_kernels(za, "a", za_s, -2.0, Rab, "abkj", s.vvooab, X2ba, "bjk", s.x2ba);
  add_ip_cc_kernels(zb, "b", zb_s, 1.0, Rbb, "bcjk", s.vvoobb, X2bb, "cjk", s.x2bb);
  // Here the hole orders agree, but the integral has the alpha particle c ahead of b, where the
  // same-spin term has b first; that exchange gives the minus sign.
  add_ip_cc_kernels(zb, "b", zb_s, -2.0, Rab, "cbjk", s.vvooab, X2ab, "cjk", s.x2ab);
  add_ip_cc_kernels(Fta, "ai", s.t1a, 1.0, Raa, "acik", s.vvooaa, T1a, "ck", s.t1a);
  // A one-body vo block made from both spins of T1. It is finished here because the S1 products
  // below use the sum of the two spin parts.
  add_ip_cc_kernels(Fta, "ai", s.t1a, 1.0, Rab, "acik", s.vvooab, T1b, "ck", s.t1b);
  add_ip_cc_kernels(Ftb, "bi", s.t1b, 1.0, Rbb, "bcik", s.vvoobb, T1b, "ck", s.t1b);
  add_ip_cc_kernels(Ftb, "bi", s.t1b, 1.0, Rab, "cbki", s.vvooab, T1a, "ck", s.t1a);
  add_ip_cc_kernels(S1a, "i", s.s1a, 0.5 * V, za, "a", za_s, T1a, "ai", s.t1a);
  add_ip_cc_kernels(S1a, "i", s.s1a, V, Fta, "ak", s.t1a, X2aa, "aki", s.x2aa);
  // The hole left over in X2ba is its second one, which is alpha, so this block feeds S1a although
  // its particle is beta.
  add_ip_cc_kernels(S1a, "i", s.s1a, V, Ftb, "bk", s.t1b, X2ba, "bki", s.x2ba);
  add_ip_cc_kernels(S1b, "i", s.s1b, 0.5 * V, zb, "b", zb_s, T1b, "bi", s.t1b);
  add_ip_cc_kernels(S1b, "i", s.s1b, V, Ftb, "bk", s.t1b, X2bb, "bki", s.x2bb);
  add_ip_cc_kernels(S1b, "i", s.s1b, V, Fta, "ak", s.t1a, X2ab, "aki", s.x2ab);
}

// Adds to the 1h sigma the terms with W2, the vvoo integrals and X1: the full pair energy of W2
// times X1, and the correction for the pairs that involve the removed electron. Integrals and X1
// are contracted first, which keeps the scratch arrays at three indices.
void ucc_ip_1h_residual_t2(double* S1a, double* S1b, const double* W2aa, const double* W2bb,
                           const double* W2ab, const double* X1a, double V, const double* X1b,
                           const double* Rvvooaa, const double* Rvvoobb, const double* Rvvooab,
                           int Noa, int Nob, int Nva, int Nvb) {
  const Shapes s(Noa, Nob, Nva, Nvb);
  const Shape uaaa{Nva, Nva, Noa, 1}, ubbb{Nvb, Nvb, Nob, 1}, uabb{Nva, Nvb, Nob, 1},
      ubaa{Nvb, Nva, Noa, 1};
  // The extra 1 is the single element of eW. The sum has to cover the shapes taken below, or
  // take() stops the run.
  Carve c(size_of_ip_cc_kernels(uaaa) + size_of_ip_cc_kernels(ubbb) + size_of_ip_cc_kernels(uabb) + size_of_ip_cc_kernels(ubaa) + 1);
  double* Uaaa = c.take(uaaa);
  double* Ubbb = c.take(ubbb);
  double* Uabb = c.take(uabb);
  double* Ubaa = c.take(ubaa);
  double* eW = c.take(s.one);
  const double *Raa = Rvvooaa, *Rbb = Rvvoobb, *Rab = Rvvooab;
  add_ip_cc_kernels(Uaaa, "abi", uaaa, 1.0, Raa, "abil", s.vvooaa, X1a, "l", s.s1a);
  add_ip_cc_kernels(Ubbb, "abi", ubbb, 1.0, Rbb, "abil", s.vvoobb, X1b, "l", s.s1b);
  // The contracted hole l is the first hole of Rab, while in the same-spin arrays above it is the
  // last one. Moving it there costs the minus sign.
  add_ip_cc_kernels(Uabb, "abi", uabb, -1.0, Rab, "abli", s.vvooab, X1a, "l", s.s1a);
  // Stored with the beta particle first, so the sign comes from exchanging the particles; l is
  // already the last hole. The later product with W2ab must therefore read this array as "bal".
  add_ip_cc_kernels(Ubaa, "bai", ubaa, -1.0, Rab, "abil", s.vvooab, X1b, "l", s.s1b);
  // For one spin an independent amplitude appears four times, as abij, baij, abji and baji, each
  // time with the same product of amplitude and integral, so 0.25 counts it once. The mixed block
  // stores it once and takes the factor 1.
  add_ip_cc_kernels(eW, "", s.one, 0.25, W2aa, "abij", s.vvooaa, Raa, "abij", s.vvooaa);
  add_ip_cc_kernels(eW, "", s.one, 0.25, W2bb, "abij", s.vvoobb, Rbb, "abij", s.vvoobb);
  add_ip_cc_kernels(eW, "", s.one, 1.0, W2ab, "abij", s.vvooab, Rab, "abij", s.vvooab);
  // The same scalar, summed over the three spin blocks, multiplies both spins of X1, so eW must be
  // complete before these two lines.
  vec_axpy(S1a, X1a, Noa, V * *eW);
  vec_axpy(S1b, X1b, Nob, V * *eW);
  // Both orders of the particles a and b are summed, hence the half. The contracted hole is last
  // in the integral and in the amplitude's partner l comes before it, so the term carries the
  // opposite sign to the energy term: it removes the pairs that need the missing electron.
  add_ip_cc_kernels(S1a, "i", s.s1a, 0.5 * V, W2aa, "abil", s.vvooaa, Uaaa, "abl", uaaa);
  add_ip_cc_kernels(S1a, "i", s.s1a, V, W2ab, "abil", s.vvooab, Uabb, "abl", uabb);
  add_ip_cc_kernels(S1b, "i", s.s1b, 0.5 * V, W2bb, "abil", s.vvoobb, Ubbb, "abl", ubbb);
  add_ip_cc_kernels(S1b, "i", s.s1b, V, W2ab, "abli", s.vvooab, Ubaa, "bal", ubaa);
}

// Adds to the 2h1p sigma the terms with W2, X1 and either the Fock vo block or the vooo and vvvo
// integrals. X1 is contracted into the integrals first (ga, gb and the N and G arrays), except in
// the terms where X1 stays as an outer factor and W2 is contracted with them instead (Ja, Jb).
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
  // One entry for each array taken below, in the same order; the t1a and t1b sizes are for Ja and
  // Jb. A new intermediate needs its size added here too.
  Carve c(size_of_ip_cc_kernels(ga_s) + size_of_ip_cc_kernels(gb_s) + size_of_ip_cc_kernels(s.t1a) + size_of_ip_cc_kernels(s.t1b) + size_of_ip_cc_kernels(naaa) +
          size_of_ip_cc_kernels(nbbb) + size_of_ip_cc_kernels(naba) + size_of_ip_cc_kernels(nbab) + size_of_ip_cc_kernels(nabb) + size_of_ip_cc_kernels(nbaa) +
          size_of_ip_cc_kernels(gaaa) + size_of_ip_cc_kernels(gbbb) + size_of_ip_cc_kernels(gaba) + size_of_ip_cc_kernels(gbab));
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
  // The order of the steps is free among the intermediates, but each must be complete before the
  // S2 products that read it, since those add their result at once.
  add_ip_cc_kernels(ga, "a", ga_s, 1.0, Fvoa, "ai", s.t1a, X1a, "i", s.s1a);
  add_ip_cc_kernels(gb, "a", gb_s, 1.0, Fvob, "ai", s.t1b, X1b, "i", s.s1b);
  // In the N arrays the letters after the N are the spins of the indices a, j and i. X1 has used
  // up the last hole of the integral, so the remaining three indices keep their places.
  add_ip_cc_kernels(Naaa, "aji", naaa, 1.0, Rvoooaa, "ajil", s.voooaa, X1a, "l", s.s1a);
  add_ip_cc_kernels(Nbbb, "aji", nbbb, 1.0, Rvooobb, "ajil", s.vooobb, X1b, "l", s.s1b);
  add_ip_cc_kernels(Naba, "aji", naba, 1.0, Rvoooab, "ajil", s.voooab, X1b, "l", s.s1b);
  add_ip_cc_kernels(Nbab, "aji", nbab, 1.0, Rvoooba, "ajil", s.vooo_ba, X1a, "l", s.s1a);
  // The alpha hole, third in this integral, is the one contracted, so the beta hole i remains.
  // Bringing the contracted hole to the last place, as in the arrays above, gives the minus sign.
  add_ip_cc_kernels(Nabb, "aji", nabb, -1.0, Rvoooab, "ajli", s.voooab, X1a, "l", s.s1a);
  add_ip_cc_kernels(Nbaa, "aji", nbaa, -1.0, Rvoooba, "ajli", s.vooo_ba, X1b, "l", s.s1b);
  // The G arrays have three virtual indices and are usually the largest scratch of this function;
  // their spins follow the first three indices of the vvvo block.
  add_ip_cc_kernels(Gaaa, "abc", gaaa, 1.0, Rvvvoaa, "abcl", s.vvvoaa, X1a, "l", s.s1a);
  add_ip_cc_kernels(Gbbb, "abc", gbbb, 1.0, Rvvvobb, "abcl", s.vvvobb, X1b, "l", s.s1b);
  add_ip_cc_kernels(Gaba, "abc", gaba, 1.0, Rvvvoab, "abcl", s.vvvoab, X1b, "l", s.s1b);
  add_ip_cc_kernels(Gbab, "abc", gbab, 1.0, Rvvvoba, "abcl", s.vvvoba, X1a, "l", s.s1a);
  // The occupied-virtual intermediates of the doubles.
  add_ip_cc_kernels(Ja, "ai", s.t1a, 2.0, W2aa, "acik", s.vvooaa, Fvoa, "ck", s.t1a);
  // The J arrays hold twice the term, because the products below multiply them by half of V: 2
  // times 0.5 V gives V for this contribution.
  add_ip_cc_kernels(Ja, "ai", s.t1a, 2.0, W2ab, "acik", s.vvooab, Fvob, "ck", s.t1b);
  // The factor 1 is the same doubling: the sum over d and c meets a same-spin particle pair in
  // both orders, so 1 here and 2 in the mixed line below give the same weight per pair.
  add_ip_cc_kernels(Ja, "ai", s.t1a, 1.0, W2aa, "dcik", s.vvooaa, Rvvvoaa, "dcak", s.vvvoaa);
  add_ip_cc_kernels(Ja, "ai", s.t1a, 2.0, W2ab, "dcik", s.vvooab, Rvvvoab, "dcak", s.vvvoab);
  add_ip_cc_kernels(Ja, "ai", s.t1a, -1.0, Rvoooaa, "milk", s.voooaa, W2aa, "malk", s.vvooaa);
  // The summed holes are l beta and k alpha. W2ab stores its alpha hole first, so its string reads
  // "kl" where the same-spin line above has "lk"; the spins of the extents fix that order.
  add_ip_cc_kernels(Ja, "ai", s.t1a, -2.0, Rvoooba, "milk", s.vooo_ba, W2ab, "amkl", s.vvooab);
  add_ip_cc_kernels(Jb, "bi", s.t1b, 2.0, W2bb, "bcik", s.vvoobb, Fvob, "ck", s.t1b);
  add_ip_cc_kernels(Jb, "bi", s.t1b, 2.0, W2ab, "cbki", s.vvooab, Fvoa, "ck", s.t1a);
  add_ip_cc_kernels(Jb, "bi", s.t1b, 1.0, W2bb, "dcik", s.vvoobb, Rvvvobb, "dcbk", s.vvvobb);
  add_ip_cc_kernels(Jb, "bi", s.t1b, 2.0, W2ab, "cdki", s.vvooab, Rvvvoba, "dcbk", s.vvvoba);
  add_ip_cc_kernels(Jb, "bi", s.t1b, -1.0, Rvooobb, "milk", s.vooobb, W2bb, "mblk", s.vvoobb);
  add_ip_cc_kernels(Jb, "bi", s.t1b, -2.0, Rvoooab, "milk", s.voooab, W2ab, "mblk", s.vvooab);
  // Half of V, for the doubled J arrays and for the same-spin pair sums over both orders, as with
  // Gaaa and Gbbb.
  const double h = 0.5 * V;
  // S2aa, all alpha.
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, h, X1a, "j", s.s1a, Ja, "ai", s.t1a);
  // Antisymmetric partner of the line above. In the same-spin blocks a term that treats i and j
  // differently comes as such a pair with opposite signs; changing one without the other would
  // break the antisymmetry of the sigma.
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, -h, X1a, "i", s.s1a, Ja, "aj", s.t1a);
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, -h, ga, "c", ga_s, W2aa, "acij", s.vvooaa);
  // Already antisymmetric through the holes of W2aa, so no partner is needed.
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, -h, Gaaa, "dca", gaaa, W2aa, "dcij", s.vvooaa);
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, V, W2aa, "amjl", s.vvooaa, Naaa, "mil", naaa);
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, -V, W2aa, "amil", s.vvooaa, Naaa, "mjl", naaa);
  // The summed particle m and hole l are beta here, so the excitation that links W2 to the 1h
  // amplitude can have either spin; the lines above are its alpha part.
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, V, W2ab, "amjl", s.vvooab, Nbab, "mil", nbab);
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, -V, W2ab, "amil", s.vvooab, Nbab, "mjl", nbab);
  // S2bb, all beta.
  add_ip_cc_kernels(S2bb, "bij", s.x2bb, h, X1b, "j", s.s1b, Jb, "bi", s.t1b);
  add_ip_cc_kernels(S2bb, "bij", s.x2bb, -h, X1b, "i", s.s1b, Jb, "bj", s.t1b);
  add_ip_cc_kernels(S2bb, "bij", s.x2bb, -h, gb, "c", gb_s, W2bb, "bcij", s.vvoobb);
  add_ip_cc_kernels(S2bb, "bij", s.x2bb, -h, Gbbb, "dcb", gbbb, W2bb, "dcij", s.vvoobb);
  add_ip_cc_kernels(S2bb, "bij", s.x2bb, V, W2bb, "bmjl", s.vvoobb, Nbbb, "mil", nbbb);
  add_ip_cc_kernels(S2bb, "bij", s.x2bb, -V, W2bb, "bmil", s.vvoobb, Nbbb, "mjl", nbbb);
  // W2ab has its alpha pair first, so the external beta particle and hole stand in the second and
  // fourth place: "mblj", not "bmjl".
  add_ip_cc_kernels(S2bb, "bij", s.x2bb, V, W2ab, "mblj", s.vvooab, Naba, "mil", naba);
  add_ip_cc_kernels(S2bb, "bij", s.x2bb, -V, W2ab, "mbli", s.vvooab, Naba, "mjl", naba);
  // S2ab: a and i alpha, j beta.
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, h, X1b, "j", s.s1b, Ja, "ai", s.t1a);
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, -h, gb, "c", gb_s, W2ab, "acij", s.vvooab);
  // A mixed particle pair is summed once, so the weight is the full V, where the same-spin blocks
  // have half.
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, -V, Gaba, "mla", gaba, W2ab, "mlij", s.vvooab);
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, -V, Naba, "mjl", naba, W2aa, "amil", s.vvooaa);
  // This product replaces the hole i, the two around it replace j. In a mixed block i and j have
  // different spins, so the terms are written out instead of coming as an exchanged pair.
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, -V, Nbaa, "mil", nbaa, W2ab, "amlj", s.vvooab);
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, -V, Nbbb, "mjl", nbbb, W2ab, "amil", s.vvooab);
  // S2ba: b and i beta, j alpha.
  add_ip_cc_kernels(S2ba, "bij", s.x2ba, h, X1a, "j", s.s1a, Jb, "bi", s.t1b);
  add_ip_cc_kernels(S2ba, "bij", s.x2ba, -h, ga, "c", ga_s, W2ab, "cbji", s.vvooab);
  // Gbab lists the beta particle first and W2ab the alpha one, and the holes are likewise reversed
  // for this block. The two exchanges cancel in sign, which is why the line looks like its S2ab
  // counterpart.
  add_ip_cc_kernels(S2ba, "bij", s.x2ba, -V, Gbab, "mlb", gbab, W2ab, "lmji", s.vvooab);
  add_ip_cc_kernels(S2ba, "bij", s.x2ba, -V, Nbab, "mjl", nbab, W2bb, "bmil", s.vvoobb);
  add_ip_cc_kernels(S2ba, "bij", s.x2ba, -V, Nabb, "mil", nabb, W2ab, "mbjl", s.vvooab);
  add_ip_cc_kernels(S2ba, "bij", s.x2ba, -V, Naaa, "mjl", naaa, W2ab, "mbli", s.vvooab);
}

// Adds to the 2h1p sigma the terms with W2, the vvoo integrals and a 2h1p-shaped set Z2. The L and
// K arrays contract the integrals with Z2, the Q arrays with W2. Z2 is read only, so the sigma
// arrays must not be the same storage.
void ucc_ip_2h1p_residual_t2(double* S2aa, double* S2bb, double* S2ab, double* S2ba,
                             const double* W2aa, const double* W2bb, double V,
                             const double* W2ab, const double* Z2aa, const double* Z2bb,
                             const double* Z2ab, const double* Z2ba, const double* Rvvooaa,
                             const double* Rvvoobb, const double* Rvvooab, int Noa, int Nob,
                             int Nva, int Nvb) {
  const Shapes s(Noa, Nob, Nva, Nvb);
  const int oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  const double *Raa = Rvvooaa, *Rbb = Rvvoobb, *Rab = Rvvooab;
  const Shape laaa{va, va, va, 1}, lbbb{vb, vb, vb, 1}, laba{va, vb, va, 1}, lbab{vb, va, vb, 1};
  const Shape kaaa{va, oa, oa, 1}, kbbb{vb, ob, ob, 1}, kbaa{vb, oa, oa, 1}, kabb{va, ob, ob, 1},
      kbba{vb, ob, oa, 1}, kaab{va, oa, ob, 1};
  const Shape qvva{va, va, 1, 1}, qvvb{vb, vb, 1, 1}, qooa{oa, oa, 1, 1}, qoob{ob, ob, 1, 1};
  const Shape ka_s{va, 1, 1, 1}, kb_s{vb, 1, 1, 1};
  // The closing va + vb is for Ka and Kb. The L arrays grow with the cube of the virtual count and
  // usually decide the size of the block.
  Carve c(size_of_ip_cc_kernels(laaa) + size_of_ip_cc_kernels(lbbb) + size_of_ip_cc_kernels(laba) + size_of_ip_cc_kernels(lbab) + size_of_ip_cc_kernels(kaaa) +
          size_of_ip_cc_kernels(kbbb) + size_of_ip_cc_kernels(kbaa) + size_of_ip_cc_kernels(kabb) + size_of_ip_cc_kernels(kbba) + size_of_ip_cc_kernels(kaab) +
          size_of_ip_cc_kernels(qvva) + size_of_ip_cc_kernels(qvvb) + size_of_ip_cc_kernels(qooa) + size_of_ip_cc_kernels(qoob) + va + vb);
  double* Laaa = c.take(laaa);
  double* Lbbb = c.take(lbbb);
  double* Laba = c.take(laba);
  double* Lbab = c.take(lbab);
  double* Kaaa = c.take(kaaa);
  double* Kbbb = c.take(kbbb);
  double* Kbaa = c.take(kbaa);
  double* Kabb = c.take(kabb);
  double* Kbba = c.take(kbba);
  double* Kaab = c.take(kaab);
  double* Qvva = c.take(qvva);
  double* Qvvb = c.take(qvvb);
  double* Qooa = c.take(qooa);
  double* Qoob = c.take(qoob);
  double* Ka = c.take(ka_s);
  double* Kb = c.take(kb_s);
  add_ip_cc_kernels(Laaa, "acd", laaa, 1.0, Raa, "cdkl", s.vvooaa, Z2aa, "akl", s.x2aa);
  add_ip_cc_kernels(Lbbb, "bcd", lbbb, 1.0, Rbb, "cdkl", s.vvoobb, Z2bb, "bkl", s.x2bb);
  add_ip_cc_kernels(Laba, "abc", laba, 1.0, Rab, "cbkl", s.vvooab, Z2ab, "akl", s.x2ab);
  // Z2ba has its beta hole first, the integral its alpha hole, hence "lk" against "kl".
  add_ip_cc_kernels(Lbab, "bcd", lbab, 1.0, Rab, "cdlk", s.vvooab, Z2ba, "bkl", s.x2ba);
  add_ip_cc_kernels(Kaaa, "aki", kaaa, 1.0, Raa, "ackl", s.vvooaa, Z2aa, "cil", s.x2aa);
  // The summed hole l is beta and stands first in Z2ba, but last in the same-spin amplitude of the
  // line above; the reversed hole order gives the minus sign. The other K arrays with two
  // contributions follow the same rule.
  add_ip_cc_kernels(Kaaa, "aki", kaaa, -1.0, Rab, "ackl", s.vvooab, Z2ba, "cli", s.x2ba);
  add_ip_cc_kernels(Kbbb, "bki", kbbb, 1.0, Rbb, "bckl", s.vvoobb, Z2bb, "cil", s.x2bb);
  add_ip_cc_kernels(Kbbb, "bki", kbbb, -1.0, Rab, "cblk", s.vvooab, Z2ab, "cli", s.x2ab);
  add_ip_cc_kernels(Kbaa, "bki", kbaa, -1.0, Rab, "cbkl", s.vvooab, Z2ab, "cil", s.x2ab);
  add_ip_cc_kernels(Kabb, "aki", kabb, -1.0, Rab, "aclk", s.vvooab, Z2ba, "cil", s.x2ba);
  // A beta particle and hole are left from the integral and an alpha hole from Z2, so the three
  // letters of the name are the spins of b, k and i.
  add_ip_cc_kernels(Kbba, "bki", kbba, 1.0, Rab, "cblk", s.vvooab, Z2aa, "cil", s.x2aa);
  add_ip_cc_kernels(Kbba, "bki", kbba, -1.0, Rbb, "bckl", s.vvoobb, Z2ba, "cli", s.x2ba);
  add_ip_cc_kernels(Kaab, "aki", kaab, 1.0, Rab, "ackl", s.vvooab, Z2bb, "cil", s.x2bb);
  add_ip_cc_kernels(Kaab, "aki", kaab, -1.0, Raa, "ackl", s.vvooaa, Z2ab, "cli", s.x2ab);
  add_ip_cc_kernels(Qvva, "ae", qvva, 1.0, W2aa, "adkl", s.vvooaa, Raa, "edkl", s.vvooaa);
  // With d and the holes summed over both spins, the mixed hole pair would turn up in two orders
  // but is stored in one, hence the 2. The factor 0.5 V further down then gives each hole pair its
  // weight of one.
  add_ip_cc_kernels(Qvva, "ae", qvva, 2.0, W2ab, "adkl", s.vvooab, Rab, "edkl", s.vvooab);
  add_ip_cc_kernels(Qvvb, "be", qvvb, 1.0, W2bb, "bdkl", s.vvoobb, Rbb, "edkl", s.vvoobb);
  add_ip_cc_kernels(Qvvb, "be", qvvb, 2.0, W2ab, "dbkl", s.vvooab, Rab, "dekl", s.vvooab);
  add_ip_cc_kernels(Qooa, "ik", qooa, 1.0, W2aa, "cdmi", s.vvooaa, Raa, "cdmk", s.vvooaa);
  // The external hole i is alpha and so stands first in W2ab, while it is last in the same-spin
  // line; both W2 and the integral are turned round, so the sign stays positive.
  add_ip_cc_kernels(Qooa, "ik", qooa, 2.0, W2ab, "cdim", s.vvooab, Rab, "cdkm", s.vvooab);
  add_ip_cc_kernels(Qoob, "ik", qoob, 1.0, W2bb, "cdmi", s.vvoobb, Rbb, "cdmk", s.vvoobb);
  add_ip_cc_kernels(Qoob, "ik", qoob, 2.0, W2ab, "cdmi", s.vvooab, Rab, "cdmk", s.vvooab);
  // The traces over the hole pair and the pair energy of W2 (times 4).
  for (int a = 0; a < va; ++a) {
    // The hole of the integral and the outer hole of Z2 are set equal, with the particle as the
    // fastest index. The mixed contribution arrives twice, once through Kaaa and once through
    // Kabb, and so matches the doubled same-spin sum.
    for (int k = 0; k < oa; ++k) Ka[a] += Kaaa[a + i64(va) * (k + i64(oa) * k)];
    for (int k = 0; k < ob; ++k) Ka[a] += Kabb[a + i64(va) * (k + i64(ob) * k)];
  }
  for (int b = 0; b < vb; ++b) {
    for (int k = 0; k < ob; ++k) Kb[b] += Kbbb[b + i64(vb) * (k + i64(ob) * k)];
    for (int k = 0; k < oa; ++k) Kb[b] += Kbaa[b + i64(vb) * (k + i64(oa) * k)];
  }
  // The two traces give aa + 2 ab and bb + 2 ab, where aa, bb and ab are the full products of W2
  // with the integrals. Their sum aa + bb + 4 ab times 0.25 is the pair energy that
  // ucc_ip_1h_residual_t2 forms in eW.
  double q0 = 0.0;
  for (int i = 0; i < oa; ++i) q0 += Qooa[i + i64(oa) * i];
  for (int i = 0; i < ob; ++i) q0 += Qoob[i + i64(ob) * i];
  // A quarter for a same-spin product that sums both a hole pair and a particle pair in both
  // orders, and for the scaled energy q0; a half where one such double count is left.
  const double q = 0.25 * V, h = 0.5 * V;
  // S2aa, all alpha.
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, q, Laaa, "acd", laaa, W2aa, "cdij", s.vvooaa);
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, h, Ka, "c", ka_s, W2aa, "acij", s.vvooaa);
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, -V, W2aa, "acik", s.vvooaa, Kaaa, "ckj", kaaa);
  // Exchange partner of the line above, although both have a minus sign: W2aa is read as "ackj"
  // instead of "acjk", and that swap of holes supplies the sign.
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, -V, Kaaa, "cki", kaaa, W2aa, "ackj", s.vvooaa);
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, -V, Kbba, "ckj", kbba, W2ab, "acik", s.vvooab);
  // W2ab has no antisymmetry to use, so here the exchange of i and j needs an explicit change of
  // sign.
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, V, Kbba, "cki", kbba, W2ab, "acjk", s.vvooab);
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, -h, Qvva, "ae", qvva, Z2aa, "eij", s.x2aa);
  // The two hole terms, for j and for i, replace one hole each, and they are each other's exchange
  // partner through the antisymmetry of Z2aa. Both signs are therefore negative.
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, -h, Qooa, "jk", qooa, Z2aa, "aik", s.x2aa);
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, -h, Qooa, "ik", qooa, Z2aa, "akj", s.x2aa);
  // The energy term acts on the plain amplitudes and needs q0 summed over both spins.
  vec_axpy(S2aa, Z2aa, size_of_ip_cc_kernels(s.x2aa), q * q0);
  // S2bb, all beta.
  add_ip_cc_kernels(S2bb, "bij", s.x2bb, q, Lbbb, "bcd", lbbb, W2bb, "cdij", s.vvoobb);
  add_ip_cc_kernels(S2bb, "bij", s.x2bb, h, Kb, "c", kb_s, W2bb, "bcij", s.vvoobb);
  add_ip_cc_kernels(S2bb, "bij", s.x2bb, -V, W2bb, "bcik", s.vvoobb, Kbbb, "ckj", kbbb);
  add_ip_cc_kernels(S2bb, "bij", s.x2bb, -V, Kbbb, "cki", kbbb, W2bb, "bckj", s.vvoobb);
  add_ip_cc_kernels(S2bb, "bij", s.x2bb, -V, Kaab, "ckj", kaab, W2ab, "cbki", s.vvooab);
  add_ip_cc_kernels(S2bb, "bij", s.x2bb, V, Kaab, "cki", kaab, W2ab, "cbkj", s.vvooab);
  add_ip_cc_kernels(S2bb, "bij", s.x2bb, -h, Qvvb, "be", qvvb, Z2bb, "eij", s.x2bb);
  add_ip_cc_kernels(S2bb, "bij", s.x2bb, -h, Qoob, "jk", qoob, Z2bb, "bik", s.x2bb);
  add_ip_cc_kernels(S2bb, "bij", s.x2bb, -h, Qoob, "ik", qoob, Z2bb, "bkj", s.x2bb);
  vec_axpy(S2bb, Z2bb, size_of_ip_cc_kernels(s.x2bb), q * q0);
  // S2ab: a and i alpha, j beta.
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, V, Laba, "abc", laba, W2ab, "cbij", s.vvooab);
  // Kb is the beta trace because the particle that it contracts is the second, beta, particle of
  // W2ab; a and i stay with the alpha pair.
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, h, Kb, "b", kb_s, W2ab, "abij", s.vvooab);
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, -V, W2aa, "acik", s.vvooaa, Kaab, "ckj", kaab);
  // Here the particle c is beta while the summed hole k is alpha, so W2ab reaches j directly and
  // the alpha hole i comes from Kbaa, whose minus sign is already built in.
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, -V, W2ab, "ackj", s.vvooab, Kbaa, "cki", kbaa);
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, -V, W2ab, "acik", s.vvooab, Kbbb, "ckj", kbbb);
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, -h, Qvva, "ae", qvva, Z2ab, "eij", s.x2ab);
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, -h, Qooa, "ik", qooa, Z2ab, "akj", s.x2ab);
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, -h, Qoob, "jk", qoob, Z2ab, "aik", s.x2ab);
  vec_axpy(S2ab, Z2ab, size_of_ip_cc_kernels(s.x2ab), q * q0);
  // S2ba: b and i beta, j alpha.
  add_ip_cc_kernels(S2ba, "bij", s.x2ba, V, Lbab, "bcd", lbab, W2ab, "cdji", s.vvooab);
  add_ip_cc_kernels(S2ba, "bij", s.x2ba, h, Ka, "c", ka_s, W2ab, "cbji", s.vvooab);
  add_ip_cc_kernels(S2ba, "bij", s.x2ba, -V, W2bb, "bcik", s.vvoobb, Kbba, "ckj", kbba);
  // Counterpart of the Kbaa term above with the spins exchanged; the strings of W2ab are turned
  // round because its alpha indices always come first.
  add_ip_cc_kernels(S2ba, "bij", s.x2ba, -V, W2ab, "cbjk", s.vvooab, Kabb, "cki", kabb);
  add_ip_cc_kernels(S2ba, "bij", s.x2ba, -V, W2ab, "cbki", s.vvooab, Kaaa, "ckj", kaaa);
  add_ip_cc_kernels(S2ba, "bij", s.x2ba, -h, Qvvb, "be", qvvb, Z2ba, "eij", s.x2ba);
  add_ip_cc_kernels(S2ba, "bij", s.x2ba, -h, Qoob, "ik", qoob, Z2ba, "bkj", s.x2ba);
  add_ip_cc_kernels(S2ba, "bij", s.x2ba, -h, Qooa, "jk", qooa, Z2ba, "bik", s.x2ba);
  vec_axpy(S2ba, Z2ba, size_of_ip_cc_kernels(s.x2ba), q * q0);
}

// Adds to the 2h1p sigma the terms with T1 and X2, in three groups by the integrals used: Fock vo,
// vvvo and vooo. The intermediates for all groups are built first, without V, and V is applied
// once in the products that follow.
void ucc_ip_2h1p_residual_t1(double* S2aa, double* S2bb, double* S2ab, double* S2ba,
                             const double* T1a, const double* T1b, double V, const double* X2aa,
                             const double* X2bb, const double* X2ab, const double* X2ba,
                             const double* Fvoa, const double* Fvob, const double* Rvoooaa,
                             const double* Rvooobb, const double* Rvoooab,
                             const double* Rvoooba, const double* Rvvvoaa,
                             const double* Rvvvobb, const double* Rvvvoab,
                             const double* Rvvvoba, int Noa, int Nob, int Nva, int Nvb) {
  const Shapes s(Noa, Nob, Nva, Nvb);
  const int oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  const Shape qa_s{oa, 1, 1, 1}, qb_s{ob, 1, 1, 1};
  const Shape oo_a{oa, oa, 1, 1}, oo_b{ob, ob, 1, 1}, vv_a{va, va, 1, 1}, vv_b{vb, vb, 1, 1};
  const Shape waa{va, va, oa, 1}, wbb{vb, vb, ob, 1}, wab{va, va, ob, 1}, wba{vb, vb, oa, 1};
  const Shape za{vb, va, oa, 1}, zb{va, vb, ob, 1};
  const Shape oa3{oa, oa, oa, 1}, ob3{ob, ob, ob, 1}, oab{ob, oa, oa, 1}, oba{oa, ob, ob, 1},
      pa{oa, ob, oa, 1}, pb{ob, oa, ob, 1};
  const Shape mab{va, vb, oa, 1}, mba{vb, va, ob, 1};
  // The list follows the order of the take() calls below, one entry per array, so shapes shared by
  // two arrays appear twice: waa, for instance, for Waa and Ya.
  Carve c(total_of({s.one, qa_s, qb_s, oo_a, oo_b, vv_a, vv_b, vv_a, vv_b, waa, wbb, wab, wba,
                    za, zb, qa_s, qb_s, oo_a, oo_b, oa3, ob3, oab, oba, pa, pb, waa, wbb, wab,
                    wba, mab, mba}));
  double* e1 = c.take(s.one);
  double* qa = c.take(qa_s);
  double* qb = c.take(qb_s);
  double* Aoa = c.take(oo_a);
  double* Aob = c.take(oo_b);
  double* Ava = c.take(vv_a);
  double* Avb = c.take(vv_b);
  double* Bva = c.take(vv_a);
  double* Bvb = c.take(vv_b);
  double* Waa = c.take(waa);
  double* Wbb = c.take(wbb);
  double* Wab = c.take(wab);
  double* Wba = c.take(wba);
  double* Za = c.take(za);
  double* Zb = c.take(zb);
  double* va1 = c.take(qa_s);
  double* vb1 = c.take(qb_s);
  double* Ha = c.take(oo_a);
  double* Hb = c.take(oo_b);
  double* Oa = c.take(oa3);
  double* Ob = c.take(ob3);
  double* Oab = c.take(oab);
  double* Oba = c.take(oba);
  double* Pa = c.take(pa);
  double* Pb = c.take(pb);
  double* Ya = c.take(waa);
  double* Yb = c.take(wbb);
  double* Yab = c.take(wab);
  double* Yba = c.take(wba);
  double* Mab = c.take(mab);
  double* Mba = c.take(mba);
  // Occupied-virtual Fock intermediates.
  add_ip_cc_kernels(e1, "", s.one, 1.0, Fvoa, "ai", s.t1a, T1a, "ai", s.t1a);
  // Both spins go into the one scalar, which scales the four X2 blocks alike.
  add_ip_cc_kernels(e1, "", s.one, 1.0, Fvob, "ai", s.t1b, T1b, "ai", s.t1b);
  add_ip_cc_kernels(qa, "i", qa_s, 1.0, Fvoa, "aj", s.t1a, X2aa, "aij", s.x2aa);
  // The contracted hole q is the first one in X2ba and the second one in the line above, hence the
  // minus sign. What is left is a single hole with the spin named in the array.
  add_ip_cc_kernels(qa, "i", qa_s, -1.0, Fvob, "bq", s.t1b, X2ba, "bqi", s.x2ba);
  add_ip_cc_kernels(qb, "j", qb_s, 1.0, Fvob, "bq", s.t1b, X2bb, "bjq", s.x2bb);
  add_ip_cc_kernels(qb, "j", qb_s, -1.0, Fvoa, "ap", s.t1a, X2ab, "apj", s.x2ab);
  add_ip_cc_kernels(Aoa, "lk", oo_a, 1.0, Fvoa, "al", s.t1a, T1a, "ak", s.t1a);
  add_ip_cc_kernels(Aob, "lk", oo_b, 1.0, Fvob, "al", s.t1b, T1b, "ak", s.t1b);
  // The same Fock block and T1 as in Aoa, but summed over the hole instead of the particle.
  add_ip_cc_kernels(Ava, "ea", vv_a, 1.0, Fvoa, "ei", s.t1a, T1a, "ai", s.t1a);
  add_ip_cc_kernels(Avb, "ea", vv_b, 1.0, Fvob, "ei", s.t1b, T1b, "ai", s.t1b);
  // vvvo intermediates.
  add_ip_cc_kernels(Bva, "ea", vv_a, 1.0, Rvvvoaa, "efak", s.vvvoaa, T1a, "fk", s.t1a);
  // In the B arrays T1 is contracted completely with the integral, leaving a virtual-virtual
  // block; the beta part of T1 acts on alpha particles through the mixed integrals.
  add_ip_cc_kernels(Bva, "ea", vv_a, 1.0, Rvvvoab, "efak", s.vvvoab, T1b, "fk", s.t1b);
  add_ip_cc_kernels(Bvb, "ea", vv_b, 1.0, Rvvvobb, "efak", s.vvvobb, T1b, "fk", s.t1b);
  add_ip_cc_kernels(Bvb, "ea", vv_b, 1.0, Rvvvoba, "efak", s.vvvoba, T1a, "fk", s.t1a);
  add_ip_cc_kernels(Waa, "eaj", waa, 1.0, Rvvvoaa, "efak", s.vvvoaa, X2aa, "fkj", s.x2aa);
  // The excitation inside X2 is contracted and its last hole j remains. Here the particle and
  // first hole of X2ba, both beta, are the contracted pair, so j is alpha and no sign changes.
  add_ip_cc_kernels(Waa, "eaj", waa, 1.0, Rvvvoab, "efaq", s.vvvoab, X2ba, "fqj", s.x2ba);
  add_ip_cc_kernels(Wbb, "eaj", wbb, 1.0, Rvvvobb, "efak", s.vvvobb, X2bb, "fkj", s.x2bb);
  add_ip_cc_kernels(Wbb, "eaj", wbb, 1.0, Rvvvoba, "efap", s.vvvoba, X2ab, "fpj", s.x2ab);
  add_ip_cc_kernels(Wab, "eaj", wab, 1.0, Rvvvoaa, "efap", s.vvvoaa, X2ab, "fpj", s.x2ab);
  add_ip_cc_kernels(Wab, "eaj", wab, 1.0, Rvvvoab, "efaq", s.vvvoab, X2bb, "fqj", s.x2bb);
  add_ip_cc_kernels(Wba, "eaj", wba, 1.0, Rvvvobb, "efaq", s.vvvobb, X2ba, "fqj", s.x2ba);
  add_ip_cc_kernels(Wba, "eaj", wba, 1.0, Rvvvoba, "efap", s.vvvoba, X2aa, "fpj", s.x2aa);
  // Contracts the particle e of X2ab with the first index of the integral and leaves f free for
  // T1b. The exchanged particles are the reason for the minus sign where Za is used.
  add_ip_cc_kernels(Za, "fai", za, 1.0, Rvvvoab, "efaq", s.vvvoab, X2ab, "eiq", s.x2ab);
  add_ip_cc_kernels(Zb, "eai", zb, 1.0, Rvvvoba, "feap", s.vvvoba, X2ba, "fip", s.x2ba);
  // vooo intermediates.
  add_ip_cc_kernels(va1, "k", qa_s, 0.5, Rvoooaa, "ekjm", s.voooaa, X2aa, "ejm", s.x2aa);
  // X2ba holds each mixed hole pair once and takes the full weight; the same-spin sum above meets
  // it in both orders and takes 0.5.
  add_ip_cc_kernels(va1, "k", qa_s, 1.0, Rvoooba, "fkqm", s.vooo_ba, X2ba, "fqm", s.x2ba);
  add_ip_cc_kernels(vb1, "k", qb_s, 0.5, Rvooobb, "fkjm", s.vooobb, X2bb, "fjm", s.x2bb);
  add_ip_cc_kernels(vb1, "k", qb_s, 1.0, Rvoooab, "ekpm", s.voooab, X2ab, "epm", s.x2ab);
  add_ip_cc_kernels(Ha, "lk", oo_a, 1.0, Rvoooaa, "elik", s.voooaa, T1a, "ei", s.t1a);
  // Both spins of T1 act on an alpha hole, giving an occupied-occupied block that the products
  // below use like a one-body term.
  add_ip_cc_kernels(Ha, "lk", oo_a, 1.0, Rvoooba, "fljk", s.vooo_ba, T1b, "fj", s.t1b);
  add_ip_cc_kernels(Hb, "lk", oo_b, 1.0, Rvooobb, "fljk", s.vooobb, T1b, "fj", s.t1b);
  add_ip_cc_kernels(Hb, "lk", oo_b, 1.0, Rvoooab, "elik", s.voooab, T1a, "ei", s.t1a);
  add_ip_cc_kernels(Oa, "mlk", oa3, 1.0, Rvoooaa, "eljk", s.voooaa, X2aa, "ejm", s.x2aa);
  // In the O arrays the first index m is the outer hole of X2, the other two come from the
  // integral. For Oab and Oba that outer hole has the spin opposite to them.
  add_ip_cc_kernels(Oa, "mlk", oa3, 1.0, Rvoooba, "flqk", s.vooo_ba, X2ba, "fqm", s.x2ba);
  add_ip_cc_kernels(Ob, "mlk", ob3, 1.0, Rvooobb, "fljk", s.vooobb, X2bb, "fjm", s.x2bb);
  add_ip_cc_kernels(Ob, "mlk", ob3, 1.0, Rvoooab, "elpk", s.voooab, X2ab, "epm", s.x2ab);
  add_ip_cc_kernels(Oab, "mlk", oab, 1.0, Rvoooba, "flqk", s.vooo_ba, X2bb, "fqm", s.x2bb);
  add_ip_cc_kernels(Oab, "mlk", oab, 1.0, Rvoooaa, "elpk", s.voooaa, X2ab, "epm", s.x2ab);
  add_ip_cc_kernels(Oba, "mlk", oba, 1.0, Rvoooab, "elpk", s.voooab, X2aa, "epm", s.x2aa);
  add_ip_cc_kernels(Oba, "mlk", oba, 1.0, Rvooobb, "flqk", s.vooobb, X2ba, "fqm", s.x2ba);
  // The P arrays contract the second hole of the mixed X2 and keep the first, the reverse of the O
  // arrays; that exchange shows as the opposite sign in the S2 products.
  add_ip_cc_kernels(Pa, "mlk", pa, 1.0, Rvoooab, "elkq", s.voooab, X2ab, "emq", s.x2ab);
  add_ip_cc_kernels(Pb, "mlk", pb, 1.0, Rvoooba, "flkp", s.vooo_ba, X2ba, "fmp", s.x2ba);
  // Both holes of X2 are contracted here, with a and e left as virtuals. The layout is (a, e, k),
  // not (e, a, j) as in Waa; for one spin the extents are equal, so a mixed-up string would not
  // show as a size error.
  add_ip_cc_kernels(Ya, "aek", waa, 1.0, Rvoooaa, "ekjm", s.voooaa, X2aa, "ajm", s.x2aa);
  add_ip_cc_kernels(Yb, "aek", wbb, 1.0, Rvooobb, "ekjm", s.vooobb, X2bb, "ajm", s.x2bb);
  add_ip_cc_kernels(Yab, "aek", wab, 1.0, Rvoooab, "ekpq", s.voooab, X2ab, "apq", s.x2ab);
  add_ip_cc_kernels(Yba, "aek", wba, 1.0, Rvoooba, "ekpq", s.vooo_ba, X2ba, "apq", s.x2ba);
  // The integral is read with its beta hole q first and X2ab with its alpha hole p first. The swap
  // already contains the sign of the exchanged term, which is why Mab enters S2ab with a plus.
  add_ip_cc_kernels(Mab, "afk", mab, 1.0, Rvoooba, "fkqp", s.vooo_ba, X2ab, "apq", s.x2ab);
  add_ip_cc_kernels(Mba, "aek", mba, 1.0, Rvoooab, "ekqp", s.voooab, X2ba, "apq", s.x2ba);

  const double h = 0.5 * V;
  // Group 1: the occupied-virtual Fock block.
  vec_axpy(S2aa, X2aa, size_of_ip_cc_kernels(s.x2aa), V * *e1);
  vec_axpy(S2bb, X2bb, size_of_ip_cc_kernels(s.x2bb), V * *e1);
  vec_axpy(S2ab, X2ab, size_of_ip_cc_kernels(s.x2ab), V * *e1);
  vec_axpy(S2ba, X2ba, size_of_ip_cc_kernels(s.x2ba), V * *e1);
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, V, qa, "i", qa_s, T1a, "aj", s.t1a);
  // Exchange partner for i and j, as for the other same-spin products in which T1 carries one of
  // the outer holes.
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, -V, qa, "j", qa_s, T1a, "ai", s.t1a);
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, -V, Aoa, "li", oo_a, X2aa, "alj", s.x2aa);
  // Both signs are negative because X2aa itself is antisymmetric: swapping i and j turns the term
  // for the first hole into the term for the second.
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, -V, Aoa, "lj", oo_a, X2aa, "ail", s.x2aa);
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, -V, Ava, "ea", vv_a, X2aa, "eij", s.x2aa);
  add_ip_cc_kernels(S2bb, "aij", s.x2bb, V, qb, "i", qb_s, T1b, "aj", s.t1b);
  add_ip_cc_kernels(S2bb, "aij", s.x2bb, -V, qb, "j", qb_s, T1b, "ai", s.t1b);
  add_ip_cc_kernels(S2bb, "aij", s.x2bb, -V, Aob, "li", oo_b, X2bb, "alj", s.x2bb);
  add_ip_cc_kernels(S2bb, "aij", s.x2bb, -V, Aob, "lj", oo_b, X2bb, "ail", s.x2bb);
  add_ip_cc_kernels(S2bb, "aij", s.x2bb, -V, Avb, "ea", vv_b, X2bb, "eij", s.x2bb);
  // T1a can supply only the alpha particle and hole, so qb has to provide the beta hole j and
  // there is no exchanged term.
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, -V, qb, "j", qb_s, T1a, "ai", s.t1a);
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, -V, Aoa, "li", oo_a, X2ab, "alj", s.x2ab);
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, -V, Aob, "lj", oo_b, X2ab, "ail", s.x2ab);
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, -V, Ava, "ea", vv_a, X2ab, "eij", s.x2ab);
  add_ip_cc_kernels(S2ba, "aij", s.x2ba, -V, qa, "j", qa_s, T1b, "ai", s.t1b);
  add_ip_cc_kernels(S2ba, "aij", s.x2ba, -V, Aob, "li", oo_b, X2ba, "alj", s.x2ba);
  add_ip_cc_kernels(S2ba, "aij", s.x2ba, -V, Aoa, "lj", oo_a, X2ba, "ail", s.x2ba);
  add_ip_cc_kernels(S2ba, "aij", s.x2ba, -V, Avb, "ea", vv_b, X2ba, "eij", s.x2ba);
  // Group 2: the vvvo blocks.
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, V, Bva, "ea", vv_a, X2aa, "eij", s.x2aa);
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, V, Waa, "eaj", waa, T1a, "ei", s.t1a);
  // Waa already sums both spins of the contracted excitation, so the exchange is taken on the
  // finished array instead of on its parts.
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, -V, Waa, "eai", waa, T1a, "ej", s.t1a);
  add_ip_cc_kernels(S2bb, "aij", s.x2bb, V, Bvb, "ea", vv_b, X2bb, "eij", s.x2bb);
  add_ip_cc_kernels(S2bb, "aij", s.x2bb, V, Wbb, "eaj", wbb, T1b, "ei", s.t1b);
  add_ip_cc_kernels(S2bb, "aij", s.x2bb, -V, Wbb, "eai", wbb, T1b, "ej", s.t1b);
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, V, Bva, "ea", vv_a, X2ab, "eij", s.x2ab);
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, V, Wab, "eaj", wab, T1a, "ei", s.t1a);
  // Here T1b supplies the hole j; in the line above T1a supplies i. Together they are the mixed
  // counterpart of the exchanged pair in the same-spin blocks.
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, -V, Za, "fai", za, T1b, "fj", s.t1b);
  add_ip_cc_kernels(S2ba, "aij", s.x2ba, V, Bvb, "fa", vv_b, X2ba, "fij", s.x2ba);
  add_ip_cc_kernels(S2ba, "aij", s.x2ba, V, Wba, "faj", wba, T1b, "fi", s.t1b);
  add_ip_cc_kernels(S2ba, "aij", s.x2ba, -V, Zb, "eai", zb, T1a, "ej", s.t1a);
  // Group 3: the vooo blocks.
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, V, va1, "i", qa_s, T1a, "aj", s.t1a);
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, -V, va1, "j", qa_s, T1a, "ai", s.t1a);
  // Half of V because Ya sums the hole pair in both orders. Yab and Yba, which sum a mixed pair
  // once, enter with the full V below.
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, h, Ya, "aej", waa, T1a, "ei", s.t1a);
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, -h, Ya, "aei", waa, T1a, "ej", s.t1a);
  // Positive only because X2aa is read as "ajl" instead of "alj". The mixed blocks cannot swap
  // their holes and have the plain minus sign for the same term.
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, V, Ha, "il", oo_a, X2aa, "ajl", s.x2aa);
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, -V, Ha, "jl", oo_a, X2aa, "ail", s.x2aa);
  // T1 supplies the particle a, and its hole l comes from the integral, so both outer holes are
  // indices of Oa and the partner below just reverses them.
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, V, Oa, "ijl", oa3, T1a, "al", s.t1a);
  add_ip_cc_kernels(S2aa, "aij", s.x2aa, -V, Oa, "jil", oa3, T1a, "al", s.t1a);
  add_ip_cc_kernels(S2bb, "aij", s.x2bb, V, vb1, "i", qb_s, T1b, "aj", s.t1b);
  add_ip_cc_kernels(S2bb, "aij", s.x2bb, -V, vb1, "j", qb_s, T1b, "ai", s.t1b);
  add_ip_cc_kernels(S2bb, "aij", s.x2bb, h, Yb, "aej", wbb, T1b, "ei", s.t1b);
  add_ip_cc_kernels(S2bb, "aij", s.x2bb, -h, Yb, "aei", wbb, T1b, "ej", s.t1b);
  add_ip_cc_kernels(S2bb, "aij", s.x2bb, V, Hb, "il", oo_b, X2bb, "ajl", s.x2bb);
  add_ip_cc_kernels(S2bb, "aij", s.x2bb, -V, Hb, "jl", oo_b, X2bb, "ail", s.x2bb);
  add_ip_cc_kernels(S2bb, "aij", s.x2bb, V, Ob, "ijl", ob3, T1b, "al", s.t1b);
  add_ip_cc_kernels(S2bb, "aij", s.x2bb, -V, Ob, "jil", ob3, T1b, "al", s.t1b);
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, -V, vb1, "j", qb_s, T1a, "ai", s.t1a);
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, V, Yab, "aej", wab, T1a, "ei", s.t1a);
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, V, Mab, "afi", mab, T1b, "fj", s.t1b);
  // Pa and Oab together replace the exchanged pair of the same-spin block: in Pa the alpha hole i
  // comes from X2, in Oab the beta hole j does.
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, V, Pa, "ijl", pa, T1a, "al", s.t1a);
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, -V, Oab, "jil", oab, T1a, "al", s.t1a);
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, -V, Ha, "il", oo_a, X2ab, "alj", s.x2ab);
  add_ip_cc_kernels(S2ab, "aij", s.x2ab, -V, Hb, "jl", oo_b, X2ab, "ail", s.x2ab);
  add_ip_cc_kernels(S2ba, "aij", s.x2ba, -V, va1, "j", qa_s, T1b, "ai", s.t1b);
  add_ip_cc_kernels(S2ba, "aij", s.x2ba, V, Yba, "afj", wba, T1b, "fi", s.t1b);
  add_ip_cc_kernels(S2ba, "aij", s.x2ba, V, Mba, "aei", mba, T1a, "ej", s.t1a);
  add_ip_cc_kernels(S2ba, "aij", s.x2ba, V, Pb, "ijl", pb, T1b, "al", s.t1b);
  add_ip_cc_kernels(S2ba, "aij", s.x2ba, -V, Oba, "jil", oba, T1b, "al", s.t1b);
  // For this block i is beta and j alpha, so Hb acts on the first hole and Ha on the second, the
  // reverse of S2ab.
  add_ip_cc_kernels(S2ba, "aij", s.x2ba, -V, Hb, "il", oo_b, X2ba, "alj", s.x2ba);
  add_ip_cc_kernels(S2ba, "aij", s.x2ba, -V, Ha, "jl", oo_a, X2ba, "ail", s.x2ba);
}

} // namespace talvero
