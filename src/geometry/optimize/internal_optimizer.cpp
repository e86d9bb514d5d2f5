// Geometry optimiser in redundant internal coordinates. The Cartesian
// Hessian lives in "Opt.Hx"; each step is taken in the non-redundant
// directions of the coordinate list (free directions: trust-radius Newton
// step, optionally maximising along one followed mode; constrained
// directions: the step onto the constraint targets), back-transformed to
// Cartesian coordinates, and the Hessian is carried to the new geometry.
// The master keeps the state in the records; every process joins the
// eigen-decompositions.
#include "geometry/optimize/internal_optimizer.hpp"

#include "geometry/coordinates/ic_directions.hpp"
#include "geometry/coordinates/ic_generation.hpp"
#include "geometry/coordinates/ic_hessian.hpp"
#include "geometry/coordinates/ic_transforms.hpp"
#include "geometry/coordinates/internal_coordinates.hpp"
#include "geometry/job_services.hpp"
#include "geometry/optimize/hessian_update.hpp"
#include "geometry/optimize/optimizer_output.hpp"
#include "geometry/optimize/trust_radius.hpp"
#include "geometry/record_names.hpp"
#include "molecule/geometry_helpers.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "molecule/superposition.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "report/record_names.hpp"
#include "report/report_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace {

using Vec = std::vector<double>;

constexpr double kConstraintWeight = 100.0;
constexpr int kListRoomPerAtom = 3072;
// Below this overlap with its reference the followed mode counts as lost.
constexpr double kLostOverlapInternalOptimizer = 0.5;
// Steps that raise the energy in a row, or steps without a new lowest
// energy, after which a minimisation far from converged turns to Cartesian
// steps.
constexpr int kStallRises = 4;
constexpr int kStallSteps = 10;
constexpr double kStallGradientFactor = 10.0; // times the gradient tolerance

long packed_size_internal_optimizer(long n) { return n * (n + 1) / 2; }

double dot(const double* x, const double* y, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    s += x[i] * y[i];
  return s;
}

void packed_times(double* z, const double* H, const double* s, int n) {
  std::fill(z, z + n, 0.0);
  for (int i = 0; i < n; ++i) {
    const double* row = H + packed_size_internal_optimizer(i);
    double zi = 0.0;
    for (int j = 0; j < i; ++j) {
      zi += row[j] * s[j];
      z[j] += row[j] * s[i];
    }
    z[i] += zi + row[i] * s[i];
  }
}

void write_int_internal_optimizer(record_name<int> name, int value) { rec_write_as(name, &value, 1); }

struct SettingsInternalOptimizer {
  int exact = 0, gterm = 0, saddle = 0, follow = 0, maxsteps = 0, step = -1, nfix = 0;
  int noise = 0, grid = 0, loggmin = 0, newgrid = 0, print = 0, nk = 0, have_hessian = 0;
  double tol[2] = {0.0, 0.0};
  double trust[3] = {0.0, 0.0, 0.0};
  double wr[3] = {1.0, 0.5, 0.125};
};

SettingsInternalOptimizer read_settings_internal_optimizer() {
  SettingsInternalOptimizer s;
  rec_read_as(rec::Opt_exact, &s.exact, 1);
  rec_read_as(rec::Opt_gterm, &s.gterm, 1);
  rec_read_as(rec::Opt_saddle, &s.saddle, 1);
  rec_read_as(rec::Opt_follow, &s.follow, 1);
  rec_read_as(rec::Opt_MaxSteps, &s.maxsteps, 1);
  rec_read_as(rec::Opt_step, &s.step, 1);
  rec_read_as(rec::Opt_Nfix, &s.nfix, 1);
  rec_read_as(rec::Opt_noise, &s.noise, 1);
  rec_read_as(rec::Opt_loggmin, &s.loggmin, 1);
  rec_read_as(rec::Opt_newgrid, &s.newgrid, 1);
  rec_read_as(rec::Opt_print, &s.print, 1);
  rec_read_as(rec::Opt_NK, &s.nk, 1);
  rec_read_as(rec::Opt_tolerance, s.tol, 2);
  rec_read_as(rec::Opt_trust, s.trust, 3);
  rec_read_as(rec::Opt_wr, s.wr, 3);
  if (rec_exists(rec::grid))
    rec_read_as(rec::grid, &s.grid, 1);
  if (rec_exists(rec::haveE))
    rec_read_as(rec::haveE, &s.have_hessian, 1, 2);
  return s;
}

// The coordinate list of this call with its values and derivatives at the
// current geometry, the weights and the non-redundant directions.
struct Coordinates {
  int natom = 0, n = 0, count = 0, nind = 0, nfix = 0;
  std::vector<int> list, fixidx;
  Vec targets; // nfix
  Vec q, B, D2, W, U;
  bool to_cartesian = false; // the step is handed to the Cartesian optimiser
};

// Evaluates the list at x (values, first and second derivatives).
void evaluate_list(Vec& q, Vec& B, Vec& D2, const std::vector<int>& list, int count,
                   const double* x) {
  q.assign(count, 0.0);
  B.assign(12 * static_cast<std::size_t>(count), 0.0);
  D2.assign(78 * static_cast<std::size_t>(count), 0.0);
  ic_evaluate(q.data(), B.data(), D2.data(), x, list.data());
}

// The list (given, or generated from the bond graph of the current
// geometry), the constraints looked up in it, values, derivatives, weights
// and the directions.
void make_coordinates(Coordinates& c, const SettingsInternalOptimizer& s, const molecule_rec* mol,
                      const std::vector<int>& kfix, const Vec& start, bool generated) {
  if (generated) {
    const int max_k = kListRoomPerAtom * c.natom;
    c.list.assign(5 * (static_cast<std::size_t>(max_k) + 2 + s.nfix), 0);
    c.count = ic_generate_coordinates_keeping_bonds(c.list.data(), mol->coords, start.data(),
                                                    mol->z, c.natom, max_k);
  } else {
    c.list.assign(5 * (static_cast<std::size_t>(s.nk) + 1 + s.nfix), 0);
    rec_read_as(rec::Opt_K, c.list.data(), 5L * s.nk + 5);
    c.count = s.nk;
  }
  c.fixidx.clear();
  for (int f = 0; f < s.nfix; ++f) {
    const int* e = kfix.data() + 5 * f;
    c.fixidx.push_back(ic_list_lookup(c.list.data(), e[0], e[1], e[2], e[3], e[4]));
  }
  c.count = ic_list_length(c.list.data());
  c.list.resize(5 * (static_cast<std::size_t>(c.count) + 1));
  std::printf("  %4d cartesian, %4d internal coordinates\n", c.n, c.count);

  evaluate_list(c.q, c.B, c.D2, c.list, c.count, mol->coords);
  c.W.assign(c.count, 0.0);
  ic_set_per_kind_values(c.list.data(), c.W.data(), s.wr[0], s.wr[1], s.wr[2]);
  Vec e(static_cast<std::size_t>(c.nfix) * c.count, 0.0);
  for (int f = 0; f < c.nfix; ++f) {
    c.W[c.fixidx[f]] = kConstraintWeight;
    e[static_cast<std::size_t>(f) * c.count + c.fixidx[f]] = 1.0;
  }
  c.U.assign(static_cast<std::size_t>(c.n) * c.n, 0.0);
  ic_independent_coordinates(c.U.data(), c.B.data(), c.W.data(), e.data(), c.list.data(), &c.nind,
                             c.n, c.count, c.nfix, mol->coords);
  std::printf("  %4d independent variables\n", c.nind);
}

// The first coordinate whose value or derivatives are not finite at the
// geometry of c (an angle at 0 or 180 degrees, a bond of length 0), or -1.
int first_singular_coordinate(const Coordinates& c) {
  for (int k = 0; k < c.count; ++k)
    if (!std::isfinite(c.q[k]) || !vec_all_finite(c.B.data() + 12 * static_cast<std::size_t>(k), 12) ||
        !vec_all_finite(c.D2.data() + 78 * static_cast<std::size_t>(k), 78))
      return k;
  return -1;
}

// "bend 1-2-3 (180.0000 degrees)": coordinate k of c, 1-based atoms, its value.
std::string coordinate_words(const Coordinates& c, int k) {
  static const char* const kKind[6] = {"", "stretch", "bend", "torsion", "bend-1", "bend-2"};
  const int* e = c.list.data() + 5 * static_cast<std::size_t>(k);
  const int kind = e[0] >= 1 && e[0] <= 5 ? e[0] : 0;
  std::string words = kKind[kind];
  const int atoms = kind == 1 ? 2 : kind == 2 ? 3 : 4;
  for (int a = 0; a < atoms; ++a) words += (a == 0 ? " " : "-") + std::to_string(e[1 + a] + 1);
  char value[64] = "";
  if (std::isfinite(c.q[k]))
    std::snprintf(value, sizeof value, kind == 1 ? " (%.6f bohr)" : " (%.4f degrees)",
                  kind == 1 ? c.q[k] : c.q[k] * 57.29577951308232);
  return words + value;
}

// The coordinates of this step; writes "Opt.Vx". A given list that no
// longer spans the molecule is replaced by one generated from the current
// geometry; when a generated list falls short (bonds breaking or a chain
// going straight leave motions without a coordinate) the step is handed to
// the Cartesian optimiser (c.to_cartesian), except in a constrained
// optimisation, which needs its coordinates.
Coordinates build_coordinates(const SettingsInternalOptimizer& s, const molecule_rec* mol) {
  Coordinates c;
  c.natom = mol->natom;
  c.n = 3 * c.natom;
  c.nfix = s.nfix;
  std::vector<int> kfix(5 * static_cast<std::size_t>(std::max(s.nfix, 0)));
  if (s.nfix > 0) {
    rec_read_as(rec::Opt_Kfix, kfix.data(), 5L * s.nfix);
    Vec rfix(2 * static_cast<std::size_t>(s.nfix));
    rec_read_as(rec::Opt_Rfix, rfix.data(), 2L * s.nfix);
    c.targets.assign(rfix.begin(), rfix.begin() + s.nfix);
  }
  // A generated list keeps the bonds of the starting geometry. A bond that
  // stretches past its length limit on the way (the O-O bond of a peroxide
  // in a small basis) would otherwise give way to other coordinates (there
  // a ring of hydrogen bonds that near planarity leaves the out-of-plane
  // motion nearly without a coordinate), and the steps would magnify the
  // rounding that differs between process counts into different paths.
  Vec start(mol->coords, mol->coords + c.n);
  if (s.step >= 1)
    rec_read_as(rec::Opt_X, start.data(), c.n);
  make_coordinates(c, s, mol, kfix, start, s.nk < 1);
  // A coordinate without derivatives here (an angle at 0 or 180 degrees)
  // would turn the directions, the gradient and the step into numbers that
  // are not finite. A given list is rebuilt from the geometry; a held or
  // generated coordinate stops the run.
  int singular = first_singular_coordinate(c);
  if (singular >= 0 && s.nk >= 1 &&
      std::find(c.fixidx.begin(), c.fixidx.end(), singular) == c.fixidx.end()) {
    std::printf(" the given coordinate %s has no derivatives at this geometry: the coordinates are"
                " generated\n from the bonds of the current geometry, in this step and the next"
                " ones\n", coordinate_words(c, singular).c_str());
    const int none = 0;
    rec_write_as(rec::Opt_NK, &none, 1);
    make_coordinates(c, s, mol, kfix, start, true);
    singular = first_singular_coordinate(c);
  }
  if (singular >= 0) {
    const bool held =
        std::find(c.fixidx.begin(), c.fixidx.end(), singular) != c.fixidx.end();
    std::printf("\n the %s coordinate %s has no derivatives at this geometry: the optimisation"
                " cannot move\n it%s\n", held ? "held" : "internal",
                coordinate_words(c, singular).c_str(),
                held ? "; start from a geometry where it is away from 0 and 180 degrees" : "");
    std::fflush(stdout);
    run_abort();
  }
  if (c.nind < c.n - 6 && s.nk >= 1) {
    std::printf(" the given coordinates span %d of the %d internal directions: rebuilt from the"
                " current geometry\n", c.nind, c.n - 6);
    make_coordinates(c, s, mol, kfix, start, true);
  }
  if (c.nind < c.n - 6) {
    if (c.nfix > 0) {
      const ic_table_column column{"Value", c.q.data(), 1};
      out_print_internal_coords(c.list.data(), c.count, 1, &column);
      std::printf("\n the internal coordinates span %d of the %d internal directions of the"
                  " molecule,\n and the constraints need them: give the coordinates"
                  " (`$optimize coordinates=`)\n", c.nind, c.n - 6);
      std::fflush(stdout);
      run_abort();
    }
    std::printf(" the internal coordinates span %d of the %d internal directions of the molecule:"
                " Cartesian steps from here\n", c.nind, c.n - 6);
    c.to_cartesian = true;
    return c;
  }
  rec_write_as(rec::Opt_Vx, c.U.data(), static_cast<long long>(c.nind) * c.n);
  return c;
}

// A minimisation has stopped making progress in these coordinates when,
// with the gradient far from converged, its last kStallRises steps each
// raised the energy, or its last kStallSteps steps stayed above the lowest
// energy before them (energies on the current integration grid only). A
// chain going linear, whose fixed bend axes turn with the molecule, is one
// way to get there.
bool energy_stalled(const SettingsInternalOptimizer& s, int n) {
  if (s.saddle != 0 || s.nfix > 0 || s.step < kStallRises)
    return false;
  Vec E(s.step + 1), g(n);
  std::vector<int> kgrid(s.step + 1, 0);
  rec_read_as(rec::Opt_E, E.data(), s.step);
  rec_read_as(rec::Opt_kgrid, kgrid.data(), s.step);
  rec_read_as(rec::Energy, &E[s.step], 1);
  rec_read_as(rec::Gradient, g.data(), n);
  const double gmax = vec_max_block_norm(g.data(), n, 3);
  if (gmax < kStallGradientFactor * s.tol[0])
    return false;
  kgrid[s.step] = kgrid[s.step - 1] + (s.noise && s.newgrid ? 1 : 0);
  int first = s.step;  // the first step on the current grid
  while (first > 0 && kgrid[first - 1] == kgrid[s.step])
    --first;
  int rises = 0;
  for (int k = s.step; k > first && E[k] > E[k - 1]; --k)
    ++rises;
  if (rises >= kStallRises) {
    std::printf(" the last %d steps raised the energy (largest gradient %.6lf): Cartesian steps"
                " from here\n", rises, gmax);
    return true;
  }
  const int last_before = s.step - kStallSteps;
  if (last_before < first)
    return false;
  const double before = *std::min_element(E.begin() + first, E.begin() + last_before + 1);
  const double since = *std::min_element(E.begin() + last_before + 1, E.end());
  if (since < before)
    return false;
  std::printf(" the last %d steps did not go below the energy %.8lf (largest gradient %.6lf):"
              " Cartesian steps from here\n", kStallSteps, before, gmax);
  return true;
}

// H (packed n) plus sign times the curvature term sum_c g_q,c d2q_c/dx2 of
// the internal gradient of g.
void add_curvature(Vec& H, const Vec& g, const Coordinates& c, const double* x, double sign) {
  Vec gq(c.count);
  ic_internal_gradient(gq.data(), g.data(), x, c.B.data(), c.W.data(), c.list.data(), c.n, c.count);
  for (double& v : gq)
    v *= sign;
  ic_curvature_term(H.data(), c.D2.data(), gq.data(), c.list.data(), c.n, c.count, 0);
}

void subtract_curvature(Vec& H, const Vec& g, const Coordinates& c, const double* x) {
  std::printf(" include g\n");
  add_curvature(H, g, c, x, -1.0);
}

// Packed rows x rows projection U_r H U_r^T of the rows first .. first+m-1.
Vec project_rows(const Vec& H, const double* U, int first, int m, int n) {
  Vec P(static_cast<std::size_t>(packed_size_internal_optimizer(m)), 0.0), t(n);
  for (int a = 0; a < m; ++a) {
    packed_times(t.data(), H.data(), U + static_cast<long>(first + a) * n, n);
    for (int b = 0; b <= a; ++b)
      P[packed_size_internal_optimizer(a) + b] = dot(U + static_cast<long>(first + b) * n, t.data(), n);
  }
  return P;
}

// Rotates the rows first .. first+m-1 of U onto the eigenvectors V (m x m,
// vector k in row k).
void rotate_rows(double* U, const Vec& V, int first, int m, int n) {
  Vec R(static_cast<std::size_t>(m) * n, 0.0);
  for (int k = 0; k < m; ++k)
    for (int j = 0; j < m; ++j) {
      const double v = V[static_cast<std::size_t>(k) * m + j];
      const double* u = U + static_cast<long>(first + j) * n;
      double* r = R.data() + static_cast<long>(k) * n;
      for (int i = 0; i < n; ++i)
        r[i] += v * u[i];
    }
  std::copy(R.begin(), R.end(), U + static_cast<long>(first) * n);
}

// Collective diagonalisation; data on the master only.
void diagonalise(Vec& P, Vec& V, Vec& w, int m) {
  if (run_state.master) {
    V.assign(static_cast<std::size_t>(m) * m, 0.0);
    w.assign(m, 0.0);
  }
  eig_sym_mpi(run_state.master ? P.data() : nullptr, run_state.master ? V.data() : nullptr,
              run_state.master ? w.data() : nullptr, m);
}

// Grid adaption after a step that moves.
void adapt_grid_internal_optimizer(const SettingsInternalOptimizer& s, double G) {
  const int L = static_cast<int>(std::trunc(std::log10(G + 1e-10)));
  int loggmin = s.loggmin;
  int newgrid = 0;
  if (s.step == 0) {
    loggmin = L;
  } else if (L < loggmin) {
    loggmin = L;
    newgrid = s.grid;
  }
  if (L > loggmin + 1)
    loggmin = L;
  write_int_internal_optimizer(rec::Opt_loggmin, loggmin);
  write_int_internal_optimizer(rec::Opt_newgrid, newgrid);
  write_int_internal_optimizer(rec::grid_adapt, newgrid);
}

void step_end_internal_optimizer(const SettingsInternalOptimizer& s, bool converged) {
  const int next = s.step + 1;
  write_int_internal_optimizer(rec::Opt_step, next);
  write_int_internal_optimizer(rec::Opt_exits, converged               ? OPT_EXIT_CONVERGED
                            : s.maxsteps == next ? OPT_EXIT_STEP_LIMIT
                                                 : 0);
}

// ---- preparing call ----

// Master: the starting Cartesian Hessian and gradient.
void prepare_hessian(const SettingsInternalOptimizer& s, const Coordinates& c, const molecule_rec* mol, Vec& H,
                     Vec& g) {
  const long np = packed_size_internal_optimizer(c.n);
  H.assign(np, 0.0);
  g.assign(c.n, 0.0);
  if (s.have_hessian >= 1) {
    rec_read_as(rec::Hessian, H.data(), np);
    rec_read_as(rec::Gradient, g.data(), c.n);
  } else if (s.have_hessian < 0) {
    rec_read_as(rec::Opt_Hx, H.data(), np);
    rec_read_as(rec::Opt_G, g.data(), c.n);
  } else if (!s.exact) {
    Vec k(c.count);
    ic_model_force_constants(c.list.data(), mol->coords, mol->z, k.data());
    ic_cartesian_metric_btwb(H.data(), c.B.data(), c.B.data(), k.data(), c.list.data(), c.n,
                             c.count, 0);
  }
  rec_write_as(rec::Opt_Hx, H.data(), np);
  rec_write_as(rec::Opt_G, g.data(), c.n);
}

// Saddle search: the followed direction is eigenvector "Opt.follow" of the
// projected Hessian (eigenvalues w ascending, eigenvector k in row k of V
// over the first nind rows of U), written to "Opt.Tx" (master).
void choose_followed(const SettingsInternalOptimizer& s, const Coordinates& c, const Vec& V,
                     const Vec& w, int nind) {
  const int follow = std::clamp(s.follow, 0, std::max(nind - 1, 0));
  Vec t(c.n, 0.0);
  for (int j = 0; j < nind; ++j) {
    const double v = V.empty() ? (j == follow ? 1.0 : 0.0) : V[static_cast<std::size_t>(follow) * nind + j];
    for (int i = 0; i < c.n; ++i)
      t[i] += v * c.U[static_cast<std::size_t>(j) * c.n + i];
  }
  rec_write_as(rec::Opt_Tx, t.data(), c.n);
  std::printf(" Lowest eigenvalues:");
  for (int i = 0; i <= std::min(follow + 1, nind - 1); ++i)
    std::printf(" %8.5lf", w[i]);
  std::printf("\n chosen: %8.5lf\n", w[follow]);
  if (s.print) {
    Vec bt(c.count, 0.0);
    ic_bmatrix_multiply(c.B.data(), t.data(), bt.data(), c.list.data(), 0);
    const ic_table_column columns[2] = {{"Value", c.q.data(), 1}, {"Trans.Vec.", bt.data(), 0}};
    out_print_internal_coords(c.list.data(), c.count, 2, columns);
  }
}

void prepare_internal_optimizer(SettingsInternalOptimizer& s, Coordinates& c, molecule_rec* mol, int nind) {
  Vec H, g, P, V, w;
  // With exact Hessians and none supplied the first evaluation brings one:
  // the followed mode is chosen from it in the first regular step, and
  // "Opt.Tx" stays zero until then.
  const bool deferred = s.saddle != 0 && s.have_hessian == 0 && s.exact;
  if (run_state.master) prepare_hessian(s, c, mol, H, g);
  // Every process holds the master's flags: all of them stop together.
  if (s.saddle != 0 && s.have_hessian == 0 && !s.exact) {
    if (run_state.master)
      std::printf(" H for saddle: a saddle search needs a starting Hessian: `$optimize exact=1`,"
                  "\n or one in an $energy group (h=, the eng> section of a HESSIAN job)\n");
    run_stop_all();
  }
  if (run_state.master) {
    if (deferred) {
      const Vec zero(c.n, 0.0);
      rec_write_as(rec::Opt_Tx, zero.data(), c.n);
      std::printf(" the followed mode is chosen from the first exact Hessian\n");
    } else if (s.saddle != 0) {
      if (s.gterm)
        subtract_curvature(H, g, c, mol->coords);
      P = project_rows(H, c.U.data(), 0, nind, c.n);
    }
  }
  if (s.saddle != 0 && !deferred) {
    diagonalise(P, V, w, nind);
    if (!run_state.master)
      return;
    choose_followed(s, c, V, w, nind);
  } else if (run_state.master && s.print) {
    ic_print_coordinate_list(c.list.data());
    const ic_table_column column{"Value", c.q.data(), 1};
    out_print_internal_coords(c.list.data(), c.count, 1, &column);
  }
  if (!run_state.master)
    return;
  write_int_internal_optimizer(rec::Opt_newgrid, s.grid);
  write_int_internal_optimizer(rec::grid_adapt, s.grid);
  step_end_internal_optimizer(s, false);
}

// ---- regular call ----

// State of one regular step on the master.
struct Step {
  double energy = 0.0, dE = 0.0, dE_predicted = 0.0;
  int nh = 0;
  Vec g;  // Cartesian gradient
  Vec Hx; // the optimiser's Cartesian Hessian (before the curvature subtraction)
  Vec H;  // with the curvature term subtracted
  Vec e;  // eigenvalues of the free then the constrained block
  Vec gx; // gradient in the directions
  double radius = 0.0;
  double gmax_int = 0.0;
};

// Energy report, history records and the number of history points on the
// current grid.
void begin_step_internal_optimizer(const SettingsInternalOptimizer& s, Step& st, const molecule_rec* mol, int n) {
  rec_read_as(rec::Energy, &st.energy, 1);
  rec_write_as(rec::Opt_E, &st.energy, 1, s.step);
  std::printf(" Energy:        %15.8lf\n", st.energy);
  if (s.step >= 1) {
    double previous = 0.0;
    rec_read_as(rec::Opt_E, &previous, 1, s.step - 1);
    rec_read_as(rec::Opt_dE, &st.dE_predicted, 1);
    st.dE = st.energy - previous;
    std::printf(" Energy change:     %11.8lf (actual)\n                    %11.8lf (predicted)\n",
                st.dE, st.dE_predicted);
  }
  // History points evaluated on the same grid as this one.
  std::vector<int> kgrid(s.step + 1, 0);
  if (s.step > 0)
    rec_read_as(rec::Opt_kgrid, kgrid.data(), s.step);
  if (s.step > 0)
    kgrid[s.step] = kgrid[s.step - 1] + (s.noise && s.newgrid ? 1 : 0);
  rec_write_as(rec::Opt_kgrid, &kgrid[s.step], 1, s.step);
  while (st.nh < 2 && s.step - st.nh - 1 >= 0 && kgrid[s.step - st.nh - 1] == kgrid[s.step])
    ++st.nh;
  st.g.assign(n, 0.0);
  rec_read_as(rec::Gradient, st.g.data(), n);
  rec_write_as(rec::Opt_X, mol->coords, n, static_cast<long long>(s.step) * n);
  rec_write_as(rec::Opt_G, st.g.data(), n, static_cast<long long>(s.step) * n);
  st.Hx.assign(packed_size_internal_optimizer(n), 0.0);
  if (s.exact) {
    rec_read_as(rec::Hessian, st.Hx.data(), packed_size_internal_optimizer(n));
    rec_write_as(rec::Opt_Hx, st.Hx.data(), packed_size_internal_optimizer(n));
  } else {
    rec_read_as(rec::Opt_Hx, st.Hx.data(), packed_size_internal_optimizer(n));
  }
}

// Trust test from the history and the Hessian update.
double trust_and_update(SettingsInternalOptimizer& s, Step& st, const Coordinates& c, const double* x) {
  const int n = c.n, count = c.count;
  Vec xprev(n), gprev(n), qp, Bp, D2p;
  rec_read_as(rec::Opt_X, xprev.data(), n, static_cast<long long>(s.step - 1) * n);
  rec_read_as(rec::Opt_G, gprev.data(), n, static_cast<long long>(s.step - 1) * n);
  evaluate_list(qp, Bp, D2p, c.list, count, xprev.data());
  // Coordinates without derivatives at the previous geometry (it was linear
  // where this one is not) give no step to compare: no trust test and no
  // update, as after a change of the grid.
  if (!vec_all_finite(qp.data(), count) || !vec_all_finite(Bp.data(), 12L * count) ||
      !vec_all_finite(D2p.data(), 78L * count)) {
    std::printf(" the coordinates have no derivatives at the previous geometry: no trust test and"
                " no Hessian update in this step\n");
    st.nh = 0;
    return 0.0;
  }
  Vec dq(count), g1(count), g0(count), u(count);
  for (int k = 0; k < count; ++k)
    dq[k] = c.q[k] - qp[k];
  mol_wrap_torsions(dq.data(), c.list.data());
  ic_internal_gradient(g1.data(), st.g.data(), x, c.B.data(), c.W.data(), c.list.data(), n, count);
  ic_internal_gradient(g0.data(), gprev.data(), xprev.data(), Bp.data(), c.W.data(), c.list.data(),
                       n, count);
  ic_hessian_vector_product(u.data(), dq.data(), st.Hx.data(), st.g.data(), nullptr, x, c.B.data(),
                            c.D2.data(), c.W.data(), c.list.data(), n, count);
  double dgu = 0.0, uu = 0.0;
  for (int k = 0; k < count; ++k) {
    dgu += (g1[k] - g0[k]) * u[k];
    uu += u[k] * u[k];
  }
  const double t = uu > 0.0 ? dgu / uu - 1.0 : 0.0;
  if (!s.exact) {
    const int npts = st.nh + 1;
    Vec X(static_cast<std::size_t>(npts) * n), G(static_cast<std::size_t>(npts) * n);
    const long long first = static_cast<long long>(s.step - st.nh) * n;
    rec_read_as(rec::Opt_X, X.data(), static_cast<long long>(npts) * n, first);
    rec_read_as(rec::Opt_G, G.data(), static_cast<long long>(npts) * n, first);
    path_hessian_update_internal(st.Hx.data(), X.data(), G.data(), c.W.data(), c.list.data(), n,
                                 count, npts, s.saddle != 0 ? 1 : 0);
    rec_write_as(rec::Opt_Hx, st.Hx.data(), packed_size_internal_optimizer(n));
  }
  return t;
}

// New trust radius from the trust test t of the step just taken.
double new_radius(SettingsInternalOptimizer& s, const Step& st, double t, double gmax_cart) {
  opt_trust_judgement j;
  j.t = t;
  j.rise = st.dE;
  j.gradient = st.gmax_int;
  j.saddle = s.saddle != 0;
  j.saddle_halves = gmax_cart > 0.0;
  j.swinging = opt_search_swings(s.step, static_cast<int>(st.g.size()));
  return opt_update_trust_radius(s.trust, s.tol, j);
}

// Largest change of any internal coordinate for the direction step d.
double step_length(const Vec& d, const Coordinates& c, int nind, Vec& dx) {
  dx.assign(c.n, 0.0);
  for (int j = 0; j < nind; ++j)
    for (int i = 0; i < c.n; ++i)
      dx[i] += d[j] * c.U[static_cast<std::size_t>(j) * c.n + i];
  Vec bq(c.count, 0.0);
  ic_bmatrix_multiply(c.B.data(), dx.data(), bq.data(), c.list.data(), 0);
  return vec_max_abs(bq.data(), c.count);
}

// Level-shifted Newton step in the directions, limited by the radius.
Vec newton_step(const Step& st, const Coordinates& c, int nind, double radius, double* taken) {
  *taken = 0.0;
  if (nind == 0)  // a single atom: nothing to move
    return {};
  const double emin = *std::min_element(st.e.begin(), st.e.end());
  Vec d(nind), dx;
  auto fill = [&](double mu) {
    for (int i = 0; i < nind; ++i)
      d[i] = st.gx[i] == 0.0 ? 0.0 : -st.gx[i] / (st.e[i] + mu);
    return step_length(d, c, nind, dx);
  };
  double L = fill(0.0);
  if (emin < 0.0 || L > radius) {
    double lo = emin < 0.0 ? -1.0000000001 * emin : 0.0;
    double hi = emin < 0.0 ? lo + 1e10 : 1e10;
    double mu = lo;
    for (int it = 0; it < 128; ++it) {
      mu = 0.5 * (lo + hi);
      if (fill(mu) > radius)
        lo = mu;
      else
        hi = mu;
      if (hi - lo <= 1e-10 * hi)
        break;
    }
    L = fill(mu);
    std::printf(" Lagrangian multiplier = %10.6lf\n", mu);
  }
  *taken = L;
  return d;
}

// Constrained components of d: the step that moves the constrained
// coordinates onto their targets (collective diagonalisation).
void constrained_step(Vec& d, const Coordinates& c, int nfree, int nfix) {
  Vec AAt, V, w;
  Vec A(static_cast<std::size_t>(nfix) * nfix), cdev(nfix);
  if (run_state.master) {
    for (int f = 0; f < nfix; ++f)
      cdev[f] = c.q[c.fixidx[f]] - c.targets[f];
    // Torsion deviations wrapped: a list of the constrained records alone.
    std::vector<int> sub;
    for (int f = 0; f < nfix; ++f)
      sub.insert(sub.end(), c.list.begin() + 5 * c.fixidx[f], c.list.begin() + 5 * c.fixidx[f] + 5);
    sub.insert(sub.end(), {0, -1, -1, -1, -1});
    mol_wrap_torsions(cdev.data(), sub.data());
    for (int j = 0; j < nfix; ++j) {
      Vec bu(c.count, 0.0);
      ic_bmatrix_multiply(c.B.data(),
                          const_cast<double*>(c.U.data()) + static_cast<long>(nfree + j) * c.n,
                          bu.data(), c.list.data(), 0);
      for (int f = 0; f < nfix; ++f)
        A[static_cast<std::size_t>(j) * nfix + f] = bu[c.fixidx[f]];
    }
    AAt.assign(packed_size_internal_optimizer(nfix), 0.0);
    for (int a = 0; a < nfix; ++a)
      for (int b = 0; b <= a; ++b)
        AAt[packed_size_internal_optimizer(a) + b] = dot(A.data() + a * nfix, A.data() + b * nfix, nfix);
  }
  diagonalise(AAt, V, w, nfix);
  // The master's verdict while the others wait: its stop ends every process.
  run_master_only([&] {
    if (w[0] <= 1e-8) {
      Vec VA(static_cast<std::size_t>(nfix) * nfix, 0.0);
      for (int k = 0; k < nfix; ++k)
        for (int j = 0; j < nfix; ++j)
          for (int f = 0; f < nfix; ++f)
            VA[k * nfix + f] += V[k * nfix + j] * A[j * nfix + f];
      std::printf("s:\n");
      out_print_matrix(w.data(), 1, -nfix, 0);
      std::printf("v:\n");
      out_print_matrix(VA.data(), nfix, -nfix, 0);
      std::printf("\n Constraints are not independent!\n");
      std::fflush(stdout);
      run_abort();
    }
  });
  if (!run_state.master)
    return;
  // A^T d = -c through A A^T = V diag(w) V^T: d = -V w^-1 V^T A c.
  Vec Ac(nfix, 0.0), y(nfix, 0.0);
  for (int j = 0; j < nfix; ++j)
    Ac[j] = dot(A.data() + j * nfix, cdev.data(), nfix);
  for (int k = 0; k < nfix; ++k) {
    const double s = dot(V.data() + k * nfix, Ac.data(), nfix) / w[k];
    for (int j = 0; j < nfix; ++j)
      y[j] -= s * V[k * nfix + j];
  }
  for (int j = 0; j < nfix; ++j)
    d[nfree + j] = y[j];
}

// Gradient in the directions with the constrained part saved and cleared;
// the internal gradient g_q and the two gradient measures.
void direction_gradient(Step& st, const Coordinates& c, int nind, int nfree, Vec& saved, Vec& gq,
                        double* gmax_cart) {
  const int n = c.n;
  st.gx.assign(nind, 0.0);
  for (int j = 0; j < nind; ++j)
    st.gx[j] = dot(c.U.data() + static_cast<long>(j) * n, st.g.data(), n);
  saved.assign(st.gx.begin() + nfree, st.gx.end());
  std::fill(st.gx.begin() + nfree, st.gx.end(), 0.0);
  Vec gp(n, 0.0);
  for (int j = 0; j < nind; ++j)
    for (int i = 0; i < n; ++i)
      gp[i] += st.gx[j] * c.U[static_cast<std::size_t>(j) * n + i];
  gq.assign(c.count, 0.0);
  ic_bmatrix_multiply(c.B.data(), gp.data(), gq.data(), c.list.data(), 0);
  for (int k = 0; k < c.count; ++k)
    gq[k] *= c.W[k];
  Vec gc(n, 0.0);
  ic_bmatrix_multiply(c.B.data(), gc.data(), gq.data(), c.list.data(), 1);
  st.gmax_int = vec_max_abs(gq.data(), c.count);
  *gmax_cart = vec_max_abs(gc.data(), n);
  std::printf(" max. gradient     = %9.7lf (internal), %9.7lf (cartesian)\n", st.gmax_int,
              *gmax_cart);
}

// Saddle search: the direction of largest overlap with the followed one
// goes first and is maximised along; returns its internal image.
Vec select_followed(Step& st, Coordinates& c, int nind, int nfree) {
  const int n = c.n;
  Vec t(n), bt(c.count, 0.0), tp(n, 0.0);
  rec_read_as(rec::Opt_Tx, t.data(), n);
  ic_bmatrix_multiply(c.B.data(), t.data(), bt.data(), c.list.data(), 0);
  for (int k = 0; k < c.count; ++k)
    bt[k] *= c.W[k];
  ic_bmatrix_multiply(c.B.data(), tp.data(), bt.data(), c.list.data(), 1);
  int best = 0;
  double obest = -1.0;
  for (int j = 0; j < nind; ++j) {
    const double o = std::fabs(dot(c.U.data() + static_cast<long>(j) * n, tp.data(), n));
    if (o > obest) {
      obest = o;
      best = j;
    }
  }
  // The followed mode has left the internal space (near a linear geometry
  // it can turn into a rotation): no direction resembles it any more, and
  // maximising along whichever overlaps most climbs without bound. The
  // lowest mode is followed instead.
  if (obest < kLostOverlapInternalOptimizer) {
    best = static_cast<int>(std::min_element(st.e.begin(), st.e.begin() + nfree) - st.e.begin());
    std::printf(" followed mode lost (overlap %6.4lf): the lowest mode is followed\n", obest);
  }
  if (best != 0) {
    std::swap_ranges(c.U.begin(), c.U.begin() + n, c.U.begin() + static_cast<long>(best) * n);
    std::swap(st.e[0], st.e[best]);
    std::swap(st.gx[0], st.gx[best]);
  }
  Vec tq(c.count, 0.0);
  ic_bmatrix_multiply(c.B.data(), c.U.data(), tq.data(), c.list.data(), 0);
  std::printf(" curvature = %8.5lf, overlap = %6.4lf\n", st.e[0], obest);
  st.e[0] = -st.e[0];
  st.gx[0] = -st.gx[0];
  return tq;
}

// Back-transformation of the internal step, superposition on the old
// geometry, convergence test, Hessian transport and the records.
void finish_step_internal_optimizer(SettingsInternalOptimizer& s, Step& st, Coordinates& c, molecule_rec* mol, const Vec& d,
                 const Vec& gq, const Vec& tq, int nind) {
  const int n = c.n, count = c.count;
  Vec dx(n, 0.0), dq(count, 0.0);
  for (int j = 0; j < nind; ++j)
    for (int i = 0; i < n; ++i)
      dx[i] += d[j] * c.U[static_cast<std::size_t>(j) * n + i];
  ic_bmatrix_multiply(c.B.data(), dx.data(), dq.data(), c.list.data(), 0);
  const double dq_max = vec_max_abs(dq.data(), count);
  std::printf(" max. displacement = %9.7lf (internal), %9.7lf (cartesian)\n", dq_max,
              vec_max_abs(dx.data(), n));
  if (s.print) {
    std::printf("    i     g(i)       h(i)       d(i)   \n");
    for (int i = 0; i < nind; ++i)
      std::printf("%5d %10.6lf %10.6lf %10.6lf \n", i + 1, st.gx[i], st.e[i], d[i]);
  }
  // Move.
  const Vec x_old(mol->coords, mol->coords + n);
  Vec target(count);
  for (int k = 0; k < count; ++k)
    target[k] = c.q[k] + dq[k];
  ic_backtransform_to_cartesian(mol->coords, target.data(), c.W.data(), c.list.data(), n, count, 1);
  opt_require_finite(mol->coords, n, "the geometry of the internal-coordinate step");
  double f = 0.0;
  mol_superpose(&f, nullptr, nullptr, mol->coords, x_old.data(), nullptr, c.natom, 1);
  double xmax = 0.0;
  for (int i = 0; i < n; ++i)
    xmax = std::max(xmax, std::fabs(mol->coords[i] - x_old[i]));
  Vec q_new, B_new, D2_new;
  evaluate_list(q_new, B_new, D2_new, c.list, count, mol->coords);
  Vec change(count);
  for (int k = 0; k < count; ++k)
    change[k] = q_new[k] - c.q[k];
  mol_wrap_torsions(change.data(), c.list.data());
  std::printf(" max. displacement = %9.7lf (internal), %9.7lf (cartesian)\n",
              vec_max_abs(change.data(), count), xmax);
  if (s.print) {
    const ic_table_column columns[4] = {{"Old value", c.q.data(), 1},
                                        {"Gradient", gq.data(), 0},
                                        {"Change", change.data(), 1},
                                        {"New value", q_new.data(), 1}};
    out_print_internal_coords(c.list.data(), count, 4, columns);
  }
  const bool converged = st.gmax_int < s.tol[0] && dq_max < s.tol[1];
  opt_print_progress_line(s.step, st.energy, s.step > 0 ? st.dE : 0.0, st.gmax_int, dq_max,
                          st.radius);
  if (converged) {
    std::copy(x_old.begin(), x_old.end(), mol->coords);
    opt_print_converged(mol, s.step, st.energy);
  } else {
    // Hessian carried to the new geometry through the directions of the old
    // one without constraints.
    Vec U0(static_cast<std::size_t>(n) * n), X(packed_size_internal_optimizer(n), 0.0), Hnew(packed_size_internal_optimizer(n));
    int m0 = 0;
    ic_independent_coordinates(U0.data(), c.B.data(), c.W.data(), nullptr, c.list.data(), &m0, n,
                               count, 0, x_old.data());
    for (int r = 0; r < m0; ++r) {
      const double* u = U0.data() + static_cast<long>(r) * n;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j)
          X[packed_size_internal_optimizer(i) + j] += u[i] * u[j];
    }
    const ic_geometry_derivs old_geometry{c.q.data(), c.B.data(), c.D2.data()};
    const ic_geometry_derivs new_geometry{q_new.data(), B_new.data(), D2_new.data()};
    ic_hessian_transport(Hnew.data(), st.Hx.data(), st.g.data(), X.data(), old_geometry,
                         new_geometry, c.W.data(), c.list.data(), n, count);
    opt_require_finite(Hnew.data(), static_cast<std::int64_t>(Hnew.size()),
                       "the Hessian carried to the new geometry");
    rec_write_as(rec::Opt_Hx, Hnew.data(), packed_size_internal_optimizer(n));
    if (s.saddle != 0) {
      Vec t(n);
      ic_internal_to_cartesian_step(t.data(), tq.data(), mol->coords, B_new.data(), c.W.data(),
                                    c.list.data(), n, count);
      rec_write_as(rec::Opt_Tx, t.data(), n);
    }
    adapt_grid_internal_optimizer(s, st.gmax_int);
    mol_store(rec::Molecule, mol);
    out_write_molecule_group(stdout, mol, "mol>", 0);
  }
  out_print_molecule(mol->z, mol->coords, c.natom, 0);
  if (s.print)
    opt_write_energy_group(rec::Energy, no_record, rec::Opt_Hx, no_record, no_record, no_record, no_record,
                           no_record, c.natom, "opt>", -1);
  if (!converged && s.maxsteps == s.step + 1)
    std::printf("\n OPTIMIZATION NOT CONVERGED in %d steps: the step limit is reached\n",
                s.step + 1);
  step_end_internal_optimizer(s, converged);
}

void regular_step(SettingsInternalOptimizer& s, Coordinates& c, molecule_rec* mol, int nind, int nfree, int nfix) {
  Step st;
  Vec Pf, Vf, wf, Pc, Vc, wc;
  double t = 0.0;
  // The master's part while the others wait: its stops end every process.
  run_master_only([&] {
    begin_step_internal_optimizer(s, st, mol, c.n);
    // The model Hessian B^T diag(k) B is an internal-coordinate Hessian; with
    // the first gradient known it becomes the Cartesian Hessian of that model
    // by its curvature term, which the subtraction below and the transport
    // to the next geometry take out again. Without it both would remove a
    // term the Hessian never held, and the error would stay in every later
    // step.
    if (s.step == 0 && s.have_hessian == 0 && !s.exact) {
      add_curvature(st.Hx, st.g, c, mol->coords, 1.0);
      rec_write_as(rec::Opt_Hx, st.Hx.data(), packed_size_internal_optimizer(c.n));
    }
    if (st.nh > 0)
      t = trust_and_update(s, st, c, mol->coords);
    st.H = st.Hx;
    if (s.gterm || s.step > 0 || s.exact)
      subtract_curvature(st.H, st.g, c, mol->coords);
    opt_require_finite(st.H.data(), static_cast<std::int64_t>(st.H.size()),
                       "the Hessian of the internal-coordinate optimiser");
    Pf = project_rows(st.H, c.U.data(), 0, nfree, c.n);
    if (nfix > 0)
      Pc = project_rows(st.H, c.U.data(), nfree, nfix, c.n);
  });
  diagonalise(Pf, Vf, wf, nfree);
  if (nfix > 0)
    diagonalise(Pc, Vc, wc, nfix);
  // The master's step while the others wait: its stops end every process.
  Vec d, saved, gq, tq;
  run_master_only([&] {
    rotate_rows(c.U.data(), Vf, 0, nfree, c.n);
    if (nfix > 0)
      rotate_rows(c.U.data(), Vc, nfree, nfix, c.n);
    st.e = wf;
    st.e.insert(st.e.end(), wc.begin(), wc.end());
    opt_require_finite(st.e.data(), static_cast<std::int64_t>(st.e.size()),
                       "an eigenvalue of the internal-coordinate optimiser's Hessian");
    double gmax_cart = 0.0;
    direction_gradient(st, c, nind, nfree, saved, gq, &gmax_cart);
    opt_require_finite(gq.data(), static_cast<std::int64_t>(gq.size()),
                       "the gradient of the internal-coordinate optimiser");
    st.radius = s.trust[2];
    if (st.nh > 0) {
      opt_require_finite(&t, 1, "the trust test of the internal-coordinate optimiser");
      st.radius = new_radius(s, st, t, gmax_cart);
    }
    if (s.saddle != 0 && s.step == 0 && s.exact) {
      // A zero "Opt.Tx": the mode to follow comes from this first Hessian;
      // the rows of U are its eigen-directions in ascending order.
      Vec t(c.n);
      rec_read_as(rec::Opt_Tx, t.data(), c.n);
      if (vec_max_abs(t.data(), c.n) == 0.0)
        choose_followed(s, c, {}, st.e, nfree);
    }
    if (s.saddle != 0)
      tq = select_followed(st, c, nind, nfree);
    double taken = 0.0;
    d = newton_step(st, c, nind, st.radius, &taken);
    rec_write_as(rec::Opt_trust, &taken, 1, 2);
    if (s.saddle != 0) {
      st.e[0] = -st.e[0];
      st.gx[0] = -st.gx[0];
    }
    double dEp = 0.0;
    for (int i = 0; i < nind; ++i)
      dEp += d[i] * st.e[i] * d[i] / 2 + d[i] * st.gx[i];
    rec_write_as(rec::Opt_dE, &dEp, 1);
  });
  if (nfix > 0)
    constrained_step(d, c, nfree, nfix);
  run_master_only([&] {
    opt_require_finite(d.data(), static_cast<std::int64_t>(d.size()),
                       "the step of the internal-coordinate optimiser");
    std::copy(saved.begin(), saved.end(), st.gx.begin() + nfree);
    finish_step_internal_optimizer(s, st, c, mol, d, gq, tq, nind);
  });
}

} // namespace

void opt_internal_step() {
  timer_op("Geometry Optimization", '-');
  molecule_rec* mol = mol_load(1, rec::Molecule);
  SettingsInternalOptimizer s;
  Coordinates c;
  // The master's settings and coordinates while the others wait: its stops end every process.
  run_master_only([&] {
    s = read_settings_internal_optimizer();
    std::printf("\n Geometry Optimization Step %d:\n", s.step + 1);
    c = build_coordinates(s, mol);
    if (!c.to_cartesian && s.step >= 0)
      c.to_cartesian = energy_stalled(s, c.n);
  });
  // The settings that decide whether a process joins a diagonalisation
  // (saddle search, exact or supplied Hessian, the blocks' sizes) are the
  // master's on every process.
  int flags[7] = {s.step, s.saddle, s.exact, s.have_hessian, c.nind, c.nfix,
                  c.to_cartesian ? 1 : 0};
  message(flags, 7, MSG_INT, 0, 'b');
  s.step = flags[0];
  s.saddle = flags[1];
  s.exact = flags[2];
  s.have_hessian = flags[3];
  const int nind = flags[4], nfix = flags[5], nfree = nind - nfix;
  if (flags[6] != 0) {
    // The step is not taken here: the loop hands it to the Cartesian
    // optimiser with the same evaluation.
    if (run_state.master)
      write_int_internal_optimizer(rec::Opt_exits, OPT_EXIT_CARTESIAN);
    std::fflush(stdout);
    mem(mol, 0, -1);
    timer_op("Geometry Optimization", '+');
    timer_op("Geometry Optimization", 'r');
    return;
  }
  if (nind == 0)  // a single atom has no mode to follow
    s.saddle = 0;

  if (s.step < 0) {
    prepare_internal_optimizer(s, c, mol, nind);
  } else {
    regular_step(s, c, mol, nind, nfree, nfix);
  }
  std::fflush(stdout);
  mem(mol, 0, -1);
  timer_op("Geometry Optimization", '+');
  timer_op("Geometry Optimization", 'r');
}

} // namespace talvero
