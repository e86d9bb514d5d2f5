#!/usr/bin/env python3
"""Exact-integral Kohn-Sham energies (theory DFT_N4, PBE/cc-pVDZ) of water,
the OH radical and methanol on the adaptive grid at `$grid accuracy` 1e-8
(the default), 1e-10 and 1e-12: grid points, processor time (user + system
of the whole job, the best of the repeats), wall time, energy and its
distance to the peer program's energy on a converged grid (psi4 1.3.2 by
hand: exact integrals, 150 radial x 974 Lebedev points, Treutler grid, no
pruning, e_conv = d_conv = 1e-10). The peer's PW92 constant A = 0.0310907
puts its PBE energies about 5e-8 (water) to 1e-7 (methanol) below this
program's limit.

Figures (1 process on the shared machine, under load; processor times
vary by 20% from run to run):
  before the radial rule followed the accuracy (fixed radial shells, the
  2^-24 density screen, one change settling a shell):
    molecule  acc.    points  cpu s  E - peer
    water     1e-8     34780   0.8   +2.7e-06
    water     1e-10    69352   1.9   +6.5e-06
    water     1e-12   140548   3.3   +1.2e-05
    OH        1e-8     17232   0.9   +1.1e-06
    OH        1e-10    31224   1.9   +3.1e-06
    OH        1e-12    55704   5.4   +6.1e-06
    methanol  1e-8     96992   5.3   +2.5e-06
    methanol  1e-10   228416  14.6   +6.1e-06
    methanol  1e-12   465332  27.9   +1.2e-05
  after:
    water     1e-8     46984   0.9   -1.1e-07
    water     1e-10   119054   2.7   +5.6e-08
    water     1e-12   268232   5.7   +4.7e-08
    OH        1e-8     22066   1.0   -2.7e-07
    OH        1e-10    49938   2.3   -1.9e-08
    OH        1e-12   102600   5.6   +4.0e-08
    methanol  1e-8    123836   6.5   -1.9e-07
    methanol  1e-10   383800  18.3   +1.2e-07
    methanol  1e-12   894520  41.0   +1.1e-07
  The default grid costs 1.1 to 1.2 times the processor time of the old
  default (methanol 6.5 s against 5.3 s; 5.2-5.8 s against 4.8-5.0 s in
  runs side by side with the shells dealt over whole processes) and is 10
  to 25 times closer to the peer; the old grids needed accuracy 1e-11 with
  25 more radial shells for 1.4e-7 in water (146242 points, 3.7 s).

Usage: bench/dft_n4_grid_bench.py [build/talvero] [--repeat N] [--quick]
(--quick: the default accuracy only)."""
import os
import re
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ARGS = [a for a in sys.argv[1:] if not a.startswith('--')]
EXE = os.path.abspath(ARGS[0] if ARGS else os.path.join(HERE, '..', 'build', 'talvero'))
REPEAT = int(sys.argv[sys.argv.index('--repeat') + 1]) if '--repeat' in sys.argv else 1
ACCURACIES = ['1e-8'] if '--quick' in sys.argv else ['1e-8', '1e-10', '1e-12']
BOHR = 0.52917721067  # angstrom

# Angstrom; water and OH as in the reference directory's geometries.
MOLECULES = [
    ('water', 1, [(8, 0.0, 0.0, 0.1173), (1, 0.0, 0.7572, -0.4692), (1, 0.0, -0.7572, -0.4692)],
     -76.33344221868622),
    ('OH', 2, [(8, 0.0, 0.0, 0.0), (1, 0.0, 0.0, 0.9697)], -75.644894175483),
    ('methanol', 1, [(6, -0.046520, 0.662721, 0.0), (8, -0.046520, -0.757235, 0.0),
                     (1, -1.086272, 0.975833, 0.0), (1, 0.437490, 1.081044, 0.888157),
                     (1, 0.437490, 1.081044, -0.888157), (1, 0.861824, -1.056503, 0.0)],
     -115.577110588138),
]


def job(mult, atoms, accuracy):
    text = ('$system memory=1024 disk=-1024 $end\n'
            '$control task=energy theory=dft_n4 basis=cc-pVDZ $end\n'
            '$dft functional=pbe $end\n'
            '$scf convergence=1e-9 $end\n'
            '$integral cutij=1e-14 $end\n'
            '$grid accuracy=%s $end\n'
            '$molecule units=b mult=%d\n cartesian\n' % (accuracy, mult))
    for z, x, y, c in atoms:
        text += ' %d %.15g %.15g %.15g\n' % (z, x / BOHR, y / BOHR, c / BOHR)
    return text + '$end\n'


def run(text, tmp):
    path = os.path.join(tmp, 'n4.inp')
    with open(path, 'w') as f:
        f.write(text)
    env = dict(os.environ, basis=os.path.join(HERE, '..', 'data', 'basis'))
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.time()
    out = subprocess.run([EXE, path], capture_output=True, text=True, env=env, cwd=tmp).stdout
    wall = time.time() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    e = re.search(r'\neng> E=(\S+)\n', out)
    points = re.search(r'\n grid: +(\d+)', out)
    return (float(e.group(1)) if e else float('nan'), int(points.group(1)) if points else 0,
            cpu, wall)


def main():
    print('DFT_N4 PBE/cc-pVDZ on the adaptive grid (%s)' % EXE)
    print('  %-9s %-7s %8s %9s %9s %18s %10s' %
          ('molecule', 'acc.', 'points', 'cpu s', 'wall s', 'energy', 'E - peer'))
    with tempfile.TemporaryDirectory() as tmp:
        for name, mult, atoms, peer in MOLECULES:
            for acc in ACCURACIES:
                best = None
                for _ in range(REPEAT):
                    r = run(job(mult, atoms, acc), tmp)
                    best = r if best is None or r[2] < best[2] else best
                e, points, cpu, wall = best
                print('  %-9s %-7s %8d %9.2f %9.2f %18.10f %10.1e' %
                      (name, acc, points, cpu, wall, e, e - peer))
                sys.stdout.flush()


if __name__ == '__main__':
    main()
