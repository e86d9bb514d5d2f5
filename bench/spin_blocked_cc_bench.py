#!/usr/bin/env python3
"""UCCSD and CCSD4T (CCSD with the (T) triples) of triplet methylene
cc-pVTZ (58 functions, UHF reference, all electrons correlated) through the
spin-blocked family, with either ladder (v4=0: from the stored AO
integrals, v4=1: stored four-virtual integrals), on 1 and 4 processes: wall
time of the run, of the integral transformation, of the CCSD iterations and
of the triples; the time per CCSD iteration split by the group timers
("vvvvoo terms" = ladder, "vvvooo terms" = rings and three-virtual terms,
"vvoooo terms", "vvvoo  terms", "vvoo   terms"); the scratch volume, the
memory high-water mark, and the ratio to the peer's UHF-CCSD(T) of the same
molecule, basis and options run by hand on the same cores (see PEER; the
peer is never run from here).

Usage: bench/spin_blocked_cc_bench.py [build/talvero] [--batch]
(--batch: one process, UCCSD with the stored four-virtual ladder in the
smallest work space that runs it (`memory=8`, a ladder batch of one
occupied index) against a large one (`memory=2000`, all of them))
(geometry: /work/shared/reference/geometries/ch2_triplet.xyz, or
TALVERO_GEOMETRIES).

Figures: see the table printed by a run and the notes below it.
"""
import os
import sys

from cc_bench_support import molecule_group, run_job

HERE = os.path.dirname(os.path.abspath(__file__))
ARGS = [a for a in sys.argv[1:] if not a.startswith('--')]
BATCH = '--batch' in sys.argv
EXE = ARGS[0] if ARGS else os.path.join(HERE, '..', 'build', 'talvero')
# Peer UHF-CCSD(T), psi4 1.3.2 run by hand as a black box (C1 symmetry, PK
# integrals, no frozen core, r_convergence 1e-9), wall seconds on 1 and 4
# threads on 2026-12-28 (CCSD -39.088456708548, CCSD(T) -39.091963382815).
PEER = {1: 22.86, 4: 21.17}
RUNS = 2
STAGES = {'transform': 'integral transformation', 'ccsd': 'CCSD Energy',
          'ladder': 'vvvvoo terms', 'rings': 'vvvooo terms', 'oooo': 'vvoooo terms',
          'vvvoo': 'vvvoo  terms', 'vvoo': 'vvoo   terms', 'triples': 'vvvvooo terms'}


def run(theory, np, v4, memory=2000):
    text = ('$system memory=%d disk=-4000 $end\n' % memory +
            '$control task=energy theory=%s basis=cc-pVTZ $end\n' % theory +
            '$scf convergence=1e-8 core=0 restrict=0 $end\n' +
            '$ci v4=%d $end\n' % v4) + molecule_group('ch2_triplet', 3)
    return run_job(EXE, text, np, STAGES)


def best(*args):
    rows = [run(*args) for _ in range(RUNS)]
    return min(rows, key=lambda r: r['wall'])


if BATCH:
    print('%7s %7s %7s %4s %9s %17s' % ('memory', 'wall', 'ladder', 'it', 'ladder/it', 'energy'))
    for memory in (8, 2000):
        r = best('CCSD', 1, 1, memory)
        print('%7d %7.2f %7.2f %4d %9.3f %17.10f' %
              (memory, r['wall'], r['ladder'], r['iterations'],
               r['ladder'] / max(r['iterations'], 1), r['energy']))
        sys.stdout.flush()
    sys.exit(0)

print('%-7s %2s %2s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %3s %7s %7s %6s %6s %16s %6s' %
      ('theory', 'np', 'v4', 'wall', 'cpu', 'transf', 'CCSD', 'per-it', 'ladder', 'rings',
       'oooo', 'vvvoo', 'vvoo', 'it', 'triples', 'scr(MB)', 'stor', 'RSS', 'energy', '/peer'))
for theory in ('CCSD', 'CCSD4T'):
    for np in (1, 4):
        for v4 in (0, 1):
            r = best(theory, np, v4)
            it = max(r['iterations'], 1)
            print('%-7s %2d %2d %6.2f %6.2f %6.2f %6.2f %6.3f %6.3f %6.3f %6.3f %6.3f %6.3f %3d '
                  '%7.2f %7.1f %6.1f %6.1f %16.10f %6.2f' %
                  (theory, np, v4, r['wall'], r['cpu'], r['transform'], r['ccsd'], r['ccsd'] / it,
                   r['ladder'] / it, r['rings'] / it, r['oooo'] / it, r['vvvoo'] / it,
                   r['vvoo'] / it, r['iterations'], r['triples'], r['written_mb'], r['store_mb'],
                   r['rss_mb'], r['energy'], r['wall'] / PEER[np]))
            sys.stdout.flush()
