// The diagonal preconditioner and the right-hand side of the factored
// triples fit, both reached through sums of at most four-index quantities
// (no triples array is formed).
#include "correlation/spin_orbital/so_kernels.hpp"

#include "runtime/memory_stack.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Element access by index letters for the arrays of the fit.
struct Views {
  // The arrays are borrowed, and ix must come from the same so_dims that shaped them, since it
  // alone turns index letters into offsets.
  so_index ix;
  const double *T2, *Foo, *Fvv;
  // The diagonals below rely on t changing sign when a and b, or i and j, are swapped: t(b, a, i,
  // j) * t(a, b, i, j) is minus a square.
  double t(int a, int b, int i, int j) const { return T2[ix.vvoo(a, b, i, j)]; }
  double fo(int p, int q) const { return Foo[ix.oo(p, q)]; }
  double fv(int p, int q) const { return Fvv[ix.vv(p, q)]; }
};

// Diagonal of the Fock operator on the vooo unit pair at (a, m, i, j), i != j.
double vooo_diagonal(const Views& w, int a, int m, int i, int j, so_dims d) {
  // For symmetric Fock blocks the loops add up to a sum over b, c != a and n outside {i, j}, the
  // tuples in which no orbital of the triple repeats. With diagonal Fock blocks each tuple gives
  // 0.25 * t(c, b, m, n)^2 * (faa + fbb + fcc - fii - fjj - fnn). Full sums come first and the
  // excluded tuples are subtracted afterwards, so no loop can be changed on its own.
  const int no = d.no, nv = d.nv;
  // Example: with no = nv = 3 one n and one pair {b, c} survive. For t = 0.2, virtual energies
  // summing to 3 and occupied ones to -2, the two orders of (b, c) give 2 * 0.25 * 0.04 * 5 = 0.1.
  // With no = 2 no n survives and the terms cancel up to rounding.
  double s = 0.0;
  // Virtual Fock block over the doubles sharing m.
  for (int n = 0; n < no; ++n)
    for (int b = 0; b < nv; ++b)
      for (int c = 0; c < nv; ++c)
        for (int e = 0; e < nv; ++e) s += 0.5 * w.fv(e, c) * w.t(c, b, m, n) * w.t(e, b, m, n);
  // Adds the share of F(a, a) and takes the cases where b, c or e equals a out of the sum above.
  // The pieces F(a, a) * t(a, b)^2 of these two steps cancel, so none appears.
  for (int n = 0; n < no; ++n)
    for (int b = 0; b < nv; ++b)
      for (int c = 0; c < nv; ++c) {
        const double cb = w.t(c, b, m, n);
        // The second and third terms are one sum with b and c renamed, hence 0.5 each.
        s += 0.25 * w.fv(a, a) * cb * cb + 0.5 * w.fv(a, c) * cb * w.t(b, a, m, n) +
             0.5 * w.fv(a, b) * cb * w.t(a, c, m, n) + 0.5 * w.fv(c, b) * w.t(a, b, m, n) * w.t(c, a, m, n);
      }
  // Takes n = i and n = j out of the first sum. With i == j the same n would be subtracted twice,
  // which is why the pair must differ.
  for (int b = 0; b < nv; ++b)
    for (int c = 0; c < nv; ++c)
      for (int e = 0; e < nv; ++e)
        s -= 0.5 * w.fv(e, c) * (w.t(e, b, m, i) * w.t(c, b, m, i) + w.t(e, b, m, j) * w.t(c, b, m, j));
  // The same removal of n = i and n = j for the terms that involve a.
  for (const int x : {i, j})
    for (int b = 0; b < nv; ++b)
      for (int c = 0; c < nv; ++c) {
        const double cb = w.t(c, b, m, x);
        s += -0.25 * w.fv(a, a) * cb * cb - 0.5 * w.fv(a, c) * w.t(b, a, m, x) * cb -
             0.5 * w.fv(a, b) * w.t(a, c, m, x) * cb - 0.5 * w.fv(c, b) * w.t(c, a, m, x) * w.t(a, b, m, x);
      }
  // Occupied Fock block.
  for (int n = 0; n < no; ++n)
    for (int o = 0; o < no; ++o)
      for (int b = 0; b < nv; ++b)
        for (int c = 0; c < nv; ++c) s -= 0.25 * w.fo(o, n) * w.t(c, b, m, o) * w.t(c, b, m, n);
  // Takes b = a and c = a out of the sum before it. Two positions times 0.25 give 0.5, and the
  // reversed a and b supply the sign change.
  for (int n = 0; n < no; ++n)
    for (int o = 0; o < no; ++o)
      for (int b = 0; b < nv; ++b)
        s -= 0.25 * w.fo(o, n) *
             (w.t(b, a, m, o) * w.t(a, b, m, n) + w.t(a, b, m, o) * w.t(b, a, m, n));
  const double fij = w.fo(i, i) + w.fo(j, j);
  // Adds the share of F(i, i) + F(j, j) for every n and takes n or o in {i, j} out of the occupied
  // sum. One term stands for both n = i and o = i, hence 0.5 instead of 0.25, which needs a
  // symmetric Foo.
  for (int n = 0; n < no; ++n)
    for (int b = 0; b < nv; ++b)
      for (int c = 0; c < nv; ++c) {
        const double cb = w.t(c, b, m, n);
        s += -0.25 * fij * cb * cb + 0.5 * w.fo(i, n) * cb * w.t(c, b, m, i) +
             0.5 * w.fo(n, j) * w.t(c, b, m, j) * cb;
      }
  // The same step for the tuples with b = a or c = a: each weight is -2 times the one above, with
  // part of the sign held in the reversed a and b.
  for (int n = 0; n < no; ++n)
    for (int b = 0; b < nv; ++b)
      s += -0.5 * fij * w.t(b, a, m, n) * w.t(a, b, m, n) +
           w.fo(i, n) * w.t(b, a, m, n) * w.t(a, b, m, i) + w.fo(j, n) * w.t(a, b, m, n) * w.t(b, a, m, j);
  for (int b = 0; b < nv; ++b)
    for (int c = 0; c < nv; ++c) {
      const double cj = w.t(c, b, m, j), ci = w.t(c, b, m, i);
      // Restores what was removed twice and drops n in {i, j} from the fij share. On ci * ci the
      // F(i, i) parts cancel (-0.25 + 0.25), which leaves F(j, j) there and F(i, i) on cj * cj.
      s += 0.25 * w.fo(i, i) * cj * cj + 0.25 * w.fo(j, j) * ci * ci -
           0.25 * (w.fo(j, i) + w.fo(i, j)) * cj * ci;
    }
  // The same correction for b = a or c = a, again at -2 times the weight.
  for (int b = 0; b < nv; ++b)
    s += 0.5 * w.fo(i, i) * w.t(a, b, m, j) * w.t(b, a, m, j) +
         0.5 * w.fo(j, j) * w.t(b, a, m, i) * w.t(a, b, m, i) -
         0.5 * w.fo(j, i) * w.t(b, a, m, j) * w.t(a, b, m, i) -
         0.5 * w.fo(i, j) * w.t(b, a, m, i) * w.t(a, b, m, j);
  return s;
}

// Diagonal of the Fock operator on the vvvo unit pair at (a, b, e, i), a != b.
double vvvo_diagonal(const Views& w, int a, int b, int e, int i, so_dims d) {
  // Built like vooo_diagonal: full sums first, then corrections that leave c and f outside {a, b}
  // and o, n and p different from i. With diagonal Fock blocks each surviving tuple gives 0.25 *
  // t(e, c, o, n)^2 * (faa + fbb + fcc - fii - foo - fnn); e only labels the doubles and brings no
  // energy.
  const int no = d.no, nv = d.nv;
  const double fab = w.fv(a, a) + w.fv(b, b);
  double s = 0.0;
  for (int n = 0; n < no; ++n)
    for (int o = 0; o < no; ++o)
      for (int c = 0; c < nv; ++c)
        for (int f = 0; f < nv; ++f) s += 0.25 * w.fv(f, c) * w.t(e, c, o, n) * w.t(e, f, o, n);
  for (int n = 0; n < no; ++n)
    for (int o = 0; o < no; ++o)
      for (int c = 0; c < nv; ++c) {
        const double ec = w.t(e, c, o, n);
        // Adds the share of a and b and removes c or f in {a, b}; each 0.5 covers both positions
        // at once.
        s += 0.25 * fab * ec * ec - 0.5 * w.fv(b, c) * w.t(e, b, o, n) * ec -
             0.5 * w.fv(c, a) * ec * w.t(e, a, o, n);
      }
  for (int n = 0; n < no; ++n)
    for (int o = 0; o < no; ++o) {
      const double ea = w.t(e, a, o, n), eb = w.t(e, b, o, n);
      // Overlap of those removals: on ea * ea the F(a, a) parts cancel and F(b, b) remains, and
      // the reverse holds on eb * eb.
      s += 0.25 * (w.fv(b, a) + w.fv(a, b)) * ea * eb - 0.25 * w.fv(a, a) * eb * eb -
           0.25 * w.fv(b, b) * ea * ea;
    }
  // Takes o = i or n = i out of the virtual sums. The two factors carry i and n in opposite order,
  // so a plus sign here subtracts.
  for (int n = 0; n < no; ++n)
    for (int c = 0; c < nv; ++c)
      for (int f = 0; f < nv; ++f) s += 0.25 * w.fv(f, c) * w.t(e, c, i, n) * w.t(e, f, n, i);
  for (int n = 0; n < no; ++n)
    for (int c = 0; c < nv; ++c)
      s += 0.25 * fab * w.t(e, c, i, n) * w.t(e, c, n, i) -
           0.5 * w.fv(b, c) * w.t(e, b, n, i) * w.t(e, c, i, n) -
           0.5 * w.fv(c, a) * w.t(e, c, n, i) * w.t(e, a, i, n);
  for (int n = 0; n < no; ++n)
    s += 0.5 * w.fv(b, a) * w.t(e, a, n, i) * w.t(e, b, i, n) +
         0.5 * w.fv(a, b) * w.t(e, b, n, i) * w.t(e, a, i, n) -
         0.5 * w.fv(a, a) * w.t(e, b, i, n) * w.t(e, b, n, i) -
         0.5 * w.fv(b, b) * w.t(e, a, i, n) * w.t(e, a, n, i);
  // Second half of that removal: i can sit in either occupied position, so the 0.25 terms occur
  // twice. The loop over n alone above already holds both halves at 0.5.
  for (int n = 0; n < no; ++n)
    for (int c = 0; c < nv; ++c)
      for (int f = 0; f < nv; ++f) s += 0.25 * w.fv(f, c) * w.t(e, c, n, i) * w.t(e, f, i, n);
  for (int n = 0; n < no; ++n)
    for (int c = 0; c < nv; ++c)
      s += 0.25 * fab * w.t(e, c, n, i) * w.t(e, c, i, n) -
           0.5 * w.fv(b, c) * w.t(e, b, i, n) * w.t(e, c, n, i) -
           0.5 * w.fv(c, a) * w.t(e, c, i, n) * w.t(e, a, n, i);
  // The Fock block acts on either occupied index of the doubles; both terms are equal by
  // antisymmetry.
  for (int n = 0; n < no; ++n)
    for (int o = 0; o < no; ++o)
      for (int p = 0; p < no; ++p)
        for (int c = 0; c < nv; ++c)
          s += -0.25 * w.fo(p, o) * w.t(e, c, p, n) * w.t(e, c, o, n) -
               0.25 * w.fo(p, n) * w.t(e, c, o, p) * w.t(e, c, o, n);
  // Takes c = a and c = b out of that sum, hence the opposite sign and no loop over c.
  for (int n = 0; n < no; ++n)
    for (int o = 0; o < no; ++o)
      for (int p = 0; p < no; ++p)
        s += 0.5 * w.fo(p, o) *
             (w.t(e, a, o, n) * w.t(e, a, p, n) + w.t(e, b, o, n) * w.t(e, b, p, n));
  for (int n = 0; n < no; ++n)
    for (int o = 0; o < no; ++o)
      for (int c = 0; c < nv; ++c) {
        const double ec = w.t(e, c, o, n);
        // Adds the share of F(i, i) and removes i from o, n and p. The cross terms add up to
        // weight 0.25 + 0.25 + 0.5 = 1, and their reversed occupied pairs turn the minus signs
        // into additions.
        s += -0.25 * w.fo(i, i) * ec * ec - 0.25 * w.fo(i, n) * w.t(e, c, i, o) * ec -
             0.25 * w.fo(i, o) * w.t(e, c, n, i) * ec - 0.5 * w.fo(n, i) * ec * w.t(e, c, i, o) -
             0.5 * w.fo(n, o) * w.t(e, c, n, i) * w.t(e, c, i, o);
      }
  for (int n = 0; n < no; ++n)
    for (int o = 0; o < no; ++o) {
      const double eb = w.t(e, b, o, n), ea = w.t(e, a, o, n);
      // Takes c = a and c = b out of the loop above: the same weights 0.25, 1 and 0.5 with the
      // sign flipped.
      s += 0.25 * w.fo(i, i) * (eb * eb + ea * ea) +
           w.fo(i, o) * (eb * w.t(e, b, n, i) + ea * w.t(e, a, n, i)) +
           0.5 * w.fo(o, n) * (w.t(e, b, i, n) * w.t(e, b, o, i) + w.t(e, a, i, n) * w.t(e, a, o, i));
    }
  return s;
}

} // namespace

void so_factored_t3_fock_diagonal(double* DA, double* DB, const double* T2, const double* Foo,
                                  const double* Fvv, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Views w{so_index(d), T2, Foo, Fvv};
  // j must stay outside i: for i < j the copy reads (j, i), filled when the outer index was i. For
  // example (0, 2) reads (2, 0), written during j = 0. Equal pairs hold exactly zero, so a caller
  // that divides must leave them out.
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int m = 0; m < no; ++m)
        for (int a = 0; a < nv; ++a)
          // Symmetric in the pair (i, j): formed once and copied, so that
          // dividing an antisymmetric pair by it keeps the antisymmetry.
          DA[w.ix.vooo(a, m, i, j)] = i == j  ? 0.0
                                      : i > j ? vooo_diagonal(w, a, m, i, j, d)
                                              : DA[w.ix.vooo(a, m, j, i)];
  // The same order rule for b outside a.
  for (int i = 0; i < no; ++i)
    for (int e = 0; e < nv; ++e)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a)
          DB[w.ix.vvvo(a, b, e, i)] = a == b  ? 0.0
                                      : a > b ? vvvo_diagonal(w, a, b, e, i, d)
                                              : DB[w.ix.vvvo(b, a, e, i)];
}

// Adds to E and F, up to rounding, what so_factored_t3_add_metric adds to V and W for A = Rvooo
// and B = Rvvvo. Each product of two doubles and one R is split so that a stored four-index
// intermediate takes the first contraction. Rvooo must be antisymmetric in its last pair and Rvvvo
// in its first.
void so_factored_t3_rhs_from_t2(double* E, double* F, const double* T2, const double* Rvooo,
                                const double* Rvvvo, so_dims d) {
  const int no = d.no, nv = d.nv;
  if (no == 0 || nv == 0) return;
  const so_index ix(d);
  // One block holds all seven intermediates back to back; the sizes must match the offsets below.
  // Qvovo has as many elements as a vvoo array.
  MemDoubles block(d.oooo() + d.vvoo() + d.vvvv() + 2 * d.vooo() + 2 * d.vvvo());
  double* Qoooo = block.data();
  double* Qvovo = Qoooo + d.oooo();
  double* Qvvvv = Qvovo + d.vvoo();
  double* Svooo = Qvvvv + d.vvvv();
  double* Yvooo = Svooo + d.vooo();
  double* Uvvvo = Yvooo + d.vooo();
  double* Zvvvo = Uvvvo + d.vvvo();
  auto t = [&](int a, int b, int i, int j) { return T2[ix.vvoo(a, b, i, j)]; };
  auto ro = [&](int a, int i, int j, int k) { return Rvooo[ix.vooo(a, i, j, k)]; };
  auto rv = [&](int a, int b, int c, int i) { return Rvvvo[ix.vvvo(a, b, c, i)]; };
  auto qo = [&](int i, int j, int k, int l) { return Qoooo[ix.oooo(i, j, k, l)]; };
  auto qvo = [&](int a, int i, int b, int j) { return Qvovo[ix.vovo(a, i, b, j)]; };
  auto qv = [&](int a, int b, int c, int e) { return Qvvvv[ix.vvvv(a, b, c, e)]; };
  auto sv = [&](int a, int i, int j, int k) { return Svooo[ix.vooo(a, i, j, k)]; };
  auto yv = [&](int a, int i, int j, int k) { return Yvooo[ix.vooo(a, i, j, k)]; };
  auto uv = [&](int a, int b, int c, int i) { return Uvvvo[ix.vvvo(a, b, c, i)]; };
  auto zv = [&](int a, int b, int c, int i) { return Zvvvo[ix.vvvo(a, b, c, i)]; };

  for (int l = 0; l < no; ++l)
    for (int k = 0; k < no; ++k)
      for (int j = 0; j < no; ++j)
        for (int i = 0; i < no; ++i) {
          // The Q arrays contract two doubles over a shared pair: virtual here, mixed for Qvovo,
          // occupied for Qvvvv.
          double s = 0.0;
          for (int b = 0; b < nv; ++b)
            for (int a = 0; a < nv; ++a) s += t(a, b, i, j) * t(a, b, k, l);
          Qoooo[ix.oooo(i, j, k, l)] = s;
        }
  for (int j = 0; j < no; ++j)
    for (int b = 0; b < nv; ++b)
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int m = 0; m < no; ++m)
            for (int c = 0; c < nv; ++c) s += t(a, c, i, m) * t(b, c, j, m);
          Qvovo[ix.vovo(a, i, b, j)] = s;
        }
  for (int e = 0; e < nv; ++e)
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int j = 0; j < no; ++j)
            for (int i = 0; i < no; ++i) s += t(a, b, i, j) * t(c, e, i, j);
          Qvvvv[ix.vvvv(a, b, c, e)] = s;
        }
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < nv; ++a) {
          // S and U contract a full pair of T2 with R, Y and Z one occupied and one virtual index.
          double s = 0.0, u = 0.0;
          for (int c = 0; c < nv; ++c)
            for (int b = 0; b < nv; ++b) s += t(b, c, j, k) * rv(b, c, a, i);
          for (int m = 0; m < no; ++m)
            for (int b = 0; b < nv; ++b) u += t(a, b, j, m) * ro(b, i, m, k);
          Svooo[ix.vooo(a, i, j, k)] = s;
          Yvooo[ix.vooo(a, i, j, k)] = u;
        }
  for (int i = 0; i < no; ++i)
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0, z = 0.0;
          for (int k = 0; k < no; ++k)
            for (int j = 0; j < no; ++j) s += ro(c, i, j, k) * t(a, b, j, k);
          for (int m = 0; m < no; ++m)
            for (int e = 0; e < nv; ++e) z += t(b, e, i, m) * rv(a, e, c, m);
          Uvvvo[ix.vvvo(a, b, c, i)] = s;
          Zvvvo[ix.vvvo(a, b, c, i)] = z;
        }

  // The vooo part, one element of each antisymmetric pair.
  for (int j = 0; j < no; ++j)
    for (int i = 0; i <= j; ++i)
      for (int m = 0; m < no; ++m)
        for (int a = 0; a < nv; ++a) {
          double r1 = 0.0, r2 = 0.0, r3 = 0.0, r4 = 0.0, r5 = 0.0, r6 = 0.0, r7 = 0.0;
          // The three terms run over the cyclic orders of (i, j, n), so r1 changes sign with i and
          // j.
          for (int n = 0; n < no; ++n)
            for (int b = 0; b < nv; ++b)
              r1 += t(b, a, i, j) * sv(b, n, m, n) + t(b, a, n, i) * sv(b, j, m, n) +
                    t(b, a, j, n) * sv(b, i, m, n);
          for (int c = 0; c < nv; ++c)
            for (int b = 0; b < nv; ++b) {
              r2 += qvo(b, i, c, m) * rv(c, a, b, j) - qvo(b, j, c, m) * rv(c, a, b, i);
              r3 += zv(a, c, b, m) * t(b, c, i, j);
            }
          for (int n = 0; n < no; ++n)
            for (int b = 0; b < nv; ++b) {
              // The repeated b makes this a trace of Qvovo, leaving a matrix in (n, m).
              r4 += qvo(b, n, b, m) * ro(a, n, i, j);
              r5 += ro(b, n, i, j) * qvo(a, n, b, m);
              r7 += t(b, a, n, i) * yv(b, n, m, j) - yv(b, n, m, i) * t(b, a, n, j);
            }
          for (int o = 0; o < no; ++o)
            for (int n = 0; n < no; ++n)
              r6 += qo(n, j, m, o) * ro(a, n, o, i) + qo(n, i, m, o) * ro(a, n, j, o);
          const double s = 0.25 * r1 + 0.5 * r2 - 0.5 * r3 + 0.25 * r4 - 0.5 * r5 + 0.25 * r6 + 0.5 * r7;
          // s is antisymmetric in (i, j), so i <= j is enough. For i == j the two updates cancel,
          // and an element that starts at zero stays zero.
          E[ix.vooo(a, m, i, j)] += s;
          E[ix.vooo(a, m, j, i)] -= s;
        }
  // The vvvo part.
  for (int i = 0; i < no; ++i)
    for (int e = 0; e < nv; ++e)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a <= b; ++a) {
          // The seven sums mirror those of the vooo part, now antisymmetric in (a, b).
          double r1 = 0.0, r2 = 0.0, r3 = 0.0, r4 = 0.0, r5 = 0.0, r6 = 0.0, r7 = 0.0;
          for (int n = 0; n < no; ++n)
            for (int c = 0; c < nv; ++c) {
              r1 += qvo(c, n, e, n) * rv(a, b, c, i);
              r2 += rv(a, b, c, n) * qvo(c, i, e, n);
              r3 += t(c, b, n, i) * zv(a, e, c, n) - zv(b, e, c, n) * t(c, a, n, i);
              // Cyclic orders of (a, b, c) again, the last with c repeated in Uvvvo.
              r6 += uv(e, c, b, n) * t(a, c, n, i) + uv(e, c, a, n) * t(c, b, n, i) +
                    uv(e, c, c, n) * t(b, a, n, i);
            }
          for (int f = 0; f < nv; ++f)
            for (int c = 0; c < nv; ++c)
              r4 += qv(c, a, e, f) * rv(b, f, c, i) + qv(c, b, e, f) * rv(f, a, c, i);
          for (int o = 0; o < no; ++o)
            for (int n = 0; n < no; ++n) {
              r5 += qvo(b, n, e, o) * ro(a, n, i, o) - ro(b, n, i, o) * qvo(a, n, e, o);
              r7 += yv(e, n, o, i) * t(b, a, n, o);
            }
          const double s = 0.25 * r1 - 0.5 * r2 + 0.5 * r3 + 0.25 * r4 + 0.5 * r5 - 0.25 * r6 - 0.5 * r7;
          F[ix.vvvo(a, b, e, i)] += s;
          F[ix.vvvo(b, a, e, i)] -= s;
        }
}

} // namespace talvero
