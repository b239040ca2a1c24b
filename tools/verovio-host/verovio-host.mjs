// Engraving host: one Verovio toolkit driven over standard input and output.
//
// Every request and every reply is one frame: a 4-byte big-endian length
// followed by that many bytes of UTF-8 JSON. Requests are {"method", "args"};
// replies are {"ok": true, "result"} or {"ok": false, "error"}. The first frame
// the host writes, unasked, is {"ok": true, "result": {"version": ...}}.
// Standard output carries frames only: all console and library output goes
// to standard error.
//
// The program that starts the host names itself as --parent-pid=<pid>; the
// host ends as soon as that process is no longer its parent, also in the
// middle of a call into the toolkit, which holds the main thread.

import fs from 'node:fs';
import { Worker } from 'node:worker_threads';
import createVerovioModule from 'verovio/wasm';
import { VerovioToolkit, enableLog, LOG_ERROR } from 'verovio/esm';

const writeFrameBytes = process.stdout.write.bind(process.stdout);
const toStderr = (...parts) => process.stderr.write(parts.join(' ') + '\n');
console.log = toStderr;
console.info = toStderr;
console.debug = toStderr;
console.warn = toStderr;
process.stdout.write = (chunk, ...rest) => process.stderr.write(chunk, ...rest);

const PARENT_OPTION = /^--parent-pid=([1-9][0-9]*)$/;
const PARENT_CHECK_INTERVAL_MS = 100;

// A thread beside the main one looks at the parent; a process the program
// no longer is the parent of (it died, even before this line ran) is ended.
function watchParent() {
  const option = process.argv.slice(2).map((arg) => PARENT_OPTION.exec(arg)).find(Boolean);
  if (!option) {
    return;
  }
  const watcher = new Worker(
    `const { workerData } = require('node:worker_threads');
     const check = () => { if (process.ppid !== workerData.parent) process.kill(process.pid, 'SIGKILL'); };
     check();
     setInterval(check, workerData.interval);`,
    { eval: true, workerData: { parent: Number(option[1]), interval: PARENT_CHECK_INTERVAL_MS } });
  watcher.unref();
}

watchParent();

const HEADER_BYTES = 4;
const MAXIMUM_FRAME_BYTES = 512 * 1024 * 1024;

function writeFrame(reply) {
  const body = Buffer.from(JSON.stringify(reply), 'utf8');
  const header = Buffer.alloc(HEADER_BYTES);
  header.writeUInt32BE(body.length, 0);
  writeFrameBytes(Buffer.concat([header, body]));
}

function loadFile(toolkit, path) {
  const bytes = fs.readFileSync(path);
  if (path.toLowerCase().endsWith('.mxl')) {
    return toolkit.loadZipDataBuffer(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
  }
  return toolkit.loadData(bytes.toString('utf8'));
}

// The only calls the host answers; anything else is refused by name.
function makeHandlers(toolkit) {
  return {
    setOptions: (options) => { toolkit.setOptions(options); return null; },
    loadData: (data) => Boolean(toolkit.loadData(data)),
    loadFile: (path) => Boolean(loadFile(toolkit, path)),
    getPageCount: () => toolkit.getPageCount(),
    redoLayout: () => { toolkit.redoLayout(); return null; },
    renderToSVG: (page) => toolkit.renderToSVG(page, false),
    renderToTimemap: (options) => toolkit.renderToTimemap(options ?? {}),
    getMEI: () => toolkit.getMEI({}),
    getPageWithElement: (id) => toolkit.getPageWithElement(id),
    getElementsAtTime: (milliseconds) => toolkit.getElementsAtTime(milliseconds),
    getVersion: () => toolkit.getVersion(),
  };
}

function answer(handlers, request) {
  const handler = Object.hasOwn(handlers, request.method) ? handlers[request.method] : undefined;
  if (handler === undefined) {
    return { ok: false, error: `Unknown method: ${String(request.method)}` };
  }
  try {
    const args = Array.isArray(request.args) ? request.args : [];
    return { ok: true, result: handler(...args) ?? null };
  } catch (error) {
    return { ok: false, error: String(error && error.message ? error.message : error) };
  }
}

function serve(handlers) {
  let pending = Buffer.alloc(0);
  process.stdin.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    while (pending.length >= HEADER_BYTES) {
      const length = pending.readUInt32BE(0);
      if (length > MAXIMUM_FRAME_BYTES) {
        toStderr('verovio-host: oversized request frame; exiting');
        process.exit(2);
      }
      if (pending.length < HEADER_BYTES + length) {
        break;
      }
      const body = pending.subarray(HEADER_BYTES, HEADER_BYTES + length).toString('utf8');
      pending = pending.subarray(HEADER_BYTES + length);
      let request;
      try {
        request = JSON.parse(body);
      } catch (error) {
        writeFrame({ ok: false, error: `Malformed request: ${error.message}` });
        continue;
      }
      writeFrame(answer(handlers, request));
    }
  });
  process.stdin.on('end', () => process.exit(0));
}

const VerovioModule = await createVerovioModule();
enableLog(LOG_ERROR, VerovioModule);
const toolkit = new VerovioToolkit(VerovioModule);
writeFrame({ ok: true, result: { version: toolkit.getVersion() } });
serve(makeHandlers(toolkit));
