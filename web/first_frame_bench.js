// Time from page load to the first frame in headless Chromium, against the desktop
// runtime's time from process start to its first frame, for one example; and the
// browser runtime's sizes, raw and gzipped.
//   node web/first_frame_bench.js DESKTOP_VOXA BROWSER_RUNTIME_DIR [EXAMPLE] [RUNS]
// Each page load is a fresh browser context, so nothing is cached between loads.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const zlib = require("zlib");
const { execFileSync, spawnSync } = require("child_process");
const { launchBrowser, serve } = require("./page_driver");

const [desktopArgument, runtimeArgument, example = "hello", runsArgument = "7"] = process.argv.slice(2);
if (!desktopArgument || !runtimeArgument) {
  console.error("usage: node web/first_frame_bench.js DESKTOP_VOXA BROWSER_RUNTIME_DIR [EXAMPLE] [RUNS]");
  process.exit(2);
}
const desktop = path.resolve(desktopArgument);
const runtimeFolder = path.resolve(runtimeArgument);
const runs = Number(runsArgument);
const project = path.resolve(__dirname, "..", "examples", example + ".json");

const summary = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return `best ${sorted[0].toFixed(0)} ms, median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} ms`;
};

function sizes() {
  for (const name of ["voxa.js", "voxa.wasm"]) {
    const bytes = fs.readFileSync(path.join(runtimeFolder, name));
    console.log(`${name}: ${bytes.length} bytes, ${zlib.gzipSync(bytes, { level: 9 }).length} gzipped`);
  }
}

// The desktop's first frame is taken as the whole run of one frame: start, load, the frame and shutdown.
function desktopRuns() {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const started = process.hrtime.bigint();
    const run = spawnSync(desktop, ["--headless", "-s", "--frames", "1", "--step", "0.016666", project]);
    if (run.status !== 0) throw new Error("the desktop run failed: " + run.stderr);
    times.push(Number(process.hrtime.bigint() - started) / 1e6);
  }
  return times;
}

async function pageRuns(work) {
  const site = path.join(work, "site");
  execFileSync(desktop, ["web", project, "-o", site, "--runtime", runtimeFolder], { stdio: "ignore" });
  const server = await serve(site);
  const browser = await launchBrowser(path.join(work, "profile"));
  const times = [];
  try {
    for (let i = 0; i < runs; i++) {
      const context = await browser.createBrowserContext();
      const page = await context.newPage();
      await page.goto(`http://127.0.0.1:${server.address().port}/index.html?sound=0`);
      await page.waitForFunction("window.voxaFirstFrameAt", { timeout: 60000, polling: 5 });
      times.push(await page.evaluate("window.voxaFirstFrameAt"));
      await context.close();
    }
  } finally {
    await browser.close();
    server.close();
  }
  return times;
}

(async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "voxa-first-frame-"));
  sizes();
  console.log(`desktop, ${example}, start to first frame (and exit): ${summary(desktopRuns())}`);
  console.log(`page, ${example}, navigation to first frame: ${summary(await pageRuns(work))}`);
  fs.rmSync(work, { recursive: true, force: true });
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
