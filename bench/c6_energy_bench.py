#!/usr/bin/env python3
"""Cost of the nonlocal C6 correlation in the DFT energy: the same molecule
with rPW86-PBE and with its VV10 form (rPW86-PBE plus the nonlocal term) in
cc-pVDZ; prints the run's wall time, the time of the "C6 Potential" timer
(energy and potential matrix of every iteration, its pair sum "6D Integral")
and that time as a fraction of the plain functional's run.

Usage: bench/c6_energy_bench.py [build/talvero] [molecule ...] [-n processes]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES)."""
import re
import sys

from bench_run import DEFAULT_EXE, molecule_group, run_output, timer

args = sys.argv[1:]
NP = 1
if '-n' in args:
    k = args.index('-n')
    NP = int(args[k + 1])
    del args[k:k + 2]
EXE = args[0] if args else DEFAULT_EXE
MOLECULES = args[1:] or ['water', 'caffeine']


def run(functional, name):
    text = ('$system memory=2000 disk=-4000 $end\n'
            '$control task=energy theory=dft basis=cc-pVDZ $end\n'
            '$dft functional=%s $end\n$scf convergence=1e-6 $end\n' % functional) + \
        molecule_group(name)
    out, wall = run_output(EXE, text, NP)
    if 'eng> E=' not in out:
        sys.exit('no energy for %s %s:\n%s' % (functional, name, out[-2000:]))
    points = re.findall(r' grid:\s+(\d+)', out)
    return (wall, timer(out, 'C6 Potential'), timer(out, '6D Integral'),
            points[-1] if points else '?', timer(out, 'C6 Potential', 'cpu'),
            timer(out, 'SCF Equations', 'cpu'))


# Wall times, and processor times (first timer column), which a busy
# machine disturbs less: the C6 timer against the plain run's SCF.
for name in MOLECULES:
    w0, _, _, p0, _, cpu0 = run('rpw86pbe', name)
    w1, c6, pair, p1, cpu6, _ = run('rpw86pbevv', name)
    print('%-10s np=%d points=%s  rPW86PBE %7.1f s  VV10 %7.1f s  C6 %7.1f s (pairs %7.1f s)'
          '  C6/rPW86PBE = %5.1f %%  processor time: C6 %7.1f s / SCF %7.1f s = %5.1f %%'
          % (name, NP, p1, w0, w1, c6, pair, 100.0 * c6 / w0, cpu6, cpu0,
             100.0 * cpu6 / max(cpu0, 1e-9)))
    sys.stdout.flush()
