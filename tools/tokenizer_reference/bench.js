// The reference implementation's speed on a corpus, for bench/tokenizer_bench (which runs it
// in the same run and prints the ratios). Usage: node bench.js TOKENIZER_JSON CORPUS_JSON
// Prints one JSON line: bytes and tokens per second, one text per call and 32 per call.
'use strict';
const fs = require('fs');
const { Tokenizer } = require('@anush008/tokenizers');

async function main() {
  const [file, corpusPath] = process.argv.slice(2);
  const texts = JSON.parse(fs.readFileSync(corpusPath, 'utf8'));
  const bytes = texts.reduce((sum, t) => sum + Buffer.byteLength(t, 'utf8'), 0);
  const tokenizer = Tokenizer.fromFile(file);
  tokenizer.setTruncation(256);
  tokenizer.setPadding({ padId: 0, padToken: '[PAD]' });
  const countTokens = (encoding) => encoding.getAttentionMask().reduce((a, b) => a + b, 0);

  async function single() {
    let tokens = 0;
    const start = process.hrtime.bigint();
    for (const text of texts) tokens += countTokens(await tokenizer.encode(text));
    return { seconds: Number(process.hrtime.bigint() - start) / 1e9, tokens };
  }
  async function batched() {
    let tokens = 0;
    const start = process.hrtime.bigint();
    for (let i = 0; i < texts.length; i += 32) {
      for (const encoding of await tokenizer.encodeBatch(texts.slice(i, i + 32))) tokens += countTokens(encoding);
    }
    return { seconds: Number(process.hrtime.bigint() - start) / 1e9, tokens };
  }
  const best = async (f) => {
    let result = await f();
    for (let i = 0; i < 2; ++i) {
      const again = await f();
      if (again.seconds < result.seconds) result = again;
    }
    return result;
  };
  const s = await best(single);
  const b = await best(batched);
  console.log(JSON.stringify({
    single_bytes_per_second: bytes / s.seconds, single_tokens_per_second: s.tokens / s.seconds,
    batched_bytes_per_second: bytes / b.seconds, batched_tokens_per_second: b.tokens / b.seconds,
  }));
}
main().catch((e) => { console.error(e); process.exit(1); });
