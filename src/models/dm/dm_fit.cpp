// The DM model's evaluation for the parametrisation: the model's outputs
// and their central differences by parameter designators.
#include "models/dm/dm_fit.hpp"

#include "models/dm/dm_evaluator.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {

namespace {

// The output blocks in the order of a result buffer.
constexpr int DM_FIT_BLOCKS = 11;

struct dm_fit_sizes {
  long long len[DM_FIT_BLOCKS] = {};
};

// Energy, gradient, Hessian, dipole derivatives, block10, potentials,
// multipoles, response, populations, pair values, pair results.
dm_fit_sizes dm_fit_block_sizes(const molecule_rec* mol, const dm_fit_inputs& in) {
  const long long n = mol->natom, n3 = 3 * n;
  long long e = 0;
  if (in.export_ranks)
    for (long long i = 0; i < n; ++i) e += (in.export_ranks[i] + 1LL) * (in.export_ranks[i] + 1LL);
  dm_fit_sizes s;
  const long long v[DM_FIT_BLOCKS] = {1,
                                      n3,
                                      n3 * (n3 + 1) / 2,
                                      3 * n3,
                                      10,
                                      std::max(in.n_points, 0),
                                      e,
                                      e * (e + 1) / 2,
                                      n,
                                      n * (n - 1) / 2,
                                      std::max(in.pair_count, 0) * (in.pair_layout == 0 ? 2LL : 1LL)};
  std::copy(v, v + DM_FIT_BLOCKS, s.len);
  return s;
}

// The eleven blocks of an outputs-like struct in buffer order.
template <class T> void dm_fit_blocks_of(const T& o, double** b) {
  b[0] = o.energy;
  b[1] = o.gradient;
  b[2] = o.hessian;
  b[3] = o.dipole_x;
  b[4] = o.block10;
  b[5] = o.potentials;
  b[6] = o.multipoles;
  b[7] = o.response;
  b[8] = o.populations;
  b[9] = o.pair_values;
  b[10] = o.pair_results;
}

void dm_fit_call(double* const* b, const molecule_rec* mol, const dmdata_rec* params,
                 const dm_fit_inputs& in, int* status, int print) {
  dm_energy_args a;
  a.energy = b[0];
  a.gradient = b[1];
  a.hessian = b[2];
  a.dipole_deriv = b[3];
  if (b[4]) {
    a.dipole = b[4];
    a.field_response = b[4] + 3;
  }
  a.point_potentials = in.n_points > 0 ? b[5] : nullptr;
  a.points = in.n_points > 0 ? in.points : nullptr;
  a.multipoles = in.export_ranks ? b[6] : nullptr;
  a.response = in.export_ranks ? b[7] : nullptr;
  a.populations = b[8];
  a.pair_values = b[9];
  a.pair_results = b[10];
  a.coordinates = mol->coords;
  a.atomic_numbers = mol->z;
  a.export_ranks = in.export_ranks;
  a.status = status;
  a.params = params;
  a.charge = mol->frag_charge ? mol->frag_charge[0] : 0;
  a.n_atoms = mol->natom;
  a.n_points = in.n_points > 0 ? in.n_points : 0;
  a.option = in.option;
  a.print = print;
  dm_energy(a);
}

} // namespace

double dm_param_step(double x, const dm_fit_groups& groups, int designator) {
  double largest = 1.0;
  for (int k = groups.bounds[designator]; k < groups.bounds[designator + 1]; ++k)
    largest = std::max(largest, std::fabs(*groups.entries[groups.members[k]].value));
  return x * largest;
}

void dm_param_eval(const dm_fit_outputs& out, const dm_fit_derivatives& d, const molecule_rec* mol,
                   dmdata_rec* params, const dm_fit_groups& groups, double x,
                   const dm_fit_inputs& in) {
  const dm_fit_sizes s = dm_fit_block_sizes(mol, in);
  double* value[DM_FIT_BLOCKS];
  double* deriv[DM_FIT_BLOCKS];
  dm_fit_blocks_of(out, value);
  dm_fit_blocks_of(d, deriv);
  for (int b = 0; b < DM_FIT_BLOCKS; ++b)
    if (value[b]) std::fill(value[b], value[b] + s.len[b], 0.0);
  dm_fit_call(value, mol, params, in, in.status, in.print);
  if (!d.energy) return;

  // Result buffers hold only the blocks that are differentiated.
  const int count = groups.count;
  long long offset[DM_FIT_BLOCKS], size = 0;
  for (int b = 0; b < DM_FIT_BLOCKS; ++b) {
    const bool on = value[b] && deriv[b] && s.len[b] > 0;
    offset[b] = on ? size : -1;
    if (on) size += s.len[b];
    if (value[b] && deriv[b]) std::fill(deriv[b], deriv[b] + s.len[b] * count, 0.0);
  }
  std::vector<double> plus(static_cast<std::size_t>(size)), minus(plus.size()), saved;
  double* plus_blocks[DM_FIT_BLOCKS];
  double* minus_blocks[DM_FIT_BLOCKS];
  for (int b = 0; b < DM_FIT_BLOCKS; ++b) {
    plus_blocks[b] = offset[b] < 0 ? nullptr : plus.data() + offset[b];
    minus_blocks[b] = offset[b] < 0 ? nullptr : minus.data() + offset[b];
  }

  for (int j = 0; j < count; ++j) {
    const int p = groups.wanted[j];
    const int lo = groups.bounds[p], hi = groups.bounds[p + 1];
    const double h = dm_param_step(x, groups, p);
    saved.resize(static_cast<std::size_t>(std::max(hi - lo, 0)));
    for (int k = lo; k < hi; ++k) saved[k - lo] = *groups.entries[groups.members[k]].value;
    auto set = [&](double step) {
      for (int k = lo; k < hi; ++k)
        *groups.entries[groups.members[k]].value =
            saved[k - lo] + (groups.signs[k] > 0 ? step : -step);
    };
    set(h);
    std::fill(plus.begin(), plus.end(), 0.0);
    dm_fit_call(plus_blocks, mol, params, in, nullptr, 0);
    set(-h);
    std::fill(minus.begin(), minus.end(), 0.0);
    dm_fit_call(minus_blocks, mol, params, in, nullptr, 0);
    for (int k = hi - 1; k >= lo; --k) *groups.entries[groups.members[k]].value = saved[k - lo];

    const double scale = 0.5 / h;
    for (std::size_t i = 0; i < plus.size(); ++i) plus[i] = (plus[i] - minus[i]) * scale;
    for (int b = 0; b < DM_FIT_BLOCKS; ++b)
      if (offset[b] >= 0)
        std::copy(plus.data() + offset[b], plus.data() + offset[b] + s.len[b],
                  deriv[b] + s.len[b] * j);
  }
}

} // namespace talvero
