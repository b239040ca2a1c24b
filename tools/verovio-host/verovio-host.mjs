// Engraving host: one Verovio toolkit driven over standard input and output.
//
// Every request and every reply is one frame: a 4-byte big-endian length
// followed by that many bytes of UTF-8 JSON. Requests are {"method", "args"};
// replies are {"ok": true, "result"} or {"ok": false, "error"}, the latter
// with "outgrown": true when the toolkit needed more memory than it may
// have. The first frame the host writes, unasked, is
// {"ok": true, "result": {"version": ..., "pid": ...}}, the pid being the
// host's own (a launcher may stand between the program and the host).
// Standard output carries frames only: all console and library output goes
// to standard error.
//
// Options:
// --program-pid=<pid>: the program that starts the host; the host ends as
//   soon as that process is no longer among its ancestors, also in the middle
//   of a call into the toolkit, which holds the main thread.
// --library-memory=<bytes>: the most memory the toolkit's WebAssembly
//   instance may grow to; the call that would grow it past that, and every
//   call after it, is answered as outgrown.

import fs from 'node:fs';
import v8 from 'node:v8';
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

// The library's code is compiled by the baseline compiler alone (before
// the library is compiled, at its creation below): the optimising one
// compiled it anew in every host, which cost more processor time than its
// faster code saved on the opening of even the largest concert scores.
v8.setFlagsFromString('--liftoff-only');

const PROGRAM_OPTION = /^--program-pid=([1-9][0-9]*)$/;
const LIBRARY_MEMORY_OPTION = /^--library-memory=([0-9]+)$/;
const PROGRAM_CHECK_INTERVAL_MS = 100;

function optionValue(pattern) {
  const option = process.argv.slice(2).map((arg) => pattern.exec(arg)).find(Boolean);
  return option ? Number(option[1]) : undefined;
}

// A thread beside the main one walks up the host's ancestors; a host whose
// program is not among them (it died, even before this line ran) is ended.
function watchProgram() {
  const program = optionValue(PROGRAM_OPTION);
  if (program === undefined) {
    return;
  }
  const watcher = new Worker(
    `const fs = require('node:fs');
     const { workerData } = require('node:worker_threads');
     // The parent follows the state, which follows the name in parentheses (which may hold anything).
     const parentOf = (pid) => {
       try {
         const stat = fs.readFileSync('/proc/' + pid + '/stat', 'latin1');
         return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) || 0;
       } catch {
         return 0;
       }
     };
     const underProgram = () => {
       for (let pid = process.ppid; pid > 0; pid = parentOf(pid)) {
         if (pid === workerData.program) return true;
       }
       return false;
     };
     const check = () => { if (!underProgram()) process.kill(process.pid, 'SIGKILL'); };
     check();
     setInterval(check, workerData.interval);`,
    { eval: true, workerData: { program, interval: PROGRAM_CHECK_INTERVAL_MS } });
  watcher.unref();
}

watchProgram();

// The toolkit's memory grows only through WebAssembly.Memory.prototype.grow,
// which its runtime calls. Once one growth is refused, so is every later
// one (the runtime would try smaller steps), and every call is answered as
// outgrown: the toolkit may have gone on with an allocation that failed,
// and what it holds can no longer be trusted.
const WASM_PAGE_BYTES = 65536;
let outgrown = false;

function limitLibraryMemory() {
  const limit = optionValue(LIBRARY_MEMORY_OPTION);
  if (limit === undefined) {
    return;
  }
  const grow = WebAssembly.Memory.prototype.grow;
  WebAssembly.Memory.prototype.grow = function growWithinLimit(pages) {
    if (outgrown || this.buffer.byteLength + pages * WASM_PAGE_BYTES > limit) {
      outgrown = true;
      throw new RangeError('The engraving library may not have more memory.');
    }
    return grow.call(this, pages);
  };
}

limitLibraryMemory();

const HEADER_BYTES = 4;
const MAXIMUM_FRAME_BYTES = 512 * 1024 * 1024;

// The header and the body go out one after the other: a large reply is not
// copied once more to join them.
function writeFrame(reply) {
  const body = Buffer.from(JSON.stringify(reply), 'utf8');
  const header = Buffer.alloc(HEADER_BYTES);
  header.writeUInt32BE(body.length, 0);
  writeFrameBytes(header);
  writeFrameBytes(body);
}

function loadFileBytes(toolkit, path, bytes) {
  if (path.toLowerCase().endsWith('.mxl')) {
    return toolkit.loadZipDataBuffer(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
  }
  return toolkit.loadData(bytes.toString('utf8'));
}

// The only calls the host answers; anything else is refused by name.
function makeHandlers(toolkit) {
  // The library's own relayout keeps some glyphs of the layout before (a
  // tuplet's number drawn inside a clef pages away), so a new layout loads the
  // score again, which lays it out exactly as a first load at those options.
  let relayout = () => true;
  const loaded = (load) => {
    const ok = Boolean(load());
    relayout = ok ? load : () => true;
    return ok;
  };
  return {
    setOptions: (options) => { toolkit.setOptions(options); return null; },
    loadData: (data) => loaded(() => toolkit.loadData(data)),
    loadFile: (path) => {
      const bytes = fs.readFileSync(path);
      return loaded(() => loadFileBytes(toolkit, path, bytes));
    },
    getPageCount: () => toolkit.getPageCount(),
    redoLayout: () => {
      if (!relayout()) {
        throw new Error('The score could not be laid out again.');
      }
      return null;
    },
    renderToSVG: (page) => toolkit.renderToSVG(page, false),
    renderToTimemap: (options) => toolkit.renderToTimemap(options ?? {}),
    getMEI: () => toolkit.getMEI({}),
    getPageWithElement: (id) => toolkit.getPageWithElement(id),
    getElementsAtTime: (milliseconds) => toolkit.getElementsAtTime(milliseconds),
    getVersion: () => toolkit.getVersion(),
  };
}

const OUTGROWN_REPLY = { ok: false, error: 'The engraving library needed more memory than it may have.', outgrown: true };

function answer(handlers, request) {
  const handler = Object.hasOwn(handlers, request.method) ? handlers[request.method] : undefined;
  if (handler === undefined) {
    return { ok: false, error: `Unknown method: ${String(request.method)}` };
  }
  if (outgrown) {
    return OUTGROWN_REPLY;
  }
  let reply;
  try {
    const args = Array.isArray(request.args) ? request.args : [];
    reply = { ok: true, result: handler(...args) ?? null };
  } catch (error) {
    reply = { ok: false, error: String(error && error.message ? error.message : error) };
  }
  return outgrown ? OUTGROWN_REPLY : reply;
}

// The chunks of a frame are kept until it is whole and joined once.
function serve(handlers) {
  let chunks = [];
  let buffered = 0;
  const take = (count) => {
    const joined = chunks.length === 1 ? chunks[0] : Buffer.concat(chunks, buffered);
    chunks = joined.length > count ? [joined.subarray(count)] : [];
    buffered = joined.length - count;
    return joined.subarray(0, count);
  };
  let length;
  process.stdin.on('data', (chunk) => {
    chunks.push(chunk);
    buffered += chunk.length;
    for (;;) {
      if (length === undefined) {
        if (buffered < HEADER_BYTES) {
          break;
        }
        length = take(HEADER_BYTES).readUInt32BE(0);
        if (length > MAXIMUM_FRAME_BYTES) {
          toStderr('verovio-host: oversized request frame; exiting');
          process.exit(2);
        }
      }
      if (buffered < length) {
        break;
      }
      const body = take(length).toString('utf8');
      length = undefined;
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
writeFrame({ ok: true, result: { version: toolkit.getVersion(), pid: process.pid } });
serve(makeHandlers(toolkit));
