// Injected before any page script: plays the desktop shell's part of the bridge. It records every
// call (arguments passed through JSON, as over the real bridge) and answers from replies the test
// queued per command: {value} resolves, {error} rejects with that text, {hold: true} leaves the
// call pending until the test calls `settle`.
(() => {
  const replies = {};
  const shell = {
    calls: [],
    violations: [],
    pending: [],
    queue(command, reply) {
      (replies[command] ??= []).push(reply);
    },
    // Commands outside `commands` are answered as a shell that lacks them answers.
    knowOnly(commands) {
      shell.known = commands;
    },
    settle(reply) {
      const call = shell.pending.shift();
      if ("error" in reply) call.reject(reply.error);
      else call.resolve(reply.value);
    },
  };
  Object.defineProperty(window, "__shell", { value: shell });
  Object.defineProperty(window, "ledgerloom", {
    value: Object.freeze({
      invoke(command, args) {
        shell.calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
        if (shell.known && !shell.known.includes(command)) {
          return Promise.reject(`Command ${command} not found`);
        }
        const reply = (replies[command] ?? []).shift();
        if (!reply) return Promise.reject(`No reply queued for ${command}`);
        if (reply.hold) {
          return new Promise((resolve, reject) => shell.pending.push({ resolve, reject }));
        }
        return new Promise((resolve, reject) =>
          setTimeout(() => ("error" in reply ? reject(reply.error) : resolve(reply.value)), 0),
        );
      },
    }),
  });
  document.addEventListener("securitypolicyviolation", (event) => {
    shell.violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
})();
