// Run in a script world of our own in the top frame of each new document. An assistive
// technology finds the document focused only while an element in it has focus: once the page
// has loaded and its own load handlers have run, a page that focused nothing and asked for no
// autofocus has its body focused, so a screen reader starts reading the page at once. The
// body is made focusable until another element takes the focus (WebKit takes the focus from
// an element that stops being focusable), and the focus draws no ring.
(function () {
  const focusBody = () => {
    const body = document.body;
    if (!body || body.localName !== "body") return;
    if (document.activeElement && document.activeElement !== body) return;
    if (document.querySelector("[autofocus]")) return;
    if (!body.hasAttribute("tabindex")) {
      body.setAttribute("tabindex", "-1");
      // Not on blur: the body also blurs while the window is inactive, and gets the focus
      // back when it is active again.
      const moved = (event) => {
        if (event.target === body) return;
        body.removeAttribute("tabindex");
        document.removeEventListener("focusin", moved, true);
      };
      document.addEventListener("focusin", moved, true);
    }
    body.focus({ preventScroll: true, focusVisible: false });
  };
  const later = () => setTimeout(focusBody, 0);
  if (document.readyState === "complete") later();
  else addEventListener("load", later, { once: true });
})
