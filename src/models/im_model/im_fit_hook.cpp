// The IM model's evaluation of one reference molecule for the
// parametrisation: the values, and their derivatives with respect to the
// relevant parameters by central differences.
#include "models/im_model/im_model.hpp"

#include "molecule/molecule_record.hpp"

#include <algorithm>
#include <vector>

namespace talvero {

namespace {

// Energy, the ten dipole/polarisability/C6 values and the M potentials into
// one buffer of 11 + M values, after normalising the record.
void im_fit_hook_values(double* out, const im_fit_eval_args& a) {
  const molecule_rec* mol = a.molecule;
  std::fill(out, out + 11 + a.M, 0.0);
  qm_im_normalise(a.record);
  qm_im_energy(out, out + 1, out + 10, out + 11, a.points, a.M, mol->coords, mol->z, mol->type_name, a.record,
               mol->natom);
}

// Moves every name of independent parameter p by delta (the opposite way
// for a name tied with a negative index).
void im_fit_hook_shift(const im_fit_eval_args& a, int p, double delta) {
  for (int n = a.names[p]; n < a.names[p + 1]; ++n) *a.params[n].value += a.index[n] < 0 ? -delta : delta;
}

} // namespace

void qm_im_fit_evaluate(const im_fit_eval_args& a) {
  const int M = a.M;
  std::vector<double> v(11 + M), plus(11 + M), minus(11 + M);
  im_fit_hook_values(v.data(), a);
  if (a.energy != nullptr) a.energy[0] = v[0];
  if (a.dipole != nullptr) std::copy(v.begin() + 1, v.begin() + 11, a.dipole);
  if (a.esp != nullptr) std::copy(v.begin() + 11, v.end(), a.esp);
  if (a.d_energy == nullptr && a.d_dipole == nullptr && a.d_esp == nullptr) return;
  const int m = a.m;
  const double h = a.d1;
  for (int j = 0; j < m; ++j) {
    const int p = a.relevant[j];
    im_fit_hook_shift(a, p, h);
    im_fit_hook_values(plus.data(), a);
    im_fit_hook_shift(a, p, -2 * h);
    im_fit_hook_values(minus.data(), a);
    im_fit_hook_shift(a, p, h);
    auto column = [&](double* block, int first, int count) {
      if (block == nullptr) return;
      for (int r = 0; r < count; ++r)
        block[static_cast<std::size_t>(r) * m + j] = (plus[first + r] - minus[first + r]) / (2 * h);
    };
    column(a.d_energy, 0, 1);
    column(a.d_dipole, 1, 10);
    column(a.d_esp, 11, M);
  }
  // The record is left normalised at the restored parameters.
  qm_im_normalise(a.record);
}

} // namespace talvero
