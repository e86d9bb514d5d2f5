// DIPOLE tasks: the theory is evaluated at zero field and at fields of size h
// along each axis (and, with pairs, along two axes at once); central
// differences of the energies, dipoles and gradients give the dipole, the
// polarisability, the hyperpolarisability, the atomic polar tensors and the
// polarisability derivatives. Every process runs the same evaluations; the
// master reads and writes the records, accumulates and prints.
#include "jobs/field_derivatives.hpp"

#include "jobs/control_words.hpp"
#include "methods/derivative_order.hpp"

#include "input/record_names.hpp"
#include "jobs/energy_section.hpp"
#include "jobs/evaluation.hpp"
#include "jobs/field_theory.hpp"
#include "methods/method_table.hpp"
#include "properties/record_names.hpp"
#include "report/record_names.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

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

// The polarisability records hold 33 values per entry: the six of the
// packed polarisability, then 27 of a third-order tensor (zero here).
constexpr int kPolariz = 33;

// Packed lower-triangle position of (k, l), k >= l.
constexpr int packed(int k, int l) { return k * (k + 1) / 2 + l; }

struct FieldSums {
  derivative_order mode = derivative_order::energy;
  int natom = 0;
  double h = 0.001;
  double mu0[3] = {};
  double muE[3] = {};
  double aD[9] = {};   // row k (field), column j (dipole component)
  double aE[9] = {};   // energy second derivatives, diagonal and below
  double beta[27] = {}; // (k, l, j) at 9k + 3l + j
  std::vector<double> dipx; // natom*3 coordinates x 3 field directions
  std::vector<double> polx; // natom*3 coordinates x 6 packed field pairs
  std::vector<double> grad;
  double energy = 0;
  double dipole[3] = {};
  // Master: every evaluation so far gave its theory's dipole. A theory
  // without one leaves the record as it was, or holds its reference's
  // there, and the dipole's differences would be differences of nothing
  // computed or of another method: only the energy's are printed then.
  bool dipoles = true;
  job_field_reference zero_field;
};

void write_field(double x, double y, double z) {
  const double f[3] = {x, y, z};
  rec_write_as(rec::field, f, 3);
}

void write_grid_adapt(int v) { rec_write_as(rec::grid_adapt, &v, 1); }

// Collective evaluation at the field (master: written before, results read
// after into s.energy, s.dipole and, in gradient mode, s.grad).
void evaluate_at(FieldSums& s, const double field[3]) {
  if (run_state.master) write_field(field[0], field[1], field[2]);
  job_evaluate_at_field(s.mode, s.zero_field);
  if (!run_state.master) return;
  s.dipoles = s.dipoles && job_evaluation_gave_dipole();
  rec_read_as(rec::Energy, &s.energy, 1);
  rec_read_as(rec::Dipole, s.dipole, 3);
  if (s.mode == derivative_order::gradient)
    rec_read_as(rec::Gradient, s.grad.data(), static_cast<i64>(s.grad.size()));
}

void zero_field_point(FieldSums& s) {
  const double zero[3] = {0, 0, 0};
  if (run_state.master) write_grid_adapt(1);
  evaluate_at(s, zero);
  if (!run_state.master) return;
  write_grid_adapt(0);
  const double c = 2.0 / (s.h * s.h);
  for (int j = 0; j < 3; ++j) s.mu0[j] = s.dipole[j];
  for (int k = 0; k < 3; ++k) {
    s.aE[4 * k] -= c * s.energy;
    for (int j = 0; j < 3; ++j) s.beta[9 * k + 3 * k + j] -= c * s.dipole[j];
  }
  if (s.mode == derivative_order::gradient) {
    const std::size_t n = s.grad.size();
    for (std::size_t j = 0; j < n; ++j)
      for (int k = 0; k < 3; ++k) s.polx[6 * j + packed(k, k)] -= c * s.grad[j];
  }
}

// Six evaluations at +-h along x, y and z.
void axis_points(FieldSums& s) {
  for (int k = 0; k < 3; ++k)
    for (int sign : {1, -1}) {
      double field[3] = {0, 0, 0};
      field[k] = sign * s.h;
      evaluate_at(s, field);
      if (!run_state.master) continue;
      const double s1 = sign * 0.5 / s.h, s2 = 1.0 / (s.h * s.h);
      s.muE[k] += s1 * s.energy;
      s.aE[4 * k] += s2 * s.energy;
      for (int j = 0; j < 3; ++j) {
        s.aD[3 * k + j] += s1 * s.dipole[j];
        s.beta[9 * k + 3 * k + j] += s2 * s.dipole[j];
      }
      if (s.mode == derivative_order::gradient)
        for (std::size_t j = 0; j < s.grad.size(); ++j) {
          s.dipx[3 * j + k] += s1 * s.grad[j];
          s.polx[6 * j + packed(k, k)] += s2 * s.grad[j];
        }
    }
}

// Twelve evaluations at (+-h, +-h) in the planes yx, zx and zy.
void pair_points(FieldSums& s) {
  const int pairs[3][2] = {{1, 0}, {2, 0}, {2, 1}};
  const int signs[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
  for (const auto& p : pairs)
    for (const auto& sg : signs) {
      const int k = p[0], l = p[1];
      double field[3] = {0, 0, 0};
      field[k] = sg[0] * s.h;
      field[l] = sg[1] * s.h;
      evaluate_at(s, field);
      if (!run_state.master) continue;
      const double c4 = 0.25 / (field[k] * field[l]);
      s.aE[3 * k + l] += c4 * s.energy;
      for (int j = 0; j < 3; ++j) {
        s.beta[9 * k + 3 * l + j] += c4 * s.dipole[j];
        s.beta[9 * l + 3 * k + j] += c4 * s.dipole[j];
      }
      if (s.mode == derivative_order::gradient)
        for (std::size_t j = 0; j < s.grad.size(); ++j)
          s.polx[6 * j + packed(k, l)] += c4 * s.grad[j];
    }
}

double norm3(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The values from the dipoles, with those from the energies in parentheses;
// without dipoles the energies' alone, and no hyperpolarisability. Without
// the pair fields the energies give no mixed second derivatives (xy, xz,
// yz) and the dipoles no mixed hyperpolarisability (xyz): those are not
// printed, and a line says which task gives them.
void print_field_properties(const FieldSums& s, int pairs) {
  const double* m = s.mu0;
  const double* e = s.muE;
  const double* d = s.aD;
  const double* a = s.aE;
  const bool mixed = pairs == 1;
  const char* from_pairs =
      "the fields along two axes at once give them (task DIPOLE2, or DIPOLE for a theory with a"
      " gradient)";
  if (!s.dipoles) {
    std::printf("\n  Dipole Moment (from the energies; the theory gives no dipole of its own):\n"
                "    x : (%12.8lf)\n    y : (%12.8lf)\n    z : (%12.8lf)\n norm : (%12.8lf)\n",
                e[0], e[1], e[2], norm3(e));
    if (mixed) {
      std::printf("\n  Polarizability:\n   xx : (%12.8lf)\n   xy : (%12.8lf)\n   yy : (%12.8lf)\n"
                  "   xz : (%12.8lf)\n   yz : (%12.8lf)\n   zz : (%12.8lf)\n iso. : (%12.8lf)\n",
                  a[0], a[3], a[4], a[6], a[7], a[8], (a[0] + a[4] + a[8]) * (1.0 / 3.0));
    } else {
      std::printf("\n  Polarizability:\n   xx : (%12.8lf)\n   yy : (%12.8lf)\n   zz : (%12.8lf)\n"
                  " iso. : (%12.8lf)\n xy, xz, yz: the energies at fields along one axis give no"
                  " mixed components; %s\n",
                  a[0], a[4], a[8], (a[0] + a[4] + a[8]) * (1.0 / 3.0), from_pairs);
    }
    return;
  }
  std::printf("\n  Dipole Moment:\n    x : %12.8lf  (%12.8lf)\n    y : %12.8lf  (%12.8lf)\n"
              "    z : %12.8lf  (%12.8lf)\n norm : %12.8lf  (%12.8lf)\n",
              m[0], e[0], m[1], e[1], m[2], e[2], norm3(m), norm3(e));
  if (mixed) {
    std::printf("\n  Polarizability:\n   xx : %12.8lf  (%12.8lf)\n   xy : %12.8lf  (%12.8lf)\n"
                "   yy : %12.8lf  (%12.8lf)\n   xz : %12.8lf  (%12.8lf)\n"
                "   yz : %12.8lf  (%12.8lf)\n   zz : %12.8lf  (%12.8lf)\n"
                " iso. : %12.8lf  (%12.8lf)\n",
                d[0], a[0], d[3], a[3], d[4], a[4], d[6], a[6], d[7], a[7], d[8], a[8],
                (d[0] + d[4] + d[8]) * (1.0 / 3.0), (a[0] + a[4] + a[8]) * (1.0 / 3.0));
  } else {
    std::printf("\n  Polarizability:\n   xx : %12.8lf  (%12.8lf)\n   xy : %12.8lf\n"
                "   yy : %12.8lf  (%12.8lf)\n   xz : %12.8lf\n   yz : %12.8lf\n"
                "   zz : %12.8lf  (%12.8lf)\n iso. : %12.8lf  (%12.8lf)\n"
                " xy, xz, yz from the energies: the fields along one axis give none; %s\n",
                d[0], a[0], d[3], d[4], a[4], d[6], d[7], d[8], a[8],
                (d[0] + d[4] + d[8]) * (1.0 / 3.0), (a[0] + a[4] + a[8]) * (1.0 / 3.0),
                from_pairs);
  }
  const double* b = s.beta;
  const auto at = [b](int k, int l, int j) { return b[9 * k + 3 * l + j]; };
  std::printf("\n  Hyperpolarizability:\n  xxx : %12.8lf\n  xxy : %12.8lf\n  xyy : %12.8lf\n"
              "  yyy : %12.8lf\n  xxz : %12.8lf\n",
              at(0, 0, 0), at(0, 0, 1), at(1, 1, 0), at(1, 1, 1), at(0, 0, 2));
  if (mixed) std::printf("  xyz : %12.8lf\n", at(2, 1, 0));
  std::printf("  yyz : %12.8lf\n  xzz : %12.8lf\n  yzz : %12.8lf\n  zzz : %12.8lf\n",
              at(1, 1, 2), at(2, 2, 0), at(2, 2, 1), at(2, 2, 2));
  if (!mixed) std::printf(" xyz: the fields along one axis give no mixed component; %s\n", from_pairs);
}

// Row k of each atom's block is the field direction, column c the nuclear
// coordinate.
void print_polar_tensors(const std::vector<double>& dipx, int natom) {
  std::printf("\n Atomic Polar Tensors:\n");
  for (int i = 0; i < natom; ++i) {
    const double* p = dipx.data() + 9 * static_cast<i64>(i);
    std::printf(" atom %3d: { %8.5lf %8.5lf %8.5lf }\n           { %8.5lf %8.5lf %8.5lf }\n"
                "           { %8.5lf %8.5lf %8.5lf }\n",
                i + 1, p[0], p[3], p[6], p[1], p[4], p[7], p[2], p[5], p[8]);
  }
  std::fflush(stdout);
}

// Symmetrises the dipole polarisability; returns the largest asymmetry.
double symmetrize_second_rank(double* a) {
  double asym = 0;
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < k; ++l) {
      asym = std::max(asym, std::abs(a[3 * k + l] - a[3 * l + k]));
      const double mean = 0.5 * (a[3 * k + l] + a[3 * l + k]);
      a[3 * k + l] = a[3 * l + k] = mean;
    }
  return asym;
}

// The records of the results and the result section. The polarisability
// comes from the dipoles, or without them from the energies; the energies
// of fields along one axis give its diagonal alone, and "Polariz" (whose
// "A=" block holds all six components) is then not written.
void store_results(const FieldSums& s, int pairs) {
  const i64 n3 = 3 * static_cast<i64>(s.natom);
  const bool complete = s.dipoles || pairs == 1;
  if (complete) {
    const double* alpha = s.dipoles ? s.aD : s.aE;
    std::vector<double> polariz(kPolariz, 0.0);
    for (int k = 0; k < 3; ++k)
      for (int l = 0; l <= k; ++l) polariz[packed(k, l)] = alpha[3 * k + l];
    rec_write_as(rec::Polariz, polariz.data(), kPolariz);
  }
  const bool gradient = s.mode == derivative_order::gradient;
  if (gradient) {
    rec_write_as(rec::DipoleX, s.dipx.data(), 3 * n3);
    // Six values per coordinate first, then the 27 per coordinate of the
    // third-order part (zero).
    std::vector<double> polx(kPolariz * n3, 0.0);
    std::copy(s.polx.begin(), s.polx.end(), polx.begin());
    rec_write_as(rec::PolarizX, polx.data(), kPolariz * n3);
  }
  if (!complete && !gradient) {
    std::printf("\n no \"num>\" section: the polarisability lacks its mixed components\n");
    return;
  }
  out_write_energy_group(no_record, no_record, no_record, no_record,
                         complete ? rec::Polariz : record_name<double>(no_record),
                         gradient ? rec::DipoleX : no_record,
                         gradient && pairs == 1 ? rec::PolarizX : no_record, no_record, s.natom,
                         "num>", -1);
}

// The field derivatives of a theory whose energy and dipole do not depend
// on the field would be differences of equal numbers: the job stops before
// its evaluations (master prints, every process stops), by the verdict that
// every evaluation with a field follows. The gradient mode (atomic polar
// tensors) needs a theory with an analytic gradient.
void require_field_theory(derivative_order mode) {
  job_require_field_theory("the energy and the dipole");
  int refused = 0;
  if (run_state.master && mode == derivative_order::gradient) {
    char task[65] = {};
    const std::string theory = job_stored_theory();
    rec_read_as(rec::task, task, 64);
    const method_entry* e = method_find(theory);
    if (e && (e->derivatives & method_derivative::gradient) == 0) {
      refused = 1;
      std::printf("\n %s also differentiates the gradient with respect to an outside electric"
                  " field (the atomic polar tensors): theory %s has no analytic gradient (the task"
                  " table of docs/methods.md); DIPOLE1 and DIPOLE2 need no gradient\n",
                  task, theory.c_str());
    }
    std::fflush(stdout);
  }
  message(&refused, 1, MSG_INT, 0, 'b');
  if (refused) run_stop_all();
}

} // namespace

double opt_symmetrize_third_rank(double* t) {
  double spread = 0;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c <= b; ++c) {
        const int pos[6] = {9 * a + 3 * b + c, 9 * a + 3 * c + b, 9 * b + 3 * a + c,
                            9 * b + 3 * c + a, 9 * c + 3 * a + b, 9 * c + 3 * b + a};
        double lo = t[pos[0]], hi = t[pos[0]], sum = 0;
        for (int p : pos) {
          lo = std::min(lo, t[p]);
          hi = std::max(hi, t[p]);
          sum += t[p];
        }
        spread = std::max(spread, hi - lo);
        const double mean = sum * 0.16666666666666666;
        for (int p : pos) t[p] = mean;
      }
  return spread;
}

// The field step is the size of the first component of `field`: between
// 1e-5 and 0.1 au, and with an SCF at least 100 times its threshold, below
// which the differences of its dipoles and energies are its noise (water
// HF: 1e-3 of the polarisability at 100 times, 1e-2 at 10 times).
static void check_field_step_field_derivatives() {
  double field[3] = {0, 0, 0};
  rec_read_as(rec::field, field, 3);
  const double h = std::abs(field[0]);
  if (h == 0.0) return;
  double shortest = 1e-5;
  double conv = 0.0;
  if (rec_exists(rec::scf_data)) {
    scf_data_rec scf{};
    rec_read_as(rec::scf_data, &scf, 1);
    conv = scf.convergence[0];
    // 100 times the threshold, to the six digits a message shows.
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.6g", 100.0 * conv);
    shortest = std::max(shortest, std::strtod(digits, nullptr));
  }
  if (h >= shortest && h <= 0.1) return;
  std::string accepted = "a field step (the size of its first component) of " +
                         inp_number_text(shortest) + " to 0.1 au";
  if (conv > 0.0)
    accepted += " with the SCF threshold of this job ($scf convergence = " + inp_number_text(conv) +
                "): 100 times it or more";
  inp_refuse_value("control", "field", accepted, field[0]);
  run_abort();
}

void opt_field_derivatives_job(int mode, int pairs) {
  require_field_theory(order_from_code(mode));
  run_master_only(check_field_step_field_derivatives);
  FieldSums s;
  s.mode = order_from_code(mode);
  if (run_state.master) {
    double field[3] = {0, 0, 0};
    rec_read_as(rec::field, field, 3);
    s.h = field[0] != 0.0 ? std::abs(field[0]) : 0.001;
    rec_read_as(rec::Natom, &s.natom, 1);
    std::printf("\n Numeric Evaluation of Dipole Polarizability\n\n");
    std::fflush(stdout);
    const std::size_t n3 = 3 * static_cast<std::size_t>(s.natom);
    if (s.mode == derivative_order::gradient) {
      s.grad.assign(n3, 0.0);
      s.dipx.assign(3 * n3, 0.0);
      s.polx.assign(6 * n3, 0.0);
    }
  }

  zero_field_point(s);
  axis_points(s);
  if (pairs == 1) pair_points(s);
  if (!run_state.master) return;

  write_field(0, 0, 0);
  // The asymmetries of the tensors from the dipoles.
  if (s.dipoles) {
    std::printf(" asym(2) = %10.8lf\n", symmetrize_second_rank(s.aD));
    if (pairs == 1) std::printf(" asym(3) = %10.8lf\n", opt_symmetrize_third_rank(s.beta));
  }
  print_field_properties(s, pairs);
  if (s.mode == derivative_order::gradient) print_polar_tensors(s.dipx, s.natom);
  store_results(s, pairs);
  std::fflush(stdout);
}

} // namespace talvero
