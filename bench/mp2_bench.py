#!/usr/bin/env python3
"""MP2 timings against the SCF of the same run: water cc-pVTZ MP2 over
stored integrals (wall time of the whole run against the peer's 1.22 s of
timings.tsv) and its gradient in cc-pVDZ, and caffeine cc-pVDZ RI-MP2 with the
cc-pVDZ-RI fit set (frozen core) on 1 and 4 processes, energy and gradient. The MP2 time is the sum
of its stage timers; the SCF time is the "SCF Equations" timer.

Usage: bench/mp2_bench.py [build/talvero]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES)."""
import sys

from bench_run import DEFAULT_EXE, molecule_group, run_output, timer

EXE = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_EXE
MP2_STAGES = ['Integral Transformation', 'Energy and Density Matrix', 'Response Contributions',
              'Density Matrix Transformation', 'RI-MP2 Calculation', 'RI-MP2 Gradient']


def run(task, theory, name, basis, np, scf='core=0', sets=''):
    text = ('$system memory=2000 disk=-4000 $end\n'
            '$control task=%s theory=%s basis=%s $end\n'
            '$scf convergence=1e-8 %s $end\n' % (task, theory, basis, scf)) + \
        molecule_group(name, sets)
    out, wall = run_output(EXE, text, np)
    if 'eng> E=' not in out:
        sys.exit('no energy for %s %s:\n%s' % (theory, name, out[-2000:]))
    mp2 = sum(timer(out, s) for s in MP2_STAGES)
    return wall, timer(out, 'SCF Equations'), mp2


print('%-30s %3s %9s %9s %9s %7s' % ('run', 'np', 'wall', 'SCF', 'MP2', 'MP2/SCF'))
for label, args in (('water cc-pVTZ MP2 energy', ('energy', 'mp2', 'water', 'cc-pVTZ', 1)),
                    ('water cc-pVDZ MP2 gradient', ('gradient', 'mp2', 'water', 'cc-pVDZ', 1)),
                    ('caffeine cc-pVDZ RI-MP2', ('energy', 'rimp2', 'caffeine', 'cc-pVDZ', 1,
                                                 '', 'cc-pVDZ&cc-pVDZ-RI')),
                    ('caffeine cc-pVDZ RI-MP2', ('energy', 'rimp2', 'caffeine', 'cc-pVDZ', 4,
                                                 '', 'cc-pVDZ&cc-pVDZ-RI')),
                    ('caffeine RI-MP2 gradient', ('gradient', 'rimp2', 'caffeine', 'cc-pVDZ', 1,
                                                  '', 'cc-pVDZ&cc-pVDZ-RI')),
                    ('caffeine RI-MP2 gradient', ('gradient', 'rimp2', 'caffeine', 'cc-pVDZ', 4,
                                                  '', 'cc-pVDZ&cc-pVDZ-RI'))):
    wall, scf, mp2 = run(*args)
    print('%-30s %3d %9.2f %9.2f %9.2f %7.2f' % (label, args[4], wall, scf, mp2,
                                               mp2 / scf if scf > 0 else 0.0))
    sys.stdout.flush()
print('peer: water cc-pVTZ MP2 1.22 s wall on 1 process (timings.tsv)')
