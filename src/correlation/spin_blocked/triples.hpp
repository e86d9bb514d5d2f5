// The non-iterative triples energy of the spin-blocked family: for every
// occupied triple the connected cube W (doubles and the vvvo, vooo
// integrals) and, with singles, the disconnected cube V (singles and the
// vvoo integrals), summed as W^2/D and V W/D. One call covers the same-spin
// case of its first spin and the mixed case with one electron of the second
// spin; the caller makes a second call with the spins exchanged. In gradient
// runs the same pass carries the derivatives of the energy back onto the
// integral blocks, the amplitudes and the orbital energies it was built from.
#pragma once

namespace talvero {

// The records of one call, named for its first spin "a" (the second call
// passes the exchanged names). Oaa, Oab, ta, tb are used with singles only.
struct sbcc_triples_records {
  const char *Taa, *Tab, *Tba;   // doubles [a,b,m,i], [a,c,m,n], [c,a,n,m]
  const char *Gaa, *Gab, *Gba;   // vvvo integrals
  const char *Haa, *Hab, *Hba;   // vooo integrals
  const char *Oaa, *Oab;         // vvoo integrals
  const char *ta, *tb;           // singles (replicated)
  const char *eoA, *eoB, *evA, *evB;
};

// The energies of one call (the master's sums): E_T of the connected cube
// and E_ST of the disconnected one, same-spin and mixed.
struct sbcc_triples_energies {
  double t_same = 0.0, t_mixed = 0.0, st_same = 0.0, st_mixed = 0.0;
};

// The records the derivatives of the energy are added to (never
// overwritten), shaped as the records of sbcc_triples_records they belong to:
// P targets of the integrals (PO with singles only), Y targets of the
// doubles and (with singles) of the singles, and the orbital-energy weights.
// The same-spin Y targets receive four times the derivative with respect to
// each stored element, the mixed vvoo target POab a quarter of it; all
// others receive the derivative itself.
struct sbcc_triples_targets {
  const char *PGaa, *PGab, *PGba;
  const char *PHaa, *PHab, *PHba;
  const char *POaa, *POab;
  const char *Yaa, *Yab, *Yba;
  const char *ya, *yb;
  const char *doA, *doB, *dvA, *dvB;
};

// Collective. singles != 0 also forms V and E_ST. With targets, the
// derivatives of E_T (+ E_ST) are added to them. A denominator below 1e-12
// in size stops the run naming the orbitals.
sbcc_triples_energies sbcc_triples_energy(const sbcc_triples_records& r, int O1, int O2, int V1,
                                          int V2, int singles,
                                          const sbcc_triples_targets* targets = nullptr);

} // namespace talvero
