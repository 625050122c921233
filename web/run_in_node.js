// Runs the browser runtime in node: node web/run_in_node.js build-web/voxa.js [voxa's arguments].
// The machine's file system is mounted at /host in the runtime's, with the working
// folder the same, so a project and the files a run writes (--dump-state) are the
// real ones. Node has no canvas: run it with --headless. The exit status is the runtime's.
"use strict";
const fs = require("fs");
const path = require("path");

const [runtimePath, ...runtimeArguments] = process.argv.slice(2);
if (!runtimePath) {
  console.error("usage: node run_in_node.js VOXA_JS [ARGUMENTS...]");
  process.exit(2);
}
const runtimeFile = path.resolve(runtimePath);
const createRuntime = require(runtimeFile);
// Handed over whole: emscripten's own loader would fetch() a file path, which node refuses.
const wasmBinary = fs.readFileSync(runtimeFile.replace(/\.js$/, ".wasm"));
const onHost = (file) => (path.isAbsolute(file) ? "/host" + file : file);

createRuntime({ wasmBinary, arguments: [] }).then((runtime) => {
  const FS = runtime.FS;
  FS.mkdir("/host");
  FS.mount(FS.filesystems.NODEFS, { root: "/" }, "/host");
  FS.chdir(onHost(process.cwd()));
  // With the runtime set to exit, a returning main ends the process with its status.
  runtime.callMain(runtimeArguments.map(onHost));
});
