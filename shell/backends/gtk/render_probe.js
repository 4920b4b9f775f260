// Resolves with the page's address once it shows text and the frame showing it has been drawn.
return new Promise((resolve) => {
  const shown = () => document.body !== null && document.body.innerText.trim().length > 0;
  const settle = () =>
    requestAnimationFrame(() => requestAnimationFrame(() => resolve(location.href)));
  if (shown()) {
    settle();
    return;
  }
  const observer = new MutationObserver(() => {
    if (!shown()) return;
    observer.disconnect();
    settle();
  });
  observer.observe(document.documentElement, { childList: true, subtree: true, characterData: true });
});
