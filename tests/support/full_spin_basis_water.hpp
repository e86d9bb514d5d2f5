// Water (bohr) jobs for the full-spin-basis family, and the family's
// spin-basis arrays of the last job's molecule: the spin-blocked overlap and
// core Hamiltonian, the integrals (computed once more, the job freed its
// own) and the spin orbitals of the restricted reference "Ca"; blocks read
// back from the printed output.
#pragma once

#include "correlation/spin_orbital_full/sn_records.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "jobs/task_dispatch.hpp"
#include "molecule/record_names.hpp"
#include "records.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::test {

// Charge, x, y, z.
inline constexpr double kSpinWaterAtoms[3][4] = {
    {8, 0, 0, 0.2217}, {1, 0, 1.4309, -0.8867}, {1, 0, -1.4309, -0.8867}};

inline double spin_water_nuclear_repulsion() {
  double e = 0.0;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < a; ++b) {
      const double dx = kSpinWaterAtoms[a][1] - kSpinWaterAtoms[b][1],
                   dy = kSpinWaterAtoms[a][2] - kSpinWaterAtoms[b][2],
                   dz = kSpinWaterAtoms[a][3] - kSpinWaterAtoms[b][3];
      e += kSpinWaterAtoms[a][0] * kSpinWaterAtoms[b][0] / std::sqrt(dx * dx + dy * dy + dz * dz);
    }
  return e;
}

// Runs an energy job of the theory word on water in the store as it is
// (no new runtime); returns the printed output.
inline std::string run_spin_water_job(const std::string& word, const std::string& core,
                                      const std::string& basis = "STO-3G") {
  setenv("basis", (source_dir() + "/data/basis").c_str(), 1);
  std::ostringstream input;
  input << "$control task=energy theory=" << word << " basis=" << basis << " $end\n"
        << "$scf convergence=1e-10 core=" << core << " $end\n$integral cutij=1e-14 $end\n"
        << "$molecule units=b\n cartesian\n";
  for (const auto& a : kSpinWaterAtoms)
    input << " " << a[0] << " " << a[1] << " " << a[2] << " " << a[3] << "\n";
  input << "$end\n";
  set_input(input.str());
  return capture_stdout([] { job_run_task(); });
}

struct SpinBasisArrays {
  int n = 0;
  std::vector<double> S, H, V, C; // n x n, n x n, n^4, n x n
};

// The family's arrays over the last job's N basis functions (restricted
// reference, Na' = Nb' = Nocc - Nc); work records freed again.
inline SpinBasisArrays spin_basis_arrays(const so_nn_counts& counts) {
  const int n = counts.n();
  const std::int64_t n2 = std::int64_t(n) * n;
  so_nn_record_set r{};
  r.Cno = rec::test::snCno;
  r.Snn = rec::test::snSnn;
  r.Hnn = rec::test::snHnn;
  r.Vnnnn = rec::test::snVnnnn;
  for (record_name<double> x : {r.Cno, r.Snn, r.Hnn}) rec_alloc(x, 8 * n2);
  rec_alloc(r.Vnnnn, 8 * n2 * n2);
  capture_stdout([] {
    int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::itVNNNN, no_record, 0, 1e-14,
                        1, 1);
  });
  so_nn_setup_records(r, {rec::S, rec::H, rec::itVNNNN, {}, {}, rec::Ca, rec::Ca}, counts);
  SpinBasisArrays a;
  a.n = n;
  a.S = read_doubles(r.Snn, n2);
  a.H = read_doubles(r.Hnn, n2);
  a.V = read_doubles(r.Vnnnn, n2 * n2);
  a.C = read_doubles(r.Cno, n2);
  rec_free(rec::itVNNNN);
  for (record_name<double> x : {r.Vnnnn, r.Hnn, r.Snn, r.Cno}) rec_free(x);
  return a;
}

// The rows of values printed after the label line, row by row.
inline std::vector<double> printed_spin_block(const std::string& out, const std::string& label,
                                              int rows, int cols) {
  const std::size_t at = out.find("\n" + label + "\n");
  EXPECT_NE(at, std::string::npos) << label;
  std::vector<double> x(std::size_t(rows * cols), 0.0);
  if (at == std::string::npos) return x;
  std::istringstream in(out.substr(at + label.size() + 2));
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) in >> x[std::size_t(i + rows * j)];
  EXPECT_TRUE(bool(in)) << label;
  return x;
}

} // namespace talvero::test
