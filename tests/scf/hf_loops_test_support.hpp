// Inputs of the Hartree-Fock loop tests: molecules of the reference table,
// the one- and two-electron integral stages, core-Hamiltonian starting
// orbitals and one call of the stored-integral loop with the dispatcher's
// record names.
#pragma once

#include "../integrals/stage_test_support.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/message.hpp"
#include "scf/hf/hf_loops.hpp"
#include "input/record_names.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <deque>
#include <string>
#include <utility>
#include <vector>

// Kept in a namespace of their own: helper names such as water() are used
// with other meanings by other tests linked into the same binary.
namespace talvero::test::hf {

inline constexpr double kBohr = 0.52917721067; // angstrom

struct AngstromAtom {
  int z;
  double x, y, z_coord;
};

inline std::vector<StageAtom> to_bohr(const std::vector<AngstromAtom>& atoms) {
  std::vector<StageAtom> out;
  for (const AngstromAtom& a : atoms)
    out.push_back({a.z, a.x / kBohr, a.y / kBohr, a.z_coord / kBohr});
  return out;
}

// Geometries of the reference table (angstrom).
inline std::vector<AngstromAtom> water() {
  return {{8, 0.0, 0.0, 0.1173}, {1, 0.0, 0.7572, -0.4692}, {1, 0.0, -0.7572, -0.4692}};
}
inline std::vector<AngstromAtom> hydroxyl() { return {{8, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.9697}}; }
inline std::vector<AngstromAtom> methylene() {
  return {{6, 0.0, 0.0, 0.0}, {1, 0.0, 0.98956203, -0.42075775}, {1, 0.0, -0.98956203, -0.42075775}};
}

// Record names of one test system; prefix "" gives the dispatcher's names.
struct HfNames {
  HfNames(std::string prefix = {}) : p(std::move(prefix)) {}
  std::string p;
  // The prefixed name of a record; its text lives as long as this object.
  template <class T>
  record_name<T> operator()(record_name<T> name) const {
    if (p.empty()) return name;
    texts.push_back(p + name.text);
    return record_name<T>{texts.back().c_str()};
  }
  mutable std::deque<std::string> texts;
};

struct HfSystem {
  int n = 0;
  double enuc = 0.0;
};

// Collective: molecule and basis records, "S", "H", the shell-pair
// estimates "QNN" and every process's integral record "VNNNN".
inline HfSystem hf_prepare(const std::vector<StageAtom>& atoms, const char* set,
                           const HfNames& r = {}) {
  store_stage_inputs(atoms, set, nullptr, r(rec::Molecule), r(rec::Basis),
                     r(rec::Nbasis));
  HfSystem s;
  double moments[9] = {};
  capture_stdout([&] {
    int1e_stv_driver(r(rec::Molecule), no_record, r(rec::Basis), r(rec::S),
                     r(rec::H), no_record, 1e-15, no_record, no_record, no_record, no_record, no_record,
                     &s.enuc, nullptr, moments, 0);
    int2e_stored_driver(r(rec::Molecule), r(rec::Basis), r(rec::QNN),
                        r(rec::VNNNN), no_record, 0, 1e-14, 1, 1);
  });
  if (run_state.master) s.n = read_ints(r(rec::Nbasis), 1)[0];
  message(&s.n, 1, MSG_INT, 0, 'b');
  message(&s.enuc, 1, MSG_DOUBLE, 0, 'b');
  return s;
}

// Dense symmetric n x n matrix from a packed one.
inline std::vector<double> unpack(const std::vector<double>& P, int n) {
  std::vector<double> A(std::size_t(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      A[std::size_t(i) * n + j] = A[std::size_t(j) * n + i] = P[std::size_t(i) * (i + 1) / 2 + j];
  return A;
}

// Eigenpairs of the generalised problem A c = e S c (packed A, S) through
// the symmetric orthogonalisation S^(-1/2); columns of C (n x n) ascending.
inline void generalised_eigen(const std::vector<double>& Ap, const std::vector<double>& Sp, int n,
                              std::vector<double>& C, std::vector<double>& e) {
  const std::size_t nn = std::size_t(n) * n;
  std::vector<double> Sw(Sp), U(nn), s(n);
  eig_sym(Sw.data(), U.data(), s.data(), n);
  std::vector<double> X(nn, 0.0); // S^(-1/2), dense
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        X[std::size_t(i) * n + j] += U[std::size_t(k) * n + i] * U[std::size_t(k) * n + j] / std::sqrt(s[k]);
  const std::vector<double> A = unpack(Ap, n);
  std::vector<double> AX(nn, 0.0), Bp(std::size_t(n) * (n + 1) / 2, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) AX[std::size_t(i) * n + j] += A[std::size_t(i) * n + k] * X[std::size_t(k) * n + j];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double v = 0.0;
      for (int k = 0; k < n; ++k) v += X[std::size_t(k) * n + i] * AX[std::size_t(k) * n + j];
      Bp[std::size_t(i) * (i + 1) / 2 + j] = v;
    }
  std::vector<double> V(nn);
  e.assign(n, 0.0);
  eig_sym(Bp.data(), V.data(), e.data(), n);
  C.assign(nn, 0.0);
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) C[std::size_t(k) * n + i] += X[std::size_t(i) * n + j] * V[std::size_t(k) * n + j];
}

// Master: core-Hamiltonian orbitals as the starting "Ca" (and "Cb").
inline void hf_core_guess(int n, const HfNames& r = {}, bool beta = false) {
  if (!run_state.master) return;
  const std::int64_t pk = std::int64_t(n) * (n + 1) / 2;
  std::vector<double> C, e;
  generalised_eigen(read_doubles(r(rec::H), pk), read_doubles(r(rec::S), pk), n, C, e);
  rec_write(r(rec::Ca), 0, C.data(), 8 * std::int64_t(C.size()));
  if (beta) rec_write(r(rec::Cb), 0, C.data(), 8 * std::int64_t(C.size()));
}

struct HfResult {
  int status = -1;
  double e_total = 0, e_one = 0, e_coul = 0, e_exch = 0;
  std::string out;
};

// One call of the stored-integral loop with the dispatcher's record roles.
inline HfResult hf_run(int n, double enuc, int Na, int Nb, int restricted, int maxit,
                       double threshold, int keep_virtuals = 0, const HfNames& r = {}) {
  // The dispatcher's names with the prefix of the test system (their texts
  // live in r).
  scf_hf_records rec;
  const auto prefix = [&](auto&... field) { ((field = r(field)), ...); };
  prefix(rec.S, rec.H, rec.eri, rec.Ca, rec.Cb, rec.ea, rec.eb, rec.Da, rec.Db, rec.Fa, rec.Fb,
         rec.D, rec.W, rec.FJ, rec.G, rec.X_step, rec.Z);
  scf_hf_settings set;
  set.threshold = threshold;
  set.e_nuc = enuc;
  set.Na = Na;
  set.Nb = Nb;
  set.n = n;
  set.restricted = restricted;
  set.keep_virtuals = keep_virtuals;
  set.maxit = maxit;
  HfResult h;
  h.out = capture_stdout([&] {
    const scf_hf_result res = scf_hf_loop(rec, set);
    h.status = res.status;
    h.e_total = res.e_total;
    h.e_one = res.e_one;
    h.e_coul = res.e_coul;
    h.e_exch = res.e_exch;
  });
  return h;
}

// Number of iteration rows in the printed table.
inline int hf_row_count(const std::string& out) {
  int rows = 0;
  std::size_t pos = out.find(" it.");
  if (pos == std::string::npos) return 0;
  pos = out.find('\n', pos);
  while (pos != std::string::npos && pos + 1 < out.size()) {
    const std::size_t end = out.find('\n', pos + 1);
    const std::string line = out.substr(pos + 1, end - pos - 1);
    int it = 0;
    double e = 0;
    if (std::sscanf(line.c_str(), " %d%lf", &it, &e) == 2 && line.size() == 72) ++rows;
    pos = end;
  }
  return rows;
}

} // namespace talvero::test::hf
