/*
 * Evaluates the energy of a set of contraction blocks with its gradient and, for k directions, the
 * changes of that gradient. Matrices go from AO to MBF form and through an orbital step for each
 * Fock matrix, and the resulting D and W with their first-order changes are carried back to the
 * blocks. Directions can be dealt over processes; each process derives the same owner list, and
 * sends and receives run in direction order so that they pair up. G and H are accumulated, so
 * callers zero them first. The derivative check compares differences at displaced coefficients
 * with the analytic results.
 */
#include "analysis/mbf/contraction_energy.hpp"

#include "analysis/mbf/class_tables.hpp"
#include "analysis/mbf/mbf_index.hpp"
#include "analysis/mbf/mbf_transforms.hpp"
#include "analysis/mbf/orbital_step.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using dvec = std::vector<double>;

// No nv table is set, so the virtual class is not among the kept functions and the transforms run
// over core and valence only.
mbf_molecule molecule_of(const mbf_energy_args& a) {
  mbf_molecule mol;
  mol.tables.lmax = a.lmax;
  mol.tables.n = a.n_l;
  mol.tables.nc = a.c_l;
  mol.tables.no = a.o_l;
  mol.tables.count = a.natoms;
  mol.atoms = a.list;
  mol.natom = a.natoms;
  return mol;
}

// One spin's orbital step over the transformed matrices.
struct spin_result {
  double E = 0.0;
  dvec D, W, dD, dW;
};

// Called on every process, but away from the master p is 0 and the arrays stay empty, so results
// exist on the master alone. An nc of -1 means no split, while 0 still takes the core routine. dD
// and dW hold k packed matrices one after another, direction t starting at t * p.
spin_result spin_step(const dvec& F, const dvec& S, const dvec& dF, const dvec& dS,
                      const double* occ, int n, int na, int nb, int k, int nc) {
  spin_result r;
  const bool m = run_state.master != 0;
  const std::size_t p = m ? mbf_packed(n) : 0;
  r.D.assign(p, 0.0);
  r.W.assign(p, 0.0);
  r.dD.assign(p * static_cast<std::size_t>(k), 0.0);
  r.dW.assign(p * static_cast<std::size_t>(k), 0.0);
  mbf_orbital_step_args s;
  s.E = &r.E;
  s.D = r.D.data();
  s.W = r.W.data();
  s.dD = r.dD.data();
  s.dW = r.dW.data();
  s.occ = occ;
  s.F = F.data();
  s.S = S.data();
  s.dF = dF.data();
  s.dS = dS.data();
  s.n = n;
  s.na = na;
  s.nb = nb;
  s.k = k;
  // With the core split off (nc >= 0) the core functions are decoupled.
  if (nc >= 0)
    mbf_orbital_step_core(s, nc);
  else
    mbf_orbital_step(s);
  return r;
}

// Owner process of each of k directions: each goes to the least loaded
// process, the master starting with the transforms of the undirected
// matrices and of the gradient (a direction costs three times two of them).
std::vector<int> deal_directions(int k, int nproc, bool shared) {
  std::vector<int> owner(static_cast<std::size_t>(k), 0);
  if (!shared || nproc < 2) return owner;
  std::vector<int> load(static_cast<std::size_t>(nproc), 0);
  load[0] = 2;
  // The owner list follows from the arguments alone, so processes agree on it without a message.
  // Equal loads go to the lowest rank: two processes and three directions start at loads (2, 0)
  // and give the owners 1, 0, 1 with final loads (5, 6).
  for (int t = 0; t < k; ++t) {
    const int p = static_cast<int>(std::min_element(load.begin(), load.end()) - load.begin());
    owner[static_cast<std::size_t>(t)] = p;
    load[static_cast<std::size_t>(p)] += 3;
  }
  return owner;
}

// The first-order matrices of one direction: S, Fa (and Fb), one packed
// block after another.
dvec direction_matrices(const mbf_energy_args& a, const mbf_molecule& mol, int t, std::size_t p) {
  const int nm = a.two_spin ? 3 : 2;
  dvec out(p * nm, 0.0);
  const mbf_block_table& I = (*a.I)[static_cast<std::size_t>(t)];
  mbf_transform_sym(out.data(), a.S, *a.X, &I, mol);
  mbf_transform_sym(out.data() + p, a.Fa, *a.X, &I, mol);
  if (a.two_spin) mbf_transform_sym(out.data() + 2 * p, a.Fb, *a.X, &I, mol);
  return out;
}

// The directional derivative of the gradient along direction t, into a
// zeroed table: the gradient is linear in X for fixed D, W, so along I_t it
// changes by the same terms with X replaced by I_t, plus those of dD_t and
// dW_t. base = (W, Da, Db), first = (dW_t, dDa_t, dDb_t), packed.
mbf_block_table gradient_direction(const mbf_energy_args& a, const mbf_molecule& mol, int t,
                                   const double* base, const double* first, std::size_t p) {
  // The copy of X only supplies the block layout; its values are cleared because the transforms
  // add to H. W is paired with S and each D with its own Fock matrix.
  mbf_block_table H = *a.X;
  std::fill(H.data.begin(), H.data.end(), 0.0);
  const mbf_block_table& I = (*a.I)[static_cast<std::size_t>(t)];
  mbf_transform_sym_grad(H, base, a.S, I, mol);
  mbf_transform_sym_grad(H, first, a.S, *a.X, mol);
  mbf_transform_sym_grad(H, base + p, a.Fa, I, mol);
  mbf_transform_sym_grad(H, first + p, a.Fa, *a.X, mol);
  if (a.two_spin) {
    mbf_transform_sym_grad(H, base + 2 * p, a.Fb, I, mol);
    mbf_transform_sym_grad(H, first + 2 * p, a.Fb, *a.X, mol);
  }
  return H;
}

} // namespace

void mbf_energy_gradient(const mbf_energy_args& a) {
  const mbf_molecule mol = molecule_of(a);
  const bool master = run_state.master != 0;
  const int k = a.k, me = run_state.rank;
  const std::vector<int> owner = deal_directions(k, run_state.nproc, a.shared != 0);
  const int nm = a.two_spin ? 3 : 2;
  timer_op("MBF Energy Transforms", '-');
  int dims[2] = {0, 0};
  dvec S, Fa, Fb, dS, dFa, dFb;
  if (master) {
    const mbf_class_sizes s = mbf_molecule_sizes(mol);
    dims[0] = s.nc;
    dims[1] = s.no;
    const std::size_t p = mbf_packed(s.total());
    S.assign(p, 0.0);
    Fa.assign(p, 0.0);
    dS.assign(p * static_cast<std::size_t>(k), 0.0);
    dFa.assign(p * static_cast<std::size_t>(k), 0.0);
    mbf_transform_sym(S.data(), a.S, *a.X, nullptr, mol);
    mbf_transform_sym(Fa.data(), a.Fa, *a.X, nullptr, mol);
    if (a.two_spin) {
      Fb.assign(p, 0.0);
      dFb.assign(p * static_cast<std::size_t>(k), 0.0);
      mbf_transform_sym(Fb.data(), a.Fb, *a.X, nullptr, mol);
    }
  }
  // The other processes need n to size their buffers, and nc and no are known only on the master
  // until here.
  message(dims, 2, 1, 0, 'b');
  const int n = dims[0] + dims[1], nc = a.split ? dims[0] : -1;
  const std::size_t p = mbf_packed(n);
  // First-order matrices of every direction, formed by its owner and
  // gathered on the master in direction order.
  for (int t = 0; t < k; ++t) {
    const int o = owner[static_cast<std::size_t>(t)];
    // A process that neither owns the direction nor is the master has nothing to exchange. Owners
    // send in rising t and the master receives in rising t, so several directions of one owner
    // arrive in order.
    if (o != me && !master) continue;
    dvec m;
    if (o == me) m = direction_matrices(a, mol, t, p);
    if (!master) {
      message(m.data(), static_cast<int>(m.size()), MSG_DOUBLE, 0, 's');
      continue;
    }
    if (o != me) {
      m.assign(p * nm, 0.0);
      message(m.data(), static_cast<int>(m.size()), MSG_DOUBLE, o, 'r');
    }
    const std::size_t off = p * static_cast<std::size_t>(t);
    std::copy(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(p), dS.begin() + static_cast<std::ptrdiff_t>(off));
    std::copy(m.begin() + static_cast<std::ptrdiff_t>(p), m.begin() + static_cast<std::ptrdiff_t>(2 * p),
              dFa.begin() + static_cast<std::ptrdiff_t>(off));
    if (a.two_spin)
      std::copy(m.begin() + static_cast<std::ptrdiff_t>(2 * p), m.end(), dFb.begin() + static_cast<std::ptrdiff_t>(off));
  }
  timer_op("MBF Energy Transforms", '+');
  timer_op("MBF Orbital Steps", '-');
  spin_result ra, rb;
  if (!a.two_spin) {
    // One Fock matrix serves both spins here, so a single step takes both occupied counts;
    // otherwise each spin has its own step with a second count of 0.
    ra = spin_step(Fa, S, dFa, dS, a.occ_a, n, a.na, a.nb, k, nc);
  } else {
    ra = spin_step(Fa, S, dFa, dS, a.occ_a, n, a.na, 0, k, nc);
    rb = spin_step(Fb, S, dFb, dS, a.occ_b, n, a.nb, 0, k, nc);
  }
  timer_op("MBF Orbital Steps", '+');
  timer_op("MBF Energy Transforms", '-');
  // (W, Da, Db) and per direction (dW_t, dDa_t, dDb_t), packed.
  dvec base(p * nm, 0.0);
  if (master) {
    *a.E = ra.E + rb.E;
    // W goes with S, which both spins share, so the two spins' W are summed while Da and Db stay
    // separate.
    for (std::size_t i = 0; i < p; ++i) base[i] = ra.W[i] + (a.two_spin ? rb.W[i] : 0.0);
    std::copy(ra.D.begin(), ra.D.end(), base.begin() + static_cast<std::ptrdiff_t>(p));
    if (a.two_spin) std::copy(rb.D.begin(), rb.D.end(), base.begin() + static_cast<std::ptrdiff_t>(2 * p));
  }
  // The broadcast is needed only when some direction is formed off the master. All processes test
  // the same list, so they agree on whether it takes place; with k = 0 the list is empty and it is
  // skipped.
  const bool dealt = std::any_of(owner.begin(), owner.end(), [](int o) { return o != 0; });
  if (dealt) message(base.data(), static_cast<int>(base.size()), MSG_DOUBLE, 0, 'b');
  const auto first_order = [&](int t) {
    dvec f(p * nm);
    const std::size_t off = p * static_cast<std::size_t>(t);
    for (std::size_t i = 0; i < p; ++i)
      f[i] = ra.dW[off + i] + (a.two_spin ? rb.dW[off + i] : 0.0);
    std::copy(ra.dD.begin() + static_cast<std::ptrdiff_t>(off), ra.dD.begin() + static_cast<std::ptrdiff_t>(off + p),
              f.begin() + static_cast<std::ptrdiff_t>(p));
    if (a.two_spin)
      std::copy(rb.dD.begin() + static_cast<std::ptrdiff_t>(off), rb.dD.begin() + static_cast<std::ptrdiff_t>(off + p),
                f.begin() + static_cast<std::ptrdiff_t>(2 * p));
    return f;
  };
  // The master hands every other owner its first-order matrices, then all
  // form their directions' gradient changes.
  std::vector<dvec> mine(static_cast<std::size_t>(k));
  for (int t = 0; t < k; ++t) {
    const int o = owner[static_cast<std::size_t>(t)];
    if (master) {
      dvec f = first_order(t);
      if (o == me)
        mine[static_cast<std::size_t>(t)] = std::move(f);
      else
        message(f.data(), static_cast<int>(f.size()), MSG_DOUBLE, o, 's');
    } else if (o == me) {
      mine[static_cast<std::size_t>(t)].assign(p * nm, 0.0);
      message(mine[static_cast<std::size_t>(t)].data(), static_cast<int>(p * nm), MSG_DOUBLE, 0, 'r');
    }
  }
  if (master && a.G) {
    mbf_transform_sym_grad(*a.G, base.data(), a.S, *a.X, mol);
    mbf_transform_sym_grad(*a.G, base.data() + p, a.Fa, *a.X, mol);
    if (a.two_spin) mbf_transform_sym_grad(*a.G, base.data() + 2 * p, a.Fb, *a.X, mol);
  }
  std::vector<mbf_block_table> Hs(static_cast<std::size_t>(k));
  // Kept apart from the hand-out above so that the owners have their input before the master
  // starts on its own directions, and the processes can work at the same time.
  for (int t = 0; t < k; ++t)
    if (owner[static_cast<std::size_t>(t)] == me)
      Hs[static_cast<std::size_t>(t)] =
          gradient_direction(a, mol, t, base.data(), mine[static_cast<std::size_t>(t)].data(), p);
  for (int t = 0; t < k; ++t) {
    const int o = owner[static_cast<std::size_t>(t)];
    if (!master) {
      if (o == me) {
        mbf_block_table& H = Hs[static_cast<std::size_t>(t)];
        message_long(H.data.data(), static_cast<std::int64_t>(H.data.size()), MSG_DOUBLE, 0, 's');
      }
      continue;
    }
    mbf_block_table& Ht = Hs[static_cast<std::size_t>(t)];
    if (o != me) {
      Ht = *a.X;
      message_long(Ht.data.data(), static_cast<std::int64_t>(Ht.data.size()), MSG_DOUBLE, o, 'r');
    }
    const mbf_block_table& H = (*a.H)[static_cast<std::size_t>(t)];
    // The caller's tables are reached through const references, hence the write through the stored
    // block pointer; the sum adds to what H already holds.
    for (std::size_t i = 0; i < Ht.data.size(); ++i) H.ptr.front()[i] += Ht.data[i];
  }
  timer_op("MBF Energy Transforms", '+');
}

void mbf_energy_derivative_check(double* max_gradient, double* max_hessian,
                                 const mbf_energy_args& a0) {
  const bool master = run_state.master != 0;
  const int flag = a0.split ? 1 : 0;
  mbf_count_tables t;
  t.lmax = a0.lmax;
  t.n = a0.n_l;
  t.nc = a0.c_l;
  t.no = a0.o_l;
  t.count = a0.natoms;
  int nx = master ? mbf_count_rotation_params(nullptr, a0.n_l, a0.c_l, a0.o_l, a0.lmax, a0.natoms,
                                              flag)
                  : 0;
  // All processes need nx, since it sets how many collective gradient calls each of them makes.
  message(&nx, 1, 1, 0, 'b');
  const mbf_block_table X0 = *a0.X;
  mbf_block_table X = X0, G = X0, Xd = X0;
  const std::size_t nxs = static_cast<std::size_t>(nx);
  // Energy, gradient over the parameters and the analytic Hessian at X0.
  auto gradient_at = [&](mbf_block_table& Xat, dvec& g) {
    double E = 0.0;
    for (double& v : G.data) v = 0.0;
    mbf_energy_args a = a0;
    a.E = &E;
    a.G = &G;
    a.X = &Xat;
    a.k = 0;
    mbf_energy_gradient(a);
    g.assign(nxs, 0.0);
    if (master) mbf_rotation_gradient(g.data(), G, Xat, t, flag);
    return E;
  };
  dvec g0, Hn(nxs * nxs), Ha(nxs * nxs);
  gradient_at(X, g0);
  // A power of two is exact in binary, and so is 1/(2h) = 32768: the energy difference is scaled
  // by 0.5 * 65536 and the gradient difference by 32768, the same factor.
  const double h = 1.0 / 65536.0;
  double mg = 0.0, mh = 0.0;
  for (int j = 0; j < nx; ++j) {
    dvec x(nxs, 0.0), gp, gm;
    // Analytic column: directional derivative of G along the generator of e_j.
    x[static_cast<std::size_t>(j)] = 1.0;
    std::vector<mbf_block_table> I(1, X0), H(1, X0);
    for (double& v : H[0].data) v = 0.0;
    if (master) mbf_rotate_coefficients(x.data(), I[0], X0, t, flag, -1);
    double E = 0.0;
    // G still holds a gradient at displaced coefficients from the previous parameter. The call
    // below refills it at X0, which the curvature term needs.
    for (double& v : G.data) v = 0.0;
    mbf_energy_args a = a0;
    a.E = &E;
    a.G = &G;
    a.X = &X0;
    a.I = &I;
    a.H = &H;
    a.k = 1;
    mbf_energy_gradient(a);
    dvec col(nxs, 0.0), xc = x;
    if (master) {
      // The change of G projected on the parameters is not yet the full second derivative: the
      // rotation is nonlinear in its parameters, and the curvature call adds the part that comes
      // from G at X0.
      mbf_rotation_gradient(col.data(), H[0], X0, t, flag);
      mbf_rotation_curvature(col.data(), xc.data(), G, X0, t, flag);
    }
    x[static_cast<std::size_t>(j)] = h;
    if (master) mbf_rotate_coefficients(x.data(), Xd, X0, t, flag, 1);
    const double Ep = gradient_at(Xd, gp);
    x[static_cast<std::size_t>(j)] = -h;
    if (master) mbf_rotate_coefficients(x.data(), Xd, X0, t, flag, 1);
    const double Em = gradient_at(Xd, gm);
    // Leaving earlier would skip collective gradient calls in which the master still takes part;
    // from here on there is only comparison and printing.
    if (!master) continue;
    const double num = (Ep - Em) * 0.5 * 65536.0;
    std::printf(" g(%3d)=%12.8lf (%11.8lf)\n", j + 1, g0[static_cast<std::size_t>(j)],
                g0[static_cast<std::size_t>(j)] - num);
    mg = std::max(mg, std::fabs(g0[static_cast<std::size_t>(j)] - num));
    double mc = 0.0;
    for (int i = 0; i < nx; ++i) {
      const std::size_t q = static_cast<std::size_t>(i) + nxs * static_cast<std::size_t>(j);
      Hn[q] = (gp[static_cast<std::size_t>(i)] - gm[static_cast<std::size_t>(i)]) * 32768.0;
      Ha[q] = col[static_cast<std::size_t>(i)];
      mc = std::max(mc, std::fabs(Hn[q] - Ha[q]));
    }
    out_print_matrix(Hn.data() + nxs * static_cast<std::size_t>(j), 1, nx, 0);
    out_print_matrix(Ha.data() + nxs * static_cast<std::size_t>(j), 1, nx, 0);
    std::printf("max=%5.0e\n", mc);
  }
  if (master) {
    dvec sym(nxs * nxs), diff(nxs * nxs);
    double md = 0.0;
    for (int j = 0; j < nx; ++j)
      for (int i = 0; i < nx; ++i) {
        // The positions q and r are (i, j) and (j, i) in column-major storage; a pair of entries
        // 2.0 and 2.2 gives 2.1 in both places of sym.
        const std::size_t q = static_cast<std::size_t>(i) + nxs * static_cast<std::size_t>(j),
                          r = static_cast<std::size_t>(j) + nxs * static_cast<std::size_t>(i);
        // The numeric columns differ from the exact Hessian by an
        // antisymmetric part (the local gradient moves with the frame).
        sym[q] = 0.5 * (Hn[q] + Hn[r]);
        diff[q] = sym[q] - Ha[q];
        md = std::max(md, std::fabs(diff[q]));
      }
    std::printf("Hn:\n");
    out_print_matrix(Hn.data(), nx, nx, 0);
    std::printf("sym:\n");
    out_print_matrix(sym.data(), nx, nx, 0);
    std::printf("H:\n");
    out_print_matrix(Ha.data(), nx, nx, 0);
    std::printf("max=%5.0e\n", md);
    out_print_matrix(diff.data(), nx, nx, 0);
    mh = md;
  }
  // Away from the master both values remain 0, since the comparisons run on the master alone.
  if (max_gradient) *max_gradient = mg;
  if (max_hessian) *max_hessian = mh;
}

} // namespace talvero
