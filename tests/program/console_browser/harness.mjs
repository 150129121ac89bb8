// What the Console's browser walks share: the built program on a fresh home, the mock upstream
// program, Debian's headless Chromium with every page problem recorded, waiting helpers, the
// Server's own API for checks, and screenshots at a desktop and a phone size.
import { spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const [wexoPath, workFolder, chromiumPath, upstreamPath] = process.argv.slice(2);
export const require = createRequire(join(workFolder, "node_modules", "index.js"));
const puppeteer = require("puppeteer-core");

export const DESKTOP = { width: 1280, height: 800 };
// The phone size changes only the viewport: emulating touch would make Chromium reload the page.
export const PHONE = { width: 390, height: 844 };

export function check(condition, message) {
  if (!condition) throw new Error(message);
}

export async function waitFor(what, test, timeoutMs = 20000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Sets a field's value as a person would leave it (the page reads it on submit).
export async function replaceText(page, selector, text) {
  await page.$eval(selector, (element, value) => {
    element.value = value;
    element.dispatchEvent(new Event("input", { bubbles: true }));
  }, text);
}

export async function waitForText(page, selector, text, timeout = 20000) {
  try {
    await page.waitForFunction((where, what) => [...document.querySelectorAll(where)].some((e) => e.textContent.includes(what)),
      { timeout }, selector, text);
  } catch (error) {
    const shown = await page.$$eval(selector, (all) => all.map((e) => e.textContent)).catch(() => []);
    throw new Error(`no ${selector} shows "${text}"; it shows: ${JSON.stringify(shown).slice(0, 2000)}`);
  }
}

// Clicks the element of `selector` once the page shows it: a list the page loads again after a
// form's answer can come a moment after the answer's message.
export async function clickWhenShown(page, selector, timeout = 20000) {
  await page.waitForSelector(selector, { timeout });
  await page.click(selector);
}

// Clicks the element of `selector` whose text is exactly `text`.
export async function clickText(page, selector, text) {
  await page.waitForFunction((where, what) => [...document.querySelectorAll(where)].some((e) => e.textContent.trim() === what),
    { timeout: 20000 }, selector, text);
  await page.$$eval(selector, (all, what) => all.find((e) => e.textContent.trim() === what).click(), text);
}

// The built program, Server only, on a home of its own, with the admin key the checks use.
export async function startWexo() {
  const home = mkdtempSync(join(tmpdir(), "wexo-console-browser-"));
  const adminKey = `console-browser-admin-${randomUUID()}`;
  mkdirSync(join(home, ".wexo"));
  // Port 0: the Server binds a free port and names it in its listening line.
  writeFileSync(join(home, ".wexo", "config.toml"), `[server]\naddress = "http://127.0.0.1:0"\n`);
  const run = { home, adminKey, out: "", err: "" };
  run.process = spawn(wexoPath, ["--server-only"], {
    env: { ...process.env, HOME: home, NO_COLOR: "1", CI: "true", WEXO_ADMIN_KEY: adminKey },
    stdio: ["ignore", "pipe", "pipe"],
  });
  run.process.stdout.on("data", (chunk) => { run.out += chunk; });
  run.process.stderr.on("data", (chunk) => { run.err += chunk; });
  const port = await waitFor("the listening line", () => {
    const match = /wexo server listening addr=127\.0\.0\.1:([0-9]+)\n/.exec(run.out);
    return match ? match[1] : null;
  });
  const origin = `http://127.0.0.1:${port}`;
  run.origin = origin;
  run.link = await waitFor("the Console link", () => {
    const match = /Wexo Console: (\S+#console_token=[0-9a-f]{64})\n/.exec(run.out);
    return match ? match[1] : null;
  });
  // The Server's own API with the admin key: what the page did is checked here.
  run.api = async (method, path, body) => {
    const response = await fetch(origin + path, {
      method,
      headers: { authorization: `Wexo ${adminKey}`, ...(body === undefined ? {} : { "content-type": "application/json" }) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${path} answered ${response.status}: ${text}`);
    return text === "" ? null : JSON.parse(text);
  };
  run.stop = async () => {
    run.process.kill("SIGTERM");
    await new Promise((resolve) => run.process.once("exit", resolve));
    rmSync(home, { recursive: true, force: true });
  };
  return run;
}

// The mock OpenAI-compatible server of tests/support, listing `models`.
export async function startUpstream(models) {
  check(upstreamPath, "the mock upstream program was not given");
  const child = spawn(upstreamPath, models, { stdio: ["pipe", "pipe", "inherit"] });
  let out = "";
  child.stdout.on("data", (chunk) => { out += chunk; });
  const url = await waitFor("the mock upstream", () => /mock upstream: (\S+)\n/.exec(out)?.[1]);
  return {
    url,
    stop: async () => {
      child.kill("SIGTERM");
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once("exit", resolve)));
    },
  };
}

export async function launchBrowser() {
  return puppeteer.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-dev-shm-usage"],
  });
}

// Records page errors, console errors and failed loads of `page` in `problems`.
export function watch(page, name, problems) {
  page.on("pageerror", (error) => problems.push(`${name}: page error: ${error.message}`));
  page.on("console", (message) => {
    // The Server's own error answers, which the page shows, are not problems of the page.
    const answered = /^Failed to load resource: the server responded with a status of [45]\d\d/.test(message.text()) &&
      (message.location()?.url || "").includes("/api/runtime/");
    if (message.type() === "error" && !answered) problems.push(`${name}: console error: ${message.text()}`);
  });
  page.on("requestfailed", (request) => problems.push(`${name}: failed load ${request.method()} ${request.url()}: ${request.failure()?.errorText}`));
  page.on("response", (response) => {
    const url = new URL(response.url());
    if ((url.pathname.startsWith("/assets/") || url.pathname.startsWith("/brand/")) && response.status() !== 200) {
      problems.push(`${name}: asset ${url.pathname} answered ${response.status()}`);
    }
  });
  return page;
}

// Screenshots of the page as it is, at the desktop and at the phone size, into the work folder:
// screenshots/<walk>/<step number>-<name>-<width>.png. The page is left at the desktop size, and
// a page that is wider than the phone's screen fails the walk.
export function screenshots(walk) {
  const folder = join(workFolder, "screenshots", walk);
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  let step = 0;
  const shot = async (page, name) => {
    step += 1;
    const prefix = join(folder, `${String(step).padStart(2, "0")}-${name}`);
    await page.screenshot({ path: `${prefix}-1280.png`, fullPage: true });
    await page.setViewport(PHONE);
    await new Promise((resolve) => setTimeout(resolve, 100));
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    await page.screenshot({ path: `${prefix}-390.png`, fullPage: true });
    await page.setViewport(DESKTOP);
    check(overflow <= 1, `step ${name}: the page is ${overflow} px wider than a 390 px screen`);
  };
  // The page as a failed step left it, to see why.
  shot.failed = (page) => page && page.screenshot({ path: join(folder, "failed.png"), fullPage: true }).catch(() => {});
  return shot;
}

// A failed walk: the page as it was left, the error, what the browser logged and the program said.
export async function reportFailure(error, { page, problems, wexo, shot }) {
  await shot.failed(page);
  console.error(error.stack || String(error));
  if (problems.length) console.error(problems.join("\n"));
  console.error(`wexo output:\n${wexo.out}\n${wexo.err}`);
  process.exitCode = 1;
}

// Ends what a walk started, whatever happened.
export async function shutDown({ browser, wexo, upstream }) {
  if (browser) await browser.close();
  await wexo.stop();
  await upstream.stop();
}

// Fails when a form on screen offers a JSON text field outside a closed "Advanced" part: the walk
// must get along with what the forms show.
export async function checkNoJsonNeeded(page, step) {
  const open = await page.$$eval("textarea", (areas) => areas.filter((a) => !a.closest("details:not([open])") &&
    a.getClientRects().length > 0).length);
  check(open === 0, `step ${step} shows a JSON text field`);
}
