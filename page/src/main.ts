// The form's behaviour: keep the chosen paths, open the shell's pickers, check and start a run,
// and show its outcome. Every text reaches the screen as plain text, never as markup.

import "./style.css";
import {
  DROP_EVENT,
  PROGRESS_EVENT,
  cancelRun,
  chooseFile,
  chooseFolder,
  chooseOutput,
  errorText,
  isCancelledRun,
  openWritten,
  runReport,
  type DroppedFiles,
  type OpenTarget,
  type ReportOptions,
  type ReportResult,
  type RunProgress,
} from "./bridge";
import { readMissingZipClients, readPreflightFindings } from "./report_output";

type StatusState = "ready" | "running" | "done" | "error" | "cancelled";

/** The paths of the form, kept for the life of the window. */
interface PageState {
  clientPath: string;
  transactionPath: string;
  outputPath: string;
  deidentifyDir: string;
}

type PathField = keyof PageState;

function element<T extends HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (!found) throw new Error(`The page has no element "${id}".`);
  return found as T;
}

function firstOfClass(className: string): HTMLElement {
  const found = document.getElementsByClassName(className)[0];
  if (!(found instanceof HTMLElement)) throw new Error(`The page has no element of class "${className}".`);
  return found;
}

const state: PageState = { clientPath: "", transactionPath: "", outputPath: "", deidentifyDir: "" };

const inputs: Record<PathField, HTMLInputElement> = {
  clientPath: element("clientPath"),
  transactionPath: element("transactionPath"),
  outputPath: element("outputPath"),
  deidentifyDir: element("deidentifyDir"),
};
const deidentifyBox = element<HTMLInputElement>("deidentify");
const debugMatchingBox = element<HTMLInputElement>("debugMatching");
const withAuditBox = element<HTMLInputElement>("withAudit");
const toggleAdvanced = element<HTMLButtonElement>("toggleAdvanced");
const chevron = firstOfClass("chevron");
const advancedPanel = element("advancedPanel");
const runButton = element<HTMLButtonElement>("runReport");
const statusArea = element("status");
const statusTitle = firstOfClass("status-title");
const statusDetail = element("statusDetail");
const preflightPanel = element("preflightPanel");
const preflightList = element("preflightList");
const missingZipPanel = element("missingZipPanel");
const missingZipList = element("missingZipList");
const runProgress = element("runProgress");
const progressBar = element("progressBar");
const progressFill = element("progressFill");
const progressStage = element("progressStage");
const progressPercent = element("progressPercent");
const progressElapsed = element("progressElapsed");
const cancelButton = element<HTMLButtonElement>("cancelRun");
const resultActions = element("resultActions");
const openDeidentifiedButton = element<HTMLButtonElement>("openDeidentifiedDir");
const resultNote = element("resultNote");

/** The tools' stages in the words the page shows. */
const STAGE_WORDS: Record<string, string> = {
  reading_clients: "Reading client details",
  reading_transactions: "Reading transactions",
  matching: "Matching clients",
  writing: "Writing workbook",
  writing_deidentified: "Writing de-identified files",
};

/** The run under way: when it was asked for, and the timer that shows the time since. */
const runClock = { running: false, startedAt: 0, timer: 0 };

function setStatus(next: StatusState, title: string, detail: string): void {
  statusArea.className = `status ${next}`;
  statusTitle.textContent = title;
  statusDetail.textContent = detail;
  // The buttons that open a run's files belong to that run's "Done".
  if (next !== "done") resultActions.hidden = true;
}

function elapsedText(milliseconds: number): string {
  const seconds = Math.max(0, Math.floor(milliseconds / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

function showProgress(stage: string, percent: number): void {
  const whole = Math.min(100, Math.max(0, Math.floor(percent)));
  progressStage.textContent = stage;
  progressPercent.textContent = `${whole}%`;
  progressBar.setAttribute("aria-valuenow", String(whole));
  progressBar.setAttribute("aria-valuetext", `${stage}, ${whole}%`);
  progressFill.style.width = `${whole}%`;
}

/** Until the first stage is reported the bar moves on its own, so that the window never looks
 * stuck on a tool that reports nothing; it shows no figure then, as none is known yet. */
function showWaiting(waiting: boolean): void {
  progressBar.classList.toggle("waiting", waiting);
  if (!waiting) return;
  progressPercent.textContent = "";
  progressBar.removeAttribute("aria-valuenow");
  progressBar.setAttribute("aria-valuetext", progressStage.textContent ?? "");
}

function showElapsed(): void {
  progressElapsed.textContent = elapsedText(performance.now() - runClock.startedAt);
}

function startProgress(): void {
  runClock.running = true;
  runClock.startedAt = performance.now();
  cancelButton.disabled = false;
  showProgress("Starting", 0);
  showWaiting(true);
  showElapsed();
  runClock.timer = window.setInterval(showElapsed, 1000);
  runProgress.hidden = false;
}

function stopProgress(): void {
  runClock.running = false;
  window.clearInterval(runClock.timer);
  runProgress.hidden = true;
}

window.addEventListener(PROGRESS_EVENT, (event) => {
  if (!runClock.running || cancelButton.disabled) return;
  const progress = (event as CustomEvent<RunProgress>).detail;
  if (!progress || typeof progress.stage !== "string") return;
  const words = STAGE_WORDS[progress.stage] ?? "Working";
  showWaiting(false);
  showProgress(words, progress.total > 0 ? (progress.done * 100) / progress.total : 0);
});

/** Stores a picked path; a cancelled dialog (null or empty) keeps the earlier choice. */
function setPickedPath(field: PathField, path: string | null): void {
  if (typeof path !== "string" || path === "") return;
  state[field] = path;
  inputs[field].value = path;
}

function clearPanel(panel: HTMLElement, list: HTMLElement): void {
  list.replaceChildren();
  panel.hidden = true;
}

function showPreflightFindings(output: string): void {
  const findings = readPreflightFindings(output);
  preflightList.replaceChildren();
  preflightPanel.hidden = findings.length === 0;
  for (const finding of findings) {
    const item = document.createElement("li");
    item.className = finding.severity;
    const badge = document.createElement("span");
    badge.className = "preflight-badge";
    badge.textContent = finding.severity === "warning" ? "Review" : "Note";
    const text = document.createElement("span");
    text.textContent = `${finding.title}: ${finding.detail}`;
    item.append(badge, text);
    preflightList.append(item);
  }
}

function showMissingZipClients(output: string): void {
  const clients = readMissingZipClients(output);
  missingZipList.replaceChildren();
  missingZipPanel.hidden = clients.length === 0;
  for (const client of clients) {
    const item = document.createElement("li");
    item.textContent = client;
    missingZipList.append(item);
  }
}

/** The report's output, then the de-identification's under its own heading when that ran. */
function resultDetail(result: ReportResult): string {
  const parts = [result.report.stdout.trim()];
  if (result.anonymize) {
    parts.push(`\nDe-identification\n${result.anonymize.stdout.trim()}`);
  }
  return parts.filter((part) => part !== "").join("\n");
}

/** What a cancelled run had written: the report's summary when only the de-identification was cut. */
function cancelledDetail(report: { stdout: string } | null): string {
  if (!report) return "Nothing was written.";
  const summary = report.stdout.trim();
  return summary === "" ? "The report workbook was written." : summary;
}

async function run(): Promise<void> {
  // The disabled button is the guard; this keeps a key press or a second click on its way out.
  if (runClock.running) return;
  if (state.clientPath === "" || state.transactionPath === "" || state.outputPath === "") {
    setStatus("error", "Missing files", "Choose a client file, transaction file, and output workbook.");
    return;
  }
  if (deidentifyBox.checked && state.deidentifyDir === "") {
    setStatus("error", "Missing folder", "Choose a folder for de-identified files.");
    return;
  }

  const options: ReportOptions = {
    clientPath: state.clientPath,
    transactionPath: state.transactionPath,
    outputPath: state.outputPath,
    deidentify: deidentifyBox.checked,
    deidentifyDir: state.deidentifyDir,
    debugMatching: debugMatchingBox.checked,
  };
  if (withAuditBox.checked) options.withAudit = true;

  runButton.disabled = true;
  clearPanel(missingZipPanel, missingZipList);
  clearPanel(preflightPanel, preflightList);
  setStatus(
    "running",
    "Running",
    options.debugMatching
      ? "Creating a full debug workbook with matching diagnostics..."
      : "Creating the production ZIP totals workbook...",
  );
  startProgress();
  // The status and the bar may sit below the fold when the advanced options are open.
  runProgress.scrollIntoView({ block: "nearest" });

  try {
    const result = await runReport(options);
    const detail = resultDetail(result);
    showPreflightFindings(result.report.stdout);
    showMissingZipClients(result.report.stdout);
    setStatus("done", "Done", detail === "" ? "Files created successfully." : detail);
    resultNote.textContent = "";
    openDeidentifiedButton.hidden = result.anonymize === null;
    resultActions.hidden = false;
  } catch (error) {
    if (isCancelledRun(error)) setStatus("cancelled", "Cancelled", cancelledDetail(error.report));
    else setStatus("error", "Error", errorText(error));
  } finally {
    stopProgress();
    runButton.disabled = false;
    // The open buttons sit just above the status, so that a long output never hides them.
    (resultActions.hidden ? statusArea : resultActions).scrollIntoView({ block: "nearest" });
  }
}

cancelButton.addEventListener("click", () => {
  if (!runClock.running || cancelButton.disabled) return;
  cancelButton.disabled = true;
  progressStage.textContent = "Cancelling";
  // The run's own reply says how it ended; a failed request leaves the run to finish.
  cancelRun().catch(() => {
    cancelButton.disabled = false;
  });
});

async function openResult(target: OpenTarget): Promise<void> {
  resultNote.textContent = "";
  try {
    await openWritten(target);
  } catch (error) {
    resultNote.textContent = errorText(error);
  }
}

element("openReport").addEventListener("click", () => void openResult("open_report"));
element("showReport").addEventListener("click", () => void openResult("show_report_in_folder"));
openDeidentifiedButton.addEventListener("click", () => void openResult("open_deidentified_folder"));

// Files dropped on the window arrive from the shell, with the point of the drop. A spreadsheet
// fills the input field it was dropped on (or on its label), a folder the de-identification
// folder; a drop anywhere else changes nothing.
const SPREADSHEET = /\.(xlsx|csv|tsv)$/i;

function fieldAt(x: number, y: number): PathField | null {
  const target = document.elementFromPoint(x, y);
  if (!target) return null;
  const label = target.closest("label");
  const byLabel = label?.htmlFor;
  const control = target.closest(".path-control")?.querySelector("input")?.id;
  const id = byLabel || control;
  return id && id in inputs ? (id as PathField) : null;
}

window.addEventListener(DROP_EVENT, (event) => {
  const drop = (event as CustomEvent<DroppedFiles>).detail;
  if (!drop || !Array.isArray(drop.files)) return;
  const field = fieldAt(drop.x, drop.y);
  if (field === "clientPath" || field === "transactionPath") {
    const file = drop.files.find((f) => !f.folder && SPREADSHEET.test(f.path));
    if (file) setPickedPath(field, file.path);
  } else if (field === "deidentifyDir") {
    const folder = drop.files.find((f) => f.folder);
    if (folder) setPickedPath(field, folder.path);
  }
});

// A file dragged over the page by the browser's own means is never opened in its place.
for (const type of ["dragover", "drop"]) {
  window.addEventListener(type, (event) => event.preventDefault());
}

// A picker that fails is left uncaught: nothing on screen changes and the state keeps its value.
element("chooseClient").addEventListener("click", async () => {
  setPickedPath("clientPath", await chooseFile("Choose client details file"));
});
element("chooseTransactions").addEventListener("click", async () => {
  setPickedPath("transactionPath", await chooseFile("Choose transaction report"));
});
element("chooseOutput").addEventListener("click", async () => {
  setPickedPath("outputPath", await chooseOutput());
});
element("chooseDeidentifyDir").addEventListener("click", async () => {
  setPickedPath("deidentifyDir", await chooseFolder());
});

// Typed paths are kept exactly as typed, spaces included.
for (const field of ["outputPath", "deidentifyDir"] as const) {
  inputs[field].addEventListener("input", () => {
    state[field] = inputs[field].value;
  });
}

toggleAdvanced.addEventListener("click", () => {
  const show = advancedPanel.hidden;
  advancedPanel.hidden = !show;
  toggleAdvanced.setAttribute("aria-expanded", show ? "true" : "false");
  chevron.textContent = show ? "⌄" : "›";
});

runButton.addEventListener("click", () => {
  void run();
});
