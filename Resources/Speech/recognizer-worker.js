'use strict';
// The on-device recogniser, run by the app as a child process so that a crash or a large model stays out of it.
//
// Requests arrive on stdin: one line of JSON, followed by `bytes` raw bytes when the line says so. Each request
// gets one line of JSON on stdout with the request's `id`. The first line written, before any request, says
// whether the runtime could be loaded at all.
//   {"op":"load","id":1,"folder":"…","threads":2}              -> {"id":1,"ok":true}
//   {"op":"transcribe","id":2,"bytes":N,"hotwords":["…"]}      -> {"id":2,"ok":true,"text":"…","tokens":[…],
//      followed by N bytes of 16 kHz mono float32 samples          "timestamps":[…],"durations":[…]}
//   {"op":"memory","id":3}                                     -> {"id":3,"ok":true,"rss":bytes}
// A failed request answers {"id":…,"ok":false,"error":"…"}. The worker ends when stdin closes.

const fs = require('fs');
const path = require('path');

function reply(object) {
  process.stdout.write(JSON.stringify(object) + '\n');
}

let sherpa;
try {
  sherpa = require('sherpa-onnx-node');
} catch (e) {
  reply({event: 'unavailable', error: 'the speech runtime could not be loaded: ' + e.message});
  process.exit(3);
}

const kFiles = ['encoder.int8.onnx', 'decoder.int8.onnx', 'joiner.int8.onnx', 'tokens.txt'];
let recognizer = null;
let tokenTable = null;  // piece -> true, for turning hint words into the model's own pieces

function load(request) {
  const folder = request.folder;
  for (const name of kFiles) {
    const file = path.join(folder, name);
    if (!fs.existsSync(file)) throw new Error('the model file ' + name + ' is missing');
  }
  const pieces = new Set();
  for (const line of fs.readFileSync(path.join(folder, 'tokens.txt'), 'utf8').split('\n')) {
    const at = line.lastIndexOf(' ');
    if (at > 0) pieces.add(line.slice(0, at));
  }
  const config = {
    featConfig: {sampleRate: 16000, featureDim: request.featureDim || 128},
    modelConfig: {
      transducer: {
        encoder: path.join(folder, kFiles[0]),
        decoder: path.join(folder, kFiles[1]),
        joiner: path.join(folder, kFiles[2]),
      },
      tokens: path.join(folder, kFiles[3]),
      numThreads: Math.max(1, request.threads || 2),
      provider: 'cpu',
      debug: 0,
      modelType: 'nemo_transducer',
    },
    // Beam search, so that a recognition can be given the words it should expect.
    decodingMethod: 'modified_beam_search',
    maxActivePaths: 4,
  };
  recognizer = new sherpa.OfflineRecognizer(config);
  tokenTable = pieces;
}

// A word as the model's pieces ("▁git hub"), longest piece first; nothing when some part has no piece.
function piecesOf(word) {
  const out = [];
  let rest = word;
  let first = true;
  while (rest.length > 0) {
    let found = null;
    for (let n = rest.length; n > 0 && !found; --n) {
      const candidate = (first ? '▁' : '') + rest.slice(0, n);
      if (tokenTable.has(candidate)) found = candidate;
    }
    if (!found) return null;
    out.push(found);
    rest = rest.slice(found.length - (first ? 1 : 0));
    first = false;
  }
  return out;
}

function hotwordsOf(phrases) {
  const lines = [];
  for (const phrase of phrases || []) {
    const words = String(phrase).split(/\s+/).filter((w) => w.length > 0);
    const pieces = [];
    for (const w of words) {
      // The model writes names with their capitals; a word it only knows in lower case is given so.
      const p = piecesOf(w) || piecesOf(w.toLowerCase());
      if (!p) { pieces.length = 0; break; }
      pieces.push(...p);
    }
    if (pieces.length > 0) lines.push(pieces.join(' '));
  }
  return lines.join('/');
}

function transcribe(request, payload) {
  if (!recognizer) throw new Error('no model is loaded');
  if (payload.byteLength % 4 !== 0) throw new Error('samples must be whole 32-bit floats');
  const samples = new Float32Array(payload.buffer, payload.byteOffset, payload.byteLength / 4);
  const hotwords = hotwordsOf(request.hotwords);
  const stream = hotwords ? recognizer.createStream(hotwords) : recognizer.createStream();
  stream.acceptWaveform({samples: Float32Array.from(samples), sampleRate: 16000});
  recognizer.decode(stream);
  const r = recognizer.getResult(stream);
  return {
    text: (r.text || '').trim(),
    tokens: r.tokens || [],
    timestamps: r.timestamps || [],
    durations: r.durations || [],
  };
}

function handle(request, payload) {
  const id = request.id;
  try {
    if (request.op === 'load') {
      load(request);
      reply({id, ok: true});
    } else if (request.op === 'transcribe') {
      reply(Object.assign({id, ok: true}, transcribe(request, payload)));
    } else if (request.op === 'memory') {
      reply({id, ok: true, rss: process.memoryUsage().rss});
    } else {
      reply({id, ok: false, error: 'unknown request ' + request.op});
    }
  } catch (e) {
    reply({id, ok: false, error: e && e.message ? e.message : String(e)});
  }
}

let pending = Buffer.alloc(0);
let waiting = null;  // a request line whose bytes have not all come

function drain() {
  for (;;) {
    if (waiting) {
      if (pending.length < waiting.bytes) return;
      const payload = Buffer.from(pending.subarray(0, waiting.bytes));
      pending = pending.subarray(waiting.bytes);
      const request = waiting;
      waiting = null;
      handle(request, payload);
      continue;
    }
    const end = pending.indexOf(10);
    if (end < 0) return;
    const line = pending.subarray(0, end).toString('utf8');
    pending = pending.subarray(end + 1);
    if (line.trim() === '') continue;
    let request;
    try {
      request = JSON.parse(line);
    } catch (e) {
      reply({ok: false, error: 'unreadable request'});
      continue;
    }
    const bytes = Number.isInteger(request.bytes) && request.bytes > 0 ? request.bytes : 0;
    if (bytes > 0) {
      request.bytes = bytes;
      waiting = request;
    } else {
      handle(request, Buffer.alloc(0));
    }
  }
}

process.stdin.on('data', (chunk) => {
  pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
  drain();
});
process.stdin.on('end', () => process.exit(0));
reply({event: 'ready', version: require('sherpa-onnx-node/package.json').version});
