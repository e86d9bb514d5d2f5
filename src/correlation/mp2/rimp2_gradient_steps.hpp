// The RI-MP2 gradient as one sequence of steps over a source of the
// three-index integrals: the stored fitted tensor B(Q, mn), or the
// three-centre rows (P|mn) of each process's own atoms recomputed in every
// step. The sequence (amplitudes, Lagrangian, MP2 density and its Fock
// response, CPHF, relaxed densities, gradient terms) is shared; only the
// steps that produce or contract three-index quantities differ.
#pragma once

#include "correlation/mp2/rimp2_gradient.hpp"

#include <cstddef>
#include <vector>

namespace talvero {

// One spin of the reference (closed shell: one channel of weight 2 whose
// densities are spin-summed; unrestricted: two of weight 1). Bown, Gf, boo
// and bvo are the work arrays the three-index steps keep per spin (their
// meaning is the source's).
struct rimp2_channel {
  std::vector<double> C, e;
  record_name<double> coef{};
  int no = 0, o = 0, v = 0;
  double w = 1.0;
  std::vector<double> Bown, Gf, pocc, pvir;
  ri_mp2_mo_density d;
  std::vector<double> bvo, boo;
};

class rimp2_three_index_steps {
public:
  virtual ~rimp2_three_index_steps() = default;
  int nfit = 0; // raw fit functions M

  // Collective. The pair loop of every channel: energy parts (every
  // process) and the density diagonals pocc (o) and pvir (v).
  virtual rimp2_energy_parts amplitudes(std::vector<rimp2_channel>& ch, int nc) = 0;
  // Collective. The Lagrangian L = C^T Y (N x N) of channel u (every process).
  virtual std::vector<double> lagrangian(rimp2_channel& c, std::size_t u, int nc) = 0;
  // Collective. The occupied columns (N x no, MO basis) of
  // G_s = w J[sum_s P_s] - K[P_s] for the symmetric MO densities P_s.
  virtual std::vector<std::vector<double>>
  fock_of_densities(std::vector<rimp2_channel>& ch,
                    const std::vector<const std::vector<double>*>& Pmo) = 0;
  // Collective. The virtual-occupied (virt) or occupied-occupied block of
  // G_s for Q_s = (C_v z_s C_o^T + C_o z_s^T C_v^T) / 2, z one vector of
  // all channels.
  virtual std::vector<std::vector<double>> fock_blocks(const std::vector<rimp2_channel>& ch,
                                                       const std::vector<double>& z,
                                                       bool virt) = 0;
  // Collective. The raw fit coefficients V^-1 (P|mn) D_mn of two packed
  // densities, 2 M doubles on every process.
  virtual std::vector<double> fit_coefficients(const std::vector<double>& first,
                                               const std::vector<double>& second) = 0;
  // Collective. The exchange and amplitude terms of channel u with
  // Bs = 2 P_s - D_s: the three-centre derivative part into the gradient
  // record, this process's metric part added to pmm (M x M).
  virtual void exchange_and_amplitude_terms(rimp2_channel& c, std::size_t u,
                                            const std::vector<double>& Bs, int nc,
                                            const lri_rimp2_gradient_args& a,
                                            std::vector<double>& pmm) = 0;
};

// The gradient contracts through the factor W of the inverse metric that
// built the fitted tensor (V^-1 = W^T W); the reference keeps it whenever a
// gradient follows. A tensor without it is a fault of the caller: the run
// stops saying so.
[[noreturn]] void ri_mp2_gradient_needs_factor();

// Collective. The gradient sequence of lri_rimp2_gradient over the given
// steps (a.tensor is not read here). Returns E2 (every process).
double ri_mp2_gradient_run(const lri_rimp2_gradient_args& a, rimp2_three_index_steps& steps);

} // namespace talvero
