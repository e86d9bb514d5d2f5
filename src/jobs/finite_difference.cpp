// Second derivatives by finite differences of gradients: every Cartesian
// coordinate is displaced in turn (forward, and backward for central
// differences), each displaced geometry is evaluated (or its results are
// read back from the input), and the Hessian, the dipole derivatives and the
// polarisability derivatives are formed from the differences. Also the
// NSS_NUM loop over announced parameters.
#include "jobs/finite_difference.hpp"

#include "jobs/control_words.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "input/record_names.hpp"
#include "input/restraint_input.hpp"
#include "jobs/energy_section.hpp"
#include "jobs/evaluation.hpp"
#include "jobs/record_names.hpp"
#include "methods/method_table.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "properties/property_jobs.hpp"
#include "report/matrix_printers.hpp"
#include "properties/record_names.hpp"
#include "report/record_names.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "scf/scf_data.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Dipole (3) then polarisability (33) of one geometry.
constexpr int kProps = 36;
constexpr int kFdPolariz = 33;

// Settings shared by every process.
struct Steps {
  int n3 = 0;     // 3N
  int nd = 0;     // 0 analytic, 1 forward, 2 central
  int first = 0;  // first step; -1 reads every step from the input
  int last = 0;   // last step (-1 on input: all)
  int reference = 0;
};

double read_double(const char* name) {
  double v = 0.0;
  rec_read(name, 0, &v, sizeof v);
  return v;
}

void write_int(const char* name, int v) { rec_write(name, 0, &v, sizeof v); }

// The settings must describe a run that can complete: a step count of 0, 1
// or 2 per coordinate, a first step of -1 or more and a nonzero step.
void check_settings(const Steps& s, double d) {
  if (s.nd < 0 || s.nd > 2) {
    std::printf("\n d2edr2: displace=%d? (0 analytic, 1 forward, 2 central differences)\n", s.nd);
    run_abort();
  }
  if (s.nd > 0 && s.first < -1) {
    std::printf("\n d2edr2: first step %d?\n", s.first);
    run_abort();
  }
  if (s.nd > 0 && !(std::fabs(d) > 0.0)) {
    std::printf("\n d2edr2: length=%g?\n", d);
    run_abort();
  }
  // Differences of SCF gradients over a step shorter than 100 times the SCF
  // threshold are its noise (water HF: 18 cm-1 off at 10 times).
  if (s.nd > 0 && rec_exists(rec::scf_data)) {
    scf_data_rec scf{};
    rec_read_as(rec::scf_data, &scf, 1);
    // 100 times the threshold, to the six digits a message shows.
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.6g", 100.0 * scf.convergence[0]);
    const double shortest = std::strtod(digits, nullptr);
    if (std::fabs(d) < shortest) {
      inp_refuse_value("d2edr2", "length",
                       inp_number_text(shortest) + " to 0.1 bohr with the SCF threshold of this job"
                       " ($scf convergence = " + inp_number_text(scf.convergence[0]) + "): 100 times"
                       " it or more", d);
      run_abort();
    }
  }
}

// Master: results of one geometry read back from the input group
// "energy%03d"; the group must give at least the energy and the gradient.
void read_step_group(molecule_rec* mol, int k) {
  char group[32];
  std::snprintf(group, sizeof group, "energy%03d", k);
  inp_read_energy_group(group, mol, mol->natom, 0, 0);
  int have[3] = {0, 0, 0};
  rec_read_as(rec::haveE, have, 3);
  if (have[0] == 0 || have[1] == 0) {
    std::printf("\n $%s: no energy and gradient for step %d in the input\n", group, k);
    std::printf(" `$d2edr2 steps=-1` takes every step's results from the groups energy000,"
                " energy001, ... of the input (the `num>` sections of earlier runs)\n");
    run_abort();
  }
}

// Master: whether the job's theory has a gradient that follows the turn of
// the grid's atom frames.
bool theory_turns_grid_frames() {
  const method_entry* e = method_find(job_stored_theory());
  return e && e->turns_grid_frames;
}

// Master: whether the job's theory is a model word (whose evaluations
// print no "Total energy" line).
bool theory_is_model() {
  const method_entry* e = method_find(job_stored_theory());
  return e && e->route == method_route::model;
}

// Master: the held grid gets the frames of the geometry now stored (its
// shells stay), for a theory that turns them (turn).
void turn_held_grid(const molecule_rec* mol, bool turn) {
  if (!turn || !rec_exists(rec::Grid)) return;
  grid_rec* grid = mol_load_grid(0, rec::Grid);
  if (grid->natom == mol->natom) {
    for (int a = 0; a < mol->natom; ++a)
      grid_atom_orientation(grid->orientation + 9 * static_cast<i64>(a), mol->coords, a,
                            mol->natom, 0.0);
    mol_store_grid(rec::Grid, grid);
  }
  mem(grid, 0, -1);
}

// Master: energy, gradient and the 36 dipole and polarisability values of
// the geometry just evaluated or read.
void keep_results(double& energy, const char* grad_rec, const char* prop_rec, i64 row, int n3) {
  std::vector<double> v(static_cast<std::size_t>(std::max(n3, kProps)));
  energy = read_double(rec::Energy);
  rec_read_as(rec::Gradient, v.data(), n3);
  rec_write(grad_rec, row * n3 * 8, v.data(), i64{n3} * 8);
  rec_read_as(rec::Dipole, v.data(), 3);
  rec_read_as(rec::Polariz, v.data() + 3, kFdPolariz);
  rec_write(prop_rec, row * kProps * 8, v.data(), kProps * 8);
  write_int(rec::grid_adapt, 0);
}

// Master: the dipole and polarisability derivatives that came with a
// Hessian of the input (its `energy` group): those it gives, nonzero.
hessian_property_derivatives input_property_derivatives() {
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const i64 n3 = 3 * static_cast<i64>(mol->natom);
  mem(mol, 0, -1);
  std::vector<double> v(static_cast<std::size_t>(33 * n3), 0.0);
  hessian_property_derivatives given;
  if (rec_exists(rec::DipoleX) && rec_size(rec::DipoleX) >= 8 * 3 * n3) {
    rec_read_as(rec::DipoleX, v.data(), 3 * n3);
    given.dipole = vec_max_abs(v.data(), 3 * n3) > 0.0;
  }
  if (rec_exists(rec::PolarizX) && rec_size(rec::PolarizX) >= 8 * 33 * n3) {
    rec_read_as(rec::PolarizX, v.data(), 33 * n3);
    given.polarizability = vec_max_abs(v.data(), 33 * n3) > 0.0;
  }
  return given;
}

// Master: whether every geometry so far gave its dipole and its
// polarisabilities (written by the evaluation or read from the input): the
// derivatives of those that some geometry lacks are differences of values
// no step computed.
struct StepResults {
  bool dipole = true, polariz = true;
};

// One geometry: read back from the input, or evaluated (collective) and
// printed as a numbered "num>" section.
void run_step(const Steps& s, molecule_rec* mol, int k, bool polariz, StepResults& all) {
  std::uint64_t before[2] = {0, 0};
  if (run_state.master) before[0] = rec_version(rec::Dipole), before[1] = rec_version(rec::Polariz);
  if (s.first == -1) {
    run_master_only([&] { read_step_group(mol, k); });
  } else {
    job_evaluate(1);
  }
  if (!run_state.master) return;
  // An evaluated step's dipole counts when it is its theory's own.
  const bool dipole = s.first == -1 ? rec_version(rec::Dipole) != before[0]
                                    : job_evaluation_gave_dipole();
  const bool polarizabilities = polariz && rec_version(rec::Polariz) != before[1];
  all.dipole = all.dipole && dipole;
  all.polariz = all.polariz && polarizabilities;
  if (s.first != -1)
    out_write_energy_group(rec::Energy, rec::Gradient, no_record, dipole ? rec::Dipole : no_record,
                           polarizabilities ? rec::Polariz : no_record, no_record, no_record,
                           no_record, mol->natom, "num>", k);
}

// Master: packed symmetric Hessian from the step gradients.
std::vector<double> build_hessian(const Steps& s, double d) {
  const i64 n3 = s.n3;
  // diff row b: the change of the gradient over the steps of coordinate b,
  // scaled so that H(a, b) = diff(b)_a + diff(a)_b.
  std::vector<double> diff(static_cast<std::size_t>(n3 * n3));
  std::vector<double> row(static_cast<std::size_t>(n3));
  rec_read_as(rec::num_G1, diff.data(), n3 * n3);
  if (s.nd == 2) {
    for (i64 b = 0; b < n3; ++b) {
      rec_read_as(rec::num_G2, row.data(), n3, b * n3);
      double* db = diff.data() + b * n3;
      for (i64 a = 0; a < n3; ++a) db[a] = 0.25 * (db[a] - row[a]) / d;
    }
  } else {
    rec_read_as(rec::num_G0, row.data(), n3);
    for (i64 b = 0; b < n3; ++b) {
      double* db = diff.data() + b * n3;
      for (i64 a = 0; a < n3; ++a) db[a] = 0.5 * (db[a] - row[a]) / d;
    }
  }
  std::vector<double> h(static_cast<std::size_t>(n3 * (n3 + 1) / 2));
  for (i64 a = 0, p = 0; a < n3; ++a)
    for (i64 b = 0; b <= a; ++b, ++p) h[p] = diff[b * n3 + a] + diff[a * n3 + b];
  return h;
}

// Master: the derivatives of the 36 dipole and polarisability values, one
// column of 36 per coordinate, split into "DipoleX" and "PolarizX".
void write_property_derivatives(const Steps& s, double d) {
  const i64 n3 = s.n3;
  std::vector<double> dp(static_cast<std::size_t>(kProps * n3));
  std::vector<double> other(static_cast<std::size_t>(kProps * n3));
  rec_read_as(rec::num_g1, dp.data(), kProps * n3);
  if (s.nd == 2) {
    rec_read_as(rec::num_g2, other.data(), kProps * n3);
    for (i64 k = 0; k < kProps * n3; ++k) dp[k] = (dp[k] - other[k]) * 0.5 / d;
  } else {
    double g0[kProps];
    rec_read_as(rec::num_g0, g0, 36);
    for (i64 i = 0; i < n3; ++i)
      for (int c = 0; c < kProps; ++c) dp[i * kProps + c] = (dp[i * kProps + c] - g0[c]) / d;
  }
  // dp is the 36 x 3N column-major matrix; its row blocks are the records.
  const int cols = s.n3;
  mat_block_copy(dp.data(), other.data(), kProps, cols, 1, 0, 0, 3, cols, 1);
  rec_write_as(rec::DipoleX, other.data(), 3 * n3);
  mat_block_copy(dp.data(), other.data(), kProps, cols, 1, 3, 0, 6, cols, 1);
  mat_block_copy(dp.data(), other.data() + 6 * n3, kProps, cols, 1, 9, 0, 9, cols, 1);
  mat_block_copy(dp.data(), other.data() + 15 * n3, kProps, cols, 1, 18, 0, 18, cols, 1);
  rec_write_as(rec::PolarizX, other.data(), kFdPolariz * n3);
}

// Master: numeric against analytic gradient, per coordinate.
void print_gradient_check(const Steps& s, double d, double e0, const std::vector<double>& ep,
                          const std::vector<double>& em) {
  std::vector<double> g(static_cast<std::size_t>(s.n3));
  rec_read_as(rec::Gradient, g.data(), s.n3);
  double worst_f = 0.0;
  double worst_c = 0.0;
  std::printf("\n NUMERICAL AND ANALYTICAL GRADIENT");
  for (int i = 0; i < s.n3; ++i) {
    const double f = (ep[i] - e0) / d;
    worst_f = std::max(worst_f, std::fabs(f - g[i]));
    if (s.nd == 2) {
      const double c = (ep[i] - em[i]) * 0.5 / d;
      worst_c = std::max(worst_c, std::fabs(c - g[i]));
      std::printf(" %12.9lf (%12.9lf) %12.9lf (%12.9lf) %12.9lf\n", f, f - g[i], c, c - g[i],
                  g[i]);
    } else {
      std::printf(" %12.9lf (%12.9lf) %12.9lf\n", f, f - g[i], g[i]);
    }
  }
  if (s.nd == 2)
    std::printf(" gg=%12.9lf,%12.9lf\n", worst_f, worst_c);
  else
    std::printf(" gg=%12.9lf\n", worst_f);
}

} // namespace

int job_finite_difference(int reference_grid, hessian_property_derivatives* made) {
  hessian_property_derivatives products;
  int have[3] = {0, 0, 0};
  if (run_state.master) rec_read_as(rec::haveE, have, 3);
  message(&have[2], 1, MSG_INT, 0, 'b');
  if (have[2] != 0) {
    // The Hessian of the input comes with the derivatives the input gives.
    if (made && run_state.master) *made = input_property_derivatives();
    return 0;
  }

  molecule_rec* mol = nullptr;
  Steps s;
  double d = 0.0;
  if (run_state.master) {
    mol = mol_load(0, rec::Molecule);
    s.n3 = 3 * mol->natom;
    rec_read_as(rec::num_nd, &s.nd, 1);
    int kd[3];
    rec_read_as(rec::num_kd, kd, 3);
    d = read_double(rec::num_dx);
    s.first = kd[0];
    s.last = kd[1] == -1 ? s.n3 * s.nd : kd[1];
    s.reference = kd[2];
  }
  int shared[5] = {s.n3, s.nd, s.first, s.last, s.reference};
  message(shared, 5, MSG_INT, 0, 'b');
  s = {shared[0], shared[1], shared[2], shared[3], shared[4]};
  run_master_only([&] { check_settings(s, d); });

  if (s.nd == 0) {
    if (run_state.master) std::printf("\n ANALYTICAL COMPUTATION OF SECOND DERIVATIVES\n");
    std::uint64_t before[3] = {0, 0, 0};
    if (run_state.master)
      before[0] = rec_version(rec::DipoleX), before[1] = rec_version(rec::PolarizX),
      before[2] = rec_version(rec::Polariz);
    job_evaluate(2);
    if (run_state.master) {
      products.dipole = rec_version(rec::DipoleX) != before[0];
      products.polarizability = rec_version(rec::PolarizX) != before[1];
      // Only a polarisability this evaluation computed (a model Hessian
      // has none).
      if (rec_version(rec::Polariz) != before[2]) {
        double a[6];
        rec_read_as(rec::Polariz, a, 6);
        for (double& x : a) x = -x;
        std::printf(" Dipole Polarizability:\n %12.6lf\n %12.6lf %12.6lf\n %12.6lf %12.6lf %12.6lf\n",
                    a[0], a[1], a[2], a[3], a[4], a[5]);
      }
    }
  } else {
    const int total = s.n3 * s.nd;
    const i64 n3 = s.n3;
    int polariz[2] = {0, 0};
    // Master-side energies of the reference and of every step.
    double e0 = 0.0;
    std::vector<double> ep, em;
    bool turn_frames = false;  // master: the displaced points turn the held grid's frames
    if (run_state.master) {
      turn_frames = theory_turns_grid_frames();
      std::printf("\n NUMERICAL COMPUTATION OF SECOND DERIVATIVES\n");
      if (s.first > 0 || s.last < total) std::printf(" steps %d to %d\n\n", s.first, s.last);
      rec_read_as(rec::polariz, polariz, 2);
      polariz[0] = polariz[1];
      rec_write_as(rec::polariz, polariz, 2);
      write_int(rec::grid_adapt, reference_grid);
      rec_alloc(rec::num_G0, n3 * 8);
      rec_alloc(rec::num_G1, n3 * n3 * 8);
      rec_alloc(rec::num_G2, n3 * n3 * 8);
      rec_alloc(rec::num_g0, kProps * 8);
      rec_alloc(rec::num_g1, n3 * kProps * 8);
      rec_alloc(rec::num_g2, n3 * kProps * 8);
      ep.assign(static_cast<std::size_t>(n3), 0.0);
      em.assign(static_cast<std::size_t>(n3), 0.0);
    }
    message(polariz, 2, MSG_INT, 0, 'b');
    const bool wanted = polariz[1] != 0;
    StepResults all;

    // Reference geometry (step 0).
    const bool evaluate_reference = s.first == 0 || (s.first > 0 && s.reference != 0);
    if (s.first == -1 || evaluate_reference) {
      if (evaluate_reference && run_state.master)
        std::printf(" COmpute ENERGY at the reference geometry:\n");
      run_step(s, mol, 0, wanted, all);
      if (run_state.master) keep_results(e0, rec::num_G0, rec::num_g0, 0, s.n3);
    }

    // Forward steps k = i, then (central differences) backward k = 3N + i;
    // the coordinate is restored exactly after each step.
    for (int dir = 0; dir < s.nd; ++dir) {
      for (int i = 1; i <= s.n3; ++i) {
        const int k = dir * s.n3 + i;
        if (k < s.first || (k > s.last && s.first != -1)) continue;
        double saved = 0.0;
        if (run_state.master) {
          std::printf(dir == 0 ? "\n Step %10.8lf au FORWARD  for coordinate %3d:\n"
                               : "\n Step %10.8lf au BACKWARD for coordinate %3d:\n",
                      d, i);
          saved = mol->coords[i - 1];
          mol->coords[i - 1] = dir == 0 ? saved + d : saved - d;
          mol_store(rec::Molecule, mol);
          turn_held_grid(mol, turn_frames);
        }
        run_step(s, mol, k, wanted, all);
        if (run_state.master) {
          double& e = dir == 0 ? ep[i - 1] : em[i - 1];
          keep_results(e, dir == 0 ? rec::num_G1 : rec::num_G2,
                       dir == 0 ? rec::num_g1 : rec::num_g2, i - 1, s.n3);
          mol->coords[i - 1] = saved;
        }
      }
    }

    if (s.first > 0 || s.last < total) {
      // A part of the steps: the results are in the printed sections only.
      if (run_state.master) {
        mol_store(rec::Molecule, mol);
        turn_held_grid(mol, turn_frames);
        mem(mol, 0, -1);
      }
      return 1;
    }

    if (run_state.master) {
      mol_store(rec::Molecule, mol);
      turn_held_grid(mol, turn_frames);
      double g0[kProps];
      std::vector<double> grad(static_cast<std::size_t>(n3));
      rec_write_as(rec::Energy, &e0, 1);
      rec_read_as(rec::num_G0, grad.data(), n3);
      rec_write_as(rec::Gradient, grad.data(), n3);
      rec_read_as(rec::num_g0, g0, 36);
      rec_write_as(rec::Dipole, g0, 3);
      rec_write_as(rec::Polariz, g0 + 3, kFdPolariz);
      // Every evaluation of a theory that is not a model ends with its
      // "Total energy" line, the last one that of a displaced geometry:
      // the reference's follows (when this run computed it).
      if (s.first == 0 && !theory_is_model()) {
        std::printf("\n Back at the reference geometry:\n");
        prop_print_total_energy(job_stored_theory().c_str());
      }

      print_gradient_check(s, d, e0, ep, em);
      const std::vector<double> h = build_hessian(s, d);
      rec_write_as(rec::Hessian, h.data(), static_cast<i64>(h.size()));
      write_property_derivatives(s, d);
      products.dipole = all.dipole;
      products.polarizability = wanted && all.polariz;
      const auto made_if = [](bool w, record_name<double> r) {
        return w ? r : record_name<double>(no_record);
      };
      out_write_energy_group(rec::Energy, rec::Gradient, rec::Hessian, made_if(all.dipole, rec::Dipole),
                             made_if(products.polarizability, rec::Polariz),
                             made_if(products.dipole, rec::DipoleX),
                             made_if(products.polarizability, rec::PolarizX), no_record,
                             mol->natom, "eng>", -1);
    }
  }

  if (run_state.master) {
    rec_read_as(rec::haveE, have, 3);
    have[2] = 1;
    rec_write_as(rec::haveE, have, 3);
    mem(mol, 0, -1);
    if (made) *made = products;
  }
  return 0;
}

void job_nss_loop() {
  constexpr double d = 0.001;
  int n = 0;
  if (run_state.master) {
    rec_read_as(rec::ns_n, &n, 1);
    write_int(rec::ns_i, -1);
    rec_write_as(rec::ns_d, &d, 1);
    rec_alloc(rec::ns_e1, (i64{n} + 1) * 8);
    rec_alloc(rec::ns_v1, (i64{n} + 1) * n * 8);
  }
  message(&n, 1, MSG_INT, 0, 'b');

  for (int i = -1; i < n; ++i) {
    if (run_state.master) write_int(rec::ns_i, i);
    job_evaluate(0);
    if (run_state.master) {
      const double e = read_double(rec::Energy);
      rec_write_as(rec::ns_e1, &e, 1, i64{i} + 1);
      if (n > 0) rec_copy(rec::ns_v1, rec::ns_v, (i64{i} + 1) * n * 8, 0, i64{n} * 8);
    }
  }

  if (!run_state.master) return;
  const std::size_t nn = static_cast<std::size_t>(n);
  std::vector<double> e(nn + 1);
  std::vector<double> v((nn + 1) * nn);
  rec_read_as(rec::ns_e1, e.data(), static_cast<i64>(e.size()));
  rec_read_as(rec::ns_v1, v.data(), static_cast<i64>(v.size()));
  // Column 1 the reference vector, column 2 the energy differences.
  std::vector<double> q(2 * nn);
  std::vector<double> ss(nn * nn);
  for (std::size_t i = 0; i < nn; ++i) {
    q[i] = v[i];
    q[nn + i] = (e[i + 1] - e[0]) / d;
    for (std::size_t j = 0; j < nn; ++j) ss[i * nn + j] = (v[(i + 1) * nn + j] - v[j]) / d;
  }
  std::printf("q:\n");
  out_print_matrix(q.data(), n, 2, 6);
  std::printf("ss:\n");
  out_print_matrix(ss.data(), n, n, 6);
}

} // namespace talvero
