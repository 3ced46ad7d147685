// The two panels under the status: the preflight findings and the clients that need a ZIP code.
// They are filled from the run record when the report tool sent one (a client name that holds a
// line break cannot pass for a finding there), else from the tool's console text.

import { element, make } from "./dom";
import { fillList } from "./output_text";
import { readMissingZipClients, readPreflightFindings, type PreflightFinding } from "./report_output";

const preflightPanel = element("preflightPanel");
const preflightList = element("preflightList");
const missingZipPanel = element("missingZipPanel");
const missingZipList = element("missingZipList");
const missingZipMore = element("missingZipMore");

export function clearPanels(): void {
  missingZipList.replaceChildren();
  missingZipPanel.hidden = true;
  missingZipMore.hidden = true;
  preflightList.replaceChildren();
  preflightPanel.hidden = true;
}

function findingItem(finding: PreflightFinding): HTMLElement {
  const item = make(
    "li",
    finding.severity,
    make("span", "preflight-badge", finding.severity === "warning" ? "Review" : "Note"),
    make("span", "", `${finding.title}: ${finding.detail}`),
  );
  return item;
}

export function showPanels(findings: readonly PreflightFinding[], missingZipClients: readonly string[]): void {
  preflightList.replaceChildren(...findings.map(findingItem));
  preflightPanel.hidden = findings.length === 0;
  const item = (name: string) => make("li", "", name);
  fillList(missingZipList, missingZipMore, missingZipClients, item, ["more client", "more clients"]);
  missingZipPanel.hidden = missingZipClients.length === 0;
}

/** The panels from the report tool's console text, as without a record. */
export function showPanelsFromText(output: string): void {
  showPanels(readPreflightFindings(output), readMissingZipClients(output));
}
