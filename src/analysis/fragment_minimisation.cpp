// Direct minimisation of atomic fragments by truncated Newton steps.
#include "analysis/fragment_minimisation.hpp"

#include "dft/solid_harmonics.hpp"
#include "numeric/small_utilities.hpp"
#include "numeric/splines.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using dvec = std::vector<double>;

int components(int L) { return (L + 1) * (L + 1); }

// Tables run over atom, then angular component, then radial point: entry (A, c, k) is at (nc * A +
// c) * nr + k. With L = 1 and nr = 50, atom 2 starts at 4 * 2 * 50 = 400.
i64 table_len(const fragment_grid_rec& g, int L) {
  return static_cast<i64>(components(L)) * g.natom * g.nr;
}

double* atom_tables(double* F, const fragment_grid_rec& g, int L, int B) {
  return F + static_cast<i64>(components(L)) * B * g.nr;
}
const double* atom_tables(const double* F, const fragment_grid_rec& g, int L, int B) {
  return F + static_cast<i64>(components(L)) * B * g.nr;
}

void bcast(dvec& v) { message(v.data(), static_cast<int>(v.size()), MSG_DOUBLE, 0, 'b'); }
void reduce(dvec& v) { message(v.data(), static_cast<int>(v.size()), MSG_DOUBLE, 0, '+'); }
double dot(const dvec& a, const dvec& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// Fragment values of all atoms at one point and the model density.
double model_density(double* v, const double* F, const double* x, const fragment_grid_rec& g,
                     const iaf_form& f) {
  double rho0 = 0.0;
  for (int B = 0; B < g.natom; ++B) {
    v[B] = prop_iaf_fragment_value(atom_tables(F, g, f.L, B), x, g.coords + 3 * B, f.map, f.L);
    rho0 += f.amplitude ? v[B] * v[B] : v[B];
  }
  return rho0;
}

// First factor u = dE/drho0 at a point and the point's energy term.
double first_factor(double* e, double rho0, double rho, const iaf_form& f) {
  if (!f.logarithmic) {
    *e = 0.5 * (rho0 - rho) * (rho0 - rho);
    return rho0 - rho;
  }
  *e = 0.0;
  if (rho <= 0.0) return 1.0;
  if (rho0 <= 0.0) return 0.0;
  *e = rho0 - rho - rho * std::log(rho0 / rho);
  // Derivative of the logarithmic term, zero at rho0 = rho. For rho = 1 and rho0 = 2 the term is 2
  // - 1 - ln 2 = 0.307 and the factor is 0.5.
  return 1.0 - rho / rho0;
}

// Second factor d2E/drho0^2; *first_zero when the first factor is taken as 0.
double second_factor(bool* first_zero, double rho0, double rho, const iaf_form& f) {
  *first_zero = false;
  if (!f.logarithmic) return 1.0;
  if (rho <= 0.0) {
    *first_zero = true;
    return 1.0;
  }
  // rho / rho0^2 is of no use for such a rho0; 1 / rho is its value at rho0 = rho.
  if (rho0 <= 0.0) return 1.0 / rho;
  return rho / (rho0 * rho0);
}

// Collective E and gradient over all processes (master's F).
double energy_gradient(dvec* grad, const dvec& F, const fragment_grid_rec& g,
                       const fragment_points_rec& pts, const iaf_form& f) {
  // The broadcast goes into a copy, so the caller's F stays untouched on every process. All
  // processes must agree on whether grad is null, since its reduction is a collective call.
  dvec Fb(F);
  bcast(Fb);
  double E = 0.0;
  prop_iaf_functional(&E, grad ? grad->data() : nullptr, Fb.data(), g, pts, f);
  if (grad) reduce(*grad);
  message(&E, 1, MSG_DOUBLE, 0, '+');
  return E;
}

dvec hessian_times(const dvec& F, const dvec& V, const fragment_grid_rec& g,
                   const fragment_points_rec& pts, const iaf_form& f) {
  dvec Fb(F), Vb(V), HV(F.size());
  bcast(Fb);
  bcast(Vb);
  prop_iaf_hessian_vector(HV.data(), Fb.data(), Vb.data(), g, pts, f);
  reduce(HV);
  return HV;
}

} // namespace

// Counterpart of the fragment evaluation: spreads scalar over the table entries that contribute at
// the point. Map, cut-off and harmonics must match prop_iaf_fragment_value, or the gradient no
// longer belongs to the energy. Adds to F_A, so callers clear the tables first.
void prop_iaf_fragment_deposit(double scalar, double* F_A, const double* point,
                               const double* centre, const iaf_radial_map& map, int L) {
  const double u[3] = {point[0] - centre[0], point[1] - centre[1], point[2] - centre[2]};
  const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  // Fractional radial index: with n = 99, a mapped radius of 0.5 gives t = 100 * 0.5 - 1 = 49.
  const double t = (map.n + 1.0) * spf_radial_map(map.m, len, map.a) - 1.0;
  if (t > map.nr - 1) return;  // the fragment values vanish there
  const int nc = components(L);
  // Nine entries hold the (L + 1)^2 components up to L = 2, so L must not exceed 2.
  double v[9] = {scalar};
  if (L > 0) {
    double work[24];
    // At the centre itself u is zero, and s = 1 keeps the direction zero instead of dividing 0 by
    // 0.
    const double s = len > 0.0 ? 1.0 / len : 1.0;
    work[0] = 1.0;
    work[1] = u[0] * s;
    work[2] = u[1] * s;
    work[3] = u[2] * s;
    bfg_solid_harmonics(v, work, L);
    for (int c = 0; c < nc; ++c) v[c] *= scalar;
  }
  spf_interp8_tables_add(F_A, v, map.nr, nc, t);
}

// Covers the own points only: E and grad are partial sums until they are added up over the
// processes, as energy_gradient does.
void prop_iaf_functional(double* E, double* grad, const double* F, const fragment_grid_rec& g,
                         const fragment_points_rec& pts, const iaf_form& f) {
  if (grad) std::fill(grad, grad + table_len(g, f.L), 0.0);
  dvec v(static_cast<std::size_t>(g.natom));
  double e = 0.0;
  for (i64 p = 0; p < pts.size(); ++p) {
    const double* x = pts.xyz.data() + 3 * p;
    const double w = pts.w[static_cast<std::size_t>(p)];
    const double rho = pts.rho[static_cast<std::size_t>(p)];
    const double rho0 = model_density(v.data(), F, x, g, f);
    double ep = 0.0;
    const double u = first_factor(&ep, rho0, rho, f);
    e += w * ep;
    if (!grad) continue;
    for (int B = 0; B < g.natom; ++B) {
      // Chain rule for rho0 as the sum of v_B^2: w = 0.5, u = 0.2 and v_B = 3 deposit 2 * 0.5 *
      // 0.2 * 3 = 0.6.
      const double s = f.amplitude ? 2.0 * w * u * v[static_cast<std::size_t>(B)] : w * u;
      prop_iaf_fragment_deposit(s, atom_tables(grad, g, f.L, B), x, g.coords + 3 * B, f.map, f.L);
    }
  }
  *E = e;
}

void prop_iaf_hessian_vector(double* HV, const double* F, const double* V,
                             const fragment_grid_rec& g, const fragment_points_rec& pts,
                             const iaf_form& f) {
  std::fill(HV, HV + table_len(g, f.L), 0.0);
  const int N = g.natom;
  dvec v(static_cast<std::size_t>(N)), dv(static_cast<std::size_t>(N));
  for (i64 p = 0; p < pts.size(); ++p) {
    const double* x = pts.xyz.data() + 3 * p;
    const double w = pts.w[static_cast<std::size_t>(p)];
    const double rho = pts.rho[static_cast<std::size_t>(p)];
    const double rho0 = model_density(v.data(), F, x, g, f);
    double drho = 0.0;
    for (int B = 0; B < N; ++B) {
      dv[static_cast<std::size_t>(B)] =
          prop_iaf_fragment_value(atom_tables(V, g, f.L, B), x, g.coords + 3 * B, f.map, f.L);
      drho += f.amplitude ? 2.0 * v[static_cast<std::size_t>(B)] * dv[static_cast<std::size_t>(B)]
                          : dv[static_cast<std::size_t>(B)];
    }
    bool first_zero = false;
    const double u2 = second_factor(&first_zero, rho0, rho, f);
    double ep = 0.0;
    const double u = first_zero ? 0.0 : first_factor(&ep, rho0, rho, f);
    for (int B = 0; B < N; ++B) {
      const std::size_t b = static_cast<std::size_t>(B);
      // Derivative of 2 w u v_B along V: the first part comes from the change of u, the second
      // from that of v_B. As u is negative where rho0 < rho, the Hessian of the amplitude form
      // need not be positive.
      const double s = f.amplitude ? 2.0 * (w * u2 * drho * v[b] + w * u * dv[b]) : w * u2 * drho;
      prop_iaf_fragment_deposit(s, atom_tables(HV, g, f.L, B), x, g.coords + 3 * B, f.map, f.L);
    }
  }
}

// Approximate diagonal of the Hessian: the points of a shell count only towards their own atom and
// radius, and all angular components share the value. Partial until reduced over the processes.
void prop_iaf_preconditioner(double* P, const fragment_grid_rec& g,
                             const fragment_points_rec& pts, const iaf_form& f) {
  std::fill(P, P + table_len(g, f.L), 0.0);
  const dvec& omega = pts.omega.empty() ? pts.w : pts.omega;
  const int nc = components(f.L);
  for (int si = 0; si < pts.count; ++si) {
    const int s = pts.first + si, A = s / g.nr, k = s % g.nr;
    double sum = 0.0;
    for (i64 p = pts.start[static_cast<std::size_t>(si)];
         p < pts.start[static_cast<std::size_t>(si) + 1]; ++p) {
      const double ow = omega[static_cast<std::size_t>(p)] * g.W[k];
      const double rho = pts.rho[static_cast<std::size_t>(p)];
      // Second derivative at rho0 = rho: 1, or 1 / rho in the logarithmic form. Amplitudes add the
      // factor (2 v)^2, and with v^2 replaced by rho this gives 4 rho, or 4 where rho cancels.
      if (!f.amplitude)
        sum += f.logarithmic ? (rho > 0.0 ? ow / rho : ow) : ow;
      else
        sum += f.logarithmic ? 4.0 * ow : 4.0 * rho * ow;
    }
    for (int c = 0; c < nc; ++c) P[(static_cast<i64>(nc) * A + c) * g.nr + k] = sum;
  }
}

// Each outer iteration takes a Newton step, found by preconditioned conjugate gradients from
// Hessian-vector products alone. F_io is read and written on the master only. The returned E
// belongs to the last gradient evaluation; when all outer iterations are used up, F_io is one step
// further on.
double prop_iaf_minimise_penalty(double* F_io, const fragment_grid_rec& g,
                                 const fragment_points_rec& pts, const iaf_form& f, double mu,
                                 int outer, int inner) {
  if (mu > 0.0)
    run_not_available("share-dipole penalty of the fragment minimisation (prop_iaf_share_dipoles)");
  const bool master = run_state.master != 0;
  const std::size_t M = static_cast<std::size_t>(table_len(g, f.L));
  dvec F(F_io, F_io + (master ? M : 0)), g_(M), P(M);
  F.resize(M);
  prop_iaf_preconditioner(P.data(), g, pts, f);
  reduce(P);
  // Entries that no point reaches keep their values.
  auto precondition = [&](const dvec& r) {
    dvec z(M);
    for (std::size_t i = 0; i < M; ++i) z[i] = P[i] > 0.0 ? r[i] / P[i] : 0.0;
    return z;
  };
  double E = 0.0;
  for (int it = 0; it < outer; ++it) {
    E = energy_gradient(&g_, F, g, pts, f);
    int stop = 0;
    if (master) {
      const double gamma = std::sqrt(std::max(dot(g_, precondition(g_)), 0.0));
      std::printf(" Iter=%2d: E=%17.15lf g=%12.10lf\n", it, E, gamma);
      std::fflush(stdout);
      stop = gamma <= 1e-6 ? 1 : 0;
    }
    message(&stop, 1, MSG_INT, 0, 'b');
    if (stop) break;
    // r is the residual H step + g, which equals the gradient while step is zero; the update with
    // alpha * Hd keeps it so.
    dvec r = g_, step(M, 0.0), d, Hd, d_prev, Hd_prev;
    for (int j = 0; j < inner; ++j) {
      int done = 0;
      dvec z;
      if (master) {
        z = precondition(r);
        const double gz = std::sqrt(std::max(dot(r, z), 0.0));
        std::printf(" iter=%2d: g=%12.10lf\n", j, gz);
        // The last inner iteration only prints its norm: inner = 10 allows at most 9 Hessian
        // products, and inner = 1 leaves F unchanged.
        done = (gz <= 1e-6 || j == inner - 1) ? 1 : 0;
        if (!done) {
          d = z;
          if (j > 0) {
            // Makes d conjugate to the previous direction, d . H d_prev = 0. The divisor is the
            // previous h, which was positive, or the loop would have ended.
            const double beta = dot(Hd_prev, z) / dot(d_prev, Hd_prev);
            for (std::size_t i = 0; i < M; ++i) d[i] = z[i] - beta * d_prev[i];
          }
        }
      }
      message(&done, 1, MSG_INT, 0, 'b');
      if (done) break;
      // Off the master d starts out empty, but the broadcast in hessian_times needs the full
      // length on every process.
      d.resize(M);
      Hd = hessian_times(F, d, g, pts, f);
      int last = 0;
      if (master) {
        const double h = dot(d, Hd);
        double alpha;
        if (h > 0.0) {
          alpha = -dot(r, d) / h;
        } else {
          std::printf("h=%13.10lf\n", h);
          // The quadratic model has no minimum along d. In the first iteration d is the scaled
          // gradient, so a step against it still leads downhill: r . d = 2 and h = -4 give alpha =
          // -0.5. Later on, the step gathered so far is kept as it is.
          alpha = j == 0 ? -dot(r, d) / std::fabs(h) : 0.0;
          last = 1;
        }
        for (std::size_t i = 0; i < M; ++i) {
          step[i] += alpha * d[i];
          r[i] += alpha * Hd[i];
        }
        d_prev = d;
        Hd_prev = Hd;
      }
      message(&last, 1, MSG_INT, 0, 'b');
      if (last) break;
    }
    if (master)
      for (std::size_t i = 0; i < M; ++i) F[i] += step[i];
  }
  if (master) {
    std::copy(F.begin(), F.end(), F_io);
    std::fflush(stdout);
  }
  return E;
}

// Compares the analytic gradient and Hessian diagonal with central differences for the first nr
// entries, which are component 0 of atom 0. Collective; out may be null and is filled on the
// master only, four values per radial point.
void prop_iaf_check_derivatives(double* out, const double* F_in, const fragment_grid_rec& g,
                                const fragment_points_rec& pts, const iaf_form& f) {
  const bool master = run_state.master != 0;
  const std::size_t M = static_cast<std::size_t>(table_len(g, f.L));
  dvec F(M, 0.0), grad(M), P(M);
  if (master) std::copy(F_in, F_in + M, F.begin());
  bcast(F);
  const double E0 = energy_gradient(&grad, F, g, pts, f);
  prop_iaf_preconditioner(P.data(), g, pts, f);
  reduce(P);
  if (master) std::printf(" E=%12.10lf\n", E0);
  for (int i = 0; i < g.nr; ++i) {
    const std::size_t ii = static_cast<std::size_t>(i);
    // The displacement scales with the entry. For a zero entry there is none, the finite
    // differences count as 0, and the printed deviation is the analytic value itself.
    const double delta = 1e-4 * F[ii];
    dvec e(M, 0.0);
    e[ii] = 1.0;
    const dvec Hcol = hessian_times(F, e, g, pts, f);
    dvec Fp(F), Fm(F), gp(M), gm(M);
    Fp[ii] += delta;
    Fm[ii] -= delta;
    const double Ep = energy_gradient(&gp, Fp, g, pts, f);
    const double Em = energy_gradient(&gm, Fm, g, pts, f);
    // The other processes may skip the rest only here, after the collective calls.
    if (!master) continue;
    const double W = g.W[i];
    const double fd_g = delta != 0.0 ? (Ep - Em) / (2.0 * delta) : 0.0;
    const double fd_h = delta != 0.0 ? (gp[ii] - gm[ii]) / (2.0 * delta) : 0.0;
    const double row[4] = {grad[ii] / W, (grad[ii] - fd_g) / W, Hcol[ii] / W,
                           (Hcol[ii] - fd_h) / W};
    // After h= come the preconditioner entry and then the Hessian diagonal it approximates; the
    // former is not stored in out.
    std::printf(" g=%13.10lf dg=%13.10lf h=%13.10lf,%13.10lf dh=%13.10lf\n", row[0], row[1],
                P[ii] / W, row[2], row[3]);
    if (out) std::copy(row, row + 4, out + 4 * i);
  }
  if (master) std::fflush(stdout);
}

} // namespace talvero
