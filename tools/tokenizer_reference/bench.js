// One timed pass of the reference implementation over a corpus, for bench/tokenizer_bench,
// which calls it once a round between its own passes and takes the medians.
// Usage: node bench.js TOKENIZER_JSON CORPUS_JSON MODE
//   plain:   one text per call, the file's truncation and padding turned off
//   single:  one text per call, truncation at 256 and padding to the longest (the embedder's)
//   batched: 32 texts per call, the same settings
// Prints one JSON line: {"seconds": S, "tokens": N} (tokens: attention-mask ones).
// The caller sets the thread count (RAYON_NUM_THREADS) in the environment.
'use strict';
const fs = require('fs');
const { Tokenizer } = require('@anush008/tokenizers');

async function main() {
  const [file, corpusPath, mode] = process.argv.slice(2);
  if (!['plain', 'single', 'batched'].includes(mode)) throw new Error(`unknown mode ${mode}`);
  const texts = JSON.parse(fs.readFileSync(corpusPath, 'utf8'));
  const tokenizer = Tokenizer.fromFile(file);
  if (mode === 'plain') {
    tokenizer.disableTruncation();
    tokenizer.disablePadding();
  } else {
    tokenizer.setTruncation(256);
    tokenizer.setPadding({ padId: 0, padToken: '[PAD]' });
  }
  const countTokens = (encoding) => encoding.getAttentionMask().reduce((a, b) => a + b, 0);

  async function pass(list) {
    let tokens = 0;
    const start = process.hrtime.bigint();
    if (mode === 'batched') {
      for (let i = 0; i < list.length; i += 32) {
        for (const encoding of await tokenizer.encodeBatch(list.slice(i, i + 32))) tokens += countTokens(encoding);
      }
    } else {
      for (const text of list) tokens += countTokens(await tokenizer.encode(text));
    }
    return { seconds: Number(process.hrtime.bigint() - start) / 1e9, tokens };
  }
  await pass(texts.slice(0, 200)); // warms the JIT and the binding before the timed pass
  console.log(JSON.stringify(await pass(texts)));
}
main().catch((e) => { console.error(e); process.exit(1); });
