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
  inspectColumns,
  isCancelledRun,
  listClients,
  openWritten,
  runReport,
  type DroppedFiles,
  type OpenTarget,
  type ReportOptions,
  type ReportResult,
  type RunProgress,
  type ToolOutput,
} from "./bridge";
import { columnsStep } from "./columns_step";
import { element, firstOfClass } from "./dom";
import { clearPanels, showPanels, showPanelsFromText } from "./findings_panels";
import { showLongText } from "./output_text";
import { cancelButton, isRunning, showCancelling, startProgress, stopProgress, takeProgress } from "./progress";
import { hideResults, showResults, type DeidentifyOutcome } from "./results_view";
import { readDeidentifyRecord, readReportRecord, type ReportRecord } from "./run_record";

type StatusState = "ready" | "running" | "done" | "error" | "cancelled";

/** The paths of the form, kept for the life of the window. */
interface PageState {
  clientPath: string;
  transactionPath: string;
  outputPath: string;
  deidentifyDir: string;
}

type PathField = keyof PageState;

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
const withFilingBox = element<HTMLInputElement>("withFiling");
const toggleAdvanced = element<HTMLButtonElement>("toggleAdvanced");
const chevron = firstOfClass("chevron");
const advancedPanel = element("advancedPanel");
const runButton = element<HTMLButtonElement>("runReport");
const statusArea = element("status");
const statusTitle = firstOfClass("status-title");
const statusDetail = element("statusDetail");
const statusMore = element("statusMore");
const results = element("results");
const staleNote = element("staleNote");
const resultActions = element("resultActions");
const openDeidentifiedButton = element<HTMLButtonElement>("openDeidentifiedDir");
const resultNote = element("resultNote");
const runWaits = element("runWaits");

const LOAD_DETAIL = "Choose both input files and an output workbook.";
const DEIDENTIFY_DETAIL = "Creating the de-identified client and transaction files...";
const DEIDENTIFY_CANCELLED =
  "The report workbook was written. The de-identification was cancelled: no de-identified copies were written.";

/** What the screen shows besides the form: the status's state, and whether it holds the outcome
 * of a run (which a change of the files then makes out of date). */
const shown = { state: "ready" as StatusState, runOutcome: false };

/** The decisions file the user saved from the review in this window ("" before), which every
 * later run applies; and the record of the last run, for what a "Run again" moved. */
const review = {
  decisionsPath: "",
  lastRecord: null as ReportRecord | null,
  lastOptions: null as ReportOptions | null,
};

function setStatus(next: StatusState, title: string, detail: string): void {
  shown.state = next;
  statusArea.className = `status ${next}`;
  statusTitle.textContent = title;
  showLongText(statusDetail, statusMore, detail);
  // The buttons that open a run's files belong to the run that wrote them; a run that ends
  // otherwise shows them again when it wrote the report.
  if (next !== "done") resultActions.hidden = true;
}

/** Before the first run the status says what is still to choose, as the choices are made. */
function readyDetail(): string {
  if (state.clientPath === "" || state.transactionPath === "" || state.outputPath === "") return LOAD_DETAIL;
  if (deidentifyBox.checked && state.deidentifyDir === "") {
    return "Choose a folder for the de-identified files, or untick that option.";
  }
  return "All files are chosen. Press “Run report” to create the workbook.";
}

/** A path changed: the ready status follows it, and a run's outcome on screen is marked as
 * belonging to the files chosen before. */
function pathsChanged(): void {
  if (shown.state === "ready") {
    statusDetail.textContent = readyDetail();
    return;
  }
  if (shown.runOutcome && staleNote.hidden) {
    const what = resultActions.hidden
      ? "What is shown below"
      : "What is shown below, and what “Open report” opens,";
    staleNote.textContent =
      `You have changed the files since this run. ${what} still belongs to that run: ` +
      "run the report again for the files chosen now.";
    staleNote.hidden = false;
    results.classList.add("stale");
  }
}

window.addEventListener(PROGRESS_EVENT, (event) => {
  const progress = (event as CustomEvent<RunProgress>).detail;
  if (!takeProgress(progress)) return;
  // The headline follows the run to its second tool.
  if (progress.tool === "rowmask" && statusDetail.textContent !== DEIDENTIFY_DETAIL) {
    statusDetail.textContent = DEIDENTIFY_DETAIL;
  }
});

/** The run button waits, and says why, while the columns step knows the run cannot go. */
function updateRunButton(): void {
  const reason = columns.waitReason();
  runButton.disabled = isRunning() || reason !== null;
  runWaits.textContent = reason === null ? "" : `The run waits: ${reason}`;
  runWaits.hidden = reason === null;
}

const columns = columnsStep(element("columnsStep"), inspectColumns, () => {
  updateRunButton();
  pathsChanged();
});

/** Stores a picked path; a cancelled dialog (null or empty) keeps the earlier choice. */
function setPickedPath(field: PathField, path: string | null): void {
  if (typeof path !== "string" || path === "") return;
  const changed = state[field] !== path;
  state[field] = path;
  inputs[field].value = path;
  if (changed) pathsChanged();
  if (changed && (field === "clientPath" || field === "transactionPath")) {
    columns.inputsChanged(state.clientPath, state.transactionPath);
    updateRunButton();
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
function cancelledDetail(report: ToolOutput | null): string {
  if (!report) return "Nothing was written.";
  const summary = report.stdout.trim();
  return summary === "" ? DEIDENTIFY_CANCELLED : `${DEIDENTIFY_CANCELLED}\n\n${summary}`;
}

/** The panels and, with a record, the results view for a report the run finished. */
function showReportOutcome(report: ToolOutput, deidentify: DeidentifyOutcome, before?: ReportRecord): boolean {
  const record = readReportRecord(report);
  review.lastRecord = record;
  if (!record) {
    showPanelsFromText(report.stdout);
    return false;
  }
  showPanels(record.findings, record.clientsWithoutZip);
  const hooks = {
    clientPath: state.clientPath,
    decisionsPath: review.decisionsPath,
    onSaved: (path: string) => {
      review.decisionsPath = path;
    },
    onRunAgain: () => void run(true),
    listClients: () => (review.lastOptions ? listClients(review.lastOptions) : Promise.reject("no run")),
  };
  showResults(results, { report: record, deidentify, review: hooks, before }, resultActions);
  return true;
}

function clearOutcome(): void {
  clearPanels();
  hideResults(results, resultActions);
  results.classList.remove("stale");
  staleNote.hidden = true;
  shown.runOutcome = false;
}

async function run(again = false): Promise<void> {
  // The disabled button is the guard; this keeps a key press or a second click on its way out.
  if (isRunning()) return;
  if (state.clientPath === "" || state.transactionPath === "" || state.outputPath === "") {
    setStatus("error", "Missing files", "Choose a client file, transaction file, and output workbook.");
    return;
  }
  if (deidentifyBox.checked && state.deidentifyDir === "") {
    setStatus("error", "Missing folder", "Choose a folder for de-identified files.");
    return;
  }
  if (columns.waitReason() !== null) return;

  const options: ReportOptions = {
    clientPath: state.clientPath,
    transactionPath: state.transactionPath,
    outputPath: state.outputPath,
    deidentify: deidentifyBox.checked,
    deidentifyDir: state.deidentifyDir,
    debugMatching: debugMatchingBox.checked,
  };
  if (withAuditBox.checked) options.withAudit = true;
  if (withFilingBox.checked) options.withFiling = true;
  if (review.decisionsPath !== "") options.decisionsPath = review.decisionsPath;
  const before = again ? (review.lastRecord ?? undefined) : undefined;
  Object.assign(options, columns.choices());
  review.lastOptions = options;

  runButton.disabled = true;
  clearOutcome();
  setStatus(
    "running",
    "Running",
    options.debugMatching
      ? "Creating a full debug workbook with matching diagnostics..."
      : "Creating the production ZIP totals workbook...",
  );
  startProgress();

  let withResults = false;
  try {
    const result = await runReport(options);
    const detail = resultDetail(result);
    const deidentify = result.anonymize ? { record: readDeidentifyRecord(result.anonymize) } : null;
    withResults = showReportOutcome(result.report, deidentify, before);
    setStatus("done", "Done", detail === "" ? "Files created successfully." : detail);
    resultNote.textContent = "";
    openDeidentifiedButton.hidden = result.anonymize === null;
    resultActions.hidden = false;
  } catch (error) {
    if (isCancelledRun(error)) {
      if (error.report) withResults = showReportOutcome(error.report, { cancelled: true }, before);
      setStatus("cancelled", "Cancelled", cancelledDetail(error.report));
      // Cut short during the de-identification: the report's record says it was written, so it
      // can be opened; the copies were not.
      if (withResults) {
        resultNote.textContent = "";
        openDeidentifiedButton.hidden = true;
        resultActions.hidden = false;
      }
    } else {
      const text = errorText(error);
      const explained = columns.explainError(text);
      // The tool's text starts with "Error:" itself; the title then says what happened instead.
      const title = text.startsWith("Error:") ? "The run stopped" : "Error";
      setStatus("error", title, explained ? `${explained}\n\n${text}` : text);
    }
  } finally {
    shown.runOutcome = true;
    stopProgress();
    updateRunButton();
    // The answer first: the results view from its top, else the open buttons just above the
    // status, so that a long output never hides them.
    if (withResults) results.scrollIntoView({ block: "start" });
    else (resultActions.hidden ? statusArea : resultActions).scrollIntoView({ block: "nearest" });
  }
}

cancelButton.addEventListener("click", () => {
  if (!isRunning() || cancelButton.disabled) return;
  showCancelling();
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
    pathsChanged();
  });
}

deidentifyBox.addEventListener("change", () => {
  if (shown.state === "ready") statusDetail.textContent = readyDetail();
});

toggleAdvanced.addEventListener("click", () => {
  const show = advancedPanel.hidden;
  advancedPanel.hidden = !show;
  toggleAdvanced.setAttribute("aria-expanded", show ? "true" : "false");
  chevron.textContent = show ? "⌄" : "›";
});

runButton.addEventListener("click", () => {
  void run();
});
