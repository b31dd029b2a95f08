// The reference implementation's speed on a corpus, for bench/tokenizer_bench (which runs it
// in turn with ours and prints the ratios). Usage: node bench.js TOKENIZER_JSON CORPUS_JSON MODE
//   MODE single: one text per call, no truncation, no padding;
//   MODE batched: 32 texts per call, truncation 256, padding to the longest of the batch.
// Its thread count comes from RAYON_NUM_THREADS, set by the caller. One warm-up pass over the
// first texts, then one timed pass; prints one JSON line: seconds, bytes and tokens per second.
'use strict';
const fs = require('fs');
const { Tokenizer } = require('@anush008/tokenizers');

async function main() {
  const [file, corpusPath, mode] = process.argv.slice(2);
  const texts = JSON.parse(fs.readFileSync(corpusPath, 'utf8'));
  const bytes = texts.reduce((sum, t) => sum + Buffer.byteLength(t, 'utf8'), 0);
  const tokenizer = Tokenizer.fromFile(file);
  if (mode === 'batched') {
    tokenizer.setTruncation(256);
    tokenizer.setPadding({ padId: 0, padToken: '[PAD]' });
  }
  const countTokens = (encoding) => encoding.getAttentionMask().reduce((a, b) => a + b, 0);

  async function single(list) {
    let tokens = 0;
    for (const text of list) tokens += countTokens(await tokenizer.encode(text));
    return tokens;
  }
  async function batched(list) {
    let tokens = 0;
    for (let i = 0; i < list.length; i += 32) {
      for (const encoding of await tokenizer.encodeBatch(list.slice(i, i + 32))) tokens += countTokens(encoding);
    }
    return tokens;
  }
  const run = mode === 'batched' ? batched : single;
  await run(texts.slice(0, 64));
  const start = process.hrtime.bigint();
  const tokens = await run(texts);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  console.log(JSON.stringify({ seconds, bytes_per_second: bytes / seconds, tokens_per_second: tokens / seconds }));
}
main().catch((e) => { console.error(e); process.exit(1); });
