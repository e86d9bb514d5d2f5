"""Shared pieces of the correlated-method benchmarks: the molecule group of
a reference geometry, the wall seconds of a stage timer, and one timed run
of the executable with its timers, iterations, scratch volume, memory
high-water mark and peak resident set parsed from the output."""
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GEOMETRIES = os.environ.get('TALVERO_GEOMETRIES', '/work/shared/reference/geometries')
# The MPICH launcher the executable is built for (MPIEXEC overrides it).
MPIEXEC = os.environ.get('MPIEXEC', 'mpiexec.hydra')
Z = {'H': 1, 'C': 6, 'N': 7, 'O': 8}


def molecule_group(name, mult=1):
    lines = open(os.path.join(GEOMETRIES, name + '.xyz')).read().split('\n')
    n = int(lines[0])
    atoms = [l.split() for l in lines[2:2 + n]]
    head = '$molecule\n' if mult == 1 else '$molecule mult=%d\n' % mult
    return head + ' cartesian\n' + ''.join(
        ' %d %s %s %s\n' % (Z[a[0]], a[1], a[2], a[3]) for a in atoms) + '$end\n'


def stage_wall(out, stage):
    # " time: <name> : cpu [ cpu per process ] percent wall" (the first
    # report of the stage; one process prints no bracket).
    m = re.search(r' time: %s\s*:\s*(\S+)\s+(?:\[[^\]]*\]\s+)?\S+\s+(\S+)\n' % re.escape(stage),
                  out)
    return float(m.group(2)) if m else 0.0


def stages_wall(out, stage):
    """The wall seconds of the stage, or with a trailing '*' the sum over
    every stage whose name starts with the rest (each at its first
    report)."""
    if not stage.endswith('*'):
        return stage_wall(out, stage)
    names = set(re.findall(r' time: (%s[^:]*?)\s*:' % re.escape(stage[:-1]), out))
    return sum(stage_wall(out, n) for n in names)


def run_job(exe, text, np, stages, require_energy=True):
    """Runs the input text on np processes; the wall and cpu seconds, the
    wall seconds of each named stage (see stages_wall), the amplitude iterations, the scratch
    written (MB, all processes), the store high-water mark (MB, largest
    process), the peak resident set (MB, largest process), the energy and
    the whole output ('out'). A run that stores no energy ends the
    benchmark unless require_energy is false (energy None then)."""
    with tempfile.NamedTemporaryFile('w', suffix='.inp', delete=False) as f:
        f.write(text)
    # GNU time: the peak resident set of the largest process of the run.
    cmd = (['/usr/bin/time', '-f', 'maxrss %M cpu %U %S'] +
           ([] if np == 1 else [MPIEXEC, '-n', str(np)]) + [exe, f.name])
    env = dict(os.environ, basis=os.path.join(HERE, '..', 'data', 'basis'))
    start = time.time()
    proc = subprocess.run(cmd, capture_output=True, text=True, env=env)
    wall = time.time() - start
    out = proc.stdout
    rss = re.search(r'maxrss (\d+) cpu (\S+) (\S+)', proc.stderr)
    os.unlink(f.name)
    m = re.search(r'eng> E=(\S+)', out)
    if not m and require_energy:
        sys.exit('no energy:\n' + out[-2000:])
    written = [int(x) for x in re.findall(r'Disk +used = +\d+ KB, +(\d+) KB written', out)]
    memory = [int(x) for x in re.findall(r'Memory used = +(\d+) KB', out)]
    r = {name: stages_wall(out, stage) for name, stage in stages.items()}
    r.update({
        'wall': wall,
        'iterations': len(re.findall(r'\n it\. *\d+: E =', out)),
        'written_mb': sum(written) / 1024.0,
        'store_mb': max(memory, default=0) / 1024.0,
        'rss_mb': int(rss.group(1)) / 1024.0 if rss else 0.0,
        'cpu': float(rss.group(2)) + float(rss.group(3)) if rss else 0.0,
        'energy': float(m.group(1)) if m else None,
        'out': out,
    })
    return r
