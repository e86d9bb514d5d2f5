// A closed-shell molecule for the correlated-solver tests: the in-core SCF
// of the master, the stored AO integrals of every process, the AO Fock and
// coefficient records and every integral class of the conventional
// transformation.
#pragma once

#include "../small_reference.hpp"
#include "correlation/cc_kernels/integral_transformation.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "molecule/record_names.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <cstdint>
#include <vector>

namespace talvero::test::ccmol {

inline constexpr const char* kFock = rec::test::t_F;
inline constexpr const char* kCoef = rec::test::t_C;

// A transformed closed-shell system: the stored AO integrals, the Fock and
// coefficient records and (unless transform is false) every integral class
// of the transformation, the lowest ncore orbitals frozen.
struct molecule_system {
  int n = 0, nc = 0, No = 0, Nv = 0; // No: correlated occupied orbitals
  double escf = 0.0;
};

inline molecule_system prepare(const std::vector<test::StageAtom>& atoms, const char* basis, int nocc,
                                int ncore = 0, bool transform = true) {
  test::init_runtime(64, 64);
  // The timer table is laid out for the process count on first use: use it
  // on every process before the master works alone.
  timer_op("integral transformation", '0');
  // The in-core SCF serves one process: the master runs it as if alone.
  test::incore::Reference p;
  if (run_state.master) {
    const int nproc = run_state.nproc;
    run_state.nproc = 1;
    p = test::incore::scf_reference(atoms, basis, nocc, nocc, 1);
    run_state.nproc = nproc;
  }
  molecule_system m;
  message(&p.n, 1, MSG_INT, 0, 'b');
  message(&p.escf, 1, MSG_DOUBLE, 0, 'b');
  const int n = m.n = p.n;
  m.nc = ncore;
  m.No = nocc - ncore;
  m.Nv = n - nocc;
  m.escf = p.escf;
  test::capture_stdout([] {
    int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, 1e-14, 1, 1);
  });
  const std::int64_t np = std::int64_t(n) * (n + 1) / 2;
  rec_alloc(kFock, 8 * np);
  rec_alloc(kCoef, 8 * std::int64_t(n) * n);
  if (run_state.master) {
    std::vector<double> D(np, 0.0), J(np), K(np);
    for (int c = 0; c < nocc; ++c)
      for (int x = 0; x < n; ++x)
        for (int y = 0; y <= x; ++y) D[std::int64_t(x) * (x + 1) / 2 + y] += p.Ca[std::int64_t(c) * n + x] * p.Ca[std::int64_t(c) * n + y];
    int2e_incore_jk(J.data(), K.data(), D.data(), p.eri.data(), n);
    for (std::int64_t k = 0; k < np; ++k) J[k] += K[k] + p.H[k];
    rec_write(kFock, 0, J.data(), 8 * np);
    rec_write(kCoef, 0, p.Ca.data(), 8 * std::int64_t(n) * n);
  }
  if (!transform) return m;
  test::capture_stdout([&] {
    dcc_integral_transformation(dcc_standard_transformation_records(rec::VNNNN, kFock, kCoef), n,
                                m.nc, m.No, m.Nv, 1, 4, 0);
  });
  return m;
}

} // namespace talvero::test::ccmol
