// Walks the Console of the built program in headless Chromium: the printed link signs in, an App
// is created and listed, an API key is shown once and then only by its prefix, a pending pairing
// request is approved on /pair, and a browser without the cookie sees the sign-in notice. Any page
// error, console error or failed load fails the walk.
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { createServer as createHttpServer } from "node:http";
import { join } from "node:path";
import { check, clickWhenShown, launchBrowser, replaceText, startWexo, waitForText, watch as watchPage } from "./harness.mjs";

// An OpenAI-compatible provider on loopback that answers the Server's probe and records it.
function startModels() {
  const seen = [];
  const server = createHttpServer((request, response) => {
    seen.push({ method: request.method, url: request.url, authorization: request.headers.authorization || "" });
    request.resume();
    response.writeHead(200, { "content-type": "application/json" });
    response.end(JSON.stringify({ object: "list", data: [{ id: "mock-model", object: "model" }] }));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => {
    resolve({ server, seen, url: `http://127.0.0.1:${server.address().port}` });
  }));
}

const models = await startModels();
const run = await startWexo();
const { home, origin, api } = run;
const port = new URL(origin).port;

const problems = [];
let browser;
try {
  const link = run.link;
  check(link.startsWith(`${origin}/#console_token=`), `unexpected link ${link}`);

  browser = await launchBrowser();
  const watch = (page, name) => watchPage(page, name, problems);

  // The printed link signs in and leaves no token in the address.
  const page = watch(await browser.newPage(), "signed in");
  page.on("dialog", (dialog) => dialog.accept());
  await page.goto(link, { waitUntil: "networkidle0" });
  await page.waitForSelector("#app-list table, #app-list p:not(.muted)", { timeout: 20000 }).catch(() => {});
  check(!(await page.$("#sign-in-notice")), "the signed-in page shows the sign-in notice");
  check(!page.url().includes("console_token"), `the token stayed in the address: ${page.url()}`);
  const cookies = await page.cookies();
  const session = cookies.find((cookie) => cookie.name === "wexo_console_session");
  check(session && session.httpOnly && session.sameSite === "Strict", "no HttpOnly SameSite=Strict session cookie");

  // Creating "My App" lists my-app.
  await page.type('input[name="name"]', "My App");
  await page.click('form button[type="submit"]');
  await page.waitForFunction(() => [...document.querySelectorAll(".app-slug")].some((e) => e.textContent === "my-app"),
    { timeout: 20000 });

  // Every section of the App opens without a page error or an error answer.
  for (const section of ["overview", "devices", "agents", "providers", "deployments", "api", "logs", "settings"]) {
    await page.goto(`${origin}/apps/my-app/${section}`, { waitUntil: "networkidle0" });
    await page.waitForSelector(`#section-${section}`, { timeout: 20000 });
    const shown = await page.$$eval(".panel.error", (panels) => panels.map((panel) => panel.textContent));
    check(shown.length === 0, `the ${section} section shows errors: ${shown.join("; ")}`);
  }

  // Its api section shows a new key once, and only its prefix after a reload.
  await page.goto(`${origin}/apps/my-app/api`, { waitUntil: "networkidle0" });
  await page.waitForSelector("#api-key-list");
  await page.type('input[name="name"]', "browser key");
  await page.click('form button[type="submit"]');
  await page.waitForSelector("#new-api-key", { timeout: 20000 });
  const key = (await page.$eval("#new-api-key", (e) => e.textContent)).trim();
  check(key.length === 72, `the new key is ${key.length} characters`);
  await page.reload({ waitUntil: "networkidle0" });
  await page.waitForSelector("#api-key-list .key-prefix", { timeout: 20000 });
  check(!(await page.$("#new-api-key")), "the key is shown again after a reload");
  const prefix = await page.$eval("#api-key-list .key-prefix", (e) => e.textContent);
  check(prefix.length > 0 && key.startsWith(prefix) && prefix.length < key.length, `prefix ${prefix} of ${key}`);
  check(!(await page.content()).includes(key), "the whole key is still on the page");

  // --- Profiles and their versions, edited through the page and checked through the API. ---
  await page.goto(`${origin}/apps/my-app/agents`, { waitUntil: "networkidle0" });
  await page.waitForSelector("#new-profile");
  await page.type('#new-profile input[name="name"]', "Support Bot");
  await page.type('#new-profile input[name="description"]', "First draft");
  await page.click('#new-profile button[type="submit"]');
  await page.waitForSelector("#profile-support-bot", { timeout: 20000 });
  const profiles = await api("GET", "/v1/apps/my-app/profiles");
  const created = profiles.profiles.find((p) => p.slug === "support-bot");
  check(created && created.name === "Support Bot" && created.description === "First draft",
    `the new profile: ${JSON.stringify(profiles)}`);
  const profilePath = `/v1/apps/my-app/profiles/${created.id}`;

  await replaceText(page, '#profile-form input[name="name"]', "Support Agent");
  await replaceText(page, '#profile-form input[name="description"]', "Answers questions");
  await page.click('#profile-form button[type="submit"]');
  await waitForText(page, "#profile-editor-message", "Saved.");
  let detail = await api("GET", profilePath);
  check(detail.profile.name === "Support Agent" && detail.profile.description === "Answers questions" &&
    detail.profile.slug === "support-bot", `the edited profile: ${JSON.stringify(detail.profile)}`);
  const firstVersion = detail.profile.activeVersionId;

  // A new version from the editor's content as JSON (behind "Advanced"), with its change summary.
  await page.click("#advanced-version summary");
  // The editor fills the textarea once it has loaded the live version's content.
  await page.waitForFunction(() => document.querySelector('#new-version textarea[name="content"]')?.value.trim() !== "", { timeout: 20000 });
  const content = JSON.parse(await page.$eval('#new-version textarea[name="content"]', (e) => e.value));
  content.runtime = { generation: { temperature: 0.5 } };
  content.persona = { files: { "SOUL.md": "Be kind." } };
  await replaceText(page, '#new-version textarea[name="content"]', JSON.stringify(content));
  await page.type('#new-version input[name="changeSummary"]', "warmer");
  await page.click('#new-version button[type="submit"]');
  await waitForText(page, "#profile-editor-message", "Created version 2.");
  detail = await api("GET", profilePath);
  const second = detail.versions.map((v) => v.version).find((v) => v.versionNumber === 2);
  check(second && second.changeSummary === "warmer" && second.runtime.generation.temperature === 0.5 &&
    second.persona.files["SOUL.md"] === "Be kind.", `the new version: ${JSON.stringify(detail.versions)}`);
  check(detail.profile.activeVersionId === firstVersion, "a new version went live by itself");

  // A version the Server refuses: its message is shown and nothing is stored. The editor has
  // loaded again after the create; it fills the textarea once "Advanced" opens.
  await page.click("#advanced-version summary");
  await page.waitForFunction(() => document.querySelector('#new-version textarea[name="content"]')?.value.trim() !== "", { timeout: 20000 });
  content.runtime = { generation: { maxTokens: 0 } };
  await replaceText(page, '#new-version textarea[name="content"]', JSON.stringify(content));
  await page.click('#new-version button[type="submit"]');
  await waitForText(page, "#profile-editor-message .panel.error", "runtime.generation.maxTokens must be between 1 and 32768");
  // Content that is not JSON is refused by the page itself.
  await replaceText(page, '#new-version textarea[name="content"]', "{ not json");
  await page.click('#new-version button[type="submit"]');
  await waitForText(page, "#profile-editor-message .panel.error", "The version content is not valid JSON.");
  check((await api("GET", profilePath)).versions.length === 2, "a refused version was stored");

  // Version 2 has no capability, so it cannot be made live: the page says why and changes nothing.
  await page.click('#profile-support-bot button[data-version="2"][data-verb="activate"]');
  await page.waitForSelector("#profile-editor-message .panel.error", { timeout: 20000 });
  check((await api("GET", profilePath)).profile.activeVersionId === firstVersion, "the refused go-live changed the profile");
  // Archiving version 2.
  await page.click('#profile-support-bot button[data-version="2"][data-verb="archive"]');
  await waitForText(page, "#profile-editor-message", "Version 2 archived.");
  detail = await api("GET", profilePath);
  check(detail.versions.find((v) => v.version.versionNumber === 2).version.archivedAt, "version 2 is not archived");

  // Archiving the profile takes it off the list.
  await page.click("#profile-support-bot button.danger");
  await page.waitForFunction(() => !document.querySelector("#profile-support-bot"), { timeout: 20000 });
  check(!(await api("GET", "/v1/apps/my-app/profiles")).profiles.some((p) => p.slug === "support-bot"),
    "the archived profile is still listed");

  // --- An agent a device advertises is imported, archived, and restored. ---
  const deployments = await api("GET", "/v1/apps/my-app/deployments");
  const development = deployments.deployments.find((d) => d.isPrimary);
  const gateway = `gw-browser-${randomUUID().slice(0, 8)}`;
  const agents = JSON.stringify([{ id: "helper", name: "Helper", metadata: { providerKey: "openclaw-main" } }]);
  execFileSync("sqlite3", [join(home, ".wexo", "wexo.sqlite"),
    `INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status, agents) VALUES ` +
    `(randomblob(16), '${gateway}', randomblob(16), 'connected', '${agents}');` +
    `INSERT INTO runtime_deployment_gateways (deployment_id, gateway_id) VALUES ` +
    `(X'${development.id.replaceAll("-", "")}', '${gateway}');`]);
  await page.goto(`${origin}/apps/my-app/agents`, { waitUntil: "networkidle0" });
  await page.waitForSelector('#candidate-list button[data-agent="helper"]', { timeout: 20000 });
  check((await page.$eval('#candidate-list button[data-agent="helper"]', (e) => e.textContent)) === "Import",
    "the advertised agent is not offered for import");
  await page.click('#candidate-list button[data-agent="helper"]');
  await waitForText(page, "#candidate-message", "Imported Helper.");
  const imported = (await api("GET", "/v1/apps/my-app/profiles")).profiles.find((p) => p.name === "Helper");
  check(imported, "the imported agent has no profile");
  await page.waitForSelector(`#profile-list button[data-profile="${imported.slug}"]`, { timeout: 20000 });
  await page.click(`#profile-list button[data-profile="${imported.slug}"]`);
  await page.waitForSelector(`#profile-${imported.slug} button.danger`, { timeout: 20000 });
  await page.click(`#profile-${imported.slug} button.danger`);
  await page.waitForFunction(() => document.querySelector('#candidate-list button[data-agent="helper"]')?.textContent === "Restore",
    { timeout: 20000 });
  check(!(await api("GET", "/v1/apps/my-app/profiles")).profiles.some((p) => p.id === imported.id), "the agent was not archived");
  await page.click('#candidate-list button[data-agent="helper"]');
  await waitForText(page, "#candidate-message", "Restored Helper.");
  check((await api("GET", "/v1/apps/my-app/profiles")).profiles.some((p) => p.id === imported.id), "the agent was not restored");

  // --- Providers: one is added and edited; the Server probes it at its base URL. ---
  await page.goto(`${origin}/apps/my-app/providers`, { waitUntil: "networkidle0" });
  await page.waitForSelector("#new-provider");
  await page.select('#new-provider select[name="adapter"]', "openai-compatible");
  await page.type('#new-provider input[name="name"]', "Local Models");
  await page.type('#new-provider input[name="baseUrl"]', `${models.url}/v1`);
  await page.type('#new-provider input[name="token"]', "sk-browser-first");
  await page.click('#new-provider button[type="submit"]');
  await waitForText(page, "#provider-message", "Local Models: online");
  let providers = (await api("GET", "/v1/apps/my-app/providers")).providers;
  const provider = providers.find((p) => p.name === "Local Models");
  check(provider && provider.providerType === "openai-compatible" && provider.baseUrl === `${models.url}/v1` &&
    provider.status === "online" && provider.secretKeys.includes("token"), `the new provider: ${JSON.stringify(providers)}`);
  check(models.seen.some((r) => r.url === "/v1/models" && r.authorization === "Bearer sk-browser-first"),
    `the probe: ${JSON.stringify(models.seen)}`);
  check(!(await page.content()).includes("sk-browser-first"), "the provider's key is on the page");

  await clickWhenShown(page, `#provider-list button[data-edit="${provider.providerKey}"]`);
  await page.waitForSelector("#provider-form");
  await replaceText(page, '#provider-form input[name="name"]', "Renamed Models");
  await page.type('#provider-form input[name="token"]', "sk-browser-second");
  await page.click('#provider-form button[type="submit"]');
  await waitForText(page, "#provider-message", "Renamed Models: online");
  providers = (await api("GET", "/v1/apps/my-app/providers")).providers;
  check(providers.some((p) => p.providerKey === provider.providerKey && p.name === "Renamed Models"),
    `the edited provider: ${JSON.stringify(providers)}`);
  check(models.seen.some((r) => r.authorization === "Bearer sk-browser-second"), "the edited key was not used");

  // --- Deployments: one is created; a second of the same name is refused and the refusal shown. ---
  await page.goto(`${origin}/apps/my-app/deployments`, { waitUntil: "networkidle0" });
  await page.waitForSelector("#new-deployment");
  await page.type('#new-deployment input[name="name"]', "staging");
  await page.select('#new-deployment select[name="traceMode"]', "full");
  await page.click('#new-deployment input[name="remoteInvocationEnabled"]');
  await page.click('#new-deployment button[type="submit"]');
  await waitForText(page, "#deployment-message", "Created staging.");
  await page.waitForFunction(() => [...document.querySelectorAll(".deployment-name")].some((e) => e.textContent === "staging"),
    { timeout: 20000 });
  const staging = (await api("GET", "/v1/apps/my-app/deployments")).deployments.find((d) => d.name === "staging");
  check(staging && !staging.isPrimary && staging.traceMode === "full" && staging.remoteInvocationEnabled === true &&
    staging.configSyncEnabled === true, `the new deployment: ${JSON.stringify(staging)}`);
  await page.type('#new-deployment input[name="name"]', "staging");
  await page.click('#new-deployment button[type="submit"]');
  await page.waitForSelector("#deployment-message .panel.error", { timeout: 20000 });
  check((await api("GET", "/v1/apps/my-app/deployments")).deployments.filter((d) => d.name === "staging").length === 1,
    "a second deployment of the same name was stored");
  // Its row enrolls a device for it and promotes it: both name the deployment as its routes take it.
  const stagingRow = await page.evaluateHandle(() => [...document.querySelectorAll("#section-deployments tbody tr")]
    .find((tr) => tr.querySelector(".deployment-name")?.textContent === "staging"));
  const [enrollButton] = await stagingRow.$$("xpath/.//button[text()='Enroll a device']");
  await enrollButton.click();
  await waitForText(page, "#deployment-message pre", '"deployment": "staging"');
  check((await page.$eval("#deployment-message pre", (e) => e.textContent)).includes("enrollmentToken"), "no enrollment token");
  const [promote] = await stagingRow.$$("xpath/.//button[text()='Promote']");
  await promote.click();
  await page.waitForFunction(() => [...document.querySelectorAll("#section-deployments tbody tr")].some((tr) =>
    tr.querySelector(".deployment-name")?.textContent === "staging" && tr.children[1].textContent === "yes"), { timeout: 20000 });
  const promoted = (await api("GET", "/v1/apps/my-app/deployments")).deployments;
  check(promoted.find((d) => d.name === "staging").isPrimary && !promoted.find((d) => d.name === "development").isPrimary,
    `the promotion: ${JSON.stringify(promoted)}`);
  // The development deployment's settings are changed from its row.
  await page.click('#section-deployments button[data-settings="development"]');
  await page.waitForSelector("#deployment-form");
  await page.select('#deployment-form select[name="traceMode"]', "off");
  await page.click('#deployment-form input[name="configSyncEnabled"]');
  await page.click('#deployment-form button[type="submit"]');
  await waitForText(page, "#deployment-message", "Saved development.");
  const changed = (await api("GET", "/v1/apps/my-app/deployments")).deployments.find((d) => d.name === "development");
  check(changed.traceMode === "off" && changed.configSyncEnabled === false && changed.remoteInvocationEnabled === false,
    `the changed settings: ${JSON.stringify(changed)}`);

  // A pending pairing request put in the database is approved on /pair?request=<id>.
  const id = randomUUID();
  const machine = `machine-${id.slice(0, 8)}`;
  execFileSync("sqlite3", [join(home, ".wexo", "wexo.sqlite"),
    `INSERT INTO agent_gateway_machines (machine_id, public_key) VALUES ('${machine}', 'key-${id}');` +
    `INSERT INTO agent_gateway_pairing_requests (id, machine_id, expires_at) VALUES (X'${id.replaceAll("-", "")}', '${machine}', '2099-01-01T00:00:00.000Z');`]);
  await page.goto(`${origin}/pair?request=${id}`, { waitUntil: "networkidle0" });
  await page.waitForSelector("#approve", { timeout: 20000 });
  check((await page.$eval("#pairing-status", (e) => e.textContent)) === "pending", "the request is not pending");
  await page.click("#approve");
  await page.waitForFunction(() => document.querySelector("#pairing-status")?.textContent === "approved", { timeout: 20000 });

  // A guest claim link: the admin key cannot claim, so the page says an account is needed.
  await page.goto(`${origin}/pair#claim_token=wexo_claim_example`, { waitUntil: "networkidle0" });
  await page.waitForFunction(() => document.body.textContent.includes("needs a signed-in account"), { timeout: 20000 });
  check(!page.url().includes("claim_token"), `the claim token stayed in the address: ${page.url()}`);
  // The enrollment fragment of a pairing web link shows the wexo:// link.
  await page.goto(`${origin}/pair#server=http%3A%2F%2F127.0.0.1%3A${port}&token=enroll-example`, { waitUntil: "networkidle0" });
  const enroll = await page.$eval("#enroll-link", (e) => e.getAttribute("href"));
  check(enroll.startsWith("wexo://gateway/enroll?server=") && enroll.includes("token=enroll-example"), `enroll link ${enroll}`);

  // A busy answer with retry-after is shown with its wait. The Server's own routes send no
  // retry-after, so the browser's network layer answers this one call.
  const busy = watch(await browser.newPage(), "busy answer");
  await busy.setRequestInterception(true);
  busy.on("request", (request) => {
    if (new URL(request.url()).pathname === "/api/runtime/apps") {
      request.respond({ status: 429, headers: { "retry-after": "7" }, contentType: "application/json",
        body: JSON.stringify({ error: { code: "BACKPRESSURE", message: "agent gateway is busy" } }) });
    } else {
      request.continue();
    }
  });
  await busy.goto(`${origin}/apps`, { waitUntil: "networkidle0" });
  await waitForText(busy, ".panel.error", "agent gateway is busy Try again in 7 s.");
  await busy.close();

  // A browser without the cookie sees the sign-in notice.
  const other = await browser.createBrowserContext();
  const stranger = watch(await other.newPage(), "without cookie");
  await stranger.goto(`${origin}/apps`, { waitUntil: "networkidle0" });
  await stranger.waitForSelector("#sign-in-notice", { timeout: 20000 });
  check(!(await stranger.content()).includes("my-app"), "the App list reached a browser without the cookie");
  await other.close();

  check(problems.length === 0, `the browser logged problems:\n${problems.join("\n")}`);
  console.log("console browser walk passed");
} catch (error) {
  console.error(error.stack || String(error));
  if (problems.length) console.error(problems.join("\n"));
  console.error(`wexo output:\n${run.out}\n${run.err}`);
  process.exitCode = 1;
} finally {
  if (browser) await browser.close();
  models.server.close();
  await run.stop();
}
