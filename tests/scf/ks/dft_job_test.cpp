// The job records of the DFT/SCF job as the SCF level reads them: present
// records, the defaults of missing optional ones, negative counts, the
// frequency block and the closed-shell flag. The standard SCF itself is
// exercised end to end (tests/e2e/dft_energy_test.cpp).
#include "scf/ks/dft_job.hpp"

#include "dft/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace talvero {
namespace dft_job_test {
namespace {

void write_int(const char* name, int v) { rec_write(name, 0, &v, 4); }

functional_rec pbe() {
  functional_rec f;
  xc_functional_record_init(&f);
  xc_functional_parse(&f, "PBE");
  return f;
}

// The records every job has: "scf_data" and "functional".
void write_required(int restrict_, int na, int nb) {
  scf_data_rec s{};
  s.natom = 3;
  s.na = na;
  s.nb = nb;
  s.nbasis = 24;
  s.restrict_ = restrict_;
  s.iterations[0] = 32;
  rec_write(rec::scf_data, 0, &s, sizeof s);
  const functional_rec f = pbe();
  rec_write(rec::functional, 0, &f, sizeof f);
}

TEST(ScfDftJobInput, MissingOptionalRecordsKeepTheDefaults) {
  test::init_runtime(8, 8);
  write_required(0, 5, 4);
  scf_dft_job_input in;
  scf_dft_read_job_input(in);
  EXPECT_EQ(in.scf.nbasis, 24);
  EXPECT_EQ(in.scf.iterations[0], 32);
  EXPECT_EQ(in.state_index, 0);
  EXPECT_EQ(in.state_count, 0);
  EXPECT_EQ(in.polariz + in.magnetic + in.nwave + in.grid_adapt + in.direct + in.v_alg, 0);
  EXPECT_EQ(in.field[0], 0.0);
  EXPECT_EQ(in.field[2], 0.0);
  EXPECT_EQ(std::string(in.scfsave), "");
  EXPECT_EQ(in.closed, 0);
  ASSERT_NE(in.states_and_waves, nullptr);
  mem(in.states_and_waves, 0, -1);
}

TEST(ScfDftJobInput, PresentRecordsCountsAndTheFrequencyBlock) {
  struct Case {
    int restrict_, na, nb, state_count, nwave;
    int closed, kept_states, kept_waves;
  } cases[] = {
      {1, 5, 5, 2, 2, 1, 2, 2},   // closed shell, states and frequencies
      {1, 5, 4, 0, 1, 0, 0, 1},   // restricted open shell
      {0, 5, 5, -3, -1, 0, 0, 0}, // unrestricted; negative counts become zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.restrict_) + " " + std::to_string(c.na) + " " +
                 std::to_string(c.nb));
    test::init_runtime(8, 8);
    write_required(c.restrict_, c.na, c.nb);
    const int state[3] = {2, 0, c.state_count};
    rec_write(rec::state, 0, state, sizeof state);
    write_int(rec::polariz, 1);
    write_int(rec::magnetic, 1);
    write_int(rec::nwave, c.nwave);
    write_int(rec::grid_adapt, 1);
    write_int(rec::direct, 1);
    write_int(rec::v_alg, 3);
    const double field[3] = {0.0, 0.0, 0.01};
    rec_write(rec::field, 0, field, sizeof field);
    char save[128] = "orbitals.bin";
    rec_write(rec::scfsave, 0, save, sizeof save);
    const double wave[2] = {0.05, 0.1};
    rec_write(rec::wave, 0, wave, sizeof wave);

    scf_dft_job_input in;
    scf_dft_read_job_input(in);
    EXPECT_EQ(in.state_index, 2);
    EXPECT_EQ(in.state_count, c.kept_states);
    EXPECT_EQ(in.nwave, c.kept_waves);
    EXPECT_EQ(in.polariz, 1);
    EXPECT_EQ(in.magnetic, 1);
    EXPECT_EQ(in.grid_adapt, 1);
    EXPECT_EQ(in.direct, 1);
    EXPECT_EQ(in.v_alg, 3);
    EXPECT_EQ(in.field[2], 0.01);
    EXPECT_EQ(std::string(in.scfsave), "orbitals.bin");
    EXPECT_EQ(in.closed, c.closed);
    const functional_rec f = pbe();
    EXPECT_EQ(0, std::memcmp(&in.functional, &f, sizeof f));
    // The frequencies follow the state slots.
    ASSERT_NE(in.states_and_waves, nullptr);
    for (int k = 0; k < c.kept_waves; ++k)
      EXPECT_EQ(in.states_and_waves[c.kept_states + k], wave[k]);
    mem(in.states_and_waves, 0, -1);
  }
}

} // namespace
}  // namespace dft_job_test
} // namespace talvero
