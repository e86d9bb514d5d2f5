// Residual report of a parametrisation (master only).
#include "models/model_fit/fit_report.hpp"

#include "models/model_fit/fit_objective.hpp"
#include "models/model_fit/fit_services.hpp"
#include "molecule/molecule_record.hpp"
#include "report/matrix_printers.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Square root of the sum of squares, so 3 and 4 give 5. A block of length zero gives 0.0, which
// lets callers print a field for an empty block without a test.
double fit_report_norm(const double* v, int len) {
  double s = 0.0;
  for (int i = 0; i < len; ++i) s += v[i] * v[i];
  return std::sqrt(s);
}

// Residual norms of one molecule's blocks on the molecule's line.
void fit_report_norms(const double* r, const fit_layout& L, const fit_ref_rec& ref, int flag_c,
                      int level) {
  // Offsets in L count from r, the start of this molecule's own slice; r[0], the energy, is
  // printed by the caller.
  std::printf(" g=%8.6lf", fit_report_norm(r + L.gradient, L.n_gradient));
  if (ref.deriv_level >= 2) {
    std::printf(" q=%8.6lf", fit_report_norm(r + L.dipole_derivs, L.n_dipole_derivs));
    std::printf(" h=%8.6lf", fit_report_norm(r + L.hessian, L.n_hessian));
  }
  std::printf(" r=%8.6lf", fit_report_norm(r + L.dipole, 3));
  std::printf(" a=%9.6lf", fit_report_norm(r + L.polarisability, 6));
  // A single number, printed with its sign rather than as a norm.
  std::printf(" c6=%9.6lf", r[L.c6]);
  std::printf(" p=%8.5lf", fit_report_norm(r + L.charges, L.n_charges));
  if (flag_c) {
    std::printf(" c=%8.6lf", fit_report_norm(r + L.mdf, L.n_mdf));
    std::printf(" cc=%8.4lf", fit_report_norm(r + L.mdf_pairs, L.n_mdf_pairs));
  }
  if (L.n_bonds > 0) std::printf(" b=%8.6lf", fit_report_norm(r + L.bonds, L.n_bonds));
  const int fock_blocks = ref.single ? 1 : 2;
  // Length of one packed symmetric matrix of order n, for instance 10 for n = 4.
  const int block = ref.n * (ref.n + 1) / 2;
  // A negative offset marks an absent block; it becomes null here so that no pointer before r is
  // formed.
  const double* mbf = L.mbf2 >= 0 ? r + L.mbf2 : nullptr;
  std::printf(" f=%8.6lf", level > 0 && mbf ? fit_report_norm(mbf, fock_blocks * block) : 0.0);
  // The D part follows all F blocks. With n = 4 and two spin sets, F takes entries 0 to 19 and D
  // entries 20 to 39.
  if (level >= 2 && mbf)
    std::printf(" d=%8.6lf", fit_report_norm(mbf + fock_blocks * block, fock_blocks * block));
  if (L.n_mbf_r > 0) std::printf(",%8.6lf", fit_report_norm(r + L.mbf_r, L.n_mbf_r));
  if (L.n_mbf_z > 0) std::printf(",%8.6lf", fit_report_norm(r + L.mbf_z, L.n_mbf_z));
}

// Every residual block of one molecule as a matrix.
void fit_report_blocks(const double* r, const fit_layout& L, const fit_ref_rec& ref, int flag_c,
                       int level) {
  const int N = ref.N;
  std::printf("\n g:\n");
  out_print_matrix(r + L.gradient, 3, N, 0);
  if (ref.deriv_level >= 2) {
    std::printf(" q:\n");
    out_print_matrix(r + L.dipole_derivs, 9, N, 0);
    std::printf(" h:\n");
    out_print_matrix(r + L.hessian, 3 * N, 0, 0);
  }
  std::printf(" r:\n");
  out_print_matrix(r + L.dipole, 3, 1, 0);
  std::printf(" a:\n");
  // A column count of 0 goes with packed triangular storage: order 3 here means the six numbers
  // whose norm the short form takes.
  out_print_matrix(r + L.polarisability, 3, 0, 0);
  std::printf(" c6=%9.6lf\n", r[L.c6]);
  std::printf(" p:");
  out_print_matrix(r + L.charges, 1, N, 0);
  if (flag_c) {
    std::printf(" c:\n");
    // Runs through the packed per-atom blocks. An atom with a negative order has no entries, so it
    // must not advance the position; order 2 takes 9 entries.
    int at = 0;
    for (int a = 0; a < N && a < static_cast<int>(ref.mdf_orders.size()); ++a) {
      const int l = ref.mdf_orders[static_cast<std::size_t>(a)];
      if (l < 0) continue;
      const int len = (l + 1) * (l + 1);
      // Stops before a block that would reach past the n_mdf entries of this section.
      if (at + len > L.n_mdf) break;
      out_print_matrix(r + L.mdf + at, 1, len, 0);
      at += len;
    }
    std::printf("W:\n");
    out_print_matrix(r + L.mdf_pairs, ref.G, 0, 0);
  }
  if (L.n_bonds > 0) {
    std::printf(" bo:\n");
    // A triangle of order N - 1 holds one value per atom pair: 6 for four atoms.
    out_print_matrix(r + L.bonds, N - 1, 0, 0);
  }
  const int block = ref.n * (ref.n + 1) / 2;
  const double* mbf = level > 0 && L.mbf2 >= 0 ? r + L.mbf2 : nullptr;
  const char* fock[2] = {ref.single ? " F:" : " Fa:", " Fb:"};
  const char* dens[2] = {ref.single ? " D:" : " Da:", " Db:"};
  const int sets = ref.single ? 1 : 2;
  for (int s = 0; s < sets; ++s) {
    std::printf("%s\n", fock[s]);
    if (mbf) out_print_matrix(mbf + s * block, ref.n, 0, 0);
  }
  if (level >= 2 && mbf) {
    for (int s = 0; s < sets; ++s) {
      std::printf("%s\n", dens[s]);
      // Skips the F blocks first: with two sets, the first D matrix is block 2 and the second
      // block 3.
      out_print_matrix(mbf + (sets + s) * block, ref.n, 0, 0);
    }
  }
  if (L.n_mbf_r > 0) {
    std::printf(" R:\n");
    // The order is itself a packed length: n = 4 gives order 10, hence a triangle of 55 values.
    out_print_matrix(r + L.mbf_r, block, 0, 0);
  }
  if (L.n_mbf_z > 0) {
    std::printf(" Z:\n");
    out_print_matrix(r + L.mbf_z, block, 0, 0);
  }
  // These residuals appear only in this detailed form; the one-line form has no field for them.
  if (L.n_esp > 0) {
    std::printf("v:\n");
    out_print_matrix(r + L.esp, L.n_esp, 1, 0);
  }
}

} // namespace

char qm_fit_status_mark(int status) {
  if (status == 0) return '.';
  if (status == 1) return '?';
  if (status == 2) return '*';
  return '!';
}

void qm_fit_print_results(const double* residuals, const double* reference,
                          const double* reactions, const double* x, const double* functions,
                          const double* targets, const double* seconds,
                          const molecule_rec* const* molecules, const fit_ref_rec* refs,
                          const char* const* names, const int* status,
                          const fit_param_rec* descriptors, const int* lists, int n, int nreact,
                          int nf, int nfunc, int flag_c, int level, int detail) {
  (void)molecules;
  // A negative count is clamped before the conversion to an unsigned size, which would otherwise
  // become huge.
  std::vector<double> error(static_cast<std::size_t>(nreact > 0 ? nreact : 0), 0.0);
  std::vector<double> refsum(error.size(), 0.0);
  std::printf("\n");
  // Start of the current molecule in both packed vectors. Each path through the loop must advance
  // it by that molecule's full length, or all later molecules are read from the wrong place.
  std::size_t at = 0;
  for (int k = 0; k < n; ++k) {
    const fit_ref_rec& ref = refs[k];
    const double* r = residuals + at;
    const double* e = reference + at;
    // Done before the skip below, so molecules without a printed line still count in the
    // reactions. Coefficients -1 and 1 with energy residuals 0.002 and 0.005 add up to an error of
    // 0.003.
    for (int i = 0; i < nreact; ++i) {
      const double c = reactions[static_cast<std::size_t>(i) * n + k];
      error[static_cast<std::size_t>(i)] += c * r[0];
      refsum[static_cast<std::size_t>(i)] += c * e[0];
    }
    // Such a molecule occupies 4 M + 1 entries, 41 for M = 10, and gets no line.
    if (ref.esp_mode < 0) {
      at += static_cast<std::size_t>(4 * ref.M + 1);
      continue;
    }
    // flag_c and level must be those the residuals were packed with, since they determine the
    // offsets and L.count.
    const fit_layout L = qm_fit_layout(ref, flag_c, level);
    std::printf(" %-24s %c E= %11.8lf", names[k], qm_fit_status_mark(status[k]), r[0]);
    if (detail)
      fit_report_blocks(r, L, ref, flag_c, level);
    else
      fit_report_norms(r, L, ref, flag_c, level);
    std::printf(" t=%5.2lf\n", seconds[k]);
    at += static_cast<std::size_t>(L.count);
  }
  if (nreact > 0) {
    const fit_input_services& io = qm_fit_input_services();
    // Checked only when there are reactions, so a run without them does not need the printer
    // installed.
    qm_fit_require_service(io.print_reaction != nullptr, "reaction printer");
    for (int i = 0; i < nreact; ++i) {
      std::printf(" react. %4d  E= %11.8lf (%12.8lf)", i + 1, error[static_cast<std::size_t>(i)],
                  refsum[static_cast<std::size_t>(i)]);
      io.print_reaction(names, reactions + static_cast<std::size_t>(i) * n, n);
      std::printf("\n");
    }
  }
  for (int f = 0; f < nfunc; ++f) {
    const double* row = functions + static_cast<std::size_t>(f) * nf;
    double z = 0.0;
    // The function value is linear in the free parameters: coefficients 1 and -1 give the
    // difference of two of them.
    for (int i = 0; i < nf; ++i) z += row[i] * x[i];
    double p = 0.0;
    qm_fit_penalty(&p, nullptr, nullptr, targets + 4 * f, z);
    std::printf(" fz=%11.8lf z=%11.8lf (", p, z);
    for (int i = 0; i < nf; ++i) {
      // Zero coefficients add nothing to z and are left out of the printed sum.
      if (row[i] == 0.0) continue;
      // The sign is printed apart from the magnitude, so -0.5 reads as a minus followed by 0.5.
      std::printf(row[i] > 0.0 ? " + " : " - ");
      std::printf("%4.1lf", std::fabs(row[i]));
      // A free parameter is shown under the name of the first descriptor in its list range.
      std::printf(" %-24s", descriptors[lists[i]].name);
    }
    std::printf(" )\n");
  }
  std::printf("\n");
  // Pushes the report out now, as redirected output may otherwise stay buffered.
  std::fflush(stdout);
}

} // namespace talvero
