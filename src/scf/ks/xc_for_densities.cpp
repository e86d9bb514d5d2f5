// Exchange-correlation integration on the molecular grid for density
// matrices held in named records. The drivers load molecule, basis and
// grid, read the densities on the master, optionally rebuild the grid and
// its weights, integrate, and write the results back on the master.
#include "scf/ks/xc_for_densities.hpp"

#include "dft/grid_integrals/model_potential.hpp"
#include "dft/grid_integrals/xc_gradient.hpp"
#include "dft/grid_integrals/xc_matrices.hpp"
#include "dft/grids/grid_weights.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/record_names.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <cstdint>
#include <cstdio>
#include <initializer_list>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Master: the functional record "functional", broadcast to every process.
functional_rec load_functional() {
  functional_rec f{};
  if (run_state.master) rec_read_as(rec::functional, &f, 1);
  message(&f, static_cast<int>(sizeof f), MSG_CHAR, 0, 'b');
  return f;
}

// Rebuilds the grid adaptively for the densities; the master stores it and
// reports its size. Collective.
void rebuild_grid(basis_rec* basis, grid_rec* grid, const double* Da, const double* Db,
                  int closed, const functional_rec* functional, const char* grid_name) {
  grid_construct_adaptive(basis, grid, Da, Db, closed, 1, functional);
  if (run_state.master) {
    mol_store_grid(grid_name, grid);
    std::printf(" grid: %8d\n", grid->npoints[0]);
    std::fflush(stdout);
  }
}

// Master: W (npoints[0] doubles) from the weights record, or computed for
// the grid and written to the record when fresh is set. Collective.
double* point_weights(basis_rec* basis, const grid_rec* grid, const char* weights, bool fresh) {
  const int npts = grid->npoints[0];
  double* W = mem_take_doubles_master(npts + 1);
  if (fresh) {
    grid_build_points(W, nullptr, nullptr, basis, grid, 1);
    if (run_state.master) rec_write(weights, 0, W, static_cast<i64>(npts) * 8);
  } else if (run_state.master) {
    rec_read(weights, 0, W, static_cast<i64>(npts) * 8);
  }
  return W;
}

// Master: n doubles read from each named record into one new block (null
// names and null elsewhere leave their slots unread).
double* read_master_xc_for_densities(std::initializer_list<const char*> names, i64 n) {
  double* block = mem_take_doubles_master(static_cast<i64>(names.size()) * n + 1);
  if (run_state.master) {
    i64 o = 0;
    for (const char* name : names) {
      if (name) rec_read(name, 0, block + o, n * 8);
      o += n;
    }
  }
  return block;
}

// The molecule, basis and grid of a potential step, loaded on every
// process, and the master's work block: the densities (beta only when open),
// then the potential matrices. Released in reverse order.
struct PotentialInputs {
  molecule_rec* mol = nullptr;
  basis_rec* bas = nullptr;
  grid_rec* g = nullptr;
  i64 np = 0;
  double* work = nullptr;
  double *Da = nullptr, *Db = nullptr, *Va = nullptr, *Vb = nullptr;
  PotentialInputs(const char* molecule, const char* basis, const char* grid, const char* da,
                  const char* db, int closed) {
    mol = mol_load(1, molecule);
    bas = bas_load(1, basis, mol);
    g = mol_load_grid(1, grid);
    np = static_cast<i64>(bas->nf) * (bas->nf + 1) / 2;
    work = closed ? read_master_xc_for_densities({da, nullptr}, np) : read_master_xc_for_densities({da, db, nullptr, nullptr}, np);
    Da = Db = work;
    if (run_state.master) {
      Db = closed ? Da : work + np;
      Va = closed ? work + np : work + 2 * np;
      Vb = closed ? Va : Va + np;
    }
  }
  ~PotentialInputs() {
    mem_give_master(work);
    mem(g, 0, -1);
    mem(bas, 0, -1);
    mem(mol, 0, -1);
  }
  PotentialInputs(const PotentialInputs&) = delete;
  PotentialInputs& operator=(const PotentialInputs&) = delete;
};

} // namespace

void scf_xc_potential_on_grid(record_name<double> va, record_name<double> vb, record_name<double> da, record_name<double> db,
                              record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<grid_rec> grid,
                              record_name<double> weights, functional_rec functional, double* electrons,
                              double* exc, int closed, int build_grid, int new_weights) {
  PotentialInputs in(molecule, basis, grid, da, db, closed);
  basis_rec* bas = in.bas;
  grid_rec* g = in.g;
  const i64 np = in.np;
  double *Da = in.Da, *Db = in.Db, *Va = in.Va, *Vb = in.Vb;

  if (build_grid) rebuild_grid(bas, g, Da, Db, closed, &functional, grid);
  // Weights of the old grid do not fit the points of a rebuilt one.
  double* W = point_weights(bas, g, weights, new_weights || build_grid);

  double ex = 0.0, ec = 0.0, count = 0.0;
  grid_xc_energy_matrices(&ex, &ec, Va, Vb, Da, Db, bas, g, W, &functional, closed, 1, &count);

  if (run_state.master) {
    rec_write(va, 0, Va, np * 8);
    if (!closed) rec_write(vb, 0, Vb, np * 8);
    *electrons = count;
    *exc = ex + ec;
  }
  mem_give_master(W);
}

void scf_xc_expansion_potential_on_grid(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<basis_rec>,
                                        record_name<grid_rec> grid, record_name<double> weights, record_name<double> da,
                                        record_name<double> db, record_name<double> va, record_name<double> vb,
                                        int closed, int build_grid) {
  PotentialInputs in(molecule, basis, grid, da, db, closed);
  const functional_rec functional = load_functional();
  molecule_rec* mol = in.mol;
  basis_rec* bas = in.bas;
  grid_rec* g = in.g;
  const i64 np = in.np;
  double *Da = in.Da, *Db = in.Db, *Va = in.Va, *Vb = in.Vb;

  // The construction integrates Slater exchange: the expansion forms have
  // no energy of their own.
  g->use43 = 1;
  if (build_grid) rebuild_grid(bas, g, Da, Db, closed, &functional, grid);
  double* W = point_weights(bas, g, weights, build_grid != 0);

  grid_model_potential_matrices(mol, bas, g, W, Da, Db, Va, Vb, functional, closed, 1);

  if (run_state.master) {
    rec_write(va, 0, Va, np * 8);
    if (!closed) rec_write(vb, 0, Vb, np * 8);
  }
  mem_give_master(W);
}

void scf_dft_model_potentials(record_name<molecule_rec> molecule, record_name<basis_rec> basis,
                              record_name<grid_rec> grid, record_name<double> weights,
                              record_name<double> da, record_name<double> db, record_name<double> va,
                              record_name<double> vb, int closed) {
  PotentialInputs in(molecule, basis, grid, da, db, closed);
  molecule_rec* mol = in.mol;
  basis_rec* bas = in.bas;
  grid_rec* g = in.g;
  const i64 np = in.np;
  double *Da = in.Da, *Db = in.Db, *Va = in.Va, *Vb = in.Vb;
  functional_rec construction{};
  construction.x_scale = 1.0;
  construction.x_code = XC_X_SLATER;
  g->use43 = 0;
  rebuild_grid(bas, g, Da, Db, closed, &construction, grid);
  double* W = point_weights(bas, g, weights, true);

  functional_rec model{};
  model.xc_type = 1;
  model.poly_flag = 1;
  model.n[0] = 1;
  model.n[1] = 1;
  model.n[2] = 2;
  model.n[4] = XC_POLY_VGGA;
  model.p[0] = 0.5;
  model.p[1] = 2.0;
  for (int t = 0; t < 2; ++t) {
    model.p[2] = t == 0 ? 1.0 : 0.0;
    model.p[3] = t == 0 ? 0.0 : 1.0;
    grid_model_potential_matrices(mol, bas, g, W, Da, Db, Va, Vb, model, closed, 1);
    if (run_state.master) {
      rec_write(va, 8 * t * np, Va, np * 8);
      if (!closed) rec_write(vb, 8 * t * np, Vb, np * 8);
    }
  }
  mem_give_master(W);
}

void scf_xc_expansion_terms_on_grid(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<basis_rec>,
                                    record_name<grid_rec> grid, record_name<double> weights, record_name<double> out,
                                    record_name<double> da0, record_name<double> db0, record_name<double> da1,
                                    record_name<double> db1, int closed) {
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* bas = bas_load(1, basis, mol);
  grid_rec* g = mol_load_grid(1, grid);
  const functional_rec functional = load_functional();
  const i64 np = static_cast<i64>(bas->nf) * (bas->nf + 1) / 2;
  const int count = functional.poly_count > 0 ? functional.poly_count : 0;

  double* terms = mem_take_doubles_master(count + 1);
  // Densities: D0 then D1, each alpha (and beta when open).
  double* work = closed ? read_master_xc_for_densities({da0, da1}, np) : read_master_xc_for_densities({da0, db0, da1, db1}, np);
  const double *D0a = work, *D0b = work, *D1a = work, *D1b = work;
  if (run_state.master) {
    D0b = closed ? D0a : work + np;
    D1a = closed ? work + np : work + 2 * np;
    D1b = closed ? D1a : D1a + np;
  }
  double* W = point_weights(bas, g, weights, false);

  grid_model_potential_coeff_integrals(mol, bas, g, W, D0a, D0b, D1a, D1b, terms, functional,
                                       closed, 1);

  if (run_state.master) {
    if (count > 0)
      rec_write(out, 0, terms, static_cast<i64>(count) * 8);
    else
      rec_alloc(out, 0);  // a functional without expansion terms: an empty record
  }
  mem_give_master(W);
  mem_give_master(work);
  mem_give_master(terms);
  mem(g, 0, -1);
  mem(bas, 0, -1);
  mem(mol, 0, -1);
}

void scf_xc_gradient_on_grid(record_name<double> gradient, record_name<double> da, record_name<double> db,
                             record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<grid_rec> grid,
                             functional_rec functional, int closed) {
  constexpr const char* timer = "Ex. - Corr.  Gradient";
  timer_op(timer, '0');
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* bas = bas_load(1, basis, mol);
  grid_rec* g = mol_load_grid(1, grid);
  const i64 np = static_cast<i64>(bas->nf) * (bas->nf + 1) / 2;
  const i64 ncoord = 3 * static_cast<i64>(mol->natom);

  // Master work memory: the gradient, then the densities.
  double* G = mem_take_doubles_master(ncoord + (closed ? 1 : 2) * np + 1);
  double *Da = nullptr, *Db = nullptr;
  if (run_state.master) {
    rec_read(gradient, 0, G, ncoord * 8);
    Da = G + ncoord;
    rec_read(da, 0, Da, np * 8);
    Db = Da;
    if (!closed) {
      Db = Da + np;
      rec_read(db, 0, Db, np * 8);
    }
  }
  grid_xc_gradient_orbital(G, Da, Db, bas, g, &functional, closed);
  if (run_state.master) rec_write(gradient, 0, G, ncoord * 8);

  mem_give_master(G);
  mem(g, 0, -1);
  mem(bas, 0, -1);
  mem(mol, 0, -1);
  timer_op(timer, 'r');
}

} // namespace talvero
