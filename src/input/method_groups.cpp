// Method groups of the input: starting guess, NDDO1 orbitals, CI, MCSCF and
// the electrostatic-potential map.
#include "input/method_groups.hpp"

#include "correlation/coupled_cluster/amplitude_solvers.hpp"
#include "dft/grids/grid_counts.hpp"
#include "input/record_names.hpp"
#include "input/scf_settings.hpp"
#include "report/record_names.hpp"
#include "properties/record_names.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/atom/model_densities.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <numeric>
#include <string_view>
#include <vector>

namespace talvero {

namespace {

template <class T>
void write_value_method_groups(const char* name, const T& value) {
  rec_write(name, 0, &value, sizeof value);
}

template <class T>
void write_array_method_groups(const char* name, const std::vector<T>& v, std::int64_t count) {
  static T empty{};
  rec_write(name, 0, count > 0 ? v.data() : &empty, count * static_cast<std::int64_t>(sizeof(T)));
}

template <class T>
T read_value_method_groups(const char* name) {
  T value{};
  rec_read(name, 0, &value, sizeof value);
  return value;
}

void read_group_or_stop(const char* group, std::initializer_list<InpKey> rows) {
  if (inp_read_group(stdin, group, rows) != 0) run_abort();
}

// Orbital dimension given by the key n of the group `ce` (default m). The
// coefficient arrays are sized from it, so it is read before them; the other
// keys are accepted and skipped here.
int ce_dimension(int m, const char* const* other_keys, int count) {
  std::vector<InpKey> rows{{"n", INP_INT, 1, &m}};
  for (int k = 0; k < count; ++k) rows.push_back({other_keys[k], INP_DOUBLE, 0, nullptr});
  if (inp_read_group(stdin, "ce", rows.data(), static_cast<int>(rows.size())) != 0) run_abort();
  // The m x m coefficient count is held in an int.
  if (m < 0 || m > 46340) {
    std::printf("\n ce: n = %d?\n", m);
    run_abort();
  }
  return m;
}

std::size_t square(int m) { return static_cast<std::size_t>(m) * static_cast<std::size_t>(m); }

// A record of count zero doubles made without an array of that size: in a
// store held in memory the record comes zeroed; in files it is written one
// block of zeros at a time (the default NDDO1 coefficient table has (16 N)^2
// doubles, 2 GiB at 1000 atoms).
void write_zeros_method_groups(const char* name, std::int64_t count) {
  const std::int64_t bytes = count * static_cast<std::int64_t>(sizeof(double));
  if (rec_place(name, bytes)) return;
  rec_alloc(name, bytes);
  constexpr std::int64_t kBlock = std::int64_t{1} << 17; // doubles per write (1 MiB)
  const std::vector<double> zeros(static_cast<std::size_t>(std::min(count, kBlock)), 0.0);
  for (std::int64_t at = 0; at < count; at += kBlock) {
    const std::int64_t k = std::min(kBlock, count - at);
    rec_write(name, at * static_cast<std::int64_t>(sizeof(double)), zeros.data(),
              k * static_cast<std::int64_t>(sizeof(double)));
  }
}

} // namespace

void inp_read_guess() {
  if (!run_state.master) return;
  const int nbasis = std::max(read_value_method_groups<int>(rec::Nbasis), 0);
  const int restrict_ = read_value_method_groups<int>(rec::restrict);
  const int n = 2 * nbasis;

  // 1. Defaults.
  char type[15] = {};
  std::vector<double> a(SCF_GUESS_ELEMENTS);
  scf_guess_default_exponents(a.data());
  std::vector<int> order_a(static_cast<std::size_t>(n)), order_b(static_cast<std::size_t>(n));
  std::iota(order_a.begin(), order_a.end(), 1);
  std::iota(order_b.begin(), order_b.end(), 1);
  int read = 0, gradient = -1, mix = 0, localize = 0;

  // 2. Group `guess`; the table order decides abbreviations.
  read_group_or_stop("guess", {{"type", INP_STRING, 15, type},
                               {"a", INP_DOUBLE, SCF_GUESS_ELEMENTS, a.data()},
                               {"n", INP_INT, n, order_a.data()},
                               {"na", INP_INT, n, order_a.data()},
                               {"nb", INP_INT, n, order_b.data()},
                               {"read", INP_INT, 1, &read},
                               {"gradient", INP_INT, 1, &gradient},
                               {"mix", INP_INT, 1, &mix},
                               {"localize", INP_INT, 1, &localize}});

  // 3.
  for (int& i : order_a) --i;
  for (int& i : order_b) --i;
  if (restrict_) {
    order_b = order_a;
    mix = 0;
  }

  // 4. Guess type code.
  int code = 0;
  if (read > 0) {
    code = -1;
  } else if (read < 0) {
    code = -2;
  } else {
    inp_to_upper(type);
    const std::string_view t(type);
    if (t == "NEW" || t.empty())
      code = 2;
    else if (t == "OLD")
      code = 1;
    else if (t == "F")
      code = -3;
    else if (t == "SKIP")
      code = 0;
    else {
      std::printf("typ=%s\n", type);
      run_abort();
    }
  }

  // 5.
  write_value_method_groups(rec::guess_type, code);
  write_value_method_groups(rec::guess_mix, mix);
  write_value_method_groups(rec::guess_loc, localize);
  write_value_method_groups(rec::guess_g, gradient);
  write_array_method_groups(rec::guess_a, a, SCF_GUESS_ELEMENTS);
  write_array_method_groups(rec::guess_na, order_a, n);
  write_array_method_groups(rec::guess_nb, order_b, n);

  // 6. Orbitals given in the input.
  if (read < 0) {
    static const char* const keys[] = {"c", "e", "ca", "ea", "cb", "eb"};
    const int m = ce_dimension(n, keys, 6);
    std::vector<double> ca(square(m)), ea(static_cast<std::size_t>(m));
    std::vector<double> cb(square(m)), eb(static_cast<std::size_t>(m));
    const int mm = m * m;
    read_group_or_stop("ce", {{"n", INP_INT, 1, nullptr},
                              {"c", INP_DOUBLE, mm, ca.data()},
                              {"e", INP_DOUBLE, m, ea.data()},
                              {"ca", INP_DOUBLE, mm, ca.data()},
                              {"ea", INP_DOUBLE, m, ea.data()},
                              {"cb", INP_DOUBLE, mm, cb.data()},
                              {"eb", INP_DOUBLE, m, eb.data()}});
    if (std::all_of(cb.begin(), cb.end(), [](double v) { return v == 0.0; })) {
      cb = ca;
      eb = ea;
    }
    write_array_method_groups(rec::guess_Ca, ca, mm);
    write_array_method_groups(rec::guess_Cb, cb, mm);
    write_array_method_groups(rec::guess_ea, ea, m);
    write_array_method_groups(rec::guess_eb, eb, m);
  }
}

void inp_read_ce() {
  if (!run_state.master) return;
  const int natom = std::max(read_value_method_groups<int>(rec::Natom), 0);
  const int n = 16 * natom;

  // 1. Orbital order.
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 1);
  read_group_or_stop("order", {{"n", INP_INT, n, order.data()}});
  for (int& i : order) --i;
  write_array_method_groups(rec::guess_na, order, n);

  // 2. Orbitals, with the dimension as read. Without the group the table is
  // m x m zeros, made without holding it.
  static const char* const keys[] = {"c", "e"};
  const int m = ce_dimension(n, keys, 2);
  std::rewind(stdin);
  if (!inp_find_group(stdin, "ce", 1)) {
    write_value_method_groups(rec::guess_nc, m);
    write_zeros_method_groups(rec::guess_Ca, static_cast<std::int64_t>(square(m)));
    write_array_method_groups(rec::guess_ea, std::vector<double>(static_cast<std::size_t>(m), 0.0), m);
    return;
  }
  std::vector<double> c(square(m), 0.0), e(static_cast<std::size_t>(m), 0.0);
  const int mm = m * m;
  read_group_or_stop("ce", {{"n", INP_INT, 1, nullptr},
                            {"c", INP_DOUBLE, mm, c.data()},
                            {"e", INP_DOUBLE, m, e.data()}});
  write_value_method_groups(rec::guess_nc, m);
  write_array_method_groups(rec::guess_Ca, c, mm);
  write_array_method_groups(rec::guess_ea, e, m);
}

void inp_read_ci() {
  if (!run_state.master) return;
  scf_data_rec scf{};
  rec_read_as(rec::scf_data, &scf, 1);
  int ndiis[2] = {5, dcc_diis_states};
  int iterations = scf.iterations[0];
  int v4 = 0;
  double ecut = 1e-8;
  // Every key has its range: the amplitude and first-order solvers hold at
  // most dcc_max_diis DIIS vectors and the excited-state solver at most
  // dcc_max_diis_states (checked below, one range per value), v4 chooses
  // one of two ladders, and the local domain threshold is not negative.
  // The iteration limit takes any whole number: CCD&MP2 gives its MP2
  // start alone for 0 or less, the other solvers stop naming the key.
  read_group_or_stop("ci", {{"ndiis", INP_INT, 2, ndiis},
                            {"iterations", INP_INT, 1, &iterations},
                            {"v4", INP_INT, 1, &v4, 0, 1},
                            {"ecut", INP_DOUBLE, 1, &ecut, 0}});
  const int largest[2] = {dcc_max_diis, dcc_max_diis_states};
  const char* const solvers[2] = {"the amplitude and first-order solvers",
                                  "the excited-state solver"};
  for (int k = 0; k < 2; ++k) {
    if (ndiis[k] >= 1 && ndiis[k] <= largest[k]) continue;
    std::printf("*** error in '$ci' reading variable 'ndiis'\n");
    std::printf(" 'ndiis' takes 1 to %d, not %d (its %s value: %s)\n", largest[k], ndiis[k],
                k == 0 ? "first" : "second", solvers[k]);
    run_abort();
  }
  write_value_method_groups(rec::ci_ndiis, ndiis);
  write_value_method_groups(rec::ci_Niter, iterations);
  write_value_method_groups(rec::ci_v4, v4);
  write_value_method_groups(rec::ci_ecut, ecut);
}

void inp_read_mcscf() {
  if (!run_state.master) return;
  const int na_total = read_value_method_groups<int>(rec::Na);
  const int nb_total = read_value_method_groups<int>(rec::Nb);
  const int ncore = read_value_method_groups<int>(rec::Ncore);
  const int nbasis = std::max(read_value_method_groups<int>(rec::Nbasis), 0);

  // 1. Group `mcscf`. The orbital counts lie within the electrons and the
  //    basis (-1: the default), so that the counts derived below stay small.
  int core = ncore, occupied = -1, virt = -1, excitation = -1, program = 0;
  double convergence[2] = {1e-6, 1e-6};
  int iterations = 32, diagonalize = 1;
  const double electrons = static_cast<double>(na_total) + nb_total;
  read_group_or_stop("mcscf", {{"core", INP_INT, 1, &core, 0, static_cast<double>(nb_total)},
                               {"occupied", INP_INT, 1, &occupied, -1, static_cast<double>(na_total)},
                               {"virtual", INP_INT, 1, &virt, -1, static_cast<double>(nbasis)},
                               {"excitation", INP_INT, 1, &excitation, -1, electrons},
                               {"program", INP_INT, 1, &program},
                               {"convergence", INP_DOUBLE, 2, convergence},
                               {"iterations", INP_INT, 1, &iterations},
                               {"diagonalize", INP_INT, 1, &diagonalize}});

  // 2. Active space: na active alpha orbitals occupied, nb active beta
  //    electrons, No active orbitals; L the largest excitation level.
  if (occupied == -1) occupied = na_total - nb_total + 1;
  const int na = std::max(occupied, na_total - nb_total);
  if (virt == -1) virt = 1;
  const int no = na + virt;
  const int nc = core;
  const int nd = na_total - na - nc;
  const int nb = nb_total - (na_total - na);
  const int level = std::min(no - nb, nb) + std::min(na, virt);
  if (nd < 0) {
    std::printf("\n $mcscf core = %d, occupied = %d?\n", core, occupied);
    std::printf(" the closed and the active occupied orbitals (%d + %d) outnumber the %d alpha"
                " electrons: `core` takes 0 to %d with this active space\n",
                nc, na, na_total, na_total - na);
    run_abort();
  }
  if (excitation == -1) excitation = level;
  if (excitation > level) {
    std::printf("\n $mcscf excitation = %d?\n", excitation);
    std::printf(" `excitation` is the highest excitation level of the CI: 0 to %d in this active"
                " space (-1 or left out: %d)\n", level, level);
    run_abort();
  }
  if (excitation != level) program = 1;

  // 3.
  std::printf(
      "\n MCSCF parameters:\n Nc = %2d, Nd = %3d, Na = %2d, Nb = %2d, No = %2d\n"
      " excitation level = %2d\n",
      nc, nd, na, nb, no, excitation);
  std::fflush(stdout);

  // 4.
  write_value_method_groups(rec::MCSCF_Nc, nc);
  write_value_method_groups(rec::MCSCF_Nd, nd);
  write_value_method_groups(rec::MCSCF_Na, na);
  write_value_method_groups(rec::MCSCF_Nb, nb);
  write_value_method_groups(rec::MCSCF_No, no);
  write_value_method_groups(rec::MCSCF_NCI, excitation);
  write_value_method_groups(rec::MCSCF_prog, program);
  write_value_method_groups(rec::MCSCF_conv, convergence);
  write_value_method_groups(rec::MCSCF_Niter, iterations);
  write_value_method_groups(rec::MCSCF_diag, diagonalize);
  write_value_method_groups(rec::restrict, 1);
}

void inp_read_espmap() {
  if (!run_state.master) return;
  double d[2] = {1e-4, 0.0};
  int n = 0;
  read_group_or_stop("espmap", {{"d", INP_DOUBLE, 2, d}, {"n", INP_INT, 1, &n}});
  // A negative count would give records of negative size.
  if (n < 0) {
    std::printf("\n espmap: n = %d?\n", n);
    run_abort();
  }
  // The points are those of a Lebedev rule laid on the isodensity surface
  // after the SCF: a count without a rule is refused before any work.
  if (n > 0 && grid_lebedev_order(n) < 0) {
    std::printf("\n espmap: n = %d is not the point count of a Lebedev rule (%s)\n", n,
                grid_lebedev_count_list(n).c_str());
    run_abort();
  }
  write_value_method_groups(rec::esp_d, d);
  write_value_method_groups(rec::esp_n, -n);
  rec_alloc(rec::esp_rwg, 56 * static_cast<std::int64_t>(n));
  rec_alloc(rec::esp_v, 32 * static_cast<std::int64_t>(n));
  write_array_method_groups(rec::esp_q, std::vector<double>(static_cast<std::size_t>(n), 0.0), n);
}

} // namespace talvero
