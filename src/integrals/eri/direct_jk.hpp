// Integral-direct Coulomb and exchange matrices of the Hartree-Fock
// iterations: the four-centre integrals are recomputed at every call, each
// unique shell quartet once, and contracted at once with the current
// densities; nothing four-index is stored.
//
// Screening: a shell quartet (pq|rs) is computed when
//   Q(p,q) Q(r,s) (Dm(p,q) + Dm(r,s) + Dm(p,r) + Dm(p,s) + Dm(q,r) + Dm(q,s)) > tau,
// Q the packed shell-pair estimates (|(pq|rs)| <= Q(p,q) Q(r,s)) and Dm the
// packed shell-pair sums of |D| over the input densities. Atom pairs are
// dealt over the processes by gint_screen_pairs (groups = atoms); a process
// computes, for every bra atom pair it owns, the kets not following it.
//
// Matrices are packed symmetric over the n functions of the basis (element
// (p, q), p >= q, at p(p+1)/2 + q).
#pragma once
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

struct basis_rec;

// What one contraction pass works on. Areas are n x n in the block-pair
// layout over shells (block (x, y) at boff[x S + y], element (i of x, j of
// y) at i nf(y) + j, both triangles of the densities filled); results are
// accumulated in one orientation per pairing and folded by the caller.
// kind 1: closed shell, density A, results J and KA; kind 2: open shell,
// densities A and B, results J (of A + B), KA and KB; any other kind
// computes and counts the quartets without contracting them.
struct gint_direct_jk_work {
  const basis_rec* basis = nullptr;
  const double* Q = nullptr;  // packed S x S estimates
  const double* Dm = nullptr; // packed S x S density magnitudes
  const std::int64_t* boff = nullptr;
  const int* owner = nullptr; // per atom pair (N(N+1)/2), -1: no integrals
  const double* A = nullptr;
  const double* B = nullptr;
  double* J = nullptr;
  double* KA = nullptr;
  double* KB = nullptr;
  double threshold = 0.0;
  double density_floor = 0.0; // lower bound of max Dm in the primitive cut
  int kind = 1;
  std::int64_t* block_counts = nullptr;    // P + 1; own entry incremented
  std::int64_t* integral_counts = nullptr; // P + 1; own entry incremented
  std::int64_t* pair_work = nullptr; // per bra atom pair: primitive couples times values (or null)
};

// Computes and contracts the quartets of the atom pairs this process owns.
// Primitive pairs and quartets are cut at tau / (8 max Q max(max Dm,
// density_floor)).
void gint_direct_jk_blocks(const gint_direct_jk_work& w);

// Collective. Reads the packed densities (alpha_name, and beta_name unless
// closed) and the estimates on the master, broadcasts them, builds the
// matrices and writes on the master: closed J = 2 J[Da] (the Coulomb matrix
// of the total density 2 Da) into j_name and -K[Da] into ka_name; open
// J = J[Da + Db] into j_name, -K[Da] into ka_name and -K[Db] into kb_name.
// On return every process holds the count arrays (P + 1 int64): shell
// quartets and integrals computed per process, entry P the totals.
// density_floor: see gint_direct_jk_work; a caller that passes density
// changes gives the size of the densities themselves (about 1), so that
// small changes do not loosen the primitive cut. work_model (optional, the
// same on every process): the work per atom pair of the caller's previous
// build; when it holds one, the bra atom pairs are dealt by it (the density
// screening makes the work of a pair differ much from its predicted
// integrals), and it receives the work of this build.
void gint_direct_jk(record_name<molecule_rec> molecule_name, record_name<basis_rec> basis_name, record_name<double> alpha_name,
                    record_name<double> beta_name, record_name<double> j_name, record_name<double> ka_name,
                    double threshold, record_name<double> kb_name, record_name<mixed_layout> estimate_name,
                    std::int64_t* block_counts, std::int64_t* integral_counts, int closed,
                    double density_floor = 0.0,
                    std::vector<std::int64_t>* work_model = nullptr);

} // namespace talvero
