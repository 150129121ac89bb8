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
  // The body is read to its end even for a 204, so the browser does not cancel the exchange.
  let parsed = null;
  const text = await response.text();
  if (response.status !== 204 && text !== "") {
    try { parsed = JSON.parse(text); } catch { parsed = null; }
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
    type: "button",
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

// --- Form pieces --------------------------------------------------------------------------

function textInput(name, label, value, options = {}) {
  return h("input", {
    type: options.type || "text", name, placeholder: options.placeholder || label, "aria-label": label,
    value: value ?? "", required: options.required || false, autocomplete: options.type === "password" ? "new-password" : "off",
  });
}

function labelled(label, control) {
  return h("label", { class: "field" }, h("span", {}, label), control);
}

function checkbox(name, label, checked) {
  const box = h("input", { type: "checkbox", name, checked });
  return [box, h("label", { class: "check" }, box, " ", label)];
}

function choice(name, label, options, selected) {
  return h("select", { name, "aria-label": label },
    options.map(([value, text]) => h("option", { value, selected: value === selected }, text)));
}

// A form whose submit runs `submit` and shows its error in `out`; the button is disabled meanwhile.
function form(attributes, out, submit, ...children) {
  return h("form", {
    ...attributes,
    onsubmit: async (event) => {
      event.preventDefault();
      const button = event.currentTarget.querySelector('button[type="submit"]');
      if (button) button.disabled = true;
      out.replaceChildren();
      try {
        await submit();
      } catch (failure) {
        out.replaceChildren(errorPanel(failure));
      } finally {
        if (button) button.disabled = false;
      }
    },
  }, ...children);
}

function pageError(message) {
  return new RuntimeError(0, message, null);
}

// The trimmed value, or undefined when blank (the member is then left out).
function given(input) {
  const value = input.value.trim();
  return value === "" ? undefined : value;
}

// --- Agents and profiles ------------------------------------------------------------------

async function agentsSection(body, app) {
  const s = encodeURIComponent(app.slug);
  await sectionList(body, "agentGateways", `apps/${s}/agents`, "agents", [
    ["Agent", (a) => a.name || a.id || ""],
    ["Gateway", (a) => h("code", {}, a.gatewayId || "")],
    ["Status", (a) => a.status || ""],
  ], "No agents yet.");

  body.append(h("h2", {}, "Profiles"));
  if (!(await enabled("profiles"))) {
    body.append(h("p", { class: "muted" }, "Not available on this Server."));
    return;
  }
  const message = h("div", { id: "profile-message" });
  const list = h("div", { class: "panel", id: "profile-list" });
  const editor = h("div", { id: "profile-editor" });
  const name = textInput("name", "Profile name", "", { required: true });
  const slug = textInput("slug", "Profile slug", "", { placeholder: "Slug (optional)" });
  const description = textInput("description", "Profile description", "", { placeholder: "Description (optional)" });
  const create = form({ class: "inline", id: "new-profile" }, message, async () => {
    const request = { name: name.value.trim() };
    if (given(slug) !== undefined) request.slug = given(slug);
    if (given(description) !== undefined) request.description = given(description);
    const answer = await runtime("POST", `apps/${s}/profiles`, request);
    for (const input of [name, slug, description]) input.value = "";
    message.replaceChildren(h("p", { class: "ok" }, `Created ${answer.profile.name}.`));
    await loadProfiles();
    await openProfile(answer.profile.id);
  }, name, slug, description, h("button", { type: "submit" }, "Create profile"));
  body.append(h("div", { class: "panel" }, h("h3", {}, "New profile"), create), message, list, editor);

  async function openProfile(id) {
    // Archiving or restoring a profile changes which found agents can be imported or restored.
    const changed = async () => { await loadProfiles(); await loadCandidates(); };
    await profileEditor(editor, app, id, { changed, closed: () => editor.replaceChildren() });
    editor.scrollIntoView({ block: "nearest" });
  }
  async function loadProfiles() {
    const answer = await runtime("GET", `apps/${s}/profiles`);
    list.replaceChildren(table([
      ["Profile", (p) => p.name || ""],
      ["Slug", (p) => h("code", { class: "profile-slug" }, p.slug || "")],
      ["Active version", (p) => h("code", {}, p.activeVersionId || "")],
      ["", (p) => h("button", {
        class: "secondary", "data-profile": p.slug,
        onclick: () => openProfile(p.id).catch((failure) => message.replaceChildren(errorPanel(failure))),
      }, "Open")],
    ], (answer && answer.profiles) || [], "No profiles yet."));
  }
  await loadProfiles();

  body.append(h("h2", {}, "Agents found on devices"));
  const found = h("div", { class: "panel", id: "candidate-list" });
  const foundMessage = h("div", { id: "candidate-message" });
  body.append(foundMessage, found);
  const bringIn = (label, call, done) => (candidate) => h("button", {
    class: "secondary", "data-agent": candidate.id,
    onclick: async (event) => {
      const button = event.currentTarget;
      button.disabled = true;
      try {
        const answer = await call(candidate);
        foundMessage.replaceChildren(h("p", { class: "ok" }, `${done} ${answer?.profile?.name || candidate.name}.`));
        await loadCandidates();
        await loadProfiles();
      } catch (failure) {
        foundMessage.replaceChildren(errorPanel(failure));
        button.disabled = false;
      }
    },
  }, label);
  const importing = bringIn("Import", (c) => runtime("POST", `apps/${s}/agents/import`,
    { gatewayId: c.gatewayId, agentId: c.id, providerKey: c.providerKey }), "Imported");
  const restoring = bringIn("Restore", (c) => runtime("POST", `apps/${s}/agents/${encodeURIComponent(c.profileId)}/restore`),
    "Restored");
  async function loadCandidates() {
    const answer = await runtime("GET", `apps/${s}/agent-candidates`);
    found.replaceChildren(table([
      ["Agent", (c) => c.name || c.id || ""],
      ["Gateway", (c) => h("code", {}, c.gatewayId || "")],
      ["Provider", (c) => h("code", {}, c.providerKey || "")],
      ["Status", (c) => c.status || ""],
      ["", (c) => (c.profileId ? restoring(c) : importing(c))],
    ], (answer && answer.candidates) || [], "No agents found on devices."));
  }
  await loadCandidates();
}

// The content of a version as a new version's body takes it.
function versionDraft(entry) {
  const version = (entry && entry.version) || {};
  return {
    persona: version.persona || {},
    runtime: version.runtime || {},
    presentation: version.presentation || {},
    source: version.source || {},
    capabilities: ((entry && entry.capabilities) || []).map((c) => {
      const draft = { kind: c.kind, providerType: c.providerType, providerKey: c.providerKey };
      if (c.resourceId) draft.resourceId = c.resourceId;
      draft.config = c.config || {};
      draft.inputSchema = c.inputSchema || {};
      draft.outputSchema = c.outputSchema || {};
      return draft;
    }),
  };
}

async function profileEditor(into, app, id, hooks) {
  const s = encodeURIComponent(app.slug);
  const path = `apps/${s}/profiles/${encodeURIComponent(id)}`;
  const answer = await runtime("GET", path);
  const profile = answer.profile;
  const versions = (answer.versions || []).slice().sort((a, b) => b.version.versionNumber - a.version.versionNumber);
  const message = h("div", { id: "profile-editor-message" });
  const reopen = () => profileEditor(into, app, id, hooks);
  const done = async (text) => {
    await hooks.changed();
    await reopen();
    into.querySelector("#profile-editor-message").replaceChildren(h("p", { class: "ok" }, text));
  };

  const name = textInput("name", "Name", profile.name, { required: true });
  const slug = textInput("slug", "Slug", profile.slug, { required: true });
  const description = textInput("description", "Description", profile.description || "");
  const details = form({ class: "stack", id: "profile-form" }, message, async () => {
    await runtime("PATCH", path, { name: name.value.trim(), slug: slug.value.trim(), description: description.value.trim() });
    await done("Saved.");
  }, labelled("Name", name), labelled("Slug", slug), labelled("Description", description),
  h("div", { class: "inline" }, h("button", { type: "submit" }, "Save profile"), " ",
    action("Archive profile", message, async () => {
      await runtime("DELETE", path);
      await hooks.changed();
      hooks.closed();
    }, { className: "danger", confirm: `Archive ${profile.name}?` }), " ",
    h("button", { type: "button", class: "secondary", onclick: () => hooks.closed() }, "Close")));

  const versionAction = (label, verb, entry) => h("button", {
    class: "secondary", "data-version": entry.version.versionNumber, "data-verb": verb,
    onclick: async (event) => {
      const button = event.currentTarget;
      button.disabled = true;
      try {
        await runtime("POST", `${path}/versions/${encodeURIComponent(entry.version.id)}/${verb}`);
        await done(verb === "activate" ? `Version ${entry.version.versionNumber} is live.` : `Version ${entry.version.versionNumber} archived.`);
      } catch (failure) {
        message.replaceChildren(errorPanel(failure));
        button.disabled = false;
      }
    },
  }, label);
  const versionTable = table([
    ["Version", (e) => `#${e.version.versionNumber}`],
    ["Summary", (e) => e.version.changeSummary || ""],
    ["Created", (e) => when(e.version.createdAt)],
    ["State", (e) => h("span", { class: "version-state" },
      e.version.id === profile.activeVersionId ? "live" : e.version.archivedAt ? "archived" : "")],
    ["", (e) => (e.version.archivedAt || e.version.id === profile.activeVersionId ? "" : h("span", {},
      versionAction("Make live", "activate", e), " ", versionAction("Archive", "archive", e)))],
  ], versions, "No versions yet.");

  const latest = versions.find((e) => e.version.id === profile.activeVersionId) || versions[0];
  const content = h("textarea", { name: "content", rows: 12, spellcheck: "false", "aria-label": "Version content" });
  content.value = JSON.stringify(versionDraft(latest), null, 2);
  const summary = textInput("changeSummary", "Change summary", "", { placeholder: "What changed (optional)" });
  const newVersion = form({ class: "stack", id: "new-version" }, message, async () => {
    let draft;
    try { draft = JSON.parse(content.value); } catch { throw pageError("The version content is not valid JSON."); }
    if (draft === null || typeof draft !== "object" || Array.isArray(draft)) {
      throw pageError("The version content must be a JSON object.");
    }
    if (given(summary) !== undefined) draft.changeSummary = given(summary);
    const created = await runtime("POST", `${path}/versions`, draft);
    await done(`Created version ${created?.version?.versionNumber ?? ""}.`.replace(" .", "."));
  }, labelled("Content (persona, runtime, presentation, source, capabilities)", content), labelled("Change summary", summary),
  h("div", {}, h("button", { type: "submit" }, "Create version")));

  const syncable = latest && latest.version.source && Object.keys(latest.version.source).length > 0;
  const testInput = textInput("input", "Test message", "", { required: true, placeholder: "Message to send" });
  const testOut = h("div", { id: "profile-test-result" });
  const test = form({ class: "inline", id: "profile-test" }, testOut, async () => {
    const request = { capability: "chat", input: testInput.value };
    if (latest) request.versionId = latest.version.id;
    const result = await runtime("POST", `${path}/test`, request);
    testOut.replaceChildren(h("pre", { class: "panel" }, JSON.stringify(result, null, 2)));
  }, testInput, h("button", { type: "submit", class: "secondary" }, "Run test"));

  into.replaceChildren(h("div", { class: "panel", id: `profile-${profile.slug}` },
    h("h2", {}, profile.name),
    details,
    h("h3", {}, "Versions"), versionTable,
    syncable ? h("p", {}, action("Sync from source", message, async () => {
      await runtime("POST", `${path}/source/sync`, {});
      await done("Synced from its source.");
    })) : null,
    h("h3", {}, "New version"), newVersion,
    h("h3", {}, "Test"), test, testOut), message);
}

// --- Providers ----------------------------------------------------------------------------

async function providersSection(body, app) {
  const s = encodeURIComponent(app.slug);
  if (!(await enabled("providerConnections"))) {
    body.append(h("p", { class: "muted" }, "Not available on this Server."));
    return;
  }
  const message = h("div", { id: "provider-message" });
  const list = h("div", { class: "panel", id: "provider-list" });
  const editor = h("div", { id: "provider-editor" });
  const listed = await runtime("GET", "provider-adapters");
  const adapters = (listed && listed.providerAdapters) || [];
  const adapter = choice("adapter", "Provider type", adapters.map((a) => [a.id, a.name]), adapters[0]?.id);
  const name = textInput("name", "Provider name", "", { placeholder: "Name (optional)" });
  const fields = h("span", { class: "inline" });
  const current = () => adapters.find((a) => a.id === adapter.value);
  const drawFields = () => fields.replaceChildren(...((current() || {}).fields || []).map((f) => textInput(f.key, f.label, "",
    { type: f.kind === "password" ? "password" : f.kind === "url" ? "url" : "text", required: f.required })));
  adapter.addEventListener("change", drawFields);
  drawFields();
  const described = (result) => h("p", { class: result.provider.status === "online" ? "ok" : "muted" },
    `${result.provider.name}: ${result.provider.status}`, result.message ? ` (${result.message})` : "");
  const create = form({ class: "inline", id: "new-provider" }, message, async () => {
    const chosen = current();
    const request = { source: { kind: "registry", key: chosen.id }, config: {}, secrets: {} };
    if (given(name) !== undefined) request.name = given(name);
    for (const field of chosen.fields || []) {
      const value = given(fields.querySelector(`[name="${field.key}"]`));
      if (value === undefined) continue;
      if (field.key === "baseUrl") request.baseUrl = value;
      else if (field.secret) request.secrets[field.key] = value;
      else request.config[field.key] = value;
    }
    const result = await runtime("POST", `apps/${s}/providers`, request);
    name.value = "";
    drawFields();
    message.replaceChildren(described(result));
    await load();
  }, adapter, name, fields, h("button", { type: "submit" }, "Add provider"));
  body.append(h("div", { class: "panel" }, h("h3", {}, "New provider"), create), message, list, editor);

  function edit(provider) {
    const key = encodeURIComponent(provider.providerKey);
    const out = h("div");
    const newName = textInput("name", "Name", provider.name, { required: true });
    const gatewaySourced = provider.sourceKind === "custom";
    const baseUrl = textInput("baseUrl", "Base URL", provider.baseUrl || "");
    const token = textInput("token", "API key", "", { type: "password", placeholder: "New key (blank keeps the stored one)" });
    editor.replaceChildren(h("div", { class: "panel", id: `provider-${provider.providerKey}` },
      h("h2", {}, `Edit ${provider.name}`),
      form({ class: "stack", id: "provider-form" }, out, async () => {
        const request = { name: newName.value.trim() };
        if (!gatewaySourced) {
          request.baseUrl = baseUrl.value.trim();
          if (given(token) !== undefined) request.secrets = { token: given(token) };
        }
        const result = await runtime("PATCH", `apps/${s}/providers/${key}`, request);
        message.replaceChildren(described(result));
        editor.replaceChildren();
        await load();
      }, labelled("Name", newName), gatewaySourced ? null : labelled("Base URL", baseUrl),
      gatewaySourced ? null : labelled("API key", token),
      h("div", { class: "inline" }, h("button", { type: "submit" }, "Save provider"), " ",
        h("button", { type: "button", class: "secondary", onclick: () => editor.replaceChildren() }, "Cancel"))), out));
  }

  async function load() {
    const answer = await runtime("GET", `apps/${s}/providers`);
    list.replaceChildren(table([
      ["Provider", (p) => p.name || p.providerKey || ""],
      ["Key", (p) => h("code", { class: "provider-key" }, p.providerKey || "")],
      ["Type", (p) => p.providerType || ""],
      ["Status", (p) => p.status || ""],
      ["", (p) => h("span", {},
        h("button", { class: "secondary", "data-edit": p.providerKey, onclick: () => edit(p) }, "Edit"), " ",
        action("Test", message, () => runtime("POST", `apps/${s}/providers/${encodeURIComponent(p.providerKey)}/test`), { show: true }), " ",
        action("Delete", message, () => runtime("DELETE", `apps/${s}/providers/${encodeURIComponent(p.providerKey)}`),
          { confirm: "Delete this provider?", className: "danger", then: load }))],
    ], (answer && answer.providers) || [], "No providers yet."));
  }
  await load();
}

// --- Deployments --------------------------------------------------------------------------

async function deploymentsSection(body, app) {
  const s = encodeURIComponent(app.slug);
  const out = h("div", { id: "deployment-message" });
  if (await enabled("apps")) {
    const name = textInput("name", "Deployment name", "", { required: true });
    const trace = choice("traceMode", "Trace mode", [["summary", "Trace summaries"], ["full", "Full traces"], ["off", "No traces"]],
      "summary");
    const [sync, syncLabel] = checkbox("configSyncEnabled", "Sync runtime configuration", true);
    const [remote, remoteLabel] = checkbox("remoteInvocationEnabled", "Allow remote invocation", false);
    body.append(h("div", { class: "panel" }, h("h3", {}, "New deployment"),
      form({ class: "inline", id: "new-deployment" }, out, async () => {
        const answer = await runtime("POST", `apps/${s}/deployments`, {
          name: name.value.trim(), traceMode: trace.value, configSyncEnabled: sync.checked, remoteInvocationEnabled: remote.checked,
        });
        await render();
        document.getElementById("deployment-message")?.replaceChildren(h("p", { class: "ok" }, `Created ${answer.deployment.name}.`));
      }, name, trace, syncLabel, remoteLabel, h("button", { type: "submit" }, "Create deployment"))));
  }
  const editor = h("div", { id: "deployment-editor" });
  body.append(out);
  const traceModes = [["summary", "Trace summaries"], ["full", "Full traces"], ["off", "No traces"]];
  const settings = (d) => {
    const trace = choice("traceMode", "Trace mode", traceModes, d.traceMode);
    const [sync, syncLabel] = checkbox("configSyncEnabled", "Sync runtime configuration", d.configSyncEnabled);
    const [remote, remoteLabel] = checkbox("remoteInvocationEnabled", "Allow remote invocation", d.remoteInvocationEnabled);
    const saved = h("div");
    editor.replaceChildren(h("div", { class: "panel", id: `deployment-${d.name}` }, h("h3", {}, `Settings of ${d.name}`),
      form({ class: "inline", id: "deployment-form" }, saved, async () => {
        const answer = await runtime("PATCH", `apps/${s}/deployments/${encodeURIComponent(d.name)}`, {
          traceMode: trace.value, configSyncEnabled: sync.checked, remoteInvocationEnabled: remote.checked,
        });
        await render();
        document.getElementById("deployment-message")?.replaceChildren(h("p", { class: "ok" }, `Saved ${answer.deployment.name}.`));
      }, trace, syncLabel, remoteLabel, h("button", { type: "submit" }, "Save settings"), " ",
      h("button", { type: "button", class: "secondary", onclick: () => editor.replaceChildren() }, "Cancel")), saved));
  };
  await sectionList(body, "apps", `apps/${s}/deployments`, "deployments", [
    ["Deployment", (d) => h("span", { class: "deployment-name" }, d.name || d.id || "")],
    ["Primary", (d) => (d.isPrimary ? "yes" : "")],
    ["Traces", (d) => d.traceMode || ""],
    ["Active release", (d) => d.activeReleaseVersion ?? ""],
    ["", (d) => h("span", {},
      h("button", { type: "button", class: "secondary", "data-settings": d.name, onclick: () => settings(d) }, "Settings"), " ",
      action("Enroll a device", out,
        () => runtime("POST", `apps/${s}/deployments/${encodeURIComponent(d.name)}/agent-gateway-enrollments`, {}), { show: true }),
      " ",
      d.isPrimary ? null : action("Promote", out,
        () => runtime("POST", `apps/${s}/deployments/${encodeURIComponent(d.name)}/promote`), { then: () => render() }))],
  ], "No deployments yet.");
  body.append(editor, h("h2", {}, "Runtime releases"));
  await sectionList(body, "apps", `apps/${s}/runtime-releases`, "releases", [
    ["Version", (r) => r.version ?? ""],
    ["Created", (r) => when(r.createdAt)],
  ], "No runtime releases yet.");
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
    case "agents":
      await agentsSection(body, app);
      break;
    case "providers":
      await providersSection(body, app);
      break;
    case "deployments":
      await deploymentsSection(body, app);
      break;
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
