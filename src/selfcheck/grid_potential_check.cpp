#include "selfcheck/grid_potential_check.hpp"
#include "selfcheck/selfcheck_jobs.hpp"

#include "dft/basis_values/block_norms.hpp"
#include "dft/basis_values/point_set_basis.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/functionals/functional_names.hpp"
#include "dft/grids/descriptor_grids.hpp"
#include "dft/grids/grid_counts.hpp"
#include "dft/grids/grid_weights.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/grids/radial_quadrature.hpp"
#include "integrals/eri/eri_record.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/pseudospectral_potentials.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "selfcheck/record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kIntegralThreshold = 1e-20;
// Largest batch magnitude accepted for `m`.
constexpr int kMaxBatch = 1 << 30;
// The finest grid accuracy of the check: finer grids multiply the points
// and the run time, and no quadrature error is measured below it.
constexpr double kFinestCheckAccuracy = 1e-12;

inline i64 pair_index(i64 p, i64 q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

// Collective: the packed-packed array of the exact integrals, (pq|rs) at
// pq(pq+1)/2 + rs, from every process's stored record, summed onto the
// master. Returns the array (a memory-stack block on the master, null on
// the others, whose work block is released).
double* exact_integrals(record_name<mixed_layout> name, int n) {
  const i64 np = i64{n} * (n + 1) / 2, npp = np * (np + 1) / 2;
  double* array = mem_take_doubles(npp);
  std::fill(array, array + npp, 0.0);
  eri_record_reader r;
  eri_record_open(&r, name, true);
  while (eri_record_next(&r)) {
    // The record keeps each shell quartet once, its values halved for
    // equal bra shells, equal ket shells and equal bra and ket pairs.
    const double w = (r.a == r.b ? 2.0 : 1.0) * (r.c == r.d ? 2.0 : 1.0) *
                     (r.a == r.c && r.b == r.d ? 2.0 : 1.0);
    i64 k = 0;
    const int* f = r.shell_first;
    for (int p = f[r.a]; p < f[r.a + 1]; ++p)
      for (int q = f[r.b]; q < f[r.b + 1]; ++q) {
        const i64 P = pair_index(p, q);
        for (int s = f[r.c]; s < f[r.c + 1]; ++s)
          for (int t = f[r.d]; t < f[r.d + 1]; ++t, ++k) {
            double v;
            std::memcpy(&v, r.values + k, 8);
            array[pair_index(P, pair_index(s, t))] = w * v;
          }
      }
  }
  eri_record_close(&r);
  message_long(array, npp, MSG_DOUBLE, 0, '+');
  if (run_state.master) return array;
  mem(array, 0, -1);
  return nullptr;
}

double max_abs(const double* v, i64 n) {
  double m = 0.0;
  for (i64 i = 0; i < n; ++i) m = std::max(m, std::fabs(v[i]));
  return m;
}

// Packed sum over the n runs of u_k u_k^T (runs of length n one after
// another in U).
void packed_outer_sum(const double* U, double* out, int n) {
  mat_mult_blocked(U, U, out, n, n, n, 1.0, 0.0, 1, -1, 0);
}

// Master: S_num^-1 and S_num^-1/2 of S_num and S^1/2 of S, from the
// eigen-decompositions of both (no eigenvalue dropped); then Q = S_num^-1 S
// and A = S_num^-1/2 S^1/2 (dense n x n).
void correction_matrices(const double* S, const double* Snum, double* Q, double* A, int n) {
  const i64 np = i64{n} * (n + 1) / 2, nn = i64{n} * n;
  std::vector<double> work(np), V(nn), e(n), inv(np), inv_half(np), half(np);
  std::copy(Snum, Snum + np, work.begin());
  eig_jacobi(work.data(), V.data(), e.data(), n, 0);
  mat_scale_rows_pow(V.data(), e.data(), n, n, 1);
  packed_outer_sum(V.data(), inv.data(), n);
  mat_scale_rows_pow(V.data(), e.data(), n, n, -2);
  packed_outer_sum(V.data(), inv_half.data(), n);
  std::copy(S, S + np, work.begin());
  eig_jacobi(work.data(), V.data(), e.data(), n, 0);
  mat_scale_rows_pow(V.data(), e.data(), n, n, -2);
  packed_outer_sum(V.data(), half.data(), n);
  mat_mult_blocked(inv.data(), S, Q, n, n, n, 1.0, 0.0, 0, 0, 1);
  mat_mult_blocked(inv_half.data(), half.data(), A, n, n, n, 1.0, 0.0, 0, 0, 1);
}

// Master: the "dR" line of a residual array and, above print level 1, the
// array.
void report_residual(const double* R, i64 npp, int np, int prn) {
  const double m = max_abs(R, npp);
  std::printf("dR: max = %14.12lf, -log2 = %5.1lf\n", m, -std::log2(m));
  if (prn > 1) out_print_matrix(R, np, 0, 0);
  std::fflush(stdout);
}

// Master: Y_k for the points k0 .. k0+nk-1 (NP values per point): variant 1
// w b b^T, variant 2 w (c b^T + b c^T)/2 with c in C, variant 3 w a a^T with
// a in C.
void build_products(double* Y, const double* B, const double* C, const double* W, int n, i64 np,
                    i64 k0, int nk, int variant) {
  for (int j = 0; j < nk; ++j) {
    const i64 k = k0 + j;
    const double* b = B + k * n;
    const double* c = C + k * n;
    double* y = Y + j * np;
    if (variant == 1)
      mat_rank_update(y, b, b, n, n, 0, W[k], 0.0);
    else if (variant == 2)
      mat_rank_update(y, c, b, n, n, 0, W[k], 0.0);
    else
      mat_rank_update(y, c, c, n, n, 0, W[k], 0.0);
  }
}

// Collective: stops every process when the master's block of `need`
// doubles does not fit into what its memory stack has left.
void ensure_quadrature_room(i64 need, int nw, int batch, bool all_points) {
  int ok = 1;
  if (run_state.master) {
    i64 left = 0;
    mem(&left, 0, 'm');
    if (8.0 * static_cast<double>(need) + 64.0 > static_cast<double>(left)) {
      ok = 0;
      if (all_points)
        std::printf("\n gtest: the quadrature of all %d points at once needs %.1lf MB (NPP + 2 NP"
                    " Nw doubles), the memory left has %.1lf MB; give a positive m (batches of m"
                    " points) or raise `$system memory=`\n",
                    nw, 8.0 * static_cast<double>(need) / 1048576.0,
                    static_cast<double>(left) / 1048576.0);
      else
        std::printf("\n gtest: batches of m = %d points need %.1lf MB (NPP + 2 NP m doubles), the"
                    " memory left has %.1lf MB; give a smaller m or raise `$system memory=`\n",
                    batch, 8.0 * static_cast<double>(need) / 1048576.0,
                    static_cast<double>(left) / 1048576.0);
      std::fflush(stdout);
    }
  }
  message(&ok, 1, MSG_INT, 0, 'b');
  if (!ok) run_stop_all();
}

// Every process: the potential matrices of the points k0 .. k0+nk-1 into V
// (master), in batches of at most `batch` points, each batch timed.
void potential_batches(double* V, const double* X, const basis_rec* basis, i64 np, i64 k0, int nk,
                       int batch) {
  for (int j = 0; j < nk; j += batch) {
    const int nb = std::min(batch, nk - j);
    timer_op("Potential Integrals", '-');
    int1e_point_potential_matrices(run_state.master ? V + j * np : nullptr, basis,
                                   X + 3 * (k0 + j), nb, kIntegralThreshold);
    timer_op("Potential Integrals", '+');
  }
}

struct PassInput {
  basis_rec* basis;
  const double* exact;  // master
  const double* W;      // every process
  const double* X;      // every process
  const int* shells;    // shell offsets
  int nshell;
  int nw;
  int flag;
  int batch;
  double e2;
  int prn;
};

// Collective: one pass of the check on the points given.
void check_pass(const PassInput& in) {
  const bool master = run_state.master != 0;
  basis_rec* basis = in.basis;
  const int n = basis->nf, natom = basis->natom, nw = in.nw;
  const i64 np = i64{n} * (n + 1) / 2, npp = np * (np + 1) / 2, nn = i64{n} * n;
  double* S = mem_take_doubles(np);
  int1e_overlap(S, basis, kIntegralThreshold);
  double *Snum = nullptr, *B = nullptr, *Bw = nullptr, *Q = nullptr, *A = nullptr;
  // Function values far below the integral threshold: the same radii on
  // every process.
  bfg_shell_cutoff_radii(basis, kIntegralThreshold);
  if (master) {
    Snum = mem_take_doubles(np + 2 * i64{n} * nw + 2 * nn);
    B = Snum + np;
    Bw = B + i64{n} * nw;
    Q = Bw + i64{n} * nw;
    A = Q + nn;
    grid_point_basis_values(B, in.X, basis, nw);
    int significant = 0;
    for (int k = 0; k < nw; ++k) {
      const double* b = B + i64{k} * n;
      const double m = bfg_block_rms_max(b, in.shells, in.nshell);
      const double t = grid_inverse_distance_last(in.X + 3 * i64{k}, basis->coords, natom, 0.0);
      if (in.e2 <= m * m * t * in.W[k]) ++significant;
      for (int p = 0; p < n; ++p) Bw[i64{k} * n + p] = in.W[k] * b[p];
    }
    std::printf(" Nw = %7d, nw = %5d\n", significant, significant / natom);
  }
  mat_mult(Bw, B, Snum, n, nw, n, 1.0, 0.0, 1, -1, 0);
  if (master) {
    if (in.prn > 0) {
      std::printf("S:\n");
      out_print_matrix(S, n, 0, 0);
      out_print_matrix(Snum, n, 0, 0);
    }
    std::vector<double> dS(np);
    for (i64 i = 0; i < np; ++i) dS[i] = Snum[i] - S[i];
    const double m = max_abs(dS.data(), np);
    std::printf("dS: max = %14.12lf, -log2 = %5.1lf\n", m, -std::log2(m));
    if (in.prn > 0) out_print_matrix(dS.data(), n, 0, 0);
    correction_matrices(S, Snum, Q, A, n);
    if (in.prn > 0) {
      std::printf("Q:\n");
      out_print_matrix(Q, n, n, 0);
      std::printf("A:\n");
      out_print_matrix(A, n, n, 0);
    }
    std::fflush(stdout);
  }

  timer_op("Potential Integrals", '0');
  if (in.flag == 0) {
    // All points at once: the three variants share the potentials.
    // The potentials of one batch are formed in a strip of their own.
    ensure_quadrature_room(grid_check_quadrature_doubles(n, nw, 0) + np * std::min(in.batch, nw),
                           nw, in.batch, true);
    double *R = nullptr, *Y = nullptr, *V = nullptr;
    if (master) {
      R = mem_take_doubles(npp + 2 * np * nw);
      Y = R + npp;
      V = Y + np * nw;
    }
    potential_batches(V, in.X, basis, np, 0, nw, in.batch);
    timer_op("Potential Integrals", 'r');
    for (int variant = 1; variant <= 3; ++variant) {
      if (master) {
        std::copy(in.exact, in.exact + npp, R);
        if (variant == 1 && in.prn > 1) {
          std::printf("R:\n");
          out_print_matrix(R, static_cast<int>(np), 0, 0);
        }
        if (variant == 2) mat_mult_blocked(Q, B, Bw, n, n, nw, 1.0, 0.0, -1, 1, 1);
        if (variant == 3) mat_mult_blocked(A, B, Bw, n, n, nw, 1.0, 0.0, -1, 1, 1);
        build_products(Y, B, Bw, in.W, n, np, 0, nw, variant);
      }
      mat_mult(Y, V, R, static_cast<int>(np), nw, static_cast<int>(np), -1.0, 1.0, 1, -1, 0);
      if (master) report_residual(R, npp, static_cast<int>(np), in.prn);
    }
    if (master) mem(R, 0, -1);
  } else {
    // Batches: the variant corrected with A alone.
    const int batch = std::min(in.batch, std::max(nw, 1));
    ensure_quadrature_room(grid_check_quadrature_doubles(n, nw, batch) + np * batch, nw, in.batch,
                           false);
    double *R = nullptr, *Y = nullptr, *V = nullptr;
    if (master) {
      R = mem_take_doubles(npp + 2 * np * batch);
      Y = R + npp;
      V = Y + np * batch;
      std::copy(in.exact, in.exact + npp, R);
      mat_mult_blocked(A, B, Bw, n, n, nw, 1.0, 0.0, -1, 1, 1);
    }
    for (int k0 = 0; k0 < nw; k0 += batch) {
      const int nb = std::min(batch, nw - k0);
      potential_batches(V, in.X, basis, np, k0, nb, batch);
      if (master) build_products(Y, B, Bw, in.W, n, np, k0, nb, 3);
      mat_mult(Y, V, R, static_cast<int>(np), nb, static_cast<int>(np), -1.0, 1.0, 1, -1, 0);
    }
    timer_op("Potential Integrals", 'r');
    if (master) {
      report_residual(R, npp, static_cast<int>(np), in.prn);
      mem(R, 0, -1);
    }
  }
  mem(S, 0, -1);
}

constexpr InpKeySpec kGtestKeys[] = {
    inp_int("type")
        .nonzero_on("as 1")
        .def("0")
        .means("0: the radial grid from the shells (`nr`, `dr`); nonzero: from the basis"
               " exponents"),
    inp_real("e", 2)
        .in({0, 1, true, true})
        .in(inp_span(0, 1e6))
        .or_(inp_below(0), "1")
        .def("2^-24, 1")
        .means("the grid accuracy e (below 1e-12 raised to 1e-12, with a note: finer grids only"
               " lengthen the check) and a factor of the second accuracy e2 = factor e (0 or less:"
               " 1)"),
    inp_real("au").in(inp_span(-1e3, 1e3)).def("0").means("parameter of the angular refinement"),
    inp_real("dr").in(inp_at_most(10)).def("-1 (the default)").unit("bohr").means(
        "the radial step (0 or less: the default)"),
    inp_int("nr").in(inp_span(0, 100000)).def("0").means("extra radial points of type 0"),
    inp_int("m")
        .in(inp_span(1, kMaxBatch))
        .or_(inp_span(-kMaxBatch, -1), "all points at once, |m| at a time, and three quadratures")
        .def("-1024")
        .means("points per batch: positive batches of m points and the corrected quadrature"
               " alone"),
    inp_int("kw").in(inp_span(-1, 100)).def("-1").means(
        "the point-generation and refinement option"),
    inp_int("prn").def("0").means(
        "print level: above 0 the matrices S, S_num, dS, Q and A, above 1 also the integral and"
        " residual arrays"),
};

// Master: reads `gtest` into s; false (message printed) on a reader
// failure or a refused setting.
bool read_settings(grid_check_settings& s) {
  if (inp_read_group(stdin, inp_table_gtest,
                     {{"type", &s.type},
                      {"e", s.e},
                      {"au", &s.au},
                      {"dr", &s.dr},
                      {"nr", &s.nr},
                      {"m", &s.m},
                      {"kw", &s.kw},
                      {"prn", &s.prn}}) != 0)
    return false;
  if (const char* fault = grid_check_settings_fault(s)) {
    std::printf("\n %s\n", fault);
    return false;
  }
  if (s.e[0] < kFinestCheckAccuracy) {
    std::printf("\n note: $gtest e = %g is raised to %g, the finest used\n", s.e[0],
                kFinestCheckAccuracy);
    s.e[0] = kFinestCheckAccuracy;
  }
  return true;
}

// Master: a radial-grid descriptor of the molecule from the settings.
radial_grid_rec* descriptor_from_settings(const grid_check_settings& s, const basis_rec* basis,
                                          double e, double e2) {
  radial_grid_rec* d = nullptr;
  if (s.type == 0) {
    d = grid_radial_desc_from_shells(basis, s.nr, std::numbers::ln2 / s.dr, e2);
    d->accuracy = e;
    grid_partition_params(&d->partition_exponent, &d->partition_scale_factor, e);
    grid_radial_desc_set_exponents(d, basis, e2);
  } else {
    d = grid_radial_desc_from_basis(basis, e, e2);
  }
  grid_radial_desc_pair_orders(d, basis->coords, e);
  return d;
}

// Collective: stops every process with a message when the master lacks a
// record the mode needs.
void require_record(const char* name, const char* what) {
  int ok = run_state.master ? rec_exists(name) : 0;
  message(&ok, 1, MSG_INT, 0, 'b');
  if (ok) return;
  if (run_state.master) {
    std::printf("\n grid potential-integral check: %s (record \"%s\") is missing\n", what, name);
    std::fflush(stdout);
  }
  run_stop_all();
}

} // namespace

const char* grid_check_settings_fault(const grid_check_settings& s) {
  if (s.m == 0)
    return "gtest: m = 0 gives no points per batch; give the batch size (positive: batches of"
           " m points, negative: all points at once, computed |m| at a time)";
  if (!(s.e[0] > 0.0 && s.e[0] < 1.0)) return "gtest: e (the grid accuracy) must lie between 0 and 1";
  if (s.nr < 0) return "gtest: nr (extra radial points) must not be negative";
  return nullptr;
}

void test_check_gtest_input() {
  grid_check_settings s;
  if (!read_settings(s)) run_abort();
}

std::int64_t grid_check_quadrature_doubles(int n, std::int64_t nw, std::int64_t batch) {
  const i64 np = i64{n} * (n + 1) / 2, npp = np * (np + 1) / 2;
  return npp + 2 * np * (batch > 0 ? batch : nw);
}

double grid_default_radial_step(double e) {
  const double b = -std::log2(e);
  return b <= 4.2 ? 0.91 : 0.91 + 0.0608 * std::pow(b - 4.2, 1.59);
}

void test_potential_integrals_grid(const grid_potential_check_request& q) {
  const bool master = run_state.master != 0;
  grid_check_settings s;
  int ok = 1;
  double e = 0.0, e2 = 0.0;
  if (master) {
    if (!read_settings(s)) {
      ok = 0;
    } else {
      e = s.e[0];
      e2 = (s.e[1] > 0.0 ? s.e[1] : 1.0) * e;
      if (s.dr <= 0.0) s.dr = grid_default_radial_step(e);
      std::printf("\n\n GRID: e = %14.8e, %14.8e\n  -log2(e) = %5.1lf, %5.1lf\n  d = %10.8lf au ="
                  " %8.10lf\n",
                  e, e2, -std::log2(e), -std::log2(e2), s.dr, s.au);
    }
    std::fflush(stdout);
  }
  message(&ok, 1, MSG_INT, 0, 'b');
  if (!ok) run_stop_all();
  double reals[3] = {s.au, e, e2};
  int ints[2] = {s.kw, s.m};
  message(reals, 3, MSG_DOUBLE, 0, 'b');
  message(ints, 2, MSG_INT, 0, 'b');
  s.au = reals[0];
  e = reals[1];
  e2 = reals[2];
  s.kw = ints[0];
  s.m = ints[1];
  if (q.mode == GRID_CHECK_MOLECULAR) {
    require_record(q.grid, "the molecular grid of a density-functional run");
    require_record(q.density, "the density of the run");
  } else if (q.mode == GRID_CHECK_STORED) {
    require_record(q.grid, "the radial-grid descriptor");
  }

  // The exact integrals, once for every pass.
  int fallback = 0;
  int2e_stored_driver(q.molecule, q.basis, rec::gpc_estimates, rec::gpc_integrals, no_record, 0,
                      kIntegralThreshold, 1, 1, &fallback);
  if (fallback != 0) run_abort();
  molecule_rec* mol = mol_load(1, q.molecule);
  basis_rec* basis = bas_load(1, q.basis, mol);
  const int n = basis->nf;
  double* exact = exact_integrals(rec::gpc_integrals, n);
  rec_free(rec::gpc_integrals);
  if (master) rec_free(rec::gpc_estimates);
  const i64 np = i64{n} * (n + 1) / 2;
  const int nshell = bas_shell_offsets(nullptr, basis);
  std::vector<int> shells(static_cast<std::size_t>(nshell) + 1);
  bas_shell_offsets(shells.data(), basis);
  std::vector<double> half;
  if (q.density != nullptr && master) {
    half.resize(np);
    rec_read(q.density, 0, half.data(), 8 * np);
    for (double& v : half) v *= 0.5;
  }

  const int flag = s.m > 0 ? 1 : 0;
  const int batch = std::abs(s.m);

  grid_rec* grid = nullptr;
  radial_grid_rec* desc = nullptr;
  if (q.mode == GRID_CHECK_MOLECULAR) {
    grid = mol_load_grid(1, q.grid);
    // The shell energies of the Slater exchange decide the rules, so the
    // grid does not depend on the run's functional.
    functional_rec slater{};
    slater.x_code = XC_X_SLATER;
    slater.x_scale = 1.0;
    grid_construct_adaptive(basis, grid, master ? half.data() : nullptr,
                            master ? half.data() : nullptr, 1, 1, &slater);
  } else {
    if (master) {
      if (q.mode == GRID_CHECK_DESCRIPTOR) {
        desc = descriptor_from_settings(s, basis, e, e2);
      } else {
        desc = grid_radial_desc_load(q.grid);
        // A descriptor read from a grid library has no partition
        // parameters; without them the exponent cell partition gives no
        // usable weights, so they follow from the accuracy.
        if (!(desc->partition_exponent > 0.0 && desc->partition_scale_factor > 0.0))
          grid_partition_params(&desc->partition_exponent, &desc->partition_scale_factor, e);
        grid_radial_desc_set_exponents(desc, basis, e2);
        // A stored descriptor keeps no atom frames: they follow from the
        // positions of this molecule.
        for (int a = 0; a < desc->natom; ++a)
          grid_atom_orientation(desc->rotations + 9 * i64{a}, basis->coords, a, desc->natom,
                                desc->orientation_exponents[a]);
      }
    }
    desc = grid_radial_desc_bcast(desc);
  }

  const int last = q.mode == GRID_CHECK_DESCRIPTOR ? 1 : 0;
  for (int pass = flag; pass <= last; ++pass) {
    if (pass == 1) grid_radial_desc_adapt_orders(desc, basis, s.kw, e, s.au);
    const int nw = grid != nullptr ? grid->npoints[0] : desc->total_points;
    if (master) {
      if (desc != nullptr) grid_radial_desc_print(desc);
      std::printf(" N = %3d\n Nw = %7d, nw = %5d\n", n, nw, nw / basis->natom);
      std::fflush(stdout);
    }
    double* W = mem_take_doubles(4 * i64{std::max(nw, 1)});
    double* X = W + nw;
    if (grid != nullptr)
      grid_build_points(W, X, nullptr, basis, grid, 1);
    else
      grid_radial_desc_points(W, X, basis->coords, desc, s.kw);
    message_long(W, nw, MSG_DOUBLE, 0, 'b');
    message_long(X, 3 * i64{nw}, MSG_DOUBLE, 0, 'b');
    check_pass({.basis = basis, .exact = exact, .W = W, .X = X, .shells = shells.data(),
                .nshell = nshell, .nw = nw, .flag = flag, .batch = batch, .e2 = e2,
                .prn = s.prn});
    mem(W, 0, -1);
  }
  // The molecule came first: this frees the basis, the exact integrals and
  // the grid with it.
  mem(mol, 0, -1);
}

const InpGroupTable inp_table_gtest = inp_group_table(
    "gtest", "gtest", "print options TEST_PS, TEST_PS1, TEST_PS2 (the grid potential-integral check)",
    kGtestKeys);

} // namespace talvero
