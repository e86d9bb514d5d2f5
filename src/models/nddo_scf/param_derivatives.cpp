/*
 * Obtains parameter derivatives numerically by changing doubles inside the caller's record,
 * rerunning the serial driver and differencing the energies and result vectors. The parameter list
 * is checked first, because later loops index the group numbers and outputs without further tests.
 * Each group is then classified through one representative parameter, which decides whether it is
 * skipped, run at the core level or run in full. The cost estimate uses the same check and
 * classification, so its count of full groups agrees with the runs. The record is shared state
 * during a derivative call, and nothing else may read or alter it meanwhile.
 */
#include "models/nddo_scf/param_derivatives.hpp"

#include "models/nddo/atom_setup.hpp"
#include "models/nddo/nddo_data_record.hpp"
#include "models/nddo_scf/serial_driver.hpp"
#include "numeric/kernels/index_search.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Displacement of a parameter for the central differences.
constexpr double kStep = 1e-4;

// Byte offset of address from the start of the record, or -1 outside it.
i64 offset_in(const nddo_data_rec& data, const double* address) {
  const auto* base = reinterpret_cast<const unsigned char*>(&data);
  const auto* p = reinterpret_cast<const unsigned char*>(address);
  // Compared as integers, because ordering pointers into unrelated objects is not defined by the
  // language. The upper test covers the whole double, so an address that starts inside the record
  // but runs past its end is rejected.
  const auto lo = reinterpret_cast<std::uintptr_t>(base), at = reinterpret_cast<std::uintptr_t>(p);
  if (at < lo || at + sizeof(double) > lo + sizeof(nddo_data_rec)) return -1;
  return static_cast<i64>(at - lo);
}

// Types (a >= b) of pair block p = a(a+1)/2 + b.
void pair_types(int p, int* a, int* b) {
  // Finds the largest h with h(h+1)/2 <= p. For p = 4 the bounds 1 and 3 pass and 6 does not, so a
  // = 2 and b = 4 - 3 = 1.
  int h = 0;
  while ((h + 1) * (h + 2) / 2 <= p) ++h;
  *a = h;
  *b = p - h * (h + 1) / 2;
}

int element_of_type(const nddo_data_rec& data, int t) { return data.atom_type[t].Z; }

struct Run {
  double energy = 0.0;
  std::vector<double> result; // gradient, dipole
  int unconverged = 0;
};

Run run_driver(const nddo_param_deriv_input& in, int level, int print) {
  const double field[3] = {0.0, 0.0, 0.0};
  nddo_serial_input s;
  s.natom = in.natom;
  s.coords = in.coords;
  s.Z = in.Z;
  s.charge = in.charge;
  s.multiplicity = in.multiplicity;
  s.data = in.data;
  s.limit = in.scf_limit ? 256 : 1;
  s.level = level;
  s.print = print;
  s.field = field;
  const nddo_serial_result r = nddo_serial_driver(s);
  Run out;
  out.energy = r.energy;
  out.result = r.gradient;
  // The dipole goes behind whatever gradient the driver returned, so its place at 3N relies on a
  // full-length gradient at every level.
  out.result.insert(out.result.end(), r.moments, r.moments + 3);
  out.unconverged = r.unconverged;
  return out;
}

// The first parameter of group g whose elements both occur in the molecule
// (-1 when none does), and its classification.
int group_representative(const nddo_param_deriv_input& in, int g, int* kind) {
  // Parameters of absent elements are passed over, so a later member can still represent the
  // group. The first match alone sets the kind for the whole group.
  for (std::size_t i = 0; i < in.params.size(); ++i) {
    if (in.groups[i] != g) continue;
    int Z1 = 0, Z2 = 0;
    const int k = nddo_param_elements(&Z1, &Z2, *in.data, in.params[i]);
    if (k < 0) continue;
    if (vec_find_int(in.Z, Z1, in.natom) < 0 || vec_find_int(in.Z, Z2, in.natom) < 0) continue;
    *kind = k;
    return static_cast<int>(i);
  }
  return -1;
}

// Every parameter inside the record's classified blocks, every group in
// range; otherwise a message and the stop.
void check_parameters(const nddo_param_deriv_input& in) {
  // The null test stands first because the loop below dereferences the record; equal lengths let
  // one index serve both lists.
  if (!in.data || in.params.size() != in.groups.size() || in.ngroups < 0) {
    std::printf("\n NDDO parameter derivatives: %zu parameters but %zu group numbers\n",
                in.params.size(), in.groups.size());
    run_abort();
  }
  for (std::size_t i = 0; i < in.params.size(); ++i) {
    int Z1 = 0, Z2 = 0;
    if (nddo_param_elements(&Z1, &Z2, *in.data, in.params[i]) < 0) {
      std::printf("\n NDDO parameter derivatives: parameter %zu is not a value of an element,"
                  " one-centre, pair or three-centre block of the record\n",
                  i + 1);
      run_abort();
    }
    if (in.groups[i] < 0 || in.groups[i] >= in.ngroups) {
      std::printf("\n NDDO parameter derivatives: parameter %zu has group %d outside 0..%d\n",
                  i + 1, in.groups[i], in.ngroups - 1);
      run_abort();
    }
  }
}

} // namespace

int nddo_param_elements(int* Z1, int* Z2, const nddo_data_rec& data, const double* address) {
  *Z1 = *Z2 = 0;
  const i64 at = offset_in(data, address);
  if (at < 0) return -1;
  // The range tests rely on the record holding these four blocks in this order. Moving a member
  // means revisiting them.
  const i64 types = static_cast<i64>(offsetof(nddo_data_rec, atom_type));
  const i64 onecentre = static_cast<i64>(offsetof(nddo_data_rec, onecentre));
  const i64 pairs = static_cast<i64>(offsetof(nddo_data_rec, pair));
  const i64 triples = static_cast<i64>(offsetof(nddo_data_rec, triple));
  if (at >= types && at < onecentre) {
    const int t = static_cast<int>((at - types) / static_cast<i64>(sizeof(nddo_atom_type_rec)));
    *Z1 = *Z2 = element_of_type(data, t);
    return address == &data.atom_type[t].E0 ? 0 : 1;
  }
  if (at >= onecentre && at < pairs) {
    const int t = static_cast<int>((at - onecentre) / static_cast<i64>(sizeof(nddo_onecentre_rec)));
    *Z1 = *Z2 = element_of_type(data, t);
    return 1;
  }
  if (at >= pairs && at < triples) {
    const int p = static_cast<int>((at - pairs) / static_cast<i64>(sizeof(nddo_pair_rec)));
    int a = 0, b = 0;
    pair_types(p, &a, &b);
    *Z1 = element_of_type(data, a);
    *Z2 = element_of_type(data, b);
    const nddo_fit_term_rec& core = data.pair[p].eij;
    return address == &core.a || address == &core.c[0] ? 0 : 1;
  }
  if (at >= triples) {
    // Three-centre terms: the pair (a, b) in the field of a third type.
    const int q = static_cast<int>((at - triples) / static_cast<i64>(sizeof(nddo_triple_rec)));
    // The third type runs fastest within a pair: with 3 types, q = 14 gives p = 4, the pair (2,
    // 1), and third type 2. An empty type count becomes 1 to avoid dividing by zero.
    const int nt = data.ntypes > 0 ? data.ntypes : 1;
    const int p = q / nt;
    if (p >= NDDO_PAIRS) return -1;
    int a = 0, b = 0;
    pair_types(p, &a, &b);
    *Z1 = element_of_type(data, a);
    *Z2 = element_of_type(data, b);
    return 1;
  }
  // Reached only by an offset ahead of the atom types.
  return -1;
}

nddo_param_deriv_output nddo_param_derivatives(const nddo_param_deriv_input& in) {
  check_parameters(in);
  const int full = in.gradients ? 2 : 1;
  const int nr = 3 * in.natom + 3;
  nddo_param_deriv_output out;
  Run base = run_driver(in, full, in.print);
  out.energy = base.energy;
  out.result = std::move(base.result);
  out.unconverged = base.unconverged;
  // Without derivatives dE and dR stay empty rather than zero-filled.
  if (!in.derivatives) return out;

  const std::size_t ng = static_cast<std::size_t>(in.ngroups);
  out.dE.assign(ng, 0.0);
  out.dR.assign(ng * static_cast<std::size_t>(nr), 0.0);
  // Every parameter returns to its starting value exactly.
  std::vector<double> start(in.params.size());
  for (std::size_t i = 0; i < in.params.size(); ++i) start[i] = *in.params[i];
  // Each displacement is computed from the saved value, not from the current one, so no rounding
  // builds up and h = 0 restores the start. An address listed twice in a group is still moved by
  // just one step.
  auto displace = [&](int g, double h) {
    for (std::size_t i = 0; i < in.params.size(); ++i)
      if (in.groups[i] == g) *in.params[i] = start[i] + h;
  };
  for (int g = 0; g < in.ngroups; ++g) {
    int kind = 0;
    if (group_representative(in, g, &kind) < 0) continue;
    // Core-only parameters leave the electronic part unchanged, so level 0 is enough for their two
    // runs.
    const int level = kind == 0 ? 0 : full;
    displace(g, kStep);
    const Run plus = run_driver(in, level, 0);
    displace(g, -kStep);
    const Run minus = run_driver(in, level, 0);
    displace(g, 0.0);
    out.unconverged_displaced += plus.unconverged + minus.unconverged;
    // The factor is 5000, so SCF noise of 1e-9 in an energy shows up as about 5e-6 in dE; hence
    // the separate count of unconverged displaced runs.
    const double scale = 1.0 / (2.0 * kStep);
    out.dE[static_cast<std::size_t>(g)] = (plus.energy - minus.energy) * scale;
    // Groups run fastest: with 4 groups, element (1, 2) is at 1 + 4*2 = 9.
    for (int k = 0; k < nr; ++k)
      out.dR[static_cast<std::size_t>(g) + ng * static_cast<std::size_t>(k)] =
          (plus.result[static_cast<std::size_t>(k)] - minus.result[static_cast<std::size_t>(k)]) *
          scale;
  }
  return out;
}

double nddo_param_cost(const nddo_param_deriv_input& in, int mode) {
  check_parameters(in);
  nddo_atom_setup_out counts;
  std::vector<const nddo_atom_type_rec*> elements(static_cast<std::size_t>(in.natom));
  counts.elements = elements.data();
  nddo_atom_setup(counts, in.data, in.Z, in.natom);
  // Needs at least one atom, as the switches of the first atom stand for the whole molecule.
  const nddo_atom_type_rec& sw = *elements[0];
  const double no = counts.total_o, nf = counts.total_o + counts.total_v;
  const double nha = static_cast<double>(counts.packed_one_centre);
  // The default size, kept when no case below applies. The counts are held as doubles because
  // fourth powers would soon overflow an int: no = 10 with nr 4 and vo 0 gives 10000/8 = 1250.
  double w = nha * nha;
  if (sw.nr[0] == 4) {
    switch (sw.vo) {
    case 0: w = no * no * no * no / 8.0; break;
    case 4: w = nf * nf * nf * nf / 8.0; break;
    case 2:
    case 3: w = 0.5 * nf * nf * no * no; break;
    case 1: w = 0.5 * nf * no * no * no; break;
    default: break;
    }
  } else if (sw.nr[0] == -3 || (sw.nr[0] == 2 && sw.s != 0)) {
    w = 0.5 * no * no * nha;
  }
  w = std::trunc(w);
  int c = 0;
  // Skipped and core-only groups add nothing to c, since their runs are absent or count as
  // negligible.
  for (int g = 0; g < in.ngroups; ++g) {
    int kind = 0;
    if (group_representative(in, g, &kind) >= 0 && kind != 0) ++c;
  }
  // The 2c stands for the two displaced runs per group. With w = 1000 and c = 3 the three modes
  // give 7000, 13000 and 49000: mode 1 weights only the base run by 7, higher modes weight the
  // displaced runs too.
  if (mode <= 0) return (1.0 + 2.0 * c) * w;
  if (mode == 1) return (7.0 + 2.0 * c) * w;
  return (7.0 + 14.0 * c) * w;
}

} // namespace talvero
