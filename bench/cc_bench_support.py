"""Shared pieces of the correlated-method benchmarks: the molecule group of
a reference geometry, the wall seconds of a stage timer, and one timed run
of the executable with its timers, iterations, scratch volume, memory
high-water mark and peak resident set parsed from the output."""
import os
import re
import sys

import bench_run
from bench_run import GEOMETRIES, basis_env, run_input, timer  # noqa: F401 (GEOMETRIES for users)

# The MPICH launcher the executable is built for (MPIEXEC overrides it).
MPIEXEC = os.environ.get('MPIEXEC', 'mpiexec.hydra')


def molecule_group(name, mult=1):
    head = '$molecule' if mult == 1 else '$molecule mult=%d' % mult
    return bench_run.molecule_group(name, head=head)


def stage_wall(out, stage):
    """The wall seconds of the stage's first timer line."""
    return timer(out, stage)


def stages_wall(out, stage):
    """The wall seconds of the stage, or with a trailing '*' the sum over
    every stage whose name starts with the rest (each at its first
    report)."""
    if not stage.endswith('*'):
        return stage_wall(out, stage)
    names = set(re.findall(r' time: (%s[^:]*?)\s*:' % re.escape(stage[:-1]), out))
    return sum(stage_wall(out, n) for n in names)


def run_job(exe, text, np, stages, require_energy=True, prefix=()):
    """Runs the input text on np processes; the wall and cpu seconds, the
    wall seconds of each named stage (see stages_wall), the amplitude iterations, the scratch
    written (MB, all processes), the store high-water mark (MB, largest
    process), the peak resident set (MB, largest process), the energy and
    the whole output ('out'). A run that stores no energy ends the
    benchmark unless require_energy is false (energy None then). prefix
    goes before everything (e.g. taskset -c 3)."""
    # GNU time around the launcher: the peak resident set of the largest
    # process of the run and the processor seconds of all of them.
    proc, wall = run_input(exe, text, np, launcher=MPIEXEC, env=basis_env(),
                           outer=list(prefix) + ['/usr/bin/time', '-f', 'maxrss %M cpu %U %S'])
    out = proc.stdout
    rss = re.search(r'maxrss (\d+) cpu (\S+) (\S+)', proc.stderr)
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
