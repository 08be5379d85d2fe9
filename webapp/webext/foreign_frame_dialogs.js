// Run in the main world of every frame below the top one, before its own scripts. A frame of
// another origin than the top document cannot show alert, confirm, prompt or print: they
// answer as a dismissed dialog would, and the frame cannot put the real ones back.
(function () {
  let foreign = true;
  try {
    foreign = window.top.origin !== window.origin;
  } catch (e) {
    // A frame of another origin may not read the top's origin at all.
  }
  if (!foreign) return;
  const dismissed = { alert() {}, confirm() { return false; }, prompt() { return null; }, print() {} };
  for (const name of Object.keys(dismissed)) {
    Object.defineProperty(window, name, {
      value: dismissed[name], writable: false, enumerable: true, configurable: false,
    });
  }
})
