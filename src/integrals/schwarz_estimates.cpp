#include "integrals/schwarz_estimates.hpp"

#include "integrals/boys.hpp"
#include "integrals/cartesian_tables.hpp"
#include "integrals/hermite_coulomb.hpp"
#include "integrals/hermite_expansion.hpp"
#include "integrals/pair_expansion_kernels.hpp"
#include "integrals/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>

namespace talvero {

namespace pair_coulomb {

namespace {

constexpr double kInvTwoPi52 = 1.0 / kTwoPi52;

double* take_doubles(i64 n) {
  return static_cast<double*>(mem(nullptr, n * static_cast<i64>(sizeof(double)), 1));
}

const int* triple_codes() {
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  return codes;
}

// Work of expansion_size for orders up to 18 (two shells of L = 9).
constexpr i64 kSizeWork = HERMITE_TABLE_DOUBLES + 48 + 2 * kCartTripleCount;

double size_with_work(const double* buffer, int L, int nsets, double p, double* work) {
  if (nsets < 1) return 0.0;
  double* table = work;
  double* q = table + HERMITE_TABLE_DOUBLES;
  double* copy = q + 48;
  double* w = copy + kCartTripleCount;
  const int* codes = triple_codes();
  const int nc = gint_ncomp(L);
  // Scaled Boys values at zero argument for exponent p/2, without sqrt(p/2).
  double power = 1.0;
  for (int k = 0; k <= 2 * L; ++k) {
    q[k] = power / (2 * k + 1);
    power *= -p;
  }
  const double zero[3] = {0.0, 0.0, 0.0};
  irec_hermite_r(table, q, zero, 2 * L);
  double largest = 0.0;
  for (int i = 0; i < nsets; ++i) {
    const double* set = buffer + static_cast<i64>(i) * nc;
    vec_copy(copy, set, nc);
    irec_negate_odd(copy, L);
    vec_fill(w, nc, 0.0);
    irec_gather_dot(w, table, copy, codes, nc, nc);
    const double e = irec_dot_kernels[L](set, w);
    if (i == 0 || e > largest) largest = e;
  }
  return std::sqrt(largest);
}

double coef(const shell_set_rec* set, int e, int s) {
  return set->c1[static_cast<i64>(e) * set->ns + s];
}

double measure(const shell_set_rec* set, int e, int L) {
  double m = 0.0;
  for (int s = set->l_first[L]; s < set->l_first[L + 1]; ++s) {
    const double c = std::fabs(coef(set, e, s));
    if (c > m) m = c;
  }
  return m;
}

// Value expansion of one record into its buffer: the tables carry A on the
// row index and B on the plane index, so the kernel's spherical pairs come
// out mb-major.
struct ValueFiller {
  const int* const* per_L = nullptr;
  const int* lookup = nullptr;
  double* tables = nullptr; // three axes, then the size work
  ValueFiller() {
    gint_cart_tables(&per_L, &lookup, nullptr);
    tables = take_doubles(3 * static_cast<i64>(kHermiteTable) + kSizeWork);
  }
  ~ValueFiller() { mem(tables, 0, -1); }
  ValueFiller(const ValueFiller&) = delete;
  ValueFiller& operator=(const ValueFiller&) = delete;

  // Writes the expansion and returns its size N.
  double expand(const prim_pair_rec& r, const double* A, const double* B, int la, int lb) {
    double* T[3] = {tables, tables + kHermiteTable, tables + 2 * kHermiteTable};
    for (int k = 0; k < 3; ++k) irec_hermite_e1d(T[k], la, lb, A[k] - r.P[k], B[k] - r.P[k], r.p);
    const int L = la + lb;
    irec_pairexp_sph(r.buf, T[0], T[1], T[2], lookup, per_L, gint_ncomp(L), la, lb);
    return size_with_work(r.buf, L, (2 * la + 1) * (2 * lb + 1), r.p, tables + 3 * kHermiteTable);
  }
};

} // namespace

double expansion_size(const double* buffer, int L, int nsets, double p) {
  if (nsets < 1) return 0.0;
  double* work = take_doubles(kSizeWork);
  const double N = size_with_work(buffer, L, nsets, p, work);
  mem(work, 0, -1);
  return N;
}

void fill_value_block(prim_pair_rec* list, const shell_set_rec* setA, const shell_set_rec* setB,
                      const double* A, const double* B, int count, int la, int lb) {
  if (count <= 0) return;
  ValueFiller filler;
  const i64 len = static_cast<i64>(2 * la + 1) * (2 * lb + 1) * gint_ncomp(la + lb);
  for (int k = 0; k < count; ++k) {
    prim_pair_rec& r = list[k];
    const double N = filler.expand(r, A, B, la, lb);
    const double c = measure(setA, r.ia, la) * measure(setB, r.ib, lb);
    vec_scale(r.buf, len, 1.0 / (c * N));
    r.K = c * N * r.K;
  }
}

void fill_value_shellpairs(prim_pair_rec* const* table, const shell_set_rec* setA,
                           const shell_set_rec* setB, const double* A, const double* B) {
  const int nsA = setA->ns, nsB = setB->ns;
  if (nsA == 0 || nsB == 0) return;
  ValueFiller filler;
  for (int sB = 0; sB < nsB; ++sB) {
    const int lb = setB->shell_l[sB];
    for (int sA = 0; sA < nsA; ++sA) {
      const int la = setA->shell_l[sA];
      const i64 slot = static_cast<i64>(sB) * nsA + sA;
      const i64 len = static_cast<i64>(2 * la + 1) * (2 * lb + 1) * gint_ncomp(la + lb);
      for (prim_pair_rec* r = table[slot]; r != table[slot + 1]; ++r) {
        const double N = filler.expand(*r, A, B, la, lb);
        const double c = coef(setA, r->ia, sA) * coef(setB, r->ib, sB);
        vec_scale(r->buf, len, c / (std::fabs(c) * N));
        r->K = std::fabs(c) * N * r->K;
      }
    }
  }
}

namespace {

// Boys values and Hermite table of one record couple; returns false when the
// couple's bound sqrt(rho) pf is not above the threshold (strict: >=).
struct Couple {
  double* seq;
  double* table;
  bool setup(const prim_pair_rec& r1, const prim_pair_rec& r2, double threshold, bool inclusive) {
    const double pf = r1.K * r2.K * kInvTwoPi52;
    const double rho = r1.p * r2.p / (r1.p + r2.p);
    const double bound = std::fabs(std::sqrt(rho) * pf);
    if (inclusive ? threshold >= bound : threshold > bound) return false;
    const double PQ[3] = {r1.P[0] - r2.P[0], r1.P[1] - r2.P[1], r1.P[2] - r2.P[2]};
    const double R2 = PQ[0] * PQ[0] + PQ[1] * PQ[1] + PQ[2] * PQ[2];
    const int n = r1.Lsum + r2.Lsum;
    gint_boys(seq, n, R2, rho, pf);
    irec_hermite_r(table, seq, PQ, n);
    return true;
  }
};

} // namespace

int prim_block(double* out, const prim_pair_rec& r1, const prim_pair_rec& r2, int m1, int m2,
               double threshold) {
  const int L1 = r1.Lsum, L2 = r2.Lsum;
  const int n1 = gint_ncomp(L1), n2 = gint_ncomp(L2);
  double* work = take_doubles(48 + HERMITE_TABLE_DOUBLES + n1 + n2);
  Couple c{work, work + 48};
  if (!c.setup(r1, r2, threshold, true)) {
    mem(work, 0, -1);
    return 1;
  }
  const int* codes = triple_codes();
  double* neg = c.table + HERMITE_TABLE_DOUBLES;
  double* w = neg + n2;
  for (int i2 = 0; i2 < m2; ++i2) {
    vec_copy(neg, r2.buf + static_cast<i64>(i2) * n2, n2);
    irec_negate_odd(neg, L2);
    vec_fill(w, n1, 0.0);
    irec_gather_dot(w, c.table, neg, codes, n1, n2);
    for (int i1 = 0; i1 < m1; ++i1)
      out[static_cast<i64>(i2) * m1 + i1] = irec_dot_kernels[L1](r1.buf + static_cast<i64>(i1) * n1, w);
  }
  mem(work, 0, -1);
  return 0;
}

void list_block(double* out, const prim_pair_rec* list1, const prim_pair_rec* list2, int n1,
                int n2, int m1, double threshold, int m2) {
  vec_fill(out, static_cast<i64>(m1) * m2, 0.0);
  if (n1 <= 0 || n2 <= 0) return;
  const int L1 = list1[0].Lsum, L2 = list2[0].Lsum;
  const int c1 = gint_ncomp(L1), c2 = gint_ncomp(L2);
  double* work = take_doubles(48 + HERMITE_TABLE_DOUBLES + static_cast<i64>(m2) * c2 + c1);
  Couple c{work, work + 48};
  double* negs = c.table + HERMITE_TABLE_DOUBLES;
  double* w = negs + static_cast<i64>(m2) * c2;
  const int* codes = triple_codes();
  for (int k2 = 0; k2 < n2; ++k2) {
    const prim_pair_rec& r2 = list2[k2];
    vec_copy(negs, r2.buf, static_cast<i64>(m2) * c2);
    for (int i2 = 0; i2 < m2; ++i2) irec_negate_odd(negs + static_cast<i64>(i2) * c2, L2);
    for (int k1 = 0; k1 < n1; ++k1) {
      const prim_pair_rec& r1 = list1[k1];
      if (!c.setup(r1, r2, threshold, false)) continue;
      for (int i2 = 0; i2 < m2; ++i2) {
        vec_fill(w, c1, 0.0);
        irec_gather_dot(w, c.table, negs + static_cast<i64>(i2) * c2, codes, c1, c2);
        double* o = out + static_cast<i64>(i2) * m1;
        for (int i1 = 0; i1 < m1; ++i1)
          o[i1] += irec_dot_kernels[L1](r1.buf + static_cast<i64>(i1) * c1, w);
      }
    }
  }
  mem(work, 0, -1);
}

} // namespace pair_coulomb

void gint_schwarz_shellpairs(const basis_rec* basis, double* out, double threshold) {
  const double t = 0.01 * threshold * threshold;
  const int S = basis->nshell;
  const i64 nq = static_cast<i64>(S) * (S + 1) / 2;
  const int lmax = basis->lmax > 0 ? basis->lmax : 0;
  const i64 side = 2 * lmax + 1;

  double* Q = run_state.master ? out : pair_coulomb::take_doubles(nq);
  double* work = pair_coulomb::take_doubles(side * side * side * side);
  vec_fill(Q, nq, 0.0);

  const int N = basis->natom;
  for (int i = run_state.rank; i < N; i += run_state.nproc) {
    const shell_set_rec* seti = basis->sets[i];
    const double* ri = basis->coords + 3 * i;
    for (int j = 0; j <= i; ++j) {
      const shell_set_rec* setj = basis->sets[j];
      const double* rj = basis->coords + 3 * j;
      // The pair is expanded where it stands: the largest component of a
      // block with l > 0 depends on the orientation of the atom pair, so a
      // frame with the pair on the x axis could understate it.
      prim_pair_rec** table = nullptr;
      int* counts = nullptr;
      gint_pairs_by_shell(&table, &counts, setj, seti, rj, ri, t, 0, 1);
      pair_coulomb::fill_value_shellpairs(table, setj, seti, rj, ri);
      const int nsj = setj->ns;
      for (int s = 0; s < seti->ns; ++s) {
        const int Sg = basis->atom_first_shell[i] + s;
        const int ls = seti->shell_l[s];
        for (int r = 0; r < nsj; ++r) {
          const int Rg = basis->atom_first_shell[j] + r;
          const i64 slot = static_cast<i64>(s) * nsj + r;
          if (Rg > Sg || counts[slot] == 0) continue;
          const int nf = (2 * setj->shell_l[r] + 1) * (2 * ls + 1);
          pair_coulomb::list_block(work, table[slot], table[slot], counts[slot], counts[slot], nf,
                                   t, nf);
          Q[static_cast<i64>(Sg) * (Sg + 1) / 2 + Rg] =
              std::sqrt(vec_max_abs(work, static_cast<i64>(nf) * nf));
        }
      }
      mem(table, 0, -1);
    }
  }
  mem(work, 0, -1);
  message(Q, static_cast<int>(nq), MSG_DOUBLE, 0, '+');
  if (!run_state.master) mem(Q, 0, -1);
}

} // namespace talvero
