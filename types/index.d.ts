// Declarations for the page-side API of the Kelvo wellbeing desktop shell: the global
// `window.__KELVO__`, defined in the shell's top frame before the page's own scripts run.
// Nothing here runs; outside the shell the global is absent (test `window.__KELVO__` first when
// the same page also runs in a browser).
//
// Every call resolves with the command's JSON answer or rejects with the error *string* itself
// ("no tts backend", "Command tts_speak not allowed by ACL", ...), never with an Error object:
// in `catch (reason)`, `reason` is a string.

export {};

/** Bytes for the raw-bytes form of `invoke`. No current command takes them. */
export type KelvoRawBytes = ArrayBuffer | ArrayBufferView;

/** No named arguments: `{}`, or nothing at all. */
export type KelvoNoArgs = Record<string, never>;

/** Each command's argument object and the value its promise resolves with. */
export interface KelvoCommands {
  /** Whether native speech exists (`spd-say` is installed). */
  tts_available: { args: KelvoNoArgs; answer: boolean };
  /** Speaks `text` (cut to 400 UTF-16 code units); `rate` in (0, 2], 1.0 by default. */
  tts_speak: { args: { text: string; lang?: string; rate?: number }; answer: null };
  /** Cancels speech in progress. */
  tts_stop: { args: KelvoNoArgs; answer: null };
  /** Starts a download: resolves with the scratch file's full path. `total` is in bytes. */
  kelvo_update_begin: { args: { filename: string; total?: number }; answer: string };
  /** Appends one base64 piece: resolves with the number of bytes received so far. */
  kelvo_update_chunk: { args: { data: string }; answer: number };
  /**
   * Starts the finished installer (the shell then exits 0.9 s later): resolves with its path.
   * `signature`: the `.minisig` file's whole text, for a shell built with an update key.
   */
  kelvo_update_install: { args: { signature?: string }; answer: string };
}

export type KelvoCommandName = keyof KelvoCommands;

/** Each event's payload. */
export interface KelvoEvents {
  /** One per chunk received; `percent` is -1 while no total was announced. */
  'kelvo://update-progress': { received: number; total: number; percent: number };
}

export type KelvoEventName = keyof KelvoEvents;

export interface KelvoEvent<Name extends string, Payload> {
  readonly event: Name;
  readonly payload: Payload;
}

/** Stops listening; resolves once the shell has dropped the handler. */
export type KelvoUnlisten = () => Promise<void>;

// A command whose arguments may all be left out takes no second argument at all.
type ArgsOf<C extends KelvoCommandName> = {} extends KelvoCommands[C]['args']
  ? [args?: KelvoCommands[C]['args'] | null]
  : [args: KelvoCommands[C]['args']];

// `never` unless the caller named a type: keeps the untyped form of a call explicit.
type Untyped<T, Else> = [T] extends [never] ? never : Else;

export interface KelvoApi {
  /** Calls a command with its own arguments; resolves with its answer. */
  invoke<C extends KelvoCommandName>(cmd: C, ...args: ArgsOf<C>): Promise<KelvoCommands[C]['answer']>;
  /**
   * The untyped form, for a command these declarations do not know: name the answer's type
   * (`invoke<unknown>('my_command', {...})`). Arguments are any JSON value, or raw bytes.
   */
  invoke<Answer = never>(
    cmd: Untyped<Answer, string>,
    args?: object | KelvoRawBytes | null,
  ): Promise<Answer>;

  readonly event: {
    /** Calls `handler` with `{event, payload}` for each event of that name. */
    listen<E extends KelvoEventName>(
      event: E,
      handler: (event: KelvoEvent<E, KelvoEvents[E]>) => void,
    ): Promise<KelvoUnlisten>;
    /** The untyped form, for an event these declarations do not know: name its payload's type. */
    listen<Payload = never>(
      event: Untyped<Payload, string>,
      handler: (event: KelvoEvent<string, Payload>) => void,
    ): Promise<KelvoUnlisten>;
  };

  readonly app: {
    /** "Kelvo-wellbeing" */
    getName(): Promise<string>;
    /** "1.0.0" */
    getVersion(): Promise<string>;
    /** "io.kelvo.desktop.wellbeing" */
    getIdentifier(): Promise<string>;
  };
}

declare global {
  interface Window {
    /** The shell's page-side API; read-only, in the top frame only. */
    readonly __KELVO__: KelvoApi;
    /** Set by the shell's desktop bridge script. */
    readonly __KELVO_DESKTOP__?: true;
    readonly __KELVO_DESKTOP_BRIDGE_INSTALLED__?: true;
  }
  /** The shell's page-side API; read-only, in the top frame only. */
  const __KELVO__: KelvoApi;
}
