import { test } from 'node:test'
import assert from 'node:assert/strict'
import { isKey } from './keys.js'

test('a key is told by its key, else by its code or key code', async (t) => {
  // name, event fields, key name asked, expected
  const kCases = [
    ['Tab by key', { key: 'Tab', code: 'Tab', keyCode: 9 }, 'Tab', true],
    ["WebKitGTK's Shift+Tab", { key: 'Unidentified', code: 'Tab', keyCode: 9, shiftKey: true }, 'Tab', true],
    ['Tab by key code alone', { key: 'Unidentified', code: '', keyCode: 9 }, 'Tab', true],
    ['no key at all, code Tab', { code: 'Tab' }, 'Tab', true],
    ['Enter of the keypad', { key: 'Unidentified', code: 'NumpadEnter', keyCode: 13 }, 'Enter', true],
    ['Enter by key', { key: 'Enter', code: 'Enter', keyCode: 13 }, 'Enter', true],
    ['another key is not Tab', { key: 'a', code: 'KeyA', keyCode: 65 }, 'Tab', false],
    ['a key named otherwise at the Tab position', { key: 'x', code: 'Tab', keyCode: 9 }, 'Tab', false],
    ['Enter is not Tab', { key: 'Unidentified', code: 'Enter', keyCode: 13 }, 'Tab', false],
    ['an unknown key', { key: 'Unidentified', code: '', keyCode: 0 }, 'Enter', false],
  ]
  for (const [name, event, key, expected] of kCases) {
    await t.test(name, () => assert.equal(isKey(event, key), expected))
  }
})
