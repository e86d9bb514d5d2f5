#include "sn_cc02_lagrangian_route.hpp"

#include "correlation/model_methods/full_basis_kernels.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital_full/sn_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <vector>

namespace talvero::test {

namespace sn_cc02_lagrangian_route_impl {

using i64 = std::int64_t;

// G (t, p) += the derivative of sum W(p,q,r,s) <pq||rs> with respect to the
// rotation generator K(t, p) of each of its four orbitals, from the blocks
// with that index over all n orbitals; o1 .. o4 the first orbital of each
// space.
void add_block_gradient(double* G, const double* W, const std::vector<double>* B, int n,
                        const int* dim, const int* off) {
  const i64 d1 = dim[0], d2 = dim[1], d3 = dim[2], d4 = dim[3], N = n;
  const double *B0 = B[0].data(), *B1 = B[1].data(), *B2 = B[2].data(), *B3 = B[3].data();
  for (i64 s = 0; s < d4; ++s)
    for (i64 r = 0; r < d3; ++r)
      for (i64 q = 0; q < d2; ++q)
        for (i64 p = 0; p < d1; ++p) {
          const double w = W[p + d1 * (q + d2 * (r + d3 * s))];
          if (w == 0.0) continue;
          double* g0 = G + N * (off[0] + p);
          double* g1 = G + N * (off[1] + q);
          double* g2 = G + N * (off[2] + r);
          double* g3 = G + N * (off[3] + s);
          const double* b0 = B0 + N * (q + d2 * (r + d3 * s));
          for (i64 t = 0; t < N; ++t) {
            g0[t] += w * b0[t];
            g1[t] += w * B1[p + d1 * (t + N * (r + d3 * s))];
            g2[t] += w * B2[p + d1 * (q + d2 * (t + N * s))];
            g3[t] += w * B3[p + d1 * (q + d2 * (r + d3 * t))];
          }
        }
}

} // namespace sn_cc02_lagrangian_route_impl

using namespace sn_cc02_lagrangian_route_impl;

so_cc02_fixed_blocks so_cc02_prepare(const so_cc02_inputs& in) {
  so_cc02_fixed_blocks x;
  const int n = in.n, nc = in.nc, No = in.No, Nv = n - nc - No, k = nc + No;
  x.n = n;
  x.nc = nc;
  x.No = No;
  x.Nv = Nv;
  const so_dims d{No, Nv};
  const i64 n2 = i64(n) * n;
  const double* C = in.Cno;
  const double* Co = C + i64(n) * nc;
  const double* Cv = Co + i64(n) * No;
  x.D.assign(std::size_t(n2), 0.0);
  x.F.assign(in.H, in.H + n2);
  x.Fmo.assign(std::size_t(n2), 0.0);
  for (i64 q = 0; q < n; ++q)
    for (i64 p = 0; p < n; ++p) {
      double v = 0.0;
      for (i64 o = 0; o < k; ++o) v += C[p + n * o] * C[q + n * o];
      x.D[std::size_t(p + n * q)] = v;
    }
  mcm_coulomb_contract(x.F.data(), x.D.data(), in.V, n, 1.0);
  mcm_exchange_contract(x.F.data(), x.D.data(), in.V, n, 1.0);
  std::vector<double> work(static_cast<std::size_t>(n2));
  so_nn_orbital_product(x.Fmo.data(), C, x.F.data(), C, n, n, n, work.data());
  x.vooo.assign(std::size_t(d.vooo()), 0.0);
  x.vvoo.assign(std::size_t(d.vvoo()), 0.0);
  x.vvvo.assign(std::size_t(d.vvvo()), 0.0);
  // The same blocks with one index over all orbitals, position by
  // position. Every block whose last index runs over the occupied orbitals
  // comes from one pass over V, and those with the last index over all
  // orbitals from another.
  const double* sets[3][4] = {{Cv, Co, Co, Co}, {Cv, Cv, Co, Co}, {Cv, Cv, Cv, Co}};
  const int dims[3][4] = {{Nv, No, No, No}, {Nv, Nv, No, No}, {Nv, Nv, Nv, No}};
  std::vector<double>* plain[3] = {&x.vooo, &x.vvoo, &x.vvvo};
  std::vector<mcm_transform_target> last_occupied, last_all;
  for (int b = 0; b < 3; ++b) {
    last_occupied.push_back({plain[b]->data(), sets[b][0], sets[b][1], sets[b][2], dims[b][0],
                             dims[b][1], dims[b][2]});
    for (int pos = 0; pos < 4; ++pos) {
      const double* c[4] = {sets[b][0], sets[b][1], sets[b][2], sets[b][3]};
      int dd[4] = {dims[b][0], dims[b][1], dims[b][2], dims[b][3]};
      c[pos] = C;
      dd[pos] = n;
      std::vector<double>& B = x.general[b][pos];
      B.assign(std::size_t(i64(dd[0]) * dd[1] * dd[2] * dd[3]), 0.0);
      (pos == 3 ? last_all : last_occupied).push_back({B.data(), c[0], c[1], c[2], dd[0], dd[1],
                                                       dd[2]});
    }
  }
  mcm_transform_4index_shared(last_occupied, in.V, Co, n, No, 1);
  mcm_transform_4index_shared(last_all, in.V, C, n, n, 1);
  return x;
}

void so_cc02_lagrangian_derivatives(so_cc02_evaluation& out, const so_cc02_inputs& in,
                                    const so_cc02_fixed_blocks& fixed,
                                    const so_cc02_multipliers& L, double* Dout, double* Pout) {
  const int n = in.n, nc = in.nc, No = in.No, Nv = n - nc - No, k = nc + No;
  const so_dims d{No, Nv};
  const so_index x(d);
  const i64 n2 = i64(n) * n, M2 = d.vvoo();
  const double* C = in.Cno;
  const double* Co = C + i64(n) * nc;
  const double* Cv = Co + i64(n) * No;
  const double *T2 = in.T2, *Lvo = L.Lvo, *L2 = L.L2;
  const double* Fmo = fixed.Fmo.data();
  const double *vooo = fixed.vooo.data(), *vvoo = fixed.vvoo.data(), *vvvo = fixed.vvvo.data();
  MemDoubles Foo(d.oo()), Fvv(d.vv()), fvo(d.vo()), Woo(d.oo()), Wvv(d.vv()), Wvo(d.vo()),
      Wvvoo(M2), Wvvvo(d.vvvo()), Wvooo(d.vooo()), S(n2), Ws(n2), GD(n2), G(n2), work(n2);
  for (int j = 0; j < No; ++j)
    for (int i = 0; i < No; ++i) Foo[x.oo(i, j)] = Fmo[(nc + i) + i64(n) * (nc + j)];
  for (int b = 0; b < Nv; ++b)
    for (int a = 0; a < Nv; ++a) Fvv[x.vv(a, b)] = Fmo[(k + a) + i64(n) * (k + b)];
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) fvo[x.vo(a, i)] = Fmo[(k + a) + i64(n) * (nc + i)];
  // Weights of the Lagrangian on the Fock blocks and the integral blocks.
  for (int q = 0; q < No; ++q)
    for (int p = 0; p < No; ++p) {
      double s = 0.0;
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b)
          for (int a = 0; a < Nv; ++a) s += L2[x.vvoo(a, b, p, j)] * T2[x.vvoo(a, b, q, j)];
      Woo[x.oo(p, q)] = -2.0 * s;
    }
  for (int q = 0; q < Nv; ++q)
    for (int p = 0; p < Nv; ++p) {
      double s = 0.0;
      for (int j = 0; j < No; ++j)
        for (int i = 0; i < No; ++i)
          for (int a = 0; a < Nv; ++a) s += L2[x.vvoo(a, p, i, j)] * T2[x.vvoo(a, q, i, j)];
      Wvv[x.vv(p, q)] = 2.0 * s;
    }
  for (int kk = 0; kk < No; ++kk)
    for (int c = 0; c < Nv; ++c) {
      double s = Lvo[x.vo(c, kk)];
      for (int i = 0; i < No; ++i)
        for (int a = 0; a < Nv; ++a) s += Lvo[x.vo(a, i)] * T2[x.vvoo(a, c, i, kk)];
      Wvo[x.vo(c, kk)] = s;
    }
  for (i64 e = 0; e < M2; ++e) Wvvoo[e] = 0.25 * T2[e] + L2[e];
  vec_fill(Wvvvo.data(), d.vvvo(), 0.0);
  vec_fill(Wvooo.data(), d.vooo(), 0.0);
  for (int kk = 0; kk < No; ++kk)
    for (int i = 0; i < No; ++i)
      for (int a = 0; a < Nv; ++a) {
        const double l = Lvo[x.vo(a, i)];
        if (l == 0.0) continue;
        for (int c = 0; c < Nv; ++c)
          for (int dd = 0; dd < Nv; ++dd)
            Wvvvo[x.vvvo(dd, c, a, kk)] += 0.5 * l * T2[x.vvoo(dd, c, i, kk)];
        for (int l2 = 0; l2 < No; ++l2)
          for (int c = 0; c < Nv; ++c)
            Wvooo[x.vooo(c, i, kk, l2)] -= 0.5 * l * T2[x.vvoo(a, c, l2, kk)];
      }

  // The MO weight matrix M of the Fock blocks; S = M + M^T, and the AO
  // weight Ws = C (M + M^T) C^T / 2 (F is symmetric).
  vec_fill(S.data(), n2, 0.0);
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
  for (i64 r = 0; r < n; ++r)
    for (i64 mu = 0; mu < n; ++mu) {
      double s = 0.0;
      for (i64 q = 0; q < n; ++q) s += C[mu + n * q] * S[q + n * r];
      work[mu + n * r] = s;
    }
  for (i64 nu = 0; nu < n; ++nu)
    for (i64 mu = 0; mu < n; ++mu) {
      double s = 0.0;
      for (i64 r = 0; r < n; ++r) s += work[mu + n * r] * C[nu + n * r];
      Ws[mu + n * nu] = 0.5 * s;
    }
  for (i64 nu = 0; nu < n; ++nu) // exactly symmetric
    for (i64 mu = 0; mu < nu; ++mu)
      Ws[mu + n * nu] = Ws[nu + n * mu] = 0.5 * (Ws[mu + n * nu] + Ws[nu + n * mu]);
  // dL/dD of the reference density: F + J[Ws] - K[Ws].
  vec_fill(GD.data(), n2, 0.0);
  mcm_coulomb_contract(GD.data(), Ws.data(), in.V, n, 1.0);
  mcm_exchange_contract(GD.data(), Ws.data(), in.V, n, 1.0);

  // The MO gradient G(t, p) = dL/dK(t, p) for orbital p mixed with t: the
  // Fock blocks Fmo (M + M^T), the reference density 2 (Fmo + C^T GD C) on
  // the core and occupied columns, and the integral blocks.
  for (i64 p = 0; p < n; ++p)
    for (i64 t = 0; t < n; ++t) {
      double s = 0.0;
      for (i64 q = 0; q < n; ++q) s += Fmo[t + n * q] * S[q + n * p];
      G[t + n * p] = s;
    }
  so_nn_orbital_product(work.data(), C, GD.data(), C, n, n, k, S.data());
  for (i64 p = 0; p < k; ++p)
    for (i64 t = 0; t < n; ++t) G[t + n * p] += 2.0 * (Fmo[t + n * p] + work[t + n * p]);
  if (i64(No) * Nv > 0) {
    const int dvooo[4] = {Nv, No, No, No}, ovooo[4] = {k, nc, nc, nc};
    const int dvvoo[4] = {Nv, Nv, No, No}, ovvoo[4] = {k, k, nc, nc};
    const int dvvvo[4] = {Nv, Nv, Nv, No}, ovvvo[4] = {k, k, k, nc};
    add_block_gradient(G.data(), Wvooo.data(), fixed.general[0], n, dvooo, ovooo);
    add_block_gradient(G.data(), Wvvoo.data(), fixed.general[1], n, dvvoo, ovvoo);
    add_block_gradient(G.data(), Wvvvo.data(), fixed.general[2], n, dvvvo, ovvvo);
  }
  // The rotation of x towards y: G(y, x) - G(x, y).
  auto rotation = [&](i64 xo, i64 yo) { return G[yo + n * xo] - G[xo + n * yo]; };
  for (int I = 0; I < nc; ++I) {
    for (int i = 0; i < No; ++i) out.Roc[i + i64(No) * I] = rotation(I, nc + i);
    for (int a = 0; a < Nv; ++a) out.Rvc[a + i64(Nv) * I] = rotation(I, k + a);
  }
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) out.Rvo[x.vo(a, i)] = rotation(nc + i, k + a);

  // dL/dT2, antisymmetrised: 1/4 <ab||ij>, the doubles terms of the
  // occupied-virtual gradient, then the Fock terms of the doubles residual
  // applied to the multipliers (antisymmetric already).
  for (i64 e = 0; e < M2; ++e) out.R2[e] = 0.25 * vvoo[e];
  for (int kk = 0; kk < No; ++kk)
    for (int i = 0; i < No; ++i)
      for (int c = 0; c < Nv; ++c)
        for (int a = 0; a < Nv; ++a) {
          double s = Lvo[x.vo(a, i)] * fvo[x.vo(c, kk)];
          for (int e = 0; e < Nv; ++e) s += 0.5 * Lvo[x.vo(e, i)] * vvvo[x.vvvo(a, c, e, kk)];
          for (int j = 0; j < No; ++j) s -= 0.5 * Lvo[x.vo(a, j)] * vooo[x.vooo(c, j, kk, i)];
          out.R2[x.vvoo(a, c, i, kk)] += s;
        }
  so_vvoo_antisymmetrize(out.R2, d);
  so_t2_add_oo_vv_terms(out.R2, L2, Foo.data(), Fvv.data(), d);

  if (!Dout || !Pout) return;
  // L is linear in H and V: D = dL/dH, P = dL/dV.
  const double* D = fixed.D.data();
  for (i64 e = 0; e < n2; ++e) Dout[e] = D[e] + Ws[e];
  vec_fill(Pout, n2 * n2, 0.0);
  mcm_coulomb_density_add(D, D, Pout, n, 0.5);
  mcm_exchange_density_add(D, D, Pout, n, 0.5);
  mcm_coulomb_density_add(Ws.data(), D, Pout, n, 1.0);
  mcm_exchange_density_add(Ws.data(), D, Pout, n, 1.0);
  if (i64(No) * Nv > 0) {
    mcm_back_transform_4index(Wvooo.data(), Pout, Cv, Co, Co, Co, n, Nv, No, No, No, 1);
    mcm_back_transform_4index(Wvvoo.data(), Pout, Cv, Cv, Co, Co, n, Nv, Nv, No, No, 1);
    mcm_back_transform_4index(Wvvvo.data(), Pout, Cv, Cv, Cv, Co, n, Nv, Nv, Nv, No, 1);
  }
}

void so_cc02_mo_density_blocks(const so_cc02_mo_density_inputs& in, double* out) {
  const int n = in.n, o = in.no, v = n - o;
  const i64 n2 = i64(n) * n, o2 = i64(o) * o, v2 = i64(v) * v;
  MemDoubles SC(n2), Dmo(n2), work(n2);
  // The dual orbitals S C: the MO density is (S C)^T D (S C), since
  // C^T S C = 1 and D = C Dmo C^T.
  for (i64 q = 0; q < n; ++q)
    for (i64 mu = 0; mu < n; ++mu) {
      double s = 0.0;
      for (i64 nu = 0; nu < n; ++nu) s += in.S[mu + n * nu] * in.C[nu + n * q];
      SC[mu + n * q] = s;
    }
  so_nn_orbital_product(Dmo.data(), SC.data(), in.D, SC.data(), n, n, n, work.data());
  double* Doo = out;
  double* Dvv = Doo + o2;
  double* Dvo = Dvv + v2;
  for (i64 j = 0; j < o; ++j)
    for (i64 i = 0; i < o; ++i) Doo[i + o * j] = Dmo[i + n * j];
  for (i64 b = 0; b < v; ++b)
    for (i64 a = 0; a < v; ++a) Dvv[a + v * b] = Dmo[(o + a) + n * (o + b)];
  // Dvo pairs with h_vo once: it carries the vo and the ov halves.
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) Dvo[a + v * i] = Dmo[(o + a) + n * i] + Dmo[i + n * (o + a)];
  // The two-particle blocks. Over the dual orbitals P is the symmetrised
  // image 1/2 sum of G(p,q,r,s) + G(r,q,p,s) at (pr|qs) of a density G
  // antisymmetric in both index pairs; then the three pairings of four
  // indices sum to zero, and G = 1/3 [P(pr|qs) - P(ps|qr)] restores it
  // (up to the part that no real integral sees), with sum <pq||rs> G over
  // all orbitals equal to sum V P. Each block gathers the equal terms of
  // the index orders of its spaces (four for vooo, vovo and vvvo, two for
  // vvoo, one for oooo).
  const double* So = SC.data();
  const double* Sv = So + i64(n) * o;
  const double third = 1.0 / 3.0;
  const struct {
    const double *c1, *c2, *c3, *c4;
    int d1, d2, d3, d4;
    double weight;
  } blocks[5] = {{So, So, So, So, o, o, o, o, third},
                 {Sv, So, So, So, v, o, o, o, 4 * third},
                 {Sv, So, Sv, So, v, o, v, o, 4 * third},
                 {Sv, Sv, So, So, v, v, o, o, 2 * third},
                 {Sv, Sv, Sv, So, v, v, v, o, 4 * third}};
  double* at = Dvo + i64(v) * o;
  for (const auto& b : blocks) {
    const i64 size = i64(b.d1) * b.d2 * b.d3 * b.d4;
    vec_fill(at, size, 0.0);
    so_nn_antisymmetrised_block(at, in.P, b.c1, b.c2, b.c3, b.c4, n, b.d1, b.d2, b.d3, b.d4);
    for (i64 e = 0; e < size; ++e) at[e] *= b.weight;
    at += size;
  }
}

i64 so_cc02_mo_density_size(int n, int no) {
  const i64 o = no, v = n - no;
  return o * o + v * v + v * o + o * o * o * o + v * o * o * o + v * o * v * o + v * v * o * o +
         v * v * v * o;
}

so_cc02_route_result so_cc02_derivative_route(const so_cc02_inputs& in, const double* Fcc,
                                              const double* Foo, const double* Fvv, bool core,
                                              double tolerance, int passes) {
  const int n = in.n, nc = in.nc, No = in.No, Nv = n - nc - No;
  const so_dims d{No, Nv}, dc{nc, No}, dv{nc, Nv};
  const i64 n2 = i64(n) * n;
  so_cc02_route_result out;
  out.Loc.assign(std::size_t(dc.vo()), 0.0);
  out.Lvc.assign(std::size_t(dv.vo()), 0.0);
  out.Lvo.assign(std::size_t(d.vo()), 0.0);
  out.L2.assign(std::size_t(d.vvoo()), 0.0);
  std::vector<double> Roc(out.Loc.size() + 1), Rvc(out.Lvc.size() + 1), Rvo(out.Lvo.size()),
      R2(out.L2.size());
  const so_cc02_fixed_blocks fixed = so_cc02_prepare(in);
  const so_cc02_multipliers L{out.Loc.data(), out.Lvc.data(), out.Lvo.data(), out.L2.data()};
  auto norm = [](const std::vector<double>& x, std::size_t size) {
    double s = 0.0;
    for (std::size_t e = 0; e < size; ++e) s += x[e] * x[e];
    return std::sqrt(s);
  };
  for (int it = 0; it < passes && !out.converged; ++it) {
    so_cc02_evaluation r;
    r.Roc = Roc.data();
    r.Rvc = Rvc.data();
    r.Rvo = Rvo.data();
    r.R2 = R2.data();
    so_cc02_lagrangian_derivatives(r, in, fixed, L, nullptr, nullptr);
    const double g2 = norm(R2, R2.size());
    const double sum = norm(Roc, out.Loc.size()) + norm(Rvc, out.Lvc.size()) +
                       norm(Rvo, Rvo.size()) + (core ? 0.5 * g2 : g2);
    out.converged = tolerance > sum;
    if (out.converged) break;
    if (core) {
      so_t1_update_denominators(out.Loc.data(), Roc.data(), Fcc, Foo, 0.0, dc);
      so_t1_update_denominators(out.Lvc.data(), Rvc.data(), Fcc, Fvv, 0.0, dv);
    }
    so_t1_update_denominators(out.Lvo.data(), Rvo.data(), Foo, Fvv, 0.0, d);
    so_t2_update_denominators(out.L2.data(), R2.data(), Foo, Fvv, 0.0, d);
  }
  out.D.assign(std::size_t(n2), 0.0);
  out.P.assign(std::size_t(n2 * n2), 0.0);
  so_cc02_evaluation r;
  r.Roc = Roc.data();
  r.Rvc = Rvc.data();
  r.Rvo = Rvo.data();
  r.R2 = R2.data();
  so_cc02_lagrangian_derivatives(r, in, fixed, L, out.D.data(), out.P.data());
  return out;
}

} // namespace talvero::test
