#include "correlation/spin_orbital/so_entry.hpp"

#include "correlation/spin_orbital/so_dispatch.hpp"
#include "correlation/spin_orbital/so_drivers.hpp"
#include "correlation/spin_orbital/so_stops.hpp"
#include "correlation/spin_orbital_ionised/so_ip_drivers.hpp"

#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace talvero {

namespace {

std::string theory(std::string_view word) { return "S_" + std::string(word); }

double mib(double bytes) { return bytes / 1048576.0; }

// The records and the work space of the run fit into the store and the
// memory stack.
void check_room(const so_testbed_args& a, const so_orbitals& o, so_method m) {
  const so_dims d = o.dims();
  const double records = double(so_record_set_bytes(d)) + double(so_blocks_store_bytes(o));
  const double work =
      8.0 * double(std::max({so_blocks_work_doubles(o), so_method_work_doubles(m, d),
                            so_ip_work_doubles(m, d)}));
  std::int64_t left = 0;
  mem(&left, 0, 'm');
  const std::int64_t store = rec_free_space();
  if (work <= double(left) && records <= double(store)) return;
  std::printf("\n theory %s needs %.0lf MB of work space and %.0lf MB of records; the memory"
              " stack has %.0lf MB and the record store %.0lf MB left\n",
              theory(a.word).c_str(), mib(work), mib(records), mib(double(left)),
              mib(double(store)));
  run_abort();
}

} // namespace

void so_stop_zero_denominator(const char* what) {
  std::printf("\n an orbital-energy denominator of the %s vanishes: occupied and virtual"
              " orbital energies meet, as in a partly filled degenerate shell, and the"
              " spin-orbital amplitudes are undefined; give a reference whose occupied and"
              " virtual levels lie apart (another charge or multiplicity, or unrestricted"
              " orbitals, restrict=0 in $scf)\n",
              what);
  run_abort();
}

void so_check_method_word(std::string_view word, int NE, int IE) {
  const so_method_word* w = so_find_method(word, NE);
  if (!w) {
    if (run_state.master) {
      std::printf("\n theory %s: the spin-orbital family has no method \"%s\"; its methods"
                  " are",
                  theory(word).c_str(), std::string(word).c_str());
      std::string_view last;
      for (const so_method_word& m : so_method_words()) {
        if (m.word == last) continue;
        std::printf(" %s", std::string(m.word).c_str());
        last = m.word;
      }
      std::printf(" (upper case, after \"S_\")\n");
    }
    run_stop_all();
  }
  // Every word of the family has its driver and follow-up (the dispatch
  // tests check the table).
  if (!so_method_available(*w, so_default_drivers(), IE)) run_abort();
}

double run_spin_orbital_testbed(const so_testbed_args& a) {
  const std::string name = theory(a.word);
  if (run_state.nproc != 1) {
    if (run_state.master) std::printf("\n theory %s runs on one process only"
                                      ": start the job with mpiexec -n 1\n", name.c_str());
    run_stop_all();
  }
  if (!a.sources.ao_integrals) {
    std::printf("\n theory %s: the spin-orbital family needs the stored two-electron"
                " integrals; use direct=0\n",
                name.c_str());
    run_abort();
  }
  so_check_method_word(a.word, a.NE, a.IE);
  const so_orbitals o{a.N, a.ncore, a.na, a.nb};
  const so_dims d = o.dims();
  std::printf(" No=%2d, Nv=%2d\n", d.no, d.nv);
  std::printf(" NE=%2d, IE=%2d\n", a.NE, a.IE);
  std::fflush(stdout);
  const so_method_word* w = so_find_method(a.word, a.NE);
  so_ip_check_states(w->method, a.NE, d);
  check_room(a, o, w->method);
  // The CC2 excited state follows CIS root IE: there are Nv No of them.
  if (w->follow_up == so_follow_up::cc2_excited && a.IE > d.vo()) {
    std::printf("\n CC2: target state IE = %d, but there are only %lld singles excitations\n",
                a.IE, static_cast<long long>(d.vo()));
    run_abort();
  }

  // The excited states of CCSDSD start from CIS vectors: at least one state
  // above the ground state and no more than there are singles.
  if (w->method == so_method::ccsdsd || w->method == so_method::ccsdsd_n8) {
    if (a.NE < 2) {
      std::printf("\n theory %s: state=IE,NE with NE = %d counts the ground state and the"
                  " excited states; give NE >= 2\n",
                  name.c_str(), a.NE);
      run_abort();
    }
    if (a.NE - 1 > d.vo()) {
      std::printf("\n theory %s: %d excited states asked for (NE = %d), but there are only"
                  " %lld singles excitations\n",
                  name.c_str(), a.NE - 1, a.NE, static_cast<long long>(d.vo()));
      run_abort();
    }
  }

  const so_record_set r = so_default_records();
  so_create_records(r, d);
  so_build_spin_orbital_blocks(r, a.sources, o);
  double energy = 0.0;
  so_call call;
  call.records = r;
  call.energy = &energy;
  call.dims = d;
  call.IE = a.IE;
  call.NE = a.NE;
  dispatch_spin_orbital_method(a.word, call, so_default_drivers());
  so_free_records(r);
  // A word without an energy of its own never hands the reference energy on
  // as its result: the printed output is all it gives.
  if (!w->no_energy.empty()) {
    std::printf("\n theory %s stores no energy (%s): no energy is reported\n", name.c_str(),
                std::string(w->no_energy).c_str());
    std::fflush(stdout);
    run_abort();
  }
  return energy;
}

} // namespace talvero
