// Conventional Hartree-Fock loop on several processes: the converged
// closed-shell and unrestricted energies equal the reference table whatever
// the process count, and every process returns the same status and energy.
#include "scf/hf/hf_loops.hpp"

#include "../hf_loops_test_support.hpp"
#include "runtime/message.hpp"
#include "input/record_names.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace hf_loops_mpi_test {
namespace {

struct MpiCase {
  const char* name;
  std::vector<test::hf::AngstromAtom> (*atoms)();
  const char* set;
  int Na, Nb, restricted;
  double total;
};

// Master: frees the records that exist, newest (last in the list) first.
void free_existing(const std::vector<const char*>& names) {
  if (!run_state.master) return;
  for (auto it = names.rbegin(); it != names.rend(); ++it)
    if (rec_exists(*it)) rec_free(*it);
}

TEST(HfLoopsMpi, EnergyIsIndependentOfTheProcessCount) {
  const MpiCase cases[] = {
      {"water STO-3G RHF", test::hf::water, "STO-3G", 5, 5, 1, -74.96302313852732},
      {"OH cc-pVDZ UHF", test::hf::hydroxyl, "cc-pVDZ", 5, 4, 0, -75.39384603346424},
  };
  const test::hf::HfNames r{"hm_"};
  for (const MpiCase& c : cases) {
    SCOPED_TRACE(c.name);
    const test::hf::HfSystem s = test::hf::hf_prepare(test::hf::to_bohr(c.atoms()), c.set, r);
    test::hf::hf_core_guess(s.n, r, !c.restricted);
    const auto h = test::hf::hf_run(s.n, s.enuc, c.Na, c.Nb, c.restricted, 100, 1e-8, 0, r);
    EXPECT_EQ(h.status, SCF_HF_CONVERGED) << "processes " << run_state.nproc << "\n" << h.out;
    EXPECT_NEAR(h.e_total, c.total, 1e-7) << "processes " << run_state.nproc;
    // The same status and energy on every process as on the master.
    double mine[2] = {double(h.status), h.e_total}, master[2] = {mine[0], mine[1]};
    message(master, 2, MSG_DOUBLE, 0, 'b');
    EXPECT_EQ(mine[0], master[0]);
    EXPECT_EQ(mine[1], master[1]);

    // VNNNN is every process's own record; the rest live on the master.
    if (!run_state.master && rec_exists(r(rec::VNNNN))) rec_free(r(rec::VNNNN));
    free_existing({r(rec::Molecule), r(rec::Nbasis), r(rec::Basis), r(rec::S), r(rec::H), r(rec::QNN), r(rec::VNNNN),
                   r(rec::Ca), r(rec::Cb), r(rec::ea), r(rec::Da), r(rec::Fa), r(rec::eb), r(rec::Db), r(rec::Fb),
                   r(rec::D), r(rec::W), r(rec::FJ)});
  }
}

} // namespace
}  // namespace hf_loops_mpi_test
} // namespace talvero
