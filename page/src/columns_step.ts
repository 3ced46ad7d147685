// The columns step: once both inputs are chosen, the shell has the report tool inspect them
// (`inspect_columns`), and the page shows per column role which header the run will read and how
// it was found, with the file's headers to change it. It only ever helps: until an answer comes,
// and when the shell has no such command or the inspection fails, the run goes as it always did.

import { make } from "./dom";

/** One column role of a file as the tool's inspection gives it (doc/inspect-columns.md). */
interface InspectedRole {
  role: string;
  label: string;
  option: string | null;
  required: boolean;
  header: string | null;
  found: string | null;
  alias: string | null;
  problem: string | null;
}

interface InspectedFile {
  path: string;
  format: string;
  header_row: number;
  delimiter: string | null;
  headers: string[];
  roles: InspectedRole[];
  missing: string[];
  proposals: { header_row?: number; delimiter?: string };
}

interface Inspection {
  same_file: boolean;
  inputs_reversed: boolean;
  clients: InspectedFile;
  transactions: InspectedFile;
}

/** The shell's answer: the inspection with the run's columns, and what the tool finds by itself. */
interface InspectReply {
  run: Inspection;
  found: Inspection;
}

export type FileKey = "clients" | "transactions";
const FILES: FileKey[] = ["clients", "transactions"];
const FILE_WORDS: Record<FileKey, string> = { clients: "client list", transactions: "transaction report" };

/** What each role is, in words for people. */
const ROLE_WORDS: Record<string, string> = {
  client_name: "the client name",
  zip: "the ZIP code",
  city: "the city",
  client_id: "the client ID",
  transaction_client_id: "the client ID",
  transaction_name: "the client name",
  description: "the description",
  transaction_type: "the transaction type",
  transaction_date: "the date",
  transaction_zip: "the ZIP code",
  gross: "the gross amount",
  net: "the net amount",
};

const roleWords = (role: string): string => ROLE_WORDS[role] ?? role.replace(/_/g, " ");

/** The run's column options and input options, as `run_report` takes them. */
export interface InputChoices {
  columns?: Record<string, string | null>;
  headerRows?: Partial<Record<FileKey, number>>;
  delimiters?: Partial<Record<FileKey, string>>;
}

/** One role as the run will take it. */
interface PlannedRole {
  file: FileKey;
  role: InspectedRole;
  header: string | null;
  how: string;
  /** The header to pass as the role's option (null: leave the option out); absent: pass what the
   * shell passes by default. */
  override?: string | null;
  missing: boolean;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function readFile(value: unknown): InspectedFile | null {
  if (!isObject(value) || !Array.isArray(value.headers) || !Array.isArray(value.roles)) return null;
  const roles = value.roles.filter(
    (role): role is InspectedRole => isObject(role) && typeof role.role === "string" && typeof role.label === "string",
  );
  return {
    path: String(value.path ?? ""),
    format: String(value.format ?? ""),
    header_row: Number.isInteger(value.header_row) ? (value.header_row as number) : 1,
    delimiter: typeof value.delimiter === "string" ? value.delimiter : null,
    headers: value.headers.filter((h): h is string => typeof h === "string"),
    roles: roles.map((role) => ({
      role: role.role,
      label: role.label,
      option: typeof role.option === "string" ? role.option : null,
      required: role.required === true,
      header: typeof role.header === "string" ? role.header : null,
      found: typeof role.found === "string" ? role.found : null,
      alias: typeof role.alias === "string" ? role.alias : null,
      problem: typeof role.problem === "string" ? role.problem : null,
    })),
    missing: Array.isArray(value.missing) ? value.missing.filter((m): m is string => typeof m === "string") : [],
    proposals: isObject(value.proposals) ? (value.proposals as InspectedFile["proposals"]) : {},
  };
}

function readInspection(value: unknown): Inspection | null {
  if (!isObject(value)) return null;
  const clients = readFile(value.clients);
  const transactions = readFile(value.transactions);
  if (!clients || !transactions) return null;
  return { same_file: value.same_file === true, inputs_reversed: value.inputs_reversed === true, clients, transactions };
}

/** The shell's reply, when it has the shape the page reads; else null (the step then stays out). */
export function readInspectReply(value: unknown): InspectReply | null {
  if (!isObject(value)) return null;
  const run = readInspection(value.run);
  const found = readInspection(value.found);
  return run && found ? { run, found } : null;
}

function foundHow(role: InspectedRole): string {
  if (role.found === "alias" && role.alias) return `found by name '${role.alias}'`;
  if (role.found === "position") return "found by its place between state and phone";
  if (role.found === "option") return "the desktop's usual column name";
  return "found";
}

/** Each role of each file as the run will take it, with the user's choices applied. */
function plan(reply: InspectReply, chosen: Map<string, string | null>): PlannedRole[] {
  const planned: PlannedRole[] = [];
  for (const file of FILES) {
    const found = new Map(reply.found[file].roles.map((role) => [role.role, role]));
    for (const role of reply.run[file].roles) {
      const option = role.option;
      if (option !== null && chosen.has(option)) {
        const header = chosen.get(option) ?? null;
        planned.push({ file, role, header, how: header === null ? "none, as you chose" : "chosen by you", override: header, missing: header === null && role.required });
        continue;
      }
      if (role.header !== null && role.problem === null) {
        planned.push({ file, role, header: role.header, how: foundHow(role), missing: false });
        continue;
      }
      const byItself = found.get(role.role);
      if (byItself && byItself.header !== null) {
        planned.push({ file, role, header: byItself.header, how: foundHow(byItself), override: byItself.header, missing: false });
        continue;
      }
      // Nothing names the role. A role the report can do without is then left out of the run.
      const required = role.required || (byItself?.required ?? false);
      planned.push({
        file,
        role,
        header: null,
        how: required ? "missing" : "none in this file",
        override: option !== null && role.problem !== null ? null : undefined,
        missing: required,
      });
    }
  }
  return planned;
}

/** The sentence for a required role that no column fills. */
function missingSentence(file: FileKey, role: string): string {
  const what = FILE_WORDS[file];
  return `The ${what} has no column for ${roleWords(role)}. Choose it here.`;
}

export const SAME_FILE =
  "You chose the same file for the client list and the transaction report. Choose each file in its own field.";

/** The state of the step for the inputs chosen now. */
interface StepState {
  key: string;
  reply: InspectReply | null;
  chosen: Map<string, string | null>;
}

export interface ColumnsStep {
  /** Both paths as chosen now; starts an inspection when they changed. */
  inputsChanged(clientPath: string, transactionPath: string): void;
  /** Why the run must wait, or null when it need not. */
  waitReason(): string | null;
  /** The column and input options a run sends now; empty while nothing is known. */
  choices(): InputChoices;
  /** A plain sentence for a column error of the tools, naming the file and the role, or null. */
  explainError(text: string): string | null;
}

export function columnsStep(
  container: HTMLElement,
  inspect: (clientPath: string, transactionPath: string) => Promise<unknown>,
  changed: () => void,
): ColumnsStep {
  let state: StepState = { key: "", reply: null, chosen: new Map() };
  let samePath = false;
  let opened = false;

  function render(): void {
    const reply = state.reply;
    if (samePath || reply?.run.same_file) {
      container.replaceChildren(make("p", "columns-problem", SAME_FILE));
      container.hidden = false;
      return;
    }
    if (!reply) {
      container.replaceChildren();
      container.hidden = true;
      return;
    }
    const planned = plan(reply, state.chosen);
    const problems = planned.filter((p) => p.missing).map((p) => make("p", "columns-problem", missingSentence(p.file, p.role.role)));
    const parts: HTMLElement[] = [];
    if (reply.run.inputs_reversed) {
      parts.push(
        make(
          "p",
          "columns-problem",
          "The two files look chosen in each other's place: the client list in “Transactions” and the report in “Client details”.",
        ),
      );
    }
    for (const file of FILES) parts.push(fileBlock(file, reply.run[file], planned.filter((p) => p.file === file)));
    const usedAlias = planned.some((p) => p.override !== undefined && p.override !== null && !state.chosen.has(p.role.option ?? ""));
    const summary = problems.length
      ? `Columns: ${problems.length === 1 ? "one needs" : `${problems.length} need`} your choice`
      : usedAlias
        ? "Columns: found by their names in your files"
        : "Columns: all found";
    const details = make("details", "columns-details", make("summary", "", summary), ...parts);
    // Open when something needs a choice, and as the user left it otherwise.
    if (problems.length > 0) opened = true;
    details.open = opened;
    details.addEventListener("toggle", () => {
      opened = details.open;
    });
    container.replaceChildren(...problems, details);
    container.hidden = false;
  }

  function fileBlock(file: FileKey, inspected: InspectedFile, roles: PlannedRole[]): HTMLElement {
    const notes: string[] = [];
    if (inspected.proposals.header_row !== undefined) {
      notes.push(`the headers are on row ${inspected.header_row}; the rows above them are left out`);
    }
    if (inspected.proposals.delimiter !== undefined) {
      notes.push(inspected.delimiter === ";" ? "fields separated by semicolons" : `fields separated by “${inspected.delimiter}”`);
    }
    const heading = make("h3", "", `The ${FILE_WORDS[file]}`);
    const block = make("div", "columns-file", heading);
    if (notes.length) block.append(make("p", "columns-layout", `Read with ${notes.join(", ")}.`));
    const table = make("div", "columns-roles");
    for (const planned of roles) {
      // Roles that no option names and the file lacks say nothing worth a line.
      if (planned.role.option === null && planned.header === null) continue;
      table.append(roleRow(file, planned, inspected.headers));
    }
    block.append(table);
    return block;
  }

  function roleRow(file: FileKey, planned: PlannedRole, headers: string[]): HTMLElement {
    const label = make("label", "column-role", planned.role.label.replace(/ column$/, ""));
    const how = make("span", planned.missing ? "column-how missing" : "column-how", planned.how);
    const row = make("div", planned.missing ? "column-row missing" : "column-row", label);
    row.dataset.file = file;
    row.dataset.role = planned.role.role;
    const option = planned.role.option;
    if (option === null) {
      row.append(make("span", "column-header", planned.header ?? ""), how);
      return row;
    }
    const select = make("select", "column-choice");
    select.id = `column-${file}-${planned.role.role}`;
    label.htmlFor = select.id;
    if (planned.header === null || !planned.role.required) {
      select.append(new Option(planned.missing ? "Choose a column…" : "(none)", ""));
    }
    for (const header of headers) select.append(new Option(header, header));
    select.value = planned.header ?? "";
    select.addEventListener("change", () => {
      state.chosen.set(option, select.value === "" ? null : select.value);
      render();
      changed();
    });
    row.append(select, how);
    return row;
  }

  return {
    inputsChanged(clientPath, transactionPath) {
      const key = JSON.stringify([clientPath, transactionPath]);
      if (key === state.key) return;
      state = { key, reply: null, chosen: new Map() };
      opened = false;
      samePath = clientPath !== "" && clientPath === transactionPath;
      render();
      if (clientPath === "" || transactionPath === "" || samePath) return;
      const asked = state;
      inspect(clientPath, transactionPath).then(
        (value) => {
          if (state !== asked) return;
          state.reply = readInspectReply(value);
          render();
          changed();
        },
        // No such command, or a file the tool cannot read: the run goes as it always did and the
        // tool says what is wrong.
        () => undefined,
      );
    },
    waitReason() {
      if (samePath || state.reply?.run.same_file) return SAME_FILE;
      if (!state.reply) return null;
      const missing = plan(state.reply, state.chosen).find((p) => p.missing);
      return missing ? missingSentence(missing.file, missing.role.role).replace(" Choose it here.", " Choose it under “Columns” above.") : null;
    },
    choices() {
      const reply = state.reply;
      if (!reply) return {};
      const choices: InputChoices = {};
      const columns: Record<string, string | null> = {};
      for (const planned of plan(reply, state.chosen)) {
        if (planned.role.option !== null && planned.override !== undefined) columns[planned.role.option] = planned.override;
      }
      if (Object.keys(columns).length) choices.columns = columns;
      for (const file of FILES) {
        const inspected = reply.run[file];
        if (inspected.proposals.header_row !== undefined) (choices.headerRows ??= {})[file] = inspected.header_row;
        if (inspected.proposals.delimiter !== undefined && inspected.delimiter !== null) {
          (choices.delimiters ??= {})[file] = inspected.delimiter;
        }
      }
      return choices;
    },
    explainError(text) {
      const override = /Column override '([^']*)' was not found/.exec(text);
      const reply = state.reply;
      if (/Could not find required ZIP column/.test(text)) {
        return "The client list has no column for the ZIP code. Choose it under “Columns” above, or add a ZIP column to the file.";
      }
      if (override || /Could not find required column/.test(text)) {
        const available = /Available: (.*)$/m.exec(text)?.[1] ?? null;
        const file = FILES.find((f) => reply && available !== null && reply.run[f].headers.join(", ") === available.trim());
        const where = file ? `The ${FILE_WORDS[file]}` : "One of the two files";
        const what = override ? `column named “${override[1]}”` : "column the report needs";
        return `${where} has no ${what}. Check that each file is in its own field, then choose the column under “Columns” above.`;
      }
      return null;
    },
  };
}
