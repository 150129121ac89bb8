// Every Server call the Console makes, made from the page: keys renamed, revoked and deleted,
// runtime releases published and activated, a device removed from a deployment, the request log
// paged, looked up by trace id and by request id, a trace's scores, the provider catalog, bindings
// and endpoints listed. Each call the page sends through /api/runtime/ is recorded; the walk fails
// when one of the Console's calls was never made, or when the page made a call outside that list.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import {
  check, clickText, clickWhenShown, DESKTOP, launchBrowser, reportFailure, screenshots, shutDown, startUpstream, startWexo,
  waitForText, watch,
} from "./harness.mjs";

// The Console's calls, as method and path after /api/runtime/ ({} stands for one path segment).
const CONTRACT = [
  "GET status", "GET apps", "GET provider-adapters", "POST apps", "DELETE apps/{}",
  "GET apps/{}/profiles", "GET apps/{}/profiles/{}", "POST apps/{}/profiles", "PATCH apps/{}/profiles/{}",
  "DELETE apps/{}/profiles/{}", "POST apps/{}/profiles/{}/versions", "POST apps/{}/profiles/{}/source/sync",
  "POST apps/{}/profiles/{}/versions/{}/activate", "POST apps/{}/profiles/{}/versions/{}/archive",
  "POST apps/{}/profiles/{}/test",
  "GET apps/{}/agents", "GET apps/{}/agent-candidates", "POST apps/{}/agents/import", "POST apps/{}/agents/{}/restore",
  "GET apps/{}/bindings", "GET apps/{}/endpoints", "GET apps/{}/agent-gateways",
  "GET apps/{}/api-keys", "POST apps/{}/api-keys", "PATCH apps/{}/api-keys/{}", "DELETE apps/{}/api-keys/{}",
  "POST apps/{}/api-keys/{}/revoke",
  "GET apps/{}/providers", "POST apps/{}/providers", "PATCH apps/{}/providers/{}", "DELETE apps/{}/providers/{}",
  "POST apps/{}/providers/{}/test", "GET apps/{}/provider-catalog",
  "GET apps/{}/traces", "GET apps/{}/traces/{}/spans", "GET apps/{}/traces/{}/scores",
  "GET apps/{}/deployments", "POST apps/{}/deployments", "PATCH apps/{}/deployments/{}",
  "POST apps/{}/deployments/{}/promote", "POST apps/{}/deployments/{}/agent-gateway-enrollments",
  "POST apps/{}/deployments/{}/runtime-releases/{}/activate", "DELETE apps/{}/deployments/{}/agent-gateways/{}",
  "GET apps/{}/runtime-releases", "POST apps/{}/runtime-releases",
  "POST agent-gateways/{}/revoke", "POST guest/claim",
];
function callOf(method, path) {
  const pieces = path.split("/");
  return CONTRACT.find((entry) => {
    const [m, pattern] = entry.split(" ");
    const parts = pattern.split("/");
    return m === method && parts.length === pieces.length && parts.every((part, i) => part === "{}" || part === pieces[i]);
  }) || null;
}

const problems = [];
const made = new Set();
const outside = [];
const upstream = await startUpstream(["mock-model"]);
const wexo = await startWexo();
const { origin, api, home } = wexo;
const shot = screenshots("contract");
let browser;
let page;
try {
  browser = await launchBrowser();
  page = watch(await browser.newPage(), "contract", problems);
  await page.setViewport(DESKTOP);
  page.on("dialog", (dialog) => dialog.accept());
  page.on("request", (request) => {
    const url = new URL(request.url());
    if (!url.pathname.startsWith("/api/runtime/")) return;
    const call = callOf(request.method(), url.pathname.slice("/api/runtime/".length));
    if (call) made.add(call); else outside.push(`${request.method()} ${url.pathname}`);
  });
  const slug = "contract-app";
  const base = `${origin}/${slug}/v1`;

  // An App with a provider, a chat profile and a key, through the forms.
  await page.goto(wexo.link, { waitUntil: "networkidle0" });
  await page.waitForSelector("#app-list");
  await page.type('input[name="name"]', "Contract App");
  await page.click('form button[type="submit"]');
  await clickText(page, "#app-list a", "Contract App");
  await page.waitForSelector("#getting-started");
  await page.click("#step-provider a");
  await page.waitForSelector("#new-provider");
  await page.select('#new-provider select[name="adapter"]', "openai-compatible");
  await page.type('#new-provider input[name="name"]', "Mock");
  await page.type('#new-provider input[name="baseUrl"]', `${upstream.url}/v1`);
  await page.click('#new-provider button[type="submit"]');
  await waitForText(page, "#provider-message", "Mock: online");
  await page.waitForSelector("#provider-catalog");
  await clickWhenShown(page, '#provider-list button[data-test]');
  await waitForText(page, "#provider-message", "1 model: mock-model");
  // A spare provider is renamed and deleted.
  await page.select('#new-provider select[name="adapter"]', "openai-compatible");
  await page.type('#new-provider input[name="name"]', "Spare");
  await page.type('#new-provider input[name="baseUrl"]', `${upstream.url}/v1`);
  await page.click('#new-provider button[type="submit"]');
  await waitForText(page, "#provider-message", "Spare: online");
  const spare = (await api("GET", `/v1/apps/${slug}/providers`)).providers.find((p) => p.name === "Spare").providerKey;
  await clickWhenShown(page, `#provider-list button[data-edit="${spare}"]`);
  await page.waitForSelector("#provider-form");
  await page.$eval('#provider-form input[name="name"]', (e) => { e.value = "Spare Renamed"; });
  await page.click('#provider-form button[type="submit"]');
  await waitForText(page, "#provider-message", "Spare Renamed: online");
  await page.waitForSelector(`#provider-list button[data-edit="${spare}"]`);
  await page.$$eval("#provider-list tbody tr", (rows, key) => rows.find((tr) => tr.textContent.includes(key))
    .querySelector("button.danger").click(), spare);
  await page.waitForFunction((key) => !document.querySelector(`#provider-list button[data-edit="${key}"]`), { timeout: 20000 }, spare);
  await clickText(page, "nav.sections a", "Agents");
  await page.waitForSelector('#new-profile select[name="model"] option[value="mock-model"]');
  await page.type('#new-profile input[name="name"]', "Answers");
  await page.click('#new-profile button[type="submit"]');
  await page.waitForSelector("#profile-answers");
  // Its details saved, the version on screen tested, a second version made live, a third archived.
  await page.type('#profile-form input[name="description"]', "Answers questions");
  await page.click('#profile-form button[type="submit"]');
  await waitForText(page, "#profile-editor-message", "Saved.");
  await page.click('#profile-test button[type="submit"]');
  await waitForText(page, "#profile-test-result", "Hello from the mock.");
  for (const number of [2, 3]) {
    await page.waitForSelector('#new-version select[name="model"] option[value="mock-model"]');
    await page.click('#new-version button[type="submit"]');
    await waitForText(page, "#profile-editor-message", `Created version ${number}.`);
  }
  await page.click('#profile-answers button[data-version="2"][data-verb="activate"]');
  await waitForText(page, "#profile-editor-message", "Version 2 is live.");
  await page.click('#profile-answers button[data-version="3"][data-verb="archive"]');
  await waitForText(page, "#profile-editor-message", "Version 3 archived.");
  await waitForText(page, "#section-agents", "No bindings yet.");
  await waitForText(page, "#section-agents", "No endpoints yet.");
  await shot(page, "agents");

  // Keys: two made; one renamed, one revoked, then deleted.
  await clickText(page, "nav.sections a", "API");
  await page.waitForSelector("#api-key-list");
  const keys = [];
  for (const name of ["kept", "dropped"]) {
    await page.$eval('#section-api input[name="name"]', (e) => { e.value = ""; });
    await page.type('#section-api input[name="name"]', name);
    await page.click('#section-api form button[type="submit"]');
    await waitForText(page, "#api-key-list", name);
    keys.push((await page.$eval("#new-api-key", (e) => e.textContent)).trim());
  }
  const prefixOf = async (name) => (await api("GET", `/v1/apps/${slug}/api-keys`)).apiKeys.find((k) => k.name === name).keyPrefix;
  const kept = await prefixOf("kept");
  await page.click(`#api-key-list [data-key="${kept}"] button[data-action="rename"]`);
  await page.$eval(".rename-key input", (e) => { e.value = ""; });
  await page.type(".rename-key input", "production");
  await page.click('.rename-key button[type="submit"]');
  await waitForText(page, "#api-key-message", "Renamed to production.");
  const dropped = await prefixOf("dropped");
  await clickText(page, `#api-key-list [data-key="${dropped}"] button`, "Revoke");
  await waitForText(page, "#api-key-list", "revoked");
  await clickText(page, `#api-key-list [data-key="${dropped}"] button`, "Delete");
  await page.waitForFunction((p) => !document.querySelector(`#api-key-list [data-key="${p}"]`), { timeout: 20000 }, dropped);
  const listed = (await api("GET", `/v1/apps/${slug}/api-keys`)).apiKeys;
  check(listed.length === 1 && listed[0].name === "production", `the keys left: ${JSON.stringify(listed)}`);
  await shot(page, "keys");
  const key = keys[0];

  // 101 calls and the test run: more than a page of the request log.
  for (let round = 0; round < 11; round += 1) {
    await Promise.all(Array.from({ length: round === 10 ? 1 : 10 }, () => fetch(`${base}/chat/completions`, {
      method: "POST",
      headers: { authorization: `Bearer ${key}`, "content-type": "application/json" },
      body: JSON.stringify({ model: "answers", messages: [{ role: "user", content: "Hi" }] }),
    }).then(async (response) => check(response.status === 200, `a call answered ${response.status}: ${await response.text()}`))));
  }
  const all = (await api("GET", `/v1/apps/${slug}/traces?limit=200`)).traces;
  const oldest = all.at(-1);
  // The application scores its oldest call.
  const feedback = await fetch(`${base}/traces/${oldest.requestId}/feedback`, {
    method: "POST",
    headers: { authorization: `Bearer ${key}`, "content-type": "application/json" },
    body: JSON.stringify({ event: "OUTPUT_ACCEPTED", outcome: "pass", message: "useful" }),
  });
  check(feedback.status === 201, `the feedback answered ${feedback.status}: ${await feedback.text()}`);

  // Logs: a page of 100, the older page, back; the oldest found by its trace id with its score.
  await clickText(page, "nav.sections a", "Logs");
  await page.waitForSelector("#older-traces");
  check((await page.$$("#trace-list tbody tr")).length === 100, "the first page is not 100 requests");
  await page.click("#older-traces");
  await page.waitForSelector("#newer-traces");
  const older = await page.$$eval("#trace-list tbody tr", (rows) => rows.length);
  check(older === all.length - 100 && !(await page.$("#older-traces")), `the older page holds ${older} of ${all.length} requests`);
  const listText = await page.$eval("#trace-list", (e) => e.textContent);
  check(!listText.startsWith("null"), `the request log starts with "null": ${listText.slice(0, 80)}`);
  await shot(page, "logs-older");
  await page.click("#newer-traces");
  await page.waitForFunction(() => document.querySelectorAll("#trace-list tbody tr").length === 100, { timeout: 20000 });
  await page.type("#trace-lookup input", oldest.id);
  await page.click('#trace-lookup button[type="submit"]');
  await waitForText(page, "#trace-list", "Found by trace id.");
  await page.waitForSelector("#trace-detail");
  await waitForText(page, "#trace-scores", "application");
  await waitForText(page, "#trace-detail", oldest.requestId);
  await shot(page, "trace-scores");
  // By request id, and an id no request has.
  await page.$eval("#trace-lookup input", (e) => { e.value = ""; });
  await page.type("#trace-lookup input", oldest.requestId);
  await page.click('#trace-lookup button[type="submit"]');
  await waitForText(page, "#trace-list", "Found by request id.");
  await page.$eval("#trace-lookup input", (e) => { e.value = ""; });
  await page.type("#trace-lookup input", "00000000-0000-4000-8000-000000000000");
  await page.click('#trace-lookup button[type="submit"]');
  await waitForText(page, "#trace-list", "No request of this App has the id");

  // Releases: one published from the live profile, activated on the development deployment.
  await clickText(page, "nav.sections a", "Deployments");
  await page.waitForSelector("#publish-release");
  // A second deployment: created, its settings changed, a device enrollment made for it.
  await page.type('#new-deployment input[name="name"]', "staging");
  await page.click('#new-deployment button[type="submit"]');
  await waitForText(page, "#deployment-message", "Created staging.");
  await page.click('#section-deployments button[data-settings="staging"]');
  await page.waitForSelector("#deployment-form");
  await page.click('#deployment-form input[name="remoteInvocationEnabled"]');
  await page.click('#deployment-form button[type="submit"]');
  await waitForText(page, "#deployment-message", "Saved staging.");
  await page.$$eval("#deployment-list tbody tr", (rows) => [...rows.find((tr) => tr.textContent.startsWith("staging"))
    .querySelectorAll("button")].find((b) => b.textContent === "Enroll a device").click());
  await waitForText(page, "#deployment-message", "enrollmentToken");
  await page.click('#publish-release button[type="submit"]');
  await waitForText(page, "#release-message", "Published release");
  const published = Number(/Published release (\d+)/.exec(await page.$eval("#release-message", (e) => e.textContent))[1]);
  // Going live made the releases before it; the older one is activated again from its row.
  const earlier = published - 1;
  check(earlier >= 1, `release ${published} has none before it`);
  await page.click(`#release-list button[data-activate="${earlier}"]`);
  await waitForText(page, "#release-message", `Release ${earlier} is active on development.`);
  await page.click(`#release-list button[data-activate="${published}"]`);
  await waitForText(page, "#release-message", `Release ${published} is active on development.`);
  const development = (await api("GET", `/v1/apps/${slug}/deployments`)).deployments.find((d) => d.name === "development");
  check(development.activeReleaseVersion === published, `the development deployment: ${JSON.stringify(development)}`);
  const release = (await api("GET", `/v1/apps/${slug}/runtime-releases`)).releases.find((r) => r.version === published);
  check(release.manifest.agents.some((a) => a.id === "answers"), `the release: ${JSON.stringify(release)}`);

  // Two devices held by the deployment: one is removed from it, the other revoked on Devices.
  const sql = (text) => execFileSync("sqlite3", [join(home, ".wexo", "wexo.sqlite"), text]);
  const deploymentId = `X'${development.id.replaceAll("-", "")}'`;
  const agents = JSON.stringify([{ id: "helper", name: "Helper", metadata: { providerKey: "openclaw-main" } }]);
  for (const gateway of ["gw-contract-laptop", "gw-contract-phone"]) {
    sql(`INSERT INTO agent_gateway_machines (machine_id, public_key) VALUES ('m-${gateway}', 'key-${gateway}');` +
      `INSERT INTO agent_gateway_authorizations (gateway_id, machine_id, token_prefix, token_hash, token_expires_at) ` +
      `VALUES ('${gateway}', 'm-${gateway}', 'wexo_gw', randomblob(32), '2099-01-01T00:00:00.000Z');` +
      `INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status, agents) VALUES ` +
      `(randomblob(16), '${gateway}', randomblob(16), 'connected', '${agents}');` +
      `INSERT INTO runtime_deployment_gateways (deployment_id, gateway_id) VALUES (${deploymentId}, '${gateway}');`);
  }
  const removed = "gw-contract-laptop";
  await page.reload({ waitUntil: "networkidle0" });
  await page.waitForSelector(`#deployment-list li[data-gateway="${removed}"] button`);
  await shot(page, "deployments");
  await page.click(`#deployment-list li[data-gateway="${removed}"] button`);
  await waitForText(page, "#deployment-message", `Removed ${removed} from development.`);
  check(!(await api("GET", `/v1/apps/${slug}/deployments`)).deployments.find((d) => d.name === "development")
    .gatewayIds.includes(removed), "the device is still assigned");

  // An agent a device brings is imported, synced from its source, archived and restored.
  await clickText(page, "nav.sections a", "Agents");
  await page.waitForSelector('#candidate-list button[data-agent="helper"]');
  await page.click('#candidate-list button[data-agent="helper"]');
  await waitForText(page, "#candidate-message", "Imported Helper.");
  const imported = (await api("GET", `/v1/apps/${slug}/profiles`)).profiles.find((p) => p.name === "Helper");
  await page.waitForSelector(`#profile-list button[data-profile="${imported.slug}"]`);
  await page.click(`#profile-list button[data-profile="${imported.slug}"]`);
  await page.waitForSelector(`#profile-${imported.slug}`);
  await clickText(page, `#profile-${imported.slug} button`, "Sync from source");
  await page.waitForSelector("#profile-editor-message p, #profile-editor-message .panel");
  await clickText(page, `#profile-${imported.slug} button`, "Archive profile");
  await page.waitForFunction(() => document.querySelector('#candidate-list button[data-agent="helper"]')?.textContent === "Restore",
    { timeout: 20000 });
  await page.click('#candidate-list button[data-agent="helper"]');
  await waitForText(page, "#candidate-message", "Restored Helper.");
  await shot(page, "agents-imported");

  await clickText(page, "nav.sections a", "Devices");
  await page.waitForSelector("#section-devices button.danger");
  await page.click("#section-devices button.danger");
  await waitForText(page, "#device-message", "Revoked.");
  const phone = (await api("GET", "/v1/agent-gateways")).agentGateways?.find((g) => g.gatewayId === "gw-contract-phone");
  check(!phone || phone.status !== "active", `the revoked device: ${JSON.stringify(phone)}`);
  await shot(page, "devices");

  // The second deployment is promoted; a guest claim link is tried (the admin key cannot claim).
  await clickText(page, "nav.sections a", "Deployments");
  await page.waitForSelector("#deployment-list");
  await page.$$eval("#deployment-list tbody tr", (rows) => [...rows.find((tr) => tr.textContent.startsWith("staging"))
    .querySelectorAll("button")].find((b) => b.textContent === "Promote").click());
  await page.waitForFunction(() => [...document.querySelectorAll("#deployment-list tbody tr")].some((tr) =>
    tr.querySelector(".deployment-name")?.textContent === "staging" && tr.children[1].textContent === "yes"), { timeout: 20000 });
  await page.goto(`${origin}/pair#claim_token=wexo_claim_example`, { waitUntil: "networkidle0" });
  await page.waitForFunction(() => document.body.textContent.includes("needs a signed-in account"), { timeout: 20000 });
  await page.goto(`${origin}/apps/${slug}/settings`, { waitUntil: "networkidle0" });

  // The App is deleted from its settings.
  await clickText(page, "nav.sections a", "Settings");
  await clickText(page, "#section-settings button", "Delete App");
  await page.waitForSelector("#app-list");
  check(!(await api("GET", "/v1/apps")).apps.some((a) => a.slug === slug), "the App was not deleted");

  const missing = CONTRACT.filter((call) => !made.has(call));
  check(missing.length === 0, `the page never made: ${missing.join(", ")}`);
  check(outside.length === 0, `the page called outside the Console's calls: ${outside.join(", ")}`);
  check(problems.length === 0, `the browser logged problems:\n${problems.join("\n")}`);
  console.log(`console contract walk passed; calls made: ${made.size} of ${CONTRACT.length}`);
} catch (error) {
  await reportFailure(error, { page, problems, wexo, shot });
} finally {
  await shutDown({ browser, wexo, upstream });
}
