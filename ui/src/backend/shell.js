// The two shell facilities the UI uses: the native save dialog and the whole-file write.
// They are the shell's own commands, not the backend's, and pass the window's permission table.
// Like every bridge call they reject with a plain string.
import { invoke } from './bridge.js'

// Resolves with the chosen path, or with null when the user cancels. `filters` is a list of
// { name, extensions }. Confirming a path makes that one file writable for writeFile.
export function saveDialog(defaultPath, filters) {
  return invoke('dialog:save', { defaultPath, filters })
}

// Writes `bytes` (a Uint8Array) as the whole content of the file at `path`, creating it or
// replacing what it held. The bytes cross the bridge as standard base64 text.
export function writeFile(path, bytes) {
  return invoke('fs:write_file', { path, data: bytesToBase64(bytes) })
}

// btoa takes a binary string; building it in slices keeps the argument lists of
// String.fromCharCode short for archives of many megabytes.
const kSlice = 0x8000

export function bytesToBase64(bytes) {
  const parts = []
  for (let i = 0; i < bytes.length; i += kSlice) {
    parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + kSlice)))
  }
  return btoa(parts.join(''))
}

// Standard base64 text to bytes; throws (a DOMException) on text that is not base64.
export function base64ToBytes(text) {
  const binary = atob(text)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}
