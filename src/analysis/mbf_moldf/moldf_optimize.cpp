// Trust-region Newton steps over the MOLDF parameters. The Hessian is formed
// column by column, analytically (the change of the gradient along each
// parameter direction) or, on request, from central differences of the
// analytic gradient (first-order displacements U(I + hG), column 0 of D plus
// h times a chargeless column); the step is taken in its eigenbasis with a
// level shift. Every process applies the same broadcast step to its own copy of U
// and D, so all copies stay equal bit for bit.
#include "analysis/mbf_moldf/moldf_optimize.hpp"

#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

std::size_t moldf_opt_sz(int a) { return static_cast<std::size_t>(a); }

bool moldf_opt_has_density(const mbf_moldf_set& s, int z) {
  return s.qo[z] > 0 && s.c.lmax[z] >= 0 && s.c.n[z][0] >= 2;
}

void moldf_opt_bcast(std::vector<double>& v) {
  message_long(v.data(), static_cast<std::int64_t>(v.size()), MSG_DOUBLE, 0, 'b');
}

int moldf_opt_bcast_int(int x) {
  message(&x, 1, MSG_INT, 0, 'b');
  return x;
}

// Adds the step x (Nd + Nr) to the parameters: column 0 of D(Z) moves along
// its chargeless columns; U rotates first order (mode 0) or orthonormally
// (mode 1).
void moldf_opt_apply(const mbf_moldf_opt_args& a, const double* x, int nd, int mode) {
  const mbf_moldf_set& s = *a.s;
  int k = 0;
  if (a.density_params)
    for (int z = 0; z < s.c.count; ++z) {
      if (!moldf_opt_has_density(s, z)) continue;
      const int n0 = s.c.n[z][0];
      double* d = a.D->at(z, 0);
      for (int j = 1; j < n0; ++j, ++k)
        for (int p = 0; p < n0; ++p) d[p] += x[k] * d[moldf_opt_sz(j) * n0 + p];
    }
  if (a.rotation_params) mbf_rotate_coefficients(x + nd, *a.U, *a.U, s.c, 0, mode);
}

struct moldf_opt_saved {
  std::vector<double> U, D;
};

void moldf_opt_save(moldf_opt_saved& sv, const mbf_moldf_opt_args& a) {
  sv.U = a.U->data;
  sv.D = a.D->data;
}

void moldf_opt_restore(const moldf_opt_saved& sv, const mbf_moldf_opt_args& a) {
  std::copy(sv.U.begin(), sv.U.end(), a.U->data.begin());
  std::copy(sv.D.begin(), sv.D.end(), a.D->data.begin());
}

// Parameter gradient row += the map of the block gradients GD (column 0 of
// each D(Z), along its chargeless columns) and GU (through the rotation
// generators of Ub).
void moldf_opt_map(double* row, const mbf_block_table& GD, const mbf_block_table& GU,
                   const mbf_block_table& Ub, const mbf_moldf_opt_args& a, int nd) {
  const mbf_moldf_set& s = *a.s;
  int k = 0;
  if (a.density_params)
    for (int z = 0; z < s.c.count; ++z) {
      if (!moldf_opt_has_density(s, z)) continue;
      const int n0 = s.c.n[z][0];
      const double* d = a.D->at(z, 0);
      const double* gd = GD.at(z, 0);
      for (int j = 1; j < n0; ++j, ++k)
        for (int q = 0; q < n0; ++q) row[k] += d[moldf_opt_sz(j) * n0 + q] * gd[q];
    }
  if (a.rotation_params) mbf_rotation_gradient(row + nd, GU, Ub, s.c, 0);
}

bool moldf_opt_has_element(const mbf_moldf_set& s, int i, int z) {
  const mbf_molecule mol = s.molecule(i);
  for (int k = 0; k < mol.natom; ++k)
    if (mol.atoms[k] == z) return true;
  return false;
}

// Analytic Hessian (master, column i at H[i nx]): per parameter the
// direction in U and D, and for every molecule that holds an atom of its
// element the change of its gradient along it, summed in molecule order.
void moldf_opt_hessian(double* H, const mbf_moldf_opt_args& a, int nd, int nx,
                       const std::vector<int>& z_of) {
  const mbf_moldf_set& s = *a.s;
  mbf_block_table dU = *a.U, dD = *a.D, dGU = *a.U, dGD = *a.D;
  // The fits and first-order U gradients of the own molecules, once.
  std::vector<mbf_moldf_fit> fits(moldf_opt_sz(s.n_mol));
  std::vector<mbf_block_table> GU(moldf_opt_sz(s.n_mol));
  for (int m = 0; m < s.n_mol; ++m) {
    if (s.owner[m] != run_state.rank || s.weights[m] == 0.0) continue;
    mbf_moldf_molecule_fit(&fits[moldf_opt_sz(m)], *a.D, *a.U, s, m);
    mbf_block_table& G = GU[moldf_opt_sz(m)];
    G = *a.U;
    std::fill(G.data.begin(), G.data.end(), 0.0);
    double p[2];
    mbf_moldf_molecule_second(p, nullptr, &G, nullptr, nullptr, *a.D, *a.U, nullptr, nullptr, s, m,
                              &fits[moldf_opt_sz(m)]);
  }
  std::vector<double> e(moldf_opt_sz(nx - nd)), slots(moldf_opt_sz(s.n_mol) * nx), col(moldf_opt_sz(nx));
  for (int i = 0; i < nx; ++i) {
    std::fill(dU.data.begin(), dU.data.end(), 0.0);
    std::fill(dD.data.begin(), dD.data.end(), 0.0);
    if (i < nd) {
      int k = 0;
      for (int z = 0; z < s.c.count; ++z) {
        if (!moldf_opt_has_density(s, z)) continue;
        const int n0 = s.c.n[z][0];
        if (i < k + n0 - 1) {
          const double* d = a.D->at(z, 0) + moldf_opt_sz(i - k + 1) * n0;
          std::copy(d, d + n0, dD.at(z, 0));
          break;
        }
        k += n0 - 1;
      }
    } else {
      std::fill(e.begin(), e.end(), 0.0);
      e[moldf_opt_sz(i - nd)] = 1.0;
      mbf_rotate_coefficients(e.data(), dU, *a.U, s.c, 0, -1);
    }
    std::fill(slots.begin(), slots.end(), 0.0);
    for (int m = 0; m < s.n_mol; ++m) {
      if (s.owner[m] != run_state.rank || s.weights[m] == 0.0) continue;
      if (!moldf_opt_has_element(s, m, z_of[moldf_opt_sz(i)])) continue;
      std::fill(dGU.data.begin(), dGU.data.end(), 0.0);
      std::fill(dGD.data.begin(), dGD.data.end(), 0.0);
      double p[2];
      mbf_moldf_molecule_second(p, nullptr, nullptr, &dGD, &dGU, *a.D, *a.U, &dD, &dU, s, m,
                                &fits[moldf_opt_sz(m)]);
      double* row = slots.data() + moldf_opt_sz(m) * nx;
      moldf_opt_map(row, dGD, dGU, *a.U, a, nd);
      if (i >= nd) mbf_rotation_gradient(row + nd, GU[moldf_opt_sz(m)], dU, s.c, 0);
    }
    mbf_moldf_ordered_sum(col.data(), slots, s.n_mol, nx);
    if (run_state.master) std::copy(col.begin(), col.end(), H + moldf_opt_sz(i) * nx);
  }
}

// The objective from the summed pairs (master).
double moldf_opt_objective(const double* pairs, const mbf_moldf_opt_args& a) {
  const mbf_moldf_set& s = *a.s;
  double F = 0.0;
  for (int i = 0; i < s.n_mol; ++i)
    F += s.weights[i] * ((pairs[2 * i] + a.ref[2 * i]) + s.w1 * (pairs[2 * i + 1] + a.ref[2 * i + 1]));
  return F;
}

} // namespace

void mbf_moldf_param_counts(int* nd, int* nr, const mbf_moldf_set& s, bool density, bool rotation) {
  *nd = 0;
  if (density)
    for (int z = 0; z < s.c.count; ++z)
      if (moldf_opt_has_density(s, z)) *nd += s.c.n[z][0] - 1;
  *nr = rotation ? mbf_rotation_param_count(s.c, 0) : 0;
}

std::vector<int> mbf_moldf_param_elements(const mbf_moldf_set& s, bool density, bool rotation) {
  std::vector<int> z_of;
  if (density)
    for (int z = 0; z < s.c.count; ++z)
      if (moldf_opt_has_density(s, z)) z_of.insert(z_of.end(), moldf_opt_sz(s.c.n[z][0] - 1), z);
  if (rotation)
    for (int z = 0; z < s.c.count; ++z)
      for (int l = 0; l <= s.c.lmax[z]; ++l) {
        const int n = s.c.n[z][l], o = s.c.nc[z][l] + s.c.no[z][l];
        if (n > o && o > 0) z_of.insert(z_of.end(), moldf_opt_sz((n - o) * o), z);
      }
  return z_of;
}

double mbf_moldf_evaluate(double* g, double* pairs, const mbf_moldf_opt_args& a, int only_z) {
  const mbf_moldf_set& s = *a.s;
  int nd = 0, nr = 0;
  mbf_moldf_param_counts(&nd, &nr, s, a.density_params, a.rotation_params);
  const int nx = g ? nd + nr : 0;
  // Per molecule its pair and its parameter gradient, summed in molecule
  // order on the master.
  const int len = 2 + nx;
  std::vector<double> slots(moldf_opt_sz(s.n_mol) * len, 0.0), sum(moldf_opt_sz(len));
  mbf_block_table GU = *a.U, GD = *a.D;
  for (int i = 0; i < s.n_mol; ++i) {
    if (s.owner[i] != run_state.rank) continue;
    if (only_z >= 0 && (s.weights[i] == 0.0 || !moldf_opt_has_element(s, i, only_z))) continue;
    double* row = slots.data() + moldf_opt_sz(i) * len;
    if (g) {
      std::fill(GU.data.begin(), GU.data.end(), 0.0);
      std::fill(GD.data.begin(), GD.data.end(), 0.0);
    }
    mbf_moldf_molecule_terms(row, g ? &GD : nullptr, g ? &GU : nullptr, *a.D, *a.U, s, i);
    if (!g) continue;
    moldf_opt_map(row + 2, GD, GU, *a.U, a, nd);
  }
  // Pairs: every molecule's own slot.
  message_long(slots.data(), static_cast<std::int64_t>(slots.size()), MSG_DOUBLE, 0, '+');
  if (!run_state.master) return 0.0;
  std::fill(sum.begin(), sum.end(), 0.0);
  for (int i = 0; i < s.n_mol; ++i) {
    const double* row = slots.data() + moldf_opt_sz(i) * len;
    pairs[2 * i] = row[0];
    pairs[2 * i + 1] = row[1];
    for (int k = 2; k < len; ++k) sum[moldf_opt_sz(k)] += row[k];
  }
  if (g) std::copy(sum.begin() + 2, sum.end(), g);
  return moldf_opt_objective(pairs, a);
}

void mbf_moldf_optimize(const mbf_moldf_opt_args& a) {
  const mbf_moldf_set& s = *a.s;
  const bool master = run_state.master != 0;
  int nd = 0, nr = 0;
  mbf_moldf_param_counts(&nd, &nr, s, a.density_params, a.rotation_params);
  const int nx = nd + nr;
  const std::vector<int> z_of = mbf_moldf_param_elements(s, a.density_params, a.rotation_params);
  if (master) std::printf("\n Nx=%d,%d\n\n", nx, nd);
  moldf_opt_bcast(a.U->data);
  moldf_opt_bcast(a.D->data);

  const double h = 1e-4;
  std::vector<double> g(moldf_opt_sz(nx)), gp(g), gm(g), H(moldf_opt_sz(nx) * nx), Hp,
      V(moldf_opt_sz(nx) * nx), ev(g), gq(g), q(g), step(g), x(g);
  std::vector<double> trial_pairs(moldf_opt_sz(2 * s.n_mol));
  moldf_opt_saved base;
  int converged = 0;
  for (int t = 0;; ++t) {
    const double F = mbf_moldf_evaluate(g.data(), a.pairs, a);
    double gmax = 0.0;
    if (master) {
      std::printf("\n iteration %2d: F=%14.12lf\n", t, F);
      for (int i = 0; i < s.n_mol; ++i)
        std::printf(" %-32s e=%10.8lf,%10.8lf\n", (*a.names)[moldf_opt_sz(i)].c_str(),
                    a.pairs[2 * i] + a.ref[2 * i], a.pairs[2 * i + 1] + a.ref[2 * i + 1]);
      for (double v : g) gmax = std::max(gmax, std::fabs(v));
      std::fflush(stdout);
    }
    if (converged || t + 1 >= a.iterations) break;

    // Hessian: analytic columns, or with numeric set central differences of
    // the gradient with a check line per parameter; column i changes only
    // the molecules that hold an atom of its element.
    if (a.numeric == 0) {
      moldf_opt_hessian(H.data(), a, nd, nx, z_of);
    } else {
      moldf_opt_save(base, a);
      for (int i = 0; i < nx; ++i) {
        std::fill(x.begin(), x.end(), 0.0);
        x[moldf_opt_sz(i)] = h;
        moldf_opt_apply(a, x.data(), nd, 0);
        const double Fp = mbf_moldf_evaluate(gp.data(), trial_pairs.data(), a, z_of[moldf_opt_sz(i)]);
        moldf_opt_restore(base, a);
        x[moldf_opt_sz(i)] = -h;
        moldf_opt_apply(a, x.data(), nd, 0);
        const double Fm = mbf_moldf_evaluate(gm.data(), trial_pairs.data(), a, z_of[moldf_opt_sz(i)]);
        moldf_opt_restore(base, a);
        if (!master) continue;
        for (int j = 0; j < nx; ++j)
          H[moldf_opt_sz(i) * nx + j] = (gp[moldf_opt_sz(j)] - gm[moldf_opt_sz(j)]) / (2.0 * h);
        std::printf(" g(%3d)=%12.8lf, %11.8lf\n", i + 1, g[moldf_opt_sz(i)],
                    g[moldf_opt_sz(i)] - (Fp - Fm) / (2.0 * h));
      }
    }
    moldf_opt_save(base, a);

    double d = 0.0;
    if (master) {
      // Symmetrise, diagonalise, and take the trust step in the eigenbasis.
      Hp.assign(moldf_opt_sz(nx) * (nx + 1) / 2, 0.0);
      for (int j = 0; j < nx; ++j)
        for (int i = 0; i <= j; ++i)
          Hp[moldf_opt_sz(j) * (j + 1) / 2 + i] =
              0.5 * (H[moldf_opt_sz(i) * nx + j] + H[moldf_opt_sz(j) * nx + i]);
      if (nx > 0) eig_sym(Hp.data(), V.data(), ev.data(), nx);
      for (int k = 0; k < nx; ++k) {
        double sum = 0.0;
        for (int j = 0; j < nx; ++j) sum += V[moldf_opt_sz(k) * nx + j] * g[moldf_opt_sz(j)];
        gq[moldf_opt_sz(k)] = sum;
      }
      vec_trust_step_eigbasis(step.data(), q.data(), gq.data(), ev.data(), V.data(), nullptr,
                              a.trust, nx, nx, 1);
      for (double v : step) d = std::max(d, std::fabs(v));
      converged = d <= a.tolerance ? 1 : 0;
      std::printf(" g=%12.10lf d=%12.10lf\n", gmax, d);
      if (a.print >= 2 || (a.print == 1 && (converged || t + 2 >= a.iterations))) {
        std::printf(" g:\n");
        out_print_matrix(gq.data(), 1, -nx, 8);
        std::printf(" d:\n");
        out_print_matrix(q.data(), 1, -nx, 8);
        std::printf(" h:\n");
        out_print_matrix(ev.data(), 1, -nx, 8);
        std::printf(" C:\n");
        out_print_matrix(V.data(), nx, nx, 8);
      }
      std::fflush(stdout);
    }
    converged = moldf_opt_bcast_int(converged);

    // Halving line search from the saved point.
    int accepted = 0;
    double c = 1.0;
    for (int trial = 0; trial < a.trials; ++trial) {
      if (master && trial > 0)
        vec_trust_step_eigbasis(step.data(), q.data(), gq.data(), ev.data(), V.data(), nullptr,
                                c * d, nx, nx, 1);
      moldf_opt_bcast(step);
      moldf_opt_restore(base, a);
      moldf_opt_apply(a, step.data(), nd, 1);
      const double Fn = mbf_moldf_evaluate(nullptr, trial_pairs.data(), a);
      if (master) {
        accepted = Fn <= F ? 1 : 0;
        std::printf("%cc=%8.6lf dF=%13.10lf\n", accepted ? '*' : ' ', c, Fn - F);
        std::fflush(stdout);
      }
      accepted = moldf_opt_bcast_int(accepted);
      if (accepted) break;
      c *= 0.5;
    }
    if (!accepted) {
      // Every trial went uphill: the saved point is the best one seen. Keep
      // it and end the stage there rather than step uphill.
      moldf_opt_restore(base, a);
      if (master) {
        std::printf(" no decrease in %d trials: the start point is kept, F=%14.12lf\n", a.trials, F);
        std::fflush(stdout);
      }
      converged = 1;
    }
  }
}

} // namespace talvero
