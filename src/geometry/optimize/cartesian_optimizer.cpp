// Cartesian geometry optimiser. The master keeps the state in the "Opt.*"
// records and does the bookkeeping; the Hessian diagonalisation of every
// regular step is collective.
#include "geometry/optimize/cartesian_optimizer.hpp"

#include "geometry/job_services.hpp"
#include "geometry/model_hessian/model_hessian.hpp"
#include "geometry/optimize/hessian_update.hpp"
#include "geometry/optimize/optimizer_output.hpp"
#include "geometry/optimize/trust_radius.hpp"
#include "geometry/record_names.hpp"
#include "molecule/curve_frames.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_reader.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/periodic_images.hpp"
#include "molecule/point_group_operations.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/orbital_projections.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

constexpr double kModelShiftCartesianOptimizer = 0.0009765625;      // 2^-10 added to the model Hessian
constexpr double kRigidEigenvalue = 100.0;        // projected directions in a step
constexpr double kSaddleRigidEigenvalue = 1000.0; // projected directions before following
constexpr double kDropThreshold = 0.0009765625;   // Gram-Schmidt threshold, symmetric mode
constexpr int kMinFollowSlots = 8;                // "Opt.Tx" holds max(8, saddle) vectors
constexpr double kLostOverlapCartesianOptimizer = 0.5;              // a followed mode below it counts as lost

long long packed_size_cartesian_optimizer(long long n) { return n * (n + 1) / 2; }

// Settings and run state that one call reads (master; the integers that
// steer every process are broadcast).
struct SettingsCartesianOptimizer {
  int symm = 0, exact = 0, saddle = 0, fragment = 0, follow = 0, maxsteps = 0, step = -1;
  int grid = 0, loggmin = 0, newgrid = 0, print = 0, have_hessian = 0;
  double tol[2] = {0.0, 0.0};
  double trust[3] = {0.0, 0.0, 0.0};
};

SettingsCartesianOptimizer read_settings_cartesian_optimizer() {
  SettingsCartesianOptimizer s;
  rec_read_as(rec::Opt_symm, &s.symm, 1);
  rec_read_as(rec::Opt_exact, &s.exact, 1);
  rec_read_as(rec::Opt_saddle, &s.saddle, 1);
  rec_read_as(rec::Opt_fragment, &s.fragment, 1);
  rec_read_as(rec::Opt_follow, &s.follow, 1);
  rec_read_as(rec::Opt_MaxSteps, &s.maxsteps, 1);
  rec_read_as(rec::Opt_step, &s.step, 1);
  rec_read_as(rec::Opt_loggmin, &s.loggmin, 1);
  rec_read_as(rec::Opt_newgrid, &s.newgrid, 1);
  rec_read_as(rec::Opt_print, &s.print, 1);
  rec_read_as(rec::Opt_tolerance, s.tol, 2);
  rec_read_as(rec::Opt_trust, s.trust, 3);
  if (rec_exists(rec::grid)) rec_read_as(rec::grid, &s.grid, 1);
  if (rec_exists(rec::haveE)) rec_read_as(rec::haveE, &s.have_hessian, 1, 2);
  return s;
}

enum class Mode { plain, symmetric, fragment, periodic };

// The optimised coordinates of one call: L coordinates, Cartesian steps of
// n values, m projected directions (T, m vectors of L values).
struct Space {
  Mode mode = Mode::plain;
  int L = 0, n = 0, m = 0;
  Vec T;
  // Symmetric mode: per-atom maps to the symmetric coordinates, and the
  // Cartesian rigid-body vectors (mc of them, 3N values each).
  Vec maps;
  std::vector<int> unique, offsets;
  Vec Tcart;
  int mc = 0;
  const char* group = "";
  // Periodic mode: cell list, atoms per cell and cell count.
  std::vector<int> triples;
  int cell_atoms = 0, cells = 1;
};

// Symmetric coordinates q = E^T x and their Cartesian image x = E q.
void to_symmetric(double* q, const double* x, const Space& sp, int natom) {
  std::fill(q, q + sp.L, 0.0);
  sym_project_unique(q, x, sp.maps.data(), sp.unique.data(), sp.offsets.data(), natom);
}
void to_cartesian(double* x, const double* q, const Space& sp, int natom) {
  std::fill(x, x + 3 * natom, 0.0);
  sym_expand_unique(x, q, sp.maps.data(), sp.unique.data(), sp.offsets.data(), natom);
}

// Symmetric-mode set-up: group, orbits and maps; the geometry is replaced by
// its symmetrised image; projected directions are the rigid-body vectors in
// the symmetric coordinates, orthonormalised.
void setup_symmetric(Space& sp, molecule_rec* mol) {
  const int natom = mol->natom;
  double gens[27];
  int origin_only = 0;
  std::vector<double> ops(9 * sym_max_operations);
  int ng = sym_group_generators(gens, origin_only, mol->pg_letter, mol->pg_order, mol->pg_suffix);
  int nops = ng < 0 ? -1 : sym_group_closure(ops.data(), gens, ng);
  sp.group = sym_point_group_name(mol->pg_letter, mol->pg_order, mol->pg_suffix);
  std::printf(" symmetry: %s (%d)\n", sp.group, nops);
  int nu = -1;
  if (nops > 0) {
    std::vector<double> elements(3 * static_cast<std::size_t>(nops));
    std::vector<int> kinds(nops), class_of(nops), class_kind(nops + 2), class_size(nops + 2),
        class_nu(nops + 2);
    const int ne = sym_group_elements(elements.data(), ops.data(), kinds.data(), class_of.data(),
                                      class_kind.data(), class_size.data(), class_nu.data(), nops);
    if (ne >= 0) {
      sp.maps.assign(9 * static_cast<std::size_t>(natom), 0.0);
      sp.unique.assign(natom, 0);
      sp.offsets.assign(natom + 1, 0);
      nu = sym_unique_atoms(mol->sym_tolerance, sp.maps.data(), sp.unique.data(),
                            sp.offsets.data(), mol->coords, mol->z, ops.data(), elements.data(),
                            kinds.data(), class_of.data(), class_nu.data(), nops, ne, origin_only,
                            natom);
    }
  }
  if (nu < 0) {
    std::printf(" symmetry error!\n");
    run_abort();
  }
  sp.L = sp.offsets[nu];
  sp.n = 3 * natom;

  // Symmetrised geometry.
  Vec q(std::max(sp.L, 1)), x(3 * static_cast<std::size_t>(natom));
  to_symmetric(q.data(), mol->coords, sp, natom);
  to_cartesian(x.data(), q.data(), sp, natom);
  Vec diff(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) diff[i] = x[i] - mol->coords[i];
  std::printf(" d = %10.8lf\n", vec_max_block_norm(diff.data(), sp.n, 3));
  std::copy(x.begin(), x.end(), mol->coords);

  sp.Tcart.assign(6 * static_cast<std::size_t>(sp.n), 0.0);
  sp.mc = mol_rigid_body_modes(sp.Tcart.data(), mol->coords, sp.n);
  sp.T.assign(static_cast<std::size_t>(std::max(sp.mc, 1)) * std::max(sp.L, 1), 0.0);
  for (int k = 0; k < sp.mc; ++k)
    to_symmetric(sp.T.data() + static_cast<std::size_t>(k) * sp.L,
                 sp.Tcart.data() + static_cast<std::size_t>(k) * sp.n, sp, natom);
  sp.m = sp.L > 0 ? orth_gram_schmidt_drop(nullptr, sp.T.data(), sp.L, sp.mc, kDropThreshold) : 0;
  std::printf(" N = %d  L = %d  L0 = %d\n", nu, sp.L, sp.m);
  std::fflush(stdout);
}

// Periodic-mode set-up: the cell list and the three translations of the
// reference cell's atoms (zero on the six cell entries).
void setup_periodic(Space& sp, const molecule_rec* mol) {
  // The stored cell vectors are the ones the images were last written with,
  // so sorting by them gives the order of the atoms.
  const double* cell = mol->cell_vectors;
  const int count = mol_cell_list(nullptr, mol->cell_repeat[0], mol->cell_repeat[1],
                                  mol->cell_repeat[2]);
  if (count != mol->ncell || count < 1 ||
      static_cast<long long>(count) * mol->natom_cell != mol->natom)
    run_abort();
  sp.triples.assign(3 * static_cast<std::size_t>(count), 0);
  mol_cell_list(sp.triples.data(), mol->cell_repeat[0], mol->cell_repeat[1], mol->cell_repeat[2]);
  mol_cell_sort(sp.triples.data(), cell, count);
  sp.cells = count;
  sp.cell_atoms = mol->natom_cell;
  const int nc = 3 * sp.cell_atoms;
  sp.L = sp.n = nc + 6;
  Vec modes(6 * static_cast<std::size_t>(nc));
  mol_rigid_body_modes(modes.data(), mol->coords, nc);
  sp.m = 3;
  sp.T.assign(3 * static_cast<std::size_t>(sp.L), 0.0);
  for (int k = 0; k < 3; ++k)
    std::copy(modes.begin() + static_cast<long>(k) * nc,
              modes.begin() + static_cast<long>(k + 1) * nc,
              sp.T.begin() + static_cast<long>(k) * sp.L);
}

// Master: the space of this call (the symmetric mode also symmetrises the
// geometry in mol).
Space setup_space(const SettingsCartesianOptimizer& s, molecule_rec* mol) {
  Space sp;
  const int n3 = 3 * mol->natom;
  if (s.symm != 0) {
    sp.mode = Mode::symmetric;
    setup_symmetric(sp, mol);
  } else if (s.fragment != 0) {
    sp.mode = Mode::fragment;
    sp.L = sp.n = 3 * mol->natom_frag0;
    sp.m = 0;
  } else if (mol->ncell > 1) {
    sp.mode = Mode::periodic;
    setup_periodic(sp, mol);
  } else {
    sp.mode = Mode::plain;
    sp.L = sp.n = n3;
    sp.T.assign(6 * static_cast<std::size_t>(n3), 0.0);
    sp.m = mol_rigid_body_modes(sp.T.data(), mol->coords, n3);
  }
  return sp;
}

// The packed Hessian of the n optimised Cartesian values from a packed 3N
// Hessian: the leading block (fragment atoms come first), the fold onto the
// cell coordinates in the periodic mode, the whole matrix otherwise.
Vec hessian_for_space(Vec H3, const Space& sp) {
  if (sp.mode == Mode::fragment) {
    H3.resize(static_cast<std::size_t>(packed_size_cartesian_optimizer(sp.n)));
  } else if (sp.mode == Mode::periodic) {
    H3.resize(std::max<std::size_t>(H3.size(), static_cast<std::size_t>(packed_size_cartesian_optimizer(sp.n))));
    mol_cell_fold_hessian(H3.data(), sp.triples.data(), sp.cell_atoms, sp.cells);
    H3.resize(static_cast<std::size_t>(packed_size_cartesian_optimizer(sp.n)));
  }
  return H3;
}

// The n Cartesian gradient values of the space from "Gradient" (3N values):
// the leading ones, or the fold onto the cell coordinates.
Vec read_gradient(const Space& sp, int natom) {
  const long long n3 = 3LL * natom;
  Vec g(static_cast<std::size_t>(std::max<long long>(n3, sp.n) + 6), 0.0);
  rec_read_as(rec::Gradient, g.data(), n3);
  if (sp.mode == Mode::periodic)
    mol_cell_fold_gradient(g.data(), sp.triples.data(), sp.cell_atoms, sp.cells);
  g.resize(static_cast<std::size_t>(sp.n));
  return g;
}

Vec read_cartesian_hessian(int natom) {
  const long long n3 = 3LL * natom;
  Vec H(static_cast<std::size_t>(packed_size_cartesian_optimizer(n3)));
  rec_read_as(rec::Hessian, H.data(), packed_size_cartesian_optimizer(n3));
  return H;
}

// The packed Hessian over the L symmetric coordinates from the packed
// Cartesian one (upper-triangle storage by columns = our lower by rows).
Vec symmetric_hessian(const Vec& Hc, const Space& sp, int natom) {
  Vec Hs(static_cast<std::size_t>(packed_size_cartesian_optimizer(sp.L)), 0.0);
  sym_symmetrize_hessian(Hs.data(), Hc.data(), sp.maps.data(), sp.unique.data(),
                         sp.offsets.data(), natom);
  return Hs;
}

void write_int_cartesian_optimizer(record_name<int> name, int value) { rec_write_as(name, &value, 1); }

// Grid adaption after a step that moves: a new smallest decimal exponent of
// the gradient asks the DFT driver for its refined grid.
void adapt_grid_cartesian_optimizer(const SettingsCartesianOptimizer& s, double G) {
  const int L = static_cast<int>(std::trunc(std::log10(G + 1e-10)));
  int loggmin = s.loggmin;
  int newgrid = 0;
  if (s.step == 0) {
    loggmin = L;
  } else if (L < loggmin) {
    loggmin = L;
    newgrid = s.grid;
  }
  if (L > loggmin + 1) loggmin = L;
  write_int_cartesian_optimizer(rec::Opt_loggmin, loggmin);
  write_int_cartesian_optimizer(rec::Opt_newgrid, newgrid);
  write_int_cartesian_optimizer(rec::grid_adapt, newgrid);
}

// Step end: the counter advances; the loop ends on convergence or when the
// step limit is reached.
void step_end_cartesian_optimizer(const SettingsCartesianOptimizer& s, bool converged) {
  const int next = s.step + 1;
  write_int_cartesian_optimizer(rec::Opt_step, next);
  write_int_cartesian_optimizer(rec::Opt_exits, converged               ? OPT_EXIT_CONVERGED
                            : s.maxsteps == next ? OPT_EXIT_STEP_LIMIT
                                                 : 0);
}

// The s followed directions as L-vectors, the overlaps c (L rows of s) and
// the new order of the modes (followed first); negates h and gq of the
// followed modes.
struct Following {
  int s = 0;
  Vec ref;                // s reference vectors of L values
  Vec overlap;            // overlap[i * s + j] = ref_j . u_i (after reordering)
  std::vector<int> partners; // other free modes maximised with the followed ones
};

// Negates h and gq of the followed modes and of their partners.
void negate_followed(const Following& fw, Vec& h, Vec& gq) {
  for (int i = 0; i < fw.s; ++i) {
    h[i] = -h[i];
    gq[i] = -gq[i];
  }
  for (const int i : fw.partners) {
    h[i] = -h[i];
    gq[i] = -gq[i];
  }
}

// Modes: U (L vectors of L values), h and gq; only the first f are free.
Following select_followed_modes(const SettingsCartesianOptimizer& st, Vec& U, Vec& h, Vec& gq, int L, int f) {
  Following fw;
  fw.s = st.saddle < 0 ? 1 : st.saddle;
  const int s = std::min(fw.s, f);
  fw.s = s;
  if (s < 1) return fw;
  fw.ref.assign(static_cast<std::size_t>(s) * L, 0.0);
  if (st.step == 0) {
    for (int j = 0; j < s; ++j) {
      const int src = std::min(st.follow + j, f - 1);
      std::copy(U.begin() + static_cast<long>(src) * L, U.begin() + static_cast<long>(src + 1) * L,
                fw.ref.begin() + static_cast<long>(j) * L);
    }
  } else {
    rec_read_as(rec::Opt_Tx, fw.ref.data(), static_cast<long long>(s) * L);
  }
  Vec c(static_cast<std::size_t>(f) * s), w(f, 0.0);
  for (int i = 0; i < f; ++i)
    for (int j = 0; j < s; ++j) {
      const double cij = vec_dot(fw.ref.data() + static_cast<long>(j) * L,
                                 U.data() + static_cast<long>(i) * L, L);
      c[static_cast<std::size_t>(i) * s + j] = cij;
      w[i] += cij * cij;
    }
  std::vector<int> by_weight(f);
  std::iota(by_weight.begin(), by_weight.end(), 0);
  std::stable_sort(by_weight.begin(), by_weight.end(), [&](int a, int b) { return w[a] > w[b]; });
  // A followed mode that has left the free space (near a linear geometry a
  // bend can turn into a rotation) resembles no mode any more; maximising
  // along whichever overlaps most climbs without bound. The lowest modes
  // (the first f are sorted ascending) are followed instead.
  if (st.step > 0 && w[by_weight[s - 1]] < kLostOverlapCartesianOptimizer * kLostOverlapCartesianOptimizer) {
    std::printf(" followed mode lost (overlap %6.4lf): the lowest mode is followed\n",
                std::sqrt(w[by_weight[s - 1]]));
    std::iota(by_weight.begin(), by_weight.end(), 0);
  }
  std::vector<char> followed(f, 0);
  for (int j = 0; j < s; ++j) followed[by_weight[j]] = 1;
  std::vector<int> order;
  for (int i = 0; i < f; ++i)
    if (followed[i]) order.push_back(i);
  for (int i = 0; i < f; ++i)
    if (!followed[i]) order.push_back(i);
  for (int i = f; i < L; ++i) order.push_back(i);

  Vec U2(U.size()), h2(h.size()), g2(gq.size());
  fw.overlap.assign(static_cast<std::size_t>(s) * s, 0.0);
  for (int i = 0; i < L; ++i) {
    const int src = order[i];
    std::copy(U.begin() + static_cast<long>(src) * L, U.begin() + static_cast<long>(src + 1) * L,
              U2.begin() + static_cast<long>(i) * L);
    h2[i] = h[src];
    g2[i] = gq[src];
    if (i < s)
      for (int j = 0; j < s; ++j)
        fw.overlap[static_cast<std::size_t>(i) * s + j] = c[static_cast<std::size_t>(src) * s + j];
  }
  U.swap(U2);
  h.swap(h2);
  gq.swap(g2);
  rec_write_as(rec::Opt_Tx, U.data(), static_cast<long long>(s) * L);
  negate_followed(fw, h, gq);
  return fw;
}

// Saddle search from a given Hessian: the modes to follow are eigenvectors
// of the starting Hessian (with the projected directions shifted away);
// "Opt.saddle" < 0 becomes the number of negative eigenvalues.
void prepare_followed_modes(SettingsCartesianOptimizer& s, const Space& sp, const Vec& Hx, int natom) {
  const int L = sp.L;
  Vec H = Hx;
  Vec T = sp.mode == Mode::symmetric ? sp.Tcart : sp.T;
  const int lenT = sp.mode == Mode::symmetric ? sp.n : sp.L;
  const int mT = sp.mode == Mode::symmetric ? sp.mc : sp.m;
  orth_householder_metric(H.data(), T.data(), lenT, mT, kSaddleRigidEigenvalue);
  if (sp.mode == Mode::symmetric) H = symmetric_hessian(H, sp, natom);
  Vec U(static_cast<std::size_t>(L) * L), h(L);
  eig_sym(H.data(), U.data(), h.data(), L);
  Vec Tm = sp.T;
  eig_select_overlapping_last(Tm.data(), U.data(), h.data(), L, sp.m);
  const int f = L - sp.m;
  eig_sort_vectors(U.data(), h.data(), L, f, 1);
  if (s.saddle < 0) {
    int negative = 0;
    while (negative < f && h[negative] < 0.0) ++negative;
    s.saddle = negative;
    if (s.saddle > kMinFollowSlots) {
      std::printf(" %d negative eigenvalues; the lowest %d are followed\n", s.saddle,
                  kMinFollowSlots);
      s.saddle = kMinFollowSlots;
    }
    write_int_cartesian_optimizer(rec::Opt_saddle, s.saddle);
  }
  std::printf(" Lowest eigenvalues:");
  for (int i = 0; i < std::min(f, s.saddle + s.follow + 3); ++i) std::printf("%10.6lf", h[i]);
  std::printf("\n");
  const int nfollow = std::max(0, std::min(s.saddle, f - s.follow));
  if (nfollow > 0)
    rec_write_as(rec::Opt_Tx, U.data() + static_cast<long>(s.follow) * L,
                 static_cast<long long>(nfollow) * L);
  for (int j = 0; j < nfollow; ++j) {
    const int i = s.follow + j;
    std::printf("\n following eigenvector %d with eigenvalue %10.6lf\n", i + 1, h[i]);
    const double* u = U.data() + static_cast<long>(i) * L;
    for (int t = 0; 3 * t < L; ++t) {
      std::printf(" %4d", t + 1);
      for (int k = 3 * t; k < std::min(L, 3 * t + 3); ++k) std::printf("%10.6lf", u[k]);
      std::printf("\n");
    }
  }
}

// The model Hessian of the geometry with 2^-10 added to its diagonal.
Vec shifted_model_hessian(const molecule_rec* mol) {
  const long long n3 = 3LL * mol->natom;
  Vec H3(static_cast<std::size_t>(packed_size_cartesian_optimizer(n3)), 0.0);
  path_model_hessian(H3.data(), mol->coords, mol->z, mol->natom);
  for (long long i = 0; i < n3; ++i)
    H3[static_cast<std::size_t>(packed_size_cartesian_optimizer(i + 1) - 1)] += kModelShiftCartesianOptimizer;
  return H3;
}

// Preparing call: the starting Hessian (and for a saddle search the modes to
// follow); no energy exists yet.
void prepare_cartesian_optimizer(SettingsCartesianOptimizer& s, const Space& sp, molecule_rec* mol) {
  const int natom = mol->natom;
  const long long n3 = 3LL * natom;
  Vec Hx;
  if (s.have_hessian < 0) {
    // The optimisation before at this molecule (a scan's previous point)
    // left its Hessian in "Opt.Hx", and this one starts from it; "Hessian"
    // holds none then.
    const long long n = sp.mode == Mode::symmetric ? n3 : sp.n;
    Hx.assign(static_cast<std::size_t>(packed_size_cartesian_optimizer(n)), 0.0);
    rec_read_as(rec::Opt_Hx, Hx.data(), static_cast<long long>(Hx.size()));
  } else {
    Vec H3(static_cast<std::size_t>(packed_size_cartesian_optimizer(n3)), 0.0);
    if (s.have_hessian) {
      H3 = read_cartesian_hessian(natom);
    } else if (!s.exact) {
      if (s.saddle != 0) {
        std::printf(" we need a hessian.\n a saddle search needs a starting Hessian: `$optimize"
                    " exact=1`,\n or one in an $energy group (h=, the eng> section of a HESSIAN job)\n");
        run_abort();
      }
      H3 = shifted_model_hessian(mol);
    }
    Hx = sp.mode == Mode::symmetric ? H3 : hessian_for_space(H3, sp);
    rec_write_as(rec::Opt_Hx, Hx.data(), static_cast<long long>(Hx.size()));
  }

  if (s.saddle != 0 && (s.have_hessian || !s.exact)) prepare_followed_modes(s, sp, Hx, natom);
  write_int_cartesian_optimizer(rec::Opt_newgrid, s.grid);
  write_int_cartesian_optimizer(rec::grid_adapt, s.grid);
  step_end_cartesian_optimizer(s, false);
}

// What a regular call takes into the diagonalisation and the step.
struct StepInput {
  double energy = 0.0;
  Vec g;   // n values
  Vec H;   // packed L x L, ready for the diagonaliser
  double radius = 0.0;
  double dE_actual = 0.0;
  double dE_predicted = 0.0;
};

// Trust test against the step just taken (the Hessian's prediction of the
// gradient change), new trust radius, and the quasi-Newton update of H.
void trust_test_and_update(SettingsCartesianOptimizer& s, StepInput& in, Vec& H, int n,
                           int natom) {
  Vec gprev(n), step(n), y(n), u(n);
  rec_read_as(rec::Opt_Gx, gprev.data(), n);
  rec_read_as(rec::Opt_Dx, step.data(), n);
  for (int i = 0; i < n; ++i) y[i] = in.g[i] - gprev[i];
  mat_vec_mult(H.data(), step.data(), u.data(), n, 0, 0, 1.0, 0.0);
  const double uu = vec_dot(u.data(), u.data(), n);
  opt_trust_judgement j;
  j.t = uu > 0.0 ? vec_dot(y.data(), u.data(), n) / uu - 1.0 : 0.0;
  opt_require_finite(&j.t, 1, "the trust test of the Cartesian optimiser");
  j.rise = in.dE_predicted;
  j.gradient = vec_max_block_norm(in.g.data(), n, 3);
  j.saddle = s.saddle != 0;
  j.swinging = opt_search_swings(s.step, 3 * natom);
  const double r = opt_update_trust_radius(s.trust, s.tol, j);
  in.radius = r;
  rec_write_as(rec::Opt_trust, &r, 1, 2);
  if (!s.exact) {
    path_hessian_update(H.data(), step.data(), y.data(), n, s.saddle != 0 ? 1 : 0);
    rec_write_as(rec::Opt_Hx, H.data(), packed_size_cartesian_optimizer(n));
  }
}

// Master part of a regular call before the diagonalisation: energy report,
// trust test, Hessian update; returns the Hessian prepared for the
// diagonaliser (projected directions shifted, in symmetric coordinates in
// that mode) and the gradient of the optimised values.
StepInput begin_step_cartesian_optimizer(SettingsCartesianOptimizer& s, const Space& sp, const molecule_rec* mol) {
  const int natom = mol->natom;
  StepInput in;
  std::printf("\n Geometry Optimization Step %d:\n", s.step + 1);
  rec_read_as(rec::Energy, &in.energy, 1);
  std::printf(" Energy:        %15.8lf\n", in.energy);
  if (s.step > 0) {
    double previous = 0.0;
    rec_read_as(rec::Opt_E, &previous, 1);
    rec_read_as(rec::Opt_dE, &in.dE_predicted, 1);
    in.dE_actual = in.energy - previous;
    std::printf(" Energy change:     %11.8lf (actual)\n                    %11.8lf (predicted)\n",
                in.dE_actual, in.dE_predicted);
  }
  const int n = sp.n;
  in.g = read_gradient(sp, natom);
  Vec H;
  if (s.exact) {
    H = read_cartesian_hessian(natom);
    if (sp.mode != Mode::symmetric) H = hessian_for_space(H, sp);
    rec_write_as(rec::Opt_Hx, H.data(), static_cast<long long>(H.size()));
  } else {
    H.assign(static_cast<std::size_t>(packed_size_cartesian_optimizer(n)), 0.0);
    rec_read_as(rec::Opt_Hx, H.data(), packed_size_cartesian_optimizer(n));
  }

  // The geometries of the steps, which tell a search that swings between
  // two points.
  rec_write_as(rec::Opt_X, mol->coords, 3LL * natom, static_cast<long long>(s.step) * 3 * natom);
  in.radius = s.trust[2];
  if (s.step > 0 && s.newgrid == 0) trust_test_and_update(s, in, H, n, natom);
  rec_write_as(rec::Opt_E, &in.energy, 1);
  rec_write_as(rec::Opt_Gx, in.g.data(), n);

  if (sp.mode == Mode::symmetric) {
    Vec Tc = sp.Tcart;
    orth_householder_metric(H.data(), Tc.data(), n, sp.mc, kRigidEigenvalue);
    in.H = symmetric_hessian(H, sp, natom);
  } else {
    Vec T = sp.T;
    orth_householder_metric(H.data(), T.data(), sp.L, sp.m, kRigidEigenvalue);
    in.H.swap(H);
  }
  return in;
}

// Largest atomic norm of the gradient projected on the free modes (the
// first f of U; Cartesian image in the symmetric mode).
double projected_gradient_norm(const Space& sp, const Vec& U, const Vec& gq, int f, int natom) {
  const int L = sp.L;
  Vec gp(L, 0.0);
  for (int i = 0; i < f; ++i)
    for (int k = 0; k < L; ++k) gp[k] += gq[i] * U[static_cast<std::size_t>(i) * L + k];
  if (sp.mode != Mode::symmetric) return vec_max_block_norm(gp.data(), L, 3);
  Vec gc(sp.n);
  to_cartesian(gc.data(), gp.data(), sp, natom);
  return vec_max_block_norm(gc.data(), sp.n, 3);
}

// The eigenvectors as Cartesian steps (n values each).
Vec cartesian_modes(const Space& sp, const Vec& U, int natom) {
  if (sp.mode != Mode::symmetric) return U;
  Vec V(static_cast<std::size_t>(sp.L) * sp.n, 0.0);
  for (int i = sp.L - 1; i >= 0; --i)
    to_cartesian(V.data() + static_cast<long>(i) * sp.n, U.data() + static_cast<long>(i) * sp.L,
                 sp, natom);
  return V;
}

void print_mode_table(const Vec& gq, const Vec& h, const Vec& d, const Following& fw, int L,
                      int f, double mu) {
  std::printf("    i     g(i)       h(i)       d(i)   \n");
  for (int i = 0; i < L; ++i) {
    std::printf("%5d %10.6lf %10.6lf %10.6lf", i + 1, gq[i], h[i], i < f ? d[i] : 0.0);
    if (i < fw.s) {
      std::printf("  c =");
      for (int j = 0; j < fw.s; ++j)
        std::printf(" %8.5lf", fw.overlap[static_cast<std::size_t>(i) * fw.s + j]);
    }
    std::printf("\n");
  }
  if (mu != 0.0) std::printf(" Lagrangian multiplier = %10.6lf\n", mu);
}

// Adds the step to the geometry: the moving atoms, or in the periodic mode
// the reference cell's atoms and the cell, every image following it.
void move_geometry(const Space& sp, molecule_rec* mol, const Vec& dx) {
  if (sp.mode != Mode::periodic) {
    for (int i = 0; i < sp.n; ++i) mol->coords[i] += dx[i];
    return;
  }
  const int nc = 3 * sp.cell_atoms;
  for (int i = 0; i < nc; ++i) mol->coords[i] += dx[i];
  double cell[9];
  std::copy(mol->cell_vectors, mol->cell_vectors + 9, cell);
  opt_cell_add_step(cell, dx.data() + nc);
  // Images in the order of the new cell, which the next step sorts by.
  std::vector<int> triples = sp.triples;
  mol_cell_sort(triples.data(), cell, sp.cells);
  mol_cell_images(mol->coords, mol->coords, cell, triples.data(), sp.cell_atoms, sp.cells);
  opt_cell_parameters(mol->cell, cell);
  std::copy(cell, cell + 9, mol->cell_vectors);
}

// The step of a regular call after the diagonalisation (master).
void finish_step_cartesian_optimizer(SettingsCartesianOptimizer& s, const Space& sp, molecule_rec* mol, StepInput& in, Vec& U, Vec& h) {
  const int natom = mol->natom;
  const int L = sp.L, n = sp.n, m = sp.m, f = L - m;
  Vec Tm = sp.T;
  eig_select_overlapping_last(Tm.data(), U.data(), h.data(), L, m);
  eig_sort_vectors(U.data(), h.data(), L, f, 1);

  // Gradient in the eigenbasis (symmetric coordinates in that mode).
  Vec gL(L);
  if (sp.mode == Mode::symmetric)
    to_symmetric(gL.data(), in.g.data(), sp, natom);
  else
    gL = in.g;
  Vec gq(L);
  for (int i = 0; i < L; ++i) gq[i] = vec_dot(U.data() + static_cast<long>(i) * L, gL.data(), L);
  opt_require_finite(h.data(), L, "an eigenvalue of the Cartesian optimiser's Hessian");
  opt_require_finite(gq.data(), L, "the gradient of the Cartesian optimiser");
  const double G = projected_gradient_norm(sp, U, gq, f, natom);
  std::printf(" Max. Gradient     = %11.9lf%s\n", G, G < s.tol[0] ? " +" : "");

  Following fw;
  if (s.saddle != 0) {
    fw = select_followed_modes(s, U, h, gq, L, f);
    // Where the gradient has converged, a minimised mode of negative
    // curvature without gradient (at a linear barrier top the second bend,
    // a rotation at every bent geometry) would take the negative-curvature
    // trust step: a full-radius step whose sign is that of a vanishing,
    // rounding-level gradient component, after which the followed bend has
    // turned into a rotation and the search climbs back. Such a mode is
    // maximised with the followed ones, so the search stays on the top.
    if (G < s.tol[0])
      for (int j = fw.s; j < f; ++j)
        if (h[j] < 0.0 && std::fabs(gq[j]) < s.tol[0]) fw.partners.push_back(j);
    for (const int j : fw.partners) {
      h[j] = -h[j];
      gq[j] = -gq[j];
    }
  }

  const Vec V = cartesian_modes(sp, U, natom);
  Vec dx(n, 0.0), d(std::max(f, 1), 0.0);
  double mu = 0.0;
  vec_trust_step_eigbasis(dx.data(), d.data(), gq.data(), h.data(), V.data(), &mu, in.radius, n,
                          f, 3);
  opt_require_finite(dx.data(), n, "the step of the Cartesian optimiser");
  double dEp = 0.0;
  for (int i = 0; i < f; ++i) dEp += gq[i] * d[i] - mu * d[i] * d[i];
  dEp *= 0.5;
  rec_write_as(rec::Opt_dE, &dEp, 1);
  negate_followed(fw, h, gq);
  print_mode_table(gq, h, d, fw, L, f, mu);
  const double D = vec_max_block_norm(dx.data(), n, 3);
  rec_write_as(rec::Opt_Dx, dx.data(), n);
  std::printf(" Max. Displacement = %11.9lf%s\n\n", D, D < s.tol[1] ? " +" : "");

  const bool converged = G < s.tol[0] && D < s.tol[1];
  opt_print_progress_line(s.step, in.energy, s.step > 0 ? in.dE_actual : 0.0, G, D, in.radius);
  if (converged) {
    opt_print_converged(mol, s.step, in.energy);
    if (sp.mode == Mode::symmetric) std::printf("MOL> symmetry: %s\n", sp.group);
  } else {
    move_geometry(sp, mol, dx);
    out_write_molecule_group(stdout, mol, "mol>", 0);
    out_print_molecule(mol->z, mol->coords, natom, 0);
    adapt_grid_cartesian_optimizer(s, G);
  }
  if (s.print != 0 && n == 3 * natom)
    opt_write_energy_group(rec::Energy, no_record, rec::Opt_Hx, no_record, no_record, no_record, no_record,
                           no_record, natom, "opt>", -1);
  // The symmetrised geometry is stored also when it did not move.
  if (!converged || sp.mode == Mode::symmetric) mol_store(rec::Molecule, mol);
  if (!converged && s.maxsteps == s.step + 1)
    std::printf("\n OPTIMIZATION NOT CONVERGED in %d steps: the step limit is reached\n",
                s.step + 1);
  step_end_cartesian_optimizer(s, converged);
  std::fflush(stdout);
}

} // namespace

void opt_cell_add_step(double* cell, const double* d) {
  constexpr int slot[6] = {0, 3, 4, 6, 7, 8};
  for (int k = 0; k < 6; ++k) cell[slot[k]] += d[k];
}

void opt_cell_parameters(double* out, const double* cell) {
  const double* a = cell;
  const double* b = cell + 3;
  const double* c = cell + 6;
  const double la = std::sqrt(vec_dot(a, a, 3));
  const double lb = std::sqrt(vec_dot(b, b, 3));
  const double lc = std::sqrt(vec_dot(c, c, 3));
  out[0] = la;
  out[1] = lb;
  out[2] = lc;
  out[3] = std::acos(std::clamp(vec_dot(b, c, 3) / (lb * lc), -1.0, 1.0));
  out[4] = std::acos(std::clamp(vec_dot(a, c, 3) / (la * lc), -1.0, 1.0));
  out[5] = std::acos(std::clamp(vec_dot(a, b, 3) / (la * lb), -1.0, 1.0));
}

void opt_cartesian_take_over() {
  if (!run_state.master) return;
  int step = -1;
  rec_read_as(rec::Opt_step, &step, 1);
  if (step < 0) return;  // the preparing call starts the Cartesian run
  molecule_rec* mol = mol_load(0, rec::Molecule);
  SettingsCartesianOptimizer s = read_settings_cartesian_optimizer();
  const Space sp = setup_space(s, mol);
  // A minimisation restarts from the model Hessian (the internal one may be
  // what went wrong); a saddle search keeps its Cartesian Hessian and its
  // followed direction ("Opt.Tx", one Cartesian vector).
  if (s.saddle == 0) {
    const Vec Hx = hessian_for_space(shifted_model_hessian(mol), sp);
    rec_write_as(rec::Opt_Hx, Hx.data(), static_cast<long long>(Hx.size()));
  }
  // "Opt.E" holds one previous energy here, the internal history one per step.
  if (step > 0) {
    double previous = 0.0;
    rec_read_as(rec::Opt_E, &previous, 1, step - 1);
    rec_write_as(rec::Opt_E, &previous, 1);
  }
  // No Cartesian history exists: the first step skips the trust test and
  // the update (as after a grid change), from the starting trust radius.
  write_int_cartesian_optimizer(rec::Opt_newgrid, 1);
  const double radius = std::max(s.trust[1], s.trust[0] / 4.0);
  rec_write_as(rec::Opt_trust, &radius, 1, 2);
  mem(mol, 0, -1);
}

void opt_cartesian_step() {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  SettingsCartesianOptimizer s;
  // The master's steps run while the others wait: their stops end every
  // process.
  run_master_only([&] { s = read_settings_cartesian_optimizer(); });
  int flags[5] = {s.symm, s.step, s.exact, s.saddle, s.fragment};
  message(flags, 5, MSG_INT, 0, 'b');
  s.step = flags[1];

  Space sp;
  run_master_only([&] { sp = setup_space(s, mol); });
  if (s.step < 0) {
    // The others wait for the master's preparation, so that its stop (a
    // saddle search without a Hessian) ends every process.
    run_master_only([&] {
      prepare_cartesian_optimizer(s, sp, mol);
      if (sp.mode == Mode::symmetric) mol_store(rec::Molecule, mol);
    });
    mem(mol, 0, -1);
    return;
  }

  StepInput in;
  run_master_only([&] { in = begin_step_cartesian_optimizer(s, sp, mol); });
  int L = sp.L;
  message(&L, 1, MSG_INT, 0, 'b');
  Vec U, h;
  if (run_state.master) {
    U.assign(static_cast<std::size_t>(L) * L, 0.0);
    h.assign(L, 0.0);
  }
  eig_sym_mpi(run_state.master ? in.H.data() : nullptr, run_state.master ? U.data() : nullptr,
              run_state.master ? h.data() : nullptr, L);
  run_master_only([&] { finish_step_cartesian_optimizer(s, sp, mol, in, U, h); });
  mem(mol, 0, -1);
}

} // namespace talvero
