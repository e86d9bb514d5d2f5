// The spin-blocked triples energy: the pair blocks (I, J) broadcast, the
// third index (K of the same spin, L of the other) dealt, each triple formed
// by the owner of its third index; the energies summed once at the end.
#include "correlation/spin_blocked/triples.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "correlation/cc_kernels/kernel_support.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/timers.hpp"

namespace talvero {

using cck::i64;
using cck::slices;

namespace {

constexpr double kSmallestDenominator = 1e-12;

// The blocks of one occupied index of the records read.
struct pair_blocks {
  double *T, *G, *H, *O, *Tba, *Gba, *Hba;
};

struct triples_work {
  int O1, O2, V1, V2;
  bool singles;
  i64 sT, sTab, sTba, sG, sGab, sGba, sH, sHab, sHba, cube;
};

[[noreturn]] void zero_denominator(const char* what, double d) {
  std::printf("\n zero orbital-energy denominator of the triples %s = %.3e: degenerate occupied"
              " and virtual orbitals (a non-aufbau reference?)\n",
              what, d);
  std::fflush(stdout);
  run_abort();
}

// W0[a,b,c] += sum_d G_P[b,a,d] T_R[d,c,Q] - sum_m H_Q[a,m,P] T_R[b,c,m].
void w_same_term(double* W0, const double* GP, const double* TR, const double* HQ, int P, int Q,
                 int V, int O, double* tmp) {
  const i64 V2 = i64(V) * V;
  cck::mm(GP, TR + V2 * Q, tmp, V2, V, V, 1.0, 0.0, 1, 1, 1); // tmp[(b,a), c]
  for (int c = 0; c < V; ++c)
    for (int b = 0; b < V; ++b)
      for (int a = 0; a < V; ++a) W0[a + V * b + V2 * c] += tmp[b + V * a + V2 * c];
  // W0[a, (b,c)] -= H_Q[a, m, P] T_R[(b,c), m].
  if (O > 0) cck::mm(HQ + i64(V) * O * P, TR, W0, V, O, V2, -1.0, 1.0, 1, -1, 1);
}

// The same-spin connected cube of the triple (J, I, K).
void w_same(double* W, double* W0, double* tmp, const pair_blocks& j, const pair_blocks& i,
            const pair_blocks& k, int J, int I, int K, int V, int O) {
  const i64 V2 = i64(V) * V, n = V2 * V;
  vec_fill(W0, n, 0.0);
  const pair_blocks* blk[3] = {&j, &i, &k};
  const int idx[3] = {J, I, K};
  // The cyclic set (J, I, K), (I, K, J), (K, J, I).
  for (int s = 0; s < 3; ++s) {
    const int p = s, q = (s + 1) % 3, r = (s + 2) % 3;
    w_same_term(W0, blk[p]->G, blk[r]->T, blk[q]->H, idx[p], idx[q], V, O, tmp);
  }
  auto w0 = [&](int a, int b, int c) { return W0[a + V * b + V2 * c]; };
  for (int c = 0; c < V; ++c)
    for (int b = 0; b < V; ++b)
      for (int a = 0; a < V; ++a)
        W[a + V * b + V2 * c] =
            0.5 * (w0(a, b, c) + w0(b, c, a) + w0(c, a, b) - w0(b, a, c) - w0(a, c, b) - w0(c, b, a));
}

// The mixed connected cube of the triple (J, I, L); a, b of the first spin,
// c of the second.
void w_mixed(double* W, double* X, double* tmp, const pair_blocks& j, const pair_blocks& i,
             const pair_blocks& l, int J, int I, int L, const triples_work& w) {
  const int V1 = w.V1, V2 = w.V2, O1 = w.O1, O2 = w.O2;
  const i64 A = V1, AB = i64(V1) * V1, AC = i64(V1) * V2, n = AB * V2;
  // G_J[(b,a), d] Tab_L[d, c, I] - G_I[...] Tab_L[d, c, J], stored [(b,a), c].
  cck::mm(j.G, l.T + AC * I, tmp, AB, V1, V2, 1.0, 0.0, 1, 1, 1);
  cck::mm(i.G, l.T + AC * J, tmp, AB, V1, V2, -1.0, 1.0, 1, 1, 1);
  for (int c = 0; c < V2; ++c)
    for (int b = 0; b < V1; ++b)
      for (int a = 0; a < V1; ++a) W[a + A * b + AB * c] = tmp[b + A * a + AB * c];
  // Taa_J[(a,b), m] Hba_I[c, m, L] - Taa_I[(a,b), m] Hba_J[c, m, L].
  const i64 hb = i64(V2) * O1;
  if (O1 > 0) {
    cck::mm(j.T, i.Hba + hb * L, W, AB, O1, V2, 1.0, 1.0, 1, -1, 1);
    cck::mm(i.T, j.Hba + hb * L, W, AB, O1, V2, -1.0, 1.0, 1, -1, 1);
  }
  // X[a,b,c].
  vec_fill(X, n, 0.0);
  // Gab_L[(a,c), d] Taa_I[d, b, J], stored [(a,c), b].
  cck::mm(l.G, i.T + AB * J, tmp, AC, V1, V1, 1.0, 0.0, 1, 1, 1);
  for (int b = 0; b < V1; ++b)
    for (int c = 0; c < V2; ++c)
      for (int a = 0; a < V1; ++a) X[a + A * b + AB * c] += tmp[a + A * c + AC * b];
  // Gba_J[(c,a), e] Tab_L[b, e, I] - Gba_I[(c,a), e] Tab_L[b, e, J], stored [(c,a), b].
  cck::mm(j.Gba, l.T + AC * I, tmp, AC, V2, V1, 1.0, 0.0, 1, -1, 1);
  cck::mm(i.Gba, l.T + AC * J, tmp, AC, V2, V1, -1.0, 1.0, 1, -1, 1);
  for (int b = 0; b < V1; ++b)
    for (int a = 0; a < V1; ++a)
      for (int c = 0; c < V2; ++c) X[a + A * b + AB * c] += tmp[c + i64(V2) * a + AC * b];
  // - Haa_I[a, m, J] Tab_L[(b,c), m].
  if (O1 > 0) cck::mm(i.H + A * O1 * J, l.T, X, V1, O1, AC, -1.0, 1.0, 1, -1, 1);
  // Hab_L[a, n, I] Tba_J[(c,b), n] - Hab_L[a, n, J] Tba_I[(c,b), n], stored [a, (c,b)].
  if (O2 > 0) {
    const i64 ha = A * O2;
    cck::mm(l.H + ha * I, j.Tba, tmp, V1, O2, AC, 1.0, 0.0, 1, -1, 1);
    cck::mm(l.H + ha * J, i.Tba, tmp, V1, O2, AC, -1.0, 1.0, 1, -1, 1);
    for (int b = 0; b < V1; ++b)
      for (int c = 0; c < V2; ++c)
        for (int a = 0; a < V1; ++a) X[a + A * b + AB * c] += tmp[a + A * c + AC * b];
  }
  for (int c = 0; c < V2; ++c)
    for (int b = 0; b < V1; ++b)
      for (int a = 0; a < V1; ++a) W[a + A * b + AB * c] += X[a + A * b + AB * c] - X[b + A * a + AB * c];
}

// The disconnected cubes.
void v_same(double* Vc, const pair_blocks& j, const pair_blocks& i, const pair_blocks& k, int J,
            int I, int K, const double* ta, int V) {
  const i64 V2 = i64(V) * V;
  const pair_blocks* blk[3] = {&j, &i, &k};
  const int idx[3] = {J, I, K};
  for (int c = 0; c < V; ++c)
    for (int b = 0; b < V; ++b)
      for (int a = 0; a < V; ++a) {
        double v = 0.0;
        for (int s = 0; s < 3; ++s) {
          const int P = idx[s], Q = idx[(s + 1) % 3];
          const double* O = blk[(s + 2) % 3]->O + V2 * Q; // Oaa[., ., Q, R]
          v += O[a + V * b] * ta[c + i64(V) * P] + O[b + V * c] * ta[a + i64(V) * P] +
               O[c + V * a] * ta[b + i64(V) * P];
        }
        Vc[a + V * b + V2 * c] = v;
      }
}

void v_mixed(double* Vc, const pair_blocks& j, const pair_blocks& i, const pair_blocks& l, int J,
             int I, int L, const double* ta, const double* tb, const triples_work& w) {
  const int V1 = w.V1, V2 = w.V2;
  const i64 A = V1, AB = i64(V1) * V1, AC = i64(V1) * V2;
  (void)j;
  const double* Oaa = i.O + AB * J;    // Oaa[a, b, J, I]
  const double* OabI = l.O + AC * I;   // Oab[., ., I, L]
  const double* OabJ = l.O + AC * J;
  for (int c = 0; c < V2; ++c)
    for (int b = 0; b < V1; ++b)
      for (int a = 0; a < V1; ++a)
        Vc[a + A * b + AB * c] = Oaa[a + A * b] * tb[c + i64(V2) * L] +
                                 ta[a + A * J] * OabI[b + A * c] - ta[b + A * J] * OabI[a + A * c] +
                                 ta[b + A * I] * OabJ[a + A * c] - ta[a + A * I] * OabJ[b + A * c];
}

// E_T += f w^2 / D and E_ST += f v w / D over the cube; D = occ - e_a - e_b - e_c.
void cube_energy(const double* W, const double* Vc, double occ, const double* evA,
                 const double* evC, int V1, int V3, double f, double* et, double* est,
                 const int* orbitals, bool same) {
  const i64 A = V1, AB = i64(V1) * V1;
  for (int c = 0; c < V3; ++c)
    for (int b = 0; b < V1; ++b)
      for (int a = 0; a < V1; ++a) {
        const double D = occ - evA[a] - evA[b] - evC[c];
        const double w = W[a + A * b + AB * c];
        if (std::fabs(D) < kSmallestDenominator) {
          if (w == 0.0 && (!Vc || Vc[a + A * b + AB * c] == 0.0)) continue;
          char what[160];
          std::snprintf(what, sizeof what,
                        "e(%d) + e(%d) + e(%d%s) - e(a=%d) - e(b=%d) - e(c=%d%s)", orbitals[0] + 1,
                        orbitals[1] + 1, orbitals[2] + 1, same ? "" : ", other spin", a + 1, b + 1,
                        c + 1, same ? "" : ", other spin");
          zero_denominator(what, D);
        }
        *et += f * w * w / D;
        if (Vc) *est += f * Vc[a + A * b + AB * c] * w / D;
      }
}

} // namespace

sbcc_triples_energies sbcc_triples_energy(const sbcc_triples_records& r, int O1, int O2, int V1,
                                          int V2, int singles) {
  timer_op("Evvvooo", '-');
  timer_op("vvvvooo terms", '-');
  triples_work w{O1, O2, V1, V2, singles != 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const i64 A = V1, C = V2;
  w.sT = A * A * O1;
  w.sTab = A * C * O1;
  w.sTba = C * A * O2;
  w.sG = A * A * A;
  w.sGab = A * C * A;
  w.sGba = C * A * C;
  w.sH = A * O1 * O1;
  w.sHab = A * O2 * O1;
  w.sHba = C * O1 * O2;
  w.cube = A * A * std::max(A, C);
  const i64 pair = w.sT + w.sG + w.sH + w.sT + w.sTba + w.sGba + w.sHba; // T, G, H, O, ba blocks
  const i64 third = w.sTab + w.sGab + w.sHab + w.sTab;
  const i64 vec = 2 * (i64(O1) + O2 + V1 + V2) + A * O1 + C * O2;
  MemDoubles buf(2 * pair + pair + third + 4 * w.cube + vec);
  double* p = buf.data();
  auto take = [&](i64 n) { double* q = p; p += n; return q; };
  auto blocks = [&](pair_blocks& b) {
    b.T = take(w.sT); b.G = take(w.sG); b.H = take(w.sH); b.O = take(w.sT);
    b.Tba = take(w.sTba); b.Gba = take(w.sGba); b.Hba = take(w.sHba);
  };
  pair_blocks bi{}, bj{}, bk{}, bl{};
  blocks(bi);
  blocks(bj);
  blocks(bk);
  bl.T = take(w.sTab); bl.G = take(w.sGab); bl.H = take(w.sHab); bl.O = take(w.sTab);
  double* W = take(w.cube);
  double* W0 = take(w.cube);
  double* Vc = take(w.cube);
  double* tmp = take(w.cube);
  double* eoA = take(O1);
  double* eoB = take(O2);
  double* evA = take(V1);
  double* evB = take(V2);
  double* ta = take(A * O1);
  double* tb = take(C * O2);
  cck::read_broadcast(r.eoA, eoA, O1);
  cck::read_broadcast(r.eoB, eoB, O2);
  cck::read_broadcast(r.evA, evA, V1);
  cck::read_broadcast(r.evB, evB, V2);
  if (w.singles) {
    cck::read_broadcast(r.ta, ta, A * O1);
    cck::read_broadcast(r.tb, tb, C * O2);
  }
  const slices T{r.Taa, w.sT, O1}, G{r.Gaa, w.sG, O1}, H{r.Haa, w.sH, O1};
  const slices Tba{r.Tba, w.sTba, O1}, Gba{r.Gba, w.sGba, O1}, Hba{r.Hba, w.sHba, O1};
  const slices Tab{r.Tab, w.sTab, O2}, Gab{r.Gab, w.sGab, O2}, Hab{r.Hab, w.sHab, O2};
  auto read_pair = [&](int x, pair_blocks& b, bool all) {
    auto one = [&](const slices& s, double* d) {
      if (drec_owns(x)) s.read(x, d);
      if (all) cck::bcast(d, s.size, drec_owner(x));
    };
    one(T, b.T);
    one(G, b.G);
    one(H, b.H);
    if (w.singles) one(slices{r.Oaa, w.sT, O1}, b.O);
    one(Tba, b.Tba);
    one(Gba, b.Gba);
    one(Hba, b.Hba);
  };
  double e[4] = {0.0, 0.0, 0.0, 0.0}; // t_same, t_mixed, st_same, st_mixed
  const double* vc = w.singles ? Vc : nullptr;
  for (int I = 0; I < O1; ++I) {
    read_pair(I, bi, true);
    for (int J = 0; J < I; ++J) {
      read_pair(J, bj, true);
      for (int K = 0; K < J; ++K) {
        if (!drec_owns(K)) continue;
        T.read(K, bk.T);
        G.read(K, bk.G);
        H.read(K, bk.H);
        if (w.singles) slices{r.Oaa, w.sT, O1}.read(K, bk.O);
        w_same(W, W0, tmp, bj, bi, bk, J, I, K, V1, O1);
        if (w.singles) v_same(Vc, bj, bi, bk, J, I, K, ta, V1);
        const int orb[3] = {J, I, K};
        cube_energy(W, vc, eoA[J] + eoA[I] + eoA[K], evA, evA, V1, V1, 1.0 / 6.0, &e[0], &e[2],
                    orb, true);
      }
      for (int L = 0; L < O2; ++L) {
        if (!drec_owns(L)) continue;
        Tab.read(L, bl.T);
        Gab.read(L, bl.G);
        Hab.read(L, bl.H);
        if (w.singles) slices{r.Oab, w.sTab, O2}.read(L, bl.O);
        w_mixed(W, W0, tmp, bj, bi, bl, J, I, L, w);
        if (w.singles) v_mixed(Vc, bj, bi, bl, J, I, L, ta, tb, w);
        const int orb[3] = {J, I, L};
        cube_energy(W, vc, eoA[J] + eoA[I] + eoB[L], evA, evB, V1, V2, 0.5, &e[1], &e[3], orb,
                    false);
      }
    }
  }
  cck::reduce(e, 4, 0);
  timer_op("vvvvooo terms", '+');
  timer_op("Evvvooo", '+');
  return {e[0], e[1], e[2], e[3]};
}

} // namespace talvero
