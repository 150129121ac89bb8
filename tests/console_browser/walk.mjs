// Walks the Console of the built program in headless Chromium: the printed link signs in, an App
// is created and listed, an API key is shown once and then only by its prefix, a pending pairing
// request is approved on /pair, and a browser without the cookie sees the sign-in notice. Any page
// error, console error or failed load fails the walk.
import { spawn, execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [wexoPath, workFolder, chromiumPath] = process.argv.slice(2);
const require = createRequire(join(workFolder, "node_modules", "index.js"));
const puppeteer = require("puppeteer-core");

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function check(condition, message) {
  if (!condition) throw new Error(message);
}

async function waitFor(what, test, timeoutMs = 20000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const home = mkdtempSync(join(tmpdir(), "wexo-console-browser-"));
const port = await freePort();
const origin = `http://127.0.0.1:${port}`;
mkdirSync(join(home, ".wexo"));
writeFileSync(join(home, ".wexo", "config.toml"), `[server]\naddress = "${origin}"\n`);

let out = "";
let err = "";
const wexo = spawn(wexoPath, ["--server-only"], {
  env: { ...process.env, HOME: home, NO_COLOR: "1", CI: "true" },
  stdio: ["ignore", "pipe", "pipe"],
});
wexo.stdout.on("data", (chunk) => { out += chunk; });
wexo.stderr.on("data", (chunk) => { err += chunk; });

const problems = [];
let browser;
try {
  const link = await waitFor("the Console link", () => {
    const match = /Wexo Console: (\S+#console_token=[0-9a-f]{64})\n/.exec(out);
    return match && /wexo server listening/.test(out + err) ? match[1] : null;
  });
  check(link.startsWith(`${origin}/#console_token=`), `unexpected link ${link}`);

  browser = await puppeteer.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-dev-shm-usage"],
  });
  const watch = (page, name) => {
    page.on("pageerror", (error) => problems.push(`${name}: page error: ${error.message}`));
    page.on("console", (message) => {
      // The Server's own error answers, which the page shows, are not problems of the page.
      const answered = /^Failed to load resource: the server responded with a status of 4\d\d/.test(message.text()) &&
        (message.location()?.url || "").includes("/api/runtime/");
      if (message.type() === "error" && !answered) {
        problems.push(`${name}: console error: ${message.text()}`);
      }
    });
    page.on("requestfailed", (request) => problems.push(`${name}: failed load ${request.url()}: ${request.failure()?.errorText}`));
    page.on("response", (response) => {
      const url = new URL(response.url());
      if ((url.pathname.startsWith("/assets/") || url.pathname.startsWith("/brand/")) && response.status() !== 200) {
        problems.push(`${name}: asset ${url.pathname} answered ${response.status()}`);
      }
    });
    return page;
  };

  // The printed link signs in and leaves no token in the address.
  const page = watch(await browser.newPage(), "signed in");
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
  console.error(`wexo output:\n${out}\n${err}`);
  process.exitCode = 1;
} finally {
  if (browser) await browser.close();
  wexo.kill("SIGTERM");
  await new Promise((resolve) => wexo.once("exit", resolve));
  rmSync(home, { recursive: true, force: true });
}
