// Atomic calculations and the derived records under several processes: the
// master solves and writes, every process takes part in the collective
// calls and receives the class counts.
#include "scf/atom/atomic_calculations.hpp"

#include "../integrals/stage_test_support.hpp"
#include "dft/functionals/functional_names.hpp"
#include "dft/record_names.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/atom/atom_defaults.hpp"
#include "scf/atom/atomic_records.hpp"
#include "scf/record_names.hpp"
#include "molecule/record_names.hpp"
#include "test_record_names.hpp"
#include "correlation/record_names.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace talvero {
namespace atomic_calculations_mpi_test {
namespace {

// Every process runs the whole body. The inputs are written on the master alone, while the driver
// and the three store calls sit outside the master branches because they are collective: moving
// one inside would leave the other processes out of the call.
TEST(AtomicCalculationsMpi, CollectiveDriverAndRecords) {
  const std::vector<test::StageAtom> atoms = {{8, 0.0, 0.0, 0.2217},
                                              {1, 0.0, 1.4309, -0.8867},
                                              {1, 0.0, -1.4309, -0.8867}};
  test::store_stage_inputs(atoms, "STO-3G");
  if (run_state.master) {
    const int zero = 0;
    for (const char* name : {rec::four, rec::Necp, rec::fit, rec::fitxc})
      rec_write(name, 0, &zero, 4);
    functional_rec f;
    xc_functional_record_init(&f);
    xc_functional_parse(&f, "PBE");
    xc_functional_resolve_cutoffs(&f, 1);
    rec_write(rec::functional, 0, &f, sizeof f);
    // Ten entries per atomic number, l = 0 to 9, for rows 0 to 105: oxygen's row starts at 80. The
    // atomic number indexes the row directly, so it must not be negative here.
    std::vector<int> active(1060), core(1060), occupation(1060);
    scf_atom_default_shells(active.data(), core.data(), occupation.data(), 105);
    std::vector<atom_config_rec> config(atoms.size());
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      atom_config_rec& a = config[i];
      // The record is stored as raw bytes, so fields not set below, and any padding, must be zero
      // as well.
      std::memset(static_cast<void*>(&a), 0, sizeof a);
      const int z = atoms[i].z;
      for (int l = 0; l < 10; ++l) {
        a.active[l] = active[static_cast<std::size_t>(10 * z + l)];
        a.core[l] = core[static_cast<std::size_t>(10 * z + l)];
        a.occupation[l] = occupation[static_cast<std::size_t>(10 * z + l)];
      }
      // Highest l with more active than core shells: p for oxygen, s for hydrogen.
      a.lmax_valence = z == 8 ? 1 : 0;
      a.diagonalize = 0;
    }
    rec_write(rec::Atoms, 0, config.data(),
              static_cast<std::int64_t>(config.size() * sizeof(atom_config_rec)));
  }
  test::capture_stdout([] { scf_atomic_calculations(0); });

  // Starting at -1 shows on each process that the counts really arrived, since 0 could be a
  // genuine count.
  int inner = -1, valence = -1;
  scf_store_atomic_orbital_blocks(rec::Molecule, rec::Basis, rec::Cnf, &inner, &valence);
  // Oxygen: 1s inner, 2s 2p valence; each hydrogen one valence orbital.
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(valence, 4 + 1 + 1);
  scf_store_atomic_density(rec::Molecule, rec::Basis, rec::D0);
  scf_store_function_classes(rec::Molecule, rec::Basis, rec::n_cov, rec::n_o1);
  if (run_state.master) {
    // Seven STO-3G functions: five on oxygen, one on each hydrogen.
    const auto occ = test::read_doubles(rec::n_o1, 7);
    double electrons = 0.0;
    for (double o : occ) electrons += o;
    EXPECT_DOUBLE_EQ(electrons, 10.0);
    // Oxygen comes first and its 1s is function 0, so listing core before active keeps the basis
    // order.
    EXPECT_EQ(test::read_ints(rec::n_cov, 7), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  } else {
    EXPECT_EQ(rec_exists(rec::D0), 0);
  }
}

} // namespace
}  // namespace atomic_calculations_mpi_test
} // namespace talvero
