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
    h("p", {}, "This Console opens with the sign-in link that ", h("code", {}, "wexo"), " shows: on its terminal ",
      "screen (press ", h("kbd", {}, "B"), " there for a fresh one) or, when it runs without one, in its output. ",
      "Open that link on this machine to sign in; each link works once."));
}

function table(columns, rows, empty) {
  if (rows.length === 0) return h("p", { class: "muted" }, empty);
  // Wide tables scroll sideways on a narrow screen instead of widening the page.
  return h("div", { class: "scroll" }, h("table", {},
    h("thead", {}, h("tr", {}, columns.map(([title]) => h("th", {}, title)))),
    h("tbody", {}, rows.map((row) => h("tr", {}, columns.map(([title, cell]) => h("td", { "data-label": title }, cell(row))))))));
}

function when(text) {
  if (!text) return "";
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? String(text) : date.toLocaleString();
}

// Runs `work` for a button that creates or changes something: the button is disabled until the
// work has ended, so a second click while the request runs makes no second request. Every such
// button of the page goes through here. Returns what `work` returned, or undefined when the
// button was already busy.
async function whileBusy(button, work) {
  if (button && button.disabled) return undefined;
  if (button) button.disabled = true;
  try {
    return await work();
  } finally {
    if (button) button.disabled = false;
  }
}

// The second click of a double click (and the third ...) does nothing anywhere on the page: a
// request can answer between the two clicks, and the second would then make a second object (or
// press whatever the answer put under the pointer).
document.addEventListener("click", (event) => {
  if (event.detail > 1 && event.target instanceof Element && event.target.closest("button, input[type=submit]")) {
    event.preventDefault();
    event.stopImmediatePropagation();
  }
}, true);

// A button that runs `call` and shows its answer (as JSON, when `show`) or its error in `out`.
function action(label, out, call, options = {}) {
  return h("button", {
    type: "button",
    class: options.className || "secondary",
    onclick: (event) => {
      const button = event.currentTarget;
      if (button.disabled || (options.confirm && !confirm(options.confirm))) return;
      return whileBusy(button, async () => {
        try {
          const answer = await call();
          out.replaceChildren(options.show && answer ? h("pre", { class: "panel" }, JSON.stringify(answer, null, 2))
            : h("p", { class: "ok" }, options.done || "Done."));
          if (options.then) await options.then();
        } catch (failure) {
          out.replaceChildren(errorPanel(failure));
        }
      });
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
    onsubmit: (event) => {
      event.preventDefault();
      const button = event.currentTarget.querySelector('button[type="submit"]');
      if (button && button.disabled) return undefined;
      return whileBusy(button, async () => {
        out.replaceChildren();
        try {
          await submit();
        } catch (failure) {
          out.replaceChildren(errorPanel(failure));
        }
      });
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

// --- Pages --------------------------------------------------------------------------------

async function appsPage(view) {
  view.append(h("h1", {}, "Apps"));
  const list = h("div", { class: "panel", id: "app-list" }, h("p", { class: "muted" }, "Loading…"));
  const message = h("div", { id: "app-message" });
  const name = h("input", { type: "text", name: "name", placeholder: "App name", required: true, "aria-label": "App name" });
  const create = form({ class: "inline", id: "new-app" }, message, async () => {
    const created = await runtime("POST", "apps", { name: name.value.trim() });
    name.value = "";
    await load();
    const app = created && (created.app || created.project);
    if (app && app.slug) {
      message.replaceChildren(h("span", { class: "ok" }, `Created ${app.name}. `),
        link(`/apps/${encodeURIComponent(app.slug)}`, "Open it to set up its first call"));
    }
  }, name, h("button", { type: "submit" }, "Create App"));
  view.append(h("div", { class: "panel" }, h("h2", {}, "New App"), create, message), list);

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

async function settingsSection(view, app) {
  const message = h("div");
  view.append(h("div", { class: "panel" },
    h("h2", {}, "Delete this App"),
    h("p", { class: "muted" }, "Deleting removes the App with its keys, profiles and traces."),
    h("button", {
      class: "danger",
      onclick: (event) => {
        const button = event.currentTarget;
        if (button.disabled || !confirm(`Delete ${app.name}?`)) return undefined;
        return whileBusy(button, async () => {
          try { await runtime("DELETE", `apps/${encodeURIComponent(app.id)}`); navigate("/apps"); }
          catch (failure) { message.replaceChildren(errorPanel(failure)); }
        });
      },
    }, "Delete App")), message);
}

// --- Shared pieces of the App pages -------------------------------------------------------

const CAPABILITY_KINDS = [["chat", "Chat"], ["embedding", "Embeddings"], ["speech", "Speech"],
  ["transcription", "Transcription"], ["realtime", "Realtime"], ["tool", "Tool"]];
const KEY_PLACEHOLDER = "YOUR_API_KEY";

function invocationBase(app) {
  return `${location.origin}/${app.slug}/v1`;
}

function appPath(app, section) {
  return `/apps/${encodeURIComponent(app.slug)}${section ? `/${section}` : ""}`;
}

// Copies through the clipboard API, or by selecting a hidden field where that is refused.
function copyText(text) {
  const bySelection = () => {
    const area = h("textarea", { readonly: true, class: "offscreen" });
    area.value = text;
    document.body.append(area);
    area.select();
    let copied = false;
    try { copied = document.execCommand("copy"); } catch { copied = false; }
    area.remove();
    return copied;
  };
  if (!navigator.clipboard) return Promise.resolve(bySelection());
  return navigator.clipboard.writeText(text).then(() => true, () => bySelection());
}

function copyButton(text, label = "Copy", attributes = {}) {
  const button = h("button", {
    type: "button", class: "secondary copy", ...attributes,
    onclick: async () => {
      const copied = await copyText(typeof text === "function" ? text() : text);
      button.textContent = copied ? "Copied" : "Select the text to copy it";
      setTimeout(() => { button.textContent = label; }, 2500);
    },
  }, label);
  return button;
}

// The first chat call in three languages, with the base URL, the model and the key filled in.
function requestSnippets(base, model, key) {
  const token = key || KEY_PLACEHOLDER;
  return [
    ["curl", "curl", `curl ${base}/chat/completions \\
  -H "Authorization: Bearer ${token}" \\
  -H "Content-Type: application/json" \\
  -d '{"model": "${model}", "messages": [{"role": "user", "content": "Hello"}]}'`],
    ["python", "Python", `from openai import OpenAI

client = OpenAI(base_url="${base}", api_key="${token}")
answer = client.chat.completions.create(
    model="${model}",
    messages=[{"role": "user", "content": "Hello"}],
)
print(answer.choices[0].message.content)`],
    ["javascript", "JavaScript", `import OpenAI from "openai";

const client = new OpenAI({ baseURL: "${base}", apiKey: "${token}" });
const answer = await client.chat.completions.create({
  model: "${model}",
  messages: [{ role: "user", content: "Hello" }],
});
console.log(answer.choices[0].message.content);`],
  ];
}

// Tabs of request examples with one copy button for the shown one.
function snippetPanel(base, model, key, id) {
  const snippets = requestSnippets(base, model, key);
  let shown = snippets[0];
  const code = h("pre", { class: "code", id: `${id}-code` });
  const tabs = h("div", { class: "tabs", role: "tablist" });
  const show = (snippet) => {
    shown = snippet;
    code.textContent = snippet[2];
    code.dataset.language = snippet[0];
    for (const tab of tabs.children) tab.classList.toggle("current", tab.dataset.language === snippet[0]);
  };
  for (const snippet of snippets) {
    tabs.append(h("button", { type: "button", role: "tab", class: "tab", "data-language": snippet[0], onclick: () => show(snippet) },
      snippet[1]));
  }
  show(shown);
  return h("div", { class: "snippet", id },
    h("div", { class: "snippet-bar" }, tabs, copyButton(() => shown[2], "Copy", { id: `${id}-copy` })), code);
}

function liveEntry(detail) {
  return detail.versions.find((entry) => entry.version.id === detail.profile.activeVersionId) || null;
}

function chatCapability(entry) {
  return ((entry && entry.capabilities) || []).find((capability) => capability.kind === "chat") || null;
}

function newestFirst(versions) {
  return (versions || []).slice().sort((a, b) => b.version.versionNumber - a.version.versionNumber);
}

// Every profile of the App with its versions.
async function profileDetails(app) {
  const s = encodeURIComponent(app.slug);
  const listed = await runtime("GET", `apps/${s}/profiles`);
  return Promise.all(((listed && listed.profiles) || []).map(async (profile) => {
    const detail = await runtime("GET", `apps/${s}/profiles/${encodeURIComponent(profile.id)}`);
    return { profile: detail.profile, versions: newestFirst(detail.versions) };
  }));
}

function capabilitySummary(entry) {
  const capabilities = (entry && entry.capabilities) || [];
  if (capabilities.length === 0) return h("span", { class: "muted" }, "no capability");
  return capabilities.map((c) => h("span", { class: "capability" },
    `${c.kind}: ${c.providerKey}${c.resourceId ? ` / ${c.resourceId}` : ""}`));
}

// The answer of a profile test, in words.
function testAnswer(result) {
  const completion = (result && result.output) || {};
  const choice = (completion.choices || [])[0] || {};
  const text = messageText(choice.message && choice.message.content);
  const usage = completion.usage || {};
  return h("div", { class: "panel answer", id: "test-answer" },
    h("p", { class: "ok" }, `Answered by version ${result.version} in ${result.latencyMs} ms.`),
    h("blockquote", { class: "answer-text" }, text === "" ? "(empty answer)" : text),
    usage.total_tokens !== undefined ? h("p", { class: "muted" }, tokenText(usage)) : null);
}

function tokenText(usage) {
  if (!usage || typeof usage !== "object") return "";
  const parts = [];
  if (usage.prompt_tokens !== undefined) parts.push(`${usage.prompt_tokens} in`);
  if (usage.completion_tokens !== undefined) parts.push(`${usage.completion_tokens} out`);
  if (usage.total_tokens !== undefined) parts.push(`${usage.total_tokens} total`);
  return parts.join(" · ");
}

// A message's content as text: a string, or the text parts of a list of parts.
function messageText(content) {
  if (typeof content === "string") return content;
  if (Array.isArray(content)) {
    return content.map((part) => (part && part.type === "text" ? part.text : part && part.type ? `[${part.type}]` : ""))
      .join(" ");
  }
  return content === null || content === undefined ? "" : JSON.stringify(content);
}

// A collapsed JSON editor: the escape hatch next to a form.
function advancedJson(id, label) {
  const area = h("textarea", { name: "content", rows: 12, spellcheck: "false", "aria-label": label });
  const details = h("details", { class: "advanced", id }, h("summary", {}, "Advanced: edit as JSON"), area);
  return { details, area, get open() { return details.open; } };
}

// --- Overview: what is missing before the first call, then the call itself -----------------

async function overviewSection(body, app) {
  const s = encodeURIComponent(app.slug);
  const base = invocationBase(app);
  body.append(h("div", { class: "panel facts" },
    h("p", {}, h("span", { class: "muted" }, "Slug "), h("code", {}, app.slug), " ",
      app.enabled ? h("span", { class: "ok" }, "Enabled") : h("span", { class: "error" }, "Disabled")),
    h("p", {}, h("span", { class: "muted" }, "Base URL "), h("code", { id: "invocation-base" }, base), " ", copyButton(base)),
    app.description ? h("p", { class: "muted" }, app.description) : null));

  const [providers, details, keys, traces] = await Promise.all([
    enabled("providerConnections").then((on) => (on ? runtime("GET", `apps/${s}/providers`) : null)),
    enabled("profiles").then((on) => (on ? profileDetails(app) : [])),
    enabled("apiKeys").then((on) => (on ? runtime("GET", `apps/${s}/api-keys`) : null)),
    enabled("traces").then((on) => (on ? runtime("GET", `apps/${s}/traces?limit=${PAGE_SIZE}`) : null)),
  ]);
  // The newest call of a caller; the Console's own test runs do not count.
  const latest = ((traces && traces.traces) || []).filter((t) => t.operation !== TEST_OPERATION)
    .sort((a, b) => Date.parse(b.createdAt) - Date.parse(a.createdAt))[0] || null;
  if (latest) body.append(latestCallPanel(app, latest));
  const connections = (providers && providers.providers) || [];
  const chatProfiles = details.filter((detail) => chatCapability(liveEntry(detail)));
  const activeKeys = ((keys && keys.apiKeys) || []).filter((key) => !key.revokedAt);
  const steps = [
    [connections.length > 0, "Add a provider", "An OpenAI-compatible model server (LM Studio, Ollama, vLLM, a hosted API) that the App's profiles call.",
      "providers", "Add a provider", "step-provider"],
    [chatProfiles.length > 0, "Create a profile with a chat capability",
      "A profile picks the provider and the model; callers name the profile's slug as their model.", "agents", "Create a profile",
      "step-profile"],
    [activeKeys.length > 0, "Create an API key", "Callers send it as a bearer token, as the OpenAI SDKs do.", "api", "Create a key",
      "step-key"],
  ];
  const ready = steps.every(([done]) => done);
  const panel = h("div", { class: "panel", id: "getting-started" },
    h("h2", {}, ready ? "Ready for calls" : "Getting started"),
    h("ol", { class: "steps" }, steps.map(([done, title, text, section, label, id]) => h("li", { class: done ? "done" : "todo", id },
      h("span", { class: "mark", "aria-hidden": "true" }, done ? "✓" : ""),
      h("div", {}, h("strong", {}, title), h("p", { class: "muted" }, text)),
      done ? h("span", { class: "ok" }, "Done") : link(appPath(app, section), label, "button-link")))));
  body.append(panel);
  if (!ready) return;

  const model = choice("model", "Profile", chatProfiles.map((d) => [d.profile.slug, `${d.profile.name} (${d.profile.slug})`]),
    chatProfiles[0].profile.slug);
  const snippetHolder = h("div");
  const drawSnippet = () => snippetHolder.replaceChildren(snippetPanel(base, model.value, null, "first-call"));
  model.addEventListener("change", drawSnippet);
  drawSnippet();
  const out = h("div", { id: "send-test-result" });
  const send = h("button", {
    type: "button", id: "send-test-request",
    onclick: (event) => whileBusy(event.currentTarget, async () => {
      const detail = chatProfiles.find((d) => d.profile.slug === model.value);
      out.replaceChildren(h("p", { class: "muted" }, "Sending…"));
      try {
        const result = await recordTest(detail.profile.activeVersionId,
          () => runtime("POST", `apps/${s}/profiles/${encodeURIComponent(detail.profile.id)}/test`,
            { capability: "chat", input: "Hello", versionId: detail.profile.activeVersionId }));
        out.replaceChildren(testAnswer(result), h("p", {}, link(appPath(app, "logs"), "See it in Logs"),
          h("span", { class: "muted" }, " (marked as a test run)")));
      } catch (failure) {
        out.replaceChildren(errorPanel(failure));
      }
    }),
  }, "Send test request");
  body.append(h("div", { class: "panel", id: "first-call-panel" },
    h("h2", {}, latest ? "Call the App" : "Make your first call"),
    h("p", { class: "muted" }, "Replace ", h("code", {}, KEY_PLACEHOLDER),
      " with a key from API. Any OpenAI SDK works unchanged with this base URL; ", h("code", {}, "stream: true"),
      " is refused for now."),
    chatProfiles.length > 1 ? labelled("Profile", model) : null,
    snippetHolder,
    h("div", { class: "inline" }, send, h("span", { class: "muted" }, "Runs the live version through the Server and traces it.")),
    out));
}

// The newest call of the App's callers: when, how it ended, how long it took, and a way to it in Logs.
function latestCallPanel(app, trace) {
  const completed = trace.status === "completed";
  const latency = trace.latencyMs !== null && trace.latencyMs !== undefined ? `${trace.latencyMs} ms` : "";
  return h("div", { class: "panel", id: "latest-call" },
    h("h2", {}, "Latest call"),
    h("dl", { class: "facts-grid" },
      h("div", { class: "fact" }, h("dt", {}, "Time"), h("dd", { class: "call-time" }, when(trace.createdAt))),
      h("div", { class: "fact" }, h("dt", {}, "Status"), h("dd", { class: `call-status ${completed ? "ok" : "error"}` }, trace.status || "")),
      h("div", { class: "fact" }, h("dt", {}, "Latency"), h("dd", { class: "call-latency" }, latency)),
      h("div", { class: "fact" }, h("dt", {}, "Model asked"),
        h("dd", {}, h("code", {}, trace.profileSlug || (trace.request && trace.request.model) || "")))),
    trace.error ? h("p", { class: "error" }, trace.error) : null,
    h("p", {}, link(`${appPath(app, "logs")}?invocationId=${encodeURIComponent(trace.requestId)}`, "Open it in Logs"), " · ",
      link(appPath(app, "logs"), "All requests")));
}

// --- API keys -----------------------------------------------------------------------------

async function apiSection(view, app) {
  if (!(await enabled("apiKeys"))) {
    view.append(h("p", { class: "muted" }, "Not available on this Server."));
    return;
  }
  const slug = encodeURIComponent(app.slug);
  const created = h("div", { id: "created-key" });
  const message = h("div", { id: "api-key-message" });
  const name = h("input", { type: "text", name: "name", placeholder: "Key name", "aria-label": "Key name" });
  const list = h("div", { class: "panel", id: "api-key-list" });
  const create = form({ class: "inline" }, message, async () => {
    const body = { projectId: app.id };
    if (name.value.trim() !== "") body.name = name.value.trim();
    const answer = await runtime("POST", `apps/${slug}/api-keys`, body);
    const key = (answer && answer.apiKey) || answer;
    let model = "YOUR_PROFILE";
    if (await enabled("profiles")) {
      const chat = (await profileDetails(app)).find((detail) => chatCapability(liveEntry(detail)));
      if (chat) model = chat.profile.slug;
    }
    created.replaceChildren(h("div", { class: "panel notice" },
      h("p", {}, h("strong", {}, "Copy this key now. "), "It is shown only once; the list below keeps only its prefix."),
      h("div", { class: "secret-row" }, h("code", { class: "secret", id: "new-api-key" }, key.key),
        copyButton(key.key, "Copy key", { id: "copy-new-key" })),
      h("h3", {}, "Call the App with it"),
      snippetPanel(invocationBase(app), model, key.key, "key-snippet")));
    name.value = "";
    await load();
  }, name, h("button", { type: "submit" }, "Create key"));
  view.append(h("div", { class: "panel" }, h("h2", {}, "New API key"), create), created, message, list);

  const rename = (key, cell) => {
    const input = textInput("name", "New key name", key.name || "", { required: true });
    cell.replaceChildren(form({ class: "inline rename-key" }, message, async () => {
      await runtime("PATCH", `apps/${slug}/api-keys/${encodeURIComponent(key.id)}`, { name: input.value.trim() });
      message.replaceChildren(h("p", { class: "ok" }, `Renamed to ${input.value.trim()}.`));
      await load();
    }, input, h("button", { type: "submit" }, "Save"), h("button", { type: "button", class: "secondary", onclick: () => load() }, "Cancel")));
    input.focus();
  };
  async function load() {
    const answer = await runtime("GET", `apps/${slug}/api-keys`);
    list.replaceChildren(table([
      ["Name", (key) => h("span", { class: "key-name" }, key.name || "")],
      ["Prefix", (key) => h("code", { class: "key-prefix" }, key.keyPrefix)],
      ["Created", (key) => when(key.createdAt)],
      ["State", (key) => (key.revokedAt ? h("span", { class: "muted" }, "revoked") : h("span", { class: "ok" }, "active"))],
      ["", (key) => {
        const cell = h("span", { class: "inline", "data-key": key.keyPrefix });
        // A revoked key has no Revoke: the missing button is left out (append would write "null").
        cell.replaceChildren(...[
          h("button", { type: "button", class: "secondary", "data-action": "rename", onclick: () => rename(key, cell) }, "Rename"),
          key.revokedAt ? null : action("Revoke", message,
            () => runtime("POST", `apps/${slug}/api-keys/${encodeURIComponent(key.id)}/revoke`),
            { confirm: `Revoke ${key.name || key.keyPrefix}? Callers using it are refused at once.`, className: "danger",
              done: "Revoked.", then: load }),
          action("Delete", message, () => runtime("DELETE", `apps/${slug}/api-keys/${encodeURIComponent(key.id)}`),
            { confirm: `Delete ${key.name || key.keyPrefix}?`, className: "danger", done: "Deleted.", then: load }),
        ].filter(Boolean));
        return cell;
      }],
    ], (answer && answer.apiKeys) || [], "No API keys yet."));
  }
  await load();
}

// --- Capabilities: kind, provider and model, chosen from what the App and its devices offer --

// The providers a capability can use: the App's connections, then what its devices advertise.
async function capabilityProviders(app) {
  const s = encodeURIComponent(app.slug);
  const options = [];
  if (await enabled("providerConnections")) {
    const listed = await runtime("GET", `apps/${s}/providers`);
    for (const p of (listed && listed.providers) || []) {
      options.push({ key: p.providerKey, type: p.providerType, name: p.name || p.providerKey, fromApp: true, config: p.config || {} });
    }
    const catalog = await runtime("GET", `apps/${s}/provider-catalog`).catch(() => null);
    for (const entry of (catalog && catalog.custom) || []) {
      if (options.some((o) => o.key === entry.providerKey)) continue;
      options.push({ key: entry.providerKey, type: entry.providerType, name: `${entry.name || entry.providerKey} (device)`,
        fromApp: false, config: {} });
    }
  }
  return options;
}

// The models a provider of the App reports, asked once per page.
const reportedModels = new Map();
function providerModels(app, option) {
  if (!option || !option.fromApp) return Promise.resolve([]);
  const key = `${app.slug}/${option.key}`;
  if (!reportedModels.has(key)) {
    reportedModels.set(key, runtime("POST", `apps/${encodeURIComponent(app.slug)}/providers/${encodeURIComponent(option.key)}/test`)
      .then((result) => (result && Array.isArray(result.models) ? result.models : []), () => []));
  }
  return reportedModels.get(key);
}

const OTHER_MODEL = "\u0000other";
// The capabilities that call a model by name: without one, every call is refused.
const NEEDS_MODEL = new Set(["chat", "embedding"]);

// One capability row: kind, provider, model. `initial` is a stored capability (or none).
function capabilityRow(app, providers, initial, onRemove) {
  const start = initial || {};
  const kind = choice("kind", "Capability", CAPABILITY_KINDS, start.kind || "chat");
  const providerOptions = providers.map((o) => [o.key, `${o.name} · ${o.type}`]);
  if (start.providerKey && !providers.some((o) => o.key === start.providerKey)) {
    providerOptions.push([start.providerKey, `${start.providerKey} · ${start.providerType || ""}`]);
  }
  const provider = choice("provider", "Provider", providerOptions, start.providerKey || providerOptions[0]?.[0]);
  const model = h("select", { name: "model", "aria-label": "Model" });
  const otherModel = textInput("otherModel", "Model name", "", { placeholder: "Model name" });
  const hint = h("span", { class: "muted model-hint" });
  let wanted = start.resourceId || "";
  const current = () => providers.find((o) => o.key === provider.value);
  const showOther = () => { otherModel.hidden = model.value !== OTHER_MODEL; };
  const fillModels = async () => {
    const option = current();
    model.replaceChildren(h("option", { value: "" }, "Loading models…"));
    model.disabled = true;
    const models = await providerModels(app, option);
    if (provider.value !== (option ? option.key : provider.value)) return;
    const names = models.slice();
    if (wanted && !names.includes(wanted)) names.unshift(wanted);
    model.replaceChildren(...names.map((name) => h("option", { value: name, selected: name === wanted }, name)),
      h("option", { value: OTHER_MODEL, selected: names.length === 0 }, names.length === 0 ? "Type a model name" : "Another model…"));
    model.disabled = false;
    hint.textContent = option && option.fromApp && models.length === 0 ? "The provider listed no models." : "";
    showOther();
  };
  const cleared = () => { hint.classList.remove("error"); row.classList.remove("missing-model"); };
  model.addEventListener("change", () => {
    wanted = model.value === OTHER_MODEL ? wanted : model.value;
    showOther();
    cleared();
    hint.textContent = "";
  });
  otherModel.addEventListener("input", () => { if (otherModel.value.trim() !== "") { cleared(); hint.textContent = ""; } });
  provider.addEventListener("change", () => { wanted = ""; cleared(); fillModels(); });
  kind.addEventListener("change", () => { if (row.classList.contains("missing-model")) { cleared(); hint.textContent = ""; } });
  const row = h("div", { class: "capability-row" },
    labelled("Capability", kind), labelled("Provider", provider), labelled("Model", h("div", { class: "inline" }, model, otherModel)),
    onRemove ? h("button", { type: "button", class: "secondary remove", onclick: () => onRemove(row) }, "Remove") : null, hint);
  const ready = fillModels();
  return {
    element: row,
    ready,
    value() {
      const option = current();
      const chosen = model.value === OTHER_MODEL ? otherModel.value.trim() : model.value;
      const sameProvider = start.providerKey === provider.value;
      const capability = {
        kind: kind.value,
        providerType: option ? option.type : start.providerType,
        providerKey: provider.value,
        config: sameProvider && start.config ? start.config : {},
        inputSchema: start.inputSchema || {},
        outputSchema: start.outputSchema || {},
      };
      if (chosen) {
        capability.resourceId = chosen;
      } else if (NEEDS_MODEL.has(kind.value)) {
        // Without a model every call of this capability would be refused: the form does not send it.
        const what = CAPABILITY_KINDS.find(([k]) => k === kind.value)[1];
        hint.textContent = `${what} needs a model: choose one${model.value === OTHER_MODEL ? " or type its name" : ""}.`;
        hint.classList.add("error");
        row.classList.add("missing-model");
        (model.value === OTHER_MODEL ? otherModel : model).focus();
        throw pageError(`The ${what.toLowerCase()} capability has no model: choose the model it should call.`);
      }
      return capability;
    },
  };
}

// A list of capability rows with an "Add capability" button.
function capabilityList(app, providers, initial) {
  const rows = [];
  const holder = h("div", { class: "capabilities" });
  const remove = (element) => {
    const at = rows.findIndex((row) => row.element === element);
    if (at >= 0) rows.splice(at, 1);
    element.remove();
  };
  const add = (capability) => {
    const row = capabilityRow(app, providers, capability, remove);
    rows.push(row);
    holder.append(row.element);
    return row;
  };
  for (const capability of initial) add(capability);
  const adder = providers.length === 0 ? null : h("button", { type: "button", class: "secondary", id: "add-capability", onclick: () => add(null) },
    "Add capability");
  return {
    element: h("div", {}, holder, adder),
    ready: () => Promise.all(rows.map((row) => row.ready)),
    value: () => rows.map((row) => row.value()),
  };
}

// --- Agents and profiles ------------------------------------------------------------------

async function agentsSection(body, app) {
  const s = encodeURIComponent(app.slug);
  body.append(h("h2", {}, "Profiles"),
    h("p", { class: "muted" }, "A profile is what callers name as their model: its live version picks the provider and model."));
  if (!(await enabled("profiles"))) {
    body.append(h("p", { class: "muted" }, "Not available on this Server."));
    return;
  }
  const providers = await capabilityProviders(app);
  const message = h("div", { id: "profile-message" });
  const list = h("div", { class: "panel", id: "profile-list" });
  const editor = h("div", { id: "profile-editor" });
  const name = textInput("name", "Profile name", "", { required: true });
  const slug = textInput("slug", "Profile slug", "", { placeholder: "Slug (optional)" });
  const description = textInput("description", "Profile description", "", { placeholder: "Description (optional)" });
  const capability = providers.length > 0 ? capabilityRow(app, providers, { kind: "chat" }, null) : null;
  const create = form({ class: "stack", id: "new-profile" }, message, async () => {
    const request = { name: name.value.trim() };
    if (given(slug) !== undefined) request.slug = given(slug);
    if (given(description) !== undefined) request.description = given(description);
    if (capability) request.capabilities = [capability.value()];
    const answer = await runtime("POST", `apps/${s}/profiles`, request);
    for (const input of [name, slug, description]) input.value = "";
    message.replaceChildren(h("p", { class: "ok" }, `Created ${answer.profile.name}. Callers use it as model `,
      h("code", {}, answer.profile.slug), ". ", link(appPath(app), "Back to getting started")));
    await loadProfiles();
    await openProfile(answer.profile.id);
  }, h("div", { class: "inline" }, name, slug, description),
  capability ? capability.element : h("p", { class: "notice-text" }, "No provider yet: ", link(appPath(app, "providers"), "add one"),
    " to give the profile a model."),
  h("div", {}, h("button", { type: "submit" }, "Create profile")));
  body.append(h("div", { class: "panel" }, h("h3", {}, "New profile"), create), message, list, editor);

  async function openProfile(id) {
    // Archiving or restoring a profile changes which found agents can be imported or restored.
    const changed = async () => { await loadProfiles(); await loadCandidates(); };
    await profileEditor(editor, app, id, providers, { changed, closed: () => editor.replaceChildren() });
    editor.scrollIntoView({ block: "nearest" });
  }
  async function loadProfiles() {
    const details = await profileDetails(app);
    list.replaceChildren(table([
      ["Profile", (d) => d.profile.name || ""],
      ["Model name", (d) => h("code", { class: "profile-slug" }, d.profile.slug || "")],
      ["Live version", (d) => { const live = liveEntry(d); return live ? `#${live.version.versionNumber}` : ""; }],
      ["Uses", (d) => capabilitySummary(liveEntry(d))],
      ["", (d) => h("button", {
        class: "secondary", "data-profile": d.profile.slug,
        onclick: () => openProfile(d.profile.id).catch((failure) => message.replaceChildren(errorPanel(failure))),
      }, "Open")],
    ], details.map((d) => d), "No profiles yet."));
  }
  await loadProfiles();

  body.append(h("h2", {}, "Agents on devices"));
  await sectionList(body, "agentGateways", `apps/${s}/agents`, "agents", [
    ["Agent", (a) => a.name || a.id || ""],
    ["Gateway", (a) => h("code", {}, a.gatewayId || "")],
    ["Status", (a) => a.status || ""],
  ], "No agents yet.");
  const found = h("div", { class: "panel", id: "candidate-list" });
  const foundMessage = h("div", { id: "candidate-message" });
  body.append(h("h3", {}, "Agents found on devices"), foundMessage, found);
  const bringIn = (label, call, done) => (candidate) => h("button", {
    class: "secondary", "data-agent": candidate.id,
    onclick: (event) => whileBusy(event.currentTarget, async () => {
      try {
        const answer = await call(candidate);
        foundMessage.replaceChildren(h("p", { class: "ok" }, `${done} ${answer?.profile?.name || candidate.name}.`));
        await loadCandidates();
        await loadProfiles();
      } catch (failure) {
        foundMessage.replaceChildren(errorPanel(failure));
      }
    }),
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

  body.append(h("h2", {}, "Bindings"));
  await sectionList(body, "bindings", `apps/${s}/bindings`, "bindings", [
    ["Binding", (b) => h("code", { class: "binding-id" }, b.id || "")],
    ["Profile", (b) => h("code", {}, b.profileId || "")],
    ["Gateway", (b) => h("code", {}, b.gatewayId || "")],
    ["Agent", (b) => b.agentId || ""],
    ["Provider", (b) => b.provider || ""],
  ], "No bindings yet.");
  body.append(h("h2", {}, "Endpoints"));
  await sectionList(body, "endpoints", `apps/${s}/endpoints`, "endpoints", [
    ["Endpoint", (e) => e.name || e.slug || ""],
    ["Slug", (e) => h("code", { class: "endpoint-slug" }, e.slug || "")],
    ["State", (e) => (e.enabled ? "enabled" : "disabled")],
    ["Time limit", (e) => (e.requestTimeoutMs ? `${e.requestTimeoutMs} ms` : "")],
  ], "No endpoints yet.");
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

// The manifest the primary deployment runs, with an agent for the profile on its provider added
// when it lacks one: what making a version live needs.
function withProfileAgent(manifest, profile, entry, connections) {
  const capabilities = (entry && entry.capabilities) || [];
  const main = chatCapability(entry) || capabilities[0];
  if (!main) return { manifest, changed: false, missing: "This version has no capability: add one before making it live." };
  const connection = connections.find((c) => c.providerKey === main.providerKey);
  const runtimeKey = connection && connection.config && typeof connection.config.runtimeProviderKey === "string"
    ? connection.config.runtimeProviderKey : null;
  const providerId = runtimeKey || main.providerKey;
  const source = (entry.version && entry.version.source) || {};
  const agentId = typeof source.resourceId === "string" && source.resourceId.trim() !== "" ? source.resourceId.trim() : profile.slug;
  const kinds = [...new Set(capabilities.map((c) => c.kind))];
  let changed = false;
  if (!manifest.providers.some((p) => p.id === providerId)) {
    manifest.providers.push({ id: providerId, providerType: main.providerType, capabilities: kinds });
    changed = true;
  }
  if (!manifest.agents.some((a) => a.id === agentId)) {
    manifest.agents.push({ id: agentId, name: profile.name, provider: providerId, capabilities: kinds });
    changed = true;
  }
  return { manifest, changed, missing: null };
}

function emptyManifest(app) {
  return { schemaVersion: 1, projectId: app.slug, providers: [], agents: [], endpoints: [] };
}

function releaseManifest(release, app) {
  const manifest = release && release.manifest ? JSON.parse(JSON.stringify(release.manifest)) : emptyManifest(app);
  for (const list of ["providers", "agents", "endpoints"]) if (!Array.isArray(manifest[list])) manifest[list] = [];
  return manifest;
}

// Publishes and activates on the primary deployment the release a go-live of `entry` needs, when
// the active one lacks it. Returns what was done, in words; throws what is missing.
async function prepareGoLive(app, profile, entry) {
  const s = encodeURIComponent(app.slug);
  const deployments = ((await runtime("GET", `apps/${s}/deployments`)) || {}).deployments || [];
  const primary = deployments.find((d) => d.isPrimary);
  if (!primary) throw pageError("This App has no primary deployment: create one under Deployments and promote it.");
  if (!primary.configSyncEnabled) {
    throw pageError(`The primary deployment ${primary.name} does not sync runtime configuration: open its Settings under Deployments and tick "Sync runtime configuration".`);
  }
  const releases = ((await runtime("GET", `apps/${s}/runtime-releases`)) || {}).releases || [];
  const active = releases.find((r) => r.version === primary.activeReleaseVersion) || null;
  const connections = (await enabled("providerConnections"))
    ? (((await runtime("GET", `apps/${s}/providers`)) || {}).providers || []) : [];
  const planned = withProfileAgent(releaseManifest(active, app), profile, entry, connections);
  if (planned.missing) throw pageError(planned.missing);
  const done = [];
  let version = primary.activeReleaseVersion;
  if (planned.changed || version === null || version === undefined) {
    const published = await runtime("POST", `apps/${s}/runtime-releases`, planned.manifest);
    version = published.release.version;
    done.push(`published runtime release ${version}`);
  }
  if (version !== primary.activeReleaseVersion) {
    await runtime("POST", `apps/${s}/deployments/${encodeURIComponent(primary.name)}/runtime-releases/${version}/activate`, {});
    done.push(`activated it on ${primary.name}`);
  }
  return done;
}

// The outcome of the last test of each version run on this page: { ok, text }.
const testOutcomes = new Map();
async function recordTest(versionId, run) {
  try {
    const result = await run();
    testOutcomes.set(versionId, { ok: true, text: "" });
    return result;
  } catch (failure) {
    testOutcomes.set(versionId, { ok: false, text: failure instanceof RuntimeError ? failure.message : String(failure) });
    throw failure;
  }
}

// The last test of a version: the one run on this page, else the newest test run in the App's
// recent traces; null when it was never tested.
async function lastTest(app, versionId) {
  if (testOutcomes.has(versionId)) return testOutcomes.get(versionId);
  if (!(await enabled("traces"))) return null;
  const answer = await runtime("GET", `apps/${encodeURIComponent(app.slug)}/traces?limit=500`).catch(() => null);
  const run = ((answer && answer.traces) || []).filter((t) => t.operation === TEST_OPERATION && t.profileVersionId === versionId)
    .sort((a, b) => Date.parse(b.createdAt) - Date.parse(a.createdAt))[0];
  if (!run) return null;
  return { ok: run.status === "completed", text: run.error || run.status || "" };
}

// Why making `entry` live may leave callers without answers, or null when nothing says so.
async function goLiveDoubt(app, entry) {
  const number = entry.version.versionNumber;
  const modelless = ((entry && entry.capabilities) || []).find((c) => NEEDS_MODEL.has(c.kind) && !c.resourceId);
  if (modelless) {
    return `Version ${number} cannot answer: its ${modelless.kind} capability has no model, so every call would be refused.`;
  }
  if (!chatCapability(entry)) return null;  // only a chat capability can be tested from here
  const test = await lastTest(app, entry.version.id);
  if (!test) return `Version ${number} has not been tested: nothing shows that it answers. Run test on it first to see.`;
  if (!test.ok) return `Version ${number} failed its last test${test.text ? `: ${test.text.replace(/\.$/, "")}` : ""}.`;
  return null;
}

async function profileEditor(into, app, id, providers, hooks, shownVersionId) {
  const s = encodeURIComponent(app.slug);
  const path = `apps/${s}/profiles/${encodeURIComponent(id)}`;
  const answer = await runtime("GET", path);
  const profile = answer.profile;
  const versions = newestFirst(answer.versions);
  const message = h("div", { id: "profile-editor-message" });
  const reopen = (versionId) => profileEditor(into, app, id, providers, hooks, versionId);
  const done = async (text, versionId) => {
    await hooks.changed();
    await reopen(versionId);
    into.querySelector("#profile-editor-message").replaceChildren(h("p", { class: "ok" }, text));
  };

  const name = textInput("name", "Name", profile.name, { required: true });
  const slug = textInput("slug", "Slug", profile.slug, { required: true });
  const description = textInput("description", "Description", profile.description || "");
  const details = form({ class: "stack", id: "profile-form" }, message, async () => {
    await runtime("PATCH", path, { name: name.value.trim(), slug: slug.value.trim(), description: description.value.trim() });
    await done("Saved.");
  }, h("div", { class: "inline" }, labelled("Name", name), labelled("Slug (the model name callers use)", slug),
    labelled("Description", description)),
  h("div", { class: "inline" }, h("button", { type: "submit" }, "Save profile"),
    action("Archive profile", message, async () => {
      await runtime("DELETE", path);
      await hooks.changed();
      hooks.closed();
    }, { className: "danger", confirm: `Archive ${profile.name}?` }),
    h("button", { type: "button", class: "secondary", onclick: () => hooks.closed() }, "Close")));

  // The version on screen: the one asked for, else the newest.
  const shown = versions.find((e) => e.version.id === shownVersionId) || versions[0] || null;
  const live = versions.find((e) => e.version.id === profile.activeVersionId) || null;
  const goLive = (entry, button) => whileBusy(button, async () => {
    const number = entry.version.versionNumber;
    try {
      // A version that may not answer is made live only when the user says so, knowing why.
      const doubt = await goLiveDoubt(app, entry);
      if (doubt) {
        const keeps = live ? `Cancel keeps version ${live.version.versionNumber} live.` : "Cancel leaves the profile as it is.";
        if (!confirm(`${doubt}\n\nMake version ${number} live anyway? Every call to ${profile.slug} would use it. ${keeps}`)) {
          message.replaceChildren(h("p", { class: "muted" }, `Version ${number} was not made live. ${doubt}`));
          return;
        }
      }
      message.replaceChildren(h("p", { class: "muted" }, `Making version ${number} live…`));
      const steps = await prepareGoLive(app, profile, entry);
      await runtime("POST", `${path}/versions/${encodeURIComponent(entry.version.id)}/activate`);
      const prepared = steps.length ? ` First ${steps.join(" and ")} (${RELEASE_WORDS}).` : "";
      await done(`Version ${number} is live.${prepared}`, entry.version.id);
    } catch (failure) {
      message.replaceChildren(errorPanel(failure));
    }
  });
  const archive = (entry, button) => whileBusy(button, async () => {
    try {
      await runtime("POST", `${path}/versions/${encodeURIComponent(entry.version.id)}/archive`);
      await done(`Version ${entry.version.versionNumber} archived.`);
    } catch (failure) {
      message.replaceChildren(errorPanel(failure));
    }
  });
  const versionButton = (label, verb, entry, run, className = "secondary") => h("button", {
    type: "button", class: className, "data-version": entry.version.versionNumber, "data-verb": verb,
    onclick: (event) => run(entry, event.currentTarget),
  }, label);
  const versionTable = table([
    ["Version", (e) => `#${e.version.versionNumber}`],
    ["Uses", (e) => capabilitySummary(e)],
    ["Summary", (e) => e.version.changeSummary || ""],
    ["Created", (e) => when(e.version.createdAt)],
    ["State", (e) => h("span", { class: "version-state" },
      e.version.id === profile.activeVersionId ? "live" : e.version.archivedAt ? "archived" : "")],
    ["", (e) => h("span", { class: "inline" },
      e === shown ? h("span", { class: "muted" }, "on screen")
        : versionButton("Open", "open", e, (entry) => reopen(entry.version.id)),
      e.version.archivedAt || e.version.id === profile.activeVersionId ? null : [
        versionButton("Make live", "activate", e, goLive, "primary"), versionButton("Archive", "archive", e, archive, "danger")])],
  ], versions, "No versions yet.");

  // A new version: the form starts from the version on screen; the JSON is behind "Advanced".
  const capabilities = capabilityList(app, providers, (shown && shown.capabilities) || []);
  const summary = textInput("changeSummary", "Change summary", "", { placeholder: "What changed (optional)" });
  const advanced = advancedJson("advanced-version", "Version content");
  advanced.details.addEventListener("toggle", () => {
    if (!advanced.open) return;
    const draft = versionDraft(shown);
    draft.capabilities = capabilities.value();
    advanced.area.value = JSON.stringify(draft, null, 2);
  });
  const newVersion = form({ class: "stack", id: "new-version" }, message, async () => {
    let draft;
    if (advanced.open) {
      try { draft = JSON.parse(advanced.area.value); } catch { throw pageError("The version content is not valid JSON."); }
      if (draft === null || typeof draft !== "object" || Array.isArray(draft)) {
        throw pageError("The version content must be a JSON object.");
      }
    } else {
      draft = versionDraft(shown);
      draft.capabilities = capabilities.value();
    }
    if (given(summary) !== undefined) draft.changeSummary = given(summary);
    const created = await runtime("POST", `${path}/versions`, draft);
    await done(`Created version ${created?.version?.versionNumber ?? ""}.`.replace(" .", ".") + " Make it live when it tests well.",
      created?.version?.id);
  }, capabilities.element, labelled("Change summary", summary), advanced.details,
  h("div", {}, h("button", { type: "submit" }, "Create version")));

  const syncable = shown && shown.version.source && Object.keys(shown.version.source).length > 0;
  const testInput = textInput("input", "Test message", "Hello", { required: true, placeholder: "Message to send" });
  const testOut = h("div", { id: "profile-test-result" });
  const test = form({ class: "inline", id: "profile-test" }, testOut, async () => {
    if (!shown) throw pageError("This profile has no version to test yet.");
    if (!chatCapability(shown)) throw pageError(`Version ${shown.version.versionNumber} has no chat capability: add one and create a new version to test it.`);
    const result = await recordTest(shown.version.id,
      () => runtime("POST", `${path}/test`, { capability: "chat", input: testInput.value, versionId: shown.version.id }));
    testOut.replaceChildren(testAnswer(result));
  }, testInput, h("button", { type: "submit", class: "secondary" }, shown ? `Run test on version ${shown.version.versionNumber}` : "Run test"));

  into.replaceChildren(h("div", { class: "panel", id: `profile-${profile.slug}` },
    h("h2", {}, profile.name, " ", h("code", { class: "muted" }, profile.slug)),
    details,
    h("h3", {}, "Versions"), versionTable,
    syncable ? h("p", {}, action("Sync from source", message, async () => {
      await runtime("POST", `${path}/source/sync`, {});
      await done("Synced from its source.");
    })) : null,
    h("h3", {}, shown ? `New version (from version ${shown.version.versionNumber})` : "New version"), newVersion,
    h("h3", {}, "Test"), test, testOut), message);
  await capabilities.ready();
}

// --- Providers ----------------------------------------------------------------------------

const DEFAULT_ADAPTER = "openai-compatible";
// What a base URL of each provider type looks like.
const URL_EXAMPLES = {
  "openai-compatible": "http://127.0.0.1:1234/v1", openclaw: "http://127.0.0.1:18789", elevenlabs: "https://api.elevenlabs.io/v1",
};
// The OpenClaw probe's answer when something answered at the URL, but not as an OpenClaw Gateway.
const OPENCLAW_UNHEALTHY = "Gateway responded without healthy status";

// What to try when a provider did not answer its probe, or null when there is nothing to say.
function providerHint(result) {
  const provider = result.provider;
  if (provider.status === "online") return null;
  let path = "";
  try { path = new URL(provider.baseUrl || "").pathname.replace(/\/+$/, ""); } catch { path = ""; }
  if (provider.providerType === "openclaw" && (result.message === OPENCLAW_UNHEALTHY || /\/v1$/.test(path))) {
    return /\/v1$/.test(path)
      ? "This looks like an OpenAI-compatible server (its URL ends in /v1): add it as OpenAI-compatible instead."
      : "Something answers at this URL, but not as an OpenClaw Gateway: if it is an OpenAI-compatible server " +
        "(LM Studio, Ollama, vLLM), add it as OpenAI-compatible instead.";
  }
  // The status the provider answered with; a self-hosted Server names it in the message only.
  const status = result.httpStatus ?? Number((/ HTTP (\d{3})$/.exec(result.message || "") || [])[1]);
  if (provider.providerType === "openai-compatible" && status === 404) {
    return /\/v1$/.test(path) ? "The server has no model list at this URL: is it the server's API base URL?"
      : `The server answered 404 for ${provider.baseUrl}/models: does the URL end in /v1? Try ${provider.baseUrl.replace(/\/+$/, "")}/v1.`;
  }
  if (provider.providerType === "openai-compatible" && (status === 401 || status === 403)) {
    return "The server refused the API key: check it under Edit.";
  }
  return null;
}

// A test or save result in words: the status, why, what to try, and the models the provider listed.
function providerOutcome(result) {
  const provider = result.provider;
  const online = provider.status === "online";
  const models = Array.isArray(result.models) ? result.models : [];
  const hint = providerHint(result);
  return h("div", { class: `panel outcome ${online ? "good" : "bad"}` },
    h("p", { class: online ? "ok" : "error" }, `${provider.name}: ${provider.status}`, result.message ? ` (${result.message})` : ""),
    hint ? h("p", { class: "hint", id: "provider-hint" }, hint) : null,
    online && models.length ? h("p", { class: "muted models" }, `${models.length} model${models.length === 1 ? "" : "s"}: `,
      models.slice(0, 20).join(", "), models.length > 20 ? ", …" : "") : null,
    result.addedAgents ? h("p", { class: "muted" }, `${result.addedAgents} agent(s) added from it.`) : null);
}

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
  // The form starts on the type most servers speak (LM Studio, Ollama, vLLM, hosted APIs).
  const adapters = ((listed && listed.providerAdapters) || []).slice()
    .sort((a, b) => (b.id === DEFAULT_ADAPTER) - (a.id === DEFAULT_ADAPTER));
  const adapter = choice("adapter", "Provider type", adapters.map((a) => [a.id, a.name]), adapters[0]?.id);
  const name = textInput("name", "Provider name", "", { placeholder: "Name (optional)" });
  const fields = h("span", { class: "inline" });
  const about = h("p", { class: "muted" });
  const current = () => adapters.find((a) => a.id === adapter.value);
  const drawFields = () => {
    fields.replaceChildren(...((current() || {}).fields || []).map((f) => textInput(f.key, f.label, "",
      { type: f.kind === "password" ? "password" : f.kind === "url" ? "url" : "text", required: f.required,
        placeholder: f.key === "baseUrl" && URL_EXAMPLES[adapter.value] ? `${f.label} (e.g. ${URL_EXAMPLES[adapter.value]})` : f.label })));
    about.textContent = (current() || {}).description || "";
  };
  adapter.addEventListener("change", drawFields);
  drawFields();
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
    message.replaceChildren(providerOutcome(result));
    await load();
  }, adapter, name, fields, h("button", { type: "submit" }, "Add provider"));
  body.append(h("div", { class: "panel" }, h("h3", {}, "New provider"), create, about), message, list, editor);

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
        message.replaceChildren(providerOutcome(result));
        editor.replaceChildren();
        await load();
      }, labelled("Name", newName), gatewaySourced ? null : labelled("Base URL", baseUrl),
      gatewaySourced ? null : labelled("API key", token),
      h("div", { class: "inline" }, h("button", { type: "submit" }, "Save provider"),
        h("button", { type: "button", class: "secondary", onclick: () => editor.replaceChildren() }, "Cancel"))), out));
  }

  const testing = (p) => h("button", {
    type: "button", class: "secondary", "data-test": p.providerKey,
    onclick: (event) => whileBusy(event.currentTarget, async () => {
      try {
        const result = await runtime("POST", `apps/${s}/providers/${encodeURIComponent(p.providerKey)}/test`);
        reportedModels.delete(`${app.slug}/${p.providerKey}`);
        message.replaceChildren(providerOutcome(result));
        await load();
      } catch (failure) {
        message.replaceChildren(errorPanel(failure));
      }
    }),
  }, "Test");
  async function load() {
    const answer = await runtime("GET", `apps/${s}/providers`);
    list.replaceChildren(table([
      ["Provider", (p) => h("span", {}, p.name || p.providerKey || "", h("br"), h("code", { class: "provider-key muted" }, p.providerKey || ""))],
      ["Type", (p) => p.providerType || ""],
      ["Base URL", (p) => h("code", { class: "wrap" }, p.baseUrl || "")],
      ["Status", (p) => h("span", { class: p.status === "online" ? "ok" : "muted" }, p.status || "",
        p.lastCheckedAt ? h("span", { class: "muted small" }, ` · checked ${when(p.lastCheckedAt)}`) : null)],
      ["", (p) => h("span", { class: "inline" },
        h("button", { class: "secondary", "data-edit": p.providerKey, onclick: () => edit(p) }, "Edit"),
        testing(p),
        action("Delete", message, () => runtime("DELETE", `apps/${s}/providers/${encodeURIComponent(p.providerKey)}`),
          { confirm: "Delete this provider?", className: "danger", then: load }))],
    ], (answer && answer.providers) || [], "No providers yet."));
  }
  await load();

  body.append(h("h2", {}, "Catalog"));
  const catalog = await runtime("GET", `apps/${s}/provider-catalog`);
  body.append(h("div", { class: "panel", id: "provider-catalog" },
    h("h3", {}, "Offered by this App's devices"),
    table([
      ["Provider", (c) => c.name || c.providerKey || ""],
      ["Key", (c) => h("code", {}, c.providerKey || "")],
      ["Type", (c) => c.providerType || ""],
      ["Status", (c) => c.status || ""],
    ], (catalog && catalog.custom) || [], "No device offers a provider yet."),
    h("h3", {}, "Provider types this Server can add"),
    table([
      ["Type", (a) => a.name || a.id],
      ["Capabilities", (a) => (a.capabilities || []).join(", ")],
      ["", (a) => h("span", { class: "muted" }, a.description || "")],
    ], (catalog && catalog.registry) || [], "None.")));
}

// --- Deployments --------------------------------------------------------------------------

// What a deployment and a runtime release are, in one line each page that names them can show.
const RELEASE_WORDS = "a runtime release lists the providers and agents that a deployment of the App runs";

async function deploymentsSection(body, app) {
  const s = encodeURIComponent(app.slug);
  body.append(h("p", { class: "muted", id: "deployments-about" },
    "A deployment is where the App's runtime runs, with its devices (the App starts with one, development). ",
    "A runtime release is a numbered snapshot of the providers and agents a deployment runs; making a profile version live ",
    "publishes one when needed."));
  const out = h("div", { id: "deployment-message" });
  const traceModes = [["summary", "Trace summaries"], ["full", "Full traces"], ["off", "No traces"]];
  if (await enabled("apps")) {
    const name = textInput("name", "Deployment name", "", { required: true });
    const trace = choice("traceMode", "Trace mode", traceModes, "summary");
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
      }, trace, syncLabel, remoteLabel, h("button", { type: "submit" }, "Save settings"),
      h("button", { type: "button", class: "secondary", onclick: () => editor.replaceChildren() }, "Cancel")),
      h("p", { class: "muted" }, "Remote invocation lets callers of the App reach the agents of the devices this deployment holds."),
      saved));
    editor.scrollIntoView({ block: "nearest" });
  };
  const enrolled = (d) => async () => {
    const answer = await runtime("POST", `apps/${s}/deployments/${encodeURIComponent(d.name)}/agent-gateway-enrollments`, {});
    return answer;
  };
  // The page is drawn again after the change, so the message goes into the new one.
  const removeGateway = (d, gatewayId) => action("Remove", out, async () => {
    await runtime("DELETE", `apps/${s}/deployments/${encodeURIComponent(d.name)}/agent-gateways/${encodeURIComponent(gatewayId)}`);
    await render();
    document.getElementById("deployment-message")?.replaceChildren(h("p", { class: "ok" }, `Removed ${gatewayId} from ${d.name}.`));
  }, { confirm: `Remove ${gatewayId} from ${d.name}?`, className: "danger small" });
  if (!(await enabled("apps"))) {
    body.append(h("p", { class: "muted" }, "Not available on this Server."));
    return;
  }
  const deployments = ((await runtime("GET", `apps/${s}/deployments`)) || {}).deployments || [];
  body.append(h("div", { class: "panel", id: "deployment-list" }, table([
    ["Deployment", (d) => h("span", { class: "deployment-name" }, d.name || d.id || "")],
    ["Primary", (d) => (d.isPrimary ? "yes" : "")],
    ["Traces", (d) => d.traceMode || ""],
    ["Remote invocation", (d) => (d.remoteInvocationEnabled ? "on" : "off")],
    ["Active release", (d) => d.activeReleaseVersion ?? ""],
    ["Devices", (d) => ((d.gatewayIds || []).length === 0 ? h("span", { class: "muted" }, "none")
      : h("ul", { class: "plain" }, d.gatewayIds.map((g) => h("li", { "data-gateway": g }, h("code", {}, g), " ", removeGateway(d, g)))))],
    ["", (d) => h("span", { class: "inline" },
      h("button", { type: "button", class: "secondary", "data-settings": d.name, onclick: () => settings(d) }, "Settings"),
      action("Enroll a device", out, enrolled(d), { show: true }),
      d.isPrimary ? null : action("Promote", out,
        () => runtime("POST", `apps/${s}/deployments/${encodeURIComponent(d.name)}/promote`), { then: () => render() }))],
  ], deployments, "No deployments yet.")), editor);

  // Runtime releases: listed, published from the live profiles (or as JSON), activated on a deployment.
  body.append(h("h2", {}, "Runtime releases"));
  const releaseOut = h("div", { id: "release-message" });
  const releases = ((await runtime("GET", `apps/${s}/runtime-releases`)) || {}).releases || [];
  const newest = releases.slice().sort((a, b) => b.version - a.version)[0] || null;
  const target = choice("deployment", "Deployment", deployments.map((d) => [d.name, d.isPrimary ? `${d.name} (primary)` : d.name]),
    deployments.find((d) => d.isPrimary)?.name);
  const activate = (r) => h("button", {
    type: "button", class: "secondary", "data-activate": r.version,
    onclick: (event) => whileBusy(event.currentTarget, async () => {
      try {
        await runtime("POST", `apps/${s}/deployments/${encodeURIComponent(target.value)}/runtime-releases/${r.version}/activate`, {});
        const deployment = target.value;
        await render();
        document.getElementById("release-message")?.replaceChildren(h("p", { class: "ok" },
          `Release ${r.version} is active on ${deployment}.`));
      } catch (failure) {
        releaseOut.replaceChildren(errorPanel(failure));
      }
    }),
  }, "Activate");
  const names = (list) => (list || []).map((item) => item.id).join(", ");
  const advanced = advancedJson("advanced-release", "Release manifest");
  advanced.details.addEventListener("toggle", () => {
    if (advanced.open && advanced.area.value === "") advanced.area.value = JSON.stringify(releaseManifest(newest, app), null, 2);
  });
  const publish = form({ class: "stack", id: "publish-release" }, releaseOut, async () => {
    let manifest;
    if (advanced.open) {
      try { manifest = JSON.parse(advanced.area.value); } catch { throw pageError("The release manifest is not valid JSON."); }
    } else {
      manifest = releaseManifest(newest, app);
      const connections = (await enabled("providerConnections"))
        ? (((await runtime("GET", `apps/${s}/providers`)) || {}).providers || []) : [];
      for (const detail of await profileDetails(app)) {
        const live = liveEntry(detail);
        if (live) withProfileAgent(manifest, detail.profile, live, connections);
      }
    }
    const answer = await runtime("POST", `apps/${s}/runtime-releases`, manifest);
    await render();
    document.getElementById("release-message")?.replaceChildren(h("p", { class: "ok" },
      `Published release ${answer.release.version}. Activate it on a deployment to use it.`));
  }, h("p", { class: "muted" }, "A release lists the providers and agents a deployment runs. Publishing adds the App's live profiles to the newest release."),
  advanced.details, h("div", {}, h("button", { type: "submit" }, "Publish release")));
  body.append(releaseOut, h("div", { class: "panel", id: "release-list" },
    releases.length ? h("p", { class: "inline" }, "Activate a release on ", target) : null,
    table([
      ["Version", (r) => h("span", { class: "release-version" }, r.version ?? "")],
      ["Agents", (r) => names(r.manifest && r.manifest.agents) || h("span", { class: "muted" }, "none")],
      ["Providers", (r) => names(r.manifest && r.manifest.providers) || h("span", { class: "muted" }, "none")],
      ["Active on", (r) => deployments.filter((d) => d.activeReleaseVersion === r.version).map((d) => d.name).join(", ")],
      ["Created", (r) => when(r.createdAt)],
      ["", (r) => activate(r)],
    ], releases.slice().sort((a, b) => b.version - a.version), "No runtime releases yet.")),
  h("div", { class: "panel" }, h("h3", {}, "Publish a release"), publish));
}

// --- Logs: the request log and one request's trace ------------------------------------------

function traceTokens(trace) {
  return tokenText(trace.usage) || "";
}

async function logsSection(body, app) {
  const s = encodeURIComponent(app.slug);
  if (!(await enabled("traces"))) {
    body.append(h("p", { class: "muted" }, "Not available on this Server."));
    return;
  }
  const out = h("div", { id: "log-message" });
  const list = h("div", { class: "panel", id: "trace-list" });
  const view = h("div", { id: "trace-view" });
  const lookup = textInput("lookup", "Trace or request id", "", { placeholder: "Trace id or request id" });
  const finder = form({ class: "inline", id: "trace-lookup" }, out, async () => {
    const id = lookup.value.trim();
    if (id === "") { await load(null); return; }
    if (!/^[0-9a-fA-F-]{32,36}$/.test(id)) throw pageError("A trace id or request id is a UUID, such as the x-wexo-invocation-id of an answer.");
    for (const member of ["traceId", "requestId"]) {
      const found = await runtime("GET", `apps/${s}/traces?limit=1&${member}=${encodeURIComponent(id)}`);
      if (found && found.traces && found.traces.length) {
        show(found.traces, null, `Found by ${member === "traceId" ? "trace id" : "request id"}.`);
        await open(found.traces[0]);
        return;
      }
    }
    // Only that: an empty table beside it would read as if the App had no requests at all.
    list.replaceChildren(h("p", { class: "muted", id: "lookup-none" }, `No request of this App has the id ${id}.`));
    view.replaceChildren();
  }, lookup, h("button", { type: "submit", class: "secondary" }, "Find"),
  h("button", { type: "button", class: "secondary", onclick: () => { lookup.value = ""; view.replaceChildren(); load(null); } }, "Show all"));
  body.append(h("div", { class: "panel" }, finder), out, list, view);

  let pages = [];  // the cursors of the pages before the one shown
  const show = (traces, next, note) => {
    // replaceChildren would write a null child out as the text "null": the note goes in only when there is one.
    list.replaceChildren(...(note ? [h("p", { class: "muted" }, note)] : []), table([
      ["Time", (t) => when(t.createdAt)],
      ["Model asked", (t) => [h("code", { class: "trace-profile" }, t.profileSlug || (t.request && t.request.model) || ""),
        t.operation === TEST_OPERATION ? h("span", { class: "test-mark", title: "Run from the Console's Run test or Send test request" },
          "test run") : null]],
      ["Upstream model", (t) => h("span", { class: "trace-model" }, t.model || "")],
      ["Version", (t) => (t.profileVersionNumber ? `#${t.profileVersionNumber}` : "")],
      ["Status", (t) => h("span", { class: `trace-status ${t.status === "completed" ? "ok" : "error"}` }, t.status || "")],
      ["Latency", (t) => h("span", { class: "trace-latency" }, t.latencyMs !== null && t.latencyMs !== undefined ? `${t.latencyMs} ms` : "")],
      ["Tokens", (t) => h("span", { class: "trace-tokens" }, traceTokens(t))],
      ["", (t) => h("button", { type: "button", class: "secondary", "data-trace": t.id, onclick: () => open(t) }, "Open")],
    ], traces, "No requests yet. Calls to the App's routes and test runs appear here."),
    traces.some((t) => t.operation === TEST_OPERATION)
      ? h("p", { class: "muted small" }, "Rows marked test run are the Console's own test requests, not calls of the App's callers.") : null,
    h("div", { class: "inline pager" },
      pages.length ? h("button", { type: "button", class: "secondary", id: "newer-traces", onclick: () => load(pages.pop() || null, true) },
        "Newer") : null,
      next ? h("button", { type: "button", class: "secondary", id: "older-traces", onclick: () => load(next) }, "Older") : null));
  };
  let current = null;
  async function load(cursor, back = false) {
    if (!back && cursor) pages.push(current);
    if (!cursor) pages = back ? pages : [];
    current = cursor;
    let path = `apps/${s}/traces?limit=${PAGE_SIZE}`;
    if (cursor) path += `&beforeCreatedAt=${encodeURIComponent(cursor.createdAt)}&beforeTraceId=${encodeURIComponent(cursor.traceId)}`;
    const answer = await runtime("GET", path);
    const next = answer && answer.nextCursor && answer.nextCursor.createdAt ? answer.nextCursor : null;
    show((answer && answer.traces) || [], next, null);
  }
  async function open(trace) {
    view.replaceChildren(h("p", { class: "muted" }, "Loading the trace…"));
    try {
      await traceView(view, app, trace);
      view.scrollIntoView({ block: "nearest" });
    } catch (failure) {
      view.replaceChildren(errorPanel(failure));
    }
  }
  await load(null);
  // A link to one request (the terminal UI's Dashboard key sends one) opens it.
  const wanted = new URLSearchParams(location.search).get("invocationId");
  if (wanted) {
    lookup.value = wanted;
    finder.requestSubmit();
  }
}

const PAGE_SIZE = 100;
// The operation of the traces that a profile's test runs record (the Console's "Run test" and
// "Send test request").
const TEST_OPERATION = "profile.test";

// The spans as a tree, each with its duration drawn against the longest.
function spanTree(spans) {
  const children = new Map();
  const ids = new Set(spans.map((span) => span.id));
  for (const span of spans) {
    const parent = span.parentSpanId && ids.has(span.parentSpanId) ? span.parentSpanId : null;
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(span);
  }
  const longest = Math.max(1, ...spans.map((span) => span.durationMs || 0));
  const draw = (parent) => h("ul", { class: "span-tree" }, (children.get(parent) || []).map((span) => h("li", { class: "span" },
    h("div", { class: "span-line" },
      h("strong", {}, span.name), " ", h("span", { class: "muted" }, [span.kind, span.model].filter(Boolean).join(" · ")), " ",
      h("span", { class: span.status === "completed" ? "ok" : "error" }, span.status || ""),
      h("span", { class: "span-duration" }, span.durationMs !== null && span.durationMs !== undefined ? `${span.durationMs} ms` : "")),
    h("div", { class: "span-bar" }, h("span", { style: `width: ${Math.max(2, Math.round(((span.durationMs || 0) / longest) * 100))}%` })),
    span.usage ? h("p", { class: "muted small" }, tokenText(span.usage)) : null,
    span.error ? h("p", { class: "error small" }, span.error) : null,
    children.has(span.id) ? draw(span.id) : null)));
  return draw(null);
}

function messageList(messages) {
  if (!Array.isArray(messages) || messages.length === 0) return h("p", { class: "muted" }, "Not recorded.");
  return h("div", { class: "messages" }, messages.map((message) => h("div", { class: `message ${message.role || ""}` },
    h("span", { class: "role" }, message.role || ""), h("div", { class: "content" }, messageText(message.content)))));
}

async function traceView(into, app, trace) {
  const s = encodeURIComponent(app.slug);
  const id = encodeURIComponent(trace.id);
  const [spans, scores] = await Promise.all([
    runtime("GET", `apps/${s}/traces/${id}/spans`), runtime("GET", `apps/${s}/traces/${id}/scores`)]);
  const spanList = (spans && spans.spans) || [];
  const scoreList = (scores && scores.scores) || [];
  const request = trace.request || {};
  const response = trace.response || {};
  const outputs = (response.choices || []).map((c) => c.message).filter(Boolean);
  const fact = (label, value, className) => (value === null || value === undefined || value === "" ? null
    : h("div", { class: "fact" }, h("dt", {}, label), h("dd", { class: className }, value)));
  into.replaceChildren(h("div", { class: "panel", id: "trace-detail", "data-trace": trace.id },
    h("div", { class: "title-row" }, h("h2", {}, `Request at ${when(trace.createdAt)}`),
      h("button", { type: "button", class: "secondary", onclick: () => into.replaceChildren() }, "Close")),
    h("dl", { class: "facts-grid" },
      fact("Status", trace.status, trace.status === "completed" ? "ok" : "error"),
      fact("Model asked", trace.profileSlug || request.model),
      fact("Profile version", trace.profileVersionNumber ? `#${trace.profileVersionNumber}` : null),
      fact("Upstream model", trace.model),
      fact("Provider", trace.providerKey),
      fact("Operation", trace.operation === TEST_OPERATION ? `${trace.operation} (a Console test run)` : trace.operation),
      fact("Latency", trace.latencyMs !== null && trace.latencyMs !== undefined ? `${trace.latencyMs} ms` : null, "trace-latency"),
      fact("Tokens", traceTokens(trace), "trace-tokens"),
      fact("Trace id", h("code", {}, trace.id)),
      fact("Request id", h("code", {}, trace.requestId))),
    trace.error ? h("div", { class: "panel error", role: "alert" }, trace.error) : null,
    h("h3", {}, "Spans"), spanList.length ? spanTree(spanList) : h("p", { class: "muted" }, "No spans recorded."),
    h("div", { class: "io" },
      h("div", {}, h("h3", {}, "Input"), messageList(request.messages)),
      h("div", {}, h("h3", {}, "Output"), outputs.length ? messageList(outputs) : h("p", { class: "muted" }, "No output."))),
    h("h3", {}, "Scores"),
    h("div", { id: "trace-scores" }, table([
      ["Score", (sc) => sc.name],
      ["Value", (sc) => (typeof sc.value === "object" ? JSON.stringify(sc.value) : String(sc.value))],
      ["Source", (sc) => sc.source || ""],
      ["Time", (sc) => when(sc.createdAt)],
    ], scoreList, "No scores yet. Callers add them with POST /{app}/v1/traces/{request id}/feedback."))));
}

// --- Devices ------------------------------------------------------------------------------

async function devicesSection(body, app) {
  const s = encodeURIComponent(app.slug);
  const out = h("div", { id: "device-message" });
  body.append(h("div", { class: "panel" },
    h("p", {}, "Devices are Agent Gateways that bring their agents and models to this App. To add one, use ",
      h("strong", {}, "Enroll a device"), " on a deployment under ", link(appPath(app, "deployments"), "Deployments"),
      ", or press P in the terminal of a running ", h("code", {}, "wexo"), " to show a pairing code; pairing requests open on ",
      h("code", {}, "/pair"), ".")), out);
  await sectionList(body, "agentGateways", `apps/${s}/agent-gateways`, "agentGateways", [
    ["Gateway", (g) => h("code", {}, g.gatewayId || g.id || "")],
    ["Status", (g) => g.status || ""],
    ["Last seen", (g) => when(g.lastSeenAt)],
    ["", (g) => action("Revoke", out, () => runtime("POST", `agent-gateways/${encodeURIComponent(g.gatewayId || g.id)}/revoke`),
      { confirm: "Revoke this device? It can join again only when you allow it.", className: "danger", done: "Revoked." })],
  ], "No devices yet.");
}

async function appPage(view, base, slug, section) {
  const answer = await runtime("GET", "apps");
  const app = ((answer && answer.apps) || []).find((candidate) => candidate.slug === slug);
  if (!app) {
    view.append(h("h1", {}, "App not found"), h("p", {}, link("/apps", "All Apps")));
    return;
  }
  const current = SECTIONS.includes(section) ? section : "overview";
  view.append(h("div", { class: "crumbs" }, link("/apps", "Apps"), " / "), h("h1", {}, app.name),
    h("nav", { class: "sections" }, SECTIONS.map((name) => link(
      `/${base}/${encodeURIComponent(slug)}${name === "overview" ? "" : `/${name}`}`,
      SECTION_TITLES[name], name === current ? "current" : null))));
  const body = h("section", { id: `section-${current}` });
  view.append(body);
  const sections = {
    overview: overviewSection, devices: devicesSection, agents: agentsSection, providers: providersSection,
    deployments: deploymentsSection, api: apiSection, logs: logsSection, settings: settingsSection,
  };
  await sections[current](body, app);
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
    const decide = (verb) => (event) => whileBusy(event.currentTarget, async () => {
      try {
        await runtime("POST", `${path}/${verb}`);
        message.replaceChildren(h("p", { class: "ok" }, verb === "approve" ? "Approved." : "Rejected."));
        await show();
      } catch (failure) {
        message.replaceChildren(errorPanel(failure));
      }
    });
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
