// The Wexo Console: one module, no build step. It reads its location, talks to the Server only
// through /api/runtime/ (the Server forwards to its own /v1/ routes) and redraws #root.

const API_BASE = "/api/runtime/";
const TIME_LIMIT_MS = 8000;
const SECTIONS = ["overview", "devices", "agents", "providers", "deployments", "api", "logs", "settings"];
const SECTION_TITLES = {
  overview: "Overview", devices: "Devices", agents: "Agents", providers: "Providers",
  deployments: "Deployments", api: "API", logs: "Logs", settings: "Settings",
};
const SIGN_IN_REQUIRED = "embedded console sign-in required";

class RuntimeError extends Error {
  constructor(status, message, retryAfter) {
    super(message);
    this.status = status;
    this.retryAfter = retryAfter;
  }
}

// POST requests whose work the Server bounds itself get no time limit of the page's own.
function isUnbounded(method, path) {
  if (method !== "POST") return false;
  if (path === "chat/completions") return true;
  if (/^apps\/[^/]+\/profiles\/[^/]+\/test$/.test(path)) return true;
  return /^[^/]+\/v1\/(embeddings|rpc|agents|chat\/completions|audio\/speech|audio\/transcriptions|realtime\/sessions)$/.test(path);
}

function retryAfterSeconds(value) {
  if (value === null || value === "") return null;
  if (/^\d+$/.test(value.trim())) return Number(value.trim());
  const when = Date.parse(value);
  if (Number.isNaN(when)) return null;
  return Math.max(0, Math.round((when - Date.now()) / 1000));
}

function errorText(body) {
  if (body && typeof body.error === "string") return body.error;
  if (body && body.error && typeof body.error.message === "string") return body.error.message;
  return "Runtime request failed.";
}

async function runtime(method, path, body) {
  const options = { method, headers: { accept: "application/json" }, credentials: "same-origin" };
  if (body !== undefined) {
    options.headers["content-type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  const controller = new AbortController();
  options.signal = controller.signal;
  const timer = isUnbounded(method, path.split("?")[0]) ? null : setTimeout(() => controller.abort(), TIME_LIMIT_MS);
  let response;
  try {
    response = await fetch(API_BASE + path, options);
  } catch (failure) {
    if (controller.signal.aborted) throw new RuntimeError(408, "Runtime request timed out.", null);
    throw new RuntimeError(0, "Runtime request failed.", null);
  } finally {
    if (timer !== null) clearTimeout(timer);
  }
  let parsed = null;
  if (response.status !== 204) {
    const text = await response.text();
    if (text !== "") {
      try { parsed = JSON.parse(text); } catch { parsed = null; }
    }
  }
  if (!response.ok) {
    throw new RuntimeError(response.status, errorText(parsed), retryAfterSeconds(response.headers.get("retry-after")));
  }
  return parsed;
}

// Elements: h("tag", {attributes, onclick: fn}, ...children).
function h(tag, attributes, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (name.startsWith("on")) element.addEventListener(name.slice(2), value);
    else element.setAttribute(name, value === true ? "" : String(value));
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    element.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return element;
}

function link(href, text, className) {
  return h("a", {
    href, class: className,
    onclick: (event) => {
      if (event.metaKey || event.ctrlKey || event.shiftKey) return;
      event.preventDefault();
      navigate(href);
    },
  }, text);
}

function navigate(href) {
  history.pushState(null, "", href);
  render();
}

let signInNeeded = false;

function errorPanel(failure) {
  if (failure instanceof RuntimeError && failure.status === 401 && failure.message === SIGN_IN_REQUIRED) {
    signInNeeded = true;
    return signInNotice();
  }
  const text = failure instanceof RuntimeError ? failure.message : "Runtime request failed.";
  const retry = failure instanceof RuntimeError && failure.retryAfter !== null ? ` Try again in ${failure.retryAfter} s.` : "";
  return h("div", { class: "panel error", role: "alert" }, text + retry);
}

function signInNotice() {
  return h("div", { class: "panel notice", id: "sign-in-notice" },
    h("h2", {}, "Sign-in needed"),
    h("p", {}, "This Console opens with the link that ", h("code", {}, "wexo"), " printed when it started. ",
      "Open that link on this machine to sign in; each link works once."));
}

function table(columns, rows, empty) {
  if (rows.length === 0) return h("p", { class: "muted" }, empty);
  return h("table", {},
    h("thead", {}, h("tr", {}, columns.map(([title]) => h("th", {}, title)))),
    h("tbody", {}, rows.map((row) => h("tr", {}, columns.map(([, cell]) => h("td", {}, cell(row)))))));
}

function when(text) {
  if (!text) return "";
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? String(text) : date.toLocaleString();
}

// A button that runs `call` and shows its answer (as JSON, when `show`) or its error in `out`.
function action(label, out, call, options = {}) {
  return h("button", {
    class: options.className || "secondary",
    onclick: async (event) => {
      const button = event.currentTarget;
      if (options.confirm && !confirm(options.confirm)) return;
      button.disabled = true;
      try {
        const answer = await call();
        out.replaceChildren(options.show && answer ? h("pre", { class: "panel" }, JSON.stringify(answer, null, 2))
          : h("p", { class: "ok" }, options.done || "Done."));
        if (options.then) await options.then();
      } catch (failure) {
        out.replaceChildren(errorPanel(failure));
      } finally {
        button.disabled = false;
      }
    },
  }, label);
}

let statusCache = null;
async function capabilities() {
  if (statusCache === null) {
    const status = await runtime("GET", "status");
    statusCache = (status && status.capabilities) || null;
  }
  return statusCache;
}
async function enabled(flag) {
  const flags = await capabilities();
  return flags === null || flags[flag] !== false;
}

// --- Pages --------------------------------------------------------------------------------

async function appsPage(view) {
  view.append(h("h1", {}, "Apps"));
  const list = h("div", { class: "panel", id: "app-list" }, h("p", { class: "muted" }, "Loading…"));
  const message = h("p", { class: "error", role: "alert" });
  const name = h("input", { type: "text", name: "name", placeholder: "App name", required: true, "aria-label": "App name" });
  const form = h("form", {
    class: "inline",
    onsubmit: async (event) => {
      event.preventDefault();
      message.textContent = "";
      try {
        await runtime("POST", "apps", { name: name.value.trim() });
        name.value = "";
        await load();
      } catch (failure) {
        message.replaceChildren(errorPanel(failure));
      }
    },
  }, name, h("button", { type: "submit" }, "Create App"));
  view.append(h("div", { class: "panel" }, h("h2", {}, "New App"), form, message), list);

  async function load() {
    if (!(await enabled("apps"))) {
      list.replaceChildren(h("p", { class: "muted" }, "This Server does not manage Apps."));
      return;
    }
    const answer = await runtime("GET", "apps");
    const apps = (answer && answer.apps) || [];
    list.replaceChildren(table([
      ["Name", (app) => link(`/apps/${encodeURIComponent(app.slug)}`, app.name)],
      ["Slug", (app) => h("code", { class: "app-slug" }, app.slug)],
      ["Created", (app) => when(app.createdAt)],
    ], apps, "No Apps yet."));
  }
  await load();
}

async function sectionList(view, flag, path, key, columns, empty) {
  if (!(await enabled(flag))) {
    view.append(h("p", { class: "muted" }, "Not available on this Server."));
    return;
  }
  const answer = await runtime("GET", path);
  view.append(h("div", { class: "panel" }, table(columns, (answer && answer[key]) || [], empty)));
}

async function apiSection(view, app) {
  const slug = encodeURIComponent(app.slug);
  const created = h("div", { id: "created-key" });
  const message = h("div");
  const name = h("input", { type: "text", name: "name", placeholder: "Key name", "aria-label": "Key name" });
  const list = h("div", { class: "panel", id: "api-key-list" });
  const form = h("form", {
    class: "inline",
    onsubmit: async (event) => {
      event.preventDefault();
      message.replaceChildren();
      try {
        const body = { projectId: app.id };
        if (name.value.trim() !== "") body.name = name.value.trim();
        const answer = await runtime("POST", `apps/${slug}/api-keys`, body);
        const key = (answer && answer.apiKey) || answer;
        created.replaceChildren(h("div", { class: "panel notice" },
          h("p", {}, "Copy this key now. It is shown only once."),
          h("code", { class: "secret", id: "new-api-key" }, key.key)));
        name.value = "";
        await load();
      } catch (failure) {
        message.replaceChildren(errorPanel(failure));
      }
    },
  }, name, h("button", { type: "submit" }, "Create key"));
  view.append(h("div", { class: "panel" }, h("h2", {}, "New API key"), form), created, message, list);

  async function load() {
    const answer = await runtime("GET", `apps/${slug}/api-keys`);
    list.replaceChildren(table([
      ["Name", (key) => key.name || ""],
      ["Prefix", (key) => h("code", { class: "key-prefix" }, key.keyPrefix)],
      ["Created", (key) => when(key.createdAt)],
      ["State", (key) => (key.revokedAt ? "revoked" : "active")],
      ["", (key) => (key.revokedAt ? "" : h("button", {
        class: "secondary",
        onclick: async () => {
          try { await runtime("POST", `apps/${slug}/api-keys/${encodeURIComponent(key.id)}/revoke`); await load(); }
          catch (failure) { message.replaceChildren(errorPanel(failure)); }
        },
      }, "Revoke"))],
    ], (answer && answer.apiKeys) || [], "No API keys yet."));
  }
  if (!(await enabled("apiKeys"))) {
    view.replaceChildren(h("p", { class: "muted" }, "Not available on this Server."));
    return;
  }
  await load();
}

async function settingsSection(view, app) {
  const message = h("div");
  view.append(h("div", { class: "panel" },
    h("h2", {}, "Delete this App"),
    h("p", { class: "muted" }, "Deleting removes the App with its keys, profiles and traces."),
    h("button", {
      class: "danger",
      onclick: async () => {
        if (!confirm(`Delete ${app.name}?`)) return;
        try { await runtime("DELETE", `apps/${encodeURIComponent(app.id)}`); navigate("/apps"); }
        catch (failure) { message.replaceChildren(errorPanel(failure)); }
      },
    }, "Delete App")), message);
}

async function appPage(view, base, slug, section) {
  const answer = await runtime("GET", "apps");
  const app = ((answer && answer.apps) || []).find((candidate) => candidate.slug === slug);
  if (!app) {
    view.append(h("h1", {}, "App not found"), h("p", {}, link("/apps", "All Apps")));
    return;
  }
  const current = SECTIONS.includes(section) ? section : "overview";
  view.append(h("h1", {}, app.name),
    h("nav", { class: "sections" }, SECTIONS.map((name) => link(
      `/${base}/${encodeURIComponent(slug)}${name === "overview" ? "" : `/${name}`}`,
      SECTION_TITLES[name], name === current ? "current" : null))));
  const body = h("section", { id: `section-${current}` });
  view.append(body);
  const s = encodeURIComponent(slug);
  switch (current) {
    case "overview":
      body.append(h("div", { class: "panel" },
        h("p", {}, "Slug ", h("code", {}, app.slug)),
        h("p", {}, "Invocation base ", h("code", {}, `${location.origin}/${app.slug}/v1`)),
        h("p", { class: "muted" }, app.description || ""),
        h("p", {}, app.enabled ? h("span", { class: "ok" }, "Enabled") : h("span", { class: "error" }, "Disabled"))));
      break;
    case "devices": {
      const out = h("div");
      body.append(out);
      await sectionList(body, "agentGateways", `apps/${s}/agent-gateways`, "agentGateways", [
        ["Gateway", (g) => h("code", {}, g.gatewayId || g.id || "")],
        ["Status", (g) => g.status || ""],
        ["Last seen", (g) => when(g.lastSeenAt)],
        ["", (g) => action("Revoke", out, () => runtime("POST", `agent-gateways/${encodeURIComponent(g.gatewayId || g.id)}/revoke`),
          { confirm: "Revoke this device?", done: "Revoked." })],
      ], "No devices yet.");
      break;
    }
    case "agents": {
      await sectionList(body, "agentGateways", `apps/${s}/agents`, "agents", [
        ["Agent", (a) => a.name || a.id || ""],
        ["Gateway", (a) => h("code", {}, a.gatewayId || "")],
        ["Status", (a) => a.status || ""],
      ], "No agents yet.");
      body.append(h("h2", {}, "Profiles"));
      await sectionList(body, "profiles", `apps/${s}/profiles`, "profiles", [
        ["Profile", (p) => p.name || p.slug || ""],
        ["Slug", (p) => h("code", {}, p.slug || "")],
        ["Active version", (p) => h("code", {}, p.activeVersionId || "")],
      ], "No profiles yet.");
      body.append(h("h2", {}, "Agents found on devices"));
      await sectionList(body, "profiles", `apps/${s}/agent-candidates`, "candidates", [
        ["Agent", (c) => c.name || c.agentId || c.id || ""],
        ["Gateway", (c) => h("code", {}, c.gatewayId || "")],
      ], "No agents found on devices.");
      break;
    }
    case "providers": {
      const out = h("div");
      body.append(out);
      const reload = () => render();
      await sectionList(body, "providerConnections", `apps/${s}/providers`, "providers", [
        ["Provider", (p) => p.name || p.providerKey || ""],
        ["Key", (p) => h("code", {}, p.providerKey || "")],
        ["Type", (p) => p.providerType || ""],
        ["", (p) => h("span", {},
          action("Test", out, () => runtime("POST", `apps/${s}/providers/${encodeURIComponent(p.providerKey)}/test`), { show: true }), " ",
          action("Delete", out, () => runtime("DELETE", `apps/${s}/providers/${encodeURIComponent(p.providerKey)}`),
            { confirm: "Delete this provider?", className: "danger", then: reload }))],
      ], "No providers yet.");
      break;
    }
    case "deployments": {
      const out = h("div");
      body.append(out);
      await sectionList(body, "apps", `apps/${s}/deployments`, "deployments", [
        ["Deployment", (d) => d.name || d.id || ""],
        ["Primary", (d) => (d.isPrimary ? "yes" : "")],
        ["Active release", (d) => d.activeReleaseVersion ?? ""],
        ["", (d) => h("span", {},
          action("Enroll a device", out,
            () => runtime("POST", `apps/${s}/deployments/${encodeURIComponent(d.id)}/agent-gateway-enrollments`, {}), { show: true }),
          " ",
          d.isPrimary ? null : action("Promote", out,
            () => runtime("POST", `apps/${s}/deployments/${encodeURIComponent(d.id)}/promote`), { then: () => render() }))],
      ], "No deployments yet.");
      body.append(h("h2", {}, "Runtime releases"));
      await sectionList(body, "apps", `apps/${s}/runtime-releases`, "releases", [
        ["Version", (r) => r.version ?? ""],
        ["Created", (r) => when(r.createdAt)],
      ], "No runtime releases yet.");
      break;
    }
    case "api":
      await apiSection(body, app);
      break;
    case "logs": {
      const out = h("div");
      await sectionList(body, "traces", `apps/${s}/traces?limit=100`, "traces", [
        ["Time", (t) => when(t.createdAt)],
        ["Model", (t) => t.model || ""],
        ["Status", (t) => t.status || ""],
        ["", (t) => action("Spans", out, () => runtime("GET", `apps/${s}/traces/${encodeURIComponent(t.id)}/spans`), { show: true })],
      ], "No traces yet.");
      body.append(out);
      break;
    }
    case "settings":
      await settingsSection(body, app);
      break;
  }
}

function fragmentValues() {
  return new URLSearchParams(location.hash.startsWith("#") ? location.hash.slice(1) : "");
}

async function pairPage(view) {
  view.append(h("h1", {}, "Pair a device"));
  const requestId = new URLSearchParams(location.search).get("request");
  const fragment = fragmentValues();
  if (requestId) {
    await pairingRequest(view, requestId);
  } else if (fragment.has("claim_token")) {
    await guestClaim(view, fragment.get("claim_token"));
  } else if (fragment.has("token") && fragment.has("server")) {
    const enroll = `wexo://gateway/enroll?${fragment.toString()}`;
    view.append(h("div", { class: "panel" },
      h("p", {}, "Open this link on the device that should join:"),
      h("a", { href: enroll, id: "enroll-link", class: "mono" }, enroll)));
  } else {
    view.append(h("p", { class: "muted" }, "This page opens from a pairing link or a pairing request."));
  }
}

async function pairingRequest(view, id) {
  const panel = h("div", { class: "panel", id: "pairing-request" });
  const message = h("div", { id: "pairing-message" });
  view.append(panel, message);
  const path = `agent-gateway-pairings/${encodeURIComponent(id)}`;
  async function show() {
    const answer = await runtime("GET", path);
    const pairing = (answer && answer.pairing) || {};
    const pending = pairing.status === "pending";
    const decide = (verb) => async () => {
      try {
        await runtime("POST", `${path}/${verb}`);
        message.replaceChildren(h("p", { class: "ok" }, verb === "approve" ? "Approved." : "Rejected."));
        await show();
      } catch (failure) {
        message.replaceChildren(errorPanel(failure));
      }
    };
    panel.replaceChildren(
      h("p", {}, "Machine ", h("code", {}, pairing.machineId || "")),
      h("p", {}, "Status ", h("strong", { id: "pairing-status" }, pairing.status || "")),
      h("p", { class: "muted" }, "Expires ", when(pairing.expiresAt)),
      pending ? h("div", { class: "inline" },
        h("button", { id: "approve", onclick: decide("approve") }, "Approve"), " ",
        h("button", { id: "reject", class: "secondary", onclick: decide("reject") }, "Reject")) : null);
  }
  await show();
}

async function guestClaim(view, token) {
  history.replaceState(null, "", location.pathname + location.search);
  try {
    const answer = await runtime("POST", "guest/claim", { claimToken: token });
    view.append(h("div", { class: "panel ok" }, "Claimed.", h("pre", {}, JSON.stringify(answer, null, 2))));
  } catch (failure) {
    if (failure instanceof RuntimeError && (failure.status === 401 || failure.status === 403) && !signInNeeded) {
      view.append(h("div", { class: "panel notice" },
        "Claiming a guest App needs a signed-in account; the administrator key cannot claim it."),
      errorPanel(failure));
    } else {
      view.append(errorPanel(failure));
    }
  }
}

// --- Shell --------------------------------------------------------------------------------

async function signIn() {
  const fragment = fragmentValues();
  const token = fragment.get("console_token");
  if (token === null) return;
  fragment.delete("console_token");
  const rest = fragment.toString();
  history.replaceState(null, "", location.pathname + location.search + (rest ? `#${rest}` : ""));
  const response = await fetch("/api/console/session", {
    method: "POST",
    headers: { "content-type": "application/json" },
    credentials: "same-origin",
    body: JSON.stringify({ token }),
  });
  await response.text();
  if (!response.ok) signInNeeded = true;
}

function header(where) {
  return h("header", { class: "top" },
    h("a", { href: "/", onclick: (event) => { event.preventDefault(); navigate("/"); } },
      h("img", { src: "/brand/wexo-lockup.png", alt: "Wexo", width: 90, height: 36 })),
    h("span", { class: "where" }, where));
}

async function render() {
  const root = document.getElementById("root");
  const pieces = location.pathname.split("/").filter((piece) => piece !== "").map(decodeURIComponent);
  const view = h("main");
  root.replaceChildren(header("Console"), view);
  try {
    if (pieces[0] === "pair") {
      await pairPage(view);
    } else if ((pieces[0] === "apps" || pieces[0] === "project") && pieces.length >= 2) {
      await appPage(view, pieces[0], pieces[1], pieces[2]);
    } else {
      await appsPage(view);
    }
  } catch (failure) {
    view.append(errorPanel(failure));
  }
  if (signInNeeded && !document.getElementById("sign-in-notice")) view.prepend(signInNotice());
}

function installIcon() {
  const icon = document.createElement("link");
  icon.rel = "icon";
  icon.href = "/brand/wexo-icon-512.png";
  document.head.append(icon);
}

window.addEventListener("popstate", () => render());
installIcon();
signIn().catch(() => { signInNeeded = true; }).finally(() => render());
