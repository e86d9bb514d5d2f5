// The theory entry of the polarisable MM force field and the
// finite-difference check of theory MM_1.
#include "models/mm/mm_drivers.hpp"
#include "models/mm/mm_driver_setup.hpp"
#include "models/mm0/mm0_model.hpp"

#include "models/record_names.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "report/matrix_printers.hpp"
#include "report/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// The charges of MM and of MM_1 (without the integer model) come from the
// set and the atom types, not from the molecule.
bool charges_match(double sum, int charge, const char* theory) {
  return model_charges_match(sum, charge, theory,
                             "the model's charges are the charge after ':' in each atom's type"
                             " name and its type's reference charge (qa q),\n moved between atoms by"
                             " the charge flux (qb qb, q and the other flux fields)");
}

// Every process: the stored record on the memory stack, header first (its
// size), then the whole block, references rebuilt after each copy.
mmdata_rec* load_params() {
  auto* p = static_cast<mmdata_rec*>(mem(nullptr, sizeof(mmdata_rec), 1));
  if (run_state.master) rec_read(rec::mmdata, 0, p, sizeof(mmdata_rec));
  message(p, static_cast<int>(sizeof(mmdata_rec)), MSG_CHAR, 0, 'b');
  p = mm_params_layout(p);
  const int nd = p->nd;
  if (run_state.master) rec_read(rec::mmdata, 0, p, nd);
  message(p, nd, MSG_CHAR, 0, 'b');
  return mm_params_layout(p);
}

} // namespace

void mm_fd_check(const double* field, const mm_molecule_view& m0, mmdata_rec* record,
                 int total_charge) {
  const int n3 = 3 * m0.n, nv = n3 + 3;
  const std::size_t T = static_cast<std::size_t>(nv) * (nv + 1) / 2;
  std::vector<double> x(nv);
  std::copy(m0.coords, m0.coords + n3, x.begin());
  for (int a = 0; a < 3; ++a) x[n3 + a] = field ? field[a] : 0.0;
  mm_molecule_view m = m0;
  m.coords = x.data();
  std::vector<double> g0(nv), H(T, 0.0), Hn(T, 0.0), gp(nv), gm(nv), dx(9LL * m0.n),
      hc(static_cast<std::size_t>(n3) * (n3 + 1) / 2);
  double pol[6], E0 = 0.0;
  mm_driver_mm1_io io;
  io.energy = &E0;
  io.gradient = g0.data();
  io.dipole = g0.data() + n3;
  io.polarisability = pol;
  io.dipole_x = dx.data();
  io.hessian = hc.data();
  io.field = x.data() + n3;
  io.total_charge = total_charge;
  mm_driver_mm1(io, m, record);
  // The extended Hessian: coordinates, then the field components.
  std::copy(hc.begin(), hc.end(), H.begin());
  for (int a = 0; a < 3; ++a) {
    double* row = H.data() + static_cast<std::size_t>(n3 + a) * (n3 + a + 1) / 2;
    for (int i = 0; i < n3; ++i) row[i] = dx[3 * i + a];
    for (int b = 0; b <= a; ++b) row[n3 + b] = pol[a * (a + 1) / 2 + b];
  }
  std::printf("\nE=%15.12lf\n", E0);
  const char axis[3] = {'x', 'y', 'z'};
  double gmax = 0.0;
  for (int k = 0; k < nv; ++k) {
    const double keep = x[k];
    double Ep = 0.0, Em = 0.0;
    mm_driver_mm1_io d;
    d.field = x.data() + n3;
    d.total_charge = total_charge;
    x[k] = keep + 1e-4;
    d.energy = &Ep;
    d.gradient = gp.data();
    d.dipole = gp.data() + n3;
    mm_driver_mm1(d, m, record);
    x[k] = keep - 1e-4;
    d.energy = &Em;
    d.gradient = gm.data();
    d.dipole = gm.data() + n3;
    mm_driver_mm1(d, m, record);
    x[k] = keep;
    const double u = (Ep - Em) / 2e-4;
    std::printf(" g%c=%13.10lf (%13.10lf)\n", axis[k % 3], g0[k], g0[k] - u);
    std::fflush(stdout);
    gmax = std::max(gmax, std::fabs(u - g0[k]));
    double* row = Hn.data() + static_cast<std::size_t>(k) * (k + 1) / 2;
    for (int j = 0; j <= k; ++j) row[j] = (gp[j] - gm[j]) * 5000.0;
  }
  std::printf("H:\n");
  out_print_matrix(H.data(), nv, 0, 0);
  double hmax = 0.0;
  for (std::size_t k = 0; k < T; ++k) {
    Hn[k] -= H[k];
    hmax = std::max(hmax, std::fabs(Hn[k]));
  }
  std::printf("d:\n");
  out_print_matrix(Hn.data(), nv, 0, 0);
  std::printf("gmax=%14.12lf\n", gmax);
  std::printf("hmax=%14.12lf\n", hmax);
}

void mm_evaluate(int mode, int variant) {
  if (variant != 0 && variant != 1) {
    if (run_state.master) std::printf(" mm: variant %d is neither MM_1 (0) nor MM (1)\n", variant);
    run_stop_all();
  }
  if (variant == 1 && mode > 1) {
    if (run_state.master)
      std::printf(" theory MM gives energies and gradients only: no second derivatives (use"
                  " theory MM_1)\n");
    run_stop_all();
  }
  molecule_rec* mol = mol_load(1, rec::Molecule);
  mmdata_rec* record = load_params();
  const mm_molecule_view m = mm_molecule_view_of(*mol);
  const long long n3 = 3LL * m.n;
  // The master evaluates MM_1 alone: a stop of its evaluation ends the
  // waiting processes with it.
  if (variant == 0) run_master_alone();
  if (variant == 1) {
    // Every process builds the same set-up, so a fault of its checks (an
    // atom type, a radius, a bond without parameters) would meet them all
    // at once: the master's serial build meets it first, alone.
    run_master_only([&] {
      mm_driver_setup checked;
      mm_driver_setup_build(checked, m, record, false);
    });
    std::vector<double> gradient(std::max<long long>(n3, 1), 0.0);
    double energy = 0.0, dipole[3] = {0.0, 0.0, 0.0}, charge_sum = 0.0;
    mm_driver_mm(&energy, dipole, gradient.data(), m, record, &charge_sum);
    // Every process holds the charges: a sum other than the molecule's
    // charge stops them all.
    if (!charges_match(charge_sum, mol->frag_charge[0], "MM")) run_stop_all();
    if (run_state.master) {
      rec_write(rec::Energy, 0, &energy, sizeof energy);
      rec_write(rec::Dipole, 0, dipole, sizeof dipole);
      rec_write(rec::Gradient, 0, gradient.data(), 8 * n3);
    }
  } else if (run_state.master) {
    double field[3] = {0.0, 0.0, 0.0};
    if (rec_exists(rec::field)) rec_read(rec::field, 0, field, sizeof field);
    const bool second = mode >= 2;
    const long long nh = n3 * (n3 + 1) / 2;
    std::vector<double> block(std::max<long long>(n3 + (second ? nh + 9LL * m.n : 0), 1), 0.0);
    double energy = 0.0, dipole[3] = {0.0, 0.0, 0.0};
    mm_driver_mm1_io io;
    io.energy = &energy;
    io.dipole = dipole;
    io.gradient = block.data();
    if (second) {
      io.hessian = block.data() + n3;
      io.dipole_x = block.data() + n3 + nh;
    }
    io.field = field;
    io.total_charge = mol->frag_charge[0];
    io.report = mode <= 0 ? 1 : 0;
    double charge_sum = 0.0;
    io.charge_sum = &charge_sum;
    mm_driver_mm1(io, m, record);
    if (!charges_match(charge_sum, mol->frag_charge[0], "MM_1")) run_abort();
    if (mode < 0) mm_fd_check(field, m, record, mol->frag_charge[0]);
    rec_write(rec::Energy, 0, &energy, sizeof energy);
    rec_write(rec::Dipole, 0, dipole, sizeof dipole);
    rec_write(rec::Gradient, 0, block.data(), 8 * n3);
    // Below mode 2 the two second-derivative records are written empty.
    rec_write(rec::Hessian, 0, second ? io.hessian : block.data(), second ? 8 * nh : 0);
    rec_write(rec::DipoleX, 0, second ? io.dipole_x : block.data(), second ? 72LL * m.n : 0);
  }
  if (variant == 0) run_master_done();
  mem(record, 0, -1);
  mem(mol, 0, -1);
}

} // namespace talvero
