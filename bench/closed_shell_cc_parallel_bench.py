#!/usr/bin/env python3
"""Parallel efficiency of closed-shell CCSD4T (CCSD with the (T) triples):
benzene cc-pVDZ with the frozen core (114 functions, 15 correlated occupied
and 93 virtual orbitals) and water cc-pVTZ with all electrons correlated
(58 functions), on 1, 2 and 4 processes. Per run: the wall time, the wall
seconds of the integral transformation, of the CCSD iterations and of the
triples (group timers), the efficiency t(1) / (np t(np)) of the run and of
the two stages, the load average before the run and the ratio to the
peer's CCSD(T) of the same molecule, basis and frozen core, run by hand on
the same machine (see PEER below; the peer is never run from here).

Usage: bench/closed_shell_cc_parallel_bench.py [build/talvero] [--runs=N]
       [--only=benzene|water]
(best of N runs per process count, default 2; geometries:
/work/shared/reference/geometries, or TALVERO_GEOMETRIES).

Figures of 2027-01-01 (shared machine, 15 cores, other builds and runs
beside: load average 8 to 17; benzene best of 2, water best of 5; timers
resolve 0.1 s; wall seconds):

  molecule np  load    wall transf  CCSD triples   eff effCC eff(T)  /peer
  benzene   1   8.3  309.12   1.30  93.10  213.10 1.000 1.000  1.000   0.53
  benzene   2   8.7  157.92   0.90  48.20  108.00 0.979 0.966  0.987      -
  benzene   4   8.4   83.56   0.50  25.70   56.90 0.925 0.906  0.936   0.23
  water     1   8.3    2.08   0.00   1.10    0.80 1.000 1.000  1.000   0.30
  water     2   8.4    1.25   0.00   0.70    0.50 0.833 0.786  0.800      -
  water     4   8.5    0.77   0.00   0.40    0.30 0.671 0.688  0.667   0.10

(energies -231.5794903538 and -76.3457682202 on every process count.)
Before the triples loop shared out the occupied indices left over after
dealing (15 = 3 x 4 + 3 for benzene, 5 = 4 + 1 for water), the same
machine within the hour before gave benzene 308.5 / 168.1 / 87.2 s (efficiency 0.918 on
2 and 0.884 on 4 processes, the triples 0.88 on 4: the last process, which
owns three of the fifteen indices, waited 14 s of 60 at the per-pair sums)
and water 2.10 / 1.30 / 0.88 s (0.806 and 0.600). What is left on four
processes: the CCSD iterations over the occupied index (15 over 4), the
broadcasts and sums of the pair blocks (about 3 s of the 57 s of triples),
and for water the start-up and SCF of a two-second run.

Peer: psi4 1.3.2 CCSD(T), C1, PK integrals, conventional CC (ccenergy),
frozen core for benzene (all electrons for water), e/d_convergence 1e-10,
r_convergence 1e-9, run by hand on the same machine back to back with the
runs above (best of 3 for water): benzene 581.3 s on one thread, 367.5 s on
four (CCSD(T) -231.579490381931); water 6.86 s and 7.87 s
(-76.345768220255).
"""
import os
import sys

from cc_bench_support import molecule_group, run_job

HERE = os.path.dirname(os.path.abspath(__file__))
ARGS = [a for a in sys.argv[1:] if not a.startswith('--')]
OPTS = dict(a[2:].split('=', 1) for a in sys.argv[1:] if a.startswith('--') and '=' in a)
EXE = ARGS[0] if ARGS else os.path.join(HERE, '..', 'build', 'talvero')
RUNS = int(OPTS.get('runs', '2'))
# name: (basis, $scf options, peer wall seconds by thread count: psi4
# 1.3.2 run by hand, see above)
CASES = {
    'benzene': ('cc-pVDZ', '', {1: 581.3, 4: 367.5}),
    'water': ('cc-pVTZ', 'core=0', {1: 6.86, 4: 7.87}),
}
STAGES = {'transform': 'integral transformation', 'ccsd': 'CCSD Energy',
          'triples': 'vvvvooo terms'}


def load():
    return os.getloadavg()[0]


def run(name, np):
    basis, scf, _ = CASES[name]
    text = ('$system memory=2000 disk=-4000 $end\n'
            '$control task=energy theory=CCSD4T basis=%s $end\n' % basis +
            '$scf convergence=1e-8 %s $end\n' % scf) + molecule_group(name)
    before = load()
    r = run_job(EXE, text, np, STAGES)
    r['load'] = before
    return r


def best(name, np):
    return min((run(name, np) for _ in range(RUNS)), key=lambda r: r['wall'])


print('%-8s %2s %6s %8s %7s %7s %8s %6s %6s %6s %18s %6s' %
      ('molecule', 'np', 'load', 'wall', 'transf', 'CCSD', 'triples', 'eff', 'effCC', 'eff(T)',
       'energy', '/peer'))
for name in ([OPTS['only']] if 'only' in OPTS else list(CASES)):
    one = None
    for np in (1, 2, 4):
        r = best(name, np)
        one = one or r
        eff = lambda key: one[key] / (np * r[key]) if r[key] > 0 else 0.0
        peer = CASES[name][2].get(np)
        print('%-8s %2d %6.1f %8.2f %7.2f %7.2f %8.2f %6.3f %6.3f %6.3f %18.10f %6s' %
              (name, np, r['load'], r['wall'], r['transform'], r['ccsd'], r['triples'],
               eff('wall'), eff('ccsd'), eff('triples'), r['energy'],
               '%.2f' % (r['wall'] / peer) if peer else '-'))
        sys.stdout.flush()
