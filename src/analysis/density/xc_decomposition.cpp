// Many-body decomposition of the exchange-correlation energy, over fitted
// densities (all sets of a level in one pass of each grid routine) and over
// density matrices (one pass per set, all orders at once).
#include "analysis/density/xc_decomposition.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/grids/grid_weights.hpp"
#include "dft/basis_values/dm_block_kernels.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/functionals/xc_blocks.hpp"
#include "dft/functionals/xc_contractions.hpp"
#include "dft/functionals/xc_evaluator.hpp"
#include "dft/grid_integrals/xc_fitted_response.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "dft/grid_integrals/xc_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "runtime/record_name.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
// Stride between the components of a density block: component q of point p is at q * NB + p, even
// when a block has fewer points.
constexpr int NB = BFG_BLOCK;

// Atom sets of one level in set order: pairs (i > j), triples (i > j > l),
// quadruples (i > j > k > l); each set listed with its largest atom first.
std::vector<std::vector<int>> atom_sets(int natom, int size) {
  std::vector<std::vector<int>> sets;
  std::vector<int> s(size);
  // A lambda cannot name itself, so it receives itself as an argument in order to recurse.
  auto add = [&](auto&& self, int depth, int below) -> void {
    if (depth == size) {
      sets.push_back(s);
      return;
    }
    // The first atom runs slowest: atoms below the previous one, ascending.
    for (int a = size - 1 - depth; a < below; ++a) {
      s[depth] = a;
      self(self, depth + 1, a);
    }
  };
  add(add, 0, natom);
  return sets;
}

// Position of a set (atoms in descending order) within its level.
i64 set_index(const std::vector<int>& s) {
  // The index is the sum of the binomials C(s[q], k - q), which reproduces the order of atom_sets.
  // The pairs (1,0), (2,0), (2,1) get 0, 1, 2; for the last, C(2,2) + C(1,1) = 2. The increments
  // are stored by list position and read by this index, so the two functions must change together.
  i64 index = 0;
  const int k = static_cast<int>(s.size());
  for (int q = 0; q < k; ++q) {
    i64 c = 1;  // binomial(s[q], k - q)
    const int r = k - q;
    // After each step c is itself a binomial coefficient, so the integer division leaves no
    // remainder.
    for (int t = 0; t < r; ++t) c = c * (s[q] - t) / (t + 1);
    index += s[q] >= r ? c : 0;
  }
  return index;
}

// Increment of a set of order k: its value minus the increments of all its
// proper non-empty subsets, read from the lower levels' arrays.
double increment(double value, const std::vector<int>& s,
                 const std::vector<std::vector<double>>& lower) {
  const int size = static_cast<int>(s.size());
  double e = value;
  // The masks run over the proper non-empty subsets, 1 to 6 for a triple: three atoms and three
  // pairs. For a single atom the loop is empty and the value is its own increment. A pair worth
  // -1.5 with atoms at -0.6 and -0.7 gets -0.2.
  for (unsigned mask = 1; mask + 1 < (1u << size); ++mask) {
    std::vector<int> sub;
    for (int q = 0; q < size; ++q)
      if (mask & (1u << q)) sub.push_back(s[q]);
    e -= lower[sub.size() - 1][set_index(sub)];
  }
  return e;
}

// Master: reads the functional record; every process gets it.
functional_rec read_functional(const char* name) {
  functional_rec f{};
  if (run_state.master) rec_read(name, 0, &f, sizeof f);
  // The record travels as raw bytes, so it must stay free of pointers that mean something on one
  // process only.
  message(&f, static_cast<int>(sizeof f), MSG_CHAR, 0, 'b');
  // Tested after the broadcast, so that all processes reach the same verdict and stop together.
  if (f.xc_type < 0 || f.xc_type > 1 || f.poly_flag != 0) {
    if (run_state.master) {
      std::printf("\n exchange-correlation decomposition: functional type %d is not supported\n"
                  " the decomposition takes the local functionals and the gradient-corrected"
                  " ones without polynomial expansion (not VGGA or VT2): choose one ($dft"
                  " functional=)\n",
                  f.xc_type);
      std::fflush(stdout);
    }
    run_stop_all();
  }
  return f;
}

// Master: the weights of point set 0 (null on the other processes).
double* read_weights(const char* name, const grid_rec* grid) {
  double* W = mem_take_doubles_master(grid->npoints[0] + 1);
  if (W) rec_read(name, 0, W, 8 * static_cast<i64>(grid->npoints[0]));
  return W;
}

void print_expansion(const double* Ek, double E) {
  double sum = 0.0;
  for (int k = 0; k < 4; ++k) {
    // The running sum makes dE on line k the error of the series cut off after order k, not the
    // error of that single term.
    sum += Ek[k];
    std::printf(" E%d=%12.8lf dE=%12.8lf\n", k, Ek[k], sum - E);
  }
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// Fitted densities.

struct fit_level {
  const molecule_rec* mol;
  basis_rec* fit;
  const grid_rec* grid;
  const double* W;
  const functional_rec* f;
};

// Terms E_0 .. E_order of K sets, the reference columns R and deformation
// columns Xa, Xb (K blocks of nfit, master) side by side; E[k][j].
void fit_set_terms(const fit_level& L, const double* R, const double* Xa, const double* Xb,
                   int K, int order, std::vector<std::vector<double>>& E) {
  const int nfit = L.fit->nf;
  // Length of one spin's columns for all K sets. The master's block holds va and vb of this
  // length, then K exchange and K correlation energies.
  const i64 n = static_cast<i64>(K) * nfit;
  const bool master = run_state.master != 0;
  // Four rows are made whatever the order, so terms beyond it read as zero.
  E.assign(4, std::vector<double>(static_cast<std::size_t>(K), 0.0));
  // A molecule with fewer atoms than the set size gives K = 0. K is the same on all processes, so
  // they skip the collective calls together.
  if (K == 0) return;
  double* va = mem_take_doubles_master(2 * n + 2 * static_cast<i64>(K));
  double* vb = va ? va + n : nullptr;
  double* ex = va ? vb + n : nullptr;
  double* ec = va ? ex + K : nullptr;
  // The reference is the same for both spins.
  grid_xc_energy_potential(L.mol, L.fit, L.grid, L.W, R, R, va, vb, ex, ec, *L.f, K, 1, 1);
  if (master)
    for (int j = 0; j < K; ++j) {
      const i64 o = static_cast<i64>(j) * nfit;
      double e1 = 0.0;
      // The first-order term is the potential at the reference contracted with the deformation. It
      // has to be formed here, because the response calls below reuse va and vb for their results.
      for (int p = 0; p < nfit; ++p) e1 += va[o + p] * Xa[o + p] + vb[o + p] * Xb[o + p];
      E[0][j] = ex[j] + ec[j];
      E[1][j] = e1;
    }
  // The deformations differ by spin in an open shell, so the responses run
  // spin-unrestricted about the common reference.
  for (int k = 2; k <= order; ++k) {
    if (k == 2)
      grid_xc_response(L.mol, L.fit, L.grid, L.W, R, R, Xa, Xb, va, vb, *L.f, K, 1, 0, 1);
    else
      grid_xc_response2(L.mol, L.fit, L.grid, L.W, R, R, Xa, Xb, va, vb, *L.f, K, 1, 0, 1);
    if (!master) continue;
    // The Taylor factors 1/2! and 1/3!. The response vector already contains the deformation k - 1
    // times, and the contraction below supplies the last one.
    const double scale = k == 2 ? 0.5 : 1.0 / 6.0;
    for (int j = 0; j < K; ++j) {
      const i64 o = static_cast<i64>(j) * nfit;
      double e = 0.0;
      for (int p = 0; p < nfit; ++p) e += va[o + p] * Xa[o + p] + vb[o + p] * Xb[o + p];
      E[k][j] = scale * e;
    }
  }
  // Only the master took this block, so only the master gives it back.
  if (va) mem(va, 0, -1);
}

// Master: columns of the sets (r, da, db restricted to the sets' atoms).
void fill_fit_columns(double* R, double* Xa, double* Xb, const std::vector<std::vector<int>>& sets,
                      const basis_rec* fit, const double* r, const double* da, const double* db) {
  const int nfit = fit->nf;
  for (std::size_t j = 0; j < sets.size(); ++j) {
    const i64 o = static_cast<i64>(j) * nfit;
    // The columns keep the full length of the fit basis, with zeros outside the set. This lets
    // sets of different atoms run side by side over the one molecular grid.
    for (int p = 0; p < nfit; ++p) R[o + p] = Xa[o + p] = Xb[o + p] = 0.0;
    for (int a : sets[j])
      for (int p = fit->atom_first[a]; p < fit->atom_first[a + 1]; ++p) {
        R[o + p] = r[p];
        Xa[o + p] = da[p];
        Xb[o + p] = db[p];
      }
  }
}

// Master: the sums of a level, first[k] the first value of each line.
void print_level_sums(const char* suffix, const double* first, const double* cumulative,
                      const double* whole, double E, int orders) {
  double total = 0.0;
  for (int k = 0; k < orders; ++k) {
    // Two errors are printed per line. The first compares the sum over orders so far with the
    // exact energy; the second compares order k alone with the same order of the whole molecule,
    // which isolates the many-body truncation.
    total += cumulative[k];
    std::printf(" E%d%s=%12.8lf dE=%12.8lf dE%d=%12.8lf\n", k, suffix, first[k], total - E, k,
                cumulative[k] - whole[k]);
  }
  std::fflush(stdout);
}

// A molecule, fit basis, grid and weights of three atoms of the molecule
// (atoms[0..2], in that order) for the cluster check: the atoms keep their
// shell sets and radial shells with the molecule's angular sizes, and the
// weights partition space among these three atoms alone. Memory-stack
// blocks from *mol_out on; every process.
struct cluster_system {
  molecule_rec* mol;
  basis_rec* fit;
  grid_rec* grid;
  double* W;
};

cluster_system build_cluster(const molecule_rec* mol, const basis_rec* fit, const grid_rec* grid,
                             const int* atoms, const double* ref) {
  constexpr int n = 3;
  auto* in = static_cast<atom_input_rec*>(mem(nullptr, n * sizeof(atom_input_rec), 1));
  // Fields that are not assigned below stay zero.
  std::memset(static_cast<void*>(in), 0, n * sizeof(atom_input_rec));
  for (int q = 0; q < n; ++q) {
    const int a = atoms[q];
    for (int x = 0; x < 3; ++x) in[q].coords[x] = mol->coords[3 * a + x];
    in[q].z = mol->z[a];
    in[q].frag_mult = 1;
    for (int k = 0; k < MOL_LIST_WIDTH; ++k) in[q].bond_list[k] = -1;
  }
  cluster_system c{};
  c.mol = mol_build_from_atoms(in, n, n);
  // The charges are copied rather than left as built from z, so that any atom whose charge differs
  // from its z keeps it.
  for (int q = 0; q < n; ++q) c.mol->charge[q] = mol->charge[atoms[q]];
  const shell_set_rec* sets[n] = {fit->sets[atoms[0]], fit->sets[atoms[1]], fit->sets[atoms[2]]};
  const int index[n] = {0, 1, 2};
  c.fit = bas_build(n, index, sets, c.mol->coords);

  // The allocation needs the radial shells of all three atoms together, so they are counted first.
  int R = 0;
  for (int q = 0; q < n; ++q) R += grid->nradial[atoms[q]];
  c.grid = mol_grid_alloc(n, R);
  grid_rec* g = c.grid;
  for (int k = 0; k < 2; ++k) {
    g->accuracy[k] = grid->accuracy[k];
    g->cutoff[k] = grid->cutoff[k];
  }
  g->type = grid->type;
  g->nlebedev = grid->nlebedev;
  g->use43 = grid->use43;
  for (int k = 0; k < GRID_LEBEDEV_TABLE; ++k) {
    g->lebedev_order[k] = grid->lebedev_order[k];
    g->lebedev_points[k] = grid->lebedev_points[k];
  }
  for (int q = 0; q < n; ++q) {
    const int a = atoms[q];
    g->nradial[q] = grid->nradial[a];
    g->radial_scale[q] = grid->radial_scale[a];
    for (int k = 0; k < 9; ++k) g->orientation[9 * q + k] = grid->orientation[9 * a + k];
    g->max_points[2 * q] = grid->max_points[2 * a];
    g->max_points[2 * q + 1] = grid->max_points[2 * a + 1];
  }
  // Has to follow the nradial assignments, and has to come before shell_sizes is written through
  // the per-atom pointers below.
  mol_grid_set_shell_pointers(g);
  g->npoints[0] = g->npoints[1] = 0;
  for (int q = 0; q < n; ++q)
    for (int j = 0; j < 2 * g->nradial[q]; ++j) {
      g->shell_sizes[q][j] = grid->shell_sizes[atoms[q]][j];
      g->npoints[j % 2] += g->shell_sizes[q][j];
    }
  // The weights can be sized only now that npoints[0] is complete. Unlike read_weights, this gives
  // every process an array.
  c.W = mem_take_doubles(g->npoints[0] + 1);
  grid_xc_weights(c.mol, c.fit, g, c.W, nullptr, ref, 1);
  return c;
}

} // namespace

// Collective: each process makes the same sequence of grid calls, while the coefficients,
// increments and printing stay with the master. The exact energy comes first, then the series for
// the whole molecule, which the levels of sets are measured against.
void prop_xc_many_body_fit(record_name<molecule_rec> molecule, record_name<basis_rec> fit_basis, record_name<grid_rec> grid_name,
                           record_name<double> weights, record_name<double> reference, record_name<double> alpha,
                           record_name<double> beta, record_name<functional_rec> functional) {
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* fit = bas_load(1, fit_basis, mol);
  grid_rec* grid = mol_load_grid(1, grid_name);
  const bool master = run_state.master != 0;
  const int N = mol->natom;
  const int nfit = fit->nf;
  const functional_rec f = read_functional(functional);
  double* W = read_weights(weights, grid);
  const fit_level L{mol, fit, grid, W, &f};

  // r, da, db, the deformations and the potentials of the exact density.
  double* r = mem_take_doubles_master(7 * static_cast<i64>(nfit) + 2);
  double *ca = nullptr, *cb = nullptr, *dA = nullptr, *dB = nullptr, *va = nullptr,
         *vb = nullptr;
  if (master) {
    ca = r + nfit;
    cb = ca + nfit;
    dA = cb + nfit;
    dB = dA + nfit;
    va = dB + nfit;
    vb = va + nfit;
    rec_read(reference, 0, r, 8 * static_cast<i64>(nfit));
    rec_read(alpha, 0, ca, 8 * static_cast<i64>(nfit));
    rec_read(beta, 0, cb, 8 * static_cast<i64>(nfit));
    // The stored reference covers both spins. Half of it serves as the reference of each, so dA
    // and dB are deformations per spin and sum to the total one.
    for (int p = 0; p < nfit; ++p) r[p] *= 0.5;
  }
  double exc[2] = {0.0, 0.0};
  grid_xc_energy_potential(mol, fit, grid, W, ca, cb, va, vb, exc, exc + 1, f, 1, 0, 1);
  const double E = exc[0] + exc[1];
  if (master) {
    std::printf(" Ex=%12.8lf\n Ec=%12.8lf\n E =%12.8lf\n", exc[0], exc[1], E);
    for (int p = 0; p < nfit; ++p) {
      dA[p] = ca[p] - r[p];
      dB[p] = cb[p] - r[p];
    }
  }

  // The whole molecule, then the levels of atoms, pairs and triples.
  std::vector<std::vector<double>> T;
  // The whole molecule is passed as a single set, K = 1, with its full columns.
  fit_set_terms(L, r, dA, dB, 1, 3, T);
  double whole[4];
  for (int k = 0; k < 4; ++k) whole[k] = T[k][0];
  if (master) print_expansion(whole, E);

  // incr[level][k][set]: increments of order k of the sets of a level.
  std::vector<std::vector<std::vector<double>>> incr(3);
  double cumulative[4] = {0.0, 0.0, 0.0, 0.0};
  const char* tags[3] = {"en", "eo", "ep"};
  for (int level = 0; level < 3; ++level) {
    const std::vector<std::vector<int>> sets = atom_sets(N, level + 1);
    const int K = static_cast<int>(sets.size());
    // Atoms go to third order, pairs and triples to second. The third-order entries of the later
    // levels stay zero, and cumulative[3] stops at the atoms.
    const int orders = level == 0 ? 4 : 3;
    double* cols = mem_take_doubles_master(3 * static_cast<i64>(K) * nfit + 1);
    double *R = cols, *Xa = nullptr, *Xb = nullptr;
    if (master) {
      Xa = R + static_cast<i64>(K) * nfit;
      Xb = Xa + static_cast<i64>(K) * nfit;
      fill_fit_columns(R, Xa, Xb, sets, fit, r, dA, dB);
    }
    std::vector<std::vector<double>> S;
    fit_set_terms(L, R, Xa, Xb, K, orders - 1, S);
    // Freed before the next level takes its own columns, so only one level's columns are held at a
    // time.
    if (cols) mem(cols, 0, -1);
    if (!master) continue;
    incr[level].assign(4, std::vector<double>(static_cast<std::size_t>(K), 0.0));
    double sums[4] = {0.0, 0.0, 0.0, 0.0};
    for (int j = 0; j < K; ++j) {
      std::printf(" %s=", tags[level]);
      for (int k = 0; k < orders; ++k) {
        std::vector<std::vector<double>> lower;
        // Increments are formed order by order, so each lower level contributes its array of the
        // same k.
        for (int l = 0; l < level; ++l) lower.push_back(incr[l][k]);
        const double e = increment(S[k][j], sets[j], lower);
        incr[level][k][j] = e;
        sums[k] += e;
        std::printf(k == 0 ? "%12.8lf" : " %12.8lf", e);
      }
      std::printf("\n");
    }
    // Adding the levels telescopes: once the sets reach the whole molecule, the sum equals its
    // value. With three atoms the triples line should show dEk at rounding level for orders 0 to
    // 2.
    for (int k = 0; k < orders; ++k) cumulative[k] += sums[k];
    print_level_sums("", cumulative, cumulative, whole, E, orders);
  }
  // Check of the triples: each triple's reference density integrated on a
  // grid of its three atoms alone.
  for (const std::vector<int>& t : atom_sets(N, 3)) {
    // The sets list atoms in descending order; the reversal gives the ascending order in which the
    // coefficients are packed and the cluster is built.
    const int atoms[3] = {t[2], t[1], t[0]};
    // Taken on every process, because the cluster's weights need the reference everywhere. 3 nfit
    // is an upper limit; only m entries of each array are used.
    double* short_r = mem_take_doubles(3 * static_cast<i64>(nfit) + 1);
    double* short_a = short_r + nfit;
    double* short_b = short_a + nfit;
    int m = 0;
    if (master)
      for (int a : atoms)
        for (int p = fit->atom_first[a]; p < fit->atom_first[a + 1]; ++p, ++m) {
          short_r[m] = r[p];
          short_a[m] = dA[p];
          short_b[m] = dB[p];
        }
    // The length goes first, since the others need m for the next broadcast and for the size of U.
    message(&m, 1, MSG_INT, 0, 'b');
    message(short_r, m, MSG_DOUBLE, 0, 'b');
    const cluster_system c = build_cluster(mol, fit, grid, atoms, short_r);
    double* U = mem_take_doubles(2 * static_cast<i64>(m) + 1);
    double e[2] = {0.0, 0.0};
    grid_xc_energy_potential(c.mol, c.fit, c.grid, c.W, short_r, short_r, U, U + m, e, e + 1, f,
                             1, 1, 1);
    if (master) {
      double e1 = 0.0;
      // Both spins share the reference and so the potential, which is why its alpha half serves
      // the sum of the two deformations.
      for (int p = 0; p < m; ++p) e1 += U[p] * (short_a[p] + short_b[p]);
      // The cluster's own E0 and E1 less the atom and pair increments: its
      // three-body increment on the cluster grid.
      double lower[2] = {e[0] + e[1], e1};
      for (int k = 0; k < 2; ++k) {
        // An atom's number is its own index in the first level, since C(a,1) = a. The pairs are
        // looked up with the larger atom first, as set_index requires.
        for (int a : t) lower[k] -= incr[0][k][a];
        for (int x = 0; x < 3; ++x)
          for (int y = x + 1; y < 3; ++y) lower[k] -= incr[1][k][set_index({t[x], t[y]})];
      }
      std::printf(" e =%12.8lf %12.8lf\n", lower[0], lower[1]);
      std::fflush(stdout);
    }
    // Releases this triple's coefficients together with the cluster and U stacked above them, so
    // memory does not grow with the number of triples.
    mem(short_r, 0, -1);
  }
  mem(mol, 0, -1);
}

// ---------------------------------------------------------------------------
// Density matrices.

namespace {

// Carries the inputs and running sums through the grid walk, which knows its callback's data only
// as a void pointer. m is 1 for the density alone and 4 with its gradient; order runs from 0 to 3.
struct taylor_context {
  const functional_rec* f;
  const double *Ra, *Rb, *Xa, *Xb;
  int order, m;
  double* blocks;  // reference and perturbation density blocks, 4 of 4 NB
  double* work;    // block kernels
  double sum[5];   // ex, ec, e1, e2, e3 of this process
};

// Called by the grid walk for each block of np points. It turns the basis values into densities,
// evaluates the functional at each point and adds the weighted terms to the context.
void taylor_block(void* context, int np, const double* w, const double* values, const int* idx,
                  int n) {
  auto& c = *static_cast<taylor_context*>(context);
  const int m = c.m;
  double* ra_blk = c.blocks;
  double* rb_blk = ra_blk + 4 * NB;
  double* xa_blk = rb_blk + 4 * NB;
  double* xb_blk = xa_blk + 4 * NB;
  grid_density_block_dm(ra_blk, c.Ra, values, idx, m, n, m, c.work);
  grid_density_block_dm(rb_blk, c.Rb, values, idx, m, n, m, c.work);
  // At order 0 the caller passes null deformations, so they must not be touched here or in the
  // point loop.
  if (c.order > 0) {
    grid_density_block_dm(xa_blk, c.Xa, values, idx, m, n, m, c.work);
    grid_density_block_dm(xb_blk, c.Xb, values, idx, m, n, m, c.work);
  }
  xc_deriv_blocks d;
  for (int p = 0; p < np; ++p) {
    // Zeroed for each point, so the gradient components read as zero for a local functional.
    double ra[4] = {}, rb[4] = {}, xa[8] = {}, xb[8] = {};
    for (int q = 0; q < m; ++q) {
      ra[q] = ra_blk[q * NB + p];
      rb[q] = rb_blk[q * NB + p];
      if (c.order > 0) {
        xa[q] = xa_blk[q * NB + p];
        xb[q] = xb_blk[q * NB + p];
      }
    }
    double ex = 0.0, ec = 0.0;
    const int order = c.order;
    xc_functional_eval(&ex, &ec, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, d.d3aaa, d.d3aab, d.d3abb,
                       d.d3bbb, ra, rb, c.f, order);
    c.sum[0] += w[p] * ex;
    c.sum[1] += w[p] * ec;
    if (order < 1) continue;
    double e1 = 0.0;
    // The contraction runs over the density and, for m = 4, its gradient components, each paired
    // with the derivative of the same index.
    for (int q = 0; q < m; ++q) e1 += d.d1a[q] * xa[q] + d.d1b[q] * xb[q];
    c.sum[2] += w[p] * e1;
    const int g = m > 1;
    double oa[8] = {}, ob[8] = {};
    if (order >= 2) {
      xc_response_contract(oa, ob, d.d2aa, d.d2ab, d.d2bb, xa, xb, g);
      double e2 = 0.0;
      for (int q = 0; q < m; ++q) e2 += oa[q] * xa[q] + ob[q] * xb[q];
      // The factor 1/2 makes this the second Taylor term. It is summed before the third-order
      // step, which uses oa and ob again.
      c.sum[3] += 0.5 * w[p] * e2;
    }
    if (order >= 3) {
      grid_xc_kernel3_apply(d.d3aaa, d.d3aab, d.d3abb, d.d3bbb, xa, xb, oa, ob, g, 1);
      double e3 = 0.0;
      for (int q = 0; q < m; ++q) e3 += oa[q] * xa[q] + ob[q] * xb[q];
      c.sum[4] += w[p] * e3 / 6.0;
    }
  }
}

} // namespace

// Collective. The matrices and weights need to be valid on the master only; the other processes
// may pass null and receive copies. The returned terms already include the factors 1/2 and 1/6.
xc_taylor_terms prop_xc_taylor_terms_dm(basis_rec* basis, const grid_rec* grid, const double* W,
                                        const double* Ra, const double* Rb, const double* Xa,
                                        const double* Xb, const functional_rec& functional,
                                        int order) {
  timer_op("Numerical Integration", '-');
  const i64 np = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  const int npts = grid->npoints[0];
  const int with_x = order > 0;
  // The addresses of the pointers are passed so that they can be redirected to local storage where
  // a process has none. The casts are needed because the arguments are pointers to const.
  void* copies =
      with_x ? grid_master_copies({{const_cast<double**>(&Ra), np},
                                   {const_cast<double**>(&Rb), np},
                                   {const_cast<double**>(&Xa), np},
                                   {const_cast<double**>(&Xb), np},
                                   {const_cast<double**>(&W), npts}})
             : grid_master_copies({{const_cast<double**>(&Ra), np},
                                   {const_cast<double**>(&Rb), np},
                                   {const_cast<double**>(&W), npts}});
  // The broadcasts follow the copies, since each process needs somewhere to receive the data.
  grid_bcast_doubles(const_cast<double*>(Ra), np);
  grid_bcast_doubles(const_cast<double*>(Rb), np);
  if (with_x) {
    grid_bcast_doubles(const_cast<double*>(Xa), np);
    grid_bcast_doubles(const_cast<double*>(Xb), np);
  }
  grid_bcast_doubles(const_cast<double*>(W), npts);

  const int gradient = functional.xc_type > 0;
  // Orders above 3 are cut to 3, the highest derivative taylor_block handles.
  taylor_context c{&functional, Ra, Rb, Xa, Xb, order < 3 ? order : 3, gradient ? 4 : 1,
                   nullptr, nullptr, {0.0, 0.0, 0.0, 0.0, 0.0}};
  // Four density blocks of up to four components give 16 NB doubles; the kernels' work space
  // follows in the same allocation.
  c.blocks = mem_take_doubles(16 * NB + grid_dm_block_work(basis->nf));
  c.work = c.blocks + 16 * NB;
  grid_basis_block_walk(basis->coords, basis, grid, W, 0, gradient, taylor_block, &c);
  // The blocks were taken after the copies, so they are released first, in the reverse order of a
  // stack.
  mem(c.blocks, 0, -1);
  // Until here each process has summed only its own share of the points.
  grid_sum_doubles(c.sum, 5);
  if (copies) mem(copies, 0, -1);
  timer_op("Numerical Integration", '+');
  return {c.sum[0], c.sum[1], c.sum[2], c.sum[3], c.sum[4]};
}

namespace {

// Master: the packed fragment matrices of an atom set: the diagonal blocks
// of P0 and the whole sub-matrix of each deformation over the set's atoms.
void fragment_matrices(double* P, double* Xa, double* Xb, const std::vector<int>& set,
                       const basis_rec* basis, const double* occ, const double* dA,
                       const double* dB) {
  const i64 np = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  // The matrices keep the dimension of the whole basis, so elements left from the previous set
  // have to be cleared.
  for (i64 k = 0; k < np; ++k) P[k] = Xa[k] = Xb[k] = 0.0;
  for (int a : set)
    for (int i = basis->atom_first[a]; i < basis->atom_first[a + 1]; ++i) {
      P[static_cast<i64>(i) * (i + 1) / 2 + i] = 0.5 * occ[i];
      for (int b : set)
        for (int j = basis->atom_first[b]; j < basis->atom_first[b + 1] && j <= i; ++j) {
          const i64 ij = static_cast<i64>(i) * (i + 1) / 2 + j;
          Xa[ij] = dA[ij];
          Xb[ij] = dB[ij];
        }
    }
}

} // namespace

// Follows the same scheme as the fitted version, but each set needs a grid pass of its own. With
// 10 atoms the levels have 10 + 45 + 120 + 210 = 385 sets, on top of the two passes for the exact
// energy and the whole molecule.
void prop_xc_many_body_dm(record_name<molecule_rec> molecule, record_name<basis_rec> basis_name, record_name<grid_rec> grid_name,
                          record_name<double> weights, record_name<double> alpha, record_name<double> beta,
                          record_name<functional_rec> functional) {
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  grid_rec* grid = mol_load_grid(1, grid_name);
  const bool master = run_state.master != 0;
  const int N = mol->natom;
  const int n = basis->nf;
  const i64 np = static_cast<i64>(n) * (n + 1) / 2;
  const functional_rec f = read_functional(functional);
  double* W = read_weights(weights, grid);

  // P0, the two densities (then deformations) and three fragment matrices;
  // the occupations of the basis functions.
  double* P0 = mem_take_doubles_master(6 * np + n + 1);
  double *dA = nullptr, *dB = nullptr, *Pf = nullptr, *Xa = nullptr, *Xb = nullptr;
  double* occ = nullptr;
  if (master) {
    dA = P0 + np;
    dB = dA + np;
    Pf = dB + np;
    Xa = Pf + np;
    Xb = Xa + np;
    occ = Xb + np;
    bas_atomic_occupations(occ, basis->sets, N);
    for (i64 k = 0; k < np; ++k) P0[k] = 0.0;
    // Each spin gets half the atomic occupation on the diagonal and nothing elsewhere, so the
    // reference has no terms between functions.
    for (int i = 0; i < n; ++i) P0[static_cast<i64>(i) * (i + 1) / 2 + i] = 0.5 * occ[i];
    rec_read(alpha, 0, dA, 8 * np);
    rec_read(beta, 0, dB, 8 * np);
  }
  const xc_taylor_terms exact =
      prop_xc_taylor_terms_dm(basis, grid, W, dA, dB, nullptr, nullptr, f, 0);
  const double E = exact.ex + exact.ec;
  if (master) {
    std::printf(" Ex=%12.8lf\n Ec=%12.8lf\n E =%12.8lf\n", exact.ex, exact.ec, E);
    std::fflush(stdout);
    for (i64 k = 0; k < np; ++k) {
      // From here on the two arrays are deformations, and P0 plus either of them gives back that
      // spin's density.
      dA[k] -= P0[k];
      dB[k] -= P0[k];
    }
  }
  const xc_taylor_terms t = prop_xc_taylor_terms_dm(basis, grid, W, P0, P0, dA, dB, f, 3);
  const double whole[4] = {t.ex + t.ec, t.e1, t.e2, t.e3};
  if (master) print_expansion(whole, E);

  // incr[level][k][set]; atoms and pairs to third order, triples and
  // quadruples to second.
  std::vector<std::vector<std::vector<double>>> incr(4);
  double cumulative[4] = {0.0, 0.0, 0.0, 0.0};
  const char* tags[4] = {"en", "eo", "ep", "eq"};
  const char* suffixes[4] = {"n", "o", "p", "q"};
  for (int level = 0; level < 4; ++level) {
    const std::vector<std::vector<int>> sets = atom_sets(N, level + 1);
    const int K = static_cast<int>(sets.size());
    const int orders = level < 2 ? 4 : 3;
    incr[level].assign(4, std::vector<double>(static_cast<std::size_t>(K), 0.0));
    double sums[4] = {0.0, 0.0, 0.0, 0.0};
    for (int j = 0; j < K; ++j) {
      // Only the master builds the matrices. The grid routine hands them out, so the other
      // processes go in with null pointers.
      if (master) fragment_matrices(Pf, Xa, Xb, sets[j], basis, occ, dA, dB);
      const xc_taylor_terms s =
          prop_xc_taylor_terms_dm(basis, grid, W, Pf, Pf, Xa, Xb, f, orders - 1);
      if (!master) continue;
      const double value[4] = {s.ex + s.ec, s.e1, s.e2, s.e3};
      std::printf(" %s=", tags[level]);
      for (int k = 0; k < orders; ++k) {
        // The increments exist on the master only, hence the skip of the other processes above.
        std::vector<std::vector<double>> lower;
        for (int l = 0; l < level; ++l) lower.push_back(incr[l][k]);
        const double e = increment(value[k], sets[j], lower);
        incr[level][k][j] = e;
        sums[k] += e;
        std::printf(k == 0 ? "%12.8lf" : " %12.8lf", e);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
    if (!master) continue;
    // For k = 3 the sum stops at the pairs, since triples and quadruples are taken to second
    // order.
    for (int k = 0; k < orders; ++k) cumulative[k] += sums[k];
    // The value column shows the contribution of this level alone, whereas both dE columns use the
    // sum over the levels so far. For the atoms the two are the same.
    print_level_sums(suffixes[level], level == 0 ? cumulative : sums, cumulative, whole, E,
                     orders);
  }
  mem(mol, 0, -1);
}

} // namespace talvero
