// The form's behaviour: keep the chosen paths, open the shell's pickers, check and start a run,
// and show its outcome. Every text reaches the screen as plain text, never as markup.

import "./style.css";
import {
  chooseFile,
  chooseFolder,
  chooseOutput,
  errorText,
  runReport,
  type ReportOptions,
  type ReportResult,
} from "./bridge";
import { readMissingZipClients, readPreflightFindings } from "./report_output";

type StatusState = "ready" | "running" | "done" | "error";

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

function setStatus(next: StatusState, title: string, detail: string): void {
  statusArea.className = `status ${next}`;
  statusTitle.textContent = title;
  statusDetail.textContent = detail;
}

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

async function run(): Promise<void> {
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

  try {
    const result = await runReport(options);
    const detail = resultDetail(result);
    showPreflightFindings(result.report.stdout);
    showMissingZipClients(result.report.stdout);
    setStatus("done", "Done", detail === "" ? "Files created successfully." : detail);
  } catch (error) {
    setStatus("error", "Error", errorText(error));
  } finally {
    runButton.disabled = false;
  }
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
