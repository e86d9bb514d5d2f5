/*
 * Expands Gaussian shell pairs in Hermite functions and splits the result into a scaled buffer and
 * a factor K. A variant fixes the operator, the tables and the set length; Expander then builds
 * the tables, runs the kernel and measures the outcome. The fill routines differ in how records
 * are grouped and in whether contraction coefficients only set the scale or are multiplied in.
 * Further routines build records themselves, with screening or on a shared centre, or sum a
 * contracted pair into one block. Work areas go back to the memory stack, while records and
 * buffers meant for the caller stay on it.
 */
#include "integrals/hermite/pair_hermite.hpp"

#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/hermite/hermite_expansion.hpp"
#include "integrals/hermite/pair_expansion_kernels.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>

namespace talvero {

namespace {

double* take_doubles_pair_hermite(i64 n) {
  return static_cast<double*>(mem(nullptr, n * static_cast<i64>(sizeof(double)), 1));
}

// Highest order whose self-repulsion the auxiliary table can hold (2L <= 40).
constexpr int kNormMaxOrder = HERMITE_MAX_ORDER / 2;

// Work of the size estimate: auxiliary table, 48 starting values, one set
// copy and its contraction.
constexpr i64 kNormWork = HERMITE_TABLE_DOUBLES + 48 + 2 * kCartTripleCount;

// Returns the square root of the largest Coulomb self-repulsion among the sets, taken as charge
// clouds of exponent p. Both clouds of a repulsion share one centre, so a single table of Hermite
// Coulomb integrals at distance zero serves all sets. A negative maximum counts as 0. The work
// area must hold kNormWork doubles.
double norm_with_work(const double* buffer, int L, int nsets, double p, double* work) {
  if (nsets < 1) return 0.0;
  const int nc = gint_ncomp(L);
  // Orders above 20 do not fit the auxiliary table; the size then measures
  // the terms up to order 20 (it only steers screening).
  const int Le = std::min(L, kNormMaxOrder);
  // The sets stay nc apart even when only their first ne terms are measured. Orders above 20 do
  // occur: two L = 9 shells in the st_hess variant reach 9 + 9 + 4 = 22.
  const int ne = gint_ncomp(Le);
  double* table = work;
  double* q = table + HERMITE_TABLE_DOUBLES;
  double* copy = q + 48;
  double* w = copy + kCartTripleCount;
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  double power = 1.0;
  for (int k = 0; k <= 2 * Le; ++k) {
    // The Boys function at zero is 1 / (2k + 1), and two clouds of equal exponent p bring the
    // factor (-p)^k. For p = 2 the values start 1, -2/3, 4/5. At most 41 are needed, within the 48
    // reserved.
    q[k] = power / (2 * k + 1);
    power *= -p;
  }
  const double zero[3] = {0.0, 0.0, 0.0};
  irec_hermite_r(table, q, zero, 2 * Le);
  double largest = 0.0;
  for (int i = 0; i < nsets; ++i) {
    const double* set = buffer + static_cast<i64>(i) * nc;
    vec_copy(copy, set, ne);
    // Moving a derivative from one centre to the other changes the sign of odd orders. Only the
    // copy gets those signs; the other factor of the product is the set as stored.
    irec_negate_odd(copy, Le);
    vec_fill(w, ne, 0.0);
    irec_gather_dot(w, table, copy, codes, ne, ne);
    const double e = irec_dot_kernels[Le](set, w);
    if (i == 0 || e > largest) largest = e;
  }
  return std::sqrt(std::max(largest, 0.0));
}

// Operator variants and the derivative tables their kernels read.
enum class Variant { value, grad, hess, st, st_grad, st_hess, stl, stl_grad, magnetic };

struct VariantInfo {
  int nb;     // sets per spherical pair
  int ea, eb; // extra table orders on A and B
  int Ladd;   // set order = la + lb + Ladd
};

// A derivative on a centre needs one more power there and raises the set order by one. The
// gradient product already has one derivative on either side, which gives 1, 1 and 2 for st; its
// second derivatives then need up to 3 powers more per centre and 4 orders.
constexpr VariantInfo info(Variant v) {
  switch (v) {
  case Variant::value: return {1, 0, 0, 0};
  case Variant::grad: return {7, 1, 1, 1};
  case Variant::hess: return {28, 2, 2, 2};
  case Variant::st: return {2, 1, 1, 2};
  case Variant::st_grad: return {14, 2, 2, 3};
  case Variant::st_hess: return {56, 3, 3, 4};
  case Variant::stl: return {5, 1, 1, 2};
  case Variant::stl_grad: return {35, 2, 2, 3};
  // The cross kernel reads one row further, and rows belong to A in these tables, so only A gets
  // an extra power.
  case Variant::magnetic: return {4, 1, 0, 1};
  }
  return {1, 0, 0, 0};
}

// Table kinds. In the one-dimensional tables the first centre A carries its
// powers on the row index (j) and B on the plane index (i), so the kernels'
// spherical pairs come out mb-major; "j" derivatives act on A, "i" on B.
enum Tab { T, U, W, UU, WW, UW, UUW, UWW, UUUW, UWWW, UUWW, kTabs };

// A table's place in the work area is its number in Tab, and room is reserved up to the last kind
// the variant reads. Reordering the enumerators would therefore change these counts: UW is number
// 5, so reading it takes 6 places.
int table_count(Variant v) {
  switch (v) {
  case Variant::value:
  case Variant::magnetic: return 1;
  case Variant::grad: return 3;
  case Variant::hess: return 6;
  case Variant::st:
  case Variant::stl: return 6; // T, U, W, (UU, WW unused), UW
  case Variant::st_grad:
  case Variant::stl_grad: return 8;
  case Variant::st_hess: return kTabs;
  }
  return kTabs;
}

// One filler call: component tables and the work area (one-dimensional
// tables for the variant, then the size-estimate work), taken once.
class Expander {
public:
  explicit Expander(Variant v) : v_(v), inf_(info(v)), ntab_(table_count(v)) {
    gint_cart_tables(&per_L_, &lookup_, nullptr);
    // The area holds three axis tables per kind, then the size-estimate work. For grad that is 9
    // tables followed by kNormWork doubles.
    work_ = take_doubles_pair_hermite(3 * static_cast<i64>(ntab_) * kHermiteTable + kNormWork);
  }
  // The area is released when the object goes out of scope, so callers create it after the buffers
  // that are to outlive it.
  ~Expander() { mem(work_, 0, -1); }
  // A copy would release the same work area a second time.
  Expander(const Expander&) = delete;
  Expander& operator=(const Expander&) = delete;

  int nb() const { return inf_.nb; }
  int order(int la, int lb) const { return la + lb + inf_.Ladd; }
  // For la = lb = 1 and the value variant this is 9 sets of ncomp(2) = 10 terms, 90 doubles. A
  // record's buffer must have this much room before expand writes to it.
  i64 length(int la, int lb) const {
    return static_cast<i64>(2 * la + 1) * (2 * lb + 1) * inf_.nb * gint_ncomp(order(la, lb));
  }

  // Writes the variant's expansion of (la on A with exponent a, lb on B
  // with exponent b) about P into out and returns its size N.
  double expand(double* out, const double* P, const double* A, const double* B, double a,
                double b, int la, int lb) {
    // The order is fixed: the kernel reads finished tables and the estimate reads finished sets.
    // The estimate uses the variant's full order, so derivative blocks count towards the size too.
    build_tables(P, A, B, a, b, la, lb);
    run_kernel(out, A, B, la, lb, gint_ncomp(order(la, lb)));
    return norm_with_work(out, order(la, lb), (2 * la + 1) * (2 * lb + 1) * inf_.nb, a + b,
                          norm_work());
  }

  // The value kernel over tables up to (ja, jb) already built, for one
  // (la, lb) block of set length nc.
  void value_block(double* out, int la, int lb, int nc) {
    // Needs plain_tables first, for powers of at least la and lb. The kernel names its shell
    // arguments (lb, la), so passing la first puts A on the rows and makes B's component the outer
    // index of the output. nc may exceed what la + lb needs, which lets blocks of different order
    // share one set length.
    irec_pairexp_sph(out, tabs(T), lookup_, per_L_, nc, la, lb);
  }
  void plain_tables(const double* P, const double* A, const double* B, double p, int ja,
                    int jb) {
    // Only the distances of the two centres from P enter the tables, one axis at a time.
    for (int k = 0; k < 3; ++k) irec_hermite_e1d(tab(T, k), ja, jb, A[k] - P[k], B[k] - P[k], p);
  }
  // The estimate's work starts right behind the last reserved table, so running it leaves the
  // tables intact.
  double* norm_work() { return work_ + 3 * static_cast<i64>(ntab_) * kHermiteTable; }

private:
  double* tab(int kind, int axis) {
    return work_ + (3 * static_cast<i64>(kind) + axis) * kHermiteTable;
  }
  xyz_tables tabs(int kind) { return {tab(kind, 0), tab(kind, 1), tab(kind, 2)}; }

  void build_tables(const double* P, const double* A, const double* B, double a, double b, int la,
                    int lb) {
    // Derivative tables are formed from neighbouring powers in T, so T is built first and reaches
    // ea and eb beyond la and lb.
    plain_tables(P, A, B, a + b, la + inf_.ea, lb + inf_.eb);
    if (ntab_ == 1) return;
    for (int k = 0; k < 3; ++k) {
      const double* t = tab(T, k);
      // The exponent must go with the centre: j derivatives act on A and take a, i derivatives act
      // on B and take b.
      irec_deriv_j(tab(U, k), t, la, lb, a);
      irec_deriv_i(tab(W, k), t, la, lb, b);
      if (v_ == Variant::hess || v_ == Variant::st_hess || v_ == Variant::stl_grad ||
          v_ == Variant::st_grad) {
        irec_deriv_jj(tab(UU, k), t, la, lb, a);
        irec_deriv_ii(tab(WW, k), t, la, lb, b);
      }
      // The grad variant reserves three kinds only, so writing UW, number 5, would run past its
      // tables.
      if (v_ != Variant::grad) irec_deriv_ij(tab(UW, k), t, la, lb, a, b);
      // Eight kinds or more means a variant with derivatives of the gradient product, which need
      // one centre differentiated twice and the other once.
      if (ntab_ >= 8) {
        irec_deriv_ijj(tab(UUW, k), t, la, lb, a, b);
        irec_deriv_iij(tab(UWW, k), t, la, lb, a, b);
      }
      if (ntab_ == kTabs) {
        irec_deriv_ijjj(tab(UUUW, k), t, la, lb, a, b);
        irec_deriv_iiij(tab(UWWW, k), t, la, lb, a, b);
        irec_deriv_iijj(tab(UUWW, k), t, la, lb, a, b);
      }
    }
  }

  void run_kernel(double* out, const double* A, const double* B, int la, int lb, int nc) {
    // The shells are passed in swapped roles throughout: the kernels' second shell is A here.
    // Their U tables are thus the derivatives by A, and in the derivative blocks those by A come
    // before those by B.
    switch (v_) {
    case Variant::value: irec_pairexp_sph(out, tabs(T), lookup_, per_L_, nc, la, lb); break;
    case Variant::grad:
      irec_pairexp_sph_grad(out, tabs(T), tabs(U), tabs(W), lookup_, per_L_, nc, la, lb);
      break;
    case Variant::hess:
      irec_pairexp_sph_hess(out, tabs(T), tabs(U), tabs(W), tabs(UU), tabs(WW), tabs(UW), lookup_,
                            per_L_, nc, la, lb);
      break;
    case Variant::st:
      irec_pairexp_st_sph(out, tabs(T), tabs(U), tabs(W), tabs(UW), lookup_, per_L_, nc, la, lb);
      break;
    case Variant::stl:
      irec_pairexp_stl_sph(out, tabs(T), tabs(U), tabs(W), tabs(UW), lookup_, per_L_, nc, la, lb);
      break;
    case Variant::st_grad:
      irec_pairexp_st_sph_grad(out, tabs(T), tabs(U), tabs(W), tabs(UW), tabs(UUW), tabs(UWW),
                               lookup_, per_L_, nc, la, lb);
      break;
    case Variant::stl_grad:
      irec_pairexp_stl_sph_grad(out, tabs(T), tabs(U), tabs(W), tabs(UU), tabs(UW), tabs(WW),
                                tabs(UUW), tabs(UWW), lookup_, per_L_, nc, la, lb);
      break;
    case Variant::st_hess:
      irec_pairexp_st_sph_hess(out, tabs(T), tabs(U), tabs(W), tabs(UU), tabs(WW), tabs(UW),
                               tabs(UUW), tabs(UWW), tabs(UUUW), tabs(UWWW), tabs(UUWW), lookup_,
                               per_L_, nc, la, lb);
      break;
    case Variant::magnetic:
      // The kernel takes the row shell's centre first, which is A here, so its cross blocks hold
      // (B - A) x r times the product.
      irec_pairexp_cross_sph(out, tabs(T), A, B, lookup_, per_L_, nc, la, lb);
      break;
    }
  }

  Variant v_;
  VariantInfo inf_;
  int ntab_;
  const int* const* per_L_ = nullptr;
  const int* lookup_ = nullptr;
  double* work_ = nullptr;
};

// Coefficient matrices of a shell set in set order (first, second, ...).
const double* coef_matrix(const shell_set_rec* set, int k) {
  switch (k) {
  case 0: return set->c1;
  case 1: return set->c2;
  case 2: return set->c3;
  default: return set->c4;
  }
}

// Largest |coefficient| of exponent e over the shells of L in the first
// nmat coefficient matrices.
double measure(const shell_set_rec* set, int e, int L, int nmat) {
  double m = 0.0;
  // l_first is read at L + 1, so an L beyond the set is turned away first. The 0 then makes
  // rescale leave the record unchanged.
  if (L > set->lmax) return 0.0;
  for (int k = 0; k < nmat; ++k) {
    const double* c = coef_matrix(set, k);
    // A set may lack some of the matrices; those simply do not enter the maximum.
    if (c == nullptr) continue;
    for (int s = set->l_first[L]; s < set->l_first[L + 1]; ++s)
      m = std::max(m, std::fabs(c[static_cast<i64>(e) * set->ns + s]));
  }
  return m;
}

// K <- c N K. The buffer is divided by N and, unless the coefficients are
// to be carried in K buffer (then c = |product| and sign its sign), by c
// too. A zero size leaves the record as it is.
void rescale(prim_pair_rec& r, i64 len, double c, double N, bool carry, double sign = 1.0) {
  // Take N = 4. With c = 0.5 and no carry the buffer is halved and K doubled, so their product is
  // unchanged. With a signed coefficient of -0.5 carried, c is 0.5 and sign is -1: the buffer is
  // multiplied by -0.25 and K by 2, so the product gains the factor -0.5.
  const double f = c * N;
  // A zero size would lead to a division by zero, and an infinite one or a NaN would spoil both K
  // and the buffer.
  if (f == 0.0 || !std::isfinite(f)) return;
  vec_scale(r.buf, len, carry ? sign / N : 1.0 / f);
  r.K *= f;
}

void fill_block(Variant v, int nmat, prim_pair_rec* list, const shell_set_rec* setA,
                const shell_set_rec* setB, const double* A, const double* B, int count, int la,
                int lb) {
  if (count <= 0 || list == nullptr) return;
  Expander x(v);
  // The length depends on the variant and the two angular momenta, not on the exponents, so one
  // value serves the whole list.
  const i64 len = x.length(la, lb);
  for (int k = 0; k < count; ++k) {
    prim_pair_rec& r = list[k];
    const double a = setA->exponent[r.ia], b = setB->exponent[r.ib];
    const double N = x.expand(r.buf, r.P, A, B, a, b, la, lb);
    // The coefficients set only the scale: K times the buffer keeps its value, but K now includes
    // the largest coefficients of both exponents for these angular momenta.
    rescale(r, len, measure(setA, r.ia, la, nmat) * measure(setB, r.ib, lb, nmat), N, false);
  }
}

void fill_by_l(Variant v, int nmat, prim_pair_rec* const* lists, const int* counts,
               const shell_set_rec* setA, const shell_set_rec* setB, const double* A,
               const double* B) {
  if (lists == nullptr || counts == nullptr) return;
  for (int LB = 0; LB <= setB->lmax; ++LB)
    for (int LA = 0; LA <= setA->lmax; ++LA) {
      // The slot is a two-digit number with B's angular momentum first: LB = 2 and LA = 1 give 21.
      // The factor stays 10 even for sets with a smaller lmax.
      const int slot = 10 * LB + LA;
      if (counts[slot] > 0) fill_block(v, nmat, lists[slot], setA, setB, A, B, counts[slot], LA, LB);
    }
}

void fill_shellpairs(Variant v, prim_pair_rec* const* starts, const shell_set_rec* setA,
                     const shell_set_rec* setB, const double* A, const double* B) {
  if (starts == nullptr || setA->ns == 0 || setB->ns == 0) return;
  // The work area depends on the variant alone, so one object serves shell pairs of any angular
  // momenta the tables allow.
  Expander x(v);
  const int nsA = setA->ns;
  for (int sB = 0; sB < setB->ns; ++sB) {
    const int lb = setB->shell_l[sB];
    for (int sA = 0; sA < nsA; ++sA) {
      const int la = setA->shell_l[sA];
      // Shells of A run fastest. The list of slot n ends where that of slot n + 1 begins, so
      // starts needs nsA * nsB + 1 entries, and equal neighbours mean an empty list.
      const i64 slot = static_cast<i64>(sB) * nsA + sA;
      const i64 len = x.length(la, lb);
      for (prim_pair_rec* r = starts[slot]; r != starts[slot + 1]; ++r) {
        const double a = setA->exponent[r->ia], b = setB->exponent[r->ib];
        const double N = x.expand(r->buf, r->P, A, B, a, b, la, lb);
        // Here the record belongs to one definite shell pair, so its own coefficient product is
        // multiplied in: the magnitude goes into K and the sign into the buffer.
        const double c = setA->c1[static_cast<i64>(r->ia) * nsA + sA] *
                         setB->c1[static_cast<i64>(r->ib) * setB->ns + sB];
        rescale(*r, len, std::fabs(c), N, true, c < 0.0 ? -1.0 : 1.0);
      }
    }
  }
}

void fill_arrays(Variant v, prim_pair_rec* list, int count, const double* A, const double* B,
                 const double* expA, const double* expB, const double* coefA,
                 const double* coefB, int la, int lb) {
  if (count <= 0 || list == nullptr) return;
  Expander x(v);
  const i64 len = x.length(la, lb);
  for (int k = 0; k < count; ++k) {
    prim_pair_rec& r = list[k];
    const double N = x.expand(r.buf, r.P, A, B, expA[r.ia], expB[r.ib], la, lb);
    // ia and ib index the plain arrays directly, so there is one coefficient per exponent and no
    // shell index.
    const double c = coefA[r.ia] * coefB[r.ib];
    rescale(r, len, std::fabs(c), N, true, c < 0.0 ? -1.0 : 1.0);
  }
}

} // namespace

double gint_pairexp_norm(const double* buffer, int L, int nsets, double p) {
  // Tested before any work area is taken, so an empty request leaves the memory stack alone.
  if (nsets < 1) return 0.0;
  double* work = take_doubles_pair_hermite(kNormWork);
  const double N = norm_with_work(buffer, L, nsets, p, work);
  mem(work, 0, -1);
  return N;
}

// The unnamed double parameter is accepted but has no effect. nmat says how many coefficient
// matrices per set enter the scale.
#define ONE_BLOCK(name, variant, nmat)                                                          \
  void name(prim_pair_rec* list, const shell_set_rec* setA, const shell_set_rec* setB,          \
            const double* A, const double* B, int count, double, int la, int lb) {               \
    fill_block(variant, nmat, list, setA, setB, A, B, count, la, lb);                           \
  }
ONE_BLOCK(gint_pairexp_value, Variant::value, 1)
ONE_BLOCK(gint_pairexp_grad, Variant::grad, 1)
ONE_BLOCK(gint_pairexp_hess, Variant::hess, 1)
ONE_BLOCK(gint_pairexp_value2, Variant::st, 2)
ONE_BLOCK(gint_pairexp_value2_grad, Variant::st_grad, 2)
ONE_BLOCK(gint_pairexp_value2_hess, Variant::st_hess, 2)
ONE_BLOCK(gint_pairexp_stl, Variant::stl, 4)
ONE_BLOCK(gint_pairexp_stl_hess, Variant::stl_grad, 4)
ONE_BLOCK(gint_pairexp_stl_grad, Variant::stl_grad, 4)
#undef ONE_BLOCK

#define BY_L(name, variant, nmat)                                                               \
  void name(prim_pair_rec* const* lists, const int* counts, const shell_set_rec* setA,          \
            const shell_set_rec* setB, const double* A, const double* B) {                      \
    fill_by_l(variant, nmat, lists, counts, setA, setB, A, B);                                  \
  }
BY_L(gint_pairexp_by_l, Variant::value, 1)
BY_L(gint_pairexp_by_l_grad, Variant::grad, 1)
BY_L(gint_pairexp_by_l_hess, Variant::hess, 1)
BY_L(gint_pairexp_by_l_stl, Variant::st, 2)
BY_L(gint_pairexp_by_l_stl_grad, Variant::st_grad, 2)
BY_L(gint_pairexp_by_l_magnetic, Variant::magnetic, 1)
#undef BY_L

void gint_pairexp_shellpairs(prim_pair_rec* const* starts, const shell_set_rec* setA,
                             const shell_set_rec* setB, const double* A, const double* B) {
  fill_shellpairs(Variant::value, starts, setA, setB, A, B);
}
void gint_pairexp_shellpairs_grad(prim_pair_rec* const* starts, const shell_set_rec* setA,
                                  const shell_set_rec* setB, const double* A, const double* B) {
  fill_shellpairs(Variant::grad, starts, setA, setB, A, B);
}
void gint_pairexp_shellpairs_magnetic(prim_pair_rec* const* starts, const shell_set_rec* setA,
                                      const shell_set_rec* setB, const double* A,
                                      const double* B) {
  fill_shellpairs(Variant::magnetic, starts, setA, setB, A, B);
}

void gint_pairexp_arrays_fill(prim_pair_rec* list, int count, const double* A, const double* B,
                              const double* expA, const double* expB, const double* coefA,
                              const double* coefB, int la, int lb) {
  fill_arrays(Variant::value, list, count, A, B, expA, expB, coefA, coefB, la, lb);
}
void gint_pairexp_arrays_grad(prim_pair_rec* list, int count, const double* A, const double* B,
                              const double* expA, const double* expB, const double* coefA,
                              const double* coefB, int la, int lb) {
  fill_arrays(Variant::grad, list, count, A, B, expA, expB, coefA, coefB, la, lb);
}

namespace {

// Signed first-set coefficient of largest magnitude in exponent row e (the
// first on ties).
double largest_signed(const shell_set_rec* set, int e) {
  // The strict comparison keeps the first of equal magnitudes: 0.3, -0.7, 0.7 gives -0.7. A row of
  // zeros gives 0.
  double c = 0.0;
  for (int s = 0; s < set->ns; ++s) {
    const double v = set->c1[static_cast<i64>(e) * set->ns + s];
    if (std::fabs(v) > std::fabs(c)) c = v;
  }
  return c;
}

int spherical_span(const shell_set_rec* set, int e) {
  const int hi = set->exp_lmax[e], lo = set->exp_lmin[e];
  // Counts the spherical components for l = lo ... hi, including any l between them that no shell
  // uses: lo = 0 and hi = 2 give 1 + 3 + 5 = 9.
  return (hi + 1) * (hi + 1) - lo * lo;
}

} // namespace

// Works in two passes: the first screens the exponent pairs and adds up the room the survivors
// need, the second expands them into one buffer block. If a set is empty or no pair survives, the
// outputs stay null and 0 and nothing is left on the memory stack.
void gint_pairs_expand_direct(prim_pair_rec** list_out, int* count_out, const double* A,
                              const double* B, const shell_set_rec* setA,
                              const shell_set_rec* setB, double threshold) {
  *list_out = nullptr;
  *count_out = 0;
  const int neA = setA->ne, neB = setB->ne;
  if (neA <= 0 || neB <= 0) return;
  // A threshold of 1e-10 gives a cutoff of about 23.03. Zero or a negative value has no usable
  // logarithm, so a fixed limit takes its place.
  const double cutoff = threshold > 0.0 ? -std::log(threshold) : 50.0;
  const double d[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
  const double R2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  // The number of survivors is not known yet, so there is room for each exponent pair plus the
  // closing record.
  const i64 nrec = static_cast<i64>(neA) * neB + 1;
  auto* recs = static_cast<prim_pair_rec*>(
      mem(nullptr, nrec * static_cast<i64>(sizeof(prim_pair_rec)), 1));
  int count = 0;
  i64 total = 0;
  for (int j = 0; j < neB; ++j) {
    const double b = setB->exponent[j];
    const double cB = largest_signed(setB, j);
    for (int k = 0; k < neA; ++k) {
      const double a = setA->exponent[k];
      const double p = a + b;
      // The product of two Gaussians at squared distance R2 carries the factor exp(-a b R2 / p): a
      // = b = 1 and R2 = 4 give u = 2. Testing u first avoids the exponential for distant pairs.
      const double u = a * b * R2 / p;
      if (u > cutoff) continue;
      const double K = kTwoPi52 * std::exp(-u) / (p * std::sqrt(p));
      const double cA = largest_signed(setA, k);
      // The second test adds the coefficients and the remaining prefactor. With a threshold of 0
      // it drops nothing, not even a pair whose coefficients are zero.
      if (threshold > std::fabs(cA * cB * K)) continue;
      prim_pair_rec& r = recs[count++];
      r = prim_pair_rec{};
      r.p = p;
      r.K = K;
      r.Lsum = setA->exp_lmax[k] + setB->exp_lmax[j];
      r.ia = k;
      r.ib = j;
      // A record holds one set for each pairing of a component of A with one of B, and the sets
      // have the length of the record's highest order.
      total += static_cast<i64>(gint_ncomp(r.Lsum)) * spherical_span(setA, k) *
               spherical_span(setB, j);
    }
  }
  if (count == 0) {
    mem(recs, 0, -1);
    return;
  }
  double* buffer = take_doubles_pair_hermite(std::max<i64>(total, 1));
  // Taken after the records and the buffer, so its release on return leaves those two in place.
  Expander x(Variant::value);
  double* at = buffer;
  for (int n = 0; n < count; ++n) {
    prim_pair_rec& r = recs[n];
    const double a = setA->exponent[r.ia], b = setB->exponent[r.ib];
    // The centre is needed from here on only, because the tables are built from A - P and B - P.
    // With a = 1 and b = 3, P lies three quarters of the way from A to B.
    for (int k = 0; k < 3; ++k) r.P[k] = (a * A[k] + b * B[k]) / r.p;
    r.buf = at;
    r.buf2 = at;
    const int hiA = setA->exp_lmax[r.ia], loA = setA->exp_lmin[r.ia];
    const int hiB = setB->exp_lmax[r.ib], loB = setB->exp_lmin[r.ib];
    const int nc = gint_ncomp(r.Lsum);
    // The tables for the highest powers contain the lower ones, so one build serves the blocks of
    // this record.
    x.plain_tables(r.P, A, B, r.p, hiA, hiB);
    for (int lB = loB; lB <= hiB; ++lB)
      for (int lA = loA; lA <= hiA; ++lA) {
        // The blocks follow each other with lA running faster than lB. They share the set length
        // nc, which lets the estimate below treat them as one array of sets.
        x.value_block(at, lA, lB, nc);
        at += static_cast<i64>(nc) * (2 * lA + 1) * (2 * lB + 1);
      }
    const int nsets = spherical_span(setA, r.ia) * spherical_span(setB, r.ib);
    const double N = norm_with_work(r.buf, r.Lsum, nsets, r.p, x.norm_work());
    // The coefficients only move between the two factors here. If c is negative, K and the buffer
    // both change sign and their product stays the same.
    const double c = largest_signed(setA, r.ia) * largest_signed(setB, r.ib);
    rescale(r, at - r.buf, c, N, false);
  }
  recs[count] = prim_pair_rec{};
  // The closing record points just past the last set, so the end of a record's buffer can be read
  // from the next one.
  recs[count].buf = at;
  recs[count].buf2 = at;
  *list_out = recs;
  *count_out = count;
}

void gint_pairexp_arrays(prim_pair_rec** list_out, const double* Q, const double* expA,
                         const double* expB, const double* coefA, const double* coefB, int nA,
                         int nB, int la, int lb) {
  // Negative counts are treated as 0; the result is then the closing record alone.
  const int n = std::max(nA, 0) * std::max(nB, 0);
  auto* recs = static_cast<prim_pair_rec*>(
      mem(nullptr, static_cast<i64>(n + 1) * static_cast<i64>(sizeof(prim_pair_rec)), 1));
  const int nc = gint_ncomp(la + lb);
  const i64 len = static_cast<i64>(nc) * (2 * la + 1) * (2 * lb + 1);
  double* buffer = take_doubles_pair_hermite(std::max<i64>(len * n, 1));
  *list_out = recs;
  Expander x(Variant::value);
  double* at = buffer;
  int k = 0;
  for (int ib = 0; ib < nB; ++ib)
    for (int ia = 0; ia < nA; ++ia) {
      prim_pair_rec& r = recs[k++];
      r = prim_pair_rec{};
      r.p = expA[ia] + expB[ib];
      // Both functions sit on Q, so the factor exp(-u) for separated centres is 1 and drops out.
      r.K = kTwoPi52 / (r.p * std::sqrt(r.p));
      for (int c = 0; c < 3; ++c) r.P[c] = Q[c];
      r.Lsum = la + lb;
      r.ia = ia;
      r.ib = ib;
      r.buf = at;
      r.buf2 = at;
      // P, A and B coincide, which makes both distances zero; the tables then vary with p alone.
      x.plain_tables(Q, Q, Q, r.p, la, lb);
      x.value_block(at, la, lb, nc);
      // The coefficients go straight into the buffer, signs included. No size is estimated, so K
      // stays the bare prefactor, unlike in the fill routines.
      vec_scale(at, len, coefA[ia] * coefB[ib]);
      at += len;
    }
  recs[n] = prim_pair_rec{};
  recs[n].buf = at;
  recs[n].buf2 = at;
}

void gint_onecentre_contracted_exp(double* out, const double* expA, const double* expB,
                                   const double* coefA, const double* coefB, int nA, int nB,
                                   int la, int lb) {
  const int nc = gint_ncomp(la + lb);
  const i64 len = static_cast<i64>(nc) * (2 * la + 1) * (2 * lb + 1);
  // Cleared before the early return, so the caller gets zeros when there are no exponents.
  vec_fill(out, len, 0.0);
  if (nA <= 0 || nB <= 0) return;
  // The kernel clears its output on entry, so primitives cannot be summed in out directly and need
  // a block of their own.
  double* block = take_doubles_pair_hermite(len);
  {
    // The inner scope ends the object, and so releases its work area, before block is released
    // below.
    Expander x(Variant::value);
    const double zero[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < nA; ++k)
      for (int m = 0; m < nB; ++m) {
        const double p = expA[k] + expB[m];
        // (pi / p)^(3/2) is the integral of exp(-p r^2) over all space; for p = pi it is 1. A zero
        // factor skips the primitive pair before any table is built.
        const double f = coefA[k] * coefB[m] * std::pow(M_PI / p, 1.5);
        if (f == 0.0) continue;
        // Only differences between centres matter, so the origin can stand for whichever centre
        // the two shells share.
        x.plain_tables(zero, zero, zero, p, la, lb);
        x.value_block(block, la, lb, nc);
        vec_axpy(out, block, len, f);
      }
  }
  mem(block, 0, -1);
}

} // namespace talvero
