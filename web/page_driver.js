// What the browser tests and benchmarks share: a plain static server and headless Chromium.
// Chromium is the first of $CHROMIUM, chromium or chromium-browser on PATH.
"use strict";
const fs = require("fs");
const http = require("http");
const path = require("path");
const { spawnSync } = require("child_process");
const puppeteer = require("puppeteer-core");

function findChromium() {
  const candidates = [process.env.CHROMIUM, "chromium", "chromium-browser"].filter(Boolean);
  for (const name of candidates) {
    if (path.isAbsolute(name) && fs.existsSync(name)) return name;
    const found = spawnSync("sh", ["-c", 'command -v "$0"', name], { encoding: "utf8" });
    if (found.status === 0 && found.stdout.trim()) return found.stdout.trim();
  }
  throw new Error("no Chromium found: install the chromium package or set CHROMIUM");
}

const kTypes = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm", ".json": "application/json" };

// A plain static server, as any host would be: files, their types, nothing else.
function serve(root) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, "http://host").pathname);
    const file = path.join(root, path.normalize(name));
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { "Content-Type": kTypes[path.extname(file)] || "application/octet-stream" });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// WebGL 2 on the CPU (SwiftShader), and none of the background traffic a closed network refuses.
function launchBrowser(profileFolder) {
  const flags = ["--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-quic"];
  // Chromium refuses to start as root with its sandbox; players are never root.
  if (process.getuid && process.getuid() === 0) flags.push("--no-sandbox");
  return puppeteer.launch({ executablePath: findChromium(), headless: true, args: flags, userDataDir: profileFolder });
}

module.exports = { launchBrowser, serve };
