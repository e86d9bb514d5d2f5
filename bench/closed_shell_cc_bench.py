#!/usr/bin/env python3
"""CCSD4T (CCSD with the (T) triples) of water cc-pVTZ (58 functions, all
electrons correlated) with either ladder (v4=0: AO-driven, v4=1: stored
four-virtual integrals) on 1 and 4 processes: wall time of the run, of the
integral transformation, of the CCSD iterations and of the triples, the
time per CCSD iteration from the group timers ("vvvvoo terms" = ladder,
"vvvooo terms" = rings and three-virtual terms), the memory high-water mark
(largest process), the scratch volume and the ratio to the peer's CCSD(T)
of the same molecule, basis and options, run by hand on the same machine
(see PEER below; the peer is never run from here).

Usage: bench/closed_shell_cc_bench.py [build/talvero] [--crossover]
(--crossover: one process, both ladders over cc-pVDZ, aug-cc-pVDZ and
cc-pVTZ, for the ladder time per iteration against the extra
transformation of the four-virtual class)
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES).

Figures of 2026-12-28 (shared machine, 15 cores, load average 20 to 23
from other jobs, so single runs scatter by up to a factor 2; best of 3;
timers have a resolution of 0.1 s; energy -76.3457682202 in every run, the
peer's CCSD(T) total -76.345768220219):

  np v4  wall   cpu  transf  CCSD  per-it ladder rings it triples scratch store  RSS  /peer
   1  0  3.29  3.04   0.10   1.60  0.107   0.80  0.50 15   1.20   519 MB  15 MB  96 MB 0.33
   1  1  3.14  3.05   0.60   1.10  0.073   0.30  0.40 15   1.20   698 MB  41 MB 322 MB 0.32
   4  0  1.75  6.19   0.00   0.80  0.053   0.30  0.30 15   0.50   519 MB  15 MB  64 MB 0.18
   4  1  1.98  7.07   0.30   0.70  0.047   0.10  0.40 15   0.50   698 MB  41 MB 142 MB 0.20

(wall, cpu: seconds of the whole run, cpu summed over processes; transf,
CCSD, ladder = "vvvvoo terms", rings = "vvvooo terms", triples = "vvvvooo
terms": wall seconds of the group timers, per-it = CCSD / iterations;
scratch: written over all processes; store: high-water mark of the memory
stack per process; RSS: peak resident set of the largest process.)

Peer: psi4 1.3.2 CCSD(T), C1, PK integrals, all electrons correlated,
ccenergy, r_convergence 1e-9, run by hand on the same machine in the same
hour, best of 5 (runs scattered 10 to 25 s): 9.90 s wall (9.4 s cpu) on
one thread, 9.93 s wall (11.7 s cpu) on four threads, peak RSS 257 and
272 MB; its SCF alone (with start-up) takes 1.1 to 1.4 s. The goal (at or
below 1.0x on one process, 0.5x on four) is met: 0.32x to 0.33x and 0.18x
to 0.20x; on cpu seconds 0.32x on one process.

Ladder crossover (--crossover, one process, wall seconds):
  basis        v4  wall  transf ladder it  ladder/it
  cc-pVDZ       0  0.51   0.00   0.10  13   0.008
  cc-pVDZ       1  0.32   0.00   0.00  13   0.000
  aug-cc-pVDZ   0  1.55   0.00   0.30  16   0.019
  aug-cc-pVDZ   1  1.12   0.10   0.10  16   0.006
  cc-pVTZ       0  3.33   0.10   0.80  15   0.053
  cc-pVTZ       1  3.09   0.40   0.30  15   0.020
The stored four-virtual ladder costs about 0.03 s less per iteration at
cc-pVTZ and its extra transformation class about 0.4 s, so the two are
even at about 15 iterations there; the AO ladder keeps the memory (96
against 322 MB resident, 15 against 41 MB of stack) and a quarter of the
scratch, and wins once the four-virtual record no longer fits.

Profile (perf, one process, v4=1): the blocked matrix multiply 45 % (tile
kernel 35 %, panel packing 10 %), memmove 17 % (record copies through the
scratch store), page faults 8 %, the first-index AO transformation 6 %, the
triples point kernel 3 %.
"""
import os
import sys

from cc_bench_support import molecule_group, run_job

HERE = os.path.dirname(os.path.abspath(__file__))
ARGS = [a for a in sys.argv[1:] if not a.startswith('--')]
CROSSOVER = '--crossover' in sys.argv
EXE = ARGS[0] if ARGS else os.path.join(HERE, '..', 'build', 'talvero')
# Peer CCSD(T), psi4 1.3.2 run by hand as a black box (C1 symmetry, PK
# integrals, no frozen core, ccenergy), best wall seconds on 1 and 4
# threads on 2026-12-28 (see above).
PEER = {1: 9.90, 4: 9.93}
RUNS = 3


def run(np, v4, basis='cc-pVTZ'):
    text = ('$system memory=2000 disk=-4000 $end\n'
            '$control task=energy theory=CCSD4T basis=%s $end\n' % basis +
            '$scf convergence=1e-8 core=0 $end\n' +
            '$ci v4=%d $end\n' % v4) + molecule_group('water')
    return run_job(EXE, text, np, {'transform': 'integral transformation', 'ccsd': 'CCSD Energy',
                                   'ladder': 'vvvvoo terms', 'rings': 'vvvooo terms',
                                   'triples': 'vvvvooo terms'})


def best(np, v4, basis='cc-pVTZ'):
    rows = [run(np, v4, basis) for _ in range(RUNS)]
    return min(rows, key=lambda r: r['wall'])


if CROSSOVER:
    print('%-12s %2s %7s %7s %7s %4s %9s' % ('basis', 'v4', 'wall', 'transf', 'ladder', 'it',
                                             'ladder/it'))
    for basis in ('cc-pVDZ', 'aug-cc-pVDZ', 'cc-pVTZ'):
        for v4 in (0, 1):
            r = best(1, v4, basis)
            print('%-12s %2d %7.2f %7.2f %7.2f %4d %9.3f' %
                  (basis, v4, r['wall'], r['transform'], r['ladder'], r['iterations'],
                   r['ladder'] / max(r['iterations'], 1)))
            sys.stdout.flush()
    sys.exit(0)


print('%2s %2s %7s %7s %7s %7s %7s %7s %7s %4s %8s %8s %8s %8s %17s %6s' %
      ('np', 'v4', 'wall', 'cpu', 'transf', 'CCSD', 'per-it', 'ladder', 'rings', 'it', 'triples',
       'scr(MB)', 'stor(MB)', 'RSS(MB)', 'energy', '/peer'))
for np in (1, 4):
    for v4 in (0, 1):
        r = best(np, v4)
        per_it = r['ccsd'] / max(r['iterations'], 1)
        peer = PEER.get(np)
        print('%2d %2d %7.2f %7.2f %7.2f %7.2f %7.3f %7.2f %7.2f %4d %8.2f %8.1f %8.1f %8.1f %17.10f %6s' %
              (np, v4, r['wall'], r['cpu'], r['transform'], r['ccsd'], per_it, r['ladder'], r['rings'],
               r['iterations'], r['triples'], r['written_mb'], r['store_mb'], r['rss_mb'],
               r['energy'], '%.2f' % (r['wall'] / peer) if peer else '-'))
        sys.stdout.flush()
