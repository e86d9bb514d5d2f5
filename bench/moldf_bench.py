#!/usr/bin/env python3
"""Task MOLDF over a training set of small molecules (water, ammonia,
methane, formaldehyde, methanol and HCN, each at several randomly distorted
geometries; D1FIT with HF/STO-3G and the default fit basis writes their
training files), on 1, 2 and 4 processes: wall time per optimiser
iteration (time between successive "iteration" lines, Hessian and line
search included), the whole task, and the balance of the molecules dealt
by cost Nf^3 (largest load over mean load, dealt here the way the program
deals them: largest first to the least loaded). The objective values must
agree on every process count.

Usage: bench/moldf_bench.py [build/talvero] [copies per molecule] [processes ...]"""
import os
import random
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'talvero'))
COPIES = int(sys.argv[2]) if len(sys.argv) > 2 else 4
PROCS = [int(p) for p in sys.argv[3:]] or [1, 2, 4]

# Angstrom geometries.
MOLECULES = {
    'water': [(8, 0.0, 0.0, 0.1173), (1, 0.0, 0.7572, -0.4692), (1, 0.0, -0.7572, -0.4692)],
    'ammonia': [(7, 0.0, 0.0, 0.1127), (1, 0.0, 0.9377, -0.2630), (1, 0.8121, -0.4689, -0.2630),
                (1, -0.8121, -0.4689, -0.2630)],
    'methane': [(6, 0.0, 0.0, 0.0), (1, 0.6276, 0.6276, 0.6276), (1, -0.6276, -0.6276, 0.6276),
                (1, -0.6276, 0.6276, -0.6276), (1, 0.6276, -0.6276, -0.6276)],
    'formaldehyde': [(6, 0.0, 0.0, 0.0), (8, 0.0, 0.0, 1.205), (1, 0.0, 0.94, -0.58),
                     (1, 0.0, -0.94, -0.58)],
    'methanol': [(6, -0.047, 0.665, 0.0), (8, -0.047, -0.757, 0.0), (1, -1.086, 0.978, 0.0),
                 (1, 0.436, 1.081, 0.891), (1, 0.436, 1.081, -0.891), (1, 0.863, -1.084, 0.0)],
    'hcn': [(1, 0.0, 0.0, -1.064), (6, 0.0, 0.0, 0.0), (7, 0.0, 0.0, 1.156)],
}

COUNTS = ('no(10)=1,1 no(60)=2,1,1 no(70)=2,1,1 no(80)=2,1,1 '
          'qo(6)=2 qo(7)=2 qo(8)=2')


def training_file(tmp, name, atoms, env):
    lines = ['$system memory=64 disk=-64 $end',
             '$control task=d1fit theory=hf basis=STO-3G $end',
             '$scf convergence=1e-9 $end', '$molecule', ' cartesian']
    lines += [' %d %.6f %.6f %.6f' % a for a in atoms]
    lines.append('$end')
    path = os.path.join(tmp, name + '.inp')
    with open(path, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    out = subprocess.run([EXE, path], env=env, cwd=tmp, capture_output=True, text=True).stdout
    body = ''.join(l[3:] + '\n' for l in out.splitlines() if l.startswith('df>'))
    if not body:
        sys.exit('D1FIT failed for ' + name)
    with open(os.path.join(tmp, name), 'w') as f:
        f.write(body)


def balance(nf, procs):
    load = [0.0] * procs
    for c in sorted((float(n) ** 3 for n in nf), reverse=True):
        k = load.index(min(load))
        load[k] += c
    return max(load) / (sum(load) / procs)


def run_moldf(path, procs, env, tmp):
    cmd = [EXE, path] if procs == 1 else ['mpiexec', '-n', str(procs), EXE, path]
    start = time.time()
    p = subprocess.Popen(cmd, env=env, cwd=tmp, stdout=subprocess.PIPE, text=True, bufsize=1)
    stamps, out = [], []
    for line in p.stdout:
        out.append(line)
        if re.match(r' iteration +\d+: F=', line):
            stamps.append(time.time())
    p.wait()
    return time.time() - start, stamps, ''.join(out)


def main():
    env = dict(os.environ)
    env.setdefault('basis', os.path.join(HERE, '..', 'data', 'basis'))
    rng = random.Random(7)
    with tempfile.TemporaryDirectory() as tmp:
        names = []
        for name, atoms in MOLECULES.items():
            for c in range(COPIES):
                moved = [(z, x + rng.uniform(-0.05, 0.05), y + rng.uniform(-0.05, 0.05),
                          w + rng.uniform(-0.05, 0.05)) for z, x, y, w in atoms]
                names.append('%s%d' % (name, c))
                training_file(tmp, names[-1], moved, env)
        path = os.path.join(tmp, 'moldf.inp')
        with open(path, 'w') as f:
            f.write('$control task=moldf $end\n$moldf iterations=3 polarize=0.25 $end\n'
                    '$file\n :%s/\n%s\n$end\n$atom %s $end\n' %
                    (tmp, '\n'.join(' ' + n for n in names), COUNTS))
        print('%d molecules' % len(names))
        print('%5s %8s %9s %12s %12s %8s %18s' % ('procs', 'wall s', 'iters', 'mean it s',
                                                   'max it s', 'balance', 'final F'))
        finals = []
        for p in PROCS:
            wall, stamps, out = run_moldf(path, p, env, tmp)
            nf = [int(n) for n in re.findall(r' Nq= *\d+ Nf= *(\d+)', out)]
            F = re.findall(r'\n iteration +\d+: F=(\S+)', out)
            # Per-iteration time: between an iteration line and the next one
            # of the same stage (stage starts are " Nx=" lines).
            gaps = [b - a for a, b in zip(stamps, stamps[1:])]
            gaps = [g for g in gaps if g > 0]
            finals.append(F[-1] if F else 'failed')
            print('%5d %8.2f %9d %12.3f %12.3f %8.3f %18s' %
                  (p, wall, len(F), sum(gaps) / max(len(gaps), 1), max(gaps or [0.0]),
                   balance(nf, p), finals[-1]))
        print('same final F on every process count:', len(set(finals)) == 1)


if __name__ == '__main__':
    main()
