#include "jobs/kept_orbitals.hpp"

#include "jobs/record_names.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <vector>

namespace talvero::correlated {

namespace {

// Header: basis functions, closed and active orbitals, active alpha and
// beta electrons, and 1 once orbitals are kept.
constexpr int kHeader = 6;

i64 kept_bytes(int N) { return 8 * (kHeader + i64{N} * N); }

std::vector<double> header_of(const Settings& c, const CasSettings& m) {
  return {double(c.s.nbasis), double(m.nc + m.nd), double(m.no), double(m.na), double(m.nb), 1.0};
}

// Master: evaluations of this job before the present one.
int evaluations_before() {
  int n = 0;
  if (rec_exists(rec::NEval)) rec_read_as(rec::NEval, &n, 1);
  return n;
}

} // namespace

void kept_orbitals_reserve(const Settings& c, const Plan& p) {
  if (!run_state.master) return;
  if (p.kind != reference_kind::cas_scf && p.kind != reference_kind::mcscf) return;
  if (rec_exists(rec::mc_kept)) return;
  rec_alloc(rec::mc_kept, kept_bytes(c.s.nbasis));
  const std::vector<double> none(kHeader, 0.0);
  rec_write_as(rec::mc_kept, none.data(), kHeader);
}

int kept_orbitals_start(const Settings& c, const CasSettings& m) {
  if (!run_state.master || !rec_exists(rec::mc_kept)) return 0;
  if (evaluations_before() == 0 || rec_size(rec::mc_kept) != kept_bytes(c.s.nbasis)) return 0;
  std::vector<double> h(kHeader);
  rec_read_as(rec::mc_kept, h.data(), kHeader);
  if (h != header_of(c, m)) return 0;
  const i64 N2 = i64{c.s.nbasis} * c.s.nbasis;
  std::vector<double> C(static_cast<std::size_t>(N2));
  rec_read(rec::mc_kept, 8 * kHeader, C.data(), 8 * N2);
  rec_write(rec::Ca, 0, C.data(), 8 * N2);
  return 1;
}

void kept_orbitals_keep(const Settings& c, const CasSettings& m) {
  // A record of another size (an earlier job's basis) is left alone: this
  // job then starts every evaluation from its Hartree-Fock orbitals.
  if (!run_state.master || rec_size(rec::mc_kept) != kept_bytes(c.s.nbasis)) return;
  const i64 N2 = i64{c.s.nbasis} * c.s.nbasis;
  std::vector<double> C(static_cast<std::size_t>(N2));
  rec_read(rec::Ca, 0, C.data(), 8 * N2);
  rec_write_as(rec::mc_kept, header_of(c, m).data(), kHeader);
  rec_write(rec::mc_kept, 8 * kHeader, C.data(), 8 * N2);
}

} // namespace talvero::correlated
