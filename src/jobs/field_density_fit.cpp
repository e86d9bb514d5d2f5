// Density and field derivatives of the density, fitted in the fit basis.
#include "jobs/field_density_fit.hpp"

#include "jobs/evaluation.hpp"
#include "jobs/field_theory.hpp"
#include "jobs/record_names.hpp"
#include "molecule/record_names.hpp"
#include "properties/basis_section.hpp"
#include "properties/record_names.hpp"
#include "report/result_writers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "scf/ri/ri_density_fit.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

// Runs the energy at zero field and at a step h either way along x, y and z, then combines the
// seven densities into four packed matrices: the field-free density and its three central
// differences (D(+h) - D(-h)) / 2h. One fit request takes all four, and the master prints the
// results. Only the master holds the matrices, but every process must enter the evaluations and
// the fit.
void scf_field_density_fit_job() {
  job_require_field_theory("the density");
  const bool master = run_state.master != 0;
  scf_data_rec s{};
  double field[3] = {0.0, 0.0, 0.0};
  if (master) {
    rec_read_as(rec::scf_data, &s, 1);
    rec_read_as(rec::field, field, 3);
  }
  message(&s, static_cast<int>(sizeof s), MSG_CHAR, 0, 'b');
  // Only the x component of "field" sets the step, its sign dropped; zero gives 2^-10 =
  // 0.0009765625, so scale is 512.
  const double h = field[0] != 0.0 ? std::fabs(field[0]) : std::ldexp(1.0, -10);
  const double scale = 0.5 / h;
  const std::int64_t n = static_cast<std::int64_t>(s.nbasis) * (s.nbasis + 1) / 2;
  std::vector<double> fit(master ? 4 * n : 0), D(master ? n : 0);

  // j = -1 the field-free density; j = 0..2 +h, j = 3..5 -h along axis j mod 3.
  job_field_reference zero_field;
  // The zero-field point must come first, as it sets the reference that open-shell points are
  // checked against.
  for (int j = -1; j <= 5; ++j) {
    if (master) {
      double f[3] = {0.0, 0.0, 0.0};
      if (j >= 0) f[j % 3] = j <= 2 ? h : -h;
      rec_write_as(rec::field, f, 3);
    }
    job_evaluate_at_field(derivative_order::energy, zero_field);
    if (!master) continue;
    rec_read_as(rec::D, D.data(), n);
    const double a = j < 0 ? 1.0 : j <= 2 ? scale : -scale;
    double* out = fit.data() + (j < 0 ? 0 : (j % 3 + 1)) * n;
    // The +h pass overwrites its block and the -h pass adds to it, so +h must run first: j = 1
    // fills block 2 with scale * D, j = 4 subtracts there.
    for (std::int64_t k = 0; k < n; ++k) out[k] = (j <= 2 ? 0.0 : out[k]) + a * D[k];
  }
  if (master) rec_write_as(rec::D_fit, fit.data(), 4 * n);

  ri_density_fit_request q{rec::Molecule, rec::Basis, rec::Basis2, rec::D_fit, rec::fit_A,
                           rec::fit_v,    rec::fit_s};
  q.count = 4;
  q.four = s.four;
  ri_density_fit_setup(q);
  // The master writes while the others wait: its stops end every process.
  run_master_only([&] {
    const int nfit = s.nfit;
    out_write_basis_group(rec::Molecule, rec::Basis2, "ndf", "sdf", "df>");
    std::printf("df>$dfit m=4 $end\n");
    out_write_matrix_group(rec::fit_A, "dfit", "A", "N", "df>", nullptr, 1e-15, 0, nfit, 0);
    out_write_matrix_group(rec::fit_v, "dfit", "v", "N", "df>", nullptr, 1e-15, 0, nfit, 4);
    out_write_matrix_group(rec::fit_s, "dfit", "s", "N", "df>", nullptr, 1e-15, 0, nfit, -1);
    for (const char* name : {rec::fit_s.text, rec::fit_v.text, rec::fit_A.text}) rec_free(name);
    // The loop leaves -h along z in "field"; without this reset a later reader would find that
    // field.
    const double zero[3] = {0.0, 0.0, 0.0};
    rec_write_as(rec::field, zero, 3);
  });
}

} // namespace talvero
