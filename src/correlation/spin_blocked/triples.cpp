// The spin-blocked triples energy: the pair blocks (I, J) broadcast, the
// third index (K of the same spin, L of the other) dealt, each triple formed
// by the owner of its third index; the energies summed once at the end.
// With derivatives, the contributions to the blocks of I and J collect in
// local accumulators summed onto their owners once per pair (I: once per I);
// the blocks of K and L are updated in place by their owner.
#include "correlation/spin_blocked/triples.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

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

// C += alpha op(A) op(B) (beta 1); nothing to add when an extent is empty.
void mm_add(const double* A, const double* B, double* C, i64 m, i64 k, i64 n, double alpha,
            int codeA, int codeB) {
  if (m == 0 || k == 0 || n == 0) return;
  cck::mm(A, B, C, m, k, n, alpha, 1.0, codeA, codeB, 1);
}

// The added-to blocks of one occupied index (accumulators of I and J, the
// block of K or L read and written in place).
struct target_blocks {
  double *Y, *PG, *PH, *PO, *Yba, *PGba, *PHba;
};

// The cube's derivative weights of one triple: Z2 (and Z3) and the
// orbital-energy weights. dv_c is the weight vector of the third virtual
// index (dvA for the same-spin case, dvB for the mixed one).
struct cube_derivatives {
  double *Z2, *Z3;
  double *dv_ab, *dv_c;
  double occ_weight = 0.0; // sum of the weights, subtracted from each occupied one
};

// E_T += f w^2 / D and E_ST += f v w / D over the cube; D = occ - e_a - e_b - e_c.
// With dz, also the derivatives of the cube's energy: Z2 = dE/dW, Z3 = dE/dV
// and the weights g = f (w^2 + w v) / D^2 of the orbital energies.
void cube_energy(const double* W, const double* Vc, double occ, const double* evA,
                 const double* evC, int V1, int V3, double f, double* et, double* est,
                 const int* orbitals, bool same, cube_derivatives* dz) {
  const i64 A = V1, AB = i64(V1) * V1;
  double gsum = 0.0;
  for (int c = 0; c < V3; ++c)
    for (int b = 0; b < V1; ++b)
      for (int a = 0; a < V1; ++a) {
        const i64 x = a + A * b + AB * c;
        const double D = occ - evA[a] - evA[b] - evC[c];
        const double w = W[x];
        const double v = Vc ? Vc[x] : 0.0;
        if (std::fabs(D) < kSmallestDenominator) {
          if (dz) {
            dz->Z2[x] = 0.0;
            if (Vc) dz->Z3[x] = 0.0;
          }
          if (w == 0.0 && v == 0.0) continue;
          char what[160];
          std::snprintf(what, sizeof what,
                        "e(%d) + e(%d) + e(%d%s) - e(a=%d) - e(b=%d) - e(c=%d%s)", orbitals[0] + 1,
                        orbitals[1] + 1, orbitals[2] + 1, same ? "" : ", other spin", a + 1, b + 1,
                        c + 1, same ? "" : ", other spin");
          zero_denominator(what, D);
        }
        *et += f * w * w / D;
        if (Vc) *est += f * v * w / D;
        if (!dz) continue;
        const double g = f * (w * w + w * v) / (D * D);
        gsum += g;
        dz->dv_ab[a] += g;
        dz->dv_ab[b] += g;
        dz->dv_c[c] += g;
        dz->Z2[x] = f * (2.0 * w + v) / D;
        if (Vc) dz->Z3[x] = f * w / D;
      }
  if (dz) dz->occ_weight = gsum;
}

// The derivatives of sum Z W (same spin) onto the vvvo, vooo and doubles
// targets; Zp is scratch of the cube's size.
void w_back_same(const double* Z, double* Zp, const pair_blocks* in[3],
                 target_blocks* out[3], const int idx[3], int V, int O) {
  const i64 V2 = i64(V) * V, VO = i64(V) * O;
  // Zp[(a,c), b] = Z[a,b,c].
  for (int c = 0; c < V; ++c)
    for (int b = 0; b < V; ++b)
      for (int a = 0; a < V; ++a) Zp[a + V * c + V2 * b] = Z[a + V * b + V2 * c];
  for (int s = 0; s < 3; ++s) {
    const int p = s, q = (s + 1) % 3, r = (s + 2) % 3;
    const int P = idx[p], Q = idx[q];
    // PG_P[(a,c), e] -= 3 sum_b Z[a,b,c] T_R[b,e,Q].
    mm_add(Zp, in[r]->T + V2 * Q, out[p]->PG, V2, V, V, -3.0, 1, 1);
    // PH_Q[a,m,P] -= 3 sum_(b,c) Z[a,(b,c)] T_R[(b,c),m].
    mm_add(Z, in[r]->T, out[q]->PH + VO * P, V, V2, O, -3.0, 1, 1);
    // Y_R[e,b,Q] += 12 sum_(a,c) G_P[(a,c),e] Zp[(a,c),b].
    mm_add(in[p]->G, Zp, out[r]->Y + V2 * Q, V, V2, V, 12.0, -1, 1);
    // Y_R[(a,c),m] += 12 sum_b Zp[(a,c),b] H_Q[b,m,P].
    mm_add(Zp, in[q]->H + VO * P, out[r]->Y, V2, V, O, 12.0, 1, 1);
  }
}

// The derivatives of sum Z W (mixed) onto the targets; Zcb, Zba scratch of
// the cube's size.
void w_back_mixed(const double* Z, double* Zcb, double* Zba, const pair_blocks& j,
                  const pair_blocks& i, const pair_blocks& l, target_blocks& tj,
                  target_blocks& ti, target_blocks& tl, int J, int I, int L,
                  const triples_work& w) {
  const int V1 = w.V1, V2 = w.V2, O1 = w.O1, O2 = w.O2;
  const i64 A = V1, AB = i64(V1) * V1, AC = i64(V1) * V2;
  // Zcb[(c,b), a] = Zba[(b,a), c] = Z[a,b,c].
  for (int c = 0; c < V2; ++c)
    for (int b = 0; b < V1; ++b)
      for (int a = 0; a < V1; ++a) {
        const double z = Z[a + A * b + AB * c];
        Zcb[c + i64(V2) * b + AC * a] = z;
        Zba[b + A * a + AB * c] = z;
      }
  const i64 hba = i64(V2) * O1 * L, hab = A * O2;
  // PGaa[a,b,d,J] -= sum_c Z Tab[d,c,I,L]; PGaa[..,I] += ... Tab[d,c,J,L].
  mm_add(Z, l.T + AC * I, tj.PG, AB, V2, V1, -1.0, 1, -1);
  mm_add(Z, l.T + AC * J, ti.PG, AB, V2, V1, 1.0, 1, -1);
  // PGab[b,c,d,L] += 2 sum_a Z Taa[a,d,J,I].
  mm_add(Z, i.T + AB * J, tl.PG, AC, V1, V1, 2.0, -1, 1);
  // PGba[c,b,f,J] -= 2 sum_a Z Tab[a,f,I,L]; PGba[..,I] += ... Tab[a,f,J,L].
  mm_add(Zcb, l.T + AC * I, tj.PGba, AC, V1, V2, -2.0, 1, 1);
  mm_add(Zcb, l.T + AC * J, ti.PGba, AC, V1, V2, 2.0, 1, 1);
  // PHaa[a,m,J,I] -= 2 sum_(b,c) Z Tab[b,c,m,L].
  mm_add(Z, l.T, ti.PH + A * O1 * J, V1, AC, O1, -2.0, 1, 1);
  // PHba[c,m,L,I] -= sum_(a,b) Z Taa[b,a,m,J]; PHba[c,m,L,J] += ... Taa[b,a,m,I].
  mm_add(Zba, j.T, ti.PHba + hba, V2, AB, O1, -1.0, -1, 1);
  mm_add(Zba, i.T, tj.PHba + hba, V2, AB, O1, 1.0, -1, 1);
  // PHab[a,n,I,L] += 2 sum_(b,c) Z Tba[c,b,n,J]; PHab[a,n,J,L] -= ... Tba[c,b,n,I].
  mm_add(Zcb, j.Tba, tl.PH + hab * I, V1, AC, O2, 2.0, -1, 1);
  mm_add(Zcb, i.Tba, tl.PH + hab * J, V1, AC, O2, -2.0, -1, 1);
  // Yab[d,c,I,L] -= sum_(a,b) Gaa[a,b,d,J] Z; Yab[d,c,J,L] += ... Gaa[a,b,d,I].
  mm_add(j.G, Z, tl.Y + AC * I, V1, AB, V2, -1.0, -1, 1);
  mm_add(i.G, Z, tl.Y + AC * J, V1, AB, V2, 1.0, -1, 1);
  // Yaa[d,a,J,I] -= 8 sum_(b,c) Gab[b,c,d,L] Z[a,b,c].
  mm_add(l.G, Z, ti.Y + AB * J, V1, AC, V1, -8.0, -1, -1);
  // Yab[a,f,I,L] -= 2 sum_(b,c) Z Gba[c,b,f,J]; Yab[a,f,J,L] += ... Gba[c,b,f,I].
  mm_add(Zcb, j.Gba, tl.Y + AC * I, V1, AC, V2, -2.0, -1, 1);
  mm_add(Zcb, i.Gba, tl.Y + AC * J, V1, AC, V2, 2.0, -1, 1);
  // Yab[b,c,m,L] -= 2 sum_a Z Haa[a,m,J,I].
  mm_add(Z, i.H + A * O1 * J, tl.Y, AC, V1, O1, -2.0, -1, 1);
  // Yaa[a,b,m,J] += 4 sum_c Z Hba[c,m,L,I]; Yaa[a,b,m,I] -= 4 ... Hba[c,m,L,J].
  mm_add(Z, i.Hba + hba, tj.Y, AB, V2, O1, 4.0, 1, 1);
  mm_add(Z, j.Hba + hba, ti.Y, AB, V2, O1, -4.0, 1, 1);
  // Yba[c,b,n,J] += 2 sum_a Z Hab[a,n,I,L]; Yba[c,b,n,I] -= 2 ... Hab[a,n,J,L].
  mm_add(Zcb, l.H + hab * I, tj.Yba, AC, V1, O2, 2.0, 1, 1);
  mm_add(Zcb, l.H + hab * J, ti.Yba, AC, V1, O2, -2.0, 1, 1);
}

// The derivatives of sum Z V (same spin) onto the vvoo targets and the singles.
void v_back_same(const double* Z, const pair_blocks* in[3], target_blocks* out[3],
                 const int idx[3], const double* ta, double* ya, int V) {
  const i64 V2 = i64(V) * V;
  for (int s = 0; s < 3; ++s) {
    const int P = idx[s], Q = idx[(s + 1) % 3];
    const double* O = in[(s + 2) % 3]->O + V2 * Q; // Oaa[., ., Q, R]
    double* PO = out[(s + 2) % 3]->PO + V2 * Q;
    const double* t = ta + i64(V) * P;
    double* y = ya + i64(V) * P;
    for (int c = 0; c < V; ++c)
      for (int b = 0; b < V; ++b)
        for (int a = 0; a < V; ++a) {
          const double z = Z[a + V * b + V2 * c];
          if (z == 0.0) continue;
          PO[a + V * b] += t[c] * z;
          PO[b + V * c] += t[a] * z;
          PO[c + V * a] += t[b] * z;
          y[c] += O[a + V * b] * z;
          y[a] += O[b + V * c] * z;
          y[b] += O[c + V * a] * z;
        }
  }
}

void v_back_mixed(const double* Z, const pair_blocks& i, const pair_blocks& l, target_blocks& ti,
                  target_blocks& tl, int J, int I, int L, const double* ta, const double* tb,
                  double* ya, double* yb, const triples_work& w) {
  const int V1 = w.V1, V2 = w.V2;
  const i64 A = V1, AB = i64(V1) * V1, AC = i64(V1) * V2;
  const double* Oaa = i.O + AB * J;
  const double* OabI = l.O + AC * I;
  const double* OabJ = l.O + AC * J;
  double* POaa = ti.PO + AB * J;
  double* POabI = tl.PO + AC * I;
  double* POabJ = tl.PO + AC * J;
  const double *taJ = ta + A * J, *taI = ta + A * I, *tbL = tb + i64(V2) * L;
  double *yaJ = ya + A * J, *yaI = ya + A * I, *ybL = yb + i64(V2) * L;
  for (int c = 0; c < V2; ++c)
    for (int b = 0; b < V1; ++b)
      for (int a = 0; a < V1; ++a) {
        const double z = Z[a + A * b + AB * c];
        if (z == 0.0) continue;
        POaa[a + A * b] += tbL[c] * z;
        ybL[c] += Oaa[a + A * b] * z;
        const double q = 0.25 * z;
        POabI[b + A * c] += taJ[a] * q;
        POabI[a + A * c] -= taJ[b] * q;
        POabJ[a + A * c] += taI[b] * q;
        POabJ[b + A * c] -= taI[a] * q;
        yaJ[a] += OabI[b + A * c] * z;
        yaJ[b] -= OabI[a + A * c] * z;
        yaI[b] += OabJ[a + A * c] * z;
        yaI[a] -= OabJ[b + A * c] * z;
      }
}

} // namespace

sbcc_triples_energies sbcc_triples_energy(const sbcc_triples_records& r, int O1, int O2, int V1,
                                          int V2, int singles,
                                          const sbcc_triples_targets* targets) {
  timer_op("Evvvooo", '-');
  timer_op("vvvvooo terms", '-');
  triples_work w{O1, O2, V1, V2, singles != 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const bool deriv = targets != nullptr;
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
  // With derivatives: the targets of the I, J, K and L blocks, the
  // derivative cubes and the singles and weight vectors.
  const i64 largest = std::max({w.sT, w.sG, w.sH, w.sTba, w.sGba, w.sHba});
  const i64 dvec = deriv ? 3 * pair + third + 2 * w.cube + A * O1 + C * O2 + largest : 0;
  MemDoubles buf(2 * pair + pair + third + 4 * w.cube + vec + dvec);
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
  double* doA = take(O1);
  double* doB = take(O2);
  double* dvA = take(V1);
  double* dvB = take(V2);
  target_blocks ti{}, tj{}, tk{}, tl{};
  double *Z2 = nullptr, *Z3 = nullptr, *ya = nullptr, *yb = nullptr, *stored = nullptr;
  if (deriv) {
    auto targets_of = [&](target_blocks& b) {
      b.Y = take(w.sT); b.PG = take(w.sG); b.PH = take(w.sH); b.PO = take(w.sT);
      b.Yba = take(w.sTba); b.PGba = take(w.sGba); b.PHba = take(w.sHba);
    };
    targets_of(ti);
    targets_of(tj);
    targets_of(tk);
    tl.Y = take(w.sTab); tl.PG = take(w.sGab); tl.PH = take(w.sHab); tl.PO = take(w.sTab);
    Z2 = take(w.cube);
    Z3 = take(w.cube);
    ya = take(A * O1);
    yb = take(C * O2);
    stored = take(largest);
  }
  cck::read_broadcast(r.eoA, eoA, O1);
  cck::read_broadcast(r.eoB, eoB, O2);
  cck::read_broadcast(r.evA, evA, V1);
  cck::read_broadcast(r.evB, evB, V2);
  if (w.singles) {
    cck::read_broadcast(r.ta, ta, A * O1);
    cck::read_broadcast(r.tb, tb, C * O2);
  }
  if (deriv) {
    // The master starts from the stored content, the others from zero.
    cck::start_replicated_acc(targets->doA, doA, O1);
    cck::start_replicated_acc(targets->doB, doB, O2);
    cck::start_replicated_acc(targets->dvA, dvA, V1);
    cck::start_replicated_acc(targets->dvB, dvB, V2);
    if (w.singles) {
      cck::start_replicated_acc(targets->ya, ya, A * O1);
      cck::start_replicated_acc(targets->yb, yb, C * O2);
    }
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
  // The added-to records of the blocks dealt over a first-spin index
  // (pair: also the ba records) and over the second-spin index.
  std::vector<std::pair<slices, double*>> first_of[3], second;
  if (deriv) {
    target_blocks* tb3[3] = {&ti, &tj, &tk};
    for (int x = 0; x < 3; ++x) {
      target_blocks& b = *tb3[x];
      auto& v = first_of[x];
      v.push_back({slices{targets->Yaa, w.sT, O1}, b.Y});
      v.push_back({slices{targets->PGaa, w.sG, O1}, b.PG});
      v.push_back({slices{targets->PHaa, w.sH, O1}, b.PH});
      if (w.singles) v.push_back({slices{targets->POaa, w.sT, O1}, b.PO});
      if (x < 2) {
        v.push_back({slices{targets->Yba, w.sTba, O1}, b.Yba});
        v.push_back({slices{targets->PGba, w.sGba, O1}, b.PGba});
        v.push_back({slices{targets->PHba, w.sHba, O1}, b.PHba});
      }
    }
    second.push_back({slices{targets->Yab, w.sTab, O2}, tl.Y});
    second.push_back({slices{targets->PGab, w.sGab, O2}, tl.PG});
    second.push_back({slices{targets->PHab, w.sHab, O2}, tl.PH});
    if (w.singles) second.push_back({slices{targets->POab, w.sTab, O2}, tl.PO});
  }
  auto zero_all = [&](const std::vector<std::pair<slices, double*>>& v) {
    for (const auto& [s, b] : v) vec_fill(b, s.size, 0.0);
  };
  auto read_all = [&](const std::vector<std::pair<slices, double*>>& v, int x) {
    for (const auto& [s, b] : v) s.read(x, b);
  };
  auto write_all = [&](const std::vector<std::pair<slices, double*>>& v, int x) {
    for (const auto& [s, b] : v) s.write(x, b);
  };
  // The accumulators of block x summed onto its owner, which adds them to
  // the stored blocks.
  auto flush = [&](const std::vector<std::pair<slices, double*>>& v, int x) {
    const int owner = drec_owner(x);
    for (const auto& [s, b] : v) {
      cck::reduce(b, s.size, owner);
      if (!drec_owns(x)) continue;
      s.read(x, stored);
      vec_axpy(stored, b, s.size, 1.0);
      s.write(x, stored);
    }
  };
  double e[4] = {0.0, 0.0, 0.0, 0.0}; // t_same, t_mixed, st_same, st_mixed
  const double* vc = w.singles ? Vc : nullptr;
  cube_derivatives dz{Z2, Z3, dvA, dvA};
  for (int I = 0; I < O1; ++I) {
    read_pair(I, bi, true);
    if (deriv) zero_all(first_of[0]);
    for (int J = 0; J < I; ++J) {
      read_pair(J, bj, true);
      if (deriv) zero_all(first_of[1]);
      for (int K = 0; K < J; ++K) {
        if (!drec_owns(K)) continue;
        T.read(K, bk.T);
        G.read(K, bk.G);
        H.read(K, bk.H);
        if (w.singles) slices{r.Oaa, w.sT, O1}.read(K, bk.O);
        w_same(W, W0, tmp, bj, bi, bk, J, I, K, V1, O1);
        if (w.singles) v_same(Vc, bj, bi, bk, J, I, K, ta, V1);
        const int orb[3] = {J, I, K};
        dz.dv_c = dvA;
        cube_energy(W, vc, eoA[J] + eoA[I] + eoA[K], evA, evA, V1, V1, 1.0 / 6.0, &e[0], &e[2],
                    orb, true, deriv ? &dz : nullptr);
        if (!deriv) continue;
        doA[J] -= dz.occ_weight;
        doA[I] -= dz.occ_weight;
        doA[K] -= dz.occ_weight;
        read_all(first_of[2], K);
        const pair_blocks* in[3] = {&bj, &bi, &bk};
        target_blocks* out[3] = {&tj, &ti, &tk};
        w_back_same(Z2, W0, in, out, orb, V1, O1);
        if (w.singles) v_back_same(Z3, in, out, orb, ta, ya, V1);
        write_all(first_of[2], K);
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
        dz.dv_c = dvB;
        cube_energy(W, vc, eoA[J] + eoA[I] + eoB[L], evA, evB, V1, V2, 0.5, &e[1], &e[3], orb,
                    false, deriv ? &dz : nullptr);
        if (!deriv) continue;
        doA[J] -= dz.occ_weight;
        doA[I] -= dz.occ_weight;
        doB[L] -= dz.occ_weight;
        read_all(second, L);
        w_back_mixed(Z2, W0, tmp, bj, bi, bl, tj, ti, tl, J, I, L, w);
        if (w.singles) v_back_mixed(Z3, bi, bl, ti, tl, J, I, L, ta, tb, ya, yb, w);
        write_all(second, L);
      }
      if (deriv) flush(first_of[1], J);
    }
    if (deriv) flush(first_of[0], I);
  }
  cck::reduce(e, 4, 0);
  if (deriv) {
    cck::finish_replicated(targets->doA, doA, O1);
    cck::finish_replicated(targets->doB, doB, O2);
    cck::finish_replicated(targets->dvA, dvA, V1);
    cck::finish_replicated(targets->dvB, dvB, V2);
    if (w.singles) {
      cck::finish_replicated(targets->ya, ya, A * O1);
      cck::finish_replicated(targets->yb, yb, C * O2);
    }
  }
  timer_op("vvvvooo terms", '+');
  timer_op("Evvvooo", '+');
  return {e[0], e[1], e[2], e[3]};
}

} // namespace talvero
