// Charge-weighted angle loops and charge-coupled four-atom terms of the MM0
// response model.
#include "models/mm0/mm0_charge_terms.hpp"

#include "models/mm0/mm0_response_terms.hpp"
#include "models/mm0/mm0_valence.hpp"

#include <cmath>
#include <cstddef>
#include <numbers>

namespace talvero {

namespace {

// Atom-block column r0; bond-entry columns roo and aoo.
constexpr int kR0ChargeTerms = 23, kRooChargeTerms = 6, kAooChargeTerms = 7;
// Columns behind the eight coefficients of the uc and qc entries.
constexpr int kDus = 8, kCus = 9;
constexpr int kDqsChargeTerms = 8, kBiqc = 10, kBkqc = 11, kBjqc = 12;
// ut: phase behind u0t, u2t; uz: phases behind the eight coefficients.
constexpr int kCut = 2, kBuz = 8, kCuz = 9, kDuz = 10;

constexpr double kTwoPi = 2.0 * std::numbers::pi;

std::size_t packed_charge_terms(std::size_t p, std::size_t q) {
  return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p;
}

// Slot of (neighbour type tn, multiplicity k) at the centre type tc, -1 when
// there is none.
int slot_of(const mm0data_rec* p, int tc, int tn, int k) {
  if (k < 0 || k >= p->multiplicity_limit) return -1;
  return p->slot_map[(p->type_count * tc + tn) * p->multiplicity_limit + k];
}

// Kernel results of one term of up to four atoms: energy, gradients and the
// lower block triangle (diagonal blocks packed 6, off-diagonal 3 x 3).
struct term_derivs {
  double e = 0.0;
  double g[4][3] = {};
  double h[10][9] = {};
};

// Index of block (j, k), j >= k, in the lower block triangle.
constexpr int block_index(int j, int k) { return j * (j + 1) / 2 + k; }

// Adds a term of `count` atoms with weights w: potential, gradient and
// Hessian times h = w.q, and the mixed matrix.
void accumulate_charge_terms(const mm0_charge_term_args& a, const term_derivs& t, const int* atoms,
                const double* w, int count, bool mixed) {
  if (a.potential)
    for (int k = 0; k < count; ++k) a.potential[atoms[k]] += w[k] * t.e;
  double h = 0.0;
  if (a.q)
    for (int k = 0; k < count; ++k) h += w[k] * a.q[atoms[k]];
  if (a.gradient)
    for (int j = 0; j < count; ++j)
      for (int x = 0; x < 3; ++x) a.gradient[3 * atoms[j] + x] += h * t.g[j][x];
  if (a.hessian)
    for (int j = 0; j < count; ++j)
      for (int k = 0; k <= j; ++k) {
        const double* B = t.h[block_index(j, k)];
        if (j == k)
          mm0_hess_add_sym_block(a.hessian, B, atoms[j], atoms[j], h);
        else
          mm0_hess_add_block_scaled(a.hessian, B, atoms[k], atoms[j], h);
      }
  if (mixed && a.mixed)
    for (int j = 0; j < count; ++j)
      for (int k = 0; k < count; ++k)
        mm0_mixed_add_vec3(a.mixed, t.g[j], atoms[k], atoms[j], a.n, w[k]);
}

// The angle loops: every centre c with every pair of its list entries g
// (listed first) and o whose three-body entry of the block is present.
// `weights` gives (w_c, w_g, w_o) from the entry and the orientation sigma,
// or returns false to skip the angle.
template <class Weights>
void angle_loop(const mm0_charge_term_args& a, const mm0_three_body_entry* block,
                const double* rows, int nrows, const Weights& weights) {
  if (a.n < 1 || a.width < 1) return;
  const mm0data_rec* p = a.params;
  const int M = p->slot_limit, W = a.width;
  const bool row_mode = rows && a.mixed && nrows > 0;
  const bool need_grad = a.gradient || a.hessian || a.mixed;
  const bool need_hess = a.hessian != nullptr;
  for (int c = 0; c < a.n; ++c) {
    const int tc = a.types[c];
    const int* row = a.lists + static_cast<std::size_t>(W) * c;
    const int* mrow = a.mults + static_cast<std::size_t>(W) * c;
    for (int i = 1; i < W && row[i] >= 0; ++i) {
      const int o = row[i], mo = mrow[i], to = a.types[o];
      const int s_o = slot_of(p, tc, to, mo);
      const int e_o = mm0_bond_entry_index(p, tc, to, mo);
      if (s_o < 0 || e_o < 0) continue;
      for (int j = 0; j < i; ++j) {
        const int g = row[j], mg = mrow[j], tg = a.types[g];
        const int s_g = slot_of(p, tc, tg, mg);
        const int e_g = mm0_bond_entry_index(p, tc, tg, mg);
        if (s_g < 0 || e_g < 0) continue;
        const int number = p->three_body_map[M * M * tc + M * s_o + s_g];
        if (number < 0 || !block[number].present) continue;
        const double* v = block[number].v;
        // Share of the angle taken: 1, or 1/2 for each orientation taken
        // when the outer atoms are alike.
        double w[3] = {0.0, 0.0, 0.0}, share = 0.0;
        if (tg != to || mg != mo) {
          const double sigma = (tg < to || (tg == to && mg < mo)) ? 1.0 : -1.0;
          if (!weights(w, v, sigma, c, g, o)) continue;
          share = 1.0;
        } else {
          // Outer atoms of one type and multiplicity give the entry no
          // direction: the mean of both orientations (weights and
          // thresholds), so that the result does not depend on the order
          // in which the atoms are numbered.
          for (const double sigma : {1.0, -1.0}) {
            double ws[3];
            if (!weights(ws, v, sigma, c, g, o)) continue;
            for (int k = 0; k < 3; ++k) w[k] += 0.5 * ws[k];
            share += 0.5;
          }
          if (share == 0.0) continue;
        }
        const double* Bg = p->bond[e_g].v;
        const double* Bo = p->bond[e_o].v;
        const double c1 = 0.5 * (p->atom[tc][kR0ChargeTerms] + p->atom[tg][kR0ChargeTerms]);
        const double c2 = 0.5 * (p->atom[tc][kR0ChargeTerms] + p->atom[to][kR0ChargeTerms]);
        term_derivs t;
        double* hb[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        if (need_hess)
          for (int k = 0; k < 6; ++k) hb[k] = t.h[k];
        mm0_angle_kernel(&t.e, need_grad ? t.g[0] : nullptr, need_grad ? t.g[1] : nullptr,
                         need_grad ? t.g[2] : nullptr, hb[0], hb[1], hb[2], hb[3], hb[4], hb[5],
                         a.coords + 3 * g, a.coords + 3 * o, a.coords + 3 * c, v, Bg[kAooChargeTerms],
                         Bo[kAooChargeTerms], Bg[kRooChargeTerms], Bo[kRooChargeTerms], c1, c2);
        // Kernel atoms 1, 2, 3 = g, o, c; weights in that order.
        const int atoms[3] = {g, o, c};
        const double wk[3] = {w[1], w[2], w[0]};
        accumulate_charge_terms(a, t, atoms, wk, 3, rows == nullptr);
        if (row_mode)
          for (int r = 0; r < nrows; ++r) {
            double* blk = a.mixed + static_cast<std::size_t>(r) * 3 * a.n * a.n;
            const double x = share * rows[static_cast<std::size_t>(r) * a.n + c];
            for (int k = 0; k < 3; ++k) mm0_mixed_add_vec3(blk, t.g[k], c, atoms[k], a.n, x);
          }
      }
    }
  }
}

} // namespace

void mm0_mixed_add_vec3(double* D, const double* v, int column, int atom, int columns,
                        double x) {
  for (int k = 0; k < 3; ++k)
    D[static_cast<std::size_t>(3 * atom + k) * columns + column] += x * v[k];
}

void mm0_hess_add_sym_block(double* H, const double* S, int u, int v, double x) {
  const int hi = u > v ? u : v, lo = u > v ? v : u;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      if (hi == lo && c > r) continue;
      H[packed_charge_terms(3 * hi + r, 3 * lo + c)] += x * S[packed_charge_terms(r, c)];
    }
}

void mm0_hess_add_block_scaled(double* H, const double* M, int u, int v, double x) {
  double S[9];
  for (int k = 0; k < 9; ++k) S[k] = x * M[k];
  mm0_hess_add_block(H, S, u, v);
}

void mm0_angle_loop_qc(const mm0_charge_term_args& a, const double* bsum) {
  angle_loop(a, a.params->qc, nullptr, 0,
             [&](double* w, const double* v, double sigma, int c, int g, int o) {
               const double bi = v[kBiqc], bj = v[kBjqc];
               if (!(bsum[c] <= v[kBkqc])) return false;
               if (!(bsum[g] <= (sigma > 0 ? bi : bj))) return false;
               if (!(bsum[o] <= (sigma > 0 ? bj : bi))) return false;
               const double t = sigma * kTwoPi * v[kDqsChargeTerms];
               w[0] = std::cos(t);
               w[1] = std::sin(t) - 0.5 * std::cos(t);
               w[2] = -std::sin(t) - 0.5 * std::cos(t);
               return true;
             });
}

void mm0_angle_loop_uvc(const mm0_charge_term_args& a, const double* rows, int nrows,
                        int block) {
  angle_loop(a, block == 0 ? a.params->uc : a.params->vc, rows, nrows,
             [&](double* w, const double* v, double sigma, int, int, int) {
               // The vc entries carry no phases: (1, 0, 0).
               const double t1 = block == 0 ? kTwoPi * v[kCus] : 0.0;
               const double t2 =
                   (block == 0 ? sigma * kTwoPi * v[kDus] : 0.0) + 0.25 * std::numbers::pi;
               w[0] = std::cos(t1);
               w[1] = std::sin(t1) * std::sin(t2);
               w[2] = std::sin(t1) * std::cos(t2);
               return true;
             });
}

void mm0_four_body_charge_terms(const mm0_charge_term_args& a) {
  if (a.n < 1 || a.width < 1) return;
  const mm0data_rec* p = a.params;
  const int M = p->slot_limit, W = a.width;
  const std::size_t M3 = static_cast<std::size_t>(M) * M * M, M2 = static_cast<std::size_t>(M) * M;
  const bool need_grad = a.gradient || a.hessian || a.mixed;
  const bool need_hess = a.hessian != nullptr;
  auto r0 = [&](int atom) { return p->atom[a.types[atom]][kR0ChargeTerms]; };
  auto row_of = [&](int atom) { return a.lists + static_cast<std::size_t>(W) * atom; };
  auto mrow_of = [&](int atom) { return a.mults + static_cast<std::size_t>(W) * atom; };
  term_derivs t;
  double* G[4];
  double* Hb[10];
  for (int k = 0; k < 4; ++k) G[k] = need_grad ? t.g[k] : nullptr;
  for (int k = 0; k < 10; ++k) Hb[k] = need_hess ? t.h[k] : nullptr;

  // Out-of-plane terms of the centre w with legs K, I, D (list positions
  // l < q < p).
  if (p->ut_count >= 1)
    for (int w = 0; w < a.n; ++w) {
      const int tw = a.types[w];
      const int *row = row_of(w), *mrow = mrow_of(w);
      for (int pd = 0; pd < W && row[pd] >= 0; ++pd) {
        const int D = row[pd], kD = mrow[pd];
        const int sD = slot_of(p, tw, a.types[D], kD), eD = mm0_bond_entry_index(p, tw, a.types[D], kD);
        if (sD < 0 || eD < 0) continue;
        for (int pi = 0; pi < pd; ++pi) {
          const int I = row[pi], kI = mrow[pi];
          const int sI = slot_of(p, tw, a.types[I], kI),
                    eI = mm0_bond_entry_index(p, tw, a.types[I], kI);
          if (sI < 0 || eI < 0) continue;
          for (int pk = 0; pk < pi; ++pk) {
            const int K = row[pk], kK = mrow[pk];
            const int sK = slot_of(p, tw, a.types[K], kK),
                      eK = mm0_bond_entry_index(p, tw, a.types[K], kK);
            if (sK < 0 || eK < 0) continue;
            const int number = p->centre_map[M3 * tw + M2 * sD + M * sI + sK];
            if (number < 0 || !p->ut[number].present) continue;
            const double* v = p->ut[number].v;
            const double *BK = p->bond[eK].v, *BI = p->bond[eI].v, *BD = p->bond[eD].v;
            mm0_out_of_plane_kernel(&t.e, G[0], G[1], G[2], G[3], Hb[0], Hb[1], Hb[2], Hb[3],
                                    Hb[4], Hb[5], Hb[6], Hb[7], Hb[8], Hb[9], a.coords + 3 * K,
                                    a.coords + 3 * I, a.coords + 3 * D, a.coords + 3 * w, v,
                                    BK[kAooChargeTerms], BI[kAooChargeTerms], BD[kAooChargeTerms], BK[kRooChargeTerms], BI[kRooChargeTerms], BD[kRooChargeTerms],
                                    0.5 * (r0(K) + r0(w)), 0.5 * (r0(I) + r0(w)),
                                    0.5 * (r0(w) + r0(D)), 0);
            const double s = std::sin(kTwoPi * v[kCut]), c = std::cos(kTwoPi * v[kCut]);
            const int atoms[4] = {K, I, D, w};
            const double wk[4] = {s, s, s, c};
            accumulate_charge_terms(a, t, atoms, wk, 4, true);
          }
        }
      }
    }

  // Torsions d-A-G-f about the central pair G-A, A < G.
  if (p->uz_count >= 1)
    for (int Gt = 0; Gt < a.n; ++Gt) {
      const int tG = a.types[Gt];
      const int *row = row_of(Gt), *mrow = mrow_of(Gt);
      for (int pa = 0; pa < W && row[pa] >= 0; ++pa) {
        const int A = row[pa], kGA = mrow[pa], tA = a.types[A];
        if (A >= Gt) continue;
        const int sGA = slot_of(p, tG, tA, kGA), eGA = mm0_bond_entry_index(p, tG, tA, kGA);
        if (sGA < 0 || eGA < 0) continue;
        const int *arow = row_of(A), *amrow = mrow_of(A);
        for (int pf = 0; pf < W && row[pf] >= 0; ++pf) {
          const int f = row[pf], kGf = mrow[pf], tf = a.types[f];
          if (f == A) continue;
          const int sGf = slot_of(p, tG, tf, kGf), eGf = mm0_bond_entry_index(p, tG, tf, kGf);
          if (sGf < 0 || eGf < 0) continue;
          for (int pd = 0; pd < W && arow[pd] >= 0; ++pd) {
            const int d = arow[pd], kAd = amrow[pd], td = a.types[d];
            if (d == Gt || d == f) continue;
            const int sAd = slot_of(p, tA, td, kAd), eAd = mm0_bond_entry_index(p, tA, td, kAd);
            if (sAd < 0 || eAd < 0) continue;
            const int number = p->torsion_map[M3 * tG + M2 * sGA + M * sGf + sAd];
            if (number < 0 || !p->uz[number].present) continue;
            const double* v = p->uz[number].v;
            const double *BAd = p->bond[eAd].v, *BGf = p->bond[eGf].v, *BGA = p->bond[eGA].v;
            mm0_torsion_kernel(&t.e, G[0], G[1], G[2], G[3], Hb[0], Hb[1], Hb[2], Hb[3], Hb[4],
                               Hb[5], Hb[6], Hb[7], Hb[8], Hb[9], a.coords + 3 * d,
                               a.coords + 3 * f, a.coords + 3 * A, a.coords + 3 * Gt, v,
                               BAd[kAooChargeTerms], BGf[kAooChargeTerms], BGA[kAooChargeTerms], BAd[kRooChargeTerms], BGf[kRooChargeTerms], BGA[kRooChargeTerms],
                               0.5 * (r0(d) + r0(A)), 0.5 * (r0(f) + r0(Gt)),
                               0.5 * (r0(A) + r0(Gt)));
            // The record's phases hold for the orientation with the lower
            // types (then multiplicities) first. A chain that reads the same
            // both ways (G, A of one type, f, d of one type and
            // multiplicity) has no such orientation: there the mean of both
            // signs, so that the result does not depend on which of G and A
            // has the lower number. The kernel is the same both ways.
            const bool symmetric = tG == tA && tf == td && kGf == kAd;
            const bool reversed = tG < tA || (tG == tA && tf < td) ||
                                  (tG == tA && tf == td && kGf < kAd);
            const double sb = std::sin(kTwoPi * v[kBuz]), cb = std::cos(kTwoPi * v[kBuz]);
            const double cd = std::cos(kTwoPi * v[kDuz]), cc = std::cos(kTwoPi * v[kCuz]);
            // The sine parts change sign with the orientation and cancel
            // in the mean.
            const double s = symmetric ? 0.0 : reversed ? -1.0 : 1.0;
            const double sd = s * std::sin(kTwoPi * v[kDuz]), sc = s * std::sin(kTwoPi * v[kCuz]);
            const int atoms[4] = {d, f, A, Gt};
            const double wk[4] = {0.5 * sb * (sd + cd), 0.5 * sb * (cd - sd), 0.5 * cb * (sc + cc),
                                  0.5 * cb * (cc - sc)};
            accumulate_charge_terms(a, t, atoms, wk, 4, true);
          }
        }
      }
    }
}

} // namespace talvero
