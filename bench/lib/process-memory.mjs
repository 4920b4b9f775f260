// The memory of the application's processes, read from /proc: which web process hosts a
// launched application's page, its resident memory sampled over a stretch of time, and the CPU
// time it has used.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, realpathSync } from 'node:fs';

const read = (file) => {
  try {
    return readFileSync(file);
  } catch {
    return null; // gone meanwhile, or not ours
  }
};

// pid, name and parent of every process we can see.
function processes() {
  const seen = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = read(`/proc/${entry}/stat`)?.toString();
    if (!stat) continue;
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses
    const close = stat.lastIndexOf(')');
    const comm = stat.slice(stat.indexOf('(') + 1, close);
    const ppid = Number(stat.slice(close + 2).split(' ')[1]);
    seen.push({ pid: Number(entry), comm, ppid });
  }
  return seen;
}

function exeOf(pid) {
  try {
    return realpathSync(`/proc/${pid}/exe`);
  } catch {
    return null;
  }
}

/**
 * The web processes (WebKitWebProcess) of the application started from `binary` on `home`: those
 * whose forebears include a process of that binary and whose environment names that home.
 */
export function webProcessesOf(binary, home) {
  const exe = realpathSync(binary);
  const all = processes();
  const byPid = new Map(all.map((p) => [p.pid, p]));
  const homeEntry = `HOME=${home}`;
  return all.filter((p) => {
    // the kernel keeps 15 characters of a name
    if (p.comm !== 'WebKitWebProces') return false;
    const env = read(`/proc/${p.pid}/environ`)?.toString().split('\0') ?? [];
    if (!env.includes(homeEntry)) return false;
    for (let up = byPid.get(p.ppid); up; up = byPid.get(up.ppid)) {
      if (exeOf(up.pid) === exe) return true;
    }
    return false;
  });
}

const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString());

/** User and system CPU time of `pid` so far, in milliseconds, or null when the process is gone. */
export function cpuTimeOf(pid) {
  const stat = read(`/proc/${pid}/stat`)?.toString();
  if (!stat) return null;
  // after "pid (comm)": state is field 3, utime and stime fields 14 and 15
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / ticksPerSecond;
}

/** VmRSS and VmHWM of `pid` in bytes, or null when the process is gone. */
export function memoryOf(pid) {
  const status = read(`/proc/${pid}/status`)?.toString();
  if (!status) return null;
  const field = (name) => {
    const m = status.match(new RegExp(`^${name}:\\s+(\\d+) kB$`, 'm'));
    if (!m) throw new Error(`/proc/${pid}/status has no ${name}`);
    return Number(m[1]) * 1024;
  };
  return { rss: field('VmRSS'), hwm: field('VmHWM') };
}

/**
 * Samples VmRSS of `pid` every `everyMs` until stopped. `now()` takes a sample at once and
 * answers it; `stop()` takes a last one and answers the peak and the number of samples.
 */
export function sampleResident(pid, everyMs = 50) {
  let peak = 0;
  let samples = 0;
  const take = () => {
    const m = memoryOf(pid);
    if (!m) throw new Error(`process ${pid} is gone`);
    samples++;
    peak = Math.max(peak, m.rss);
    return m.rss;
  };
  let failure = null;
  const timer = setInterval(() => {
    try {
      take();
    } catch (e) {
      failure = e;
      clearInterval(timer);
    }
  }, everyMs);
  take();
  return {
    now() {
      if (failure) throw failure;
      return take();
    },
    stop() {
      clearInterval(timer);
      if (failure) throw failure;
      take();
      return { peak, samples };
    },
  };
}

export const mib = (bytes) => (bytes / 1048576).toFixed(1);
