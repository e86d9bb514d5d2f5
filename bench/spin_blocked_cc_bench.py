#!/usr/bin/env python3
"""UCCSD and CCSD4T (CCSD with the (T) triples) of triplet methylene
cc-pVTZ (58 functions, UHF reference, all electrons correlated) through the
spin-blocked family, with either ladder (v4=0: from the stored AO
integrals, v4=1: stored four-virtual integrals), on 1 and 4 processes: wall
time of the run, of the integral transformation, of the CCSD iterations and
of the triples; the time per CCSD iteration split by the group timers
("vvvvoo terms" = ladder, "vvvooo terms" = rings and three-virtual terms,
"vvoooo terms", "vvvoo  terms", "vvooo  terms", "voooo  terms", "vvoo   terms"); the scratch volume, the
memory high-water mark, and the ratio to the peer's UHF-CCSD(T) of the same
molecule, basis and options run by hand on the same cores (see PEER; the
peer is never run from here).

Usage: bench/spin_blocked_cc_bench.py [build/talvero] [--batch]
(--batch: one process, UCCSD with the stored four-virtual ladder in the
smallest work space that runs it (`memory=8`, a ladder batch of one
occupied index) against a large one (`memory=2000`, all of them))
(geometry: /work/shared/reference/geometries/ch2_triplet.xyz, or
TALVERO_GEOMETRIES).

Figures of 2026-12-28 (shared machine, 15 cores, other jobs running, so
single runs scatter by up to a factor 2; best of 2; timers have a
resolution of 0.1 s; per-iteration columns are the group timers over the
17 CCSD iterations; E(CCSD) -39.0884567100 and E(CCSD4T) -39.0919633840 in
every run, the peer's -39.088456708548 and -39.091963382815):

  theory np v4  wall   cpu transf CCSD per-it ladder rings oooo vvvoo triples scratch store  RSS /peer
  CCSD    1  0  5.93  5.55  0.0   5.20 0.306  0.182 0.065 0.012 0.006  -    1126 MB  7.6  123 MB 0.26
  CCSD    1  1  6.85  6.80  1.4   4.90 0.288  0.153 0.076 0.012 0.006  -    1638 MB 42.5  719 MB 0.30
  CCSD    4  0  4.19 15.80  0.0   3.60 0.212  0.071 0.082 0.024 0.006  -    1126 MB  7.6   66 MB 0.20
  CCSD    4  1  4.02 15.59  1.1   2.60 0.153  0.041 0.065 0.018 0.000  -    1638 MB 42.7  248 MB 0.19
  CCSD4T  1  0  6.09  5.84  0.0   4.90 0.288  0.171 0.065 0.012 0.006 0.60  1128 MB 14.6  133 MB 0.27
  CCSD4T  1  1  7.14  6.80  1.4   4.40 0.259  0.135 0.071 0.012 0.006 0.50  1641 MB 42.5  721 MB 0.31
  CCSD4T  4  0  4.72 16.68  0.0   3.50 0.206  0.071 0.076 0.018 0.006 0.40  1128 MB 14.6   77 MB 0.22
  CCSD4T  4  1  5.81 20.92  1.5   3.10 0.182  0.047 0.076 0.018 0.006 0.30  1641 MB 42.7  250 MB 0.27

(wall, cpu: seconds of the whole run, cpu summed over processes; transf:
the sum of the transformation class timers (each below the resolution with
v4=0); CCSD = "CCSD Energy"; ladder, rings, oooo, vvvoo: the "vvvvoo",
"vvvooo", "vvoooo" and "vvvoo " group timers per iteration (the "vvooo",
"voooo" and "vvoo" groups stay below the resolution); triples = "vvvvooo
terms"; scratch: written over all processes; store: high-water mark of the
memory stack per process; RSS: peak resident set of the largest process.)

Peer: psi4 1.3.2 UHF-CCSD(T), C1, PK integrals, all electrons correlated,
r_convergence 1e-9, run by hand on the same cores in the same hour, one
run each: 22.86 s wall (22.4 s cpu) on one thread, 21.17 s wall (21.6 s
cpu) on four threads, peak RSS 272 and 288 MB. The goal (at or below 1.0x
on one process, 0.5x on four) is met: 0.26x to 0.31x on one process and
0.19x to 0.27x on four; four processes gain less than a factor 2 here
(the ring kernels broadcast every slice; the run is small).

Ladder batch (--batch, one process, v4=1, UCCSD): memory=8 (a batch of one
occupied index) 5.54 s wall, ladder 2.10 s (0.124 s per iteration);
memory=2000 (one batch) 5.97 s, 2.30 s (0.135 s): the batch size does not
show at this size (the four-virtual slices are re-read per batch from the
page cache).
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
# The transformation: the sum of its class timers.
STAGES = {'transform': 'integral transformation (*', 'ccsd': 'CCSD Energy',
          'ladder': 'vvvvoo terms', 'rings': 'vvvooo terms', 'oooo': 'vvoooo terms',
          'vvvoo': 'vvvoo  terms', 'vvooo': 'vvooo  terms', 'voooo': 'voooo  terms',
          'vvoo': 'vvoo   terms', 'triples': 'vvvvooo terms'}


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

print('%-7s %2s %2s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %3s %7s %7s %6s %6s %16s %6s' %
      ('theory', 'np', 'v4', 'wall', 'cpu', 'transf', 'CCSD', 'per-it', 'ladder', 'rings',
       'oooo', 'vvvoo', 'vvooo', 'voooo', 'vvoo', 'it', 'triples', 'scr(MB)', 'stor', 'RSS',
       'energy', '/peer'))
for theory in ('CCSD', 'CCSD4T'):
    for np in (1, 4):
        for v4 in (0, 1):
            r = best(theory, np, v4)
            it = max(r['iterations'], 1)
            print('%-7s %2d %2d %6.2f %6.2f %6.2f %6.2f %6.3f %6.3f %6.3f %6.3f %6.3f %6.3f %6.3f '
                  '%6.3f %3d %7.2f %7.1f %6.1f %6.1f %16.10f %6.2f' %
                  (theory, np, v4, r['wall'], r['cpu'], r['transform'], r['ccsd'], r['ccsd'] / it,
                   r['ladder'] / it, r['rings'] / it, r['oooo'] / it, r['vvvoo'] / it,
                   r['vvooo'] / it, r['voooo'] / it, r['vvoo'] / it, r['iterations'],
                   r['triples'], r['written_mb'], r['store_mb'], r['rss_mb'], r['energy'],
                   r['wall'] / PEER[np]))
            sys.stdout.flush()
