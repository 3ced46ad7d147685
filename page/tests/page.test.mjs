// The built page in a real Chromium, served from loopback, with a stand-in shell behind the
// bridge. Screenshots of the main states go to test-output/page/ at the repository's root.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { serveFolder } from "./static_server.mjs";

const PAGE_DIR = fileURLToPath(new URL("..", import.meta.url));
const DIST = path.join(PAGE_DIR, "dist");
const STAND_IN_SHELL = path.join(PAGE_DIR, "tests", "stand_in_shell.js");
const SHOTS = path.resolve(PAGE_DIR, "..", "test-output", "page");

const WINDOW = { width: 1040, height: 720 };
const SMALLEST_WINDOW = { width: 900, height: 640 };

const PRODUCTION_DETAIL = "Creating the production ZIP totals workbook...";
const DEBUG_DETAIL = "Creating a full debug workbook with matching diagnostics...";
const MISSING_FILES = "Choose a client file, transaction file, and output workbook.";
const MISSING_FOLDER = "Choose a folder for de-identified files.";
const DEIDENTIFY_DETAIL = "Creating the de-identified client and transaction files...";
const DEIDENTIFY_CANCELLED =
  "The report workbook was written. The de-identification was cancelled: no de-identified copies were written.";

/** The options a run sends by default, in order. */
const RUN_OPTION_KEYS = [
  "clientPath",
  "transactionPath",
  "outputPath",
  "deidentify",
  "deidentifyDir",
  "debugMatching",
];

// A report summary with every kind of finding line the page must take or leave out.
const REPORT_STDOUT = [
  "Wrote /home/ana/Reports/zip totals.xlsx",
  "Matched transactions: 12",
  "Unmatched transactions: 1",
  "Negative payout rows skipped: 0",
  "Preflight warnings:",
  "- [WARNING] Date range: Transactions run 2023-02-01 to 2023-12-31: January is missing.",
  "- [Info] Unmatched rows: 1 of 13 transactions (7.7%) could not be matched.",
  "- [warning] Ratio 3:1 check: a title holding a colon does not fit and is left out.",
  "- [notice] Unknown severity: left out.",
  "- [info] No detail:",
  "- [warning]Missing space: left out.",
  "- [warning] Blank ZIPs: 2 clients have no ZIP code.",
  "Please add zip codes to these clients:",
  "- <b>Bold & Co</b>",
  '-   Ana "A" <img src=x onerror=alert(1)>  ',
  "- O'Brien &amp; Sons",
  "Not a client line",
  "- After the end",
  "",
].join("\n");

const REPORT_FINDINGS = [
  {
    className: "warning",
    badge: "Review",
    text: "Date range: Transactions run 2023-02-01 to 2023-12-31: January is missing.",
  },
  { className: "info", badge: "Note", text: "Unmatched rows: 1 of 13 transactions (7.7%) could not be matched." },
  { className: "warning", badge: "Review", text: "Blank ZIPs: 2 clients have no ZIP code." },
];

const REPORT_MISSING_ZIP = ["<b>Bold & Co</b>", 'Ana "A" <img src=x onerror=alert(1)>', "O'Brien &amp; Sons"];

let browser;
let context;
let server;

before(async () => {
  if (!existsSync(path.join(DIST, "index.html"))) {
    throw new Error(`No built page in ${DIST}: run "npm run build" first.`);
  }
  mkdirSync(SHOTS, { recursive: true });
  server = await serveFolder(DIST);
  // launch() gives every run a fresh, temporary user-data-dir of its own.
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  // One browser context for all tests: the page keeps nothing between windows, and each test
  // opens a page of its own.
  context = await browser.newContext({ viewport: WINDOW });
  await context.addInitScript({ path: STAND_IN_SHELL });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

/** A fresh window on the page, with the stand-in shell; closed when the test ends. */
async function openPage(t, viewport = WINDOW, origin = server.url) {
  const page = await context.newPage();
  t.after(() => page.close());
  await page.setViewportSize(viewport);
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("console", (message) => {
    // The browser asks for a tab icon the page does not have; the desktop window never does.
    if (message.type() === "error" && !message.location().url.endsWith("/favicon.ico")) {
      errors.push(message.text());
    }
  });
  await page.goto(`${origin}/index.html`);
  return { page, errors };
}

/** Lets every reply already due reach the page: the stand-in answers on a zero-delay timer. */
function settle(page) {
  return page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

async function click(page, id) {
  await page.click(`#${id}`);
  await settle(page);
}

function queue(page, command, reply) {
  return page.evaluate(([c, r]) => window.__shell.queue(c, r), [command, reply]);
}

function calls(page) {
  return page.evaluate(() => window.__shell.calls);
}

function value(page, id) {
  return page.$eval(`#${id}`, (input) => input.value);
}

async function pick(page, buttonId, command, path) {
  await queue(page, command, { value: path });
  await click(page, buttonId);
}

async function pickAllFiles(page, paths = {}) {
  await pick(page, "chooseClient", "choose_file", paths.client ?? "/data/clients.xlsx");
  await pick(page, "chooseTransactions", "choose_file", paths.transactions ?? "/data/transactions.csv");
  await pick(page, "chooseOutput", "choose_output", paths.output ?? "/data/zip totals.xlsx");
}

function status(page) {
  return page.evaluate(() => ({
    className: document.getElementById("status").className,
    title: document.querySelector(".status-title").textContent,
    detail: document.getElementById("statusDetail").textContent,
  }));
}

function panels(page) {
  return page.evaluate(() => ({
    preflightHidden: document.getElementById("preflightPanel").hidden,
    findings: [...document.querySelectorAll("#preflightList > li")].map((item) => ({
      className: item.className,
      badge: item.querySelector(".preflight-badge")?.textContent,
      text: item.lastElementChild.textContent,
    })),
    missingZipHidden: document.getElementById("missingZipPanel").hidden,
    missingZip: [...document.querySelectorAll("#missingZipList > li")].map((item) => item.textContent),
    // Anything but the page's own items would mean a name was read as markup.
    strayElements: document.querySelectorAll(
      "#missingZipList li *, #preflightList li > span:not(.preflight-badge) *, #statusDetail *",
    ).length,
  }));
}

async function runCalls(page) {
  return (await calls(page)).filter((call) => call.command === "run_report");
}

/** Fails the test on script errors or on anything the page's security policy blocked. */
async function assertClean(page, errors) {
  assert.deepEqual(errors, []);
  assert.deepEqual(await page.evaluate(() => window.__shell.violations), []);
}

async function screenshot(page, name, fullPage = true) {
  const { width, height } = page.viewportSize();
  await page.screenshot({ path: path.join(SHOTS, `${name}-${width}x${height}.png`), fullPage });
}

function report(stdout, anonymize = null) {
  return { value: { report: { stdout, stderr: "stderr is never shown" }, anonymize } };
}

describe("load state", { concurrency: 2 }, () => {
  for (const viewport of [WINDOW, SMALLEST_WINDOW]) {
    test(`shows the empty form at ${viewport.width}x${viewport.height}`, async (t) => {
      const { page, errors } = await openPage(t, viewport);
      const seen = await page.evaluate(() => {
        const text = (selector) => document.querySelector(selector).textContent;
        const input = (id) => {
          const element = document.getElementById(id);
          return [element.value, element.placeholder, element.readOnly];
        };
        return {
          title: document.title,
          lang: document.documentElement.lang,
          eyebrow: text(".hero .eyebrow"),
          eyebrowTransform: getComputedStyle(document.querySelector(".eyebrow")).textTransform,
          heading: text("h1"),
          intro: text(".hero p"),
          privacy: text(".privacy-pill"),
          steps: [...document.querySelectorAll(".step")].map((step) => step.textContent),
          headings: [...document.querySelectorAll("h2")].map((heading) => heading.textContent),
          panelNotes: [...document.querySelectorAll(".panel-header p")].map((note) => note.textContent),
          labels: [...document.querySelectorAll(".field-grid label")].map((label) => label.textContent),
          inputs: ["clientPath", "transactionPath", "outputPath", "deidentifyDir"].map(input),
          buttons: ["chooseClient", "chooseTransactions", "chooseOutput", "chooseDeidentifyDir", "runReport"].map(
            (id) => document.getElementById(id).textContent,
          ),
          toggles: [...document.querySelectorAll(".toggle-row")].map((row) => [
            row.querySelector("input").id,
            row.querySelector("input").checked,
            row.textContent.trim(),
          ]),
          toggleText: document.getElementById("toggleAdvanced").textContent.replace(/\s+/g, " ").trim(),
          expanded: document.getElementById("toggleAdvanced").getAttribute("aria-expanded"),
          advancedHidden: document.getElementById("advancedPanel").hidden,
          advancedShown: getComputedStyle(document.getElementById("advancedPanel")).display !== "none",
          runNote: text(".run-note"),
          runDisabled: document.getElementById("runReport").disabled,
          preflight: [text(".preflight-title"), text(".preflight p")],
          missing: [text(".missing-title"), text(".missing-zip p")],
          panelsShown: ["preflightPanel", "missingZipPanel"].map(
            (id) => getComputedStyle(document.getElementById(id)).display !== "none",
          ),
          shellClass: document.querySelector("main").className,
          sections: [...document.querySelectorAll("main > section")].map((section) => section.className),
        };
      });
      assert.deepEqual(seen, {
        title: "Ledgerloom",
        lang: "en",
        eyebrow: "Local only",
        eyebrowTransform: "uppercase",
        heading: "Ledgerloom",
        intro: "Generate production ZIP totals from local spreadsheets, with optional de-identified test files.",
        privacy: "No uploads",
        steps: ["1", "2"],
        headings: ["Select files", "Advanced options"],
        panelNotes: [
          "Use the client details file and the credit card transaction report.",
          "Create test files or turn on matching diagnostics when something looks off.",
        ],
        labels: ["Client details", "Transactions", "Report output", "Output folder"],
        inputs: [
          ["", "Choose client details file", true],
          ["", "Choose transaction report", true],
          ["", "Choose output workbook", false],
          ["", "Choose folder", false],
        ],
        buttons: ["Choose", "Choose", "Choose", "Choose", "Run report"],
        toggles: [
          ["deidentify", false, "Also create de-identified client and transaction files"],
          ["debugMatching", false, "Create full debug workbook with matching diagnostics"],
          ["withAudit", false, "Add audit sheets"],
          ["withFiling", false, "Add the filing figures sheet (sales factors for the tax returns)"],
        ],
        toggleText: "› Advanced options",
        expanded: "false",
        advancedHidden: true,
        advancedShown: false,
        runNote: "Production workbook contains Zip Totals and Apportionment. Debug mode adds match details.",
        runDisabled: false,
        preflight: ["Preflight checks", "The app found things worth reviewing before you rely on the output."],
        missing: [
          "Please add zip codes to these clients",
          "These matched clients have blank, missing, or non-numeric ZIP codes in the client details file.",
        ],
        panelsShown: [false, false],
        shellClass: "app-shell",
        sections: ["hero", "workspace", "action-bar", "status ready", "preflight", "missing-zip"],
      });
      assert.deepEqual(await status(page), {
        className: "status ready",
        title: "Ready",
        detail: "Choose both input files and an output workbook.",
      });
      await screenshot(page, "load");
      await assertClean(page, errors);
    });
  }

  test("loads only its own three files, under the security policy", async (t) => {
    const own = await serveFolder(DIST);
    t.after(() => own.close());
    const { page, errors } = await openPage(t, WINDOW, own.url);
    const loaded = own.requests.filter((request) => request !== "/favicon.ico");
    assert.equal(loaded.length, 3);
    assert.equal(loaded[0], "/index.html");
    assert.deepEqual(
      loaded.slice(1).map((request) => request.replace(/-[\w-]{8}\./, "-HASH.")).sort(),
      ["/assets/index-HASH.css", "/assets/index-HASH.js"],
    );
    const policy = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (meta) => meta.content);
    assert.match(policy, /script-src 'self' ledgerloom:;/);
    assert.match(policy, /style-src 'self' ledgerloom:;/);
    assert.doesNotMatch(policy, /unsafe-inline|unsafe-eval|https?:|\*/);
    await assertClean(page, errors);

    // Nothing leaves the page's origin, not even to another port of the loopback address.
    const other = await serveFolder(DIST);
    t.after(() => other.close());
    const outcome = await page.evaluate(
      (url) => fetch(url).then(() => "fetched", () => "blocked"),
      `${other.url}/index.html`,
    );
    assert.equal(outcome, "blocked");
    assert.equal(other.requests.length, 0);
    const violations = await page.evaluate(() => window.__shell.violations);
    assert.equal(violations.length, 1);
    assert.match(violations[0], /^connect-src /);

    // No frame loads inside the page, not even the page itself from its own origin: a frame of the
    // same origin could reach the page's bridge through its parent.
    const before = own.requests.length;
    const framed = await page.evaluate(
      (url) =>
        new Promise((resolve) => {
          const frame = document.createElement("iframe");
          frame.src = url;
          const seen = () => {
            let reached = "no access";
            try {
              reached = typeof frame.contentWindow.parent.ledgerloom;
              reached = frame.contentDocument?.querySelector("main") ? "the page" : "nothing";
            } catch {}
            resolve(reached);
          };
          frame.addEventListener("load", seen);
          document.addEventListener("securitypolicyviolation", () => setTimeout(seen, 200));
          document.body.append(frame);
        }),
      `${own.url}/index.html`,
    );
    assert.notEqual(framed, "the page");
    assert.equal(own.requests.length, before);
    const frameViolations = (await page.evaluate(() => window.__shell.violations)).slice(1);
    assert.equal(frameViolations.length, 1);
    assert.match(frameViolations[0], /^frame-src /);
  });

  test("keeps 24 px each side and fixed label and button columns in the smallest window", async (t) => {
    const { page, errors } = await openPage(t, SMALLEST_WINDOW);
    await pick(page, "chooseClient", "choose_file", `/data/${"very long folder name/".repeat(20)}clients.xlsx`);
    await page.fill("#outputPath", `/${"x".repeat(400)}.xlsx`);
    const box = await page.evaluate(() => {
      const rect = (selector) => document.querySelector(selector).getBoundingClientRect();
      return {
        clientWidth: document.documentElement.clientWidth,
        shell: rect(".app-shell"),
        label: rect('label[for="clientPath"]'),
        panel: rect(".workspace > .panel"),
        buttons: ["chooseClient", "chooseOutput"].map((id) => rect(`#${id}`)),
      };
    });
    assert.equal(box.shell.left, 24);
    assert.equal(box.shell.width, box.clientWidth - 48);
    assert.equal(box.label.width, 132);
    for (const button of box.buttons) {
      assert.equal(button.width, 104);
      assert.ok(button.right <= box.panel.right - 20, "the button stays inside the panel");
    }
    await assertClean(page, errors);
  });
});

describe("pickers and typing", { concurrency: 2 }, () => {
  test("each picker asks its command and shows the chosen path", async (t) => {
    const { page, errors } = await openPage(t);
    await click(page, "toggleAdvanced");
    const cases = [
      ["chooseClient", "choose_file", { title: "Choose client details file" }, "clientPath", "/data/clients.xlsx"],
      ["chooseTransactions", "choose_file", { title: "Choose transaction report" }, "transactionPath", "C:\\Data\\card.csv"],
      ["chooseOutput", "choose_output", {}, "outputPath", "/data/out/zip totals.xlsx"],
      ["chooseDeidentifyDir", "choose_folder", {}, "deidentifyDir", "/data/test files"],
    ];
    for (const [button, command, args, input, chosen] of cases) {
      await pick(page, button, command, chosen);
      // The inspection that follows the second input is the columns step's (tested below).
      const own = (await calls(page)).filter((call) => call.command !== "inspect_columns");
      assert.deepEqual(own.at(-1), { command, args });
      assert.equal(await value(page, input), chosen);
    }
    await assertClean(page, errors);
  });

  test("a cancelled picker keeps the earlier path", async (t) => {
    const { page, errors } = await openPage(t);
    await pickAllFiles(page);
    await click(page, "toggleAdvanced");
    await pick(page, "chooseDeidentifyDir", "choose_folder", "/data/test files");
    for (const cancelled of [null, ""]) {
      await pick(page, "chooseClient", "choose_file", cancelled);
      await pick(page, "chooseTransactions", "choose_file", cancelled);
      await pick(page, "chooseOutput", "choose_output", cancelled);
      await pick(page, "chooseDeidentifyDir", "choose_folder", cancelled);
    }
    assert.deepEqual(
      await Promise.all(["clientPath", "transactionPath", "outputPath", "deidentifyDir"].map((id) => value(page, id))),
      ["/data/clients.xlsx", "/data/transactions.csv", "/data/zip totals.xlsx", "/data/test files"],
    );
    // The kept paths are also what a run sends.
    await queue(page, "run_report", report("Wrote x"));
    await click(page, "runReport");
    assert.deepEqual((await runCalls(page))[0].args.options, {
      clientPath: "/data/clients.xlsx",
      transactionPath: "/data/transactions.csv",
      outputPath: "/data/zip totals.xlsx",
      deidentify: false,
      deidentifyDir: "/data/test files",
      debugMatching: false,
    });
    await assertClean(page, errors);
  });

  test("a failing picker changes nothing on screen", async (t) => {
    const { page, errors } = await openPage(t);
    await pick(page, "chooseClient", "choose_file", "/data/clients.xlsx");
    await queue(page, "choose_file", { error: "the dialog broke" });
    await click(page, "chooseClient");
    assert.equal(await value(page, "clientPath"), "/data/clients.xlsx");
    assert.equal((await status(page)).title, "Ready");
    // The page leaves the rejection uncaught; the browser reports it and nothing else.
    assert.equal(errors.length, 1);
    assert.match(errors[0], /the dialog broke/);
  });

  test("typed paths are sent exactly as typed, spaces only included", async (t) => {
    const { page, errors } = await openPage(t);
    await pick(page, "chooseClient", "choose_file", "/data/clients.xlsx");
    await pick(page, "chooseTransactions", "choose_file", "/data/transactions.csv");
    await page.fill("#outputPath", "   ");
    await click(page, "toggleAdvanced");
    await page.fill("#deidentifyDir", "  ~/test files ");
    await queue(page, "run_report", report("Wrote x"));
    await click(page, "runReport");
    const [run] = await runCalls(page);
    assert.deepEqual(Object.keys(run.args), ["options"]);
    assert.deepEqual(Object.keys(run.args.options), RUN_OPTION_KEYS);
    assert.equal(run.args.options.outputPath, "   ");
    assert.equal(run.args.options.deidentifyDir, "  ~/test files ");
    await assertClean(page, errors);
  });

  test("the advanced toggle shows and hides the panel and keeps its settings", async (t) => {
    const { page, errors } = await openPage(t);
    const look = () =>
      page.evaluate(() => [
        document.getElementById("advancedPanel").hidden,
        getComputedStyle(document.getElementById("advancedPanel")).display === "none",
        document.getElementById("toggleAdvanced").getAttribute("aria-expanded"),
        document.querySelector(".chevron").textContent,
      ]);
    await click(page, "toggleAdvanced");
    assert.deepEqual(await look(), [false, false, "true", "⌄"]);
    // Clicking a toggle row's text ticks its box.
    await page.click("text=Create full debug workbook with matching diagnostics");
    await page.fill("#deidentifyDir", "/data/folder");
    await click(page, "toggleAdvanced");
    assert.deepEqual(await look(), [true, true, "false", "›"]);
    assert.equal(await page.isChecked("#debugMatching"), true);
    assert.equal(await value(page, "deidentifyDir"), "/data/folder");
    await click(page, "toggleAdvanced");
    assert.deepEqual(await look(), [false, false, "true", "⌄"]);
    await assertClean(page, errors);
  });
});

describe("run checks", { concurrency: 2 }, () => {
  test("a run without all three paths says which are missing and sends nothing", async (t) => {
    const { page, errors } = await openPage(t);
    const missingFiles = { className: "status error", title: "Missing files", detail: MISSING_FILES };
    await click(page, "runReport");
    assert.deepEqual(await status(page), missingFiles);
    await pick(page, "chooseClient", "choose_file", "/data/clients.xlsx");
    await pick(page, "chooseOutput", "choose_output", "/data/out.xlsx");
    await click(page, "runReport");
    assert.deepEqual(await status(page), missingFiles);
    await pick(page, "chooseTransactions", "choose_file", "/data/transactions.csv");
    await page.fill("#outputPath", "");
    await click(page, "runReport");
    assert.deepEqual(await status(page), missingFiles);
    assert.deepEqual(await runCalls(page), []);
    await assertClean(page, errors);
  });

  test("de-identification without a folder is stopped, even with the advanced panel hidden", async (t) => {
    const { page, errors } = await openPage(t);
    await pickAllFiles(page);
    await click(page, "toggleAdvanced");
    await page.check("#deidentify");
    await click(page, "toggleAdvanced");
    await click(page, "runReport");
    assert.deepEqual(await status(page), {
      className: "status error",
      title: "Missing folder",
      detail: MISSING_FOLDER,
    });
    assert.deepEqual(await runCalls(page), []);
    await assertClean(page, errors);
  });

  test("a folder is sent without de-identification, and the boxes count while hidden", async (t) => {
    const { page, errors } = await openPage(t);
    await pickAllFiles(page);
    await click(page, "toggleAdvanced");
    await pick(page, "chooseDeidentifyDir", "choose_folder", "/data/test files");
    await queue(page, "run_report", report("Wrote a"));
    await click(page, "runReport");
    await page.check("#deidentify");
    await page.check("#debugMatching");
    await click(page, "toggleAdvanced");
    await queue(page, "run_report", report("Wrote b"));
    await click(page, "runReport");
    const sent = (await runCalls(page)).map((call) => call.args.options);
    assert.deepEqual(
      sent.map((options) => [options.deidentify, options.deidentifyDir, options.debugMatching]),
      [
        [false, "/data/test files", false],
        [true, "/data/test files", true],
      ],
    );
    await assertClean(page, errors);
  });

  test("the audit and filing boxes add their members to the options only while ticked", async (t) => {
    const { page, errors } = await openPage(t);
    await pickAllFiles(page);
    await click(page, "toggleAdvanced");
    // Each box on its own, then both: a member is sent exactly while its box is ticked.
    const ticks = [["withAudit"], ["withFiling"], ["withAudit", "withFiling"], []];
    for (const ticked of ticks) {
      for (const box of ["withAudit", "withFiling"]) {
        await page[ticked.includes(box) ? "check" : "uncheck"](`#${box}`);
      }
      await queue(page, "run_report", report("Wrote x"));
      await click(page, "runReport");
    }
    const sent = (await runCalls(page)).map((call) => call.args.options);
    assert.equal(sent.length, ticks.length);
    sent.forEach((options, i) => {
      assert.deepEqual(Object.keys(options), [...RUN_OPTION_KEYS, ...ticks[i]], JSON.stringify(options));
      for (const box of ticks[i]) assert.equal(options[box], true);
      assert.deepEqual({ ...options, withAudit: undefined, withFiling: undefined }, { ...sent.at(-1), withAudit: undefined, withFiling: undefined });
    });
    await assertClean(page, errors);
  });

  test("a failed check leaves the last run's panels as they were", async (t) => {
    const { page, errors } = await openPage(t);
    await pickAllFiles(page);
    await queue(page, "run_report", report(REPORT_STDOUT));
    await click(page, "runReport");
    await page.fill("#outputPath", "");
    await click(page, "runReport");
    assert.equal((await status(page)).title, "Missing files");
    const shown = await panels(page);
    assert.equal(shown.findings.length, 3);
    assert.equal(shown.missingZip.length, 3);
    assert.deepEqual([shown.preflightHidden, shown.missingZipHidden], [false, false]);
    await assertClean(page, errors);
  });
});

describe("a run", { concurrency: 2 }, () => {
  test("disables the button and says Running until the reply, and the form stays usable", async (t) => {
    const { page, errors } = await openPage(t);
    await pickAllFiles(page);
    await queue(page, "run_report", report(REPORT_STDOUT));
    await click(page, "runReport");
    await queue(page, "run_report", { hold: true });
    await click(page, "toggleAdvanced");
    await page.check("#debugMatching");
    await click(page, "runReport");

    assert.deepEqual(await status(page), { className: "status running", title: "Running", detail: DEBUG_DETAIL });
    assert.equal(await page.isDisabled("#runReport"), true);
    const cleared = await panels(page);
    assert.deepEqual(
      [cleared.preflightHidden, cleared.findings, cleared.missingZipHidden, cleared.missingZip],
      [true, [], true, []],
    );
    // Pickers, boxes and the toggle answer during the run; the run keeps the options it started with.
    await pick(page, "chooseOutput", "choose_output", "/data/next.xlsx");
    await page.uncheck("#debugMatching");
    await click(page, "toggleAdvanced");
    await page.click("#runReport", { force: true });
    await settle(page);
    assert.equal((await runCalls(page)).length, 2, "a disabled button starts no second run");

    await page.evaluate(() => window.__shell.settle({ value: { report: { stdout: "Wrote b", stderr: "" }, anonymize: null } }));
    await settle(page);
    assert.deepEqual(await status(page), { className: "status done", title: "Done", detail: "Wrote b" });
    assert.equal(await page.isDisabled("#runReport"), false);
    const [first, second] = await runCalls(page);
    assert.equal(first.args.options.debugMatching, false);
    assert.deepEqual(second.args.options, { ...first.args.options, debugMatching: true });

    await queue(page, "run_report", { hold: true });
    await click(page, "runReport");
    assert.deepEqual(await status(page), { className: "status running", title: "Running", detail: PRODUCTION_DETAIL });
    assert.equal((await runCalls(page)).at(-1).args.options.outputPath, "/data/next.xlsx");
    await page.evaluate(() => window.__shell.settle({ error: "stopped" }));
    await settle(page);
    assert.equal(await page.isDisabled("#runReport"), false);
    await assertClean(page, errors);
  });

  for (const viewport of [WINDOW, SMALLEST_WINDOW]) {
    test(`shows the output, the findings and the clients without ZIP at ${viewport.width}x${viewport.height}`, async (t) => {
      const { page, errors } = await openPage(t, viewport);
      await pickAllFiles(page);
      await click(page, "toggleAdvanced");
      await page.check("#deidentify");
      await pick(page, "chooseDeidentifyDir", "choose_folder", "/data/test files");
      const anonymize = { stdout: "\nWrote /data/test files/a.xlsx\nWrote /data/test files/b.xlsx\n\n", stderr: "x" };
      await queue(page, "run_report", report(REPORT_STDOUT, anonymize));
      await click(page, "runReport");

      assert.deepEqual(await status(page), {
        className: "status done",
        title: "Done",
        detail: `${REPORT_STDOUT.trim()}\n\nDe-identification\nWrote /data/test files/a.xlsx\nWrote /data/test files/b.xlsx`,
      });
      assert.deepEqual(await panels(page), {
        preflightHidden: false,
        findings: REPORT_FINDINGS,
        missingZipHidden: false,
        missingZip: REPORT_MISSING_ZIP,
        strayElements: 0,
      });
      const badges = await page.$$eval(".preflight-badge", (all) =>
        all.map((badge) => [getComputedStyle(badge).backgroundColor, getComputedStyle(badge).color]),
      );
      assert.deepEqual(badges, [
        ["rgb(243, 223, 170)", "rgb(93, 67, 16)"],
        ["rgb(221, 232, 237)", "rgb(64, 84, 97)"],
        ["rgb(243, 223, 170)", "rgb(93, 67, 16)"],
      ]);
      await screenshot(page, "done");
      await assertClean(page, errors);
    });
  }

  test("reads only the first block of each kind, line by line", async (t) => {
    const { page, errors } = await openPage(t);
    await pickAllFiles(page);
    const stdout = [
      "Wrote x.xlsx",
      "  Preflight warnings:  ",
      "- [INFO] Only info: still listed",
      "  - [warning] Indented: ends the walk",
      "- [warning] After: not read",
      "Preflight warnings:",
      "- [warning] Second block: not read",
      "Please add zip codes to these clients:",
      "- \tZed Example  ",
      "-",
      "- Not read",
      "",
    ].join("\r\n");
    await queue(page, "run_report", report(stdout));
    await click(page, "runReport");
    const shown = await panels(page);
    assert.deepEqual(shown.findings, [{ className: "info", badge: "Note", text: "Only info: still listed" }]);
    assert.deepEqual(shown.missingZip, ["Zed Example"]);
    await assertClean(page, errors);
  });

  test("output without either block leaves both panels hidden", async (t) => {
    const { page, errors } = await openPage(t);
    await pickAllFiles(page);
    const cases = [
      "Wrote x.xlsx\nMatched transactions: 3\n",
      "Wrote x.xlsx\nPreflight warnings:\nPlease add zip codes to these clients:\n\n",
      "Preflight warnings are listed below:\n- [warning] Title: detail\n",
    ];
    for (const stdout of cases) {
      await queue(page, "run_report", report(stdout));
      await click(page, "runReport");
      const shown = await panels(page);
      assert.deepEqual([shown.preflightHidden, shown.missingZipHidden], [true, true], stdout);
      assert.equal((await status(page)).detail, stdout.trim());
    }
    await assertClean(page, errors);
  });

  test("empty output says the files were created, unless de-identification ran", async (t) => {
    const { page, errors } = await openPage(t);
    await pickAllFiles(page);
    for (const stdout of ["", " \n\t\r\n "]) {
      await queue(page, "run_report", report(stdout));
      await click(page, "runReport");
      assert.deepEqual(await status(page), {
        className: "status done",
        title: "Done",
        detail: "Files created successfully.",
      });
    }
    await queue(page, "run_report", report("  \n", { stdout: "", stderr: "" }));
    await click(page, "runReport");
    const detail = (await status(page)).detail;
    assert.equal(detail.trim(), "De-identification");
    await assertClean(page, errors);
  });

  for (const viewport of [WINDOW, SMALLEST_WINDOW]) {
    test(`an error reply is shown as it came at ${viewport.width}x${viewport.height}`, async (t) => {
      const { page, errors } = await openPage(t, viewport);
      await pickAllFiles(page);
      await queue(page, "run_report", report(REPORT_STDOUT));
      await click(page, "runReport");
      const message = "Error: Client row 3 is missing a client name.\n<i>not markup</i>: & so on";
      await queue(page, "run_report", { error: message });
      await click(page, "runReport");
      assert.deepEqual(await status(page), { className: "status error", title: "The run stopped", detail: message });
      const shown = await panels(page);
      assert.deepEqual(
        [shown.preflightHidden, shown.findings, shown.missingZipHidden, shown.missingZip, shown.strayElements],
        [true, [], true, [], 0],
      );
      assert.equal(await page.isDisabled("#runReport"), false);
      await screenshot(page, "error");
      await assertClean(page, errors);
    });
  }

  test("each status state has its own colours", async (t) => {
    const { page, errors } = await openPage(t);
    const colours = await page.evaluate(() => {
      const area = document.getElementById("status");
      return ["ready", "running", "done", "error"].map((state) => {
        area.className = `status ${state}`;
        const style = getComputedStyle(area);
        return [state, style.borderTopColor, style.backgroundColor];
      });
    });
    assert.deepEqual(colours, [
      ["ready", "rgb(220, 226, 234)", "rgb(251, 252, 253)"],
      ["running", "rgb(216, 179, 106)", "rgb(255, 249, 237)"],
      ["done", "rgb(184, 213, 204)", "rgb(241, 248, 246)"],
      ["error", "rgb(228, 183, 183)", "rgb(255, 244, 244)"],
    ]);
    await assertClean(page, errors);
  });
});

/** What the progress area shows. */
function progress(page) {
  return page.evaluate(() => {
    const bar = document.getElementById("progressBar");
    const area = document.getElementById("runProgress");
    return {
      shown: !area.hidden && getComputedStyle(area).display !== "none",
      role: bar.getAttribute("role"),
      value: bar.getAttribute("aria-valuenow"),
      valueText: bar.getAttribute("aria-valuetext"),
      fill: document.getElementById("progressFill").style.width,
      stage: document.getElementById("progressStage").textContent,
      percent: document.getElementById("progressPercent").textContent,
      elapsed: document.getElementById("progressElapsed").textContent,
      cancelDisabled: document.getElementById("cancelRun").disabled,
      waiting: bar.classList.contains("waiting"),
    };
  });
}

function sendProgress(page, detail) {
  return page.evaluate((d) => window.dispatchEvent(new CustomEvent("ledgerloom:progress", { detail: d })), detail);
}

/** Plays the shell's part of a file drop at the middle of the element `selector`. */
function dropOn(page, selector, files) {
  return page.evaluate(
    ([s, f]) => {
      // A person drops on what they see: the target is scrolled into view first.
      document.querySelector(s).scrollIntoView({ block: "nearest" });
      const r = document.querySelector(s).getBoundingClientRect();
      window.dispatchEvent(
        new CustomEvent("ledgerloom:drop", { detail: { x: r.left + r.width / 2, y: r.top + r.height / 2, files: f } }),
      );
    },
    [selector, files],
  );
}

describe("progress, cancel and the run's files", { concurrency: 2 }, () => {
  test("a run shows a progress bar with the stage in words, the percentage and the time since the click", async (t) => {
    // A context of its own: its clock is the test's to move.
    const own = await browser.newContext({ viewport: WINDOW });
    t.after(() => own.close());
    await own.addInitScript({ path: STAND_IN_SHELL });
    await own.clock.install({ time: new Date("2026-03-02T09:00:00") });
    const page = await own.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(`${server.url}/index.html`);
    await pickAllFiles(page);
    assert.equal((await progress(page)).shown, false);

    await own.clock.pauseAt(new Date("2026-03-02T10:00:00"));
    await queue(page, "run_report", { hold: true });
    await page.click("#runReport");
    // Until a tool reports, the bar moves on its own and shows no figure.
    assert.deepEqual(await progress(page), {
      shown: true,
      role: "progressbar",
      value: null,
      valueText: "Starting",
      fill: "0%",
      stage: "Starting",
      percent: "",
      elapsed: "0:00",
      cancelDisabled: false,
      waiting: true,
    });
    // The stage in words is the tool's own; without words the page says "Working".
    const cases = [
      [{ tool: "ziptally", stage: "reading_clients", done: 0, total: 10, words: "Reading client details" }, "Reading client details", "0"],
      [{ tool: "ziptally", stage: "reading_transactions", done: 42, total: 100, words: "Reading transactions" }, "Reading transactions", "42"],
      [{ tool: "ziptally", stage: "matching", done: 2, total: 3, words: "Matching <clients> & co" }, "Matching <clients> & co", "66"],
      [{ tool: "ziptally", stage: "writing", done: 10, total: 10, words: "Writing workbook" }, "Writing workbook", "100"],
      [{ tool: "rowmask", stage: "writing_deidentified", done: 1, total: 4, words: "Writing de-identified files" }, "Writing de-identified files", "25"],
      [{ tool: "rowmask", stage: "checking_leaks", done: 3, total: 4, words: "Checking for personal data" }, "Checking for personal data", "75"],
      [{ tool: "rowmask", stage: "reading_transactions", done: 5, total: 0, words: "Reading transactions" }, "Reading transactions", "0"],
      [{ tool: "rowmask", stage: "matching", done: 1, total: 2 }, "Working", "50"],
      [{ tool: "ziptally", stage: "writing", done: 1, total: 4, words: "" }, "Working", "25"],
      [{ tool: "ziptally", stage: "writing", done: 3, total: 4, words: 12 }, "Working", "75"],
    ];
    for (const [detail, stage, value] of cases) {
      await sendProgress(page, detail);
      const seen = await progress(page);
      assert.deepEqual(
        [seen.stage, seen.percent, seen.value, seen.valueText, seen.fill, seen.waiting],
        [stage, `${value}%`, value, `${stage}, ${value}%`, `${value}%`, false],
        JSON.stringify(detail),
      );
    }
    assert.equal(await page.$$eval("#progressStage *", (found) => found.length), 0, "words are text, not markup");
    await sendProgress(page, { tool: "ziptally", stage: "matching", done: 1, total: 4 });
    await own.clock.runFor(65_000);
    assert.equal((await progress(page)).elapsed, "1:05");
    await screenshot(page, "progress");

    await page.evaluate(() => window.__shell.settle({ value: { report: { stdout: "Wrote r", stderr: "" }, anonymize: null } }));
    await own.clock.runFor(10);
    assert.equal((await progress(page)).shown, false);
    await sendProgress(page, { tool: "ziptally", stage: "matching", done: 3, total: 4 });
    assert.equal((await progress(page)).shown, false, "progress after the run shows nothing");
    assert.deepEqual(errors, []);
  });

  test("Cancel asks the shell once and the page says what was written", async (t) => {
    const { page, errors } = await openPage(t);
    await pickAllFiles(page);
    const cases = [
      [{ cancelled: true, report: null }, "Nothing was written."],
      [{ cancelled: true, report: { stdout: "\nWrote /data/zip totals.xlsx\nMatched transactions: 12\n", stderr: "" } },
        `${DEIDENTIFY_CANCELLED}\n\nWrote /data/zip totals.xlsx\nMatched transactions: 12`],
      [{ cancelled: true, report: { stdout: " \n", stderr: "" } }, DEIDENTIFY_CANCELLED],
    ];
    for (const [reply, detail] of cases) {
      await queue(page, "run_report", { hold: true });
      await queue(page, "cancel_run", { value: true });
      await click(page, "runReport");
      await click(page, "cancelRun");
      await page.click("#cancelRun", { force: true });
      await settle(page);
      const during = await progress(page);
      assert.deepEqual([during.stage, during.cancelDisabled], ["Cancelling", true]);
      assert.equal(await page.isDisabled("#runReport"), true, "Run report stays disabled until the run ends");
      await page.evaluate((r) => window.__shell.settle({ error: r }), reply);
      await settle(page);
      assert.deepEqual(await status(page), { className: "status cancelled", title: "Cancelled", detail });
      assert.equal((await progress(page)).shown, false);
      assert.equal(await page.isDisabled("#runReport"), false);
      assert.equal(await page.isHidden("#resultActions"), true);
    }
    const cancels = (await calls(page)).filter((call) => call.command === "cancel_run");
    assert.deepEqual(cancels, cases.map(() => ({ command: "cancel_run", args: {} })));
    const colours = await page.evaluate(() => {
      const style = getComputedStyle(document.getElementById("status"));
      return [style.borderTopColor, style.backgroundColor];
    });
    assert.deepEqual(colours, ["rgb(207, 216, 223)", "rgb(246, 248, 251)"]);
    await screenshot(page, "cancelled");
    await assertClean(page, errors);
  });

  test("a shell that knows only the four commands: the rest answer 'not found' and the run goes as always", async (t) => {
    const { page, errors } = await openPage(t);
    await page.evaluate(() => window.__shell.knowOnly(["choose_file", "choose_output", "choose_folder", "run_report"]));
    await pickAllFiles(page);
    await queue(page, "run_report", { hold: true });
    await click(page, "runReport");
    assert.equal(await page.isDisabled("#runReport"), true);
    if (await page.isVisible("#cancelRun")) await click(page, "cancelRun");
    const stdout = [
      "Wrote /data/zip totals.xlsx",
      "Preflight warnings:",
      "- [warning] Something to check: listed",
      "Please add zip codes to these clients:",
      "- Zed Example",
      "",
    ].join("\n");
    await page.evaluate((text) => window.__shell.settle({ value: { report: { stdout: text, stderr: "" }, anonymize: null } }), stdout);
    await settle(page);
    const shown = await status(page);
    assert.deepEqual([shown.className, shown.title], ["status done", "Done"]);
    const found = await panels(page);
    assert.deepEqual(found.findings, [{ className: "warning", badge: "Review", text: "Something to check: listed" }]);
    assert.deepEqual(found.missingZip, ["Zed Example"]);
    assert.equal(await page.isDisabled("#runReport"), false);
    const [run] = await runCalls(page);
    assert.deepEqual(Object.keys(run.args.options), RUN_OPTION_KEYS);
    await screenshot(page, "four-commands-only");
    await assertClean(page, errors);
  });

  test("after Done the buttons have the shell open what the run wrote, naming no path", async (t) => {
    const { page, errors } = await openPage(t);
    await pickAllFiles(page);
    assert.equal(await page.isHidden("#resultActions"), true);
    await queue(page, "run_report", report("Wrote it"));
    await click(page, "runReport");
    assert.deepEqual(
      await page.evaluate(() => ["openReport", "showReport", "openDeidentifiedDir"].map((id) => !document.getElementById(id).hidden)),
      [true, true, false],
    );
    assert.equal(await page.isVisible("#openReport"), true);
    assert.equal(await page.isVisible("#openDeidentifiedDir"), false);
    await queue(page, "open_report", { value: null });
    await click(page, "openReport");
    await queue(page, "show_report_in_folder", { error: "Could not open /data: no program for folders" });
    await click(page, "showReport");
    assert.equal(await page.textContent("#resultNote"), "Could not open /data: no program for folders");

    await queue(page, "run_report", report("Wrote it", { stdout: "Wrote copies", stderr: "" }));
    await click(page, "runReport");
    assert.equal(await page.textContent("#resultNote"), "");
    assert.equal(await page.isVisible("#openDeidentifiedDir"), true);
    await queue(page, "open_deidentified_folder", { value: null });
    await click(page, "openDeidentifiedDir");
    await screenshot(page, "done-actions");
    const opened = (await calls(page)).filter((call) => call.command.startsWith("open") || call.command.startsWith("show"));
    assert.deepEqual(opened, [
      { command: "open_report", args: {} },
      { command: "show_report_in_folder", args: {} },
      { command: "open_deidentified_folder", args: {} },
    ]);

    // They belong to that run's "Done": a new run, an error or a failed check takes them away.
    await queue(page, "run_report", { hold: true });
    await click(page, "runReport");
    assert.equal(await page.isHidden("#resultActions"), true);
    await page.evaluate(() => window.__shell.settle({ error: "broken" }));
    await settle(page);
    assert.equal(await page.isHidden("#resultActions"), true);
    await assertClean(page, errors);
  });

  test("a dropped file fills the field it lands on, only when it fits", async (t) => {
    const { page, errors } = await openPage(t);
    const file = (path) => ({ path, folder: false });
    const folder = (path) => ({ path, folder: true });
    const values = () =>
      page.evaluate(() => ["clientPath", "transactionPath", "outputPath", "deidentifyDir"].map((id) => document.getElementById(id).value));
    const cases = [
      ["#clientPath", [file("/d/notes.txt"), file("/d/Clients.XLSX")], ["/d/Clients.XLSX", "", "", ""]],
      ['label[for="transactionPath"]', [file("/d/t.tsv")], ["/d/Clients.XLSX", "/d/t.tsv", "", ""]],
      ["#chooseTransactions", [file("/d/t2.csv")], ["/d/Clients.XLSX", "/d/t2.csv", "", ""]],
      ["#transactionPath", [file("/d/readme.txt"), folder("/d/sheets.csv")], ["/d/Clients.XLSX", "/d/t2.csv", "", ""]],
      ["#outputPath", [file("/d/out.xlsx")], ["/d/Clients.XLSX", "/d/t2.csv", "", ""]],
      ["h1", [file("/d/other.xlsx")], ["/d/Clients.XLSX", "/d/t2.csv", "", ""]],
      ["#runReport", [folder("/d/copies")], ["/d/Clients.XLSX", "/d/t2.csv", "", ""]],
    ];
    for (const [selector, files, expected] of cases) {
      await dropOn(page, selector, files);
      assert.deepEqual(await values(), expected, selector);
    }
    await click(page, "toggleAdvanced");
    await dropOn(page, "#deidentifyDir", [file("/d/a.xlsx")]);
    assert.equal(await page.inputValue("#deidentifyDir"), "");
    await dropOn(page, "#deidentifyDir", [file("/d/a.xlsx"), folder("/d/copies")]);
    assert.equal(await page.inputValue("#deidentifyDir"), "/d/copies");
    // The dropped paths are the ones a run sends.
    await queue(page, "run_report", report("ok"));
    await page.fill("#outputPath", "/d/out.xlsx");
    await click(page, "runReport");
    const [run] = await runCalls(page);
    assert.deepEqual(
      [run.args.options.clientPath, run.args.options.transactionPath],
      ["/d/Clients.XLSX", "/d/t2.csv"],
    );
    // A file dragged in by the browser's own means never takes the page's place.
    const prevented = await page.evaluate(() =>
      ["dragover", "drop"].map((type) => !window.dispatchEvent(new Event(type, { cancelable: true }))),
    );
    assert.deepEqual(prevented, [true, true]);
    await assertClean(page, errors);
  });

  test("the form works from the keyboard, with a visible focus ring", async (t) => {
    const { page, errors } = await openPage(t);
    const tabs = async (count) => {
      const seen = [];
      for (let i = 0; i < count; i++) {
        await page.keyboard.press("Tab");
        seen.push(
          await page.evaluate(() => {
            const element = document.activeElement;
            const style = getComputedStyle(element);
            return [element.id, style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0];
          }),
        );
      }
      return seen;
    };
    const first = await tabs(8);
    assert.deepEqual(
      first.map(([id]) => id),
      ["clientPath", "chooseClient", "transactionPath", "chooseTransactions", "outputPath", "chooseOutput", "toggleAdvanced", "runReport"],
    );
    assert.ok(first.every(([, ring]) => ring), JSON.stringify(first));
    await page.keyboard.press("Enter");
    await settle(page);
    assert.deepEqual(await status(page), { className: "status error", title: "Missing files", detail: MISSING_FILES });

    await page.focus("#toggleAdvanced");
    await page.keyboard.press("Enter");
    assert.equal(await page.isVisible("#advancedPanel"), true);
    const second = await tabs(7);
    assert.deepEqual(
      second.map(([id]) => id),
      ["deidentify", "debugMatching", "withAudit", "withFiling", "deidentifyDir", "chooseDeidentifyDir", "runReport"],
    );
    assert.ok(second.every(([, ring]) => ring), JSON.stringify(second));
    await page.focus("#deidentify");
    await page.keyboard.press("Space");
    assert.equal(await page.isChecked("#deidentify"), true);
    await queue(page, "choose_file", { value: "/d/by keyboard.xlsx" });
    await page.focus("#chooseClient");
    await page.keyboard.press("Enter");
    await settle(page);
    assert.equal(await page.inputValue("#clientPath"), "/d/by keyboard.xlsx");
    await assertClean(page, errors);
  });
});

// --- The results view, from the report tool's run record ---------------------------------------

const RECORD_REPORT_PATH = "/home/ana/Reports/zip totals.xlsx";

// The console text that goes with the record below. A client name holding a line break prints
// as two lines; the record keeps it one name.
const RECORD_STDOUT = [
  `Wrote ${RECORD_REPORT_PATH}`,
  "Matched transactions: 918870",
  "Unmatched transactions: 11",
  "Negative payout rows skipped: 12",
  "Preflight warnings:",
  "- [info] Some transactions are unmatched: 11 transaction(s) could not be assigned to a client record.",
  "- [warning] Client ZIP cleanup needed: 3 matched client(s) have blank, missing, or non-numeric ZIP codes.",
  "- [warning] Negative non-payout rows found: 10 row(s) have negative gross or net values but are not marked as payout.",
  "Please add zip codes to these clients:",
  "- Gideon Marsh",
  "- Ann <Lee>",
  "- Forged line",
  "- Pax Whitcombe",
  "",
].join("\n");

/** A report record with every part, shaped as the report tool writes it. */
function fullRecord() {
  return {
    tool: "ziptally",
    version: "0.1.0",
    record_version: 1,
    output: RECORD_REPORT_PATH,
    output_mode: "zip-only",
    sheets: ["Zip Totals", "Apportionment"],
    counts: {
      matched: 918870,
      unmatched: 11,
      skipped_payouts: 12,
      negative_non_payouts: 10,
      clients: 1736,
      matched_clients: 1702,
      transactions: 918893,
    },
    totals: { gross: "1248358.50", net: "46793.70" },
    apportionment: [
      { category: "Portland", net: "25904.94", percent: "55.35988819007686932215234102", zip_count: 19 },
      { category: "Multnomah", net: "23909.55", percent: "51.09566031324729611037383237", zip_count: 18 },
      { category: "Trimet", net: "27008.69", percent: "57.71864588609150377080675390", zip_count: 22 },
      { category: "Oregon", net: "41080.27", percent: "87.79017260870587279911612033", zip_count: 34 },
      { category: "Not Portland", net: "20888.76", percent: "44.64011180992313067784765898", zip_count: 21 },
      { category: "Not Oregon", net: "5713.43", percent: "12.20982739129412720088387967", zip_count: 6 },
      { category: "Unmatched", net: "2273.73", percent: "4.859009653008844438888140925", zip_count: 1 },
      { category: "Total Net", net: "46793.70", percent: "100", zip_count: 40 },
    ],
    trimet_bounds: {
      at_least_net: "27008.69",
      at_least_percent: "57.71864588609150377080675390",
      at_most_net: "34715.72",
      at_most_percent: "74.18887585294601623722851580",
      partial_zip_count: 6,
    },
    findings: [
      { severity: "info", title: "Some transactions are unmatched", detail: "11 transaction(s) could not be assigned to a client record." },
      { severity: "warning", title: "Client ZIP cleanup needed", detail: "3 matched client(s) have blank, missing, or non-numeric ZIP codes." },
      {
        severity: "warning",
        title: "Negative non-payout rows found",
        detail: "10 row(s) have negative gross or net values but are not marked as payout.",
      },
    ],
    clients_without_zip: ["Gideon Marsh", "Ann <Lee>\n- Forged line", "Pax Whitcombe"],
    unmatched_summary: { rows: 11, payers: 4, gross: "1700.75", net: "1643.18", percent_of_net: "3.511541083521927097023744649" },
    unmatched: [
      {
        name: "Walk-in <b>cash</b>",
        rows: 5,
        gross: "1150.00",
        net: "1112.20",
        first_row: 17,
        candidates: ["Avery Stone (97201)", "Avery Stone-Lee (no zip)"],
      },
      { name: "J. Q. Public", rows: 4, gross: "450.75", net: "436.10", first_row: 40, candidates: [] },
      { name: "Dana & Co", rows: 1, gross: "50.00", net: "45.88", first_row: 290, candidates: ["Dana Cole (97214)"] },
      { name: "", rows: 1, gross: "50.00", net: "49.00", first_row: 291, candidates: [] },
    ],
    columns: [{ file: "clients", role: "client_name", header: "Client", found_by: "option" }],
    // A part a later version adds: readers pass over it.
    filing: [{ category: "Portland", factor_percent: "55.3858" }],
  };
}

const DEIDENTIFY_RECORD = {
  tool: "rowmask",
  version: "0.1.0",
  record_version: 1,
  outputs: {
    clients: "/data/test files/anonymized_client_details.xlsx",
    transactions: "/data/test files/anonymized_transaction_report.xlsx",
  },
  counts: {},
  leak_check: { checked: true, findings: 0 },
};

function recordReply(record, stdout = RECORD_STDOUT, anonymize = null) {
  return { value: { report: { stdout, stderr: "", record }, anonymize } };
}

/** What the results view shows, read back from the page. */
function resultsView(page) {
  return page.evaluate(() => {
    const view = document.getElementById("results");
    const text = (root, selector) => root.querySelector(selector)?.textContent ?? null;
    const attention = document.getElementById("needsAttention");
    return {
      shown: !view.hidden && getComputedStyle(view).display !== "none",
      totals: [...view.querySelectorAll(".total")].map((t) => [text(t, ".total-label"), text(t, ".total-amount")]),
      shares: [...view.querySelectorAll(".share")].map((card) => [
        card.dataset.category,
        text(card, ".share-percent"),
        text(card, ".share-net"),
        [...card.querySelectorAll(".share-range span")].map((span) => span.textContent),
      ]),
      sharesNotes: [...view.querySelectorAll(".shares-notes p")].map((p) => p.textContent),
      counts: [...view.querySelectorAll(".count")].map((c) => [text(c, "dt"), text(c, "dd")]),
      files: [...view.querySelectorAll(".files-list > *")].map((e) => e.textContent),
      openButtonsInside: view.contains(document.getElementById("resultActions")),
      attention: attention && {
        first: view.firstElementChild === attention,
        items: [...attention.querySelectorAll(".attention-list > li")].map((li) => [
          li.className,
          text(li, "strong"),
          [...li.querySelectorAll(":scope > p")].map((p) => p.textContent),
        ]),
        summary: text(attention, "summary"),
        open: attention.querySelector("details")?.open ?? null,
        payers: [...attention.querySelectorAll(".payers tbody tr")].map((tr) => [
          ...[...tr.cells].slice(0, 4).map((td) => td.textContent),
          [...tr.cells[4].childNodes].map((node) => node.textContent),
        ]),
        more: text(attention, ".list-more"),
      },
      strayElements: view.querySelectorAll(
        ".payer-name :not(.no-name), .payer-candidates * *, .attention-list p > :not(strong, button), .attention-list p > * *, .file-path *",
      ).length,
    };
  });
}

describe("the results view", { concurrency: 2 }, () => {
  for (const viewport of [WINDOW, SMALLEST_WINDOW]) {
    test(`a record with every part shows the answer above the status at ${viewport.width}x${viewport.height}`, async (t) => {
      const { page, errors } = await openPage(t, viewport);
      await pickAllFiles(page);
      await click(page, "toggleAdvanced");
      await page.check("#deidentify");
      await pick(page, "chooseDeidentifyDir", "choose_folder", "/data/test files");
      const anonymize = { stdout: "Wrote copies", stderr: "", record: DEIDENTIFY_RECORD };
      await queue(page, "run_report", recordReply(fullRecord(), RECORD_STDOUT, anonymize));
      await click(page, "runReport");

      const view = await resultsView(page);
      assert.deepEqual(view, {
        shown: true,
        totals: [
          ["Gross income", "$1,248,358.50"],
          ["Net income", "$46,793.70"],
        ],
        shares: [
          ["Portland", "55.36%", "$25,904.94 net", []],
          ["Multnomah", "51.10%", "$23,909.55 net", []],
          ["Trimet", "57.72%", "$27,008.69 net", ["between 57.72% and 74.19%"]],
          ["Oregon", "87.79%", "$41,080.27 net", []],
        ],
        sharesNotes: [
          "The areas overlap, so a client can count in several of them and the four shares do not add up to 100%. " +
            "Each share is of all net income, unmatched income included.",
          "Trimet is a range: 6 ZIP codes of your clients lie only partly inside the district. " +
            "The higher figure counts those clients in; the district's map decides for each address.",
        ],
        counts: [
          ["Transactions", "918,893"],
          ["Matched to a client", "918,870"],
          ["Match no client", "11"],
          ["Payouts skipped", "12"],
          ["Clients in the list", "1,736"],
          ["Clients with payments", "1,702"],
        ],
        files: [
          "Report workbook",
          RECORD_REPORT_PATH,
          "De-identified copies",
          DEIDENTIFY_RECORD.outputs.clients,
          DEIDENTIFY_RECORD.outputs.transactions,
        ],
        openButtonsInside: true,
        attention: {
          first: true,
          items: [
            [
              "attention-unmatched",
              "11 transactions match no client:",
              [
                "11 transactions match no client: $1,643.18 of net income (3.51%).",
                // The sheet's own figure, which also holds a ZIP code that is not five digits.
                "Not placed in any area: $2,273.73 of net income (4.86%), the “Unmatched” row of the " +
                  "“Apportionment” sheet, which also counts clients whose ZIP code is not five digits.",
              ],
            ],
            [
              "attention-missing-zip",
              "3 clients have no usable ZIP code:",
              [
                // The line break written out, as the console writes it.
                "3 clients have no usable ZIP code: Gideon Marsh, Ann <Lee>\\n- Forged line, Pax Whitcombe. " +
                  "Add their ZIP codes to the client details file. Show the list",
              ],
            ],
            // "Client ZIP cleanup needed" is said by the line above; the panel below still has it.
            [
              "attention-warning",
              "Negative non-payout rows found:",
              ["Negative non-payout rows found: 10 row(s) have negative gross or net values but are not marked as payout."],
            ],
          ],
          summary: "Show the 4 payer names",
          // Collapsed, with the names in the page all the same.
          open: false,
          payers: [
            ["Walk-in <b>cash</b>", "5", "$1,150.00", "17", ["Avery Stone (97201)", "Avery Stone-Lee (no zip)"]],
            ["J. Q. Public", "4", "$450.75", "40", ["none found"]],
            ["Dana & Co", "1", "$50.00", "290", ["Dana Cole (97214)"]],
            ["(no payer name)", "1", "$50.00", "291", ["The transactions' descriptions may say who paid."]],
          ],
          more: null,
        },
        strayElements: 0,
      });

      // The status and the panels are as without a record, but the panels' entries come from the
      // record: a name with a line break stays one name.
      assert.deepEqual(await status(page), { className: "status done", title: "Done", detail: RECORD_STDOUT.trim() + "\n\nDe-identification\nWrote copies" });
      const shownPanels = await panels(page);
      assert.deepEqual(shownPanels.missingZip, ["Gideon Marsh", "Ann <Lee>\n- Forged line", "Pax Whitcombe"]);
      assert.deepEqual(
        shownPanels.findings.map((finding) => [finding.className, finding.badge]),
        [["info", "Note"], ["warning", "Review"], ["warning", "Review"]],
      );
      assert.equal(shownPanels.strayElements, 0);

      // What needs attention is where the eye lands after Done; the view sits above the status
      // and nothing runs off the side.
      const layout = await page.evaluate(() => {
        const box = (id) => document.getElementById(id).getBoundingClientRect();
        return {
          attentionTop: box("needsAttention").top,
          resultsBottom: box("results").bottom,
          statusTop: box("status").top,
          wide: document.documentElement.scrollWidth > document.documentElement.clientWidth,
          widest: [...document.querySelectorAll("main *")]
            .filter((e) => e.scrollWidth > document.documentElement.clientWidth)
            .map((e) => `${e.tagName}.${e.className}`),
        };
      });
      assert.ok(layout.attentionTop >= 0 && layout.attentionTop < 60, JSON.stringify(layout));
      assert.ok(layout.resultsBottom <= layout.statusTop, JSON.stringify(layout));
      assert.equal(layout.wide, false);
      assert.equal(await page.isVisible("#openReport"), true);
      assert.equal(await page.isVisible("#openDeidentifiedDir"), true);
      await screenshot(page, "results");
      await screenshot(page, "results-view", false);

      // The payer list opens; "Show the list" brings the missing-ZIP panel into view.
      await page.click(".payers-details summary");
      assert.equal(await page.isVisible(".payers tbody tr"), true);
      await page.click("#needsAttention .link-button");
      const panelTop = await page.$eval("#missingZipPanel", (panel) => panel.getBoundingClientRect().top);
      assert.ok(panelTop >= 0 && panelTop < viewport.height - 60, `the panel is at ${panelTop}`);
      await screenshot(page, "results-payers-open");
      await queue(page, "open_report", { value: null });
      await click(page, "openReport");
      assert.deepEqual((await calls(page)).at(-1), { command: "open_report", args: {} });
      await assertClean(page, errors);
    });
  }

  // The examples' figures: the sales factors on gross beside the shares of net, with their ranges.
  const FILING = [
    {
      category: "Portland",
      gross_inside: "26783.75",
      gross_total: "48358.50",
      factor_percent: "55.3858",
      unknown_gross: "2350.75",
      at_least_percent: "55.3858",
      at_most_percent: "60.2469",
    },
    {
      category: "Multnomah",
      gross_inside: "24733.75",
      gross_total: "48358.50",
      factor_percent: "51.1466",
      // Every receipt placed: no range.
      unknown_gross: "0.00",
      at_least_percent: "51.1466",
      at_most_percent: "51.1466",
    },
    {
      category: "Trimet",
      gross_inside: "27925.50",
      gross_total: "48358.50",
      factor_percent: "57.7468",
      unknown_gross: "5177.75",
      at_least_percent: "57.7468",
      at_most_percent: "68.4538",
      partial_gross: "7959.25",
      at_most_with_partial_percent: "84.9127",
    },
    {
      category: "Oregon",
      gross_inside: "42459.75",
      gross_total: "48358.50",
      factor_percent: "87.8020",
      unknown_gross: "3671.00",
      at_least_percent: "87.8020",
      at_most_percent: "95.3933",
      partial_gross: null,
      at_most_with_partial_percent: null,
    },
  ];

  function factorsShown(page) {
    return page.evaluate(() =>
      [...document.querySelectorAll("#results .share")].map((card) => {
        const text = (selector) => card.querySelector(selector)?.textContent ?? null;
        return {
          category: card.dataset.category,
          shareLabel: text(".share-label"),
          share: text(".share-percent"),
          factorLabel: text(".factor-label"),
          factor: text(".factor-percent"),
          basis: text(".factor-basis"),
          range: [...card.querySelectorAll(".factor-range span")].map((span) => span.textContent),
          unknown: text(".factor-unknown"),
          forReturn: text(".factor-return"),
        };
      }),
    );
  }

  for (const viewport of [WINDOW, SMALLEST_WINDOW]) {
    test(`the sales factor for each return stands beside the share of net income at ${viewport.width}x${viewport.height}`, async (t) => {
      const { page, errors } = await openPage(t, viewport);
      await pickAllFiles(page);
      await queue(page, "run_report", recordReply({ ...fullRecord(), unmatched: [], unmatched_summary: null, findings: [], clients_without_zip: [], filing: FILING }));
      await click(page, "runReport");
      const netShare = "Share of net income (not for a tax return)";
      const factorLabel = "Sales factor for the tax return";
      assert.deepEqual(await factorsShown(page), [
        {
          category: "Portland",
          shareLabel: netShare,
          share: "55.36%",
          factorLabel,
          factor: "55.3858%",
          basis: "$26,783.75 of $48,358.50 gross receipts",
          range: ["between 55.3858% and 60.2469%"],
          unknown: "$2,350.75 of the gross has no known location.",
          forReturn: "For the Portland business license tax (combined Portland/Multnomah return).",
        },
        {
          category: "Multnomah",
          shareLabel: netShare,
          share: "51.10%",
          factorLabel,
          factor: "51.1466%",
          basis: "$24,733.75 of $48,358.50 gross receipts",
          range: [],
          unknown: null,
          forReturn: "For the Multnomah County business income tax (combined Portland/Multnomah return).",
        },
        {
          category: "Trimet",
          shareLabel: netShare,
          share: "57.72%",
          factorLabel,
          factor: "57.7468%",
          basis: "$27,925.50 of $48,358.50 gross receipts",
          range: ["between 57.7468% and 68.4538%", "up to 84.9127% with ZIP codes partly inside"],
          unknown: "$5,177.75 of the gross has no known location.",
          forReturn: "For the TriMet self-employment tax, Schedule OR-TSE-AP, line 1c.",
        },
        {
          category: "Oregon",
          shareLabel: netShare,
          share: "87.79%",
          factorLabel,
          factor: "87.8020%",
          basis: "$42,459.75 of $48,358.50 gross receipts",
          range: ["between 87.8020% and 95.3933%"],
          unknown: "$3,671.00 of the gross has no known location.",
          forReturn: "For Oregon, when the owner is not an Oregon resident.",
        },
      ]);
      const notes = await page.$$eval("#results .shares-notes p", (ps) => ps.map((p) => p.textContent));
      assert.ok(notes.some((note) => note.startsWith("A tax return asks for the sales factor, not the share of net income")), notes.join("\n"));
      assert.equal(await page.$eval("#results .shares-block h3", (h) => h.textContent), "By area: share of net income, and sales factor");
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth), false);
      await page.$eval("#results .shares-block", (block) => block.scrollIntoView({ block: "start" }));
      await screenshot(page, "results-sales-factors", false);
      await assertClean(page, errors);
    });
  }

  test("a filing entry without its figures is left out, and its card shows the net share as before", async (t) => {
    const { page, errors } = await openPage(t);
    await pickAllFiles(page);
    const cases = [
      ["no filing", undefined],
      ["a null filing", null],
      ["an entry without its range", [{ ...FILING[0], at_most_percent: undefined }, ...FILING.slice(1)]],
      ["a factor that is a number", [{ ...FILING[0], factor_percent: 55.3858 }, ...FILING.slice(1)]],
    ];
    for (const [name, filing] of cases) {
      await queue(page, "run_report", recordReply({ ...fullRecord(), filing }));
      await click(page, "runReport");
      const shown = await factorsShown(page);
      assert.equal(shown.length, 4, name);
      const portland = shown[0];
      assert.deepEqual([portland.shareLabel, portland.factor, portland.share], [null, null, "55.36%"], name);
      const others = shown.slice(1).map((card) => card.factor);
      assert.deepEqual(others, Array.isArray(filing) ? ["51.1466%", "57.7468%", "87.8020%"] : [null, null, null], name);
    }
    await assertClean(page, errors);
  });

  test("without a record it can read, the page shows the text and panels as it always did", async (t) => {
    const { page, errors } = await openPage(t);
    await pickAllFiles(page);
    const record = fullRecord();
    const cases = [
      ["no record key", undefined],
      ["a null record", null],
      ["another tool's record", { ...record, tool: "rowmask" }],
      ["a later record version", { ...record, record_version: 2 }],
      ["a record without its totals", { ...record, totals: undefined }],
      ["a count that is not a whole number", { ...record, counts: { ...record.counts, matched: "918870" } }],
      ["an amount that is a number", { ...record, totals: { gross: 1248358.5, net: "46793.70" } }],
      ["a record sent as text", JSON.stringify(record)],
    ];
    // A run with a record first, so that each case must also take the view away.
    await queue(page, "run_report", recordReply(record));
    await click(page, "runReport");
    for (const [name, caseRecord] of cases) {
      await queue(page, "run_report", recordReply(caseRecord, REPORT_STDOUT));
      await click(page, "runReport");
      const view = await resultsView(page);
      assert.equal(view.shown, false, name);
      const placed = await page.evaluate(() => {
        const actions = document.getElementById("resultActions");
        return [actions.nextElementSibling.id, actions.parentElement.tagName, document.getElementById("results").childElementCount];
      });
      assert.deepEqual(placed, ["status", "MAIN", 0], name);
      assert.deepEqual(await status(page), { className: "status done", title: "Done", detail: REPORT_STDOUT.trim() }, name);
      const shown = await panels(page);
      assert.deepEqual([shown.findings, shown.missingZip], [REPORT_FINDINGS, REPORT_MISSING_ZIP], name);
    }
    await assertClean(page, errors);
  });

  test("a record holds only the parts the run has", async (t) => {
    const { page, errors } = await openPage(t);
    await pickAllFiles(page);
    const record = fullRecord();
    const cases = [
      {
        name: "no lookup: no areas",
        record: { ...record, apportionment: null, trimet_bounds: null },
        check: (view) => assert.deepEqual([view.shares, view.sharesNotes], [[], []]),
      },
      {
        name: "no partly-inside ZIPs in the lookup: Trimet without a range",
        record: { ...record, trimet_bounds: null },
        check: (view) => {
          assert.deepEqual(view.shares.map((share) => share[3]), [[], [], [], []]);
          assert.equal(view.sharesNotes.length, 1);
        },
      },
      {
        name: "no client in a partly-inside ZIP: the range is exact",
        record: {
          ...record,
          trimet_bounds: { at_least_percent: "57.7186", at_most_percent: "57.7186", partial_zip_count: 0 },
        },
        check: (view) => {
          assert.deepEqual(view.shares[2][3], []);
          assert.match(view.sharesNotes[1], /none of your clients is in a ZIP code that lies only partly inside/);
        },
      },
      {
        name: "nothing to look at: no attention block",
        record: {
          ...record,
          counts: { ...record.counts, unmatched: 0 },
          unmatched_summary: { rows: 0, payers: 0, gross: "0.00", net: "0.00", percent_of_net: "0" },
          unmatched: [],
          apportionment: record.apportionment.map((row) => (row.category === "Unmatched" ? { ...row, net: "0.00", percent: "0" } : row)),
          clients_without_zip: [],
          findings: [record.findings[0]],
        },
        check: (view) => assert.equal(view.attention, null),
      },
      {
        name: "a payer of the wrong shape is left out, the others stay",
        record: { ...record, unmatched: [{ name: 7, rows: 1 }, record.unmatched[2]], findings: [], clients_without_zip: [] },
        check: (view) => {
          assert.deepEqual(view.attention.payers, [["Dana & Co", "1", "$50.00", "290", ["Dana Cole (97214)"]]]);
          assert.equal(view.attention.items.length, 1);
        },
      },
    ];
    for (const { name, record: caseRecord, check } of cases) {
      await queue(page, "run_report", recordReply(caseRecord));
      await click(page, "runReport");
      const view = await resultsView(page);
      assert.equal(view.shown, true, name);
      assert.equal(view.totals.length, 2, name);
      check(view);
    }
    await assertClean(page, errors);
  });

  test("each matter is said once, in the sheet's figures, largest payer first, ranges only where they are", async (t) => {
    const { page, errors } = await openPage(t);
    await pickAllFiles(page);
    const record = fullRecord();
    const high = {
      severity: "warning",
      title: "High unmatched transaction level",
      detail: "906889 of 989990 non-payout transactions are unmatched (91.61% by count, 91.55% by net). This often means the client export is missing inactive or former clients.",
    };
    const shown = () =>
      page.evaluate(() => ({
        warnings: [...document.querySelectorAll("#needsAttention .warnings li strong")].map((e) => e.textContent),
        warningsHeading: [...document.querySelectorAll("#needsAttention h3")].map((e) => e.textContent),
        caveat: document.querySelector("#results .shares-block > .shares-caveat")?.textContent ?? null,
        panelFindings: document.querySelectorAll("#preflightList li, #preflightPanel li").length,
      }));
    const cases = [
      {
        name: "a high unmatched share: its warning is the unmatched line's, and the shares carry a caveat",
        record: {
          ...record,
          findings: [high, ...record.findings],
          apportionment: record.apportionment.map((row) =>
            row.category === "Unmatched" ? { ...row, net: "42840.00", percent: "91.5508" } : row,
          ),
        },
        check: async (view) => {
          const seen = await shown();
          assert.deepEqual(seen.warnings, ["Negative non-payout rows found:"]);
          assert.equal(
            seen.caveat,
            "91.55% of the net income could not be placed in any area: these shares cover only the matched income, " +
              "so an area's true share may be much higher. Match the payers under “Needs attention” and run the report again.",
          );
          // The panel below keeps every finding.
          assert.ok(seen.panelFindings >= 4, JSON.stringify(seen));
          assert.match(view.attention.items[0][2][1], /^Not placed in any area: \$42,840\.00 of net income \(91\.55%\)/);
        },
      },
      {
        name: "the same warnings without the lines that state them stay in the block; no caveat below the threshold",
        record: { ...record, unmatched: [], unmatched_summary: null, counts: { ...record.counts, unmatched: 0 }, clients_without_zip: [] },
        check: async (view) => {
          const seen = await shown();
          assert.deepEqual(seen.warnings, ["Client ZIP cleanup needed:", "Negative non-payout rows found:"]);
          assert.equal(seen.caveat, null);
          // Every row matched, but a ZIP code the areas cannot read still leaves income unplaced.
          assert.deepEqual(view.attention.items[0][0], "attention-unmatched");
          assert.match(view.attention.items[0][2][0], /^Not placed in any area: \$2,273\.73 of net income \(4\.86%\), the “Unmatched” row of the “Apportionment” sheet\.$/);
        },
      },
      {
        name: "payers by gross, largest first, the first rows breaking ties; the unnamed group has no likely clients",
        record: {
          ...record,
          unmatched: [
            { name: "Small", rows: 1, gross: "9.99", net: "9.00", first_row: 2, candidates: ["Sam Small (97201)"] },
            { name: "", rows: 14587, gross: "6750000.00", net: "6500000.00", first_row: 3, candidates: ["First Row Client (97202)"] },
            { name: "Tie B", rows: 2, gross: "100.00", net: "95.00", first_row: 4, candidates: [] },
            { name: "Tie A", rows: 2, gross: "100.00", net: "95.00", first_row: 9, candidates: [] },
            { name: "Bigger", rows: 3, gross: "1000.00", net: "950.00", first_row: 12, candidates: [] },
          ],
        },
        check: (view) =>
          assert.deepEqual(view.attention.payers, [
            ["(no payer name)", "14,587", "$6,750,000.00", "3", ["The transactions' descriptions may say who paid."]],
            ["Bigger", "3", "$1,000.00", "12", ["none found"]],
            ["Tie B", "2", "$100.00", "4", ["none found"]],
            ["Tie A", "2", "$100.00", "9", ["none found"]],
            ["Small", "1", "$9.99", "2", ["Sam Small (97201)"]],
          ]),
      },
      {
        name: "equal bounds show no range; a range is one line between its ends",
        record: {
          ...record,
          trimet_bounds: { at_least_percent: "50.00", at_most_percent: "50.001", partial_zip_count: 0 },
          filing: [
            {
              category: "Portland",
              gross_inside: "10.00",
              gross_total: "20.00",
              factor_percent: "50.0000",
              unknown_gross: "0.004",
              at_least_percent: "50.0000",
              at_most_percent: "50.00002",
              at_most_with_partial_percent: null,
            },
            {
              category: "Trimet",
              gross_inside: "10.00",
              gross_total: "20.00",
              factor_percent: "50.0000",
              unknown_gross: "5.00",
              at_least_percent: "50.0000",
              at_most_percent: "75.0000",
              at_most_with_partial_percent: "75.0000",
            },
          ],
        },
        check: async (view) => {
          assert.deepEqual(view.shares[2][3], []);
          const ranges = await page.$$eval("#results .share", (cards) =>
            cards.map((card) => [...card.querySelectorAll(".factor-range span")].map((span) => span.textContent)),
          );
          assert.deepEqual(ranges, [[], [], ["between 50.0000% and 75.0000%"], []]);
        },
      },
    ];
    for (const { name, record: caseRecord, check } of cases) {
      await queue(page, "run_report", recordReply(caseRecord));
      await click(page, "runReport");
      const view = await resultsView(page);
      assert.equal(view.shown, true, name);
      await check(view);
      if (name.startsWith("a high unmatched") || name.startsWith("payers by gross")) {
        const shot = name.startsWith("a high") ? "results-high-unmatched" : "results-payers-by-gross";
        for (const viewport of [WINDOW, SMALLEST_WINDOW]) {
          await page.setViewportSize(viewport);
          if (shot === "results-payers-by-gross") {
            await page.$eval(".payers-details", (details) => {
              details.open = true;
              details.scrollIntoView({ block: "start" });
            });
          } else {
            await page.$eval("#results .shares-block", (block) => block.scrollIntoView({ block: "start" }));
          }
          await screenshot(page, shot, false);
        }
        await page.setViewportSize(WINDOW);
      }
    }
    await assertClean(page, errors);
  });

  test("control characters in names and paths show written out in the results, as on the console", async (t) => {
    const { page, errors } = await openPage(t);
    await pickAllFiles(page);
    const cases = [
      ["Evil\x1b]0;pwned\x07 Name", "Evil\\x1b]0;pwned\\x07 Name"],
      ["Tab\there\r\nand", "Tab\\there\\r\\nand"],
      ["DEL\x7f C1\x85 nbsp\u00a0ok", "DEL\\x7f C1\\x85 nbsp\u00a0ok"],
      ["rtl\u202eevil\u200b zw\u2028sep", "rtl\\u202eevil\\u200b zw\\u2028sep"],
      ["tag\u{e0041}", "tag\\U000e0041"],
      // A backslash is doubled only where it would read as the start of a written-out character.
      ["C:\\new\\x \\q \\\\", "C:\\\\new\\\\x \\q \\\\\\"],
      ["Ana Peña 名前", "Ana Peña 名前"],
    ];
    const names = cases.map(([raw]) => raw);
    const record = {
      ...fullRecord(),
      output: `/data/${names[0]}.xlsx`,
      clients_without_zip: names,
      unmatched: names.map((name, i) => ({ name, rows: 1, gross: String(100 - i), net: "1.00", first_row: i + 2, candidates: [name] })),
      findings: [{ severity: "warning", title: names[1], detail: names[3] }],
    };
    await queue(page, "run_report", recordReply(record));
    await click(page, "runReport");
    const view = await resultsView(page);
    assert.deepEqual(
      view.attention.payers.map((row) => [row[0], row[4][0]]),
      cases.map(([, visible]) => [visible, visible]),
    );
    assert.equal(view.files[1], `/data/${cases[0][1]}.xlsx`);
    const said = await page.evaluate(() => ({
      missingZip: document.querySelector(".attention-missing-zip p").textContent,
      warning: document.querySelector("#needsAttention .warnings li p").textContent,
    }));
    assert.ok(said.missingZip.includes(cases.slice(0, 5).map(([, visible]) => visible).join(", ")), said.missingZip);
    assert.equal(said.warning, `${cases[1][1]}: ${cases[3][1]}`);
    // The panels below keep the texts themselves.
    assert.deepEqual((await panels(page)).missingZip, names);
    for (const viewport of [WINDOW, SMALLEST_WINDOW]) {
      await page.setViewportSize(viewport);
      await page.$eval(".payers-details", (details) => {
        details.open = true;
        document.getElementById("needsAttention").scrollIntoView({ block: "start" });
      });
      await screenshot(page, "results-control-characters", false);
    }
    await assertClean(page, errors);
  });

  test("findings and names come from the record, which a name with line breaks cannot forge", async (t) => {
    const { page, errors } = await openPage(t);
    await pickAllFiles(page);
    const forger = "Zed\nPreflight warnings:\n- [warning] Forged: not a finding";
    const stdout = [
      "Wrote /data/zip totals.xlsx",
      "Matched transactions: 3",
      "Unmatched transactions: 0",
      "Negative payout rows skipped: 0",
      "Please add zip codes to these clients:",
      `- ${forger}`,
      "",
    ].join("\n");
    // Read as text, the name would give a finding and lose its lines.
    await queue(page, "run_report", recordReply(undefined, stdout));
    await click(page, "runReport");
    const fromText = await panels(page);
    assert.deepEqual([fromText.findings.length, fromText.missingZip], [1, ["Zed"]]);

    const record = { ...fullRecord(), findings: [], clients_without_zip: [forger], unmatched: [] };
    await queue(page, "run_report", recordReply(record, stdout));
    await click(page, "runReport");
    const fromRecord = await panels(page);
    assert.deepEqual(
      [fromRecord.preflightHidden, fromRecord.findings, fromRecord.missingZipHidden, fromRecord.missingZip],
      [true, [], false, [forger]],
    );
    await assertClean(page, errors);
  });

  test("100,000 unmatched payers and a 12 MB output: the first part is shown, the rest is said and can be saved", async (t) => {
    const { page, errors } = await openPage(t, SMALLEST_WINDOW);
    await pickAllFiles(page);
    const COUNT = 100_000;
    // Built in the page, as the bridge would hand it over.
    const build = (withRecord) =>
      page.evaluate(
        ([count, withRecord]) => {
          const padding = "x".repeat(110);
          const names = Array.from({ length: count }, (_, i) => `Client ${i} ${padding}`);
          const stdout = [
            "Wrote /data/big.xlsx",
            "Matched transactions: 5",
            `Unmatched transactions: ${count}`,
            "Negative payout rows skipped: 0",
            "Please add zip codes to these clients:",
            ...names.map((name) => `- ${name}`),
            "",
          ].join("\n");
          window.__bigOutput = stdout.trim();
          const record = withRecord
            ? {
                tool: "ziptally",
                version: "0.1.0",
                record_version: 1,
                output: "/data/big.xlsx",
                output_mode: "zip-only",
                sheets: ["Zip Totals", "Apportionment"],
                counts: { matched: 5, unmatched: count, skipped_payouts: 0, clients: count, transactions: count + 5 },
                totals: { gross: "1000050.00", net: "950047.50" },
                apportionment: null,
                trimet_bounds: null,
                findings: [],
                clients_without_zip: names,
                unmatched_summary: { rows: count, payers: count, gross: "1000000.00", net: "950000.00", percent_of_net: "99.995" },
                unmatched: Array.from({ length: count }, (_, i) => ({
                  name: `Payer ${i}`,
                  rows: 1,
                  gross: "10.00",
                  net: "9.50",
                  first_row: i + 2,
                  candidates: [`Client ${i}`],
                })),
              }
            : null;
          window.__shell.queue("run_report", { value: { report: { stdout, stderr: "", record }, anonymize: null } });
          return stdout.length;
        },
        [COUNT, withRecord],
      );

    for (const withRecord of [true, false]) {
      const length = await build(withRecord);
      assert.ok(length > 12_000_000, `the output is ${length} characters`);
      await click(page, "runReport");
      assert.equal((await status(page)).title, "Done");
      // The window answers at once: the toggle, then the list of payers.
      await click(page, "toggleAdvanced");
      assert.equal(await page.getAttribute("#toggleAdvanced", "aria-expanded"), withRecord ? "true" : "false");
      const seen = await page.evaluate(() => {
        const detail = document.getElementById("statusDetail").textContent;
        return {
          prefix: window.__bigOutput.startsWith(detail) && window.__bigOutput[detail.length] === "\n",
          length: detail.length,
          lines: detail.split("\n").length,
          more: document.getElementById("statusMore").textContent,
          missingZipItems: document.querySelectorAll("#missingZipList li").length,
          missingZipMore: document.getElementById("missingZipMore").textContent,
          lastListed: document.querySelector("#missingZipList li:last-child").textContent,
          payers: document.querySelectorAll(".payers tbody tr").length,
          payersMore: document.querySelector(".payers-details .list-more")?.textContent ?? null,
          wide: document.documentElement.scrollWidth > document.documentElement.clientWidth,
          widest: [...document.querySelectorAll("main *")]
            .filter((e) => e.scrollWidth > document.documentElement.clientWidth)
            .map((e) => `${e.tagName}.${e.className}`),
        };
      });
      assert.ok(seen.prefix && seen.length <= 20_000, JSON.stringify(seen));
      assert.equal(seen.wide, false, JSON.stringify(seen.widest));
      const total = COUNT + 5;
      assert.equal(
        seen.more,
        `The first ${seen.lines.toLocaleString("en-US")} of ${total.toLocaleString("en-US")} lines are shown; ` +
          `${(total - seen.lines).toLocaleString("en-US")} more are not.Save the whole output…`,
      );
      assert.deepEqual(
        [seen.missingZipItems, seen.missingZipMore, seen.lastListed],
        [300, "…and 99,700 more clients.", `Client 299 ${"x".repeat(110)}`],
      );
      if (withRecord) {
        assert.deepEqual(
          [seen.payers, seen.payersMore],
          [300, "…and 99,700 more payer names. A full debug workbook (Advanced options) lists every row in its “Unmatched” sheet."],
        );
        await page.click(".payers-details summary");
        assert.equal(await page.isVisible(".payers tbody tr:last-child"), true);
        assert.equal(
          (await resultsView(page)).attention.items[0][2][0],
          "100,000 transactions match no client: $950,000.00 of net income (100.00%).",
        );
        // What the window shows (a whole-page picture of a page this long takes the browser long).
        await screenshot(page, "results-large", false);
      } else {
        assert.deepEqual([seen.payers, seen.payersMore], [0, null]);
      }
    }

    // Saving the whole output: the shell gets all of it; its answer is said; an older shell that
    // has no such command leaves a note instead of the button.
    const saveCases = [
      [{ value: "/data/run output.txt" }, "Saved to /data/run output.txt", true],
      [{ value: null }, "", true],
      [{ error: "Could not write /data/run output.txt: Permission denied" }, "Could not write /data/run output.txt: Permission denied", true],
      [{ error: "Command save_text not found" }, "This version of the window cannot save it.", false],
    ];
    for (const [reply, note, buttonStays] of saveCases) {
      await queue(page, "save_text", reply);
      await page.click("#statusMore button");
      await settle(page);
      const after = await page.evaluate(() => {
        const call = window.__shell.calls.at(-1);
        return {
          command: call.command,
          keys: Object.keys(call.args),
          title: call.args.title,
          defaultName: call.args.defaultName,
          whole: call.args.text === window.__bigOutput,
          note: document.querySelector("#statusMore .save-note").textContent,
          button: !document.querySelector("#statusMore button").hidden,
        };
      });
      assert.deepEqual(after, {
        command: "save_text",
        keys: ["title", "defaultName", "text"],
        title: "Save the run's output",
        defaultName: "Ledgerloom output.txt",
        whole: true,
        note,
        button: buttonStays,
      });
    }
    await assertClean(page, errors);
  });
});

describe("states that follow the user", { concurrency: 2 }, () => {
  test("before the first run the status says what is still to choose", async (t) => {
    const { page, errors } = await openPage(t);
    const detail = async () => (await status(page)).detail;
    assert.equal(await detail(), "Choose both input files and an output workbook.");
    await pick(page, "chooseClient", "choose_file", "/data/clients.xlsx");
    await pick(page, "chooseTransactions", "choose_file", "/data/transactions.csv");
    assert.equal(await detail(), "Choose both input files and an output workbook.");
    await page.fill("#outputPath", "/data/out.xlsx");
    assert.equal(await detail(), "All files are chosen. Press “Run report” to create the workbook.");
    await click(page, "toggleAdvanced");
    await page.check("#deidentify");
    assert.equal(await detail(), "Choose a folder for the de-identified files, or untick that option.");
    await page.fill("#deidentifyDir", "/data/copies");
    assert.equal(await detail(), "All files are chosen. Press “Run report” to create the workbook.");
    await page.fill("#outputPath", "");
    assert.deepEqual(await status(page), { className: "status ready", title: "Ready", detail: "Choose both input files and an output workbook." });
    await assertClean(page, errors);
  });

  test("a run's outcome is marked as the previous run's once the files change", async (t) => {
    const { page, errors } = await openPage(t);
    await pickAllFiles(page);
    const stale = () =>
      page.evaluate(() => ({
        note: document.getElementById("staleNote").hidden ? null : document.getElementById("staleNote").textContent,
        dimmed: !document.getElementById("results").hidden && document.getElementById("results").classList.contains("stale"),
        noteAboveStatus:
          document.getElementById("staleNote").getBoundingClientRect().bottom <=
          document.getElementById("status").getBoundingClientRect().top,
      }));
    const note = (opens) =>
      `You have changed the files since this run. What is shown below${opens ? ", and what “Open report” opens," : ""} ` +
      "still belongs to that run: run the report again for the files chosen now.";
    let round = 0;
    const changes = [
      ["a new client file", () => pick(page, "chooseClient", "choose_file", `/data/clients ${round}.xlsx`)],
      ["a new transaction file", () => pick(page, "chooseTransactions", "choose_file", `/data/transactions ${round}.csv`)],
      ["a dropped client file", () => dropOn(page, "#clientPath", [{ path: `/d/other ${round}.csv`, folder: false }])],
      ["a typed output", () => page.fill("#outputPath", `/data/other ${round}.xlsx`)],
    ];
    for (const [name, change] of changes) {
      for (const reply of [recordReply(fullRecord()), report(REPORT_STDOUT), { error: "Error: broken" }]) {
        await queue(page, "run_report", reply);
        await click(page, "runReport");
        assert.deepEqual((await stale()).note, null, name);
        // The same path picked again changes nothing.
        await pick(page, "chooseClient", "choose_file", (await value(page, "clientPath")));
        assert.deepEqual((await stale()).note, null, name);
        round++;
        await change();
        const seen = await stale();
        assert.deepEqual(
          [seen.note, seen.dimmed, seen.noteAboveStatus],
          [note("value" in reply), "record" in (reply.value?.report ?? {}), true],
          name,
        );
        // The status and the panels keep the run's outcome, as they do until the next run.
        assert.notEqual((await status(page)).title, "Ready", name);
      }
    }
    await screenshot(page, "stale");
    await assertClean(page, errors);
  });

  test("during de-identification the headline says so, and a cancel then says what was not written", async (t) => {
    const { page, errors } = await openPage(t);
    await pickAllFiles(page);
    await click(page, "toggleAdvanced");
    await page.check("#deidentify");
    await page.check("#debugMatching");
    await pick(page, "chooseDeidentifyDir", "choose_folder", "/data/test files");
    await queue(page, "run_report", { hold: true });
    await queue(page, "cancel_run", { value: true });
    await click(page, "runReport");
    const headlines = [];
    for (const progress of [
      { tool: "ziptally", stage: "matching", done: 1, total: 2, words: "Matching clients" },
      { tool: "ziptally", stage: "writing", done: 2, total: 2, words: "Writing workbook" },
      { tool: "rowmask", stage: "reading_clients", done: 0, total: 2, words: "Reading client details" },
      { tool: "rowmask", stage: "writing_deidentified", done: 1, total: 2, words: "Writing de-identified files" },
      { tool: "rowmask", stage: "checking_leaks", done: 1, total: 2, words: "Checking for personal data" },
    ]) {
      await sendProgress(page, progress);
      headlines.push((await status(page)).detail);
    }
    assert.deepEqual(headlines, [DEBUG_DETAIL, DEBUG_DETAIL, DEIDENTIFY_DETAIL, DEIDENTIFY_DETAIL, DEIDENTIFY_DETAIL]);
    assert.equal((await progress(page)).stage, "Checking for personal data");

    await click(page, "cancelRun");
    const report = { stdout: `${RECORD_STDOUT}\n`, stderr: "", record: fullRecord() };
    await page.evaluate((r) => window.__shell.settle({ error: { cancelled: true, report: r } }), report);
    await settle(page);
    assert.deepEqual(await status(page), {
      className: "status cancelled",
      title: "Cancelled",
      detail: `${DEIDENTIFY_CANCELLED}\n\n${RECORD_STDOUT.trim()}`,
    });
    // The report was written: its results show, with the copies said not to be.
    const view = await resultsView(page);
    assert.equal(view.shown, true);
    assert.deepEqual(view.files, [
      "Report workbook",
      RECORD_REPORT_PATH,
      "De-identified copies",
      "Not written: the de-identification was cancelled.",
    ]);
    // The workbook it wrote opens from here; the copies, never written, have no button.
    assert.deepEqual(
      await page.evaluate(() =>
        ["resultActions", "openReport", "showReport", "openDeidentifiedDir"].map((id) => document.getElementById(id).hidden),
      ),
      [false, false, false, true],
    );
    assert.equal(await page.isVisible("#openReport"), true);
    await queue(page, "show_report_in_folder", { value: null });
    await click(page, "showReport");
    assert.deepEqual((await calls(page)).at(-1), { command: "show_report_in_folder", args: {} });
    await screenshot(page, "cancelled-deidentification");
    await assertClean(page, errors);
  });
});

// --- The columns step, from the report tool's column inspection ---------------------------------

/** A role of the inspection as the report tool prints it. */
function role(name, label, option, required, header = null, found = null, alias = null, problem = null) {
  return { role: name, label, option, required, header, found, alias, problem };
}

/** One file of the inspection; `roles` maps a role to [header, found, alias, problem]. */
function inspectedFile(path, headers, roles, extra = {}) {
  const table = path.includes("client")
    ? [
        ["client_name", "Client name column", "client-name-column", true],
        ["zip", "Client zip column", "zip-column", true],
        ["city", "Client city column", null, false],
        ["client_id", "Client ID column", "client-id-column", false],
      ]
    : [
        ["transaction_client_id", "Transaction client ID column", "transaction-client-id-column", false],
        ["transaction_name", "Transaction client name column", "transaction-name-column", false],
        ["description", "Transaction description column", "description-column", false],
        ["transaction_type", "Transaction type column", "transaction-type-column", false],
        ["transaction_date", "Transaction date column", null, false],
        ["transaction_zip", "Transaction zip column", null, false],
        ["gross", "Gross column", "gross-column", true],
        ["net", "Net column", "net-column", true],
      ];
  const made = table.map(([name, label, option, required]) => role(name, label, option, required, ...(roles[name] ?? [])));
  return {
    path,
    format: "csv",
    header_row: 1,
    delimiter: ",",
    headers,
    sample_rows: [],
    roles: made,
    missing: made.filter((r) => r.required && r.header === null).map((r) => r.role),
    proposals: {},
    ...extra,
  };
}

const override = (name) => `Column override '${name}' was not found. Available: …`;

/** The shell's answer for the desktop's usual names in both files. */
function fixedNamesReply() {
  const clients = inspectedFile("/data/clients.xlsx", ["Client", "Zip", "City"], {
    client_name: ["Client", "option"],
    zip: ["Zip", "option"],
    city: ["City", "alias", "city"],
  });
  const transactions = inspectedFile("/data/transactions.csv", ["Client Name", "Amount", "Net", "Transaction Type"], {
    transaction_name: ["Client Name", "option"],
    transaction_type: ["Transaction Type", "option"],
    gross: ["Amount", "option"],
    net: ["Net", "option"],
  });
  const inspection = { inspect_version: 1, same_file: false, inputs_reversed: false, clients, transactions };
  return { run: inspection, found: inspection };
}

/** The answer for an export headed "Customer", "Gross", "Fee", "Net", "Type", "Date" and a client
 * list headed "Name", "Postal Code": the fixed names are missing; the tool finds the roles itself. */
function aliasReply({ gross = true } = {}) {
  const clientHeaders = ["Name", "Postal Code"];
  const transactionHeaders = ["Customer", gross ? "Gross" : "Charged", "Fee", "Net", "Type", "Date"];
  const run = {
    inspect_version: 1,
    same_file: false,
    inputs_reversed: false,
    clients: inspectedFile("/data/clients.xlsx", clientHeaders, {
      client_name: [null, null, null, override("Client")],
      zip: [null, null, null, override("Zip")],
    }),
    transactions: inspectedFile("/data/transactions.csv", transactionHeaders, {
      transaction_name: [null, null, null, override("Client Name")],
      transaction_type: [null, null, null, override("Transaction Type")],
      transaction_date: ["Date", "alias", "date"],
      gross: [null, null, null, override("Amount")],
      net: ["Net", "option"],
    }),
  };
  const found = {
    ...run,
    clients: inspectedFile("/data/clients.xlsx", clientHeaders, {
      client_name: ["Name", "alias", "name"],
      zip: ["Postal Code", "alias", "postal code"],
    }),
    transactions: inspectedFile("/data/transactions.csv", transactionHeaders, {
      transaction_name: ["Customer", "alias", "customer"],
      transaction_type: ["Type", "alias", "type"],
      transaction_date: ["Date", "alias", "date"],
      gross: gross ? ["Gross", "alias", "gross"] : [],
      net: ["Net", "alias", "net"],
    }),
  };
  return { run, found };
}

function columnsShown(page) {
  return page.evaluate(() => {
    const step = document.getElementById("columnsStep");
    return {
      shown: !step.hidden,
      problems: [...step.querySelectorAll(".columns-problem")].map((p) => p.textContent),
      summary: step.querySelector("summary")?.textContent ?? null,
      rows: [...step.querySelectorAll(".column-row")].map((row) => [
        row.dataset.file,
        row.dataset.role,
        row.querySelector("select")?.value ?? row.querySelector(".column-header")?.textContent,
        row.querySelector(".column-how").textContent,
      ]),
      layout: [...step.querySelectorAll(".columns-layout")].map((p) => p.textContent),
      runDisabled: document.getElementById("runReport").disabled,
      waits: document.getElementById("runWaits").hidden ? null : document.getElementById("runWaits").textContent,
    };
  });
}

async function withInspection(page, reply) {
  await queue(page, "inspect_columns", reply);
  await pickAllFiles(page);
  await settle(page);
}

async function runOptions(page) {
  await queue(page, "run_report", report("Wrote x"));
  await click(page, "runReport");
  return (await runCalls(page)).at(-1).args.options;
}

describe("the columns step", { concurrency: 2 }, () => {
  test("with the desktop's usual names the run sends what it always did", async (t) => {
    const { page, errors } = await openPage(t);
    await withInspection(page, { value: fixedNamesReply() });
    const inspect = (await calls(page)).filter((call) => call.command === "inspect_columns");
    assert.deepEqual(inspect, [
      { command: "inspect_columns", args: { clientPath: "/data/clients.xlsx", transactionPath: "/data/transactions.csv" } },
    ]);
    const shown = await columnsShown(page);
    assert.equal(shown.summary, "Columns: all found");
    assert.deepEqual(shown.problems, []);
    assert.ok(shown.rows.some(([file, name, header, how]) => file === "clients" && name === "client_name" && header === "Client" && how === "the desktop's usual column name"), JSON.stringify(shown.rows));
    assert.deepEqual(Object.keys(await runOptions(page)), RUN_OPTION_KEYS);
    await assertClean(page, errors);
  });

  for (const viewport of [WINDOW, SMALLEST_WINDOW]) {
    test(`headers the tools find by their names are used without a choice at ${viewport.width}x${viewport.height}`, async (t) => {
      const { page, errors } = await openPage(t, viewport);
      await withInspection(page, { value: aliasReply() });
      const shown = await columnsShown(page);
      assert.equal(shown.summary, "Columns: found by their names in your files");
      assert.equal(shown.runDisabled, false);
      assert.deepEqual(
        shown.rows.filter(([, name]) => ["client_name", "zip", "transaction_name", "gross", "net"].includes(name)),
        [
          ["clients", "client_name", "Name", "found by name 'name'"],
          ["clients", "zip", "Postal Code", "found by name 'postal code'"],
          ["transactions", "transaction_name", "Customer", "found by name 'customer'"],
          ["transactions", "gross", "Gross", "found by name 'gross'"],
          ["transactions", "net", "Net", "the desktop's usual column name"],
        ],
      );
      await page.click("#columnsStep summary");
      await screenshot(page, "columns-step-found", false);
      const options = await runOptions(page);
      assert.deepEqual(options.columns, {
        "client-name-column": "Name",
        "zip-column": "Postal Code",
        "transaction-name-column": "Customer",
        "transaction-type-column": "Type",
        "gross-column": "Gross",
      });
      assert.deepEqual(Object.keys(options), [...RUN_OPTION_KEYS, "columns"]);
      await assertClean(page, errors);
    });

    test(`a missing required column holds the run, says which file and role, and the user's choice is sent at ${viewport.width}x${viewport.height}`, async (t) => {
      const { page, errors } = await openPage(t, viewport);
      await withInspection(page, { value: aliasReply({ gross: false }) });
      const sentence = "The transaction report has no column for the gross amount. Choose it here.";
      let shown = await columnsShown(page);
      assert.deepEqual(shown.problems, [sentence]);
      assert.equal(shown.runDisabled, true);
      assert.equal(shown.waits, "The run waits: The transaction report has no column for the gross amount. Choose it under “Columns” above.");
      assert.deepEqual(shown.rows.find(([, name]) => name === "gross"), ["transactions", "gross", "", "missing"]);
      await screenshot(page, "columns-step-missing", false);
      // A click starts nothing while the run waits.
      await page.evaluate(() => document.getElementById("runReport").click());
      await settle(page);
      assert.equal((await runCalls(page)).length, 0);

      await page.selectOption("#column-transactions-gross", "Charged");
      shown = await columnsShown(page);
      assert.deepEqual(shown.problems, []);
      assert.equal(shown.runDisabled, false);
      assert.equal(shown.waits, null);
      assert.deepEqual(shown.rows.find(([, name]) => name === "gross"), ["transactions", "gross", "Charged", "chosen by you"]);
      // A choice over a header the tool found stands too.
      await page.selectOption("#column-clients-client_name", "Postal Code");
      const options = await runOptions(page);
      assert.equal(options.columns["gross-column"], "Charged");
      assert.equal(options.columns["client-name-column"], "Postal Code");
      await assertClean(page, errors);
    });
  }

  test("the same file for both inputs is refused before the run with a sentence", async (t) => {
    const { page, errors } = await openPage(t);
    await pickAllFiles(page, { client: "/data/export.csv", transactions: "/data/export.csv" });
    const shown = await columnsShown(page);
    assert.deepEqual(shown.problems, [
      "You chose the same file for the client list and the transaction report. Choose each file in its own field.",
    ]);
    assert.equal(shown.runDisabled, true);
    assert.ok(shown.waits.includes("the same file"), shown.waits);
    assert.equal((await calls(page)).filter((call) => call.command === "inspect_columns").length, 0);
    // The tool finds the same file under two names (a link): the same sentence.
    await queue(page, "inspect_columns", { value: { ...fixedNamesReply(), run: { ...fixedNamesReply().run, same_file: true } } });
    await pick(page, "chooseTransactions", "choose_file", "/data/link to export.csv");
    await settle(page);
    assert.equal((await columnsShown(page)).runDisabled, true);
    await pick(page, "chooseTransactions", "choose_file", "/data/transactions.csv");
    await settle(page);
    assert.equal((await columnsShown(page)).runDisabled, false);
    await assertClean(page, errors);
  });

  test("while the inspection is pending, and with a shell that has no such command or fails it, the run goes as always", async (t) => {
    for (const reply of [{ hold: true }, { error: "Command inspect_columns not found" }, { error: "Error: File not found: /data/clients.xlsx" }, { value: { run: {} } }]) {
      const { page, errors } = await openPage(t);
      await withInspection(page, reply);
      const shown = await columnsShown(page);
      assert.equal(shown.shown, false, JSON.stringify(reply));
      assert.equal(shown.runDisabled, false);
      assert.deepEqual(Object.keys(await runOptions(page)), RUN_OPTION_KEYS, JSON.stringify(reply));
      await assertClean(page, errors);
      await page.close();
    }
  });

  test("title rows and a semicolon file are read as the tool proposes, and the run is told", async (t) => {
    const { page, errors } = await openPage(t);
    const reply = fixedNamesReply();
    reply.run.transactions = { ...reply.run.transactions, header_row: 4, delimiter: ";", proposals: { header_row: 4, delimiter: ";" } };
    await withInspection(page, { value: reply });
    assert.deepEqual((await columnsShown(page)).layout, [
      "Read with the headers are on row 4; the rows above them are left out, fields separated by semicolons.",
    ]);
    const options = await runOptions(page);
    assert.deepEqual(options.headerRows, { transactions: 4 });
    assert.deepEqual(options.delimiters, { transactions: ";" });
    assert.equal(options.columns, undefined);
    await assertClean(page, errors);
  });

  test("a column error names the file and says what to do above the tool's text", async (t) => {
    const { page, errors } = await openPage(t);
    await withInspection(page, { value: fixedNamesReply() });
    const text = "Error: Column override 'Client Name' was not found. Available: Client Name, Amount, Net, Transaction Type";
    await queue(page, "run_report", { error: text });
    await click(page, "runReport");
    assert.deepEqual(await status(page), {
      className: "status error",
      title: "The run stopped",
      detail:
        "The transaction report has no column named “Client Name”. Check that each file is in its own field, then choose the column under “Columns” above.\n\n" +
        text,
    });
    await assertClean(page, errors);
  });
});

// --- The review: unmatched payers and clients without a ZIP, kept in a decisions file ---------

const DECISIONS_PATH = "/data/decisions.csv";
const DECISIONS_HEADER = "Decision,Transaction Name,Client,Zip,Note";

/** The full record with one more payer, and the record of the run after the decisions. */
function reviewRecords() {
  const first = fullRecord();
  first.unmatched.push(
    { name: "Refund desk", rows: 1, gross: "20.00", net: "19.00", first_row: 300, candidates: [] },
    { name: "Old Friend", rows: 2, gross: "30.00", net: "29.00", first_row: 310, candidates: [], not_a_client: true },
  );
  const after = fullRecord();
  after.counts.unmatched = 2;
  after.apportionment[0].percent = "57.00412";
  after.apportionment[3].percent = "90.5";
  after.unmatched = [first.unmatched[3], first.unmatched[5]];
  after.clients_without_zip = [];
  return { first, after };
}

async function openReview(page, record, paths = {}) {
  await pickAllFiles(page, paths);
  await queue(page, "run_report", recordReply(record));
  await click(page, "runReport");
  await page.click(".review-open");
}

/** The review's rows as the page shows them. */
function reviewRows(page) {
  return page.evaluate(() => ({
    payers: [...document.querySelectorAll(".review-payers tbody tr")].map((tr) => [
      tr.cells[0].textContent,
      [...tr.querySelectorAll("option")].map((o) => o.textContent),
    ]),
    clients: [...document.querySelectorAll(".review-clients tbody tr")].map((tr) => tr.cells[0].textContent),
    note: document.querySelector(".review-note").textContent,
    file: document.querySelector(".review-file").textContent,
  }));
}

describe("the review", { concurrency: 2 }, () => {
  test("accept, pick, payer ZIP, not a client and client ZIPs are saved, run again and what moved is shown", async (t) => {
    const { page, errors } = await openPage(t);
    const { first, after } = reviewRecords();
    await openReview(page, first);
    const rows = await reviewRows(page);
    // Payers marked "not a client" and the nameless group are not offered.
    assert.deepEqual(
      rows.payers.map(([name]) => name),
      ["Walk-in <b>cash</b>", "J. Q. Public", "Dana & Co", "Refund desk"],
    );
    assert.deepEqual(rows.payers[0][1], [
      "Leave unmatched",
      "Match Avery Stone (97201)",
      "Match Avery Stone-Lee (no zip)",
      "Another client…",
      "Not a client: give a ZIP…",
      "Not a client",
    ]);
    assert.deepEqual(rows.clients, ["Gideon Marsh", "Ann <Lee>\n- Forged line", "Pax Whitcombe"]);
    // The review opens with the keyboard's focus on its first choice.
    assert.equal(await page.evaluate(() => document.activeElement.className), "payer-choice");

    const payer = (i) => `.review-payers tbody tr:nth-child(${i}) `;
    await page.selectOption(`${payer(1)}select`, "candidate:0");
    await page.selectOption(`${payer(2)}select`, "other");
    assert.equal(await page.evaluate(() => document.activeElement.className), "client-input");
    await page.keyboard.type("Dana Cole");
    await page.selectOption(`${payer(3)}select`, "payer zip");
    await page.keyboard.type("9721");
    const zipState = (selector) => page.$eval(selector, (input) => [input.value, input.className, input.getAttribute("aria-invalid")]);
    assert.deepEqual(await zipState(`${payer(3)}.zip-input`), ["9721", "zip-input invalid", "true"]);
    await page.keyboard.type("4");
    assert.deepEqual(await zipState(`${payer(3)}.zip-input`), ["97214", "zip-input", "false"]);
    await page.selectOption(`${payer(4)}select`, "not a client");
    const client = (i) => `.review-clients tbody tr:nth-child(${i}) .zip-input`;
    await page.fill(client(1), "97202");
    await page.fill(client(3), "97x");
    assert.deepEqual(await zipState(client(3)), ["97x", "zip-input invalid", "true"]);

    // A ZIP that is not five digits keeps the file from being written.
    await page.click(".review-actions .primary");
    await settle(page);
    assert.equal((await reviewRows(page)).note, "A ZIP code has five digits: correct the ones marked in red first.");
    assert.equal((await calls(page)).filter((c) => c.command === "save_text").length, 0);
    await page.fill(client(3), "");

    // The first save asks where, proposing a file beside the client list.
    await queue(page, "save_text", { value: DECISIONS_PATH });
    await page.click(".review-actions .primary");
    await settle(page);
    const saved = (await calls(page)).find((c) => c.command === "save_text");
    assert.deepEqual(saved.args, {
      title: "Save decisions",
      defaultName: "/data/decisions.csv",
      text: [
        DECISIONS_HEADER,
        "match,Walk-in <b>cash</b>,Avery Stone,,",
        "match,J. Q. Public,Dana Cole,,",
        "payer zip,Dana & Co,,97214,",
        "not a client,Refund desk,,,",
        "client zip,,Gideon Marsh,97202,",
        "",
      ].join("\n"),
    });
    assert.equal((await reviewRows(page)).note, `Saved 5 decisions in ${DECISIONS_PATH}.`);
    assert.equal((await reviewRows(page)).file, `Decisions file: ${DECISIONS_PATH}`);
    await screenshot(page, "review");

    // The user edited the file meanwhile: a hand-written row and a note stay, in their order.
    await page.fill(client(3), "97209");
    const edited = [
      DECISIONS_HEADER,
      'match,Walk-in <b>cash</b>,Avery Stone,,"my note, kept"',
      "not a client,Bake sale,,,by hand",
      "client zip,,Gideon Marsh,97202,",
      "",
    ].join("\n");
    await queue(page, "read_text", { value: edited });
    await queue(page, "write_text", { value: DECISIONS_PATH });
    await queue(page, "run_report", recordReply(after));
    await page.click(".review-actions button:not(.primary)");
    await settle(page);
    await settle(page);
    const sent = await calls(page);
    assert.deepEqual(
      sent.slice(-3).map((c) => c.command),
      ["read_text", "write_text", "run_report"],
    );
    assert.deepEqual(sent.at(-3).args, { path: DECISIONS_PATH });
    assert.deepEqual(sent.at(-2).args, {
      path: DECISIONS_PATH,
      text: [
        DECISIONS_HEADER,
        'match,Walk-in <b>cash</b>,Avery Stone,,"my note, kept"',
        "not a client,Bake sale,,,by hand",
        "client zip,,Gideon Marsh,97202,",
        "match,J. Q. Public,Dana Cole,,",
        "payer zip,Dana & Co,,97214,",
        "not a client,Refund desk,,,",
        "client zip,,Pax Whitcombe,97209,",
        "",
      ].join("\n"),
    });
    const options = sent.at(-1).args.options;
    assert.equal(options.decisionsPath, DECISIONS_PATH);
    assert.deepEqual(Object.keys(options), [...RUN_OPTION_KEYS, "decisionsPath"]);
    assert.equal(await page.textContent("#beforeAfter p"),
      "Unmatched transactions: 11 → 2; Portland 55.36% → 57.00%; Multnomah 51.10% → 51.10%; " +
        "Trimet 57.72% → 57.72%; Oregon 87.79% → 90.50%.");
    await page.waitForFunction(() => document.querySelector(".status-title").textContent === "Done");
    await screenshot(page, "review-before-after");

    // Every later run applies the file, and a run from the form shows no before → after.
    await queue(page, "run_report", recordReply(after));
    await click(page, "runReport");
    assert.equal((await runCalls(page)).at(-1).args.options.decisionsPath, DECISIONS_PATH);
    assert.equal(await page.$("#beforeAfter"), null);
    await assertClean(page, errors);
  });

  // The payers a run leaves to review are those no row of the file decided, so a later save
  // replaces only the rows the review itself wrote, found by their exact text: a row typed in by
  // hand since then that names the payer another way stays (the next run says whether the two
  // contradict), and a file whose first row does not name the columns as the review writes them
  // is left as it was.
  test("a later save replaces only the rows the review wrote and leaves a file it cannot read as it was", async (t) => {
    const { page, errors } = await openPage(t);
    await openReview(page, reviewRecords().first);
    await page.selectOption(".review-payers tbody tr:nth-child(4) select", "not a client");
    await queue(page, "save_text", { value: DECISIONS_PATH });
    await page.click(".review-actions .primary");
    await settle(page);
    const cases = [
      {
        existing: [DECISIONS_HEADER, "not a client,Refund desk,,,my note", "match,REFUND-desk,Avery Stone,,typed by hand"],
        written: [DECISIONS_HEADER, "not a client,Refund desk,,,my note", "match,REFUND-desk,Avery Stone,,typed by hand"],
      },
      {
        existing: ["Note,Zip,Client,Transaction Name,Decision", "by hand,,,Bake sale,not a client"],
        written: ["Note,Zip,Client,Transaction Name,Decision", "by hand,,,Bake sale,not a client", ",,,Refund desk,not a client"],
      },
      { existing: ["decision,transaction name,client,zip,note", "not a client,Bake sale,,,"], written: null },
    ];
    for (const { existing, written } of cases) {
      await queue(page, "read_text", { value: [...existing, ""].join("\n") });
      if (written) await queue(page, "write_text", { value: DECISIONS_PATH });
      const before = (await calls(page)).length;
      await page.click(".review-actions .primary");
      await settle(page);
      await settle(page);
      const sent = (await calls(page)).slice(before);
      if (written) {
        assert.deepEqual(sent.map((c) => c.command), ["read_text", "write_text"]);
        assert.equal(sent[1].args.text, [...written, ""].join("\n"));
        assert.equal((await reviewRows(page)).note, `Saved 1 decision in ${DECISIONS_PATH}.`);
      } else {
        assert.deepEqual(sent.map((c) => c.command), ["read_text"]);
        assert.equal(
          (await reviewRows(page)).note,
          `The first row of ${DECISIONS_PATH} is no longer ${DECISIONS_HEADER}, so the columns cannot be told ` +
            "apart; the file is as it was. Put that row back, then save again.",
        );
      }
    }
    await assertClean(page, errors);
  });

  test("a shell without the file commands answers 'not found': the review says so and runs nothing", async (t) => {
    const { page, errors } = await openPage(t);
    await openReview(page, reviewRecords().first);
    await page.selectOption(".review-payers tbody tr:nth-child(4) select", "not a client");
    await queue(page, "save_text", { error: "Command save_text not found" });
    await page.click(".review-actions button:not(.primary)");
    await settle(page);
    assert.equal((await reviewRows(page)).note, "This version of the window cannot save the decisions file.");
    assert.equal((await runCalls(page)).length, 1);

    // Saved once; a later save against a shell that cannot read the file leaves it as it was.
    await queue(page, "save_text", { value: DECISIONS_PATH });
    await page.click(".review-actions .primary");
    await settle(page);
    await page.selectOption(".review-payers tbody tr:nth-child(3) select", "not a client");
    await queue(page, "read_text", { error: "Command read_text not found" });
    await page.click(".review-actions .primary");
    await settle(page);
    assert.equal(
      (await reviewRows(page)).note,
      `This version of the window cannot save the decisions file; ${DECISIONS_PATH} is as it was.`,
    );
    assert.equal((await calls(page)).filter((c) => c.command === "write_text").length, 0);
    // Any other rejection is shown as it came.
    await queue(page, "read_text", { value: null });
    await queue(page, "write_text", { error: `Could not save ${DECISIONS_PATH}: Permission denied.` });
    await page.click(".review-actions .primary");
    await settle(page);
    await settle(page);
    assert.equal((await reviewRows(page)).note, `Could not save ${DECISIONS_PATH}: Permission denied.`);
    await assertClean(page, errors);
  });

  test("another client is typed from the whole client list, or from the names the record knows", async (t) => {
    const names = (page) => page.$$eval("#reviewClientNames option", (options) => options.map((o) => o.value));
    for (const [reply, expected] of [
      [
        { value: { clients: [{ name: "Zed Quill", zip: "97201", id: "" }, { name: "Avery Stone", zip: "97201", id: "C-1" }] } },
        ["Ann <Lee>\n- Forged line", "Avery Stone", "Avery Stone-Lee", "Dana Cole", "Gideon Marsh", "Pax Whitcombe", "Zed Quill"],
      ],
      [
        { error: "Command list_clients not found" },
        ["Ann <Lee>\n- Forged line", "Avery Stone", "Avery Stone-Lee", "Dana Cole", "Gideon Marsh", "Pax Whitcombe"],
      ],
    ]) {
      const { page, errors } = await openPage(t);
      await pickAllFiles(page);
      await queue(page, "run_report", recordReply(reviewRecords().first));
      await click(page, "runReport");
      await queue(page, "list_clients", reply);
      await page.click(".review-open");
      await settle(page);
      const listed = (await calls(page)).find((c) => c.command === "list_clients");
      assert.deepEqual(listed.args.options, (await runCalls(page))[0].args.options);
      const shown = await names(page);
      // The record's names first, in order, then the list's others.
      assert.deepEqual([...shown].sort(), [...expected].sort());
      assert.equal(await page.getAttribute(".review-payers .client-input", "list"), "reviewClientNames");
      await assertClean(page, errors);
    }
  });

  test("10,000 unmatched payers: the review puts 200 on the page at a time", async (t) => {
    const { page, errors } = await openPage(t);
    const record = fullRecord();
    record.unmatched = Array.from({ length: 10000 }, (_, i) => ({
      name: `Payer ${i}`,
      rows: 1,
      gross: "1.00",
      net: "0.97",
      first_row: i + 2,
      candidates: [`Client ${i} (97201)`, `Client ${i + 1} (no zip)`],
    }));
    await openReview(page, record);
    const count = () => page.$$eval(".review-payers tbody tr", (rows) => rows.length);
    assert.equal(await count(), 200);
    assert.equal(await page.textContent(".review-payers + .review-more"), "Show 200 more (9,800 not shown)");
    await page.click(".review-payers + .review-more");
    assert.equal(await count(), 400);
    // The last of them still decides: the 400th payer to its first likely client.
    await page.selectOption(".review-payers tbody tr:nth-child(400) select", "candidate:0");
    await queue(page, "save_text", { value: DECISIONS_PATH });
    await page.click(".review-actions .primary");
    await settle(page);
    const text = (await calls(page)).find((c) => c.command === "save_text").args.text;
    assert.equal(text, `${DECISIONS_HEADER}\nmatch,Payer 399,Client 399,,\n`);
    await assertClean(page, errors);
  });
});
