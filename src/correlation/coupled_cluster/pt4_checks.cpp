// The PT4 solver call and its finite-difference checks.
#include "correlation/coupled_cluster/pt4_checks.hpp"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

constexpr double kStep = 1e-4;

// A record set without what the call needs is a fault of the caller, seen
// by every process alike.
void refuse(const char* who, const char* what) {
  if (run_state.master) {
    std::printf("\n %s: %s\n", who, what);
    std::fflush(stdout);
  }
  run_stop_all();
}

void require_fock_blocks(const dcc_mp_records& r, const char* who) {
  if (r.Foo == nullptr || r.Fvv == nullptr)
    refuse(who, "the occupied and virtual Fock blocks are required");
}

// The correlation energy of one energy-only solver run, on the master.
double pt4_energy(const dcc_mp_records& r, const dcc_mp_sizes& s, const double* reference) {
  dcc_mp_records q = r;
  q.energy_only = true;
  double total = 0.0;
  return dcc_solve_mp(dcc_mp_order::mp4sdtq, q, s, reference, &total).ec;
}

// Master: elements (j,i) and (i,j) of the n x n record set to x.
void set_pair(const char* name, int n, int j, int i, double x) {
  if (!run_state.master) return;
  rec_write(name, 8 * (std::int64_t(i) * n + j), &x, 8);
  rec_write(name, 8 * (std::int64_t(j) * n + i), &x, 8);
}

// Master: one element of a record.
double read_element(const char* name, std::int64_t k) {
  double x = 0.0;
  if (run_state.master) rec_read(name, 8 * k, &x, 8);
  return x;
}
void write_element(const char* name, std::int64_t k, double x) {
  if (run_state.master) rec_write(name, 8 * k, &x, 8);
}

// The integral and Fock records from the coefficients (no header), then the
// zeroth-order energies copied back over the Fock diagonals.
void transform(const dcc_pt4_transformation& t, const dcc_mp_records& r, const dcc_mp_sizes& s) {
  const int level = s.direct != 0 ? 3 : 4;
  dcc_integral_transformation(t.records, s.n, s.nc, s.No, s.Nv, 1, level, 0);
  if (!run_state.master) return;
  std::vector<double> e(static_cast<std::size_t>(s.n));
  rec_read(t.orb_energy, 0, e.data(), 8 * std::int64_t(s.n));
  rec_write(r.eo, 0, e.data() + s.nc, 8 * std::int64_t(s.No));
  rec_write(r.ev, 0, e.data() + s.nc + s.No, 8 * std::int64_t(s.Nv));
}

} // namespace

dcc_mp_energies dcc_solve_pt4(const dcc_mp_records& r, const dcc_mp_sizes& s,
                              const double* reference, double* total) {
  require_fock_blocks(r, "PT4 solver");
  if (!r.energy_only && (r.Doo == nullptr || r.Dvv == nullptr || r.do_ == nullptr ||
                         r.dv == nullptr))
    refuse("PT4 solver", "the one-particle density records are required");
  return dcc_solve_mp(dcc_mp_order::mp4sdtq, r, s, reference, total);
}

std::vector<double> dcc_pt4_check_doo(const dcc_mp_records& r, const dcc_mp_sizes& s,
                                      const double* reference) {
  require_fock_blocks(r, "PT4 check of the occupied density");
  const int No = s.No;
  std::vector<double> out;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j <= i; ++j) {
      const double x = read_element(r.Foo, std::int64_t(i) * No + j);
      set_pair(r.Foo, No, j, i, x + kStep);
      const double ep = pt4_energy(r, s, reference);
      set_pair(r.Foo, No, j, i, x - kStep);
      const double em = pt4_energy(r, s, reference);
      set_pair(r.Foo, No, j, i, x);
      double d = (ep - em) / (2.0 * kStep);
      if (j != i) d *= 0.5;
      if (run_state.master) {
        std::printf("Doo(%2d,%2d)=%14.11lf\n", j, i, d);
        std::fflush(stdout);
        out.push_back(d);
      }
    }
  return out;
}

std::vector<double> dcc_pt4_check_yno(const dcc_mp_records& r, const dcc_mp_sizes& s,
                                      const dcc_pt4_transformation& t, const double* reference) {
  require_fock_blocks(r, "PT4 check of the orbital-coefficient derivatives");
  std::vector<double> out;
  const int N = s.n;
  if (s.nc >= N) return out;
  const char* C = t.records.coef;
  for (int m = s.nc; m < N; ++m)
    for (int row = 0; row < N; ++row) {
      const std::int64_t k = std::int64_t(m) * N + row;
      const double x = read_element(C, k);
      write_element(C, k, x + kStep);
      transform(t, r, s);
      const double ep = pt4_energy(r, s, reference);
      write_element(C, k, x - kStep);
      transform(t, r, s);
      const double em = pt4_energy(r, s, reference);
      write_element(C, k, x);
      const double d = (ep - em) / (2.0 * kStep);
      if (run_state.master) {
        std::printf("Yno(%2d,%2d)=%14.11lf\n", row, m, d);
        std::fflush(stdout);
        out.push_back(d);
      }
    }
  // The records of the unperturbed coefficients again.
  transform(t, r, s);
  return out;
}

} // namespace talvero
