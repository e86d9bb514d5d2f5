#!/usr/bin/env python3
"""Cost of the nonlocal C6 correlation in the DFT energy: the same molecule
with rPW86-PBE and with its VV10 form (rPW86-PBE plus the nonlocal term) in
cc-pVDZ; prints the run's wall time, the time of the "C6 Potential" timer
(energy and potential matrix of every iteration, its pair sum "6D Integral")
and that time as a fraction of the plain functional's run.

Usage: bench/c6_energy_bench.py [build/talvero] [molecule ...] [-n processes]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES)."""
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
args = sys.argv[1:]
NP = 1
if '-n' in args:
    k = args.index('-n')
    NP = int(args[k + 1])
    del args[k:k + 2]
EXE = args[0] if args else os.path.join(HERE, '..', 'build', 'talvero')
MOLECULES = args[1:] or ['water', 'caffeine']
GEOMETRIES = os.environ.get('TALVERO_GEOMETRIES', '/work/shared/reference/geometries')
Z = {'H': 1, 'C': 6, 'N': 7, 'O': 8}


def molecule_group(name):
    lines = open(os.path.join(GEOMETRIES, name + '.xyz')).read().split('\n')
    n = int(lines[0])
    atoms = [l.split() for l in lines[2:2 + n]]
    return '$molecule\n cartesian\n' + ''.join(
        ' %d %s %s %s\n' % (Z[a[0]], a[1], a[2], a[3]) for a in atoms) + '$end\n'


def run(functional, name):
    text = ('$system memory=2000 disk=-4000 $end\n'
            '$control task=energy theory=dft basis=cc-pVDZ $end\n'
            '$dft functional=%s $end\n$scf convergence=1e-6 $end\n' % functional) + \
        molecule_group(name)
    with tempfile.NamedTemporaryFile('w', suffix='.inp', delete=False) as f:
        f.write(text)
    cmd = ([] if NP == 1 else ['mpiexec', '-n', str(NP)]) + [EXE, f.name]
    env = dict(os.environ, basis=os.path.join(HERE, '..', 'data', 'basis'))
    start = time.time()
    out = subprocess.run(cmd, capture_output=True, text=True, env=env).stdout
    wall = time.time() - start
    os.unlink(f.name)
    if 'eng> E=' not in out:
        sys.exit('no energy for %s %s:\n%s' % (functional, name, out[-2000:]))
    def timer(label, column):
        m = re.search(r'time: %s\s*:\s*(\S+)\s+\S+\s+(\S+)' % re.escape(label), out)
        return float(m.group(column)) if m else 0.0
    points = re.findall(r' grid:\s+(\d+)', out)
    return (wall, timer('C6 Potential', 2), timer('6D Integral', 2), points[-1] if points else '?',
            timer('C6 Potential', 1), timer('SCF Equations', 1))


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
