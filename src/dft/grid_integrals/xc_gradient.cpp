// Exchange-correlation nuclear gradient on the molecular grid.
//
// Fitted members: the owned points of every shell are taken in spatially
// compact blocks (as by the energy loop). A fixed coefficient vector moves
// with the atoms only through each atom's part of the density, so per near
// atom the part of every vector with its first (and, for a gradient-
// corrected functional, second) derivatives is formed on the block
// (dft/basis_values/fit_atom_densities.hpp: one product rule per harmonic, not per
// function); their sum is the density, and minus the derivatives of an
// atom's part are the nuclear derivative records of that atom. The weights,
// the functional and the chain rule then run point by point through the
// point helpers. The orbital member works point by point with the
// density-matrix point kernels.
#include "dft/grid_integrals/xc_gradient.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/fit_atom_densities.hpp"
#include "dft/basis_values/point_kernels.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/functionals/xc_blocks.hpp"
#include "dft/functionals/xc_contractions.hpp"
#include "dft/functionals/xc_evaluator.hpp"
#include "dft/grid_integrals/xc_gradient_points.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "dft/grid_integrals/xc_matrices.hpp"
#include "dft/grids/atomic_partition.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/grids/partition_weights.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
constexpr int XC_GRADIENT_NB = BFG_BLOCK;
constexpr const char* kTimer = "Ex. - Corr.  Gradient";

// Row entry of the second derivative in directions c, d (0 x, 1 y, 2 z).
constexpr int kRow2[3][3] = {{4, 7, 8}, {7, 5, 9}, {8, 9, 6}};

// Carves consecutive 64-byte-aligned arrays out of one memory-stack block;
// the first pass (no base) only counts.
struct Carver {
  char* base = nullptr;
  i64 used = 0;
  template <class T>
  T* take(i64 n) {
    T* p = base ? reinterpret_cast<T*>(base + used) : nullptr;
    used += (std::max<i64>(n, 1) * static_cast<i64>(sizeof(T)) + 63) / 64 * 64;
    return p;
  }
};

// NEW partition parameters of point set 0: the smallest exponents of the
// basis scaled with accuracy[0], and the power.
double new_partition(double* exps, const basis_rec* basis, const grid_rec* grid) {
  double power = 0.0;
  bfg_shell_min_exponents(exps, basis);
  grid_partition_exponents(grid->accuracy[0], exps, exps, &power, grid->natom);
  return power;
}

// Stops the run for a functional the orbital-basis derivative loops cannot
// differentiate.
[[noreturn]] void refuse(const char* what, const functional_rec* f) {
  if (run_state.master) {
    std::printf("\n %s: functional type %d (expansion flag %d) is not supported\n the gradient"
                " takes the local functionals and the gradient-corrected ones without polynomial"
                " expansion (not VGGA or VT2): choose one ($dft functional=), or task=energy\n",
                what, f->xc_type, f->poly_flag);
    std::fflush(stdout);
  }
  run_stop_all();
}

// ---------------------------------------------------------------------------
// Fitted members.

enum class fitted_kind { plain, perturbed, taylor };

struct fitted_loop {
  fitted_kind kind = fitted_kind::plain;
  const molecule_rec* mol = nullptr;
  basis_rec* fit = nullptr;
  const grid_rec* grid = nullptr;
  const functional_rec* f = nullptr;
  const double* const* vec = nullptr;  // nvec coefficient vectors over the fit basis
  const double* ref = nullptr;         // OLD/B4 reference; null for NEW
  double* G = nullptr;                 // this process's gradient blocks
  int nvec = 0, nsets = 1, closed = 0;
  int expansion = 1;                   // taylor: the order of the expansion
  int grad = 0;                        // gradient-corrected functional
  int natom = 0, nd = 3, nrho = 1;
  int ntab = 0;                        // contracted tables: the vectors, then the reference
  double power = 0.0;
  // Work space.
  double* exps = nullptr;    // NEW: scaled smallest exponents
  i64* coff = nullptr;       // atom offsets of a contracted table
  double* tables = nullptr;  // ntab contracted tables
  const double** tab = nullptr;
  double** outs = nullptr;   // per table: one atom's density and derivatives at a block
  double* atom_out = nullptr;
  double* awork = nullptr;   // work space of grid_fit_atom_block
  double* pts = nullptr;     // block points and quadrature weights
  double* w0 = nullptr;
  int* owned = nullptr;    // owned points of a shell, compacted
  double* dens = nullptr;    // per vector: 4 NB densities
  double* sums = nullptr;    // per vector and near atom: nd NB derivatives of the atom part
  double* refsum = nullptr;  // OLD/B4: per near atom 4 NB reference densities and gradients
  double* table = nullptr;   // OLD/B4: per near atom the reference density row of a point
  int* seq = nullptr;        // 0, 1, ..., natom
  double* ones = nullptr;
  double* W = nullptr;       // per point: weight derivatives (3 natom)
  double* rho = nullptr;     // per point: 4 per vector
  double* rec = nullptr;     // per point: 24 natom per vector
  double* Q = nullptr;       // per point: 3 natom
  double* Q2 = nullptr;
  // Turning frames (perturbed kind, frames that follow the geometry): per
  // set the torque of every atom's points, 3 natom; per vector the point
  // derivatives of the density (9 NB: gradient, then the second
  // derivatives in the order of the atom parts) and their point records.
  bool frames = false;
  double* torque = nullptr;
  double* pd = nullptr;
  double* prec = nullptr;
  double dw[3] = {0.0, 0.0, 0.0};  // point gradient of the weight
};

i64 sums_stride(const fitted_loop& L) { return static_cast<i64>(L.natom) * L.nd * XC_GRADIENT_NB; }
i64 rec_stride(const fitted_loop& L) { return 24 * static_cast<i64>(L.natom); }

// Work space in two blocks, the atom offsets of the contracted tables first
// (they size the tables); returns the first block, whose release frees both.
// The contracted tables of the vectors and the reference are filled.
void* take_fitted_space(fitted_loop& L) {
  const i64 natom = L.natom, ntab = L.ntab;
  L.coff = static_cast<i64*>(mem(nullptr, 8 * (natom + 1), 1));
  grid_fit_contraction_offsets(L.coff, L.fit);
  const i64 tsize = L.coff[natom];
  Carver c;
  for (int pass = 0; pass < 2; ++pass) {
    L.exps = c.take<double>(natom);
    L.tables = c.take<double>(ntab * tsize);
    L.tab = c.take<const double*>(ntab);
    L.outs = c.take<double*>(ntab);
    L.atom_out = c.take<double>(ntab * 10 * XC_GRADIENT_NB);
    L.awork = c.take<double>(grid_fit_atom_block_work(L.ntab));
    L.pts = c.take<double>(3 * XC_GRADIENT_NB);
    L.w0 = c.take<double>(XC_GRADIENT_NB);
    L.owned = c.take<int>(GRID_MAX_SHELL_POINTS);
    L.dens = c.take<double>(static_cast<i64>(L.nvec) * 4 * XC_GRADIENT_NB);
    L.sums = c.take<double>(L.nvec * sums_stride(L));
    L.refsum = c.take<double>(4 * natom * XC_GRADIENT_NB);
    L.table = c.take<double>(4 * natom);
    L.seq = c.take<int>(natom + 1);
    L.ones = c.take<double>(natom);
    L.W = c.take<double>(3 * natom);
    L.rho = c.take<double>(4 * static_cast<i64>(L.nvec));
    L.rec = c.take<double>(L.nvec * rec_stride(L));
    L.Q = c.take<double>(3 * natom);
    L.Q2 = c.take<double>(3 * natom);
    if (L.frames) {
      L.torque = c.take<double>(3 * natom * L.nsets);
      L.pd = c.take<double>(static_cast<i64>(L.nvec) * 9 * XC_GRADIENT_NB);
      L.prec = c.take<double>(24 * static_cast<i64>(L.nvec));
    }
    if (pass == 0) c = Carver{static_cast<char*>(mem(nullptr, c.used, 1))};
  }
  for (int a = 0; a <= L.natom; ++a) L.seq[a] = a;
  if (L.frames) vec_fill(L.torque, 3 * natom * L.nsets, 0.0);
  for (int a = 0; a < L.natom; ++a) L.ones[a] = 1.0;
  for (int t = 0; t < ntab; ++t) {
    double* D = L.tables + t * tsize;
    grid_fit_contract(D, L.fit, L.coff, t < L.nvec ? L.vec[t] : L.ref);
    L.tab[t] = D;
    L.outs[t] = L.atom_out + static_cast<i64>(t) * 10 * XC_GRADIENT_NB;
  }
  return L.coff;
}

// Densities of the block and the atom parts: per near atom the part of
// every table with derivatives to the order the atom needs (second for the
// atoms other than the owner of a gradient-corrected functional, whose
// records take the derivatives of the density gradient; first for the
// owner's density gradient and for the reference partition), summed into
// the densities and kept per atom for the records and the weights.
void block_densities(fitted_loop& L, const grid_walk_rec& walk, int np) {
  const int K = walk.nnear, o = walk.own;
  const i64 ss = sums_stride(L);
  const i64 npd = static_cast<i64>(L.nd) * XC_GRADIENT_NB;
  vec_fill(L.dens, static_cast<i64>(L.nvec) * 4 * XC_GRADIENT_NB, 0.0);
  if (L.frames) vec_fill(L.pd, static_cast<i64>(L.nvec) * 9 * XC_GRADIENT_NB, 0.0);
  for (int a = 0; a < K; ++a) {
    // The point derivatives of the turning frames take the owner's part to
    // the order of the others.
    int order = a == o && !L.frames ? L.grad : L.grad + 1;
    if (L.ref && order < 1) order = 1;
    grid_fit_atom_block(L.outs, L.tab, L.ntab, L.fit, L.coff, walk.near[a], L.pts, np, order,
                        L.awork);
    for (int v = 0; v < L.nvec; ++v) {
      const double* x = L.outs[v];
      double* d = L.dens + static_cast<i64>(v) * 4 * XC_GRADIENT_NB;
      for (int k = 0; k < L.nrho * XC_GRADIENT_NB; ++k) d[k] += x[k];
      if (L.frames) {
        double* q = L.pd + static_cast<i64>(v) * 9 * XC_GRADIENT_NB;
        for (i64 k = 0; k < npd; ++k) q[k] += x[XC_GRADIENT_NB + k];
      }
      if (a != o) vec_copy(L.sums + v * ss + static_cast<i64>(a) * L.nd * XC_GRADIENT_NB, x + XC_GRADIENT_NB, L.nd * XC_GRADIENT_NB);
    }
    if (L.ref) vec_copy(L.refsum + static_cast<i64>(a) * 4 * XC_GRADIENT_NB, L.outs[L.nvec], 4 * XC_GRADIENT_NB);
  }
}

// Point weight w (in: quadrature weight) and its derivatives W, the owner's
// entries filled by translational invariance.
void point_weight(fitted_loop& L, const grid_walk_rec& walk, int p, double* w) {
  const int K = walk.nnear, o = walk.own;
  double* dw = L.frames ? L.dw : nullptr;
  if (!L.ref) {
    bfg_partition_weight_grad(w, L.W, nullptr, L.exps, L.pts + 3 * p, walk.coords, L.power,
                              walk.near, o, K, 1, dw);
  } else {
    // One table row per near atom holding its reference density and
    // gradient; unit coefficients make the partition routine read them as
    // they are.
    for (int a = 0; a < K; ++a)
      for (int q = 0; q < 4; ++q) L.table[4 * a + q] = L.refsum[(4 * a + q) * XC_GRADIENT_NB + p];
    bfg_partition_weight_hess(w, L.W, nullptr, L.ones, L.table, L.seq, L.seq, o, 4, K, 1, dw);
  }
  grid_grad_translational_fill(L.W, 1, o, K);
}

// Point records of vector v (one "atom", 3 records of 8 doubles): the
// derivatives of the density and of its gradient with respect to the point.
const double* point_records(fitted_loop& L, int v, int p) {
  const double* q = L.pd + static_cast<i64>(v) * 9 * XC_GRADIENT_NB;
  double* x = L.prec + 24 * static_cast<i64>(v);
  for (int c = 0; c < 3; ++c) {
    double* r = x + 8 * c;
    r[0] = q[c * XC_GRADIENT_NB + p];
    for (int e = 0; e < 3; ++e)
      r[1 + e] = L.grad ? q[(kRow2[c][e] - 1) * XC_GRADIENT_NB + p] : 0.0;
  }
  return x;
}

// Torque about the owner's nucleus of the point's integrand w e, from its
// point gradient w de/dp + e dw/dp.
void add_torque(double* torque, const grid_walk_rec& walk, const double* point, const double* de,
                double w, double e, const double* dw) {
  const double* R = walk.coords + 3 * static_cast<i64>(walk.atom);
  const double r[3] = {point[0] - R[0], point[1] - R[1], point[2] - R[2]};
  double g[3];
  for (int c = 0; c < 3; ++c) g[c] = w * de[c] + e * dw[c];
  double* t = torque + 3 * static_cast<i64>(walk.atom);
  t[0] += r[1] * g[2] - r[2] * g[1];
  t[1] += r[2] * g[0] - r[0] * g[2];
  t[2] += r[0] * g[1] - r[1] * g[0];
}

// Point densities and nuclear derivative records of every vector (owner's
// records zero: its entries are filled by translational invariance).
void point_densities(fitted_loop& L, int K, int o, int p) {
  const i64 ss = sums_stride(L), rs = rec_stride(L);
  const int nd = L.nd;
  for (int v = 0; v < L.nvec; ++v) {
    const double* d = L.dens + static_cast<i64>(v) * 4 * XC_GRADIENT_NB;
    double* r = L.rho + 4 * v;
    for (int q = 0; q < 4; ++q) r[q] = q < L.nrho ? d[q * XC_GRADIENT_NB + p] : 0.0;
    double* R = L.rec + v * rs;
    for (int a = 0; a < K; ++a) {
      const double* S = L.sums + v * ss + static_cast<i64>(a) * nd * XC_GRADIENT_NB;
      for (int c = 0; c < 3; ++c) {
        double* x = R + 8 * (3 * a + c);
        if (a == o) {
          x[0] = x[1] = x[2] = x[3] = 0.0;
          continue;
        }
        x[0] = -S[c * XC_GRADIENT_NB + p];
        if (L.grad)
          for (int e = 0; e < 3; ++e) x[1 + e] = -S[(kRow2[c][e] - 1) * XC_GRADIENT_NB + p];
      }
    }
  }
}

// The gradient of e over one set of densities: vectors a (and b) per set.
void point_plain(fitted_loop& L, const int* near, int K, int o, double w) {
  const int per = L.closed ? 1 : 2;
  const i64 rs = rec_stride(L);
  for (int s = 0; s < L.nsets; ++s) {
    const int va = s * per, vb = L.closed ? va : va + 1;
    double ex = 0.0, ec = 0.0, d1a[4], d1b[4];
    xc_functional_eval(&ex, &ec, d1a, d1b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, L.rho + 4 * va, L.rho + 4 * vb, L.f, 1);
    grid_chain_rule_d1_spin(L.Q, L.rec + va * rs, L.rec + vb * rs, d1a, d1b, 3 * K, L.grad);
    grid_grad_translational_fill(L.Q, 1, o, K);
    grid_grad_product_scatter(L.G + 3 * static_cast<i64>(L.natom) * s, near, L.W, L.Q, K, w,
                              ex + ec);
  }
}

// e(rho0) + v.rho1 + 1/4 rho2 f'' rho2 per set: vectors a0, a1, a2 (closed)
// or a0, b0, a1, b1, a2, b2.
void point_perturbed(fitted_loop& L, const grid_walk_rec& walk, int p, double w) {
  const int* near = walk.near;
  const int K = walk.nnear, o = walk.own;
  const int per = L.closed ? 3 : 6;
  const i64 rs = rec_stride(L);
  xc_deriv_blocks d;
  for (int s = 0; s < L.nsets; ++s) {
    int va[3], vb[3];
    for (int j = 0; j < 3; ++j) {
      va[j] = s * per + (L.closed ? j : 2 * j);
      vb[j] = L.closed ? va[j] : va[j] + 1;
    }
    auto rho = [&](int v) { return L.rho + 4 * v; };
    auto rec = [&](int v) { return L.rec + v * rs; };
    double ex = 0.0, ec = 0.0;
    xc_functional_eval(&ex, &ec, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, d.d3aaa, d.d3aab, d.d3abb,
                       d.d3bbb, rho(va[0]), rho(vb[0]), L.f, 3);
    double e = ex + ec;
    xc_response_energy_point(&e, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, rho(va[1]), rho(vb[1]),
                             rho(va[2]), rho(vb[2]), L.grad);
    const xc_gradient_point_operands v{rho(va[1]), rho(vb[1]), rho(va[2]), rho(vb[2]),
                                       rec(va[0]),  rec(vb[0]), rec(va[1]), rec(vb[1]),
                                       rec(va[2]),  rec(vb[2])};
    xc_gradient_point_terms(L.Q, d, v, L.grad, 3 * K);
    grid_grad_translational_fill(L.Q, 1, o, K);
    grid_grad_product_scatter(L.G + 3 * static_cast<i64>(L.natom) * s, near, L.W, L.Q, K, w, e);
    if (L.frames) {
      const double* P[6];
      for (int j = 0; j < 3; ++j) {
        P[2 * j] = point_records(L, va[j], p);
        P[2 * j + 1] = L.closed ? P[2 * j] : point_records(L, vb[j], p);
      }
      const xc_gradient_point_operands u{rho(va[1]), rho(vb[1]), rho(va[2]), rho(vb[2]),
                                         P[0], P[1], P[2], P[3], P[4], P[5]};
      double de[3];
      xc_gradient_point_terms(de, d, u, L.grad, 3);
      add_torque(L.torque + 3 * static_cast<i64>(L.natom) * s, walk, L.pts + 3 * p, de, w, e,
                 L.dw);
    }
  }
}

// The expanded functional: vectors reference, deviation a (and b).
void point_taylor(fitted_loop& L, const int* near, int K, int o, double w) {
  const i64 rs = rec_stride(L);
  const double* rr = L.rho;
  const double* da = L.rho + 4;
  const double* db = L.closed ? da : L.rho + 8;
  const double* Dr = L.rec;
  const double* Da = L.rec + rs;
  const double* Db = L.closed ? Da : L.rec + 2 * rs;
  xc_deriv_blocks d;
  double ex = 0.0, ec = 0.0, de = 0.0;
  xc_functional_eval(&ex, &ec, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, d.d3aaa, d.d3aab, d.d3abb,
                     d.d3bbb, rr, rr, L.f, L.expansion + 1);
  double pa[4] = {}, pb[4] = {}, ua[4] = {}, ub[4] = {};
  grid_xc_taylor_point_d1(&de, pa, pb, ua, ub, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, d.d3aaa,
                          d.d3aab, d.d3abb, d.d3bbb, da, db, L.grad, L.expansion);
  grid_chain_rule_d1_spin(L.Q, Da, Db, pa, pb, 3 * K, L.grad);
  grid_chain_rule_d1_spin(L.Q2, Dr, Dr, ua, ub, 3 * K, L.grad);
  for (int i = 0; i < 3 * K; ++i) L.Q[i] += L.Q2[i];
  grid_grad_translational_fill(L.Q, 1, o, K);
  grid_grad_product_scatter(L.G, near, L.W, L.Q, K, w, ex + ec + de);
}

void process_block(fitted_loop& L, const grid_walk_rec& walk, int np) {
  const int K = walk.nnear, o = walk.own;
  block_densities(L, walk, np);
  for (int p = 0; p < np; ++p) {
    double w = L.w0[p];
    point_weight(L, walk, p, &w);
    point_densities(L, K, o, p);
    switch (L.kind) {
    case fitted_kind::plain: point_plain(L, walk.near, K, o, w); break;
    case fitted_kind::perturbed: point_perturbed(L, walk, p, w); break;
    case fitted_kind::taylor: point_taylor(L, walk.near, K, o, w); break;
    }
  }
}

// The walk over point set 0 in compact blocks of owned points.
void fitted_walk(fitted_loop& L) {
  L.natom = L.mol->natom;
  L.nd = L.grad ? 9 : 3;
  L.ntab = L.nvec + (L.ref ? 1 : 0);
  L.nrho = L.grad ? 4 : 1;
  void* block = take_fitted_space(L);
  bfg_shell_cutoff_radii(L.fit, L.grid->cutoff[0]);
  if (!L.ref) L.power = new_partition(L.exps, L.fit, L.grid);

  grid_walk_rec walk;
  grid_walk_start(&walk, L.grid, L.mol->coords, L.fit->atom_radius2, 0);
  while (grid_walk_next(&walk)) {
    int nown = 0;
    for (int k = walk.first; k < walk.npoints; k += walk.stride) L.owned[nown++] = k;
    grid_compact_blocks(L.owned, nown, walk.xyz);
    for (int b = 0; b < nown; b += XC_GRADIENT_NB) {
      const int np = std::min(XC_GRADIENT_NB, nown - b);
      for (int p = 0; p < np; ++p) {
        const int k = L.owned[b + p];
        std::memcpy(L.pts + 3 * p, walk.xyz + 3 * k, 3 * sizeof(double));
        L.w0[p] = walk.w[k];
      }
      process_block(L, walk, np);
    }
  }
  grid_walk_end(&walk);
  if (L.frames) {
    const i64 n3 = 3 * static_cast<i64>(L.natom);
    grid_sum_doubles(L.torque, n3 * L.nsets);
    if (run_state.master)
      for (int s = 0; s < L.nsets; ++s)
        grid_orientation_gradient(L.G + n3 * s, L.mol->coords, L.natom, L.torque + n3 * s);
  }
  mem(block, 0, -1);
}

// Broadcast of the master's inputs (the arrays behind the pointer slots,
// copied on the other processes), the reference on every process (zeros
// when the master has none; NEW needs none), the walk over the vectors that
// make() lists once the copies are in place, and the sum of the gradient
// onto the master.
template <class Make>
void run_fitted(fitted_loop& L, std::initializer_list<std::pair<const double**, i64>> inputs,
                const double* ref, i64 ngrad, Make make) {
  timer_op(kTimer, '-');
  const int nfit = L.fit->nf;
  void* copies = nullptr;
  if (!run_state.master) {
    i64 total = (ngrad + 7) / 8 * 8;
    for (const auto& in : inputs) total += (in.second + 7) / 8 * 8;
    double* p = mem_take_doubles(total > 0 ? total : 1);
    copies = p;
    for (const auto& in : inputs) {
      *in.first = p;
      p += (in.second + 7) / 8 * 8;
    }
    L.G = p;
    vec_fill(L.G, ngrad, 0.0);
  }
  for (const auto& in : inputs) grid_bcast_doubles(const_cast<double*>(*in.first), in.second);
  double* own_ref = nullptr;
  if (L.grid->type >= 0) {
    own_ref = mem_take_doubles(nfit > 0 ? nfit : 1);
    if (run_state.master) {
      if (ref)
        vec_copy(own_ref, ref, nfit);
      else
        vec_fill(own_ref, nfit, 0.0);
    }
    grid_bcast_doubles(own_ref, nfit);
  }
  L.ref = own_ref;
  const std::vector<const double*> vectors = make();
  L.vec = vectors.data();
  L.nvec = static_cast<int>(vectors.size());

  fitted_walk(L);

  grid_sum_doubles(L.G, ngrad);
  if (own_ref) mem(own_ref, 0, -1);
  if (copies) mem(copies, 0, -1);
  timer_op(kTimer, '+');
}

// ---------------------------------------------------------------------------
// Orbital member.

struct orbital_loop {
  basis_rec* basis = nullptr;
  const grid_rec* grid = nullptr;
  const functional_rec* f = nullptr;
  const double* Da = nullptr;
  const double* Db = nullptr;
  double* G = nullptr;
  int closed = 0, grad = 0, m = 4, natom = 0;
  double power = 0.0;
  // Work space.
  double* exps = nullptr;
  double* values = nullptr;
  int* idx = nullptr;
  int* off = nullptr;
  double* W = nullptr;     // 3 natom: weight derivatives (B4: over all atoms)
  double* rec_a = nullptr; // 24 natom each
  double* rec_b = nullptr;
  double* Q = nullptr;     // 3 natom
};

void* take_orbital_space(orbital_loop& L) {
  const i64 nbf = L.basis->nf, natom = L.natom;
  Carver c;
  void* block = nullptr;
  for (int pass = 0; pass < 2; ++pass) {
    L.exps = c.take<double>(natom);
    L.values = c.take<double>(static_cast<i64>(L.m) * nbf);
    L.idx = c.take<int>(nbf);
    L.off = c.take<int>(natom + 1);
    L.W = c.take<double>(3 * natom);
    L.rec_a = c.take<double>(24 * natom);
    L.rec_b = c.take<double>(24 * natom);
    L.Q = c.take<double>(3 * natom);
    if (pass == 0) {
      block = mem(nullptr, c.used, 1);
      c = Carver{static_cast<char*>(block)};
    }
  }
  return block;
}

void orbital_point(orbital_loop& L, const grid_walk_rec& walk, int k) {
  const int K = walk.nnear, o = walk.own, type = L.grid->type;
  const double* p = walk.xyz + 3 * k;
  const int n = L.grad ? bfg_basis_values_d2(L.basis, p, walk.near, L.values, L.idx, L.off)
                       : bfg_basis_values_d1(L.basis, p, walk.near, L.values, L.idx, L.off);
  double w = walk.w[k];
  if (type < 0) {
    bfg_partition_weight_grad(&w, L.W, nullptr, L.exps, p, walk.coords, L.power, walk.near, o, K,
                              1);
    grid_grad_translational_fill(L.W, 1, o, K);
  } else if (type == 0) {
    grid_density_weight_d1(&w, L.W, L.basis->sets, L.values, walk.near, L.off, L.idx,
                           L.basis->atom_first, L.m, o, K);
    grid_grad_translational_fill(L.W, 1, o, K);
  } else {
    // Cell functions over all atoms; the owner's entries by invariance.
    double P = 0.0;
    grid_partition_weight_d1(&P, nullptr, L.W, p, walk.coords, type, walk.atom, L.natom);
    vec_scale(L.W, 3 * static_cast<i64>(L.natom), w);
    w *= P;
    grid_grad_translational_fill(L.W, 1, walk.atom, L.natom);
  }

  double ra[4] = {0.0, 0.0, 0.0, 0.0}, rb[4] = {0.0, 0.0, 0.0, 0.0};
  const double* Ra = L.rec_a;
  const double* Rb = L.rec_a;
  if (L.grad)
    grid_density_d1_gga(ra, L.rec_a, L.Da, L.values, L.idx, L.off, L.m, n, K);
  else
    grid_density_d1_lda(ra, L.rec_a, L.Da, L.values, L.idx, L.off, L.m, n, K);
  if (L.closed) {
    std::memcpy(rb, ra, sizeof ra);
  } else {
    if (L.grad)
      grid_density_d1_gga(rb, L.rec_b, L.Db, L.values, L.idx, L.off, L.m, n, K);
    else
      grid_density_d1_lda(rb, L.rec_b, L.Db, L.values, L.idx, L.off, L.m, n, K);
    Rb = L.rec_b;
  }
  double ex = 0.0, ec = 0.0, va[4], vb[4];
  xc_functional_eval(&ex, &ec, va, vb, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, ra, rb, L.f, 1);
  grid_chain_rule_d1_spin(L.Q, Ra, Rb, va, vb, 3 * K, L.grad);
  grid_grad_translational_fill(L.Q, 1, o, K);
  if (type <= 0) {
    grid_grad_product_scatter(L.G, walk.near, L.W, L.Q, K, w, ex + ec);
  } else {
    grid_grad_scatter(L.G, walk.near, L.Q, K, w);
    vec_axpy(L.G, L.W, 3 * static_cast<i64>(L.natom), ex + ec);
  }
}

fitted_loop fitted_setup(fitted_kind kind, const molecule_rec* molecule, basis_rec* fit_basis,
                         const grid_rec* grid, const functional_rec* functional, double* gradient,
                         int nsets, int closed) {
  fitted_loop L;
  L.kind = kind;
  L.mol = molecule;
  L.fit = fit_basis;
  L.grid = grid;
  L.f = functional;
  L.grad = functional->xc_type > 0 ? 1 : 0;
  L.nsets = nsets > 0 ? nsets : 0;
  L.closed = closed != 0;
  L.G = gradient;
  return L;
}

} // namespace

void grid_xc_gradient(const molecule_rec* molecule, basis_rec* fit_basis, const grid_rec* grid,
                      const double* ca, const double* cb, const double* ref, double* gradient,
                      functional_rec functional, int nsets, int closed) {
  fitted_loop L = fitted_setup(fitted_kind::plain, molecule, fit_basis, grid, &functional,
                               gradient, nsets, closed);
  const i64 nfit = fit_basis->nf, nc = L.nsets * nfit;
  const i64 ngrad = 3 * static_cast<i64>(molecule->natom) * L.nsets;
  auto make = [&] {
    std::vector<const double*> v;
    for (int s = 0; s < L.nsets; ++s) {
      v.push_back(ca + s * nfit);
      if (!L.closed) v.push_back(cb + s * nfit);
    }
    return v;
  };
  // A closed shell never reads cb, so it is not sent.
  if (L.closed)
    run_fitted(L, {{&ca, nc}}, ref, ngrad, make);
  else
    run_fitted(L, {{&ca, nc}, {&cb, nc}}, ref, ngrad, make);
}

void grid_xc_gradient_perturbed(const molecule_rec* molecule, basis_rec* fit_basis,
                                const grid_rec* grid, const double* ca0, const double* cb0,
                                const double* ca1, const double* cb1, const double* ca2,
                                const double* cb2, const double* ref, double* gradient,
                                functional_rec functional, int nsets, int closed) {
  fitted_loop L = fitted_setup(fitted_kind::perturbed, molecule, fit_basis, grid, &functional,
                               gradient, nsets, closed);
  // Frames built for this geometry turn with it, and the energy with them;
  // frames held from another geometry (the displaced points of a numeric
  // second derivative) do not.
  L.frames = grid_frames_follow(grid, molecule->coords) != 0;
  const i64 nfit = fit_basis->nf, nc = L.nsets * nfit;
  const i64 ngrad = 3 * static_cast<i64>(molecule->natom) * L.nsets;
  auto make = [&] {
    const double* const a[3] = {ca0, ca1, ca2};
    const double* const b[3] = {cb0, cb1, cb2};
    std::vector<const double*> v;
    for (int s = 0; s < L.nsets; ++s)
      for (int j = 0; j < 3; ++j) {
        v.push_back(a[j] + s * nfit);
        if (!L.closed) v.push_back(b[j] + s * nfit);
      }
    return v;
  };
  if (L.closed)
    run_fitted(L, {{&ca0, nc}, {&ca1, nc}, {&ca2, nc}}, ref, ngrad, make);
  else
    run_fitted(L, {{&ca0, nc}, {&cb0, nc}, {&ca1, nc}, {&cb1, nc}, {&ca2, nc}, {&cb2, nc}}, ref,
               ngrad, make);
}

void grid_xc_gradient_taylor(const molecule_rec* molecule, basis_rec* fit_basis,
                             const grid_rec* grid, const double* da, const double* db,
                             const double* ref, double* gradient, functional_rec functional,
                             int closed) {
  fitted_loop L = fitted_setup(fitted_kind::taylor, molecule, fit_basis, grid, &functional,
                               gradient, 1, closed);
  L.expansion = functional.variant == 1 ? 1 : 2;
  const i64 nfit = fit_basis->nf;
  const i64 ngrad = 3 * static_cast<i64>(molecule->natom);
  // The reference density is also the partition reference; every process
  // needs it as a density vector.
  auto make = [&] {
    std::vector<const double*> v{ref, da};
    if (!L.closed) v.push_back(db);
    return v;
  };
  if (L.closed)
    run_fitted(L, {{&da, nfit}, {&ref, nfit}}, ref, ngrad, make);
  else
    run_fitted(L, {{&da, nfit}, {&db, nfit}, {&ref, nfit}}, ref, ngrad, make);
}

void grid_xc_gradient_orbital(double* gradient, const double* Da, const double* Db,
                              basis_rec* basis, const grid_rec* grid,
                              const functional_rec* functional, int closed) {
  const functional_rec& f = *functional;
  if (f.xc_type < 0 || f.xc_type > 1 || (f.xc_type != 0 && f.poly_flag != 0))
    refuse("XC gradient", functional);
  timer_op(kTimer, '-');
  orbital_loop L;
  L.basis = basis;
  L.grid = grid;
  L.f = functional;
  L.closed = closed != 0;
  L.grad = f.xc_type;
  L.m = L.grad ? 10 : 4;
  L.natom = basis->natom;
  const i64 np = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  const i64 ngrad = 3 * static_cast<i64>(L.natom);

  void* copies =
      L.closed ? grid_master_copies({{const_cast<double**>(&Da), np}, {&gradient, ngrad}})
               : grid_master_copies({{const_cast<double**>(&Da), np},
                                     {const_cast<double**>(&Db), np},
                                     {&gradient, ngrad}});
  if (copies) vec_fill(gradient, ngrad, 0.0);
  grid_bcast_doubles(const_cast<double*>(Da), np);
  if (!L.closed) grid_bcast_doubles(const_cast<double*>(Db), np);
  L.Da = Da;
  L.Db = Db;
  L.G = gradient;

  void* block = take_orbital_space(L);
  bfg_shell_cutoff_radii(basis, grid->cutoff[0]);
  if (grid->type < 0) L.power = new_partition(L.exps, basis, grid);
  grid_walk_rec walk;
  grid_walk_start(&walk, grid, basis->coords, basis->atom_radius2, 0);
  while (grid_walk_next(&walk))
    for (int k = walk.first; k < walk.npoints; k += walk.stride) orbital_point(L, walk, k);
  grid_walk_end(&walk);
  mem(block, 0, -1);

  grid_sum_doubles(gradient, ngrad);
  if (copies) mem(copies, 0, -1);
  timer_op(kTimer, '+');
}

} // namespace talvero
