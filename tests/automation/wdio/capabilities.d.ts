// WebKitGTK's capability is not in WebdriverIO's types (nor, in WebdriverIO 8's, the one that keeps
// 9 on classic WebDriver); with this file in the project (and `// @ts-check` or TypeScript), both
// type-check in wdio.conf under either version.
export {};

declare global {
  namespace WebdriverIO {
    interface Capabilities {
      /** WebdriverIO 9 declares it too; 8 does not, and never asks for WebDriver BiDi anyway. */
      'wdio:enforceWebDriverClassic'?: boolean;
      'webkitgtk:browserOptions'?: {
        /** The program the driver starts: the automation build's shell, by its full path. */
        binary?: string;
        /** Its arguments; the shell reads none. */
        args?: string[];
      };
    }
  }
}
