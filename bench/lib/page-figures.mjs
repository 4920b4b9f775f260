// What the benchmarks that time the page in the real web view share.

// Page text: defines `painted()`, which waits until two frames have gone by, so that what changed
// before has been painted.
export const PAINTED =
  'const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));';

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}
