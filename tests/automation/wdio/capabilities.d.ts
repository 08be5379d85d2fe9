// WebKitGTK's capability is not in WebdriverIO's types; with this file in the project (and
// `// @ts-check` or TypeScript), 'webkitgtk:browserOptions' type-checks in wdio.conf.
export {};

declare global {
  namespace WebdriverIO {
    interface Capabilities {
      'webkitgtk:browserOptions'?: {
        /** The program the driver starts: the automation build's shell, by its full path. */
        binary?: string;
        /** Its arguments; the shell reads none. */
        args?: string[];
      };
    }
  }
}
