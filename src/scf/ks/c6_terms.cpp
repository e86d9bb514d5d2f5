// Drivers of the nonlocal C6 correlation over the orbital-basis density.
//
// Every driver runs the same first phases: load the records, broadcast the
// total density, the points and their weights, evaluate the density and its
// gradient on the own contiguous block of points, form the per-point
// quantities Q there and sum them over the processes. The O(N^2) pair sums
// are dealt over the processes by the kernels in block pairs and summed; the
// point-wise steps after them again cover the own block only.
#include "scf/ks/c6_terms.hpp"

#include "dft/dispersion/c6_grid.hpp"
#include "dft/dispersion/c6_kernel.hpp"
#include "dft/grid_integrals/xc_matrices.hpp"
#include "dft/grids/grid_weights.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Loaded records, settings and the point data every driver shares.
struct C6Run {
  molecule_rec* mol = nullptr;
  basis_rec* basis = nullptr;
  grid_rec* grid = nullptr;
  c6_params par{};
  int form = 0, mode = 0, variant = 0;
  int N = 0, first = 0, count = 0, natom = 0;
  int set = 1, slot = 0;  // set flag and its point set (shell-count slot)
  i64 P = 0;
  double cutoff = 0.0;
  std::vector<double> D;    // packed total density (every process)
  std::vector<double> xyz;  // 3 N
  std::vector<double> W;    // N
  std::vector<int> owner;   // N
  std::vector<double> rho;  // 4 per own point
  std::vector<double> u;    // np N

  C6Run(const scf_c6_records& r, const functional_rec& f) {
    mol = mol_load(1, r.molecule);
    basis = bas_load(1, r.basis, mol);
    grid = mol_load_grid(1, r.grid);
    par = c6_params_of(f);
    form = f.np;
    mode = f.nd;
    variant = f.ne;
    natom = mol->natom;
    P = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
    set = r.set;
    slot = set != 0 ? 0 : 1;
    cutoff = grid->cutoff[slot];
    N = grid->npoints[slot];
    const int p = run_state.rank, nproc = run_state.nproc;
    first = p * (N / nproc) + std::min(p, N % nproc);
    count = (N - p + nproc - 1) / nproc;
  }
  ~C6Run() { mem(mol, 0, -1); }
  C6Run(const C6Run&) = delete;
  C6Run& operator=(const C6Run&) = delete;

  int np() const { return form; }
  const c6_point_rec& point(int i) const {
    return *reinterpret_cast<const c6_point_rec*>(rho.data() + 4 * static_cast<i64>(i));
  }
  double weight(int i) const { return W[first + i]; }
  c6_pair_args pair_args() const {
    c6_pair_args a;
    a.Q = u.data();
    a.R = xyz.data();
    a.atom = owner.data();
    a.n = N;
    a.natoms = natom;
    a.form = form;
    a.variant = variant;
    a.a = par.a;
    return a;
  }
};

// Master: the packed total density of one or two spin records, n doubles
// per record; broadcast.
void total_density(std::vector<double>& D, const char* a, const char* b, i64 n, int k,
                   bool closed) {
  D.assign(static_cast<std::size_t>(n * k), 0.0);
  if (run_state.master) {
    rec_read(a, 0, D.data(), 8 * n * k);
    if (closed) {
      vec_scale(D.data(), n * k, 2.0);
    } else {
      std::vector<double> Db(D.size());
      rec_read(b, 0, Db.data(), 8 * n * k);
      vec_axpy(D.data(), Db.data(), n * k, 1.0);
    }
  }
  grid_bcast_doubles(D.data(), n * k);
}

// Owner atom of every point in grid-walk order, from the shell counts.
void point_owners(C6Run& c) {
  c.owner.assign(static_cast<std::size_t>(c.N), 0);
  i64 at = 0;
  for (int a = 0; a < c.grid->natom; ++a)
    for (int j = 0; j < c.grid->nradial[a]; ++j) {
      const int n = std::abs(c.grid->shell_sizes[a][2 * j + c.slot]);
      for (int k = 0; k < n && at < c.N; ++k) c.owner[at++] = a;
    }
}

// Points and weights of the point set on every process: the named weight
// record, or the orbital-basis partition formed here.
void points_and_weights(C6Run& c, const char* weights, const double* values = nullptr) {
  c.xyz.assign(3 * static_cast<std::size_t>(c.N), 0.0);
  c.W.assign(static_cast<std::size_t>(c.N), 0.0);
  if (values) {
    std::copy(values, values + c.N, c.W.begin());
    if (run_state.master) grid_c6_points(c.xyz.data(), c.mol, c.grid, c.set);
    grid_bcast_doubles(c.xyz.data(), 3 * static_cast<i64>(c.N));
    point_owners(c);
    return;
  }
  if (weights) {
    if (run_state.master) {
      grid_c6_points(c.xyz.data(), c.mol, c.grid, c.set);
      rec_read(weights, 0, c.W.data(), 8 * static_cast<i64>(c.N));
    }
  } else {
    grid_build_points(c.W.data(), c.xyz.data(), nullptr, c.basis, c.grid, c.set);
  }
  grid_bcast_doubles(c.xyz.data(), 3 * static_cast<i64>(c.N));
  grid_bcast_doubles(c.W.data(), c.N);
  point_owners(c);
}

// The shared first phases: density, points, weights, n and grad n on the
// own block, and the summed quantities u.
void prepare(C6Run& c, const scf_c6_records& r) {
  total_density(c.D, r.density_a, r.density_b, c.P, 1, r.closed != 0);
  points_and_weights(c, r.weights, r.weight_values);
  timer_op("C6 density", '-');
  c.rho.assign(4 * static_cast<std::size_t>(std::max(c.count, 1)), 0.0);
  grid_density_on_points(c.rho.data(), c.xyz.data() + 3 * static_cast<i64>(c.first), c.D.data(),
                         c.basis, 1, c.count, c.cutoff);
  timer_op("C6 density", '+');
  const int np = c.np();
  c.u.assign(static_cast<std::size_t>(np) * c.N, 0.0);
  for (int i = 0; i < c.count; ++i)
    if (c.weight(i) > 0.0)
      xc_c6_local(c.u.data() + static_cast<i64>(np) * (c.first + i), c.point(i), c.par, c.form,
                  c.mode, c.weight(i));
  grid_sum_doubles(c.u.data(), static_cast<i64>(np) * c.N);
  grid_bcast_doubles(c.u.data(), static_cast<i64>(np) * c.N);
}

// The points that take part in the pair sums: those whose first quantity
// is positive. A point at or below the density cut-off (or of zero weight)
// carries no quantities and enters no pair, so leaving it out changes
// nothing; its pair sums stay zero. When some points drop out, the others
// are packed so that the O(N^2) sweep touches only them; otherwise the
// sweep works on the full arrays. Every process forms the same list from
// the summed quantities.
struct C6Active {
  std::vector<int> index;  // grid point of packed point k
  std::vector<double> Q, R;
  std::vector<int> atom;
  c6_pair_args args;
  bool all = false;

  explicit C6Active(const C6Run& c) {
    const int np = c.np();
    for (int i = 0; i < c.N; ++i)
      if (c.u[static_cast<std::size_t>(np) * i] > 0.0) index.push_back(i);
    args = c.pair_args();
    all = static_cast<int>(index.size()) == c.N;
    if (all) return;
    pack(Q, c.u, np);
    pack(R, c.xyz, 3);
    atom.resize(index.size());
    for (std::size_t k = 0; k < index.size(); ++k) atom[k] = c.owner[index[k]];
    args.Q = Q.data();
    args.R = R.data();
    args.atom = atom.data();
    args.n = static_cast<int>(index.size());
  }

  // A per-point input of the sweep (stride doubles per point).
  const double* in(const std::vector<double>& full, std::vector<double>& store, i64 stride) const {
    if (all) return full.data();
    pack(store, full, stride);
    return store.data();
  }
  // Where the sweep adds a per-point output: the full array (zeroed by the
  // caller) or zeroed packed space.
  double* out(std::vector<double>& full, std::vector<double>& store, i64 stride) const {
    if (all) return full.data();
    store.assign(index.size() * static_cast<std::size_t>(stride), 0.0);
    return store.data();
  }
  // Sums an output over the processes, broadcasts it and, when packed,
  // stores it at the grid points of full.
  void finish(std::vector<double>& full, std::vector<double>& store, i64 stride) const {
    std::vector<double>& x = all ? full : store;
    grid_sum_doubles(x.data(), static_cast<i64>(x.size()));
    grid_bcast_doubles(x.data(), static_cast<i64>(x.size()));
    if (all) return;
    for (std::size_t k = 0; k < index.size(); ++k)
      std::copy_n(store.data() + stride * static_cast<i64>(k), stride,
                  full.data() + stride * index[k]);
  }

private:
  void pack(std::vector<double>& out, const std::vector<double>& full, i64 stride) const {
    out.resize(index.size() * static_cast<std::size_t>(stride));
    for (std::size_t k = 0; k < index.size(); ++k)
      std::copy_n(full.data() + stride * index[k], stride, out.data() + stride * k);
  }
};

// E6 = 1/2 sum_i Q_i . A_i over the quantities that carry the weight: all
// of form 1 and 4, the first of forms 2 and 3.
double pair_energy(const C6Run& c, const std::vector<double>& A) {
  const int np = c.np();
  double S = 0.0;
  for (int i = 0; i < c.N; ++i) {
    const double* q = c.u.data() + static_cast<i64>(np) * i;
    const double* a = A.data() + static_cast<i64>(np) * i;
    if (c.form == 4)
      for (int k = 0; k < np; ++k) S += q[k] * a[k];
    else
      S += q[0] * a[0];
  }
  return 0.5 * S;
}

// Potential values per unit weight (4 per own point) from the pair sums.
std::vector<double> point_potentials(const C6Run& c, const std::vector<double>& A) {
  std::vector<double> v(4 * static_cast<std::size_t>(std::max(c.count, 1)), 0.0);
  for (int i = 0; i < c.count; ++i)
    if (c.weight(i) > 0.0)
      xc_c6_local_d1(v.data() + 4 * static_cast<i64>(i), c.point(i),
                     A.data() + static_cast<i64>(c.np()) * (c.first + i), c.par, c.form, c.mode,
                     c.weight(i));
  return v;
}

// Master: record += M, n doubles from element offset on.
void add_to_record(const char* name, i64 offset, const double* M, i64 n) {
  std::vector<double> F(static_cast<std::size_t>(n));
  rec_read(name, 8 * offset, F.data(), 8 * n);
  vec_axpy(F.data(), M, n, 1.0);
  rec_write(name, 8 * offset, F.data(), 8 * n);
}

// The molecular C6 coefficient of the summed quantities (negative: the
// energy of two far copies at distance R is C6/R^6).
double molecular_c6(const C6Run& c) {
  double s = 0.0;
  xc_c6_coefficient(&s, c.u.data(), c.N, c.np(), c.variant);
  grid_sum_doubles(&s, 1);
  return s;
}

void potential_into(const char* fock_a, const char* fock_b, const scf_c6_records& r,
                    const functional_rec& f, double* e6, double* c6) {
  timer_op("C6 Potential", '-');
  C6Run c(r, f);
  xc_c6_check_params(c.form, c.mode, c.variant, c.par);
  prepare(c, r);
  const double coefficient = c6 ? molecular_c6(c) : 0.0;
  timer_op("6D Integral", '-');
  std::vector<double> A(c.u.size(), 0.0);
  {
    const C6Active act(c);
    std::vector<double> a;
    xc_c6_pair_potential(act.out(A, a, c.np()), act.args);
    act.finish(A, a, c.np());
  }
  timer_op("6D Integral", '+');
  const double E = pair_energy(c, A);
  const std::vector<double> v = point_potentials(c, A);
  timer_op("C6 potential", '-');
  std::vector<double> V(static_cast<std::size_t>(c.P), 0.0);
  grid_c6_potential_matrix(V.data(), v.data(), c.W.data() + c.first,
                           c.xyz.data() + 3 * static_cast<i64>(c.first), c.basis, 1, c.cutoff,
                           c.count);
  grid_sum_doubles(V.data(), c.P);
  timer_op("C6 potential", '+');
  if (run_state.master) {
    add_to_record(fock_a, 0, V.data(), c.P);
    if (r.closed == 0) add_to_record(fock_b, 0, V.data(), c.P);
    if (e6) *e6 = E;
    if (c6) *c6 = coefficient;
  }
  timer_op("C6 Potential", '+');
}

} // namespace

void scf_c6_potential(const char* fock_a, const char* fock_b, const scf_c6_records& r,
                      const functional_rec& f, double* e6, double* c6) {
  potential_into(fock_a, fock_b, r, f, e6, c6);
}

double scf_c6_coefficient(const scf_c6_records& r, const functional_rec& f) {
  C6Run c(r, f);
  xc_c6_check_params(c.form, c.mode, c.variant, c.par);
  prepare(c, r);
  double c6 = molecular_c6(c);
  message(&c6, 1, MSG_DOUBLE, 0, 'b');
  return c6;
}

void scf_c6_potential_tmp(const scf_c6_records& r, const functional_rec& f, double* e6) {
  potential_into(rec::Fa_tmp, rec::Fb_tmp, r, f, e6, nullptr);
}

void scf_c6_response(const char* response_a, const char* response_b, const char* perturbed_a,
                     const char* perturbed_b, const scf_c6_records& r, const functional_rec& f,
                     int K) {
  timer_op("C6 Response", '-');
  C6Run c(r, f);
  xc_c6_check_params(c.form, c.mode, c.variant, c.par);
  const int np = c.np();
  const i64 Kc = std::max(K, 0);
  std::vector<double> D1;
  total_density(D1, perturbed_a, perturbed_b, c.P, static_cast<int>(Kc), r.closed != 0);
  // Base and perturbed point values on the own block.
  total_density(c.D, r.density_a, r.density_b, c.P, 1, r.closed != 0);
  points_and_weights(c, r.weights);
  const i64 cnt = std::max(c.count, 1);
  std::vector<double> d1(4 * cnt * std::max<i64>(Kc, 1), 0.0);
  timer_op("C6 density", '-');
  c.rho.assign(4 * cnt, 0.0);
  grid_densities_on_points(d1.data(), c.rho.data(), c.xyz.data() + 3 * static_cast<i64>(c.first),
                           D1.data(), c.D.data(), c.basis, c.cutoff, 1, c.count,
                           static_cast<int>(Kc));
  timer_op("C6 density", '+');
  // u and u' = W J d1 (the derivatives of the weighted quantities).
  c.u.assign(static_cast<std::size_t>(np) * c.N, 0.0);
  std::vector<double> u1(static_cast<std::size_t>(np * Kc) * c.N, 0.0);
  std::vector<double> J(4 * static_cast<std::size_t>(np) * cnt, 0.0);
  for (int i = 0; i < c.count; ++i) {
    const double w = c.weight(i);
    if (!(w > 0.0)) continue;
    const i64 g = c.first + i;
    double* Ji = J.data() + 4 * static_cast<i64>(np) * i;
    xc_c6_local(c.u.data() + np * g, c.point(i), c.par, c.form, c.mode, w);
    xc_c6_local_d1(Ji, c.point(i), nullptr, c.par, c.form, c.mode, w);
    for (i64 k = 0; k < Kc; ++k) {
      const double* x = d1.data() + 4 * (i * Kc + k);
      double* y = u1.data() + (g * Kc + k) * np;
      for (int m = 0; m < np; ++m)
        y[m] = w * (Ji[4 * m] * x[0] + Ji[4 * m + 1] * x[1] + Ji[4 * m + 2] * x[2] +
                    Ji[4 * m + 3] * x[3]);
    }
  }
  grid_sum_doubles(c.u.data(), static_cast<i64>(c.u.size()));
  grid_bcast_doubles(c.u.data(), static_cast<i64>(c.u.size()));
  grid_sum_doubles(u1.data(), static_cast<i64>(u1.size()));
  grid_bcast_doubles(u1.data(), static_cast<i64>(u1.size()));

  // Pair sums w, same-point second derivatives H and the pair sums of u'.
  timer_op("6D Integral", '-');
  const int nh = np * (np + 1) / 2;
  std::vector<double> A(c.u.size(), 0.0), H(static_cast<std::size_t>(nh) * c.N, 0.0),
      A1(u1.size(), 0.0);
  {
    const C6Active act(c);
    std::vector<double> a, h, a1, x1;
    if (c.form == 1)
      xc_c6_pair_potential(act.out(A, a, np), act.args);
    else
      xc_c6_pair_response(act.out(A, a, np), act.out(H, h, nh), act.args);
    double* y1 = act.out(A1, a1, np * Kc);
    if (Kc > 0)
      xc_c6_pair_cross_response(y1, act.in(u1, x1, np * Kc), static_cast<int>(Kc), act.args);
    act.finish(A, a, np);
    act.finish(H, h, nh);
    act.finish(A1, a1, np * Kc);
  }
  timer_op("6D Integral", '+');

  // Perturbed potentials dv = S d1 + J^T (A1 + H u') per own point.
  std::vector<double> dv(4 * cnt * std::max<i64>(Kc, 1), 0.0);
  for (int i = 0; i < c.count; ++i) {
    const double w = c.weight(i);
    if (!(w > 0.0)) continue;
    const i64 g = c.first + i;
    double o1[4], S[10], o3[4];
    xc_c6_local_d2(o1, S, o3, c.point(i), A.data() + np * g, c.par, w, c.form, c.mode);
    const double* Ji = J.data() + 4 * static_cast<i64>(np) * i;
    const double* Hg = H.data() + nh * g;
    for (i64 k = 0; k < Kc; ++k) {
      double in8[8] = {0}, out8[8] = {0};
      std::copy(d1.data() + 4 * (i * Kc + k), d1.data() + 4 * (i * Kc + k) + 4, in8);
      grid_c6_kernel_apply(out8, in8, S, 1, 1);
      double* y = dv.data() + 4 * (i * Kc + k);
      const double* x = u1.data() + (g * Kc + k) * np;
      const double* a1 = A1.data() + (g * Kc + k) * np;
      for (int m = 0; m < np; ++m) {
        double t = a1[m];
        for (int l = 0; l < np; ++l) {
          const int hi = std::max(m, l), lo = std::min(m, l);
          t += Hg[hi * (hi + 1) / 2 + lo] * x[l];
        }
        for (int d = 0; d < 4; ++d) out8[d] += Ji[4 * m + d] * t;
      }
      std::copy(out8, out8 + 4, y);
    }
  }

  timer_op("C6 potential", '-');
  std::vector<double> B(static_cast<std::size_t>(c.P * std::max<i64>(Kc, 1)), 0.0);
  grid_c6_potential_matrices(B.data(), dv.data(), c.W.data() + c.first,
                             c.xyz.data() + 3 * static_cast<i64>(c.first), c.basis, 1, c.cutoff,
                             c.count, static_cast<int>(Kc));
  grid_sum_doubles(B.data(), c.P * Kc);
  timer_op("C6 potential", '+');
  if (run_state.master && Kc > 0) {
    add_to_record(response_a, 0, B.data(), c.P * Kc);
    if (r.closed == 0 && response_b) add_to_record(response_b, 0, B.data(), c.P * Kc);
  }
  timer_op("C6 Response", '+');
}

void scf_c6_gradient(const char* gradient, const scf_c6_records& r, const functional_rec& f) {
  static const char* const kTimer = "C6           Gradient";
  timer_op(kTimer, '0');
  timer_op(kTimer, '-');
  scf_c6_records own = r;
  own.weights = nullptr;  // the partition the weight derivatives belong to
  C6Run c(own, f);
  xc_c6_check_params(c.form, c.mode, c.variant, c.par);
  prepare(c, own);
  const i64 n3 = 3 * static_cast<i64>(c.natom);
  std::vector<double> G(static_cast<std::size_t>(n3), 0.0);

  timer_op("6D Integral", '-');
  std::vector<double> A(c.u.size(), 0.0);
  {
    const C6Active act(c);
    std::vector<double> a;
    xc_c6_pair_gradient(act.out(A, a, c.np()), G.data(), act.args);
    act.finish(A, a, c.np());
  }
  timer_op("6D Integral", '+');

  const int np = c.np();
  const std::vector<double> v = point_potentials(c, A);
  std::vector<double> e(static_cast<std::size_t>(std::max(c.count, 1)), 0.0);
  for (int i = 0; i < c.count; ++i) {
    const double w = c.weight(i);
    if (!(w > 0.0)) continue;
    const i64 g = c.first + i;
    const double* q = c.u.data() + np * g;
    const double* a = A.data() + np * g;
    double s = q[0] * a[0];
    if (c.form == 4)
      for (int k = 1; k < np; ++k) s += q[k] * a[k];
    e[i] = s / w;
  }
  timer_op("C6 density", '-');
  grid_c6_gradient_basis(G.data(), c.W.data() + c.first, v.data(), c.owner.data() + c.first,
                         c.xyz.data() + 3 * static_cast<i64>(c.first), c.D.data(), c.basis,
                         c.cutoff, c.count);
  timer_op("C6 density", '+');
  grid_c6_gradient_weights(G.data(), e.data(), c.basis, c.grid, c.set, c.first, c.count);
  grid_sum_doubles(G.data(), n3);
  if (run_state.master) add_to_record(gradient, 0, G.data(), n3);
  timer_op(kTimer, '+');
  timer_op(kTimer, 'r');
}

namespace {

// The nuclear-derivative pipeline shared by the first and second
// derivatives: the own block's weights with their gradients dW (3N per
// point), densities rho with their nuclear derivatives drho (4 per
// coordinate), the unweighted-quantity derivatives J, the summed quantities
// u and their total nuclear derivatives ux (point j, coordinate k at
// (j M + k) np), and after the pair sweep the pair sums A, the same-point
// second derivatives H and Ax, the nuclear derivatives of A.
struct C6Nuclear {
  i64 M = 0, cnt = 1;
  int nh = 0;
  std::vector<double> dW, drho, J, ux, A, H, Ax;
};

void nuclear_points(C6Run& c, C6Nuclear& x) {
  const int np = c.np();
  const i64 N = c.N, M = x.M = 3 * static_cast<i64>(c.natom), cnt = x.cnt = std::max(c.count, 1);
  x.dW.assign(static_cast<std::size_t>(M * cnt), 0.0);
  c.xyz.assign(3 * static_cast<std::size_t>(N), 0.0);
  c.W.assign(static_cast<std::size_t>(N), 0.0);
  std::vector<double> own(static_cast<std::size_t>(N), 0.0);
  {
    std::vector<int> owners(static_cast<std::size_t>(cnt), 0);
    grid_c6_point_weights_d1(c.W.data() + c.first, x.dW.data(),
                             c.xyz.data() + 3 * static_cast<i64>(c.first), owners.data(),
                             c.basis, c.grid, c.set, c.first, c.count);
    for (int i = 0; i < c.count; ++i) own[c.first + i] = owners[i];
  }
  for (std::vector<double>* v : {&c.xyz, &c.W, &own}) {
    grid_sum_doubles(v->data(), static_cast<i64>(v->size()));
    grid_bcast_doubles(v->data(), static_cast<i64>(v->size()));
  }
  c.owner.assign(static_cast<std::size_t>(N), 0);
  for (i64 i = 0; i < N; ++i) c.owner[i] = static_cast<int>(own[i]);

  // Densities with their nuclear derivatives (entry 12A + 4c + k, that is
  // 4 values per coordinate 3A + c).
  timer_op("C6 density", '-');
  c.rho.assign(4 * static_cast<std::size_t>(cnt), 0.0);
  x.drho.assign(static_cast<std::size_t>(4 * M * cnt), 0.0);
  grid_density_d1_on_points(c.rho.data(), x.drho.data(),
                            c.xyz.data() + 3 * static_cast<i64>(c.first),
                            c.owner.data() + c.first, c.D.data(), c.basis, c.cutoff, c.count);
  timer_op("C6 density", '+');

  // ux = W J drho + dW u/W on the weighted quantities.
  c.u.assign(static_cast<std::size_t>(np) * N, 0.0);
  x.ux.assign(static_cast<std::size_t>(np * M) * N, 0.0);
  x.J.assign(4 * static_cast<std::size_t>(np) * cnt, 0.0);
  const int weighted = c.form == 1 || c.form == 4 ? np : 1;
  for (int i = 0; i < c.count; ++i) {
    const double w = c.weight(i);
    if (!(w > 0.0)) continue;
    const i64 g = c.first + i;
    double* Ji = x.J.data() + 4 * static_cast<i64>(np) * i;
    double* ug = c.u.data() + np * g;
    xc_c6_local(ug, c.point(i), c.par, c.form, c.mode, w);
    xc_c6_local_d1(Ji, c.point(i), nullptr, c.par, c.form, c.mode, w);
    const double* dr = x.drho.data() + 4 * M * i;
    const double* dw = x.dW.data() + M * i;
    for (i64 k = 0; k < M; ++k) {
      const double* q = dr + 4 * k;
      double* y = x.ux.data() + (g * M + k) * np;
      for (int m = 0; m < np; ++m) {
        y[m] = w * (Ji[4 * m] * q[0] + Ji[4 * m + 1] * q[1] + Ji[4 * m + 2] * q[2] +
                    Ji[4 * m + 3] * q[3]);
        if (m < weighted) y[m] += dw[k] * ug[m] / w;
      }
    }
  }
  for (std::vector<double>* v : {&c.u, &x.ux}) {
    grid_sum_doubles(v->data(), static_cast<i64>(v->size()));
    grid_bcast_doubles(v->data(), static_cast<i64>(v->size()));
  }
}

// Pair sweep: A and H, and Ax = (explicit factor) x the explicit kernel
// derivatives of A plus the pair sums of ux; with a Hessian accumulator the
// explicit kernel Hessian is added to it (its share of block pairs).
void nuclear_pairs(const C6Run& c, C6Nuclear& x, double* hessian) {
  const int np = c.np();
  x.nh = np * (np + 1) / 2;
  timer_op("6D Integral", '-');
  x.A.assign(c.u.size(), 0.0);
  x.H.assign(static_cast<std::size_t>(x.nh) * c.N, 0.0);
  x.Ax.assign(x.ux.size(), 0.0);
  {
    const C6Active act(c);
    const c6_pair_args& in = act.args;
    const i64 nx = np * x.M;
    std::vector<double> a, h, ax, ux;
    double* dA = act.out(x.Ax, ax, nx);
    if (hessian) {
      xc_c6_pair_hessian(dA, hessian, in);
      vec_scale(dA, act.all ? static_cast<i64>(x.Ax.size()) : static_cast<i64>(ax.size()), 2.0);
    } else {
      xc_c6_pair_potential_nuc_d1(dA, in);
    }
    if (c.form == 1)
      xc_c6_pair_potential(act.out(x.A, a, np), in);
    else
      xc_c6_pair_response(act.out(x.A, a, np), act.out(x.H, h, x.nh), in);
    xc_c6_pair_cross_response(dA, act.in(x.ux, ux, nx), static_cast<int>(x.M), in);
    act.finish(x.A, a, np);
    act.finish(x.H, h, x.nh);
    act.finish(x.Ax, ax, nx);
  }
  timer_op("6D Integral", '+');
  // Ax_j += H_j ux_j over the own points.
  for (int i = 0; i < c.count; ++i) {
    const i64 g = c.first + i;
    const double* Hg = x.H.data() + x.nh * g;
    for (i64 k = 0; k < x.M; ++k) {
      const double* u1 = x.ux.data() + (g * x.M + k) * np;
      double* a1 = x.Ax.data() + (g * x.M + k) * np;
      for (int m = 0; m < np; ++m)
        for (int l = 0; l < np; ++l) {
          const int hi = std::max(m, l), lo = std::min(m, l);
          a1[m] += Hg[hi * (hi + 1) / 2 + lo] * u1[l];
        }
    }
  }
}

} // namespace

void scf_c6_first_derivatives(const char* target_a, const char* target_b, const scf_c6_records& r,
                              const functional_rec& f) {
  static const char* const kTimer = "C6           1st Derivatives";
  timer_op(kTimer, '0');
  timer_op(kTimer, '-');
  C6Run c(r, f);
  xc_c6_check_params(c.form, c.mode, c.variant, c.par);
  total_density(c.D, r.density_a, r.density_b, c.P, 1, r.closed != 0);
  C6Nuclear x;
  nuclear_points(c, x);
  nuclear_pairs(c, x, nullptr);
  const int np = c.np();
  const i64 M = x.M, cnt = x.cnt;

  // Point potentials and their derivatives dv = S drho + dW t + J^T Ax.
  std::vector<double> v(4 * static_cast<std::size_t>(cnt), 0.0), dv(4 * M * cnt, 0.0);
  for (int i = 0; i < c.count; ++i) {
    const double w = c.weight(i);
    if (!(w > 0.0)) continue;
    const i64 g = c.first + i;
    double S[10], t[4];
    xc_c6_local_d2(v.data() + 4 * static_cast<i64>(i), S, t, c.point(i), x.A.data() + np * g,
                   c.par, w, c.form, c.mode);
    const double* Ji = x.J.data() + 4 * static_cast<i64>(np) * i;
    const double* dw = x.dW.data() + M * i;
    for (i64 k = 0; k < M; ++k) {
      double in8[8] = {0}, out8[8] = {0};
      std::copy(x.drho.data() + 4 * (M * i + k), x.drho.data() + 4 * (M * i + k) + 4, in8);
      grid_c6_kernel_apply(out8, in8, S, 1, 1);
      const double* a1 = x.Ax.data() + (g * M + k) * np;
      for (int d = 0; d < 4; ++d) {
        out8[d] += dw[k] * t[d];
        for (int m = 0; m < np; ++m) out8[d] += Ji[4 * m + d] * a1[m];
      }
      std::copy(out8, out8 + 4, dv.data() + 4 * (M * i + k));
    }
  }

  timer_op("C6 potential", '-');
  std::vector<double> F(static_cast<std::size_t>(M * c.P), 0.0);
  grid_c6_potential_d1(F.data(), dv.data(), x.dW.data(), v.data(), c.W.data() + c.first,
                       c.xyz.data() + 3 * static_cast<i64>(c.first), c.cutoff,
                       c.owner.data() + c.first, c.basis, c.count);
  grid_sum_doubles(F.data(), M * c.P);
  timer_op("C6 potential", '+');
  if (run_state.master) {
    add_to_record(target_a, 0, F.data(), M * c.P);
    if (r.closed == 0 && target_b) add_to_record(target_b, 0, F.data(), M * c.P);
  }
  timer_op(kTimer, '+');
  timer_op(kTimer, 'r');
}

void scf_c6_second_derivatives(const char* hessian, const scf_c6_records& r,
                               const functional_rec& f) {
  static const char* const kTimer = "C6           2nd Derivatives";
  timer_op(kTimer, '0');
  timer_op(kTimer, '-');
  scf_c6_records own = r;
  own.set = 1;  // the grid terms walk the main point set
  C6Run c(own, f);
  xc_c6_check_params(c.form, c.mode, c.variant, c.par);
  total_density(c.D, r.density_a, r.density_b, c.P, 1, r.closed != 0);
  C6Nuclear x;
  nuclear_points(c, x);
  const int np = c.np();
  const i64 M = x.M, hp = M * (M + 1) / 2, N = c.N;
  std::vector<double> Hx(static_cast<std::size_t>(hp), 0.0);
  nuclear_pairs(c, x, Hx.data());

  // 1/2 (ux^T Ax + Ax^T ux) over the own points and quantities.
  for (int i = 0; i < c.count; ++i) {
    const i64 g = c.first + i;
    const double* u1 = x.ux.data() + g * M * np;
    const double* a1 = x.Ax.data() + g * M * np;
    for (i64 k = 0; k < M; ++k)
      for (i64 l = 0; l <= k; ++l) {
        double s = 0.0;
        for (int m = 0; m < np; ++m)
          s += u1[k * np + m] * a1[l * np + m] + a1[k * np + m] * u1[l * np + m];
        Hx[k * (k + 1) / 2 + l] += 0.5 * s;
      }
  }

  // The grid terms need v, S, t and e at every point.
  std::vector<double> v(4 * static_cast<std::size_t>(N), 0.0), S(10 * static_cast<std::size_t>(N), 0.0),
      t(4 * static_cast<std::size_t>(N), 0.0), e(static_cast<std::size_t>(N), 0.0);
  for (int i = 0; i < c.count; ++i) {
    const double w = c.weight(i);
    if (!(w > 0.0)) continue;
    const i64 g = c.first + i;
    xc_c6_local_d2(v.data() + 4 * g, S.data() + 10 * g, t.data() + 4 * g, c.point(i),
                   x.A.data() + np * g, c.par, w, c.form, c.mode);
    const double* q = c.u.data() + np * g;
    const double* a = x.A.data() + np * g;
    double s = q[0] * a[0];
    if (c.form == 4)
      for (int k = 1; k < np; ++k) s += q[k] * a[k];
    e[g] = s / w;
  }
  for (std::vector<double>* y : {&v, &S, &t, &e}) {
    grid_sum_doubles(y->data(), static_cast<i64>(y->size()));
    grid_bcast_doubles(y->data(), static_cast<i64>(y->size()));
  }
  timer_op("C6 density", '-');
  grid_c6_hessian_terms(Hx.data(), v.data(), S.data(), t.data(), e.data(), c.D.data(), c.basis,
                        c.grid);
  timer_op("C6 density", '+');
  grid_sum_doubles(Hx.data(), hp);
  if (run_state.master) add_to_record(hessian, 0, Hx.data(), hp);
  timer_op(kTimer, '+');
  timer_op(kTimer, 'r');
}

void scf_c6_report(record_name<double> density, record_name<molecule_rec> molecule, record_name<basis_rec> basis,
                   record_name<grid_rec> grid, record_name<double> weights) {
  scf_c6_records r;
  r.molecule = molecule;
  r.basis = basis;
  r.grid = grid;
  r.weights = weights;
  functional_rec f;
  xc_functional_record_init(&f);
  C6Run c(r, f);
  if (run_state.master) {
    std::printf("\n\n d: Nw = %d\n", c.N);
    std::fflush(stdout);
  }
  c.D.assign(static_cast<std::size_t>(c.P), 0.0);
  if (run_state.master) rec_read(density, 0, c.D.data(), 8 * c.P);
  grid_bcast_doubles(c.D.data(), c.P);
  points_and_weights(c, weights);
  // n and grad n of every point on every process.
  timer_op("d", '0');
  timer_op("d", '-');
  std::vector<double> all(4 * static_cast<std::size_t>(c.N), 0.0);
  grid_density_on_points(all.data() + 4 * static_cast<i64>(c.first),
                         c.xyz.data() + 3 * static_cast<i64>(c.first), c.D.data(), c.basis, 1,
                         c.count, c.cutoff);
  grid_sum_doubles(all.data(), static_cast<i64>(all.size()));
  grid_bcast_doubles(all.data(), static_cast<i64>(all.size()));
  timer_op("d", '+');
  timer_op("d", 'r');
  if (run_state.master) {
    double S = 0.0;
    for (int i = 0; i < c.N; ++i) S += c.W[i] * all[4 * static_cast<i64>(i)];
    std::printf(" S  = %17.10lf\n", S);
  }
  for (const char* name : {"LPBEVV2A", "LPBEVV2AC"}) {
    functional_rec g;
    xc_functional_record_init(&g);
    if (run_state.master) xc_functional_parse(&g, name);
    message(&g, sizeof g, MSG_CHAR, 0, 'b');
    const int np = g.np;
    if (run_state.master) {
      std::printf("\n\n C6: np = %d  nd = %d  ne = %d\n", g.np, g.nd, g.ne);
      std::fflush(stdout);
    }
    if (np < 1 || np > 4) continue;
    const c6_params par = c6_params_of(g);
    // A blend without its width (the name's default) has no coefficient.
    const bool blend = (np == 2 || np == 4) && g.nd != 0 && g.nd != 1;
    if (blend && !(par.s > 0.0 && std::isfinite(par.s))) {
      if (run_state.master) std::printf(" C6: no blend width for %s\n", name);
      continue;
    }
    std::vector<double> u(static_cast<std::size_t>(np) * c.N, 0.0);
    for (int i = 0; i < c.count; ++i) {
      const i64 k = c.first + i;
      if (c.W[k] > 0.0)
        xc_c6_local(u.data() + np * k,
                    *reinterpret_cast<const c6_point_rec*>(all.data() + 4 * k), par, np, g.nd,
                    c.W[k]);
    }
    grid_sum_doubles(u.data(), static_cast<i64>(u.size()));
    grid_bcast_doubles(u.data(), static_cast<i64>(u.size()));
    double s = 0.0;
    xc_c6_coefficient(&s, u.data(), c.N, np, g.ne);
    grid_sum_doubles(&s, 1);
    if (!run_state.master) continue;
    const double C6 = s;
    std::printf(" C6 = %15.8lf\n", C6);
    std::printf(" D6 = %15.8lf\n", std::sqrt(-C6));
    if (np == 2) {
      double sum = 0.0;
      for (int i = 0; i < c.N; ++i) {
        double* pair = u.data() + 2 * static_cast<i64>(i);
        if (g.ne != 0)
          pair[0] *= std::sqrt(0.75);
        else
          xc_c6_separable_weight(pair);
        sum += pair[0];
      }
      std::printf("    = %15.8lf\n", sum);
      xc_c6_spectrum_histogram(u.data(), c.N, 16, 128);
    }
    std::fflush(stdout);
  }
}

void scf_c6_coefficient_scan(const scf_c6_records& r, double* results, const double* sets,
                             int step, int K) {
  functional_rec f;
  xc_functional_record_init(&f);
  C6Run c(r, f);
  total_density(c.D, r.density_a, r.density_b, c.P, 1, r.closed != 0);
  points_and_weights(c, r.weights);
  timer_op("C6 density", '-');
  c.rho.assign(4 * static_cast<std::size_t>(std::max(c.count, 1)), 0.0);
  grid_density_on_points(c.rho.data(), c.xyz.data() + 3 * static_cast<i64>(c.first), c.D.data(),
                         c.basis, 1, c.count, c.cutoff);
  timer_op("C6 density", '+');
  const int Kc = std::max(K, 0);
  std::vector<double> p(static_cast<std::size_t>(Kc) * std::max(step, 1) + 1, 0.0);
  if (run_state.master && Kc > 0) std::copy(sets, sets + static_cast<i64>(Kc) * step, p.begin());
  grid_bcast_doubles(p.data(), static_cast<i64>(Kc) * step);
  std::vector<double> I(static_cast<std::size_t>(Kc) + 1, 0.0);
  for (int i = 0; i < c.count; ++i) {
    if (!(c.weight(i) > 0.0)) continue;
    for (int k = 0; k < Kc; ++k) {
      c6_params par{};
      par.C = p[static_cast<std::size_t>(k) * step];
      double q = 0.0;
      xc_c6_local(&q, c.point(i), par, 1, 0, c.weight(i));
      I[k] += q;
    }
  }
  grid_sum_doubles(I.data(), Kc);
  if (run_state.master)
    for (int k = 0; k < Kc; ++k) results[k] = -I[k] * I[k];
}

} // namespace talvero
