// Which key a keyboard event is. WebKitGTK gives some keys no `key`: Shift+Tab arrives as
// "Unidentified" with `code` "Tab" and `keyCode` 9. So a key is told by whichever of `key`,
// `code` (UI Events KeyboardEvent code values) and the legacy `keyCode` names it.
const kKeys = {
  Tab: { codes: ['Tab'], keyCode: 9 },
  Enter: { codes: ['Enter', 'NumpadEnter'], keyCode: 13 },
}

// Whether `event` (a DOM or React keyboard event) is the key `name`, one of those above.
export function isKey(event, name) {
  const known = kKeys[name]
  if (event.key === name) return true
  // A key that names itself otherwise is that other key, whatever its position says.
  if (typeof event.key === 'string' && event.key !== '' && event.key !== 'Unidentified') return false
  return known.codes.includes(event.code) || event.keyCode === known.keyCode
}
