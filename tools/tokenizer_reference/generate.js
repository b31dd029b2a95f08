// Writes tests/fixtures/tokenizer/expected.json: the reference implementation's ids, attention
// masks and byte offsets for a fixed set of texts under several settings. Run once with
//   (cd tools/tokenizer_reference && npm ci && node generate.js)
// The tests compare against the committed output; they never run this script.
'use strict';
const fs = require('fs');
const path = require('path');
const { Tokenizer } = require('@anush008/tokenizers');

const shared = path.resolve(__dirname, '../../tests/fixtures/tokenizers');
const files = {
  minilm: path.join(shared, 'all-MiniLM-L6-v2/tokenizer.json'),
  ner: path.join(shared, 'bert-base-NER/tokenizer.json'),
};

// A small deterministic generator, so that the texts are the same on every run.
let seed = 0x2545f491;
function random() {
  seed ^= seed << 13; seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5; seed >>>= 0;
  return seed / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];

const handwritten = [
  '', ' ', '   \t\n  ', 'Hello, world!', 'hello world', 'HELLO WORLD',
  'Café résumé naïve Ångström Øre façade jalapeño', 'CAFÉ RÉSUMÉ NAÏVE', 'e\u0301te\u0301 vs \u00e9t\u00e9',
  'co\u00adoperate and re\u00adenter', 'zero\u200bwidth\u200cjoin\u200dhere\ufeffbom', '10\u00a0000 EUR and 5\u202f000',
  '東京は日本の首都です。', '我爱北京天安门', '한국어 텍스트입니다', 'こんにちは世界', 'ｆｕｌｌ ｗｉｄｔｈ ＡＢＣ １２３',
  'Emoji: 👍🏽 👨‍👩‍👧 🇩🇪 🥰 ❤️', 'text [SEP] inside', '[CLS] start and end [SEP]', '[SEP][SEP]x[SEP]', 'lower [sep] is text',
  'a[MASK]b [PAD] [UNK]', 'x'.repeat(101), 'y'.repeat(100), 'word ' + 'z'.repeat(101) + ' word', 'é'.repeat(101),
  "Don't stop: it's 3.14, isn't it? (Yes!) \"quoted\" 'single'", '“Curly” ‘quotes’ — em – en … ellipsis', 'C++ & C# | a+b=c <tag> ~tilde^ `tick` $5 100%',
  'user@example.com https://example.org/path?q=1&r=2#frag', 'Ωμέγα ΟΔΥΣΣΕΥΣ ςσΣ', 'İstanbul ıi İI', 'Straße STRASSE ß', 'ﬁle ﬂow ligatures',
  'مرحبا بالعالم', 'שלום עולם', 'नमस्ते दुनिया', 'สวัสดีชาวโลก', 'Привет, мир! ЁЖИК', 'a\u0000b\u0001c\u007fd\u0085e\ufffdf',
  'tab\tnew\nline\r\nreturn\u2028sep\u2029para\u3000ideo', 'control\u200e\u200fmarks\u202aembed\u202c', 'private\ue000use\uf8ff',
  '\u0301leading combining', 'trailing combining\u0301', 'ﾊﾝｶｸ half-width', '2024-01-15 12:30:45 +01:00', '$1,234.56 €99 £5 ¥100 ₹20',
  'snake_case camelCase kebab-case SCREAMING_CASE', 'Dr. Smith met Mr. O\'Neil at 5 p.m.', '#hashtag @mention', '...!!!???,,,;;;',
  'Ünïcödé ÀÉÎÕÜ àéîõü ñÑ çÇ', 'Łódź Kraków Gdańsk', 'Việt Nam Tiếng Việt', 'Ελληνικά', 'ǅemal ǆ ǈ', 'ℌ℡™ ① ⅷ ½ ²',
  'x\u{2b920}y\u{2a700}z\u{f900}w', 'mixed日本text中文words', 'a-b_c.d,e;f:g!h?i', '(((nested)))', '\u{1d400}\u{1d401} math bold',
];

const vocabulary = [
  'the', 'quick', 'brown', 'fox', 'jumps', 'over', 'lazy', 'dog', 'meeting', 'tomorrow', 'invoice', 'attached', 'regards',
  'Please', 'find', 'Thanks', 'Best', 'schedule', 'quarterly', 'report', 'unbelievably', 'antidisestablishmentarianism',
  'Zürich', 'Genève', 'São', 'Paulo', 'naïveté', 'café', 'résumé', 'Müller', 'Øresund', 'Ærøskøbing', 'Dvořák',
  '東京', '会议', '서울', 'Москва', 'Αθήνα', 'القاهرة', 'תל', '😀', '🎉', '👩‍💻', '🇫🇷', '[SEP]', '[CLS]', '[MASK]',
  'co\u00adop', 'zw\u200bsp', '10\u00a0km', 'e\u0301', '3.14', '1,000', "it's", 'U.S.A.', 'e-mail', 'x@y.z', '#42', '--', '…',
  'ＡＢＣ', 'ﬁ', 'İ', 'ß', 'Σ', 'Ⅻ', '\t', '\n', '  ', 'ab\u0000cd', 'hyphen-ated', '(paren)', '"quote"', 'semi;colon',
];
const generated = [];
for (let i = 0; i < 220; ++i) {
  const n = 1 + Math.floor(random() * 18);
  const words = [];
  for (let j = 0; j < n; ++j) words.push(pick(vocabulary));
  const separator = pick([' ', ' ', ' ', '', '  ', '\n', ', ']);
  generated.push(words.join(separator));
}

const sentence = 'The quarterly report, attached below, covers Zürich and 東京 (2024); naïve readers: please ' +
  'don\'t skip the résumé section! ';
const long = [
  sentence.repeat(30),
  ('word ' + sentence).repeat(25),
  'x '.repeat(700),
  ('ab'.repeat(60) + ' ').repeat(12) + sentence.repeat(10),
  '[SEP] '.repeat(300),
];

const texts = [...handwritten, ...generated];

// Code-point offsets (what the bindings report) to byte offsets.
function byteOffsets(text, offsets) {
  const points = Array.from(text);
  const starts = [0];
  for (const p of points) starts.push(starts[starts.length - 1] + Buffer.byteLength(p, 'utf8'));
  const out = [];
  for (const [s, e] of offsets) out.push(starts[s], starts[e]);
  return out;
}

function record(text, encoding) {
  return {
    text,
    ids: encoding.getIds(),
    mask: encoding.getAttentionMask(),
    offsets: byteOffsets(text, encoding.getOffsets()),
  };
}

function withJson(file, change) {
  const json = JSON.parse(fs.readFileSync(files[file], 'utf8'));
  change(json);
  return json;
}

// Each setting: the file (or a changed copy of it), the settings to apply, the texts, and
// whether texts are encoded one by one or in batches.
const settings = [
  { name: 'minilm-as-file', file: 'minilm', texts: texts.slice(0, 40), batch: 0 },
  { name: 'minilm-plain', file: 'minilm', truncation: null, padding: null, texts, batch: 0 },
  { name: 'ner-plain', file: 'ner', texts, batch: 0 },
  { name: 'minilm-embedder', file: 'minilm', truncation: { maxLength: 256 }, padding: { padId: 0, padToken: '[PAD]' },
    texts: [...texts, ...long], batch: 8 },
  { name: 'ner-512', file: 'ner', truncation: { maxLength: 512 }, texts: [...long, ...texts.slice(0, 30)], batch: 0 },
  { name: 'minilm-left', file: 'minilm', truncation: { maxLength: 12, direction: 'left', stride: 3 },
    padding: { maxLength: 16, direction: 'left', padId: 7, padTypeId: 1, padToken: '[unused6]' }, texts: texts.slice(0, 60), batch: 0 },
  { name: 'ner-multiple', file: 'ner', truncation: { maxLength: 20, strategy: 'OnlyFirst' }, padding: { padToMultipleOf: 8 },
    texts: texts.slice(20, 100), batch: 5 },
  { name: 'minilm-whitespace', file: 'minilm', json: (j) => { j.pre_tokenizer = { type: 'Whitespace' }; },
    truncation: null, padding: null, texts: texts.slice(0, 120), batch: 0 },
  { name: 'ner-bert-processing', file: 'ner', json: (j) => { j.post_processor = { type: 'BertProcessing', sep: ['[SEP]', 102], cls: ['[CLS]', 101] }; },
    texts: texts.slice(0, 40), batch: 0 },
  { name: 'ner-replace', file: 'ner', json: (j) => {
      j.normalizer = { type: 'Sequence', normalizers: [
        { type: 'Replace', pattern: { Regex: '[0-9]+' }, content: '0' },
        { type: 'Replace', pattern: { String: '&' }, content: ' and ' },
        { type: 'Replace', pattern: { Regex: '\\s+' }, content: ' ' },
        { type: 'Replace', pattern: { String: 'ß' }, content: '' },
        j.normalizer] }; },
    texts: texts.slice(0, 120), batch: 0 },
];
settings.push({ name: 'minilm-added-normalized', file: 'minilm', truncation: null, padding: null, texts, batch: 0,
  json: (j) => {
    j.added_tokens.push({ id: 30522, content: 'Meeting', single_word: false, lstrip: false, rstrip: false, normalized: true, special: false });
    j.added_tokens.push({ id: 30523, content: 'CAFÉ', single_word: false, lstrip: false, rstrip: false, normalized: true, special: false });
    j.added_tokens.push({ id: 30524, content: 'it\'s', single_word: false, lstrip: false, rstrip: false, normalized: false, special: false });
  } });
for (const behavior of ['Removed', 'Isolated', 'MergedWithPrevious', 'MergedWithNext', 'Contiguous']) {
  for (const invert of [false, true]) {
    settings.push({
      name: `ner-split-${behavior}${invert ? '-inverted' : ''}`, file: 'ner',
      json: (j) => { j.pre_tokenizer = { type: 'Sequence', pretokenizers: [
        { type: 'Split', pattern: { Regex: '\\s+|[,.!?]|(?=[A-Z])' }, behavior, invert },
        { type: 'Split', pattern: { String: '-' }, behavior: 'Isolated', invert: false }] }; },
      texts: texts.slice(0, 70), batch: 0,
    });
  }
}

// The settings as tokenizer.json writes them, which is how the tests apply them.
function asFileTruncation(t) {
  if (t === null) return null;
  return { direction: t.direction === 'left' ? 'Left' : 'Right', max_length: t.maxLength,
    strategy: t.strategy || 'LongestFirst', stride: t.stride || 0 };
}
function asFilePadding(p) {
  if (p === null) return null;
  return { strategy: p.maxLength === undefined ? 'BatchLongest' : { Fixed: p.maxLength },
    direction: p.direction === 'left' ? 'Left' : 'Right', pad_to_multiple_of: p.padToMultipleOf === undefined ? null : p.padToMultipleOf,
    pad_id: p.padId || 0, pad_type_id: p.padTypeId || 0, pad_token: p.padToken || '[PAD]' };
}

async function run() {
  const out = [];
  for (const s of settings) {
    const json = s.json ? withJson(s.file, s.json) : null;
    const tokenizer = json ? Tokenizer.fromString(JSON.stringify(json)) : Tokenizer.fromFile(files[s.file]);
    if (s.truncation === null) tokenizer.disableTruncation();
    else if (s.truncation) tokenizer.setTruncation(s.truncation.maxLength, s.truncation);
    if (s.padding === null) tokenizer.disablePadding();
    else if (s.padding) tokenizer.setPadding(s.padding);
    const cases = [];
    if (s.batch) {
      for (let i = 0; i < s.texts.length; i += s.batch) {
        const chunk = s.texts.slice(i, i + s.batch);
        const encodings = await tokenizer.encodeBatch(chunk);
        cases.push({ batch: chunk.map((text, k) => record(text, encodings[k])) });
      }
    } else {
      for (const text of s.texts) cases.push(record(text, await tokenizer.encode(text)));
    }
    out.push({
      name: s.name, file: s.file, changes: json ? { added_tokens: json.added_tokens, normalizer: json.normalizer, pre_tokenizer: json.pre_tokenizer, post_processor: json.post_processor } : null,
      truncation: s.truncation === undefined ? 'file' : asFileTruncation(s.truncation),
      padding: s.padding === undefined ? 'file' : asFilePadding(s.padding),
      cases,
    });
  }
  const target = path.resolve(__dirname, '../../tests/fixtures/tokenizer/expected.json');
  fs.writeFileSync(target, JSON.stringify(out) + '\n');
  console.log(`wrote ${target}`);
}
run().catch((e) => { console.error(e); process.exit(1); });
