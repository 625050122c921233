// Every example, packaged with `voxa web`, served on 127.0.0.1 with no special
// headers and played in headless Chromium: its last frame must match the golden
// picture the desktop tests hold, and its state after the same frames must be the
// desktop runtime's (numbers within a relative tolerance).
//   node web/browser_test.js DESKTOP_VOXA BROWSER_RUNTIME_DIR [NAME...]
// Prints one line per case and "N passed, N failed"; exits 1 when any failed.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const { execFileSync } = require("child_process");
const { PNG } = require("pngjs");
const { launchBrowser, serve } = require("./page_driver");

const source = path.resolve(__dirname, "..");
const [desktopArgument, runtimeArgument, ...only] = process.argv.slice(2);
if (!desktopArgument || !runtimeArgument) {
  console.error("usage: node web/browser_test.js DESKTOP_VOXA BROWSER_RUNTIME_DIR [NAME...]");
  process.exit(2);
}
const desktop = path.resolve(desktopArgument);
const runtimeFolder = path.resolve(runtimeArgument);

// Pictures may differ by rounding between GPUs; states only by float formatting.
const kPicture = { channel: 24, badFraction: 0.01, alpha: false };
const kRelativeTolerance = 1e-4;
const kAbsoluteTolerance = 1e-5;
// Chromium runs a page's frames at the display's rate; the longest game is 1070 frames.
const kPageTimeoutMs = 180000;

const pressSpace = "frame 25 key down 0x20\nframe 26 key up 0x20\n";
const steerAndFire = "frame 1 mouse 80 80\nframe 1 key down 0x20\nframe 100000 key up 0x20\n";
// name, project, the runtime's options, a replay (text, or a file of examples/), the golden picture.
const kCases = [
  { name: "hello", frames: 120, step: 0.016666, golden: "tests/golden/examples/hello" },
  { name: "clear_color_cycle", size: "320x180", frames: 3, step: 0.5, golden: "tests/golden/examples/clear_color_cycle" },
  { name: "scripted_shapes", size: "320x180", frames: 5, step: 0.1, golden: "tests/golden/examples/scripted_shapes" },
  { name: "reflex", size: "320x180", frames: 5, step: 0.1, golden: "tests/golden/examples/reflex_waiting" },
  { name: "reflex", label: "reflex-pressed", size: "320x180", frames: 27, step: 0.1, replayText: pressSpace, golden: "examples/reflex" },
  {
    name: "title_screen", frames: 30, step: 0.0333, golden: "tests/golden/examples/title_screen",
    tolerance: { channel: 16, badFraction: 1 / 200, alpha: true },
  },
  { name: "mesh_garden", size: "320x180", frames: 40, step: 0.1, golden: "tests/render/golden/example_mesh_garden" },
  { name: "blobs", size: "320x180", frames: 40, step: 0.1, golden: "tests/render/golden/example_blobs" },
  {
    name: "rock_dodge", size: "160x90", frames: 150, step: 0.0333333, replayText: steerAndFire,
    golden: "tests/render/golden/example_rock_dodge",
  },
  { name: "music_and_sounds", frames: 60, step: 0.016666 },
  // A built project plays as its text does.
  {
    name: "rock_dodge", label: "rock_dodge-built", binary: true, size: "160x90", frames: 150, step: 0.0333333,
    replayText: steerAndFire, golden: "tests/render/golden/example_rock_dodge",
  },
  { name: "breakout", frames: 1070, step: 0.0166667, replayFile: "examples/breakout.input", golden: "tests/golden/examples/breakout" },
];

function runtimeOptions(example, replayPath) {
  const options = ["--frames", String(example.frames), "--step", String(example.step)];
  if (example.size) options.push("--size", example.size);
  if (replayPath) options.push("--replay-input", replayPath);
  return options;
}

function replayOf(example) {
  if (example.replayText) return example.replayText;
  if (example.replayFile) return fs.readFileSync(path.join(source, example.replayFile), "utf8");
  return null;
}

// The project as the case ships it: the example's text, or its binary form built here.
function projectOf(example, work) {
  const text = path.join(source, "examples", example.name + ".json");
  if (!example.binary) return text;
  const binary = path.join(work, example.name + ".dat");
  if (!fs.existsSync(binary)) execFileSync(desktop, ["build", text, "-o", binary], { stdio: ["ignore", "ignore", "pipe"] });
  return binary;
}

function desktopState(example, work) {
  const project = projectOf(example, work);
  const replay = replayOf(example);
  const replayPath = path.join(work, "desktop.input");
  if (replay !== null) fs.writeFileSync(replayPath, replay);
  const statePath = path.join(work, "desktop.state.txt");
  const options = ["--headless", "-s", ...runtimeOptions(example, replay !== null && replayPath), "--dump-state", statePath];
  execFileSync(desktop, [...options, project], { stdio: ["ignore", "ignore", "pipe"] });
  return fs.readFileSync(statePath, "utf8");
}

function comparePictures(actual, expected, tolerance) {
  if (actual.width !== expected.width || actual.height !== expected.height)
    return `the picture is ${actual.width}x${actual.height}, the golden one ${expected.width}x${expected.height}`;
  const channels = tolerance.alpha ? 4 : 3;
  let bad = 0;
  for (let i = 0; i < actual.data.length; i += 4) {
    for (let c = 0; c < channels; c++) {
      if (Math.abs(actual.data[i + c] - expected.data[i + c]) > tolerance.channel) {
        bad++;
        break;
      }
    }
  }
  const allowed = Math.floor(tolerance.badFraction * actual.width * actual.height);
  return bad > allowed ? `${bad} pixels differ by more than ${tolerance.channel} levels (${allowed} allowed)` : null;
}

// The window's and GPU objects' handles are the platform's own numbers.
const kPlatformKeys = new Set(["WindowHandle", "Handle"]);

// The first difference between two state dumps, or null.
function compareStates(actual, expected, where = "$") {
  if (typeof expected === "number" && typeof actual === "number") {
    const allowed = Math.max(kAbsoluteTolerance, kRelativeTolerance * Math.abs(expected));
    return Math.abs(actual - expected) <= allowed ? null : `${where}: ${actual} in the page, ${expected} on the desktop`;
  }
  if (typeof expected !== typeof actual || Array.isArray(expected) !== Array.isArray(actual) || (expected === null) !== (actual === null))
    return `${where}: ${JSON.stringify(actual)} in the page, ${JSON.stringify(expected)} on the desktop`;
  if (typeof expected !== "object" || expected === null)
    return actual === expected ? null : `${where}: ${JSON.stringify(actual)} in the page, ${JSON.stringify(expected)} on the desktop`;
  const keys = new Set([...Object.keys(expected), ...Object.keys(actual)]);
  for (const key of keys) {
    if (kPlatformKeys.has(key)) continue;
    const difference = compareStates(actual[key], expected[key], `${where}.${key}`);
    if (difference) return difference;
  }
  return null;
}

async function playInPage(browser, address, page = null, whilePlaying = null) {
  const keepPage = page !== null;
  page = page || (await browser.newPage());
  await page.goto(address);
  if (whilePlaying) {
    await page.waitForFunction("window.voxaFirstFrameAt || window.voxaResult", { timeout: kPageTimeoutMs, polling: 10 });
    await whilePlaying(page);
  }
  await page.waitForFunction("window.voxaResult", { timeout: kPageTimeoutMs, polling: 100 });
  const result = await page.evaluate("window.voxaResult");
  // Milliseconds from the start of the page's navigation.
  result.firstFrameMs = await page.evaluate("window.voxaFirstFrameAt");
  if (!keepPage) await page.close();
  return result;
}

// Writes a site for a project (relative to the source tree, or absolute) into sites/LABEL.
function writeSite(project, label, work) {
  const folder = path.join(work, "sites", label);
  execFileSync(desktop, ["web", path.resolve(source, project), "-o", folder, "--runtime", runtimeFolder],
               { stdio: ["ignore", "ignore", "pipe"] });
  return folder;
}

function named(state, name) {
  return JSON.parse(state).Content.find((component) => component.name === name) || {};
}

// A game that counts its runs in a file: the second load of the page must find what the first wrote.
async function checkSavesSurviveAReload(browser, origin, work) {
  writeSite("tests/web/saves.json", "saves", work);
  const page = await browser.newPage();
  const address = `${origin}/saves/index.html?frames=2&sound=0`;
  const problems = [];
  const sizes = [];
  for (let run = 0; run < 2; run++) {
    const result = await playInPage(browser, address, page);
    if (result.error) problems.push("the page reports: " + result.error);
    sizes.push(named(result.state, "readVisits").FileSize);
  }
  await page.close();
  if (sizes[0] !== 0 || sizes[1] !== 4)
    problems.push(`the saved file read ${sizes[0]} bytes on the first load and ${sizes[1]} on the second (0 and 4 expected)`);
  return { label: "saves-survive-a-reload", problems };
}

// The player's keys reach the game: the right arrow, held from the first frame on, moves breakout's paddle.
async function checkKeysReachTheGame(browser, origin, work) {
  writeSite("examples/breakout.json", "keys", work);
  const page = await browser.newPage();
  const address = `${origin}/keys/index.html?frames=120&step=0.0166667&sound=0`;
  const result = await playInPage(browser, address, page, (playing) => playing.keyboard.down("ArrowRight"));
  await page.keyboard.up("ArrowRight");
  await page.close();
  const x = (named(result.state, "paddle").Position || [0])[0];
  const problems = result.error ? ["the page reports: " + result.error] : [];
  if (!(x > 1)) problems.push(`the paddle is at x = ${x} after 120 frames with the right arrow held`);
  return { label: "keys-reach-the-game", problems };
}

// The mouse reaches the game through the scaled canvas: rock dodge's cursor follows
// the pointer, put a quarter of the way across the picture, as it follows pixel 40 of 160 on the desktop.
async function checkTheMouseReachesTheGame(browser, origin, work) {
  writeSite("examples/rock_dodge.json", "mouse", work);
  const page = await browser.newPage();
  const pointAtAQuarter = async (playing) => {
    const box = await (await playing.$("#canvas")).boundingBox();
    await playing.mouse.move(box.x + box.width / 4, box.y + box.height / 2);
  };
  const address = `${origin}/mouse/index.html?frames=60&step=0.0333333&size=160x90&sound=0`;
  const result = await playInPage(browser, address, page, pointAtAQuarter);
  await page.close();
  const x = (named(result.state, "cursor").Position || [0])[0];
  const problems = result.error ? ["the page reports: " + result.error] : [];
  // Where the desktop puts the cursor for the pointer at that pixel.
  const reference = { name: "rock_dodge", size: "160x90", frames: 60, step: 0.0333333, replayText: "frame 1 mouse 40 45\n" };
  const expected = named(desktopState(reference, work), "cursor").Position[0];
  if (compareStates(x, expected)) problems.push(`the cursor is at x = ${x}, on the desktop at ${expected}`);
  return { label: "the-mouse-reaches-the-game", problems };
}

// Browsers start sound only after the player's first click or key: until then "Click
// to start" lies over the game, and the click starts the sound.
async function checkAClickStartsTheSound(browser, origin, work) {
  writeSite("examples/music_and_sounds.json", "click", work);
  const page = await browser.newPage();
  const problems = [];
  await page.goto(`${origin}/click/index.html`);
  // Puppeteer's own evaluations count as the player's gesture, which would start the sound.
  const session = await page.createCDPSession();
  const waitFor = async (expression) => {
    for (const deadline = Date.now() + 30000; Date.now() < deadline;) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      const answer = await session.send("Runtime.evaluate", { expression, returnByValue: true, userGesture: false });
      if (answer.result.value === true) return true;
    }
    return false;
  };
  const covered = 'getComputedStyle(document.getElementById("start")).display !== "none"';
  if (!(await waitFor(covered))) problems.push("no \"Click to start\" while the sound waited");
  await page.mouse.click(10, 10);
  if (!(await waitFor('runtime.SDL2.audioContext.state === "running"'))) problems.push("the click did not start the sound");
  if (!(await waitFor(`!(${covered})`))) problems.push("\"Click to start\" stays after the click");
  await page.close();
  return { label: "a-click-starts-the-sound", problems };
}

// Played (no frames or size given), the canvas is the page: its pixels follow the
// page's size as the game's window follows the player resizing it.
async function checkTheCanvasFollowsThePage(browser, origin, work) {
  writeSite("examples/hello.json", "fill", work);
  const page = await browser.newPage();
  const problems = [];
  await page.setViewport({ width: 900, height: 500 });
  await page.goto(`${origin}/fill/index.html?sound=0`);
  await page.waitForFunction("window.voxaFirstFrameAt", { timeout: 60000, polling: 50 });
  for (const [width, height] of [[900, 500], [500, 600]]) {
    await page.setViewport({ width, height });
    const followed = await page
      .waitForFunction((w, h) => canvas.width === w && canvas.height === h, { timeout: 10000, polling: 50 }, width, height)
      .then(() => true, () => false);
    const size = await page.evaluate(() => `${canvas.width}x${canvas.height}`);
    if (!followed) problems.push(`the canvas is ${size} in a ${width}x${height} page`);
  }
  await page.close();
  return { label: "the-canvas-follows-the-page", problems };
}

// A gamepad that appears while the game runs, as browsers show one only once a button
// on it was pressed, is read by the game: its stick to the right, its first button down.
async function checkGamepadsJoinTheGame(browser, origin, work) {
  writeSite("tests/web/gamepad.json", "gamepad", work);
  const page = await browser.newPage();
  const connect = (playing) => playing.evaluate(() => {
    const button = (pressed) => ({ pressed, touched: pressed, value: pressed ? 1 : 0 });
    const pad = {
      id: "Test pad", index: 0, connected: true, mapping: "standard", timestamp: performance.now(),
      axes: [0, 0, 0, 0], buttons: Array.from({ length: 16 }, () => button(false)),
    };
    // A browser stamps a gamepad's state anew whenever it changes.
    navigator.getGamepads = () => [Object.assign(pad, { timestamp: performance.now() }), null, null, null];
    const event = new Event("gamepadconnected");
    Object.defineProperty(event, "gamepad", { value: pad });
    window.dispatchEvent(event);
    // The player then pushes the stick and presses the button.
    setTimeout(() => {
      pad.axes[0] = 0.5;
      pad.buttons[0] = button(true);
    }, 100);
  });
  const result = await playInPage(browser, `${origin}/gamepad/index.html?frames=90&step=0.0166667&sound=0`, page, connect);
  await page.close();
  const stick = named(result.state, "stick").FloatValue, fire = named(result.state, "fire").IntValue;
  const problems = result.error ? ["the page reports: " + result.error] : [];
  if (!(stick > 0.3 && stick < 0.7) || fire !== 1) problems.push(`the game read the stick as ${stick} and the button as ${fire}`);
  return { label: "gamepads-join-the-game", problems };
}

// TWebOpen's browser mode opens its address in a new tab. The game's tab then lies
// behind it and waits, as any page in the background does, until it is in front again.
async function checkAddressesOpenInANewTab(browser, origin, work) {
  writeSite("tests/web/opens_a_tab.json", "tab", work);
  const problems = [];
  const page = await browser.newPage();
  const opened = browser.waitForTarget((target) => target.url().includes("/voxa-opened-this"), { timeout: 30000 });
  const closeTheTab = async () => {
    try {
      const tab = await (await opened).page();
      if (tab) await tab.close();
    } catch (error) {
      problems.push("no tab opened the address");
    }
    await page.bringToFront();
  };
  const result = await playInPage(browser, `${origin}/tab/index.html?frames=5&sound=0`, page, closeTheTab);
  await page.close();
  if (result.error) problems.push("the page reports: " + result.error);
  return { label: "addresses-open-in-a-new-tab", problems };
}

// A list that runs itself outgrows the browser's stack, which the runtime cannot
// see: the page ends the game with the message a desktop run gives.
async function checkNestingTooDeepEndsWithAMessage(browser, origin, work) {
  const problems = [];
  // On the page's own stack, and in a script thread's fiber.
  for (const name of ["nests_too_deep", "nests_too_deep_in_a_thread"]) {
    writeSite(`tests/web/${name}.json`, name, work);
    const result = await playInPage(browser, `${origin}/${name}/index.html?frames=5&sound=0`);
    if (!(result.error || "").includes("Commands nest too deep")) problems.push(`${name}: voxaResult.error is ${JSON.stringify(result.error)}`);
  }
  return { label: "nesting-too-deep-ends-with-a-message", problems };
}

// A link cannot make the page fetch its replay from another site.
async function checkReplaysComeFromTheSite(browser, origin, work) {
  writeSite("examples/clear_color_cycle.json", "replay", work);
  const result = await playInPage(browser, `${origin}/replay/index.html?frames=3&replay=${encodeURIComponent("http://127.0.0.2:9/input.txt")}`);
  const problems = [];
  if (!(result.error || "").includes("is not on this site")) problems.push("voxaResult.error is " + JSON.stringify(result.error));
  return { label: "replays-come-from-the-site", problems };
}

// A fatal error ends the game with its message on the page, where the player sees it.
async function checkErrorsShowOnThePage(browser, origin, work) {
  writeSite("tests/web/calls_a_library.json", "error", work);
  const page = await browser.newPage();
  const result = await playInPage(browser, `${origin}/error/index.html?frames=5&sound=0`, page);
  const shown = await page.evaluate(() => {
    const cover = document.getElementById("error");
    return getComputedStyle(cover).display !== "none" ? cover.textContent : "";
  });
  await page.close();
  const message = 'The library "libm.so.6" cannot be loaded';
  const problems = [];
  if (!shown.includes("VOXA Error") || !shown.includes(message)) problems.push(`the page shows "${shown}"`);
  if (!(result.error || "").includes(message)) problems.push("voxaResult.error is " + JSON.stringify(result.error));
  return { label: "errors-show-on-the-page", problems };
}

async function check(browser, origin, example, work) {
  const label = example.label || example.name;
  const folder = writeSite(projectOf(example, work), label, work);
  const replay = replayOf(example);
  // Silent, as the desktop's headless run: what sound has played shows in the state.
  const query = new URLSearchParams({ frames: example.frames, step: example.step, sound: 0 });
  if (example.size) query.set("size", example.size);
  if (replay !== null) {
    fs.writeFileSync(path.join(folder, "input.txt"), replay);
    query.set("replay", "input.txt");
  }
  const result = await playInPage(browser, `${origin}/${label}/index.html?${query}`);
  const problems = [];
  if (result.error) problems.push("the page reports: " + result.error.split("\n").slice(-3).join(" | "));
  if (result.frames !== example.frames) problems.push(`voxaResult.frames is ${result.frames}`);
  if (example.golden) {
    const screenshot = result.screenshot.replace(/^data:image\/png;base64,/, "");
    if (!screenshot) {
      problems.push("no screenshot");
    } else {
      const actual = PNG.sync.read(Buffer.from(screenshot, "base64"));
      fs.writeFileSync(path.join(work, label + ".page.png"), PNG.sync.write(actual));
      const expected = PNG.sync.read(fs.readFileSync(path.join(source, example.golden + ".png")));
      const difference = comparePictures(actual, expected, example.tolerance || kPicture);
      if (difference) problems.push("picture: " + difference + ` (see ${path.join(work, label + ".page.png")})`);
    }
  }
  const reference = desktopState(example, work);
  let pageState = null;
  try {
    pageState = JSON.parse(result.state);
  } catch (error) {
    problems.push("the page's state is no JSON: " + String(result.state).slice(0, 80));
  }
  if (pageState) {
    const difference = compareStates(pageState, JSON.parse(reference));
    if (difference) problems.push("state: " + difference);
  }
  return { label, problems, firstFrameMs: result.firstFrameMs };
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "voxa-browser-"));
  fs.mkdirSync(path.join(work, "sites"), { recursive: true });
  const server = await serve(path.join(work, "sites"));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await launchBrowser(path.join(work, "profile"));
  let passed = 0, failed = 0;
  const cases = kCases.map((example) => ({ label: example.label || example.name, run: () => check(browser, origin, example, work) }));
  cases.push({ label: "saves-survive-a-reload", run: () => checkSavesSurviveAReload(browser, origin, work) });
  cases.push({ label: "keys-reach-the-game", run: () => checkKeysReachTheGame(browser, origin, work) });
  cases.push({ label: "the-mouse-reaches-the-game", run: () => checkTheMouseReachesTheGame(browser, origin, work) });
  cases.push({ label: "a-click-starts-the-sound", run: () => checkAClickStartsTheSound(browser, origin, work) });
  cases.push({ label: "the-canvas-follows-the-page", run: () => checkTheCanvasFollowsThePage(browser, origin, work) });
  cases.push({ label: "gamepads-join-the-game", run: () => checkGamepadsJoinTheGame(browser, origin, work) });
  cases.push({ label: "addresses-open-in-a-new-tab", run: () => checkAddressesOpenInANewTab(browser, origin, work) });
  cases.push({ label: "nesting-too-deep-ends-with-a-message", run: () => checkNestingTooDeepEndsWithAMessage(browser, origin, work) });
  cases.push({ label: "replays-come-from-the-site", run: () => checkReplaysComeFromTheSite(browser, origin, work) });
  cases.push({ label: "errors-show-on-the-page", run: () => checkErrorsShowOnThePage(browser, origin, work) });
  try {
    for (const { label, run } of cases) {
      if (only.length && !only.includes(label)) continue;
      let outcome;
      try {
        outcome = await run();
      } catch (error) {
        outcome = { label, problems: [String(error && error.message || error).split("\n")[0]] };
      }
      if (outcome.problems.length === 0) {
        passed++;
        const timing = outcome.firstFrameMs ? ` (first frame ${outcome.firstFrameMs.toFixed(0)} ms after load)` : "";
        console.log(`PASS ${label}${timing}`);
      } else {
        failed++;
        console.log(`FAIL ${label}`);
        for (const problem of outcome.problems) console.log("  " + problem);
      }
    }
  } finally {
    await browser.close();
    server.close();
  }
  console.log(`${passed} passed, ${failed} failed`);
  if (failed === 0) fs.rmSync(work, { recursive: true, force: true });
  process.exit(failed === 0 ? 0 : 1);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
