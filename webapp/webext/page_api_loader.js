// Installed by the web-process extension into the top frame's main world before any script of
// the page runs. It defines the page global as a getter: the API itself (page_api.js) is built
// by the native `build` at the global's first read, and that same object is returned ever
// after. Enumerable only, with no setter, so page scripts can neither replace nor delete it.
(function (name, build) {
  'use strict';
  let api;
  Object.defineProperty(globalThis, name, {
    enumerable: true,
    get: function () {
      if (build !== null) {
        const make = build;
        build = null;
        api = make();
      }
      return api;
    },
  });
})
