// Reference charges and point potentials of theory MM_1.
#include "models/mm_terms/mm1_reference_charges.hpp"

#include "models/mm/mm_entries.hpp"
#include "models/mm_terms/mm_pair_functions.hpp"
#include "models/mm_terms/mm_site_pair_kernel.hpp"
#include "models/mm0/mm0_tensors.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

constexpr int kFaS = 0, kFaR0Mm1ReferenceCharges = 5;                              // fa: s, r0
constexpr int kQaCqMm1ReferenceCharges = 0, kQaQMm1ReferenceCharges = 1, kQaUq = 2, kQaVq = 3;        // qa: cq, q, uq, vq
constexpr int kQaC6Mm1ReferenceCharges = 6, kQaMq = 0, kQaNq = 1;                  // qa: c6; ints mq, nq
constexpr int kYbU = 0, kYbV = 1, kYbA = 2, kYbO = 3, kYbK = 0; // yb

// Lookup for entries a model cannot do without: a missing one stops the run with the atom, its
// type and the kind's name, so callers use the result unchecked.
mm_entry required(mmdata_rec *r, int kind, int atom, int t) {
  const mm_kind_desc d = *mm_param_kind(r, kind);
  const mm_entry e = mm_slot_entry(d, t);
  if (!e) {
    std::printf(" mm: atom %d (type %.32s) has no %s entry\n", atom + 1, mm_type_label(r, t),
                d.name);
    run_abort();
  }
  return e;
}

} // namespace

void mm_coordination_start(double *Cn, const int *type, mmdata_rec *r, int n) {
  const mm_kind_desc fa = *mm_param_kind(r, MM_FA);
  for (int i = 0; i < n; ++i) {
    const mm_entry e = mm_slot_entry(fa, type[i]);
    Cn[i] = e ? -e.v[kFaS] : 0.0;
  }
}

// Without an entry the formal charge is dropped too, so qb is 0 rather than formal_i.
void mm_reference_charges(double *qb, double *cq, const int *type, const int *formal, mmdata_rec *r,
                          int n) {
  const mm_kind_desc qa = *mm_param_kind(r, MM_QA);
  for (int i = 0; i < n; ++i) {
    const mm_entry e = mm_slot_entry(qa, type[i]);
    qb[i] = e ? formal[i] + e.v[kQaQMm1ReferenceCharges] : 0.0;
    cq[i] = e ? e.v[kQaCqMm1ReferenceCharges] : 0.0;
  }
}

// Assigns its outputs, so it has to run before mm_level_pair_shifts, which adds to uq and vq.
void mm_level_parameters(double *cq, double *uq, double *vq, const int *type, mmdata_rec *r,
                         int n) {
  for (int i = 0; i < n; ++i) {
    const mm_entry e = required(r, MM_QA, i, type[i]);
    cq[i] = e.v[kQaCqMm1ReferenceCharges];
    uq[i] = e.v[kQaUq];
    vq[i] = e.v[kQaVq];
  }
}

// Each atom walks its own lists and shifts only its own uq and vq; the partner's shift comes from
// its own turn, with the entry looked up in the other type order.
void mm_level_pair_shifts(double *uq, double *vq, const mm_term_lists &s) {
  mmdata_rec *r = s.record;
  const mm_kind_desc yb = *mm_param_kind(r, MM_YB);
  double f[10];
  for (int i = 0; i < s.n; ++i) {
    const int ti = s.type[i];
    auto partner = [&](int j, int g) {
      const int tj = s.type[j];
      const mm_entry e = mm_owner_entry(yb, mm_pair_bond_class(r, ti, tj, g), ti, tj);
      if (!e)
        return;
      double m = 1.0;
      // The fa entries are needed only for the radial form, so with k = 0 a type without one is
      // accepted.
      if (e.i[kYbK] != 0) {
        const double rc =
            0.5 * (required(r, MM_FA, i, ti).v[kFaR0Mm1ReferenceCharges] + required(r, MM_FA, j, tj).v[kFaR0Mm1ReferenceCharges]);
        mm_pair_peak_linear(f, s.coords + 3 * i, s.coords + 3 * j, 0, 1.0, 0.0, e.v[kYbA],
                            e.v[kYbO], rc);
        m = f[0];
      }
      uq[i] += e.v[kYbU] * m;
      vq[i] += e.v[kYbV] * m;
    };
    for (int k = s.bond_offsets[i]; k < s.bond_offsets[i + 1]; ++k)
      partner(s.bond_partner[k], s.bond_rank[k]);
    for (int k = s.near_offsets[i]; k < s.near_offsets[i + 1]; ++k)
      partner(s.near_partner[k], 0);
  }
}

// Filling a level lowers its atom's charge by one. Two atoms with mq = 1, nq = -1, vq = 0.5 and uq
// = 0.8 and 0 have levels -0.8, -0.3 and 0, 0.5; at total charge 0 two electrons fill the first
// atom's levels, giving charges -1 and 1.
int mm_integer_charges(int *qint, const double *uq, const double *vq, const int *type,
                       mmdata_rec *r, int n, int total_charge) {
  struct Level {
    int atom;
    double energy;
  };
  std::vector<Level> levels;
  // Widened before the negation, so the smallest int does not overflow.
  long long electrons = -static_cast<long long>(total_charge);
  for (int i = 0; i < n; ++i) {
    const mm_entry e = required(r, MM_QA, i, type[i]);
    const int mq = e.i[kQaMq], nq = e.i[kQaNq];
    electrons += mq;
    for (int c = mq - 1; c >= nq; --c)
      levels.push_back({i, -uq[i] - c * vq[i]});
  }
  // Tested before qint is written, and it also bounds the index into levels in the filling loop.
  if (electrons < 0 || electrons > static_cast<long long>(levels.size()))
    return 1;
  // Stability makes ties follow the order of insertion, so the result is reproducible for equal
  // atoms.
  std::stable_sort(levels.begin(), levels.end(),
                   [](const Level &a, const Level &b) { return a.energy < b.energy; });
  for (int i = 0; i < n; ++i)
    qint[i] = required(r, MM_QA, i, type[i]).i[kQaMq];
  // Only the number of filled levels per atom counts, so each charge stays between nq and mq even
  // if a negative vq reverses the order within an atom.
  for (long long k = 0; k < electrons; ++k)
    --qint[levels[k].atom];
  return 0;
}

void mm_equalised_charges(double *qe, const double *uq, const double *vq, int n, int total_charge) {
  double su = 0.0, sv = 0.0;
  for (int i = 0; i < n; ++i) {
    // Written as a negated condition so that NaN and infinite values are refused along with zero.
    if (!(std::isfinite(vq[i]) && vq[i] != 0.0)) {
      std::printf(" mm: atom %d: charge curvature vq = %g, the equalised charges are undefined\n"
                  " (field 'vq' of the type's 'qa' record, read by the integer charge model that the"
                  " header value mq of '{ }' selects)\n",
                  i + 1, vq[i]);
      run_abort();
    }
    su += uq[i] / vq[i];
    sv += 1.0 / vq[i];
  }
  // Curvatures of opposite sign can cancel, such as 1 and -1. With n = 0 the sum is zero as well,
  // but lambda is then never used.
  if (n > 0 && sv == 0.0) {
    std::printf(" mm: the charge curvatures vq (of the 'qa' records) sum to a zero inverse, the equalised"
                " charges are undefined\n");
    run_abort();
  }
  const double lambda = (total_charge + su) / sv;
  for (int i = 0; i < n; ++i)
    qe[i] = (lambda - uq[i]) / vq[i];
}

void mm_dispersion_sum(double *out, const double *cprime, const int *type, mmdata_rec *r, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    s += required(r, MM_QA, i, type[i]).v[kQaC6Mm1ReferenceCharges] * cprime[i];
  *out = -s;
}

void mm_point_charge_potentials(double *G, const double *coords, const double *points, int n,
                                int g) {
  // Sized for derivatives as well; order 0 is requested and only v[0] is read.
  double v[10];
  for (int k = 0; k < g; ++k)
    for (int i = 0; i < n; ++i) {
      mm0_inverse_distance_derivs(v, coords + 3 * i, points + 3 * k, 0);
      G[static_cast<std::size_t>(k) * n + i] = v[0];
    }
}

// Atoms of rank 0 take no columns: Lx = 1, 0, 2 gives Qx = 3 + 8 = 11, with the third atom
// starting at column 3.
void mm_point_moment_potentials(double *P, const double *coords, const double *points,
                                const int *Lx, int n, int g) {
  std::size_t Qx = 0;
  for (int i = 0; i < n; ++i) {
    if (Lx[i] > 3) {
      std::printf(" mm: atom %d: site rank %d is above 3\n", i + 1, Lx[i]);
      run_abort();
    }
    if (Lx[i] > 0)
      Qx += (Lx[i] + 1) * (Lx[i] + 1) - 1;
  }
  // Room for the 2l + 1 = 7 components of rank 3, which the rank check above guarantees to be
  // enough.
  double b[7];
  for (int k = 0; k < g; ++k) {
    // The pointer runs through atoms, ranks and components in the order that Qx was counted, so it
    // ends exactly at the next row.
    double *row = P + k * Qx;
    for (int i = 0; i < n; ++i)
      for (int l = 1; l <= Lx[i]; ++l) {
        mm_site_pair_block(b, coords + 3 * i, points + 3 * k, 0, l, 0, 0.0, 0.0, 0.0, 0);
        for (int m = 0; m < 2 * l + 1; ++m)
          *row++ = b[m];
      }
  }
}

} // namespace talvero
