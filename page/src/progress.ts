// The progress of a run under way: a bar with the stage in the tool's words, the percentage and
// the time since the click, and the Cancel button beside it.

import type { RunProgress } from "./bridge";
import { element } from "./dom";

const runProgress = element("runProgress");
const progressBar = element("progressBar");
const progressFill = element("progressFill");
const progressStage = element("progressStage");
const progressPercent = element("progressPercent");
const progressElapsed = element("progressElapsed");
export const cancelButton = element<HTMLButtonElement>("cancelRun");

/** The run under way: when it was asked for, and the timer that shows the time since. */
const runClock = { running: false, startedAt: 0, timer: 0 };

export function isRunning(): boolean {
  return runClock.running;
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

export function startProgress(): void {
  runClock.running = true;
  runClock.startedAt = performance.now();
  cancelButton.disabled = false;
  showProgress("Starting", 0);
  showWaiting(true);
  showElapsed();
  runClock.timer = window.setInterval(showElapsed, 1000);
  runProgress.hidden = false;
  // The status and the bar may sit below the fold when the advanced options are open.
  runProgress.scrollIntoView({ block: "nearest" });
}

export function stopProgress(): void {
  runClock.running = false;
  window.clearInterval(runClock.timer);
  runProgress.hidden = true;
}

/** Shows one progress event of the run under way; false when it was not taken (no run, a
 * cancel asked for, or not a progress line). The stage's words are the tool's own. */
export function takeProgress(progress: RunProgress | null | undefined): boolean {
  if (!runClock.running || cancelButton.disabled) return false;
  if (!progress || typeof progress.stage !== "string") return false;
  const words = typeof progress.words === "string" && progress.words.trim() !== "" ? progress.words : "Working";
  showWaiting(false);
  showProgress(words, progress.total > 0 ? (progress.done * 100) / progress.total : 0);
  return true;
}

/** The Cancel button has been pressed: the bar says so until the run's reply. */
export function showCancelling(): void {
  cancelButton.disabled = true;
  progressStage.textContent = "Cancelling";
}
