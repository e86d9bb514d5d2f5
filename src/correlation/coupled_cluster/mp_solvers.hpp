// Closed-shell Moller-Plesset energies of third and fourth order (MP3, MP4D,
// MP4DQ, MP4SDQ, MP4SDTQ) over distributed records, and the correlated one-
// and two-particle density records of each member. One straight sequence
// of collective record operations per call: no iteration. The fourth-order
// members build on each other (MP4D adds the doubles term to MP3, MP4DQ
// the quadruples, MP4SDQ the singles and MP4SDTQ the triples).
//
// Records: doubles (v, v, o, o) dealt over the last occupied index; "ci.eo",
// "ci.ev" and the singles replicated. The solver creates its work records
// ("ci.Gvvoo" and, by member, the quadruples work records, "ci.Gvo",
// "ci.T22", "ci.T23", "ci.X23", "ci.Y23", "ci.U23", "ci.Q23") and frees them
// in reverse order; T, Z (and "ci.Tvo") must exist. The density records may
// be the integral records themselves: each integral block is overwritten
// only after its last use as an integral.
#pragma once

namespace talvero {

enum class dcc_mp_order { mp3, mp4d, mp4dq, mp4sdq, mp4sdtq };

struct dcc_mp_records {
  const char* eo = nullptr;
  const char* ev = nullptr;
  // Integral records; vooo and vvvo for MP4SDQ and MP4SDTQ, vvvv in stored
  // mode only.
  const char* oooo = nullptr;
  const char* vooo = nullptr;
  const char* vvoo = nullptr;
  const char* vovo = nullptr;
  const char* vvvo = nullptr;
  const char* vvvv = nullptr;
  // Amplitudes: second-order singles (MP4SDQ, MP4SDTQ), first-order doubles
  // T and the doubles work record Z.
  const char* Tvo = nullptr;
  const char* T = nullptr;
  const char* Z = nullptr;
  // Quadruples work records (MP4DQ and later), created and freed here.
  const char* Qoooo = nullptr;
  const char* Qvvoo = nullptr;
  const char* Qoo = nullptr;
  const char* Qvv = nullptr;
  // One-particle densities: Doo, Dvv (MP3 to MP4SDQ) or the diagonals do, dv
  // (MP4SDTQ; with Foo and Fvv also Doo and Dvv, the derivatives of the
  // energy by the Fock blocks, whose diagonals then leave do and dv).
  const char* Doo = nullptr;
  const char* Dvv = nullptr;
  const char* do_ = nullptr;
  const char* dv = nullptr;
  // Two-particle density records (vooo and vvvo for MP4SDQ and MP4SDTQ,
  // vvvv in stored mode).
  const char* d_oooo = nullptr;
  const char* d_vooo = nullptr;
  const char* d_vvoo = nullptr;
  const char* d_vovo = nullptr;
  const char* d_vvvo = nullptr;
  const char* d_vvvv = nullptr;
  // Direct mode: AO amplitude and residual records of the first and second
  // pass (n, n, o, o), the stored AO integrals and the MO coefficients.
  const char* Tao1 = nullptr;
  const char* Tao2 = nullptr;
  const char* Gao1 = nullptr;
  const char* Gao2 = nullptr;
  const char* eri = nullptr;
  const char* coef = nullptr;
  // Zeroth order not diagonal in the orbitals (MP4SDQ and MP4SDTQ members):
  // the occupied and virtual Fock blocks; eo and ev then hold the zeroth-
  // order orbital energies, and the parts of Foo and Fvv they leave out
  // enter the second- and third-order doubles. Null: canonical orbitals.
  const char* Foo = nullptr;
  const char* Fvv = nullptr;
  // Energies only: no density records are written (they may be null).
  bool energy_only = false;
};

struct dcc_mp_sizes {
  int n = 0;      // basis functions (direct mode)
  int nc = 0;     // frozen core orbitals (direct mode)
  int No = 0;     // correlated occupied orbitals
  int Nv = 0;     // virtual orbitals
  int direct = 0; // nonzero: the particle-particle ladder over the AO integrals
};

// The correlation energy components, valid on the master. e4 = e41 + e42 +
// e43 + e44 of the member; ec = e2 + e3 + e4.
struct dcc_mp_energies {
  double e2 = 0.0, e3 = 0.0, e41 = 0.0, e42 = 0.0, e43 = 0.0, e44 = 0.0, e4 = 0.0, ec = 0.0;
};

// Runs the member: energies printed, *total (master) = *reference + ec,
// the density records written. Collective.
dcc_mp_energies dcc_solve_mp(dcc_mp_order order, const dcc_mp_records& r, const dcc_mp_sizes& s,
                             const double* reference, double* total);

inline dcc_mp_energies dcc_solve_mp3(const dcc_mp_records& r, const dcc_mp_sizes& s,
                                     const double* reference, double* total) {
  return dcc_solve_mp(dcc_mp_order::mp3, r, s, reference, total);
}
inline dcc_mp_energies dcc_solve_mp4d(const dcc_mp_records& r, const dcc_mp_sizes& s,
                                      const double* reference, double* total) {
  return dcc_solve_mp(dcc_mp_order::mp4d, r, s, reference, total);
}
inline dcc_mp_energies dcc_solve_mp4dq(const dcc_mp_records& r, const dcc_mp_sizes& s,
                                       const double* reference, double* total) {
  return dcc_solve_mp(dcc_mp_order::mp4dq, r, s, reference, total);
}
inline dcc_mp_energies dcc_solve_mp4sdq(const dcc_mp_records& r, const dcc_mp_sizes& s,
                                        const double* reference, double* total) {
  return dcc_solve_mp(dcc_mp_order::mp4sdq, r, s, reference, total);
}
inline dcc_mp_energies dcc_solve_mp4sdtq(const dcc_mp_records& r, const dcc_mp_sizes& s,
                                         const double* reference, double* total) {
  return dcc_solve_mp(dcc_mp_order::mp4sdtq, r, s, reference, total);
}

} // namespace talvero
