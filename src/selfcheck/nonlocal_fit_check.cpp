#include "selfcheck/nonlocal_fit_check.hpp"

#include "dft/dispersion/c6_grid.hpp"
#include "dft/dispersion/c6_kernel.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kDf6ValueThreshold = 5.421010862427522e-20;  // 2^-64
constexpr double kDf6WeightShift = 2.938735877055719e-39;     // 2^-128
// The damping length of the kernel and the two-centre parameter a^2.
constexpr double kDf6Damping = 4.0;
constexpr double kDf6Damping2 = 16.0;

// The kernel parameters: the VV10 C and b, the damping length. The block
// has no blend width, so the local quantities use the plain frequency
// ratio u = kappa/w0 (local mode 1), which reads no other parameter.
constexpr c6_params kDf6Params{0.0093, 5.9, 0.0, kDf6Damping, 0.0};
constexpr int kDf6LocalMode = 1;

// Own run of points of this process: first, count.
struct Df6PointRun {
  int first = 0, count = 0;
};

Df6PointRun df6_own_points(int G) {
  const int p = run_state.rank, np = run_state.nproc;
  return {p * (G / np) + std::min(p, G % np), (G + np - 1 - p) / np};
}

void df6_sum_and_share(double* x, i64 n) {
  message_long(x, n, MSG_DOUBLE, 0, '+');
  message_long(x, n, MSG_DOUBLE, 0, 'b');
}

} // namespace

double test_df6_fitted_energy(const double* c, const basis_rec* fit) {
  const int nf = fit->nf;
  const i64 P = static_cast<i64>(nf) * (nf + 1) / 2;
  const bool master = run_state.master;
  double* K = mem_take_doubles_master(3 * P + 4 * static_cast<i64>(nf) + 1);
  double* K2 = K;
  double* K3 = master ? K2 + P : nullptr;
  double* K4 = master ? K3 + P : nullptr;
  int2e_aux_coulomb_metric(K2, fit, 2, kDf6Damping2);
  int2e_aux_coulomb_metric(K3, fit, 3, kDf6Damping2);
  int2e_aux_coulomb_metric(K4, fit, 4, kDf6Damping2);
  double e = 0.0;
  if (master) {
    // The operators w^(n+1) n!/(r^2 + w)^(n+1) as the powers m^3, a^2 m^4
    // and a^4 m^5 of m = 1/(r^2 + a^2).
    vec_scale(K2, P, 1.0 / 8192.0);
    vec_scale(K3, P, 1.0 / 24576.0);
    vec_scale(K4, P, 1.0 / 98304.0);
    const double* c1 = c;
    const double* c2 = c + nf;
    const double* c3 = c + 2 * static_cast<i64>(nf);
    const double* c4 = c + 3 * static_cast<i64>(nf);
    double* u = K4 + P;
    // u1 = K2 c1 + 3 K3 c1 - 8 K4 c1 - 1.5 K3 c2 + K4 c2.
    mat_vec_mult(K2, c1, u, nf, nf, 0, 1.0, 0.0);
    mat_vec_mult(K3, c1, u, nf, nf, 0, 3.0, 1.0);
    mat_vec_mult(K4, c1, u, nf, nf, 0, -8.0, 1.0);
    mat_vec_mult(K3, c2, u, nf, nf, 0, -1.5, 1.0);
    mat_vec_mult(K4, c2, u, nf, nf, 0, 1.0, 1.0);
    double s = vec_dot(c1, u, nf);
    // u2 = -1.5 K3 c1 + K4 c1.
    mat_vec_mult(K3, c1, u, nf, nf, 0, -1.5, 0.0);
    mat_vec_mult(K4, c1, u, nf, nf, 0, 1.0, 1.0);
    s += vec_dot(c2, u, nf);
    mat_vec_mult(K4, c3, u, nf, nf, 0, 2.8, 0.0);
    s += vec_dot(c3, u, nf);
    mat_vec_mult(K4, c4, u, nf, nf, 0, 3.2, 0.0);
    s += vec_dot(c4, u, nf);
    e = -0.75 * s;
  }
  mem_give_master(K);
  return e;
}

void test_df6_nonlocal_fit_check(record_name<molecule_rec> molecule, record_name<basis_rec> basis,
                                 record_name<basis_rec> fit_basis, record_name<double> density,
                                 record_name<grid_rec> grid, record_name<double> weights) {
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* orb = bas_load(1, basis, mol);
  basis_rec* fit = bas_load(1, fit_basis, mol);
  grid_rec* g = mol_load_grid(1, grid);
  const bool master = run_state.master;
  const int N = orb->nf, Nf = fit->nf, G = g->npoints[0];
  const i64 PN = static_cast<i64>(N) * (N + 1) / 2;
  const i64 PF = static_cast<i64>(Nf) * (Nf + 1) / 2;
  const i64 NF = Nf, NF2 = NF * NF, G4 = 4 * static_cast<i64>(G);
  const double cutoff = g->cutoff[0];

  // One block: D, points, weights, R, Q, P, f, S, V, e, Sinv, v|c, the
  // own values handed to the projections.
  const i64 total = PN + 3 * static_cast<i64>(G) + G + 3 * G4 + G + PF + NF2 + NF + PF +
                    10 * NF + G + 1;
  double* D = mem_take_doubles(total);
  double* xyz = D + PN;
  double* w = xyz + 3 * static_cast<i64>(G);
  double* R = w + G;
  double* Q = R + G4;
  double* Pot = Q + G4;
  double* f = Pot + G4;
  double* S = f + G;
  double* V = S + PF;
  double* e = V + NF2;
  double* Sinv = e + NF;
  double* v = Sinv + PF;
  double* c = v + 5 * NF;
  double* own = c + 5 * NF;
  if (master) {
    rec_read_as(density, D, PN);
    grid_c6_points(xyz, mol, g, 1);
    rec_read_as(weights, w, G);
  }
  message_long(D, PN, MSG_DOUBLE, 0, 'b');
  message_long(xyz, 3 * static_cast<i64>(G), MSG_DOUBLE, 0, 'b');
  message_long(w, G, MSG_DOUBLE, 0, 'b');

  // Inverse overlap of the fit basis, every eigenvalue kept.
  int1e_overlap(S, fit, kDf6ValueThreshold);
  eig_sym_mpi(S, V, e, Nf);
  if (master) mat_scale_rows_pow(V, e, Nf, Nf, 1);
  mat_mult(V, V, Sinv, Nf, Nf, Nf, 1.0, 0.0, 1, -1, 0);

  // Density, gradient and the four weighted quantities at the own points.
  const Df6PointRun run = df6_own_points(G);
  std::fill(R, R + 2 * G4, 0.0);
  if (run.count > 0) {
    grid_density_on_points(R + 4 * static_cast<i64>(run.first),
                           xyz + 3 * static_cast<i64>(run.first), D, orb, 1, run.count, cutoff);
    for (int k = run.first; k < run.first + run.count; ++k)
      xc_c6_local(Q + 4 * static_cast<i64>(k),
                  *reinterpret_cast<const c6_point_rec*>(R + 4 * static_cast<i64>(k)), kDf6Params, 4,
                  kDf6LocalMode, w[k]);
  }
  df6_sum_and_share(R, 2 * G4);

  // Projections: the density with the weights, the quantities (weighted
  // already) with unit weights.
  const double* own_xyz = xyz + 3 * static_cast<i64>(run.first);
  double* ones = f;  // unit weights of the own points
  std::fill(ones, ones + std::max(run.count, 0), 1.0);
  for (int j = 0; j < 5; ++j) {
    for (int k = 0; k < run.count; ++k) {
      const i64 p = 4 * static_cast<i64>(run.first + k);
      own[k] = j == 0 ? R[p] : Q[p + j - 1];
    }
    const double* pw = j == 0 ? w + run.first : ones;
    if (run.count > 0)
      grid_fit_project_points(v + j * NF, own, pw, own_xyz, fit, run.count, kDf6ValueThreshold);
    else
      std::fill(v + j * NF, v + (j + 1) * NF, 0.0);
  }
  message_long(v, 5 * NF, MSG_DOUBLE, 0, '+');
  if (master) {
    mat_mult_blocked(Sinv, v, c, Nf, Nf, 5, 1.0, 0.0, 0, 1, 1);
    std::printf("v,c:\n");
    out_print_matrix(v, Nf, 10, 0);
    std::fflush(stdout);
  }
  message_long(c, 5 * NF, MSG_DOUBLE, 0, 'b');

  // Each fitted function against its grid values.
  for (int j = 0; j < 5; ++j) {
    std::fill(f, f + G, 0.0);
    if (run.count > 0)
      grid_fit_values_on_points(f + run.first, c + j * NF, own_xyz, fit, run.count,
                                kDf6ValueThreshold);
    message_long(f, G, MSG_DOUBLE, 0, '+');
    if (!master) continue;
    double sx = 0.0, sf = 0.0, sxx = 0.0, sdd = 0.0;
    for (int k = 0; k < G; ++k) {
      const i64 p = 4 * static_cast<i64>(k);
      const double x = j == 0 ? R[p] : Q[p + j - 1] / (w[k] + kDf6WeightShift);
      sx += w[k] * x;
      sf += w[k] * f[k];
      sxx += w[k] * x * x;
      sdd += w[k] * (x - f[k]) * (x - f[k]);
    }
    std::printf("s = %12.8lf %12.8lf", sx, sf);
    std::printf(" ss = %12.8lf %12.8lf\n", sxx, sdd);
  }

  // Grid energy: the pair sum of the quantities.
  std::fill(Pot, Pot + G4, 0.0);
  c6_pair_args args;
  args.Q = Q;
  args.R = xyz;
  args.n = G;
  args.natoms = mol->natom;
  args.form = 4;
  args.a = kDf6Damping;
  xc_c6_pair_potential(Pot, args);
  df6_sum_and_share(Pot, G4);
  if (master) std::printf("E = %12.8lf\n", vec_dot(Q, Pot, G4));

  // Fitted energy from the fitted quantities (columns 1 .. 4 of c).
  const double ef = test_df6_fitted_energy(c + NF, fit);
  if (master) {
    std::printf("E = %12.8lf\n", ef);
    std::fflush(stdout);
  }
  mem(D, 0, -1);
  mem(mol, 0, -1);
}

} // namespace talvero
