// Resolves with the page's address and title ("<address> <title>") once it shows text and the
// frame showing it has been drawn. The title tells the page from an error page at the same address.
return new Promise((resolve) => {
  const shown = () => document.body !== null && document.body.innerText.trim().length > 0;
  const settle = () =>
    requestAnimationFrame(() =>
      requestAnimationFrame(() => resolve(`${location.href} ${document.title}`)),
    );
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
