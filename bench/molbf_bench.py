#!/usr/bin/env python3
"""Task MOLBF over a training set of small molecules (H2O, NH3, CH4, CH3OH,
H2CO, C2H6 and distorted copies; HF/6-31G** training files written by SCF
runs with the print option FMATRIX) on 1, 2 and 4 processes: wall seconds
per optimiser iteration (from the arrival of the " it" lines), the total,
the balance of the molecules dealt by cost Nf^3 (largest process load over
the mean) and a check that every process count prints the same results.
With CORES set (a list such as 2-9), every run is pinned to those cores and
each NP-process run is followed by NP one-process runs side by side, one per
core (the control): on a shared machine a one-process run slows down when
others run beside it, and the efficiency against the control's mean
iteration time separates that from the parallel loss.

With TRAINING_DIR set, the training files are written to (or, when there,
read from) that directory and kept.

Usage: [CORES=2-9] [TRAINING_DIR=dir] bench/molbf_bench.py [build/talvero] [copies per molecule] [processes ...]"""
import os
import random
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'talvero')
COPIES = int(sys.argv[2]) if len(sys.argv) > 2 else 5
PROCS = [int(p) for p in sys.argv[3:]] or [1, 2, 4]

# Angstrom.
BASE = {
    'water': [(8, 0, 0, 0.1173), (1, 0, 0.7572, -0.4692), (1, 0, -0.7572, -0.4692)],
    'ammonia': [(7, 0, 0, 0.1127), (1, 0, 0.9377, -0.2630), (1, 0.8121, -0.4689, -0.2630),
                (1, -0.8121, -0.4689, -0.2630)],
    'methane': [(6, 0, 0, 0), (1, 0.6276, 0.6276, 0.6276), (1, -0.6276, -0.6276, 0.6276),
                (1, -0.6276, 0.6276, -0.6276), (1, 0.6276, -0.6276, -0.6276)],
    'methanol': [(6, -0.0469, 0.6633, 0), (8, -0.0469, -0.7566, 0), (1, -1.0863, 0.9775, 0),
                 (1, 0.4349, 1.0807, 0.8873), (1, 0.4349, 1.0807, -0.8873),
                 (1, 0.8615, -1.0855, 0)],
    'formaldehyde': [(6, 0, 0, -0.5297), (8, 0, 0, 0.6746), (1, 0, 0.9353, -1.1166),
                     (1, 0, -0.9353, -1.1166)],
    'ethane': [(6, 0, 0, 0.7650), (6, 0, 0, -0.7650), (1, 0, 1.0192, 1.1573),
               (1, 0.8827, -0.5096, 1.1573), (1, -0.8827, -0.5096, 1.1573),
               (1, 0, -1.0192, -1.1573), (1, 0.8827, 0.5096, -1.1573),
               (1, -0.8827, 0.5096, -1.1573)],
}
COUNTS = ('nc(60)=1 nc(70)=1 nc(80)=1 no(60)=1,1 no(70)=1,1 no(80)=1,1 no(10)=1')


def scf_input(atoms):
    lines = ''.join(' %d %.5f %.5f %.5f\n' % a for a in atoms)
    return ('$system memory=64 disk=-64 $end\n$control\n task=energy\n theory=hf\n'
            ' basis=6-31G**\n print=FMATRIX\n$end\n$scf convergence=1e-10 $end\n'
            '$molecule units=a mult=1\n cartesian\n' + lines + '$end\n')


def make_training_set(tmp, env):
    rng = random.Random(7)
    names = []
    for base, atoms in BASE.items():
        for c in range(COPIES):
            moved = [(z, x + rng.uniform(-0.05, 0.05) * (c > 0), y + rng.uniform(-0.05, 0.05) * (c > 0),
                      w + rng.uniform(-0.05, 0.05) * (c > 0)) for z, x, y, w in atoms]
            name = '%s_%d' % (base, c)
            names.append(name)
            if os.path.exists(os.path.join(tmp, name)):
                continue
            path = os.path.join(tmp, name + '.inp')
            with open(path, 'w') as f:
                f.write(scf_input(moved))
            out = subprocess.run([EXE, path], capture_output=True, text=True, env=env).stdout
            with open(os.path.join(tmp, name), 'w') as f:
                f.write(''.join(l[3:] + '\n' for l in out.splitlines() if l.startswith('sf>')))
    return names


def run_timed(cmd, env):
    """Output lines and the wall time at which each " it" line arrived."""
    start = time.time()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True, env=env, bufsize=1)
    lines, stamps = [], []
    for line in p.stdout:
        lines.append(line)
        if line.startswith(' it '):
            stamps.append(time.time() - start)
    p.wait()
    return ''.join(lines), stamps, time.time() - start


def core_list():
    """The cores of CORES ("2-9" or "2,3,5"), or None."""
    text = os.environ.get('CORES', '')
    cores = []
    for part in filter(None, text.split(',')):
        a, _, b = part.partition('-')
        cores += list(range(int(a), int(b or a) + 1))
    return cores or None


def pinned(cmd, cores):
    return cmd if not cores else ['taskset', '-c', ','.join(map(str, cores))] + cmd


def side_by_side(exe, path, env, cores, procs):
    """Mean seconds per iteration of procs one-process runs started together,
    each on its own core."""
    runs = []
    for c in cores[:procs]:
        p = subprocess.Popen(['taskset', '-c', str(c), exe, path], stdout=subprocess.PIPE, text=True,
                             env=env, bufsize=1)
        runs.append((p, time.time(), []))
    means = []
    for p, start, stamps in runs:
        for line in p.stdout:
            if line.startswith(' it '):
                stamps.append(time.time() - start)
        p.wait()
        steps = [b - a for a, b in zip(stamps, stamps[1:])]
        means.append(sum(steps) / max(len(steps), 1))
    return sum(means) / len(means)


def balance(nf, procs):
    """Largest load over the mean when the costs nf^3 are dealt greedily
    (largest first, to the least loaded process)."""
    load = [0.0] * procs
    for c in sorted((n ** 3 for n in nf), reverse=True):
        load[load.index(min(load))] += c
    return max(load) / (sum(load) / procs)


def main():
    env = dict(os.environ)
    env.setdefault('basis', os.path.join(HERE, '..', 'data', 'basis'))
    kept = os.environ.get('TRAINING_DIR')
    if kept:
        os.makedirs(kept, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        tmp = kept or scratch
        names = make_training_set(tmp, env)
        path = os.path.join(tmp, 'molbf.inp')
        with open(path, 'w') as f:
            f.write('$system memory=256 disk=-64 $end\n$control\n task=molbf\n$end\n'
                    '$molbf iterations=8 $end\n$file\n :%s\n %s\n$end\n$atom %s $end\n'
                    % (tmp, '\n '.join(names), COUNTS))
        print('MOLBF: %d molecules (HF/6-31G**), analytic Hessian' % len(names))
        reference = None
        cores = core_list()
        alone = None
        for p in PROCS:
            cmd = [EXE, path] if p == 1 else ['mpiexec', '-n', str(p), EXE, path]
            out, stamps, total = run_timed(pinned(cmd, cores), env)
            nf = [int(m) for m in re.findall(r'Nq=\s*\d+ Nf=\s*(\d+)', out)]
            nx = re.search(r'Nx=(\d+)', out)
            steps = [b - a for a, b in zip(stamps, stamps[1:])]
            body = out[out.find(' Mol. B.F.'):out.find('$end', out.find('$at_c'))]
            same = 'reference' if reference is None else ('same' if body == reference else 'DIFFERENT')
            reference = reference or body
            print('%d process%s: Nx=%s Nf %d-%d, %d iterations, s per iteration %s, total %.2f s,'
                  ' balance %.3f, results %s'
                  % (p, '' if p == 1 else 'es', nx.group(1) if nx else '?', min(nf), max(nf),
                     len(stamps), ' '.join('%.3f' % s for s in steps), total, balance(nf, p), same))
            mean = sum(steps) / max(len(steps), 1)
            if p == 1:
                alone = mean
            elif alone:
                line = '  efficiency %.2f against one process alone' % (alone / (p * mean))
                if cores and len(cores) >= p:
                    control = side_by_side(EXE, path, env, cores, p)
                    line += ('; %d one-process runs side by side: %.3f s per iteration, efficiency'
                             ' %.2f against them' % (p, control, control / (p * mean)))
                print(line)


if __name__ == '__main__':
    main()
