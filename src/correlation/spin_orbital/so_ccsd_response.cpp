// The left vectors and response densities of spin-orbital CCSD.
#include "correlation/spin_orbital/so_ccsd.hpp"

#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_ring.hpp"
#include "correlation/spin_orbital_solvers/so_diis.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/record_name.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// A block and its density, read from and written to the records.
struct PairCcsdResponse {
  MemDoubles block, density;
  i64 n;
  explicit PairCcsdResponse(i64 count) : block(count), density(count), n(count) {}
};

// T2 + x O(T1, T1) into t.
void tau_ccsd_response(double* t, const double* T2, const double* T1, double x, so_dims d) {
  vec_copy(t, T2, d.vvoo());
  so_vvoo_add_vo_outer(t, T1, T1, x, d);
}

} // namespace

void so_ccsd_response_run(const so_call& c) {
  const so_dims d = c.dims;
  const so_record_set& r = c.records;
  const i64 K = d.vo(), M = d.vvoo();
  std::printf("\n CCSD:\n");
  std::fflush(stdout);
  PairCcsdResponse oo(d.oo()), vo(K), vv(d.vv()), oooo(d.oooo()), vooo(d.vooo()), vvoo(M), vovo(M),
      vvvo(d.vvvo()), vvvv(d.vvvv());
  PairCcsdResponse* pairs[9] = {&oo, &vo, &vv, &oooo, &vooo, &vvoo, &vovo, &vvvo, &vvvv};
  const record_name<double> blocks[9] = {r.Foo,   r.Fvo,   r.Fvv,   r.Roooo, r.Rvooo,
                                         r.Rvvoo, r.Rvovo, r.Rvvvo, r.Rvvvv};
  const record_name<double> densities[9] = {r.Doo,   r.Dvo,   r.Dvv,   r.Poooo, r.Pvooo,
                                            r.Pvvoo, r.Pvovo, r.Pvvvo, r.Pvvvv};
  for (int k = 0; k < 9; ++k) rec_read_as(blocks[k], pairs[k]->block.data(), pairs[k]->n);
  const double *Foo = oo.block.data(), *Fvo = vo.block.data(), *Fvv = vv.block.data(),
               *Roooo = oooo.block.data(), *Rvooo = vooo.block.data(), *V = vvoo.block.data(),
               *Rvovo = vovo.block.data(), *Rvvvo = vvvo.block.data(), *Rvvvv = vvvv.block.data();
  MemDoubles T1(K), T2(M), Z1(K), Z2(M), G1(K), G2(M), W(M), U(M);
  rec_read_as(r.Tvo, T1.data(), K);
  rec_read_as(r.Tvvoo, T2.data(), M);

  double s = 0.0;
  so_energy_singles_pair(&s, T1.data(), T1.data(), V, 0.5, d);
  const double E = s + (vec_dot(Fvo, T1.data(), K) + vec_dot(V, T2.data(), M) / 4);
  vec_copy(Z1.data(), T1.data(), K);
  vec_copy(Z2.data(), T2.data(), M);
  // The ring products of a pass all have Z2 as their doubles operand: those
  // of the linear terms (Q of so_linear_ring_intermediate), of the bilinear
  // terms (-Es) and of the quadratic terms with T2 and S (twice the kept Q of
  // each). Their Q do not change over the passes, so on an exactly
  // antisymmetric Z2 they are summed once, into Za for the rings that also
  // reach the singles through T1 and Zb for the others: two products of
  // (No Nv)^3 a pass for four.
  // The bilinear terms' intermediates of T1 and U = T2 + O(T1, T1)/6 (and
  // their vovo ring intermediate Es) are formed once for all passes.
  MemDoubles Za(M), Zb(M);
  const so_ladder_pairs ladder(Roooo, Rvvvv, d);
  tau_ccsd_response(U.data(), T2.data(), T1.data(), 1.0 / 6, d);
  so_sd_bilinear_intermediates qU(d);
  so_sd_bilinear_full_form(qU, T1.data(), U.data(), Fvo, Rvooo, Rvvvo, d);
  const double* Es = qU.Es.data();
  so_sd_bilinear_vvoo_intermediates qV(d);
  so_sd_bilinear_vvoo_form(qV, T1.data(), U.data(), V, d);
  bool gathered = false;
  so_antisymmetry z2_kind = so_antisymmetry::general;
  // The bilinear terms of T1, U and the weights into G1 and R2: the parts
  // through V and through Fvo, Rvooo, Rvvvo, with the intermediates of T1
  // and U formed above.
  auto bilinear = [&](double* R2) {
    so_sd_bilinear_vvoo_apply(G1.data(), R2, qV, T1.data(), U.data(), Z1.data(), V, 1.0, d);
    if (gathered)
      so_sd_bilinear_full_apply(G1.data(), R2, qU, T1.data(), U.data(), Z2.data(), Fvo, Rvooo,
                                Rvvvo, 1.0, qU.paired ? z2_kind : so_antisymmetry::general, d);
    else
      so_sd_bilinear_terms_full(G1.data(), R2, T1.data(), U.data(), Z2.data(), Fvo, Rvooo, Rvvvo,
                                1.0, d);
  };
  // The quadratic terms with V in front and T2 or S = O(T1, T1)/2 behind
  // keep their intermediates over the passes.
  MemDoubles S(M);
  vec_fill(S.data(), M, 0.0);
  so_vvoo_add_vo_outer(S.data(), T1.data(), T1.data(), 0.5, d);
  so_quadratic_intermediates qVT(d), qVS(d), qZ(d);
  so_quadratic_form(qVT, V, T2.data(), d);
  so_quadratic_form(qVS, V, S.data(), d);
  // The singles term with V contracted with the singles and applied through
  // Z2 keeps its intermediates too.
  so_vo_vo_vvoo_intermediates qTV(d);
  so_vo_vo_vvoo_form(qTV, T1.data(), T1.data(), V, d);
  bool sums_formed = false;
  // Z2 is tested once a pass, V once.
  const so_antisymmetry v_kind = so_antisymmetry_of(V, d);
  double ZT = 0.0;
  so_diis diis(K + M);
  for (int pass = 0; pass < 256; ++pass) {
    z2_kind = so_antisymmetry_of(Z2.data(), d);
    gathered = z2_kind == so_antisymmetry::exact;
    const double rings = gathered ? 0.0 : 2.0;
    double sz = 0.0;
    so_energy_singles_pair(&sz, T1.data(), T1.data(), Z2.data(), 0.5, d);
    ZT = sz + (vec_dot(Z1.data(), T1.data(), K) + vec_dot(Z2.data(), T2.data(), M) / 4);
    vec_copy(G1.data(), Fvo, K);
    vec_axpy(G1.data(), Fvo, K, -ZT);
    vec_copy(G2.data(), V, M);
    vec_axpy(G2.data(), V, M, -ZT);
    vec_axpy(G1.data(), Z1.data(), K, -E);
    vec_axpy(G2.data(), Z2.data(), M, -E);
    so_t1_residual_t1_linear(G1.data(), Z1.data(), Foo, Fvv, Rvovo, d);
    so_t1_residual_from_t2(G1.data(), Z2.data(), Fvo, Rvooo, Rvvvo, d);
    so_t2_residual_from_t1(G2.data(), Z1.data(), Fvo, Rvooo, Rvvvo, d);
    if (gathered)
      so_t2_residual_t2_linear_unringed(G2.data(), Z2.data(), Foo, Fvv, Roooo, Rvvvv, ladder, d);
    else
      so_t2_residual_t2_linear(G2.data(), Z2.data(), Foo, Fvv, Roooo, Rvovo, Rvvvv, d);
    so_vo_add_vvoo_times_vo(G1.data(), T1.data(), G2.data(), 1.0, d);
    // The bilinear terms with T2 and with U = O(T1, T1)/6 in one call: their
    // singles parts are linear in that argument and their doubles part does
    // not depend on it (only the part with T2 is kept in G2).
    vec_fill(W.data(), M, 0.0);
    bilinear(W.data());
    vec_axpy(G2.data(), W.data(), M, 1.0);
    so_vo_add_vvoo_times_vo(G1.data(), T1.data(), W.data(), 1.0 / 3, d);
    // f_T(Z2, V) + f_T(V, Z2) for the quadratic term f_T with T2 or S in the
    // middle: the ring part is symmetric in the outer operands (T2 and S are
    // antisymmetric, see so_quadratic_rings), so it is that of the kept
    // intermediates taken twice, and f_T(Z2, V) adds its other parts only.
    vec_fill(W.data(), M, 0.0);
    so_quadratic_apply_weighted(W.data(), qVT, Z2.data(), 1.0, rings, z2_kind, d);
    so_quadratic_form_one_index(qZ, Z2.data(), T2.data(), d);
    so_quadratic_apply_weighted(W.data(), qZ, V, 1.0, 0.0, v_kind, d);
    if (gathered) {
      // Es depends on T1 only.
      if (!sums_formed) {
        so_linear_ring_intermediate(Za.data(), Rvovo, d);
        vec_axpy(Za.data(), qVT.Q.data(), M, 2.0);
        vec_axpy(Za.data(), Es, M, -1.0 / 3);
        vec_fill(Zb.data(), M, 0.0);
        vec_axpy(Zb.data(), qVS.Q.data(), M, 2.0);
        vec_axpy(Zb.data(), Es, M, -2.0 / 3);
        sums_formed = true;
      }
      so_add_ring_products(W.data(), Z2.data(), Za.data(), 1.0, z2_kind, d);
      so_add_ring_products(G2.data(), Z2.data(), Zb.data(), 1.0, z2_kind, d);
    }
    vec_axpy(G2.data(), W.data(), M, 1.0);
    so_vo_add_vvoo_times_vo(G1.data(), T1.data(), W.data(), 1.0, d);
    so_quadratic_apply_weighted(G2.data(), qVS, Z2.data(), 1.0, rings, z2_kind, d);
    so_quadratic_form_one_index(qZ, Z2.data(), S.data(), d);
    so_quadratic_apply_weighted(G2.data(), qZ, V, 1.0, 0.0, v_kind, d);
    so_vo_add_vo_vo_vvoo_vvoo(G1.data(), T1.data(), T1.data(), Z2.data(), V, 1.0 / 6, d);
    so_vo_vo_vvoo_apply(G1.data(), qTV, T1.data(), T1.data(), Z2.data(), 1.0 / 6, d);
    const double g1 = vec_dot(G1.data(), G1.data(), K), g2 = vec_dot(G2.data(), G2.data(), M) / 4;
    std::printf(" ZT=%14.12lf Z=%14.12lf,%14.12lf G=%14.12lf,%14.12lf\n", ZT,
                std::sqrt(vec_dot(Z1.data(), Z1.data(), K)),
                std::sqrt(vec_dot(Z2.data(), Z2.data(), M) / 4), std::sqrt(g1), std::sqrt(g2));
    std::fflush(stdout);
    if (std::sqrt(g1 + g2) <= 1e-10) break;
    if (pass == 255)
      run_stop_not_converged("CCSD left-vector equations", 256, "passes",
                             "a fixed limit of the S_ family", std::sqrt(g1 + g2));
    diis.extrapolate({{Z1.data(), G1.data(), K, 1.0}, {Z2.data(), G2.data(), M, 0.25}});
    so_t1_update_denominators(Z1.data(), G1.data(), Foo, Fvv, 0.0, d);
    so_t2_update_denominators(Z2.data(), G2.data(), Foo, Fvv, 0.0, d);
  }
  rec_write_as(r.Zvo, Z1.data(), K);
  rec_write_as(r.Zvvoo, Z2.data(), M);

  for (PairCcsdResponse* p : pairs) vec_fill(p->density.data(), p->n, 0.0);
  double *Doo = oo.density.data(), *Dvo = vo.density.data(), *Dvv = vv.density.data(),
         *Poooo = oooo.density.data(), *Pvooo = vooo.density.data(),
         *Pvvoo = vvoo.density.data(), *Pvovo = vovo.density.data(),
         *Pvvvo = vvvo.density.data(), *Pvvvv = vvvv.density.data();
  vec_fill(U.data(), M, 0.0);
  so_vvoo_add_vo_outer(U.data(), T1.data(), T1.data(), 0.5, d);
  vec_axpy(Dvo, Z1.data(), K, 1.0);
  vec_axpy(Dvo, T1.data(), K, 1.0 - ZT);
  vec_axpy(Pvvoo, Z2.data(), M, 0.25);
  vec_axpy(Pvvoo, T2.data(), M, 0.25 * (1.0 - ZT));
  vec_axpy(Pvvoo, U.data(), M, 0.25 * (1.0 - ZT));
  so_density_from_singles(Z1.data(), T1.data(), Doo, Dvv, Pvovo, d);
  so_density_vo_vooo_vvvo_from_sd(Z1.data(), T2.data(), Dvo, Pvooo, Pvvvo, d);
  so_density_vo_vooo_vvvo_from_sd(Z1.data(), U.data(), Dvo, Pvooo, Pvvvo, d);
  so_density_vo_vooo_vvvo_from_sd(T1.data(), Z2.data(), Dvo, Pvooo, Pvvvo, d);
  so_density_from_doubles(Z2.data(), T2.data(), Doo, Dvv, Poooo, Pvovo, Pvvvv, d);
  so_density_from_doubles(Z2.data(), U.data(), Doo, Dvv, Poooo, Pvovo, Pvvvv, d);
  so_density_vvoo_from_singles(Z1.data(), T1.data(), T2.data(), Pvvoo, 1.0, d);
  so_density_vo_vooo_vvvo(Z2.data(), T1.data(), T2.data(), Dvo, Pvooo, Pvvvo, 1.0, d);
  so_density_vvoo_from_singles(Z1.data(), T1.data(), U.data(), Pvvoo, 1.0 / 3, d);
  so_density_vo_vooo_vvvo(Z2.data(), T1.data(), U.data(), Dvo, Pvooo, Pvvvo, 1.0 / 3, d);
  vec_fill(G2.data(), M, 0.0);
  so_t2_residual_quadratic(G2.data(), T2.data(), T2.data(), Z2.data(), 1.0, d);
  so_t2_residual_quadratic(G2.data(), U.data(), T2.data(), Z2.data(), 1.0, d);
  so_t2_residual_quadratic(G2.data(), T2.data(), U.data(), Z2.data(), 1.0, d);
  so_t2_residual_quadratic(G2.data(), U.data(), U.data(), Z2.data(), 1.0 / 3, d);
  vec_axpy(Pvvoo, G2.data(), M, 0.25);

  double HD = 0.0;
  for (PairCcsdResponse* p : pairs) HD += vec_dot(p->block.data(), p->density.data(), p->n);
  std::printf(" HD=%15.12lf\n", HD);
  std::printf("Doo:\n");
  if (d.no > 0) out_print_matrix(Doo, d.no, d.no, 0);
  std::printf("Dvv:\n");
  if (d.nv > 0) out_print_matrix(Dvv, d.nv, d.nv, 0);
  std::fflush(stdout);
  for (int k = 0; k < 9; ++k) rec_write_as(densities[k], pairs[k]->density.data(), pairs[k]->n);
}

} // namespace talvero
