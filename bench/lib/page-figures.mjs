// What the benchmarks that time the page in the real web view share.

// Page text: defines `painted()`, which waits until two frames have gone by, so that what changed
// before has been painted.
export const PAINTED =
  'const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));';

// Page text: defines `pick(label)`, which picks the sidebar tab of that label as a pointer press
// does (the tabs activate on press).
export const PICK = `
  const pick = (label) => {
    const tab = [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.trim() === label);
    tab.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0 }));
    tab.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
    tab.click();
  };`;

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}
