// The page's only way to the desktop shell. Before any page script runs, the shell defines
// `window.ledgerloom.invoke(command, args)`; it resolves with the command's JSON reply or rejects
// with the command's error text. The commands and records are described in doc/page-bridge.md.

/** The options of one report run, keyed exactly as the shell decodes them. */
export interface ReportOptions {
  clientPath: string;
  transactionPath: string;
  outputPath: string;
  deidentify: boolean;
  deidentifyDir: string;
  debugMatching: boolean;
  /** Sent only when set: a run without it sends what it always did. */
  withAudit?: true;
  /** Sent only when set, as `withAudit`: the report ends with the "Filing Figures" sheet. */
  withFiling?: true;
  /** Sent only when the columns step has something to say (columns_step.ts): per column option,
   * the header to pass or null for none; header rows and delimiters per file. */
  columns?: Record<string, string | null>;
  headerRows?: Partial<Record<"clients" | "transactions", number>>;
  delimiters?: Partial<Record<"clients" | "transactions", string>>;
  /** Sent only once the user has a decisions file: both tools apply it. */
  decisionsPath?: string;
}

/** The captured console output of one tool run, and the record of what it did when the tool
 * sent one (an older shell or tool sends none: the key is then null or absent). The record is
 * read only through run_record.ts, which checks its shape. */
export interface ToolOutput {
  stdout: string;
  stderr: string;
  record?: unknown;
}

/** The reply of `run_report`: `anonymize` is null when de-identification was not asked for. */
export interface ReportResult {
  report: ToolOutput;
  anonymize: ToolOutput | null;
}

interface ShellBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    ledgerloom?: ShellBridge;
  }
}

function invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
  const bridge = window.ledgerloom;
  if (!bridge) {
    return Promise.reject("The Ledgerloom desktop shell is not available.");
  }
  return bridge.invoke(command, args);
}

/** Opens the file dialog; resolves with the chosen path, or null when it was cancelled. */
export function chooseFile(title: string): Promise<string | null> {
  return invoke("choose_file", { title }) as Promise<string | null>;
}

/** Opens the save dialog for the report workbook; resolves with a path or null. */
export function chooseOutput(): Promise<string | null> {
  return invoke("choose_output", {}) as Promise<string | null>;
}

/** Opens the folder dialog for the de-identified files; resolves with a path or null. */
export function chooseFolder(): Promise<string | null> {
  return invoke("choose_folder", {}) as Promise<string | null>;
}

/** Runs the report (and the de-identification when asked); rejects with the error text. */
export function runReport(options: ReportOptions): Promise<ReportResult> {
  return invoke("run_report", { options }) as Promise<ReportResult>;
}

/** Has the shell run the report tool's column inspection on both inputs. */
export function inspectColumns(clientPath: string, transactionPath: string): Promise<unknown> {
  return invoke("inspect_columns", { clientPath, transactionPath });
}

/** A run that the user cancelled: `report` is the report's output when it had finished. */
export interface CancelledRun {
  cancelled: true;
  report: ToolOutput | null;
}

export function isCancelledRun(error: unknown): error is CancelledRun {
  return typeof error === "object" && error !== null && (error as CancelledRun).cancelled === true;
}

/** Asks the shell to end the run under way; resolves with whether there was one. */
export function cancelRun(): Promise<boolean> {
  return invoke("cancel_run", {}) as Promise<boolean>;
}

/** What the last successful run wrote, opened by the shell: the page names no path. */
export type OpenTarget = "open_report" | "show_report_in_folder" | "open_deidentified_folder";

export function openWritten(target: OpenTarget): Promise<null> {
  return invoke(target, {}) as Promise<null>;
}

/** Has the shell save a text the page holds (a whole tool output, a list) in a file the user
 * chooses; resolves with the path written, or null when the dialog was cancelled. */
export function saveText(title: string, defaultName: string, text: string): Promise<string | null> {
  return invoke("save_text", { title, defaultName, text }) as Promise<string | null>;
}

/** The client list of a run's client file, as the report tool reads it:
 * `{"clients": [{"name", "zip", "id"}, ...]}`. */
export function listClients(options: ReportOptions): Promise<unknown> {
  return invoke("list_clients", { options }) as Promise<unknown>;
}

/** Writes a text to a file the page already has the path of (no dialog); resolves with the path. */
export function writeText(path: string, text: string): Promise<string> {
  return invoke("write_text", { path, text }) as Promise<string>;
}

/** The text of a file, or null when there is no file at the path. */
export function readText(path: string): Promise<string | null> {
  return invoke("read_text", { path }) as Promise<string | null>;
}

/** Whether a rejection says the shell has no such command: an older shell than the page. */
export function isUnknownCommand(error: unknown, command: string): boolean {
  return error === `Command ${command} not found`;
}

/** The detail of the shell's progress event: one line of a tool's progress channel, with the
 * stage in the tool's own words for people when the tool gave them. */
export interface RunProgress {
  tool: string;
  stage: string;
  done: number;
  total: number;
  words?: string;
}

/** Files dropped on the window, with where they were dropped (window coordinates). */
export interface DroppedFiles {
  x: number;
  y: number;
  files: { path: string; folder: boolean }[];
}

/** The events the shell sends to the page's window. */
export const PROGRESS_EVENT = "ledgerloom:progress";
export const DROP_EVENT = "ledgerloom:drop";

/** The text of a rejection: the shell rejects with a string; anything else is shown as best we can. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
