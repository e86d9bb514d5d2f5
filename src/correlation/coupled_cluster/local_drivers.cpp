#include "correlation/coupled_cluster/local_drivers.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/integral_transformation.hpp"
#include "correlation/cc_kernels/pair_record_helpers.hpp"
#include "correlation/coupled_cluster/cc_densities.hpp"
#include "correlation/coupled_cluster/density_transform.hpp"
#include "correlation/coupled_cluster/orbital_response.hpp"
#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/coupled_cluster/local_solvers.hpp"
#include "correlation/coupled_cluster/solver_support.hpp"
#include "correlation/coupled_cluster/transformation_drivers.hpp"
#include "correlation/record_names.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/local/localization_response.hpp"
#include "scf/local/orbital_localization.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using namespace rec;

// Iteration limit of the embedded CCD+MP2 solver and of the orbital
// response of the local words.
constexpr int kLccdMp2Iterations = 64;
constexpr const char* kLccdMp2Limit = "a fixed limit of LCCD+MP2";
// The limit of the finite-difference checks' solutions (80 iterations).
constexpr const char* kLocalCheckLimit = "a fixed limit of the derivative check";
// Iteration limit of local CCD: the pair variant's, and LCCD's unless the
// ci key iterations is given.
constexpr int kLocalCcdIterations = 64;

// The CCD limit of LCCD and what set it.
void set_lccd_limit(const dcc_dispatch_args& a, dcc_lccd_mp2_request& s) {
  s.iterations = a.max_iter_given ? a.max_iter : kLocalCcdIterations;
  s.limit = a.max_iter_given ? "key iterations of the ci group" : "the default of 64 for LCCD";
  s.word = a.word;
}

using created_records = ccs::record_scope;

// "ci.Cno_loc" := the orbitals with the active occupied and the virtual
// ranges each Boys-localised; with rotations, the two rotations go to
// "ci.Coo_loc" and "ci.Cvv_loc" (made after it). Stops when the dipole
// matrices are missing.
void localised_orbitals(const dcc_dispatch_args& a, created_records& made,
                        bool rotations = false) {
  const int N = a.n_orb, nc = a.n_core, NO = a.n_occ, NV = a.n_virt;
  int have = run_state.master && a.dipole && rec_exists(a.dipole) ? 1 : 0;
  have = ccs::broadcast(have);
  if (!have) {
    if (run_state.master) {
      std::printf("\n %s: the dipole matrices \"%s\" that the orbital localisation needs are"
                  " missing\n",
                  a.word, a.dipole ? a.dipole : "");
      std::fflush(stdout);
    }
    run_stop_all();
  }
  made.create(dcc_Cno_loc, N, N, 0, 0);
  if (rotations) {
    made.create(dcc_Coo_loc, NO, NO, 0, 0);
    made.create(dcc_Cvv_loc, NV, NV, 0, 0);
  }
  if (run_state.master) {
    std::vector<double> C(static_cast<std::size_t>(i64(N) * N));
    rec_read(a.coef, 0, C.data(), 8 * i64(N) * N);
    rec_write(dcc_Cno_loc, 0, C.data(), 8 * i64(N) * N);
  }
  lri_localize_orbitals_boys(dcc_Cno_loc, rotations ? dcc_Coo_loc.text : nullptr, dcc_Cno_loc,
                             a.dipole, nc, NO, N);
  lri_localize_orbitals_boys(dcc_Cno_loc, rotations ? dcc_Cvv_loc.text : nullptr, dcc_Cno_loc,
                             a.dipole, nc + NO, NV, N);
}

// The selecting transformation to "ci.Cno_loc" with the molecule sets (O, V)
// and the fragment sets (o, v), no singles classes; the records it makes
// join `made` in its creation order.
struct transform_sets {
  const char *quartets, *fock, *coef;
  int N, nc, O, V;
};
transform_sets sets_of(const dcc_dispatch_args& a) {
  return {a.ao_eri, a.fock, dcc_Cno_loc, a.n_orb, a.n_core, a.n_occ, a.n_virt};
}

void transform(const transform_sets& t, int o, int v, int level, created_records& made) {
  const int N = t.N, nc = t.nc, O = t.O, V = t.V;
  const dcc_select_transform_records r{
      t.quartets, t.fock,   t.coef,    dcc_FnO,   dcc_FnV,   dcc_FOO,   dcc_FVV,   dcc_Foo,
      dcc_Fvo,   dcc_Fvv,   dcc_eo,      dcc_ev,    dcc_RnnnO, dcc_Rnnnv, dcc_RnnOO, dcc_Rnnoo,
      dcc_Rnono, dcc_Rnvno, dcc_Rnvnv,   dcc_RnVOO, dcc_Rnooo, dcc_Rnvoo, dcc_Rnovo, dcc_Rnvvo,
      dcc_Rnvvv, dcc_RVVOO, dcc_Roooo,   dcc_Rvooo, dcc_Rvvoo, dcc_Rvovo, dcc_Rvvvo, dcc_Rvvvv};
  dcc_integral_transform_select(r, N, nc, o, v, O, V, 0, level);
  const bool four = level == 4;
  for (const char* name : {dcc_FnO.text, dcc_FnV.text, dcc_FOO.text, dcc_Foo.text, dcc_eo.text,
                           dcc_FVV.text, dcc_Fvv.text, dcc_ev.text, dcc_RnnnO.text})
    made.add(name);
  if (four) made.add(dcc_Rnnnv);
  for (const char* name : {dcc_RnnOO.text, dcc_Rnnoo.text, dcc_Rnono.text}) made.add(name);
  if (four) made.add(dcc_Rnvnv);
  for (const char* name : {dcc_Rnooo.text, dcc_RnVOO.text, dcc_Rnvoo.text, dcc_Rnovo.text})
    made.add(name);
  if (four) made.add(dcc_Rnvvv);
  for (const char* name : {dcc_Roooo.text, dcc_RVVOO.text, dcc_Rvvoo.text, dcc_Rvovo.text})
    made.add(name);
  if (four) made.add(dcc_Rvvvv);
}

// The solver request over the transformation's records.
dcc_lccd_mp2_request solver_records(int o, int v) {
  dcc_lccd_mp2_request s;
  s.FOO = dcc_FOO;
  s.FVV = dcc_FVV;
  s.eo = dcc_eo;
  s.ev = dcc_ev;
  s.RVVOO = dcc_RVVOO;
  s.Roooo = dcc_Roooo;
  s.Rvvoo = dcc_Rvvoo;
  s.Rvovo = dcc_Rvovo;
  s.Rvvvv = dcc_Rvvvv;
  s.TVVOO = dcc_TVVOO;
  s.GVVOO = dcc_GVVOO;
  s.Tvvoo = dcc_Tvvoo;
  s.Gvvoo = dcc_Gvvoo;
  s.Qoooo = dcc_Qoooo;
  s.Qvvoo = dcc_Qvvoo;
  s.Qoo = dcc_Qoo;
  s.Qvv = dcc_Qvv;
  s.o = o;
  s.v = v;
  return s;
}
dcc_lccd_mp2_request lccd_mp2_request(const dcc_dispatch_args& a, int o, int v) {
  dcc_lccd_mp2_request s = solver_records(o, v);
  s.threshold = a.thresholds[1];
  s.reference_energy = a.ref_energy;
  s.total_energy = a.energies;
  s.O = a.n_occ;
  s.V = a.n_virt;
  return s;
}

void report_total(const dcc_dispatch_args& a, double ec) {
  if (!run_state.master) return;
  std::printf("\n %s: E(corr) = %17.10lf, E = %17.10lf\n", a.word, ec, a.energies[0]);
  std::fflush(stdout);
}

// The domain records (master only, newest on the master's store).
class domain_records {
public:
  domain_records(int o, int v) {
    if (!run_state.master) return;
    const i64 ov = i64(o) * v;
    rec_alloc(dcc_Kvo, 4 * (o + ov) + 4);
    rec_alloc(dcc_Kvoo, 4 * i64(o) * (o + ov) + 4);
  }
  domain_records(const domain_records&) = delete;
  domain_records& operator=(const domain_records&) = delete;
  ~domain_records() {
    if (!run_state.master) return;
    rec_free(dcc_Kvoo);
    rec_free(dcc_Kvo);
  }
};

} // namespace

namespace {

// The records the standard transformation makes for the singles flag 0 at
// the level, in its creation order.
void add_transformation_records(int level, created_records& made) {
  const bool four = level == 4;
  for (const char* name : {dcc_Fno.text, dcc_Fnv.text, dcc_Foo.text, dcc_eo.text, dcc_Fvv.text,
                           dcc_ev.text, dcc_Rnnno.text})
    made.add(name);
  if (four) made.add(dcc_Rnnnv);
  for (const char* name : {dcc_Rnnoo.text, dcc_Rnono.text}) made.add(name);
  if (four) made.add(dcc_Rnvnv);
  for (const char* name : {dcc_Rnooo.text, dcc_Rnvoo.text, dcc_Rnovo.text}) made.add(name);
  if (four) made.add(dcc_Rnvvv);
  for (const char* name : {dcc_Roooo.text, dcc_Rvvoo.text, dcc_Rvovo.text}) made.add(name);
  if (four) made.add(dcc_Rvvvv);
}

// The molecule's sets over the localised orbitals `loc` and the
// fragment's (the leading o occupied and v virtual ones).
struct molecule_sets {
  const char *quartets, *fock, *loc;
  int N, nc, O, V, o, v, level;
};

// The one-set form (LMP2_N5, and LCCD with the fragment the whole
// molecule): the standard transformation to `loc`, the amplitude and
// multiplier records of the molecule and, with ccd, those of the fragment
// with its copies of the molecule's integral blocks.
void transform_molecule(const molecule_sets& m, bool ccd, int print, created_records& made) {
  const int O = m.O, V = m.V, o = m.o, v = m.v;
  dcc_integral_transformation(dcc_standard_transformation_records(m.quartets, m.fock, m.loc), m.N,
                              m.nc, O, V, 0, m.level, print);
  add_transformation_records(m.level, made);
  made.create(dcc_TVVOO, V, V, O, O);
  made.create(dcc_ZVVOO, V, V, O, O);
  if (!ccd) return;
  made.create(dcc_Tvvoo, v, v, o, o);
  made.create(dcc_Zvvoo, v, v, o, o);
  made.create(dcc_Roooo_frag, o, o, o, o);
  made.create(dcc_Rvvoo_frag, v, v, o, o);
  made.create(dcc_Rvovo_frag, v, v, o, o);
  made.create(dcc_Rvvvv_frag, v, v, v, v);
  dcc_copy_subspace_blocks(dcc_Roooo, dcc_Roooo_frag, O, O, o, o, 1);
  dcc_copy_subspace_blocks(dcc_Rvvoo, dcc_Rvvoo_frag, O, V, o, v, 1);
  dcc_copy_subspace_blocks(dcc_Rvovo, dcc_Rvovo_frag, O, V, o, v, 1);
  dcc_copy_subspace_blocks(dcc_Rvvvv, dcc_Rvvvv_frag, V, V, v, v, 1);
}

// The solver request over the records of transform_fragment (the
// molecule's form adds its own blocks to it).
dcc_lccd_mp2_request fragment_request(const molecule_sets& m, double threshold) {
  dcc_lccd_mp2_request s = solver_records(m.o, m.v);
  s.threshold = threshold;
  s.O = m.O;
  s.V = m.V;
  s.lambda = 1;
  s.ZVVOO = dcc_ZVVOO;
  s.Zvvoo = dcc_Zvvoo;
  return s;
}

// The CCD+MP2 request over the records of transform_molecule.
dcc_lccd_mp2_request molecule_request(const molecule_sets& m, double threshold) {
  dcc_lccd_mp2_request s = fragment_request(m, threshold);
  s.FOO = dcc_Foo;
  s.FVV = dcc_Fvv;
  s.RVVOO = dcc_Rvvoo;
  s.Roooo = dcc_Roooo_frag;
  s.Rvvoo = dcc_Rvvoo_frag;
  s.Rvovo = dcc_Rvovo_frag;
  s.Rvvvv = dcc_Rvvvv_frag;
  return s;
}

// Amplitudes and multipliers, with the fragment blocks of both final.
dcc_solver_result solve_with_multipliers(const molecule_sets& m, const dcc_lccd_mp2_request& s) {
  const dcc_solver_result out = dcc_solve_lccd_mp2(s);
  dcc_copy_subspace_blocks(dcc_ZVVOO, dcc_Zvvoo, m.O, m.V, m.o, m.v, 1);
  dcc_copy_subspace_blocks(dcc_TVVOO, dcc_Tvvoo, m.O, m.V, m.o, m.v, 1);
  return out;
}

// The fragment's form over two orbital sets: the selecting transformation
// to `loc` (the fragment's blocks, the four-virtual one included, only over
// its own orbitals), the molecule's and the fragment's amplitude and
// multiplier records.
void transform_fragment(const molecule_sets& m, created_records& made) {
  transform({m.quartets, m.fock, m.loc, m.N, m.nc, m.O, m.V}, m.o, m.v, 4, made);
  made.create(dcc_TVVOO, m.V, m.V, m.O, m.O);
  made.create(dcc_ZVVOO, m.V, m.V, m.O, m.O);
  made.create(dcc_Tvvoo, m.v, m.v, m.o, m.o);
  made.create(dcc_Zvvoo, m.v, m.v, m.o, m.o);
}

// The transformation-chain records both densities walk back (the
// coefficients of `loc`, the Lagrangian into "ci.Wno"): the first-index
// record `first` and, with level4, the four-virtual blocks.
dcc_density_transform_records chain_records(const molecule_sets& m, const char* first, bool level4) {
  dcc_density_transform_records d;
  d.quartets = m.quartets;
  d.coef = m.loc;
  d.W = dcc_Wno;
  d.Rnnno = first;
  d.Rnnoo = dcc_Rnnoo;
  d.Rnono = dcc_Rnono;
  d.Rnooo = dcc_Rnooo;
  d.Rnvoo = dcc_Rnvoo;
  d.Rnovo = dcc_Rnovo;
  d.Roooo = dcc_Roooo;
  d.Rvvoo = dcc_Rvvoo;
  d.Rvovo = dcc_Rvovo;
  if (level4) {
    d.Rnnnv = dcc_Rnnnv;
    d.Rnvnv = dcc_Rnvnv;
    d.Rnvvv = dcc_Rnvvv;
    d.Rvvvv = dcc_Rvvvv;
  }
  return d;
}

// The density blocks over the two sets taken back to the AO basis: "ci.Wno"
// (made here) receives the derivative of the energy by the coefficients of
// `loc`, dao the AO density conjugate to the AO Fock matrix, "ci.RnnnO" and
// "ci.Rnnnv" the two-particle density in the first-index shape.
void fragment_lagrangian(const molecule_sets& m, const char* dao, created_records& made) {
  made.create(dcc_Wno, m.N, m.N, 0, 0);
  dcc_lccd_mp2_density_request q;
  q.FOO = dcc_FOO;
  q.FVV = dcc_FVV;
  q.RVVOO = dcc_RVVOO;
  q.TVVOO = dcc_TVVOO;
  q.ZVVOO = dcc_ZVVOO;
  q.Roooo = dcc_Roooo;
  q.Rvvoo = dcc_Rvvoo;
  q.Rvovo = dcc_Rvovo;
  q.Rvvvv = dcc_Rvvvv;
  q.Tvvoo = dcc_Tvvoo;
  q.Zvvoo = dcc_Zvvoo;
  q.O = m.O;
  q.V = m.V;
  q.o = m.o;
  q.v = m.v;
  dcc_lccd_mp2_density(q);
  dcc_local_density_transform_records d;
  d.fragment = chain_records(m, dcc_RnnnO, true);
  d.FnO = dcc_FnO;
  d.FnV = dcc_FnV;
  d.dao = dao;
  d.FOO = dcc_FOO;
  d.FVV = dcc_FVV;
  d.RnnOO = dcc_RnnOO;
  d.RnVOO = dcc_RnVOO;
  d.RVVOO = dcc_RVVOO;
  dcc_density_transform_local(d, m.N, m.nc, m.o, m.v, m.O, m.V, 0, 4);
}

// The density blocks of the converged amplitudes and multipliers taken
// back to the AO basis: "ci.Wno" (made here) receives the derivative of the
// energy by the coefficients of `loc`, dao the AO density conjugate to the
// AO Fock matrix, the first-index records the two-particle density.
void orbital_lagrangian(const molecule_sets& m, bool ccd, const char* dao, created_records& made) {
  made.create(dcc_Wno, m.N, m.N, 0, 0);
  dcc_lccd_mp2_density_request q;
  q.FOO = dcc_Foo;
  q.FVV = dcc_Fvv;
  q.RVVOO = dcc_Rvvoo;
  q.ROOOO = dcc_Roooo;
  q.RVOVO = dcc_Rvovo;
  q.RVVVV = m.level == 4 ? dcc_Rvvvv.text : nullptr;
  q.TVVOO = dcc_TVVOO;
  q.ZVVOO = dcc_ZVVOO;
  if (ccd) {
    q.Roooo = dcc_Roooo_frag;
    q.Rvvoo = dcc_Rvvoo_frag;
    q.Rvovo = dcc_Rvovo_frag;
    q.Rvvvv = dcc_Rvvvv_frag;
    q.Tvvoo = dcc_Tvvoo;
    q.Zvvoo = dcc_Zvvoo;
  }
  q.O = m.O;
  q.V = m.V;
  q.o = m.o;
  q.v = m.v;
  dcc_lccd_mp2_density(q);
  dcc_density_transform_records d = chain_records(m, dcc_Rnnno, m.level == 4);
  d.Fno = dcc_Fno;
  d.Fnv = dcc_Fnv;
  d.dao = dao;
  d.Doo = dcc_Foo;
  d.Dvv = dcc_Fvv;
  dcc_density_transform(d, m.N, m.nc, m.O, m.V, 0, m.level);
}

// "ci.Wno" over the localised orbitals carried to the canonical ones
// through the response of the Boys condition of each range; the weights of
// the dipole matrices go to "Wxyz".
void localisation_response(const molecule_sets& m, const char* dipole, const char* canonical,
                           const char* overlap) {
  const record_name<double> dip(dipole), can(canonical), metric(overlap), loc(m.loc);
  lri_localization_response(dip, can, loc, metric, dcc_Wno, dcc_Wno, rec::Wxyz, m.nc, m.O, m.N, 0);
  lri_localization_response(dip, can, loc, metric, dcc_Wno, dcc_Wno, rec::Wxyz, m.nc + m.O, m.V,
                            m.N, 1);
}

// A record that a step (the gradient, the amplitude listing) needs and the
// caller did not name or make stops the run with a message.
void require(const dcc_dispatch_args& a, const char* what, const char* name,
             const char* step = "gradient") {
  int have = run_state.master && name && rec_exists(name) ? 1 : 0;
  have = ccs::broadcast(have);
  if (have) return;
  if (run_state.master) {
    std::printf("\n %s: the %s \"%s\" that the %s needs is missing\n", a.word, what,
                name ? name : "", step);
    std::fflush(stdout);
  }
  run_stop_all();
}

// Populations on the fragment's basis functions closer than this count as
// equal: equivalent orbitals agree to the convergence of their localisation.
constexpr double kEqualPopulations = 1e-6;

// The localised orbitals of the molecule ordered by their populations on
// the first fragment's basis functions, each range on its own. The
// fragment takes the leading o occupied and v virtual ones. Where the last
// one it takes and the first one it leaves have equal populations (in a
// symmetric molecule, two equivalent bonds that the fragment cuts), which
// of them it takes, and so the energy, is not defined: the run stops with a
// message.
void order_for_fragment(const dcc_local_args& la, int o, int v) {
  const dcc_dispatch_args& a = la.base;
  const int nc = a.n_core, O = a.n_occ, V = a.n_virt;
  const std::vector<double> occupied = la.order_by_population(dcc_Cno_loc, nc, O);
  const std::vector<double> virtuals = la.order_by_population(dcc_Cno_loc, nc + O, V);
  int tie = 0;
  if (run_state.master) {
    auto equal_at_cut = [](const std::vector<double>& p, int n) {
      return n > 0 && std::size_t(n) < p.size() &&
             std::fabs(p[std::size_t(n) - 1] - p[std::size_t(n)]) <= kEqualPopulations;
    };
    tie = equal_at_cut(occupied, o) ? 1 : (equal_at_cut(virtuals, v) ? 2 : 0);
    if (tie) {
      const std::vector<double>& p = tie == 1 ? occupied : virtuals;
      const int n = tie == 1 ? o : v;
      std::printf("\n %s: the first fragment is not defined: it takes the first %d of the"
                  " localised %s orbitals in the order of their populations on its basis"
                  " functions, but orbitals %d and %d of that order have the same population"
                  " (%.8f); give a first fragment that holds both or neither of them, or a"
                  " geometry that does not make them equivalent\n",
                  a.word, n, tie == 1 ? "occupied" : "virtual", n, n + 1, p[std::size_t(n)]);
      std::fflush(stdout);
    }
  }
  if (ccs::broadcast(tie)) run_stop_all();
}

// The listing of amplitudes over the localised orbitals "ci.Cno_loc": they
// are named by the SCF orbitals they are rotations of, through the overlap
// matrix (collective; stops without it).
dcc_listing_orbitals canonical_listing(const dcc_dispatch_args& a, const char* overlap) {
  require(a, "overlap matrix", overlap, "amplitude listing");
  return {dcc_Cno_loc, a.coef, overlap, a.n_orb, a.n_core};
}

// The energy and the relaxed densities of a local word: the transformation
// to the localised orbitals (LCCD+MP2: the selecting one over the
// molecule's and the fragment's sets, as for its energy), the amplitudes
// and multipliers, the density blocks, their back-transformation with the
// orbital Lagrangian, the localisation response (the Lagrangian carried to
// the canonical orbitals, the weights of the dipole matrices into "Wxyz"),
// the orbital response and the two-particle density over the stored
// integrals. "Wxyz" is made first (master) and left for the caller.
void local_gradient(const dcc_local_args& la) {
  const dcc_dispatch_args& a = la.base;
  const int N = a.n_orb, nc = a.n_core, O = a.n_occ, V = a.n_virt;
  const bool mp2 = a.method == dcc_method::lmp2_n5;
  const bool fragment = a.method == dcc_method::lccd_mp2;
  const int o = fragment ? la.frag_occ : O, v = fragment ? la.frag_virt : V;
  const int level = mp2 ? 2 : 4;
  require(a, "overlap matrix", la.overlap);
  require(a, "dipole matrices", a.dipole);
  const i64 packed = i64(N) * (N + 1) / 2;
  if (run_state.master) rec_alloc(rec::Wxyz, 8 * 3 * packed);
  {
    created_records made;
    localised_orbitals(a, made);
    if (fragment) order_for_fragment(la, o, v);
    made.create(dcc_Wvo, N, N, 0, 0, 3);
    made.create(dcc_Xvo, N, N, 0, 0, 2);
    made.create(dcc_D0nn, N, N, 0, 0);
    made.create(dcc_D1nn, N, N, 0, 0);
    made.create(dcc_F1nn, N, N, 0, 0);
    const molecule_sets m{a.ao_eri, a.fock, dcc_Cno_loc, N, nc, O, V, o, v, level};
    if (fragment)
      transform_fragment(m, made);
    else
      transform_molecule(m, !mp2, 1, made);
    made.create(dcc_Qvo, V, O, 0, 0);
    dcc_solver_result out;
    {
      domain_records domains(fragment ? 0 : O, V);
      if (!fragment) {
        drec_print_pair_diagonals(dcc_Rvvoo, dcc_Qvo, O, V);
        dcc_local_orbital_domains(dcc_Qvo, dcc_eo, dcc_ev, dcc_Kvo, O, V, la.ecut);
        dcc_local_pair_domains(dcc_Kvoo, dcc_Kvo, O, V);
      }
      if (mp2) {
        dcc_lmp2_request s;
        s.Foo = dcc_Foo;
        s.Fvv = dcc_Fvv;
        s.eo = dcc_eo;
        s.ev = dcc_ev;
        s.R = dcc_Rvvoo;
        s.T = dcc_TVVOO;
        s.threshold = a.thresholds[1];
        s.domains = dcc_Kvoo;
        s.reference_energy = a.ref_energy;
        s.total_energy = a.energies;
        s.o = O;
        s.v = V;
        s.iterations = a.max_iter;
        s.word = a.word;
        if (run_state.master) a.energies[0] = *a.ref_energy;
        out = dcc_solve_lmp2_domains(s);
        // The Hylleraas functional is stationary in T: its multipliers are T.
        ccs::set_doubles(dcc_ZVVOO, dcc_TVVOO, 1.0, O, V);
      } else {
        dcc_lccd_mp2_request s =
            fragment ? fragment_request(m, a.thresholds[1]) : molecule_request(m, a.thresholds[1]);
        s.reference_energy = a.ref_energy;
        s.total_energy = a.energies;
        s.domains = fragment ? nullptr : dcc_Kvoo.text;
        if (fragment) {
          s.iterations = kLccdMp2Iterations;
          s.limit = kLccdMp2Limit;
          s.word = a.word;
        } else {
          set_lccd_limit(a, s);
        }
        s.listing = canonical_listing(a, la.overlap);
        out = solve_with_multipliers(m, s);
      }
    }
    if (fragment)
      fragment_lagrangian(m, a.density, made);
    else
      orbital_lagrangian(m, !mp2, a.density, made);
    localisation_response(m, a.dipole, a.coef, la.overlap);
    dcc_local_relaxed_density_records t;
    t.D = a.density;
    t.W = a.wdensity;
    t.Wno = dcc_Wno;
    t.coef = a.coef;
    t.energies = a.orb_energy;
    t.Wvo = dcc_Wvo;
    t.Xvo = dcc_Xvo;
    t.eri = a.ao_eri;
    t.D0 = dcc_D0nn;
    t.D1 = dcc_D1nn;
    t.F1 = dcc_F1nn;
    dcc_local_relaxed_density(t, a.thresholds[0], N, nc + O, kLccdMp2Iterations,
                              "a fixed limit of the orbital response of the local words");
    dcc_stored_density_records st;
    st.quartets = a.ao_eri;
    st.coef = dcc_Cno_loc;
    st.D0 = dcc_D0nn;
    st.D1 = dcc_D1nn;
    st.Rnnno = fragment ? dcc_RnnnO.text : dcc_Rnnno.text;
    st.Rnnnv = level == 4 ? dcc_Rnnnv.text : nullptr;
    dcc_density_transform_stored(st, N, nc, O, v, level, 0, 0);
    report_total(a, out.energy);
  }
}

} // namespace

void dcc_print_pair_dispersion(const char* E, const char* xo, const char* A, int n) {
  if (!run_state.master || n < 1) return;
  const std::size_t N = static_cast<std::size_t>(n);
  std::vector<double> e(N * N), m(9 * N), t(7 * N);
  rec_read(E, 0, e.data(), 8 * i64(N * N));
  rec_read(xo, 0, m.data(), 8 * i64(9 * N));
  rec_read(A, 0, t.data(), 8 * i64(7 * N));
  // Spread q = trace of the second central moments of orbital k.
  auto q = [&](std::size_t k) {
    const double* x = m.data() + 9 * k;
    return x[3] - x[0] * x[0] + x[4] - x[1] * x[1] + x[5] - x[2] * x[2];
  };
  std::printf("  i  j   E            E*r^6        E*r^6/a      r          a*a         b    "
              "     q          q      \n");
  for (std::size_t i = 1; i < N; ++i)
    for (std::size_t j = 0; j < i; ++j) {
      const double* ri = m.data() + 9 * i;
      const double* rj = m.data() + 9 * j;
      const double dx = ri[0] - rj[0], dy = ri[1] - rj[1], dz = ri[2] - rj[2];
      const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (r < 2.0) continue;
      // Components xx, xy, yy, xz, yz, zz: the off-diagonal ones count twice.
      const double* ai = t.data() + 6 * i;
      const double* aj = t.data() + 6 * j;
      const double a = ai[0] * aj[0] + ai[2] * aj[2] + ai[5] * aj[5] +
                       2.0 * (ai[1] * aj[1] + ai[3] * aj[3] + ai[4] * aj[4]);
      const double b = std::sqrt(t[6 * N + i] * t[6 * N + j]);
      const double eji = e[j + N * i], r6 = std::pow(r, 6);
      std::printf(" %2d %2d %11.8lf %12.8lf %12.8lf %10.6lf %10.6lf %10.6lf %10.6lf %10.6lf\n",
                  int(j) + 1, int(i) + 1, eji, eji * r6, eji * r6 / a, r, a, b, q(j), q(i));
    }
  std::fflush(stdout);
}

void dcc_run_local_mp2(const dcc_local_args& la) {
  const dcc_dispatch_args& a = la.base;
  const int N = a.n_orb, nc = a.n_core, o = a.n_occ, v = a.n_virt;
  const bool ccd = a.method == dcc_method::lccd;
  if (run_state.master) {
    std::printf("\n Nc=%2d No=%2d Nv=%3d N=%3d\n", nc, o, v, N);
    std::fflush(stdout);
  }
  if (a.derivatives != 0) return local_gradient(la);
  created_records made;
  localised_orbitals(a, made);
  made.create(dcc_Qvo, v, o, 0, 0);
  transform(sets_of(a), o, v, ccd ? 4 : 2, made);
  // The exchange diagonal K(a, i) = (ai|ai), written and printed.
  drec_print_pair_diagonals(dcc_Rvvoo, dcc_Qvo, o, v);
  made.create(dcc_TVVOO, v, v, o, o);
  if (ccd) made.create(dcc_Tvvoo, v, v, o, o);
  domain_records domains(o, v);
  dcc_local_orbital_domains(dcc_Qvo, dcc_eo, dcc_ev, dcc_Kvo, o, v, la.ecut);
  dcc_local_pair_domains(dcc_Kvoo, dcc_Kvo, o, v);
  dcc_solver_result out;
  if (ccd) {
    dcc_lccd_mp2_request s = lccd_mp2_request(a, o, v);
    s.domains = dcc_Kvoo;
    set_lccd_limit(a, s);
    s.listing = canonical_listing(a, la.overlap);
    out = dcc_solve_lccd_mp2(s);
  } else {
    dcc_lmp2_request s;
    s.Foo = dcc_FOO;
    s.Fvv = dcc_FVV;
    s.eo = dcc_eo;
    s.ev = dcc_ev;
    s.R = dcc_RVVOO;
    s.T = dcc_TVVOO;
    s.threshold = a.thresholds[1];
    s.domains = dcc_Kvoo;
    s.reference_energy = a.ref_energy;
    s.total_energy = a.energies;
    s.o = o;
    s.v = v;
    s.iterations = a.max_iter;
    s.word = a.word;
    if (run_state.master) a.energies[0] = *a.ref_energy;
    out = dcc_solve_lmp2_domains(s);
  }
  report_total(a, out.energy);
}

namespace {

// The records the pair variant reads from its caller: the nine moment
// matrices and the AO density it writes. Stops with a message otherwise.
void require_pairs_inputs(const dcc_dispatch_args& a) {
  const i64 N = a.n_orb, moments = 8 * 9 * (N * (N + 1) / 2);
  int fault = 0;
  if (run_state.master) {
    if (!a.dipole || rec_size(a.dipole) < moments)
      fault = 1;
    else if (!a.density || !rec_exists(a.density))
      fault = 2;
  }
  fault = ccs::broadcast(fault);
  if (!fault) return;
  if (run_state.master) {
    if (fault == 1)
      std::printf("\n %s: the pair variant needs the nine moment matrices (x, y, z, xx, yy, zz,"
                  " xy, xz, yz) in \"%s\"\n",
                  a.word, a.dipole ? a.dipole : "");
    else
      std::printf("\n %s: the density record \"%s\" that the pair variant writes is missing\n",
                  a.word, a.density ? a.density : "");
    std::fflush(stdout);
  }
  run_abort();
}

// The atom populations of the localised orbitals: the occupied ones
// (Mulliken, then squared projections over S^(1/2)), then the virtual ones.
void print_local_populations(const dcc_local_pairs_args& la) {
  if (!la.populations) return;
  const dcc_dispatch_args& a = la.base;
  const int nc = a.n_core, o = a.n_occ, v = a.n_virt;
  la.populations(la.overlap, dcc_Cno_loc, nc, o, 0);
  la.populations(la.overlap_root, dcc_Cno_loc, nc, o, 1);
  la.populations(la.overlap, dcc_Cno_loc, nc + o, v, 0);
}

// LMP2 without domains, with the pair energies in "ci.Eoo", the response
// tensors of the localised occupied orbitals ("A_o", master) and the
// pair-dispersion table; the density blocks of the Hylleraas functional
// (multipliers = amplitudes) replace the Fock and integral blocks.
double pairs_lmp2(const dcc_local_pairs_args& la) {
  const dcc_dispatch_args& a = la.base;
  const int o = a.n_occ, v = a.n_virt;
  dcc_lmp2_pcg_request s;
  s.Foo = dcc_Foo;
  s.Fvv = dcc_Fvv;
  s.eo = dcc_eo;
  s.ev = dcc_ev;
  s.R = dcc_Rvvoo;
  s.T = dcc_Tvvoo;
  s.threshold = a.thresholds[1];
  s.pair_energies = dcc_Eoo;
  s.o = o;
  s.v = v;
  const double ec = dcc_solve_lmp2_pcg(s).energy;
  if (la.response_tensors && o > 0) {
    if (run_state.master) rec_alloc(dcc_A_o, 8 * 7 * i64(o));
    la.response_tensors(dcc_A_o, dcc_eo, dcc_Cno_loc);
    dcc_print_pair_dispersion(dcc_Eoo, dcc_xo_loc, dcc_A_o, o);
    if (run_state.master) rec_free(dcc_A_o);
  }
  ccs::set_doubles(dcc_Zvvoo, dcc_Tvvoo, 1.0, o, v);
  dcc_lccd_mp2_density_request q;
  q.FOO = dcc_Foo;
  q.FVV = dcc_Fvv;
  q.RVVOO = dcc_Rvvoo;
  q.ROOOO = dcc_Roooo;
  q.RVOVO = dcc_Rvovo;
  q.TVVOO = dcc_Tvvoo;
  q.ZVVOO = dcc_Zvvoo;
  q.O = q.o = o;
  q.V = q.v = v;
  dcc_lccd_mp2_density(q);
  return ec;
}

// Local CCD with its multipliers; the CCD density blocks replace the Fock
// and integral blocks.
double pairs_ccd(const dcc_local_pairs_args& la) {
  const dcc_dispatch_args& a = la.base;
  const int o = a.n_occ, v = a.n_virt;
  const dcc_solver_result out =
      dcc_solve_local_ccd({dcc_Foo, dcc_Fvv, dcc_eo, dcc_ev, dcc_Roooo, dcc_Rvvoo,
                           a.thresholds[1], dcc_Rvovo, dcc_Rvvvv, dcc_Tvvoo, dcc_Zvvoo, dcc_Gvvoo,
                           dcc_Qoooo, dcc_Qvvoo, dcc_Qoo, dcc_Qvv, a.ref_energy, a.energies, o, v,
                           kLocalCcdIterations, canonical_listing(a, la.overlap),
                           "a fixed limit of the pair variant"});
  dcc_density_targets d;
  d.oo = dcc_Foo;
  d.vv = dcc_Fvv;
  d.oooo = dcc_Roooo;
  d.vvoo = dcc_Rvvoo;
  d.vovo = dcc_Rvovo;
  d.vvvv = dcc_Rvvvv;
  dcc_density_work w;
  w.A = dcc_Avvoo;
  w.Qoooo = dcc_Qoooo;
  w.Qvvoo = dcc_Qvvoo;
  w.Qoo = dcc_Qoo;
  w.Qvv = dcc_Qvv;
  dcc_ccd_density(d, dcc_Tvvoo, dcc_Zvvoo, w, o, v, 1, 0);
  return out.energy;
}

} // namespace

void dcc_run_local_mp2_pairs(const dcc_local_pairs_args& la) {
  const dcc_dispatch_args& a = la.base;
  const int N = a.n_orb, nc = a.n_core, o = a.n_occ, v = a.n_virt;
  const bool mp2 = a.method == dcc_method::lmp2_n5;
  const int level = mp2 ? 2 : 4;
  if (run_state.master) {
    std::printf(" Nc=%2d No=%2d Nv=%3d N=%3d\n", nc, o, v, N);
    std::fflush(stdout);
  }
  require_pairs_inputs(a);
  created_records made;
  localised_orbitals(a, made, true);
  made.create(dcc_xo_loc, 9, o, 0, 0);
  lri_orbital_moments(a.dipole, dcc_Cno_loc, dcc_xo_loc, nc, o, N, 9);
  print_local_populations(la);
  made.create(dcc_Eoo, o, o, 0, 0);
  dcc_integral_transformation(dcc_standard_transformation_records(a.ao_eri, a.fock, dcc_Cno_loc),
                              N, nc, o, v, 0, level, 0);
  add_transformation_records(level, made);
  made.create(dcc_Tvvoo, v, v, o, o);
  made.create(dcc_Zvvoo, v, v, o, o);
  made.create(dcc_Wno, N, N, 0, 0);
  const double ec = mp2 ? pairs_lmp2(la) : pairs_ccd(la);
  if (run_state.master) a.energies[0] = *a.ref_energy + ec;
  const molecule_sets m{a.ao_eri, a.fock, dcc_Cno_loc, N, nc, o, v, o, v, level};
  dcc_density_transform_records d = chain_records(m, dcc_Rnnno, level == 4);
  d.Fno = dcc_Fno;
  d.Fnv = dcc_Fnv;
  d.dao = a.density;
  d.Doo = dcc_Foo;
  d.Dvv = dcc_Fvv;
  dcc_density_transform(d, N, nc, o, v, 0, level);
}

void dcc_run_lccd_mp2(const dcc_local_args& la) {
  const dcc_dispatch_args& a = la.base;
  const int N = a.n_orb, nc = a.n_core, NO = a.n_occ, NV = a.n_virt;
  const int No = la.frag_occ, Nv = la.frag_virt, M = la.frag_basis;
  if (run_state.master) {
    std::printf(" Nc=%2d NO=%2d NV=%3d N=%3d\n", nc, NO, NV, N);
    std::printf("       No=%2d Nv=%3d M=%3d\n", No, Nv, M);
    std::fflush(stdout);
  }
  if (No < 1 || No > NO || Nv < 1 || Nv > NV || M < 1 || M > N) {
    if (run_state.master) {
      std::printf("\n %s: the first fragment (%d active occupied, %d virtual orbitals over %d"
                  " basis functions) does not fit in the molecule (%d, %d, %d); the fragment's"
                  " atoms must come first and hold correlated electrons\n",
                  a.word, No, Nv, M, NO, NV, N);
      std::fflush(stdout);
    }
    run_stop_all();
  }
  // The dispatcher always hands over the population order.
  if (!la.order_by_population) run_abort();
  if (a.derivatives != 0) return local_gradient(la);
  created_records made;
  localised_orbitals(a, made);
  // The fragment's orbitals first: each range by decreasing population on
  // the first M basis functions.
  order_for_fragment(la, No, Nv);
  transform(sets_of(a), No, Nv, 4, made);
  made.create(dcc_TVVOO, NV, NV, NO, NO);
  made.create(dcc_Tvvoo, Nv, Nv, No, No);
  dcc_lccd_mp2_request s = lccd_mp2_request(a, No, Nv);
  s.iterations = kLccdMp2Iterations;
  s.limit = kLccdMp2Limit;
  s.word = a.word;
  s.listing = canonical_listing(a, la.overlap);
  const dcc_solver_result out = dcc_solve_lccd_mp2(s);
  report_total(a, out.energy);
}

namespace {

// One point of the check: the correlation energy and, with D, the analytic
// derivatives (packed AO, master).
double check_point(const dcc_lccd_mp2_check_args& c, std::vector<double>* D) {
  created_records made;
  transform({c.quartets, c.fock, c.orbitals, c.N, c.nc, c.O, c.V}, c.o, c.v, 4, made);
  made.create(dcc_TVVOO, c.V, c.V, c.O, c.O);
  made.create(dcc_Tvvoo, c.v, c.v, c.o, c.o);
  if (D) {
    made.create(dcc_ZVVOO, c.V, c.V, c.O, c.O);
    made.create(dcc_Zvvoo, c.v, c.v, c.o, c.o);
  }
  double reference = 0.0, total = 0.0;
  dcc_lccd_mp2_request s = solver_records(c.o, c.v);
  s.threshold = 1e-10;
  s.iterations = 80;
  s.limit = kLocalCheckLimit;
  s.reference_energy = &reference;
  s.total_energy = &total;
  s.O = c.O;
  s.V = c.V;
  if (D) {
    s.lambda = 1;
    s.ZVVOO = dcc_ZVVOO;
    s.Zvvoo = dcc_Zvvoo;
  }
  const double e = dcc_solve_lccd_mp2(s).energy;
  if (!D) return e;
  made.create(dcc_DOO, c.O, c.O, 0, 0);
  made.create(dcc_DVV, c.V, c.V, 0, 0);
  dcc_lccd_mp2_fock_density(dcc_DOO, dcc_DVV, dcc_TVVOO, dcc_ZVVOO, c.O, c.V);
  if (run_state.master) {
    const int N = c.N, O = c.O, V = c.V;
    std::vector<double> C(std::size_t(i64(N) * N)), Doo(std::size_t(i64(O) * O)),
        Dvv(std::size_t(i64(V) * V));
    rec_read(c.orbitals, 0, C.data(), 8 * i64(N) * N);
    rec_read(dcc_DOO, 0, Doo.data(), 8 * i64(O) * O);
    rec_read(dcc_DVV, 0, Dvv.data(), 8 * i64(V) * V);
    D->assign(std::size_t(i64(N) * (N + 1) / 2), 0.0);
    auto block = [&](const std::vector<double>& B, int first, int n) {
      for (int p = 0; p < N; ++p)
        for (int q = 0; q <= p; ++q) {
          double x = 0.0;
          for (int l = 0; l < n; ++l)
            for (int k = 0; k < n; ++k)
              x += C[std::size_t(p + i64(N) * (first + k))] * B[std::size_t(k + i64(n) * l)] *
                   C[std::size_t(q + i64(N) * (first + l))];
          (*D)[std::size_t(i64(p) * (p + 1) / 2 + q)] += x;
        }
    };
    block(Doo, c.nc, O);
    block(Dvv, c.nc + O, V);
  }
  return e;
}

} // namespace

dcc_fock_derivatives dcc_check_lccd_mp2_d(const dcc_lccd_mp2_check_args& c) {
  constexpr double h = 1e-4;
  const int N = c.N;
  const i64 packed = i64(N) * (N + 1) / 2;
  dcc_fock_derivatives out;
  std::vector<double> F;
  if (run_state.master) {
    F.resize(std::size_t(packed));
    rec_read(c.fock, 0, F.data(), 8 * packed);
    out.numerical.assign(std::size_t(packed), 0.0);
  }
  check_point(c, &out.analytic);
  auto displaced = [&](i64 e, double value) {
    if (run_state.master) rec_write(c.fock, 8 * e, &value, 8);
    return check_point(c, nullptr);
  };
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) {
      const i64 e = i64(p) * (p + 1) / 2 + q;
      const double f0 = run_state.master ? F[std::size_t(e)] : 0.0;
      const double ep = displaced(e, f0 + h);
      const double em = displaced(e, f0 - h);
      if (run_state.master) {
        rec_write(c.fock, 8 * e, &f0, 8);
        out.numerical[std::size_t(e)] = (ep - em) / (2.0 * h) * (p == q ? 1.0 : 0.5);
      }
    }
  if (run_state.master) {
    std::printf("D(num):\n");
    out_print_matrix(out.numerical.data(), N, 0, 0);
    std::printf("D:\n");
    out_print_matrix(out.analytic.data(), N, 0, 0);
    std::fflush(stdout);
  }
  return out;
}

namespace {

// What a point of the orbital and dipole checks hands back.
enum class point_output { energy, local_lagrangian, canonical_lagrangian };

// One point: the correlation energy (reference zero) over the orbitals of
// the check (localised first when `localise`), and on request the
// derivative by the coefficients of those orbitals ("ci.Wno"; master), or by
// the canonical ones with the dipole weights after the localisation
// response.
double orbital_point(const dcc_lccd_mp2_check_args& c, bool localise, point_output out,
                     std::vector<double>* Y, std::vector<double>* Wx) {
  const int N = c.N, nc = c.nc, O = c.O, V = c.V;
  const i64 packed = i64(N) * (N + 1) / 2;
  created_records made;
  const char* loc = c.orbitals;
  if (localise) {
    made.create(dcc_Cno_loc, N, N, 0, 0);
    if (run_state.master) {
      std::vector<double> C(std::size_t(i64(N) * N));
      rec_read(c.orbitals, 0, C.data(), 8 * i64(N) * N);
      rec_write(dcc_Cno_loc, 0, C.data(), 8 * i64(N) * N);
    }
    lri_localize_orbitals_boys(dcc_Cno_loc, nullptr, dcc_Cno_loc, c.dipole, nc, O, N);
    lri_localize_orbitals_boys(dcc_Cno_loc, nullptr, dcc_Cno_loc, c.dipole, nc + O, V, N);
    if (c.order_by_population) {
      c.order_by_population(dcc_Cno_loc, nc, O);
      c.order_by_population(dcc_Cno_loc, nc + O, V);
    }
    loc = dcc_Cno_loc;
  }
  const bool analytic = out != point_output::energy;
  if (out == point_output::canonical_lagrangian)
    made.create(rec::Wxyz, static_cast<int>(3 * packed), 1, 0, 0);
  if (analytic) made.create(dcc_D0nn, N, N, 0, 0);
  const molecule_sets m{c.quartets, c.fock, loc, N, nc, O, V, c.o, c.v, 4};
  transform_fragment(m, made);
  double reference = 0.0, total = 0.0;
  dcc_lccd_mp2_request s = fragment_request(m, 1e-10);
  s.iterations = 80;
  s.limit = kLocalCheckLimit;
  s.reference_energy = &reference;
  s.total_energy = &total;
  s.lambda = analytic ? 1 : 0;
  if (localise) s.listing = {dcc_Cno_loc, c.orbitals, c.overlap, N, nc};
  const double e = solve_with_multipliers(m, s).energy;
  if (!analytic) return e;
  fragment_lagrangian(m, dcc_D0nn, made);
  if (out == point_output::canonical_lagrangian)
    localisation_response(m, c.dipole, c.orbitals, c.overlap);
  if (run_state.master) {
    Y->assign(std::size_t(i64(N) * N), 0.0);
    rec_read(dcc_Wno, 0, Y->data(), 8 * i64(N) * N);
    if (Wx) {
      Wx->assign(std::size_t(3 * packed), 0.0);
      rec_read(rec::Wxyz, 0, Wx->data(), 8 * 3 * packed);
    }
  }
  return e;
}

// Central differences of `energy` by the elements of `record` listed in
// `elements` (offsets in doubles), each halved where `halve` says; the
// record is restored exactly. Collective; the result on the master.
std::vector<double> differences(const char* record, const std::vector<i64>& elements,
                                const std::vector<bool>& halve,
                                const std::function<double()>& energy) {
  constexpr double h = 1e-4;
  std::vector<double> d(elements.size(), 0.0);
  for (std::size_t k = 0; k < elements.size(); ++k) {
    double x0 = 0.0;
    if (run_state.master) rec_read(record, 8 * elements[k], &x0, 8);
    auto at = [&](double x) {
      if (run_state.master) rec_write(record, 8 * elements[k], &x, 8);
      return energy();
    };
    const double ep = at(x0 + h), em = at(x0 - h);
    if (run_state.master) {
      rec_write(record, 8 * elements[k], &x0, 8);
      d[k] = (ep - em) / (2.0 * h) * (halve[k] ? 0.5 : 1.0);
    }
  }
  return d;
}

// The orbital checks: every coefficient of the non-core columns.
dcc_fock_derivatives orbital_check(const dcc_lccd_mp2_check_args& c, bool localise) {
  const int N = c.N;
  dcc_fock_derivatives out;
  const point_output kind =
      localise ? point_output::canonical_lagrangian : point_output::local_lagrangian;
  std::vector<double> wx;
  orbital_point(c, localise, kind, &out.analytic, localise ? &wx : nullptr);
  std::vector<i64> elements;
  for (i64 e = i64(N) * c.nc; e < i64(N) * N; ++e) elements.push_back(e);
  const std::vector<double> d =
      differences(c.orbitals, elements, std::vector<bool>(elements.size(), false), [&] {
        return orbital_point(c, localise, point_output::energy, nullptr, nullptr);
      });
  if (run_state.master) {
    out.numerical.assign(std::size_t(i64(N) * N), 0.0);
    for (std::size_t k = 0; k < elements.size(); ++k) out.numerical[std::size_t(elements[k])] = d[k];
    std::printf("Y(num):\n");
    out_print_matrix(out.numerical.data(), N, N, 0);
    std::printf("Y:\n");
    out_print_matrix(out.analytic.data(), N, N, 0);
    std::fflush(stdout);
  }
  return out;
}

} // namespace

dcc_fock_derivatives dcc_check_lccd_mp2_y(const dcc_lccd_mp2_check_args& c) {
  // The molecule's Fock blocks of the transformation are made at each point.
  return orbital_check(c, false);
}

dcc_fock_derivatives dcc_check_lccd_mp2_y_localized(const dcc_lccd_mp2_check_args& c) {
  return orbital_check(c, true);
}

dcc_fock_derivatives dcc_check_lccd_mp2_wx(const dcc_lccd_mp2_check_args& c) {
  const int N = c.N;
  const i64 packed = i64(N) * (N + 1) / 2;
  dcc_fock_derivatives out;
  std::vector<double> Y;
  orbital_point(c, true, point_output::canonical_lagrangian, &Y, &out.analytic);
  std::vector<i64> elements;
  std::vector<bool> halve;
  for (int k = 0; k < 3; ++k)
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q) {
        elements.push_back(k * packed + i64(p) * (p + 1) / 2 + q);
        halve.push_back(p != q);
      }
  out.numerical = differences(c.dipole, elements, halve, [&] {
    return orbital_point(c, true, point_output::energy, nullptr, nullptr);
  });
  if (run_state.master) {
    for (const char* title : {"Wx(num):", "Wx:"}) {
      const std::vector<double>& w = title[2] == '(' ? out.numerical : out.analytic;
      std::printf("%s\n", title);
      for (int k = 0; k < 3; ++k) out_print_matrix(w.data() + k * packed, N, 0, 0);
    }
    std::fflush(stdout);
  }
  if (!run_state.master) out.numerical.clear();
  return out;
}

} // namespace talvero
