// The traps of a new user's first ten minutes, walked on the page as that user would: a double click
// on Create App, Add provider, Create profile and Create key makes one object each; the provider form
// starts on OpenAI-compatible, and a probe that fails says what to try (an LM Studio URL entered as
// OpenClaw, a base URL without /v1); a chat capability without a model cannot be saved; "Make live"
// on a version whose test failed asks first and, declined, leaves the live version; the Console's
// own test runs are marked in Logs and a lookup that finds nothing says only that; a revoked key's
// row holds no stray "null"; the Overview shows the first call. Screenshots go to screenshots/traps.
import { createServer } from "node:http";
import {
  check, clickText, DESKTOP, launchBrowser, reportFailure, screenshots, shutDown, startUpstream, startWexo, waitForText,
  watch,
} from "./harness.mjs";

// A server that speaks the OpenAI API under /v1 only, as LM Studio does: its model list answers,
// its chat answers 500 (the model failed to load), and every other path, /health and /models
// included, answers 404.
function startLmStudioLike() {
  const server = createServer((request, response) => {
    request.resume();
    const json = (status, body) => {
      response.writeHead(status, { "content-type": "application/json" });
      response.end(JSON.stringify(body));
    };
    if (request.method === "GET" && request.url === "/v1/models") {
      json(200, { object: "list", data: [{ id: "lm-model", object: "model" }] });
    } else if (request.method === "POST" && request.url === "/v1/chat/completions") {
      json(500, { error: { message: "Failed to load model lm-model" } });
    } else {
      json(404, { error: `Unexpected endpoint or method. (${request.method} ${request.url})` });
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => {
    resolve({ server, url: `http://127.0.0.1:${server.address().port}` });
  }));
}

const problems = [];
const upstream = await startUpstream(["mock-model"]);
const lmStudio = await startLmStudioLike();
const wexo = await startWexo();
const { origin, api } = wexo;
const shot = screenshots("traps");
let browser;
let page;
try {
  browser = await launchBrowser();
  page = watch(await browser.newPage(), "traps", problems);
  await page.setViewport(DESKTOP);
  // Every confirmation is recorded and answered with `confirming`.
  const dialogs = [];
  let confirming = true;
  page.on("dialog", (dialog) => {
    dialogs.push(dialog.message());
    (confirming ? dialog.accept() : dialog.dismiss()).catch(() => {});
  });
  // A double click on the element of `selector` whose first click's request has already been
  // answered when the second click comes (a local Server answers within the double-click time),
  // at the same place on the screen; then whatever the two sent settles.
  const doubleClick = async (selector) => {
    const box = await (await page.waitForSelector(selector)).boundingBox();
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    await page.mouse.click(x, y, { count: 1 });
    await page.waitForNetworkIdle({ idleTime: 50 });
    await page.mouse.move(x, y);
    await page.mouse.down({ clickCount: 2 });
    await page.mouse.up({ clickCount: 2 });
    await page.waitForNetworkIdle({ idleTime: 300 });
  };
  const section = async (name) => {
    await clickText(page, "nav.sections a", name);
    await page.waitForSelector(`#section-${name.toLowerCase()}`);
    await page.waitForNetworkIdle({ idleTime: 200 });
  };

  await page.goto(wexo.link, { waitUntil: "networkidle0" });
  await page.waitForSelector("#app-list");

  // Create App, double-clicked: one App.
  await page.type('#new-app input[name="name"]', "Trap App");
  await doubleClick('#new-app button[type="submit"]');
  await waitForText(page, "#app-list", "trap-app");
  const apps = (await api("GET", "/v1/apps")).apps.filter((a) => a.name === "Trap App");
  check(apps.length === 1, `a double click on Create App made ${apps.length} Apps`);
  await shot(page, "app-created");
  await clickText(page, "#app-list a", "Trap App");
  await page.waitForSelector("#getting-started");

  // The provider form starts on OpenAI-compatible, with a URL of that kind as its example.
  await section("Providers");
  await page.waitForSelector("#new-provider");
  check(await page.$eval('#new-provider select[name="adapter"]', (e) => e.value) === "openai-compatible",
    "the provider form does not start on OpenAI-compatible");
  const example = await page.$eval('#new-provider input[name="baseUrl"]', (e) => e.placeholder);
  check(/\/v1\)$/.test(example), `the base URL example: ${example}`);
  await shot(page, "provider-form");

  // LM Studio's URL entered as OpenClaw: the probe's failure says what it looks like.
  const providersPath = "/v1/apps/trap-app/providers";
  const forget = async (name) => {
    const provider = (await api("GET", providersPath)).providers.find((p) => p.name === name);
    await api("DELETE", `${providersPath}/${encodeURIComponent(provider.providerKey)}`);
  };
  await page.select('#new-provider select[name="adapter"]', "openclaw");
  check((await page.$eval('#new-provider input[name="baseUrl"]', (e) => e.placeholder)).includes(":18789"),
    "the OpenClaw form shows another kind of URL as its example");
  await page.type('#new-provider input[name="name"]', "Claw Guess");
  await page.type('#new-provider input[name="baseUrl"]', `${lmStudio.url}/v1`);
  await page.click('#new-provider button[type="submit"]');
  await waitForText(page, "#provider-message", "Claw Guess: offline");
  await waitForText(page, "#provider-hint", "This looks like an OpenAI-compatible server");
  await shot(page, "provider-openclaw-guess");
  await forget("Claw Guess");

  // The same server without /v1: its 404 asks whether the URL ends in /v1.
  await page.select('#new-provider select[name="adapter"]', "openai-compatible");
  await page.type('#new-provider input[name="name"]', "No Version");
  await page.type('#new-provider input[name="baseUrl"]', lmStudio.url);
  await page.click('#new-provider button[type="submit"]');
  await waitForText(page, "#provider-message", "No Version: offline");
  await waitForText(page, "#provider-hint", "does the URL end in /v1?");
  await shot(page, "provider-without-v1");
  await forget("No Version");

  // Add provider, double-clicked: one provider. Then the LM Studio-like server at /v1, whose chat fails.
  await page.type('#new-provider input[name="name"]', "Local Models");
  await page.type('#new-provider input[name="baseUrl"]', `${upstream.url}/v1`);
  await doubleClick('#new-provider button[type="submit"]');
  await waitForText(page, "#provider-message", "Local Models: online");
  const added = (await api("GET", providersPath)).providers.filter((p) => p.name === "Local Models");
  check(added.length === 1, `a double click on Add provider made ${added.length} providers`);
  await page.type('#new-provider input[name="name"]', "LM Studio");
  await page.type('#new-provider input[name="baseUrl"]', `${lmStudio.url}/v1`);
  await page.click('#new-provider button[type="submit"]');
  await waitForText(page, "#provider-message", "LM Studio: online");
  check(!(await page.$("#provider-hint")), "an online provider shows a hint");
  const local = added[0].providerKey;
  const studio = (await api("GET", providersPath)).providers.find((p) => p.name === "LM Studio").providerKey;

  // A profile whose chat capability has no model cannot be created: the field says what is missing.
  await section("Agents");
  await page.waitForSelector('#new-profile select[name="model"] option[value="mock-model"]');
  await page.type('#new-profile input[name="name"]', "Helper");
  await page.select('#new-profile select[name="provider"]', local);
  await page.waitForSelector('#new-profile select[name="model"]:not([disabled]) option[value="mock-model"]');
  await page.$eval('#new-profile select[name="model"]', (select) => {
    select.value = [...select.options].find((o) => o.textContent === "Another model…").value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
  await page.click('#new-profile button[type="submit"]');
  await waitForText(page, "#profile-message .panel.error", "The chat capability has no model");
  await waitForText(page, "#new-profile .model-hint.error", "Chat needs a model");
  check((await api("GET", "/v1/apps/trap-app/profiles")).profiles.length === 0, "a profile without a model was created");
  await shot(page, "profile-without-model");

  // With the model chosen, Create profile double-clicked: one profile, live at once.
  await page.select('#new-profile select[name="model"]', "mock-model");
  await doubleClick('#new-profile button[type="submit"]');
  await page.waitForSelector("#profile-helper");
  const profiles = (await api("GET", "/v1/apps/trap-app/profiles")).profiles;
  check(profiles.length === 1, `a double click on Create profile made ${profiles.length} profiles`);
  const profilePath = `/v1/apps/trap-app/profiles/${profiles[0].id}`;
  const firstLive = (await api("GET", profilePath)).profile.activeVersionId;

  // Version 2 on the LM Studio-like server: its test fails, so "Make live" asks; declined, version 1 stays.
  await page.select('#new-version select[name="provider"]', studio);
  await page.waitForSelector('#new-version select[name="model"]:not([disabled]) option[value="lm-model"]');
  await page.select('#new-version select[name="model"]', "lm-model");
  await page.click('#new-version button[type="submit"]');
  await waitForText(page, "#profile-editor-message", "Created version 2.");
  await waitForText(page, "#profile-test button", "Run test on version 2");
  await page.click('#profile-test button[type="submit"]');
  await page.waitForSelector("#profile-test-result .panel.error");
  confirming = false;
  await page.click('#profile-helper button[data-version="2"][data-verb="activate"]');
  await waitForText(page, "#profile-editor-message", "Version 2 was not made live.");
  confirming = true;
  const asked = dialogs.at(-1) || "";
  check(asked.includes("Version 2 failed its last test") && asked.includes("Cancel keeps version 1 live"),
    `the question before making a failed version live: ${asked}`);
  check((await api("GET", profilePath)).profile.activeVersionId === firstLive, "the declined go-live changed the live version");
  await shot(page, "make-live-declined");

  // Create key, double-clicked: one key, and the one shown is that key.
  await section("API");
  await page.type('#section-api input[name="name"]', "first key");
  await doubleClick('#section-api form button[type="submit"]');
  await page.waitForSelector("#new-api-key");
  const keys = (await api("GET", "/v1/apps/trap-app/api-keys")).apiKeys;
  const key = (await page.$eval("#new-api-key", (e) => e.textContent)).trim();
  check(keys.length === 1 && key.startsWith(keys[0].keyPrefix), `a double click on Create key made ${keys.length} keys`);

  // The first call, with that key, through the App's route.
  const called = await fetch(`${origin}/trap-app/v1/chat/completions`, {
    method: "POST",
    headers: { authorization: `Bearer ${key}`, "content-type": "application/json" },
    body: JSON.stringify({ model: "helper", messages: [{ role: "user", content: "Hello" }] }),
  });
  check(called.status === 200, `the first call answered ${called.status}: ${await called.text()}`);
  const requestId = called.headers.get("x-wexo-invocation-id");

  // The Overview shows that call instead of asking for a first one.
  await section("Overview");
  await page.waitForSelector("#latest-call");
  await waitForText(page, "#latest-call .call-status", "completed");
  check(/^\d+ ms$/.test(await page.$eval("#latest-call .call-latency", (e) => e.textContent)), "the call's latency");
  check((await page.$eval("#latest-call .call-time", (e) => e.textContent)).trim() !== "", "the call's time");
  check(!(await page.$eval("#section-overview", (e) => e.textContent)).includes("Make your first call"),
    "the Overview still asks for a first call");
  await shot(page, "overview-after-call");

  // Logs: the failed test run is marked as the Console's; the App's call is not.
  await section("Logs");
  await page.waitForSelector("#trace-list tbody tr");
  const rows = await page.$$eval("#trace-list tbody tr", (trs) => trs.map((tr) => ({
    marked: Boolean(tr.querySelector(".test-mark")), status: tr.querySelector(".trace-status")?.textContent,
  })));
  check(rows.length === 2 && rows.filter((r) => r.marked).length === 1 && rows.find((r) => r.marked).status !== "completed" &&
    rows.find((r) => !r.marked).status === "completed", `the log rows: ${JSON.stringify(rows)}`);
  await shot(page, "logs-marked");
  // A lookup that finds nothing says only that.
  const unknown = "00000000-0000-4000-8000-000000000000";
  check(unknown !== requestId, "the made-up id is the call's");
  await page.type("#trace-lookup input", unknown);
  await page.click('#trace-lookup button[type="submit"]');
  await waitForText(page, "#trace-list", `No request of this App has the id ${unknown}.`);
  check(!(await page.$eval("#trace-list", (e) => e.textContent)).includes("No requests yet"),
    "a lookup that found nothing says the App has no requests");
  await shot(page, "lookup-none");

  // The revoked key's row holds no stray "null".
  await section("API");
  await page.waitForSelector("#api-key-list button.danger");
  await clickText(page, "#api-key-list button", "Revoke");
  await waitForText(page, "#api-key-list", "revoked");
  const row = await page.$eval("#api-key-list tbody tr", (tr) => tr.textContent);
  check(!row.includes("null"), `the revoked key's row: ${row}`);
  await shot(page, "key-revoked");

  // The Deployments page says what a deployment and a runtime release are.
  await section("Deployments");
  await waitForText(page, "#deployments-about", "A runtime release is");
  await shot(page, "deployments");

  check(problems.length === 0, `the browser logged problems:\n${problems.join("\n")}`);
  console.log("console traps walk passed");
} catch (error) {
  await reportFailure(error, { page, problems, wexo, shot });
} finally {
  lmStudio.server.close();
  await shutDown({ browser, wexo, upstream });
}
