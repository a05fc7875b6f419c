// The setup window's script. It shows what the core reports: the status document (asked for
// at start and every 3000 ms), the "setup" and "update" events, and the error text of the last
// failed command. It reaches the core only through window.bridge (invoke, listen) and keeps no
// data of its own beyond the flags below. Every text from the core goes in as textContent.
"use strict";

// Must equal the core's default cloud URL: it decides whether this computer counts as signed in.
const DEFAULT_CLOUD_URL = "https://cloud.velmora.app";
const REFRESH_INTERVAL_MS = 3000;
const SAVED_LABEL_MS = 3000;

// How the state sentence names each permission; any other name is shown unchanged.
const PERMISSION_ASKS = new Map([
  ["screen_recording", "Screen Recording"],
  ["accessibility", "Accessibility"],
  ["administrator", "control of apps run as administrator"],
]);

const elements = {
  name: document.getElementById("name"),
  state: document.getElementById("state"),
  progress: document.getElementById("progress"),
  received: document.getElementById("received"),
  permissions: document.getElementById("permissions"),
  code: document.getElementById("code"),
  primary: document.getElementById("primary"),
  error: document.getElementById("error"),
  cursor: document.getElementById("cursor"),
  update: document.getElementById("update"),
  logs: document.getElementById("logs"),
};
const permissionRows = [...elements.permissions.querySelectorAll("[data-permission]")];
const cursorOptions = [...elements.cursor.querySelectorAll("[data-cursor]")];

let busy = false; // a connect or update started from this page is running
let checking = false; // a status request is outstanding
let ready = false; // signed in to the default cloud, connected, not starting, nothing missing
let needed = []; // the permission names this computer asks for

// The core passes the client's JSON through unchanged, so any document may be null, an array
// or a number; these read it as the shapes the page expects without throwing.
function objectOf(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? value : {};
}
function listOf(value) {
  return Array.isArray(value) ? value : [];
}
function textOf(value) {
  return value === undefined || value === null ? "" : String(value);
}

function invoke(command, args) {
  // An async wrapper so that a bridge that throws instead of rejecting still ends in a rejection.
  return (async () => window.bridge.invoke(command, args))();
}

function isDefaultCloud(cloud) {
  if (typeof cloud !== "string") return false;
  const withoutSlash = cloud.endsWith("/") ? cloud.slice(0, -1) : cloud;
  return withoutSlash === DEFAULT_CLOUD_URL;
}

function askFor(names) {
  return names.map((name) => PERMISSION_ASKS.get(name) ?? textOf(name)).join(" and ");
}

function stateSentence(missing, signedIn) {
  if (missing.length > 0 && signedIn) return `Allow ${askFor(missing)} to finish connecting.`;
  if (ready) return "Connected. Your screen is ready.";
  if (signedIn) return "This computer is not connected.";
  return "See this computer from any browser.";
}

function primaryLabel(missing, signedIn) {
  if (ready) return "Open screens";
  if (missing.length > 0 && signedIn) return "Finish setup";
  if (signedIn) return "Connect";
  return "Connect this computer";
}

function renderPermissions(missing, visible = true) {
  elements.permissions.hidden = !visible || needed.length === 0;
  for (const row of permissionRows) {
    const permission = row.dataset.permission;
    row.hidden = !needed.includes(permission);
    const status = row.lastElementChild;
    const allowed = !missing.includes(permission);
    status.textContent = allowed ? "Allowed" : "Needed";
    status.className = allowed ? "allowed" : "";
  }
}

function renderCursor(value) {
  elements.cursor.hidden = !value;
  for (const option of cursorOptions) {
    option.setAttribute("aria-checked", String(option.dataset.cursor === value));
  }
}

// "12.4 MB received": the amount of a download whose length is unknown.
function amountReceived(bytes) {
  if (bytes < 1e6) return `${Math.round(bytes / 1e3)} kB received`;
  return `${(bytes / 1e6).toFixed(1)} MB received`;
}

// The install step's progress under the state line: a bar while the fraction is known, else the
// amount so far if that is known, else nothing. Any event without them (the next step, the
// client's own lines) takes both away.
function renderProgress(event) {
  const fraction = event.progress;
  const hasFraction = typeof fraction === "number" && fraction >= 0 && fraction <= 1;
  elements.progress.hidden = !hasFraction;
  if (hasFraction) elements.progress.value = fraction;
  const received = event.received;
  const hasAmount = !hasFraction && typeof received === "number" && received >= 0;
  elements.received.hidden = !hasAmount;
  elements.received.textContent = hasAmount ? amountReceived(received) : "";
}

function showError(error) {
  elements.error.textContent = textOf(error);
  elements.error.hidden = false;
  elements.primary.disabled = false;
}

function showStatus(status) {
  const missing = listOf(status.missing);
  const signedIn = status.signed_in === true && isDefaultCloud(status.cloud);
  ready = signedIn && status.connected === true && status.starting !== true && missing.length === 0;
  needed = listOf(status.needed);
  renderPermissions(missing, signedIn);
  renderCursor(ready ? status.agent_cursor : undefined);
  if (ready) elements.error.hidden = true;
  elements.name.textContent = textOf(status.name);
  elements.state.className = ready ? "connected" : "";
  elements.state.textContent = stateSentence(missing, signedIn);
  elements.primary.textContent = primaryLabel(missing, signedIn);
  elements.primary.disabled = false;
}

function showStatusFailure(error) {
  ready = false;
  elements.state.textContent = "Setup needs attention.";
  elements.primary.textContent = "Connect this computer";
  showError(error);
}

async function refresh() {
  if (busy || checking) return;
  checking = true;
  let statusDocument;
  try {
    statusDocument = await invoke("status");
  } catch (error) {
    if (!busy) showStatusFailure(error);
    return;
  } finally {
    checking = false;
  }
  // A setup action that started meanwhile owns the page until it ends.
  if (busy) return;
  showStatus(objectOf(statusDocument));
}

async function run(command) {
  if (busy) return;
  busy = true;
  elements.primary.disabled = true;
  elements.update.disabled = true;
  elements.error.hidden = true;
  try {
    await invoke(command);
    if (command === "update") elements.update.hidden = true;
  } catch (error) {
    showError(error);
  }
  busy = false;
  elements.code.hidden = true;
  renderProgress({});
  elements.update.disabled = false;
  refresh();
}

async function openScreens() {
  try {
    await invoke("open_screens");
  } catch (error) {
    showError(error);
  }
}

async function chooseCursor(value) {
  try {
    await invoke("set_agent_cursor", { cursor: value });
    renderCursor(value);
  } catch (error) {
    showError(error);
  }
}

async function exportLogs() {
  try {
    await invoke("export_logs");
  } catch (error) {
    showError(error);
    return;
  }
  // Each success restores the label on its own timer; a later export does not postpone it.
  elements.logs.textContent = "Saved to Downloads";
  setTimeout(() => {
    elements.logs.textContent = "Export logs";
  }, SAVED_LABEL_MS);
}

function onUpdateEvent({ payload }) {
  elements.update.textContent = `Update to ${textOf(objectOf(payload).version)}`;
  elements.update.hidden = false;
}

function onSetupEvent({ payload }) {
  const event = objectOf(payload);
  if ("permissions" in event) {
    const permissions = objectOf(event.permissions);
    needed = listOf(permissions.needed);
    renderPermissions(listOf(permissions.missing));
    renderProgress({});
    return;
  }
  const handoff = objectOf(event.handoff);
  // Only a non-empty text counts as a sign-in address, the same rule the core uses before it
  // opens the browser.
  const hasSignInUrl = typeof handoff.url === "string" && handoff.url !== "";
  elements.state.className = "";
  if (hasSignInUrl) elements.state.textContent = "Finish signing in in your browser.";
  else if (handoff.instructions != null) elements.state.textContent = textOf(handoff.instructions);
  else if (event.message != null) elements.state.textContent = textOf(event.message);
  else elements.state.textContent = "Connecting…";
  const code = textOf(handoff.code);
  elements.code.textContent = code;
  elements.code.hidden = code === "";
  renderProgress(event);
}

elements.primary.addEventListener("click", () => {
  if (ready) openScreens();
  else run("connect");
});
elements.update.addEventListener("click", () => run("update"));
elements.logs.addEventListener("click", exportLogs);
for (const option of cursorOptions) {
  option.addEventListener("click", () => chooseCursor(option.dataset.cursor));
}

window.bridge.listen("setup", onSetupEvent);
window.bridge.listen("update", onUpdateEvent);
refresh();
setInterval(refresh, REFRESH_INTERVAL_MS);
