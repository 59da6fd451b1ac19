// Opens the API page in headless Chromium, checks that every route is listed,
// runs "Try it out" on every GET route and on the POSTs of the README tour
// (transfer must send only the required fields) against the devnode behind
// vgate, typing in values from earlier answers where the examples cannot hold
// them, checks that each answers without an error and saves a screenshot.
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
const ROUTES = 33;      // paths of the route table
const OPERATIONS = 34;  // /v1/contract/invoke takes GET and POST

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

  // The node's error text is an example answer only under its label.
  const labels = await op.locator(".responses-wrapper .examples-select option").allTextContents();
  check(labels.some((l) => l.includes("An error")), `the error example is labelled (saw ${labels.join("; ")})`);

  // "Try it out" and "Execute" on one operation, with `values` typed over the
  // examples (parameters by name; `body` for a raw body, in `media` when the
  // route takes several types). Answers the status and the parsed body.
  const tried = new Set();
  const tryOut = async (tag, id, method, path, values = {}, media = null) => {
    tried.add(id);
    const o = page.locator(`#operations-${tag}-${id}`);
    await o.scrollIntoViewIfNeeded();
    await o.locator(".opblock-summary").first().click();
    await o.locator("button.try-out__btn").click();
    if (media) await o.locator(".opblock-section-request-body select").first().selectOption(media);
    for (const [name, value] of Object.entries(values)) {
      if (name === "body") {
        await o.locator(".opblock-section-request-body textarea").first().fill(value);
        continue;
      }
      const row = o.locator(`tr[data-param-name="${name}"], tr[data-property-name="${name}"]`).first();
      if ((await row.locator("select").count()) > 0) await row.locator("select").first().selectOption(value);
      else await row.locator("input").first().fill(value);
    }
    const answered = page.waitForResponse(
      (r) => new URL(r.url()).pathname === path && r.request().method() === method);
    await o.locator("button.execute").click();
    const r = await answered;
    const text = await r.text();
    let body;
    try {
      body = JSON.parse(text);
    } catch (e) {
      body = undefined;
    }
    return { status: r.status(), text, body, request: r.request() };
  };
  // A non-error answer: 200 with JSON that is not a node error. An error comes
  // as one JSON string; the strings that are answers are hashes, raw hex and
  // task states. A refused deployment is an envelope with another status_code.
  const STATES = ["process", "success", "fail"];
  const answers = (what, a) => {
    const ok = a.status === 200 && a.body !== undefined &&
      (typeof a.body !== "string" || /^0x[0-9a-f]+$/.test(a.body) || STATES.includes(a.body)) &&
      !(a.body && a.body.isOK === false) && !(a.body && a.body.status_code && a.body.status_code !== "10000");
    check(ok, `${what} answers without an error (got ${a.status} ${a.text.replace(/\s+/g, " ").slice(0, 100)})`);
    return ok ? a.body : null;
  };

  // The README tour on the page, each value typed in from an earlier answer.
  const accounts = answers("getAccounts", await tryOut("account", "getAccounts", "GET", "/v1/account/getAccounts"));
  const from = accounts && accounts.wallets[0].acc.addr;
  const created = answers("createAccount", await tryOut("account", "createAccount", "POST",
                                                        "/v1/account/createAccount"));
  const to = created && created.acc.addr;

  // transfer: the document's examples fill the required fields only, so with
  // real addresses typed in the form sends nothing else and the node takes it.
  const sentTransfer = await tryOut("account", "transfer", "POST", "/v1/account/transfer",
                                    { fromAddr: from, toAddr: to });
  const form = new URLSearchParams(sentTransfer.request.postData() || "");
  const filled = [...form.entries()].filter(([, v]) => v !== "").map(([k]) => k).sort();
  check(JSON.stringify(filled) === JSON.stringify(["amount", "fromAddr", "toAddr"]),
        `transfer sends only the required fields (sent ${form.toString()})`);
  const hash = sentTransfer.body && sentTransfer.body.hash;
  check(/^0x[0-9a-f]{64}$/.test(hash || ""), `transfer answers a hash (got ${sentTransfer.text.slice(0, 120)})`);
  const balance = answers("getBalance", await tryOut("account", "getBalance", "GET", "/v1/account/getBalance",
                                                     { addr: to }));
  check(balance && balance.balance === "1.5000", `the new account holds 1.5 (got ${JSON.stringify(balance)})`);

  answers("getBlockList", await tryOut("block", "getBlockList", "GET", "/v1/block/getBlockList"));
  answers("getBlockHeaders", await tryOut("block", "getBlockHeaders", "GET", "/v1/block/getBlockHeaders"));
  const blockHash = answers("getBlockHashByHeight",
                            await tryOut("block", "getBlockHashByHeight", "GET", "/v1/block/getBlockHashByHeight"));
  const view = answers("getBlockViewByHash", await tryOut("block", "getBlockViewByHash", "GET",
                                                          "/v1/block/getBlockViewByHash",
                                                          { blockHash: blockHash && blockHash.hash }));
  check(view && view.head && view.head.height === 0, `the block at height 0 by its hash (got ${JSON.stringify(view)})`);

  const tx = answers("queryTxByHash", await tryOut("tx", "queryTxByHash", "GET", "/v1/tx/queryTxByHash",
                                                   { txHash: hash }));
  check(tx && JSON.stringify(tx).includes(to), "queryTxByHash shows the transfer to the new account");
  const txStatus = answers("getTxStatus", await tryOut("tx", "getTxStatus", "GET", "/v1/tx/getTxStatus",
                                                       { txHash: hash }));
  check(txStatus && txStatus.state === "included", `getTxStatus finds the transfer included (got ${JSON.stringify(txStatus)})`);
  answers("queryTxByAddr", await tryOut("tx", "queryTxByAddr", "GET", "/v1/tx/queryTxByAddr", { addr: to }));
  const raw = answers("sendTx", await tryOut("tx", "sendTx", "POST", "/v1/tx/sendTX", {}, "text/plain"));
  check(/^0x[0-9a-f]{64}$/.test(raw || ""), `sendTx answers a hash (got ${raw})`);

  const org = answers("invoke createOrg", await tryOut("contract", "invoke", "POST", "/v1/contract/invoke"));
  check(/^0x[0-9a-f]{64}$/.test(org || ""), `createOrg answers a hash (got ${org})`);
  const queried = answers("invokeQuery", await tryOut("contract", "invokeQuery", "GET", "/v1/contract/invoke",
                                                      { orgId: "o1" }));
  check(queried && queried.orgId === "o1", `queryOrgById finds the example's organisation (got ${JSON.stringify(queried)})`);

  answers("lock", await tryOut("wallet", "lock", "POST", "/v1/wallet/lock"));
  answers("unLock", await tryOut("wallet", "unLock", "POST", "/v1/wallet/unLock"));
  answers("walletStatus", await tryOut("wallet", "walletStatus", "GET", "/v1/wallet/walletStatus"));
  answers("walletListTxs", await tryOut("wallet", "walletListTxs", "GET", "/v1/wallet/walletListTxs"));
  answers("getPeers", await tryOut("peer", "getPeers", "GET", "/v1/peer/getPeers"));

  // A deployment to no server starts a task; its state is a task state.
  const deployed = answers("deployChain", await tryOut("server", "deployChain", "POST", "/v1/server/deployChain"));
  const taskId = deployed && deployed.result && deployed.result.TaskID;
  answers("getTaskStatus", await tryOut("task", "getTaskStatus", "GET", "/v1/task/getTaskStatus", { taskId }));
  const detail = answers("getTaskDetail", await tryOut("task", "getTaskDetail", "GET", "/v1/task/getTaskDetail",
                                                       { taskId }));
  check(detail && detail.TaskID === taskId && detail.kind === "deploy",
        `getTaskDetail shows the deployment (got ${JSON.stringify(detail)})`);

  // The event streams are read as a browser reads them: EventSource on the
  // page's own origin (Try it out would wait for an answer that never ends).
  // devnode makes a block every second.
  const firstEvent = (url, type) =>
    page.evaluate(
      ([u, t]) =>
        new Promise((resolve) => {
          const es = new EventSource(u);
          const timer = setTimeout(() => { es.close(); resolve({ error: "no event in 10 s" }); }, 10000);
          es.addEventListener(t, (e) => { clearTimeout(timer); es.close(); resolve({ id: e.lastEventId, data: e.data }); });
        }),
      [url, type]);
  const streamed = await firstEvent("/v1/events/headers", "header");
  const streamedData = streamed.data ? JSON.parse(streamed.data) : {};
  check(streamed.id !== undefined && String(streamedData.height) === streamed.id,
        `EventSource receives a header with its height as id (got ${JSON.stringify(streamed)})`);
  tried.add("streamHeaders");
  const block = await firstEvent("/v1/events/blocks?detail=true", "block");
  check(block.data && JSON.parse(block.data).block !== undefined, `EventSource receives a block (got ${block.error || "its id " + block.id})`);
  tried.add("streamBlocks");
  const end = await firstEvent(`/v1/events/tx?txHash=0x${"0".repeat(63)}1&waitSeconds=1`, "end");
  check(end.data === '{"state":"notFound"}', `EventSource receives the end of a transaction stream (got ${JSON.stringify(end)})`);
  tried.add("streamTx");
  const settled = await firstEvent(`/v1/task/watchTask?taskId=${taskId}`, "end");
  check(settled.data === '{"TaskStatus":"success"}', `EventSource follows the deployment to its end (got ${JSON.stringify(settled)})`);
  tried.add("watchTask");

  // Every GET operation of the document was tried above (getLastHeader first).
  tried.add("getLastHeader");
  const doc = await (await page.request.get(`${base}/swagger/openapi.json`)).json();
  const gets = Object.values(doc.paths).flatMap((p) => (p.get ? [p.get.operationId] : []));
  const untried = gets.filter((id) => !tried.has(id));
  check(gets.length > 0 && untried.length === 0, `every GET route is tried (not: ${untried.join(", ")})`);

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
