/*
 * Evaluates the derivatives of the CC02 Lagrangian, the energy plus the multipliers times the
 * residuals, with respect to the orbital rotations and the doubles. The Lagrangian is recast as
 * weights W on the Fock and antisymmetrised integral blocks. Those weights are chained back
 * through the orbital coefficients to a gradient G, from which the rotation blocks are read, while
 * the doubles derivative is assembled directly from the MO blocks. On request the same weights
 * also give the AO densities, so energy derivatives and densities rest on one set of
 * intermediates.
 */
#include "correlation/model_methods/full_basis_kernels.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital_full/sn_cc02.hpp"
#include "correlation/spin_orbital_full/sn_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/timers.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// M (n x n) += X W Y^T for X (n x p), W (p x q), Y (n x q).
void add_ao_weight(double* M, const double* X, const double* W, const double* Y, int n, int p,
                   int q) {
  for (i64 r = 0; r < q; ++r)
    for (i64 s = 0; s < p; ++s) {
      const double w = W[s + p * r];
      // Skipping zero weights saves the n x n update for that pair and leaves the sum unchanged.
      if (w == 0.0) continue;
      for (i64 nu = 0; nu < n; ++nu) {
        const double y = w * Y[nu + n * r];
        for (i64 mu = 0; mu < n; ++mu) M[mu + n * nu] += X[mu + n * s] * y;
      }
    }
}

// The derivative at zero angle of the rotation of column x towards y.
double rotation(const double* G, const double* C, int n, i64 x, i64 y) {
  // To first order the rotation changes column x by +C_y and column y by -C_x, so the chain rule
  // gives G_x.C_y - G_y.C_x.
  return vec_dot(G + n * x, C + n * y, n) - vec_dot(G + n * y, C + n * x, n);
}

} // namespace

// The columns of Cno must be ordered core, occupied, virtual, and T2 and L2 must be antisymmetric
// in both index pairs, since the factors 2 and 1/2 below count equal terms once. With nc = 0 the
// core loops are empty and only Rvo and R2 are produced.
void so_cc02_lagrangian_derivatives(so_cc02_evaluation& out, const so_cc02_inputs& in,
                                    const so_cc02_multipliers& L, double* Dout, double* Pout) {
  const int n = in.n, nc = in.nc, No = in.No, Nv = n - nc - No, k = nc + No;
  const so_dims d{No, Nv};
  const so_index x(d);
  const i64 n2 = i64(n) * n, M2 = d.vvoo();
  const double* C = in.Cno;
  const double* Cc = C;
  const double* Co = C + i64(n) * nc;
  const double* Cv = Co + i64(n) * No;
  const double *T2 = in.T2, *Lvo = L.Lvo, *L2 = L.L2;
  MemDoubles D(n2), F(n2), work(n2), Foo(d.oo()), Fvv(d.vv()), fvo(d.vo()), vooo(d.vooo()),
      vvoo(M2), vvvo(d.vvvo()), Woo(d.oo()), Wvv(d.vv()), Wvo(d.vo()), Wvvoo(M2),
      Wvvvo(d.vvvo()), Wvooo(d.vooo()), Wao(n2), Ws(n2), GD(n2), G(n2), S(n2);

  // The reference density, Fock matrix and the blocks the residuals read.
  for (i64 q = 0; q < n; ++q)
    for (i64 p = 0; p < n; ++p) {
      double v = 0.0;
      for (i64 o = 0; o < k; ++o) v += C[p + n * o] * C[q + n * o];
      D[p + n * q] = v;
    }
  // F starts from H, and the contractions with the reference density then build the Fock matrix on
  // top of it.
  vec_copy(F.data(), in.H, n2);
  mcm_coulomb_contract(F.data(), D.data(), in.V, n, 1.0);
  mcm_exchange_contract(F.data(), D.data(), in.V, n, 1.0);
  so_nn_orbital_product(Foo.data(), Co, F.data(), Co, n, No, No, work.data());
  so_nn_orbital_product(Fvv.data(), Cv, F.data(), Cv, n, Nv, Nv, work.data());
  so_nn_orbital_product(fvo.data(), Cv, F.data(), Co, n, Nv, No, work.data());
  so_nn_antisymmetrised_block(vooo.data(), in.V, Cv, Co, Co, Co, n, Nv, No, No, No);
  so_nn_antisymmetrised_block(vvoo.data(), in.V, Cv, Cv, Co, Co, n, Nv, Nv, No, No);
  so_nn_antisymmetrised_block(vvvo.data(), in.V, Cv, Cv, Cv, Co, n, Nv, Nv, Nv, No);

  // Weights of the Lagrangian on the Fock blocks and the integral blocks.
  for (int q = 0; q < No; ++q)
    for (int p = 0; p < No; ++p) {
      double s = 0.0;
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b)
          for (int a = 0; a < Nv; ++a) s += L2[x.vvoo(a, b, p, j)] * T2[x.vvoo(a, b, q, j)];
      // Antisymmetry of L2 makes the terms with the Fock matrix on i and on j equal, hence the
      // factor 2; the occupied term enters the doubles residual with a minus sign.
      Woo[x.oo(p, q)] = -2.0 * s;
    }
  for (int q = 0; q < Nv; ++q)
    for (int p = 0; p < Nv; ++p) {
      double s = 0.0;
      for (int j = 0; j < No; ++j)
        for (int i = 0; i < No; ++i)
          for (int a = 0; a < Nv; ++a) s += L2[x.vvoo(a, p, i, j)] * T2[x.vvoo(a, q, i, j)];
      // The same doubling for the terms on a and b, here with a plus sign.
      Wvv[x.vv(p, q)] = 2.0 * s;
    }
  for (int kk = 0; kk < No; ++kk)
    for (int c = 0; c < Nv; ++c) {
      double s = Lvo[x.vo(c, kk)];
      for (int i = 0; i < No; ++i)
        for (int a = 0; a < Nv; ++a) s += Lvo[x.vo(a, i)] * T2[x.vvoo(a, c, i, kk)];
      // The occupied-virtual gradient contains the plain Fock coupling and its contraction with
      // T2, so F(c, k) collects both weights.
      Wvo[x.vo(c, kk)] = s;
    }
  // 1/4 T2 is the weight from E2, and L2 comes from the bare integral in the doubles residual.
  for (i64 e = 0; e < M2; ++e) Wvvoo[e] = 0.25 * T2[e] + L2[e];
  vec_fill(Wvvvo.data(), d.vvvo(), 0.0);
  vec_fill(Wvooo.data(), d.vooo(), 0.0);
  for (int kk = 0; kk < No; ++kk)
    for (int i = 0; i < No; ++i)
      for (int a = 0; a < Nv; ++a) {
        // One multiplier element spreads over two integral blocks: with l = 0.2 and a T2 element
        // of 0.1, the vvvo weight gains 0.01 and the vooo weight loses 0.01.
        const double l = Lvo[x.vo(a, i)];
        if (l == 0.0) continue;
        for (int c = 0; c < Nv; ++c)
          for (int dd = 0; dd < Nv; ++dd)
            Wvvvo[x.vvvo(dd, c, a, kk)] += 0.5 * l * T2[x.vvoo(dd, c, i, kk)];
        for (int l2 = 0; l2 < No; ++l2)
          for (int c = 0; c < Nv; ++c)
            Wvooo[x.vooo(c, i, kk, l2)] -= 0.5 * l * T2[x.vvoo(a, c, l2, kk)];
      }

  // The Fock weights as one AO matrix (F is symmetric, so its symmetric
  // part), and the derivative of L with respect to the reference density.
  vec_fill(Wao.data(), n2, 0.0);
  add_ao_weight(Wao.data(), Co, Woo.data(), Co, n, No, No);
  add_ao_weight(Wao.data(), Cv, Wvv.data(), Cv, n, Nv, Nv);
  add_ao_weight(Wao.data(), Cv, Wvo.data(), Co, n, Nv, No);
  add_ao_weight(Wao.data(), Co, L.Loc, Cc, n, No, nc);
  add_ao_weight(Wao.data(), Cv, L.Lvc, Cc, n, Nv, nc);
  // Symmetrising leaves the trace with F unchanged and makes Ws usable as a symmetric density
  // below.
  for (i64 q = 0; q < n; ++q)
    for (i64 p = 0; p < n; ++p) Ws[p + n * q] = 0.5 * (Wao[p + n * q] + Wao[q + n * p]);
  // The reference energy contributes F itself, and the Fock weights contribute the two-electron
  // response to Ws, because F depends linearly on D.
  vec_copy(GD.data(), F.data(), n2);
  mcm_coulomb_contract(GD.data(), Ws.data(), in.V, n, 1.0);
  mcm_exchange_contract(GD.data(), Ws.data(), in.V, n, 1.0);

  // dL/dC: the explicit coefficients of the Fock blocks (F C (M + M^T), M
  // the weight matrix over all orbitals), the reference density and the
  // integral blocks.
  vec_fill(S.data(), n2, 0.0); // M + M^T
  // Puts a block at row r0 and column c0 of the full orbital matrix, together with its transpose.
  // On a diagonal block both additions reach the same element, so a diagonal weight of -0.1 gives
  // -0.2 in S, as M + M^T requires.
  auto place = [&](const double* W, int r0, int c0, int p, int q) {
    for (int j = 0; j < q; ++j)
      for (int i = 0; i < p; ++i) {
        const double w = W[i + i64(p) * j];
        S[(r0 + i) + n * i64(c0 + j)] += w;
        S[(c0 + j) + n * i64(r0 + i)] += w;
      }
  };
  place(Woo.data(), nc, nc, No, No);
  place(Wvv.data(), k, k, Nv, Nv);
  place(Wvo.data(), k, nc, Nv, No);
  place(L.Loc, nc, 0, No, nc);
  place(L.Lvc, k, 0, Nv, nc);
  // Here work holds C S, which the next loop multiplies by F; its earlier use as transform scratch
  // is over.
  for (i64 r = 0; r < n; ++r)
    for (i64 mu = 0; mu < n; ++mu) {
      double s = 0.0;
      for (i64 q = 0; q < n; ++q) s += C[mu + n * q] * S[q + n * r];
      work[mu + n * r] = s;
    }
  for (i64 r = 0; r < n; ++r)
    for (i64 mu = 0; mu < n; ++mu) {
      double s = 0.0;
      for (i64 nu = 0; nu < n; ++nu) s += F[mu + n * nu] * work[nu + n * r];
      G[mu + n * r] = s;
    }
  // Only the k core and occupied columns build D, so virtual columns get no contribution. The
  // factor 2 comes from D being quadratic in C.
  for (i64 r = 0; r < k; ++r)
    for (i64 mu = 0; mu < n; ++mu) {
      double s = 0.0;
      for (i64 nu = 0; nu < n; ++nu) s += GD[mu + n * nu] * C[nu + n * r];
      G[mu + n * r] += 2.0 * s;
    }
  // The gradient columns follow the orbital order: with nc = 2 and No = 4, Go starts at column 2
  // and Gv at column 6.
  double* Go = G.data() + i64(n) * nc;
  double* Gv = Go + i64(n) * No;
  // Each of the three integral blocks has at least one occupied and one virtual index, so all are
  // empty if either space is. G must already hold the Fock and density parts here.
  if (i64(No) * Nv > 0) {
    timer_op("SN_ transforms", '-');
    mcm_transform_4index_gradient(Wvooo.data(), in.V, Cv, Co, Co, Co, Gv, Go, Go, Go, n, Nv, No,
                                  No, No, 1);
    mcm_transform_4index_gradient(Wvvoo.data(), in.V, Cv, Cv, Co, Co, Gv, Gv, Go, Go, n, Nv, Nv,
                                  No, No, 1);
    mcm_transform_4index_gradient(Wvvvo.data(), in.V, Cv, Cv, Cv, Co, Gv, Gv, Gv, Go, n, Nv, Nv,
                                  Nv, No, 1);
    timer_op("SN_ transforms", '+');
  }
  // G must be complete before this point, since each rotation element combines the gradients of
  // two columns.
  for (int I = 0; I < nc; ++I) {
    for (int i = 0; i < No; ++i) out.Roc[i + i64(No) * I] = rotation(G.data(), C, n, I, nc + i);
    for (int a = 0; a < Nv; ++a) out.Rvc[a + i64(Nv) * I] = rotation(G.data(), C, n, I, k + a);
  }
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) out.Rvo[x.vo(a, i)] = rotation(G.data(), C, n, nc + i, k + a);

  // dL/dT2, antisymmetrised: 1/4 <ab||ij>, the doubles terms of the
  // occupied-virtual gradient, then the Fock terms of the doubles residual
  // applied to the multipliers (antisymmetric already).
  for (i64 e = 0; e < M2; ++e) out.R2[e] = 0.25 * vvoo[e];
  for (int kk = 0; kk < No; ++kk)
    for (int i = 0; i < No; ++i)
      for (int c = 0; c < Nv; ++c)
        for (int a = 0; a < Nv; ++a) {
          // These three terms differentiate the T2 parts of Wvo, Wvvvo and Wvooo in turn, so a
          // changed factor or sign in one of those weights must be repeated here.
          double s = Lvo[x.vo(a, i)] * fvo[x.vo(c, kk)];
          for (int e = 0; e < Nv; ++e) s += 0.5 * Lvo[x.vo(e, i)] * vvvo[x.vvvo(a, c, e, kk)];
          for (int j = 0; j < No; ++j) s -= 0.5 * Lvo[x.vo(a, j)] * vooo[x.vooo(c, j, kk, i)];
          out.R2[x.vvoo(a, c, i, kk)] += s;
        }
  so_vvoo_antisymmetrize(out.R2, d);
  // Passing L2 in the place of the amplitudes works because the Fock terms are linear and their
  // matrices symmetric, so the map is its own transpose.
  so_t2_add_oo_vv_terms(out.R2, L2, Foo.data(), Fvv.data(), d);

  // Both outputs are needed for the densities; if either is null, only the derivatives are
  // returned.
  if (!Dout || !Pout) return;
  // L is linear in H and V: D = dL/dH, P = dL/dV.
  for (i64 e = 0; e < n2; ++e) Dout[e] = D[e] + Ws[e];
  vec_fill(Pout, n2 * n2, 0.0);
  // The reference energy is quadratic in D and takes 1/2, whereas the Fock weights meet D linearly
  // and take 1.
  mcm_coulomb_density_add(D.data(), D.data(), Pout, n, 0.5);
  mcm_exchange_density_add(D.data(), D.data(), Pout, n, 0.5);
  mcm_coulomb_density_add(Ws.data(), D.data(), Pout, n, 1.0);
  mcm_exchange_density_add(Ws.data(), D.data(), Pout, n, 1.0);
  if (i64(No) * Nv > 0) {
    timer_op("SN_ transforms", '-');
    // The weights that gave the orbital gradient are carried back to the AO basis, which keeps P
    // consistent with G.
    mcm_back_transform_4index(Wvooo.data(), Pout, Cv, Co, Co, Co, n, Nv, No, No, No, 1);
    mcm_back_transform_4index(Wvvoo.data(), Pout, Cv, Cv, Co, Co, n, Nv, Nv, No, No, 1);
    mcm_back_transform_4index(Wvvvo.data(), Pout, Cv, Cv, Cv, Co, n, Nv, Nv, Nv, No, 1);
    timer_op("SN_ transforms", '+');
  }
}

} // namespace talvero
