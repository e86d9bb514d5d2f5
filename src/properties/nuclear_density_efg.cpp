// Density and field gradients at the nuclei. The potential derivatives of
// the electron density come from the Hermite expansion of each atom-pair
// block of the density: with R_tuv the Coulomb table of a primitive pair
// seen from the nucleus, the derivative of order (t', u', v') with respect
// to the nucleus position is (-1)^(t'+u'+v') sum_tuv R_(t+t')(u+u')(v+v') h_tuv.
#include "properties/nuclear_density_efg.hpp"

#include "integrals/boys.hpp"
#include "integrals/cartesian_tables.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/one_electron/density_rows.hpp"
#include "integrals/pair_densities.hpp"
#include "integrals/shell_pairs.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/elements.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/jacobi.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace talvero {

namespace {

using i64 = std::int64_t;
using namespace row_density;

constexpr double kInvPi32 = 0.17958712212516656;  // pi^(-3/2)
constexpr double kFourPi = 12.566370614359172;
constexpr double kPairThreshold = 1e-12;
constexpr int kValues = 10;  // V; V_x, V_y, V_z; V_xx, V_yy, V_zz, V_xy, V_xz, V_yz

// Position in the ten-value block of the Cartesian triple at global
// position g = 0 ... 9 of the triple tables, and its sign (-1)^order.
struct DerivMap {
  int slot[kValues];
  double sign[kValues];
  DerivMap() {
    const int* const* triples = nullptr;
    gint_cart_tables(&triples, nullptr, nullptr);
    int g = 0;
    for (int L = 0; L <= 2; ++L)
      for (int k = 0; k < (L + 1) * (L + 2) / 2; ++k, ++g) {
        const int* t = triples[L] + 3 * k;
        sign[g] = L % 2 == 0 ? 1.0 : -1.0;
        if (L < 2) {
          slot[g] = L == 0 ? 0 : 1 + (t[1] == 1 ? 1 : t[2] == 1 ? 2 : 0);
        } else if (t[0] == 2 || t[1] == 2 || t[2] == 2) {
          slot[g] = 4 + (t[1] == 2 ? 1 : t[2] == 2 ? 2 : 0);
        } else {
          slot[g] = t[2] == 0 ? 7 : t[1] == 0 ? 8 : 9;  // xy, xz, yz
        }
      }
  }
};

// Adds the ten potential derivatives of the pairs' Hermite densities at
// every nucleus.
void pair_values_at_nuclei(double* out, const prim_pair_rec* pairs, int npairs,
                           const molecule_rec* mol, const DerivMap& map, const int* codes,
                           double* work) {
  double* seq = work;
  double* table = work + 41;
  for (int p = 0; p < npairs; ++p) {
    const prim_pair_rec& pr = pairs[p];
    const int L = pr.Lsum + 2;
    const int len = gint_ncomp(pr.Lsum);
    for (int k = 0; k < mol->natom; ++k) {
      const double* C = mol->coords + 3 * k;
      const double PC[3] = {pr.P[0] - C[0], pr.P[1] - C[1], pr.P[2] - C[2]};
      const double R2 = PC[0] * PC[0] + PC[1] * PC[1] + PC[2] * PC[2];
      const double zeta = mol->nuc_exponent[k];
      const double mu = zeta == 0.0 ? pr.p : pr.p * zeta / (pr.p + zeta);
      gint_boys(seq, L, R2, mu, pr.K * kInvPi32);
      irec_hermite_r(table, seq, PC, L);
      double v[kValues] = {};
      irec_gather_dot(v, table, pr.buf, codes, kValues, len);
      double* o = out + static_cast<i64>(kValues) * k;
      for (int g = 0; g < kValues; ++g) o[map.slot[g]] += map.sign[g] * v[g];
    }
  }
}

// Master: D = D_alpha + D_beta (mode >= 0) or D_alpha - D_beta.
void read_density(double* D, const char* alpha, const char* beta, int mode, i64 nn) {
  double* Db = mem_take_doubles(nn);
  rec_read(alpha, 0, D, nn * 8);
  rec_read(beta, 0, Db, nn * 8);
  const double s = mode < 0 ? -1.0 : 1.0;
  for (i64 i = 0; i < nn; ++i) D[i] += s * Db[i];
  mem(Db, 0, -1);
}

void print_report(const double* V, const molecule_rec* mol, int mode) {
  const int nat = mol->natom;
  std::printf("\n %s Density at the Nuclei:\n", mode >= 0 ? "Total" : "Spin");
  for (int k = 0; k < nat; ++k) {
    const double* v = V + kValues * k;
    std::printf(" %3d  %2s    %10.6lf\n", k + 1, mol_element_symbol(std::abs(mol->z[k])),
                -(v[4] + v[5] + v[6]) / kFourPi);
  }
  std::printf("\n Electric Field Gradient Tensors:\n");
  for (int k = 0; k < nat; ++k) {
    const double* v = V + kValues * k;
    // Packed xx, xy, yy, xz, yz, zz.
    const double Q[6] = {(2.0 * v[4] - v[5] - v[6]) / 3.0, v[7], (2.0 * v[5] - v[6] - v[4]) / 3.0,
                         v[8], v[9], (2.0 * v[6] - v[4] - v[5]) / 3.0};
    double A[6], axes[9], w[3];
    for (int i = 0; i < 6; ++i) A[i] = Q[i];
    eig_jacobi(A, axes, w, 3, 0);
    std::printf(" atom %3d %3s:                     eigenvalues: %10.6lf %10.6lf %10.6lf\n", k + 1,
                mol_element_symbol(std::abs(mol->z[k])), w[0], w[1], w[2]);
    std::printf(" %10.6lf                           axes (x): %10.6lf %10.6lf %10.6lf\n", Q[0],
                axes[0], axes[3], axes[6]);
    std::printf(" %10.6lf %10.6lf                axes (y): %10.6lf %10.6lf %10.6lf\n", Q[1], Q[2],
                axes[1], axes[4], axes[7]);
    std::printf(" %10.6lf %10.6lf %10.6lf     axes (z): %10.6lf %10.6lf %10.6lf\n", Q[3], Q[4],
                Q[5], axes[2], axes[5], axes[8]);
  }
  std::printf("\n");
  std::fflush(stdout);
}

} // namespace

void prop_density_potential_derivs_at_nuclei(double* out, const double* D, const basis_rec* basis,
                                             const molecule_rec* mol) {
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  const DerivMap map;
  SummedArray sums(out, static_cast<i64>(kValues) * mol->natom);
  double* work = mem_take_doubles(HERMITE_WORK_DOUBLES);
  const double* mats[1] = {D};
  const int storage[1] = {0};
  density_rows(basis, mats, storage, 1, [&](int c, int d, double* block) {
    const Pairs P(basis, c, d, 0, 1, kPairThreshold);
    if (P.n == 0) return;
    gint_prim_2c_value(P.list, nullptr, basis->coords + 3 * c, basis->coords + 3 * d,
                       basis->sets[c], basis->sets[d], block, P.n, 1);
    pair_values_at_nuclei(sums.data(), P.list, P.n, mol, map, codes, work);
  });
  mem(work, 0, -1);
  sums.finish();
  sums.release();
}

void prop_nuclear_potential_derivs_at_nuclei(double* out, const molecule_rec* mol) {
  for (int k = 0; k < mol->natom; ++k) {
    double* o = out + kValues * k;
    const double* p = mol->coords + 3 * k;
    for (int b = 0; b < mol->natom; ++b) {
      const double q = mol->charge[b];
      if (b == k || q == 0.0) continue;
      const double d[3] = {p[0] - mol->coords[3 * b], p[1] - mol->coords[3 * b + 1],
                           p[2] - mol->coords[3 * b + 2]};
      const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      if (!(r2 > 0.0)) continue;  // coincident centres (ghost overlays) do not act
      const double r = std::sqrt(r2);
      const double r3 = r2 * r, r5 = r3 * r2;
      o[0] -= q / r;
      for (int i = 0; i < 3; ++i) o[1 + i] += q * d[i] / r3;
      // d2(-q/r)/di dj = -q (3 d_i d_j - r^2 delta_ij) / r^5
      for (int i = 0; i < 3; ++i) o[4 + i] -= q * (3.0 * d[i] * d[i] - r2) / r5;
      o[7] -= q * 3.0 * d[0] * d[1] / r5;
      o[8] -= q * 3.0 * d[0] * d[2] / r5;
      o[9] -= q * 3.0 * d[1] * d[2] / r5;
    }
  }
}

void prop_nuclear_density_efg(const char* molecule, const char* basis_name, const char* alpha,
                              const char* beta, int mode, int four) {
  if (four != 0)
    run_not_available("relativistic potential at the nuclei (int1e_density_potential_at_nuclei_rel)");
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  const int nat = mol->natom;
  const i64 nn = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  double* V = mem_take_doubles_master(static_cast<i64>(kValues) * nat + 1);
  double* D = mem_take_doubles_master(nn + 1);
  if (run_state.master) {
    read_density(D, alpha, beta, mode, nn);
    for (i64 i = 0; i < static_cast<i64>(kValues) * nat; ++i) V[i] = 0.0;
    if (mode > 0) prop_nuclear_potential_derivs_at_nuclei(V, mol);
  }
  prop_density_potential_derivs_at_nuclei(V, D, basis, mol);
  if (run_state.master) print_report(V, mol, mode);
  mem(mol, 0, -1);
}

} // namespace talvero
