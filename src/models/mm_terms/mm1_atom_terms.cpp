// Per-atom energy terms of theory MM_1.
#include "models/mm_terms/mm1_atom_terms.hpp"

#include "models/mm/mm_entries.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstddef>
#include <cstdio>

namespace talvero {

namespace {

// Evaluates the energy contributions that depend on one atom's charge, coordination number or
// moment norms, with their derivatives. Parameters come from the record's entries by atom type,
// and outputs are mostly accumulated into the caller's arrays. The norm terms form a chain:
// mm_tb_norms writes Sc, mm_tb_norm_terms_mm1 turns it into energy and the weights gSc, and a
// further mm_tb_norms call carries those weights back to the moments. Both functions walk the
// atoms in the same order with running offsets, so they must be given the same Lt.
constexpr int kEaEMm1AtomTerms = 0;                                  // ea: e
constexpr int kQaQMm1AtomTerms = 1, kQaU1Mm1AtomTerms = 7, kQaU2Mm1AtomTerms = 8, kQaU3 = 9; // qa: q, u1, u2, u3
constexpr int kQaUs = 10, kQaUs2 = 11, kQaUss = 12;      // qa: us, us2, uss
constexpr int kPaU = 10, kPaUs = 13;                     // pa: u1..u3, u1s..u3s
// The pa entry has three values per set: a fourth rank would read u1s in place of a u value.
constexpr int kMaxTbRank = 3;

// The entry of a per-type kind that the term reads unconditionally.
const double *required_entry(mmdata_rec *r, int kind, int atom, int t) {
  const mm_kind_desc d = *mm_param_kind(r, kind);
  const mm_entry e = mm_slot_entry(d, t);
  if (!e) {
    std::printf(" mm: atom %d (type %.32s) has no %s entry\n", atom + 1, mm_type_label(r, t),
                d.name);
    run_abort();
  }
  return e.v;
}

// Whether an anharmonic coefficient switches the remainder on; a NaN does
// (and then shows in the energy rather than vanishing).
bool remainder_on(double u3) { return std::isnan(u3) || u3 != 0.0; }

// The remainder of one atom, refusing the undefined u2 = 0 with u3 set.
void atom_remainder(double *out, int order, double x, const double *qa, int atom) {
  // The remainder divides by k = u3/u2, so u2 = 0 has no finite k. A NaN u3 is let through and
  // turns the result into NaN.
  if (qa[kQaU2Mm1AtomTerms] == 0.0 && !std::isnan(qa[kQaU3])) {
    std::printf(" mm: atom %d: the qa entry has u3 != 0 but u2 = 0\n", atom + 1);
    run_abort();
  }
  mm_exp_charge_remainder(out, order, x, qa[kQaU2Mm1AtomTerms], qa[kQaU3]);
}

// Sum of 2l + 1 over the ranks 1 to L; rank 0 is not stored. L = 2 gives 3 + 5 = 8.
int tb_components(int L) { return (L + 1) * (L + 1) - 1; }

void check_tb_rank(int L, int atom) {
  if (L > kMaxTbRank) {
    std::printf(" mm: atom %d: environment moment rank %d is above 3\n", atom + 1, L);
    run_abort();
  }
}

} // namespace

void mm_exp_charge_remainder(double *out, int order, double x, double u2, double u3) {
  // Needs u3 and u2 nonzero, which the callers check. The leading term of the value is u3 x^3 / 6:
  // with u2 = 1, u3 = 0.1 and x = 0.5, y is 0.05, s3 about 2.11e-5 and out[0] about 2.11e-3. A NaN
  // y fails the comparison and passes through the closed forms.
  const double k = u3 / u2, y = k * x;
  if (std::fabs(y) < 0.1) {
    // Series of e^y beyond its leading terms: the closed forms cancel here.
    double t = y * y * y / 6.0, s3 = 0.0, s2 = 0.0;
    double t2 = y * y / 2.0;
    for (int m = 3; m <= 14; ++m) {
      s3 += t;
      t *= y / (m + 1);
    }
    for (int m = 2; m <= 14; ++m) {
      s2 += t2;
      t2 *= y / (m + 1);
    }
    out[0] = u2 / (k * k) * s3;
    if (order >= 1)
      out[1] = u2 / k * s2;
  } else {
    const double em1 = std::expm1(y);
    out[0] = u2 / (k * k) * em1 - u2 / k * x - 0.5 * u2 * x * x;
    if (order >= 1)
      out[1] = u2 / k * em1 - u2 * x;
  }
  if (order >= 2)
    out[2] = u2 * std::expm1(y);
}

void mm_atom_constants_mm1(double *energy, const int *type, mmdata_rec *r, int n) {
  const mm_kind_desc ea = *mm_param_kind(r, MM_EA), qa = *mm_param_kind(r, MM_QA);
  for (int i = 0; i < n; ++i) {
    if (const mm_entry e = mm_slot_entry(ea, type[i]))
      *energy += e.v[kEaEMm1AtomTerms];
    // A missing qa entry is skipped here, whereas mm_charge_anharmonic_mm1 aborts on it.
    const mm_entry e = mm_slot_entry(qa, type[i]);
    if (!e)
      continue;
    const double q0 = e.v[kQaQMm1AtomTerms];
    *energy -= 0.5 * e.v[kQaU2Mm1AtomTerms] * q0 * q0 + e.v[kQaU1Mm1AtomTerms] * q0;
    if (remainder_on(e.v[kQaU3])) {
      double out[3];
      atom_remainder(out, 0, q0, e.v, i);
      *energy -= out[0];
    }
  }
}

void mm_charge_anharmonic_mm1(double *energy, double *phi, double *hq, const double *q,
                              const int *type, mmdata_rec *r, int n) {
  // Just the elements of out up to this order are set, so it must cover the highest output wanted.
  const int order = hq ? 2 : phi ? 1 : 0;
  for (int i = 0; i < n; ++i) {
    const double *c = required_entry(r, MM_QA, i, type[i]);
    if (!remainder_on(c[kQaU3]))
      continue;
    double out[3];
    atom_remainder(out, order, q[i], c, i);
    if (energy)
      *energy += out[0];
    if (phi)
      phi[i] += out[1];
    if (hq)
      hq[i] += 0.5 * out[2];
  }
}

void mm_coordination_energy_mm1(const mm_coordination_energy_io &io, mmdata_rec *r, int n) {
  const std::size_t N = static_cast<std::size_t>(n), rows = 3 * N;
  for (int i = 0; i < n; ++i) {
    const double *c = required_entry(r, MM_QA, i, io.type[i]);
    const double us = c[kQaUs], us2 = c[kQaUs2], uss = c[kQaUss];
    const double cn = io.Cn[i];
    if (io.energy)
      *io.energy += us * cn + 0.5 * us2 * cn * cn + uss * (cn * cn - io.S[i]);
    if (io.gCn) {
      // Derivative of the energy by Cn at fixed S: us = 0.1, us2 = 0.02, uss = 0.01 and Cn = 3
      // give 0.04 * 3 + 0.1 = 0.22.
      io.gCn[i] += (2.0 * uss + us2) * cn + us;
      if (io.gS)
        io.gS[i] -= uss;
    }
    if (io.dgCn)
      for (std::size_t x = 0; x < rows; ++x)
        io.dgCn[i + N * x] += (0.5 * us2 + uss) * io.dCn[i + N * x];
  }
}

void mm_tb_norms(const mm_tb_norms_io &io, int n) {
  // Totals over the atoms are the row lengths of the derivative matrices, so they must be known
  // before the main loop. The rank check also runs here, ahead of any indexing.
  std::size_t Qt = 0, St = 0;
  for (int i = 0; i < n; ++i) {
    check_tb_rank(io.Lt[i], i);
    if (io.Lt[i] > 0) {
      Qt += tb_components(io.Lt[i]);
      St += io.Lt[i];
    }
  }
  const std::size_t rows = 3 * static_cast<std::size_t>(n);
  std::size_t qa = 0, sa = 0;
  for (int i = 0; i < n; ++i) {
    const int h = io.Lt[i];
    if (h <= 0)
      continue;
    for (int l = 1; l <= h; ++l) {
      // Rank l follows the l^2 - 1 components of the lower ranks: rank 2 covers components 3 to 7
      // of the atom.
      const std::size_t c0 = qa + l * l - 1, s = sa + l - 1;
      const int m = 2 * l + 1;
      if (io.Sc) {
        double v = 0.0;
        for (int c = 0; c < m; ++c)
          v += io.T[c0 + c] * io.T[c0 + c];
        io.Sc[s] = v - io.Sa[s];
      }
      if (io.dSc)
        for (std::size_t x = 0; x < rows; ++x) {
          double v = 0.0;
          for (int c = 0; c < m; ++c)
            v += io.T[c0 + c] * io.dT[x * Qt + c0 + c];
          io.dSc[x * St + s] = 2.0 * v - io.dSa[x * St + s];
        }
      if (io.gT) {
        const double g = io.gSc[s];
        for (int c = 0; c < m; ++c)
          io.gT[c0 + c] += 2.0 * g * io.T[c0 + c];
        if (io.gSa)
          io.gSa[s] -= g;
      }
      if (io.dgT)
        for (std::size_t x = 0; x < rows; ++x) {
          // The full derivative of 2 g T is 2 (g dT + dg T); the factor 2 is dropped because half
          // is stored.
          const double g = io.gSc[s], dg = io.dgSc[x * St + s];
          for (int c = 0; c < m; ++c)
            io.dgT[x * Qt + c0 + c] += g * io.dT[x * Qt + c0 + c] + dg * io.T[c0 + c];
          if (io.dgSa)
            io.dgSa[x * St + s] -= 0.5 * dg;
        }
    }
    qa += tb_components(h);
    sa += h;
  }
}

void mm_tb_norm_terms_mm1(const mm_tb_norm_terms_io &io, mmdata_rec *r, int n) {
  std::size_t St = 0;
  for (int i = 0; i < n; ++i) {
    check_tb_rank(io.Lt[i], i);
    if (io.Lt[i] > 0)
      St += io.Lt[i];
  }
  const std::size_t N = static_cast<std::size_t>(n), rows = 3 * N;
  std::size_t sa = 0;
  for (int i = 0; i < n; ++i) {
    const int h = io.Lt[i];
    if (h <= 0)
      continue;
    const double *c = required_entry(r, MM_PA, i, io.type[i]);
    for (int k = 0; k < h; ++k) {
      const double u = c[kPaU + k], us = c[kPaUs + k];
      const std::size_t s = sa + k;
      // The weight depends on Cn, so its product with Sc feeds both gSc and gCn, and the same us
      // couples dCn into dgSc and dSc into dgCn.
      const double w = u + us * io.Cn[i];
      if (io.energy)
        *io.energy += w * io.Sc[s];
      if (io.gSc) {
        io.gSc[s] += w;
        if (io.gCn)
          io.gCn[i] += us * io.Sc[s];
      }
      if (io.dgSc)
        for (std::size_t x = 0; x < rows; ++x) {
          io.dgSc[x * St + s] += us * io.dCn[i + N * x];
          if (io.dgCn)
            io.dgCn[i + N * x] += 0.5 * us * io.dSc[x * St + s];
        }
    }
    sa += h;
  }
}

} // namespace talvero
