// Opens the API page in headless Chromium, checks that every route is listed,
// runs "Try it out" on getLastHeader and on transfer (which must send only the
// required fields) against the devnode behind vgate, checks the answers and
// saves a screenshot.
//   node swagger.test.mjs BASE_URL SCREENSHOT.png
import { chromium } from "playwright-core";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [base, shot] = process.argv.slice(2);
if (!base || !shot) {
  console.error("usage: node swagger.test.mjs BASE_URL SCREENSHOT.png");
  process.exit(2);
}
const ROUTES = 26;      // paths of the route table
const OPERATIONS = 27;  // /v1/contract/invoke takes GET and POST

const profile = mkdtempSync(join(tmpdir(), "vgate-chromium-"));
const failures = [];
const check = (ok, what) => {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures.push(what);
};

let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    timeout: 60000,
    viewport: { width: 1280, height: 1000 },
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  const page = context.pages()[0] || (await context.newPage());
  page.setDefaultTimeout(20000);
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(String(e)));

  const res = await page.goto(`${base}/swagger/`, { waitUntil: "load" });
  check(res && res.status() === 200, `GET /swagger/ answers 200 (got ${res && res.status()})`);
  // The folder is either the page itself or a listing that links to it.
  if ((await page.locator("#swagger-ui").count()) === 0) {
    const link = page.locator('a[href="index.html"]');
    check((await link.count()) === 1, "/swagger/ links to index.html");
    await link.click();
    await page.waitForLoadState("load");
  }
  await page.waitForSelector(".opblock", { timeout: 20000 });
  const paths = await page.$$eval(".opblock .opblock-summary-path", (els) =>
    els.map((e) => e.getAttribute("data-path") || e.textContent.trim()));
  check(new Set(paths).size === ROUTES, `${ROUTES} routes listed (saw ${new Set(paths).size})`);
  check(paths.length === OPERATIONS, `${OPERATIONS} operations listed (saw ${paths.length})`);

  const op = page.locator("#operations-block-getLastHeader");
  await op.locator(".opblock-summary").first().click();
  await op.locator("button.try-out__btn").click();
  await op.locator("button.execute").click();
  const status = op.locator(".live-responses-table .response .response-col_status").first();
  await status.waitFor({ timeout: 20000 });
  const code = (await status.textContent()).trim();
  check(code.startsWith("200"), `Try it out answers 200 (got ${code})`);
  const bodyText = await op.locator(".live-responses-table .response-col_description pre").first().textContent();
  let header = null;
  try {
    header = JSON.parse(bodyText);
  } catch (e) {
    // reported below
  }
  check(header && typeof header.height === "number" && /^0x[0-9a-f]{64}$/.test(header.hash || ""),
        `the answer is the devnode's last header (got ${bodyText.slice(0, 120)})`);

  // "Try it out" on transfer: the document's examples fill the required
  // fields only, so with real addresses typed in the form sends nothing else
  // and the node takes the transfer.
  const accounts = await (await page.request.get(`${base}/v1/account/getAccounts`)).json();
  const from = accounts.wallets[0].acc.addr;
  const created = await page.request.post(`${base}/v1/account/createAccount`,
                                          { headers: { label: `browser-${Date.now()}` } });
  const to = (await created.json()).acc.addr;
  const tr = page.locator("#operations-account-transfer");
  await tr.locator(".opblock-summary").first().click();
  await tr.locator("button.try-out__btn").click();
  await tr.locator('tr[data-property-name="fromAddr"] input').fill(from);
  await tr.locator('tr[data-property-name="toAddr"] input').fill(to);
  const sent = page.waitForRequest((r) => r.url().endsWith("/v1/account/transfer"));
  await tr.locator("button.execute").click();
  const form = new URLSearchParams((await sent).postData() || "");
  const filled = [...form.entries()].filter(([, v]) => v !== "").map(([k]) => k).sort();
  check(JSON.stringify(filled) === JSON.stringify(["amount", "fromAddr", "toAddr"]),
        `transfer sends only the required fields (sent ${form.toString()})`);
  const trStatus = tr.locator(".live-responses-table .response .response-col_status").first();
  await trStatus.waitFor({ timeout: 20000 });
  const trBody = await tr.locator(".live-responses-table .response-col_description pre").first().textContent();
  let hash = null;
  try {
    hash = JSON.parse(trBody).hash;
  } catch (e) {
    // reported below
  }
  check(/^0x[0-9a-f]{64}$/.test(hash || ""), `transfer answers a hash (got ${trBody.slice(0, 120)})`);

  await op.scrollIntoViewIfNeeded();
  await page.screenshot({ path: shot, fullPage: false });
  console.log(`screenshot: ${shot}`);
  check(pageErrors.length === 0, `no script errors on the page ${pageErrors.join("; ")}`);

  // A gateway with ApiToken set: Try it out answers 401 until the token is
  // typed under Authorize, then the page sends it.
  const tokenBase = process.env.TOKEN_BASE;
  const token = process.env.TOKEN;
  if (tokenBase && token) {
    await page.goto(`${tokenBase}/swagger/index.html`, { waitUntil: "load" });
    await page.waitForSelector(".opblock", { timeout: 20000 });
    const tryHeader = async () => {
      const o = page.locator("#operations-block-getLastHeader");
      if ((await o.locator("button.execute").count()) === 0) {
        await o.locator(".opblock-summary").first().click();
        await o.locator("button.try-out__btn").click();
      }
      const answered = page.waitForResponse((r) => r.url().includes("/v1/block/getLastHeader"));
      await o.locator("button.execute").click();
      return (await answered).status();
    };
    check((await tryHeader()) === 401, "with ApiToken set, Try it out without the token answers 401");
    await page.locator(".auth-wrapper button.authorize").click();
    await page.locator(".modal-ux input").first().fill(token);
    await page.locator(".modal-ux button.modal-btn.authorize").click();
    await page.locator(".modal-ux button.btn-done").click();
    check((await tryHeader()) === 200, "with the token typed under Authorize, Try it out answers 200");
  }
} catch (e) {
  check(false, `page test ran to the end: ${e.message}`);
  try {
    const page = context && context.pages()[0];
    if (page) await page.screenshot({ path: shot.replace(/\.png$/, "-failed.png") });
  } catch (ignored) {
    // the failure above is what matters
  }
} finally {
  if (context) await context.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(failures.length ? `browser test: ${failures.length} check(s) failed` : "browser test: all checks passed");
process.exit(failures.length ? 1 : 0);
