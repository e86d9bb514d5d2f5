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
// A doubles set seen from spin s: same-spin t(a,b,i,j) and the mixed
// t(x,Y,i,J) with x, i of spin s and Y, J of the other spin.
struct uncc_amplitude_view {
  const uncc_const_doubles& T;
  const uncc_counts& n;
  double ss(int s, int a, int b, int i, int j) const {
    const std::int64_t v = n.Nv(s), o = n.No(s);
    return T.b[s][a + v * (b + v * (i + o * std::int64_t(j)))];
  }
  double mix(int s, int x, int Y, int i, int J) const {
    const std::int64_t va = n.Nva(), vb = n.Nvb(), oa = n.Noa;
    if (s == 0) return T.b[2][x + va * (Y + vb * (i + oa * std::int64_t(J)))];
    return T.b[2][Y + va * (x + vb * (J + oa * std::int64_t(i)))];
  }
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

// out(P,Q,R,S) = sum C1(p,P) C2(q,Q) C3(r,R) C4(s,S) V(p,q,r,s) over N^4
// arrays (first index fastest), through tmp (N^4 doubles).
void uncc_transform_chemists(const double* V, const double* C1, const double* C2, const double* C3,
                             const double* C4, int N, double* tmp, double* out);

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

// The Fock matrices of both spins over all N orbitals in the current
// orbitals, F_s(p,q) at s N^2 + p + N q (2 N^2 doubles): h plus the
// antisymmetrised same-spin and the plain other-spin sums over the core and
// occupied orbitals.
void uncc_full_fock(const uncc_mo_integrals& g, const uncc_counts& n, double* fock);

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

// A response vector (right-hand side, residual or response amplitudes): a
// rotation set and a doubles set.
struct uncc_vector {
  uncc_rotation_set r;
  uncc_doubles_set d;
};
double* uncc_cut_vector(double* at, const uncc_counts& n, uncc_vector* out);

// Adds the product of the response operator with Z to the rotation and
// doubles blocks of GR (the amplitudes of `in` its coefficients; the
// integrals over the orbitals of `in`). Linear in Z; GR is only added to.
// selector != 0: the operator B of the response loop (pair densities and
// products of the occupied-virtual Z); 0: its adjoint A, which rotates the
// Fock and integral blocks by the rotation part of Z. Under the product
// (u, v) = sum over the rotation, aa and bb blocks + 4 sum over the ab block,
// (y, B z) = (A y, z) for aa and bb blocks antisymmetric in both pairs.
void uncc_response_step(const uncc_step_inputs& in, const uncc_vector& GR, const uncc_vector& Z,
                        int selector = 1);

// The one-particle density D (N x N) and the two-particle density P (N^4, the
// weight of (mu nu|la si) at the integral's own place, eightfold symmetric)
// over the basis functions from the orbitals, amplitudes T and response
// amplitudes Z: sum D h + sum P V is the energy functional without the
// nuclear term (the reference energy for T = Z = 0).
void uncc_build_densities(double* D, double* P, const uncc_step_inputs& in, const uncc_vector& Z);

} // namespace talvero
