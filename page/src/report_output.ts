// Reads the two blocks of the report tool's standard output that the page shows in panels:
//
//   Preflight warnings:
//   - [{severity}] {title}: {detail}
//
//   Please add zip codes to these clients:
//   - {client_name}

export type Severity = "warning" | "info";

export interface PreflightFinding {
  severity: Severity;
  title: string;
  detail: string;
}

const PREFLIGHT_HEADING = "Preflight warnings:";
const MISSING_ZIP_HEADING = "Please add zip codes to these clients:";

// The title runs to the first colon, so a title that holds a colon does not fit. Only the ASCII
// letters of the severity match case-insensitively (no Unicode case folding without the u flag).
const FINDING_LINE = /^- \[(warning|info)\] ([^:]+): ([\s\S]+)$/i;

/** Splits at line feeds, dropping a carriage return that comes just before one. */
function splitLines(text: string): string[] {
  return text.split(/\r?\n/);
}

function linesAfterHeading(text: string, heading: string): string[] {
  const lines = splitLines(text);
  const at = lines.findIndex((line) => line.trim() === heading);
  return at < 0 ? [] : lines.slice(at + 1);
}

/**
 * The findings of the first "Preflight warnings:" block, in order. The block ends at the first line
 * not starting with "- ["; a line that starts so but lacks the finding's form is skipped.
 */
export function readPreflightFindings(output: string): PreflightFinding[] {
  const findings: PreflightFinding[] = [];
  for (const line of linesAfterHeading(output, PREFLIGHT_HEADING)) {
    if (!line.startsWith("- [")) break;
    const match = FINDING_LINE.exec(line);
    if (!match) continue;
    const [, severity = "", title = "", detail = ""] = match;
    findings.push({ severity: severity.toLowerCase() as Severity, title, detail });
  }
  return findings;
}

/** The client names of the first missing-ZIP block, each trimmed, in order. */
export function readMissingZipClients(output: string): string[] {
  const clients: string[] = [];
  for (const line of linesAfterHeading(output, MISSING_ZIP_HEADING)) {
    if (!line.startsWith("- ")) break;
    clients.push(line.slice(2).trim());
  }
  return clients;
}
