// A new user's way from the printed link to a first call, on the page alone: sign in, create an
// App, add an OpenAI-compatible provider (the mock upstream), create a profile with a chat
// capability from the form, create a key and copy it and the request snippet, send the test request,
// call the App with Node's openai package, find that call in Logs with its latency and tokens and
// open its trace; then a new version with another model is made live (the page publishes and
// activates the runtime release it needs, after asking, since it was never tested) and the next
// call uses it. No step types JSON: a JSON field open on screen fails the walk. Screenshots of
// each step go to screenshots/first_call.
import {
  check, checkNoJsonNeeded, clickText, DESKTOP, launchBrowser, reportFailure, require, screenshots, shutDown,
  startUpstream, startWexo, waitForText, watch,
} from "./harness.mjs";

const OpenAI = require("openai").default;

const problems = [];
const upstream = await startUpstream(["mock-model", "mock-model-large"]);
const wexo = await startWexo();
const { origin, api } = wexo;
const shot = screenshots("first_call");
let browser;
let page;
try {
  browser = await launchBrowser();
  const context = browser.defaultBrowserContext();
  await context.overridePermissions(origin, ["clipboard-read", "clipboard-write", "clipboard-sanitized-write"]);
  page = watch(await browser.newPage(), "first call", problems);
  await page.setViewport(DESKTOP);
  const dialogs = [];
  page.on("dialog", (dialog) => { dialogs.push(dialog.message()); dialog.accept(); });
  const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
  const step = async (name) => {
    await checkNoJsonNeeded(page, name);
    await shot(page, name);
  };

  // The printed link signs in; the App is created from the list and opened.
  await page.goto(wexo.link, { waitUntil: "networkidle0" });
  await page.waitForSelector("#app-list");
  check(!(await page.$("#sign-in-notice")), "the printed link did not sign in");
  await step("apps");
  await page.type('input[name="name"]', "Shop Assistant");
  await page.click('form button[type="submit"]');
  await clickText(page, "#app-list a", "Shop Assistant");
  await page.waitForSelector("#getting-started");
  check((await page.$$("#getting-started li.todo")).length === 3, "a new App does not show three steps to do");
  check(!(await page.$("#first-call-panel")), "the first call is offered before anything is set up");
  await step("overview-new");

  // Step 1: a provider, from the getting-started link.
  await page.click("#step-provider a");
  await page.waitForSelector("#new-provider");
  await page.select('#new-provider select[name="adapter"]', "openai-compatible");
  await page.type('#new-provider input[name="name"]', "Local Models");
  await page.type('#new-provider input[name="baseUrl"]', `${upstream.url}/v1`);
  await page.click('#new-provider button[type="submit"]');
  await waitForText(page, "#provider-message", "Local Models: online");
  await waitForText(page, "#provider-message", "2 models: mock-model, mock-model-large");
  await step("provider-added");

  // Step 2: a profile with a chat capability on that provider and one of the models it listed.
  await clickText(page, "nav.sections a", "Overview");
  await page.waitForSelector("#step-provider.done");
  await page.click("#step-profile a");
  await page.waitForSelector('#new-profile select[name="model"] option[value="mock-model"]');
  await page.type('#new-profile input[name="name"]', "Helper");
  check(await page.$eval('#new-profile select[name="kind"]', (e) => e.value) === "chat", "the capability is not chat");
  await page.select('#new-profile select[name="model"]', "mock-model");
  await step("profile-form");
  await page.click('#new-profile button[type="submit"]');
  await page.waitForSelector("#profile-helper");
  await waitForText(page, "#profile-message", "Callers use it as model helper.");
  const created = (await api("GET", "/v1/apps/shop-assistant/profiles")).profiles.find((p) => p.slug === "helper");
  const detail = await api("GET", `/v1/apps/shop-assistant/profiles/${created.id}`);
  const live = detail.versions.find((v) => v.version.id === detail.profile.activeVersionId);
  check(live && live.capabilities.length === 1 && live.capabilities[0].kind === "chat" &&
    live.capabilities[0].resourceId === "mock-model" && live.capabilities[0].providerType === "openai-compatible",
    `the first version: ${JSON.stringify(detail.versions)}`);
  // The profile's own test runs the version on screen.
  await page.click('#profile-test button[type="submit"]');
  await waitForText(page, "#profile-test-result", "Hello from the mock.");
  await step("profile-created");

  // Step 3: a key, shown once, copied, with a request that already holds it.
  await clickText(page, "nav.sections a", "Overview");
  await page.waitForSelector("#step-profile.done");
  await page.click("#step-key a");
  await page.waitForSelector("#api-key-list");
  await page.type('#section-api input[name="name"]', "first key");
  await page.click('#section-api form button[type="submit"]');
  await page.waitForSelector("#new-api-key");
  const key = (await page.$eval("#new-api-key", (e) => e.textContent)).trim();
  await page.click("#copy-new-key");
  check(await clipboard() === key, "Copy key did not copy the key");
  const keySnippet = await page.$eval("#key-snippet-code", (e) => e.textContent);
  const base = `${origin}/shop-assistant/v1`;
  check(keySnippet.includes(key) && keySnippet.includes(`${base}/chat/completions`) && keySnippet.includes('"model": "helper"'),
    `the key's curl request: ${keySnippet}`);
  await step("key-created");

  // The overview is ready: the request in three languages, copied; the test request answers.
  await clickText(page, "nav.sections a", "Overview");
  await page.waitForSelector("#first-call-panel");
  check((await page.$$("#getting-started li.done")).length === 3, "not every step is done");
  check(await page.$eval("#invocation-base", (e) => e.textContent) === base, "the overview's base URL");
  for (const [language, expected] of [["curl", "Bearer YOUR_API_KEY"], ["python", `base_url="${base}"`],
    ["javascript", `baseURL: "${base}"`]]) {
    await page.click(`#first-call button[data-language="${language}"]`);
    const code = await page.$eval("#first-call-code", (e) => e.textContent);
    check(code.includes(expected) && code.includes("helper"), `the ${language} request: ${code}`);
  }
  await page.click("#first-call-copy");
  check((await clipboard()).includes(`model: "helper"`), "Copy did not copy the JavaScript request");
  await page.click("#send-test-request");
  await waitForText(page, "#test-answer", "Hello from the mock.");
  await waitForText(page, "#test-answer", "1 in · 4 out · 5 total");
  await step("first-call");

  // The unmodified SDK with what the page showed.
  const client = new OpenAI({ baseURL: base, apiKey: key });
  const { data: first, response } = await client.chat.completions.create({
    model: "helper", messages: [{ role: "user", content: "Hello" }],
  }).withResponse();
  check(first.choices[0].message.content === "Hello from the mock.", `the SDK's answer: ${JSON.stringify(first)}`);
  const requestId = response.headers.get("x-wexo-invocation-id");
  check(requestId, "no x-wexo-invocation-id");

  // Logs: the call with its profile, upstream model, latency and tokens; found by its request id.
  await clickText(page, "nav.sections a", "Logs");
  await page.waitForSelector("#trace-list tbody tr");
  const rows = await page.$$eval("#trace-list tbody tr", (trs) => trs.map((tr) => ({
    profile: tr.querySelector(".trace-profile")?.textContent, model: tr.querySelector(".trace-model")?.textContent,
    latency: tr.querySelector(".trace-latency")?.textContent, tokens: tr.querySelector(".trace-tokens")?.textContent,
  })));
  check(rows.length === 3, `three requests (two test runs and the SDK's call): ${JSON.stringify(rows)}`);
  check(rows.every((r) => r.profile === "helper" && r.model === "mock-model" && /^\d+ ms$/.test(r.latency) &&
    r.tokens === "1 in · 4 out · 5 total"), `the log rows: ${JSON.stringify(rows)}`);
  await page.type("#trace-lookup input", requestId);
  await page.click('#trace-lookup button[type="submit"]');
  await page.waitForSelector("#trace-detail");
  await waitForText(page, "#trace-list", "Found by request id.");
  check((await page.$$("#trace-list tbody tr")).length === 1, "the lookup lists more than the one request");
  await waitForText(page, "#trace-detail .span-tree", "agent.invoke");
  await waitForText(page, "#trace-detail .io", "Hello from the mock.");
  await waitForText(page, "#trace-detail", requestId);
  await step("trace");

  // A new version with the larger model, made live from the page.
  await clickText(page, "nav.sections a", "Agents");
  await page.waitForSelector('#profile-list button[data-profile="helper"]');
  await page.click('#profile-list button[data-profile="helper"]');
  await page.waitForSelector('#new-version select[name="model"] option[value="mock-model-large"]');
  await page.select('#new-version select[name="model"]', "mock-model-large");
  await page.type('#new-version input[name="changeSummary"]', "larger model");
  await page.click('#new-version button[type="submit"]');
  await waitForText(page, "#profile-editor-message", "Created version 2.");
  await page.click('#profile-helper button[data-version="2"][data-verb="activate"]');
  await waitForText(page, "#profile-editor-message", "Version 2 is live.");
  // Version 2 was never tested: the page asked first (and was told yes).
  check((dialogs.at(-1) || "").includes("Version 2 has not been tested"), `the question before going live: ${dialogs.at(-1)}`);
  await waitForText(page, "#profile-editor-message", "published runtime release 1 and activated it on development");
  await step("version-live");
  const second = await client.chat.completions.create({ model: "helper", messages: [{ role: "user", content: "Again" }] });
  check(second.choices[0].message.content === "Hello from the mock.", "the second call failed");
  await clickText(page, "nav.sections a", "Logs");
  await page.waitForSelector("#trace-list tbody tr");
  const newest = await page.$eval("#trace-list tbody tr", (tr) => tr.querySelector(".trace-model").textContent);
  check(newest === "mock-model-large", `the next call used ${newest}`);
  await step("next-call");

  check(problems.length === 0, `the browser logged problems:\n${problems.join("\n")}`);
  console.log("console first call walk passed");
} catch (error) {
  await reportFailure(error, { page, problems, wexo, shot });
} finally {
  await shutDown({ browser, wexo, upstream });
}
