#!/usr/bin/env python3
"""LMP2_N5 (local MP2 in Boys-localised orbitals, pair domains of virtuals
chosen by the ci ecut estimate) against the canonical MP2 of the
conventional dispatcher for ethanol cc-pVDZ (all electrons correlated) on
one process: the wall seconds of the run for a range of ecut, the recovered
fraction of the canonical correlation energy, and the crossover (the
smallest ecut at which the local run is the faster one). ecut = 0 keeps
every domain whole (the canonical MP2 in local orbitals); the SCF energy is
that of ecut = 1e3, which empties every domain.

Usage: bench/lmp2_n5_bench.py [build/talvero] [np]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES).

Figures of 2026-12-29 (one process, shared machine, load average about 12;
best of 3; 72 basis functions):

  theory     ecut    wall     cpu            energy  recovery
  MP2           -    0.69    0.65   -154.5801395240  100.000%
  LMP2_N5       0    1.07    1.05   -154.5801395242  100.000%
  LMP2_N5    1e-6    1.02    1.01   -154.5706947442   98.067%
  LMP2_N5    1e-5    0.99    0.98   -154.5504334288   93.920%
  LMP2_N5    1e-4    0.96    0.95   -154.4966737599   82.916%
  LMP2_N5    1e-3    0.95    0.93   -154.3057252534   43.831%
  LMP2_N5    1e-2    0.83    0.81   -154.1329216012    8.460%

No crossover at this size: the SCF (0.5 s) is most of every run, the local
word adds the localisation and the conventional (nn|no) transformation
(0.2 s against the canonical 0.1 s), and the domains shorten only the pair
step, which is small here; the local word stays about 0.3 s behind for any
ecut, and at ecut = 1e-4 it keeps 83 % of the correlation energy.
"""
import os
import sys

from cc_bench_support import molecule_group, run_job

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'talvero')
NP = int(sys.argv[2]) if len(sys.argv) > 2 else 1
RUNS = 3
ECUTS = ['0', '1e-6', '1e-5', '1e-4', '1e-3', '1e-2']


def run(theory, ecut=None):
    text = ('$system memory=2000 disk=-4000 $end\n'
            '$control task=energy theory=%s basis=cc-pVDZ $end\n' % theory +
            '$scf convergence=1e-8 core=0 $end\n' +
            ('$ci ecut=%s $end\n' % ecut if ecut is not None else '')) + molecule_group('ethanol')
    return run_job(EXE, text, NP, {})


def best(theory, ecut=None):
    return min((run(theory, ecut) for _ in range(RUNS)), key=lambda r: r['wall'])


mp2 = best('MP2')
scf = run('LMP2_N5', '1e3')['energy']
ec = mp2['energy'] - scf
print('%-8s %6s %7s %7s %17s %9s' % ('theory', 'ecut', 'wall', 'cpu', 'energy', 'recovery'))
print('%-8s %6s %7.2f %7.2f %17.10f %8.3f%%' % ('MP2', '-', mp2['wall'], mp2['cpu'], mp2['energy'],
                                                100.0))
crossover = None
for ecut in ECUTS:
    r = best('LMP2_N5', ecut)
    rec = 100.0 * (r['energy'] - scf) / ec
    print('%-8s %6s %7.2f %7.2f %17.10f %8.3f%%' % ('LMP2_N5', ecut, r['wall'], r['cpu'],
                                                    r['energy'], rec))
    sys.stdout.flush()
    if crossover is None and r['wall'] < mp2['wall']:
        crossover = ecut
print('\ncrossover: %s' % (('ecut = ' + crossover) if crossover else 'none in the range'))
