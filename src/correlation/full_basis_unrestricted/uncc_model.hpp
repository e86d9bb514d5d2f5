// The full-MO-basis unrestricted orbital-optimised doubles family ("UN_"):
// counts, block sets and the energy, gradient and right-hand-side steps.
//
// Every quantity is held over the full basis: h (N x N) and the two-electron
// integrals V (N^4, (pq|rs) at p + N(q + N(r + N s)), all eight copies). The
// orbitals of each spin are N columns of N coefficients: Nc core, then the
// occupied, then the virtual ones. Rotation blocks hold element (u, l), u
// of the upper and l of the lower space, at u + n_upper l; doubles blocks aa
// (a, b, i, j) at a + Nva(b + Nva(i + Noa j)), bb likewise, ab (a, B, i, J)
// at a + Nva(B + Nvb(i + Noa J)) with a, i alpha and B, J beta; the aa and bb
// blocks are stored in full and antisymmetric in both pairs.
#pragma once

#include <cstdint>

namespace talvero {

struct uncc_counts {
  int N = 0, Nc = 0, Noa = 0, Nob = 0;
  int Nva() const { return N - Nc - Noa; }
  int Nvb() const { return N - Nc - Nob; }
  int No(int spin) const { return spin == 0 ? Noa : Nob; }
  int Nv(int spin) const { return spin == 0 ? Nva() : Nvb(); }
  // Elements of the three doubles blocks and of the six rotation blocks.
  std::int64_t doubles(int block) const;
  std::int64_t doubles_total() const { return doubles(0) + doubles(1) + doubles(2); }
  std::int64_t rotations(int block) const; // co alpha, co beta, cv a, cv b, ov a, ov b
  std::int64_t rotations_total() const;
};

// Six rotation blocks in the order core-occupied alpha, beta, core-virtual
// alpha, beta, occupied-virtual alpha, beta.
struct uncc_rotation_set {
  double* b[6] = {};
};
// Doubles blocks aa, bb, ab.
struct uncc_doubles_set {
  double* b[3] = {};
};
struct uncc_const_doubles {
  const double* b[3] = {};
};
// Square Fock blocks: core-core, occupied-occupied, virtual-virtual of each
// spin (index: spin).
struct uncc_fock_set {
  double* cc[2] = {};
  double* oo[2] = {};
  double* vv[2] = {};
};

// Slices a contiguous area into a rotation set or a doubles set; return the
// position after it.
double* uncc_cut_rotations(double* at, const uncc_counts& n, uncc_rotation_set* out);
double* uncc_cut_doubles(double* at, const uncc_counts& n, uncc_doubles_set* out);

// The integrals of the model over the current orbitals: the two one-electron
// matrices C_s^T h C_s and the three chemists' arrays (pq|rs) over all N
// orbitals (alpha-alpha, beta-beta, and alpha pair pq with beta pair rs).
// The block is taken from the memory stack and released by the destructor
// (with every block taken after it).
class uncc_mo_integrals {
public:
  uncc_mo_integrals(const double* h, const double* V, const double* Ca, const double* Cb, int N);
  ~uncc_mo_integrals();
  uncc_mo_integrals(const uncc_mo_integrals&) = delete;
  uncc_mo_integrals& operator=(const uncc_mo_integrals&) = delete;

  // Doubles of memory-stack space the object takes for N orbitals.
  static std::int64_t work_doubles(int N);

  int N;
  const double* h[2];
  const double* g[3]; // aa, bb, ab

  double one(int s, int p, int q) const { return h[s][p + std::int64_t(N) * q]; }
  // (pq|rs) with p, q of spin s1 and r, s of spin s2.
  double chem(int s1, int s2, int p, int q, int r, int s) const {
    const std::int64_t n = N;
    if (s1 == s2) return g[s1][p + n * (q + n * (r + n * s))];
    if (s1 == 0) return g[2][p + n * (q + n * (r + n * s))];
    return g[2][r + n * (s + n * (p + n * q))];
  }
  // <pq||rs> of one spin.
  double anti(int s, int p, int q, int r, int t) const {
    return chem(s, s, p, r, q, t) - chem(s, s, p, t, q, r);
  }
  // <pQ|rS>: p, r of spin s on electron 1, Q, S of the other spin.
  double mixed(int s, int p, int Q, int r, int S) const { return chem(s, 1 - s, p, r, Q, S); }

private:
  double* block_;
};

// The electronic energy E0 of the reference determinant (core and occupied
// orbitals of both spins), the pair energy E2 of the amplitudes, the Fock
// blocks, the orbital gradients (core-occupied and core-virtual Fock
// elements, the occupied-virtual singles-type residual) and the doubles
// residuals, at the orbitals Ca, Cb. Every output element is written.
struct uncc_step_inputs {
  const double* h = nullptr; // N x N
  const double* V = nullptr; // N^4
  const double* Ca = nullptr;
  const double* Cb = nullptr;
  uncc_const_doubles T;
  uncc_counts n;
};
void uncc_energy_gradient(const uncc_step_inputs& in, double* E0, double* E2,
                          const uncc_rotation_set& G, const uncc_doubles_set& R,
                          const uncc_fock_set& F);

// The constant part of the response equations at the final orbitals and
// amplitudes: the derivatives of E0 + E2 with the amplitudes fixed by the
// angle of each rotation (lower orbital + t upper, upper - t lower), and a
// quarter of the <vv||oo>, <VV||OO>, <vV|oO> integrals.
void uncc_response_setup(const uncc_step_inputs& in, const uncc_rotation_set& B,
                         const uncc_doubles_set& Bd);

} // namespace talvero
