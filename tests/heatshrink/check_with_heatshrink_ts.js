// Cross-check of our LZSS streams with heatshrink-ts, an independent decoder
// from the npm registry, used only through its public API as a black box.
// Run through check_with_heatshrink_ts.sh, which installs it and passes:
//   node check_with_heatshrink_ts.js <vectors-dir> <vantrel-heatshrink> [--regenerate]
//
// --regenerate rewrites the vectors: plain inputs made here from a fixed
// seed, compressed by our encoder at each setting, and hand-made streams
// (random items our encoder never emits: maximal offsets and counts,
// overlapping copies, references before the start; and random bytes). The
// expected plain bytes of every stream are what heatshrink-ts decodes.
// Without it, the committed vectors are checked and fresh encoder output
// is decoded again by heatshrink-ts.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const { execFileSync } = require("child_process");
const { HeatshrinkDecoder } = require("heatshrink-ts");

const [vectorsDir, tool, mode] = process.argv.slice(2);
const regenerate = mode === "--regenerate";
const SETTINGS = [[4, 3], [8, 4], [10, 5], [11, 4], [13, 6], [15, 8], [15, 14]];
const MAGIC = Buffer.from("HSDS");

function rng(seed) {
    let x = seed >>> 0 || 1;
    return () => {
        x ^= x << 13; x >>>= 0;
        x ^= x >>> 17;
        x ^= x << 5; x >>>= 0;
        return x;
    };
}

function plainInputs() {
    const r = rng(20240611);
    const words = ["update", "stage", "flash", "page", "card", "archive", "resource", "manifest", "radio",
                   "image", "the", "of", "and", "to", "a", "is", "verify", "erase", "write", "block"];
    let text = "";
    while(text.length < 6000) text += words[r() % words.length] + (r() % 11 === 0 ? ".\n" : " ");
    const random = Buffer.alloc(2048);
    for(let i = 0; i < random.length; i++) random[i] = r() & 0xff;
    const run = Buffer.alloc(10000, 0x41);
    // Runs, text, noise and a block repeated from over 20 KiB back, so
    // that the widest window sees its largest offsets.
    const parts = [];
    const early = Buffer.alloc(1500);
    for(let i = 0; i < early.length; i++) early[i] = r() & 0xff;
    parts.push(early, Buffer.alloc(700, 0), Buffer.from(text.slice(0, 3000)));
    const noise = Buffer.alloc(18000);
    for(let i = 0; i < noise.length; i++) noise[i] = r() % 7 === 0 ? 0 : r() & 0xff;
    parts.push(noise, early, Buffer.alloc(300, 0xff), Buffer.from(text.slice(1000, 2500)));
    return {
        empty: Buffer.alloc(0),
        one_byte: Buffer.from([0x5a]),
        text: Buffer.from(text),
        random: random,
        run: run,
        mixed: Buffer.concat(parts),
    };
}

// Random items with every offset and count in range, including references
// before the start of the output.
function itemStream(w, l, items, seed) {
    const r = rng(seed);
    const bits = [];
    const put = (v, n) => { for(let i = n - 1; i >= 0; i--) bits.push((v >>> i) & 1); };
    for(let i = 0; i < items; i++) {
        if(r() % 3 === 0) {
            put(1, 1); put(r() & 0xff, 8);
        } else {
            put(0, 1);
            const pick = r() % 4;
            put(pick === 0 ? (1 << w) - 1 : pick === 1 ? 0 : r() % (1 << w), w);
            put(r() % 25 === 0 ? (1 << l) - 1 : r() % Math.min(1 << l, 64), l);
        }
    }
    while(bits.length % 8) bits.push(0);
    const out = Buffer.alloc(bits.length / 8);
    for(let i = 0; i < bits.length; i++) out[i >> 3] |= bits[i] << (7 - (i & 7));
    return out;
}

function randomBytes(n, seed) {
    const r = rng(seed);
    const b = Buffer.alloc(n);
    for(let i = 0; i < n; i++) b[i] = r() & 0xff;
    return b;
}

function container(w, l, stream) {
    return Buffer.concat([MAGIC, Buffer.from([1, w, l]), stream]);
}

function tsDecode(file) {
    const data = fs.readFileSync(file);
    if(!data.subarray(0, 4).equals(MAGIC)) throw new Error(file + ": no HSDS header");
    const d = new HeatshrinkDecoder(data[5], data[6], 64);
    d.process(new Uint8Array(data.subarray(7)));
    return Buffer.from(d.getOutput());
}

function ourDecode(file) {
    const out = path.join(os.tmpdir(), "vantrel_hs_check_" + process.pid);
    execFileSync(tool, ["decompress", file, out]);
    const b = fs.readFileSync(out);
    fs.unlinkSync(out);
    return b;
}

function ourEncode(plainFile, w, l) {
    const out = path.join(os.tmpdir(), "vantrel_hs_check_enc_" + process.pid);
    execFileSync(tool, ["compress", "-w", String(w), "-l", String(l), plainFile, out]);
    return out;
}

let failures = 0;
function expectEqual(what, got, want) {
    if(!got.equals(want)) {
        console.log("MISMATCH " + what + ": " + got.length + " bytes, expected " + want.length);
        failures++;
    }
}

if(regenerate) {
    for(const f of fs.readdirSync(vectorsDir)) fs.unlinkSync(path.join(vectorsDir, f));
    const manifest = [];
    const inputs = plainInputs();
    for(const [name, data] of Object.entries(inputs)) {
        const plain = name + ".plain";
        fs.writeFileSync(path.join(vectorsDir, plain), data);
        for(const [w, l] of SETTINGS) {
            const stream = `${name}.w${w}_l${l}.hsds`;
            fs.copyFileSync(ourEncode(path.join(vectorsDir, plain), w, l), path.join(vectorsDir, stream));
            manifest.push(`${stream} ${plain}`);
        }
    }
    // The example stream from heatshrink-ts's documentation ("this is a test").
    const example = Buffer.from([0xba, 0x5a, 0x2d, 0x37, 0x39, 0x00, 0x08, 0xac, 0x32, 0x0b, 0xa5, 0x96, 0xe7, 0x74]);
    fs.writeFileSync(path.join(vectorsDir, "ts_example.w8_l4.hsds"), container(8, 4, example));
    manifest.push("ts_example.w8_l4.hsds ts_example.plain");
    SETTINGS.forEach(([w, l], i) => {
        fs.writeFileSync(path.join(vectorsDir, `items.w${w}_l${l}.hsds`), container(w, l, itemStream(w, l, 200, 77 + i)));
        manifest.push(`items.w${w}_l${l}.hsds items.w${w}_l${l}.plain`);
        fs.writeFileSync(path.join(vectorsDir, `noise.w${w}_l${l}.hsds`), container(w, l, randomBytes(l > 8 ? 40 : 400, 991 + i)));
        manifest.push(`noise.w${w}_l${l}.hsds noise.w${w}_l${l}.plain`);
    });
    // Expected bytes of the hand-made streams: whatever heatshrink-ts decodes.
    for(const line of manifest) {
        const [stream, plain] = line.split(" ");
        const p = path.join(vectorsDir, plain);
        if(!fs.existsSync(p)) fs.writeFileSync(p, tsDecode(path.join(vectorsDir, stream)));
    }
    fs.writeFileSync(path.join(vectorsDir, "MANIFEST"),
                     "# <stream (HSDS container)> <expected plain bytes, as decoded by heatshrink-ts>\n" +
                     manifest.join("\n") + "\n");
}

const lines = fs.readFileSync(path.join(vectorsDir, "MANIFEST"), "utf8").split("\n")
                  .filter((s) => s && !s.startsWith("#"));
for(const line of lines) {
    const [stream, plain] = line.split(" ");
    const s = path.join(vectorsDir, stream);
    const want = fs.readFileSync(path.join(vectorsDir, plain));
    expectEqual(stream + " (heatshrink-ts)", tsDecode(s), want);
    expectEqual(stream + " (our decoder)", ourDecode(s), want);
}
// The encoder of this build, not only the one that wrote the vectors.
let fresh = 0;
for(const name of Object.keys(plainInputs())) {
    const plain = path.join(vectorsDir, name + ".plain");
    for(const [w, l] of SETTINGS) {
        expectEqual(`fresh ${name} w${w} l${l}`, tsDecode(ourEncode(plain, w, l)), fs.readFileSync(plain));
        fresh++;
    }
}
const encTmp = path.join(os.tmpdir(), "vantrel_hs_check_enc_" + process.pid);
if(fs.existsSync(encTmp)) fs.unlinkSync(encTmp);
console.log(`${lines.length} committed streams and ${fresh} fresh encoder streams checked, ${failures} mismatches`);
process.exit(failures ? 1 : 0);
