// The record "scf_data": the SCF and integral settings of the run, written
// once from the input groups `scf`, `integral` and `dft` and read by the SCF,
// DFT, guess and correlated drivers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace talvero {

// Record "scf_data": 184 bytes, little-endian, written once by
// inp_read_scf_settings and read by the SCF, DFT, guess and correlated drivers.
struct scf_data_rec {
  double temperature;      //   0 key temperature
  double fraction;         //   8 key fraction
  double wv;               //  16 key wv
  double aw;               //  24 key aw
  double convergence[2];   //  32 key convergence, adjusted
  double xmax;             //  48 key xmax
  double fixed_quarter;    //  56 always 0.25
  double eemin;            //  64 key eemin
  double cutij[2];         //  72 integral key cutij, adjusted
  double vcut[2];          //  88 integral key vcut, adjusted
  std::int32_t natom;      // 104 atoms of "Molecule"
  std::int32_t na;         // 108 alpha electrons
  std::int32_t nb;         // 112 beta electrons
  std::int32_t ncore;      // 116 core count (derived or key core)
  std::int32_t nbasis;     // 120 record "Nbasis"
  std::int32_t nfit;       // 124 record "Nfit"
  std::int32_t four;       // 128 Hamiltonian: 0, 1 scalar, >= 2 Dirac-Coulomb
  std::int32_t necp;       // 132 first int of record "Necp"
  std::int32_t restrict_;  // 136 key restrict, adjusted
  std::int32_t ttype;      // 140 key ttype
  std::int32_t iterations[2];  // 144 key iterations, adjusted
  std::int32_t n1;         // 152 3 max(2, key n1)
  std::int32_t procedure;  // 156 -1 DIIS, 1 BFGS, 2 Newton-Raphson
  std::int32_t diagm;      // 160 key diagm
  std::int32_t d1small;    // 164 1 when key d1small was 7, else 0
  std::int32_t invert;     // 168 integral key invert
  std::int32_t mab[2];     // 172 key mab
};

static_assert(std::endian::native == std::endian::little, "scf_data_rec is little-endian");
static_assert(std::is_standard_layout_v<scf_data_rec> && std::is_trivially_copyable_v<scf_data_rec>);
static_assert(sizeof(scf_data_rec) == 184);
static_assert(offsetof(scf_data_rec, convergence) == 32);
static_assert(offsetof(scf_data_rec, xmax) == 48);
static_assert(offsetof(scf_data_rec, fixed_quarter) == 56);
static_assert(offsetof(scf_data_rec, eemin) == 64);
static_assert(offsetof(scf_data_rec, cutij) == 72);
static_assert(offsetof(scf_data_rec, vcut) == 88);
static_assert(offsetof(scf_data_rec, natom) == 104);
static_assert(offsetof(scf_data_rec, ncore) == 116);
static_assert(offsetof(scf_data_rec, necp) == 132);
static_assert(offsetof(scf_data_rec, restrict_) == 136);
static_assert(offsetof(scf_data_rec, iterations) == 144);
static_assert(offsetof(scf_data_rec, n1) == 152);
static_assert(offsetof(scf_data_rec, procedure) == 156);
static_assert(offsetof(scf_data_rec, invert) == 168);
static_assert(offsetof(scf_data_rec, mab) == 172);

} // namespace talvero
